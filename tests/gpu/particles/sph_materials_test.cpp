#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gpu/emulation.h"
#include "gpu/particle_materials.h"
#include "gpu/particle_sph_launch.h"
#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "tests/gpu/material_test_support.h"

// Material models of the smoothed particles at a point against the models
// of the solid elements (same strain path in, same stress out), and their
// own edge cases.

namespace {

using mat_gpu_test::Buffer;

constexpr double E = 200000.0, nu = 0.3, Gm = E / (2 * (1 + nu)), Km = E / (3 * (1 - 2 * nu));

// One particle (S = 1) of one material and its arrays.
struct Particle {
  std::vector<double> props = std::vector<double>(200, 0.0);
  Buffer<std::uint32_t> status{std::vector<std::uint32_t>{0}};
  Buffer<std::int32_t> curveIndex{std::vector<std::int32_t>(10, 0)};
  Buffer<double> curveData{std::vector<double>(2, 0.0)};
  Buffer<float> velGrad{std::vector<float>(9, 0.f)}, positions{std::vector<float>{0, 0, 0, 0.01f}},
      volInc{std::vector<float>(1, 0.f)}, pressure{std::vector<float>(1, 0.f)}, de{std::vector<float>(6, 0.f)},
      viscous{std::vector<float>(6, 0.f)}, stress{std::vector<float>(6, 0.f)}, history{std::vector<float>(24, 0.f)};

