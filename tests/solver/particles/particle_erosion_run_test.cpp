// Eroded solid elements replaced by the particles of their part's reserve
// (*PERODE), through the program: soil-like parts give grains that carry
// the element's mass, momentum and kinetic energy and go on to load a
// plate; grains of a spinning block leave with its rigid motion; gas-like
// parts give particles of the preset mass with 0.9 of their share of the
// element's internal energy as internal energy; a used-up reserve warns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/particles/continued_run.h"
#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"
#include "tests/support/dump_continuation.h"

namespace {

using particle_files::read_state;
using particle_files::StateFile;

struct Case {
  double omega = 0.0, v0 = 100.0, tc = 0.001, end = 0.004, series = 0.0005, r = 0.01, E = 1.0e8;
  double dump = 0.0;  // 0: at the end
  int gas = 0, reserve = 3000;
  bool plate = false;
};

// A block of 4 x 4 x 4 hexahedra over [0.3, 0.5]^3 (part 1, density 2000)
// moving at v0 along x and spinning at omega about z through its centre,
// cleaned up at tc, after which its particles are the model; with a plate,
// a steel plate across x at 0.8 that the particles hit.
std::string deck(const Case& c) {
  std::ostringstream d;
  d.precision(12);
  const int n = 4;
  const double h = 0.05, lo = 0.3, mid = 0.4;
  auto id = [&](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << c.end << "\n*OUTPUT\n" << c.end << ", " << c.series << ", "
    << (c.dump > 0.0 ? c.dump : c.end) << ", 0\n*NODE\n";
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) d << id(i, j, k) << ", " << lo + h * i << ", " << lo + h * j << ", " << lo + h * k << "\n";
  d << "*ELEMENT_SOLID\n";
  int e = 1;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        d << e++ << ", 1, " << id(i, j, k) << ", " << id(i + 1, j, k) << ", " << id(i + 1, j + 1, k) << ", " << id(i, j + 1, k)
          << ", " << id(i, j, k + 1) << ", " << id(i + 1, j, k + 1) << ", " << id(i + 1, j + 1, k + 1) << ", "
          << id(i, j + 1, k + 1) << "\n";
  d << "*MAT_ELASTIC\n1, 2000.0, " << c.E << ", 0.3\n*PART\n\"block\"\n1, 1\n";
  d << "*INITIAL_VELOCITY\nP, 1, " << c.v0 << ", 0.0, 0.0, 0.0, 0.0, " << c.omega << "\n" << mid << ", " << mid << ", " << mid
    << ", 0.0, 0.0, 0.0\n";
  d << "*FUNCTION\n31, 0, 0, 0, 0, 0\nt - " << c.tc << "\n*FUNCTION\n32, 0, 0, 0, 0, 0\n1.0\n";
  d << "*CLEANUP_ELEMENT\n\"block\"\n4, 0\nP, 1, 31, 32, 0\n";
  d << "*PARTICLE_DOMAIN\n" << (c.plate ? "P, 3" : "0, 0") << ", " << c.reserve
    << ", 0.0, 1.0e9, 0.0, 0.0, 0.0\n-2, -2, -2, 3, 3, 3\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n";
  d << "*PERODE\n1, " << c.reserve << ", " << c.gas << ", 0, " << c.r << ", 0.0, 0.0\n";
  if (c.plate) {
    const int m = 10;
    auto pid = [&](int i, int j, int k) { return 2001 + i + (m + 1) * (j + (m + 1) * k); };
    d << "*NODE\n";
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j <= m; ++j)
        for (int i = 0; i <= m; ++i) d << pid(i, j, k) << ", " << 0.8 + 0.02 * k << ", " << 0.1 + 0.06 * i << ", " << 0.1 + 0.06 * j << "\n";
    d << "*ELEMENT_SOLID\n";
    int q = 2001;
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i)
        d << q++ << ", 3, " << pid(i, j, 0) << ", " << pid(i + 1, j, 0) << ", " << pid(i + 1, j + 1, 0) << ", " << pid(i, j + 1, 0)
          << ", " << pid(i, j, 1) << ", " << pid(i + 1, j, 1) << ", " << pid(i + 1, j + 1, 1) << ", " << pid(i, j + 1, 1) << "\n";
    d << "*MAT_ELASTIC\n3, 7800.0, 210.0e9, 0.3\n*PART\n\"plate\"\n3, 3\n";
  }
  d << "*END\n";
  return d.str();
}

