// Types 6 and 33, sheet-forming plasticity on solids. Type 6: anisotropy that
// grows with the plastic strain, in the principal frame of the plastic strain
// tensor, mixed hardening, heating and softening of the coefficients with the
// damage. Type 33: R-value yield surface in a fixed material frame, mixed
// hardening, biaxial correction and damage-driven yield reduction.
#include <algorithm>
#include <cmath>

#include "solver/materials/damage.h"
#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

int nint(double x) { return static_cast<int>(std::lround(x)); }

double curve_at(int id, double x) {
    double y = 0.0;
    load_curve(id, x, y);
    return y;
}

// Von Mises value of a tensor with tensor shears.
double vm(const double* s) {
    // The mean is taken off first, so a full stress may be passed as well as a deviator. The
    // shears weigh 3, twice 1.5, because each tensor shear stands for two entries.
    const double m = (s[0] + s[1] + s[2]) / 3.0;
    const double a = s[0] - m, b = s[1] - m, c = s[2] - m;
    return std::sqrt(1.5 * (a * a + b * b + c * c) + 3.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]));
}

// Q T Q^T (to global, back = false) or Q^T T Q (back = true); Q column by
// column, T with tensor shears.
void rotate(const double* t, const double* q, double* out, bool back) {
    // The input is copied before out is written, so out may be the same array as t. Component
    // order is 11, 22, 33, 12, 23, 31.
    const double m[3][3] = {{t[0], t[3], t[5]}, {t[3], t[1], t[4]}, {t[5], t[4], t[2]}};
    auto qq = [q, back](int r, int c) { return back ? q[3 * r + c] : q[3 * c + r]; };
    double a[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a[r][c] = qq(r, 0) * m[0][c] + qq(r, 1) * m[1][c] + qq(r, 2) * m[2][c];
    auto o = [&](int r, int c) { return a[r][0] * qq(c, 0) + a[r][1] * qq(c, 1) + a[r][2] * qq(c, 2); };
    out[0] = o(0, 0), out[1] = o(1, 1), out[2] = o(2, 2), out[3] = o(0, 1), out[4] = o(1, 2), out[5] = o(2, 0);
}

void identity(double* q) {
    for (int k = 0; k < 9; ++k) q[k] = (k % 4 == 0) ? 1.0 : 0.0;
}

// Deviatoric trial stress with tensor shears from the engineering increment.
void trial_deviator(const double* stress, const double* deps, double g, double* s) {
    const double om = (stress[0] + stress[1] + stress[2]) / 3.0;
    const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
    // Only the deviator of the old stress is carried on; both callers set the pressure from the
    // total strain. The shears below take G, not 2G, because engineering shears are twice the
    // tensor ones.
    for (int i = 0; i < 3; ++i) s[i] = stress[i] - om + 2.0 * g * (deps[i] - dm);
    for (int i = 3; i < 6; ++i) s[i] = stress[i] + g * deps[i];
}

}  // namespace

// ---------------------------------------------------------------- type 6

void init_mat_forming(double* parm, double* stress, double* hist) {
    const double sigma0 = curve_at(nint(parm[6]), 0.0);
    if (parm[10] == 0.0 && parm[11] == 0.0) {
        parm[10] = 1e20;
        parm[11] = 1.0;
    }
    double q[9];
    const double* qs = hist + 18;
    // These three form one row of the matrix, which no rotation has all zero. The identity stays
    // local: the history keeps its zeros, and mat_forming turns them into a null frame for the
    // damage call.
    if (qs[0] == 0.0 && qs[3] == 0.0 && qs[6] == 0.0)
        identity(q);
    else
        std::copy_n(qs, 9, q);
    // An unset temperature is the reference temperature.
    if (hist[16] == 0.0) hist[16] = parm[74];
    // Same law as the pressure in mat_forming at zero strain, so a point hotter than the reference
    // starts in compression.
    const double k = parm[197], alpha = parm[70];
    for (int i = 0; i < 3; ++i) stress[i] = -k * alpha * (hist[16] - parm[74]);
    const double e[6] = {parm[14], parm[15], parm[16], 0.0, 0.0, 0.0};
    const double b[6] = {parm[17], parm[18], parm[19], 0.0, 0.0, 0.0};
    hist[0] = 0.0;
    rotate(e, q, hist + 1, false);
    rotate(b, q, hist + 7, false);
    // The back stress already holds part of the strength. With 200 on the curve and a back stress
    // of 20, -10, -10, whose equivalent value is 30, the radius starts at 170.
    hist[13] = sigma0 - std::sqrt(1.5 * (b[0] * b[0] + b[1] * b[1] + b[2] * b[2]));
}

