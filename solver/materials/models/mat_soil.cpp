// Geomaterials: granular soil (type 7), granular soil with cap (type 27),
// modified Cam clay (type 49) and Hoek-Brown rock (type 42).
#include <algorithm>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

int nearest(double x) { return static_cast<int>(std::lround(x)); }

// Curve id zero means no curve and yields 0, which callers use as no strength or no pressure.
double curve_at(int id, double x) {
    double y = 0.0;
    if (id != 0) load_curve(id, x, y);
    return y;
}

// Deviatoric trial s_old + 2G e (tensor shears) and its von Mises stress.
double deviatoric_trial(const double* stress, const double* deps, double g, double* s) {
    // Pressure is not updated here; each model computes its own. The shear terms use g rather than
    // 2 g because deps holds engineering shears.
    const double m = (stress[0] + stress[1] + stress[2]) / 3.0, dm = (deps[0] + deps[1] + deps[2]) / 3.0;
    for (int i = 0; i < 3; ++i) s[i] = stress[i] - m + 2.0 * g * (deps[i] - dm);
    for (int i = 3; i < 6; ++i) s[i] = stress[i] + g * deps[i];
    return eff_mises(s);
}

// p is positive in compression while stress is positive in tension, hence the subtraction.
void assemble(double* stress, const double* s, double p) {
    for (int i = 0; i < 3; ++i) stress[i] = s[i] - p;
    for (int i = 3; i < 6; ++i) stress[i] = s[i];
}

// Return of (seq, dP) onto the ellipse (seq/b)^2 + (dP/a)^2 = 1 by at most
// ten scaled normal steps. Scales the deviator, lowers p by k times the
// compaction increments; returns the plastic strain and compaction added.
struct CapStep {
    double plastic = 0.0, compaction = 0.0;
};
// p and seq are changed in place along with s, so the caller sees the returned state. A point
// already inside the ellipse passes through unchanged with zero increments.
CapStep ellipse_return(double* s, double& seq, double& p, double centre, double a, double b, double g, double k) {
    CapStep r;
    double dp = p - centre;
    for (int it = 0; it < 10; ++it) {
        const double f = (seq / b) * (seq / b) + (dp / a) * (dp / a);
        const double rr = std::sqrt(f);
        // rr is the scaled distance from the centre, 1 on the ellipse; a remaining overshoot of
        // 0.1 percent is accepted.
        if (rr - 1.0 <= 0.001) break;
        const double nq = (seq / rr) / (b * b), np = (dp / rr) / (a * a);
        // (np, nq) is the gradient of rr, so lambda is a Newton step on rr - 1 along the normal.
        // With a = b = 1, seq = 0 and dp = 1.5, rr is 1.5, np is 1 and lambda 0.5, which brings dp
        // to 1 in one pass.
        const double lambda = (rr - 1.0) / (np * np + nq * nq);
        if (seq != 0.0) {
            // The floor at zero keeps an overlong step from reversing the deviator.
            const double q = std::max(0.0, 1.0 - nq * lambda / seq);
            for (int i = 0; i < 6; ++i) s[i] *= q;
            r.plastic += (1.0 - q) * q * seq / (3.0 * g);
            seq *= q;
        }
        if (dp != 0.0 && k > 0.0) {
            // The cap at one stops p at the centre instead of crossing it. Compaction is the
            // pressure drop divided by k, so k must be positive for p to move.
            const double dc = std::min(1.0, np * lambda / dp) * dp / k;
            r.compaction += dc;
            p -= k * dc;
            dp = p - centre;
        }
    }
    return r;
}

}  // namespace

// ------------------------------------------------------------ type 7

void init_mat_soil(double* hist) { hist[1] = 1.0; }

