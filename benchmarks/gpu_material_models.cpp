// GPU material models of the creep, HJC concrete and legacy hot forming types
// on the host back end beside their CPU models: one update of 27,000 linear
// hexahedra (216,000 points) in inelastic flow. GPU path: one registry
// update (model, extractions, stiffness folds) on 1 and 8 worker threads;
// CPU path: the model's point update in a loop. The counter per_point is the
// time per point and step.
//   ./bench_gpu_material_models
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "gpu/emulation.h"
#include "gpu/material_model.h"
#include "gpu/runtime.h"
#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace {

constexpr std::uint64_t kElements = 27000, kPoints = 8 * kElements;

template <class T>
T* dev(const std::vector<T>& v) {
  void* p = nullptr;
  gpu::rt::malloc(&p, v.size() * sizeof(T));
  gpu::rt::memcpy(p, v.data(), v.size() * sizeof(T), gpu::rt::HostToDevice);
  return static_cast<T*>(p);
}

struct Model {
  int type, nsv;
  double dt;
  std::vector<double> row, hist;  // hist: one point's start state
};

// Rows and start states as the input and start-up leave them.
Model model(int type) {
  Model m{type, 0, 1e-7, std::vector<double>(200, 0.0), {}};
  auto& p = m.row;
  if (type == 24) {
    m.nsv = 16, m.dt = 1e-3;
    p[0] = 11340, p[1] = 1.6e10, p[2] = 0.44, p[6] = 5e6, p[7] = 2e7, p[8] = 0.5, p[9] = 3, p[10] = 2e7, p[13] = 2;
    p[196] = 1.6e10 / 2.88, p[197] = 1.6e10 / 0.36, p[71] = 477, p[73] = 0.9, p[74] = 300;
  } else if (type == 21) {
    m.nsv = 8;
    const double v[] = {0.79, 1.6, 0.61, 0.007, 48e6, 4e6, 1.0, 0.01, 7.0, 16e6, 0.001, 0.8e9, 0.1, 0.04, 1.0,
                        85e9, -171e9, 208e9};
    for (int k = 0; k < 18; ++k) p[6 + k] = v[k];
    p[0] = 2440, p[196] = 14.86e9, p[197] = 16e9;
  } else {
    m.nsv = 10, m.dt = 1e-5;
    p[0] = 7800, p[1] = 2e11, p[2] = 0.3, p[6] = 1e7, p[7] = 1e8, p[8] = 1.5e7, p[9] = 1e8, p[10] = 1e7;
    p[13] = -1e3, p[14] = 1, p[15] = 1, p[16] = 10, p[17] = 3e5, p[18] = 1e-3, p[71] = 1e20, p[73] = 0.9;
    p[74] = 1200, p[102] = 8.314, p[196] = 2e11 / 2.6, p[197] = 2e11 / 1.2;
  }
  m.hist.assign(m.nsv, 0.0);
  if (type == 24) m.hist[3] = 300, m.hist[14] = 300, m.hist[12] = 5e6;
  if (type == 54) m.hist[2] = 1200;
  return m;
}

// Strain increments of the pass: compression with shear, different per point.
void increments(std::vector<double>& strain, std::vector<double>& inc, double size) {
  for (std::uint64_t k = 0; k < kPoints; ++k) {
    const double f = 1.0 + 0.5 * std::sin(0.37 * double(k));
    const double d[6] = {-1, 0.3, 0.2, 0.8, 0.3, -0.4};
    for (int j = 0; j < 6; ++j) {
      inc[6 * k + j] = f * size * d[j];
      strain[6 * k + j] = 20 * inc[6 * k + j];
    }
  }
}

// Trial stress of the pass: the stress after 20 elastic steps.
std::vector<double> trialStress(const Model& m, const std::vector<double>& strain) {
  const double G = m.row[196], K = m.row[197];
  std::vector<double> s(6 * kPoints);
  for (std::uint64_t k = 0; k < kPoints; ++k) {
    const double* e = &strain[6 * k];
    const double tr = e[0] + e[1] + e[2];
    for (int j = 0; j < 3; ++j) s[6 * k + j] = K * tr + 2 * G * (e[j] - tr / 3);
    for (int j = 3; j < 6; ++j) s[6 * k + j] = G * e[j];
  }
  return s;
}

double stepSize(int type) { return type == 21 ? 2e-4 : (type == 24 ? 2e-5 : 1e-4); }

