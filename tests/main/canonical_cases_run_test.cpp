// The problem an analyst sets up first for a feature, through the binary on
// both deck routes (and the GPU path where the feature runs there), against
// its closed form, with the energy balance of energy.out: a table of cases,
// one row per feature.
//  - thermal: a conducting cube cooling by convection follows Newton's law;
//  - rebars: a reinforced concrete cantilever under its own weight swings
//    with the period and the deflection of beam theory for its section;
//  - ties: a bar of two meshes tied across a cut carries the driven wave at
//    the bar speed and velocity, unreflected;
//  - gas grid: Sod's shock tube holds its energy and takes the kinetic
//    energy of the exact solution;
//  - mass scaling: a bar scaled to a step target carries the wave at the
//    speed its scaled mass gives and books the added mass's kinetic energy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace fs = std::filesystem;

namespace {

// A text series with its columns by the label of the header ("#. Time
// {Time [s]}" names column 0 "Time").
struct Series {
  std::vector<std::vector<double>> rows;
  std::map<std::string, size_t> columns;
  size_t col(const std::string& label) const {
    const auto at = columns.find(label);
    EXPECT_NE(at, columns.end()) << "no column \"" << label << "\"";
    return at == columns.end() ? 0 : at->second;
  }
};

Series series_of(const std::string& text) {
  Series s;
  s.rows = text_series_rows(text);
  std::istringstream in(text);
  size_t k = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#!", 0) != 0 && line.rfind("#.", 0) != 0 && line.rfind("#$", 0) != 0) continue;
    const size_t brace = line.find(" {");
    s.columns[line.substr(3, brace == std::string::npos ? std::string::npos : brace - 3)] = k++;
  }
  return s;
}

// The files of one run.
struct Output {
  fs::path folder;
  std::string text(const std::string& name) const { return read_file_text((folder / name).string()); }
  Series series(const std::string& name) const { return series_of(text(name)); }
};

// The rows of one id (column 1) of a series.
std::vector<std::vector<double>> rows_of_id(const Series& s, double id) {
  std::vector<std::vector<double>> out;
  for (const auto& row : s.rows)
    if (row.size() > 1 && row[1] == id) out.push_back(row);
  return out;
}

// Time at which column c of the rows first rises through `level`, by linear
// interpolation between rows; -1 when it never does.
double rise_time(const std::vector<std::vector<double>>& rows, size_t c, double level) {
  for (size_t n = 1; n < rows.size(); ++n)
    if (rows[n - 1][c] < level && rows[n][c] >= level)
      return rows[n - 1][0] + (rows[n][0] - rows[n - 1][0]) * (level - rows[n - 1][c]) / (rows[n][c] - rows[n - 1][c]);
  return -1.0;
}

// Mean of column c over the rows with t0 < time < t1.
double mean_between(const std::vector<std::vector<double>>& rows, size_t c, double t0, double t1) {
  double sum = 0.0;
  int n = 0;
  for (const auto& row : rows)
    if (row[0] > t0 && row[0] < t1) sum += row[c], ++n;
  EXPECT_GT(n, 3) << "too few rows between " << t0 << " and " << t1 << " s";
  return n > 0 ? sum / n : 0.0;
}

// The energy balance (last column of energy.out) keeps its start value
// within `share` of `scale`.
void expect_balance_kept(const Series& energy, double scale, double share) {
  ASSERT_GE(energy.rows.size(), 5u);
  const size_t bal = energy.col("Energy balance");
  const double start = energy.rows.front()[bal];
  double worst = 0.0, at = 0.0;
  for (const auto& row : energy.rows)
    if (std::fabs(row[bal] - start) > worst) worst = std::fabs(row[bal] - start), at = row[0];
  EXPECT_LE(worst, share * scale) << "energy balance moves by " << worst << " J (" << 100 * worst / scale << " % of "
                                  << scale << " J) at t = " << at << " s";
}

