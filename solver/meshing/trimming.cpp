/*
 * Cuts the listed parts along trim lines, polylines swept along a cut direction, once the run has
 * passed a command's time. init_trim works in two passes: pass 1 checks, echoes and counts, pass 2
 * stores parts and points by those counts. In the run, trimming() hands each due command to a Trim
 * object, which pulls corners of crossed cubic hexahedra and prisms onto the trim surface, repairs
 * folds, replaces the higher-order nodes and fails the elements cut off. New positions stay in a
 * scratch array, with the old ones still readable in the model, until Trim::run copies them back.
 */
#include "solver/meshing/trimming.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/deck/keyword.h"
#include "solver/elements/element_reference.h"
#include "solver/elements/hex_higher.h"
#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/run/timer.h"
#include "solver/step/compute.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/trim_node_values.h"
#include "solver/util/math_face.h"

namespace {

// Number of the trim command: it selects the integer records and the real stream in ip_rkey, and
// names the command in error reports.
constexpr int32_t kTrim = 41;
constexpr auto kTrimCount = w::trim_count;
// Written over a command's time once it has been taken up. trimming() runs a command when its
// stored time lies below the current time, so a value this large keeps it from running twice.
constexpr double kDone = 1e20;
// Closes a command's point list in the real stream; read_cards() also gets it in place of a value
// when the stream has run out.
constexpr double kEnd = keyword::kTerminatorReal;
constexpr int32_t kPart = 6, kPartSet = 7;
// Cut direction of no length; a trim line stretch of no length or along the
// cut direction (the trim surface has no side there).
constexpr int32_t kNoDirection = 13300, kBadStretch = 13301;

// Corner counts by element type 1 to 9, with a filler at 0 so that the type is the index. The cut
// itself reshapes types 6 (8 corners, 64 nodes) and 9 (6 corners, 40 nodes).
constexpr int32_t kCorners[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};
constexpr int32_t kNodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};

// Hexahedron corners (local 1..8) of the edges, the edge across the
// element from each, and the corners next to each end of the opposite edge.
constexpr int32_t kHexEdge[12][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {5, 6}, {6, 7},
                                     {7, 8}, {8, 5}, {1, 5}, {2, 6}, {3, 7}, {4, 8}};
// Edge numbers count from 1 and the relation is mutual: edge 1 (corners 1 2) has edge 7 (corners 7
// 8) across from it, and edge 7 leads back to 1.
constexpr int32_t kHexOpposite[12] = {7, 8, 5, 6, 3, 4, 1, 2, 11, 12, 9, 10};
// Row 1 belongs to edge 1 with ends 1 and 2: corner 1, its other neighbours 4 and 5, then corner
// 2, its other neighbours 3 and 6. folded_hexahedra() relies on this order.
constexpr int32_t kHexInterpolate[12][6] = {{1, 4, 5, 2, 3, 6}, {2, 1, 6, 3, 4, 7}, {3, 2, 7, 4, 1, 8},
                                            {4, 3, 8, 1, 2, 5}, {5, 1, 8, 6, 2, 7}, {6, 2, 5, 7, 3, 8},
                                            {7, 3, 6, 8, 4, 5}, {8, 4, 7, 5, 1, 6}, {1, 2, 4, 5, 6, 8},
                                            {2, 1, 3, 6, 5, 7}, {3, 2, 4, 7, 6, 8}, {4, 1, 3, 8, 5, 7}};
// The three edges meeting at each corner, numbered from 1 as rows of kHexEdge: corner 1 has edges
// 1 (1 2), 4 (4 1) and 9 (1 5).
constexpr int32_t kCornerEdge[8][3] = {{1, 4, 9}, {1, 2, 10}, {2, 3, 11}, {3, 4, 12},
                                       {5, 8, 9}, {5, 6, 10}, {6, 7, 11}, {7, 8, 12}};
