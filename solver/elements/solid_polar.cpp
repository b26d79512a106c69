#include "solver/elements/solid_kernels.h"
#include "solver/util/lane_transpose.h"
#include "solver/util/polar_lanes.h"

namespace solid {

namespace {

// Up to eight consecutive points in lanes; lanes past n repeat the last
// point and are not stored.
template <bool Full>
[[gnu::always_inline]] inline void polar_lanes(int64_t q0, int n, const double* fmat, double* rmat, double* umat,
                                               double* uinv, double* deps) {
  mathk::PolarLanes<8> b;
  if (Full) {
    soa::load_lanes8(fmat + 9 * q0, b.f);
    soa::load_lanes8(umat + 6 * q0, b.u_old);
    soa::load_lanes8(uinv + 6 * q0, b.ui_old);
  } else {
    for (int p = 0; p < 8; ++p) {
      const int64_t q = q0 + (p < n ? p : n - 1);
      for (int k = 0; k < 9; ++k) b.f[k][p] = fmat[9 * q + k];
      for (int k = 0; k < 6; ++k) {
        b.u_old[k][p] = umat[6 * q + k];
        b.ui_old[k][p] = uinv[6 * q + k];
      }
    }
  }
  mathk::polar_lanes_invariants(b);
  mathk::polar_lanes_angles(b);
  mathk::polar_lanes_finish(b);
  if (Full) {
    soa::store_lanes8(b.r, rmat + 9 * q0);
    soa::store_lanes8(b.u, umat + 6 * q0);
    soa::store_lanes8(b.ui, uinv + 6 * q0);
    soa::store_lanes8(b.de, deps + 6 * q0);
    return;
  }
  for (int p = 0; p < n; ++p) {
    const int64_t q = q0 + p;
    for (int k = 0; k < 9; ++k) rmat[9 * q + k] = b.r[k][p];
    for (int k = 0; k < 6; ++k) {
      umat[6 * q + k] = b.u[k][p];
      uinv[6 * q + k] = b.ui[k][p];
      deps[6 * q + k] = b.de[k][p];
    }
  }
}

__attribute__((target_clones("avx2", "default"))) void polar_eight(int64_t q0, const double* fmat, double* rmat,
                                                                   double* umat, double* uinv, double* deps) {
  polar_lanes<true>(q0, 8, fmat, rmat, umat, uinv, deps);
}

__attribute__((target_clones("avx2", "default"))) void polar_fewer(int64_t q0, int n, const double* fmat,
                                                                   double* rmat, double* umat, double* uinv,
                                                                   double* deps) {
  polar_lanes<false>(q0, n, fmat, rmat, umat, uinv, deps);
}

}  // namespace

void polar_points(int64_t q0, int64_t n, const double* fmat, double* rmat, double* umat, double* uinv,
                  double* deps) {
  int64_t s = 0;
  for (; s + 8 <= n; s += 8) polar_eight(q0 + s, fmat, rmat, umat, uinv, deps);
  if (s < n) polar_fewer(q0 + s, static_cast<int>(n - s), fmat, rmat, umat, uinv, deps);
}

}  // namespace solid