// Linear hexahedra of a box [0, l] of n elements per side in part `part`,
// nodes numbered from 1 with x fastest; the node id of grid point (i, j, k).
struct Box {
  int n[3];
  double l[3];
  int node(int i, int j, int k) const { return 1 + i + (n[0] + 1) * (j + (n[1] + 1) * k); }
  std::string mesh(int part) const {
    std::ostringstream d;
    d.precision(17);
    d << "*NODE\n";
    for (int k = 0; k <= n[2]; ++k)
      for (int j = 0; j <= n[1]; ++j)
        for (int i = 0; i <= n[0]; ++i)
          d << node(i, j, k) << ", " << l[0] * i / n[0] << ", " << l[1] * j / n[1] << ", " << l[2] * k / n[2] << "\n";
    d << "*ELEMENT_SOLID\n";
    int e = 1;
    for (int k = 0; k < n[2]; ++k)
      for (int j = 0; j < n[1]; ++j)
        for (int i = 0; i < n[0]; ++i)
          d << e++ << ", " << part << ", " << node(i, j, k) << ", " << node(i + 1, j, k) << ", " << node(i + 1, j + 1, k)
            << ", " << node(i, j + 1, k) << ", " << node(i, j, k + 1) << ", " << node(i + 1, j, k + 1) << ", "
            << node(i + 1, j + 1, k + 1) << ", " << node(i, j + 1, k + 1) << "\n";
    return d.str();
  }
};

// A node set of the given ids, eight to a line.
std::string node_set(int id, const std::vector<int>& nodes) {
  std::ostringstream d;
  d << "*SET_NODE\n" << id << "\n";
  for (size_t k = 0; k < nodes.size(); ++k) d << nodes[k] << (k + 1 == nodes.size() || k % 8 == 7 ? "\n" : ", ");
  return d.str();
}

// ------------------------------------------------------------- thermal

// A steel-dense cube of 0.1 m (2 x 2 x 2 hexahedra) at 1000 K in
// surroundings at 300 K, every outer face losing q = h (T - 300) with
// h = 130 W/(m2 K). The heat capacity (0.05 J/(kg K)) is small so that the
// cooling takes a tenth of a second, the conductivity (5000 W/(m K)) so large
// that the cube stays at one temperature (Biot number h V / (A k) = 4e-4):
// Newton's law T = 300 + 700 exp(-t / tau), tau = rho c V / (h A) = 0.05 s.
namespace newton {
constexpr double kRho = 7800.0, kC = 0.05, kH = 130.0, kV = 1.0e-3, kA = 0.06, kT0 = 1000.0, kTa = 300.0;
constexpr double kTau = kRho * kC * kV / (kH * kA), kHeld = kRho * kV * kC * (kT0 - kTa);

std::string deck() {
  const Box cube{{2, 2, 2}, {0.1, 0.1, 0.1}};
  return "*UNIT_SYSTEM\nSI\n*TIME\n0.15, 0.8\n*OUTPUT\n0.15, 5.0e-3, 0, 0\n" + cube.mesh(1) +
         "*MAT_ELASTIC\n1, 7800.0, 2.0e11, 0.3, 0, 3\n*PROP_THERMAL\n3, 0.0, 0.05, 5000.0, 0.9, 300.0, 0\n"
         "*PART\n\"cube\"\n1, 1\n*INITIAL_TEMPERATURE\nALL, 0, 0, 1000.0\n"
         "*OUTPUT_SENSOR\n\"centre\"\n1, 1, 0.05, 0.05, 0.05, 0.0\n\"corner\"\n2, 1, 0.01, 0.01, 0.01, 0.0\n"
         "*FUNCTION\n7, 0, 0, 0, 0, 0\n-130.0 * (T - 300.0)\n"
         "*LOAD_THERMAL_SURFACE\n\"convection\"\n6, ALL, 0, 7, 1.0, 0.0, 0.0, 0\n0, 0\n*END\n";
}

void check(const Output& out) {
  auto exact = [](double t) { return kTa + (kT0 - kTa) * std::exp(-t / kTau); };
  const Series sensors = out.series("sensor.out");
  const size_t temperature = sensors.col("Temperature");
  for (const double id : {1.0, 2.0}) {
    const auto rows = rows_of_id(sensors, id);
    ASSERT_GE(rows.size(), 25u) << "sensor " << id;
    double worst = 0.0;
    for (const auto& row : rows) {
      const double want = exact(row[0]), excess = want - kTa;
      EXPECT_NEAR(row[temperature], want, 3e-3 * excess + 0.02) << "sensor " << id << " at t = " << row[0];
      worst = std::max(worst, std::fabs(row[temperature] - want) / excess);
    }
    EXPECT_LT(rows.back()[temperature], 340.0) << "the cube has not cooled through three time constants";
    std::printf("Newton cooling, sensor %g: worst %.3g of the excess temperature\n", id, worst);
  }
  // The heat held above 300 K is what it held at the start less the heat
  // the faces gave off (the thermal work), and follows the closed form.
  const Series energy = out.series("energy.out");
  const size_t thermal = energy.col("Internal - thermal energy"), work = energy.col("External - thermal work");
  ASSERT_GE(energy.rows.size(), 25u);
  for (const auto& row : energy.rows) {
    EXPECT_NEAR(row[thermal] - row[work], kHeld, 1e-4 * kHeld) << "heat held and given off at t = " << row[0];
    EXPECT_NEAR(row[thermal], kHeld * (exact(row[0]) - kTa) / (kT0 - kTa), 3e-3 * kHeld) << "t = " << row[0];
  }
  for (const auto& row : out.series("load_thermal_surface.out").rows)
    EXPECT_NEAR(row[2], -kHeld * (1.0 - (exact(row[0]) - kTa) / (kT0 - kTa)), 3e-3 * kHeld) << "heat of the faces at t = " << row[0];
  expect_balance_kept(energy, kHeld, 1e-4);
}
}  // namespace newton

