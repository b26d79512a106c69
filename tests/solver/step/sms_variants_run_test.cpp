// Variants of mass scaling through the korvane binary: cluster scaling
// (*SMS_CLUSTER), linear scaling (*SMS_LINEAR) and rolling scaling
// (*SMS_ROLLING), frequency cut-off (*FREQUENCY_CUTOFF) and the element
// smoothing load (*LOAD_ELEMENT_SMOOTHING) against closed forms: the
// stable step and the period of a free bar grow by sqrt(1 + sf), a body under
// gravity falls at g, the energy balance closes, the GPU path gives the CPU
// path's result, short waves are filtered without dissipation and rigid
// motion passes the smoothing untouched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

const std::string kDecks = std::string(KORVANE_TEST_DECKS) + "/mass_scaling/";

// energy.out columns (0-based): elastic 1; the balance is the last column.
constexpr std::size_t kElastic = 1;
// dt.out: time, step, the smallest element step.
constexpr std::size_t kElementStep = 2;
// part.out: mean velocity 12-14.
constexpr std::size_t kMeanVelocity = 12;
// node.out: time, node id, coordinates, displacements, velocities 8-10.
constexpr std::size_t kNodeVelocity = 8;

struct Route {
  const char* option;
  const char* label;
};
constexpr Route kRoutes[] = {{"", "deck reader"}, {"--disable-new-parser", "keyword route"}};

class SmsVariantRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_smsv_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    unsetenv("KORVANE_GPU_EMULATION");
    fs::remove_all(dir_);
  }
  // The block deck with `added` put in before *END and `from` replaced by
  // `to`; written as `name`.k.
  std::string block(const std::string& name, const std::string& added, const std::string& from = "",
                    const std::string& to = "") const {
    std::string text = read_file_text(kDecks + "variant_block.k");
    if (!from.empty()) text.replace(text.find(from), from.size(), to);
    text.insert(text.rfind("*END"), added);
    std::ofstream(dir_ / (name + ".k")) << text;
    return name + ".k";
  }
  // A free steel bar along x of `n` hexahedra over length L = 1 m (ν = 0,
  // so its axial waves travel at sqrt(E / ρ)), moving in its first free
  // mode v = v0 cos(π x / L); node 1 at x = 0 is written to node.out every
  // step.
  std::string bar(const std::string& name, const std::string& added, int n = 40, double end = 1.0e-3) const {
    const double a = 0.025, L = 1.0, v0 = 1.0;
    std::ostringstream d;
    d.precision(12);
    d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << ", 0.9\n*OUTPUT\n" << end << ", 1.0e-9, 0, 0\n*NODE\n";
    const double y[4] = {0.0, a, a, 0.0}, z[4] = {0.0, 0.0, a, a};
    for (int i = 0; i <= n; ++i)
      for (int j = 0; j < 4; ++j) d << 4 * i + j + 1 << ", " << L * i / n << ", " << y[j] << ", " << z[j] << "\n";
    d << "*ELEMENT_SOLID\n";
    for (int e = 0; e < n; ++e) {
      const int b = 4 * e, c = 4 * (e + 1);
      d << e + 1 << ", 1, " << b + 1 << ", " << c + 1 << ", " << c + 2 << ", " << b + 2 << ", " << b + 4 << ", "
        << c + 4 << ", " << c + 3 << ", " << b + 3 << "\n";
    }
    d << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.0\n*PART\n1, 1\n";
    for (int i = 0; i <= n; ++i)
      for (int j = 0; j < 4; ++j)
        d << "*INITIAL_VELOCITY\nN, " << 4 * i + j + 1 << ", " << v0 * std::cos(M_PI * i / n) << ", 0.0, 0.0\n";
    d << "*OUTPUT_NODE\nN, 1\n" << added << "*END\n";
    std::ofstream(dir_ / (name + ".k")) << d.str();
    return name + ".k";
  }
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

