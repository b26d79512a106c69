// Inline forms of the small kernels in math.h, for the per-point element
// loops. The out-of-line functions in math.cpp call these.
#pragma once

#include <algorithm>
#include <cmath>

#include "solver/util/symmetric_directions.h"

namespace mathk {

// Column-major 3x3 element (i, j), 0-based.
inline double& el(double* a, int i, int j) { return a[3 * j + i]; }
inline double el(const double* a, int i, int j) { return a[3 * j + i]; }

// Full symmetric matrix entry of a six-component tensor, 0-based.
inline double sym(const double* t, int i, int j) {
    static constexpr int idx[3][3] = {{0, 3, 5}, {3, 1, 4}, {5, 4, 2}};
    return t[idx[i][j]];
}

// Q_ab or its transpose.
inline double qel(const double* q, int a, int b, int flag) {
    return flag == 1 ? el(q, b, a) : el(q, a, b);
}

inline void normalize(double* v, double& length) {
    length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length != 0.0) {
        v[0] /= length;
        v[1] /= length;
        v[2] /= length;
    }
}

inline void cross(const double* a, const double* b, double* c) {
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double z = a[0] * b[1] - a[1] * b[0];
    c[0] = x;
    c[1] = y;
    c[2] = z;
}

inline double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline double det_symm(const double* t) {
    return t[0] * t[1] * t[2] + 2.0 * t[3] * t[4] * t[5] - t[0] * t[4] * t[4] - t[1] * t[5] * t[5] -
           t[2] * t[3] * t[3];
}

inline void inv_3x3(const double* a, double* inv, double& det) {
    const double c00 = el(a, 1, 1) * el(a, 2, 2) - el(a, 1, 2) * el(a, 2, 1);
    const double c01 = el(a, 1, 2) * el(a, 2, 0) - el(a, 1, 0) * el(a, 2, 2);
    const double c02 = el(a, 1, 0) * el(a, 2, 1) - el(a, 1, 1) * el(a, 2, 0);
    det = el(a, 0, 0) * c00 + el(a, 0, 1) * c01 + el(a, 0, 2) * c02;
    if (det == 0.0) {
        for (int k = 0; k < 9; ++k) inv[k] = 0.0;
        return;
    }
    double r[9];
    // inverse(i, j) = cofactor(j, i) / det
    el(r, 0, 0) = c00;
    el(r, 1, 0) = c01;
    el(r, 2, 0) = c02;
    el(r, 0, 1) = el(a, 0, 2) * el(a, 2, 1) - el(a, 0, 1) * el(a, 2, 2);
    el(r, 1, 1) = el(a, 0, 0) * el(a, 2, 2) - el(a, 0, 2) * el(a, 2, 0);
    el(r, 2, 1) = el(a, 0, 1) * el(a, 2, 0) - el(a, 0, 0) * el(a, 2, 1);
    el(r, 0, 2) = el(a, 0, 1) * el(a, 1, 2) - el(a, 0, 2) * el(a, 1, 1);
    el(r, 1, 2) = el(a, 0, 2) * el(a, 1, 0) - el(a, 0, 0) * el(a, 1, 2);
    el(r, 2, 2) = el(a, 0, 0) * el(a, 1, 1) - el(a, 0, 1) * el(a, 1, 0);
    const double rdet = 1.0 / det;
    for (int k = 0; k < 9; ++k) inv[k] = r[k] * rdet;
}

// The same without a branch (a zero determinant gives zeros by a select), for
// points side by side in vector lanes.
[[gnu::always_inline]] inline void inv_3x3_lanes(const double* a, double* inv, double& det) {
    const double c00 = a[4] * a[8] - a[7] * a[5];
    const double c01 = a[7] * a[2] - a[1] * a[8];
    const double c02 = a[1] * a[5] - a[4] * a[2];
    det = a[0] * c00 + a[3] * c01 + a[6] * c02;
    const double r[9] = {c00,
                         c01,
                         c02,
                         a[6] * a[5] - a[3] * a[8],
                         a[0] * a[8] - a[6] * a[2],
                         a[3] * a[2] - a[0] * a[5],
                         a[3] * a[7] - a[6] * a[4],
                         a[6] * a[1] - a[0] * a[7],
                         a[0] * a[4] - a[3] * a[1]};
    const double rdet = 1.0 / det;
    for (int k = 0; k < 9; ++k) inv[k] = det == 0.0 ? 0.0 : r[k] * rdet;
}

inline bool is_nan(double x) { return std::isnan(x); }

