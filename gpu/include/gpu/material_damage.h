#pragma once

// Damage rules 1..20 on the device, compiled into the model kernels that
// carry a damage rule (one instance per rule) and into the propagation
// kernels that follow a user material. Each rule advances the damage D and
// the second damage variable D2 of one point; what happens at D = 1 is the
// caller's.

#include <cmath>
#include <cstdint>

#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_model.h"

namespace material::damage {

struct Input {
  const double* d;    // the twelve damage parameters (row entries 81..92)
  double s[6];        // deviatoric stress
  double p;           // pressure, positive in compression
  double epsp;        // accumulated plastic strain after the step
  double de;          // plastic strain increment of the step
  double rate;        // stored strain rate (0: none)
  double T;           // temperature
  double ev;          // volumetric strain
  const double* strain;  // total strain, engineering shears
  const double* dirs;    // three direction vectors (nine reals) or null
  double dt;
  std::int32_t crackTip = 0;  // 1 when the point's element lies at a crack tip
  double volume = 0.0;        // point volume (its cube root is the element length)
};

namespace detail {

// Shape constant of the Goldthorpe void growth, the single-precision value
// of 0.04 that the criterion has always used.
constexpr double goldthorpeShape = 0.03999999910593033;

KORVANE_HD inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Principal values of the deviator (s1 >= s2 >= s3) and, when wanted, the
// direction of the largest.
struct Principal {
  double s1, s2, s3;
  bool equal;
};

KORVANE_HD inline Principal principal(const double* s) {
  double a, b, c;
  device::principalValues(s, a, b, c);
  return Principal{a, c, b, a == b && b == c};
}

KORVANE_HD inline bool largestDirection(const double* s, const Principal& pr, double* n) {
  if (pr.equal) return false;
  double e2[3], e3[3];
  device::principalDirections(s, pr.s1, pr.s3, false, n, e2, e3);
  return true;
}

KORVANE_HD inline double lode(const Principal& pr, double q) {
  if (q <= 0.0) return 1.0;
  double xi = 13.5 * pr.s1 * pr.s2 * pr.s3 / (q * q * q);
  xi = xi < -1.0 ? -1.0 : (xi > 1.0 ? 1.0 : xi);
  double L = 1.0 - 0.63662 * std::acos(xi);
  return L < -1.0 ? -1.0 : (L > 1.0 ? 1.0 : L);
}

// Strain tensor with halved shears.
KORVANE_HD inline void strainTensor(const double* e, double* t) {
  t[0] = e[0], t[1] = e[1], t[2] = e[2], t[3] = 0.5 * e[3], t[4] = 0.5 * e[4], t[5] = 0.5 * e[5];
}

// Regularisation factor of rules 14, 16, 19.
KORVANE_HD inline double regularisation(const Input& in, const Principal& pr, double D, double ratio0, double dmg0,
                                        double c) {
  if (D < dmg0 || in.dirs == nullptr) return 1.0;
  double n[3];
  if (!largestDirection(in.s, pr, n)) return 1.0;
  const double a = dot3(n, in.dirs), b = dot3(n, in.dirs + 3), g = dot3(n, in.dirs + 6);
  const double l = std::sqrt(a * a + b * b + g * g);
  const double x = l / ratio0;
  return std::pow(x > 1.0 ? x : 1.0, c);
}

// Stress part of rules 12 and 18: D2 relaxes towards its target.
KORVANE_HD inline void delayedStress(double sig1, double sigs, double ts, double as, double dt, double& D2) {
  if (ts == 0.0) {
    if (sig1 > sigs) D2 = D2 > 1.0 ? D2 : 1.0;
    return;
  }
  const double fl = std::floor(D2);
  if (sig1 < 0.0) {
    D2 = fl > 0.0 ? fl : 0.0;
    return;
  }
  const double h = std::exp(-dt / ts);
  const double g = sig1 <= sigs ? sig1 / sigs : 1.0 + as * (1.0 - std::exp(-(sig1 - sigs) / (sigs * as)));
  const double v = g * (1.0 - h) + D2 * h;
  D2 = v > fl ? v : fl;
}

// Johnson-Cook failure strain of rules 1 and 16.
KORVANE_HD inline double jcFailureStrain(const Input& in, double q) {
  const double* d = in.d;
  const double r = in.rate != 0.0 ? in.rate : in.de / in.dt;
  const double fr = d[3] != 0.0 && r > d[5] ? 1.0 + d[3] * std::log(r / d[5]) : 1.0;
  const double ft = d[4] != 0.0 && d[7] > d[6] ? 1.0 + d[4] * (in.T - d[6]) / (d[7] - d[6]) : 1.0;
  const double ef = (d[0] + d[1] * std::exp(std::fabs(d[2]) * in.p / q)) * fr * ft;
  return ef > d[8] ? ef : d[8];
}

// The material directions of a point: the coordinate axes (written into
// the caller's `axes`, a table device code can read) when the model keeps
// none.
KORVANE_HD inline const double* directionsOrAxes(const double* dirs, double* axes) {
  if (dirs != nullptr) return dirs;
  for (int k = 0; k < 9; ++k) axes[k] = k % 4 == 0 ? 1.0 : 0.0;
  return axes;
}

// Cockcroft-Latham 0/45/90: the critical value of direction n and the length
// r of n's part in the plane of the first two directions (r = 0: no part,
// the rule adds nothing).
KORVANE_HD inline double clAngleCritical(const Input& in, const double* n, double& r) {
  double axes[9];
  const double* m = directionsOrAxes(in.dirs, axes);
  const double x = dot3(m, n), y = dot3(m + 3, n);
  r = 0.0;
  if (x * x + y * y <= 0.0) return 0.0;
  r = std::sqrt(x * x + y * y);
  double c = std::fabs(x) / r;
  c = c > 1.0 ? 1.0 : c;
  const double th = std::acos(c);
  const double* d = in.d;
  if (th < 0.785398) {
    const double t = th / 0.785398;
    return t * d[1] + (1.0 - t) * d[0];
  }
  const double t = (th - 0.785398) / 0.785398;
  return t * d[2] + (1.0 - t) * d[1];
}

// Direction of the largest principal value of s; the first axis when the
// three values coincide (any direction is one then).
KORVANE_HD inline void largestOrFirstAxis(const double* s, const Principal& pr, double* n) {
  if (!largestDirection(s, pr, n)) n[0] = 1.0, n[1] = 0.0, n[2] = 0.0;
}

}  // namespace detail

// Advances D and D2 by rule N (1..20); rule 0 and 4 change nothing.
template <int N>
KORVANE_HD inline void rule(const Input& in, double& D, double& D2) {
  using namespace detail;
  const double* d = in.d;
  const double q = device::mises(in.s);
  const double p = in.p, de = in.de, dt = in.dt;
  // Principal values only for the rules that use them.
  constexpr bool usesPrincipal = N != 1 && N != 5 && N != 6 && N != 7 && N != 20;
  Principal pr{0.0, 0.0, 0.0, true};
  if constexpr (usesPrincipal) pr = principal(in.s);
  const double sig1 = pr.s1 - p;
  if constexpr (N == 1) {
    if (q == 0.0 || !(de > 0.0)) return;
    const double ef = jcFailureStrain(in, q);
    D += de / (ef > 1e-9 ? ef : 1e-9);
  } else if constexpr (N == 2) {
    // At a crack tip the fracture energy over the element length caps the
    // critical work.
    double W0 = d[0];
    if (in.crackTip == 1 && d[1] > 0.0 && in.volume > 0.0) {
      const double g = d[1] / std::cbrt(in.volume);
      W0 = W0 < g ? W0 : g;
    }
    if (d[0] > 0.0) {
      double W = W0;
      if (d[8] > 0.0) W = W0 * std::pow(1.0 + in.rate / d[8], d[7]);
      D += (sig1 > 0.0 ? sig1 : 0.0) * de / W;
    }
    if (d[2] != 0.0 && sig1 + d[5] * p > d[2]) {
      if (d[3] == 0.0) {
        D2 = D2 > 1.0 ? D2 : 1.0;
      } else {
        const double t = d[4] != 0.0 ? std::pow((sig1 + d[5] * p) / d[2], d[4]) : 1.0;
        D2 += t * dt / d[3];
      }
    }
  } else if constexpr (N == 3) {
    const double J = sig1 > 0.0 ? sig1 : 0.0;
    D2 += d[0] * J * de;
    const double v = (in.epsp * d[1] * J + D2) / d[2];
    D = D > v ? D : v;
  } else if constexpr (N == 5) {
    const double* e = in.strain;
    double c = 0.0;
    if (d[0] != 0.0) {
      const double v = std::sqrt(2.0 / 3.0 * (e[0] * e[0] + e[1] * e[1] + e[2] * e[2] +
                                             0.5 * (e[3] * e[3] + e[4] * e[4] + e[5] * e[5]))) /
                       d[0];
      c = v > 0.0 ? v : 0.0;
    }
    double t[6];
    strainTensor(e, t);
    double e1, e3, e2;
    device::principalValues(t, e1, e3, e2);
    if (d[1] != 0.0 && e1 / d[1] > c) c = e1 / d[1];
    if (d[2] != 0.0 && e3 / d[2] > c) c = e3 / d[2];
    if (d[3] != 0.0 && in.ev / d[3] > c) c = in.ev / d[3];
    if (d[4] != 0.0) {
      const double m = (t[0] + t[1] + t[2]) / 3.0;
      const double v = std::sqrt(2.0 / 3.0 *
                                 ((t[0] - m) * (t[0] - m) + (t[1] - m) * (t[1] - m) + (t[2] - m) * (t[2] - m) +
                                  2.0 * (t[3] * t[3] + t[4] * t[4] + t[5] * t[5]))) /
                       d[4];
      if (v > c) c = v;
    }
    D = D2 + c;
  } else if constexpr (N == 6) {
    if (de == 0.0 && d[3] == 0.0) return;
    // The strain as stored: its shear values are taken as they are.
    const double* t = in.strain;
    double la, lb, lc;
    device::principalValues(t, la, lb, lc);
    double w[3][3];
    device::principalDirections(t, la, lb, la == lb && lb == lc, w[0], w[1], w[2]);
    const double l[3] = {std::exp(la), std::exp(lb), std::exp(lc)};
    double lmax = l[0];
    for (double x : l) lmax = x > lmax ? x : lmax;
    const double sig[6] = {in.s[0] - p, in.s[1] - p, in.s[2] - p, in.s[3], in.s[4], in.s[5]};
    auto weighted = [&](double a) {
      double Q[3][3] = {};
      for (int k = 0; k < 3; ++k) {
        const double wk = std::pow(lmax / l[k], a);
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) Q[i][j] += wk * w[k][i] * w[k][j];
      }
      const double S[3][3] = {{sig[0], sig[3], sig[5]}, {sig[3], sig[1], sig[4]}, {sig[5], sig[4], sig[2]}};
      double QS[3][3] = {}, R[3][3] = {};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          for (int k = 0; k < 3; ++k) QS[i][j] += Q[i][k] * S[k][j];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          for (int k = 0; k < 3; ++k) R[i][j] += QS[i][k] * Q[k][j];
      const double r6[6] = {R[0][0], R[1][1], R[2][2], R[0][1], R[1][2], R[2][0]};
      double x, y, z;
      device::principalValues(r6, x, y, z);
      return x > 0.0 ? x : 0.0;
    };
    D += weighted(d[1]) * de / d[0];
    // The second stage weighs the stress with the exponent "as" and counts
    // from the strength on.
    if (d[3] > 0.0) {
      const double m2 = weighted(d[5]);
      if (m2 >= d[3]) {
        if (d[4] == 0.0) {
          D2 = 1.0;
        } else {
          const double t2 = d[5] != 0.0 ? std::pow(m2 / d[3], d[5]) : 1.0;
          const double v = D2 + t2 * dt / d[4];
          D2 = v < 1.0 ? v : 1.0;
        }
      }
    }
  } else if constexpr (N == 7) {
    if (de == 0.0) return;
    double ef = d[0] + d[1] * p;
    if (p >= 0.0) ef += d[2] * de / dt;
    double lo = d[3] > 1e-20 ? d[3] : 1e-20;
    lo = lo > ef ? lo : ef;
    const double inc = de / lo;
    D += inc < 1.0 ? inc : 1.0;
  } else if constexpr (N == 8) {
    const double I = pr.s1 - p + d[4] * p;
    const double H = D != 0.0 ? d[0] * (1.0 - D) : d[0];
    if (d[2] == 0.0) {
      const double v = I / H;
      D2 = v > 0.0 ? v : 0.0;
    } else if (I > H) {
      D2 += std::pow(I / H, d[3]) * dt / d[2];
    }
  } else if constexpr (N == 9) {
    if (de == 0.0 || !(sig1 > 0.0)) return;
    double n[3];
    largestOrFirstAxis(in.s, pr, n);
    double axes[9];
    const double* m = directionsOrAxes(in.dirs, axes);
    const double a = d[0] * dot3(n, m), b = d[1] * dot3(n, m + 3), g = d[2] * dot3(n, m + 6);
    double W = std::sqrt(a * a + b * b + g * g);
    if (d[3] != 0.0) {
      const double L = lode(pr, q);
      W *= d[3] * L * L + (1.0 - d[3]);
    }
    if (W > 0.0) D += sig1 * de / W;
  } else if constexpr (N == 10 || N == 17) {
    if (de == 0.0 || !(sig1 > 0.0)) return;
    double n[3];
    largestOrFirstAxis(in.s, pr, n);
    double r = 0.0;
    const double W = clAngleCritical(in, n, r);
    if (r > 0.0) D += sig1 * de * r / W;
  } else if constexpr (N == 11) {
    double g = 0.0;
    if (de > 0.0) {
      const double L = lode(pr, q), eta = q > 0.0 ? -p / q : 0.0;
      const double er = static_cast<double>(std::erf(static_cast<float>(d[2] * (eta - d[3]))));
      g = d[0] * std::exp(-d[1] * L * L) * (1.0 + er) * de;
    }
    D2 = std::exp(-dt / d[4]) * D2 + g;
    const double v = D2 < d[5] ? D2 : d[5];
    D = D > v ? D : v;
  } else if constexpr (N == 12) {
    if (de != 0.0) {
      const double L = lode(pr, q), eta = q > 0.0 ? -p / q : 0.0;
      const double f1 = 2.0 / 3.0 * std::cos(0.5236 * (1.0 - L));
      const double f2 = 2.0 / 3.0 * std::cos(0.5236 * (L + 3.0));
      const double f3 = 2.0 / 3.0 * std::cos(0.5236 * (1.0 + L));
      const double a = d[0];
      const double hf = std::pow((std::pow(std::fabs(f1 - f2), a) + std::pow(std::fabs(f2 + f3), a) +
                                  std::pow(std::fabs(f3 + f1), a)) /
                                     2.0,
                                 1.0 / a);
      const double F = hf + d[2] * (f1 - f3 + 2.0 * (eta < 1.0 ? eta : 1.0));
      if (F > 0.0) {
        double ef = d[1] * std::pow((1.0 + d[2]) / F, 1.0 / d[3]);
        if (d[10] > 0.0) ef *= std::pow(1.0 + in.rate / d[10], d[9]);
        if (in.T > d[4] && d[5] != 0.0) ef *= std::exp((in.T - d[4]) / d[5]);
        D += de / ef;
      }
    }
    if (d[6] != 0.0) delayedStress(sig1, d[6], d[7], d[8], dt, D2);
  } else if constexpr (N == 13) {
    if (q == 0.0) return;
    // A negative Lode parameter under a root of even degree has no real
    // failure strain: the point takes no damage then.
    const double L = lode(pr, q), rho = p / q;
    const double A = d[0] * std::exp(d[1] * rho), B = d[2] * std::exp(d[3] * rho);
    const double ef = A - (A - B) * std::pow(1.0 - std::pow(L, 1.0 / d[4]), d[4]);
    if (std::isfinite(ef) && ef != 0.0) D += de / ef;
  } else if constexpr (N == 14) {
    if (de == 0.0 || !(sig1 > 0.0)) return;
    D += sig1 * regularisation(in, pr, D, d[1], d[2], d[3]) * de / d[0];
  } else if constexpr (N == 15) {
    if (de != 0.0 && p < 0.0 && q != 0.0) {
      double e = -p / q;
      if (d[2] > 0.0 && e > d[2]) e = d[2];
      D2 += 0.67 * std::exp(1.5 * e - goldthorpeShape * std::pow(e, -1.5)) * de / d[0];
    }
    double t[6];
    strainTensor(in.strain, t);
    double e1, e3, e2;
    device::principalValues(t, e1, e3, e2);
    D = D2 + (d[1] / d[0]) * (e1 - e3) / 2.0;
  } else if constexpr (N == 16) {
    if (q == 0.0 || de == 0.0) return;
    const double ef = jcFailureStrain(in, q);
    double R = regularisation(in, pr, D, d[9], d[10], d[11]);
    if (p / q > -1.0 / 3.0) {
      const double x = 3.0 * (p / q + 1.0 / 3.0), Nn = x < 1.0 ? x : 1.0;
      R = (1.0 - Nn) * R + Nn;
    }
    D += de * R / ef;
  } else if constexpr (N == 18 || N == 19) {
    // Rule 18 weighs the mean stress, rule 19 the largest principal stress.
    const double sd = N == 18 ? -p : sig1;
    if (d[0] > 0.0 && de > 0.0 && q > 0.0) {
      const double sig3 = pr.s3 - p;
      double x = (d[1] * sd + (1.0 - d[1]) * (sd - sig3)) / q;
      x = x > 0.0 ? x : 0.0;
      double inc = de * q / d[0] * std::pow(x, d[2]);
      if constexpr (N == 19) inc *= regularisation(in, pr, D, d[3], d[4], d[5]);
      D += inc;
    }
    if constexpr (N == 18)
      if (d[3] > 0.0) delayedStress(sd, d[3], d[4], d[5], dt, D2);
  } else if constexpr (N == 20) {
    if (de == 0.0 || q == 0.0) return;
    const double c = p >= 0.0 ? d[1] + d[3] * de / dt : d[1];
    const double ef = std::sqrt(c * d[2]) * std::pow(c / d[2], 1.5 * p / q) + d[0];
    D += de / (ef > 1e-20 ? ef : 1e-20);
  }
}

// Propagation kernels after a user material: the seven state positions
// (clamped to -1 .. numStateVariables - 1) locate the plastic strain, its
// increment and rate, the temperature, the volumetric strain, D and D2.
void kernelPropDamage(std::int32_t plasticStrainLoc, std::int32_t plasticStrainIncLoc,
                      std::int32_t plasticStrainRateLoc, std::int32_t temperatureLoc, std::int32_t volStrainLoc,
                      std::int32_t damageLoc, std::int32_t damageAuxLoc, const MatArray& a, const MatParam& p,
                      gpu::rt::Stream stream);

}  // namespace material::damage
