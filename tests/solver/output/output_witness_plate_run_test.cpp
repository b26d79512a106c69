// Witness plates: the measurement of the failed elements, and
// *OUTPUT_WITNESS_PLATE through the binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "solver/output/output_witness_plate.h"
#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

// Checks the witness plate measurement at two levels: witness_measure is called directly on small
// point sets with known answers, then the whole command runs through the binary on a deck whose
// rod erodes. The direct tests pass four numbers per element, its position and its area, beside
// one flag per element that is non-zero when it has failed. The binary tests work in a folder of
// their own, where the report and the path deck can be read once the run has ended.
const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/output/witness_taylor.k";
const double kNormal[3] = {0.0, 0.0, 1.0};

TEST(WitnessMeasure, OneFailedElement) {
  // The second element has flag 0, so its area of 4 and its position at 9 must stay out of the
  // sums: the result is the first element's 0.5 and its own position. A single point spans no
  // radius and encloses nothing, yet it still is a contour of one entry.
  const double pos[8] = {1.0, 2.0, 3.0, 0.5, 9.0, 9.0, 9.0, 4.0};
  const int32_t failed[2] = {1, 0};
  const auto m = korvane::witness_measure(pos, failed, 2, kNormal);
  EXPECT_DOUBLE_EQ(m.area, 0.5);
  EXPECT_DOUBLE_EQ(m.centre[0], 1.0);
  EXPECT_DOUBLE_EQ(m.centre[2], 3.0);
  EXPECT_EQ(m.radius, 0.0);
  EXPECT_EQ(m.enclosed, 0.0);
  EXPECT_EQ(m.contour.size(), 1u);
}

TEST(WitnessMeasure, NoFailedElementGivesZeros) {
  const double pos[4] = {1.0, 2.0, 3.0, 0.5};
  const int32_t failed[1] = {0};
  const auto m = korvane::witness_measure(pos, failed, 1, kNormal);
  EXPECT_EQ(m.area, 0.0);
  EXPECT_EQ(m.radius, 0.0);
  EXPECT_TRUE(m.contour.empty());
}

// Eight failed elements on a ring: the walk closes on the regular octagon.
TEST(WitnessMeasure, RingIsWalkedAsAnOctagon) {
  for (const double r : {1.0, 10.0}) {
    std::vector<double> pos;
    for (int k = 0; k < 8; ++k) {
      const double a = k * M_PI / 4.0;
      // Eight areas of 0.25 give the expected 2.0. The ring lies across the normal, so its radius
      // is seen at full size, and the offset centre shows that distances are taken from the
      // centre, not from the origin.
      pos.insert(pos.end(), {5.0 + r * std::cos(a), -2.0 + r * std::sin(a), 1.0, 0.25});
    }
    // Two unfailed elements away from the ring change nothing.
    pos.insert(pos.end(), {100.0, 100.0, 0.0, 1.0});
    const std::vector<int32_t> failed = {1, 1, 1, 1, 1, 1, 1, 1, 0};
    const auto m = korvane::witness_measure(pos.data(), failed.data(), 9, kNormal);
    EXPECT_NEAR(m.area, 2.0, 1e-12);
    EXPECT_NEAR(m.centre[0], 5.0, 1e-12 * r);
    EXPECT_NEAR(m.centre[1], -2.0, 1e-12 * r);
    EXPECT_NEAR(m.radius, r, 1e-12 * r);
    // The octagon is eight triangles of r * r * sin(45 degrees) / 2, together 2 sqrt(2) r * r:
    // about 2.83 for r = 1 and 282.8 for r = 10, less than the circle through the same points.
    EXPECT_NEAR(m.enclosed, 2.0 * std::sqrt(2.0) * r * r, 1e-9 * r * r) << "radius " << r;
    ASSERT_EQ(m.contour.size(), 9u) << "closed: the start again at the end";
    EXPECT_EQ(m.contour.front(), m.contour.back());
    // Clockwise seen from the tip of the normal: each step goes one back.
    EXPECT_EQ((m.contour[0] - m.contour[1] + 8) % 8, 1);
  }
}

// A walk that never closes stops at the cap.
TEST(WitnessMeasure, WalkIsCapped) {
  std::vector<double> pos;
  std::vector<int32_t> failed;
  // Points on a spiral keep finding a next candidate without returning.
  for (int k = 0; k < 30000; ++k) {
    // The angle grows to about 300 radians, nearly 48 turns, while the radius grows from 1 to 31,
    // so no point repeats an earlier one. The minus sign on the sine below makes the spiral run
    // clockwise about the normal.
    const double a = 0.01 * k, r = 1.0 + 0.001 * k;
    pos.insert(pos.end(), {r * std::cos(a), -r * std::sin(a), 0.0, 1.0});
    failed.push_back(1);
  }
  const auto m = korvane::witness_measure(pos.data(), failed.data(), static_cast<int32_t>(failed.size()), kNormal);
  EXPECT_LE(m.contour.size(), static_cast<size_t>(korvane::kWitnessContourCap));
}

class WitnessRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_witness_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const std::string& name) const { return read_file_text((dir_ / "out" / name).string()); }
  fs::path dir_;
};

// The rod's impact end erodes: a non-zero perforated area near z = 0.
TEST_F(WitnessRun, ErodedEndGivesPerforatedArea) {
  const RunResult r = run_korvane("-i " + kDeck + " -o out", dir_.string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string text = file("witness.out");
  EXPECT_NE(text.find("#%impact face (7)"), std::string::npos) << text.substr(0, 600);
  EXPECT_NE(text.find("#    time    |    ID   |    A_enc   |    A_per   |"), std::string::npos);
  const auto rows = text_series_rows(text);
  ASSERT_GE(rows.size(), 2u);
  // Columns count from zero in the order of the header: time, ID, enclosed area, perforated area.
  EXPECT_EQ(rows.front()[3], 0.0) << "nothing failed at the start";
  const auto& last = rows.back();
  ASSERT_EQ(last.size(), 8u);
  EXPECT_EQ(last[1], 7);
  EXPECT_GT(last[3], 0.0) << "perforated area";
  EXPECT_GT(last[2], 0.0) << "enclosed area";
  EXPECT_LT(last[6], 0.03) << "centre lies in the rod";
  const std::string deck = file("witness_path_7.k");
  // Searching backwards from position 0 can match at the very start only, so this tests a prefix.
  EXPECT_EQ(deck.rfind("# t=", 0), 0u) << deck;
  EXPECT_NE(deck.find("*NODE\n"), std::string::npos);
  EXPECT_NE(deck.find("*CONNECTOR_SPRING\n"), std::string::npos);
  EXPECT_NE(deck.find("*END"), std::string::npos);
}

TEST_F(WitnessRun, UnknownPartStops) {
  const std::string bad = (dir_ / "bad.k").string();
  {
    // Only the line that matches exactly gets part 99 in place of part 1. The block ends before
    // the run so that both streams are closed and the deck is complete on disk.
    std::ifstream in(kDeck);
    std::ofstream out(bad);
    std::string line;
    while (std::getline(in, line)) out << (line == "7, 1, 0.0, 0.0, 1.0, 1" ? "7, 99, 0.0, 0.0, 1.0, 1" : line) << "\n";
  }
  const RunResult r = run_korvane("-i " + bad + " -o out", dir_.string());
  EXPECT_EQ(r.status, 1);
  // The message is accepted from either stream or from the error file, whichever of them carries
  // it.
  EXPECT_NE((r.out + r.err + file("korvane.err")).find("Invalid part ID"), std::string::npos) << r.out;
}

}  // namespace
