// Point energies, erosion checks and stiffness damping of the element module
// against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "gpu/element_checks.h"
#include "gpu/emulation.h"
#include "gpu/runtime.h"
#include "solver/step/compute.h"

namespace {

using namespace gpu;

template <class T>
T* upload(const std::vector<T>& v) {
  void* p = nullptr;
  EXPECT_EQ(rt::malloc(&p, std::max<std::size_t>(1, v.size()) * sizeof(T)), rt::success);
  EXPECT_EQ(rt::memcpy(p, v.data(), v.size() * sizeof(T), rt::HostToDevice), rt::success);
  return static_cast<T*>(p);
}

template <class T>
std::vector<T> download(const T* p, std::size_t n) {
  std::vector<T> v(n);
  EXPECT_EQ(rt::memcpy(v.data(), p, n * sizeof(T), rt::DeviceToHost), rt::success);
  return v;
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(ElementEnergy, HalfStressWorkPerCallWithSkips) {
  emu::setWorkerThreads(2);
  // Points (one per element): normal pair, engineering shear pair, an element
  // with code -1, a point with a not-a-number stress, a rigid element.
  const std::vector<double> stress = {1, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 1, 0, 0, 0, 0, 0,
                                      kNan, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  const std::vector<double> inc = {0.01, 0, 0, 0, 0, 0, 0, 0, 0, 0.002, 0, 0, 0.01, 0, 0, 0, 0, 0,
                                   0.01, 0, 0, 0, 0, 0, 0.01, 0, 0, 0, 0, 0};
  const std::vector<double> volume = {2, 1, 1, 1, 1};
  auto* s = upload(stress);
  auto* d = upload(inc);
  auto* v = upload(volume);
  auto* code = upload(std::vector<std::int32_t>{0, 0, -1, 0, 0});
  auto* rigid = upload(std::vector<std::int32_t>{0, 0, 0, 0, 1});
  auto* energy = upload(std::vector<float>(5, 0.0f));
  for (int call = 0; call < 2; ++call)
    element::energy::kernelComputeEnergy(code, rigid, s, d, v, energy, 1, 1 << 30, 5, nullptr);
  const auto e = download(energy, 5);
  // Each half on the point's volume at the middle of the step: the first
  // point's volume 2 at the step's end is 2 exp(-0.01 / 2) at its middle.
  const double expected[5] = {0.02 * std::exp(-0.005), 0.006, 0.0, 0.0, 0.0};
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(e[k], expected[k], 1e-9) << "point " << k << " after two calls";
  // Element sums in single precision, whatever the codes.
  auto* sums = upload(std::vector<float>(5, -1.0f));
  element::energy::kernelSumEnergy(code, rigid, energy, sums, 1, 5, 1, nullptr);
  const auto t = download(sums, 5);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(t[k], e[k]) << "element " << k;
  for (void* p : std::initializer_list<void*>{s, d, v, code, rigid, energy, sums}) rt::free(p);
}

// The engine's elastic energies of element stresses against the host's
// energy of the same points, bit for bit: hexahedra of 8 points (the host's
// eight-lane form), other point counts, a last block that is part filled,
// tension and compression, zero moduli, on one and on eight workers.
TEST(ElementEnergy, StressEnergiesAreTheHostsBitForBit) {
  struct Case {
    const char* name;
    std::uint32_t points;
    std::uint64_t elements;
    double g, k;
  } cases[] = {
      {"hexahedra, two blocks and a part", 8, 2 * 192 + 37, 43.2e9, 130.5e9},
      {"one point per element", 1, 300, 80.0e9, 170.0e9},
      {"four points", 4, 5, 26.0e9, 75.0e9},
      {"27 points", 27, 9, 1.0e9, 3.0e9},
      {"no shear modulus", 8, 7, 0.0, 130.0e9},
      {"no bulk modulus", 8, 7, 43.0e9, 0.0},
  };
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mpa(-900.0e6, 900.0e6), size(1.0e-7, 3.0e-6);
  for (const Case& c : cases)
    for (int workers : {1, 8}) {
      SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
      emu::setWorkerThreads(workers);
      const std::uint64_t n = c.elements * c.points;
      std::vector<double> stress(6 * n), volume(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        // Every other element in hydrostatic tension or compression of
        // several times its deviator.
        const double mean = ((i / c.points) % 2 == 0 ? 3.0 : -3.0) * mpa(rng);
        for (int j = 0; j < 6; ++j) stress[6 * i + j] = mpa(rng) + (j < 3 ? mean : 0.0);
        volume[i] = size(rng);
      }
      auto* s = upload(stress);
      auto* v = upload(volume);
      auto* out = upload(std::vector<double>(c.elements, kNan));
      element::energy::kernelStressEnergy(s, v, out, c.g, c.k, c.points, c.elements, nullptr);
      const auto e = download(out, c.elements);
      for (std::uint64_t k = 0; k < c.elements; ++k) {
        const double host = stress_form_elastic_energy(stress.data() + 6 * k * c.points,
                                                       volume.data() + k * c.points,
                                                       static_cast<std::int32_t>(c.points), c.g, c.k);
        ASSERT_EQ(std::memcmp(&host, &e[k], sizeof host), 0) << "element " << k << ": " << e[k] << " against "
                                                             << host;
      }
      for (void* p : std::initializer_list<void*>{s, v, out}) rt::free(p);
    }
  emu::setWorkerThreads(2);
}

// One element of one point per case; returns its code after the check.
struct ErosionCase {
  const char* name;
  int code;          // the check's code: 2, 3, 9, 11 or 12
  double limit;
  double value;      // effective strain, trace, plastic strain, temperature or damage
  int expected;
};

int runCheck(const ErosionCase& c) {
  auto* codes = upload(std::vector<std::int32_t>{0});
  int result = -99;
  if (c.code == 2 || c.code == 3) {
    // Uniaxial strain e along x with no lateral strain: trace e, effective
    // deviatoric strain 2/3 |e|; the strain is set to give the value.
    const double e = c.code == 2 ? 1.5 * c.value : c.value;
    auto* strain = upload(std::vector<double>{e, 0, 0, 0, 0, 0});
    if (c.code == 2) kernelStrainErosion(codes, strain, c.limit, 2, 1, 1, nullptr);
    else kernelVolumetricStrainErosion(codes, strain, c.limit, 3, 1, 1, nullptr);
    rt::free(strain);
  } else if (c.code == 11) {
    auto* t = upload(std::vector<double>{c.value});
    kernelTemperatureErosion(codes, t, c.limit, 11, 1, 1, nullptr);
    rt::free(t);
  } else {
    auto* f = upload(std::vector<float>{static_cast<float>(c.value)});
    if (c.code == 9) kernelEffectiveStrainErosion(codes, f, c.limit, 9, 1, 1, nullptr);
    else kernelDamageErosion(codes, f, c.limit, 12, 1, 1, nullptr);
    rt::free(f);
  }
  result = download(codes, 1)[0];
  rt::free(codes);
  return result;
}

TEST(ElementErosion, LimitsExactJustBelowAndNegative) {
  emu::setWorkerThreads(1);
  const ErosionCase cases[] = {
      {"strain at the limit", 2, 0.5, 0.5, 2},
      {"strain just below", 2, 0.5, 0.4999999, 0},
      {"strain not a number", 2, 0.5, kNan, 5},
      {"volumetric at a positive limit", 3, 0.3, 0.3, 3},
      {"volumetric just below a positive limit", 3, 0.3, 0.2999999, 0},
      {"volumetric past a negative limit", 3, -0.3, -0.31, 3},
      {"volumetric at a negative limit", 3, -0.3, -0.3, 0},
      {"plastic strain at the limit", 9, 0.25, 0.25, 9},
      {"plastic strain just below", 9, 0.25, 0.2499999, 0},
      {"plastic strain, negative limit", 9, -0.25, 0.5, 0},
      {"temperature rounding up to the limit", 11, 1000.00005, 1000.00004, 11},
      {"temperature rounding below the limit", 11, 1000.000005, 1000.00001, 0},
      {"temperature, negative limit", 11, -5.0, 20.0, 0},
      {"damage at the limit", 12, 0.75, 0.75, 12},
      {"damage just below", 12, 0.75, 0.7499999, 0},
      {"damage past a negative limit", 12, -0.5, 0.0, 12},
      {"damage, zero limit", 12, 0.0, 1.0, 0},
  };
  for (const ErosionCase& c : cases) EXPECT_EQ(runCheck(c), c.expected) << c.name;
}

TEST(ElementErosion, AnErodedElementKeepsItsCode) {
  auto* codes = upload(std::vector<std::int32_t>{4});
  auto* strain = upload(std::vector<double>{1.0, 0, 0, 0, 0, 0});
  kernelStrainErosion(codes, strain, 0.1, 2, 1, 1, nullptr);
  kernelVolumetricStrainErosion(codes, strain, 0.1, 3, 1, 1, nullptr);
  EXPECT_EQ(download(codes, 1)[0], 4);
  rt::free(codes);
  rt::free(strain);
}

TEST(StiffnessDamping, ViscousStressDecaysAndLeavesTheMaterialStressAfterTheStep) {
  emu::setWorkerThreads(1);
  const double dt = 1e-6;
  // Elements: tau = 0 (pure viscous), tau = 2 dt with a zero increment
  // (decay only), beta = 0 (undamped), eroded.
  const std::vector<float> data = {1e-3f, 0.0f, 1e-3f, 2e-6f, 0.0f, 0.0f, 1e-3f, 0.0f};
  const std::vector<double> inc = {1e-4, 0, 0, 2e-4, 0, 0, 0, 0, 0, 0, 0, 0,
                                   1e-4, 0, 0, 0, 0, 0, 1e-4, 0, 0, 0, 0, 0};
  const std::vector<float> start = {0, 0, 0, 0, 0, 0, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0};
  std::vector<double> material(24, 0.0);
  for (int k = 0; k < 4; ++k) material[6 * k] = 10.0 * (k + 1);
  auto* code = upload(std::vector<std::int32_t>{0, 0, 0, 3});
  auto* d = upload(data);
  auto* de = upload(inc);
  auto* v = upload(std::vector<double>{2, 1, 1, 1});
  auto* work = upload(std::vector<float>(4, 0.0f));
  auto* sd = upload(start);
  auto* s = upload(material);
  element::damping::kernelStiffnessDampingAdd(code, d, de, v, work, sd, s, dt, 1, 4);
  const auto added = download(s, 24);
  const auto viscous = download(sd, 24);
  const auto w = download(work, 4);
  const double c = 1e-3 / dt;
  EXPECT_NEAR(viscous[0], c * 1e-4, 1e-4) << "normal component, tau = 0";
  EXPECT_NEAR(viscous[3], 0.5 * c * 2e-4, 1e-4) << "shear takes half the engineering shear";
  EXPECT_NEAR(added[0], 10.0 + viscous[0], 1e-9) << "added to the material stress";
  EXPECT_NEAR(w[0], 2.0 * (1e-4 * viscous[0] + 2e-4 * viscous[3]), 1e-9) << "damping work of the step";
  EXPECT_NEAR(viscous[6], 50.0 * std::exp(-0.5), 1e-4) << "decay by exp(-dt/tau) without an increment";
  EXPECT_EQ(w[1], 0.0f);
  EXPECT_EQ(added[12], 30.0) << "beta 0 leaves the stress";
  EXPECT_EQ(viscous[18], 7.0f) << "an eroded element keeps its damping stress";
  element::damping::kernelStiffnessDampingRemove(code, sd, s, 1, 4);
  const auto after = download(s, 24);
  for (int k = 0; k < 4; ++k)
    EXPECT_NEAR(after[6 * k], material[6 * k], 1e-9) << "element " << k << ": the pair leaves the material stress";
  for (void* p : std::initializer_list<void*>{code, d, de, v, work, sd, s}) rt::free(p);
}

}  // namespace
