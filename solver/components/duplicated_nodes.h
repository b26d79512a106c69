// *MERGE_DUPLICATED_NODES: the nodes of the solids of a first entity (parts,
// a part set or all parts) that lie closer than a tolerance to a node of the
// solids of a second entity are removed from the stored node records, and
// the element records (solids, shells and rebar lines) that used them take
// the node that stays. It works on the stored records before the node tables
// are built; the rebar nodes of the two entities are joined later, with the
// rebar records (init_rebar_merge).
#pragma once
#include <cstdint>

// Pass 0 (right after the component generators): the commands with their
// early-merge flag set. Pass 2 (after the initial displacements): every
// command. Nothing happens without commands or nodes.
void merge_duplicated_nodes(int32_t pass);
// Nodes merged by command (from 1) elsewhere (the rebar nodes), for the echo.
void merge_duplicated_nodes_count(int32_t command, int32_t nodes);
// The echo "[ MERGE DUPLICATED NODES ]": every command with the nodes it
// merged over all passes.
void merge_duplicated_nodes_echo();
