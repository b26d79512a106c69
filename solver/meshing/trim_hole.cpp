/*
 * Cuts round holes into solid elements while the mesh is still a set of deck records, then later
 * fits curved element faces to the hole walls. Each table row becomes an axis and a radius; nodes
 * near it are moved onto the cylinder and the elements inside it are dropped, or turned from
 * hexahedra into prisms along the wall. init_trim_hole rewrites the records and stores two arrays,
 * a hole number per node and the axis and radius per hole. init_trim_hole_smooth reads those
 * arrays, so it must run after init_trim_hole and once the face table exists.
 */
#include "solver/meshing/trim_hole.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/elements/element_shape.h"
#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"

namespace trim_hole_geometry {

namespace {

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross3(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
// Returns the length from before the scaling, so callers get a size and a degeneracy test in one
// call. A zero vector is left as it is.
double unit3(double* a) {
  const double l = std::sqrt(dot3(a, a));
  if (l > 0.0)
    for (int d = 0; d < 3; ++d) a[d] /= l;
  return l;
}
void sub3(const double* a, const double* b, double* c) {
  for (int d = 0; d < 3; ++d) c[d] = a[d] - b[d];
}

// Solution of J x = r by Cramer's rule (J by rows); false when singular.
bool solve3(const double J[3][3], const double* r, double* x) {
  const double det = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) -
                     J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
                     J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
  if (det == 0.0) return false;
  // Unknown c is the determinant of J with its column c replaced by r, divided by det. M is
  // rebuilt for each c because J must stay intact.
  for (int c = 0; c < 3; ++c) {
    double M[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) M[i][j] = j == c ? r[i] : J[i][j];
    x[c] = (M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
            M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0])) /
           det;
  }
  return true;
}

// The gap between p and the point that the shape values n give from the node coordinates x. The
// iterations below drive it to zero.
void residual(const double* x, const double* n, int nodes, const double* p, double* r) {
  for (int d = 0; d < 3; ++d) {
    double s = 0.0;
    for (int i = 0; i < nodes; ++i) s += n[i] * x[3 * i + d];
    r[d] = p[d] - s;
  }
}

// Barycentric weights of p: each of the first three is the height of p over the face opposite that
// node, divided by the node's own height over the same face. The sign of a face normal cancels in
// the ratio, so the node order does not matter.
bool inside_tet(const double* x, const double* p) {
  const double *x1 = x, *x2 = x + 3, *x3 = x + 6, *x4 = x + 9;
  double u[3][3], a[3], b[3];
  sub3(x3, x4, a);
  sub3(x2, x4, b);
  cross3(a, b, u[0]);
  double c[3];
  sub3(x3, x1, c);
  cross3(a, c, u[1]);
  double e[3];
  sub3(x2, x1, e);
  cross3(b, e, u[2]);
  double den[3];
  const double* xi[3] = {x1, x2, x3};
  // den is the signed height of node k over its opposite face. A zero height means a flat
  // tetrahedron, which holds no point and would make the divisions below fail.
  for (int k = 0; k < 3; ++k) {
    unit3(u[k]);
    double d[3];
    sub3(xi[k], x4, d);
    den[k] = dot3(d, u[k]);
    if (den[k] == 0.0) return false;
  }
  double lam[4], v[3];
  sub3(p, x4, v);
  for (int k = 0; k < 3; ++k) lam[k] = dot3(v, u[k]) / den[k];
  lam[3] = 1.0 - lam[0] - lam[1] - lam[2];
  // The starting weights already solve the linear map, so the first pass normally finds a residual
  // of rounding size and stops.
  for (int it = 1; it <= 201; ++it) {
    double r[3];
    for (int d = 0; d < 3; ++d) r[d] = p[d] - (lam[0] * x1[d] + lam[1] * x2[d] + lam[2] * x3[d] + lam[3] * x4[d]);
    double dl[4], s = 0.0;
    for (int k = 0; k < 3; ++k) dl[k] = dot3(r, u[k]) / den[k];
    dl[3] = -dl[0] - dl[1] - dl[2];
    for (int k = 0; k < 4; ++k) {
      lam[k] += 0.1 * dl[k];
      s += dl[k] * dl[k];
    }
    if (it > 100 && *std::min_element(lam, lam + 4) < -0.1) return false;
    if (s <= 1e-6) break;
  }
  return *std::min_element(lam, lam + 4) > -1e-6 && *std::max_element(lam, lam + 4) < 1.000001;
}

// Finds the local coordinates of p by a damped Newton iteration from the element centre. The point
// is inside when all three end up within -1 to 1, with a small tolerance.
bool inside_hex(const double* x, const double* p) {
  static constexpr double kSign[3][8] = {{-1, 1, 1, -1, -1, 1, 1, -1}, {-1, -1, 1, 1, -1, -1, 1, 1},
                                         {-1, -1, -1, -1, 1, 1, 1, 1}};
  // Column d of J is the derivative of position along local direction d at the centre. It is
  // formed once and kept for every step, which saves work and still converges for moderately
  // distorted elements.
  double J[3][3] = {};
  for (int c = 0; c < 3; ++c)
    for (int d = 0; d < 3; ++d)
      for (int i = 0; i < 8; ++i) J[c][d] += kSign[d][i] * x[3 * i + c] / 8.0;
  double xi[4] = {0.0, 0.0, 0.0, 0.0};
  double m = 0.0, step2 = 0.0;
  int it = 1;
  // Each step goes a fifth of the way, so in a box-shaped element the error shrinks by 0.8 per
  // round. For a p at local coordinate 1 on one axis, the full step is 0.8^31 = 0.00099 in round
  // 32, its square is below 1e-6 and the loop ends.
  for (; it <= 201; ++it) {
    double n[8], r[3], dxi[3];
    element_sfun_geo(xi, 2, n);
    residual(x, n, 8, p, r);
    if (!solve3(J, r, dxi)) return false;
    step2 = dot3(dxi, dxi);
    for (int d = 0; d < 3; ++d) xi[d] += 0.2 * dxi[d];
    m = std::max({std::fabs(xi[0]), std::fabs(xi[1]), std::fabs(xi[2])});
    if (m > 1e6 || step2 <= 1e-6) break;
  }
  // it exceeds 201 only when no break was taken. A point that is still moving noticeably near the
  // element is then treated as outside.
  if (it > 201 && m <= 1.1 && step2 > 1e-5) return false;
  return m < 1.000001;
}

