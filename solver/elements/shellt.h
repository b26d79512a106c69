// The 3-node shell on the CPU: one velocity gradient and one curvature per
// element (from the rotations about its edges: fitted to the heights of the
// neighbours' nodes where both elements on an edge fit one, half the hinge
// angle on a fold, else towards the nodes' normals),
// three in-plane points of five through-thickness points each (material
// point p = 3*(k-1) + m).
#pragma once
#include <cstdint>

#include "solver/elements/shellq.h"

inline constexpr int shellt_nip = 15;

// Words per node of the 3-node shells' bending table (ip_shellt_node_bend).
inline constexpr int shellt_node_words = 31;

// Words per element of the 3-node shells' angle history (ip_shellt_ang_prev):
// the rotations about the edges, the curvature map and the fit flags of the
// bending (words 0 to 14), the hinge angles of each edge against the shells
// in list positions 1 to 4 of the edge (4 per edge, from word 15; read by the
// edge angles on folds) and per edge 1 where it is a fold (from word 27).
inline constexpr int shellt_angle_words = 30;
inline constexpr int shellt_hinge_word = 15;
inline constexpr int shellt_fold_word = 27;

// Weight of a point's bending part (its departure from the middle layer) in
// the 3-node shell's energies: every point carries the element's curvature,
// so it weighs half its (doubled) volume, as the membrane part does.
inline constexpr double shellt_bending_energy_weight = 0.5;

// Arrays of the store for the 3-node shells (count 0 when there are none).
ShellArrays shellt_arrays();

// Element frame e1, e2, e3 of element v (from 1).
void shellt_direction_1(int32_t v, double* frame, const double* coord, const int32_t* shellt_node);

// The velocity gradient of the strains is taken on the configuration of the
// middle of the step dt that the nodes' velocities made (dt 0: the present
// one); frames, inverse Jacobians, volumes and positions are the present ones.
void shellt_velgrad(const ShellArrays& a, double dt = 0.0);
void shellt_membrane_strain(const ShellArrays& a, double dt);
// Rotations about the edges in the starting configuration.
void shellt_bending_reference(const ShellArrays& a);
void shellt_bending_strain(const ShellArrays& a);
// Force passes subtract from node_force. The moment pass writes the moments
// conjugate to the rotations about the edges; the bending pass applies them
// through the element's own slope and those of the shells around its nodes.
void shellt_membrane_forces(const ShellArrays& a, double* node_force);
void shellt_bending_moments(const ShellArrays& a);
void shellt_bending_forces(const ShellArrays& a, double* node_force);
void compute_time_step_size_shellt(const ShellArrays& a, double& dt_min, int32_t& elem_min, int32_t& family_min);
