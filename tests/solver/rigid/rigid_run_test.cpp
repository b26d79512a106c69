// Rigid bodies through the binary: free spin about the principal axes, the
// flip about the intermediate axis against an independent integration of
// Euler's equations, a rigid impactor dropped under gravity onto a clamped
// plate and one hitting a free plate (CPU and GPU paths), both deck routes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

const std::string kDecks = std::string(KORVANE_TEST_DECKS) + "/rigid/";

std::string safe(std::string name) {
  for (char& ch : name)
    if (ch == '/') ch = '_';
  return name;
}

// Columns (0-based) of rigid.out rows: time, id, d, v, a, r, ohm, f, m, wext.
constexpr size_t kD = 2, kV = 5, kR = 11, kOhm = 14, kF = 17;
// energy.out: rigid body kinetic energy, external work, balance (last).
constexpr size_t kRigidKinetic = 6, kExternal = 11;
// part.out: part id, momentum.
constexpr size_t kPartId = 1, kPartMx = 15;

class RigidRun : public ::testing::Test {
 public:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_rigid_body_" + std::to_string(getpid()) + "_" + safe(info->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Runs a deck (a file of tests/decks/rigid, or text written to the run
  // folder) into folder `out`.
  RunResult run(const std::string& deck, const std::string& out = "out", const std::string& options = "",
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

std::string deck_text(const std::string& name) { return read_file_text(kDecks + name); }

std::string replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The principal moments the body reports in the run report, about x, y, z
// (the block's axes are principal).
std::array<double, 3> reported_moments(const std::string& report) {
  std::array<double, 3> I{0, 0, 0};
  const size_t at = report.find("  Rotational inertia");
  if (at == std::string::npos) return I;
  std::istringstream in(report.substr(at));
  std::string line;
  for (int row = 0; row < 3 && std::getline(in, line); ++row) {
    std::istringstream f(line.substr(30));
    double v[3] = {0, 0, 0};
    f >> v[0] >> v[1] >> v[2];
    I[static_cast<size_t>(row)] = v[row];
  }
  return I;
}

// Free spin about each principal axis: spin, kinetic energy and hence the
// angular momentum stay at their start values to round-off; the rotation
// grows as w t.
TEST_F(RigidRun, FreeSpinAboutEachPrincipalAxisKeepsSpinAndEnergy) {
  const std::string base = deck_text("spin_free.k");
  const char* spins[3] = {"50.0, 0.0, 0.0", "0.0, 50.0, 0.0", "0.0, 0.0, 50.0"};
  for (int axis = 0; axis < 3; ++axis) {
    SCOPED_TRACE("axis " + std::to_string(axis));
    const std::string out = "out" + std::to_string(axis);
    const std::string deck =
        write("spin" + std::to_string(axis) + ".k", replace(base, "0.0, 0.0, 50.0\n0.0, 0.0, 0.0", std::string(spins[axis]) + "\n0.0, 0.0, 0.0"));
    const RunResult r = run(deck, out);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rigid = rows(out, "rigid.out");
    ASSERT_GE(rigid.size(), 40u);
    double worst_spin = 0.0, worst_offaxis = 0.0, worst_rotation = 0.0;
    for (const auto& row : rigid) {
      worst_spin = std::max(worst_spin, std::abs(row[kOhm + axis] - 50.0));
      for (int d = 0; d < 3; ++d)
        if (d != axis) worst_offaxis = std::max(worst_offaxis, std::abs(row[kOhm + d]));
      worst_rotation = std::max(worst_rotation, std::abs(row[kR + axis] - 50.0 * (row[0] + 1e-4)));
    }
    EXPECT_LT(worst_spin, 1e-9 * 50.0) << "spin about the axis drifts by " << worst_spin << " rad/s";
    EXPECT_LT(worst_offaxis, 1e-9 * 50.0) << "spin off the axis reaches " << worst_offaxis << " rad/s";
    EXPECT_LT(worst_rotation, 1e-6 * 25.0) << "accumulated rotation off w t by " << worst_rotation << " rad";
    EXPECT_GT(50.0 * rigid.back()[0], 3.0 * M_PI) << "too few turns";
    const auto energy = rows(out, "energy.out");
    ASSERT_GE(energy.size(), 10u);
    const double e0 = energy.front()[kRigidKinetic];
    const auto I = reported_moments(text(out, "korvane.info"));
    EXPECT_NEAR(e0, 0.5 * I[static_cast<size_t>(axis)] * 2500.0, 1e-4 * e0) << "kinetic energy is not I w^2 / 2";
    for (const auto& row : energy)
      EXPECT_NEAR(row[kRigidKinetic], e0, 1e-9 * e0) << "rigid kinetic energy drifts at t = " << row[0];
  }
}

// A rigid body alone and no maximum step: nothing bounds the step, which
// turns the body by 0.01 rad (0.9 x 0.01 / w at the default scale factor),
// less than a thousandth of the run and the output intervals; the spin and
// the kinetic energy stay, the rotation grows as w t. With a maximum step
// that step is taken, as given.
TEST_F(RigidRun, BodyAloneWithoutAMaximumStepTurnsAHundredthOfARadianAStep) {
  const double w = 500.0, end = 0.05;
  std::string base = replace(deck_text("spin_free.k"), "0.0, 0.0, 50.0\n0.0, 0.0, 0.0", "0.0, 0.0, 500.0\n0.0, 0.0, 0.0");
  base = replace(base, "*OUTPUT\n0.01, 0.005\n", "*OUTPUT\n0.01, 0.001\n");
  struct Case {
    const char* name;
    const char* time;
    double step;
  } cases[] = {{"free", "*TIME\n0.05\n", 0.9 * 0.01 / w}, {"bounded", "*TIME\n0.05, 0.0, 0.0, 1.0e-5\n", 1.0e-5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string deck = write(std::string(c.name) + ".k", replace(base, "*TIME\n0.5, 0.0, 0.0, 1.0e-4\n", c.time));
    const RunResult r = run(deck, c.name);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto steps = rows(c.name, "dt.out");
    ASSERT_GT(steps.size(), 10u);
    // (The last row shows the step trimmed to the end time.)
    for (size_t k = 0; k + 1 < steps.size(); ++k)
      EXPECT_NEAR(steps[k][1], c.step, 1e-6 * c.step) << "step at t = " << steps[k][0];
    EXPECT_NEAR(steps.back()[13], end / c.step, 2.0) << "steps taken";
    const auto rigid = rows(c.name, "rigid.out");
    ASSERT_GE(rigid.size(), 40u);
    for (size_t k = 0; k + 1 < rigid.size(); ++k) {
      const auto& row = rigid[k];
      EXPECT_NEAR(row[kOhm + 2], w, 1e-9 * w) << "spin at t = " << row[0];
      EXPECT_NEAR(row[kR + 2], w * (row[0] + c.step), 1e-6 * w * end) << "rotation at t = " << row[0];
    }
    const auto energy = rows(c.name, "energy.out");
    ASSERT_GE(energy.size(), 10u);
    const double e0 = energy.front()[kRigidKinetic];
    ASSERT_GT(e0, 0.0);
    for (const auto& row : energy)
      EXPECT_NEAR(row[kRigidKinetic], e0, 1e-9 * e0) << "rigid kinetic energy drifts at t = " << row[0];
  }
}

// Euler's equations in the body frame, integrated by fourth-order
// Runge-Kutta with a small step.
std::map<long, double> euler_speed(const std::array<double, 3>& I, std::array<double, 3> w, double end, double every) {
  auto f = [&](const std::array<double, 3>& v) {
    return std::array<double, 3>{(I[1] - I[2]) * v[1] * v[2] / I[0], (I[2] - I[0]) * v[2] * v[0] / I[1],
                                 (I[0] - I[1]) * v[0] * v[1] / I[2]};
  };
  std::map<long, double> speed;
  const double h = 1e-5;
  const long per = std::lround(every / h);
  for (long k = 1; k * h <= end + 0.5 * h; ++k) {
    const auto k1 = f(w);
    std::array<double, 3> t1, t2, t3;
    for (int i = 0; i < 3; ++i) t1[i] = w[i] + 0.5 * h * k1[i];
    const auto k2 = f(t1);
    for (int i = 0; i < 3; ++i) t2[i] = w[i] + 0.5 * h * k2[i];
    const auto k3 = f(t2);
    for (int i = 0; i < 3; ++i) t3[i] = w[i] + h * k3[i];
    const auto k4 = f(t3);
    for (int i = 0; i < 3; ++i) w[i] += h / 6.0 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
    if (k % per == 0) speed[k / per] = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  }
  return speed;
}

// A spin about the intermediate axis with a 1 % perturbation flips over as
// Euler's equations predict: the spin magnitude (the same in every frame)
// follows the independent integration through the flip.
TEST_F(RigidRun, SpinAboutTheIntermediateAxisFlipsAsEulersEquationsPredict) {
  const RunResult r = run(kDecks + "spin_flip.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto I = reported_moments(text("out", "korvane.info"));
  ASSERT_LT(I[0], I[1]);
  ASSERT_LT(I[1], I[2]);
  const auto expected = euler_speed(I, {0.2, 20.0, 0.2}, 1.2, 0.05);
  std::map<long, double> got;
  for (const auto& row : rows("out", "rigid.out")) {
    const double k = row[0] / 0.05;
    if (std::abs(k - std::round(k)) < 1e-6)
      got[std::lround(k)] = std::sqrt(row[kOhm] * row[kOhm] + row[kOhm + 1] * row[kOhm + 1] + row[kOhm + 2] * row[kOhm + 2]);
  }
  ASSERT_GE(got.size(), 20u);
  double peak_expected = 0.0, peak_got = 0.0, t_expected = 0.0, t_got = 0.0;
  for (const auto& [k, s] : got) {
    auto it = expected.find(k);
    if (it == expected.end()) continue;
    EXPECT_NEAR(s, it->second, 0.005 * it->second) << "spin magnitude at t = " << 0.05 * k;
    if (it->second > peak_expected) peak_expected = it->second, t_expected = 0.05 * k;
    if (s > peak_got) peak_got = s, t_got = 0.05 * k;
  }
  // The flip happens within the run (the spin magnitude rises by 8 % at it).
  EXPECT_GT(peak_expected, 1.05 * 20.0);
  EXPECT_NEAR(t_got, t_expected, 0.051) << "the flip comes at " << t_got << " s instead of " << t_expected << " s";
}

// Free fall under gravity g through the gap h: the contact begins at
// sqrt(2 h / g); the energy balance holds through the impact; the GPU path
// (plate, contact and time integration on the engine, the rigid body step on
// the host) gives the same motion.
TEST_F(RigidRun, ImpactorDroppedOntoAPlateFallsFreelyAndKeepsTheEnergyBalance) {
  const double g = 1000.0, h = 0.01, m = 0.04 * 0.04 * 0.04 * 7800.0;
  std::map<std::string, std::vector<double>> last_rows;
  for (const char* emulation : {static_cast<const char*>(nullptr), "devices=1"}) {
    const std::string path = emulation ? "gpu" : "cpu";
    SCOPED_TRACE(path);
    const RunResult r = run(kDecks + "drop_plate.k", path, "", emulation);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto contact = rows(path, "contact.out");
    double first = -1.0;
    for (const auto& row : contact)
      if (first < 0.0 && (row[2] != 0.0 || row[3] != 0.0 || row[4] != 0.0)) first = row[0];
    const double expected = std::sqrt(2.0 * h / g);
    EXPECT_NEAR(first, expected, 0.005 * expected) << "contact began at " << first << " s";
    const auto rigid = rows(path, "rigid.out");
    ASSERT_FALSE(rigid.empty());
    // Before the impact the body falls as x = g t^2 / 2 with the force m g.
    for (const auto& row : rigid) {
      if (row[0] > 0.9 * expected) break;
      EXPECT_NEAR(row[kV + 2], -g * row[0], 0.002 * g * expected) << "velocity at t = " << row[0];
      EXPECT_NEAR(row[kD + 2], -0.5 * g * row[0] * row[0], 0.002 * h) << "displacement at t = " << row[0];
      EXPECT_NEAR(row[kF + 2], -m * g, 1e-6 * m * g) << "force at t = " << row[0];
    }
    const auto energy = rows(path, "energy.out");
    double largest = 0.0, worst = 0.0;
    for (const auto& row : energy) largest = std::max(largest, row[kExternal]);
    for (const auto& row : energy) worst = std::max(worst, std::abs(row.back()));
    EXPECT_GT(largest, 0.99 * m * g * h) << "gravity did less work than the fall through the gap";
    EXPECT_LT(worst, 0.02 * largest) << "energy balance off by " << worst << " J of " << largest << " J";
    // The impactor bounces back up.
    EXPECT_GT(rigid.back()[kV + 2], 0.0);
    last_rows[path] = rigid.back();
  }
  ASSERT_EQ(last_rows.size(), 2u);
  for (size_t c = kD; c < kD + 6; ++c)
    EXPECT_NEAR(last_rows["gpu"][c], last_rows["cpu"][c], 1e-3 * std::max(1.0, std::abs(last_rows["cpu"][c])))
        << "column " << c << " of rigid.out differs between the paths";
}

// A rigid impactor hits a free plate: the momentum it loses is the momentum
// the plate takes (total momentum kept), and the energy balance holds; the
// same on the GPU path and on the keyword route.
TEST_F(RigidRun, ImpactorHittingAFreePlateHandsOverItsMomentum) {
  const double m = 0.04 * 0.04 * 0.04 * 7800.0, v = 5.0;
  struct Path {
    const char* name;
    const char* options;
    const char* emulation;
  } paths[] = {{"cpu", "", nullptr}, {"keyword", "--disable-new-parser", nullptr}, {"gpu", "", "devices=1"}};
  std::map<std::string, std::string> rigid_text;
  for (const Path& p : paths) {
    SCOPED_TRACE(p.name);
    const RunResult r = run(kDecks + "impact_free_plate.k", p.name, p.options, p.emulation);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto parts = rows(p.name, "part.out");
    std::map<int, std::vector<double>> last;
    double worst_total = 0.0;
    for (const auto& row : parts) {
      last[static_cast<int>(row[kPartId])] = row;
      if (static_cast<int>(row[kPartId]) == 0) worst_total = std::max(worst_total, std::abs(row[kPartMx + 2] + m * v));
    }
    EXPECT_LT(worst_total, 0.02 * m * v) << "total momentum off by " << worst_total << " Ns";
    const double impactor = last[2][kPartMx + 2], plate = last[1][kPartMx + 2];
    EXPECT_GT(impactor, -0.5 * m * v) << "the impactor kept most of its momentum";
    EXPECT_NEAR(plate, -m * v - impactor, 0.02 * m * v) << "momentum handed over";
    const auto rigid = rows(p.name, "rigid.out");
    ASSERT_FALSE(rigid.empty());
    EXPECT_NEAR(m * rigid.back()[kV + 2], impactor, 0.02 * m * v) << "rigid.out and part.out disagree";
    const auto energy = rows(p.name, "energy.out");
    ASSERT_FALSE(energy.empty());
    const double e0 = 0.5 * m * v * v;
    EXPECT_NEAR(energy.front()[kRigidKinetic], e0, 1e-6 * e0);
    for (const auto& row : energy)
      EXPECT_NEAR(row.back(), e0, 0.02 * e0) << "energy balance at t = " << row[0];
    rigid_text[p.name] = text(p.name, "rigid.out");
  }
  EXPECT_EQ(rigid_text["cpu"], rigid_text["keyword"]) << "the deck routes give different motions";
}

struct Route {
  const char* name;
  const char* option;
};
constexpr Route kRoutes[] = {{"reader", ""}, {"keyword", "--disable-new-parser"}};

// *RIGID_BODY_DAMPING between two free bodies of mass m: the relative
// velocity decays as exp(-c (2 / m) t), the total momentum stays. The motion
// energy m exp(-2 c (2 / m) t) the damper takes is its damping energy, so the
// energy balance holds; on the GPU path too.
TEST_F(RigidRun, DampingBetweenTwoBodiesDecaysTheirRelativeVelocity) {
  constexpr Route gpu{"gpu", "--gpu 0"};
  for (const Route& route : {kRoutes[0], kRoutes[1], gpu}) {
    SCOPED_TRACE(route.name);
    const RunResult r = run(kDecks + "damping.k", route.name, route.option);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    constexpr size_t kDamping = 13;
    const double e0 = 62.4;
    const auto energy = rows(route.name, "energy.out");
    ASSERT_GE(energy.size(), 15u);
    for (const auto& row : energy) {
      const double taken = e0 * (1.0 - std::exp(-20.0 * row[0]));
      EXPECT_NEAR(row[kDamping], taken, 2e-3 * e0) << "damping energy at t = " << row[0];
      EXPECT_NEAR(row[kRigidKinetic] + row[kDamping], e0, 2e-3 * e0) << "kinetic and damping energy at t = " << row[0];
      EXPECT_NEAR(row.back(), e0, 2e-3 * e0) << "energy balance at t = " << row[0];
    }
    std::map<double, std::array<double, 2>> v;
    for (const auto& row : rows(route.name, "rigid.out")) v[row[0]][static_cast<int>(row[1]) - 1] = row[kV];
    ASSERT_GE(v.size(), 15u);
    const double k = 312.0 * 2.0 / 62.4, dt = 1e-4;
    for (const auto& [t, ab] : v) {
      // A row shows the velocity at the middle of the step after t.
      const double expected = std::exp(-k * (t + 0.5 * dt));
      EXPECT_NEAR(ab[0], expected, 2e-3 * expected) << "body 1 at t = " << t;
      EXPECT_NEAR(ab[0] + ab[1], 0.0, 1e-12) << "momentum at t = " << t;
    }
  }
}

// *RIGID_BODY_INERTIA gives the mass, centre and tensor: the spin energy is
// I_zz w^2 / 2 with the given I_zz.
TEST_F(RigidRun, InertiaCommandOverridesTheComputedInertia) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    const RunResult r = run(kDecks + "inertia.k", route.name, route.option);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The second line holds six reals on both routes.
    EXPECT_EQ(r.out.find("mismatch"), std::string::npos) << r.out;
    const auto I = reported_moments(text(route.name, "korvane.info"));
    EXPECT_EQ(I[0], 3.0);
    EXPECT_EQ(I[1], 4.0);
    EXPECT_EQ(I[2], 5.0);
    EXPECT_NE(text(route.name, "korvane.info").find("  Mass                        100.0\n"), std::string::npos);
    for (const auto& row : rows(route.name, "energy.out"))
      EXPECT_NEAR(row[kRigidKinetic], 0.5 * 5.0 * 2500.0, 1e-9 * 6250.0) << "at t = " << row[0];
  }
}

// Two parts merged into one body and an elastic cube added to it: one body
// (rows of the master part only), constant spin and energy, the added cube
// turns with the body without straining; the deck functions read the body's
// rotation and displacement.
// Without *RIGID_BODY_UPDATE the body coupled to the cube moves its nodes
// by the velocity form; the cube must not strain there either.
TEST_F(RigidRun, MergedPartsAndAddedNodesMoveAsOneBody) {
  const std::string base = deck_text("merge_add_nodes.k");
  const std::pair<std::string, std::string> updates[] = {{"exact", base},
                                                         {"velocity", replace(base, "*RIGID_BODY_UPDATE\n2\n", "")}};
  for (const auto& [update, deck_body] : updates) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.name + std::string(" ") + update);
      const std::string out = std::string(route.name) + "_" + update;
      const RunResult r = run(write(out + ".k", deck_body), out, route.option);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string report = text(out, "korvane.info");
      EXPECT_NE(report.find("  Slave parts:"), std::string::npos);
      EXPECT_NE(report.find("  Number of added nodes       8\n"), std::string::npos);
      const auto rigid = rows(out, "rigid.out");
      ASSERT_GE(rigid.size(), 20u);
      for (const auto& row : rigid) {
        EXPECT_EQ(row[1], 1.0) << "a second body at t = " << row[0];
        EXPECT_NEAR(row[kOhm + 2], 20.0, 1e-9) << "spin at t = " << row[0];
      }
      const auto energy = rows(out, "energy.out");
      for (const auto& row : energy) {
        EXPECT_NEAR(row[kRigidKinetic], energy.front()[kRigidKinetic], 1e-9 * energy.front()[kRigidKinetic]);
        EXPECT_NEAR(row.back(), energy.front().back(), 1e-6 * energy.front().back()) << "balance at t = " << row[0];
      }
      double kinetic = 0.0;
      for (const auto& row : rows(out, "part.out"))
        if (static_cast<int>(row[1]) == 3) {
          kinetic = std::max(kinetic, row[6]);
          EXPECT_LT(std::abs(row[9]), 1e-9) << "the added cube strains at t = " << row[0];
        }
      EXPECT_GT(kinetic, 10.0) << "the added cube does not move";
      // The centre of gravity lies about 2.5 mm off the spin axis: the body
      // drifts at about 20 x 0.0025 m/s along -x.
      const auto rz = rows(out, "function_000901.out");
      const auto dx = rows(out, "function_000902.out");
      ASSERT_GE(rz.size(), 20u);
      ASSERT_GE(dx.size(), 20u);
      for (const auto& row : rz) EXPECT_NEAR(row[1], 20.0 * row[0], 20.0 * 1.5e-4) << "rzp at t = " << row[0];
      const double drift = rigid.front()[kV];
      EXPECT_NEAR(drift, -20.0 * 0.0025, 0.02 * 20.0 * 0.0025);
      for (const auto& row : dx)
        EXPECT_NEAR(row[1], 1.0 + drift * row[0], 1e-6 + std::abs(drift) * 1.5e-4) << "dxp at t = " << row[0];
    }
  }
}

