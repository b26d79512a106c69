// Type 57, Steinberg-Guinan: shear modulus, yield stress and melting
// temperature depending on pressure, compression and temperature. The model
// returns the deviatoric stress over the pressure of the step's start; the
// part's Gruneisen equation of state sets the pressure after it.
#include <algorithm>
#include <cmath>

#include "solver/materials/damage.h"
#include "solver/materials/mat_main_utils.h"
#include "solver/materials/mat_models.h"
#include "solver/materials/models/thermal_card.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"

namespace {

// Record slots (1-based) as 0-based offsets.
struct SgCard {
    // Initialised from 0-based record offsets, so g0, k0 and gamma0 come from slots 196, 197 and
    // 199, far from the other card values. Adding a field means adding it to the constructor's
    // list too.
    double rho0, y0, ymax, beta, n, epsi, dgdp, dgdt, dydp, t0, tm0, a, g0, k0, gamma0;
    explicit SgCard(const double* p)
        : rho0(p[0]), y0(p[6]), ymax(p[7]), beta(p[8]), n(p[9]), epsi(p[10]), dgdp(p[11]), dgdt(p[12]),
          dydp(p[13]), t0(p[14]), tm0(p[15]), a(p[16]), g0(p[196]), k0(p[197]), gamma0(p[199]) {}
};

}  // namespace

// Evaluates shear modulus, yield stress and melting temperature at one state. A nonzero status
// names the first failed group: 1 density, 2 volumes, 3 moduli or gamma0, 4 temperatures, 5
// hardening data. The three results then stay zero, so callers must test status before using them.
void sg_properties(double v, double v0, double p, double t, double eps, const double* parm, double& g, double& sy,
                   double& tmelt, int& status) {
    const SgCard c(parm);
    g = sy = tmelt = 0.0;
    status = 0;
    // Written as !(x > 0) rather than x <= 0, so a NaN is rejected here as well.
    if (!(c.rho0 > 0.0)) status = 1;
    else if (!(v > 0.0) || !(v0 > 0.0)) status = 2;
    else if (!(c.g0 > 0.0) || !(c.k0 > 0.0) || !(c.gamma0 > 0.0)) status = 3;
    else if (t < 0.0 || !(c.t0 > 0.0) || c.t0 >= c.tm0) status = 4;
    else if (!(c.y0 > 0.0) || c.y0 > c.ymax || c.beta < 0.0 || c.n < 0.0 || c.epsi < 0.0 || eps < 0.0 || c.a < 0.0)
        status = 5;
    if (status != 0) return;
    const double h = 1.0 + c.beta * (eps + c.epsi);
    if (!(h > 0.0)) {
        status = 5;
        return;
    }
    // eta is the compression: v = 0.8 v0 gives eta = 1.25, and w = cbrt(0.8), about 0.93, weakens
    // the pressure terms of g and sy.
    const double eta = v0 / v;
    const double w = std::cbrt(1.0 / eta);
    g = std::max(c.g0 + c.dgdp * p * w + c.dgdt * (t - c.t0), 0.0);
    // ymax caps the work hardening alone. The pressure and temperature factor is applied
    // afterwards, so sy can still exceed ymax under high pressure.
    const double hardened = std::min(c.y0 * std::pow(h, c.n), c.ymax);
    sy = std::max((1.0 + (c.dydp / c.y0) * p * w + (c.dgdt / c.g0) * (t - c.t0)) * hardened, 0.0);
    // At eta = 1 both factors are one and tmelt equals tm0.
    tmelt = c.tm0 * std::exp(2.0 * c.a * (1.0 - 1.0 / eta)) * std::pow(eta, 2.0 * (c.gamma0 - c.a - 1.0 / 3.0));
}

// Checks a card and returns the first failing condition, or 0. These codes are numbered
// differently from the status of sg_properties; the two must not be mixed.
int sg_card_status(const double* parm) {
    const SgCard c(parm);
    if (c.rho0 <= 0.0) return 1;
    if (c.g0 <= 0.0) return 2;
    if (c.k0 <= 0.0) return 3;
    if (std::lround(parm[4]) == 0 || std::lround(parm[119]) == 0) return 4;
    if (std::lround(parm[5]) == 0) return 5;
    if (c.y0 <= 0.0 || c.y0 > c.ymax || c.beta < 0.0 || c.n < 0.0 || c.epsi < 0.0 || c.a < 0.0) return 6;
    if (c.t0 <= 0.0 || c.t0 >= c.tm0) return 7;
    if (parm[71] <= 0.0 && std::lround(parm[77]) == 0) return 8;
    return 0;
}

