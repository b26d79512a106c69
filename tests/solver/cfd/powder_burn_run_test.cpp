// End-to-end: a cube of powder (material type 39 without stiffness, so a
// rigid grain) burning in a closed box of gas. Its faces recede at the
// constant rate of its burn-rate function, so the grain stays a cube of
// side L - 2 r t; the gas grid takes the burnt mass and its energy e0, and
// the chamber pressure of the ideal gas follows (gamma - 1) E / V_gas.
// Also the set-up's refusals of values and commands it cannot act on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/cfd/gas_rows.h"
#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace fs = std::filesystem;

namespace {

using gas_rows::rows_of;

constexpr double kL = 0.08, kRho = 1600.0, kRate = 0.2, kE0 = 2.0e5;

// A 2 x 2 x 2 block of linear hexahedra, side 0.08, centred in a closed box
// 0.4 on a side of 0.02 cells filled with gas at 1e5 Pa (gamma 1.4).
std::string chamber(const std::string& material_line3 = "0, 0, 0, 0, 300, 0, 0, 0", const std::string& extra = "",
                    const std::string& rate = "0.2", const std::string& gas_energy = "2.5e5", double e0 = kE0,
                    const std::string& output = "5.0e-4, 1.0e-4, 0, 0", const std::string& end = "2.0e-3") {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << output << "\n*NODE\n";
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
  d << "*FUNCTION\n5, 0, 0, 0, 0, 0\n" << rate << "\n"
    << "*MAT_POWDER_BURN\n1, " << kRho << ", 0, 0.3, 0, 0, 0, 0\n1000, 1.4, " << e0 << ", 0, 5, 0, 0, 0\n"
    << material_line3 << "\n0, 0, 0, 0, 0, 0, 0, 0\n*PART\n\"grain\"\n1, 1\n"
    << "*POWDER_BURN_IGNITE\n1\n0.2, 0.2, 0.2, 0, 1.0, 300\n"
    << "*CFD_DOMAIN\n1, 2\nP, 1, 0.02, 1, 5, 0, 0, 0\n0.0, 0.0, 0.0, 0.4, 0.4, 0.4, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n"
    << "*GEOMETRY_BOX\n1\n-1, -1, -1, 2, 2, 2\n*CFD_GAS\n1\nUSER, 1, 0\n1.2, 1.4, " << gas_energy << ", 0, 0\n"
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

// Burn-area curve of the cube: A(d) = 6 (L - 2 d)^2 at nine points to d = L/2.
std::string area_curve() {
  std::ostringstream d;
  d << "*CURVE\n8\n";
  for (int q = 0; q <= 8; ++q) {
    const double x = 0.5 * kL * q / 8;
    d << x << ", " << 6.0 * (kL - 2.0 * x) * (kL - 2.0 * x) << "\n";
  }
  d << "*POWDER_BURN_SHAPE_FUNCTION\n1\n1, 8, 0, 0, 0, 0, 0, 0\n";
  return d.str();
}
// Integral of that piecewise linear curve from a to L/2.
double curve_volume(double a) {
  double v = 0.0;
  const double h = 0.5 * kL / 8;
  for (int q = 0; q < 8; ++q) {
    const double x0 = q * h, x1 = x0 + h;
    const double y0 = 6.0 * (kL - 2.0 * x0) * (kL - 2.0 * x0), y1 = 6.0 * (kL - 2.0 * x1) * (kL - 2.0 * x1);
    if (x1 <= a) continue;
    const double lo = std::max(a, x0), ylo = y0 + (y1 - y0) * (lo - x0) / h;
    v += 0.5 * (ylo + y1) * (x1 - lo);
  }
  return v;
}

// The grain's mass against the closed form of its shape: all faces burning,
// the bottom face inhibited (the cube keeps its base), the mass from a
// burn-area curve, and the cube spinning at 300 rad/s about its axis while
// it burns (the rigid grain carries its spin; the node masses stay, so the
// kinetic energy follows the square of the side).
TEST_F(PowderBurn, GrainMassFollowsItsShapeAsItBurns) {
  struct Case {
    const char* label;
    std::string extra;
    double (*mass)(double t);
    double (*area)(double t);
    std::vector<std::string> echo;
    const char* stiffness = "0";
    double tolerance = 3e-3;  // share of the burnt mass
  };
  auto cube = [](double t) { return kRho * std::pow(kL - 2.0 * kRate * t, 3); };
  auto faces6 = [](double t) { return 6.0 * std::pow(kL - 2.0 * kRate * t, 2); };
  const Case cases[] = {
      {"all faces", "", cube, faces6, {"  Grain burn area             true"}},
      {"bottom inhibited", "*IB_INHIBITION\n1, 3\n*GEOMETRY_BOX\n3\n0.1, 0.1, 0.1, 0.3, 0.3, 0.161\n",
       [](double t) { return kRho * std::pow(kL - 2.0 * kRate * t, 2) * (kL - kRate * t); },
       [](double t) { return std::pow(kL - 2.0 * kRate * t, 2) + 4.0 * (kL - 2.0 * kRate * t) * (kL - kRate * t); }, {}},
      {"burn-area curve", area_curve(), [](double t) { return kRho * curve_volume(kRate * t); },
       [](double t) {
         const double h = 0.5 * kL / 8, d = kRate * t;
         const int q = static_cast<int>(d / h);
         const double y0 = 6.0 * std::pow(kL - 2.0 * q * h, 2), y1 = 6.0 * std::pow(kL - 2.0 * (q + 1) * h, 2);
         return y0 + (y1 - y0) * (d - q * h) / h;
       },
       {"  Grain volume                0.000516", "  Grain burn area curve ID    8"}},
      {"spinning", "*INITIAL_VELOCITY\nP, 1, 0, 0, 0, 0, 0, 300.0\n0.2, 0.2, 0.2, 0, 0, 0, 0\n", cube, faces6, {}},
      // The rigid grain falls at 100 m/s^2 as it burns.
      {"falling", "*CURVE\n4\n0, 100\n10, 100\n*LOAD_GRAVITY\n3, 4, 0, 0, 1.0\n", cube, faces6, {}},
      // The IB control's erosion volume fraction f: the faces recede at
      // r (1 - f) and the mass counts rho (V - f V0) / (1 - f).
      {"erosion fraction 0.5", "*IB_CONTROL\n1, 0, 0, 0, 0.5, 0, 0\n",
       [](double t) { return kRho * (std::pow(kL - kRate * t, 3) - 0.5 * kL * kL * kL) / 0.5; },
       [](double t) { return 6.0 * std::pow(kL - kRate * t, 2); },
       {"[ IB CONTROL ]", "  Coordinate system ID        0", "  Width of deactivate zone    0.0", "  Erosion volume fraction     0.5",
        "  Energy correction factor    0.0", "  Fast gas deposit            no"}},
      // A stiff grain: its mass falls by the volume of the row's step (a
      // step of 3e-5 s burns 1.5 % of the burnt mass) as its faces recede,
      // its reference shape following them.
      {"deformable", "", cube, faces6, {}, "2.0e9", 2e-2},
  };
  // (Both routes store these commands alike: the store comparison of the
  // deck routes runs a chamber with all of them.)
  for (const Case& c : cases)
    for (const Route& route : {kRoutes[0]}) {
      SCOPED_TRACE(std::string(c.label) + ", " + route.label);
      std::string deck = chamber("0, 0, 0, 0, 300, 0, 0, 0", c.extra, "0.2", "2.5e5", kE0, "3.0e-4, 1.0e-4, 0, 0", "1.5e-3");
      deck.replace(deck.find("1, 1600, 0, 0.3"), 15, std::string("1, 1600, ") + c.stiffness + ", 0.3");
      const RunResult r = run_deck(route, deck, "", "--gpu 0");
      ASSERT_EQ(r.status, 0) << r.out;
      const std::string info = out_file("korvane.info");
      for (const std::string& line : c.echo) expect_in(info, line);
      const auto burn = rows_of(out_file("powder_burn.out"));
      ASSERT_GT(burn.size(), 10u);
      const double burnt = c.mass(0.0) - c.mass(burn.back()[0]);
      ASSERT_GT(burnt, 0.01);
      ASSERT_GT(burn.back()[0], 1.4e-3);
      for (const auto& row : burn) {
        EXPECT_NEAR(row[2], c.mass(row[0]), c.tolerance * burnt) << "mass at t = " << row[0];
        EXPECT_NEAR(row[3], c.area(row[0]), 1e-3 * c.area(row[0])) << "burning area at t = " << row[0];
      }
      const auto energy = rows_of(out_file("energy.out"));
      for (const auto& row : energy) EXPECT_NEAR(row.back(), energy.front().back(), 0.02 * kE0 * burnt);
      std::vector<std::vector<double>> grain;
      for (const auto& row : rows_of(out_file("part.out")))
        if (row[1] == 1.0) grain.push_back(row);
      ASSERT_GT(grain.size(), 10u);
      if (std::string(c.label) == "spinning") {
        const double side = (kL - 2.0 * kRate * grain.back()[0]) / kL;
        EXPECT_GT(grain.front()[6], 50.0) << "kinetic energy of the spin";
        EXPECT_NEAR(grain.back()[6], grain.front()[6] * side * side, 0.01 * grain.front()[6]);
      }
      if (std::string(c.label) == "falling") {
        // The rows hold the velocities of the step before: M g (t - dt).
        const double t = grain.back()[0], M = grain.back()[3];
        EXPECT_NEAR(grain.back()[17], -M * 100.0 * t, 0.02 * M * 100.0 * t) << "momentum of the falling grain";
        EXPECT_NEAR(grain.back()[15], 0.0, 1e-4 * M * 100.0 * t);
      }
    }
}

// Half the cube, cut at the symmetry plane x = 0 (x in [0, L/2]), against
// the grid's mirror wall there, a stiff grain (held by the plane): the
// nodes on the plane recede within it and the cut face does not burn, so
// the half grain burns as half the whole one, rho (L/2 - r t)(L - 2 r t)^2,
// area (L - 2 r t)^2 + 4 (L/2 - r t)(L - 2 r t). Without the plane its cut
// face burns too: rho (L/2 - 2 r t)(L - 2 r t)^2. (The mass falls by the
// volume of the row's step, within 1 % of the burnt mass here.)
TEST_F(PowderBurn, HalfGrainOnASymmetryPlaneBurnsAsHalfTheWholeOne) {
  struct Case {
    const char* label;
    const char* plane;
    double cut;  // rate of the cut face's recession, in r
  };
  const Case cases[] = {{"symmetry plane", "*BC_SYMMETRY\n1, 0, 0, 0, 0.0\n", 0.0}, {"no plane", "", 1.0}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.label) + ", " + route.label);
      std::string deck = chamber("0, 0, 0, 0, 300, 0, 0, 0", c.plane, "0.2", "2.5e5", kE0, "3.0e-4, 1.0e-4, 0, 0", "1.5e-3");
      // The nodes' x from [0.16, 0.24] to [0, 0.04].
      const size_t a = deck.find("*NODE\n") + 6, b = deck.find("*ELEMENT_SOLID");
      std::istringstream in(deck.substr(a, b - a));
      std::ostringstream nodes;
      nodes.precision(12);
      std::string line;
      while (std::getline(in, line)) {
        int id;
        double x, y, z;
        char comma;
        std::istringstream l(line);
        l >> id >> comma >> x >> comma >> y >> comma >> z;
        nodes << id << ", " << 0.5 * (x - 0.16) << ", " << y << ", " << z << "\n";
      }
      deck = deck.substr(0, a) + nodes.str() + deck.substr(b);
      deck.replace(deck.find("0.2, 0.2, 0.2, 0, 1.0, 300"), 26, "0.02, 0.2, 0.2, 0, 1.0, 300");
      deck.replace(deck.find("1, 1600, 0, 0.3"), 15, "1, 1600, 2.0e9, 0.3");
      const RunResult r = run_deck(route, deck, "", "--gpu 0");
      ASSERT_EQ(r.status, 0) << r.out;
      const auto burn = rows_of(out_file("powder_burn.out"));
      ASSERT_GT(burn.size(), 10u);
      auto mass = [&](double t) { return kRho * (0.5 * kL - (1.0 + c.cut) * kRate * t) * std::pow(kL - 2.0 * kRate * t, 2); };
      const double burnt = mass(0.0) - mass(burn.back()[0]);
      ASSERT_GT(burnt, 0.005);
      auto area = [&](double t) {
        const double side = kL - 2.0 * kRate * t, cut = c.cut * side * side;
        return cut + side * side + 4.0 * (0.5 * kL - (1.0 + c.cut) * kRate * t) * side;
      };
      for (const auto& row : burn) {
        EXPECT_NEAR(row[2], mass(row[0]), 2e-2 * burnt) << "mass at t = " << row[0];
        // (The stiff grain's faces bulge a little under the gas: 0.14 % on
        // the plane.)
        if (c.cut == 0.0) {
          EXPECT_NEAR(row[3], area(row[0]), 2e-3 * area(row[0])) << "burning area at t = " << row[0];
        }
      }
    }
}

