// End-to-end: a frame larger than the image the writer keeps in memory goes
// to its file in pieces as it is formed. On both paths every frame of a
// spinning block reads back whole: the node coordinates inside the block,
// the element tensors of every point, and the value ranges of the init file
// those of the values the state file holds.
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

// 40 x 40 x 20 cubes of 10 mm (32000 hexahedra, frames of about 25 MB), spun
// fast enough about their centre that the points take stresses in the three
// steps; a frame at the start, one in the middle and one at the end.
constexpr int kNx = 40, kNy = 40, kNz = 20;
constexpr const char* kDeck =
    "*UNIT_SYSTEM\nSI\n*TIME\n4.0e-6\n*OUTPUT\n2.0e-6\n"
    "*COMPONENT_BOX\n1, 1, 40, 40, 20\n0, 0, 0, 0.4, 0.4, 0.2\n"
    "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n"
    "*INITIAL_VELOCITY\nP, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n0.2, 0.2, 0.1, 2000.0, 0.0, 0.0\n*END\n";

const zel_reader::Chunk* chunk(const std::vector<zel_reader::Chunk>& chunks, std::int32_t tag, const std::string& name,
                               std::size_t name_byte) {
  for (const auto& c : chunks)
    if (c.tag == tag && c.name_at(name_byte) == name) return &c;
  return nullptr;
}

const zel_reader::Range* range(const zel_reader::RangeTable& t, const std::string& name) {
  for (const auto& r : t.ranges)
    if (r.name == name && r.part == 1 && r.layer == 1) return &r;
  return nullptr;
}

struct Path {
  const char* label;
  const char* emulation;  // GPU settings (null: CPU path)
};

class LargeFrameRun : public ::testing::TestWithParam<Path> {};

TEST_P(LargeFrameRun, EveryFrameReadsBackWholeWithItsRanges) {
  const fs::path dir = fs::temp_directory_path() /
                       ("korvane_large_frame_" + std::to_string(getpid()) + "_" + GetParam().label);
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  {
    std::FILE* f = std::fopen((dir / "deck.k").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(kDeck, f);
    std::fclose(f);
  }
  const RunResult r = run_korvane_path_in("-i deck.k -o out", dir.string(), GetParam().emulation);
  ASSERT_EQ(r.status, 0) << r.out;
  for (const auto& e : fs::directory_iterator(dir / "out")) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  const auto init = zel_reader::read((dir / "out" / "korvane.zel").string(), true);
  ASSERT_EQ(init.error, "");
  const std::size_t nodes = (kNx + 1) * (kNy + 1) * (kNz + 1), points = 8 * kNx * kNy * kNz;
  for (int frame = 0; frame <= 2; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    char name[32];
    std::snprintf(name, sizeof name, "korvane_%04d.zel", frame);
    const auto state = zel_reader::read((dir / "out" / name).string(), false);
    ASSERT_EQ(state.error, "") << "the state file's chunks do not end at its end";
    ASSERT_GT(fs::file_size(dir / "out" / name), std::size_t{20} << 20) << "a frame the writer would keep whole";

    // The nodes lie in the block (moved by at most 500 m/s over 4 us).
    const zel_reader::Chunk* coordinates = chunk(state.chunks, 1007, "Coordinate", 4);
    ASSERT_TRUE(coordinates);
    const auto xyz = zel_reader::node_vector(*coordinates).xyz;
    ASSERT_EQ(xyz.size(), 3 * nodes);
    const double box[3] = {0.4, 0.4, 0.2};
    for (int a = 0; a < 3; ++a) {
      double lo = 1e9, hi = -1e9;
      for (std::size_t n = 0; n < nodes; ++n) lo = std::min(lo, xyz[3 * n + a]), hi = std::max(hi, xyz[3 * n + a]);
      EXPECT_NEAR(lo, 0.0, 2e-3) << "least coordinate " << a;
      EXPECT_NEAR(hi, box[a], 2e-3) << "largest coordinate " << a;
    }

    // The stress of every point, and the effective stress's range over the
    // part that of those points (the range formed as the chunk was).
    const zel_reader::Chunk* stress = chunk(state.chunks, 1010, "Stress", 12);
    ASSERT_TRUE(stress);
    const auto s = zel_reader::element_values(*stress).values;
    ASSERT_EQ(s.size(), 6 * points);
    double most = 0.0;
    for (std::size_t p = 0; p < points; ++p) {
      const float* t = &s[6 * p];
      ASSERT_TRUE(std::isfinite(t[0]) && std::isfinite(t[5])) << "point " << p;
      const double m = (double{t[0]} + t[1] + t[2]) / 3.0, a = t[0] - m, b = t[1] - m, c = t[2] - m;
      most = std::max(most, std::sqrt(1.5 * (a * a + b * b + c * c) +
                                      3.0 * (double{t[3]} * t[3] + double{t[4]} * t[4] + double{t[5]} * t[5])));
    }
    const zel_reader::Chunk* ranges = nullptr;
    for (const auto& c : init.chunks)
      if (c.tag == 1021 && c.frame == frame) ranges = &c;
    ASSERT_TRUE(ranges) << "no range table";
    const auto table = zel_reader::range_table(*ranges);
    ASSERT_EQ(table.error, "");
    const zel_reader::Range* effective = range(table, "Effective stress");
    ASSERT_TRUE(effective);
    if (frame == 2) {
      EXPECT_GT(most, 1e5) << "the spun block's points take stresses";
    }
    EXPECT_NEAR(effective->max, most, 1e-5 * most + 1e-3) << "largest effective stress of the points";

    // A scalar chunk formed after bytes before it went to the file: its
    // range is that of its values.
    const zel_reader::Chunk* rate = chunk(state.chunks, 1008, "Effective strain rate", 12);
    ASSERT_TRUE(rate);
    const auto v = zel_reader::element_values(*rate).values;
    ASSERT_EQ(v.size(), points);
    const zel_reader::Range* rate_range = range(table, "Effective strain rate");
    ASSERT_TRUE(rate_range);
    EXPECT_EQ(rate_range->min, *std::min_element(v.begin(), v.end()));
    EXPECT_EQ(rate_range->max, *std::max_element(v.begin(), v.end()));
    if (frame == 2) {
      EXPECT_GT(rate_range->max, 0.0f);
    }
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Paths, LargeFrameRun,
                         ::testing::Values(Path{"Cpu", nullptr}, Path{"Gpu", "devices=1;threads=1"}),
                         [](const ::testing::TestParamInfo<Path>& i) { return std::string(i.param.label); });

}  // namespace
