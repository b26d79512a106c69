// The engine's time-integration and conjugate-gradient modules on emulated
// devices, against closed forms worked out on the host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "gpu/emulation.h"
#include "gpu/gpu_entry.h"
#include "gpu/gpu_error.h"
#include "gpu/gpu_memory.h"
#include "gpu/korvane_solver.h"
#include "gpu/runtime.h"

namespace fs = std::filesystem;

namespace {

using namespace gpu;

// Rounds a double to single precision and widens it again, so an exact comparison can predict a
// result that passed through a float. 0.1 changes on the way, while 1.5 or 5.5 comes back
// unaltered.
double f32(double v) { return static_cast<double>(static_cast<float>(v)); }

// Nodes with their tables in the store's 1-based layout. Ordinary nodes are
// linked to themselves with weight 1 on level 0; tied nodes sit on level 1.
struct Model {
  // The link entries of node i are icon1[i-1] to icon1[i]-1, counted from 1, with the target node
  // in icon2 and its weight in rcon2. For icon1 = {1, 2, 3, 5}, node 3 owns entries 3 and 4.
  int n = 0;
  // ptr_free and ptr_node cut jcon_free and jcon_node into levels in the same 1-based way, so each
  // needs levels + 1 offsets. The node lists keep n slots, and the unused tail is 0.
  std::vector<std::int32_t> jcon_free, jcon_node, ptr_free, ptr_node, icon1, icon2, jcon1, jcon2, rigid, plane_code;
  std::vector<double> rcon2, scon2, plane_dir = std::vector<double>(9, 0.0), plane_point = std::vector<double>(9, 0.0);
  std::vector<std::int32_t> merge_n2f, free_flag, bc;
  std::vector<double> merge_rfail, mass, addmass, force, eforce, acc, velo, coord, old_coord, vabs, eff;
  std::vector<std::int32_t> split_ptr, split_list, split_idata, petrify_node;
  std::vector<double> petrify_coord;
  int ties = 0, levels = 1, planes[3] = {0, 0, 0}, split_changed = 0, petrify_changed = 0;
  double vmax = 0.0;

