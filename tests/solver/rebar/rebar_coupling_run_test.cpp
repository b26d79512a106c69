// End-to-end: a bar with the coupling penalty option is tied to its host
// solids along its length by element-point springs. The springs are read
// back from the store dump of the run; a uniformly stretched block leaves
// them silent, so the bar still takes its share by axial stiffness.
#include <gtest/gtest.h>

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

}  // namespace
