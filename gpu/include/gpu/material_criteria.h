/*
 * Turns the stress, strain and plastic increment of one material point into an update of its
 * damage D and second variable W, by the formula that N picks at compile time. The shared measures
 * (mean stress, Mises stress, principal values, triaxiality, Lode parameter and first principal
 * direction) are formed first, then one branch uses them. D and W come in with their earlier
 * values and are changed in place, so an early return keeps the history as it was. What W holds
 * differs by branch: accumulated work, a delayed-fracture counter, a fading memory or a plain
 * offset.
 */
#pragma once

// Damage criteria 1..20 of the templated model kernels (one instance per
// criterion): each advances the damage D and the criterion's second
// variable W of one point from the model's result; the caller applies the
// damage mode.

#include <cmath>

#include "gpu/kernel.h"
#include "gpu/material_damage.h"
#include "gpu/material_device.h"

namespace material::criteria {

// Stress components run xx, yy, zz, xy, yz, zx, as the matrix built in criterion 6 shows. The
// pointers are only read, and must stay valid for the duration of the call.
struct Input {
  const double* d;       // twelve parameters d1..d12 at d[0..11]
  double stress[6];      // stress after the update (tension positive)
  double dep;            // plastic strain increment of the step
  double rate;           // plastic strain rate
  double epsp;           // equivalent plastic strain after the step
  const double* strain;  // total strain, engineering shears
  double ev;             // mechanical volumetric strain
  double T;
  const double* dirs;    // reference vectors r1, r2, r3 (nine reals) or null
  double dt;
  std::int32_t crackTip = 0;  // 1 when the point's element lies at a crack tip
  double volume = 0.0;        // point volume (its cube root is the element length)
};

namespace detail {

using damage::detail::delayedStress;
using damage::detail::dot3;

// Largest principal value of a symmetric tensor.
KORVANE_HD inline double largest(const double* t) {
  double a, b, c;
  device::principalValues(t, a, b, c);
  return a;
}

// Keeps arguments of acos in its domain when rounding carries them just past 1. A NaN fails both
// comparisons and passes through.
KORVANE_HD inline double clampUnit(double x) { return x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x); }

// Length of the projections of n on the reference vectors.
KORVANE_HD inline double projected(const Input& in, const double* n) {
  // Without reference vectors the length is 0, which regularised turns into a factor of 1.
  if (in.dirs == nullptr) return 0.0;
  const double a = dot3(n, in.dirs), b = dot3(n, in.dirs + 3), c = dot3(n, in.dirs + 6);
  return std::sqrt(a * a + b * b + c * c);
}

// Factor on a damage increment, 1 until D reaches the threshold and again 1 while the projected
// length is at most the ratio. A length of 6 with ratio 2 and c = 2 gives 3^2 = 9. D is the value
// before this step's increment.
KORVANE_HD inline double regularised(const Input& in, const double* n, double D, double threshold, double ratio,
                                     double c) {
  if (D < threshold) return 1.0;
  const double x = projected(in, n) / ratio;
  return std::pow(x > 1.0 ? x : 1.0, c);
}

}  // namespace detail

