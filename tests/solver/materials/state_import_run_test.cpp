// Initial states brought in from elsewhere, through the program on both deck
// routes: weld-simulation results given per node reach the integration
// points through the corner shape functions (a linear field exactly, a
// smooth one within the interpolation error), and *REMAP carries a part's
// state onto another mesh laid over it (node velocities of a rigid rotation
// exactly, stresses within the distance to the nearest source point).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A box of nx x ny x nz hexahedra over [x0, x0 + lx] x [0, ly] x [0, lz] in
// part `part`, node and element ids from `first` on.
struct Box {
  int nx, ny, nz;
  double x0, lx, ly, lz;
  int part, first;
  int node(int i, int j, int k) const { return first + i + (nx + 1) * (j + (ny + 1) * k); }
  int nodes() const { return (nx + 1) * (ny + 1) * (nz + 1); }
  void position(int n, double* x) const {
    const int m = n - first, i = m % (nx + 1), j = (m / (nx + 1)) % (ny + 1), k = m / ((nx + 1) * (ny + 1));
    x[0] = x0 + lx * i / nx, x[1] = ly * j / ny, x[2] = lz * k / nz;
  }
  std::string mesh() const {
    std::ostringstream d;
    d.precision(17);
    d << "*NODE\n";
    for (int n = first; n < first + nodes(); ++n) {
      double x[3];
      position(n, x);
      d << n << ", " << x[0] << ", " << x[1] << ", " << x[2] << "\n";
    }
    d << "*ELEMENT_SOLID\n";
    int e = first;
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
          d << e++ << ", " << part << ", " << node(i, j, k) << ", " << node(i + 1, j, k) << ", "
            << node(i + 1, j + 1, k) << ", " << node(i, j + 1, k) << ", " << node(i, j, k + 1) << ", "
            << node(i + 1, j, k + 1) << ", " << node(i + 1, j + 1, k + 1) << ", " << node(i, j + 1, k + 1) << "\n";
    return d.str();
  }
  // Gauss points (±1/√3 about each element centre) of every element.
  std::vector<std::array<double, 3>> gauss_points() const {
    std::vector<std::array<double, 3>> out;
    const double g = 0.5 / std::sqrt(3.0), h[3] = {lx / nx, ly / ny, lz / nz};
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
          for (int c = 0; c < 8; ++c) {
            const double s[3] = {(c & 1) ? g : -g, (c & 2) ? g : -g, (c & 4) ? g : -g};
            out.push_back({x0 + h[0] * (i + 0.5 + s[0]), h[1] * (j + 0.5 + s[1]), h[2] * (k + 0.5 + s[2])});
          }
    return out;
  }
};

// One sensor per position in part `part`, ids from 1 on.
std::string sensors(const std::vector<std::array<double, 3>>& at, int part) {
  std::ostringstream d;
  d.precision(17);
  d << "*OUTPUT_SENSOR\n";
  for (size_t k = 0; k < at.size(); ++k)
    d << "\"s" << k + 1 << "\"\n" << k + 1 << ", " << part << ", " << at[k][0] << ", " << at[k][1] << ", " << at[k][2]
      << ", 0.0\n";
  return d.str();
}

const char* const kJc =
    "*MAT_JC\n\"steel\"\n1, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n";

class StateImportRun : public DeckRunTest {
 protected:
  // Flow stress per sensor id at the first sensor.out time.
  std::map<int, double> flow_stresses() const {
    std::map<int, double> out;
    const auto rows = text_series_rows(out_file("sensor.out"));
    if (rows.empty()) return out;
    const double t = rows.front()[0];
    for (const auto& row : rows)
      if (row[0] == t) out[static_cast<int>(row[1])] = row.back();
    return out;
  }
};

