// End-to-end: elements turned into gas cells on the GPU path (host back
// end). A removed solid of a part with gas data (*ACTIVATE_ELEMENTS) frees
// the blocked cells inside it and fills them with the part's gas or
// explosive, carrying none of the element's own mass, energy or momentum; a
// deferred *CFD_DETONATION of the part then times the explosive cells by
// distance over detonation speed. An eroded explosive element (JWL) hands
// its products to the cells inside it: codes 2 and 3 keep its mass and
// energy when the cells can hold it, a programmed deactivation (code 6)
// replaces the cells' contents with the element's state.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/cfd/gas_rows.h"
#include "tests/support/deck_run.h"

namespace {

using gas_rows::rows_of;

class GasCells : public DeckRunTest {
 protected:
  RunResult run(const Route& route, const std::string& deck) const { return run_deck(route, deck, "", "--gpu 0"); }
  // Time of the first eroded element of eroded_elements.info and its code.
  void erosion(double& time, int& code) const {
    const auto rows = rows_of(out_file("eroded_elements.info"));
    ASSERT_FALSE(rows.empty());
    time = rows[0][2];
    code = static_cast<int>(rows[0][3]);
  }
};

// A 2 x 2 x 2 block of steel hexahedra over [0.4, 0.6] x [0.15, 0.35]^2 in
// a grid of 0.05 cells, blocking the 64 cells inside it, removed at 1e-4.
// `gas` is the command that gives the block's part its gas data.
std::string block_deck(const std::string& gas, bool moving, int airfill, const std::string& extra = "") {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n1.6e-4\n*OUTPUT\n1.0e-4, 2.0e-6, 0, 0\n*NODE\n";
  int id = 0;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) d << ++id << ", " << 0.4 + 0.1 * i << ", " << 0.15 + 0.1 * j << ", " << 0.15 + 0.1 * k << "\n";
  d << "*ELEMENT_SOLID\n";
  auto node = [](int i, int j, int k) { return 1 + i + 3 * j + 9 * k; };
  int e = 0;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i)
        d << ++e << ", 1, " << node(i, j, k) << ", " << node(i + 1, j, k) << ", " << node(i + 1, j + 1, k) << ", "
          << node(i, j + 1, k) << ", " << node(i, j, k + 1) << ", " << node(i + 1, j, k + 1) << ", "
          << node(i + 1, j + 1, k + 1) << ", " << node(i, j + 1, k + 1) << "\n";
  d << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"block\"\n1, 1\n";
  if (moving) d << "*INITIAL_VELOCITY\nP, 1, 10.0, 0.0, 0.0\n";
  d << "*GEOMETRY_PART\n10\n1\n*ACTIVATE_ELEMENTS\n1, P, 1, 0.0, 1.0e-4, 0.0, 0, 0\n0, 0\n"
       "*CFD_DOMAIN\n1, 2\nP, 1, 0.05, "
    << airfill << ", 5, 0, 0, 0\n0.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n"
    << gas << extra << "*END\n";
  return d.str();
}

// The row of a series file just after time t.
const std::vector<double>* row_after(const std::vector<std::vector<double>>& rows, double t) {
  for (const auto& r : rows)
    if (r[0] > t) return &r;
  return nullptr;
}

TEST_F(GasCells, ARemovedElementLeavesItsPartsGasAndNoneOfItsOwnState) {
  // The block moves at 10 m/s through an empty grid; its part's gas is at
  // rho 3, gamma 1.4, e0 7.5e5 (p = 3e5).
  const std::string deck = block_deck("*CFD_GAS\n1\nUSER, 10, 1\n3.0, 1.4, 7.5e5, 0, 0\n", true, 0);
  const double V = 0.05 * 0.05 * 0.05, cells = 64.0, u = 10.0;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, deck);
    ASSERT_EQ(r.status, 0) << r.out;
    expect_in(r.out, "Deactivating 8 elements");
    const auto series = rows_of(out_file("cfd.out"));
    const auto* before = row_after(series, 9.0e-5);
    const auto* after = row_after(series, 1.0e-4);
    ASSERT_TRUE(before && after);
    // Before: an empty grid.
    EXPECT_EQ((*before)[2], 0.0);
    EXPECT_LT((*before)[12], 1e-5);
    // After the first gas step: the part's gas in the 64 freed cells, with
    // the block's velocity. The block's own 62.4 kg, its 3120 J of motion and
    // its momentum of 624 Ns are not in the grid.
    EXPECT_NEAR((*after)[12] - (*before)[12], 3.0 * cells * V, 1e-4 * 3.0 * cells * V) << "gas mass";
    EXPECT_NEAR((*after)[2], 7.5e5 * cells * V, 1e-4 * 7.5e5 * cells * V) << "internal energy";
    EXPECT_NEAR((*after)[3], 0.5 * 3.0 * u * u * cells * V, 1e-3 * 0.5 * 3.0 * u * u * cells * V) << "kinetic energy";
    EXPECT_NEAR((*after)[7], 3.0 * u * cells * V, 1e-4 * 3.0 * u * cells * V) << "x-momentum";
    EXPECT_EQ((*after)[4], 0.0) << "no explosive";
    // The gas entered the model: the energy balance of energy.out holds.
    const auto energy = rows_of(out_file("energy.out"));
    const auto* e0 = row_after(energy, 9.0e-5);
    const auto* e1 = row_after(energy, 1.0e-4);
    ASSERT_TRUE(e0 && e1);
    EXPECT_NEAR(e1->back(), e0->back(), 1e-4 * e0->back()) << "energy balance";
  }
}

