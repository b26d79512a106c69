// The energy a frequency cut-off exchanges with the model, through the binary
// on both deck routes and both paths: the manual's spinning steel block
// (66.1 J of kinetic energy, no load) with a target step of 3 us, about
// twice its elements' own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

const char* const kBlock =
    "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-5, 0.9\n*COMPONENT_BOX\n\"block\"\n1, 1, 8, 4, 4\n"
    "0.0, 0.0, 0.0, 0.08, 0.04, 0.04\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n"
    "*INITIAL_VELOCITY\nP, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n0.04, 0.02, 0.02, 100, 0.0, 0.0\n"
    "*FREQUENCY_CUTOFF\n\"block\"\n4\nP, 1, 3.0e-6, 0.0, 0.0, 0.0, 1, 0.5, 4.0\n0.0, 2.0\n*END\n";

// energy.out columns (0-based): elastic 1, physical kinetic 7, non-physical
// kinetic 8, artificial damping 13, the balance last.
constexpr std::size_t kElastic = 1, kPhysical = 7, kNonPhysical = 8, kDamping = 13;

// The filter's non-physical kinetic energy and what it passes on as its
// waves are filtered are booked in the row they belong to: the balance stays
// within 2 % of its start at every row. Before, the
// energy appeared one row after the filter started, with no work to match
// it, and nothing took it up as it decayed: the balance rose by 12 % and fell
// back by 8 %.
//
// The averaging grid (cells of 0.072 m) is coarser than the 0.08 x 0.04 m
// block, so the blend also holds energy of the spin: the kinetic energy of
// its effective mass over the nodes' own, 8.9 J when it starts and never
// below 6.8 J. That energy came with the blend as it started under the
// spinning nodes, so the rows' columns add up to the balance and that
// energy at every row, and what the filter dissipates (it has no viscosity)
// stays at nothing. Before, the non-physical energy of the grid's velocity
// gradients, 6.4 J falling to 1.5 J, left the dissipated energy at -3.9 to
// -6.8 J.
TEST_F(DeckRunTest, AFrequencyCutoffKeepsTheBalanceOfASpinningBlock) {
  std::vector<std::vector<double>> last;
  for (const char* path : {"", "--gpu 0"})
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + (*path ? ", GPU path" : ", CPU path"));
      const RunResult r = run_deck(route, kBlock, "", path);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto e = text_series_rows(out_file("energy.out"));
      ASSERT_GE(e.size(), 8u);
      const double start = e[0].back();
      ASSERT_NEAR(start, 66.14, 0.01);
      double held = 0.0, least = 1e30, supplied = 0.0;
      for (const auto& row : e) {
        EXPECT_NEAR(row.back(), start, 0.02 * start) << "balance at t = " << row[0];
        EXPECT_GE(row[kNonPhysical], 0.0) << "t = " << row[0];
        EXPECT_NEAR(row[kDamping], 0.0, 2e-4 * start) << "dissipated by the filter at t = " << row[0];
        // The rows' energies account for the balance and for the energy the
        // blend took on as it started: nothing else.
        const double sum = row[kElastic] + row[kPhysical] + row[kNonPhysical] + row[kDamping];
        if (row[kNonPhysical] > 0.0) {
          if (supplied == 0.0) supplied = sum - row.back();
          EXPECT_NEAR(sum - row.back(), supplied, 1e-4 * start) << "t = " << row[0];
          least = std::min(least, row[kNonPhysical]);
        } else {
          EXPECT_NEAR(sum, row.back(), 1e-4 * start) << "t = " << row[0];
        }
        held = std::max(held, row[kNonPhysical]);
      }
      EXPECT_GT(least, 0.1 * start) << "the blend holds energy of the spin while it acts";
      EXPECT_NEAR(supplied, held, 0.1 * held) << "the energy the blend took on as it started";
      const auto f = text_series_rows(out_file("frequency_cutoff.out"));
      ASSERT_GE(f.size(), 2u);
      EXPECT_GT(f[1].back(), 1.0) << "the filter acts from the second step";
      last.push_back(e.back());
    }
  ASSERT_EQ(last.size(), 4u);
  for (std::size_t k = 1; k < last.size(); ++k)
    EXPECT_NEAR(last[k].back(), last[0].back(), 1e-3 * last[0].back()) << "run " << k << " against the first";
}

// The same block sliding without spin at (10, -4, 2) m/s, its averaging
// length held to 0.02 m, below the 4 c T = 0.0722 m its target step asks
// for (c the P-wave speed of the steel): the blend scales every
// acceleration by r = 0.02 / 0.0722, an added mass of (1 / r - 1) times the
// nodes' own, so the non-physical kinetic energy is (1 / r - 1) M v^2 / 2 =
// 2.61 x 59.9 J from the first row, taken on by the blend as it started
// under the sliding block. What the filter dissipates stays within 0.2 % of
// that (-0.16 J: the blend's factor is 1 in the first step, before the
// elements report the target, and its mass grows under the moving block in
// the second).
TEST_F(DeckRunTest, AFrequencyCutoffOfAReducedLengthHoldsItsAddedMassEnergy) {
  std::string deck = kBlock;
  const std::string spin = "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n0.04, 0.02, 0.02, 100, 0.0, 0.0\n";
  ASSERT_NE(deck.find(spin), std::string::npos);
  deck.replace(deck.find(spin), spin.size(), "P, 1, 10.0, -4.0, 2.0\n");
  const std::string lengths = "1, 0.5, 4.0\n";
  ASSERT_NE(deck.find(lengths), std::string::npos);
  deck.replace(deck.find(lengths), lengths.size(), "1, 0.02, 4.0\n");
  const double E = 210.0e9, nu = 0.3, rho = 7800.0;
  const double c = std::sqrt(E * (1.0 - nu) / ((1.0 + nu) * (1.0 - 2.0 * nu) * rho));
  const double r = 0.02 / (4.0 * c * 3.0e-6);
  const double kinetic = 0.5 * rho * 0.08 * 0.04 * 0.04 * (100.0 + 16.0 + 4.0);
  for (const char* path : {"", "--gpu 0"})
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + (*path ? ", GPU path" : ", CPU path"));
      const RunResult run = run_deck(route, deck, "", path);
      ASSERT_EQ(run.status, 0) << run.out << run.err;
      const auto e = text_series_rows(out_file("energy.out"));
      ASSERT_GE(e.size(), 8u);
      for (std::size_t k = 1; k < e.size(); ++k) {
        const auto& row = e[k];
        EXPECT_NEAR(row[kPhysical], kinetic, 1e-4 * kinetic) << "t = " << row[0];
        EXPECT_NEAR(row[kNonPhysical], (1.0 / r - 1.0) * kinetic, 0.01 * (1.0 / r - 1.0) * kinetic)
            << "non-physical kinetic energy at t = " << row[0];
        EXPECT_NEAR(row[kDamping], 0.0, 2e-3 * (1.0 / r - 1.0) * kinetic) << "dissipated by the filter at t = " << row[0];
        EXPECT_NEAR(row.back(), kinetic, 1e-4 * kinetic) << "balance at t = " << row[0];
      }
    }
}

}  // namespace
