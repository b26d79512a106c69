// Selective mass scaling through the korvane binary: the *SMS command on both
// deck routes, the scaled step, translation and momentum, the energy of a
// spinning scaled block, the CPU path against the GPU path (host back end),
// a solve that cannot converge, and an element of a scaled part eroding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/main/run_binary.h"
#include "tests/zel_output/zel_reader.h"

namespace fs = std::filesystem;

namespace {

const std::string kDecks = std::string(KORVANE_TEST_DECKS) + "/mass_scaling/";
const std::string kCommand = "*SMS\n\"block\"\nP, 1, 10.0, 0.0, 4.0e-6\n";

// energy.out columns (0-based): elastic 1, kinetic of the deformable bodies
// 7 (physical) and 8 (the added mass).
constexpr std::size_t kElastic = 1, kKinetic = 7, kAddedKinetic = 8;
// part.out columns (0-based): mass 3, mean velocity 12-14, momentum 15-17.
constexpr std::size_t kMass = 3, kMomentum = 15;
// dt.out: time, step, the smallest element step (before the scale factor).
constexpr std::size_t kStep = 1, kElementStep = 2;
// node.out: time, node id, coordinates, displacements, velocities 8-10.
constexpr std::size_t kNodeVelocity = 8;

class SmsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_sms_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    unsetenv("KORVANE_GPU_EMULATION");
    fs::remove_all(dir_);
  }
  // The block deck with its *SMS command replaced by `command` and the given
  // text put in before *END; written as `name`.k.
  std::string deck(const std::string& name, const std::string& command, const std::string& added = "",
                   const std::string& base = "sms_block.k") const {
    std::string text = read_file_text(kDecks + base);
    if (const std::size_t at = text.find(kCommand); at != std::string::npos) text.replace(at, kCommand.size(), command);
    text.insert(text.rfind("*END"), added);
    std::ofstream(dir_ / (name + ".k")) << text;
    return name + ".k";
  }
  // Runs a deck of the folder into `out`; `emulation` puts it on the GPU
  // path (host back end).
  RunResult run(const std::string& file, const std::string& out, const char* emulation = nullptr,
                const std::string& options = "") {
    fs::remove_all(dir_ / out);
    fs::create_directories(dir_ / out);
    return run_korvane_path(options + " -i " + file + " -o " + out, dir_.string(), emulation);
  }
  std::string text(const std::string& out, const std::string& file) const {
    return read_file_text((dir_ / out / file).string());
  }
  std::vector<std::vector<double>> rows(const std::string& out, const std::string& file) const {
    return text_series_rows(text(out, file));
  }
  fs::path dir_;
};

// Largest difference of two text series relative to each column's largest
// magnitude; empty when within the tolerance.
std::string compare_series(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b,
                           double tolerance, std::size_t columns = SIZE_MAX) {
  if (a.empty() || a.size() != b.size()) return "rows " + std::to_string(a.size()) + " against " + std::to_string(b.size());
  for (std::size_t c = 0; c < std::min(columns, a[0].size()); ++c) {
    double scale = 0.0, worst = 0.0;
    for (std::size_t r = 0; r < a.size(); ++r) {
      scale = std::max({scale, std::abs(a[r][c]), std::abs(b[r][c])});
      worst = std::max(worst, std::abs(a[r][c] - b[r][c]));
    }
    if (worst > tolerance * scale + 1e-12)
      return "column " + std::to_string(c) + " off by " + std::to_string(worst / scale) + " of its largest magnitude";
  }
  return "";
}

// Largest departure of internal plus kinetic energy (the added mass's
// included) from the start, relative to it; each row's kinetic energy is
// that of its time.
double energy_drift(const std::vector<std::vector<double>>& r) {
  if (r.size() < 3) return 1e300;
  auto kinetic = [&](std::size_t n) { return r[n][kKinetic] + r[n][kAddedKinetic]; };
  const double e0 = r[0][kElastic] + kinetic(0);
  double worst = 0.0;
  for (std::size_t n = 0; n < r.size(); ++n)
    worst = std::max(worst, std::abs(r[n][kElastic] + kinetic(n) - e0) / e0);
  return worst;
}

