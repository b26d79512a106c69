// End-to-end: thermal radiation of a hot body through the binary on both
// deck routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>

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

TEST_F(RadiationRun, TwoFacingPlatesExchangeAsParallelPlatesDo) {
  // 1 m^2 plates (C = 390 J/K each) 0.02 m apart, only their facing faces
  // radiating: nearly all that each face sends reaches the face across the
  // gap, and a reflected share comes back at the next heat step. Parallel
  // plates exchange q = sigma A (T1^4 - T2^4) / (1/e1 + 1/e2 - 1): black ones
  // (e = 1) and grey ones (e = 0.5, a third of it). The temperatures follow
  // the integrated law (Runge-Kutta here) within 1 % of their difference,
  // and the heat stays in the plates.
  const std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/thermal/facing_plates_radiation.k");
  const double sigma = 5.67e-8, C = 390.0;
  auto solve = [&](double grey, double t_end) {
    double T1 = 1000.0, T2 = 300.0, t = 0.0;
    const double h = 1.0e-4;
    auto rate = [&](double a, double b) { return sigma * (a * a * a * a - b * b * b * b) / grey / C; };
    while (t < t_end - 1e-12) {
      const double step = std::min(h, t_end - t);
      const double k1 = rate(T1, T2), k2 = rate(T1 - 0.5 * step * k1, T2 + 0.5 * step * k1);
      const double k3 = rate(T1 - 0.5 * step * k2, T2 + 0.5 * step * k2), k4 = rate(T1 - step * k3, T2 + step * k3);
      const double dT = step / 6.0 * (k1 + 2.0 * k2 + 2.0 * k3 + k4);
      T1 -= dT;
      T2 += dT;
      t += step;
    }
    return std::pair{T1, T2};
  };
  for (const auto& [emissivity, grey] : {std::pair{"1.0", 1.0}, std::pair{"0.5", 3.0}})
    for (const Route& route : kRoutes) {
      std::string text = deck;
      const std::string card = "3, 0.0, 2.5, 0.0, 0.9, 300.0, 1.0";
      text.replace(text.find(card), card.size(), std::string("3, 0.0, 2.5, 0.0, 0.9, 300.0, ") + emissivity);
      RunResult r = run_deck(route, text);
      ASSERT_EQ(r.status, 0) << route.label << r.out;
      std::map<double, std::pair<double, double>> heat;
      for (const auto& row : text_series_rows(out_file("part.out"))) {
        if (row[1] == 1) heat[row[0]].first = row[11];
        if (row[1] == 2) heat[row[0]].second = row[11];
      }
      ASSERT_GE(heat.size(), 90u);
      for (const auto& [t, e] : heat) {
        const auto [T1, T2] = solve(grey, t);
        EXPECT_NEAR(300.0 + e.first / C, T1, 0.01 * (T1 - T2)) << route.label << " e = " << emissivity << " t = " << t;
        EXPECT_NEAR(e.first + e.second, C * 700.0, 1e-3 * C * 700.0) << route.label << " t = " << t;
      }
      EXPECT_LT(heat.rbegin()->second.first, C * (grey == 1.0 ? 600.0 : 670.0)) << "the hot plate cooled";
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
