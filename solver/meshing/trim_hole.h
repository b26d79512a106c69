// *TRIM_HOLE: cylindrical holes drilled into the linear solid elements
// (4-node tetrahedra, 8-node hexahedra, 6-node prisms) of a part or part set
// at set-up, on the node and element records before the connectivity is
// built. Each row of the command's table places one hole (a position and,
// optionally, an axis; without one the hole goes into the material against
// the surface normal at the position). The elements reaching into a hole
// go, the nodes they leave on the surrounding elements move onto the
// hole's cylinder, hexahedra left with one straight edge off the cylinder
// become prisms, and tetrahedra lying wholly on it go too.
#pragma once

#include <cstdint>

// Runs every *TRIM_HOLE command in deck order (each on the mesh the earlier
// ones left) and echoes them under "[ TRIM HOLES ]"; leaves the holes (20
// reals each: position, unit axis, radius) in ip_trim_rhole and, per node,
// the number of the hole it was moved onto in ip_trim_nhole. Returns the
// number of holes.
int32_t init_trim_hole();

// The faces lining a drilled hole (every corner moved onto the same hole's
// cylinder) of quadratic and cubic elements take their edge and inner nodes
// onto the cylinder too (the 16-node quadrilaterals smoothed between
// projections), at the current and the initial coordinates. Called once the
// faces exist; nothing happens without *TRIM_HOLE.
void init_trim_hole_smooth();

namespace trim_hole_geometry {

// Distance from q along the unit direction n (both ways) to the triangle
// (a, b, c): when the line meets the triangle nearer than dmin, dmin takes
// the distance and hit the point.
void dist_tri(const double* a, const double* b, const double* c, const double* q, const double* n, double& dmin,
              double* hit);
// Whether p lies in the linear element of family 1 (4 nodes), 2 (8 nodes)
// or 7 (6 nodes: the quadrilateral base 1-4, node 5 over edge 1-2, node 6
// over edge 3-4); x holds the nodes' coordinates node by node.
bool inside_element(int32_t family, const double* x, const double* p);
// Position (from 1) of the first of the n entries (5 integers, the first
// four node numbers) that holds all four node numbers of face; 0 when none.
int32_t face_in_list(const int32_t* face, const int32_t* list, int32_t n);

}  // namespace trim_hole_geometry
