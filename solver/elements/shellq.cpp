#include "solver/elements/shellq.h"
#include "solver/elements/shell_kernels.h"

#include <algorithm>
#include <cmath>

#include "solver/step/compute_segments.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/run/main_loop.h"
#include "solver/materials/mat_main.h"
#include "solver/util/math.h"

namespace {

using namespace shell;

constexpr double kGauss = 0.57735;
constexpr double kLobatto[5] = {0.1, 49.0 / 90.0, 32.0 / 45.0, 49.0 / 90.0, 0.1};
constexpr double kHalfOuter = 0.17267316464601146;
constexpr double kHalfInner = 0.32732683535398854;
constexpr double kNodeXi[4] = {-1, 1, 1, -1};
constexpr double kNodeEta[4] = {-1, -1, 1, 1};
constexpr double kPointXi[4] = {-kGauss, kGauss, kGauss, -kGauss};
constexpr double kPointEta[4] = {-kGauss, -kGauss, kGauss, kGauss};

// dN_k/dxi and dN_k/deta at in-plane point i.
constexpr double dn_dxi(int i, int k) { return 0.25 * kNodeXi[k] * (1.0 + kNodeEta[k] * kPointEta[i]); }
constexpr double dn_deta(int i, int k) { return 0.25 * kNodeEta[k] * (1.0 + kNodeXi[k] * kPointXi[i]); }

// Node positions of element e in global components (12 values).
void node_positions(const ShellArrays& a, int64_t e, double* x) {
  for (int k = 0; k < 4; ++k) {
    const int64_t n = a.node[4 * e + k];
    for (int c = 0; c < 3; ++c) x[3 * k + c] = a.coord[3 * (n - 1) + c];
  }
}

// Twist of element e: the warping weights g (orthogonal to every linear field
// over the four nodes), the unit normal n (e3) and the curvature (xx, yy, xy)
// per unit warping distance in the element frame. The warping mode is the
// height (delta/4) xi eta over the mean plane, whose curvature follows from
// the centre Jacobian: J^-T [[0,1],[1,0]] J^-1 / 4.
struct Twist {
  double g[4] = {0, 0, 0, 0};
  double K[3] = {0, 0, 0};
  const double* n = nullptr;
  bool ok = false;
};
Twist twist_of(const ShellArrays& a, int64_t e, const double* x) {
  Twist tw;
  const double* r = a.rmat + 9 * e;
  tw.n = r + 6;
  double w[3], J[9], Ji[9], det = 0.0;
  for (int c = 0; c < 3; ++c) {
    w[c] = x[c] - x[3 + c] + x[6 + c] - x[9 + c];
    J[c] = 0.25 * (-x[c] + x[3 + c] + x[6 + c] - x[9 + c]);
    J[3 + c] = 0.25 * (-x[c] - x[3 + c] + x[6 + c] + x[9 + c]);
    J[6 + c] = tw.n[c];
  }
  inv_3x3(J, Ji, det);
  if (!(det > 0.0)) return tw;
  const double ca = 0.25 * (Ji[0] * w[0] + Ji[3] * w[1] + Ji[6] * w[2]);
  const double cb = 0.25 * (Ji[1] * w[0] + Ji[4] * w[1] + Ji[7] * w[2]);
  tw.g[0] = 1 + ca + cb;
  tw.g[1] = -1 - ca + cb;
  tw.g[2] = 1 - ca - cb;
  tw.g[3] = -1 + ca - cb;
  // In-plane centre Jacobian in the element frame and its inverse.
  const double j11 = dot3(r, J), j21 = dot3(r + 3, J), j12 = dot3(r, J + 3), j22 = dot3(r + 3, J + 3);
  const double d2 = j11 * j22 - j12 * j21;
  if (!(std::fabs(d2) > 0.0)) return tw;
  const double i11 = j22 / d2, i12 = -j12 / d2, i21 = -j21 / d2, i22 = j11 / d2;
  // (J^-T S J^-1)(a, b) = i1a i2b + i2a i1b with S swapping the two rows.
  tw.K[0] = 0.25 * 2.0 * i11 * i21;
  tw.K[1] = 0.25 * 2.0 * i12 * i22;
  tw.K[2] = 0.25 * (i11 * i22 + i21 * i12);
  tw.ok = true;
  return tw;
}

// Curvature of the element from its edge rotations and its warping. Under a
// constant curvature K (in the sign of the bending strain, the curvature of
// -w), the mean plane of a quadrilateral takes the slope of w at the
// midpoints of its diagonals along them, so the rotation about an edge
// relative to the neighbour and the warping distance are linear in K. Each
// in-plane point takes K from the rotations about its two edges and the
// warping (three values, three unknowns), which is exact for constant
// curvature on any mesh, and reduces to rotation / extent and the centre
// Jacobian's twist on rectangles.

// The other 4-node shell on edge j of element e when the edge joins exactly
// two live deformable 4-node shells; -1 otherwise. *clamped tells whether a
// rigid shell holds the edge.
int64_t quad_neighbour(const ShellArrays& a, int64_t e, int j, bool* clamped) {
  *clamped = false;
  if (a.edge == nullptr || a.edge_ptr == nullptr || a.edge_list == nullptr || a.to_q == nullptr) return -1;
  const int32_t en = a.edge[4 * e + j];
  const int64_t g = en < 0 ? -int64_t{en} : en;
  if (g < 1 || g > iglobal(w::edge_count)) return -1;
  seg::Materials mats;
  mats.part_matid = a.part_matid;
  mats.mat_type = a.mat_type;
  int live = 0;
  int64_t other = -1;
  for (int32_t p = a.edge_ptr[g - 1]; p < a.edge_ptr[g]; ++p) {
    const int32_t el = a.edge_list[2 * int64_t{p - 1}], fam = a.edge_list[2 * int64_t{p - 1} + 1];
    if (fam != 100 || el < 1 || el > a.shells) continue;
    if (a.to_t != nullptr && a.to_t[el - 1] > 0) {
      ++live;
      other = -2;
      if (a.shell_pid != nullptr && seg::part_type(mats, a.shell_pid[el - 1]) == 4) *clamped = true;
      continue;
    }
    const int32_t iq = a.to_q[el - 1];
    if (iq < 1 || iq > a.count || a.fail[iq - 1] == 1) continue;
    ++live;
    if (iq - 1 != e) {
      const bool rigid = skipped(a, iq - 1);
      other = rigid ? -2 : iq - 1;
      if (rigid) *clamped = true;
    }
  }
  return live == 2 && other >= 0 ? other : -1;
}

// In-plane coordinates (along e1, e2 of r, from o) of the four nodes x.
void plane_coords(const double* x, const double* o, const double* r, double p[4][2]) {
  for (int k = 0; k < 4; ++k) {
    const double d[3] = {x[3 * k] - o[0], x[3 * k + 1] - o[1], x[3 * k + 2] - o[2]};
    p[k][0] = dot3(r, d);
    p[k][1] = dot3(r + 3, d);
  }
}

// In-plane coordinates q of the neighbour xn across edge j of the element x
// (in-plane coordinates p, outward unit normal n of the edge in the plane),
// with the neighbour turned about the edge into the element's plane: each of
// its nodes keeps its place along the edge and its distance from the edge
// within its own plane (normal e3n), and lies beyond the edge. Where the two
// shells are coplanar this is the neighbour as it lies; where they meet at a
// fold (at right angles the neighbour's nodes all lie above the edge) it is
// the neighbour's own shape, which the curvature's mapping reads: a height
// over the element's plane cannot describe a fold. False when the neighbour
// has no extent off the edge.
bool unfold_neighbour(const double* x, int j, const double* xn, const double* e3n, const double p[4][2],
                      const double* n, double q[4][2]) {
  const int j1 = (j + 1) % 4;
  const double* xa = x + 3 * j;
  double t[3] = {x[3 * j1] - xa[0], x[3 * j1 + 1] - xa[1], x[3 * j1 + 2] - xa[2]};
  normalize3(t);
  // The neighbour's direction off the edge within its plane, towards its centre.
  double m[3];
  for (int c = 0; c < 3; ++c) m[c] = 0.25 * (xn[c] + xn[3 + c] + xn[6 + c] + xn[9 + c]) - xa[c];
  const double mt = dot3(m, t), mn = dot3(m, e3n);
  for (int c = 0; c < 3; ++c) m[c] -= mt * t[c] + mn * e3n[c];
  const double lm = std::sqrt(dot3(m, m));
  if (!(lm > 0.0)) return false;
  for (double& v : m) v /= lm;
  double tau[2] = {p[j1][0] - p[j][0], p[j1][1] - p[j][1]};
  const double lt = std::hypot(tau[0], tau[1]);
  if (!(lt > 0.0)) return false;
  tau[0] /= lt;
  tau[1] /= lt;
  for (int k = 0; k < 4; ++k) {
    const double d[3] = {xn[3 * k] - xa[0], xn[3 * k + 1] - xa[1], xn[3 * k + 2] - xa[2]};
    const double s = dot3(d, t), h = dot3(d, m);
    q[k][0] = p[j][0] + s * tau[0] + h * n[0];
    q[k][1] = p[j][1] + s * tau[1] + h * n[1];
  }
  return true;
}

// Slope of the mean plane under w = p.K.p/2 as a linear map of K = (xx, yy,
// xy): G (2 x 3). False for a collapsed element.
bool slope_map(const double p[4][2], double G[2][3]) {
  const double d1[2] = {p[2][0] - p[0][0], p[2][1] - p[0][1]}, d2[2] = {p[3][0] - p[1][0], p[3][1] - p[1][1]};
  const double m1[2] = {0.5 * (p[0][0] + p[2][0]), 0.5 * (p[0][1] + p[2][1])};
  const double m2[2] = {0.5 * (p[1][0] + p[3][0]), 0.5 * (p[1][1] + p[3][1])};
  const double det = d1[0] * d2[1] - d1[1] * d2[0];
  const double scale = d1[0] * d1[0] + d1[1] * d1[1] + d2[0] * d2[0] + d2[1] * d2[1];
  if (!(std::fabs(det) > 1e-12 * scale)) return false;
  const double a1[3] = {m1[0] * d1[0], m1[1] * d1[1], m1[1] * d1[0] + m1[0] * d1[1]};
  const double a2[3] = {m2[0] * d2[0], m2[1] * d2[1], m2[1] * d2[0] + m2[0] * d2[1]};
  for (int c = 0; c < 3; ++c) {
    G[0][c] = (d2[1] * a1[c] - d1[1] * a2[c]) / det;
    G[1][c] = (-d2[0] * a1[c] + d1[0] * a2[c]) / det;
  }
  return true;
}

// Inverse of the 3 x 3 row-major matrix m; false when singular.
bool invert3(const double* m, double* inv) {
  const double c0 = m[4] * m[8] - m[5] * m[7], c1 = m[5] * m[6] - m[3] * m[8], c2 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c0 + m[1] * c1 + m[2] * c2;
  double norm = 0.0;
  for (int k = 0; k < 9; ++k) norm = std::max(norm, std::fabs(m[k]));
  if (!(std::fabs(det) > 1e-12 * norm * norm * norm)) return false;
  inv[0] = c0 / det;
  inv[1] = (m[2] * m[7] - m[1] * m[8]) / det;
  inv[2] = (m[1] * m[5] - m[2] * m[4]) / det;
  inv[3] = c1 / det;
  inv[4] = (m[0] * m[8] - m[2] * m[6]) / det;
  inv[5] = (m[2] * m[3] - m[0] * m[5]) / det;
  inv[6] = c2 / det;
  inv[7] = (m[1] * m[6] - m[0] * m[7]) / det;
  inv[8] = (m[0] * m[4] - m[1] * m[3]) / det;
  return true;
}

// Inverse of the point's curvature map C (rows: the rotations about its two
// edges and the warping distance, each per unit curvature) with its gain
// bounded. In a regular element the map's singular values, the warping row
// taken per unit of the element's length h, lie near h (between 0.7 h and
// 1.4 h on rectangles and skewed quadrilaterals); in an element crushed
// in-plane, whose two edges at a point come to lie along one line, the two
// edge rows measure nearly the same curvature and the smallest singular value
// falls towards zero. The point's curvature per unit rotation then grows
// without bound (hundreds of times 1/h in a crash tube's folded corner), and
// with it the frequency of its bending, far beyond the element's stable step,
// which takes a bending of gain 1/h: the point's bending strain swings from
// step to step and gives energy that no force has done. Each singular value
// below h/2 is taken as h/2 (the map keeps its directions, and the gain stays
// within twice a regular element's); above it the map is the plain inverse.
// The strains and the forces read the same map, so the bending stays
// work-conjugate. False when the map is not a finite number.
bool bounded_curvature_map(const double* C, double h, double* Ci) {
  const double floor = 0.5 * h;
  const double Cs[9] = {C[0], C[1], C[2], C[3], C[4], C[5], C[6] / h, C[7] / h, C[8] / h};
  const double c0 = Cs[4] * Cs[8] - Cs[5] * Cs[7], c1 = Cs[5] * Cs[6] - Cs[3] * Cs[8], c2 = Cs[3] * Cs[7] - Cs[4] * Cs[6];
  const double det = Cs[0] * c0 + Cs[1] * c1 + Cs[2] * c2;
  double frob = 0.0;
  for (int k = 0; k < 9; ++k) frob += Cs[k] * Cs[k];
  if (!std::isfinite(det) || !std::isfinite(frob) || !(frob > 0.0)) return false;
  // The smallest singular value is at least |det| / (s1 s2) >= 2 |det| / |C|^2.
  if (2.0 * std::fabs(det) >= floor * frob) return invert3(C, Ci);
  // Eigen-decomposition of Cs^T Cs (cyclic Jacobi).
  double A[3][3], V[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) A[r][c] = Cs[r] * Cs[c] + Cs[3 + r] * Cs[3 + c] + Cs[6 + r] * Cs[6 + c];
  for (int sweep = 0; sweep < 30; ++sweep) {
    const double off = A[0][1] * A[0][1] + A[0][2] * A[0][2] + A[1][2] * A[1][2];
    if (!(off > 1e-30 * frob * frob)) break;
    for (int pq = 0; pq < 3; ++pq) {
      const int P = pq == 2 ? 1 : 0, Q = pq == 0 ? 1 : 2;
      if (A[P][Q] == 0.0) continue;
      const double theta = 0.5 * (A[Q][Q] - A[P][P]) / A[P][Q];
      const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
      const double cs = 1.0 / std::sqrt(t * t + 1.0), sn = t * cs;
      for (int k = 0; k < 3; ++k) {
        const double akp = A[k][P], akq = A[k][Q];
        A[k][P] = cs * akp - sn * akq;
        A[k][Q] = sn * akp + cs * akq;
      }
      for (int k = 0; k < 3; ++k) {
        const double apk = A[P][k], aqk = A[Q][k];
        A[P][k] = cs * apk - sn * aqk;
        A[Q][k] = sn * apk + cs * aqk;
      }
      for (int k = 0; k < 3; ++k) {
        const double vkp = V[k][P], vkq = V[k][Q];
        V[k][P] = cs * vkp - sn * vkq;
        V[k][Q] = sn * vkp + cs * vkq;
      }
    }
  }
  // Ci = sum_k v_k (Cs v_k)^T / (s_k max(s_k, floor)), then the warping column
  // back to a distance.
  for (int k = 0; k < 9; ++k) Ci[k] = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double lam = A[k][k];
    if (!(lam > 0.0)) continue;
    const double sv = std::sqrt(lam);
    const double wgt = 1.0 / (sv * std::max(sv, floor));
    const double v[3] = {V[0][k], V[1][k], V[2][k]};
    double u[3];
    for (int r = 0; r < 3; ++r) u[r] = Cs[3 * r] * v[0] + Cs[3 * r + 1] * v[1] + Cs[3 * r + 2] * v[2];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) Ci[3 * r + c] += wgt * v[r] * u[c];
  }
  for (int r = 0; r < 3; ++r) Ci[3 * r + 2] /= h;
  for (int k = 0; k < 9; ++k)
    if (!std::isfinite(Ci[k])) return false;
  return true;
}