// -------------------------------------------------------------- rebars

// A concrete cantilever 1 m long, 0.1 x 0.1 m (20 x 2 x 2 hexahedra,
// E 30 GPa, 2400 kg/m3), held at x = 0, with two steel bars of 20 mm along
// its length 30 mm above and below its axis (y = 0.05, z = 0.02 and 0.08),
// under its own weight from the start (g = 10 m/s2 along -z). Beam theory
// for the section with the bars: EI = E_c b h^3 / 12 + 2 E_s A_s d^2 (the
// bars add 45 %), mass per length m = rho_c b h + 2 rho_s A_s; the tip swings
// about the static deflection m g L^4 / (8 EI) between 0 and twice it with
// the first period 2 pi L^2 / 1.8751^2 sqrt(m / EI), and the bars carry
// 2 E_s A_s d^2 / EI of the bending energy. The plain beam swings 9 % slower.
namespace cantilever {
constexpr double kL = 1.0, kB = 0.1, kD = 0.03, kG = 10.0;
constexpr double kEc = 30.0e9, kRhoC = 2400.0, kEs = 200.0e9, kRhoS = 7850.0;
const double kAs = M_PI * 0.01 * 0.01;
const double kBarsEI = 2.0 * kEs * kAs * kD * kD, kEI = kEc * kB * kB * kB * kB / 12.0 + kBarsEI;
const double kMass = kRhoC * kB * kB + 2.0 * kRhoS * kAs;
const double kPeriod = 2.0 * M_PI * kL * kL / (1.8751 * 1.8751) * std::sqrt(kMass / kEI);
const double kStatic = kMass * kG * kL * kL * kL * kL / (8.0 * kEI);
const Box kBeam{{20, 2, 2}, {kL, kB, kB}};

std::string deck() {
  std::ostringstream d;
  d.precision(17);
  d << "*UNIT_SYSTEM\nSI\n*TIME\n0.04\n*OUTPUT\n0.04, 2.0e-4, 0, 0\n" << kBeam.mesh(1) << "*NODE\n";
  for (int bar = 0; bar < 2; ++bar)
    for (int i = 0; i <= 20; ++i) d << 10000 + 1000 * bar + i << ", " << kL * i / 20 << ", 0.05, " << 0.05 + (bar ? kD : -kD) << "\n";
  d << "*ELEMENT_REBAR\n";
  for (int bar = 0, e = 1; bar < 2; ++bar)
    for (int i = 0; i < 20; ++i) d << e++ << ", 2, " << 10000 + 1000 * bar + i << ", " << 10001 + 1000 * bar + i << ", 0\n";
  std::vector<int> root;
  for (int k = 0; k <= 2; ++k)
    for (int j = 0; j <= 2; ++j) root.push_back(kBeam.node(0, j, k));
  d << "*MAT_ELASTIC\n1, 2400.0, 30.0e9, 0.2\n*MAT_REBAR\n2, 7850.0, 200.0e9, 0.3, 0, 0, 0\n9, 0, 0, 0, 5.0e6, 0\n"
       "*CURVE\n9\n0.0, 500.0e6\n1.0, 500.0e6\n*PART\n\"concrete\"\n1, 1\n\"bars\"\n2, 2, 0, 0.02\n"
    << node_set(10, root) << "*BC_MOTION\n\"root\"\nNS, 10, 7, 0, 0, 0, 0.0, 0.0\n"
    << "*CURVE\n4\n0.0, 10.0\n10.0, 10.0\n*LOAD_GRAVITY\n3, 4, 0, 0, 1.0\n*OUTPUT_NODE\nN, " << kBeam.node(20, 1, 1)
    << "\n*END\n";
  return d.str();
}

void check(const Output& out) {
  const auto tip = text_series_rows(out.text("node.out"));
  ASSERT_GE(tip.size(), 150u);
  double lowest = 0.0, highest = -1.0;
  for (const auto& row : tip) lowest = std::min(lowest, row[7]), highest = std::max(highest, row[7]);
  EXPECT_NEAR(-lowest, 2.0 * kStatic, 0.03 * 2.0 * kStatic)
      << "the tip swings down to " << -lowest << " m, beam theory " << 2.0 * kStatic << " m";
  EXPECT_GT(highest, -0.05 * kStatic) << "the tip swings back up to " << highest << " m";
  // Period from the downward crossings of the middle of the swing.
  const double middle = 0.5 * (lowest + highest);
  std::vector<double> down;
  for (size_t n = 1; n < tip.size(); ++n)
    if (tip[n - 1][7] > middle && tip[n][7] <= middle)
      down.push_back(tip[n - 1][0] + (tip[n][0] - tip[n - 1][0]) * (tip[n - 1][7] - middle) / (tip[n - 1][7] - tip[n][7]));
  ASSERT_GE(down.size(), 3u) << "the tip swung down through the middle " << down.size() << " times";
  const double period = (down.back() - down.front()) / static_cast<double>(down.size() - 1);
  EXPECT_NEAR(period, kPeriod, 0.02 * kPeriod) << "first period " << period << " s, beam theory " << kPeriod << " s, "
                                               << 100 * (period / kPeriod - 1) << " %";
  std::printf("reinforced cantilever: period %.5g s (beam theory %.5g s), lowest tip %.4g m (%.4g m)\n", period, kPeriod,
              lowest, -2.0 * kStatic);
  // The bars: their mass, a bond that holds, and their share of the
  // bending energy at the deepest swing.
  const Series bars = out.series("rebar.out");
  const Series energy = out.series("energy.out");
  ASSERT_EQ(bars.rows.size(), energy.rows.size());
  const size_t elastic = energy.col("Internal - elastic energy");
  size_t deepest = 0;
  for (size_t n = 0; n < energy.rows.size(); ++n)
    if (energy.rows[n][elastic] > energy.rows[deepest][elastic]) deepest = n;
  EXPECT_NEAR(bars.rows.front()[bars.col("Mass")], 2.0 * kRhoS * kAs * kL, 1e-4 * kRhoS * kAs);
  for (const auto& row : bars.rows) EXPECT_EQ(row[bars.col("Interface slip energy")], 0.0) << "t = " << row[0];
  const double share = bars.rows[deepest][bars.col("Elastic energy")] / energy.rows[deepest][elastic];
  EXPECT_NEAR(share, kBarsEI / kEI, 0.05 * kBarsEI / kEI) << "the bars hold " << share << " of the elastic energy";
  double work = 0.0;
  for (const auto& row : energy.rows) work = std::max(work, row[energy.col("External - mechanical work")]);
  EXPECT_GT(work, 0.0);
  expect_balance_kept(energy, work, 2e-3);
}
}  // namespace cantilever

