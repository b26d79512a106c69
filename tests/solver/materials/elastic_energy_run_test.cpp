// End-to-end: the elastic material's energy on free bodies that ring, a
// block of solids sheared and a plate of triangular shells breathing in its
// plane, with and without a thermal card and with the viscous stress that
// selects the strain law of the energy. With no heat and no viscosity to
// speak of the points' work is all elastic: what energy.out books as plastic
// and viscous work stays at nothing while the elastic energy swings, and the
// balance holds; on both routes and both paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

// Steel at rest at its reference temperature (the thermal card's 300 K).
std::string material(bool thermal, bool law) {
  std::string m = std::string("*MAT_ELASTIC\n1, 7800.0, 2.0e11, 0.3, 0, ") + (thermal ? "3" : "0") + "\n";
  // A viscosity of 1 Pa s: the strain law of the energy, next to no stress.
  if (law) m += "0.0, 0.0, 1.0\n";
  if (thermal) m += "*PROP_THERMAL\n3, 3.6e-5, 500.0, 0.0, 0.9, 300.0, 0\n";
  return m;
}

// The free 0.1 m cube of one hexahedron, its top face set moving at 1 m/s
// along x over its bottom face at rest: it drifts and rings in shear.
std::string sheared_block(bool thermal, bool law) {
  std::string d =
      "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-4, 0.1\n*OUTPUT\n2.0e-5, 1.0e-5, 0, 0\n*NODE\n"
      "1, 0.0, 0.0, 0.0\n2, 0.1, 0.0, 0.0\n3, 0.1, 0.1, 0.0\n4, 0.0, 0.1, 0.0\n"
      "5, 0.0, 0.0, 0.1\n6, 0.1, 0.0, 0.1\n7, 0.1, 0.1, 0.1\n8, 0.0, 0.1, 0.1\n"
      "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n";
  d += material(thermal, law);
  d += "*PART\n\"block\"\n1, 1\n";
  for (int n = 5; n <= 8; ++n) d += "*INITIAL_VELOCITY\nN, " + std::to_string(n) + ", 1.0, 0.0, 0.0\n";
  return d + "*END\n";
}

// A free 0.1 m square plate, 0.01 m thick, of 4 x 4 cells of two triangular
// shells each (alternating diagonals), given the in-plane velocity 20 (x, y)
// about its centre: it breathes in its plane.
std::string breathing_plate(bool thermal, bool law) {
  const int n = 4;
  const double h = 0.1 / n;
  std::string d = "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-4, 0.1\n*OUTPUT\n2.0e-5, 1.0e-5, 0, 0\n*NODE\n";
  auto id = [&](int i, int j) { return j * (n + 1) + i + 1; };
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      d += std::to_string(id(i, j)) + ", " + std::to_string(i * h) + ", " + std::to_string(j * h) + ", 0.0\n";
  d += "*ELEMENT_SHELL\n";
  int e = 1;
  auto tri = [&](int a, int b, int c) {
    d += std::to_string(e++) + ", 1, " + std::to_string(a) + ", " + std::to_string(b) + ", " + std::to_string(c) +
         ", " + std::to_string(c) + "\n";
  };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = id(i, j), b = id(i + 1, j), c = id(i + 1, j + 1), q = id(i, j + 1);
      if ((i + j) % 2 == 0) {
        tri(a, b, c);
        tri(a, c, q);
      } else {
        tri(a, b, q);
        tri(b, c, q);
      }
    }
  d += material(thermal, law);
  d += "*PART\n\"plate\"\n1, 1, 0, 0.01\n";
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      d += "*INITIAL_VELOCITY\nN, " + std::to_string(id(i, j)) + ", " + std::to_string(20.0 * (i * h - 0.05)) +
           ", " + std::to_string(20.0 * (j * h - 0.05)) + ", 0.0\n";
  return d + "*END\n";
}

