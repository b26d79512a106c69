// End-to-end: underwater explosion loads (*LOAD_UNDEX) through the binary.
// Heavy plates face a charge in water: the front face takes the free-field
// shock of the similitude law, doubled by the reflection (1 + d.n), from the
// moment the shock has run from the charge to the face; its decay follows
// the two exponentials of the reduced time. The bubble that follows grows
// to the size a compressible bubble equation (Keller-Miksis, integrated
// here) gives for the same start. All closed forms are evaluated here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

using Rows = std::vector<std::vector<double>>;

// A charge of 1 kg (density 1600) with similitude constants of the usual
// TNT fit shape, 10 m under the surface.
constexpr double kW = 1.0, kRhoE = 1600.0, kPc = 1.67e9, kVc = 1019.0, kA = 0.18, kB = 0.185;
constexpr double kGamma = 1.3, kKc = 1.04e8, kDepth = 10.0;
constexpr double kRhoW = 1000.0, kCw = 1500.0, kPatm = 101300.0;
const double kG = static_cast<double>(9.82f);
const double kAc = std::cbrt(3.0 * kW / (4.0 * M_PI * kRhoE)), kTheta = kAc / kVc;

// Free-field pressure at distance r, time t after the detonation (0 before
// the shock arrives; NaN once the shock phase has ended at the point).
double shock(double t, double r) {
  const double ta = (r - kAc) / kCw;
  if (t < ta) return 0.0;
  const double tau = (t - ta) * std::pow(kAc / r, kB);
  if (tau >= 7.0 * kTheta) return std::nan("");
  return kPc * std::pow(kAc / r, 1.0 + kA) * (0.8251 * std::exp(-1.338 * tau / kTheta) + 0.1749 * std::exp(-0.1805 * tau / kTheta));
}
// Its impulse from the arrival to time t.
double impulse(double t, double r) {
  const double ta = (r - kAc) / kCw;
  if (t <= ta) return 0.0;
  const double th = kTheta * std::pow(r / kAc, kB), s = (t - ta) / th;
  return kPc * std::pow(kAc / r, 1.0 + kA) * th *
         (0.8251 / 1.338 * (1.0 - std::exp(-1.338 * s)) + 0.1749 / 0.1805 * (1.0 - std::exp(-0.1805 * s)));
}

// A square plate of one element, side 1, thickness 0.02, its front face at
// distance x0 from the charge at the origin along the unit direction
// (cos a, sin a, 0), facing it; heavy, so that it hardly moves.
std::string plate(int part, double x0, double a, int first) {
  std::ostringstream s;
  s.precision(15);
  s << "*NODE\n";
  const double e[3][3] = {{std::cos(a), std::sin(a), 0.0}, {-std::sin(a), std::cos(a), 0.0}, {0.0, 0.0, 1.0}};
  const double back = x0 < 0.0 ? x0 - 0.02 : x0;
  for (int i = 0; i <= 1; ++i)
    for (int j = 0; j <= 1; ++j)
      for (int k = 0; k <= 1; ++k) {
        const double l[3] = {back + 0.02 * i, j - 0.5, k - 0.5};
        double x[3] = {};
        for (int d = 0; d < 3; ++d) x[d] = l[0] * e[0][d] + l[1] * e[1][d] + l[2] * e[2][d];
        s << first + 4 * i + 2 * j + k << ", " << x[0] << ", " << x[1] << ", " << x[2] << "\n";
      }
  auto n = [&](int i, int j, int k) { return first + 4 * i + 2 * j + k; };
  s << "*ELEMENT_SOLID\n"
    << part << ", " << part << ", " << n(0, 0, 0) << ", " << n(1, 0, 0) << ", " << n(1, 1, 0) << ", " << n(0, 1, 0)
    << ", " << n(0, 0, 1) << ", " << n(1, 0, 1) << ", " << n(1, 1, 1) << ", " << n(0, 1, 1) << "\n";
  s << "*PART\n\"plate " << part << "\"\n" << part << ", " << part << "\n*MAT_ELASTIC\n\"heavy\"\n" << part
    << ", 7.8e5, 2.1e11, 0.3\n";
  return s.str();
}