// Commands of rigid bodies that name what cannot be: each stops at its
// command with its message on both deck routes.
TEST_F(RigidRun, BadRigidBodyCommandsStopWithTheirMessage) {
  const std::string base = deck_text("damping.k");
  struct Bad {
    const char* from;
    const char* to;
    const char* message;
  } bad[] = {
      {"1, 2, 312.0, 0.0, 0.0", "1, 9, 312.0, 0.0, 0.0", " Invalid part ID"},
      {"*MAT_RIGID\n1,", "*MAT_ELASTIC\n2, 7800.0, 210.0e9, 0.3\n*MAT_RIGID\n1,", ""},
      {"*RIGID_BODY_UPDATE", "*RIGID_BODY_INERTIA\n1, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0, 1.0\n0.0, 0.0, 0.0\n*RIGID_BODY_UPDATE",
       " Mass must be positive"},
      {"*RIGID_BODY_UPDATE", "*RIGID_BODY_INERTIA\n8, 1.0\n0.0\n*RIGID_BODY_UPDATE", " Invalid part ID"},
      {"*RIGID_BODY_UPDATE", "*SET_PART\n5\n1, 3\n*RIGID_BODY_MERGE\n5\n*RIGID_BODY_UPDATE",
       " Part set contains deformable part"},
      {"*RIGID_BODY_UPDATE", "*RIGID_BODY_ADD_NODES\n7\n3, P, 1\n*RIGID_BODY_UPDATE", " Part must be rigid"},
      {"*RIGID_BODY_UPDATE", "*CONNECTOR_RIGID\n\"c\"\n5, P, 1\n*RIGID_BODY_UPDATE", " Invalid entity type"},
  };
  // Part 3, an elastic cube, for the commands that name a deformable part.
  const std::string with_deformable =
      replace(base, "*RIGID_BODY_DAMPING",
              "*COMPONENT_BOX\n\"c\"\n3, 3, 1, 1, 1\n0.5, 0.5, 0.5, 0.6, 0.6, 0.6\n*MAT_ELASTIC\n2, 7800.0, 210.0e9, "
              "0.3\n*PART\n3, 2\n*RIGID_BODY_DAMPING");
  int k = 0;
  for (const Bad& b : bad) {
    if (b.message[0] == '\0') continue;
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(b.to) + " " + route.name);
      const std::string name = "bad" + std::to_string(k++);
      const std::string deck = write(name + ".k", replace(with_deformable, b.from, b.to));
      const RunResult r = run(deck, name, route.option);
      EXPECT_NE(r.status, 0) << r.out;
      EXPECT_NE(r.out.find(b.message), std::string::npos) << r.out;
    }
  }
  // Damping that names a deformable part.
  const std::string deck = write("bad_damping.k", replace(with_deformable, "1, 2, 312.0", "1, 3, 312.0"));
  const RunResult r = run(deck, "bad_damping");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find(" Part must be rigid"), std::string::npos) << r.out;
}

