// Frequency cut-off over a region with rebars, through the binary on both
// deck routes (cutoff_block.k: the stretched block with its bar in 20 lines
// of 0.05 m, the target step twice the bar's own): the bar's trusses are
// members, so the bar's step no longer holds the run's step, the filter's
// scale and critical wave length follow their closed forms with the bar as
// the smallest and fastest member, the energy balance holds, and the bar
// follows the command's activation window.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

using Rows = std::vector<std::vector<double>>;

Rows rows_of(const std::string& text) {
  Rows rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::vector<double> row;
    for (double v; ls >> v;) row.push_back(v);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/rebar/cutoff_block.k";
constexpr char kCommand[] = "G, 9, 2.0e-5, 0.0, 0.0, 0.0, 0";

std::string with_command(const std::string& command) {
  std::string d = read_file_text(kDeck);
  d.replace(d.find(kCommand), sizeof kCommand - 1, command);
  return d;
}

// dt.out columns: the run's step, the smallest element step, the rebar step
// (the trusses' own, before the cut-off raises them).
constexpr size_t kStep = 1, kElementStep = 2, kRebarStep = 9;
// frequency_cutoff.out: critical wave length and time step scale factor.
constexpr size_t kWaveLength = 2, kScale = 3;
// energy.out: elastic, physical and non-physical kinetic energy, work,
// artificial damping.
constexpr size_t kElastic = 1, kKinetic = 7, kNonPhysical = 8, kWork = 11, kDamping = 13;

constexpr double kTarget = 2.0e-5, kScaleFactor = 0.9;
const double kSteelSpeed = std::sqrt(200.0e9 / 7850.0), kBarStep = 0.05 / kSteelSpeed;

// Every row of energy.out balances to 1 % of the work at the end (0.25 %
// on the plain run, 0.5 % under the cut-off). The cut-off has no viscosity
// and starts on a block at rest: its non-physical kinetic energy, that of
// its blend's effective mass (0.004 J at the end), is all it holds of the
// work, and what it dissipates stays within 1e-3 of the work at the end.
// Before, the non-physical energy of the grid's velocity gradients, 0.0046
// J, left -0.0007 J as dissipated.
void expect_balanced(const Rows& energy) {
  ASSERT_GT(energy.size(), 50u);
  const double work = energy.back()[kWork];
  EXPECT_GT(work, 0.25) << "the block is stretched";
  for (const auto& row : energy) {
    const double held = row[kElastic] + row[kKinetic] + row[kNonPhysical];
    EXPECT_NEAR(held, row[kWork], 0.01 * work) << "energy at t = " << row[0] << " against the work " << row[kWork];
    EXPECT_GE(row[kNonPhysical], 0.0) << "t = " << row[0];
    EXPECT_NEAR(row[kDamping], 0.0, 1e-3 * work) << "dissipated by the filter at t = " << row[0];
  }
}

}  // namespace

