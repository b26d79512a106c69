// The nodal update on the GPU engine through the korvane binary: decks that
// ask for the time integration on the GPU against the same decks on the CPU.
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

struct Nodes {
  std::vector<double> x, v;
  std::string error;
};

class GpuNodalRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_gpu_nodal_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    unsetenv("KORVANE_GPU_EMULATION");
    fs::remove_all(dir_);
  }
  // Runs a deck of tests/decks into folder `out`; with `gpu` the deck asks
  // for the GPU work of the switches (time integration, elements, ...).
  RunResult run(const std::string& deck, bool gpu, const std::string& out, const char* emulation = "devices=1",
                const char* switches = "1, 0, 0, 0") {
    std::string text = read_file_text(std::string(KORVANE_TEST_DECKS) + "/" + deck);
    if (gpu) text.insert(text.rfind("*END"), std::string("*GPU\n") + switches + "\n");
    const fs::path copy = dir_ / (out + ".k");
    std::ofstream(copy) << text;
    fs::create_directories(dir_ / out);
    setenv("KORVANE_GPU_EMULATION", emulation, 1);
    return run_korvane("-i " + copy.string() + " -o " + out + "/", dir_.string());
  }
  Nodes last_frame(const std::string& out) const {
    Nodes n;
    const std::string last = last_frame_file(dir_ / out);
    if (last.empty()) {
      n.error = "no result frame in " + out;
      return n;
    }
    const auto f = zel_reader::read(last, false);
    const auto* cx = zel_reader::find(f.chunks, 1007, "Coordinate");
    const auto* cv = zel_reader::find(f.chunks, 1007, "Velocity");
    if (!f.error.empty() || !cx || !cv) {
      n.error = "frame " + last + " lacks coordinates or velocities " + f.error;
      return n;
    }
    n.x = zel_reader::node_vector(*cx).xyz;
    n.v = zel_reader::node_vector(*cv).xyz;
    return n;
  }
  std::string report(const std::string& out) const { return read_file_text((dir_ / out / "gpu.info").string()); }
  fs::path dir_;
};

double largest(const std::vector<double>& a) {
  double m = 0.0;
  for (double v : a) m = std::max(m, std::fabs(v));
  return m;
}

double largest_gap(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

TEST_F(GpuNodalRun, DecksAgreeWithTheCpuPath) {
  // A spinning, stretching free block (rigid rotation and energy exchange),
  // a quarter block on two symmetry planes, a held impactor and two bars in
  // contact (contact forces and masses from the CPU contact step). The engine
  // returns the nodal forces through single-precision slots, so the paths
  // agree to a tolerance, not bitwise.
  // The last case runs the element work on the engine as well.
  struct Case {
    const char* deck;
    const char* switches;
    double tolerance;
  } cases[] = {{"verification/energy_balance.k", "1, 0, 0, 0", 1e-6},
               {"verification/symmetry_quarter.k", "1, 0, 0, 0", 1e-6},
               {"motion/impact_half.k", "1, 0, 0, 0", 1e-6},
               {"contact/bars_impact.k", "1, 0, 0, 0", 1e-6},
               {"verification/energy_balance.k", "1, 1, 0, 0", 1e-6}};
  int k = 0;
  for (const Case& c : cases) {
    const std::string cpu = "cpu" + std::to_string(k), gpu = "gpu" + std::to_string(k++);
    RunResult r = run(c.deck, false, cpu);
    ASSERT_EQ(r.status, 0) << c.deck << " on the CPU path\n" << r.out << r.err;
    r = run(c.deck, true, gpu, "devices=1", c.switches);
    ASSERT_EQ(r.status, 0) << c.deck << " on the GPU path (*GPU " << c.switches << ")\n" << r.out << r.err;
    const std::string info = report(gpu);
    EXPECT_NE(info.find("  Time integration:           2 MB [device 0]\n"), std::string::npos) << c.deck << "\n" << info;
    EXPECT_NE(info.find("   acceleration  "), std::string::npos) << c.deck << ": no acceleration timer\n" << info;
    const Nodes a = last_frame(cpu), b = last_frame(gpu);
    ASSERT_TRUE(a.error.empty() && b.error.empty()) << a.error << b.error;
    ASSERT_EQ(a.x.size(), b.x.size());
    const double dx = largest_gap(a.x, b.x), dv = largest_gap(a.v, b.v);
    EXPECT_LE(dx, c.tolerance * largest(a.x)) << c.deck << " (*GPU " << c.switches << ")" << ": coordinates differ by " << dx << " m (largest "
                                               << largest(a.x) << " m)";
    EXPECT_LE(dv, c.tolerance * largest(a.v)) << c.deck << " (*GPU " << c.switches << ")" << ": velocities differ by " << dv << " m/s (largest "
                                               << largest(a.v) << " m/s)";
  }
}

TEST_F(GpuNodalRun, FreeSpinningBlockKeepsItsEnergyOnTheGpuPath) {
  // The block of energy_balance.k trades kinetic and elastic energy while it
  // spins; their sum stays within 0.5 % of the start on the GPU path too.
  RunResult r = run("verification/energy_balance.k", true, "gpu");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto rows = text_series_rows(read_file_text((dir_ / "gpu" / "energy.out").string()));
  ASSERT_GE(rows.size(), 100u);
  const double e0 = rows[0][1] + rows[0][2] + rows[0][7];
  double worst = 0.0, peak = 0.0;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const double internal = rows[n][1] + rows[n][2], kinetic = rows[n][7];
    worst = std::max(worst, std::fabs(internal + kinetic - e0) / e0);
    peak = std::max(peak, internal);
  }
  EXPECT_GT(peak / e0, 0.05) << "too little exchange for an energy check";
  EXPECT_LE(worst, 0.005) << "kinetic + internal energy off its start value " << e0 << " J by " << 100 * worst << " %";
}

