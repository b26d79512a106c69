// Rigid body joints through the binary: a bar on a revolute joint swings as
// a compound pendulum with the energy balance kept, the joint is echoed and
// listed in its text series, and bad joint commands stop at their field on
// both deck routes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

const std::string kDecks = std::string(KORVANE_TEST_DECKS) + "/rigid/";

// rigid.out: time, id, d(3), v(3), a(3), r(3), ohm(3), ...
constexpr size_t kOhmY = 15;
// rigid_body_joint.out: time, id, xc(3), dx(3), rx(3), f(3), t(3), dissipated, elastic, tr-pene, rot-pene.
constexpr size_t kJointGap = 5, kJointRy = 9;

struct Route {
  const char* name;
  const char* option;
};
constexpr Route kRoutes[] = {{"reader", ""}, {"keyword", "--disable-new-parser"}};

class JointRun : public ::testing::Test {
 public:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_joint_" + std::to_string(getpid()) + "_" + info->name());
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

// Times at which a series crosses zero going up, linearly interpolated.
std::vector<double> upward_zeros(const std::vector<std::vector<double>>& rows, size_t column) {
  std::vector<double> out;
  for (size_t k = 1; k < rows.size(); ++k) {
    const double a = rows[k - 1][column], b = rows[k][column];
    if (a < 0.0 && b >= 0.0) out.push_back(rows[k - 1][0] + (rows[k][0] - rows[k - 1][0]) * (-a) / (b - a));
  }
  return out;
}

// A bar of mass m with its centre of gravity d below a revolute joint about y
// to a fixed block swings with the small-amplitude period
// 2 pi sqrt((I_cg + m d^2) / (m g d)); the joint holds the hinge point, the
// rotation it reports is the bar's, and the energy balance holds.
TEST_F(JointRun, BarOnARevoluteJointSwingsAsACompoundPendulum) {
  const double m = 10.0, d = 0.4, Icg = 0.4, g = 9.81, w0 = 0.0886;
  const double period = 2.0 * M_PI * std::sqrt((Icg + m * d * d) / (m * g * d));
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    const RunResult r = run(kDecks + "pendulum.k", route.name, route.option);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rigid = rows(route.name, "rigid.out");
    std::vector<std::vector<double>> bar;
    for (const auto& row : rigid)
      if (row[1] == 1.0) bar.push_back(row);
    ASSERT_GT(bar.size(), 100u);
    const auto zeros = upward_zeros(bar, kOhmY);
    ASSERT_GE(zeros.size(), 2u) << "the bar does not swing";
    const double measured = (zeros.back() - zeros.front()) / static_cast<double>(zeros.size() - 1);
    EXPECT_NEAR(measured, period, 0.01 * period);
    // Amplitude of the spin stays at its start value (no loss in the hinge).
    double wmax = 0.0;
    for (const auto& row : bar)
      if (row[0] > 0.5 * period) wmax = std::max(wmax, std::abs(row[kOhmY]));
    EXPECT_NEAR(wmax, w0, 0.02 * w0);
    // The joint: hinge point held, rotation about y is the bar's swing.
    const auto joint = rows(route.name, "rigid_body_joint.out");
    ASSERT_GT(joint.size(), 100u);
    const double amplitude = w0 * period / (2.0 * M_PI);
    double gap = 0.0, rymax = 0.0;
    for (const auto& row : joint) {
      EXPECT_EQ(row[1], 1.0);
      for (size_t c = kJointGap; c < kJointGap + 3; ++c) gap = std::max(gap, std::abs(row[c]));
      rymax = std::max(rymax, std::abs(row[kJointRy]));
    }
    EXPECT_LT(gap, 1.0e-3 * d) << "the hinge opens";
    EXPECT_NEAR(rymax, amplitude, 0.03 * amplitude);
    // The energy balance starts at the initial kinetic energy and stays there
    // within 2 % of the largest energy it books (gravity work, kinetic energy,
    // the joint's elastic energy) while they are exchanged.
    const double ke = 0.5 * (Icg + m * d * d) * w0 * w0;
    const auto energy = rows(route.name, "energy.out");
    ASSERT_FALSE(energy.empty());
    EXPECT_NEAR(energy.front().back(), ke, 0.01 * ke);
    double worst = 0.0, largest = ke;
    for (const auto& row : energy) {
      worst = std::max(worst, std::abs(row.back() - energy.front().back()));
      for (size_t c = 1; c + 1 < row.size(); ++c) largest = std::max(largest, std::abs(row[c]));
    }
    EXPECT_LT(worst, 0.02 * largest) << "energy balance drifts by " << worst << " J of " << largest << " J";
    // Echo and the joint file's title table.
    const std::string info = text(route.name, "korvane.info");
    EXPECT_NE(info.find("[ RIGID BODY JOINTS ]"), std::string::npos);
    EXPECT_NE(info.find("  Rotational constraints"), std::string::npos);
    EXPECT_NE(info.find("ZX"), std::string::npos);
    EXPECT_NE(text(route.name, "rigid_body_joint.out").find("hinge"), std::string::npos);
  }
}

