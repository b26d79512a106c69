/*
 * Gives the solver ordinary callable versions of its small vector, tensor and matrix routines.
 * Some forward to the inline kernels in mathk; the effective measures, the fits, the axis and
 * angle of a rotation and the root finders are worked out here. Several build on others:
 * eigval_3x3_symm supplies the values that eigvec_3x3_symm needs, leastsquare2 solves through
 * both, and eff_tresca uses the eigenvalues alone. Nothing is kept from one call to the next.
 */
#include "solver/util/math.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>

#include "solver/report/error.h"
#include "solver/util/math_inline.h"
#include "solver/util/symmetric_directions.h"

namespace {

using mathk::el;
using mathk::qel;
using mathk::rotated;
using mathk::sym;

}  // namespace

void normalize(double* v, double& length) { mathk::normalize(v, length); }

void cross(const double* a, const double* b, double* c) { mathk::cross(a, b, c); }

double dot(const double* a, const double* b) { return mathk::dot(a, b); }

// Each shear product counts once. For the full double contraction of two symmetric tensors, one of
// them must therefore carry doubled shears.
double dot6(const double* s, const double* t) {
    double r = 0.0;
    for (int k = 0; k < 6; ++k) r += s[k] * t[k];
    return r;
}

double determinant(const double* a) {
    return el(a, 0, 0) * (el(a, 1, 1) * el(a, 2, 2) - el(a, 1, 2) * el(a, 2, 1)) -
           el(a, 0, 1) * (el(a, 1, 0) * el(a, 2, 2) - el(a, 1, 2) * el(a, 2, 0)) +
           el(a, 0, 2) * (el(a, 1, 0) * el(a, 2, 1) - el(a, 1, 1) * el(a, 2, 0));
}

double det_symm(const double* t) { return mathk::det_symm(t); }

void inv_3x3(const double* a, double* inv, double& det) { mathk::inv_3x3(a, inv, det); }

bool is_nan(double x) {
    // The volatile copy hides that both sides are the same value, so the compiler cannot fold the
    // comparison to false when it is told to assume there are no NaNs.
    volatile double y = x;
    return y != x;
}

void transform_vector(const double* v, double* vp, const double* q, int flag) {
    // The result is gathered in r first, so vp may be the same array as v.
    double r[3];
    for (int a = 0; a < 3; ++a) r[a] = qel(q, a, 0, flag) * v[0] + qel(q, a, 1, flag) * v[1] + qel(q, a, 2, flag) * v[2];
    vp[0] = r[0];
    vp[1] = r[1];
    vp[2] = r[2];
}

void transform_coordinate(const double* x, double* xp, const double* o, const double* q, int flag) {
    const double d[3] = {x[0] - o[0], x[1] - o[1], x[2] - o[2]};
    transform_vector(d, xp, q, flag);
}

void transform_tensor(const double* t, const double* q, double& xx, double& yy, double& zz,
                      double& xy, double& yz, double& zx, int flag) {
    mathk::transform_tensor(t, q, xx, yy, zz, xy, yz, zx, flag);
}

void transform_tensor2(const double* t, const double* q, double* tp, int flag) {
    // The six results go through r, so tp may be the same storage as t.
    double r[6];
    transform_tensor(t, q, r[0], r[1], r[2], r[3], r[4], r[5], flag);
    for (int k = 0; k < 6; ++k) tp[k] = r[k];
}

void transform_tensor3(const double* t, const double* q, double* tp, int flag) {
    const double r[6] = {rotated(t, q, 0, 0, flag), rotated(t, q, 1, 1, flag), rotated(t, q, 2, 2, flag),
                         rotated(t, q, 0, 1, flag), rotated(t, q, 1, 2, flag), rotated(t, q, 2, 0, flag)};
    for (int k = 0; k < 6; ++k) tp[k] = r[k];
}

// c (m by n) = a (m by k) times b, all stored by columns; b has ldb values per column, of which
// the first k are used. c is cleared before the sums, so it must not overlap a or b. With k below
// 1, c is left zero; with m or n below 1 it is not touched.
void matrix_multiplication(const double* a, const double* b, double* c, int m, int k, int ldb, int n) {
    if (m < 1 || n < 1) return;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) c[j * m + i] = 0.0;
    for (int j = 0; j < n; ++j)
        for (int l = 0; l < k; ++l) {
            const double blj = b[j * ldb + l];
            for (int i = 0; i < m; ++i) c[j * m + i] += a[l * m + i] * blj;
        }
}

void strain_increment(const double* u_new, const double* u_old, const double* v_new,
                      const double* v_old, double* inc) {
    mathk::strain_increment(u_new, u_old, v_new, v_old, inc);
}