// Local faces of a hexahedron by their corners.
constexpr int32_t kHexFace[6][4] = {{1, 5, 8, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {4, 8, 7, 3}, {1, 4, 3, 2}, {5, 6, 7, 8}};

// Lines of four nodes (two ends, the inner node next to the first end, the
// inner node next to the second) of the 64-node hexahedron per direction.
constexpr int32_t kHexLines[3][16][4] = {
    {{1, 2, 9, 10}, {16, 11, 49, 52}, {15, 12, 50, 51}, {4, 3, 14, 13}, {25, 27, 41, 42}, {33, 37, 57, 58},
     {36, 38, 60, 59}, {31, 29, 45, 48}, {26, 28, 44, 43}, {34, 40, 61, 62}, {35, 39, 64, 63}, {32, 30, 46, 47},
     {5, 6, 17, 18}, {24, 19, 53, 54}, {23, 20, 56, 55}, {8, 7, 22, 21}},
    {{1, 4, 16, 15}, {9, 14, 49, 50}, {10, 13, 52, 51}, {2, 3, 11, 12}, {25, 31, 33, 36}, {41, 45, 57, 60},
     {42, 48, 58, 59}, {27, 29, 37, 38}, {26, 32, 34, 35}, {44, 46, 61, 64}, {43, 47, 62, 63}, {28, 30, 40, 39},
     {5, 8, 24, 23}, {17, 22, 53, 56}, {18, 21, 54, 55}, {6, 7, 19, 20}},
    {{1, 5, 25, 26}, {9, 17, 41, 44}, {10, 18, 42, 43}, {2, 6, 27, 28}, {16, 24, 33, 34}, {49, 53, 57, 61},
     {52, 54, 58, 62}, {11, 19, 37, 40}, {15, 23, 36, 35}, {50, 56, 60, 64}, {51, 55, 59, 63}, {12, 20, 38, 39},
     {4, 8, 31, 32}, {14, 22, 45, 46}, {13, 21, 48, 47}, {3, 7, 29, 30}}};
// The same for the 40-node prism, from its triangle (1 2 5) to (3 4 6).
constexpr int32_t kPrismLines[10][4] = {{1, 4, 14, 13}, {17, 23, 36, 35}, {18, 24, 33, 34}, {5, 6, 15, 16},
                                        {20, 22, 32, 31}, {19, 21, 29, 30}, {2, 3, 9, 10},   {8, 11, 28, 27},
                                        {7, 12, 25, 26},  {37, 38, 39, 40}};
// Edges of the prism's triangles: the corners, the edge node next to the
// first corner and the one next to the second.
constexpr int32_t kPrismEdges[6][4] = {{1, 2, 7, 8},   {1, 5, 17, 18}, {2, 5, 19, 20},
                                       {3, 4, 11, 12}, {3, 6, 21, 22}, {4, 6, 23, 24}};
// The triangles' centre nodes and their corners.
constexpr int32_t kPrismCentres[2][4] = {{37, 1, 2, 5}, {38, 4, 3, 6}};

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// The result must not share storage with an input: c[0] is written before a[0] and b[0] are read
// for the other two components.
void cross3(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
// Normalizes in place and returns the length from before. A zero vector is left as it is and gives
// 0, which callers use as their test for a missing direction.
double unit3(double* a) {
  const double l = std::sqrt(dot3(a, a));
  if (l > 0.0)
    for (int d = 0; d < 3; ++d) a[d] /= l;
  return l;
}
// Determinant of the matrix with these three columns, as the triple product c0 . (c1 x c2).
double det3(const double* c0, const double* c1, const double* c2) {
  double t[3];
  cross3(c1, c2, t);
  return dot3(c0, t);
}
// Solves [c0 c1 c2] y = r by Cramer's rule; false for a singular matrix.
bool solve3(const double* c0, const double* c1, const double* c2, const double* r, double* y) {
  const double d = det3(c0, c1, c2);
  // Only an exactly zero or non-finite determinant is refused, so a nearly singular system still
  // gives an answer, possibly a very large one. The callers' range checks have to catch that.
  if (d == 0.0 || !std::isfinite(d)) return false;
  y[0] = det3(r, c1, c2) / d;
  y[1] = det3(c0, r, c2) / d;
  y[2] = det3(c0, c1, r) / d;
  return true;
}

bool triangle_face(int32_t type) { return type == 1 || type == 3 || type == 5; }
// Nodes per face for types 1 to 6; odd types are triangles, even ones quadrilaterals. An unknown
// type gives 0, which callers take as the sign to skip the face.
int32_t face_node_count(int32_t type) {
  constexpr int32_t nfn[7] = {0, 3, 4, 6, 9, 10, 16};
  return type >= 1 && type <= 6 ? nfn[type] : 0;
}

// ------------------------------------------------------------ the model's arrays

struct Model {
  // Pointers borrowed from the database, not owned. Node, face and list numbers count from 1,
  // which is why the accessors subtract 1. The field covered is the number of leading nodes that
  // have an element list.
  int64_t n = 0, faces = 0, covered = 0;
  double* x = nullptr;
  const double* nn = nullptr;
  const int32_t* next = nullptr;
  const int32_t* fp = nullptr;
  const int32_t* fl = nullptr;
  const int32_t* c1 = nullptr;
  const int32_t* c2 = nullptr;
  const int32_t* f1 = nullptr;
  const int32_t* fext = nullptr;
  const double* fn = nullptr;
  const double* farea = nullptr;
  const double* pos(int32_t node) const { return x + 3 * (int64_t{node} - 1); }
  bool exterior(int32_t node) const { return next != nullptr && next[node - 1] != 0; }
  // Entries [first, last) of the elements around a node; empty when it has none listed.
  void around(int32_t node, int32_t& first, int32_t& last) const {
    // The empty range 0, 0 makes a caller's loop run no pass. Entry j of a range is the pair c2[2
    // * (j - 1)], the element number, and the word after it, the element type.
    first = last = 0;
    if (c1 == nullptr || node < 1 || node > covered) return;
    first = c1[node - 1];
    // The start of the next node closes this node's range, so c1 must hold covered + 1 words.
    last = c1[node];
  }
  const double* normal(int32_t node) const { return nn + 3 * (int64_t{node} - 1); }
};

// Only the coordinates are demanded. The other tables may be absent, and the matching steps of the
// cut then do nothing or fall back, so pointers that belong together are cleared together here.
Model model() {
  Model m;
  m.n = iglobal(w::node_count);
  m.faces = iglobal(w::face_count);
  m.x = seg::need(ip_node_coord, 3 * m.n);
  m.nn = seg::optional(ip_node_norm, 3 * m.n);
  m.next = seg::optional(ip_node_ext, m.n);
  m.fp = seg::optional(ip_node_face_ptr, m.n + 1);
  // List positions count from 1, so the last pointer is one more than the list's length. It may be
  // read only after fp is known to exist.
  m.fl = m.fp != nullptr ? seg::optional(ip_node_face_list, int64_t{m.fp[m.n]} - 1) : nullptr;
  // Pointers without their list are useless; clearing fp lets later code test fp alone.
  if (m.fl == nullptr) m.fp = nullptr;
  // The elements around the nodes are listed for the corner nodes, which
  // come first: higher-order nodes added later have no entries.
  const auto c1 = db_segment(ip_node_ccon1);
  // One word of the segment is the closing pointer, hence count - 1. With 101 words, nodes 1 to
  // 100 are covered, or fewer when the model has fewer nodes.
  m.covered = std::min<int64_t>(m.n, c1.count - 1);
  m.c1 = m.covered >= 1 ? c1.ptr : nullptr;
  m.c2 = m.c1 != nullptr ? seg::optional(ip_node_ccon2, 2 * (int64_t{m.c1[m.covered]} - 1)) : nullptr;
  if (m.c2 == nullptr) m.c1 = nullptr;
  m.f1 = seg::optional(ip_face_1, 6 * m.faces);
  m.fext = seg::optional(ip_face_ext, m.faces);
  m.fn = seg::optional(ip_face_norm, 3 * m.faces);
  m.farea = seg::optional(ip_face_area, m.faces);
  // A face count of 0 empties the face loops and makes the face range checks fail, so nothing
  // reads a face table when one of these three is absent.
  if (m.f1 == nullptr || m.fext == nullptr || m.fn == nullptr) m.faces = 0;
  return m;
}

// ------------------------------------------------------------ location on curved faces

struct Location {
  // Parametric position of a point relative to a face; the third value is used for triangles,
  // where the three sum to 1.
  double xi[3] = {0.0, 0.0, 0.0};
  // Offset factor: the point lies on the face after each of its nodes has moved by t times its
  // offset vector. An iteration that breaks down or does not converge sets t and error to 1e10.
  double t = 0.0;
  // Shape functions at xi. Applied to the face's nodes without the offset, they give the matching
  // point on the face itself (face_point).
  double shape[16] = {};
  double error = 1e10;
};

// Position and derivatives of the offset face at (xi, t).
void offset_face(const Model& m, const int32_t* nodes, int32_t type, const double* offsets, bool one_direction,
                 const double* xi_in, double t, double* p, double* d1, double* d2, double* dt, double* shape) {
  // Derivatives are kept in a layout of 16 values for the first parameter followed by 16 for the
  // second, whatever the face type.
  double n[16] = {}, dn[32] = {}, xi[3] = {xi_in[0], xi_in[1], xi_in[2]};
  const int32_t count = face_node_count(type);
  if (triangle_face(type)) {
    double dn20[20] = {};
    shapefun_tri(n, dn20, xi, type);
    // The triangle routine packs its derivatives 10 apart; they are spread to the spacing of 16
    // used below. The second derivative of node 1 moves from dn20[10] to dn[16].
    for (int k = 0; k < 10; ++k) {
      dn[k] = dn20[k];
      dn[16 + k] = dn20[10 + k];
    }
  } else {
    shapefun_quad(n, dn, xi, type);
  }
  for (int d = 0; d < 3; ++d) p[d] = d1[d] = d2[d] = dt[d] = 0.0;
  for (int k = 0; k < count; ++k) {
    const double* xk = m.pos(nodes[k]);
    // With one direction the same three values serve every node; otherwise the offsets hold three
    // values per node of the face.
    const double* ok = one_direction ? offsets : offsets + 3 * k;
    for (int d = 0; d < 3; ++d) {
      const double y = xk[d] + t * ok[d];
      p[d] += n[k] * y;
      d1[d] += dn[k] * y;
      d2[d] += dn[16 + k] * y;
      // The position is linear in t, so its derivative by t is the interpolated offset vector and
      // does not depend on t.
      dt[d] += n[k] * ok[d];
    }
    shape[k] = n[k];
  }
}

// Uses the weights found on the offset face but the nodes' own positions, which brings the located
// point back along the offsets onto the face (t = 0).
void face_point(const Model& m, const int32_t* nodes, int32_t type, const double* shape, double* q) {
  q[0] = q[1] = q[2] = 0.0;
  for (int k = 0; k < face_node_count(type); ++k)
    for (int d = 0; d < 3; ++d) q[d] += shape[k] * m.pos(nodes[k])[d];
}

// Node normals of the face's nodes, three per node.
void face_node_normals(const Model& m, const int32_t* nodes, int32_t type, double* out) {
  // Without node normals the offsets are zero. The derivative by t then vanishes, the Newton
  // system is singular and the point counts as not located.
  for (int k = 0; k < face_node_count(type); ++k)
    for (int d = 0; d < 3; ++d) out[3 * k + d] = m.nn != nullptr ? m.normal(nodes[k])[d] : 0.0;
}

// One Newton step of a point's location on an offset face: (xi, t) move
// toward the point, the parametric step capped at 0.5. Gives the length of
// the uncapped parametric step, or -1 when the system is singular.
double offset_newton_step(const Model& m, const double* point, const int32_t* nodes, int32_t type,
                          const double* offsets, bool use_direction, Location& r) {
  double p[3], d1[3], d2[3], dt[3], y[3];
  // The shape functions stored by this call belong to the position before the step, so callers
  // evaluate the face again afterwards.
  offset_face(m, nodes, type, offsets, use_direction, r.xi, r.t, p, d1, d2, dt, r.shape);
  const double res[3] = {point[0] - p[0], point[1] - p[1], point[2] - p[2]};
  if (!solve3(d1, d2, dt, res, y)) return -1.0;
  // Only the two parametric components decide about the cap, but the scaling covers the step in t
  // too, so the direction of the step is kept. A parametric length of 2 scales all three
  // components by 0.25.
  const double len = std::hypot(y[0], y[1]);
  if (len > 0.5)
    for (double& v : y) v *= 0.5 / len;
  r.xi[0] += y[0];
  r.xi[1] += y[1];
  r.t += y[2];
  return len;
}

// A point on a triangular face, offset along the node normals.
Location trim_face_parloc_tri(const Model& m, const double* point, const int32_t* nodes, int32_t type) {
  Location r;
  const double *A = m.pos(nodes[0]), *B = m.pos(nodes[1]), *C = m.pos(nodes[2]);
  double N[3], h[3], l[3];
  const double a2 = triangle_area_coordinates(A, B, C, point, l, N, h);
  // A corner triangle without area has no usable start, so the point is reported as not located.
  if (a2 <= 0.0) {
    r.t = r.error = 1e10;
    return r;
  }
  // Start values: the area coordinates on the flat triangle, and below the height of the point
  // over corner A along N.
  r.xi[0] = l[0];
  r.xi[1] = l[1];
  r.xi[2] = 1.0 - l[0] - l[1];
  const double rel[3] = {point[0] - A[0], point[1] - A[1], point[2] - A[2]};
  r.t = dot3(N, rel);
  const double hmax = std::max({h[0], h[1], h[2]});
  if (std::max({r.xi[0], r.xi[1], r.xi[2]}) > 1.5 || std::min({r.xi[0], r.xi[1], r.xi[2]}) < -0.5 ||
      std::abs(r.t) > std::max(h[0], h[1]))
    return r;
  double normals[48];
  face_node_normals(m, nodes, type, normals);
  // The pass limit bounds the cost for a point that circles without settling; running out of
  // passes counts as not located.
  for (int pass = 1; pass <= 100; ++pass) {
    double p[3], d1[3], d2[3], dt[3];
    if (offset_newton_step(m, point, nodes, type, normals, false, r) < 0.0) {
      r.t = r.error = 1e10;
      return r;
    }
    // The step changes the first two coordinates only, so the third is renewed to keep their sum
    // at 1.
    r.xi[2] = 1.0 - r.xi[0] - r.xi[1];
    // Once the iterate is more than half a face outside, or further off than the largest of the
    // heights h, it is given up rather than followed to some distant solution.
    if (std::max({r.xi[0], r.xi[1], r.xi[2]}) > 1.5 || std::min({r.xi[0], r.xi[1], r.xi[2]}) < -0.5 ||
        std::abs(r.t) > hmax) {
      r.t = r.error = 1e10;
      return r;
    }
    // The offset corner triangle must not have turned over.
    double oc[3][3];
    for (int c = 0; c < 3; ++c)
      for (int d = 0; d < 3; ++d) oc[c][d] = m.pos(nodes[c])[d] + r.t * normals[3 * c + d];
    // Normals that converge shrink the offset triangle and finally turn it inside out. Its normal
    // then points against N, and a solution found there would lie beyond the point where the
    // normals meet.
    double e1[3], e2[3], on[3];
    for (int d = 0; d < 3; ++d) {
      e1[d] = oc[2][d] - oc[1][d];
      e2[d] = oc[0][d] - oc[2][d];
    }
    cross3(e1, e2, on);
    if (dot3(on, N) < 0.0) {
      r.t = r.error = 1e10;
      return r;
    }
    // Evaluated again at the new position, so that the error and the shape functions returned
    // belong to the xi and t returned.
    offset_face(m, nodes, type, normals, false, r.xi, r.t, p, d1, d2, dt, r.shape);
    const double q[3] = {point[0] - p[0], point[1] - p[1], point[2] - p[2]};
    r.error = std::sqrt(dot3(q, q));
    // The tolerance on the squared distance is tied to a2, not fixed, so it follows the value
    // found for this triangle.
    if (dot3(q, q) <= 1e-7 * 0.5 * a2) return r;
  }
  r.t = r.error = 1e10;
  return r;
}

// A point on a quadrilateral face, offset along one direction or along the
// node normals.
Location trim_face_parloc_quad(const Model& m, const double* point, const double* direction, const int32_t* nodes,
                               int32_t type, bool use_direction) {
  Location r;
  double normals[48];
  if (!use_direction) face_node_normals(m, nodes, type, normals);
  const double* offsets = use_direction ? direction : normals;
  // The face's own normal, from its corners.
  const double *A = m.pos(nodes[0]), *B = m.pos(nodes[1]), *C = m.pos(nodes[2]), *D = m.pos(nodes[3]);
  // The cross product of the diagonals uses all four corners, so it gives a usable normal for a
  // warped face too.
  const double g1[3] = {C[0] - A[0], C[1] - A[1], C[2] - A[2]}, g2[3] = {D[0] - B[0], D[1] - B[1], D[2] - B[2]};
  double N[3];
  cross3(g1, g2, N);
  for (int pass = 1; pass <= 100; ++pass) {
    double p[3], d1[3], d2[3], dt[3];
    const double len = offset_newton_step(m, point, nodes, type, offsets, use_direction, r);
    if (len < 0.0) {
      r.t = r.error = 1e10;
      return r;
    }
    double on[3];
    offset_face(m, nodes, type, offsets, use_direction, r.xi, r.t, p, d1, d2, dt, r.shape);
    cross3(d1, d2, on);
    // Positions up to 2.5 are tolerated, well beyond the face at 1, because the iteration may pass
    // outside on its way. A normal turned against N means that the offset face has folded.
    if (std::max(r.xi[0], r.xi[1]) > 2.5 || std::min(r.xi[0], r.xi[1]) < -2.5 || dot3(on, N) < 0.0) {
      r.t = r.error = 1e10;
      return r;
    }
    const double q[3] = {point[0] - p[0], point[1] - p[1], point[2] - p[2]};
    r.error = std::sqrt(dot3(q, q));
    // Success is judged by the last uncapped step: 0.04 is accepted, 0.2 leads to another pass.
    // The distance left is not tested here but handed back in error for the caller to weigh.
    if (std::min(len, 0.5) <= 0.05) return r;
  }
  r.t = r.error = 1e10;
  return r;
}

// The foot point p of node k moved along the cut direction onto one of the
// node's faces, so that the cut edge stays on the body's surface.
void trim_correct_position_in_cut_direction(const Model& m, double* p, const double* n, int32_t k) {
  // p is changed in place, and stays as it came when the tables are absent or the node has no
  // faces, as for a node inside the body.
  if (m.fp == nullptr || m.nn == nullptr || m.faces == 0) return;
  const int32_t first = m.fp[k - 1], last = m.fp[k];
  if (first >= last) return;
  // Each face is tried from the original foot point, not from a point that an earlier face has
  // already moved.
  const double p0[3] = {p[0], p[1], p[2]};
  // Limit for hits outside a face, in parametric units where the face ends at 1. A hit at (1.2,
  // 0.4) is taken and lowers the limit to 1.2, so a later outside hit must be closer in both
  // values.
  double best = 1.55;
  int32_t nodes[16];
  for (int32_t j = first; j < last; ++j) {
    const int32_t f = m.fl[j - 1];
    if (f < 1 || f > m.faces) continue;
    const double* nf = m.fn + 3 * (int64_t{f} - 1);
    // Skips faces that look away from the node's own normal, and faces so nearly parallel to the
    // cut direction that a move along it would hardly reach them.
    if (dot3(nf, m.normal(k)) < 0.2 || std::abs(dot3(n, nf)) < 0.4) continue;
    const int32_t type = m.f1[6 * (int64_t{f} - 1) + 4];
    if (face_node_count(type) == 0) continue;
    get_face_nodes(f, nodes);
    const Location l =
        triangle_face(type) ? trim_face_parloc_tri(m, p0, nodes, type) : trim_face_parloc_quad(m, p0, n, nodes, type, true);
    if (l.t >= 1e10) continue;
    double q[3];
    face_point(m, nodes, type, l.shape, q);
    double u[3] = {q[0] - p0[0], q[1] - p0[1], q[2] - p0[2]};
    // A foot point already on the face has no way to go: it is the face point.
    const double along = unit3(u) > 0.0 ? std::abs(dot3(n, u)) : 1.0;
    // A hit inside a face ends the search if the way to it runs sufficiently along the cut
    // direction (cosine 0.3 or more). A sideways hit would leave the trim surface, so the foot
    // point is restored.
    if (std::abs(l.xi[0]) < 1.001 && std::abs(l.xi[1]) < 1.001) {
      if (along >= 0.3) {
        std::copy(q, q + 3, p);
        return;
      }
      std::copy(p0, p0 + 3, p);
      continue;
    }
    if (std::abs(l.xi[0]) < best && std::abs(l.xi[1]) < best) {
      best = std::max(std::abs(l.xi[0]), std::abs(l.xi[1]));
      if (along < 0.3) std::copy(p0, p0 + 3, p);
      else std::copy(q, q + 3, p);
    }
  }
}

// ------------------------------------------------------------ one command

struct Command {
  // The direction as given sets up the trim surface; the unit copy below serves the tests on
  // angles, which compare cosines.
  double n[3] = {0.0, 0.0, 0.0};  // cut direction as given
  double unit[3] = {0.0, 0.0, 0.0};
  // Seed is the internal number of a corner node on the side to be kept, 0 for none; tolerance is
  // the number of corners an element may lose and still be kept.
  int32_t seed = 0, tolerance = 0;
  // Points in storage order, the reverse of the card order. Segment k runs from point k to point k
  // + 1, so m points give m - 1 segments.
  const double* points = nullptr;  // stored order
  int32_t m = 0;                   // points
  // Sized part count + 1, so that the internal part number is the index.
  std::vector<char> listed;        // by internal part index
};

struct Foot {
  // d is the distance used for ranking, b the signed distance from the segment's plane, F the foot
  // point and w the plane's unit normal. The huge start value of d lets the first usable segment
  // win.
  double d = 1e300, b = 0.0, F[3] = {0.0, 0.0, 0.0}, w[3] = {0.0, 0.0, 0.0};
  int32_t segment = 0;  // 1-based, 0 for none
};

// The node X against every segment of the trim line: the nearest one (the
// earlier on equal distance), the foot point on the trim surface, the
// surface normal and the distance.
Foot nearest_segment(const Command& c, const double* X, const double* band, bool exterior) {
  // Splits X - P into parts along the cut direction, the plane normal w and the segment s. The
  // second part is the signed distance b, the third the position along the segment; the first is
  // not used.
  Foot best;
  for (int32_t k = 1; k < c.m; ++k) {
    const double* P = c.points + 3 * (k - 1);
    const double* Q = c.points + 3 * k;
    double s[3] = {Q[0] - P[0], Q[1] - P[1], Q[2] - P[2]};
    const double L = unit3(s);
    double w[3];
    cross3(s, c.n, w);
    // A segment without length, or one along the cut direction, spans no plane. It is passed over
    // but keeps its number, so segment numbers still match the points.
    if (L == 0.0 || unit3(w) == 0.0) continue;
    const double r[3] = {X[0] - P[0], X[1] - P[1], X[2] - P[2]};
    double y[3];
    if (!solve3(c.n, w, s, r, y)) continue;
    const double b = y[1];
    double cc = y[2], d = std::abs(b);
    double F[3] = {X[0] - b * w[0], X[1] - b * w[1], X[2] - b * w[2]};
    // Beyond an end, with a margin of 0.1 % of the length, cc becomes the overshoot and weighs six
    // times in the squared distance. For L = 10, cc = 12 and b = 1 the overshoot is 2 and d =
    // sqrt(24 + 1) = 5, so a segment facing the node is preferred.
    if (cc < -0.001 * L || cc > 1.001 * L) {
      if (cc > 1.001 * L) cc -= L;
      d = std::sqrt(6.0 * cc * cc + b * b);
      double v[3] = {s[0], s[1], s[2]};
      if (exterior && band != nullptr) {
        // At the body's surface the foot point slides back within both the trim plane and the
        // surface, along the line where they meet, rather than straight along the segment.
        cross3(band, w, v);
        // A band normal along w gives no sliding plane: slide along s.
        if (unit3(v) == 0.0 || std::abs(dot3(s, v)) < 1e-9) std::copy(s, s + 3, v);
      }
      // Scaled so that the slide covers cc when measured along s, even where v runs obliquely to
      // s.
      const double f = cc / dot3(s, v);
      for (int e = 0; e < 3; ++e) F[e] -= f * v[e];
    }
    if (d < best.d) {
      best.d = d;
      best.b = b;
      std::copy(F, F + 3, best.F);
      std::copy(w, w + 3, best.w);
      best.segment = k;
    }
  }
  return best;
}

// Carries out one command on the model. The steps share the scratch arrays and are ordered in
// run(): corners are settled first, higher-order nodes follow, and only then do the model's
// coordinates change.
class Trim {
 public:
  // Keeps references only, so the model and the command must outlive the object.
  Trim(const Model& m, Command& c) : m_(m), c_(c) {}
  void run();

 private:
  const Model& m_;
  Command& c_;
  // New positions, three per node, started as a copy of the current ones. Later steps read and
  // write these through target(), while m_.pos() still gives the uncut shape.
  double* xproj_ = nullptr;
  // 1 for nodes pulled onto the trim surface. A node that later steps shift is not marked by that,
  // so these marks remain those set by pull().
  int32_t* iproj_ = nullptr;
  // State of the flood fill: 0 not reached, -1 waiting for the next round, 1 kept.
  int32_t* keep_ = nullptr;
  int32_t* front_ = nullptr;
  // Number of the nearest segment for corners of crossed elements, 0 for other nodes.
  // rebuild_band() and bend() use it to tell the zone of the cut.
  std::vector<int32_t> nearest_;
  std::vector<int8_t> side_;
  std::vector<double> wn_, band_;
  // Zero between calls of collect_faces(), which clears the marks it has set.
  std::vector<int32_t> face_marker_;
  // Factor 1 or -1 that makes distances positive on the seed's side.
  double sigma_ = 1.0;

  // True for an unfailed element whose part the command lists; the bounds come first because the
  // part number indexes the list.
  bool takes_part(int32_t e, int32_t f) const {
    if (element_fail(e, f) != 0) return false;
    const int32_t p = element_pid(e, f);
    return p >= 1 && p < static_cast<int32_t>(c_.listed.size()) && c_.listed[static_cast<size_t>(p)] != 0;
  }
  const double* band(int32_t node) const { return band_.data() + 3 * (int64_t{node} - 1); }
  // The foot point is first moved along the cut direction onto the body's surface. Pulling a node
  // again replaces its position, so with several elements around a node the last one decides.
  void pull(int32_t node, const Foot& g) {
    double p[3] = {g.F[0], g.F[1], g.F[2]};
    trim_correct_position_in_cut_direction(m_, p, c_.unit, node);
    std::copy(p, p + 3, xproj_ + 3 * (int64_t{node} - 1));
    iproj_[node - 1] = 1;
  }
  bool pulled(int32_t node) const { return iproj_[node - 1] != 0; }
  double* target(int32_t node) { return xproj_ + 3 * (int64_t{node} - 1); }
  void classify(int32_t pass);
  void rebuild_band();
  void bend();
  void volume_test();
  void folded_hexahedra();
  void folded_faces();
  void adjust_hexc(int32_t e);
  void adjust_pric(int32_t e);
  void collect_faces(const int32_t* nodes, int32_t corners, std::vector<int32_t>& list);
  void keep_set();
};

// Measures the corners of each participating cubic element against the trim line. Pass 1 only
// notes the nearest segments of crossed elements; pass 2 repeats the test with the normals that
// rebuild_band() made from those notes, and pulls corners.
void Trim::classify(int32_t pass) {
  int32_t nodes[64];
  Foot g[8];
  double delta[8];
  for (int32_t f : {6, 9})
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      if (!takes_part(e, f)) continue;
      element_nodes(e, f, nodes);
      const int32_t ncn = kCorners[f];
      double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
      // a2 starts positive so that an element with no corner at or below zero fails the crossing
      // test below; a1 = 0 does the same for one with no positive corner.
      double a1 = 0.0, a2 = 1.0;
      int32_t npos = 0;
      bool any = true;
      for (int32_t j = 0; j < ncn; ++j) {
        const int32_t k = nodes[j];
        const double* X = m_.pos(k);
        g[j] = nearest_segment(c_, X, band(k), m_.exterior(k));
        if (g[j].segment == 0) {
          any = false;
          break;
        }
        // Distance signed by side. A corner exactly on the surface (b = 0) takes the factor -1 and
        // is not counted among the positive ones.
        delta[j] = sigma_ * (g[j].b > 0.0 ? 1.0 : -1.0) * g[j].d;
        std::copy(g[j].w, g[j].w + 3, wn_.begin() + 3 * (k - 1));
        side_[static_cast<size_t>(k - 1)] = delta[j] > 0.0 ? 1 : -1;
        for (int d = 0; d < 3; ++d) {
          lo[d] = std::min(lo[d], X[d]);
          hi[d] = std::max(hi[d], X[d]);
        }
        if (delta[j] > 0.0) {
          ++npos;
          a1 = std::max(a1, delta[j]);
        } else {
          a2 = std::min(a2, delta[j]);
        }
      }
      if (!any) continue;
      // Diagonal of the box around the corners, the length against which distances are judged.
      const double h = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                 (hi[2] - lo[2]) * (hi[2] - lo[2]));
      // Crossed means corners on both sides, and none as far off as two diagonals. The second part
      // leaves out elements past the ends of the trim line, where the overshoot makes the
      // distances large.
      if (!(a2 <= 0.0 && a1 > 0.0 && a1 < 2.0 * h && -a2 < 2.0 * h)) continue;
      if (pass == 1) {
        for (int32_t j = 0; j < ncn; ++j) nearest_[static_cast<size_t>(nodes[j] - 1)] = g[j].segment;
        continue;
      }
      // With a seed and tolerance 4, a hexahedron with 5 positive corners, the deepest at 0.5 h,
      // stays and only its negative corners are pulled. With 3 positive corners all eight are
      // pulled, and run() then removes it. Without a seed every crossed element goes this second
      // way.
      const bool kept = c_.seed != 0 && npos >= ncn - c_.tolerance && a1 > 0.4 * h;
      for (int32_t j = 0; j < ncn; ++j)
        if (!kept || delta[j] < 0.0) pull(nodes[j], g[j]);
    }
}