// Yield strengths given at the nodes of a 3 x 2 x 2 block of Johnson-Cook
// steel become the points' initial yield: a linear field exactly, a sine
// along x within the trilinear interpolation error h²/8 max|f''|. A node
// line of zeros leaves its node out, and the elements at it keep the card's
// yield strength; scale factors of 0 count as 1.
TEST_F(StateImportRun, WeldSimulationYieldReachesThePoints) {
  const Box box{3, 2, 2, 0.0, 0.03, 0.02, 0.02, 1, 1};
  const double h = 0.01, k = kPi / 0.03;
  struct Case {
    const char* name;
    std::function<double(const double*)> yield;
    double tolerance;
  };
  const Case cases[] = {
      // Exact to the five digits sensor.out prints (5e4 at 1e9).
      {"linear", [](const double* x) { return 4.0e8 + 1.0e10 * x[0] + 2.0e10 * x[1] + 3.0e10 * x[2]; }, 6e4},
      {"sine", [&](const double* x) { return 4.0e8 + 1.0e8 * std::sin(k * x[0]); }, 1.0e8 * k * k * h * h / 8.0 + 6e4},
  };
  const auto points = box.gauss_points();
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      const std::string label = std::string(c.name) + ", " + route.label;
      std::ostringstream d;
      d.precision(17);
      d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*OUTPUT\n1.0e-7, 1.0e-7, 0, 0\n" << box.mesh()
        << "*PART\n\"block\"\n1, 1\n" << kJc << "*INITIAL_STATE_WELDSIM\n1, 0, 0, 0, 0, 0, 0\n";
      for (int n = 1; n <= box.nodes(); ++n) {
        double x[3];
        box.position(n, x);
        // The corner node at x = 0.03, y = z = 0 gives zeros.
        const bool left_out = n == box.node(3, 0, 0);
        d << n << ", " << (left_out ? 0.0 : c.yield(x)) << ", 0, 0, 0, 0, 0\n";
      }
      d << sensors(points, 1) << "*END\n";
      const RunResult r = run_deck(route, d.str());
      ASSERT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
      const auto flow = flow_stresses();
      ASSERT_EQ(flow.size(), points.size()) << label;
      for (size_t s = 0; s < points.size(); ++s) {
        const int element = static_cast<int>(s / 8) + 1;
        const double want = element == 3 ? 7.92e8 : c.yield(points[s].data());
        EXPECT_NEAR(flow.at(static_cast<int>(s) + 1), want, c.tolerance)
            << label << ": point " << s % 8 + 1 << " of element " << element;
      }
    }
}

// Residual stresses per node of a metal block reach its points and stay:
// a stress linear in x is exact at every point after the first steps.
TEST_F(StateImportRun, WeldSimulationStressesReachMetalPoints) {
  const Box box{3, 1, 1, 0.0, 0.03, 0.01, 0.01, 1, 1};
  const char* const metal =
      "*MAT_METAL\n\"steel\"\n1, 7800, 2.1e11, 0.3\n3, 0, 0, 0, 0, 0, 0, 0\n*CURVE\n3\n0, 4.0e8\n1, 6.0e8\n";
  auto sxx = [](const double* x) { return 1.0e7 + 2.0e9 * x[0]; };
  for (const Route& route : kRoutes) {
    std::ostringstream d;
    d.precision(17);
    d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*OUTPUT\n1.0e-7, 1.0e-7, 0, 0\n" << box.mesh()
      << "*PART\n\"block\"\n1, 1\n" << metal << "*INITIAL_STRESS_WELDSIM\n0\n";
    for (int n = 1; n <= box.nodes(); ++n) {
      double x[3];
      box.position(n, x);
      d << n << ", " << sxx(x) << ", 0, 0, 0, 0, 0\n";
    }
    // Held still so the stress meets no motion.
    d << "*CURVE\n8\n0.0, 0.0\n1.0, 0.0\n*BC_MOTION\n20\nP, 1, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 8, 1.0, 0\n1, 2, 8, 1.0, 0\n"
         "1, 3, 8, 1.0, 0\n*OUTPUT_ELEMENT\nE, 1\nE, 2\nE, 3\n*END\n";
    const RunResult r = run_deck(route, d.str());
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out << r.err;
    const auto rows = text_series_rows(out_file("element.out"));
    ASSERT_FALSE(rows.empty()) << route.label;
    const double t = rows.back()[0];
    std::map<int, std::vector<double>> seen;
    for (const auto& row : rows)
      if (row[0] == t) seen[static_cast<int>(row[1])].push_back(row[3]);
    ASSERT_EQ(seen.size(), 3u) << route.label;
    const double g = 0.005 / std::sqrt(3.0);
    for (const auto& [e, values] : seen) {
      const double xc = 0.01 * (e - 0.5);
      const double lo = sxx(std::array<double, 3>{xc - g, 0, 0}.data()), hi = sxx(std::array<double, 3>{xc + g, 0, 0}.data());
      for (double v : values)
        EXPECT_TRUE(std::fabs(v - lo) < 5e-5 * hi || std::fabs(v - hi) < 5e-5 * hi)  // five digits printed
            << route.label << " element " << e << ": sxx " << v << ", expected " << lo << " or " << hi;
    }
  }
}

