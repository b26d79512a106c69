// End-to-end: a cube of powder (material type 39 without stiffness, so a
// rigid grain) burning in a closed box of gas. Its faces recede at the
// constant rate of its burn-rate function, so the grain stays a cube of
// side L - 2 r t; the gas grid takes the burnt mass and its energy e0, and
// the chamber pressure of the ideal gas follows (gamma - 1) E / V_gas.
// Also the set-up's refusals of values and commands it cannot act on.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

std::vector<std::vector<double>> rows_of(const std::string& text) {
  std::vector<std::vector<double>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream l(line);
    std::vector<double> row;
    double v;
    while (l >> v) row.push_back(v);
    if (!row.empty()) out.push_back(row);
  }
  return out;
}

constexpr double kL = 0.08, kRho = 1600.0, kRate = 0.2, kE0 = 2.0e5;

// A 2 x 2 x 2 block of linear hexahedra, side 0.08, centred in a closed box
// 0.4 on a side of 0.02 cells filled with gas at 1e5 Pa (gamma 1.4).
std::string chamber(const std::string& material_line3 = "0, 0, 0, 0, 300, 0, 0, 0", const std::string& extra = "") {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-3\n*OUTPUT\n5.0e-4, 1.0e-4, 0, 0\n*NODE\n";
  const int n = 2;
  auto id = [&](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i)
        d << id(i, j, k) << ", " << 0.16 + kL * i / n << ", " << 0.16 + kL * j / n << ", " << 0.16 + kL * k / n << "\n";
  d << "*ELEMENT_SOLID\n";
  int e = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        d << ++e << ", 1, " << id(i, j, k) << ", " << id(i + 1, j, k) << ", " << id(i + 1, j + 1, k) << ", "
          << id(i, j + 1, k) << ", " << id(i, j, k + 1) << ", " << id(i + 1, j, k + 1) << ", " << id(i + 1, j + 1, k + 1)
          << ", " << id(i, j + 1, k + 1) << "\n";
  d << "*FUNCTION\n5, 0, 0, 0, 0, 0\n" << kRate << "\n"
    << "*MAT_POWDER_BURN\n1, " << kRho << ", 0, 0.3, 0, 0, 0, 0\n1000, 1.4, " << kE0 << ", 0, 5, 0, 0, 0\n"
    << material_line3 << "\n0, 0, 0, 0, 0, 0, 0, 0\n*PART\n\"grain\"\n1, 1\n"
    << "*POWDER_BURN_IGNITE\n1\n0.2, 0.2, 0.2, 0, 1.0, 300\n"
    << "*CFD_DOMAIN\n1, 2\nP, 1, 0.02, 1, 5, 0, 0, 0\n0.0, 0.0, 0.0, 0.4, 0.4, 0.4, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n"
    << "*GEOMETRY_BOX\n1\n-1, -1, -1, 2, 2, 2\n*CFD_GAS\n1\nUSER, 1, 0\n1.2, 1.4, 2.5e5, 0, 0\n"
    << extra << "*END\n";
  return d.str();
}

class PowderBurn : public DeckRunTest {};

TEST_F(PowderBurn, ClosedChamberFollowsTheConstantBurnRateAndKeepsMassAndEnergy) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, chamber(), "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string info = out_file("korvane.info");
    expect_in(info, "[ POWDER BURN CFD ]");
    expect_in(info, "  Number of grains            1");
    expect_in(info, "  Grain burn area             true");
    const auto burn = rows_of(out_file("powder_burn.out"));
    const auto gas = rows_of(out_file("cfd.out"));
    const auto energy = rows_of(out_file("energy.out"));
    ASSERT_GT(burn.size(), 10u);
    ASSERT_EQ(burn.size(), gas.size());
    const double m0 = kRho * kL * kL * kL, E_air = gas.front()[2], m_air = gas.front()[12];
    EXPECT_NEAR(burn.front()[2], m0, 1e-6 * m0);
    double worst_mass = 0.0, worst_p = 0.0;
    for (size_t k = 1; k < burn.size(); ++k) {
      const double t = burn[k][0], side = kL - 2.0 * kRate * t;
      // The cube recedes on all six faces: mass rho (L - 2 r t)^3.
      const double m = kRho * side * side * side, burnt = m0 - m;
      worst_mass = std::max(worst_mass, std::abs(burn[k][2] - m) / (m0 - kRho * std::pow(kL - 2.0 * kRate * 2e-3, 3)));
      EXPECT_EQ(burn[k][1], 1.0) << "one burning grain";
      EXPECT_NEAR(burn[k][10], kRate, 1e-9) << "burn rate";
      if (t < 1.5e-3) continue;
      // The gas holds the burnt mass and its energy e0, less the release
      // still on the faces (a constant 2.2e-4 kg here, 1 % of the burnt
      // mass at the end).
      EXPECT_NEAR(gas[k][12] - m_air, burnt, 0.02 * burnt) << "gas mass at t = " << t;
      EXPECT_NEAR(gas[k][2] - E_air, kE0 * burnt, 0.03 * kE0 * burnt) << "gas energy at t = " << t;
      // Chamber pressure of the ideal gas over the free volume.
      const double V_gas = 0.4 * 0.4 * 0.4 - side * side * side;
      const double p_exact = 0.4 * (E_air + kE0 * burnt) / V_gas, p = 0.4 * gas[k][2] / V_gas;
      worst_p = std::max(worst_p, std::abs(p - p_exact) / p_exact);
    }
    EXPECT_LT(worst_mass, 2e-3) << "grain mass against the closed form, share of the burnt mass";
    EXPECT_LT(worst_p, 0.02) << "chamber pressure";
    // The balance holds the chemical energy of the powder still to burn:
    // its drift stays within 2 % of the energy released.
    const double released = kE0 * (m0 - burn.back()[2]);
    ASSERT_GT(released, 4000.0);
    for (const auto& row : energy) EXPECT_NEAR(row.back(), energy.front().back(), 0.02 * released);
  }
}

TEST_F(PowderBurn, ValuesAndCommandsThatCannotActStopAtTheirFields) {
  struct Case {
    const char* label;
    std::string deck;
    const char* message;
  };
  const std::string no_grid = [] {
    std::string d = chamber();
    const size_t a = d.find("*CFD_DOMAIN"), b = d.find("*END");
    return d.substr(0, a) + d.substr(b);
  }();
  const Case cases[] = {
      {"local burn", chamber("1, 0, 0, 0, 300, 0, 0, 0"), "local burn of a powder grain is not available"},
      {"no gas grid", no_grid, "A powder burn needs a gas grid"},
      {"two IB controls", chamber("0, 0, 0, 0, 300, 0, 0, 0", "*IB_CONTROL\n1, 0, 0, 0, 0, 0, 0\n*IB_CONTROL\n2, 0, 0, 0, 0, 0, 0\n"),
       "Only one *IB_CONTROL command is allowed"},
      {"erosion fraction 1", chamber("0, 0, 0, 0, 300, 0, 0, 0", "*IB_CONTROL\n1, 0, 0, 0, 1.0, 0, 0\n"), "The erosion volume fraction must lie in"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.label) + ", " + route.label);
      const RunResult r = run_deck(route, c.deck, "", "--gpu 0");
      EXPECT_NE(r.status, 0) << r.out;
      expect_in(r.out, c.message);
    }
}

}  // namespace