// A force F and a moment T on a rigid part (isotropic cube of mass m and
// moment I): a = F / m exactly from the first step, v = F t / m,
// x = F t^2 / (2 m), w = T t / I; the energy balance holds.
TEST_F(RigidRun, ForceAndMomentOnARigidPartAccelerateItsBody) {
  const double m = 62.4, F = 624.0, T = 5.0, dt = 1e-4;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    const RunResult r = run(kDecks + "load_force.k", route.name, route.option);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto I = reported_moments(text(route.name, "korvane.info"));
    const auto rigid = rows(route.name, "rigid.out");
    ASSERT_GE(rigid.size(), 15u);
    for (const auto& row : rigid) {
      // A row at t shows the step to t + dt: velocities at its middle.
      const double t = row[0] + dt;
      EXPECT_NEAR(row[kV + 3], F / m, 1e-9 * F / m) << "ax at t = " << row[0];
      EXPECT_NEAR(row[kV], F / m * (t - 0.5 * dt), 1e-5 * F / m * t) << "vx at t = " << row[0];
      EXPECT_NEAR(row[kD], 0.5 * F / m * t * t, 1e-3 * 0.5 * F / m * t * t + 1e-9) << "dx at t = " << row[0];
      EXPECT_NEAR(row[kOhm + 2], T / I[2] * (t - 0.5 * dt), 1e-4 * T / I[2] * t) << "spin at t = " << row[0];
    }
    const auto energy = rows(route.name, "energy.out");
    const double work = energy.back()[kExternal];
    EXPECT_GT(work, 0.0);
    for (const auto& row : energy) EXPECT_LT(std::abs(row.back()), 1e-4 * work) << "energy balance at t = " << row[0];
  }
}

