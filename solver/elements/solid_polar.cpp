#include <algorithm>

#include "solver/elements/solid_kernels.h"
#include "solver/util/polar_lanes.h"

namespace solid {

namespace {

// Up to eight consecutive points in lanes; lanes past n repeat the last
// point and are not stored.
__attribute__((target_clones("avx2", "default"))) void polar_batch(int64_t q0, int n, const double* fmat,
                                                                   double* rmat, double* umat, double* uinv,
                                                                   double* deps) {
  mathk::PolarLanes<8> b;
  for (int p = 0; p < 8; ++p) {
    const int64_t q = q0 + (p < n ? p : n - 1);
    for (int k = 0; k < 9; ++k) b.f[k][p] = fmat[9 * q + k];
    for (int k = 0; k < 6; ++k) {
      b.u_old[k][p] = umat[6 * q + k];
      b.ui_old[k][p] = uinv[6 * q + k];
    }
  }
  mathk::polar_lanes_invariants(b);
  mathk::polar_lanes_angles(b);
  mathk::polar_lanes_finish(b);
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

}  // namespace

void polar_points(int64_t q0, int64_t n, const double* fmat, double* rmat, double* umat, double* uinv,
                  double* deps) {
  for (int64_t s = 0; s < n; s += 8)
    polar_batch(q0 + s, static_cast<int>(std::min<int64_t>(8, n - s)), fmat, rmat, umat, uinv, deps);
}

}  // namespace solid
