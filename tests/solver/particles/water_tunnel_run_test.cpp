// The smoothed-particle water tunnel through the program on the GPU
// particle path: a channel of water flowing along x whose inflow layer is
// held at the flow speed and renewed from free slots after each layer
// spacing of travel delivers the mass flow layer mass x speed / spacing;
// its kinetic energy enters as flux, so the energy balance holds; faulty
// commands stop at their fields.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

// A channel 0.01 m square between walls, water filling its first 0.9 m
// (800 slots, the lattice taking about 90 % of them), open at both ends of
// a 2 m domain, with the tunnel card given.
std::string deck(double end, const std::string& tunnel) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end << ", 1.0e-3, " << end << ", 0\n"
    << "*MAT_FLUID\n\"water\"\n2, 1000.0, 2.0e6\n"
       "*PARTICLE_DOMAIN\n0, 0, 800, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 2.0, 0.01, 0.01\n0, 1, 1, 0, 1, 1\n"
       "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.9, 0.01, 0.01\n"
       "*PARTICLE_SPH\n\"water\"\n3, 800\n2, 5, 2, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
    << tunnel << "*END\n";
  return d.str();
}

class WaterTunnelRun : public DeckRunTest {};

// At 1.5 m/s: the sub-domain's mass grows by one layer (4 particles, 2 x 2
// across the channel) every spacing of travel; the least-squares rate over
// 40 ms (12 layers) is layer mass x 1.5 m/s / spacing within 2 % (the
// injection waits for the first step after a spacing of travel, here 1/48
// of a spacing per step); the sub-domain's mean speed stays 1.5 m/s and the
// energy balance stays 0 (the flow's kinetic energy is booked as entering
// flux).
TEST_F(WaterTunnelRun, TheInflowDeliversTheMassFlowOfItsSpeed) {
  const double v = 1.5, end = 0.04;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(end, "*SPH_WATER_TUNNEL\n\"tunnel\"\n3\n1.5, 0.0\n"), "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string info = out_file("korvane.info");
    expect_in(info, "[ SPH WATER TUNNEL ]");
    expect_in(info, "  Flow velocity               1.5");
    // Rows: time, id, mass, mean velocity x, y, z, momenta, kinetic,
    // internal, chemical energy, count.
    const auto rows = text_series_rows(out_file("particle_sub_domain.out"));
    ASSERT_GE(rows.size(), 40u);
    const double count0 = rows.front().back(), m0 = rows.front()[2];
    ASSERT_EQ(std::fmod(count0, 4.0), 0.0) << count0;
    const double layers = count0 / 4.0, spacing = 0.9 / layers, mp = m0 / count0;
    double n = 0, st = 0, sm = 0, stt = 0, stm = 0;
    for (const auto& row : rows) {
      EXPECT_EQ(std::fmod(row.back() - count0, 4.0), 0.0) << "t = " << row[0];
      EXPECT_NEAR(row[3], v, 1e-3) << "t = " << row[0];
      n += 1, st += row[0], sm += row[2], stt += row[0] * row[0], stm += row[0] * row[2];
    }
    const double rate = (n * stm - st * sm) / (n * stt - st * st), want = 4.0 * mp * v / spacing;
    EXPECT_NEAR(rate / want, 1.0, 0.02) << "mass flow " << rate << " kg/s against " << want;
    EXPECT_GE(rows.back().back() - count0, 4.0 * 10);
    const auto e = text_series_rows(out_file("energy.out"));
    EXPECT_NEAR(e.back().back(), 0.0, 1e-3 * 0.5 * rows.back()[2] * v * v);
  }
}

TEST_F(WaterTunnelRun, FaultyTunnelsStopAtTheirFields) {
  struct Bad {
    const char* card;
    const char* message;
  };
  const Bad cases[] = {
      {"*SPH_WATER_TUNNEL\n\"tunnel\"\n9\n5.0, 0.0\n", "Invalid sub-domain ID"},
      {"*SPH_WATER_TUNNEL\n\"tunnel\"\n3\nfcn(77), 0.0\n", "Invalid curve/function ID"},
      {"*SPH_WATER_TUNNEL\n\"tunnel\"\n3\n5.0, 0.0\n*SPH_WATER_TUNNEL\n\"again\"\n3\n5.0, 0.0\n",
       "Only one global domain is allowed"},
  };
  for (const Bad& b : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(b.message) + ", " + route.label);
      const RunResult r = run_deck(route, deck(1.0e-4, b.card), "", "--gpu 0");
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, "Error in command *SPH_WATER_TUNNEL at line");
      expect_in(r.out, b.message);
    }
  // Without the GPU particle path the tunnel cannot run.
  const RunResult r = run_deck(kRoutes[0], deck(1.0e-4, "*SPH_WATER_TUNNEL\n\"tunnel\"\n3\n5.0, 0.0\n"));
  EXPECT_NE(r.status, 0) << r.out;
}

}  // namespace
