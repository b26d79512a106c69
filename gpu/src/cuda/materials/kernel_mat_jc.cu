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

#if !defined(__CUDACC__)
#include <cstring>

#include "solver/util/lane_transpose.h"
#endif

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
  static constexpr unsigned lanes = B;
  // The bases of the temperature power, the rate logarithm and the strain
  // power, and what the lanes make of them (powLaneOrNan, logLaneOrNan).
  double softBase[B], rateBase[B], strainBase[B];
  double softPow[B], rateLog[B], strainPow[B];
  // The rate (the stored one as read, then the filtered one), the
  // temperature and rate factors, the flow stress, the trial stress's von
  // Mises value and the first plastic strain increment.
  double rate[B], soft[B], ratef[B], sy[B], se[B], dp0[B];
  // The stress as read, then the trial stress's deviator, the returned
  // deviator and the new stress; the strain increment.
  double dev[6][B], inc[6][B];
  // The plastic strain, temperature and yield stress at the start, and the
  // return's plastic strain increment and temperature.
  double epsp[B], T[B], A[B], dp[B];
  // The trace of the strain, then the volumetric strain; the volumetric
  // offset or the equation of state's pressure as read, then the pressure.
  double ev[B], p[B];
  // The damage, auxiliary and volumetric offset words of the state as read
  // (by groups of four points on the host) and the damage rule's new ones:
  // the state's first eight words go back whole.
  double dmg[B], aux[B], off[B];
  // The point's volume and stress work.
  double volume[B];
  float energy[B];
  // Whether the point is updated, yields and books its stress work.
  std::int32_t active[B], plastic[B], book[B];
};

// A point's update in stages: the reads (the stress, the increment, the
// strain's trace, the state and the stress work of the point), the start in
// lanes (the first half of the stress work, the elastic trial, the pressure
// and the bases of the first powers), the powers (and the library's values
// where the lanes left them), the yield check, the power one trial increment
// on, the return's arithmetic, the damage rule, the new stress and the second
// half of the stress work, the power at the new strain, and the stores. The
// stages of lanes have no branch and set every slot, the yielding points
// chosen by masks; the library's values and the damage rule go point by
// point, the reads and stores too (on the host by groups of four points; there
// the block's first thread runs the reads, the powers and the stores for the
// whole block).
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
  // Whether a point of code `code` in element e books its stress work.
  KORVANE_HD bool books(std::int32_t code, std::uint32_t e) const {
    return work.energy != nullptr && code == 0 && (work.first || work.second) && work.rigid[e] == 0;
  }
  // The flow stress of the hardening term's power.
  KORVANE_HD double flow(double a, double power) const { return a + (c.B != 0.0 ? c.B * power : 0.0); }

  // The stress work of one half from the slots.
  template <class S>
  KORVANE_HD static float halfWork(const S& s, unsigned t) {
    double a[6], d[6];
    for (int k = 0; k < 6; ++k) a[k] = s.dev[k][t], d[k] = s.inc[k][t];
    return element::energy::addStressWork(s.energy[t], a, d, s.volume[t]);
  }

  // The slots of a point that is not updated (eroded, or past the last
  // point): zeros, harmless for the stages of lanes.
  template <class S>
  KORVANE_HD static void idle(S& s, unsigned t) {
    for (int k = 0; k < 6; ++k) s.dev[k][t] = s.inc[k][t] = 0.0;
    s.ev[t] = s.p[t] = s.epsp[t] = s.rate[t] = s.T[t] = s.A[t] = s.volume[t] = 0.0;
    s.energy[t] = 0.0f;
  }

