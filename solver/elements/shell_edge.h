// Hinge angles of the shells about their edges and the shell edge cylinders.
#pragma once
#include <cstdint>

// Hinge angles of every shell edge; flag 1 sets the reference angles only
// (and the element frames from the current positions), flag 0 also writes the
// angle increments of the step.
void shell_angle(int32_t flag);
// Angle pass over edges first..last (from 1) with the shell arrays of the store.
void shell_angle_1(int32_t flag, int32_t first, int32_t last);

// Edge capsules: end points of every shell edge (3-node shells first) and,
// at set-up, radii of half the part thickness.
void init_shell_edge_cylinders();
void update_shell_edge_cylinders();

// Rotational stiffness of shell edges whose two end nodes are tied to faces
// of another part (node merging): flag 1 keeps the reference angles, flag 0
// adds the restoring forces and their reactions on the tied faces.
void shell_merge_bending(int32_t flag);
void shell_merge_bending_1(int32_t flag);
// Reaction weights (summing to zero) of the nodes of a tied face, listed in
// face_nodes (at most 16, ended by 0), for end node `node` and direction.
void shell_merge_bending_sfun(const double* coord, int32_t node, const double* direction, const int32_t* face_nodes,
                              double* weights, const double* spare);
