// The face location of the rebar contact: a point over a flat face is found
// on the face offset along the node normals.
#include <gtest/gtest.h>

#include <cmath>

#include "solver/rebar/rebar.h"

namespace {

// A unit square (nodes 1-4) and a triangle (nodes 1, 2, 4) in z = 0, node
// normals all along n.
struct Face {
  double x[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  double nn[12];
  explicit Face(const double* n) {
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 3; ++k) nn[3 * i + k] = n[k];
  }
};

TEST(RebarFaceLocation, APointOverAFlatFaceIsFoundAlongTheNodeNormals) {
  // With normals tilted by a in the x-z plane, a point at height h over
  // (u, v) is found at (u - h tan a, v) with the offset d = h / cos a.
  struct Case {
    double a, u, v, h;
  } cases[] = {{0.0, 0.3, 0.4, 0.05}, {0.0, 0.5, 0.2, -0.02}, {0.4, 0.6, 0.3, 0.05}, {-0.3, 0.2, 0.25, 0.01}};
  for (const Case& c : cases) {
    const double n[3] = {std::sin(c.a), 0.0, std::cos(c.a)};
    const Face f(n);
    const double P[3] = {c.u, c.v, c.h};
    const double fu = c.u - c.h * std::tan(c.a);
    // Quadrilateral: xi = 2 u - 1.
    const int32_t quad[4] = {1, 2, 3, 4};
    const double fn[3] = {0, 0, 1};
    double xi[3] = {0, 0, 0}, d = 0.0, N[16], dist = 0.0;
    rebar_face_parloc_quad(f.x, P, f.nn, fn, quad, 2, xi, d, N, 0, dist);
    EXPECT_NEAR(xi[0], 2 * fu - 1, 1e-9) << c.a;
    EXPECT_NEAR(xi[1], 2 * c.v - 1, 1e-9) << c.a;
    EXPECT_NEAR(d, c.h / std::cos(c.a), 1e-9) << c.a;
    EXPECT_NEAR(dist, std::hypot(c.u - fu, c.h), 1e-9) << c.a;
    EXPECT_NEAR(N[0] + N[1] + N[2] + N[3], 1.0, 1e-12);
    EXPECT_NEAR(N[2], fu * c.v, 1e-9) << "weight of the far corner";
    // Triangle (1, 2, 4): L2 = u, L3 = v.
    const int32_t tri[3] = {1, 2, 4};
    double L[3], dt = 0.0, M[10], dist_t = 0.0;
    rebar_face_parloc_tri(f.x, P, f.nn, tri, 1, L, dt, M, dist_t);
    EXPECT_NEAR(L[1], fu, 1e-6) << c.a;
    EXPECT_NEAR(L[2], c.v, 1e-6) << c.a;
    EXPECT_NEAR(dt, c.h / std::cos(c.a), 1e-6) << c.a;
    EXPECT_NEAR(M[0], 1 - fu - c.v, 1e-6);
  }
}

TEST(RebarFaceLocation, APointFarBesideTheFaceFailsOrStaysFlat) {
  const double n[3] = {0, 0, 1};
  const Face f(n);
  const double P[3] = {3.5, 0.5, 0.1}, fn[3] = {0, 0, 1};
  const int32_t quad[4] = {1, 2, 3, 4};
  double xi[3] = {0, 0, 0}, d = 0.0, N[16], dist = 0.0;
  rebar_face_parloc_quad(f.x, P, f.nn, fn, quad, 2, xi, d, N, 0, dist);
  EXPECT_EQ(d, 1e10);
  EXPECT_EQ(dist, 1e10);
  // The triangle gives its flat values: area coordinates of the projection,
  // the distance to the nearest point of the face's plane region.
  const int32_t tri[3] = {1, 2, 4};
  double L[3], dt = 0.0, M[10], dist_t = 0.0;
  rebar_face_parloc_tri(f.x, P, f.nn, tri, 1, L, dt, M, dist_t);
  EXPECT_NEAR(L[1], 3.5, 1e-12);
  EXPECT_NEAR(dt, 0.1, 1e-12);
  EXPECT_GT(dist_t, 2.0);
}

}  // namespace