// ---------------------------------------------------------------- ties

// The steel bar of 200 x 2 x 2 mm cut at x = 100 mm into a coarse mesh
// (50 x 1 x 1) and a fine one (75 x 2 x 2) tied node to face, driven at
// 1 m/s at x = 0 (tests/decks/merge/tie_bar.k), with sensors in the coarse
// half at 60 mm and in the fine half at 160 mm. Bar theory: the front
// travels at c0 = sqrt(E / rho) with the driven velocity behind it, passes
// the cut without an echo (the sensor at 60 mm keeps 1 m/s until the free
// end's echo returns), and the drive does the work rho c0 A v^2 t.
namespace tie {
constexpr double kRho = 7800.0, kA = 4.0e-6;
const double kC0 = std::sqrt(210.0e9 / kRho);

std::string deck() {
  std::string d = read_file_text(std::string(KORVANE_TEST_DECKS) + "/merge/tie_bar.k");
  d.replace(d.find("*END"), 4,
            "*OUTPUT_SENSOR\n\"coarse\"\n1, 1, 0.06, 0.001, 0.001, 0.0\n\"fine\"\n2, 2, 0.16, 0.001, 0.001, 0.0\n*END");
  return d;
}

void check(const Output& out) {
  const Series sensors = out.series("sensor.out");
  const size_t vx = sensors.col("X-velocity");
  const auto coarse = rows_of_id(sensors, 1.0), fine = rows_of_id(sensors, 2.0);
  ASSERT_GE(coarse.size(), 100u);
  ASSERT_EQ(fine.size(), coarse.size());
  const double a = rise_time(coarse, vx, 0.5), b = rise_time(fine, vx, 0.5);
  ASSERT_GT(a, 0.0) << "no front at 60 mm";
  ASSERT_GT(b, 0.0) << "no front at 160 mm";
  EXPECT_NEAR(b - a, 0.1 / kC0, 0.02 * 0.1 / kC0) << "the front takes " << b - a << " s across the cut, bar theory " << 0.1 / kC0;
  EXPECT_NEAR(b, 0.16 / kC0, 0.02 * 0.16 / kC0) << "front at 160 mm at " << b << " s";
  EXPECT_NEAR(mean_between(coarse, vx, 0.06 / kC0 + 4e-6, 0.34 / kC0 - 1e-6), 1.0, 0.02) << "velocity behind the front at 60 mm";
  EXPECT_NEAR(mean_between(fine, vx, 0.16 / kC0 + 4e-6, 0.24 / kC0 - 1e-6), 1.0, 0.02) << "velocity behind the front at 160 mm";
  // Once an echo of the cut could be back at 60 mm.
  EXPECT_NEAR(mean_between(coarse, vx, 0.14 / kC0 + 2e-6, 0.34 / kC0 - 1e-6), 1.0, 0.02) << "the cut sends back an echo";
  const Series energy = out.series("energy.out");
  const auto& last = energy.rows.back();
  const double work = kRho * kC0 * kA * last[0];
  EXPECT_NEAR(last[energy.col("External - mechanical work")], work, 0.01 * work) << "work of the drive at t = " << last[0];
  expect_balance_kept(energy, work, 5e-3);
}
}  // namespace tie