using particle_files::columns;

// The released particles (not parked in the reserve).
struct Released {
  double mass = 0.0, momentum[3] = {0, 0, 0}, kinetic = 0.0, internal = 0.0;
  std::vector<size_t> index;
};
Released released(const StateFile& s) {
  Released r;
  for (size_t p = 0; p < s.size(); ++p) {
    if (s.leak[p] == 2) continue;
    r.index.push_back(p);
    const double m = s.mass[p];
    r.mass += m;
    double v2 = 0.0;
    for (int a = 0; a < 3; ++a) {
      r.momentum[a] += m * s.velo[4 * p + a];
      v2 += static_cast<double>(s.velo[4 * p + a]) * s.velo[4 * p + a];
    }
    r.kinetic += 0.5 * m * v2;
    r.internal += s.eint[p];
  }
  return r;
}

class ParticleErosionRun : public ContinuedRunTest {
 protected:
  StateFile state() const { return read_state((dir_ / "out" / "korvane_state_particle01.bin").string()); }
};

// A block moving at 100 m/s turned into grains: the grains carry its mass
// (16 kg), momentum (1600 N s) and kinetic energy (80 kJ) to round-off; the
// energy balance holds through the conversion; the grains fly on and load
// a plate, which takes their momentum.
TEST_F(ParticleErosionRun, GrainsCarryTheBlockAndLoadAPlate) {
  for (const bool plate : {false, true}) {
    SCOPED_TRACE(plate ? "with plate" : "free flight");
    Case c;
    c.plate = plate;
    c.end = plate ? 0.005 : 0.003;
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run_deck(route, deck(c));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const StateFile s = state();
      ASSERT_TRUE(s.ok);
      const Released g = released(s);
      ASSERT_GE(g.index.size(), 500u);
      const auto e = text_series_rows(out_file("energy.out"));
      const auto ec = columns(out_file("energy.out"));
      const size_t bal = ec.at("Energy balance");
      if (!plate) {
        EXPECT_NEAR(g.mass / 16.0, 1.0, 1e-6);
        EXPECT_NEAR(g.momentum[0] / 1600.0, 1.0, 1e-6);
        EXPECT_NEAR(std::hypot(g.momentum[1], g.momentum[2]), 0.0, 1e-6);
        EXPECT_NEAR(g.kinetic / 80000.0, 1.0, 1e-6);
        for (const size_t p : g.index) {
          // Flown on with the block at 100 m/s.
          EXPECT_GT(s.coord[4 * p], 0.3 + 100.0 * c.end - 1e-3);
          EXPECT_LT(s.coord[4 * p], 0.5 + 100.0 * c.end + 1e-3);
        }
        for (const auto& row : e) EXPECT_NEAR(row[bal] / 80000.0, 1.0, 1e-5) << "t = " << row[0];
        EXPECT_NEAR(e.back()[ec.at("Particle - kinetic energy")] / 80000.0, 1.0, 1e-5);
      } else {
        // Plate momentum (part.out) and grain momentum add up to the block's.
        const auto rows = text_series_rows(out_file("part.out"));
        const auto pc = columns(out_file("part.out"));
        double plate_p = 0.0;
        for (const auto& row : rows)
          if (row[pc.at("Part id")] == 3.0) plate_p = row[pc.at("Momentum in X-direction")];
        EXPECT_GT(plate_p, 0.5 * 1600.0);
        EXPECT_NEAR((plate_p + g.momentum[0]) / 1600.0, 1.0, 2e-3) << "plate " << plate_p << ", grains " << g.momentum[0];
      }
    }
  }
}