// A rigid shell holds a clamped edge straight and level, so the element
// beside it bends across the edge as the clamp makes it: its height grows as
// the square of the distance s from the edge (in units of the element's
// extent across it), and with it the curvature along the edge (as s^2) and
// the twist (as s), both nil at the edge. The element's own measures of these
// (the rotations about its other edges and its warping) are those of its
// mean plane, which passes through the middle of its height: at the point
// they are 2 s^2 and 2 s times them. The curvature across the edge is the
// edge's own (the rotation against the clamp). Exact for any height
// W(t) s^2 with W quadratic along the edge, t the edge direction.
double clamp_distance(int i, int j) {
  const double xi = kPointXi[i], eta = kPointEta[i];
  switch (j) {
    case 0: return 0.5 * (1.0 + eta);
    case 1: return 0.5 * (1.0 - xi);
    case 2: return 0.5 * (1.0 - eta);
    default: return 0.5 * (1.0 + xi);
  }
}

// Ci = S Ci, with S taking the curvature (xx, yy, xy) in the element frame
// to the clamp's profile at distance s from an edge along the unit d.
void clamp_profile(const double* d, double s, double* Ci) {
  const double t[2] = {d[0], d[1]}, n[2] = {-d[1], d[0]};
  const double ftt = 2.0 * s * s, fnt = 2.0 * s;
  // Components of a tensor K = (xx, yy, xy) along n n, t t and sym(n t), and
  // back: K = Knn nn + Ktt tt + 2 Knt sym(n t).
  const double Wnn[3] = {n[0] * n[0], n[1] * n[1], 2.0 * n[0] * n[1]};
  const double Wtt[3] = {t[0] * t[0], t[1] * t[1], 2.0 * t[0] * t[1]};
  const double Wnt[3] = {n[0] * t[0], n[1] * t[1], n[0] * t[1] + n[1] * t[0]};
  const double Bnn[3] = {n[0] * n[0], n[1] * n[1], n[0] * n[1]};
  const double Btt[3] = {t[0] * t[0], t[1] * t[1], t[0] * t[1]};
  const double Bnt[3] = {2.0 * n[0] * t[0], 2.0 * n[1] * t[1], n[0] * t[1] + n[1] * t[0]};
  double S[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) S[3 * r + c] = Bnn[r] * Wnn[c] + ftt * Btt[r] * Wtt[c] + fnt * Bnt[r] * Wnt[c];
  double out[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[3 * r + c] = S[3 * r] * Ci[c] + S[3 * r + 1] * Ci[3 + c] + S[3 * r + 2] * Ci[6 + c];
  std::copy_n(out, 9, Ci);
}

// Per in-plane point i: the inverse Ci of the map from K to (rotation of
// edge i-1, rotation of edge i, warping distance), and Q taking K in the
// element frame to the point's tangent frame (xx, yy, xy tensor parts).
struct BendMaps {
  double Ci[4][9];
  double Q[4][9];
  bool ok[4] = {false, false, false, false};
};
BendMaps bend_maps(const ShellArrays& a, int64_t e, const double* x, const double* nrm, const Twist& tw) {
  BendMaps b;
  const double* r = a.rmat + 9 * e;
  double p[4][2], GM[2][3];
  plane_coords(x, x, r, p);
  if (!slope_map(p, GM)) return b;
  double row[5][3];
  bool clamped[4] = {false, false, false, false};
  double edge_dir[4][2] = {};
  for (int j = 0; j < 4; ++j) {
    const int j1 = (j + 1) % 4;
    double n[2] = {p[j1][1] - p[j][1], -(p[j1][0] - p[j][0])};
    const double len = std::hypot(n[0], n[1]);
    if (!(len > 0.0)) return b;
    n[0] /= len;
    n[1] /= len;
    edge_dir[j][0] = -n[1];
    edge_dir[j][1] = n[0];
    double q[4][2], GN[2][3];
    const int64_t nb = quad_neighbour(a, e, j, &clamped[j]);
    bool have = false;
    if (nb >= 0) {
      double xn[12];
      for (int k = 0; k < 4; ++k) {
        const int64_t nd = a.node[4 * nb + k] - 1;
        for (int c = 0; c < 3; ++c) xn[3 * k + c] = a.coord[3 * nd + c];
      }
      have = unfold_neighbour(x, j, xn, a.rmat + 9 * nb + 6, p, n, q) && slope_map(q, GN);
    }
    if (!have) {
      // No single deformable quadrilateral beyond: the element's mirror image
      // in the edge (a free edge, a symmetry plane, a rigid or a triangular
      // neighbour).
      for (int k = 0; k < 4; ++k) {
        const double s = (p[k][0] - p[j][0]) * n[0] + (p[k][1] - p[j][1]) * n[1];
        q[k][0] = p[k][0] - 2.0 * s * n[0];
        q[k][1] = p[k][1] - 2.0 * s * n[1];
      }
      if (!slope_map(q, GN)) return b;
    }
    for (int c = 0; c < 3; ++c) row[j][c] = n[0] * (GN[0][c] - GM[0][c]) + n[1] * (GN[1][c] - GM[1][c]);
  }
  // Warping distance sum g_k w_k under w = p.K.p/2, in the strain's sign.
  for (int c = 0; c < 3; ++c) row[4][c] = 0.0;
  for (int k = 0; k < 4; ++k) {
    row[4][0] -= 0.5 * tw.g[k] * p[k][0] * p[k][0];
    row[4][1] -= 0.5 * tw.g[k] * p[k][1] * p[k][1];
    row[4][2] -= tw.g[k] * p[k][0] * p[k][1];
  }
  // The element's length, as its stable step takes it: the shortest side,
  // the area over the longest side, sqrt(2) times the area over the longer
  // diagonal.
  double lmin = 0.0, lmax = 0.0;
  for (int j = 0; j < 4; ++j) {
    const int j1 = (j + 1) % 4;
    const double l = std::hypot(p[j1][0] - p[j][0], p[j1][1] - p[j][1]);
    lmin = j == 0 ? l : std::min(lmin, l);
    lmax = std::max(lmax, l);
  }
  const double e1[2] = {p[2][0] - p[0][0], p[2][1] - p[0][1]}, e2[2] = {p[3][0] - p[1][0], p[3][1] - p[1][1]};
  const double area = 0.5 * std::fabs(e1[0] * e2[1] - e1[1] * e2[0]);
  const double dmax = std::max(std::hypot(e1[0], e1[1]), std::hypot(e2[0], e2[1]));
  const double h = std::min({lmin, area / lmax, std::sqrt(2.0) * area / dmax});
  if (!(h > 0.0)) return b;
  for (int i = 0; i < 4; ++i) {
    const int jm = (i + 3) % 4;
    const double C[9] = {row[jm][0], row[jm][1], row[jm][2], row[i][0], row[i][1], row[i][2],
                         row[4][0],  row[4][1],  row[4][2]};
    b.ok[i] = bounded_curvature_map(C, h, b.Ci[i]);
    if (b.ok[i])
      for (int j = 0; j < 4; ++j)
        if (clamped[j]) clamp_profile(edge_dir[j], clamp_distance(i, j), b.Ci[i]);
    double t[6];
    shellq_tangent_frame(nrm + 3 * i, t);
    const double t1x = t[0], t1y = t[1], t2x = t[3], t2y = t[4];
    const double Q[9] = {t1x * t1x, t1y * t1y, 2.0 * t1x * t1y, t2x * t2x, t2y * t2y, 2.0 * t2x * t2y,
                         t1x * t2x, t1y * t2y, t1x * t2y + t1y * t2x};
    std::copy_n(Q, 9, b.Q[i]);
  }
  return b;
}

// y = M x for a row-major 3 x 3 M; y = M^T x.
inline void mul3(const double* M, const double* x, double* y) {
  for (int r = 0; r < 3; ++r) y[r] = M[3 * r] * x[0] + M[3 * r + 1] * x[1] + M[3 * r + 2] * x[2];
}
inline void mul3t(const double* M, const double* x, double* y) {
  for (int c = 0; c < 3; ++c) y[c] = M[c] * x[0] + M[3 + c] * x[1] + M[6 + c] * x[2];
}

// Element frame e1, e2, e3 (9 values) of the four node positions x.
void element_frame(const double (*x)[3], double* frame) {
  double d1[3], d2[3];
  for (int c = 0; c < 3; ++c) {
    d1[c] = x[2][c] - x[0][c];
    d2[c] = x[3][c] - x[1][c];
    frame[c] = x[1][c] - x[0][c] + x[2][c] - x[3][c];
  }
  cross3(d1, d2, frame + 6);
  normalize3(frame + 6);
  normalize3(frame);
  cross3(frame + 6, frame, frame + 3);
  normalize3(frame + 3);
}

}  // namespace