// Same idea for a prism with triangles 1-2-5 and 3-4-6. m1 is the normal of the quadrilateral
// 1-2-3-4 and h1 the height of edge 5-6 over it; m2 and h2 do the same for 1-4-6-5 and edge 2-3;
// m4 is the mean direction from one triangle to the other, of length l4.
bool inside_prism(const double* x, const double* p) {
  auto X = [&](int i) { return x + 3 * (i - 1); };
  double m1[3], m2[3], m4[3], a[3], b[3];
  sub3(X(3), X(1), a);
  sub3(X(4), X(2), b);
  cross3(a, b, m1);
  unit3(m1);
  double top[3], base[3];
  for (int d = 0; d < 3; ++d) {
    top[d] = 0.5 * (X(5)[d] + X(6)[d]) - 0.25 * (X(1)[d] + X(2)[d] + X(3)[d] + X(4)[d]);
    base[d] = 0.5 * (X(2)[d] + X(3)[d]) - 0.25 * (X(1)[d] + X(4)[d] + X(5)[d] + X(6)[d]);
  }
  const double h1 = dot3(m1, top);
  sub3(X(4), X(5), a);
  sub3(X(6), X(1), b);
  cross3(a, b, m2);
  unit3(m2);
  const double h2 = dot3(m2, base);
  for (int d = 0; d < 3; ++d) m4[d] = (X(3)[d] + X(4)[d] + X(6)[d] - X(1)[d] - X(2)[d] - X(5)[d]) / 3.0;
  const double l4 = unit3(m4);
  if (h1 == 0.0 || h2 == 0.0 || l4 == 0.0) return false;
  double xi[4] = {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, 0.0};
  for (int it = 1; it <= 201; ++it) {
    double n[6], r[3];
    element_sfun_geo(xi, 7, n);
    residual(x, n, 6, p, r);
    // Residual components become increments of the three area coordinates and of the axial one. ga
    // balances al and be so that the area coordinates keep the sum 1, and the factor 2 is there
    // because the axial coordinate spans -1 to 1 over the length l4.
    const double al = dot3(r, m1) / h1, be = dot3(r, m2) / h2, ga = -al - be, ep = 2.0 * dot3(r, m4) / l4;
    // T shortens the step when the increments are large, so a p far from the element cannot throw
    // the iterate away.
    const double S = al * al + be * be + ga * ga + ep * ep, T = std::max(1.0, S);
    xi[0] += 0.1 * al / T;
    xi[1] += 0.1 * be / T;
    xi[2] += 0.1 * ga / T;
    xi[3] += 0.1 * ep / T;
    if (S <= 1e-6) break;
    if (it > 100) {
      if (std::min({xi[0], xi[1], xi[2]}) < -0.1) return false;
      if (std::fabs(xi[3]) > 1.1) break;
    }
    if (it == 201) {
      if (S > 1.0) return false;
      break;
    }
  }
  return std::min({xi[0], xi[1], xi[2]}) > -1e-6 &&
         std::max({xi[0], xi[1], xi[2], std::fabs(xi[3])}) < 1.000001;
}

}  // namespace

// Finds where the line through q along the unit vector n meets the triangle, in either direction.
// The corners are projected along n onto the plane through q, q is located in that flat triangle,
// and its weights are applied to the real corners. dmin and hit change only for a nearer point, so
// one pair can be carried over many triangles; the caller must set dmin beforehand.
void dist_tri(const double* a, const double* b, const double* c, const double* q, const double* n, double& dmin,
              double* hit) {
  double ap[3], bp[3], cp[3], t[3];
  const double* corner[3] = {a, b, c};
  double* proj[3] = {ap, bp, cp};
  for (int k = 0; k < 3; ++k) {
    sub3(corner[k], q, t);
    const double s = dot3(t, n);
    for (int d = 0; d < 3; ++d) proj[k][d] = corner[k][d] - s * n[d];
  }
  double cb[3], ac[3], N[3];
  sub3(cp, bp, cb);
  sub3(ap, cp, ac);
  cross3(cb, ac, N);
  const double area = 0.5 * unit3(N);
  // The projected area is zero when the triangle is degenerate or seen edge-on along n. There is
  // no single crossing point then, and hit stays as it was.
  if (area == 0.0) return;
  double ma[3], mb[3];
  cross3(N, cb, ma);
  cross3(N, ac, mb);
  const double lcb = unit3(ma) > 0.0 ? std::sqrt(dot3(cb, cb)) : 0.0;
  const double lac = unit3(mb) > 0.0 ? std::sqrt(dot3(ac, ac)) : 0.0;
  if (lcb == 0.0 || lac == 0.0) return;
  double qa[3], qb[3];
  sub3(q, ap, qa);
  sub3(q, bp, qb);
  // ma points from edge bc towards a, and twice the area over the edge length is the height of a.
  // The weight is therefore 1 at a and falls to 0 on the edge.
  const double la = dot3(ma, qa) / (2.0 * area / lcb) + 1.0;
  const double lb = dot3(mb, qb) / (2.0 * area / lac) + 1.0;
  const double lc = 1.0 - la - lb;
  // The margin of 0.001 lets a line through an edge shared by two triangles hit at least one of
  // them despite rounding.
  if (!(std::min({la, lb, lc}) > -0.001 && std::max({la, lb, lc}) < 1.001)) return;
  double h[3];
  for (int d = 0; d < 3; ++d) h[d] = la * a[d] + lb * b[d] + lc * c[d];
  sub3(q, h, t);
  const double dist = std::sqrt(dot3(t, t));
  if (dist < dmin) {
    dmin = dist;
    for (int d = 0; d < 3; ++d) hit[d] = h[d];
  }
}

bool inside_element(int32_t family, const double* x, const double* p) {
  switch (family) {
  case 1: return inside_tet(x, p);
  case 2: return inside_hex(x, p);
  case 7: return inside_prism(x, p);
  default: return false;
  }
}

// The list holds five integers per face: four nodes and a count that belongs to the caller. Node
// order is ignored, so the opposite windings seen from two neighbouring elements match. The result
// is a position from 1, or 0 for no match; a triangle's 0 matches only an entry that also has a 0.
int32_t face_in_list(const int32_t* face, const int32_t* list, int32_t n) {
  for (int32_t k = 0; k < n; ++k) {
    const int32_t* e = list + 5 * k;
    bool all = true;
    for (int i = 0; i < 4 && all; ++i) all = face[i] == e[0] || face[i] == e[1] || face[i] == e[2] || face[i] == e[3];
    if (all) return k + 1;
  }
  return 0;
}

}  // namespace trim_hole_geometry

