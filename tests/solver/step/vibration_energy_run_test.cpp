// Vibrating solids through the program, on the CPU path and the GPU path
// (one worker): the energy balance of energy.out, whose kinetic energy is that
// of the whole step, holds at every row. A plate one element thick poked at
// one node rings at the highest frequencies of its mesh, where the kinetic
// energy of the half step before a row reads up to half the energy high, and
// where a step that follows the elements' swings pumps energy in; a block
// struck by a ball rings on after the ball has left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

// A steel plate of 10 x 10 x 1 hexahedra of 10 x 10 x 2 mm, the top node at
// (50, 50, 2) mm moving at 4 m/s across it.
std::string poked_plate() {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n3.0e-3\n*OUTPUT\n1.0e-3, 1.5e-5, 0, 0\n*NODE\n";
  auto id = [](int i, int j, int k) { return 1 + i + 11 * j + 121 * k; };
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= 10; ++j)
      for (int i = 0; i <= 10; ++i) d << id(i, j, k) << ", " << 0.01 * i << ", " << 0.01 * j << ", " << 0.002 * k << "\n";
  d << "*ELEMENT_SOLID\n";
  for (int j = 0; j < 10; ++j)
    for (int i = 0; i < 10; ++i)
      d << 1 + i + 10 * j << ", 1, " << id(i, j, 0) << ", " << id(i + 1, j, 0) << ", " << id(i + 1, j + 1, 0) << ", "
        << id(i, j + 1, 0) << ", " << id(i, j, 1) << ", " << id(i + 1, j, 1) << ", " << id(i + 1, j + 1, 1) << ", "
        << id(i, j + 1, 1) << "\n";
  d << "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n1, 1\n*INITIAL_VELOCITY\nN, " << id(5, 5, 1)
    << ", 0.0, 0.0, 4.0\n*END\n";
  return d.str();
}

// A steel ball of 5 mm radius at 20 m/s on a steel block of 40 x 40 x 20 mm
// (8 x 8 x 4 hexahedra), default contact; the ball leaves after 30 us.
const char* kStruckBlock =
    "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-4\n*OUTPUT\n1.0e-4, 1.0e-6\n"
    "*COMPONENT_SPHERE\n\"ball\"\n1, 1, 3, 0, 0, 0\n0.0, 0.0, 0.0051, 0.005, 0.0\n"
    "*COMPONENT_BOX\n\"block\"\n2, 2, 8, 8, 4, 0\n-0.02, -0.02, -0.02, 0.02, 0.02, 0.0\n"
    "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n1, 1\n2, 1\n"
    "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -20.0\n0.0, 0.0, 0.0\n"
    "*CONTACT\n\"ball on block\"\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n"
    "0, 0, 0, 0.0, 0, 0, 0.0, 0\n*END\n";

struct Vibration {
  const char* name;
  std::string (*deck)();
  double from;   // time from which the balance is looked at
  double limit;  // on its largest departure from its value then, over the start energy
};

class VibrationEnergyRun : public DeckRunTest, public ::testing::WithParamInterface<Vibration> {};

TEST_P(VibrationEnergyRun, BalanceHoldsAtEveryRowOnBothPaths) {
  const Vibration& c = GetParam();
  for (const bool gpu : {false, true}) {
    SCOPED_TRACE(gpu ? "GPU path, 1 worker" : "CPU path");
    if (gpu) setenv("KORVANE_GPU_EMULATION", "threads=1", 1);
    const RunResult r = run_deck(kRoutes[0], c.deck(), "", gpu ? "--gpu 0" : "");
    unsetenv("KORVANE_GPU_EMULATION");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string text = out_file("energy.out");
    const auto col = series_columns(text);
    const auto rows = text_series_rows(text);
    ASSERT_GT(rows.size(), 100u);
    const size_t b = col.at("Energy balance"), k = col.at("Kinetic  - physical energy of deformable bodies"),
                 ie = col.at("Internal - elastic energy");
    const double e0 = rows.front()[k] + rows.front()[ie];
    ASSERT_GT(e0, 0.0);
    double ref = 0.0, worst = 0.0, at = 0.0, peak = 0.0;
    bool started = false;
    for (const auto& row : rows) {
      ASSERT_GT(row.size(), std::max({b, k, ie}));
      if (row[0] < c.from) continue;
      if (!started) ref = row[b], started = true;
      if (std::fabs(row[b] - ref) > worst) worst = std::fabs(row[b] - ref), at = row[0];
      peak = std::max(peak, row[ie]);
    }
    EXPECT_GT(peak, 0.05 * e0) << "elastic energy peaked at " << 100 * peak / e0 << " %: too little exchange";
    EXPECT_LE(worst, c.limit * e0) << "energy balance off by " << 100 * worst / e0 << " % of the start energy at t = "
                                   << at << " s (limit " << 100 * c.limit << " %)";
  }
}

// The poked plate takes some 10,000 steps; the balance reads within 0.05 %
// of its start over 100,000 (with the half-step kinetic energy it read up to
// 67 % high, and a step following the elements' swings added 4 % in 70,000
// steps). After the ball has left, the struck block's balance holds within
// 0.001 % (it swung by 0.2 %).
const Vibration kVibrations[] = {
    {"plate_one_element_thick_poked", poked_plate, 0.0, 0.005},
    {"block_struck_by_a_ball", [] { return std::string(kStruckBlock); }, 6.0e-5, 2.0e-4},
};

INSTANTIATE_TEST_SUITE_P(Solids, VibrationEnergyRun, ::testing::ValuesIn(kVibrations),
                         [](const ::testing::TestParamInfo<Vibration>& p) { return std::string(p.param.name); });

}  // namespace
