// A steel ball at 50 m/s sinking into a free elastic layer, with and without
// friction, on a soft layer (E = 6 MPa: a penalty stiffness given as the
// layer's bulk modulus over its element size lets the ball's points go a few
// millimetres deep) and on a stiff one: the
// energy balance holds on both paths and the paths agree on the kinetic
// energy. On the soft layer the CPU search once lost the deepest points of
// the contact at every search (their masters fell out of the points'
// buckets): their stored energy vanished and the balance fell in steps from
// 4.805 to 4.722 J, the ball kept 4.645 J against the GPU path's 4.462 J.
// The GPU search lost the points held deep under the layer's dented centre
// node: they lie a little beyond every face around the node, which its broad
// search measured as outside (and counted their depth twice beyond a face
// corner) and its fine search rejected as beyond the face's outline; they
// kept their stored penetration without a force and the balance fell to
// 4.756 J.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

using Rows = std::vector<std::vector<double>>;

std::string ball_on_layer(const char* modulus, const char* friction, const char* stiffness) {
  return std::string("*UNIT_SYSTEM\nSI\n*TIME\n1.0e-4\n*COMPONENT_SPHERE\n\"ball\"\n1, 1, 4, 0, 0, 0\n") +
         "0.0, 0.0, 0.0051, 0.005, 0.0\n*COMPONENT_BOX\n\"layer\"\n2, 2, 8, 8, 2, 0\n"
         "-0.02, -0.02, -0.004, 0.02, 0.02, 0.0\n*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*MAT_ELASTIC\n2, 1800.0, " +
         modulus + ", 0.3\n*PART\n1, 1\n2, 2\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -50.0\n0.0, 0.0, 0.0\n*CONTACT\n1, 0, 0\n"
         "P, 1, P, 2, " + friction + ", " + stiffness + ", 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0, 0, 0.0, 0\n*END\n";
}

// Kinetic energy of a row of energy.out (rigid, deformable, artificial
// contact mass, free nodes).
double kinetic(const std::vector<double>& row) {
  double k = 0.0;
  for (size_t c = 6; c <= 10; ++c) k += row[c];
  return k;
}

class BallOnLayerEnergy : public DeckRunTest {};

TEST_F(BallOnLayerEnergy, BalanceHoldsAndPathsAgreeOnSoftAndStiffLayers) {
  struct Case {
    const char* name;
    const char* modulus;
    const char* friction;
    const char* stiffness;  // penalty stiffness, 0.0 automatic
    double balance;  // largest drift of the balance, share of what entered
    double contact;  // the paths' contact elastic energies at the end, share
  };
  // The stiff layer's balance dips by about 4 % while the contact carries
  // most of the load (both paths alike); the soft layer's holds within
  // 0.1 % on both. On the soft layer the GPU path's contact elastic energy
  // ends 2.6 % below the CPU path's: its search ranks a point's faces by
  // their gap, and a point under the dented centre node moves between faces
  // of nearly equal gaps where the CPU path keeps its last face.
  // The soft layer's penalty is given as the layer's bulk modulus over its
  // element size, which lets the ball's points a few millimetres deep (the
  // automatic stiffness holds them near the surface and crushes the layer
  // instead).
  const Case cases[] = {{"soft layer", "6.0e6", "0.0", "1.7e9", 0.002, 0.03},
                        {"soft layer with friction", "6.0e6", "0.3", "1.7e9", 0.002, 0.03},
                        {"stiff layer", "6.0e9", "0.0", "0.0", 0.05, 0.02},
                        {"stiff layer with friction", "6.0e9", "0.3", "0.0", 0.05, 0.02}};
  for (const Case& c : cases) {
    const std::string deck = ball_on_layer(c.modulus, c.friction, c.stiffness);
    double end_kinetic[2] = {0.0, 0.0}, end_contact[2] = {0.0, 0.0};
    int k = 0;
    for (const char* path : {"", "--gpu 0"}) {
      const std::string label = std::string(c.name) + (*path ? ", GPU path" : ", CPU path");
      const RunResult r = run_deck(kRoutes[0], deck, "", path);
      ASSERT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
      const Rows rows = text_series_rows(out_file("energy.out"));
      ASSERT_GT(rows.size(), 20u) << label;
      const double entered = rows.front().back();
      ASSERT_GT(entered, 4.0) << label << ": the ball's kinetic energy";
      double contact = 0.0;
      for (const auto& row : rows) {
        EXPECT_NEAR(row.back(), entered, c.balance * entered) << label << ": energy balance at " << row[0];
        EXPECT_GE(row[14], 0.0) << label << ": contact elastic energy at " << row[0];
        contact = std::max(contact, row[14]);
      }
      EXPECT_GT(contact, 0.005 * entered) << label << ": the contact takes the impact up";
      end_contact[k] = rows.back()[14];
      end_kinetic[k++] = kinetic(rows.back());
    }
    EXPECT_NEAR(end_kinetic[1], end_kinetic[0], 0.02 * end_kinetic[0])
        << c.name << ": kinetic energy at the end, CPU " << end_kinetic[0] << " J, GPU " << end_kinetic[1] << " J";
    // The stiff layer's contact holds a few 1e-5 J at the end, the ball
    // leaving it: the paths agree on it within 1e-5 of what entered.
    EXPECT_NEAR(end_contact[1], end_contact[0], c.contact * end_contact[0] + 1e-5 * 4.805)
        << c.name << ": contact elastic energy at the end, CPU " << end_contact[0] << " J, GPU " << end_contact[1]
        << " J";
  }
}

}  // namespace