// Options of the same hinge change the swing as they should: a rotation limit
// of 0.5 degrees each way stops the bar there (the damping moment beyond the
// limit booked as dissipated energy, so the balance holds), and a constant
// torque curve of 1 N m moves the centre of the swing to T / (m g d).
TEST_F(JointRun, RotationLimitAndTorqueCurveChangeTheSwing) {
  const double m = 10.0, d = 0.4, g = 9.81;
  const std::string base = read_file_text(kDecks + "pendulum.k");
  const std::string limited = replace(base, "0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n0,",
                                      "0.0, 0.0, 0.5, 0.5, 0.0, 0.0, 0.0, 0.0, 0.0\n0,");
  const std::string torque = replace(replace(base, "0, 0, 0, 0.0, 0.0, 0.0, 0, 0, 0", "0, 5, 0, 0.0, 0.0, 0.0, 0, 0, 0"),
                                     "*END", "*CURVE\n5\n-360.0, 1.0\n360.0, 1.0\n*END");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.name);
    const std::string lim_out = std::string("limit_") + route.name, tq_out = std::string("torque_") + route.name;
    RunResult r = run(write(lim_out + ".k", limited), lim_out, route.option);
    ASSERT_EQ(r.status, 0) << r.out;
    double rymax = 0.0, dissipated = 0.0;
    for (const auto& row : rows(lim_out, "rigid_body_joint.out")) {
      rymax = std::max(rymax, std::abs(row[kJointRy]));
      dissipated = std::max(dissipated, row[17]);
    }
    const double limit = 0.5 * M_PI / 180.0;
    EXPECT_GT(rymax, limit);
    EXPECT_LT(rymax, 1.1 * limit) << "the limit does not hold the swing (free amplitude 0.02 rad)";
    EXPECT_GT(dissipated, 0.0);
    const auto energy = rows(lim_out, "energy.out");
    ASSERT_FALSE(energy.empty());
    double worst = 0.0, largest = 0.0;
    for (const auto& row : energy) {
      worst = std::max(worst, std::abs(row.back() - energy.front().back()));
      for (size_t c = 1; c + 1 < row.size(); ++c) largest = std::max(largest, std::abs(row[c]));
    }
    EXPECT_LT(worst, 0.02 * largest) << "energy balance drifts by " << worst << " J of " << largest << " J";

    r = run(write(tq_out + ".k", torque), tq_out, route.option);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto joint = rows(tq_out, "rigid_body_joint.out");
    ASSERT_FALSE(joint.empty());
    double lo = 1.0, hi = -1.0;
    for (const auto& row : joint) lo = std::min(lo, row[kJointRy]), hi = std::max(hi, row[kJointRy]);
    // The small swing about the shifted centre is harmonic: the centre is the
    // middle of the range of the rotation.
    const double shift = 1.0 / (m * g * d);
    EXPECT_NEAR(std::abs(0.5 * (lo + hi)), shift, 0.05 * shift);
  }
}

// Bad joint commands stop at their field with their message on both routes.
TEST_F(JointRun, BadJointCommandsStopWithTheirMessage) {
  const std::string base = read_file_text(kDecks + "pendulum.k");
  struct Bad {
    const char* from;
    const char* to;
    const char* message;
  } bad[] = {
      {"P, 1, P, 2, XYZ, ZX, 1, 0", "P, 9, P, 2, XYZ, ZX, 1, 0", " Invalid part ID"},
      {"P, 1, P, 2, XYZ, ZX, 1, 0", "P, 1, P, 2, XYZ, ZX, 7, 0", " Invalid coordinate system ID"},
      {"P, 1, P, 2, XYZ, ZX, 1, 0", "P, 1, P, 2, XYZ, ZX, 1, 5", " Invalid coordinate system ID"},
      {"P, 1, P, 2, XYZ, ZX, 1, 0", "P, 1, P, 2, 9, ZX, 1, 0", " Invalid joint constraint code"},
      {"0, 0, 0, 0.0, 0.0, 0.0, 0, 0, 0", "0, 0, 33, 0.0, 0.0, 0.0, 0, 0, 0", " Invalid curve/function ID"},
      {"0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n0,", "0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -5.0\n0,",
       " Joint stiffness must not be negative"},
  };
  int k = 0;
  for (const Bad& b : bad)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(b.to) + " " + route.name);
      const std::string name = "bad" + std::to_string(k++);
      const RunResult r = run(write(name + ".k", replace(base, b.from, b.to)), name, route.option);
      EXPECT_NE(r.status, 0) << r.out;
      EXPECT_NE(r.out.find(b.message), std::string::npos) << r.out << r.err;
    }
}

}  // namespace