struct Route {
  const char* option;
  const char* label;
};
constexpr Route kRoutes[] = {{"", "deck reader"}, {"--disable-new-parser", "keyword route"}};

TEST_F(SmsRun, CommandIsEchoedOnBothRoutes) {
  struct Case {
    const char* command;
    const char* echo;
  };
  const Case cases[] = {
      {"*SMS\n\"block\"\nP, 1, 10.0, 0.0, 4.0e-6\n",
       "[ SELECTIVE MASS SCALING ]\n\n  COMMAND ID                  1\n  TITLE                       block\n"
       "  Entity type                 Part\n  Entity ID                   1\n  sf_sms                      10.0\n"
       "  sf_rms                      0.0\n  Target time step            4.0000E-06\n"
       "  Start time                  0.0\n"},
      {"*SMS\nPS, 30, 2.0, 3.0, 0.0, 1.0e-4\n*SET_PART\n30\n1\n",
       "  COMMAND ID                  1\n  TITLE                       -no title-\n"
       "  Entity type                 Part set\n  Entity ID                   30\n  sf_sms                      2.0\n"
       "  sf_rms                      3.0\n  Target time step            0.0\n  Start time                  0.0001\n"}};
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.command);
      const RunResult r = run(deck("echo", c.command), "out", nullptr, route.option);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.out.find("Parameter count mismatch"), std::string::npos) << "a value of the command was dropped";
      const std::string report = text("out", "korvane.info");
      EXPECT_NE(report.find(c.echo), std::string::npos) << report.substr(0, 4000);
    }
}

TEST_F(SmsRun, MissingEntitiesStopAtTheCommandLine) {
  struct Case {
    const char* command;
    int line;  // of the data line, from the command's line
    const char* message;
  };
  const Case cases[] = {{"*SMS\n\"block\"\nP, 99, 10.0\n", 2, " Invalid part ID (99)"},
                        {"*SMS\nPS, 31, 10.0\n", 1, " Part set does not exist (31)"}};
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.command);
      const std::string file = deck("bad", c.command);
      const std::string content = read_file_text((dir_ / file).string());
      const int line = static_cast<int>(std::count(content.begin(), content.begin() + static_cast<long>(content.find("*SMS")), '\n')) + 1 + c.line;
      const RunResult r = run(file, "out", nullptr, route.option);
      EXPECT_EQ(r.status, 1);
      const std::string where = " Error in command *SMS at line " + std::to_string(line) + ",2 in file bad.k\n";
      EXPECT_NE(r.out.find(where + c.message), std::string::npos) << where << c.message << "\n---\n" << r.out;
    }
}