// Period of a velocity history from its zero crossings (time column 0,
// value column c): twice the mean spacing of the crossings.
double period(const std::vector<std::vector<double>>& r, std::size_t c) {
  std::vector<double> cross;
  for (std::size_t k = 1; k < r.size(); ++k) {
    const double a = r[k - 1][c], b = r[k][c];
    if ((a > 0.0) != (b > 0.0) && a != b) cross.push_back(r[k - 1][0] + (r[k][0] - r[k - 1][0]) * a / (a - b));
  }
  if (cross.size() < 2) return 0.0;
  return 2.0 * (cross.back() - cross.front()) / static_cast<double>(cross.size() - 1);
}

// Largest difference of two text series relative to each column's largest
// magnitude; empty when within the tolerance.
// Columns first .. last of `vector` are the components of one vector: each
// is measured against the largest magnitude of the three.
std::string compare_series(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b,
                           double tolerance, std::size_t columns = SIZE_MAX,
                           std::pair<std::size_t, std::size_t> vector = {SIZE_MAX, SIZE_MAX}) {
  if (a.empty() || a.size() != b.size()) return "rows " + std::to_string(a.size()) + " against " + std::to_string(b.size());
  for (std::size_t c = 0; c < std::min(columns, a[0].size()); ++c) {
    const bool grouped = c >= vector.first && c <= vector.second;
    double scale = 0.0, worst = 0.0;
    for (std::size_t r = 0; r < a.size(); ++r) {
      for (std::size_t k = grouped ? vector.first : c; k <= (grouped ? vector.second : c); ++k)
        scale = std::max({scale, std::abs(a[r][k]), std::abs(b[r][k])});
      worst = std::max(worst, std::abs(a[r][c] - b[r][c]));
    }
    if (worst > tolerance * scale + 1e-9)
      return "column " + std::to_string(c) + " off by " + std::to_string(worst / scale) + " of its largest magnitude";
  }
  return "";
}

// Commands of the variants with sf = 3 (mass factor 4) over the whole part.
const char* const kCluster = "*SMS_CLUSTER\nP, 1, 3.0, 0.0, 0, 0.0\n";
// Linear scaling fitted with a constant and |x - L/2| only: the first mode
// of the bar (odd about the centre) is left wholly to the scaled mass.
const char* const kLinearBar = "*SMS_LINEAR\n1\nP, 1, 3.0, 0.0, 0.5, 0.0125, 0.0125\n2, 0, 0\n0, 0, 0\n0, 0, 0\n";

TEST_F(SmsVariantRun, ClusterScalingRaisesTheStep) {
  // Elements inside clusters take sqrt(1 + sf) on their sizes in every
  // direction: sf = 3 doubles the step. A distance below the node spacing
  // leaves every node alone, so no cluster forms; one above it joins the
  // whole block as dist_max = 0 does.
  ASSERT_EQ(run(block("plain", ""), "plain").status, 0);
  const double own = rows("plain", "dt.out").at(0).at(kElementStep);
  struct Case {
    const char* command;
    double growth;
    const char* clusters;
  };
  const Case cases[] = {{"*SMS_CLUSTER\nP, 1, 3.0, 0.0, 0, 0.0\n", 2.0, "1"},
                        {"*SMS_CLUSTER\nP, 1, 3.0, 0.015, 1, 0.0\n", 2.0, "1"},
                        {"*SMS_CLUSTER\nP, 1, 3.0, 0.005, 0, 0.0\n", 1.0, "0"}};
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.command);
      const RunResult r = run(block("cluster", c.command), "out", nullptr, route.option);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NEAR(rows("out", "dt.out").at(0).at(kElementStep), c.growth * own, 1e-6 * own);
      const std::string report = text("out", "korvane.info");
      EXPECT_NE(report.find(std::string("[ SMS CLUSTER ]\n\n  COMMAND ID                  1\n")), std::string::npos)
          << report.substr(0, 3000);
      EXPECT_NE(report.find(std::string("  Number of clusters          ") + c.clusters + "\n"), std::string::npos);
    }
}