// A teleport of a rigid part moves and turns the body and gives it the new
// velocity: the body goes on with it, and the kinetic energy it gains is
// booked once as external work.
TEST_F(RigidRun, TeleportMovesTheBodyAndSetsItsVelocity) {
  const RunResult r = run(kDecks + "teleport.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_NE(r.out.find("Teleportation ID 4 active at time"), std::string::npos) << r.out;
  const auto rigid = rows("out", "rigid.out");
  ASSERT_FALSE(rigid.empty());
  const auto& last = rigid.back();
  EXPECT_NEAR(last[kV], 0.0, 1e-12);
  EXPECT_NEAR(last[kV + 2], -2.0, 1e-12);
  EXPECT_NEAR(last[kOhm + 2], 0.0, 1e-12);
  // Lifted by 1 m at about 10 ms, then falling at 2 m/s.
  EXPECT_NEAR(last[kD + 2], 1.0 - 2.0 * (last[0] + 1e-4 - 0.0101), 5e-4);
  const auto energy = rows("out", "energy.out");
  const double m = 62.4;
  EXPECT_NEAR(energy.back()[kRigidKinetic], 0.5 * m * 4.0, 1e-9 * m);
  for (const auto& row : energy)
    EXPECT_NEAR(row.back(), energy.front().back(), 1e-6 * energy.front().back()) << "energy balance at t = " << row[0];
}

// A rigid connector over all nodes of an elastic cube spinning at 20 rad/s:
// the cube moves as one body (a row of the connector in
// connector_rigid.out, constant velocity and spin), every node it holds
// stays on its rigid path c0 + v t + R(w t) r0 (the print precision of
// node.out) and the cube takes no strain energy, on both routes.
TEST_F(RigidRun, RigidConnectorMovesTheNodesItHoldsAsOneBody) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    const RunResult r = run(kDecks + "connector.k", route.name, route.option);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string report = text(route.name, "korvane.info");
    EXPECT_NE(report.find("[ RIGID CONNECTORS ]"), std::string::npos);
    EXPECT_NE(text(route.name, "connector_rigid.out").find("#%holder"), std::string::npos);
    const auto rows_c = rows(route.name, "connector_rigid.out");
    ASSERT_GE(rows_c.size(), 10u);
    for (const auto& row : rows_c) {
      EXPECT_EQ(row[1], 3.0);
      EXPECT_NEAR(row[kV], 1.0, 1e-9);
      EXPECT_NEAR(row[kOhm + 2], 20.0, 1e-9);
    }
    const std::map<int, std::array<double, 3>> start = {{1, {-0.05, -0.05, -0.05}}, {27, {0.05, 0.05, 0.05}}};
    size_t checked = 0;
    for (const auto& row : rows(route.name, "node.out")) {
      const auto& r0 = start.at(static_cast<int>(row[1]));
      const double t = row[0], c = std::cos(20.0 * t), s = std::sin(20.0 * t);
      EXPECT_NEAR(row[2], t + c * r0[0] - s * r0[1], 6e-6) << "node " << row[1] << " at t = " << t;
      EXPECT_NEAR(row[3], s * r0[0] + c * r0[1], 6e-6) << "node " << row[1] << " at t = " << t;
      EXPECT_NEAR(row[4], r0[2], 6e-6) << "node " << row[1] << " at t = " << t;
      ++checked;
    }
    EXPECT_GE(checked, 20u);
    double kinetic = 0.0, elastic = 0.0;
    for (const auto& row : rows(route.name, "part.out"))
      if (static_cast<int>(row[1]) == 1) kinetic = row[6], elastic = std::max(elastic, row[9]);
    EXPECT_GT(kinetic, 7.7);
    EXPECT_LT(elastic, 1e-9 * kinetic) << "the cube the connector holds strains";
    const auto energy = rows(route.name, "energy.out");
    for (const auto& row : energy)
      EXPECT_NEAR(row.back(), energy.front().back(), 1e-6 * kinetic) << "energy balance at t = " << row[0];
  }
}

