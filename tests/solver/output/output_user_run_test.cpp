// End-to-end: *OUTPUT_USER through the binary on both deck routes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

// Runs a deck through the solver binary for both values of the test parameter, an empty option and
// one that switches the parser, and checks the tables written to the output folder. The fixture
// gives each test a fresh folder; run() fills its out subfolder and file() reads from there, so a
// run has to come before a read. One test checks the tables of the deck as it stands, the other
// changes a copy so that the set-up must stop.
const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/output/user_output_block.k";

class UserOutputRun : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    // Names of parameterized tests hold a slash, as in UnknownFunctionsStopTheSetUp/KeywordRoute,
    // which would otherwise add a folder level to the path.
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = fs::temp_directory_path() / ("korvane_uout_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  RunResult run(const std::string& deck) {
    return run_korvane(std::string(GetParam()) + " -i " + deck + " -o out", dir_.string());
  }
  std::string file(const std::string& name) const { return read_file_text((dir_ / "out" / name).string()); }
  fs::path dir_;
};

// A newline at the end adds no empty last line, and a last line without one is kept: "a\nb" and
// "a\nb\n" both give two lines, empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < text.size()) {
    const size_t e = text.find('\n', p);
    out.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
    if (e == std::string::npos) break;
    p = e + 1;
  }
  return out;
}

// One file per command named from its title (dots and separators become
// "_", never a path) and id; the header names the abscissa and the columns
// with their units; every row holds the functions at the row's time.
TEST_P(UserOutputRun, FunctionsTabulatedAgainstTimeAndAgainstACurve) {
  const RunResult r = run(kDeck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> a = lines_of(file("plate 1_5____7.out"));
  ASSERT_GE(a.size(), 8u);
  EXPECT_EQ(a[0].substr(0, 7), "#.Time ");
  EXPECT_NE(a[0].find("[s]"), std::string::npos) << a[0];
  EXPECT_EQ(a[1], "#!twice t");
  EXPECT_EQ(a[2], "#!c7") << "labels are kept as written";
  EXPECT_EQ(a[3], "  0.00000E+00  0.00000E+00  0.10000E+01");
  const auto rows = text_series_rows(file("plate 1_5____7.out"));
  ASSERT_GE(rows.size(), 5u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    // Time and value are each rounded to five digits, at worst 5e-5 of their size, which together
    // make 1e-4; the 1e-12 leaves a margin at t = 0, where the relative part vanishes.
    EXPECT_NEAR(row[1], 2.0 * row[0], 1e-4 * row[1] + 1e-12) << "function 2 t (five digits)";
    EXPECT_EQ(row[2], 1.0) << "curve 7";
  }
  const std::vector<std::string> b = lines_of(file("_8.out"));
  ASSERT_GE(b.size(), 3u);
  EXPECT_EQ(b[0], "#.c7");
  EXPECT_EQ(b[1].substr(0, 13), "#!time again ");
  EXPECT_EQ(text_series_rows(file("_8.out")).size(), rows.size());
  EXPECT_FALSE(fs::exists(dir_ / "plate 1_5____7.out")) << "the file lies in the output folder only";
}

TEST_P(UserOutputRun, UnknownFunctionsStopTheSetUp) {
  std::string text = read_file_text(kDeck);
  // The searched text is 14 characters long, so just the function ID changes; were it absent,
  // replace would throw instead of letting the unchanged deck run.
  text.replace(text.find("twice t, 14, 0"), 14, "twice t, 99, 0");
  // The temporary stream closes at the end of this statement, so the deck is on disk before the
  // run.
  std::ofstream(dir_ / "deck.k") << text;
  const RunResult r = run("deck.k");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Invalid curve/function ID"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Routes, UserOutputRun, ::testing::Values("", "--disable-new-parser"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           // Test names may not be empty or contain dashes, so the options
                           // themselves cannot serve as names.
                           return std::string(p.param).empty() ? std::string("DeckReader") : std::string("KeywordRoute");
                         });

}  // namespace