// Pressure follows from the total volume strain, not from increments: on the lc1 curve while
// compaction reaches a new maximum, on a line of slope k below it. Strength then depends on that
// pressure and on damage d. Compaction and pressure are positive in compression.
void mat_soil(const double* strain, const double* deps, double* stress, double* hist, const double* parm) {
    const int lc1 = nearest(parm[6]), lc2 = nearest(parm[7]), lc3 = nearest(parm[8]), lc4 = nearest(parm[9]);
    const double b0 = parm[10], b1 = parm[11], g = parm[196], k = parm[197];
    const double ev = -(strain[0] + strain[1] + strain[2]);
    const double emax = std::max(ev, hist[2]);
    double pmax = hist[3], d = hist[4];
    double p = curve_at(lc1, ev);
    // Unloading from emax = 0.10 and pmax = 5 to ev = 0.08 with k = 100 gives p = 5 - 2 = 3.
    if (ev < emax) p = pmax - (emax - ev) * k;
    else pmax = p;
    const double pt = lc4 != 0 ? curve_at(lc4, emax) : 0.0;
    double sy = 0.0, sa = 0.0;
    if (p >= pt) {
        sy = std::max(0.0, curve_at(lc2, p));
        if (lc3 != 0 && d < 1.0) sa = curve_at(lc3, emax);
    } else {
        // Below the tension limit pt the point loses its pressure and the extra strength sa, and
        // keeps just the lc2 strength at zero pressure. Without lc4 the limit is zero.
        p = 0.0;
        sy = std::max(0.0, curve_at(lc2, 0.0));
        d = 1.0;
    }
    double s[6];
    const double seq = deviatoric_trial(stress, deps, g, s);
    if (sy + sa < seq) {
        const double q = (sy + sa) / seq;
        for (double& si : s) si *= q;
        const double dl = (1.0 - q) * seq / (2.0 * g);
        hist[0] += dl;
        // Damage grows with the shear return, weighted down as p nears pmax: b1 = 1 and p = pmax /
        // 2 halve the growth. The pmax test guards the division.
        if (b0 != 0.0 && pmax > 0.0)
            d += (b1 == 0.0 ? 1.0 : std::pow(std::max(1.0 - p / pmax, 0.0), b1)) * dl / b0;
    }
    // The exact comparison is sound because emax was formed as the maximum of ev and the stored
    // value. Loading at the largest compaction so far therefore resets damage, even if it was set
    // earlier in this call.
    if (ev == emax) {
        d = 0.0;
    } else if (d >= 1.0) {
        d = 1.0;
        // A fully damaged point carries no tension.
        p = std::max(p, 0.0);
    }
    assemble(stress, s, p);
    hist[1] = std::exp(ev);
    hist[2] = emax;
    hist[3] = pmax;
    hist[4] = d;
}

// ------------------------------------------------------------ type 27

void init_mat_granular_cap(const double* parm, double* hist, double& stiff1, double& stiff2) {
    const int ce = nearest(parm[30]), cn = nearest(parm[31]);
    const double e = ce != 0 ? curve_max_f(ce) : parm[1];
    const double nu = cn != 0 ? curve_max_f(cn) : parm[2];
    hist[1] = 1.0;
    // Upper estimates for the stiffness: e / 2 is the shear modulus at zero Poisson ratio, the
    // largest for nonnegative ratios.
    stiff1 = e / 2.0;
    stiff2 = e / (3.0 * (1.0 - 2.0 * nu));
}

