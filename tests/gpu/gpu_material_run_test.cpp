// The plastic material models on the GPU path (emulated devices) through the
// korvane binary: a metal element on its hardening curve, and a
// Johnson-Cook Taylor impact whose points fail and whose elements erode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "main/run_binary.h"
#include "zel_output/zel_reader.h"

namespace fs = std::filesystem;

namespace {

const std::string kDecks = KORVANE_TEST_DECKS;

class GpuMaterialRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_gpu_materials_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    unsetenv("KORVANE_GPU_EMULATION");
    fs::remove_all(dir_);
  }
  RunResult run(const std::string& deck, const std::string& name, const char* emulation = nullptr) {
    fs::create_directories(dir_ / name);
    std::string args = "-i " + kDecks + "/" + deck + " -o " + name;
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
  fs::path dir_;
};

std::string framePath(const fs::path& folder, int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "korvane_%04d.zel", frame);
  return (folder / name).string();
}

double vonMises(const float* t) {
  return std::sqrt(0.5 * ((t[0] - t[1]) * (t[0] - t[1]) + (t[1] - t[2]) * (t[1] - t[2]) + (t[2] - t[0]) * (t[2] - t[0])) +
                   3.0 * (t[3] * t[3] + t[4] * t[4] + t[5] * t[5]));
}

TEST_F(GpuMaterialRun, MetalElementFollowsItsHardeningCurveOnTheGpuPath) {
  // The von Mises stress of each point read back against the flow stress
  // curve 300 + 200 epsp at the plastic strain read back.
  const RunResult r = run("verification/metal_tension.k", "gpu", "devices=1");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_TRUE(onGpu("gpu")) << "the run did not take the GPU path";
  double previous = 0.0;
  int plastic = 0;
  for (int k = 1; fs::exists(framePath(dir_ / "gpu", k)); ++k) {
    const auto f = zel_reader::read(framePath(dir_ / "gpu", k), false);
    ASSERT_TRUE(f.error.empty()) << f.error;
    const auto* cs = zel_reader::find(f.chunks, 1010, "Stress", 12);
    const auto* cp = zel_reader::find(f.chunks, 1008, "Effective plastic strain", 12);
    ASSERT_TRUE(cs && cp) << "frame " << k << " lacks the stress or the plastic strain";
    const auto s = zel_reader::element_values(*cs).values, ep = zel_reader::element_values(*cp).values;
    ASSERT_EQ(ep.size(), 8u);
    ASSERT_EQ(s.size(), 48u);
    if (ep[0] == 0.0f && previous == 0.0) continue;  // elastic frames
    EXPECT_GT(ep[0], previous) << "plastic strain did not grow up to frame " << k;
    previous = ep[0];
    ++plastic;
    for (std::size_t q = 0; q < ep.size(); ++q) {
      const double mises = vonMises(&s[6 * q]), flow = 300.0 + 200.0 * ep[q];
      EXPECT_NEAR(mises, flow, 0.01 * flow) << "von Mises stress at point " << q + 1 << " of frame " << k << " is "
                                            << mises << " MPa, " << 100 * (mises - flow) / flow
                                            << " % off the hardening curve at plastic strain " << ep[q];
    }
  }
  EXPECT_GE(plastic, 5) << "frames on the plastic path";
  EXPECT_GT(previous, 0.04) << "plastic strain reached only " << previous;
}

// Eroded elements (id -> code) and their erosion times, from
// eroded_elements.info.
struct Eroded {
  std::map<long, int> code;
  std::map<long, double> time;
};
Eroded erodedElements(const std::string& info) {
  Eroded e;
  std::istringstream in(info);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    long id = 0, part = 0;
    double t = 0.0;
    int code = 0;
    if (std::sscanf(line.c_str(), "%ld %ld %lf %d", &id, &part, &t, &code) == 4) e.code[id] = code, e.time[id] = t;
  }
  return e;
}