TEST_F(SmsRun, ScaledStepFollowsTheTarget) {
  // The element's own step h / c grows by (1 + 0.9 s)^0.48 with the factor
  // s = min((T / step)^2, sf_sms) aimed at the target T: close to T below the
  // cap, the cap's growth above it.
  ASSERT_EQ(run(deck("plain", ""), "plain").status, 0);
  const double own = rows("plain", "dt.out").at(0).at(kElementStep);
  struct Case {
    const char* command;
    double target, cap;
  };
  const Case cases[] = {{"*SMS\nP, 1, 10.0, 0.0, 4.0e-6\n", 4.0e-6, 10.0},
                        {"*SMS\nP, 1, 10.0, 0.0, 1.0e-5\n", 1.0e-5, 10.0},
                        {"*SMS\nP, 1, 2.0\n", 0.0, 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(run(deck("scaled", c.command), "scaled").status, 0);
    const auto r = rows("scaled", "dt.out");
    const double s = c.target > 0.0 ? std::min(std::pow(c.target / own, 2.0), c.cap) : c.cap;
    const double expected = own * std::pow(1.0 + 0.9 * s, 0.48);
    EXPECT_NEAR(r.at(0).at(kElementStep), expected, 2e-6 * expected);
    EXPECT_NEAR(r.at(0).at(kStep), 0.9 * expected, 2e-6 * expected) << "the scale factor of *TIME applies";
    if (c.target == 4.0e-6) {
      EXPECT_NEAR(r.at(0).at(kElementStep), c.target, 0.02 * c.target);
    }
  }
}

TEST_F(SmsRun, TranslationAndMomentumAreKept) {
  // A block moving without spin under gravity: every node takes the gravity,
  // as without scaling (the added mass has zero row sums). A spinning block:
  // its momentum stays.
  const std::string gravity = "*CURVE\n4\n0, 1000.0\n10, 1000.0\n*LOAD_GRAVITY\n3, 4, 0, 0, 1.0\n";
  const std::string still = "*INITIAL_VELOCITY\nP, 1, 10.0, -4.0, 2.0\n";
  for (const char* name : {"scaled", "plain"}) {
    std::string text = read_file_text((dir_ / deck(name, name == std::string("plain") ? "" : kCommand, gravity)).string());
    const std::size_t at = text.find("*INITIAL_VELOCITY");
    text.replace(at, text.find("*", at + 1) - at, still);
    std::ofstream(dir_ / (std::string(name) + ".k")) << text;
    ASSERT_EQ(run(std::string(name) + ".k", name).status, 0);
  }
  std::vector<std::vector<double>> v;
  for (const char* name : {"scaled", "plain"}) {
    const std::string last = last_frame_file(dir_ / name);
    const auto f = zel_reader::read(last, false);
    const auto* cv = zel_reader::find(f.chunks, 1007, "Velocity");
    ASSERT_TRUE(cv != nullptr && f.error.empty()) << last << f.error;
    v.push_back(zel_reader::node_vector(*cv).xyz);
  }
  ASSERT_EQ(v[0].size(), v[1].size());
  ASSERT_GT(v[0].size(), 3u);
  for (std::size_t i = 0; i < v[0].size(); ++i) {
    EXPECT_NEAR(v[0][i], v[0][i % 3], 1e-3) << "node slot " << i / 3 << " moves unlike node slot 0";
    EXPECT_NEAR(v[0][i], v[1][i], 1e-3) << "node slot " << i / 3;
  }
  // The mean velocity against the closed form at every row (gravity along
  // -z; the rows hold the velocities half a step, at most 2 us, back).
  for (const auto& row : rows("scaled", "part.out")) {
    const double expected[3] = {10.0, -4.0, 2.0 - 1000.0 * row[0]};
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(row[12 + d], expected[d], 1000.0 * 2e-6 + 1e-3) << "time " << row[0];
  }
  // The spinning, stretching block of the deck.
  ASSERT_EQ(run(deck("spin", kCommand), "spin").status, 0);
  const auto part = rows("spin", "part.out");
  ASSERT_GT(part.size(), 10u);
  const double mass = part[0][kMass];
  const double v0[3] = {10.0, -4.0, 2.0};
  for (const auto& row : part)
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(row[kMomentum + d], mass * v0[d], 2e-4 * mass * 10.0) << "time " << row[0];
}

TEST_F(SmsRun, SpinningBlockKeepsItsEnergy) {
  // Internal plus kinetic energy, the added mass's included, over 2e-4 s;
  // every step a row. The step is 2.5 times the unscaled one.
  struct Case {
    const char* scale;
    double limit;
  };
  const Case cases[] = {{"0.9", 0.035}, {"0.36", 0.005}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    std::string text = read_file_text(kDecks + "sms_block.k");
    text.replace(text.find("2.0e-4, 0.9"), 11, std::string("2.0e-4, ") + c.scale);
    text.replace(text.find("1.0e-5, 1.0e-9"), 14, "1.0e-4, 1.0e-9");
    std::ofstream(dir_ / "energy.k") << text;
    ASSERT_EQ(run("energy.k", "out").status, 0);
    const auto r = rows("out", "energy.out");
    double added = 0.0, exchanged = 0.0;
    for (const auto& row : r) {
      added = std::max(added, row[kAddedKinetic]);
      exchanged = std::max(exchanged, row[kElastic]);
    }
    EXPECT_GT(added, 1.0) << "the added mass carries kinetic energy (J)";
    EXPECT_GT(exchanged, 2.0) << "kinetic and internal energy trade (J)";
    EXPECT_LE(energy_drift(r), c.limit);
  }
}

TEST_F(SmsRun, TimeTargetRaisesTheCouplingStably) {
  // A *TIME step target above the selectively scaled step raises the
  // elements' coupling factor until their step reaches the target: small
  // factors ran unstable when the target's whole-mass ratio scaled the
  // coupling factor instead. The added mass's kinetic energy jumps when the
  // factor is raised in the first step; from then on internal plus kinetic
  // energy holds, the drift falling with the square of the step.
  struct Case {
    const char* sf;
    const char* scale;
    double limit;
  };
  const Case cases[] = {{"1.0", "0.9", 0.035}, {"0.5", "0.9", 0.035}, {"1.0", "0.36", 0.006}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("sf ") + c.sf + ", scale " + c.scale);
    std::string text = read_file_text(kDecks + "sms_block.k");
    text.replace(text.find("2.0e-4, 0.9"), 11, std::string("2.0e-4, ") + c.scale + ", 4.0e-6");
    text.replace(text.find("1.0e-5, 1.0e-9"), 14, "1.0e-4, 1.0e-9");
    text.replace(text.find("P, 1, 10.0, 0.0, 4.0e-6"), 23, std::string("P, 1, ") + c.sf + ", 0.0, 0.0");
    std::ofstream(dir_ / "target.k") << text;
    ASSERT_EQ(run("target.k", "out").status, 0);
    const auto dt = rows("out", "dt.out");
    for (std::size_t n = 0; n + 1 < dt.size(); ++n)  // the last step ends the run at its end time
      EXPECT_NEAR(dt[n][kStep], std::stod(c.scale) * 4.0e-6, 1e-12) << "time " << dt[n][0];
    auto r = rows("out", "energy.out");
    ASSERT_GT(r.size(), 3u);
    r.erase(r.begin());
    EXPECT_LE(energy_drift(r), c.limit);
  }
}

