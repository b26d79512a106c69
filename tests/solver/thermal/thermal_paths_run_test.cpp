// End-to-end: thermal runs on the CPU path and on the GPU path give the same
// bits with 1 and 8 worker threads, and the two paths agree.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

struct ThermalCase {
  const char* name;
  const char* deck;
  const char* from;  // shortened end time
  const char* to;
};

const ThermalCase kCases[] = {
    {"conduction", "bar_conduction.k", "*TIME\n1.2, 0.7", "*TIME\n0.1, 0.7"},
    {"contact", "blocks_contact_heat.k", "*TIME\n0.2, 0.7", "*TIME\n0.03, 0.7"},
    {"tie", "tie_heat.k", "*TIME\n0.02, 0.7", "*TIME\n0.01, 0.7"},
    {"shadowed flux", "shadowed_flux.k", "*TIME\n0.02, 0.7", "*TIME\n0.02, 0.7"},
    {"radiation", "hot_cube_radiation.k", "*TIME\n0.5, 0.8", "*TIME\n0.1, 0.8"},
};

class ThermalPaths : public DeckRunTest {
 protected:
  void TearDown() override {
    unsetenv("KORVANE_GPU_EMULATION");
    DeckRunTest::TearDown();
  }
  // The deck with `threads` worker threads into folder `name`: threads of
  // the emulated device on the GPU path, *SMP on the CPU path.
  RunResult run(const std::string& deck, const std::string& name, bool gpu, const char* threads) {
    std::string text = deck;
    if (!gpu) text.replace(text.find("*UNIT_SYSTEM\n"), 13, std::string("*SMP\n") + threads + "\n*UNIT_SYSTEM\n");
    write(name + ".k", text);
    std::filesystem::remove_all(dir_ / name);
    std::filesystem::create_directories(dir_ / name);
    const std::string emulation = std::string("devices=1;threads=") + threads;
    return run_korvane_path("-i " + name + ".k -o " + name, dir_.string(), gpu ? emulation.c_str() : nullptr);
  }
  std::string file(const std::string& name, const std::string& series) const {
    return read_file_text((dir_ / name / series).string());
  }
};

// Thermal energy column of part.out.
constexpr size_t kPartThermal = 11;

TEST_F(ThermalPaths, WorkerThreadsGiveTheSameBitsAndThePathsAgree) {
  for (const ThermalCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/thermal/" + c.deck);
    ASSERT_NE(deck.find(c.from), std::string::npos);
    deck.replace(deck.find(c.from), std::string(c.from).size(), c.to);
    for (const char* threads : {"1", "8"}) {
      const RunResult cpu = run(deck, std::string("cpu") + threads, false, threads);
      ASSERT_EQ(cpu.status, 0) << cpu.out;
      const RunResult gpu = run(deck, std::string("gpu") + threads, true, threads);
      ASSERT_EQ(gpu.status, 0) << gpu.out;
      EXPECT_NE(gpu.out.find("Initializing GPU"), std::string::npos) << "the run steps on the GPU engine";
    }
    for (const char* series : {"energy.out", "part.out"}) {
      EXPECT_EQ(file("cpu8", series), file("cpu1", series)) << series << ": 1 and 8 worker threads differ (CPU path)";
      EXPECT_EQ(file("gpu8", series), file("gpu1", series)) << series << ": 1 and 8 worker threads differ (GPU path)";
    }
    // The paths: every part's thermal energy within 0.5 % of the largest
    // one (the GPU contact steps a little differently).
    const auto a = text_series_rows(file("cpu1", "part.out")), b = text_series_rows(file("gpu1", "part.out"));
    ASSERT_EQ(a.size(), b.size());
    double largest = 0.0;
    for (const auto& row : a) largest = std::max(largest, std::abs(row[kPartThermal]));
    ASSERT_GT(largest, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
      EXPECT_NEAR(b[i][kPartThermal], a[i][kPartThermal], 0.005 * largest) << "t = " << a[i][0] << " part " << a[i][1];
  }
}

}  // namespace
