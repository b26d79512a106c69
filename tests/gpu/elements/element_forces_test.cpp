/*
 * Builds small finite-element models on the host, runs the GPU force kernels on them and compares
 * node forces, rotated stresses and slot arrays with serial sums or with a second kernel path.
 * Data flows from a model through upload into device arrays, then buildForceIndex sorts the
 * element-node slots by node, the stress and force kernels fill the slots, and a sum kernel
 * gathers them into node forces. That order matters, since each stage reads what the one before it
 * wrote. The early tests share the block generator and runForces; the later ones lay out their
 * arrays themselves to reach other element types, grid limits and a combined stress-and-force
 * kernel. Emulator settings such as the worker count belong to the process, so tests set the count
 * they need before launching.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "gpu/element_forces.h"
#include "gpu/element_processing.h"
#include "gpu/emulation.h"
#include "gpu/gpu_memory.h"
#include "gpu/runtime.h"

namespace {

using namespace gpu;

// Corner signs in reference coordinates. The same table places the Gauss points, scaled by kGauss,
// so point q is the one nearest corner q. The row order is also the local node order of the
// connectivity, and changing it would change the orientation of the elements.
constexpr int kCorner[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                               {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
const double kGauss = 1.0 / std::sqrt(3.0);

// Host copy of everything a linear-hexahedron force launch reads.
struct HexModel {
  int nodes = 0, elements = 0;
  // Connectivity holds eight node numbers per element, counted from 1, so readers subtract 1
  // before indexing coord or a force array. Erosion and rigid hold one code per element.
  std::vector<std::int32_t> connectivity, erosion, rigid;
  // The layouts differ: stress (6 values) and rotation (9 values) are stored point by point, while
  // dxiDx is stored component by component with a stride of points(), so value m of point i is at
  // m * N + i.
  std::vector<double> coord, volume, stress, rotation, dxiDx, dn;
  // The unsigned long long factor widens the product before it is formed, and makes index
  // arithmetic built on it 64-bit.
  std::uint64_t points() const { return 8ull * elements; }
};

// Derivative of the trilinear shape function of node a along reference axis k, at Gauss point q.
// The factor along k is differentiated to its sign, and the two other factors stay. For a = 0, q =
// 0, k = 0 both remaining factors are 1 + 0.57735, giving -2.488 / 8 = -0.311.
double dnAt(int a, int q, int k) {
  const double x[3] = {kGauss * kCorner[q][0], kGauss * kCorner[q][1], kGauss * kCorner[q][2]};
  const int o1 = (k + 1) % 3, o2 = (k + 2) % 3;
  return kCorner[a][k] * (1 + kCorner[a][o1] * x[o1]) * (1 + kCorner[a][o2] * x[o2]) / 8.0;
}

// Inverts by cofactors. The caller must pass a matrix with a nonzero determinant, because the
// division is not guarded.
void inverse(const double j[3][3], double inv[3][3], double& det) {
  det = j[0][0] * (j[1][1] * j[2][2] - j[1][2] * j[2][1]) - j[0][1] * (j[1][0] * j[2][2] - j[1][2] * j[2][0]) +
        j[0][2] * (j[1][0] * j[2][1] - j[1][1] * j[2][0]);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Rows come from c and columns from r, which supplies the transpose. Taking the indices
      // cyclically also supplies the cofactor signs, so no separate (-1)^(r+c) factor is needed:
      // for r = 0, c = 1 the rows are 2, 0 and the columns 1, 2, giving j21 * j02 - j22 * j01.
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      inv[r][c] = (j[r1][c1] * j[r2][c2] - j[r1][c2] * j[r2][c1]) / det;
    }
}

// n x n x n block of cubes of side h, node positions jittered by `jitter`;
// random stresses and rotations when `random`, else uniform stress s0 and
// identity rotations.
HexModel block(int n, double h, double jitter, bool random, const std::array<double, 6>& s0 = {}) {
  HexModel m;
  const int np = n + 1;
  m.nodes = np * np * np;
  m.elements = n * n * n;
  // A fixed seed makes the model repeatable. The draws depend on call order, so adding or moving
  // one changes the values that follow it.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int k = 0; k < np; ++k)
    for (int j = 0; j < np; ++j)
      for (int i = 0; i < np; ++i) {
        // A coordinate moves by at most jitter * h, so at 0.15 two neighbours along an axis remain
        // at least 0.7 h apart. The draw happens even when jitter is zero.
        m.coord.push_back(h * i + jitter * h * u(rng));
        m.coord.push_back(h * j + jitter * h * u(rng));
        m.coord.push_back(h * k + jitter * h * u(rng));
      }
  // Node numbers start at 1 and run fastest in i. With n = 2 there are 3 nodes per edge, so the
  // centre node (1, 1, 1) gets 1 + 1 + 3 * (1 + 3 * 1) = 14.
  auto id = [np](int i, int j, int k) { return 1 + i + np * (j + np * k); };
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        for (const auto& c : kCorner) m.connectivity.push_back(id(i + (c[0] > 0), j + (c[1] > 0), k + (c[2] > 0)));
  m.erosion.assign(m.elements, 0);
  m.rigid.assign(m.elements, 0);
  const std::uint64_t N = m.points();
  m.volume.resize(N);
  m.stress.resize(6 * N);
  m.rotation.resize(9 * N);
  m.dxiDx.resize(9 * N);
  m.dn.resize(8 * 8 * 3);
  for (int a = 0; a < 8; ++a)
    for (int q = 0; q < 8; ++q)
      for (int k = 0; k < 3; ++k) m.dn[(a * 8 + q) * 3 + k] = dnAt(a, q, k);
  for (int e = 0; e < m.elements; ++e)
    for (int q = 0; q < 8; ++q) {
      const std::uint64_t i = 8ull * e + q;
      double j[3][3] = {};
      // Sums the Jacobian, with j[r][k] the derivative of coordinate r along reference axis k.
      // Connectivity counts from 1, hence the subtraction.
      for (int a = 0; a < 8; ++a)
        for (int r = 0; r < 3; ++r)
          for (int k = 0; k < 3; ++k) j[r][k] += m.coord[3 * (m.connectivity[8 * e + a] - 1) + r] * dnAt(a, q, k);
      double inv[3][3], det = 0.0;
      inverse(j, inv, det);
      // The Gauss weights of the two-point rule are 1, so the determinant alone is the point's
      // volume. For an unjittered cube of side 1 it is 0.5 cubed, or 0.125.
      m.volume[i] = det;
      // Stored with the spatial axis c as the slow index and the reference axis k as the fast one,
      // which is why the inverse is read as inv[k][c].
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) m.dxiDx[(3 * c + k) * N + i] = inv[k][c];
      for (int c = 0; c < 6; ++c) m.stress[6 * i + c] = random ? 100.0 * u(rng) : s0[c];
      // Rotation about a random axis (value 3a + j = R_ja).
      const double ang = random ? 3.0 * u(rng) : 0.0;
      // The axis is drawn in the uniform case too. There the angle is 0, so 1 - c and s vanish and
      // the matrix comes out as the exact identity whatever the axis.
      double ax[3] = {u(rng), u(rng), u(rng)};
      const double l = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
      for (double& v : ax) v /= l;
      const double c = std::cos(ang), s = std::sin(ang);
      for (int r = 0; r < 3; ++r)
        for (int cc = 0; cc < 3; ++cc) {
          double v = (1 - c) * ax[r] * ax[cc] + (r == cc ? c : 0.0);
          const int eps = (cc - r + 3) % 3;  // 1: r,cc cyclic; 2: anticyclic
          // The index of the third axis, meaningful just when r and cc differ: for r = 0, cc = 1
          // it is 2. On the diagonal it can be 3 or -1, so the test on the next line has to come
          // before ax[other] is read.
          const int other = 3 - r - cc;
          if (r != cc) v += (eps == 1 ? -s : s) * ax[other];
          // Columns are stored one after another: entry (r, cc) of the matrix goes to 3 * cc + r.
          // Reading it row by row would apply the inverse rotation.
          m.rotation[9 * i + 3 * cc + r] = v;
        }
    }
  return m;
}

template <class T>
T* upload(const std::vector<T>& v) {
  // Allocates at least one element, so an empty vector still yields an allocation to pass and
  // free, and skips the copy in that case. The caller owns the result and must pass it to
  // rt::free. EXPECT is used because the fatal ASSERT macros need a function that returns void.
  void* p = nullptr;
  EXPECT_EQ(rt::malloc(&p, std::max<std::size_t>(1, v.size()) * sizeof(T)), rt::success);
  if (!v.empty()) {
    EXPECT_EQ(rt::memcpy(p, v.data(), v.size() * sizeof(T), rt::HostToDevice), rt::success);
  }
  return static_cast<T*>(p);
}

template <class T>
std::vector<T> download(const T* p, std::size_t n) {
  std::vector<T> v(n);
  EXPECT_EQ(rt::memcpy(v.data(), p, n * sizeof(T), rt::DeviceToHost), rt::success);
  return v;
}

struct Result {
  std::vector<double> nodeForce, rotated;
};

// The module's force set-up and one force phase; nodeForce starts at `start`.
Result runForces(const HexModel& m, int threads, std::int64_t maxGrid = 1 << 30, double start = 0.0) {
  // Sets the emulator's worker count for this run, and the value stays in force until another test
  // sets it.
  emu::setWorkerThreads(threads);
  // A linear hexahedron has 8 nodes and 8 points, so one slot per point is enough and the slot
  // count equals N.
  const std::uint64_t N = m.points(), slots = N, nodes = static_cast<std::uint64_t>(m.nodes);
  auto* conn = upload(m.connectivity);
  auto* ero = upload(m.erosion);
  auto* rig = upload(m.rigid);
  auto* vol = upload(m.volume);
  auto* str = upload(m.stress);
  auto* rot = upload(m.rotation);
  auto* dxi = upload(m.dxiDx);
  auto* dn = upload(m.dn);
  // Filled with a mark that a test can look for afterwards, to see which points the stress kernel
  // left untouched.
  auto* rotated = upload(std::vector<double>(6 * N, -7.0));
  auto* key = upload(std::vector<std::uint32_t>(slots));
  auto* slot = upload(std::vector<std::uint32_t>(slots));
  auto* sorted = upload(std::vector<std::uint32_t>(slots));
  auto* nstart = upload(std::vector<std::uint32_t>(nodes));
  auto* nend = upload(std::vector<std::uint32_t>(nodes));
  auto* slotForce = upload(std::vector<double>(3 * slots));
  auto* nodeForce = upload(std::vector<double>(3 * nodes, start));
  CachedAllocator alloc;
  // Has to precede the force kernels: it prepares the sorted positions at which slot forces are
  // written and the start and end of each node's range that the sum reads.
  element::iforces::buildForceIndex(conn, key, slot, sorted, nstart, nend, slotForce, nodes, N, 2, alloc);
  // Fills rotated, which the next launch takes as its stress input.
  element::forces::kernelTransformStressTensor(ero, rig, str, rot, rotated, vol, 8, N, 2, nullptr);
  element::forces::kernelInternalForces(ero, rig, conn, vol, rotated, dxi, dn, slotForce, sorted, 8, 8, nodes, N,
                                        slots, 2, maxGrid, nullptr);
  // Adds to what nodeForce already holds instead of overwriting it, so a nonzero start value must
  // survive at nodes that receive nothing.
  element::forces::kernelSumForces(nstart, nend, key, slotForce, nodeForce, nodes, nullptr);
  EXPECT_EQ(rt::deviceSynchronize(), rt::success);
  Result r{download(nodeForce, 3 * nodes), download(rotated, 6 * N)};
  // Naming void* as the list's type lets pointers to different element types share one loop.
  for (void* p : std::initializer_list<void*>{conn, ero, rig, vol, str, rot, dxi, dn, rotated, key, slot, sorted,
                                              nstart, nend, slotForce, nodeForce})
    rt::free(p);
  return r;
}

// Serial reference: T = R S R^T, element-mean pressure, f_a = -sum_q w T grad N_a.
std::vector<double> referenceForces(const HexModel& m) {
  const std::uint64_t N = m.points();
  std::vector<double> f(3 * m.nodes, 0.0);
  for (int e = 0; e < m.elements; ++e) {
    // The skip rule that the kernels are held to: a nonzero rigid code or a positive erosion code
    // drops the element, while a negative erosion code keeps it.
    if (m.rigid[e] != 0 || m.erosion[e] > 0) continue;
    double t[8][3][3], mean[8], pv = 0.0, v = 0.0;
    for (int q = 0; q < 8; ++q) {
      const std::uint64_t i = 8ull * e + q;
      const double* s = &m.stress[6 * i];
      // Unpacks the six stored values in the order xx, yy, zz, xy, yz, xz. The rotated stresses
      // use the same order.
      const double S[3][3] = {{s[0], s[3], s[5]}, {s[3], s[1], s[4]}, {s[5], s[4], s[2]}};
      double R[3][3];
      for (int a = 0; a < 3; ++a)
        for (int j = 0; j < 3; ++j) R[j][a] = m.rotation[9 * i + 3 * a + j];
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
          t[q][a][b] = 0.0;
          for (int c = 0; c < 3; ++c)
            for (int d = 0; d < 3; ++d) t[q][a][b] += R[a][c] * S[c][d] * R[b][d];
        }
      mean[q] = (t[q][0][0] + t[q][1][1] + t[q][2][2]) / 3.0;
      pv += m.volume[i] * mean[q];
      v += m.volume[i];
    }
    // This needs the sums over the whole element, so it cannot be merged into the loop above. The
    // shift replaces each point's mean stress by the volume-weighted element mean and leaves shear
    // and deviator alone: with equal volumes and means of 1 and 3 at half the points each, the
    // shifts are +1 and -1.
    for (int q = 0; q < 8; ++q)
      for (int c = 0; c < 3; ++c) t[q][c][c] += pv / v - mean[q];
    for (int a = 0; a < 8; ++a)
      for (int q = 0; q < 8; ++q) {
        const std::uint64_t i = 8ull * e + q;
        double grad[3] = {};
        // Chain rule: the spatial gradient is the reference derivative times the inverse Jacobian,
        // using the component-by-component layout of dxiDx.
        for (int c = 0; c < 3; ++c)
          for (int k = 0; k < 3; ++k) grad[c] += m.dxiDx[(3 * c + k) * N + i] * dnAt(a, q, k);
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) f[3 * (m.connectivity[8 * e + a] - 1) + r] -= m.volume[i] * t[q][r][c] * grad[c];
      }
  }
  return f;
}

// Gives the largest magnitude, or 0 for an empty vector. Tests multiply their relative tolerance
// by it, because single components may cancel to nearly zero and have no useful relative error of
// their own.
double maxAbs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::abs(x));
  return m;
}

TEST(ElementForces, UniformStressLeavesInteriorNodesInEquilibrium) {
  const std::array<double, 6> s = {3.0, -2.0, 5.0, 1.5, -0.5, 0.25};
  const double h = 0.5;
  const HexModel m = block(2, h, 0.0, false, s);
  const Result r = runForces(m, 4);
  // Interior node (1, 1, 1) is node 14: equal and opposite element forces.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(r.nodeForce[3 * 13 + c], 0.0, 1e-12) << "interior node, component " << c;
  // Corner node 1 at the origin, outward normal (-1, -1, -1): f = -sigma (a, b, c) h^2 / 4.
  const double sig[3][3] = {{s[0], s[3], s[5]}, {s[3], s[1], s[4]}, {s[5], s[4], s[2]}};
  for (int c = 0; c < 3; ++c) {
    // Three faces of area h * h meet at the corner and each passes a quarter to it. Both the
    // outward normal and the internal force carry a minus sign, so the result is positive in
    // sigma: for x, (3 + 1.5 + 0.25) * 0.25 / 4 = 0.296875.
    const double expect = (sig[c][0] + sig[c][1] + sig[c][2]) * h * h / 4.0;
    EXPECT_NEAR(r.nodeForce[c], expect, 1e-12) << "corner node force component " << c;
  }
  // The shape functions of an element add up to one, so their gradients cancel and the forces over
  // the mesh must add up to zero.
  double total[3] = {};
  for (int n = 0; n < m.nodes; ++n)
    for (int c = 0; c < 3; ++c) total[c] += r.nodeForce[3 * n + c];
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(total[c], 0.0, 1e-12) << "net internal force, component " << c;
}

TEST(ElementForces, DistortedMeshWithRotationsMatchesSerialSum) {
  const HexModel m = block(3, 1.0, 0.15, true);
  const Result r = runForces(m, 4);
  const std::vector<double> ref = referenceForces(m);
  const double scale = maxAbs(ref);
  for (std::size_t k = 0; k < ref.size(); ++k)
    ASSERT_NEAR(r.nodeForce[k], ref[k], 1e-12 * scale) << "node " << k / 3 + 1 << " component " << k % 3;
  // The force sum is self-equilibrated whatever the stresses.
  double total[3] = {};
  // Components are interleaved by node, so k % 3 picks the axis. The bound is looser than the one
  // per node because the rounding of many nodes accumulates here.
  for (std::size_t k = 0; k < ref.size(); ++k) total[k % 3] += r.nodeForce[k];
  for (double t : total) EXPECT_NEAR(t, 0.0, 1e-11 * scale);
}

TEST(ElementForces, RunsAndWorkerCountsAreBitIdentical) {
  const HexModel m = block(6, 0.2, 0.2, true);
  // Floating-point addition depends on order, so equal bits show that neither thread scheduling
  // nor block size changes the order of summation. The last run changes both the worker count and
  // the grid limit; 65535 selects the larger block size for hexahedra.
  const Result a = runForces(m, 1), b = runForces(m, 8), c = runForces(m, 8), d = runForces(m, 3, 65535);
  // Checked fatally first, since memcmp below reads the same number of bytes from both arrays.
  ASSERT_EQ(a.nodeForce.size(), b.nodeForce.size());
  EXPECT_EQ(std::memcmp(a.nodeForce.data(), b.nodeForce.data(), a.nodeForce.size() * sizeof(double)), 0)
      << "1 and 8 worker threads differ";
  EXPECT_EQ(std::memcmp(b.nodeForce.data(), c.nodeForce.data(), b.nodeForce.size() * sizeof(double)), 0)
      << "two runs differ";
  EXPECT_EQ(std::memcmp(a.nodeForce.data(), d.nodeForce.data(), a.nodeForce.size() * sizeof(double)), 0)
      << "block-size sets differ";
}

TEST(ElementForces, RigidAndErodedElementsAddNothingAndUnnamedNodesKeepTheirForce) {
  HexModel m = block(2, 1.0, 0.1, true);
  // Indices here count from 0, so these are elements 1, 8 and 4 in the numbering of the comments
  // below. The serial sum reads the same codes and skips the first two.
  m.rigid[0] = 1;
  m.erosion[7] = 3;
  m.erosion[3] = -1;  // a negative code is processed
  const double start = 2.5;
  const Result r = runForces(m, 2, 1 << 30, start);
  const std::vector<double> ref = referenceForces(m);
  const double scale = maxAbs(ref);
  for (std::size_t k = 0; k < ref.size(); ++k)
    ASSERT_NEAR(r.nodeForce[k] - start, ref[k], 1e-12 * scale) << "node " << k / 3 + 1 << " component " << k % 3;
  // Node 1 belongs only to the rigid element 1, node 27 only to the eroded element 8.
  for (int c = 0; c < 3; ++c) {
    // Exact equality is intended: these nodes have no contributing element, so not even a rounding
    // change is allowed.
    EXPECT_EQ(r.nodeForce[c], start) << "node of the rigid element";
    EXPECT_EQ(r.nodeForce[3 * 26 + c], start) << "node of the eroded element";
  }
  // The rigid element's rotated stress is not rewritten.
  for (int k = 0; k < 48; ++k) ASSERT_EQ(r.rotated[k], -7.0);
}

TEST(ElementForces, EqualPointVolumesGiveEveryPointTheElementMeanPressure) {
  HexModel m = block(1, 1.0, 0.0, true);
  // The computed volumes are already close to 0.125; setting them makes the weights exactly equal,
  // so the weighted mean becomes a plain average.
  for (auto& v : m.volume) v = 0.125;
  const Result r = runForces(m, 1);
  double expect = 0.0;
  // A rotation preserves the trace, so the expected value can be taken from the unrotated stress.
  // The divisor 24 is 3 normal components times 8 points.
  for (int q = 0; q < 8; ++q) expect += (m.stress[6 * q] + m.stress[6 * q + 1] + m.stress[6 * q + 2]) / 24.0;
  for (int q = 0; q < 8; ++q) {
    const double* t = &r.rotated[6 * q];
    EXPECT_NEAR((t[0] + t[1] + t[2]) / 3.0, expect, 1e-12) << "mean stress of point " << q;
  }
}

TEST(ElementForces, IdentityRotationKeepsTheStressAndBlockSetsFollowTheGridLimit) {
  const std::array<double, 6> s = {1.0, 2.0, 4.0, 0.5, -0.25, 0.75};
  HexModel m = block(1, 1.0, 0.0, false, s);
  const Result r = runForces(m, 1);
  // With the same stress at each point the element mean equals each point's own mean, here 7 / 3,
  // so the pressure step also leaves the values unchanged up to rounding.
  for (int c = 0; c < 6; ++c) EXPECT_DOUBLE_EQ(r.rotated[c], s[c]) << "component " << c;
  // A grid limit below 65536 gives larger blocks, so fewer are needed. The sizes count points and
  // hold whole elements: 320 and 256 are 40 and 32 hexahedra of 8 points, and 189 is 7 elements of
  // 27 points.
  EXPECT_EQ(element::forces::forcesBlock(2, 65535), 320u);
  EXPECT_EQ(element::forces::forcesBlock(2, 65536), 256u);
  EXPECT_EQ(element::forces::forcesBlock(4, 65536), 189u);
}

}  // namespace

namespace {

// Checks the index that the module itself builds for a cut of the mesh. Memory must be allocated
// and then initialised before the getters are read, and the module's release comes after the last
// download.
TEST(ElementForces, ModuleBuildsItsForceIndexAtUpload) {
  gpu::emu::setWorkerThreads(2);
  const HexModel m = block(2, 1.0, 0.0, false);
  ElemProcessInitParam init{};
  init.node = const_cast<std::int32_t*>(m.connectivity.data());
  init.numElements = init.numElementsLow = m.elements;
  init.nodesPerElement = 8;
  init.pointsPerElement = 8;
  init.numNodes = m.nodes;
  // The second block: elements 4 .. 7.
  const ElemProcessInitParam cut = ElementProcessingRepacker().repackInitParam(init, 2, 4, 4);
  ElementProcessing module(2, 2, cut, GlobalInitParam{}, "", "");
  module.allocateMemory();
  module.setDeviceMemoryInit();
  // Four elements with 8 nodes each give 32 slots. The fatal check protects the fixed-length
  // downloads that follow.
  ASSERT_EQ(module.getSlotCount(), 32u);
  const auto key = download(module.getForceKey(), 32);
  const auto start = download(module.getForceNodeStart(), m.nodes);
  const auto end = download(module.getForceNodeEnd(), m.nodes);
  const auto sorted = download(module.getForceSortedSlot(), 32);
  std::vector<std::uint32_t> uses(m.nodes, 0);
  // Counts how often the cut's connectivity names each node; its entries begin at 4 * 8 = 32. The
  // cut is the upper layer, so nodes 1 to 9 have count 0 and need an empty range, while the centre
  // node 14 has count 4.
  for (int s = 0; s < 32; ++s) ++uses[m.connectivity[32 + s] - 1];
  for (int n = 0; n < m.nodes; ++n) {
    EXPECT_EQ(end[n] - start[n], uses[n]) << "slots of node " << n + 1;
    // Keys count nodes from 0, unlike the connectivity.
    for (std::uint32_t p = start[n]; p < end[n]; ++p) EXPECT_EQ(key[p], static_cast<std::uint32_t>(n));
  }
  // Slots of one node in increasing slot order.
  for (int s = 0; s < 32; ++s)
    for (int t = s + 1; t < 32; ++t)
      if (m.connectivity[32 + s] == m.connectivity[32 + t]) {
        // The sorted array gives each slot's position in node order. Keeping equal keys in slot
        // order fixes the order in which a node's forces are added, which repeatable bits depend
        // on.
        EXPECT_LT(sorted[s], sorted[t]) << "slots " << s << ", " << t;
      }
  module.releaseMemory();
}

}  // namespace

namespace {

// Every element type: synthetic elements (random shape derivatives,
// gradients and stresses, one eroded element) against a serial sum. The
// hexahedra and the linear prism sum in double; tetrahedra and the quadratic
// and cubic prisms form their element sums in float. Random connectivity
// names the last node, which also holds the spare slots of qtet and cpri.
TEST(ElementForces, EveryElementTypeMatchesTheSerialSum) {
  struct Type {
    int type;
    unsigned q, nodes, K;
    double tolerance;
  };
  for (const Type t : {Type{1, 1, 4, 4, 1e-6}, Type{2, 8, 8, 3, 1e-12}, Type{3, 4, 10, 4, 1e-6},
                       Type{4, 27, 27, 3, 1e-12}, Type{5, 10, 20, 4, 1e-6}, Type{6, 64, 64, 3, 1e-12},
                       Type{7, 6, 6, 3, 1e-12}, Type{8, 9, 18, 4, 1e-6}, Type{9, 28, 40, 4, 1e-6}}) {
    SCOPED_TRACE("type " + std::to_string(t.type));
    gpu::emu::setWorkerThreads(4);
    const int elements = 5, nodes = 40, eroded = 3;
    const std::uint64_t N = std::uint64_t(elements) * t.q, S = element::iforces::slotsPerThread(t.type);
    // The slots of an element must cover its nodes. Type 3 has 10 nodes on 4 points, so it needs
    // at least 3 slots per point, which leaves at least 2 of them spare.
    ASSERT_GE(S * t.q, t.nodes);
    std::mt19937_64 rng(t.type);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> pick(1, nodes);
    std::vector<std::int32_t> conn(std::size_t(elements) * t.nodes);
    for (auto& c : conn) c = pick(rng);
    std::vector<double> vol(N), stress(6 * N), rot(9 * N, 0.0), dxi(3 * t.K * N), dn(std::size_t(t.nodes) * t.q * t.K);
    for (auto& x : vol) x = 1.0 + 0.5 * u(rng);
    for (auto& x : stress) x = u(rng);
    for (auto& x : dxi) x = u(rng);
    for (auto& x : dn) x = u(rng);
    // Identity rotations, so this test concentrates on the force and sum kernels.
    for (std::uint64_t i = 0; i < N; ++i) rot[9 * i] = rot[9 * i + 4] = rot[9 * i + 8] = 1.0;
    std::vector<std::int32_t> codes(elements, 0);
    codes[eroded] = 2;
    auto* dconn = upload(conn);
    auto* ero = upload(codes);
    auto* rig = upload(std::vector<std::int32_t>(elements, 0));
    auto* dvol = upload(vol);
    auto* dstr = upload(stress);
    auto* drot = upload(rot);
    auto* ddxi = upload(dxi);
    auto* ddn = upload(dn);
    auto* rotated = upload(std::vector<double>(6 * N));
    auto* key = upload(std::vector<std::uint32_t>(S * N));
    auto* slot = upload(std::vector<std::uint32_t>(S * N));
    auto* sorted = upload(std::vector<std::uint32_t>(S * N));
    auto* ns = upload(std::vector<std::uint32_t>(nodes));
    auto* ne = upload(std::vector<std::uint32_t>(nodes));
    // Starts at 7 so that the zeros expected later in eroded and spare slots must have been
    // written and cannot be left over from the upload.
    auto* sf = upload(std::vector<double>(3 * S * N, 7.0));
    auto* force = upload(std::vector<double>(3 * nodes, 0.0));
    CachedAllocator alloc;
    element::iforces::buildForceIndex(dconn, key, slot, sorted, ns, ne, sf, nodes, N, t.type, alloc);
    element::forces::kernelTransformStressTensor(ero, rig, dstr, drot, rotated, dvol, t.q, N, t.type, nullptr);
    element::forces::kernelInternalForces(ero, rig, dconn, dvol, rotated, ddxi, ddn, sf, sorted, t.q, t.nodes, nodes, N,
                                          S * N, t.type, 1 << 30, nullptr);
    element::forces::kernelSumForces(ns, ne, key, sf, force, nodes, nullptr);
    const auto got = download(force, 3 * nodes);
    // The serial sum starts from the device's own rotated stress. The mean pressure of linear
    // hexahedra is therefore already included and is not applied again below.
    const auto T = download(rotated, 6 * N);
    std::vector<double> want(3 * nodes, 0.0);
    for (std::uint64_t i = 0; i < N; ++i) {
      const std::uint64_t e = i / t.q, q = i % t.q;
      if (e == eroded) continue;
      const double* s = &T[6 * i];
      const double sig[3][3] = {{s[0], s[3], s[5]}, {s[3], s[1], s[4]}, {s[5], s[4], s[2]}};
      for (unsigned a = 0; a < t.nodes; ++a) {
        double grad[3] = {};
        for (int c = 0; c < 3; ++c)
          for (unsigned k = 0; k < t.K; ++k) grad[c] += dxi[(t.K * c + k) * N + i] * dn[(a * t.q + q) * t.K + k];
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) want[3 * (conn[e * t.nodes + a] - 1) + r] -= vol[i] * sig[r][c] * grad[c];
      }
    }
    const double scale = maxAbs(want);
    for (std::size_t k = 0; k < want.size(); ++k)
      ASSERT_NEAR(got[k], want[k], t.tolerance * scale) << "node " << k / 3 + 1 << " component " << k % 3;
    // The eroded element's slots and the spare slots hold zero.
    const auto slots = download(sf, 3 * S * N);
    const auto at = download(sorted, S * N);
    for (std::uint64_t i = 0; i < N; ++i)
      for (std::uint64_t j = 0; j < S; ++j)
        if (i / t.q == eroded || (i % t.q) * S + j >= t.nodes) {
          for (int c = 0; c < 3; ++c) ASSERT_EQ(slots[3 * at[i * S + j] + c], 0.0) << "point " << i << " slot " << j;
        }
    for (void* p : std::initializer_list<void*>{dconn, ero, rig, dvol, dstr, drot, ddxi, ddn, rotated, key, slot, sorted,
                                                ns, ne, sf, force})
      rt::free(p);
  }
}

}  // namespace

namespace {

// The force step's one launch (each point's stress turned, and evened out
// to the element mean for linear hexahedra, in the launch's own storage;
// its slots in slot order, summed through the index) against the separate
// turn and force kernels (slots at their sorted positions), bit for bit in
// every slot and node force, for every type and both block sets (and grid
// limits too low for the host's blocks of hexahedra) on 1 and 8 workers.
// Each model has more elements than a block (the last block part full),
// rigid elements (in the first block, in later ones, and the last element,
// alone in the host's last blocks of hexahedra), elements eroded before the
// step (in the first block and a later one), one turned inside out (code 5,
// the smallest volume at every point), one with a negative code and one
// whose point volumes add up to zero (its mean falls back to the first
// point's).
TEST(ElementForces, OneLaunchStressAndForcesGiveTheSeparateKernelsBits) {
  struct Type {
    int type;
    unsigned q, nodes, K;
  };
  for (const Type t : {Type{1, 1, 4, 4}, Type{2, 8, 8, 3}, Type{3, 4, 10, 4}, Type{4, 27, 27, 3},
                       Type{5, 10, 20, 4}, Type{6, 64, 64, 3}, Type{7, 6, 6, 3}, Type{8, 9, 18, 4},
                       Type{9, 28, 40, 4}}) {
    const int elements = 137, nodes = 90;
    const std::uint64_t N = std::uint64_t(elements) * t.q, S = element::iforces::slotsPerThread(t.type);
    std::mt19937_64 rng(100 + t.type);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> pick(1, nodes);
    std::vector<std::int32_t> conn(std::size_t(elements) * t.nodes), codes(elements, 0), rigid(elements, 0);
    for (auto& c : conn) c = pick(rng);
    std::vector<double> vol(N), stress(6 * N), rot(9 * N), dxi(3 * t.K * N), dn(std::size_t(t.nodes) * t.q * t.K);
    for (auto& x : vol) x = 1e-3 * (1.0 + 0.5 * u(rng));
    for (auto& x : stress) x = 1e8 * u(rng);
    // These matrices are not true rotations. That is enough here, because the two paths are
    // compared with each other and not with a physical result.
    for (auto& x : rot) x = u(rng);
    for (auto& x : dxi) x = 50.0 * u(rng);
    for (auto& x : dn) x = u(rng);
    rigid[2] = rigid[30] = rigid[100] = rigid[elements - 1] = 1;
    codes[5] = 3;
    codes[77] = 2;
    codes[9] = 5;
    for (unsigned q = 0; q < t.q; ++q) vol[9 * t.q + q] = 1e-20;
    codes[12] = -1;
    // Each odd point gets the negative of the even point before it, so the running volume sum
    // returns to exactly zero after each pair. With 9 points there are four such pairs, and the
    // next line clears the unpaired last one.
    for (unsigned q = 0; q < t.q; ++q) vol[17 * t.q + q] = (q % 2 == 0 ? 1.0 : -1.0) * vol[17 * t.q + q - q % 2];
    if (t.q % 2 != 0) vol[17 * t.q + t.q - 1] = 0.0;
    auto* dconn = upload(conn);
    auto* ero = upload(codes);
    auto* rig = upload(rigid);
    auto* dvol = upload(vol);
    auto* dstr = upload(stress);
    auto* drot = upload(rot);
    auto* ddxi = upload(dxi);
    auto* ddn = upload(dn);
    auto* rotated = upload(std::vector<double>(6 * N, 7.0));
    auto* key = upload(std::vector<std::uint32_t>(S * N));
    auto* slot = upload(std::vector<std::uint32_t>(S * N));
    auto* sorted = upload(std::vector<std::uint32_t>(S * N));
    auto* ns = upload(std::vector<std::uint32_t>(nodes));
    auto* ne = upload(std::vector<std::uint32_t>(nodes));
    auto* sf = upload(std::vector<double>(3 * S * N));
    auto* force = upload(std::vector<double>(3 * nodes));
    CachedAllocator alloc;
    element::iforces::buildForceIndex(dconn, key, slot, sorted, ns, ne, sf, nodes, N, t.type, alloc);
    // Node forces start from a value, as they do after other families.
    const std::vector<double> start(3 * nodes, 0.25);
    // Runs one of the two paths from identical starting contents and returns slots and node
    // forces. Both arrays are reset first, because the sum adds to the node forces and an earlier
    // run's slots could hide a missing write.
    auto step = [&](bool oneLaunch, std::int64_t maxGrid) {
      EXPECT_EQ(rt::memcpy(force, start.data(), start.size() * sizeof(double), rt::HostToDevice), rt::success);
      // Slots a launch leaves alone keep a mark.
      const std::vector<double> marked(3 * S * N, -3.0);
      EXPECT_EQ(rt::memcpy(sf, marked.data(), marked.size() * sizeof(double), rt::HostToDevice), rt::success);
      if (oneLaunch) {
        // Takes neither the sorted positions nor the connectivity, and leaves its forces in slot
        // order. The sum that follows therefore gets the slot array as well, which the sum of the
        // separate path does not need.
        element::forces::kernelStressInternalForces(ero, rig, dvol, dstr, drot, ddxi, ddn, sf, t.q, N, t.type, maxGrid,
                                                    nullptr);
        element::forces::kernelSumSlotForces(ns, ne, key, slot, sf, force, nodes, nullptr);
      } else {
        element::forces::kernelTransformStressTensor(ero, rig, dstr, drot, rotated, dvol, t.q, N, t.type, nullptr);
        element::forces::kernelInternalForces(ero, rig, dconn, dvol, rotated, ddxi, ddn, sf, sorted, t.q, t.nodes,
                                              nodes, N, S * N, t.type, maxGrid, nullptr);
        element::forces::kernelSumForces(ns, ne, key, sf, force, nodes, nullptr);
      }
      EXPECT_EQ(rt::deviceSynchronize(), rt::success);
      return std::make_pair(download(sf, 3 * S * N), download(force, 3 * nodes));
    };
    // Slot s of the one launch is the separate kernels' slot at sorted[s].
    const std::vector<std::uint32_t> at = download(sorted, S * N);
    for (const std::int64_t maxGrid : {std::int64_t{1} << 30, std::int64_t{65535}, std::int64_t{5}, std::int64_t{2}})
      for (const int threads : {1, 8}) {
        SCOPED_TRACE("type " + std::to_string(t.type) + ", grid limit " + std::to_string(maxGrid) + ", " +
                     std::to_string(threads) + " workers");
        emu::setWorkerThreads(threads);
        const auto separate = step(false, maxGrid);
        const auto one = step(true, maxGrid);
        // Compares bytes, so 0.0 and -0.0 count as different and identical NaN patterns as equal.
        // Returning a count shows how widespread a mismatch is.
        auto differ = [](const std::vector<double>& a, const std::vector<double>& b) {
          int n = 0;
          for (std::size_t k = 0; k < a.size(); ++k) n += std::memcmp(&a[k], &b[k], sizeof(double)) != 0;
          return n;
        };
        std::vector<double> inSlotOrder(separate.first.size());
        for (std::uint64_t k = 0; k < S * N; ++k)
          for (int c = 0; c < 3; ++c) inSlotOrder[3 * k + c] = separate.first[3 * std::uint64_t{at[k]} + c];
        EXPECT_EQ(differ(inSlotOrder, one.first), 0)
            << "slot force values differ (of " << separate.first.size() << ")";
        EXPECT_EQ(differ(separate.second, one.second), 0)
            << "node force values differ (of " << separate.second.size() << ")";
        double largest = 0.0;
        // Subtracts the starting value of 0.25, so the check sees just what the launch added. Two
        // paths that both added nothing would otherwise agree.
        for (double f : one.second) largest = std::max(largest, std::abs(f - 0.25));
        EXPECT_GT(largest, 1.0) << "the model's forces are not trivial";
      }
    // The one launch writes no point array but the slots.
    EXPECT_EQ(download(dstr, 6 * N), stress);
    for (void* p : std::initializer_list<void*>{dconn, ero, rig, dvol, dstr, drot, ddxi, ddn, rotated, key, slot,
                                                sorted, ns, ne, sf, force})
      rt::free(p);
  }
}

// A device whose grid holds only a few blocks: the one launch keeps within
// it and still gives the separate kernels' forces (its slots in slot
// order).
TEST(ElementForces, OneLaunchKeepsWithinTheDeviceGridLimit) {
  // Limits the emulated device itself, while the kernels below are given the same limit of 3 as an
  // argument.
  emu::configure("devices=1;grid=3");
  emu::setWorkerThreads(2);
  const HexModel m = block(3, 1.0, 0.1, true);  // 27 elements: 1 block of 40
  const std::uint64_t N = m.points(), nodes = static_cast<std::uint64_t>(m.nodes);
  auto* conn = upload(m.connectivity);
  auto* ero = upload(m.erosion);
  auto* rig = upload(m.rigid);
  auto* vol = upload(m.volume);
  auto* str = upload(m.stress);
  auto* rot = upload(m.rotation);
  auto* dxi = upload(m.dxiDx);
  auto* dn = upload(m.dn);
  auto* rotated = upload(std::vector<double>(6 * N));
  auto* key = upload(std::vector<std::uint32_t>(N));
  auto* slot = upload(std::vector<std::uint32_t>(N));
  auto* sorted = upload(std::vector<std::uint32_t>(N));
  auto* ns = upload(std::vector<std::uint32_t>(nodes));
  auto* ne = upload(std::vector<std::uint32_t>(nodes));
  auto* sf = upload(std::vector<double>(3 * N));
  CachedAllocator alloc;
  element::iforces::buildForceIndex(conn, key, slot, sorted, ns, ne, sf, nodes, N, 2, alloc);
  element::forces::kernelTransformStressTensor(ero, rig, str, rot, rotated, vol, 8, N, 2, nullptr);
  element::forces::kernelInternalForces(ero, rig, conn, vol, rotated, dxi, dn, sf, sorted, 8, 8, nodes, N, N, 2, 3,
                                        nullptr);
  ASSERT_EQ(rt::deviceSynchronize(), rt::success);
  const std::vector<double> separate = download(sf, 3 * N);
  // Clears the first path's forces, so they cannot be mistaken for results of the second launch.
  ASSERT_EQ(rt::memset(sf, 0, 3 * N * sizeof(double)), rt::success);
  element::forces::kernelStressInternalForces(ero, rig, vol, str, rot, dxi, dn, sf, 8, N, 2, 3, nullptr);
  // Read directly after the launch, so that an error in starting it is seen here and not blamed on
  // a later call.
  EXPECT_EQ(rt::getLastError(), rt::success);
  ASSERT_EQ(rt::deviceSynchronize(), rt::success);
  const std::vector<double> one = download(sf, 3 * N);
  const std::vector<std::uint32_t> at = download(sorted, N);
  std::vector<double> inSlotOrder(3 * N);
  for (std::uint64_t k = 0; k < N; ++k)
    for (int c = 0; c < 3; ++c) inSlotOrder[3 * k + c] = separate[3 * std::uint64_t{at[k]} + c];
  EXPECT_EQ(std::memcmp(inSlotOrder.data(), one.data(), one.size() * sizeof(double)), 0)
      << "slot forces differ from the separate kernels'";
  // Two arrays of zeros would pass the comparison above, so at least one force must be nonzero.
  EXPECT_GT(maxAbs(one), 0.0);
  for (void* p : std::initializer_list<void*>{conn, ero, rig, vol, str, rot, dxi, dn, rotated, key, slot, sorted, ns,
                                              ne, sf})
    rt::free(p);
  // Puts the configuration back without the grid limit, since it would otherwise stay in force for
  // tests that run later in the process.
  emu::configure("devices=1");
}

}  // namespace
