// End-to-end: thermal radiation of a hot body through the binary on both
// deck routes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/deck_run.h"

namespace {

const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/thermal/hot_cube_radiation.k";

class RadiationRun : public DeckRunTest {};

TEST_F(RadiationRun, AHotCubeCoolsAsTheIntegratedStefanBoltzmannLawGives) {
  // A black 1 m cube of 7800 kg at 0.05 J/(kg K) starts at 1000 K in
  // surroundings at 0 K: m c dT/dt = -sigma A T^4, so
  // T(t) = (T0^-3 + 3 sigma A t / (m c))^(-1/3).
  const double sigma = 5.67e-8, A = 6.0, mc = 7800.0 * 0.05, T0 = 1000.0;
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, read_file_text(kDeck));
    ASSERT_EQ(r.status, 0) << route.label << r.out;
    const auto rows = text_series_rows(out_file("sensor.out"));
    ASSERT_GE(rows.size(), 40u) << route.label;
    for (const auto& row : rows) {
      const double t = row[0];
      const double expected = std::pow(std::pow(T0, -3.0) + 3.0 * sigma * A * t / mc, -1.0 / 3.0);
      // The heat step trails the rows by at most ten steps (1.5 ms here).
      EXPECT_NEAR(row[36], expected, 0.002 * expected) << route.label << " t = " << t;
      if (t >= 0.1) {
        EXPECT_NEAR(row[36], expected, 0.01 * (T0 - expected)) << route.label << " t = " << t;
      }
    }
    EXPECT_LT(rows.back()[36], 800.0) << "the cube cooled";
    // The heat radiated is the external thermal work (negative); the thermal
    // energy is what the cube held above its reference temperature less it.
    const double held = mc * (T0 - 300.0);
    for (const auto& row : text_series_rows(out_file("energy.out")))
      EXPECT_NEAR(row[3], held + row[12], 1e-4 * held) << route.label << " t = " << row[0];
    expect_in(out_file("korvane.info"), "[ THERMAL RADIATION ]\n\n  COMMAND ID                  1\n");
  }
}

TEST_F(RadiationRun, AnUnknownEntityStops) {
  std::string deck = read_file_text(kDeck);
  deck.replace(deck.find("ALL, 0, 0.0, 0.0, 0.0"), 21, "PS, 9, 0.0, 0.0, 0.0");
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, deck);
    EXPECT_NE(r.status, 0) << route.label;
    expect_in(r.out, "LOAD_THERMAL_RADIATION");
  }
}

}  // namespace
