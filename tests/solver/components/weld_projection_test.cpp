// The projection of a point onto one triangle of a weld's faces: a point
// over the triangle lands on it at its distance along the direction; one
// beside the triangle is clamped to the nearest vertex (beyond two edges
// at once) or edge, its miss in the plane weighing ten times in the square.
#include <gtest/gtest.h>

#include <cmath>

#include "solver/components/weld.h"

namespace {

using weld::Vec;

TEST(WeldProjection, PointsLandOnTheTriangleOrAreClampedToItsBoundary) {
  // The right triangle (0, 0, 0), (1, 0, 0), (0, 1, 0), projected along -z
  // from the height 0.5.
  const Vec p1{0, 0, 0}, p2{1, 0, 0}, p3{0, 1, 0}, down{0, 0, -1};
  struct Case {
    const char* name;
    Vec x, landing;
    double miss;  // in the plane
  } cases[] = {
      {"inside", {0.25, 0.25, 0.5}, {0.25, 0.25, 0}, 0},
      {"on the long edge", {0.5, 0.5, 0.5}, {0.5, 0.5, 0}, 0},
      {"on a vertex", {0, 0, 0.5}, {0, 0, 0}, 0},
      {"beyond vertex 2, outside two edges", {1.5, -0.5, 0.5}, {1, 0, 0}, std::sqrt(0.5)},
      {"beside edge 1 to 2", {0.5, -0.25, 0.5}, {0.5, 0, 0}, 0.25},
      {"beside the long edge", {1, 1, 0.5}, {0.5, 0.5, 0}, std::sqrt(0.5)},
      {"beside edge 3 to 1", {-0.25, 0.5, 0.5}, {0, 0.5, 0}, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vec xp{}, local{};
    double dist = 0;
    weld::weld_project_2(p1, p2, p3, c.x, down, xp, dist, local);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(xp[a], c.landing[a], 1e-12);
    EXPECT_NEAR(dist, std::sqrt(0.25 + 10 * c.miss * c.miss), 1e-12);
    EXPECT_NEAR(local[2], -0.5, 1e-12);  // the signed distance along the direction
  }
}

// A direction in the triangle's plane gives no landing: the first corner,
// at the distance its miss gives.
TEST(WeldProjection, DirectionInThePlaneGivesTheFirstCorner) {
  Vec xp{}, local{};
  double dist = 0;
  weld::weld_project_2({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.25, 0.25, 0}, {1, 0, 0}, xp, dist, local);
  EXPECT_EQ(local, (Vec{0, 0, 0}));
  EXPECT_EQ(xp, (Vec{0, 0, 0}));
  EXPECT_EQ(dist, 0.0);
}

}  // namespace
