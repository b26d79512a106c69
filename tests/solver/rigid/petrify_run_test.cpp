// Petrified node groups through the binary: a bar pushed across at its free
// end moves as one rigid body while it is petrified (translation and rotation
// against their closed forms, no strain, energy balance) and bends once it is
// released; bad commands stop at their field on both deck routes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

const std::string kDecks = std::string(KORVANE_TEST_DECKS) + "/petrify/";

struct Route {
  const char* name;
  const char* option;
};
constexpr Route kRoutes[] = {{"reader", ""}, {"keyword", "--disable-new-parser"}};

class PetrifyRun : public ::testing::Test {
 public:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_petrify_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  RunResult run(const std::string& deck, const std::string& out, const std::string& options = "",
                const char* emulation = nullptr) {
    fs::create_directories(dir_ / out);
    return run_korvane_path(options + " -i " + deck + " -o " + out + "/", dir_.string(), emulation);
  }
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  std::vector<std::vector<double>> rows(const std::string& out, const std::string& file) const {
    return text_series_rows(read_file_text((dir_ / out / file).string()));
  }
  std::string text(const std::string& out, const std::string& file) const {
    return read_file_text((dir_ / out / file).string());
  }
  fs::path dir_;
};

std::string replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// part.out: time, id, ..., velocity x, y, z (13-15, 1-based), ..., elastic
// energy (10), ..., spin x, y, z (25-27).
constexpr size_t kElastic = 9, kVx = 12, kVy = 13, kSpinZ = 26;

}  // namespace

// The bar of bar_push.k (M = 9.75 kg, L = 0.5 m, h = 0.05 m) under F = 250 N
// across its tip: petrified until 1e-4 s its centre speeds up at F / M and it
// turns at F (L / 2) / I, I the moment about z of its lumped node masses
// (eleven stations along x, the end ones of half weight, each at 0.025 m from
// the axis in y); it holds no strain energy while the work of the force
// becomes kinetic energy; released, it bends and stores strain energy.
TEST_F(PetrifyRun, PetrifiedBarMovesRigidlyAndBendsAfterRelease) {
  const double M = 9.75, L = 0.5, F = 250.0, t_off = 1.0e-4;
  double I = 0.0;
  for (int i = 0; i <= 10; ++i) {
    const double x = 0.05 * i - 0.5 * L, m = (i == 0 || i == 10 ? 0.05 : 0.1) * M;
    I += m * (x * x + 0.025 * 0.025);
  }
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    const RunResult r = run(kDecks + "bar_push.k", route.name, route.option);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" Petrify ID 7 activated at time 0.000E+00"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" Petrify ID 7 deactivated at time 0.10"), std::string::npos) << r.out;
    std::vector<std::vector<double>> part;
    for (const auto& row : rows(route.name, "part.out"))
      if (row[1] == 1.0) part.push_back(row);
    ASSERT_GT(part.size(), 20u);
    double strain_in = 0.0, strain_after = 0.0;
    size_t checked = 0;
    for (const auto& row : part) {
      // A row at t shows the velocities of the step that ends there.
      const double t = row[0] - 1.0e-6;
      if (t > 0.2 * t_off && t < 0.95 * t_off) {
        EXPECT_NEAR(row[kVy], F * t / M, 1e-3 * F * t / M) << "t = " << t;
        EXPECT_NEAR(row[kSpinZ], F * 0.5 * L * t / I, 2e-3 * F * 0.5 * L * t / I) << "t = " << t;
        strain_in = std::max(strain_in, row[kElastic]);
        ++checked;
      }
      if (t > 2.0 * t_off) strain_after = std::max(strain_after, row[kElastic]);
    }
    EXPECT_GT(checked, 5u);
    // Kinetic energy at the release, for scale.
    const double ke = 0.5 * F * F * t_off * t_off * (1.0 / M + 0.25 * L * L / I);
    EXPECT_LT(strain_in, 1e-6 * ke) << "the petrified bar is strained";
    EXPECT_GT(strain_after, 1e-3 * ke) << "the released bar does not bend";
    const auto energy = rows(route.name, "energy.out");
    ASSERT_FALSE(energy.empty());
    double worst = 0.0, largest = 0.0;
    for (const auto& row : energy) {
      worst = std::max(worst, std::abs(row.back() - energy.front().back()));
      for (size_t c = 1; c + 1 < row.size(); ++c) largest = std::max(largest, std::abs(row[c]));
    }
    EXPECT_LT(worst, 0.02 * largest) << "energy balance drifts by " << worst << " J of " << largest << " J";
    const std::string info = text(route.name, "korvane.info");
    EXPECT_NE(info.find("[ PETRIFY ]"), std::string::npos);
    EXPECT_NE(info.find("  Deactivation time"), std::string::npos);
  }
}

