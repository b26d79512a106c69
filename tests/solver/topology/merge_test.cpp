// Location of a slave node on a master face: flat and curved faces, points on,
// near and beyond the edges.
#include "solver/topology/merge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A right triangle of legs 2 in the plane z = 0 (nodes 1-3, normal +z) and a
// square [-1, 1]^2 at z = 0 (nodes 4-7); node 8 is the slave, normal -z.
struct Faces {
  std::vector<double> xyz = {0, 0, 0, 2, 0, 0, 0, 2, 0, -1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0, 0, 0, 0};
  std::vector<double> normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, -1};
  const int32_t tri[3] = {1, 2, 3};
  const int32_t quad[4] = {4, 5, 6, 7};
  const double up[3] = {0, 0, 1};
};

}  // namespace

TEST(MergeFaceLocation, PointsOnNearAndBeyondATriangle) {
  Faces f;
  // Altitude onto the hypotenuse (edge 2-3): sqrt(2); L1 = 0 there.
  const double h1 = std::sqrt(2.0);
  struct Case {
    double p[3];
    int found;
    double l1, outside;
  } cases[] = {
      {{0.5, 0.5, 0.001}, 1, 0.5, 0.0},                      // inside, close above
      {{0.5, 0.5, 0.1}, 0, 0.5, 0.0},                        // inside, beyond the tolerance
      {{1.0 + 0.003 * h1 / std::sqrt(2.0), 1.0 + 0.003 * h1 / std::sqrt(2.0), 0.0}, 1, -0.003, 0.003 * h1},
      {{1.0 + 0.006 * h1 / std::sqrt(2.0), 1.0 + 0.006 * h1 / std::sqrt(2.0), 0.0}, 0, -0.006, 0.006 * h1},
      {{5.0, 5.0, 0.0}, 0, -4.0, 4.0 * h1},                  // far outside: the flat result
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p[0]);
    std::copy(c.p, c.p + 3, f.xyz.begin() + 21);
    FaceLocation loc;
    face_parloc_merge(f.xyz.data(), c.p, f.normals.data(), f.tri, 1, 8, 0.01, f.up, 2.0, loc);
    EXPECT_EQ(loc.found, c.found);
    EXPECT_NEAR(loc.coords[0], c.l1, 1e-6);
    EXPECT_NEAR(loc.coords[0] + loc.coords[1] + loc.coords[2], 1.0, 1e-12);
    EXPECT_NEAR(loc.outside, c.outside, 1e-6);
    if (c.found == 1) {
      EXPECT_NEAR(loc.d, c.p[2], 1e-6);
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += loc.shape[k];
      EXPECT_NEAR(sum, 1.0, 1e-12);
    }
  }
}

TEST(MergeFaceLocation, PointsOnAndBeyondAQuadrilateral) {
  Faces f;
  struct Case {
    double p[3];
    double tolerance;
    int found;
    double xi, eta;
  } cases[] = {
      {{0.3, -0.4, -0.002}, 0.01, 1, 0.3, -0.4},
      {{1.02, 0.5, 0.0}, 0.05, 1, 1.02, 0.5},   // 0.5 x 0.02 x Lxi = 0.02 below the tolerance
      {{1.02, 0.5, 0.0}, 0.01, 0, 1.02, 0.5},   // ... and above it
      {{-0.9, 0.9, 0.0}, 0.01, 1, -0.9, 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p[0]);
    FaceLocation loc;
    face_parloc_merge(f.xyz.data(), c.p, f.normals.data(), f.quad, 2, 8, c.tolerance, f.up, 4.0, loc);
    EXPECT_EQ(loc.found, c.found);
    EXPECT_NEAR(loc.coords[0], c.xi, 1e-5);
    EXPECT_NEAR(loc.coords[1], c.eta, 1e-5);
    EXPECT_NEAR(loc.d, c.p[2], 1e-6);
    // The shape values place the point on the face.
    double x[3] = {0, 0, 0};
    for (int k = 0; k < 4; ++k)
      for (int d = 0; d < 3; ++d) x[d] += loc.shape[k] * f.xyz[3 * (f.quad[k] - 1) + d];
    EXPECT_NEAR(x[0], c.p[0], 1e-6);
    EXPECT_NEAR(x[1], c.p[1], 1e-6);
  }
}
