// End-to-end: body and surface heat loads through the binary on both deck
// routes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/thermal/block_heat.k";
constexpr size_t kSensorT = 36;
// The 0.1 m steel cube: 7.8 kg at 500 J/(kg K).
constexpr double kHeatCapacity = 7.8 * 500.0;

std::string with_load(const std::string& block) {
  const std::string text = read_file_text(kDeck);
  const size_t a = text.find("*LOAD_THERMAL_BODY"), b = text.find("*END");
  return text.substr(0, a) + block + text.substr(b);
}

class HeatLoadRun : public DeckRunTest {
 protected:
  // Last sensor temperatures (near x = 0, near x = 0.1) and the last
  // energy.out row.
  void read_back(double& near, double& far, std::vector<double>& energy) const {
    const auto rows = text_series_rows(out_file("sensor.out"));
    ASSERT_GE(rows.size(), 2u);
    near = rows[rows.size() - 2][kSensorT];
    far = rows.back()[kSensorT];
    const auto e = text_series_rows(out_file("energy.out"));
    ASSERT_GE(e.size(), 10u);
    // The thermal energy of the block is the heat that entered it.
    for (const auto& row : e) EXPECT_NEAR(row[3], row[12], 1e-4 * std::max(row[12], 1.0)) << "t = " << row[0];
    energy = e.back();
  }
};

TEST_F(HeatLoadRun, ABodyHeatLoadRaisesAFreeBlockByItsHeatOverMassTimesHeatCapacity) {
  struct Case {
    const char* block;
    double power;  // W
  } cases[] = {
      // 1e10 W/m^3 over the 1e-3 m^3 cube.
      {"*LOAD_THERMAL_BODY\n\"ten gigawatt per cubic metre\"\n6, P, 1, 7, 1.0, 0.0, 0.0, 0\n", 1.0e7},
      // A total power of 2.5 MW shared by the distribution.
      {"*CURVE\n9\n0.0, 2.5e6\n1.0, 2.5e6\n*LOAD_THERMAL_BODY\n\"total\"\n6, ALL, 0, 7, 1.0, 0.0, 0.0, 9\n", 2.5e6},
  };
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      RunResult r = run_deck(route, with_load(c.block));
      ASSERT_EQ(r.status, 0) << route.label << r.out;
      double near = 0.0, far = 0.0;
      std::vector<double> energy;
      read_back(near, far, energy);
      const double heat = energy[12], t = energy[0];
      EXPECT_NEAR(near - 300.0, heat / kHeatCapacity, 0.005 * heat / kHeatCapacity) << route.label << c.block;
      EXPECT_NEAR(far, near, 1e-6 * near) << "a body load heats the element evenly";
      // The heat is the power over the time of the last heat step, which
      // trails the last row by at most ten steps.
      EXPECT_NEAR(heat, c.power * t, 0.02 * c.power * t) << route.label << c.block;
      const auto rows = text_series_rows(out_file("load_thermal_body.out"));
      ASSERT_FALSE(rows.empty());
      EXPECT_EQ(rows.back()[1], 6.0);
      EXPECT_LE(rows.back()[2], heat * (1.0 + 1e-4));
    }
  expect_in(out_file("korvane.info"), "[ THERMAL BODY LOAD ]\n\n  COMMAND ID                  6\n");
}

