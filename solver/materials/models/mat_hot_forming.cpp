// Types 56 and 54, hot forming of steel on solids: temperature-dependent
// elasticity, a flow stress of the Zener-Hollomon parameter found by
// bisection, thermally activated creep relaxation and heating by plastic
// work. Type 56 adds static and dynamic recrystallisation and grain sizes;
// type 54 an Avrami fraction, a steady-state stress and a time-averaged rate.
#include <algorithm>
#include <cmath>

#include "solver/materials/damage.h"
#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

int nint(double x) { return static_cast<int>(std::lround(x)); }

// An id that rounds to 0 means no curve, and the constant fallback holds. Otherwise the curve
// value at x replaces the constant rather than scaling it.
double curve_or(double id, double x, double fallback) {
    const int c = nint(id);
    if (c == 0) return fallback;
    double y = 0.0;
    load_curve(c, x, y);
    return y;
}

// Point values shared by both types: moduli at the temperature, the trial
// deviator, its von Mises value and the pressure.
struct HotPoint {
    // Moduli e, g, k and heat capacity cp hold at the point's temperature. ev is the volumetric
    // strain less thermal expansion, and p is positive in compression.
    double e, g, k, cp, ev, p, phi;
    double s[6];
};

// e_curve_slot is the parm index of the Young's modulus curve id, with the Poisson's ratio curve
// id right after it: 100 for type 56, 30 for type 54.
HotPoint hot_point(const double* strain, const double* deps, const double* stress, const double* hist,
                   const double* parm, int e_curve_slot) {
    HotPoint h;
    const double t = hist[2];
    h.e = curve_or(parm[e_curve_slot], t, parm[1]);
    const double nu = curve_or(parm[e_curve_slot + 1], t, parm[2]);
    h.cp = curve_or(parm[77], t, parm[71]);
    h.g = h.e / (2.0 * (1.0 + nu));
    h.k = h.e / (3.0 * (1.0 - 2.0 * nu));
    h.ev = strain[0] + strain[1] + strain[2];
    const double t0 = parm[74];
    // The curve gives a linear thermal strain, hence the factor 3, while parm[70] is already
    // volumetric: 3.6e-5 and 100 degrees of heating take 0.0036 off ev.
    if (nint(parm[76]) != 0)
        h.ev += 3.0 * (curve_or(parm[76], t0, 0.0) - curve_or(parm[76], t, 0.0));
    else
        h.ev -= parm[70] * (t - t0);
    // Pressure follows from the total strain plus the offset in hist[8], so only the deviator is
    // integrated from step to step.
    h.p = -h.k * (h.ev + hist[8]);
    const double om = (stress[0] + stress[1] + stress[2]) / 3.0;
    const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
    // Shear increments are engineering strains, so they take G where the normal components take 2
    // G.
    for (int i = 0; i < 3; ++i) h.s[i] = stress[i] - om + 2.0 * h.g * (deps[i] - dm);
    for (int i = 3; i < 6; ++i) h.s[i] = stress[i] + h.g * deps[i];
    h.phi = eff_mises(h.s);
    return h;
}

void scale(HotPoint& h, double f) {
    for (double& v : h.s) v *= f;
    h.phi *= f;
}

// Creep relaxation of the step: the strain de is at most the elastic
// predictor phi / (3 G), so that the deviator is relaxed, never reversed.
double relax(HotPoint& h, double de) {
    const double limit = h.phi / (3.0 * h.g);
    // With phi = 300 and G = 50000 the limit is 0.002; de = 0.0005 then scales the deviator by
    // 0.75 and leaves phi = 225. A zero deviator gives a zero limit and skips the division.
    de = std::min(std::max(de, 0.0), limit);
    if (limit > 0.0) scale(h, 1.0 - de / limit);
    return de;
}

