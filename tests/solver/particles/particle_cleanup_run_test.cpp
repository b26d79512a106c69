// *PARTICLE_DOMAIN_CLEANUP through the program on both deck routes: the gas
// particles of a sub-domain inside a geometry are removed once its time has
// passed (once, or every period), the removed energy is booked as flux and
// the balance of energy.out holds; the records are echoed. With Geometry ID 0
// the clusters of smoothed particles that have broken away are removed.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/solver/particles/continued_run.h"
#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"

namespace {

std::string deck(int multiple, int geometry, double dump = 4.0e-4) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n4.0e-4\n*OUTPUT\n4.0e-4, 2.0e-5, " << dump << ", 0\n"
       "*PARTICLE_DOMAIN\n0, 0, 8000, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0\n1, 1, 1, 1, 1, 1\n0.0, 0, 0\n"
       "*GEOMETRY_BOX\n5\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n*GEOMETRY_BOX\n6\n-1.0, -1.0, -1.0, 0.5, 2.0, 2.0\n"
       "*PARTICLE_AIR\n\"air\"\n1, 0\nAIR, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*PARTICLE_DOMAIN_CLEANUP\n\"left half\"\n1, 1.0e-4, "
    << geometry << ", " << multiple << ", 0.0, 0.0, 0.0\n0.0, 0.0, 0.0\n*END\n";
  return d.str();
}

class ParticleCleanupRun : public ContinuedRunTest {};

// Column of a text file by its description line.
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

TEST_F(ParticleCleanupRun, RemovesTheParticlesInsideItsGeometry) {
  size_t once = 0;
  for (const int multiple : {0, 1}) {
    SCOPED_TRACE("multiple " + std::to_string(multiple));
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run_deck(route, deck(multiple, 6));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto s = particle_files::read_state((dir_ / "out" / "korvane_state_particle01.bin").string());
      ASSERT_TRUE(s.ok);
      size_t alive = 0;
      for (size_t p = 0; p < s.size(); ++p) alive += s.leak[p] != 1 ? 1 : 0;
      // Half the box is emptied at 0.1 ms; with the period, again at 0.2 and
      // 0.3 ms after the gas has flowed back into it.
      if (multiple == 0) {
        EXPECT_NEAR(alive / 8000.0, 0.5, 0.03) << alive;
        once = alive;
      } else {
        EXPECT_LT(alive, 0.97 * once) << alive;
      }
      const std::string info = out_file("korvane.info");
      expect_in(info, "[ PARTICLE CLEANUP ]");
      expect_in(info, "  Geometry ID                 6\n  multiple                    " + std::to_string(multiple));
      // The energy of the removed particles leaves as flux.
      const auto e = text_series_rows(out_file("energy.out"));
      ASSERT_GE(e.size(), 10u);
      const std::string text = out_file("energy.out");
      const size_t bal = column(text, "Energy balance"), flux = column(text, "Particle - energy flux across boundary");
      EXPECT_GT(e.back()[flux], 0.4 * e.front()[bal]);
      for (const auto& row : e) EXPECT_NEAR(row[bal] / e.front()[bal], 1.0, 1e-5) << "t = " << row[0];
    }
  }
}

// Two steel cubes of smoothed particles 10 mm apart, falling under a gravity
// of 1e4 m/s2 (-z): 216 particles of 2 mm (a 12 mm cube, 13.6 g) and 8 (a
// 4 mm cube, 0.50 g). At 50 us both move at 0.5 m/s: 1.7 mJ and 63 uJ.
std::string falling_cubes(const std::string& cleanup) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n6.5e-5\n*OUTPUT\n6.5e-5, 5.0e-6, 6.5e-5, 0\n"
       "*MAT_JC\n\"steel\"\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"
       "*LOAD_GRAVITY\n3, 4, 0, 0, 1.0e4\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n"
       "*PARTICLE_DOMAIN\n0, 0, 224, 0.0, 0.0, 0.0, 0.0, 0.0\n-0.1, -0.1, -0.1, 0.1, 0.1, 0.1\n1, 1, 1, 1, 1, 1\n0.0, 0, 0\n"
       "*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.012, 0.012, 0.012\n*GEOMETRY_BOX\n6\n0.022, 0.0, 0.0, 0.026, 0.004, 0.004\n"
       "*PARTICLE_SPH\n\"large\"\n3, 216\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*PARTICLE_SPH\n\"small\"\n4, 8\n2, 6, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*CLEANUP_PARTICLE_SPH\n\"clusters\"\n0, 5.0e-5, 0, 0, "
    << cleanup << "\n*END\n";
  return d.str();
}

