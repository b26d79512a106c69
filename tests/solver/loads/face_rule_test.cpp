// Face integration rules of the face loads: weights, partition of unity and
// the area they integrate on a flat face.
#include <gtest/gtest.h>

#include <cmath>

#include "solver/loads/loads.h"

namespace {

TEST(FaceRule, WeightsShapeValuesAndDerivativesOfEveryKind) {
  for (int kind = 1; kind <= 6; ++kind) {
    const loads::FaceRule& r = loads::face_rule(kind);
    const bool tri = kind % 2 == 1;
    ASSERT_EQ(r.points, tri ? 6 : 16) << "kind " << kind;
    double w = 0.0;
    for (int q = 0; q < r.points; ++q) {
      w += r.weight[q];
      double s = 0.0, d1 = 0.0, d2 = 0.0;
      for (int a = 0; a < r.nodes; ++a) {
        s += r.n[q][a];
        d1 += r.d1[q][a];
        d2 += r.d2[q][a];
      }
      EXPECT_NEAR(s, 1.0, 1e-12) << "kind " << kind << " point " << q << ": shape values do not sum to 1";
      EXPECT_NEAR(d1, 0.0, 1e-8) << "kind " << kind << " point " << q;
      EXPECT_NEAR(d2, 0.0, 1e-8) << "kind " << kind << " point " << q;
    }
    EXPECT_NEAR(w, tri ? 1.0 : 3.99996, 2e-6) << "kind " << kind;
  }
}

// The linear faces: a flat unit square and a right triangle of legs 1 get
// J = A/4 (quadrilateral) and J = A (triangle) at every point.
TEST(FaceRule, LinearFacesIntegrateTheirArea) {
  const double square[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const double triangle[3][2] = {{0, 0}, {1, 0}, {0, 1}};
  for (int kind : {1, 2}) {
    const loads::FaceRule& r = loads::face_rule(kind);
    const double(*x)[2] = kind == 1 ? triangle : square;
    double area = 0.0;
    for (int q = 0; q < r.points; ++q) {
      double a1[2] = {}, a2[2] = {};
      for (int a = 0; a < r.nodes; ++a)
        for (int d = 0; d < 2; ++d) {
          a1[d] += r.d1[q][a] * x[a][d];
          a2[d] += r.d2[q][a] * x[a][d];
        }
      const double J = std::fabs(a1[0] * a2[1] - a1[1] * a2[0]) * (kind == 1 ? 0.5 : 1.0);
      area += r.weight[q] * J;
    }
    EXPECT_NEAR(area, kind == 1 ? 0.5 : 0.99999, 1e-6) << "kind " << kind;
  }
}

}  // namespace
