// End-to-end: heat conduction with prescribed and initial temperatures,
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

// Temperature column of sensor.out.
constexpr size_t kSensorT = 36;

std::map<int, std::vector<std::vector<double>>> rows_by_id(const std::string& text) {
  std::map<int, std::vector<std::vector<double>>> out;
  for (auto& row : text_series_rows(text)) out[static_cast<int>(row[1])].push_back(row);
  return out;
}

class HeatConductionRun : public DeckRunTest {};

TEST_F(HeatConductionRun, ABarWithOneEndHeldHotFollowsTheSemiInfiniteRodThenTurnsLinear) {
  // 40 cubes of 1 cm; k = 100, rho = 1000, c = 1: diffusivity 0.1 m^2/s.
  // The first cube is held at 400 K, the last at 300 K, the rest start at the
  // reference 300 K. Stations 5, 10 and 15 cm from the centre of the hot cube.
  const double alpha = 0.1, hot = 400.0, cold = 300.0, span = 0.39;
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, read_file_text(kDecks + "bar_conduction.k"));
    ASSERT_EQ(r.status, 0) << route.label << r.out;
    auto stations = rows_by_id(out_file("sensor.out"));
    ASSERT_EQ(stations.size(), 3u);
    for (auto& [id, rows] : stations) {
      const double x = 0.05 * id;
      int compared = 0;
      for (const auto& row : rows) {
        const double t = row[0];
        // Until the front reaches the far end (erfc(0.39 / 2 sqrt(alpha t))
        // stays below 1 %).
        if (t < 0.01 || t > 0.1) continue;
        const double expected = cold + (hot - cold) * std::erfc(x / (2.0 * std::sqrt(alpha * t)));
        EXPECT_NEAR(row[kSensorT], expected, 0.02 * (hot - cold)) << route.label << " x = " << x << " t = " << t;
        ++compared;
      }
      EXPECT_GE(compared, 15) << route.label;
      // Steady state: linear between the centres of the held cubes.
      const double steady = hot - (hot - cold) * x / span;
      EXPECT_NEAR(rows.back()[kSensorT], steady, 0.005 * (hot - cold)) << route.label << " x = " << x;
    }
    // The heat the held ends put in and took out is the thermal energy of the
    // bar: energy.out's thermal energy equals its external thermal work, the
    // rows of prescribed_thermal.out and the parts' thermal energies add up.
    const auto energy = text_series_rows(out_file("energy.out"));
    ASSERT_GE(energy.size(), 100u);
    for (const auto& row : energy) EXPECT_NEAR(row[3], row[12], 1e-4 * std::max(row[12], 1e-3)) << "t = " << row[0];
    const auto held = rows_by_id(out_file("prescribed_thermal.out"));
    ASSERT_EQ(held.size(), 2u);
    const double in = held.at(1).back()[2], out = held.at(2).back()[3];
    EXPECT_GT(in, 0.0);
    EXPECT_LT(out, 0.0);
    EXPECT_NEAR(in + out, energy.back()[12], 1e-3 * in);
    // The hot cube (1 g) holds c m dT = 0.1 J; the whole bar in steady state
    // holds (hot - cold) / 2 per cube between the held centres.
    const auto parts = rows_by_id(out_file("part.out"));
    EXPECT_NEAR(parts.at(1).back()[11], 0.1, 1e-6);
    EXPECT_NEAR(parts.at(0).back()[11], energy.back()[3], 1e-4);
    EXPECT_NEAR(energy.back()[3], 1.0e-3 * 100.0 * 20.0, 0.01 * 2.0);
    expect_in(out_file("korvane.info"), "[ BC TEMPERATURE ]");
  }
}

TEST_F(HeatConductionRun, AHotMiddleElementOfAnInsulatedRodDecaysSymmetrically) {
  // 21 cubes; the middle one starts 100 K above the rest.
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, read_file_text(kDecks + "rod_hot_middle.k"));
    ASSERT_EQ(r.status, 0) << route.label << r.out;
    auto s = rows_by_id(out_file("sensor.out"));
    ASSERT_EQ(s.size(), 3u);
    ASSERT_EQ(s[1].size(), s[3].size());
    double last = 1e30;
    for (size_t i = 0; i < s[1].size(); ++i) {
      EXPECT_EQ(s[1][i][kSensorT], s[3][i][kSensorT]) << route.label << " t = " << s[1][i][0];
      EXPECT_LE(s[2][i][kSensorT], last) << "the peak only falls";
      last = s[2][i][kSensorT];
    }
    EXPECT_LT(s[2][1][kSensorT], 400.0 - 50.0) << "the peak decays";
    // Insulated: the heat stays, and the rod ends uniform.
    EXPECT_NEAR(s[2].back()[kSensorT], 300.0 + 100.0 / 21.0, 0.05);
    for (const auto& row : text_series_rows(out_file("energy.out"))) {
      EXPECT_NEAR(row[3], 0.1, 1e-5) << "t = " << row[0];
      EXPECT_EQ(row[12], 0.0);
    }
  }
}

