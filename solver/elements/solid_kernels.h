// Shared pieces of the solid element passes: shape-function derivative
// tables at the integration points, node gathering, 3x3 products and the
// per-point strain and force steps. Internal to the family sources.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "solver/elements/element_shape.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"
#include "solver/util/math_inline.h"

namespace solid {

// D = 3 (hexahedra, by xi) or 4 (tetrahedra, by the volume coordinates).
template <int F, int N, int P, int D>
struct Table {
  double n[P][N];
  double dn[P][N][D];
  double w[P];
  Table() {
    for (int p = 0; p < P; ++p) {
      const double* at = ip_parametric_position(F, p + 1);
      // Volume coordinates scaled to sum to 1: off that plane the tangents
      // of a translated element differ and a rigid shift would strain it.
      double xi[4] = {at[0], at[1], at[2], at[3]};
      if (F == 1 || F == 3 || F == 5) {
        const double sum = xi[0] + xi[1] + xi[2] + xi[3];
        for (double& c : xi) c /= sum;
      } else if (F == 8 || F == 9) {
        const double sum = xi[0] + xi[1] + xi[2];
        for (int c = 0; c < 3; ++c) xi[c] /= sum;
      }
      double v[64], d[4 * 64];
      element_sfun(xi, F, v);
      element_sfun_deriv(xi, F, d);
      for (int k = 0; k < N; ++k) {
        n[p][k] = v[k];
        for (int c = 0; c < D; ++c) dn[p][k][c] = d[D * k + c];
      }
      w[p] = ip_quadrature_weight(F, p + 1);
    }
  }
};

// The family's table, built on first use.
template <int F, int N, int P, int D>
const Table<F, N, P, D>& table_of() {
  static const Table<F, N, P, D> t;
  return t;
}

inline constexpr double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Material type of element e (from 0) through its part; 0 when unknown.
inline int32_t type_of(int32_t e, const int32_t* pid, const int32_t* part_matid, const int32_t* mat_type) {
  if (pid == nullptr || part_matid == nullptr || mat_type == nullptr) return 0;
  const int32_t p = pid[e];
  if (p < 1 || p > iglobal(w::part_count)) return 0;
  const int32_t m = part_matid[p - 1];
  return m >= 1 && m <= iglobal(w::material_count) ? mat_type[m - 1] : 0;
}

template <int N>
inline void gather(const int32_t* nodes, const double* coord, double (&x)[N][3]) {
  for (int n = 0; n < N; ++n) {
    const double* c = coord + 3 * (int64_t{nodes[n]} - 1);
    x[n][0] = c[0];
    x[n][1] = c[1];
    x[n][2] = c[2];
  }
}

// c = a b, column by column.
inline void mat_mul(const double* a, const double* b, double* c) {
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) c[i + 3 * k] = a[i] * b[3 * k] + a[i + 3] * b[1 + 3 * k] + a[i + 6] * b[2 + 3 * k];
}

// F (or F F0 when flagged, F0 the nine values at f0 + at) into fm. A model
// without initial deformations holds no f0 (null): it is read only when
// flagged.
inline void store_f(const double* f, const double* f0, int64_t at, bool flagged, double* fm) {
  if (flagged) mat_mul(f, f0 + at, fm);
  else
    for (int k = 0; k < 9; ++k) fm[k] = f[k];
}

// Rotation, stretch and strain increment (as point_strain) of the n points
// q0 ... q0 + n - 1, eight at a time in lanes.
void polar_points(int64_t q0, int64_t n, const double* fmat, double* rmat, double* umat, double* uinv,
                  double* deps);

// The same for the eight points q0 ... q0 + 7 of one element, then its total
// strain: the increments added, the normal parts shifted alike so that their
// sum is log(sum volume / sum inivol) over the points, and the increments
// made to reach the result.
void polar_strain_eight(int64_t q0, const double* fmat, double* rmat, double* umat, double* uinv, double* strain,
                        double* deps, const double* volume, const double* inivol);