// A zero temperature or hist[5] counts as unset and is filled from the card, so preset values
// survive. hist[6] receives the yield stress at zero pressure and reference volume, including an
// initial plastic strain in hist[0].
void init_mat_steinberg_guinan(const double* parm, double* hist) {
    const SgCard c(parm);
    if (hist[2] == 0.0) hist[2] = c.t0;
    if (hist[5] == 0.0) hist[5] = c.y0;
    const double t = hist[2], epsp = hist[0];
    const double h = 1.0 + c.beta * (c.epsi + epsp);
    const bool valid = c.rho0 > 0.0 && c.g0 > 0.0 && c.k0 > 0.0 && c.gamma0 > 0.0 && t >= 0.0 && c.t0 > 0.0 &&
                       c.t0 < c.tm0 && c.y0 > 0.0 && c.y0 <= c.ymax && c.beta >= 0.0 && c.n >= 0.0 &&
                       c.epsi >= 0.0 && epsp >= 0.0 && c.a >= 0.0 && h > 0.0 && t < c.tm0 &&
                       c.g0 + c.dgdt * (t - c.t0) > 0.0;
    hist[6] = valid ? std::max((1.0 + (c.dgdt / c.g0) * (t - c.t0)) * std::min(c.y0 * std::pow(h, c.n), c.ymax), 0.0)
                    : 0.0;
}

void mat_steinberg_guinan(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                          double v, double v0, double& shear_acc, int& failed) {
    const double dt = rglobal(w::dt);
    double p = -(stress[0] + stress[1] + stress[2]) / 3.0;
    double s[6] = {stress[0] + p, stress[1] + p, stress[2] + p, stress[3], stress[4], stress[5]};
    double epsp = hist[0], rate = hist[1], t = hist[2], d = hist[3], d2 = hist[4];
    // Leaves through the failure path with zero stress. The history is written back at the end of
    // the update, so apart from hist[6] it keeps the values of the previous step.
    auto fail = [&]() {
        for (int i = 0; i < 6; ++i) stress[i] = 0.0;
        hist[6] = 0.0;
        ++failed;
    };
    double g = 0.0, sy = 0.0, tmelt = 0.0;
    int status = 0;
    sg_properties(v, v0, p, t, epsp, parm, g, sy, tmelt, status);
    if (status != 0) return fail();

    const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
    // Shear increments arrive as engineering strains; halving them makes 2 g de correct for all
    // six components.
    const double de[6] = {deps[0] - dm, deps[1] - dm, deps[2] - dm, 0.5 * deps[3], 0.5 * deps[4], 0.5 * deps[5]};
    // Smooths the rate, with a tenth of the new value: an old rate of 100 and a current one of 200
    // give 110. A zero time step keeps the old rate.
    if (dt > 0.0) rate = 0.1 * eff_strain_rate(de) / dt + 0.9 * rate;

    double ev = mat_thermal::volumetric_strain(strain, parm, t);
    ev += hist[7];

    double q = 0.0, dp = 0.0;
    double yield = 0.0;
    bool melted = tmelt <= t || g <= 0.0;
    if (!melted) {
        shear_acc = std::max(shear_acc, g);
        for (int i = 0; i < 6; ++i) s[i] += 2.0 * g * de[i];
        double dp0 = 0.0;
        int plastic = 0;
        vonmises_1(g, sy, q, s, dp0, plastic);
        yield = sy;
        if (plastic) {
            double g1 = 0.0, sy1 = 0.0, tm1 = 0.0;
            // The yield stress at the trial increment dp0 gives vonmises_2 a second point on the
            // hardening curve beside sy.
            sg_properties(v, v0, p, t, epsp + dp0, parm, g1, sy1, tm1, status);
            if (status != 0) return fail();
            vonmises_2(sy, sy1, q, s, dp0, epsp, dp);
            const double cp = mat_thermal::heat_capacity(parm, t);
            if (!(cp > 0.0)) return fail();
            const double eta = v0 / v;
            // Plastic work heats the point; eta * parm[0] is the current density. With factor 0.9,
            // q = 3.2e8, dp = 0.01, density 8000 and heat capacity 400 the rise is 0.9.
            t += parm[73] * q * dp / (eta * parm[0] * cp);
            // Repeated with the new temperature and plastic strain, because the heating itself may
            // melt the point. In that case the temperature is held at the melting value.
            sg_properties(v, v0, p, t, epsp, parm, g1, sy1, tm1, status);
            if (status != 0) return fail();
            if (tm1 <= t || g1 <= 0.0) {
                t = std::min(t, tm1);
                melted = true;
            } else {
                yield = sy1;
            }
        }
    }
    if (melted) {
        // A melted point carries no shear. dp and q are cleared before the damage call, while the
        // accumulated plastic strain is kept.
        for (double& si : s) si = 0.0;
        yield = 0.0;
        dp = 0.0;
        q = 0.0;
    }
    if (parm[79] != 0.0) damage_of_record(parm, d, d2, s, q, p, strain, epsp, dp, rate, t, ev, nullptr, 0, v);
    const int mode = static_cast<int>(std::lround(parm[80]));
    // Full damage removes the deviator for modes below 2 but leaves the pressure term; mode 1 also
    // counts the point as failed.
    if (parm[79] != 0.0 && d >= 1.0 && mode < 2) {
        for (double& si : s) si = 0.0;
        if (mode == 1) ++failed;
    }
    for (int i = 0; i < 3; ++i) stress[i] = s[i] - p;
    for (int i = 3; i < 6; ++i) stress[i] = s[i];
    hist[0] = epsp;
    hist[1] = rate;
    hist[2] = t;
    hist[3] = d;
    hist[4] = d2;
    hist[6] = yield;
}