TEST_F(GpuNodalRun, WorkerThreadsAndDeviceCountsGiveBitIdenticalRuns) {
  const char* machines[] = {"devices=1;threads=1", "devices=1;threads=8", "devices=2;threads=8", "devices=4;threads=3"};
  std::vector<Nodes> results;
  int k = 0;
  for (const char* m : machines) {
    const std::string out = "run" + std::to_string(k++);
    RunResult r = run("verification/symmetry_quarter.k", true, out, m);
    ASSERT_EQ(r.status, 0) << m << "\n" << r.out << r.err;
    results.push_back(last_frame(out));
    ASSERT_TRUE(results.back().error.empty()) << results.back().error;
  }
  for (std::size_t i = 1; i < results.size(); ++i) {
    EXPECT_EQ(results[i].x, results[0].x) << machines[i] << ": coordinates differ from " << machines[0];
    EXPECT_EQ(results[i].v, results[0].v) << machines[i] << ": velocities differ from " << machines[0];
  }
}

TEST_F(GpuNodalRun, BlockWhoseHostLoopsRunInPiecesGivesTheSameBitsOnOneAndEightWorkers) {
  // 4096 elements and 13056 faces: the element sizes, face areas, node
  // normals and displacements of the GPU path run in pieces on the workers,
  // and the engine takes the step of self-linked nodes in one pass. One and
  // eight workers give the same bits (frames, energies, steps); both agree
  // with the CPU path to the engine's single-precision force slots.
  const char* deck = "verification/spinning_block_16.k";
  RunResult r = run(deck, false, "cpu");
  ASSERT_EQ(r.status, 0) << "CPU path\n" << r.out << r.err;
  const Nodes cpu = last_frame("cpu");
  int k = 0;
  for (const char* switches : {"1, 0, 0, 0", "1, 1, 0, 0"}) {
    const std::string tag = std::string(" (*GPU ") + switches + ")", a = "one" + std::to_string(k),
                      b = "eight" + std::to_string(k++);
    r = run(deck, true, a, "devices=1;threads=1", switches);
    ASSERT_EQ(r.status, 0) << "1 worker" << tag << "\n" << r.out << r.err;
    r = run(deck, true, b, "devices=1;threads=8", switches);
    ASSERT_EQ(r.status, 0) << "8 workers" << tag << "\n" << r.out << r.err;
    const Nodes one = last_frame(a), eight = last_frame(b);
    ASSERT_TRUE(cpu.error.empty() && one.error.empty() && eight.error.empty()) << cpu.error << one.error << eight.error;
    EXPECT_EQ(one.x, eight.x) << "coordinates of 1 and 8 workers differ" << tag;
    EXPECT_EQ(one.v, eight.v) << "velocities of 1 and 8 workers differ" << tag;
    auto text = [&](const std::string& out, const char* file) { return read_file_text((dir_ / out / file).string()); };
    EXPECT_EQ(text(a, "energy.out"), text(b, "energy.out")) << "energy.out of 1 and 8 workers differ" << tag;
    // dt.out less its last column (the wall time).
    auto steps = [&](const std::string& out) {
      std::vector<std::vector<double>> rows = text_series_rows(text(out, "dt.out"));
      for (auto& row : rows)
        if (!row.empty()) row.pop_back();
      return rows;
    };
    const auto rows = steps(a);
    EXPECT_GE(rows.size(), 15u) << "too few steps" << tag;
    EXPECT_EQ(rows, steps(b)) << "dt.out of 1 and 8 workers differ" << tag;
    ASSERT_EQ(cpu.x.size(), one.x.size());
    const double dx = largest_gap(cpu.x, one.x), dv = largest_gap(cpu.v, one.v);
    EXPECT_LE(dx, 1e-6 * largest(cpu.x)) << "coordinates off the CPU path's by " << dx << " m" << tag;
    EXPECT_LE(dv, 1e-6 * largest(cpu.v)) << "velocities off the CPU path's by " << dv << " m/s" << tag;
  }
}

}  // namespace
