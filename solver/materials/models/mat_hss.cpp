// Type 50, high-strength steel on solids: power-law hardening with
// temperature-dependent constants and a pressure term, softening by a
// filtered plastic strain scaled by the element size, a von Mises or
// Hosford-type surface, and a viscous stress of a filtered deviatoric rate.
// The deviator is 2 G times an accumulated elastic deviatoric strain.
#include <algorithm>
#include <cmath>

#include "solver/materials/damage.h"
#include "solver/materials/mat_main_utils.h"
#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

int nint(double x) { return static_cast<int>(std::lround(x)); }

double curve_or(double id, double x, double fallback) {
    const int c = nint(id);
    if (c == 0) return fallback;
    double y = 0.0;
    load_curve(c, x, y);
    return y;
}

// Yield stress as a function of plastic strain, with temperature, softening and pressure frozen
// for the step, so that it can be evaluated at several strains during one return.
struct Yield {
    double a, b, n, fs, triax, c14, p;
    // Yield stress at plastic strain e.
    double operator()(double e) const {
        const double jc = (b * std::pow(std::max(e, 0.0), n) + a) * fs;
        // Nonzero only where three times the pressure exceeds the hardening stress. For a = 400, b
        // = 0, fs = 1, triax = 0.1 and c14 = 0, p = 100 gives 400 + 0.1 * 700 = 470, and p = -200
        // gives 400.
        const double t = std::max(0.0, 3.0 * p - jc);
        return jc + triax * std::max(0.0, jc + 3.0 * p) + c14 * t * t;
    }
};

}  // namespace

void init_mat_hss(const double* parm, double* hist, double mean_volume) {
    const double a0 = curve_or(parm[32], parm[74], parm[6]);
    if (hist[1] == 0.0) hist[1] = parm[74];
    if (hist[23] == 0.0) hist[23] = 1.0;
    // hist[5] doubles as the mark of an initialised point. Without this guard a second call would
    // divide the ratio in hist[21] by a0 again.
    if (hist[5] == 0.0) {
        // Element size relative to parm[19]: a mean volume of 8 and a reference length of 1 give
        // 2, which doubles the softening exponent.
        hist[20] = parm[19] != 0.0 ? std::cbrt(std::max(mean_volume, 0.0)) / parm[19] : 1.0;
        // A nonzero entry is an initial yield stress and becomes a ratio: 440 over a0 = 400 gives
        // 1.1. It scales the constant a only, whereas hist[23] scales b too.
        hist[21] = (hist[21] != 0.0 && a0 != 0.0) ? hist[21] / a0 : 1.0;
        hist[5] = hist[21] * hist[23] * (1.0 + parm[11]) * a0;
    }
}

