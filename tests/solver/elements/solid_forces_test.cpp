// Point tensors of the solid force passes in lanes against the one-point
// forms, for runs of any length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "solver/elements/solid_kernels.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// Runs of 1 to 65 points starting inside the arrays (whole batches, partial
// last batches, one point), with a rigid rotation, a zero volume, a negative
// volume and a not-a-number stress among the points: every point of the run
// gets the one-point bits, nothing past the run is written.
TEST(SolidForcePoints, RunsOfAnyLengthGiveTheOnePointBits) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  for (const int n : {1, 3, 7, 8, 9, 16, 27, 64, 65}) {
    SCOPED_TRACE("run of " + std::to_string(n));
    const int64_t q0 = 2, total = n + 4;
    std::vector<double> volume(total), stress(6 * total), rmat(9 * total), dxi(9 * total), dl(12 * total);
    for (int64_t q = 0; q < total; ++q) {
      volume[q] = 1e-6 * (1.0 + 0.5 * d(gen));
      for (int k = 0; k < 6; ++k) stress[6 * q + k] = 2e8 * d(gen);
      for (int k = 0; k < 9; ++k) rmat[9 * q + k] = (k % 4 == 0 ? 1.0 : 0.0) + 0.2 * d(gen);
      for (int k = 0; k < 9; ++k) dxi[9 * q + k] = 50.0 * d(gen);
      for (int k = 0; k < 12; ++k) dl[12 * q + k] = 30.0 * d(gen);
    }
    const double c = std::cos(2.1), s = std::sin(2.1);
    const double rot[9] = {c, 0, -s, 0, 1, 0, s, 0, c};
    std::memcpy(&rmat[9 * q0], rot, sizeof rot);
    if (n > 1) volume[q0 + 1] = 0.0;
    if (n > 2) volume[q0 + 2] = -1e-7;
    if (n > 3) stress[6 * (q0 + 3) + 4] = std::nan("");
    std::vector<double> a(9 * (n + 1), -7.0), t(12 * (n + 1), -7.0);
    solid::hex_point_tensors(q0, n, volume.data(), stress.data(), dxi.data(), rmat.data(), a.data());
    solid::param4_point_tensors(q0, n, volume.data(), stress.data(), dl.data(), rmat.data(), t.data());
    for (int k = 0; k <= n; ++k) {
      const bool in = k < n;
      double a1[3][3] = {}, t1[4][3] = {};
      if (in) {
        solid::hex_point_tensor(q0 + k, volume.data(), stress.data(), dxi.data(), rmat.data(), a1);
        solid::param4_point_tensor(q0 + k, volume.data(), stress.data(), dl.data(), rmat.data(), t1);
      }
      for (int i = 0; i < 3; ++i) {
        for (int m = 0; m < 3; ++m)
          EXPECT_TRUE(same_bits(a[9 * k + 3 * i + m], in ? a1[i][m] : -7.0)) << "a(" << i << ", " << m << ") of point " << k;
        for (int m = 0; m < 4; ++m)
          EXPECT_TRUE(same_bits(t[12 * k + 3 * m + i], in ? t1[m][i] : -7.0)) << "t(" << m << ", " << i << ") of point " << k;
      }
    }
  }
}

}  // namespace