void mat_forming(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                 const double* parm) {
    const double rho = parm[0], beta = parm[7], a0 = parm[8], a1 = parm[9], dc = parm[10], residual = parm[11];
    const double alpha = parm[70], cp = parm[71], chi = parm[73], t0 = parm[74], g = parm[196], k = parm[197];
    const int lcid = nint(parm[6]);
    double epsp = hist[0], sy = hist[13], d = hist[14], d2 = hist[15], t = hist[16];

    const double ev = strain[0] + strain[1] + strain[2] - alpha * (t - t0);
    double p = -k * ev;
    double s[6];
    trial_deviator(stress, deps, g, s);

    // Principal frame of the plastic strain.
    double e[3], r[9];
    eigval_3x3_symm(hist + 1, e);
    eigvec_3x3_symm(hist + 1, e, r);
    double sl[6], al[6];
    rotate(s, r, sl, true);
    rotate(hist + 7, r, al, true);

    // Uniaxial plastic strain e, -e/2, -e/2 gives rr = 5/6 |e|, so the ratios |e[i]| / rr are 1.2,
    // 0.6, 0.6. The coefficients then change by -0.2, 0.4, 0.4 times a1 * theta, which cancels for
    // stress along the same axis: 4 * -0.2 + 0.4 + 0.4 = 0. The floor avoids 0/0 before any
    // plastic strain.
    const double rr = std::max(std::sqrt(25.0 / 54.0 * (e[0] * e[0] + e[1] * e[1] + e[2] * e[2])), 1e-6);
    const double theta = std::atan(rr);
    // Coefficients of the normals (0-2) and of the shears 12, 23, 31 (3-5).
    double c[6];
    for (int i = 0; i < 3; ++i) c[i] = std::max(0.0, 1.0 + a1 * theta * (1.0 - std::abs(e[i]) / rr));
    c[3] = c[4] = c[5] = 2.0 * (1.0 + a0 * rr);
    if (d > dc) {
        const double emax = std::max({e[0], e[1], e[2]});
        if (emax > 0.0) {
            double eta[3];
            for (int i = 0; i < 3; ++i) eta[i] = std::max(e[i], 0.0) / emax;
            // Falls linearly from 1 at d = dc to residual at d = 1. For f = 0.75, cc is 1.167 and
            // a unit coefficient on the most stretched axis becomes 2.167. Uniaxial stress there
            // then has phi = stress / 0.75, so it yields at f * sy.
            const double f = 1.0 - (1.0 - residual) * (d - dc) / (1.0 - dc);
            const double cc = 1.5 / (f * f) - 1.5;
            for (int i = 0; i < 3; ++i) c[i] *= 1.0 + eta[i] * eta[i] * cc;
            c[3] *= 1.0 + eta[0] * eta[1] * cc;
            c[4] *= 1.0 + eta[1] * eta[2] * cc;
            c[5] *= 1.0 + eta[2] * eta[0] * cc;
        }
    }
    double xi[6];
    // Refreshes xi as a side effect; the loop below builds its normal from the xi that belongs to
    // the latest phi.
    auto yield_value = [&]() {
        for (int i = 0; i < 6; ++i) xi[i] = sl[i] - al[i];
        double sum = 0.0;
        for (int i = 0; i < 6; ++i) sum += c[i] * xi[i] * xi[i];
        return std::sqrt(1.5 * sum);
    };
    double phi = yield_value();
    // An elastic step leaves the history as it was, temperature and damage included.
    if (phi > sy) {
        double dp = 0.0, dep[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        double at = hist[17], h = 0.0;
        double x[6];
        // The slope is looked up at the stress pulled back to the yield surface and then held for
        // all iterations, so hardening is linear within a step.
        for (int i = 0; i < 6; ++i) x[i] = sy / phi * xi[i] + al[i];
        load_curve_df_f(lcid, vm(x), h, at, 0.01, engine_var_epsp);
        hist[17] = at;
        if (sy * 1e-6 < 1e20) {
            for (int it = 0; it < 100; ++it) {
                double n[6];
                for (int i = 0; i < 6; ++i) n[i] = 1.5 * c[i] * xi[i] / phi;
                const double tr = n[0] + n[1] + n[2];
                // Unequal coefficients give n a trace; it is removed so that plastic flow keeps
                // the volume.
                const double nd[3] = {n[0] - tr / 3.0, n[1] - tr / 3.0, n[2] - tr / 3.0};
                const double sh = 0.5 * (n[3] * n[3] + n[4] * n[4] + n[5] * n[5]);
                const double q = std::sqrt(2.0 / 3.0 * (nd[0] * nd[0] + nd[1] * nd[1] + nd[2] * nd[2] + sh));
                const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2] + sh - tr * tr / 3.0;
                // dl is negative while phi lies above sy, so the minus signs below add plastic
                // strain and hardening, and the plus signs take stress off.
                const double dl = -(phi - sy) / (nn * (beta * h + 2.0 * g) + (1.0 - beta) * h * q);
                for (int i = 0; i < 3; ++i) {
                    al[i] -= nd[i] * (2.0 / 3.0) * beta * h * dl;
                    sl[i] += nd[i] * 2.0 * g * dl;
                    dep[i] -= nd[i] * dl;
                }
                // The shear normals belong to engineering shears, so each factor is half the one
                // used for the normal components.
                for (int i = 3; i < 6; ++i) {
                    al[i] -= n[i] * (1.0 / 3.0) * beta * h * dl;
                    sl[i] += n[i] * g * dl;
                    dep[i] -= n[i] * dl / 2.0;
                }
                epsp -= q * dl;
                dp -= q * dl;
                sy -= (1.0 - beta) * h * q * dl;
                phi = yield_value();
                if (std::abs(phi - sy) <= 1e-6 * sy) break;
            }
        }
        if (cp != 0.0 && dp != 0.0 && rho > 0.0) t += chi * sy * dp / (rho * cp);
        rotate(sl, r, s, false);
        rotate(al, r, hist + 7, false);
        double dg[6];
        rotate(dep, r, dg, false);
        for (int i = 0; i < 6; ++i) hist[1 + i] += dg[i];
        if (parm[79] != 0.0 && d < 1.0) {
            double seq = 0.0, rate = 0.0;
            const double* q = hist + 18;
            const double* m = (q[0] == 0.0 && q[3] == 0.0 && q[6] == 0.0) ? nullptr : q;
            damage_of_record(parm, d, d2, s, seq, p, strain, epsp, dp, rate, t, ev, m, 0, 0.0);
        }
        hist[0] = epsp;
        hist[13] = sy;
        hist[14] = d;
        hist[15] = d2;
        hist[16] = t;
    }
    const int mode = nint(parm[80]);
    // Reached in elastic steps too, with d from the history. Mode 0 drops the deviator but keeps
    // the pressure, mode 1 also counts the point as failed, and a higher mode goes on carrying
    // stress.
    if (d >= 1.0 && mode <= 1) {
        for (double& v : s) v = 0.0;
        if (mode == 1) ++failed;
    }
    for (int i = 0; i < 3; ++i) stress[i] = s[i] - p;
    for (int i = 3; i < 6; ++i) stress[i] = s[i];
}