void shell::shell_tables(ShellArrays& a) {
  a.coord = seg::need(ip_node_coord, 3 * int64_t{iglobal(w::node_count)});
  a.velo = seg::need(ip_node_velo, 3 * int64_t{iglobal(w::node_count)});
  const seg::Materials m = seg::materials();
  a.part_matid = m.part_matid;
  a.mat_type = m.mat_type;
  a.mat_parm = m.mat_parm;
  a.part_rdata = seg::optional(ip_part_rdata, 1000 * int64_t{iglobal(w::part_count)});
  a.shell_face = seg::optional(ip_shell_face, iglobal(w::shell_count));
  a.face_area = seg::optional(ip_face_area, iglobal(w::face_count));
  const int64_t edges = iglobal(w::edge_count);
  a.edge_mbend = edges > 0 ? seg::optional(ip_edge_mbend, 3 * edges) : nullptr;
  a.edges = a.edge_mbend != nullptr ? edges : 0;
  a.shells = iglobal(w::shell_count);
  a.edge_ptr = edges > 0 ? seg::optional(ip_edge_2, edges + 1) : nullptr;
  a.edge_list = a.edge_ptr != nullptr && a.edge_ptr[edges] > 1 ? seg::optional(ip_edge_3, 2 * int64_t{a.edge_ptr[edges] - 1}) : nullptr;
  a.to_t = a.shells > 0 ? seg::optional(ip_shell_to_shellt, a.shells) : nullptr;
  a.to_q = a.shells > 0 ? seg::optional(ip_shell_to_shellq, a.shells) : nullptr;
  a.shell_pid = a.shells > 0 ? seg::optional(ip_shell_pid, a.shells) : nullptr;
}