// (Q T Q^T)_ab, or (Q^T T Q)_ab with flag 1.
inline double rotated(const double* t, const double* q, int a, int b, int flag) {
    double s = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) s += qel(q, a, i, flag) * sym(t, i, j) * qel(q, b, j, flag);
    return s;
}

// (Q T Q^T) with the full symmetric T, through W = T Q^T (W_ib = sum_j T_ij Q_bj).
inline void rotate_symmetric(const double* t, const double (&q)[3][3], double* out) {
    const double tt[3][3] = {{t[0], t[3], t[5]}, {t[3], t[1], t[4]}, {t[5], t[4], t[2]}};
    double w[3][3];
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 3; ++b) w[i][b] = tt[i][0] * q[b][0] + tt[i][1] * q[b][1] + tt[i][2] * q[b][2];
    auto r = [&](int a, int b) { return q[a][0] * w[0][b] + q[a][1] * w[1][b] + q[a][2] * w[2][b]; };
    out[0] = r(0, 0);
    out[1] = r(1, 1);
    out[2] = (t[0] + t[1] + t[2]) - out[0] - out[1];
    out[3] = r(0, 1);
    out[4] = r(1, 2);
    out[5] = r(2, 0);
}

inline void transform_tensor(const double* t, const double* q, double& xx, double& yy, double& zz,
                      double& xy, double& yz, double& zx, int flag) {
    double m[3][3];
    for (int a = 0; a < 3; ++a)
        for (int i = 0; i < 3; ++i) m[a][i] = flag == 1 ? el(q, i, a) : el(q, a, i);
    double r[6];
    rotate_symmetric(t, m, r);
    xx = r[0];
    yy = r[1];
    zz = r[2];
    xy = r[3];
    yz = r[4];
    zx = r[5];
}

inline void strain_increment(const double* u_new, const double* u_old, const double* v_new,
                      const double* v_old, double* inc) {
    double du[6], mv[6];
    for (int k = 0; k < 6; ++k) {
        du[k] = u_new[k] - u_old[k];
        mv[k] = 0.5 * (v_new[k] + v_old[k]);
    }
    double p[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int l = 0; l < 3; ++l) s += sym(du, i, l) * sym(mv, l, j);
            p[i][j] = s;
        }
    inc[0] = p[0][0];
    inc[1] = p[1][1];
    inc[2] = p[2][2];
    inc[3] = p[0][1] + p[1][0];
    inc[4] = p[1][2] + p[2][1];
    inc[5] = p[2][0] + p[0][2];
}

// cos a and sin a of a = acos(c) / 3 (c in [-1, 1]) without library calls,
// so that batches of points vectorise: (cos a, sin a) is the cube root of
// (c, sqrt(1 - c^2)) on the arc [0, pi/3]. It starts from fits in
// v = sqrt((1 + c) / 2) (cos a within 1.9e-7; sin a / sqrt((1 - c) / 2) within
// 1.4e-6) and takes two Newton steps z -= (z^3 - w) conj(z)^2 / 3 (|z| = 1 to
// the start's accuracy, so conj(z)^2 stands for 1 / z^2). Within 1 ulp (cos)
// and 3 ulp (sin) of the exact values; c = 1 gives exactly (1, 0).
[[gnu::always_inline]] inline void third_arc(double c, double& cu, double& su) {
    const double v = std::sqrt(0.5 + 0.5 * c), w = std::sqrt(0.5 - 0.5 * c);
    const double s = std::sqrt((1.0 - c) * (1.0 + c));
    double a = -0.0021034910103321569;
    a = a * v + 0.010501753595596462;
    a = a * v - 0.026399749349129396;
    a = a * v + 0.051474763346229135;
    a = a * v - 0.11080547089782609;
    a = a * v + 0.57733190207453022;
    a = a * v + 0.50000018596938545;
    double b = 0.012079504579211484;
    b = b * v - 0.056009032939298965;
    b = b * v + 0.12241411473816707;
    b = b * v - 0.18299646191828009;
    b = b * v + 0.23835696588698294;
    b = b * v - 0.33320180197488597;
    b = b * v + 0.86602407407320892;
    b *= w;
    for (int i = 0; i < 2; ++i) {
        const double x = a * a - b * b, y = 2.0 * a * b;
        const double rr = a * x - b * y - c, ri = a * y + b * x - s;
        a -= (rr * x + ri * y) / 3.0;
        b -= (ri * x - rr * y) / 3.0;
    }
    cu = a;
    su = b;
}