// Moduli, cap size and cohesion are read from curves at the compaction stored by the previous
// step; compaction found by the cap return takes effect in the next one. The return depends on the
// trial pressure: tension taper, linear shear line or elliptical cap.
void mat_granular_cap(const double* strain, const double* deps, double* stress, double* hist, const double* parm) {
    const int lc1 = nearest(parm[6]), lc2 = nearest(parm[7]), ce = nearest(parm[30]), cn = nearest(parm[31]);
    const double xi = parm[8], eta = parm[9], sigcap = parm[10], b0 = parm[11], b1 = parm[12], tdam = parm[13];
    double ec = hist[2], d = hist[4], plastic = hist[0];
    const double e = ce != 0 ? curve_at(ce, ec) : parm[1];
    const double nu = cn != 0 ? curve_at(cn, ec) : parm[2];
    const double g = e / (2.0 * (1.0 + nu)), k = e / (3.0 * (1.0 - 2.0 * nu));
    double s[6];
    double seq = deviatoric_trial(stress, deps, g, s);
    double p = -(stress[0] + stress[1] + stress[2]) / 3.0 - k * (deps[0] + deps[1] + deps[2]);
    const double ev = -(strain[0] + strain[1] + strain[2]);

    // The floor keeps the divisions by pc below finite when the curve is absent or returns zero.
    const double pc = std::max(curve_at(lc1, ec), 1e-10);
    const double smax = std::min(eta * pc, sigcap);
    const double c = lc2 != 0 && d < 1.0 ? curve_at(lc2, ec) : 0.0;
    const double pt = -c;
    double sy = 0.0;
    bool on_cap = false;
    // Zero xi drops the pressure dependence and the cap, and also avoids dividing by xi * pc.
    if (xi == 0.0) {
        sy = std::max(0.0, c);
    } else {
        const double r = p / (xi * pc);
        if (r >= 1.0) {
            on_cap = true;
            // The cap is centred at xi * pc and ends at pc: xi = 0.6 and pc = 10 put the centre at
            // 6 with half axis a = 4. Its height smax + c equals the shear line at r = 1, so
            // strength has no jump there.
            const double a = std::max(1e-10, (1.0 - xi) * pc), b = std::max(1e-10, smax + c);
            sy = b;
            const double dp = p - xi * pc;
            if ((seq / b) * (seq / b) + (dp / a) * (dp / a) > 1.0) {
                const CapStep cs = ellipse_return(s, seq, p, xi * pc, a, b, g, k);
                plastic += cs.plastic;
                ec += cs.compaction;
                if (cs.compaction != 0.0 && ec < ev) d = 0.0;
            }
        } else if (r >= 0.0) {
            sy = std::max(0.0, smax * r + c);
        } else {
            // In tension the cohesion tapers linearly to zero at p = -c: c = 2 and p = -1 leave a
            // strength of 1.
            sy = c != 0.0 ? std::max(0.0, (1.0 - std::min(1.0, std::abs(p) / std::abs(c))) * c) : 0.0;
        }
    }
    if (!on_cap && sy < seq) {
        const double q = sy / seq;
        for (double& si : s) si *= q;
        const double dl = (1.0 - q) * seq / (3.0 * g);
        plastic += dl;
        if (b0 != 0.0 && pc > 0.0)
            d += (b1 == 0.0 ? 1.0 : std::pow(std::max(1.0 - p / pc, 0.0), b1)) * dl / b0;
    }
    double dn = std::min(d, 1.0);
    if (p <= pt) {
        // Tension beyond pt adds damage in proportion to the overshoot: pt - p = 1 with tdam * k =
        // 10 adds 0.1. Without a usable tdam the value 2 forces full damage at once.
        const double grown = tdam > 0.0 && k > 0.0 ? d + (pt - p) / (tdam * k) : 2.0;
        dn = grown <= 1.0 ? grown : 1.0;
    }
    // Clamped after the damage growth, which needs the unclamped overshoot.
    p = std::max(p, pt);
    assemble(stress, s, p);
    hist[0] = plastic;
    hist[1] = static_cast<float>(std::exp(ev)) - (k != 0.0 ? p / k : 0.0);
    hist[2] = ec;
    hist[3] = sy;
    hist[4] = dn;
}

// ------------------------------------------------------------ type 49

namespace {
// Shear modulus for bulk modulus k at a constant Poisson ratio; nu = 0.25 gives 0.6 k.
double cam_clay_shear(double k, double nu) { return 3.0 * (1.0 - 2.0 * nu) * k / (2.0 * (1.0 + nu)); }
}  // namespace

// Needs the initial stress in place, since the bulk modulus grows with the starting pressure. The
// moduli are also written into parm, so a later call with the same record overwrites them.
void init_mat_modified_cam_clay(double* parm, const double* stress, double* hist, double& shear_acc,
                                double& bulk_acc) {
    const double nu = parm[2], kappa = parm[8], e0 = parm[9], kmin = parm[10];
    hist[6] = e0;
    hist[5] = parm[11];
    const double p0 = -(stress[0] + stress[1] + stress[2]) / 3.0;
    const double k = std::max(kmin, kappa > 0.0 ? p0 * (1.0 + e0) / kappa : 0.0);
    const double g = cam_clay_shear(k, nu);
    parm[1] = 3.0 * (1.0 - 2.0 * nu) * k;
    parm[196] = g;
    parm[197] = k;
    shear_acc = std::max(shear_acc, g);
    bulk_acc = std::max(bulk_acc, k);
}

