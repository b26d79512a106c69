/*
 * Carries one smoothed particle through one step of its material law. A model's fromProps turns
 * the property table into a record of floats, and its update takes that record together with an
 * SphPoint, which points at the particle's own components in the shared arrays. The strain
 * increments have to be in place first; the solid models add them to the stored deviator, scale
 * this trial stress back to a strength set by pressure, rate, temperature or damage, and store
 * stress, pressure and history over the old values, so an update may run once per particle and
 * step. The history slots join the steps: 2 holds damage or failure, 7 the volumetric strain, 10
 * and 11 energy and work, while a slot such as 15 changes its meaning with the model. Slot 14 is a
 * pressure that the updates read and do not write.
 */
#pragma once

// Material models of the smoothed particles as device functions of one
// particle: the records a launcher hands over, the curve lookup, and the
// fluid and Johnson-Cook updates. A particle's state variables are the
// components c * S + k of the history block (slot numbers as in
// particle_sph.h); stresses are deviatoric, the pressure is compression
// positive; every quantity is a float, some intermediate ones double.

#include <cmath>
#include <cstdint>

#include "gpu/device_math.h"
#include "gpu/kernel.h"
#include "gpu/particle_sph.h"
#include "gpu/runtime.h"

namespace particles {

// Arrays of one material and step; all but the first and the two curve
// tables are device arrays already advanced to the material's first
// particle, except velGrad, positions (advanced to the first smoothed
// particle), historyBase and the pass-through ones of the velocity gradient.
struct ParticlesMatArray {
  // The fromProps functions index this table up to entry 199, so a shorter one would be read past
  // its end.
  const double* matProps = nullptr;  // host, 200 values
  const std::int32_t* curveIndex = nullptr;
  // Pairs of x and y: point n, counted from 1 over all the curves, has its x at 2 (n - 1) and its
  // y right after it.
  const double* curveData = nullptr;
  const std::uint32_t* neighbourList = nullptr;
  std::uint32_t* status = nullptr;
  float* velGrad = nullptr;
  const float* positions = nullptr;
  const float* velocities = nullptr;
  const float* impulseWeight = nullptr;
  float* extraForce = nullptr;
  const float* smoothingLength = nullptr;
  float* surfaceOut = nullptr;
  float* smoothDisplacement = nullptr;
  float* volStrainInc = nullptr;
  float* initialPressure = nullptr;
  float* sphKernelSum = nullptr;
  float* pressure = nullptr;
  float* devStrainInc = nullptr;
  float* viscousStress = nullptr;
  float* stress = nullptr;
  float* history = nullptr;
  float* historyBase = nullptr;
  const float* maxDepth = nullptr;
  const std::int32_t* reducedFlag = nullptr;
};

// Sizes and steps of one material's pass. count limits the particles that are visited, while S
// spaces the components of a particle, so the two must not be exchanged even when one material
// owns all the smoothed particles.
struct ParticlesMatParam {
  std::uint64_t count = 0;         // particles of the material
  std::uint64_t materialCount = 0;
  std::uint64_t particleCount = 0;
  std::uint64_t S = 0;             // smoothed particles of the module: the stride
  std::uint64_t start = 0;         // smoothed index of the material's first particle
  std::uint64_t maxNeighbours = 0;
  std::uint32_t symmetry = 0;
  float dt = 0.0f;
  float dtPrevious = 0.0f;
  // Fully failed particles are switched off by the models that erode; false
  // for the particles of eroded elements, which go on failed.
  bool erodes = true;
};

// Curve c (0-based) at x: linear between the points that bracket x, along
// the first or last segment outside them. Table entries 10 c + 1 and
// 10 c + 2 are the curve's first and last point numbers (from 1).
KORVANE_HD inline float sphCurve(const std::int32_t* index, const double* data, int c, float x) {
  // With F = 5 and L = 8 the curve's four points occupy data[8] to data[15].
  const int F = index[10 * c + 1], L = index[10 * c + 2];
  // Starting from L makes an x beyond the last point use the last segment. The search begins at F
  // + 1, so an x before the first point gets k = F + 1 and runs back along the first segment.
  int k = L;
  for (int n = F + 1; n <= L; ++n)
    if (data[2 * (n - 1)] >= x) {
      k = n;
      break;
    }
  // Reached when the curve has a single point: its value then holds for every x, and the segment
  // below, which would need a point before it, is not formed.
  if (k <= F) return static_cast<float>(data[2 * (F - 1) + 1]);
  // For the points (0, 10) and (2, 20), x = 1 gives t = 0.5 and 15, and x = -1 gives t = -0.5 and
  // 5.
  const double x0 = data[2 * (k - 2)], y0 = data[2 * (k - 2) + 1], x1 = data[2 * (k - 1)], y1 = data[2 * (k - 1) + 1];
  // Two points with the same x would divide by zero; t = 1 takes the value of the later one.
  const double t = x1 != x0 ? (x - x0) / (x1 - x0) : 1.0;
  return static_cast<float>(y0 * (1.0 - t) + y1 * t);
}

// Equivalent deviatoric strain rate of an increment (tensor shears).
KORVANE_HD inline float sphStrainRate(const float* de, float dt) {
  // The tensor shears stand for two equal off-diagonal entries, hence twice the factor of the
  // normal terms. A stretch of (e, -e/2, -e/2) gives 2/3 * 1.5 e^2 = e^2, so the rate is e / dt.
  const float a = 2.0f / 3.0f * (de[0] * de[0] + de[1] * de[1] + de[2] * de[2]) +
                  4.0f / 3.0f * (de[3] * de[3] + de[4] * de[4] + de[5] * de[5]);
  // dt is not tested here, so it must be positive; callers that may meet a zero step have to check
  // it first.
  return static_cast<float>(std::sqrt(static_cast<double>(a)) / dt);
}

// One particle's view of its arrays.
struct SphPoint {
  // These are pointers into the particle arrays and not copies: an update has to load an old value
  // into a local before it stores the new one.
  float* s;           // 6 deviatoric stress components, stride S
  const float* de;    // 6 deviatoric strain increments, stride S
  float* h;           // state variables, stride S
  float* viscous;     // 6 accumulated elastic strains (fluid), stride S
  // Positive in expansion, so that the pressure falls by the bulk modulus times this value.
  float* dEv;         // volumetric strain increment
  // In the fluid, tabulated metal and HSS models this includes the viscous pressure of the last
  // step, which they also keep in slot 12 to take it out again.
  float* p;           // pressure
  std::uint32_t* status;
  float l;            // length scale (fourth component of the position)
  std::uint64_t S;
  // Returns a reference, so the same call reads and writes the slot. With S = 1000, slot 7 lies
  // 7000 floats after h.
  KORVANE_HD float& H(int slot) const { return h[static_cast<std::uint64_t>(slot) * S]; }
};

// ---------------------------------------------------------------- fluid
namespace mat_fluid {

// gamma and grueneisen select the equation of state: gamma = 0 is linear in the volume change,
// both nonzero is the shock form with an energy term, and gamma alone is the power law of the
// density ratio.
struct SphMatParams {
  float rho, K, eta, pMin, G, tauMax, cq, gamma, grueneisen, dt;
};

// The values are matched to the members by position, so a change of the member order needs the
// same change in this list.
KORVANE_HD inline SphMatParams fromProps(const double* p, float dt) {
  return SphMatParams{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]),
                      static_cast<float>(p[3]), static_cast<float>(p[196]), static_cast<float>(p[7]),
                      static_cast<float>(p[9]), static_cast<float>(p[198]), static_cast<float>(p[199]), dt};
}

// Dev: with the viscous and elastic deviatoric stress.
template <bool Dev>
KORVANE_HD inline void update(const SphMatParams& c, const SphPoint& q) {
  const float dEv = *q.dEv;
  const float ev = q.H(7) + dEv;
  const float qOld = q.H(12);
  // The stored pressure contains the viscous part of the last step. Without taking it out, the
  // equation of state would integrate that part as if it were elastic pressure.
  const float P0 = *q.p - qOld;
  float P, e = q.H(10), Keff = c.K, cav = q.H(15);
  if (c.gamma == 0.0f) {
    P = P0 - c.K * dEv;
    // Tension cut. The strain at which the pressure first drops below pMin is kept in cav, and
    // while the strain stays beyond it the pressure is held at pMin even if the increments turn to
    // compression.
    if (P < c.pMin || (cav > 0.0f && ev > cav)) {
      if (cav == 0.0f) cav = ev;
      P = c.pMin;
    }
    P = P > c.pMin ? P : c.pMin;
    // Elastic energy per volume of a linear law, P^2 / (2 K), taken from the pressure after the
    // cut.
    e = static_cast<float>(static_cast<double>(P) * P / (2.0 * c.K));
  } else if (c.grueneisen != 0.0f) {
    // Relative density change, positive in compression: ev = -0.1 gives mu = 0.105.
    const float mu = std::exp(-ev) - 1.0f;
    if (mu > 0.0f) {
      // The new pressure depends on the energy, and the energy on the work of the new pressure.
      // The work is therefore added in two halves: this one with the old pressure, the second, c2,
      // with the provisional pressure ps.
      const float b = -dEv * P0 / 2.0f;
      const float e1 = e + b;
      const float d1 = gpu::maxf(0.01f, 1.0f - c.gamma * mu);
      const float d2 = gpu::maxf(0.01f, 1.0f - c.grueneisen * mu / 2.0f);
      // K stiffened by the compression. The floors in d1 and d2 keep the quotient finite near the
      // limit density and the cap holds it at nine times K. With gamma = 1.5, grueneisen = 1 and
      // mu = 0.1, d1 = 0.85 and d2 = 0.95, which gives about 1.71 K.
      Keff = c.K * gpu::minf(9.0f, d2 * (2.0f * c.gamma * mu / d1 + d2) / (d1 * d1));
      const float ps = P0 + c.grueneisen * b - (1.0f + mu) * dEv * Keff;
      const float c2 = -dEv * ps / 2.0f;
      P = ps + c.grueneisen * c2;
      e = gpu::maxf(0.0f, e1 + c2);
      // The stiffened modulus serves the pressure step; the sound speed in the viscosity below
      // goes back to K.
      Keff = c.K;
    } else {
      // In expansion the pressure follows the total volume change and not the old pressure, and
      // the stored energy starts again from zero.
      P = gpu::maxf(mu * c.K, c.pMin);
      e = 0.0f;
    }
  } else {
    const float rr = std::exp(-ev);
    // Density ratio at which the power reaches 2.25. Beyond it the pressure goes on along a
    // straight line of slope 10 K, which joins at the same value and keeps the power from running
    // away. For gamma = 7 the ratio is about 1.123.
    const float rl = 1.0f / c.gamma != 0.0f ? std::pow(2.25f, 1.0f / c.gamma) : 1.0f;
    const float r = rr < rl ? rr : rl;
    const float rg = std::pow(r, c.gamma);
    const float PT = gpu::maxf(c.pMin, c.K / c.gamma * (rg - 1.0f));
    P = rr > rl ? PT + 10.0f * c.K * (rr - rl) : PT;
    // The power uses the limited ratio, so for a positive gamma the modulus stays at or below 2.25
    // K and the sound speed at or below 1.5 times its value at rest.
    Keff = c.K * rg;
    // Work of the pressure over the step, as the mean of old and new pressure times the volume
    // change; compression raises the energy.
    e = static_cast<float>(e - 0.5 * (static_cast<double>(P) + P0) * dEv);
  }
  // A vanishing step gives no rate, and so no viscous pressure, in place of a division by zero.
  const float rate = c.dt > 1e-19f ? dEv / c.dt : 0.0f;
  const float cs = std::sqrt(Keff / c.rho);
  // Viscous pressure against the motion: a compression has a negative rate and gives a positive
  // qv. The term quadratic in the rate acts in compression alone, the linear one in both
  // directions.
  float qv = -c.rho * q.l * (1.5f * q.l * gpu::maxf(-rate, 0.0f) + 0.12f * cs) * rate;
  if (c.cq > 0.0f) qv *= c.cq;
  float seq = q.H(1);
  float failed = q.H(2);
  if constexpr (Dev) {
    // A failed particle and a zero step skip the whole block, so the stored deviator stays as it
    // is; for a failed particle that is the zero written at failure.
    if (c.dt > 1e-19f && failed < 1.0f) {
      float s[6];
      for (int k = 0; k < 6; ++k) {
        const float d = q.de[k * q.S];
        s[k] = 2.0f * c.eta / c.dt * d;
        if (c.G > 0.0f) {
          // The elastic part is rebuilt from the accumulated strain, not added to the stored
          // stress, because the stored stress also contains the viscous part, which must not
          // accumulate.
          const float a = q.viscous[k * q.S] + d;
          q.viscous[k * q.S] = a;
          s[k] += 2.0f * c.G * a;
        }
      }
      seq = sphMises(s);
      // Above tauMax the particle loses its whole deviator at once. The flag in slot 2 then keeps
      // this block closed in the later steps.
      if (c.tauMax > 0.0f && seq > c.tauMax) {
        for (float& x : s) x = 0.0f;
        failed = 1.0f;
      }
      for (int k = 0; k < 6; ++k) q.s[k * q.S] = s[k];
    }
  }
  *q.p = P + qv;
  q.H(1) = seq;
  q.H(2) = failed;
  q.H(7) = ev;
  q.H(10) = e > 0.0f ? e : 0.0f;
  // Work of the viscous pressure, with the mean of its old and new value; kept apart from the
  // elastic energy in slot 10.
  q.H(11) = static_cast<float>(q.H(11) - 0.5 * (static_cast<double>(qOld) + qv) * dEv);
  q.H(12) = qv;
  q.H(15) = cav;
}

}  // namespace mat_fluid

