// Rigid-body motion of every element family through the binary: a free block
// (or plate) translating or spinning about each axis keeps its kinetic energy
// and takes up no internal energy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"
#include "tests/support/solid_cells.h"

namespace fs = std::filesystem;

namespace {

// Solid meshes are written as linear elements and raised to their order.
enum class Shape { hex, tet, prism, quad_shell, tri_shell };

struct Family {
  const char* name;
  Shape shape;
  int order;
  bool moved = false;  // shells: inner nodes off the grid
  int rows = 2;         // shells: cells across the plate (twice as many along it)
};

struct Motion {
  const char* name;
  std::array<double, 3> v, w;  // translation, spin (rad/s)
};

constexpr double kEnd = 6.0e-3;  // 0.6 rad at the spin rate below
constexpr double kSpin = 100.0;

const Family kFamilies[] = {
    {"hexl", Shape::hex, 1},         {"hexq", Shape::hex, 2},          {"hexc", Shape::hex, 3},
    {"tetl", Shape::tet, 1},         {"tetq", Shape::tet, 2},          {"tetc", Shape::tet, 3},
    {"pril", Shape::prism, 1},       {"priq", Shape::prism, 2},        {"pric", Shape::prism, 3},
    {"shellq", Shape::quad_shell, 1}, {"shellt", Shape::tri_shell, 1},
    {"shellt_moved", Shape::tri_shell, 1, true},
    // Wide enough that its inner shells bend through height fits over their
    // neighbours, which must not read a rigid rotation as bending.
    {"shellt_wide", Shape::tri_shell, 1, true, 4},
};

const Motion kMotions[] = {
    {"translation", {5.0, -3.0, 4.0}, {0.0, 0.0, 0.0}},
    {"spin_x", {0.0, 0.0, 0.0}, {kSpin, 0.0, 0.0}},
    {"spin_y", {0.0, 0.0, 0.0}, {0.0, kSpin, 0.0}},
    {"spin_z", {0.0, 0.0, 0.0}, {0.0, 0.0, kSpin}},
    {"spin_xyz", {1.0, 2.0, -1.0}, {0.6 * kSpin, 0.48 * kSpin, 0.64 * kSpin}},
};

using solid_cells::Point;

// A block of n^3 cells of side 0.1 m centred on the origin, or a plate of
// 0.4 x 0.2 m (or 0.8 x 0.4 m), 10 mm thick, of 4 x 2 (8 x 4) cells (with its
// inner nodes moved off the grid, so that the 3-node shells' node rings are
// not point symmetric).
std::string deck(const Family& f, const Motion& m) {
  std::ostringstream k;
  k.precision(12);
  k << "*UNIT_SYSTEM\nSI\n*TIME\n" << kEnd << "\n*OUTPUT\n" << kEnd / 10 << ", 1.0e-9, 0, 0\n*NODE\n";
  std::vector<Point> x;
  auto node = [&](const Point& p) {
    x.push_back(p);
    k << x.size() << ", " << p[0] << ", " << p[1] << ", " << p[2] << "\n";
  };
  const bool shell = f.shape == Shape::quad_shell || f.shape == Shape::tri_shell;
  if (shell) {
    const int nx = 2 * f.rows, ny = f.rows;
    auto id = [&](int i, int j) { return j * (nx + 1) + i + 1; };
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) {
        const bool inner = f.moved && i > 0 && i < nx && j > 0 && j < ny;
        const double dy = ny == 2 ? 0.015 * (i - 2) : 0.015 * ((i + 2 * j) % 3 - 1);
        node({0.1 * i - 0.05 * nx + (inner ? 0.02 * (i % 2 == 0 ? 1 : -1) : 0.0), 0.1 * j - 0.05 * ny + (inner ? dy : 0.0),
              0.0});
      }
    k << "*ELEMENT_SHELL\n";
    int e = 1;
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        const int a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), d = id(i, j + 1);
        if (f.shape == Shape::quad_shell) {
          k << e++ << ", 1, " << a << ", " << b << ", " << c << ", " << d << "\n";
        } else {
          k << e++ << ", 1, " << a << ", " << b << ", " << c << ", " << c << "\n";
          k << e++ << ", 1, " << a << ", " << c << ", " << d << ", " << d << "\n";
        }
      }
    k << "*MAT_ELASTIC\n1, 7800.0, 2.1e10, 0.3\n*PART\n\"plate\"\n1, 1, 0, 0.01\n";
  } else {
    const int n = f.order == 1 ? 2 : 1;
    const double h = 0.1 / n;
    auto id = [&](int i, int j, int l) { return (l * (n + 1) + j) * (n + 1) + i + 1; };
    for (int l = 0; l <= n; ++l)
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) node({h * i - 0.05, h * j - 0.05, h * l - 0.05});
    const auto kind = f.shape == Shape::hex   ? solid_cells::Kind::hex
                      : f.shape == Shape::tet ? solid_cells::Kind::tet
                                              : solid_cells::Kind::prism;
    k << solid_cells::command(kind);
    int e = 1;
    for (int l = 0; l < n; ++l)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          solid_cells::write(k, kind, e, [&](int a, int b, int d) { return id(i + a, j + b, l + d); }, x);
    k << "*MAT_ELASTIC\n1, 7800.0, 2.1e10, 0.3\n*PART\n\"block\"\n1, 1\n";
    if (f.order > 1) k << "*CHANGE_P-ORDER\nP, 1, " << f.order << "\n";
  }
  k << "*INITIAL_VELOCITY\nP, 1, " << m.v[0] << ", " << m.v[1] << ", " << m.v[2] << ", " << m.w[0] << ", " << m.w[1]
    << ", " << m.w[2] << "\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n*END\n";
  return k.str();
}

