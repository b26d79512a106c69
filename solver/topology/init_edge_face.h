#pragma once
// Face and edge lists of the mesh: collection with owner pairs, matching
// with shared higher-order nodes, element face and edge tables.
#include <cstdint>

// Collects the faces and edges of all solid families and shells (face and
// edge counts into their global words); returns the number of non-corner
// face nodes that the matching will list. Faces and edges are matched by
// their sorted corners where the mesh allows it (see keyed_mesh), else by a
// search of the elements at their first corner; by_key false forces the
// search. Both give the same numbering, owners and owner order.
int32_t init_face_1(bool by_key = true);
// Whether the last collection matched by sorted corners.
bool faces_matched_by_key();
// Completes the lists: inner edge nodes, face and interior nodes (new nodes
// raise the node count), element face and edge tables, face corner order
// from the owners and the non-corner node lists. Stops on connectivity errors.
void init_face_2();
// Local face of the element whose corner set equals the given corners (0 none).
int32_t check_face(int32_t element, int32_t family, const int32_t* corners, int32_t count);
// 1 when the element has a local edge with end nodes a and b (either order).
int32_t check_edge(int32_t element, int32_t family, int32_t a, int32_t b);
// Reports an element whose faces do not fit its neighbours; ends the run.
[[noreturn]] void error_connectivity(int32_t element, int32_t family, const int32_t* nodes);
