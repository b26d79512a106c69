// *CHANGE_PART_ID: the solid and shell element cards of a source part (or
// of every part), and its rebar trusses, whose centre lies inside a
// geometry (or all of them) move to a target part, which then gives them
// their material and every other property given per part.
#pragma once

#include <cstdint>

// Applies every command in deck order to the stored element cards (before
// they are checked and numbered); a later command sees the part ids that
// earlier ones set. Nothing happens without commands.
void init_change_part_id();
// Applies the commands to the rebar trusses once they are built: a truss of
// the source part whose midpoint lies inside the geometry takes the target
// part's bar material (its mass, node masses and time step follow).
void init_change_part_id_rebar();
// The echo "[ CHANGE PART ID ]": every command with its solid and shell
// cards and rebar trusses converted.
void init_change_part_id_info();
