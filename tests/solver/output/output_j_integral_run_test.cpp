// End-to-end: *OUTPUT_J_INTEGRAL on Rice's cracked strip through the binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/output/j_integral_strip.k";

class JIntegralRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_jint_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const std::string& name) const { return read_file_text((dir_ / "out" / name).string()); }
  fs::path dir_;
};

// The gripped strip: ahead of the tip uniaxial strain eps, behind it the arms
// only translate, so J = K^2/E' = W h, W = (lambda + 2 mu) eps^2 / 2.
// Tolerance 5 %: cylinders of 2.5 and 3.5 elements' radius through 1 mm
// linear hexahedra, sampled at the integration points.
TEST_F(JIntegralRun, CrackedStripGivesTheClosedForm) {
  const RunResult r = run_korvane("-i " + kDeck + " -o out", dir_.string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double E = 210.0e9, nu = 0.3, eps = 1.0e-3, h = 0.01, thickness = 0.001;
  const double M = E * (1 - nu) / ((1 + nu) * (1 - 2 * nu));
  const double expected = 0.5 * M * eps * eps * h;
  const auto rows = text_series_rows(file("J_integral.out"));
  ASSERT_GE(rows.size(), 4u);
  const auto& inner = rows[rows.size() - 2];
  const auto& outer = rows[rows.size() - 1];
  ASSERT_EQ(inner.size(), 4u);
  EXPECT_NEAR(inner[0], 1.0e-4, 1e-6) << "the row at the end time";
  EXPECT_EQ(inner[1], 1);
  EXPECT_EQ(outer[1], 2);
  for (const auto* row : {&inner, &outer}) {
    const double R = (*row)[1] == 1 ? 0.0025 : 0.0035;
    EXPECT_NEAR((*row)[2], expected, 0.05 * expected)
        << "J of cylinder " << (*row)[1] << " is " << (*row)[2] << " J/m^2, " << 100 * ((*row)[2] - expected) / expected
        << " % off W h = " << expected;
    EXPECT_NEAR((*row)[3], 2 * M_PI * R * thickness, 1e-4 * 2 * M_PI * R * thickness) << "area of the sampling points";
  }
  EXPECT_NEAR(inner[2], outer[2], 0.03 * expected) << "J does not depend on the radius";
  // Before the grips move there is nothing to release.
  EXPECT_LT(std::abs(rows[0][2]), 1e-9 * expected);
  const std::string text = file("J_integral.out");
  EXPECT_NE(text.find("#%inner (1)"), std::string::npos) << text.substr(0, 600);
  const std::string info = file("korvane.info");
  EXPECT_NE(info.find("[ OUTPUT J-INTEGRAL ]"), std::string::npos);
  EXPECT_NE(info.find("  Number of sampling points"), std::string::npos);
}

}  // namespace
