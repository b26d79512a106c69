// The energy balance of smoothed particles on the GPU path through the
// program: a steel block of smoothed particles falling freely in an open
// box, and the same block held at a speed cap, whose kinetic energy the cap
// takes away.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"

namespace {

// A cube of structure away from the particles, held in place (the frames
// need one; gravity does no work on it).
const char* const kHeld =
    "*NODE\n1, 3.0, 3.0, 3.0\n2, 3.1, 3.0, 3.0\n3, 3.1, 3.1, 3.0\n4, 3.0, 3.1, 3.0\n"
    "5, 3.0, 3.0, 3.1\n6, 3.1, 3.0, 3.1\n7, 3.1, 3.1, 3.1\n8, 3.0, 3.1, 3.1\n"
    "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*MAT_ELASTIC\n1, 1000.0, 1.0e5, 0.3\n*PART\n\"block\"\n1, 1\n"
    "*BC_MOTION\n1\nP, 1, 7, 0, 0, 0, 0.0, 0.0\n";

// 100 particles of a Johnson-Cook steel cube of 2 cm under a gravity of
// 1e5 m/s2 for 0.15 ms (about 280 steps); cap: the speed cap of smoothed
// particles (0: none).
std::string falling_block(double cap) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n";
  if (cap > 0.0) d << "*VELOCITY_CAP\n0, " << cap << ", 0, 0\n";
  d << "*TIME\n1.5e-4\n*OUTPUT\n1.5e-4, 1.5e-5, 1.5e-4, 0\n" << kHeld
    << "*MAT_JC\n\"steel\"\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"
       "*LOAD_GRAVITY\n3, 4, 0, 0, 1.0e5\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n"
       "*PARTICLE_DOMAIN\n0, 0, 100, 0.0, 0.0, 0.0, 0.0, 0.0\n-0.1, -0.1, -0.1, 0.1, 0.1, 0.1\n1, 1, 1, 1, 1, 1\n"
       "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.02, 0.02, 0.02\n"
       "*PARTICLE_SPH\n\"block\"\n3, 100\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n*END\n";
  return d.str();
}

// Columns of a text file by their description lines.
std::map<std::string, size_t> columns(const std::string& text) {
  std::map<std::string, size_t> c;
  std::istringstream in(text);
  std::string line;
  size_t k = 0;
  while (std::getline(in, line)) {
    if (line.rfind("#!", 0) != 0 && line.rfind("#.", 0) != 0 && line.rfind("#$", 0) != 0) continue;
    const size_t brace = line.find(" {");
    c[line.substr(3, brace == std::string::npos ? std::string::npos : brace - 3)] = k++;
  }
  return c;
}

class SphEnergyRun : public DeckRunTest {};

// Falling freely, the block gains the work of gravity as kinetic energy
// (the work is booked with the velocity a step starts from: the balance
// lags by 1/2 m g^2 t dt, -0.36 % of the work here) and forms no internal
// energy. Held at 5 m/s, its kinetic energy stays 1/2 m v^2 and the rest of
// the work is what the cap took, booked as damping of the smoothed
// particles (without it the balance lost 80 % of the work).
TEST_F(SphEnergyRun, AFallingBlockKeepsItsBalanceAlsoAtTheSpeedCap) {
  const double g = 1.0e5;
  for (const double cap : {0.0, 5.0})
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + (cap > 0.0 ? ", speed cap" : ", free fall"));
      const RunResult r = run_deck(route, falling_block(cap), "", "--gpu 0");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const particle_files::StateFile s = particle_files::read_state((dir_ / "out" / "korvane_state_particle01.bin").string());
      ASSERT_TRUE(s.ok);
      ASSERT_GE(s.size(), 50u);
      double m = 0.0;
      for (const float q : s.mass) m += q;
      const std::string text = out_file("energy.out");
      const auto c = columns(text);
      const auto rows = text_series_rows(text);
      ASSERT_GE(rows.size(), 5u);
      const auto& last = rows.back();
      const double t = last[c.at("Time")], work = last[c.at("External - mechanical work")];
      const double kinetic = last[c.at("Particle - kinetic energy")], internal = last[c.at("Particle - internal energy")];
      const double balance = last[c.at("Energy balance")] - rows.front()[c.at("Energy balance")];
      EXPECT_LT(std::fabs(balance), 0.005 * work) << "balance " << balance << " against the work " << work;
      if (cap == 0.0) {
        EXPECT_NEAR(kinetic / (0.5 * m * g * g * t * t), 1.0, 0.01);
        EXPECT_EQ(internal, 0.0);
      } else {
        EXPECT_NEAR(kinetic / (0.5 * m * cap * cap), 1.0, 1e-3);
        EXPECT_NEAR(internal / (work - kinetic), 1.0, 0.005);
      }
    }
}

}  // namespace
