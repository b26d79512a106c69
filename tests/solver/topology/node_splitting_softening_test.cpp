// The cohesive law of opened split faces: a linear rise to the softening line
// at a tenth of the critical opening, linear softening to zero at the
// critical opening, no traction once a face has opened that far, and the
// energy below the law's curve dissipated as the largest opening grows.
#include <gtest/gtest.h>

#include <cmath>

#include "solver/topology/node_splitting.h"

namespace {

constexpr double kGc = 100.0, kSigma = 2.0e6;  // critical opening 5e-5
constexpr double kDc = kGc / kSigma;

struct Case {
  const char* name;
  double largest, u;             // before the step
  bool loaded;                   // the face carries traction
  double traction, largest_after;  // in units of sigma_c and dc
};

TEST(SplitFaceSoftening, TractionAndLargestOpeningFollowTheLaw) {
  const Case cases[] = {
      {"fresh face, small opening: on the rise to g0 = 0.1 dc", 0.0, 0.05, true, 0.45, 0.1},
      {"fresh face at half the critical opening: on the softening line", 0.0, 0.5, true, 0.5, 0.5},
      {"after opening to 0.5 dc, closing to 0.25 dc: back along the secant", 0.5, 0.25, true, 0.25, 0.5},
      {"past the critical opening: no traction, largest kept", 0.3, 1.2, false, 0.0, 0.3},
      {"a closed gap carries nothing", 0.0, -0.1, false, 0.0, 0.0},
      {"a face opened to dc before is finished", 1.0, 0.5, false, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double largest = c.largest * kDc, traction = -1.0, energy = -1.0;
    const bool loaded = split_face_traction(kGc, kSigma, largest, c.u * kDc, traction, energy);
    EXPECT_EQ(loaded, c.loaded);
    EXPECT_NEAR(traction, c.traction * kSigma, 1e-9 * kSigma);
    EXPECT_NEAR(largest, c.largest_after * kDc, 1e-12 * kDc);
    EXPECT_GE(energy, 0.0);
  }
}

// Opening a face step by step to the critical opening dissipates the area
// under the softening line from g0 on, (sigma_c / 2) dc (1 - 0.1)^2 per unit
// area; going further adds nothing.
TEST(SplitFaceSoftening, OpeningToTheCriticalOpeningDissipatesTheAreaUnderTheLaw) {
  double largest = 0.0, total = 0.0;
  for (int step = 1; step <= 1000; ++step) {
    double traction = 0.0, energy = 0.0;
    split_face_traction(kGc, kSigma, largest, kDc * step / 1000.0, traction, energy);
    total += energy;
  }
  EXPECT_NEAR(total, 0.5 * kSigma * kDc * 0.81, 1e-9 * kGc);
  double traction = 0.0, energy = 0.0;
  EXPECT_FALSE(split_face_traction(kGc, kSigma, largest, 2.0 * kDc, traction, energy));
  EXPECT_EQ(energy, 0.0);
}

}  // namespace
