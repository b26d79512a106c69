/*
 * Drives the elastic model on the GPU with damage criteria switched on through the material row,
 * and checks damage, stress, failure flags and erosion. One test loads an eight-point element over
 * many steps beside the CPU model, each path carrying its own state from step to step. The other
 * runs single points once from a prescribed damage state and compares them with closed-form
 * values. In both, the criterion number and mode sit at row positions 79 and 80, with the
 * criterion's parameters from 81 on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gpu/material_model.h"
#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "tests/gpu/material_test_support.h"

// Damage criteria of the templated kernels, through the elastic model.

namespace {

using namespace mat_gpu_test;

std::vector<double> elasticRow() {
  std::vector<double> p(200, 0.0);
  const double E = 70000.0, nu = 0.33;
  p[0] = 2.7e-9, p[1] = E, p[2] = nu, p[74] = 20.0, p[70] = 6.9e-5;
  // Shear and bulk modulus have to agree with E and nu, here about 26316 and 68627; the second
  // test computes its expected pressure from position 197.
  p[196] = E / (2 * (1 + nu)), p[197] = E / (3 * (1 - 2 * nu));
  return p;
}

// An element of eight points pulled step by step; the strain criterion
// follows the CPU model and two failed points erode the element.
TEST(ElasticDamageCriteria, StrainCriterionFollowsTheCpuModelAndErodesTheElement) {
  db_release_all();
  reset_global_blocks();
  db_startup();
  const double dt = 1e-6;
  // The CPU model takes no time step argument, so the global is set to the same step that the
  // batch passes to the kernel.
  rglobal(w::dt) = dt;
  auto row = elasticRow();
  row[79] = 5, row[80] = 1;
  row[81] = 0.02, row[82] = 0.015, row[84] = 0.03, row[85] = 0.012;  // Egeo, Emax, Evol, Edev
  Batch b(8, 1, 10);
  b.row = row;
  std::vector<double> state(80, 0.0), cpuState(80, 0.0);
  // Both paths start from the same value at state position 6, ten values per point; position 7
  // holds the damage compared below.
  for (int k = 0; k < 8; ++k) state[10 * k + 6] = cpuState[10 * k + 6] = 20.0;
  b.state.set(state);
  const MaterialModel reg("");
  int erodedAt = -1, cpuTwoFailedAt = -1;
  // The device state is not refilled inside the loop, so damage carries over between steps, as it
  // does in cpuState.
  for (int step = 1; step <= 60 && erodedAt < 0; ++step) {
    std::vector<double> strain(48), inc(48);
    for (int k = 0; k < 8; ++k) {
      // Each point strains 5% of the base rate more than the one before, so the points do not all
      // reach a limit together. After 60 steps xx would be 0.024 at point 0 and 0.0324 at point 7.
      const double f = (1.0 + 0.05 * k) * 4e-4;
      const double e[6] = {f, -0.3 * f, -0.3 * f, 0.5 * f, 0.0, 0.2 * f};
      // Total strain is the step number times a constant increment, which keeps the two inputs
      // consistent.
      for (int j = 0; j < 6; ++j) strain[6 * k + j] = step * e[j], inc[6 * k + j] = e[j];
    }
    b.strain.set(strain);
    b.strainInc.set(inc);
    MatParam p = b.params(2, dt);
    p.props = reg.getProperties(1);
    reg.runMaterialModel(1, b.arrays(), p, nullptr);
    const auto sv = b.state.get();
    int failedCpu = 0;
    for (int k = 0; k < 8; ++k) {
      double sig[6] = {};
      double ga = 0, ka = 0, la = 0;
      int failed = 0;
      mat_elastic(&strain[6 * k], &inc[6 * k], sig, failed, &cpuState[10 * k], row.data(), ga, ka, la);
      failedCpu += failed > 0;
      EXPECT_NEAR(sv[10 * k + 7], cpuState[10 * k + 7], 1e-12) << "damage of point " << k << " at step " << step;
    }
    // Keeps the first step at which the CPU flags two points. If the GPU eroded the element
    // earlier, this would still be -1 and the comparison after the loop would fail.
    if (failedCpu >= 2 && cpuTwoFailedAt < 0) cpuTwoFailedAt = step;
    if (b.erosion.get()[0] == 4) erodedAt = step;
  }
  EXPECT_GT(erodedAt, 1) << "the element erodes with code 4";
  EXPECT_EQ(erodedAt, cpuTwoFailedAt) << "erosion step against the step with two failed points on the CPU";
  db_release_all();
}

TEST(ElasticDamageCriteria, ModesAndCriteriaWithoutPlasticStrain) {
  const std::vector<double> strain = {2e-3, -6e-4, -6e-4, 1e-3, 0, 0};
  struct Case {
    const char* name;
    int criterion, mode;
    double D0, W0;
    std::vector<double> params;
    double D, W;
    bool zeroed, failed;
  };
  const double tr = 2e-3 - 1.2e-3;
  // Equivalent deviatoric strain, about 1.83e-3. The engineering shear 1e-3 is halved to 5e-4,
  // whose square 0.25e-6 counts twice by symmetry.
  const double edev = std::sqrt(2.0 / 3.0 * ((2e-3 - tr / 3) * (2e-3 - tr / 3) + 2 * (-6e-4 - tr / 3) * (-6e-4 - tr / 3) +
                                              2 * 0.25e-6));
  // Mode 2 case: a limit of edev / 2 gives a ratio of 2, and the starting second variable 0.5
  // brings the damage to 2.5. Criterion 11 case: the second variable decays by exp(-1e-6 / 1e-5)
  // to about 0.543, and the damage is held at the 0.5 given as sixth parameter.
  const Case cases[] = {
      {"criterion 4 keeps the damage", 4, 1, 0.3, 0.2, std::vector<double>(12, 0.0), 0.3, 0.2, false, false},
      {"failed point, mode 0: deviator zeroed, no failure flag", 1, 0, 1.0, 0.0, std::vector<double>(12, 0.0), 1.0,
       0.0, true, false},
      {"failed point, mode 1 keeps its failure flag", 4, 1, 1.0, 0.0, std::vector<double>(12, 0.0), 1.0, 0.0, true,
       true},
      {"mode 2: damage beyond 1, stress kept", 5, 2, 0.0, 0.5, {0, 0, 0, 0, edev / 2, 0, 0, 0, 0, 0, 0, 0}, 2.5,
       0.5, false, false},
      {"criterion 11 without plastic strain: the band variable decays", 11, 2, 0.1, 0.6,
       {1.0, 0, 0, 0, 1e-5, 0.5, 0, 0, 0, 0, 0, 0}, 0.5, 0.6 * std::exp(-0.1), false, false},
  };
  const MaterialModel reg("");
  for (const Case& c : cases) {
    Batch b(1, 1, 10);
    b.row = elasticRow();
    b.row[79] = c.criterion, b.row[80] = c.mode;
    for (int k = 0; k < 12; ++k) b.row[81 + k] = c.params[k];
    std::vector<double> sv(10, 0.0);
    sv[6] = 20.0, sv[7] = c.D0, sv[8] = c.W0;
    b.state.set(sv);
    // Only the total strain is set; increments and starting stress stay zero, so the expected
    // pressure has to come from the total strain.
    b.strain.set(strain);
    MatParam p = b.params(1, 1e-6);
    p.props = reg.getProperties(1);
    reg.runMaterialModel(1, b.arrays(), p, nullptr);
    const auto s = b.state.get();
    const auto st = b.stress.get();
    EXPECT_NEAR(s[7], c.D, 1e-12) << c.name << ": damage";
    EXPECT_NEAR(s[8], c.W, 1e-12) << c.name << ": second variable";
    const double m = (st[0] + st[1] + st[2]) / 3.0;
    // The zz deviator can be left out: it is minus the sum of the other two, so it vanishes with
    // them.
    const double q = std::abs(st[0] - m) + std::abs(st[1] - m) + std::abs(st[3]);
    // The bounds lie far apart: zeroed means below about 7e-8, while an undamaged xx deviator
    // alone is about 91.
    if (c.zeroed)
      EXPECT_LT(q, 1e-12 * b.row[197]) << c.name << ": deviator";
    else
      EXPECT_GT(q, 1.0) << c.name << ": deviator";
    // The mean stress is bulk modulus times volumetric strain, 68627 x 8e-4 = 54.9, in every case,
    // including those whose deviator is zeroed.
    EXPECT_NEAR(m, b.row[197] * tr, 1e-9 * b.row[197]) << c.name << ": pressure kept";
    EXPECT_EQ(b.ipFailed.get()[0], c.failed ? 1 : 0) << c.name << ": failure flag";
  }
}

}  // namespace
