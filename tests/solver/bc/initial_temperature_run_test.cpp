// End-to-end: *INITIAL_TEMPERATURE decks through the binary.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/thermal/free_expansion.k";

// The deck with its *INITIAL_TEMPERATURE block replaced by block.
std::string with_initial(const std::string& block) {
  const std::string text = read_file_text(kDeck);
  const size_t a = text.find("*INITIAL_TEMPERATURE"), b = text.find("*END");
  return text.substr(0, a) + block + text.substr(b);
}

// Rows of node.out by node id.
std::map<int, std::vector<std::vector<double>>> rows_by_node(const std::string& text) {
  std::map<int, std::vector<std::vector<double>>> out;
  for (auto& row : text_series_rows(text)) out[static_cast<int>(row[1])].push_back(row);
  return out;
}

class InitialTemperatureRun : public DeckRunTest {};

TEST_F(InitialTemperatureRun, AFreeCubeAboveItsReferenceTemperatureSwellsByAlphaDeltaT) {
  // 100 K above the reference with alpha = 1e-5: the 1 m cube rings about a
  // length 1 mm longer along each axis.
  const double expected = 1.0e-5 * 100.0;
  const Route gpu{"--gpu 0", "gpu"};
  for (const Route& route : {kRoutes[0], kRoutes[1], gpu}) {
    RunResult r = run_deck(route, read_file_text(kDeck));
    ASSERT_EQ(r.status, 0) << route.label << r.out;
    auto nodes = rows_by_node(out_file("node.out"));
    ASSERT_GE(nodes[1].size(), 100u) << route.label;
    ASSERT_EQ(nodes[1].size(), nodes[7].size());
    for (int axis = 0; axis < 3; ++axis) {
      // Undamped breathing about the free length, from rest at the reference
      // shape out to twice the free strain and back: its mean over many
      // periods is the free strain.
      double lo = 1e30, sum = 0.0;
      for (size_t i = 0; i < nodes[1].size(); ++i) {
        const double stretch = nodes[7][i][5 + axis] - nodes[1][i][5 + axis];
        lo = std::min(lo, stretch);
        sum += stretch;
      }
      EXPECT_NEAR(sum / nodes[1].size(), expected, 0.005 * expected) << route.label << " axis " << axis;
      EXPECT_NEAR(lo, 0.0, 0.15 * expected) << route.label << " axis " << axis;
    }
    // The stored energy of the held thermal strain, 1/2 K (3 alpha dT)^2 V,
    // is the elastic energy at the start, with the cube at rest, and turns
    // into motion and back: the balance (with the kinetic energy of the
    // whole step) holds from the first step on (the half step the scheme
    // starts with keeps less of the element's highest mode than the stored
    // energy), apart from what the scheme itself makes of a step that
    // changes. The step follows the cube's size, which swings by half a
    // per cent from step to step in this breathing near the stable limit;
    // from a step h- to the next h+ the central difference scheme then adds
    // 1/2 m c (h- - h+)/2 |a|^2 at every node (c the mean of the two steps,
    // a the node's acceleration between them), which no kinetic energy
    // formed at the step takes up. The balance is held to that.
    const auto energy = text_series_rows(out_file("energy.out"));
    const auto steps = text_series_rows(out_file("dt.out"));
    ASSERT_GE(energy.size(), 100u);
    // One row a step in every file.
    ASSERT_EQ(steps.size(), energy.size()) << route.label;
    ASSERT_EQ(nodes[1].size(), energy.size()) << route.label;
    const double stored = 0.5 * (1.0e9 / (3.0 * (1.0 - 0.6))) * 9.0e-6;
    EXPECT_NEAR(energy.front()[1], stored, 1e-4 * stored) << route.label << " elastic energy at the start";
    EXPECT_EQ(energy.front()[7], 0.0) << route.label << " kinetic energy at the start";
    EXPECT_NEAR(energy.front().back(), 0.0, 1e-4 * stored) << route.label << " balance at the start";
    // Each of the eight corners carries 125 kg and, by the cube's symmetry,
    // the acceleration of corner 1 or 7 in size.
    double scheme = 0.0, off = 0.0, largest = 0.0;
    for (size_t k = 1; k + 1 < energy.size(); ++k) {
      off = std::max(off, std::fabs(energy[k].back() - energy[1].back() - scheme));
      const double before = steps[k - 1][1], after = steps[k][1], c = 0.5 * (before + after);
      double a2 = 0.0;
      for (const int id : {1, 7})
        for (int axis = 0; axis < 3; ++axis) a2 += 4.0 * std::pow((nodes[id][k + 1][8 + axis] - nodes[id][k][8 + axis]) / c, 2);
      scheme += 0.5 * 125.0 * c * 0.5 * (before - after) * a2;
      largest = std::max(largest, std::fabs(scheme));
    }
    off = std::max(off, std::fabs(energy.back().back() - energy[1].back() - scheme));
    EXPECT_LT(off, 0.01 * stored) << route.label << " balance off its second row, less the scheme's own share "
                                  << "(which reaches " << largest << " J)";
    EXPECT_EQ(r.out.find("Thermal properties but no initial temperatures"), std::string::npos);
  }
}