// The bulk modulus is taken from the old pressure and void ratio, with kmin as floor for low
// pressure or tension. The strength ellipse spans pressures from 0 to pc.
void mat_modified_cam_clay(const double* strain, const double* deps, double* stress, double* hist,
                           const double* parm, double& shear_acc, double& bulk_acc) {
    const double nu = parm[2], mslope = parm[6], lambda = parm[7], kappa = parm[8], kmin = parm[10];
    (void)strain;
    const double e = hist[6];
    const double pold = -(stress[0] + stress[1] + stress[2]) / 3.0;
    const double k = std::max(kmin, kappa > 0.0 ? (1.0 + e) * pold / kappa : 0.0);
    const double g = cam_clay_shear(k, nu);
    shear_acc = std::max(shear_acc, g);
    bulk_acc = std::max(bulk_acc, k);
    const double dvol = deps[0] + deps[1] + deps[2];
    double p = pold - k * dvol;
    double s[6];
    double seq = deviatoric_trial(stress, deps, g, s);

    double pc = hist[5];
    // hist[1] is the compaction of the previous step, so hardening lags by one step. With e = 0.8,
    // compaction 0.001 and lambda - kappa = 0.09 the exponent is 0.02 and pc grows by 2 percent.
    // Smaller or negative compaction leaves pc as it was.
    if (hist[1] > 1e-10 && lambda != kappa) pc *= std::exp((1.0 + e) * hist[1] / (lambda - kappa));
    pc = std::max(pc, 1e-10);
    const double a = pc / 2.0, b = mslope * pc / 2.0;
    double strength = 0.0, added = 0.0;
    if (p < a) {
        // Left of the ellipse's centre the limit is the straight line mslope * p, and just the
        // deviator is scaled, so no compaction arises. A slope of 1.2 at p = 50 allows 60;
        // negative p allows none.
        const double q = std::max(0.0, b * p / a);
        strength = q;
        if (q < seq) {
            for (double& si : s) si *= q / seq;
            hist[0] += (1.0 - q / seq) * seq / (3.0 * g);
            seq = q;
        }
    } else {
        const double ax = std::max(a, 1e-10), bx = std::max(b, 1e-10);
        strength = bx;
        const CapStep cs = ellipse_return(s, seq, p, a, ax, bx, g, k);
        hist[0] += cs.plastic;
        added = cs.compaction;
        hist[2] += added;
        if (added != 0.0 && hist[2] < -(strain[0] + strain[1] + strain[2])) hist[4] = 0.0;
    }
    if (p <= 0.0) {
        hist[4] = 1.0;
        p = 0.0;
    }
    assemble(stress, s, p);
    hist[1] = added;
    hist[3] = strength;
    hist[5] = pc;
    // The void ratio follows the whole volume increment, elastic part included, and falls in
    // compression.
    hist[6] = e + (1.0 + e) * dvol;
    hist[7] = eff_mises(s);
    hist[8] = p;
}

// ------------------------------------------------------------ type 42

void init_mat_hoek_brown(double* parm) {
    // Stores the derived rock constants in parm[30] to parm[33], which mat_hoek_brown reads, so
    // this must run first. At gsi = 100 they reduce to mb = mi, s = 1 and a = 0.5.
    const double mi = parm[7], gsi = parm[8], dist = parm[9], sci = parm[6];
    const double mb = mi * std::exp((gsi - 100.0) / (28.0 - 14.0 * dist));
    const double s = std::exp((gsi - 100.0) / (9.0 - 3.0 * dist));
    const double a = 0.5 + (std::exp(-gsi / 15.0) - 0.0012726338013398079) / 6.0;
    parm[30] = mb;
    parm[31] = s;
    parm[32] = a;
    // Tensile strength: the tension at which mb * s3 / sci + s reaches zero.
    parm[33] = mb != 0.0 ? s * sci / mb : 0.0;
}

