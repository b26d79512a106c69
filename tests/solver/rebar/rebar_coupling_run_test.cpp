// End-to-end: a bar with the coupling penalty option is tied to its host
// solids along its length by element-point springs. The springs are read
// back from the store dump of the run; a uniformly stretched block leaves
// them silent, so the bar still takes its share by axial stiffness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/dump.h"
#include "solver/store/globals.h"
#include "tests/main/run_binary.h"
#include "tests/solver/database_test_support.h"
#include "tests/support/deck_run.h"

namespace {

const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/rebar/axial_block.k";

std::string with_coupling(std::string deck) {
  // Every bar element of the deck with penalty option 1.
  for (int e = 1; e <= 5; ++e) {
    const std::string from = std::to_string(e) + ", 2, " + std::to_string(100 + e) + ", " + std::to_string(101 + e) + ", 0";
    const size_t at = deck.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) deck.replace(at + from.size() - 1, 1, "1");
  }
  return deck;
}

class RebarCoupling : public StoreTest {};

TEST_F(RebarCoupling, PenaltyOptionTiesTheBarToItsHostsAlongItsLength) {
  // Bars of 0.2 m in hexahedra of 0.1 x 0.1 x 0.2: host size (0.002)^(1/3) =
  // 0.126, 0.2 / 0.126 rounds to 2 springs per bar at a third and two thirds.
  const double pi = 3.14159265358979;
  const double host = std::cbrt(0.1 * 0.1 * 0.2), bar_mass = 7850.0 * 0.25 * pi * 0.05 * 0.05 * 0.2;
  const double host_mass = 2400.0 * 0.1 * 0.1 * 0.2;
  ASSERT_EQ(std::lround(0.2 / host), 2);
  const double dt_bar = 0.2 * std::sqrt(7850.0 / 200.0e9);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    std::ofstream(dir_ / "deck.k") << with_coupling(read_file_text(kDeck));
    std::filesystem::remove_all(dir_ / "out");
    std::filesystem::create_directories(dir_ / "out");
    const RunResult r = run_korvane(std::string(route.option) + " -i deck.k -o out", dir_.string());
    ASSERT_EQ(r.status, 0) << r.out;
    // The bar keeps its share of the elastic energy (the springs hold no
    // energy while the block stretches uniformly).
    const auto bars = text_series_rows(read_file_text((dir_ / "out" / "rebar.out").string()));
    const auto energy = text_series_rows(read_file_text((dir_ / "out" / "energy.out").string()));
    ASSERT_FALSE(bars.empty());
    ASSERT_FALSE(energy.empty());
    const double EA_bar = 200e9 * 0.25 * pi * 0.05 * 0.05, EA_block = 30e9 * 0.04;
    const double share = EA_bar / (EA_bar + EA_block);
    ASSERT_GT(energy.back()[1], 0.0);
    EXPECT_NEAR(bars.back()[4] / energy.back()[1], share, 0.01 * share) << "bar share of the elastic energy";

    db_release_all();
    reset_global_blocks();
    db_startup();
    read_dump_file((dir_ / "out" / "korvane_database01.bin").string());
    const int32_t n = iglobal(w::spring_3d_count);
    ASSERT_EQ(n, 10) << "two springs on each of the five bars";
    EXPECT_GE(iglobal(w::spring_3d_room), n);
    const auto idata = db_segment(ip_spring_3d_idata);
    const auto rdata = db_segment(ip_spring_3d_rdata);
    ASSERT_GE(idata.count, 20LL * n);
    ASSERT_GE(rdata.count, 20LL * n);
    for (int32_t s = 1; s <= n; ++s) {
      SCOPED_TRACE("spring " + std::to_string(s));
      const int64_t b = 20LL * (s - 1);
      EXPECT_EQ(idata(b + 1), s);
      EXPECT_EQ(idata(b + 2), (s + 1) / 2) << "bar (truss) of the spring";
      EXPECT_EQ(idata(b + 3), 101);
      EXPECT_EQ(idata(b + 5), 2) << "host: a linear hexahedron";
      EXPECT_NEAR(rdata(b + 1), s % 2 == 1 ? 1.0 / 3.0 : 2.0 / 3.0, 1e-12) << "point along the bar";
      EXPECT_NEAR(rdata(b + 10), 0.0, 1e-9) << "free length: the points coincide";
      const double m = 0.1 * std::max(host_mass, bar_mass) / 2.0;
      EXPECT_NEAR(rdata(b + 11), m, 1e-9 * m) << "mass";
      EXPECT_NEAR(std::sqrt(rdata(b + 11) / rdata(b + 9)), dt_bar, 1e-6 * dt_bar) << "stiffness m / dt^2";
      EXPECT_EQ(rdata(b + 12), 0.0) << "no step limit of its own";
    }
  }
}


