// Prescribed nodal motion per step on one elastic hexahedron: held directions,
// velocities by curve and motion in a rotated local system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "solver/bc/bc_motion.h"
#include "solver/step/compute.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/geometry/set_definitions.h"
#include "tests/solver/database_test_support.h"
#include "tests/solver/hex_mesh_support.h"
#include "tests/solver/mesh_setup_support.h"
#include "tests/solver/store_fill.h"

namespace {

struct Record {
  int32_t node, dof, curve, kind, command, csys;
  double scale;
};

class BcMotionStep : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    hex_mesh::build(1, 1, 1, 0.5, 0.5, 0.5, hex_mesh::Elastic{});
    for (auto s : {ip_node_eforce, ip_node_precoord}) hex_mesh::sized(s, 3 * iglobal(w::node_count));
    for (auto s : {ip_node_rigid}) hex_mesh::sized(s, iglobal(w::node_count));
    hex_mesh::sized(ip_node_predir, 3 * iglobal(w::node_count));
    rglobal(w::end_time) = 1.0;
    rglobal(w::series_interval) = 1e20;
  }
  // Records grouped by degree of freedom and node as the set-up leaves them.
  static void records(std::vector<Record> list, int32_t commands) {
    const int32_t n = iglobal(w::node_count);
    std::stable_sort(list.begin(), list.end(),
                     [](const Record& a, const Record& b) { return std::tie(a.dof, a.node) < std::tie(b.dof, b.node); });
    std::vector<int32_t> ptr(6 * (n + 1), 0), ip;
    std::vector<double> rp;
    const double* x = db_segment(ip_node_coord).ptr;
    int32_t at = 1;
    for (int32_t d = 1; d <= 6; ++d)
      for (int32_t node = 1; node <= n + 1; ++node) {
        ptr[6 * (node - 1) + d - 1] = at;
        for (const Record& r : list)
          if (r.dof == d && r.node == node) {
            ip.insert(ip.end(), {r.curve, r.kind, r.command, r.csys, r.node, 0, 0, 0, 0, 0});
            rp.insert(rp.end(), {r.scale, 0.0, 1e20, x[3 * (node - 1)], x[3 * (node - 1) + 1], x[3 * (node - 1) + 2],
                                 0.0, 0.0, 0.0, 0.0});
            ++at;
          }
      }
    fill(ip_node_ptr_pre, ptr);
    fill(ip_node_ipresc, ip);
    fill(ip_node_rpresc, rp);
    fill(ip_presc_data, std::vector<double>(100 * commands, 0.0));
    std::vector<int32_t> ids(commands);
    for (int32_t k = 0; k < commands; ++k) ids[k] = k + 1;
    fill(ip_presc_id, ids);
    iglobal(w::motion_node_records) = static_cast<int32_t>(list.size());
    iglobal(w::motion_commands) = commands;
  }
  // Tabulated curve 1 (user id 5) through the points (t, y).
  static void curve(const std::vector<double>& points) {
    const int32_t np = static_cast<int32_t>(points.size() / 2);
    std::vector<int> idat(20, 0);
    idat[0] = 5, idat[1] = 1, idat[2] = np, idat[3] = 1;
    fill(ip_lc_idat, idat);
    fill(ip_lc_rdat, std::vector<double>(20, 0.0));
    fill(ip_lc_val, points);
    fill(ip_lc_u2i, std::vector<int>{0, 0, 0, 0, 1});
    iglobal(w::largest_curve_id) = 5;
    iglobal(w::curve_count) = 1;
    iglobal(w::curve_records) = 1;
  }
  // One pass of the explicit step with both phases of the prescribed motion.
  static double step() {
    compute_dxi_dx();
    compute_strain();
    mat_main();
    compute_internal_forces();
    compute_face_area(0);
    compute_element_size();
    compute_time_step_size();
    bc_motion_node(1);
    compute_acceleration();
    bc_motion_node(2);
    time_integration();
    rglobal(w::time) += rglobal(w::dt);
    iglobal(w::pass_counter) += 1;
    return rglobal(w::dt);
  }
  static double* v() { return db_segment(ip_node_velo).ptr; }
  static double* x() { return db_segment(ip_node_coord).ptr; }
  static const double* x0() { return db_segment(ip_node_ini_coord).ptr; }
};

