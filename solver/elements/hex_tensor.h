// Tensor-product form of a hexahedral family whose shape functions are
// products of one-dimensional Lagrange polynomials and whose integration
// points form a grid: the Jacobians at all points, and the nodal forces from
// the point stresses, as three one-dimensional contractions each instead of
// a sum over every node at every point. Internal to the family sources.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "solver/elements/element_shape.h"

namespace solid {

// K nodes and K points per direction; lattice slot (i, j, k) is
// (i * K + j) * K + k, i along xi1.
template <int F, int K>
struct TensorTable {
  static constexpr int N = K * K * K;
  bool valid = false;
  int16_t node_at[N];   // node (from 0) at each lattice slot
  int16_t slot_of[N];   // lattice slot of each integration point
  int16_t point_at[N];  // integration point (from 0) at each lattice slot
  // Value and derivative of the 1D function of node row i at point row a,
  // both ways round: nv[i][a] = pv[a][i] = l_i(g_a), nd / pd for l_i'.
  double nv[K][K], nd[K][K], pv[K][K], pd[K][K];
  // nv and nd rows by point row, filled up with zeros to four.
  double nv4[K][4] = {}, nd4[K][4] = {};

  TensorTable() {
    if (element_sfun_nodes(F) != N || element_nip(F) != N) return;
    for (int i = 0; i < K; ++i) t[i] = -1.0 + 2.0 * i / (K - 1);
    if (!map_nodes() || !map_points()) return;
    valid = products_match();
  }

 private:
  double t[K] = {};  // node positions along one direction, evenly spaced
  double g[K] = {};  // point positions along one direction

  // Node of each lattice slot: the one whose function is 1 there, all others 0.
  bool map_nodes() {
    bool taken[N] = {};
    double v[64];
    for (int s = 0; s < N; ++s) {
      const double xi[4] = {t[s / (K * K)], t[(s / K) % K], t[s % K], 0.0};
      element_sfun(xi, F, v);
      int found = -1;
      for (int n = 0; n < N; ++n) {
        if (std::abs(v[n] - 1.0) < 1e-12 && found < 0) found = n;
        else if (std::abs(v[n]) > 1e-12) return false;
      }
      if (found < 0 || taken[found]) return false;
      taken[found] = true;
      node_at[s] = static_cast<int16_t>(found);
    }
    return true;
  }

  // The points must take K distinct positions in each direction, every
  // combination once.
  bool map_points() {
    for (int c = 0; c < 3; ++c) {
      double row[K];
      int count = 0;
      for (int p = 0; p < N; ++p) {
        const double x = ip_parametric_position(F, p + 1)[c];
        bool seen = false;
        for (int m = 0; m < count; ++m) seen = seen || row[m] == x;
        if (seen) continue;
        if (count == K) return false;
        row[count++] = x;
      }
      if (count != K) return false;
      std::sort(row, row + K);
      if (c == 0) std::copy(row, row + K, g);
      else if (!std::equal(row, row + K, g)) return false;
    }
    bool taken[N] = {};
    for (int p = 0; p < N; ++p) {
      const double* x = ip_parametric_position(F, p + 1);
      int s = 0;
      for (int c = 0; c < 3; ++c) s = s * K + static_cast<int>(std::find(g, g + K, x[c]) - g);
      if (taken[s]) return false;
      taken[s] = true;
      slot_of[p] = static_cast<int16_t>(s);
      point_at[s] = static_cast<int16_t>(p);
    }
    return true;
  }