// The same with the eight points' gradients at f8 (72 values) wherever they
// are held.
void polar_strain_eight_of(int64_t q0, const double* f8, double* rmat, double* umat, double* uinv, double* strain,
                           double* deps, const double* volume, const double* inivol);

// Inverse (as mathk::inv_3x3), determinant and gradient J dxi_dy (as
// mat_mul) of n points from their Jacobians jac and dxi_dy dy, nine values
// each point after point, eight points at a time in lanes.
void jacobian_points(int n, const double* jac, const double* dy, double* jinv, double* det, double* f);

// Node weights of a family with four parameters (volume coordinates, or area
// coordinates and the axis) eight points at a time: w[b][n][a][l] is
// dN_n/da at point 8 b + l (zero past the last point); live[b][n][a] is
// false where all eight are zero.
template <int N, int P>
struct TangentLanes {
  static constexpr int batches = (P + 7) / 8;
  double w[batches][N][4][8] = {};
  bool live[batches][N][4] = {};
  explicit TangentLanes(const double (&dn)[P][N][4]) {
    for (int p = 0; p < P; ++p)
      for (int n = 0; n < N; ++n)
        for (int a = 0; a < 4; ++a) {
          w[p / 8][n][a][p % 8] = dn[p][n][a];
          live[p / 8][n][a] = live[p / 8][n][a] || dn[p][n][a] != 0.0;
        }
  }
};

// Tangents (the sums of tangents()), derivatives dL_a/dx_j (twelve), the
// determinant and the gradient (as gradient()) of 8 * batches points of one
// element from its nodes x, eight at a time in lanes. The tetrahedron form
// (prism false) takes J's columns as g_c - g_0, the prism form as g_1 - g_0,
// g_2 - g_0 and g_3. dly and dl hold twelve values a point, f nine. A lane
// adds the terms of zero weight that tangents() leaves out: the same sums
// while every coordinate is finite.
void tangent_points(bool prism, int nodes, int batches, const double* w, const bool* live, const double (*x)[3],
                    const double* dly, double* dl, double* det, double* f);

// One element's points through tangent_points, with its dxi_dy filled up to
// whole groups of eight.
template <int N, int P>
struct TangentPoints {
  static constexpr int size = 8 * TangentLanes<N, P>::batches;
  double dly[size][12], dl[size][12], det[size], f[size][9];

  // False (and nothing done) where a node coordinate is not finite.
  bool take(bool prism, const TangentLanes<N, P>& t, const double (&x)[N][3], const double* dxi_dy) {
    bool finite = true;
    for (int n = 0; n < N; ++n)
      for (int r = 0; r < 3; ++r) finite = finite && std::isfinite(x[n][r]);
    if (!finite) return false;
    std::copy_n(dxi_dy, 12 * P, &dly[0][0]);
    std::fill_n(&dly[P][0], 12 * (size - P), 0.0);
    tangent_points(prism, N, TangentLanes<N, P>::batches, &t.w[0][0][0][0], &t.live[0][0][0], x, &dly[0][0],
                   &dl[0][0], det, &f[0][0]);
    return true;
  }
};

// Eight linear tetrahedra side by side: tangents, derivatives dL_a/dx_j,
// determinant and gradient of each lane from its nodes x and dxi_dy (dy), as
// the one-element pass forms them; d holds the tangent weights.
struct TetlLanes {
  double x[4][3][8], dy[12][8];
  double dl[12][8], det[8], f[9][8];
};
void tetl_lanes(const double (&d)[4][4], TetlLanes& b);

// Calls body(e0, e1) for the runs e0 ... e1 - 1 of consecutive elements that
// skip(e) leaves in, of at most `longest` elements each.
template <class Skip, class Body>
inline void element_runs(int32_t count, int32_t longest, Skip skip, Body body) {
  for (int32_t e = 0; e < count;) {
    if (skip(e)) {
      ++e;
      continue;
    }
    int32_t end = e + 1;
    while (end < count && end - e < longest && !skip(end)) ++end;
    body(e, end);
    e = end;
  }
}

