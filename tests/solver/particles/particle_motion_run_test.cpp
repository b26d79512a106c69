// *BC_MOTION on a geometry prescribes the particles inside it at set-up,
// through the program on both deck routes: sparse grains drifting at 3 m/s
// along y; those that start in the geometry are held along y and driven
// along x at the curve velocity times the scale (2.0 x 0.5) from the start
// of the window on, the others drift on; the kinetic energy the
// prescription changes enters the balance of energy.out as flux.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "tests/solver/particles/continued_run.h"
#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"

namespace {

std::string deck(double end, double start, double dump = 0.0) {
  std::ostringstream d;
  d.precision(10);
  // Grains that never touch step as far as their contact estimate allows
  // (0.58 ms); the step is held at 10 us, so that the prescription's window
  // opens within a step of its start.
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << ", 0.0, 0.0, 1.0e-5\n*OUTPUT\n" << end << ", " << end / 20 << ", " << (dump > 0.0 ? dump : end)
    << ", 0\n"
    << "*PARTICLE_DOMAIN\n0, 0, 300, 0.0, 1.0e9, 0.0, 0.0, 0.0\n-2, -2, -2, 3, 3, 3\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n"
       "*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0\n"
       "*PARTICLE_SOIL\n\"grains\"\n1, 300\nUSER, 5, 0, 0, 0, 0, 0, 0\n2000.0, 1.0e6, 0.5, 0.0, 0.01, 0, 0, 0\n"
       "0, 0, 0, 0, 0, 0, 0, 0\n"
       "*INITIAL_VELOCITY\nG, 5, 0.0, 3.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"
       "*CURVE\n78\n0.0, 2.0\n1.0, 2.0\n*GEOMETRY_BOX\n9\n0.0, 0.0, 0.0, 0.5, 1.0, 1.0\n"
       "*BC_MOTION\n1\nG, 9, 2, 0, 0, 0, "
    << start << ", 0.0\n1, 1, 78, 0.5, 0\n*END\n";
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

class ParticleMotionRun : public ContinuedRunTest {};

TEST_F(ParticleMotionRun, GrainsInTheGeometryFollowTheirPrescription) {
  const double end = 1.0e-3, start = 5.0e-4;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    // Where the grains start: a run of one short step.
    ASSERT_EQ(run_deck(route, deck(1.0e-9, start)).status, 0);
    const auto s0 = particle_files::read_state((dir_ / "out" / "korvane_state_particle01.bin").string());
    const RunResult r = run_deck(route, deck(end, start));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto s = particle_files::read_state((dir_ / "out" / "korvane_state_particle01.bin").string());
    ASSERT_TRUE(s0.ok && s.ok);
    ASSERT_EQ(s.size(), s0.size());
    ASSERT_GE(s.size(), 290u);
    // The largest step of the run.
    const double dt = 1.0e-5;
    int held = 0;
    for (size_t p = 0; p < s.size(); ++p) {
      const double dx = s.coord[4 * p] - s0.coord[4 * p], dy = s.coord[4 * p + 1] - s0.coord[4 * p + 1];
      if (s0.coord[4 * p] <= 0.5) {
        ++held;
        EXPECT_FLOAT_EQ(s.velo[4 * p], 1.0f);
        EXPECT_EQ(s.velo[4 * p + 1], 0.0f);
        EXPECT_NEAR(dx, 1.0 * (end - start), 2.0 * dt);
        EXPECT_NEAR(dy, 3.0 * start, 3.0 * 2.0 * dt);
      } else {
        EXPECT_EQ(s.velo[4 * p], 0.0f);
        EXPECT_FLOAT_EQ(s.velo[4 * p + 1], 3.0f);
        EXPECT_EQ(dx, 0.0);
        EXPECT_NEAR(dy, 3.0 * end, 3.0 * dt);
      }
    }
    EXPECT_GT(held, 100);
    EXPECT_LT(held, 200);
    const std::string text = out_file("energy.out");
    const auto e = text_series_rows(text);
    const size_t bal = column(text, "Energy balance");
    ASSERT_GE(e.size(), 10u);
    // From the first step on (the set-up row does not yet count the two
    // empty grain slots whose velocity the first step books as flux).
    for (size_t k = 1; k < e.size(); ++k) EXPECT_NEAR(e[k][bal] / e[1][bal], 1.0, 1e-5) << "t = " << e[k][0];
  }
}

// Continued from a dump inside the window: the prescribed grains go on
// from the positions their prescription gave them.
TEST_F(ParticleMotionRun, ContinuedRunEqualsTheUninterruptedOne) {
  expect_continued_run_equal(deck(1.0e-3, 3.0e-4, 5.0e-4), 1.0e-3);
}

}  // namespace