TEST_F(SmsRun, StartTimeHoldsTheScalingBack) {
  // Before 1e-4 s the block runs on its lumped masses and unscaled steps;
  // from then on the solve is in force and the step grows to the scaled one.
  ASSERT_EQ(run(deck("plain", ""), "plain").status, 0);
  const double plain = rows("plain", "dt.out").at(0).at(kStep);
  ASSERT_EQ(run(deck("late", "*SMS\nP, 1, 10.0, 0.0, 4.0e-6, 1.0e-4\n"), "late").status, 0);
  const auto dt = rows("late", "dt.out");
  double before = 0.0, after = 0.0;
  for (const auto& row : dt) (row[0] < 1.0e-4 ? before : after) = std::max(row[0] < 1.0e-4 ? before : after, row[kStep]);
  EXPECT_NEAR(before, plain, 0.01 * plain);
  EXPECT_GT(after, 2.0 * plain);
  for (const auto& row : rows("late", "energy.out"))
    if (row[0] < 1.0e-4) {
      EXPECT_EQ(row[kAddedKinetic], 0.0) << "time " << row[0];
    }
}

TEST_F(SmsRun, CpuAndGpuPathsAgree) {
  // The GPU path solves the three directions together and keeps element
  // values in single precision; the solves stop at a squared residual ratio
  // of 1e-8, so the paths agree to 1e-3 of each column's largest magnitude.
  // Worker counts on the GPU path are bit-identical.
  const std::string file = deck("block", kCommand);
  ASSERT_EQ(run(file, "cpu").status, 0);
  ASSERT_EQ(run(file, "gpu1", "devices=1;threads=1").status, 0);
  ASSERT_EQ(run(file, "gpu8", "devices=1;threads=8").status, 0);
  for (const char* series : {"energy.out", "part.out"}) {
    SCOPED_TRACE(series);
    // part.out ends with the id of the element of the smallest step.
    EXPECT_EQ(compare_series(rows("cpu", series), rows("gpu1", series), 1e-3, 31), "");
    EXPECT_EQ(text("gpu8", series), text("gpu1", series)) << "1 and 8 worker threads differ";
  }
  EXPECT_EQ(text("gpu1", "dt.out").substr(0, 2000).find("NaN"), std::string::npos);
}