// The cube heated by 1e10 W/m^3 with a volumetric expansion of 3.6e-5 per
// kelvin, of an elastic and of a hot forming material, on both paths: the
// heat's expansion work sets the cube ringing, goes into the points'
// internal energy and enters as external work, so the balance stays within
// a tenth of that work at every row and the run ends normally (the cube
// stopped as unstable at 1 ms: its energy grew by the work with none
// entered). The paths agree.
TEST_F(HeatLoadRun, AnExpandingHeatedCubeKeepsItsBalance) {
  struct Case {
    const char* name;
    const char* card;
  } cases[] = {
      {"*MAT_ELASTIC", "*MAT_ELASTIC\n1, 7800.0, 2.0e11, 0.3, 0, 3\n"},
      {"*MAT_HOT_FORMING",
       "*MAT_HOT_FORMING\n\"boron steel, austenitic\"\n1, 7800.0, 2.0e11, 0.3, 0, 3, 0, 0\n"
       "5.0e6, 190.0e6, 8.0e6, 250.0e6, 10.0, 400.0e3, 1.0e-3\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.0, 0.0\n"},
  };
  std::string text = read_file_text(kDeck);
  const std::string prop = "3, 0.0, 500.0, 0.0, 0.9, 300.0, 0";
  ASSERT_NE(text.find(prop), std::string::npos);
  text.replace(text.find(prop), prop.size(), "3, 3.6e-5, 500.0, 0.0, 0.9, 300.0, 0");
  const size_t a = text.find("*MAT_ELASTIC"), b = text.find("*PROP_THERMAL");
  for (const Case& c : cases) {
    const std::string deck = text.substr(0, a) + c.card + text.substr(b);
    std::vector<std::vector<double>> last;
    for (const char* path : {"", "--gpu 0"}) {
      SCOPED_TRACE(std::string(c.name) + (*path ? ", GPU path" : ", CPU path"));
      const RunResult r = run_deck(kRoutes[0], deck, "", path);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto e = text_series_rows(out_file("energy.out"));
      ASSERT_GE(e.size(), 10u);
      // Columns: 12 external mechanical work, the balance last.
      const double work = e.back()[11];
      ASSERT_GT(work, 0.0);
      for (const auto& row : e) EXPECT_NEAR(row.back(), 0.0, 0.1 * work) << "balance at t = " << row[0];
      last.push_back(e.back());
    }
    ASSERT_EQ(last.size(), 2u);
    EXPECT_NEAR(last[1][11], last[0][11], 1e-3 * last[0][11]) << c.name << ": expansion work, GPU against CPU";
    EXPECT_NEAR(last[1].back(), last[0].back(), 1e-3 * last[0][11]) << c.name << ": balance, GPU against CPU";
  }
}

// The free elastic cube heated by 1e10 W/m^3 (expansion 3.6e-5 per kelvin)
// ends nearly at rest: its elastic energy is that of its stress, summed over
// its eight points from element.out (about 0.04 J), and the expansion work
// its points took up besides (16 J) is internal work, on both routes and
// paths; with a viscous stress too, whose strain law of the energy takes the
// mechanical strain, the total less the expansion. Before, the elastic
// energy was the points' whole internal energy, 15.4 J in a cube at rest
// with next to no stress, and with the viscous stress that of the whole
// strain, 618 J, with -602 J of internal work.
TEST_F(HeatLoadRun, AHeatedElasticCubeKeepsOnlyItsStressEnergyAsElastic) {
  struct Case {
    const char* name;
    const char* line2;
  } cases[] = {
      {"elastic", ""},
      {"elastic with a viscous stress", "0.0, 0.0, 1.0e4\n"},
  };
  std::string text = read_file_text(kDeck);
  const std::string prop = "3, 0.0, 500.0, 0.0, 0.9, 300.0, 0";
  ASSERT_NE(text.find(prop), std::string::npos);
  text.replace(text.find(prop), prop.size(), "3, 3.6e-5, 500.0, 0.0, 0.9, 300.0, 0");
  text.insert(text.find("*END"), "*OUTPUT_ELEMENT\nE, 1\n");
  const std::string card = "1, 7800.0, 2.0e11, 0.3, 0, 3\n";
  ASSERT_NE(text.find(card), std::string::npos);
  // E = 2e11 Pa, nu = 0.3.
  const double G = 2.0e11 / 2.6, K = 2.0e11 / 1.2;
  for (const Case& c : cases)
    for (const char* path : {"", "--gpu 0"})
      for (const Route& route : kRoutes) {
        SCOPED_TRACE(std::string(c.name) + ", " + route.label + (*path ? ", GPU path" : ", CPU path"));
        std::string deck = text;
        deck.insert(deck.find(card) + card.size(), c.line2);
        const RunResult r = run_deck(route, deck, "", path);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto e = text_series_rows(out_file("energy.out"));
        const auto points = text_series_rows(out_file("element.out"));
        ASSERT_GE(e.size(), 10u);
        ASSERT_GE(points.size(), 8u);
        // element.out: time, element, point, stress xx .. zx, strain xx .. zx,
        // volume.
        double stress_energy = 0.0;
        for (std::size_t k = points.size() - 8; k < points.size(); ++k) {
          const auto& p = points[k];
          ASSERT_EQ(p[0], e.back()[0]) << "the last points are those of the last energy row";
          const double m = (p[3] + p[4] + p[5]) / 3.0;
          const double ss = (p[3] - m) * (p[3] - m) + (p[4] - m) * (p[4] - m) + (p[5] - m) * (p[5] - m) +
                            2.0 * (p[6] * p[6] + p[7] * p[7] + p[8] * p[8]);
          stress_energy += p[15] * (ss / (4.0 * G) + m * m / (2.0 * K));
        }
        const auto& last = e.back();
        const double work = last[11], elastic = last[1], internal = last[2], kinetic = last[7];
        ASSERT_GT(work, 10.0) << "the heat's expansion work";
        EXPECT_NEAR(elastic, stress_energy, 0.02 * stress_energy + 1e-4) << "elastic energy of the stress";
        EXPECT_LT(elastic, 0.01 * work);
        EXPECT_NEAR(internal, work - elastic - kinetic, 0.01 * work) << "the rest of the work is internal";
      }
}

