// Point batches of the linear tetrahedron's Jacobian pass.
#include "solver/elements/solid_kernels.h"
#include "solver/util/math_inline.h"

namespace solid {

// Computes, for eight elements side by side (lane l is one element), the coordinate derivatives g
// by the four volume coordinates, and from them the Jacobian determinant, the volume-coordinate
// derivatives dl and the deformation gradient f.
__attribute__((target_clones("avx2", "default"))) void tetl_lanes(const double (&d)[4][4], TetlLanes& b) {
  double g[4][3][8];
  for (int a = 0; a < 4; ++a)
    for (int r = 0; r < 3; ++r)
      for (int l = 0; l < 8; ++l) g[a][r][l] = 0.0;
  for (int n = 0; n < 4; ++n)
    for (int a = 0; a < 4; ++a) {
      const double s = d[n][a];
      if (s == 0.0) continue;
      for (int r = 0; r < 3; ++r)
        for (int l = 0; l < 8; ++l) g[a][r][l] += s * b.x[n][r][l];
    }
  for (int l = 0; l < 8; ++l) {
    double j[9], inv[9], det = 0.0;
    // The first volume coordinate depends on the other three, so its column is subtracted here;
    // for the same reason its derivative below is minus the sum of theirs.
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) j[r + 3 * c] = g[c + 1][r][l] - g[0][r][l];
    mathk::inv_3x3_lanes(j, inv, det);
    b.det[l] = det;
    for (int jj = 0; jj < 3; ++jj) {
      b.dl[4 * jj][l] = -(inv[3 * jj] + inv[1 + 3 * jj] + inv[2 + 3 * jj]);
      for (int k = 0; k < 3; ++k) b.dl[k + 1 + 4 * jj][l] = inv[k + 3 * jj];
    }
    for (int jj = 0; jj < 3; ++jj)
      for (int i = 0; i < 3; ++i)
        b.f[i + 3 * jj][l] = g[0][i][l] * b.dy[4 * jj][l] + g[1][i][l] * b.dy[1 + 4 * jj][l] +
                             g[2][i][l] * b.dy[2 + 4 * jj][l] + g[3][i][l] * b.dy[3 + 4 * jj][l];
  }
}

}  // namespace solid