// The factor 2 on the squared shears means d holds tensor shears, not engineering ones. Stretching
// at constant volume, d = (1, -0.5, -0.5, 0, 0, 0), gives sqrt(2/3 * 1.5) = 1.
double eff_strain_rate(const double* d) {
    return std::sqrt(2.0 / 3.0 *
                     (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + 2.0 * (d[3] * d[3] + d[4] * d[4] + d[5] * d[5])));
}

// s must already be the deviator, as no mean stress is taken out here. Uniaxial tension of 300 has
// the deviator (200, -100, -100), and sqrt(1.5 * 60000) gives back 300.
double eff_mises(const double* s) {
    return std::sqrt(1.5 * (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) +
                     3.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]));
}

// Largest minus smallest principal value. A mean stress shifts all three alike and cancels, so s
// may be the full stress or its deviator.
double eff_tresca(const double* s) {
    double ev[3];
    eigval_3x3_symm(s, ev);
    return std::max({ev[0], ev[1], ev[2]}) - std::min({ev[0], ev[1], ev[2]});
}

void eigval_3x3_symm(const double* t, double* ev) { mathk::eigval_3x3_symm(t, ev); }

// Vector i is stored at vec + 3 * i and belongs to ev[i], so ev must hold the eigenvalues of this
// same t. When all three values are exactly equal, the vectors of eigvec_impl are kept as they
// are.
void eigvec_3x3_symm(const double* t, const double* ev, double* vec) {
    mathk::eigvec_impl(t, ev, vec);
    // Where the first or second value is one of a near double pair its
    // cofactors are rounding noise: the vectors are formed again from the
    // value apart.
    if (!(ev[0] == ev[1] && ev[1] == ev[2])) symdir::mend(t, ev, vec, vec + 3, vec + 6);
}

void eigvec_3x3_symm_2(const double* t, const double* ev, double* vec) { eigvec_3x3_symm(t, ev, vec); }

void polar_decomposition(const double* f, double* r, double* u, double* u_inv) {
    mathk::polar_decomposition(f, r, u, u_inv);
}

double max_inner_product(const double* m) {
    const double m11 = el(m, 0, 0), m22 = el(m, 1, 1), m33 = el(m, 2, 2);
    // Only the sums of opposite off-diagonal entries enter n.M n, so the antisymmetric part of m
    // has no effect on the result.
    const double h = el(m, 0, 1) + el(m, 1, 0);
    const double k = el(m, 1, 2) + el(m, 2, 1);
    const double g = el(m, 2, 0) + el(m, 0, 2);
    auto qf = [&](const double* n) {
        return m11 * n[0] * n[0] + m22 * n[1] * n[1] + m33 * n[2] * n[2] + h * n[0] * n[1] + k * n[1] * n[2] +
               g * n[2] * n[0];
    };
    double n[3] = {0.0, 0.0, 0.0};
    // The search starts from the axis with the largest diagonal entry, which is the largest value
    // of the form among the three axes.
    if (m11 >= m22 && m11 >= m33)
        n[0] = 1.0;
    else if (m22 >= m33)
        n[1] = 1.0;
    else
        n[2] = 1.0;
    double q = 0.0;
    for (int it = 1; it <= 50; ++it) {
        q = qf(n);
        // d is the gradient of the form less q n. At a stationary direction the gradient is 2 q n,
        // so d is q n, parallel to n, and normalizing leaves n in place.
        double d[3] = {2.0 * m11 * n[0] + h * n[1] + g * n[2] - q * n[0],
                       2.0 * m22 * n[1] + h * n[0] + k * n[2] - q * n[1],
                       2.0 * m33 * n[2] + k * n[1] + g * n[0] - q * n[2]};
        const double dl = std::sqrt(dot(d, d));
        double np[3];
        double len;
        // The step divides by q, so q = 0 needs its own branch: n then jumps to the direction of
        // d, or stays where it is if d is zero too, which ends the loop.
        if (q != 0.0) {
            for (int c = 0; c < 3; ++c) np[c] = n[c] + (0.2 * dl / q) * d[c];
            normalize(np, len);
        } else if (dl != 0.0) {
            for (int c = 0; c < 3; ++c) np[c] = d[c] / dl;
        } else {
            for (int c = 0; c < 3; ++c) np[c] = n[c];
        }
        // Stops once the direction turns by less than about 0.8 degrees, as 1 - cos = 1e-4 there.
        // The returned q is the one of n before this last turn.
        if (1.0 - dot(n, np) <= static_cast<double>(1e-4f)) break;
        for (int c = 0; c < 3; ++c) n[c] = np[c];
    }
    return q;
}

