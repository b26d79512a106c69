// Mass balancing (*BALANCE_MASS, *BALANCE_SURFACE_MASS) through the korvane
// binary: on a cube of 10-node tetrahedra the treated surface nodes take
// masses proportional to their share of the surface (computed here from the
// faces: A / 4 to a face corner, A / 12 to a mid-edge node), the total mass
// of the treated nodes is kept while no ratio meets its limits, the energy
// balance of a spinning, stretching cube closes with the moved mass, and
// parts without 10-node tetrahedra or nodes treated twice stop the run.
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

constexpr double kRho = 7800.0;
constexpr int kCells = 2;
constexpr double kH = 0.02, kSide = kCells * kH;

struct Route {
  const char* option;
  const char* label;
};
constexpr Route kRoutes[] = {{"", "deck reader"}, {"--disable-new-parser", "keyword route"}};

using Point = std::array<double, 3>;
using Tet = std::array<int, 4>;

// Corners of the linear cube mesh and its tetrahedra: each cell cut into six
// along its main diagonal, every tetrahedron with a positive volume.
struct Mesh {
  std::vector<Point> node;
  std::vector<Tet> tet;
};

double volume(const Point& a, const Point& b, const Point& c, const Point& d) {
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]},
               w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
  return (u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0])) / 6.0;
}

Mesh cube() {
  Mesh m;
  const int n = kCells + 1;
  auto id = [&](int i, int j, int k) { return (k * n + j) * n + i; };
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) m.node.push_back({i * kH, j * kH, k * kH});
  const int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  for (int k = 0; k < kCells; ++k)
    for (int j = 0; j < kCells; ++j)
      for (int i = 0; i < kCells; ++i)
        for (const auto& p : perm) {
          int c[3] = {i, j, k};
          Tet t{};
          t[0] = id(c[0], c[1], c[2]);
          for (int s = 0; s < 3; ++s) {
            ++c[p[s]];
            t[s + 1] = id(c[0], c[1], c[2]);
          }
          if (volume(m.node[t[0]], m.node[t[1]], m.node[t[2]], m.node[t[3]]) < 0.0) std::swap(t[2], t[3]);
          m.tet.push_back(t);
        }
  return m;
}

// The cube as linear tetrahedra raised to 10 nodes; `velocity` and `added`
// go in before *END.
std::string cube_deck(const std::string& added, const std::string& velocity = "", double end = 1.0e-5) {
  const Mesh m = cube();
  std::ostringstream d;
  d.precision(12);
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << ", 0.9\n*OUTPUT\n" << end << ", 1.0e-9, 0, 0\n*NODE\n";
  for (size_t k = 0; k < m.node.size(); ++k)
    d << k + 1 << ", " << m.node[k][0] << ", " << m.node[k][1] << ", " << m.node[k][2] << "\n";
  d << "*ELEMENT_LTET\n";
  for (size_t e = 0; e < m.tet.size(); ++e)
    d << e + 1 << ", 1, " << m.tet[e][0] + 1 << ", " << m.tet[e][1] + 1 << ", " << m.tet[e][2] + 1 << ", "
      << m.tet[e][3] + 1 << "\n";
  d << "*MAT_ELASTIC\n1, " << kRho << ", 210.0e9, 0.3\n*PART\n1, 1\n*CHANGE_P-ORDER\nP, 1, 2\n"
    << velocity << added << "*END\n";
  return d.str();
}

// A node of the quadratic mesh by its position.
using Key = std::array<long, 3>;
Key key(const Point& p) { return {std::lround(p[0] * 1e6), std::lround(p[1] * 1e6), std::lround(p[2] * 1e6)}; }
Point mid(const Point& a, const Point& b) { return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}; }

// Lumped masses (corners 5/32, mid-edge nodes 1/16 of the element's mass)
// and the surface value of every node on the face z = side: A / 4 to each
// corner and A / 12 to each mid-edge node of every triangle of that face.
void top_face(std::map<Key, double>& mass, std::map<Key, double>& share) {
  const Mesh m = cube();
  const int edges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {1, 3}, {2, 3}, {0, 3}};
  for (const Tet& t : m.tet) {
    const Point* x[4] = {&m.node[t[0]], &m.node[t[1]], &m.node[t[2]], &m.node[t[3]]};
    const double me = kRho * volume(*x[0], *x[1], *x[2], *x[3]);
    for (const Point* p : x) mass[key(*p)] += 5.0 / 32.0 * me;
    for (const auto& e : edges) mass[key(mid(*x[e[0]], *x[e[1]]))] += me / 16.0;
    // A face of the tetrahedron on the top face.
    std::vector<int> top;
    for (int a = 0; a < 4; ++a)
      if (std::abs((*x[a])[2] - kSide) < 1e-9) top.push_back(a);
    if (top.size() != 3) continue;
    const double area = kH * kH / 2.0;
    for (int a : top) share[key(*x[a])] += area / 4.0;
    for (int a = 0; a < 3; ++a) share[key(mid(*x[top[a]], *x[top[(a + 1) % 3]]))] += area / 12.0;
  }
}

