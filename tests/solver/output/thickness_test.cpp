// The line-triangle location of the thickness measurement.
#include <gtest/gtest.h>

#include "solver/output/thickness.h"

namespace {

TEST(ThicknessParlocTri, BarycentricPointOfTheLineAndItsHitTest) {
  const double a[3] = {0, 0, 0}, b[3] = {2, 0, 0}, c[3] = {0, 2, 0};
  // The line extends both ways from its point: the second case starts at z = -1, below the plane,
  // and still hits.
  const double down[3] = {0, 0, -1};
  struct Case {
    const char* what;
    double p[3];
    // Weights of a, b and c, summing to 1: at x = -0.015, y = 1, b gets -0.015 / 2 = -0.0075, c
    // gets 1 / 2 and a the remaining 0.5075.
    double lambda[3];
    int hit;
  } cases[] = {
      {"inside, above the plane", {0.5, 0.5, 3.0}, {0.5, 0.25, 0.25}, 1},
      {"on the edge b-c", {1.0, 1.0, -1.0}, {0.0, 0.5, 0.5}, 1},
      {"just outside within the tolerance", {-0.015, 1.0, 1.0}, {0.5075, -0.0075, 0.5}, 1},
      {"outside", {3.0, 3.0, 1.0}, {-2.0, 1.5, 1.5}, 0},
  };
  for (const Case& k : cases) {
    int32_t hit = 0;
    // No case expects 9, so the weights must be written on a miss too.
    double lambda[3] = {9, 9, 9};
    korvane::thickness_parloc_tri(a, b, c, k.p, down, hit, lambda);
    EXPECT_EQ(hit, k.hit) << k.what;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(lambda[i], k.lambda[i], 1e-12) << k.what << ", lambda " << i;
  }
  // Seen along its own plane the triangle has no area: nothing is written.
  const double along[3] = {1, 0, 0}, p[3] = {0.5, 0.5, 0.0};
  // 7 is neither hit nor miss, so a written 0 would show.
  int32_t hit = 7;
  double lambda[3] = {9, 9, 9};
  korvane::thickness_parloc_tri(a, b, c, p, along, hit, lambda);
  EXPECT_EQ(hit, 7);
  EXPECT_EQ(lambda[0], 9.0);
}

}  // namespace