// The burn's state of the powder elements on the GPU path (the gas grid
// runs there): the element stress update of a model with powder stays on
// the host, and the surface temperature the burn writes into the elements'
// first state variable is what the result frames show: with no heating
// time every face takes the temperature of the gas in front of it, so each
// point shows the mean surface temperature of powder_burn.out's rows at
// the frame's time, away from the start temperature of 300 K.
TEST_F(PowderBurn, SurfaceTemperatureOfTheBurnReachesTheResultFrames) {
  const RunResult r = run_deck(kRoutes[0], chamber("0, 0, 0, 0, 300, 0, 0, 0", "", "0.2", "2.5e5", kE0, "5.0e-4, 1.0e-4, 0, 0", "1.0e-3"),
                               "", "--gpu 0");
  ASSERT_EQ(r.status, 0) << r.out;
  expect_in(out_file("korvane.info"), "  Stress update               off");
  const auto burn = rows_of(out_file("powder_burn.out"));
  ASSERT_GT(burn.size(), 5u);
  // Mean surface temperature at time t, between the rows.
  auto mean_T = [&](double t) {
    for (size_t k = 1; k < burn.size(); ++k)
      if (burn[k][0] >= t) {
        const double w = (t - burn[k - 1][0]) / (burn[k][0] - burn[k - 1][0]);
        return burn[k - 1][7] + w * (burn[k][7] - burn[k - 1][7]);
      }
    return burn.back()[7];
  };
  for (int frame : {1, 2}) {
    SCOPED_TRACE(frame);
    char name[32];
    std::snprintf(name, sizeof name, "korvane_%04d.zel", frame);
    const auto state = zel_reader::read((dir_ / "out" / name).string(), false);
    ASSERT_EQ(state.error, "");
    const auto* c = zel_reader::find(state.chunks, 1008, "Temperature", 12);
    ASSERT_NE(c, nullptr);
    const auto T = zel_reader::element_values(*c).values;
    ASSERT_EQ(T.size(), 64u) << "eight points of eight elements";
    const double expected = mean_T(5.0e-4 * frame);
    ASSERT_LT(expected, 250.0);
    for (float v : T) EXPECT_NEAR(v, expected, 0.01 * expected);
  }
}

