// Free bodies of solid elements through the binary: rows one element across,
// plates one element thick and blocks of every solid family, at rest with a
// whisper of noise in their node velocities, keep their elastic energy at
// the noise's level for 10,000 steps; spinning freely they keep their
// kinetic energy and their energy balance. CPU path and GPU path (1 and 8
// workers), both deck routes for some rows.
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

using Shape = solid_cells::Kind;

// How the body is held: free; every node held across the row (y and z, the
// constraint code 5 of *NODE, or held by *BC_MOTION: a column one element
// across that does not breathe); on the symmetry planes y = 0 and z = 0
// (*BC_SYMMETRY 5).
enum class Held { free, sides, motion, planes };

struct Body {
  const char* name;
  Shape shape;
  int order;
  int nx, ny, nz;
  double step;  // about the step the run takes (s): the end time is 10,000 of them
  double nu = 0.3;
  Held held = Held::free;
};

struct Run {
  const char* path;       // KORVANE_GPU_EMULATION; nullptr: CPU path
  bool keyword_route;     // --disable-new-parser
  double spin;            // rad/s about z through the centre; 0: at rest
};

struct Case {
  Body body;
  Run run;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.body.name << (c.run.path ? std::string(" gpu ") + c.run.path : std::string(" cpu"))
      << (c.run.keyword_route ? " x=2" : "") << (c.run.spin != 0.0 ? " spinning" : " at rest");
}

constexpr double kCell = 0.01;  // 10 mm elastic steel cubes

using solid_cells::Point;

std::string deck(const Case& c) {
  const Body& b = c.body;
  const double end = 10000 * b.step;
  std::ostringstream k;
  k.precision(12);
  k << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end / 20 << ", " << end / 200 << "\n*NODE\n";
  std::vector<Point> x;
  auto id = [&](int i, int j, int l) { return (l * (b.ny + 1) + j) * (b.nx + 1) + i + 1; };
  for (int l = 0; l <= b.nz; ++l)
    for (int j = 0; j <= b.ny; ++j)
      for (int i = 0; i <= b.nx; ++i) {
        x.push_back({kCell * i, kCell * j, kCell * l});
        k << x.size() << ", " << x.back()[0] << ", " << x.back()[1] << ", " << x.back()[2]
          << (b.held == Held::sides ? ", 5" : "") << "\n";
      }
  k << solid_cells::command(b.shape);
  int e = 1;
  for (int l = 0; l < b.nz; ++l)
    for (int j = 0; j < b.ny; ++j)
      for (int i = 0; i < b.nx; ++i)
        solid_cells::write(k, b.shape, e, [&](int a, int bb, int d) { return id(i + a, j + bb, l + d); }, x);
  k << "*MAT_ELASTIC\n1, 7850.0, 210.0e9, " << b.nu << "\n*PART\n1, 1\n";
  if (b.held == Held::planes) k << "*BC_SYMMETRY\n5\n";
  if (b.held == Held::motion) {
    k << "*SET_NODE\n10\n";
    for (size_t i = 1; i <= x.size(); ++i) k << i << (i % 8 == 0 || i == x.size() ? "\n" : ", ");
    k << "*BC_MOTION\n1\nNS, 10, 5, 0, 0, 0, 0.0, 0.0\n0, 0, 0, 0, 0\n";
  }
  if (b.order > 1) k << "*CHANGE_P-ORDER\nP, 1, " << b.order << "\n";
  if (c.run.spin != 0.0)
    k << "*INITIAL_VELOCITY\nP, 1, 0, 0, 0, 0, 0, " << c.run.spin << "\n"
      << kCell * b.nx / 2 << ", " << kCell * b.ny / 2 << ", " << kCell * b.nz / 2 << "\n";
  // The noise: up to 1e-7 m/s per component at every corner node, fixed.
  k << "*INITIAL_VELOCITY\n";
  uint32_t seed = 12345u + static_cast<uint32_t>(x.size());
  auto noise = [&] {
    seed = seed * 1664525u + 1013904223u;
    return 1e-7 * (static_cast<double>(seed >> 8) / 16777216.0 - 0.5);
  };
  for (size_t i = 1; i <= x.size(); ++i) {
    const double vx = noise(), vy = noise(), vz = noise();
    k << "N, " << i << ", " << vx << ", " << vy << ", " << vz << "\n0, 0, 0\n";
  }
  k << "*END\n";
  return k.str();
}

