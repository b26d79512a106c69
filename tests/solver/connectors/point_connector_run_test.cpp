// End-to-end: *CONNECTOR_DAMPER and *CONNECTOR_SPR decks through the binary
// on both deck routes. Two unit blocks 0.1 m apart along x, the connector
// between them on the x axis: a viscous damper slowing a moving block
// against the closed form, a rivet pulled open or sheared until it fails at
// its card's force, rigid rotation without force, and refused input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace {

const std::string kBlocks = std::string(KORVANE_TEST_DECKS) + "/connectors/two_blocks.k";

// The two-block deck with its end time and frame interval replaced and the
// cards added before *END (text rows every step).
std::string blocks_deck(const std::string& cards, const std::string& end_time = "0.02",
                        const std::string& interval = "0.05") {
  std::string text = read_file_text(kBlocks);
  text.replace(text.find("*TIME\n0.02"), 10, "*TIME\n" + end_time);
  text.replace(text.find("*OUTPUT\n1.0e-4"), 14, "*OUTPUT\n" + interval);
  return text.substr(0, text.find("*END")) + cards + "*END\n";
}

// Slave block fixed; the master block moves at -1 m/s towards it. The
// damper: mass 2 kg, no unloading, no stiffness bound.
std::string damper_deck(const std::string& curves, const std::string& curve_ids) {
  return blocks_deck("*BC_MOTION\n1\nP, 1, 7, 0\n*INITIAL_VELOCITY\nP, 2, -1.0, 0.0, 0.0\n" + curves +
                     "*CONNECTOR_DAMPER\n5\n1, 2, 10, 0.1, 0.6, 2.0, 0.0, 0.0\n" + curve_ids + "\n");
}

struct DamperCase {
  const char* name;
  const char* curves;
  const char* ids;
  double c;   // viscous coefficient (0: constant force)
  double f0;  // constant force
};

class DamperRun : public DeckRunTest, public ::testing::WithParamInterface<DamperCase> {};

TEST_P(DamperRun, TheBlockSlowsAsTheClosedFormSaysAndTheEnergyBalances) {
  const DamperCase k = GetParam();
  // Block 100 kg plus half the damper mass.
  const double mass = 101.0, v0 = 1.0;
  std::string first;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, damper_deck(k.curves, k.ids));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string out = out_file("damper.out");
    if (first.empty()) first = out;
    else EXPECT_EQ(out, first) << "the deck routes give different dampers";
    expect_in(out, "#%                                                                     5\n#\n");
    expect_in(out, "#! Normal force {Force [N]}\n#! Shear force {Force [N]}\n");
    expect_in(out_file("korvane.info"), "[ DAMPERS ]");
    const auto rows = text_series_rows(out);
    ASSERT_GT(rows.size(), 8u);
    // Rows from the second step on: the first has no rate yet.
    const auto& a = rows[2];
    const auto& b = rows.back();
    if (k.c > 0.0) {
      // F = c v with v = v0 exp(-c t / M): the force starts at c v0 and
      // decays logarithmically at the rate c / M.
      EXPECT_NEAR(rows[1][2], k.c * v0, 0.01 * k.c * v0) << "force c.v at the start";
      const double rate = std::log(a[2] / b[2]) / (b[0] - a[0]);
      EXPECT_NEAR(rate, k.c / mass, 0.02 * k.c / mass) << "decay rate of the force";
      // The compression is the distance travelled: v0 M / c (1 - exp(-c t / M)).
      const double travelled = v0 * mass / k.c * (1.0 - std::exp(-k.c * b[0] / mass));
      EXPECT_NEAR(b[5], travelled, 0.01 * travelled) << "compression at the end";
    } else {
      for (size_t i = 1; i < rows.size(); ++i) EXPECT_NEAR(rows[i][2], k.f0, 1e-6 * k.f0) << "t = " << rows[i][0];
      // Constant deceleration f0 / M.
      const double t = b[0];
      const double travelled = v0 * t - 0.5 * k.f0 / mass * t * t;
      EXPECT_NEAR(b[5], travelled, 0.01 * travelled) << "compression at the end";
    }
    // The damper absorbs what the block loses: balance against the first row.
    const auto energy = text_series_rows(out_file("energy.out"));
    ASSERT_GT(energy.size(), 4u);
    const double e0 = energy.front().back();
    for (const auto& row : energy) EXPECT_NEAR(row.back(), e0, 0.02 * e0) << "energy balance at t = " << row[0];
    // Work absorbed by the damper (elastic + dissipated) against the kinetic energy lost.
    EXPECT_GT(b[7] + b[8], 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamperRun,
    ::testing::Values(
        // Flat compression curve of 1 N scaled by a rate curve 200 * rate:
        // a viscous damper c = 200 N s/m.
        DamperCase{"viscous", "*CURVE\n21\n0.0, 1.0\n10.0, 1.0\n*CURVE\n24\n0.0, 0.0\n10.0, 2000.0\n", "21, 0, 0, 24",
                   200.0, 0.0},
        // Flat compression curve of 500 N without a rate curve: a friction-like damper.
        DamperCase{"constant_force", "*CURVE\n21\n-10.0, 500.0\n10.0, 500.0\n", "21, 0, 0, 0", 0.0, 500.0}),
    [](const ::testing::TestParamInfo<DamperCase>& i) { return std::string(i.param.name); });