// Global stress R s R^T of one point as a full 3x3.
inline void global_stress(const double* s, const double* r, double (&sig)[3][3]) {
  double g[6];
  mathk::transform_tensor(s, r, g[0], g[1], g[2], g[3], g[4], g[5], 0);
  sig[0][0] = g[0];
  sig[1][1] = g[1];
  sig[2][2] = g[2];
  sig[0][1] = sig[1][0] = g[3];
  sig[1][2] = sig[2][1] = g[4];
  sig[0][2] = sig[2][0] = g[5];
}

template <int N>
inline void scatter_sub(const int32_t* nodes, const double (&f)[N][3], double* node_force) {
  for (int n = 0; n < N; ++n) {
    double* out = node_force + 3 * (int64_t{nodes[n]} - 1);
    out[0] -= f[n][0];
    out[1] -= f[n][1];
    out[2] -= f[n][2];
  }
}

// J(r, c) = sum_n x_n,r dN_n/dxi_c at one point of a hexahedron.
template <int N>
inline void jacobian(const double (&x)[N][3], const double (*d)[3], double* j) {
  for (int k = 0; k < 9; ++k) j[k] = 0.0;
  for (int n = 0; n < N; ++n)
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) j[r + 3 * c] += x[n][r] * d[n][c];
}

// a(i, c) = V sigma_ij dxi_c/dx_j at point q of a hexahedron: the nodal
// force is sum_c a(i, c) dN/dxi_c.
inline void hex_point_tensor(int64_t q, const double* volume, const double* stress, const double* dxi_dx,
                             const double* rmat, double (&a)[3][3]) {
  double sig[3][3];
  global_stress(stress + 6 * q, rmat + 9 * q, sig);
  const double* jinv = dxi_dx + 9 * q;
  const double vp = volume[q];
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c)
      a[i][c] = vp * (sig[i][0] * jinv[c] + sig[i][1] * jinv[c + 3] + sig[i][2] * jinv[c + 6]);
}

// t(a, i) = V sigma_ij dL_a/dx_j at point q of an element parametrised by
// four variables (12 derivatives a point).
inline void param4_point_tensor(int64_t q, const double* volume, const double* stress, const double* dl12,
                                const double* rmat, double (&t)[4][3]) {
  double sig[3][3];
  global_stress(stress + 6 * q, rmat + 9 * q, sig);
  const double* dl = dl12 + 12 * q;
  const double v = volume[q];
  for (int a = 0; a < 4; ++a)
    for (int i = 0; i < 3; ++i) t[a][i] = v * (sig[i][0] * dl[a] + sig[i][1] * dl[a + 4] + sig[i][2] * dl[a + 8]);
}

// hex_point_tensor of the n points q0, q0 + 1, ... eight at a time into
// a[9 k + 3 i + c].
void hex_point_tensors(int64_t q0, int64_t n, const double* volume, const double* stress, const double* dxi_dx,
                       const double* rmat, double* a);
// param4_point_tensor of the n points q0, q0 + 1, ... eight at a time into
// t[12 k + 3 a + i].
void param4_point_tensors(int64_t q0, int64_t n, const double* volume, const double* stress, const double* dl,
                          const double* rmat, double* t);

// Points a run of elements of P points takes into its tensors at once.
constexpr int run_points = 64;

// Forces of the elements that skip(e) leaves in: the K-word point tensors of
// a run of elements side by side (tensors(q0, n, out)), then each element's
// nodal sums point by point (add(p, tensor of point p, f)).
template <int N, int P, int K, class Skip, class Tensors, class Add>
inline void family_forces(int32_t count, Skip skip, Tensors tensors, Add add, const int32_t* node,
                          double* node_force) {
  constexpr int longest = P < run_points ? run_points / P : 1;
  double t[K * longest * P];
  element_runs(count, longest, skip, [&](int32_t e0, int32_t e1) {
    tensors(P * int64_t{e0}, P * int64_t{e1 - e0}, t);
    for (int32_t e = e0; e < e1; ++e) {
      const double* te = t + K * P * int64_t{e - e0};
      double f[N][3] = {};
      for (int p = 0; p < P; ++p) add(p, te + K * p, f);
      scatter_sub<N>(node + N * int64_t{e}, f, node_force);
    }
  });
}

