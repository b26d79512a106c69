// End-to-end: the recorded motion deck drives a later run. A velocity pulse
// that dies out as 10 exp(-t / 1 us) falls below the smallest magnitude a
// deck's real field keeps (1.2e-38) long before the run ends; the deck
// node_bc_motion.k writes those samples as 0, and a second run that
// includes the deck reads it on both routes and replays the recorded motion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

constexpr double kTau = 1.0e-6, kInterval = 2.5e-7, kSmallest = 1.1754943508222875e-38;

// A steel bar of four 2 mm hexahedra along x; the x = 0 face is the node
// set 10, its node 1 the one recorded.
std::string bar() {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n1.2e-4, 0.6\n*NODE\n";
  const double yz[4][2] = {{0, 0}, {0.002, 0}, {0, 0.002}, {0.002, 0.002}};
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 5; ++i) d << 5 * c + i + 1 << ", " << 0.002 * i << ", " << yz[c][0] << ", " << yz[c][1] << "\n";
  d << "*ELEMENT_SOLID\n";
  for (int e = 1; e <= 4; ++e)
    d << e << ", 1, " << e << ", " << e + 1 << ", " << e + 6 << ", " << e + 5 << ", " << e + 10 << ", " << e + 11
      << ", " << e + 16 << ", " << e + 15 << "\n";
  d << "*PART\n\"bar\"\n1, 1\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*OUTPUT\n1.0e-4, " << kInterval << ", 0, 0\n";
  return d.str();
}

std::string record_deck() {
  return bar() + "*SET_NODE\n10\n1, 6, 11, 16\n*FUNCTION\n7, 0, 0, 0, 0, 0\n10.0 * exp(-t / 1.0e-6)\n"
                 "*BC_MOTION\n1\nNS, 10, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 1.0, 0\n*OUTPUT_NODE\nN, 1, 2\n*END\n";
}

std::string replay_deck() { return bar() + "*INCLUDE\nrecorded.k\n*OUTPUT_NODE\nN, 1\n*END\n"; }

// The rows of a text series (comment lines left out).
std::vector<std::vector<double>> rows_of(const std::string& text) {
  std::vector<std::vector<double>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream l(line);
    std::vector<double> row;
    for (std::string v; l >> v;) row.push_back(std::strtod(v.c_str(), nullptr));
    if (!row.empty()) out.push_back(row);
  }
  return out;
}

// The points of curve 1 (the x velocity) of the recorded deck.
std::vector<std::pair<double, double>> x_curve(const std::string& deck) {
  std::vector<std::pair<double, double>> points;
  std::istringstream in(deck);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("*CURVE", 0) == 0) {
      std::getline(in, line);
      inside = std::atoi(line.c_str()) == 1;
      continue;
    }
    if (line.empty() || line[0] == '*') {
      inside = false;
      continue;
    }
    if (!inside) continue;
    char* end = nullptr;
    const double t = std::strtod(line.c_str(), &end);
    points.emplace_back(t, std::strtod(end + 1, nullptr));
  }
  return points;
}

double at(const std::vector<std::pair<double, double>>& c, double t) {
  if (t <= c.front().first) return c.front().second;
  for (size_t k = 1; k < c.size(); ++k)
    if (t <= c[k].first)
      return c[k - 1].second +
             (c[k].second - c[k - 1].second) * (t - c[k - 1].first) / (c[k].first - c[k - 1].first);
  return c.back().second;
}

class NodeMotionDeck : public DeckRunTest {};