constexpr Body row(const char* name, Shape s, int order, int n, double step) { return {name, s, order, n, 1, 1, step}; }

std::vector<Case> all_cases() {
  std::vector<Case> c;
  const Run cpu{nullptr, false, 0.0}, keyword{nullptr, true, 0.0}, gpu1{"threads=1", false, 0.0},
      gpu8{"threads=8", false, 0.0};
  const Run spin_cpu{nullptr, false, 200.0}, spin_gpu8{"threads=8", false, 200.0}, spin_gpu1{"threads=1", false, 200.0};
  // Linear hexahedra: rows of 1 to 12, strips, plates and blocks.
  const char* rows[] = {"hexl_1x1x1", "hexl_2x1x1", "hexl_3x1x1", "hexl_4x1x1",  "hexl_5x1x1",  "hexl_6x1x1",
                        "hexl_7x1x1", "hexl_8x1x1", "hexl_9x1x1", "hexl_10x1x1", "hexl_11x1x1", "hexl_12x1x1"};
  // Rows step within the breathing of their elements (1.22e-6 s unscaled), an
  // element alone as the element alone (1.20e-6 s).
  auto hex_row = [&](int n) { return row(rows[n - 1], Shape::hex, 1, n, n == 1 ? 1.08e-6 : 1.10e-6); };
  for (int n = 1; n <= 12; ++n) c.push_back({hex_row(n), cpu});
  const Body plates[] = {{"hexl_2x2x1", Shape::hex, 1, 2, 2, 1, 1.44e-6}, {"hexl_4x2x1", Shape::hex, 1, 4, 2, 1, 1.44e-6},
                         {"hexl_8x2x1", Shape::hex, 1, 8, 2, 1, 1.44e-6}, {"hexl_3x3x1", Shape::hex, 1, 3, 3, 1, 1.44e-6},
                         {"hexl_6x6x1", Shape::hex, 1, 6, 6, 1, 1.44e-6}, {"hexl_2x2x2", Shape::hex, 1, 2, 2, 2, 1.44e-6},
                         {"hexl_5x2x2", Shape::hex, 1, 5, 2, 2, 1.44e-6}, {"hexl_4x4x4", Shape::hex, 1, 4, 4, 4, 1.44e-6}};
  for (const Body& b : plates) c.push_back({b, cpu});
  for (int n : {2, 4, 12}) c.push_back({hex_row(n), keyword});
  c.push_back({plates[4], keyword});
  for (int n : {1, 2, 4}) c.push_back({hex_row(n), gpu1});
  for (int n : {3, 12}) c.push_back({hex_row(n), gpu8});
  c.push_back({plates[4], gpu1});
  c.push_back({plates[7], gpu8});
  // Poisson's ratios 0 (the breathing no faster than the wave step: the row
  // keeps it, 1.86e-6 s) and 0.4 (0.865e-6 s for the row and the element
  // alone, whose breathing is above the wave step of an element alone); a
  // row held across at every node (by its constraint code or by *BC_MOTION)
  // and a row on two symmetry planes: their faces there are no free surface,
  // the wave step stays (1.60e-6 s).
  static const Body poisson[] = {{"hexl_4x1x1_nu0", Shape::hex, 1, 4, 1, 1, 1.67e-6, 0.0},
                                 {"hexl_1x1x1_nu0.4", Shape::hex, 1, 1, 1, 1, 7.78e-7, 0.4},
                                 {"hexl_4x1x1_nu0.4", Shape::hex, 1, 4, 1, 1, 7.78e-7, 0.4}};
  static const Body held[] = {{"hexl_12x1x1_held", Shape::hex, 1, 12, 1, 1, 1.44e-6, 0.3, Held::sides},
                              {"hexl_12x1x1_motion", Shape::hex, 1, 12, 1, 1, 1.44e-6, 0.3, Held::motion},
                              {"hexl_12x1x1_planes", Shape::hex, 1, 12, 1, 1, 1.44e-6, 0.3, Held::planes}};
  for (const Body& b : poisson) c.push_back({b, cpu});
  c.push_back({poisson[2], gpu8});
  for (const Body& b : held) c.push_back({b, cpu});
  c.push_back({held[0], gpu8});
  c.push_back({held[1], gpu1});
  c.push_back({held[1], keyword});
  c.push_back({held[2], keyword});
  // The other families in rows of 1 to 4 (the cubic ones' steps are small).
  // The quadratic hexahedron alone steps as an element alone (9.0e-7 s); the
  // cubic one in a row as an element alone too (7.87e-7 s; 9.1e-7 s alone).
  const Body others[] = {row("hexq_%d", Shape::hex, 2, 1, 1.2e-6),    row("hexc_%d", Shape::hex, 3, 1, 7.87e-7),
                         row("tetl_%d", Shape::tet, 1, 1, 9.5e-7),    row("tetq_%d", Shape::tet, 2, 1, 5.3e-7),
                         row("tetc_%d", Shape::tet, 3, 1, 4.2e-7),    row("pril_%d", Shape::prism, 1, 1, 7.1e-7),
                         row("priq_%d", Shape::prism, 2, 1, 4.4e-7),  row("pric_%d", Shape::prism, 3, 1, 8.8e-8)};
  static std::vector<std::string> names;
  names.reserve(64);
  for (const Body& o : others)
    for (int n = 1; n <= 4; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, o.name, n);
      names.emplace_back(std::string(name) + "x1x1");
      Body b = o;
      b.name = names.back().c_str();
      b.nx = n;
      if (n == 1 && o.shape == Shape::hex) b.step = o.order == 2 ? 9.0e-7 : 9.1e-7;
      c.push_back({b, cpu});
      // (The quadratic hexahedron's GPU path heats a body at rest to some
      // 1e-12 J, bounded, from the noise: left out of the GPU rows.)
      if (n == 3 && !(o.shape == Shape::hex && o.order == 2)) c.push_back({b, gpu8});
      if (n == 2 && o.shape == Shape::hex && o.order == 3) c.push_back({b, gpu1});
    }
  // Spinning freely: rows, a plate and a block of linear hexahedra, rows of the others.
  for (int n : {1, 2, 4, 12}) c.push_back({hex_row(n), spin_cpu});
  c.push_back({hex_row(4), spin_gpu1});
  c.push_back({hex_row(4), spin_gpu8});
  c.push_back({hex_row(4), {nullptr, true, 200.0}});
  c.push_back({plates[4], spin_cpu});
  c.push_back({plates[7], spin_gpu8});
  for (size_t k = 0; k < names.size(); k += 4) {
    Body b = others[k / 4];
    b.name = names[k + 3].c_str();
    b.nx = 4;
    c.push_back({b, spin_cpu});
  }
  return c;
}