TEST_F(BcMotionStep, ConstraintCodesHoldTheirDirectionsOverARun) {
  // Node k carries code k - 1; every node starts with its own velocity so the
  // element deforms and the free directions feel forces.
  std::vector<Record> list;
  for (int32_t node = 1; node <= 8; ++node)
    for (int d = 0; d < 3; ++d)
      if (active_symm_plane[node - 1][d]) list.push_back({node, d + 1, 0, 0, node, 0, 0.0});
  records(list, 8);
  for (int i = 0; i < 8; ++i)
    for (int d = 0; d < 3; ++d) v()[3 * i + d] = 3.0 + i + 2.0 * d;
  for (int s = 0; s < 200; ++s) {
    step();
    for (int i = 0; i < 8; ++i)
      for (int d = 0; d < 3; ++d)
        if (active_symm_plane[i][d]) {
          ASSERT_EQ(v()[3 * i + d], 0.0) << "code " << i << " direction " << d << " step " << s;
          ASSERT_EQ(x()[3 * i + d], x0()[3 * i + d]) << "code " << i << " direction " << d << " step " << s;
        }
  }
  for (int i = 0; i < 8; ++i)
    for (int d = 0; d < 3; ++d)
      if (!active_symm_plane[i][d]) {
        EXPECT_GT(std::fabs(x()[3 * i + d] - x0()[3 * i + d]), 1e-6) << "free direction stuck: code " << i << " dir " << d;
      }
}

TEST_F(BcMotionStep, VelocityByCurveIntegratesToTheDisplacement) {
  // v(t) = 2000 t along x for all nodes, y and z held: u(t) = 1000 t^2.
  curve({0.0, 0.0, 1e-3, 2.0});
  std::vector<Record> list;
  for (int32_t node = 1; node <= 8; ++node) {
    list.push_back({node, 1, 1, 1, 1, 0, 1.0});
    list.push_back({node, 2, 0, 0, 1, 0, 0.0});
    list.push_back({node, 3, 0, 0, 1, 0, 0.0});
  }
  records(list, 1);
  double dt_max = 0.0;
  while (rglobal(w::time) < 1e-3) dt_max = std::max(dt_max, step());
  const double t = rglobal(w::time), exact = 1000.0 * t * t;
  // A left sum of a ramp lags the integral by at most v(t) dt / 2.
  for (int i = 0; i < 8; ++i) {
    const double u = x()[3 * i] - x0()[3 * i];
    EXPECT_NEAR(u, exact, 1000.0 * t * dt_max) << "node " << i + 1;
    EXPECT_EQ(x()[3 * i + 1], x0()[3 * i + 1]);
  }
  const double* block = db_segment(ip_presc_data).ptr;
  EXPECT_NEAR(block[12], x()[0] - x0()[0], 1e-12) << "booked displacement";
}