// Grains of a block spinning at 10 rad/s leave it with the rigid motion of
// their points, without net momentum; their mass is the block's; their
// kinetic energy is that of the spinning continuum (5.33 J) within the
// sampling, below the 6.0 J of the lumped node masses, which the blend of
// velocities cannot raise it to.
TEST_F(ParticleErosionRun, GrainsOfASpinningBlockKeepItsRigidMotion) {
  Case c;
  c.omega = 10.0, c.v0 = 0.0, c.end = 0.0011, c.series = 0.0001;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(c));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const StateFile s = state();
    ASSERT_TRUE(s.ok);
    const Released g = released(s);
    ASSERT_GE(g.index.size(), 500u);
    EXPECT_NEAR(g.mass / 16.0, 1.0, 1e-6);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(g.momentum[a], 0.0, 1e-5);
    EXPECT_NEAR(g.kinetic / (16.0 * 100.0 * 0.2 * 0.2 / 12.0), 1.0, 0.05);
    EXPECT_LT(g.kinetic, 6.0);
    const double rim = c.omega * 0.1 * std::sqrt(2.0);
    double worst = 0.0;
    for (const size_t p : g.index) {
      const double x = s.coord[4 * p] - 0.4, y = s.coord[4 * p + 1] - 0.4;
      worst = std::max(worst, std::hypot(s.velo[4 * p] + c.omega * y, s.velo[4 * p + 1] - c.omega * x, s.velo[4 * p + 2]));
    }
    EXPECT_LT(worst, 0.1 * rim) << "largest departure from the rigid motion " << worst;
  }
}

// A gas-like part: the particles have the reserve's preset mass (echoed),
// no correction is applied; their internal energies are 0.9 of their share
// of the element energies, which add up to the block's internal energy at
// the clean-up (read as the clean-up leaves them, before the particles of
// neighbouring elements, whose patterns meet, collide and share them out); a reserve too small for the block is used up, warned once,
// and the remaining elements erode without particles.
TEST_F(ParticleErosionRun, GasParticlesTakeTheElementEnergy) {
  Case c;
  c.omega = 100.0, c.v0 = 0.0, c.gas = 1, c.tc = 0.001, c.end = 0.0010001, c.series = 0.000002;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(c));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const StateFile s = state();
    ASSERT_TRUE(s.ok);
    const Released g = released(s);
    ASSERT_GE(g.index.size(), 300u);
    const std::string info = out_file("korvane.info");
    const size_t at = info.find("Particle mass", info.find("High explosive"));
    ASSERT_NE(at, std::string::npos);
    const double preset = std::stod(info.substr(info.find_first_of("0123456789", at), 20));
    // Internal energy of the block just before the clean-up.
    const auto e = text_series_rows(out_file("energy.out"));
    const auto ec = columns(out_file("energy.out"));
    double before = 0.0;
    for (const auto& row : e)
      if (row[0] < c.tc) before = row[ec.at("Internal - elastic energy")];
    ASSERT_GT(before, 0.5);
    // Per element of the block (grouped by the cell of the particle's
    // position turned back by the block's rotation), the element energy is
    // internal energy x element mass / (0.9 particle mass), the same for
    // every particle of the element.
    const double angle = c.omega * c.tc, me = 0.25;
    std::map<int, std::vector<double>> cells;
    for (const size_t p : g.index) {
      EXPECT_NEAR(s.mass[p] / preset, 1.0, 1e-5);
      EXPECT_EQ(s.mass[p], s.mass[g.index.front()]);
      const double x = s.coord[4 * p] - 0.4, y = s.coord[4 * p + 1] - 0.4, z = s.coord[4 * p + 2] - 0.3;
      const double u = std::cos(angle) * x + std::sin(angle) * y + 0.1, w = -std::sin(angle) * x + std::cos(angle) * y + 0.1;
      const int cell = static_cast<int>(u / 0.05) + 4 * static_cast<int>(w / 0.05) + 16 * static_cast<int>(z / 0.05);
      cells[cell].push_back(s.eint[p] * me / (0.9 * s.mass[p]));
    }
    EXPECT_EQ(cells.size(), 64u);
    double total = 0.0;
    for (const auto& [cell, values] : cells) {
      for (const double v : values) EXPECT_NEAR(v / values.front(), 1.0, 1e-5) << "cell " << cell;
      total += values.front();
    }
    EXPECT_NEAR(total / before, 1.0, 0.01) << "element energies " << total << ", block " << before;
  }
  // A reserve of 100 particles runs out.
  c.reserve = 100;
  const RunResult r = run_deck(kRoutes[1], deck(c));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Released g = released(state());
  EXPECT_EQ(g.index.size(), 100u);
  const std::string err = out_file("korvane.err");
  expect_in(err, "The particle reserve of a part is used up; its eroded elements go without particles; part=1");
  EXPECT_EQ(err.find("used up", err.find("used up") + 1), std::string::npos) << "warned more than once";
}