TEST_F(GasCells, RemovedExplosiveWaitsForItsPartsDetonationAndBurnsAtDistanceOverSpeed) {
  // TNT (rho 1630, E0 7e9 per volume, D 6930) from the part, in air; the
  // part's detonation point at the block's centre, due from the start,
  // fires when the block is removed.
  const std::string deck = block_deck("*CFD_HE\n1\nTNT, 10, 1\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0\n", false, 1,
                                      "*CFD_DETONATION\n1\n0.5, 0.25, 0.25, 0.0, 0.0, 1, 1, 0\n0\n");
  const double V = 0.05 * 0.05 * 0.05, E0 = 7.0e9, D = 6930.0;
  // Cell-centre distances from the point: 8 cells at each corner distance,
  // 24 at each of the two middle ones.
  const double a = 0.025, b = 0.075;
  const double dist[4] = {std::sqrt(3 * a * a), std::sqrt(2 * a * a + b * b), std::sqrt(a * a + 2 * b * b),
                          std::sqrt(3 * b * b)};
  const int count[4] = {8, 24, 24, 8};
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, deck);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto series = rows_of(out_file("cfd.out"));
    const auto* before = row_after(series, 9.0e-5);
    const auto* placed = row_after(series, 1.0e-4);
    ASSERT_TRUE(before && placed);
    EXPECT_EQ((*before)[4], 0.0);
    // The explosive holds its energy back until the front reaches it.
    EXPECT_NEAR((*placed)[4], E0 * 64 * V, 1e-4 * E0 * 64 * V) << "undetonated energy at the removal";
    EXPECT_NEAR((*placed)[12] - (*before)[12], 1630.0 * 64 * V, 1e-3 * 1630.0 * 64 * V) << "explosive mass";
    // The removal time: the first row with explosive.
    double t0 = 0.0;
    for (const auto& row : series)
      if (row[4] > 0.0) {
        t0 = row[0];
        break;
      }
    // Every later row: the cells whose distance over D has passed have given
    // up their energy, the others hold it (rows near a front are skipped;
    // what the gas carries off before its cell burns stays with it).
    int checked = 0;
    for (const auto& row : series) {
      if (row[0] <= t0) continue;
      const double s = row[0] - t0;
      bool near_front = false;
      int burnt = 0;
      for (int q = 0; q < 4; ++q) {
        if (std::abs(s - dist[q] / D) < 1.5e-6) near_front = true;
        if (dist[q] / D < s) burnt += count[q];
      }
      if (near_front) continue;
      EXPECT_NEAR(row[4], E0 * V * (64 - burnt), 0.5 * E0 * V) << "undetonated energy at t = " << row[0];
      ++checked;
    }
    EXPECT_GT(checked, 5);
  }
}