  // One step with the strain increment deps (engineering shears) over dt;
  // erodes false: the particles of eroded elements, which fail but stay on.
  void step(int type, const double* deps, double dt, bool erodes = true) {
    // A velocity gradient without spin whose strain increment is deps.
    double L[9] = {deps[0] / dt, deps[3] / (2 * dt), deps[5] / (2 * dt), deps[3] / (2 * dt), deps[1] / dt,
                   deps[4] / (2 * dt), deps[5] / (2 * dt), deps[4] / (2 * dt), deps[2] / dt};
    for (double& x : L) x *= 0.5;  // the stored gradient is half of it
    std::vector<float> g(9);
    particles::sphStoreVelGrad(g.data(), 1, 0, L);
    velGrad.set(g);
    volInc.set({static_cast<float>(deps[0] + deps[1] + deps[2])});
    particles::ParticlesMatArray a;
    a.matProps = props.data();
    a.curveIndex = curveIndex.p, a.curveData = curveData.p;
    a.status = status.p, a.velGrad = velGrad.p, a.positions = positions.p, a.volStrainInc = volInc.p;
    a.pressure = pressure.p, a.devStrainInc = de.p, a.viscousStress = viscous.p, a.stress = stress.p;
    a.history = a.historyBase = history.p;
    particles::ParticlesMatParam p;
    p.count = 1, p.S = 1, p.dt = static_cast<float>(dt);
    p.erodes = erodes;
    particles::runSphMaterial(type, a, p, nullptr);
    ASSERT_EQ(gpu::rt::deviceSynchronize(), gpu::rt::success);
  }
};

class SphMaterial : public ::testing::Test {
 protected:
  void SetUp() override {
    db_release_all();
    reset_global_blocks();
    db_startup();
    rglobal(w::dt) = dt;
    gpu::emu::setWorkerThreads(1);
  }
  void TearDown() override { db_release_all(); }
  template <char H, class T>
  void fill(db_slot<H> s, const std::vector<T>& v) {
    db_resize(s, 0, static_cast<int64_t>(v.size()) - db_segment(s).size());
    auto seg = db_segment(s);
    for (size_t k = 0; k < v.size(); ++k) seg(k + 1) = v[k];
  }
  // One tabulated curve, internal id 1, for the element model and the particle.
  void curve(Particle& q, const std::vector<double>& xy) { curves(q, {xy}); }
  // Tabulated curves with internal ids 1, 2, ... (user ids 7, 8, ...).
  void curves(Particle& q, const std::vector<std::vector<double>>& list) {
    const int n = static_cast<int>(list.size());
    std::vector<int> idat(10 * n, 0), map(6 + n, 0);
    std::vector<std::int32_t> table(10 * n, 0);
    std::vector<double> xy;
    for (int c = 0; c < n; ++c) {
      const int first = static_cast<int>(xy.size() / 2) + 1, last = first + static_cast<int>(list[c].size() / 2) - 1;
      idat[10 * c] = 7 + c, idat[10 * c + 1] = first, idat[10 * c + 2] = last, idat[10 * c + 3] = 1;
      table[10 * c + 1] = first, table[10 * c + 2] = last;
      map[6 + c] = c + 1;
      xy.insert(xy.end(), list[c].begin(), list[c].end());
    }
    fill(ip_lc_idat, idat);
    fill(ip_lc_rdat, std::vector<double>(10 * n, 0.0));
    fill(ip_lc_val, xy);
    fill(ip_lc_u2i, map);
    iglobal(w::largest_curve_id) = 6 + n;
    iglobal(w::curve_count) = n;
    iglobal(w::curve_records) = n;
    q.curveIndex.set(table);
    q.curveData.set(xy);
  }
  const double dt = 1e-6;
};

// Tension with shear, then partial unloading.
std::vector<double> pathIncrement(int k, int steps, double size) {
  const double s = k < steps * 3 / 4 ? size : -0.5 * size;
  return {s, -0.3 * s, -0.2 * s, 0.4 * s, 0.1 * s, -0.2 * s};
}

// Largest difference of stress (deviator and pressure) between the particle
// and the element stress sig.
double stressGap(const Particle& q, const double* sig, double pressureOffset = 0.0) {
  const auto s = q.stress.get(), p = q.pressure.get();
  const double pe = -(sig[0] + sig[1] + sig[2]) / 3.0;
  double diff = std::abs((p[0] - pressureOffset) - pe);
  for (int j = 0; j < 6; ++j) diff = std::max(diff, std::abs(s[j] - (j < 3 ? sig[j] + pe : sig[j])));
  return diff;
}

// The same relative to the largest element component.
double stressDifference(const Particle& q, const double* sig, double pressureOffset = 0.0) {
  double scale = 1.0;
  for (int j = 0; j < 6; ++j) scale = std::max(scale, std::abs(sig[j]));
  return stressGap(q, sig, pressureOffset) / scale;
}

TEST_F(SphMaterial, JohnsonCookParticleFollowsTheElementModel) {
  struct Case {
    const char* name;
    void (*set)(std::vector<double>&);
  };
  const Case cases[] = {
      {"hardening only", [](std::vector<double>&) {}},
      {"rate and heating", [](std::vector<double>& p) { p[9] = 0.014, p[10] = 1.03, p[71] = 4.77e8, p[73] = 0.9; }},
  };
  for (const Case& c : cases) {
    std::vector<double> p(200, 0.0);
    p[0] = 7.8e-9, p[1] = E, p[2] = nu, p[196] = Gm, p[197] = Km;
    p[6] = 350.0, p[7] = 275.0, p[8] = 0.36, p[11] = 293.0, p[12] = 1793.0, p[13] = 1.0, p[74] = 293.0;
    c.set(p);
    std::vector<double> hist(8, 0.0);
    double sig[6] = {}, eps[6] = {};
    init_mat_jc(p.data(), sig, hist.data());
    Particle q;
    q.props = p;
    std::vector<float> h(24, 0.0f);
    h[3] = static_cast<float>(hist[2]);  // temperature
    q.history.set(h);
    double worst = 0.0;
    for (int k = 0; k < 120; ++k) {
      const auto d = pathIncrement(k, 120, 4e-4);
      for (int j = 0; j < 6; ++j) eps[j] += d[j];
      int failed = 0;
      mat_jc(eps, d.data(), sig, failed, hist.data(), p.data());
      q.step(2, d.data(), dt);
      worst = std::max(worst, stressDifference(q, sig));
    }
    const auto h1 = q.history.get();
    EXPECT_GT(hist[0], 1e-3) << c.name << ": the path yields";
    EXPECT_LT(worst, 1e-5) << c.name << ": stress against the element model, relative to its size";
    EXPECT_NEAR(h1[0], hist[0], 1e-5 * hist[0]) << c.name << ": plastic strain";
    EXPECT_NEAR(h1[3], hist[2], 1e-3) << c.name << ": temperature";
  }
}

TEST_F(SphMaterial, ZerilliArmstrongParticleFollowsTheElementModel) {
  struct Case {
    const char* name;
    void (*set)(std::vector<double>&);
    double tol;
  };
  const Case cases[] = {
      {"fcc term and hardening", [](std::vector<double>&) {}, 1e-4},
      {"with heating", [](std::vector<double>& p) { p[71] = 3.83e8, p[73] = 0.9; }, 1e-4},
  };
  for (const Case& c : cases) {
    std::vector<double> p(200, 0.0);
    p[0] = 8.96e-9, p[1] = 120000.0, p[2] = 0.34;
    p[6] = 46.5, p[9] = 300.0, p[10] = 0.5, p[12] = 890.0, p[14] = 0.0028, p[15] = 0.000115, p[16] = 0.0028;
    p[17] = 0.000115, p[18] = 1.0, p[74] = 293.0;
    c.set(p);
    std::vector<double> hist(8, 0.0);
    double g = 0, k = 0;
    init_mat_za(p.data(), hist.data(), g, k);
    Particle q;
    q.props = p;
    std::vector<float> h(24, 0.0f);
    h[3] = static_cast<float>(hist[2]);
    q.history.set(h);
    double sig[6] = {}, eps[6] = {}, worst = 0.0;
    for (int n = 0; n < 120; ++n) {
      const auto d = pathIncrement(n, 120, 4e-4);
      for (int j = 0; j < 6; ++j) eps[j] += d[j];
      int failed = 0;
      mat_za(eps, d.data(), sig, hist.data(), p.data(), failed);
      q.step(41, d.data(), dt);
      worst = std::max(worst, stressDifference(q, sig));
    }
    const auto h1 = q.history.get();
    EXPECT_GT(hist[0], 1e-3) << c.name << ": the path yields";
    EXPECT_LT(worst, c.tol) << c.name << ": stress against the element model, relative to its size";
    EXPECT_NEAR(h1[0], hist[0], 1e-3 * hist[0]) << c.name << ": plastic strain";
    EXPECT_NEAR(h1[3], hist[2], 2e-2 * (hist[2] - 293.0) + 1e-3) << c.name << ": temperature";
  }
}

TEST_F(SphMaterial, TabulatedMetalParticleFollowsTheElementModel) {
  std::vector<double> p(200, 0.0);
  p[0] = 7.8e-9, p[1] = E, p[2] = nu, p[196] = Gm, p[197] = Km;
  p[6] = 1, p[10] = 1, p[13] = 1e20, p[14] = 1e20, p[21] = 1e20, p[74] = 293.0;
  Particle q;
  q.props = p;
  curve(q, {0.0, 250.0, 0.05, 300.0, 1.0, 700.0});
  std::vector<double> hist(31, 0.0);
  double sig[6] = {}, eps[6] = {};
  init_mat_metal(p.data(), sig, hist.data(), nullptr, 1, 2);
  std::vector<float> h(24, 0.0f);
  h[4] = 250.0f;  // the curve stress at the start
  q.history.set(h);
  double worst = 0.0;
  for (int n = 0; n < 80; ++n) {
    const auto d = pathIncrement(n, 80, 1e-4);
    for (int j = 0; j < 6; ++j) eps[j] += d[j];
    int failed = 0;
    std::vector<double> dd = d;
    mat_metal(eps, dd.data(), sig, failed, hist.data(), p.data(), 1.0, nullptr, 1);
    q.step(3, d.data(), dt);
    worst = std::max(worst, stressDifference(q, sig, q.history.get()[12]));
  }
  const auto h1 = q.history.get();
  EXPECT_GT(h1[0], 1e-3) << "the path yields";
  EXPECT_LT(worst, 1e-5) << "stress (pressure without the bulk viscosity) against the element model";
  EXPECT_NEAR(h1[4], 250.0 + 1000.0 * h1[0], 1e-3 * 250.0) << "curve stress follows the hardening curve";
}

TEST_F(SphMaterial, ConcreteParticleFollowsTheElementModel) {
  std::vector<double> p(200, 0.0);
  p[0] = 2.44e-9, p[6] = 0.79, p[7] = 1.6, p[8] = 0.61, p[9] = 0.007, p[10] = 48.0, p[11] = 4.0, p[12] = 1.0;
  p[13] = 0.01, p[14] = 7.0, p[15] = 16.0, p[16] = 0.001, p[17] = 800.0, p[18] = 0.1, p[19] = 0.04, p[20] = 1.0;
  p[21] = 85000.0, p[22] = -171000.0, p[23] = 208000.0, p[196] = 14860.0;
  Particle q;
  q.props = p;
  double sig[6] = {}, eps[6] = {}, hist[8] = {}, bulk = 0.0, worst = 0.0;
  for (int n = 0; n < 130; ++n) {
    const double s = n < 100 ? -2e-4 : 1e-4;  // crush with shear, then unload
    const double d[6] = {s, 0.5 * s, 0.5 * s, -0.5 * s, 0.2 * s, 0.0};
    for (int j = 0; j < 6; ++j) eps[j] += d[j];
    int failed = 0;
    mat_jhc_concrete(eps, d, sig, failed, hist, p.data(), bulk);
    // An isolated particle's reference pressure lies below its own.
    std::vector<float> h = q.history.get();
    h[14] = -1e30f;
    q.history.set(h);
    q.step(21, d, dt);
    worst = std::max(worst, stressDifference(q, sig));
  }
  const auto h1 = q.history.get();
  EXPECT_GT(hist[2], 1e-3) << "the path crushes";
  EXPECT_GT(hist[1], 0.05) << "and damages";
  EXPECT_LT(worst, 1e-4) << "stress against the element model, relative to its size";
  EXPECT_NEAR(h1[2], hist[1], 1e-3) << "damage";
  EXPECT_NEAR(h1[15], hist[2], 1e-4 * hist[2]) << "plastic volumetric strain";
}

// Concrete cards as a deck gives them (stresses in MPa), the record prepared by the
// start-up, which derives the crush-to-lock slope Kcl into p[26] as the
// material input does: the usual card (Kcl 7.9 GPa under the elastic 16 GPa)
// and one crushing at a larger strain (elastic 6.4 GPa, Kcl 8.0 GPa, so the
// unloading modulus is raised to Kcl once the particle is crushed). The
// particle follows the element through crushing with shear and unloading,
// with the element's one damage from shear and compaction together.
TEST_F(SphMaterial, ConcreteParticleWithADeckCardFollowsTheElementModel) {
  struct Card {
    const char* name;
    double uc, kcl;
  };
  const Card cards[] = {{"crush at 0.1 %", 0.001, 784.0 / 0.099}, {"crush at 0.25 %", 0.0025, 784.0 / 0.0975}};
  for (const Card& c : cards) {
    SCOPED_TRACE(c.name);
    std::vector<double> p(200, 0.0);
    p[0] = 2.44e-9, p[6] = 0.79, p[7] = 1.6, p[8] = 0.61, p[9] = 0.007, p[10] = 48.0, p[11] = 4.0;
    p[13] = 0.01, p[14] = 7.0, p[15] = 16.0, p[16] = c.uc, p[17] = 800.0, p[18] = 0.1, p[19] = 0.04, p[20] = 1.0;
    p[21] = 85000.0, p[22] = -171000.0, p[23] = 208000.0, p[196] = 14860.0;
    double hist[8] = {};
    ASSERT_EQ(init_mat_jhc_concrete(p.data(), hist, 1, 1, 1), 0);
    ASSERT_NEAR(p[26], c.kcl, 1e-9 * c.kcl) << "crush-to-lock slope";
    std::vector<double> plain = p;  // the element without the raise to Kcl
    plain[26] = 0.0;
    Particle q;
    q.props = p;
    double sig[6] = {}, eps[6] = {}, bulk = 0.0, worst = 0.0, raised = 0.0;
    double sig0[6] = {}, hist0[8] = {};
    for (int n = 0; n < 130; ++n) {
      const double s = n < 100 ? -2e-4 : 1e-4;  // crush with shear, then unload
      const double d[6] = {s, 0.5 * s, 0.5 * s, -0.5 * s, 0.2 * s, 0.0};
      for (int j = 0; j < 6; ++j) eps[j] += d[j];
      int failed = 0;
      mat_jhc_concrete(eps, d, sig, failed, hist, p.data(), bulk);
      mat_jhc_concrete(eps, d, sig0, failed, hist0, plain.data(), bulk);
      std::vector<float> h = q.history.get();
      h[14] = -1e30f;
      q.history.set(h);
      q.step(21, d, dt);
      worst = std::max(worst, stressDifference(q, sig));
      for (int j = 0; j < 6; ++j)
        raised = std::max(raised, std::abs(sig[j] - sig0[j]) / std::max(1.0, std::abs(sig[j])));
    }
    const auto h1 = q.history.get();
    EXPECT_GT(hist[2], 1e-2) << "the path crushes";
    EXPECT_GT(hist[1], 0.05) << "and damages";
    EXPECT_LT(worst, 1e-4) << "stress against the element model, relative to its size";
    EXPECT_NEAR(h1[2], hist[1], 1e-3) << "damage";
    EXPECT_NEAR(h1[15], hist[2], 1e-4 * hist[2]) << "plastic volumetric strain";
    if (c.kcl > p[15] / c.uc) {
      EXPECT_GT(raised, 1e-2) << "the raise of the unloading modulus shows in the stress";
    }
  }
}

TEST_F(SphMaterial, GranularParticleFollowsTheElementModelOnItsCone) {
  std::vector<double> p(200, 0.0);
  p[0] = 2000.0, p[1] = 1e9, p[2] = 0.25, p[6] = 1, p[8] = 0.5, p[9] = 1.0, p[10] = 1e8, p[11] = 0.1, p[12] = 2.0;
  Particle q;
  q.props = p;
  curve(q, {0.0, 1e7, 1.0, 1e7});  // cap pressure
  p[196] = 4e8;
  double sig[6] = {}, eps[6] = {}, hist[8] = {}, worst = 0.0;
  for (int n = 0; n < 60; ++n) {
    const double s = -5e-5;
    const double d[6] = {s, 0.2 * s, 0.2 * s, 4.0 * s, 0.0, 0.0};
    for (int j = 0; j < 6; ++j) eps[j] += d[j];
    mat_granular_cap(eps, d, sig, hist, p.data());
    q.step(27, d, dt);
    worst = std::max(worst, stressDifference(q, sig));
  }
  const auto h1 = q.history.get();
  EXPECT_GT(hist[0], 1e-5) << "the path yields on the cone";
  EXPECT_LT(worst, 1e-5) << "stress against the element model, relative to its size";
  EXPECT_NEAR(h1[0], hist[0], 1e-4 * hist[0]) << "plastic strain";
  EXPECT_NEAR(h1[2], hist[4], 1e-5) << "damage";
  EXPECT_GT(h1[2], 0.0f);
}

// Soil cards as a deck gives them (SI units), the record prepared by the
// start-up: a sand without cohesion whose cap pressure grows from 1 MPa with
// compaction, and a soil with a cohesion curve and damage from shear flow.
// Along the element's path (compaction on the cap with shear, shear at
// constant volume, unloading into tension) the particle is handed the
// element's state at the start of every step and ends it with the element's
// stress, plastic strain, compaction and damage. In tension the sand
// carries no shear and the tension limit damages both fully. (Left to
// itself the particle drifts from the element by up to 0.7 % of the stress
// on the cap: the cap hardens from the step's start, so on a steep crush
// curve the returns alternate between compaction and an elastic step, and
// the rounding of float against double grows from one such pair to the
// next.)
TEST_F(SphMaterial, GranularCapParticleWithADeckCardFollowsTheElementModel) {
  struct Card {
    const char* name;
    bool cohesion;
    double b0, b1;
  };
  const Card cards[] = {{"sand", false, 0.0, 0.0}, {"cohesive soil", true, 0.2, 1.0}};
  for (const Card& c : cards) {
    SCOPED_TRACE(c.name);
    Particle q;
    std::vector<double>& p = q.props;
    p[0] = 1800.0, p[1] = 50e6, p[2] = 0.3, p[6] = 1, p[7] = c.cohesion ? 2 : 0, p[8] = 0.5, p[9] = 1.0;
    p[10] = 1e20, p[11] = c.b0, p[12] = c.b1;  // sig_cap left 0 on the card: 1e20
    curves(q, {{0.0, 1e6, 0.1, 10e6, 0.3, 50e6}, {0.0, 50e3, 0.3, 200e3}});
    double hist[5] = {}, stiff1 = 0.0, stiff2 = 0.0;
    init_mat_granular_cap(p.data(), hist, stiff1, stiff2);
    ASSERT_EQ(hist[1], 1.0);
    double sig[6] = {}, eps[6] = {}, scale = 1.0, worst = 0.0, plastic = 0.0, compaction = 0.0, damage = 0.0;
    double lowest = 0.0, tensionShear = 0.0, capEnd = 0.0, shearEnd = 0.0;
    for (int n = 0; n < 200; ++n) {
      double d[6] = {};
      if (n < 80) {  // compaction with shear
        const double e = -4e-4;
        d[0] = e, d[1] = e, d[2] = 0.8 * e, d[3] = 0.3 * e;
      } else if (n < 120) {  // shear at constant volume
        const double e = 5e-4;
        d[0] = e, d[1] = -e, d[3] = 2.0 * e;
      } else {  // unloading into tension
        const double e = 3e-4;
        d[0] = e, d[1] = e, d[2] = e;
      }
      // The element's state at the start of the step.
      const double pe0 = -(sig[0] + sig[1] + sig[2]) / 3.0;
      std::vector<float> s0(6), h0 = q.history.get();
      for (int j = 0; j < 6; ++j) s0[j] = static_cast<float>(j < 3 ? sig[j] + pe0 : sig[j]);
      q.stress.set(s0);
      q.pressure.set({static_cast<float>(pe0)});
      h0[0] = static_cast<float>(hist[0]), h0[2] = static_cast<float>(hist[4]), h0[15] = static_cast<float>(hist[2]);
      q.history.set(h0);
      const double plastic0 = hist[0], compaction0 = hist[2];
      for (int j = 0; j < 6; ++j) eps[j] += d[j];
      mat_granular_cap(eps, d, sig, hist, p.data());
      q.step(27, d, dt);
      const auto h1 = q.history.get();
      for (int j = 0; j < 6; ++j) scale = std::max(scale, std::abs(sig[j]));
      worst = std::max(worst, stressGap(q, sig));
      plastic = std::max(plastic, std::abs((h1[0] - h0[0]) - (hist[0] - plastic0)) / (hist[0] - plastic0 + 1e-9));
      compaction =
          std::max(compaction, std::abs((h1[15] - h0[15]) - (hist[2] - compaction0)) / (hist[2] - compaction0 + 1e-9));
      damage = std::max(damage, std::abs(h1[2] - hist[4]));
      if (n == 79) capEnd = hist[2];
      if (n == 119) shearEnd = hist[0];
      const double pe = -(sig[0] + sig[1] + sig[2]) / 3.0;
      lowest = std::min(lowest, pe);
      if (n > 120 && pe <= 0.0) tensionShear = std::max(tensionShear, std::abs(sig[3]));
    }
    EXPECT_GT(capEnd, 1e-2) << "the path compacts on the cap";
    EXPECT_GT(shearEnd, 1e-3) << "and flows in shear";
    EXPECT_LT(worst, 1e-5 * scale) << "stress against the element model, relative to the path's largest";
    // The increments against the float state they are added to: within 1e-3.
    EXPECT_LT(plastic, 1e-3) << "plastic strain of the step, relative";
    EXPECT_LT(compaction, 1e-3) << "compaction of the step, relative";
    EXPECT_LT(damage, 1e-6);
    EXPECT_EQ(hist[4], 1.0) << "the tension limit damages fully";
    if (c.cohesion) {
      EXPECT_LT(lowest, -1e4) << "the cohesion carries tension";
    } else {
      EXPECT_EQ(lowest, 0.0) << "the sand carries none";
      EXPECT_EQ(tensionShear, 0.0) << "nor shear at no pressure";
    }
  }
}

TEST_F(SphMaterial, JohnsonHolmquistCeramicParticleFollowsTheElementModel) {
  std::vector<double> p(200, 0.0);
  p[0] = 3.2e-9, p[6] = 0.96, p[7] = 0.35, p[8] = 0.0, p[9] = 1.0, p[10] = 0.65, p[11] = 1.0, p[12] = 370.0;
  p[15] = 1460.0, p[16] = 1.0, p[17] = 0.02, p[18] = 0.48, p[19] = 2.2e5, p[20] = 3.61e5, p[21] = 0.0;
  p[23] = 1e20, p[24] = 1e20, p[27] = 4500.0, p[196] = 1.9e5;
  Particle q;
  q.props = p;
  std::vector<double> hist(8, 0.0);
  init_mat_jhc(p.data(), hist.data());
  double sig[6] = {}, ev = 0.0, bulk = 0.0, worst = 0.0;
  for (int n = 0; n < 100; ++n) {
    const double s = n < 80 ? -3e-4 : 2e-4;  // compression with shear, then unloading
    const double d[6] = {0.5 * s, 0.2 * s, 0.2 * s, -3.0 * s, 0.0, s};
    ev += d[0] + d[1] + d[2];
    int failed = 0;
    mat_jhc(d, sig, failed, hist.data(), p.data(), std::exp(ev), 1.0, bulk);
    q.step(20, d, dt);
    worst = std::max(worst, stressDifference(q, sig));
  }
  const auto h1 = q.history.get();
  EXPECT_GT(hist[3], 0.2) << "the path damages";
  EXPECT_GT(hist[1], 0.0) << "and bulks";
  EXPECT_LT(worst, 1e-4) << "stress against the element model, relative to its size";
  EXPECT_NEAR(h1[2], hist[3], 1e-4) << "damage";
  EXPECT_NEAR(h1[15], hist[1], 1e-3 * hist[1]) << "bulking pressure";
}

TEST_F(SphMaterial, MmCeramicParticleFollowsTheElementModel) {
  std::vector<double> p(200, 0.0);
  p[0] = 3800.0, p[1] = 150.0e9, p[6] = 2.5e9, p[7] = 4.0e9, p[8] = 3.0e9, p[9] = 6.0e9, p[10] = 0.3, p[11] = 0.01;
  p[14] = 230.0e9, p[15] = 0.1, p[16] = 0.05, p[18] = 1.0, p[196] = 75.0e9;
  mm_ceramic_constants(p.data());
  Particle q;
  q.props = p;
  std::vector<double> hist(12, 0.0);
  double damping = 0.0, bulk = 0.0, decay = 0.0, sig[6] = {}, eps[6] = {}, worst = 0.0;
  init_mat_mm_ceramic(p.data(), hist.data(), damping);
  for (int n = 0; n < 100; ++n) {
    const double s = n < 80 ? -2e-4 : 1e-4;  // compression with shear, then unloading
    const double d[6] = {0.3 * s, 0.1 * s, 0.1 * s, -6.0 * s, 0.0, 2.0 * s};
    for (int j = 0; j < 6; ++j) eps[j] += d[j];
    mat_mm_ceramic(eps, d, sig, hist.data(), p.data(), bulk, decay);
    std::vector<float> h = q.history.get();
    h[14] = -1e30f;  // the reference pressure lies below the particle's own
    q.history.set(h);
    q.step(53, d, dt);
    worst = std::max(worst, stressDifference(q, sig));
  }
  const auto h1 = q.history.get();
  EXPECT_GT(hist[5], 0.1) << "the path damages";
  EXPECT_GT(hist[1], 0.0) << "and bulks";
  EXPECT_LT(worst, 1e-4) << "stress against the element model, relative to its size";
  EXPECT_NEAR(h1[2], hist[5], 1e-4) << "damage";
  EXPECT_NEAR(h1[15], hist[1], 1e-3 * hist[1]) << "bulking strain";
}

TEST_F(SphMaterial, HssParticleFollowsTheElementModel) {
  struct Case {
    const char* name;
    bool heated;  // A of the temperature and adiabatic heating
  };
  const Case cases[] = {{"hardening only", false}, {"A of the temperature, heated", true}};
  for (const Case& c : cases) {
    std::vector<double> p(200, 0.0);
    p[0] = 7.8e-9, p[1] = E, p[2] = nu, p[6] = 350.0, p[7] = 275.0, p[8] = 0.36, p[74] = 293.0;
    Particle q;
    if (c.heated) {
      curve(q, {0.0, 400.0, 293.0, 350.0, 1293.0, 100.0});
      p[32] = 1, p[71] = 4.77e7, p[73] = 0.9;  // a low heat capacity heats it by tens of kelvin
    }
    q.props = p;
    std::vector<double> hist(30, 0.0);
    init_mat_hss(p.data(), hist.data(), 1.0);
    std::vector<float> h(24, 0.0f);
    h[3] = 293.0f;
    q.history.set(h);
    double sig[6] = {}, eps[6] = {}, worst = 0.0, decay = 0.0, viscous = 0.0;
    for (int n = 0; n < 120; ++n) {
      const auto d = pathIncrement(n, 120, 4e-4);
      for (int j = 0; j < 6; ++j) eps[j] += d[j];
      int failed = 0;
      mat_hss(eps, d.data(), sig, hist.data(), p.data(), 1.0, decay, viscous, failed);
      q.step(50, d.data(), dt);
      worst = std::max(worst, stressDifference(q, sig, q.history.get()[12]));
    }
    const auto h1 = q.history.get();
    EXPECT_GT(hist[0], 1e-3) << c.name << ": the path yields";
    EXPECT_LT(worst, 1e-5) << c.name << ": stress (without the bulk viscosity) against the element model";
    EXPECT_NEAR(h1[0], hist[0], 1e-5 * hist[0]) << c.name << ": plastic strain";
    EXPECT_NEAR(h1[3], hist[1], 1e-4 * (hist[1] - 293.0) + 1e-4) << c.name << ": temperature";
    if (c.heated) {
      EXPECT_GT(hist[1], 300.0) << c.name;
    }
  }
}

TEST_F(SphMaterial, HssParticleAtItsFailureStrainKeepsAResidualOrErodes) {
  struct Case {
    const char* name;
    double fres;
    std::uint32_t status;
    float damage;
  };
  const Case cases[] = {{"residual strength", 0.2, 0u, 0.99999f}, {"erosion", 0.0, 1u, 1.0f}};
  for (const Case& c : cases) {
    std::vector<double> p(200, 0.0);
    p[0] = 7.8e-9, p[1] = E, p[2] = nu, p[6] = 350.0, p[7] = 275.0, p[8] = 0.36, p[29] = c.fres;
    p[79] = 1, p[80] = 1, p[81] = 0.05;  // failure strain 0.05
    Particle q;
    q.props = p;
    const double d[6] = {1e-3, -5e-4, -5e-4, 0, 0, 0};
    int steps = 0;
    float before = 0.0f;
    while (q.history.get()[2] < 0.99999f && steps < 200) {
      before = q.history.get()[1];
      q.step(50, d, dt), ++steps;
    }
    const auto h = q.history.get();
    EXPECT_NEAR(h[0], 0.05, 1.1e-3) << c.name << ": fails at the failure strain";
    EXPECT_EQ(h[2], c.damage) << c.name;
    EXPECT_EQ(q.status.get()[0], c.status) << c.name;
    // The step that fails scales the flowing stress by the residual fraction.
    EXPECT_NEAR(h[1], c.fres * before, 0.02 * before) << c.name;
  }
}

TEST_F(SphMaterial, MmOstCeramicParticleFollowsTheElementModel) {
  // Compression with shear past full damage, then unloading: intact,
  // blended and fractured strength, quadratic bulking once fractured.
  std::vector<double> p(200, 0.0);
  p[0] = 3800.0, p[1] = 350.0e9, p[6] = 0.9e9, p[7] = 0.3e9, p[8] = 0.0, p[9] = 6.0e9, p[10] = 0.3, p[11] = 2.0e9;
  p[12] = 0.004, p[14] = 230.0e9, p[18] = 0.1, p[19] = 0.05, p[26] = 1, p[196] = 75.0e9;
  init_mat_mm_ost_ceramic_cmat(p.data());
  Particle q;
  q.props = p;
  std::vector<double> hist(14, 0.0);
  double bulk = 0.0, decay = 0.0, sig[6] = {}, eps[6] = {}, worst = 0.0;
  for (int n = 0; n < 100; ++n) {
    const double s = n < 80 ? -2e-4 : 1e-4;
    const double d[6] = {s, 0.5 * s, 0.5 * s, -3.0 * s, 0.0, s};
    for (int j = 0; j < 6; ++j) eps[j] += d[j];
    mat_mm_ost_ceramic(eps, d, sig, hist.data(), p.data(), bulk, decay);
    std::vector<float> h = q.history.get();
    h[14] = -1e30f;  // the reference pressure lies below the particle's own
    q.history.set(h);
    q.step(55, d, dt);
    worst = std::max(worst, stressDifference(q, sig));
  }
  const auto h1 = q.history.get();
  EXPECT_EQ(hist[3], 1.0) << "the path crushes";
  EXPECT_GT(hist[1], 2e-5) << "and bulks";
  EXPECT_LT(worst, 1e-4) << "stress against the element model, relative to its size";
  EXPECT_NEAR(h1[2], hist[3], 1e-6) << "damage";
  EXPECT_NEAR(h1[15], hist[1], 1e-3 * hist[1]) << "bulking strain";
  EXPECT_NEAR(h1[0], hist[0], 1e-3 * hist[0]) << "plastic strain";
}

TEST_F(SphMaterial, IcoceCeramicParticleFollowsTheElementModel) {
  struct Case {
    const char* name;
    double factor, rate;  // the particle's strength factor; rate exponent
  };
  const Case cases[] = {{"the material's strengths", 1.0, 0.0}, {"its own strengths and the rate", 1.3, 0.02}};
  for (const Case& c : cases) {
    std::vector<double> p(200, 0.0);
    p[0] = 3200.0, p[6] = 2.2e11, p[7] = 3.6e11, p[9] = 2.5e9, p[10] = 0.25e9, p[11] = 5.0e9, p[12] = 0.3;
    p[14] = c.rate, p[15] = 1.0, p[16] = 0.5, p[196] = 1.9e11;
    std::vector<double> hist(6, 0.0);
    ASSERT_EQ(init_mat_ceramic_icoce(p.data(), hist.data(), 1.0), 0);
    hist[4] *= c.factor, hist[5] *= c.factor;
    Particle q;
    q.props = p;
    std::vector<float> h(24, 0.0f);
    h[17] = h[18] = static_cast<float>(c.factor);
    q.history.set(h);
    double sig[6] = {}, ev = 0.0, bulk = 0.0, worst = 0.0, yieldAt = -1;
    const double v0 = 1e-24;  // a tiny point keeps the element's bulk viscosity out
    for (int n = 0; n < 100; ++n) {
      const double s = n < 70 ? -2e-4 : 2e-4;  // compression with shear, then unloading into tension
      const double d[6] = {0.5 * s, 0.2 * s, 0.2 * s, -1.5 * s, 0.0, 0.5 * s};
      ev += d[0] + d[1] + d[2];
      mat_ceramic_icoce(d, sig, bulk, hist.data(), p.data(), v0 * std::exp(ev), v0);
      std::vector<float> hh = q.history.get();
      hh[14] = -1e30f;
      q.history.set(hh);
      q.step(73, d, dt);
      if (yieldAt < 0 && hist[2] == 1.0) yieldAt = n;
      worst = std::max(worst, stressDifference(q, sig));
    }
    const auto h1 = q.history.get();
    EXPECT_GT(yieldAt, 2) << c.name << ": the path yields on the intact surface after a few elastic steps";
    EXPECT_EQ(h1[2], 1.0f) << c.name << ": damaged at first yield";
    // The float compression of the first steps (mu near 1e-4) sets the bound.
    EXPECT_LT(worst, 2e-4) << c.name << ": stress against the element model, relative to its size";
    EXPECT_NEAR(h1[0], hist[0], 1e-3 * hist[0]) << c.name << ": plastic strain";
  }
}

TEST_F(SphMaterial, JohnsonCookFailureStrainErodesTheParticle) {
  std::vector<double> p(200, 0.0);
  p[0] = 7.8e-9, p[196] = Gm, p[197] = Km, p[6] = 350.0, p[7] = 275.0, p[8] = 0.36, p[13] = 1.0;
  p[79] = 1, p[80] = 1, p[81] = 0.05;  // failure strain 0.05
  Particle q;
  q.props = p;
  const double d[6] = {1e-3, -5e-4, -5e-4, 0, 0, 0};
  int steps = 0;
  while (q.status.get()[0] == 0 && steps < 200) q.step(2, d, dt), ++steps;
  const auto h = q.history.get();
  EXPECT_EQ(q.status.get()[0], 1u);
  EXPECT_EQ(h[2], 1.0f);
  EXPECT_NEAR(h[0], 0.05, 1.1e-3) << "fails at the failure strain";
  for (float s : q.stress.get()) EXPECT_EQ(s, 0.0f);
  // Once off, nothing changes it.
  const auto before = q.history.get();
  q.step(2, d, dt);
  EXPECT_EQ(q.history.get(), before);
}

// A particle of an eroded element (its material's erosion does not switch
// it off) fails at the failure strain as an eroding one does, and stays on
// as failed material: no deviatoric stress, its pressure in compression,
// none in tension; the Johnson-Cook and the HSS steel (no residual) alike.
TEST_F(SphMaterial, AParticleOfAnErodedElementFailsAndStaysOnWithoutStrength) {
  struct Case {
    const char* name;
    int type;
  };
  for (const Case& c : {Case{"Johnson-Cook", 2}, Case{"HSS", 50}}) {
    std::vector<double> p(200, 0.0);
    p[0] = 7.8e-9, p[1] = E, p[2] = nu, p[196] = Gm, p[197] = Km, p[6] = 350.0, p[7] = 275.0, p[8] = 0.36;
    if (c.type == 2) p[13] = 1.0;
    p[79] = 1, p[80] = 1, p[81] = 0.05;  // failure strain 0.05, erosion on
    Particle q;
    q.props = p;
    const double pull[6] = {1e-3, -5e-4, -5e-4, 0, 0, 0};
    int steps = 0;
    while (q.history.get()[2] < 1.0f && steps < 200) q.step(c.type, pull, dt, false), ++steps;
    EXPECT_EQ(q.history.get()[2], 1.0f) << c.name << ": fully damaged";
    EXPECT_NEAR(q.history.get()[0], 0.05, 1.1e-3) << c.name << ": at the failure strain";
    EXPECT_EQ(q.status.get()[0], 0u) << c.name << ": stays on";
    // Pressed, it takes pressure and no shear; pulled, nothing.
    const double press[6] = {-1e-4, -1e-4, -1e-4, 2e-4, 0, 0}, stretch[6] = {5e-4, 5e-4, 5e-4, 0, 0, 0};
    float last = q.pressure.get()[0];
    for (int k = 0; k < 3; ++k) {
      q.step(c.type, press, dt, false);
      for (float x : q.stress.get()) EXPECT_EQ(x, 0.0f) << c.name << ": deviatoric stress";
      EXPECT_GT(q.pressure.get()[0], last) << c.name << ": pressure grows in compression, step " << k;
      last = q.pressure.get()[0];
    }
    for (int k = 0; k < 3; ++k) q.step(c.type, stretch, dt, false);
    EXPECT_EQ(q.pressure.get()[0], 0.0f) << c.name << ": no tension";
    EXPECT_EQ(q.status.get()[0], 0u) << c.name << ": still on";
    EXPECT_EQ(q.history.get()[2], 1.0f) << c.name;
  }
}

TEST_F(SphMaterial, FluidParticleFollowsTheElementModel) {
  const double K = 2.2e3, Ga = 1.5;
  std::vector<double> p(200, 0.0);
  p[0] = 1e-9, p[1] = K, p[197] = K, p[3] = -1e20, p[6] = Ga, p[196] = Ga;
  Particle q;
  q.props = p;
  double sig[6] = {}, eps[6] = {}, hist[3] = {0.0, 0.0, 0.01};
  double worst = 0.0;
  for (int k = 0; k < 100; ++k) {
    const double s = k < 60 ? -2e-4 : 1.5e-4;  // compress, then expand past the start
    const double d[6] = {s, 0.3 * s, 0.1 * s, 0.2 * s, -0.1 * s, 0.05 * s};
    for (int j = 0; j < 6; ++j) eps[j] += d[j];
    mat_fluid(eps, d, sig, hist, p.data());
    q.step(8, d, dt);
    worst = std::max(worst, stressDifference(q, sig, q.history.get()[12]));
  }
  EXPECT_LT(worst, 1e-5) << "pressure (without the bulk viscosity) and shear stress against the element model";
}

TEST_F(SphMaterial, FluidParticleCavitatesAndViscosityIsNewtonian) {
  const double K = 2.2e3;
  std::vector<double> p(200, 0.0);
  p[0] = 1e-9, p[1] = K, p[3] = -0.5;
  {
    Particle q;
    q.props = p;
    const double out[6] = {2e-4, 2e-4, 2e-4, 0, 0, 0}, in[6] = {-2e-4, -2e-4, -2e-4, 0, 0, 0};
    for (int k = 0; k < 5; ++k) q.step(8, out, dt);  // -K 3e-3 = -6.6 < -0.5: cavitated
    const float cav = q.history.get()[15];
    EXPECT_NEAR(q.pressure.get()[0] - q.history.get()[12], -0.5, 1e-6);
    EXPECT_GT(cav, 0.0f);
    q.step(8, in, dt);  // still beyond the cavitation strain
    EXPECT_NEAR(q.pressure.get()[0] - q.history.get()[12], -0.5, 1e-6);
    for (int k = 0; k < 6; ++k) q.step(8, in, dt);  // compressed below it
    EXPECT_GT(q.pressure.get()[0] - q.history.get()[12], 0.0f);
  }
  {
    p[3] = -1e20, p[2] = 0.01;  // viscosity: s = 2 eta e' / dt
    Particle q;
    q.props = p;
    const double d[6] = {1e-4, 0, 0, 2e-4, 0, 0};
    q.step(8, d, dt);
    const auto s = q.stress.get();
    EXPECT_NEAR(s[0], 2 * 0.01 * (2.0 / 3.0) * 1e-4 / dt, 1e-5 * 2 * 0.01 * 1e-4 / dt);
    EXPECT_NEAR(s[1], -2 * 0.01 * (1.0 / 3.0) * 1e-4 / dt, 1e-5 * 2 * 0.01 * 1e-4 / dt);
    EXPECT_NEAR(s[3], 2 * 0.01 * 1e-4 / dt, 1e-5 * 2 * 0.01 * 1e-4 / dt);
  }
}

TEST_F(SphMaterial, ASwitchedOffParticleOrAnotherTypeKeepsItsState) {
  std::vector<double> p(200, 0.0);
  p[0] = 7.8e-9, p[196] = Gm, p[197] = Km, p[6] = 350.0, p[1] = Km;
  const double d[6] = {1e-3, -5e-4, -5e-4, 0, 0, 0};
  for (int type : {2, 3, 8, 20, 21, 27, 41, 50, 53, 55, 61, 73, 99}) {
    Particle q;
    q.props = p;
    if (type != 99) q.status.set({1});
    q.stress.set({1, 2, -3, 4, 5, 6});
    q.pressure.set({7});
    q.step(type, d, dt);
    EXPECT_EQ(q.stress.get(), (std::vector<float>{1, 2, -3, 4, 5, 6})) << type;
    EXPECT_EQ(q.pressure.get()[0], 7.0f) << type;
    EXPECT_EQ(q.history.get(), std::vector<float>(24, 0.0f)) << type;
  }
  EXPECT_TRUE(particles::sphMaterialBuilt(2));
  EXPECT_TRUE(particles::sphMaterialBuilt(8));
  EXPECT_TRUE(particles::sphMaterialBuilt(3));
  EXPECT_TRUE(particles::sphMaterialBuilt(41));
  EXPECT_TRUE(particles::sphMaterialBuilt(50));
  EXPECT_TRUE(particles::sphMaterialBuilt(61));
  EXPECT_FALSE(particles::sphMaterialBuilt(99));
}

// MM concrete: a particle held at the pressure P (its volumetric strain)
// and sheared at constant volume along the compressive meridian (the
// deviator of uniaxial compression) or the tensile one (that of uniaxial
// tension) flows at the strength of its surface. Its straight part is the
// line through the two uniaxial strengths, (f_c/3, f_c) on the compressive
// meridian and (-f_t/3, f_t) on the tensile one, the tensile slope 1/(2 -
// gamma) of the compressive one; above f_c/3 the transition curve rises
// with the exponent 1/lambda to its value at the cap onset xi X.
TEST_F(SphMaterial, MmConcreteParticleFlowsOnItsStrengthSurface) {
  const double fc = 40e6, ft = 3.2e6, K0 = 16.7e9, G = 10e9, xi = 0.5, lambda = 0.5, X0 = 400e6;
  struct Case {
    double gamma;
    bool compressive;
    double P;
  };
  const Case cases[] = {{0.6, true, fc / 3}, {0.6, false, -ft / 3}, {0.6, true, 0.0},   {0.6, false, 0.0},
                        {0.6, true, -1e6},   {0.6, false, 2e6},     {1.0, true, 5e6},   {1.0, false, 5e6},
                        {0.6, true, 60e6},   {0.6, false, 100e6},   {1.0, true, 150e6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "gamma " << c.gamma << (c.compressive ? " compressive" : " tensile")
                                    << " meridian, P " << c.P);
    Particle q;
    std::vector<double>& p = q.props;
    p[0] = 2300, p[6] = K0, p[7] = 25e9, p[8] = 1, p[9] = ft, p[10] = fc, p[11] = xi, p[12] = lambda;
    p[13] = c.gamma, p[14] = 1.0, p[15] = 0.2, p[17] = 1e10, p[21] = 1e10, p[22] = 1.0, p[24] = 0.01;
    p[28] = 0.1e6, p[196] = G, p[197] = K0;
    curve(q, {0.0, X0, 0.05, 1e9});
    ASSERT_EQ(mm_concrete_parameters(p.data()), 0);
    std::vector<float> h(24, 0.0f);
    h[7] = static_cast<float>(-c.P / K0);
    q.history.set(h);
    q.pressure.set({static_cast<float>(c.P)});
    const double sgn = c.compressive ? -1.0 : 1.0, d = 5e-5;
    const double inc[6] = {sgn * d, -0.5 * sgn * d, -0.5 * sgn * d, 0, 0, 0};
    for (int k = 0; k < 400; ++k) q.step(61, inc, dt);
    const auto s = q.stress.get();
    const double seq = std::sqrt(1.5 * (double(s[0]) * s[0] + double(s[1]) * s[1] + double(s[2]) * s[2]));
    // The straight part through the two uniaxial strengths.
    const double r = 2.0 - c.gamma;
    const double eta = 3.0 * (fc - r * ft) / (fc + ft), ps = fc / 3.0 - fc / eta;
    const double a = c.compressive ? eta : eta / r;
    double Y = a * (c.P - ps);
    if (c.P >= fc / 3.0) {
      const double Pt = fc / 3.0, Pc = xi * X0, z = 1.0 - (c.P - Pt) / (Pc - Pt);
      Y = a * (Pt - ps) + a * lambda * (Pc - Pt) * (1.0 - std::pow(z, 1.0 / lambda));
    }
    EXPECT_NEAR(seq, Y, 2e-5 * Y);
    EXPECT_NEAR(q.pressure.get()[0], c.P, 1e-5 * std::max(1e6, std::fabs(c.P)));
    EXPECT_GT(q.history.get()[17], 0.0f) << "deviatoric plastic strain";
    EXPECT_LT(q.history.get()[2], 1e-9f) << "no damage without softening";
  }
}


// MM concrete cards as a deck gives them (SI units), the record prepared by
// the material input and the state as the element's start-up sets it:
// hardened from the start without softening and with it, hardening to the
// peak, and compacted on the cap. The particle follows the element model
// through compression with shear onto the strength surface (or the cap) and
// unloading, into tension where the path leads there (the element's
// pressure less its bulk viscosity, which the particles replace by their
// own). Hardening is met within the step, as on the element (returned to
// the start-of-step strength, the particle hardened 6 % ahead of the
// element and was 0.26 % off in stress), and a card hardened from the start
// softens from its first plastic step (it lost that step's damage).
TEST_F(SphMaterial, MmConcreteParticleWithADeckCardFollowsTheElementModel) {
  struct Card {
    const char* name;
    double xiy, u0, r0, rmin;
    double axial, lateral;  // the strain increment of the loading, then reversed
    int loading, steps;
  };
  const Card cards[] = {{"hardened, no softening", 1.0, 0.0, 1e10, 1e10, -6e-5, -0.4, 100, 300},
                        {"hardened, softening", 1.0, 0.0, 0.005, 1e-4, -6e-5, -0.4, 100, 300},
                        {"hardening to the peak", 0.6, 0.001, 1e10, 1e10, -6e-5, -0.4, 100, 300},
                        {"compacted on the cap", 0.6, 0.001, 0.005, 1e-4, -1e-4, 0.9, 150, 300}};
  for (const Card& c : cards) {
    SCOPED_TRACE(c.name);
    Particle q;
    std::vector<double>& p = q.props;
    p[0] = 2300, p[1] = 12.5e9, p[6] = 16.7e9, p[7] = 25e9, p[8] = 1, p[9] = 3.2e6, p[10] = 40e6, p[11] = 0.5;
    p[12] = 0.5, p[13] = 0.6, p[14] = c.xiy, p[15] = 0.2, p[16] = c.u0, p[17] = c.r0, p[18] = 0.5, p[19] = 0.5;
    p[20] = 0.0, p[21] = c.rmin, p[22] = 1.0, p[24] = 0.01, p[28] = 0.1e6, p[196] = 12.5e9 / 2.4;
    curve(q, {0.0, 400e6, 0.05, 1e9});
    ASSERT_EQ(mm_concrete_parameters(p.data()), 0);
    double hist[23] = {}, sig[6] = {}, eps[6] = {}, bulk = 0.0, decay = 0.0, scale = 1.0, worst = 0.0;
    hist[5] = 0.01, hist[15] = 1.0;  // the start-up's values, without a point scatter
    if (c.xiy == 1.0) hist[13] = 1.0;
    double state = 0.0, hardening = hist[13];
    for (int n = 0; n < c.steps; ++n) {
      const double e = n < c.loading ? c.axial : -c.axial;
      const double d[6] = {e, c.lateral * e, c.lateral * e, 0.5 * e, 0.0, 0.0};
      for (int j = 0; j < 6; ++j) eps[j] += d[j];
      int failed = 0;
      mat_mm_concrete(eps, d, sig, failed, hist, p.data(), bulk, decay);
      q.step(61, d, dt);
      for (int j = 0; j < 6; ++j) scale = std::max(scale, std::abs(sig[j]));
      worst = std::max(worst, stressGap(q, sig, -hist[14]));
      const auto h = q.history.get();
      // Deviatoric plastic strain, compaction, tensile and compressive damage, hardening.
      const double pairs[5][2] = {{h[17], hist[0]}, {h[18], hist[1]}, {h[5], hist[2]}, {h[6], hist[3]},
                                  {h[15], hist[13]}};
      for (const auto& v : pairs) state = std::max(state, std::abs(v[0] - v[1]) / std::max(1e-2, std::abs(v[1])));
      if (n == 0) hardening = std::min(hardening, hist[13]);
    }
    EXPECT_GT(hist[0], 1e-3) << "the path flows";
    EXPECT_LT(worst, 1e-5 * scale) << "stress against the element model, relative to the path's largest";
    EXPECT_LT(state, 1e-3) << "plastic strains, damages and hardening (float against double)";
    EXPECT_EQ(hist[13], 1.0) << "hardened at the end";
    if (c.xiy < 1.0) {
      EXPECT_LT(hardening, 0.1) << "from nearly nothing";
    }
    if (c.r0 < 1.0 && c.lateral < 0.0) {
      EXPECT_EQ(hist[3], 1.0) << "crushed";
      EXPECT_EQ(hist[2], 1.0) << "and cracked in tension";
    } else if (c.r0 > 1.0) {
      EXPECT_LT(std::max(hist[2], hist[3]), 1e-9) << "no damage without softening";
    }
    if (c.lateral > 0.0) {
      EXPECT_GT(hist[1], 1e-3) << "compacted on the cap";
    }
  }
}

}  // namespace
