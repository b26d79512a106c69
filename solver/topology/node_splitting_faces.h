#pragma once
// The face table seen through the split groups of node splitting.
#include <cstdint>

// The face table with every corner replaced by the master slot of its copy
// group: mode 0 builds all six words, mode 1 refreshes the four corners.
void node_spltting_define_iface_1(const int32_t* face1, int32_t* face1_ns, const int32_t* n2m, int32_t mode);
// The same on the store's face tables (ip_face_1, ip_face_1_ns, ip_split_n2m).
void node_spltting_define_iface(int32_t mode);
// The order range (lo, hi) of the edge a-b widened by the orders of the
// faces that the other split copies of a and b share: where the copies of
// an edge's end nodes meet faces of another order across a split group.
void node_splitting_edge_order(int32_t a, int32_t b, int32_t& lo, int32_t& hi);
