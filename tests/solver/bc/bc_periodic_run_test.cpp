// End-to-end: *BC_PERIODIC decks through the binary on both deck routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/periodic/bar_ring.k";

// Bar speed of the deck's steel (E = 210 GPa, rho = 7800 kg/m3, nu = 0).
const double kWaveSpeed = std::sqrt(210.0e9 / 7800.0);

std::string edited(std::string text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a != std::string::npos) text.replace(a, from.size(), to);
  return text;
}

// Largest and smallest x-velocity of a node in node.out before time t.
std::pair<double, double> velocity_range(const std::vector<std::vector<double>>& rows, double id, double t) {
  double hi = -1e300, lo = 1e300;
  for (const auto& r : rows)
    if (r.size() > 8 && r[1] == id && r[0] < t) hi = std::max(hi, r[8]), lo = std::min(lo, r[8]);
  return {hi, lo};
}

class PeriodicRun : public DeckRunTest {};

// The bar of length 1 is a ring: a block near x = 1 starts moving, and the
// pulse it sends to the right leaves the face x = 1 and enters at x = 0. The
// node at x = 0.1 (node 17) then sees that pulse after it has run 0.2 along
// the bar, as the node at x = 0.5 (node 81) sees the pulse the block sends
// to the left after the same run: the same amplitude, with the same
// dispersion, long before the left pulse could reach x = 0.1.
TEST_F(PeriodicRun, AWaveLeavingOneFaceEntersAtThePairedFaceWithTheSameAmplitude) {
  const double window = 0.5 / kWaveSpeed;
  for (const Route& route : kRoutes) {
    const RunResult r = run_deck(route, read_file_text(kDeck));
    ASSERT_EQ(r.status, 0) << route.label << r.out;
    const auto rows = text_series_rows(out_file("node.out"));
    const auto entered = velocity_range(rows, 17.0, window), left = velocity_range(rows, 81.0, window);
    // Each half of the block's 1 m/s leaves as a pulse of 0.5 m/s (the
    // discrete front overshoots to about 0.59).
    EXPECT_GT(left.first, 0.45) << route.label;
    EXPECT_NEAR(entered.first / left.first, 1.0, 0.005) << route.label;
    EXPECT_NEAR(entered.second, left.second, 0.005 * left.first) << route.label;
    // Nothing works on the ring: the total of energy.out stays with the
    // block's kinetic energy at the start. The total of this coarse bar
    // started by a velocity jump swings by some per cent about it, as it
    // does for the bar with a free end, so the check is on the band and on
    // the mean.
    const auto energy = text_series_rows(out_file("energy.out"));
    ASSERT_GE(energy.size(), 10u) << route.label;
    const double e0 = energy.front().back();
    EXPECT_NEAR(e0, 0.457, 0.001);
    double mean = 0.0;
    for (const auto& row : energy) {
      EXPECT_NEAR(row.back(), e0, 0.1 * e0) << route.label << " t=" << row[0];
      mean += row.back() / static_cast<double>(energy.size());
    }
    EXPECT_NEAR(mean, e0, 0.04 * e0) << route.label;
    expect_in(out_file("korvane.info"),
              "[ PERIODIC BOUNDARY CONDITIONS ]\n\n  Command ID                  1\n  TITLE                       ring\n"
              "  Entity type 1               Node set\n  Entity ID 1                 10\n"
              "  Entity type 2               Node set\n  Entity ID 2                 20\n"
              "  Number of node pairs        4\n");
  }
  // Without the pairing the face x = 1 is free: nothing reaches x = 0.1 in
  // the window.
  const RunResult free_end = run_deck(kRoutes[1], edited(read_file_text(kDeck), "*BC_PERIODIC", "*END\n*BC_PERIODIC"));
  ASSERT_EQ(free_end.status, 0) << free_end.out;
  EXPECT_LT(velocity_range(text_series_rows(out_file("node.out")), 17.0, window).first, 1e-3);
}

TEST_F(PeriodicRun, SurfacesThatDoNotMatchStopAtSetUp) {
  struct Case {
    const char* from;
    const char* to;
    const char* message;
    const char* where;  // field of the data line
  } cases[] = {
      // A node of the second face moved off its place: no partner.
      {"163, 1.000, 0.025, 0.025", "163, 1.000, 0.020, 0.025",
       " Node of the first periodic surface has no partner on the second within the tolerance; node=", ",3 in file "},
      // A second surface with one node more.
      {"20\n161, 162, 163, 164", "20\n161, 162, 163, 164, 160", " Surfaces do not match", ",4 in file "},
      {"NS, 10, NS, 20", "NS, 10, NS, 21", " Invalid entity ID", ",4 in file "},
  };
  const std::string deck = read_file_text(kDeck);
  const std::string head = deck.substr(0, deck.find("*BC_PERIODIC"));
  const int line = static_cast<int>(std::count(head.begin(), head.end(), '\n')) + 4;
  for (const Route& route : kRoutes)
    for (const auto& c : cases) {
      const RunResult r = run_deck(route, edited(deck, c.from, c.to));
      EXPECT_EQ(r.status, 1) << route.label << " " << c.to << r.out;
      expect_in(r.out, c.message);
      expect_in(r.out, " Error in command *BC_PERIODIC at line " + std::to_string(line) + c.where);
      EXPECT_EQ(r.out.find("Termination at time"), std::string::npos) << c.to;
    }
}

}  // namespace
