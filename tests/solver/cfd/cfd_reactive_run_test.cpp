// End-to-end: reactive particles in the gas grid (*CFD_REACTIVE_PARTICLE)
// on the GPU path (host back end): burning aluminium flakes shrink at the
// rate of their burn function once lit, the burnt mass and its heat of
// reaction join the air around them, cfd_reactive_particle.out follows the
// mass and chemical energy left, and energy.out keeps its balance.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/cfd/gas_rows.h"
#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace {

using gas_rows::rows_of;

constexpr double kRho = 2700.0, kR0 = 1.0e-3, kRate = 1.0, kHeat = 3.0e7;
constexpr int kFlakes = 10;

// Ten flakes at rest along the box's axis in air at rest (closed box
// 1.0 x 0.5 x 0.5, cells of 0.05); burn rate 1 m/s; the ignition given.
std::string flakes_deck(const std::string& ignition, int ignition_id) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-3\n*OUTPUT\n2.0e-4, 1.0e-4, 0, 0\n"
    << "*TABLE\n\"flakes\"\n7, 6\n";
  for (int k = 0; k < kFlakes; ++k) d << 0.125 + 0.075 * k << ", 0.25, 0.25, 0, 0, 0\n";
  d << "*CURVE\n8\n0, " << kRate << "\n1, " << kRate << "\n" << ignition
    << "*CFD_REACTIVE_PARTICLE\n3\n7, " << kRho << ", " << kR0 << ", 0.5, 0, 1.4, " << kHeat
    << ", 0\n8, " << ignition_id << "\n"
    << "*CFD_DOMAIN\n1, 1\n0, 0, 0.05, 1, 5, 0, 0, 0\n0.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n*END\n";
  return d.str();
}

double flake_mass(double r) { return kFlakes * kRho * 4.0 / 3.0 * M_PI * r * r * r; }

class ReactiveParticles : public DeckRunTest {
 protected:
  RunResult run(const Route& route, const std::string& deck) const { return run_deck(route, deck, "", "--gpu 0"); }
  double gas_mass(int k) const {
    char file[32];
    std::snprintf(file, sizeof file, "korvane_%04d.zel", k);
    const auto state = zel_reader::read((dir_ / "out" / file).string(), false);
    for (const auto& c : state.chunks)
      if (c.tag == 1062 || c.tag == 1068) {
        const auto f = zel_reader::gas_field(c);
        if (f.name != "Density") continue;
        double m = 0.0;
        for (float v : f.values) m += v * 0.05 * 0.05 * 0.05;
        return m;
      }
    return 0.0;
  }
};

// The flakes' radius falls as r0 - w (t - t_lit): the mass in the rows lies
// between that law at the row's time and one gas step earlier (the rows
// hold the start of the last gas step, and a flake lit during a gas step
// burns over the whole step); burnt out at t_lit + r0 / w, the
// whole mass has joined the air and its heat q M0 the air's energy, which
// energy.out books as handed in.
TEST_F(ReactiveParticles, FlakesBurnAtTheirRateAndTheAirTakesTheirMassAndHeat) {
  struct Case {
    const char* label;
    std::string ignition;
    int id;
    double lit;
  };
  const Case cases[] = {{"burning from the start", "", 0, 0.0},
                        {"lit at 0.5 ms", "*FUNCTION\n9, 0, 0, 0, 0, 0\nt - 5.0e-4\n", 9, 5.0e-4}};
  const double M0 = flake_mass(kR0);
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      if (c.id != 0 && &route != &kRoutes[0]) continue;
      SCOPED_TRACE(std::string(route.label) + ", " + c.label);
      const RunResult r = run(route, flakes_deck(c.ignition, c.id));
      ASSERT_EQ(r.status, 0) << r.out;
      const auto rows = rows_of(out_file("cfd_reactive_particle.out"));
      const auto gas = rows_of(out_file("cfd.out"));
      ASSERT_GE(rows.size(), 15u);
      double step = 0.0;
      for (const auto& g : gas) step = std::max(step, g[1]);
      ASSERT_GT(step, 0.0);
      for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 7u);
        EXPECT_EQ(row[1], 3.0) << "command id";
        const double t = row[0];
        auto law = [&](double at) { return flake_mass(std::max(0.0, kR0 - kRate * std::max(0.0, at - c.lit))); };
        EXPECT_LE(row[2], law(t - 2.0 * step) * (1 + 1e-4) + 1e-12) << "mass at " << t;
        EXPECT_GE(row[2], law(t + step) * (1 - 1e-4) - 1e-12) << "mass at " << t;
        EXPECT_NEAR(row[3], kHeat * row[2], 1e-4 * kHeat * M0) << "chemical energy";
        if (row[2] > 0.0) {
          EXPECT_NEAR(row[4], 0.125 + 0.075 * 4.5, 1e-4) << "centre";
        }
      }
      EXPECT_EQ(rows.back()[2], 0.0) << "burnt out";
      EXPECT_NEAR(gas_mass(10) - gas_mass(0), M0, 1e-3 * M0) << "the air took the burnt mass";
      const auto energy = rows_of(out_file("energy.out"));
      const double E0 = energy.front().back();
      const double gained = energy.back()[25] + energy.back()[26] - energy.front()[25] - energy.front()[26];
      EXPECT_NEAR(gained, kHeat * M0, 2e-3 * kHeat * M0) << "heat of reaction in the air";
      for (const auto& row : energy) EXPECT_NEAR(row.back(), E0, 2e-4 * E0) << "balance at " << row[0];
    }
}