struct Case {
  Family family;
  Motion motion;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.family.name << " " << c.motion.name; }

std::vector<Case> all_cases() {
  std::vector<Case> c;
  for (const Family& f : kFamilies)
    for (const Motion& m : kMotions) c.push_back({f, m});
  return c;
}

class RigidBody : public ::testing::TestWithParam<Case> {};

TEST_P(RigidBody, KeepsKineticEnergyAndTakesUpNoInternalEnergy) {
  const Case& c = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("korvane_rigid_" + std::to_string(getpid()) + "_" +
                                                    c.family.name + "_" + c.motion.name);
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  std::ofstream(dir / "rigid.k") << deck(c.family, c.motion);
  const RunResult r = run_korvane("-i rigid.k -o out/", dir.string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto rows = text_series_rows(read_file_text((dir / "out" / "energy.out").string()));
  fs::remove_all(dir);
  ASSERT_GE(rows.size(), 20u) << "too few energy.out rows";
  // Columns (0-based): 1 elastic, 2 plastic, 7 kinetic, 13 warping energy.
  for (const auto& row : rows) ASSERT_GT(row.size(), 13u);
  const double spin = std::sqrt(c.motion.w[0] * c.motion.w[0] + c.motion.w[1] * c.motion.w[1] +
                                c.motion.w[2] * c.motion.w[2]);
  EXPECT_GE(spin * rows.back()[0], spin > 0.0 ? 30.0 * M_PI / 180.0 : 0.0) << "the run turned the body too little";
  const double k0 = rows.front()[7];
  ASSERT_GT(k0, 0.0);
  const double e0 = k0 + rows.front()[1] + rows.front()[2] + rows.front()[13];
  double worst_internal = 0.0, worst_total = 0.0, at_internal = 0.0, at_total = 0.0;
  for (const auto& row : rows) {
    const double internal = row[1] + row[2] + row[13];
    const double total = std::fabs(row[7] + internal - e0) / e0;
    if (std::fabs(internal) / k0 > worst_internal) worst_internal = std::fabs(internal) / k0, at_internal = row[0];
    if (total > worst_total) worst_total = total, at_total = row[0];
  }
  EXPECT_LT(worst_internal, 1e-3) << "internal energy reached " << 100 * worst_internal
                                  << " % of the kinetic energy at t = " << at_internal << " s (limit 0.1 %)";
  EXPECT_LT(worst_total, 5e-3) << "total energy off its start value " << e0 << " J by " << 100 * worst_total
                               << " % at t = " << at_total << " s (limit 0.5 %)";
}

INSTANTIATE_TEST_SUITE_P(Families, RigidBody, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           return std::string(p.param.family.name) + "_" + p.param.motion.name;
                         });

}  // namespace