// *REMAP from a block of four elements onto a block of twelve laid over it
// (element boundaries apart). A source spinning rigidly about z hands every
// target node the source velocity at its place, ω × r, exactly (to the five
// digits node.out prints). A source strained in x (its stress linear in x)
// hands each target point the strain of the nearest source point, so the
// target's stress lies within |dσ/dx| times the largest such distance of
// the line σ(x).
TEST_F(StateImportRun, RemapCarriesARigidRotationExactlyAndStressesToTheNearestPoint) {
  const Box source{4, 1, 1, 0.0, 0.04, 0.01, 0.01, 1, 1};
  const Box target{3, 2, 2, 0.0, 0.04, 0.01, 0.01, 2, 101};
  const double omega = 50.0, slope = 2.0e9;
  auto deck = [&](bool spin, bool stress, const char* remap) {
    std::ostringstream d;
    d.precision(17);
    d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*OUTPUT\n1.0e-7, 1.0e-7, 0, 0\n" << source.mesh() << target.mesh()
      << "*PART\n\"source\"\n1, 1\n\"target\"\n2, 1\n*MAT_ELASTIC\n1, 7800.0, 2.1e11, 0.3\n";
    if (stress)
      d << "*FUNCTION\n11, 0, 0, 0, 0, 0\n" << slope << " * x\n*INITIAL_STRESS_FUNCTION\nP, 1, 11, 0, 0, 0, 0, 0\n0\n";
    if (spin) d << "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0, 0.0, 0.0, " << omega << "\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n";
    d << "*REMAP\n1\n" << remap << "\n*OUTPUT_NODE\n";
    for (int n = target.first; n < target.first + target.nodes(); ++n) d << "N, " << n << "\n";
    d << "*OUTPUT_ELEMENT\n";
    for (int e = target.first; e < target.first + 12; ++e) d << "E, " << e << "\n";
    d << "*END\n";
    return d.str();
  };
  // The largest distance from a target point to its nearest source point.
  const auto from = source.gauss_points(), to = target.gauss_points();
  double reach = 0.0;
  for (const auto& p : to) {
    double best = 1e300;
    for (const auto& q : from) best = std::min(best, std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]));
    reach = std::max(reach, best);
  }
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, deck(true, false, "1, 2, 1, 0, 0, 0"));
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out << r.err;
    const auto nodes = text_series_rows(out_file("node.out"));
    ASSERT_FALSE(nodes.empty()) << route.label;
    int checked = 0;
    for (const auto& row : nodes) {
      if (row[0] != nodes.front()[0]) continue;
      const int n = static_cast<int>(row[1]);
      double x[3];
      target.position(n, x);
      // Columns: time, id, x, y, z, ux, uy, uz, vx, vy, vz.
      EXPECT_NEAR(row[8], -omega * x[1], 1e-4) << route.label << ": vx of node " << n;
      EXPECT_NEAR(row[9], omega * x[0], 1e-4) << route.label << ": vy of node " << n;
      EXPECT_NEAR(row[10], 0.0, 1e-9) << route.label << ": vz of node " << n;
      ++checked;
    }
    EXPECT_EQ(checked, target.nodes()) << route.label;
    // The GPU path takes the remapped velocities: after the first steps of
    // the spin the target's node speeds are those of the source's nodes at
    // the same radius, as on the CPU path.
    if (&route == &kRoutes[0]) {
      const auto cpu = text_series_rows(out_file("node.out"));
      write("deck.k", deck(true, false, "1, 2, 1, 0, 0, 0"));
      std::filesystem::remove_all(dir_ / "out");
      std::filesystem::create_directories(dir_ / "out");
      const RunResult gpu = run_korvane_path("-i deck.k -o out", dir_.string(), "devices=1;threads=8");
      ASSERT_EQ(gpu.status, 0) << "GPU path\n" << gpu.out << gpu.err;
      const auto rows = text_series_rows(out_file("node.out"));
      ASSERT_EQ(rows.size(), cpu.size()) << "GPU path";
      for (size_t k = 0; k < rows.size(); ++k)
        for (size_t c = 8; c <= 10; ++c)
          EXPECT_NEAR(rows[k][c], cpu[k][c], 1e-4) << "GPU path: velocity " << c - 8 << " of row " << k;
    }
    r = run_deck(route, deck(false, true, "1, 2, 0, 1, 0, 1"));
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out << r.err;
    const auto elements = text_series_rows(out_file("element.out"));
    ASSERT_FALSE(elements.empty()) << route.label;
    std::map<int, std::vector<double>> sxx;
    for (const auto& row : elements)
      if (row[0] == elements.front()[0]) sxx[static_cast<int>(row[1])].push_back(row[3]);
    ASSERT_EQ(sxx.size(), 12u) << route.label;
    for (const auto& [e, values] : sxx) {
      const int i = (e - target.first) % target.nx;
      const double xc = target.lx * (i + 0.5) / target.nx, half = 0.5 * target.lx / target.nx / std::sqrt(3.0);
      double mean = 0.0;
      for (double v : values) {
        EXPECT_NEAR(v, slope * xc, slope * (reach + half)) << route.label << ": sxx of target element " << e;
        mean += v / static_cast<double>(values.size());
      }
      EXPECT_NEAR(mean, slope * xc, slope * reach) << route.label << ": mean sxx of target element " << e;
    }
    // A source part that does not exist stops at its field; a value in the
    // unused field 7 is taken with a warning there and maps the same stresses.
    const RunResult stop = run_deck(route, deck(false, false, "7, 2, 1, 1, 0, 0"));
    EXPECT_EQ(stop.status, 1) << route.label << stop.out;
    expect_in(stop.out, "Error in command *REMAP");
    expect_in(stop.out, "Invalid part ID");
    const RunResult sound = run_deck(route, deck(false, false, "1, 2, 1, 1, 0, 0, 0, 0"));
    ASSERT_EQ(sound.status, 0) << route.label << sound.out;
    const std::string without = out_file("element.out");
    const RunResult unused = run_deck(route, deck(false, false, "1, 2, 1, 1, 0, 0, 3, 0"));
    EXPECT_EQ(unused.status, 0) << route.label << unused.out;
    expect_in(out_file("korvane.err"), "#REMAP#deck.k#");
    expect_in(out_file("korvane.err"), ",7#Field not read by this program; it has no effect: field 7 = 3 as written#");
    EXPECT_EQ(unused_field_warnings(unused.out + unused.err, out_file("korvane.err")), 1);
    EXPECT_EQ(out_file("element.out"), without) << route.label;
  }
}