void r_to_vector_and_angle(const double* r, double* axis, double& angle) {
    // Largest diagonal entry (ties x, then y, then z): R_ii = cos + (1 - cos) n_i^2
    // is largest where the axis component is largest, also past 90 degrees,
    // where the largest magnitude may belong to a component near zero.
    int i = 0;
    for (int c = 1; c < 3; ++c)
        if (el(r, c, c) > el(r, i, i)) i = c;
    const int p = i == 0 ? 1 : 0;
    const int q = i == 2 ? 1 : 2;
    // With axis[i] set to 1, rows p and q of (R - I) n = 0 leave two equations for the other two
    // components, solved below by Cramer's rule. For a rotation the minor equals 2 (1 - cos)
    // n_i^2, and n_i is the largest component, so it vanishes only without rotation. A quarter
    // turn about z gives 2.
    const double app = el(r, p, p) - 1.0, apq = el(r, p, q), aqp = el(r, q, p), aqq = el(r, q, q) - 1.0;
    const double minor = app * aqq - apq * aqp;
    double cs, sn;
    if (minor == 0.0) {
        axis[0] = axis[1] = axis[2] = 0.0;
        axis[i] = 1.0;
        if (i == 0) {
            cs = el(r, 1, 1);
            sn = el(r, 2, 1);
        } else if (i == 1) {
            cs = el(r, 0, 0);
            sn = el(r, 0, 2);
        } else {
            cs = el(r, 0, 0);
            sn = el(r, 1, 0);
        }
    } else {
        const double bp = -el(r, p, i), bq = -el(r, q, i);
        axis[i] = 1.0;
        axis[p] = (bp * aqq - apq * bq) / minor;
        axis[q] = (app * bq - bp * aqp) / minor;
        double len;
        normalize(axis, len);
        int ks = 0, ka = 0;
        for (int c = 1; c < 3; ++c) {
            if (std::fabs(axis[c]) < std::fabs(axis[ks])) ks = c;
            if (std::fabs(axis[c]) > std::fabs(axis[ka])) ka = c;
        }
        // R_kk = cos + (1 - cos) n_k^2 is solved for cos at the smallest component, where n_k^2 is
        // at most 1/3 and the divisor at least 2/3. The sine below divides by the largest
        // component for the same reason.
        cs = (el(r, ks, ks) - axis[ks] * axis[ks]) / (1.0 - axis[ks] * axis[ks]);
        const double t = 1.0 - cs;
        if (ka == 0)
            sn = (el(r, 2, 1) - axis[1] * axis[2] * t) / axis[0];
        else if (ka == 1)
            sn = (el(r, 0, 2) - axis[0] * axis[2] * t) / axis[1];
        else
            sn = (el(r, 1, 0) - axis[0] * axis[1] * t) / axis[2];
    }
    // Rounding can push cs just past 1, where acos would return NaN. The sign of sn then puts the
    // angle in -pi to pi.
    angle = std::acos(std::clamp(cs, -1.0, 1.0));
    if (sn < 0.0) angle = -angle;
}

// Solves the normal equations A^T A x = A^T b. Columns of a lie 3 values apart, so m can be at
// most 3. The columns must be independent, or the divisions below meet a zero pivot or
// determinant. For n other than 2 or 3, x is not written.
void leastsquare(const double* a, double* x, const double* b, int m, int n) {
    if (n != 2 && n != 3) {
        std::printf("Error: leastsquare\n");
        std::fflush(stdout);
        stop_code(1);
        return;
    }
    double nm[3][3] = {}, rr[3] = {};
    for (int j = 0; j < n; ++j) {
        for (int k = 0; k < n; ++k)
            for (int row = 0; row < m; ++row) nm[j][k] += a[3 * j + row] * a[3 * k + row];
        for (int row = 0; row < m; ++row) rr[j] += a[3 * j + row] * b[row];
    }
    if (n == 2) {
        const double det = nm[0][0] * nm[1][1] - nm[0][1] * nm[1][0];
        x[0] = (rr[0] * nm[1][1] - nm[0][1] * rr[1]) / det;
        x[1] = (nm[0][0] * rr[1] - rr[0] * nm[1][0]) / det;
        return;
    }
    for (int c = 0; c < 3; ++c)
        for (int row = c + 1; row < 3; ++row) {
            const double f = nm[row][c] / nm[c][c];
            for (int k = c; k < 3; ++k) nm[row][k] -= f * nm[c][k];
            rr[row] -= f * rr[c];
        }
    for (int row = 2; row >= 0; --row) {
        double s = rr[row];
        for (int k = row + 1; k < 3; ++k) s -= nm[row][k] * x[k];
        x[row] = s / nm[row][row];
    }
}