// Every conversion keeps the energy balance of the start in every row of
// energy.out, on both routes and on the CPU and the GPU path: what the
// books drop with an element and its particles do not take over is booked
// as dissipated in the hand-over. Grains of the block spinning at 10 rad/s
// carry the spinning continuum's energy, 5.20 J, and the 0.80 J more of
// the lumped node masses (6.0 J) is booked; the balance fell to 5.20 J
// before. Gas particles of the preset mass carry 62553 J of the 80 kJ of
// the block flying at 100 m/s (4.04 of its 6.0 J spinning); the rest is
// booked. A reserve of 100 particles used up: the elements that erode
// without particles hand their whole motion to the books.
TEST_F(ParticleErosionRun, EveryConversionKeepsTheEnergyBalance) {
  struct Conversion {
    const char* label;
    double omega, v0;
    int gas, reserve;
    double lumped, booked;  // start energy; the hand-over's share of it (lower bound)
  };
  const Conversion cases[] = {{"grains of the spinning block", 10.0, 0.0, 0, 3000, 6.0, 0.12},
                              {"grains of the flying block", 0.0, 100.0, 0, 3000, 80000.0, -1e-6},
                              {"gas of the spinning block", 10.0, 0.0, 1, 3000, 6.0, 0.3},
                              {"gas of the flying block", 0.0, 100.0, 1, 3000, 80000.0, 0.2},
                              {"grains of a used-up reserve", 0.0, 100.0, 0, 100, 80000.0, 0.5}};
  for (const Conversion& k : cases) {
    Case c;
    c.omega = k.omega, c.v0 = k.v0, c.gas = k.gas, c.reserve = k.reserve, c.end = 0.00125, c.series = 0.00005;
    for (const Route& route : kRoutes)
      for (const char* path : {"", "--gpu 0"}) {
        SCOPED_TRACE(std::string(k.label) + ", " + route.label + (path[0] ? ", GPU path" : ", CPU path"));
        const RunResult r = run_deck(route, deck(c), "", path);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto rows = text_series_rows(out_file("energy.out"));
        const auto ec = columns(out_file("energy.out"));
        ASSERT_GE(rows.size(), 4u);
        ASSERT_LT(rows[rows.size() - 2][0], rows.back()[0]);
        const size_t bal = ec.at("Energy balance"), handed = ec.at("Particle/Structure interaction - dissipated energy");
        EXPECT_NEAR(rows.front()[bal] / k.lumped, 1.0, 1e-5);
        for (const auto& row : rows) EXPECT_NEAR(row[bal] / k.lumped, 1.0, 1e-4) << "t = " << row[0];
        ASSERT_GT(rows.back()[0], c.tc);
        EXPECT_GE(rows.back()[handed] / k.lumped, k.booked) << "booked " << rows.back()[handed];
        const double particles = rows.back()[ec.at("Particle - kinetic energy")] + rows.back()[ec.at("Particle - internal energy")];
        EXPECT_NEAR((particles + rows.back()[handed]) / k.lumped, 1.0, 1e-4);
      }
  }
}

