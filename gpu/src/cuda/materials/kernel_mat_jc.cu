#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/lane_power.h"
#include "gpu/material_damage.h"
#include "gpu/material_device.h"
#include "gpu/material_global.h"
#include "gpu/material_instances.h"
#include "gpu/material_models.h"
#include "gpu/point_energy.h"

namespace material::jc {

struct Params {
  double rho, A, B, n, C, m, Troom, Tmelt, refRate, rateOffset, softScale, softSlope, minSoft, lossT, G, K, alpha, cp,
      heatFraction, Tref;
  std::int32_t damageType, erosion;
  double d[12];
  double regScale, regCap, dt;
};

namespace {

Params fromRow(const double* P, double dt) {
  Params c{};
  c.rho = P[0], c.A = P[6], c.B = P[7], c.n = P[8], c.C = P[9], c.m = P[10], c.Troom = P[11], c.Tmelt = P[12];
  c.refRate = P[13], c.rateOffset = P[14], c.softScale = P[16], c.softSlope = P[17], c.minSoft = P[19];
  c.lossT = P[20], c.G = P[196], c.K = P[197], c.alpha = P[70], c.cp = P[71], c.heatFraction = P[73];
  c.Tref = P[74], c.damageType = gpu::nint(P[79]), c.erosion = gpu::nint(P[80]);
  for (int k = 0; k < 12; ++k) c.d[k] = P[81 + k];
  c.regScale = P[98], c.regCap = P[68], c.dt = dt;
  return c;
}

}  // namespace

// The values a point's update keeps from one of its stages to the next,
// one array per value (thread t's in slot t): a stage of lanes then reads and
// writes whole vectors of a block's points.
template <unsigned B>
struct Slots {
  // The bases of the temperature power, the rate logarithm and the strain
  // power, and what the lanes make of them (powLaneOrNan, logLaneOrNan).
  double softBase[B], rateBase[B], strainBase[B];
  double softPow[B], rateLog[B], strainPow[B];
  // The filtered rate, the temperature and rate factors, the flow stress,
  // the trial stress's deviator and von Mises value, and the first plastic
  // strain increment.
  double rate[B], soft[B], ratef[B], sy[B], se[B], dev[6][B], dp0[B];
  // The plastic strain, temperature and yield stress at the start, and the
  // return's plastic strain increment and temperature.
  double epsp[B], T[B], A[B], dp[B];
  std::int32_t active[B], plastic[B];
};

// A point's update in stages: start (the first half of the stress work, the
// elastic trial and the bases of the first powers), the powers, the yield
// check, the power one trial increment on (and the library's values where
// the lanes left it), the return's arithmetic, the rest of the return (the
// damage rule, the stresses, the state, the second half of the stress work),
// the power at the new strain, and the end. The powers and the return's
// arithmetic are stages of lanes over the slots: no branch, every slot set,
// the yielding points chosen by masks; the other stages select with what
// they find there.
template <int D>
struct Update {
  Params c;
  std::int32_t* ipFailed;
  const std::int32_t* erosion;
  double* stress;
  const double* strain;
  const double* increment;
  double* sv;
  const double* eosPressure;
  const float* regFactor;
  std::uint64_t eosId;
  std::uint64_t nsv;
  std::uint32_t q;
  std::uint64_t n;
  element::energy::StressWork work;
  // The plastic strain output (state variable plasticAt) of every point.
  float* plasticOut;
  std::int32_t plasticAt;

  // The element of point i; linear hexahedra without a divide.
  KORVANE_HD std::uint32_t element(std::uint32_t i) const { return q == 8 ? i >> 3 : i / q; }
  KORVANE_HD bool books(std::int32_t code, std::uint32_t e) const {
    return work.energy != nullptr && code == 0 && work.rigid[e] == 0;
  }
  // The flow stress of the hardening term's power.
  KORVANE_HD double flow(double a, double power) const { return a + (c.B != 0.0 ? c.B * power : 0.0); }