// ---------------------------------------------------------- Johnson-Cook
namespace mat_jc {

// Flow stress theta * R * (A + B e^n), with temperature and rate factors. f holds the nine
// parameters that failureCriteria reads according to failure.
struct SphMatParams {
  float rho, A, B, n, C, m, T0, Tm, rate0, rateAdd, d, e, thetaMin, G, K, c, chi;
  std::int32_t failure, erosion;
  float f[9];
  float dt;
};

KORVANE_HD inline SphMatParams fromProps(const double* p, float dt) {
  SphMatParams c{};
  auto F = [&](int k) { return static_cast<float>(p[k]); };
  c.rho = F(0), c.A = F(6), c.B = F(7), c.n = F(8), c.C = F(9), c.m = F(10), c.T0 = F(11), c.Tm = F(12);
  c.rate0 = F(13), c.rateAdd = F(14), c.d = F(16), c.e = F(17), c.thetaMin = F(19), c.G = F(196), c.K = F(197);
  c.c = F(71), c.chi = F(73), c.failure = gpu::nint(p[79]), c.erosion = gpu::nint(p[80]);
  for (int k = 0; k < 9; ++k) c.f[k] = F(81 + k);
  c.dt = dt;
  return c;
}

}  // namespace mat_jc

// Largest principal value of a symmetric tensor (closed form from its
// invariants).
KORVANE_HD inline float largestPrincipal(const float* s) {
  // The work is done on the deviator a, b, c with the shears in the order 12, 23, 13; J3 below
  // depends on that order. For s = (3, 0, 0) the mean is 1, J2 = 3, J3 = 2 and r = 1, so the angle
  // is 0 and the result 1 + 2 = 3.
  const double m = (static_cast<double>(s[0]) + s[1] + s[2]) / 3.0;
  const double a = s[0] - m, b = s[1] - m, c = s[2] - m;
  const double J2 = 0.5 * (a * a + b * b + c * c) + static_cast<double>(s[3]) * s[3] +
                    static_cast<double>(s[4]) * s[4] + static_cast<double>(s[5]) * s[5];
  // A purely hydrostatic tensor has three equal principal values; leaving here also avoids the
  // division by J2.
  if (J2 <= 0.0) return static_cast<float>(m);
  const double J3 = a * (b * c - static_cast<double>(s[4]) * s[4]) -
                    s[3] * (static_cast<double>(s[3]) * c - static_cast<double>(s[4]) * s[5]) +
                    s[5] * (static_cast<double>(s[3]) * s[4] - b * s[5]);
  double r = J3 / 2.0 * std::pow(3.0 / J2, 1.5);
  // Rounding can carry r slightly past 1 in size, where acos would return a NaN.
  r = r > 1.0 ? 1.0 : (r < -1.0 ? -1.0 : r);
  const double th = std::acos(r) / 3.0;
  // The angle lies between 0 and 60 degrees, the range in which this cosine gives the largest of
  // the three roots.
  return static_cast<float>(m + 2.0 * std::sqrt(J2 / 3.0) * std::cos(th));
}

// The failure criteria shared by the metal models: model 1 (failure strain),
// 2 (principal stress), 5 (strain limits). v is the volumetric strain the
// strain limit reads.
// The tabulated metal also passes its damage freeze flag h21, its
// broken-neighbour flag h22 and its length scale l (others: 0, 0, 0).
KORVANE_HD inline void failureCriteria(int model, const float* f, const float* s, float seq, float pref, float dp,
                                       float T, float epsp, float v, float dt, float& w1, float& w2, float& D,
                                       bool metal = false, float h21 = 0.0f, float h22 = 0.0f, float l = 0.0f) {
  // D is rebuilt from the accumulators w1 and w2, which the caller must store from step to step.
  // Under any other model number all three come back as they were passed in.
  if (model == 1) {
    if (seq > 0.0f && dp > 0.0f) {
      const float rate = dp / dt;
      // The rate factor acts above the reference rate f[5] alone, so slow loading is not given a
      // logarithm below zero.
      const float Rf = (f[3] != 0.0f && rate > f[5]) ? 1.0f + f[3] * std::log(rate / f[5]) : 1.0f;
      const float Tf = (f[4] != 0.0f && f[7] > f[6]) ? 1.0f + f[4] * (T - f[6]) / (f[7] - f[6]) : 1.0f;
      // pref is positive in compression, so with a positive f[2] pressure raises the failure
      // strain; f[8] is its lower bound. With f[0] = 0.1, f[1] = 0.2, f[2] = 1.5, pref / seq = 1/3
      // and both factors 1, ef is about 0.43 and dp = 0.01 adds about 0.023 to w1.
      const float ef = gpu::maxf(f[8], Rf * Tf * (f[0] + f[1] * std::exp(f[2] * pref / seq)));
      w1 += dp / ef;
      D = gpu::minf(1.0f, w1);
    }
  } else if (model == 2) {
    // The deviator's largest value less the pressure is the largest total principal stress,
    // positive in tension.
    float s1 = largestPrincipal(s) - pref;
    // Next to a broken neighbour a tensile pref raises the stress by 2 |pref| f[0] l / f[1], more
    // for a larger length scale.
    if (metal && h22 >= 1.0f && f[1] > 0.0f && pref < 0.0f) s1 += -2.0f * pref * f[0] * l / f[1];
    const bool frozen = metal && h21 != 0.0f;
    // Plastic work of the tensile principal stress against the limit f[0]; it grows only while the
    // particle flows under tension.
    if (f[0] > 0.0f && s1 > 0.0f && dp > 0.0f && !frozen) w1 += dp * s1 / f[0];
    // Damage by time under stress, without any plastic flow. Just above the threshold f[2] it
    // takes the time f[3] to reach 1; at twice the threshold with f[4] = 2 it takes a quarter of
    // that.
    if (f[2] > 0.0f && s1 + f[5] * pref > f[2] && !frozen) w2 += std::pow((s1 + f[5] * pref) / f[2], f[4]) * dt / f[3];
    if (f[6] > 0.0f && epsp > f[6]) w1 = 1.0f;
    D = gpu::minf(1.0f, gpu::maxf(w1, w2));
  } else if (model == 5) {
    // The strain limits do not add up over the steps: w1 keeps the largest ratio seen. f[3] may
    // have either sign, so f[3] = -0.2 limits compression, and v = -0.1 gives 0.5.
    if (f[3] != 0.0f) w1 = gpu::maxf(w1, v / f[3]);
    if (f[4] > 0.0f) w1 = gpu::maxf(w1, epsp / f[4]);
    D = gpu::minf(1.0f, w1);
  }
}

namespace mat_jc {

KORVANE_HD inline void update(const SphMatParams& c, const SphPoint& q) {
  float s[6], de[6];
  // Elastic trial: the whole strain increment is first taken as elastic, and the excess over the
  // yield stress is removed below.
  for (int k = 0; k < 6; ++k) de[k] = q.de[k * q.S], s[k] = q.s[k * q.S] + 2.0f * c.G * de[k];
  // Any mean part that the stored stress or the increment brought along is taken out, since the
  // hydrostatic part lives in the pressure alone.
  const float mean = (s[0] + s[1] + s[2]) / 3.0f;
  for (int k = 0; k < 3; ++k) s[k] -= mean;
  double seq = sphMises(s);
  const float ev = q.H(7) + *q.dEv;
  float epsp = q.H(0), T = q.H(3), D = q.H(2), w1 = q.H(5), w2 = q.H(6), rate = q.H(9), W = q.H(11);
  float theta = 1.0f;
  if (c.m != 0.0f && T > c.T0) {
    // Temperature scaled from 0 at T0 to 1 at Tm. The floors on theta keep the flow stress above
    // zero near melting, which the scaling of the stress relies on.
    const double Ts = (T - c.T0) / (c.Tm - c.T0);
    const double v = c.d - c.e * std::pow(Ts, static_cast<double>(c.m));
    theta = static_cast<float>(v > 1e-4 ? v : 1e-4);
  }
  theta = gpu::maxf(theta, c.thetaMin);
  float R = 1.0f;
  if (c.C != 0.0f) {
    // The rate is smoothed over the steps in slot 9, which damps noise in the strain increments: a
    // jump from 0 to 1000 enters the first step as 100.
    rate = static_cast<float>(0.9 * rate + 0.1 * static_cast<double>(sphStrainRate(de, c.dt)));
    const float r = c.rateAdd + rate;
    if (r > c.rate0) R = 1.0f + c.C * std::log(r / c.rate0);
  }
  // A nonzero slot 15 gives this particle its own initial yield stress in place of the material's.
  const float A = q.H(15) != 0.0f ? q.H(15) : c.A;
  auto flow = [&](float e) { return theta * R * (A + c.B * (c.n == 0.0f ? 1.0f : std::pow(e, c.n))); };
  const float sy = flow(epsp);
  float dp = 0.0f;
  // The small margin keeps rounding at the yield surface from starting a return, and makes ds
  // positive for the divisions that follow.
  if (1.00001 * sy < seq) {
    const float ds = static_cast<float>(seq) - sy;
    // Plastic strain that would remove the excess without hardening. The yield stress at its end
    // gives the hardening slope, and lam shortens the strain to match. With ds = 30, 3G = 300 and
    // a rise of 10, dstar = 0.1, lam = 30/40 = 0.75 and dp = 0.075, and the stress drops by 22.5
    // onto the hardened yield stress.
    const float dstar = ds / (3.0f * c.G);
    const float sy1 = flow(epsp + dstar);
    // Under softening the denominator could reach zero or change sign; the floor of ds / 2 limits
    // lam to 2.
    const float den = gpu::maxf(ds / 2.0f, ds + sy1 - sy);
    const float lam = ds / den;
    dp = lam * dstar;
    const float scale = static_cast<float>((seq - lam * ds) / seq);
    for (float& x : s) x *= scale;
    seq *= scale;
    epsp += dp;
  }
  // The share chi of the plastic work heats the particle, up to the melting temperature; a zero
  // heat capacity switches heating off.
  if (c.c != 0.0f) T = gpu::minf(T + c.chi * static_cast<float>(seq) * dp / (c.rho * c.c), c.Tm);
  W += dp * static_cast<float>(seq);
  // The pressure follows the total volumetric strain, so it gathers no error from step to step.
  // Slot 8 is a strain offset that this update leaves as it finds it.
  float P = -c.K * (q.H(8) + ev);
  failureCriteria(c.failure, c.f, s, static_cast<float>(seq), q.H(14), dp, T, epsp, ev, c.dt, w1, w2, D);
  // An exact comparison works because the criteria cap D at exactly 1. A failed particle carries
  // no shear and no tension but still resists compression.
  if (D == 1.0f) {
    for (float& x : s) x = 0.0f;
    P = gpu::maxf(P, 0.0f);
    seq = 0.0;
    if (c.erosion == 1) *q.status = 1;
  }
  for (int k = 0; k < 6; ++k) q.s[k * q.S] = s[k];
  *q.p = P;
  q.H(0) = epsp, q.H(1) = static_cast<float>(seq), q.H(2) = D, q.H(3) = T, q.H(5) = w1, q.H(6) = w2;
  q.H(7) = ev, q.H(9) = rate, q.H(11) = W;
  // The elastic energy of the pressure, booked with the particle's volume.
  q.H(10) = c.K > 0.0f ? P * P / (2.0f * c.K) : 0.0f;
}

}  // namespace mat_jc