TEST_F(SmsVariantRun, ScaledModeOfAFreeBarSlowsBySqrtOfOnePlusSf) {
  // First free mode of a bar: T = 2 L / c = 3.85e-4 s. Clustering the whole
  // bar and fitting the linear field to a constant and |x - L/2| both leave
  // this mode to the scaled mass: T grows by sqrt(1 + 3) = 2.
  const double c = std::sqrt(210.0e9 / 7800.0), T = 2.0 / c;
  ASSERT_EQ(run(bar("plain", ""), "plain").status, 0);
  const double plain = period(rows("plain", "node.out"), kNodeVelocity);
  EXPECT_NEAR(plain, T, 0.01 * T) << "the unscaled bar";
  for (const char* command : {kCluster, kLinearBar}) {
    SCOPED_TRACE(command);
    const RunResult r = run(bar("scaled", command), "scaled");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto node = rows("scaled", "node.out");
    EXPECT_NEAR(period(node, kNodeVelocity), 2.0 * plain, 0.01 * plain);
    // No damping: the velocity amplitude at x = 0 stays v0.
    double peak = 0.0;
    for (const auto& row : node)
      if (row[0] > 0.5e-3) peak = std::max(peak, std::abs(row[kNodeVelocity]));
    EXPECT_NEAR(peak, 1.0, 0.01);
  }
}

TEST_F(SmsVariantRun, BodyUnderGravityFallsAtG) {
  // Uniform gravity of 1000 m/s^2 on a block moving without spin: the rigid
  // motion keeps its true inertia under every variant, linear scaling with
  // any switches included (its fit has a constant term).
  const std::string gravity = "*CURVE\n4\n0, 1000.0\n10, 1000.0\n*LOAD_GRAVITY\n3, 4, 0, 0, 1.0\n";
  const std::string from = "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n0.04, 0.02, 0.02, 100, 0.0, 0.0\n";
  const std::string to = "P, 1, 10.0, -4.0, 2.0\n";
  const char* const commands[] = {
      kCluster, "*SMS_CLUSTER\nP, 1, 3.0, 0.015, 1, 2.0\n",
      "*SMS_LINEAR\n1\nP, 1, 3.0, 0.0, 0.04, 0.02, 0.02\n1, 1, 1\n1, 1, 1\n1, 1, 1\n",
      "*SMS_LINEAR\n1\nP, 1, 3.0, 4.0, 0.0, 0.0, 0.0\n0, 0, 0\n0, 0, 0\n0, 0, 0\n",
      "*SMS_LINEAR\n1\nP, 1, 9.0, 0.0, 0.04, 0.02, 0.02\n2, 2, 2\n0, 1, 0\n0, 0, 2\n"};
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    ASSERT_EQ(run(block("fall", gravity + command, from, to), "out").status, 0);
    const auto part = rows("out", "part.out");
    ASSERT_GT(part.size(), 10u);
    // The rows hold the velocities half a step (at most 2 us) back.
    for (const auto& row : part) {
      const double expected[3] = {10.0, -4.0, 2.0 - 1000.0 * row[0]};
      for (int d = 0; d < 3; ++d)
        EXPECT_NEAR(row[kMeanVelocity + d], expected[d], 1000.0 * 2e-6 + 1e-3) << "time " << row[0];
    }
  }
}

