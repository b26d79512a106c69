// End-to-end: heat across contacts with a thermal function and across ties,
// through the binary on both deck routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

const std::string kDecks = std::string(KORVANE_TEST_DECKS) + "/thermal/";

// Thermal energy column of part.out, heat transfer column of contact.out.
constexpr size_t kPartThermal = 11, kContactHeat = 18, kContactForceZ = 4;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Thermal energies of parts 1 and 2 by row time.
std::map<double, std::pair<double, double>> part_heat(const std::string& text) {
  std::map<double, std::pair<double, double>> out;
  for (const auto& row : text_series_rows(text)) {
    if (row[1] == 1) out[row[0]].first = row[kPartThermal];
    if (row[1] == 2) out[row[0]].second = row[kPartThermal];
  }
  return out;
}

class ContactHeatRun : public DeckRunTest {};

// Two 10 mm cubes (1 g, c = 1 J/(kg K): C = 1e-3 J/K each), the upper one
// 100 K hotter, squeezed together and held; internal conduction is fast (a
// millisecond across a cube) against the exchange.
constexpr double kC = 1.0e-3, kA = 1.0e-4;
const std::string kOneWay = "0, 0, 5, 0.0, 1, 0, 0.0, 0";
const std::string kTwoWay = "0, 0, 5, 0.0, 0, 0, 0.0, 0";

TEST_F(ContactHeatRun, TwoBlocksApproachAsTheLumpedExchangeThroughTheirContact) {
  // The coefficient h = 75 W/(m^2 K) of the thermal function is halved per
  // contact point: a one-way pair, whose points lie on one side only,
  // conducts h/2, a two-way pair, whose both sides exchange, conducts h:
  // dT = dT0 exp(-f h A (1/C1 + 1/C2) t) with f = 1/2 and 1.
  struct Case {
    const char* name;
    const std::string& line;
    double f;
  } cases[] = {{"one-way", kOneWay, 0.5}, {"two-way", kTwoWay, 1.0}};
  const std::string deck = read_file_text(kDecks + "blocks_contact_heat.k");
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      RunResult r = run_deck(route, replaced(deck, kOneWay, c.line));
      ASSERT_EQ(r.status, 0) << route.label << r.out;
      const double rate = c.f * 75.0 * kA * 2.0 / kC;
      const auto heat = part_heat(out_file("part.out"));
      ASSERT_GE(heat.size(), 90u);
      int compared = 0;
      for (const auto& [t, e] : heat) {
        // The upper block's heat only moves into the lower one.
        EXPECT_NEAR(e.first + e.second, 0.1, 1e-5) << c.name << " t = " << t;
        if (t < 0.01) continue;
        const double dT = (e.second - e.first) / kC, expected = 100.0 * std::exp(-rate * t);
        EXPECT_NEAR(dT, expected, 0.03 * expected) << c.name << " " << route.label << " t = " << t;
        ++compared;
      }
      EXPECT_GE(compared, 80) << c.name;
      // The contact books the heat it moved; the thermal energy of the model
      // stays what it held.
      const auto contact = text_series_rows(out_file("contact.out"));
      ASSERT_FALSE(contact.empty());
      EXPECT_NEAR(contact.back()[kContactHeat], 0.1 - heat.rbegin()->second.second, 1e-3 * 0.1) << c.name;
      for (const auto& row : text_series_rows(out_file("energy.out")))
        EXPECT_NEAR(row[3], 0.1, 1e-5) << c.name << " t = " << row[0];
      expect_in(out_file("korvane.info"), "  Thermal function ID         5\n");
    }
}

TEST_F(ContactHeatRun, TheCoefficientFollowsTheContactPressure) {
  // h = 0.25 p: the decay rate is f h(p) A (1/C1 + 1/C2) at the pressure the
  // contact force over the contact area gives.
  std::string deck = replaced(read_file_text(kDecks + "blocks_contact_heat.k"), "*CURVE\n5\n0.0, 75.0\n1.0e9, 75.0",
                              "*CURVE\n5\n0.0, 0.0\n1.0e4, 2500.0");
  for (const auto& [line, f] : {std::pair{kOneWay, 0.5}, std::pair{kTwoWay, 1.0}}) {
    RunResult r = run_deck(kRoutes[0], replaced(deck, kOneWay, line));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto heat = part_heat(out_file("part.out"));
    double force = 0.0;
    int rows = 0;
    for (const auto& row : text_series_rows(out_file("contact.out")))
      if (row[0] >= 0.05) force += std::abs(row[kContactForceZ]), ++rows;
    ASSERT_GT(rows, 50);
    const double pressure = force / rows / kA;
    const auto a = heat.lower_bound(0.05), b = std::prev(heat.end());
    const double dTa = (a->second.second - a->second.first) / kC, dTb = (b->second.second - b->second.first) / kC;
    const double measured = std::log(dTa / dTb) / (b->first - a->first);
    const double expected = f * 0.25 * pressure * kA * 2.0 / kC;
    EXPECT_NEAR(measured, expected, 0.03 * expected) << "f = " << f << ", pressure " << pressure;
  }
}

