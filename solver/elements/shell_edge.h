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