TEST_F(SmsVariantRun, RollingScalingLetsScaledMassFollowRigidMotion) {
  // A *TIME step target of 3.2 us, twice the elements' own step, adds mass
  // (mass factor 4). Gravity pulls on the physical mass only (its third
  // field), so the scaled block falls at g / 4; with rolling scaling (sf 1,
  // or given as 0) the added mass follows the rigid-body acceleration and
  // the block falls at g, at the target step.
  const std::string gravity = "*CURVE\n4\n0, 1000.0\n10, 1000.0\n*LOAD_GRAVITY\n3, 4, 1, 0, 1.0\n";
  const std::string from = "2.0e-4, 0.9\n*OUTPUT\n2.0e-4, 1.0e-9, 0, 0\n*COMPONENT_BOX";
  const std::string target = "2.0e-4, 0.9, 3.2e-6\n*OUTPUT\n2.0e-4, 1.0e-9, 0, 0\n*COMPONENT_BOX";
  const std::string still_from = "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n0.04, 0.02, 0.02, 100, 0.0, 0.0\n";
  auto deck = [&](const std::string& name, const std::string& command) {
    std::string file = block(name, gravity + command, from, target);
    std::string text = read_file_text((dir_ / file).string());
    text.replace(text.find(still_from), still_from.size(), "P, 1, 10.0, -4.0, 2.0\n");
    std::ofstream(dir_ / file) << text;
    return file;
  };
  ASSERT_EQ(run(deck("scaled", ""), "scaled").status, 0);
  const auto slow = rows("scaled", "part.out").back();
  EXPECT_NEAR(slow[kMeanVelocity + 2], 2.0 - 250.0 * slow[0], 0.05 * 250.0 * slow[0]) << "gravity on the scaled block";
  for (const Route& route : kRoutes)
    for (const char* command : {"*SMS_ROLLING\n5\nP, 1, 1.0\n", "*SMS_ROLLING\n5\nP, 1, 0.0, 0.0, 0.0\n"}) {
      SCOPED_TRACE(std::string(route.label) + ": " + command);
      const RunResult r = run(deck("rolling", command), "out", nullptr, route.option);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto dt = rows("out", "dt.out");
      ASSERT_GT(dt.size(), 10u);
      EXPECT_NEAR(dt[5][1], 0.9 * 3.2e-6, 1e-3 * 3.2e-6) << "the step reaches the target";
      for (const auto& row : rows("out", "part.out")) {
        const double expected[3] = {10.0, -4.0, 2.0 - 1000.0 * row[0]};
        for (int d = 0; d < 3; ++d)
          EXPECT_NEAR(row[kMeanVelocity + d], expected[d], 1000.0 * 3.2e-6 + 1e-3) << "time " << row[0];
      }
      const std::string report = text("out", "korvane.info");
      EXPECT_NE(report.find("[ SMS ROLLING ]\n\n  COMMAND ID                  5\n  TITLE                       -no title-\n"
                            "  Entity type                 Part\n  Entity ID                   1\n"
                            "  sf                          1.0\n  Number of nodes             225\n"),
                std::string::npos)
          << report.substr(0, 3000);
    }
}

TEST_F(SmsVariantRun, SpinningBlockKeepsItsSpinUnderEveryVariant) {
  // A free block spinning about z at 2000 rad/s (0.4 rad over the run, its
  // centrifugal stretch building up): the internal forces have no moment, so
  // no variant may slow or speed the rotation: the part's spin about z stays
  // at 2000 rad/s within 0.5 %, the other components at zero, and the
  // physical kinetic energy within 1 % of its start.
  const std::string from = "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n0.04, 0.02, 0.02, 100, 0.0, 0.0\n";
  const std::string to = "P, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 2000\n0.04, 0.02, 0.02, 0.0, 0.0, 0.0\n";
  constexpr std::size_t kSpin = 24, kKinetic = 6;
  const char* const commands[] = {"", kCluster, "*SMS_CLUSTER\nP, 1, 3.0, 0.015, 1, 2.0\n",
                                  "*SMS_LINEAR\n1\nP, 1, 3.0, 4.0, 0.04, 0.02, 0.02\n1, 1, 1\n1, 1, 1\n1, 1, 1\n",
                                  "*SMS_ROLLING\n1\nP, 1, 1.0\n",
                                  "*FREQUENCY_CUTOFF\n\"b\"\n1\nP, 1, 3.0e-6, 0.0, 0.0, 0.0, 0\n0.0, 0.0\n"};
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    const bool rolling = std::string(command).find("ROLLING") != std::string::npos;
    std::string file = block("spin", command, from, to);
    if (rolling) {
      std::string t = read_file_text((dir_ / file).string());
      t.replace(t.find("2.0e-4, 0.9\n"), 12, "2.0e-4, 0.9, 3.2e-6\n");
      std::ofstream(dir_ / file) << t;
    }
    const RunResult r = run(file, "out");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto part = rows("out", "part.out");
    ASSERT_GT(part.size(), 10u);
    for (const auto& row : part) {
      if (row[1] != 1.0) continue;  // the rows of part 1, not the model's
      EXPECT_NEAR(row[kSpin + 2], 2000.0, 10.0) << "time " << row[0];
      EXPECT_NEAR(row[kSpin], 0.0, 1.0) << "time " << row[0];
      EXPECT_NEAR(row[kSpin + 1], 0.0, 1.0) << "time " << row[0];
      EXPECT_NEAR(row[kKinetic], part[0][kKinetic], 0.01 * part[0][kKinetic]) << "time " << row[0];
    }
  }
}

