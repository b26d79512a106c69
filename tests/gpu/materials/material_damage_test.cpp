#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gpu/material_damage.h"
#include "gpu/material_model.h"
#include "gpu/material_models.h"
#include "solver/materials/damage.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "tests/gpu/material_test_support.h"

// Damage propagation after a user material, the damage rules against the CPU
// criteria, and the regularisation factor of cubic hexahedra.

namespace {

using namespace mat_gpu_test;

constexpr int kNsv = 24;  // positions 0..6, direction vectors at 15..23

struct Point {
  std::vector<double> s = {180.0, -60.0, -120.0, 70.0, -30.0, 25.0};  // deviator
  double p = -90.0;                                                    // tension
  std::vector<double> strain = {0.04, -0.015, -0.02, 0.03, -0.01, 0.012};
  double epsp = 0.05, de = 2e-3, rate = 150.0, T = 350.0, ev = 0.005, D = 0.2, D2 = 0.1;
};

// Runs the propagation kernel of rule `type` on one point; returns the state
// and the stress. `dirs` are the point's nine direction values (the
// coordinate axes when not given); `nsv` below 24 keeps none.
std::pair<std::vector<double>, std::vector<double>> propagate(int type, int failure, const Point& pt,
                                                               const std::vector<double>& params, int locShift = 0,
                                                               const double* dirs = nullptr, int nsv = kNsv) {
  Batch b(1, 1, nsv);
  b.row[79] = type, b.row[80] = failure;
  for (int k = 0; k < 12; ++k) b.row[81 + k] = params[k];
  std::vector<double> sv(nsv, 0.0);
  sv[0] = pt.epsp, sv[1] = pt.de, sv[2] = pt.rate, sv[3] = pt.T, sv[4] = pt.ev, sv[5] = pt.D, sv[6] = pt.D2;
  if (nsv > 23) {
    static constexpr double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; ++k) sv[15 + k] = dirs != nullptr ? dirs[k] : axes[k];
  }
  b.state.set(sv);
  b.stress.set({pt.s[0] - pt.p, pt.s[1] - pt.p, pt.s[2] - pt.p, pt.s[3], pt.s[4], pt.s[5]});
  b.strain.set(pt.strain);
  MatParam p = b.params(1, 1e-6);
  p.props = MatProperties{0, 0 + locShift, 1, 2, 3, 4, 5, 6};
  MaterialModel::runPropDamage(b.arrays(), p, nullptr);
  return {b.state.get(), b.stress.get()};
}

// The CPU criterion on the same point: D and D2 after it.
std::pair<double, double> cpuDamage(int type, const Point& pt, const std::vector<double>& params, const double* m) {
  double d = pt.D, d2 = pt.D2, seq = material::device::mises(pt.s.data()), p = pt.p, rate = pt.rate;
  const double refs[11] = {};
  damage(type, 2, refs, params.data(), d, d2, pt.s.data(), seq, p, pt.strain.data(), pt.epsp, pt.de, rate, pt.T,
         pt.ev, m, 0, 1.0);
  return {d, d2};
}