// ------------------------------------------------------ Zerilli-Armstrong
namespace mat_za {

struct SphMatParams {
  float rho, E, nu, p[13];  // p[0..6] = props 6..12, p[7..11] = props 14..18, p[12] = prop 29
  std::int32_t curveE, curveNu;
  float G, K, alpha, c, chi, Tref;
  std::int32_t failure, erosion;
  float f[9];
  float dt;
  // Valid for k from 6 to 12, 14 to 18, and 29. Property 13 is not stored, and asking for it would
  // return another one.
  KORVANE_HD float P(int k) const { return k <= 12 ? p[k - 6] : (k <= 18 ? p[k - 7] : p[12]); }
};

KORVANE_HD inline SphMatParams fromProps(const double* p, float dt) {
  SphMatParams c{};
  auto F = [&](int k) { return static_cast<float>(p[k]); };
  c.rho = F(0), c.E = F(1), c.nu = F(2);
  for (int k = 6; k <= 12; ++k) c.p[k - 6] = F(k);
  for (int k = 14; k <= 18; ++k) c.p[k - 7] = F(k);
  c.p[12] = F(29);
  // Curve numbers count from 1 in the table, so a 0 becomes -1, which the update reads as no curve
  // and takes the constant.
  c.curveE = gpu::nint(p[30]) - 1, c.curveNu = gpu::nint(p[31]) - 1;
  c.G = F(196), c.K = F(197), c.alpha = F(70), c.c = F(71), c.chi = F(73), c.Tref = F(74);
  c.failure = gpu::nint(p[79]), c.erosion = gpu::nint(p[80]);
  for (int k = 0; k < 9; ++k) c.f[k] = F(81 + k);
  c.dt = dt;
  return c;
}

// Stiffness is read at the temperature the step began with. The flow stress depends on the unknown
// strain rate, so under flow the rate is searched within a bracket until the strength at that rate
// and the return of the stress agree.
KORVANE_HD inline void update(const SphMatParams& c, const std::int32_t* curveIndex, const double* curveData,
                              const SphPoint& q) {
  float T = q.H(3);
  const float E = c.curveE >= 0 ? sphCurve(curveIndex, curveData, c.curveE, T) : c.E;
  const float nu = c.curveNu >= 0 ? sphCurve(curveIndex, curveData, c.curveNu, T) : c.nu;
  // nu has to stay below 0.5, where the bulk modulus has no finite value.
  const double KT = E / (3.0 * (1.0 - 2.0 * nu)), GT = E / (2.0 * (1.0 + nu));
  float s[6], de[6];
  for (int k = 0; k < 6; ++k) de[k] = q.de[k * q.S];
  const double tr = static_cast<double>(de[0]) + de[1] + de[2];
  // The volumetric part added here leaves again with the mean below; the pressure comes separately
  // from the total strain.
  for (int k = 0; k < 3; ++k) s[k] = static_cast<float>(q.s[k * q.S] + KT * tr + 2.0 * GT * (de[k] - tr / 3.0));
  for (int k = 3; k < 6; ++k) s[k] = static_cast<float>(q.s[k * q.S] + 2.0 * GT * de[k]);
  const float mean = (s[0] + s[1] + s[2]) / 3.0f;
  for (int k = 0; k < 3; ++k) s[k] -= mean;
  const double seq = sphMises(s);
  const float ev = q.H(7) + *q.dEv;
  float epsp = q.H(0), D = q.H(2), sf = q.H(4), w1 = q.H(5), w2 = q.H(6), W = q.H(11);
  const float gr = static_cast<float>(GT / c.G);
  // A zero slot 4 marks a particle that has no strength yet; it gets the strength at its
  // temperature without strain hardening.
  if (sf == 0.0f) sf = c.P(11) * std::exp(-c.P(16) * T) + c.P(29) * gr;
  float dp = 0.0f, seqOut = static_cast<float>(seq);
  if (1.00001 * sf < seq) {
    const float d0 = static_cast<float>((seq - sf) / (3.0 * GT));
    const float e1 = epsp + d0;
    const float s0 = c.P(11) * std::exp(-c.P(16) * T) + (c.P(29) + c.P(9) * std::pow(e1, c.P(10))) * gr +
                     c.P(12) * std::sqrt(e1) * std::exp(-c.P(14) * T);
    // Slope of the stored strength, from its old value to the one at the trial strain without rate
    // terms; d0 is positive because the trial stress exceeds sf.
    const float H = (s0 - sf) / d0;
    auto sigma = [&](float e, float L) {
      return c.P(29) + c.P(11) * std::exp(-T * (c.P(16) - c.P(17) * L)) +
             c.P(12) * std::sqrt(e) * std::exp(-T * (c.P(14) - c.P(15) * L)) + c.P(9) * std::pow(e, c.P(10));
    };
    // The rate lies between almost nothing and the one that would put the whole excess into
    // plastic strain; the search starts at the upper end.
    double rate = d0 / c.dt, lo = 1e-20, hi = d0 / c.dt;
    float inc = d0, ds = 0.0f, lam = 0.0f;
    double rel = 1.0;
    for (int pass = 0; pass < 100 && rel > 0.001; ++pass) {
      const float L = std::log(gpu::maxf(1.0f, static_cast<float>(rate / c.P(18))));
      const float se = sigma(epsp, L);
      // The strength at this rate exceeds the trial stress, so the rate is too high: it becomes
      // the upper bound, the next guess falls close to the lower one, and rel = 1 forces another
      // pass.
      if (se > seq) {
        hi = hi < rate ? hi : rate;
        rate = 0.9 * lo + 0.1 * hi;
        rel = 1.0;
      } else {
        ds = static_cast<float>(seq) - se;
        const float den = ds + sigma(epsp + inc, L) - se;
        lam = ds / gpu::maxf(den, ds / 2.0f);
        const double next = static_cast<double>(lam * ds / static_cast<float>(3.0 * GT)) / c.dt;
        // A higher rate gives a higher strength and so less plastic strain. The wanted rate
        // therefore lies between the guess and the rate that follows from it, and both tighten the
        // bracket.
        if (next > rate) {
          lo = lo > rate ? lo : rate;
          hi = hi < next ? hi : next;
        } else {
          lo = lo > next ? lo : next;
          hi = hi < rate ? hi : rate;
        }
        // Convergence is judged on the guess just used, before the middle of the bracket replaces
        // it.
        rel = std::fabs(next / rate - 1.0);
        rate = 0.5 * (lo + hi);
      }
      inc = static_cast<float>(rate * c.dt);
    }
    seqOut = static_cast<float>(seq - ds * gpu::maxf(0.0f, lam));
    const float scale = static_cast<float>(seqOut / seq);
    for (float& x : s) x *= scale;
    dp = inc;
    epsp += dp;
    sf += H * dp;
    W += dp * sf;
    if (c.c != 0.0f) T += c.chi * seqOut * dp / (c.rho * c.c);
  }
  // Thermal expansion carries no pressure: the strain alpha (T - Tref) is taken off before the
  // bulk modulus acts, and the strain limit in the next call sees the same reduced strain.
  float P = static_cast<float>(-KT * (ev - c.alpha * (T - c.Tref)));
  failureCriteria(c.failure, c.f, s, seqOut, q.H(14), dp, T, epsp, ev - c.alpha * (T - c.Tref), c.dt, w1, w2, D);
  // The two accumulators act differently: a full w2 removes tension alone, while a full w1 also
  // removes the shear stress and can switch the particle off.
  if (w2 >= 1.0f) P = gpu::maxf(P, 0.0f);
  if (w1 >= 1.0f) {
    for (float& x : s) x = 0.0f;
    P = gpu::maxf(P, 0.0f);
    seqOut = 0.0f;
    if (c.erosion == 1) *q.status = 1;
  }
  for (int k = 0; k < 6; ++k) q.s[k * q.S] = s[k];
  *q.p = P;
  q.H(0) = epsp, q.H(1) = seqOut, q.H(2) = D, q.H(3) = T, q.H(4) = sf, q.H(5) = w1, q.H(6) = w2, q.H(7) = ev;
  q.H(11) = W;
  // The elastic energy of the pressure, booked with the particle's volume.
  q.H(10) = KT > 0.0 ? static_cast<float>(static_cast<double>(P) * P / (2.0 * KT)) : 0.0f;
}

}  // namespace mat_za

// ------------------------------------------------------- tabulated metal
namespace mat_metal {

// curve gives the yield stress over plastic strain. sv selects an added rate stress and q alone a
// rate factor; s selects the shock equation of state, and s = 0 the linear one.
struct SphMatParams {
  float rho;
  std::int32_t curve;
  float q, rateRef, m, T0, Tm, Dsoft, fres, sv, thetaMin, fcap, G, K, s, grueneisen, c, chi, p74;
  std::int32_t failure, erosion;
  float f[9];
  float dt;
};

KORVANE_HD inline SphMatParams fromProps(const double* p, float dt) {
  SphMatParams c{};
  auto F = [&](int k) { return static_cast<float>(p[k]); };
  c.rho = F(0), c.curve = gpu::nint(p[6]) - 1, c.q = F(9), c.rateRef = F(10), c.m = F(11), c.T0 = F(12);
  c.Tm = F(13), c.Dsoft = F(14), c.fres = F(15), c.sv = F(17), c.thetaMin = F(20), c.fcap = F(22);
  c.G = F(196), c.K = F(197), c.s = F(198), c.grueneisen = F(199), c.c = F(71), c.chi = F(73), c.p74 = F(74);
  c.failure = gpu::nint(p[79]), c.erosion = gpu::nint(p[80]);
  for (int k = 0; k < 9; ++k) c.f[k] = F(81 + k);
  c.dt = dt;
  return c;
}

// The yield stress is the curve value kept in slot 4, times a temperature factor theta and a
// damage factor phi. The pressure is advanced after the return, because its heating needs the
// plastic work, and the failure criteria run last on the final stress.
KORVANE_HD inline void update(const SphMatParams& c, const std::int32_t* curveIndex, const double* curveData,
                              const SphPoint& q) {
  float s[6];
  for (int k = 0; k < 6; ++k) s[k] = q.s[k * q.S] + 2.0f * c.G * q.de[k * q.S];
  const float mean = (s[0] + s[1] + s[2]) / 3.0f;
  for (int k = 0; k < 3; ++k) s[k] -= mean;
  double seq = sphMises(s);
  const float dEv = *q.dEv;
  const float ev = q.H(7) + dEv;
  float epsp = q.H(0), D = q.H(2), T = q.H(3), sc = q.H(4), w1 = q.H(5), w2 = q.H(6), h9 = q.H(9), e = q.H(10);
  float W = q.H(11);
  const float qOld = q.H(12);
  float theta = 1.0f;
  if (c.m != 0.0f && T > c.T0) {
    // Kept just below 1 so that theta does not reach zero through this term at or above the
    // melting temperature.
    const float Ts = gpu::minf(0.9999f, (T - c.T0) / (c.Tm - c.T0));
    theta = gpu::maxf(c.thetaMin, 1.0f - std::pow(Ts, c.m));
  }
  float phi = 1.0f;
  if (D > c.Dsoft) {
    // Softening grows linearly from none at D = Dsoft to the factor fres at D = 1. With Dsoft =
    // 0.6, fres = 0.2 and D = 0.8, a = 0.5 and phi = 0.6.
    const double a = (gpu::minf(1.0f, D) - c.Dsoft) / (1.0 - c.Dsoft);
    phi = static_cast<float>(1.0 + (c.fres - 1.0) * (a < 1.0 ? a : 1.0));
  }
  // Particles kept alive at D = 0.999 further down take this residual factor in place of the
  // softening law.
  if (c.fcap > 0.0f && D >= 0.99f) phi = c.fcap;
  const float th = gpu::maxf(0.01f, theta);
  const float sy = sc * th * phi;
  float dp = 0.0f;
  if (1.00001 * sy < seq) {
    const float d0 = static_cast<float>((seq - sy) / (3.0 * c.G));
    const float scs = sphCurve(curveIndex, curveData, c.curve, epsp + d0);
    const float H = (scs - sc) / d0;
    const float sys = scs * th * phi;
    float factor;
    // The added rate stress has precedence over the factor, and without a usable step neither
    // applies.
    const bool additive = c.sv != 0.0f && c.dt > 1e-20f, multiplicative = !additive && c.q != 0.0f && c.dt > 1e-20f;
    if (additive || multiplicative) {
      auto Rq = [&](double r) { return static_cast<float>(std::pow(1.0 + r / c.rateRef, static_cast<double>(c.q))); };
      auto extra = [&](double r) {
        return c.sv * static_cast<float>(std::pow(r / c.rateRef, static_cast<double>(c.q)));
      };
      // The search starts from the rate of the last step, which is usually close. If the factor at
      // that rate already lifts the yield stress over the trial stress, it starts from zero.
      double rate = h9, lo = 0.0, hi = d0 / c.dt;
      if (multiplicative && sy * Rq(h9) > seq) rate = 0.0;
      float ds = 0.0f, lam = 0.0f;
      double measure = 1.0;
      for (int pass = 0; pass < 50 && measure > 0.001; ++pass) {
        const float s0 = additive ? sy + extra(rate) : sy * Rq(rate);
        const float s1 = additive ? sys + extra(rate) : sys * Rq(rate);
        if (s0 > seq) {
          hi = hi < rate ? hi : rate;
          rate = 0.9 * lo + 0.1 * hi;
          measure = 1.0;
          continue;
        }
        ds = static_cast<float>(seq) - s0;
        lam = ds / gpu::maxf(ds + s1 - s0, ds / 2.0f);
        const double next = static_cast<double>(lam * ds / (3.0f * c.G)) / c.dt;
        const double prev = rate;
        if (next > rate) {
          lo = lo > rate ? lo : rate;
          hi = hi < next ? hi : next;
        } else {
          lo = lo > next ? lo : next;
          hi = hi < rate ? hi : rate;
        }
        // With q = 0 the added stress does not depend on the rate, so one pass is enough.
        // Otherwise the smaller of the bracket width and the change of the rate decides.
        if (additive)
          measure = c.q == 0.0f ? 0.0
                                : gpu::minf(static_cast<float>(std::fabs(lo / hi - 1.0)),
                                            static_cast<float>(std::fabs(next / prev - 1.0)));
        else
          measure = std::fabs(Rq(next) / Rq(prev) - 1.0);
        rate = 0.5 * (lo + hi);
      }
      dp = static_cast<float>(rate * c.dt);
      h9 = static_cast<float>(rate);
      factor = static_cast<float>((seq - ds * gpu::maxf(0.0f, lam)) / seq);
    } else {
      const float ds = static_cast<float>(seq) - sy;
      const float lam = ds / gpu::maxf(ds / 2.0f, ds + sys - sy);
      dp = lam * d0;
      factor = static_cast<float>((seq - lam * ds) / seq);
      // Without rate dependence slot 9 still follows the plastic rate, slowly, with a weight of
      // one hundredth per step.
      h9 = static_cast<float>(0.99 * h9 + 0.01 * static_cast<double>(dp) / c.dt);
    }
    for (float& x : s) x *= factor;
    epsp += dp;
    // The curve value moves along the secant by the plastic strain found, without the temperature,
    // damage and rate factors, which the next step applies afresh.
    sc += H * dp;
    seq = sphMises(s);
    W += dp * static_cast<float>(seq);
  }
  const float P0 = *q.p - qOld;
  float P;
  if (c.s == 0.0f) {
    P = P0 - c.K * dEv;
    // In the linear branch each step adds its own heat. The shock branch below instead sets the
    // temperature from the total work in slot 11, so W there also carries the viscous heating of
    // earlier steps.
    if (c.c != 0.0f) T += c.chi * static_cast<float>(seq) * dp / (c.rho * c.c);
    e = static_cast<float>(static_cast<double>(P) * P / (2.0 * c.K));
  } else {
    const float mu = std::exp(-ev) - 1.0f;
    if (mu > 0.0f) {
      const float b = -dEv * P0 / 2.0f;
      const float e1 = e + b;
      const float d1 = gpu::maxf(0.01f, 1.0f - c.s * mu);
      const double d2 = 1.0 - c.grueneisen * mu / 2.0 > 0.01 ? 1.0 - c.grueneisen * mu / 2.0 : 0.01;
      // The same stiffening with the same floors and cap as in the fluid, with s in the place of
      // gamma.
      const float Keff = static_cast<float>(c.K * gpu::minf(9.0f, static_cast<float>(d2 * (2.0f * c.s * mu / d1 + d2) / (d1 * d1))));
      const float ps = P0 + c.grueneisen * b - (1.0f + mu) * dEv * Keff;
      const float c2 = -dEv * ps / 2.0f;
      P = ps + c.grueneisen * c2;
      e = gpu::maxf(0.0f, e1 + c2);
    } else {
      P = mu * c.K;
      e = 0.0f;
    }
    if (c.c != 0.0f) T = c.T0 + W / (c.rho * c.c);
  }
  const float rate = c.dt > 1e-19f ? dEv / c.dt : 0.0f;
  // Linear viscosity 0.12 l sqrt(K rho), which is density times length times sound speed. It
  // resists expansion as well as compression.
  const double visc = 0.12 * q.l * std::sqrt(static_cast<double>(c.K) * c.rho);
  const float qv = static_cast<float>(-visc * rate);
  P += qv;
  // Viscous work, quadratic in the rate and so not negative for either direction of motion.
  W = static_cast<float>(W + c.dt * rate * (visc * rate));
  failureCriteria(c.failure, c.f, s, static_cast<float>(seq), q.H(14), dp, T, epsp, ev, c.dt, w1, w2, D, true, q.H(21),
                  q.H(22), q.l);
  // With a residual factor the damage is held just under 1. The test for D = 1 below then does not
  // fire, and the particle keeps its residual shear strength but no tension.
  if (c.fcap > 0.0f && D >= 0.999f) P = gpu::maxf(0.0f, P), D = 0.999f;
  if (D == 1.0f) {
    for (float& x : s) x = 0.0f;
    seq = 0.0;
    P = gpu::maxf(P, 0.0f);
  }
  T = gpu::minf(T, c.Tm);
  for (int k = 0; k < 6; ++k) q.s[k * q.S] = s[k];
  *q.p = P;
  q.H(0) = epsp, q.H(1) = static_cast<float>(seq), q.H(2) = D, q.H(3) = T, q.H(4) = sc, q.H(5) = w1, q.H(6) = w2;
  q.H(7) = ev, q.H(9) = h9, q.H(10) = gpu::maxf(0.0f, e), q.H(11) = W, q.H(12) = qv;
}

}  // namespace mat_metal

