// Pressure smoothing through the korvane binary, on the CPU path and on the
// GPU path (emulated devices).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "main/run_binary.h"
#include "tests/zel_output/zel_reader.h"

namespace fs = std::filesystem;

namespace {

const std::string kDecks = KORVANE_TEST_DECKS;
constexpr const char* kCheckerboard = "gpu/smooth_checker.k";

class SmoothPressureRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_psmooth_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    unsetenv("KORVANE_GPU_EMULATION");
    fs::remove_all(dir_);
  }
  // Writes `text` as a deck of the test folder and returns its path.
  std::string deck(const std::string& name, const std::string& text) const {
    const fs::path p = dir_ / name;
    std::ofstream(p) << text;
    return p.string();
  }
  // Runs a deck into folder `name`; on the GPU path when emulation is given.
  RunResult run(const std::string& deck, const std::string& name, const char* emulation = nullptr) {
    fs::remove_all(dir_ / name);
    fs::create_directories(dir_ / name);
    std::string args = "-i " + (deck.front() == '/' ? deck : kDecks + "/" + deck) + " -o " + name;
    if (emulation) {
      setenv("KORVANE_GPU_EMULATION", emulation, 1);
      args = "--gpu 0 " + args;
    } else {
      unsetenv("KORVANE_GPU_EMULATION");
    }
    return run_korvane(args, dir_.string());
  }
  std::string text(const std::string& name, const std::string& file) const {
    return read_file_text((dir_ / name / file).string());
  }
  bool onGpu(const std::string& name) const {
    return text(name, "korvane.info").find("  Stress update               on") != std::string::npos;
  }
  // Element values of one frame (-1: the last) by name, from the first block
  // that has them.
  std::vector<float> values(const std::string& name, int frame, const std::string& item) const {
    std::string path = last_frame_file(dir_ / name);
    if (frame >= 0) {
      char file[32];
      std::snprintf(file, sizeof file, "korvane_%04d.zel", frame);
      path = (dir_ / name / file).string();
    }
    for (const auto& c : zel_reader::read(path, false).chunks)
      if ((c.tag == 1008 || c.tag == 1010) && zel_reader::element_values(c).name == item)
        return zel_reader::element_values(c).values;
    return {};
  }
  fs::path dir_;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Pressure of every point from a stress frame (six components per point).
std::vector<double> pressures(const std::vector<float>& stress) {
  std::vector<double> p(stress.size() / 6);
  for (std::size_t q = 0; q < p.size(); ++q)
    p[q] = -(double{stress[6 * q]} + stress[6 * q + 1] + stress[6 * q + 2]) / 3.0;
  return p;
}

struct Path {
  const char* label;
  const char* emulation;
};
constexpr Path kPaths[] = {{"CPU path", nullptr}, {"GPU path", "devices=1"}};

