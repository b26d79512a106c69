// *SPRINGBACK through the binary: a clamped aluminium strip (10 x 1 x 2
// hexahedra) swinging in its first bending mode is released into the
// springback stage at its end time, half a period after it was set moving.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

const std::string kStrip = std::string(KORVANE_TEST_DECKS) + "/forming/springback_strip.k";
constexpr double kEnd = 1.5e-4;       // end time
constexpr double kInterval = 1.2e-5;  // sampling interval of the stage
constexpr double kFactor = 0.9;       // velocity scale factor of the command

// energy.out columns.
constexpr int kElastic = 1, kKinetic = 7, kDamping = 13;

std::string with_command(const std::string& command) {
  std::string d = read_file_text(kStrip);
  const size_t at = d.find("*SPRINGBACK");
  return d.substr(0, at) + command + "*END\n";
}

double termination_time(const std::string& out) {
  const size_t at = out.find("Termination at time");
  return at == std::string::npos ? -1.0 : std::strtod(out.c_str() + at + 19, nullptr);
}

}  // namespace

// The stage runs past the end time: its first pass takes all kinetic energy
// out, every sample at which the kinetic energy fell takes (1 - c^2) of it
// (c = 0.9, no frequency analysis before 50 samples), the samples lie a
// sampling interval apart, and the strip ends at rest in its unbent shape;
// what the stage took out is artificial damping energy, so the balance of
// energy.out holds.
TEST_F(DeckRunTest, SpringbackDampsTheReleasedStripToRest) {
  const std::string deck = read_file_text(kStrip);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const double end = termination_time(r.out);
    EXPECT_GT(end, 2.0 * kEnd) << "the stage should carry the run well past its end time";
    const auto e = text_series_rows(out_file("energy.out"));
    ASSERT_GT(e.size(), 100u);
    EXPECT_NEAR(e.back()[0], end, 2e-6 * end);
    size_t at = 0;
    while (at < e.size() && e[at][0] < kEnd) ++at;
    ASSERT_LT(at + 2, e.size());
    ASSERT_NEAR(e[at][0], kEnd, 1e-12) << "no row at the end time";
    // The first pass: velocities zeroed, their energy counted as damping.
    const double ke0 = e[at][kKinetic];
    ASSERT_GT(ke0, 1e-3) << "the strip should be swinging at the end time";
    EXPECT_LT(e[at + 1][kKinetic], 1e-3 * ke0) << "velocities not zeroed in the first pass";
    EXPECT_NEAR(e[at + 1][kDamping] - e[at][kDamping], ke0, 1e-3 * ke0);
    // Damped samples: a sampling interval apart, (1 - c^2) of the kinetic energy each.
    std::vector<double> times;
    for (size_t k = at + 2; k < e.size(); ++k) {
      const double taken = e[k][kDamping] - e[k - 1][kDamping];
      if (taken <= 0.0) continue;
      times.push_back(e[k][0]);
      EXPECT_NEAR(taken / e[k - 1][kKinetic], 1.0 - kFactor * kFactor, 0.04) << "at time " << e[k][0];
    }
    ASSERT_GE(times.size(), 5u) << "too few damped samples";
    for (size_t k = 1; k < times.size(); ++k) EXPECT_GE(times[k] - times[k - 1], 0.99 * kInterval);
    // At rest: elastic and kinetic energy a few per cent of the swing's.
    EXPECT_LT(e.back()[kElastic] + e.back()[kKinetic], 0.03 * ke0);
    // The balance holds on the way to the end time from the first step on
    // (the bent strip starts with forces out of balance: the scheme's half
    // step start keeps a little less than its stored energy) and through the
    // stage (which books what each kick takes as the change of the kinetic
    // energy of the half step: the rows, of the whole step, meet it a row
    // later).
    for (size_t k = 1; k < at; ++k) EXPECT_NEAR(e[k].back(), e[1].back(), 1e-3 * e[1].back()) << e[k][0];
    for (size_t k = at; k < e.size(); ++k) EXPECT_NEAR(e[k].back(), e[at].back(), 3e-3 * e[at].back()) << e[k][0];
    // The tip, swinging up to its amplitude, comes back to its straight place.
    const auto tip = text_series_rows(out_file("node.out"));
    double swing = 0.0;
    for (const auto& row : tip) swing = std::max(swing, std::abs(row[7]));
    EXPECT_GT(swing, 3e-5);
    EXPECT_LT(std::abs(tip.back()[7]), 0.15 * swing);
  }
}

// A tolerance above 1 ends the stage at its eleventh sample, whatever the
// motion; a sampling interval of 0 samples at every pass: eleven passes from
// the end time on, the last one the run's last.
TEST_F(DeckRunTest, SpringbackEndsAtTheEleventhSample) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, with_command("*SPRINGBACK\n2.0, 0.0, 0.9\n"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto e = text_series_rows(out_file("energy.out"));
    const auto past = std::count_if(e.begin(), e.end(), [](const auto& row) { return row[0] >= kEnd; });
    EXPECT_EQ(past, 11);
    EXPECT_NEAR(termination_time(r.out), e.back()[0], 2e-6 * kEnd);
    // Without the command the run ends at its end time.
    const RunResult plain = run_deck(route, with_command(""));
    ASSERT_EQ(plain.status, 0) << plain.out;
    EXPECT_NEAR(termination_time(plain.out), kEnd, 1e-12);
    EXPECT_LE(text_series_rows(out_file("energy.out")).back()[0], kEnd);
  }
}

// Values the stage cannot work with stop at their field on both routes; a
// value in a field it does not read is taken with a warning there.
TEST_F(DeckRunTest, SpringbackRefusesValuesItCannotWorkWith) {
  struct Case {
    const char* command;
    const char* message;
  } cases[] = {
      {"*SPRINGBACK\n0.1, 1.2e-5, 0.9\n*SPRINGBACK\n0.1, 1.2e-5, 0.9\n", "Multiple commands not allowed"},
      {"*SPRINGBACK\n0.0, 1.2e-5, 0.9\n", "Value must be larger than 0"},  // would never end
      {"*SPRINGBACK\n0.1, 1.2e-5, 1.5\n", "Springback velocity scale factor must lie between 0 and 1"},
  };
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.command);
      const RunResult r = run_deck(route, with_command(c.command));
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, c.message);
      expect_in(r.out, "SPRINGBACK");
    }
  const std::string deck = with_command("*SPRINGBACK\n0.1, 1.2e-5, 0.9, 0.0, 0.0, 0.0, 3.0\n");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    expect_unused_field_taken(run_deck(route, deck, "", "m=4"), deck_line_of(deck, "0.1, 1.2e-5, 0.9, 0.0"), 7);
  }
}