TEST_F(SmsRun, ErodedElementLeavesTheMatrixOnBothPaths) {
  // The corner element crushed by its thrown node erodes for its small step;
  // its terms leave the matrix and the run goes on to the end time on both
  // paths, with the same element eroded at the same time and the series
  // agreeing as for the uneroded block.
  const std::string file = deck("erode", kCommand, "", "sms_corner_erosion.k");
  for (const auto& [out, emulation] : {std::pair<const char*, const char*>{"cpu", nullptr}, {"gpu", "devices=1"}}) {
    SCOPED_TRACE(out);
    const RunResult r = run(file, out, emulation);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Number of eroded elements:  1 "), std::string::npos) << r.out;
    const auto eroded = text_series_rows(text(out, "eroded_elements.info"));
    ASSERT_EQ(eroded.size(), 1u);
    EXPECT_EQ(eroded[0][1], 1.0) << "element";
    EXPECT_EQ(eroded[0][3], 1.0) << "erosion code";
    // Once the corner element is gone, node 1 has no neighbour left in the
    // matrix and no force: it flies on at the velocity it had.
    const auto node = rows(out, "node.out");
    std::size_t after = 0;
    while (after < node.size() && node[after][0] <= eroded[0][2]) ++after;
    ASSERT_LT(after + 5, node.size());
    for (std::size_t n = after; n < node.size(); ++n)
      for (std::size_t d = 0; d < 3; ++d)
        EXPECT_NEAR(node[n][kNodeVelocity + d], node[after][kNodeVelocity + d], 1e-3 * 300.0)
            << "direction " << d << " at time " << node[n][0];
    for (const char* series : {"energy.out", "part.out", "node.out"}) {
      EXPECT_EQ(text(out, series).find("NaN"), std::string::npos) << series;
      EXPECT_EQ(text(out, series).find("Inf"), std::string::npos) << series;
    }
    const auto e = rows(out, "energy.out");
    ASSERT_GT(e.size(), 20u);
    EXPECT_NEAR(e.back()[0], 1.0e-4, 4.0e-6) << "the run stopped early";
    // Erosion books the element's energy and removes its added mass: the
    // balance stays near the input (this violent start swings it by about
    // half).
    for (const auto& row : e) EXPECT_LT(row.back(), 2.5 * e[0].back()) << "at time " << row[0];
  }
  // The paths erode in the same step (its time differs in the sixth digit).
  // The crushed corner passes round-off on at a large gain: a change of a
  // few ulp in the CPU path's stretches alone moves its energies by 2.4e-3
  // and the part's mean velocities by 4.4e-3 of their largest values. The
  // paths agree to 5e-3 and 1e-2 (measured 3.2e-3 and 7.2e-3).
  const auto cpu = text_series_rows(text("cpu", "eroded_elements.info"));
  const auto gpu = text_series_rows(text("gpu", "eroded_elements.info"));
  ASSERT_EQ(cpu.size(), gpu.size());
  EXPECT_NEAR(cpu[0][2], gpu[0][2], 1e-3 * cpu[0][2]);
  EXPECT_EQ(compare_series(rows("cpu", "energy.out"), rows("gpu", "energy.out"), 5e-3), "");
  EXPECT_EQ(compare_series(rows("cpu", "part.out"), rows("gpu", "part.out"), 1e-2, 31), "");
}