#if !defined(__CUDACC__)
  // flow() of four lanes, into out.
  [[gnu::always_inline]] void flow4(const soa::v4& a, const soa::v4& power, soa::v4& out) const {
    out = c.B != 0.0 ? a + c.B * power : a + 0.0;
  }
  // Whether the four points from i (a multiple of four) are points of the
  // pass and of one element, that the host reads and writes by transposes.
  bool inGroup(std::uint32_t i) const { return q % 4 == 0 && (i | 3u) < n; }
  // The six values of four points (rows six apart) into slots t .. t + 3,
  // and back.
  template <unsigned B>
  static void toLanes4(const double* src, double (&dst)[6][B], unsigned t) {
    soa::v4 a, b, c, d;
    soa::load4(src, a), soa::load4(src + 6, b), soa::load4(src + 12, c), soa::load4(src + 18, d);
    soa::transpose4(a, b, c, d);
    soa::store4(&dst[0][t], a), soa::store4(&dst[1][t], b), soa::store4(&dst[2][t], c), soa::store4(&dst[3][t], d);
    soa::v2 a2, b2, c2, d2;
    std::memcpy(&a2, src + 4, sizeof a2), std::memcpy(&b2, src + 10, sizeof b2);
    std::memcpy(&c2, src + 16, sizeof c2), std::memcpy(&d2, src + 22, sizeof d2);
    const soa::v4 ac = __builtin_shufflevector(a2, c2, 0, 1, 2, 3), bd = __builtin_shufflevector(b2, d2, 0, 1, 2, 3);
    soa::store4(&dst[4][t], __builtin_shufflevector(ac, bd, 0, 4, 2, 6));
    soa::store4(&dst[5][t], __builtin_shufflevector(ac, bd, 1, 5, 3, 7));
  }
  template <unsigned B>
  static void fromLanes4(const double (&src)[6][B], unsigned t, double* dst) {
    soa::v4 a, b, c, d;
    soa::load4(&src[0][t], a), soa::load4(&src[1][t], b), soa::load4(&src[2][t], c), soa::load4(&src[3][t], d);
    soa::transpose4(a, b, c, d);
    soa::store4(dst, a), soa::store4(dst + 6, b), soa::store4(dst + 12, c), soa::store4(dst + 18, d);
    soa::v4 x, y;
    soa::load4(&src[4][t], x), soa::load4(&src[5][t], y);
    const soa::v4 ac = __builtin_shufflevector(x, y, 0, 4, 2, 6), bd = __builtin_shufflevector(x, y, 1, 5, 3, 7);
    const soa::v2 a2 = __builtin_shufflevector(ac, ac, 0, 1), c2 = __builtin_shufflevector(ac, ac, 2, 3);
    const soa::v2 b2 = __builtin_shufflevector(bd, bd, 0, 1), d2 = __builtin_shufflevector(bd, bd, 2, 3);
    std::memcpy(dst + 4, &a2, sizeof a2), std::memcpy(dst + 10, &b2, sizeof b2);
    std::memcpy(dst + 16, &c2, sizeof c2), std::memcpy(dst + 22, &d2, sizeof d2);
  }
  // The strain's trace of four points into slots t .. t + 3.
  template <unsigned B>
  static void traceLanes4(const double* eps, double (&dst)[B], unsigned t) {
    soa::v4 a, b, c, d;
    soa::load4(eps, a), soa::load4(eps + 6, b), soa::load4(eps + 12, c), soa::load4(eps + 18, d);
    soa::transpose4(a, b, c, d);
    soa::store4(&dst[t], a + b + c);
  }

  // load for the four points i .. i + 3 of one element, into slots t .. t + 3.
  template <class S>
  void loadGroup(std::uint32_t i, S& s, unsigned t) const {
    const std::uint32_t e = element(i);
    const std::int32_t code = erosion[e];
    const bool book = books(code, e);
    for (unsigned l = 0; l < 4; ++l) s.active[t + l] = code <= 0, s.book[t + l] = book;
    if (code > 0) {
      for (unsigned l = 0; l < 4; ++l) idle(s, t + l);
      return;
    }
    toLanes4(stress + 6 * std::uint64_t{i}, s.dev, t);
    toLanes4(increment + 6 * std::uint64_t{i}, s.inc, t);
    traceLanes4(strain + 6 * std::uint64_t{i}, s.ev, t);
    const double* h = sv + nsv * i;
    soa::v4 a, b, c, d;
    soa::load4(h, a), soa::load4(h + nsv, b), soa::load4(h + 2 * nsv, c), soa::load4(h + 3 * nsv, d);
    soa::transpose4(a, b, c, d);
    soa::store4(&s.epsp[t], a), soa::store4(&s.rate[t], b), soa::store4(&s.T[t], c), soa::store4(&s.dmg[t], d);
    soa::load4(h + 4, a), soa::load4(h + nsv + 4, b), soa::load4(h + 2 * nsv + 4, c), soa::load4(h + 3 * nsv + 4, d);
    soa::transpose4(a, b, c, d);
    soa::store4(&s.aux[t], a), soa::store4(&s.A[t], b), soa::store4(&s.p[t], d), soa::store4(&s.off[t], d);
    if (eosId != 0) std::memcpy(&s.p[t], eosPressure + i, 4 * sizeof(double));
    if (book) {
      std::memcpy(&s.volume[t], work.volume + i, 4 * sizeof(double));
      std::memcpy(&s.energy[t], work.energy + i, 4 * sizeof(float));
    } else {
      for (unsigned l = 0; l < 4; ++l) s.volume[t + l] = 0.0, s.energy[t + l] = 0.0f;
    }
  }

  // store for the four points i .. i + 3 of one element, from slots t .. t + 3.
  template <class S>
  void storeGroup(std::uint32_t i, const S& s, unsigned t) const {
    const bool active = s.active[t] != 0;
    if (active) {
      fromLanes4(s.dev, t, stress + 6 * std::uint64_t{i});
      // The state's words 0 to 7 of the four points, by transposes: the
      // plastic strain, rate, temperature and damage, then the auxiliary
      // word, the yield stress at the start, the flow stress at the new
      // strain and the volumetric offset.
      double* h = sv + nsv * i;
      soa::v4 a, b, c, d;
      soa::load4(&s.strainBase[t], a), soa::load4(&s.rate[t], b), soa::load4(&s.T[t], c), soa::load4(&s.dmg[t], d);
      soa::transpose4(a, b, c, d);
      soa::store4(h, a), soa::store4(h + nsv, b), soa::store4(h + 2 * nsv, c), soa::store4(h + 3 * nsv, d);
      // The flow stress at the new strain in lanes (a small array filled
      // point by point and read as one vector would wait for the stores
      // before it).
      soa::v4 power, soft;
      soa::load4(&s.aux[t], a), soa::load4(&s.A[t], b), soa::load4(&s.off[t], d);
      soa::load4(&s.strainPow[t], power), soa::load4(&s.soft[t], soft);
      flow4(b, power, c);
      c *= soft;
      soa::transpose4(a, b, c, d);
      soa::store4(h + 4, a), soa::store4(h + nsv + 4, b), soa::store4(h + 2 * nsv + 4, c);
      soa::store4(h + 3 * nsv + 4, d);
    }
    if (s.book[t] != 0) std::memcpy(work.energy + i, &s.energy[t], 4 * sizeof(float));
    if (plasticOut != nullptr) {
      float o[4];
      if (active && plasticAt == 0)
        for (unsigned l = 0; l < 4; ++l) o[l] = static_cast<float>(s.strainBase[t + l]);
      else
        for (unsigned l = 0; l < 4; ++l) o[l] = static_cast<float>(sv[nsv * (i + l) + plasticAt]);
      std::memcpy(plasticOut + i, o, sizeof o);
    }
  }
