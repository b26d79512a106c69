// Nodal acceleration, velocity and position update, added mass, stiffness
// damping and the chemical energy bookkeeping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "solver/step/compute.h"
#include "solver/store/database_ip.h"
#include "tests/solver/database_test_support.h"
#include "tests/solver/hex_mesh_support.h"
#include "tests/solver/mesh_setup_support.h"
#include "tests/solver/store_fill.h"

namespace {

// The accessors look their segment up on every call, so a test may resize segments without holding
// a stale pointer. Each holds x, y, z per node from zero: node n starts at 3 * (n - 1), so v()[20]
// is node 7 in z.
class NodalUpdate : public StoreTest {
 protected:
  // One unit hexahedron: 8 nodes of mass 975 (rho 7800).
  void SetUp() override {
    StoreTest::SetUp();
    hex_mesh::build(1, 1, 1, 0.5, 0.5, 0.5, hex_mesh::Elastic{});
    for (auto s : {ip_node_eforce}) hex_mesh::sized(s, 3 * iglobal(w::node_count));
    for (auto s : {ip_node_rigid}) hex_mesh::sized(s, iglobal(w::node_count));
  }
  static double* v() { return db_segment(ip_node_velo).ptr; }
  static double* a() { return db_segment(ip_node_acc).ptr; }
  static double* f() { return db_segment(ip_node_force).ptr; }
  static double* x() { return db_segment(ip_node_coord).ptr; }
};

TEST_F(NodalUpdate, ConstraintCodesMaskTheVelocity) {
  // Row i gives the free directions of constraint code i: 1 to 3 hold x, y or z alone, 4 holds x
  // and y, 5 holds y and z, 6 holds x and z, and 7 holds all three.
  const double mask[8][3] = {{1, 1, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
  auto bc = db_segment(ip_node_bc);
  for (int i = 0; i < 8; ++i) {
    bc.ptr[i] = i;
    for (int d = 0; d < 3; ++d) {
      v()[3 * i + d] = 1.0;
      a()[3 * i + d] = 10.0;
    }
  }
  db_segment(ip_node_rigid).ptr[0] = 1;  // node 1 rigid: masked, no acceleration
  // The velocity is advanced over the mean of the two steps, (0.1 + 0.3) / 2 = 0.2, so a free
  // direction goes from 1 to 1 + 10 * 0.2 = 3 and a held one to 0.
  rglobal(w::dt_old) = 0.1;
  rglobal(w::dt) = 0.3;
  time_integration_1();
  EXPECT_DOUBLE_EQ(rglobal(w::dt_critical), 0.2);
  // Node 1 has code 0, so the mask alone would let it reach 3; staying at 1 shows that the rigid
  // flag skips the acceleration.
  for (int d = 0; d < 3; ++d) EXPECT_DOUBLE_EQ(v()[d], 1.0) << "rigid node";
  for (int i = 1; i < 8; ++i)
    for (int d = 0; d < 3; ++d) EXPECT_DOUBLE_EQ(v()[3 * i + d], mask[i][d] * 3.0) << "code " << i << " dir " << d;
}

TEST_F(NodalUpdate, VelocityCapBooksTheEnergyAndWritesOnce) {
  rglobal(w::velocity_cap_node) = 2.0;
  v()[0] = 3.0;
  v()[4] = 4.0;   // node 2: speed 4
  v()[6] = 2.0;   // node 3: exactly at the cap
  testing::internal::CaptureStdout();
  // The second pass finds both fast nodes already at the cap, so it must neither book energy again
  // nor repeat the message; the capture spans both calls to show that.
  time_integration_1();
  time_integration_1();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(v()[0], 2.0, 1e-15);
  EXPECT_NEAR(v()[4], 2.0, 1e-15);
  EXPECT_EQ(v()[6], 2.0);
  const double m = db_segment(ip_node_mass).ptr[0];
  // A capped node gives up 1/2 m (v^2 - cap^2): 2.5 m for node 1 and 6 m for node 2, 8.5 m
  // together. Node 3, exactly at the cap, adds nothing.
  EXPECT_NEAR(rglobal(w::velocity_cap_energy), 0.5 * (9 - 4) * m + 0.5 * (16 - 4) * m, 1e-9);
  EXPECT_EQ(out, "\n Nodal velocity cap triggered\n\n") << out;
  EXPECT_EQ(iglobal(w::velocity_cap_message), 1);
}

TEST_F(NodalUpdate, ForcesOverMassesAndTheWorkOfExternalLoads) {
  auto ef = db_segment(ip_node_eforce);
  ef.ptr[3] = 975.0 * 2.0;  // node 2, x
  f()[5] = 975.0;           // node 2, z: internal force
  // A zero mass cannot be divided by, so node 8 must be passed over; otherwise the 7 put in its
  // acceleration would be overwritten.
  db_segment(ip_node_mass).ptr[7] = 0.0;
  a()[21] = 7.0;  // node 8: zero mass keeps its acceleration
  compute_acceleration();
  const double m = db_segment(ip_node_mass).ptr[1];
  EXPECT_NEAR(a()[3], 975.0 * 2.0 / m, 1e-12);
  EXPECT_NEAR(a()[5], 975.0 / m, 1e-12);
  EXPECT_EQ(a()[21], 7.0);
  // The step moves node 2 by v dt and books the work of its external force.
  rglobal(w::dt_old) = rglobal(w::dt) = 1e-3;
  const double x0 = x()[3];
  time_integration();
  const double dx = x()[3] - x0;
  // From rest, with equal old and new steps, the velocity becomes a dt and the node then moves by
  // that times dt, hence dt squared times a.
  EXPECT_NEAR(dx, 1e-3 * 1e-3 * a()[3], 1e-15);
  EXPECT_NEAR(rglobal(w::external_work), 975.0 * 2.0 * dx, 1e-12);
  EXPECT_EQ(db_segment(ip_node_eforce).ptr[3], 0.0) << "external forces are cleared for the next step";
  // The stored speed is the distance moved over the step length; z counts as well because the
  // internal force moved the node from z = 0.
  EXPECT_NEAR(db_segment(ip_node_vabs).ptr[1], std::sqrt(dx * dx + std::pow(x()[5] - 0.0, 2)) / 1e-3, 1e-9);
  EXPECT_EQ(db_segment(ip_node_old_coord).ptr[3], x0);
}

TEST_F(NodalUpdate, SymmetryWallSendsACrossingNodeBack) {
  hex_mesh::sized(ip_symm_plane_node, 8);
  hex_mesh::sized(ip_symm_plane_coord, 9);
  hex_mesh::sized(ip_symm_plane_dir, 9);
  db_segment(ip_symm_plane_dir).ptr[0] = 1.0;  // plane 1: x = 0
  iglobal(w::symmetry_plane_x) = 1;
  // Node 2 (x = 0.5) moves to x = -0.3; node 4 too but its code holds x.
  v()[3] = -800.0;
  v()[9] = -800.0;
  v()[4] = 5.0;
  // Marks node 4 as held on the plane, so the wall leaves it alone although it makes the same move
  // as node 2.
  db_segment(ip_symm_plane_node).ptr[3] = 1;
  rglobal(w::dt) = 1e-3;
  time_integration_2();
  // Node 2 goes to 0.5 - 800 * 1e-3 = -0.3, a depth of 0.3 behind the plane, and is put back at
  // 0.01 * 0.3 = 0.003 with its normal velocity removed.
  EXPECT_NEAR(x()[3], 0.003, 1e-12) << "ends on its side at 1 per cent of the depth";
  EXPECT_EQ(v()[3], 0.0);
  EXPECT_EQ(v()[4], 5.0) << "tangential velocity kept";
  EXPECT_NEAR(x()[9], -0.3, 1e-12) << "a node held on the plane is left to its code";
}

TEST_F(NodalUpdate, PrescribedCoordinatesWin) {
  hex_mesh::sized(ip_node_predir, 24);
  hex_mesh::sized(ip_node_precoord, 24);
  // Entry 4 is node 2 in y. Its velocity alone would carry it 3 further, so reading exactly 9
  // shows that the prescribed value overrides the move.
  db_segment(ip_node_predir).ptr[4] = 1;
  db_segment(ip_node_precoord).ptr[4] = 9.0;
  iglobal(w::prescribed_coords) = 1;
  v()[4] = 3.0;
  rglobal(w::dt) = 1.0;
  time_integration_2();
  EXPECT_EQ(x()[4], 9.0);
}

TEST_F(NodalUpdate, MassScalingAddsMassToTheNodes) {
  auto ms = db_segment(ip_hexl_mscale);
  // A scale of 1.5 adds half of the element mass, split evenly over eight nodes; node 4 gets its
  // static 2.0 on top.
  ms.ptr[0] = 1.5;
  hex_mesh::sized(ip_node_addstat, 8);
  db_segment(ip_node_addstat).ptr[3] = 2.0;
  add_mass();
  const double me = db_segment(ip_hexl_mass).ptr[0];
  for (int i = 0; i < 8; ++i)
    EXPECT_NEAR(db_segment(ip_node_addmass).ptr[i], 0.5 * me * 0.125 + (i == 3 ? 2.0 : 0.0), 1e-12) << i;
  // A scale of 0 counts as no scaling, not as a removal of mass: (0 - 1) times the element mass
  // would leave a negative share here.
  ms.ptr[0] = 0.0;
  add_mass();
  EXPECT_EQ(db_segment(ip_node_addmass).ptr[0], 0.0) << "mass of one step never carries over";
}

// Selective mass scaling puts the mass scale of its elements into its
// matrix; an element of a part without selective scaling keeps the nodal
// added mass, or it would run light on the step chosen for it.
TEST_F(NodalUpdate, SelectiveMassScalingLeavesOtherElementsTheirNodalMass) {
  hex_mesh::sized(ip_hexl_sms, 3);  // factor 0: not scaled selectively
  auto ms = db_segment(ip_hexl_mscale);
  ms.ptr[0] = 3.0;
  ms.ptr[1] = 1.0;
  iglobal(w::sms_mode) = 1;
  add_mass();
  iglobal(w::sms_mode) = 0;
  const double me = db_segment(ip_hexl_mass).ptr[0];
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(db_segment(ip_node_addmass).ptr[i], 2.0 * me * 0.125, 1e-12) << i;
  EXPECT_EQ(ms.ptr[1], 1.0) << "no applied scale kept for the matrix";
  EXPECT_EQ(iglobal(w::sms_matrix_changed), 0);
}

TEST_F(NodalUpdate, StiffnessDampingAddsAndRemovesItsStress) {
  hex_mesh::sized(ip_hexl_damp_data, 2);
  // Six stress components at each of 8 points, kept apart so that the second call can take off
  // what the first one added.
  hex_mesh::sized(ip_hexl_damp_stress, 48);
  auto dd = db_segment(ip_hexl_damp_data);
  dd.ptr[0] = 100.0f;  // viscosity
  dd.ptr[1] = 0.0f;    // purely viscous
  auto de = db_segment(ip_hexl_deps);
  auto s = db_segment(ip_hexl_stress);
  for (int p = 0; p < 8; ++p) {
    de.ptr[6 * p] = 1e-4;
    de.ptr[6 * p + 3] = 2e-4;
    s.ptr[6 * p] = 5.0;
  }
  auto vol = db_segment(ip_hexl_volume);
  rglobal(w::time) = 1.0;
  rglobal(w::dt) = 1e-3;
  damping_stiff(1);
  // The normal strain rate is 1e-4 / 1e-3 = 0.1, giving 100 * 0.1 = 10 on top of 5; the shear rate
  // of 0.2 gives half of 100 * 0.2, also 10.
  EXPECT_NEAR(s.ptr[0], 5.0 + 100.0 * 1e-4 / 1e-3, 1e-5);
  EXPECT_NEAR(s.ptr[3], 0.5 * 100.0 * 2e-4 / 1e-3, 1e-5) << "shear: half the rate of the engineering shear";
  const double sd = static_cast<double>(static_cast<float>(10.0)), st = static_cast<double>(static_cast<float>(10.0));
  // Stress times strain increment is 10 * 1e-4 + 10 * 2e-4 = 3e-3 at a point, so the eight points
  // give 0.024 times the volume word.
  EXPECT_NEAR(rglobal(w::damping_energy), 8 * (sd * 1e-4 + st * 2e-4) * vol.ptr[0], 1e-9);
  damping_stiff(2);
  EXPECT_NEAR(s.ptr[0], 5.0, 1e-12);
  EXPECT_NEAR(s.ptr[3], 0.0, 1e-12);
  // At the start time nothing acts.
  rglobal(w::time) = rglobal(w::start_time);
  damping_stiff(1);
  EXPECT_NEAR(s.ptr[0], 5.0, 1e-12);
}

TEST_F(NodalUpdate, ChemicalEnergyBurnBookkeeping) {
  auto rd = db_segment(ip_part_rdata);
  // No element of an energetic type: words 43 to 45 and 47 are 0.
  rd.ptr[42] = rd.ptr[44] = 3.0;
  rglobal(w::time) = 1.0;
  compute_chemical_energy_by_part();
  EXPECT_EQ(rd.ptr[42], 0.0);
  EXPECT_EQ(rd.ptr[44], 0.0);
  EXPECT_EQ(rd.ptr[65], 0.0) << "no previous value: rate 0";
  EXPECT_EQ(rd.ptr[66], 0.0) << "C = C0: the still time stays 0";
}

}  // namespace

namespace {

TEST_F(NodalUpdate, DampingDefinitionOverEveryPartSetsTheStiffnessDamping) {
  // "LOAD_DAMPING" on ALL, no mass damping curve, viscosity 1e3, no decay.
  iglobal(w::damping_count) = 1;
  mesh_setup::store_records(65, 4, 3, 80, 1, {100, 0, 0, 0}, {1e3, 0.0, 0.0}, mesh_setup::padded("", 80));
  hex_mesh::sized(ip_damp_idata, 10);
  hex_mesh::sized(ip_damp_rdata, 10);
  hex_mesh::sized(ip_damp_ptr, 2);
  hex_mesh::sized(ip_scratch_1, iglobal(w::node_count));
  int32_t listed = -1;
  // The first pass counts listed nodes and raises the stiffness damping flag; the element damping
  // segments are sized between the passes, and the second pass fills them.
  init_damping(1, listed);
  EXPECT_EQ(listed, 0) << "no mass damping curve: no node listed";
  EXPECT_EQ(iglobal(w::stiffness_damping), 1);
  hex_mesh::sized(ip_hexl_damp_data, 2);
  hex_mesh::sized(ip_hexl_damp_stress, 48);
  init_damping(2, listed);
  EXPECT_EQ(db_segment(ip_hexl_damp_data).ptr[0], 1e3f);
  const hex_mesh::Elastic m;
  // Young's modulus from shear G and bulk K is 9KG / (3K + G); word 3 of the stiffness record must
  // hold the viscosity over sqrt(2 E rho).
  const double young = 9 * m.shear() * m.bulk() / (3 * m.bulk() + m.shear());
  EXPECT_NEAR(db_segment(ip_hexl_stiffness).ptr[2], 1e3 / std::sqrt(2 * young * m.rho), 1e-15);
  EXPECT_EQ(db_segment(ip_damp_ptr).ptr[0], 1);
  EXPECT_EQ(db_segment(ip_damp_ptr).ptr[1], 1);
}

}  // namespace

namespace {

TEST_F(NodalUpdate, MassDampingPullsTheListedNodesBack) {
  // Curve 5: (0, 0), (1, 10), so alpha = 5 at t = 0.5.
  std::vector<int> idat(40, 0);
  idat[0] = 5, idat[1] = 1, idat[2] = 2, idat[3] = 1;
  fill(ip_lc_idat, idat);
  fill(ip_lc_rdat, std::vector<double>(40, 0.0));
  fill(ip_lc_val, std::vector<double>{0, 0, 1, 10});
  std::vector<int> map(5, 0);
  map[4] = 1;
  fill(ip_lc_u2i, map);
  iglobal(w::largest_curve_id) = 5;
  iglobal(w::curve_count) = 1;
  iglobal(w::curve_records) = 1;
  // One definition listing nodes 2 and 7; each node follows itself.
  iglobal(w::damping_count) = 1;
  fill(ip_damp_idata, std::vector<int32_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  fill(ip_damp_rdata, std::vector<double>(10, 0.0));
  fill(ip_damp_ptr, std::vector<int32_t>{1, 3});
  fill(ip_damp_list, std::vector<int32_t>{2, 7});
  std::vector<int32_t> icon1(9), icon2(8);
  // Node k depends on one entry, itself, with weight 1, so velocities and forces pass through the
  // dependency table unchanged.
  for (int k = 0; k <= 8; ++k) icon1[k] = k + 1;
  for (int k = 0; k < 8; ++k) icon2[k] = k + 1;
  fill(ip_icon1, icon1);
  fill(ip_icon2, icon2);
  fill(ip_rcon2, std::vector<double>(8, 1.0));
  hex_mesh::sized(ip_node_dforce, 24);
  v()[3] = 2.0;    // node 2, x
  v()[20] = -1.0;  // node 7, z
  v()[0] = 4.0;    // node 1, not listed
  rglobal(w::time) = 0.5;
  damping();
  const double m = db_segment(ip_node_mass).ptr[1];
  const auto df = db_segment(ip_node_dforce);
  // The force is -m alpha v: -10 m for node 2 moving at 2, and +5 m for node 7 moving at -1, each
  // against the motion.
  EXPECT_NEAR(df.ptr[3], -m * 5.0 * 2.0, 1e-9);
  EXPECT_NEAR(df.ptr[20], m * 5.0 * 1.0, 1e-9);
  EXPECT_EQ(df.ptr[0], 0.0) << "node not listed";
  // Not on the first pass.
  rglobal(w::time) = rglobal(w::start_time);
  df.ptr[3] = 0.0;
  damping();
  EXPECT_EQ(df.ptr[3], 0.0);
}

}  // namespace