// One light particle, never lit, in the air of the box with the gas left of
// x = 0.3 at five times the ambient pressure: the blast carries it along x.
// A sensor on a reactive particle (type -6), placed off the particle, binds
// to it at the start and follows it, and a gas point sensor (-10) stands
// still where the particle started.
std::string carried_deck(const std::string& sensors) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-3\n*OUTPUT\n2.0e-4, 1.0e-4, 0, 0\n"
    << "*TABLE\n\"flake\"\n7, 6\n0.41, 0.26, 0.24, 0, 0, 0\n*CURVE\n8\n0, 1\n1, 1\n"
       "*FUNCTION\n9, 0, 0, 0, 0, 0\nt - 1.0\n"
       "*CFD_REACTIVE_PARTICLE\n3\n7, 1.0, 1.0e-3, 0.5, 0, 1.4, 3.0e7, 0\n8, 9\n"
       "*GEOMETRY_BOX\n1\n-1, -1, -1, 0.3, 1, 1\n"
       "*CFD_DOMAIN\n1, 1\n0, 0, 0.05, 1, 5, 0, 0, 0\n0.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n"
       "*CFD_GAS\n1\nUSER, 1, 0\n6.0, 1.4, 1.25e6, 0, 0\n"
    << sensors << "*END\n";
  return d.str();
}

const char* const kCarriedSensors =
    "*OUTPUT_SENSOR\n\"on the flake\"\n21, -6, 0.43, 0.27, 0.23, 0.0, 0, 0, 0\n"
    "*OUTPUT_SENSOR\n\"where it started\"\n22, -10, 0.41, 0.26, 0.24, 0.0, 0, 0, 0\n";