// spring_connector.k: the rigid connector's nodes carry only the springs'
// mass, which is theirs before the body is formed. The connector holds its
// nodes 1 m apart (formed without that mass, it let them fly apart to
// 1.41 m), the total momentum stays 4 kg m/s along x, the spin momentum
// about the centre 25 kg m2/s, the energy balance holds, on both deck routes
// and the GPU path. A connector over nodes that carry nothing stops at its
// line with its id.
TEST_F(RigidRun, RigidConnectorOfSpringNodesTakesTheSpringsMass) {
  struct Path {
    const char* name;
    const char* options;
    const char* emulation;
  } paths[] = {{"cpu", "", nullptr}, {"keyword", "--disable-new-parser", nullptr}, {"gpu", "", "devices=1"}};
  for (const Path& p : paths) {
    SCOPED_TRACE(p.name);
    const RunResult r = run(kDecks + "spring_connector.k", p.name, p.options, p.emulation);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::map<double, std::map<int, std::vector<double>>> at;
    for (const auto& row : rows(p.name, "node.out")) at[row[0]][static_cast<int>(row[1])] = row;
    size_t checked = 0;
    for (const auto& [t, nodes] : at) {
      ASSERT_EQ(nodes.size(), 4u) << "at t = " << t;
      // Columns: coordinates 2-4, velocities 8-10; every node 1 kg.
      double p_x = 0.0, p_y = 0.0, c[2] = {0.0, 0.0}, spin = 0.0;
      for (const auto& [id, row] : nodes) p_x += row[8], p_y += row[9], c[0] += row[2] / 4, c[1] += row[3] / 4;
      for (const auto& [id, row] : nodes) spin += (row[2] - c[0]) * row[9] - (row[3] - c[1]) * (row[8] - p_x / 4);
      const auto& a = nodes.at(1);
      const auto& b = nodes.at(2);
      EXPECT_NEAR(std::hypot(a[2] - b[2], a[3] - b[3]), 1.0, 5e-5) << "at t = " << t;
      EXPECT_NEAR(0.5 * (a[2] + b[2]), t, 5e-5) << "at t = " << t;
      EXPECT_NEAR(p_x, 4.0, 2e-4) << "at t = " << t;
      EXPECT_NEAR(p_y, 0.0, 2e-4) << "at t = " << t;
      EXPECT_NEAR(spin, 25.0, 2e-3) << "at t = " << t;
      ++checked;
    }
    EXPECT_GE(checked, 150u);
    // The masses swing out: the springs take up to 4.9 J and hand it back; the
    // balance keeps 64.5 J within the step's lag of the spring energy.
    const auto energy = rows(p.name, "energy.out");
    double stretched = 0.0;
    for (const auto& row : energy) {
      stretched = std::max(stretched, row[1]);
      EXPECT_NEAR(row.back(), energy.front().back(), 1.5e-4 * 64.5) << "energy balance at t = " << row[0];
    }
    EXPECT_GT(stretched, 4.0);
  }
  const std::string lone = replace(replace(deck_text("spring_connector.k"), "1, 1, 3, 2.0", "1, 3, 4, 2.0"),
                                   "*CONNECTOR_SPRING\n2, 2, 4, 2.0, 1000.0, 0.0, 0.0, 0, 0.0\n", "");
  for (const std::string title : {"\"pair\"\n", ""}) {
    const std::string deck = write("massless.k", replace(lone, "\"pair\"\n", title));
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.name) + (title.empty() ? ", no title" : ", title"));
      const RunResult r = run(deck, "massless", route.option);
      EXPECT_EQ(r.status, 1) << r.out;
      const std::string line = title.empty() ? "27" : "28";
      EXPECT_NE(r.out.find("Error in command *CONNECTOR_RIGID at line " + line + ",1 in file " + deck +
                           "\n The rigid connector has no mass: none of its nodes carries any; connector ID=3\n"),
                std::string::npos)
          << r.out;
    }
  }
}

}  // namespace

