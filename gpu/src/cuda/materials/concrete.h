#pragma once

// Device pieces shared by the concrete models: the point's arrays and trial
// state, the rate power, the bulk viscosity of a compressing step, the Lode
// factor, the rate-dependent shear return, the return onto the elliptical
// compaction cap and the write-back of the common state.

#include <cmath>
#include <cstdint>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_model.h"

namespace material::concrete_common {

// x^e for the rate terms; no rate contribution at a zero rate.
KORVANE_HD inline double ratePower(double x, double e) { return x > 0.0 ? std::pow(x, e) : 0.0; }

KORVANE_HD inline double bulkViscosity(double dvol, double dt, double rho, double h, double k0) {
  if (!(dt > 1e-20) || !(dvol / dt < 0.0)) return 0.0;
  const double rate = std::fabs(dvol / dt);
  return rho * h * rate * (1.5 * h * rate + 0.06 * std::sqrt(k0 / rho));
}

// 1 - a + a / cos(theta) of the deviator s (tensor shears), ss = s:s.
KORVANE_HD inline double lodeFactor(const double* s, double ss, double a) {
  if (a == 0.0) return 1.0;
  const double j = ss > 1e-20 ? ss : 1e-20;
  const double det = s[0] * (s[1] * s[2] - s[4] * s[4]) - s[3] * (s[3] * s[2] - s[4] * s[5]) +
                     s[5] * (s[3] * s[4] - s[1] * s[5]);
  double c3 = 2.598076211353316 * det / std::pow(j / 2.0, 1.5);
  c3 = c3 < -1.0 ? -1.0 : (c3 > 1.0 ? 1.0 : c3);
  return 1.0 - a + a / std::cos(std::acos(c3) / 3.0);
}

// Strength of a shear return from the trial qt over the static strength
// qy: qt - 3 G rate dt = qy + scale (rate / edot0)^e, solved for the plastic
// rate by bracketing (100 passes). Without a time step the return is rate
// independent.
KORVANE_HD inline double rateStrength(double qt, double qy, double g, double dt, double scale, double edot0, double e,
                                      double& lrate, int passes = 100) {
  lrate = 0.0;
  if (!(dt > 1e-20)) return qy;
  if (scale == 0.0 || !(edot0 > 0.0)) {
    lrate = (qt - qy) / (3.0 * g * dt);
    return qy;
  }
  double lo = 0.0, up = (qt - qy) / (3.0 * g * dt), est = 0.0, acc = 0.0, q = qy;
  for (int pass = 1; pass <= passes; ++pass) {
    q = qy + acc > 0.0 ? qy + acc : 0.0;
    bool converged = false;
    if (q > qt) {
      up = est < up ? est : up;
      est = 0.9 * lo + 0.1 * up;
    } else {
      const double lq = (qt - q) / (3.0 * g * dt);
      if (lq < est) {
        up = est < up ? est : up;
        lo = lo > lq ? lo : lq;
      } else if (lq > est) {
        lo = lo > est ? lo : est;
        up = lq < up ? lq : up;
      }
      double lc = lq < up ? lq : up;
      lc = lc > lo ? lc : lo;
      converged = std::fabs((scale * ratePower(lc / edot0, e) + q) / (acc + q) - 1.0) <= 1e-4;
      est = 0.5 * (lo + up);
    }
    if (converged) break;
    acc = scale * ratePower(est / edot0, e);
  }
  lrate = est;
  return q;
}

struct CapLaw {
  double p0, pl, epsl;
  int n;
};

struct CapResult {
  double p, q, dgam, dec, ld, qax;
};

// Return onto the elliptical cap centred at pmax with axes p0ax and q0ax
// by bisection on the scale of the trial state; the axes grow with the cap
// hardening and the rate terms r1 (shear rate) and r2 (compaction rate).
KORVANE_HD inline CapResult capReturn(double p, double qt, double pmax, double p0ax, double q0ax, double fcap,
                                      double k, double x, double pc, const CapLaw& law, bool associated, double r1,
                                      double r2, double e, double edot0, double lode, double eta, double g, double dt,
                                      int passes = 100) {
  const bool timed = dt > 1e-20;
  double aq = 1.0, ap = 1.0, lo = 0.0, up = 1.0;
  if (associated) {
    aq = p0ax / q0ax > 1.0 ? p0ax / q0ax : 1.0;
    ap = q0ax / p0ax > 1.0 ? q0ax / p0ax : 1.0;
    lo = 1.0 - 1.0 / (aq > ap ? aq : ap);
  }
  CapResult c{p, qt, 0.0, 0.0, 0.0, q0ax};
  double t = 1.0 / std::sqrt(fcap);
  for (int pass = 1; pass <= passes; ++pass) {
    if (c.q != 0.0) c.q = (1.0 - (1.0 - t) * aq) * qt;
    c.dgam = (qt - c.q) / 3.0;
    c.ld = timed ? c.dgam / (g * dt) : 0.0;
    c.dec = ap * (1.0 - t) * (p - pmax) / k;
    c.p = p - k * c.dec;
    double dpc = 0.0;
    const double decRate = c.dec;
    if (c.dec != 0.0) {
      const double y = x + c.dec / law.epsl;
      dpc = law.n == 0 ? (law.pl - law.p0) * c.dec / law.epsl : (law.pl - law.p0) * std::pow(y, law.n) + law.p0 - pc;
      if (y > 1.0) {
        c.dec = (1.0 - x) * law.epsl;
        c.p = p - k * c.dec;
      }
    }
    const double p1 = edot0 > 0.0 ? ratePower(c.ld / edot0, e) : 0.0;
    const double p2 = timed && edot0 > 0.0 ? ratePower(decRate / (edot0 * dt), e) : 0.0;
    c.qax = q0ax + r1 * p1 + (dpc + r2 * p2) * lode * eta;
    const double pax = p0ax + dpc + r2 * p2;
    const double gv = std::sqrt(((c.p - pmax) / pax) * ((c.p - pmax) / pax) + (c.q / c.qax) * (c.q / c.qax));
    if (gv < 1.0)
      lo = t > lo ? t : lo;
    else
      up = t < up ? t : up;
    if (std::fabs(gv - 1.0) <= 0.001) break;
    t = 0.5 * (lo + up);
  }
  return c;
}

// Arrays of a launch: one thread per point, `q` points per element.
struct Points {
  const std::int32_t* erosion;
  double* stress;
  const double* strain;
  const double* strainInc;
  double* sv;
  double* bulk;
  double* aux;
  std::int32_t nsv;
  std::uint64_t q, n;
};

inline Points pointsOf(const MatArray& a, const MatParam& p) {
  return Points{a.elementErosion, a.stress,        a.strain,          a.strainIncrement, a.stateVariables,
                a.bulkModulus,    a.stiffnessAux,  p.numStateVariables, p.ipPerElement,  p.pointCount};
}

// Compaction law and moduli of the trial.
struct Compaction {
  double rho, k0, kl;
  CapLaw law;
};

// One point between its trial and its write-back: the slices of the arrays,
// the bulk viscosity of the step, the compaction state and the trial
// deviator (tensor shears) with its meridian values. The history values
// the return changes are copied out.
struct Trial {
  std::uint64_t i;
  double* hist;
  double* sig;
  const double* eps;
  const double* deps;
  double dvol, qbv, x, k, pc, ev, p, ss, qt;
  double s[6];
  double devPlastic, compaction, dtDmg, dcDmg, epv, lastRate, yield;
};

// The point's slices; false past the end or in an eroded element.
KORVANE_HD inline bool pointAt(const Points& a, std::uint64_t i, Trial& t) {
  if (i >= a.n || a.erosion[i / a.q] > 0) return false;
  t.i = i;
  t.hist = a.sv + static_cast<std::uint64_t>(a.nsv) * i;
  t.sig = a.stress + 6 * i;
  t.eps = a.strain + 6 * i;
  t.deps = a.strainInc + 6 * i;
  return true;
}

// Trial state of the stress with the last viscous overstress taken off.
KORVANE_HD inline void trialOf(Trial& t, const Compaction& m, double g, double dt) {
  const double* h = t.hist;
  const double* deps = t.deps;
  t.dvol = deps[0] + deps[1] + deps[2];
  t.qbv = bulkViscosity(t.dvol, dt, m.rho, h[11], m.k0);
  t.devPlastic = h[0], t.compaction = h[1], t.dtDmg = h[2], t.dcDmg = h[3], t.epv = h[4];
  t.lastRate = h[6], t.yield = h[18];
  const CapLaw& law = m.law;
  double x = law.epsl > 0.0 ? t.compaction / law.epsl : 1.0;
  t.x = x < 1.0 ? x : 1.0;
  t.k = m.k0 * (1.0 - t.x) + m.kl * t.x;
  t.pc = law.n != 0 ? law.p0 + (law.pl - law.p0) * std::pow(t.x, law.n) : law.p0 * (1.0 - t.x) + law.pl * t.x;
  t.ev = -(t.eps[0] + t.eps[1] + t.eps[2]);
  t.p = t.k * (t.ev - t.epv);
  const double* sig = t.sig;
  const double mOld = (sig[0] + sig[1] + sig[2]) / 3.0, dm = t.dvol / 3.0;
  for (int j = 0; j < 3; ++j) t.s[j] = sig[j] - mOld + 2.0 * g * (deps[j] - dm);
  for (int j = 3; j < 6; ++j) t.s[j] = sig[j] + g * deps[j];
  const double* s = t.s;
  t.ss = s[0] * s[0] + s[1] * s[1] + s[2] * s[2] + 2.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]);
  t.qt = std::sqrt(1.5 * t.ss);
}