// Rivet: Fn = 1000 N, Ft = 600 N, dn = dt = 2 mm, both peaks at half the
// scale; the master block driven at 10 mm/s along the direction given.
std::string rivet_deck(const std::string& direction, const std::string& law = "1000.0, 600.0, 0.002, 0.002, 0.5\n0.5, 1.0, 1.0, 1.0") {
  return blocks_deck("*BC_MOTION\n1\nP, 1, 7, 0\n*BC_MOTION\n2\nP, 2, 0, 0, 0, 0, 0.0, 0.0\n1, " + direction +
                         ", 7, 0.01, 0\n*CONNECTOR_SPR\n3, 1, 2, 10\n0.1, 0.6, 0.0, " + law + "\n",
                     "0.25", "2.0e-3");
}

struct RivetCase {
  const char* name;
  const char* direction;  // 1 x (opening), 2 y (shear)
  int force_column;       // of the peak force in spr.out
  int displacement_column;
  double peak;
};

class RivetRun : public DeckRunTest, public ::testing::WithParamInterface<RivetCase> {};

TEST_P(RivetRun, RivetFailsAtTheForceOfItsCard) {
  const RivetCase k = GetParam();
  std::string first;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, rivet_deck(k.direction));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string out = out_file("spr.out");
    if (first.empty()) first = out;
    else EXPECT_EQ(out, first) << "the deck routes give different rivets";
    expect_in(out, "#! Damage\n#! Force in X-direction {Force [N]}\n");
    expect_in(out_file("korvane.info"), "[ SPR CONNECTORS ]");
    const auto rows = text_series_rows(out);
    ASSERT_GT(rows.size(), 50u);
    double peak = 0.0;
    for (const auto& row : rows) peak = std::max(peak, row[k.force_column]);
    // The peak is the card's force.
    EXPECT_NEAR(peak, k.peak, 0.005 * k.peak) << "peak force";
    // The force follows the law of the damage: rising as 1 - (1 - 2 lam)^6
    // up to lam = 0.5, then falling linearly to 0 at lam = 1.
    for (const auto& row : rows) {
      const double lam = row[2];
      const double law = lam < 0.5 ? k.peak * (1.0 - std::pow(1.0 - 2.0 * lam, 6)) : k.peak * 2.0 * (1.0 - lam);
      EXPECT_NEAR(row[k.force_column], law, 0.005 * k.peak) << "t = " << row[0] << ", damage " << lam;
    }
    // Failed: damage 1 and no force from then on.
    const auto& last = rows.back();
    EXPECT_DOUBLE_EQ(last[2], 1.0);
    for (int c = 3; c <= 8; ++c) EXPECT_EQ(last[c], 0.0) << "column " << c;
    // Work to failure: scale * peak * (xi (1 - 1/7) + (1 - xi) / 2).
    const double work = 0.002 * k.peak * (0.5 * 6.0 / 7.0 + 0.25);
    EXPECT_NEAR(last[11], work, 0.02 * work) << "dissipated energy";
    const auto energy = text_series_rows(out_file("energy.out"));
    for (const auto& row : energy) EXPECT_NEAR(row.back(), 0.0, 0.02 * work) << "energy balance at t = " << row[0];
    EXPECT_NEAR(energy.back()[24], work, 0.02 * work) << "point connector column of energy.out";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RivetRun,
                         ::testing::Values(RivetCase{"opening", "1", 3, 9, 1000.0}, RivetCase{"shear", "2", 4, 10, 600.0}),
                         [](const ::testing::TestParamInfo<RivetCase>& i) { return std::string(i.param.name); });

