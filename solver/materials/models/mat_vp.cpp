// Type 32, visco-plastic: von Mises plasticity with two Voce hardening terms,
// pressure and temperature dependence of the yield stress, a strain-stiffening
// elastic term and a parallel viscous stress of a filtered strain rate.
#include <algorithm>
#include <cmath>

#include "solver/materials/damage.h"
#include "solver/materials/mat_main_utils.h"
#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

// Prepares the defaults and the thermal prestress. An element away from the reference temperature
// but unstrained starts with the mean stress that the update would compute, so the first step
// brings no jump.
void init_mat_visco_plastic(double* parm, double* stress, double* hist, double& scratch) {
    if (parm[18] == 0.0) parm[18] = 2.0;
    scratch = 0.0;
    // Both damage variables start from the same value.
    hist[2] = hist[1];
    if (hist[3] == 0.0) hist[3] = parm[74];
    const double s0 = -parm[197] * parm[70] * (hist[3] - parm[74]);
    for (int i = 0; i < 3; ++i) stress[i] = s0;
}

// The stress is a sum of three parts: the elastic-plastic deviator with pressure, a stiffening
// term on the total strain, and a viscous term on the filtered rate. Only the first is limited by
// the yield stress.
void mat_visco_plastic(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                       const double* parm, double& decay_acc, double& shear_acc, double& viscous_acc) {
    const double rho = parm[0], young = parm[1], s0 = parm[6], q1 = parm[7], c1 = parm[8], q2 = parm[9],
                 c2 = parm[10], cdec = parm[12], alpha = parm[13], beta = parm[14], m = parm[15], t0 = parm[16],
                 tm = parm[17], kexp = parm[18];
    const double alpha_th = parm[70], cp = parm[71], conversion = parm[73], tref = parm[74];
    const double g = parm[196], kb = parm[197];
    const int32_t lcv = static_cast<int32_t>(std::lround(parm[11]));
    const double dt = rglobal(w::dt);
    double epsp = hist[0], d = hist[1], d2 = hist[2], t = hist[3];
    // Elastic deviatoric strain in hist[7] to hist[12] and filtered rate in hist[13] to hist[18],
    // both as tensor components with halved shear.
    double* e = hist + 7;
    double* rate_t = hist + 13;

    // 1. Trial deviator from the elastic deviatoric strain.
    const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
    const double de[6] = {deps[0] - dm, deps[1] - dm, deps[2] - dm, 0.5 * deps[3], 0.5 * deps[4], 0.5 * deps[5]};
    double et_[6] = {};
    const double em = (strain[0] + strain[1] + strain[2]) / 3.0;
    // Total deviatoric strain; it feeds only the stiffening term and ebar, while yielding works on
    // the elastic strain.
    const double et[6] = {strain[0] - em, strain[1] - em, strain[2] - em, 0.5 * strain[3], 0.5 * strain[4],
                          0.5 * strain[5]};
    for (int i = 0; i < 6; ++i) et_[i] = e[i] + de[i];
    double s[6];
    for (int i = 0; i < 6; ++i) s[i] = 2.0 * g * et_[i];
    const double ebar = eff_strain_rate(et);

    // 2. Pressure.
    const double ev = strain[0] + strain[1] + strain[2] - alpha_th * (t - tref);
    double p = -kb * ev;

    // 3, 4. Thermal and pressure factors.
    double theta = 1.0;
    // With t0 = 300, tm = 1300, m = 1 and t = 800 the factor is 0.5. Requiring tm > t0 keeps the
    // division defined, and at tm and above the yield stress is zero.
    if (m != 0.0 && tm > t0) {
        if (t >= tm) theta = 0.0;
        else if (t > t0) theta = 1.0 - std::pow((t - t0) / (tm - t0), m);
    }
    // Pressure is positive in compression, so a positive beta strengthens the material there. The
    // change is held within half and one and a half times: beta = 1, p = 30 and s0 = 100 give 1.3.
    if (beta != 0.0 && s0 != 0.0) theta *= std::clamp(1.0 + beta * p / s0, 0.5, 1.5);

    // 5. Return.
    auto flow = [&](double x) { return (s0 + q1 * (1.0 - std::exp(-c1 * x)) + q2 * (1.0 - std::exp(-c2 * x))) * theta; };
    const double sy = flow(epsp);
    double q = 0.0, dp0 = 0.0, dp = 0.0;
    int plastic = 0;
    vonmises_1(g, sy, q, s, dp0, plastic);
    if (plastic) {
        // vonmises_2 overwrites q, so the trial value is saved. The ratio of the two applies the
        // same return to the stored elastic strain, which must match the stress from which the
        // next trial starts.
        const double before = q;
        vonmises_2(sy, flow(epsp + dp0), q, s, dp0, epsp, dp);
        const double f = before > 0.0 ? q / before : 0.0;
        for (int i = 0; i < 6; ++i) e[i] = et_[i] * f;
        if (cp != 0.0 && rho != 0.0) t += conversion * q * dp / (rho * cp);
    } else {
        for (int i = 0; i < 6; ++i) e[i] = et_[i];
    }

    // 6. Damage.
    if (parm[79] != 0.0) {
        double rate = dt > 0.0 ? dp / dt : 0.0;
        damage_of_record(parm, d, d2, s, q, p, strain, epsp, dp, rate, t, ev, nullptr, 0, 0.0);
    }

    // 8. Strain stiffening on the total deviatoric strain.
    double w = 0.0;
    // A zero coefficient skips the power term altogether.
    if (alpha == 0.0) {
        shear_acc = std::max(shear_acc, g);
    } else {
        // The added stress grows with ebar to the power kexp. Being based on total strain, it is
        // not relaxed by plastic flow and is not reduced by the damage applied before.
        const double c = std::pow(ebar, kexp - 1.0);
        for (int i = 0; i < 6; ++i) s[i] += 2.0 * g * alpha * c * et[i];
        shear_acc = std::max(shear_acc, g * (1.0 + alpha * kexp * c));
        // Energy of the stiffening term, the integral of 3 * alpha * g * ebar^kexp; for kexp = 2
        // it is alpha * g * ebar^3.
        w = 3.0 * alpha * g * std::pow(ebar, kexp + 1.0) / (kexp + 1.0);
    }

    // 9. Viscous stress of the filtered rate.
    double full[6] = {s[0] - p, s[1] - p, s[2] - p, s[3], s[4], s[5]};
    if (lcv != 0 && dt > 1e-20) {
        // Exponential filter: with dt = cdec * ln 2 half of the old rate remains, and cdec = 0
        // gives the current rate without memory.
        const double ed = cdec != 0.0 ? std::exp(-dt / cdec) : 0.0;
        const double wgt = 1.0 - ed;
        decay_acc = ed;
        // The increments enter without removing their mean, so the viscous stress can include a
        // volumetric part.
        for (int i = 0; i < 6; ++i) rate_t[i] = wgt * (i < 3 ? deps[i] : 0.5 * deps[i]) / dt + ed * rate_t[i];
        const double rv = eff_strain_rate(rate_t);
        // Without a rate there is no viscous stress, and the division below would be undefined.
        if (rv > 0.0) {
            // The curve inputs are set just before the lookup, with values after this step's
            // return, heating and damage; damage is capped at 1.
            curve_engine_variable(engine_var_dmg, std::min(d, 1.0));
            curve_engine_variable(engine_var_p, p);
            curve_engine_variable(engine_var_temperature, t);
            curve_engine_variable(engine_var_epsp, epsp);
            curve_engine_variable(engine_var_sigy0, s0);
            curve_engine_variable(engine_var_rate, rv);
            curve_engine_variable(172, ebar);
            double sv = 0.0;
            load_curve(lcv, rv, sv);
            // Secant viscosity: a curve stress of 20 at a rate of 100 gives 0.2, which then scales
            // each component of the filtered rate.
            const double vis = sv / rv;
            for (int i = 0; i < 6; ++i) full[i] += vis * rate_t[i];
            if (young > 0.0 && rho > 0.0) viscous_acc = std::max(viscous_acc, vis / std::sqrt(2.0 * young * rho));
        }
    }

    // 10. Failure.
    const int mode = static_cast<int>(std::lround(parm[80]));
    bool broken = false;
    // Placed last because it must also wipe the stiffening and viscous parts. Pressure stays, and
    // only mode 1 counts the element as failed and flags the changed topology.
    if (parm[79] != 0.0 && d >= 1.0 && mode <= 1) {
        broken = true;
        for (int i = 0; i < 3; ++i) full[i] = -p;
        for (int i = 3; i < 6; ++i) full[i] = 0.0;
        if (mode == 1) {
            iglobal(w::topology_changed) = 1;
            ++failed;
        }
    }
    for (int i = 0; i < 6; ++i) stress[i] = full[i];

    // 11. State.
    hist[0] = epsp;
    hist[1] = d;
    hist[2] = d2;
    hist[3] = t;
    const double qe = broken ? 0.0 : q;
    // Stored energy per volume: volumetric p^2 / (2 kb), deviatoric q^2 / (6 g) and the stiffening
    // part. The guards drop a term whose modulus is not positive.
    hist[19] = 0.5 * ((kb > 0.0 ? p * p / kb : 0.0) + (g > 0.0 ? qe * qe / (3.0 * g) : 0.0)) + w;
}