// The joint built-ins of deck functions read the joint's last local force,
// moment, rotation and rotation rate: written every output interval, each
// agrees with the joint's own series at the same time; the swing rate is the
// time derivative of the rotation; an unknown joint id stops the run.
TEST_F(JointRun, JointBuiltinsReadTheJointsLastStep) {
  const std::string functions =
      "*FUNCTION\n201, 0, 0, 0, 0, 0\nfzj(1)\n*FUNCTION\n202, 0, 0, 0, 0, 0\nryj(1)\n"
      "*FUNCTION\n203, 0, 0, 0, 0, 0\ntyj(1)\n*FUNCTION\n204, 0, 0, 0, 0, 0\nsyj(1)\n"
      "*FUNCTION\n205, 0, 0, 0, 0, 0\nfxj(1) + txj(1) + rxj(1) + sxj(1)\n*END";
  const std::string deck = replace(read_file_text(kDecks + "pendulum.k"), "*END", functions);
  const RunResult r = run(write("builtins.k", deck), "builtins");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto joint = rows("builtins", "rigid_body_joint.out");
  ASSERT_GT(joint.size(), 100u);
  auto at = [&](double t) -> const std::vector<double>* {
    for (const auto& row : joint)
      if (std::abs(row[0] - t) <= 1e-5 * std::max(t, 1e-3)) return &row;
    return nullptr;
  };
  struct Case {
    int id;
    size_t column;  // 0-based in rigid_body_joint.out
    bool moves;     // the quantity is not zero throughout
  } cases[] = {{201, 13, true}, {202, kJointRy, true}, {203, 15, false}};
  for (const Case& c : cases) {
    const auto f = rows("builtins", "function_000" + std::to_string(c.id) + ".out");
    ASSERT_GT(f.size(), 100u) << c.id;
    double scale = 0.0;
    for (const auto& row : f) scale = std::max(scale, std::abs(row[1]));
    if (c.moves) {
      EXPECT_GT(scale, 0.0) << c.id;
    }
    scale = std::max(scale, 1e-12);
    size_t compared = 0;
    for (const auto& row : f) {
      const auto* j = at(row[0]);
      if (j == nullptr) continue;  // the joint writes no row before the first step
      ++compared;
      EXPECT_NEAR(row[1], (*j)[c.column], 1e-4 * scale) << c.id << " at t = " << row[0];
    }
    EXPECT_GE(compared + 1, f.size()) << c.id;
  }
  // Rotation rate against the centred difference of the rotation.
  const auto ry = rows("builtins", "function_000202.out"), sy = rows("builtins", "function_000204.out");
  ASSERT_EQ(ry.size(), sy.size());
  double peak = 0.0, worst = 0.0;
  for (size_t k = 1; k + 1 < ry.size(); ++k) {
    const double rate = (ry[k + 1][1] - ry[k - 1][1]) / (ry[k + 1][0] - ry[k - 1][0]);
    peak = std::max(peak, std::abs(rate));
    worst = std::max(worst, std::abs(sy[k][1] - rate));
  }
  EXPECT_NEAR(peak, 0.0886, 0.03 * 0.0886);
  EXPECT_LT(worst, 0.02 * peak);
  // A hinge about y: no x rotation, and the x components stay small.
  for (const auto& row : rows("builtins", "function_000205.out")) EXPECT_LT(std::abs(row[1]), 1.0) << row[0];

  const std::string unknown = replace(deck, "fzj(1)", "fzj(7)");
  const RunResult bad = run(write("unknown.k", unknown), "unknown");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.out.find("Invalid rigid body joint ID"), std::string::npos) << bad.out;
}

// On the GPU path (time integration on the engine, the joint and body steps
// on the host between its calls) the bar swings as on the CPU path, to the
// five digits of the series.
TEST_F(JointRun, GpuPathSwingsTheBarAsTheCpuPath) {
  const std::string deck = write("short.k", replace(read_file_text(kDecks + "pendulum.k"), "3.0, 0.0, 0.0, 2.0e-4",
                                                    "1.5, 0.0, 0.0, 2.0e-4"));
  ASSERT_EQ(run(deck, "cpu").status, 0);
  const RunResult r = run(deck, "gpu", "", "devices=1");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(text("gpu", "korvane.info").find("  Time integration            on"), std::string::npos);
  const auto cpu = rows("cpu", "rigid.out"), gpu = rows("gpu", "rigid.out");
  ASSERT_EQ(cpu.size(), gpu.size());
  ASSERT_GT(cpu.size(), 100u);
  for (size_t i = 0; i < cpu.size(); ++i) {
    EXPECT_NEAR(gpu[i][kOhmY], cpu[i][kOhmY], 1e-4 * 0.0886) << "spin at t = " << cpu[i][0];
  }
  const auto jc = rows("cpu", "rigid_body_joint.out"), jg = rows("gpu", "rigid_body_joint.out");
  ASSERT_EQ(jc.size(), jg.size());
  for (size_t i = 0; i < jc.size(); ++i) EXPECT_NEAR(jg[i][kJointRy], jc[i][kJointRy], 1e-6) << "at t = " << jc[i][0];
}