TEST_F(InitialTemperatureRun, EntitiesAndFunctionsReachTheirPoints) {
  // Sensors at the integration points nearest corners 1 and 7.
  const std::string sensors =
      "*OUTPUT_SENSOR\n\"near 1\"\n1, 1, 0.2113, 0.2113, 0.2113, 0.0\n\"near 7\"\n2, 1, 0.7887, 0.7887, 0.7887, 0.0\n";
  struct Case {
    const char* block;
    double t1, t7;
  } cases[] = {
      {"*INITIAL_TEMPERATURE\nALL, 0, 0, 350.0\n", 350.0, 350.0},
      // A node entity sets the point numbered like that corner.
      {"*INITIAL_TEMPERATURE\nN, 7, 0, 350.0\n", 300.0, 350.0},
      // A function of position at the points; a later command prevails.
      {"*FUNCTION\n9, 0, 0, 0, 0, 0\n300.0 + 100.0 * x\n*INITIAL_TEMPERATURE\nP, 1, 0, 500.0\nP, 1, 9, 0.0\n",
       300.0 + 100.0 * 0.21132487, 300.0 + 100.0 * 0.78867513},
  };
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      RunResult r = run_deck(route, with_initial(sensors + c.block));
      ASSERT_EQ(r.status, 0) << route.label << c.block << r.out;
      const auto rows = text_series_rows(out_file("sensor.out"));
      ASSERT_GE(rows.size(), 2u) << c.block;
      EXPECT_NEAR(rows[0][36], c.t1, 0.01) << route.label << c.block;
      EXPECT_NEAR(rows[1][36], c.t7, 0.01) << route.label << c.block;
    }
}

TEST_F(InitialTemperatureRun, BadCommandsStopAtTheirField) {
  struct Case {
    const char* block;
    const char* text;
  } cases[] = {
      {"*INITIAL_TEMPERATURE\nE, 1, 0, 350.0\n", "Invalid entity type"},
      {"*INITIAL_TEMPERATURE\nP, 4, 0, 350.0\n", "Invalid part ID"},
      {"*INITIAL_TEMPERATURE\nPS, 4, 0, 350.0\n", "Invalid part set ID"},
      {"*INITIAL_TEMPERATURE\nN, 99, 0, 350.0\n", "Invalid node ID"},
      {"*INITIAL_TEMPERATURE\nP, 1, 12, 350.0\n", "Invalid curve/function ID"},
  };
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      RunResult r = run_deck(route, with_initial(c.block));
      EXPECT_NE(r.status, 0) << route.label << c.block;
      expect_in(r.out, c.text);
      expect_in(r.out, "INITIAL_TEMPERATURE");
    }
  // Thermal properties without initial temperatures are noted.
  RunResult r = run_deck(kRoutes[1], with_initial(""));
  ASSERT_EQ(r.status, 0) << r.out;
  expect_in(r.out,
            "Thermal properties but no initial temperatures have been defined");
}

}  // namespace
