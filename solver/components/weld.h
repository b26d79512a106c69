// Weld generation (*WELD): a fillet weld along a path of nodes in the corner
// between two parts, meshed as a band of 8-node solids (one wedge, three
// hexahedra or one hexahedron with a root offset per layer) whose section
// rests on the exterior faces of the parts. A run with *WELD commands is a
// generation run: the welds go into "weld.k" in the output folder and the
// run ends after them with status 0.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace weld {

using Vec = std::array<double, 3>;

// The exterior faces the projections of one weld may use, with what they
// need of the store: corners (internal node indices, 0 for a triangle's
// fourth), a unit normal per face and the node coordinates.
struct Faces {
  std::vector<int32_t> list;   // face numbers, in face order
  const int32_t* table = nullptr;   // six words per face
  const double* normals = nullptr;  // three per face
  const double* xyz = nullptr;      // three per node
  Vec node(int32_t k) const { return {xyz[3 * (k - 1)], xyz[3 * (k - 1) + 1], xyz[3 * (k - 1) + 2]}; }
  Vec normal(int32_t f) const { return {normals[3 * (f - 1)], normals[3 * (f - 1) + 1], normals[3 * (f - 1) + 2]}; }
  // Corners 1 to 4 (the fourth 0 for a triangle).
  std::array<int32_t, 4> corners(int32_t f) const;
};

// Projection of x along d onto the triangle (p1, p2, p3), clamped into it:
// the point, and the distance along d with ten times the squared miss
// beside the triangle added under the root.
void weld_project_2(const Vec& p1, const Vec& p2, const Vec& p3, const Vec& x, const Vec& d, Vec& xp, double& dist,
                    Vec& local);

// Best projection of x over the listed faces whose normal n passes the
// filter (mode 1: n.f > c, mode 2: n.f < c): along d for kind 1, along each
// face's normal otherwise. xp and face keep their values when no face
// qualifies; returns whether one did.
bool weld_project(const Faces& faces, const Vec& d, int kind, const Vec& f, int mode, double c, const Vec& x, Vec& xp,
                  int32_t& face);

// Up to five faces at most `limit` from x (true distance of the projection
// along the face normal), leaving out the faces of the elements around node
// k and the faces touching those elements; slots in replacement order, face
// 0 for an empty one.
void weld_nearest(const Faces& faces, int32_t k, const Vec& x, double limit, int32_t slots[5], double distances[5]);

// The stage entry: every *WELD command, then the end of the run. Returns
// when the deck holds none.
void generate_weld();

}  // namespace weld
