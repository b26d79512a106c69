// The energy balance of smoothed particles on the GPU path through the
// program: a steel block of smoothed particles falling freely in an open
// box, and the same block held at a speed cap, whose kinetic energy the cap
// takes away; an elastic and a plastic block striking a symmetry plane; a
// slab of water collapsing against the closed walls of its tank, balanced
// from its first row; two bodies, also of different materials, striking
// each other; a water block starting from an initial pressure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"

namespace {

// 100 particles of a Johnson-Cook steel cube of 2 cm under a gravity of
// 1e5 m/s2 for 0.15 ms (about 280 steps); cap: the speed cap of smoothed
// particles (0: none).
std::string falling_block(double cap) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n";
  if (cap > 0.0) d << "*VELOCITY_CAP\n0, " << cap << ", 0, 0\n";
  d << "*TIME\n1.5e-4\n*OUTPUT\n1.5e-4, 1.5e-5, 1.5e-4, 0\n"
    << "*MAT_JC\n\"steel\"\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"
       "*LOAD_GRAVITY\n3, 4, 0, 0, 1.0e5\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n"
       "*PARTICLE_DOMAIN\n0, 0, 100, 0.0, 0.0, 0.0, 0.0, 0.0\n-0.1, -0.1, -0.1, 0.1, 0.1, 0.1\n1, 1, 1, 1, 1, 1\n"
       "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.02, 0.02, 0.02\n"
       "*PARTICLE_SPH\n\"block\"\n3, 100\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n*END\n";
  return d.str();
}

using particle_files::columns;

class SphEnergyRun : public DeckRunTest {
 protected:
  // The deck run through the deck reader with 1 and with 8 worker threads:
  // the text series and the particle state file must be the same bits.
  void expect_same_bits_on_eight_workers(const std::string& deck) {
    namespace fs = std::filesystem;
    write("deck.k", deck);
    const char* const machines[] = {"threads=1", "threads=8"};
    for (int m = 0; m < 2; ++m) {
      const fs::path folder = dir_ / ("w" + std::to_string(m));
      fs::remove_all(folder);
      fs::create_directories(folder);
      setenv("KORVANE_GPU_EMULATION", machines[m], 1);
      const RunResult r = run_korvane("--gpu 0 -i ../deck.k -o .", folder.string());
      unsetenv("KORVANE_GPU_EMULATION");
      ASSERT_EQ(r.status, 0) << machines[m] << r.out << r.err;
    }
    for (const char* name : {"energy.out", "particle_domain.out", "korvane_state_particle01.bin"})
      EXPECT_TRUE(read_file_text((dir_ / "w0" / name).string()) == read_file_text((dir_ / "w1" / name).string()))
          << name;
  }
};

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

// A 12 mm cube of 216 Johnson-Cook steel particles above the symmetry plane
// z = 0 (its mirror image is the other body of a head-on impact), pushed to
// 10 m/s by a gravity of 4e5 m/s2 for 25 us, then left alone: it strikes the
// plane and rebounds. yield: the flow stress A (Pa).
std::string striking_block(double yield) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n1.25e-4\n*OUTPUT\n1.25e-4, 5.0e-6, 1.25e-4, 0\n"
    << "*MAT_JC\n\"steel\"\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n" << yield
    << ", 5.10e8, 0.26, 0.0, 1.03, 293.0, 1793.0, 1.0\n"
       "*BC_SYMMETRY\n7, 0, 0, 0, 0.0\n*LOAD_GRAVITY\n3, 4, 0, 0, 4.0e5\n"
       "*CURVE\n4\n0.0, 1.0\n2.5e-5, 1.0\n2.50025e-5, 0.0\n100.0, 0.0\n"
       "*PARTICLE_DOMAIN\n0, 0, 216, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.1, 0.1, 0.1\n1, 1, 1, 1, 1, 1\n"
       "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0015, 0.012, 0.012, 0.0135\n"
       "*PARTICLE_SPH\n\"block\"\n3, 216\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n*END\n";
  return d.str();
}