  // 1D Lagrange values and derivatives on the node rows, then the check
  // that their products are the family's own functions at every point.
  bool products_match() {
    for (int a = 0; a < K; ++a)
      for (int i = 0; i < K; ++i) {
        double v = 1.0, d = 0.0;
        for (int m = 0; m < K; ++m) {
          if (m == i) continue;
          const double h = 1.0 / (t[i] - t[m]);
          d = d * (g[a] - t[m]) * h + v * h;
          v *= (g[a] - t[m]) * h;
        }
        nv[i][a] = pv[a][i] = nv4[i][a] = v;
        nd[i][a] = pd[a][i] = nd4[i][a] = d;
      }
    double v[64], d[3 * 64];
    for (int p = 0; p < N; ++p) {
      element_sfun(ip_parametric_position(F, p + 1), F, v);
      element_sfun_deriv(ip_parametric_position(F, p + 1), F, d);
      const int s = slot_of[p], a = s / (K * K), b = (s / K) % K, c = s % K;
      for (int q = 0; q < N; ++q) {
        const int n = node_at[q], i = q / (K * K), j = (q / K) % K, k = q % K;
        const double want[4] = {pv[a][i] * pv[b][j] * pv[c][k], pd[a][i] * pv[b][j] * pv[c][k],
                                pv[a][i] * pd[b][j] * pv[c][k], pv[a][i] * pv[b][j] * pd[c][k]};
        const double have[4] = {v[n], d[3 * n], d[3 * n + 1], d[3 * n + 2]};
        for (int m = 0; m < 4; ++m)
          if (!(std::abs(want[m] - have[m]) <= 1e-13 * (1.0 + std::abs(have[m])))) return false;
      }
    }
    return true;
  }
};

// Jacobians J(r, c) = dx_r/dxi_c, column by column, at every point (in the
// family's point order) from the node positions x gathered by lattice slot.
template <int F, int K>
[[gnu::always_inline]] inline void tensor_jacobians(const TensorTable<F, K>& t, const double (&x)[3][K * K * K],
                             double (&jac)[K * K * K][9]) {
  static_assert(K <= 4);
  // Four point rows c side by side (rows past K are zeros); every sum runs
  // over its terms in order from 0.
  using v4 = double __attribute__((vector_size(32)));
  v4 nv[K], nd[K];
  for (int k = 0; k < K; ++k) {
    __builtin_memcpy(&nv[k], t.nv4[k], sizeof nv[k]);
    __builtin_memcpy(&nd[k], t.nd4[k], sizeof nd[k]);
  }
  constexpr int KK = K * K;
  for (int r = 0; r < 3; ++r) {
    // Along xi3: values and derivatives at the point rows, [i][j] by c.
    v4 v3[KK], d3[KK];
    for (int ij = 0; ij < KK; ++ij) {
      const double* xr = &x[r][ij * K];
      v4 v = {}, d = {};
      for (int k = 0; k < K; ++k) {
        v += xr[k] * nv[k];
        d += xr[k] * nd[k];
      }
      v3[ij] = v;
      d3[ij] = d;
    }
    // Along xi2: [i][b] by c of N N, N' N and N N'.
    v4 vv[K][K], dv[K][K], vd[K][K];
    for (int i = 0; i < K; ++i)
      for (int b = 0; b < K; ++b) {
        v4 s0 = {}, s1 = {}, s2 = {};
        for (int j = 0; j < K; ++j) {
          s0 += t.nv[j][b] * v3[i * K + j];
          s1 += t.nd[j][b] * v3[i * K + j];
          s2 += t.nv[j][b] * d3[i * K + j];
        }
        vv[i][b] = s0;
        dv[i][b] = s1;
        vd[i][b] = s2;
      }
    // Along xi1: the three columns at every point.
    for (int a = 0; a < K; ++a)
      for (int b = 0; b < K; ++b) {
        v4 s0 = {}, s1 = {}, s2 = {};
        for (int i = 0; i < K; ++i) {
          s0 += t.nd[i][a] * vv[i][b];
          s1 += t.nv[i][a] * dv[i][b];
          s2 += t.nv[i][a] * vd[i][b];
        }
        for (int c = 0; c < K; ++c) {
          double* out = jac[t.point_at[(a * K + b) * K + c]];
          out[r] = s0[c];
          out[r + 3] = s1[c];
          out[r + 6] = s2[c];
        }
      }
  }
}

// Nodal forces f_n,r = sum_p sum_c a_p(r, c) dN_n/dxi_c(p) for the point
// tensors a (in the family's point order), by the transposed contractions;
// f by lattice slot.
template <int F, int K>
inline void tensor_forces(const TensorTable<F, K>& t, const double (&a)[K * K * K][3][3],
                          double (&f)[3][K * K * K]) {
  constexpr int KK = K * K;
  for (int r = 0; r < 3; ++r) {
    double in[3][K][KK];
    for (int s = 0; s < K * KK; ++s) {
      const double* ar = a[t.point_at[s]][r];
      for (int c = 0; c < 3; ++c) in[c][s / KK][s % KK] = ar[c];
    }
    // Over the xi1 point rows: [i][b][c].
    double c1[K][KK], c2[K][KK], c3[K][KK];
    for (int i = 0; i < K; ++i)
      for (int bc = 0; bc < KK; ++bc) {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0;
        for (int p = 0; p < K; ++p) {
          s0 += t.pd[p][i] * in[0][p][bc];
          s1 += t.pv[p][i] * in[1][p][bc];
          s2 += t.pv[p][i] * in[2][p][bc];
        }
        c1[i][bc] = s0;
        c2[i][bc] = s1;
        c3[i][bc] = s2;
      }
    // Over the xi2 point rows: [i][j][c], the xi3 derivative kept apart.
    double e12[KK][K], e3[KK][K];
    for (int i = 0; i < K; ++i)
      for (int j = 0; j < K; ++j)
        for (int c = 0; c < K; ++c) {
          double s0 = 0.0, s1 = 0.0;
          for (int b = 0; b < K; ++b) {
            s0 += t.pv[b][j] * c1[i][b * K + c] + t.pd[b][j] * c2[i][b * K + c];
            s1 += t.pv[b][j] * c3[i][b * K + c];
          }
          e12[i * K + j][c] = s0;
          e3[i * K + j][c] = s1;
        }
    // Over the xi3 point rows.
    for (int ij = 0; ij < KK; ++ij)
      for (int k = 0; k < K; ++k) {
        double s0 = 0.0;
        for (int c = 0; c < K; ++c) s0 += e12[ij][c] * t.pv[c][k] + e3[ij][c] * t.pd[c][k];
        f[r][ij * K + k] = s0;
      }
  }
}

}  // namespace solid
