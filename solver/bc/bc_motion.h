// Prescribed nodal motion, nodal constraint codes and symmetry planes.
//
// Constraint codes 0..7 ("none", "X", "Y", "Z", "XY", "YZ", "ZX", "XYZ") serve
// ip_node_bc, the codes of *BC_MOTION and the symmetry codes of
// ip_symm_plane_node; their held-direction flags are `active_symm_plane`
// (database_functions.h), flags back to a code through bc_kbc.
#pragma once

#include <cstdint>

inline constexpr int32_t bc_motion_keyword = 20;
inline constexpr int32_t bc_symmetry_keyword = 56;
// Code of the held-direction flags, indexed by fx + 2 fy + 4 fz.
inline constexpr int32_t bc_kbc[8] = {0, 1, 2, 4, 3, 6, 5, 7};
// Names of the codes (4 characters, blank padded in the tables).
inline constexpr const char* bc_code_name[8] = {"none", "X", "Y", "Z", "XY", "YZ", "ZX", "XYZ"};
// Text time-history unit of prescribed.out.
inline constexpr int bc_prescribed_unit = 103;

// *BC_MOTION set-up, two passes: pass 1 reads, checks, echoes and counts
// (iglobal(w::motion_node_records) node records, rigid-body records returned), pass 2 fills the
// records and checks conflicting definitions.
void init_bc_motion(int32_t& rigid_records, int32_t pass);

// Constraint codes of the *NODE records outside 0..7 stop the run.
void check_node_constraint_codes();

// Constraints of rigid body `body` from those of its nodes marked 1:
// flags[0..5] x, y, z translations and rotations; applies 0 with fewer than
// two marked nodes (exactly one gets mark 2).
void set_rigid_bc_from_node_constraints(int32_t* marks, int32_t translational_code, int32_t rotational_code,
                                        int32_t body, int32_t* flags, int32_t& applies);

// Per step: phase 1 the records of rigid-body nodes (forces), phase 2 those of
// all other nodes (velocities), symmetry planes, reactions and the rows of
// prescribed.out.
void bc_motion_node(int32_t phase);
void bc_motion_node_1();
void bc_motion_node_2();

// The reaction of a prescribed translation is booked as external work with
// its value at the start of each step (phase 2 takes it off the external node
// forces, the position update books them times the step's motion). That is
// the work of the connector, contact, glue and rebar forces at the node as
// their energies book it, but the elements' stored energy follows their force
// over the step: under a reaction growing along the motion (a block pulled at
// a steady speed) half the growth of each step went missing and the balance
// drifted by half the stiffness times speed squared times step per unit time.
// The elements' share of the reaction is therefore taken over each step as
// the mean of its two ends: once the forces of the new positions are known,
// half the change of the share times the step's motion along the record is
// booked. Stage 0 after the solid element forces (before the energy rows of
// the pass), 1 and 2 just before and after the shells add theirs. Words 8, 9
// of a node record hold the solid and shell shares of the last pass, word 10
// the motion of the step phase 2 opened (0 while the record does not act).
void bc_motion_element_work(int32_t stage);

// The translations that records of *BC_MOTION hold or drive at time t: for
// each record in force without an activation function, its node (from 0)
// and its direction in global axes. Rigid-body nodes are left out.
void bc_motion_translations(double t, void (*visit)(void* context, int64_t node, const double* direction),
                            void* context);

// Symmetry planes: the plane flags of the Cartesian code before any feature
// set-up, then the full set-up once the coordinate systems exist.
void init_symmetry_0(int32_t code, double tolerance);
void init_symmetry();