ShellArrays shellq_arrays() {
  ShellArrays a;
  const int32_t n = iglobal(w::shellq_count);
  if (n <= 0) return a;
  a.count = n;
  a.node = seg::need(ip_shellq_node, 4 * int64_t{n});
  a.pid = seg::need(ip_shellq_pid, n);
  a.to_shell = seg::need(ip_shellq_to_shell, n);
  a.fail = seg::need(ip_shellq_fail, n);
  a.edge = seg::optional(ip_shellq_edge, 4 * int64_t{n});
  a.rmat = seg::need(ip_shellq_rmat, 9 * int64_t{n});
  a.dxi_dx = seg::need(ip_shellq_dxi_dx, 36 * int64_t{n});
  a.lmat = seg::need(ip_shellq_lmat, 12 * int64_t{n});
  a.volume = seg::need(ip_shellq_volume, 20 * int64_t{n});
  a.thick = seg::need(ip_shellq_thick, 20 * int64_t{n});
  a.zpos = seg::need(ip_shellq_zpos, 20 * int64_t{n});
  a.stress = seg::need(ip_shellq_stress, 120 * int64_t{n});
  a.strain = seg::need(ip_shellq_strain, 120 * int64_t{n});
  a.deps = seg::need(ip_shellq_deps, 120 * int64_t{n});
  a.dang = seg::optional(ip_shellq_dang, 4 * int64_t{n});
  a.mbend = seg::optional(ip_shellq_mbend, 4 * int64_t{n});
  a.warp = seg::optional(ip_shellq_warp, n);
  a.ewarp = seg::optional(ip_shellq_ewarp, n);
  a.stiffness = seg::optional(ip_shellq_stiffness, 6 * int64_t{n});
  a.mscale = seg::optional(ip_shellq_mscale, 2 * int64_t{n});
  shell_tables(a);
  return a;
}