// ------------------------------------------ Holmquist-Johnson-Cook concrete
namespace mat_hjc_concrete {

// The stress limits are scaled with fc. pc and muc are the crush point, pl the pressure and mul
// the compaction at which the pores are closed.
struct SphMatParams {
  float A, B, N, C, fc, T, rate0, efMin, Smax, pc, muc, pl, mul, D1, D2, K1, K2, K3, Kmin, ksplit, mut, etaD, etaV, G,
      dt;
};

// The concrete card's record, as the solid elements read it: the lower
// bound of the unloading modulus once the particle is crushed is the
// crush-to-lock slope (pl - pc)/(ul - uc) that the material input derives
// into p[26] (p[25] holds the pressure curve, which particles do not take).
// The card carries no switch for separate deviatoric and volumetric damage
// and no bound on the plastic volumetric strain in tension, so a particle
// damages as the element does, with one damage, and its tension cut lowers
// the plastic volumetric strain without a bound until it is fully damaged.
KORVANE_HD inline SphMatParams fromProps(const double* p, float dt) {
  auto F = [&](int k) { return static_cast<float>(p[k]); };
  const float ksplit = 0.0f, mut = 0.0f;
  return SphMatParams{F(6),  F(7),  F(8),  F(9),  F(10), F(11),  F(12), F(13), F(14), F(15),  F(16), F(17), F(18),
                      F(19), F(20), F(21), F(22), F(23), F(26), ksplit, mut,   F(33), F(34), F(196), dt};
}

KORVANE_HD inline void update(const SphMatParams& c, const SphPoint& q) {
  float s[6], de[6];
  for (int k = 0; k < 6; ++k) de[k] = q.de[k * q.S], s[k] = q.s[k * q.S] + 2.0f * c.G * de[k];
  const float mean = (s[0] + s[1] + s[2]) / 3.0f;
  for (int k = 0; k < 3; ++k) s[k] -= mean;
  double seq = sphMises(s);
  const float ev0 = q.H(7), ev = ev0 + *q.dEv;
  // This measure also counts compression positive but differs from the exp(-ev) - 1 of the other
  // models: ev = -0.1 gives 0.095 here.
  const float mu = 1.0f - std::exp(ev);
  float epsp = q.H(0), D = q.H(2), Dd = q.H(5), Dv = q.H(6), W = q.H(11), mup = q.H(15);
  const float pref = q.H(14), r1 = q.H(17), r2 = q.H(18);
  // Slots 17 and 18 scatter the particle's strength and its crush pressures as relative
  // deviations, so zero leaves the material's values.
  const float fci = (1.0f + r1) * c.fc, Ti = (1.0f + r1) * c.T, Ai = (1.0f + r1) * c.A, Bi = (1.0f + r1) * c.B;
  const float pci = (1.0f + r2) * c.pc, pli = (1.0f + r2) * c.pl, Ke = pci / c.muc;
  const float p0 = *q.p;
  // Compaction from 0 for untouched concrete to 1 for closed pores; the unloading modulus and the
  // crush pressure are both interpolated with it.
  const float x = gpu::maxf(0.0f, mup / c.mul);
  float Ku = Ke * (1.0f - x) + c.K1 * x;
  if (mu > c.muc && c.Kmin > Ku) {
    // When the modulus is raised to Kmin, the unloading line has to keep passing through the old
    // pressure. Moving mup by p0 / Ku - p0 / Kmin does that and avoids a jump in pressure.
    mup = mup + p0 / Ku - p0 / c.Kmin;
    Ku = c.Kmin;
  }
  float P, dmu = 0.0f;
  // Tension limit, a negative pressure that shrinks to zero as the damage grows to 1.
  const float Pt = -Ti * (1.0f - D);
  if (x >= 1.0f) {
    const float mb = mu - c.mul;
    P = c.K1 * mb;
    if (mb > 0.0f) P += c.K2 * mb * mb + c.K3 * mb * mb * mb;
    if (P < Pt) {
      if (D < 1.0f) dmu = (Pt - P) / Ke;
      P = Pt;
    }
  } else {
    const float Pc = pci * (1.0f - x) + pli * x;
    P = Ku * (mu - mup);
    if (P > Pc) {
      // Crushing: the excess over the crush pressure becomes plastic compaction. A volumetric
      // viscosity leaves a part of it: with an excess of 10, Ku = 100 and etaV / dt = 100, dmu =
      // 0.05 and the pressure ends 5 above Pc. With etaV = 0 it ends on Pc.
      dmu = (P - Pc) / (Ku + c.etaV / c.dt);
      P = Pc + c.etaV * dmu / c.dt;
      const float f = P - Ke * mu;
      if (f < 0.0f) {
        // The unloading modulus itself depends on mup, so mup is solved from the requirement that
        // the line (Ke (1 - x) + K1 x)(mu - mul x) passes through the new pressure, with x = mup /
        // mul. That is x^2 + a x + f / ((K1 - Ke) mul) = 0, and the larger root is taken.
        const float a = (Ke * (mu + c.mul) - c.K1 * mu) / ((c.K1 - Ke) * c.mul);
        const double r = static_cast<double>(a) * a / 4.0 - f / ((c.K1 - Ke) * c.mul);
        mup = static_cast<float>(c.mul * (std::sqrt(r > 0.0 ? r : 0.0) - a / 2.0));
      } else {
        mup += dmu;
      }
    } else if (gpu::maxf(pref, gpu::maxf(p0, P)) < Pt) {
      // The cut needs the slot 14 pressure, the old pressure and the new one all below the limit,
      // so one low value does not open the material by itself.
      dmu = (Pt - P) / Ke;
      if (c.mut > 0.0f)
        mup = gpu::maxf(-c.mut, mup - dmu);
      else if (D < 1.0f)
        mup -= dmu;
      P = Pt;
    }
  }
  const float rate = sphStrainRate(de, c.dt);
  const float R = static_cast<float>(1.0 + c.C * std::log(static_cast<double>(gpu::maxf(1.0f, rate / c.rate0))));
  const float pm = gpu::maxf(pref, P);
  const float Ps = pm / fci;
  const float b = Ps > 0.0f ? Bi * R * std::pow(Ps, c.N) : 0.0f;
  float a = Ai * R;
  // Under tension the cohesive part falls in a straight line to zero at pm = -Ti.
  if (Ps <= 0.0f) a = static_cast<float>(static_cast<double>(Ai) * R * (1.0 + static_cast<double>(pm) / Ti));
  // Plastic strain to full damage, growing with pressure. The tiny floor keeps the base of the
  // power positive and efMin stops weak tension from damaging the particle at once.
  const float ef = gpu::maxf(c.efMin, c.D1 * std::pow(gpu::maxf(1e-20f, Ti / fci + Ps), c.D2));
  const bool split = c.ksplit > 0.0f;
  // Crushing and tensile opening also damage, with dmu counted like a plastic strain.
  if (dmu > 0.0f) {
    if (split)
      Dv = gpu::minf(1.0f, Dv + dmu / ef);
    else
      D = gpu::minf(1.0f, D + dmu / ef);
  }
  // Damage lowers the cohesive part alone; the pressure part b remains, so fully damaged concrete
  // still carries shear under pressure.
  const float coh = static_cast<float>((1.0 - (split ? Dv : D)) * static_cast<double>(a));
  double dp = 0.0;
  // The strength cap Smax is applied first, and its plastic strain counts in the damage as well.
  if (seq > fci * c.Smax) {
    const float k = static_cast<float>(fci * c.Smax / seq);
    dp = (1.0 - k) * seq / (3.0 * c.G);
    for (float& v : s) v *= k;
    seq *= k;
    if (split)
      Dd = gpu::minf(1.0f, Dd + static_cast<float>(dp / ef));
    else
      D = gpu::minf(1.0f, D + static_cast<float>(dp / ef));
  }
  const double sy = static_cast<double>(fci) * (b + coh);
  if (c.etaD > 0.0f) {
    if (seq > sy) {
      // The deviatoric viscosity shares the excess between plastic strain and a remaining
      // overstress etaD d / dt, so the stress ends above sy.
      const double d = (seq - sy) / (3.0 * c.G + c.etaD / c.dt);
      Dd = gpu::minf(1.0f, Dd + static_cast<float>(d / ef));
      const float k = static_cast<float>((sy + c.etaD * d / c.dt) / seq);
      for (float& v : s) v *= k;
      seq *= k;
      dp += d;
    }
  } else if (seq > sy) {
    // Damage lowers the strength while the stress returns, so both are solved together: the
    // plastic strain is dD times ef, and the strength drops by R fc A dD, which moves to the
    // denominator.
    const double dD = (seq - sy) / (3.0 * c.G * ef - R * c.fc * c.A);
    float Dn;
    if (split)
      Dd = Dn = gpu::minf(1.0f, Dd + static_cast<float>(dD));
    else
      D = Dn = gpu::minf(1.0f, D + static_cast<float>(dD));
    const double syn = c.fc * ((1.0 - Dn) * a + b);
    const double k = syn / seq;
    for (float& v : s) v = static_cast<float>(v * k);
    dp += (1.0 - k) * seq / (3.0 * c.G);
    seq *= k;
    W = static_cast<float>(W + seq * dp);
  }
  D = gpu::maxf(D, gpu::maxf(Dd, Dv));
  if (D >= 1.0f) P = gpu::maxf(0.0f, P);
  for (int k = 0; k < 6; ++k) q.s[k * q.S] = s[k];
  *q.p = P;
  q.H(0) = static_cast<float>(epsp + dp + dmu);
  q.H(1) = static_cast<float>(seq), q.H(2) = D, q.H(5) = Dd, q.H(6) = Dv, q.H(7) = ev;
  q.H(11) = W + dmu * P;
  q.H(15) = mup;
  // The elastic energy of the pressure, booked with the particle's volume:
  // the work of the pressure over the step (trapezoid in the compression
  // mu, from the pressure the step began with) less what slot 11 books.
  const double dMu = -std::exp(static_cast<double>(ev0)) * std::expm1(static_cast<double>(*q.dEv));
  // The change of mu comes from expm1, since the difference of two nearly equal exponentials would
  // lose the digits of a small step.
  q.H(10) = static_cast<float>(q.H(10) + 0.5 * (static_cast<double>(p0) + P) * dMu - static_cast<double>(dmu) * P);
}

}  // namespace mat_hjc_concrete