// ------------------------------------------------------------ gas grid

// Sod's shock tube (1 kg/m3 at 1e5 Pa left of x = 0.5 m, 0.125 kg/m3 at
// 1e4 Pa right of it, gamma 1.4) of 400 cells in a closed tube of
// 2.5 x 2.5 mm: the gas energy (p / (gamma - 1)) V stays, and the kinetic
// energy grows as K t, K the integral of rho u^2 / 2 over the exact
// self-similar solution (rarefaction fan and both star regions).
namespace sod {
constexpr double kGamma = 1.4, kRl = 1.0, kPl = 1.0e5, kRr = 0.125, kPr = 1.0e4, kArea = 0.0025 * 0.0025;

std::string deck() {
  return "*UNIT_SYSTEM\nSI\n*TIME\n5.0e-4\n*OUTPUT\n2.5e-4, 2.5e-5, 0, 0\n*GEOMETRY_BOX\n1\n-1, -1, -1, 0.5, 1, 1\n"
         "*GEOMETRY_BOX\n2\n0.5, -1, -1, 2, 1, 1\n*CFD_DOMAIN\n\"tube\"\n1, 2\n0, 0, 0.0025, 1, 0, 0, 0, 0\n"
         "0.0, 0.0, 0.0, 1.0, 0.0025, 0.0025, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n"
         "*CFD_GAS\n1\nUSER, 1, 0\n1.0, 1.4, 2.5e5, 0, 0\n*CFD_GAS\n2\nUSER, 2, 0\n0.125, 1.4, 2.5e4, 0, 0\n*END\n";
}

// Kinetic energy per unit area and time of the exact solution.
double kinetic_rate() {
  const double g = kGamma, cl = std::sqrt(g * kPl / kRl), cr = std::sqrt(g * kPr / kRr);
  auto f = [&](double p, double rk, double pk, double ck) {
    if (p > pk) {
      const double A = 2.0 / ((g + 1.0) * rk), B = (g - 1.0) / (g + 1.0) * pk;
      return (p - pk) * std::sqrt(A / (p + B));
    }
    return 2.0 * ck / (g - 1.0) * (std::pow(p / pk, (g - 1.0) / (2.0 * g)) - 1.0);
  };
  double lo = kPr, hi = kPl;
  for (int k = 0; k < 200; ++k) {
    const double m = 0.5 * (lo + hi);
    (f(m, kRl, kPl, cl) + f(m, kRr, kPr, cr) > 0.0 ? hi : lo) = m;
  }
  const double p = 0.5 * (lo + hi), u = 0.5 * (f(p, kRr, kPr, cr) - f(p, kRl, kPl, cl)), q = (g - 1.0) / (g + 1.0);
  const double rho_shock = kRr * (p / kPr + q) / (q * p / kPr + 1.0), shock = rho_shock * u / (rho_shock - kRr);
  const double rho_star = kRl * std::pow(p / kPl, 1.0 / g), c_star = cl * std::pow(p / kPl, (g - 1.0) / (2.0 * g));
  // The fan from -cl to u - c_star (in x / t), by the midpoint rule.
  const int n = 4000;
  const double from = -cl, step = (u - c_star + cl) / n;
  double fan = 0.0;
  for (int k = 0; k < n; ++k) {
    const double xi = from + (k + 0.5) * step, v = 2.0 / (g + 1.0) * (cl + xi);
    const double c = 2.0 / (g + 1.0) * (cl - 0.5 * (g - 1.0) * xi), rho = kRl * std::pow(c / cl, 2.0 / (g - 1.0));
    fan += 0.5 * rho * v * v * step;
  }
  return fan + 0.5 * u * u * (rho_star * c_star + rho_shock * (shock - u));
}

void check(const Output& out) {
  const double e0 = (kPl * 0.5 + kPr * 0.5) * kArea / (kGamma - 1.0), rate = kinetic_rate() * kArea;
  const Series energy = out.series("energy.out");
  const size_t internal = energy.col("CFD - internal energy"), kinetic = energy.col("CFD - kinetic energy");
  ASSERT_GE(energy.rows.size(), 15u);
  EXPECT_NEAR(energy.rows.front()[internal], e0, 1e-5 * e0);
  for (const auto& row : energy.rows) {
    EXPECT_NEAR(row[internal] + row[kinetic], e0, 1e-5 * e0) << "gas energy at t = " << row[0];
    if (row[0] >= 2.0e-4) {
      EXPECT_NEAR(row[kinetic], rate * row[0], 0.015 * rate * row[0]) << "kinetic energy at t = " << row[0];
    }
  }
  const auto& last = energy.rows.back();
  std::printf("Sod: kinetic energy %.5g J at %.4g s, exact %.5g J\n", last[kinetic], last[0], rate * last[0]);
  expect_balance_kept(energy, e0, 1e-5);
}
}  // namespace sod

