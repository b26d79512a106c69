// Rigid bodies: set-up of the body records from rigid parts, and the step
// that moves every body under the forces on its nodes.
#pragma once
#include <cstdint>

// Count pass: provisional body count (iglobal 25) and node list length.
void init_rigid_1(int64_t& node_count);
// Fill pass: bodies, node lists, mass properties, echo and title tables.
void init_rigid_2();
// Echo of the *RIGID_BODY_ADD_NODES commands.
void init_rigid_add_nodes();
// Damping records between two bodies (*RIGID_BODY_DAMPING).
void init_rigid_3();
// Symmetry-plane code of every body.
void init_rigid_4();
// Marks every body that carries a node of its own held by a prescribed
// motion (word 3 of its integer record): the prescription pulls that node
// by a force each step, so the body moves its nodes by the velocity form.
void init_rigid_held_nodes();
// Sizes the rigid body segments and runs the two passes (end of "Contact").
void init_rigid_bodies();
// The rigid body step; call flag 1 before the time loop, 0 in every pass.
void rigid_body(int32_t call_flag);
// True when element-free components belong to part p (internal index).
bool rigid_part_carries_components(int32_t part);
// Rigid body word k (1-based) of body b (1-based); 0 outside the records.
double rigid_word(int32_t body, int32_t k);
// The body that holds part p (internal index), also for a slave part of a
// merged body; 0 for none.
int32_t rigid_body_of_part(int32_t part);
// Joint records from the *RIGID_BODY_JOINT commands (after the bodies and
// the coordinate systems exist); sets the joint count.
void init_joint();
// Joint forces and moments of this pass into the body force accumulators.
void joint();
// Petrified node groups: set-up of the *PETRIFY commands (late in the
// set-up), the per-step switch and rigid motion, and the element flag that
// keeps petrified elements out of the stable time step.
void init_petrify();
void petrify();
int32_t petrify_check(int32_t element, int32_t family);
// Rotates a frame's three axis vectors about spin w by |w| dt.
void joint_update_r(double* axes, const double* w, double dt);
