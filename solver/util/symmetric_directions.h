// Principal directions of a symmetric 3 x 3 tensor that hold up when two of
// its values are equal or nearly so (a uniaxial stress). The quick forms take
// a value's direction from the cofactors of T - l I. For a value of a near
// double pair those cofactors are rounding noise, and the direction they give
// may lean towards the third value's axis: a stress rebuilt from such
// directions can be off by its own size. `hold` checks a set of directions
// against T; `isolatedFirst` forms them again from the value farthest from
// the other two (whose direction is well conditioned), and the pair's from
// the 2 x 2 problem in the plane normal to it; `mend` does the one where the
// other fails. The host's models and the engine's use the same operations.
//
// Tensors in xx, yy, zz, xy, yz, zx order.
#pragma once

#include <cmath>

#if defined(__CUDACC__)
#define KORVANE_SYMDIR_HD __host__ __device__
#else
#define KORVANE_SYMDIR_HD
#endif

namespace symdir {

KORVANE_SYMDIR_HD inline double larger(double a, double b) { return a > b ? a : b; }
KORVANE_SYMDIR_HD inline double smaller(double a, double b) { return a < b ? a : b; }

KORVANE_SYMDIR_HD inline void cross(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// Whether T v_k = l_k v_k for k = 0, 1, 2 to within a small part of the
// values' spread and of the largest value's rounding.
KORVANE_SYMDIR_HD inline bool hold(const double* t, const double* l, const double* v0, const double* v1,
                                   const double* v2) {
  const double big = larger(std::fabs(l[0]), larger(std::fabs(l[1]), std::fabs(l[2])));
  const double spread = larger(l[0], larger(l[1], l[2])) - smaller(l[0], smaller(l[1], l[2]));
  const double bound = 1e-11 * spread + 1e-13 * big;
  // Values that are not numbers: nothing to mend, they go on as they are.
  if (!(bound == bound)) return true;
  const double* v[3] = {v0, v1, v2};
  bool ok = true;
  for (int k = 0; k < 3; ++k) {
    const double* a = v[k];
    const double r0 = t[0] * a[0] + t[3] * a[1] + t[5] * a[2] - l[k] * a[0];
    const double r1 = t[3] * a[0] + t[1] * a[1] + t[4] * a[2] - l[k] * a[1];
    const double r2 = t[5] * a[0] + t[4] * a[1] + t[2] * a[2] - l[k] * a[2];
    ok &= (std::fabs(r0) <= bound) & (std::fabs(r1) <= bound) & (std::fabs(r2) <= bound);
  }
  return ok;
}

// Unit directions v_k of the values l_k (not all equal), orthonormal. The
// caller may take the third as the cross product of the first two.
KORVANE_SYMDIR_HD inline void isolatedFirst(const double* t, const double* l, double* v0, double* v1, double* v2) {
  double* v[3] = {v0, v1, v2};
  // The value farthest from the other two.
  int i = 0;
  double best = -1.0;
  for (int k = 0; k < 3; ++k) {
    const double g = smaller(std::fabs(l[k] - l[(k + 1) % 3]), std::fabs(l[k] - l[(k + 2) % 3]));
    if (g > best) best = g, i = k;
  }
  const int j = (i + 1) % 3, m = (i + 2) % 3;
  // Its direction: the largest cross product of two rows of T - l_i I.
  const double r[3][3] = {{t[0] - l[i], t[3], t[5]}, {t[3], t[1] - l[i], t[4]}, {t[5], t[4], t[2] - l[i]}};
  double n[3] = {1.0, 0.0, 0.0}, nn = 0.0;
  for (int k = 0; k < 3; ++k) {
    double c[3];
    cross(r[k], r[(k + 1) % 3], c);
    const double s = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
    if (s > nn) nn = s, n[0] = c[0], n[1] = c[1], n[2] = c[2];
  }
  const double rn = nn > 0.0 ? 1.0 / std::sqrt(nn) : 1.0;
  for (int k = 0; k < 3; ++k) v[i][k] = n[k] * rn;
  // Axes p, q of the plane normal to it.
  const double* e = v[i];
  const double ax = std::fabs(e[0]), ay = std::fabs(e[1]), az = std::fabs(e[2]);
  double p[3];
  if (ax >= ay && ax >= az) p[0] = -e[1], p[1] = e[0], p[2] = 0.0;
  else p[0] = 0.0, p[1] = e[2], p[2] = -e[1];
  const double rp = 1.0 / std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  for (double& x : p) x *= rp;
  double q[3];
  cross(e, p, q);
  // The plane problem and its larger value's direction at half of
  // atan2(b12, half), by the half-angle form that keeps its digits.
  const double tp[3] = {t[0] * p[0] + t[3] * p[1] + t[5] * p[2], t[3] * p[0] + t[1] * p[1] + t[4] * p[2],
                        t[5] * p[0] + t[4] * p[1] + t[2] * p[2]};
  const double tq[3] = {t[0] * q[0] + t[3] * q[1] + t[5] * q[2], t[3] * q[0] + t[1] * q[1] + t[4] * q[2],
                        t[5] * q[0] + t[4] * q[1] + t[2] * q[2]};
  const double b11 = p[0] * tp[0] + p[1] * tp[1] + p[2] * tp[2];
  const double b22 = q[0] * tq[0] + q[1] * tq[1] + q[2] * tq[2];
  const double b12 = p[0] * tq[0] + p[1] * tq[1] + p[2] * tq[2];
  const double half = 0.5 * (b11 - b22), radius = std::sqrt(half * half + b12 * b12);
  const double cx = half >= 0.0 ? half + radius : b12, cy = half >= 0.0 ? b12 : radius - half;
  const double cl = std::sqrt(cx * cx + cy * cy);
  const double c = cl > 0.0 ? cx / cl : 1.0, s = cl > 0.0 ? cy / cl : 0.0;
  double* hi = l[j] >= l[m] ? v[j] : v[m];
  double* lo = l[j] >= l[m] ? v[m] : v[j];
  for (int k = 0; k < 3; ++k) {
    hi[k] = c * p[k] + s * q[k];
    lo[k] = c * q[k] - s * p[k];
  }
}

// isolatedFirst with the third direction the cross product of the first two
// (a right-handed set, as the quick forms give).
KORVANE_SYMDIR_HD inline void again(const double* t, const double* l, double* v0, double* v1, double* v2) {
  isolatedFirst(t, l, v0, v1, v2);
  cross(v0, v1, v2);
}

// The quick directions v_k of the values l_k (not all equal) where they hold,
// else formed again.
KORVANE_SYMDIR_HD inline void mend(const double* t, const double* l, double* v0, double* v1, double* v2) {
  if (!hold(t, l, v0, v1, v2)) again(t, l, v0, v1, v2);
}

// A frame of principal axes (rows of `axes`, of the values ev) that rounding
// cannot turn: a tensor of three equal values (the inertia of a cube) has no
// frame of its own, one of two equal values (a square prism) no axes in their
// plane. The coordinate axes stand in for the first; in the plane of a pair,
// the coordinate axis nearest to it and its normal there. Values within 1e-6
// of the largest count as equal.
inline void stableFrame(const double* ev, double* axes) {
  const double tol = 1e-6 * larger(std::fabs(ev[0]), larger(std::fabs(ev[1]), std::fabs(ev[2])));
  const bool e01 = std::fabs(ev[0] - ev[1]) <= tol, e12 = std::fabs(ev[1] - ev[2]) <= tol,
             e20 = std::fabs(ev[2] - ev[0]) <= tol;
  if ((e01 && e12) || (e12 && e20) || (e20 && e01)) {
    for (int k = 0; k < 9; ++k) axes[k] = k % 4 == 0 ? 1.0 : 0.0;
    return;
  }
  const int apart = e01 ? 2 : (e12 ? 0 : (e20 ? 1 : -1));
  if (apart < 0) return;
  const double* a = axes + 3 * apart;
  int k = 0;
  for (int c = 1; c < 3; ++c)
    if (std::fabs(a[c]) < std::fabs(a[k])) k = c;
  double p[3] = {0.0, 0.0, 0.0};
  p[k] = 1.0;
  const double d = a[k];
  for (int c = 0; c < 3; ++c) p[c] -= d * a[c];
  const double rl = 1.0 / std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  double* first = axes + 3 * ((apart + 1) % 3);
  double* second = axes + 3 * ((apart + 2) % 3);
  for (int c = 0; c < 3; ++c) first[c] = p[c] * rl;
  cross(a, first, second);
}

}  // namespace symdir
