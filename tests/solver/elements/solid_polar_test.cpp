// Stretch, rotation and strain increment of runs of points in lanes, and the
// runs of elements the family passes hand to it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "solver/elements/solid_kernels.h"
#include "solver/util/math.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// Runs of 1 to 28 points (whole batches, partial last batches, one point),
// starting inside the arrays: every point of the run gets the one-point
// kernels' bits, the points around the run are left as they were.
TEST(SolidPolarPoints, RunsOfAnyLengthGiveTheOnePointBits) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> d(-0.15, 0.15);
  for (const int n : {1, 3, 4, 6, 8, 9, 10, 27, 28}) {
    SCOPED_TRACE("run of " + std::to_string(n));
    const int64_t q0 = 2, total = n + 4;
    std::vector<double> f(9 * total), r(9 * total, -7.0), u(6 * total), ui(6 * total), de(6 * total, -7.0);
    for (int64_t q = 0; q < total; ++q) {
      for (int k = 0; k < 9; ++k) f[9 * q + k] = (k % 4 == 0 ? 1.0 : 0.0) + d(gen);
      for (int k = 0; k < 6; ++k) u[6 * q + k] = ui[6 * q + k] = (k < 3 ? 1.0 : 0.0) + 0.01 * d(gen);
    }
    // A rigid rotation, equal stretches and a not-a-number among the points.
    const double c = std::cos(0.7), s = std::sin(0.7);
    const double rot[9] = {c, s, 0, -s, c, 0, 0, 0, 1}, same[9] = {1.1, 0, 0, 0, 1.1, 0, 0, 0, 1.1};
    std::memcpy(&f[9 * q0], rot, sizeof rot);
    if (n > 1) std::memcpy(&f[9 * (q0 + 1)], same, sizeof same);
    if (n > 2) f[9 * (q0 + 2) + 4] = std::nan("");
    const std::vector<double> u0 = u, ui0 = ui;
    solid::polar_points(q0, n, f.data(), r.data(), u.data(), ui.data(), de.data());
    for (int64_t q = 0; q < total; ++q) {
      const bool in = q >= q0 && q < q0 + n;
      double rr[9], uu[6], uv[6], dd[6];
      polar_decomposition(&f[9 * q], rr, uu, uv);
      strain_increment(uu, &u0[6 * q], uv, &ui0[6 * q], dd);
      for (int k = 0; k < 9; ++k)
        EXPECT_TRUE(same_bits(r[9 * q + k], in ? rr[k] : -7.0)) << "R " << k << " of point " << q;
      for (int k = 0; k < 6; ++k) {
        EXPECT_TRUE(same_bits(u[6 * q + k], in ? uu[k] : u0[6 * q + k])) << "U " << k << " of point " << q;
        EXPECT_TRUE(same_bits(ui[6 * q + k], in ? uv[k] : ui0[6 * q + k])) << "U^-1 " << k << " of point " << q;
        EXPECT_TRUE(same_bits(de[6 * q + k], in ? dd[k] : -7.0)) << "increment " << k << " of point " << q;
      }
    }
  }
}

TEST(SolidPolarPoints, ElementRunsLeaveOutSkippedElementsAndSplitLongRuns) {
  struct Case {
    std::string skipped;  // 'x' marks a skipped element
    int32_t longest;
    std::vector<std::pair<int32_t, int32_t>> runs;
  } cases[] = {
      {"......", 4, {{0, 4}, {4, 6}}},
      {"x..x.x", 8, {{1, 3}, {4, 5}}},
      {"xxxx", 2, {}},
      {"..x....x", 2, {{0, 2}, {3, 5}, {5, 7}}},
      {".", 1, {{0, 1}}},
      {"", 3, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int32_t, int32_t>> runs;
    solid::element_runs(
        static_cast<int32_t>(c.skipped.size()), c.longest, [&](int32_t e) { return c.skipped[e] == 'x'; },
        [&](int32_t e0, int32_t e1) { runs.emplace_back(e0, e1); });
    EXPECT_EQ(runs, c.runs) << c.skipped << " in runs of at most " << c.longest;
  }
}

}  // namespace
