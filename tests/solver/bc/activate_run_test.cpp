// End-to-end: *ACTIVATE_ELEMENTS decks through the binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/activate/bar_two_parts.k";

class ActivateRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_activate_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Line route with reader_route false, the deck reader's route otherwise.
  RunResult run_text(const std::string& text, bool reader_route = false) {
    std::ofstream(dir_ / "deck.k") << text;
    return run_korvane(std::string(reader_route ? "" : "x=0 ") + "-i deck.k -o out", dir_.string());
  }
  std::string file(const std::string& name) const { return read_file_text((dir_ / "out" / name).string()); }
  fs::path dir_;
};

// The deck with `from` replaced by `to` (once).
std::string edited(std::string text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a != std::string::npos) text.replace(a, from.size(), to);
  return text;
}

// The deck with its *ACTIVATE_ELEMENT block replaced.
std::string with_block(const std::string& block) {
  const std::string text = read_file_text(kDeck);
  const size_t a = text.find("*ACTIVATE_ELEMENT"), b = text.find("*END");
  return text.substr(0, a) + block + text.substr(b);
}

// Column c of rows (time in column 0) at time t, linear between two rows.
double at_time(const std::vector<std::vector<double>>& rows, double t, size_t c) {
  for (size_t k = 1; k < rows.size(); ++k)
    if (rows[k][0] >= t) {
      const double a = rows[k - 1][0], b = rows[k][0];
      const double f = b > a ? (t - a) / (b - a) : 1.0;
      return rows[k - 1][c] + f * (rows[k][c] - rows[k - 1][c]);
    }
  return rows.empty() ? 0.0 : rows.back()[c];
}

// Whether the console says the 5 elements were switched on at the first step
// at or after t (within a step of 1.5e-5 s).
bool activated_after(const std::string& out, double t) {
  const std::string key = "\n Activating 5 elements at time ";
  const size_t at = out.find(key);
  if (at == std::string::npos) return false;
  const double when = std::atof(out.c_str() + at + key.size());
  return when >= t && when < t + 1.5e-5;
}

// Rows of node.out for one node id.
std::vector<std::vector<double>> node_rows(const std::vector<std::vector<double>>& rows, double id) {
  std::vector<std::vector<double>> out;
  for (const auto& r : rows)
    if (r.size() > 7 && r[1] == id) out.push_back(r);
  return out;
}

// Times at which the axial displacement falls through zero.
std::vector<double> downward_crossings(const std::vector<std::vector<double>>& rows) {
  std::vector<double> t;
  for (size_t i = 1; i < rows.size(); ++i) {
    const double a = rows[i - 1][7], b = rows[i][7];
    if (a > 0.0 && b <= 0.0) t.push_back(rows[i - 1][0] + (rows[i][0] - rows[i - 1][0]) * a / (a - b));
  }
  return t;
}

double period(const std::vector<std::vector<double>>& rows) {
  const auto t = downward_crossings(rows);
  if (t.size() < 3) return 0.0;
  return (t.back() - t.front()) / static_cast<double>(t.size() - 1);
}

