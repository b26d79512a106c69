// The GPU path forms the element steps, their mass scales and the smallest
// step of each part in pieces on the engine's workers (one worker runs the
// element loop): blocks of two parts whose elements share pieces, with and
// without mass scaling up to a largest factor, write the same time-step
// rows, part and energy series and result frames on one and on eight
// workers, and take the steps the scaling rules give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"
#include "tests/support/run_results.h"

namespace fs = std::filesystem;

namespace {

// A block of nx x ny x nz linear hexahedra of edge h, part `part`, at x0,
// spinning and moving.
std::string box(int part, int nx, int ny, int nz, double h, double x0) {
  std::ostringstream d;
  d.precision(10);
  d << "*COMPONENT_BOX\n" << part << ", " << part << ", " << nx << ", " << ny << ", " << nz << "\n"
    << x0 << ", 0.0, 0.0, " << x0 + h * nx << ", " << h * ny << ", " << h * nz << "\n"
    << "*PART\n" << part << ", 1\n"
    << "*INITIAL_VELOCITY\nP, " << part << ", 10.0, -4.0, 2.0, 0.0, 0.0, 100\n"
    << x0 + 0.5 * h * nx << ", " << 0.5 * h * ny << ", " << 0.5 * h * nz << ", 300.0, 0.0, 0.0\n";
  return d.str();
}

class GpuStepPieces : public DeckRunTest {
 protected:
  void TearDown() override {
    unsetenv("KORVANE_GPU_EMULATION");
    DeckRunTest::TearDown();
  }
  void run_into(const std::string& deck, const std::string& name, const char* emulation) {
    setenv("KORVANE_GPU_EMULATION", emulation, 1);
    const RunResult r = run_deck(kRoutes[0], deck, "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << emulation << "\n" << r.out << r.err;
    fs::remove_all(dir_ / name);
    fs::copy(dir_ / "out", dir_ / name);
  }
};

TEST_F(GpuStepPieces, OneAndEightWorkersGiveTheLoopsSteps) {
  // Part 1: 1100 elements of 10 mm (pieces of 512 hold both parts); part 2:
  // 1200 elements of 5 mm, whose steps (about 0.8 us) are half as long. The
  // minimum step T = 1.2 us lies between the two: part 2 alone is scaled, by
  // (T / dt_e)^2, and its elements then step at T; scaled at most by 1.2 they
  // step at sqrt(1.2) dt_e.
  const std::string blocks = "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n" + box(1, 11, 10, 10, 0.01, 0.0) +
                             box(2, 12, 10, 10, 0.005, 0.2);
  struct Case {
    const char* name;
    const char* time;  // *TIME data line
    double step;  // element step of the scaled elements over their own
  } cases[] = {
      {"no mass scaling", "2.0e-5", 0.0},
      {"part 2 scaled to the minimum step", "2.0e-5, 0.9, 1.2e-6", -1.0},
      {"part 2 scaled up to a factor of 1.2", "2.0e-5, 0.9, 1.2e-6, 0, 1.2", std::sqrt(1.2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string deck = std::string("*UNIT_SYSTEM\nSI\n*TIME\n") + c.time +
                             "\n*OUTPUT\n5.0e-6, 1.0e-6, 0, 0\n" + blocks + "*END\n";
    run_into(deck, "one", "devices=1;threads=1");
    run_into(deck, "eight", "devices=1;threads=8");
    const auto a = run_results(dir_ / "one"), b = run_results(dir_ / "eight");
    int frames = 0;
    for (const auto& [name, text] : a) {
      ASSERT_EQ(b.count(name), 1u) << name;
      EXPECT_TRUE(text == b.at(name)) << name << " differs between one and eight workers";
      frames += name.size() > 4 && name.substr(name.size() - 4) == ".zel";
    }
    EXPECT_EQ(a.size(), b.size());
    EXPECT_GE(frames, 3);
    ASSERT_EQ(a.count("dt.out"), 1u);
    // A row well into the run (the step grows by at most a tenth a step):
    // time, step, smallest element step (part 2's).
    const std::vector<std::vector<double>> rows = text_series_rows(a.at("dt.out"));
    ASSERT_GE(rows.size(), 12u);
    const std::vector<double>& row = rows[rows.size() - 2];
    ASSERT_GE(row.size(), 3u);
    const double dt = row[1], dt_e = row[2];
    EXPECT_GT(dt_e, 0.6e-6);
    EXPECT_LT(dt_e, 1.0e-6);
    const double expected = c.step == 0.0 ? 0.9 * dt_e : c.step < 0.0 ? 0.9 * 1.2e-6 : 0.9 * c.step * dt_e;
    EXPECT_NEAR(dt, expected, 1e-6 * expected) << "time step against the smallest element step " << dt_e;
  }
}

}  // namespace