// Damage, failure and the full stress. The models keep no orientation: the
// criteria get the global axes.
void finish(HotPoint& h, double* stress, double* hist, const double* parm, const double* strain, double epsp,
            double dp, double rate, double& t, int& failed) {
    double d = hist[3], d2 = hist[4];
    const int mode = nint(parm[80]);
    // Once d has reached 1, modes 0 and 1 stop evaluating the criteria; higher modes go on, since
    // there the point keeps its stress.
    if (parm[79] != 0.0 && (d < 1.0 || mode > 1)) {
        double seq = eff_mises(h.s);
        damage_of_record(parm, d, d2, h.s, seq, h.p, strain, epsp, dp, rate, t, h.ev, nullptr, 0, 0.0);
    }
    // Only the deviator is dropped, so a failed point still carries its pressure. Mode 1 also
    // counts it in failed, on every call while d stays at 1 or more.
    if (d >= 1.0 && mode <= 1) {
        for (double& v : h.s) v = 0.0;
        if (mode == 1) ++failed;
    }
    for (int i = 0; i < 3; ++i) stress[i] = h.s[i] - h.p;
    for (int i = 3; i < 6; ++i) stress[i] = h.s[i];
    hist[3] = d;
    hist[4] = d2;
}

void init_common(double* parm, double* hist, int e_curve_slot, double& g, double& k) {
    // The reference moduli are taken at 293, not at the point's temperature. Writing them back to
    // parm is repeatable: a second call finds the same values.
    const double e = curve_or(parm[e_curve_slot], 293.0, parm[1]);
    const double nu = curve_or(parm[e_curve_slot + 1], 293.0, parm[2]);
    parm[1] = e;
    parm[2] = nu;
    g = e / (2.0 * (1.0 + nu));
    k = e / (3.0 * (1.0 - 2.0 * nu));
    parm[195] = e;
    parm[196] = g;
    parm[197] = k;
    // The rates divide by R T: an unset temperature is the reference one,
    // else room temperature.
    if (hist[2] == 0.0) hist[2] = parm[74] > 0.0 ? parm[74] : 293.0;
}

}  // namespace

// ---------------------------------------------------------------- type 56

void init_mat_hot_forming(double* parm, double* hist, double& g, double& k) {
    init_common(parm, hist, 100, g, k);
    if (parm[39] == 0.0) parm[39] = 0.5;
    // Grain sizes already present in the history are kept; only zero words take the initial size.
    for (int i = 12; i <= 14; ++i)
        if (hist[i] == 0.0) hist[i] = parm[29];
}