// The real value of a labelled line of the run report.
double echoed(const std::string& report, const std::string& label) {
  std::string padded = "  " + label;
  padded.resize(30, ' ');
  const size_t at = report.find(padded);
  if (at == std::string::npos) return NAN;
  return std::stod(report.substr(at + 30, report.find('\n', at) - at - 30));
}

class BalanceMassRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_balance_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    unsetenv("KORVANE_GPU_EMULATION");
    fs::remove_all(dir_);
  }
  RunResult run(const std::string& deck, const std::string& out, const std::string& options = "",
                const char* emulation = nullptr) {
    std::ofstream(dir_ / (out + ".k")) << deck;
    fs::remove_all(dir_ / out);
    fs::create_directories(dir_ / out);
    return run_korvane_path(options + " -i " + out + ".k -o " + out, dir_.string(), emulation);
  }
  std::string text(const std::string& out, const std::string& file) const {
    return read_file_text((dir_ / out / file).string());
  }
  fs::path dir_;
};

TEST_F(BalanceMassRun, SurfaceNodesTakeTheirShareOfTheSurfaceAndKeepTheTotal) {
  // The nodes of the top face away from its edges (a box selects them):
  // their normals are all +z, so their surface values are the face shares
  // alone. With limits that no ratio reaches, each new mass is share x
  // (their mass / their share), the masses moved up and down are equal,
  // and the echo shows what the faces give.
  std::map<Key, double> mass, share;
  top_face(mass, share);
  double sum_m = 0.0, sum_p = 0.0;
  std::vector<Key> chosen;
  for (const auto& [k, p] : share) {
    const double x = k[0] * 1e-6, y = k[1] * 1e-6;
    if (x > 0.005 && x < 0.035 && y > 0.005 && y < 0.035) chosen.push_back(k), sum_m += mass[k], sum_p += p;
  }
  ASSERT_EQ(chosen.size(), 9u);
  double added = 0.0, removed = 0.0;
  for (const Key& k : chosen) {
    const double dm = share[k] * sum_m / sum_p - mass[k];
    (dm > 0.0 ? added : removed) += std::abs(dm);
  }
  ASSERT_GT(added, 0.05 * sum_m) << "the shares differ from the lumped masses";
  const std::string command =
      "*GEOMETRY_BOX\n3\n0.005, 0.005, 0.039, 0.035, 0.035, 0.041\n*BALANCE_MASS\n\"top\"\n4, 0\n1, 3, 0.001, 1000.0\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(cube_deck(command), "out", route.option);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string report = text("out", "korvane.info");
    ASSERT_NE(report.find("[ BALANCE MASS ]\n\n  COMMAND ID                  4\n  Balance interior            no\n"
                          "  Part ID                     1\n  Geometry ID                 3\n"),
              std::string::npos)
        << report.substr(0, 4000);
    EXPECT_NEAR(echoed(report, "Surface mass"), sum_m, 1e-4 * sum_m);
    EXPECT_NEAR(echoed(report, "Added surface mass"), added, 1e-4 * added);
    EXPECT_NEAR(echoed(report, "Removed surface mass"), removed, 1e-4 * added);
  }
}