// Continued from a dump: grains made before it fly on and hit the plate,
// gas particles made after it draw the same random motion.
TEST_F(ParticleErosionRun, ContinuedRunsEqualTheUninterruptedOnes) {
  Case soil;
  soil.plate = true, soil.end = 0.004, soil.dump = 0.002;
  expect_continued_run_equal(deck(soil), soil.end);
  Case gas;
  gas.omega = 100.0, gas.v0 = 0.0, gas.gas = 1, gas.tc = 0.0006, gas.end = 0.001, gas.dump = 0.0005, gas.series = 0.0001;
  expect_continued_run_equal(deck(gas), gas.end);
}

class ParticleErosionContinuation : public DumpContinuationTest {};

// Grains and gas particles released before the dump hit the plate after it,
// on both paths: every series, frame and particle file of the continued run
// equals the uninterrupted run's (on the GPU path the engine takes the
// released particles' contact properties and radii, as the continued run's
// set-up does).
TEST_F(ParticleErosionContinuation, EveryFileEqualsTheUninterruptedRunOnBothPaths) {
  Case soil;
  soil.plate = true, soil.end = 0.004, soil.dump = 0.002;
  Case gas = soil;
  gas.gas = 1;
  struct Row {
    const char* name;
    const Case& c;
    const char* options;
    const Route& route;
  };
  const Row rows[] = {
      {"grains", soil, "", kRoutes[0]},
      {"grains, GPU path, keyword route", soil, "--gpu 0", kRoutes[1]},
      {"gas particles, keyword route", gas, "", kRoutes[1]},
      {"gas particles, GPU path", gas, "--gpu 0", kRoutes[0]},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_GE(expect_continuation_equal(r.route, deck(r.c), r.c.end, r.options), 6)
        << "energy.out, part.out, the particle series, the frame and the particle state file";
    // The particles meet the plate after the dump.
    const auto rows_after = text_series_rows(read_file_text((dir_ / "whole" / "particle_contact.out").string()));
    bool touched = false;
    for (const auto& row : rows_after) touched = touched || (row[0] > r.c.dump && row[2] != 0.0);
    EXPECT_TRUE(touched) << "no contact force after the dump";
  }
}

