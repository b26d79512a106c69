// *BC_PERIODIC: two surfaces that move as copies of each other. Every node of
// the first surface is paired at set-up with the node of the second that sits
// at the same place relative to its surface; each step the forces of a pair
// are pooled in the frames of the two surfaces and shared out by mass, so
// both nodes take the same acceleration in their own frames.
#pragma once

#include <cstdint>

inline constexpr int32_t bc_periodic_keyword = 203;

// Set-up, two passes: pass 1 checks, counts the pairs into `pairs` and sets
// the pointer words; pass 2 (after the caller has made ip_bc_periodic_list
// with two words per pair) builds the frames and the pairs. A node of the
// first surface without a partner stops the run.
void init_bc_periodic(int32_t& pairs, int32_t pass);

// Pools the forces of every pair in place; `mass` is the nodal mass the
// acceleration divides by. Does nothing without commands.
void bc_periodic(double* force, const double* mass);