// Renews the surface normals near the cut from faces whose corners all belong to crossed elements,
// so that faces further away do not tilt the direction in which foot points slide.
void Trim::rebuild_band() {
  std::fill(band_.begin(), band_.end(), 0.0);
  for (int64_t f = 0; f < m_.faces; ++f) {
    const int32_t* r = m_.f1 + 6 * f;
    // A fourth corner that is 0 or repeats the third marks a triangle; counting it would add the
    // normal twice at one node.
    const int32_t count = r[3] != 0 && r[3] != r[2] ? 4 : 3;
    bool all = true;
    for (int c = 0; c < count; ++c) all = all && r[c] >= 1 && r[c] <= m_.n && nearest_[static_cast<size_t>(r[c] - 1)] != 0;
    if (!all) continue;
    for (int c = 0; c < count; ++c)
      for (int d = 0; d < 3; ++d) band_[static_cast<size_t>(3 * (r[c] - 1) + d)] += m_.fn[3 * f + d];
  }
  for (int64_t k = 0; k < m_.n; ++k) {
    double* b = band_.data() + 3 * k;
    // Nodes without such a face, or whose face normals cancel, fall back to the node normal, or to
    // zero when there is none.
    if (unit3(b) == 0.0)
      for (int d = 0; d < 3; ++d) b[d] = m_.nn != nullptr ? m_.nn[3 * k + d] : 0.0;
  }
}