namespace {

using trim_hole_geometry::dist_tri;
using trim_hole_geometry::face_in_list;
using trim_hole_geometry::inside_element;

constexpr int32_t kHole = 166;
constexpr int32_t kNode = 1, kTet = 2, kHex = 3, kPrism = 34, kTable = 145;
constexpr int32_t kPart = 6, kPartSet = 7;
// Closing mark after each table's rows in the shared stream of reals.
constexpr double kTableEnd = -1e20;
constexpr int32_t kBadColumns = 12700;

// Local faces (node numbers from 1; 0 closes a triangle).
constexpr int32_t kTetFace[4][4] = {{1, 3, 2, 0}, {1, 2, 4, 0}, {3, 4, 2, 0}, {1, 4, 3, 0}};
constexpr int32_t kHexFace[6][4] = {{1, 5, 8, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {4, 8, 7, 3}, {1, 4, 3, 2}, {5, 6, 7, 8}};
constexpr int32_t kPrismFace[5][4] = {{1, 4, 3, 2}, {2, 3, 6, 5}, {5, 6, 4, 1}, {1, 2, 5, 0}, {3, 4, 6, 0}};

// Prism slots (local hexahedron nodes) of the hexahedron whose two nodes off
// the cylinder form edge code c (1..12).
constexpr int32_t kHexToPrism[12][8] = {
    {3, 6, 5, 4, 2, 2, 1, 1}, {6, 1, 4, 7, 2, 2, 3, 3}, {7, 2, 1, 8, 3, 3, 4, 4}, {2, 5, 8, 3, 1, 1, 4, 4},
    {2, 7, 8, 1, 6, 6, 5, 5}, {5, 2, 3, 8, 6, 6, 7, 7}, {6, 3, 4, 5, 7, 7, 8, 8}, {1, 6, 7, 4, 5, 5, 8, 8},
    {4, 2, 6, 8, 1, 1, 5, 5}, {1, 3, 7, 5, 2, 2, 6, 6}, {2, 4, 8, 6, 3, 3, 7, 7}, {3, 1, 5, 7, 4, 4, 8, 8}};
// Sum of 2^n over the two local nodes n of each edge, in the order of the codes of kHexToPrism.
// Edge 1-2 gives 2 + 4 = 6 and edge 4-8 gives 16 + 256 = 272. The powers are distinct, so a sum
// identifies one pair of nodes.
constexpr int32_t kEdgeSums[12] = {6, 12, 24, 18, 96, 192, 384, 288, 34, 68, 136, 272};

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double unit3(double* a) {
  const double l = std::sqrt(dot3(a, a));
  if (l > 0.0)
    for (int d = 0; d < 3; ++d) a[d] /= l;
  return l;
}

// Element records of one family as read and rewritten here.
struct Family {
  int32_t keyword = 0, code = 0, width = 0;
  std::vector<int32_t> data;
  std::vector<int32_t> pos;  // deck position of each record (3 words), when kept
  bool positions = false;
  int32_t count = 0;
  int32_t* rec(int32_t r) { return data.data() + static_cast<size_t>(width) * (r - 1); }
  const int32_t* at(int32_t r) const { return pos.data() + 3 * static_cast<size_t>(r - 1); }
};

// Node numbers in here are internal, from 1, with 0 for none; element records keep user ids and go
// through index. x moves as holes are drilled, while x0 and normal stay as read.
struct Mesh {
  int32_t nodes = 0;
  std::vector<int32_t> u2i;  // by user id
  std::vector<double> x, x0, normal;
  Family tet, hex, prism;
  std::vector<std::array<int32_t, 4>> faces;  // exterior faces, internal indices, triangles repeat node 3
  int32_t index(int32_t id) const { return id >= 1 && id < static_cast<int32_t>(u2i.size()) ? u2i[static_cast<size_t>(id)] : 0; }
  double* at(int32_t n) { return x.data() + 3 * (n - 1); }
  const double* ref(int32_t n) const { return x0.data() + 3 * (n - 1); }
};

void load_family(Family& f, int32_t keyword, int32_t code) {
  f.keyword = keyword;
  f.code = code;
  f.count = preprocess::records(keyword);
  f.width = f.count > 0 ? static_cast<int32_t>(ip_pointer(keyword, 2)) : (code == 1 ? 6 : 10);
  const auto v = db_segment(ip_ikey, keyword);
  const int64_t n = int64_t{f.width} * f.count;
  // Whatever the segment lacks is padded with zeros by the resize, so each record has its full
  // width and an absent node reads as empty.
  f.data.assign(v.ptr != nullptr ? v.ptr : nullptr, v.ptr != nullptr ? v.ptr + std::min<int64_t>(n, v.filled) : nullptr);
  f.data.resize(static_cast<size_t>(n), 0);
  const auto p = db_segment(ip_ipos, keyword);
  // An empty family counts as having positions, so prisms made from hexahedra can bring theirs
  // along.
  f.positions = f.count == 0 || (p.ptr != nullptr && p.filled >= 3LL * f.count);
  if (f.positions && f.count > 0) f.pos.assign(p.ptr, p.ptr + 3LL * f.count);
}

// Internal node indices of record r (0 where a slot is empty): 4, 8 or 6.
int32_t element_nodes_of(Mesh& m, Family& f, int32_t r, int32_t* n) {
  const int32_t* rec = f.rec(r);
  if (f.code == 1) {
    for (int i = 0; i < 4; ++i) n[i] = m.index(rec[2 + i]);
    return 4;
  }
  if (f.code == 2) {
    for (int i = 0; i < 8; ++i) n[i] = m.index(rec[2 + i]);
    return 8;
  }
  for (int i = 0; i < 5; ++i) n[i] = m.index(rec[2 + i]);
  const int32_t s6 = f.width > 7 ? rec[7] : 0, s7 = f.width > 8 ? rec[8] : 0;
  // Covers both ways of writing a prism. With slots 5, 6 as a, b the sixth node is b; with the
  // doubled form a, a, b, b the second slot repeats the first, and b is taken from the third.
  n[5] = m.index(s6 == rec[6] ? s7 : s6);
  return 6;
}

// Internal indices of all non-empty node slots of record r.
int32_t slot_nodes_of(Mesh& m, Family& f, int32_t r, int32_t* n) {
  const int32_t* rec = f.rec(r);
  const int32_t slots = f.code == 1 ? 4 : 8;
  int32_t k = 0;
  for (int i = 0; i < slots && 2 + i < f.width; ++i)
    if (rec[2 + i] >= 1)
      if (const int32_t j = m.index(rec[2 + i]); j >= 1) n[k++] = j;
  return k;
}

int32_t local_faces(int32_t code, const int32_t (*&table)[4]) {
  if (code == 1) {
    table = kTetFace;
    return 4;
  }
  if (code == 2) {
    table = kHexFace;
    return 6;
  }
  table = kPrismFace;
  return 5;
}

// Unit normal of the face (f4 = f3 for a triangle), out of the element.
void face_normal(const double* x, const int32_t* f, double* u) {
  // The cross product of the two diagonals gives one normal even for a warped quadrilateral. With
  // the fourth node set to the third, it reduces to the ordinary triangle normal with the same
  // orientation.
  const int32_t f4 = f[3] > 0 ? f[3] : f[2];
  const double* a = x + 3 * (f[0] - 1);
  const double* b = x + 3 * (f[1] - 1);
  const double* c = x + 3 * (f[2] - 1);
  const double* d = x + 3 * (f4 - 1);
  double p[3], q[3];
  for (int k = 0; k < 3; ++k) {
    p[k] = c[k] - a[k];
    q[k] = d[k] - b[k];
  }
  u[0] = p[1] * q[2] - p[2] * q[1];
  u[1] = p[2] * q[0] - p[0] * q[2];
  u[2] = p[0] * q[1] - p[1] * q[0];
  unit3(u);
}

// Node faces of record r: up to 6 faces of 4 internal indices (0 fourth for triangles).
int32_t record_faces(Mesh& m, Family& f, int32_t r, int32_t (*out)[4]) {
  int32_t n[8];
  element_nodes_of(m, f, r, n);
  const int32_t (*table)[4] = nullptr;
  const int32_t count = local_faces(f.code, table);
  for (int k = 0; k < count; ++k)
    for (int i = 0; i < 4; ++i) out[k][i] = table[k][i] > 0 ? n[table[k][i] - 1] : 0;
  return count;
}

bool complete(const int32_t* f) { return f[0] >= 1 && f[1] >= 1 && f[2] >= 1; }

// Builds the working copy: the id map, coordinates, three element families, node normals and outer
// faces. Normals and faces are made here once from the whole mesh, not just the selected parts,
// and are not updated as holes are cut.
void read_mesh(Mesh& m) {
  m.nodes = preprocess::records(kNode);
  const int64_t iw = std::max<int64_t>(ip_pointer(kNode, 2), 1), rw = ip_pointer(kNode, 3);
  const auto ids = db_segment(ip_ikey, kNode);
  const auto xyz = db_segment(ip_rkey, kNode);
  int32_t largest = 0;
  for (int32_t j = 1; j <= m.nodes; ++j) largest = std::max(largest, ids(iw * (j - 1) + 1));
  iglobal(w::largest_node_id) = std::max(iglobal(w::largest_node_id), largest);
  m.u2i.assign(static_cast<size_t>(largest) + 1, 0);
  m.x.resize(3 * static_cast<size_t>(m.nodes));
  for (int32_t j = 1; j <= m.nodes; ++j) {
    const int32_t id = ids(iw * (j - 1) + 1);
    if (id >= 1) m.u2i[static_cast<size_t>(id)] = j;
    for (int d = 0; d < 3; ++d) m.x[3 * static_cast<size_t>(j - 1) + d] = xyz(rw * (j - 1) + 1 + d);
  }
  m.x0 = m.x;
  load_family(m.tet, kTet, 1);
  load_family(m.hex, kHex, 2);
  load_family(m.prism, kPrism, 7);
  // Node normals: interior faces cancel, the boundary keeps the outward normal.
  m.normal.assign(3 * static_cast<size_t>(m.nodes), 0.0);
  for (Family* f : {&m.tet, &m.hex, &m.prism})
    for (int32_t r = 1; r <= f->count; ++r) {
      int32_t faces[6][4];
      const int32_t count = record_faces(m, *f, r, faces);
      for (int k = 0; k < count; ++k) {
        if (!complete(faces[k])) continue;
        double u[3];
        face_normal(m.x.data(), faces[k], u);
        for (int i = 0; i < 4; ++i) {
          const int32_t j = faces[k][i];
          if (j < 1) continue;
          for (int d = 0; d < 3; ++d) m.normal[3 * static_cast<size_t>(j - 1) + d] += u[d];
        }
        std::array<int32_t, 4> g = {faces[k][0], faces[k][1], faces[k][2], faces[k][3] > 0 ? faces[k][3] : faces[k][2]};
        m.faces.push_back(g);
      }
    }
  for (int32_t j = 0; j < m.nodes; ++j) {
    double* u = m.normal.data() + 3 * static_cast<size_t>(j);
    // The sum at an interior node is rarely exactly zero after cancelling. Anything under 0.01 is
    // taken as such a remainder and cleared, since later code reads a zero normal as not on the
    // surface.
    if (std::sqrt(dot3(u, u)) > 0.01) unit3(u);
    else u[0] = u[1] = u[2] = 0.0;
  }
  // The surface nodes return onto is the body's own: the faces that one
  // element alone holds (the faces between elements would catch a node
  // returning along a slanted hole's axis inside the body).
  std::map<std::array<int32_t, 4>, int32_t> uses;
  auto key = [](const std::array<int32_t, 4>& f) {
    // The repeated third node of a triangle is turned back into 0, then the nodes are sorted, so a
    // face shared by two elements gets one key from both sides.
    std::array<int32_t, 4> k = {f[0], f[1], f[2], f[3] != f[2] ? f[3] : 0};
    std::sort(k.begin(), k.end());
    return k;
  };
  for (const auto& f : m.faces) ++uses[key(f)];
  std::vector<std::array<int32_t, 4>> outer;
  for (const auto& f : m.faces)
    if (uses[key(f)] == 1) outer.push_back(f);
  m.faces = std::move(outer);
}

// Writes the family's records back over its keyword records.
void store_family(const Family& f) {
  const int64_t n = int64_t{f.width} * f.count;
  const auto v = db_segment(ip_ikey, f.keyword);
  if (v.count < n) db_resize(ip_ikey, f.keyword, n - v.count);
  const auto w2 = db_segment(ip_ikey, f.keyword);
  // Resetting the fill mark to just before the segment start makes the appends below overwrite the
  // old records. The segment is fetched again after the resize, so the current start is used.
  db_pointer(2, ip_ikey.at(f.keyword).first, db_heap_number('i')) = w2.start - 1;
  for (int64_t at = 0; at < n; at += 1 << 20) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(n - at, 1 << 20));
    db_append(ip_ikey, f.keyword, f.data.data() + at, chunk);
  }
  ip_pointer_count(f.keyword) = f.count;
  if (f.count > 0) ip_pointer(f.keyword, 2) = f.width;
  if (!f.positions) return;
  const int64_t np = 3LL * f.count;
  if (const auto p = db_segment(ip_ipos, f.keyword); p.count < np) db_resize(ip_ipos, f.keyword, np - p.count);
  db_pointer(2, ip_ipos.at(f.keyword).first, db_heap_number('i')) = db_segment(ip_ipos, f.keyword).start - 1;
  for (int64_t at = 0; at < np; at += 1 << 20) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(np - at, 1 << 20));
    db_append(ip_ipos, f.keyword, f.pos.data() + at, chunk);
  }
}

