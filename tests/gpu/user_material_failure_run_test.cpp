// User-material failure through the korvane binary on both deck routes, on
// the CPU path and on the GPU path (emulated devices): the stand-in library's
// materials fail their points, and every failure type the library can give
// fails the same elements at the same step on both paths, with the same
// energies and mass; a failure setting out of range stops at its field.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

// One unit of the last of the five digits of v in the text series (e13.5).
double printed_unit(double v) { return v == 0.0 ? 0.0 : std::pow(10.0, std::floor(std::log10(std::abs(v))) - 4.0); }

const std::string kDecks = KORVANE_TEST_DECKS;
const std::string kLibrary = KORVANE_USERMAT_STUB;

// The rows of eroded_elements.info after its header: element, part, time
// and code as written.
std::vector<std::string> erodedRows(const std::string& text) {
  std::vector<std::string> rows;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    if (!line.empty() && line[0] != '#') rows.push_back(line);
    at = end + 1;
  }
  return rows;
}

// The rows of part.out of one part id (0 the model's total).
std::vector<std::vector<double>> partRows(const std::string& text, int part) {
  std::vector<std::vector<double>> rows;
  for (const auto& r : text_series_rows(text))
    if (r.size() > 3 && r[1] == part) rows.push_back(r);
  return rows;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// One deck's results on one path.
struct PathRun {
  int status = -1;
  std::string out, eroded, energy, part;
};

class UserMaterialFailureRun : public DeckRunTest {
 protected:
  void TearDown() override {
    unsetenv("KORVANE_GPU_EMULATION");
    DeckRunTest::TearDown();
  }
  // With gpuStress the GPU path must run the stress update on the device.
  PathRun runPath(const Route& route, const std::string& deck, bool gpu, bool gpuStress = true) {
    if (gpu) setenv("KORVANE_GPU_EMULATION", "threads=2", 1);
    else unsetenv("KORVANE_GPU_EMULATION");
    const RunResult r = run_deck(route, deck, "", std::string(gpu ? "--gpu 0 " : "") + "--user-mat " + kLibrary);
    PathRun p;
    p.status = r.status;
    p.out = r.out + r.err;
    p.eroded = out_file("eroded_elements.info");
    p.energy = out_file("energy.out");
    p.part = out_file("part.out");
    if (gpu) {
      EXPECT_NE(out_file("korvane.info").find(gpuStress ? "  Stress update               on"
                                                        : "  Stress update               off"),
                std::string::npos)
          << "where the GPU path runs the stress update";
    }
    return p;
  }
  // The deck on both paths: the same status, eroded-element rows (ids,
  // times, codes), energies within 1e-6 of each column's largest value (with
  // runScale, of the largest value of any column) or one unit of the last of
  // the five digits energy.out writes (a rise of the step a step apart moves
  // the rows by a thousandth of a step), and model mass; the CPU path's run
  // is returned.
  PathRun bothPathsAgree(const Route& route, const std::string& deck, bool gpuStress = true, bool runScale = false) {
    const PathRun cpu = runPath(route, deck, false), gpu = runPath(route, deck, true, gpuStress);
    EXPECT_EQ(gpu.status, cpu.status) << cpu.out << gpu.out;
    EXPECT_EQ(erodedRows(gpu.eroded), erodedRows(cpu.eroded)) << "eroded elements differ between the paths";
    const auto ec = text_series_rows(cpu.energy), eg = text_series_rows(gpu.energy);
    EXPECT_GT(ec.size(), 5u);
    EXPECT_EQ(eg.size(), ec.size()) << "energy.out rows";
    double largest = 0.0;
    for (const auto& row : ec)
      for (std::size_t c = 1; c + 1 < row.size(); ++c) largest = std::max(largest, std::abs(row[c]));
    for (std::size_t c = 1; !ec.empty() && c < ec[0].size(); ++c) {
      double scale = runScale ? largest : 0.0;
      for (const auto& row : ec) scale = std::max(scale, std::abs(row[c]));
      for (std::size_t k = 0; k < std::min(ec.size(), eg.size()) && scale > 1e-9; ++k)
        EXPECT_NEAR(eg[k][c], ec[k][c], 1e-6 * scale + printed_unit(ec[k][c]))
            << "energy.out column " << c << " at t = " << ec[k][0];
    }
    const auto pc = partRows(cpu.part, 0), pg = partRows(gpu.part, 0);
    EXPECT_FALSE(pc.empty());
    EXPECT_EQ(pg.size(), pc.size()) << "part.out rows";
    for (std::size_t k = 0; k < std::min(pc.size(), pg.size()); ++k)
      EXPECT_EQ(pg[k][3], pc[k][3]) << "model mass at t = " << pc[k][0];
    return cpu;
  }
};

// The rod strikes the plane with failure type 1, from the card slot the
// library names (material 3, which reports its failed points) and as the
// library's own type (material 4, which only keeps its damage: the solver
// fails its points at damage 1). The three layers at the impact face erode
// at three steps, the rest stays; the model loses the eroded elements' mass
// (12 of 6.24e-5 kg) and its energy never rises above the impact's.
TEST_F(UserMaterialFailureRun, RodErodesTheSameElementsAtTheSameStepOnBothPaths) {
  const std::string base = read_file_text(kDecks + "/gpu/user_failure_rod.k");
  for (const Route& route : kRoutes) {
    for (const char* keyword : {"*MAT_USER_3", "*MAT_USER_4"}) {
      SCOPED_TRACE(std::string(route.label) + ", " + keyword);
      const PathRun cpu = bothPathsAgree(route, replaced(base, "*MAT_USER_3", keyword));
      ASSERT_EQ(cpu.status, 0) << cpu.out;
      const auto rows = erodedRows(cpu.eroded);
      ASSERT_EQ(rows.size(), 12u) << cpu.eroded;
      std::vector<double> times;
      for (const std::string& row : rows) {
        long id = 0, part = 0;
        double t = 0.0;
        int code = 0;
        ASSERT_EQ(std::sscanf(row.c_str(), "%ld %ld %lf %d", &id, &part, &t, &code), 4) << row;
        EXPECT_LE(id, 12) << "only the three layers at the impact face erode";
        EXPECT_EQ(code, 4) << "material failure";
        if (times.empty() || times.back() != t) times.push_back(t);
      }
      EXPECT_EQ(times.size(), 3u) << "one layer after the other";
      const auto mass = partRows(cpu.part, 0);
      ASSERT_FALSE(mass.empty());
      EXPECT_NEAR(mass.front()[3], 40 * 6.24e-5, 1e-12);
      EXPECT_NEAR(mass.back()[3], 28 * 6.24e-5, 1e-12) << "the eroded elements' mass leaves the model";
      const auto ec = text_series_rows(cpu.energy);
      ASSERT_FALSE(ec.empty());
      const double start = ec.front().back();
      EXPECT_NEAR(start, 0.5 * 40 * 6.24e-5 * 150.0 * 150.0, 1e-6 * start) << "the impact's kinetic energy";
      for (const auto& row : ec)
        EXPECT_LE(row.back(), start * (1.0 + 1e-6)) << "energy made at t = " << row[0];
    }
  }
}

// Failure type 0 (zero stress) keeps every element: the failed points of
// the impact layers carry only their pressure, alike on both paths.
TEST_F(UserMaterialFailureRun, ZeroStressFailureKeepsTheElementsOnBothPaths) {
  const std::string deck =
      replaced(read_file_text(kDecks + "/gpu/user_failure_rod.k"), "2.0e11, 0.3, 0.012, 1", "2.0e11, 0.3, 0.012, 0");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const PathRun cpu = bothPathsAgree(route, deck);
    ASSERT_EQ(cpu.status, 0) << cpu.out;
    EXPECT_TRUE(erodedRows(cpu.eroded).empty()) << cpu.eroded;
    expect_in(cpu.out, "Number of eroded elements:  0");
  }
}

