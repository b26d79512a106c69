// Type 48, TRIP steel on solids: a parent phase and martensite with their own
// temperature-dependent flow stresses and thermal data. Martensite forms on
// cooling below the start temperature and releases latent heat; the mixture
// yields on the phase-weighted flow stress, and transformation-induced
// plasticity relaxes the deviator while the phases change.
#include <algorithm>
#include <cmath>

#include "solver/materials/mat_main_utils.h"
#include "solver/materials/mat_models.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

// Curve ids and switches arrive as doubles in the parameter record, so they are rounded rather
// than truncated: 2.9999999 still selects curve 3.
int nint(double x) { return static_cast<int>(std::lround(x)); }

// Id 0 means that no curve was given and the constant is used. Otherwise the curve value replaces
// the constant; it does not scale it.
double curve_or(double id, double x, double fallback) {
    const int c = nint(id);
    if (c == 0) return fallback;
    double y = 0.0;
    load_curve(c, x, y);
    return y;
}

// Flow stress data of one phase at a temperature.
struct Phase {
    double s0, ss, k;
    // Evaluates the inverse hyperbolic sine law twice, for the initial stress s0 and the
    // saturation stress ss. The temperature and both divisors p[2] and p[5] must be nonzero.
    Phase(const double* p, double t) {
        s0 = std::asinh(std::exp(p[1] + p[0] / t)) / p[2];
        ss = std::asinh(std::exp(p[4] + p[3] / t)) / p[5];
        k = p[6] + p[7] / t;
    }
    // Starts at s0 for e = 0 and tends to ss as k * e grows. With s0 = 3, ss = 5 and exp(-k * e) =
    // 0.5 the root is taken of 25 - 16 * 0.5 = 17, giving 4.12.
    double operator()(double e) const { return std::sqrt(std::max(0.0, ss * ss - (ss * ss - s0 * s0) * std::exp(-k * e))); }
};

// Phase parameters: phase 1 from slot 7 (a, b, alpha at 0 and s, k0, k1 at
// 13 and 14), phase 2 from slot 15 with its k at 21 and 22.
struct Phases {
    Phase one, two;
    Phases(const double* parm, double t) : one(p1(parm), t), two(p2(parm), t) {}
    // Slots count from 1 and the array from 0, so slot 7 is parm[6]; the offset makes p[0] to p[7]
    // mean the same for both phases.
    static const double* p1(const double* parm) { return parm + 6; }
    static const double* p2(const double* parm) { return parm + 14; }
};

// Thermal strain of a phase from its expansion alpha, or from its strain
// curve (record index c) when it has one.
double thermal(const double* parm, int c, double alpha, double t, double tref) {
    // The result is a volumetric strain. A curve holds linear strain and is tripled, while alpha
    // enters as it stands.
    if (nint(parm[c]) != 0) return 3.0 * (curve_or(parm[c], t, 0.0) - curve_or(parm[c], tref, 0.0));
    return alpha * (t - tref);
}

}  // namespace

// Turns the initial stress, temperature and phase fractions into the history mat_trip starts from.
// It must run first, since mat_trip takes the logarithm of hist[7] and reads the reference
// temperatures and strain offsets stored here.
void init_mat_trip(const double* parm, const double* stress, double* hist, double& g_acc, double& k_acc) {
    double fa = hist[6], fm = hist[7];
    if (fa + fm == 0.0) {
        fa = 1.0 - parm[30];
        fm = parm[30];
    }
    // A parent-only start, fa = 1 and fm = 0, becomes 0.9999 and 0.0001. The floor on fm keeps
    // log(fm) and the ratio fm / fm_old finite later.
    fa = std::min(fa, 0.9999);
    fm = std::max(fm, 0.0001);
    // An unset temperature is the thermal card's reference temperature.
    if (hist[4] == 0.0) hist[4] = parm[53] != 0.0 ? parm[53] : 293.0;
    const double t = hist[4];
    const double e = curve_or(parm[32], t, parm[1]), nu = curve_or(parm[33], t, parm[2]);
    const double g = e / (2.0 * (1.0 + nu)), k = e / (3.0 * (1.0 - 2.0 * nu));
    const double sm = (stress[0] + stress[1] + stress[2]) / 3.0;
    // The initial deviator is kept as elastic strain, because mat_trip rebuilds the stress from
    // that strain and would otherwise lose it.
    for (int i = 0; i < 3; ++i) hist[13 + i] = (stress[i] - sm) / (2.0 * g);
    for (int i = 3; i < 6; ++i) hist[13 + i] = stress[i] / (2.0 * g);
    // The initial mean stress becomes a volumetric strain offset, which mat_trip adds to the trace
    // of the total strain.
    hist[22] = sm / k;
    g_acc = std::max(g_acc, g);
    k_acc = std::max(k_acc, k);
    const double t1 = parm[53] != 0.0 ? parm[53] : t, t2 = parm[58] != 0.0 ? parm[58] : t;
    const double ms = parm[22];
    // Volume strain per unit of martensite formed. Including the thermal strain difference at the
    // start temperature makes the net jump there three times parm[23], with the expansion
    // coefficients constant.
    hist[24] = 3.0 * parm[23] + thermal(parm, 59, parm[49], ms, t1) - thermal(parm, 63, parm[54], ms, t2);
    const Phases ph(parm, t);
    hist[5] = t;
    hist[6] = fa;
    hist[7] = fm;
    hist[19] = fa * ph.one(hist[0]) + fm * ph.two(hist[1]);
    // hist[21] is the lowest temperature reached; starting it at t means martensite waits for
    // further cooling.
    hist[21] = t;
    hist[25] = t1;
    hist[26] = t2;
}