struct Hole {
  // P is the start point and d the unit direction in which the hole runs.
  double P[3] = {}, d[3] = {};
};

struct Command {
  int32_t position = 0, line = 2, id = 0, type = 0, entity = 0, table_id = 0, mode = 0, transform = 0;
  double R = 0.0, L = 0.0, pad = 0.0;
  std::string title;
  std::vector<int32_t> parts;  // user ids
  int32_t columns = 0, rows = 0, table_transform = 0;
  std::vector<double> values;  // rows of 16
};

// Rows of the table: 16 reals each, from its command's stream.
bool read_table(Command& c) {
  const int32_t count = preprocess::records(kTable);
  const auto reals = db_segment(ip_rkey, kTable);
  // All tables share one stream of reals, so the rows of every earlier table must be walked to
  // find where the wanted one starts. If the first table has two rows, they fill 1 to 32, its
  // closing mark sits at 33 and the second table starts at 34.
  int64_t at = 1;
  for (int32_t r = 1; r <= count; ++r) {
    std::vector<double> rows;
    while (at <= reals.filled && reals(at) != kTableEnd) {
      for (int k = 0; k < 16; ++k) rows.push_back(at + k <= reals.filled ? reals(at + k) : 0.0);
      at += 16;
    }
    ++at;
    if (preprocess::record_int(kTable, 1, r) != c.table_id) continue;
    // A table left at its default column count (0: 16 columns) holds the
    // holes in as many columns as its rows write.
    const int32_t columns = preprocess::record_int(kTable, 2, r);
    c.columns = columns != 0 ? columns : keyword::table_written_columns(r) > 0 ? keyword::table_written_columns(r) : 16;
    c.table_transform = preprocess::record_int(kTable, 3, r);
    c.values = std::move(rows);
    c.rows = static_cast<int32_t>(c.values.size() / 16);
    return true;
  }
  return false;
}

Command read_command(int32_t i) {
  using preprocess::record_int;
  using preprocess::record_real;
  Command c;
  c.position = i;
  int32_t titled = 0;
  korvane::set_title(preprocess::record_text(kHole, 1, 160, i), c.title, titled, 160);
  // A title shifts the data by one deck line, and error messages must name the right one.
  c.line = titled ? 3 : 2;
  c.id = record_int(kHole, 1, i);
  c.type = record_int(kHole, 2, i);
  c.entity = record_int(kHole, 3, i);
  c.table_id = record_int(kHole, 4, i);
  c.mode = record_int(kHole, 5, i);
  c.transform = record_int(kHole, 6, i);
  c.R = record_real(kHole, 1, i);
  c.L = record_real(kHole, 2, i);
  c.pad = record_real(kHole, 3, i);
  if (!read_table(c)) korvane::error1(kHole, i, c.line, 3, 216, 1, c.table_id, 0, 0);
  if (c.columns != 3 && c.columns != 4 && c.columns != 6 && c.columns != 7) {
    korvane::error1(kHole, i, c.line, 3, kBadColumns, 1, c.columns, 0, 0);
  }
  keyword::include_transform_radius(c.R, c.transform);
  keyword::include_transform_radius(c.L, c.transform);
  keyword::include_transform_radius(c.pad, c.transform);
  // The deck gives a diameter; from here on R is the radius. The echo doubles it again.
  c.R *= 0.5;
  if (!(c.R > 0.0)) korvane::error0(kHole, i, c.line, 4, 256, 1);
  if (!(c.L > 0.0)) korvane::error0(kHole, i, c.line, 5, 256, 1);
  if (c.type == kPart) {
    if (part_u2i(c.entity, 0) == 0) korvane::error1(kHole, i, c.line, 2, 1, 1, c.entity, 0, 0);
    c.parts.push_back(c.entity);
  } else if (c.type == kPartSet) {
    std::vector<int> list(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1);
    int listed = 0, set = c.entity;
    mark_parts_in_set(list.data(), listed, set, 0);
    if (set == -1 || listed == 0) korvane::error1(kHole, i, c.line, 2, 2, 1, c.entity, 0, 0);
    c.parts.assign(list.begin(), list.begin() + listed);
  } else {
    korvane::error1(kHole, i, c.line, 1, 11, 1, c.type, 0, 0);
  }
  return c;
}

