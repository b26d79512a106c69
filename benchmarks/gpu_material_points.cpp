// GPU material models on the host back end: one registry update (model,
// damage output, stiffness folds) of 27,000 linear hexahedra (216,000
// points) in plastic flow, on 1 and on 8 worker threads; seconds per point
// in the counter.
//   ./bench_gpu_material_points
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "gpu/emulation.h"
#include "gpu/material_model.h"
#include "gpu/runtime.h"

namespace {

// Copies a host vector byte for byte into a new device buffer and returns its pointer, so T must
// be trivially copyable. The vector may be a temporary, because the pointer refers to the copy and
// not to the vector.
template <class T>
T* dev(const std::vector<T>& v) {
  void* p = nullptr;
  gpu::rt::malloc(&p, v.size() * sizeof(T));
  gpu::rt::memcpy(p, v.data(), v.size() * sizeof(T), gpu::rt::HostToDevice);
  return static_cast<T*>(p);
}

// type 1 elastic, 2 Johnson-Cook with damage, 3 metal with a curve.
void MaterialBatch(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  gpu::emu::configure("devices=1");
  gpu::emu::setWorkerThreads(static_cast<int>(state.range(1)));
  const std::uint64_t E = 27000, N = 8 * E;
  // State values per point: the stride of hist and the value passed in p.numStateVariables. The
  // two must agree, or the update would index the history differently from the seeding below.
  const int nsv = type == 3 ? 31 : (type == 2 ? 8 : 10);
  std::vector<double> row(200, 0.0), eosRow(50, 0.0);
  const double Y = 200e9, nu = 0.3;
  // Slots 196 and 197 hold the shear and bulk moduli derived from Y and nu: 200e9 / 2.6 = 76.9e9
  // and 200e9 / 1.2 = 166.7e9.
  row[0] = 7800, row[1] = Y, row[2] = nu, row[196] = Y / (2 * (1 + nu)), row[197] = Y / (3 * (1 - 2 * nu));
  if (type == 2) row[6] = 350e6, row[7] = 275e6, row[8] = 0.36, row[9] = 0.014, row[13] = 1.0, row[79] = 1,
                 row[81] = 0.05, row[82] = 3.4, row[83] = -2.1;
  if (type == 3) row[6] = 1, row[10] = 1, row[13] = 1e20, row[14] = 1e20, row[21] = 1e20;
  std::vector<double> strain(6 * N), inc(6 * N), stress(6 * N, 0.0), hist(std::uint64_t(nsv) * N, 0.0);
  for (std::uint64_t k = 0; k < N; ++k) {
    for (int j = 0; j < 6; ++j) {
      inc[6 * k + j] = 2e-3 * std::sin(0.37 * double(k) + 1.7 * j);
      strain[6 * k + j] = 3 * inc[6 * k + j];
    }
    // Matches the first ordinate in curvePoints, 250e6 at abscissa 0. For type 2 the seed is
    // likewise row[6], 350e6.
    if (type == 3) hist[nsv * k + 4] = 250e6;
    if (type == 2) hist[nsv * k + 5] = 350e6;
  }
  MatArray a;
  // The two parameter rows stay in host memory, so row and eosRow must outlive the timed loop; the
  // arrays below are device copies.
  a.matParams = row.data();
  a.eosParams = eosRow.data();
  a.ipFailed = dev(std::vector<std::int32_t>(N, 0));
  a.elementErosion = dev(std::vector<std::int32_t>(E, 0));
  a.curveTable = dev(std::vector<std::int32_t>{0, 1, 2, 0, 0, 0, 0, 0, 0, 0});
  a.curvePoints = dev(std::vector<double>{0.0, 250e6, 1.0, 1250e6});
  // Both fields point at one buffer, so a write through either is seen through the other.
  a.volStrainIncrement = a.volStrainIncrementEos = dev(std::vector<double>(N, 0.0));
  a.strain = dev(strain);
  a.strainIncrement = dev(inc);
  a.stress = dev(stress);
  a.stateVariables = dev(hist);
  a.eosState = dev(std::vector<double>(2 * N, 0.0));
  a.elementStiffness = dev(std::vector<double>(6 * E, 0.0));
  for (double** p : {&a.bulkModulus, &a.shearModulus, &a.bulkViscosity, &a.stiffnessAux, &a.temperature})
    *p = dev(std::vector<double>(N, 0.0));
  a.smoothedPressure = dev(std::vector<float>(N, 0.0f));
  a.damageOut = dev(std::vector<float>(N, 0.0f));
  a.effPlasticStrainOut = dev(std::vector<float>(N, 0.0f));
  a.elementAux = dev(std::vector<float>(E, 0.0f));
  const MaterialModel reg("");
  MatParam p;
  p.props = reg.getProperties(type);
  p.numStateVariables = nsv;
  p.ipPerElement = 8, p.elementCount = E, p.elementType = 2, p.pointCount = N, p.pointStride = N;
  p.maxGridSize = 2147483647, p.dt = 1e-7, p.timeValue = 1e-7, p.time = 1e-5;
  p.damageOutput = 1, p.damageSplitLocation = type == 2 ? 3 : 2, p.plasticStrainLocation = type == 1 ? -1 : 0;
  for (auto _ : state) {
    // Every pass starts from the same trial state, so each is in plastic flow.
    state.PauseTiming();
    // Stress and history are the two arrays put back; the stiffness, modulus and output buffers
    // keep what the previous pass left in them.
    gpu::rt::memcpy(a.stress, stress.data(), stress.size() * sizeof(double), gpu::rt::HostToDevice);
    gpu::rt::memcpy(a.stateVariables, hist.data(), hist.size() * sizeof(double), gpu::rt::HostToDevice);
    state.ResumeTiming();
    reg.runMaterialModel(type, a, p, nullptr);
    // Waits inside the timed region, so that work still queued when runMaterialModel returns is
    // counted.
    gpu::rt::deviceSynchronize();
  }
  // The inverted rate is time over points: 10 passes cover 2.16e6 points, so 0.216 s in total
  // gives 1e-7 s per point.
  state.counters["per_point"] =
      benchmark::Counter(double(N) * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Wall time is needed here because the main thread's CPU time would leave out work done on the
// worker threads.
BENCHMARK(MaterialBatch)
    ->ArgsProduct({{1, 2, 3}, {1, 8}})
    ->ArgNames({"type", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