// A cut that turns at a trim-line point across a hexahedron: the corners of
// the edge across from the two untouched ones slide to the turn.
void Trim::bend() {
  int32_t nodes[64];
  for (int32_t e = 1; e <= iglobal(6); ++e) {
    if (!takes_part(e, 6)) continue;
    element_nodes(e, 6, nodes);
    int32_t count = 0, i0 = 1 << 30, i1 = 0, free[8] = {}, nfree = 0;
    double lowest = 2.0;
    for (int j = 0; j < 8; ++j) {
      const int32_t k = nodes[j];
      // Corners that belong to no crossed element: the ones that the cut leaves alone.
      if (nearest_[static_cast<size_t>(k - 1)] == 0) free[nfree++] = j + 1;
      if (!pulled(k)) continue;
      ++count;
      const int32_t s = nearest_[static_cast<size_t>(k - 1)];
      if (s > 0) {
        i0 = std::min(i0, s);
        i1 = std::max(i1, s);
      }
      // Smallest cosine between the trim surface normals at two pulled corners; below 0.5 the cut
      // turns by more than 60 degrees within this element.
      for (int q = 0; q < j; ++q)
        if (pulled(nodes[q]))
          lowest = std::min(lowest, dot3(wn_.data() + 3 * (k - 1), wn_.data() + 3 * (nodes[q] - 1)));
    }
    // Wanted are six pulled and two untouched corners with a clear turn between neighbouring
    // segments; segments two or more apart have no single turning point.
    if (count != 6 || nfree != 2 || i1 == 0 || !(lowest < 0.5) || i1 - i0 >= 2) continue;
    int32_t edge = 0;
    for (int q = 0; q < 12; ++q)
      if ((kHexEdge[q][0] == free[0] && kHexEdge[q][1] == free[1]) ||
          (kHexEdge[q][0] == free[1] && kHexEdge[q][1] == free[0]))
        edge = q + 1;
    // The two free corners must share an edge, and segment i1 must have its end point i1 + 1 on
    // the line.
    if (edge == 0 || i1 + 1 > c_.m) continue;
    const int32_t across = kHexOpposite[edge - 1];
    // The turn is point i1, where segment i1 begins and the one before it ends. For segments 2 and
    // 3 it is point 3; a corner nearest to segment 2 slides along points 2 to 3, the other along
    // points 4 to 3.
    const double* B = c_.points + 3 * (i1 - 1);
    for (int end = 0; end < 2; ++end) {
      const int32_t k = nodes[kHexEdge[across - 1][end] - 1];
      const double* from = nearest_[static_cast<size_t>(k - 1)] == i0 ? c_.points + 3 * (i0 - 1) : c_.points + 3 * i1;
      double s[3] = {B[0] - from[0], B[1] - from[1], B[2] - from[2]};
      if (unit3(s) == 0.0) continue;
      double* X = target(k);
      const double r[3] = {B[0] - X[0], B[1] - X[1], B[2] - X[2]};
      // Sliding by the component of B - X along the segment brings the corner level with the turn
      // and keeps its offset across the segment.
      const double a = dot3(r, s);
      for (int d = 0; d < 3; ++d) X[d] += a * s[d];
    }
  }
}

