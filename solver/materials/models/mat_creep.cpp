// Type 24, creep: power-law creep with a strain-hardening creep resistance,
// then power-law plasticity; parameters may be functions of temperature.
#include <algorithm>
#include <cmath>

#include "solver/materials/damage.h"
#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

// Slot (1-based) of a parameter, its value at temperature t: the function of
// its index slot when the card gave one.
double at_temperature(const double* parm, int slot, int index_slot, double t) {
    const int32_t f = static_cast<int32_t>(std::lround(parm[index_slot - 1]));
    double v = parm[slot - 1];
    if (f != 0) load_curve(f, t, v);
    return v;
}

// All temperature-dependent constants are evaluated once, at one temperature, when the object is
// built. Each value's index slot lies 20 after it: e is parm[1] and its curve number parm[21]. The
// hardening exponent parm[13] has no index slot and is read straight from the card.
struct CreepParams {
    double e, nu, a, b, n, c0, c1, c2, c3;
    CreepParams(const double* parm, double t)
        : e(at_temperature(parm, 2, 22, t)), nu(at_temperature(parm, 3, 23, t)), a(at_temperature(parm, 7, 27, t)),
          b(at_temperature(parm, 8, 28, t)), n(at_temperature(parm, 9, 29, t)), c0(at_temperature(parm, 10, 30, t)),
          c1(at_temperature(parm, 11, 31, t)), c2(at_temperature(parm, 12, 32, t)), c3(at_temperature(parm, 13, 33, t)) {}
    // Plastic strain below zero is clamped because pow of a negative base with a fractional
    // exponent gives NaN.
    double yield(double eps) const { return a + (b != 0.0 ? b * std::pow(std::max(eps, 0.0), n) : 0.0); }
};

}  // namespace

void init_mat_creep(double* parm, double* stress, double* hist) {
    // A point without a temperature starts at the reference temperature (no
    // thermal stress at rest).
    if (hist[3] == 0.0) hist[3] = parm[74];
    const double t = hist[3];
    const double tref = parm[74] != 0.0 ? parm[74] : t;
    curve_engine_variable(engine_var_temperature, t);
    // Defaults go into the card before CreepParams reads it, and only where neither constant nor
    // curve was given. The huge c1 makes the creep resistance so large that practically no creep
    // occurs.
    if (parm[9] == 0.0 && parm[29] == 0.0) parm[9] = 1.0;
    if (parm[10] == 0.0 && parm[30] == 0.0) parm[10] = static_cast<double>(1.0e20f);
    if (parm[13] == 0.0) parm[13] = 2.0;
    const CreepParams c(parm, t);
    const double g = c.e / (2.0 * (1.0 + c.nu)), k = c.e / (3.0 * (1.0 - 2.0 * c.nu));
    double* e = hist + 6;
    if (eff_mises(stress) == 0.0) {
        for (int i = 0; i < 6; ++i) e[i] = 0.0;
        for (int i = 0; i < 3; ++i) stress[i] = -k * parm[70] * (t - tref);
        hist[13] = 0.0;
    } else {
        // Inverts Hooke's law so that the first mat_creep call continues from the given stress:
        // the deviatoric elastic strain goes to hist[6] to hist[11], the volume strain to
        // hist[13], which is added back to ev there.
        double eps[6];
        for (int i = 0; i < 3; ++i)
            eps[i] = (stress[i] - c.nu * (stress[(i + 1) % 3] + stress[(i + 2) % 3])) / c.e;
        for (int i = 3; i < 6; ++i) eps[i] = stress[i] / (2.0 * g);
        const double v = eps[0] + eps[1] + eps[2];
        for (int i = 0; i < 3; ++i) e[i] = eps[i] - v / 3.0;
        for (int i = 3; i < 6; ++i) e[i] = eps[i];
        hist[13] = v;
    }
    hist[12] = c.yield(hist[0]);
    hist[14] = tref;
}