TEST_F(ActivateRun, AnInactiveHalfAddsNoStiffnessTheWaveStopsAtTheInterface) {
  const std::string deck = read_file_text(kDeck);
  // The far half is switched on after the end: the near half rings with the
  // period of its own length. Its reference is the near half alone with the
  // far half's share of the interface nodes' mass (half an element, 3.9 kg)
  // added there, which is the same discrete system.
  for (const bool reader : {false, true}) {
    RunResult r = run_text(deck, reader);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto rows = node_rows(text_series_rows(file("node.out")), 21.0);
    const double t_off = period(rows);
    ASSERT_GT(t_off, 0.0);
    // The same without the far half's elements.
    std::string alone = deck;
    for (int e = 6; e <= 10; ++e) {
      const size_t a = alone.find("\n" + std::to_string(e) + ", 2, ");
      ASSERT_NE(a, std::string::npos);
      alone.erase(a + 1, alone.find('\n', a + 1) - a);
    }
    alone = edited(alone, "*PART\n2, 1\n", "");
    const size_t a = alone.find("*ACTIVATE_ELEMENT"), b = alone.find("*END");
    alone = alone.substr(0, a) + "*ADD_MASS\n\"far half's share\"\n1, NS, 20, 3.9, 0\n" + alone.substr(b);
    RunResult r_alone = run_text(alone, reader);
    ASSERT_EQ(r_alone.status, 0) << r_alone.out;
    const double t_alone = period(node_rows(text_series_rows(file("node.out")), 21.0));
    EXPECT_NEAR(t_off / t_alone, 1.0, 0.005) << "reader route " << reader;
    // With the far half on from the start the bar is twice as long.
    RunResult full = run_text(with_block(""), reader);
    ASSERT_EQ(full.status, 0) << full.out;
    const double t_full = period(node_rows(text_series_rows(file("node.out")), 21.0));
    EXPECT_GT(t_full, 1.5 * t_off) << "reader route " << reader;
  }
}

TEST_F(ActivateRun, TheFarHalfCarriesNoLoadBeforeItsTimeAndCarriesItAfter) {
  const double ta = 5.0e-4;
  const std::string deck = edited(edited(read_file_text(kDeck), "7, P, 2, 1.0,", "7, P, 2, 5.0e-4,"),
                                  "*OUTPUT_NODE\nN, 21\n", "*OUTPUT_NODE\nN, 21\n*OUTPUT_NODE\nN, 41\n");
  RunResult r = run_text(deck);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(activated_after(r.out, 5.0e-4)) << r.out;
  EXPECT_EQ(r.out.find("Deactivating"), std::string::npos) << r.out;
  const auto rows = text_series_rows(file("node.out"));
  const auto tip = node_rows(rows, 41.0);
  ASSERT_GE(tip.size(), 40u);
  double before = 0.0, after = 0.0;
  for (const auto& row : tip) {
    if (row[0] < ta) before = std::max(before, std::fabs(row[7]));
    else after = std::max(after, std::fabs(row[7]));
  }
  EXPECT_EQ(before, 0.0) << "the far end stays at rest before the far half is on";
  EXPECT_GT(after, 1e-6) << "the far half carries the load once it is on";
  // Energy balance: nothing works on the bar, so the total of energy.out
  // holds across the switch. The held base nodes stop in the first step
  // with the speed the initial velocity gave them (four nodes of a quarter
  // of a 7.8 kg element at 1 m/s: 1.95 J that no command books); from the
  // second row on the balance holds its value.
  const auto energy = text_series_rows(file("energy.out"));
  ASSERT_GE(energy.size(), 40u);
  const double e0 = energy.front().back();
  EXPECT_NEAR(e0, 18.525, 1e-3);
  const double e1 = energy[1].back();
  EXPECT_NEAR(e0 - e1, 0.5 * 4.0 * 0.975 * 1.0, 1e-3 * e0) << "balance's drop as the base stops";
  for (size_t k = 1; k < energy.size(); ++k)
    EXPECT_NEAR(energy[k].back(), e1, 1e-3 * e0) << "balance at t = " << energy[k][0];
  const std::string info = file("korvane.info");
  EXPECT_NE(info.find("[ ELEMENT ACTIVATION CRITERIA ]\n\n  COMMAND ID                  7\n  TITLE                       far half\n"
                      "  Entity type                 Part\n  Entity ID                   2\n"
                      "  Number of elements          5\n"),
            std::string::npos)
      << info;
  // The deck reader's route switches the same elements at the same time.
  const std::string line_route = file("node.out");
  RunResult reader = run_text(deck, true);
  ASSERT_EQ(reader.status, 0) << reader.out;
  EXPECT_EQ(text_series_rows(file("node.out")), text_series_rows(line_route));
  // The GPU path works from the restored reference configurations too: the
  // far end moves as on the CPU path.
  std::ofstream(dir_ / "deck.k") << deck;
  RunResult gpu = run_korvane_path("x=0 -i deck.k -o out", dir_.string(), "devices=1");
  unsetenv("KORVANE_GPU_EMULATION");
  ASSERT_EQ(gpu.status, 0) << gpu.out;
  const auto gpu_tip = node_rows(text_series_rows(file("node.out")), 41.0);
  ASSERT_EQ(gpu_tip.size(), tip.size());
  for (size_t i = 0; i < tip.size(); ++i) EXPECT_NEAR(gpu_tip[i][7], tip[i][7], 1e-3 * after + 1e-12) << tip[i][0];
}

