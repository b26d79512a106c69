// End-to-end: particles in the gas grid on the GPU path (host back end).
// Porous dust shares its momentum with the gas of its cells
// (*CFD_PARTICLE_INTERACTION), smoothed particles block the cells they
// cover at set-up and while they run, with the grid's thick-structure
// treatment, and the faults of the command stop at their field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/solver/cfd/gas_rows.h"
#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace {

using gas_rows::rows_of;

// A closed box of air 1.0 x 0.5 x 0.5 in cells of 0.05 (20 x 10 x 10),
// geometry updates every 5 gas steps and the thick-structure treatment T.
std::string grid(int thick) {
  return "*CFD_DOMAIN\n1, 1\n0, 0, 0.05, 1, 5, 0, 0, " + std::to_string(thick) +
         "\n0.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n";
}

std::string particle_domain(int total) {
  return "*PARTICLE_DOMAIN\n0, 0, " + std::to_string(total) +
         ", 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 1.0, 0.5, 0.5\n1, 1, 1, 1, 1, 1\n0.0, 0, 0\n";
}

class GasParticles : public DeckRunTest {
 protected:
  RunResult run(const Route& route, const std::string& deck) const { return run_deck(route, deck, "", "--gpu 0"); }
  std::string frame_path(int k) const {
    char file[32];
    std::snprintf(file, sizeof file, "korvane_%04d.zel", k);
    return (dir_ / "out" / file).string();
  }
  zel_reader::GasField field(int k, const std::string& name) const {
    const auto state = zel_reader::read(frame_path(k), false);
    for (const auto& c : state.chunks)
      if (c.tag == 1062 || c.tag == 1068) {
        auto f = zel_reader::gas_field(c);
        if (f.name == name) return f;
      }
    return {};
  }
};

// ------------------------------------------------------------------ porous

// A cloud of 500 soil grains (1 kg in all) fills 0.2 < x < 0.4 across the
// box and starts at 20 m/s along x; the air of the box is at rest. Frames
// and text rows every `interval` (1e-9: every step).
std::string dust_deck(const std::string& interaction, double interval = 1.0e-4) {
  std::ostringstream out;
  out << interval << ", " << interval << ", 0, 0\n";
  return std::string("*UNIT_SYSTEM\nSI\n*TIME\n2.0e-3\n*OUTPUT\n") + out.str() +
         particle_domain(500) +
         "*GEOMETRY_BOX\n5\n0.2, 0.0, 0.0, 0.4, 0.5, 0.5\n"
         "*PARTICLE_SOIL\n\"dust\"\n3, 500\nUSER, 5, 0, 0, 0, 0, 0, 0\n20.0, 1.0e5, 0.0, 0.0, 0.5, 0, 0, 0\n"
         "0, 0, 0, 0, 0, 0, 0, 0\n*INITIAL_VELOCITY\nDP, 3, 20.0, 0.0, 0.0\n0, 0, 0, 0, 0, 0, 0\n" +
         interaction + grid(0) + "*END\n";
}