// The node-splitting types 2 to 4 crack the ringing bar between its
// elements where the library's damage reaches 1, with the same crack area on
// both paths, and erode nothing; the GPU path runs the stress update and the
// nodal update on the engine, whose nodal forces pass through single
// precision: the small plastic work of the ringing bar is held to 1e-6 of the
// run's largest energy.
TEST_F(UserMaterialFailureRun, NodeSplittingFailureTypesCrackTheBarAlikeOnBothPaths) {
  const std::string base = read_file_text(kDecks + "/gpu/user_split_bar.k");
  for (const Route& route : kRoutes) {
    for (const char* type : {"2", "3", "4"}) {
      SCOPED_TRACE(std::string(route.label) + ", failure type " + type);
      const std::string deck = replaced(base, "2.0e11, 0.3, 0.0015, 2", std::string("2.0e11, 0.3, 0.0015, ") + type);
      const PathRun cpu = bothPathsAgree(route, deck, true, true);
      ASSERT_EQ(cpu.status, 0) << cpu.out;
      EXPECT_TRUE(erodedRows(cpu.eroded).empty()) << cpu.eroded;
      const auto rows = partRows(cpu.part, 0);
      ASSERT_FALSE(rows.empty());
      ASSERT_GT(rows.back().size(), 27u);
      // Crack faces of 1e-4 m^2 each, counted on both sides.
      EXPECT_GT(rows.back()[27], 1e-4) << "the bar cracks";
      EXPECT_NEAR(rows.back()[3], 0.0624, 1e-12) << "nothing leaves the model";
    }
  }
}

