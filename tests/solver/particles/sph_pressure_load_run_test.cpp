// Pressure loads on smoothed particles through the program: *LOAD_PRESSURE
// on an SPH sub-domain pushes the free surface of the particles (a water
// block loaded on its top face by a geometry, a steel block loaded all
// round), writes load_pressure_sph.out and books its work in energy.out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"

namespace {

// A free cube of water, 10 x 10 x 10 particles of 1 cm (1 kg), at rest;
// the pressure rises linearly from 0 to 1000 Pa in T = 10 ms on the
// particles of its top layer (geometry 6: z > 0.095).
std::string water_deck(const std::string& extra = "") {
  return std::string("*UNIT_SYSTEM\nSI\n*TIME\n0.01\n*OUTPUT\n0.01, 5.0e-4, 0.01, 0\n") +
         "*MAT_FLUID\n\"water\"\n2, 1000.0, 2.0e7\n"
         "*PARTICLE_DOMAIN\n0, 0, 1000, 0.0, 0.0, 0.0, 0.0, 0.0\n-0.2, -0.2, -0.2, 0.3, 0.3, 0.3\n0, 0, 0, 0, 0, 0\n"
         "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.1, 0.1, 0.1\n"
         "*GEOMETRY_BOX\n6\n-1.0, -1.0, 0.095, 1.0, 1.0, 1.0\n"
         "*PARTICLE_SPH\n\"water\"\n3, 1000\n2, 5, 2, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
         "*CURVE\n7\n0.0, 0.0\n0.01, 1000.0\n*LOAD_PRESSURE\n4\nSPH, 3, 7, 0, 0, 0, 0, 6\n" +
         extra + "*END\n";
}

// A free Johnson-Cook steel cube of 2 cm, 10 x 10 x 10 particles, under a
// pressure rising to 100 MPa in 20 us on all its faces.
std::string steel_deck() {
  return std::string("*UNIT_SYSTEM\nSI\n*TIME\n2.0e-5\n*OUTPUT\n2.0e-5, 1.0e-6, 2.0e-5, 0\n") +
         "*MAT_JC\n\"steel\"\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n"
         "7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"
         "*PARTICLE_DOMAIN\n0, 0, 1000, 0.0, 0.0, 0.0, 0.0, 0.0\n-0.1, -0.1, -0.1, 0.1, 0.1, 0.1\n1, 1, 1, 1, 1, 1\n"
         "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.02, 0.02, 0.02\n"
         "*PARTICLE_SPH\n\"block\"\n3, 1000\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
         "*CURVE\n7\n0.0, 0.0\n2.0e-5, 1.0e8\n*LOAD_PRESSURE\nSPH, 3, 7\n*END\n";
}

using particle_files::columns;

class SphPressureLoadRun : public DeckRunTest {};

// The water block: every row's mean pressure is the curve's value at its
// time; the force along z is the pressure over the top face's area within
// 12 % (the particles of the top edges carry normals tilted out of the face
// and weigh less along z: -9.7 %); the block's z momentum is the impulse of
// that force (p A_z t^2 / 2T, A_z the force over the pressure of the last
// row) within 0.5 %, the sideways force stays below 2e-5 of the last; the load's
// work is the one energy.out books and the balance stays within 1.5 % of
// it; the run report echoes the load. 1 and 8 workers write the same rows.
TEST_F(SphPressureLoadRun, AWaterBlockPushedOnItsTopFaceGainsTheImpulseOfTheLoad) {
  const double T = 0.01, pmax = 1000.0, L = 0.1;
  for (const Route& route : kRoutes) {
    std::vector<std::string> rows_text;
    for (const char* machine : {"threads=1", "threads=8"}) {
      // Eight workers on the deck reader route only (the routes give the same model).
      if (std::string(machine) == "threads=8" && route.option[0] != '\0') continue;
      SCOPED_TRACE(std::string(route.label) + ", " + machine);
      setenv("KORVANE_GPU_EMULATION", machine, 1);
      const RunResult r = run_deck(route, water_deck(), "", "--gpu 0");
      unsetenv("KORVANE_GPU_EMULATION");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string text = out_file("load_pressure_sph.out");
      rows_text.push_back(text);
      if (rows_text.size() > 1) continue;
      const std::string info = out_file("korvane.info");
      expect_in(info, "[ LOAD PRESSURE ]");
      expect_in(info, "SPH sub-domain ID");
      const auto c = columns(text);
      const auto rows = text_series_rows(text);
      ASSERT_GE(rows.size(), 15u);
      const double fz = std::fabs(rows.back()[c.at("Force Z-direction")]);
      for (const auto& row : rows) {
        const double t = row[c.at("Time")];
        EXPECT_EQ(row[c.at("id")], 4.0);
        EXPECT_NEAR(row[c.at("Average pressure")], pmax * t / T, 1e-4 * pmax);
        EXPECT_LT(std::fabs(row[c.at("Force X-direction")]), 2e-5 * fz);
        EXPECT_LT(std::fabs(row[c.at("Force Y-direction")]), 2e-5 * fz);
      }
      const auto& last = rows.back();
      const double t = last[c.at("Time")], p = last[c.at("Average pressure")];
      const double Az = last[c.at("Force Z-direction")] / p;
      EXPECT_NEAR(Az / (L * L), 1.0, 0.12) << "force over pressure " << Az;
      const std::string domain = out_file("particle_domain.out");
      const auto dc = columns(domain);
      const auto drow = text_series_rows(domain).back();
      ASSERT_NEAR(drow[dc.at("Time")], t, 1e-9);
      const double impulse = Az * (pmax / T) * t * t / 2.0;
      EXPECT_NEAR(-drow[dc.at("Z-momentum - SPH")] / impulse, 1.0, 5e-3);
      const std::string energy = out_file("energy.out");
      const auto ec = columns(energy);
      const auto erow = text_series_rows(energy).back();
      const double work = erow[ec.at("External - mechanical work")];
      EXPECT_NEAR(work, last[c.at("External work")], 1e-6 * work);
      EXPECT_GT(work, 0.0);
      EXPECT_LT(std::fabs(erow[ec.at("Energy balance")]), 0.015 * work);
    }
    if (rows_text.size() == 2) {
      EXPECT_TRUE(rows_text[0] == rows_text[1]) << route.label << ": the rows differ between 1 and 8 workers";
    }
  }
}

// The steel block pressed all round: the net force and the momentum stay
// near 0, the load's work goes into the block's elastic energy (more than
// 95 % of it) and the balance stays within 3 % of the work (the particle
// sums of energy.out trail the work by one step); on both routes.
TEST_F(SphPressureLoadRun, ASteelBlockPressedAllRoundStoresTheWorkOfTheLoad) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, steel_deck(), "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string text = out_file("load_pressure_sph.out");
    const auto c = columns(text);
    const auto last = text_series_rows(text).back();
    const double F = last[c.at("Average pressure")] * last[c.at("Area")];
    EXPECT_GT(F, 0.0);
    for (const char* k : {"Force X-direction", "Force Y-direction", "Force Z-direction"})
      EXPECT_LT(std::fabs(last[c.at(k)]), 1e-5 * F) << k;
    const std::string domain = out_file("particle_domain.out");
    const auto dc = columns(domain);
    const auto drow = text_series_rows(domain).back();
    const double work = last[c.at("External work")];
    EXPECT_GT(drow[dc.at("Elastic energy - SPH")], 0.95 * work);
    const std::string energy = out_file("energy.out");
    const auto ec = columns(energy);
    const auto erow = text_series_rows(energy).back();
    EXPECT_NEAR(erow[ec.at("External - mechanical work")], work, 1e-6 * work);
    EXPECT_LT(std::fabs(erow[ec.at("Energy balance")]), 0.03 * work);
  }
}