std::string head(double end, double dt_max, double interval) {
  std::ostringstream s;
  s << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << ", 0.6, 0, " << dt_max << "\n*OUTPUT\n" << interval << ", " << interval
    << ", 0, 0\n";
  return s.str();
}

std::string undex(int id, const std::string& entity, const char* axis = "Z", double L = 0.0, double depth = kDepth,
                  double mass = kW, const char* line4_tail = "") {
  std::ostringstream s;
  s.precision(12);
  s << "*LOAD_UNDEX\n\"charge " << id << "\"\n" << id << "\n" << entity << ", 0.0, 0.0, 0.0, " << axis << ", " << depth
    << "\n" << mass << ", " << kRhoE << ", " << kPc << ", " << kVc << ", " << kA << ", " << kB << ", " << kGamma << ", "
    << kKc << "\n0.8, 2.0, 0.0, 0.0, " << L << line4_tail << "\n";
  return s.str();
}

// Rows of undex.out for one command.
Rows rows_of(const Rows& all, int id) {
  Rows out;
  for (const auto& r : all)
    if (r.size() == 14 && static_cast<int>(r[1]) == id) out.push_back(r);
  return out;
}

class UndexRun : public DeckRunTest {};

// Plates at 1 m and 2 m, each loaded by its own command: the largest face
// pressure (the front face, d.n = 1) is twice the free-field shock at its
// distance at every output time, nothing before the shock has run there;
// the plate takes twice the impulse over its face; the work of the load is
// the plates' energy. The same with the whole set-up turned by 30 degrees
// about z (both routes read the command, the axis given as a letter).
TEST_F(UndexRun, FaceTakesTheReflectedShockAtTwoStandOffs) {
  const double end = (2.0 - kAc) / kCw + 5.0 * kTheta * std::pow(2.0 / kAc, kB);
  for (double turn : {0.0, 30.0}) {
    const double a = turn * M_PI / 180.0;
    const std::string deck = head(end, 1.0e-6, 5.0e-6) + plate(1, 1.0, a, 1) + plate(2, -2.0, a, 101) +
                             undex(1, "P, 1") + undex(2, "P, 2") + "*END\n";
    for (const Route& route : kRoutes) {
      if (turn != 0.0 && route.option[0] == '\0') continue;
      SCOPED_TRACE(std::string(route.label) + ", turned " + std::to_string(turn));
      const RunResult r = run_deck(route, deck);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const Rows all = text_series_rows(out_file("undex.out"));
      const Rows part = text_series_rows(out_file("part.out"));
      for (int c : {1, 2}) {
        const double R = c == 1 ? 1.0 : 2.0;
        const double peak = 2.0 * shock((R - kAc) / kCw, R);
        int before = 0, during = 0;
        for (const auto& row : rows_of(all, c)) {
          const double want = 2.0 * shock(row[0], R);
          if (std::isnan(want)) continue;
          if (want == 0.0) {
            EXPECT_EQ(row[9], 0.0) << "pressure before the shock arrived at " << row[0];
            ++before;
          } else {
            EXPECT_NEAR(row[9] / peak, want / peak, 2e-4) << "front-face pressure at t = " << row[0] << ", stand-off " << R;
            ++during;
          }
          EXPECT_NEAR(row[10], 2.08, 1e-6) << "loaded area: six faces";
        }
        EXPECT_GT(before, 50);
        EXPECT_GT(during, 50);
        // Momentum along the line from the charge.
        const double full = 2.0 * impulse((R - kAc) / kCw + 7.0 * kTheta * std::pow(R / kAc, kB), R);
        double worst = 0.0;
        int rows = 0;
        for (const auto& row : part) {
          if (row.size() < 17 || static_cast<int>(row[1]) != c || std::isnan(shock(row[0], R))) continue;
          const double p = (row[15] * std::cos(a) + row[16] * std::sin(a)) * (c == 1 ? 1.0 : -1.0);
          worst = std::max(worst, std::fabs(p - 2.0 * impulse(row[0], R)) / full);
          ++rows;
        }
        EXPECT_GT(rows, 100);
        EXPECT_LT(worst, 0.01) << "plate impulse off twice the free-field impulse by " << worst << ", stand-off " << R;
      }
      const Rows energy = text_series_rows(out_file("energy.out"));
      const auto& e = energy.back();
      EXPECT_NEAR(e[11] / (e[1] + e[7]), 1.0, 0.01) << "external work " << e[11] << ", kinetic " << e[7] << " + elastic " << e[1];
      const std::string info = out_file("korvane.info");
      expect_in(info, "[ UNDEX ]");
      expect_in(info, "  Gravity direction           Z\n");
      expect_in(info, "  Number of faces             6\n");
    }
  }
}

