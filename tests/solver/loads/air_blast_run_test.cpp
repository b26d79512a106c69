// End-to-end: air-blast loads (*LOAD_AIR_BLAST) through the binary. A thin,
// heavy plate takes the blast on its front face; its momentum is the
// impulse the face received, checked against the empirical TNT curves
// evaluated here on their own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

using Rows = std::vector<std::vector<double>>;

// ---- The empirical curves (hemispherical surface burst of TNT) -----------

double poly_exp(const std::vector<double>& c, double Z) {
  const double L = std::log(Z);
  double e = 0.0;
  for (size_t k = 0; k < c.size(); ++k) e += c[k] * std::pow(L, static_cast<double>(k));
  return std::exp(e);
}
double incident_kpa(double Z) {
  if (Z < 2.9) return poly_exp({7.2106, -2.1069, -0.3229, 0.1117, 0.0685}, Z);
  if (Z < 23.8) return poly_exp({7.5938, -3.0523, 0.40977, 0.0261, -0.01267}, Z);
  return poly_exp({6.0536, -1.4066}, Z);
}
double reflected_kpa(double Z) {
  if (Z < 2) return poly_exp({9.006, -2.6893, -0.6295, 0.1011, 0.29255, 0.13505, 0.019736}, Z);
  return poly_exp({8.8396, -1.733, -2.64, 2.293, -0.8232, 0.14247, -0.0099}, Z);
}
double duration_ms(double Z) {  // per kg^(1/3)
  if (Z < 1.02) return poly_exp({0.5426, 3.2299, -1.5931, -5.9667, -4.0815, -0.9149}, Z);
  if (Z < 2.8) return poly_exp({0.5440, 2.7082, -9.7354, 14.3425, -9.7791, 2.8535}, Z);
  return poly_exp({-2.4608, 7.1639, -5.6215, 2.2711, -0.44994, 0.03486}, Z);
}
double impulse_kpa_ms(double Z) { return poly_exp({6.7853, -1.3466, 0.101, -0.01123}, Z); }
double arrival_ms(double Z) {  // per kg^(1/3), 0.06 <= Z <= 40
  if (Z < 1.59) return poly_exp({-0.7604, 1.8058, 0.1257, -0.0437, -0.031, -0.00669}, Z);
  return poly_exp({-0.7137, 1.5732, 0.5561, -0.4213, 0.1054, -0.00929}, Z);
}

// The wave at a point (SI): arrival, duration, peak of the face and the
// fitted impulse of the reflected wave; the decay of the positive phase is
// the one whose integral is that impulse.
struct Wave {
  double ta = 0, Td = 0, Ps = 0, Pr = 0, I = 0, P = 0, b = 0;
  // Pressure tau after arrival, within the positive phase.
  double at(double tau) const { return tau < 0 || tau >= Td ? 0.0 : P * (1 - tau / Td) * std::exp(-b * tau / Td); }
  // Impulse delivered from arrival to tau after it (Simpson's rule).
  double impulse(double tau) const {
    tau = std::min(tau, Td);
    if (tau <= 0) return 0.0;
    const int n = 4000;
    const double h = tau / n;
    double s = at(0) + at(tau - 1e-15 * Td);
    for (int k = 1; k < n; ++k) s += (k % 2 ? 4 : 2) * at(k * h);
    return s * h / 3;
  }
};

Wave wave(double W, double R, double cos_theta, bool ground) {
  const double Wc = std::cbrt(W) * (ground ? 1.0 : 0.82207);
  const double Z = R / Wc;
  Wave w;
  w.ta = 1e-3 * arrival_ms(Z) * Wc;
  w.Td = 1e-3 * duration_ms(Z) * Wc;
  w.Ps = 1e3 * incident_kpa(Z);
  w.Pr = 1e3 * reflected_kpa(Z);
  w.I = impulse_kpa_ms(Z) * Wc;
  w.P = w.Ps + (w.Pr - w.Ps) * std::max(cos_theta, 0.0);
  // b from I / (Pr Td) = 1/b - (1 - exp(-b))/b^2, by halving.
  const double y = w.I / (w.Pr * w.Td);
  auto shape = [](double b) { return 1 / b - (1 - std::exp(-b)) / (b * b); };
  double lo = 1e-9, hi = 1e4;
  for (int k = 0; k < 200; ++k) {
    const double mid = 0.5 * (lo + hi);
    (shape(mid) > y ? lo : hi) = mid;
  }
  w.b = 0.5 * (lo + hi);
  return w;
}

// ---- Decks -----------------------------------------------------------------