// A JWL element [lo, hi]^3 whose lower face is held and whose upper face
// slides along x at 10 m/s (simple shear: its volume stays), detonated at
// its centre. Its products: rho0 3, A = B = 0, omega 0.4, E0 such that the
// cells it may fill (8 cells of 0.01, 1.953125 times its volume) sit at the
// ambient pressure. `end` is an erosion criterion (code 2) or a
// deactivation (code 6). A gas sensor sits in one of the cells.
std::string shear_deck(const std::string& end) {
  const double lo = 0.042, hi = 0.058, m = 0.5 * (lo + hi);
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n1.6e-4\n*OUTPUT\n2.0e-5, 2.0e-6, 0, 0\n*NODE\n";
  const double c[8][3] = {{lo, lo, lo}, {hi, lo, lo}, {hi, hi, lo}, {lo, hi, lo},
                          {lo, lo, hi}, {hi, lo, hi}, {hi, hi, hi}, {lo, hi, hi}};
  for (int i = 0; i < 8; ++i) d << i + 1 << ", " << c[i][0] << ", " << c[i][1] << ", " << c[i][2] << "\n";
  d << "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n"
       "*PART\n\"charge\"\n1, 1\n*MAT_EXPLOSIVE_JWL\n\"weak\"\n"
       "1, 3.0, 1.0e8, 0.3, 0, 0, 0, 0\n50.0e6, 30.0e6, 20.0, 0, 0, 0, 0, 0\n"
       "0, 0, 4.15, 0.95, 0.4, 488281.25, 6930, 0\n"
       "*DETONATION\n1, 0\nP, 1, "
    << m << ", " << m << ", " << m
    << ", 0, 0, 0\n0\n*SET_NODE\n10\n1, 2, 3, 4\n*SET_NODE\n20\n5, 6, 7, 8\n*CURVE\n7\n0.0, 1.0\n1.0, 1.0\n"
       "*BC_MOTION\n1\nNS, 10, 7, 0, 0, 0, 0.0, 0.0\n*BC_MOTION\n2\nNS, 20, 5, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 10.0, 0\n"
       "*OUTPUT_SENSOR\n\"inside\"\n1, -10, 0.045, 0.045, 0.045, 0.0, 0, 0, 0\n"
    << end
    << "*CFD_DOMAIN\n1, 2\n0, 0, 0.01, 1, 5, 0, 0, 0\n0.0, 0.0, 0.0, 0.1, 0.1, 0.1, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n"
       "*END\n";
  return d.str();
}

TEST_F(GasCells, ErodedExplosiveKeepsItsMassAndEnergyOrReplacesTheCellsWhenDeactivated) {
  const double V0 = 0.016 * 0.016 * 0.016, V = 1e-6, rho0 = 3.0, E0 = 488281.25, omega = 0.4;
  const double phi = V0 / (8 * V);
  struct Case {
    const char* name;
    std::string end;
    int code;
    double fill;  // the cells' share of the element's density and energy
  };
  const Case cases[] = {
      {"large geometric strain", "*EROSION_CRITERION\n1\nP, 1, 0, 0.05, 0, 0, 0, 0\n", 2, phi},
      {"programmed deactivation", "*ACTIVATE_ELEMENTS\n1, P, 1, 0.0, 1.4e-4, 0.0, 0, 0\n0, 0\n", 6, 1.0},
  };
  for (const Case& k : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(k.name) + ", " + route.label);
      const RunResult r = run(route, shear_deck(k.end));
      ASSERT_EQ(r.status, 0) << r.out;
      double t = 0.0;
      int code = 0;
      erosion(t, code);
      EXPECT_EQ(code, k.code);
      // The grid's mass: the air of the 8 cells gives way to the products,
      // rho0 V0 (the element's mass) for code 2, rho0 8 V for code 6.
      const auto series = rows_of(out_file("cfd.out"));
      const auto* before = row_after(series, t - 3e-6);
      const auto* after = row_after(series, t - 1e-9);
      ASSERT_TRUE(before && after);
      const double gained = k.fill * rho0 * 8 * V - 1.2 * 8 * V;
      EXPECT_NEAR((*after)[12] - (*before)[12], gained, 3e-7) << "gas mass";
      // The sensor's cell after the first gas step: products at the share of
      // the element's density, at omega times the share of its energy.
      const auto rows = rows_of(out_file("cfd_sensor.out"));
      const auto* s = row_after(rows, t - 1e-9);
      ASSERT_TRUE(s);
      EXPECT_NEAR((*s)[11], k.fill * rho0, 0.01 * k.fill * rho0) << "products density";
      EXPECT_NEAR((*s)[9] + 1e5, omega * k.fill * E0, 0.01 * omega * k.fill * E0) << "pressure";
      // The velocity of the cell's centre in the element (1/8 of the way up):
      // 1.875 m/s along x, kept where the products sit at the ambient
      // pressure (code 6 puts them at twice that, and they expand).
      if (k.code == 2) {
        EXPECT_NEAR((*s)[5], 1.875, 0.02) << "velocity";
      }
    }
  }
}

}  // namespace
