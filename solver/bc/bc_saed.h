// Node files of *SAED: one line per node, "(i8,3e16.6)", the node's user id
// and three values.
//
// Mode 1 reads two such files. In the first step of the run every node gets
// the velocity that moves it by its first file's values less its second
// file's (their difference over the step), and from then on every step
// starts its nodes at rest: the model settles under the displacement it was
// given. Mode 2 writes the coordinates of every node into its one file, in
// the output folder, when the run ends.
//
// The velocity changes count as external work, so that the energy balance
// holds across them. The settling is stable with a time step scale factor of
// 0.7 or less, which mode 1 asks for.
#pragma once

#include <cstdint>

inline constexpr int32_t bc_saed_keyword = 138;

// Set-up: checks the command, reads and checks the node files of mode 1 and
// the file name of mode 2.
void init_bc_saed();

// The mode of the command (0 without one); a continued run reads it from
// the keyword store it carries.
int32_t bc_saed_mode();

// After each phase (1, 2) of the prescribed motion (mode 1).
void bc_saed(int32_t phase);

// At the end of the run (mode 2).
void bc_saed_write();
