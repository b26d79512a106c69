// Hinge angles of two 4-node shells on a shared edge, and the edge capsules.
#include <gtest/gtest.h>

#include <array>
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
  // The second material is filled in either way, but it is counted and used by part 2 only when
  // rigid2 is set.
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
  // Four signed edge numbers per shell, 0 where the side is not in the edge list. Shell 1 has edge
  // 2 as its first side and edge 1 as its second. Shell 2 runs its fourth side from node 5 to 2,
  // against the stored 2 to 5, hence -1.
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
  // Start of each edge's entries in ip_edge_3, counted from 1, with one closing value: edge 1 owns
  // pairs 1 and 2 (shells 1 and 2), edge 2 only pair 3 (shell 1).
  fill(ip_edge_2, std::vector<int32_t>{1, 3, 4});
  fill(ip_edge_3, std::vector<int32_t>{1, 100, 2, 100, 1, 100});
  fill(ip_part_matid, std::vector<int32_t>{1, rigid2 ? 2 : 1});
  fill(ip_mat_type, std::vector<int32_t>{1, 4});
  std::vector<double> parm(400, 0.0);
  // Each material takes 200 values, so index 200 starts the second one. Both get the same
  // constants and differ only in type.
  parm[0] = parm[200] = 7800.0;
  parm[1] = parm[201] = 2e11;
  fill(ip_mat_parm, parm);
  std::vector<double> rdata(2000, 0.0);
  // Each part takes 1000 values. The 0.01 is the shell thickness, which the capsule test meets
  // again as the half thickness 0.005.
  rdata[1] = rdata[1001] = 0.01;
  fill(ip_part_rdata, rdata);
  // Two shells with four edges of eight values each.
  fill(ip_shell_edge_cyl, std::vector<double>(64, 0.0));
}

// Turns nodes 3 and 6 about the line x = 1 by angle a, then refreshes the frames.
void fold(double a) {
  // Segments count from 1, so node n has its x, y, z at 3n - 2, 3n - 1 and 3n. The fold axis runs
  // along y, so y stays as it is.
  auto x = db_segment(ip_node_coord);
  for (int n : {3, 6}) {
    x(3 * n - 2) = 1.0 + std::cos(a);
    x(3 * n) = std::sin(a);
  }
  // The stored frames still belong to the flat position after the nodes have moved, so both are
  // formed anew.
  const ShellArrays q = shellq_arrays();
  for (int v = 1; v <= 2; ++v) shellq_direction_1(v, q.rmat + 9 * (v - 1), q.coord, q.node);
}

// Restores the control words the two-shell store sets.
class ShellStore : public ::testing::Test {
 protected:
  // These must cover every control word two_shells writes, or its counts leak into later tests of
  // the same process. A new word needs a larger saved_ and new loop limits too.
  static constexpr int kWords[] = {11, 12, 14, 16, 17, 22, 165, 166, 167, 3373, 3374};
  int32_t saved_[11];
  void SetUp() override {
    for (int k = 0; k < 11; ++k) saved_[k] = iglobal(kWords[k]);
  }
  void TearDown() override {
    for (int k = 0; k < 11; ++k) iglobal(kWords[k]) = saved_[k];
  }
};

// Angle increment at a local edge (1 to 4) of a shell. Shell 2, edge 4 is entry 8.
double dang(int element, int edge) { return db_segment(ip_shellq_dang)(4 * (element - 1) + edge); }

TEST_F(ShellStore, FoldSplitsTheRotationBetweenDeformableShells) {
  two_shells(false);
  // The call with 1 sets the reference angles; those with 0 form the increment since the call
  // before.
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
  // The fold of 0.2 is still there, so a zero here shows that the value is an increment and not
  // the total angle.
  EXPECT_NEAR(dang(1, 2), 0.0, 1e-12);
}

