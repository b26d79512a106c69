// The element module's array exchange and the cutting of its records per
// device block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/element_processing.h"
#include "gpu/emulation.h"
#include "gpu/runtime.h"

namespace {

using namespace gpu;

constexpr int kCorner[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                               {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};

// Two unit-weight linear hexahedra of side 2 side by side along x, their
// host arrays as the solver core keeps them.
struct Model {
  std::vector<std::int32_t> node, pid, partMat, matType, nsv, none;
  std::vector<double> dxiDy, iniFmat, unit6, zero6, inivol, coord, dn, weights, rdata, history;
  std::vector<std::int64_t> lochis;
  ElemProcessInitParam init{};
  Model(int rigidType = 1) {
    const double g = 1.0 / std::sqrt(3.0);
    for (int e = 0; e < 2; ++e)
      for (int a = 0; a < 8; ++a) node.push_back(1 + a + 8 * e);
    for (int e = 0; e < 2; ++e)
      for (int a = 0; a < 8; ++a)
        for (int j = 0; j < 3; ++j) coord.push_back(kCorner[a][j] + (j == 0 ? 2.0 * e : 0.0));
    for (int p = 0; p < 16; ++p) {
      for (int k = 0; k < 9; ++k) dxiDy.push_back(k % 4 == 0 ? 1.0 : 0.0);
      for (int k = 0; k < 9; ++k) iniFmat.push_back(k % 4 == 0 ? 1.0 : 0.0);
      for (int k = 0; k < 6; ++k) unit6.push_back(k < 3 ? 1.0 : 0.0);
      for (int k = 0; k < 6; ++k) zero6.push_back(0.0);
      inivol.push_back(1.0);
    }
    dn.resize(8 * 8 * 3);
    for (int a = 0; a < 8; ++a)
      for (int p = 0; p < 8; ++p)
        for (int c = 0; c < 3; ++c) {
          const int o1 = (c + 1) % 3, o2 = (c + 2) % 3;
          dn[(a * 8 + p) * 3 + c] = kCorner[a][c] * (1 + kCorner[a][o1] * g * kCorner[p][o1]) *
                                    (1 + kCorner[a][o2] * g * kCorner[p][o2]) / 8;
        }
    weights.assign(8, 1.0);
    pid = {1, 1};
    partMat = {1};
    matType = {rigidType};
    nsv.assign(100, 0);
    none.assign(100, 0);
    rdata.assign(1000, 0.0);
    history.assign(4, 7.0);
    lochis = {1, 3};
    init.node = node.data();
    init.dxi_dy = dxiDy.data();
    init.ini_fmat = iniFmat.data();
    init.uinv = unit6.data();
    init.umat = unit6.data();
    init.inivol = inivol.data();
    init.stress = zero6.data();
    init.strain = zero6.data();
    init.shape_derivatives = dn.data();
    init.ip_weights = weights.data();
    init.pid = pid.data();
    init.part_matid = partMat.data();
    init.mat_type = matType.data();
    init.part_rdata = rdata.data();
    init.number_of_state_variables = nsv.data();
    init.location_of_temperature = none.data();
    init.location_of_plastic_strain_level = none.data();
    init.history = history.data();
    init.lochis = lochis.data();
    init.numElements = 2;
    init.numElementsLow = 4;
    init.nodesPerElement = 8;
    init.pointsPerElement = 8;
    init.numNodes = 16;
  }
};

struct Engine {
  double* coord = nullptr;
  double* force = nullptr;
  explicit Engine(const std::vector<double>& x) {
    emu::configure("devices=1");
    EXPECT_EQ(rt::malloc(reinterpret_cast<void**>(&coord), x.size() * sizeof(double)), rt::success);
    EXPECT_EQ(rt::malloc(reinterpret_cast<void**>(&force), x.size() * sizeof(double)), rt::success);
    EXPECT_EQ(rt::memcpy(coord, x.data(), x.size() * sizeof(double), rt::HostToDevice), rt::success);
  }
  ~Engine() {
    rt::free(coord);
    rt::free(force);
  }
  GlobalInitParam global() const { return GlobalInitParam{coord, force, nullptr, nullptr, nullptr, 0, 0}; }
};

TEST(ElementModule, ReadsCopyOncePerStepAndWritesMakeTheNextReadCopy) {
  Model m;
  // Stretched by 1 % along x.
  std::vector<double> x = m.coord;
  for (std::size_t i = 0; i < x.size(); i += 3) x[i] *= 1.01;
  Engine engine(x);
  m.init.materialOnGpu = 1;  // state variables on the device
  ElementProcessing module(2, 1, m.init, engine.global(), "", "");
  module.getMaterialInfo(m.init);
  module.allocateMemory();
  module.setDeviceMemoryInit();
  std::vector<std::int32_t> fail(2, 0);
  std::vector<double> volume(16), deps(96);
  module.computeStrainsRotations(DefgradRuntimeParam{fail.data(), nullptr, nullptr, nullptr, volume.data(),
                                                     deps.data(), nullptr});
  EXPECT_NEAR(volume[0], 1.01, 1e-12) << "point volume";
  std::vector<double> strain(96, -1.0), stretch(96, -1.0), one(48, -1.0);
  module.getDeviceMemoryArrayD(7, strain.data());
  // Increment (U - 1)(1/U + 1)/2 along x, then the volumetric part set to
  // ln(V/V0) evenly over the normal components.
  const double raw = 0.01 * (1.0 / 1.01 + 1.0) / 2.0, shift = (std::log(1.01) - raw) / 3.0;
  EXPECT_NEAR(strain[0], raw + shift, 1e-12) << "strain along x";
  EXPECT_NEAR(strain[1], shift, 1e-12) << "lateral strain";
  EXPECT_NEAR(strain[0] + strain[1] + strain[2], std::log(1.01), 1e-12) << "volumetric strain";
  strain[0] = 99.0;
  module.getDeviceMemoryArrayD(7, strain.data());
  EXPECT_EQ(strain[0], 99.0) << "the second read in a step copies nothing";
  module.setDeviceMemoryArrayD(7, strain.data());
  strain[0] = -5.0;
  module.getDeviceMemoryArrayD(7, strain.data());
  EXPECT_EQ(strain[0], 99.0) << "a write makes the next read copy again";
  module.getDeviceMemoryArrayD(4, stretch.data());
  EXPECT_NEAR(stretch[6 * 8], 1.01, 1e-12) << "right stretch of element 2";
  module.getDeviceMemoryElementD(4, 1, one.data());
  for (int k = 0; k < 48; ++k) EXPECT_EQ(one[k], stretch[48 + k]) << "one element's stretch, value " << k;
  // State variables: the block's whole count, placed at its first.
  std::vector<double> history(4, 0.0);
  module.getDeviceMemoryArrayD(9, history.data());
  EXPECT_EQ(history, std::vector<double>(4, 7.0));
  module.releaseMemory();
}

// The step's deformation gradient reaches the host as the step formed it,
// also when the strain step left it out because no material on the engine
// reads it (elastic): formed again from the coordinates and codes of the
// step, not from the nodes as they moved since. A hyperelastic material
// (Mooney-Rivlin) has the step keep it.
TEST(ElementModule, AFetchedGradientIsTheStepsAlsoWhenTheStepLeftItOut) {
  std::vector<std::vector<double>> fetched;
  for (int material : {1, 28}) {
    SCOPED_TRACE("material type " + std::to_string(material));
    Model m(material);
    // Stretched by 1 % along x and sheared by 2 % in x over y.
    std::vector<double> x = m.coord;
    for (std::size_t i = 0; i < x.size(); i += 3) x[i] = 1.01 * x[i] + 0.02 * x[i + 1];
    Engine engine(x);
    m.init.materialOnGpu = 1;
    ElementProcessing module(2, 1, m.init, engine.global(), "", "");
    module.getMaterialInfo(m.init);
    module.allocateMemory();
    module.setDeviceMemoryInit();
    std::vector<std::int32_t> fail = {0, 3};  // the second element eroded before the step
    std::vector<double> volume(16);
    module.computeStrainsRotations(DefgradRuntimeParam{fail.data(), nullptr, nullptr, nullptr, volume.data(),
                                                       nullptr, nullptr});
    // The nodes move on before the host asks for the gradient.
    for (double& v : x) v *= 1.5;
    EXPECT_EQ(rt::memcpy(engine.coord, x.data(), x.size() * sizeof(double), rt::HostToDevice), rt::success);
    std::vector<double> F(16 * 9, -1.0);
    module.getDeviceMemoryArrayD(2, F.data());
    for (int p = 0; p < 16; ++p) {
      const double expect[9] = {p < 8 ? 1.01 : 1.0, 0.0, 0.0, p < 8 ? 0.02 : 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
      for (int k = 0; k < 9; ++k) EXPECT_NEAR(F[9 * p + k], expect[k], 1e-13) << "point " << p << " value " << k;
    }
    fetched.push_back(F);
    module.releaseMemory();
  }
  for (std::size_t k = 0; k < fetched[0].size(); ++k)
    EXPECT_EQ(std::memcmp(&fetched[0][k], &fetched[1][k], sizeof(double)), 0) << "value " << k;
}

// The force step: the stress, strain and rotation of the step go back to the
// host in the background while the force kernels run (the arrays chosen by
// timing on the first call, page-locked once), and the damping stress added
// for the forces is taken off again without leaving rounding in the stress.
TEST(ElementModule, ForceStepCopiesBackInTheBackgroundAndKeepsItsStressExact) {
  Model m;
  std::vector<double> x = m.coord;
  for (std::size_t i = 0; i < x.size(); i += 3) x[i] *= 1.01;
  Engine engine(x);
  emu::setDeferred(true);  // queued copies wait for their stream's synchronisation
  std::vector<float> dampData = {1e-2f, 0.0f, 1e-2f, 0.0f}, dampStress(96, 0.0f);
  m.init.materialOnGpu = 1;
  m.init.global507 = 1;
  m.init.damp_data = dampData.data();
  m.init.damp_stress = dampStress.data();
  ElementProcessing module(2, 1, m.init, engine.global(), "", "");
  module.getMaterialInfo(m.init);
  module.allocateMemory();
  module.setDeviceMemoryInit();
  std::vector<std::int32_t> fail(2, 0);
  std::vector<double> volume(16), deps(96);
  const DefgradRuntimeParam strains{fail.data(), nullptr, nullptr, nullptr, volume.data(), deps.data(), nullptr};
  // A stress that the damping stress (about 100 here) would round away.
  std::vector<double> stress(96);
  for (int k = 0; k < 96; ++k) stress[k] = 0.1 + 1e-3 * k;
  const double dt = 1e-6;
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE("step " + std::to_string(step + 1));
    module.computeStrainsRotations(strains);
    module.setDeviceMemoryArrayD(6, stress.data());
    std::vector<double> hostStress(96, -1.0), hostStrain(96, -1.0), hostRmat(144, -1.0);
    const InternalForcesParam p{hostStress.data(), hostStrain.data(), nullptr, hostRmat.data(), nullptr,
                                dt * (step + 1), dt, 0.0};
    module.computeInternalForces(p);
    double damping = 0.0;
    module.getDampingEnergy(damping);
    EXPECT_GT(damping, 0.0) << "the damping stress did work";
    ASSERT_TRUE(module.copiesTimed());
    EXPECT_FALSE(module.queuedCopies().empty()) << "no copy overlaps the force kernels";
    if (step == 0) {
      EXPECT_TRUE(alloct::pageLockedFindPtr(hostStress.data())) << "stress page-locked";
      EXPECT_TRUE(alloct::pageLockedFindPtr(hostStrain.data())) << "strain page-locked";
      EXPECT_TRUE(alloct::pageLockedFindPtr(hostRmat.data())) << "rotations page-locked";
    }
    // Queued in the candidates' order, each array already on the host once
    // the step returns, without a read; the second step hands over new host
    // arrays (a grown store moves them) and the copies follow them.
    int last = -1;
    for (const ElementProcessing::MemTransfer& t : module.queuedCopies()) {
      const int order = t.kind == 6 ? 0 : t.kind == 1 ? 1 : 2;
      EXPECT_GT(order, last) << "kind " << t.kind << " out of order";
      last = order;
      if (t.kind == 6) {
        for (int k = 0; k < 96; ++k) EXPECT_EQ(hostStress[k], stress[k]) << "background stress, value " << k;
      } else if (t.kind == 1) {
        for (int k = 0; k < 144; ++k) EXPECT_NEAR(hostRmat[k], k % 9 % 4 == 0 ? 1.0 : 0.0, 1e-12) << "rotation " << k;
      } else {
        EXPECT_GT(hostStrain[0], 0.0) << "background strain";
      }
    }
    // Reads after the step return the same values whether copied in the
    // background or now; the stress is exactly the one before the damping.
    module.getDeviceMemoryArrayD(6, hostStress.data());
    module.getDeviceMemoryArrayD(1, hostRmat.data());
    for (int k = 0; k < 96; ++k) ASSERT_EQ(hostStress[k], stress[k]) << "stress value " << k;
    for (int k = 0; k < 144; ++k) ASSERT_NEAR(hostRmat[k], k % 9 % 4 == 0 ? 1.0 : 0.0, 1e-12) << "rotation " << k;
    std::vector<double> again(48, -1.0);
    for (int e = 0; e < 2; ++e) {
      module.getDeviceMemoryElementD(6, e, again.data());
      for (int k = 0; k < 48; ++k)
        ASSERT_EQ(again[k], stress[48 * e + k]) << "device stress after the step, value " << 48 * e + k;
    }
  }
  module.releaseMemory();
  emu::setDeferred(false);
}

// With node splitting the host reads the deformation gradient every step:
// the strain step keeps it in the host's layout and the force step copies it
// back in the background first, before the stress, rotations and strains
// (page-locked once), so from the second step on (the first step's copies
// are the timing's) the read after the step copies nothing. A gradient
// the host writes between the strain and force steps is not overwritten by
// the kept one: the background copy leaves it, and the next read returns it.
TEST(ElementModule, WithNodeSplittingTheGradientComesBackWithTheForceStep) {
  Model m;
  // Stretched by 1 % along x and sheared by 2 % in x over y.
  std::vector<double> x = m.coord;
  for (std::size_t i = 0; i < x.size(); i += 3) x[i] = 1.01 * x[i] + 0.02 * x[i + 1];
  Engine engine(x);
  emu::setDeferred(true);  // queued copies wait for their stream's synchronisation
  m.init.materialOnGpu = 1;
  m.init.nodeSplitting = 1;
  ElementProcessing module(2, 1, m.init, engine.global(), "", "");
  module.getMaterialInfo(m.init);
  module.allocateMemory();
  module.setDeviceMemoryInit();
  std::vector<std::int32_t> fail(2, 0);
  std::vector<double> volume(16), deps(96);
  const DefgradRuntimeParam strains{fail.data(), nullptr, nullptr, nullptr, volume.data(), deps.data(), nullptr};
  const double expect[9] = {1.01, 0.0, 0.0, 0.02, 1.0, 0.0, 0.0, 0.0, 1.0};
  for (int step = 0; step < 2; ++step) {
    SCOPED_TRACE("step " + std::to_string(step + 1));
    module.computeStrainsRotations(strains);
    std::vector<double> F(144, -1.0), stress(96, -1.0), strain(96, -1.0), rmat(144, -1.0);
    const InternalForcesParam p{stress.data(), strain.data(), F.data(), rmat.data(), nullptr, 1e-6 * (step + 1),
                                1e-6, 0.0};
    module.computeInternalForces(p);
    ASSERT_TRUE(module.copiesTimed());
    ASSERT_FALSE(module.queuedCopies().empty()) << "no copy overlaps the force kernels";
    EXPECT_EQ(module.queuedCopies().front().kind, 2) << "the gradient is the first candidate";
    if (step == 0) {
      EXPECT_TRUE(alloct::pageLockedFindPtr(F.data())) << "gradient page-locked";
    }
    for (int q = 0; q < 16; ++q)
      for (int k = 0; k < 9; ++k) ASSERT_NEAR(F[9 * q + k], expect[k], 1e-13) << "point " << q << " value " << k;
    // The first step's copies are those of the timing, which mark nothing.
    if (step == 0) continue;
    F[0] = 99.0;
    module.getDeviceMemoryArrayD(2, F.data());
    EXPECT_EQ(F[0], 99.0) << "the read after the force step copies nothing";
  }
  // The host's gradient written after the strain step stays the device's.
  module.computeStrainsRotations(strains);
  std::vector<double> written(144, 0.0);
  for (int q = 0; q < 16; ++q) written[9 * q] = written[9 * q + 4] = written[9 * q + 8] = 2.0;
  module.setDeviceMemoryArrayD(2, written.data());
  std::vector<double> F(144, -1.0), stress(96), strain(96), rmat(144);
  module.computeInternalForces(InternalForcesParam{stress.data(), strain.data(), F.data(), rmat.data(), nullptr,
                                                   3e-6, 1e-6, 0.0});
  EXPECT_EQ(F[0], -1.0) << "the kept gradient overwrote the host's";
  module.getDeviceMemoryArrayD(2, F.data());
  for (int k = 0; k < 144; ++k) ASSERT_EQ(F[k], written[k]) << "value " << k;
  module.releaseMemory();
  emu::setDeferred(false);
}

TEST(ElementModule, RigidBlocksAndEmptyBlocksRunNothing) {
  Model rigid(4);
  Engine engine(rigid.coord);
  ElementProcessing module(2, 1, rigid.init, engine.global(), "", "");
  module.getMaterialInfo(rigid.init);
  EXPECT_TRUE(module.isAllRigid());
  module.allocateMemory();
  module.setDeviceMemoryInit();
  std::vector<double> volume(16, -3.0);
  module.computeStrainsRotations(DefgradRuntimeParam{nullptr, nullptr, nullptr, nullptr, volume.data(), nullptr,
                                                     nullptr});
  EXPECT_EQ(volume[0], -3.0) << "a rigid block skips its step work";
  module.releaseMemory();
  Model m;
  ElemProcessInitParam empty = ElementProcessingRepacker().repackInitParam(m.init, 2, 5, 3);
  EXPECT_EQ(empty.numElements, 0) << "a block beyond the family's end";
  ElementProcessing idle(2, 2, empty, engine.global(), "", "");
  idle.getMaterialInfo(empty);
  idle.allocateMemory();
  idle.setDeviceMemoryInit();
  EXPECT_EQ(idle.getSlotCount(), 0u);
  idle.computeStrainsRotations(DefgradRuntimeParam{});
  idle.releaseMemory();
}

TEST(ElementModule, RecordsAreCutAtTheBlocksFirstElement) {
  Model m;
  const ElementProcessingRepacker cut;
  const ElemProcessInitParam whole = cut.repackInitParam(m.init, 2, 0, 2);
  EXPECT_EQ(whole.node, m.init.node);
  EXPECT_EQ(whole.history, m.init.history);
  EXPECT_EQ(whole.numElements, 2);
  EXPECT_EQ(whole.numElementsLow, 4) << "one block keeps the family's state-variable count";
  const ElemProcessInitParam first = cut.repackInitParam(m.init, 2, 0, 1);
  EXPECT_EQ(first.numElementsLow, 2) << "up to the next block's first state variable";
  const ElemProcessInitParam last = cut.repackInitParam(m.init, 2, 1, 5);
  EXPECT_EQ(last.numElements, 1) << "the count is limited to the elements that exist";
  EXPECT_EQ(last.numElementsLow, 2) << "the last block runs to the end of the state variables";
  EXPECT_EQ(last.node, m.init.node + 8);
  EXPECT_EQ(last.dxi_dy, m.init.dxi_dy + 9 * 8);
  EXPECT_EQ(last.stress, m.init.stress + 6 * 8);
  EXPECT_EQ(last.history, m.init.history + 2);
  EXPECT_EQ(last.elementOffset, 1);
  std::vector<std::int32_t> fail(2);
  std::vector<double> volume(16), deps(96), stress(96), rmat(144);
  const DefgradRuntimeParam d = cut.repackDefgradParam(
      DefgradRuntimeParam{fail.data(), nullptr, nullptr, nullptr, volume.data(), deps.data(), nullptr}, 2, 1, 8);
  EXPECT_EQ(d.fail, fail.data() + 1);
  EXPECT_EQ(d.volume, volume.data() + 8);
  EXPECT_EQ(d.deps, deps.data() + 48);
  const InternalForcesParam f = cut.repackInternalForceParam(
      InternalForcesParam{stress.data(), nullptr, nullptr, rmat.data(), nullptr, 0.0, 0.0, 0.0}, 2, 1, 8);
  EXPECT_EQ(f.stress, stress.data() + 48);
  EXPECT_EQ(f.rmat, rmat.data() + 72);
}

}  // namespace