// --------------------------------------------------------- granular cap
namespace mat_granular_cap {

// A shear cone closed by an elliptic cap. The curves are read at the plastic volumetric strain of
// slot 15, which is how compaction hardens the cap; r places the joint of cone and cap at r times
// the cap pressure.
struct SphMatParams {
  float E, nu;
  std::int32_t capCurve, cohesionCurve;
  float r, kphi, sMax, efd, nd, kt;
  std::int32_t curveE, curveNu;
  float dt;
};

KORVANE_HD inline SphMatParams fromProps(const double* p, float dt) {
  auto F = [&](int k) { return static_cast<float>(p[k]); };
  return SphMatParams{F(1),  F(2),  gpu::nint(p[6]) - 1, gpu::nint(p[7]) - 1, F(8), F(9), F(10), F(11), F(12), F(13),
                      gpu::nint(p[30]) - 1, gpu::nint(p[31]) - 1, dt};
}

// The elastic trial is checked against the cap when the pressure lies beyond the joint and against
// the cone otherwise; the tension cut comes last and overrides the pressure. All curve values are
// fixed at the start, so hardening shows in the next step.
KORVANE_HD inline void update(const SphMatParams& c, const std::int32_t* ci, const double* cd, const SphPoint& q) {
  float epsp = q.H(0), D = q.H(2), sr = 0.0f, W = q.H(11), epv = q.H(15);
  const float E = c.curveE >= 0 ? sphCurve(ci, cd, c.curveE, epv) : c.E;
  const float nu = c.curveNu >= 0 ? sphCurve(ci, cd, c.curveNu, epv) : c.nu;
  const double K = E / (3.0 * (1.0 - 2.0 * nu)), G = E / (2.0 * (1.0 + nu));
  float s[6];
  for (int k = 0; k < 6; ++k) s[k] = static_cast<float>(q.s[k * q.S] + 2.0 * G * q.de[k * q.S]);
  const float dEv = *q.dEv;
  float P = static_cast<float>(*q.p - K * dEv);
  double seq = sphMises(s);
  // The floor keeps the divisions by the cap pressure finite when the curve gives zero.
  const float Pc = gpu::maxf(1e-10f, sphCurve(ci, cd, c.capCurve, epv));
  const float ss = gpu::minf(c.sMax, c.kphi * Pc);
  // Cohesion is lost altogether at full damage; without a cohesion curve it is zero.
  const float coh = (c.cohesionCurve >= 0 && D < 1.0f) ? sphCurve(ci, cd, c.cohesionCurve, epv) : 0.0f;
  const float rc = c.r != 0.0f ? P / (c.r * Pc) : 0.0f;
  float Dn = D;
  if (c.r != 0.0f && rc >= 1.0f) {
    // Centre and half width of the cap ellipse. With Pc = 10 and r = 0.6 the centre is at 6 and
    // the half width is 4, so the cap closes at a pressure of 10.
    const float Pm = c.r * Pc, Pa = gpu::maxf((1.0f - c.r) * Pc, 1e-10f);
    const double rad = ss + coh > 1e-10f ? ss + coh : 1e-10;
    sr = static_cast<float>(rad);
    double F = (seq / rad) * (seq / rad) + ((P - Pm) / Pa) * ((P - Pm) / Pa);
    // Each pass steps back along the gradient of the ellipse function. The function is curved, so
    // one step misses slightly; the loop ends within a thousandth of the surface or after ten
    // passes.
    for (int pass = 0; pass < 10 && std::sqrt(F) - 1.0 >= 0.001; ++pass) {
      const double f = std::sqrt(F);
      const double a1 = seq / (f * rad * rad), a2 = (P - Pm) / (f * Pa * Pa);
      const double lam = (f - 1.0) / (a1 * a1 + a2 * a2);
      const double k = seq > 0.0 ? (1.0 - a1 * lam / seq > 0.0 ? 1.0 - a1 * lam / seq : 0.0) : 0.0;
      for (float& v : s) v = static_cast<float>(v * k);
      seq *= k;
      // The plastic strain of the pass as the element model books it, with
      // the cone's 1/(3G) (the scaled equivalent stress).
      const double inc = (1.0 - k) * seq / (3.0 * G);
      epsp = static_cast<float>(epsp + inc);
      W = static_cast<float>(W + seq * inc);
      if (P != Pm) {
        // The bound of 1 stops the pressure at the ellipse's centre, so a long step cannot carry
        // it over to the other side.
        const double t = a2 * lam / (P - Pm) < 1.0 ? a2 * lam / (P - Pm) : 1.0;
        const double dv = (P - Pm) * t / K;
        epv = static_cast<float>(epv + dv);
        const double Pb = P;
        P = static_cast<float>(P - K * dv);
        W = static_cast<float>(W + dv * 0.5 * (Pb + P));
        // Compaction on the cap clears the damage, which brings the cohesion back in the next
        // step.
        Dn = D = 0.0f;
      }
      F = (seq / rad) * (seq / rad) + ((P - Pm) / Pa) * ((P - Pm) / Pa);
    }
  } else {
    // In tension the strength falls from the cohesion at P = 0 to nothing
    // at P = -|c|: a soil without cohesion carries no shear there, as on the
    // solid elements (the strength stays continuous with the cone's c at
    // P = 0, where keeping an earlier step's strength would let loose sand
    // hold the shear of its compacted state).
    double sy;
    if (rc >= 0.0f)
      sy = gpu::maxf(0.0f, ss * rc + coh);
    else if (coh != 0.0f)
      sy = gpu::maxf(0.0f, static_cast<float>((1.0 - gpu::minf(1.0f, std::fabs(P) / std::fabs(coh))) * coh));
    else
      sy = 0.0;
    sr = static_cast<float>(sy);
    if (seq > sy) {
      const double k = sy / seq;
      for (float& v : s) v = static_cast<float>(v * k);
      const double dp = (1.0 - k) * seq / (3.0 * G);
      epsp = static_cast<float>(epsp + dp);
      W = static_cast<float>(W + sy * dp);
      if (c.efd != 0.0f && Pc > 0.0f) {
        // Under pressure the damage grows more slowly: at half the cap pressure with nd = 2 the
        // plastic strain counts a quarter.
        const double f = c.nd == 0.0f ? 1.0 : std::pow(1.0 - static_cast<double>(P) / Pc, static_cast<double>(c.nd));
        D = static_cast<float>(D + dp * f / c.efd);
      }
    }
    Dn = D;
  }
  if (P < -coh) {
    // Without kt the tension cut means full damage at once. Otherwise the damage grows with the
    // cut-off strain (-coh - P) / K measured in units of kt.
    Dn = c.kt <= 0.0f ? 1.0f : static_cast<float>(D + (-coh - P) / (c.kt * K));
    // Held at the tension limit the pressure no longer follows the volume:
    // the work of the pressure over the step (trapezoid, from the pressure
    // the step began with) less the change of its elastic energy is
    // inelastic work.
    const double Pcut = -coh, P0 = *q.p, e0 = q.H(10);
    // This reads the old pressure and slot 10, so it has to stand before both are overwritten
    // below.
    W = static_cast<float>(W - 0.5 * (P0 + Pcut) * dEv - (Pcut * Pcut / (2.0 * K) - e0));
    P = gpu::maxf(-coh, P);
  }
  for (int k = 0; k < 6; ++k) q.s[k * q.S] = s[k];
  *q.p = P;
  q.H(0) = epsp, q.H(1) = sphMises(s), q.H(2) = gpu::minf(1.0f, Dn), q.H(4) = sr, q.H(7) = q.H(7) + dEv;
  // The elastic energy of the pressure, booked with the particle's volume.
  q.H(10) = static_cast<float>(static_cast<double>(P) * P / (2.0 * K));
  q.H(11) = W, q.H(15) = epv;
}

}  // namespace mat_granular_cap

// ----------------------------------------------- Johnson-Holmquist ceramic
namespace mat_jh_ceramic {

// Strengths are ratios to sH and pressures ratios to PH. mode selects how pressure, damage and
// stress are ordered within a step.
struct SphMatParams {
  float A, B, C, M, N, rate0, T, p13, p14, PH, beta, D1, D2, K1, K2, K3, siMax, sfMax, p25;
  std::int32_t mode;
  float sH, G, dt;
};

KORVANE_HD inline SphMatParams fromProps(const double* p, float dt) {
  auto F = [&](int k) { return static_cast<float>(p[k]); };
  return SphMatParams{F(6),  F(7),  F(8),  F(9),  F(10), F(11), F(12), F(13), F(14), F(15), F(16), F(17),
                      F(18), F(19), F(20), F(21), F(23), F(24), F(25), gpu::nint(p[26]), F(27), F(196), dt};
}

// The quadratic and cubic terms act in compression alone; tension is linear in K1.
KORVANE_HD inline float eosPressure(const SphMatParams& c, float mu) {
  float P = c.K1 * mu;
  if (mu > 0.0f) P += c.K2 * mu * mu + c.K3 * mu * mu * mu;
  return P;
}

KORVANE_HD inline void update(const SphMatParams& c, const SphPoint& q) {
  // Any other mode leaves before the first store, so the particle keeps its stress and its
  // history.
  if (c.mode != 0 && c.mode != 1) return;
  float s[6], de[6];
  for (int k = 0; k < 6; ++k) de[k] = q.de[k * q.S], s[k] = q.s[k * q.S] + 2.0f * c.G * de[k];
  const float mean = (s[0] + s[1] + s[2]) / 3.0f;
  for (int k = 0; k < 3; ++k) s[k] -= mean;
  const double seq = sphMises(s);
  const float h7 = q.H(7);
  const float ev = h7 + *q.dEv;
  const float mu = std::exp(-ev) - 1.0f;
  const float P1 = eosPressure(c, mu);
  float epsp = q.H(0), D = q.H(2), W = q.H(11), dP = q.H(15);
  const float R =
      c.dt > 1e-19f ? 1.0f + c.C * std::log(gpu::maxf(1.0f, sphStrainRate(de, c.dt) / c.rate0)) : 1.0f;
  const float Ts = c.T / c.PH;
  // si is the intact strength, sf the fractured one, and sy blends them linearly by the damage.
  // Clamping the base at zero gives no strength beyond the tension limit and keeps the power real.
  auto si = [&](float Ps) { return gpu::minf(R * c.sH * c.A * std::pow(gpu::maxf(0.0f, Ps + Ts), c.N), c.siMax); };
  auto sf = [&](float Ps) { return gpu::minf(R * c.sH * c.B * std::pow(gpu::maxf(0.0f, Ps), c.M), c.sfMax); };
  auto sy = [&](float Ps, float d) {
    const float a = si(Ps);
    return a + d * (sf(Ps) - a);
  };
  auto ef = [&](float Ps) { return c.D2 == 0.0f ? c.D1 : c.D1 * std::pow(gpu::maxf(0.0f, Ps + Ts), c.D2); };
  float P;
  if (c.mode == 0) {
    const float mu0 = std::exp(-h7) - 1.0f;
    // Mode 0 takes the strength at the pressure the step began with, rebuilt from the old
    // volumetric strain and the bulking pressure of slot 15.
    const float Ps = (eosPressure(c, mu0) + dP) / c.PH;
    const float y = sy(Ps, D);
    if (y < seq) {
      const float dp = static_cast<float>((seq - y) / (3.0 * c.G));
      epsp += dp;
      if (D < 1.0f) {
        const float Ps1 = (dP + P1) / c.PH;
        const float Dn = gpu::minf(1.0f, D + dp / gpu::maxf(ef(Ps), 1e-10f));
        const double u0 = sy(Ps1, D), u1 = sy(Ps1, Dn);
        // Elastic shear energy set free when the damage lowers the strength from u0 to u1.
        const double dU = (u0 * u0 - u1 * u1) / (6.0 * c.G);
        if (P1 > 0.0f) {
          const double b = static_cast<double>(dP) + static_cast<double>(c.K1) * mu;
          // The share beta of that energy becomes bulking pressure. With no energy released and a
          // positive b the root returns b, and dP is unchanged.
          dP = static_cast<float>(std::sqrt(b * b + 2.0 * c.beta * c.K1 * dU) - static_cast<double>(c.K1) * mu);
        }
        const float k = static_cast<float>(sy(Ps, Dn) / seq);
        for (float& v : s) v *= k;
        D = Dn;
      } else {
        const float k = static_cast<float>(sf(Ps) / seq);
        for (float& v : s) v *= k;
      }
    }
    P = P1 + dP;
    q.H(8) = h7;
  } else {
    const float Ps = (P1 + dP) / c.PH;
    const float y = sy(Ps, D);
    if (y < seq) {
      const float e = ef(Ps);
      float k;
      if (D < 1.0f) {
        float df = sf(Ps) - si(Ps);
        // df is the change of strength per unit damage, usually negative. If softening were so
        // steep that the stress factor dropped to zero or below, it is left out and the strength
        // taken at the old damage.
        if (df * static_cast<float>(seq) + y * 3.0f * c.G * e <= 0.0f) df = 0.0f;
        // Stress and damage are solved together: the returned stress k seq has to equal y + df dD,
        // where dD = (1 - k) seq / (3 G e).
        k = static_cast<float>((df * seq + y * 3.0 * c.G * e) / (df * seq + 3.0 * c.G * e * seq));
      } else {
        k = static_cast<float>(y / seq);
      }
      const float dp = static_cast<float>((1.0 - k) * seq / (3.0 * c.G));
      const float Dn = gpu::minf(1.0f, D + dp / e);
      epsp += dp;
      for (float& v : s) v *= k;
      const float y1 = sy(Ps, Dn);
      if (mu > 0.0f) {
        const double b = static_cast<double>(dP) + static_cast<double>(c.K1) * mu;
        const double r = b * b + 2.0 * c.beta * c.K1 * (static_cast<double>(y) * y - static_cast<double>(y1) * y1) /
                                     (6.0 * c.G);
        dP = static_cast<float>(std::sqrt(r > 0.0 ? r : 0.0) - static_cast<double>(c.K1) * mu);
      }
      D = Dn;
      W += dp * y1;
    }
    P = P1 + dP;
  }
  float energy = static_cast<float>(seq * seq / (4.0 * c.G));
  if (ev < 0.0f) energy += c.K1 * ev * ev / 2.0f;
  // Applied after the bulking pressure is added, so that bulking can still leave a fractured
  // particle under compression.
  if (D >= 1.0f) P = gpu::maxf(0.0f, P);
  for (int k = 0; k < 6; ++k) q.s[k * q.S] = s[k];
  *q.p = P;
  q.H(0) = epsp, q.H(1) = static_cast<float>(seq), q.H(2) = D, q.H(7) = ev, q.H(10) = energy, q.H(11) = W;
  q.H(15) = dP;
}

}  // namespace mat_jh_ceramic