// Every gas step the grains and the air of their cell take the velocity of
// their common centre of mass: the momentum the cloud loses is the air's
// while no wave has yet reached a wall (to 0.42 ms), the cloud slows down,
// and the kinetic energy the merges give up heats the air, so that
// energy.out keeps its balance. A frame holds the gas as the last gas step
// left it, before the exchange of its own step; the grains' row of the step
// before pairs with it (frames and rows every step; measured within 2.2e-4
// of the cloud's 20 N s; at the frames of every 0.1 ms of the grains' own
// rows the sum is off by the exchange of that step, up to 0.7 %).
TEST_F(GasParticles, PorousDustHandsItsMomentumToTheAir) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, dust_deck("*CFD_PARTICLE_INTERACTION\n\"dust in the air\"\n7\n3, 2, 0, 0, 0\n", 1.0e-9));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string info = out_file("korvane.info");
    expect_in(info, "[ CFD PARTICLE INTERACTION ]");
    expect_in(info, "  COMMAND ID                  7\n  TITLE                       dust in the air\n"
                    "  Sub-ID                      3\n  Number of particles         500\n"
                    "  Interaction type            porous\n");
    const double V = 0.05 * 0.05 * 0.05;
    // The soil's x-momentum column, one row per step as the frames.
    const auto soil = rows_of(out_file("particle_domain.out"));
    ASSERT_GE(soil.size(), 40u);
    int steps = 0;
    double air = 0.0;
    for (size_t k = 1; k < soil.size() && soil[k][0] <= 4.2e-4; ++k, ++steps) {
      SCOPED_TRACE("step " + std::to_string(k) + " at t = " + std::to_string(soil[k][0]));
      ASSERT_TRUE(std::filesystem::exists(frame_path(static_cast<int>(k))));
      const auto rho = field(static_cast<int>(k), "Density"), v = field(static_cast<int>(k), "Velocity");
      ASSERT_EQ(rho.values.size(), 2000u);
      air = 0.0;
      for (size_t c = 0; c < 2000; ++c) air += rho.values[c] * v.values[3 * c] * V;
      const double grains = soil[k - 1][22];
      EXPECT_NEAR(grains + air, 20.0, 1e-3 * 20.0) << "grains " << grains << " air " << air;
    }
    EXPECT_GT(steps, 30);
    EXPECT_GT(air, 1.5) << "the air takes momentum";
    EXPECT_LT(soil[static_cast<size_t>(steps)][22], 18.5) << "the cloud slows down";
    const auto energy = rows_of(out_file("energy.out"));
    ASSERT_GE(energy.size(), 20u);
    const double E0 = energy[1].back();
    EXPECT_LT(energy.back()[18], 0.6 * 200.0) << "the cloud's kinetic energy went to the air";
    for (const auto& row : energy) EXPECT_NEAR(row.back(), E0, 2e-4 * E0) << "balance at " << row[0];
  }
}

// Grains of interaction type none (or without any command) leave the air
// alone: the cloud keeps its 200 J, the air stays at rest.
TEST_F(GasParticles, GrainsOfTypeNoneLeaveTheAirAlone) {
  for (const std::string& interaction : {std::string(), std::string("*CFD_PARTICLE_INTERACTION\n7\n3, 0, 0, 0, 0\n")}) {
    SCOPED_TRACE(interaction.empty() ? "no command" : "type 0");
    const RunResult r = run(kRoutes[0], dust_deck(interaction));
    ASSERT_EQ(r.status, 0) << r.out;
    if (!interaction.empty()) expect_in(out_file("korvane.info"), "  Interaction type            none\n");
    const auto energy = rows_of(out_file("energy.out"));
    ASSERT_GE(energy.size(), 20u);
    EXPECT_NEAR(energy.back()[18], 200.0, 1e-3 * 200.0);
    EXPECT_NEAR(energy.back()[26], 0.0, 1e-6) << "air kinetic energy";
    EXPECT_NEAR(energy.back().back(), energy.front().back(), 1e-6 * energy.front().back());
  }
}

TEST_F(GasParticles, AnInteractionWithoutParticlesStopsAtItsSubDomain) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, dust_deck("*CFD_PARTICLE_INTERACTION\n7\n4, 2, 0, 0, 0\n"));
    EXPECT_NE(r.status, 0);
    expect_in(r.out, "Error in command *CFD_PARTICLE_INTERACTION at line ");
    expect_in(r.out, "Invalid sub-domain ID (4)");
  }
}

// ---------------------------------------------------------------- blocking

// Stiff water of 800 smoothed particles fills 0.51 < x < 0.71 across the
// box (the cubes of the outer particles end 1 cm from the cell faces, so
// that the small motion the gas gives the water blocks no other cells);
// air at 2e5 Pa fills x < 0.3, ambient air the rest.
std::string water_deck(int thick) {
  return std::string("*UNIT_SYSTEM\nSI\n*TIME\n1.0e-3\n*OUTPUT\n2.5e-4, 1.0e-4, 0, 0\n") +
         "*MAT_FLUID\n\"water\"\n2, 1000.0, 2.0e9\n" + particle_domain(800) +
         "*GEOMETRY_BOX\n5\n0.51, 0.0, 0.0, 0.71, 0.5, 0.5\n"
         "*PARTICLE_SPH\n\"water\"\n3, 800\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
         "*GEOMETRY_BOX\n1\n-1, -1, -1, 0.3, 1, 1\n" +
         grid(thick) + "*CFD_GAS\n1\nUSER, 1, 0\n2.4, 1.4, 5.0e5, 0, 0\n*END\n";
}

