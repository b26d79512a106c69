// The smoothed-particle water tunnel through the program on the GPU
// particle path: a channel of water flowing along x whose inflow layer is
// held at the flow speed and renewed from free slots after each layer
// spacing of travel delivers the mass flow layer mass x speed / spacing;
// its kinetic energy enters as flux, so the energy balance holds; a run
// continued from a dump goes on emitting as the uninterrupted one; faulty
// commands stop at their fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"
#include "tests/support/dump_continuation.h"

namespace {

// Column of the particle count in the rows of particle_sub_domain.out.
constexpr size_t kCount = 12;

// A channel 0.01 m square between walls, water filling its first 0.9 m
// (800 slots, the lattice taking about 90 % of them), open at both ends of
// a 2 m domain, with the tunnel card given.
// The dump comes at the end unless given; with a dump, four frames.
std::string deck(double end, const std::string& tunnel, double dump = 0.0) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << (dump > 0.0 ? end / 4 : end) << ", 1.0e-3, "
    << (dump > 0.0 ? dump : end) << ", 0\n"
    << "*MAT_FLUID\n\"water\"\n2, 1000.0, 2.0e6\n"
       "*PARTICLE_DOMAIN\n0, 0, 800, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 2.0, 0.01, 0.01\n0, 1, 1, 0, 1, 1\n"
       "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.9, 0.01, 0.01\n"
       "*PARTICLE_SPH\n\"water\"\n3, 800\n2, 5, 2, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
    << tunnel << "*END\n";
  return d.str();
}

class WaterTunnelRun : public DumpContinuationTest {};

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
    // internal, chemical energy, count, removed mass.
    const auto rows = text_series_rows(out_file("particle_sub_domain.out"));
    ASSERT_GE(rows.size(), 40u);
    const double count0 = rows.front()[kCount], m0 = rows.front()[2];
    ASSERT_EQ(std::fmod(count0, 4.0), 0.0) << count0;
    const double layers = count0 / 4.0, spacing = 0.9 / layers, mp = m0 / count0;
    double n = 0, st = 0, sm = 0, stt = 0, stm = 0;
    for (const auto& row : rows) {
      EXPECT_EQ(std::fmod(row[kCount] - count0, 4.0), 0.0) << "t = " << row[0];
      EXPECT_NEAR(row[3], v, 1e-3) << "t = " << row[0];
      n += 1, st += row[0], sm += row[2], stt += row[0] * row[0], stm += row[0] * row[2];
    }
    const double rate = (n * stm - st * sm) / (n * stt - st * st), want = 4.0 * mp * v / spacing;
    EXPECT_NEAR(rate / want, 1.0, 0.02) << "mass flow " << rate << " kg/s against " << want;
    EXPECT_GE(rows.back()[kCount] - count0, 4.0 * 10);
    const auto e = text_series_rows(out_file("energy.out"));
    EXPECT_NEAR(e.back().back(), 0.0, 1e-3 * 0.5 * rows.back()[2] * v * v);
  }
}

// A flow speed ramped by a function, 1 + 25 t, with the tunnel ending at
// 0.03 s and the run going on to 0.04 s: the sub-domain's mean speed
// follows the ramp and then stays; from the first row on (the set-up gives
// the water its speed after the initial energies were taken) the particles'
// kinetic energy is the flux that brought it, so the balance stays 0 within
// 0.1 % of that energy at every row, and the run ends normally.
TEST_F(WaterTunnelRun, ARampedInflowKeepsTheBalance) {
  const std::string ramp = "*FUNCTION\n7\n1.0 + 25.0 * t\n*SPH_WATER_TUNNEL\n\"tunnel\"\n3\nfcn(7), 0.03\n";
  const double end = 0.04, tend = 0.03;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(end, ramp), "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = text_series_rows(out_file("particle_sub_domain.out"));
    ASSERT_GE(rows.size(), 40u);
    ASSERT_GE(rows.back()[0], 0.99 * end);
    for (const auto& row : rows) {
      const double v = 1.0 + 25.0 * std::min(row[0], tend);
      EXPECT_NEAR(row[3] / v, 1.0, 0.02) << "mean speed at t = " << row[0];
    }
    const auto e = text_series_rows(out_file("energy.out"));
    ASSERT_FALSE(e.empty());
    // Columns: 19 particle kinetic energy, 20 flux across the boundary.
    const double k0 = 0.5 * rows.front()[2] * 1.0 * 1.0;
    EXPECT_NEAR(e.front()[18] / k0, 1.0, 1e-3) << "kinetic energy of the first row";
    double top = 0.0;
    for (const auto& row : e) top = std::max(top, row[18]);
    for (const auto& row : e) {
      EXPECT_NEAR(row.back(), 0.0, 1e-3 * top) << "balance at t = " << row[0];
      EXPECT_NEAR(row[19], -(row[18] + row[17]), 1e-3 * top) << "flux at t = " << row[0];
    }
  }
}

// Continued from a dump half way (both routes), with the velocity of a
// function, with a tunnel that ends between the dump and the end, and from a
// dump at the end time: the series, frames and particle files equal the
// uninterrupted run's, which emits layers after the dump.
TEST_F(WaterTunnelRun, ContinuedRunGoesOnEmittingAsTheUninterruptedOne) {
  struct Case {
    const char* name;
    std::string tunnel;
    double dump;
    const Route& route;
  };
  const std::string ramp = "*FUNCTION\n7\n1.0 + 25.0 * t\n";
  const Case cases[] = {
      {"dump half way", "*SPH_WATER_TUNNEL\n\"tunnel\"\n3\n1.5, 0.0\n", 0.02, kRoutes[0]},
      {"dump half way, keyword route", "*SPH_WATER_TUNNEL\n\"tunnel\"\n3\n1.5, 0.0\n", 0.02, kRoutes[1]},
      {"velocity function", ramp + "*SPH_WATER_TUNNEL\n\"tunnel\"\n3\nfcn(7), 0.0\n", 0.02, kRoutes[0]},
      {"tunnel ending at 0.03", "*SPH_WATER_TUNNEL\n\"tunnel\"\n3\n1.5, 0.03\n", 0.02, kRoutes[0]},
      {"dump at the end time", "*SPH_WATER_TUNNEL\n\"tunnel\"\n3\n1.5, 0.0\n", 0.04, kRoutes[1]},
  };
  const double end = 0.04;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_GE(expect_continuation_equal(c.route, deck(end, c.tunnel, c.dump), end, "--gpu 0"), 5)
        << "energy.out, the particle series, frames and the particle state file";
    if (c.dump >= end) continue;
    // The uninterrupted run's particle count grows after the dump.
    const auto rows = text_series_rows(read_file_text((dir_ / "whole" / "particle_sub_domain.out").string()));
    ASSERT_FALSE(rows.empty());
    double at_dump = 0.0, most = 0.0;
    for (const auto& row : rows)
      if (row[0] <= c.dump) at_dump = row[kCount];
      else most = std::max(most, row[kCount]);
    EXPECT_GE(most, at_dump + 4.0 * 2) << "layers emitted after the dump";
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