// Fails hexahedra touched by the cut whose volume ratio is below a tenth. It runs before
// folded_hexahedra(), which passes over failed elements.
void Trim::volume_test() {
  int32_t nodes[64];
  for (int32_t e = 1; e <= iglobal(6); ++e) {
    if (element_fail(e, 6) != 0) continue;
    element_nodes(e, 6, nodes);
    bool any = false;
    for (int j = 0; j < 8; ++j) any = any || pulled(nodes[j]);
    if (any && hexc_volume_ratio(e) < 0.1) set_element_failure(e, 6, 1);
  }
}

// Treats hexahedra with six pulled corners, whose edge across from the two free ones can end up
// without any real angle. That edge is put halfway between its neighbours to spread the corners
// evenly.
void Trim::folded_hexahedra() {
  int32_t nodes[64];
  for (int32_t e = 1; e <= iglobal(6); ++e) {
    if (element_fail(e, 6) != 0) continue;
    element_nodes(e, 6, nodes);
    int32_t count = 0, positive = 0;
    for (int j = 0; j < 8; ++j) {
      count += pulled(nodes[j]) ? 1 : 0;
      positive += side_[static_cast<size_t>(nodes[j] - 1)] > 0 ? 1 : 0;
    }
    if (count != 6 || positive < 4) continue;
    for (int q = 0; q < 12; ++q) {
      if (pulled(nodes[kHexEdge[q][0] - 1]) || pulled(nodes[kHexEdge[q][1] - 1])) continue;
      const int32_t* r = kHexInterpolate[kHexOpposite[q] - 1];
      const double *a = target(nodes[r[0] - 1]), *a1 = target(nodes[r[1] - 1]), *a2 = target(nodes[r[2] - 1]);
      double u[3] = {a[0] - a1[0], a[1] - a1[1], a[2] - a1[2]}, v[3] = {a2[0] - a[0], a2[1] - a[1], a2[2] - a[2]};
      // Only the first end is tested, and a cosine of at least 0.9 in size, straight on or
      // doubling back, means that its two neighbours and itself lie almost on one line.
      if (unit3(u) == 0.0 || unit3(v) == 0.0 || std::abs(dot3(u, v)) < 0.9) continue;
      double* ta = target(nodes[r[0] - 1]);
      double* tb = target(nodes[r[3] - 1]);
      const double *b1 = target(nodes[r[4] - 1]), *b2 = target(nodes[r[5] - 1]);
      // Both ends move to the middle of their neighbours: with neighbours at 0 and 4 along a line,
      // an end at 3 goes to 2.
      for (int d = 0; d < 3; ++d) {
        ta[d] = 0.5 * (a1[d] + a2[d]);
        tb[d] = 0.5 * (b1[d] + b2[d]);
      }
      break;
    }
  }
}

// Looks for quadrilateral faces whose pulled edge A B has doubled back on itself, joins its ends
// in the middle and then draws the two apart again along neighbouring pulled edges.
void Trim::folded_faces() {
  if (m_.c1 == nullptr) return;
  int32_t nodes[64];
  auto unit_between = [&](int32_t from, int32_t to, double* u) {
    for (int d = 0; d < 3; ++d) u[d] = target(to)[d] - target(from)[d];
    return unit3(u);
  };
  // Moves the node a tenth of the way toward pulled neighbours in elements that do not hold the
  // other end. With L = 5 the step is 0.5. Steps add up, and each measures from the position
  // already moved.
  auto pull_back = [&](int32_t node, int32_t other, const double* e) {
    int32_t first = 0, last = 0;
    m_.around(node, first, last);
    for (int32_t k = first; k < last; ++k) {
      const int32_t el = m_.c2[2 * (k - 1)], f = m_.c2[2 * (k - 1) + 1];
      if (f < 1 || f > 9 || f % 2 != 0 || el < 1 || el > iglobal(f)) continue;
      element_nodes(el, f, nodes);
      int32_t corner = 0;
      bool holds_other = false;
      for (int j = 0; j < 8; ++j) {
        if (nodes[j] == node) corner = j + 1;
        if (nodes[j] == other) holds_other = true;
      }
      if (corner == 0 || holds_other) continue;
      for (int q = 0; q < 3; ++q) {
        const int32_t* ends = kHexEdge[kCornerEdge[corner - 1][q] - 1];
        const int32_t far = nodes[(ends[0] == corner ? ends[1] : ends[0]) - 1];
        if (!pulled(far)) continue;
        double p[3];
        const double L = unit_between(far, node, p);
        if (L == 0.0) continue;
        // Edges running nearly along the cut direction are left out, and e must point away from
        // the far corner, so that the node yields toward the side it came from.
        if (std::abs(dot3(p, c_.unit)) <= 0.8 && dot3(e, p) > 0.1)
          for (int d = 0; d < 3; ++d) target(node)[d] -= 0.1 * L * p[d];
      }
    }
  };
  for (int64_t f = 0; f < m_.faces; ++f) {
    const int32_t* r = m_.f1 + 6 * f;
    const int32_t type = r[4];
    if (type != 2 && type != 4 && type != 6) continue;
    for (int q = 0; q < 4; ++q) {
      const int32_t before = r[(q + 3) % 4], A = r[q], B = r[(q + 1) % 4], after = r[(q + 2) % 4];
      if (A < 1 || B < 1 || before < 1 || after < 1) continue;
      // Only an edge with exactly its own two corners pulled has free neighbours on both sides to
      // show the fold.
      if (!pulled(A) || !pulled(B) || pulled(before) || pulled(after)) continue;
      double e1[3], e2[3], e3[3];
      unit_between(before, A, e1);
      unit_between(A, B, e2);
      unit_between(B, after, e3);
      const double p = dot3(e1, e2), s = dot3(e2, e3);
      // Of the two cosines, at A and at B, one must show a turn back (below -0.8) and the other a
      // path going on (above 0.5): the ends have passed each other.
      if (!(std::min(p, s) < -0.8 && std::max(p, s) > 0.5)) continue;
      for (int d = 0; d < 3; ++d) {
        const double mid = 0.5 * (target(A)[d] + target(B)[d]);
        target(A)[d] = target(B)[d] = mid;
      }
      pull_back(A, B, e1);
      // Reversed so that it points from the free corner toward B, as e1 does toward A.
      const double back[3] = {-e3[0], -e3[1], -e3[2]};
      pull_back(B, A, back);
    }
  }
}

// Exterior faces around the given corners, each once.
void Trim::collect_faces(const int32_t* nodes, int32_t corners, std::vector<int32_t>& list) {
  // Gathers the faces that corners may be placed on. The marker drops a face met again at the next
  // corner, and clearing only the listed faces spares a sweep over the whole model.
  list.clear();
  if (m_.fp == nullptr) return;
  for (int j = 0; j < corners; ++j)
    for (int32_t k = m_.fp[nodes[j] - 1]; k < m_.fp[nodes[j]]; ++k) {
      const int32_t f = m_.fl[k - 1];
      if (f < 1 || f > m_.faces || m_.fext[f - 1] == 0 || face_marker_[static_cast<size_t>(f - 1)] != 0) continue;
      face_marker_[static_cast<size_t>(f - 1)] = 1;
      list.push_back(f);
    }
  for (int32_t f : list) face_marker_[static_cast<size_t>(f - 1)] = 0;
}

// Renews the 64 nodes of a hexahedron with a pulled corner: higher-order nodes follow the corners,
// those on the surface are put onto the old faces, and the inner nodes of one family of lines are
// spaced evenly between the ends.
void Trim::adjust_hexc(int32_t e) {
  int32_t nodes[64];
  element_nodes(e, 6, nodes);
  bool any = false;
  for (int j = 0; j < 8; ++j) any = any || pulled(nodes[j]);
  if (!any) return;
  // Direction of the lines: through the pair of exterior faces, else the one
  // most along the cut direction.
  int32_t faces[6] = {0, 0, 0, 0, 0, 0}, count = 0;
  element_face_list(e, 6, faces, count);
  auto ext = [&](int local) {
    const int32_t f = faces[local - 1];
    return f >= 1 && f <= m_.faces && m_.fext[f - 1] != 0;
  };
  int32_t d = 0;
  // Exterior faces 5 and 6 opposite each other mean that direction 3 runs through the body. Its
  // lines join two corrected surfaces, so their inner nodes should follow both ends.
  if (ext(5) && ext(6)) d = 3;
  else if (ext(3) && ext(4)) d = 2;
  else if (ext(1) && ext(2)) d = 1;
  else {
    double top = -1.0;
    for (int q = 1; q <= 3; ++q) {
      double axis[3] = {0.0, 0.0, 0.0};
      // Difference of the corner sums of two opposite faces; dividing by four is needless since it
      // is normalized next.
      for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 3; ++k)
          axis[k] += m_.pos(nodes[kHexFace[2 * q - 2][c] - 1])[k] - m_.pos(nodes[kHexFace[2 * q - 1][c] - 1])[k];
      unit3(axis);
      const double a = std::abs(dot3(axis, c_.unit));
      if (a >= top) {
        top = a;
        d = q;
      }
    }
  }
  std::vector<int32_t> around;
  collect_faces(nodes, 8, around);
  double x[64][3];
  int32_t flags[64];
  for (int k = 0; k < 64; ++k) {
    std::copy(target(nodes[k]), target(nodes[k]) + 3, x[k]);
    // Only pulled corners are flagged before the call, so a flag found later on a higher-order
    // node was set by hexc_higher_order_node_coord.
    flags[k] = k < 8 && pulled(nodes[k]) ? 1 : 0;
  }
  hexc_higher_order_node_coord(x, flags);
  int32_t fnodes[16];
  // The loop stops at node 56: the last eight nodes lie inside the element and have no face to
  // follow.
  for (int k = 0; k < 56; ++k) {
    if (flags[k] == 0 || !m_.exterior(nodes[k]) || m_.nn == nullptr) continue;
    // Lower than the 1e10 of a failed location, so such a result cannot win against it. Among
    // valid faces the smallest remaining error is taken.
    double best = 1e9, q[3];
    bool found = false;
    for (int32_t f : around) {
      const double* nf = m_.fn + 3 * (int64_t{f} - 1);
      if (dot3(nf, m_.normal(nodes[k])) < 0.0 || std::abs(dot3(c_.unit, nf)) < 0.1) continue;
      const int32_t type = m_.f1[6 * (int64_t{f} - 1) + 4];
      if (face_node_count(type) == 0) continue;
      get_face_nodes(f, fnodes);
      const Location l = triangle_face(type) ? trim_face_parloc_tri(m_, x[k], fnodes, type)
                                             : trim_face_parloc_quad(m_, x[k], nullptr, fnodes, type, false);
      const bool inside = triangle_face(type)
                              ? l.xi[0] > -0.01 && l.xi[0] < 1.01 && l.xi[1] > -0.01 && l.xi[1] < 1.01 &&
                                    l.xi[2] > -0.01 && l.xi[2] < 1.01
                              : std::abs(l.xi[0]) < 1.001 && std::abs(l.xi[1]) < 1.001;
      if (!inside || !(l.error < best)) continue;
      best = l.error;
      face_point(m_, fnodes, type, l.shape, q);
      found = true;
    }
    if (found) std::copy(q, q + 3, x[k]);
  }
  // Ends may have moved onto a face, so flagged inner nodes are set again at 1/3 and 2/3 between
  // them; unflagged nodes keep their place.
  for (const auto& line : kHexLines[d - 1]) {
    const double *a = x[line[0] - 1], *b = x[line[1] - 1];
    for (int s = 0; s < 2; ++s) {
      const int32_t k = line[2 + s] - 1;
      if (flags[k] == 0) continue;
      const double t = (1.0 + s) / 3.0;
      for (int c = 0; c < 3; ++c) x[k][c] = a[c] + t * (b[c] - a[c]);
    }
  }
  for (int k = 0; k < 64; ++k) std::copy(x[k], x[k] + 3, target(nodes[k]));
}