TEST_F(SmsVariantRun, EnergyBalanceCloses) {
  // The spinning, stretching block: the energy balance - the energy the
  // scaled mass holds and the relaxation removes included - stays at its
  // start. The rows swing by a few per cent about the balance (the
  // variants keep the kinetic energies of their own velocities); a blend
  // whose work were left out or taken
  // at the wrong velocity drifts by tens of per cent. The smoothing load (on
  // the block of quadratic hexahedra) closes it too, its removed energy
  // booked as damping energy. The frequency cut-off at twice the elements'
  // step does not conserve the physical energy: the filtered accelerations
  // derive from no potential, and it swings by about 5 % about its start;
  // the filter's non-physical kinetic energy and what it passes on close the
  // balance as for the others (it drifted by 10 %, 7.2 J of 73.8 J, while
  // the filter's energy appeared with no work and decayed into nothing).
  struct Case {
    const char* command;
    const char* from;
    const char* to;
    double limit = 0.05;
  };
  // Rolling scaling acts on the mass that a step target of 3.2 us adds.
  const Case cases[] = {
      {kCluster, "", ""},
      {"*SMS_CLUSTER\nP, 1, 3.0, 0.015, 0, 0.0\n", "", ""},
      {"*SMS_LINEAR\n1\nP, 1, 3.0, 0.0, 0.04, 0.02, 0.02\n1, 0, 0\n0, 1, 0\n0, 0, 1\n", "", ""},
      {"*SMS_LINEAR\n1\nP, 1, 3.0, 100.0, 0.04, 0.02, 0.02\n1, 0, 0\n0, 0, 0\n0, 0, 0\n", "", ""},
      {"*SMS_ROLLING\n1\nP, 1, 1.0\n", "2.0e-4, 0.9\n", "2.0e-4, 0.9, 3.2e-6\n"},
      {"*SMS_ROLLING\n1\nP, 1, 0.5\n", "2.0e-4, 0.9\n", "2.0e-4, 0.9, 3.2e-6\n"},
      {"*FREQUENCY_CUTOFF\n\"b\"\n1\nP, 1, 3.2e-6, 0.0, 0.0, 0.0, 0\n0.0, 0.0\n", "", ""},
      {"*CHANGE_P-ORDER\nP, 1, 2\n*LOAD_ELEMENT_SMOOTHING\n\"s\"\n3\nP, 1, 0.0, 0.0, 0.0, 0.0, 0.0\n", "1, 1, 8, 4, 4",
       "1, 1, 4, 2, 2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(run(block("energy", c.command, c.from, c.to), "out").status, 0);
    const auto r = rows("out", "energy.out");
    ASSERT_GT(r.size(), 10u);
    double scale = 0.0, worst = 0.0;
    // Scaled by the kinetic energies (physical and of the added mass) and
    // the elastic energy; from the second row on, as a step target's mass
    // is added in the first step.
    for (const auto& row : r) scale = std::max(scale, std::abs(row[7]) + std::abs(row[8]) + std::abs(row[kElastic]));
    for (std::size_t k = 1; k < r.size(); ++k) worst = std::max(worst, std::abs(r[k].back() - r[1].back()));
    EXPECT_LT(worst, c.limit * scale) << "energy balance drifts by " << worst << " J of " << scale << " J";
  }
}

TEST_F(SmsVariantRun, GpuPathGivesTheCpuResult) {
  // The variants and the frequency cut-off keep the acceleration step on the
  // CPU, also on the GPU path; the element update there runs on the engine
  // (1 and 8 worker threads give the same bits) in single precision,
  // so the paths agree to 5e-3 of each column's largest magnitude. part.out
  // ends with the id of the element of the smallest step, which ties.
  // Rolling scaling acts on the mass of a step target; the smoothing load on
  // the block of 4 x 2 x 2 quadratic hexahedra.
  struct Case {
    const char* command;
    const char* from;
    const char* to;
  };
  const Case cases[] = {
      {kCluster, "", ""},
      {"*SMS_LINEAR\n1\nP, 1, 3.0, 2.0, 0.04, 0.02, 0.02\n1, 1, 1\n1, 1, 1\n1, 1, 1\n", "", ""},
      {"*FREQUENCY_CUTOFF\n\"b\"\n1\nP, 1, 3.0e-6, 0.0, 0.0, 0.0, 0\n0.0, 0.0\n", "", ""},
      {"*SMS_ROLLING\n1\nP, 1, 0.5\n", "2.0e-4, 0.9\n", "2.0e-4, 0.9, 3.2e-6\n"},
      {"*CHANGE_P-ORDER\nP, 1, 2\n*LOAD_ELEMENT_SMOOTHING\n\"s\"\n3\nP, 1, 0.0, 0.0, 0.0, 0.0, 0.0\n", "1, 1, 8, 4, 4",
       "1, 1, 4, 2, 2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string file = block("block", c.command, c.from, c.to);
    ASSERT_EQ(run(file, "cpu").status, 0);
    const RunResult g = run(file, "gpu", "devices=1;threads=1");
    ASSERT_EQ(g.status, 0) << g.out << g.err;
    ASSERT_EQ(run(file, "gpu8", "devices=1;threads=8").status, 0);
    for (const char* series : {"energy.out", "part.out"}) {
      SCOPED_TRACE(series);
      // part.out: the spin vector in columns 24 to 26.
      EXPECT_EQ(compare_series(rows("cpu", series), rows("gpu", series), 5e-3, 31, {24, 26}), "");
      EXPECT_EQ(text("gpu8", series), text("gpu", series)) << "1 and 8 worker threads differ";
    }
  }
}

TEST_F(SmsVariantRun, FrequencyCutoffFiltersShortWavesWithoutDissipation) {
  // The free bar moving in its first mode (amplitude 1 m/s) and in mode 20
  // (0.1 m/s, waves of four elements), with a frequency cut-off over the
  // whole bar whose target is twice the elements' own step (the plain bar
  // is unstable above 1.1 times it): the first mode (antisymmetric about the
  // centre: half the difference of the end velocities) keeps its amplitude
  // within 1 %, and mode 20 (symmetric: half the sum) stays bounded.
  const int n = 40;
  std::ostringstream high;
  high.precision(12);
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j < 4; ++j)
      high << "*INITIAL_VELOCITY\nN, " << 4 * i + j + 1 << ", " << 0.1 * std::cos(20.0 * M_PI * i / n) << ", 0.0, 0.0\n";
  const std::string ends = "*OUTPUT_NODE\nN, " + std::to_string(4 * n + 1) + "\n";
  ASSERT_EQ(run(bar("plain", ""), "plain").status, 0);
  const double own = rows("plain", "dt.out").at(0).at(kElementStep);
  std::ostringstream cut;
  cut.precision(12);
  cut << "*FREQUENCY_CUTOFF\n\"whole bar\"\n7\nP, 1, " << 2.0 * own << ", 0.0, 0.0, 0.0, 0\n0.0, 0.0\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(bar("cut", high.str() + ends + cut.str()), "out", nullptr, route.option);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto dt = rows("out", "dt.out");
    ASSERT_GT(dt.size(), 10u);
    // The step grows by at most 10 % a step towards the target.
    EXPECT_NEAR(dt[40][1], 0.9 * 2.0 * own, 0.02 * own) << "the step follows the target";
    // node.out holds the two end nodes, row after row.
    const auto node = rows("out", "node.out");
    double low = 0.0, high_peak = 0.0, low_first = 0.0;
    for (std::size_t k = 0; k + 1 < node.size(); k += 2) {
      const double a = node[k][kNodeVelocity], b = node[k + 1][kNodeVelocity];
      if (node[k][0] < 2.0e-4) low_first = std::max(low_first, std::abs(a - b) / 2);
      if (node[k][0] > 6.0e-4) low = std::max(low, std::abs(a - b) / 2);
      high_peak = std::max(high_peak, std::abs(a + b) / 2);
    }
    EXPECT_NEAR(low, 1.0, 0.01) << "first mode amplitude at the end";
    EXPECT_NEAR(low_first, 1.0, 0.01);
    EXPECT_LT(high_peak, 0.15) << "mode 20 bounded";
    const std::string report = text("out", "korvane.info");
    EXPECT_NE(report.find("[ FREQUENCY CUTOFF ]\n\n  COMMAND ID                  7\n  TITLE                       whole bar\n"),
              std::string::npos)
        << report.substr(0, 3000);
    const auto rows_fc = rows("out", "frequency_cutoff.out");
    ASSERT_FALSE(rows_fc.empty());
    EXPECT_EQ(rows_fc.back()[1], 7.0);
    EXPECT_GT(rows_fc.back()[2], 0.0) << "the filter acts (critical wave length)";
  }
}

