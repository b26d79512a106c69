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

// One hexahedron of 1 m^3 at 1000 kg/m^3 (125 kg at each corner), rung by a
// corner set moving at 0.1 m/s along each axis, its step held by a maximum
// step function of time that swings it between 2e-4 and 5e-4 s (the stable
// step is 6.2e-4 s). Where the step changes from h- to h+ the central
// difference scheme adds 1/2 m c (h- - h+)/2 |a|^2 at each node, c the mean
// of the two steps and a the node's acceleration between them: no kinetic
// energy formed at the step takes that up. The balance departs from its
// second row by just that share, 5.7 % of the energy here: within 0.006 %
// on the kinetic energy of the whole step, 1/2 m v(n-1/2).(v(n-1/2) +
// h- a(n)); 1/2 m v(n-1/2).v(n+1/2) would leave 0.9 %, the velocity
// interpolated to the row's time 16 %, the half step's alone 40 %.
class ChangingStepEnergyRun : public DeckRunTest {};

TEST_F(ChangingStepEnergyRun, TheBalanceMovesByTheSchemesOwnShareOnBothPaths) {
  std::string deck =
      "*UNIT_SYSTEM\nSI\n*TIME\n0.05, 0.9, 0, fcn(9)\n*OUTPUT\n1.0, 1.0e-6, 0, 0\n"
      "*FUNCTION\n9, 0, 0, 0, 0, 0\n3.5e-4 + 1.5e-4 * sin(1.0e4 * t)\n*NODE\n";
  const double corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (int i = 0; i < 8; ++i)
    deck += std::to_string(i + 1) + ", " + std::to_string(corner[i][0]) + ", " + std::to_string(corner[i][1]) + ", " +
            std::to_string(corner[i][2]) + "\n";
  deck += "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*MAT_ELASTIC\n1, 1000.0, 1.0e9, 0.3\n*PART\n1, 1\n*OUTPUT_NODE\n";
  for (int i = 1; i <= 8; ++i) deck += "N, " + std::to_string(i) + "\n";
  deck += "*INITIAL_VELOCITY\nN, 7, 0.1, 0.1, 0.1\n*END\n";
  const double e0 = 0.5 * 125.0 * 0.03;
  for (const bool gpu : {false, true}) {
    SCOPED_TRACE(gpu ? "GPU path, 1 worker" : "CPU path");
    if (gpu) setenv("KORVANE_GPU_EMULATION", "threads=1", 1);
    const RunResult r = run_deck(kRoutes[0], deck, "", gpu ? "--gpu 0" : "");
    unsetenv("KORVANE_GPU_EMULATION");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto energy = text_series_rows(out_file("energy.out"));
    const auto steps = text_series_rows(out_file("dt.out"));
    std::map<int, std::vector<std::vector<double>>> nodes;
    for (auto& row : text_series_rows(out_file("node.out"))) nodes[static_cast<int>(row[1])].push_back(row);
    // A row a step in every file.
    ASSERT_GT(energy.size(), 100u);
    ASSERT_EQ(steps.size(), energy.size());
    ASSERT_EQ(nodes.size(), 8u);
    for (const auto& [id, rows] : nodes) ASSERT_EQ(rows.size(), energy.size()) << "node " << id;
    double shortest = 1.0, longest = 0.0;
    for (const auto& row : steps) shortest = std::min(shortest, row[1]), longest = std::max(longest, row[1]);
    EXPECT_LT(shortest, 0.7 * longest) << "the step swings";
    double scheme = 0.0, largest = 0.0, off = 0.0;
    for (size_t k = 1; k < energy.size(); ++k) {
      off = std::max(off, std::fabs(energy[k].back() - energy[1].back() - scheme));
      if (k + 1 == energy.size()) break;
      const double before = steps[k - 1][1], after = steps[k][1], c = 0.5 * (before + after);
      double a2 = 0.0;
      for (const auto& [id, rows] : nodes)
        for (int axis = 0; axis < 3; ++axis) a2 += std::pow((rows[k + 1][8 + axis] - rows[k][8 + axis]) / c, 2);
      scheme += 0.5 * 125.0 * c * 0.5 * (before - after) * a2;
      largest = std::max(largest, std::fabs(scheme));
    }
    EXPECT_GT(largest, 0.02 * e0) << "the scheme's own share reaches " << 100 * largest / e0 << " % only";
    EXPECT_LT(off, 5e-4 * e0) << "the balance is off its second row, less the scheme's own share, by " << 100 * off / e0
                              << " % of the energy";
  }
}

}  // namespace