#endif

  // What the update reads of a point; an eroded point (or a thread past the
  // last point) reads nothing and takes zeros. (The host reads a block's
  // groups of four points of one element together: loadBlock.)
  template <class S>
  KORVANE_HD void load(std::uint32_t i, S& s, unsigned t) const {
    const std::uint32_t e = element(i);
    const std::int32_t code = i < n ? erosion[e] : 1;
    s.active[t] = code <= 0;
    s.book[t] = 0;
    if (code > 0) {
      idle(s, t);
      return;
    }
    const double* sig = stress + 6 * std::uint64_t{i};
    const double* d = increment + 6 * std::uint64_t{i};
    const double* eps = strain + 6 * std::uint64_t{i};
    const double* h = sv + nsv * i;
    for (int k = 0; k < 6; ++k) s.dev[k][t] = sig[k], s.inc[k][t] = d[k];
    s.ev[t] = eps[0] + eps[1] + eps[2];
    s.epsp[t] = h[0], s.rate[t] = h[1], s.T[t] = h[2], s.A[t] = h[5];
    s.p[t] = eosId != 0 ? eosPressure[i] : h[7];
    s.volume[t] = 0.0;
    s.energy[t] = 0.0f;
    if (books(code, e)) {
      s.book[t] = 1;
      s.volume[t] = work.volume[i];
      s.energy[t] = work.energy[i];
    }
  }

  // The first half of the stress work, the elastic trial stress, its
  // deviator and von Mises value, the step's strain rate, the pressure and
  // the bases of the first powers.
  template <class S>
  KORVANE_HD void start(S& s, unsigned t) const {
    using gpu::lanes::maskOf;
    using gpu::lanes::pick;
    if (work.first) s.energy[t] = halfWork(s, t);
    const std::uint64_t active = maskOf(s.active[t] != 0);
    double trial[6], d[6];
    for (int k = 0; k < 6; ++k) trial[k] = s.dev[k][t], d[k] = s.inc[k][t];
    double now;
    device::elasticTrial<1, 0, 1>(d, trial, &now, c.G, c.K, c.dt);
    const double m = (trial[0] + trial[1] + trial[2]) / 3.0;
    const double dev[6] = {trial[0] - m, trial[1] - m, trial[2] - m, trial[3], trial[4], trial[5]};
    for (int k = 0; k < 6; ++k) s.dev[k][t] = dev[k];
    s.se[t] = device::mises(dev);
    // Without a time step (the start-up step) the stored rate is kept: the
    // round-off increment over 1e-20 would be a huge rate.
    const double stored = s.rate[t];
    const double rate = c.dt > 1e-20 ? 0.1 * now + 0.9 * stored : stored;
    const double T = s.T[t];
    s.rate[t] = rate;
    // The thermal strain of the temperature at the start.
    const double ev = s.ev[t] - c.alpha * (T - c.Tref);
    s.ev[t] = ev;
    s.p[t] = eosId != 0 ? s.p[t] : -c.K * (ev + s.p[t]);
    const bool hot = (c.m != 0.0) & (T > c.Troom), fast = c.rateOffset + rate > c.refRate;
    s.softBase[t] = pick(maskOf(hot) & active, (T - c.Troom) / (c.Tmelt - c.Troom), 1.0);
    s.rateBase[t] = pick(maskOf(fast) & active, (c.rateOffset + rate) / c.refRate, 1.0);
    s.strainBase[t] = pick(active, s.epsp[t], 1.0);
  }

  template <class S>
  KORVANE_HD void startPowers(S& s, unsigned t) const {
    s.softPow[t] = gpu::lanes::powLaneOrNan(s.softBase[t], c.m);
    s.rateLog[t] = gpu::lanes::logLaneOrNan(s.rateBase[t]);
    s.strainPow[t] = gpu::lanes::powLaneOrNan(s.strainBase[t], c.n);
  }

  // The library's values where the lanes left the first powers to it.
  template <class S>
  KORVANE_HD void finishStartPowers(S& s, unsigned t) const {
    s.softPow[t] = gpu::lanes::powFinish(s.softPow[t], s.softBase[t], c.m);
    s.rateLog[t] = gpu::lanes::logFinish(s.rateLog[t], s.rateBase[t]);
    s.strainPow[t] = gpu::lanes::powFinish(s.strainPow[t], s.strainBase[t], c.n);
  }

  // The temperature and rate factors, the flow stress and the yield check.
  template <class S>
  KORVANE_HD void yieldCheck(S& s, unsigned t) const {
    using gpu::lanes::maskOf;
    using gpu::lanes::pick;
    const double epsp = s.strainBase[t], T = s.T[t], rate = s.rate[t];
    const double v = c.softScale - c.softSlope * s.softPow[t];
    const bool hot = (c.m != 0.0) & (T > c.Troom);
    double soft = pick(maskOf(hot), v > 0.0001 ? v : 0.0001, 1.0);
    soft = soft > c.minSoft ? soft : c.minSoft;
    const bool fast = c.rateOffset + rate > c.refRate;
    const double ratef = pick(maskOf(fast), 1.0 + c.C * s.rateLog[t], 1.0);
    const double sy = flow(s.A[t], s.strainPow[t]) * soft * ratef;
    const double se = s.se[t];
    s.soft[t] = soft, s.ratef[t] = ratef, s.sy[t] = sy;
    const bool plastic = (s.active[t] != 0) & (se > 1.00001 * sy);
    const double dp0 = (se - sy) / (3.0 * c.G);
    s.plastic[t] = plastic;
    s.dp0[t] = dp0;
    s.strainBase[t] = pick(maskOf(plastic), epsp + dp0, 1.0);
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

  // The damage rule of an updated point (none for rule 0): its damage and
  // auxiliary state, the deviator of a failed point and its failure.
  template <class S>
  KORVANE_HD void damageRule(std::uint32_t i, S& s, unsigned t) const {
    if constexpr (D > 0) {
      if (s.active[t] == 0) return;
      double* h = sv + nsv * i;
      const double* eps = strain + 6 * std::uint64_t{i};
      double dmg = h[3], aux = h[4];
      double d[6];
      for (int k = 0; k < 6; ++k) d[k] = s.dev[k][t];
      const double dp = s.dp[t], T = s.T[t];
      const std::uint32_t e = element(i);
      const double dpr = c.regScale != 0.0 ? dp * (1.0 + static_cast<double>(regFactor[e])) : dp;
      damage::Input in{c.d, {d[0], d[1], d[2], d[3], d[4], d[5]}, s.p[t], s.strainBase[t], dpr, s.rate[t], T, s.ev[t],
                       eps, nullptr, c.dt};
      damage::rule<D>(in, dmg, aux);
      // Under node splitting D grows past 1, as on the host path.
      if (c.erosion < 2) dmg = dmg < 1.0 ? dmg : 1.0;
      if (c.lossT > 0.0 && dmg > 0.9999 && T > c.lossT) {
        for (double& x : d) x = 0.0;
        dmg = 0.9999;
      }
      if (dmg >= 1.0 && c.erosion <= 1) {
        for (double& x : d) x = 0.0;
        if (c.erosion == 1) ipFailed[i] = 1;
      }
      for (int k = 0; k < 6; ++k) s.dev[k][t] = d[k];
      h[3] = dmg, h[4] = aux;
      s.dmg[t] = dmg, s.aux[t] = aux;
    } else {
      (void)i, (void)s, (void)t;
    }
  }

  // The new stress and the second half of the stress work; the points not
  // updated take the harmless base of one for the last power.
  template <class S>
  KORVANE_HD void newStress(S& s, unsigned t) const {
    const double p = s.p[t];
    for (int k = 0; k < 3; ++k) s.dev[k][t] = s.dev[k][t] - p;
    if (work.second) s.energy[t] = halfWork(s, t);
    s.strainBase[t] = gpu::lanes::pick(gpu::lanes::maskOf(s.active[t] != 0), s.strainBase[t], 1.0);
  }

#if !defined(__CUDACC__)
  // The host's block-wide forms of the stages below: the block's first
  // thread runs them for all of its points (the others have nothing left to
  // do), so a stage whose values the block does not need is left out whole,
  // and the loops over the points run without a test a point.

  // Whether some value of a block's slot is not a number (a power the lanes
  // left to the library).
  template <unsigned B>
  static bool anyNan(const double (&x)[B]) {
    std::int32_t r = 0;
    for (unsigned l = 0; l < B; ++l) r |= x[l] != x[l];
    return r != 0;
  }

  // f of each of a block's values; where they are all the same (bases of
  // one in a block without a hot point or yielding point, plastic strains of
  // zero in a block that never yielded) f is taken once.
  template <unsigned B, class F>
  static void ofBlock(const double (&x)[B], double (&out)[B], F f) {
    const std::uint64_t first = gpu::lanes::bitsOf(x[0]);
    std::uint64_t other = 0;
    for (unsigned l = 0; l < B; ++l) other |= gpu::lanes::bitsOf(x[l]) ^ first;
    if (other == 0) {
      const double v = f(x[0]);
      for (unsigned l = 0; l < B; ++l) out[l] = v;
      return;
    }
    for (unsigned l = 0; l < B; ++l) out[l] = f(x[l]);
  }

  // The points of a block from i0 by groups of four points of one element
  // (group(i, t)), other points one by one (point(i, l)).
  template <unsigned B, class Group, class Single>
  void eachOfBlock(std::uint32_t i0, Group group, Single point) const {
    if (q % 4 == 0 && i0 + B <= n) {
      for (unsigned t = 0; t < B; t += 4) group(i0 + t, t);
      return;
    }
    for (unsigned t = 0; t < B; t += 4) {
      if (inGroup(i0 + t)) group(i0 + t, t);
      else
        for (unsigned l = t; l < t + 4; ++l) point(i0 + l, l);
    }
  }
  // The reads of a block: its groups of four points of one element
  // together, other points one by one.
  template <unsigned B>
  void loadBlock(std::uint32_t i0, Slots<B>& s) const {
    eachOfBlock<B>(
        i0, [&](std::uint32_t i, unsigned t) { loadGroup(i, s, t); },
        [&](std::uint32_t i, unsigned l) { load(i, s, l); });
  }
  template <unsigned B>
  void startPowersBlock(Slots<B>& s) const {
    const double m = c.m;
    ofBlock(s.softBase, s.softPow, [m](double x) { return gpu::lanes::powLaneOrNan(x, m); });
    ofBlock(s.rateBase, s.rateLog, [](double x) { return gpu::lanes::logLaneOrNan(x); });
    strainPowerBlock(s);
  }
  template <unsigned B>
  void strainPowerBlock(Slots<B>& s) const {
    const double n = c.n;
    ofBlock(s.strainBase, s.strainPow, [n](double x) { return gpu::lanes::powLaneOrNan(x, n); });
  }
  template <unsigned B>
  void finishStartPowersBlock(Slots<B>& s) const {
    if (anyNan(s.softPow))
      for (unsigned t = 0; t < B; ++t) s.softPow[t] = gpu::lanes::powFinish(s.softPow[t], s.softBase[t], c.m);
    if (anyNan(s.rateLog))
      for (unsigned t = 0; t < B; ++t) s.rateLog[t] = gpu::lanes::logFinish(s.rateLog[t], s.rateBase[t]);
    finishStrainPowerBlock(s);
  }
  template <unsigned B>
  void finishStrainPowerBlock(Slots<B>& s) const {
    if (anyNan(s.strainPow))
      for (unsigned t = 0; t < B; ++t) s.strainPow[t] = gpu::lanes::powFinish(s.strainPow[t], s.strainBase[t], c.n);
  }
  // The stores of a block, as loadBlock read it.
  template <unsigned B>
  void storeBlock(std::uint32_t i0, const Slots<B>& s) const {
    eachOfBlock<B>(
        i0, [&](std::uint32_t i, unsigned t) { storeGroup(i, s, t); },
        [&](std::uint32_t i, unsigned l) { store(i, s, l); });
  }
#endif

  // The stress, the state (with the flow stress at the new strain and the
  // temperature factor), the stress work and the plastic strain output. (The
  // host writes a block's groups of four as it read them: storeBlock.)
  template <class S>
  KORVANE_HD void store(std::uint32_t i, const S& s, unsigned t) const {
    if (i >= n) return;
    double* h = sv + nsv * i;
    if (s.active[t] != 0) {
      double* sig = stress + 6 * std::uint64_t{i};
      for (int k = 0; k < 6; ++k) sig[k] = s.dev[k][t];
      h[0] = s.strainBase[t], h[1] = s.rate[t], h[2] = s.T[t];
      h[6] = flow(s.A[t], s.strainPow[t]) * s.soft[t];
    }
    if (s.book[t] != 0) work.energy[i] = s.energy[t];
    if (plasticOut != nullptr) plasticOut[i] = static_cast<float>(h[plasticAt]);
  }
};