TEST_F(ContactHeatRun, EachStepClosesAtMostHalfTheGap) {
  // A coefficient ten million times larger: every contact point's exchange
  // is capped at half of the heat that would equalise its faces, so the
  // blocks meet at the mean without ever crossing.
  const std::string deck = replaced(read_file_text(kDecks + "blocks_contact_heat.k"),
                                    "*CURVE\n5\n0.0, 75.0\n1.0e9, 75.0", "*CURVE\n5\n0.0, 7.5e8\n1.0e9, 7.5e8");
  for (const std::string& line : {kOneWay, kTwoWay}) {
    RunResult r = run_deck(kRoutes[0], replaced(deck, kOneWay, line));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto heat = part_heat(out_file("part.out"));
    ASSERT_GE(heat.size(), 90u);
    for (const auto& [t, e] : heat) {
      EXPECT_GE(e.second - e.first, -1e-7) << line << " t = " << t;
      EXPECT_NEAR(e.first + e.second, 0.1, 1e-5) << line << " t = " << t;
    }
    EXPECT_NEAR(heat.rbegin()->second.first, 0.05, 1e-5) << line;
  }
}

TEST_F(ContactHeatRun, TheGpuPathMovesTheSameHeat) {
  const std::string deck = read_file_text(kDecks + "blocks_contact_heat.k");
  RunResult cpu = run_deck(kRoutes[0], deck);
  ASSERT_EQ(cpu.status, 0) << cpu.out;
  const auto expected = part_heat(out_file("part.out"));
  RunResult gpu = run_deck(Route{"--gpu 0", "gpu"}, deck);
  ASSERT_EQ(gpu.status, 0) << gpu.out;
  const auto heat = part_heat(out_file("part.out"));
  ASSERT_EQ(heat.size(), expected.size());
  // The GPU contact steps a little differently: rows of the same output
  // times within a step, the gaps within half a percent.
  auto x = expected.begin();
  for (const auto& [t, e] : heat) {
    EXPECT_NEAR(t, x->first, 2.0e-4);
    EXPECT_NEAR(e.second - e.first, x->second.second - x->second.first, 0.005 * (x->second.second - x->second.first))
        << "t = " << t;
    ++x;
  }
}

class TieHeatRun : public DeckRunTest {};

TEST_F(TieHeatRun, TheFirstStepMovesTheHeatOfTheTiesConductance) {
  // A cube (V_c = 1e-6 m^3) tied by its four bottom nodes to the centres of
  // the top faces of a plate of four hexahedra (V_p = 5e-7 m^3 each). Per
  // node: the points behind the tied face hold V_m = V_p / 2, those behind
  // the cube's face V_s = V_c / 2, the tie area is a quarter of that face,
  // A = 2.5e-5 m^2; h = min(k_m, k_s) / (2 min(V_m, V_s) / A). The first
  // step moves 4 G dT0 (1 - exp(-x)) / x with G = h A dt and
  // x = G (1/C_s + 1/C_m), C the capacities of those points.
  const std::string deck = read_file_text(kDecks + "tie_heat.k");
  const std::string plate = "3, 0.0, 1.0, 100.0, 0.9, 300.0, 0", cube = "4, 0.0, 1.0, 100.0, 0.9, 300.0, 0";
  struct Case {
    double k_plate, k_cube;
  } cases[] = {{100.0, 100.0}, {50.0, 100.0}, {100.0, 25.0}};
  const double Vm = 2.5e-7, Vs = 5.0e-7, A = 2.5e-5, Cm = 1000.0 * Vm, Cs = 1000.0 * Vs;
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      std::string text = replaced(deck, plate, "3, 0.0, 1.0, " + std::to_string(c.k_plate) + ", 0.9, 300.0, 0");
      text = replaced(text, cube, "4, 0.0, 1.0, " + std::to_string(c.k_cube) + ", 0.9, 300.0, 0");
      RunResult r = run_deck(route, text);
      ASSERT_EQ(r.status, 0) << route.label << r.out;
      const double dt = text_series_rows(out_file("dt.out")).at(0).at(1);
      const double h = std::min(c.k_plate, c.k_cube) / (2.0 * std::min(Vm, Vs) / A);
      const double G = h * A * dt, x = G * (1.0 / Cs + 1.0 / Cm);
      const double Q = 4.0 * G * 100.0 * (1.0 - std::exp(-x)) / x;
      const auto heat = part_heat(out_file("part.out"));
      ASSERT_GE(heat.size(), 100u);
      // No exchange at time 0; the row of the first step holds one.
      const auto first = std::next(heat.begin());
      EXPECT_NEAR(first->first, dt, 1e-9);
      EXPECT_NEAR(first->second.first, Q, 1e-3 * Q) << route.label << " k = " << c.k_plate << ", " << c.k_cube;
      EXPECT_NEAR(first->second.second, 0.1 - Q, 1e-3 * Q) << route.label;
      for (const auto& [t, e] : heat) EXPECT_NEAR(e.first + e.second, 0.1, 1e-5) << "t = " << t;
      // Both end at the capacity-weighted mean, 300 + 100 / 3 K.
      if (c.k_plate == c.k_cube) {
        EXPECT_NEAR(heat.rbegin()->second.first, 2.0e-3 * 100.0 / 3.0, 1e-4) << route.label;
      }
    }
}

TEST_F(TieHeatRun, TheGpuPathMovesTheSameHeat) {
  const std::string deck = read_file_text(kDecks + "tie_heat.k");
  RunResult cpu = run_deck(kRoutes[0], deck);
  ASSERT_EQ(cpu.status, 0) << cpu.out;
  const auto expected = part_heat(out_file("part.out"));
  RunResult gpu = run_deck(Route{"--gpu 0", "gpu"}, deck);
  ASSERT_EQ(gpu.status, 0) << gpu.out;
  const auto heat = part_heat(out_file("part.out"));
  ASSERT_EQ(heat.size(), expected.size());
  for (const auto& [t, e] : heat) EXPECT_NEAR(e.first, expected.at(t).first, 1e-9) << "t = " << t;
}

}  // namespace