TEST_F(SmsRun, RotationalFactorMassMovesWithItsNodesAndLeavesWithItsElement) {
  // A rotational factor R above 1 gives every node of a scaled element the
  // plain added mass (R - 1) m w_i / max(1, s) of its share, s the element's
  // factor: a block moving without spin or strain carries (R - 1) / max(1, s)
  // times its physical kinetic energy in the added mass (the couplings see no
  // relative motion). The factor is the part's 10 without a target step and
  // (T / own step)^2 with the target T = 4 us; a *TIME step target of 8 us
  // raises the applied scale of the factor 1 in the first step, which adds
  // couplings only: the ratio stays (3 - 1) / 1. energy.out holds 5 digits.
  ASSERT_EQ(run(deck("plain", ""), "plain").status, 0);
  const double own = rows("plain", "dt.out").at(0).at(kElementStep);
  struct Case {
    const char* command;
    const char* time;
    double ratio;
  };
  const Case cases[] = {{"P, 1, 10.0, 3.0\n", "2.0e-4, 0.9\n", 2.0 / 10.0},
                        {"P, 1, 10.0, 3.0, 4.0e-6\n", "2.0e-4, 0.9\n", 2.0 / std::pow(4.0e-6 / own, 2.0)},
                        {"P, 1, 1.0, 3.0\n", "2.0e-4, 0.9, 8.0e-6\n", 2.0}};
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.command + c.time);
      std::string t = read_file_text((dir_ / deck("moving", std::string("*SMS\n\"block\"\n") + c.command)).string());
      const std::string from = "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n0.04, 0.02, 0.02, 100, 0.0, 0.0\n";
      t.replace(t.find(from), from.size(), "P, 1, 10.0, -4.0, 2.0\n");
      t.replace(t.find("2.0e-4, 0.9\n"), 12, c.time);
      std::ofstream(dir_ / "moving.k") << t;
      ASSERT_EQ(run("moving.k", "moving", nullptr, route.option).status, 0);
      const auto e = rows("moving", "energy.out");
      ASSERT_GT(e.size(), 5u);
      for (const auto& row : e) {
        EXPECT_NEAR(row[kKinetic], 59.904, 1e-3) << "time " << row[0];
        EXPECT_NEAR(row[kAddedKinetic], c.ratio * row[kKinetic], 1e-4 * c.ratio * row[kKinetic]) << "time " << row[0];
      }
    }
  // When the corner element erodes, its plain added mass leaves with its
  // couplings: node 1, which belongs to it alone, then accelerates under a
  // pull F at F / m1 with m1 = 7800 x 1e-6 / 8 kg (erosion adding its plain
  // added mass (3 - 1) m1 / 6.29 a second time left 1.64 m1). The factor
  // R = 3 raises the elements' step by its root, so the erosion step 3.6 us
  // of the deck becomes 6.2 us, and the corner node is thrown at 200 m/s
  // (300 m/s over the longer step crushes its neighbours too). The solve
  // stops at a residual relative to all forces of the crushed block: the pull
  // of 10 kN stands out of it (10 N would come out 14 % short).
  const std::string pull = "*CURVE\n7\n0.0, 1.0e4\n1.0, 1.0e4\n*LOAD_FORCE\nN, 1, 1, 7, 1.0\n";
  std::string t = read_file_text((dir_ / deck("erode", "*SMS\n\"block\"\nP, 1, 10.0, 3.0, 4.0e-6\n", pull,
                                              "sms_corner_erosion.k")).string());
  t.replace(t.find("1, 1, 0, 0.0, 0.0, 3.6e-6"), 25, "1, 1, 0, 0.0, 0.0, 6.2e-6");
  t.replace(t.find("N, 1, 300.0, 300.0, 300.0"), 25, "N, 1, 200.0, 200.0, 200.0");
  std::ofstream(dir_ / "erode.k") << t;
  const RunResult r = run("erode.k", "erode");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto eroded = text_series_rows(text("erode", "eroded_elements.info"));
  ASSERT_EQ(eroded.size(), 1u);
  EXPECT_EQ(eroded[0][1], 1.0) << "element";
  const auto node = rows("erode", "node.out");
  std::size_t first = 0;
  while (first < node.size() && node[first][0] <= eroded[0][2] + 5.0e-6) ++first;
  ASSERT_LT(first + 10, node.size());
  const auto& a = node[first];
  const auto& b = node.back();
  const double m1 = 7800.0 * 1.0e-6 / 8.0;
  EXPECT_NEAR((b[kNodeVelocity] - a[kNodeVelocity]) / (b[0] - a[0]), 1.0e4 / m1, 0.01 * 1.0e4 / m1);
}

