#pragma once

// Device helpers shared by the material kernels: curve lookups over the
// device curve tables and the closed-form principal values and directions of
// a symmetric tensor (xx, yy, zz, xy, yz, zx).

#include <cmath>
#include <cstdint>

#include "gpu/kernel.h"
#include "solver/util/symmetric_directions.h"

namespace material::device {

// The elastic trial stress of a point from its strain increment d: the
// normal stresses take 2 G dev(d) (and K tr(d) with BULK), the shears G d.
// With RATE, out gets the equivalent deviatoric strain rate over dt; with
// VOL, the volumetric increment tr(d).
template <int RATE, int VOL, int BULK>
KORVANE_HD inline void elasticTrial(const double* d, double* s, double* out, double G, double K, double dt) {
  const double t = d[0] + d[1] + d[2], m = t / 3.0;
  const double e[3] = {d[0] - m, d[1] - m, d[2] - m};
  const double h[3] = {d[3] / 2, d[4] / 2, d[5] / 2};
  for (int k = 0; k < 3; ++k) s[k] += BULK ? 2.0 * G * e[k] + K * t : 2.0 * G * e[k];
  for (int k = 0; k < 3; ++k) s[3 + k] += 2.0 * G * h[k];
  if (RATE)
    *out = std::sqrt(2.0 / 3.0 * (e[0] * e[0] + e[1] * e[1] + e[2] * e[2] +
                                  2.0 * (h[0] * h[0] + h[1] * h[1] + h[2] * h[2]))) /
           dt;
  if (VOL) *out = t;
}

// First and last point (1-based) of curve c (0-based); false for c < 0 or a
// curve without a segment.
KORVANE_HD inline bool curveRange(const std::int32_t* table, std::int32_t c, std::int32_t& f, std::int32_t& l) {
  if (c < 0 || table == nullptr) return false;
  f = table[10 * c + 1];
  l = table[10 * c + 2];
  return f >= 1 && l >= f;
}

// Value and slope of a curve by the linear search from the first point: the
// segment is the first whose end abscissa is not below x, the last one beyond
// the curve (linear extrapolation at both ends). A missing curve reads 0; a
// curve of one point is constant.
KORVANE_HD inline double curveValue(const std::int32_t* table, const double* pts, std::int32_t c, double x,
                                    double* slope = nullptr) {
  std::int32_t f, l;
  if (slope) *slope = 0.0;
  if (!curveRange(table, c, f, l)) return 0.0;
  if (l == f) return pts[2 * (f - 1) + 1];
  std::int32_t k = f + 1;
  while (k < l && pts[2 * (k - 1)] < x) ++k;
  const double x0 = pts[2 * (k - 2)], y0 = pts[2 * (k - 2) + 1], x1 = pts[2 * (k - 1)], y1 = pts[2 * (k - 1) + 1];
  if (x1 == x0) return y1;
  const double s = (y1 - y0) / (x1 - x0);
  if (slope) *slope = s;
  return y0 + s * (x - x0);
}

KORVANE_HD inline double mises(const double* s) {
  return std::sqrt(1.5 * (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) + 3.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]));
}

// Principal values: a the largest, b the smallest, c the middle one.
KORVANE_HD inline void principalValues(const double* t, double& a, double& b, double& c) {
  const double xx = t[0], yy = t[1], zz = t[2], xy = t[3], yz = t[4], zx = t[5];
  const double i1 = xx + yy + zz, m = i1 / 3.0;
  const double i2 = xx * yy + yy * zz + zz * xx - xy * xy - yz * yz - zx * zx;
  const double p = -(6.0 * (xy * xy + yz * yz + zx * zx) + (xx - yy) * (xx - yy) + (yy - zz) * (yy - zz) +
                     (zz - xx) * (zz - xx)) /
                   18.0;
  if (p >= 0.0) {
    a = b = c = m;
    return;
  }
  const double det = xx * (yy * zz - yz * yz) - xy * (xy * zz - yz * zx) + zx * (xy * yz - yy * zx);
  const double cc = std::sqrt(-p);
  const double q = det / 2.0 - i1 * i2 / 6.0 + i1 * i1 * i1 / 27.0;
  double r = q / (cc * (-p));
  r = r < -1.0 ? -1.0 : (r > 1.0 ? 1.0 : r);
  const double phi = std::acos(r) / 3.0;
  const double co = std::cos(phi), si = std::sin(phi);
  const double h = 2.0 * 0.8660254037844386;  // sqrt(3)
  a = m + 2.0 * cc * co;
  b = m - cc * co - h * cc * si;
  c = m - cc * co + h * cc * si;
}

