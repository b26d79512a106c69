// End-to-end: spot welds through the binary on both deck routes. Two sheets
// 0.1 m thick lapped over 1 m, welded at the middle of the lap: pulled along
// the lap (shear) or apart (normal), the weld carries the load up to its
// strength, softens over its work to failure and lets go, which the
// connector file, the run report and the energy balance show; node welds
// grouped by property; a spinning joint stays intact; refused input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace {

const std::string kLap = std::string(KORVANE_TEST_DECKS) + "/connectors/lap_joint.k";

std::string lap_deck(const std::string& cards, const std::string& end_time = "0.4") {
  std::string text = read_file_text(kLap);
  text.replace(text.find("*TIME\n0.4"), 9, "*TIME\n" + end_time);
  return text.substr(0, text.find("*END")) + cards + "*END\n";
}

// Weld list 1 at table 9 (the middle of the lap), mass 1 kg, k = 1e6 N/m,
// normal strength 800 N over 0.8 J, shear strength 1000 N over 1 J.
const char* const kWeld =
    "*CONNECTOR_SPOT_WELD\n1, 2\nPS, 3, 9, 0.0, 0.0, 0.0, 0.0, 0.0\n0.05, 0.1, 1.0, 1.0e6, 800.0, 1000.0, 0.8, 1.0\n";

struct Pull {
  const char* name;
  const char* motion;  // drive of sheet 2
  int force_column;    // F_n 4, F_t 5
  double strength, work;
};

class SpotWeldPull : public DeckRunTest, public ::testing::WithParamInterface<Pull> {};

TEST_P(SpotWeldPull, WeldCarriesTheLoadUpToItsStrengthThenLetsGo) {
  const Pull k = GetParam();
  std::string first;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, lap_deck(std::string(k.motion) + kWeld));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string out = out_file("spot_weld.out");
    if (first.empty()) first = out;
    else EXPECT_EQ(out, first) << "the deck routes give different welds";
    expect_in(out, "#%                                                                                                             1\n#\n");
    expect_in(out, "#! Number of failed connectors\n");
    const std::string info = out_file("korvane.info");
    expect_in(info, "[ SPOT WELD (TABLE) ]");
    expect_in(info, "Valid spot welds              1\n");
    const auto rows = text_series_rows(out);
    ASSERT_GT(rows.size(), 100u);
    // Peak force: the strength of the mode.
    double peak = 0.0, t_peak = 0.0, t_fail = -1.0;
    for (const auto& row : rows) {
      if (row[k.force_column] > peak) peak = row[k.force_column], t_peak = row[0];
      if (t_fail < 0.0 && row[7] == 1.0) t_fail = row[0];
    }
    EXPECT_NEAR(peak, k.strength, 0.01 * k.strength) << "peak force";
    // Failure after the peak, reported with its time in the file and with
    // time and force in the run report.
    ASSERT_GT(t_fail, t_peak);
    const auto& last = rows.back();
    EXPECT_EQ(last[7], 1.0) << "failed points";
    EXPECT_EQ(last[6], 1.0) << "damage";
    EXPECT_EQ(last[4], 0.0);
    EXPECT_EQ(last[5], 0.0);
    EXPECT_NEAR(last[3], k.work, 0.02 * k.work) << "dissipated energy";
    const std::string report = out_file("korvane.info");
    const size_t at = report.find(" Spot weld failure at time ");
    ASSERT_NE(at, std::string::npos);
    const double t_report = std::stod(report.substr(at + 27, 15));
    EXPECT_NEAR(t_report, t_fail, 1e-6) << "failure time in the run report";
    const size_t f = report.find("    force: ", at);
    ASSERT_NE(f, std::string::npos);
    // Each of the note's three lines ends, so the progress line after it
    // starts a line of its own.
    EXPECT_EQ(report.substr(at + 27 + 15, 1 + 11), "\n    ID:    ") << "failure time line";
    EXPECT_EQ(report.substr(f + 11 + 15, 1), "\n") << "failure force line";
    // The strength of the mode mix at failure (the sheets' stretch tilts the
    // opening a little out of the pure mode).
    EXPECT_NEAR(std::stod(report.substr(f + 11, 15)), k.strength, 0.01 * k.strength) << "failure force";
    // Energy balance against the work the drive put in.
    const auto energy = text_series_rows(out_file("energy.out"));
    const double work = energy.back()[11];
    EXPECT_GT(work, k.work);
    for (const auto& row : energy) EXPECT_NEAR(row.back(), 0.0, 0.02 * work) << "energy balance at t = " << row[0];
    EXPECT_NEAR(energy.back()[24], k.work, 0.02 * k.work) << "point connector column of energy.out";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpotWeldPull,
    ::testing::Values(
        // The far end of sheet 1 held, that of sheet 2 pulled along the lap at 10 mm/s.
        Pull{"shear", "*BC_MOTION\n1\nNS, 11, 7, 0\n*BC_MOTION\n2\nNS, 12, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 0.01, 0\n", 5, 1000.0, 1.0},
        // All of sheet 1 held, all of sheet 2 lifted at 10 mm/s.
        Pull{"normal",
             "*BC_MOTION\n3\nP, 1, 7, 0\n*BC_MOTION\n2\nP, 2, 0, 0, 0, 0, 0.0, 0.0\n1, 3, 7, 0.01, 0\n", 4, 800.0, 0.8}),
    [](const ::testing::TestParamInfo<Pull>& i) { return std::string(i.param.name); });