// Fits three unknowns to m equations whose coefficients are stored row after row, as x = sum of
// v_i (v_i . r) / ev_i over the eigenpairs of A^T A.
void leastsquare2(const double* a, double* x, const double* b, int m, int flag) {
    double mt[6] = {}, r[3] = {};
    for (int k = 0; k < m; ++k) {
        const double* ak = a + 3 * k;
        mt[0] += ak[0] * ak[0];
        mt[1] += ak[1] * ak[1];
        mt[2] += ak[2] * ak[2];
        mt[3] += ak[0] * ak[1];
        mt[4] += ak[1] * ak[2];
        mt[5] += ak[2] * ak[0];
        for (int c = 0; c < 3; ++c) r[c] += b[k] * ak[c];
    }
    double ev[3], v[9];
    eigval_3x3_symm(mt, ev);
    eigvec_3x3_symm_2(mt, ev, v);
    const double big = std::max({std::fabs(ev[0]), std::fabs(ev[1]), std::fabs(ev[2])});
    x[0] = x[1] = x[2] = 0.0;
    for (int i = 0; i < 3; ++i) {
        double inv;
        // With flag 1, directions the equations do not fix are left out, which gives the shortest
        // solution. The eigenvalues are squares, so 1e-9 cuts at about 3e-5 of the largest row
        // scale. The negated test also catches an all-zero matrix, for which x stays 0.
        if (flag == 1 && !(std::fabs(ev[i]) > 1e-9 * big))
            inv = 0.0;
        else
            inv = 1.0 / ev[i];
        const double c = dot(v + 3 * i, r) * inv;
        for (int k = 0; k < 3; ++k) x[k] += c * v[3 * i + k];
    }
}

// Sums the first 100 terms of the power series of the inverse error function. The coefficients
// follow from the earlier ones: c[1] = 1, c[2] = 1 + 1/6 = 7/6. Terms shrink slowly as |z| nears
// 1, so accuracy falls there, and z = 1 gives a finite sum.
double inverf(double z) {
    double c[100];
    c[0] = 1.0;
    for (int k = 1; k < 100; ++k) {
        double s = 0.0;
        for (int j = 0; j < k; ++j) s += c[j] * c[k - 1 - j] / ((j + 1.0) * (2.0 * j + 1.0));
        c[k] = s;
    }
    const double w = std::sqrt(3.141592653589793) / 2.0 * z;
    const double w2 = w * w;
    double p = w, sum = 0.0;
    for (int k = 0; k < 100; ++k) {
        sum += c[k] / (2.0 * k + 1.0) * p;
        p *= w2;
    }
    return sum;
}

// Largest positive real root of a x^3 + b x^2 + c x + d, or -1e20 when there is none, so callers
// must test for that value.
double cubic_root_max(double a, double b, double c, double d) {
    double best = -1e20;
    if (a == 0.0) {
        // Quadratic or linear: largest positive real root.
        if (b != 0.0) {
            const double disc = c * c - 4.0 * b * d;
            if (disc >= 0.0) {
                const double s = std::sqrt(disc);
                for (double x : {(-c + s) / (2.0 * b), (-c - s) / (2.0 * b)})
                    if (x > 0.0) best = std::max(best, x);
            }
        } else if (c != 0.0) {
            const double x = -d / c;
            if (x > 0.0) best = x;
        }
        return best;
    }
    const double bb = b / a, cc = c / a, dd = d / a;
    // Shifting x by bb/3 removes the square term and leaves t^3 + 3 q t + 2 r = 0. delta <= 0
    // means three real roots, counted with multiplicity; delta > 0 means one.
    const double q = (cc - bb * bb / 3.0) / 3.0;
    const double r = ((2.0 * bb * bb * bb - 9.0 * bb * cc) / 27.0 + dd) / 2.0;
    const double delta = q * q * q + r * r;
    if (delta <= 0.0) {
        const double rho = std::sqrt(r * r - delta);
        const double theta = rho > 0.0 ? std::acos(std::clamp(-r / rho, -1.0, 1.0)) : 0.0;
        const std::complex<double> s = std::polar(std::cbrt(rho), theta / 3.0);
        const std::complex<double> t = std::conj(s);
        const std::complex<double> w(-0.5, std::sqrt(3.0) / 2.0);
        const std::complex<double> cand[3] = {s + t - bb / 3.0, w * s + w * w * t - bb / 3.0,
                                              w * w * s + w * t - bb / 3.0};
        // The roots are real, so imaginary parts are rounding noise and the test amounts to x > 0.
        // For x^3 - 6x^2 + 11x - 6, q = -1/3 and r = 0 give theta = pi/2 and the candidates 3, 1
        // and 2; 3 is kept.
        for (const auto& x : cand)
            if (1e-4 * x.real() > x.imag()) best = std::max(best, x.real());
    } else {
        const double sd = std::sqrt(delta);
        const double x = std::cbrt(-r + sd) + std::cbrt(-r - sd) - bb / 3.0;
        if (x > 0.0) best = x;
    }
    return best;
}