void shellq_direction_1(int32_t v, double* frame, const double* coord, const int32_t* shellq_node) {
  const int32_t* n = shellq_node + 4 * int64_t{v - 1};
  double x[4][3];
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 3; ++c) x[k][c] = coord[3 * int64_t{n[k] - 1} + c];
  element_frame(x, frame);
}

void shellq_tangent_frame(const double* a, double* t) {
  const double c = 1.0 / (std::fabs(a[2]) + 1.0);
  const double s = std::signbit(a[2]) ? -1.0 : 1.0;
  t[0] = 1.0 - a[0] * a[0] * c;
  t[1] = -a[0] * a[1] * c;
  t[2] = -s * a[0];
  t[3] = -a[0] * a[1] * c;
  t[4] = 1.0 - a[1] * a[1] * c;
  t[5] = -s * a[1];
}

void shellq_bending_transform(const double* d, const double* n, double* T) {
  double t[6];
  shellq_tangent_frame(n, t);
  const double p = dot3(t, d), q = dot3(t + 3, d);
  const double r = p * p + q * q;
  if (r > 2.2250738585072014e-308) {
    T[0] = q * q / r;
    T[1] = p * p / r;
    T[2] = -2.0 * p * q / r;
  } else {
    T[0] = T[1] = T[2] = 0.0;
  }
}

void shellq_surface_normals(const double* x, const double* rmat, double* normals) {
  for (int i = 0; i < 4; ++i) {
    const double xi = kPointXi[i], eta = kPointEta[i];
    double gx[3], ge[3], n[3];
    for (int c = 0; c < 3; ++c) {
      gx[c] = 0.25 * ((1 - eta) * (x[3 + c] - x[c]) + (1 + eta) * (x[6 + c] - x[9 + c]));
      ge[c] = 0.25 * ((1 - xi) * (x[9 + c] - x[c]) + (1 + xi) * (x[6 + c] - x[3 + c]));
    }
    cross3(gx, ge, n);
    normalize3(n);
    to_local(rmat, n, normals + 3 * i);
  }
}