// Drills the holes of one command after another on a shared mesh. During drilling, elements are
// only marked through their identifier: negative means removed but open to revival by a later
// hole, 0 means gone for good. Record numbers therefore stay valid in the selections and in
// edge_code_ until convert_and_compact rebuilds the arrays.
class Trimmer {
 public:
  Trimmer(Mesh& m, std::vector<int32_t>& nhole, std::vector<double>& rhole) : m_(m), nhole_(nhole), rhole_(rhole) {}

  void run(const Command& c) {
    c_ = &c;
    const size_t n = static_cast<size_t>(m_.nodes) + 1;
    selected_node_.assign(n, 0);
    mark1_.assign(n, 0);
    mark2_.assign(n, 0);
    reloc_.assign(n, 0);
    edge_code_.assign(static_cast<size_t>(m_.hex.count) + 1, 0);
    for (Family* f : {&m_.tet, &m_.hex, &m_.prism}) {
      std::vector<int32_t>& sel = selection(*f);
      sel.clear();
      for (int32_t r = 1; r <= f->count; ++r) {
        if (std::find(c.parts.begin(), c.parts.end(), f->rec(r)[1]) == c.parts.end()) continue;
        sel.push_back(r);
        int32_t nodes[8];
        const int32_t k = slot_nodes_of(m_, *f, r, nodes);
        for (int i = 0; i < k; ++i) selected_node_[static_cast<size_t>(nodes[i])] = 1;
      }
    }
    // All holes are placed and their nodes noted in mark1_ before the first one is drilled,
    // because drill must know whether an element also reaches into a hole that comes later. A node
    // inside several holes keeps the last row.
    for (int32_t row = 1; row <= c.rows; ++row) {
      Hole h = place(row, 1);
      for (int32_t j = 1; j <= m_.nodes; ++j)
        if (selected_node_[static_cast<size_t>(j)] && inside(h, m_.at(j))) mark1_[static_cast<size_t>(j)] = row;
    }
    for (int32_t row = 1; row <= c.rows; ++row) drill(row);
    convert_and_compact();
  }

 private:
  std::vector<int32_t>& selection(const Family& f) { return f.code == 1 ? sel_tet_ : f.code == 2 ? sel_hex_ : sel_prism_; }

  // Tests the axial distance a and the distance r from the axis. With L = 10, R = 2 and a padding
  // of 0.1, a may run from -0.1 to about 10.1 and r up to 1.9. The max keeps rounding from handing
  // sqrt a negative number.
  bool inside(const Hole& h, const double* x) const {
    double v[3];
    for (int d = 0; d < 3; ++d) v[d] = x[d] - h.P[d];
    const double a = dot3(v, h.d), r = std::sqrt(std::max(0.0, dot3(v, v) - a * a));
    return -0.01 * c_->L <= a && a <= 1.0099999904632568 * c_->L && r <= c_->R - c_->pad;
  }

  // Turns a table row into a start point and a direction. Without a direction in the table, the
  // hole runs against the outward normal of the free surface near the point. Pass 1 sums the
  // normals of the free faces around the nearest node; pass 2 takes the one face whose centre is
  // closest to the point.
  Hole place(int32_t row, int pass) {
    Hole h;
    const double* v = c_->values.data() + 16 * static_cast<size_t>(row - 1);
    // Tables of 4 or 7 columns carry one extra leading column, which is skipped.
    const int off = c_->columns == 4 || c_->columns == 7 ? 1 : 0;
    for (int d = 0; d < 3; ++d) h.P[d] = v[off + d];
    double dir[3] = {0.0, 0.0, 0.0};
    if (c_->columns >= 6)
      for (int d = 0; d < 3; ++d) dir[d] = v[off + 3 + d];
    keyword::include_transform_coordinate(h.P, c_->table_transform);
    keyword::include_transform_vector(dir, c_->table_transform);
    const bool given = unit3(dir) > 0.0;
    // Nearest selected node, the lowest index on ties.
    int32_t nearest = 0;
    double best = 0.0;
    for (int32_t j = 1; j <= m_.nodes; ++j) {
      if (!selected_node_[static_cast<size_t>(j)]) continue;
      const double* x = m_.at(j);
      const double d2 = (x[0] - h.P[0]) * (x[0] - h.P[0]) + (x[1] - h.P[1]) * (x[1] - h.P[1]) + (x[2] - h.P[2]) * (x[2] - h.P[2]);
      if (nearest == 0 || d2 < best) {
        nearest = j;
        best = d2;
      }
    }
    // Faces around that node, with the number of elements holding each.
    std::vector<int32_t> list;
    if (nearest > 0)
      for (Family* f : {&m_.tet, &m_.hex, &m_.prism})
        for (int32_t r : selection(*f)) {
          int32_t faces[6][4];
          const int32_t count = record_faces(m_, *f, r, faces);
          for (int k = 0; k < count; ++k) {
            const int32_t* fc = faces[k];
            if (fc[0] != nearest && fc[1] != nearest && fc[2] != nearest && fc[3] != nearest) continue;
            const int32_t at = face_in_list(fc, list.data(), static_cast<int32_t>(list.size() / 5));
            // A face met twice lies between two elements, so only those with a count of 1 are free
            // surface. Elements marked as removed still count, which keeps walls opened by earlier
            // holes of this command from passing as free faces.
            if (at > 0) {
              ++list[5 * static_cast<size_t>(at - 1) + 4];
            } else {
              list.insert(list.end(), {fc[0], fc[1], fc[2], fc[3], 1});
            }
          }
        }
    double s[3] = {0.0, 0.0, 0.0}, closest = 1e20;
    for (size_t k = 0; k < list.size() / 5; ++k) {
      const int32_t* fc = list.data() + 5 * k;
      if (fc[4] != 1 || !complete(fc)) continue;
      double u[3];
      face_normal(m_.x.data(), fc, u);
      if (pass == 1) {
        for (int d = 0; d < 3; ++d) s[d] += u[d];
        continue;
      }
      const int corners = fc[3] > 0 ? 4 : 3;
      double cen[3] = {0.0, 0.0, 0.0};
      for (int i = 0; i < corners; ++i)
        for (int d = 0; d < 3; ++d) cen[d] += m_.at(fc[i])[d] / corners;
      const double d2 = (cen[0] - h.P[0]) * (cen[0] - h.P[0]) + (cen[1] - h.P[1]) * (cen[1] - h.P[1]) + (cen[2] - h.P[2]) * (cen[2] - h.P[2]);
      if (d2 < closest) {
        closest = d2;
        for (int d = 0; d < 3; ++d) s[d] = u[d];
      }
    }
    unit3(s);
    // The face normals point out of the body, so the sign is turned to drill inwards.
    for (int d = 0; d < 3; ++d) h.d[d] = given ? dir[d] : -s[d];
    return h;
  }