// Rigid bodies that carry element-free components take the components' mass
// and inertia: a steel cylinder and a steel cone frustum on rigid parts, each
// with a small cube of elements at the origin of its axis, pushed by F and
// turned by T. The mass, centre of gravity and moment about z come from an
// independent integration over thin discs in the test; a = F / m and the spin
// grows as T t / I_z, and the energy balance holds.
TEST_F(RigidRun, ElementFreeComponentsMoveWithTheirBodiesMassAndInertia) {
  const double rho = 7800.0, F = 100.0, T = 10.0, dt = 1e-4, cube = 0.02;
  struct Body {
    int id;
    double r0, r1;  // radius at the first and the second end point (x = -0.5, 0.5)
  } bodies[] = {{1, 0.05, 0.05}, {2, 0.1, 0.05}};
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    const RunResult r = run(kDecks + "element_free.k", route.name, route.option);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rigid = rows(route.name, "rigid.out");
    const std::string info = text(route.name, "korvane.info");
    for (const Body& b : bodies) {
      SCOPED_TRACE(b.id);
      // Discs along the axis: mass, first and second moments about z.
      const int n = 20000;
      double m = 0.0, mx = 0.0, Jz = 0.0;
      for (int k = 0; k < n; ++k) {
        const double s = (k + 0.5) / n, x = -0.5 + s, rad = b.r0 + (b.r1 - b.r0) * s;
        const double dm = rho * M_PI * rad * rad / n;
        m += dm, mx += dm * x, Jz += dm * (rad * rad / 4.0 + x * x);
      }
      const double mc = rho * cube * cube * cube;
      const double M = m + mc, xg = mx / M;
      const double Iz = Jz + mc * cube * cube / 6.0 - M * xg * xg;
      // Echo of the body: mass and centre of gravity.
      size_t at = info.find("  RIGID BODY ID");
      while (at != std::string::npos && std::atoi(info.c_str() + at + 30) != b.id) at = info.find("  RIGID BODY ID", at + 1);
      ASSERT_NE(at, std::string::npos) << info;
      const size_t mass_at = info.find("  Mass", at), cg_at = info.find("  Center of gravity", at);
      ASSERT_NE(mass_at, std::string::npos);
      EXPECT_NEAR(std::atof(info.c_str() + mass_at + 30), M, 1e-5 * M);
      EXPECT_NEAR(std::atof(info.c_str() + cg_at + 20), xg, 1e-5);
      size_t seen = 0;
      for (const auto& row : rigid) {
        if (static_cast<int>(row[1]) != b.id) continue;
        const double t = row[0] + dt;
        EXPECT_NEAR(row[kV + 4], F / M, 1e-5 * F / M) << "ay at t = " << row[0];
        EXPECT_NEAR(row[kOhm + 2], T / Iz * (t - 0.5 * dt), 2e-4 * T / Iz * t) << "spin at t = " << row[0];
        ++seen;
      }
      EXPECT_GT(seen, 5u);
    }
    const auto energy = rows(route.name, "energy.out");
    const double work = energy.back()[kExternal];
    EXPECT_GT(work, 0.0);
    for (const auto& row : energy) EXPECT_LT(std::abs(row.back()), 1e-4 * work) << "energy balance at t = " << row[0];
  }
}