TEST_F(DeckRunTest, SpotWeldChunksCarryTheWeldPointsAndTheirDamage) {
  const RunResult r =
      run_deck(kRoutes[0], lap_deck("*BC_MOTION\n1\nNS, 11, 7, 0\n*BC_MOTION\n2\nNS, 12, 0, 0, 0, 0, 0.0, 0.0\n"
                                    "1, 1, 7, 0.01, 0\n" + std::string(kWeld)));
  ASSERT_EQ(r.status, 0) << r.out;
  // Frames at 0 and 0.4 s: intact at the middle of the lap, failed at the end.
  for (const int frame : {0, 4}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    char name[32];
    std::snprintf(name, sizeof name, "korvane_%04d.zel", frame);
    const auto f = zel_reader::read((dir_ / "out" / name).string(), false);
    ASSERT_TRUE(f.error.empty()) << f.error;
    std::vector<const zel_reader::Chunk*> welds;
    for (const auto& c : f.chunks)
      if (c.tag == 1055) welds.push_back(&c);
    ASSERT_EQ(welds.size(), 1u) << "one chunk per spot weld";
    const auto& c = *welds.front();
    ASSERT_EQ(c.payload.size(), 16u + 32u);
    EXPECT_EQ(c.i32(0), 1) << "spot weld id";
    EXPECT_EQ(c.i32(1), 1) << "weld points";
    EXPECT_FLOAT_EQ(c.f32(2), 0.05f) << "R";
    EXPECT_FLOAT_EQ(c.f32(3), 0.1f) << "h";
    EXPECT_EQ(c.i32(4), 1) << "weld point number";
    if (frame == 0) {
      EXPECT_NEAR(c.f32(5), 1.5, 1e-6);
      EXPECT_NEAR(c.f32(6), 0.5, 1e-6);
      EXPECT_NEAR(c.f32(7), 0.1, 1e-6);
    }
    EXPECT_NEAR(std::abs(c.f32(10)), 1.0, 1e-3) << "weld direction across the sheets";
    EXPECT_EQ(c.f32(11), frame == 0 ? 0.0f : 1.0f) << "damage";
  }
}

TEST_F(DeckRunTest, NodeWeldsOfOnePropertyFormOneSpotWeld) {
  // Two node welds at the lap's edge nodes, one property: one spot weld with
  // two weld points, which share the shear load.
  const std::string cards =
      "*BC_MOTION\n1\nNS, 11, 7, 0\n*BC_MOTION\n2\nNS, 12, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 0.01, 0\n"
      "*PROP_SPOT_WELD\n\"weld\"\n4\n0.05, 0.1, 1.0, 1.0e6, 800.0, 1000.0, 0.8, 1.0\n0.0\n"
      "*CONNECTOR_SPOT_WELD_NODE\n21, 108, 4, 2, 0, 0\n22, 111, 4, 2, 0, 0\n";
  std::string first;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, lap_deck(cards));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string out = out_file("spot_weld.out");
    if (first.empty()) first = out;
    else EXPECT_EQ(out, first);
    const std::string info = out_file("korvane.info");
    expect_in(info, "[ SPOT WELD (NODE) ]");
    expect_in(info, "SPOT WELD ID                  22\n");
    expect_in(info, "Connected                     yes\n");
    expect_in(info, "[ SPOT WELD PROPERTIES ]");
    const auto rows = text_series_rows(out);
    ASSERT_GT(rows.size(), 100u);
    double peak = 0.0;
    for (const auto& row : rows) {
      EXPECT_EQ(row[1], 21.0) << "one spot weld, with the id of its first node weld";
      peak = std::max(peak, row[5]);
    }
    // Each point peaks at its own strength.
    EXPECT_NEAR(peak, 1000.0, 10.0);
    EXPECT_EQ(rows.back()[7], 2.0) << "both points failed";
    EXPECT_NEAR(rows.back()[3], 2.0, 0.04) << "work of both points";
  }
}