// Strength of the 2018 and legacy models below the cap onset pmax over the
// tension limit pt.
KORVANE_HD inline double meridianStrength(const Trial& t, double pmax, double pt, double eta, double lode) {
  const double qy = ((t.p < pmax ? t.p : pmax) - pt) * eta * lode;
  return qy > 0.0 ? qy : 0.0;
}

// Failure strain in tension at the trial pressure.
KORVANE_HD inline double tensionFailureStrain(const Trial& t, double eft, double efc) {
  return t.p > 0.0 && t.pc != 0.0 ? eft + (t.p / t.pc) * (efc - eft) : eft;
}

// Shear return of the 2018 and legacy models onto the strength q, with the
// dilatancy below the cap; returns the plastic multiplier.
KORVANE_HD inline double dilatantShearReturn(Trial& t, double q, double lrate, double eta, double xi0, double bfac,
                                             double g) {
  double beta0 = 0.0;
  if (t.p > 0.0) {
    const double b = t.qt / (eta * t.p);
    beta0 = q != 0.0 ? (b < 1.0 ? b : 1.0) : 0.0;
  } else {
    beta0 = t.epv > t.hist[8] ? 1.0 : 0.0;
  }
  double ratio = 1.0;
  const double pmax = xi0 * t.pc;
  if (pmax != 0.0) {
    ratio = t.p / pmax;
    ratio = ratio < 0.0 ? 0.0 : (ratio > 1.0 ? 1.0 : ratio);
  }
  const double beta = (1.0 - ratio) * bfac * beta0;
  const double dl = (t.qt - q) / (eta * beta * t.k + 3.0 * g);
  const double dv = beta * dl * eta;
  t.p += t.k * dv;
  t.epv -= dv;
  double f = 1.0 - 3.0 * g * dl / t.qt;
  f = f > 0.0 ? f : 0.0;
  for (double& si : t.s) si *= f;
  t.devPlastic += dl;
  t.lastRate = lrate;
  t.yield = q;
  return dl;
}