// A fast burn (20 m/s) with the IB control's erosion volume fraction 0.5:
// the faces recede at r (1 - f), each element (side h = L/2, three faces
// burning) reaching V / V0 = f at t = h (1 - f^(1/3)) / (r (1 - f)) =
// 0.825 ms, when all eight erode with code 2 and the grain's mass is gone;
// the gas holds the whole grain's mass and runs on to the end time.
TEST_F(PowderBurn, ElementsAtTheErosionFractionErodeAndTheGasTakesTheGrain) {
  const RunResult r = run_deck(kRoutes[0],
                               chamber("0, 0, 0, 0, 300, 0, 0, 0", "*IB_CONTROL\n1, 0, 0, 0, 0.5, 0, 0\n", "20.0",
                                       "2.5e5", kE0, "1.0e-3, 5.0e-5, 0, 0", "1.0e-3"),
                               "", "--gpu 0");
  ASSERT_EQ(r.status, 0) << r.out;
  expect_in(r.out, "Number of eroded elements:  8");
  const double t_erode = 0.5 * kL * (1.0 - std::cbrt(0.5)) / (20.0 * 0.5);
  int eroded = 0;
  for (const auto& row : rows_of(out_file("eroded_elements.info"))) {
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[1], 1.0) << "part";
    EXPECT_NEAR(row[2], t_erode, 0.02 * t_erode) << "time";
    EXPECT_EQ(row[3], 2.0) << "code";
    ++eroded;
  }
  EXPECT_EQ(eroded, 8);
  const auto burn = rows_of(out_file("powder_burn.out"));
  const auto gas = rows_of(out_file("cfd.out"));
  ASSERT_GT(burn.size(), 10u);
  EXPECT_EQ(burn.back()[2], 0.0) << "grain mass";
  EXPECT_EQ(burn.back()[1], 0.0) << "no grain left burning";
  const double m0 = kRho * kL * kL * kL;
  EXPECT_NEAR(gas.back()[12] - gas.front()[12], m0, 0.01 * m0) << "gas mass";
  // The balance drifts by 0.9 % of the energy released in 0.8 ms.
  const auto energy = rows_of(out_file("energy.out"));
  for (const auto& row : energy) EXPECT_NEAR(row.back(), energy.front().back(), 0.025 * kE0 * m0);
}