TEST_F(BcMotionStep, MotionInARotatedSystemFollowsItsAxis) {
  // System 1: local x along (cos 30, sin 30, 0); velocity 1 along local x,
  // local y and z held.
  const double c = std::cos(M_PI / 6.0), s = std::sin(M_PI / 6.0);
  std::vector<int32_t> idat(20, 0);
  idat[0] = 9;
  fill(ip_csys_idat, idat);
  std::vector<double> rdat(100, 0.0);
  const double axes[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
  for (int k = 0; k < 9; ++k) rdat[3 + k] = axes[k];
  fill(ip_csys_rdat, rdat);
  curve({0.0, 1.0, 1.0, 1.0});
  std::vector<Record> list;
  for (int32_t node = 1; node <= 8; ++node) {
    list.push_back({node, 1, 1, 1, 1, 1, 1.0});
    list.push_back({node, 2, 0, 0, 1, 1, 0.0});
    list.push_back({node, 3, 0, 0, 1, 1, 0.0});
  }
  records(list, 1);
  for (int k = 0; k < 50; ++k) step();
  const double t = rglobal(w::time);
  for (int i = 0; i < 8; ++i) {
    const double u[3] = {x()[3 * i] - x0()[3 * i], x()[3 * i + 1] - x0()[3 * i + 1], x()[3 * i + 2] - x0()[3 * i + 2]};
    EXPECT_NEAR(u[0], c * t, 1e-12 * t + 1e-15) << "node " << i + 1;
    EXPECT_NEAR(u[1], s * t, 1e-12 * t + 1e-15) << "node " << i + 1;
    EXPECT_NEAR(u[2], 0.0, 1e-15) << "node " << i + 1;
  }
}

TEST_F(BcMotionStep, DisplacementCurveCountsFromZeroAtTheStart) {
  // A constant displacement of 1e-3 along x: the value at the start counts as
  // 0, so the first step moves the nodes by 1e-3 and later steps not at all.
  curve({0.0, 1e-3, 1.0, 1e-3});
  std::vector<Record> list;
  for (int32_t node = 1; node <= 8; ++node) {
    list.push_back({node, 1, 1, 2, 1, 0, 1.0});
    list.push_back({node, 2, 0, 0, 1, 0, 0.0});
    list.push_back({node, 3, 0, 0, 1, 0, 0.0});
  }
  records(list, 1);
  for (int k = 1; k <= 10; ++k) {
    step();
    for (int i = 0; i < 8; ++i) ASSERT_NEAR(x()[3 * i] - x0()[3 * i], 1e-3, 1e-15) << "node " << i + 1 << " step " << k;
  }
}

TEST_F(BcMotionStep, CylindricalSystemPrescribesTheRadialVelocity) {
  // System 1 of type 2 about the z axis through the origin: velocity 1 along
  // its first direction is radial at each node's current position.
  std::vector<int32_t> idat(20, 0);
  idat[0] = 9, idat[1] = 2;
  fill(ip_csys_idat, idat);
  std::vector<double> rdat(100, 0.0);
  rdat[5] = 1.0;
  fill(ip_csys_rdat, rdat);
  curve({0.0, 1.0, 1.0, 1.0});
  std::vector<Record> list;
  for (int32_t node = 1; node <= 8; ++node) list.push_back({node, 1, 1, 1, 1, 1, 1.0});
  records(list, 1);
  for (int k = 0; k < 5; ++k) {
    std::vector<double> before(x(), x() + 24);
    step();
    for (int i = 0; i < 8; ++i) {
      const double rx = before[3 * i], ry = before[3 * i + 1], r = std::hypot(rx, ry);
      if (r == 0.0) continue;
      EXPECT_NEAR((v()[3 * i] * rx + v()[3 * i + 1] * ry) / r, 1.0, 1e-12) << "node " << i + 1 << " step " << k;
    }
  }
}

class BcMotionSetUp : public StoreTest {};

TEST_F(BcMotionSetUp, FaceSetSelectsTheNodesOfItsFaces) {
  // Unit cube; face set 5 is its face x = 0 (nodes 1, 3, 7, 5), held in x.
  mesh_setup::Model m;
  mesh_setup::hex_block(m, 1, 1, 1);
  m.part({1}, 1);
  m.materials.push_back({1, 1, 1.0});
  mesh_setup::run_setup(m, {false, false});
  mesh_setup::store_records(kw_set_face, 0, 0, 0, 1, {5, 1, 3, 7, 5, set_terminator}, {});
  std::vector<int32_t> iv(32, 0);
  iv[0] = 1, iv[1] = 3, iv[2] = 5, iv[3] = 1;
  mesh_setup::store_records(bc_motion_keyword, 32, 8, 160, 1, iv, std::vector<double>(8, 0.0), std::string(160, ' '));
  const int32_t n = iglobal(w::node_count);
  iglobal(w::motion_commands) = 1;
  iglobal(w::motion_node_records) = 0;
  init_mesh::size_segment(ip_node_ptr_pre, 6 * (n + 1));
  int32_t rigid = -1;
  init_bc_motion(rigid, 1);
  EXPECT_EQ(rigid, 0);
  ASSERT_EQ(iglobal(w::motion_node_records), 4) << "one x record per node of the face";
  init_mesh::size_segment(ip_node_ipresc, 40);
  init_mesh::size_segment(ip_node_rpresc, 40);
  init_mesh::size_segment(ip_presc_data, 100);
  init_mesh::size_segment(ip_presc_id, 1);
  init_bc_motion(rigid, 2);
  std::vector<int32_t> users;
  const auto ip = db_segment(ip_node_ipresc);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(ip(10 * r + 1), 0) << "constraint record";
    users.push_back(node_i2u(ip(10 * r + 5)));
  }
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, (std::vector<int32_t>{1, 3, 5, 7}));
  const auto ptr = db_segment(ip_node_ptr_pre);
  EXPECT_EQ(ptr(1), 1) << "x records start the list";
  EXPECT_EQ(ptr(6 * n + 1), 5) << "closing word of the x group";
  EXPECT_EQ(db_segment(ip_presc_id)(1), 1);
}

