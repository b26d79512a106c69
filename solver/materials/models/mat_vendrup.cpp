// Type 52, dislocation-density model of metals at elevated temperature on
// solids: Taylor flow stress of a deformed and a recrystallised density mixed
// by the recrystallised fraction, storage, dynamic and static recovery,
// vacancy balances, and nucleation, growth and coarsening of new grains.
#include <algorithm>
#include <cmath>

#include "solver/materials/damage.h"
#include "solver/materials/mat_main_utils.h"
#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

// Molar gas constant in J/(mol K); the activation energies divided by kGas * t are therefore per
// mole and t is absolute.
constexpr double kGas = 8.3145;
constexpr double kPi = 3.14159265358979323846;

int nint(double x) { return static_cast<int>(std::lround(x)); }

double curve_or(double id, double x, double fallback) {
    const int c = nint(id);
    if (c == 0) return fallback;
    double y = 0.0;
    load_curve(c, x, y);
    return y;
}

// A density increment: never below 1 % of the initial density, never more
// than 10 % of the density lost in one step.
double limited(double drho, double rho, double rho0) {
    // Both steps can only raise drho, so the second cannot undo the floor. With rho = 100 and rho0
    // = 1000, a loss of 50 passes the floor of 10 but is cut to 10; with rho = 5 the increment is
    // at least +5.
    drho = std::max(drho, 0.01 * rho0 - rho);
    return drho < -0.1 * rho ? -0.1 * rho : drho;
}

}  // namespace

// Starts both densities and the accumulated density at parm[25] and both vacancy concentrations at
// their thermal equilibrium, so no vacancies anneal out before deformation or a temperature
// change.
void init_mat_vendrup(const double* parm, double* hist) {
    double t = hist[1] != 0.0 ? hist[1] : parm[74];
    // The rates divide by the temperature: room temperature when none is set.
    if (t == 0.0) t = 293.0;
    const double xv = std::exp(-parm[22] / (kGas * t));
    hist[1] = hist[16] = t;
    hist[4] = hist[5] = hist[6] = parm[25];
    hist[7] = hist[8] = xv;
    hist[9] = hist[10] = parm[11];
    hist[12] = parm[36];
    const double r0 = parm[11];
    // Exactly 1 in parm[36] marks a fully recrystallised start. The grain count then makes spheres
    // of radius r0 fill a unit volume, which agrees with the fraction computed in stage 5.
    hist[14] = parm[36] == 1.0 && r0 > 0.0 ? 3.0 / (4.0 * kPi * r0 * r0 * r0) : 0.0;
}