  // Cuts one hole in fixed order: claim the nodes inside, choose which elements go and which nodes
  // move, move those nodes, then find the elements that the move has flattened. The placing is
  // repeated because earlier holes may have shifted nodes.
  void drill(int32_t row) {
    const Command& c = *c_;
    const Hole h = place(row, 2);
    // Hole numbers run on across commands. Each hole owns 20 reals: the start point in 0 to 2, the
    // direction in 3 to 5 and the radius in 6, as init_trim_hole_smooth expects them.
    const int32_t number = ++holes_;
    rhole_.resize(20 * static_cast<size_t>(number), 0.0);
    double* rec = rhole_.data() + 20 * static_cast<size_t>(number - 1);
    for (int d = 0; d < 3; ++d) {
      rec[d] = h.P[d];
      rec[3 + d] = h.d[d];
    }
    rec[6] = c.R;
    bool any = false;
    for (int32_t j = 1; j <= m_.nodes; ++j) {
      if (!selected_node_[static_cast<size_t>(j)] || !inside(h, m_.at(j))) continue;
      if (mark2_[static_cast<size_t>(j)] != 0) korvane::error0(kHole, c.position, c.line, 3, 297, 1);
      mark2_[static_cast<size_t>(j)] = row;
      any = true;
    }
    std::fill(reloc_.begin(), reloc_.end(), 0);
    // With no node inside, the element loop below would find nothing to do. pierce marks nodes for
    // relocation itself, so it must come after reloc_ is cleared.
    if (!any) pierce(h);
    // Elements reaching into the hole go unless they bridge to another hole.
    for (Family* f : {&m_.tet, &m_.hex, &m_.prism})
      for (int32_t r = 1; r <= f->count; ++r) {
        int32_t nodes[8];
        const int32_t k = slot_nodes_of(m_, *f, r, nodes);
        bool in = false, foreign = false;
        for (int i = 0; i < k; ++i) {
          const size_t j = static_cast<size_t>(nodes[i]);
          in = in || mark2_[j] == row;
          foreign = foreign || (mark1_[j] >= 1 && mark1_[j] != row);
        }
        if (!in) continue;
        int32_t& id = f->rec(r)[0];
        for (int i = 0; i < k; ++i) {
          const size_t j = static_cast<size_t>(nodes[i]);
          // Chooses which side of the element moves to the wall. Normally the nodes outside the
          // hole are pulled in and the element goes; if it also touches another hole, the nodes
          // inside are pushed out and the element stays. With four of eight nodes inside, id 57
          // becomes -57 and the other four nodes move; with a foreign node, the four inside move
          // and the id stays 57.
          if ((mark2_[j] == row) == foreign) reloc_[j] = 1;
        }
        // Taking the absolute value also brings back an element that an earlier hole had removed.
        // A 0 stays 0.
        if (foreign) id = std::abs(id);
        else if (id > 0) id = -id;
      }
    relocate(h, number);
    for (int32_t r : sel_tet_) {
      int32_t nodes[8];
      element_nodes_of(m_, m_.tet, r, nodes);
      bool all = true;
      for (int i = 0; i < 4; ++i) all = all && nodes[i] >= 1 && reloc_[static_cast<size_t>(nodes[i])];
      // All four nodes now lie on the cylinder, so the tetrahedron is a sliver against the wall.
      if (all) m_.tet.rec(r)[0] = 0;
    }
    for (int32_t r : sel_hex_) {
      int32_t nodes[8];
      element_nodes_of(m_, m_.hex, r, nodes);
      int32_t marked = 0, sum = 0;
      for (int i = 0; i < 8; ++i) {
        // Adds 2^n for each local node n that stays off the wall, to be looked up in kEdgeSums.
        if (nodes[i] >= 1 && reloc_[static_cast<size_t>(nodes[i])]) ++marked;
        else sum += 1 << (i + 1);
      }
      // With six nodes on the wall, the two left over can form an edge; the element then becomes a
      // prism between that edge and the wall. Two left-over nodes that form no edge match no sum,
      // and the hexahedron stays.
      if (marked != 6) continue;
      for (int e = 0; e < 12; ++e)
        if (kEdgeSums[e] == sum) edge_code_[static_cast<size_t>(r)] = e + 1;
    }
  }

  // A hole narrower than the mesh: the elements its axis pierces go.
  void pierce(const Hole& h) {
    const Command& c = *c_;
    double lo[3], hi[3];
    for (int d = 0; d < 3; ++d) {
      lo[d] = std::min(h.P[d], h.P[d] + c.L * h.d[d]);
      hi[d] = std::max(h.P[d], h.P[d] + c.L * h.d[d]);
    }
    for (Family* f : {&m_.tet, &m_.hex, &m_.prism})
      for (int32_t r : selection(*f)) {
        int32_t nodes[8];
        const int32_t k = element_nodes_of(m_, *f, r, nodes);
        double x[24], elo[3] = {1e300, 1e300, 1e300}, ehi[3] = {-1e300, -1e300, -1e300};
        bool whole = true;
        for (int i = 0; i < k; ++i) {
          if (nodes[i] < 1) {
            whole = false;
            break;
          }
          for (int d = 0; d < 3; ++d) {
            x[3 * i + d] = m_.at(nodes[i])[d];
            elo[d] = std::min(elo[d], x[3 * i + d]);
            ehi[d] = std::max(ehi[d], x[3 * i + d]);
          }
        }
        if (!whole) continue;
        bool overlap = true;
        // Cheap rejection by bounding boxes before the iterative inside tests.
        for (int d = 0; d < 3; ++d) overlap = overlap && elo[d] <= hi[d] && ehi[d] >= lo[d];
        if (!overlap) continue;
        // Twenty points from the start to the end of the axis. For L = 19 they lie 1 apart, and
        // one hit is enough to remove the element.
        for (int s = 0; s <= 19; ++s) {
          double p[3];
          for (int d = 0; d < 3; ++d) p[d] = h.P[d] + (s / 19.0) * c.L * h.d[d];
          if (!inside_element(f->code, x, p)) continue;
          for (int i = 0; i < k; ++i) reloc_[static_cast<size_t>(nodes[i])] = 1;
          f->rec(r)[0] = 0;
          break;
        }
      }
  }

