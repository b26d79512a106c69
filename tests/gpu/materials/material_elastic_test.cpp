/*
 * Runs the elastic material update on one emulated point and compares its results with closed
 * forms written out in the tests. runPoint uploads host vectors, launches the update, waits for
 * it, copies the results back and frees the buffers, so no device data outlives a run. linear()
 * supplies the expected Hooke stress, to which the single tests add or apply their own term.
 * Parameters start from base(), and each test switches on just the optional terms it needs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gpu/emulation.h"
#include "gpu/material_elastic.h"
#include "gpu/runtime.h"

namespace {

using namespace gpu;

// Asks for room for at least one element, so an empty vector does not lead to an allocation of
// size zero. The caller owns the buffer; runPoint releases it with rt::free.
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

struct Point {
  std::vector<double> stress, state;
  double bulk, shear, aux;
};

// One point of one element: strain e, increment de, state variables sv.
Point runPoint(const material::elastic::Params& p, const std::vector<double>& e, const std::vector<double>& de,
               std::vector<double> sv, std::uint64_t eosId = 0, double eosPressure = 0.0, int erosion = 0) {
  emu::setWorkerThreads(1);
  // Pads the state with zeros to ten entries, so a test may pass the leading ones alone. Entry 6
  // carries the temperature.
  sv.resize(10, 0.0);
  auto* failed = upload(std::vector<std::int32_t>{0});
  auto* ero = upload(std::vector<std::int32_t>{erosion});
  auto* strain = upload(e);
  auto* inc = upload(de);
  // The odd start value shows whether the update wrote the stress at all: the erosion test expects
  // -99 to survive.
  auto* stress = upload(std::vector<double>(6, -99.0));
  auto* state = upload(sv);
  auto* eos = upload(std::vector<double>{eosPressure});
  auto* bulk = upload(std::vector<double>{-1.0});
  auto* shear = upload(std::vector<double>{-1.0});
  auto* aux = upload(std::vector<double>{-1.0});
  EXPECT_TRUE(material::elastic::runMat({failed, ero, strain, inc, stress, state, eos, eosId, bulk, shear, aux}, p, 1,
                                        1, nullptr));
  // The device must have finished before the downloads below, and those must come before the
  // buffers are freed.
  EXPECT_EQ(rt::deviceSynchronize(), rt::success);
  Point r{download(stress, 6), download(state, 10), download(bulk, 1)[0], download(shear, 1)[0], download(aux, 1)[0]};
  for (void* x : std::initializer_list<void*>{failed, ero, strain, inc, stress, state, eos, bulk, shear, aux}) rt::free(x);
  return r;
}

material::elastic::Params base() {
  material::elastic::Params p{};
  p.G = 80.0;
  p.K = 160.0;
  p.alpha = 1e-3;
  p.T0 = 20.0;
  p.dt = 1e-3;
  return p;
}

// The trace is -5e-4, so at T0 the pressure is 160 * 5e-4 = 0.08. The last three entries are
// engineering shears.
const std::vector<double> kStrain = {1e-3, -2e-3, 5e-4, 4e-4, -6e-4, 2e-4};
const std::vector<double> kInc = {1e-5, 2e-5, -1e-5, 3e-6, 0.0, -2e-6};

// Linear elastic stress of kStrain at temperature T.
std::vector<double> linear(const material::elastic::Params& p, double T) {
  const auto& e = kStrain;
  // Pressure counts positive in compression, and thermal expansion is taken off the volume strain:
  // at T = 45 this is -160 * (-0.0005 - 0.025) = 4.08.
  const double tr = e[0] + e[1] + e[2], m = tr / 3.0, pr = -p.K * (tr - p.alpha * (T - p.T0));
  return {2 * p.G * (e[0] - m) - pr, 2 * p.G * (e[1] - m) - pr, 2 * p.G * (e[2] - m) - pr,
          p.G * e[3],                p.G * e[4],                p.G * e[5]};
}

void expectStress(const Point& r, const std::vector<double>& want, const std::string& what) {
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(r.stress[k], want[k], 1e-12 * (1 + std::abs(want[k]))) << what << ", component " << k;
}

TEST(ElasticMaterial, LinearCaseIsHookesLawWithThermalPressure) {
  const auto p = base();
  const Point r = runPoint(p, kStrain, kInc, {0, 0, 0, 0, 0, 0, 45.0});
  expectStress(r, linear(p, 45.0), "linear elastic");
  EXPECT_EQ(r.shear, p.G);
  EXPECT_EQ(r.bulk, p.K);
  EXPECT_EQ(r.aux, 0.0);
}

TEST(ElasticMaterial, OptionalTermsFollowTheirClosedForms) {
  struct Case {
    const char* name;
    void (*set)(material::elastic::Params&);
    std::vector<double> (*want)(const material::elastic::Params&, const Point&);
  };
  const Case cases[] = {
      {"nonlinear shear",
       [](material::elastic::Params& p) { p.a = 2.0, p.b = 30.0; },
       [](const material::elastic::Params& p, const Point&) {
         const auto& e = kStrain;
         const double m = (e[0] + e[1] + e[2]) / 3.0;
         // Engineering shears are halved to tensor shears; the norm below counts each of them
         // twice for its symmetric partner.
         const double d[6] = {e[0] - m, e[1] - m, e[2] - m, e[3] / 2, e[4] / 2, e[5] / 2};
         double q = 0;
         for (int k = 0; k < 6; ++k) q += (k < 3 ? 1 : 2) * d[k] * d[k];
         const double se = std::sqrt(2.0 / 3.0 * q), f = 1 + p.a * se + p.b * se * se;
         auto w = linear(p, p.T0);
         // The deviator sums to zero over the normal components, so their mean gives the pressure
         // back.
         const double pr = -(w[0] + w[1] + w[2]) / 3.0;
         for (int k = 0; k < 6; ++k) w[k] = 2 * p.G * f * d[k] - (k < 3 ? pr : 0.0);
         return w;
       }},
      {"viscous, instantaneous rate",
       [](material::elastic::Params& p) { p.c = 5.0; },
       [](const material::elastic::Params& p, const Point&) {
         auto w = linear(p, p.T0);
         // The factor 0.5 turns engineering shear rates into tensor ones. The first component
         // gains 5 * 1e-5 / 1e-3 = 0.05.
         for (int k = 0; k < 6; ++k) w[k] += (k < 3 ? 1.0 : 0.5) * p.c * kInc[k] / p.dt;
         return w;
       }},
      {"time step 1e-20: no viscous term",
       [](material::elastic::Params& p) { p.c = 5.0, p.dt = 1e-20; },
       [](const material::elastic::Params& p, const Point&) { return linear(p, p.T0); }},
      {"pressure cut-off",
       [](material::elastic::Params& p) { p.pc = 0.01; },  // computed pressure 0.08 stays; cut-off below
       [](const material::elastic::Params& p, const Point&) { return linear(p, p.T0); }},
      {"damping of opposite-sign stress and strain",
       [](material::elastic::Params& p) { p.damp = 0.3, p.T0 = 2000.0; },  // hot: tensile pressure dominates
       [](const material::elastic::Params& p, const Point&) {
         // At temperature 0 against T0 = 2000 the pressure is about -320. This tension times the
         // negative trace makes the dot product about -0.16, so the branch scales the stress by 1
         // - 0.3.
         auto w = linear(p, 0.0);
         double dot = 0;
         for (int k = 0; k < 6; ++k) dot += w[k] * kStrain[k];
         if (dot < 0)
           for (double& v : w) v *= 0.7;
         return w;
       }},
  };
  for (const Case& c : cases) {
    auto p = base();
    c.set(p);
    // The point sits at its reference temperature, without thermal strain, except in the damping
    // case, which is recognised by its T0 and starts at 0.
    const Point r = runPoint(p, kStrain, kInc, {0, 0, 0, 0, 0, 0, p.T0 == 2000.0 ? 0.0 : p.T0});
    expectStress(r, c.want(p, r), c.name);
  }
}

TEST(ElasticMaterial, FilteredRateDecaysAndIsKept) {
  auto p = base();
  p.c = 2.0;
  p.cdec = 4e-3;
  const std::vector<double> old = {1.0, -1.0, 0.5, 0.25, 0.0, 2.0, p.T0};
  const Point r = runPoint(p, kStrain, kInc, old);
  const double decay = std::exp(-p.dt / p.cdec);
  EXPECT_DOUBLE_EQ(r.aux, decay);
  auto want = linear(p, p.T0);
  for (int k = 0; k < 6; ++k) {
    // With decay = exp(-0.25) = 0.7788 the first component becomes 0.7788 * 1 + 0.2212 * 0.01 =
    // 0.7810.
    const double rate = decay * old[k] + (1 - decay) * kInc[k] / p.dt;
    EXPECT_NEAR(r.state[k], rate, 1e-12) << "filtered rate " << k;
    want[k] += (k < 3 ? 1.0 : 0.5) * p.c * rate;
  }
  expectStress(r, want, "filtered viscous stress");
}

TEST(ElasticMaterial, CutOffEquationOfStateAndErosion) {
  auto p = base();
  p.pc = -5.0;
  // Tension pressure -8 from the equation of state is limited to -5.
  Point r = runPoint(p, kStrain, kInc, {0, 0, 0, 0, 0, 0, 500.0}, 1, -8.0);
  const double m = (kStrain[0] + kStrain[1] + kStrain[2]) / 3.0;
  // By the thermal law, temperature 500 would give a pressure of 76.88; the expected value holds
  // just the cut-off pressure -5, so the equation of state has to replace that law.
  EXPECT_NEAR(r.stress[0], 2 * p.G * (kStrain[0] - m) + 5.0, 1e-12) << "pressure after the cut-off";
  EXPECT_EQ(r.bulk, p.K);
  r = runPoint(base(), kStrain, kInc, {}, 0, 0.0, 4);
  for (double v : r.stress) EXPECT_EQ(v, -99.0) << "an eroded element keeps its stress";
}

TEST(ElasticMaterial, CriterionNumbersBeyondTwentyAreRefused) {
  auto p = base();
  p.criterion = 21;
  // The array struct is empty here, so the refusal has to come before the update reads from it.
  EXPECT_FALSE(material::elastic::runMat({}, p, 1, 1, nullptr));
  std::vector<double> row(200, 0.0);
  // 20.6 must round to the nearest number, 21, which is refused; cutting it to 20 would let it
  // pass.
  row[79] = 20.6;
  EXPECT_EQ(material::elastic::paramsFromRow(row.data(), 1.0).criterion, 21);
}

TEST(ElasticMaterial, ParametersComeFromTheRowEntriesTheCpuModelReads) {
  // Entries counted from 0: a 6, b 7, c 8, cdec 9, damp 10, pc 11, alpha 70,
  // T0 74, G 196, K 197 (a row that read them one entry early gave K = G).
  std::vector<double> row(200, 0.0);
  // Each entry holds 1000 plus its own index, so a wrong slot shows up in the value: G must read
  // 1196.
  for (int k = 0; k < 200; ++k) row[static_cast<std::size_t>(k)] = 1000.0 + k;
  const auto p = material::elastic::paramsFromRow(row.data(), 0.5);
  const double got[10] = {p.a, p.b, p.c, p.cdec, p.damp, p.pc, p.alpha, p.T0, p.G, p.K};
  const int entry[10] = {6, 7, 8, 9, 10, 11, 70, 74, 196, 197};
  for (int k = 0; k < 10; ++k) EXPECT_EQ(got[k], 1000.0 + entry[k]) << "parameter " << k;
  EXPECT_EQ(p.dt, 0.5);
}

}  // namespace