void mat_creep(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
               double& shear_acc, double& bulk_acc) {
    const double dt = rglobal(w::dt);
    double t = hist[3];
    curve_engine_variable(engine_var_temperature, t);
    const CreepParams c(parm, t);
    double cp = parm[71];
    const int32_t cp_curve = static_cast<int32_t>(std::lround(parm[77]));
    if (cp_curve != 0) load_curve(cp_curve, t, cp);
    const double g = c.e / (2.0 * (1.0 + c.nu)), k = c.e / (3.0 * (1.0 - 2.0 * c.nu));
    shear_acc = std::max(shear_acc, g);
    bulk_acc = std::max(bulk_acc, k);

    double ev = strain[0] + strain[1] + strain[2];
    const int32_t expansion = static_cast<int32_t>(std::lround(parm[76]));
    // The curve gives a linear thermal strain, hence the factor 3 for volume, while parm[70] is
    // applied to the volume directly. Curve values 0.001 at the reference and 0.002 at t change ev
    // by -0.003.
    if (expansion != 0) {
        double f0 = 0.0, f1 = 0.0;
        load_curve(expansion, hist[14], f0);
        load_curve(expansion, t, f1);
        ev += 3.0 * (f0 - f1);
    } else {
        ev -= parm[70] * (t - hist[14]);
    }
    ev += hist[13];
    double p = -k * ev;

    double* e = hist + 6;
    const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
    // The trial starts from the stored elastic deviator, not from the old stress, so a change of g
    // with temperature acts on the whole elastic strain. Shear increments are halved to tensor
    // components.
    double et[6] = {e[0] + deps[0] - dm, e[1] + deps[1] - dm, e[2] + deps[2] - dm,
                    e[3] + 0.5 * deps[3], e[4] + 0.5 * deps[4], e[5] + 0.5 * deps[5]};
    double s[6];
    for (int i = 0; i < 6; ++i) s[i] = 2.0 * g * et[i];
    double qt = eff_mises(s);
    if (qt == 0.0) qt = 1e-20;

    double epsp = hist[0], epsc = hist[1];
    const double sy = c.yield(epsp);
    // The floor of half c1 keeps negative c2 or c3 from driving the resistance towards zero: c1 =
    // 100, c2 = -300, c3 = 0 and epsc = 0.3 give 10, so 50 is used.
    const double resistance = std::max(c.c1 + c.c2 * epsc + c.c3 * std::pow(std::max(epsc, 0.0), parm[13]), 0.5 * c.c1);

    // Creep: bisection on the relaxed fraction x of the trial stress.
    double x = 0.0, dc = 0.0;
    if (dt > 0.0 && resistance > 0.0) {
        double lo = 0.0, hi = 0.99;
        // The first try is the upper bound. If the law still asks for more creep there, lo meets
        // hi and x stays at 0.99, so at least 1% of the trial stress remains.
        x = 0.99;
        for (int it = 0; it < 100; ++it) {
            dc = x * qt / (3.0 * g);
            const double left = std::max(qt - 3.0 * g * dc, 0.0) / resistance;
            const double r = (dc / dt - std::pow(left, c.c0)) / std::max(dc / dt, 1e-9);
            if (std::abs(r) <= 1e-4) break;
            (r > 0.0 ? hi : lo) = x;
            x = 0.5 * (lo + hi);
        }
        dc = x * qt / (3.0 * g);
    }
    double scale = 1.0 - x;
    const double qc = qt * scale;

    // Plasticity: Newton on the fraction y of the perfectly plastic estimate.
    double dp = 0.0;
    if (qc > sy) {
        const double over = qc - sy, dp0 = over / (3.0 * g);
        double y = 1.0;
        for (int it = 0; it < 100; ++it) {
            const double eps = epsp + y * dp0;
            // Zero when the hardened yield stress equals the stress left after the return, qc -
            // over * y. Without hardening y = 1 solves it at once: sy = 200 and qc = 260 give 200
            // - 260 + 60 = 0.
            const double f = c.yield(eps) - qc + over * y;
            if (std::abs(f) <= 0.001 * std::abs(sy)) break;
            double slope = over;
            if (c.b != 0.0 && eps > 0.0) slope += c.n * c.b * std::pow(eps, c.n - 1.0) * dp0;
            double next = y - f / slope;
            if (next < 0.0) next = 1e-4;
            if (next == y) break;
            y = next;
        }
        dp = y * dp0;
        epsp += dp;
        scale *= (qc - y * over) / qc;
    }
    for (int i = 0; i < 6; ++i) {
        e[i] = et[i] * scale;
        s[i] *= scale;
    }
    double q = eff_mises(s);

    double d = hist[4], d2 = hist[5];
    if (parm[79] != 0.0) {
        double rate = 0.0;
        damage_of_record(parm, d, d2, s, q, p, strain, epsp, dp, rate, t, ev, nullptr, 0, 0.0);
    }
    for (int i = 0; i < 3; ++i) stress[i] = s[i] - p;
    for (int i = 3; i < 6; ++i) stress[i] = s[i];
    // The temperature rise from inelastic work is stored for the next call; this step's parameters
    // were all taken at the old temperature.
    if (cp != 0.0 && parm[0] != 0.0) t += parm[73] * q * (dp + dc) / (parm[0] * cp);
    hist[0] = epsp;
    hist[1] = epsc + dc;
    hist[2] = q;
    hist[3] = t;
    hist[4] = d;
    hist[5] = d2;
    hist[12] = sy;
    hist[15] = dt > 0.0 ? (dp + dc) / dt : 0.0;
}
