// End-to-end: external loads through the binary on generated decks, checked
// against closed forms and the energy balance.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "solver/report/fixed_text.h"
#include "solver/report/messages.h"
#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<double>>;

// A box of nx x ny x nz linear hexahedra from the origin with sizes lx, ly,
// lz; nodes numbered first + i*(ny+1)*(nz+1) + j*(nz+1) + k.
struct Box {
  int nx = 1, ny = 1, nz = 1;
  double lx = 1, ly = 1, lz = 1;
  int first_node = 1, first_element = 1, part = 1;
  double x0 = 0, y0 = 0, z0 = 0;
  int node(int i, int j, int k) const { return first_node + i * (ny + 1) * (nz + 1) + j * (nz + 1) + k; }
  std::string text() const {
    std::ostringstream s;
    s.precision(12);
    s << "*NODE\n";
    for (int i = 0; i <= nx; ++i)
      for (int j = 0; j <= ny; ++j)
        for (int k = 0; k <= nz; ++k)
          s << node(i, j, k) << ", " << x0 + i * lx / nx << ", " << y0 + j * ly / ny << ", " << z0 + k * lz / nz << "\n";
    s << "*ELEMENT_SOLID\n";
    int e = first_element;
    for (int i = 0; i < nx; ++i)
      for (int j = 0; j < ny; ++j)
        for (int k = 0; k < nz; ++k)
          s << e++ << ", " << part << ", " << node(i, j, k) << ", " << node(i + 1, j, k) << ", " << node(i + 1, j + 1, k)
            << ", " << node(i, j + 1, k) << ", " << node(i, j, k + 1) << ", " << node(i + 1, j, k + 1) << ", "
            << node(i + 1, j + 1, k + 1) << ", " << node(i, j + 1, k + 1) << "\n";
    return s.str();
  }
};

std::string head(double end_time, double interval) {
  std::ostringstream s;
  s << "*UNIT_SYSTEM\nSI\n*TIME\n" << end_time << "\n*OUTPUT\n" << interval << ", " << interval << ", 0, 0\n";
  return s.str();
}

std::string steel(int id = 1, double rho = 7800, double nu = 0.3) {
  std::ostringstream s;
  s << "*PART\n\"p" << id << "\"\n" << id << ", " << id << "\n*MAT_ELASTIC\n\"m" << id << "\"\n" << id << ", " << rho
    << ", 2.1e11, " << nu << "\n";
  return s.str();
}

std::string constant_curve(int id, double value) {
  std::ostringstream s;
  s << "*CURVE\n" << id << "\n0, " << value << "\n10, " << value << "\n";
  return s.str();
}

std::string face_set(int id, int a, int b, int c, int d) {
  std::ostringstream s;
  s << "*SET_FACE\n" << id << "\n" << a << ", " << b << ", " << c << ", " << d << "\n";
  return s.str();
}

class LoadsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("korvane_loads_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  RunResult run(const std::string& text) {
    std::ofstream(dir_ / "deck.k") << text;
    return run_korvane("x=0 -i deck.k -o out", dir_.string());
  }
  std::string file(const std::string& name) const { return read_file_text((dir_ / "out" / name).string()); }
  Rows rows(const std::string& name) const { return text_series_rows(file(name)); }
  fs::path dir_;
};

