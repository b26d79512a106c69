// Coordinate transform of include, transform and object contexts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "input_parser/coordinate_transform.h"

namespace input_parser {
namespace {

void expectPoint(const Vec3& got, const Vec3& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-12) << what << " x";
  EXPECT_NEAR(got.y, want.y, 1e-12) << what << " y";
  EXPECT_NEAR(got.z, want.z, 1e-12) << what << " z";
}

TEST(CoordinateTransformTest, ZeroAxesLeaveTheMatrixUnchanged) {
  CoordinateTransform t;
  t.setRotation({0, 0, 0}, {0, 0, 0}, 0);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(t.getMatrix()[r][c], r == c ? 1.0 : 0.0);
  }
}

TEST(CoordinateTransformTest, RotationFrameAndMirror) {
  CoordinateTransform t;
  // The two vectors are used by direction only, their lengths 2 and 5 dropping out: the x axis
  // turns to +y and the y axis to -x, a quarter turn about z.
  t.setRotation({0, 2, 0}, {-5, 0, 0}, 0);
  expectPoint(t.transformPoint({1, 0, 0}), {0, 1, 0}, "x axis");
  expectPoint(t.transformPoint({0, 1, 0}), {-1, 0, 0}, "y axis");
  expectPoint(t.transformPoint({0, 0, 1}), {0, 0, 1}, "z axis");
  CoordinateTransform m;
  m.setRotation({0, 2, 0}, {-5, 0, 0}, 1);
  expectPoint(m.transformPoint({0, 0, 1}), {0, 0, -1}, "mirrored z");
}

TEST(CoordinateTransformTest, ParallelAxesCollapseOntoTheXAxis) {
  CoordinateTransform t;
  // Without a usable second vector the images of y and z become zero, so (3, 4, 5) keeps only its
  // x part, laid along the new x axis as (0, 3, 0).
  t.setRotation({0, 1, 0}, {0, 0, 0}, 0);
  expectPoint(t.transformPoint({3, 4, 5}), {0, 3, 0}, "collapsed point");
}

TEST(CoordinateTransformTest, SetupScalesAboutFromAndMovesToTo) {
  CoordinateTransform t;
  // Points are taken relative to the from point, scaled, then moved to the to point: x = 2 gives
  // (2 - 1) * 2 + 5 = 7.
  t.setupTransform(CoordinateTransform(), {1, 1, 1}, {1, 0, 0}, {5, 0, 0}, {1, 0, 0}, {0, 1, 0},
                   {2, 2, 2}, 0);
  expectPoint(t.transformPoint({1, 0, 0}), {5, 0, 0}, "from point");
  expectPoint(t.transformPoint({2, 0, 0}), {7, 0, 0}, "from + 1");
}

TEST(CoordinateTransformTest, SetupComposesUnitScaleAndParent) {
  CoordinateTransform parent;
  parent.setTranslation(0, 0, 10);
  CoordinateTransform t;
  // The parent applies last, so its shift of 10 is not multiplied by the unit scale of 1000.
  t.setupTransform(parent, {1000, 1000, 1000}, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {-1, 0, 0},
                   {1, 1, 1}, 0);
  // Rotated a quarter turn, metres to millimetres, then lifted by the parent.
  expectPoint(t.transformPoint({1, 0, 0}), {0, 1000, 10}, "composed");
  CoordinateTransform identity;
  identity.setupTransform(parent, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0},
                          {1, 1, 1}, 0);
  expectPoint(identity.transformPoint({1, 2, 3}), {1, 2, 13}, "defaults equal parent");
}

TEST(CoordinateTransformTest, LeftProductsApplyAfterwards) {
  CoordinateTransform t;
  t.setScale(2, 2, 2);
  t.setTranslation(1, 0, 0);
  // Each set call multiplies from the left, so the order of calls matters: 1 * 2 + 1 = 3, where
  // translating first would give (1 + 1) * 2 = 4.
  expectPoint(t.transformPoint({1, 0, 0}), {3, 0, 0}, "scale then translate");
  CoordinateTransform v;
  v.setTranslation(5, 6, 7);
  expectPoint(v.transformVector({1, 0, 0}), {1, 0, 0}, "vector ignores translation");
  auto pts = v.transformPoints({{0, 0, 0}, {1, 1, 1}});
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[1], (std::array<double, 3>{6, 7, 8}));
}

TEST(CoordinateTransformTest, MultiplyMatrices) {
  CoordinateTransform::Matrix a = {{1, 2, 0, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}};
  CoordinateTransform::Matrix b = {{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 1}};
  CoordinateTransform::Matrix c;
  CoordinateTransform::multiplyMatrices(a, b, c);
  EXPECT_EQ(c[0][0], 2.0);
  // a[0][1] * b[1][1] = 2 * 3 = 6. The swapped product b * a would give 2 * 2 = 4 here, so this
  // entry pins the order of the factors.
  EXPECT_EQ(c[0][1], 6.0);
  EXPECT_EQ(c[0][3], 1.0);
  EXPECT_EQ(c[3][3], 0.0);
}

}  // namespace
}  // namespace input_parser