// The stops: a sub-domain that does not exist,
// a geometry that does not exist, and shadowing, which the particles do
// not take.
TEST_F(SphPressureLoadRun, FaultyLoadsStop) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    struct Fault {
      const char* name;
      const char* from;
      const char* to;
      const char* message;
    };
    const Fault faults[] = {
        {"unknown sub-domain", "SPH, 3, 7, 0, 0, 0, 0, 6", "SPH, 9, 7, 0, 0, 0, 0, 6", "Invalid sub-domain ID (9)"},
        {"unknown geometry", "SPH, 3, 7, 0, 0, 0, 0, 6", "SPH, 3, 7, 0, 0, 0, 0, 66", "Invalid geometry ID"},
        {"shadowing", "SPH, 3, 7, 0, 0, 0, 0, 6", "SPH, 3, 7, 0, 0, 0, 1, 6", "shadowing of a load on smoothed particles"},
    };
    for (const Fault& f : faults) {
      SCOPED_TRACE(f.name);
      std::string deck = water_deck();
      deck.replace(deck.find(f.from), std::string(f.from).size(), f.to);
      const RunResult r = run_deck(route, deck, "", "--gpu 0");
      EXPECT_NE(r.status, 0);
      const std::string all = r.out + r.err;
      EXPECT_NE(all.find(f.message), std::string::npos) << all.substr(0, 3000);
      EXPECT_NE(all.find("LOAD_PRESSURE"), std::string::npos);
    }
  }
}

}  // namespace