TEST_F(DeckRunTest, SpinningWeldedJointStaysIntact) {
  // Both sheets spin at 5 rad/s about the lap's long axis through the weld;
  // the weld holds them (the centrifugal pull stays far below the
  // strength), its direction turns with the sheets, and energy is kept.
  const std::string cards =
      "*INITIAL_VELOCITY\nPS, 3, 0.0, 0.0, 0.0, 5.0, 0.0, 0.0\n1.5, 0.5, 0.1, 0.0, 0.0, 0.0, 0\n" + std::string(kWeld);
  const RunResult r = run_deck(kRoutes[0], lap_deck(cards, "0.35"));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto rows = text_series_rows(out_file("spot_weld.out"));
  ASSERT_GT(rows.size(), 100u);
  for (const auto& row : rows) {
    EXPECT_EQ(row[6], 0.0) << "damage at t = " << row[0];
    EXPECT_LT(row[4], 500.0) << "normal force at t = " << row[0];
  }
  const auto energy = text_series_rows(out_file("energy.out"));
  const double ke = energy.front()[7];
  EXPECT_GT(ke, 1000.0);
  for (const auto& row : energy) {
    EXPECT_NEAR(row[7], ke, 1e-3 * ke) << "kinetic energy at t = " << row[0];
    EXPECT_NEAR(row.back(), ke, 1e-3 * ke) << "energy balance at t = " << row[0];
  }
}

TEST_F(DeckRunTest, WeldPositionAwayFromTheSheetsIsNotedAndTheRunGoesOn) {
  const std::string cards =
      "*TABLE\n8, 4\n1, 1.5, 0.5, 0.1\n2, 5.0, 5.0, 5.0\n"
      "*CONNECTOR_SPOT_WELD\n1, 2\nPS, 3, 8, 0.0, 0.0, 0.0, 0.0, 0.0\n0.05, 0.1, 1.0, 1.0e6, 800.0, 1000.0, 0.8, 1.0\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, lap_deck(cards, "0.002"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string info = out_file("korvane.info");
    expect_in(info, "Valid spot welds              1\n");
    expect_in(info, "Unconnected spot welds        1\n");
    expect_in(out_file("korvane.attn"), "Unconnected spot weld");
  }
}

struct Refusal {
  const char* name;
  const char* cards;
  const char* message;
};

class SpotWeldRefusal : public DeckRunTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SpotWeldRefusal, BadInputStopsAtItsField) {
  const Refusal c = GetParam();
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, lap_deck(c.cards, "0.002"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpotWeldRefusal,
    ::testing::Values(
        Refusal{"no_mass", "*CONNECTOR_SPOT_WELD\n1, 2\nPS, 3, 9, 0.0, 0.0, 0.0, 0.0, 0.0\n0.05, 0.1, 0.0, 1.0e6, 800.0, 1000.0, 0.8, 1.0\n",
                "Invalid spot weld mass"},
        Refusal{"no_stiffness", "*CONNECTOR_SPOT_WELD\n1, 2\nPS, 3, 9, 0.0, 0.0, 0.0, 0.0, 0.0\n0.05, 0.1, 1.0, 0.0, 800.0, 1000.0, 0.8, 1.0\n",
                "Invalid spot weld stiffness"},
        Refusal{"table", "*CONNECTOR_SPOT_WELD\n1, 2\nPS, 3, 77, 0.0, 0.0, 0.0, 0.0, 0.0\n0.05, 0.1, 1.0, 1.0e6, 800.0, 1000.0, 0.8, 1.0\n",
                "Invalid table ID"},
        // 2 Wn / Fn = 0.4 mm is not beyond Fn / k = 0.8 mm.
        Refusal{"ductility", "*CONNECTOR_SPOT_WELD\n1, 2\nPS, 3, 9, 0.0, 0.0, 0.0, 0.0, 0.0\n0.05, 0.1, 1.0, 1.0e6, 800.0, 1000.0, 0.16, 1.0\n",
                "Ductility parameter too small"},
        Refusal{"entity", "*CONNECTOR_SPOT_WELD\n1, 2\nP, 44, 9, 0.0, 0.0, 0.0, 0.0, 0.0\n0.05, 0.1, 1.0, 1.0e6, 800.0, 1000.0, 0.8, 1.0\n",
                "Invalid entity ID"},
        Refusal{"property", "*PROP_SPOT_WELD\n4\n0.05, 0.1, 1.0, 1.0e6, 800.0, 1000.0, 0.8, 1.0\n0.0\n"
                            "*CONNECTOR_SPOT_WELD_NODE\n21, 108, 5, 2, 0, 0\n",
                "names no *PROP_SPOT_WELD"},
        Refusal{"node", "*PROP_SPOT_WELD\n4\n0.05, 0.1, 1.0, 1.0e6, 800.0, 1000.0, 0.8, 1.0\n0.0\n"
                        "*CONNECTOR_SPOT_WELD_NODE\n21, 999, 4, 2, 0, 0\n",
                "Invalid node ID"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

}  // namespace
