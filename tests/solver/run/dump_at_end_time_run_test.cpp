// A run continued from a dump written at its end time (the dump interval
// meets the end time, or a deck of one step dumps at its end) has no step
// left: it writes no frame, no series row and no dump of its own, so its
// output folder holds the uninterrupted run's files.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/deck_run.h"
#include "tests/support/dump_continuation.h"

namespace {

// A cube of one hexahedron with a corner thrown at 10 m/s, node series,
// frames every tenth of the end time and the dump at the end.
std::string cube(double end) {
  std::ostringstream d;
  d.precision(12);
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end / 10 << ", " << end / 200 << ", " << end << ", 0\n"
    << "*NODE\n1, 0.0, 0.0, 0.0\n2, 0.01, 0.0, 0.0\n3, 0.01, 0.01, 0.0\n4, 0.0, 0.01, 0.0\n"
       "5, 0.0, 0.0, 0.01\n6, 0.01, 0.0, 0.01\n7, 0.01, 0.01, 0.01\n8, 0.0, 0.01, 0.01\n"
       "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n"
       "*INITIAL_VELOCITY\nN, 7, 10.0, 0.0, 0.0\n*OUTPUT_NODE\nN, 7\nN, 1\n*END\n";
  return d.str();
}

// Air in a closed box (particle series and the particle state file).
std::string gas_box(double end) {
  std::ostringstream d;
  d.precision(12);
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end / 2 << ", " << end / 10 << ", " << end << ", 0\n"
    << "*PARTICLE_DOMAIN\n0, 0, 2000, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0\n1, 1, 1, 1, 1, 1\n0.0, 0, 0\n"
       "*GEOMETRY_BOX\n5\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n"
       "*PARTICLE_AIR\n\"air\"\n1, 0\nAIR, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n*END\n";
  return d.str();
}

class DumpAtEndTimeRun : public DumpContinuationTest {};

TEST_F(DumpAtEndTimeRun, ContinuedRunWritesNothingNew) {
  struct Case {
    const char* name;
    std::string deck;
    double end;
    const char* options;
    const Route& route;
  };
  const Case cases[] = {
      {"cube", cube(2.0e-5), 2.0e-5, "", kRoutes[0]},
      {"cube, keyword route", cube(2.0e-5), 2.0e-5, "", kRoutes[1]},
      {"cube, GPU path", cube(2.0e-5), 2.0e-5, "--gpu 0", kRoutes[0]},
      // An end time shorter than the first step: one step, clamped to it.
      {"one step", cube(1.0e-9), 1.0e-9, "", kRoutes[0]},
      {"one step, GPU path, keyword route", cube(1.0e-9), 1.0e-9, "--gpu 0", kRoutes[1]},
      {"gas box", gas_box(4.0e-4), 4.0e-4, "", kRoutes[0]},
      {"gas box, GPU path", gas_box(4.0e-4), 4.0e-4, "--gpu 0", kRoutes[1]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(expect_continuation_equal(c.route, c.deck, c.end, c.options), 3) << "energy.out, part.out and frames";
  }
}

}  // namespace