TEST_F(NodeMotionDeck, APulseBelowTheSmallestRealReplaysInALaterRun) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    RunResult r = run_deck(route, record_deck());
    ASSERT_EQ(r.status, 0) << r.out;
    const auto recorded = rows_of(out_file("node.out"));
    // The run itself reaches magnitudes no deck field keeps.
    EXPECT_TRUE(std::any_of(recorded.begin(), recorded.end(), [](const std::vector<double>& row) {
      return row[8] != 0.0 && std::fabs(row[8]) < kSmallest;
    })) << "no recorded velocity below 1.2e-38";
    const std::string deck = out_file("node_bc_motion.k");
    const auto curve = x_curve(deck);
    ASSERT_GT(curve.size(), 400u) << deck.substr(0, 400);
    for (const auto& [t, v] : curve) {
      EXPECT_TRUE(v == 0.0 || (std::fabs(v) >= kSmallest && std::fabs(v) <= 3.4028234663852886e38))
          << "written at t = " << t << ": " << v;
      if (std::fabs(v) < 1.0e-30 || t > 2.0e-5) continue;
      // Elsewhere the curve is the node's velocity, to its four digits.
      const auto row = std::find_if(recorded.begin(), recorded.end(), [t = t](const std::vector<double>& row) {
        return std::fabs(row[0] - t) <= 5.0e-4 * t;
      });
      ASSERT_NE(row, recorded.end()) << "no row at " << t;
      EXPECT_NEAR(v, (*row)[8], 1.0e-3 * std::fabs((*row)[8])) << "velocity at " << t;
    }
    std::filesystem::copy_file(dir_ / "out" / "node_bc_motion.k", dir_ / "recorded.k",
                               std::filesystem::copy_options::overwrite_existing);

    r = run_deck(route, replay_deck());
    ASSERT_EQ(r.status, 0) << r.out;
    const auto replayed = rows_of(out_file("node.out"));
    ASSERT_GT(replayed.size(), 400u);
    int zero = 0;
    for (const auto& row : replayed) {
      const double t = row[0], v = row[8];
      if (t + kInterval > curve.back().first) break;
      // The replayed velocity is the recorded one of a moment ago (the
      // velocity of a step lags the time by the step): it lies within the
      // curve's values over the last three sample intervals.
      const double before = at(curve, std::max(0.0, t - 3 * kInterval));
      double low = std::min(before, at(curve, t)), high = std::max(before, at(curve, t));
      for (const auto& [x, y] : curve)
        if (x >= t - 3 * kInterval && x <= t) {
          low = std::min(low, y);
          high = std::max(high, y);
        }
      EXPECT_GE(v, low * (1 - 1e-3)) << "replayed velocity at " << t;
      EXPECT_LE(v, high * (1 + 1e-3)) << "replayed velocity at " << t;
      if (high == 0.0) ++zero;
    }
    EXPECT_GT(zero, 100) << "the samples written as 0 drive the node at rest";
  }
}

// The recording kind of *OUTPUT_NODE (field 3) is a field of the command on
// both routes: no field-count warning, and each kind writes the motion it
// recorded under its own letter: 1 the displacement (D), 2 the velocity (V),
// 3 the acceleration (A; a D line would have moved the node by the recorded
// accelerations), the curve being the node's column of node.out. The node
// recorded is node 2, next to the driven face, free to move.
TEST_F(NodeMotionDeck, EachRecordingKindWritesItsOwnMotion) {
  const struct {
    int kind;
    const char* letter;
    size_t column;  // of node.out: x displacement, velocity, acceleration
  } kinds[] = {{1, "D", 5}, {2, "V", 8}, {3, "A", 11}};
  for (const auto& k : kinds)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ", kind " + std::to_string(k.kind));
      std::string deck = record_deck();
      deck.replace(deck.find("N, 1, 2\n"), 8, "N, 2, " + std::to_string(k.kind) + "\n");
      const RunResult r = run_deck(route, deck);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ((r.out + r.err).find("Parameter count mismatch"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Number of warnings:         0"), std::string::npos) << r.out;
      const std::string written = out_file("node_bc_motion.k");
      EXPECT_EQ(written.rfind("*BC_MOTION\n2       \nN, 2", 0), 0u) << written.substr(0, 200);
      for (const char* axis : {", X, 1", ", Y, 2", ", Z, 3"})
        EXPECT_NE(written.find(std::string("\n") + k.letter + axis), std::string::npos) << written.substr(0, 200);
      const auto recorded = rows_of(out_file("node.out"));
      const auto curve = x_curve(written);
      ASSERT_GT(curve.size(), 400u);
      int compared = 0;
      for (const auto& [t, v] : curve) {
        const auto row = std::find_if(recorded.begin(), recorded.end(), [t = t](const std::vector<double>& row) {
          return std::fabs(row[0] - t) <= 5.0e-4 * std::max(t, 1.0e-12);
        });
        ASSERT_NE(row, recorded.end()) << "no row at " << t;
        const double expected = (*row)[k.column];
        if (std::fabs(expected) < 1.0e-30) continue;
        EXPECT_NEAR(v, expected, 1.0e-3 * std::fabs(expected)) << "at " << t;
        ++compared;
      }
      EXPECT_GT(compared, 20);
    }
}

}  // namespace