  // Moves every marked node onto the cylinder, keeping surface nodes on the surface where
  // possible. In mode 0 a surface node slides within the surface; otherwise it moves radially, and
  // in mode 1 it is then brought back to the surface along the axis.
  void relocate(const Hole& h, int32_t number) {
    const Command& c = *c_;
    for (int32_t j = 1; j <= m_.nodes; ++j) {
      if (!reloc_[static_cast<size_t>(j)]) continue;
      double* x = m_.at(j);
      const double* N = m_.normal.data() + 3 * static_cast<size_t>(j - 1);
      double v[3], w[3];
      for (int d = 0; d < 3; ++d) v[d] = x[d] - h.P[d];
      const double a = dot3(v, h.d);
      for (int d = 0; d < 3; ++d) w[d] = v[d] - a * h.d[d];
      const double rho = std::sqrt(dot3(w, w));
      // On the axis there is no radial direction to move in.
      if (rho == 0.0) continue;
      bool slid = false;
      // Sliding needs a surface normal, which interior nodes lack, and an axis clearly tilted
      // against it. When the two are nearly parallel, the radial move already stays in the surface
      // and the cross product would be poorly defined.
      if (c.mode == 0 && std::fabs(dot3(h.d, N)) < 0.99 && dot3(N, N) > 0.0) {
        double t[3] = {h.d[1] * N[2] - h.d[2] * N[1], h.d[2] * N[0] - h.d[0] * N[2], h.d[0] * N[1] - h.d[1] * N[0]};
        unit3(t);
        // t is tangent to the surface and perpendicular to the axis. The shift s solves |w + s t|
        // = R, so D is its discriminant; a negative D means the line along t misses the cylinder,
        // and the radial move takes over.
        const double b = dot3(t, w), D = c.R * c.R + b * b - rho * rho;
        if (D >= 0.0) {
          // Picks the root on the node's own side. With R = 5, w = (1, 3) and t = (1, 0), b is 1,
          // D is 25 + 1 - 10 = 16 and s is 4 - 1 = 3, which gives (4, 3) at radius 5.
          const double s = b > 0.0 ? std::sqrt(D) - b : -std::sqrt(D) - b;
          for (int d = 0; d < 3; ++d) x[d] += s * t[d];
          slid = true;
        }
      }
      if (!slid) {
        for (int d = 0; d < 3; ++d) x[d] += (c.R - rho) * w[d] / rho;
        if (c.mode == 1) surface_return(x, N, h.d);
      }
      // Remembered per node for the later fitting of curved faces; a later hole that moves the
      // same node takes it over.
      nhole_[static_cast<size_t>(j - 1)] = number;
      mark1_[static_cast<size_t>(j)] = number;
    }
  }

  // Back along the axis onto the surface the nodes had at the start.
  void surface_return(double* x, const double* N, const double* d) {
    double best = 1e20, hit[3] = {x[0], x[1], x[2]};
    const double q[3] = {x[0], x[1], x[2]};
    for (const auto& f : m_.faces) {
      double u[3];
      face_normal(m_.x0.data(), f.data(), u);
      // Skips faces turned more than 60 degrees from the node's normal, so a node cannot land on
      // the far side of a sheet. For an interior node the normal is zero, every face is skipped
      // and the node stays put.
      if (dot3(u, N) < 0.5) continue;
      dist_tri(m_.ref(f[0]), m_.ref(f[1]), m_.ref(f[2]), q, d, best, hit);
      if (f[3] != f[2]) dist_tri(m_.ref(f[0]), m_.ref(f[2]), m_.ref(f[3]), q, d, best, hit);
    }
    if (best < 1e20)
      for (int k = 0; k < 3; ++k) x[k] = hit[k];
  }

  // Turns the hexahedra with an edge code into prisms, then drops every record whose identifier is
  // below 1. Conversion comes first, since edge_code_ is indexed by the old hexahedron numbers; a
  // prism made from a removed element inherits its negative identifier and is dropped too.
  void convert_and_compact() {
    Family& hex = m_.hex;
    Family& prism = m_.prism;
    // Prism records of 10 integers: identifier, part, eight node slots.
    if (prism.width != 10) {
      std::vector<int32_t> wide(10 * static_cast<size_t>(prism.count), 0);
      for (int32_t r = 1; r <= prism.count; ++r)
        std::copy_n(prism.rec(r), std::min(prism.width, 10), wide.data() + 10 * static_cast<size_t>(r - 1));
      prism.data = std::move(wide);
      prism.width = 10;
    }
    // A prism made from a hexahedron keeps its deck position.
    if (prism.positions && !hex.positions) {
      prism.positions = false;
      prism.pos.clear();
    }
    std::vector<int32_t> kept, kept_pos;
    int32_t kept_count = 0;
    for (int32_t r = 1; r <= hex.count; ++r) {
      const int32_t* rec = hex.rec(r);
      const int32_t code = edge_code_[static_cast<size_t>(r)];
      if (code == 0) {
        kept.insert(kept.end(), rec, rec + hex.width);
        if (hex.positions) kept_pos.insert(kept_pos.end(), hex.at(r), hex.at(r) + 3);
        ++kept_count;
        continue;
      }
      int32_t p[10] = {rec[0], rec[1]};
      // The table gives local nodes from 1 and node 1 sits at rec[2], hence the offset of 1. For
      // code 1, where edge 1-2 stays off the wall, the slots take nodes 3, 6, 5, 4, 2, 2, 1, 1,
      // and nodes 7 and 8 are left out.
      for (int s = 0; s < 8; ++s) p[2 + s] = rec[1 + kHexToPrism[code - 1][s]];
      prism.data.insert(prism.data.end(), p, p + 10);
      if (prism.positions) prism.pos.insert(prism.pos.end(), hex.at(r), hex.at(r) + 3);
      ++prism.count;
    }
    hex.data = std::move(kept);
    hex.pos = std::move(kept_pos);
    hex.count = kept_count;
    for (Family* f : {&m_.tet, &m_.hex, &m_.prism}) {
      std::vector<int32_t> live, live_pos;
      int32_t n = 0;
      for (int32_t r = 1; r <= f->count; ++r) {
        if (f->rec(r)[0] < 1) continue;
        live.insert(live.end(), f->rec(r), f->rec(r) + f->width);
        if (f->positions) live_pos.insert(live_pos.end(), f->at(r), f->at(r) + 3);
        ++n;
      }
      f->data = std::move(live);
      f->pos = std::move(live_pos);
      f->count = n;
    }
  }

  Mesh& m_;
  std::vector<int32_t>& nhole_;
  std::vector<double>& rhole_;
  const Command* c_ = nullptr;
  int32_t holes_ = 0;
  std::vector<int32_t> sel_tet_, sel_hex_, sel_prism_;
  std::vector<int32_t> selected_node_, mark1_, mark2_, reloc_, edge_code_;

 public:
  int32_t holes() const { return holes_; }
};

void echo(const Command& c, int32_t holes) {
  using namespace korvane::echo_fields;
  echo_c("  TITLE", c.title);
  echo_i("  Command ID", c.id);
  echo_c("  Entity type", entity_name(c.type));
  echo_i("  Entity ID", c.entity);
  echo_i("  Table ID", c.table_id);
  echo_r("  Hole diameter", 2.0 * c.R);
  echo_r("  Hole length", c.L);
  echo_r("  Trim padding", c.pad);
  echo_i("  Number of holes", holes);
  korvane::write_blank();
}

}  // namespace

