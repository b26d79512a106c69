// Foams on solids. Type 22: hypoelastic solid whose principal stresses are
// limited by a crush curve of the largest volumetric compaction and a
// tensile cutoff, with an artificial viscosity and optional damage. Type 45:
// principal-stretch foam of given porosity that locks up into a compressible
// solid, with unloading hysteresis, a tensile cap with damage, an optional
// polymer deviator and a filtered viscous stress.
#include <algorithm>
#include <cmath>

#include "solver/materials/damage.h"
#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

int32_t nint(double x) { return static_cast<int32_t>(std::lround(x)); }

double curve_at(double index, double x) {
    double y = 0.0;
    load_curve(nint(index), x, y);
    return y;
}

// s = sum_i sig_i v_i (x) v_i over the flagged directions.
void principal_sum(const double* sig, const double* v, const bool* keep, double* s) {
    for (int c = 0; c < 6; ++c) s[c] = 0.0;
    for (int i = 0; i < 3; ++i) {
        if (!keep[i]) continue;
        const double* a = v + 3 * i;
        s[0] += sig[i] * a[0] * a[0];
        s[1] += sig[i] * a[1] * a[1];
        s[2] += sig[i] * a[2] * a[2];
        s[3] += sig[i] * a[0] * a[1];
        s[4] += sig[i] * a[1] * a[2];
        s[5] += sig[i] * a[2] * a[0];
    }
}

}  // namespace

void init_mat_foam(double* hist) { hist[9] = hist[8]; }

void mat_foam(const double* strain, const double* deps, double* stress, double size, double* hist,
              const double* parm, int& failed) {
    const double g = parm[196], k = parm[197];
    const int32_t mode = nint(parm[80]), criterion = nint(parm[79]);
    // 1. Trial stress without the last step's viscous part.
    const double dv = deps[0] + deps[1] + deps[2];
    double t[6];
    for (int c = 0; c < 3; ++c) t[c] = stress[c] - hist[c] + k * dv + 2.0 * g * (deps[c] - dv / 3.0);
    for (int c = 3; c < 6; ++c) t[c] = stress[c] - hist[c] + g * deps[c];
    // 2. Compaction and crush stress.
    const double j = std::exp(strain[0] + strain[1] + strain[2]);
    const double x = std::max(hist[6], 1.0 - j);
    const double crush = curve_at(parm[6], x);
    // 3. Principal limits.
    double sig[3], v[9];
    eigval_3x3_symm(t, sig);
    eigvec_3x3_symm(t, sig, v);
    double dcrush = 0.0;
    for (double& si : sig) {
        if (std::abs(si) > crush) {
            dcrush += (std::abs(si) - crush) / (2.0 * g);
            si = std::copysign(crush, si);
        }
        si = std::min(si, parm[7]);
    }
    const bool all[3] = {true, true, true};
    double s[6];
    principal_sum(sig, v, all, s);
    // 4. Artificial viscosity.
    const double dt = rglobal(w::dt);
    const double rho = parm[0] / j;
    const double eta = parm[8] * size * rho * std::sqrt((1.3333333333333333 * g + k) / rho);
    double sv[6];
    for (int c = 0; c < 6; ++c) sv[c] = dt > 0.0 ? eta * deps[c] / dt : 0.0;
    // 5, 6. Crush strain and damage.
    double ec = hist[7] + dcrush, d = hist[8];
    if (criterion != 0 && (d < 1.0 || mode >= 2)) {
        double p = (s[0] + s[1] + s[2]) / 3.0;
        double dev[6] = {s[0] - p, s[1] - p, s[2] - p, s[3], s[4], s[5]};
        double q = eff_mises(dev);
        double pressure = -p, rate = 0.0, d2 = hist[9];
        damage_of_record(parm, d, d2, dev, q, pressure, strain, ec, dcrush, rate, 0.0, x - (1.0 - j), nullptr, 0,
                         0.0);
        // The criterion's second variable is kept from step to step (the
        // brittle card's damage, the work or band part of others).
        hist[9] = d2;
        for (int c = 0; c < 6; ++c) s[c] = dev[c];
        for (int c = 0; c < 3; ++c) s[c] -= pressure;
    }
    // 7. A broken point keeps only the principal stresses below the largest.
    if (d >= 1.0 && mode <= 1) {
        const double top = std::max({sig[0], sig[1], sig[2]});
        const bool keep[3] = {sig[0] != top, sig[1] != top, sig[2] != top};
        principal_sum(sig, v, keep, s);
        if (mode == 1) ++failed;
    }
    // 8. Viscous stress on top; store the state.
    for (int c = 0; c < 6; ++c) {
        stress[c] = s[c] + sv[c];
        hist[c] = sv[c];
    }
    hist[6] = x;
    hist[7] = ec;
    hist[8] = d;
}

