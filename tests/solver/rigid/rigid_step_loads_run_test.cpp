// A model of rigid parts alone has no element step: its step follows the
// loads, landing on the breakpoints of their curves and on the arrival of a
// blast, so that a pulse far shorter than a thousandth of the run is taken
// in full. Before, a 7 us pulse in a 10 ms run was stepped over: the block
// did not move and the run ended with status 0.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/deck_run.h"

namespace {

// rigid.out: displacement and velocity of the body.
constexpr size_t kD = 2, kV = 5;

// A rigid aluminium block 100 x 100 x 20 mm (0.54 kg) for 10 ms, under the
// load given; curve 5 is a triangular pulse of 7 us, its peak at 3.5 us.
std::string block(const std::string& load, const std::string& time = "0.01") {
  return "*UNIT_SYSTEM\nSI\n*TIME\n" + time +
         "\n*OUTPUT\n0.001, 0.0001\n*COMPONENT_BOX\n\"block\"\n1, 1, 2, 2, 1\n"
         "-0.05, -0.05, -0.01, 0.05, 0.05, 0.01\n*MAT_RIGID\n1, 2700.0, 70.0e9, 0.3\n*PART\n1, 1\n"
         "*CURVE\n5\n0, 0.0\n3.5e-6, 1.0\n7.0e-6, 0.0\n1.0, 0.0\n" +
         load + "*END\n";
}

class RigidStepLoadsRun : public DeckRunTest {
 protected:
  std::vector<double> last_rigid_row() const {
    const auto rows = text_series_rows(out_file("rigid.out"));
    EXPECT_FALSE(rows.empty());
    return rows.empty() ? std::vector<double>(25, 0.0) : rows.back();
  }
};

// The pulse as a force on the part, as a pressure on its top face and as a
// prescribed velocity: the momentum and the displacement it gives.
TEST_F(RigidStepLoadsRun, AShortPulseIsTakenInFull) {
  const double M = 0.54, impulse = 1000.0 * 3.5e-6;  // N s
  struct Case {
    const char* name;
    std::string load;
    size_t column;
    double expected;
  } cases[] = {
      {"force", "*LOAD_FORCE\n\"kick\"\n1\nP, 1, 1, 5, 1000.0, 0, 0.0, 0.0\n", kV, impulse / M},
      {"pressure",
       "*GEOMETRY_BOX\n6\n-1.0, -1.0, 0.0099, 1.0, 1.0, 0.0101\n*LOAD_PRESSURE\n\"pressure pulse\"\n1\n"
       "G, 6, 5, 1.0e5, 0.0, 0.0, 0, 0\n",
       kV + 2, -1.0e5 * 0.01 * 3.5e-6 / M},
      {"prescribed velocity", "*BC_MOTION\n1\nP, 1, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 5, 1.0, 0\n", kD, 3.5e-6},
  };
  for (const Case& c : cases) {
    for (const char* options : {"", "--gpu 0"})
      for (const Route& route : kRoutes) {
        SCOPED_TRACE(std::string(c.name) + " " + options + ", " + route.label);
        const RunResult r = run_deck(route, block(c.load), "", options);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto row = last_rigid_row();
        EXPECT_NEAR(row[c.column], c.expected, 1e-3 * std::abs(c.expected)) << "after the pulse, at t = " << row[0];
      }
  }
}

// An air blast on a rigid plate far shorter than a thousandth of the run:
// the plate takes the momentum of a run with a step of 1 us (which resolves
// the blast), with the positive phase alone and with the whole wave.
TEST_F(RigidStepLoadsRun, AnAirBlastIsTakenFromItsArrival) {
  auto deck = [](int positive, const std::string& time) {
    return "*UNIT_SYSTEM\nSI\n*TIME\n" + time +
           "\n*OUTPUT\n0.01, 0.001\n*COMPONENT_BOX\n\"plate\"\n1, 1, 4, 4, 1\n-0.1, -0.1, 0.0, 0.1, 0.1, 0.01\n"
           "*MAT_RIGID\n1, 7850.0, 210.0e9, 0.3\n*PART\n1, 1\n*LOAD_AIR_BLAST\n\"0.1 kg TNT at 1 m\"\n1\n"
           "P, 1, 0.1, 0.0, 0.0, -1.0, 0, 0\n0, 0, 0.0, 0.0, " +
           std::to_string(positive) + ", 0.0\n*END\n";
  };
  for (int positive : {1, 0}) {
    SCOPED_TRACE(positive == 1 ? "positive phase" : "whole wave");
    const RunResult fine = run_deck(kRoutes[0], deck(positive, "0.05, 0.0, 0.0, 1.0e-6"));
    ASSERT_EQ(fine.status, 0) << fine.out << fine.err;
    const double expected = last_rigid_row()[kV + 2];
    ASSERT_GT(expected, 0.1);
    for (const char* options : {"", "--gpu 0"}) {
      SCOPED_TRACE(options);
      const RunResult r = run_deck(kRoutes[1], deck(positive, "0.05"), "", options);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NEAR(last_rigid_row()[kV + 2], expected, 0.01 * expected) << "plate velocity after the blast";
    }
  }
}

}  // namespace
