// End-to-end: wall thickness measured at set-up and at every frame, read back
// as the metal model's component thickness of each element.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"
#include "tests/zel_output/zel_reader.h"

namespace fs = std::filesystem;

namespace {

class ThicknessRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_thickness_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  RunResult run(const std::string& deck) {
    return run_korvane("x=0 -i " + std::string(KORVANE_TEST_DECKS) + "/output/" + deck + " -o out", dir_.string());
  }
  // Component thickness of every element in a result frame.
  std::vector<float> thickness(int frame, std::string& error) const {
    char name[32];
    std::snprintf(name, sizeof name, "korvane_%04d.zel", frame);
    const auto f = zel_reader::read((dir_ / "out" / name).string(), false);
    const auto* c = zel_reader::find(f.chunks, 1008, "Component thickness", 12);
    if (!f.error.empty() || c == nullptr) {
      error = std::string("frame ") + name + " has no component thickness " + f.error;
      return {};
    }
    return zel_reader::element_values(*c).values;
  }
  fs::path dir_;
};

// A slab 20 x 20 mm wide and 10 mm thick, of 2 mm hexahedra in 5 layers:
// the elements on its two large faces, and those in its middle three cells
// away from the side faces (which measure the 20 mm width), read the
// thickness 10 mm, at set-up and again at the next frame; none reads more
// than the width.
TEST_F(ThicknessRun, FlatSlabMeasuresItsThickness) {
  const RunResult r = run("thickness_slab.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (int frame : {0, 1}) {
    std::string error;
    const auto t = thickness(frame, error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(t.size(), 8u * 500u) << "8 points of 500 elements";
    for (int e = 0; e < 500; ++e) {
      const int i = e % 10, j = e / 10 % 10, k = e / 100;
      const double got = t[8 * static_cast<size_t>(e)];
      const bool face = k == 0 || k == 4, middle = i >= 3 && i <= 5 && j >= 3 && j <= 5;
      if (face || middle) {
        EXPECT_NEAR(got, 10.0, 1e-4) << "element " << e + 1 << " (layer " << k + 1 << ") in frame " << frame;
      }
      EXPECT_GE(got, 10.0 - 1e-4) << "element " << e + 1;
      EXPECT_LE(got, 20.0 + 1e-4) << "element " << e + 1;
    }
  }
}

// A wall 8 mm thick at x = 0 growing to 10 mm at x = 20 mm, 16 mm wide: the
// elements on its two large faces and those of the middle rows (three cells
// from the side faces) read the wall thickness within one element length of
// their centre, never more than at the centre (the measure keeps the thinnest
// nearby wall).
TEST_F(ThicknessRun, TaperedWallMeasuresItsTaper) {
  const RunResult r = run("thickness_taper.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::string error;
  const auto t = thickness(0, error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(t.size(), 8u * 400u) << "8 points of 400 elements";
  auto wall = [](double x) { return 8.0 + 0.1 * std::max(x, 1.0); };
  for (int e = 0; e < 400; ++e) {
    const int i = e % 10, j = e / 10 % 8, k = e / 80;
    if (k != 0 && k != 4 && j != 3 && j != 4) continue;
    const double xc = 2.0 * i + 1.0, got = t[8 * static_cast<size_t>(e)];
    EXPECT_GE(got, wall(xc - 2.0) - 1e-4) << "element " << e + 1 << " centred at x = " << xc << " mm";
    EXPECT_LE(got, wall(xc) + 1e-4) << "element " << e + 1 << " centred at x = " << xc << " mm";
  }
}

}  // namespace
