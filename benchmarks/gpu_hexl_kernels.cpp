// GPU path of the linear hexahedron with the elastic material on the host
// back end: one step of element work (Jacobians, strains and rotations,
// elastic stress, forces and the node-sorted force sum) on a 30^3 block, on 1
// and on 8 worker threads; seconds per element and step in the counter.
//   ./bench_gpu_hexl_kernels
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "gpu/element_forces.h"
#include "gpu/element_strains.h"
#include "gpu/emulation.h"
#include "gpu/gpu_memory.h"
#include "gpu/material_elastic.h"
#include "gpu/runtime.h"

namespace {

// Corner signs of the reference cube, bottom face first, then the top, each counter-clockwise.
// They serve twice: a positive sign picks the higher grid node of an element, and scaled by
// 1/sqrt(3) they give the integration points.
constexpr int kCorner[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                               {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};

// Plain byte copy to a new device block that the caller has to free; HexlBlock does so through
// keep().
template <class T>
T* dev(const std::vector<T>& v) {
  void* p = nullptr;
  gpu::rt::malloc(&p, v.size() * sizeof(T));
  gpu::rt::memcpy(p, v.data(), v.size() * sizeof(T), gpu::rt::HostToDevice);
  return static_cast<T*>(p);
}

// A 30^3 block of slightly distorted cubes on the device: connectivity,
// coordinates, the shape function table, the force index and the reference
// geometry.
struct HexlBlock {
  static constexpr int n = 30, np = n + 1;
  // 27000 elements, 216000 integration points (8 each) and 31^3 = 29791 nodes. N also counts the
  // element-node slots, as there are 8 nodes per element.
  static constexpr std::uint64_t E = std::uint64_t(n) * n * n, N = 8 * E, nodes = std::uint64_t(np) * np * np;
  // Each device pointer handed out by keep(), for the destructor to free.
  std::vector<void*> owned;
  // Unit weights of the 2 x 2 x 2 Gauss rule. They stay on the host and are passed as a host
  // pointer.
  std::vector<double> w = std::vector<double>(8, 1.0);
  CachedAllocator alloc;
  std::int32_t *conn, *ero, *rig, *failed;
  double *x, *dn, *jac, *dxiDy, *dxiDx, *v0, *v, *F, *R, *U, *Ui, *Uo, *Uio, *inc, *strain, *stress, *rotated, *sv,
      *bulk, *shear, *aux, *slotForce, *force;
  std::uint32_t *key, *slot, *sorted, *ns, *ne;

  // Uploads v and records the pointer, so an array made this way needs no free of its own.
  template <class T>
  T* keep(const std::vector<T>& v) {
    T* p = dev(v);
    owned.push_back(p);
    return p;
  }

  // Sets up the back end, builds the mesh on the host, uploads it, then computes the force index
  // and reference geometry. All of this happens before a benchmark's loop and is not timed.
  explicit HexlBlock(int threads) {
    gpu::emu::configure("devices=1");
    gpu::emu::setWorkerThreads(threads);
    std::vector<double> coord;
    for (int k = 0; k < np; ++k)
      for (int j = 0; j < np; ++j)
        for (int i = 0; i < np; ++i) {
          // x grows with j and z shrinks with i, by up to 3% at index 30, so the Jacobians differ
          // between elements and are not plain diagonal matrices.
          coord.push_back(0.01 * i * (1.0 + 1e-3 * j));
          coord.push_back(0.01 * j);
          coord.push_back(0.01 * k * (1.0 - 1e-3 * i));
        }
    // Node numbers count from 1, with i running fastest. The first element has corner 0 at node 1
    // and the opposite corner 6 at 1 + 1 + 31 * (1 + 31) = 994.
    std::vector<std::int32_t> c8;
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          for (const auto& c : kCorner)
            c8.push_back(1 + (i + (c[0] > 0)) + np * ((j + (c[1] > 0)) + np * (k + (c[2] > 0))));
    // Coordinate of the Gauss points: point p lies at g times the signs of corner p.
    const double g = 1.0 / std::sqrt(3.0);
    std::vector<double> table(192);
    for (int a = 0; a < 8; ++a)
      for (int p = 0; p < 8; ++p)
        for (int c = 0; c < 3; ++c) {
          const int o1 = (c + 1) % 3, o2 = (c + 2) % 3;
          // Derivative of node a's trilinear shape function along direction c at point p; the
          // other two directions keep their linear factors. For a = p = 0 and c = 0 it is
          // -(1.577^2) / 8 = -0.311. The layout is node, point, direction: 8 * 8 * 3 = 192 values.
          table[(a * 8 + p) * 3 + c] =
              kCorner[a][c] * (1 + kCorner[a][o1] * g * kCorner[p][o1]) * (1 + kCorner[a][o2] * g * kCorner[p][o2]) / 8;
        }
    std::vector<double> eye(6 * N, 0.0), sample(6 * N);
    // Identity in six-component symmetric storage: ones on the diagonal, zero shears. The stretch
    // arrays start from it, which means no deformation yet.
    for (std::uint64_t i = 0; i < N; ++i) eye[6 * i] = eye[6 * i + 1] = eye[6 * i + 2] = 1.0;
    // Made-up stresses cycling through seven values from -3e6 to 3e6. They fill rotated, so the
    // force kernel can be timed alone without a material update before it.
    for (std::uint64_t i = 0; i < 6 * N; ++i) sample[i] = 1e6 * static_cast<double>(i % 7) - 3e6;
    conn = keep(c8);
    x = keep(coord);
    ero = keep(std::vector<std::int32_t>(E, 0));
    rig = keep(std::vector<std::int32_t>(E, 0));
    failed = keep(std::vector<std::int32_t>(N, 0));
    dn = keep(table);
    jac = keep(std::vector<double>(9 * N));
    dxiDy = keep(std::vector<double>(9 * N));
    dxiDx = keep(std::vector<double>(9 * N));
    v0 = keep(std::vector<double>(N));
    v = keep(std::vector<double>(N));
    F = keep(std::vector<double>(9 * N));
    R = keep(std::vector<double>(9 * N));
    U = keep(eye);
    Ui = keep(eye);
    Uo = keep(eye);
    Uio = keep(eye);
    inc = keep(std::vector<double>(6 * N));
    strain = keep(std::vector<double>(6 * N));
    stress = keep(std::vector<double>(6 * N));
    rotated = keep(sample);
    sv = keep(std::vector<double>(10 * N));
    bulk = keep(std::vector<double>(N));
    shear = keep(std::vector<double>(N));
    aux = keep(std::vector<double>(N));
    key = keep(std::vector<std::uint32_t>(N));
    slot = keep(std::vector<std::uint32_t>(N));
    sorted = keep(std::vector<std::uint32_t>(N));
    ns = keep(std::vector<std::uint32_t>(nodes));
    ne = keep(std::vector<std::uint32_t>(nodes));
    slotForce = keep(std::vector<double>(3 * N));
    force = keep(std::vector<double>(3 * nodes));
    // Needs the uploaded connectivity. It fills the sorted slots the force kernel writes through
    // and the node ranges the force sum reads.
    element::iforces::buildForceIndex(conn, key, slot, sorted, ns, ne, slotForce, nodes, N, 2, alloc);
    // The Jacobians come first because both inversions read them. The first inversion gives the
    // reference inverse and volumes (dxiDy, v0), the second the current ones (dxiDx, v). Both
    // start equal; HexlForces uses the current pair as left here.
    element::defgrad::kernelDxDxi(ero, rig, jac, dn, conn, x, E, 8, 8, 2, nullptr);
    element::defgrad::kernelInverseAsymm(ero, rig, jac, dxiDy, v0, w.data(), 8, N, 2, nullptr);
    element::defgrad::kernelInverseAsymm(ero, rig, jac, dxiDx, v, w.data(), 8, N, 2, nullptr);
  }
  ~HexlBlock() {
    for (void* q : owned) gpu::rt::free(q);
  }
};

// Seconds per element and step (printed with its SI prefix, e.g. 250n).
void perElementStep(benchmark::State& state, const char* what) {
  // The library multiplies the count by the iterations, divides by the time and inverts the
  // result: 5.4 ms per pass over 27000 elements prints as 200n.
  state.counters["per_element_step"] = benchmark::Counter(
      static_cast<double>(HexlBlock::E), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(std::to_string(state.range(0)) + " threads, 30^3 linear hexahedra" + what);
}

void HexlElasticStep(benchmark::State& state) {
  HexlBlock b(static_cast<int>(state.range(0)));
  // The strain chain as the engine runs it (decomposition, increments and
  // element dilatation in one launch) or as three launches.
  const bool oneLaunch = state.range(1) != 0;
  const std::uint64_t N = b.N;
  // Value initialisation zeroes the parameters not set here.
  material::elastic::Params p{};
  p.G = 80e9;
  p.K = 160e9;
  p.dt = 1e-7;
  for (auto _ : state) {
    // Each call reads what earlier ones wrote: Jacobians, then current inverses and volumes, then
    // deformation gradients from the Jacobians and the reference inverse. The order has to stay.
    element::defgrad::kernelDxDxi(b.ero, b.rig, b.jac, b.dn, b.conn, b.x, b.E, 8, 8, 2, nullptr);
    element::defgrad::kernelInverseAsymm(b.ero, b.rig, b.jac, b.dxiDx, b.v, b.w.data(), 8, N, 2, nullptr);
    element::defgrad::kernelFMatrix(b.ero, b.rig, b.jac, b.dxiDy, nullptr, nullptr, b.F, 8, N, false, 2, nullptr);
    // Both branches leave R, the increments and the averaged strain for the calls below. The split
    // version also passes its stretches through b.U, which the single launch does not take.
    if (oneLaunch) {
      element::strains::kernelPolarStrains(b.ero, b.rig, b.F, b.R, b.Ui, b.Uo, b.Uio, b.inc, 8, N, nullptr, 2, b.v0,
                                           b.v, b.strain);
    } else {
      element::strains::kernelPolarDecomposition(b.ero, b.rig, b.F, b.R, b.U, b.Ui, 8, N, nullptr, b.Uo);
      element::strains::kernelStrains(b.ero, b.rig, b.U, b.Uo, b.Ui, b.Uio, b.inc, 8, 1 << 30, N, nullptr, true);
      element::strains::kernelAverageDilatation(b.ero, b.rig, b.v0, b.v, b.strain, b.inc, N, 2, nullptr);
    }
    material::elastic::runMat({b.failed, b.ero, b.strain, b.inc, b.stress, b.sv, nullptr, 0, b.bulk, b.shear, b.aux},
                              p, 8, N, nullptr);
    // Overwrites the sample stresses from the constructor with the rotated stresses of this step.
    element::forces::kernelTransformStressTensor(b.ero, b.rig, b.stress, b.R, b.rotated, b.v, 8, N, 2, nullptr);
    // Nodal forces start from zero, so a pass cannot add to the forces of the one before.
    gpu::rt::memset(b.force, 0, 3 * b.nodes * sizeof(double));
    // Writes one force per element node into its sorted slot; the next call sums each node's range
    // of slots into force. The sum therefore has to come second.
    element::forces::kernelInternalForces(b.ero, b.rig, b.conn, b.v, b.rotated, b.dxiDx, b.dn, b.slotForce, b.sorted,
                                          8, 8, b.nodes, N, N, 2, 1 << 30, nullptr);
    element::forces::kernelSumForces(b.ns, b.ne, b.key, b.slotForce, b.force, b.nodes, nullptr);
    gpu::rt::deviceSynchronize();
  }
  perElementStep(state, oneLaunch ? ", strain chain in one launch" : ", strain chain in three launches");
}
// Arguments are the thread count and whether the strain chain runs as one launch (1) or three (0).
BENCHMARK(HexlElasticStep)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({8, 1})
    ->Args({8, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The one-launch geometry as the strain step calls it: Jacobians (not
// kept), inverses, point volumes and deformation gradients.
void HexlGeometry(benchmark::State& state) {
  HexlBlock b(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    element::defgrad::kernelGeometry(b.ero, b.rig, nullptr, b.dn, b.conn, b.x, b.dxiDx, b.v, b.w.data(), b.dxiDy, b.F,
                                     8, 8, b.N, 2, nullptr);
    gpu::rt::deviceSynchronize();
  }
  perElementStep(state, ", geometry");
}
BENCHMARK(HexlGeometry)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The strain step as two launches (geometry, then the decomposition with the
// increments and the element dilatation: argument 0) or one (1: F kept in
// its array, 2: F not kept).
void HexlStrainStep(benchmark::State& state) {
  HexlBlock b(static_cast<int>(state.range(0)));
  const auto mode = state.range(1);
  for (auto _ : state) {
    if (mode == 0) {
      // Leaves the deformation gradients in b.F, which the decomposition right after it reads.
      element::defgrad::kernelGeometry(b.ero, b.rig, nullptr, b.dn, b.conn, b.x, b.dxiDx, b.v, b.w.data(), b.dxiDy,
                                       b.F, 8, 8, b.N, 2, nullptr);
      element::strains::kernelPolarStrains(b.ero, b.rig, b.F, b.R, b.Ui, b.Uo, b.Uio, b.inc, 8, b.N, nullptr, 2, b.v0,
                                           b.v, b.strain);
    } else {
      element::strains::kernelStrainsHex(b.ero, b.rig, b.dn, b.conn, b.x, b.dxiDx, b.v, b.w.data(), b.dxiDy,
                                         mode == 1 ? b.F : nullptr, b.R, b.Ui, b.Uo, b.inc, b.v0, b.strain, 8, 8,
                                         b.N, 2, nullptr);
    }
    gpu::rt::deviceSynchronize();
  }
  perElementStep(state, mode == 0 ? ", strain step in two launches"
                                  : (mode == 1 ? ", strain step in one launch" : ", strain step in one launch, no F"));
}
// Pairs of thread count and mode; the single launch that keeps F is timed on one thread.
BENCHMARK(HexlStrainStep)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({8, 0})
    ->Args({8, 2})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The element force kernel alone (point products, node sums, slot writes).
void HexlForces(benchmark::State& state) {
  HexlBlock b(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Reads the sample stresses and the geometry left by the constructor. The slots are
    // overwritten in each pass and are not summed into force here.
    element::forces::kernelInternalForces(b.ero, b.rig, b.conn, b.v, b.rotated, b.dxiDx, b.dn, b.slotForce, b.sorted,
                                          8, 8, b.nodes, b.N, b.N, 2, 1 << 30, nullptr);
    gpu::rt::deviceSynchronize();
  }
  perElementStep(state, ", forces");
}
BENCHMARK(HexlForces)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