// A plate of one element: x from x0 to x0 + t, y and z from 0 to 1, heavy
// (it hardly moves) and stiff.
std::string plate(int part, double x0, double t, int first_node, double y0 = 0.0) {
  std::ostringstream s;
  s.precision(12);
  s << "*NODE\n";
  int n = first_node;
  for (int i = 0; i <= 1; ++i)
    for (int j = 0; j <= 1; ++j)
      for (int k = 0; k <= 1; ++k) s << n++ << ", " << x0 + i * t << ", " << y0 + j << ", " << k << "\n";
  auto node = [&](int i, int j, int k) { return first_node + 4 * i + 2 * j + k; };
  s << "*ELEMENT_SOLID\n"
    << part << ", " << part << ", " << node(0, 0, 0) << ", " << node(1, 0, 0) << ", " << node(1, 1, 0) << ", "
    << node(0, 1, 0) << ", " << node(0, 0, 1) << ", " << node(1, 0, 1) << ", " << node(1, 1, 1) << ", "
    << node(0, 1, 1) << "\n";
  s << "*PART\n\"plate " << part << "\"\n" << part << ", " << part << "\n*MAT_ELASTIC\n\"heavy\"\n" << part
    << ", 7.8e4, 2.1e11, 0.3\n";
  return s.str();
}

std::string head(double end, double interval) {
  std::ostringstream s;
  s.precision(6);  // the end time alone on its line fits the 10-column field
  s << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << interval << ", " << interval << ", 0, 0\n";
  return s.str();
}

std::string blast(const std::string& entity, double W, const double* c, int offset, int ground, int diffraction = 0,
                  int table = 0) {
  std::ostringstream s;
  s.precision(12);
  s << "*LOAD_AIR_BLAST\n\"charge\"\n1\n"
    << entity << ", " << W << ", " << c[0] << ", " << c[1] << ", " << c[2] << ", " << table << ", " << diffraction << "\n"
    << offset << ", " << ground << ", 0, 0, 0, 0\n";
  return s.str();
}

// Momentum in x of a part at each output time.
struct Series {
  std::vector<double> t, px;
};
Series momentum(const Rows& part, int id) {
  Series s;
  for (const auto& r : part)
    if (r.size() > 15 && static_cast<int>(r[1]) == id) {
      s.t.push_back(r[0]);
      s.px.push_back(r[15]);
    }
  return s;
}

class AirBlastRun : public DeckRunTest {};

// The front face of a plate at three scaled distances (three fit ranges):
// the impulse it receives follows the fitted wave from its arrival, with
// the reflected peak at the start and the fitted impulse at the end of the
// positive phase. The first case keeps the real time (arrival checked); the
// others start the run at the arrival (time offset).
TEST_F(AirBlastRun, FrontFaceReceivesTheFittedWaveAtThreeScaledDistances) {
  struct Case {
    double Z;
    int offset;
  };
  const double W = 1000.0, Wc = 0.82207 * 10.0, thickness = 0.01;
  for (const Case& k : {Case{1.5, 0}, Case{5.0, 1}, Case{25.0, 1}}) {
    const double R = k.Z * Wc;
    const double charge[3] = {-R, 0.5, 0.5};
    const Wave w = wave(W, R, 1.0, false);
    const double start = k.offset == 1 ? w.ta : 0.0;
    const double end = w.ta - start + 1.05 * w.Td;
    const double interval = w.Td / 200;
    const std::string deck = head(end, interval) + plate(1, 0.0, thickness, 1) + blast("P, 1", W, charge, k.offset, 0) +
                             "*END\n";
    for (const Route& route : kRoutes) {
      if (k.Z != 1.5 && route.option[0] != '\0') continue;  // the keyword route once
      SCOPED_TRACE(std::string(route.label) + ", Z = " + std::to_string(k.Z));
      const RunResult r = run_deck(route, deck);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const Series s = momentum(text_series_rows(out_file("part.out")), 1);
      ASSERT_GT(s.t.size(), 150u);
      const double full = w.I;  // fitted reflected impulse per area (face area 1)
      double before = 0.0, worst = 0.0;
      for (size_t i = 0; i < s.t.size(); ++i) {
        const double tau = s.t[i] + start - w.ta;
        if (tau < -interval) before = std::max(before, std::fabs(s.px[i]));
        else worst = std::max(worst, std::fabs(s.px[i] - w.impulse(tau)) / full);
      }
      EXPECT_EQ(before, 0.0) << "load before the arrival time " << w.ta;
      EXPECT_LT(worst, 0.015) << "impulse curve off the fitted wave by " << worst << " of the fitted impulse";
      // Reflected peak: mean pressure over the first 5 % of the phase.
      size_t a = 0;
      while (a < s.t.size() && s.t[a] + start - w.ta < 0.0) ++a;
      size_t b = a;
      while (b < s.t.size() && s.t[b] + start - w.ta < 0.05 * w.Td) ++b;
      ASSERT_LT(b, s.t.size());
      const double t0 = s.t[a] + start - w.ta, t1 = s.t[b] + start - w.ta;
      const double mean = (s.px[b] - s.px[a]) / (t1 - t0);
      const double fitted_mean = (w.impulse(t1) - w.impulse(t0)) / (t1 - t0);
      EXPECT_NEAR(mean / fitted_mean, 1.0, 0.02) << "mean pressure after arrival " << mean << ", fitted " << fitted_mean
                                                  << " (reflected peak " << w.Pr << ")";
      EXPECT_GT(fitted_mean, 0.7 * w.Pr);
      // Positive phase: the fitted impulse.
      const double delivered = s.px.back();
      EXPECT_NEAR(delivered / full, 1.0, 0.01) << "delivered impulse " << delivered << ", fitted " << full;
      if (k.Z == 1.5) {
        // Energy balance: the work of the blast is the plate's energy.
        const Rows energy = text_series_rows(out_file("energy.out"));
        const auto& e = energy.back();
        EXPECT_NEAR(e[11] / (e[1] + e[7]), 1.0, 0.01) << "external work " << e[11] << ", kinetic " << e[7]
                                                       << " + elastic " << e[1];
        EXPECT_GT(e[11], 0.0);
        expect_in(out_file("korvane.info"), "[ LOAD AIR BLAST ]");
        expect_in(out_file("korvane.info"), "  Ground reflection           no");
      }
    }
  }
}