// Once the push has ended, the block's kinetic plus internal energy stays
// what it was through the impact and the rebound: the elastic block comes
// back with nearly all of it and books no plastic work; the plastic one
// turns most of it into plastic work. The strains the particle models
// integrate are measured against the density of the momentum equation (the
// pair forces are then the gradient of the booked energy) and Johnson-Cook
// books the elastic energy of its pressure: measured against the kernel sum
// the plastic block gained 27 % of its impact energy, and without the
// pressure's energy the elastic block lost 22 % of it at its deepest
// compression.
TEST_F(SphEnergyRun, ABlockStrikingASymmetryPlaneKeepsItsEnergy) {
  struct Case {
    const char* name;
    double yield;
  };
  for (const Case& c : {Case{"elastic", 7.92e12}, Case{"plastic", 1.0e8}}) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, striking_block(c.yield), "", "--gpu 0");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string text = out_file("energy.out");
      const auto col = columns(text);
      const auto rows = text_series_rows(text);
      ASSERT_GE(rows.size(), 20u);
      const size_t t = col.at("Time"), b = col.at("Energy balance"), k = col.at("Particle - kinetic energy");
      // The first row after the push.
      size_t start = 0;
      while (start < rows.size() && rows[start][t] < 2.6e-5) ++start;
      ASSERT_LT(start + 15, rows.size());
      const double impact = rows[start][k], b0 = rows[start][b];
      EXPECT_NEAR(impact, 0.5 * 1.728e-6 * 7850.0 * 100.0, 0.03 * impact);
      double worst = 0.0;
      for (size_t i = start; i < rows.size(); ++i) worst = std::max(worst, std::fabs(rows[i][b] - b0));
      EXPECT_LT(std::fabs(rows.back()[b] - b0), 0.005 * impact) << "balance change " << rows.back()[b] - b0;
      EXPECT_LT(worst, 0.01 * impact) << "largest balance change during the impact";
      const std::string domain = out_file("particle_domain.out");
      const auto dc = columns(domain);
      const auto drows = text_series_rows(domain);
      ASSERT_FALSE(drows.empty());
      const double plastic = drows.back()[dc.at("Plastic energy - SPH")], rebound = rows.back()[k];
      if (c.yield > 1e12) {
        EXPECT_EQ(plastic, 0.0);
        EXPECT_GT(rebound, 0.9 * impact);
      } else {
        EXPECT_GT(plastic, 0.4 * impact);
        EXPECT_LT(rebound, 0.4 * impact);
      }
    }
  }
  expect_same_bits_on_eight_workers(striking_block(1.0e8));
}

// A slab of water (800 particles, 0.1 m high and wide, 1 cm thick) collapses
// for 0.03 s in a closed tank, symmetry planes at its back, one side and
// below: from the first row on the balance ends within 0.5 % of the work of
// gravity and stays within 1 % of it. The first row already holds the
// elastic energy of the hydrostatic start pressure, rho^2 g^2 A h^3 / (6 K)
// for the column of 20 layers of 5 mm (h = 0.0975 m to the top particle,
// 2.5 % of the work): booked only once the particles had stepped, the
// balance jumped by it between the first rows. Particles pressed against a closed wall by their neighbours lose
// nothing there (a stop books the step's kinetic energy change less the
// work of the force along the path really taken); booked as the whole
// kinetic energy the stop took, the slab gained 26 % of the work.
TEST_F(SphEnergyRun, AWaterSlabInAClosedTankKeepsItsBalance) {
  const std::string deck =
      std::string("*UNIT_SYSTEM\nSI\n*TIME\n0.03\n*OUTPUT\n0.01, 0.001, 0.03, 0\n") +
      "*MAT_FLUID\n\"water\"\n2, 1000.0, 2.0e5\n*BC_SYMMETRY\n7, 0, 0, 0, 0.0\n*LOAD_GRAVITY\n3, 4, 0, 0, 9.81\n"
      "*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n"
      "*PARTICLE_DOMAIN\n0, 0, 800, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.6, 0.01, 0.3\n1, 1, 1, 1, 1, 1\n"
      "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.1, 0.01, 0.1\n"
      "*PARTICLE_SPH\n\"water\"\n3, 800\n2, 5, 2, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
      "*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck, "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string text = out_file("energy.out");
    const auto c = columns(text);
    const auto rows = text_series_rows(text);
    ASSERT_GE(rows.size(), 20u);
    const double work = rows.back()[c.at("External - mechanical work")];
    EXPECT_NEAR(work, 3.0e-3, 3.0e-4);
    const double start = 1000.0 * 1000.0 * 9.81 * 9.81 * 1.0e-3 * std::pow(0.0975, 3) / (6.0 * 2.0e5);
    EXPECT_EQ(rows[0][c.at("Time")], 0.0);
    EXPECT_NEAR(rows[0][c.at("Particle - internal energy")], start, 0.01 * start);
    const double b0 = rows[0][c.at("Energy balance")];
    for (size_t i = 1; i < rows.size(); ++i)
      EXPECT_LT(std::fabs(rows[i][c.at("Energy balance")] - b0), 0.01 * work) << "at " << rows[i][c.at("Time")];
    EXPECT_LT(std::fabs(rows.back()[c.at("Energy balance")] - b0), 0.005 * work);
    EXPECT_GT(rows.back()[c.at("Particle - kinetic energy")], 0.6 * work);
  }
  expect_same_bits_on_eight_workers(deck);
}

