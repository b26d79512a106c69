// *BC_TELEPORT through the program: the jump of a bar onto its target on
// the CPU and the GPU contact path, the trigger rules, and the command's
// input checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<double>>;

// Columns (0-based) of part.out and contact.out rows.
constexpr size_t kPartId = 1, kPartVx = 12, kPartMx = 15, kPartCg = 21;
constexpr size_t kContactFx = 2, kContactPene = 14;

class TeleportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_teleport_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    unsetenv("KORVANE_GPU_EMULATION");
    fs::remove_all(dir_);
  }
  // bars_teleport.k with `edits` into folder `out`; `gpu` puts the contact
  // search on the emulated GPU engine.
  RunResult run(const std::string& out, bool gpu, const std::vector<std::pair<std::string, std::string>>& edits = {}) {
    std::string text = read_file_text(std::string(KORVANE_TEST_DECKS) + "/contact/bars_teleport.k");
    for (const auto& [from, to] : edits) {
      const auto at = text.find(from);
      EXPECT_NE(at, std::string::npos) << "no text " << from;
      if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    if (gpu) text.insert(text.rfind("*END"), "*GPU\n0, 0, 0, 1\n");
    std::ofstream(dir_ / (out + ".k")) << text;
    fs::create_directories(dir_ / out);
    setenv("KORVANE_GPU_EMULATION", "devices=1", 1);
    return run_korvane("-i " + (dir_ / (out + ".k")).string() + " -o " + out + "/", dir_.string());
  }
  Rows rows(const std::string& out, const std::string& name) const {
    return text_series_rows(read_file_text((dir_ / out / name).string()));
  }
  fs::path dir_;
};

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST_F(TeleportRun, TurnedAndLoweredBarMeetsItsTargetAlikeOnBothPaths) {
  // Bar 1 rests a quarter turn about z and 50 mm above its place; at 1e-6 s
  // the teleport turns it back about the origin, lowers it to 0.05 mm from
  // bar 2 and sets 10 m/s toward it. The jump is no motion for the contact:
  // penetration within 2 % of an element, momentum 10 m/s times the bar's
  // mass from the jump on, and the bars swap their velocities as equal
  // elastic bars do. The GPU contact path agrees with the CPU path.
  const double m = 0.0195, v = 10.0;
  Rows parts[2], contact[2];
  for (int gpu = 0; gpu < 2; ++gpu) {
    const std::string out = gpu ? "gpu" : "cpu";
    const RunResult r = run(out, gpu == 1);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(count_of(r.out, " Teleportation ID 4 active at time 0.1"), 1u) << r.out;
    const auto at = r.out.find("active at time ");
    ASSERT_NE(at, std::string::npos);
    const double fired = std::atof(r.out.c_str() + at + 15);
    EXPECT_GT(fired, 1e-6);
    EXPECT_LT(fired, 2e-6);
    const std::string info = read_file_text((dir_ / out / "korvane.info").string());
    EXPECT_NE(info.find("[ BC TELEPORT ]"), std::string::npos);
    EXPECT_NE(info.find("  z-rotation                  1.5708\n"), std::string::npos) << info;
    parts[gpu] = rows(out, "part.out");
    contact[gpu] = rows(out, "contact.out");
    double worst = 0.0, pene = 0.0, bar1 = 1.0, bar2 = 0.0;
    for (const auto& row : parts[gpu]) {
      const int id = static_cast<int>(row[kPartId]);
      if (row[0] < 2e-6) continue;
      if (id == 0) worst = std::max(worst, std::abs(row[kPartMx] - m * v));
      if (id == 1 && row[0] < 4e-6) {
        // Turned back and lowered: centre on the axis of bar 2.
        EXPECT_NEAR(row[kPartCg + 1], 0.0025, 1e-9) << out << " at " << row[0];
        EXPECT_NEAR(row[kPartCg + 2], 0.0025, 1e-9) << out << " at " << row[0];
        EXPECT_NEAR(row[kPartCg], -0.05005 + v * (row[0] - fired), 6e-7) << out << " at " << row[0];
      }
      if (id == 1) bar1 = row[kPartVx];
      if (id == 2) bar2 = row[kPartVx];
    }
    for (const auto& row : contact[gpu]) pene = std::max(pene, row[kContactPene]);
    EXPECT_LT(worst, 1e-4 * m * v) << out << ": momentum off by " << worst;
    EXPECT_LT(pene, 1e-4) << out << ": penetration " << pene << " m";
    EXPECT_NEAR(bar2, v, 0.05 * v) << out;
    EXPECT_NEAR(bar1, 0.0, 0.05 * v) << out;
  }
  ASSERT_EQ(parts[0].size(), parts[1].size());
  ASSERT_EQ(contact[0].size(), contact[1].size());
  double dv = 0.0, df = 0.0, fmax = 0.0;
  for (size_t r = 0; r < parts[0].size(); ++r)
    for (size_t c = kPartVx; c < kPartVx + 3; ++c) dv = std::max(dv, std::abs(parts[0][r][c] - parts[1][r][c]));
  for (size_t r = 0; r < contact[0].size(); ++r) {
    fmax = std::max(fmax, std::abs(contact[0][r][kContactFx]));
    df = std::max(df, std::abs(contact[0][r][kContactFx] - contact[1][r][kContactFx]));
  }
  EXPECT_GT(fmax, 0.0) << "no contact";
  EXPECT_LE(dv, 1e-5 * v) << "velocities differ by " << dv;
  EXPECT_LE(df, 1e-5 * fmax) << "contact forces differ by " << df;
}

