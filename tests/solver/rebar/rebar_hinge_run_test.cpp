// End-to-end: the hinges of bending-stiff bars through the binary, on both
// deck routes, against the closed form of a bar that bends at one node.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"
#include "tests/support/deck_run.h"

namespace {

const std::string kSwing = std::string(KORVANE_TEST_DECKS) + "/rebar/hinge_swing.k";
const std::string kSpin = std::string(KORVANE_TEST_DECKS) + "/rebar/hinge_spin.k";

constexpr double kPi = 3.14159265358979;
constexpr double kE = 200e9, kRho = 7850.0, kD = 0.02, kL = 0.5;

class RebarHingeRun : public DeckRunTest {};

// Times at which a column of node.out rows of one node changes sign.
std::vector<double> crossings(const std::vector<std::vector<double>>& rows, size_t column) {
  std::vector<double> out;
  for (size_t i = 1; i < rows.size(); ++i) {
    const double a = rows[i - 1][column], b = rows[i][column];
    if (a * b < 0.0) out.push_back(rows[i - 1][0] + (rows[i][0] - rows[i - 1][0]) * a / (a - b));
  }
  return out;
}

TEST_F(RebarHingeRun, ABarBentAtItsMiddleNodeSwingsWithTheHingeStiffness) {
  // The hinge turns the bend angle into the moment M = 2 E I (phi - theta0) /
  // (L1 + L2), E I of the round bar. In the symmetric mode the ends (mass
  // rho A L / 2) and the middle node (rho A L) move apart by 2 u, the bend is
  // 4 u / L and each end feels M / L: omega^2 = 8 E I / (rho A L^4). The
  // hinge's elastic energy takes the whole kinetic energy at the turns.
  const double I = kPi * std::pow(kD, 4) / 64.0, A = 0.785398 * kD * kD;
  const double omega = std::sqrt(8.0 * kE * I / (kRho * A * std::pow(kL, 4)));
  const double period = 2.0 * kPi / omega;
  const double ke0 = 0.5 * kRho * A * kL * (2.0 * 0.5 * 0.01 * 0.01 + 0.01 * 0.01);
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, read_file_text(kSwing));
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out;
    const auto nodes = text_series_rows(out_file("node.out"));
    const auto bars = text_series_rows(out_file("rebar.out"));
    const auto energy = text_series_rows(out_file("energy.out"));
    ASSERT_GE(nodes.size(), 150u) << route.label;
    // The end node's transverse velocity (column vy) crosses zero every half
    // period.
    const std::vector<double> z = crossings(nodes, 9);
    ASSERT_GE(z.size(), 3u) << route.label;
    for (size_t i = 1; i < z.size(); ++i)
      EXPECT_NEAR(2.0 * (z[i] - z[i - 1]), period, 5e-3 * period) << route.label << ": half period " << i;
    EXPECT_NEAR(bars.front()[3], ke0, 1e-4 * ke0) << route.label << ": kinetic energy at the start";
    double peak = 0.0;
    for (const auto& b : bars) peak = std::max(peak, b[4]);
    EXPECT_NEAR(peak, ke0, 0.01 * ke0) << route.label << ": hinge energy at the turns";
    // The balance holds what the run started with.
    for (const auto& e : energy)
      EXPECT_NEAR(e.back(), energy.front().back(), 0.01 * ke0) << route.label << " at t = " << e[0];
    EXPECT_NEAR(energy.front().back(), ke0, 1e-3 * ke0) << route.label;
  }
}

TEST_F(RebarHingeRun, AHingeWhoseTrussIsDeletedCarriesNoMoment) {
  // The second truss in a part of its own, deleted by *COUPLING_REBAR: the
  // end of the first truss keeps the transverse velocity it started with.
  std::string deck = read_file_text(kSwing);
  auto swap = [&](const std::string& from, const std::string& to) {
    const size_t at = deck.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    deck.replace(at, from.size(), to);
  };
  swap("2, 2, 202, 203, 0", "2, 3, 202, 203, 0");
  swap("\"bar\"\n2, 2, 0, 0.02\n", "\"bar\"\n2, 2, 0, 0.02\n\"cut bar\"\n3, 2, 0, 0.02\n");
  swap("*END", "*COUPLING_REBAR\n\"cut\"\n1\nP, 3, P, 9, 0\n*END");
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out;
    expect_in(out_file("korvane.info"), "  Deleted rebar elements      1\n");
    const auto nodes = text_series_rows(out_file("node.out"));
    ASSERT_GE(nodes.size(), 150u);
    for (const auto& row : nodes) EXPECT_NEAR(row[9], 0.01, 1e-6) << route.label << " at t = " << row[0];
  }
}

TEST_F(RebarHingeRun, ABentBarSpinningInItsPlaneKeepsItsAngle) {
  // A right-angle bend spun at 10 rad/s about its centre of mass: the hinge
  // follows the rotation and only the centrifugal forces bend it, by M / k
  // with M = m_end omega^2 (L / 4) L (each end mass pulled across its arm)
  // and k = E I / L, at most twice that as the load comes on suddenly.
  const double I = kPi * std::pow(kD, 4) / 64.0, A = 0.785398 * kD * kD, spin = 10.0;
  const double m_end = 0.5 * kRho * A * kL;
  const double bend = m_end * spin * spin * (0.25 * kL) * kL / (kE * I / kL);
  for (const Route& route : kRoutes) {
    RunResult r = run_deck(route, read_file_text(kSpin));
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out;
    std::map<double, std::map<int, std::vector<double>>> at;
    for (const auto& row : text_series_rows(out_file("node.out"))) at[row[0]][static_cast<int>(row[1])] = row;
    ASSERT_GE(at.size(), 100u);
    double worst = 0.0, turned = 0.0, t_end = 0.0;
    for (const auto& [t, by] : at) {
      const auto &a = by.at(201), &b = by.at(202), &c = by.at(203);
      const double u[2] = {a[2] - b[2], a[3] - b[3]}, v[2] = {c[2] - b[2], c[3] - b[3]};
      const double angle = std::acos((u[0] * v[0] + u[1] * v[1]) / std::hypot(u[0], u[1]) / std::hypot(v[0], v[1]));
      worst = std::max(worst, std::fabs(angle - 0.5 * kPi));
      turned = std::atan2(v[1], v[0]) - 0.5 * kPi;
      t_end = t;
    }
    EXPECT_LT(worst, 2.5 * bend) << route.label << ": the bend angle drifts from the right angle";
    EXPECT_GT(worst, 0.5 * bend) << route.label << ": the centrifugal bend is missing";
    // The arm from the hinge to the far end turned with the bar.
    const double wrapped = std::remainder(turned - spin * t_end, 2.0 * kPi);
    EXPECT_LT(std::fabs(wrapped), 2.0 * bend) << route.label;
    const auto bars = text_series_rows(out_file("rebar.out"));
    for (const auto& b : bars) EXPECT_NEAR(b[3], bars.front()[3], 1e-3 * bars.front()[3]) << route.label;
    const auto energy = text_series_rows(out_file("energy.out"));
    for (const auto& e : energy)
      EXPECT_NEAR(e.back(), energy.front().back(), 1e-4 * energy.front().back()) << route.label << " at t = " << e[0];
  }
}

}  // namespace