// A steel ball at 600 m/s on an aluminium plate whose eroded elements turn
// into grains: the erosion happens beside the contact step, which rewrites
// the nodes' penetration records the grains' placement reads. Every run
// gives the files of the run with the contact step on the main thread, on
// both paths, however many threads the run has.
TEST_F(ParticleErosionRun, BallThroughAnErodingPlateGivesTheSameFilesOnAnyThreads) {
  const std::string ball =
      "*UNIT_SYSTEM\nSI\n*TIME\n6.0e-6\n*COMPONENT_SPHERE\n\"ball\"\n1, 1, 4, 0, 0, 0\n0.0, 0.0, 0.0051, 0.005, 0.0\n"
      "*COMPONENT_BOX\n\"plate\"\n2, 2, 8, 8, 2, 0\n-0.02, -0.02, -0.002, 0.02, 0.02, 0.0\n"
      "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*MAT_JC\n\"aluminium\"\n2, 2700.0, 70.0e9, 0.33, 7, 0, 0\n"
      "250.0e6, 400.0e6, 0.3, 0.01, 1.0, 293.0, 900.0, 1.0\n*PROP_DAMAGE_JC\n\"erodes at full damage\"\n7, 1, 0\n"
      "0.1, 0.3, -1.5, 0.0, 0.0, 1.0, 293.0, 900.0\n0.0\n*PART\n1, 1\n2, 2\n"
      "*PARTICLE_DOMAIN\nP, 1, 2000, 0.0, 0.0, 0.0, 0.0, 0.0\n-0.05, -0.05, -0.05, 0.05, 0.05, 0.05\n0, 0, 0, 0, 0, 0\n"
      "0.0, 0, 0\n*PERODE\n2, 2000, 0, 0, 0.0, 0.0, 0.0\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -600.0\n0.0, 0.0, 0.0\n"
      "*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0, 0, 0.0, 0\n*END\n";
  const char* names[] = {"energy.out", "part.out", "contact.out", "particle_domain.out", "particle_contact.out",
                         "korvane_state_particle01.bin"};
  struct Way {
    const char* label;
    bool inline_step;
    const char* threads;  // put before the deck
  };
  const Way ways[] = {{"contact step on the main thread", true, ""},
                      {"contact step on its thread", false, ""},
                      {"contact step on its thread, 4 threads", false, "*SMP\n4\n"}};
  for (const char* path : {"", "--gpu 0"}) {
    SCOPED_TRACE(path[0] ? "GPU path" : "CPU path");
    std::vector<std::string> first;
    for (const Way& way : ways) {
      SCOPED_TRACE(way.label);
      if (way.inline_step) setenv("KORVANE_CONTACT_INLINE", "1", 1);
      const RunResult r = run_deck(kRoutes[0], way.threads + ball, "", path);
      unsetenv("KORVANE_CONTACT_INLINE");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      // The plate has eroded into grains by the end.
      ASSERT_GT(released(state()).index.size(), 0u) << "no grains released";
      std::vector<std::string> files;
      for (const char* name : names) files.push_back(out_file(name));
      if (first.empty()) {
        first = files;
        continue;
      }
      for (size_t k = 0; k < files.size(); ++k)
        EXPECT_TRUE(files[k] == first[k]) << names[k] << " differs from the run with the contact step on the main thread";
    }
  }
}

// Faulty *PERODE values stop at their field on both routes; a value in a
// field the erosion does not read is taken with a warning there.
TEST_F(ParticleErosionRun, FaultyCommandsStopAtTheirField) {
  const std::string good = "*PERODE\n1, 3000, 0, 0, 0.01, 0.0, 0.0\n";
  struct Row {
    std::string from, to, message;
  } rows[] = {
      {good, "*PERODE\n9, 3000, 0, 0, 0.01, 0.0, 0.0\n", "Invalid part ID (9)"},
      {good, "*PERODE\n1, 3000, 2, 0, 0.01, 0.0, 0.0\n", "Invalid number (2)"},
      {"*PARTICLE_DOMAIN\n0, 0, 3000, 0.0, 1.0e9, 0.0, 0.0, 0.0\n-2, -2, -2, 3, 3, 3\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n", "",
       "*PERODE needs a *PARTICLE_DOMAIN to hold the particles of its parts"},
  };
  Case c;
  c.end = 0.0005;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    std::string text = deck(c);
    const size_t at = text.find(row.from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, row.from.size(), row.to);
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run_deck(route, text);
      EXPECT_NE(r.status, 0);
      expect_in(r.out, row.message);
    }
  }
  // The set-up of the model check (with its particle domain) takes the
  // value and names it.
  std::string text = deck(c);
  const size_t at = text.find(good);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, good.size(), "*PERODE\n1, 3000, 0, 5, 0.01, 0.0, 0.0\n");
  const int line = static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 2;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, text, "", "m=12");
    EXPECT_EQ(r.status, 0) << r.out;
    expect_in(out_file("korvane.err"),
              "#PERODE#deck.k#" + std::to_string(line) + ",4#Field not read by this program; it has no effect: field 4 = 5 as written#");
    EXPECT_EQ(unused_field_warnings(r.out + r.err, out_file("korvane.err")), 1);
  }
}

}  // namespace