// Two 12 mm cubes of 216 smoothed particles each, 3 mm apart, thrown at
// each other at 10 m/s: a Johnson-Cook steel one and one of steel or of a
// Johnson-Cook aluminium (about a third of the density). yield: the flow
// stress A of the steel (Pa); the aluminium's is a third of it.
std::string two_bodies(bool aluminium, double yield) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-4\n*OUTPUT\n1.0e-4, 2.0e-6, 1.0e-4, 0\n"
    << "*MAT_JC\n\"steel\"\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n" << yield
    << ", 5.10e8, 0.26, 0.0, 1.03, 293.0, 1793.0, 1.0\n";
  if (aluminium)
    d << "*MAT_JC\n\"aluminium\"\n3, 2700.0, 0.7e11, 0.33, 0, 0, 0, 0\n" << yield / 3.0
      << ", 1.0e8, 0.3, 0.0, 1.0, 293.0, 900.0, 1.0\n";
  d << "*PARTICLE_DOMAIN\n0, 0, 432, 0.0, 0.0, 0.0, 0.0, 0.0\n-0.1, -0.1, -0.1, 0.1, 0.1, 0.1\n0, 0, 0, 0, 0, 0\n"
       "0.0, 0, 0\n*GEOMETRY_BOX\n5\n-0.0135, 0.0, 0.0, -0.0015, 0.012, 0.012\n"
       "*GEOMETRY_BOX\n6\n0.0015, 0.0, 0.0, 0.0135, 0.012, 0.012\n"
       "*PARTICLE_SPH\n\"left\"\n3, 216\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*PARTICLE_SPH\n\"right\"\n4, 216\n"
    << (aluminium ? 3 : 2)
    << ", 6, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*INITIAL_VELOCITY\nDP, 3, 10.0, 0.0, 0.0\n0, 0, 0, 0, 0, 0, 0\n"
       "*INITIAL_VELOCITY\nDP, 4, -10.0, 0.0, 0.0\n0, 0, 0, 0, 0, 0, 0\n*END\n";
  return d.str();
}