// -------------------------------------------------------- mass scaling

// A steel bar of 100 x 1 x 1 hexahedra, 200 x 2 x 2 mm, driven at 1 m/s at
// x = 0 with a step target T = 1.2e-6 s, above the elements' own step dt_e
// (3.7e-7 s): every element takes the mass M = (T / dt_e)^2 times its own,
// the step is the scale factor times T, the added mass's kinetic energy is
// M - 1 times the physical one, the front travels at c0 / sqrt(M) with the
// driven velocity behind it, and the drive does sqrt(M) rho c0 A v^2 t.
namespace mass_scaling {
constexpr double kRho = 7800.0, kA = 4.0e-6, kTarget = 1.2e-6, kScale = 0.6;
const double kC0 = std::sqrt(210.0e9 / kRho);

std::string deck() {
  return "*UNIT_SYSTEM\nSI\n*TIME\n8.0e-5, 0.6, 1.2e-6\n*OUTPUT\n8.0e-5, 1.0e-6, 0, 0\n"
         "*COMPONENT_BOX\n\"bar\"\n1, 1, 100, 1, 1\n0.0, 0.0, 0.0, 0.2, 0.002, 0.002\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.0\n"
         "*PART\n1, 1\n*GEOMETRY_BOX\n3\n-0.0001, -0.001, -0.001, 0.0001, 0.003, 0.003\n*CURVE\n7\n0.0, 1.0\n1.0, 1.0\n"
         "*BC_MOTION\n1\nG, 3, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 1.0, 0\n"
         "*OUTPUT_SENSOR\n\"a\"\n1, 1, 0.04, 0.001, 0.001, 0.0\n\"b\"\n2, 1, 0.09, 0.001, 0.001, 0.0\n*END\n";
}

void check(const Output& out) {
  const Series dt = out.series("dt.out");
  ASSERT_GE(dt.rows.size(), 50u);
  const double own = dt.rows.front()[dt.col("Element time step size")];
  ASSERT_LT(own, 0.5 * kTarget);
  const double m = (kTarget / own) * (kTarget / own);
  for (size_t n = 0; n + 1 < dt.rows.size(); ++n)  // the last step ends the run at its end time
    EXPECT_NEAR(dt.rows[n][dt.col("Time step size")], kScale * kTarget, 1e-9 * kTarget) << "step at t = " << dt.rows[n][0];
  const Series energy = out.series("energy.out");
  const size_t physical = energy.col("Kinetic  - physical energy of deformable bodies");
  const size_t added = energy.col("Kinetic  - non-physical energy of deformable bodies");
  for (const auto& row : energy.rows)
    if (row[physical] > 0.0) {
      EXPECT_NEAR(row[added] / row[physical], m - 1.0, 0.01 * (m - 1.0)) << "added mass's kinetic energy at t = " << row[0];
    }
  const Series sensors = out.series("sensor.out");
  const size_t vx = sensors.col("X-velocity");
  const auto a = rows_of_id(sensors, 1.0), b = rows_of_id(sensors, 2.0);
  const double ta = rise_time(a, vx, 0.5), tb = rise_time(b, vx, 0.5), c = kC0 / std::sqrt(m);
  ASSERT_GT(ta, 0.0);
  ASSERT_GT(tb, 0.0) << "no front at 90 mm";
  EXPECT_NEAR(0.05 / (tb - ta), c, 0.02 * c) << "the front travels at " << 0.05 / (tb - ta) << " m/s, c0 / sqrt(M) = " << c;
  EXPECT_NEAR(mean_between(a, vx, ta + 6e-6, 8.0e-5), 1.0, 0.03) << "velocity behind the front at 40 mm";
  const auto& last = energy.rows.back();
  const double work = std::sqrt(m) * kRho * kC0 * kA * last[0];
  EXPECT_NEAR(last[energy.col("External - mechanical work")], work, 0.02 * work) << "work of the drive at t = " << last[0];
  std::printf("mass scaling: M = %.4g, front %.5g m/s (%.5g), added/physical kinetic %.4g\n", m, 0.05 / (tb - ta), c,
              last[added] / last[physical]);
  expect_balance_kept(energy, work, 5e-3);
}
}  // namespace mass_scaling

