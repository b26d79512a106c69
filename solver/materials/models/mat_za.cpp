// Type 41, Zerilli-Armstrong: thermally activated flow stress with a
// rate-dependent bcc and fcc term, temperature-dependent elastic constants.
#include <algorithm>
#include <cmath>

#include "solver/materials/damage.h"
#include "solver/materials/mat_main_utils.h"
#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

// Flow stress for plastic strain eps and strain rate x at a fixed temperature t. The object is
// built per call from the card, so the iteration below can vary strain and rate alone.
struct ZaFlow {
    double sa, c1, c2, k, nh, c5, c6, c3, c4, e0, t;
    double operator()(double eps, double x) const {
        // Rates below e0 count as e0, so slow loading does not weaken the material; a zero rate or
        // a non-positive e0 gives the rate-free stress.
        const double l = std::log(std::max(e0 > 0.0 ? x / e0 : 1.0, 1.0));
        const double e = std::max(eps, 0.0);
        // A higher rate offsets part of the thermal softening in both exponentials; sa and the
        // power term depend on neither rate nor temperature.
        return sa + c1 * std::exp(-(c3 - c4 * l) * t) + c2 * std::sqrt(e) * std::exp(-(c5 - c6 * l) * t) +
               (k != 0.0 ? k * std::pow(e, nh) : 0.0);
    }
};

// E and nu at temperature t: their curves when the card gave them.
void za_elastic(const double* parm, double t, double& e, double& nu) {
    // The constants go in first and a curve, where given, overwrites them.
    e = parm[1];
    nu = parm[2];
    const int32_t ce = static_cast<int32_t>(std::lround(parm[30])), cn = static_cast<int32_t>(std::lround(parm[31]));
    if (ce != 0) load_curve(ce, t, e);
    if (cn != 0) load_curve(cn, t, nu);
}

}  // namespace

// Finds the plastic increment whose own strain rate gives the flow stress it returns to. It
// updates epsp, q and s itself, so the caller must not add deps again, and it overwrites deps0.
void vonmises_2_za(double g, double* s, double& q, double sa, double c1, double c2, double k, double nh, double c5,
                   double c6, double c3, double c4, double e0, double t, double& epsp, double& deps0, double& deps,
                   double dt) {
    const ZaFlow flow{sa, c1, c2, k, nh, c5, c6, c3, c4, e0, t};
    double r = 0.0, over = 0.0;
    deps = deps0;
    if (!(dt > 0.0)) {
        // No time passes: the rate-free return.
        const double f0 = flow(epsp, 0.0);
        if (f0 < q) {
            over = q - f0;
            deps0 = over / (3.0 * g);
            const double h = flow(epsp + deps0, 0.0) - f0;
            // Fraction of the elastic return that is plastic. An overstress of 100 with hardening
            // 25 gives 0.8; softening of -80 would give 5, but the lower bound on the divisor
            // limits it to 2.
            r = over / std::max(h + over, 0.5 * over);
            deps = r * deps0;
        } else {
            deps = 0.0;
        }
    } else {
        // The search starts from the rate of the full trial increment, which is also the first
        // upper bound.
        double x = deps0 / dt, xl = 1e-20, xu = x;
        double wl = 0.5, wu = 0.5;
        for (int it = 0; it < 100; ++it) {
            const double f0 = flow(epsp, x);
            double next = 0.0;
            bool converged = false;
            // At this rate the material would not yield at all, so the rate is too high. The next
            // guess leans nine tenths towards the lower bound.
            if (f0 >= q) {
                xu = std::min(xu, x);
                wl = 0.9, wu = 0.1;
                next = wl * xl + wu * xu;
            } else {
                over = q - f0;
                deps0 = over / (3.0 * g);
                const double h = flow(epsp + deps, x) - f0;
                r = over / std::max(h + over, 0.5 * over);
                const double y = r * deps0 / dt;
                // y is the rate that the return implies. If it exceeds the assumed rate, x was too
                // low and becomes the lower bound; otherwise the roles swap. The weights pull the
                // next guess towards y's side.
                if (y > x) {
                    xl = std::max(xl, x);
                    xu = std::min(xu, y);
                    wl = 0.1, wu = 0.9;
                } else if (y < x) {
                    xu = std::min(xu, x);
                    xl = std::max(xl, y);
                    wl = 0.9, wu = 0.1;
                }
                next = wl * xl + wu * xu;
                // Accepts a relative difference of 0.1 % between assumed and implied rate, and
                // then takes the implied one.
                converged = x > 0.0 ? std::abs(y / x - 1.0) <= 0.001 : y == 0.0;
                if (converged) next = y;
            }
            // Also feeds the next pass, which measures hardening at epsp + deps.
            deps = dt * next;
            if (converged) break;
            x = next;
        }
    }
    epsp += deps;
    // Takes the plastic share of the overstress off q: with q = 400, over = 100 and r = 0.8 the
    // factor is 0.8 and q becomes 320. Without a return, over is 0 and the stress is unchanged.
    const double f = q > 0.0 ? (q - std::max(r, 0.0) * over) / q : 1.0;
    q *= f;
    for (int i = 0; i < 6; ++i) s[i] *= f;
}

