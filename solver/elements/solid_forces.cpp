// Point tensors of the solid force passes, eight points side by side: the
// global stress R s R^T (as mathk::transform_tensor forms it) times the
// volume and the derivatives of the natural or volume coordinates.
#include <algorithm>
#include <cstdint>

#include "solver/elements/solid_kernels.h"
#include "solver/util/lane_transpose.h"

namespace solid {

namespace {

// Up to eight points (count) from the given starts; D = 3: a(i, c) of
// hex_point_tensor from 9 derivatives a point, D = 4: t(a, i) of
// param4_element_forces from 12.
template <int D>
[[gnu::always_inline]] inline void point_tensors8(int count, const double* volume, const double* stress,
                                                  const double* deriv, const double* rmat, double* out) {
  constexpr int K = 3 * D;
  double t[6][8], q[9][8], j[K][8], o[K][8], v[8];
  if (count == 8) {
    soa::load_lanes8(stress, t);
    soa::load_lanes8(rmat, q);
    soa::load_lanes8(deriv, j);
  } else {
    for (int l = 0; l < 8; ++l) {
      const int p = l < count ? l : 0;
      for (int k = 0; k < 6; ++k) t[k][l] = stress[6 * p + k];
      for (int k = 0; k < 9; ++k) q[k][l] = rmat[9 * p + k];
      for (int k = 0; k < K; ++k) j[k][l] = deriv[K * p + k];
    }
  }
  for (int l = 0; l < 8; ++l) v[l] = volume[l < count ? l : 0];
  for (int l = 0; l < 8; ++l) {
    const double tt[3][3] = {{t[0][l], t[3][l], t[5][l]}, {t[3][l], t[1][l], t[4][l]}, {t[5][l], t[4][l], t[2][l]}};
    double m[3][3];
    for (int a = 0; a < 3; ++a)
      for (int i = 0; i < 3; ++i) m[a][i] = q[3 * i + a][l];
    double w[3][3];
    for (int i = 0; i < 3; ++i)
      for (int b = 0; b < 3; ++b) w[i][b] = tt[i][0] * m[b][0] + tt[i][1] * m[b][1] + tt[i][2] * m[b][2];
    const auto r = [&](int a, int b) { return m[a][0] * w[0][b] + m[a][1] * w[1][b] + m[a][2] * w[2][b]; };
    const double g0 = r(0, 0), g1 = r(1, 1);
    const double g2 = (t[0][l] + t[1][l] + t[2][l]) - g0 - g1;
    const double g3 = r(0, 1), g4 = r(1, 2), g5 = r(2, 0);
    const double sig[3][3] = {{g0, g3, g5}, {g3, g1, g4}, {g5, g4, g2}};
    for (int a = 0; a < 3 + (D == 4); ++a)
      for (int i = 0; i < 3; ++i) {
        const double s = sig[i][0] * j[a][l] + sig[i][1] * j[a + D][l] + sig[i][2] * j[a + 2 * D][l];
        // a(i, c) for hexahedra, t(a, i) for the volume coordinates.
        o[D == 3 ? 3 * i + a : 3 * a + i][l] = v[l] * s;
      }
  }
  if (count == 8) soa::store_lanes8(o, out);
  else
    for (int l = 0; l < count; ++l)
      for (int k = 0; k < K; ++k) out[K * l + k] = o[k][l];
}

template <int D>
[[gnu::always_inline]] inline void point_tensors(int64_t q0, int64_t n, const double* volume, const double* stress, const double* deriv,
                   const double* rmat, double* out) {
  constexpr int K = 3 * D;
  for (int64_t k = 0; k < n; k += 8) {
    const int64_t q = q0 + k;
    point_tensors8<D>(static_cast<int>(std::min<int64_t>(8, n - k)), volume + q, stress + 6 * q, deriv + K * q,
                      rmat + 9 * q, out + K * k);
  }
}

}  // namespace

__attribute__((target_clones("avx2", "default"))) void hex_point_tensors(int64_t q0, int64_t n, const double* volume,
                                                                         const double* stress, const double* dxi_dx,
                                                                         const double* rmat, double* a) {
  point_tensors<3>(q0, n, volume, stress, dxi_dx, rmat, a);
}

__attribute__((target_clones("avx2", "default"))) void param4_point_tensors(int64_t q0, int64_t n,
                                                                            const double* volume, const double* stress,
                                                                            const double* dl, const double* rmat,
                                                                            double* t) {
  point_tensors<4>(q0, n, volume, stress, dl, rmat, t);
}

}  // namespace solid
