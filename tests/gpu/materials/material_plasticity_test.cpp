#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gpu/emulation.h"
#include "gpu/lane_power.h"
#include "gpu/material_model.h"
#include "gpu/material_models.h"
#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/util/exp_log_lanes.h"
#include "tests/gpu/material_test_support.h"

// The metal, Johnson-Cook and Hoek-Brown models on the GPU path, point by
// point against the CPU models and against closed forms.

namespace {

using namespace mat_gpu_test;

constexpr double E = 200000.0, nu = 0.3, Gm = E / (2 * (1 + nu)), Km = E / (3 * (1 - 2 * nu));

std::vector<double> baseRow() {
  std::vector<double> p(200, 0.0);
  p[0] = 7.8e-9, p[1] = E, p[2] = nu, p[196] = Gm, p[197] = Km;
  return p;
}

class GpuPlasticity : public ::testing::Test {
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
  // One tabulated curve, internal id 1, for the CPU model and the batch.
  void curve(Batch& b, const std::vector<double>& xy) {
    std::vector<int> idat(10, 0);
    idat[0] = 7, idat[1] = 1, idat[2] = static_cast<int>(xy.size() / 2), idat[3] = 1;
    fill(ip_lc_idat, idat);
    fill(ip_lc_rdat, std::vector<double>(10, 0.0));
    fill(ip_lc_val, xy);
    std::vector<int> map(7, 0);
    map[6] = 1;
    fill(ip_lc_u2i, map);
    iglobal(w::largest_curve_id) = 7;
    iglobal(w::curve_count) = 1;
    iglobal(w::curve_records) = 1;
    b.curves({xy});
  }
  const double dt = 1e-6;
};

// Strain increment of step k of a loading path: tension with some shear,
// then partial unloading.
std::vector<double> pathIncrement(int k, int steps, double size) {
  const double s = k < steps * 3 / 4 ? size : -0.5 * size;
  return {s, -0.3 * s, -0.2 * s, 0.4 * s, 0.1 * s, -0.2 * s};
}

struct Compared {
  double stressErr = 0, epspErr = 0, tempErr = 0, epspEnd = 0, damageEnd = 0;
  int failedGpu = 0, failedCpu = 0;
};

// Runs one point through `steps` increments on both paths. cpu(stress,
// strain, increment, hist, failed) is the CPU update.
template <class Cpu>
Compared comparePath(Batch& b, int type, int steps, double size, std::vector<double> hist, Cpu cpu, double dt,
                     int tempIndex, int damageIndex, const std::vector<double>& fixed = {}) {
  const MaterialModel reg("");
  Compared r;
  std::vector<double> sig = b.stress.get(), eps(6, 0.0);
  b.state.set(hist);
  int failedCpu = 0;
  for (int k = 0; k < steps; ++k) {
    const auto de = fixed.empty() ? pathIncrement(k, steps, size) : fixed;
    for (int j = 0; j < 6; ++j) eps[j] += de[j];
    b.strain.set(eps);
    b.strainInc.set(de);
    MatParam p = b.params(1, dt);
    p.props = reg.getProperties(type);
    reg.runMaterialModel(type, b.arrays(), p, nullptr);
    std::vector<double> d = de;
    cpu(sig.data(), eps.data(), d.data(), hist.data(), failedCpu);
    const auto gs = b.stress.get(), gh = b.state.get();
    double scale = 1.0;
    for (double x : sig) scale = std::max(scale, std::abs(x));
    for (int j = 0; j < 6; ++j) r.stressErr = std::max(r.stressErr, std::abs(gs[j] - sig[j]) / scale);
    r.epspErr = std::max(r.epspErr, std::abs(gh[0] - hist[0]));
    if (tempIndex >= 0) r.tempErr = std::max(r.tempErr, std::abs(gh[tempIndex] - hist[tempIndex]));
    r.epspEnd = gh[0];
    if (damageIndex >= 0) r.damageEnd = gh[damageIndex];
    // A failed point erodes its element: the GPU path leaves it alone.
    if (b.erosion.get()[0] > 0) break;
  }
  r.failedGpu = b.ipFailed.get()[0];
  r.failedCpu = failedCpu;
  return r;
}

TEST_F(GpuPlasticity, MetalPointFollowsTheCpuModel) {
  struct Case {
    const char* name;
    void (*set)(std::vector<double>&);
    double tol;  // relative stress tolerance
  };
  const Case cases[] = {
      {"von Mises, isotropic", [](std::vector<double>&) {}, 1e-9},
      {"von Mises, kinematic half", [](std::vector<double>& p) { p[7] = 0.5; }, 1e-9},
      {"Hosford exponent 8", [](std::vector<double>& p) { p[8] = 8; }, 1e-6},
      {"multiplicative rate", [](std::vector<double>& p) { p[9] = 0.2, p[10] = 1.0; }, 2e-3},
      {"Hosford exponent 8 with rate", [](std::vector<double>& p) { p[8] = 8, p[9] = 0.2, p[10] = 1.0; }, 2e-3},
      {"additive viscous stress", [](std::vector<double>& p) { p[17] = 20.0, p[9] = 0.5, p[10] = 100.0; }, 2e-3},
      {"thermal softening and heating",
       [](std::vector<double>& p) { p[11] = 1.0, p[12] = 300.0, p[13] = 1500.0, p[71] = 4.5e8, p[73] = 0.9; }, 1e-9},
  };
  for (const Case& c : cases) {
    Batch b(1, 1, 31);
    auto p = baseRow();
    p[6] = 1, p[10] = 1, p[13] = 1e20, p[14] = 1e20, p[21] = 1e20, p[74] = 293.0;
    c.set(p);
    b.row = p;
    curve(b, {0.0, 250.0, 0.05, 300.0, 1.0, 700.0});
    std::vector<double> hist(31, 0.0);
    double sig0[6] = {};
    init_mat_metal(p.data(), sig0, hist.data(), nullptr, 1, 2);
    b.stress.set(std::vector<double>(sig0, sig0 + 6));
    const Compared r = comparePath(
        b, 3, 80, 1e-4, hist,
        [&](double* sig, double* eps, double* de, double* h, int& failed) {
          mat_metal(eps, de, sig, failed, h, p.data(), 1.0, nullptr, 1);
        },
        dt, 1, -1);
    EXPECT_GT(r.epspEnd, 1e-3) << c.name << ": the path yields";
    EXPECT_LE(r.stressErr, c.tol) << c.name << ": stress against the CPU model (relative)";
    EXPECT_LE(r.epspErr, c.tol * 10) << c.name << ": plastic strain against the CPU model";
    EXPECT_LE(r.tempErr, 1e-6) << c.name << ": temperature against the CPU model";
  }
}

TEST_F(GpuPlasticity, JohnsonCookPointFollowsTheCpuModel) {
  struct Case {
    const char* name;
    void (*set)(std::vector<double>&);
    double tol;
  };
  const Case cases[] = {
      {"hardening only", [](std::vector<double>&) {}, 1e-9},
      {"rate and heating",
       [](std::vector<double>& p) { p[9] = 0.014, p[10] = 1.03, p[71] = 4.77e8, p[73] = 0.9; }, 1e-9},
      {"damage rule 1, erosion",
       [](std::vector<double>& p) {
         p[79] = 1, p[80] = 1, p[81] = 0.01, p[82] = 0.02, p[83] = -1.5, p[86] = 1.0, p[87] = 293.0, p[88] = 1793.0;
       },
       1e-9},
  };
  for (const Case& c : cases) {
    Batch b(1, 1, 8);
    auto p = baseRow();
    p[6] = 350.0, p[7] = 275.0, p[8] = 0.36, p[11] = 293.0, p[12] = 1793.0, p[13] = 1.0, p[74] = 293.0;
    c.set(p);
    std::vector<double> hist(8, 0.0);
    double sig0[6] = {};
    init_mat_jc(p.data(), sig0, hist.data());
    b.row = p;
    b.stress.set(std::vector<double>(sig0, sig0 + 6));
    const bool damage = p[79] != 0.0;
    const Compared r = comparePath(
        b, 2, 120, 4e-4, hist,
        [&](double* sig, double* eps, double* de, double* h, int& failed) {
          mat_jc(eps, de, sig, failed, h, p.data());
        },
        dt, 2, damage ? 3 : -1);
    EXPECT_GT(r.epspEnd, 1e-3) << c.name << ": the path yields";
    EXPECT_LE(r.stressErr, c.tol) << c.name << ": stress against the CPU model (relative)";
    EXPECT_LE(r.epspErr, c.tol * 10) << c.name << ": plastic strain against the CPU model";
    EXPECT_LE(r.tempErr, 1e-6) << c.name << ": temperature against the CPU model";
    if (damage) {
      EXPECT_EQ(r.damageEnd, 1.0) << c.name << ": damage reaches 1";
      EXPECT_EQ(r.failedGpu, 1) << c.name << ": failed point";
      EXPECT_GT(r.failedCpu, 0) << c.name << ": failed point on the CPU";
    }
  }
}

// Units in the last place between two doubles of one sign.
std::uint64_t ulpsApart(double a, double b) {
  std::int64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x > y ? static_cast<std::uint64_t>(x - y) : static_cast<std::uint64_t>(y - x);
}

// The bit patterns of a vector (not-a-number values compare too).
template <class T>
std::vector<std::uint64_t> bitsOf(const std::vector<T>& v) {
  std::vector<std::uint64_t> b(v.size(), 0);
  for (std::size_t k = 0; k < v.size(); ++k) std::memcpy(&b[k], &v[k], sizeof(T));
  return b;
}

// The Johnson-Cook pass's powers and logarithm in plain arithmetic: the
// arguments the model takes (plastic strains of 0, tiny and large; rate
// ratios at and above the reference; temperature ratios below, at and above
// the melt) agree with the library within 2 + 2 |n log x| units in the last
// place (the rounding of n log x is what exp magnifies) and the logarithm
// within one; they have the CPU path's bits; the arguments outside the plain
// form (a subnormal, a negative, -0, infinite and not-a-number bases, an
// exponent of one) give the library's values exactly.
TEST(JohnsonCookLanes, PowerAndLogarithmAgreeWithTheLibrary) {
  struct Case {
    const char* name;
    double x, n;
  };
  const double tiny = std::numeric_limits<double>::denorm_min(), inf = std::numeric_limits<double>::infinity();
  const Case plain[] = {
      {"plastic strain 0", 0.0, 0.37},         {"plastic strain 1e-300", 1e-300, 0.37},
      {"plastic strain 1e-12", 1e-12, 0.37},   {"plastic strain 0.002", 0.002, 0.36},
      {"plastic strain 1", 1.0, 0.37},         {"plastic strain 3.5", 3.5, 0.37},
      {"plastic strain 1e6", 1e6, 0.37},       {"plastic strain, exponent 2.5", 0.05, 2.5},
      {"temperature ratio 0.3", 0.3, 1.05},    {"temperature ratio at the melt", 1.0, 1.05},
      {"temperature ratio above the melt", 1.2, 1.05}, {"temperature ratio, exponent 0.5", 0.7, 0.5},
  };
  for (const Case& c : plain) {
    const double lib = std::pow(c.x, c.n), lane = gpu::lanes::powPoint(c.x, c.n);
    const double bound = 2.0 + 2.0 * std::abs(c.n * std::log(c.x > 0.0 ? c.x : 1.0));
    EXPECT_LE(static_cast<double>(ulpsApart(lane, lib)), bound) << c.name << ": " << lane << " against " << lib;
    EXPECT_EQ(ulpsApart(lane, mathk::pow_point(c.x, c.n)), 0u) << c.name << ": the CPU path's power";
    // The lane half and the finish give the one-point value.
    EXPECT_EQ(ulpsApart(gpu::lanes::powFinish(gpu::lanes::powLaneOrNan(c.x, c.n), c.x, c.n), lane), 0u) << c.name;
  }
  EXPECT_EQ(gpu::lanes::powPoint(1.0, 0.37), 1.0);
  EXPECT_EQ(ulpsApart(gpu::lanes::powPoint(0.0, 0.37), 0.0), 0u) << "+0 to a positive power is +0";
  const Case library[] = {
      {"subnormal plastic strain", tiny, 0.37}, {"negative base", -0.5, 0.37}, {"-0", -0.0, 0.37},
      {"infinite base", inf, 0.37},           {"base not a number", std::nan(""), 0.37},
      {"exponent one", 0.3, 1.0},             {"exponent one, above the melt", 1.2, 1.0},
      {"+0 to the power 0", 0.0, 0.0},        {"huge power", 1e300, 3.0},
  };
  for (const Case& c : library) {
    const double lib = std::pow(c.x, c.n), lane = gpu::lanes::powPoint(c.x, c.n);
    if (lib != lib) EXPECT_NE(lane, lane) << c.name;
    else EXPECT_EQ(ulpsApart(lane, lib), 0u) << c.name << ": " << lane << " against " << lib;
    EXPECT_NE(gpu::lanes::powLaneOrNan(c.x, c.n), gpu::lanes::powLaneOrNan(c.x, c.n)) << c.name << ": left to the library";
  }
  // Rate ratios: the reference (exactly 0), just above it, and far above.
  const double ratios[] = {1.0, 1.0 + 0x1p-52, 1.001, 1.5, 50.0, 1e3, 1e8, 1e300};
  for (double r : ratios) {
    const double lib = std::log(r), lane = gpu::lanes::logPoint(r);
    EXPECT_LE(ulpsApart(lane, lib), 1u) << "rate ratio " << r << ": " << lane << " against " << lib;
    EXPECT_EQ(ulpsApart(lane, mathk::log_point(r)), 0u) << "rate ratio " << r << ": the CPU path's logarithm";
  }
  EXPECT_EQ(gpu::lanes::logPoint(1.0), 0.0);
  EXPECT_EQ(ulpsApart(gpu::lanes::logPoint(tiny), std::log(tiny)), 0u) << "a subnormal ratio: the library";
  EXPECT_EQ(gpu::lanes::logPoint(inf), inf);
}

// The Johnson-Cook pass in its two forms, a thread per point and the stages
// as phases of a block, on one and eight workers: the same bits of stresses,
// state variables, plastic strain output, failed points and stress work.
// Eroded, negative-code and rigid elements; a not-a-number stress and
// increment; plastic strains of 0, tiny and large; stored rates below and
// above the reference; temperatures at room, between, at and above the melt;
// yielding and elastic points; a part-filled last block; exponents of one
// (the library's powers), a damage rule that fails points and an equation of
// state's pressure; eight points an element (read and written four at a time
// on the host) and six (point by point), the last group of four part-filled.
// Blocks at rest (room temperature, no yielding, no plastic strain, a rate
// below the reference: the bases of a power all alike) beside a block at rest
// but for one hot point and one yielding point.
TEST_F(GpuPlasticity, JohnsonCookPhasesGiveThePointFormBits) {
  struct Case {
    const char* name;
    void (*set)(std::vector<double>&);
    std::uint64_t q, elements;
    bool eos, rest;
  };
  const auto none = [](std::vector<double>&) {};
  const auto damage = [](std::vector<double>& p) {
    p[79] = 1, p[80] = 1, p[81] = 0.01, p[82] = 0.02, p[83] = -1.5, p[86] = 1.0, p[87] = 293.0, p[88] = 1377.0;
  };
  // 328 points (the last block of 64 part-filled) and 330.
  const Case cases[] = {
      {"hardening, rate and heating", none, 8, 41, false, false},
      {"exponents of one", [](std::vector<double>& p) { p[8] = 1.0, p[10] = 1.0; }, 8, 41, false, false},
      {"damage rule 1, erosion", damage, 8, 41, false, false},
      {"six points an element", none, 6, 55, false, false},
      {"equation of state", none, 8, 41, true, false},
      {"blocks at rest", none, 8, 41, false, true},
      {"blocks at rest, damage rule 1", damage, 8, 41, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t elements = c.elements, n = c.q * elements;
    auto row = baseRow();
    row[6] = 65.0, row[7] = 356.0, row[8] = 0.37, row[9] = 0.013, row[10] = 1.05, row[11] = 293.0;
    row[12] = 1377.0, row[13] = 1.0, row[16] = 1.0, row[17] = 1.0, row[71] = 383e6, row[73] = 0.9, row[74] = 293.0;
    c.set(row);
    std::vector<double> strain(6 * n), inc(6 * n), sig(6 * n), hist(8 * n, 0.0), vol(n), eosP(2 * n, 0.0);
    std::vector<float> energy(n);
    const double epsp[] = {0.0, 1e-12, 0.01, 2.5, 0.3};
    const double rates[] = {0.0, 0.5, 50.0, 4e4};
    const double temps[] = {293.0, 800.0, 1377.0, 1500.0, 293.0};
    for (std::uint64_t i = 0; i < n; ++i) {
      const double f = static_cast<double>(i);
      for (int j = 0; j < 6; ++j) {
        strain[6 * i + j] = 1e-3 * std::sin(0.7 * f + j);
        inc[6 * i + j] = 2e-4 * std::cos(1.3 * f + 2 * j);
        sig[6 * i + j] = (i % 3 == 0 ? 600.0 : 10.0) * std::sin(0.3 * f - j);
      }
      vol[i] = 1e-6 * (1.0 + 0.1 * std::sin(f));
      eosP[i] = 50.0 * std::cos(0.9 * f);
      energy[i] = static_cast<float>(1e-4 * (i % 7));
      double* h = &hist[8 * i];
      h[0] = epsp[i % 5], h[1] = rates[i % 4], h[2] = temps[(i / 5) % 5], h[5] = row[6];
      h[3] = i % 2 == 0 ? 0.999 : 0.0;  // damage near failure
      // Points 0 to 191 at rest, but for point 165 (hot) and 170 (yielding).
      if (c.rest && i < 192 && i != 170) {
        for (int j = 0; j < 6; ++j) inc[6 * i + j] *= 1e-8, sig[6 * i + j] = 10.0 * std::sin(0.3 * f - j);
        h[0] = 0.0, h[1] = 0.0, h[2] = i == 165 ? 800.0 : 293.0;
      }
      if (c.rest && i == 170)
        for (int j = 0; j < 6; ++j) sig[6 * i + j] = 600.0 * std::sin(0.3 * f - j);
    }
    sig[6 * 82 + 1] = std::nan("");  // element 10
    inc[6 * 97 + 4] = std::nan("");  // element 12
    std::vector<std::int32_t> codes(elements, 0), rigid(elements, 0);
    codes[3] = 7, codes[5] = -1, codes[40] = -1, rigid[8] = 1;
    struct Out {
      std::vector<double> stress, state;
      std::vector<float> plastic, energy;
      std::vector<std::int32_t> failed;
    };
    auto run = [&](material::jc::Form form, int threads) {
      gpu::emu::setWorkerThreads(threads);
      Batch b(c.q, elements, 8);
      b.row = row;
      b.strain.set(strain);
      b.strainInc.set(inc);
      b.stress.set(sig);
      b.state.set(hist);
      b.volume.set(vol);
      b.erosion.set(codes);
      b.eosState.set(eosP);
      Buffer<std::int32_t> rigidFlag(rigid);
      Buffer<float> work(energy);
      MatArray a = b.arrays();
      a.pointEnergy = work.p;
      a.rigidFlag = rigidFlag.p;
      MatParam p = b.params(2, dt);
      p.plasticStrainLocation = 0;
      p.stressWorkHalves = 3;
      if (c.eos) p.eosId = 1;
      material::jc::runMatAs(form, a, p, nullptr);
      return Out{b.stress.get(), b.state.get(), b.plasticOut.get(), work.get(), b.ipFailed.get()};
    };
    const Out ref = run(material::jc::Form::point, 1);
    int yielded = 0;
    for (std::uint64_t i = 0; i < n; ++i) yielded += ref.state[8 * i] > hist[8 * i];
    EXPECT_GT(yielded, 20) << "points yield";
    EXPECT_LT(yielded, static_cast<int>(n) - 100) << "points stay elastic";
    if (c.rest) {
      for (std::uint64_t i = 0; i < 64; ++i) EXPECT_EQ(ref.state[8 * i], hist[8 * i]) << "point " << i << " at rest";
      EXPECT_GT(ref.state[8 * 170], 0.0) << "point 170 yields";
    }
    if (row[79] != 0.0) {
      EXPECT_GT(std::count(ref.failed.begin(), ref.failed.end(), 1), 0) << "points fail";
    }
    for (auto [form, threads] : {std::pair{material::jc::Form::phased, 1}, std::pair{material::jc::Form::phased, 8},
                                 std::pair{material::jc::Form::point, 8}}) {
      SCOPED_TRACE(std::string(form == material::jc::Form::phased ? "phases" : "a thread per point") + ", " +
                   std::to_string(threads) + " workers");
      const Out o = run(form, threads);
      EXPECT_EQ(bitsOf(o.stress), bitsOf(ref.stress)) << "stresses";
      EXPECT_EQ(bitsOf(o.state), bitsOf(ref.state)) << "state variables";
      EXPECT_EQ(bitsOf(o.plastic), bitsOf(ref.plastic)) << "plastic strain output";
      EXPECT_EQ(bitsOf(o.energy), bitsOf(ref.energy)) << "stress work";
      EXPECT_EQ(o.failed, ref.failed) << "failed points";
    }
  }
  gpu::emu::setWorkerThreads(1);
}

// The rate of the start-up step: without a time step (1e-20) a round-off
// increment would be a rate of some 1e4/s; the stored rate is kept. With a
// time step the rate is filtered, 0.1 of the step's rate and 0.9 of the
// stored one.
TEST_F(GpuPlasticity, JohnsonCookStartUpStepKeepsItsStoredRate) {
  struct Case {
    const char* name;
    double dt, increment, stored, rate;  // rate expected in state variable 2
  };
  const double inc = 2e-16, eff = std::sqrt(2.0 / 3.0 * (1.5 * inc * inc)) / 1e-6;
  const Case cases[] = {
      {"start-up step, nothing stored", 1e-20, inc, 0.0, 0.0},
      {"start-up step, rate stored", 1e-20, inc, 50.0, 50.0},
      {"a real step", 1e-6, inc, 50.0, 0.1 * eff + 0.9 * 50.0},
  };
  const MaterialModel reg("");
  for (const Case& c : cases) {
    Batch b(1, 1, 8);
    auto p = baseRow();
    p[6] = 350.0, p[7] = 275.0, p[8] = 0.36, p[9] = 0.014, p[11] = 293.0, p[12] = 1793.0, p[13] = 1.0, p[74] = 293.0;
    std::vector<double> hist(8, 0.0);
    double sig0[6] = {};
    init_mat_jc(p.data(), sig0, hist.data());
    hist[1] = c.stored;
    b.row = p;
    b.state.set(hist);
    b.stress.set(std::vector<double>(sig0, sig0 + 6));
    b.strainInc.set({c.increment, -0.5 * c.increment, -0.5 * c.increment, 0.0, 0.0, 0.0});
    MatParam mp = b.params(1, c.dt);
    mp.props = reg.getProperties(2);
    reg.runMaterialModel(2, b.arrays(), mp, nullptr);
    EXPECT_NEAR(b.state.get()[1], c.rate, 1e-12 * std::max(1.0, c.rate)) << c.name;
  }
}

// Uniaxial strain in one metal point: q = s0 + H epsp, and the work of the
// stress equals the stored elastic energy plus the plastic work.
TEST_F(GpuPlasticity, MetalUniaxialStrainFollowsItsHardeningCurveAndBalancesWork) {
  const double s0 = 200.0, H = 1000.0;
  Batch b(1, 1, 31);
  auto p = baseRow();
  p[6] = 1, p[10] = 1, p[13] = 1e20, p[14] = 1e20, p[21] = 1e20;
  b.row = p;
  curve(b, {0.0, s0, 1.0, s0 + H});
  std::vector<double> hist(31, 0.0);
  double sig0[6] = {};
  init_mat_metal(p.data(), sig0, hist.data(), nullptr, 1, 2);
  b.state.set(hist);
  const MaterialModel reg("");
  const int steps = 200;
  const double de = 0.01 / steps, epsY = s0 / (2 * Gm);
  double work = 0.0, plastic = 0.0, prevQ = 0.0, prevEpsp = 0.0;
  std::vector<double> sig(6, 0.0);
  for (int k = 1; k <= steps; ++k) {
    b.strain.set({k * de, 0, 0, 0, 0, 0});
    b.strainInc.set({de, 0, 0, 0, 0, 0});
    MatParam mp = b.params(1, dt);
    reg.runMaterialModel(3, b.arrays(), mp, nullptr);
    const auto s = b.stress.get();
    const double epsp = b.state.get()[0];
    work += 0.5 * (sig[0] + s[0]) * de;
    sig = s;
    const double m = (s[0] + s[1] + s[2]) / 3.0, q = s[0] - s[1];
    plastic += 0.5 * (prevQ + q) * (epsp - prevEpsp);
    prevQ = q, prevEpsp = epsp;
    const double e = k * de;
    const double want = e <= epsY ? 0.0 : (2 * Gm * e - s0) / (3 * Gm + H);
    ASSERT_NEAR(epsp, want, 1e-9) << "plastic strain at strain " << e;
    ASSERT_NEAR(q, e <= epsY ? 2 * Gm * e : s0 + H * want, 1e-6 * (s0 + H * want)) << "von Mises stress at " << e;
    ASSERT_NEAR(m, Km * e, 1e-9 * Km * e) << "mean stress at strain " << e;
  }
  const double m = (sig[0] + sig[1] + sig[2]) / 3.0, q = sig[0] - sig[1];
  const double stored = m * m / (2 * Km) + q * q / (6 * Gm);
  EXPECT_NEAR(work, stored + plastic, 2e-3 * work) << "stress work " << work << " against stored " << stored
                                                    << " plus plastic " << plastic;
}

// Johnson-Cook under uniaxial strain: the stress work equals the stored
// elastic energy plus the plastic work q depsp of the power-law hardening.
TEST_F(GpuPlasticity, JohnsonCookUniaxialStrainBalancesWork) {
  Batch b(1, 1, 8);
  auto p = baseRow();
  p[6] = 350.0, p[7] = 275.0, p[8] = 0.36, p[13] = 1.0;
  b.row = p;
  std::vector<double> hist(8, 0.0);
  hist[5] = p[6];
  b.state.set(hist);
  const MaterialModel reg("");
  const int steps = 400;
  const double de = 0.02 / steps;
  double work = 0.0, plastic = 0.0, prevQ = 0.0, prevEpsp = 0.0;
  std::vector<double> sig(6, 0.0);
  for (int k = 1; k <= steps; ++k) {
    b.strain.set({k * de, 0, 0, 0, 0, 0});
    b.strainInc.set({de, 0, 0, 0, 0, 0});
    reg.runMaterialModel(2, b.arrays(), b.params(1, dt), nullptr);
    const auto s = b.stress.get();
    const double epsp = b.state.get()[0], q = s[0] - s[1];
    work += 0.5 * (sig[0] + s[0]) * de;
    plastic += 0.5 * (prevQ + q) * (epsp - prevEpsp);
    // The one-step return takes the secant of the hardening law: it trails
    // the curve where the slope is steep, just after yield.
    if (epsp > 0.005) {
      ASSERT_NEAR(q, 350.0 + 275.0 * std::pow(epsp, 0.36), 2e-3 * q) << "flow stress at plastic strain " << epsp;
    }
    sig = s, prevQ = q, prevEpsp = epsp;
  }
  const double m = (sig[0] + sig[1] + sig[2]) / 3.0, q = sig[0] - sig[1];
  const double stored = m * m / (2 * Km) + q * q / (6 * Gm);
  ASSERT_GT(plastic, 0.1 * work) << "plastic work is a fair share of the work";
  EXPECT_NEAR(work, stored + plastic, 2e-3 * work) << "stress work " << work << " against stored " << stored
                                                    << " plus plastic " << plastic;
}

// A stressed point seen in a rotated frame gives the rotated answer with the
// same scalar state: the models depend on invariants only.
TEST_F(GpuPlasticity, RotatedStatesGiveRotatedStresses) {
  struct Case {
    const char* name;
    int type, nsv;
    void (*set)(std::vector<double>&);
  };
  const Case cases[] = {
      {"metal, von Mises", 3, 31, [](std::vector<double>&) {}},
      {"metal, Hosford 8", 3, 31, [](std::vector<double>& p) { p[8] = 8; }},
      {"Johnson-Cook with damage", 2, 8,
       [](std::vector<double>& p) {
         p[6] = 350.0, p[7] = 275.0, p[8] = 0.36, p[13] = 1.0, p[79] = 2, p[81] = 50.0;
       }},
      {"elastic with nonlinear shear and viscosity", 1, 10,
       [](std::vector<double>& p) { p[6] = 3.0, p[7] = 400.0, p[8] = 50.0, p[10] = 0.0, p[13] = p[14] = 0.0; }},
      {"Hoek-Brown", 42, 2,
       [](std::vector<double>& p) {
         p[6] = 100.0, p[7] = 10.0, p[8] = 60.0, p[9] = 0.0, p[10] = 10.0, p[11] = 50.0;
         p[30] = 10.0 * std::exp(-40.0 / 28.0), p[31] = std::exp(-40.0 / 9.0);
         p[32] = 0.5 + (std::exp(-4.0) - std::exp(-20.0 / 3.0)) / 6.0, p[33] = p[31] * 100.0 / p[30];
       }},
  };
  double R[3][3];
  rotation({0.48, 0.6, 0.64}, 1.1, R);
  const std::vector<double> stress = {300.0, -120.0, 80.0, 150.0, -60.0, 40.0};
  const std::vector<double> inc = {4e-3, -1e-3, -5e-4, 2e-3, 1e-3, -3e-3};
  for (const Case& c : cases) {
    std::vector<double> out[2], state[2];
    for (int rot = 0; rot < 2; ++rot) {
      Batch b(1, 1, c.nsv);
      auto p = baseRow();
      p[6] = 1, p[10] = 1, p[13] = 1e20, p[14] = 1e20, p[21] = 1e20;
      c.set(p);
      b.row = p;
      curve(b, {0.0, 250.0, 1.0, 1250.0});
      std::vector<double> hist(c.nsv, 0.0);
      if (c.type == 3) hist[4] = 250.0, hist[15] = hist[19] = hist[23] = 1.0;
      if (c.type == 2) hist[5] = p[6];
      b.state.set(hist);
      b.stress.set(rot ? rotate(stress, R, false) : stress);
      b.strainInc.set(rot ? rotate(inc, R, true) : inc);
      b.strain.set(rot ? rotate(inc, R, true) : inc);
      const MaterialModel reg("");
      reg.runMaterialModel(c.type, b.arrays(), b.params(1, dt), nullptr);
      out[rot] = b.stress.get();
      state[rot] = b.state.get();
    }
    const auto want = rotate(out[0], R, false);
    ASSERT_GT(state[0][0], 0.0) << c.name << ": the step is plastic (elastic: has a strain rate)";
    for (int j = 0; j < 6; ++j)
      EXPECT_NEAR(out[1][j], want[j], 1e-8 * 500.0) << c.name << ": rotated stress component " << j;
    // The elastic model keeps its filtered strain rate, a tensor, in states
    // 0..5: it turns with the frame; every other state is a scalar.
    auto want1 = state[0];
    if (c.type == 1) {
      const auto r = rotate(std::vector<double>(state[0].begin(), state[0].begin() + 6), R, true);
      std::copy(r.begin(), r.end(), want1.begin());
    }
    for (std::size_t j = 0; j < state[0].size(); ++j)
      EXPECT_NEAR(state[1][j], want1[j], 1e-9 * (1 + std::abs(want1[j]))) << c.name << ": state " << j;
  }
}

// Largest and smallest principal values of a stress by the trigonometric
// solution of the deviator's cubic.
std::pair<double, double> extremes(const std::vector<double>& t) {
  const double m = (t[0] + t[1] + t[2]) / 3;
  const double d[6] = {t[0] - m, t[1] - m, t[2] - m, t[3], t[4], t[5]};
  const double J2 = (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / 2 + d[3] * d[3] + d[4] * d[4] + d[5] * d[5];
  const double J3 = d[0] * (d[1] * d[2] - d[4] * d[4]) - d[3] * (d[3] * d[2] - d[4] * d[5]) +
                    d[5] * (d[3] * d[4] - d[1] * d[5]);
  const double c = J2 > 0 ? std::clamp(J3 / 2 * std::pow(3.0 / J2, 1.5), -1.0, 1.0) : 0.0;
  const double th = std::acos(c) / 3, rad = 2 * std::sqrt(J2 / 3);
  const double v[3] = {m + rad * std::cos(th), m + rad * std::cos(th + 2 * M_PI / 3), m + rad * std::cos(th + 4 * M_PI / 3)};
  return {std::max({v[0], v[1], v[2]}), std::min({v[0], v[1], v[2]})};
}

TEST_F(GpuPlasticity, HoekBrownReturnsToItsStrengthSurface) {
  auto p = baseRow();
  const double sci = 100.0, mi = 10.0, gsi = 60.0;
  p[6] = sci, p[7] = mi, p[8] = gsi, p[10] = 10.0, p[11] = 50.0;
  const double mb = mi * std::exp((gsi - 100) / 28.0), s = std::exp((gsi - 100) / 9.0);
  const double a = 0.5 + (std::exp(-gsi / 15) - std::exp(-20.0 / 3.0)) / 6.0;
  p[30] = mb, p[31] = s, p[32] = a, p[33] = s * sci / mb;
  auto F = [&](double s3) { return sci * std::pow(std::max(1e-6, s + mb * s3 / sci), a); };
  struct Case {
    const char* name;
    std::vector<double> stress;  // trial stress, tension positive
    bool plastic;
    bool isochoric;
  };
  const Case cases[] = {
      {"hydrostatic", {-30, -30, -30, 0, 0, 0}, false, false},
      {"inside the surface", {-20, -25, -30, 0, 0, 0}, false, false},
      {"confined beyond sig_psi: no dilatancy", {-60, -70, -400, 0, 0, 0}, true, true},
      {"low confinement, sheared", {-30, -40, -250, 20, 0, 10}, true, false},
  };
  for (const Case& c : cases) {
    Batch b(1, 1, 2);
    b.row = p;
    b.stress.set(c.stress);
    b.strain.set({1e-3, 0, 0, 0, 0, 0});
    const MaterialModel reg("");
    reg.runMaterialModel(42, b.arrays(), b.params(1, dt), nullptr);
    const auto r = b.stress.get();
    const auto sv = b.state.get();
    const auto [smax, smin] = extremes(r);
    const double s1 = -smin, s3 = -smax;
    const double m1 = (r[0] + r[1] + r[2]) / 3;
    if (!c.plastic) {
      EXPECT_EQ(r, c.stress) << c.name << ": elastic point keeps its stress";
      EXPECT_EQ(sv[0], 0.0) << c.name;
    } else {
      EXPECT_NEAR((s1 - s3 - F(s3)) / F(s3), 0.0, 1.1e-3) << c.name << ": on the strength surface";
      EXPECT_GT(sv[0], 0.0) << c.name << ": plastic strain grows";
      // The plastic volume change acts on the major and minor stresses alike:
      // their sum is kept without dilatancy and grows in compression with it.
      const auto [max0, min0] = extremes(c.stress);
      const double sum0 = max0 + min0;
      if (c.isochoric)
        EXPECT_NEAR(smax + smin, sum0, 1e-6 * std::abs(sum0)) << c.name << ": no plastic volume change";
      else
        EXPECT_LT(smax + smin, sum0 - 1e-6) << c.name << ": dilatancy adds confinement";
    }
    EXPECT_NEAR(sv[1], m1 / Km - 1e-3, 1e-15) << c.name << ": state 1";
  }
}

TEST_F(GpuPlasticity, HoekBrownPointFollowsTheCpuModel) {
  struct Case {
    const char* name;
    double confinement;  // initial hydrostatic stress
    std::vector<double> inc;
  };
  const Case cases[] = {
      {"confined axial compression", -40.0, {-2e-4, 3e-5, 3e-5, 0, 0, 0}},
      {"low confinement with shear", -5.0, {-1.5e-4, 2e-5, 1e-5, 8e-5, -3e-5, 2e-5}},
      {"unconfined, lateral tension", 0.0, {-2e-4, 8e-5, 8e-5, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Batch b(1, 1, 2);
    auto p = baseRow();
    p[6] = 100.0, p[7] = 10.0, p[8] = 60.0, p[9] = 0.2, p[10] = 12.0, p[11] = 30.0;
    init_mat_hoek_brown(p.data());
    b.row = p;
    const std::vector<double> sig0 = {c.confinement, c.confinement, c.confinement, 0, 0, 0};
    b.stress.set(sig0);
    std::vector<double> hist(2, 0.0);
    const Compared r = comparePath(
        b, 42, 60, 1.0, hist,
        [&](double* sig, double* eps, double* de, double* h, int&) { mat_hoek_brown(eps, de, sig, h, p.data()); },
        dt, -1, -1, c.inc);
    EXPECT_GT(r.epspEnd, 1e-4) << c.name << ": the path yields";
    // The two paths take the principal axes from different eigen routines.
    EXPECT_LE(r.stressErr, 1e-6) << c.name << ": stress against the CPU model (relative)";
    EXPECT_LE(r.epspErr, 1e-9) << c.name << ": plastic strain against the CPU model";
  }
}

TEST_F(GpuPlasticity, BatchesAreBitIdenticalOnOneAndEightWorkers) {
  std::vector<double> runs[2];
  for (int w = 0; w < 2; ++w) {
    gpu::emu::setWorkerThreads(w == 0 ? 1 : 8);
    for (int type : {2, 3}) {
      const int nsv = type == 3 ? 31 : 8;
      Batch b(8, 2500, nsv);
      auto p = baseRow();
      if (type == 3) {
        p[6] = 1, p[10] = 1, p[13] = 1e20, p[14] = 1e20, p[21] = 1e20, p[79] = 2, p[81] = 5.0;
      } else {
        p[6] = 350.0, p[7] = 275.0, p[8] = 0.36, p[9] = 0.01, p[13] = 1.0, p[79] = 1, p[80] = 1, p[81] = 0.05;
      }
      b.row = p;
      b.curves({{0.0, 250.0, 1.0, 1250.0}});
      std::vector<double> strain(6 * b.n), inc(6 * b.n), hist(nsv * b.n, 0.0);
      for (std::uint64_t k = 0; k < b.n; ++k) {
        for (int j = 0; j < 6; ++j) {
          inc[6 * k + j] = 2e-3 * std::sin(0.37 * k + 1.7 * j);
          strain[6 * k + j] = 3 * inc[6 * k + j];
        }
        if (type == 3) hist[nsv * k + 4] = 250.0;
        else hist[nsv * k + 5] = 350.0;
      }
      b.strain.set(strain);
      b.strainInc.set(inc);
      b.state.set(hist);
      const MaterialModel reg("");
      MatParam mp = b.params(2, dt);
      mp.props.stiffnessMode = 0;
      reg.runMaterialModel(type, b.arrays(), mp, nullptr);
      for (const auto& v : {b.stress.get(), b.state.get()}) runs[w].insert(runs[w].end(), v.begin(), v.end());
      const auto f = b.ipFailed.get();
      for (int x : f) runs[w].push_back(x);
    }
  }
  gpu::emu::setWorkerThreads(1);
  EXPECT_TRUE(runs[0] == runs[1]) << "metal and Johnson-Cook batches differ between 1 and 8 workers";
}

}  // namespace
