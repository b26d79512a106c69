#pragma once
// *REMAP: the state of a source part carried onto a target part laid over
// it (stresses, history, deformation state, node velocities), once before
// the first step, command by command in deck order.
void init_mapping();