TEST_F(HeatLoadRun, AThermostatFunctionReadsTheSensorTemperature) {
  // The body heat load as a deck function of the sensor's temperature,
  // 1e10 W/m^3 while Ts(1) is below 310 K (2564 K/s): the block heats to
  // 310 K and no further than one heat step past it.
  std::string deck = read_file_text(kDeck);
  const std::string curve = "*CURVE\n7\n0.0, 1.0e10\n1.0, 1.0e10\n";
  ASSERT_NE(deck.find(curve), std::string::npos);
  deck.replace(deck.find(curve), curve.size(), "*FUNCTION\n7, 0, 0, 0, 0, 0\n1.0e10 * H(310.0 - Ts(1))\n");
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << route.label << r.out;
    const auto rows = text_series_rows(out_file("sensor.out"));
    ASSERT_GE(rows.size(), 20u);
    const double end = rows.back()[kSensorT];
    EXPECT_GE(end, 310.0) << route.label;
    EXPECT_LE(end, 310.5) << route.label;
    for (const auto& row : rows)
      if (row[0] >= 0.005) {
        EXPECT_EQ(row[kSensorT], end) << route.label << " t = " << row[0];
      }
  }
}

TEST_F(HeatLoadRun, ASurfaceHeatFluxHeatsThePointsNearItsFace) {
  // 1e8 W/m^2 on the 0.01 m^2 face at x = 0 of a block that does not
  // conduct: the heat step runs for the flux alone, the points at the face
  // rise by twice the mean and those at the far side not at all.
  const std::string block =
      "*CURVE\n8\n0.0, 1.0e8\n1.0, 1.0e8\n*LOAD_THERMAL_SURFACE\n\"flux on x = 0\"\n6, FS, 4, 8, 1.0, 0.0, 0.0, 0\n0, 0\n";
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, with_load(block));
    ASSERT_EQ(r.status, 0) << route.label << r.out;
    double near = 0.0, far = 0.0;
    std::vector<double> energy;
    read_back(near, far, energy);
    const double heat = energy[12], mean = heat / kHeatCapacity;
    EXPECT_NEAR(near - 300.0, 2.0 * mean, 0.005 * mean) << route.label;
    EXPECT_NEAR(far, 300.0, 1e-9) << route.label;
    EXPECT_NEAR(heat, 1.0e6 * energy[0], 0.02 * 1.0e6 * energy[0]) << route.label;
    const auto rows = text_series_rows(out_file("load_thermal_surface.out"));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back()[1], 6.0);
    EXPECT_EQ(rows.back()[3], 0.0);
    EXPECT_EQ(rows.back()[4], 1.0e8);
    expect_in(out_file("korvane.info"), "  Initial area                0.01\n");
  }
}