  template <class S>
  KORVANE_HD void start(std::uint32_t i, S& s, unsigned t) const {
    s.softBase[t] = s.rateBase[t] = s.strainBase[t] = 1.0;
    s.active[t] = 0;
    if (i >= n) return;
    const std::uint32_t e = element(i);
    const std::int32_t code = erosion[e];
    if (books(code, e) && work.first)
      work.energy[i] = element::energy::addStressWork(work.energy[i], stress + 6 * std::uint64_t{i},
                                                      increment + 6 * std::uint64_t{i}, work.volume[i]);
    if (code > 0) return;
    s.active[t] = 1;
    const double* h = sv + nsv * i;
    // The elastic trial stress and the step's strain rate first; the trial
    // stress's deviator and von Mises value wait in the slots for the return.
    const double* sig = stress + 6 * std::uint64_t{i};
    double trial[6] = {sig[0], sig[1], sig[2], sig[3], sig[4], sig[5]};
    double now;
    device::elasticTrial<1, 0, 1>(increment + 6 * std::uint64_t{i}, trial, &now, c.G, c.K, c.dt);
    const double m = (trial[0] + trial[1] + trial[2]) / 3.0;
    const double d[6] = {trial[0] - m, trial[1] - m, trial[2] - m, trial[3], trial[4], trial[5]};
    for (int k = 0; k < 6; ++k) s.dev[k][t] = d[k];
    s.se[t] = device::mises(d);
    // Without a time step (the start-up step) the stored rate is kept: the
    // round-off increment over 1e-20 would be a huge rate.
    const double rate = c.dt > 1e-20 ? 0.1 * now + 0.9 * h[1] : h[1];
    const double T = h[2];
    s.rate[t] = rate;
    if (c.m != 0.0 && T > c.Troom) s.softBase[t] = (T - c.Troom) / (c.Tmelt - c.Troom);
    if (c.rateOffset + rate > c.refRate) s.rateBase[t] = (c.rateOffset + rate) / c.refRate;
    s.strainBase[t] = s.epsp[t] = h[0];
    s.T[t] = T;
    s.A[t] = h[5];
  }

  template <class S>
  KORVANE_HD void startPowers(S& s, unsigned t) const {
    s.softPow[t] = gpu::lanes::powLaneOrNan(s.softBase[t], c.m);
    s.rateLog[t] = gpu::lanes::logLaneOrNan(s.rateBase[t]);
    s.strainPow[t] = gpu::lanes::powLaneOrNan(s.strainBase[t], c.n);
  }

  template <class S>
  KORVANE_HD void yieldCheck(S& s, unsigned t) const {
    const double epsp = s.strainBase[t];
    s.strainBase[t] = 1.0;
    s.plastic[t] = 0;
    if (s.active[t] == 0) {
      // Harmless values for the return's lanes.
      s.sy[t] = s.se[t] = s.dp0[t] = s.epsp[t] = s.T[t] = s.A[t] = 0.0;
      s.soft[t] = s.ratef[t] = 1.0;
      for (int k = 0; k < 6; ++k) s.dev[k][t] = 0.0;
      return;
    }
    const double T = s.T[t], rate = s.rate[t];
    double soft = 1.0;
    if (c.m != 0.0 && T > c.Troom) {
      const double v = c.softScale - c.softSlope * gpu::lanes::powFinish(s.softPow[t], s.softBase[t], c.m);
      soft = v > 0.0001 ? v : 0.0001;
    }
    soft = soft > c.minSoft ? soft : c.minSoft;
    const double ratef =
        c.rateOffset + rate > c.refRate ? 1.0 + c.C * gpu::lanes::logFinish(s.rateLog[t], s.rateBase[t]) : 1.0;
    const double sy = flow(s.A[t], gpu::lanes::powFinish(s.strainPow[t], epsp, c.n)) * soft * ratef;
    const double se = s.se[t];
    s.soft[t] = soft, s.ratef[t] = ratef, s.sy[t] = sy;
    if (se > 1.00001 * sy) {
      const double dp0 = (se - sy) / (3.0 * c.G);
      s.plastic[t] = 1;
      s.dp0[t] = dp0;
      s.strainBase[t] = epsp + dp0;
    }
  }

  template <class S>
  KORVANE_HD void strainPower(S& s, unsigned t) const {
    s.strainPow[t] = gpu::lanes::powLaneOrNan(s.strainBase[t], c.n);
  }