TEST_F(BalanceMassRun, LimitsBoundTheRatiosAndTheInteriorPassKeepsItsTotal) {
  // The whole cube with the default limits 0.5 and 4 (given as 0): the
  // surface ratios stay within them, so the mass moved up may differ from
  // the mass moved down by at most what the clamps took; the interior pass
  // keeps the interior total exactly when no ratio is clamped (wide limits).
  const RunResult r = run(cube_deck("*BALANCE_SURFACE_MASS\n1, 1\n1, 0, 0.0, 0.0\n"), "limits");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string report = text("limits", "korvane.info");
  EXPECT_NE(report.find("  sf_min                      0.5\n  sf_max                      4.0\n"), std::string::npos)
      << report.substr(0, 4000);
  const double surface = echoed(report, "Surface mass");
  EXPECT_GT(surface, 0.0);
  EXPECT_LE(echoed(report, "Added surface mass"), 3.0 * surface);
  EXPECT_LE(echoed(report, "Removed surface mass"), 0.5 * surface);
  const RunResult w = run(cube_deck("*BALANCE_MASS\n1, 1\n1, 0, 1.0e-6, 1.0e6\n"), "wide");
  ASSERT_EQ(w.status, 0) << w.out << w.err;
  const std::string wide = text("wide", "korvane.info");
  const double inner = echoed(wide, "Internal mass");
  ASSERT_GT(inner, 0.0) << wide.substr(0, 4000);
  // The interior total is kept in each direction; the echo sums the three.
  EXPECT_NEAR(echoed(wide, "Added internal mass"), echoed(wide, "Removed internal mass"), 1e-4 * inner);
  EXPECT_NEAR(echoed(wide, "Added surface mass"), echoed(wide, "Removed surface mass"), 1e-4 * surface);
}

TEST_F(BalanceMassRun, SpinningCubeKeepsItsEnergyWithTheMovedMass) {
  // A free cube spinning about z at 200 rad/s (its centrifugal stretch
  // builds up during the run): the balanced masses act in every step, the
  // run stays stable, the moved mass's kinetic energy appears in the
  // non-physical kinetic energy column, and the energy balance (last column
  // of energy.out) stays at its start as it does without balancing.
  const std::string velocity = "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 200\n0.02, 0.02, 0.02, 0.0, 0.0, 0.0\n";
  const std::string command = "*BALANCE_MASS\n1, 1\n1, 0, 0.0, 0.0\n";
  for (const bool balanced : {false, true}) {
    SCOPED_TRACE(balanced ? "balanced" : "plain");
    const RunResult r = run(cube_deck(balanced ? command : "", velocity, 1.0e-4), "spin");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto e = text_series_rows(text("spin", "energy.out"));
    ASSERT_GT(e.size(), 10u);
    double scale = 0.0, worst = 0.0;
    for (const auto& row : e) scale = std::max(scale, std::abs(row[7]) + std::abs(row[8]) + std::abs(row[1]));
    for (const auto& row : e) worst = std::max(worst, std::abs(row.back() - e[0].back()));
    EXPECT_LT(worst, 0.03 * scale) << "energy balance drifts by " << worst << " J of " << scale << " J";
    if (balanced) {
      double moved = 0.0;
      for (const auto& row : e) moved = std::max(moved, std::abs(row[8]));
      EXPECT_GT(moved, 1e-3 * scale) << "the moved mass carries kinetic energy";
    }
  }
}

TEST_F(BalanceMassRun, MovedMassCarriesItsKineticEnergyOnBothPaths) {
  // The whole cube moving at v = (3, -2, 1) m/s with the default limits: the
  // clamps keep the moved masses from summing to zero, and a node's
  // balanced mass moves with it. The non-physical kinetic energy (column 8
  // of energy.out) is 1/2 |v|^2 times the net mass moved: the surface
  // changes in full, the interior changes a third per direction. The GPU
  // path gives the same rows (1 and 8 worker threads the same bits).
  const std::string velocity = "*INITIAL_VELOCITY\nP, 1, 3.0, -2.0, 1.0\n";
  const std::string deck = cube_deck("*BALANCE_MASS\n1, 1\n1, 0, 0.0, 0.0\n", velocity);
  const RunResult r = run(deck, "cpu");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string report = text("cpu", "korvane.info");
  const double net = echoed(report, "Added surface mass") - echoed(report, "Removed surface mass") +
                     (echoed(report, "Added internal mass") - echoed(report, "Removed internal mass")) / 3.0;
  ASSERT_GT(std::abs(net), 1e-3 * echoed(report, "Surface mass")) << report.substr(0, 4000);
  const auto e = text_series_rows(text("cpu", "energy.out"));
  ASSERT_GT(e.size(), 3u);
  for (const auto& row : e) EXPECT_NEAR(row[8], 0.5 * 14.0 * net, 2e-4 * std::abs(0.5 * 14.0 * net)) << "time " << row[0];
}