// The order matters: plastic return, creep on the remaining deviator, recrystallisation with the
// sum of both strains, heating, then damage and the full stress.
void mat_hot_forming(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                     int& failed) {
    const double rho = parm[0], c01 = parm[6], c02 = parm[7], cs1 = parm[8], cs2 = parm[9], b = parm[10];
    const double q = parm[11], eoff = parm[12], d2 = parm[14], d3 = parm[15], d4 = parm[16], d5 = parm[17];
    const double qrex = parm[18], m = parm[19], alpha = parm[20], u0 = parm[21], v0 = parm[22], vd = parm[23];
    const double e1 = parm[24], e2 = parm[25], lref = parm[26], l0 = parm[27], lcap = parm[28];
    const double chi = parm[73], r = parm[102];
    const double dt = rglobal(w::dt);
    double t = hist[2], epsp = hist[0], eh = hist[1], er = hist[7], x = hist[11], la = hist[12], lb = hist[13];

    HotPoint h = hot_point(strain, deps, stress, hist, parm, 100);
    const double rt = r * t;
    // Only the logarithm of the Zener-Hollomon parameter is needed, so Q / (R T) is added to
    // ln(rate) and the large exponential is never formed.
    const double lna = q / rt;
    // Elastic limit: the initial flow stress at zero plastic rate. The offset eoff keeps the
    // logarithm finite there.
    const double sig_e = std::max(0.0, c01 * (std::log(eoff) + lna) - c02);
    double dp = 0.0, rate = 0.0;
    if (h.phi > sig_e) {
        // dmax would bring the deviator to zero, so the unknown s is the fraction of it that flows
        // and lies between 0 and 1.
        const double dmax = h.phi / (3.0 * h.g);
        double lo = 0.0, hi = 1.0, s = 0.5;
        for (int it = 0; it < 100; ++it) {
            dp = s * dmax;
            rate = dt > 0.0 ? dp / dt : 0.0;
            const double lnz = std::log(eoff + rate) + lna;
            const double s0 = c01 * lnz - c02, ss = cs1 * lnz - cs2;
            // The stress runs from s0 at zero strain towards the saturation value ss as eh + dp
            // grows; the clamp keeps the root real.
            const double sf = std::sqrt(std::max(0.0, ss * ss - (ss * ss - s0 * s0) * std::exp(-2.0 * b * (eh + dp))));
            // Stress left after the return, which falls as s grows. With phi = 300 and s = 0.5 it
            // is 150; a flow stress of 180 lies above, so hi becomes 0.5 and s = 0.25 is tried
            // next.
            const double sel = (1.0 - s) * h.phi;
            (sf < sel ? lo : hi) = s;
            s = 0.5 * (lo + hi);
            if (std::abs(sf - sel) <= 1e-6 * std::max(sf, sel)) break;
        }
        scale(h, 1.0 - s);
    }
    // Creep also acts below the elastic limit. Its strain joins dp and so counts in the hardening
    // strain, recrystallisation and heating.
    if (h.phi > 0.0 && m != 0.0 && alpha != 0.0 && rt > 0.0)
        dp += relax(h, std::exp(-u0 / rt) * 64.0 * h.phi * h.phi / (27.0 * m * m * m * alpha * alpha * h.g * h.e) * vd *
                           std::sinh(v0 * h.phi / rt) * dt);
    epsp += dp;
    eh += dp;
    // Unrecrystallised fraction, to which straining returns part of x: x = 0.4, d5 = 2 and dp =
    // 0.01 give 0.608.
    const double u = (1.0 - x) + x * d5 * dp;
    double dx = 0.0, un = u;
    if (qrex > 0.0) {
        // The dt term lets recrystallisation proceed without plastic flow; the dp term adds the
        // part driven by straining.
        dx = std::pow(er + eh, d4) * std::exp(-qrex / rt) * (d2 * dt + d3 * dp) * u;
        un = std::max(0.0, u - dx);
        // en needs the old eh and er, so it comes before both updates. With eh = 0.2, er = 0.1 and
        // dx = 0.1 it is 0.17, and er becomes 0.107.
        const double en = eh - (er + eh) * dx;
        eh = std::max(0.0, en);
        er += (en - er) * dx;
    }
    if (lref > 0.0) {
        if (un > 0.0) {
            // The floor of 0.001 on the strain keeps a negative exponent e1 from dividing by zero;
            // lcap bounds the result.
            const double lrex = std::min(lcap, l0 * std::pow(std::max(0.001, er + eh), e1) * std::pow(la / lref, e2));
            lb = (lrex * dx + (un - dx) * lb) / un;
        } else {
            lb = la;
        }
        // The two weights add up to 1 - un, making la a true average. At un of 1 or more the
        // divisor is unusable and la takes lb.
        if (un < 1.0)
            la = (((1.0 - un) - dx + (un - (1.0 - x))) * la + (dx - (un - (1.0 - x))) * lb) / (1.0 - un);
        else
            la = lb;
    }
    // Uses the stress after return and creep: chi = 0.9, phi = 100, dp = 0.01 and rho cp = 3.6
    // warm the point by 0.25.
    if (h.cp != 0.0 && rho > 0.0) t += chi * h.phi * dp / (rho * h.cp);
    finish(h, stress, hist, parm, strain, epsp, dp, dt > 0.0 ? dp / dt : 0.0, t, failed);
    hist[0] = epsp;
    hist[1] = eh;
    hist[2] = t;
    // This is the rate from the bisection, without creep, while finish() received dp / dt
    // including creep.
    hist[6] = rate;
    hist[7] = er;
    hist[9] = 0.0;
    hist[10] = dt > 0.0 ? dx / dt : 0.0;
    hist[11] = 1.0 - un;
    hist[12] = la;
    hist[13] = lb;
    hist[14] = un * lb + (1.0 - un) * la;
}

// ---------------------------------------------------------------- type 54

void init_mat_hot_forming_legacy(double* parm, double* hist, double& g, double& k) {
    init_common(parm, hist, 30, g, k);
    hist[1] = 0.0;
}