// Mean density of the cell layer i (from 0) along x.
double layer_density(const zel_reader::GasField& rho, int i) {
  double s = 0.0;
  for (int jk = 0; jk < 100; ++jk) s += rho.values[static_cast<size_t>(i + 20 * jk)];
  return s / 100.0;
}

// The water covers the cell layers 10 to 14 (x from 0.5 to 0.75).
// Treatment 0 blocks them all, at set-up (their gas taken out) and at every
// geometry update of the run, so that the shock from the left never
// crosses: the air beyond (layer 16, past the partly blocked layer 15)
// stays at 1.2 kg/m^3. Treatment 1 blocks them in part and closes the
// enclosed ones (layers 11 to 13): the outer layers keep their gas, the
// shock still stops. Treatment 2 leaves them open, and the shock runs
// through the water into the air beyond. The box keeps its mass, and
// energy.out its balance while the gas pushes the water.
TEST_F(GasParticles, SmoothedParticlesBlockTheCellsTheyCover) {
  struct Case {
    int thick;
    int empty_from, empty_to;  // layers without gas
    bool crosses;              // the shock reaches layer 16
  };
  const Case cases[] = {{0, 10, 14, false}, {1, 11, 13, false}, {2, 1, 0, true}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      if (c.thick != 0 && &route != &kRoutes[0]) continue;
      SCOPED_TRACE(std::string(route.label) + ", thick " + std::to_string(c.thick));
      const RunResult r = run(route, water_deck(c.thick));
      ASSERT_EQ(r.status, 0) << r.out;
      const auto first = field(0, "Density"), last = field(4, "Density");
      ASSERT_EQ(first.values.size(), 2000u);
      ASSERT_EQ(last.values.size(), 2000u);
      for (int i = 10; i <= 14; ++i) {
        const bool empty = i >= c.empty_from && i <= c.empty_to;
        for (const auto* rho : {&first, &last}) {
          if (empty)
            EXPECT_LT(layer_density(*rho, i), 1e-4) << "layer " << i;
          else
            EXPECT_GT(layer_density(*rho, i), 1.0) << "layer " << i;
        }
      }
      if (c.crosses)
        EXPECT_GT(layer_density(last, 16), 1.205) << "the shock went through";
      else
        EXPECT_NEAR(layer_density(last, 16), 1.2, 1e-4) << "the shock stopped at the water";
      double m0 = 0.0, m1 = 0.0;
      for (size_t k = 0; k < 2000; ++k) m0 += first.values[k], m1 += last.values[k];
      EXPECT_NEAR(m1, m0, 1e-4 * m0) << "mass of the box";
      const auto energy = rows_of(out_file("energy.out"));
      ASSERT_GE(energy.size(), 10u);
      for (const auto& row : energy)
        EXPECT_NEAR(row.back(), energy.front().back(), 5e-4 * energy.front().back()) << "balance at " << row[0];
    }
}