// On the GPU path (the bar and the time integration on the engine, the group
// motion on the host, the engine placing the group's nodes) the bar moves and
// bends as on the CPU path.
TEST_F(PetrifyRun, GpuPathMovesAndReleasesTheBarAsTheCpuPath) {
  ASSERT_EQ(run(kDecks + "bar_push.k", "cpu").status, 0);
  const RunResult r = run(kDecks + "bar_push.k", "gpu", "", "devices=1");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(text("gpu", "korvane.info").find("  Time integration            on"), std::string::npos);
  const auto cpu = rows("cpu", "part.out"), gpu = rows("gpu", "part.out");
  ASSERT_EQ(cpu.size(), gpu.size());
  double scale[3] = {0.0, 0.0, 0.0};
  const size_t columns[3] = {kVy, kSpinZ, kElastic};
  for (const auto& row : cpu)
    for (int k = 0; k < 3; ++k) scale[k] = std::max(scale[k], std::abs(row[columns[k]]));
  for (size_t i = 0; i < cpu.size(); ++i)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(gpu[i][columns[k]], cpu[i][columns[k]], 1e-4 * scale[k]) << "column " << columns[k] << " at t = " << cpu[i][0];
}

// A deactivation function releases the bar as the time does; a bar never
// petrified (activation time negative) bends from the start.
TEST_F(PetrifyRun, FunctionsAndTimesSwitchTheGroup) {
  const std::string base = read_file_text(kDecks + "bar_push.k");
  const std::string by_function =
      replace(replace(base, "P, 1, 0.0, 1.0e-4, 0", "P, 1, 0.0, fcn(9), 0"), "*END",
              "*FUNCTION\n9, 0, 0, 0, 0, 0\nt - 1.0e-4\n*END");
  const std::string never = replace(base, "P, 1, 0.0, 1.0e-4, 0", "P, 1, -1.0, 0.0, 0");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    const std::string fn_out = std::string("fn_") + route.name, never_out = std::string("never_") + route.name;
    RunResult r = run(write(fn_out + ".k", by_function), fn_out, route.option);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" Petrify ID 7 deactivated at time 0.10"), std::string::npos) << r.out;
    EXPECT_NE(text(fn_out, "korvane.info").find("  Deactivation function ID"), std::string::npos);
    r = run(write(never_out + ".k", never), never_out, route.option);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find(" Petrify ID"), std::string::npos) << r.out;
    double strain = 0.0;
    for (const auto& row : rows(never_out, "part.out"))
      if (row[1] == 1.0 && row[0] < 1.0e-4) strain = std::max(strain, row[kElastic]);
    EXPECT_GT(strain, 1e-5) << "the bar that is never petrified does not bend";
  }
}

// A release requested through the run-time interaction file frees the bar
// at the requested time, before its deactivation time, and the bar starts to
// bend there.
TEST_F(PetrifyRun, RunTimeRequestReleasesTheGroup) {
  fs::create_directories(dir_ / "request");
  std::ofstream(dir_ / "request" / "korvane_interact.txt") << "time 5.0e-5 deactivate petrify 7\n";
  const RunResult r = run(kDecks + "bar_push.k", "request");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" Petrify ID 7 deactivated at time 0.500E-04"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("deactivated at time 0.10"), std::string::npos) << r.out;
  double strain = 0.0;
  for (const auto& row : rows("request", "part.out"))
    if (row[1] == 1.0 && row[0] < 1.0e-4) strain = std::max(strain, row[kElastic]);
  EXPECT_GT(strain, 1e-6) << "the released bar does not bend";
}