// Writes derived values back into the parameter record, which mat_za relies on: parm[29] as the
// strain-independent stress and parm[196] as the reference shear modulus.
void init_mat_za(double* parm, double* hist, double& g, double& k) {
    double t = hist[2];
    if (t == 0.0) {
        t = parm[74];
        hist[2] = t;
    }
    const int32_t ce = static_cast<int32_t>(std::lround(parm[30])), cn = static_cast<int32_t>(std::lround(parm[31]));
    // The reference constants are taken at 293, whatever the starting temperature; mat_za
    // evaluates the curves anew at the current one.
    if (ce != 0) load_curve(ce, 293.0, parm[1]);
    if (cn != 0) load_curve(cn, 293.0, parm[2]);
    if (std::lround(parm[79]) == 15 && hist[4] == 0.0) hist[4] = hist[3];
    const double l = parm[8];
    // Grain size term of Hall-Petch form: parm[6] = 50, parm[7] = 10 and a size of 0.04 give 50 +
    // 10 / 0.2 = 100. A size of zero leaves it out.
    parm[29] = l > 0.0 ? parm[6] + parm[7] / std::sqrt(l) : parm[6];
    const double e = parm[1], nu = parm[2];
    g = e / (2.0 * (1.0 + nu));
    k = e / (3.0 * (1.0 - 2.0 * nu));
    // Initial yield stress, equal to the rate-free flow stress at zero plastic strain.
    hist[1] = parm[11] * std::exp(-parm[16] * t) + parm[29];
    parm[195] = e;
    parm[196] = g;
    parm[197] = k;
}

// Yielding is tested against the stored stress hist[1], and the rate-dependent return follows only
// when that is exceeded. Temperature changes move the yield limit through the updates made in
// plastic steps.
void mat_za(const double* strain, const double* deps, double* stress, double* hist, const double* parm, int& failed) {
    const double dt = rglobal(w::dt);
    double t = hist[2];
    double e = 0.0, nu = 0.0;
    za_elastic(parm, t, e, nu);
    const double g = e / (2.0 * (1.0 + nu)), kb = e / (3.0 * (1.0 - 2.0 * nu));
    const double alpha = parm[70], cp = parm[71], conversion = parm[73], tref = parm[74], rho = parm[0];
    double p = -kb * (strain[0] + strain[1] + strain[2] - alpha * (t - tref));
    const double sm = (stress[0] + stress[1] + stress[2]) / 3.0;
    const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
    double s[6] = {stress[0] - sm, stress[1] - sm, stress[2] - sm, stress[3], stress[4], stress[5]};
    const double de[6] = {deps[0] - dm, deps[1] - dm, deps[2] - dm, 0.5 * deps[3], 0.5 * deps[4], 0.5 * deps[5]};
    for (int i = 0; i < 6; ++i) s[i] += 2.0 * g * de[i];

    const double sa = parm[29], kh = parm[9], nh = parm[10], c1 = parm[11], c2 = parm[12];
    const double c5 = parm[14], c6 = parm[15], c3 = parm[16], c4 = parm[17], e0 = parm[18], g0 = parm[196];
    double epsp = hist[0], d = hist[3], d2 = hist[4];
    double q = 0.0, dp0 = 0.0, dp = 0.0;
    int plastic = 0;
    vonmises_1(g, hist[1], q, s, dp0, plastic);
    if (plastic) {
        const double e1 = epsp + dp0;
        // Rate-free flow stress at the end of the full trial increment, with the
        // strain-independent and power terms scaled by the shear modulus relative to its reference
        // value.
        const double se = (sa + (kh != 0.0 ? kh * std::pow(e1, nh) : 0.0)) * (g0 > 0.0 ? g / g0 : 1.0) +
                          c1 * std::exp(-c3 * t) + c2 * std::sqrt(e1) * std::exp(-c5 * t);
        // Saved because vonmises_2_za changes dp0, and the interpolation below needs the original
        // trial increment.
        const double first = dp0;
        vonmises_2_za(g, s, q, sa, c1, c2, kh, nh, c5, c6, c3, c4, e0, t, epsp, dp0, dp, dt);
        const double y = hist[1];
        // Moves the yield limit by the share of the trial increment that was accepted: from 300
        // towards 320 with a share of 0.5 gives 310.
        if (first > 0.0) hist[1] = y + (se - y) * dp / first;
        // Heating comes after the return, so it softens the next step and not this one; q is the
        // returned stress.
        if (cp > 0.0 && rho > 0.0) t += conversion * q * dp / (rho * cp);
    }
    const int mode = static_cast<int>(std::lround(parm[80]));
    // Modes below 2 stop updating damage once it reaches 1, higher modes go on.
    if (parm[79] != 0.0 && (d < 1.0 || mode >= 2)) {
        double qd = eff_mises(s);
        double rate = dt > 0.0 ? dp / dt : 0.0;
        damage_of_record(parm, d, d2, s, qd, p, strain, epsp, dp, rate, t, strain[0] + strain[1] + strain[2],
                         nullptr, 0, 0.0);
    }
    if (parm[79] != 0.0 && d >= 1.0 && mode < 2) {
        // Only the deviator is removed; the pressure is added back below, so a failed element can
        // still carry it.
        for (double& si : s) si = 0.0;
        if (mode == 1) ++failed;
    }
    for (int i = 0; i < 3; ++i) stress[i] = s[i] - p;
    for (int i = 3; i < 6; ++i) stress[i] = s[i];
    hist[0] = epsp;
    hist[2] = t;
    hist[3] = d;
    hist[4] = d2;
}
