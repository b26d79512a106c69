// Type 64, function-defined plasticity: E, nu, the flow stress factors, the
// damage divisors and eight user state variables are deck functions of the
// point's state; the deviator is 2G times a stored elastic strain, scaled
// back radially by a damped bisection on the flow stress.
#include <algorithm>
#include <cmath>

#include "solver/materials/damage.h"
#include "solver/materials/function_discretize.h"
#include "solver/materials/mat_models.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/math_inline.h"

namespace {

// Expression variables the functions read.
enum Var : int {
    kP = 151, kX = 152, kEpsp = 162, kDt = 164, kT = 165, kTemp = 168, kRate = 170, kDmg = 171, kEpsv = 202,
    kSigEff = 211, kHist = 221, kI1 = 232, kJ2 = 233, kJ3 = 234, kSig1 = 235, kL = 239, kLode = 240, kTriax = 241
};

// The variables are shared state: a function sees whatever was set last, so the order of set calls
// and evaluations matters throughout.
void set(int k, double v) { curve_engine_variable(k, v); }
int32_t nint(double x) { return static_cast<int32_t>(std::lround(x)); }

// Slot k (1-based) of the record, or the value of its function.
double field(const double* parm, int k) {
    // Number and function index of a slot lie apart: slot 2 is parm[1], with its function in
    // parm[101].
    const int32_t f = nint(parm[99 + k]);
    return f != 0 ? function_discretize(f) : parm[k - 1];
}
// A factor: its function's value, else the number, 1 for a zero number.
double factor(const double* parm, int k) {
    const int32_t f = nint(parm[99 + k]);
    if (f != 0) return function_discretize(f);
    return parm[k - 1] != 0.0 ? parm[k - 1] : 1.0;
}
double flow_stress(const double* parm) {
    return factor(parm, 7) * factor(parm, 8) * factor(parm, 9) * factor(parm, 10);
}

// Principal values, largest first.
void principal(const double* s, double* ev) {
    mathk::eigval_3x3_symm(s, ev);
    std::sort(ev, ev + 3, [](double a, double b) { return a > b; });
}

double effective(const double* ev, int m) {
    // Homogeneous of degree one, so a deviator scaled by alpha has alpha times the value, which
    // the yield loop relies on. m = 2 gives von Mises, m = 1 the largest principal difference.
    const double a = std::pow(std::abs(ev[0] - ev[1]), m) + std::pow(std::abs(ev[1] - ev[2]), m) +
                     std::pow(std::abs(ev[2] - ev[0]), m);
    return std::pow(0.5 * a, 1.0 / m);
}

// Cap of a damage source by its failure mode: 0 caps, 1 caps and marks the
// failure level, any other mode leaves it uncapped as X.
void by_mode(int32_t mode, double& d, double& phi, double& x) {
    if (mode == 0) {
        d = std::min(d, 1.0);
    } else if (mode == 1) {
        // The cap yields exactly 1.0, which lets mat_function compare phi with 1.0.
        d = std::min(d, 1.0);
        phi = std::max(phi, d);
    } else {
        x = std::max(x, d);
    }
}

}  // namespace

void init_mat_function(double* parm, double* hist, double& shear, double& bulk, int32_t element, int32_t point,
                       int32_t family) {
    if (nint(parm[33]) == 0) parm[33] = 2.0;
    for (int k = 0; k < 8; ++k) set(kHist + k, hist[k]);
    set(kDmg, 0.0);
    double xyz[3] = {0.0, 0.0, 0.0};
    ip_coord(element, family, point, xyz);
    for (int d = 0; d < 3; ++d) set(kX + d, xyz[d]);
    // Only zero entries are filled, so given start values stay. The variables are not set again
    // inside the loop, so each function sees the same state whatever the order.
    for (int k = 0; k < 8; ++k) {
        const int32_t f = nint(parm[114 + k]);
        if (f == 0 || hist[k] != 0.0) continue;
        hist[k] = function_value(f, 1);
    }
    for (int k = 0; k < 8; ++k) {
        const int32_t f = nint(parm[114 + k]);
        // Marks the function as a rate, which mat_function integrates over dt.
        if (f != 0 && function_diff_level(f) == 1) parm[22 + k] = 2.0;
    }
    for (int k = 0; k < 8; ++k) set(kHist + k, hist[k]);
    hist[21] = std::cbrt(std::max(element_volume(element, family), 0.0));
    double e = parm[1], nu = parm[2];
    if (nint(parm[101]) != 0) load_curve(nint(parm[101]), 0.0, e);
    if (nint(parm[102]) != 0) load_curve(nint(parm[102]), 0.0, nu);
    shear = e / (2.0 * (1.0 + nu));
    bulk = e / (3.0 * (1.0 - 2.0 * nu));
}