// Thermal energies (column 11 of part.out) of parts 1 to 4 by row.
std::vector<std::vector<double>> part_heat(const std::string& text) {
  std::vector<std::vector<double>> rows;
  for (const auto& row : text_series_rows(text)) {
    if (row[1] == 1) rows.push_back({row[0], 0.0, 0.0, 0.0, 0.0, 0.0});
    if (row[1] >= 1 && row[1] <= 4 && !rows.empty()) rows.back()[static_cast<size_t>(row[1])] = row[11];
    if (row[1] == 0 && !rows.empty()) rows.back()[5] = row[27];  // crack area
  }
  return rows;
}

TEST_F(HeatConductionRun, SplitFacesConductLikeTheFaceTheyReplaceUntilTheyCrack) {
  // A bar whose two middle elements hold their own copies of the nodes of
  // the plane between them (node splitting, too strong to crack): the heat
  // of its hot half crosses the pair of split faces there as it crosses the
  // one face of the same bar without node splitting, every row of every
  // part's thermal energy the same.
  const std::string split = read_file_text(kDecks + "split_bar_heat.k");
  const std::string material = "2, 1000.0, 1.0e6, 0.0, 1, 3\n";
  ASSERT_NE(split.find(material), std::string::npos);
  std::string plain = split;
  plain.replace(plain.find(material), material.size(), "2, 1000.0, 1.0e6, 0.0, 0, 3\n");
  for (const Route& route : kRoutes) {
    RunResult s = run_deck(route, split);
    ASSERT_EQ(s.status, 0) << route.label << s.out;
    const auto with_copies = part_heat(out_file("part.out"));
    RunResult p = run_deck(route, plain);
    ASSERT_EQ(p.status, 0) << route.label << p.out;
    const auto whole = part_heat(out_file("part.out"));
    ASSERT_EQ(with_copies.size(), whole.size());
    ASSERT_GE(whole.size(), 90u);
    for (size_t i = 0; i < whole.size(); ++i)
      for (size_t k = 1; k <= 4; ++k) EXPECT_EQ(with_copies[i][k], whole[i][k]) << "t = " << whole[i][0] << " part " << k;
    // The bar ends uniform at 350 K: 0.05 J per cube above 300 K.
    EXPECT_NEAR(whole.back()[3], 0.05, 1e-4) << route.label;
  }
  // Pulled apart, the same bar of steel cracks at the split plane within a
  // microsecond: heat crosses while the faces are closed and none after.
  RunResult r = run_deck(kRoutes[0], read_file_text(kDecks + "split_bar_crack_heat.k"));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto rows = part_heat(out_file("part.out"));
  ASSERT_GE(rows.size(), 30u);
  double crossed = -1.0;
  int cracked = 0;
  for (const auto& row : rows) {
    if (row[5] <= 0.0) continue;
    const double right = row[3] + row[4];
    if (crossed < 0.0) crossed = right;
    EXPECT_NEAR(right, crossed, 1e-4 * crossed) << "heat crosses the open crack at t = " << row[0];
    ++cracked;
  }
  EXPECT_GE(cracked, 30);
  EXPECT_GT(crossed, 10.0) << "no heat crossed the split faces while they were closed";
}

TEST_F(HeatConductionRun, TheGpuPathHeatsTheSamePoints) {
  // The heat step hands the temperatures it changed to the engine that
  // updates the materials; the bar heats as on the CPU path.
  const std::string deck = read_file_text(kDecks + "bar_conduction.k");
  RunResult cpu = run_deck(kRoutes[0], deck);
  ASSERT_EQ(cpu.status, 0) << cpu.out;
  const auto expected = text_series_rows(out_file("sensor.out"));
  const Route gpu{"--gpu 0", "gpu"};
  RunResult r = run_deck(gpu, deck);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto rows = text_series_rows(out_file("sensor.out"));
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_NEAR(rows[i][kSensorT], expected[i][kSensorT], 1e-6 * expected[i][kSensorT]) << "t = " << rows[i][0];
}

TEST_F(HeatConductionRun, BadPrescribedTemperaturesStopAtTheirField) {
  const std::string deck = read_file_text(kDecks + "bar_conduction.k");
  const size_t a = deck.find("*BC_TEMPERATURE"), b = deck.find("*OUTPUT_SENSOR");
  struct Case {
    const char* block;
    const char* text;
  } cases[] = {
      {"*BC_TEMPERATURE\nP, 9, 7, 1.0, 0, 0\n", "Invalid part ID"},
      {"*BC_TEMPERATURE\nPS, 9, 7, 1.0, 0, 0\n", "Invalid part set ID"},
      {"*BC_TEMPERATURE\nP, 1, 17, 1.0, 0, 0\n", "Invalid curve/function ID"},
      {"*BC_TEMPERATURE\nP, 1, 7, 1.0, 0.5, -1.0\n", "Termination time occurs before activation time"},
  };
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      RunResult r = run_deck(route, deck.substr(0, a) + c.block + deck.substr(b));
      EXPECT_NE(r.status, 0) << route.label << c.block;
      expect_in(r.out, c.text);
      expect_in(r.out, "BC_TEMPERATURE");
      // Each fault is reported once.
      const size_t first = r.out.find(c.text);
      EXPECT_EQ(r.out.find(c.text, first + 1), std::string::npos) << route.label << c.block << r.out;
    }
}

}  // namespace