// Frames of the checkerboard deck: 1 at the start, 2 after the first step
// (the pressures smoothed in the second step), 3 after the second step.
TEST_F(SmoothPressureRun, CheckerboardModeIsRemovedAndAUniformFieldKept) {
  const std::string base = read_file_text(kDecks + "/" + kCheckerboard);
  ASSERT_FALSE(base.empty());
  const std::string uniform = deck("uniform.k", replaced(base, "*PART\n2, 2\n", "*PART\n2, 1\n"));
  const std::string off = deck("off.k", replaced(base, "*SMOOTH_PRESSURE\n1\n", ""));
  for (const Path& path : kPaths) {
    SCOPED_TRACE(path.label);
    // Checkerboard: the nodal means hold the mean of the two pressures, the
    // corner elements one eighth of their own.
    RunResult r = run(kCheckerboard, "checker", path.emulation);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    if (path.emulation) {
      EXPECT_TRUE(onGpu("checker")) << "the run did not take the GPU path";
    }
    const std::vector<double> p = pressures(values("checker", 2, "Stress"));
    const std::vector<float> s = values("checker", 3, "Smoothed pressure");
    ASSERT_EQ(p.size(), 512u);
    ASSERT_EQ(s.size(), 512u);
    const double p1 = *std::max_element(p.begin(), p.end()), p2 = *std::min_element(p.begin(), p.end());
    const double mean = 0.5 * (p1 + p2), tolerance = 1e-6 * p1;
    ASSERT_NEAR(p1 / p2, 3.0, 1e-6) << "the first step leaves no checkerboard of pressures";
    // Frames list the elements part by part: each point is matched to its
    // own pressure, and the eight corner elements are counted.
    int corners = 0;
    for (std::size_t q = 0; q < s.size(); ++q) {
      EXPECT_TRUE(std::abs(p[q] - p1) < tolerance || std::abs(p[q] - p2) < tolerance) << "point " << q + 1;
      const double corner = mean + (p[q] - mean) / 8.0;
      if (std::abs(s[q] - corner) < tolerance) {
        ++corners;
        continue;
      }
      EXPECT_NEAR(s[q], mean, tolerance) << "point " << q + 1 << ": own pressure " << p[q]
                                         << ", checkerboard amplitude " << 0.5 * (p1 - p2);
    }
    EXPECT_EQ(corners, 8 * 8) << "points of the corner elements that keep one eighth of their own pressure";
    // One material: the smoothed pressure is the pressure, corners included.
    r = run(uniform, "uniform", path.emulation);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<double> pu = pressures(values("uniform", 2, "Stress"));
    const std::vector<float> su = values("uniform", 3, "Smoothed pressure");
    ASSERT_EQ(su.size(), pu.size());
    ASSERT_GT(pu[0], 1.0) << "MPa";
    for (std::size_t q = 0; q < su.size(); ++q)
      EXPECT_NEAR(su[q], pu[q], 1e-6 * pu[0]) << "point " << q + 1;
    // Without the command the points keep no smoothed pressure.
    r = run(off, "off", path.emulation);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<float> so = values("off", 3, "Smoothed pressure");
    ASSERT_EQ(so.size(), 512u);
    EXPECT_EQ(*std::max_element(so.begin(), so.end()), 0.0f);
    EXPECT_EQ(*std::min_element(so.begin(), so.end()), 0.0f);
  }
}

// A spinning, stretching block of each hexahedral and prism family with the
// metal model: its points hold a smoothed pressure field that changes every
// step.
std::string metalBlock(const std::string& deck, const char* added, bool smooth = true) {
  std::string text = read_file_text(kDecks + "/" + deck);
  const std::size_t at = text.find("*MAT_ELASTIC\n");
  if (at == std::string::npos) return {};
  text.replace(at, 13, "*MAT_METAL\n");
  const std::size_t line = text.find('\n', at + 11);
  text.insert(line + 1, "9, 0, 0, 0, 0, 0, 0, 0\n");
  std::string tail = "*CURVE\n9\n0, 1.0e15\n1, 1.0e15\n";
  if (smooth) tail += "*SMOOTH_PRESSURE\n1\n";
  if (added) tail += added;
  text.insert(text.rfind("*END"), tail);
  return text;
}

// Largest and median difference of two fields, relative to the first's
// largest magnitude.
struct Spread {
  double worst = 0.0, median = 0.0, scale = 0.0;
};
Spread spread(const std::vector<float>& a, const std::vector<float>& b) {
  Spread s;
  std::vector<double> d(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    s.scale = std::max(s.scale, double{std::abs(a[i])});
    d[i] = std::abs(double{a[i]} - double{b[i]});
  }
  std::sort(d.begin(), d.end());
  if (!d.empty() && s.scale > 0.0) s.worst = d.back() / s.scale, s.median = d[d.size() / 2] / s.scale;
  return s;
}