// Explicit update in six stages: most rates use the densities, vacancies and radii from the start
// of the step, while stage 5 works with the new densities, vacancies and temperature. History is
// written only at the end, so earlier stages can still read old values from hist.
void mat_vendrup(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                 int& failed) {
    const double rho = parm[0], sig0 = parm[6], at = parm[7], m = parm[8], rp = parm[9], fp = parm[10];
    const double r0 = parm[11], l0 = parm[12], l1 = parm[13], l2 = parm[14], omega = parm[15], kf = parm[16];
    const double kv1 = parm[17], kv2 = parm[18], m0 = parm[19], dm0 = parm[20], qm0 = parm[21], qv = parm[22];
    const double qmd = parm[23], qg = parm[24], rho0 = parm[25], rrec = parm[26], gam = parm[28], kg = parm[29];
    const double mg0 = parm[30], cd = parm[31], cm = parm[32], qn = parm[33], kn = parm[34], kr = parm[35];
    const double dt = rglobal(w::dt);
    double t = hist[1], epsp = hist[0], d = hist[2], d2 = hist[3];
    const double rho1 = hist[4], rho2 = hist[5], c1 = hist[7], c2 = hist[8], x = hist[12];
    double rm = hist[9];
    const double r = hist[10];

    // Stage 1: elasticity, length scales, yield.
    const double e = curve_or(parm[37], t, parm[1]), nu = curve_or(parm[38], t, parm[2]);
    const double g = e / (2.0 * (1.0 + nu)), k = e / (3.0 * (1.0 - 2.0 * nu));
    const double b = curve_or(parm[27], t, 0.0);
    const double ev = strain[0] + strain[1] + strain[2] - parm[70] * (t - parm[74]);
    double p = -k * ev;
    const double rt = kGas * t;
    const double dv = dm0 * std::exp(-(qm0 - qv) / rt);
    double a = 1.0 / (l1 * r0);
    // Particles shorten the slip length only once it has dropped below rp; the test uses the
    // density of the deformed part, but the term then enters both lengths.
    if (1.0 / (a + std::sqrt(rho1) / l2) < rp) a += fp / (l0 * rp);
    const double lam1 = 1.0 / (a + std::sqrt(rho1) / l2), lam2 = 1.0 / (a + std::sqrt(rho2) / l2);
    const double om = (stress[0] + stress[1] + stress[2]) / 3.0;
    const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
    double s[6];
    for (int i = 0; i < 3; ++i) s[i] = stress[i] - om + 2.0 * g * (deps[i] - dm);
    // Shear strain increments are engineering values, so g takes the place of 2g.
    for (int i = 3; i < 6; ++i) s[i] = stress[i] + g * deps[i];
    const double taylor = at * m * g * b;
    // The square roots are averaged by fraction, not the densities themselves.
    const double sy = sig0 + taylor * ((1.0 - x) * std::sqrt(rho1) + x * std::sqrt(rho2));
    double q = 0.0, dp0 = 0.0, dp = 0.0;
    int flag = 0;
    vonmises_1(g, sy, q, s, dp0, flag);

    // Stage 2: densities.
    double dr1, dr2, dacc = 0.0;
    if (flag) {
        const double climb = dm0 * std::exp(-(qm0 - qv - qmd) / rt) * m0 * g * b * b * b / t;
        // Recovery goes with the square of the density and with the vacancy concentration. The
        // last factor reduces it for particles and reaches zero where kf * fp equals sqrt(rho1) *
        // rp.
        const double rec1 = c1 * climb * rho1 * rho1 * (1.0 - kf * fp / (std::sqrt(rho1) * rp));
        const double rec2 = c2 * climb * rho2 * rho2 * (1.0 - kf * fp / (std::sqrt(rho2) * rp));
        const double store = m / (lam1 * b);
        // Predictor with the trial increment dp0, needed to estimate the hardened yield stress
        // sy1. Once vonmises_2 has given the final dp, the increments are formed again from the
        // old densities, so the prediction is replaced and not added to.
        dr1 = limited(store * dp0 - omega * rho1 * dp0 - rec1 * dt, rho1, rho0);
        dr2 = limited(store * dp0 - omega * rho2 * dp0 - rec2 * dt, rho2, rho0);
        const double sy1 = sig0 + taylor * ((1.0 - x) * std::sqrt(rho1 + dr1) + x * std::sqrt(rho2 + dr2));
        vonmises_2(sy, sy1, q, s, dp0, epsp, dp);
        dr1 = limited(store * dp - omega * rho1 * dp - rec1 * dt, rho1, rho0);
        dr2 = limited(store * dp - omega * rho2 * dp - rec2 * dt, rho2, rho0);
        // Storage alone, without recovery. The accumulated density in hist[6] thus measures how
        // much was ever stored, against which stage 5 compares what is left.
        dacc = store * dp;
    } else {
        // An elastic step neither stores nor recovers; it only lifts a density that lies below 1 %
        // of rho0.
        dr1 = std::max(0.0, 0.01 * rho0 - rho1);
        dr2 = std::max(0.0, 0.01 * rho0 - rho2);
    }

    // Stage 3: vacancies and heat.
    const double xv = std::exp(-qv / rt);
    // Derivative of the equilibrium concentration with temperature, times the temperature change
    // since the last call.
    const double dxv = qv / (rt * t) * xv * (t - hist[16]);
    // Deformation creates vacancies and diffusion removes them; the removal vanishes when c1
    // equals xv.
    const double c1n = c1 + kv1 * std::sqrt(rho1) * (b * dp - kv2 * c1 * dv * (c1 - xv) * dt) + dxv;
    const double c2n = c2 + kv1 * std::sqrt(rho2) * (b * dp - kv2 * c2 * dv * (c2 - xv) * dt) + dxv;
    const double rho1n = rho1 + dr1, rho2n = rho2 + dr2, accn = hist[6] + dacc;
    if (parm[71] != 0.0 && dp > 0.0 && rho > 0.0) t += parm[73] * eff_mises(s) * dp / (rho * parm[71]);

    // Stage 4: damage and failure.
    const int mode = nint(parm[80]);
    if (parm[79] != 0.0 && (d < 1.0 || mode > 1)) {
        double qd = eff_mises(s), rate = dt > 0.0 ? dp / dt : 0.0;
        damage_of_record(parm, d, d2, s, qd, p, strain, epsp, dp, rate, t, ev, nullptr, 0, 0.0);
    }
    // Up to mode 1 full damage removes the deviator and leaves the pressure; higher modes keep
    // calling the damage model.
    if (d >= 1.0 && mode <= 1) {
        for (double& v : s) v = 0.0;
        if (mode == 1) ++failed;
    }

    // Stage 5: recrystallisation.
    const double rtn = kGas * t;
    const double mg = mg0 * std::exp(-(qm0 - qv - qg) / rtn);
    // Near 1 while little of the stored density has recovered, and falling as recovery proceeds,
    // so ge rises towards gam.
    const double f = accn > 0.0 ? std::pow(rho1n / accn, cm) : 0.0;
    const double ge = gam * (1.0 - f);
    // Coarsening stops when particles hold the boundaries, for positive gam at r = rp / (1.2 *
    // fp).
    const double drg = kg * mg * c2n * std::max(gam / r - 1.2 * gam * fp / rp, 0.0) * dt;
    // Net driving pressure: stored energy above rrec plus boundary energy, less boundary curvature
    // and particle drag.
    const double pd = cd * g * b * b * (rho1n - rrec) + ge / lam1 - gam / r - 1.5 * ge * fp / rp;
    // Coarsening at constant volume: n * r^3 stays fixed, so the relative loss in count is three
    // times the relative gain in radius.
    const double dnc = 3.0 * hist[14] * drg / r;
    // Nuclei form only when ge exceeds three quarters of gam and the driving pressure is positive,
    // in proportion to the material not yet recrystallised.
    const double dn = (gam > 0.0 && ge / gam > 0.75 && pd > 0.0)
                          ? kn * (1.0 - x) / ((4.0 * kPi / 3.0) * rm * lam1 * lam1) * std::exp(-qn / rtn) * dt
                          : 0.0;
    double ng = hist[14] - dnc, nn = hist[15] + dn;
    const double ntot = ng + nn;
    const double nmax = (1.0 - x) / ((4.0 * kPi / 3.0) * rm * r * r) * (1.0 + std::exp(epsp) + std::exp(-epsp));
    // Nuclei beyond the number that fits on the remaining deformed grains count as impinged and
    // move to ng; ntot is unchanged.
    if (nn > nmax) {
        ng += nn - nmax;
        nn = nmax;
    }
    // Mean radius change: coarsening and growth weighted by grain number, plus the shift caused by
    // adding dn nuclei of radius lam1 at equal total volume.
    const double dr = ntot > 0.0 ? (ng / ntot) * drg + (nn / ntot) * 0.5 * kr * mg * (c1n + c2n) * std::max(pd, 0.0) * dt +
                                       (lam1 * lam1 * lam1 - r * r * r) / (3.0 * r * r * ntot) * dn
                                 : 0.0;
    const double rn = r + dr;
    // The fraction cannot shrink within a cycle, even if grain loss lowers the computed volume.
    const double xn = std::max((4.0 * kPi / 3.0) * rn * rn * rn * ntot, x);
    const double xs = xn <= 0.999 ? xn : 1.0, dx = xn <= 0.999 ? xn - x : 1.0 - x;
    // Newly recrystallised material enters with density rrec. With dx = 0.1, xs = 0.3, rrec = 10
    // and rho2n = 50 the mean is 16 / 0.4 = 40.
    const double mix = dx + xs > 0.0 ? (rrec * dx + rho2n * xs) / (dx + xs) : rho2n;
    double out_rho1 = rho1n, out_rho2 = mix, out_c1 = c1n, v11 = rn, v12 = lam1, out_x = xn;
    // A cycle is complete and flow continues: the recrystallised material becomes the deformed one
    // with its density, vacancies and radius, and the fraction and grain counts restart at zero.
    if (xn > 0.999 && flag) {
        out_rho1 = mix;
        out_rho2 = rho0;
        out_c1 = c2n;
        rm = rn;
        out_x = 0.0;
        ng = nn = 0.0;
        v11 = lam1;
        v12 = lam2;
    } else if (xn > 0.999) {
        // Fully recrystallised without plastic flow: the deformed grain
        // radius stays until the next plastic step starts a new cycle.
        out_x = 1.0;
    } else if (xn > 0.0) {
        // Incremental form of r0 * cbrt(1 - x). At xn = 0.875 the power is 4. This branch has xn
        // at or below 0.999, which keeps the power finite.
        rm -= (r0 / 3.0) * dx * std::pow(1.0 - xn, -2.0 / 3.0);
    } else {
        out_x = 0.0;
        out_rho2 = rho0;
        v11 = lam1;
        v12 = lam2;
    }

    // Stage 6: output.
    for (int i = 0; i < 3; ++i) stress[i] = s[i] - p;
    for (int i = 3; i < 6; ++i) stress[i] = s[i];
    hist[0] = epsp;
    hist[1] = hist[16] = t;
    hist[2] = d;
    hist[3] = d2;
    hist[4] = out_rho1;
    hist[5] = out_rho2;
    hist[6] = accn;
    hist[7] = out_c1;
    hist[8] = c2n;
    hist[9] = rm;
    hist[10] = v11;
    hist[11] = v12;
    hist[12] = out_x;
    hist[14] = ng;
    hist[15] = nn;
}