// An elastic block tied on top of a rigid block: the tied interface nodes,
// whose master nodes all belong to the body, move with it and add their mass
// to it (the echo shows the rigid block and half the elastic one), so the
// force F on the rigid part gives the whole model the momentum F t and the
// energy balance holds. Left out of the body, their momentum came on top of
// F t and the run stopped.
TEST_F(RigidRun, TiedNodesOfARigidBodyMoveWithItAndAddTheirMass) {
  const double F = 10.0, m_body = 0.0312 * 1.5;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    const RunResult r = run(kDecks + "tied_block.k", route.name, route.option);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string info = text(route.name, "korvane.info");
    const size_t at = info.find("  Mass", info.find("  RIGID BODY ID"));
    ASSERT_NE(at, std::string::npos) << info;
    EXPECT_NEAR(std::atof(info.c_str() + at + 30), m_body, 1e-6 * m_body);
    std::vector<std::vector<double>> total;
    for (const auto& row : rows(route.name, "part.out"))
      if (row[kPartId] == 0.0) total.push_back(row);
    ASSERT_GT(total.size(), 50u);
    // Momenta are those of the middle of the step ending at the row, half a
    // step (about 3.2e-7 s) before it.
    for (const auto& row : total) {
      if (row[0] > 2e-5) {
        EXPECT_NEAR(row[kPartMx], F * row[0], F * 4e-7) << "momentum at t = " << row[0];
      }
    }
    const auto energy = rows(route.name, "energy.out");
    const double work = energy.back()[kExternal];
    EXPECT_GT(work, 0.0);
    for (const auto& row : energy) EXPECT_LT(std::abs(row.back()), 1e-4 * work) << "energy balance at t = " << row[0];
  }
}

// Element-free components have no velocity of their own: a body that carries
// one takes the rigid motion its nodes are given (2 m/s along y and 3 rad/s
// about z through the cube's centre), not a motion slowed by the component's
// mass. At the centre of gravity of the cone's body, 0.107 m off the cube,
// the velocity is 2 + 3 x_G; the kinetic energy counts the components and
// the energy balance keeps its start value.
TEST_F(RigidRun, BodyWithAComponentTakesTheMotionGivenToItsNodes) {
  const std::string deck = write(
      "moving.k", replace(deck_text("element_free.k"), "*END",
                          "*INITIAL_VELOCITY\nP, 1, 0.0, 2.0, 0.0, 0.0, 0.0, 3.0\n0.0, 0.0, 0.0\n"
                          "*INITIAL_VELOCITY\nP, 2, 0.0, 2.0, 0.0, 0.0, 0.0, 3.0\n0.0, 0.5, 0.0\n*END"));
  const RunResult r = run(deck, "moving");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double xg[3] = {0.0, 0.0, -0.107096};
  std::map<int, bool> seen;
  for (const auto& row : rows("moving", "rigid.out")) {
    const int id = static_cast<int>(row[1]);
    if (row[0] != 0.0 || seen[id]) continue;
    seen[id] = true;
    EXPECT_NEAR(row[kV + 1], 2.0 + 3.0 * xg[id], 5e-4) << "body " << id;  // the first step adds F dt / m
    EXPECT_NEAR(row[kOhm + 2], 3.0, 1e-3) << "body " << id;
  }
  EXPECT_TRUE(seen[1] && seen[2]);
  const auto energy = rows("moving", "energy.out");
  ASSERT_FALSE(energy.empty());
  const double start = energy.front().back();
  EXPECT_GT(energy.front()[kRigidKinetic], 300.0) << "the components' kinetic energy is missing";
  for (const auto& row : energy) EXPECT_NEAR(row.back(), start, 1e-6 * start) << "balance at t = " << row[0];
}

// A block dropped at 5 m/s onto an element-free cylinder of a free rigid part
// (with a small cube of elements 0.1 m below): the component's contact force
// reaches the body, which takes the impulse the block loses. The model's
// momentum stays m v, the body (mass of cylinder and cube, from the echo)
// moves down at the impulse over its mass, and part.out gives the part the
// body's mass and momentum.
TEST_F(RigidRun, ElementFreeComponentHitByABlockPassesTheImpulseToItsBody) {
  const double m = 7800.0 * 0.04 * 0.04 * 0.01, v = 5.0;
  const double body = 7800.0 * (M_PI * 0.01 * 0.01 * 0.06 + 0.01 * 0.01 * 0.01);
  const RunResult r = run(std::string(KORVANE_TEST_DECKS) + "/contact/efc_cylinder_free.k", "drop");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::map<int, std::vector<double>> last;
  for (const auto& row : rows("drop", "part.out")) {
    last[static_cast<int>(row[kPartId])] = row;
    if (static_cast<int>(row[kPartId]) == 0) {
      EXPECT_NEAR(row[kPartMx + 2], -m * v, 1e-4 * m * v) << "at t = " << row[0];
    }
  }
  const double impulse = last[1][kPartMx + 2] + m * v;
  EXPECT_GT(impulse, 0.5 * m * v) << "the block is not stopped by the cylinder";
  EXPECT_NEAR(last[2][3], body, 1e-5 * body) << "mass of the part in part.out";
  EXPECT_NEAR(last[2][kPartMx + 2], -impulse, 1e-4 * m * v);
  const auto rigid = rows("drop", "rigid.out");
  ASSERT_FALSE(rigid.empty());
  EXPECT_NEAR(rigid.back()[kV + 2], -impulse / body, 1e-3 * impulse / body) << "velocity of the body";
}

