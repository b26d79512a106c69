// *PARTICLE_DOMAIN_CLEANUP through the program on both deck routes: the gas
// particles of a sub-domain inside a geometry are removed once its time has
// passed (once, or every period), the removed energy is booked as flux and
// the balance of energy.out holds; the records are echoed; the cluster
// clean-up of smoothed particles stops at its field.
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
       "*NODE\n1, 3.0, 3.0, 3.0\n2, 3.1, 3.0, 3.0\n3, 3.1, 3.1, 3.0\n4, 3.0, 3.1, 3.0\n"
       "5, 3.0, 3.0, 3.1\n6, 3.1, 3.0, 3.1\n7, 3.1, 3.1, 3.1\n8, 3.0, 3.1, 3.1\n"
       "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"spare\"\n1, 1\n"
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
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(0, 0));
    EXPECT_NE(r.status, 0);
    expect_in(r.out, "the cluster clean-up of smoothed particles (Geometry ID 0)");
  }
}

// Continued from a dump between two firings of the repeating record.
TEST_F(ParticleCleanupRun, ContinuedRunEqualsTheUninterruptedOne) { expect_continued_run_equal(deck(1, 6, 2.0e-4), 4.0e-4); }

}  // namespace