// The IB load: the rigid cube straddles the grid's wall at x = 0.4 (half
// outside), so the gas pushes only its inner faces and drives it out along
// +x. With *IB_CONTROL the burning faces the gas does not reach carry the
// grain's mean pressure: while every face the gas reaches holds an
// overpressure the push stays below 1 % of the bare one. From 0.42 ms the
// chamber's rarefaction brings the gas on the faces down to about the
// ambient pressure; a face whose overpressure reaches 0 counts as not
// reached and takes the mean of the others, and the grain keeps the kick of
// those few steps (at 1 ms 16 % to 21 % of the bare push as the wave's last
// digits go), below a quarter of the bare push.
// With an activation time of 0.5 ms the bare push acts until then (the
// same momentum) and then stops growing (by less than a fifth).
TEST_F(PowderBurn, FacesTheGasDoesNotReachCarryTheGrainsMeanPressure) {
  auto run = [&](const std::string& control) {
    std::string deck = chamber("0, 0, 0, 0, 300, 0, 0, 0", control, "0.2", "2.5e5", kE0, "1.0e-3, 1.0e-4, 0, 0", "1.0e-3");
    const size_t a = deck.find("*NODE\n") + 6, b = deck.find("*ELEMENT_SOLID");
    std::istringstream in(deck.substr(a, b - a));
    std::ostringstream nodes;
    nodes.precision(12);
    std::string line;
    while (std::getline(in, line)) {
      int id;
      double x, y, z;
      char comma;
      std::istringstream l(line);
      l >> id >> comma >> x >> comma >> y >> comma >> z;
      nodes << id << ", " << x + 0.2 << ", " << y << ", " << z << "\n";
    }
    deck = deck.substr(0, a) + nodes.str() + deck.substr(b);
    deck.replace(deck.find("0.2, 0.2, 0.2, 0, 1.0, 300"), 26, "0.4, 0.2, 0.2, 0, 1.0, 300");
    const RunResult r = run_deck(kRoutes[0], deck, "", "--gpu 0");
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::vector<double>> grain;
    for (const auto& row : rows_of(out_file("part.out")))
      if (row[1] == 1.0) grain.push_back(row);
    return grain;
  };
  // x-momentum of the grain at time t.
  auto px = [](const std::vector<std::vector<double>>& rows, double t) {
    const std::vector<double>* at = &rows.front();
    for (const auto& row : rows)
      if (std::abs(row[0] - t) < std::abs((*at)[0] - t)) at = &row;
    return (*at)[15];
  };
  const auto bare = run(""), controlled = run("*IB_CONTROL\n1, 0, 0, 0, 0, 0, 0\n"),
             late = run("*IB_CONTROL\n1, 0, 0, 0, 0, 5.0e-4, 0\n");
  ASSERT_GT(bare.size(), 5u);
  ASSERT_GT(controlled.size(), 5u);
  ASSERT_GT(late.size(), 5u);
  const double P = px(bare, 1.0e-3), P_half = px(bare, 5.0e-4);
  ASSERT_GT(P, 0.01) << "the bare push";
  EXPECT_LT(std::abs(px(controlled, 4.0e-4)), 0.01 * px(bare, 4.0e-4)) << "before the rarefaction";
  EXPECT_LT(std::abs(px(controlled, 1.0e-3)), 0.25 * P);
  EXPECT_NEAR(px(late, 5.0e-4), P_half, 0.01 * P_half) << "before the activation time";
  EXPECT_LT(std::abs(px(late, 1.0e-3) - px(late, 5.0e-4)), 0.2 * (P - P_half)) << "after it";
}