void shellq_velgrad(const ShellArrays& a, double dt) {
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    double* r = a.rmat + 9 * e;
    shellq_direction_1(static_cast<int32_t>(e + 1), r, a.coord, a.node);
    // The strains of the step are taken halfway through it, on the nodes'
    // places x - dt/2 v, in the element's frame there: the rate of a rigid
    // rotation is skew on that configuration (at the end of the step a shell
    // that turns would take a stretch of 1 - cos of the angle turned, every
    // step), and the increment, in the frame halfway between those in which
    // the stresses before and after it do their work, does with each of them
    // the work their forces do (in the frame of the end it would turn
    // against the stress of the start by the element's turn of the step, and
    // an element that shears and turns would gain energy from it).
    double xg[4][3], rm[9];
    for (int k = 0; k < 4; ++k) {
      const int64_t n = a.node[4 * e + k] - 1;
      for (int c = 0; c < 3; ++c) xg[k][c] = a.coord[3 * n + c] - 0.5 * dt * a.velo[3 * n + c];
    }
    element_frame(xg, rm);
    double x[4][3], u[4][3], xm[4][3];
    for (int k = 0; k < 4; ++k) {
      const int64_t n = a.node[4 * e + k] - 1;
      to_local(r, a.coord + 3 * n, x[k]);
      to_local(rm, xg[k], xm[k]);
      to_local(rm, a.velo + 3 * n, u[k]);
    }
    for (int i = 0; i < 4; ++i) {
      double J[9] = {}, Ji[9], det = 0.0, ux[3] = {}, ue[3] = {};
      double Jm[9] = {}, Jmi[9], detm = 0.0;
      for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) {
          J[c] += dn_dxi(i, k) * x[k][c];
          J[3 + c] += dn_deta(i, k) * x[k][c];
          Jm[c] += dn_dxi(i, k) * xm[k][c];
          Jm[3 + c] += dn_deta(i, k) * xm[k][c];
          ux[c] += dn_dxi(i, k) * u[k][c];
          ue[c] += dn_deta(i, k) * u[k][c];
        }
      cross3(J, J + 3, J + 6);
      normalize3(J + 6);
      inv_3x3(J, Ji, det);
      cross3(Jm, Jm + 3, Jm + 6);
      normalize3(Jm + 6);
      inv_3x3(Jm, Jmi, detm);
      double* dxi = a.dxi_dx + 36 * e + 9 * i;
      // The membrane reads of the in-plane gradient only its stretching
      // rates and the sum of its two shear rates.
      double* L = a.lmat + 12 * e + 3 * i;
      std::fill_n(L, 3, 0.0);
      if (!(det > 0.0)) {
        erode_element(static_cast<int32_t>(e + 1), 92, 5);
        std::fill_n(dxi, 9, 0.0);
        continue;
      }
      std::copy_n(Ji, 9, dxi);
      share_layer_thickness(a.thick, 20 * e + i, 4);
      double* th = a.thick + 20 * e;
      double* vol = a.volume + 20 * e;
      double* z = a.zpos + 20 * e;
      double tau[5], total = 0.0;
      for (int k = 0; k < 5; ++k) {
        vol[4 * k + i] = det * th[4 * k + i];
        tau[k] = th[4 * k + i] / kLobatto[k];
        total += th[4 * k + i];
      }
      double zk[5];
      zk[0] = 0.0;
      zk[1] = (tau[0] + tau[1]) * kHalfOuter;
      zk[2] = zk[1] + (tau[1] + tau[2]) * kHalfInner;
      zk[3] = zk[2] + (tau[2] + tau[3]) * kHalfInner;
      zk[4] = zk[3] + (tau[3] + tau[4]) * kHalfOuter;
      if (zk[4] <= 0.0) {
        erode_element(static_cast<int32_t>(e + 1), 92, 5);
        for (int k = 0; k < 5; ++k) z[4 * k + i] = zk[k];
      } else {
        for (int k = 0; k < 5; ++k) z[4 * k + i] = (zk[k] / zk[4] - 0.5) * total;
      }
      // A point collapsed halfway takes the present configuration.
      const double* Jg = detm > 0.0 ? Jmi : Ji;
      // G(p, q) = du_p/dx_q in the components of the frame of the strains.
      double G[9];
      for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) G[p + 3 * q] = ux[p] * Jg[3 * q] + ue[p] * Jg[1 + 3 * q];
      const double nrm[3] = {Jg[2], Jg[5], Jg[8]};
      double t[6];
      shellq_tangent_frame(nrm, t);
      double Gt1[3], Gt2[3];
      for (int p = 0; p < 3; ++p) {
        Gt1[p] = G[p] * t[0] + G[p + 3] * t[1] + G[p + 6] * t[2];
        Gt2[p] = G[p] * t[3] + G[p + 3] * t[4] + G[p + 6] * t[5];
      }
      L[0] = dot3(t, Gt1);
      L[1] = dot3(t + 3, Gt2);
      L[2] = dot3(t, Gt2) + dot3(t + 3, Gt1);
    }
  }
}

void shellq_membrane_strain(const ShellArrays& a, double dt) {
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    const PlaneStress ps = plane_stress(material_row(a, a.pid[e]));
    for (int k = 0; k < 5; ++k)
      for (int i = 0; i < 4; ++i) {
        const int64_t p = 20 * e + 4 * k + i;
        const double* L = a.lmat + 12 * e + 3 * i;
        membrane_point_increment(a, p, L[0], L[1], L[2], ps, dt);
      }
  }
}

