// End-to-end: the point connectors (a viscous damper, a rivet pulled open, a
// spot weld sheared off a lap joint) give the same answers on the GPU path
// (one emulated device, --gpu 0) as on the CPU path, and the same bits on 1
// and 8 worker threads on either path. The connector forces are formed on
// the host between the engine's element forces and the accelerations; the
// engine's single-precision element values leave only round-off between
// the paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

const std::string kDecks = KORVANE_TEST_DECKS;

std::string with_cards(const std::string& deck, const std::vector<std::pair<std::string, std::string>>& edits,
                       const std::string& cards) {
  std::string text = read_file_text(kDecks + "/connectors/" + deck);
  for (const auto& [from, to] : edits) text.replace(text.find(from), from.size(), to);
  return text.substr(0, text.find("*END")) + cards + "*END\n";
}

struct PathCase {
  const char* name;
  std::string deck;
  const char* series;
  int force_column;  // the connector's largest force component
};

std::vector<PathCase> cases() {
  // Two unit blocks 0.1 m apart; a damper c = 200 N s/m slowing the moving
  // block, and a rivet of 1000 N pulled open at 10 mm/s until it fails.
  const std::string damper = with_cards(
      "two_blocks.k", {{"*OUTPUT\n1.0e-4", "*OUTPUT\n0.05"}},
      "*BC_MOTION\n1\nP, 1, 7, 0\n*INITIAL_VELOCITY\nP, 2, -1.0, 0.0, 0.0\n*CURVE\n21\n0.0, 1.0\n10.0, 1.0\n"
      "*CURVE\n24\n0.0, 0.0\n10.0, 2000.0\n*CONNECTOR_DAMPER\n5\n1, 2, 10, 0.1, 0.6, 2.0, 0.0, 0.0\n21, 0, 0, 24\n");
  const std::string rivet = with_cards(
      "two_blocks.k", {{"*TIME\n0.02", "*TIME\n0.25"}, {"*OUTPUT\n1.0e-4", "*OUTPUT\n2.0e-3"}},
      "*BC_MOTION\n1\nP, 1, 7, 0\n*BC_MOTION\n2\nP, 2, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 0.01, 0\n"
      "*CONNECTOR_SPR\n3, 1, 2, 10\n0.1, 0.6, 0.0, 1000.0, 600.0, 0.002, 0.002, 0.5\n0.5, 1.0, 1.0, 1.0\n");
  // Two sheets lapped over 1 m, welded at the middle, the far end of one
  // pulled along the lap at 10 mm/s until the weld lets go at 1000 N.
  const std::string weld = with_cards(
      "lap_joint.k", {},
      "*BC_MOTION\n1\nNS, 11, 7, 0\n*BC_MOTION\n2\nNS, 12, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 0.01, 0\n"
      "*CONNECTOR_SPOT_WELD\n1, 2\nPS, 3, 9, 0.0, 0.0, 0.0, 0.0, 0.0\n0.05, 0.1, 1.0, 1.0e6, 800.0, 1000.0, 0.8, 1.0\n");
  return {{"damper", damper, "damper.out", 2}, {"rivet", rivet, "spr.out", 3}, {"spot_weld", weld, "spot_weld.out", 5}};
}

class ConnectorPaths : public DeckRunTest {
 protected:
  void TearDown() override {
    unsetenv("KORVANE_GPU_EMULATION");
    DeckRunTest::TearDown();
  }
  // Runs the deck with `threads` worker threads into folder `name`: on the
  // GPU path (threads of the emulated device) when gpu is set, on the CPU
  // path (*SMP) otherwise.
  RunResult run(const std::string& deck, const std::string& name, bool gpu, const char* threads) {
    std::string text = deck;
    if (!gpu) text.replace(text.find("*UNIT_SYSTEM\n"), 13, std::string("*SMP\n") + threads + "\n*UNIT_SYSTEM\n");
    write(name + ".k", text);
    std::filesystem::remove_all(dir_ / name);
    std::filesystem::create_directories(dir_ / name);
    const std::string args = "-i " + name + ".k -o " + name;
    const std::string emulation = std::string("devices=1;threads=") + threads;
    return run_korvane_path(args, dir_.string(), gpu ? emulation.c_str() : nullptr);
  }
  std::string file(const std::string& name, const std::string& series) const {
    return read_file_text((dir_ / name / series).string());
  }
};

TEST_F(ConnectorPaths, GpuPathAgreesWithTheCpuPathAndWorkerThreadsGiveTheSameBits) {
  for (const PathCase& k : cases()) {
    SCOPED_TRACE(k.name);
    for (const char* threads : {"1", "8"}) {
      const RunResult c = run(k.deck, std::string("cpu") + threads, false, threads);
      ASSERT_EQ(c.status, 0) << c.out;
      const RunResult g = run(k.deck, std::string("gpu") + threads, true, threads);
      ASSERT_EQ(g.status, 0) << g.out;
      EXPECT_NE(g.out.find("Initializing GPU"), std::string::npos) << "the run steps on the GPU engine\n" << g.out;
    }
    // dt.out carries the wall clock; every other series must match bit for bit.
    for (const char* series : {k.series, "energy.out", "part.out"}) {
      EXPECT_EQ(file("cpu8", series), file("cpu1", series)) << series << ": 1 and 8 worker threads differ (CPU path)";
      EXPECT_EQ(file("gpu8", series), file("gpu1", series)) << series << ": 1 and 8 worker threads differ (GPU path)";
    }
    // The two paths: each connector column within round-off of its largest
    // value (columns that stay at round-off level: of a millionth of the
    // largest force the connector carries).
    const auto cpu = text_series_rows(file("cpu1", k.series)), gpu = text_series_rows(file("gpu1", k.series));
    ASSERT_GT(cpu.size(), 8u);
    ASSERT_EQ(cpu.size(), gpu.size());
    double force = 0.0;
    for (const auto& row : cpu) force = std::max(force, std::fabs(row[k.force_column]));
    ASSERT_GT(force, 100.0) << "the connector carries load";
    for (size_t c = 0; c < cpu[0].size(); ++c) {
      double largest = 1e-6 * force;
      for (const auto& row : cpu) largest = std::max(largest, std::fabs(row.at(c)));
      for (size_t i = 0; i < cpu.size(); ++i)
        EXPECT_NEAR(gpu[i].at(c), cpu[i].at(c), 1e-4 * largest) << k.series << " column " << c + 1 << " at t = " << cpu[i][0];
    }
    const auto ecpu = text_series_rows(file("cpu1", "energy.out")), egpu = text_series_rows(file("gpu1", "energy.out"));
    ASSERT_EQ(ecpu.size(), egpu.size());
    double energy = 0.0;
    for (const auto& row : ecpu)
      for (size_t c = 1; c < row.size(); ++c) energy = std::max(energy, std::fabs(row[c]));
    for (size_t i = 0; i < ecpu.size(); ++i)
      for (size_t c = 1; c < ecpu[i].size(); ++c)
        EXPECT_NEAR(egpu[i][c], ecpu[i][c], 1e-4 * energy) << "energy.out column " << c + 1 << " at t = " << ecpu[i][0];
  }
}

}  // namespace
