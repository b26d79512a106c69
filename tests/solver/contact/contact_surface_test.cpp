// Contact surfaces: triangles of a face, contact points of a face, triangle
// geometry and the bucket index of the search.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "solver/contact/contact.h"

namespace {

double weight_sum(const std::vector<FacePoint>& p, int n) {
  double s = 0.0;
  for (int k = 0; k < n; ++k) s += p[static_cast<size_t>(k)].w;
  return s;
}

TEST(ContactSurface, LinearQuadrilateralSplitsAlongTheFirstDiagonal) {
  int32_t tri[18][3];
  float cor[18][6];
  int32_t n = 0;
  subdivide_face(2, tri, cor, n);
  ASSERT_EQ(n, 2);
  const int32_t want[2][3] = {{2, 3, 1}, {4, 1, 3}};
  const float xi[2][6] = {{1, -1, 1, 1, -1, -1}, {-1, 1, -1, -1, 1, 1}};
  for (int t = 0; t < 2; ++t) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(tri[t][c], want[t][c]) << "triangle " << t << " corner " << c;
    for (int k = 0; k < 6; ++k) EXPECT_EQ(cor[t][k], xi[t][k]) << "triangle " << t << " coordinate " << k;
  }
}

TEST(ContactSurface, TrianglesPerFaceType) {
  const int32_t count[7] = {0, 1, 2, 4, 8, 9, 18};
  for (int32_t type = 0; type <= 7; ++type) {
    int32_t tri[18][3];
    float cor[18][6];
    int32_t n = -1;
    subdivide_face(type, tri, cor, n);
    EXPECT_EQ(n, type <= 6 ? count[type] : 0) << "face type " << type;
  }
}

TEST(ContactSurface, PointsOfAFaceByAccuracy) {
  struct Case {
    int32_t type, q1, q2, level, sharp;
    int points;
    double sum;
  };
  const Case cases[] = {
      {2, 1, 1, 2, 0, 9, 1.0},          // default accuracy on a square: 3 x 3 Gauss points
      {1, 1, 1, 2, 0, 12, 1.0},         // linear triangle: the 12-point rule
      {1, 2, 2, 3, 0, 19, 1.0},         // level 3 on a triangle: 19 points
      {2, 2, 1, 3, 0, 7 * 4, 1.0},      // level 3, spans 2:1: 7 x 4
      {2, 1, 1, 13, 0, 18 * 18, 1.0},   // 14 per direction raised to 18
      {1, 1, 1, 2, 1, 15, 1.03},        // sharp edges: three mid-edge points of 0.01
      {2, 1, 1, 1, 0, 4, 1.0},          // level 1 on an exterior face: 2 x 2
  };
  std::vector<FacePoint> p(2400);
  for (const Case& c : cases) {
    double share = 0.0;
    const int n = csup_face_quad_list(c.type, p.data(), share, c.q1, c.q2, c.level, c.sharp, true);
    EXPECT_EQ(n, c.points) << "type " << c.type << " level " << c.level << " q " << c.q1 << "," << c.q2;
    EXPECT_NEAR(weight_sum(p, n), c.sum, 2e-6) << "weights of type " << c.type << " level " << c.level;
    for (int k = 0; k < n; ++k) {
      const FacePoint& q = p[static_cast<size_t>(k)];
      if (c.type % 2 == 1) {
        EXPECT_NEAR(q.xi[0] + q.xi[1] + q.xi[2], 1.0, 1e-6) << "area coordinates of point " << k;
        EXPECT_GE(q.xi[2], -1e-7);
      } else {
        EXPECT_LE(std::abs(q.xi[0]), 1.0);
        EXPECT_LE(std::abs(q.xi[1]), 1.0);
      }
    }
  }
}

TEST(ContactSurface, PointsNextToEdgesAndCornersCarryTheirEdgeCodes) {
  // Codes: 1 N1-N2, 2 N2-N3, 3 N3-N1 (triangle) or N3-N4, 4 N4-N1. A corner
  // point carries both edges of its corner; each code names an edge the
  // point actually lies near.
  struct Case {
    int32_t type, q, level, sharp;
    int corners, edges, inner;
  };
  const Case cases[] = {
      {2, 1, 2, 0, 4, 4, 1},    // 3 x 3: four corners, four mid-edge rows, the centre
      {1, 1, 2, 0, 3, 6, 3},    // 12-point rule: outer orbits near corners and edges
      {1, 2, 3, 0, 3, 9, 7},    // 19-point rule
      {1, 1, 2, 1, 3, 9, 3},    // sharp edges: three mid-edge points of one code
  };
  std::vector<FacePoint> p(2400);
  for (const Case& c : cases) {
    double share = 0.0;
    const int n = csup_face_quad_list(c.type, p.data(), share, c.q, c.q, c.level, c.sharp, true);
    int corners = 0, edges = 0, inner = 0;
    for (int k = 0; k < n; ++k) {
      const FacePoint& q = p[static_cast<size_t>(k)];
      (q.code[1] != 0 ? corners : q.code[0] != 0 ? edges : inner) += 1;
      for (const int32_t code : q.code) {
        if (code == 0) continue;
        // Distance to the edge in the face's own coordinates.
        double d = 0.0;
        if (c.type % 2 == 1) d = code == 1 ? q.xi[2] : code == 2 ? q.xi[0] : q.xi[1];
        else d = code == 1 ? q.xi[1] + 1.0 : code == 2 ? 1.0 - q.xi[0] : code == 3 ? 1.0 - q.xi[1] : q.xi[0] + 1.0;
        EXPECT_LT(d, c.type % 2 == 1 ? 0.1 : 0.5) << "type " << c.type << " point " << k << " code " << code;
      }
    }
    EXPECT_EQ(corners, c.corners) << "type " << c.type << " level " << c.level;
    EXPECT_EQ(edges, c.edges) << "type " << c.type << " level " << c.level;
    EXPECT_EQ(inner, c.inner) << "type " << c.type << " level " << c.level;
  }
}