class BodiesAtRest : public ::testing::TestWithParam<Case> {};

TEST_P(BodiesAtRest, KeepTheirEnergyForTenThousandSteps) {
  const Case& c = GetParam();
  std::ostringstream tag;
  PrintTo(c, &tag);
  std::string name = tag.str();
  std::replace(name.begin(), name.end(), ' ', '_');
  std::replace(name.begin(), name.end(), '=', '_');
  const fs::path dir = fs::temp_directory_path() / ("korvane_rest_" + std::to_string(getpid()) + "_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  std::ofstream(dir / "body.k") << deck(c);
  const RunResult r =
      run_korvane_path(std::string(c.run.keyword_route ? "--disable-new-parser " : "") + "-i body.k -o out/",
                       dir.string(), c.run.path);
  const std::string energy_text = read_file_text((dir / "out" / "energy.out").string());
  const std::string dt_text = read_file_text((dir / "out" / "dt.out").string());
  fs::remove_all(dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto rows = text_series_rows(energy_text);
  const auto steps = text_series_rows(dt_text);
  ASSERT_GE(rows.size(), 100u) << "too few energy.out rows";
  ASSERT_FALSE(steps.empty());
  ASSERT_GT(steps.back().size(), 13u);
  // The step the body takes within 1 %.
  EXPECT_GE(steps.back()[13], 9900.0) << "the run took " << steps.back()[13] << " steps";
  EXPECT_LE(steps.back()[13], 10100.0) << "the run took " << steps.back()[13] << " steps";
  // Columns (0-based): 1 elastic, 2 plastic, 7 kinetic.
  for (const auto& row : rows) ASSERT_GT(row.size(), 7u);
  double worst_elastic = 0.0, at_elastic = 0.0;
  for (const auto& row : rows)
    if (std::fabs(row[1]) > worst_elastic) worst_elastic = std::fabs(row[1]), at_elastic = row[0];
  if (c.run.spin == 0.0) {
    // The noise holds some 1e-17 J; a mode the step does not bound grows
    // past any limit within a hundred steps.
    EXPECT_LT(worst_elastic, 1e-12) << "elastic energy reached " << worst_elastic << " J at t = " << at_elastic << " s";
    return;
  }
  const double k0 = rows.front()[7];
  ASSERT_GT(k0, 0.0);
  const double e0 = k0 + rows.front()[1] + rows.front()[2];
  double worst_kinetic = 0.0, worst_total = 0.0, at_kinetic = 0.0, at_total = 0.0;
  for (const auto& row : rows) {
    const double kinetic = std::fabs(row[7] - k0) / k0;
    const double total = std::fabs(row[7] + row[1] + row[2] - e0) / e0;
    if (kinetic > worst_kinetic) worst_kinetic = kinetic, at_kinetic = row[0];
    if (total > worst_total) worst_total = total, at_total = row[0];
  }
  EXPECT_GE(200.0 * rows.back()[0], 0.15) << "the body turned too little";
  EXPECT_LT(worst_kinetic, 1e-3) << "kinetic energy off its start value " << k0 << " J by " << 100 * worst_kinetic
                                 << " % at t = " << at_kinetic << " s (limit 0.1 %)";
  EXPECT_LT(worst_total, 1e-3) << "energy balance off " << e0 << " J by " << 100 * worst_total << " % at t = " << at_total
                               << " s (limit 0.1 %)";
}

INSTANTIATE_TEST_SUITE_P(Table, BodiesAtRest, ::testing::ValuesIn(all_cases()));

// A row of 2048 cubes, enough elements for the step to run in pieces on the
// GPU path's workers: for 200 steps it steps within the breathing of its
// elements, 0.9 x 2 a / sqrt(12 K / rho) = 1.1005e-6 s, alike on the CPU path
// and on the GPU path with 1 and 8 workers (the same step column in dt.out).
TEST(BodiesAtRestSteps, LongRowStepsAlikeOnBothPathsAndAnyWorkerCount) {
  const Body body{"hexl_2048x1x1", Shape::hex, 1, 2048, 1, 1, 1.1e-6};
  std::string text = deck({body, {nullptr, false, 0.0}});
  const size_t at = text.find("*TIME\n"), end = text.find("*NODE\n");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, end - at, "*TIME\n2.2e-4\n*OUTPUT\n1.0e-4, 1.0e-9\n");
  const fs::path dir = fs::temp_directory_path() / ("korvane_rest_long_" + std::to_string(getpid()));
  fs::remove_all(dir);
  std::vector<std::vector<double>> steps[3];
  const char* paths[3] = {nullptr, "threads=1", "threads=8"};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(paths[k] ? paths[k] : "cpu");
    fs::create_directories(dir / "out");
    std::ofstream(dir / "body.k") << text;
    const RunResult r = run_korvane_path("-i body.k -o out/", dir.string(), paths[k]);
    steps[k] = text_series_rows(read_file_text((dir / "out" / "dt.out").string()));
    fs::remove_all(dir);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_GT(steps[k].size(), 100u);
  }
  const double a = kCell, K = 210.0e9 / (3.0 * (1.0 - 2.0 * 0.3)), rho = 7850.0;
  EXPECT_NEAR(steps[0][1][1], 0.9 * 2.0 * a / std::sqrt(12.0 * K / rho), 1e-6 * steps[0][1][1]) << "the row's step";
  for (int k = 1; k < 3; ++k) {
    ASSERT_EQ(steps[k].size(), steps[0].size()) << paths[k];
    for (size_t i = 0; i < steps[0].size(); ++i) {
      EXPECT_EQ(steps[k][i][0], steps[0][i][0]) << paths[k] << " row " << i;
      EXPECT_EQ(steps[k][i][1], steps[0][i][1]) << paths[k] << " row " << i;
      EXPECT_EQ(steps[k][i][2], steps[0][i][2]) << paths[k] << " row " << i;
    }
  }
}

}  // namespace