TEST_F(SmoothPressureRun, HexahedraAndPrismsAgreeWithTheCpuPath) {
  struct Case {
    const char* deck;
    const char* added;
    double tolerance;  // share of the largest smoothed pressure
  };
  // The GPU path sums single-precision corner values; the quadratic and cubic
  // prisms form their forces in single precision.
  const Case cases[] = {{"gpu/gpu_block.k", nullptr, 1e-6},
                        {"gpu/gpu_block_hexq.k", nullptr, 1e-6},
                        {"gpu/gpu_block_hexc.k", nullptr, 1e-6},
                        {"gpu/gpu_block_pril.k", nullptr, 1e-6},
                        {"gpu/gpu_block_pril.k", "*CHANGE_P-ORDER\nP, 1, 2\n", 1e-5},
                        {"gpu/gpu_block_pril_small.k", "*CHANGE_P-ORDER\nP, 1, 3\n", 1e-5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.deck) + (c.added ? std::string(" with ") + c.added : std::string()));
    const std::string path = deck("block.k", metalBlock(c.deck, c.added));
    const RunResult cpu = run(path, "cpu");
    ASSERT_EQ(cpu.status, 0) << cpu.out << cpu.err;
    const RunResult gpu = run(path, "gpu", "devices=1");
    ASSERT_EQ(gpu.status, 0) << gpu.out << gpu.err;
    EXPECT_TRUE(onGpu("gpu")) << "the run did not take the GPU path";
    const std::vector<float> a = values("cpu", -1, "Smoothed pressure"), b = values("gpu", -1, "Smoothed pressure");
    ASSERT_FALSE(a.empty()) << "no smoothed pressure in the last frame";
    ASSERT_EQ(a.size(), b.size());
    const Spread s = spread(a, b);
    EXPECT_GT(s.scale, 0.0) << "the CPU path smoothed nothing";
    EXPECT_LE(s.worst, c.tolerance) << "largest difference, of " << s.scale << " Pa (median " << s.median << ")";
  }
}

TEST_F(SmoothPressureRun, WorkersRepeatBitwiseAndDevicesAgree) {
  // The 16 x 16 x 10 block spreads its launches over the worker threads and
  // its elements over up to four devices, whose node sums are exchanged.
  const std::string path = deck("block.k", metalBlock("gpu/gpu_block.k", nullptr));
  const RunResult one = run(path, "t1", "devices=1;threads=1");
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  const RunResult eight = run(path, "t8", "devices=1;threads=8");
  ASSERT_EQ(eight.status, 0) << eight.out << eight.err;
  for (const char* item : {"Smoothed pressure", "Stress"})
    EXPECT_EQ(values("t8", -1, item), values("t1", -1, item)) << item << ": 1 and 8 worker threads differ";
  EXPECT_EQ(text("t8", "energy.out"), text("t1", "energy.out"));
  const std::vector<float> reference = values("t1", -1, "Smoothed pressure");
  ASSERT_FALSE(reference.empty());
  // Elements spread over the devices by the advanced command (its second
  // group: element processing).
  struct Devices {
    const char* emulation;
    const char* group;
    const char* last;
  };
  for (const Devices& d : {Devices{"devices=2;threads=8", "2, 0, 1", "Using device 1"},
                           Devices{"devices=4;threads=8", "4, 0, 1, 2, 3", "Using device 3"}}) {
    SCOPED_TRACE(d.emulation);
    std::string text_deck = metalBlock("gpu/gpu_block.k", nullptr);
    text_deck.insert(text_deck.rfind("*END"), std::string("*GPU_ADVANCED\n1, 0\n") + d.group + "\n0\n0\n0\n0\n0\n");
    const RunResult r = run(deck("devices.k", text_deck), "d", d.emulation);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(text("d", "gpu.info").find(d.last), std::string::npos) << "the elements did not spread over the devices";
    const std::vector<float> v = values("d", -1, "Smoothed pressure");
    ASSERT_EQ(v.size(), reference.size());
    const Spread s = spread(reference, v);
    EXPECT_GT(s.scale, 0.0);
    EXPECT_LE(s.worst, 1e-5) << "largest difference against one device, of " << s.scale << " Pa";
  }
}

}  // namespace