// The one-element block of user material 2 with failure type 1: its damage
// starts above 1, so its only element erodes in the first step and the run
// stops on both paths (it was kept on the GPU path, the run ending 0).
TEST_F(UserMaterialFailureRun, StandInBlockErodesOnBothPaths) {
  const std::string deck = read_file_text(kDecks + "/gpu/user_failure_block.k");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    for (bool gpu : {false, true}) {
      const PathRun r = runPath(route, deck, gpu);
      EXPECT_EQ(r.status, 1) << (gpu ? "GPU path" : "CPU path") << r.out;
      expect_in(r.out, "Every element of the model has eroded");
      EXPECT_EQ(erodedRows(r.eroded).size(), 1u) << (gpu ? "GPU path" : "CPU path");
    }
  }
}

// A failure setting out of range stops at its field with its value: the
// card's slot with a type that is not one, and a library that gives a type
// outside 0 to 4 or takes it from a slot outside its parameters.
TEST_F(UserMaterialFailureRun, FailureSettingOutOfRangeStopsAtItsField) {
  struct Case {
    const char* keyword;
    const char* value;  // slot 10 of the card
    const char* position;  // after the command's name
    const char* message;
    const char* shown;
  };
  const Case cases[] = {
      {"*MAT_USER_3", "5", "at line 20,4 in file deck.k", "The failure type of a user material is a whole number from 0 to 4", "5.0"},
      {"*MAT_USER_3", "1.5", "at line 20,4 in file deck.k", "The failure type of a user material is a whole number from 0 to 4",
       "1.5"},
      {"*MAT_USER_3", "-1", "at line 20,4 in file deck.k", "The failure type of a user material is a whole number from 0 to 4",
       "-1.0"},
      {"*MAT_USER_5", "1", "at line 19 in file deck.k", "The user material library gives a failure type outside 0 to 4", "7"},
      {"*MAT_USER_6", "1", "at line 19 in file deck.k",
       "The user material library takes the failure type from a slot outside its parameters (7 to 61)", "3"},
  };
  const std::string base = read_file_text(kDecks + "/gpu/user_failure_rod.k");
  for (const Route& route : kRoutes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ", " + c.keyword + " with " + c.value);
      const std::string deck = replaced(replaced(base, "*MAT_USER_3", c.keyword), "2.0e11, 0.3, 0.012, 1",
                                        std::string("2.0e11, 0.3, 0.012, ") + c.value);
      const RunResult r = run_deck(route, deck, "", "--user-mat " + kLibrary);
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, std::string(" Error in command *MAT_USER_"));
      expect_in(r.out, c.position);
      expect_in(r.out, c.message);
      expect_in(r.out, c.shown);
    }
  }
}

}  // namespace