// Through the impact and the rebound the two bodies keep their kinetic
// plus internal energy (the balance ends within 0.75 % of the impact
// energy and stays within 1 %; measured 0.56 and 0.80 % steel on steel,
// 0.47 and 0.50 % steel on aluminium, 0.18 % plastic) and their momentum.
// Between particles of different masses each side of the pair force is
// weighted by the smaller mass, as the velocity gradient weighs the pair:
// weighted by both masses, the steel and aluminium bodies lost 22 % of
// their energy during the elastic impact, the plastic ones ended 18 %
// short (at 50 m/s the elastic pair gained five times its energy).
TEST_F(SphEnergyRun, TwoBodiesStrikingEachOtherKeepTheirEnergy) {
  struct Case {
    const char* name;
    bool aluminium;
    double yield;
  } cases[] = {{"elastic steel on steel", false, 7.92e12},
               {"elastic steel on aluminium", true, 7.92e12},
               {"plastic steel on aluminium", true, 1.0e8}};
  for (const Case& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, two_bodies(c.aluminium, c.yield), "", "--gpu 0");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string text = out_file("energy.out");
      const auto col = columns(text);
      const auto rows = text_series_rows(text);
      ASSERT_GE(rows.size(), 40u);
      const size_t b = col.at("Energy balance"), k = col.at("Particle - kinetic energy");
      const double impact = rows.front()[k], b0 = rows.front()[b];
      // 1/2 (m1 + m2) v^2 with 1.728e-6 m3 per body.
      const double mass = 1.728e-6 * (7850.0 + (c.aluminium ? 2700.0 : 7850.0));
      EXPECT_NEAR(impact / (0.5 * mass * 100.0), 1.0, 0.03);
      double worst = 0.0, least = impact;
      for (const auto& row : rows) {
        worst = std::max(worst, std::fabs(row[b] - b0));
        least = std::min(least, row[k]);
      }
      EXPECT_LT(std::fabs(rows.back()[b] - b0), 0.0075 * impact) << "balance change " << rows.back()[b] - b0;
      EXPECT_LT(worst, 0.01 * impact) << "largest balance change during the impact";
      EXPECT_LT(least, 0.5 * impact) << "the bodies strike each other";
      const std::string domain = out_file("particle_domain.out");
      const auto dc = columns(domain);
      const auto drows = text_series_rows(domain);
      ASSERT_FALSE(drows.empty());
      // Momentum: (m1 - m2) v along x, none across.
      const double px = dc.at("X-momentum - SPH"), py = dc.at("Y-momentum - SPH");
      EXPECT_NEAR(drows.back()[px], drows.front()[px], 1e-6 * mass * 10.0);
      EXPECT_LT(std::fabs(drows.back()[py]), 1e-6 * mass * 10.0);
      const double plastic = drows.back()[dc.at("Plastic energy - SPH")];
      if (c.yield > 1e12) {
        EXPECT_EQ(plastic, 0.0);
        EXPECT_GT(rows.back()[k], 0.6 * impact) << "rebound";
      } else {
        EXPECT_GT(plastic, 0.4 * impact);
        EXPECT_LT(rows.back()[k], 0.3 * impact);
      }
    }
  }
  expect_same_bits_on_eight_workers(two_bodies(true, 7.92e12));
}

// A water block given a pressure of 10 kPa by *INITIAL_STRESS_FUNCTION (no
// gravity) starts from that pressure, not from twice it (its reference
// pressures, the same values, were put on top of it at the first step), and
// the first row holds its elastic energy V p^2 / (2 K) = 0.025 J, as the rows
// after the first step do while the block has hardly moved.
TEST_F(SphEnergyRun, AnInitialPressureIsTakenOnceAndItsEnergyIsInTheFirstRow) {
  const std::string deck =
      std::string("*UNIT_SYSTEM\nSI\n*TIME\n5.0e-4\n*OUTPUT\n5.0e-4, 1.0e-5, 5.0e-4, 0\n") +
      "*MAT_FLUID\n\"water\"\n2, 1000.0, 2.0e5\n*BC_SYMMETRY\n7, 0, 0, 0, 0.0\n"
      "*PARTICLE_DOMAIN\n0, 0, 800, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.6, 0.01, 0.3\n1, 1, 1, 1, 1, 1\n"
      "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.1, 0.01, 0.1\n"
      "*PARTICLE_SPH\n\"water\"\n3, 800\n2, 5, 2, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
      "*FUNCTION\n41, 0, 0, 0, 0, 0\n-1.0e4\n*INITIAL_STRESS_FUNCTION\nSPH, 3, 41, 41, 41, 0, 0, 0\n0\n*END\n";
  const double energy = 1.0e-4 * 1.0e4 * 1.0e4 / (2.0 * 2.0e5);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck, "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string text = out_file("energy.out");
    const auto c = columns(text);
    const auto rows = text_series_rows(text);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0][c.at("Time")], 0.0);
    EXPECT_NEAR(rows[0][c.at("Particle - internal energy")], energy, 0.01 * energy) << "the first row";
    EXPECT_NEAR(rows[1][c.at("Particle - internal energy")], energy, 0.01 * energy) << "after the first step";
  }
}

}  // namespace