void mat_hss(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
             double volume, double& decay_acc, double& viscous_acc, int& failed) {
    const double rho = parm[0], c = parm[9], cdec = parm[10], eps0s = parm[15], csoft = parm[16];
    const double etas = parm[17], tmax = parm[18], crate = parm[22], edot0 = parm[23], chi = parm[73], t0 = parm[74];
    const double dt = rglobal(w::dt);
    double epsp = hist[0], t = hist[1], d = hist[2], d2 = hist[3], es = hist[6];
    // r and e point into the history: the filtered deviatoric strain rate in words 8 to 13 and the
    // elastic deviatoric strain in words 14 to 19. Writing to them updates the state at once.
    double* r = hist + 8;
    double* e = hist + 14;

    // Softening starts at eps0s and tends to 1 - etas. With etas = 0.4 and an exponent of -1 the
    // factor is 0.747. It uses es from the previous step, so it stays constant during the return.
    const double fs = es < eps0s ? 1.0 : 1.0 - etas * (1.0 - std::exp(-csoft * hist[20] * (es - eps0s)));
    const double young = curve_or(parm[30], t, parm[1]);
    const double nu = curve_or(parm[31], t, parm[2]);
    const double cp = curve_or(parm[77], t, parm[71]);
    Yield y;
    // Variable 24 scales the whole flow stress (a random flow-stress factor).
    y.a = std::max(curve_or(parm[32], t, parm[6]), 1e-20) * hist[21] * hist[23];
    y.b = std::max(curve_or(parm[33], t, parm[7]), 0.0) * hist[23];
    y.n = curve_or(parm[34], t, parm[8]);
    y.fs = fs;
    y.triax = parm[11];
    y.c14 = parm[13];
    const double g = young / (2.0 * (1.0 + nu)), k = young / (3.0 * (1.0 - 2.0 * nu));
    double ev = strain[0] + strain[1] + strain[2];
    if (nint(parm[76]) != 0)
        ev += 3.0 * (curve_or(parm[76], t0, 0.0) - curve_or(parm[76], t, 0.0));
    else
        ev -= parm[70] * (t - t0);
    double p = -k * ev;
    y.p = p;

    const int mode = nint(parm[80]);
    double s[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    // A point that has already failed skips the update and keeps its strain state; s stays zero.
    if (!(hist[4] >= 1.0 && mode <= 1)) {
        const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
        // Shear is halved to tensor components, so 2 G serves all six.
        const double de[6] = {deps[0] - dm, deps[1] - dm, deps[2] - dm, 0.5 * deps[3], 0.5 * deps[4], 0.5 * deps[5]};
        for (int i = 0; i < 6; ++i) {
            e[i] += de[i];
            // Built from the whole elastic strain, so a modulus that changes with temperature
            // rescales the existing stress as well.
            s[i] = 2.0 * g * e[i];
        }
        const double w = cdec > 0.0 && dt > 0.0 ? std::exp(-dt / cdec) : 0.0;
        for (int i = 0; i < 6; ++i) r[i] = (1.0 - w) * (dt > 0.0 ? de[i] / dt : 0.0) + w * r[i];
        decay_acc = w;
        double rate = eff_strain_rate(r);
        const double ref = std::sqrt(2.0 * young * rho);
        const int vcurve = nint(parm[35]);
        double sv, term;
        if (vcurve != 0 && rate != 0.0) {
            sv = curve_or(vcurve, rate, 0.0);
            // Slope of the viscous curve from a forward step of 1 percent in rate, over the same
            // reference as the constant coefficient below.
            term = ref > 0.0 ? (curve_or(vcurve, 1.01 * rate, 0.0) - sv) / (ref * 0.01 * rate) : 0.0;
        } else {
            sv = c * rate;
            term = ref > 0.0 ? c / ref : 0.0;
        }
        viscous_acc = std::max(viscous_acc, term);

        const double sy = y(epsp);
        // Rounds the exponent to an even number: 5 becomes 6, 7.2 becomes 8, and anything from 0
        // to just under 1 becomes 0, which selects von Mises.
        const int nh = 2 * static_cast<int>(std::lround(parm[12] / 2.0));
        double q = 0.0, dp0 = 0.0, dp = 0.0, lam[3];
        int flag = 0;
        if (nh == 0)
            vonmises_1(g, sy, q, s, dp0, flag);
        else
            tresca_1(nh, g, sy, q, s, lam, dp0, flag);
        if (flag) {
            const double sy1 = y(epsp + dp0);
            const bool with_rate = crate != 0.0 && dt > 1e-20;
            if (nh == 0) {
                if (with_rate) {
                    // The search starts from the filtered rate; the viscous
                    // stress and the damage keep that rate.
                    double prate = rate;
                    vonmises_2_rate(g, sy, sy1, q, s, epsp, dp, crate, edot0, 0.0, dt, prate);
                } else {
                    vonmises_2(sy, sy1, q, s, dp0, epsp, dp);
                }
            } else {
                const double h = (sy1 - sy) / dp0;
                int count = 0;
                if (with_rate) {
                    double prate = dp0 / dt;
                    tresca_2_rate(nh, g, sy, h, q, s, lam, dp0, epsp, dp, crate, edot0, dt, prate, count);
                } else {
                    tresca_2(nh, g, sy, h, q, s, lam, epsp, dp, count);
                }
            }
            if (cp != 0.0 && rho > 0.0) t += chi * q * dp / (rho * cp);
            // The elastic strain is rebuilt from the returned deviator before the viscous stress
            // is added; otherwise that stress would be stored as elastic strain and return in the
            // next step.
            for (int i = 0; i < 6; ++i) e[i] = s[i] / (2.0 * g);
        }
        hist[5] = y(epsp);
        if (eps0s != 0.0 && t < tmax && parm[14] != 0.0 && dt > 0.0) {
            // A steady plastic rate drives es towards tau times that rate, so softening needs a
            // sustained rate above parm[14]. With eps0s = 0.01 and parm[14] = 100, a rate of 200
            // leads to 0.02. The maximum below keeps es from falling.
            const double tau = eps0s / parm[14];
            const double x = std::exp(-dt / tau);
            es = std::max(es, tau * (1.0 - x) * dp / dt + x * es);
        }
        // sv acts along the filtered rate; a zero rate has no direction and would divide by zero.
        if (rate > 0.0)
            for (int i = 0; i < 6; ++i) s[i] += sv * r[i] / rate;
        if (parm[79] != 0.0) {
            double qd = eff_mises(s);
            damage_of_record(parm, d, d2, s, qd, p, strain, epsp, dp, rate, t, ev, nullptr, nint(hist[22]), volume);
            hist[4] = std::max(d, d2);
        }
    }
    hist[7] = 1.0 - fs;
    if (hist[4] >= 1.0 && mode <= 1) {
        for (double& v : s) v = 0.0;
        if (mode == 1) ++failed;
        // With this option a failed point keeps compression but no tension, since p is positive in
        // compression.
        if (nint(parm[26]) == 1) p = std::max(p, 0.0);
    }
    for (int i = 0; i < 3; ++i) stress[i] = s[i] - p;
    for (int i = 3; i < 6; ++i) stress[i] = s[i];
    hist[0] = epsp;
    hist[1] = t;
    hist[2] = d;
    hist[3] = d2;
    hist[6] = es;
}
