#pragma once

// Device pieces shared by the concrete models: the rate power, the bulk
// viscosity of a compressing step, the Lode factor, the rate-dependent shear
// return and the return onto the elliptical compaction cap.

#include <cmath>

#include "gpu/kernel.h"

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
                                      double& lrate) {
  lrate = 0.0;
  if (!(dt > 1e-20)) return qy;
  if (scale == 0.0 || !(edot0 > 0.0)) {
    lrate = (qt - qy) / (3.0 * g * dt);
    return qy;
  }
  double lo = 0.0, up = (qt - qy) / (3.0 * g * dt), est = 0.0, acc = 0.0, q = qy;
  for (int pass = 1; pass <= 100; ++pass) {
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
// by bisection on the scale of the trial state (100 passes); the axes grow
// with the cap hardening and the rate terms.
KORVANE_HD inline CapResult capReturn(double p, double qt, double pmax, double p0ax, double q0ax, double fcap,
                                      double k, double x, double pc, const CapLaw& law, bool associated, double r,
                                      double e, double edot0, double lode, double eta, double dc, double g,
                                      double dt) {
  const bool timed = dt > 1e-20;
  double aq = 1.0, ap = 1.0, lo = 0.0, up = 1.0;
  if (associated) {
    aq = p0ax / q0ax > 1.0 ? p0ax / q0ax : 1.0;
    ap = q0ax / p0ax > 1.0 ? q0ax / p0ax : 1.0;
    lo = 1.0 - 1.0 / (aq > ap ? aq : ap);
  }
  CapResult c{p, qt, 0.0, 0.0, 0.0, q0ax};
  double t = 1.0 / std::sqrt(fcap);
  for (int pass = 1; pass <= 100; ++pass) {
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
    c.qax = q0ax + (1.0 - dc) * r * p1 + (dpc + r * p2) * lode * eta;
    const double pax = p0ax + dpc + r * p2;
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

}  // namespace material::concrete_common