// A 40 mm cube of a rubber-like solid (E = 10 MPa, nu = 0.45) of 4 x 4 x 4
// hexahedra moving down at v onto its own bottom face, whose nodes are held
// along z from the start (they slide freely in x and y): the block is
// crushed to half its height and springs back off its bottom.
std::string crushed_block(double v) {
  const int n = 4;
  const double h = 0.04 / n;
  auto id = [&](int i, int j, int k) { return (k * (n + 1) + j) * (n + 1) + i + 1; };
  std::string d = "*UNIT_SYSTEM\nSI\n*TIME\n8.0e-4\n*OUTPUT\n1.0, 2.0e-6, 0, 0\n*NODE\n";
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i)
        d += std::to_string(id(i, j, k)) + ", " + std::to_string(i * h - 0.02) + ", " + std::to_string(j * h - 0.02) +
             ", " + std::to_string(k * h) + "\n";
  d += "*ELEMENT_SOLID\n";
  int e = 1;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        d += std::to_string(e++) + ", 1";
        for (const int c : {id(i, j, k), id(i + 1, j, k), id(i + 1, j + 1, k), id(i, j + 1, k), id(i, j, k + 1),
                            id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)})
          d += ", " + std::to_string(c);
        d += "\n";
      }
  const int layer = (n + 1) * (n + 1), all = layer * (n + 1);
  d += "*MAT_ELASTIC\n1, 1000.0, 1.0e7, 0.45\n*PART\n\"block\"\n1, 1\n";
  d += "*SET_NODE\n1\n1.." + std::to_string(layer) + "\n*SET_NODE\n2\n" + std::to_string(layer + 1) + ".." +
       std::to_string(all) + "\n";
  d += "*BC_MOTION\n\"bottom\"\n1\nNS, 1, 3, 0, 0, 0, 0.0, 0.0\n";
  d += "*INITIAL_VELOCITY\nNS, 2, 0.0, 0.0, " + std::to_string(-v) + "\n0.0, 0.0, 0.0\n";
  return d + "*END\n";
}

class ElasticEnergyRun : public DeckRunTest {};

// The stress work of a step is taken on each point's volume at the middle of
// the step. Taken on its volume at the end of the step, the crushed block's
// work came out short by a share that shrinks with the step: the balance
// ended 2.4 % below its start at 30 m/s and 18.7 % at 100 m/s (at a quarter
// of the step 4.5 %). Now it ends 0.3 % above and 2.2 % below; what the
// block still loses at 100 m/s (1.2 % at a quarter of the step) shrinks with
// the step too.
TEST_F(ElasticEnergyRun, ASoftBlockCrushedAndSpringingBackKeepsItsEnergy) {
  for (const double v : {30.0, 100.0})
    for (const char* path : {"", "--gpu 0"}) {
      SCOPED_TRACE(std::to_string(v) + " m/s" + (*path ? ", GPU path" : ", CPU path"));
      const RunResult r = run_deck(kRoutes[0], crushed_block(v), "", path);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto rows = text_series_rows(out_file("energy.out"));
      ASSERT_GE(rows.size(), 20u);
      const double entered = rows.front().back();
      ASSERT_GT(entered, 0.0);
      double largest = 0.0;
      for (const auto& row : rows) largest = std::max(largest, row[1]);
      EXPECT_GT(largest, 0.4 * entered) << "the block is crushed";
      const double end = (rows.back().back() - entered) / entered;
      EXPECT_LE(std::abs(end), v < 50.0 ? 0.01 : 0.03) << "the balance ends " << 100 * end << " % off its start";
    }
}

// Before, the strain law counted each engineering shear as a tensor shear,
// four times its energy: the sheared block showed 1.92 J of elastic energy
// out of the 1.95 J that entered (0.48 J now) and -1.44 J of plastic work,
// the plate 0.38 J against the 0.26 J its points had taken up.
TEST_F(ElasticEnergyRun, TheElasticEnergyOfARingingBodyIsTheWorkItsPointsTookUp) {
  struct Case {
    const char* name;
    std::string (*deck)(bool, bool);
    bool thermal, law;
  } cases[] = {
      {"sheared block", sheared_block, false, true},
      {"sheared block, thermal card", sheared_block, true, true},
      {"sheared block, thermal card, no viscosity", sheared_block, true, false},
      {"breathing triangle plate", breathing_plate, false, true},
      {"breathing triangle plate, thermal card", breathing_plate, true, true},
      {"breathing triangle plate, thermal card, no viscosity", breathing_plate, true, false},
  };
  for (const Case& c : cases)
    for (const char* path : {"", "--gpu 0"})
      for (const Route& route : kRoutes) {
        SCOPED_TRACE(std::string(c.name) + ", " + route.label + (*path ? ", GPU path" : ", CPU path"));
        const RunResult r = run_deck(route, c.deck(c.thermal, c.law), "", path);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto rows = text_series_rows(out_file("energy.out"));
        ASSERT_GE(rows.size(), 10u);
        const double entered = rows.front()[7];
        ASSERT_GT(entered, 0.1);
        double largest = 0.0;
        for (const auto& row : rows) {
          largest = std::max(largest, row[1]);
          EXPECT_NEAR(row[2], 0.0, 1e-3 * entered) << "plastic and viscous work at t = " << row[0];
          EXPECT_NEAR(row[1] + row[7], entered, 0.03 * entered) << "elastic and kinetic energy at t = " << row[0];
          EXPECT_NEAR(row.back(), entered, 0.03 * entered) << "balance at t = " << row[0];
        }
        EXPECT_GT(largest, 0.1 * entered) << "the body rings";
      }
}

}  // namespace
