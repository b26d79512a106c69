// End-to-end: the maximum shear stress of the result database's range table
// is half the spread of the principal stresses of the written stress tensor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "tests/main/run_binary.h"
#include "tests/zel_output/zel_reader.h"

namespace fs = std::filesystem;

namespace {

// A free cube whose point is in plane strain with three distinct principal
// stresses after its first step (sxx > szz > syy): the range of "Max shear
// stress" over the part is 0.5 (sxx - syy), not half the gap to the middle
// value szz.
TEST(MaxShearRun, HalfTheGapOfLargestAndSmallestPrincipalStress) {
  const fs::path dir = fs::temp_directory_path() / ("korvane_max_shear_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  const RunResult r =
      run_korvane("x=0 -i " + std::string(KORVANE_TEST_DECKS) + "/output/max_shear_block.k -o out", dir.string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto state = zel_reader::read((dir / "out" / "korvane_0002.zel").string(), false);
  ASSERT_EQ(state.error, "");
  const zel_reader::Chunk* tensor = nullptr;
  for (const auto& c : state.chunks)
    if (c.tag == 1010 && c.name_at(12) == "Stress") tensor = &c;
  ASSERT_TRUE(tensor) << "no stress tensor in frame 2";
  const auto s = zel_reader::element_values(*tensor).values;
  ASSERT_GE(s.size(), 6u);
  // The point's tensor: no shear, so its diagonal holds the principal values.
  for (int k = 3; k < 6; ++k) EXPECT_NEAR(s[k], 0.0, 1e-3 * std::abs(s[0])) << "shear component " << k;
  const double sxx = s[0], syy = s[1], szz = s[2];
  ASSERT_GT(sxx, szz) << sxx << " " << syy << " " << szz;
  ASSERT_GT(szz, syy);
  // Plane strain with ex = -2 ey (the deck's velocities 0.2 and -0.1 over a unit cube).
  const double E = 210e9, nu = 0.3, l = E * nu / ((1 + nu) * (1 - 2 * nu)), m = E / (2 * (1 + nu));
  const double ey = (sxx - syy) / (2 * m * -3.0);  // sxx - syy = 2m (ex - ey) = 2m (-3 ey)
  EXPECT_NEAR(szz, l * -ey, 1e-2 * std::abs(szz)) << "szz = l (ex + ey)";

  const auto init = zel_reader::read((dir / "out" / "korvane.zel").string(), true);
  ASSERT_EQ(init.error, "");
  const zel_reader::Chunk* ranges = nullptr;
  for (const auto& c : init.chunks)
    if (c.tag == 1021 && c.frame == 2) ranges = &c;
  ASSERT_TRUE(ranges);
  const auto table = zel_reader::range_table(*ranges);
  ASSERT_EQ(table.error, "");
  bool found = false;
  for (const auto& g : table.ranges)
    if (g.name == "Max shear stress" && g.part == 1) {
      found = true;
      EXPECT_EQ(g.attribute, 49);
      EXPECT_NEAR(g.max, 0.5 * (sxx - syy), 1e-4 * (sxx - syy)) << "largest minus smallest, halved";
      EXPECT_NEAR(g.min, g.max, 1e-4 * (sxx - syy)) << "one point";
    }
  EXPECT_TRUE(found) << "no Max shear stress range for part 1";
  fs::remove_all(dir);
}

}  // namespace