// Runs all commands on one working mesh and writes it back at the end, so each command sees the
// holes of those before it. Returns the number of holes, or 0 when there are no commands or no
// nodes. No node is removed, even where its elements are gone, so node numbering is unchanged.
int32_t init_trim_hole() {
  const int32_t commands = preprocess::records(kHole);
  if (commands < 1 || preprocess::records(kNode) < 1) return 0;
  korvane::write_iinfo("[ TRIM HOLES ]", 0, 14, 0);
  korvane::write_blank();
  Mesh m;
  read_mesh(m);
  std::vector<int32_t> nhole(static_cast<size_t>(m.nodes), 0);
  std::vector<double> rhole;
  Trimmer trimmer(m, nhole, rhole);
  for (int32_t i = 1; i <= commands; ++i) {
    const Command c = read_command(i);
    const int32_t before = trimmer.holes();
    trimmer.run(c);
    echo(c, trimmer.holes() - before);
  }
  // The trimmed records replace the deck's, the moved nodes theirs.
  for (Family* f : {&m.tet, &m.hex, &m.prism}) store_family(*f);
  iglobal(w::tetl_count) = m.tet.count;
  iglobal(w::hexl_count) = m.hex.count;
  iglobal(w::pril_count) = m.prism.count;
  {
    const int64_t rw = ip_pointer(kNode, 3);
    const auto xyz = db_segment(ip_rkey, kNode);
    for (int32_t j = 1; j <= m.nodes; ++j)
      for (int d = 0; d < 3; ++d) xyz(rw * (j - 1) + 1 + d) = m.x[3 * static_cast<size_t>(j - 1) + d];
  }
  const int32_t holes = trimmer.holes();
  // The array is grown only by what is missing, and its segment is fetched again for the copy.
  if (const int64_t have = db_segment(ip_trim_nhole).count; have < m.nodes)
    db_expand_long("ip_trim_nhole", 0, m.nodes - have, "i");
  std::copy(nhole.begin(), nhole.end(), db_segment(ip_trim_nhole).ptr);
  if (holes > 0) {
    if (const int64_t have = db_segment(ip_trim_rhole).count; have < 20LL * holes)
      db_expand_long("ip_trim_rhole", 0, 20LL * holes - have, "r");
    std::copy(rhole.begin(), rhole.end(), db_segment(ip_trim_rhole).ptr);
  }
  return holes;
}

// Places the edge and inner nodes of higher-order faces on the hole walls. Corner nodes were moved
// before these nodes were handled here and are left alone; a face takes part only when all its
// corners carry the same hole number.
void init_trim_hole_smooth() {
  if (preprocess::records(kHole) < 1) return;
  const int32_t nodes = iglobal(w::node_count), faces = iglobal(w::face_count);
  const auto nhole = db_segment(ip_trim_nhole);
  const auto rhole = db_segment(ip_trim_rhole);
  const int64_t holes = rhole.count / 20;
  if (nhole.ptr == nullptr || holes < 1) return;
  auto x = db_segment(ip_node_coord);
  auto x0 = db_segment(ip_node_ini_coord);
  const auto face1 = db_segment(ip_face_1);
  const bool split = iglobal(w::split_group_count) > 0;
  const auto n2m = db_segment(ip_split_n2m);
  // Nodes and corner nodes per face type, indexed by types 1 to 6. Linear faces, types 1 and 2,
  // have no nodes beyond their corners, so projecting them does nothing.
  static constexpr int kFaceNodes[7] = {0, 3, 4, 6, 9, 10, 16};
  static constexpr int kFaceCorners[7] = {0, 3, 4, 3, 4, 3, 4};
  auto hole_of = [&](int32_t n) { return n >= 1 && n <= nhole.count && n <= nodes ? nhole(n) : 0; };
  for (int32_t f = 1; f <= faces && 6LL * f <= face1.count; ++f) {
    const int32_t type = face1(6LL * (f - 1) + 5);
    if (type < 1 || type > 6) continue;
    int32_t nd[16];
    get_face_nodes(f, nd);
    const int nfn = kFaceNodes[type], ncn = kFaceCorners[type];
    // Node numbers go through n2m before the hole lookup, so the lookup and all moves below work
    // on the mapped nodes.
    if (split)
      for (int k = 0; k < nfn; ++k)
        if (nd[k] >= 1 && nd[k] <= n2m.count) nd[k] = n2m(nd[k]);
    const int32_t h = hole_of(nd[0]);
    if (h < 1 || h > holes) continue;
    const double* P = rhole.ptr + 20 * (h - 1);
    const double *d = P + 3, R = P[6];
    if (!(R > 0.0)) continue;
    // Radial offset of node n from the axis.
    auto offset = [&](int32_t n, double* w) {
      const double* p = x.ptr + 3LL * (n - 1);
      double v[3];
      for (int c = 0; c < 3; ++c) v[c] = p[c] - P[c];
      const double a = dot3(v, d);
      for (int c = 0; c < 3; ++c) w[c] = v[c] - a * d[c];
      return std::sqrt(dot3(w, w));
    };
    double w[3];
    // The first corner must really sit on the cylinder, to within one part in ten thousand of R.
    // For R = 5 that is 4.9995 to 5.0005.
    if (std::fabs(offset(nd[0], w) / R - 1.0) > 9.999999747378752e-5) continue;
    bool same = true;
    for (int k = 0; k < ncn && same; ++k) same = hole_of(nd[k]) == h;
    if (!same) continue;
    // Pushes the nodes after the corners straight out or in to radius R. It is a no-op for nodes
    // already there, so a node shared by two faces can safely be projected twice.
    auto project = [&]() {
      for (int k = ncn; k < nfn; ++k) {
        if (nd[k] < 1 || nd[k] > nodes) continue;
        const double r = offset(nd[k], w);
        if (r == 0.0) continue;  // on the axis: no radial direction
        double* p = x.ptr + 3LL * (nd[k] - 1);
        for (int c = 0; c < 3; ++c) p[c] += (R - r) / r * w[c];
      }
    };
    project();
    if (type == 6) {
      // Edge nodes between their neighbours along the edge, then the inner
      // nodes between their four neighbours, each with the values already
      // updated in the sweep (local numbers from 1).
      static constexpr int kEdge[8][3] = {{5, 1, 6}, {6, 2, 5}, {7, 2, 8}, {8, 3, 7}, {9, 3, 10}, {10, 4, 9}, {11, 4, 12}, {12, 1, 11}};
      static constexpr int kInner[4][5] = {{13, 12, 14, 5, 16}, {14, 13, 7, 6, 15}, {15, 16, 8, 14, 9}, {16, 11, 15, 13, 10}};
      auto at = [&](int local) { return x.ptr + 3LL * (nd[local - 1] - 1); };
      bool whole = true;
      for (int k = 0; k < 16; ++k) whole = whole && nd[k] >= 1 && nd[k] <= nodes;
      // Projection alone leaves the nodes of a 16-node face unevenly spaced. Each sweep gives a
      // node half its own position and half the mean of its neighbours, which tends towards thirds
      // along an edge.
      for (int sweep = 0; whole && sweep < 19; ++sweep) {
        for (const auto& e : kEdge)
          for (int c = 0; c < 3; ++c) at(e[0])[c] = (2.0 * at(e[0])[c] + at(e[1])[c] + at(e[2])[c]) / 4.0;
        for (const auto& e : kInner)
          for (int c = 0; c < 3; ++c)
            at(e[0])[c] = (2.0 * at(e[0])[c] + (at(e[1])[c] + at(e[2])[c] + at(e[3])[c] + at(e[4])[c]) / 2.0) / 4.0;
        // Averaging pulls the nodes onto the chord inside the cylinder, so each sweep ends by
        // restoring the radius.
        project();
      }
    }
    for (int k = 0; k < nfn; ++k) {
      // The initial coordinates take the moved positions as well, so the fitting does not show up
      // as a displacement between the two arrays.
      if (nd[k] < 1 || nd[k] > nodes || 3LL * nd[k] > x0.count) continue;
      for (int c = 0; c < 3; ++c) x0(3LL * (nd[k] - 1) + 1 + c) = x(3LL * (nd[k] - 1) + 1 + c);
    }
  }
}