// ---------------------------------------------------------- MM ceramic
namespace mat_mm_ceramic {

// A member named p and a number is the property of that index; K, m, rateRef and wt are the
// properties 14, 17, 18 and 19.
struct SphMatParams {
  float p6, p7, p8, p9, p10, p11, K, p15, p16, m, rateRef, wt, p22, p23, p24, p25, G, dt;
};

KORVANE_HD inline SphMatParams fromProps(const double* p, float dt) {
  auto F = [&](int k) { return static_cast<float>(p[k]); };
  return SphMatParams{F(6),  F(7),  F(8),  F(9),  F(10), F(11), F(14), F(15), F(16),
                      F(17), F(18), F(19), F(22), F(23), F(24), F(25), F(196), dt};
}

// The strength is a straight line in pressure up to Ptr and saturates exponentially above it. Flow
// also creates bulking pressure, which raises the strength during the same step, so the return
// solves for the stress drop and the added pressure e together.
KORVANE_HD inline void update(const SphMatParams& c, const SphPoint& q) {
  float s[6], de[6];
  for (int k = 0; k < 6; ++k) de[k] = q.de[k * q.S], s[k] = q.s[k * q.S] + 2.0f * c.G * de[k];
  const float mean = (s[0] + s[1] + s[2]) / 3.0f;
  for (int k = 0; k < 3; ++k) s[k] -= mean;
  const double seq = sphMises(s);
  const float ev = q.H(7) + *q.dEv;
  const float mu = std::exp(-ev) - 1.0f;
  float epsp = q.H(0), D = q.H(2), W = q.H(11), eb = q.H(15);
  const float pref = q.H(14);
  float P = c.K * mu;
  if (D == 1.0f) P = gpu::maxf(0.0f, P);
  // Bulking enters as a stored volumetric strain eb, so its pressure survives as long as eb does.
  float Pp = P + c.K * eb;
  const float rate = sphStrainRate(de, c.dt);
  const float R = (c.m > 0.0f && c.rateRef > 0.0f) ? std::pow(1.0f + rate / c.rateRef, c.m) : 1.0f;
  // wt is the share of the rate effect that reaches the tension limit: R = 1.2 with wt = 0.5 gives
  // 1.1. kD moves the strength towards the factor p10, so D = 0.5 with p10 = 0.4 gives 0.7.
  const float Rt = 1.0f + (R - 1.0f) * c.wt, kD = 1.0f + D * (c.p10 - 1.0f);
  const float Pt = -(1.0f - D) * Rt * c.p23 / c.p22;
  // Shift of the curve along the pressure axis: zero for undamaged material without rate effect,
  // positive once damage shrinks the tension limit.
  const float P0 = c.p23 / c.p22 + Pt;
  const float Ptr = static_cast<float>(static_cast<double>(gpu::maxf(c.p6 / 3.0f, c.p8)) + P0);
  const float Pe = gpu::maxf(Pp, pref);
  float sy;
  if (Ptr > Pe)
    sy = gpu::maxf(0.0f, R * kD * c.p22 * (Pe - Pt));
  else
    sy = R * kD * c.p9 * (1.0f - std::exp(c.p25 - c.p24 * (Pe - P0)));
  if (sy < seq) {
    float ds = static_cast<float>(seq) - sy, e = 0.0f;
    // g is positive when the trial stress lies under the saturated strength; only then does a
    // pressure exist at which the curve reaches that stress.
    const float g = static_cast<float>(1.0 - seq / (R * kD * c.p9));
    if (sy > 0.0f && g > 0.0f) {
      // Pg is the pressure at which the strength would equal the trial stress, from the straight
      // part first and from the exponential part if that lands beyond Ptr.
      float Pg = Ptr > Pp ? Pt + static_cast<float>(seq) / (R * kD * c.p22) : Ptr;
      if (!(Pg < Ptr)) Pg = P0 - (std::log(g) - c.p25) / c.p24;
      if (Pg > Pp) {
        // Secant slope of the strength against pressure: a pressure gain e raises the strength by
        // k e, and that is why ds is reduced by it further on.
        const float k = ds / (Pg - Pp);
        if (Pp > 0.0f) {
          const double a = 3.0 * c.G + static_cast<double>(c.K) * k * k;
          const double b = (3.0 * c.G * Pp + static_cast<double>(sy) * c.K * k) / a;
          const double cc = c.K * (seq * seq - static_cast<double>(sy) * sy) / a;
          const double r = std::sqrt(b * b + cc) - b;
          const double y = k * (ds - k * r);
          double x = y != 0.0 ? r / y : 0.0;
          // Limits the dilation to between none and the factor p15.
          x = x < 0.0 ? 0.0 : (x > c.p15 ? c.p15 : x);
          e = static_cast<float>(x * y);
        } else {
          e = c.p15 * k * ds / (1.0f + c.p15 * k * k);
        }
        ds -= k * e;
      }
    }
    const float dp = static_cast<float>(ds / (3.0 * c.G));
    eb += e / c.K;
    if (c.p16 > 0.0f) eb = gpu::minf(eb, c.p16);
    const float scale = static_cast<float>(1.0 - ds / seq);
    for (float& v : s) v *= scale;
    W += static_cast<float>(scale * seq * dp);
    // A nonzero slot 21 freezes the damage while the plastic flow and the bulking go on.
    if (q.H(21) == 0.0f) {
      D = gpu::minf(1.0f, D + dp / gpu::maxf(c.p11, 1e-20f));
      // Flow without any strength left counts as fully broken.
      if (sy == 0.0f) D = 1.0f;
    }
    Pp += e;
    epsp += dp;
  }
  for (int k = 0; k < 6; ++k) q.s[k * q.S] = s[k];
  *q.p = Pp;
  q.H(0) = epsp, q.H(1) = static_cast<float>(seq), q.H(2) = D, q.H(7) = ev;
  q.H(10) = static_cast<float>(static_cast<double>(Pp) * Pp / (2.0 * c.K)), q.H(11) = W, q.H(15) = eb;
}

}  // namespace mat_mm_ceramic

// ------------------------------------------------------- MM-Ost ceramic
namespace mat_mm_ost_ceramic {

// P(k) takes the property number from 6 to 24; the properties 30 to 35 are q[0] to q[5].
struct SphMatParams {
  float p[19];  // props 6 .. 24
  std::int32_t failureCurve;
  float q[6];   // props 30 .. 35
  float p37, G, dt;
  KORVANE_HD float P(int k) const { return p[k - 6]; }
};

KORVANE_HD inline SphMatParams fromProps(const double* p, float dt) {
  SphMatParams c{};
  for (int k = 6; k <= 24; ++k) c.p[k - 6] = static_cast<float>(p[k]);
  c.failureCurve = gpu::nint(p[29]) - 1;
  for (int k = 30; k <= 35; ++k) c.q[k - 30] = static_cast<float>(p[k]);
  c.p37 = static_cast<float>(p[37]), c.G = static_cast<float>(p[196]), c.dt = dt;
  return c;
}

// Built like the MM ceramic, but each strength parameter is blended between an intact and a
// fractured value by the weight w, and the pressure law has quadratic and cubic terms.
KORVANE_HD inline void update(const SphMatParams& c, const std::int32_t* ci, const double* cd, const SphPoint& q) {
  float s[6], de[6];
  for (int k = 0; k < 6; ++k) de[k] = q.de[k * q.S], s[k] = q.s[k * q.S] + 2.0f * c.G * de[k];
  const float mean = (s[0] + s[1] + s[2]) / 3.0f;
  for (int k = 0; k < 3; ++k) s[k] -= mean;
  const double seq = sphMises(s);
  const float ev = q.H(7) + *q.dEv;
  const float mu = std::exp(-ev) - 1.0f;
  const float K1 = c.P(14), K2 = c.P(15), K3 = c.P(16);
  float epsp = q.H(0), D = q.H(2), W = q.H(11), eb = q.H(15);
  const float pref = q.H(14);
  float P = K1 * mu;
  if (mu > 0.0f) P += K2 * mu * mu + K3 * mu * mu * mu;
  if (D >= 1.0f) P = gpu::maxf(0.0f, P);
  float Pp = P + K1 * eb;
  const float m = c.P(20), rateRef = c.P(21);
  const float R = (m > 0.0f && rateRef > 0.0f) ? std::pow(1.0f + sphStrainRate(de, c.dt) / rateRef, m) : 1.0f;
  const float Rt = 1.0f + (R - 1.0f) * c.P(22);
  // Intact and fractured parameters blended by the damage weight.
  const float w = c.P(13) != 0.0f ? std::pow(D, c.P(13)) : (D < 1.0f ? 0.0f : 1.0f);
  // w is the damage raised to property 13. When that property is zero, w stays 0 until D reaches
  // 1, so the fractured values come in at one stroke.
  const float a = (1.0f - w) * c.q[0] + w * c.P(10), cap = (1.0f - w) * c.P(9) + w * c.P(11);
  const float k1 = (1.0f - w) * c.q[2] + w * c.q[4], k0 = (1.0f - w) * c.q[3] + w * c.q[5];
  // Pressure range that the line extends into tension; it vanishes with the damage. q[0] divides
  // here and has to be nonzero.
  const float H = static_cast<float>(static_cast<double>(1.0f - w) * (1.0f - D) * c.q[1] / c.q[0]);
  const float Pt = -Rt * H, P0 = (1.0f - Rt) * H;
  const float P1 = gpu::maxf(c.P(6) / 3.0f, c.P(8)) + P0;
  const float Ptr = (1.0f - w) * P1 + w * c.p37;
  const float Pe = gpu::maxf(Pp, pref);
  float sy;
  if (Pe < Ptr)
    sy = gpu::maxf(0.0f, R * a * (-Pt + Pe));
  else
    sy = static_cast<float>(static_cast<double>(R) * cap * (1.0 - std::exp(static_cast<double>(k0) - k1 * (Pe - P0))));
  if (sy < seq) {
    float ds = static_cast<float>(seq) - sy, e = 0.0f;
    const float g = static_cast<float>(1.0 - seq / (R * cap));
    if (sy > 0.0f && g > 0.0f) {
      const float lin = static_cast<float>(seq) / (R * a) - Rt * H;
      const float Pg = (Pp < P1 && lin < P1) ? lin : P0 - (std::log(g) - k0) / k1;
      // The floor on the pressure difference limits the slope k to 100.
      const float k = ds / gpu::maxf(0.01f * ds, Pg - Pp);
      const float beta = c.P(18);
      // The quadratic form is kept for fully broken material under pressure with bulking allowed;
      // in other cases the closed form with the constant factor beta applies.
      if (D == 1.0f && Pp > 0.0f && c.P(19) != 0.0f) {
        const double A = 3.0 * c.G + static_cast<double>(K1) * k * k;
        const double b = (3.0 * c.G * Pp + static_cast<double>(sy) * K1 * k) / A;
        const double cc = K1 * (seq * seq - static_cast<double>(sy) * sy) / A;
        const double r = std::sqrt(b * b + cc) - b;
        const double y = k * (ds - k * r);
        double x = y != 0.0 ? r / y : 0.0;
        x = x < 0.0 ? 0.0 : (x > beta ? beta : x);
        e = static_cast<float>(x * y);
      } else {
        e = static_cast<float>(static_cast<double>(beta) * k * ds / (1.0 + static_cast<double>(beta) * k * k));
      }
      ds -= k * e;
    }
    const float dp = static_cast<float>(ds / (3.0 * c.G));
    // The cap applies unconditionally, so a zero property 19 keeps the bulking strain at or below
    // zero.
    eb = gpu::minf(c.P(19), eb + e / K1);
    const float scale = static_cast<float>(1.0 - ds / seq);
    for (float& v : s) v *= scale;
    W += static_cast<float>(scale * seq * dp);
    // The failure strain comes from its curve at the slot 14 pressure or, without a curve, from
    // property 12.
    const float ef = c.failureCurve >= 0 ? sphCurve(ci, cd, c.failureCurve, pref) : c.P(12);
    if (q.H(21) == 0.0f) D = gpu::minf(1.0f, static_cast<float>(D + static_cast<double>(dp) / gpu::maxf(ef, 1e-12f)));
    Pp += e;
    epsp += dp;
  }
  for (int k = 0; k < 6; ++k) q.s[k * q.S] = s[k];
  *q.p = Pp;
  q.H(0) = epsp, q.H(1) = static_cast<float>(seq), q.H(2) = D, q.H(7) = ev;
  q.H(10) = static_cast<float>(static_cast<double>(Pp) * Pp / (2.0 * K1)), q.H(11) = W, q.H(15) = eb;
}

}  // namespace mat_mm_ost_ceramic