void mat_function(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                  int& failed, double& bulk_acc) {
    const double dt = rglobal(w::dt);
    const double sm_in = (stress[0] + stress[1] + stress[2]) / 3.0;
    const double s1 = hist[18], s2 = hist[19], s3 = hist[20], seq_old = hist[17];
    // 1. Variables of the start-of-step state.
    set(kP, -sm_in);
    set(kEpsp, hist[8]);
    set(kDt, dt);
    set(kT, rglobal(w::time));
    set(kTemp, hist[9]);
    set(kRate, hist[16]);
    set(kDmg, hist[13]);
    set(kEpsv, -hist[15]);
    set(kSigEff, seq_old);
    for (int k = 0; k < 8; ++k) set(kHist + k, hist[k]);
    // Product of the principal deviators. Uniaxial tension, 2/3, -1/3, -1/3 of seq_old, gives 2/27
    // of its cube, and 13.5 * 2/27 = 1 is the upper end of the Lode range.
    const double j3 = s1 * s2 * s3;
    set(kI1, 3.0 * sm_in + s1 + s2 + s3);
    set(kJ2, 0.5 * (s1 * s1 + s2 * s2 + s3 * s3));
    set(kJ3, j3);
    set(kSig1, sm_in + s1);
    set(kSig1 + 1, sm_in + s2);
    set(kSig1 + 2, sm_in + s3);
    set(kL, hist[21]);
    set(kLode, std::clamp(13.5 * j3 / std::max(seq_old * seq_old * seq_old, 1e-20), -1.0, 1.0));
    set(kTriax, sm_in / std::max(seq_old, 1e-20));

    // 2. Moduli and heat capacity.
    const double e = field(parm, 2), nu = field(parm, 3);
    double temp = hist[9];
    double cp = parm[71];
    if (nint(parm[77]) != 0) load_curve(nint(parm[77]), temp, cp);
    const double g = e / (2.0 * (1.0 + nu)), k = e / (3.0 * (1.0 - 2.0 * nu));
    bulk_acc = std::max(bulk_acc, k);

    // 3. Mechanical volumetric strain and trial pressure.
    double ev = strain[0] + strain[1] + strain[2];
    // The constant acts on the volume strain directly; the curve gives a linear thermal strain,
    // hence the factor 3 below.
    if (nint(parm[76]) == 0) {
        ev -= parm[70] * (temp - parm[74]);
    } else {
        double c0 = 0.0, c1 = 0.0;
        load_curve(nint(parm[76]), parm[74], c0);
        load_curve(nint(parm[76]), temp, c1);
        ev += 3.0 * (c0 - c1);
    }
    const double evp = hist[15];
    // Positive in compression; a rise of the plastic volume strain evp raises the pressure.
    const double pt = k * (evp - ev);

    // 4. Trial deviator from the stored elastic strain.
    const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
    const double de[6] = {deps[0] - dm, deps[1] - dm, deps[2] - dm, 0.5 * deps[3], 0.5 * deps[4], 0.5 * deps[5]};
    double s[6];
    // When the modulus changes during a run, the whole deviator follows the new 2G, not just its
    // increment.
    for (int i = 0; i < 6; ++i) s[i] = 2.0 * g * (hist[22 + i] + de[i]);

    // 5. User state variables; hist(k) keep their start-of-step values.
    for (int v = 0; v < 8; ++v) {
        const int32_t f = nint(parm[114 + v]);
        if (f == 0) continue;
        const int32_t type = nint(parm[22 + v]);
        // Type 0 replaces the value, type 2 adds a rate times dt, and any other type leaves it
        // unchanged.
        if (type == 0) hist[v] = function_discretize(f);
        else if (type == 2) hist[v] += function_discretize(f) * dt;
    }

    // 6-8. Flow stress and its pressure slope.
    double sy = flow_stress(parm);
    const double beta = parm[30];
    double delta = 0.0, dsig = 0.0;
    if (beta > 0.0) {
        // Forward difference of the flow stress over the pressure, with a step of 0.1 percent of
        // the larger of the two. It has to come before the clamp of sy at zero, so that both
        // values in the difference are unclamped.
        delta = 0.001 * std::max(std::abs(pt), sy);
        set(kP, pt + delta);
        dsig = flow_stress(parm) - sy;
    }
    sy = std::max(sy, 0.0);

    // 9-10. Effective trial stress and the yield test.
    const int m = std::max(1, nint(parm[33]));
    double ev3[3];
    principal(s, ev3);
    const double seq_t = effective(ev3, m);
    double alpha = 1.0, depsp = 0.0, devp = 0.0, rate = 0.0;
    if (seq_t > sy) {
        double lo = 0.0, hi = 1.0;
        const double gslope = beta > 0.0 && delta != 0.0 && k != 0.0 ? (3.0 * g / k) * (dsig / delta) : 0.0;
        double sig_eff = seq_t;
        const bool refresh = nint(parm[37]) == 1;
        for (int it = 1; it <= 100; ++it) {
            // Keeps 80 percent of the last alpha and takes 20 percent of the bracket's midpoint.
            // From 1 the first value is 0.9; if that is still too high, hi becomes 0.9 and the
            // next is 0.72 + 0.09 = 0.81.
            alpha = 0.8 * alpha + 0.1 * (lo + hi);
            // The stress drop over 3G: seq_t 300, alpha 0.9 and G 80000 give 30 / 240000 =
            // 1.25e-4.
            depsp = (1.0 - alpha) * seq_t / (3.0 * g);
            if (beta > 0.0) {
                if (pt > 0.0) {
                    devp = beta * depsp * std::min(sy / pt, gslope);
                    // As p is pt + k * devp, this lets the pressure drop by at most a tenth of pt.
                    // The two limits below, which keep the total between parm[31] and parm[32],
                    // can override it; the lower one comes last and wins.
                    devp = std::max(devp, -0.1 * pt / k);
                } else {
                    devp = beta * depsp * gslope;
                }
                devp = std::min(devp, parm[32] - evp);
                devp = std::max(devp, parm[31] - evp);
            }
            rate = dt > 0.0 ? depsp / dt : 0.0;
            set(kSigEff, sig_eff);
            set(kRate, rate);
            set(kP, pt + k * devp);
            set(kEpsp, hist[8] + depsp);
            set(kEpsv, -(evp + devp));
            // Without refresh the principal stresses and invariants stay at the start of the step;
            // pressure, strains, rate and effective stress are updated in either case.
            if (refresh) {
                const double a = alpha * ev3[0] - pt, b = alpha * ev3[1] - pt, c = alpha * ev3[2] - pt;
                set(kSig1, a);
                set(kSig1 + 1, b);
                set(kSig1 + 2, c);
                set(kI1, a + b + c);
                set(kJ2, 0.5 * alpha * alpha * (ev3[0] * ev3[0] + ev3[1] * ev3[1] + ev3[2] * ev3[2]));
                set(kJ3, alpha * alpha * alpha * ev3[0] * ev3[1] * ev3[2]);
            }
            sy = flow_stress(parm);
            // Positive when the scaled stress still lies above the flow stress, so alpha has to
            // fall and hi moves down. seq_t exceeded a non-negative sy to get here, so the divisor
            // is positive.
            const double r = (alpha * seq_t - sy) / std::max({seq_t, alpha * seq_t, sy});
            if (r > 0.0) hi = alpha;
            else lo = alpha;
            if (std::abs(r) <= 1e-5) break;
            sig_eff = alpha * seq_t;
        }
        for (double& c : s) c *= alpha;
        if (cp > 0.0 && parm[0] > 0.0) temp += parm[73] * alpha * seq_t * depsp / (parm[0] * cp);
        set(kSigEff, alpha * seq_t);
    } else {
        set(kSigEff, seq_t);
    }
    const double evp_new = evp + devp;
    double p = pt + k * devp;
    double seq = alpha * seq_t;

    // Damage.
    double d1 = hist[10], d2 = hist[11], d3 = hist[12], phi = 0.0, x = 0.0;
    // The steps that do not apply leave D1 to D3 as they were: an elastic
    // step without a criterion or third damage only takes their maximum.
    const int32_t criterion = nint(parm[79]), mode = nint(parm[80]), j = nint(parm[36]);
    if (criterion != 0 && (d1 < 1.0 || mode >= 2)) {
        damage_of_record(parm, d1, d2, s, seq, p, strain, hist[8] + depsp, depsp, rate, temp, ev, nullptr, 0, 0.0);
        by_mode(mode, d1, phi, x);
    }
    if (depsp > 0.0 && nint(parm[110]) != 0) {
        const double div =
            function_discretize(nint(parm[110])) * factor(parm, 12) * factor(parm, 13) * factor(parm, 14);
        // Each plastic increment counts as its share of the divisor: 0.002 over 0.4 adds 0.005.
        // The floor stops a division by zero.
        d2 += depsp / std::max(div, 1e-9);
        by_mode(nint(parm[34]), d2, phi, x);
    }
    if (j >= 1 && j <= 30) {
        // The maximum keeps d3 from falling. Entries 1 to 8 already hold this step's user
        // variables, while the solver's own entries after them still hold last step's values.
        d3 = std::max(d3, hist[j - 1]);
        by_mode(nint(parm[35]), d3, phi, x);
    }
    const double dmax = std::max({d1, d2, d3});
    if (phi == 1.0) ++failed;

    // End of the step.
    double ev_end[3];
    // Taken again from the scaled deviator, because the next step rebuilds its stress variables
    // from these three.
    principal(s, ev_end);
    hist[18] = ev_end[0];
    hist[19] = ev_end[1];
    hist[20] = ev_end[2];
    // Dividing by the same G that formed s closes the cycle: the next trial deviator starts from
    // this elastic strain.
    for (int i = 0; i < 6; ++i) hist[22 + i] = g != 0.0 ? s[i] / (2.0 * g) : 0.0;
    for (int i = 0; i < 6; ++i) stress[i] = s[i] - (i < 3 ? p : 0.0);
    hist[8] += depsp;
    hist[9] = temp;
    hist[10] = d1;
    hist[11] = d2;
    hist[12] = d3;
    hist[13] = dmax;
    hist[14] = x;
    hist[15] = evp_new;
    hist[16] = rate;
    hist[17] = seq;
}