// A held steel wall across the box at 0.6 < x < 0.7 (cell layers 12 and 13)
// inside the water: the particles never open the cells the structure
// blocks, whatever the treatment. The shock stops at the wall: the air
// beyond the water (layer 16) stays at 1.2 kg/m^3, the wall's layers hold
// no gas, and the box keeps its mass. (Treatment 2 used to write its open
// flag over the wall's cells, and the shock went through the steel.)
TEST_F(GasParticles, SmoothedParticlesNeverOpenCellsTheStructureBlocks) {
  std::ostringstream wall;
  wall << "*NODE\n";
  for (int k = 0, id = 100; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 2; ++i) wall << ++id << ", " << 0.6 + 0.1 * i << ", " << 0.25 * j << ", " << 0.25 * k << "\n";
  auto node = [](int i, int j, int k) { return 101 + i + 2 * j + 6 * k; };
  wall << "*ELEMENT_SOLID\n";
  for (int k = 0, e = 100; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      wall << ++e << ", 2, " << node(0, j, k) << ", " << node(1, j, k) << ", " << node(1, j + 1, k) << ", "
           << node(0, j + 1, k) << ", " << node(0, j, k + 1) << ", " << node(1, j, k + 1) << ", "
           << node(1, j + 1, k + 1) << ", " << node(0, j + 1, k + 1) << "\n";
  // The wall is held: the air beyond it stays at rest (a free wall, pushed
  // by the shock, thins it by 9e-5).
  wall << "*PART\n\"wall\"\n2, 1\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*BC_MOTION\n1\nP, 2, 7, 0, 0, 0, 0.0, 0.0\n";
  for (int thick = 0; thick <= 2; ++thick)
    for (const Route& route : kRoutes) {
      if (thick != 2 && &route != &kRoutes[0]) continue;
      SCOPED_TRACE(std::string(route.label) + ", thick " + std::to_string(thick));
      std::string deck = water_deck(thick);
      deck.replace(deck.find("*MAT_FLUID"), 0, wall.str());
      deck.replace(deck.find("0, 0, 0.05, 1, 5,"), 4, "P, 2");
      const RunResult r = run(route, deck);
      ASSERT_EQ(r.status, 0) << r.out;
      const auto first = field(0, "Density"), last = field(4, "Density");
      ASSERT_EQ(first.values.size(), 2000u);
      ASSERT_EQ(last.values.size(), 2000u);
      for (int i = 12; i <= 13; ++i)
        for (const auto* rho : {&first, &last}) EXPECT_LT(layer_density(*rho, i), 1e-4) << "wall layer " << i;
      EXPECT_GT(layer_density(last, 5), 1.3) << "the shock is on its way";
      EXPECT_NEAR(layer_density(last, 16), 1.2, 1e-4) << "the shock stopped at the wall";
      double m0 = 0.0, m1 = 0.0;
      for (size_t k = 0; k < 2000; ++k) m0 += first.values[k], m1 += last.values[k];
      EXPECT_NEAR(m1, m0, 1e-4 * m0) << "mass of the box";
    }
}

// ---------------------------------------------------------------- pressure

// The same stiff water across the box between air at 1e6 Pa (x < 0.5) and
// ambient air (1e5 Pa) on its right: the particles of its two faces take
// the pressure of the gas in front of them (those against the box walls
// too), so that the water gains momentum at (p1 - p0) A = 9e5 x 0.25 N,
// and the gas pays the work of that force over every step the particles
// take with it: energy.out keeps its balance while 60 J go from the gas
// into the water. The work is paid over the steps, first order in the
// step: the balance moves by 5.2 % of the water's energy at the run's own
// steps (to 18 us), by 1.9 % at steps held at 10 us, as this deck holds
// them (measured: the momentum's slope 0.999 of the force).
TEST_F(GasParticles, GasPressurePushesSmoothedParticlesAndPaysItsWork) {
  std::string deck = water_deck(0);
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"*TIME\n1.0e-3\n", "*TIME\n3.0e-4, 0.0, 0.0, 1.0e-5\n"},
                                 {"2.5e-4, 1.0e-4, 0, 0", "1.0e-4, 2.0e-5, 0, 0"},
                                 {"-1, -1, -1, 0.3, 1, 1", "-1, -1, -1, 0.5, 1, 1"},
                                 {"2.4, 1.4, 5.0e5, 0, 0", "2.4, 1.4, 2.5e6, 0, 0"}}) {
    const size_t at = deck.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    deck.replace(at, from.size(), to);
  }
  const double p0 = 0.4 * 1.2 * 711.14 * 293.0, force = (1.0e6 - p0) * 0.25;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, deck);
    ASSERT_EQ(r.status, 0) << r.out;
    // Time and x-momentum of the water, before the waves the motion sends
    // into the gas change the pressures much.
    const auto water = rows_of(out_file("particle_domain.out"));
    ASSERT_GE(water.size(), 10u);
    const double slope = (water[5][25] - water[1][25]) / (water[5][0] - water[1][0]);
    EXPECT_NEAR(slope, force, 0.03 * force) << "momentum " << water[1][25] << " to " << water[5][25];
    const auto energy = rows_of(out_file("energy.out"));
    ASSERT_GE(energy.size(), 10u);
    const double gained = energy.back()[17] + energy.back()[18];
    EXPECT_GT(gained, 50.0) << "the water's energy";
    for (const auto& row : energy)
      EXPECT_NEAR(row.back(), energy.front().back(), 0.04 * gained) << "balance at " << row[0];
  }
}

