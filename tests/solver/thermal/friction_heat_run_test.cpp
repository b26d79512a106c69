// End-to-end: contact friction work heating the sliding bodies.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

class FrictionHeatRun : public DeckRunTest {};

TEST_F(FrictionHeatRun, EachSideTakesHalfTheFrictionAndDampingWork) {
  // A 3.9 g steel block slides to rest on a steel plate (friction 0.3); the
  // contact turns its friction work to heat, half into each side's faces.
  const std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/thermal/block_slide_heat.k");
  for (const Route& route : {kRoutes[0], kRoutes[1], Route{"--gpu 0", "gpu"}}) {
    RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << route.label << r.out;
    const auto energy = text_series_rows(out_file("energy.out"));
    ASSERT_GE(energy.size(), 20u);
    const auto& last = energy.back();
    const double work = last[14] + last[15];  // friction + contact damping
    // Nearly all of the block's 7.8 mJ of motion.
    EXPECT_GT(work, 0.9 * 0.5 * 3.9e-3 * 4.0) << route.label;
    EXPECT_NEAR(last[3], work, 0.02 * work) << route.label << " thermal energy against the contact work";
    std::map<int, double> parts;
    for (const auto& row : text_series_rows(out_file("part.out"))) parts[static_cast<int>(row[1])] = row[11];
    // The block (part 2) rises by (Ws + Wd) / 2 over m c; its thermal energy
    // is m c times its mean rise.
    EXPECT_NEAR(parts[2], 0.5 * work, 0.02 * 0.5 * work) << route.label;
    EXPECT_NEAR(parts[1], 0.5 * work, 0.02 * 0.5 * work) << route.label;
    EXPECT_NEAR(parts[0], parts[1] + parts[2], 1e-6);
  }
}

}  // namespace