// A weld seam (part 2, the first column of a 5 x 2 x 2 block) and its base
// metal (part 1) under a heat-affected zone whose yield stress rises from
// 4e8 at the seam to 7e8 at 20 mm and stays there. Each base point sits at
// x - 10 mm from the seam face, so it takes the curve there (the peak
// beyond 20 mm); seam points of the base steel take the peak, and a seam of
// another steel keeps its card's yield strength.
TEST_F(StateImportRun, HeatAffectedZoneYieldFollowsTheDistanceToTheSeam) {
  const Box box{5, 2, 2, 0.0, 0.05, 0.02, 0.02, 1, 1};
  auto curve = [](double d) { return d < 0.02 ? 4.0e8 + 1.5e10 * d : 7.0e8; };
  struct Case {
    const char* name;
    int seam_material;
    double seam_yield;
  };
  const Case cases[] = {{"same steel", 1, 7.0e8}, {"other steel", 2, 6.5e8}};
  const auto points = box.gauss_points();
  auto seam = [&](size_t s) { return (s / 8) % 5 == 0; };
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      const std::string label = std::string(c.name) + ", " + route.label;
      std::string mesh = box.mesh();
      // Elements of the first column belong to the seam.
      std::ostringstream d;
      d.precision(17);
      std::istringstream lines(mesh);
      std::string line;
      bool solids = false;
      while (std::getline(lines, line)) {
        if (line == "*ELEMENT_SOLID") solids = true;
        else if (solids && (std::stoi(line) - 1) % 5 == 0) line.replace(line.find(", 1, "), 5, ", 2, ");
        d << line << "\n";
      }
      d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*OUTPUT\n1.0e-7, 1.0e-7, 0, 0\n"
        << "*PART\n\"base\"\n1, 1\n*PART\n\"seam\"\n2, " << c.seam_material << "\n" << kJc
        << "*MAT_JC\n\"filler\"\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n6.5e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, "
           "1793.0, 1.0\n"
        << "*CURVE\n5\n0.0, 4.0e8\n0.02, 7.0e8\n0.1, 7.0e8\n*CURVE\n6\n0.0, 0.2\n0.01, 0.0\n0.03, -0.1\n"
        << "*INITIAL_STATE_HAZ\nP, 2, P, 1, 5, 6\n*OUTPUT_SENSOR\n";
      for (size_t s = 0; s < points.size(); ++s)
        d << "\"s" << s + 1 << "\"\n"
          << s + 1 << ", " << (seam(s) ? 2 : 1) << ", " << points[s][0] << ", " << points[s][1] << ", "
          << points[s][2] << ", 0.0\n";
      d << "*END\n";
      const RunResult r = run_deck(route, d.str());
      ASSERT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
      const auto flow = flow_stresses();
      ASSERT_EQ(flow.size(), points.size()) << label;
      for (size_t s = 0; s < points.size(); ++s) {
        // Distances to a face above which a point lies are taken 0.1 % short
        // (a face under the point wins over its neighbours' edges); five
        // digits printed.
        const double distance = std::max(points[s][0] - 0.01, 0.0);
        const double want = seam(s) ? c.seam_yield : curve(distance);
        EXPECT_NEAR(flow.at(static_cast<int>(s) + 1), want, 1.5e10 * 1e-3 * distance + 6e4)
            << label << ": point at x " << points[s][0];
      }
    }
  // A zone with a damage curve alone leaves every point the yield strength
  // imported before it (a stress of 0 would have won the minimum rule).
  for (const Route& route : kRoutes) {
    std::ostringstream d;
    d.precision(17);
    d << box.mesh() << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*OUTPUT\n1.0e-7, 1.0e-7, 0, 0\n*PART\n\"base\"\n1, 1\n" << kJc
      << "*INITIAL_STATE_WELDSIM\n1, 0, 0, 0, 0, 0, 0\n";
    for (int n = 1; n <= box.nodes(); ++n) d << n << ", 5.0e8, 0, 0, 0, 0, 0\n";
    d << "*PATH\n4\n0.0, 0.0, -1.0\n0.0, 0.0, 1.0\n*CURVE\n6\n0.0, 0.2\n0.01, 0.0\n*INITIAL_STATE_HAZ\nPATH, 4, P, 1, 0, 6\n"
      << "*OUTPUT_SENSOR\n";
    for (size_t s = 0; s < points.size(); ++s)
      d << "\"s" << s + 1 << "\"\n" << s + 1 << ", 1, " << points[s][0] << ", " << points[s][1] << ", " << points[s][2] << ", 0.0\n";
    d << "*END\n";
    const RunResult r = run_deck(route, d.str());
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out << r.err;
    const auto flow = flow_stresses();
    ASSERT_EQ(flow.size(), points.size());
    for (size_t s = 0; s < points.size(); ++s)
      EXPECT_NEAR(flow.at(static_cast<int>(s) + 1), 5.0e8, 1e4) << route.label << ": no yield curve, point " << s + 1;
  }
  // A base of an unknown kind, an undefined curve and a function left as an
  // expression (no distance range) stop at their fields.
  const struct {
    const char* card;
    const char* message;
  } refusals[] = {{"P, 1, NS, 1, 0, 0", "Invalid entity type"},
                  {"P, 1, P, 1, 9, 0", "Invalid curve/function ID"},
                  {"P, 7, P, 1, 0, 0", "Invalid part ID"},
                  {"P, 1, P, 1, 8, 0", "must be tables over the distance"},
                  {"P, 1, P, 1, 0, 8", "must be tables over the distance"}};
  for (const Route& route : kRoutes)
    for (const auto& refusal : refusals) {
      const std::string deck = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n" + box.mesh() + "*PART\n\"base\"\n1, 1\n" + kJc +
                               "*FUNCTION\n8, 1, 0, 0, 0, 0\n4.0e8 + 1.0e9 * t\n*INITIAL_STATE_HAZ\n" + refusal.card + "\n*END\n";
      const RunResult stop = run_deck(route, deck);
      EXPECT_EQ(stop.status, 1) << route.label << " " << refusal.card << "\n" << stop.out << stop.err;
      expect_in(stop.out, "Error in command *INITIAL_STATE_HAZ");
      expect_in(stop.out, refusal.message);
    }
}