TEST_F(HeatLoadRun, FacesShadowedFromTheSourceTakeNoHeat) {
  // 1e5 W/m^2 on the upward faces of a plate (two) and of a block (one)
  // flying over the plate's left half, seen from a point high above the
  // plate's right face: every lit face takes 10 W. Without shadowing the
  // plate takes twice the block's heat at every row; shadowed once at the
  // set-up its left face stays dark (as much as the block); evaluated every
  // pass, it is dark while the block covers it, and once the block has left
  // the plate (10 ms) both of its faces take heat again.
  const std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/thermal/shadowed_flux.k");
  struct Case {
    const char* line;  // shadowing ID, update interval
    double early, late;  // plate heat over block heat before 2 ms, after 12 ms
  } cases[] = {{"0, 0", 2.0, 2.0}, {"5, 0", 1.0, 1.0}, {"5, 1", 1.0, 2.0}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      std::string text = deck;
      text.replace(text.find("5, 1\n*END"), 4, c.line);
      RunResult r = run_deck(route, text);
      ASSERT_EQ(r.status, 0) << route.label << r.out;
      std::map<double, std::pair<double, double>> heat;
      for (const auto& row : text_series_rows(out_file("part.out"))) {
        if (row[1] == 1) heat[row[0]].first = row[11];
        if (row[1] == 2) heat[row[0]].second = row[11];
      }
      ASSERT_GE(heat.size(), 10u);
      const auto early = heat.upper_bound(0.0025);
      const auto& e = std::prev(early)->second;
      ASSERT_GT(e.second, 0.0);
      EXPECT_NEAR(e.first / e.second, c.early, 1e-3 * c.early) << route.label << " " << c.line;
      const auto late = heat.lower_bound(0.012);
      const auto& last = heat.rbegin()->second;
      const double block = last.second - late->second.second, plate = last.first - late->second.first;
      EXPECT_NEAR(plate / block, c.late, 1e-3 * c.late) << route.label << " " << c.line;
      // The block's top face is lit throughout: 10 W for the whole run.
      EXPECT_NEAR(last.second, 10.0 * heat.rbegin()->first, 0.03 * 10.0 * heat.rbegin()->first) << route.label;
    }
  expect_in(out_file("korvane.info"), "  Shadowing ID                5\n  Shadowing update interval   1\n");
}

TEST_F(HeatLoadRun, BadHeatLoadsStopAtTheirField) {
  struct Case {
    std::string deck;
    const char* text;
  } cases[] = {
      {with_load("*LOAD_THERMAL_BODY\n6, P, 1, 17, 1.0, 0.0, 0.0, 0\n"), "Invalid curve/function ID"},
      {with_load("*LOAD_THERMAL_BODY\n6, P, 4, 7, 1.0, 0.0, 0.0, 0\n"), "Invalid part ID"},
      {with_load("*LOAD_THERMAL_BODY\n6, P, 1, 7, 1.0, 1.0, 0.5, 0\n"), "Termination time occurs before activation"},
      {with_load("*LOAD_THERMAL_SURFACE\n6, FS, 9, 7, 1.0, 0.0, 0.0, 0\n0, 0\n"), "Invalid face set ID"},
      {with_load("*LOAD_THERMAL_SURFACE\n6, FS, 4, 7, 1.0, 0.0, 0.0, 0\n3, 0\n"), "Invalid coordinate system ID"},
      // A material without thermal properties has no heat capacity.
      {[] {
         std::string d = with_load("*LOAD_THERMAL_BODY\n6, P, 1, 7, 1.0, 0.0, 0.0, 0\n");
         const size_t a = d.find("1, 7800.0, 2.0e11, 0.3, 0, 3");
         return d.replace(a, 28, "1, 7800.0, 2.0e11, 0.3, 0, 0");
       }(),
       "Part has no heat capacity"},
  };
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      RunResult r = run_deck(route, c.deck);
      EXPECT_NE(r.status, 0) << route.label << c.text;
      expect_in(r.out, c.text);
      expect_in(r.out, "LOAD_THERMAL");
    }
}

}  // namespace