void shellq_bending_strain(const ShellArrays& a, double dt) {
  if (a.dang == nullptr) return;
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    const PlaneStress ps = plane_stress(material_row(a, a.pid[e]));
    double x[12], nrm[12];
    const double* r = a.rmat + 9 * e;
    node_positions(a, e, x);
    shellq_surface_normals(x, r, nrm);
    const Twist tw = twist_of(a, e, x);
    if (!tw.ok) continue;
    // Warping increment of the step: its rate through the warping weights.
    double step_warp = 0.0;
    for (int k = 0; k < 4; ++k) step_warp += dt * tw.g[k] * dot3(tw.n, a.velo + 3 * (int64_t{a.node[4 * e + k]} - 1));
    const BendMaps bm = bend_maps(a, e, x, nrm, tw);
    for (int i = 0; i < 4; ++i) {
      if (!bm.ok[i]) continue;
      // The hinge increment is half the relative rotation on the edge.
      const double d[3] = {2.0 * a.dang[4 * e + (i + 3) % 4], 2.0 * a.dang[4 * e + i], step_warp};
      double K[3], Kt[3];
      mul3(bm.Ci[i], d, K);
      mul3(bm.Q[i], K, Kt);
      for (int k = 0; k < 5; ++k) {
        const int64_t p = 20 * e + 4 * k + i;
        const double z = a.zpos[p];
        const double add[3] = {z * Kt[0], z * Kt[1], 2.0 * z * Kt[2]};
        bending_point_increment(a, p, add, ps);
      }
    }
  }
}

void shellq_membrane_forces(const ShellArrays& a, double* node_force) {
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    double f[4][3] = {};
    for (int i = 0; i < 4; ++i) {
      const double* Ji = a.dxi_dx + 36 * e + 9 * i;
      const double nrm[3] = {Ji[2], Ji[5], Ji[8]};
      double t[6];
      shellq_tangent_frame(nrm, t);
      const double r1[3] = {Ji[0], Ji[3], Ji[6]}, r2[3] = {Ji[1], Ji[4], Ji[7]};
      const double gx[2] = {dot3(t, r1), dot3(t + 3, r1)};
      const double ge[2] = {dot3(t, r2), dot3(t + 3, r2)};
      double nxx = 0.0, nyy = 0.0, nxy = 0.0;
      for (int k = 0; k < 5; ++k) {
        const int64_t p = 20 * e + 4 * k + i;
        const double v = a.volume[p];
        nxx += v * a.stress[6 * p];
        nyy += v * a.stress[6 * p + 1];
        nxy += v * a.stress[6 * p + 3];
      }
      const double ax = nxx * gx[0] + nxy * gx[1], bx = nxy * gx[0] + nyy * gx[1];
      const double ae = nxx * ge[0] + nxy * ge[1], be = nxy * ge[0] + nyy * ge[1];
      double Fx[3], Fe[3];
      for (int c = 0; c < 3; ++c) {
        Fx[c] = t[c] * ax + t[3 + c] * bx;
        Fe[c] = t[c] * ae + t[3 + c] * be;
      }
      for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) f[k][c] += Fx[c] * dn_dxi(i, k) + Fe[c] * dn_deta(i, k);
    }
    const double* r = a.rmat + 9 * e;
    for (int k = 0; k < 4; ++k) {
      const int64_t n = a.node[4 * e + k] - 1;
      for (int c = 0; c < 3; ++c)
        node_force[3 * n + c] -= f[k][0] * r[c] + f[k][1] * r[3 + c] + f[k][2] * r[6 + c];
    }
  }
}

// Generalised forces of element e's bending stresses: mu[j] work-conjugate to
// the relative rotation on edge j, *warp to the warping distance.
static void bending_resultants(const ShellArrays& a, int64_t e, double* mu, double* warp) {
  for (int j = 0; j < 4; ++j) mu[j] = 0.0;
  *warp = 0.0;
  double x[12], nrm[12];
  node_positions(a, e, x);
  shellq_surface_normals(x, a.rmat + 9 * e, nrm);
  const Twist tw = twist_of(a, e, x);
  if (!tw.ok) return;
  const BendMaps bm = bend_maps(a, e, x, nrm, tw);
  for (int i = 0; i < 4; ++i) {
    if (!bm.ok[i]) continue;
    double m[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < 5; ++k) {
      const int64_t p = 20 * e + 4 * k + i;
      const double* sg = a.stress + 6 * p;
      const double vz = a.volume[p] * a.zpos[p];
      m[0] += vz * sg[0];
      m[1] += vz * sg[1];
      m[2] += 2.0 * vz * sg[3];
    }
    double conj[3], F[3];
    mul3t(bm.Q[i], m, conj);
    mul3t(bm.Ci[i], conj, F);
    mu[(i + 3) % 4] += F[0];
    mu[i] += F[1];
    *warp += F[2];
  }
}

void shellq_bending_moments(const ShellArrays& a) {
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    double mu[4], warp;
    bending_resultants(a, e, mu, &warp);
    for (int j = 0; j < 4; ++j) {
      if (a.mbend != nullptr) a.mbend[4 * e + j] = mu[j];
      // Work-conjugate to the shell's own rotation increment (half the
      // relative rotation): twice mu.
      feed_edge_moment(a, 4 * e + j, 2.0 * mu[j]);
    }
  }
}

void shellq_bending_forces(const ShellArrays& a, double* node_force) {
  if (a.mbend == nullptr) return;
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    double x[12], p[4][2];
    node_positions(a, e, x);
    const double* r = a.rmat + 9 * e;
    plane_coords(x, x, r, p);
    // The mean plane's slope g follows the node heights w through the
    // diagonals: g.d1 = w3 - w1, g.d2 = w4 - w2.
    const double d1[2] = {p[2][0] - p[0][0], p[2][1] - p[0][1]}, d2[2] = {p[3][0] - p[1][0], p[3][1] - p[1][1]};
    const double det = d1[0] * d2[1] - d1[1] * d2[0];
    if (!(std::fabs(det) > 0.0)) continue;
    const double c1[2] = {d2[1] / det, -d2[0] / det}, c2[2] = {-d1[1] / det, d1[0] / det};
    for (int j = 0; j < 4; ++j) {
      const int j1 = (j + 1) % 4;
      double n[2] = {p[j1][1] - p[j][1], -(p[j1][0] - p[j][0])};
      const double len = std::hypot(n[0], n[1]);
      if (!(len > 0.0)) continue;
      n[0] /= len;
      n[1] /= len;
      const double M = 0.5 * hinge_moment(a, 4 * e + j, 2.0 * a.mbend[4 * e + j]);
      // Rotation about the edge: the slope along its outward normal.
      const double s1 = n[0] * c1[0] + n[1] * c1[1], s2 = n[0] * c2[0] + n[1] * c2[1];
      const double f[4] = {2.0 * M * s1, 2.0 * M * s2, -2.0 * M * s1, -2.0 * M * s2};
      for (int k = 0; k < 4; ++k) {
        const int64_t nd = a.node[4 * e + k] - 1;
        for (int c = 0; c < 3; ++c) node_force[3 * nd + c] += f[k] * r[6 + c];
      }
    }
  }
}