// The same task for the 40-node prism, with its nodes placed here. The order counts: edge nodes
// and triangle centres must be set first, because the lines through the prism end on them.
void Trim::adjust_pric(int32_t e) {
  int32_t nodes[64];
  element_nodes(e, 9, nodes);
  bool any = false;
  for (int j = 0; j < 6; ++j) any = any || pulled(nodes[j]);
  if (!any) return;
  std::vector<int32_t> around;
  collect_faces(nodes, 6, around);
  double x[40][3];
  int32_t flags[40];
  for (int k = 0; k < 40; ++k) {
    std::copy(target(nodes[k]), target(nodes[k]) + 3, x[k]);
    flags[k] = k < 6 && pulled(nodes[k]) ? 1 : 0;
  }
  // Puts a node at fraction t between two points and flags it, so that steps that come later treat
  // it as moved.
  auto place = [&](int32_t k, const double* a, const double* b, double t) {
    for (int c = 0; c < 3; ++c) x[k - 1][c] = a[c] + t * (b[c] - a[c]);
    flags[k - 1] = 1;
  };
  for (const auto& edge : kPrismEdges) {
    if (flags[edge[0] - 1] == 0 && flags[edge[1] - 1] == 0) continue;
    place(edge[2], x[edge[0] - 1], x[edge[1] - 1], 1.0 / 3.0);
    place(edge[3], x[edge[0] - 1], x[edge[1] - 1], 2.0 / 3.0);
  }
  // The centre node of a triangle with a moved corner goes to its centre.
  for (const auto& centre : kPrismCentres) {
    if (flags[centre[1] - 1] == 0 && flags[centre[2] - 1] == 0 && flags[centre[3] - 1] == 0) continue;
    for (int c = 0; c < 3; ++c) x[centre[0] - 1][c] = (x[centre[1] - 1][c] + x[centre[2] - 1][c] + x[centre[3] - 1][c]) / 3.0;
    flags[centre[0] - 1] = 1;
  }
  for (const auto& line : kPrismLines) {
    if (flags[line[0] - 1] == 0 && flags[line[1] - 1] == 0) continue;
    place(line[2], x[line[0] - 1], x[line[1] - 1], 1.0 / 3.0);
    place(line[3], x[line[0] - 1], x[line[1] - 1], 2.0 / 3.0);
  }
  int32_t fnodes[16];
  // Nodes 39 and 40 lie inside the prism and are left to the last spacing of the lines.
  for (int k = 0; k < 38; ++k) {
    if (flags[k] == 0 || !m_.exterior(nodes[k]) || m_.nn == nullptr) continue;
    // Unlike the hexahedron's search, the first face that meets the conditions is taken, so the
    // order of the list matters.
    for (int32_t f : around) {
      const double* nf = m_.fn + 3 * (int64_t{f} - 1);
      if (dot3(nf, m_.normal(nodes[k])) < 0.2 || std::abs(dot3(c_.unit, nf)) < 0.5) continue;
      const int32_t type = m_.f1[6 * (int64_t{f} - 1) + 4];
      if (face_node_count(type) == 0) continue;
      get_face_nodes(f, fnodes);
      const Location l = triangle_face(type) ? trim_face_parloc_tri(m_, x[k], fnodes, type)
                                             : trim_face_parloc_quad(m_, x[k], nullptr, fnodes, type, false);
      // The offset may reach 0.6 times the face's size, taken as the root of its area. Without the
      // area table the limit is 0 and no node is moved here.
      const double area = m_.farea != nullptr ? m_.farea[f - 1] : 0.0;
      if (!(std::abs(l.xi[0]) < 1.001 && std::abs(l.xi[1]) < 1.001 && std::abs(l.t) < 0.6 * std::sqrt(area))) continue;
      double q[3];
      face_point(m_, fnodes, type, l.shape, q);
      double u[3] = {q[0] - x[k][0], q[1] - x[k][1], q[2] - x[k][2]};
      const double along = unit3(u) > 0.0 ? std::abs(dot3(c_.unit, u)) : 1.0;
      if (!(along > 0.5)) continue;
      std::copy(q, q + 3, x[k]);
      break;
    }
  }
  // Projection may have shifted the ends of the lines, so the flagged inner nodes are spaced
  // evenly once more.
  for (const auto& line : kPrismLines)
    for (int s = 0; s < 2; ++s) {
      const int32_t k = line[2 + s] - 1;
      if (flags[k] == 0) continue;
      const double t = (1.0 + s) / 3.0;
      for (int c = 0; c < 3; ++c) x[k][c] = x[line[0] - 1][c] + t * (x[line[1] - 1][c] - x[line[0] - 1][c]);
    }
  for (int k = 0; k < 40; ++k) std::copy(x[k], x[k] + 3, target(nodes[k]));
}

// Flood fill from the seed through the corners of the cubic elements,
// stopping at the pulled corners; the pulled nodes are kept. (The inner
// nodes of an element cut off lie between its pulled corners but are not
// pulled themselves: a fill through them would cross the cut.)
void Trim::keep_set() {
  const int64_t n = m_.n;
  // Without a seed, or without element lists to walk along, nothing can be told apart, so every
  // node is kept and only elements pulled flat are removed.
  if (c_.seed == 0 || m_.c1 == nullptr) {
    std::fill(keep_, keep_ + n, 1);
    return;
  }
  int32_t nodes[64];
  int64_t size = 1;
  front_[0] = c_.seed;
  // The mark -1 keeps a node from entering the front twice, so the front never needs more than n
  // places.
  keep_[c_.seed - 1] = -1;
  while (size > 0) {
    for (int64_t q = 0; q < size; ++q) {
      const int32_t k = front_[q];
      int32_t first = 0, last = 0;
      m_.around(k, first, last);
      for (int32_t j = first; j < last; ++j) {
        const int32_t e = m_.c2[2 * (j - 1)], f = m_.c2[2 * (j - 1) + 1];
        if ((f != 6 && f != 9) || e < 1 || e > iglobal(f)) continue;
        element_nodes(e, f, nodes);
        for (int32_t a = 0; a < kCorners[f]; ++a) {
          const int32_t o = nodes[a];
          // Only untouched corners pass the fill on. Pulled ones are the barrier, which is why
          // pull marks must be complete before this runs.
          if (o >= 1 && o <= n && !pulled(o) && keep_[o - 1] == 0) keep_[o - 1] = -1;
        }
      }
      keep_[k - 1] = 1;
    }
    size = 0;
    // The next front is gathered by a sweep over all nodes, in ascending order.
    for (int64_t k = 0; k < n; ++k)
      if (keep_[k] == -1) front_[size++] = static_cast<int32_t>(k + 1);
  }
  // Corners on the cut belong to the kept side's elements as well; left at 0 they would make run()
  // remove those elements.
  for (int64_t k = 0; k < n; ++k)
    if (iproj_[k] != 0) keep_[k] = 1;
}