TEST_F(DeckRunTest, RivetTurningWithBothBlocksCarriesNoForce) {
  // Both free blocks spin together about the rivet axis at 10 rad/s for four
  // radians: the rivet sees no opening and no shear, on both routes, and the
  // round-off of the spin does not grow into a shaking of the blocks.
  const std::string cards =
      "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0, 10.0, 0.0, 0.0\n0.05, 0.0, 0.0, 0.0, 0.0, 0.0, 0\n"
      "*INITIAL_VELOCITY\nP, 2, 0.0, 0.0, 0.0, 10.0, 0.0, 0.0\n0.05, 0.0, 0.0, 0.0, 0.0, 0.0, 0\n"
      "*CONNECTOR_SPR\n3, 1, 2, 10\n0.1, 0.6, 0.0, 1000.0, 600.0, 0.002, 0.002, 0.5\n0.5, 1.0, 1.0, 1.0\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, blocks_deck(cards, "0.4"));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto rows = text_series_rows(out_file("spr.out"));
    ASSERT_GT(rows.size(), 50u);
    for (const auto& row : rows) {
      EXPECT_LT(row[2], 1e-4) << "damage at t = " << row[0];
      EXPECT_LT(std::hypot(row[3], row[4], row[5]), 1.0) << "force at t = " << row[0];
    }
    // Rigid motion: the kinetic energy stays, nothing is absorbed.
    const auto energy = text_series_rows(out_file("energy.out"));
    EXPECT_NEAR(energy.back()[7], energy.front()[7], 1e-3 * energy.front()[7]) << "kinetic energy";
    EXPECT_LT(std::abs(rows.back()[11]), 1e-6) << "rivet work";
  }
}

// The chunks of a result file with the tag.
std::vector<zel_reader::Chunk> chunks_of(const std::filesystem::path& file, int tag) {
  // The init file starts with the file header.
  const auto f = zel_reader::read(file.string(), file.filename() == "korvane.zel");
  EXPECT_TRUE(f.error.empty()) << f.error;
  std::vector<zel_reader::Chunk> out;
  for (const auto& c : f.chunks)
    if (c.tag == tag) out.push_back(c);
  return out;
}