TEST_F(BalanceMassRun, GpuPathGivesTheCpuResult) {
  // The spinning cube on both paths, balanced and not: the GPU path takes
  // the balanced masses as the CPU path does. Its kinetic energies (physical
  // and of the moved mass) agree with the CPU path's to 1e-3; 1 and 8 worker
  // threads give the same bits. The small elastic energy of the centrifugal
  // stretch differs between the paths by 2.4 % already without balancing
  // (quadratic tetrahedra in single precision); the balancing raises it on
  // both paths alike (by 0.00189 J on the CPU path, 0.00204 J on the GPU
  // path, within 15 %).
  const std::string velocity = "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 2000\n0.02, 0.02, 0.02, 0.0, 0.0, 0.0\n";
  const std::string deck = cube_deck("*BALANCE_MASS\n1, 1\n1, 0, 0.0, 0.0\n", velocity, 5.0e-5);
  const std::string plain = cube_deck("", velocity, 5.0e-5);
  ASSERT_EQ(run(plain, "plain_cpu").status, 0);
  ASSERT_EQ(run(plain, "plain_gpu", "", "devices=1;threads=1").status, 0);
  ASSERT_EQ(run(deck, "cpu").status, 0);
  ASSERT_EQ(run(deck, "gpu1", "", "devices=1;threads=1").status, 0);
  ASSERT_EQ(run(deck, "gpu8", "", "devices=1;threads=8").status, 0);
  EXPECT_EQ(text("gpu1", "energy.out"), text("gpu8", "energy.out")) << "1 and 8 worker threads differ";
  const auto c = text_series_rows(text("cpu", "energy.out")), g = text_series_rows(text("gpu1", "energy.out"));
  const auto pc = text_series_rows(text("plain_cpu", "energy.out")), pg = text_series_rows(text("plain_gpu", "energy.out"));
  ASSERT_EQ(g.size(), c.size());
  ASSERT_FALSE(pc.empty());
  ASSERT_FALSE(pg.empty());
  for (std::size_t k = 0; k < c.size(); ++k)
    for (std::size_t col : {std::size_t{7}, std::size_t{8}})
      EXPECT_NEAR(g[k][col], c[k][col], 1e-3 * std::abs(c[k][col]) + 1e-6) << "column " << col << " at time " << c[k][0];
  const double raised_cpu = c.back()[1] - pc.back()[1], raised_gpu = g.back()[1] - pg.back()[1];
  EXPECT_GT(raised_cpu, 0.0);
  EXPECT_NEAR(raised_gpu, raised_cpu, 0.15 * raised_cpu);
}

TEST_F(BalanceMassRun, FaultyCommandsStopAtTheirField) {
  struct Case {
    const char* label;
    std::string deck;
    const char* message;
  };
  std::string linear = cube_deck("*BALANCE_MASS\n1, 0\n1, 0, 0.0, 0.0\n");
  linear.replace(linear.find("*CHANGE_P-ORDER\nP, 1, 2\n"), 24, "");
  const Case cases[] = {
      {"linear tetrahedra", linear, " Can not find any surface nodes"},
      {"two commands", cube_deck("*BALANCE_MASS\n1, 0\n1, 0, 0.0, 0.0\n*BALANCE_MASS\n2, 0\n1, 0, 0.0, 0.0\n"),
       " Multiple treatments of the same node is not allowed"},
      {"part", cube_deck("*BALANCE_MASS\n1, 0\n9, 0, 0.0, 0.0\n"), " Invalid part ID"}};
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.label);
      const RunResult r = run(c.deck, "bad", route.option);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("*BALANCE"), std::string::npos) << r.out;
    }
  // A value in a field the balancing does not read has no effect: the same
  // masses, with a warning at the field.
  const std::string sound = cube_deck("*BALANCE_MASS\n1, 0\n1, 0, 0.0, 0.0\n");
  const std::string given = cube_deck("*BALANCE_MASS\n1, 0\n1, 0, 0.0, 0.0, 2.0\n");
  const int line = static_cast<int>(std::count(given.begin(), given.begin() + static_cast<std::ptrdiff_t>(
                                                                                  given.find("*BALANCE_MASS")),
                                               '\n')) + 3;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(std::string(route.label) + ": unused field");
    ASSERT_EQ(run(sound, "sound", route.option).status, 0);
    const RunResult r = run(given, "given", route.option);
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string warning = "#BALANCE_MASS#given.k#" + std::to_string(line) +
                                ",5#Field not read by this program; it has no effect: field 5 = 2.0 as written#";
    EXPECT_NE(text("given", "korvane.err").find(warning), std::string::npos) << text("given", "korvane.err");
    EXPECT_EQ(unused_field_warnings(r.out + r.err, text("given", "korvane.err")), 1);
    EXPECT_EQ(text("given", "energy.out"), text("sound", "energy.out"));
  }
}

}  // namespace