// ---------------------------------------------------------------- type 33

double target_r(const double* n, double r00, double r45, double r90) {
    constexpr double kPi = 3.14159265358979323846;
    const double delta = n[0] - n[1];
    const double w = std::abs(delta) > 0.0 ? std::abs(0.5 * n[3] / delta) * kPi / 4.0 : kPi * kPi / 16.0;
    return w * r45 + (1.0 - w) * (n[0] > n[1] ? r00 : r90);
}

void init_mat_forming_r(double* parm, double* hist) {
    if (parm[11] == 0.0 && parm[12] == 0.0) {
        parm[11] = 1e20;
        parm[12] = 1.0;
    }
    // R-values of 1 make u and v vanish and kk equal 1 in mat_forming_r, which leaves von Mises
    // flow.
    for (int i = 8; i <= 10; ++i)
        if (parm[i] == 0.0) parm[i] = 1.0;
    // The frame first: an unset orientation is the global axes, also for the
    // initial back stress.
    double* q = hist + 4;
    // Unlike type 6, the identity goes into the history, since mat_forming_r reads the frame
    // without a check.
    if (std::abs(q[0]) + std::abs(q[1]) + std::abs(q[2]) == 0.0) identity(q);
    if (hist[1] == 0.0) {
        hist[1] = curve_at(nint(parm[6]), 0.0);
        const double b[6] = {parm[16], parm[17], parm[18], 0.0, 0.0, 0.0};
        rotate(b, q, hist + 13, false);
    }
    hist[19] = hist[1];
}