TEST_F(TeleportRun, TriggersFireOnRisingEdgesOnly) {
  // A command that moves nothing (no displacement, rotation or added
  // velocity): fired by a time once even when it may repeat; by a curve
  // with two pulses once per pulse with repeat 1 and once with repeat 0.
  const std::string still = "0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0";
  const std::string moving = "0.0, 0.0, -0.05, 0.0, 0.0, 1.5707963267948966, 10.0, 0.0, 0.0";
  const std::string pulses =
      "*CURVE\n9\n0.0, 0.0\n1.0e-6, 0.0\n1.01e-6, 1.0\n2.0e-6, 1.0\n2.01e-6, 0.0\n5.0e-6, 0.0\n5.01e-6, 1.0\n"
      "6.0e-6, 1.0\n6.01e-6, 0.0\n1.0, 0.0\n*END";
  struct Case {
    const char* line;
    size_t fired;
  } cases[] = {{"P, 1, 0, 1.0e-6, 1, 1", 1}, {"P, 1, 0, crv(9), 1, 1", 2}, {"P, 1, 0, crv(9), 0, 1", 1}};
  int k = 0;
  for (const Case& c : cases) {
    const std::string out = "t" + std::to_string(k++);
    const RunResult r = run(out, false,
                            {{"P, 1, 0, 1.0e-6, 0, 0", c.line}, {moving, still}, {"9e-05, 0.6", "1e-05, 0.6"},
                             {"*END", pulses}});
    ASSERT_EQ(r.status, 0) << c.line << r.out << r.err;
    EXPECT_EQ(count_of(r.out, " Teleportation ID 4 active at time"), c.fired) << c.line << "\n" << r.out;
  }
}