void Trim::run() {
  const int64_t n = m_.n;
  xproj_ = seg::need(ip_trim_xproj, 3 * n);
  iproj_ = seg::need(ip_trim_iproj, n);
  keep_ = seg::need(ip_trim_keep, n);
  front_ = seg::need(ip_trim_tmp, n);
  // The scratch segments keep the values of an earlier command, so marks are cleared and positions
  // copied anew.
  std::fill(iproj_, iproj_ + n, 0);
  std::fill(keep_, keep_ + n, 0);
  std::copy(m_.x, m_.x + 3 * n, xproj_);
  nearest_.assign(static_cast<size_t>(n), 0);
  side_.assign(static_cast<size_t>(n), -1);
  wn_.assign(static_cast<size_t>(3 * n), 0.0);
  band_.assign(static_cast<size_t>(3 * n), 0.0);
  if (m_.nn != nullptr) std::copy(m_.nn, m_.nn + 3 * n, band_.begin());
  face_marker_.assign(static_cast<size_t>(std::max<int64_t>(m_.faces, 1)), 0);
  sigma_ = 1.0;
  if (c_.seed != 0) {
    const Foot g = nearest_segment(c_, m_.pos(c_.seed), band(c_.seed), m_.exterior(c_.seed));
    // A seed with b at or below zero flips the sign, so that its side counts as positive whichever
    // way the trim line runs.
    sigma_ = g.segment != 0 && !(g.b > 0.0) ? -1.0 : 1.0;
  }
  // The sequence matters: the first pass finds the zone of the cut, the normals are renewed there,
  // and the second pass pulls with those normals.
  classify(1);
  rebuild_band();
  classify(2);
  bend();
  volume_test();
  folded_hexahedra();
  folded_faces();
  // Waits until the corner repairs are done, since higher-order nodes are placed between the
  // corners' final positions.
  for (int32_t e = 1; e <= iglobal(6); ++e) adjust_hexc(e);
  for (int32_t e = 1; e <= iglobal(9); ++e) adjust_pric(e);
  // From here on m_.pos() gives the new shape; the steps above needed the old one.
  std::copy(xproj_, xproj_ + 3 * n, m_.x);
  int32_t nodes[64];
  for (int32_t f : {6, 9})
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      element_nodes(e, f, nodes);
      bool any = false;
      for (int j = 0; j < kCorners[f]; ++j) any = any || pulled(nodes[j]);
      if (!any) continue;
      // Starts high so that an element is failed only if the call reports a ratio below a tenth.
      double ratio = 1e20;
      element_set_inifmat(e, f, ratio);
      if (ratio < 0.1) set_element_failure(e, f, 1);
    }
  update_higher_order_displacements();
  keep_set();
  // Covers all element types of the listed parts. With a seed, an element stays only if its
  // corners were reached through cubic elements or lie on the cut.
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      const int32_t p = element_pid(e, f);
      if (p < 1 || p >= static_cast<int32_t>(c_.listed.size()) || c_.listed[static_cast<size_t>(p)] == 0) continue;
      element_nodes(e, f, nodes);
      bool all = true, lost = false;
      for (int j = 0; j < kCorners[f]; ++j) {
        all = all && pulled(nodes[j]);
        lost = lost || keep_[nodes[j] - 1] == 0;
      }
      // All corners pulled means that the element was flattened onto the trim surface; a corner
      // not kept means that it lies across the cut from the seed.
      if (all || lost) set_element_failure(e, f, 1);
    }
}

// Moves the arrays of hexahedra (6) and prisms (9) between host and GPU: kind 3 selects the
// ini_fmat slots, another kind the fmat slots. With get set the host copy is overwritten.
void gpu_cubic_arrays(int32_t kind, bool get) {
  const db_slot<'r'> slots[2][2] = {{ip_hexc_fmat, ip_pric_fmat}, {ip_hexc_ini_fmat, ip_pric_ini_fmat}};
  for (int q = 0; q < 2; ++q) {
    int32_t type = q == 0 ? 6 : 9, k = kind;
    if (iglobal(type) <= 0) continue;
    double* a = db_segment(slots[kind == 3 ? 1 : 0][q]).ptr;
    if (a == nullptr) continue;
    if (get) gpu_get_memory_double_(type, k, a);
    else gpu_set_memory_double_(type, k, a);
  }
}

// ------------------------------------------------------------ set-up

struct Card {
  int32_t type = 0, entity = 0, seed_id = 0, include = 0;
  double time = 0.0, n[3] = {0.0, 0.0, 0.0}, tolerance = 0.0;
  std::vector<double> points;  // card order
};

// The commands' cards: the integer record and the real stream (five values,
// then point triples up to the end mark).
std::vector<Card> read_cards() {
  std::vector<Card> cards(static_cast<size_t>(preprocess::records(kTrim)));
  const auto r = db_segment(ip_rkey, kTrim);
  // One position runs through the stream for all commands, so each card must take exactly its own
  // values or the following ones are misread.
  int64_t at = 1;
  // An exhausted stream yields the end mark again and again, which also ends the point loop below.
  auto next = [&]() { return at <= r.filled && at <= r.count ? r(at++) : kEnd; };
  for (size_t i = 0; i < cards.size(); ++i) {
    Card& c = cards[i];
    const int32_t rec = static_cast<int32_t>(i + 1);
    c.type = preprocess::record_int(kTrim, 1, rec);
    c.entity = preprocess::record_int(kTrim, 2, rec);
    c.seed_id = preprocess::record_int(kTrim, 3, rec);
    c.include = preprocess::record_int(kTrim, 4, rec);
    c.time = next();
    for (double& v : c.n) v = next();
    c.tolerance = next();
    for (;;) {
      const double v = next();
      if (v == kEnd) break;
      c.points.push_back(v);
    }
    // An incomplete last triple cannot stand for a point.
    c.points.resize(c.points.size() / 3 * 3);
  }
  return cards;
}

// The seed node on a corner of a quadratic or cubic hexahedron: a seed on
// an edge, face or interior node becomes the first node of that element.
int32_t seed_on_corner(int32_t seed, bool& found) {
  int32_t nodes[64];
  found = false;
  for (int32_t f : {4, 6})
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      element_nodes(e, f, nodes);
      for (int32_t j = 0; j < kNodes[f]; ++j) {
        if (nodes[j] != seed) continue;
        found = true;
        if (j >= 8) seed = nodes[0];
        break;
      }
    }
  return seed;
}

// The internal part indices of a command; stops at a bad entity.
std::vector<int32_t> command_parts(const Card& c, int32_t i) {
  int32_t noff = 0, eoff = 0, poff = 0;
  keyword::include_transform_id_off(noff, eoff, poff, c.include);
  std::vector<int32_t> out;
  if (c.type == kPart) {
    // The include's offset is added to a part number, while a set number is used as given.
    const int32_t p = part_u2i(c.entity + poff, 0);
    if (p == 0) korvane::error1(kTrim, i, 1, 2, 1, 1, c.entity, 0, 0);
    out.push_back(p);
  } else if (c.type == kPartSet) {
    std::vector<int> ids(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1);
    // mark_parts_in_set gets a copy to change: -1 in it afterwards marks an unknown set, and the
    // error can still name the number from the card.
    int count = 0, set = c.entity;
    mark_parts_in_set(ids.data(), count, set, 0);
    if (set == -1) korvane::error1(kTrim, i, 1, 2, 2, 1, c.entity, 0, 0);
    for (int k = 0; k < count; ++k) {
      const int32_t p = part_u2i(ids[static_cast<size_t>(k)], kTrim);
      if (p == 0) korvane::error1(kTrim, i, 1, 2, 1, 1, ids[static_cast<size_t>(k)], 0, 0);
      out.push_back(p);
    }
  } else {
    korvane::error1(kTrim, i, 1, 1, 11, 1, c.type, 0, 0);
  }
  return out;
}

}  // namespace