// Every row of the particle's sensor holds the particle's position (the
// centre cfd_reactive_particle.out gives for its command, one gas step on) and
// the gas of the cell the particle is in: at the end, the cell's pressure,
// density and velocity of the last frame. At the start it reads what the
// sensor where the particle started reads.
TEST_F(ReactiveParticles, SensorOnAParticleFollowsItThroughTheGas) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, carried_deck(kCarriedSensors));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto sensors = rows_of(out_file("cfd_sensor.out"));
    const auto centres = rows_of(out_file("cfd_reactive_particle.out"));
    std::vector<std::vector<double>> on, fixed;
    for (const auto& row : sensors) (row[1] == 21.0 ? on : fixed).push_back(row);
    ASSERT_GE(on.size(), 15u);
    ASSERT_EQ(on.size(), centres.size());
    ASSERT_EQ(fixed.size(), on.size());
    // The particle's rows give its centre as the last gas step found it,
    // before moving it; the sensor reads where it is now: between that
    // centre and the next row's.
    for (size_t k = 0; k < on.size(); ++k) {
      ASSERT_EQ(on[k][0], centres[k][0]);
      const double next = k + 1 < on.size() ? centres[k + 1][4] : 1.0;
      EXPECT_TRUE(on[k][2] >= centres[k][4] - 1e-5 && on[k][2] <= next + 1e-5)
          << "x " << on[k][2] << " at " << on[k][0] << ", centres " << centres[k][4] << " and " << next;
      EXPECT_NEAR(on[k][3], centres[k][5], 1e-4) << "y at " << on[k][0];
      EXPECT_NEAR(on[k][4], centres[k][6], 1e-4) << "z at " << on[k][0];
      EXPECT_EQ(fixed[k][2], 0.41) << "the gas point sensor stands still";
    }
    for (int c = 2; c <= 12; ++c) EXPECT_EQ(on[0][c], fixed[0][c]) << "column " << c + 1 << " at the start";
    const double moved = on.back()[2] - 0.41;
    EXPECT_GT(moved, 0.05) << "the blast carried the particle at least a cell";
    EXPECT_NEAR(on.back()[3], 0.26, 1e-4);
    EXPECT_NE(on.back()[9], fixed.back()[9]) << "the two sensors are in different cells";
    // The particle's cell in the last frame (2 ms).
    const auto state = zel_reader::read((dir_ / "out" / "korvane_0010.zel").string(), false);
    const int i = static_cast<int>(on.back()[2] / 0.05), j = 5, k = 4;
    const size_t cell = static_cast<size_t>(i + 20 * j + 200 * k);
    int seen = 0;
    for (const auto& ch : state.chunks) {
      if (ch.tag != 1062 && ch.tag != 1068) continue;
      const auto f = zel_reader::gas_field(ch);
      if (f.name == "Pressure") {
        EXPECT_NEAR(on.back()[9], f.values[cell] - 1e5, 1e-4 * f.values[cell]) << "overpressure";
        ++seen;
      } else if (f.name == "Density") {
        EXPECT_NEAR(on.back()[10], f.values[cell], 1e-4 * f.values[cell]) << "density";
        ++seen;
      } else if (f.name == "Velocity") {
        EXPECT_NEAR(on.back()[5], f.values[3 * cell], 1e-4 * std::fabs(f.values[3 * cell]) + 1e-6) << "velocity";
        ++seen;
      }
    }
    EXPECT_EQ(seen, 3);
    expect_in(out_file("korvane.info"), "Sensor type");
  }
  // Without reactive particles there is nothing to follow.
  std::string deck = carried_deck(kCarriedSensors);
  const size_t from = deck.find("*CFD_REACTIVE_PARTICLE"), to = deck.find("*GEOMETRY_BOX");
  deck.erase(from, to - from);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, deck);
    EXPECT_NE(r.status, 0);
    expect_in(r.out, "Error in command *OUTPUT_SENSOR");
    expect_in(r.out, "needs the particles of *CFD_REACTIVE_PARTICLE");
  }
}

TEST_F(ReactiveParticles, FaultsStopAtTheirField) {
  struct Case {
    const char* label;
    std::string from, to, message;
  };
  const Case cases[] = {
      {"table", "\n7, 2700", "\n77, 2700", "Invalid table ID (77)"},
      {"burn function", "\n8, 0\n*CFD_DOMAIN", "\n88, 0\n*CFD_DOMAIN", "Invalid curve/function ID (88)"},
      {"radius", "2700, 0.001,", "2700, 0.0,", "Invalid value"},
      // A flake wider than the cells of 5 cm it burns in.
      {"radius past the cell", "2700, 0.001,", "2700, 0.03,", "A reactive particle does not fit in a gas cell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string deck = flakes_deck("", 0);
    const size_t at = deck.find(c.from);
    ASSERT_NE(at, std::string::npos);
    deck.replace(at, c.from.size(), c.to);
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run(route, deck);
      EXPECT_NE(r.status, 0);
      expect_in(r.out, "Error in command *CFD_REACTIVE_PARTICLE at line ");
      expect_in(r.out, c.message);
    }
  }
}

}  // namespace