TEST_F(TeleportRun, AllMovesEveryPart) {
  // Entity ALL lifts both bars by 10 mm; a part set of 80 parts is refused
  // at its entity id.
  const RunResult r = run("all", false,
                          {{"P, 1, 0, 1.0e-6, 0, 0", "ALL, 0, 0, 1.0e-6, 0, 1"},
                           {"0.0, 0.0, -0.05, 0.0, 0.0, 1.5707963267948966, 10.0, 0.0, 0.0",
                            "0.0, 0.0, 0.01, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0"},
                           {"9e-05, 0.6", "1e-05, 0.6"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  double z1 = 0.0, z2 = 0.0;
  for (const auto& row : rows("all", "part.out")) {
    if (static_cast<int>(row[kPartId]) == 1) z1 = row[kPartCg + 2];
    if (static_cast<int>(row[kPartId]) == 2) z2 = row[kPartCg + 2];
  }
  EXPECT_NEAR(z1, 0.0625, 1e-6);
  EXPECT_NEAR(z2, 0.0125, 1e-6);
  // A row of 80 single-element parts in one set.
  std::string deck = "*UNIT_SYSTEM\nSI\n*TIME\n1e-5, 0.6\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0\n";
  for (int p = 1; p <= 80; ++p) deck += "*PART\n" + std::to_string(p) + ", 1\n";
  deck += "*NODE\n";
  for (int i = 0; i <= 80; ++i)
    for (int j = 0; j < 4; ++j)
      deck += std::to_string(4 * i + j + 1) + ", " + std::to_string(0.01 * i) + ", " + std::to_string(0.01 * (j % 2)) +
              ", " + std::to_string(0.01 * (j / 2)) + "\n";
  deck += "*ELEMENT_SOLID\n";
  for (int e = 0; e < 80; ++e) {
    const int a = 4 * e + 1, b = a + 4;
    deck += std::to_string(e + 1) + ", " + std::to_string(e + 1) + ", " + std::to_string(a) + ", " + std::to_string(b) +
            ", " + std::to_string(b + 1) + ", " + std::to_string(a + 1) + ", " + std::to_string(a + 2) + ", " +
            std::to_string(b + 2) + ", " + std::to_string(b + 3) + ", " + std::to_string(a + 3) + "\n";
  }
  deck += "*SET_PART\n5\n";
  for (int p = 1; p <= 80; ++p) deck += std::to_string(p) + "\n";
  deck += "*BC_TELEPORT\n4\nPS, 5, 0, 1.0e-6, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0, 0\n*END\n";
  std::ofstream(dir_ / "big.k") << deck;
  fs::create_directories(dir_ / "big");
  const RunResult big = run_korvane("-i " + (dir_ / "big.k").string() + " -o big/", dir_.string());
  EXPECT_EQ(big.status, 1) << big.out;
  const auto at = deck.find("*BC_TELEPORT");
  const auto line = std::count(deck.begin(), deck.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 3;
  EXPECT_NE(big.out.find("Error in command *BC_TELEPORT at line " + std::to_string(line) + ",2 in file"),
            std::string::npos)
      << big.out;
  EXPECT_NE(big.out.find("\n Part set of a teleport condition holds more than 79 parts"), std::string::npos) << big.out;
}

TEST_F(TeleportRun, BrokenCommandsStopAtTheirField) {
  struct Case {
    const char* from;
    const char* to;
    int line;  // data line of the command (2 or 3)
    int field;
    const char* message;
  } cases[] = {
      {"P, 1, 0, 1.0e-6, 0, 0", "P, 7, 0, 1.0e-6, 0, 0", 2, 2, "Invalid part ID"},
      {"P, 1, 0, 1.0e-6, 0, 0", "PS, 7, 0, 1.0e-6, 0, 0", 2, 2, "Invalid part set ID"},
      {"P, 1, 0, 1.0e-6, 0, 0", "N, 1, 0, 1.0e-6, 0, 0", 2, 1, "Invalid entity type"},
      {"P, 1, 0, 1.0e-6, 0, 0", "P, 1, 5, 1.0e-6, 0, 0", 2, 3, "Invalid coordinate system ID"},
      {"P, 1, 0, 1.0e-6, 0, 0", "P, 1, 0, fcn(8), 0, 0", 2, 4, "Invalid function ID"},
      {"0.0, 0.0, -0.05, 0.0", "0.0, crv(8), -0.05, 0.0", 3, 2, "Invalid curve/function ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const RunResult r = run("bad", false, {{c.from, c.to}});
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string text = read_file_text(std::string(KORVANE_TEST_DECKS) + "/contact/bars_teleport.k");
    const auto command = text.find("*BC_TELEPORT");
    const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(command), '\n') + c.line;
    EXPECT_NE(r.out.find("Error in command *BC_TELEPORT at line " + std::to_string(line) + "," +
                         std::to_string(c.field) + " in file"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(std::string("\n ") + c.message), std::string::npos) << r.out;
  }
}

}  // namespace