// Points a block of the phased form: its slots (some 17 kB) stay in the
// first-level cache on the host, beside the rows its reads bring in.
constexpr unsigned kPhasedBlock = 64;

// One thread per point, its stages one after the other (the device's form).
template <int D>
struct PointKernel {
  Update<D> u;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= u.n) return;
    Slots<1> s{};
    u.load(i, s, 0);
    u.start(s, 0);
    u.startPowers(s, 0);
    u.finishStartPowers(s, 0);
    u.yieldCheck(s, 0);
    u.strainPower(s, 0);
    u.finishStrainPower(s, 0);
    u.returnLanes(s, 0);
    u.damageRule(i, s, 0);
    u.newStress(s, 0);
    u.strainPower(s, 0);
    u.finishStrainPower(s, 0);
    u.store(i, s, 0);
  }
};

// The stages as phases of a block, the slots in its storage (the host back
// end's form: its stages of lanes vectorise over the block's points).
template <int D, unsigned B>
struct PhasedKernel {
  Update<D> u;
  static constexpr int phases = 13;
  static constexpr gpu::Dim hostBlock{B, 1};
  using Shared = Slots<B>;
  KORVANE_HD void phase(int p, const gpu::Index& idx, Shared& s) const {
    const unsigned t = idx.threadIdx.x;
    const std::uint32_t i = idx.globalX();
#if !defined(__CUDACC__)
    if constexpr (B % 4 == 0) {
      if (p == 0 || p == 2 || p == 3 || p == 5 || p == 6 || p == 10 || p == 11 || p == 12) {
        if (t != 0) return;
        if (p == 0) u.loadBlock(i, s);
        else if (p == 2) u.startPowersBlock(s);
        else if (p == 3) u.finishStartPowersBlock(s);
        else if (p == 5 || p == 10) u.strainPowerBlock(s);
        else if (p == 6 || p == 11) u.finishStrainPowerBlock(s);
        else u.storeBlock(i, s);
        return;
      }
    }
#endif
    if (p == 0) u.load(i, s, t);
    else if (p == 1) u.start(s, t);
    else if (p == 2) u.startPowers(s, t);
    else if (p == 3) u.finishStartPowers(s, t);
    else if (p == 4) u.yieldCheck(s, t);
    else if (p == 5 || p == 10) u.strainPower(s, t);
    else if (p == 6 || p == 11) u.finishStrainPower(s, t);
    else if (p == 7) u.returnLanes(s, t);
    else if (p == 8) u.damageRule(i, s, t);
    else if (p == 9) u.newStress(s, t);
    else u.store(i, s, t);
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
