// A run continued from a dump written at its end time (the dump interval
// meets the end time, or a deck of one step dumps at its end) has no step
// left: it writes no frame, no series row and no dump of its own, so its
// output folder holds the uninterrupted run's files; an end time before
// the dump's time stops with its message.
#include <gtest/gtest.h>

#include <filesystem>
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

TEST_F(DumpAtEndTimeRun, EndTimeBeforeTheDumpStops) {
  namespace fs = std::filesystem;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult w = run_deck(route, cube(2.0e-5));
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    const fs::path cont = dir_ / "cont";
    fs::remove_all(cont);
    fs::create_directories(cont);
    for (const char* f : {"korvane_database01.bin", "korvane_database01.dat"})
      fs::copy_file(dir_ / "out" / f, cont / f);
    write("cont.k", "*TIME\n1.0e-5\n*END\n");
    const RunResult r =
        run_korvane(std::string(route.option) + " -i ../cont.k -d korvane_database01.bin -o .", cont.string());
    EXPECT_EQ(r.status, 1) << r.out;
    expect_in(r.out, "Time of the dump   2.0000000000000002E-005, end time   1.0000000000000001E-005");
    expect_in(r.out, "The end time lies before the time of the dump the run continues from: no step can be run");
    EXPECT_FALSE(fs::exists(cont / "korvane_0011.zel")) << "a frame after the dump's last";
    EXPECT_TRUE(read_file_text((cont / "energy.out").string()) == out_file("energy.out")) << "energy.out";
  }
}

}  // namespace