  // The library's values where the lanes left the power to it.
  template <class S>
  KORVANE_HD void finishStrainPower(S& s, unsigned t) const {
    s.strainPow[t] = gpu::lanes::powFinish(s.strainPow[t], s.strainBase[t], c.n);
  }

  // The return of the yielding points, in lanes: the flow stress one trial
  // increment on, the increment, the scaled deviator and the heating; the
  // other points keep their values.
  template <class S>
  KORVANE_HD void returnLanes(S& s, unsigned t) const {
    using gpu::lanes::pick;
    const std::uint64_t plastic = gpu::lanes::maskOf(s.plastic[t] != 0);
    const double sy = s.sy[t], se = s.se[t];
    const double sy1 = flow(s.A[t], s.strainPow[t]) * s.soft[t] * s.ratef[t];
    const double g = se - sy, den = sy1 - sy + g;
    const double ratio = g / pick(gpu::lanes::maskOf(den > 0.5 * g), den, 0.5 * g);
    const double dp = s.dp0[t] * ratio, f = (se - g * ratio) / se;
    double d[6];
    for (int k = 0; k < 6; ++k) d[k] = s.dev[k][t] * f;
    const double T = s.T[t], w = T + device::mises(d) * c.heatFraction * dp / (c.cp * c.rho);
    const double heated = c.cp != 0.0 ? pick(gpu::lanes::maskOf(w < c.Tmelt), w, c.Tmelt) : T;
    for (int k = 0; k < 6; ++k) s.dev[k][t] = pick(plastic, d[k], s.dev[k][t]);
    s.dp[t] = pick(plastic, dp, 0.0);
    s.strainBase[t] = pick(plastic, s.epsp[t] + dp, s.epsp[t]);
    s.T[t] = pick(plastic, heated, T);
  }

  // The damage rule, the stresses, the state and the second half of the
  // stress work.
  template <class S>
  KORVANE_HD void ret(std::uint32_t i, S& s, unsigned t) const {
    if (s.active[t] == 0) {
      s.strainBase[t] = 1.0;
      if (i < n) secondHalf(i);
      return;
    }
    double* h = sv + nsv * i;
    double* sig = stress + 6 * std::uint64_t{i};
    const double* eps = strain + 6 * std::uint64_t{i};
    const double epsp = s.strainBase[t], T = s.T[t], rate = s.rate[t];
    double dmg = h[3], aux = h[4];
    double d[6];
    for (int k = 0; k < 6; ++k) d[k] = s.dev[k][t];
    // The thermal strain of the temperature at the start.
    const double ev = eps[0] + eps[1] + eps[2] - c.alpha * (h[2] - c.Tref);
    const double p = eosId != 0 ? eosPressure[i] : -c.K * (ev + h[7]);
    if constexpr (D > 0) {
      const double dp = s.dp[t];
      const std::uint32_t e = element(i);
      const double dpr = c.regScale != 0.0 ? dp * (1.0 + static_cast<double>(regFactor[e])) : dp;
      damage::Input in{c.d, {d[0], d[1], d[2], d[3], d[4], d[5]}, p, epsp, dpr, rate, T, ev, eps, nullptr, c.dt};
      damage::rule<D>(in, dmg, aux);
      const double cap = c.erosion < 2 ? 1.0 : 3.0;
      dmg = dmg < cap ? dmg : cap;
      if (c.lossT > 0.0 && dmg > 0.9999 && T > c.lossT) {
        for (double& x : d) x = 0.0;
        dmg = 0.9999;
      }
      if (dmg >= 1.0 && c.erosion <= 1) {
        for (double& x : d) x = 0.0;
        if (c.erosion == 1) ipFailed[i] = 1;
      }
    }
    for (int k = 0; k < 3; ++k) sig[k] = d[k] - p;
    for (int k = 3; k < 6; ++k) sig[k] = d[k];
    h[0] = epsp, h[1] = rate, h[2] = T, h[3] = dmg, h[4] = aux;
    secondHalf(i);
  }

  KORVANE_HD void secondHalf(std::uint32_t i) const {
    const std::uint32_t e = element(i);
    if (books(erosion[e], e) && work.second)
      work.energy[i] = element::energy::addStressWork(work.energy[i], stress + 6 * std::uint64_t{i},
                                                      increment + 6 * std::uint64_t{i}, work.volume[i]);
  }