// The cluster clean-up at 50 us, by its minima and direction: with all three
// 0 every cluster but the largest goes; a mass or an energy between the two
// cubes' takes the small one; a speed above 0.5 m/s both; with a direction
// the speed is the velocity along it, so that moving against it (up) takes
// both cubes while moving with it (a direction of any length) takes none.
// Each removal books the kinetic energy taken as flux: the balance holds.
// (The first case on both deck routes, and on 8 worker threads with the
// same particles to the bit.)
TEST_F(ParticleCleanupRun, SmoothedParticleClustersThatBrokeAwayAreRemoved) {
  struct Case {
    const char* label;
    const char* minima;  // mass, kinetic energy, speed; direction
    bool large, small;   // kept
  } const cases[] = {
      {"largest only", "0.0, 0.0, 0.0\n0.0, 0.0, 0.0", true, false},
      {"mass", "1.0e-3, 0.0, 0.0\n0.0, 0.0, 0.0", true, false},
      {"kinetic energy", "0.0, 1.0e-4, 0.0\n0.0, 0.0, 0.0", true, false},
      {"speed", "0.0, 0.0, 1.0\n0.0, 0.0, 0.0", false, false},
      {"against the direction", "1.0e-9, 0.0, 0.0\n0.0, 0.0, 1.0", false, false},
      {"with the direction", "1.0e-9, 0.0, 0.0\n0.0, 0.0, -2.0", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const Route& route : kRoutes) {
      if (&c != &cases[0] && &route != &kRoutes[0]) continue;
      SCOPED_TRACE(route.label);
      const RunResult r = run_deck(route, falling_cubes(c.minima), "", "--gpu 0");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto s = particle_files::read_state((dir_ / "out" / "korvane_state_particle01.bin").string());
      ASSERT_TRUE(s.ok);
      // (The file keeps the particles that are left.)
      size_t large = 0, small = 0;
      for (size_t p = 0; p < s.size(); ++p)
        if (s.leak[p] != 1) (s.coord[4 * p] < 0.017f ? large : small) += 1;
      EXPECT_EQ(large, c.large ? 216u : 0u);
      EXPECT_EQ(small, c.small ? 8u : 0u);
      const std::string text = out_file("energy.out");
      const auto e = text_series_rows(text);
      ASSERT_GE(e.size(), 10u);
      const size_t bal = column(text, "Energy balance"), flux = column(text, "Particle - energy flux across boundary");
      // What was removed: 1/2 m v^2 at 0.5 m/s (the cubes fall freely).
      const double m = 7850.0 * 8.0e-9, v = 0.5;
      const double taken = 0.5 * m * v * v * ((c.large ? 0 : 216) + (c.small ? 0 : 8));
      EXPECT_NEAR(e.back()[flux], taken, 0.05 * taken + 1e-9) << "flux";
      // The balance moves across the removal as it does between the rows
      // before it (the falling cubes' own drift of the stepping).
      size_t k = 0;
      while (k < e.size() && e[k][0] <= 5.0e-5) ++k;
      ASSERT_GE(k, 2u);
      ASSERT_LT(k, e.size());
      const double jump = e[k][bal] - e[k - 1][bal], before = e[k - 1][bal] - e[k - 2][bal];
      EXPECT_NEAR(jump, before, 0.05 * taken + 2e-6) << "balance across the removal";
      if (&c != &cases[0] || &route != &kRoutes[0]) continue;
      const std::string one = read_file_text((dir_ / "out" / "korvane_state_particle01.bin").string());
      const RunResult eight = run_deck(route, "*SMP\n8\n" + falling_cubes(c.minima), "", "--gpu 0");
      ASSERT_EQ(eight.status, 0) << eight.out << eight.err;
      EXPECT_TRUE(one == read_file_text((dir_ / "out" / "korvane_state_particle01.bin").string())) << "8 threads";
    }
  }
}

// Continued from a dump between two firings of the repeating record.
TEST_F(ParticleCleanupRun, ContinuedRunEqualsTheUninterruptedOne) { expect_continued_run_equal(deck(1, 6, 2.0e-4), 4.0e-4); }

}  // namespace