double rel(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

// energy.out: elastic energy, physical kinetic energy, external work.
constexpr int kElastic = 1, kKinetic = 7, kExternal = 11;
// part.out: mass, velocity, momentum.
constexpr int kPartMass = 3, kPartVz = 14, kPartPx = 15;

TEST_F(LoadsRun, FreeBlockUnderGravityFallsGtSquaredOverTwo) {
  const double g = 9.81, T = 0.1;
  Box b;
  const RunResult r = run(head(T, 0.01) + b.text() + steel() + constant_curve(4, g) +
                          "*LOAD_GRAVITY\n\"g\"\n3, 4, 0, 0, 1.0\n*OUTPUT_NODE\nN, 8\n*END\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Rows node = rows("node.out"), part = rows("part.out"), energy = rows("energy.out");
  ASSERT_GE(node.size(), 5u);
  for (size_t k = 2; k < node.size(); ++k) {
    const double t = node[k][0];
    EXPECT_LT(rel(node[k][7], -0.5 * g * t * t), 0.005) << "z-displacement at t = " << t << ": " << node[k][7];
  }
  const std::vector<double>& last = part.back();
  const double t = last[0];
  EXPECT_LT(rel(last[kPartVz], -g * t), 0.005) << "centre-of-mass velocity " << last[kPartVz] << " vs " << -g * t;
  const std::vector<double>& e = energy.back();
  EXPECT_LT(rel(e[kExternal], e[kKinetic] + e[kElastic]), 0.01)
      << "external work " << e[kExternal] << " vs kinetic + elastic " << e[kKinetic] + e[kElastic];
  EXPECT_LT(rel(e[kExternal], 0.5 * last[kPartMass] * g * g * t * t), 0.01) << "work of gravity " << e[kExternal];
  EXPECT_NE(file("korvane.info").find("[ GRAVITY LOADING ]\n\n  TITLE                       g\n"
                                      "  Direction                   Z\n"),
            std::string::npos);
}

// A slender bar of 100 elements loaded by a constant pressure on its end
// face x = 0: behind the front the particle velocity is p/(rho c) and the
// axial stress -p.
TEST_F(LoadsRun, PressureOnTheEndOfASlenderBar) {
  const double p = 1e6, rho = 7800, E = 2.1e11, A = 0.01, T = 1e-4;
  const double c = std::sqrt(E / rho);
  Box b;
  b.nx = 100;
  b.ly = b.lz = 0.1;
  const std::string deck = head(T, 5e-6) + b.text() + steel(1, rho, 0.0) + constant_curve(3, p) +
                           face_set(1, b.node(0, 0, 0), b.node(0, 1, 0), b.node(0, 1, 1), b.node(0, 0, 1)) +
                           "*LOAD_PRESSURE\n\"end\"\n5\nFS, 1, 3, 0, 0, 0, 0, 0\n*OUTPUT_NODE\nN, " +
                           std::to_string(b.node(20, 0, 0)) + "\nN, " + std::to_string(b.node(25, 1, 1)) +
                           "\n*OUTPUT_ELEMENT\nE, 20\nE, 25\n*END\n";
  const RunResult r = run(deck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Rows once the front (at c t) has passed x = 0.25 by a few elements.
  const double settled = 0.35 / c;
  double v = 0.0, s = 0.0;
  int nv = 0, ns = 0;
  for (const auto& row : rows("node.out"))
    if (row[0] > settled) v += row[8], ++nv;
  for (const auto& row : rows("element.out"))
    if (row[0] > settled) s += row[3], ++ns;
  ASSERT_GT(nv, 4);
  ASSERT_GT(ns, 4);
  EXPECT_LT(rel(v / nv, p / (rho * c)), 0.05) << "particle velocity " << v / nv << " vs p/(rho c) " << p / (rho * c);
  EXPECT_LT(rel(s / ns, -p), 0.05) << "axial stress " << s / ns << " vs -p";
  const Rows load = rows("load_pressure.out");
  ASSERT_GE(load.size(), 10u);
  for (const auto& row : load) {
    EXPECT_EQ(row[1], 5.0);
    EXPECT_LT(rel(row[2], p * A), 1e-4) << "resultant " << row[2] << " vs p A " << p * A;
    EXPECT_LT(rel(row[3], p * A), 1e-4) << "x-force " << row[3];
    EXPECT_LT(rel(row[6], A), 1e-6) << "area " << row[6];
  }
  const std::vector<double> e = rows("energy.out").back();
  EXPECT_LT(rel(e[kExternal], e[kKinetic] + e[kElastic]), 0.01)
      << "external work " << e[kExternal] << " vs kinetic + elastic " << e[kKinetic] + e[kElastic];
  EXPECT_LT(rel(load.back()[7], e[kExternal]), 0.01) << "load_pressure.out work " << load.back()[7];
  const std::string info = file("korvane.info");
  EXPECT_NE(info.find("[ LOAD PRESSURE ]\n\n  DEFINITION                  1\n  COMMAND ID                   5\n"
                      "  TITLE                       end\n  Face set ID                 1\n"
                      "  Number of element faces     1\n"),
            std::string::npos)
      << info;
  const std::string out = file("load_pressure.out");
  EXPECT_NE(out.find("\n#%end (5)" + std::string(73 + 9, ' ') + "5\n"), std::string::npos) << out;
}

// A pressure curve in time, started late: before the start nothing acts,
// afterwards the resultant follows p(t - t0) A.
TEST_F(LoadsRun, PressureFollowsItsCurveFromItsStartTime) {
  const double t0 = 2e-4, T = 1e-3, p = 1e6;
  Box b;
  b.lx = b.ly = b.lz = 0.1;
  const std::string ramp = "*CURVE\n3\n0, 0\n1e-3, 1e6\n";
  const RunResult r = run(head(T, 1e-4) + b.text() + steel() + ramp + "*LOAD_PRESSURE\nP, 1, 3, 2.0, " +
                          std::to_string(t0) + ", 0, 0, 0\n*END\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Rows all = rows("load_pressure.out");
  ASSERT_GE(all.size(), 8u);
  for (const auto& row : all) {
    // A closed box: the face forces cancel, the enclosed volume is the box's.
    EXPECT_NEAR(row[2], 0.0, 1e-6 * 2 * p * 0.01) << "resultant on the closed box";
    EXPECT_LT(rel(row[6], 0.06), 1e-3) << "area " << row[6];
    EXPECT_LT(rel(row[8], 1e-3), 1e-3) << "enclosed volume " << row[8];
  }
  // One face (x = 0.1): the resultant follows 2 p (t - t0) / T times its area.
  const std::string one = head(T, 1e-4) + b.text() + steel() + ramp +
                          face_set(1, b.node(1, 0, 0), b.node(1, 1, 0), b.node(1, 1, 1), b.node(1, 0, 1)) +
                          "*LOAD_PRESSURE\nFS, 1, 3, 2.0, " + std::to_string(t0) + ", 0, 0, 0\n*END\n";
  ASSERT_EQ(run(one).status, 0);
  int active = 0;
  for (const auto& row : rows("load_pressure.out")) {
    const double t = row[0];
    const double want = t < t0 ? 0.0 : 2.0 * p * (t - t0) / T * 0.01;
    EXPECT_NEAR(row[3], -want, 1e-4 * 2 * p * 0.01) << "x-force at t = " << t;
    EXPECT_EQ(row[8], 0.0) << "an open surface encloses no volume";
    if (t > t0) ++active;
  }
  EXPECT_GE(active, 6);
}

// A plate spinning about z under pressure on its face x = 1: the force stays
// normal to the face as the face turns.
TEST_F(LoadsRun, PressureFollowsASpinningFace) {
  const double w = 100.0, p = 1e3, T = 0.01;
  Box b;
  b.lz = 0.1;
  b.x0 = b.y0 = -0.5;
  std::ostringstream v;
  v << "*INITIAL_VELOCITY\nP, 1, 0, 0, 0, 0, 0, " << w << "\n0, 0, 0, 0, 0, 0\n";
  const std::string deck = head(T, 5e-4) + b.text() + steel() + constant_curve(3, p) +
                           face_set(1, b.node(1, 0, 0), b.node(1, 1, 0), b.node(1, 1, 1), b.node(1, 0, 1)) +
                           "*LOAD_PRESSURE\nFS, 1, 3, 0, 0, 0, 0, 0\n" + v.str() + "*END\n";
  const RunResult r = run(deck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Rows load = rows("load_pressure.out");
  ASSERT_GE(load.size(), 15u);
  const double F = p * 0.1;
  for (const auto& row : load) {
    const double a = w * row[0];
    EXPECT_NEAR(row[3], -F * std::cos(a), 0.02 * F) << "x-force at angle " << a;
    EXPECT_NEAR(row[4], -F * std::sin(a), 0.02 * F) << "y-force at angle " << a;
    EXPECT_NEAR(row[2], F, 0.001 * F);
  }
  EXPECT_GT(w * load.back()[0], 0.9);
}

// Node forces: a node set shares the force by node mass (two blocks of
// densities 1 : 3); a face set's force equals its resultant; the work is
// the integral of F.v.
TEST_F(LoadsRun, NodeForcesSplitByMassAndBookTheirWork) {
  const double F = 1000.0, T = 2e-2;
  Box a, b;
  b.first_node = 101;
  b.first_element = 2;
  b.part = 2;
  b.x0 = 3.0;
  const std::string deck = head(T, 2e-3) + a.text() + b.text() + steel(1, 1000) + steel(2, 3000) +
                           constant_curve(3, F) + "*SET_NODE\n1\n" + std::to_string(a.node(1, 1, 1)) + ", " +
                           std::to_string(b.node(1, 1, 1)) + "\n" +
                           face_set(2, b.node(1, 0, 0), b.node(1, 1, 0), b.node(1, 1, 1), b.node(1, 0, 1)) +
                           "*LOAD_FORCE\n\"split\"\n7\nNS, 1, 1, 3, 0, 0, 0, 0\n*LOAD_FORCE\nFS, 2, 2, 3, 0.5\n*END\n";
  const RunResult r = run(deck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Rows part = rows("part.out");
  std::vector<double> px(3, 0.0), py(3, 0.0);
  double t = 0;
  for (const auto& row : part) {
    const int id = static_cast<int>(row[1]);
    if (id < 1 || id > 2) continue;
    px[static_cast<size_t>(id)] = row[kPartPx];
    py[static_cast<size_t>(id)] = row[kPartPx + 1];
    t = row[0];
  }
  // Shares by mass (node types equal): 1 : 3, to rounding.
  EXPECT_LT(rel(px[2] / px[1], 3.0), 1e-4) << "momentum ratio " << px[2] / px[1];
  EXPECT_LT(rel(px[1] + px[2], F * t), 0.01) << "momentum of the node-set force " << px[1] + px[2];
  EXPECT_LT(rel(py[2], 0.5 * F * t), 0.01) << "momentum of the face-set force " << py[2];
  double w1 = 0, w2 = 0;
  for (const auto& row : rows("load_force.out")) {
    if (row[1] == 7.0) {
      EXPECT_LT(rel(row[3], F), 1e-9) << "x-force of the node set";
      w1 = row[6];
    } else {
      EXPECT_EQ(row[1], 2.0);
      EXPECT_LT(rel(row[4], 0.5 * F), 1e-9) << "y-force of the face set";
      w2 = row[6];
    }
  }
  const std::vector<double> e = rows("energy.out").back();
  EXPECT_LT(rel(e[kExternal], w1 + w2), 0.01) << "external work " << e[kExternal] << " vs series " << w1 + w2;
  EXPECT_LT(rel(e[kExternal], e[kKinetic] + e[kElastic]), 0.01) << "energy balance";
  const std::string info = file("korvane.info");
  EXPECT_NE(info.find("[ LOAD FORCE ]\n\n  DEFINITION                  1\n  TITLE                       split\n"
                      "  Node set ID                 1\n  Force direction             X\n"),
            std::string::npos)
      << info;
}

// A thin ring in the plane z = 0 under a centrifugal load about z: at first
// every node accelerates outward with omega^2 r (force rho omega^2 r per
// volume), inward with the reverse flag.
TEST_F(LoadsRun, CentrifugalLoadOnARing) {
  const double w = 200.0, ri = 0.95, ro = 1.05, T = 8e-5;
  const int n = 24;
  for (int reverse : {0, 1}) {
    std::ostringstream s;
    s.precision(12);
    s << head(T, 1e-6) << "*NODE\n";
    auto id = [&](int i, int radial, int k) { return 1 + 4 * (i % n) + 2 * radial + k; };
    for (int i = 0; i < n; ++i)
      for (int radial = 0; radial < 2; ++radial)
        for (int k = 0; k < 2; ++k) {
          const double r = radial ? ro : ri, a = 2 * M_PI * i / n;
          s << id(i, radial, k) << ", " << r * std::cos(a) << ", " << r * std::sin(a) << ", " << 0.1 * k << "\n";
        }
    s << "*ELEMENT_SOLID\n";
    for (int i = 0; i < n; ++i)
      s << i + 1 << ", 1, " << id(i, 0, 0) << ", " << id(i, 1, 0) << ", " << id(i + 1, 1, 0) << ", " << id(i + 1, 0, 0)
        << ", " << id(i, 0, 1) << ", " << id(i, 1, 1) << ", " << id(i + 1, 1, 1) << ", " << id(i + 1, 0, 1) << "\n";
    s << steel() << constant_curve(3, w) << "*COORDINATE_SYSTEM_FIXED\n9, 0, 0, 0\n0, 0, 1, 1, 0, 0\n"
      << "*LOAD_CENTRIFUGAL\n\"spin\"\nP, 1, 3, 9, 0, 0, " << reverse << "\n*OUTPUT_NODE\nN, " << id(0, 1, 0)
      << "\nN, " << id(6, 0, 1) << "\n*END\n";
    const RunResult r = run(s.str());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const double sign = reverse ? -1.0 : 1.0;
    // Rows come in pairs (outer node, inner node) per time; their mean
    // radial displacement is the ring's, free of the through-thickness waves.
    const Rows node = rows("node.out");
    int checked = 0;
    for (size_t k = 0; k + 1 < node.size(); k += 2) {
      const double t = node[k][0];
      ASSERT_EQ(t, node[k + 1][0]);
      if (t == 0.0) continue;
      double u = 0.0, r0 = 0.0;
      for (const auto* row : {&node[k], &node[k + 1]}) {
        const double x = (*row)[2] - (*row)[5], y = (*row)[3] - (*row)[6];
        const double r = std::hypot(x, y);
        u += 0.5 * ((*row)[5] * x + (*row)[6] * y) / r;
        r0 += 0.5 * r;
      }
      EXPECT_LT(rel(u, sign * 0.5 * w * w * r0 * t * t), 0.02)
          << "ring radial displacement " << u << " vs omega^2 r t^2 / 2 at t = " << t << ", reverse " << reverse;
      ++checked;
    }
    EXPECT_GE(checked, 4);
  }
}

struct BadDeck {
  const char* name;
  const char* command;  // appended to a one-block deck with curve 3, face set 1, node set 1
  int message;
  const char* keyword;
};

const BadDeck kBadDecks[] = {
    {"UnknownFaceSet", "*LOAD_PRESSURE\nFS, 99, 3, 0, 0, 0, 0, 0\n", 8, "*LOAD_PRESSURE"},
    {"UnknownPart", "*LOAD_PRESSURE\nP, 7, 3, 0, 0, 0, 0, 0\n", 1, "*LOAD_PRESSURE"},
    {"PressureCurve", "*LOAD_PRESSURE\nFS, 1, 33, 0, 0, 0, 0, 0\n", 10, "*LOAD_PRESSURE"},
    {"PressureEntityType", "*LOAD_PRESSURE\nNS, 1, 3, 0, 0, 0, 0, 0\n", 11, "*LOAD_PRESSURE"},
    {"ShadowingSystem", "*LOAD_PRESSURE\nFS, 1, 3, 0, 0, 0, 4, 0\n", 13, "*LOAD_PRESSURE"},
    {"ShearCurve", "*LOAD_SHEAR\nFS, 1, 3, 44, 0, 0, 0, 0\n", 10, "*LOAD_SHEAR"},
    {"ForceDirection", "*LOAD_FORCE\nNS, 1, 4, 3, 1.0\n", 450, "*LOAD_FORCE"},
    {"ForceDirectionZero", "*LOAD_FORCE\nN, 1, 0, 3, 1.0\n", 450, "*LOAD_FORCE"},
    {"ForceCurve", "*LOAD_FORCE\nNS, 1, 1, 33, 1.0\n", 10, "*LOAD_FORCE"},
    {"ForceNode", "*LOAD_FORCE\nN, 999, 1, 3, 1.0\n", 16, "*LOAD_FORCE"},
    {"ForceEmptySet", "*SET_NODE\n2\n0\n*LOAD_FORCE\nNS, 2, 1, 3, 1.0\n", 130, "*LOAD_FORCE"},
    {"ForceSystem", "*LOAD_FORCE\nNS, 1, 1, 3, 1.0, 8\n", 13, "*LOAD_FORCE"},
    {"ForceEntityType", "*LOAD_FORCE\nPS, 1, 1, 3, 1.0\n", 11, "*LOAD_FORCE"},
    {"ForceNotRigid", "*LOAD_FORCE\nP, 1, 1, 3, 1.0\n", 17, "*LOAD_FORCE"},
    {"GravityCurve", "*LOAD_GRAVITY\n3, 33, 0, 0, 1.0\n", 10, "*LOAD_GRAVITY"},
    {"GravityDirection", "*LOAD_GRAVITY\n5, 3, 0, 0, 1.0\n", 450, "*LOAD_GRAVITY"},
    {"GravitySystem", "*LOAD_GRAVITY\n3, 3, 0, 8, 1.0\n", 90, "*LOAD_GRAVITY"},
    {"FourGravities",
     "*LOAD_GRAVITY\n3, 3, 0, 0\n*LOAD_GRAVITY\n3, 3, 0, 0\n*LOAD_GRAVITY\n3, 3, 0, 0\n*LOAD_GRAVITY\n3, 3, 0, 0\n",
     20, "*LOAD_GRAVITY"},
    {"InteractFunction", "*LOAD_FORCE_INTERACT\n7\nP, 1, P, 1, 33, 0, 0, 1\n", 10, "*LOAD_FORCE_INTERACT"},
    {"CablePart", "*LOAD_EM_CABLE\n7\n1, 9, 3, 3, 0\n", 1, "*LOAD_EM_CABLE"},
    {"CableCurrent", "*LOAD_EM_CABLE\n7\n1, 1, 3, 33, 0\n", 10, "*LOAD_EM_CABLE"},
    {"CentrifugalSystem", "*LOAD_CENTRIFUGAL\nP, 1, 3, 0, 0, 0, 0\n", 13, "*LOAD_CENTRIFUGAL"},
    {"CentrifugalPart", "*COORDINATE_SYSTEM_FIXED\n9, 0, 0, 0\n1, 0, 0, 0, 1, 0\n*LOAD_CENTRIFUGAL\nP, 5, 3, 9, 0, 0, 0\n",
     1, "*LOAD_CENTRIFUGAL"},
};

TEST_F(LoadsRun, BadDecksStopWithTheirMessages) {
  Box b;
  const std::string base = head(1e-5, 1e-5) + b.text() + steel() + constant_curve(3, 1.0) +
                           face_set(1, b.node(1, 0, 0), b.node(1, 1, 0), b.node(1, 1, 1), b.node(1, 0, 1)) +
                           "*SET_NODE\n1\n" + std::to_string(b.node(1, 1, 1)) + "\n";
  for (const BadDeck& c : kBadDecks) {
    const RunResult r = run(base + c.command + "*END\n");
    EXPECT_NE(r.status, 0) << c.name << " exited 0:\n" << r.out;
    const std::string text(korvane::trim(korvane::message_text(c.message)));
    ASSERT_FALSE(text.empty()) << c.name;
    EXPECT_NE(r.out.find(text), std::string::npos) << c.name << ": message " << c.message << " missing\n" << r.out;
    EXPECT_NE(r.out.find(std::string("Error in command ") + c.keyword), std::string::npos) << c.name << "\n" << r.out;
  }
}

}  // namespace

namespace {

// A round bolt (an O-grid of hexahedra: a 2 x 2 core and a ring of eight)
// with a head, held at its head, and a nut ring held in place; the
// pre-stress pulls the bolt end and pushes the nut's thread towards the head.
std::string bolt_deck(const std::string& command, double s, double ramp, double end, double nut_radius = 1.0,
                      int missing = 0, bool half = false) {
  const double r = 0.01, L = 0.1;
  const int nl = 10;
  std::ostringstream o;
  o.precision(12);
  o << head(end, end / 40) << "*NODE\n";
  int id = 0;
  std::vector<double> ys{0.0};  // y of every node, by id
  auto add = [&](double x, double y, double z) {
    if (std::fabs(y) < 1e-12) y = 0.0;
    o << ++id << ", " << x << ", " << y << ", " << z << "\n";
    ys.push_back(y);
    return id;
  };
  // The half model (y >= 0) keeps the elements whose nodes all lie there.
  auto kept = [&](std::initializer_list<int> nodes) {
    if (!half) return true;
    for (int n : nodes)
      if (ys[static_cast<size_t>(n)] < 0.0) return false;
    return true;
  };
  const double h = 0.5 * r;
  const int per[8] = {0, 1, 2, 5, 8, 7, 6, 3};
  double ang[8];
  for (int k = 0; k < 8; ++k) {
    const int p = per[k];
    ang[k] = std::atan2(-h + (p / 3) * h, -h + (p % 3) * h);
  }
  auto ring = [&](double z, double rad) {
    std::vector<int> v;
    for (double a : ang) v.push_back(add(rad * std::cos(a), rad * std::sin(a), z));
    return v;
  };
  std::vector<std::vector<int>> core, circle;
  for (int k = 0; k <= nl; ++k) {
    const double z = k * L / nl;
    std::vector<int> c;
    for (int p = 0; p < 9; ++p) c.push_back(add(-h + (p % 3) * h, -h + (p / 3) * h, z));
    core.push_back(c);
    circle.push_back(ring(z, r));
  }
  std::vector<std::vector<int>> headring{ring(0, 2 * r), ring(L / nl, 2 * r)};
  std::vector<std::vector<int>> nut_in, nut_out;
  for (int k = 0; k < 3; ++k) {
    nut_in.push_back(ring(0.07 + 0.01 * k, nut_radius * r));
    nut_out.push_back(ring(0.07 + 0.01 * k, 2 * r));
  }
  auto quads = [&](int k) {
    std::vector<std::array<int, 4>> q;
    const auto& c = core[static_cast<size_t>(k)];
    const auto& b = circle[static_cast<size_t>(k)];
    for (int a : {0, 1, 3, 4}) q.push_back({c[a], c[a + 1], c[a + 4], c[a + 3]});
    for (int m = 0; m < 8; ++m) q.push_back({c[per[m]], b[m], b[(m + 1) % 8], c[per[(m + 1) % 8]]});
    return q;
  };
  o << "*ELEMENT_SOLID\n";
  int e = 0;
  for (int k = 0; k < nl; ++k) {
    const auto lo = quads(k), hi = quads(k + 1);
    for (size_t q = 0; q < lo.size(); ++q)
      if (kept({lo[q][0], lo[q][1], lo[q][2], lo[q][3], hi[q][0], hi[q][1], hi[q][2], hi[q][3]}))
      o << ++e << ", 1, " << lo[q][0] << ", " << lo[q][1] << ", " << lo[q][2] << ", " << lo[q][3] << ", " << hi[q][0]
        << ", " << hi[q][1] << ", " << hi[q][2] << ", " << hi[q][3] << "\n";
  }
  auto ring_elements = [&](const std::vector<int>& li, const std::vector<int>& lo, const std::vector<int>& hi_in,
                           const std::vector<int>& hi_out, int part) {
    for (int m = 0; m < 8; ++m) {
      const int n = (m + 1) % 8;
      if (!kept({li[m], lo[m], lo[n], li[n], hi_in[m], hi_out[m], hi_out[n], hi_in[n]})) continue;
      o << ++e << ", " << part << ", " << li[m] << ", " << lo[m] << ", " << lo[n] << ", " << li[n] << ", " << hi_in[m]
        << ", " << hi_out[m] << ", " << hi_out[n] << ", " << hi_in[n] << "\n";
    }
  };
  ring_elements(circle[0], headring[0], circle[1], headring[1], 1);
  for (int k = 0; k < 2; ++k) ring_elements(nut_in[k], nut_out[k], nut_in[k + 1], nut_out[k + 1], 2);
  o << "*PART\n\"bolt\"\n1, 1\n*PART\n\"nut\"\n2, 1\n*MAT_ELASTIC\n\"steel\"\n1, 7800, 2.1e11, 0.3\n"
    << "*CURVE\n3\n0, 0\n" << ramp << ", 1\n10, 1\n*SET_NODE\n1\n";
  for (int v : core[0]) o << v << "\n";
  for (int v : circle[0]) o << v << "\n";
  for (int v : headring[0]) o << v << "\n";
  o << "*SET_NODE\n2\n";
  for (const auto& l : {nut_in, nut_out})
    for (const auto& v : l)
      for (int n : v) o << n << "\n";
  o << "*BC_MOTION\n\"head\"\n1\nNS, 1, 7, 0, 0, 0, 0, 0\n*BC_MOTION\n\"nut\"\n2\nNS, 2, 7, 0, 0, 0, 0, 0\n"
    << command << "\n1, 2, 3, " << s << ", 0, 0" << (command == "*PRESTRESS_BOLT" ? ", " + std::to_string(missing) : "")
    << "\n*OUTPUT_ELEMENT\nE, " << 5 * 12 + 1 << "\n" << (half ? "*BC_SYMMETRY\n2, 0, 0, 0, 0.0\n" : "") << "*END\n";
  return o.str();
}

TEST_F(LoadsRun, PrestressedBoltReachesItsPreload) {
  const double s = 1e8, Ab = 2.0 * std::sqrt(2.0) * 1e-4;  // the octagon's area
  for (const char* command : {"*PRESTRESS_BOLT", "*PRESTRESS_BLIND_HOLE_BOLT"}) {
    const double ramp = 6e-4;
    const RunResult r = run(bolt_deck(command, s, ramp, 9e-4));
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
    // Once the pre-load is reached: the head reaction (the bolt's axial
    // force) averaged over the remaining axial ringing, the nut's reaction.
    double head_force = 0.0, nut_force = 0.0;
    int held = 0;
    for (const auto& row : rows("prescribed.out")) {
      if (row[0] <= ramp) continue;
      if (row[1] == 1.0) {
        head_force += row[8];
        ++held;
      } else {
        nut_force = row[8];
      }
    }
    ASSERT_GE(held, 8);
    head_force /= held;
    EXPECT_LT(rel(nut_force, s * Ab), 1e-3) << command << ": nut reaction " << nut_force << " vs s Ab " << s * Ab;
    EXPECT_LT(rel(head_force, -s * Ab), 0.03) << command << ": head reaction " << head_force << " vs -s Ab";
    double szz = 0.0;
    int points = 0;
    const Rows elements = rows("element.out");
    for (const auto& row : elements)
      if (row[0] == elements.back()[0]) szz += row[5], ++points;
    ASSERT_GT(points, 0);
    EXPECT_LT(rel(szz / points, s), 0.03) << command << ": shank stress " << szz / points << " vs s";
    const std::vector<double> e = rows("energy.out").back();
    EXPECT_LT(rel(e[kExternal], e[kKinetic] + e[kElastic]), 0.01) << command << ": energy balance";
    const std::string info = file("korvane.info");
    const bool blind = std::string(command).find("BLIND") != std::string::npos;
    EXPECT_NE(info.find(blind ? "[ PRE-STRESSED BLIND HOLE BOLTS ]\n\n  BOLT PART ID                1\n"
                                "  HOLE PART ID                2\n"
                              : "[ PRE-STRESSED BOLTS ]\n\n  BOLT PART ID                1\n"
                                "  NUT PART ID                 2\n"),
              std::string::npos)
        << info;
    EXPECT_NE(info.find(blind ? "  Number of bolt/hole pairs   1\n" : "  Number of bolt/nut pairs    1\n"),
              std::string::npos);
  }
}

// A pre-stressed bolt dumped once its pre-load is reached: the restart deck
// (mesh, states, velocities) and the bolt side deck, a *MERGE of the nut's
// thread to the bolt's by seed-node geometries, make a run that goes on
// without the pre-stress command: the tie holds the nut on the stretched
// bolt, whose shank stays at the pre-stress (untied, it springs back and
// rings about nothing).
TEST_F(LoadsRun, BoltSideDeckOfTheRestartHoldsTheNutOnTheBolt) {
  const double s = 1e8;
  std::string deck = bolt_deck("*PRESTRESS_BOLT", s, 3e-4, 6e-4);
  const std::string output = "*OUTPUT\n1.5e-05, 1.5e-05, 0, 0\n";
  ASSERT_NE(deck.find(output), std::string::npos) << deck.substr(0, 200);
  deck.replace(deck.find(output), output.size(), "*OUTPUT\n1.5e-05, 1.5e-05, 5.0e-4, 0\n0, 0, ALL, 0\n");
  const RunResult a = run(deck);
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  const std::string side = file("korvane_state_bolt01.k");
  ASSERT_EQ(side.rfind("*MERGE\n", 0), 0u) << side;
  for (const char* f : {"korvane_state01.k", "korvane_state01.bin", "korvane_state_velo01.bin", "korvane_state_bolt01.k"})
    fs::copy_file(dir_ / "out" / f, dir_ / f, fs::copy_options::overwrite_existing);
  // The continuation: the decks in place of the mesh and no pre-stress.
  const size_t parts = deck.find("*PART\n\"bolt\""), command = deck.find("*PRESTRESS_BOLT\n");
  const size_t outputs = deck.find("*OUTPUT_ELEMENT");
  ASSERT_TRUE(parts != std::string::npos && command != std::string::npos && outputs != std::string::npos);
  auto continuation = [&](bool tied) {
    return head(3e-4, 7.5e-6) + "*INCLUDE\nkorvane_state01.k\n" + (tied ? "*INCLUDE\nkorvane_state_bolt01.k\n" : "") +
           "*INCLUDE_BINARY\nkorvane_state_velo01.bin\n" + deck.substr(parts, command - parts) + deck.substr(outputs);
  };
  double mean[2] = {0.0, 0.0};
  for (int tied = 1; tied >= 0; --tied) {
    SCOPED_TRACE(tied ? "with the bolt side deck" : "without it");
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    const RunResult b = run(continuation(tied == 1));
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    if (tied == 1) {
      EXPECT_NE(file("korvane.info").find("  TITLE                       bolt (1,1)\n"), std::string::npos);
    }
    // The shank's axial stress averaged over the continued run.
    const Rows elements = rows("element.out");
    ASSERT_GE(elements.size(), 20u);
    for (const auto& row : elements) mean[tied] += row[5] / static_cast<double>(elements.size());
  }
  // The tie at the nut's bore takes over from the pre-stress's face loads
  // (0.946 s measured).
  EXPECT_LT(rel(mean[1], s), 0.1) << "the tied nut keeps the shank at " << mean[1] << " against s = " << s;
  EXPECT_LT(std::fabs(mean[0]), 0.5 * s) << "untied, the shank springs back: " << mean[0];
}

// The bolt and nut cut lengthwise by the Y symmetry plane: both areas are
// those of the full model, the loads on the modelled faces those of the half.
TEST_F(LoadsRun, BoltCutBySymmetryPlaneKeepsItsFullArea) {
  const double s = 1e8, Ab = 2.0 * std::sqrt(2.0) * 1e-4;
  const RunResult r = run(bolt_deck("*PRESTRESS_BOLT", s, 1e-4, 2e-4, 1.0, 0, true));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string info = file("korvane.info");
  const size_t at = info.find("  Bolt area                   ");
  ASSERT_NE(at, std::string::npos) << info;
  EXPECT_LT(rel(std::strtod(info.c_str() + at + 30, nullptr), Ab), 1e-4) << info.substr(at, 60);
  double nut_force = 0.0;
  for (const auto& row : rows("prescribed.out"))
    if (row[1] == 2.0) nut_force = row[8];
  EXPECT_LT(rel(nut_force, 0.5 * s * Ab), 1e-3) << "nut reaction " << nut_force << " vs half of s Ab";
}

TEST_F(LoadsRun, BoltWithoutNutStopsUnlessDropped) {
  // The nut's hole is wider than the bolt: no thread faces lie on its radius.
  const RunResult r = run(bolt_deck("*PRESTRESS_BOLT", 1e8, 1e-4, 1e-5, 1.5, 0));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find(std::string(korvane::trim(korvane::message_text(96)))), std::string::npos) << r.out;
  const RunResult d = run(bolt_deck("*PRESTRESS_BOLT", 1e8, 1e-4, 1e-5, 1.5, 1));
  EXPECT_EQ(d.out.find(std::string(korvane::trim(korvane::message_text(96)))), std::string::npos) << d.out;
  EXPECT_NE(file("korvane.info").find("  Number of bolt/nut pairs    0\n"), std::string::npos);
  const RunResult h = run(bolt_deck("*PRESTRESS_BLIND_HOLE_BOLT", 1e8, 1e-4, 1e-5, 1.5, 0));
  EXPECT_NE(h.status, 0);
  EXPECT_NE(h.out.find(std::string(korvane::trim(korvane::message_text(299)))), std::string::npos) << h.out;
}

}  // namespace

namespace {

// Two plates 0.4 apart, side 1 below side 2: each of the four side-1
// elements pushes the plates apart with the function value (method 0 by
// element centres), or with the value times its volume (method 1 by the
// centre lines); the plates' momenta are equal and opposite.
TEST_F(LoadsRun, ForceInteractionPushesPartsApart) {
  for (int method : {0, 1}) {
    Box a, b;
    a.nx = a.ny = 2;
    a.lz = b.lz = 0.1;
    b.nx = b.ny = 2;
    b.first_node = 101;
    b.first_element = 101;
    b.part = 2;
    b.z0 = 0.5;
    const double f = 100.0;
    const double want = method == 0 ? 4 * f : 4 * f * 0.025;
    const std::string deck = head(5e-3, 5e-4) + a.text() + b.text() + steel(1) + "*PART\n\"p2\"\n2, 1\n" +
                             constant_curve(3, f) + "*LOAD_FORCE_INTERACT\n\"push\"\n7\nP, 1, P, 2, 3, " +
                             std::to_string(method) + ", 0, " + (method == 0 ? "1" : "0") + "\n*END\n";
    const RunResult r = run(deck);
    ASSERT_EQ(r.status, 0) << "method " << method << "\n" << r.out << r.err;
    const Rows rows_fi = rows("force_interact.out");
    ASSERT_GE(rows_fi.size(), 8u);
    for (const auto& row : rows_fi) {
      EXPECT_EQ(row[1], 7.0);
      EXPECT_LT(rel(row[4], -want), 1e-9) << "method " << method << ": z-force on side 1 " << row[4];
      EXPECT_LT(std::hypot(row[2], row[3]), 1e-9 * want) << "method " << method << ": sideways force";
      EXPECT_LT(rel(row[5], want), 1e-9);
      EXPECT_LT(rel(row[6], want), 1e-9) << "radial force";
    }
    double p1 = 0, p2 = 0, t = 0;
    for (const auto& row : rows("part.out")) {
      if (row[1] == 1.0) p1 = row[kPartPx + 2], t = row[0];
      if (row[1] == 2.0) p2 = row[kPartPx + 2];
    }
    EXPECT_LT(rel(p2, want * t), 0.02) << "method " << method << ": momentum of side 2 " << p2;
    EXPECT_LT(rel(p1, -p2), 1e-6) << "method " << method << ": momenta not equal and opposite";
    const std::vector<double> e = rows("energy.out").back();
    EXPECT_LT(rel(e[kExternal], e[kKinetic] + e[kElastic]), 0.01) << "method " << method << ": energy balance";
    EXPECT_NE(file("force_interact.out").find("#%push (7)" + std::string(60 - 8, ' ') + std::string(9, ' ') + "7\n"),
              std::string::npos)
        << file("force_interact.out");
  }
}

}  // namespace

namespace {

// Two straight parallel cables 0.2 apart (bars of 20 elements along x):
// with currents of one sign they attract, with opposite signs they repel,
// with the force of current elements integrated over the two centre lines,
// mu0 I1 I2 / (8 pi) * d / rho^3 * (1 + 3 q^2 / rho^2) per unit lengths
// (whose long-wire limit is mu0 I1 I2 / (2 pi d) per unit length).
TEST_F(LoadsRun, ParallelCablesAttractOrRepel) {
  const double mu0 = 1.256637e-6, I = 1000.0, d = 0.2, L = 0.95;
  double want = 0.0;
  const int n = 400;
  const double h = L / n;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double q = (j - i) * h, rho2 = q * q + d * d;
      want += mu0 * I * I / (8 * M_PI) * d / std::pow(rho2, 1.5) * (1 + 3 * q * q / rho2) * h * h;
    }
  std::string deck;
  for (double sign : {1.0, -1.0}) {
    Box a, b;
    a.nx = b.nx = 20;
    a.ly = a.lz = b.ly = b.lz = 0.05;
    b.first_node = 1001;
    b.first_element = 1001;
    b.part = 2;
    b.y0 = d;
    deck = head(1e-4, 1e-5) + a.text() + b.text() + steel(1) + "*PART\n\"p2\"\n2, 1\n" +
                             constant_curve(3, I) + constant_curve(4, sign * I) +
                             "*LOAD_EM_CABLE\n\"pair\"\n7\n1, 2, 3, 4, 0\n*END\n";
    fs::remove_all(dir_ / "out" / "load_em_cable");
    const RunResult r = run(deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Rows em = rows("load_em_cable.out");
    ASSERT_GE(em.size(), 5u);
    for (const auto& row : em) {
      EXPECT_LT(rel(row[3], -sign * want), 0.01) << "y-force on cable 2 " << row[3] << " vs " << -sign * want;
      EXPECT_LT(std::fabs(row[2]) + std::fabs(row[4]), 1e-6 * want) << "force along or across the cables";
      EXPECT_EQ(row[6], 0.0) << "a straight cable has no curvature";
    }
    double p1 = 0, p2 = 0;
    for (const auto& row : rows("part.out")) {
      if (row[1] == 1.0) p1 = row[kPartPx + 1];
      if (row[1] == 2.0) p2 = row[kPartPx + 1];
    }
    EXPECT_GT(-sign * p2, 0.0) << "cable 2 moves " << (sign > 0 ? "towards" : "away from") << " cable 1";
    EXPECT_LT(rel(p1, -p2), 1e-6) << "momenta of the cables not equal and opposite";
    // Force files per result frame, in the output folder: 20 points of cable
    // 2 with their line loads.
    EXPECT_FALSE(fs::exists(dir_ / "load_em_cable")) << "force files written outside the output folder";
    const Rows file2 = text_series_rows(read_file_text((dir_ / "out" / "load_em_cable" / "force_7_2_1.out").string()));
    ASSERT_EQ(file2.size(), 20u);
    double q = 0.0;
    for (const auto& row : file2) q += row[2];
    EXPECT_LT(rel(q * 0.05, -sign * want), 0.06) << "line load of cable 2 over its length";
  }
  EXPECT_NE(file("korvane.info").find("[ ELECTROMAGNETIC CONDUCTOR INTERACTION ]\n\n  COMMAND ID                  7\n"
                                      "  TITLE                       pair\n"),
            std::string::npos);
  // A force file (or the folder of the force files) already in the output
  // folder that can not be written stops the run with 14480.
  for (const char* blocked : {"folder", "file"}) {
    SCOPED_TRACE(blocked);
    fs::remove_all(dir_ / "out" / "load_em_cable");
    if (std::string(blocked) == "folder") {
      std::ofstream(dir_ / "out" / "load_em_cable") << "not a folder\n";
    } else {
      fs::create_directories(dir_ / "out" / "load_em_cable" / "force_7_1_1.out");
    }
    const RunResult r = run(deck);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(korvane::trim(korvane::message_text(14480))), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("Error in command *LOAD_EM_CABLE"), std::string::npos) << r.out;
  }
}

}  // namespace

namespace {

// A block pulled at one corner: with a radial deformation on its surface
// every node moves with one common displacement plus one common amount
// along its direction from the centre; outside the window the loaded
// corner runs ahead of the others.
TEST_F(LoadsRun, RadialDeformationMovesTheSurfaceAsAWhole) {
  for (const double t_beg : {0.0, 1.0}) {
    Box b;
    b.lx = b.ly = b.lz = 0.1;
    std::string deck = head(1e-3, 1e-4) + b.text() + steel() + constant_curve(3, 1e6) + "*LOAD_FORCE\nN, " +
                       std::to_string(b.node(1, 1, 1)) + ", 1, 3, 1.0\n*RADIAL_DEFORMATION\n\"swell\"\n4\nP, 1, " +
                       std::to_string(t_beg) + ", 0\n*OUTPUT_NODE\n";
    for (int k = 1; k <= 8; ++k) deck += "N, " + std::to_string(k) + "\n";
    const RunResult r = run(deck + "*END\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Rows node = rows("node.out");
    ASSERT_GE(node.size(), 16u);
    const double t = node.back()[0];
    double mean[3] = {0, 0, 0};
    std::vector<std::array<double, 6>> last;  // x0 and u of the last row of each node
    for (size_t k = node.size() - 8; k < node.size(); ++k) {
      ASSERT_EQ(node[k][0], t);
      std::array<double, 6> v{};
      for (int d = 0; d < 3; ++d) {
        v[static_cast<size_t>(d)] = node[k][2 + d] - node[k][5 + d];
        v[static_cast<size_t>(3 + d)] = node[k][5 + d];
        mean[d] += node[k][5 + d] / 8;
      }
      last.push_back(v);
    }
    double spread_x = 0.0, deltas[8] = {}, tangential = 0.0;
    for (size_t j = 0; j < 8; ++j) {
      double rhat[3], rel_u[3];
      for (int d = 0; d < 3; ++d) {
        rhat[d] = (last[j][static_cast<size_t>(d)] - 0.05) / (0.05 * std::sqrt(3.0));
        rel_u[d] = last[j][static_cast<size_t>(3 + d)] - mean[d];
      }
      deltas[j] = rel_u[0] * rhat[0] + rel_u[1] * rhat[1] + rel_u[2] * rhat[2];
      for (int d = 0; d < 3; ++d) tangential = std::max(tangential, std::fabs(rel_u[d] - deltas[j] * rhat[d]));
      spread_x = std::max(spread_x, std::fabs(rel_u[0]));
    }
    if (t_beg == 0.0) {
      for (double dj : deltas) EXPECT_NEAR(dj, deltas[0], 1e-3 * std::fabs(mean[0])) << "radial amounts differ";
      EXPECT_LT(tangential, 1e-3 * std::fabs(mean[0])) << "motion relative to the centre not radial";
    } else {
      EXPECT_GT(spread_x, 0.05 * std::fabs(mean[0])) << "outside its window the command still acts";
    }
    double px = 0;
    for (const auto& row : rows("part.out"))
      if (row[1] == 1.0) px = row[kPartPx];
    EXPECT_LT(rel(px, 1e6 * t), 0.03) << "momentum " << px << " vs F t";
  }
  EXPECT_NE(file("korvane.info").find("[ RADIAL DEFORMATION ]\n\n  COMMAND ID                  4\n"
                                      "  TITLE                       swell\n  Entity type                 Part\n"),
            std::string::npos);
}

}  // namespace

namespace {

// One corner of a small block kicked along z: the surface smoothing draws
// the faces' normal velocities together (momentum kept, energy taken out);
// a block in rigid translation gets no smoothing impulse.
TEST_F(LoadsRun, SurfaceSmoothingDampsNormalVelocityDifferences) {
  Box b;
  b.lx = b.ly = b.lz = 0.1;
  const std::string kick = "*INITIAL_VELOCITY\nN, " + std::to_string(b.node(1, 1, 1)) + ", 0, 0, 1, 0, 0, 0\n0, 0, 0, 0, 0, 0\n";
  const std::string smooth = "*LOAD_SURFACE_SMOOTHING\n\"smooth\"\n3\nP, 1, 1e-5, 0, 0\n";
  const std::string base = head(1e-3, 1e-4) + b.text() + steel();
  auto energy = [&] {
    const std::vector<double> e = rows("energy.out").back();
    return e[kKinetic] + e[kElastic];
  };
  auto momentum_z = [&] {
    double pz = 0;
    for (const auto& row : rows("part.out"))
      if (row[1] == 1.0) pz = row[kPartPx + 2];
    return pz;
  };
  ASSERT_EQ(run(base + kick + "*END\n").status, 0);
  const double free_energy = energy();
  const RunResult r = run(base + kick + smooth + "*END\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double m_node = 7800 * 1e-3 / 8;
  EXPECT_LT(rel(momentum_z(), m_node), 1e-4) << "momentum changed by the smoothing";
  EXPECT_LT(energy(), 0.8 * free_energy) << "smoothing took out no energy";
  const Rows rows_s = rows("load_surface_smoothing.out");
  ASSERT_GE(rows_s.size(), 5u);
  for (size_t k = 1; k < rows_s.size(); ++k) {
    EXPECT_EQ(rows_s[k][1], 3.0);
    EXPECT_GE(rows_s[k][2], rows_s[k - 1][2]) << "accumulated impulse decreased";
  }
  EXPECT_GT(rows_s.back()[2], 0.0);
  EXPECT_GT(rows_s.back()[3], 0.0) << "largest normal-velocity spread";
  EXPECT_NE(file("korvane.info").find("[ SURFACE SMOOTHING ]\n\n  COMMAND ID                  3\n"
                                      "  TITLE                       smooth\n  Entity type                 Part\n"),
            std::string::npos);
  // Rigid translation: no spread, no impulse, kinetic energy kept.
  const RunResult t = run(base + "*INITIAL_VELOCITY\nP, 1, 1, 2, 3\n0, 0, 0, 0, 0, 0\n" + smooth + "*END\n");
  ASSERT_EQ(t.status, 0) << t.out;
  for (const auto& row : rows("load_surface_smoothing.out"))
    EXPECT_LT(row[2], 1e-8 * 7.8 * std::sqrt(14.0)) << "impulse on a rigid motion";
  EXPECT_LT(rel(energy(), 0.5 * 7.8 * 14.0), 1e-6);
  // A penalty factor given is read by no model (the shape smoothing is not
  // applied): a warning at its field, and the run goes on as without it.
  const RunResult given =
      run(base + kick + "*LOAD_SURFACE_SMOOTHING\n\"smooth\"\n3\nP, 1, 1e-5, 2.0e12, 0\n*END\n");
  ASSERT_EQ(given.status, 0) << given.out << given.err;
  EXPECT_NE(file("korvane.err").find("#LOAD_SURFACE_SMOOTHING#deck.k#"), std::string::npos) << file("korvane.err");
  EXPECT_NE(file("korvane.err").find("Field not read by this program; it has no effect: field 4 = 2"),
            std::string::npos)
      << file("korvane.err");
  EXPECT_NE(given.out.find("Normal termination"), std::string::npos) << given.out;
}

}  // namespace

namespace {

// A block sliding along x with its bottom face under a shear traction that
// opposes the sliding relative to a resting (or moving) ground: it slows
// down at tau A / M until the face moves with the prescribed velocity.
TEST_F(LoadsRun, ShearTractionOpposesSliding) {
  const double tau = 1e5, T = 2e-3;
  Box b;
  b.lx = b.ly = b.lz = 0.1;
  const double M = 7800 * 1e-3, A = 0.01;
  for (const double ground : {0.0, 0.5}) {
    const std::string deck = head(T, 2e-4) + b.text() + steel() + constant_curve(3, tau) + constant_curve(4, ground) +
                             face_set(1, b.node(0, 0, 0), b.node(0, 1, 0), b.node(1, 1, 0), b.node(1, 0, 0)) +
                             "*INITIAL_VELOCITY\nP, 1, 10, 0, 0\n0, 0, 0, 0, 0, 0\n*LOAD_SHEAR\n\"drag\"\nFS, 1, 3, " +
                             (ground == 0.0 ? "0" : "4") + ", 0, 0, 0, 0\n*END\n";
    const RunResult r = run(deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    int checked = 0;
    for (const auto& row : rows("part.out")) {
      if (row[1] != 1.0 || row[0] == 0.0) continue;
      const double t = row[0];
      EXPECT_LT(rel(row[kPartPx], M * 10.0 - tau * A * t), 0.01) << "x-momentum at t = " << t << ", ground " << ground;
      // The drag at the bottom tilts the block a little: its face normal leans.
      EXPECT_LT(std::fabs(row[kPartPx + 1]) + std::fabs(row[kPartPx + 2]), 1e-4 * M * 10.0) << "sideways momentum";
      ++checked;
    }
    EXPECT_GE(checked, 5);
  }
  EXPECT_NE(file("korvane.info").find("[ LOAD SHEAR ]\n\n  DEFINITION                  1\n  COMMAND ID                  not defined\n"
                                      "  TITLE                       drag\n  Face set ID                 1\n"
                                      "  Number of faces             1\n"),
            std::string::npos)
      << file("korvane.info");
}

}  // namespace

namespace {

// Two gravity commands add up; one of them along the X axis of a local
// system whose X axis is the global Y axis.
TEST_F(LoadsRun, GravityCommandsAddUp) {
  Box b;
  b.lx = b.ly = b.lz = 0.1;
  const RunResult r = run(head(0.01, 0.001) + b.text() + steel() + constant_curve(4, 9.81) + constant_curve(5, 2.0) +
                          "*COORDINATE_SYSTEM_FIXED\n9, 0, 0, 0\n0, 1, 0, -1, 0, 0\n*LOAD_GRAVITY\n3, 4, 0, 0\n"
                          "*LOAD_GRAVITY\n1, 5, 1, 9, 1.5\n*END\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Rows part = rows("part.out");
  const std::vector<double>* last = nullptr;
  for (const auto& row : part)
    if (row[1] == 1.0) last = &row;
  ASSERT_NE(last, nullptr);
  const double t = (*last)[0];
  EXPECT_LT(std::fabs((*last)[kPartVz - 2]), 1e-9) << "x-velocity";
  EXPECT_LT(rel((*last)[kPartVz - 1], -3.0 * t), 0.01) << "y-velocity " << (*last)[kPartVz - 1];
  EXPECT_LT(rel((*last)[kPartVz], -9.81 * t), 0.01) << "z-velocity " << (*last)[kPartVz];
}

}  // namespace
