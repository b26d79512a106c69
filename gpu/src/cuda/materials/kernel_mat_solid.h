#pragma once

// Device helpers of the concrete, ceramic, rubber, foam and orthotropic
// kernels: minimum and maximum in the order of std::min/std::max, the
// deviatoric elastic trial of a point and the determinant of a symmetric
// tensor (xx, yy, zz, xy, yz, zx).

#include <cmath>
#include <cstdint>

#include "gpu/kernel.h"
#include "gpu/material_device.h"

namespace material::solid {

KORVANE_HD inline double mn(double a, double b) { return b < a ? b : a; }
KORVANE_HD inline double mx(double a, double b) { return a < b ? b : a; }
KORVANE_HD inline double clampd(double x, double lo, double hi) { return x < lo ? lo : (hi < x ? hi : x); }

KORVANE_HD inline double detSymm(const double* t) {
  return t[0] * t[1] * t[2] + 2.0 * t[3] * t[4] * t[5] - t[0] * t[4] * t[4] - t[1] * t[5] * t[5] -
         t[2] * t[3] * t[3];
}

// Deviator of the old stress plus 2G times the tensor deviatoric increment;
// pOld is the old pressure, ee = e:e of the deviatoric increment.
struct Trial {
  double pOld, s[6], e[6], seq, ee;
};

KORVANE_HD inline Trial trialState(const double* stress, const double* deps, double g) {
  Trial t{};
  t.pOld = -(stress[0] + stress[1] + stress[2]) / 3.0;
  const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
  for (int i = 0; i < 3; ++i) t.e[i] = deps[i] - dm;
  for (int i = 3; i < 6; ++i) t.e[i] = 0.5 * deps[i];
  for (int i = 0; i < 3; ++i) t.s[i] = stress[i] + t.pOld + 2.0 * g * t.e[i];
  for (int i = 3; i < 6; ++i) t.s[i] = stress[i] + 2.0 * g * t.e[i];
  t.seq = device::mises(t.s);
  t.ee = t.e[0] * t.e[0] + t.e[1] * t.e[1] + t.e[2] * t.e[2] + 2.0 * (t.e[3] * t.e[3] + t.e[4] * t.e[4] + t.e[5] * t.e[5]);
  return t;
}

// Deviator s of a stress already carrying its elastic trial.
KORVANE_HD inline void deviator(const double* stress, double* s) {
  const double m = (stress[0] + stress[1] + stress[2]) / 3.0;
  for (int i = 0; i < 3; ++i) s[i] = stress[i] - m;
  for (int i = 3; i < 6; ++i) s[i] = stress[i];
}

KORVANE_HD inline void assemble(double* stress, const double* s, double p) {
  for (int i = 0; i < 3; ++i) stress[i] = s[i] - p;
  for (int i = 3; i < 6; ++i) stress[i] = s[i];
}

// e:e of the deviatoric part of an increment with engineering shears.
KORVANE_HD inline double deviatoricSquare(const double* de) {
  const double dm = (de[0] + de[1] + de[2]) / 3.0;
  double ee = 0.0;
  for (int k = 0; k < 3; ++k) ee += (de[k] - dm) * (de[k] - dm);
  for (int k = 3; k < 6; ++k) ee += 0.5 * de[k] * de[k];
  return ee;
}

// Filtered strain rates r (tensor shears) of the ceramics: with a viscous
// coefficient and a time step they relax towards the rate of the increment
// with the weight exp(-dt / dDec) (0 without a decay time), otherwise they
// are 0. Returns the weight.
KORVANE_HD inline double filterRates(double* r, const double* de, double dt, double dDec, double visc) {
  if (!(dt > 1e-20 && visc > 0.0)) {
    for (int k = 0; k < 6; ++k) r[k] = 0.0;
    return 0.0;
  }
  const double w = dDec > 0.0 ? std::exp(-dt / dDec) : 0.0;
  for (int k = 0; k < 3; ++k) r[k] = w * r[k] + (1.0 - w) * de[k] / dt;
  for (int k = 3; k < 6; ++k) r[k] = w * r[k] + (1.0 - w) * 0.5 * de[k] / dt;
  return w;
}

// Q T Q^T (into the axes that are the rows of q) or Q^T T Q (back); tensor
// shears; the trace is kept exactly.
KORVANE_HD inline void rotateAxes(const double* t, const double* q, double* out, bool into) {
  const double m[3][3] = {{t[0], t[3], t[5]}, {t[3], t[1], t[4]}, {t[5], t[4], t[2]}};
  double a[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const double q0 = into ? q[3 * r] : q[r], q1 = into ? q[3 * r + 1] : q[3 + r], q2 = into ? q[3 * r + 2] : q[6 + r];
      a[r][c] = q0 * m[0][c] + q1 * m[1][c] + q2 * m[2][c];
    }
  double o[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const double q0 = into ? q[3 * c] : q[c], q1 = into ? q[3 * c + 1] : q[3 + c], q2 = into ? q[3 * c + 2] : q[6 + c];
      o[r][c] = a[r][0] * q0 + a[r][1] * q1 + a[r][2] * q2;
    }
  out[0] = o[0][0], out[1] = o[1][1], out[3] = o[0][1], out[4] = o[1][2], out[5] = o[2][0];
  out[2] = t[0] + t[1] + t[2] - out[0] - out[1];
}

KORVANE_HD inline void engineeringToTensor(const double* e, double* t) {
  for (int i = 0; i < 3; ++i) t[i] = e[i];
  for (int i = 3; i < 6; ++i) t[i] = 0.5 * e[i];
}

inline unsigned blocksOf(std::uint64_t n, unsigned threads) { return static_cast<unsigned>((n + threads - 1) / threads); }

}  // namespace material::solid