// Forces of the elements of a hexahedral family that skip(e) leaves in, from
// their points' own stresses: f_n = sum_c a(i, c) dN_n/dxi_c point by point.
template <int N, int P, class Skip>
inline void hex_family_forces(int32_t count, Skip skip, const double (&dn)[P][N][3], const int32_t* node,
                              const double* volume, const double* stress, const double* dxi_dx, const double* rmat,
                              double* node_force) {
  family_forces<N, P, 9>(
      count, skip,
      [&](int64_t q0, int64_t n, double* a) { hex_point_tensors(q0, n, volume, stress, dxi_dx, rmat, a); },
      [&](int p, const double* a, double (&f)[N][3]) {
        for (int n = 0; n < N; ++n) {
          const double* d = dn[p][n];
          for (int i = 0; i < 3; ++i) f[n][i] += a[3 * i] * d[0] + a[3 * i + 1] * d[1] + a[3 * i + 2] * d[2];
        }
      },
      node, node_force);
}

// Barycentric tangents g_a = sum_n x_n dN_n/dL_a at one point.
template <int N>
inline void tangents(const double (&x)[N][3], const double (*d)[4], double (&g)[4][3]) {
  for (int a = 0; a < 4; ++a) g[a][0] = g[a][1] = g[a][2] = 0.0;
  for (int n = 0; n < N; ++n)
    for (int a = 0; a < 4; ++a) {
      const double s = d[n][a];
      if (s == 0.0) continue;
      g[a][0] += s * x[n][0];
      g[a][1] += s * x[n][1];
      g[a][2] += s * x[n][2];
    }
}

// F(i, j) = sum_a g_a,i dL_a/dy_j.
inline void gradient(const double (&g)[4][3], const double* dly, double* f) {
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      f[i + 3 * j] = g[0][i] * dly[4 * j] + g[1][i] * dly[1 + 4 * j] + g[2][i] * dly[2 + 4 * j] + g[3][i] * dly[3 + 4 * j];
}

// Point p's twelve derivatives and determinant: from the lanes of b, or
// (lanes false) formed here by the family's derivatives(g, dl) with the
// tangents left in g for the gradient.
template <int N, int P, class Derivatives>
inline const double* point_derivatives(const TangentPoints<N, P>& b, bool lanes, int p, const double (&x)[N][3],
                                       const double (*dn)[4], Derivatives derivatives, double (&g)[4][3],
                                       double* dl, double& det) {
  if (lanes) {
    det = b.det[p];
    return b.dl[p];
  }
  tangents(x, dn, g);
  det = derivatives(g, dl);
  return dl;
}

// Forces of the elements parametrised by four variables (volume
// coordinates, or area coordinates and the axis) that skip(e) leaves in:
// t_a = V sigma grad a, f_n = sum_a dN_n/da t_a point by point.
template <int N, int P, class Skip>
inline void param4_family_forces(int32_t count, Skip skip, const double (&dn)[P][N][4], const int32_t* node,
                                 const double* volume, const double* stress, const double* dxi_dx,
                                 const double* rmat, double* node_force) {
  family_forces<N, P, 12>(
      count, skip,
      [&](int64_t q0, int64_t n, double* t) { param4_point_tensors(q0, n, volume, stress, dxi_dx, rmat, t); },
      [&](int p, const double* t, double (&f)[N][3]) {
        for (int n = 0; n < N; ++n) {
          const double* d = dn[p][n];
          for (int a = 0; a < 4; ++a) {
            if (d[a] == 0.0) continue;
            f[n][0] += d[a] * t[3 * a];
            f[n][1] += d[a] * t[3 * a + 1];
            f[n][2] += d[a] * t[3 * a + 2];
          }
        }
      },
      node, node_force);
}

}  // namespace solid