TEST_F(ActivateRun, ABadCommandStopsAtItsField) {
  const std::string text = read_file_text(kDeck);
  const std::string head = text.substr(0, text.find("*ACTIVATE_ELEMENT"));
  const int before = static_cast<int>(std::count(head.begin(), head.end(), '\n'));
  struct Case {
    const char* block;
    int line;  // of the bad value, counted from the first line of the block
    const char* where;
    const char* message;
  } cases[] = {
      {"*ACTIVATE_ELEMENTS\n7, P, 2, crv(99), 0.0, 0.0, 0, 0\n0, 0\n", 2, ",4 in file ", " Invalid curve/function ID"},
      {"*ACTIVATE_ELEMENTS\n\"t\"\n7, P, 2, 1.0, crv(98), 0.0, 0, 0\n0, 0\n", 3, ",5 in file ", " Invalid curve/function ID"},
      {"*ACTIVATE_ELEMENTS\n7, P, 9, 1.0, 0.0, 0.0, 0, 0\n0, 0\n", 2, ",3 in file ", " Invalid entity ID"},
      {"*ACTIVATE_ELEMENTS\n7, P, 2, 1.0, 0.0, 0.0, 0, 0\n0, 12\n", 3, ",2 in file ", " Invalid geometry ID"},
      {"*ACTIVATE_ELEMENTS\n7, P, 2, 1.0, 0.0, 0.0, 0, 0\n3, 0\n", 3, ",1 in file ", " Position flag must be 0 or 1"},
  };
  for (const bool reader : {false, true})
    for (const auto& c : cases) {
      RunResult r = run_text(with_block(c.block), reader);
      EXPECT_EQ(r.status, 1) << c.block << r.out;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << c.block << r.out;
      if (!reader) {
        EXPECT_NE(r.out.find(" Error in command *ACTIVATE_ELEMENT at line " + std::to_string(before + c.line) + c.where),
                  std::string::npos)
            << c.block << r.out;
      }
      EXPECT_EQ(r.out.find("Termination at time"), std::string::npos) << c.block;
    }
}

TEST_F(ActivateRun, SwitchingLinesNameTheCountAndTheTimeUnlessTheCommandIsQuiet) {
  struct Case {
    const char* line;
    const char* expected;  // nullptr: no switching line at all
  } cases[] = {
      {"7, P, 2, 0.0, 1.0e-3, 0.0, 0, 0\n", "\n Deactivating 5 elements at time 0.10"},
      {"7, P, 2, 0.0, 1.0e-3, 0.0, 0, 1\n", nullptr},
      {"7, P, 2, 5.0e-4, 0.0, 0.0, 0, 1\n", nullptr},
  };
  for (const auto& c : cases) {
    RunResult r = run_text(with_block(std::string("*ACTIVATE_ELEMENTS\n") + c.line + "0, 0\n"));
    ASSERT_EQ(r.status, 0) << c.line << r.out;
    if (c.expected != nullptr) {
      const size_t at = r.out.find(c.expected);
      ASSERT_NE(at, std::string::npos) << c.line << r.out;
      // The time in five-digit exponent form: 0.10000E-02 or just above.
      EXPECT_EQ(r.out.substr(at + std::string(c.expected).size() + 3, 4), "E-02") << r.out.substr(at, 60);
    } else {
      EXPECT_EQ(r.out.find("ctivating"), std::string::npos) << c.line << r.out;
    }
  }
}

}  // namespace