  // The flow stress at the new strain (with the temperature factor) and the
  // plastic strain output.
  template <class S>
  KORVANE_HD void end(std::uint32_t i, S& s, unsigned t) const {
    if (i >= n) return;
    double* h = sv + nsv * i;
    if (s.active[t] != 0) h[6] = flow(s.A[t], gpu::lanes::powFinish(s.strainPow[t], s.strainBase[t], c.n)) * s.soft[t];
    if (plasticOut != nullptr) plasticOut[i] = static_cast<float>(h[plasticAt]);
  }
};

// Points a block of the phased form: its slots stay in the first-level
// cache on the host.
constexpr unsigned kPhasedBlock = 128;

// One thread per point, its stages one after the other (the device's form).
template <int D>
struct PointKernel {
  Update<D> u;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= u.n) return;
    Slots<1> s{};
    u.start(i, s, 0);
    u.startPowers(s, 0);
    u.yieldCheck(s, 0);
    u.strainPower(s, 0);
    u.finishStrainPower(s, 0);
    u.returnLanes(s, 0);
    u.ret(i, s, 0);
    u.strainPower(s, 0);
    u.end(i, s, 0);
  }
};

// The stages as phases of a block, the slots in its storage (the host back
// end's form: its stages of lanes vectorise over the block's points).
template <int D, unsigned B>
struct PhasedKernel {
  Update<D> u;
  static constexpr int phases = 9;
  using Shared = Slots<B>;
  KORVANE_HD void phase(int p, const gpu::Index& idx, Shared& s) const {
    const unsigned t = idx.threadIdx.x;
    const std::uint32_t i = idx.globalX();
    if (p == 0) u.start(i, s, t);
    else if (p == 1) u.startPowers(s, t);
    else if (p == 2) u.yieldCheck(s, t);
    else if (p == 3 || p == 7) u.strainPower(s, t);
    else if (p == 4) u.finishStrainPower(s, t);
    else if (p == 5) u.returnLanes(s, t);
    else if (p == 6) u.ret(i, s, t);
    else u.end(i, s, t);
  }
};

MatProperties getProp() { return MatProperties{}; }

bool supports(const double* row) {
  const int D = gpu::nint(row[79]);
  return D >= 0 && D <= 20;
}

void runMatAs(Form form, MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 8 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  const Params c = fromRow(a.matParams, p.dt);
  if (c.regScale > 0.0)
    kernelComputeRegularization(a.elementErosion, a.strain, a.elementAux, c.regScale, c.regCap, p.ipPerElement,
                                p.elementCount, p.elementType, p.maxGridSize, stream);
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  // The plastic strain output in the same pass (the registry leaves its copy
  // out for this model).
  float* plasticOut = p.plasticStrainLocation >= 0 && p.plasticStrainLocation < p.numStateVariables
                          ? a.effPlasticStrainOut
                          : nullptr;
  auto make = [&]<int D>() {
    return Update<D>{c,
                     a.ipFailed,
                     a.elementErosion,
                     a.stress,
                     a.strain,
                     a.strainIncrement,
                     a.stateVariables,
                     a.eosState,
                     a.elementAux,
                     static_cast<std::uint64_t>(p.eosId),
                     static_cast<std::uint64_t>(p.numStateVariables),
                     static_cast<std::uint32_t>(p.ipPerElement),
                     p.pointCount,
                     stressWork(a, p),
                     plasticOut,
                     p.plasticStrainLocation};
  };
  if (form == Form::phased)
    launchPointsPerRule<kPhasedBlock>(c.damageType, p.pointCount, stream, __FILE__, __LINE__,
                                      [&]<int D>() { return PhasedKernel<D, kPhasedBlock>{make.template operator()<D>()}; });
  else
    launchPointsPerRule(c.damageType, p.pointCount, stream, __FILE__, __LINE__,
                        [&]<int D>() { return PointKernel<D>{make.template operator()<D>()}; });
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  runMatAs(gpu::kHostBackEnd ? Form::phased : Form::point, a, p, stream);
}

}  // namespace material::jc