// Two commands with the time offset: both shift by the earliest arrival of
// the two, each keeps its own detonation time. A charge in front and a
// smaller one behind the plate, lit later, push it both ways.
TEST_F(AirBlastRun, TwoCommandsShareOneTimeOffset) {
  const double Wc = 0.82207 * 10.0, R = 3.0 * Wc, W1 = 1000.0, W2 = 500.0, t = 0.01;
  const Wave front = wave(W1, R, 1.0, false), back = wave(W2, R, 1.0, false);
  const double lit = 0.5 * front.Td;  // detonation time of the second charge
  const double shift = front.ta;       // the earliest arrival: the front charge's
  std::ostringstream s;
  s.precision(12);
  s << "*LOAD_AIR_BLAST\n\"front\"\n1\nP, 1, " << W1 << ", " << -R << ", 0.5, 0.5, 0, 0\n1, 0, 0, 0, 1, 0\n"
    << "*LOAD_AIR_BLAST\n\"back\"\n2\nP, 1, " << W2 << ", " << R + t << ", 0.5, 0.5, 0, 0\n1, 0, 0, " << lit
    << ", 1, 0\n";
  const double end = std::max(front.Td, back.ta + lit + back.Td - shift) * 1.02;
  const RunResult r = run_deck(kRoutes[0], head(end, end / 200) + plate(1, 0.0, t, 1) + s.str() + "*END\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Series p = momentum(text_series_rows(out_file("part.out")), 1);
  ASSERT_GT(p.t.size(), 150u);
  double worst = 0.0;
  for (size_t i = 0; i < p.t.size(); ++i) {
    const double want = front.impulse(p.t[i] + shift - front.ta) - back.impulse(p.t[i] + shift - lit - back.ta);
    worst = std::max(worst, std::fabs(p.px[i] - want) / front.I);
  }
  EXPECT_LT(worst, 0.015) << "impulse curve off the two waves by " << worst << " of the front impulse";
  // Both commands echo the same offset; the second arrives at the first
  // arrival plus its detonation time.
  const std::string info = out_file("korvane.info");
  std::vector<double> offsets, arrivals;
  std::istringstream in(info);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("  Time offset", 0) == 0) offsets.push_back(std::stod(line.substr(30)));
    if (line.rfind("  Arrival time", 0) == 0) arrivals.push_back(std::stod(line.substr(30)));
  }
  ASSERT_EQ(offsets.size(), 2u) << info;
  ASSERT_EQ(arrivals.size(), 2u);
  for (double o : offsets) EXPECT_NEAR(o / shift, 1.0, 1e-3) << "time offset";
  EXPECT_NEAR(arrivals[1] / (shift + lit), 1.0, 1e-3) << "arrival of the second command";
}