// The region holds the block and the bar: its scale factor is the target
// over the bar's own step, T / (0.05 / c) = 2.019, its critical wave length
// 4 h with h = 1.001 * 5 c T the averaging length of the bar's wave speed c
// (the block's is 3536 m/s); once the step has grown, the run goes at the
// scale factor times the block's element step, 2.5 times the bar's own step
// (the bar's trusses report the target). With the block alone in the region
// the bar holds the run's step. The GPU path gives the CPU path's energies.
TEST_F(DeckRunTest, FrequencyCutoffTakesTheRebarsOfItsRegion) {
  Rows cpu;
  const Route routes[] = {kRoutes[0], kRoutes[1], {"--gpu 0", "GPU path"}};
  for (const Route& route : routes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, read_file_text(kDeck));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(out_file("korvane.info"), "  Number of nodes             75\n");
    const Rows cut = rows_of(out_file("frequency_cutoff.out"));
    ASSERT_GT(cut.size(), 50u);
    for (const auto& row : cut) {
      EXPECT_NEAR(row[kScale], kTarget / kBarStep, 1e-4 * kTarget / kBarStep) << "scale at t = " << row[0];
      const double lambda = 4.0 * 1.001 * 5.0 * kSteelSpeed * kTarget;
      EXPECT_NEAR(row[kWaveLength], lambda, 1e-4 * lambda) << "critical wave length at t = " << row[0];
    }
    EXPECT_GT(cut.back()[4], 0.0) << "the filter acts";
    const Rows dt = rows_of(out_file("dt.out"));
    ASSERT_GT(dt.size(), 50u);
    for (size_t k = 0; k + 1 < dt.size(); ++k) {
      if (dt[k][0] < 3.0e-4) continue;
      EXPECT_NEAR(dt[k][kStep], kScaleFactor * dt[k][kElementStep], 1e-6 * dt[k][kStep]) << "step at t = " << dt[k][0];
      EXPECT_NEAR(dt[k][kRebarStep], kBarStep, 1e-4 * kBarStep) << "the bar's own step at t = " << dt[k][0];
    }
    const Rows energy = rows_of(out_file("energy.out"));
    expect_balanced(energy);
    if (cpu.empty()) {
      cpu = energy;
    } else {
      ASSERT_EQ(energy.size(), cpu.size());
      for (size_t k = 0; k < cpu.size(); ++k)
        EXPECT_NEAR(energy[k][kElastic], cpu[k][kElastic], 5e-3 * cpu.back()[kElastic]) << "t = " << cpu[k][0];
    }
  }
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(std::string(route.label) + ", the block alone");
    const RunResult r = run_deck(route, with_command("P, 1, 2.0e-5, 0.0, 0.0, 0.0, 0"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Rows dt = rows_of(out_file("dt.out"));
    ASSERT_GT(dt.size(), 50u);
    for (size_t k = 0; k + 1 < dt.size(); ++k)
      EXPECT_LT(dt[k][kStep], 1.1 * kBarStep) << "the bar holds the step at t = " << dt[k][0];
    expect_balanced(rows_of(out_file("energy.out")));
  }
}

// The bar takes part inside the command's window only: closed at 1 ms, the
// run's step falls back to the scale factor times the bar's own step; opened
// at 0.5 ms, it grows to the element step's only then. The energy balances
// on either side of the window's edge.
TEST_F(DeckRunTest, FrequencyCutoffRebarsFollowTheWindow) {
  struct Case {
    const char* name;
    const char* command;
    double edge;
    bool open_before;  // the cut-off acts before the edge
  } cases[] = {{"closed at 1 ms", "G, 9, 2.0e-5, 0.0, 0.0, 1.0e-3, 0", 1.0e-3, true},
               {"opened at 0.5 ms", "G, 9, 2.0e-5, 0.0, 5.0e-4, 0.0, 0", 5.0e-4, false}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, with_command(c.command));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const Rows dt = rows_of(out_file("dt.out"));
      ASSERT_GT(dt.size(), 50u);
      for (size_t k = 0; k + 1 < dt.size(); ++k) {
        const double t = dt[k][0];
        const bool acting = c.open_before ? t < c.edge : t > c.edge + 2.5e-4;
        const bool own = c.open_before ? t > c.edge + 5.0e-5 : t < c.edge;
        // The step is the bounding step times the scale factor, or held up
        // to a thousandth below it while that rises.
        const double bound = kScaleFactor * (acting && t > 3.0e-4 ? dt[k][kElementStep] : dt[k][kRebarStep]);
        if ((acting && t > 3.0e-4) || own) {
          EXPECT_LE(dt[k][kStep], bound * (1.0 + 1e-6)) << "t = " << t;
          EXPECT_GE(dt[k][kStep], bound * (1.0 - 1.001e-3)) << "t = " << t;
        }
      }
      expect_balanced(rows_of(out_file("energy.out")));
    }
}