TEST_F(SmsVariantRun, ElementSmoothingDampsOnlyTheMotionTheCornersDoNotCarry) {
  // The block made of 4 x 2 x 2 quadratic hexahedra. Moving rigidly (a
  // translation and a spin) its velocities are linear in every element, so
  // the smoothing removes nothing; with vx = 2e4 (x - 0.04)^2 the edge, face
  // and interior nodes depart from their corners' interpolation, the
  // smoothing takes kinetic energy into the damping energy (energy.out column
  // 13), and the momentum of the free block stays as it was.
  const std::string rigid_from = "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n0.04, 0.02, 0.02, 100, 0.0, 0.0\n";
  const std::string rigid_to =
      "P, 1, 10.0, -4.0, 2.0, 0.0, 0.0, 100\n0.04, 0.02, 0.02, 0.0, 0.0, 0.0\n*CHANGE_P-ORDER\nP, 1, 2\n";
  const std::string curved_to =
      "P, 1, fcn(5), 0.0, 0.0\n0, 0, 0, 0, 0, 0, 0\n*CHANGE_P-ORDER\nP, 1, 2\n*FUNCTION\n5, 0, 0, 0, 0, 0\n"
      "2.0e4 * (x - 0.04) * (x - 0.04)\n";
  const std::string smoothing = "*LOAD_ELEMENT_SMOOTHING\n\"smooth\"\n3\nP, 1, 0.0, 0.0, 0.0, 0.0, 0.0\n";
  auto quadratic = [&](const std::string& name, const std::string& to, const std::string& added) {
    std::string file = block(name, added, rigid_from, to);
    std::string text = read_file_text((dir_ / file).string());
    text.replace(text.find("1, 1, 8, 4, 4"), 13, "1, 1, 4, 2, 2");
    std::ofstream(dir_ / file) << text;
    return file;
  };
  constexpr std::size_t kDamping = 13, kKinetic = 7, kMomentum = 15;
  ASSERT_EQ(run(quadratic("plain", rigid_to, ""), "plain").status, 0);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(quadratic("rigid", rigid_to, smoothing), "out", nullptr, route.option);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto e = rows("out", "energy.out"), plain = rows("plain", "energy.out");
    ASSERT_EQ(e.size(), plain.size());
    for (std::size_t k = 0; k < e.size(); ++k) {
      EXPECT_LT(std::abs(e[k][kDamping]), 1e-6 * e[0][kKinetic]) << "time " << e[k][0];
      EXPECT_NEAR(e[k][kKinetic], plain[k][kKinetic], 1e-6 * plain[0][kKinetic]) << "time " << e[k][0];
    }
    const std::string report = text("out", "korvane.info");
    EXPECT_NE(report.find("[ ELEMENT SMOOTHING ]\n\n  COMMAND ID                  3\n  TITLE                       smooth\n"
                          "  Entity type                 Part\n  Entity ID                   1\n"),
              std::string::npos)
        << report.substr(0, 3000);
    EXPECT_NE(report.find("  Number of elements          16\n"), std::string::npos);
  }
  ASSERT_EQ(run(quadratic("curved", curved_to, smoothing), "curved").status, 0);
  const auto e = rows("curved", "energy.out");
  EXPECT_GT(e.back()[kDamping], 0.2 * e[0][kKinetic]) << "kinetic energy of the higher-order nodes taken out";
  const auto part = rows("curved", "part.out");
  ASSERT_GT(part.size(), 10u);
  for (const auto& row : part)
    for (int d = 0; d < 3; ++d)
      EXPECT_NEAR(row[kMomentum + d], part[0][kMomentum + d], 1e-5 * std::abs(part[0][kMomentum]) + 1e-9) << "time " << row[0];
}