template <int N>
KORVANE_HD inline void criterion(const Input& in, double& D, double& W) {
  using namespace detail;
  const double* d = in.d;
  const double* sg = in.stress;
  const double sm = (sg[0] + sg[1] + sg[2]) / 3.0;
  const double dev[6] = {sg[0] - sm, sg[1] - sm, sg[2] - sm, sg[3], sg[4], sg[5]};
  const double q = device::mises(dev);
  double pa, pb, pc;  // largest, smallest, middle principal stress
  device::principalValues(sg, pa, pb, pc);
  const bool equal = pa == pb && pb == pc;
  const double s1 = pa, s3 = pb;
  const double t1 = pa - sm, t2 = pc - sm, t3 = pb - sm;  // deviatoric principal values
  // A purely hydrostatic point has q = 0; the fallbacks eta = 0 and L = 1 avoid dividing by it.
  const double eta = q > 0.0 ? sm / q : 0.0;
  // L runs from 1 in uniaxial tension through about 0 in pure shear to -1 in uniaxial compression.
  // For tension s the deviators are 2s/3, -s/3, -s/3, so 13.5 times their product over q^3 is 1
  // and acos gives 0. The outer clamp is needed because the rounded 0.63662 times pi slightly
  // exceeds 2.
  const double L = q > 0.0 ? clampUnit(1.0 - 0.63662 * std::acos(clampUnit(13.5 * t1 * t2 * t3 / (q * q * q)))) : 1.0;
  // With three equal principal stresses no direction stands out, so n stays on the x axis.
  double n[3] = {1.0, 0.0, 0.0};
  if (!equal) {
    double e2[3], e3[3];
    device::principalDirections(sg, pa, pb, false, n, e2, e3);
  }
  const double dep = in.dep, dt = in.dt;
  if constexpr (N == 1 || N == 16) {
    if (!(dep > 0.0) || q == 0.0) return;
    // The rate term starts only above d[5], where the logarithm is 0, so the factor leaves 1
    // without a jump.
    const double R = d[3] != 0.0 && in.rate > d[5] ? 1.0 + d[3] * std::log(in.rate / d[5]) : 1.0;
    const double H = d[4] != 0.0 && d[7] > d[6] ? 1.0 + d[4] * (in.T - d[6]) / (d[7] - d[6]) : 1.0;
    const double base = (d[0] + d[1] * std::exp(-std::fabs(d[2]) * eta)) * R * H;
    if constexpr (N == 1) {
      double ef = base > d[8] ? base : d[8];
      // Second floor, which keeps the division finite even when d[8] is 0.
      ef = ef > 1e-9 ? ef : 1e-9;
      D += dep / ef;
    } else {
      const double ef = base > d[8] ? base : d[8];
      double r = regularised(in, n, D, d[10], d[9], d[11]);
      // Below a triaxiality of 1/3 the factor fades linearly to 1, reached at eta = 0. With r = 3
      // and eta = 1/6, t is 0.5 and r becomes 2.
      if (eta < 1.0 / 3.0) {
        const double x = 3.0 * (1.0 / 3.0 - eta), t = x < 1.0 ? x : 1.0;
        r = r * (1.0 - t) + t;
      }
      D += dep * r / ef;
    }
  } else if constexpr (N == 2) {
    // A step without plastic strain must still go on when d[2] is set, since W grows with time
    // under stress alone.
    if (dep == 0.0 && d[2] == 0.0) return;
    // At a crack tip the fracture energy over the element length caps the
    // critical work.
    double W0 = d[0];
    if (in.crackTip == 1 && d[1] > 0.0 && in.volume > 0.0) {
      const double g = d[1] / std::cbrt(in.volume);
      W0 = W0 < g ? W0 : g;
    }
    if (d[0] > 0.0 && dep != 0.0) {
      const double Wc = d[8] > 0.0 ? W0 * std::pow(1.0 + in.rate / d[8], d[7]) : W0;
      D += dep * (s1 > 0.0 ? s1 : 0.0) / Wc;
    }
    const double st = s1 - d[5] * sm;
    if (d[2] != 0.0 && st > d[2]) {
      if (d[3] == 0.0) {
        W = W > 1.0 ? W : 1.0;
      } else {
        // With d[4] = 0, W grows by dt / d[3] and so gains 1 over a time d[3] above the threshold;
        // st at twice d[2] with d[4] = 2 makes it four times faster.
        W += dt * (d[4] != 0.0 ? std::pow(st / d[2], d[4]) : 1.0) / d[3];
      }
    }
  } else if constexpr (N == 3) {
    const double sp = s1 > 0.0 ? s1 : 0.0;
    W += d[0] * sp * dep;
    const double v = (d[1] * sp * in.epsp + W) / d[2];
    // The first term of v follows the current stress and can drop on unloading; the maximum keeps
    // D from falling.
    D = D > v ? D : v;
  } else if constexpr (N == 5) {
    const double* e = in.strain;
    double t[6];
    damage::detail::strainTensor(e, t);
    double r = 0.0;
    if (d[0] != 0.0) {
      const double v = std::sqrt(2.0 / 3.0 * (t[0] * t[0] + t[1] * t[1] + t[2] * t[2] +
                                             2.0 * (t[3] * t[3] + t[4] * t[4] + t[5] * t[5]))) /
                       d[0];
      r = v > r ? v : r;
    }
    double e1, e3, e2;
    device::principalValues(t, e1, e3, e2);
    if (d[1] != 0.0 && e1 / d[1] > r) r = e1 / d[1];
    // A negative d[2] acts as a compressive limit: e3 = -0.02 with d[2] = -0.04 gives 0.5.
    if (d[2] != 0.0 && e3 / d[2] > r) r = e3 / d[2];
    if (d[3] != 0.0 && in.ev / d[3] > r) r = in.ev / d[3];
    if (d[4] != 0.0) {
      const double m = (t[0] + t[1] + t[2]) / 3.0;
      const double v = std::sqrt(2.0 / 3.0 *
                                 ((t[0] - m) * (t[0] - m) + (t[1] - m) * (t[1] - m) + (t[2] - m) * (t[2] - m) +
                                  2.0 * (t[3] * t[3] + t[4] * t[4] + t[5] * t[5]))) /
                       d[4];
      r = v > r ? v : r;
    }
    // D is rebuilt from the largest ratio and can fall again; W is only read here, as an offset.
    D = W + r;
  } else if constexpr (N == 6) {
    if (dep == 0.0 && d[3] == 0.0) return;
    const double* e = in.strain;  // shear values taken as they are
    double la, lb, lc;
    device::principalValues(e, la, lb, lc);
    double w[3][3];
    device::principalDirections(e, la, lb, la == lb && lb == lc, w[0], w[1], w[2]);
    const double l[3] = {std::exp(la), std::exp(lb), std::exp(lc)};
    double lmax = l[0];
    for (double x : l) lmax = x > lmax ? x : lmax;
    auto S = [&](double a) {
      double M[3][3] = {};
      for (int k = 0; k < 3; ++k) {
        // The direction of largest stretch has weight 1. For stretches 2 and 1 with a = 1 the
        // shorter direction gets 2, and since M is applied on both sides its normal stress counts
        // fourfold. With a = 0, M is the identity.
        const double wk = std::pow(lmax / l[k], a);
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) M[i][j] += wk * w[k][i] * w[k][j];
      }
      const double A[3][3] = {{sg[0], sg[3], sg[5]}, {sg[3], sg[1], sg[4]}, {sg[5], sg[4], sg[2]}};
      double MA[3][3] = {}, R[3][3] = {};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          for (int k = 0; k < 3; ++k) MA[i][j] += M[i][k] * A[k][j];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          for (int k = 0; k < 3; ++k) R[i][j] += MA[i][k] * M[k][j];
      const double r6[6] = {R[0][0], R[1][1], R[2][2], R[0][1], R[1][2], R[2][0]};
      const double v = largest(r6);
      return v > 0.0 ? v : 0.0;
    };
    D += dep * S(d[1]) / d[0];
    // The second stage weighs the stress with the exponent "as" and counts
    // from the strength on.
    if (d[3] > 0.0) {
      const double s7 = S(d[5]);
      if (s7 >= d[3]) {
        if (d[4] == 0.0) {
          W = 1.0;
        } else {
          const double g = d[5] != 0.0 ? std::pow(s7 / d[3], d[5]) : 1.0;
          const double v = W + dt * g / d[4];
          W = v < 1.0 ? v : 1.0;
        }
      }
    }
  } else if constexpr (N == 7) {
    if (dep == 0.0) return;
    double ef = d[0] - d[1] * sm;
    // The rate raises the failure strain only when the mean stress is not tensile.
    if (sm <= 0.0) ef += d[2] * in.rate;
    double lo = d[3] > 1e-20 ? d[3] : 1e-20;
    lo = lo > ef ? lo : ef;
    const double inc = dep / lo;
    D += inc < 1.0 ? inc : 1.0;
  } else if constexpr (N == 8) {
    const double se = (t1 > 0.0 ? t1 : 0.0) + sm * (1.0 - d[4]);
    // Existing damage lowers the strength. This branch reads D but writes only W.
    const double sc = D != 0.0 ? d[0] * (1.0 - D) : d[0];
    if (d[2] == 0.0) {
      const double v = se / sc;
      W = v > 0.0 ? v : 0.0;
    } else if (se > sc) {
      W += std::pow(se / sc, d[3]) * dt / d[2];
    }
  } else if constexpr (N == 9) {
    if (dep == 0.0 || !(s1 > 0.0)) return;
    double axes[9];
    const double* m = ::material::damage::detail::directionsOrAxes(in.dirs, axes);
    const double a = d[0] * dot3(m, n), b = d[1] * dot3(m + 3, n), c = d[2] * dot3(m + 6, n);
    double Wc = std::sqrt(a * a + b * b + c * c);
    // The factor is 1 at L = 1 or -1 and falls to 1 - d[3] at L = 0.
    if (d[3] != 0.0) Wc *= d[3] * L * L + (1.0 - d[3]);
    if (Wc > 0.0) D += dep * s1 / Wc;
  } else if constexpr (N == 10 || N == 17) {
    if (dep == 0.0 || !(s1 > 0.0)) return;
    double axes[9];
    const double* m = ::material::damage::detail::directionsOrAxes(in.dirs, axes);
    const double a = dot3(m, n), b = dot3(m + 3, n);
    if (a * a + b * b <= 0.0) return;
    const double r = std::sqrt(a * a + b * b);
    double c = std::fabs(a) / r;
    c = c > 1.0 ? 1.0 : c;
    const double th = std::acos(c);
    // The absolute cosine folds the in-plane angle into 0 to 90 degrees. The critical work is
    // linear between d[0] at 0, d[1] at 45 and d[2] at 90 degrees, so 22.5 degrees gives the mean
    // of d[0] and d[1].
    const double Wc = th < 0.785398 ? (1.0 - th / 0.785398) * d[0] + th / 0.785398 * d[1]
                                    : (1.0 - (th - 0.785398) / 0.785398) * d[1] + (th - 0.785398) / 0.785398 * d[2];
    D += dep * s1 * r / Wc;
  } else if constexpr (N == 11) {
    const double er = static_cast<double>(std::erf(static_cast<float>(d[2] * (eta - d[3]))));
    const double h = d[0] * std::exp(-d[1] * L * L) * (1.0 + er) * dep;
    // W decays with time constant d[4] even without plastic flow, while D keeps its peak up to the
    // cap d[5].
    W = W * std::exp(-dt / d[4]) + h;
    const double v = D > W ? D : W;
    D = v < d[5] ? v : d[5];
  } else if constexpr (N == 12) {
    const double f1 = 2.0 / 3.0 * std::cos(0.5236 * (1.0 - L));
    const double f2 = 2.0 / 3.0 * std::cos(0.5236 * (L + 3.0));
    const double f3 = -2.0 / 3.0 * std::cos(0.5236 * (1.0 + L));
    const double H = std::pow(0.5 * (std::pow(std::fabs(f1 - f2), d[0]) + std::pow(std::fabs(f2 - f3), d[0]) +
                                     std::pow(std::fabs(f3 - f1), d[0])),
                              1.0 / d[0]);
    // In uniaxial tension (L = 1, eta = 1/3) f1, f2, f3 are 2/3, -1/3, -1/3, so H is 1, F is 1 +
    // d[2] and the failure strain below starts at d[1].
    const double F = H + d[2] * (f1 + f3 + 2.0 * (eta < 1.0 ? eta : 1.0));
    if (F > 0.0 && dep != 0.0 && q > 0.0) {
      double ef = d[1] * std::pow((1.0 + d[2]) / F, 1.0 / d[3]);
      if (d[10] > 0.0) ef *= std::pow(1.0 + in.rate / d[10], d[9]);
      if (in.T > d[4] && d[5] != 0.0) ef *= std::exp((in.T - d[4]) / d[5]);
      D += dep / ef;
    }
    if (d[6] != 0.0) delayedStress(s1, d[6], d[7], d[8], dt, W);
  } else if constexpr (N == 13) {
    if (q == 0.0) return;
    // A negative Lode parameter under a root of even degree has no real
    // failure strain: the point takes no damage then.
    const double A = d[0] * std::exp(-d[1] * eta);
    // For positive d[4], L = 1 makes the power vanish and leaves A, while L = 0 leaves d[2] *
    // exp(-d[3] * eta); other values lie between these two curves.
    const double ef = A - (A - d[2] * std::exp(-d[3] * eta)) * std::pow(1.0 - std::pow(L, 1.0 / d[4]), d[4]);
    if (std::isfinite(ef) && ef != 0.0) D += dep / ef;
  } else if constexpr (N == 14) {
    if (s1 > 0.0) D += dep * s1 * regularised(in, n, D, d[2], d[1], d[3]) / d[0];
  } else if constexpr (N == 15) {
    if (sm > 0.0 && dep != 0.0 && q > 0.0) {
      double e = sm / q;
      if (d[2] > 0.0 && e > d[2]) e = d[2];
      W += 0.67 * std::exp(1.5 * e - damage::detail::goldthorpeShape * std::pow(e, -1.5)) * dep / d[0];
    }
    double t[6];
    damage::detail::strainTensor(in.strain, t);
    double e1, e3, e2;
    device::principalValues(t, e1, e3, e2);
    // W carries the accumulated part. The shear term is added afresh from the current strain, so
    // it must not be stored in W.
    D = W + (d[1] / d[0]) * (e1 - e3) / 2.0;
  } else if constexpr (N == 18 || N == 19) {
    // Criterion 18 weighs the mean stress, 19 the largest principal stress.
    const double sd = N == 18 ? sm : s1;
    if (d[0] > 0.0 && q > 0.0 && dep > 0.0) {
      // For criterion 19 in uniaxial tension s1 = q and s3 = 0, so x is 1 whatever d[1] is and the
      // increment is q * dep / d[0].
      double x = (d[1] * sd + (1.0 - d[1]) * (sd - s3)) / q;
      x = x > 0.0 ? x : 0.0;
      double inc = q * dep / d[0] * std::pow(x, d[2]);
      if constexpr (N == 19) inc *= regularised(in, n, D, d[4], d[3], d[5]);
      D += inc;
    }
    if constexpr (N == 18)
      if (d[3] > 0.0) delayedStress(sd, d[3], d[4], d[5], dt, W);
  } else if constexpr (N == 20) {
    if (dep == 0.0 || q == 0.0) return;
    const double a = sm > 0.0 ? d[1] : d[1] + d[3] * in.rate;
    // The exponential equals (a / d[2])^(-1.5 eta). It gives d[0] + d[2] at eta = 1/3, d[0] +
    // sqrt(a * d[2]) at 0 and d[0] + a at -1/3.
    const double ef = d[0] + std::sqrt(a * d[2]) * std::exp(-1.5 * std::log(a / d[2]) * eta);
    D += dep / (ef > 1e-20 ? ef : 1e-20);
  }
}

}  // namespace material::criteria