// Advances one step: elastic trial, phase change with its latent heat, then either a plastic
// return or, below yield, relaxation by transformation-induced plasticity. Elastic and thermal
// data use the temperature at the start of the step, flow stresses the one after latent heat.
void mat_trip(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
              double& g_acc, double& k_acc) {
    const double rho = parm[0], ms = parm[22], cmp = parm[23], ag = parm[24], bg = parm[25], lpt = parm[27];
    const double x0 = parm[30];
    double t = hist[4], ep1 = hist[0], ep2 = hist[1], fa = hist[6], fm = hist[7], tmin = hist[21];
    const double t1 = hist[25], t2 = hist[26];

    const double e = curve_or(parm[32], t, parm[1]), nu = curve_or(parm[33], t, parm[2]);
    const double a1 = curve_or(parm[62], t, parm[49]), a2 = curve_or(parm[66], t, parm[54]);
    const double c1 = curve_or(parm[60], t, parm[50]), c2 = curve_or(parm[64], t, parm[55]);
    const double k1c = curve_or(parm[61], t, parm[51]), k2c = curve_or(parm[65], t, parm[56]);
    const double c = fa * c1 + fm * c2;
    hist[8] = c;
    hist[9] = fa * a1 + fm * a2;
    hist[10] = fa * k1c + fm * k2c;
    hist[11] = fa * parm[52] + fm * parm[57];
    hist[12] = fa * t1 + fm * t2;
    const double g = e / (2.0 * (1.0 + nu)), k = e / (3.0 * (1.0 - 2.0 * nu));

    const double om = (stress[0] + stress[1] + stress[2]) / 3.0;
    const double s_old[6] = {stress[0] - om, stress[1] - om, stress[2] - om, stress[3], stress[4], stress[5]};
    // Taken before stress is overwritten; the relaxation below yield needs the growth of the
    // equivalent stress over the step.
    const double q_old = eff_mises(s_old);
    double* el = hist + 13;
    const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
    const double de[6] = {deps[0] - dm, deps[1] - dm, deps[2] - dm, 0.5 * deps[3], 0.5 * deps[4], 0.5 * deps[5]};
    {
        double x[6];
        for (int i = 0; i < 6; ++i) x[i] = el[i] + de[i];
        // Removing the mean again keeps rounding from building up a trace in the stored deviatoric
        // strain.
        const double xm = (x[0] + x[1] + x[2]) / 3.0;
        for (int i = 0; i < 3; ++i) x[i] -= xm;
        std::copy_n(x, 6, el);
    }
    double s[6];
    // Built from the whole elastic strain, so a shear modulus that changes with temperature acts
    // on all of it and not just on the increment.
    for (int i = 0; i < 6; ++i) s[i] = 2.0 * g * el[i];

    const double th1 = thermal(parm, 59, a1, t, t1), th2 = thermal(parm, 63, a2, t, t2);
    // Uses the fractions from before this step's transformation; the volume change of martensite
    // formed below reaches the mean stress in the next call.
    const double sm = k * (strain[0] + strain[1] + strain[2] - fa * th1 - fm * th2 - hist[24] * (fm - x0) + hist[22]);

    double tn = t, fm_old = fm;
    // Needs a new lowest temperature, so reheating and cooling again to the same level form
    // nothing.
    if (t <= ms && t < tmin) {
        const double gx = curve_or(parm[26], t, 0.0);
        const double x = gx > 0.0 ? 1.0 / (1.0 + ag * std::pow(gx, -bg)) : 0.0;
        // Martensite only grows: an equilibrium fraction at or below the
        // present one leaves the phases as they are.
        if (x > fm && rho * c > 0.0) {
            const double r = (tmin - t) / (fm - x);
            const double den = r * rho * c - lpt;
            // Intersects the line from (tmin, fm) to (t, x) with the latent heat balance. For fm =
            // 0.1, x = 0.3, tmin - t = 10, rho * c = 1 and lpt = 50: r = -50, fn = -20 / -100 =
            // 0.2, and the temperature rises by 5.
            double fn = den != 0.0 ? (x * r * rho * c - fm * lpt) / den : x;
            fn = std::max(std::min(fn, 0.9999), 0.0001);
            tn = t + lpt * (fn - fm) / (rho * c);
            fm = fn;
            fa = 1.0 - fn;
        }
    }
    tmin = std::min(tmin, tn);

    // Without transformation l = 0, kap = 1 and d2 = 0, and the formulas below reduce to ordinary
    // plasticity.
    const double l = std::log(fm / fm_old), kap = 1.0 + l;
    const double d2 = (ep2 - hist[3]) * l / kap;
    const Phases ph(parm, tn);
    const double sy = fa * ph.one(ep1) + fm * ph.two(ep2);
    double q = 0.0, dp0 = 0.0, dp = 0.0, dp2 = 0.0, beta = 1.0;
    int flag = 0;
    vonmises_1(g, sy, q, s, dp0, flag);
    if (flag) {
        // Secant hardening slopes over the trial increment, weighted by phase fraction.
        const double h1 = fa * (ph.one(ep1 + dp0) - ph.one(ep1)) / dp0;
        const double h2 = fm * (ph.two(ep2 + dp0) - ph.two(ep2)) / dp0;
        const double r23 = std::sqrt(2.0 / 3.0);
        // For d2 = 0 and kap = 1 this is (q - sy) / (h1 + h2 + 3g). With q = 240, sy = 190, h1 +
        // h2 = 1000 and g = 8000, dp is 0.002 and beta 0.8, so q lands on 192 = 190 + 2.
        dp = r23 * (q - sy + d2 * h2) / (r23 * (h2 / kap + h1) + std::sqrt(6.0) * g);
        // The radial return that matches dp: the deviator lands on the
        // hardened flow stress.
        beta = std::max(0.0, 1.0 - 3.0 * g * dp / q);
        dp2 = dp / kap - d2;
        ep2 = std::max(0.0, ep2 + dp2);
        ep1 += dp;
        if (rho * c > 0.0) tn += beta * q * dp / (rho * c);
    } else if (q_old > 0.0 && q > 0.0 && std::min(fa, fm) > 0.001) {
        const Phase& p1 = ph.one;
        const double s1 = p1(ep1);
        const double h1 = s1 > 0.0 ? p1.k * (p1.ss * p1.ss - p1.s0 * p1.s0) * std::exp(-p1.k * ep1) / (2.0 * s1) : 0.0;
        // Both drivers vanish when nothing changes: theta with the temperature change since the
        // last call, psi with the change in martensite fraction.
        const double theta = std::abs(2.0 * (a1 - a2) * fm * std::log(fm) * (tn - hist[5]));
        const double psi = 2.0 * cmp * ((1.0 - std::log(fm)) * fm - fm_old * (1.0 - std::log(fm_old)));
        double lo = 0.0, hi = 1.0, b = 0.99, det = 0.0;
        for (int it = 0; it < 100; ++it) {
            const double ratio = b * q / sy;
            // Above half the yield stress the transformation term is amplified: a ratio of 0.8
            // gives a factor of 2.05.
            const double phi = ratio > 0.5 ? psi * (1.0 + 3.5 * (ratio - 0.5)) : psi;
            const double pi = std::max(0.0, (b * q - q_old) * (1.0 - fm) / e);
            const double dd = it == 0 ? s1 : h1 * det / (1.0 - fm) + s1;
            det = (pi + theta + phi) * b * q / dd;
            const double res = ((1.0 - b) * q - 3.0 * g * det) / q;
            if (std::abs(res) < 1e-8) break;
            (res < 0.0 ? hi : lo) = b;
            b = 0.5 * (lo + hi);
        }
        beta = b;
        // det belongs to the mixture; dividing by the parent share gives the strain of the parent
        // phase.
        dp = det / (1.0 - fm);
        ep1 += dp;
        ep2 = std::max(0.0, ep2 - d2);
        dp2 = -d2;
    }
    // Stress and elastic strain shrink by the same factor, so s = 2 * g * el still holds when the
    // next step starts.
    for (int i = 0; i < 6; ++i) {
        s[i] *= beta;
        el[i] *= beta;
    }
    for (int i = 0; i < 3; ++i) stress[i] = s[i] + sm;
    for (int i = 3; i < 6; ++i) stress[i] = s[i];
    g_acc = std::max(g_acc, g);
    k_acc = std::max(k_acc, k);
    hist[0] = ep1;
    hist[1] = ep2;
    hist[2] = dp;
    hist[3] = dp2;
    hist[4] = tn;
    hist[5] = tn;
    hist[6] = fa;
    hist[7] = fm;
    hist[19] = sy;
    hist[20] = fa * ep1 + fm * ep2;
    hist[21] = tmin;
}