// A burn rate proportional to the pressure the grain's faces see: every
// row's mean burn rate is the law at the row's mean pressure (over the
// grid's ambient 1e5 Pa), and it rises with the chamber pressure.
TEST_F(PowderBurn, BurnRateFollowsThePressureLawOfItsFunction) {
  const RunResult r = run_deck(kRoutes[0], chamber("0, 0, 0, 0, 300, 0, 0, 0", "", "5.0e-7 * p", "5.0e5", 1.0e6), "", "--gpu 0");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto burn = rows_of(out_file("powder_burn.out"));
  ASSERT_GT(burn.size(), 10u);
  for (size_t k = 1; k < burn.size(); ++k) {
    EXPECT_NEAR(burn[k][10], 5.0e-7 * (burn[k][4] + 1.0e5), 2e-4 * burn[k][10]) << "t = " << burn[k][0];
    EXPECT_GT(burn[k][10], 0.1) << "above the rate at the starting pressure";
  }
}

// The local burn: every exterior node burns by the state of its own faces
// (here all of them, at the function's 0.2 m/s) and edges and corners
// recede up to 1.2 times faster by the surface's bend, so the grain's mass
// lies between the cubes receding at r and at 1.2 r; the gas takes the
// mass the grain loses and the balance holds.
TEST_F(PowderBurn, LocalBurnRecedesEveryNodeByItsOwnFaces) {
  std::string deck = chamber("1, 0, 0, 0, 300, 0, 0, 0");
  deck.replace(deck.find("1000, 1.4, 200000, 0, 5, 0, 0, 0"), 32, "1000, 1.4, 200000, 0, 5, 0, -1.0e9, 0");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck, "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto burn = rows_of(out_file("powder_burn.out"));
    const auto gas = rows_of(out_file("cfd.out"));
    const auto energy = rows_of(out_file("energy.out"));
    ASSERT_GT(burn.size(), 10u);
    const double m0 = kRho * kL * kL * kL;
    for (size_t k = 1; k < burn.size(); ++k) {
      const double t = burn[k][0];
      EXPECT_NEAR(burn[k][10], kRate, 1e-9) << "mean node rate";
      EXPECT_LT(burn[k][2], kRho * std::pow(kL - 2.0 * kRate * t, 3)) << "edges recede faster, t = " << t;
      EXPECT_GT(burn[k][2], kRho * std::pow(kL - 2.4 * kRate * t, 3)) << "at most 1.2 times, t = " << t;
    }
    const double lost = m0 - burn.back()[2];
    EXPECT_NEAR(gas.back()[12] - gas.front()[12], lost, 0.02 * lost) << "gas mass";
    for (const auto& row : energy) EXPECT_NEAR(row.back(), energy.front().back(), 0.02 * kE0 * lost);
  }
}