TEST_F(ShellStore, AgainstARigidShellTheWholeRotation) {
  two_shells(true);
  shell_angle(1);
  fold(0.2);
  shell_angle(0);
  // The shared edge is the second side of shell 1 and the fourth of shell 2. The deformable shell
  // takes the full 0.2 that two deformable shells would split into 0.1 each.
  EXPECT_NEAR(std::fabs(dang(1, 2)), 0.2, 1e-12);
  EXPECT_EQ(dang(2, 4), 0.0) << "rigid shell gets no increment";
}

TEST_F(ShellStore, EndPointsAndHalfThickness) {
  two_shells(false);
  init_shell_edge_cylinders();
  const auto c = db_segment(ip_shell_edge_cyl);
  // Shell 2, edge 2 (nodes 3 -> 6).
  const int b = 8 * 5;
  // Five records come before this one: four of shell 1 and one of shell 2. A record holds the
  // first end point in values 1 to 3, the second in 4 to 6 and the half thickness in 7 and 8, so
  // these lines check x of node 3 and y of node 6.
  EXPECT_EQ(c(b + 1), 2.0);
  EXPECT_EQ(c(b + 5), 1.0);
  EXPECT_EQ(c(b + 7), 0.005);
  fold(0.3);
  update_shell_edge_cylinders();
  // Node 3 has risen to z = sin(0.3), so the update must have read the current coordinates.
  EXPECT_NEAR(c(b + 3), std::sin(0.3), 1e-15);
  EXPECT_EQ(c(b + 8), 0.005);
}

// The two-shell store with the free edge 1-2 of shell 1 tied (node merging)
// to face 3, the square x = -0.5..1.5, z = -1..1 of the plane y = 0 on nodes
// 7 to 10.
class MergedEdge : public ShellStore {
 protected:
  static constexpr int kMore[] = {3379, 159};
  int32_t more_[2];
  void SetUp() override {
    // The base class saves its words first, because two_shells and the larger counts below
    // overwrite them.
    ShellStore::SetUp();
    for (int k = 0; k < 2; ++k) more_[k] = iglobal(kMore[k]);
    two_shells(false);
    iglobal(w::node_count) = 10;
    iglobal(w::face_count) = 3;
    iglobal(w::merge_with_shells) = 1;
    // The arrays sized for six nodes and two faces are filled again for ten nodes and three faces.
    fill(ip_node_coord, std::vector<double>{0, 0, 0, 1, 0, 0, 2, 0, 0, 0,    1, 0,  1,   1, 0,
                                            2, 1, 0, -0.5, 0, -1, 1.5, 0, -1, 1.5, 0, 1, -0.5, 0, 1});
    fill(ip_node_force, std::vector<double>(30, 0.0));
    fill(ip_node_velo, std::vector<double>(30, 0.0));
    // Nodes 1 and 2 name face 3 as the face they are tied to; 0 means not tied.
    fill(ip_node_merge_face, std::vector<int32_t>{3, 3, 0, 0, 0, 0, 0, 0, 0, 0});
    fill(ip_shell_node, std::vector<int32_t>{1, 2, 5, 4, 2, 3, 6, 5});
    fill(ip_face_1, std::vector<int32_t>{1, 2, 5, 4, 2, 0, 2, 3, 6, 5, 2, 0, 7, 8, 9, 10, 2, 0});
    fill(ip_face_norm, std::vector<double>{0, 0, 1, 0, 0, 1, 0, -1, 0});
    fill(ip_face_area, std::vector<double>{1.0, 1.0, 4.0});
  }
  void TearDown() override {
    for (int k = 0; k < 2; ++k) iglobal(kMore[k]) = more_[k];
    ShellStore::TearDown();
  }
  // Turns shell 1 about its tied edge by a (nodes 4 and 5).
  void tilt(double a) {
    auto x = db_segment(ip_node_coord);
    for (int n : {4, 5}) {
      x(3 * n - 1) = std::cos(a);
      x(3 * n) = std::sin(a);
    }
    // The face normal is stored and not derived here, so it has to turn with the nodes: (0, -sin
    // a, cos a) stays perpendicular to the tilted side (0, cos a, sin a). Only the normal of face
    // 1 is renewed.
    auto nrm = db_segment(ip_face_norm);
    nrm(2) = -std::sin(a);
    nrm(3) = std::cos(a);
  }
  std::array<double, 3> force(int n) const {
    const auto f = db_segment(ip_node_force);
    return {f(3 * n - 2), f(3 * n - 1), f(3 * n)};
  }
};