// A rigid cube held at one corner node and pushed by F along x at its centre
// of gravity swings about that corner as a pendulum in the field g = F / m:
// the corner stays put, the centre keeps its distance l from it, the spin
// about the axis normal to the plane of x and the arm follows
// I w^2 / 2 = m g l (cos a - cos a0) (I about the corner's axis, a the arm's
// angle from x), the swing turns back after T / 2 = 2 sqrt(I / (m g l)) K(k),
// k = sin(a0 / 2), and the energy balance holds. The corner is held as a node
// (entity 0) and as a node set of that one node, on both deck routes and the
// GPU path.
TEST_F(RigidRun, OneHeldNodeOfARigidBodyIsAPivot) {
  const double m = 62.4, g = 10.0, dt = 1e-4;
  const double l = std::sqrt(0.03), cos0 = 0.1 / l;
  const std::string base = deck_text("pivot_corner.k");
  const std::string as_set = replace(base, "*BC_MOTION\n\"pivot\"\n1\n0, 1,", "*SET_NODE\n10\n1\n*BC_MOTION\n\"pivot\"\n1\nNS, 10,");
  struct Case {
    const char* name;
    const std::string& deck;
    const char* option;
    const char* emulation;
  } cases[] = {{"node", base, "", nullptr},
               {"node_keyword", base, "--disable-new-parser", nullptr},
               {"set", as_set, "", nullptr},
               {"set_keyword", as_set, "--disable-new-parser", nullptr},
               {"node_gpu", base, "", "devices=1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string deck = write(std::string(c.name) + ".k", c.deck + "*OUTPUT_NODE\nN, 1\n");
    const RunResult r = run(deck, c.name, c.option, c.emulation);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const double I = reported_moments(text(c.name, "korvane.info"))[0] + m * l * l;
    const double wmax = std::sqrt(2.0 * m * g * l * (1.0 - cos0) / I);
    const auto rigid = rows(c.name, "rigid.out");
    ASSERT_GE(rigid.size(), 100u);
    double worst_arm = 0.0, worst_spin = 0.0, worst_plane = 0.0, turn = 0.0;
    for (size_t k = 0; k < rigid.size(); ++k) {
      const auto& row = rigid[k];
      const double arm[3] = {0.1 + row[kD], 0.1 + row[kD + 1], 0.1 + row[kD + 2]};
      worst_arm = std::max(worst_arm, std::abs(std::sqrt(arm[0] * arm[0] + arm[1] * arm[1] + arm[2] * arm[2]) - l));
      // Spin about (0, 1, -1) / sqrt(2), positive on the first swing.
      const double w = (row[kOhm + 1] - row[kOhm + 2]) / std::sqrt(2.0);
      const double w2 = 2.0 * m * g * l * (arm[0] / l - cos0) / I;
      worst_spin = std::max(worst_spin, std::abs(std::abs(w) - std::sqrt(std::max(w2, 0.0))));
      worst_plane = std::max({worst_plane, std::abs(row[kOhm]), std::abs(row[kOhm + 1] + row[kOhm + 2])});
      if (k > 0 && turn == 0.0) {
        const double w_before = (rigid[k - 1][kOhm + 1] - rigid[k - 1][kOhm + 2]) / std::sqrt(2.0);
        if (w_before > 0.0 && w <= 0.0) turn = rigid[k - 1][0] + (row[0] - rigid[k - 1][0]) * w_before / (w_before - w);
      }
    }
    const double half = 2.0 * std::sqrt(I / (m * g * l)) * std::comp_ellint_1(std::sqrt(0.5 * (1.0 - cos0)));
    EXPECT_LT(worst_arm, 1e-4 * l) << "the centre leaves its distance from the held corner by " << worst_arm << " m";
    EXPECT_LT(worst_spin, 0.01 * wmax) << "spin off the pendulum's by " << worst_spin << " rad/s of " << wmax;
    EXPECT_LT(worst_plane, 1e-6 * wmax) << "the swing leaves its plane";
    EXPECT_NEAR(turn + 0.5 * dt, half, 2e-3 * half) << "the swing turns back at t = " << turn;
    double worst_node = 0.0;
    for (const auto& row : rows(c.name, "node.out"))
      worst_node = std::max({worst_node, std::abs(row[5]), std::abs(row[6]), std::abs(row[7])});
    EXPECT_LT(worst_node, 2e-5) << "the held corner moves by " << worst_node << " m";
    const auto energy = rows(c.name, "energy.out");
    double kinetic = 0.0, balance = 0.0;
    for (const auto& row : energy) {
      kinetic = std::max(kinetic, row[kRigidKinetic]);
      balance = std::max(balance, std::abs(row.back()));
    }
    EXPECT_NEAR(kinetic, 0.5 * I * wmax * wmax, 0.01 * kinetic) << "kinetic energy at the bottom of the swing";
    EXPECT_LT(balance, 2e-3 * kinetic) << "energy balance off by " << balance << " J of " << kinetic << " J";
  }
}

// A node of the rigid cube held in some directions only (each translational
// code, as a node set of one node): the node stays put along the held
// directions and moves freely along the others, and the energy balance
// holds. Where x is free the push along x needs no reaction and the cube
// moves without turning at a = F / m; with x held only, nothing acts on the
// cube across x and its centre stays on the x axis.
TEST_F(RigidRun, AHeldNodeOfARigidBodyHoldsOnlyItsDirections) {
  const double m = 62.4, F = 624.0, dt = 1e-4;
  const std::string base = replace(deck_text("pivot_corner.k"), "*BC_MOTION\n\"pivot\"\n1\n0, 1, 7,",
                                   "*SET_NODE\n10\n1\n*OUTPUT_NODE\nNS, 10\n*BC_MOTION\n\"pivot\"\n1\nNS, 10, CODE,");
  const bool held[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};
  for (int code = 1; code <= 6; ++code)
    for (const Route& route : kRoutes) {
      const std::string name = "code" + std::to_string(code) + route.name;
      SCOPED_TRACE(name);
      const RunResult r = run(write(name + ".k", replace(base, "CODE", std::to_string(code))), name, route.option);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      double free_travel = 0.0;
      for (const auto& row : rows(name, "node.out"))
        for (int d = 0; d < 3; ++d) {
          if (held[code][d]) {
            EXPECT_LT(std::abs(row[5 + d]), 5e-5) << "held direction " << d << " at t = " << row[0];
          } else {
            free_travel = std::max(free_travel, std::abs(row[5 + d]));
          }
        }
      EXPECT_GT(free_travel, 0.1) << "the node does not move along its free directions";
      const auto rigid = rows(name, "rigid.out");
      ASSERT_GE(rigid.size(), 100u);
      for (const auto& row : rigid) {
        if (!held[code][0]) {
          EXPECT_NEAR(row[kV], F / m * (row[0] + 0.5 * dt), 1e-6 * F / m) << "vx at t = " << row[0];
          EXPECT_EQ(row[kOhm] + row[kOhm + 1] + row[kOhm + 2], 0.0) << "spin at t = " << row[0];
        } else if (code == 1) {
          EXPECT_LT(std::abs(row[kD + 1]) + std::abs(row[kD + 2]), 1e-9) << "centre off the x axis at t = " << row[0];
        }
      }
      const auto energy = rows(name, "energy.out");
      double work = 0.0, balance = 0.0;
      for (const auto& row : energy) {
        work = std::max(work, std::abs(row[kExternal]));
        balance = std::max(balance, std::abs(row.back()));
      }
      EXPECT_GT(work, 1.0);
      EXPECT_LT(balance, 2e-3 * work) << "energy balance off by " << balance << " J of " << work << " J";
    }
}