TEST_F(GpuMaterialRun, JohnsonCookTaylorImpactFailsTheSameElementsOnBothPaths) {
  const std::string deck = "gpu/jc_taylor.k";
  const RunResult cpu = run(deck, "cpu");
  ASSERT_EQ(cpu.status, 0) << cpu.out << cpu.err;
  const RunResult one = run(deck, "t1", "devices=1;threads=1");
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  ASSERT_TRUE(onGpu("t1")) << "the run did not take the GPU path";
  const RunResult eight = run(deck, "t8", "devices=1;threads=8");
  ASSERT_EQ(eight.status, 0) << eight.out << eight.err;
  for (const char* file : {"energy.out", "part.out", "eroded_elements.info"})
    EXPECT_EQ(text("t8", file), text("t1", file)) << file << ": 1 and 8 worker threads differ";
  const RunResult two = run(deck, "d2", "devices=2;threads=8");
  ASSERT_EQ(two.status, 0) << two.out << two.err;
  EXPECT_EQ(erodedElements(text("d2", "eroded_elements.info")).code,
            erodedElements(text("t1", "eroded_elements.info")).code)
      << "eroded elements differ between one and two devices";

  // Material failure (code 4) erodes the same elements at the same times; the
  // GPU path keeps point energies and node forces in single precision.
  const Eroded a = erodedElements(text("cpu", "eroded_elements.info"));
  const Eroded b = erodedElements(text("t1", "eroded_elements.info"));
  ASSERT_GE(a.code.size(), 9u) << "the impact face erodes on the CPU path";
  EXPECT_EQ(b.code, a.code) << "eroded elements and codes differ between the paths";
  for (const auto& [id, t] : a.time) {
    if (b.time.count(id)) {
      EXPECT_NEAR(b.time.at(id), t, 1e-3 * t) << "erosion time of element " << id;
    }
  }

  // Plastic work and kinetic energy at the end.
  const auto ra = text_series_rows(text("cpu", "energy.out")), rb = text_series_rows(text("t1", "energy.out"));
  ASSERT_FALSE(ra.empty());
  ASSERT_FALSE(rb.empty());
  const double plasticCpu = ra.back()[2], plasticGpu = rb.back()[2];
  EXPECT_GT(plasticCpu, 50.0) << "plastic work of the impact in J";
  EXPECT_NEAR(plasticGpu, plasticCpu, 0.02 * plasticCpu) << "plastic work on the GPU path against the CPU path";
}

TEST_F(GpuMaterialRun, HoekBrownBlockAgreesWithTheCpuPath) {
  // One rock element squeezed along x with free sides: the lateral stresses
  // pass through tension, where the dilatancy angle reaches its limit.
  const std::string deck = "materials/hoek_brown_block.k";
  const RunResult cpu = run(deck, "cpu");
  ASSERT_EQ(cpu.status, 0) << cpu.out << cpu.err;
  const RunResult gpu = run(deck, "gpu", "devices=1");
  ASSERT_EQ(gpu.status, 0) << gpu.out << gpu.err;
  ASSERT_TRUE(onGpu("gpu")) << "the run did not take the GPU path";
  const auto ra = text_series_rows(text("cpu", "energy.out")), rb = text_series_rows(text("gpu", "energy.out"));
  ASSERT_GT(ra.size(), 3u);
  ASSERT_EQ(ra.size(), rb.size());
  for (std::size_t c : {1u, 2u}) {  // elastic and plastic energy
    double scale = 0.0;
    for (const auto& row : ra) scale = std::max(scale, std::abs(row[c]));
    ASSERT_GT(scale, 1.0) << "column " << c << " stays near zero";
    for (std::size_t r = 0; r < ra.size(); ++r)
      EXPECT_NEAR(rb[r][c], ra[r][c], 1e-4 * scale) << "energy.out column " << c << " at t = " << ra[r][0];
  }
}

}  // namespace