void GpuPath(benchmark::State& state) {
  const Model m = model(static_cast<int>(state.range(0)));
  gpu::emu::configure("devices=1");
  gpu::emu::setWorkerThreads(static_cast<int>(state.range(1)));
  std::vector<double> strain(6 * kPoints), inc(6 * kPoints), hist;
  increments(strain, inc, stepSize(m.type));
  const std::vector<double> stress = trialStress(m, strain);
  for (std::uint64_t k = 0; k < kPoints; ++k) hist.insert(hist.end(), m.hist.begin(), m.hist.end());
  std::vector<double> vol(kPoints);
  for (std::uint64_t k = 0; k < kPoints; ++k) vol[k] = inc[6 * k] + inc[6 * k + 1] + inc[6 * k + 2];
  std::vector<double> eosRow(50, 0.0);
  MatArray a;
  a.matParams = m.row.data();
  a.eosParams = eosRow.data();
  a.ipFailed = dev(std::vector<std::int32_t>(kPoints, 0));
  a.elementErosion = dev(std::vector<std::int32_t>(kElements, 0));
  a.curveTable = dev(std::vector<std::int32_t>(10, 0));
  a.curvePoints = dev(std::vector<double>(2, 0.0));
  a.volStrainIncrement = a.volStrainIncrementEos = dev(vol);
  a.strain = dev(strain);
  a.strainIncrement = dev(inc);
  a.stress = dev(stress);
  a.stateVariables = dev(hist);
  a.eosState = dev(std::vector<double>(2 * kPoints, 0.0));
  a.elementStiffness = dev(std::vector<double>(6 * kElements, 0.0));
  a.elementSize = dev(std::vector<double>(kElements, 0.01));
  for (double** p : {&a.bulkModulus, &a.shearModulus, &a.bulkViscosity, &a.stiffnessAux, &a.temperature})
    *p = dev(std::vector<double>(kPoints, 0.0));
  a.initialVolume = a.volume = dev(std::vector<double>(kPoints, 1.0));
  a.smoothedPressure = dev(std::vector<float>(kPoints, 0.0f));
  a.damageOut = dev(std::vector<float>(kPoints, 0.0f));
  a.effPlasticStrainOut = dev(std::vector<float>(kPoints, 0.0f));
  a.elementAux = dev(std::vector<float>(kElements, 0.0f));
  const MaterialModel reg("");
  MatParam p;
  p.props = reg.getProperties(m.type);
  p.numStateVariables = m.nsv;
  p.ipPerElement = 8, p.elementCount = kElements, p.elementType = 2, p.pointCount = kPoints, p.pointStride = kPoints;
  p.maxGridSize = 2147483647, p.dt = m.dt, p.timeValue = m.dt, p.time = 1e-5, p.plasticStrainLocation = 0;
  for (auto _ : state) {
    // Every pass starts from the same trial state.
    state.PauseTiming();
    gpu::rt::memcpy(a.stress, stress.data(), stress.size() * sizeof(double), gpu::rt::HostToDevice);
    gpu::rt::memcpy(a.stateVariables, hist.data(), hist.size() * sizeof(double), gpu::rt::HostToDevice);
    state.ResumeTiming();
    reg.runMaterialModel(m.type, a, p, nullptr);
    gpu::rt::deviceSynchronize();
  }
  state.counters["per_point"] = benchmark::Counter(double(kPoints) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void CpuPath(benchmark::State& state) {
  Model m = model(static_cast<int>(state.range(0)));
  db_release_all();
  reset_global_blocks();
  db_startup();
  rglobal(w::dt) = m.dt;
  std::vector<double> strain(6 * kPoints), inc(6 * kPoints), hist;
  increments(strain, inc, stepSize(m.type));
  const std::vector<double> stress = trialStress(m, strain);
  for (std::uint64_t k = 0; k < kPoints; ++k) hist.insert(hist.end(), m.hist.begin(), m.hist.end());
  std::vector<double> s, h;
  for (auto _ : state) {
    state.PauseTiming();
    s = stress;
    h = hist;
    state.ResumeTiming();
    double g = 0.0, k = 0.0;
    int failed = 0;
    for (std::uint64_t i = 0; i < kPoints; ++i) {
      const double* e = &strain[6 * i];
      const double* de = &inc[6 * i];
      double* hi = &h[m.nsv * i];
      if (m.type == 24) mat_creep(e, de, &s[6 * i], hi, m.row.data(), g, k);
      else if (m.type == 21) mat_jhc_concrete(e, de, &s[6 * i], failed, hi, m.row.data(), k);
      else mat_hot_forming_legacy(e, de, &s[6 * i], hi, m.row.data(), failed);
    }
    benchmark::DoNotOptimize(s.data());
  }
  state.counters["per_point"] = benchmark::Counter(double(kPoints) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(GpuPath)
    ->ArgsProduct({{24, 21, 54}, {1, 8}})
    ->ArgNames({"type", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CpuPath)->Arg(24)->Arg(21)->Arg(54)->ArgName("type")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