// With a characteristic size L the reflection fades once the shock has run
// L past the face: weight 1 up to L / c, 0 after 2 L / c, linear between
// (the front face alone loaded, as a face set).
TEST_F(UndexRun, ReflectionFadesOverTheCharacteristicSize) {
  const double R = 1.0, L = 0.2, ta = (R - kAc) / kCw;
  const double end = ta + 3.0 * L / kCw;
  const RunResult r = run_deck(kRoutes[1], head(end, 1.0e-6, 5.0e-6) + plate(1, R, 0.0, 1) + "*SET_FACE\n5\n1, 3, 4, 2\n" +
                                               undex(1, "FS, 5", "Z", L) + "*END\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  int checked = 0;
  for (const auto& row : rows_of(text_series_rows(out_file("undex.out")), 1)) {
    const double p = shock(row[0], R);
    if (!(p > 0.0)) continue;
    const double w = std::clamp(2.0 - (row[0] - ta) * kCw / L, 0.0, 1.0);
    // (The plate's own motion shifts the pressure by some 1e-4 of itself.)
    EXPECT_NEAR(row[9] / p, 1.0 + w, 2e-3) << "reflection weight at t = " << row[0];
    ++checked;
  }
  EXPECT_GT(checked, 60);
}

// The bubble, started at the end of the shock phase from the closed-form
// volume and rate, grows to the radius and at the time that the
// Keller-Miksis equation of a gas bubble in compressible water gives from
// the same start (within 2 %), and rises along the chosen axis (Y here).
TEST_F(UndexRun, BubbleGrowsAsACompressibleBubbleEquationSays) {
  // Start of the bubble phase.
  const double t0 = 7.0 * kTheta, S = 4.0 * M_PI * kAc * kPc / kRhoW;
  const double e1 = std::exp(-1.338 * 7.0), e2 = std::exp(-0.1805 * 7.0);
  const double V = 4.0 / 3.0 * M_PI * kAc * kAc * kAc + S * kTheta * kTheta * (1.5857 * 7.0 - 5.8293 + 0.4609 * e1 + 5.3684 * e2);
  const double Vd = S * kTheta * (1.5857 - 0.6167 * e1 - 0.969 * e2);
  double a = std::cbrt(3.0 * V / (4.0 * M_PI)), ad = Vd / (4.0 * M_PI * a * a), t = t0;
  const double p_inf = kPatm + kRhoW * kG * kDepth;
  auto rate = [&](double x, double v, double& dv) {
    const double pg = kKc * std::pow(kAc / x, 3.0 * kGamma), dpg = -3.0 * kGamma * pg * v / x, M = v / kCw;
    dv = ((1.0 + M) * (pg - p_inf) / kRhoW + x / (kRhoW * kCw) * dpg - 1.5 * (1.0 - M / 3.0) * v * v) / ((1.0 - M) * x);
  };
  const double h = 1.0e-6;
  std::vector<double> history{a};  // radius every h from t0 on
  while (ad > 0.0) {
    double k1, k2, k3, k4;
    rate(a, ad, k1);
    rate(a + 0.5 * h * ad, ad + 0.5 * h * k1, k2);
    rate(a + 0.5 * h * (ad + 0.5 * h * k1), ad + 0.5 * h * k2, k3);
    rate(a + h * (ad + 0.5 * h * k2), ad + h * k3, k4);
    a += h * (ad + h / 6.0 * (k1 + k2 + k3));
    ad += h / 6.0 * (k1 + 2.0 * k2 + 2.0 * k3 + k4);
    t += h;
    history.push_back(a);
  }
  const RunResult r = run_deck(kRoutes[0], head(1.15 * t, 1.0e-6, 2.0e-4) + plate(1, 3.0, 0.0, 1) + undex(1, "P, 1", "Y") + "*END\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  double radius = 0.0, worst = 0.0, last_y = 0.0;
  int compared = 0;
  for (const auto& row : rows_of(text_series_rows(out_file("undex.out")), 1)) {
    radius = std::max(radius, row[12]);
    const double k = (row[0] - t0) / h;
    if (k >= 0.0 && k < static_cast<double>(history.size() - 1)) {
      const size_t i = static_cast<size_t>(k);
      const double want = history[i] + (k - static_cast<double>(i)) * (history[i + 1] - history[i]);
      worst = std::max(worst, std::fabs(row[12] - want) / a);
      ++compared;
    }
    EXPECT_EQ(row[2], 0.0);
    EXPECT_EQ(row[4], 0.0) << "the bubble rises along y only";
    EXPECT_GE(row[3], last_y) << "the bubble rises";
    EXPECT_EQ(row[3], row[13]) << "migration is the rise of the centre";
    last_y = row[3];
  }
  EXPECT_GT(last_y, 0.0);
  EXPECT_GT(compared, 300);
  EXPECT_NEAR(radius / a, 1.0, 0.02) << "largest bubble radius " << radius << ", Keller-Miksis " << a;
  EXPECT_LT(worst, 0.02) << "bubble radius off the Keller-Miksis radius by " << worst << " of the largest";
}

// The GPU path takes the load the host computes: the same impulse, and 1
// and 8 worker threads give the same bits.
TEST_F(UndexRun, GpuPathTakesTheSameLoad) {
  const double end = (1.0 - kAc) / kCw + 3.0 * kTheta * std::pow(1.0 / kAc, kB);
  const std::string deck = head(end, 1.0e-6, 5.0e-6) + plate(1, 1.0, 0.0, 1) + undex(1, "P, 1");
  RunResult r = run_deck(kRoutes[0], deck + "*END\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Rows cpu = text_series_rows(out_file("part.out"));
  std::string first;
  for (const char* threads : {"devices=1;threads=1", "devices=1;threads=8"}) {
    setenv("KORVANE_GPU_EMULATION", threads, 1);
    r = run_deck(kRoutes[0], deck + "*GPU\n1, 0, 0, 0\n*END\n");
    unsetenv("KORVANE_GPU_EMULATION");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(out_file("korvane.info"), "[ GPU ACCELERATION ]\n\n  Time integration            on");
    if (first.empty()) {
      first = out_file("part.out");
    } else {
      EXPECT_EQ(out_file("part.out"), first) << "1 and 8 worker threads differ";
    }
  }
  const Rows gpu = text_series_rows(first);
  ASSERT_EQ(cpu.size(), gpu.size());
  ASSERT_FALSE(cpu.empty());
  EXPECT_NEAR(gpu.back()[15] / cpu.back()[15], 1.0, 1e-6) << "impulse on the GPU path";
  EXPECT_NEAR(cpu.back()[15] / (2.0 * impulse(end, 1.0)), 1.0, 0.01);
}

// A command given in another unit system (mm, tonne, s) takes its place,
// depth and size as lengths, its mass, density, pressures and velocity
// constant in their own units (the line-based route converts them).
TEST_F(UndexRun, CommandInAnotherUnitSystemIsConverted) {
  const std::string command =
      "~CONVERT_FROM MM/TON/S\n*LOAD_UNDEX\n\"charge\"\n1\nP, 1, 0.0, 0.0, 0.0, Z, 10000.0\n"
      "0.001, 1.6e-9, 1670.0, 1.019e6, 0.18, 0.185, 1.3, 104.0\n0.8, 2.0, 0.0, 0.0, 200.0\n~END_CONVERT\n";
  const RunResult r = run_deck(kRoutes[1], head(1e-6, 1e-6, 1e-6) + plate(1, 1.0, 0.0, 1) + command + "*END\n");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string info = out_file("korvane.info");
  for (const char* line : {"  Water depth                 10.0\n", "  Explosive mass              1.0\n",
                           "  Explosive density           1600.0\n", "  p_c                         1.6700E+09\n",
                           "  v_c                         1019.0\n", "  K_c                         1.0400E+08\n",
                           "  Characteristic size         0.2\n"})
    expect_in(info, line);
}

// The command with its optional id line left out, and its title line too.
std::string without_id_line(std::string command) {
  const size_t title = command.find("\"\n") + 2;
  return command.erase(title, command.find('\n', title) + 1 - title);
}
std::string without_title_and_id(std::string command) {
  command = without_id_line(command);
  const size_t title = command.find('\n') + 1;
  return command.erase(title, command.find('\n', title) + 1 - title);
}

// Values the load cannot be computed with stop at their field, on both
// routes, at the line that holds them with and without the title and id
// lines; a value the load does not read is named there with a warning.
TEST_F(UndexRun, RefusedValuesStopAtTheirField) {
  struct Case {
    const char* name;
    std::string command;
    const char* message;
    const char* where;  // line and field after the keyword line
    double end = 1e-4;  // end time of the run
  };
  const Case cases[] = {
      {"water depth 0", undex(1, "P, 1", "Z", 0.0, 0.0), "Invalid water depth", "at line 4,7"},
      {"no faces", "*GEOMETRY_BOX\n3\n50.0, 50.0, 50.0, 51.0, 51.0, 51.0\n" + undex(1, "G, 3"), "No external faces",
       "at line 4,2"},
      {"no charge", undex(1, "P, 1", "Z", 0.0, kDepth, 0.0), "must be positive", "at line 5,1"},
      {"gravity axis 5", undex(1, "P, 1", "5"), "Invalid value", "at line 4,6"},
      {"water depth 0, no id line", without_id_line(undex(1, "P, 1", "Z", 0.0, 0.0)), "Invalid water depth",
       "at line 3,7"},
      {"no charge, no id line", without_id_line(undex(1, "P, 1", "Z", 0.0, kDepth, 0.0)), "must be positive",
       "at line 4,1"},
      // A depth whose hydrostatic pressure closes the bubble within a step
      // (1e5 m; an extra digit in 1e19 m): its radius went below 0 and the
      // structure took no load, with NaN rows in undex.out at status 0.
      {"water depth 1e5", undex(1, "P, 1", "Z", 0.0, 1e5), "The bubble of the underwater explosion collapsed within a step",
       "at line 4,7", 1e-3},
      {"water depth 1e19, no id line", without_id_line(undex(1, "P, 1", "Z", 0.0, 1e19)),
       "The bubble of the underwater explosion collapsed within a step", "at line 3,7", 1e-3},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const std::string deck = head(c.end, 1e-6, 1e-5) + plate(1, 1.0, 0.0, 1) + c.command + "*END\n";
      const RunResult r = run_deck(route, deck);
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, c.message);
      const size_t at = deck.find("*LOAD_UNDEX");
      const long line = std::count(deck.begin(), deck.begin() + static_cast<long>(at), '\n') + 1;
      expect_in(r.out, "*LOAD_UNDEX");
      const std::string where = c.where;
      const long offset = std::stol(where.substr(8, where.find(',') - 8));
      expect_in(r.out, "at line " + std::to_string(line + offset - 1) + where.substr(where.find(',')));
    }
  // A value after the size has no effect: the set-up takes it with a
  // warning at its field, with and without the title and id lines.
  const struct {
    std::string command;
    int offset;  // the line after the keyword line
  } unused[] = {{undex(1, "P, 1", "Z", 0.0, kDepth, kW, ", 3.0"), 6},
                {without_title_and_id(undex(1, "P, 1", "Z", 0.0, kDepth, kW, ", 3.0")), 4}};
  for (const auto& u : unused)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string("a value after the size, ") + route.label);
      const std::string deck = head(1e-4, 1e-6, 1e-5) + plate(1, 1.0, 0.0, 1) + u.command + "*END\n";
      const RunResult r = run_deck(route, deck, "", "m=4");
      EXPECT_EQ(r.status, 0) << r.out;
      const long line = std::count(deck.begin(), deck.begin() + static_cast<long>(deck.find("*LOAD_UNDEX")), '\n') + 1;
      expect_in(out_file("korvane.err"), "#LOAD_UNDEX#deck.k#" + std::to_string(line + u.offset - 1) +
                                             ",6#Field not read by this program; it has no effect: field 6 = 3.0 as written#");
      EXPECT_EQ(unused_field_warnings(r.out + r.err, out_file("korvane.err")), 1);
    }
}

}  // namespace
