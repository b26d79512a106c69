// End-to-end: *OUTPUT_USER_COLLECTION decks through the binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/output/user_collection_block.k";

class UserCollectionRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_collection_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  RunResult run(const std::string& deck) { return run_korvane("x=0 -i " + deck + " -o out/", dir_.string()); }
  std::vector<std::string> lines(const std::string& name) const {
    std::istringstream in(read_file_text((dir_ / "out" / name).string()));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  fs::path dir_;
};

// The block stretches homogeneously: u_x = 0.1 m/s * t * x, sigma_xx =
// (lambda + 2 mu) eps.
TEST_F(UserCollectionRun, NodeElementAndPartValuesInTheirFiles) {
  const RunResult r = run(kDeck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  // Time history of the pulled face's nodes: header, then x - X = 0.1 t.
  const auto history = lines("face displacement_1.out");
  ASSERT_GE(history.size(), 10u);
  const std::vector<std::string> head{"#.t", "#!node 2", "#!node 3", "#!node 6", "#!node 7"};
  for (size_t k = 0; k < head.size(); ++k) EXPECT_EQ(history[k], head[k]) << "history line " << k + 1;
  const auto rows = text_series_rows(read_file_text((dir_ / "out" / "face displacement_1.out").string()));
  ASSERT_GE(rows.size(), 5u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 5u) << "time and four nodes";
    for (int k = 1; k <= 4; ++k)
      EXPECT_NEAR(row[k], 0.1 * row[0], 1e-4 * 0.1 * row[0] + 1e-9) << "node column " << k << " at t = " << row[0];
  }
  EXPECT_NEAR(rows.back()[0], 2e-3, 1e-9) << "last row at the end time";

  // Snapshots of the element's mean stress: the title's path is kept inside
  // the output folder as one name.
  EXPECT_FALSE(fs::exists(dir_ / "stress_2_0001.txt")) << "a title left the output folder";
  const auto first = lines(".._stress_2_0001.txt"), last = lines(".._stress_2_0002.txt");
  ASSERT_EQ(first.size(), 5u);
  ASSERT_EQ(last.size(), 5u);
  EXPECT_EQ(first[0], "#");
  EXPECT_EQ(first[1], "# Time =  0.000000E+00");
  EXPECT_EQ(first[3], "# Element ID        Value");
  EXPECT_EQ(first[4], "           1  0.00000E+00");
  EXPECT_EQ(last[1], "# Time =  0.200000E-02");
  const double E = 210.0e9, nu = 0.3, modulus = E * (1 - nu) / ((1 + nu) * (1 - 2 * nu));
  const double stress = std::stod(last[4].substr(12)), expected = modulus * 2e-4;
  // The stress is that of the last element pass, one step of strain behind
  // the positions of the frame.
  EXPECT_NEAR(stress, expected, 0.04 * expected) << "mean stress of the element";
  EXPECT_EQ(last[4].substr(0, 12), "           1") << "element id in 12 columns";

  // Volume integral of 1: the element's volume.
  const auto volume = text_series_rows(read_file_text((dir_ / "out" / "volume_3.out").string()));
  ASSERT_EQ(volume.size(), 2u) << "one row per frame";
  EXPECT_NEAR(volume[0][1], 1.0, 1e-9);
  EXPECT_NEAR(volume[1][1], 1.0002, 1e-5) << "stretched by 0.1 m/s over 2 ms";

  // A part collection without a title, written at the end of the run.
  const auto part = lines("-no title-_4_0001.txt");
  ASSERT_EQ(part.size(), 5u);
  EXPECT_EQ(part[3], "# Element ID        Value");
  EXPECT_EQ(part[4], "         1  0.40000E-02") << "2 t at the end time";
  EXPECT_FALSE(fs::exists(dir_ / "out" / "-no title-_4_0002.txt")) << "written once";
}

TEST_F(UserCollectionRun, BadCommandsStopTheSetUp) {
  const std::string text = read_file_text(kDeck);
  const std::string cut = text.substr(0, text.find("*OUTPUT_USER_COLLECTION"));
  struct Case {
    const char* what;
    std::string command;
    const char* message;
  } cases[] = {
      {"data point type", "*OUTPUT_USER_COLLECTION\n\"t\"\n1, 1, 1\nNS, 20, 5, 11, 0\n",
       "Invalid data point type (0 nodes, 4 elements, 6 parts):"},
      {"function", "*OUTPUT_USER_COLLECTION\n\"t\"\n1, 1, 1\nNS, 20, 0, 99, 0\n", "Invalid curve/function ID"},
      {"long title", "*OUTPUT_USER_COLLECTION\n\"" + std::string(78, 'x') + "\"\n1, 1, 1\nNS, 20, 0, 11, 0\n",
       "Output file name longer than 160 characters"},
  };
  for (const Case& c : cases) {
    std::ofstream(dir_ / "deck.k") << cut << c.command << "*END\n";
    // A long output folder makes the long title exceed the limit.
    const std::string folder = std::string("out/") + std::string(90, 'd') + "/";
    fs::create_directories(dir_ / folder);
    const RunResult r = run_korvane("x=0 -i deck.k -o " + folder, dir_.string());
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find("Time, dt"), std::string::npos) << c.what << ": the time loop was entered";
  }
}

}  // namespace
