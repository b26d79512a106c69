// GPU path of the linear hexahedron with the elastic material on the host
// back end: one step of element work (Jacobians, strains and rotations,
// elastic stress, forces and the node-sorted force sum) on a 30^3 block, on 1
// and on 8 worker threads, the strain chain in one launch or in three;
// seconds per element and step in the counter.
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

constexpr int kCorner[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                               {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};

template <class T>
T* dev(const std::vector<T>& v) {
  void* p = nullptr;
  gpu::rt::malloc(&p, v.size() * sizeof(T));
  gpu::rt::memcpy(p, v.data(), v.size() * sizeof(T), gpu::rt::HostToDevice);
  return static_cast<T*>(p);
}

void HexlElasticStep(benchmark::State& state) {
  gpu::emu::configure("devices=1");
  gpu::emu::setWorkerThreads(static_cast<int>(state.range(0)));
  // The strain chain as the engine runs it (decomposition, increments and
  // element dilatation in one launch) or as three launches.
  const bool oneLaunch = state.range(1) != 0;
  const int n = 30, np = n + 1;
  const std::uint64_t E = std::uint64_t(n) * n * n, N = 8 * E, nodes = std::uint64_t(np) * np * np;
  std::vector<double> coord;
  for (int k = 0; k < np; ++k)
    for (int j = 0; j < np; ++j)
      for (int i = 0; i < np; ++i) {
        coord.push_back(0.01 * i * (1.0 + 1e-3 * j));
        coord.push_back(0.01 * j);
        coord.push_back(0.01 * k * (1.0 - 1e-3 * i));
      }
  std::vector<std::int32_t> conn;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        for (const auto& c : kCorner)
          conn.push_back(1 + (i + (c[0] > 0)) + np * ((j + (c[1] > 0)) + np * (k + (c[2] > 0))));
  const double g = 1.0 / std::sqrt(3.0);
  std::vector<double> dn(192);
  for (int a = 0; a < 8; ++a)
    for (int p = 0; p < 8; ++p)
      for (int c = 0; c < 3; ++c) {
        const int o1 = (c + 1) % 3, o2 = (c + 2) % 3;
        dn[(a * 8 + p) * 3 + c] =
            kCorner[a][c] * (1 + kCorner[a][o1] * g * kCorner[p][o1]) * (1 + kCorner[a][o2] * g * kCorner[p][o2]) / 8;
      }
  std::vector<double> eye(6 * N, 0.0);
  for (std::uint64_t i = 0; i < N; ++i) eye[6 * i] = eye[6 * i + 1] = eye[6 * i + 2] = 1.0;
  auto* dconn = dev(conn);
  auto* x = dev(coord);
  auto* ero = dev(std::vector<std::int32_t>(E, 0));
  auto* rig = dev(std::vector<std::int32_t>(E, 0));
  auto* failed = dev(std::vector<std::int32_t>(N, 0));
  auto* ddn = dev(dn);
  auto* jac = dev(std::vector<double>(9 * N));
  auto* dxiDy = dev(std::vector<double>(9 * N));
  auto* dxiDx = dev(std::vector<double>(9 * N));
  auto* v0 = dev(std::vector<double>(N));
  auto* v = dev(std::vector<double>(N));
  auto* F = dev(std::vector<double>(9 * N));
  auto* R = dev(std::vector<double>(9 * N));
  auto* U = dev(eye);
  auto* Ui = dev(eye);
  auto* Uo = dev(eye);
  auto* Uio = dev(eye);
  auto* inc = dev(std::vector<double>(6 * N));
  auto* strain = dev(std::vector<double>(6 * N));
  auto* stress = dev(std::vector<double>(6 * N));
  auto* rotated = dev(std::vector<double>(6 * N));
  auto* sv = dev(std::vector<double>(10 * N));
  auto* bulk = dev(std::vector<double>(N));
  auto* shear = dev(std::vector<double>(N));
  auto* aux = dev(std::vector<double>(N));
  auto* key = dev(std::vector<std::uint32_t>(N));
  auto* slot = dev(std::vector<std::uint32_t>(N));
  auto* sorted = dev(std::vector<std::uint32_t>(N));
  auto* ns = dev(std::vector<std::uint32_t>(nodes));
  auto* ne = dev(std::vector<std::uint32_t>(nodes));
  auto* slotForce = dev(std::vector<double>(3 * N));
  auto* force = dev(std::vector<double>(3 * nodes));
  const std::vector<double> w(8, 1.0);
  CachedAllocator alloc;
  element::iforces::buildForceIndex(dconn, key, slot, sorted, ns, ne, slotForce, nodes, N, 2, alloc);
  element::defgrad::kernelDxDxi(ero, rig, jac, ddn, dconn, x, E, 8, 8, 2, nullptr);
  element::defgrad::kernelInverseAsymm(ero, rig, jac, dxiDy, v0, w.data(), 8, N, 2, nullptr);
  material::elastic::Params p{};
  p.G = 80e9;
  p.K = 160e9;
  p.dt = 1e-7;
  for (auto _ : state) {
    element::defgrad::kernelDxDxi(ero, rig, jac, ddn, dconn, x, E, 8, 8, 2, nullptr);
    element::defgrad::kernelInverseAsymm(ero, rig, jac, dxiDx, v, w.data(), 8, N, 2, nullptr);
    element::defgrad::kernelFMatrix(ero, rig, jac, dxiDy, nullptr, nullptr, F, 8, N, false, 2, nullptr);
    if (oneLaunch) {
      element::strains::kernelPolarStrains(ero, rig, F, R, Ui, Uo, Uio, inc, 8, N, nullptr, 2, v0, v, strain);
    } else {
      element::strains::kernelPolarDecomposition(ero, rig, F, R, U, Ui, 8, N, nullptr, Uo);
      element::strains::kernelStrains(ero, rig, U, Uo, Ui, Uio, inc, 8, 1 << 30, N, nullptr, true);
      element::strains::kernelAverageDilatation(ero, rig, v0, v, strain, inc, N, 2, nullptr);
    }
    material::elastic::runMat({failed, ero, strain, inc, stress, sv, nullptr, 0, bulk, shear, aux}, p, 8, N, nullptr);
    element::forces::kernelTransformStressTensor(ero, rig, stress, R, rotated, v, 8, N, 2, nullptr);
    gpu::rt::memset(force, 0, 3 * nodes * sizeof(double));
    element::forces::kernelInternalForces(ero, rig, dconn, v, rotated, dxiDx, ddn, slotForce, sorted, 8, 8, nodes, N,
                                          N, 2, 1 << 30, nullptr);
    element::forces::kernelSumForces(ns, ne, key, slotForce, force, nodes, nullptr);
    gpu::rt::deviceSynchronize();
  }
  // Seconds per element and step (printed with its SI prefix, e.g. 250n).
  state.counters["per_element_step"] = benchmark::Counter(
      static_cast<double>(E), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetLabel(std::to_string(state.range(0)) + " threads, 30^3 linear hexahedra, strain chain in " +
                 (oneLaunch ? "one launch" : "three launches"));
  for (void* q : std::initializer_list<void*>{dconn, x, ero, rig, failed, ddn, jac, dxiDy, dxiDx, v0, v, F, R, U, Ui,
                                              Uo, Uio, inc, strain, stress, rotated, sv, bulk, shear, aux, key, slot,
                                              sorted, ns, ne, slotForce, force})
    gpu::rt::free(q);
}
BENCHMARK(HexlElasticStep)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({8, 1})
    ->Args({8, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