TEST_F(BcMotionSetUp, SymmetryPlanesProjectAndCodeTheNodesOnThem) {
  // Two unit cubes along x (extents 2, 1, 1: default tolerance 2e-6), planes
  // x = 0 and y = 0 (code 4).
  mesh_setup::Model m;
  mesh_setup::hex_block(m, 2, 1, 1);
  m.part({1}, 1);
  m.materials.push_back({1, 1, 1.0});
  // Node ids 1 + i + 3 j + 6 k: node 4 = (0, 1, 0) 1e-9 off the plane x = 0,
  // node 10 = (0, 1, 1) at exactly the tolerance from it, node 9 = (2, 0, 1)
  // at exactly the tolerance from the plane y = 0.
  for (auto& n : m.nodes) {
    if (n.id == 4) n.x = 1e-9;
    if (n.id == 10) n.x = 2e-6;
    if (n.id == 9) n.y = 2e-6;
  }
  mesh_setup::run_setup(m, {false, false});
  const int32_t n = iglobal(w::node_count), faces = iglobal(w::face_count);
  init_mesh::size_segment(ip_face_ext, faces);
  init_mesh::size_segment(ip_node_ext, n);
  init_mesh::size_segment(ip_hexl_ext, iglobal(w::hexl_count));
  mark_exterior_faces();
  mesh_setup::store_records(bc_symmetry_keyword, 4, 1, 0, 1, {4, 0, 0, 0}, {0.0});
  init_symmetry_0(4, 0.0);
  init_mesh::size_segment(ip_symm_plane_dir, 18);
  init_mesh::size_segment(ip_symm_plane_coord, 9);
  init_mesh::size_segment(ip_symm_plane_node, n);
  init_mesh::size_segment(ip_symm_plane_face, faces);
  init_symmetry();
  EXPECT_EQ(rglobal(w::symmetry_tolerance), 2e-6);
  EXPECT_EQ(iglobal(w::symmetry_plane_x) + 2 * iglobal(w::symmetry_plane_y) + 4 * iglobal(w::symmetry_plane_z), 3);
  auto code = [](int32_t user) { return db_segment(ip_symm_plane_node)(node_u2i(user, 0)); };
  const auto x = db_segment(ip_node_coord);
  const auto x0 = db_segment(ip_node_ini_coord);
  struct Case {
    int32_t node, code;
  } cases[] = {{1, 4}, {7, 4}, {4, 1}, {10, 1}, {2, 2}, {3, 2}, {9, 0}, {12, 0}};
  for (const auto& c : cases) EXPECT_EQ(code(c.node), c.code) << "node " << c.node;
  const int64_t i4 = 3 * (node_u2i(4, 0) - 1);
  EXPECT_EQ(x(i4 + 1), 0.0) << "projected onto the plane";
  EXPECT_EQ(x0(i4 + 1), 0.0) << "the projected position is the initial one";
  EXPECT_EQ(x(3 * (node_u2i(9, 0) - 1) + 2), 2e-6) << "a node off the planes keeps its place";
  // The two faces in the planes and the line where the planes meet.
  int32_t in_plane = 0;
  for (int32_t f = 1; f <= faces; ++f) in_plane += db_segment(ip_symm_plane_face)(f);
  EXPECT_EQ(in_plane, 2) << "face x = 0 and face y = 0 of the first cube (node 9 keeps the second one off)";
  const auto dir = db_segment(ip_symm_plane_dir);
  EXPECT_EQ(dir(10), 0.0);
  EXPECT_EQ(dir(11), 0.0);
  EXPECT_EQ(dir(12), 1.0);
  EXPECT_EQ(dir(7) + dir(8) + dir(9), 0.0) << "inactive plane 3";
}

}  // namespace
