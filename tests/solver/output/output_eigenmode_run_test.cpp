// End-to-end: *COMPUTE_EIGENMODE through the binary on both deck routes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"
#include "tests/zel_output/zel_reader.h"

namespace fs = std::filesystem;

namespace {

const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/output/eigenmode_cube.k";

class EigenmodeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_eigen_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The cube deck with its table values replaced.
  RunResult run(const std::string& frequencies, const std::string& extra = "", const std::string& head = "1, 2, 0") {
    std::string text = read_file_text(kDeck);
    text.replace(text.find("1, 2, 0\n"), 7, head);
    const std::string row = "1.0e5, 2.0e5\n";
    text.replace(text.find(row), row.size(), frequencies + "\n");
    text.replace(text.find("*END"), 4, extra + "*END");
    std::ofstream(dir_ / "deck.k") << text;
    return run_korvane("--disable-new-parser -i deck.k -o out", dir_.string());
  }
  // Frame times of the result database in frame order.
  std::vector<double> frame_times() const {
    const auto init = zel_reader::read((dir_ / "out" / "korvane.zel").string(), true);
    std::vector<double> t;
    for (const auto& ch : init.chunks)
      if (ch.tag == 1000) t.push_back(ch.f32(0));
    return t;
  }
  std::vector<double> coordinates(int frame) const {
    char name[32];
    std::snprintf(name, sizeof name, "korvane_%04d.zel", frame);
    const auto f = zel_reader::read((dir_ / "out" / name).string(), false);
    const auto* c = f.error.empty() ? zel_reader::find(f.chunks, 1007, "Coordinate") : nullptr;
    return c ? zel_reader::node_vector(*c).xyz : std::vector<double>{};
  }
  std::string err() const { return read_file_text((dir_ / "out" / "korvane.err").string()); }
  fs::path dir_;
};

// Two frequencies: after the initial frame 20 frames of the first mode at
// m / (20 f) and 19 of the second (20 c - 1), then the run ends with 0. The
// largest node displacement of a mode frame is a tenth of the node set's
// diagonal times the sine of the phase.
TEST_F(EigenmodeRun, ModeFramesOverOnePeriodOfEachFrequency) {
  const RunResult r = run("1.0e5, 2.0e5");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<double> t = frame_times();
  ASSERT_EQ(t.size(), 1u + 20 * 2 - 1);
  for (int m = 1; m <= 20; ++m) EXPECT_NEAR(t[static_cast<size_t>(m)], m / 20.0 / 1.0e5, 1e-12) << m;
  for (int m = 1; m <= 19; ++m) EXPECT_NEAR(t[static_cast<size_t>(20 + m)], m / 20.0 / 2.0e5, 1e-12) << m;
  const std::vector<double> x0 = coordinates(0);
  ASSERT_EQ(x0.size(), 24u);
  const double diagonal = std::sqrt(3.0) * 0.01;
  for (int frame : {3, 5, 13, 24}) {
    const std::vector<double> x = coordinates(frame);
    ASSERT_EQ(x.size(), x0.size());
    double largest = 0.0;
    for (size_t n = 0; n < 8; ++n)
      largest = std::max(largest, std::hypot(x[3 * n] - x0[3 * n], x[3 * n + 1] - x0[3 * n + 1], x[3 * n + 2] - x0[3 * n + 2]));
    const double f = frame <= 20 ? 1.0e5 : 2.0e5;
    const double expected = 0.1 * diagonal * std::abs(std::sin(2 * M_PI * f * t[static_cast<size_t>(frame)]));
    // The cube's current box at the end time sets the diagonal: 1e-4 of slack.
    EXPECT_NEAR(largest, expected, 1e-3 * diagonal) << "frame " << frame;
  }
}

// A frequency of 0 and a node set that never moved give no frames, each
// with a warning; the other frequency still plays.
TEST_F(EigenmodeRun, UnusableFrequenciesAndStillNodesAreRefusedWithAWarning) {
  RunResult r = run("0.0, 2.0e5");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(frame_times().size(), 1u + 19);
  EXPECT_NE(err().find("not above 0"), std::string::npos) << err();

  // A second cube at rest, projected on its own.
  fs::remove_all(dir_ / "out");
  fs::create_directories(dir_ / "out");
  r = run("1.0e5",
          "*NODE\n11, 1.0, 0.0, 0.0\n12, 1.01, 0.0, 0.0\n13, 1.01, 0.01, 0.0\n14, 1.0, 0.01, 0.0\n"
          "15, 1.0, 0.0, 0.01\n16, 1.01, 0.0, 0.01\n17, 1.01, 0.01, 0.01\n18, 1.0, 0.01, 0.01\n"
          "*ELEMENT_SOLID\n2, 2, 11, 12, 13, 14, 15, 16, 17, 18\n*PART\n2, 1\n*COMPUTE_EIGENMODE\n2\nP, 2, 1\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(frame_times().size(), 1u + 19) << "the moving cube's mode only";
  EXPECT_NE(err().find("did not move"), std::string::npos) << err();
}

TEST_F(EigenmodeRun, BadTablesStopTheRun) {
  std::string many;
  for (int k = 1; k <= 101; ++k) many += (k % 16 == 1 && k > 1 ? "\n" : (k > 1 ? ", " : "")) + std::to_string(1000 * k);
  RunResult r = run(many, "", "1, 0, 0");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("More than 100 eigenmode frequencies"), std::string::npos) << r.out;
  r = run("1.0e5", "*COMPUTE_EIGENMODE\n2\nP, 1, 9\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Invalid table ID"), std::string::npos) << r.out;
}

// The deck reader reads the command too: the default route writes the same
// mode frames as the keyword route.
TEST_F(EigenmodeRun, DeckReaderRouteWritesTheSameModeFrames) {
  ASSERT_EQ(run("1.0e5, 2.0e5").status, 0);
  const std::vector<double> keyword_route = frame_times();
  fs::remove_all(dir_ / "out");
  fs::create_directories(dir_ / "out");
  const RunResult r = run_korvane("-i deck.k -o out", dir_.string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(frame_times(), keyword_route);
  EXPECT_EQ(coordinates(13).size(), 24u);
}

}  // namespace