void mat_forming_r(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                   const double* parm) {
    const double g = parm[196], k = parm[197], s0 = parm[11], s1 = parm[12], a0 = parm[14], a1 = parm[15];
    const int lcid = nint(parm[6]);
    double epsp = hist[0], sy = hist[1], d = hist[2], d2 = hist[3];
    const double* q = hist + 4;
    double* back = hist + 13;

    curve_engine_variable(engine_var_epsp, epsp);
    curve_engine_variable(engine_var_sigy0, sy);
    double xi_k = parm[7], r00 = parm[8], r45 = parm[9], r90 = parm[10];
    const int lcxi = nint(parm[23]);
    if (lcxi != 0) xi_k = curve_at(lcxi, epsp);
    if (nint(parm[24]) != 0) r00 = curve_at(nint(parm[24]), epsp);
    if (nint(parm[25]) != 0) r45 = curve_at(nint(parm[25]), epsp);
    if (nint(parm[26]) != 0) r90 = curve_at(nint(parm[26]), epsp);

    double xi[6];
    trial_deviator(stress, deps, g, xi);
    for (int i = 0; i < 6; ++i) xi[i] -= back[i];
    const double ev = strain[0] + strain[1] + strain[2];
    double p = -k * ev;
    double beta = std::min(1.0, std::max(0.0, xi_k));

    double phi = vm(xi);
    double f = 1.0;
    // From s0 on, damage lowers the yield stress by f and also takes over the hardening split.
    // With s0 = 0.4, s1 = 0.2 and d = 0.7, t is 0.5, f is 0.6 and beta is 0.5.
    if (s1 != 0.0 && d >= s0) {
        const double t = std::min(1.0, (d - s0) / (1.0 - s0));
        f = 1.0 + (s1 - 1.0) * t;
        beta = t;
    }
    double dp = 0.0, c = 1.0, sref = sy;
    if (phi > f * sy) {
        double h = 0.0;
        // With purely isotropic hardening the curve at epsp gives the yield stress directly.
        // Otherwise sy holds just the isotropic share, so sref stays sy and the slope is looked up
        // from the stress with the back stress added.
        if (lcxi == 0 && beta == 0.0) {
            sref = curve_at(lcid, epsp);
            h = (curve_at(lcid, epsp + 0.001) - sref) / 0.001;
        } else {
            double y[6];
            for (int i = 0; i < 6; ++i) y[i] = sy / phi * xi[i] + back[i];
            double at = epsp;
            load_curve_df_f(lcid, vm(y), h, at, 0.01, engine_var_epsp);
        }
        double x[6];
        rotate(xi, q, x, true);
        const double kk = 3.0 / (2.0 * r45 + 1.0);
        double sstar = sy;
        for (int it = 0; it < 10; ++it) {
            const double ss = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
            double u = 0.0, v = 0.0;
            if (ss != 0.0) {
                // For uniaxial stress along axis 1 the deviator goes as 2, -1, -1, so the square
                // shares are 2/3 and 1/6: w1 is 0.5 and w2 is 0. With r00 = 2, n goes as 6, -4,
                // -2, a width to thickness ratio of 2, which is r00.
                const double w1 = std::max(0.0, x[0] * x[0] / ss - 1.0 / 6.0);
                const double w2 = std::max(0.0, x[1] * x[1] / ss - 1.0 / 6.0);
                u = (r00 - 1.0) / (r00 + 1.0) * w1 * x[0];
                v = (r90 - 1.0) / (r90 + 1.0) * w2 * x[1];
            }
            const double n[6] = {kk * (x[0] - v), kk * (x[1] - u), kk * (x[2] + u + v), x[3], x[4], x[5]};
            const double phin = vm(n);
            if (it == 0) {
                if (a0 > 0.0) {
                    const double rt = target_r(n, r00, r45, r90);
                    const double den = std::sqrt(n[0] * n[0] + n[1] * n[1] + 2.0 * n[3] * n[3]);
                    c = 1.0 + a0 * std::abs(1.0 / (1.0 + rt) + (den > 0.0 ? n[2] / den : 0.0));
                }
                // c is at least 1, so the point may turn out elastic after all; dp is still zero
                // and x is the unchanged trial stress.
                if (phi < f * c * sref) break;
            }
            const double xn = x[0] * n[0] + x[1] * n[1] + x[2] * n[2] + 2.0 * (x[3] * n[3] + x[4] * n[4] + x[5] * n[5]);
            const double dl = (phi - f * c * sstar) / ((1.5 / phi) * xn + f * c * phin * h / (3.0 * g));
            for (int i = 0; i < 6; ++i) x[i] -= dl * n[i];
            dp += dl * phin / (3.0 * g);
            sstar = sref + dp * h;
            phi = vm(x);
            if (std::abs(phi / (f * c * sstar) - 1.0) <= 1e-6) break;
        }
        sy = sref + (1.0 - beta) * dp * h;
        rotate(x, q, xi, false);
        epsp += dp;
    }
    double s[6], back_new[6];
    for (int i = 0; i < 6; ++i) {
        // xi is measured from the old back stress, so that one is added here, while the shifted
        // one is kept apart for the next step.
        s[i] = xi[i] + back[i];
        back_new[i] = back[i];
    }
    const double phin = vm(xi);
    // With f and c at 1, sref 200, phin 210 and beta 0.4, the centre moves by 4. That leaves a
    // radius of 206 for the next step, equal to sy = 200 + 0.6 * 10.
    if (beta != 0.0 && phin > sref)
        for (int i = 0; i < 6; ++i) back_new[i] += beta * (phin - sref) / phin * xi[i];

    const int mode = nint(parm[80]);
    if (parm[79] != 0.0 && (d < 1.0 || mode > 1)) {
        double seq = vm(s), rate = 0.0, dn = d;
        damage_of_record(parm, dn, d2, s, seq, p, strain, epsp, dp, rate, 0.0, ev, q, 0, 0.0);
        // dn is a copy so that the growth alone is scaled: d 0.2, dn 0.21, c 1.1 and a1 2 give 0.2
        // + 2.2 * 0.01 = 0.222.
        d = (c > 1.0 && a1 > 0.0) ? d + c * a1 * (dn - d) : dn;
    }
    if (d >= 1.0 && mode <= 1) {
        for (double& v : s) v = 0.0;
        if (mode == 1) ++failed;
    }
    for (int i = 0; i < 3; ++i) stress[i] = s[i] - p;
    for (int i = 3; i < 6; ++i) stress[i] = s[i];
    hist[0] = epsp;
    hist[1] = sy;
    hist[19] = sy;
    hist[2] = d;
    hist[3] = d2;
    std::copy_n(back_new, 6, back);
}
