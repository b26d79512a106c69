// *PARTICLE_PRESCRIBE_STATE through the program on both deck routes: the
// gas particles of a region take the state behind an air shock of the
// curve pressure (Rankine-Hugoniot temperature and flow speed), their
// number set so that the particle pressure meets the curve; a zero
// direction keeps their velocities; a pressure below ambient removes
// particles; the energy the prescription brings in keeps the balance.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "tests/solver/particles/continued_run.h"
#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"
#include "tests/support/dump_continuation.h"

namespace {

std::string deck(double pressure, double dx, double end = 2.0e-6, double interval = 1.0) {
  std::ostringstream d;
  d.precision(10);
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end << ", " << end / 10 << ", " << (interval < 1.0 ? end / 2 : end)
    << ", 0\n"
       "*PARTICLE_DOMAIN\n0, 0, 8000, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0\n1, 1, 1, 1, 1, 1\n0.0, 0, 0\n"
       "*GEOMETRY_BOX\n5\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n*GEOMETRY_BOX\n8\n0.0, 0.0, 0.0, 0.2, 1.0, 1.0\n"
       "*PARTICLE_AIR\n\"air\"\n1, 0\nAIR, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*CURVE\n77\n0.0, "
    << pressure << "\n1.0, " << pressure << "\n*PARTICLE_PRESCRIBE_STATE\n\"shock\"\n1\n8, 77, " << interval << ", " << dx
    << ", 0.0, 0.0, 0.0\n*END\n";
  return d.str();
}

size_t column(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  std::string line;
  size_t k = 0;
  while (std::getline(in, line)) {
    if (line.rfind("#!", 0) != 0 && line.rfind("#.", 0) != 0) continue;
    if (line.compare(3, name.size(), name) == 0) return k;
    ++k;
  }
  return 0;
}

class ParticlePrescribeRun : public ContinuedRunTest {};

TEST_F(ParticlePrescribeRun, RegionTakesTheShockState) {
  const double patm = 101300.0, g = 1.4, R = 8.3145, Mair = 0.029, c0 = 340.0;
  struct Row {
    double pressure, dx;
  };
  for (const Row& c : {Row{10.0 * patm, 1.0}, Row{10.0 * patm, 0.0}, Row{0.5 * patm, 1.0}}) {
    SCOPED_TRACE("p = " + std::to_string(c.pressure) + ", direction " + std::to_string(c.dx));
    const double P = c.pressure / patm, D = (g + 1.0) * P + (g - 1.0);
    const double T = 293.0 * P * ((g - 1.0) * P + g + 1.0) / D;
    const double u = P > 1.0 ? c0 * std::sqrt(2.0 / g * (P - 1.0) * (P - 1.0) / D) : 0.0;
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run_deck(route, deck(c.pressure, c.dx));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto s = particle_files::read_state((dir_ / "out" / "korvane_state_particle01.bin").string());
      ASSERT_TRUE(s.ok);
      // The region's particles (a step moves them by less than 2 mm).
      double n = 0.0, M = 0.0, mom[3] = {0, 0, 0}, S2 = 0.0, r3 = 0.0, eint = 0.0;
      for (size_t p = 0; p < s.size(); ++p) {
        if (s.leak[p] == 1 || s.mass[p] == 0.0f || s.coord[4 * p] > 0.2) continue;
        const double m = s.mass[p];
        n += 1.0, M += m, eint += s.eint[p];
        for (int a = 0; a < 3; ++a) mom[a] += m * s.velo[4 * p + a], S2 += m * s.velo[4 * p + a] * s.velo[4 * p + a];
        r3 += std::pow(static_cast<double>(s.coord[4 * p + 3]), 3);
      }
      ASSERT_GT(n, 500.0);
      const double vb[3] = {mom[0] / M, mom[1] / M, mom[2] / M}, vb2 = vb[0] * vb[0] + vb[1] * vb[1] + vb[2] * vb[2];
      const double Tm = Mair * (S2 / M - vb2) / (3.0 * R), KEth = 0.5 * S2 - 0.5 * M * vb2, V = 0.2;
      const double phi = 4.0 * M_PI / 3.0 * r3 / V, f = 1.0 + 2.4 * phi + 18.0 * phi * phi + 15.0 * phi * phi * phi;
      EXPECT_NEAR(Tm / T, 1.0, 0.01) << "temperature " << Tm << " against " << T;
      // Removal draws each particle: the count follows within its spread.
      EXPECT_NEAR(f * 2.0 / 3.0 * KEth / V / c.pressure, 1.0, P > 1.0 ? 0.02 : 0.05) << "pressure";
      // The mean of a random sum of thermal velocities.
      const double vth = std::sqrt(R * T / Mair), noise = 4.0 * vth / std::sqrt(n);
      if (c.dx > 0.0) {
        EXPECT_NEAR(vb[0], u, noise) << "flow speed " << vb[0] << " against " << u;
        // Internal energy xi / 2 m |w|^2 of the thermal motion (xi = 2/3).
        EXPECT_NEAR(eint / (2.0 / 3.0 * KEth), 1.0, 0.02);
      } else {
        EXPECT_NEAR(vb[0], 0.0, noise);
      }
      EXPECT_NEAR(vb[1], 0.0, noise);
      EXPECT_NEAR(vb[2], 0.0, noise);
      const std::string text = out_file("energy.out");
      const auto e = text_series_rows(text);
      const size_t bal = column(text, "Energy balance");
      for (const auto& row : e) EXPECT_NEAR(row[bal] / e.front()[bal], 1.0, 1e-5) << "t = " << row[0];
      expect_in(out_file("korvane.info"), "[ PARTICLE PRESCRIBED STATES ]");
    }
  }
}

// Continued from a dump between firings (every 20 us over 100 us): the
// prescriptions after it clone, remove and place as in the whole run.
TEST_F(ParticlePrescribeRun, ContinuedRunEqualsTheUninterruptedOne) {
  expect_continued_run_equal(deck(10.0 * 101300.0, 1.0, 1.0e-4, 2.0e-5), 1.0e-4);
}

class ParticlePrescribeContinuation : public DumpContinuationTest {};

// Every series, frame and particle file, on both paths and routes.
TEST_F(ParticlePrescribeContinuation, EveryFileEqualsTheUninterruptedRun) {
  struct Row {
    const char* options;
    const Route& route;
  };
  for (const Row& r : {Row{"", kRoutes[0]}, Row{"", kRoutes[1]}, Row{"--gpu 0", kRoutes[0]}}) {
    SCOPED_TRACE(std::string(r.route.label) + " " + r.options);
    EXPECT_GE(expect_continuation_equal(r.route, deck(10.0 * 101300.0, 1.0, 1.0e-4, 2.0e-5), 1.0e-4, r.options), 5)
        << "energy.out, the particle series, the frame and the particle state file";
  }
}

}  // namespace