TEST_F(SmsVariantRun, BadInputStopsAtTheCommand) {
  struct Case {
    const char* command;
    const char* message;
  };
  const Case cases[] = {{"*SMS_CLUSTER\nP, 99, 3.0, 0.0, 0, 0.0\n", " Invalid part ID"},
                        {"*SMS_CLUSTER\nP, 1, 3.0, 0.0, 0, 0.0\n*SMS_CLUSTER\nP, 1, 1.0, 0.0, 0, 0.0\n",
                         " Node can only occur in one cluster"},
                        {"*SMS_LINEAR\n1\nP, 1, 3.0, -2.0, 0.0, 0.0, 0.0\n1, 1, 1\n1, 1, 1\n1, 1, 1\n",
                         " Relaxation base of linear mass scaling must not be negative"},
                        {"*SMS_ROLLING\n1\nP, 1, 1.0\n*CURVE\n4\n0, 1000.0\n10, 1000.0\n*LOAD_GRAVITY\n3, 4, 0, 0, 1.0\n",
                         " Gravity on added mass can not be combined with *SMS_ROLLING"}};
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.command);
      const RunResult r = run(block("bad", c.command), "out", nullptr, route.option);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    }
  // Fields that carry no meaning take a value with one warning at the field
  // in the message file, and the scaling runs as without it.
  struct Unused {
    const char* given;
    const char* sound;
    int row, field;
    const char* command;
  } const unused[] = {{"*SMS_CLUSTER\nP, 1, 3.0, 0.0, 0, 0.0, 1.0\n", "*SMS_CLUSTER\nP, 1, 3.0, 0.0, 0, 0.0\n", 1, 7,
                       "SMS_CLUSTER"},
                      {"*SMS_ROLLING\n\"r\"\n1\nP, 1, 1.0, 7.0\n", "*SMS_ROLLING\n\"r\"\n1\nP, 1, 1.0\n", 3, 4,
                       "SMS_ROLLING"}};
  for (const Route& route : kRoutes)
    for (const Unused& u : unused) {
      SCOPED_TRACE(std::string(route.label) + ": " + u.given);
      ASSERT_EQ(run(block("sound", u.sound), "sound", nullptr, route.option).status, 0);
      const std::string file = block("given", u.given);
      const std::string deck = read_file_text((dir_ / file).string());
      const int line = static_cast<int>(std::count(deck.begin(), deck.begin() + static_cast<std::ptrdiff_t>(
                                                                                   deck.find(u.given)), '\n')) + 1 + u.row;
      const RunResult r = run(file, "given", nullptr, route.option);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      const std::string messages = text("given", "korvane.err");
      const std::string record = std::string("#W#") + u.command + "#given.k#" + std::to_string(line) + "," +
                                 std::to_string(u.field) + "#Field not read by this program; it has no effect: field " +
                                 std::to_string(u.field) + " = ";
      EXPECT_NE(messages.find(record), std::string::npos) << messages;
      EXPECT_EQ(messages.find("#W#", messages.find(record) + 1), std::string::npos) << "one warning\n" << messages;
      EXPECT_EQ(text("given", "energy.out"), text("sound", "energy.out"));
    }
}

}  // namespace