void shellq_warping_forces(const ShellArrays& a, double* node_force) {
  // The element's warping carries the twist of the bending strain: its
  // generalised force acts through the warping weights. No separate warping
  // spring remains, so the warping work stays zero.
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    double x[12];
    node_positions(a, e, x);
    const Twist tw = twist_of(a, e, x);
    if (!tw.ok) continue;
    double mu[4], F;
    bending_resultants(a, e, mu, &F);
    for (int k = 0; k < 4; ++k) {
      const int64_t nd = a.node[4 * e + k] - 1;
      for (int c = 0; c < 3; ++c) node_force[3 * nd + c] -= tw.g[k] * F * tw.n[c];
    }
  }
  double total = 0.0;
  if (a.ewarp != nullptr)
    for (int64_t e = 0; e < a.count; ++e) total += a.ewarp[e];
  rglobal(w::warping_energy) = -total;
}

void shell::shell_step_bookkeeping(const ShellArrays& a, int64_t e, int32_t family, double dte, double& dt_min,
                                   int32_t& elem_min, int32_t& family_min) {
  const int32_t part = a.pid[e];
  const int32_t v = static_cast<int32_t>(e + 1);
  double* prow = a.part_rdata != nullptr ? a.part_rdata + 1000 * int64_t{part - 1} : nullptr;
  if (prow != nullptr && dte < prow[5]) {
    erode_element(v, family, 1);
    return;
  }
  rglobal(w::dt_shell_min) = min_keeping_nan(rglobal(w::dt_shell_min), dte);
  if (prow != nullptr && dte < prow[51]) {
    prow[50] = static_cast<double>(static_cast<float>(element_i2u(a.to_shell[e], 100)));
    prow[51] = dte;
  }
  if (dte < dt_min) {
    dt_min = dte;
    elem_min = v;
    family_min = family;
  }
  double eff = dte;
  if (iglobal(w::freq_cut_count) == 0 && dte < rglobal(w::dt_min)) {
    double f = (rglobal(w::dt_min) / dte) * (rglobal(w::dt_min) / dte);
    eff = rglobal(w::dt_min);
    if (f > rglobal(w::mass_scale_max)) {
      eff = std::sqrt(rglobal(w::mass_scale_max) / f) * rglobal(w::dt_min);
      f = rglobal(w::mass_scale_max);
    }
    if (a.mscale != nullptr) {
      a.mscale[2 * e + 1] = std::max(a.mscale[2 * e], a.mscale[2 * e + 1]);
      a.mscale[2 * e] = f;
    }
    if (prow != nullptr && f > prow[39]) {
      prow[39] = f;
      prow[40] = static_cast<double>(static_cast<float>(element_i2u(v, family)));
    }
  } else if (a.mscale != nullptr) {
    a.mscale[2 * e] = 0.0;
  }
  rglobal(w::dt_critical) = min_keeping_nan(rglobal(w::dt_critical), eff);
}

void compute_time_step_size_shellq(const ShellArrays& a, double& dt_min, int32_t& elem_min, int32_t& family_min) {
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    const int32_t part = a.pid[e];
    const double* row = material_row(a, part);
    const double c = membrane_wave_speed(row);
    if (!(c > 0.0)) continue;
    double t = 0.0;
    for (int i = 0; i < 4; ++i) {
      double s = 0.0;
      for (int k = 0; k < 5; ++k) s += a.thick[20 * e + 4 * k + i];
      t = std::max(t, s);
    }
    double x[12];
    node_positions(a, e, x);
    double lmin = 0.0, lmax = 0.0;
    for (int j = 0; j < 4; ++j) {
      const int j1 = (j + 1) % 4;
      const double d[3] = {x[3 * j1] - x[3 * j], x[3 * j1 + 1] - x[3 * j + 1], x[3 * j1 + 2] - x[3 * j + 2]};
      const double l = std::sqrt(dot3(d, d));
      lmin = j == 0 ? l : std::min(lmin, l);
      lmax = std::max(lmax, l);
    }
    // Length of the element's highest in-plane mode: the shortest side, the
    // area over the longest side, and sqrt(2) times the area over the longer
    // diagonal. The last governs skewed elements of nearly equal sides: a
    // rhombus's highest mode lies below its height (0.87 of it at 45 degrees,
    // 0.82 at 20), about 0.9 of sqrt(2) A / diagonal. All three equal the
    // side of a square.
    double dmax = 0.0;
    for (int j = 0; j < 2; ++j) {
      const double d[3] = {x[3 * (j + 2)] - x[3 * j], x[3 * (j + 2) + 1] - x[3 * j + 1], x[3 * (j + 2) + 2] - x[3 * j + 2]};
      dmax = std::max(dmax, std::sqrt(dot3(d, d)));
    }
    const double A = face_area(a, e);
    const double h = lmax > 0.0 ? std::min({lmin, A / lmax, std::sqrt(2.0) * A / dmax}) : 0.0;
    if (!(h > 0.0)) continue;
    double dte = 1.0 / std::sqrt((c / h) * (c / h) + (c * t / (h * h)) * (c * t / (h * h)));
    if (a.stiffness != nullptr) {
      const double s3 = a.stiffness[6 * e + 2], s4 = a.stiffness[6 * e + 3];
      if (s3 > 0.0 && lmin > 0.0) {
        const double z = (1.0 - s4) * s3 / lmin;
        dte *= std::sqrt(z * z + 1.0) - z;
      }
    }
    shell_step_bookkeeping(a, e, 92, dte, dt_min, elem_min, family_min);
  }
}