// Faces at an angle take P = Ps + (Pr - Ps) cos(theta); a plate hidden
// behind another and the faces turned away from the charge take nothing;
// a charge on the ground (with its image) loads like the surface burst of
// the whole mass.
TEST_F(AirBlastRun, AngleShadowAndGround) {
  const double W = 1000.0, Wc = 0.82207 * 10.0, R = 3.0 * Wc;
  struct Case {
    const char* name;
    double theta_deg;
    int ground;
  };
  for (const Case& k : {Case{"oblique 60 degrees", 60.0, 0}, Case{"behind a plate", 0.0, 0},
                        Case{"charge on the ground", 0.0, 3}}) {
    SCOPED_TRACE(k.name);
    const double th = k.theta_deg * M_PI / 180.0;
    const bool hidden = std::string(k.name) == "behind a plate";
    const bool ground = k.ground != 0;
    // The front face centre is (0, 0.5, 0.5); on the ground the charge lies
    // at z = 0.
    const double charge[3] = {-R * std::cos(th), 0.5 + R * std::sin(th), ground ? 0.0 : 0.5};
    const double d[3] = {charge[0], charge[1] - 0.5, charge[2] - 0.5};
    const double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const Wave w = wave(W, dist, -d[0] / dist, ground);
    const double end = w.ta + 1.05 * w.Td;
    std::string deck = head(end, w.Td / 100) + plate(1, 0.0, 0.02, 1);
    if (hidden) deck += plate(2, 0.5, 0.02, 101);
    deck += blast(hidden ? "ALL, 0" : "P, 1", W, charge, 0, k.ground) + "*END\n";
    const RunResult r = run_deck(kRoutes[0], deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Rows part = text_series_rows(out_file("part.out"));
    const Series front = momentum(part, 1);
    ASSERT_FALSE(front.px.empty());
    const double want = w.impulse(w.Td);
    EXPECT_NEAR(front.px.back() / want, 1.0, 0.01) << "x-impulse of the front face " << front.px.back() << ", want "
                                                   << want << " (peak " << w.P << ")";
    if (hidden) {
      const Series back = momentum(part, 2);
      ASSERT_FALSE(back.px.empty());
      for (double p : back.px) EXPECT_EQ(p, 0.0) << "the hidden plate moved";
    }
  }
}

// A reflecting surface adds the image of the charge in its plane, seen
// through its rectangle: the front face takes the direct and the reflected
// wave; a rectangle the reflected ray misses, and a surface with the charge
// behind it, add nothing.
TEST_F(AirBlastRun, ReflectingSurfaceAddsTheImageSeenThroughItsRectangle) {
  const double W = 1000.0, R = 3.0 * 0.82207 * 10.0, floor = -5.0;
  const double charge[3] = {-R, 0.5, 0.5};
  // Image in the plane z = floor; the face centre is (0, 0.5, 0.5).
  const double dz = 0.5 - (2 * floor - 0.5);
  const double Ri = std::sqrt(R * R + dz * dz);
  const Wave direct = wave(W, R, 1.0, false), reflected = wave(W, Ri, R / Ri, false);
  struct Case {
    const char* name;
    double z0, a;
    bool adds;
  };
  for (const Case& k : {Case{"ray through the rectangle", floor, 40.0, true},
                        Case{"rectangle missed", floor, 5.0, false},
                        Case{"charge behind the surface", 5.0, 40.0, false}}) {
    SCOPED_TRACE(k.name);
    std::ostringstream s;
    s.precision(12);
    s << "*COORDINATE_SYSTEM_FIXED\n9, -30.0, -10.0, " << k.z0 << "\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n"
      << "*TABLE\n8, 3\n9, " << k.a << ", 20.0\n"
      << "*LOAD_AIR_BLAST\n\"charge\"\n1\nP, 1, " << W << ", " << charge[0] << ", " << charge[1] << ", " << charge[2]
      << ", 8, 0\n0, 0, 0, 0, 1, 0\n";
    const double end = std::max(direct.ta + direct.Td, reflected.ta + reflected.Td) * 1.02;
    const RunResult r = run_deck(kRoutes[0], head(end, direct.Td / 20) + plate(1, 0.0, 0.01, 1) + s.str() + "*END\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Series p = momentum(text_series_rows(out_file("part.out")), 1);
    ASSERT_FALSE(p.px.empty());
    const double want = direct.impulse(direct.Td) + (k.adds ? reflected.impulse(reflected.Td) : 0.0);
    EXPECT_NEAR(p.px.back() / want, 1.0, 0.01) << "x-impulse " << p.px.back() << ", direct "
                                                << direct.impulse(direct.Td) << ", reflected "
                                                << reflected.impulse(reflected.Td);
  }
}

// Diffraction: a plate in the shadow of another, whose centre the corner
// of the front plate sees, takes the wave led round that corner: path
// charge - front face centre - corner - its centre, weight 0.5 (1 + cos)
// of the turn at the corner. Without diffraction it takes nothing.
TEST_F(AirBlastRun, DiffractionLeadsTheWaveRoundAnEdge) {
  const double W = 1.0;
  const double charge[3] = {-1.0, 0.5, 0.5};
  // The hidden plate's front face centre and the corner (0, 0, 0) (or its
  // mirror image (0, 0, 1)) of the front plate.
  const double cb[3] = {1.0, -0.45, 0.5}, n[3] = {0.0, 0.0, 0.0};
  const double D = std::sqrt((cb[0] - n[0]) * (cb[0] - n[0]) + (cb[1] - n[1]) * (cb[1] - n[1]) + (cb[2] - n[2]) * (cb[2] - n[2]));
  const double u[3] = {(cb[0] - n[0]) / D, (cb[1] - n[1]) / D, (cb[2] - n[2]) / D};
  const double el = std::sqrt(1.0 + 0.25 + 0.25);
  const double e[3] = {1.0 / el, -0.5 / el, -0.5 / el};
  const double weight = 0.5 * (1.0 + e[0] * u[0] + e[1] * u[1] + e[2] * u[2]);
  const Wave w = wave(W, 1.0 + D, u[0], false);
  for (int level : {0, 1}) {
    SCOPED_TRACE("diffraction level " + std::to_string(level));
    std::ostringstream s;
    s << "*LOAD_AIR_BLAST\n\"charge\"\n1\nALL, 0, " << W << ", " << charge[0] << ", " << charge[1] << ", " << charge[2]
      << ", 0, " << level << "\n0, 0, 0, 0, 1, 0\n";
    const RunResult r = run_deck(kRoutes[0], head(1.02 * (w.ta + w.Td), w.Td / 20) + plate(1, 0.0, 0.01, 1) +
                                                 plate(2, 1.0, 0.01, 101, -0.95) + s.str() + "*END\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Series b = momentum(text_series_rows(out_file("part.out")), 2);
    ASSERT_FALSE(b.px.empty());
    if (level == 0) {
      EXPECT_EQ(b.px.back(), 0.0) << "the hidden plate moved without diffraction";
    } else {
      const double want = weight * w.impulse(w.Td);
      EXPECT_NEAR(b.px.back() / want, 1.0, 0.01) << "x-impulse of the hidden plate " << b.px.back() << ", want "
                                                  << want << " (weight " << weight << ", path " << 1.0 + D << ")";
    }
  }
}

// A gauge in the shadow of a plate, seen from its corner, reads the wave led
// round the corner: the virtual source just outside the corner (along the
// corner's area-weighted normal, 0.1 of the square root of its area out),
// the path through it and the weight 0.5 (1 + cos) of the turn there.
TEST_F(AirBlastRun, GaugeInTheShadowReadsTheDiffractedWave) {
  const double W = 1.0, t = 0.01;
  const double gauge[3] = {0.5, -0.2, 0.5};
  // Corner (0, 0, 0) of the front plate: faces x = 0 (area 1), y = 0 and
  // z = 0 (area t each), a quarter of each.
  const double area = 0.25 + 2 * 0.25 * t;
  double nrm[3] = {-0.25, -0.25 * t, -0.25 * t};
  const double nl = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
  double S[3];
  for (int d = 0; d < 3; ++d) S[d] = 0.1 * std::sqrt(area) * nrm[d] / nl;
  const double g[3] = {gauge[0] - S[0], gauge[1] - S[1], gauge[2] - S[2]};
  const double gl = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
  const double el = std::sqrt(1.0 + 0.25 + 0.25);
  const double e[3] = {1.0 / el, -0.5 / el, -0.5 / el};  // charge (-1, 0.5, 0.5) to the corner
  const double weight = 0.5 * (1.0 + (e[0] * g[0] + e[1] * g[1] + e[2] * g[2]) / gl);
  const double path = 1.0 + gl;  // charge to the front face centre, then corner source to gauge
  const Wave w = wave(W, path, 0.0, false);
  std::ostringstream s;
  s.precision(12);
  s << "*LOAD_AIR_BLAST\n\"charge\"\n1\nP, 1, " << W << ", -1.0, 0.5, 0.5, 0, 1\n0, 0, 0, 0, 1, 0\n"
    << "*OUTPUT_SENSOR\n\"shadow\"\n1, 0, " << gauge[0] << ", " << gauge[1] << ", " << gauge[2] << ", 0\n";
  const RunResult r = run_deck(kRoutes[0], head(w.ta + 0.9 * w.Td, w.Td / 50) + plate(1, 0.0, t, 1) + s.str() + "*END\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  int arrived = 0;
  for (const auto& row : text_series_rows(out_file("sensor_air_blast.out"))) {
    const double tau = row[0] - w.ta;
    if (tau < -1e-6 * w.ta) {
      EXPECT_EQ(row[5], 0.0) << "before the arrival " << w.ta << " at " << row[0];
    } else if (tau > 1e-6 * w.ta) {
      EXPECT_NEAR(row[5] / (weight * w.Ps), w.at(tau) / w.Ps, 1e-4) << "diffracted pressure at " << row[0];
      ++arrived;
    }
  }
  EXPECT_GT(arrived, 20);
}

// Sensors of type 0 in a deck with air-blast loads are air-blast gauges:
// they read the incident (side-on) wave of the curves at their point; a
// gauge behind the plate reads nothing; with the charge on the ground the
// charge and its image make the surface burst of the whole mass.
TEST_F(AirBlastRun, SensorsReadTheSideOnWave) {
  const double W = 1000.0, Wc = 0.82207 * 10.0, R = 3.0 * Wc, side = 15.0;
  for (int ground : {0, 3}) {
    SCOPED_TRACE(ground ? "charge on the ground" : "free air");
    const double z = ground ? 0.0 : 0.5;
    const double charge[3] = {-R, 0.5, z};
    const Wave w = wave(W, side, 0.0, ground != 0);
    std::ostringstream sensors;
    sensors.precision(12);
    sensors << "*OUTPUT_SENSOR\n\"open\"\n1, 0, " << -R << ", " << 0.5 + side << ", " << z
            << ", 0\n\"hidden\"\n2, 0, 2.0, 0.5, 0.5, 0\n";
    const RunResult r = run_deck(kRoutes[0], head(w.ta + 0.9 * w.Td, w.Td / 100) + plate(1, 0.0, 0.01, 1) +
                                                 blast("P, 1", W, charge, 0, ground) + sensors.str() + "*END\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Rows rows = text_series_rows(out_file("sensor_air_blast.out"));
    int arrived = 0, hidden = 0;
    for (const auto& row : rows) {
      ASSERT_GE(row.size(), 6u);
      if (static_cast<int>(row[1]) == 2) {
        EXPECT_EQ(row[5], 0.0) << "hidden gauge at time " << row[0];
        ++hidden;
        continue;
      }
      const double tau = row[0] - w.ta;
      if (tau < -1e-6 * w.ta) {
        EXPECT_EQ(row[5], 0.0) << "before the arrival " << w.ta << " at " << row[0];
      } else if (tau > 1e-6 * w.ta) {
        EXPECT_NEAR(row[5] / w.Ps, w.at(tau) / w.Ps, 1e-4) << "side-on pressure at " << row[0];
        ++arrived;
      }
    }
    EXPECT_GT(arrived, 50);
    EXPECT_GT(hidden, 50);
    expect_in(out_file("korvane.info"), "  Sensor type                 air blast");
  }
}

// Gauges at three scaled distances (three ranges of the incident fit) read
// the side-on wave of the curves: nothing before its arrival, then the
// incident peak decaying as the fitted phase.
TEST_F(AirBlastRun, GaugesReadTheIncidentWaveAtThreeScaledDistances) {
  const double W = 1.0, Wc = 0.82207;
  const double Z[3] = {1.5, 5.0, 25.0};
  Wave w[3];
  std::ostringstream sensors;
  sensors.precision(12);
  sensors << "*OUTPUT_SENSOR\n";
  for (int k = 0; k < 3; ++k) {
    w[k] = wave(W, Z[k] * Wc, 0.0, false);
    sensors << "\"gauge " << k + 1 << "\"\n" << k + 1 << ", 0, 0.0, " << 0.5 + Z[k] * Wc << ", 0.5, 0\n";
  }
  const double charge[3] = {0.0, 0.5, 0.5};
  const double end = w[2].ta + 0.9 * w[2].Td;
  std::string body = plate(1, 40.0, 0.01, 1);
  body.replace(body.find("2.1e11"), 6, "2.1e10");  // a softer plate: a longer step
  const RunResult r = run_deck(kRoutes[1], head(end, 2.0e-5) + body + blast("P, 1", W, charge, 0, 0) + sensors.str() + "*END\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  int arrived[3] = {0, 0, 0};
  for (const auto& row : text_series_rows(out_file("sensor_air_blast.out"))) {
    const int k = static_cast<int>(row[1]) - 1;
    ASSERT_GE(k, 0);
    ASSERT_LT(k, 3);
    const double tau = row[0] - w[k].ta;
    if (tau < -1e-6 * w[k].ta) {
      EXPECT_EQ(row[5], 0.0) << "gauge " << k + 1 << " before the arrival " << w[k].ta << " at " << row[0];
    } else if (tau > 1e-6 * w[k].ta && tau < 0.9 * w[k].Td) {
      EXPECT_NEAR(row[5] / w[k].Ps, w[k].at(tau) / w[k].Ps, 1e-4) << "gauge " << k + 1 << " at Z = " << Z[k] << ", t = " << row[0];
      ++arrived[k];
    }
  }
  for (int k = 0; k < 3; ++k) EXPECT_GT(arrived[k], 10) << "gauge " << k + 1;
}

// The GPU path takes the blast the host computes: the same impulse.
TEST_F(AirBlastRun, GpuPathTakesTheSameLoad) {
  const double W = 1000.0, R = 5.0 * 0.82207 * 10.0;
  const double charge[3] = {-R, 0.5, 0.5};
  const Wave w = wave(W, R, 1.0, false);
  const std::string deck = head(1.05 * w.Td, w.Td / 20) + plate(1, 0.0, 0.01, 1) + blast("P, 1", W, charge, 1, 0);
  RunResult r = run_deck(kRoutes[0], deck + "*END\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Series cpu = momentum(text_series_rows(out_file("part.out")), 1);
  setenv("KORVANE_GPU_EMULATION", "devices=1", 1);
  r = run_deck(kRoutes[0], deck + "*GPU\n1, 0, 0, 0\n*END\n");
  unsetenv("KORVANE_GPU_EMULATION");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  expect_in(out_file("korvane.info"), "[ GPU ACCELERATION ]\n\n  Time integration            on");
  const Series gpu = momentum(text_series_rows(out_file("part.out")), 1);
  ASSERT_EQ(cpu.px.size(), gpu.px.size());
  ASSERT_FALSE(cpu.px.empty());
  EXPECT_NEAR(gpu.px.back() / cpu.px.back(), 1.0, 1e-6) << "impulse on the GPU path " << gpu.px.back() << ", CPU "
                                                        << cpu.px.back();
  EXPECT_NEAR(cpu.px.back() / w.I, 1.0, 0.01);
}

// The free-field table: 101 rows; at every front radius the incident and
// reflected peaks are those of the curves (free air: scale 0.7937 W^(1/3)).
TEST_F(AirBlastRun, FreeFieldTable) {
  const double c[3] = {-20.0, 0.5, 0.5};
  for (int ground : {0, 3}) {
    SCOPED_TRACE(ground ? "ground Z" : "free air");
    const RunResult r =
        run_deck(kRoutes[0], head(0.02, 0.01) + plate(1, 0.0, 0.02, 1) + blast("P, 1", 1.0, c, 0, ground) + "*END\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string table = out_file("load_air_blast_1.out");
    expect_in(table, "#. Time");
    const Rows rows = text_series_rows(table);
    ASSERT_EQ(rows.size(), 101u);
    const double scale = ground ? 1.0 : 0.7937;
    int checked = 0;
    for (const auto& row : rows) {
      if (row[1] == 0.0) continue;
      const double Z = row[1] / scale;
      if (Z < 0.1 || Z > 40) continue;
      EXPECT_NEAR(row[3] / incident_kpa(Z) / 1e3, 1.0, 2e-3) << "incident at Z = " << Z;
      EXPECT_NEAR(row[2] / reflected_kpa(Z) / 1e3, 1.0, 2e-3) << "reflected at Z = " << Z;
      EXPECT_NEAR(arrival_ms(Z) * 1e-3 * scale / row[0], 1.0, 2e-3) << "front at time " << row[0];
      ++checked;
    }
    EXPECT_GT(checked, 50);
    const std::string info = out_file("korvane.info");
    expect_in(info, std::string("  Ground reflection           ") + (ground ? "Z" : "no") + "\n");
    expect_in(info, "  End time                    1.0000E+20\n");
  }
}

// Values that the command cannot honour stop at their field.
TEST_F(AirBlastRun, RefusedValuesStopAtTheirField) {
  const double c[3] = {-5.0, 0.5, 0.5};
  struct Case {
    const char* name;
    double W;
    int diffraction, table;
    const char* cards;
    const char* message;
  };
  for (const Case& k : {Case{"no charge", 0.0, 0, 0, "", "Charge mass of an air blast must be positive"},
                        Case{"undefined reflecting-surface table", 1.0, 0, 4, "", "Invalid table ID"},
                        Case{"reflecting-surface table of two columns", 1.0, 0, 4, "*TABLE\n4, 2\n9, 40.0\n",
                             "needs three columns"},
                        Case{"undefined coordinate system of a surface", 1.0, 0, 4, "*TABLE\n4, 3\n9, 40.0, 20.0\n",
                             "Coordinate system of a reflecting surface not defined"}}) {
    SCOPED_TRACE(k.name);
    const RunResult r = run_deck(kRoutes[0], head(0.01, 0.01) + plate(1, 0.0, 0.02, 1) + k.cards +
                                                 blast("P, 1", k.W, c, 0, 0, k.diffraction, k.table) + "*END\n");
    EXPECT_NE(r.status, 0);
    const std::string all = r.out + r.err + out_file("korvane.info") + out_file("korvane.msg");
    expect_in(all, k.message);
    expect_in(all, "LOAD_AIR_BLAST");
  }
}

// Of two charges in one command (title, id and two data lines each), the
// one that cannot be honoured stops the run at its own line on both routes,
// not at the first charge's.
TEST_F(AirBlastRun, RefusalOfTheSecondChargeOfACommandNamesItsLine) {
  const double c[3] = {-5.0, 0.5, 0.5};
  std::string second = blast("P, 1", 0.0, c, 0, 0);
  second = second.substr(second.find('\n') + 1);  // its lines without the keyword line
  second.replace(second.find("\n1\n"), 3, "\n2\n");
  const std::string head_lines = head(0.01, 0.01) + plate(1, 0.0, 0.02, 1);
  const std::string deck = head_lines + blast("P, 1", 1.0, c, 0, 0) + second + "*END\n";
  // The second charge's first data line: after the keyword line, the first
  // charge's four lines and the second's title and id lines.
  const long keyword_line = std::count(head_lines.begin(), head_lines.end(), '\n') + 1;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    EXPECT_EQ(r.status, 1) << r.out;
    expect_in(r.out, "Charge mass of an air blast must be positive");
    expect_in(r.out, "*LOAD_AIR_BLAST at line " + std::to_string(keyword_line + 7) + ",3 in file");
  }
}

// A command id of nine digits names its free-field table in full.
TEST_F(AirBlastRun, LongCommandIdNamesItsTable) {
  const double c[3] = {-5.0, 0.5, 0.5};
  std::string card = blast("P, 1", 1.0, c, 0, 0);
  const std::string id_line = "\"charge\"\n1\n";
  card.replace(card.find(id_line), id_line.size(), "\"charge\"\n123456789\n");
  const RunResult r = run_deck(kRoutes[0], head(0.01, 0.01) + plate(1, 0.0, 0.02, 1) + card + "*END\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(text_series_rows(out_file("load_air_blast_123456789.out")).size(), 101u);
}

}  // namespace

namespace {

// A rigid plate alone under the blast: no element bounds the step, which
// follows the run (a thousandth of its time, the output intervals). Its
// momentum is that of the same run with a maximum step of 1e-7 s and the
// fitted impulse, on both paths.
TEST_F(AirBlastRun, RigidPlateAloneTakesTheImpulseOfABoundedStep) {
  const double charge[3] = {-1.0, 0.5, 0.5};
  const Wave w = wave(1.0, 1.0, 1.0, false);
  std::string rigid = plate(1, 0.0, 0.01, 1);
  rigid.replace(rigid.find("*MAT_ELASTIC"), 12, "*MAT_RIGID");
  // Just past the positive phase.
  char end[16];
  std::snprintf(end, sizeof end, "%.4e", w.ta + 1.05 * w.Td);
  auto deck = [&](const char* max_step) {
    return std::string("*UNIT_SYSTEM\nSI\n*TIME\n") + end + max_step + "\n" + rigid + blast("P, 1", 1.0, charge, 0, 0) +
           "*END\n";
  };
  auto last_px = [&]() {
    const Series s = momentum(text_series_rows(out_file("part.out")), 1);
    return s.px.empty() ? 0.0 : s.px.back();
  };
  RunResult r = run_deck(kRoutes[0], deck(", 0, 0, 1.0e-7"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double bounded = last_px();
  ASSERT_GT(bounded, 0.0);
  EXPECT_NEAR(bounded / w.I, 1.0, 0.02) << "bounded-step impulse " << bounded << ", fitted " << w.I;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    r = run_deck(route, deck(""));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Rows steps = text_series_rows(out_file("dt.out"));
    ASSERT_FALSE(steps.empty());
    EXPECT_GE(steps.back()[13], 1000.0) << "steps taken";
    EXPECT_GT(text_series_rows(out_file("rigid.out")).size(), 900u) << "rigid.out rows";
    const double free_px = last_px();
    EXPECT_NEAR(free_px / bounded, 1.0, 0.02) << "impulse " << free_px << ", with a bounded step " << bounded;
    EXPECT_NEAR(free_px / w.I, 1.0, 0.02) << "impulse " << free_px << ", fitted " << w.I;
  }
  for (const char* workers : {"threads=1", "threads=8"}) {
    SCOPED_TRACE(workers);
    setenv("KORVANE_GPU_EMULATION", workers, 1);
    const std::string gpu_deck = deck("");
    r = run_deck(kRoutes[0], gpu_deck.substr(0, gpu_deck.size() - 5) + "*GPU\n1, 0, 0, 0\n*END\n");
    unsetenv("KORVANE_GPU_EMULATION");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NEAR(last_px() / bounded, 1.0, 0.02) << "impulse on the GPU path, with a bounded step " << bounded;
  }
}

}  // namespace