TEST_F(RebarCoupling, AGeneratedCageTakesThePenaltyOptionOfItsComponent) {
  // The cage of cage_block.k with penalty 1: its 64 bars of 0.1 in hosts of
  // size (0.002)^(1/3) = 0.126 get one spring each, halfway along; the block
  // stretches uniformly, so the cage keeps its share by axial stiffness.
  std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/rebar/cage_block.k");
  const std::string from = "0.05, 0.05, 0.0, 0.15, 0.15, 1.0, 0.1, 0";
  ASSERT_NE(deck.find(from), std::string::npos);
  deck.replace(deck.find(from), from.size(), "0.05, 0.05, 0.0, 0.15, 0.15, 1.0, 0.1, 1");
  const double pi = 3.14159265358979, A = 0.25 * pi * 0.025 * 0.025;
  const double share = 4 * 200e9 * A / (4 * 200e9 * A + 30e9 * 0.04);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    std::ofstream(dir_ / "deck.k") << deck;
    std::filesystem::remove_all(dir_ / "out");
    std::filesystem::create_directories(dir_ / "out");
    const RunResult r = run_korvane(std::string(route.option) + " -i deck.k -o out", dir_.string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(read_file_text((dir_ / "out" / "korvane.info").string()).find("  penalty                     1\n"),
              std::string::npos);
    const auto bars = text_series_rows(read_file_text((dir_ / "out" / "rebar.out").string()));
    const auto energy = text_series_rows(read_file_text((dir_ / "out" / "energy.out").string()));
    ASSERT_FALSE(bars.empty());
    EXPECT_NEAR(bars.back()[4] / energy.back()[1], share, 0.01 * share) << "cage share of the elastic energy";
    db_release_all();
    reset_global_blocks();
    db_startup();
    read_dump_file((dir_ / "out" / "korvane_database01.bin").string());
    const int32_t n = iglobal(w::spring_3d_count);
    ASSERT_EQ(n, 64) << "one spring on each bar";
    const auto rdata = db_segment(ip_spring_3d_rdata);
    for (int32_t s = 1; s <= n; ++s) EXPECT_NEAR(rdata(20LL * (s - 1) + 1), 0.5, 1e-12) << "spring " << s;
  }
}

}  // namespace

namespace {

class RebarCouplingRun : public DeckRunTest {};

TEST_F(RebarCouplingRun, ABarHeldOnlyByItsCouplingSpringsBouncesOnThem) {
  // The block held still and the bar's ends untied by *COUPLING_REBAR: only
  // the ten springs (k = m / dt^2 each, m = 0.1 max(host, truss mass) / 2)
  // hold the bar, which starts across its axis at 0.1 m/s. Bar and spring
  // ends translate together: T = 2 pi sqrt(M / 10 k), M the bar's mass with
  // the springs' halves, and the springs take the bar's kinetic energy.
  const double pi = 3.14159265358979;
  const double m = 0.1 * std::max(2400.0 * 0.1 * 0.1 * 0.2, 7850.0 * 0.785398 * 0.05 * 0.05 * 0.2) / 2.0;
  const double dt = 0.2 * std::sqrt(7850.0 / 200.0e9), k = m / (dt * dt);
  const double M = 7850.0 * 0.785398 * 0.05 * 0.05 * 1.0 + 10.0 * 0.5 * m;
  const double period = 2.0 * pi * std::sqrt(M / (10.0 * k)), ke0 = 0.5 * M * 0.1 * 0.1;
  std::string deck = with_coupling(read_file_text(kDeck));
  auto swap = [&](const std::string& from, const std::string& to) {
    const size_t at = deck.find(from), end = deck.find("*END", at);
    ASSERT_NE(at, std::string::npos) << from;
    deck.replace(at, (to.empty() ? end : at + from.size()) - at, to.empty() ? std::string() : to);
  };
  swap("*TIME\n1.0e-2\n*OUTPUT\n1.0e-3, 1.0e-3, 0, 0", "*TIME\n2.0e-3, 0.1\n*OUTPUT\n2.0e-5, 2.0e-5, 0, 0");
  swap("*SET_NODE\n10", "");
  swap("*END",
       "*BC_MOTION\n1\nP, 1, 7, 0, 0, 0, 0.0, 0.0\n*SET_NODE\n30\n101, 102, 103, 104, 105, 106\n"
       "*INITIAL_VELOCITY\nNS, 30, 0.1, 0.0, 0.0\n*COUPLING_REBAR\n\"untie\"\n1\nP, 2, P, 9, 1\n*OUTPUT_NODE\nN, 103\n*END");
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out;
    expect_in(out_file("korvane.info"), "  Deactivated coupling points 6\n");
    const auto nodes = text_series_rows(out_file("node.out"));
    const auto energy = text_series_rows(out_file("energy.out"));
    ASSERT_GE(nodes.size(), 90u) << route.label;
    std::vector<double> z;
    for (size_t i = 1; i < nodes.size(); ++i) {
      const double a = nodes[i - 1][8], b = nodes[i][8];
      if (a * b < 0.0) z.push_back(nodes[i - 1][0] + (nodes[i][0] - nodes[i - 1][0]) * a / (a - b));
    }
    ASSERT_GE(z.size(), 4u) << route.label << ": the bar does not swing back";
    for (size_t i = 1; i < z.size(); ++i)
      EXPECT_NEAR(2.0 * (z[i] - z[i - 1]), period, 2e-3 * period) << route.label << ": half period " << i;
    double peak = 0.0;
    for (const auto& e : energy) peak = std::max(peak, e[1]);
    EXPECT_NEAR(peak, ke0, 2e-3 * ke0) << route.label << ": spring energy at the turns";
    for (const auto& e : energy)
      EXPECT_NEAR(e.back(), ke0, 0.012 * ke0) << route.label << ": balance at t = " << e[0];
  }
}

}  // namespace