void mat_hoek_brown(const double* strain, const double* deps, double* stress, double* hist, const double* parm) {
    const double sci = parm[6], psimax = parm[10], slim = parm[11], mb = parm[30], sh = parm[31], ah = parm[32],
                 st = parm[33], g = parm[196], k = parm[197];
    const double dvol = deps[0] + deps[1] + deps[2], dm = dvol / 3.0;
    double t[6];
    for (int i = 0; i < 3; ++i) t[i] = stress[i] + 2.0 * g * (deps[i] - dm) + k * dvol;
    for (int i = 3; i < 6; ++i) t[i] = stress[i] + g * deps[i];
    double ev[3], vec[9];
    eigval_3x3_symm(t, ev);  // largest, smallest, middle
    const double smax = ev[0], smin = ev[1], smid = ev[2];
    // The floor keeps pow away from a negative base beyond the tensile limit, and leaves a small
    // positive strength to divide by in the iteration.
    auto strength = [&](double s3) { return sci * std::pow(std::max(1e-6, mb * s3 / sci + sh), ah); };
    // From here s1 and s3 are positive in compression, so s1 is the largest compression and comes
    // from the smallest eigenvalue.
    const double s1 = -smin, s3 = -smax;
    const double f = sci != 0.0 ? strength(s3) : 0.0;
    if (sci != 0.0 && smax - smin > f) {
        eigvec_3x3_symm(t, ev, vec);
        // Ratio of expansion to compression in plastic flow; 1 means no volume change and applies
        // above the confinement slim. Below it the angle rises from 0 at slim to psimax at zero
        // confinement and to 90 at the tensile strength. An angle of 30 degrees gives a ratio of
        // 3.
        double kpsi = 1.0;
        if (s3 <= slim) {
            double psi = 0.0;
            if (smax >= 0.0) psi = std::min(psimax + (st != 0.0 ? smax / st : 0.0) * (90.0 - psimax), 90.0);
            else psi = slim != 0.0 ? ((smax + slim) / slim) * psimax : 0.0;
            // The limit of 89.9 degrees keeps 1 - sn away from zero.
            const double sn = std::sin(std::min(psi, 89.9) * 0.017453);
            kpsi = (1.0 + sn) / (1.0 - sn);
        }
        const double diff = smax - smin;
        // Bisects xi, where 1 means no plastic flow. For a constant strength of 6, diff = 10 and
        // kpsi = 1, xi = 0.6 leaves a difference of 2, too low, and the next midpoint 0.8 gives
        // exactly 6.
        double lo = f / diff, up = 1.0, xi = lo;
        double n1 = s1, n3 = s3, dp = 0.0, m = 0.0;
        for (int it = 0; it < 40; ++it) {
            const double d1 = diff * (1.0 - xi) / (2.0 * g), d3 = kpsi * d1;
            m = (d1 - d3) / 3.0;
            dp = k * m;
            n3 = s3 - dp + 2.0 * g * (d3 + m);
            n1 = s1 - dp - 2.0 * g * (d1 - m);
            const double fn = strength(n3);
            const double r = (n1 - n3 - fn) / fn;
            if (std::abs(r) <= 0.001) break;
            if (r > 0.0) up = xi;
            else lo = xi;
            xi = 0.5 * (lo + up);
        }
        // The middle stress gets just the mean terms and is clamped between the other two, so the
        // order belonging to the eigenvectors is kept.
        const double n2 = std::clamp(-smid - dp + 2.0 * g * m, n3, n1);
        auto mises3 = [](double a, double b, double c) {
            return std::sqrt(0.5 * ((a - b) * (a - b) + (b - c) * (b - c) + (c - a) * (c - a)));
        };
        hist[0] += (mises3(smax, smin, smid) - mises3(n1, n2, n3)) / (3.0 * g);
        // Back to tension-positive signs, in the order in which the eigenvectors are stored.
        const double lam[3] = {-n3, -n1, -n2};  // on the vectors of the largest, smallest, middle
        for (int i = 0; i < 6; ++i) t[i] = 0.0;
        for (int v = 0; v < 3; ++v) {
            const double* x = vec + 3 * v;
            t[0] += lam[v] * x[0] * x[0];
            t[1] += lam[v] * x[1] * x[1];
            t[2] += lam[v] * x[2] * x[2];
            t[3] += lam[v] * x[0] * x[1];
            t[4] += lam[v] * x[1] * x[2];
            t[5] += lam[v] * x[2] * x[0];
        }
    }
    for (int i = 0; i < 6; ++i) stress[i] = t[i];
    // Elastic volume strain from the stress minus the total one, which leaves the plastic volume
    // change, positive in compaction.
    hist[1] = k != 0.0 ? (t[0] + t[1] + t[2]) / (3.0 * k) - (strain[0] + strain[1] + strain[2]) : 0.0;
}