// Eigenvalues of a symmetric tensor from its invariants (trigonometric
// form); arc(c, cos, sin) gives the cosine and sine of a third of acos(c).
template <class Arc>
[[gnu::always_inline]] inline void eigval_3x3_symm_with(const double* t, double* ev, Arc arc) {
    const double i1 = t[0] + t[1] + t[2];
    const double i2 = t[0] * t[1] + t[1] * t[2] + t[2] * t[0] - t[3] * t[3] - t[4] * t[4] - t[5] * t[5];
    const double i3 = det_symm(t);
    const double m = i1 / 3.0;
    const double p = std::min((i2 - i1 * i1 / 3.0) / 3.0, 0.0);
    if (!(p < -1e-50)) {
        ev[0] = ev[1] = ev[2] = m;
        return;
    }
    double c = (i1 * i1 * i1 / 27.0 - i1 * i2 / 6.0 + i3 / 2.0) / std::sqrt(-p * p * p);
    c = std::clamp(c, -1.0, 1.0);
    double cu, su;
    arc(c, cu, su);
    const double r = 2.0 * std::sqrt(-p);
    const double h = std::sqrt(3.0) / 2.0 * r * su;
    ev[0] = m + r * cu;
    ev[1] = m - 0.5 * r * cu - h;
    ev[2] = m - 0.5 * r * cu + h;
}

inline void eigval_3x3_symm(const double* t, double* ev) {
    eigval_3x3_symm_with(t, ev, [](double c, double& cu, double& su) {
        const double u = std::acos(c) / 3.0;
        su = std::sin(u);
        cu = std::cos(u);
    });
}

// The two components other than k, in increasing order.
inline constexpr int left_out_p[3] = {1, 0, 0};
inline constexpr int left_out_q[3] = {2, 2, 1};

// Principal 2x2 minor of T - l I that leaves out component K.
template <int K>
inline double minor_without_k(const double* t, double l) {
    constexpr int p = left_out_p[K], q = left_out_q[K];
    return (sym(t, p, p) - l) * (sym(t, q, q) - l) - sym(t, p, q) * sym(t, q, p);
}

inline double minor_without(const double* t, double l, int k) {
    switch (k) {
    case 0: return minor_without_k<0>(t, l);
    case 1: return minor_without_k<1>(t, l);
    default: return minor_without_k<2>(t, l);
    }
}

// Null vector of T - l I with component K set to 1, solved by Cramer's rule
// from the other two rows with their minor.
template <int K>
inline void solve_left_out_k(const double* t, double l, double minor, double* v) {
    constexpr int p = left_out_p[K], q = left_out_q[K];
    const double app = sym(t, p, p) - l, apq = sym(t, p, q), aqp = sym(t, q, p), aqq = sym(t, q, q) - l;
    const double bp = -sym(t, p, K), bq = -sym(t, q, K);
    const double rm = 1.0 / minor;
    v[K] = 1.0;
    v[p] = (bp * aqq - apq * bq) * rm;
    v[q] = (app * bq - bp * aqp) * rm;
}

inline void solve_left_out(const double* t, double l, int k, double minor, double* v) {
    switch (k) {
    case 0: solve_left_out_k<0>(t, l, minor, v); break;
    case 1: solve_left_out_k<1>(t, l, minor, v); break;
    default: solve_left_out_k<2>(t, l, minor, v); break;
    }
}

// Scales v to unit length (a zero vector stays zero).
inline void unit(double* v) {
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length != 0.0) {
        const double r = 1.0 / length;
        v[0] *= r;
        v[1] *= r;
        v[2] *= r;
    }
}