TEST_F(MergedEdge, RestoresTheAngleToTheTiedFaceWithoutNetForce) {
  shell_merge_bending(1);
  // Shell 1 lies in the plane z = 0 and the tied face in y = 0, so they meet at a right angle.
  EXPECT_NEAR(db_segment(ip_shellq_ang)(1), M_PI / 2, 1e-15) << "reference angle of the tied edge";
  EXPECT_EQ(iglobal(w::topology_changed), 1) << "merged bending renews the exterior faces every step";
  shell_merge_bending(0);
  for (int n = 1; n <= 10; ++n)
    for (double v : force(n)) EXPECT_EQ(v, 0.0) << "node " << n << " at the reference angle";
  const double delta = 0.1;
  tilt(delta);
  shell_merge_bending(0);
  // M = t^3 (0.1 E) L^2 / A (alpha0 - alpha), alpha = pi/2 + delta; nodes 4
  // and 5 take M/2 along the shell normal, which pushes them back down.
  const double M = 1e-6 * (static_cast<double>(0.1f) * 2e11) * (-delta);
  // With t = 0.01, E = 2e11 and L = A = 1, M is about -2000 and node 5 gets about -1000. The
  // factor 0.1 is taken in single precision, as it differs from the double by 1.5e-8 of its value,
  // more than the tolerance allows.
  EXPECT_NEAR(force(5)[2], 0.5 * M, 1e-9 * std::fabs(M)) << "restoring force on the far nodes";
  EXPECT_LT(force(4)[2], 0.0);
  double shell_sum[3] = {}, face_sum[3] = {}, face_norm = 0.0;
  for (int n : {1, 2, 4, 5})
    for (int c = 0; c < 3; ++c) shell_sum[c] += force(n)[c];
  for (int n : {7, 8, 9, 10})
    for (int c = 0; c < 3; ++c) {
      face_sum[c] += force(n)[c];
      face_norm += std::fabs(force(n)[c]);
    }
  // Each side must balance by itself: the tie applies a pure bending action and may push neither
  // the shell nor the face as a whole.
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(shell_sum[c], 0.0, 1e-9 * std::fabs(M)) << "net force on the shell nodes, direction " << c;
    EXPECT_NEAR(face_sum[c], 0.0, 1e-9 * std::fabs(M)) << "net force on the tied face, direction " << c;
  }
  // Zero forces on the face would also sum to zero, so their size is checked separately.
  EXPECT_GT(face_norm, 0.1 * std::fabs(M)) << "the tied face takes the reaction";
}

TEST(MergedBendingWeights, SumToZeroAlsoWhenEveryNodeLiesOnOneSide) {
  // Seen from node 1 along z, nodes 2 to 4 lie at heights 0.5, 1.5 and 2.5, all on one side. The
  // second list adds node 1 itself at height 0.
  const std::vector<double> x = {0, 0, 0, 1, 0, 0.5, 2, 0, 1.5, 3, 0, 2.5};
  const double up[3] = {0, 0, 1};
  for (const std::vector<int32_t>& list : {std::vector<int32_t>{2, 3, 4, 0}, std::vector<int32_t>{1, 2, 3, 4}}) {
    std::vector<int32_t> l = list;
    // The function is given no length, so the list is padded with zeros to the 16 entries that the
    // weights have as well.
    l.resize(16, 0);
    double w[16] = {};
    shell_merge_bending_sfun(x.data(), 1, up, l.data(), w, nullptr);
    double sum = 0.0, size = 0.0;
    // The signed sum must vanish against the sum of magnitudes, which in turn must be positive so
    // that all-zero weights fail.
    for (double v : w) sum += v, size += std::fabs(v);
    EXPECT_GT(size, 0.0);
    EXPECT_NEAR(sum, 0.0, 1e-12 * size);
  }
}

}  // namespace