// Unit direction of value lam; row (0..2) of the cofactor used, -1 for the
// fallback. `skip` excludes a row (-2: none). Returns false when every
// cofactor allowed is below 1e-20 in size.
KORVANE_HD inline bool cofactorDirection(const double* t, double lam, int skip, double* v, int& row) {
  const double xx = t[0] - lam, yy = t[1] - lam, zz = t[2] - lam, xy = t[3], yz = t[4], zx = t[5];
  const double c[3] = {yy * zz - yz * yz, xx * zz - zx * zx, xx * yy - xy * xy};
  row = -1;
  double best = 1e-20;
  for (int k = 0; k < 3; ++k)
    if (k != skip && std::fabs(c[k]) > best) best = std::fabs(c[k]), row = k;
  if (row < 0) return false;
  if (row == 0) {
    v[0] = 1.0, v[1] = (yz * zx - xy * zz) / c[0], v[2] = (xy * yz - zx * yy) / c[0];
  } else if (row == 1) {
    v[0] = (yz * zx - xy * zz) / c[1], v[1] = 1.0, v[2] = (xy * zx - yz * xx) / c[1];
  } else {
    v[0] = (xy * yz - zx * yy) / c[2], v[1] = (xy * zx - yz * xx) / c[2], v[2] = 1.0;
  }
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int k = 0; k < 3; ++k) v[k] /= n;
  return true;
}

// Directions e1, e2 of the values l1, l2 and e3 = e1 x e2; the coordinate
// axes when the three values are equal.
KORVANE_HD inline void principalDirections(const double* t, double l1, double l2, bool allEqual, double* e1, double* e2,
                                           double* e3) {
  if (allEqual) {
    for (int k = 0; k < 3; ++k) e1[k] = k == 0, e2[k] = k == 1, e3[k] = k == 2;
    return;
  }
  int row;
  if (!cofactorDirection(t, l1, -2, e1, row)) {
    e1[0] = 1.0, e1[1] = e1[2] = 0.0;
    row = 0;
  }
  int row2;
  if (!cofactorDirection(t, l2, row, e2, row2)) {
    const double ax = std::fabs(e1[0]), ay = std::fabs(e1[1]), az = std::fabs(e1[2]);
    if (ax >= ay && ax >= az) {
      e2[0] = -e1[1], e2[1] = e1[0], e2[2] = 0.0;
    } else {
      e2[0] = 0.0, e2[1] = e1[2], e2[2] = -e1[1];
    }
  }
  const double d = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
  for (int k = 0; k < 3; ++k) e2[k] -= d * e1[k];
  const double n = std::sqrt(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
  for (int k = 0; k < 3; ++k) e2[k] /= n;
  e3[0] = e1[1] * e2[2] - e1[2] * e2[1];
  e3[1] = e1[2] * e2[0] - e1[0] * e2[2];
  e3[2] = e1[0] * e2[1] - e1[1] * e2[0];
  // Where l1 or l2 is one of a near double pair its cofactors are rounding
  // noise: the directions are formed again from the value apart.
  const double l[3] = {l1, l2, t[0] + t[1] + t[2] - l1 - l2};
  symdir::mend(t, l, e1, e2, e3);
}

// t += s a a^T for a symmetric t (xx, yy, zz, xy, yz, zx).
KORVANE_HD inline void addDyad(double s, const double* a, double* t) {
  t[0] += s * a[0] * a[0], t[1] += s * a[1] * a[1], t[2] += s * a[2] * a[2];
  t[3] += s * a[0] * a[1], t[4] += s * a[1] * a[2], t[5] += s * a[2] * a[0];
}

}  // namespace material::device
