// Footprints of the point connectors (self-piercing rivets and dampers) on
// the two parts they join: the node and element searches around the joint
// axis, the weights that put the weighted centre on the axis, the footprint
// axis, and the work the connector forces do on the nodes.
#pragma once

#include <cstdint>
#include <vector>

#include "solver/store/database.h"

namespace connector {

// A found footprint: node footprint when element is 0, element footprint
// otherwise (all nodes of the element, parametric location zeta).
struct Footprint {
  std::vector<int32_t> nodes;  // internal node indices, in list order
  int32_t element = 0, family = 0, thickness = 0;
  double zeta[3] = {0.0, 0.0, 0.0};
};

// Node search of a rivet on the part of user id part: the nodes of the part
// strictly inside the cylinder of radius R and half-length h around the axis
// a through o, in increasing index; kept when at least 4. marks: one word per
// node (cleared here).
bool rivet_node_search(int32_t part, const double* o, const double* a, double R, double h,
                       std::vector<int32_t>& marks, Footprint& fp);
// The damper's node search: nodes facing the origin; at least 5 face nodes
// (normal along the axis) form the footprint alone, else at least 4 nodes.
bool damper_node_search(int32_t part, const double* o, const double* a, double R, double h,
                        std::vector<int32_t>& marks, Footprint& fp);
// Element search on the part (internal index part_index): the first
// hexahedron in element id order whose mid-surface the axis segment crosses.
bool element_search(int32_t part_index, const double* o, const double* a, double h, Footprint& fp);

// Weights of a footprint (count entries) and its point, with the basis e1, e2
// of the joint plane through o.
void define_sfun(const int32_t* nodes, int32_t count, const double* x, const double* e1, const double* e2,
                 const double* o, double* w, double* point, int32_t element, int32_t family, const double* zeta);
// Weights of an element footprint's axis: the axis before normalising is
// the sum of dw[k] x_k over the element's nodes (count of them).
void axis_weights(int32_t family, int32_t thickness, const double* zeta, int32_t count, double* dw);
// Unit axis of a footprint oriented to the reference direction r.
void axial_direction(int32_t element, int32_t family, int32_t thickness, const double* zeta, const int32_t* nodes,
                     int32_t count, const double* x, const double* normals, const double* r, double* axis);

// Places the two footprints of connector j in their node lists (lists, with
// their block pointers ptrs), each block filled from its last position
// backwards: a node footprint in reverse order, an element footprint in
// element order. Books each side's element, family, thickness and
// parametric point in the connector's words (iw 2..7, rw 50..55).
void store_footprints(const Footprint (&side)[2], const int32_t (&cnt)[2], db_view<int32_t> (&lists)[2],
                      db_view<int32_t> (&ptrs)[2], int32_t j, int32_t* iw, double* rw);

}  // namespace connector
