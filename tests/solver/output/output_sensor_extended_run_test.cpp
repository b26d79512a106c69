// End-to-end: *OUTPUT_SENSOR_EXTENDED through the binary on both deck routes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

// Runs scripted sensor decks through the binary and checks the series file the script's values end
// up in. Every test writes its deck text, often an edited copy of the block deck, into a scratch
// folder and starts the binary with the flags of the current parameter. The same expectations
// therefore hold for both deck routes.
const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/output/sensor_extended_block.k";

class ScriptedSensorRun : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    // The name of a parameterised test contains a slash, as in BadCommandsStop/DeckReader, which
    // would otherwise add a folder level to the path.
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = fs::temp_directory_path() / ("korvane_senx_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The deck stream closes at the end of its statement, so the file is complete before the run. An
  // empty parameter adds no flag.
  RunResult run(const std::string& text) {
    std::ofstream(dir_ / "deck.k") << text;
    return run_korvane(std::string(GetParam()) + " -i deck.k -o out", dir_.string());
  }
  std::string file(const std::string& name) const { return read_file_text((dir_ / "out" / name).string()); }
  fs::path dir_;
};

// The script sees the sensor's stress: sensor 5 in the uniformly strained
// block ends with sigma_xx = (lambda + 2 mu) 0.1 t as its largest value;
// the pass counter comes back every pass, rows at series times and the end.
TEST_P(ScriptedSensorRun, ScriptKeepsItsValuesPerSensor) {
  const RunResult r = run(read_file_text(kDeck));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string text = file("senx_1.out");
  EXPECT_EQ(text.find("# UNIT SYSTEM"), 0u) << text.substr(0, 200);
  EXPECT_NE(text.find("#%centre (5)"), std::string::npos);
  EXPECT_NE(text.find("#\n#. Time\n#$ Sensor ID\n#! "), std::string::npos);
  const auto rows = text_series_rows(text);
  ASSERT_GE(rows.size(), 6u);
  EXPECT_EQ(rows[0][3], 1.0) << "the first pass writes a row";
  // Each output time writes one row per sensor, 5 before 6, so the last two rows belong to the end
  // time.
  const auto& last5 = rows[rows.size() - 2];
  const auto& last6 = rows.back();
  EXPECT_EQ(last5[1], 5);
  EXPECT_EQ(last6[1], 6);
  EXPECT_EQ(last5[0], last6[0]) << "both sensors at the end time";
  const double E = 210.0e9, nu = 0.3, M = E * (1 - nu) / ((1 + nu) * (1 - 2 * nu));
  // The strain grows steadily with time, so the largest stress seen so far is the one at the last
  // row's time.
  EXPECT_NEAR(last5[2], M * 0.1 * last5[0], 2e-3 * M * 0.1 * last5[0]) << "largest stress XX seen by sensor 5";
  EXPECT_GT(last5[3], 10.0) << "passes counted";
  EXPECT_EQ(last5[3], last6[3]) << "every sensor is updated on every pass";
  // The deck's file name must be resolved against the output folder, not the working directory the
  // binary runs in.
  EXPECT_FALSE(fs::exists(dir_ / "senx_1.out")) << "the file lies in the output folder";
}

TEST_P(ScriptedSensorRun, BadCommandsStop) {
  const std::string deck = read_file_text(kDeck);
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    const char* message;
  };
  // Both cases edit the same line: curve 7 becomes 9, which the deck does not define, or the
  // sensor range 5 to 6 is stretched to 7.
  const Case cases[] = {
      {"unknown curve", "5, 6, 0.0, 7, 0", "5, 6, 0.0, 9, 0", "Invalid function ID"},
      {"sensor range beyond the sensors", "5, 6, 0.0, 7, 0", "5, 7, 0.0, 7, 0", "not a finite-element point sensor"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so the edits do not add up.
    std::string text = deck;
    text.replace(text.find(c.from), std::string(c.from).size(), c.to);
    const RunResult r = run(text);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << "\n" << r.out;
  }
}

// Column names are free text: every line after the first is kept as written,
// its case and its words ("velocity" is also a quantity word) untouched.
TEST_P(ScriptedSensorRun, ColumnNamesAreKeptAsWritten) {
  std::string deck = read_file_text(kDeck);
  // The lengths 12 and 7 include the line break, so each replacement swaps a whole line end and
  // keeps the deck's line count.
  deck.replace(deck.find("peak stress\n"), 12, "Peak time\n");
  deck.replace(deck.find("passes\n"), 7, "velocity passes\n");
  const RunResult r = run(deck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string text = file("senx_1.out");
  // Matching both names in one string also checks their order and that no line comes between them.
  EXPECT_NE(text.find("#! Peak time\n#! velocity passes\n"), std::string::npos) << text.substr(0, 400);
}

// Runs every test above once per route. The generator supplies readable suffixes, since an empty
// string or one with dashes is not a valid test name.
INSTANTIATE_TEST_SUITE_P(Routes, ScriptedSensorRun, ::testing::Values("", "--disable-new-parser"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param).empty() ? std::string("DeckReader") : std::string("KeywordRoute");
                         });

}  // namespace