  // Builds a consistent set of tables for n untied nodes with all loads, masses and motions zero.
  // The tests overwrite what they need afterwards, and a test with ties has to replace the link,
  // level and jcon tables together because their offsets refer to each other.
  static Model ordinary(int n) {
    Model m;
    m.n = n;
    for (int i = 1; i <= n; ++i) {
      m.jcon_free.push_back(i);
      m.icon1.push_back(i);
      m.icon2.push_back(i);
      m.rcon2.push_back(1.0);
    }
    // The closing offset ends the range of node n. Without it the last node would have no upper
    // bound.
    m.icon1.push_back(n + 1);
    m.jcon_node.assign(static_cast<std::size_t>(n), 0);
    // Level 0 holds entries 1 to n of jcon_free, that is, all nodes.
    m.ptr_free = {1, n + 1};
    // Equal offsets mean an empty range, so no node is tied.
    m.ptr_node = {1, 1};
    // Two slots per node plus a closing pair, all 1, which gives each node an empty range in
    // jcon2.
    m.jcon1.assign(static_cast<std::size_t>(2 * n + 2), 1);
    m.rigid.assign(static_cast<std::size_t>(n), 0);
    m.plane_code.assign(static_cast<std::size_t>(n), 0);
    m.merge_n2f.assign(static_cast<std::size_t>(n), 0);
    m.free_flag.assign(static_cast<std::size_t>(n), 0);
    m.bc.assign(static_cast<std::size_t>(n), 0);
    m.merge_rfail.assign(20, 0.0);
    for (auto* v : {&m.mass, &m.addmass, &m.vabs, &m.eff}) v->assign(static_cast<std::size_t>(n), 0.0);
    for (auto* v : {&m.force, &m.eforce, &m.acc, &m.velo, &m.coord, &m.old_coord}) v->assign(3u * n, 0.0);
    return m;
  }
  // The last level offset less one is the number of tied nodes: {1, 1, 2} with two levels gives 1,
  // and {1, 1} with one level gives 0. ptr_node must already match levels when this is called.
  int tiedEntries() const { return ptr_node[static_cast<std::size_t>(levels)] - 1; }
  // Packs the tables into the record that creates the module. It holds raw pointers into this
  // Model's vectors, so resizing one of them or destroying the Model leaves the record dangling.
  // Optional tables that are empty go in as null.
  TimeIntegrationInitParam init() const {
    // The split offsets have one entry more than there are groups: {1, 3} is one group holding
    // entries 1 and 2.
    const int groups = split_ptr.empty() ? 0 : static_cast<int>(split_ptr.size()) - 1;
    return TimeIntegrationInitParam{split_ptr.empty() ? nullptr : split_ptr.data(),
                                    split_list.empty() ? nullptr : split_list.data(), jcon_free.data(),
                                    jcon_node.data(), rigid.data(), icon1.data(),
                                    icon2.data(), rcon2.data(), jcon1.data(), jcon2.empty() ? nullptr : jcon2.data(),
                                    scon2.empty() ? nullptr : scon2.data(), plane_code.data(), plane_dir.data(),
                                    plane_point.data(), n, ties, levels, petrify_node.empty() ? 0 : 1, 0, 0, 0,
                                    tiedEntries(), 0, groups, 0, 0, 0,
                                    {planes[0], planes[1], planes[2]}, vmax};
  }
};

// Owns one engine and one scratch directory per test. The arrays handed to the engine as raw
// pointers are members declared before it, so they are also destroyed after it.
struct NodalFixture : ::testing::Test {
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate
    // directories.
    dir = fs::temp_directory_path() / ("korvane_nodal_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an aborted run with the same process id would otherwise bring old output
    // files into this test.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    // The engine was given this directory as its output path, so it is destroyed before the
    // directory is removed.
    engine.reset();
    fs::remove_all(dir);
  }
  // Replaces the current engine with a new one on the given emulated machine. The reference
  // returned, and pointers to the engine's modules, are valid until the next call or until engine
  // is reset.
  KorvaneSolver& make(const std::string& emulation, int nodes, std::uint64_t devices = 1) {
    // The old engine has to go while the device set-up it was built on is still in force; the next
    // lines change that set-up.
    engine.reset();
    emu::configure(emulation);
    gpu_api::resetForTests();
    // The termination flag is global, and many tests assert that it is clear, so a value left by
    // an earlier test must not carry over.
    setPendingTermination(false);
    debug_flags::setBits(0);
    table.assign(70, -1);
    caps.assign(200, -1);
    engine = std::make_unique<KorvaneSolver>(nodes, devices, table.data(), -1, 0, caps.data(), 0, 0, 0, 1, "test",
                                             dir.string() + "/", "", nullptr);
    return *engine;
  }
  // One step of the module: acceleration set-up, acceleration, update.
  void step(KorvaneSolver& e, Model& m, double dt, double dtOld, int* limitHit = nullptr, double* work = nullptr,
            double* limitEnergy = nullptr) {
    // The order of these calls matters: runAcceleration writes the total force, mass and
    // acceleration back into the model, and runTimeIntegration then takes the accelerations from
    // there. As m.force is overwritten with the total, a caller that wants the same load in the
    // next step must set it again.
    e.setInitCoord(m.coord.data());
    e.runAccelerationSetup(AccelerationSetupParam{m.free_flag.data(), nullptr, m.eforce.data(), nullptr, nullptr,
                                                  nullptr, nullptr});
    // Makes an absent table a definite null, since data() of an empty vector need not be null.
    auto or_null = [](auto& v) { return v.empty() ? nullptr : v.data(); };
    e.runAcceleration(AccelerationParam{m.ptr_free.data(), m.ptr_node.data(), or_null(m.split_list),
                                        or_null(m.split_idata), m.merge_n2f.data(), m.merge_rfail.data(),
                                        m.mass.data(), m.addmass.data(), nullptr, nullptr, m.acc.data(),
                                        m.force.data(), m.eff.data(), m.split_changed, 0});
    // The results go into locals first because the module is given an address for each of them,
    // while a caller of step may pass null for those it does not want.
    int hit = 0;
    double w = 0.0, d = 0.0, le = 0.0;
    // The old step size comes before the new one in this record, the reverse of the order of
    // step's own parameters.
    e.runTimeIntegration(TimeintParam{&hit, m.ptr_free.data(), m.ptr_node.data(), m.bc.data(),
                                      or_null(m.petrify_node), m.merge_n2f.data(), m.acc.data(), m.velo.data(),
                                      m.coord.data(), m.old_coord.data(), or_null(m.petrify_coord), m.eforce.data(),
                                      nullptr, nullptr, &w, &d, &le, m.vabs.data(), m.vmax, dtOld, dt,
                                      m.petrify_changed, 0});
    if (limitHit) *limitHit = hit;
    if (work) *work = w;
    if (limitEnergy) *limitEnergy = le;
  }
  fs::path dir;
  std::vector<std::int32_t> table, caps;
  std::unique_ptr<KorvaneSolver> engine;
};

// The expected values are worked out with the same order of operations as the module, so most
// checks ask for equal bits rather than for closeness.
TEST_F(NodalFixture, OrdinaryNodesFollowNewtonUnderEveryConstraintCode) {
  // Node k: force (k+1, -2k, 0.5), external force (0.25, 0, 1), mass 2 + k,
  // added mass 0.5, velocity (1, 2, 3), code k (8 and 9: outside the table).
  const int n = 11;
  Model m = Model::ordinary(n);
  for (int k = 0; k < n; ++k) {
    // The third in the x force cannot be held exactly in a float, so the rounding in the force
    // slot shows in the expected values.
    const double f[3] = {k + 1.0 + 1.0 / 3.0, -2.0 * k, 0.5}, ef[3] = {0.25, 0.0, 1.0}, v[3] = {1.0, 2.0, 3.0};
    for (int c = 0; c < 3; ++c) {
      m.force[3 * k + c] = f[c];
      m.eforce[3 * k + c] = ef[c];
      m.velo[3 * k + c] = v[c];
      m.coord[3 * k + c] = 0.1 * k + c;
    }
    m.mass[k] = 2.0 + k;
    m.addmass[k] = 0.5;
    m.bc[k] = k;
  }
  // The node at index 10 is marked rigid: it keeps its given velocity, without the acceleration
  // term, and still moves with it.
  m.rigid[10] = 1;
  // The step overwrites forces, velocities and coordinates in place, so the closed forms need a
  // copy of the input.
  const Model start = m;
  KorvaneSolver& e = make("devices=1", n);
  e.createTimeIntegration(m.init());
  e.setAndAllocateMemory();
  // The velocity advances over the mean of the old and the new step, here 0.9e-3, while the
  // coordinates advance over the new step alone.
  const double dt = 1e-3, dtOld = 0.8e-3, dtm = 0.5 * (dt + dtOld);
  double work = 0.0;
  step(e, m, dt, dtOld, nullptr, &work);
  ASSERT_FALSE(getPendingTermination());
  // One row per constraint code, with 0 for a blocked direction: codes 1 to 3 block x, y or z, 4
  // blocks x and y, 5 y and z, 6 x and z, and 7 all three.
  const double mask[8][3] = {{1, 1, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
  double expectedWork = 0.0;
  for (int k = 0; k < n; ++k) {
    // Codes 8, 9 and 10 have no row and act like code 0, with all directions free.
    const double* mk = mask[k <= 7 ? k : 0];
    const double total = start.mass[k] + start.addmass[k];
    // Masses such as 5.5 for node 3 fit a float exactly, so equality holds without a rounding
    // step.
    EXPECT_EQ(m.eff[k], total) << "total mass of node " << k;
    double dx[3];
    for (int c = 0; c < 3; ++c) {
      // The level pass returns each node's force through a float slot.
      const double f = f32(start.force[3 * k + c] + start.eforce[3 * k + c]);
      EXPECT_EQ(m.force[3 * k + c], f) << "total force of node " << k << " component " << c;
      EXPECT_EQ(m.acc[3 * k + c], f / total) << "acceleration of node " << k;
      // The fused multiply-add rounds once, and separate operations could differ in the last bit
      // and fail the exact check. For node 0 in x, the force 1.58333 over the mass 2.5 gives
      // 0.63333, and the velocity becomes 1 + 0.63333 * 0.9e-3 = 1.00057.
      const double v = k == 10 ? start.velo[3 * k + c] * mk[c] : mk[c] * std::fma(f / total, dtm, start.velo[3 * k + c]);
      EXPECT_EQ(m.velo[3 * k + c], v) << "velocity of node " << k << " (code " << k << ") component " << c;
      EXPECT_EQ(m.old_coord[3 * k + c], start.coord[3 * k + c]);
      EXPECT_NEAR(m.coord[3 * k + c], start.coord[3 * k + c] + v * dt, 1e-15) << "coordinate of node " << k;
      // The displacement is taken from the stored coordinates, including their rounding, because
      // work and speed are compared with what the nodes really moved.
      dx[c] = m.coord[3 * k + c] - start.coord[3 * k + c];
    }
    // External work is the external force (0.25, 0, 1) times the displacement, so y adds nothing
    // and a node with all directions blocked adds zero.
    expectedWork += 0.25 * dx[0] + 1.0 * dx[2];
    EXPECT_NEAR(m.vabs[k], std::sqrt(dx[0] * dx[0] + dx[1] * dx[1] + dx[2] * dx[2]) / dt, 1e-12) << "speed of node " << k;
  }
  EXPECT_NEAR(work, expectedWork, 1e-6 * std::fabs(expectedWork)) << "external work of the step";
}

TEST_F(NodalFixture, TiedNodeHandsForceAndMassToItsMastersAndFollowsThem) {
  // Nodes 1 and 2 are ordinary; node 3 is tied to both with weights 0.5 and
  // mass shares 0.5 (tie record 1).
  Model m = Model::ordinary(3);
  m.levels = 2;
  m.ties = 1;
  // The two free nodes fill level 0, and the tied node stands in jcon_node on level 1. The offsets
  // in ptr_free and ptr_node below describe exactly this split.
  m.jcon_free = {1, 2, 0};
  m.jcon_node = {3, 0, 0};
  m.ptr_free = {1, 3, 3};
  m.ptr_node = {1, 1, 2};
  m.icon1 = {1, 2, 3, 5};
  m.icon2 = {1, 2, 1, 2};
  m.rcon2 = {1.0, 1.0, 0.5, 0.5};
  // Read in pairs, the first values 1, 1, 1, 3 are offsets into jcon2: nodes 1 and 2 have empty
  // ranges, and node 3 has entries 1 and 2.
  m.jcon1 = {1, 0, 1, 0, 1, 0, 3, 0};
  m.jcon2 = {1, 2};
  // Three values for each entry of jcon2, so two masters need six.
  m.scon2 = {0.5, 0.0, 0.5, 0.5, 0.0, 0.5};
  m.merge_n2f = {0, 0, 1};
  const double F[3][3] = {{1.0, 2.0, 3.0}, {-4.0, 5.0, 0.1}, {0.3, -0.7, 1.9}};
  for (int k = 0; k < 3; ++k) {
    for (int c = 0; c < 3; ++c) m.force[3 * k + c] = F[k][c];
    m.mass[k] = 1.0 + k;
  }
  m.velo = {1.0, 0.0, 0.0, 3.0, 0.0, 0.0, 7.0, 7.0, 7.0};
  const Model start = m;
  KorvaneSolver& e = make("devices=1", 3);
  e.createTimeIntegration(m.init());
  e.setAndAllocateMemory();
  const double dt = 1e-3;
  step(e, m, dt, dt);
  ASSERT_FALSE(getPendingTermination());
  for (int c = 0; c < 3; ++c) {
    // Record 1 starts at slot 9 of merge_rfail. The stored force equals the input in all its bits,
    // so it has not passed through a float.
    EXPECT_EQ(m.merge_rfail[9 + c], F[2][c]) << "tie record keeps the tied node's force";
    EXPECT_EQ(m.force[6 + c], 0.0) << "the tied node ends without force";
    // Each master gains half of the tied force: master 1 in x goes from 1.0 to 1.0 + 0.5 * 0.3 =
    // 1.15. The tolerance covers the single-precision slots on the way.
    for (int k = 0; k < 2; ++k)
      EXPECT_NEAR(m.force[3 * k + c], F[k][c] + 0.5 * F[2][c], 1e-6 * (1 + std::fabs(F[k][c])))
          << "master " << k << " component " << c;
  }
  // Half of the mass 3.0 goes to each master, giving 2.5 and 3.5. The tied node's own entry stays
  // at 3.0, so the sum over all three nodes counts that mass twice.
  EXPECT_EQ(m.eff[0], 1.0 + f32(0.5 * 3.0)) << "master 1 takes half of the tied node's mass";
  EXPECT_EQ(m.eff[1], 2.0 + f32(0.5 * 3.0));
  EXPECT_EQ(m.eff[2], 3.0) << "the tied node keeps its own mass entry";
  for (int c = 0; c < 3; ++c) {
    // The starting velocity of 7 has no influence: the tied velocity is replaced by the mean of
    // the masters' new velocities.
    const double v = 0.5 * m.velo[c] + 0.5 * m.velo[3 + c];
    EXPECT_NEAR(m.velo[6 + c], v, 1e-14) << "tied velocity interpolates its masters";
    EXPECT_NEAR(m.coord[6 + c], start.coord[6 + c] + v * dt, 1e-15);
  }
  // Master 2 becomes free: the tie is released and the node moves by its
  // link entries with its own velocity unchanged.
  m.free_flag[1] = 1;
  // The second step starts from what the first one left, including the forces, so displacements
  // are measured from this copy.
  const Model before = m;
  step(e, m, dt, dt);
  // The release is written back to the host's own merge_n2f array, where -1 replaces the record
  // number.
  EXPECT_EQ(m.merge_n2f[2], -1) << "a free master releases the tie";
  for (int c = 0; c < 3; ++c) {
    const double d = (0.5 * m.velo[c] + 0.5 * m.velo[3 + c]) * dt;
    EXPECT_NEAR(m.coord[6 + c] - before.coord[6 + c], d, 1e-15) << "released node follows its links";
  }
}

TEST_F(NodalFixture, UntiedSplitCopyHandsItsForceToTheTiedCopy) {
  // Split group of nodes 1 (tied to node 3, weight 1) and 2 (untied), both
  // piece 1: node 2's force moves to node 1, whose force and mass then go to
  // node 3. Nothing moves before the step that reports the split lists.
  Model m = Model::ordinary(3);
  m.levels = 2;
  m.ties = 1;
  // Node 1 is the tied one here, so the free list holds nodes 2 and 3 and jcon_node holds node 1.
  m.jcon_free = {2, 3, 0};
  m.jcon_node = {1, 0, 0};
  m.ptr_free = {1, 3, 3};
  m.ptr_node = {1, 1, 2};
  // The first values of the pairs are 1, 2, 2, 2: node 1 owns the single jcon2 entry, which names
  // node 3, and the other ranges are empty.
  m.jcon1 = {1, 0, 2, 0, 2, 0, 2, 0};
  m.jcon2 = {3};
  m.scon2 = {1.0, 0.0, 1.0};
  m.merge_n2f = {1, 0, 0};
  m.split_ptr = {1, 3};
  m.split_list.assign(24, 0);
  // Each entry of the split list takes 12 slots and begins with the node number and the piece
  // number, so the second entry starts at slot 12.
  m.split_list[0] = 1, m.split_list[1] = 1, m.split_list[12] = 2, m.split_list[13] = 1;
  m.split_idata.assign(10, 0);
  m.split_idata[0] = 1;
  m.mass = {1.0, 2.0, 4.0};
  const double F[3][3] = {{1.0, 0.0, 0.5}, {2.0, -1.0, 0.25}, {4.0, 3.0, 0.125}};
  KorvaneSolver& e = make("devices=1", 3);
  e.createTimeIntegration(m.init());
  e.setAndAllocateMemory();
  // Both steps run on the same engine, first without and then with the report. The order matters
  // because the first pass has to show that lists present but not reported have no effect.
  for (int changed : {0, 1}) {
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 3; ++c) m.force[3 * k + c] = F[k][c];
    m.split_changed = changed;
    step(e, m, 1e-3, 1e-3);
    for (int c = 0; c < 3; ++c) {
      // In x the record holds 1 at first and 1 + 2 = 3 once the lists are reported, so node 3 ends
      // with 4 + 1 = 5 and then 4 + 3 = 7.
      const double moved = changed ? F[0][c] + F[1][c] : F[0][c];
      // All the sums are exact in binary, such as 0.5 + 0.25, so equality holds here.
      EXPECT_EQ(m.merge_rfail[9 + c], moved) << "tie record, split lists reported: " << changed;
      EXPECT_NEAR(m.force[6 + c], F[2][c] + moved, 1e-6) << "node 3, split lists reported: " << changed;
      EXPECT_EQ(m.force[c], 0.0);
      EXPECT_NEAR(m.force[3 + c], changed ? 0.0 : F[1][c], 1e-6) << "untied copy, split lists reported: " << changed;
    }
    // In both steps the total is 4 + 1. The mass 2 of the untied copy does not move along with its
    // force.
    EXPECT_EQ(m.eff[2], 5.0) << "node 3 takes node 1's mass";
  }
  EXPECT_FALSE(getPendingTermination());
}

TEST_F(NodalFixture, PetrifiedNodesAndMasslessNodes) {
  // Node 2 is petrified at (5, 6, 7); node 1 has no mass and a force.
  Model m = Model::ordinary(3);
  // The list holds node numbers counted from 1, and 0 marks an unused slot.
  m.petrify_node = {2, 0, 0};
  // Coordinates go by position in the list, not by node: the first triple belongs to the first
  // entry, which is node 2.
  m.petrify_coord = {5.0, 6.0, 7.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  m.petrify_changed = 1;
  // Dividing the force 3 by this zero mass would give infinity, which would then spread into
  // velocity and coordinates. The expected acceleration is exactly 0.
  m.mass = {0.0, 1.0, 1.0};
  m.force = {3.0, 3.0, 3.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  m.velo.assign(9, 1.0);
  KorvaneSolver& e = make("devices=1", 3);
  e.createTimeIntegration(m.init());
  e.setAndAllocateMemory();
  step(e, m, 1e-3, 1e-3);
  EXPECT_EQ(std::vector<double>(m.acc.begin(), m.acc.begin() + 3), std::vector<double>(3, 0.0))
      << "a node without mass gets no acceleration";
  EXPECT_EQ(std::vector<double>(m.coord.begin() + 3, m.coord.begin() + 6), (std::vector<double>{5.0, 6.0, 7.0}));
  // The list is kept: the node stays put in the next step too.
  m.petrify_changed = 0;
  step(e, m, 1e-3, 1e-3);
  EXPECT_EQ(std::vector<double>(m.coord.begin() + 3, m.coord.begin() + 6), (std::vector<double>{5.0, 6.0, 7.0}));
  // Unit force on unit mass adds 0.001 to the velocity in each step, so the node moves at 1.001
  // and then at 1.002, or 2.003e-3 in all.
  EXPECT_NEAR(m.coord[6], (1.001 + 1.002) * 1e-3, 1e-15) << "node 3 moves freely";
}

TEST_F(NodalFixture, VelocityLimitAndSymmetryWall) {
  // Node 0 runs at 5 m/s against a cap of 3; node 1 crosses the plane x = 0
  // (plane 0, normal x); node 2 lies on the plane (code 1) and is left alone.
  Model m = Model::ordinary(3);
  // The cap reaches the engine twice, in the creation record and in the record of each step, and
  // both read this field.
  m.vmax = 3.0;
  m.planes[0] = 1;
  // With the plane's point left at zero, this normal describes the plane x = 0.
  m.plane_dir[0] = 1.0;
  m.plane_code = {0, 0, 1};
  m.mass = {2.0, 1.0, 1.0};
  m.velo = {3.0, 4.0, 0.0, -10.0, 1.0, 0.0, -10.0, 0.0, 0.0};
  m.coord = {1.0, 0.0, 0.0, 0.002, 0.0, 0.0, 0.0, 0.0, 0.0};
  const Model start = m;
  KorvaneSolver& e = make("devices=1", 3);
  e.createTimeIntegration(m.init());
  e.setAndAllocateMemory();
  int hit = 0;
  double work = 0.0, energy = 0.0;
  step(e, m, 1e-3, 1e-3, &hit, &work, &energy);
  EXPECT_EQ(hit, 1) << "the cap cut a velocity";
  // The cap scales the whole vector and keeps its direction: (3, 4, 0) at speed 5 becomes (1.8,
  // 2.4, 0).
  EXPECT_NEAR(std::hypot(m.velo[0], m.velo[1]), 3.0, 1e-12);
  // The three nodes lose 16, 46 and 45.5, together 107.5. Node 2 is cut as well, as its plane code
  // exempts it from the wall but not from the cap.
  EXPECT_NEAR(energy, 0.5 * 2.0 * (25.0 - 9.0) + 0.5 * 1.0 * (101.0 - 9.0) + 0.5 * (100.0 - 9.0), 1e-4)
      << "kinetic energy removed by the cap";
  // Node 1 moved by the capped velocity (3/sqrt(101)) x (-10, 1) and crossed x = 0.
  const double s = 3.0 / std::sqrt(101.0), xNew = 0.002 - 10.0 * s * 1e-3;
  // Makes sure the node really crosses the plane, since the checks that follow mean nothing
  // otherwise.
  ASSERT_LT(xNew, 0.0);
  // Adding 1.01 times the penetration puts the node at about +9.85e-6, just beyond the plane on
  // the side it came from.
  EXPECT_NEAR(m.coord[3], xNew - 1.01 * xNew, 1e-15) << "pushed back to 1 % of the penetration";
  EXPECT_EQ(m.velo[3], 0.0) << "normal velocity removed";
  // The tangential part is the capped one, which shows that the wall acts on velocities already
  // cut by the cap.
  EXPECT_NEAR(m.velo[4], 1.0 * s, 1e-15) << "tangential velocity kept";
  EXPECT_NEAR(m.coord[6], start.coord[6] - 3.0 * 1e-3, 1e-15) << "a node on the plane is not pushed";
}

TEST_F(NodalFixture, WorkersAndRunsGiveBitIdenticalResults) {
  const int n = 40000;
  // Runs the same three steps on the given machine and returns the final model, so that runs can
  // be compared array by array.
  auto run = [&](const std::string& machine) {
    Model m = Model::ordinary(n);
    for (int k = 0; k < n; ++k) {
      for (int c = 0; c < 3; ++c) {
        m.force[3 * k + c] = std::sin(0.37 * k + c) * 1e3;
        m.eforce[3 * k + c] = std::cos(0.11 * k - c);
        m.velo[3 * k + c] = std::sin(0.05 * k * (c + 1));
        m.coord[3 * k + c] = 0.001 * k + c;
      }
      m.mass[k] = 1.0 + 0.001 * (k % 97);
      // The remainder also yields 8, a code outside the constraint table, so that path is covered
      // too.
      m.bc[k] = k % 9;
    }
    m.vmax = 0.9;
    KorvaneSolver& e = make(machine, n);
    e.createTimeIntegration(m.init());
    e.setAndAllocateMemory();
    double work = 0.0, energy = 0.0;
    // The totals come back in m.force and load the next step, so the external force builds up from
    // step to step, alike in all runs. Work and cap energy keep the values of the last step.
    for (int s = 0; s < 3; ++s) step(e, m, 1e-4, 1e-4, nullptr, &work, &energy);
    engine.reset();
    // The two sums are the results most exposed to the order of addition. Appended to the speeds,
    // they fall under the same byte comparison.
    m.vabs.push_back(work);
    m.vabs.push_back(energy);
    return m;
  };
  const Model a = run("devices=1;threads=1"), b = run("devices=1;threads=8"), c = run("devices=1;threads=8");
  // Both eight-worker runs are held against the single-worker run, which covers the number of
  // workers and repeatability together.
  for (const Model* o : {&b, &c}) {
    // Comparing bytes is stricter than comparing numbers, as it also tells 0.0 from -0.0.
    EXPECT_EQ(std::memcmp(a.coord.data(), o->coord.data(), a.coord.size() * sizeof(double)), 0) << "coordinates";
    EXPECT_EQ(std::memcmp(a.velo.data(), o->velo.data(), a.velo.size() * sizeof(double)), 0) << "velocities";
    EXPECT_EQ(std::memcmp(a.acc.data(), o->acc.data(), a.acc.size() * sizeof(double)), 0) << "accelerations";
    EXPECT_EQ(std::memcmp(a.vabs.data(), o->vabs.data(), a.vabs.size() * sizeof(double)), 0)
        << "speeds, external work and cap energy";
  }
}

TEST_F(NodalFixture, OnePassStepOfSelfLinkedNodesGivesTheBitsOfTheLevelKernels) {
  // A model whose nodes each follow only themselves takes the step in one
  // pass per node; one node with a second link entry sends the same model
  // through the level kernels. Every other node must come out with the same
  // bits either way, on one worker and on eight, with and without the cap,
  // over steps of changing size.
  const int n = 40000;
  struct Result {
    std::vector<double> force, acc, eff, velo, coord, old_coord, vabs;
    int hit = 0;
  };
  // The flag twoEntries picks the route through the engine, and the input of all other nodes is
  // the same for both routes.
  auto run = [&](const std::string& machine, bool twoEntries, double vmax) {
    Model m = Model::ordinary(n);
    for (int k = 0; k < n; ++k) {
      for (int c = 0; c < 3; ++c) {
        m.force[3 * k + c] = std::sin(0.37 * k + c) * 1e3;
        m.eforce[3 * k + c] = std::cos(0.11 * k - c);
        m.velo[3 * k + c] = std::sin(0.05 * k * (c + 1));
        m.coord[3 * k + c] = 0.001 * k + c;
      }
      // Every 211th node has no mass, so the branch for a zero mass is compared between the two
      // routes as well.
      m.mass[k] = k % 211 == 5 ? 0.0 : 1.0 + 0.001 * (k % 97);
      m.addmass[k] = 0.01 * (k % 7);
      m.bc[k] = k % 9;
      // The first condition wins where both remainders match, so such a node gets flag 1.
      m.free_flag[k] = k % 101 == 3 ? 1 : k % 103 == 4 ? 2 : 0;
      m.rigid[static_cast<std::size_t>(k)] = k % 89 == 1 ? 1 : 0;
    }
    m.rcon2[7] = 0.75;  // a node that passes on a quarter of its force to nobody
    if (twoEntries) {
      // Node 0 links twice to itself with half weights.
      m.icon2.insert(m.icon2.begin(), 1);
      // The existing weight is halved before the new one goes in front, giving {0.5, 0.5, 1, ...}.
      // The 0.75 set above shifts by one slot but stays with its node, since the offsets shift as
      // well.
      m.rcon2[0] = 0.5;
      m.rcon2.insert(m.rcon2.begin(), 0.5);
      // All offsets but the first grow by one: {1, 2, 3, ...} becomes {1, 3, 4, ...}, which gives
      // node 0 two entries and leaves the others one each.
      for (std::size_t k = 1; k < m.icon1.size(); ++k) ++m.icon1[k];
    }
    m.vmax = vmax;
    KorvaneSolver& e = make(machine, n);
    e.createTimeIntegration(m.init());
    e.setAndAllocateMemory();
    Result r;
    // Each pair is the new step and the old one, and each old value equals the new value of the
    // pair before.
    const double steps[3][2] = {{1e-4, 1e-4}, {1.2e-4, 1e-4}, {0.9e-4, 1.2e-4}};
    for (const auto& s : steps) {
      const std::vector<double> force = m.force;
      step(e, m, s[0], s[1], &r.hit);
      r.force = m.force;
      // The totals are kept for the comparison and the input is put back, so each step starts from
      // the same load rather than from a sum that grows.
      m.force = force;
    }
    engine.reset();
    r.acc = m.acc, r.eff = m.eff, r.velo = m.velo, r.coord = m.coord, r.old_coord = m.old_coord, r.vabs = m.vabs;
    return r;
  };
  // Compares two arrays bit by bit after skipping width doubles, which is 3 for vectors per node
  // and 1 for scalars per node. The sizes are compared first, so the byte count holds for both
  // arrays.
  auto same = [](const std::vector<double>& a, const std::vector<double>& b, std::size_t width) {
    // The first node (index 0) differs by construction.
    return a.size() == b.size() &&
           std::memcmp(a.data() + width, b.data() + width, (a.size() - width) * sizeof(double)) == 0;
  };
  for (const double vmax : {0.0, 0.9}) {
    // The level kernels run once per cap setting on one worker, and this result is the reference
    // for both machines below.
    const Result levels = run("devices=1;threads=1", true, vmax);
    for (const char* machine : {"devices=1;threads=1", "devices=1;threads=8"}) {
      const Result one = run(machine, false, vmax);
      const std::string what = std::string(machine) + (vmax != 0.0 ? ", velocity cap" : "") + ": ";
      EXPECT_TRUE(same(levels.force, one.force, 3)) << what << "total forces";
      EXPECT_TRUE(same(levels.acc, one.acc, 3)) << what << "accelerations";
      EXPECT_TRUE(same(levels.eff, one.eff, 1)) << what << "total masses";
      EXPECT_TRUE(same(levels.velo, one.velo, 3)) << what << "velocities";
      EXPECT_TRUE(same(levels.coord, one.coord, 3)) << what << "coordinates";
      EXPECT_TRUE(same(levels.old_coord, one.old_coord, 3)) << what << "old coordinates";
      EXPECT_TRUE(same(levels.vabs, one.vabs, 1)) << what << "speeds";
      EXPECT_EQ(levels.hit, one.hit) << what << "cap flag";
    }
  }
}

TEST_F(NodalFixture, StepTakesWhatTheHostWritesBetweenTheModules) {
  // Between the acceleration and the update the host may set accelerations
  // and velocities (prescribed motions, rigid bodies) and move nodes (a
  // teleport, coordinates changed); after the update it may change the
  // velocities again. The step of self-linked nodes must take every such
  // value: the same bits as the level kernels (which copy the host's arrays
  // to the engine) on one worker and on eight, and Newton's step from the
  // values written.
  const int n = 30000;
  const double steps[3][2] = {{1e-4, 1e-4}, {1.2e-4, 1e-4}, {0.9e-4, 1.2e-4}};
  // Picks the nodes the host writes to between the two modules: 2, 15, 28 and so on.
  auto written = [](int k) { return k % 13 == 2; };
  struct Result {
    std::vector<double> acc, velo, coord, old_coord, vabs;
  };
  auto run = [&](const std::string& machine, bool twoEntries) {
    Model m = Model::ordinary(n);
    for (int k = 0; k < n; ++k) {
      for (int c = 0; c < 3; ++c) {
        m.force[3 * k + c] = std::sin(0.37 * k + c) * 1e3;
        m.eforce[3 * k + c] = std::cos(0.11 * k - c);
        m.velo[3 * k + c] = std::sin(0.05 * k * (c + 1));
        m.coord[3 * k + c] = 0.001 * k + c;
      }
      m.mass[k] = 1.0 + 0.001 * (k % 97);
      // Nodes written by the host get code 0, so no constraint hides a written value and the
      // unmasked closed form applies to them.
      m.bc[k] = written(k) ? 0 : k % 9;
    }
    if (twoEntries) {
      m.icon2.insert(m.icon2.begin(), 1);
      m.rcon2[0] = 0.5;
      m.rcon2.insert(m.rcon2.begin(), 0.5);
      for (std::size_t k = 1; k < m.icon1.size(); ++k) ++m.icon1[k];
    }
    KorvaneSolver& e = make(machine, n);
    e.createTimeIntegration(m.init());
    e.setAndAllocateMemory();
    Result r;
    int s = 0;
    for (const auto& dt : steps) {
      const std::vector<double> force = m.force;
      // The calls are spelled out here because step() leaves no gap between the acceleration and
      // the update where the host could write.
      e.setInitCoord(m.coord.data());
      e.runAccelerationSetup(AccelerationSetupParam{m.free_flag.data(), nullptr, m.eforce.data(), nullptr, nullptr,
                                                    nullptr, nullptr});
      e.runAcceleration(AccelerationParam{m.ptr_free.data(), m.ptr_node.data(), nullptr, nullptr, m.merge_n2f.data(),
                                          m.merge_rfail.data(), m.mass.data(), m.addmass.data(), nullptr, nullptr,
                                          m.acc.data(), m.force.data(), m.eff.data(), 0, 0});
      // These writes go straight into the host arrays without telling the engine which nodes
      // changed, so the update has to read them from there.
      for (int k = 0; k < n; ++k)
        if (written(k))
          for (int c = 0; c < 3; ++c) {
            m.acc[3 * k + c] = 5.0 * (c + 1) + s;
            m.velo[3 * k + c] = -0.5 * c + 0.1 * s;
            m.coord[3 * k + c] += 0.25;
            m.eforce[3 * k + c] = 2.0;
          }
      // Taken after the host's writes, so the closed form uses the accelerations the update was
      // given and not those computed before.
      r.acc = m.acc;
      // The update overwrites both arrays in place; these copies hold the state it starts from,
      // including the moved coordinates.
      const std::vector<double> velo = m.velo, coord = m.coord;
      int hit = 0;
      double w = 0.0, d = 0.0, le = 0.0;
      e.runTimeIntegration(TimeintParam{&hit, m.ptr_free.data(), m.ptr_node.data(), m.bc.data(), nullptr,
                                        m.merge_n2f.data(), m.acc.data(), m.velo.data(), m.coord.data(),
                                        m.old_coord.data(), nullptr, m.eforce.data(), nullptr, nullptr, &w, &d, &le,
                                        m.vabs.data(), 0.0, dt[1], dt[0], 0, 1});
      if (!twoEntries) {
        const double dtm = 0.5 * (dt[0] + dt[1]);
        // All three leave remainder 2 on division by 13, so they are nodes the host has written.
        // They lie near both ends of the array.
        for (int k : {2, 15, 29980}) {
          for (int c = 0; c < 3; ++c) {
            // For node 2 in x in the first step, the velocity is 0 + 1e-4 * 5 = 5e-4.
            const double v = velo[3 * k + c] + dtm * r.acc[3 * k + c];
            EXPECT_NEAR(m.velo[3 * k + c], v, 1e-12) << machine << ": velocity of node " << k << " in step " << s;
            // The old coordinate has to include the shift of 0.25, or the jump would count as
            // motion within the step.
            EXPECT_EQ(m.old_coord[3 * k + c], coord[3 * k + c]) << machine << ": old coordinate of node " << k;
            EXPECT_NEAR(m.coord[3 * k + c], coord[3 * k + c] + v * dt[0], 1e-12)
                << machine << ": coordinate of node " << k << " in step " << s;
          }
        }
      }
      // After the update: the host sets velocities again.
      for (int k = 0; k < n; ++k)
        if (k % 7 == 1) m.velo[3 * k] = 0.3 * s;
      m.force = force;
      ++s;
    }
    engine.reset();
    r.velo = m.velo, r.coord = m.coord, r.old_coord = m.old_coord, r.vabs = m.vabs;
    return r;
  };
  auto same = [](const std::vector<double>& a, const std::vector<double>& b, std::size_t width) {
    // The first node (index 0) differs by construction.
    return a.size() == b.size() &&
           std::memcmp(a.data() + width, b.data() + width, (a.size() - width) * sizeof(double)) == 0;
  };
  const Result levels = run("devices=1;threads=1", true);
  for (const char* machine : {"devices=1;threads=1", "devices=1;threads=8"}) {
    const Result one = run(machine, false);
    EXPECT_TRUE(same(levels.acc, one.acc, 3)) << machine << ": accelerations";
    EXPECT_TRUE(same(levels.velo, one.velo, 3)) << machine << ": velocities";
    EXPECT_TRUE(same(levels.coord, one.coord, 3)) << machine << ": coordinates";
    EXPECT_TRUE(same(levels.old_coord, one.old_coord, 3)) << machine << ": old coordinates";
    EXPECT_TRUE(same(levels.vabs, one.vabs, 1)) << machine << ": speeds";
  }
}

TEST_F(NodalFixture, ModuleIsPlacedOnTheLastDeviceAndReportedWithItsTimers) {
  Model m = Model::ordinary(4);
  KorvaneSolver& e = make("devices=2", 4, 2);
  e.setMassMatrixVal(nullptr);  // no solver module yet: nothing happens
  e.runContactPre(ContactPreParam{});
  e.runContactSync();
  e.createTimeIntegration(m.init());
  e.setAndAllocateMemory();
  // Devices count from 0, so the last of the two is number 1.
  EXPECT_EQ(e.timeIntegrationDeviceId(), 1);
  step(e, m, 1e-3, 1e-3);
  // The engine is destroyed before its report is read, so whatever it writes at shutdown is in the
  // file.
  engine.reset();
  std::ifstream in(dir / "gpu.info");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The match includes the column spacing and the line end, so a change to the report's layout
  // fails here as well.
  EXPECT_NE(text.find("  Time integration:           2 MB [device 1]\n"), std::string::npos) << text;
  for (const char* row : {"  Time integration  ", "   acceleration  ", "   time integration  "})
    EXPECT_NE(text.find(row), std::string::npos) << row << " missing in\n" << text;
  EXPECT_FALSE(getPendingTermination());
}

// ---------------------------------------------------------------------------
// Conjugate-gradient solver

// Consistent mass matrix of a chain of k two-node bars (rows per node,
// compressed): diagonal m/3 per bar end, off-diagonal m/6.
struct Csr {
  // Offsets and columns count from 0, unlike the tables of Model. One value serves a whole pair of
  // nodes and acts on x, y and z alike.
  std::vector<float> values;
  std::vector<std::int32_t> rows, columns;
  int nodes = 0;
  static Csr chain(int k, double m) {
    Csr a;
    a.nodes = k + 1;
    a.rows.push_back(0);
    for (int i = 0; i <= k; ++i) {
      // The number of bars meeting at node i: 1 at either end of the chain, 2 in between. For m =
      // 2 the diagonal is 2/3 at the ends and 4/3 inside, with 1/3 beside it.
      const int ends = (i > 0) + (i < k);
      if (i > 0) a.add(i - 1, m / 6.0);
      a.add(i, ends * m / 3.0);
      if (i < k) a.add(i + 1, m / 6.0);
      // Pushed after the row's entries, the offset closes this row and opens the next, so rows
      // ends up with nodes + 1 values.
      a.rows.push_back(static_cast<std::int32_t>(a.values.size()));
    }
    return a;
  }
  void add(int column, double v) {
    values.push_back(static_cast<float>(v));
    columns.push_back(column);
  }
  // y = A x in double, three components per node.
  std::vector<double> apply(const std::vector<double>& x) const {
    std::vector<double> y(x.size(), 0.0);
    for (int r = 0; r < nodes; ++r)
      for (int e = rows[r]; e < rows[r + 1]; ++e)
        for (int c = 0; c < 3; ++c) y[3 * r + c] += static_cast<double>(values[e]) * x[3 * columns[e] + c];
    return y;
  }
};

struct CgFixture : NodalFixture {
  // Builds a new engine for each system and solves into x. The module returned belongs to that
  // engine, so the pointer from an earlier call dangles once solve is called again.
  ConjugateGradient* solve(const Csr& a, std::vector<double>& x, const std::vector<double>& b,
                           const std::vector<std::int32_t>& mask, const std::string& machine = "devices=1") {
    KorvaneSolver& e = make(machine, a.nodes);
    // The matrix has one row per node, but the unknowns count three per node: 31 nodes give 93.
    int nnz = static_cast<int>(a.values.size()), dofs = 3 * a.nodes;
    e.createConjugateGradient(ConjugateInitParam{a.values.data(), a.rows.data(), a.columns.data(), nnz, dofs});
    e.setAndAllocateMemory();
    e.runConjugateGradient(ConjugateRuntimeParam{x.data(), b.data(), mask.data()});
    return e.conjugateGradientModule();
  }
};

TEST_F(CgFixture, SolvesTheMassMatrixOfABarChainOnItsFreeDirections) {
  struct Case {
    const char* what;
    int bars;
    const char* machine;
  } cases[] = {{"warp per row", 30, "devices=1"}, {"thread per row (small grid limit)", 30, "devices=1;grid=2"},
               {"many rows on 8 workers", 3000, "devices=1;threads=8"}};
  for (const Case& c : cases) {
    const Csr a = Csr::chain(c.bars, 2.0);
    const int n = 3 * a.nodes;
    // Starting from -1 shows that the solver writes all of x, including the held directions, where
    // 0 is expected.
    std::vector<double> b(static_cast<std::size_t>(n)), x(static_cast<std::size_t>(n), -1.0);
    std::vector<std::int32_t> mask(static_cast<std::size_t>(n), 1);
    for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = std::sin(0.3 * i) + 0.1;
    mask[1] = 0;  // node 0 held in y
    const ConjugateGradient* cg = solve(a, x, b, mask, c.machine);
    ASSERT_EQ(cg->lastStatus(), ConjugateGradient::Status::Converged) << c.what;
    EXPECT_EQ(x[1], 0.0) << c.what << ": a held direction stays exactly 0";
    // Residual on the free directions: |b - A x| within 1e-4 of |b|.
    const std::vector<double> ax = a.apply(x);
    double r2 = 0.0, b2 = 0.0;
    for (int i = 0; i < n; ++i) {
      // The equation of a held direction is not solved, so its row would add a residual that says
      // nothing about convergence.
      if (mask[static_cast<std::size_t>(i)] == 0) continue;
      const double r = b[static_cast<std::size_t>(i)] - ax[static_cast<std::size_t>(i)];
      r2 += r * r;
      b2 += b[static_cast<std::size_t>(i)] * b[static_cast<std::size_t>(i)];
    }
    EXPECT_LE(std::sqrt(r2 / b2), 1e-4) << c.what << ": relative residual after " << cg->lastIterations()
                                        << " iterations";
    EXPECT_FALSE(getPendingTermination()) << c.what;
  }
}

TEST_F(CgFixture, ClosedFormsAndTheZeroRightHandSide) {
  // Identity: x = masked b in one iteration. Single free direction: f/d.
  Csr id;
  id.nodes = 4;
  id.rows = {0, 1, 2, 3, 4};
  for (int i = 0; i < 4; ++i) id.add(i, 1.0);
  std::vector<double> b(12), x(12, 5.0);
  // The right-hand side runs from 1 to 12, so each component has its own value and a mix-up
  // between components would show.
  std::iota(b.begin(), b.end(), 1.0);
  std::vector<std::int32_t> mask(12, 1);
  // Index 4 is y of node 1. Its right-hand side is 5 and the expected solution there is 0.
  mask[4] = 0;
  ConjugateGradient* cg = solve(id, x, b, mask);
  EXPECT_EQ(cg->lastIterations(), 1);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(x[static_cast<std::size_t>(i)], i == 4 ? 0.0 : b[static_cast<std::size_t>(i)]);
  Csr one;
  one.nodes = 1;
  one.rows = {0, 1};
  one.add(0, 4.0);
  std::vector<double> f = {0.0, 3.0, 0.0}, y(3, 9.0);
  // The load 3 over the diagonal 4 gives 0.75 in y. One iteration is enough, because a single
  // unknown leaves one search direction.
  cg = solve(one, y, f, {0, 1, 0});
  EXPECT_EQ(cg->lastIterations(), 1);
  EXPECT_EQ(y, (std::vector<double>{0.0, 0.75, 0.0}));
  // All held: zero right-hand side after the mask, no iteration, x = 0.
  cg = solve(one, y, f, {0, 0, 0});
  EXPECT_EQ(cg->lastStatus(), ConjugateGradient::Status::ZeroRightHandSide);
  EXPECT_EQ(cg->lastIterations(), 0);
  EXPECT_EQ(y, std::vector<double>(3, 0.0));
}

struct CgDeathTest : CgFixture {
  // A long chain with the Laplacian matrix needs far more than 200 iterations.
  void slowChain() {
    // One multiplication by this matrix passes information on by one neighbour. After 200
    // iterations the uniform load still leaves the nodes in the middle of the chain at one common
    // value, while the true solution is curved there.
    Csr a;
    a.nodes = 2000;
    a.rows.push_back(0);
    for (int i = 0; i < a.nodes; ++i) {
      if (i > 0) a.add(i - 1, -1.0);
      a.add(i, 2.0);
      if (i + 1 < a.nodes) a.add(i + 1, -1.0);
      a.rows.push_back(static_cast<std::int32_t>(a.values.size()));
    }
    std::vector<double> b(6000, 1.0), x(6000);
    solve(a, x, b, std::vector<std::int32_t>(6000, 1));
  }
  // An indefinite matrix breaks the iteration down at once.
  void indefinite() {
    Csr a;
    a.nodes = 2;
    a.rows = {0, 1, 2};
    a.add(0, 1.0);
    a.add(1, -1.0);
    // The load sits on x of node 1, whose diagonal is -1. The first search direction therefore has
    // a negative product with the matrix, and the step length loses its meaning.
    std::vector<double> b = {0, 0, 0, 1, 0, 0}, x(6);
    solve(a, x, b, std::vector<std::int32_t>(6, 1));
  }
};

TEST_F(CgDeathTest, ASolveThatCannotConvergeStopsTheRunWithItsMessage) {
  // In this style the child process starts the test program afresh and runs this test up to the
  // death statement, instead of forking a process that may have worker threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The hook turns a model error into a line on stderr and exit code 1, the two things EXPECT_EXIT
  // compares.
  gpu::setModelErrorHook([](int message, int value) {
    std::fprintf(stderr, "message %d value %d\n", message, value);
    std::exit(1);
  });
  // The values are the iteration count at which the solve gave up: 200 for the slow chain, 1 for
  // the indefinite matrix.
  EXPECT_EXIT(slowChain(), ::testing::ExitedWithCode(1), "message 481 value 200");
  EXPECT_EXIT(indefinite(), ::testing::ExitedWithCode(1), "message 482 value 1");
  // The hook is global, and if it stayed in place a model error in a later test would end the
  // whole test program.
  gpu::setModelErrorHook(nullptr);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Modules of features without a GPU path

// The particle module is built: a record without particles makes a module
// that is counted, allocates nothing and whose step touches nothing.
TEST_F(NodalFixture, AParticleModuleWithoutParticlesIsCountedAndIdle) {
  KorvaneSolver& e = make("devices=1", 4);
  // An empty record still creates a module, so the count below is 1.
  e.createParticles(ParticlesInitParam{});
  EXPECT_EQ(e.modules(), 1u);
  e.setAndAllocateMemory();
  ParticlesPpCollisionParam p{};
  // The 7s are a marker: any write by the step to this array would show in the loop below.
  float f[4] = {7, 7, 7, 7};
  p.arrays[0] = f;
  e.runParticles(p);
  for (float v : f) EXPECT_EQ(v, 7.0f);
}

TEST_F(NodalFixture, StepOperationsOfAbsentModulesTouchNothing) {
  // With and without an engine: every per-step entry point of a module the
  // engine does not hold leaves its arguments alone and reports nothing.
  for (bool withEngine : {false, true}) {
    // In the first pass no engine is registered; in the second one exists but has no modules. The
    // entry points must cope with both.
    if (withEngine) {
      KorvaneSolver& e = make("devices=1", 4);
      e.setAndAllocateMemory();
      // The entry points find the engine through this global pointer. The fixture keeps the
      // ownership.
      korvane_solver = &e;
    }
    float f[12];
    std::fill(std::begin(f), std::end(f), 7.0f);
    std::int32_t i[12] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    double d[12] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    std::int32_t one = 1;
    double x = 7.0;
    // The marker arrays also serve as scalar and count arguments, so a call that acted on them
    // would work with a count of 7 and alter the arrays checked below.
    gpu_contact_pre_(f, f, f, f, i, d, d, d, x, one, i[0], x, x);
    gpu_polygon_setup_(i, i, f);
    gpu_contact_run_(i, f, i, i, i, d, f, i, x, i[0], i[1], one, x, x, nullptr);
    gpu_contact_sync_();
    gpu_set_contact_active_list_(i, i, i, f);
    gpu_set_contact_prev_coord_(d);
    gpu_cfd_run_(i, f, f, f, f, f, f, f, f, d, d, d, d, d, f, f, x, x, x, one, x, x);
    gpu_cfd_pressure_run_(f, f, f, x, x, x);
    gpu_cfd_get_data_(f, f, f, f, f, f, one);
    gpu_cfd_set_data_(f, f, f, f, f);
    gpu_cfd_get_database_data_(f);
    gpu_set_particles_memory_(one, one, f);
    gpu_particles_surface_calculation_(f);
    gpu_particles_free_memory_();
    const VaaParam vaa_record{};
    // This call has a return value, and -1 reports that nothing ran.
    EXPECT_EQ(gpu_vaa_run_(&vaa_record), -1) << "engine " << withEngine << ": no vulnerable-area module";
    gpu_conjugate_run_(d, d, i);
    gpu_set_mass_matrix_val_(f);
    for (int k = 0; k < 12; ++k) {
      EXPECT_EQ(f[k], 7.0f) << "engine " << withEngine << " float " << k;
      EXPECT_EQ(i[k], 7) << "engine " << withEngine << " int " << k;
      EXPECT_EQ(d[k], 7.0) << "engine " << withEngine << " double " << k;
    }
    EXPECT_FALSE(getPendingTermination());
    // Cleared before the fixture destroys the engine, so the global pointer does not outlive what
    // it points to.
    korvane_solver = nullptr;
  }
}

}  // namespace