// A weld along a path (the z axis) through the corner of a block: every
// point takes the yield-stress curve, linear from 4e8 at the path to 7e8 at
// 0.1 m, at its distance sqrt(x² + y²) from the axis.
TEST_F(StateImportRun, HeatAffectedZoneAlongAPathFollowsTheDistanceToThePath) {
  const Box box{5, 2, 2, 0.0, 0.05, 0.02, 0.02, 1, 1};
  const auto points = box.gauss_points();
  for (const Route& route : kRoutes) {
    std::ostringstream d;
    d.precision(17);
    d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*OUTPUT\n1.0e-7, 1.0e-7, 0, 0\n" << box.mesh()
      << "*PART\n\"base\"\n1, 1\n" << kJc << "*CURVE\n5\n0.0, 4.0e8\n0.1, 7.0e8\n*PATH\n9\n0.0, 0.0, -1.0\n0.0, 0.0, 1.0\n"
      << "*INITIAL_STATE_HAZ\nPATH, 9, P, 1, 5, 0\n" << sensors(points, 1) << "*END\n";
    const RunResult r = run_deck(route, d.str());
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out << r.err;
    const auto flow = flow_stresses();
    ASSERT_EQ(flow.size(), points.size()) << route.label;
    for (size_t s = 0; s < points.size(); ++s) {
      const double want = 4.0e8 + 3.0e9 * std::hypot(points[s][0], points[s][1]);
      EXPECT_NEAR(flow.at(static_cast<int>(s) + 1), want, 6e4) << route.label << ": point " << s + 1;
    }
  }
}

}  // namespace