// -------------------------------------------------------- ceramic ICOCE
namespace mat_ceramic_icoce {

struct SphMatParams {
  float rho, K1, K2, K3, fc, ft, sMax, kf, ef, m, rateRef, wt, p17, p18, q1, q2, q3, q4, G, dt;
};

KORVANE_HD inline SphMatParams fromProps(const double* p, float dt) {
  auto F = [&](int k) { return static_cast<float>(p[k]); };
  return SphMatParams{F(0),  F(6),  F(7),  F(8),  F(9),  F(10), F(11), F(12), F(13), F(14),
                      F(15), F(16), F(17), F(18), F(30), F(31), F(32), F(33), F(196), dt};
}

KORVANE_HD inline void update(const SphMatParams& c, const SphPoint& q) {
  float s[6], de[6];
  for (int k = 0; k < 6; ++k) de[k] = q.de[k * q.S], s[k] = q.s[k * q.S] + 2.0f * c.G * de[k];
  const float mean = (s[0] + s[1] + s[2]) / 3.0f;
  for (int k = 0; k < 3; ++k) s[k] -= mean;
  const double seq = sphMises(s);
  const float ev = q.H(7) + *q.dEv;
  const float mu = std::exp(-ev) - 1.0f;
  float epsp = q.H(0), D = q.H(2), W = q.H(11);
  const float pref = q.H(14);
  // The particle's own strengths.
  const float ftp = q.H(17) * c.ft, fcp = q.H(18) * c.fc;
  // Slope of the line through uniaxial compression (pressure fc / 3, stress fc) and uniaxial
  // tension (pressure -ft / 3, stress ft). With fc = 300 and ft = 30, F is about 2.45 and o about
  // 54.5 for a particle with the material's own ft.
  const float F = 3.0f * (c.fc - c.ft) / (c.fc + c.ft);
  const float o = (ftp - c.ft) * (1.0f + F / 3.0f) + c.fc * (1.0f - F / 3.0f);
  // beta and L0 make the exponential branch join the line at the pressure fcp / 3 with the same
  // value and the same slope F. This needs sMax above the strength at the joint; otherwise the
  // logarithm has no real value.
  const float beta = F / (c.sMax - fcp * F / 3.0f - o);
  const float L0 = std::log(F / (c.sMax * beta));
  float P = c.K1 * mu;
  if (mu > 0.0f) P += c.K2 * mu * mu + c.K3 * mu * mu * mu;
  if (D >= 1.0f) P = gpu::maxf(0.0f, P);
  const float R =
      (c.m > 0.0f && c.rateRef > 0.0f) ? std::pow(1.0f + sphStrainRate(de, c.dt) / c.rateRef, c.m) : 1.0f;
  const float Rt = 1.0f + (R - 1.0f) * c.wt;
  const float Pt = -(o / F) * Rt, Ps = (o / F) * (1.0f - Rt), Ptr = fcp / 3.0f + Ps;
  const float Pe = gpu::maxf(P, pref);
  const float si =
      Pe < Ptr ? F * R * (Pe - Pt)
               : static_cast<float>(static_cast<double>(c.sMax) * R *
                                    (1.0 - std::exp(static_cast<double>(fcp) * beta / 3.0 + L0 - beta * (Pe - Ps))));
  // The fractured strength reads the current pressure, while the intact one reads the larger of it
  // and slot 14.
  const float sf = P < c.fc / 3.0f ? c.kf * (c.q1 * P - c.q2) : c.kf * c.sMax * (1.0f - std::exp(c.q4 - c.q3 * P));
  // Both branches can turn negative in tension, hence the floor; a zero strength then scales the
  // deviator to nothing.
  const float sy = gpu::maxf(0.0f, (1.0f - D) * si + D * sf);
  if (sy < seq) {
    const float dp = static_cast<float>((seq - sy) / (3.0 * c.G));
    const float k = static_cast<float>(sy / seq);
    for (float& v : s) v *= k;
    epsp += dp;
    W += sy * dp;
    D = gpu::minf(1.0f, D + dp / gpu::maxf(c.ef, 1e-20f));
  }
  for (int k = 0; k < 6; ++k) q.s[k * q.S] = s[k];
  *q.p = P;
  q.H(0) = epsp, q.H(1) = static_cast<float>(seq), q.H(2) = D, q.H(7) = ev;
  q.H(10) = static_cast<float>(static_cast<double>(P) * P / (2.0 * c.K1)), q.H(11) = W;
}

}  // namespace mat_ceramic_icoce

// Principal values of a symmetric tensor, largest first (closed form from
// its invariants).
KORVANE_HD inline void principalValues(const float* s, double* out) {
  const double m = (static_cast<double>(s[0]) + s[1] + s[2]) / 3.0;
  const double a = s[0] - m, b = s[1] - m, c = s[2] - m;
  const double J2 = 0.5 * (a * a + b * b + c * c) + static_cast<double>(s[3]) * s[3] +
                    static_cast<double>(s[4]) * s[4] + static_cast<double>(s[5]) * s[5];
  if (J2 <= 0.0) {
    out[0] = out[1] = out[2] = m;
    return;
  }
  const double J3 = a * (b * c - static_cast<double>(s[4]) * s[4]) -
                    s[3] * (static_cast<double>(s[3]) * c - static_cast<double>(s[4]) * s[5]) +
                    s[5] * (static_cast<double>(s[3]) * s[4] - b * s[5]);
  double r = J3 / 2.0 * std::pow(3.0 / J2, 1.5);
  r = r > 1.0 ? 1.0 : (r < -1.0 ? -1.0 : r);
  const double th = std::acos(r) / 3.0, R = 2.0 * std::sqrt(J2 / 3.0);
  out[0] = m + R * std::cos(th);
  out[1] = m + R * std::cos(th - 2.0943951023931953);
  out[2] = m + R * std::cos(th + 2.0943951023931953);
  // With the angle between 0 and 60 degrees the three values already come out in order; the
  // exchange covers rounding, since HSS takes out[2] as the smallest.
  if (out[1] < out[2]) {
    const double t = out[1];
    out[1] = out[2], out[2] = t;
  }
}