namespace {

// The keyword route files *ACTIVATE_ELEMENT under *ACTIVATE_ELEMENTS; the
// deck reader reads that spelling too, and both switch the same elements.
TEST_F(ActivateRun, TheShorterSpellingSwitchesTheSameElementsOnBothRoutes) {
  const std::string deck = edited(read_file_text(kDeck), "7, P, 2, 1.0,", "7, P, 2, 5.0e-4,");
  RunResult full = run_text(deck, false);
  ASSERT_EQ(full.status, 0) << full.out;
  const auto reference = text_series_rows(file("node.out"));
  for (const bool reader : {false, true}) {
    RunResult r = run_text(edited(deck, "*ACTIVATE_ELEMENTS", "*ACTIVATE_ELEMENT"), reader);
    ASSERT_EQ(r.status, 0) << "reader route " << reader << r.out;
    EXPECT_NE(r.out.find("\n Activating 5 elements at time "), std::string::npos) << r.out;
    EXPECT_EQ(text_series_rows(file("node.out")), reference) << "reader route " << reader;
  }
}

}  // namespace

namespace {

// A soft far half (stress factor 0.01) stays in the mesh with its mass and
// carries 1 % of its material stress: the bar moves as a bar whose far half
// is made of a material with 1 % of the stiffness (the same mass, and the
// same time step, which both take from the stiff material). Only what is
// not stress keeps the stiff material's size (the hourglass forces), so the
// two agree within a per cent of the far end's swing over the first 1.5 ms
// and drift apart slowly after.
TEST_F(ActivateRun, ASoftHalfCarriesItsStressFactorTimesTheMaterialStress) {
  const std::string deck = edited(edited(read_file_text(kDeck), "7, P, 2, 1.0, 0.0, 0.0,", "7, P, 2, 1.0, 0.0, 0.01,"),
                                  "*OUTPUT_NODE\nN, 21\n", "*OUTPUT_NODE\nN, 21\n*OUTPUT_NODE\nN, 41\n");
  std::string two_materials = edited(edited(deck, "*PART\n2, 1\n", "*MAT_ELASTIC\n2, 7800.0, 2.1e9, 0.0\n*PART\n2, 2\n"),
                                     "7, P, 2, 1.0, 0.0, 0.01,", "7, P, 2, 0.0, 0.0, 0.0,");
  RunResult ref = run_text(two_materials);
  ASSERT_EQ(ref.status, 0) << ref.out;
  const auto reference = node_rows(text_series_rows(file("node.out")), 41.0);
  const auto reference_energy = text_series_rows(file("energy.out"));
  ASSERT_GE(reference.size(), 100u);
  double peak = 0.0;
  for (const auto& row : reference) peak = std::max(peak, std::fabs(row[7]));
  ASSERT_GT(peak, 1e-5) << "the wave reaches the far end within the run";
  for (const bool reader : {false, true}) {
    RunResult r = run_text(deck, reader);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("ctivating"), std::string::npos) << r.out;
    const auto tip = node_rows(text_series_rows(file("node.out")), 41.0);
    ASSERT_EQ(tip.size(), reference.size());
    // The two runs step a little differently, so a row may fall a step
    // apart: the far end's swing against the reference's at the row's time.
    for (size_t i = 0; i < tip.size(); ++i)
      if (tip[i][0] < 1.5e-3) {
        EXPECT_NEAR(tip[i][7], at_time(reference, tip[i][0], 7), 0.01 * peak) << tip[i][0];
      }
    // The energy balance sees the soft half as the soft material.
    const auto energy = text_series_rows(file("energy.out"));
    ASSERT_EQ(energy.size(), reference_energy.size());
    for (size_t i = 0; i < energy.size(); ++i)
      EXPECT_NEAR(energy[i].back(), reference_energy[i].back(), 0.05 * reference_energy[0].back()) << energy[i][0];
  }
  // Switched on at 0.5 ms, the soft half takes its full stiffness: the
  // far end then moves unlike the soft bar's.
  RunResult on = run_text(edited(deck, "7, P, 2, 1.0, 0.0, 0.01,", "7, P, 2, 5.0e-4, 0.0, 0.01,"));
  ASSERT_EQ(on.status, 0) << on.out;
  EXPECT_TRUE(activated_after(on.out, 5.0e-4)) << on.out;
  const auto tip_on = node_rows(text_series_rows(file("node.out")), 41.0);
  ASSERT_EQ(tip_on.size(), reference.size());
  double before = 0.0, after = 0.0;
  for (size_t i = 0; i < tip_on.size(); ++i) {
    const double d = std::fabs(tip_on[i][7] - reference[i][7]);
    (tip_on[i][0] < 5.0e-4 ? before : after) = std::max(tip_on[i][0] < 5.0e-4 ? before : after, d);
  }
  EXPECT_LT(before, 0.01 * peak);
  EXPECT_GT(after, 0.2 * peak);
}

}  // namespace