TEST_F(PowderBurn, OneAndEightWorkersGiveTheSameBitsAndAContinuedRunEqualsTheUninterruptedOne) {
  write("deck.k", chamber("0, 0, 0, 0, 300, 0, 0, 0", "", "0.2", "2.5e5", kE0, "5.0e-4, 1.0e-4, 1.0e-3, 0"));
  for (const char* folder : {"one", "eight", "cont"}) fs::create_directories(dir_ / folder);
  setenv("KORVANE_GPU_EMULATION", "threads=1", 1);
  RunResult r = run_korvane("--gpu 0 -i ../deck.k -o .", (dir_ / "one").string());
  ASSERT_EQ(r.status, 0) << r.out;
  setenv("KORVANE_GPU_EMULATION", "threads=8", 1);
  r = run_korvane("--gpu 0 -i ../deck.k -o .", (dir_ / "eight").string());
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* f : {"korvane_database01.bin", "korvane_database01.dat"}) fs::copy_file(dir_ / "one" / f, dir_ / "cont" / f);
  write("cont.k", "*TIME\n2.0e-3\n*END\n");
  r = run_korvane("--gpu 0 -i ../cont.k -d korvane_database01.bin -o .", (dir_ / "cont").string());
  unsetenv("KORVANE_GPU_EMULATION");
  ASSERT_EQ(r.status, 0) << r.out;
  auto text = [&](const char* folder, const std::string& f) { return read_file_text((dir_ / folder / f).string()); };
  int compared = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "one")) {
    const std::string n = e.path().filename().string();
    const bool series = n.size() > 4 && n.substr(n.size() - 4) == ".out" && n != "dt.out";
    const bool result = n.size() > 4 && n.substr(n.size() - 4) == ".zel";
    if (!series && !result) continue;
    if (n != "korvane.zel") {
      EXPECT_TRUE(text("one", n) == text("eight", n)) << n << ": 1 and 8 workers differ";
    }
    if (fs::exists(dir_ / "cont" / n)) {
      EXPECT_TRUE(text("one", n) == text("cont", n)) << n << ": the continued run differs";
    }
    ++compared;
  }
  EXPECT_TRUE(fs::exists(dir_ / "cont" / "powder_burn.out"));
  EXPECT_GE(compared, 8);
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
      {"no gas grid", no_grid, "A powder burn needs a gas grid"},
      {"two IB controls", chamber("0, 0, 0, 0, 300, 0, 0, 0", "*IB_CONTROL\n1, 0, 0, 0, 0, 0, 0\n*IB_CONTROL\n2, 0, 0, 0, 0, 0, 0\n"),
       "Only one *IB_CONTROL command is allowed"},
      {"no burn-rate function", [] {
         std::string d = chamber();
         d.replace(d.find("1000, 1.4, 200000, 0, 5"), 23, "1000, 1.4, 200000, 0, 0");
         return d;
       }(),
       "A burning powder needs a burn-rate function"},
      {"ignition without a burning powder", [] {
         std::string d = chamber();
         d.replace(d.find("1000, 1.4, 200000, 0, 5"), 23, "1000, 1.4, 0, 0, 0");
         return d;
       }(),
       "Powder-burn commands need a burning powder material"},
      {"undefined coordinate system of the deactivation zone",
       chamber("0, 0, 0, 0, 300, 0, 0, 0", "*IB_CONTROL\n1, 77, 0.05, 0, 0, 0, 0\n"), "Invalid coordinate system ID"},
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