// Pass 1 must come first: it sizes the tables, stores times, directions and seeds, and leaves the
// running counts from which pass 2 sizes and fills the part and point lists. The checks run in
// both passes.
void init_trim(int32_t pass) {
  using namespace korvane::echo_fields;
  const int32_t ntrim = preprocess::records(kTrim);
  iglobal(kTrimCount) = ntrim;
  if (ntrim < 1) return;
  // Trimmed elements take their new shape as reference.
  hold_initial_deformation();
  const int64_t n = iglobal(w::node_count);
  auto grow_to = [](const char* name, const char* heap, int64_t have, int64_t want) {
    // Adds only what is lacking, so a repeated call does not enlarge a segment that is already
    // long enough.
    if (have < want) db_expand_long(name, 0, want - have, heap);
  };
  if (pass == 1) {
    grow_to("ip_trim_rdata", "r", db_segment(ip_trim_rdata).count, 20LL * ntrim);
    grow_to("ip_trim_idata", "i", db_segment(ip_trim_idata).count, 20LL * ntrim);
    grow_to("ip_trim_ptr_plist", "i", db_segment(ip_trim_ptr_plist).count, ntrim + 1LL);
    grow_to("ip_trim_ptr_line", "i", db_segment(ip_trim_ptr_line).count, ntrim + 1LL);
    grow_to("ip_trim_xproj", "r", db_segment(ip_trim_xproj).count, 3 * n);
    grow_to("ip_trim_iproj", "i", db_segment(ip_trim_iproj).count, n);
    grow_to("ip_trim_keep", "i", db_segment(ip_trim_keep).count, n);
    grow_to("ip_trim_tmp", "i", db_segment(ip_trim_tmp).count, n);
  }
  const std::vector<Card> cards = read_cards();
  double* rdata = seg::need(ip_trim_rdata, 20LL * ntrim);
  int32_t* idata = seg::need(ip_trim_idata, 20LL * ntrim);
  int32_t* ptr_plist = seg::need(ip_trim_ptr_plist, ntrim + 1LL);
  int32_t* ptr_line = seg::need(ip_trim_ptr_line, ntrim + 1LL);
  int32_t* plist = nullptr;
  double* line = nullptr;
  if (pass == 1) {
    std::fill(ptr_plist, ptr_plist + ntrim + 1, 0);
    std::fill(ptr_line, ptr_line + ntrim + 1, 0);
    korvane::write_iinfo("[ TRIM LINES ]", 0, 14, 0);
    korvane::write_blank();
  } else {
    grow_to("ip_trim_plist", "i", db_segment(ip_trim_plist).count, ptr_plist[ntrim]);
    grow_to("ip_trim_line", "r", db_segment(ip_trim_line).count, 3LL * ptr_line[ntrim]);
    plist = seg::optional(ip_trim_plist, ptr_plist[ntrim]);
    line = seg::optional(ip_trim_line, 3LL * ptr_line[ntrim]);
    // Pointers taken before the two lists were enlarged are fetched again before use.
    ptr_plist = seg::need(ip_trim_ptr_plist, ntrim + 1LL);
    ptr_line = seg::need(ip_trim_ptr_line, ntrim + 1LL);
    rdata = seg::need(ip_trim_rdata, 20LL * ntrim);
    idata = seg::need(ip_trim_idata, 20LL * ntrim);
  }
  for (int32_t i = 1; i <= ntrim; ++i) {
    const Card& c = cards[static_cast<size_t>(i - 1)];
    double* rd = rdata + 20LL * (i - 1);
    int32_t* id = idata + 20LL * (i - 1);
    if (pass == 1) {
      std::fill(rd, rd + 20, 0.0);
      std::fill(id, id + 20, 0);
      // Real record of a command: the time, then the direction. The time word is later overwritten
      // by trimming().
      rd[0] = c.time;
      for (int d = 0; d < 3; ++d) rd[1 + d] = c.n[d];
    }
    int32_t noff = 0, eoff = 0, poff = 0;
    keyword::include_transform_id_off(noff, eoff, poff, c.include);
    if (c.seed_id != 0) {
      int32_t seed = node_u2i(c.seed_id + noff, 0);
      if (seed == 0) korvane::error1(kTrim, i, 1, 3, 16, 1, c.seed_id, 0, 0);
      bool found = false;
      seed = seed_on_corner(seed, found);
      if (!found) korvane::error1(kTrim, i, 1, 3, 339, 1, c.seed_id, 0, 0);
      if (pass == 1) {
        // Rounded to a whole number of corners: 2.6 becomes 3, while 0.4 becomes 0 and so takes
        // the default 4.
        const int32_t tolerance = static_cast<int32_t>(std::lround(c.tolerance));
        id[0] = seed;
        id[1] = tolerance == 0 ? 4 : tolerance;
      }
    }
    const std::vector<int32_t> parts = command_parts(c, i);
    // The trim surface needs a direction and stretches across it.
    const double len = std::sqrt(dot3(c.n, c.n));
    if (!(len > 0.0) || !std::isfinite(len)) korvane::error0(kTrim, i, 1, 5, kNoDirection, 1);
    const int32_t count = static_cast<int32_t>(c.points.size() / 3);
    // Stretch k (from point k to point k + 1) has no length or no side.
    const auto bad_stretch = [&](int32_t k) {
      const double* P = c.points.data() + 3 * (k - 1);
      double s[3] = {P[3] - P[0], P[4] - P[1], P[5] - P[2]}, w[3];
      const double L = unit3(s);
      cross3(s, c.n, w);
      // As s has unit length, the length of w over len is the sine of the angle to the cut
      // direction; the test is thus independent of how long the given direction is.
      return !(L > 0.0) || !(std::sqrt(dot3(w, w)) > 1e-9 * len);
    };
    for (int32_t k = 1; k < count; ++k) {
      if (!bad_stretch(k)) continue;
      // The point named: the one a stray value moved. A first stretch that
      // fails while the next one holds is its first point's; otherwise the
      // stretch's end (shared with the next stretch when that fails too).
      // Point p stands on line p + 1 of the command, at the coordinate
      // along which the stretch runs most.
      const int32_t point = k == 1 && count > 2 && !bad_stretch(2) ? 1 : k + 1;
      const double* P = c.points.data() + 3 * (k - 1);
      // Finds the coordinate, 1 to 3, with the largest change along the stretch; equal changes
      // leave the lower number.
      int32_t field = 1;
      for (int d = 1; d < 3; ++d)
        if (std::fabs(P[3 + d] - P[d]) > std::fabs(P[3 + field - 1] - P[field - 1])) field = d + 1;
      korvane::error1(kTrim, i, point + 1, field, kBadStretch, 1, k + 1, 0, 0);
    }
    if (pass == 1) {
      echo_i("  COMMAND ID", i);
      echo_c("  Entity type", entity_name(c.type));
      echo_i("  Entity ID", c.entity);
      echo_i("  Seed node ID", c.seed_id);
      echo_r("  Trim time", c.time);
      echo_r("  xn", c.n[0]);
      echo_r("  yn", c.n[1]);
      echo_r("  zn", c.n[2]);
      korvane::write_blank();
      korvane::write_iinfo(label("  Trim line points:"), 0, 30, 0);
      for (int32_t k = 0; k < count; ++k) {
        char row[64];
        const int len_row = std::snprintf(row, sizeof row, "%12.4f%12.4f%12.4f\n", c.points[3 * static_cast<size_t>(k)],
                                          c.points[3 * static_cast<size_t>(k) + 1], c.points[3 * static_cast<size_t>(k) + 2]);
        korvane::write_rawinfo(row, len_row);
      }
      korvane::write_blank();
      // For now these slots hold plain counts; they become end positions after the loop.
      ptr_plist[i - 1] = static_cast<int32_t>(parts.size());
      ptr_line[i - 1] = count;
      continue;
    }
    // Pass 2: parts and points from the end of the command's range down.
    int32_t& pe = ptr_plist[i - 1];
    for (int32_t p : parts)
      if (plist != nullptr && pe >= 1) plist[--pe] = p;
    int32_t& le = ptr_line[i - 1];
    // Filling from the end down reverses the points: card order 1 2 3 is stored as 3 2 1.
    for (int32_t k = 0; k < count; ++k) {
      if (line == nullptr || le < 1) break;
      --le;
      for (int d = 0; d < 3; ++d) line[3 * le + d] = c.points[3 * static_cast<size_t>(k) + static_cast<size_t>(d)];
    }
  }
  if (pass == 1) {
    // Running end positions; the last entry the total.
    for (int32_t i = 1; i < ntrim; ++i) {
      ptr_plist[i] += ptr_plist[i - 1];
      ptr_line[i] += ptr_line[i - 1];
    }
    ptr_plist[ntrim] = ptr_plist[ntrim - 1];
    ptr_line[ntrim] = ptr_line[ntrim - 1];
    return;
  }
  // Shifts the starts to count from 1. The example 0 2 5 becomes 1 3 6: command 1 owns entries 1
  // and 2, command 2 entries 3 to 5, and the last value minus 1 is the total.
  for (int32_t i = 0; i <= ntrim; ++i) {
    ++ptr_plist[i];
    ++ptr_line[i];
  }
}

// Carries out the commands whose time has passed, several in one step if need be, in the order of
// their records.
void trimming() {
  const int32_t ntrim = iglobal(kTrimCount);
  if (ntrim == 0) return;
  const double time = rglobal(w::time);
  double* rdata = seg::optional(ip_trim_rdata, 20LL * ntrim);
  if (rdata == nullptr) return;
  bool due = false;
  // The comparison is strict: a command set for exactly the current time waits until the next
  // step.
  for (int32_t i = 0; i < ntrim; ++i) due = due || rdata[20 * i] < time;
  // Leaves before the GPU transfer and the model lookup, so steps without a cut cost little.
  if (!due) return;
  timer_start_(14);
  const bool gpu = iglobal(w::gpu_elements) >= 1;
  // The cut works on the host arrays, so the GPU's current values are brought over first;
  // otherwise sending the arrays back at the end would restore stale ones.
  if (gpu) gpu_cubic_arrays(2, true);
  const int32_t* idata = seg::need(ip_trim_idata, 20LL * ntrim);
  const int32_t* ptr_plist = seg::need(ip_trim_ptr_plist, ntrim + 1LL);
  const int32_t* ptr_line = seg::need(ip_trim_ptr_line, ntrim + 1LL);
  const int32_t* plist = seg::optional(ip_trim_plist, int64_t{ptr_plist[ntrim]} - 1);
  const double* line = seg::optional(ip_trim_line, 3 * (int64_t{ptr_line[ntrim]} - 1));
  const Model m = model();
  for (int32_t i = 0; i < ntrim; ++i) {
    if (!(rdata[20 * i] < time)) continue;
    // The stored record is changed, not a copy, so the command stays done for later steps.
    rdata[20 * i] = kDone;
    Command c;
    for (int d = 0; d < 3; ++d) c.n[d] = c.unit[d] = rdata[20 * i + 1 + d];
    unit3(c.unit);
    c.seed = idata[20 * i];
    c.tolerance = idata[20 * i + 1];
    // Both starts count from 1, so their difference is the number of points.
    c.m = ptr_line[i + 1] - ptr_line[i];
    c.points = line != nullptr ? line + 3 * (int64_t{ptr_line[i]} - 1) : nullptr;
    // Without points there are no segments, and classify() pulls nothing.
    if (c.points == nullptr) c.m = 0;
    c.listed.assign(static_cast<size_t>(iglobal(w::part_count)) + 1, 0);
    for (int32_t k = ptr_plist[i]; k < ptr_plist[i + 1] && plist != nullptr; ++k)
      if (plist[k - 1] >= 1 && plist[k - 1] <= iglobal(w::part_count)) c.listed[static_cast<size_t>(plist[k - 1])] = 1;
    Trim(m, c).run();
  }
  // The faces, their normals and the contact surfaces follow the cut.
  iglobal(w::topology_changed) = 1;
  iglobal(w::contact_renew) = 1;
  // Done once after the last command, since failed elements uncover new faces and the pulled nodes
  // have changed the surface.
  mark_exterior_faces();
  update_node_normal();
  if (gpu) {
    // Trimmed elements changed both sets of arrays on the host, so both kinds go back, although
    // only kind 2 was fetched.
    gpu_cubic_arrays(2, false);
    gpu_cubic_arrays(3, false);
  }
  timer_stop_(14);
}