void init_mat_viscous_foam(double* parm, double* hist, double& shear, double& bulk, double& viscous) {
    shear = parm[196];
    bulk = parm[197];
    if (parm[10] == 0.0) parm[10] = 1e20;
    viscous = 0.0;
    if (nint(parm[8]) != 0) {
        double r = 0.0;
        curve_max_f_over_x(nint(parm[8]), r);
        const double kr = 2.0 * parm[197] * parm[0];
        viscous = kr > 0.0 ? r / std::sqrt(kr) : 0.0;
    }
    parm[30] = curve_at(parm[7], parm[6]);
    hist[7] = 1.0;
}

void mat_viscous_foam(const double* deps, const double* u, double* stress, double* hist, const double* parm,
                      double volume, double& decay) {
    const double young = parm[1], g = parm[196], k = parm[197], eta = parm[6];
    double d = hist[9], h = hist[10];
    double* sp = hist + 11;
    // 1. Polymer deviator.
    if (parm[14] > 0.0) {
        const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
        for (int c = 0; c < 3; ++c) sp[c] += 2.0 * parm[13] * (deps[c] - dm);
        for (int c = 3; c < 6; ++c) sp[c] += parm[13] * deps[c];
        const double q = eff_mises(sp), cap = (1.0 - d) * parm[14];
        if (q > cap) {
            const double r = q > 0.0 ? cap / q : 0.0;
            for (int c = 0; c < 6; ++c) sp[c] *= r;
        }
    }
    // 2. Principal stretches, cap and unloading factor.
    double lam[3], v[9];
    eigval_3x3_symm(u, lam);
    eigvec_3x3_symm(u, lam, v);
    const double j = lam[0] * lam[1] * lam[2];
    const double cap = parm[10] * (1.0 - d);
    const double f = j > hist[7] ? std::pow(hist[7] / std::min(j, 1.0), parm[11]) : 1.0;
    // 3. Lock-up: the skeleton keeps the volume ratio 1 - eta.
    const bool locked = j < 1.0 - eta;
    double lp[3] = {lam[0], lam[1], lam[2]};
    if (locked) {
        const double p = std::log(1.0 - eta) / std::log(j);
        for (double& l : lp) l = std::pow(l, p);
    }
    // 4. Skeleton stresses, positive in compression.
    double di[3];
    for (int i = 0; i < 3; ++i) {
        if (lp[i] == 1.0) {
            di[i] = 0.0;
        } else {
            const double e = 1.0 - lp[i];
            const double w = std::min(std::max(std::min(j / lp[i], 1.0) - (1.0 - eta), 0.0), eta);
            if (w == 0.0) {
                di[i] = e * young;
            } else if (w > e) {
                di[i] = curve_at(parm[7], eta * e / w);
                if (di[i] / e > young) di[i] = e * young;
            } else {
                di[i] = std::min(parm[30] + (e - w) * young, e * young);
            }
        }
        if (di[i] < 0.0) {
            di[i] *= 1.0 - d;
            if (-di[i] > cap) {
                di[i] = -cap;
                if (h == 0.0) h = lam[i];
                d = parm[12] > 0.0 ? std::min(std::max((lam[i] - h) / parm[12], d), 1.0) : 1.0;
            }
        }
    }
    // 5. Past lock-up the solid carries the excess compression.
    if (locked) {
        const double w = std::log(j / (1.0 - eta));
        for (int i = 0; i < 3; ++i) di[i] -= 2.0 * g * (std::log(lam[i] / lp[i]) - w / 3.0) + k * w;
    }
    // 6. Filtered viscous stress.
    double* sv = hist;
    const double dt = rglobal(w::dt);
    if (nint(parm[8]) != 0 && dt > 1e-20) {
        const double r[6] = {deps[0] / dt,       deps[1] / dt,       deps[2] / dt,
                             0.5 * deps[3] / dt, 0.5 * deps[4] / dt, 0.5 * deps[5] / dt};
        const double rate =
            std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + 2.0 * (r[3] * r[3] + r[4] * r[4] + r[5] * r[5]));
        const double sr = curve_at(parm[8], rate);
        const double gd = parm[9] != 0.0 ? std::exp(-dt / parm[9]) : 0.0;
        const double a = (1.0 - gd) * sr / std::max(rate, 1e-30);
        for (int c = 0; c < 6; ++c) sv[c] = gd * sv[c] + a * r[c];
        decay = gd;
        hist[6] += (sv[0] * r[0] + sv[1] * r[1] + sv[2] * r[2] + 2.0 * (sv[3] * r[3] + sv[4] * r[4] + sv[5] * r[5])) *
                   volume * dt;
    }
    // 7. Stress.
    double s[6];
    const bool all[3] = {true, true, true};
    principal_sum(di, v, all, s);
    for (int c = 0; c < 6; ++c) stress[c] = f * (sv[c] - s[c]) + sp[c];
    // 8. State.
    hist[7] = std::min(hist[7], j);
    hist[8] = 1.0 - j;
    hist[9] = d;
    hist[10] = h;
}