// ------------------------------------------------------------------ HSS
namespace mat_hss {

// The five curves from curveE to curveN and curveC replace their constants with values at the
// particle's temperature. failure selects the criteria: 1, 2 and 5 are the shared ones, 12 and 18
// are computed in update together with spall.
struct SphMatParams {
  float rho, E, nu, A, B, n, kp, p14, p15, p16, p17, p18, p21, q, rateRef, p24, p25, fres;
  std::int32_t curveE, curveNu, curveA, curveB, curveN;
  float s, grueneisen, c, chi, T0;
  std::int32_t curveC, failure, erosion;
  float f[9];
  float dt;
};

KORVANE_HD inline SphMatParams fromProps(const double* p, float dt) {
  SphMatParams c{};
  auto F = [&](int k) { return static_cast<float>(p[k]); };
  c.rho = F(0), c.E = F(1), c.nu = F(2), c.A = F(6), c.B = F(7), c.n = F(8), c.kp = F(11);
  c.p14 = F(14), c.p15 = F(15), c.p16 = F(16), c.p17 = F(17), c.p18 = F(18);
  c.p21 = F(21), c.q = F(22), c.rateRef = F(23), c.p24 = F(24), c.p25 = F(25), c.fres = F(29);
  c.curveE = gpu::nint(p[30]) - 1, c.curveNu = gpu::nint(p[31]) - 1, c.curveA = gpu::nint(p[32]) - 1;
  c.curveB = gpu::nint(p[33]) - 1, c.curveN = gpu::nint(p[34]) - 1;
  c.s = F(198), c.grueneisen = F(199), c.c = F(71), c.chi = F(73), c.T0 = F(74);
  c.curveC = gpu::nint(p[77]) - 1, c.failure = gpu::nint(p[79]), c.erosion = gpu::nint(p[80]);
  for (int k = 0; k < 9; ++k) c.f[k] = F(81 + k);
  c.dt = dt;
  return c;
}

// Spall term of failure models 12 and 18: threshold ss, time constant ts,
// factor k, largest principal stress s1.
KORVANE_HD inline void spall(float ss, float ts, float k, double s1, float dt, float& w2) {
  // A threshold that is not positive switches the spall term off and leaves w2 as it was.
  if (!(ss > 0.0f)) return;
  if (ts == 0.0f) {
    if (s1 > ss) w2 = 1.0f;
    return;
  }
  // Compression in all directions wipes out the spall damage gathered so far.
  if (s1 < 0.0) {
    w2 = 0.0f;
    return;
  }
  // w2 approaches a target exponentially with the time constant ts, whatever the step size. Below
  // the threshold the target is s1 / ss, so half the threshold leads to 0.5 and not to failure;
  // above it the target exceeds 1 by up to k.
  const double E = std::exp(-static_cast<double>(dt) / ts);
  if (s1 > ss)
    w2 = static_cast<float>(w2 * E + (1.0 - E) * (1.0 + k * (1.0 - std::exp(-(s1 - ss) / (static_cast<double>(k) * ss)))));
  else
    w2 = static_cast<float>(w2 * E + (1.0 - E) * s1 / ss);
}

// Lode parameter 13.5 s1 s2 s3 / seq^3 of a deviator, clamped to [-1, 1].
KORVANE_HD inline double lode(const double* pv, double seq) {
  // Uniaxial tension has the deviator (2/3, -1/3, -1/3) times seq and gives 13.5 * 2/27 = 1. Zero
  // stress returns 0 in place of a division by zero.
  const double s3 = seq * seq * seq;
  double x = s3 != 0.0 ? 13.5 * pv[0] * pv[1] * pv[2] / s3 : 0.0;
  return x > 1.0 ? 1.0 : (x < -1.0 ? -1.0 : x);
}

// The properties are read at the old temperature, then the stress is returned with a rate search,
// the failure criteria run on the returned stress, and pressure, temperature and the softening
// indicator follow. The viscous pressure comes after the failure criteria, which read slot 14 and
// not the new pressure.
KORVANE_HD inline void update(const SphMatParams& c, const std::int32_t* ci, const double* cd, const SphPoint& q) {
  float T = q.H(3);
  auto prop = [&](int curve, float v) { return curve >= 0 ? static_cast<double>(sphCurve(ci, cd, curve, T)) : v; };
  const double E = prop(c.curveE, c.E), nu = prop(c.curveNu, c.nu), A = prop(c.curveA, c.A), B = prop(c.curveB, c.B);
  const double n = prop(c.curveN, c.n), cp = prop(c.curveC, c.c);
  const double Em = E > 1e-20 ? E : 1e-20;
  const double G = Em / (2.0 * (1.0 + nu)), K = Em / (3.0 * (1.0 - 2.0 * nu));
  const float Gf = static_cast<float>(G);
  float s[6], de[6];
  for (int k = 0; k < 6; ++k) de[k] = q.de[k * q.S], s[k] = q.s[k * q.S] + 2.0f * Gf * de[k];
  const float mean = (s[0] + s[1] + s[2]) / 3.0f;
  for (int k = 0; k < 3; ++k) s[k] -= mean;
  const float dEv = *q.dEv;
  const float h7 = q.H(7), ev = h7 + dEv;
  float epsp = q.H(0), D = q.H(2), w1 = q.H(5), w2 = q.H(6), I = q.H(8), rm = q.H(9), e = q.H(10), W = q.H(11);
  const float qOld = q.H(12), pref = q.H(14);
  // Slot 17 scales the particle's strength; a zero counts as not set and gives the factor 1.
  const float fp = q.H(17) != 0.0f ? q.H(17) : 1.0f;
  const float P0 = *q.p - qOld;
  // Yield stress with the pressure and softening factors.
  const double Ap = fp * (A > 1e-20 ? A : 1e-20), Bp = fp * (B > 1e-20 ? B : 1e-20);
  auto hard = [&](double x) { return Ap + Bp * ((n == 0.0 || x == 1.0) ? 1.0 : std::pow(x, n)); };
  const double s0 = hard(epsp);
  double phiP = 1.0;
  if (c.kp != 0.0f || s0 > 0.0) {
    // Pressure can raise the yield stress through kp but not lower it, because of the bound of 1.
    const double v = 1.0 + c.kp + 3.0 * c.kp * pref / s0;
    phiP = v > 1.0 ? v : 1.0;
  }
  // Once the indicator in slot 8 passes p15 the strength decays exponentially towards the factor 1
  // - p17.
  const double phiS = I > c.p15 ? 1.0 - c.p17 * (1.0 - std::exp(-static_cast<double>(c.p16) * (I - c.p15))) : 1.0;
  const double sy = phiP * phiS * s0;
  double seq = sphMises(s);
  float dp = 0.0f;
  float h4 = static_cast<float>(s0);
  // A fully damaged particle does not enter the return.
  if (!(1.00001 * sy >= seq) && D < 1.0f) {
    const double d0 = (seq - sy) / (3.0 * G);
    const double sys = phiP * phiS * hard(epsp + d0);
    const double H = (sys - sy) / d0;
    double scale;
    // Either a rate power q or a viscous term p24 needs the search over the rate; without both, or
    // with a vanishing step, one secant step is enough.
    if ((c.q != 0.0f || c.p24 != 0.0f) && c.dt > 1e-20f) {
      const double C = phiS * (c.p24 + c.p25 * (pref > 0.0f ? pref : 0.0f));
      auto Rq = [&](double r) { return c.q == 0.0f ? 1.0 : std::pow(1.0 + r / c.rateRef, static_cast<double>(c.q)); };
      double rate = rm, R = C == 0.0 ? Rq(rm) : 1.0;
      // The remembered rate may already put the strength above the trial stress; the search then
      // starts from zero.
      if (sy * R > seq) rate = 0.0, R = 1.0;
      double lo = 0.0, hi = (seq - sy) / (3.0 * G * c.dt), measure = 1.0, ds = 0.0, dstar = 0.0, lam = 0.0;
      for (int pass = 0; pass < 50 && measure > 0.001; ++pass) {
        const double sa = sy * R + C * rate, sb = sys * R + C * rate;
        if (sa > seq) {
          hi = hi < rate ? hi : rate;
          rate = 0.9 * lo + 0.1 * hi;
          R = Rq(rate);
          measure = 1.0;
          continue;
        }
        ds = seq - sa;
        dstar = ds / (3.0 * G);
        const double den = sb - sa + ds;
        lam = ds / (den > ds / 2.0 ? den : ds / 2.0);
        const double next = lam * dstar / c.dt;
        if (next > rate) {
          lo = lo > rate ? lo : rate;
          hi = hi < next ? hi : next;
        } else {
          lo = lo > next ? lo : next;
          hi = hi < rate ? hi : rate;
        }
        const double m1 = std::fabs(lo / hi - 1.0), m2 = std::fabs(next / rate - 1.0);
        measure = m1 < m2 ? m1 : m2;
        rate = 0.5 * (lo + hi);
        R = Rq(rate);
      }
      const double lp = lam > 0.0 ? lam : 0.0;
      dp = static_cast<float>(dstar * lp);
      scale = (seq - ds * lp) / seq;
      rm = static_cast<float>(rate);
    } else {
      const double ds = seq - sy;
      const double den = ds + sys - sy;
      const double lam = ds / (ds / 2.0 > den ? ds / 2.0 : den);
      dp = static_cast<float>(lam * d0);
      scale = (seq - lam * ds) / seq;
      rm = static_cast<float>(0.99 * rm + 0.01 * static_cast<double>(dp) / c.dt);
    }
    for (float& x : s) x = static_cast<float>(x * scale);
    if (dp > 0.0f) {
      epsp += dp;
      h4 = static_cast<float>(s0 + H * dp);
      seq = sphMises(s);
      W += dp * static_cast<float>(seq);
    }
  }
  // Failure.
  double pv[3];
  principalValues(s, pv);
  const double s1 = pv[0] - pref, s3 = pv[2] - pref;
  const float* f = c.f;
  if (c.failure == 1 || c.failure == 2 || c.failure == 5) {
    // The strain limit gets the volumetric strain from before this step.
    failureCriteria(c.failure, f, s, static_cast<float>(seq), pref, dp, T, epsp, h7, c.dt, w1, w2, D);
  } else if (c.failure == 12 || c.failure == 18) {
    if (c.failure == 12) {
      if (dp > 0.0f) {
        // Stress triaxiality, positive in tension and limited to 1.
        const double eta0 = -pref / seq, eta = eta0 < 1.0 ? eta0 : 1.0;
        const double xi = lode(pv, seq);
        // Lode angle rescaled to the range from -1 to 1: xi = 1 gives 1 and xi = -1 gives about
        // -1.
        double tb = 1.0 - 0.63662 * std::acos(xi);
        tb = tb > 1.0 ? 1.0 : (tb < -1.0 ? -1.0 : tb);
        const double two = 2.0f / 3.0f;
        const double g1 = two * std::cos(0.5236 * (1.0 - tb)), g2 = two * std::cos(0.5236 * (3.0 + tb)),
                     g3 = -two * std::cos(0.5236 * (1.0 + tb));
        const double a = f[0];
        // Mean of the principal differences with the exponent f[0], divided by seq. In uniaxial
        // tension they are 1, 0 and 1, so h = 1 for any such exponent.
        const double h = std::pow(0.5 * (std::pow(std::fabs(g1 - g2), a) + std::pow(std::fabs(g2 - g3), a) +
                                         std::pow(std::fabs(g3 - g1), a)),
                                  1.0 / a);
        const double d = h + f[2] * (2.0 * eta + g1 + g3);
        // Under high pressure d can fall to zero or below, where no failure strain exists; such
        // flow adds no damage.
        if (d > 0.0) {
          // In uniaxial tension eta = 1/3 makes d = 1 + f[2], so ef equals f[1]: that parameter is
          // the failure strain in this state.
          const double ef = f[1] * std::pow((1.0 + f[2]) / d, 1.0 / f[3]);
          w1 = static_cast<float>(w1 + dp / ef);
        }
      }
      spall(f[6], f[7], f[8], s1, c.dt, w2);
    } else {
      if (f[0] > 0.0f && seq > 0.0 && dp > 0.0f) {
        // Weighted mix of the largest principal stress and the principal stress difference, both
        // relative to seq. Uniaxial tension gives x = 1 for any weight, and the damage is then the
        // plastic work over f[0].
        const double x0 = f[1] * s1 / seq + (1.0 - f[1]) * (s1 - s3) / seq, x = x0 > 0.0 ? x0 : 0.0;
        const double xp = (f[2] == 0.0f || x == 1.0) ? 1.0 : std::pow(x, static_cast<double>(f[2]));
        w1 = static_cast<float>(w1 + xp * dp * seq / f[0]);
      }
      spall(f[3], f[4], f[5], s1, c.dt, w2);
    }
    const double m = w1 > w2 ? w1 : w2;
    D = static_cast<float>(m < 1.0 ? m : 1.0);
  }
  // Pressure and temperature.
  float P;
  if (c.s == 0.0f) {
    P = static_cast<float>(P0 - K * dEv);
    e = static_cast<float>(static_cast<double>(P) * P / (2.0 * K));
    if (cp != 0.0) T = static_cast<float>(T + c.chi * seq * dp / (c.rho * cp));
  } else {
    const float Kf = static_cast<float>(K);
    const float mu = std::exp(-ev) - 1.0f;
    if (mu > 0.0f) {
      const float b = -dEv * P0 / 2.0f;
      const float e1 = e + b;
      const float d1 = gpu::maxf(0.01f, 1.0f - c.s * mu);
      const double d2 = 1.0 - c.grueneisen * mu / 2.0 > 0.01 ? 1.0 - c.grueneisen * mu / 2.0 : 0.01;
      const float Keff = static_cast<float>(Kf * gpu::minf(9.0f, static_cast<float>(d2 * (2.0f * c.s * mu / d1 + d2) / (d1 * d1))));
      const float ps = P0 + c.grueneisen * b - (1.0f + mu) * dEv * Keff;
      const float c2 = -dEv * ps / 2.0f;
      P = ps + c.grueneisen * c2;
      e = gpu::maxf(0.0f, e1 + c2);
    } else {
      P = mu * Kf;
      e = 0.0f;
    }
    if (cp != 0.0) T = static_cast<float>(c.T0 + W / (c.rho * cp));
  }
  // Softening indicator: grows under flow below the temperature bound.
  if (c.p14 > 0.0f && c.p15 > 0.0f && T < c.p18) {
    double L = 1.0;
    if (c.p21 > 0.0f) {
      const double sv[6] = {s[0], s[1], s[2], s[3], s[4], s[5]};
      const double J3 = sv[0] * (sv[1] * sv[2] - sv[4] * sv[4]) - sv[3] * (sv[3] * sv[2] - sv[4] * sv[5]) +
                        sv[5] * (sv[3] * sv[4] - sv[1] * sv[5]);
      const double s3q = seq * seq * seq;
      double xi = s3q != 0.0 ? 13.5 * J3 / s3q : 0.0;
      xi = xi > 1.0 ? 1.0 : (xi < -1.0 ? -1.0 : xi);
      // The indicator grows more slowly away from pure shear, where xi is 0 and L is 1.
      L = std::exp(-c.p21 * std::fabs(xi));
    }
    // At a steady plastic rate the indicator tends to tau times L times the rate, so it can pass
    // the softening threshold p15 only if L times the rate exceeds p14.
    const double tau = c.p15 / c.p14, Ex = std::exp(-c.dt / tau);
    const double In = I * Ex + (1.0 - Ex) * tau * L * dp / c.dt;
    // The indicator does not fall back when the flow slows, so softening is permanent.
    I = static_cast<float>(In > I ? In : I);
  }
  // Bulk viscosity.
  const float rate = c.dt > 1e-19f ? dEv / c.dt : 0.0f;
  const double beta = 0.12 * q.l * static_cast<double>(std::sqrt(static_cast<float>(c.rho * K)));
  P = static_cast<float>(P - beta * rate);
  W = static_cast<float>(W + c.dt * rate * (beta * rate));
  // Kept for slot 12, so that the next step can take this part out of the stored pressure.
  const float qv = static_cast<float>(-beta * rate);
  // Failure state: a residual strength, or erosion.
  if (D == 1.0f) {
    for (float& x : s) x *= c.fres;
    seq *= c.fres;
    P = gpu::maxf(P, 0.0f);
    // A residual strength holds the stored damage just below 1. The return then still runs in the
    // next step, and the particle is not switched off even when erosion is set.
    if (c.fres > 0.0f)
      D = 0.99999f;
    else if (c.erosion == 1)
      *q.status = 1;
  }
  for (int k = 0; k < 6; ++k) q.s[k * q.S] = s[k];
  *q.p = P;
  q.H(0) = epsp, q.H(1) = static_cast<float>(seq), q.H(2) = D, q.H(3) = T, q.H(4) = h4, q.H(5) = w1, q.H(6) = w2;
  q.H(7) = ev, q.H(8) = I, q.H(9) = rm, q.H(10) = gpu::maxf(0.0f, e), q.H(11) = W, q.H(12) = qv;
}

}  // namespace mat_hss

// Per-material stress update of the smoothed particles: the strain and
// rotation kernels around the model's kernel, by material type (2
// Johnson-Cook, 3 tabulated metal, 8 fluid, 21 Holmquist-Johnson-Cook
// concrete, 20 Johnson-Holmquist ceramic, 27 granular cap, 41
// Zerilli-Armstrong, 50 HSS, 53 MM ceramic, 55 MM-Ost ceramic, 61 MM concrete,
// 73 ceramic ICOCE); any other type keeps its stresses. Queued on the stream.
void runSphMaterial(int materialType, const ParticlesMatArray& a, const ParticlesMatParam& p, gpu::rt::Stream stream);

// Strain increment and rotation of a material's particles (kind 1 strain,
// 2 rotation, 3 both): status, devStrainInc and stress advanced to the
// material, the velocity gradient read at offset + i.
void kernelParticleSPHStrainJaumann(int kind, std::uint32_t* status, const float* velGrad, float* devStrainInc,
                                    float* stress, float dt, std::uint64_t offset, std::uint64_t S,
                                    std::uint64_t count, gpu::rt::Stream stream);

}  // namespace particles
