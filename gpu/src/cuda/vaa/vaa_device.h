/*
 * Lays a grid of parallel trajectories through a finite element model and answers geometric
 * questions along them. Row and column give a start point in double precision, a box test discards
 * trajectories that cannot touch the grid, and samples run from the far end back to the start.
 * cell_of maps a sample to its grid cell, and contains picks the inside test by element kind.
 * Points are narrowed to float before these tests. The geometry functions keep no state between
 * calls.
 */
#pragma once

// Device pieces shared by the assessment kernels: trajectory geometry,
// point-in-element tests of the solid families and shells, point-to-face
// distances and the curve lookup.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gpu/gpu_error.h"
#include "gpu/gpu_memory.h"
#include "gpu/kernel.h"
#include "gpu/vaa_kernels.h"

namespace vaa {
namespace dev {

// Launches a kernel over `items` threads in blocks of 128, the grid folded
// into two dimensions past the device's largest grid size.
template <class K>
void run(const K& k, std::uint64_t items, gpu::rt::Stream stream, const char* label) {
  if (items == 0) return;
  constexpr unsigned block = 128;
  // Rounding up to whole blocks leaves surplus threads: 1000 items give 8 blocks and 1024 threads.
  // A kernel must therefore compare its thread_id with its own item count before it touches data.
  const std::uint64_t blocks = (items + block - 1) / block;
  const std::uint64_t most = static_cast<std::uint64_t>(std::max<std::int64_t>(gpu_api::getMaxGridSize(), 1));
  const std::uint64_t gx = std::min(blocks, most), gy = (blocks + gx - 1) / gx;
  gpu::launch(k, gpu::Dim{static_cast<unsigned>(gx), static_cast<unsigned>(gy)}, gpu::Dim{block, 1}, stream);
  __checkMsg(label, __FILE__, __LINE__);
}

struct F3 {
  float x, y, z;
};
KORVANE_HD inline F3 f3(const float* p) { return {p[0], p[1], p[2]}; }
KORVANE_HD inline F3 add(F3 a, F3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
KORVANE_HD inline F3 sub(F3 a, F3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
KORVANE_HD inline F3 mul(F3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
KORVANE_HD inline float dot(F3 a, F3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
KORVANE_HD inline F3 cross(F3 a, F3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
KORVANE_HD inline float len(F3 a) { return std::sqrt(dot(a, a)); }
// A zero vector stays zero instead of turning into NaN, so degenerate faces give zero heights that
// the element tests can detect.
KORVANE_HD inline F3 unit(F3 a) {
  const float l = len(a);
  return l > 0.0f ? mul(a, 1.0f / l) : F3{0.0f, 0.0f, 0.0f};
}

// Takes a 1-based node number; callers rule out numbers below 1 first, since 0 would read before
// the array.
KORVANE_HD inline F3 node(const ElementArrays& e, std::int32_t n1) {
  const gpu::Float4 v = e.node_coord[n1 - 1];
  return {v.x, v.y, v.z};
}

// Grid offset of column (or row) i of n: -h to h, in double precision.
KORVANE_HD inline double grid_offset(std::uint32_t i, std::uint32_t n, float h) {
  // A single row or column sits on the centre line, which also avoids a division by zero. With n =
  // 5 and h = 2 the offsets are -2, -1, 0, 1 and 2.
  if (n < 2) return 0.0;
  return (2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0) * static_cast<double>(h);
}

// Start P0 of trajectory (row r of the batch, column c); the end is P0 + 2 R d.
KORVANE_HD inline void trajectory_start(const VaaGridParams& p, std::uint32_t r, std::uint32_t c, double* P0) {
  const double s = grid_offset(c, p.grid_points, p.grid_half_width);
  // r counts within the batch; without first_row each batch would repeat the first rows of the
  // grid.
  const double t = grid_offset(p.first_row + r, p.grid_points, p.grid_half_width);
  for (int q = 0; q < 3; ++q)
    P0[q] = static_cast<double>(p.centre[q]) - static_cast<double>(p.ray_half_length) * p.direction[q] +
            s * p.axis_u[q] + t * p.axis_v[q];
}

// Sample k of the trajectory: Q(k) = P1 - k spacing d.
KORVANE_HD inline F3 sample_point(const VaaGridParams& p, const double* P0, std::uint32_t k) {
  // k = 0 is the far end, and a growing k moves back towards P0. The sum stays in double and is
  // rounded once, so no error builds up along the samples.
  double q[3];
  for (int a = 0; a < 3; ++a)
    q[a] = P0[a] + 2.0 * static_cast<double>(p.ray_half_length) * p.direction[a] -
           static_cast<double>(k) * p.sample_spacing * p.direction[a];
  return {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
}

// Whether both ends of the trajectory lie beyond one face of the grid box.
KORVANE_HD inline bool misses_box(const VaaGridParams& p, const double* P0) {
  // True proves a miss, but false does not prove a hit: a segment that passes a corner of the box
  // diagonally also gets false.
  for (int a = 0; a < 3; ++a) {
    const double p1 = P0[a] + 2.0 * static_cast<double>(p.ray_half_length) * p.direction[a];
    if (P0[a] < p.box_min[a] && p1 < p.box_min[a]) return true;
    if (P0[a] > p.box_max[a] && p1 > p.box_max[a]) return true;
  }
  return false;
}

// Cell of a point (0-based linear index), -1 outside the grid.
KORVANE_HD inline std::int64_t cell_of(const VaaGridParams& p, F3 q) {
  const float x[3] = {q.x, q.y, q.z};
  std::int64_t c[3];
  for (int a = 0; a < 3; ++a) {
    if (x[a] < p.box_min[a] || x[a] > p.box_max[a]) return -1;
    c[a] = static_cast<std::int64_t>(std::floor((x[a] - p.box_min[a]) / p.cell_size[a]));
    // A point exactly on the upper face passes the limits above but can floor to cell_count, which
    // has no cell.
    if (c[a] < 0 || c[a] >= static_cast<std::int64_t>(p.cell_count[a])) return -1;
  }
  // The first axis varies fastest: with 4 x 3 x 2 cells, cell (1, 2, 1) gives (1 * 3 + 2) * 4 + 1
  // = 21.
  return (c[2] * p.cell_count[1] + c[1]) * p.cell_count[0] + c[0];
}

// contains chooses its solid test from this number alone, so an unlisted kind is treated as a
// tetrahedron. Shells (kind 100) have to be taken out before the call.
KORVANE_HD inline int corner_count(std::int32_t kind) {
  switch (kind) {
    case 1: case 3: case 5: return 4;
    case 2: case 4: case 6: return 8;
    case 7: case 8: case 9: return 6;
    default: return 4;
  }
}

// Each volume coordinate is the height of Q over a face divided by the height of the opposite
// corner over it. x3 lies on all three faces used and serves as their common origin. A reversed
// normal flips both heights, so corner order does not matter. The centroid gives 0.25 four times;
// points on a face count as inside.
KORVANE_HD inline bool in_tet(const F3* x, F3 Q) {
  const F3 m1 = unit(cross(sub(x[2], x[1]), sub(x[3], x[1])));
  const F3 m2 = unit(cross(sub(x[2], x[0]), sub(x[3], x[0])));
  const F3 m3 = unit(cross(sub(x[1], x[0]), sub(x[3], x[0])));
  const F3 q = sub(Q, x[3]);
  const float d1 = dot(m1, sub(x[0], x[1])), d2 = dot(m2, sub(x[1], x[0])), d3 = dot(m3, sub(x[2], x[3]));
  if (d1 == 0.0f || d2 == 0.0f || d3 == 0.0f) return false;
  const float l0 = dot(m1, q) / d1, l1 = dot(m2, q) / d2, l2 = dot(m3, q) / d3, l3 = 1.0f - l0 - l1 - l2;
  const float lo = fminf(fminf(l0, l1), fminf(l2, l3));
  return lo >= 0.0f;
}

KORVANE_HD inline bool in_hex(const F3* x, F3 Q, float eps) {
  const float sx[8] = {-1, 1, 1, -1, -1, 1, 1, -1}, sy[8] = {-1, -1, 1, 1, -1, -1, 1, 1},
              sz[8] = {-1, -1, -1, -1, 1, 1, 1, 1};
  // J[a][b] is the slope of coordinate a along natural axis b at the centre. It is inverted once
  // and reused in every step below.
  float J[3][3] = {};
  for (int i = 0; i < 8; ++i) {
    const float v[3] = {x[i].x, x[i].y, x[i].z};
    for (int a = 0; a < 3; ++a) {
      J[a][0] += 0.125f * sx[i] * v[a];
      J[a][1] += 0.125f * sy[i] * v[a];
      J[a][2] += 0.125f * sz[i] * v[a];
    }
  }
  const float c00 = J[1][1] * J[2][2] - J[1][2] * J[2][1], c01 = J[1][2] * J[2][0] - J[1][0] * J[2][2],
              c02 = J[1][0] * J[2][1] - J[1][1] * J[2][0];
  const float det = J[0][0] * c00 + J[0][1] * c01 + J[0][2] * c02;
  // A hexahedron without volume at its centre contains nothing.
  if (!(det != 0.0f) || !std::isfinite(det)) return false;
  float inv[3][3];
  inv[0][0] = c00 / det, inv[1][0] = c01 / det, inv[2][0] = c02 / det;
  inv[0][1] = (J[0][2] * J[2][1] - J[0][1] * J[2][2]) / det;
  inv[1][1] = (J[0][0] * J[2][2] - J[0][2] * J[2][0]) / det;
  inv[2][1] = (J[0][1] * J[2][0] - J[0][0] * J[2][1]) / det;
  inv[0][2] = (J[0][1] * J[1][2] - J[0][2] * J[1][1]) / det;
  inv[1][2] = (J[0][2] * J[1][0] - J[0][0] * J[1][2]) / det;
  inv[2][2] = (J[0][0] * J[1][1] - J[0][1] * J[1][0]) / det;
  float xi[3] = {0, 0, 0}, r2 = 1.0f;
  for (int step = 0; step <= 200; ++step) {
    if (r2 <= eps) break;
    float px = 0, py = 0, pz = 0;
    for (int i = 0; i < 8; ++i) {
      const float N = 0.125f * (1 + sx[i] * xi[0]) * (1 + sy[i] * xi[1]) * (1 + sz[i] * xi[2]);
      px += N * x[i].x, py += N * x[i].y, pz += N * x[i].z;
    }
    const float r[3] = {Q.x - px, Q.y - py, Q.z - pz};
    float delta[3];
    for (int a = 0; a < 3; ++a) delta[a] = inv[a][0] * r[0] + inv[a][1] * r[1] + inv[a][2] * r[2];
    r2 = delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2];
    float nxt[3];
    // Only a fifth of the correction is applied. In a parallelepiped the map is linear, so r2
    // shrinks by 0.8 squared, or 0.64, a step: from 0.25 it falls below an eps of 1e-6 at step 28.
    for (int a = 0; a < 3; ++a) nxt[a] = xi[a] + 0.2f * delta[a];
    const float m = fmaxf(fabsf(nxt[0]), fmaxf(fabsf(nxt[1]), fabsf(nxt[2])));
    if (step < 200) {
      for (int a = 0; a < 3; ++a) xi[a] = nxt[a];
      if (m > 1e6f) break;
    } else {
      for (int a = 0; a < 3; ++a) xi[a] = nxt[a];
      // A point clearly outside goes on to the range check, which rejects it. A nearer one must
      // have come within ten times eps, and the negated comparison also rejects NaN.
      if (m > 1.1f) break;
      if (!(r2 <= 10.0f * eps)) return false;
    }
  }
  return fmaxf(fabsf(xi[0]), fmaxf(fabsf(xi[1]), fabsf(xi[2]))) <= 1.0f;
}

// Iterates on triangle coordinates L1 to L3 and on z from -1 to 1 between the end triangles. Nodes
// 0, 1, 4 form the end z = -1 and nodes 3, 2, 5 the end z = 1; edge 4-5 carries L1, edge 1-2 L2
// and edge 0-3 L3. The connectivity must follow this order.
KORVANE_HD inline bool in_prism(const F3* x, F3 Q, float eps) {
  const F3 a = unit(cross(sub(x[2], x[0]), sub(x[3], x[1])));
  const F3 quad_c = mul(add(add(x[0], x[1]), add(x[2], x[3])), 0.25f);
  const float H1 = dot(a, sub(mul(add(x[4], x[5]), 0.5f), quad_c));
  const F3 b = unit(cross(sub(x[3], x[4]), sub(x[5], x[0])));
  const F3 side_c = mul(add(add(x[0], x[3]), add(x[4], x[5])), 0.25f);
  const float H2 = dot(b, sub(mul(add(x[1], x[2]), 0.5f), side_c));
  const F3 w = mul(sub(add(add(x[2], x[3]), x[5]), add(add(x[0], x[1]), x[4])), 1.0f / 3.0f);
  const float wl = len(w);
  if (H1 == 0.0f || H2 == 0.0f || wl == 0.0f) return false;
  const F3 wu = mul(w, 1.0f / wl);
  float L1 = 1.0f / 3.0f, L2 = 1.0f / 3.0f, L3 = 1.0f / 3.0f, z = 0.0f, r2 = 1.0f;
  bool converged = false;
  for (int step = 0; step <= 200; ++step) {
    if (r2 <= eps) {
      converged = true;
      break;
    }
    const float bt = 0.5f * (1 - z), tp = 0.5f * (1 + z);
    const float N[6] = {L3 * bt, L2 * bt, L2 * tp, L3 * tp, L1 * bt, L1 * tp};
    F3 s{0, 0, 0};
    for (int i = 0; i < 6; ++i) s = add(s, mul(x[i], N[i]));
    const F3 q = sub(Q, s);
    // d3 balances d1 and d2, so the three coordinates keep their sum of 1. The factor 2 reflects
    // that z spans 2 over the length wl.
    const float d1 = dot(a, q) / H1, d2 = dot(b, q) / H2, d3 = -d1 - d2, dz = 2.0f * dot(wu, q) / wl;
    r2 = d1 * d1 + d2 * d2 + d3 * d3 + dz * dz;
    // Takes a tenth of the correction but never moves more than 0.1 in all: a correction of length
    // 5 gives f = 0.02.
    const float f = 0.1f / fmaxf(1.0f, std::sqrt(r2));
    L1 += f * d1, L2 += f * d2, L3 += f * d3, z += f * dz;
    if (step >= 100 && (fminf(L1, fminf(L2, L3)) < -0.1f || fabsf(z) > 1.1f)) break;
  }
  if (!converged && !(r2 <= 1.0f)) return false;
  return fminf(L1, fminf(L2, L3)) >= 0.0f && fabsf(z) <= 1.0f;
}

// One triangle of a shell seen along d from the plane through Q.
KORVANE_HD inline bool in_projected_triangle(F3 a, F3 b, F3 c, F3 Q, F3 d) {
  const F3 n = cross(sub(a, b), sub(c, a));
  const float nl = len(n);
  // Degenerate triangles and those seen almost edge-on are refused, as their projection has next
  // to no area. The ratio is a cosine only if d has unit length.
  if (nl == 0.0f || fabsf(dot(n, d)) / nl < 0.001f) return false;
  const F3 A = sub(a, mul(d, dot(sub(a, Q), d))), B = sub(b, mul(d, dot(sub(b, Q), d))),
           C = sub(c, mul(d, dot(sub(c, Q), d)));
  const F3 e1 = sub(B, A), e2 = sub(C, A), w = sub(Q, A);
  const float D = dot(e1, e1) * dot(e2, e2) - dot(e1, e2) * dot(e1, e2);
  if (D == 0.0f) return false;
  const float u = (dot(w, e1) * dot(e2, e2) - dot(e1, e2) * dot(w, e2)) / D;
  const float v = (dot(e1, e1) * dot(w, e2) - dot(w, e1) * dot(e1, e2)) / D;
  const float t = 1.0f - u - v;
  // The margin of 0.01 keeps a point on the seam between two triangles from being lost to
  // rounding.
  return fminf(t, fminf(u, v)) > -0.01f && fmaxf(t, fmaxf(u, v)) < 1.01f;
}

// A shell counts as containing Q when Q, seen along d, falls on it and lies on the side its normal
// points away from, at whatever depth. For a quadrilateral running counterclockwise in the xy
// plane the normal is +z, so Q needs z below the shell; a point in the plane is not contained.
KORVANE_HD inline bool in_shell(const ElementArrays& e, std::int32_t el, F3 Q, F3 d) {
  F3 x[4];
  int n = 0;
  for (int k = 0; k < 4; ++k) {
    const std::int32_t nd = e.connectivity[8 * el + k];
    if (nd < 1) break;
    x[n++] = node(e, nd);
  }
  if (n < 3) return false;
  bool met = in_projected_triangle(x[0], x[1], x[2], Q, d);
  if (!met && n == 4) met = in_projected_triangle(x[0], x[2], x[3], Q, d);
  if (!met) return false;
  const F3 x3 = n == 4 ? x[3] : x[2];
  F3 g = add(add(x[0], x[1]), x[2]);
  g = n == 4 ? mul(add(g, x[3]), 0.25f) : mul(g, 1.0f / 3.0f);
  const F3 m = cross(sub(x[2], x[0]), sub(x3, x[1]));
  return dot(m, sub(Q, g)) < 0.0f;
}

// Whether element el (0-based) contains Q.
KORVANE_HD inline bool contains(const ElementArrays& e, std::int32_t el, F3 Q, float eps, F3 d) {
  const std::int32_t kind = e.element_kind[el];
  if (kind == 100) return in_shell(e, el, Q, d);
  const int n = corner_count(kind);
  F3 x[8];
  for (int k = 0; k < n; ++k) {
    const std::int32_t nd = e.connectivity[8 * el + k];
    if (nd < 1) return false;
    x[k] = node(e, nd);
  }
  if (n == 4) return in_tet(x, Q);
  if (n == 8) return in_hex(x, Q, eps);
  return in_prism(x, Q, eps);
}

// Distance from Q to triangle (x0, x1, x2) and its unit normal.
KORVANE_HD inline float triangle_distance(F3 x0, F3 x1, F3 x2, F3 Q, F3& normal) {
  F3 n = cross(sub(x1, x0), sub(x2, x1));
  // H is twice the area, so H / F below is the height of the triangle over its edge of length F.
  const float H = len(n);
  if (!(H > 0.0f)) {
    normal = {0, 0, 0};
    return 1e20f;
  }
  n = mul(n, 1.0f / H);
  normal = n;
  const float s = dot(n, sub(Q, x0));
  const F3 q = sub(Q, mul(n, s));
  const F3 e12 = sub(x2, x1), e20 = sub(x0, x2), e01 = sub(x1, x0);
  const float F = len(e12), E = len(e20), B = len(e01);
  const F3 n12 = unit(cross(n, e12)), n20 = unit(cross(n, e20)), n01 = unit(cross(n, e01));
  const float l0 = dot(sub(q, x0), n12) / (H / F) + 1.0f;
  const float l1 = dot(sub(q, x1), n20) / (H / E) + 1.0f;
  const float l2 = 1.0f - l0 - l1;
  (void)n01;
  // Inside the triangle the plane distance is enough. Otherwise a coordinate above 1 selects that
  // corner, and this must be tested before the edges, because another coordinate is then negative
  // as well.
  if (l0 >= 0 && l0 <= 1 && l1 >= 0 && l1 <= 1 && l2 >= 0 && l2 <= 1) return fabsf(s);
  if (l0 > 1) return len(sub(Q, x0));
  if (l1 > 1) return len(sub(Q, x1));
  if (l2 > 1) return len(sub(Q, x2));
  // A negative coordinate times its height is the in-plane distance to that edge's line: height 2
  // and l0 = -0.5 give L = -1, and with s = 1 the result is the square root of 2.
  const float L = l0 < 0 ? (H / F) * l0 : l1 < 0 ? (H / E) * l1 : (H / B) * l2;
  return std::sqrt(s * s + L * L);
}

// Distance from Q to face f (0-based) by its corner nodes, with the normal of
// the nearer triangle; 1e20 for a shape outside the set (bit 0 triangles,
// bit 1 quadrilaterals).
KORVANE_HD inline float face_distance(const ElementArrays& e, const FaceArrays& fa, std::int32_t f, F3 Q, int shapes,
                                      F3& normal) {
  const bool tri = (fa.face_kind[f] % 2) == 1;
  if ((tri && (shapes & 1) == 0) || (!tri && (shapes & 2) == 0)) {
    normal = {0, 0, 0};
    return 1e20f;
  }
  const std::int32_t s = fa.face_node_start[f];
  auto xn = [&](int k) {
    // face_node_list is 0-based, unlike the connectivity that goes through node().
    const gpu::Float4 v = e.node_coord[fa.face_node_list[s + k]];
    return F3{v.x, v.y, v.z};
  };
  float d = triangle_distance(xn(0), xn(1), xn(2), Q, normal);
  if (!tri) {
    F3 n2;
    const float d2 = triangle_distance(xn(2), xn(3), xn(0), Q, n2);
    if (d2 < d) d = d2, normal = n2;
  }
  return d;
}

// Curve c (0-based) at v: linear between its pairs, the end segments extended.
KORVANE_HD inline double curve_value(const CurveArrays& cv, std::int32_t c, double v) {
  // first and last are 1-based point numbers, while points is indexed from 0. An empty curve gives
  // 0 and a single point gives a constant.
  const std::int32_t first = cv.words[10 * c + 1], last = cv.words[10 * c + 2];
  if (last <= first) return last == first ? cv.points[2 * (first - 1) + 1] : 0.0;
  std::int32_t i = last - 1;
  // Finds the first point from the second onwards whose abscissa reaches v, so abscissas must
  // ascend. Past the end, i stays on the last point.
  for (std::int32_t j = first; j <= last - 1; ++j)
    if (cv.points[2 * j] >= v) {
      i = j;
      break;
    }
  const double x0 = cv.points[2 * (i - 1)], x1 = cv.points[2 * i], y0 = cv.points[2 * (i - 1) + 1],
               y1 = cv.points[2 * i + 1];
  // For points (0, 0), (1, 10), (3, 20), v = 2 gives w = 0.5 and 15, and v = 4 gives w = 1.5 and
  // 25. Equal abscissas take the later value.
  const double w = x1 == x0 ? 1.0 : (v - x0) / (x1 - x0);
  return (1.0 - w) * y0 + w * y1;
}

// Linear thread number of a flat launch (two-dimensional grids for counts
// beyond the largest grid).
KORVANE_HD inline std::uint64_t thread_id(const gpu::Index& idx) {
  return (static_cast<std::uint64_t>(idx.blockIdx.y) * idx.gridDim.x + idx.blockIdx.x) * idx.blockDim.x +
         idx.threadIdx.x;
}

}  // namespace dev
}  // namespace vaa