TEST_F(SmsRun, UnsolvableSystemStopsTheRun) {
  // A slender bar with a huge factor: the solve does not settle in 200
  // iterations on either path; the run stops with the numbered message.
  const std::string file = "bar.k";
  std::ofstream(dir_ / file) << read_file_text(kDecks + "sms_bar.k");
  for (const char* emulation : {static_cast<const char*>(nullptr), "devices=1"}) {
    SCOPED_TRACE(emulation ? "gpu" : "cpu");
    const RunResult r = run(file, "out", emulation);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(" Error: The conjugate-gradient solve of selective mass scaling did not converge; "
                         "iterations: (200)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Normal termination"), std::string::npos);
  }
}

TEST_F(SmsRun, ConstraintCodesStayHeldOnBothPaths) {
  // The base nodes carry code 7 on their *NODE lines: the solve holds them
  // while the prescribed motion rebuilds the codes every step.
  const std::string file = "base.k";
  std::ofstream(dir_ / file) << read_file_text(kDecks + "sms_fixed_base.k");
  for (const char* emulation : {static_cast<const char*>(nullptr), "devices=1"}) {
    SCOPED_TRACE(emulation ? "gpu" : "cpu");
    ASSERT_EQ(run(file, "out", emulation).status, 0);
    const std::string last = last_frame_file(dir_ / "out");
    const auto f = zel_reader::read(last, false);
    const auto* cv = zel_reader::find(f.chunks, 1007, "Velocity");
    ASSERT_TRUE(cv != nullptr && f.error.empty()) << last << f.error;
    const std::vector<double> v = zel_reader::node_vector(*cv).xyz;
    ASSERT_EQ(v.size(), 24u);
    double top = 0.0;
    for (std::size_t i = 0; i < 24; ++i) {
      if (i < 12) EXPECT_EQ(v[i], 0.0) << "base node slot " << i / 3;
      else top = std::max(top, std::abs(v[i]));
    }
    EXPECT_GT(top, 0.5) << "the top nodes move";
    EXPECT_LT(top, 10.0);
  }
}

TEST_F(SmsRun, ShellsOnlyPartRunsOnItsLumpedMasses) {
  // Shells take no selective terms: the mass-scaled plate of triangles with
  // *SMS on its part runs as without it, its conventional added mass in the
  // solve's diagonal.
  const std::string base = std::string(KORVANE_TEST_DECKS) + "/verification/shell_triangles_sms.k";
  std::string text = read_file_text(base);
  std::ofstream(dir_ / "with.k") << text;
  text.erase(text.find("*SMS"), text.find("*END") - text.find("*SMS"));
  std::ofstream(dir_ / "without.k") << text;
  ASSERT_EQ(run("with.k", "with").status, 0);
  ASSERT_EQ(run("without.k", "without").status, 0);
  EXPECT_EQ(compare_series(rows("with", "energy.out"), rows("without", "energy.out"), 2e-4), "");
}

}  // namespace