void mat_hot_forming_legacy(const double* strain, const double* deps, double* stress, double* hist,
                            const double* parm, int& failed) {
    const double rho = parm[0], c01 = parm[6], c02 = parm[7], cs1 = parm[8], cs2 = parm[9], css1 = parm[10];
    const double css2 = parm[11], ce1 = parm[12], ce2 = parm[13], a = parm[14], bx = parm[15], b = parm[16];
    const double q = parm[17], emin = parm[18], tavg = parm[19], m = parm[22], alpha = parm[23], u0 = parm[24];
    const double v0 = parm[25], vd = parm[26], cr1 = parm[27], cr2 = parm[28], chi = parm[73], r = parm[102];
    const double dt = rglobal(w::dt);
    double t = hist[2], epsp = hist[0], x = hist[7];
    // The floor keeps the averaged rate positive from the first step on.
    double rbar = std::max(hist[5], 1e-9);
    // Weight of the past rate; without an averaging time it is 0 and the current rate counts
    // alone. The name before :: still finds the namespace, as that lookup ignores variables.
    const double w = tavg > 0.0 ? std::exp(-rglobal(w::dt_critical) / tavg) : 0.0;

    HotPoint h = hot_point(strain, deps, stress, hist, parm, 30);
    const double rt = r * t;
    const double lna = q / rt;
    const double sig_e = std::max(0.0, c01 * (std::log(emin) + lna) - c02);
    double dp = 0.0, rate = 0.0;
    if (h.phi > sig_e) {
        const double dmax = h.phi / (3.0 * h.g);
        double lo = 0.0, hi = 1.0, s = 0.5;
        for (int it = 0; it < 100; ++it) {
            dp = s * dmax;
            rate = dt > 0.0 ? dp / dt : 0.0;
            const double lnz = std::log(rbar * w + rate * (1.0 - w) + emin) + lna;
            const double s0 = c01 * lnz - c02, ss = cs1 * lnz - cs2, sss = css1 * lnz - css2;
            const double ec = ce1 * lnz - ce2;
            // The critical strain ec depends on the trial rate, so x is found anew in each pass.
            // It uses the strain at the start of the step; the test keeps the base of the power
            // from going negative.
            x = ec <= epsp ? 1.0 - std::exp(-a * std::pow(epsp - ec, bx)) : 0.0;
            // Mixture of the hardening stress and the steady-state stress sss, weighted by the
            // Avrami fraction x.
            const double sf =
                std::sqrt(std::max(0.0, ss * ss - (ss * ss - s0 * s0) * std::exp(-2.0 * b * (epsp + dp)))) * (1.0 - x) +
                sss * x;
            const double sel = (1.0 - s) * h.phi;
            (sf < sel ? lo : hi) = s;
            s = 0.5 * (lo + hi);
            if (std::abs(sf - sel) <= 1e-6 * std::max(sf, sel)) break;
        }
        scale(h, 1.0 - s);
    }
    if (h.phi > 0.0 && m != 0.0 && alpha != 0.0 && h.e != 0.0 && rt > 0.0) {
        // Creep is driven only by the stress above the threshold tau; at or below it nothing
        // relaxes.
        const double tau = std::max(0.0, q * cr1 / rt - cr2);
        const double f = h.phi - tau;
        if (f > 0.0)
            dp += relax(h, std::exp(-u0 / rt) * 64.0 * f * f / (9.0 * h.e * h.e * alpha * alpha * m * m * m) * vd *
                               std::sinh(v0 * f / rt) * dt);
    }
    epsp += dp;
    // Same weighting as in the bisection, now with the accepted rate. An elastic step has rate 0,
    // so the average decays by w.
    rbar = (1.0 - w) * rate + w * rbar;
    if (h.cp != 0.0 && rho > 0.0) t += chi * h.phi * dp / (rho * h.cp);
    finish(h, stress, hist, parm, strain, epsp, dp, dt > 0.0 ? dp / dt : 0.0, t, failed);
    hist[0] = epsp;
    hist[2] = t;
    hist[5] = rbar;
    hist[6] = rate;
    hist[7] = x;
}