inline void eigvec_impl(const double* t, const double* ev, double* vec) {
    double* v1 = vec;
    double* v2 = vec + 3;
    double* v3 = vec + 6;
    if (ev[0] == ev[1] && ev[1] == ev[2]) {
        for (int k = 0; k < 9; ++k) vec[k] = 0.0;
        vec[0] = vec[4] = vec[8] = 1.0;
        return;
    }
    // First vector.
    int k1 = 0;
    {
        double mm[3];
        mm[0] = minor_without_k<0>(t, ev[0]);
        mm[1] = minor_without_k<1>(t, ev[0]);
        mm[2] = minor_without_k<2>(t, ev[0]);
        const double f = std::max({std::fabs(mm[0]), std::fabs(mm[1]), std::fabs(mm[2])});
        if (f > 1e-20) {
            for (int k = 0; k < 3; ++k)
                if (std::fabs(mm[k]) == f) {
                    k1 = k;
                    break;
                }
            solve_left_out(t, ev[0], k1, mm[k1], v1);
        } else {
            double best = std::fabs(t[0] - ev[0]);
            for (int k = 1; k < 3; ++k)
                if (std::fabs(t[k] - ev[0]) < best) {
                    best = std::fabs(t[k] - ev[0]);
                    k1 = k;
                }
            v1[0] = v1[1] = v1[2] = 0.0;
            v1[k1] = 1.0;
        }
        unit(v1);
    }
    // Second vector.
    {
        int ka = -1, kb = -1;
        for (int k = 0; k < 3; ++k) {
            if (k == k1) continue;
            if (ka < 0)
                ka = k;
            else
                kb = k;
        }
        const double ma = minor_without(t, ev[1], ka), mb = minor_without(t, ev[1], kb);
        if (std::fabs(ma) <= 1e-20 && std::fabs(mb) <= 1e-20) {
            const double ax = std::fabs(v1[0]), ay = std::fabs(v1[1]), az = std::fabs(v1[2]);
            if (ax >= ay && ax >= az) {
                v2[0] = -v1[1];
                v2[1] = v1[0];
                v2[2] = 0.0;
            } else {
                v2[0] = 0.0;
                v2[1] = v1[2];
                v2[2] = -v1[1];
            }
        } else if (std::fabs(mb) > std::fabs(ma)) {
            solve_left_out(t, ev[1], kb, mb, v2);
        } else {
            solve_left_out(t, ev[1], ka, ma, v2);
        }
        const double pr = dot(v1, v2);
        for (int k = 0; k < 3; ++k) v2[k] -= pr * v1[k];
        unit(v2);
    }
    cross(v1, v2, v3);
}

// Whether the first value of C - I is one of a near pair (within 1e-3 of
// the values' spread of another): its vector then comes from cofactors of
// rounding size (or a coordinate axis) and may lean towards the third
// value's axis, as in uniaxial compression off the coordinate axes; the
// vectors are then formed again from the value apart (symdir::again).
// Not numbers and three equal values are left as they are. Branch free, so
// that the lane decomposition keeps its points side by side; the one-point
// and the lane decompositions share it.
[[gnu::always_inline]] inline bool ev_first_of_a_pair(double ev0, double ev1, double ev2) {
    const double a = std::fabs(ev0 - ev1), c = std::fabs(ev0 - ev2), b = std::fabs(ev1 - ev2);
    const double gap = a < c ? a : c;
    const double spread = a > c ? (a > b ? a : b) : (c > b ? c : b);
    return gap < 1e-3 * spread;
}

inline void polar_decomposition(const double* f, double* r, double* u, double* u_inv) {
    double c[6];
    const double* f1 = f;
    const double* f2 = f + 3;
    const double* f3 = f + 6;
    c[0] = dot(f1, f1) - 1.0;
    c[1] = dot(f2, f2) - 1.0;
    c[2] = dot(f3, f3) - 1.0;
    c[3] = dot(f1, f2);
    c[4] = dot(f2, f3);
    c[5] = dot(f3, f1);
    double ev[3], n[9];
    eigval_3x3_symm_with(c, ev, third_arc);
    eigvec_impl(c, ev, n);
    if (ev_first_of_a_pair(ev[0], ev[1], ev[2])) symdir::again(c, ev, n, n + 3, n + 6);
    double mu[3];
    for (int i = 0; i < 3; ++i) {
        const double s = std::sqrt(ev[i] + 1.0);
        mu[i] = (s < 1e-20 || is_nan(s)) ? 1e-20 : s;
    }
    const double rmu[3] = {1.0 / mu[0], 1.0 / mu[1], 1.0 / mu[2]};
    static constexpr int pa[6] = {0, 1, 2, 0, 1, 2};
    static constexpr int pb[6] = {0, 1, 2, 1, 2, 0};
    for (int k = 0; k < 6; ++k) {
        double su = 0.0, si = 0.0;
        for (int i = 0; i < 3; ++i) {
            const double nn = n[3 * i + pa[k]] * n[3 * i + pb[k]];
            su += mu[i] * nn;
            si += nn * rmu[i];
        }
        u[k] = su;
        u_inv[k] = si;
    }
    // R = F U^-1
    double rr[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int l = 0; l < 3; ++l) s += el(f, i, l) * sym(u_inv, l, j);
            el(rr, i, j) = s;
        }
    for (int k = 0; k < 9; ++k) r[k] = rr[k];
}

}  // namespace mathk