// The point's slices and trial, the stored viscous overstress times visc
// taken off its stress first; false for a point not to update.
KORVANE_HD inline bool begin(const Points& a, std::uint64_t i, Trial& t, double visc, const Compaction& m, double g,
                             double dt) {
  if (!pointAt(a, i, t)) return false;
  for (int k = 0; k < 6; ++k) t.sig[k] -= visc * t.hist[12 + k];
  trialOf(t, m, g, dt);
  return true;
}

// Stress of the deviator and the pressure with the step's bulk viscosity.
KORVANE_HD inline void assemble(Trial& t, double dt) {
  for (int j = 0; j < 3; ++j) t.sig[j] = t.s[j] - t.p;
  for (int j = 3; j < 6; ++j) t.sig[j] = t.s[j];
  if (dt > 1e-20) {
    for (int j = 0; j < 3; ++j) t.sig[j] -= t.qbv;
    t.hist[10] = t.qbv;
  }
}

// Filtered strain rate (tensor shears) with its decay time tau and the
// viscous stress visc times it; returns the decay factor of the step.
KORVANE_HD inline double filteredRate(Trial& t, double visc, double tau, double dt) {
  double decay = 0.0;
  double* h = t.hist;
  if (dt > 1e-20) {
    const double phi = tau > 0.0 ? std::exp(-dt / tau) : 0.0, wgt = 1.0 - phi;
    decay = phi;
    for (int j = 0; j < 3; ++j) h[12 + j] = wgt * t.deps[j] / dt + phi * h[12 + j];
    for (int j = 3; j < 6; ++j) h[12 + j] = wgt * 0.5 * t.deps[j] / dt + phi * h[12 + j];
  }
  for (int j = 0; j < 6; ++j) t.sig[j] += visc * h[12 + j];
  return decay;
}

// Common state of the point, the tensile damage kept up to dtCap, with the
// bulk modulus and the auxiliary stiffness value of the step.
KORVANE_HD inline void writeBack(const Points& a, const Trial& t, double dtCap, double aux) {
  double* h = t.hist;
  h[0] = t.devPlastic;
  h[1] = t.compaction;
  h[2] = t.dtDmg < dtCap ? t.dtDmg : dtCap;
  h[3] = t.dcDmg < 1.0 ? t.dcDmg : 1.0;
  h[4] = t.epv;
  h[6] = t.lastRate;
  h[7] = h[2] > h[3] ? h[2] : h[3];
  h[8] = h[8] > t.epv ? h[8] : t.epv;
  h[9] = t.devPlastic + t.compaction;
  h[18] = t.yield;
  a.bulk[t.i] = t.k;
  a.aux[t.i] = aux;
}

inline MatProperties properties() {
  MatProperties p;
  p.stiffnessMode = 34;
  return p;
}

// A batch to update: false (after reporting a launch error) when its points
// carry fewer than nsv state variables.
inline bool launchable(const MatParam& p, int nsv) {
  if (p.numStateVariables < nsv) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return false;
  }
  return p.pointCount != 0 && p.ipPerElement != 0;
}

// One thread per point, 192 to a block.
template <class K>
void launchPoints(const K& kernel, const MatParam& p, gpu::rt::Stream stream) {
  gpu::launch(kernel, gpu::Dim{static_cast<unsigned>((p.pointCount + 191) / 192), 1}, gpu::Dim{192, 1}, stream);
}

}  // namespace material::concrete_common
