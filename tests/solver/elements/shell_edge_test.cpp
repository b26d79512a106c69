// Hinge angles of two 4-node shells on a shared edge, and the edge capsules.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/elements/shell_edge.h"
#include "solver/elements/shellq.h"
#include "tests/solver/store_fill.h"

namespace {

// Shells 1-2-5-4 and 2-3-6-5 on a 2 x 1 grid; edge 1 is the shared 2-5,
// edge 2 the free 1-2. rigid2 makes the second shell rigid.
void two_shells(bool rigid2) {
  for (const char* h : {"l", "i", "r", "s", "c"}) db_memory_check::db_alloc(1000, h);
  iglobal(w::node_count) = 6;
  iglobal(w::material_count) = rigid2 ? 2 : 1;
  iglobal(w::part_count) = 2;
  iglobal(w::face_count) = 2;
  iglobal(w::edge_count) = 2;
  iglobal(w::shell_count) = 2;
  iglobal(w::shellt_count) = 0;
  iglobal(w::shellq_count) = 2;
  iglobal(w::symmetry_plane_x) = iglobal(w::symmetry_plane_y) = iglobal(w::symmetry_plane_z) = 0;
  fill(ip_node_coord, std::vector<double>{0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0});
  fill(ip_node_velo, std::vector<double>(18, 0.0));
  fill(ip_shellq_node, std::vector<int32_t>{1, 2, 5, 4, 2, 3, 6, 5});
  fill(ip_shellq_pid, std::vector<int32_t>{1, 2});
  fill(ip_shellq_to_shell, std::vector<int32_t>{1, 2});
  fill(ip_shellq_fail, std::vector<int32_t>{0, 0});
  fill(ip_shellq_edge, std::vector<int32_t>{2, 1, 0, 0, 0, 0, 0, -1});
  for (auto s : {ip_shellq_rmat}) fill(s, std::vector<double>(18, 0.0));
  for (auto s : {ip_shellq_dxi_dx, ip_shellq_lmat}) fill(s, std::vector<double>(72, 0.0));
  for (auto s : {ip_shellq_volume, ip_shellq_thick, ip_shellq_zpos}) fill(s, std::vector<double>(40, 0.0));
  for (auto s : {ip_shellq_stress, ip_shellq_strain, ip_shellq_deps}) fill(s, std::vector<double>(240, 0.0));
  for (auto s : {ip_shellq_ang, ip_shellq_dang, ip_shellq_mbend}) fill(s, std::vector<double>(8, 0.0));
  fill(ip_shellq_ang_prev, std::vector<double>(32, 0.0));
  fill(ip_shell_to_shellq, std::vector<int32_t>{1, 2});
  fill(ip_shell_to_shellt, std::vector<int32_t>{0, 0});
  fill(ip_shell_pid, std::vector<int32_t>{1, 2});
  fill(ip_shell_face, std::vector<int32_t>{1, 2});
  fill(ip_face_area, std::vector<double>{1.0, 1.0});
  fill(ip_edge_1, std::vector<int32_t>{2, 5, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0});
  fill(ip_edge_2, std::vector<int32_t>{1, 3, 4});
  fill(ip_edge_3, std::vector<int32_t>{1, 100, 2, 100, 1, 100});
  fill(ip_part_matid, std::vector<int32_t>{1, rigid2 ? 2 : 1});
  fill(ip_mat_type, std::vector<int32_t>{1, 4});
  std::vector<double> parm(400, 0.0);
  parm[0] = parm[200] = 7800.0;
  parm[1] = parm[201] = 2e11;
  fill(ip_mat_parm, parm);
  std::vector<double> rdata(2000, 0.0);
  rdata[1] = rdata[1001] = 0.01;
  fill(ip_part_rdata, rdata);
  fill(ip_shell_edge_cyl, std::vector<double>(64, 0.0));
}

// Turns nodes 3 and 6 about the line x = 1 by angle a, then refreshes the frames.
void fold(double a) {
  auto x = db_segment(ip_node_coord);
  for (int n : {3, 6}) {
    x(3 * n - 2) = 1.0 + std::cos(a);
    x(3 * n) = std::sin(a);
  }
  const ShellArrays q = shellq_arrays();
  for (int v = 1; v <= 2; ++v) shellq_direction_1(v, q.rmat + 9 * (v - 1), q.coord, q.node);
}

// Restores the control words the two-shell store sets.
class ShellStore : public ::testing::Test {
 protected:
  static constexpr int kWords[] = {11, 12, 14, 16, 17, 22, 165, 166, 167, 3373, 3374};
  int32_t saved_[11];
  void SetUp() override {
    for (int k = 0; k < 11; ++k) saved_[k] = iglobal(kWords[k]);
  }
  void TearDown() override {
    for (int k = 0; k < 11; ++k) iglobal(kWords[k]) = saved_[k];
  }
};

double dang(int element, int edge) { return db_segment(ip_shellq_dang)(4 * (element - 1) + edge); }

TEST_F(ShellStore, FoldSplitsTheRotationBetweenDeformableShells) {
  two_shells(false);
  shell_angle(1);
  shell_angle(0);
  EXPECT_NEAR(dang(1, 2), 0.0, 1e-15) << "coplanar shells at rest";
  fold(0.2);
  shell_angle(0);
  EXPECT_NEAR(std::fabs(dang(1, 2)), 0.1, 1e-12) << "shell 1 takes half the fold";
  EXPECT_NEAR(std::fabs(dang(2, 4)), 0.1, 1e-12) << "shell 2 takes half the fold";
  EXPECT_NEAR(dang(1, 2), dang(2, 4), 1e-12) << "both turn the same way about the edge";
  EXPECT_EQ(dang(1, 1), 0.0) << "free edge";
  // No further motion: no further increment.
  shell_angle(0);
  EXPECT_NEAR(dang(1, 2), 0.0, 1e-12);
}

TEST_F(ShellStore, AgainstARigidShellTheWholeRotation) {
  two_shells(true);
  shell_angle(1);
  fold(0.2);
  shell_angle(0);
  EXPECT_NEAR(std::fabs(dang(1, 2)), 0.2, 1e-12);
  EXPECT_EQ(dang(2, 4), 0.0) << "rigid shell gets no increment";
}

TEST_F(ShellStore, EndPointsAndHalfThickness) {
  two_shells(false);
  init_shell_edge_cylinders();
  const auto c = db_segment(ip_shell_edge_cyl);
  // Shell 2, edge 2 (nodes 3 -> 6).
  const int b = 8 * 5;
  EXPECT_EQ(c(b + 1), 2.0);
  EXPECT_EQ(c(b + 5), 1.0);
  EXPECT_EQ(c(b + 7), 0.005);
  fold(0.3);
  update_shell_edge_cylinders();
  EXPECT_NEAR(c(b + 3), std::sin(0.3), 1e-15);
  EXPECT_EQ(c(b + 8), 0.005);
}

}  // namespace