TEST_F(DeckRunTest, SpringAndRivetChunksReadBack) {
  // The opening rivet, and a stiff spring 7 from node 2 of the held block to
  // node 11 of the pulled one that breaks at 5 N within the first frame.
  const std::string deck = rivet_deck("1");
  const std::string spring = "*CONNECTOR_SPRING\n7, 2, 11, 0.02, 1.0e5, 0.0, 5.0, 0, 0.0\n";
  const RunResult r = run_deck(kRoutes[0], deck.substr(0, deck.find("*END")) + spring + "*END\n");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto out = dir_ / "out";
  // Init file: the spring's connectivity and the rivet's id.
  const auto structure = chunks_of(out / "korvane.zel", 1026);
  ASSERT_EQ(structure.size(), 1u);
  ASSERT_EQ(structure[0].words(), 3u);
  EXPECT_EQ(structure[0].i32(0), 7);
  EXPECT_EQ(structure[0].i32(1), 2);
  EXPECT_EQ(structure[0].i32(2), 11);
  const auto rivets = chunks_of(out / "korvane.zel", 1033);
  ASSERT_EQ(rivets.size(), 1u);
  ASSERT_EQ(rivets[0].words(), 1u);
  EXPECT_EQ(rivets[0].i32(0), 3);
  // First state: nothing failed yet (no chunk 1027); the rivet segments lie
  // on the x axis through the block centres, half of h = 0.6 long, radius R.
  EXPECT_TRUE(chunks_of(out / "korvane_0000.zel", 1027).empty());
  const auto first = chunks_of(out / "korvane_0000.zel", 1034);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(first[0].words(), 14u);
  const double expect[14] = {-0.8, 0, 0, -0.2, 0, 0, 0.3, 0, 0, 0.9, 0, 0, 0.1, 0.1};
  for (int k = 0; k < 14; ++k) EXPECT_NEAR(first[0].f32(k), expect[k], 1e-6) << "value " << k;
  // Last state (0.25 s): the spring is listed as failed, the rivet has
  // damage 1 and its master segment moved 2.5 mm along x.
  const std::filesystem::path end = last_frame_file(out);
  const auto failed = chunks_of(end, 1027);
  ASSERT_EQ(failed.size(), 1u);
  ASSERT_EQ(failed[0].words(), 1u);
  EXPECT_EQ(failed[0].i32(0), 7);
  const auto last = chunks_of(end, 1034);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_NEAR(last[0].f32(6), 0.3 + 0.0025, 1e-4);
  const auto damage = chunks_of(end, 1035);
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_EQ(damage[0].name_at(0), "Damage");
  ASSERT_EQ(damage[0].payload.size(), 44u);
  EXPECT_EQ(damage[0].f32(10), 1.0f);
}

struct Refusal {
  const char* name;
  const char* cards;
  const char* message;
};

class PointConnectorRefusal : public DeckRunTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PointConnectorRefusal, BadInputStopsAtItsField) {
  const Refusal c = GetParam();
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, blocks_deck(c.cards));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PointConnectorRefusal,
    ::testing::Values(
        Refusal{"damper_curve", "*CONNECTOR_DAMPER\n5\n1, 2, 10, 0.1, 0.6, 2.0, 0.0, 0.0\n99, 0, 0, 0\n",
                "Invalid curve/function ID"},
        Refusal{"damper_csys", "*CONNECTOR_DAMPER\n5\n1, 2, 11, 0.1, 0.6, 2.0, 0.0, 0.0\n7, 0, 0, 0\n",
                "Invalid coordinate system ID"},
        Refusal{"damper_part", "*CONNECTOR_DAMPER\n5\n1, 9, 10, 0.1, 0.6, 2.0, 0.0, 0.0\n7, 0, 0, 0\n",
                "Invalid part ID"},
        Refusal{"damper_mass", "*CONNECTOR_DAMPER\n5\n1, 2, 10, 0.1, 0.6, 0.0, 0.0, 100.0\n7, 0, 0, 0\n",
                "Damper mass must be positive"},
        Refusal{"damper_far_away", "*COORDINATE_SYSTEM_FIXED\n12, 5.0, 5.0, 5.0\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n"
                "*CONNECTOR_DAMPER\n5\n1, 2, 12, 0.1, 0.6, 2.0, 0.0, 0.0\n7, 0, 0, 0\n",
                "Can not find enough nodes near origin of coordinate system"},
        Refusal{"rivet_part", "*CONNECTOR_SPR\n3, 1, 9, 10\n0.1, 0.6, 0.0, 1000.0, 600.0, 0.002, 0.002, 0.5\n0.5, 1.0, 1.0, 1.0\n",
                "Invalid part ID"},
        Refusal{"rivet_short_axis", "*CONNECTOR_SPR\n3, 1, 2, 10\n0.1, 0.2, 0.0, 1000.0, 600.0, 0.002, 0.002, 0.5\n0.5, 1.0, 1.0, 1.0\n",
                "Can not find enough nodes near origin of coordinate system"},
        Refusal{"rivet_peak_at_one", "*CONNECTOR_SPR\n3, 1, 2, 10\n0.1, 0.6, 0.0, 1000.0, 600.0, 0.002, 0.002, 1.0\n0.5, 1.0, 1.0, 1.0\n",
                "Self-piercing rivet law"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

}  // namespace