// ---------------------------------------------------------------- table

struct Case {
  const char* name;
  std::function<std::string()> deck;
  const char* options;  // taken by every run of the case
  bool gpu_path;        // run on the GPU path too
  std::function<void(const Output&)> check;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"thermal_newton_cooling_cube", newton::deck, "", true, newton::check},
    {"rebar_reinforced_cantilever", cantilever::deck, "", true, cantilever::check},
    {"tie_bar_wave", tie::deck, "", true, tie::check},
    // The gas grid runs on the GPU engine only.
    {"gas_grid_sod_tube", sod::deck, "--gpu 0", false, sod::check},
    {"mass_scaling_bar_wave", mass_scaling::deck, "", true, mass_scaling::check},
};

class CanonicalCase : public DeckRunTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korvane_canonical_" + std::to_string(getpid()) + "_" + GetParam().name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
};

TEST_P(CanonicalCase, FollowsItsClosedFormAndKeepsItsEnergyBalance) {
  const Case& c = GetParam();
  const std::string deck = c.deck();
  struct Path {
    const Route& route;
    std::string options;
    const char* label;
  };
  std::vector<Path> paths = {{kRoutes[0], c.options, kRoutes[0].label}, {kRoutes[1], c.options, kRoutes[1].label}};
  if (c.gpu_path) paths.push_back({kRoutes[0], std::string("--gpu 0 ") + c.options, "GPU path"});
  for (const Path& p : paths) {
    SCOPED_TRACE(p.label);
    const RunResult r = run_deck(p.route, deck, "", p.options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    c.check(Output{dir_ / "out"});
  }
}

INSTANTIATE_TEST_SUITE_P(Features, CanonicalCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