// The dust cloud and the water block give the same bits on 1 and 8 worker
// threads of the engine.
TEST_F(GasParticles, OneAndEightWorkersGiveTheSameBits) {
  const std::string decks[] = {dust_deck("*CFD_PARTICLE_INTERACTION\n7\n3, 2, 0, 0, 0\n"), water_deck(0)};
  for (const std::string& deck : decks) {
    write("deck.k", deck);
    for (const char* folder : {"one", "eight"}) {
      std::filesystem::remove_all(dir_ / folder);
      std::filesystem::create_directories(dir_ / folder);
    }
    setenv("KORVANE_GPU_EMULATION", "threads=1", 1);
    RunResult r = run_korvane("--gpu 0 -i ../deck.k -o .", (dir_ / "one").string());
    ASSERT_EQ(r.status, 0) << r.out;
    setenv("KORVANE_GPU_EMULATION", "threads=8", 1);
    r = run_korvane("--gpu 0 -i ../deck.k -o .", (dir_ / "eight").string());
    unsetenv("KORVANE_GPU_EMULATION");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* f : {"cfd.out", "energy.out", "particle_domain.out"}) {
      const std::string one = read_file_text((dir_ / "one" / f).string());
      ASSERT_GT(one.size(), 500u) << f;
      EXPECT_TRUE(one == read_file_text((dir_ / "eight" / f).string())) << f << ": 1 and 8 workers differ";
    }
  }
}

// The gas grid's coupling kernels read the particle module's arrays in
// place: with the particles given device 0 and the gas grid device 1 of two
// emulated devices, a gas grid coupled with smoothed particles (the water
// block) is placed on the particles' device, and the dust cloud and the
// water block give the same bits as on one device.
TEST_F(GasParticles, TwoDevicesGiveTheBitsOfOne) {
  auto on = [](std::string deck, int gas) {
    deck.replace(deck.rfind("*END"), 4,
                 "*GPU_ADVANCED\n0\n0\n1, 0\n0\n0\n0\n1, " + std::to_string(gas) + "\n*END");
    return deck;
  };
  struct Case {
    const char* name;
    std::string deck;
    bool coupled;
  } cases[] = {{"dust", dust_deck("*CFD_PARTICLE_INTERACTION\n7\n3, 2, 0, 0, 0\n"), false},
               {"water", water_deck(0), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* folder : {"one", "two"}) {
      std::filesystem::remove_all(dir_ / folder);
      std::filesystem::create_directories(dir_ / folder);
    }
    write("one.k", on(c.deck, 0));
    write("two.k", on(c.deck, 1));
    setenv("KORVANE_GPU_EMULATION", "devices=1", 1);
    RunResult r = run_korvane("-i ../one.k -o .", (dir_ / "one").string());
    ASSERT_EQ(r.status, 0) << r.out;
    setenv("KORVANE_GPU_EMULATION", "devices=2", 1);
    r = run_korvane("-i ../two.k -o .", (dir_ / "two").string());
    unsetenv("KORVANE_GPU_EMULATION");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string info = read_file_text((dir_ / "two" / "gpu.info").string());
    expect_in(info, "Using device 1");
    const size_t row = info.find("Fluid mechanics:");
    ASSERT_NE(row, std::string::npos) << info;
    const std::string line = info.substr(row, info.find('\n', row) - row);
    EXPECT_NE(line.find(c.coupled ? "[device 0]" : "[device 1]"), std::string::npos) << line;
    for (const char* f : {"cfd.out", "energy.out", "particle_domain.out"}) {
      const std::string one = read_file_text((dir_ / "one" / f).string());
      ASSERT_GT(one.size(), 500u) << f;
      EXPECT_TRUE(one == read_file_text((dir_ / "two" / f).string())) << f << ": 1 and 2 devices differ";
    }
  }
}

}  // namespace