// Two blocks tied along a face and petrified together form one group through
// the tie: the lower block starts at 1 m/s, the upper at rest, and from the
// first step the pair moves as one rigid body (its centre at half the speed,
// each block's mean speed constant, the lower faster as the pair turns about
// y), holding no strain and its kinetic energy.
TEST_F(PetrifyRun, TiedBlocksPetrifiedTogetherMoveAsOneGroup) {
  const RunResult r = run(kDecks + "tied_blocks.k", "tied");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::map<int, std::vector<std::vector<double>>> parts;
  for (const auto& row : rows("tied", "part.out")) parts[static_cast<int>(row[1])].push_back(row);
  ASSERT_GT(parts[1].size(), 10u);
  const double v1 = parts[1][1][kVx], v2 = parts[2][1][kVx];
  EXPECT_LT(v1, 0.9) << "the lower block moves alone";
  EXPECT_GT(v2, 0.1) << "the upper block is left behind";
  for (size_t k = 1; k < parts[1].size(); ++k) {
    EXPECT_NEAR(parts[0][k][kVx], 0.5, 1e-6) << "centre at t = " << parts[0][k][0];
    EXPECT_NEAR(parts[1][k][kVx], v1, 1e-6) << "lower block at t = " << parts[1][k][0];
    EXPECT_NEAR(parts[2][k][kVx], v2, 1e-6) << "upper block at t = " << parts[2][k][0];
    EXPECT_LT(parts[0][k][kElastic], 1e-12) << "strained at t = " << parts[0][k][0];
    EXPECT_NEAR(parts[0][k][6], parts[0][1][6], 1e-9 * parts[0][1][6]) << "kinetic energy at t = " << parts[0][k][0];
  }
}

// Bad commands stop at their field on both routes.
TEST_F(PetrifyRun, BadCommandsStopWithTheirMessage) {
  const std::string base = read_file_text(kDecks + "bar_push.k");
  struct Bad {
    const char* to;
    const char* message;
  } bad[] = {
      {"P, 9, 0.0, 1.0e-4, 0", " Invalid part ID"},
      {"PS, 9, 0.0, 1.0e-4, 0", " Part set does not exist"},
      {"NS, 10, 0.0, 1.0e-4, 0", " Part set does not exist"},
      {"P, 1, fcn(33), 1.0e-4, 0", " Invalid function ID"},
  };
  int k = 0;
  for (const Bad& b : bad)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(b.to) + " " + route.name);
      const std::string out = "bad" + std::to_string(k++);
      const RunResult r = run(write(out + ".k", replace(base, "P, 1, 0.0, 1.0e-4, 0", b.to)), out, route.option);
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.out.find(b.message), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("PETRIFY"), std::string::npos) << r.out;
    }
  // The last integer selects nothing in this build: a value there has no
  // effect, named with a warning at its field in the message file.
  const std::string given = replace(base, "P, 1, 0.0, 1.0e-4, 0", "P, 1, 0.0, 1.0e-4, 3");
  int line = 1;
  for (size_t at = 0; at < given.find("P, 1, 0.0, 1.0e-4, 3"); ++at) line += given[at] == '\n' ? 1 : 0;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    const std::string out = "given" + std::to_string(k++);
    const RunResult r = run(write(out + ".k", given), out, std::string(route.option) + " m=4");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string messages = read_file_text((dir_ / out / "korvane.err").string());
    EXPECT_NE(messages.find("#" + std::to_string(line) +
                            ",5#This PETRIFY field selects nothing in this build: the value has no effect; value (3)#"),
              std::string::npos)
        << messages;
    EXPECT_EQ(messages.find("#W#"), messages.rfind("#W#")) << "one warning\n" << messages;
  }
}
