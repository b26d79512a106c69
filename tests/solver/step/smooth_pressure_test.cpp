// Pressure smoothing on a block of metal hexahedra, and the outside measure
// of parametric points.
#include <gtest/gtest.h>

#include "tests/solver/hex_mesh_support.h"
#include "solver/store/database.h"
#include "solver/store/database_history.h"
#include "solver/store/globals.h"
#include "solver/materials/mat_history_info.h"
#include "solver/util/parloc.h"
#include "solver/step/smooth_pressure.h"

namespace {

using hex_mesh::sized;

// Two metal hexahedra side by side with the smoothing switched on.
void metal_block(int interval) {
  hex_mesh::build(2, 1, 1, 1.0, 1.0, 1.0, hex_mesh::Elastic{});
  db_segment(ip_mat_type).ptr[0] = 3;
  db_segment(ip_mat_parm).ptr[104] = 1.0;
  const int nsv = number_of_state_variables(3);
  ASSERT_GE(nsv, 31);
  sized(ip_hexl_history, int64_t{nsv} * 16);
  int64_t* lochis = db_segment(ip_hexl_lochis).ptr;
  for (int e = 0; e < 2; ++e) lochis[e] = 1 + int64_t{nsv} * 8 * e;
  sized(ip_node_psmooth, 2 * iglobal(w::node_count));
  for (auto& v : db_segment(ip_node_psmooth)) v = 0.0;
  iglobal(w::pressure_smoothing) = interval;
  iglobal(w::pressure_smoothing_countdown) = 0;
}

void hydrostatic(int element, double p) {
  double* s = db_segment(ip_hexl_stress).ptr;
  for (int q = 0; q < 8; ++q)
    for (int i = 0; i < 6; ++i) s[6 * (8 * (element - 1) + q) + i] = i < 3 ? -p : 0.0;
}

double smoothed(int element, int point) {
  double v = 0.0;
  get_history_variable(element, 2, point, 31, v);
  return v;
}

TEST(SmoothPressure, UniformPressureReachesEveryPoint) {
  metal_block(1);
  hydrostatic(1, 5e6);
  hydrostatic(2, 5e6);
  smooth_pressure_dmg();
  for (int e = 1; e <= 2; ++e)
    for (int q = 1; q <= 8; ++q) EXPECT_NEAR(smoothed(e, q), 5e6, 1e-6) << e << " " << q;
  for (double v : db_segment(ip_node_psmooth)) EXPECT_EQ(v, 0.0);
}

TEST(SmoothPressure, SharedNodesAverageAndPassesFollowTheInterval) {
  metal_block(3);
  hydrostatic(1, 3e6);
  hydrostatic(2, 9e6);
  smooth_pressure_dmg();  // pass on the first call
  // Element 1: four own corners at 3e6, four shared at 6e6: mean 4.5e6 at
  // every point of the linear hexahedron.
  for (int q = 1; q <= 8; ++q) EXPECT_NEAR(smoothed(1, q), 4.5e6, 1e-6);
  hydrostatic(1, 0.0);
  hydrostatic(2, 0.0);
  smooth_pressure_dmg();
  smooth_pressure_dmg();
  EXPECT_NEAR(smoothed(1, 1), 4.5e6, 1e-6) << "no pass between";
  smooth_pressure_dmg();  // fourth call: pass over calls 2-4
  EXPECT_NEAR(smoothed(1, 1), 0.0, 1e-6);
}

TEST(ParametricLocation, OutsideMeasure) {
  double d = 0.0;
  const double hex[4] = {1.2, 0, 0, 0}, tet[4] = {0.5, 0.6, -0.05, -0.05}, pri[4] = {0.2, 0.3, 0.5, -1.3};
  EXPECT_FALSE(parloc_inside(hex, 2, 1e-6, d));
  EXPECT_NEAR(d, 0.2, 1e-12);
  EXPECT_TRUE(parloc_inside(hex, 4, 0.25, d));
  EXPECT_TRUE(parloc_inside(tet, 3, 0.1, d));
  EXPECT_NEAR(d, 0.05, 1e-12);
  EXPECT_FALSE(parloc_inside(pri, 8, 0.1, d));
  EXPECT_NEAR(d, 0.3, 1e-12);
}

}  // namespace
