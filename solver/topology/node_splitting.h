#pragma once
// Node splitting during the run: cracks open between the node copies of
// split groups (split decision, crack opening, tie of the copy groups) and
// the copy-group masters and normals.
#include <cstdint>

// Stage 1 (after the accelerations; mass = the effective nodal mass of the
// step) or stage 2 (after the node normals). Nothing without split groups.
void node_splitting(const double* mass, int32_t stage);
// Forces of slots untied from a face moved onto the tied slot of their copy
// group (before the accelerations).
void node_splitting_merge_forces();
// One normal for all the member nodes of each split group (set-up).
void node_splitting_3b();
// Cohesive traction between opened split faces (external loads).
void node_splitting_csoft();

// The cohesive law of an opened split face: fracture parameter gc, peak
// traction sigma_c, largest opening so far (updated) and the normal opening
// u. Returns false when the face carries no traction (closed, past the
// critical opening gc / sigma_c, or finished); else the traction and the
// energy the step dissipates over a unit area.
bool split_face_traction(double gc, double sigma_c, double& largest, double u, double& traction, double& energy);