namespace {

// The soft far half on the GPU path, whose engine updates the stresses
// (it stopped with "Soft inactive elements ... are not available with GPU
// element updates"): the far end moves as on the CPU path, to the print's
// last digit (1e-10 m of a 2.9e-5 m swing), while soft and after the half
// is switched on at 0.5 ms, and energy.out's balance follows the CPU
// path's within 3e-6 of it (two units of the print's last digit); so with
// one and with two emulated devices.
TEST_F(ActivateRun, TheGpuPathKeepsASoftHalfAsTheCpuPathDoes) {
  const std::string soft = edited(edited(read_file_text(kDeck), "7, P, 2, 1.0, 0.0, 0.0,", "7, P, 2, 1.0, 0.0, 0.01,"),
                                  "*OUTPUT_NODE\nN, 21\n", "*OUTPUT_NODE\nN, 21\n*OUTPUT_NODE\nN, 41\n");
  const std::string later = edited(soft, "7, P, 2, 1.0, 0.0, 0.01,", "7, P, 2, 5.0e-4, 0.0, 0.01,");
  for (const std::string* deck : {&soft, &later}) {
    SCOPED_TRACE(deck == &soft ? "soft throughout" : "switched on at 0.5 ms");
    RunResult cpu = run_text(*deck);
    ASSERT_EQ(cpu.status, 0) << cpu.out;
    const auto tip = node_rows(text_series_rows(file("node.out")), 41.0);
    const auto energy = text_series_rows(file("energy.out"));
    ASSERT_GE(tip.size(), 100u);
    double peak = 0.0;
    for (const auto& row : tip) peak = std::max(peak, std::fabs(row[7]));
    for (const char* devices : {"devices=1", "devices=2"}) {
      SCOPED_TRACE(devices);
      RunResult gpu = run_korvane_path("x=0 -i deck.k -o out", dir_.string(), devices);
      unsetenv("KORVANE_GPU_EMULATION");
      ASSERT_EQ(gpu.status, 0) << gpu.out;
      EXPECT_EQ(gpu.out.find("ctivating") == std::string::npos, cpu.out.find("ctivating") == std::string::npos) << gpu.out;
      const auto gpu_tip = node_rows(text_series_rows(file("node.out")), 41.0);
      ASSERT_EQ(gpu_tip.size(), tip.size());
      for (size_t i = 0; i < tip.size(); ++i)
        EXPECT_NEAR(gpu_tip[i][7], tip[i][7], 1e-5 * peak) << "far end at t = " << tip[i][0];
      const auto gpu_energy = text_series_rows(file("energy.out"));
      ASSERT_EQ(gpu_energy.size(), energy.size());
      for (size_t i = 0; i < energy.size(); ++i)
        EXPECT_NEAR(gpu_energy[i].back(), energy[i].back(), 3e-6 * energy[0].back()) << "balance at t = " << energy[i][0];
    }
  }
}

}  // namespace
