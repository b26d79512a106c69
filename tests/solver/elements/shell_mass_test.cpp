/*
 * Runs the mass routine on quadrilaterals and then on triangles over one shared nodal array, so
 * the second check builds on the first call's sums.
 */
#include "solver/elements/shell_mass.h"

#include <gtest/gtest.h>

namespace {

TEST(AddMassShell, SpreadsTheExtraMassEvenlyOverTheNodesOfLiveScaledShells) {
  // Three quadrilaterals of mass 2 on nodes 1-6: factors 1.5, 0 (none) and
  // 3 (eroded); two triangles of mass 3: factors 2 and 1 (none).
  const double qmass[3] = {2.0, 2.0, 2.0};
  const int32_t qnode[12] = {1, 2, 3, 4, 3, 4, 5, 6, 1, 2, 5, 6};
  const int32_t qfail[3] = {0, 0, 1};
  // Two words a shell, the factor first; the 7.0 would show up in the sums if the second word were
  // taken.
  const double qscale[6] = {1.5, 0.0, 0.0, 7.0, 3.0, 3.0};
  double add[6] = {0.1, 0.0, 0.0, 0.0, 0.0, 0.0};
  add_mass_shell_1(3, 4, qmass, qnode, qfail, qscale, add);
  // (1.5 - 1) * 2 / 4 = 0.25 a node; the 0.1 already there must survive.
  const double want_q[6] = {0.1 + 0.25, 0.25, 0.25, 0.25, 0.0, 0.0};
  for (int k = 0; k < 6; ++k) EXPECT_DOUBLE_EQ(add[k], want_q[k]) << "node " << k + 1 << " after the quadrilaterals";
  const double tmass[2] = {3.0, 3.0};
  const int32_t tnode[6] = {4, 5, 6, 1, 2, 3};
  const int32_t tfail[2] = {0, 0};
  const double tscale[4] = {2.0, 2.0, 1.0, 5.0};
  add_mass_shell_1(2, 3, tmass, tnode, tfail, tscale, add);
  // (2 - 1) * 3 / 3 = 1 for nodes 4-6.
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(add[k], want_q[k] + (k >= 3 ? 1.0 : 0.0), 1e-15) << "node " << k + 1 << " after the triangles";
}

}  // namespace