TEST(DamageRules, AgreeWithTheCpuCriteria) {
  db_release_all();
  reset_global_blocks();
  db_startup();
  rglobal(w::dt) = 1e-6;
  struct Case {
    int type;
    std::vector<double> params;
  };
  // Every rule the GPU runs against the CPU criterion of the same number;
  // rule 4 adds nothing on the GPU. Wc of rule 2 is no single-precision
  // number, and the brittle rule 8 has a value in its unread sixth place. The stretch-weighted rule 6 has
  // its second stage on (sigs below the weighted stress, "as" apart from
  // "ns"); rule 15 has its triaxiality cap below the point's triaxiality;
  // rule 18 its tensile strength below the mean stress.
  const Case cases[] = {
      {1, {0.05, 0.8, -1.5, 0.014, 1.1, 1.0, 293.0, 1793.0, 0.0, 0, 0, 0}},
      {2, {300.0, 0, 400.0, 1e-5, 2.0, 0.3, 0, 0, 0, 0, 0, 0}},
      {2, {300.1, 0, 0, 0, 0, 0, 0, 0.5, 100.0, 0, 0, 0}},
      {3, {2e-3, 1.5, 40.0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {5, {0.3, 0.2, -0.5, 0.1, 0.25, 0, 0, 0, 0, 0, 0, 0}},
      {6, {300.0, 1.5, 0, 100.0, 1e-5, 2.0, 0.5, 0, 0, 0, 0, 0}},
      {6, {300.0, 1.5, 0, 100.0, 0.0, 2.0, 0.5, 0, 0, 0, 0, 0}},
      {7, {0.2, 1e-3, 1e-4, 0.01, 0, 0, 0, 0, 0, 0, 0, 0}},
      {8, {200.0, 0, 1e-5, 2.0, 0.3, 0, 0, 0, 0, 0, 0, 0}},
      {8, {200.0, 0, 1e-5, 2.0, 0.3, 0.7, 0, 0, 0, 0, 0, 0}},
      {9, {300.0, 450.0, 600.0, 0.0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {9, {300.0, 450.0, 600.0, 0.4, 0, 0, 0, 0, 0, 0, 0, 0}},
      {10, {300.0, 450.0, 600.0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {11, {3.0, 0.5, 1.2, 0.1, 1e-5, 0.9, 0, 0, 0, 0, 0, 0}},
      {12, {1.5, 0.4, 0.1, 0.2, 0, 0, 150.0, 1e-5, 0.5, 0, 0, 0}},
      {13, {0.9, 1.2, 0.3, 0.8, 2.0, 0, 0, 0, 0, 0, 0, 0}},
      {14, {400.0, 1.0, 0.1, 2.0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {15, {2.0, 0.5, 0.0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {15, {2.0, 0.5, 0.2, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {16, {0.05, 0.8, -1.5, 0.014, 1.1, 1.0, 293.0, 1793.0, 0.0, 1.0, 0.5, 2.0}},
      {17, {300.0, 450.0, 600.0, 1.0, 0.5, 1.0, 0, 0, 0, 0, 0, 0}},
      {18, {300.0, 0.6, 1.5, 50.0, 1e-5, 0.5, 0, 0, 0, 0, 0, 0}},
      {19, {300.0, 0.6, 1.5, 1.0, 0.1, 2.0, 0, 0, 0, 0, 0, 0}},
      {20, {0.02, 0.3, 0.1, 0.5, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // Material directions turned about the third axis by 30 degrees, and none
  // at all (the coordinate axes on both paths).
  const double c30 = std::cos(M_PI / 6), s30 = std::sin(M_PI / 6);
  const double turned[9] = {c30, s30, 0, -s30, c30, 0, 0, 0, 1};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const Point pt;
  for (const Case& c : cases) {
    for (const double* m : {static_cast<const double*>(nullptr), turned}) {
      const auto [sv, stress] = m != nullptr ? propagate(c.type, 2, pt, c.params, 0, m)
                                             : propagate(c.type, 2, pt, c.params, 0, nullptr, 16);
      const auto [d, d2] = cpuDamage(c.type, pt, c.params, m != nullptr ? m : axes);
      const std::string where = "rule " + std::to_string(c.type) + (m != nullptr ? ", turned directions" : ", none");
      EXPECT_NEAR(sv[5], d, 1e-9 * (1 + std::abs(d))) << where << ": D (started at " << pt.D << ")";
      EXPECT_NEAR(sv[6], d2, 1e-9 * (1 + std::abs(d2))) << where << ": D2 (started at " << pt.D2 << ")";
      EXPECT_TRUE(sv[5] != pt.D || sv[6] != pt.D2) << where << " changes the damage of this point";
    }
  }
  // Under node splitting D grows past 1: rule 12 keeps its failure strain
  // there (the GPU rule cut it to a tenth).
  Point past = pt;
  past.D = 1.4;
  const std::vector<double> p12 = {1.5, 0.4, 0.1, 0.2, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto [sv12, st12] = propagate(12, 2, past, p12);
  const auto [d12, d212] = cpuDamage(12, past, p12, axes);
  EXPECT_GT(d12, past.D) << "rule 12 adds damage";
  EXPECT_NEAR(sv12[5], d12, 1e-9 * (1 + d12)) << "rule 12 past D = 1";
  // Rule 13 at a negative Lode parameter under an even root: no damage on
  // either path.
  Point neg;
  for (double& x : neg.s) x = -x;
  const std::vector<double> p13 = {0.9, 1.2, 0.3, 0.8, 2.0, 0, 0, 0, 0, 0, 0, 0};
  const auto [svn, sn] = propagate(13, 2, neg, p13);
  EXPECT_EQ(svn[5], neg.D) << "rule 13 at a negative Lode parameter";
  EXPECT_EQ(cpuDamage(13, neg, p13, axes).first, neg.D) << "CPU criterion 13 at a negative Lode parameter";
  db_release_all();
}

TEST(DamageRules, ClosedFormsOfTheGpuOnlyRules) {
  const Point pt;
  const double q = std::sqrt(1.5 * (180.0 * 180 + 60.0 * 60 + 120.0 * 120) + 3.0 * (70.0 * 70 + 30.0 * 30 + 25.0 * 25));
  struct Case {
    const char* name;
    int type;
    std::vector<double> params;
    double D, D2;
  };
  // Rule 11 with h1 = 0 (no Lode term), erf(0) = 0 when h2 = 0: D2 decays by
  // exp(-dt / h4) and grows by h0 de. Rule 14 below its threshold dmg0 has
  // R = 1. Rule 15 in tension: D2 grows by the Goldthorpe term; D = D2 +
  // (A / S) (e1 - e3) / 2. Rule 4 changes nothing.
  const double eta = -pt.p / q;
  const double d2gold = pt.D2 + 0.67 * std::exp(1.5 * eta - 0.03999999910593033 * std::pow(eta, -1.5)) * pt.de / 2.0;
  std::vector<Case> cases = {
      {"rule 4 leaves the damage", 4, std::vector<double>(12, 0.0), pt.D, pt.D2},
      {"rule 11 without Lode and error terms", 11, {3.0, 0, 0, 0, 1e-5, 0.9, 0, 0, 0, 0, 0, 0}, 0.0,
       std::exp(-1e-6 / 1e-5) * pt.D2 + 3.0 * pt.de},
      {"rule 14 below its threshold", 14, {400.0, 1.0, 0.5, 2.0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0, pt.D2},
      {"rule 15 in tension", 15, {2.0, 0.0, 0.0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, d2gold, d2gold},
  };
  cases[1].D = std::max(pt.D, std::min(cases[1].D2, 0.9));
  double a, b, c;
  material::device::principalValues(pt.s.data(), a, b, c);
  const double sig1 = a - pt.p, sig3 = b - pt.p, sm = -pt.p;
  cases[2].D = pt.D + sig1 * pt.de / 400.0;
  // Rule 3: the work variable grows by Azel <sigma_1> de and adds to the
  // criterion.
  const double w3 = pt.D2 + 2e-3 * sig1 * pt.de;
  cases.push_back({"rule 3", 3, {2e-3, 1.5, 40.0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                   std::max(pt.D, (pt.epsp * 1.5 * sig1 + w3) / 40.0), w3});
  // Rule 18 above its tensile strength: the mean stress drives both parts,
  // D2 relaxes towards its target.
  const double x18 = (0.6 * sm + 0.4 * (sm - sig3)) / q, h18 = std::exp(-1e-6 / 1e-5);
  const double g18 = 1 + 0.5 * (1 - std::exp(-(sm - 50.0) / (50.0 * 0.5)));
  cases.push_back({"rule 18", 18, {300.0, 0.6, 1.5, 50.0, 1e-5, 0.5, 0, 0, 0, 0, 0, 0},
                   pt.D + pt.de * q / 300.0 * std::pow(x18, 1.5), std::max(0.0, g18 * (1 - h18) + pt.D2 * h18)});
  for (const Case& k : cases) {
    const auto [sv, stress] = propagate(k.type, 2, pt, k.params);
    EXPECT_NEAR(sv[5], k.D, 1e-12 * (1 + std::abs(k.D))) << k.name << ": D";
    EXPECT_NEAR(sv[6], k.D2, 1e-12 * (1 + std::abs(k.D2))) << k.name << ": D2";
  }
}

TEST(DamagePropagation, FailureTypesAndPositions) {
  Point pt;
  pt.D = 0.999;
  const std::vector<double> rule1 = {1e-3, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 0, 0};  // eps_f 1e-3
  struct Case {
    int failure;
    bool capped, zeroed, failed;
  };
  for (const Case c : {Case{0, true, true, false}, Case{1, true, true, true}, Case{6, false, true, false},
                       Case{2, false, false, false}}) {
    const auto [sv, stress] = propagate(1, c.failure, pt, rule1);
    const double D = pt.D + pt.de / 1e-3;
    EXPECT_NEAR(sv[5], c.capped ? 1.0 : D, 1e-12) << "failure type " << c.failure << ": damage";
    const std::vector<double> keep = {pt.s[0] - pt.p, pt.s[1] - pt.p, pt.s[2] - pt.p, pt.s[3], pt.s[4], pt.s[5]};
    const std::vector<double> zero = {-pt.p, -pt.p, -pt.p, 0, 0, 0};
    EXPECT_EQ(stress, c.zeroed ? zero : keep) << "failure type " << c.failure << ": stress";
  }
  // Type 0: no propagation kernel; a position past the state block reads the
  // last state variable instead of memory beyond the point.
  const auto [sv0, s0] = propagate(0, 1, pt, rule1);
  EXPECT_EQ(sv0[5], pt.D) << "damage type 0 runs nothing";
  // Rule 3 with its plastic strain position 500 places past the block: the
  // last state variable (1.0) is read as the plastic strain.
  const auto [svc, sc] = propagate(3, 2, pt, {0.0, 1.0, 1.0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 500);
  double a, b, c;
  material::device::principalValues(pt.s.data(), a, b, c);
  EXPECT_NEAR(svc[5], (a - pt.p) * 1.0 + pt.D2, 1e-9) << "clamped plastic strain position";
}

TEST(StrainRegularisation, FactorOfCubicHexahedra) {
  const std::uint64_t q = 64, elements = 4;
  std::vector<double> strain(6 * q * elements, 0.0);
  const double a[6] = {1e-3, -2e-3, 5e-4, 4e-3, -1e-3, 2e-3};
  auto set = [&](std::uint64_t e, std::uint64_t k, double f) {
    for (int c = 0; c < 6; ++c) strain[6 * (e * q + k) + c] = f * a[c];
  };
  for (std::uint64_t k = 0; k < 64; ++k) {
    set(0, k, 1.0);                    // equal groups: factor 0
    set(1, k, k < 8 ? 1.0 : -1.0);     // opposite groups: S = 0, divisor 0.01
    set(2, k, k < 8 ? 2.0 : 1.0);      // one group twice the other
    set(3, k, 1.0);                    // eroded
  }
  const double normA = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2] + 0.5 * (a[3] * a[3] + a[4] * a[4] + a[5] * a[5]));
  const double scale = 0.3;
  struct Case {
    double cap;
    std::vector<float> want;
  };
  const float op = static_cast<float>(0.125 * scale * 16 * normA / 0.01);
  const float third = static_cast<float>(0.125 * scale * 8 * normA / (24 * normA));
  for (const Case& c : {Case{100.0, {0.0f, op, third, -5.0f}}, Case{0.05, {0.0f, 0.05f, third, -5.0f}}}) {
    Buffer<std::int32_t> ero({0, 0, 0, 1});
    Buffer<double> st(strain);
    Buffer<float> factor(std::vector<float>(elements, -5.0f));
    for (std::uint64_t type : {2, 4, 9}) {
      kernelComputeRegularization(ero.p, st.p, factor.p, scale, c.cap, q, elements, type, 1u << 20, nullptr);
      EXPECT_EQ(factor.get(), std::vector<float>(elements, -5.0f)) << "element type " << type << " launches nothing";
    }
    // Grid limits that pick each block size give the same factors.
    for (std::uint64_t grid : {std::uint64_t{1} << 20, std::uint64_t{1}, std::uint64_t{0}}) {
      factor.set(std::vector<float>(elements, -5.0f));
      kernelComputeRegularization(ero.p, st.p, factor.p, scale, c.cap, q, elements, 6, grid, nullptr);
      const auto f = factor.get();
      for (std::uint64_t e = 0; e < elements; ++e)
        EXPECT_NEAR(f[e], c.want[e], 1e-6 * std::abs(c.want[e])) << "cap " << c.cap << ", grid " << grid << ", element " << e;
    }
  }
}

}  // namespace