TEST(ContactSurface, TwelvePointRuleIntegratesQuadraticsExactly) {
  // Area coordinates a, b: the mean of a b over the triangle is 1/12, of a^2 1/6.
  std::vector<FacePoint> p(2400);
  double share = 0.0;
  for (int q : {1}) {
    const int n = csup_face_quad_list(1, p.data(), share, q, q, q + 1, 0, true);
    double ab = 0.0, aa = 0.0;
    for (int k = 0; k < n; ++k) {
      ab += p[static_cast<size_t>(k)].w * p[static_cast<size_t>(k)].xi[0] * p[static_cast<size_t>(k)].xi[1];
      aa += p[static_cast<size_t>(k)].w * p[static_cast<size_t>(k)].xi[0] * p[static_cast<size_t>(k)].xi[0];
    }
    EXPECT_NEAR(ab, 1.0 / 12.0, 1e-6) << n << "-point rule";
    EXPECT_NEAR(aa, 1.0 / 6.0, 1e-6) << n << "-point rule";
  }
}

TEST(ContactSurface, TriangleNormalAreaAndHeightsUnderRotation) {
  // A right triangle with legs 3 and 4, turned by a rotation: area 6, heights
  // 4 over the leg of 3, 3 over the leg of 4, 12/5 over the hypotenuse.
  const double c = std::cos(0.7), s = std::sin(0.7), ca = std::cos(0.3), sa = std::sin(0.3);
  auto turn = [&](double x, double y, double z, double* out) {
    const double x1 = c * x - s * y, y1 = s * x + c * y;
    out[0] = x1;
    out[1] = ca * y1 - sa * z;
    out[2] = sa * y1 + ca * z;
  };
  double x1[3], x2[3], x3[3];
  turn(3, 0, 0, x1);
  turn(0, 4, 0, x2);
  turn(0, 0, 0, x3);
  double n[3], area = 0.0, h1[4], h2[4], h3[4];
  csup_triangle_normal_and_area(x1, x2, x3, n, area);
  EXPECT_NEAR(area, 6.0, 1e-12);
  double ez[3];
  turn(0, 0, 1, ez);
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(n[d], ez[d], 1e-12) << "normal component " << d;
  csup_triangle_height(x1, x2, x3, n, area, h1, h2, h3);
  EXPECT_NEAR(h1[3], 3.0, 1e-12) << "height of corner 1 over edge 2-3";
  EXPECT_NEAR(h2[3], 4.0, 1e-12) << "height of corner 2 over edge 1-3";
  EXPECT_NEAR(h3[3], 2.4, 1e-12) << "height of corner 3 over edge 1-2";
  // Each direction points from the opposite edge to its corner: the corner's
  // coordinate along it exceeds the edge's by the height.
  const double* x[3] = {x1, x2, x3};
  const double* h[3] = {h1, h2, h3};
  for (int k = 0; k < 3; ++k) {
    const double* o = x[(k + 1) % 3];
    double d = 0.0;
    for (int j = 0; j < 3; ++j) d += (x[k][j] - o[j]) * h[k][j];
    EXPECT_NEAR(d, h[k][3], 1e-12) << "corner " << k + 1;
  }
}

TEST(ContactSearch, BucketIndexOnBoundariesAndTheGridEnds) {
  // Ten buckets over [0, 1]: a point on an inner boundary belongs to the
  // bucket above it, the grid maximum to the last bucket, points outside to
  // the nearest end bucket.
  EXPECT_EQ(contact_bucket_index(0.0, 0.0, 1.0, 10), 1);
  EXPECT_EQ(contact_bucket_index(0.3, 0.0, 1.0, 10), 4);
  EXPECT_EQ(contact_bucket_index(0.29999, 0.0, 1.0, 10), 3);
  EXPECT_EQ(contact_bucket_index(1.0, 0.0, 1.0, 10), 10);
  EXPECT_EQ(contact_bucket_index(-5.0, 0.0, 1.0, 10), 1);
  EXPECT_EQ(contact_bucket_index(7.0, 0.0, 1.0, 10), 10);
}

}  // namespace
