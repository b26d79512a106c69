// Elastic solids with their own damage descriptions, stress from the total
// strain. Type 43: core of a metal-fibre-metal sandwich sheet, elastic in
// material axes with stretch stiffening, strain-driven softening and a glued
// gap through the thickness. Type 47: glass, linear elastic with a filtered
// viscous stress and a time-dependent damage counter driven by the largest
// principal stress and by the stress intensity of a surface flaw.
#include <algorithm>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"

namespace {

constexpr double kPi = 3.141592653589793;

}  // namespace

void init_mat_hybrix(double* parm, double* hist, double& shear, double& bulk) {
    // Turns a closure fraction into logarithmic strain, the measure compared with e[2] later: 0.2
    // becomes 0.223. The fraction has to be below 1.
    parm[14] = -std::log(1.0 - parm[7]);
    if (parm[11] == 0.0) parm[11] = 1e20;
    if (parm[13] == 0.0) parm[13] = 1e20;
    cross(hist, hist + 3, hist + 6);
    // Unset axes give a zero third axis as well, so the test can follow the cross product and fill
    // in the global axes.
    if (hist[0] == 0.0 && hist[3] == 0.0 && hist[6] == 0.0) hist[0] = hist[4] = hist[8] = 1.0;
    shear = (1.0 + parm[9]) * parm[196] + parm[6];
    bulk = parm[197] + parm[6];
}

void mat_hybrix(const double* strain, double* stress, double* hist, double volume, const double* parm) {
    const double g = parm[196], k = parm[197];
    const double half[6] = {strain[0], strain[1], strain[2], 0.5 * strain[3], 0.5 * strain[4], 0.5 * strain[5]};
    double e[6];
    transform_tensor2(half, hist, e, 1);
    const double ev = e[0] + e[1] + e[2];
    double pe[3];
    eigval_3x3_symm(e, pe);
    const double emax = std::max({pe[0], pe[1], pe[2]});
    // The strains are taken as logarithmic, so exp(2e) is a squared stretch. Strains 0.1, -0.05,
    // -0.05 give 1.005, and only the part above 1 stiffens.
    const double lrms = std::sqrt((std::exp(2.0 * pe[0]) + std::exp(2.0 * pe[1]) + std::exp(2.0 * pe[2])) / 3.0);
    const double geff = g * (1.0 + parm[9] * std::max(lrms - 1.0, 0.0));
    const double d_old = hist[11];
    double d = d_old;
    // Rises linearly between the two strains and does not heal: limits 0.05 and 0.15 with emax
    // 0.10 give d = 0.5, hence f = 0.75.
    if (emax > parm[10]) d = std::min(std::max((emax - parm[10]) / (parm[11] - parm[10]), d_old), 1.0);
    double s = hist[12];
    if (e[2] < 0.0) s = std::min(std::max(s, parm[12] * (-e[2]) / parm[13]), parm[12]);
    const double f = std::max(1.0 - d * d, 0.01);
    double sp[6];
    for (int c = 0; c < 3; ++c) sp[c] = 2.0 * geff * f * (e[c] - ev / 3.0) + k * f * ev;
    for (int c = 3; c < 6; ++c) sp[c] = 2.0 * geff * f * e[c];
    if (e[2] < 0.0) {
        const double closure = -e[2], gc = parm[14], beta = parm[8], kg = (1.0 - s) * parm[6];
        // Both branches give kg * gc / (beta + 1) at closure = gc, with slope kg, so the gap
        // pressure has no jump or kink there.
        if (closure < gc)
            sp[2] -= kg * std::pow(closure, beta + 1.0) / ((beta + 1.0) * std::pow(gc, beta));
        else
            sp[2] -= kg * (closure - gc + gc / (beta + 1.0));
    }
    // Energy is added only when d grows. The shears carry no factor 0.5, since each tensor shear
    // counts twice.
    if (d - d_old > 0.0)
        hist[9] += (0.5 * (e[0] * sp[0] + e[1] * sp[1] + e[2] * sp[2]) + e[3] * sp[3] + e[4] * sp[4] + e[5] * sp[5]) *
                   (d - d_old) * volume;
    transform_tensor2(sp, hist, stress, 0);
    hist[11] = d;
    hist[12] = s;
}

double glass_flaw_factor(double x) {
    const double a = 1.13 - 0.09 * x, b = std::sqrt(1.0 + 1.464 * std::pow(x, 1.65));
    double y = 0.0;
    // Takes the largest factor along the flaw front, sampled by degree. A ratio of 0 gives 1.13 at
    // 90 degrees; a ratio of 1 gives 1.1 * 1.04 / 1.57 = 0.73 at 0 degrees.
    for (int deg = 0; deg <= 90; ++deg) {
        const double phi = static_cast<double>(static_cast<float>(deg)) * kPi / 180.0;
        const double s = std::sin(phi), c = std::cos(phi);
        y = std::max(y, (1.0 + 0.1 * (1.0 - s) * (1.0 - s)) * a * std::pow(x * x * c * c + s * s, 0.25) / b);
    }
    return y;
}

void init_mat_glass(const double* parm, double* hist, double& shear, double& bulk, double& viscous) {
    // hist[11] comes in as the shape ratio and leaves as the factor, so this must run just once
    // for a point.
    hist[11] = hist[7] == 0.0 ? 0.0 : glass_flaw_factor(hist[11]);
    shear = parm[196];
    bulk = parm[197];
    const double er = 2.0 * parm[1] * parm[0];
    viscous = er > 0.0 ? parm[6] / std::sqrt(er) : 0.0;
}

void mat_glass(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
               double& decay) {
    const double g = parm[196], k = parm[197], dt = rglobal(w::dt);
    const double ev = strain[0] + strain[1] + strain[2];
    for (int c = 0; c < 3; ++c) stress[c] = k * ev + 2.0 * g * (strain[c] - ev / 3.0);
    for (int c = 3; c < 6; ++c) stress[c] = g * strain[c];
    double d = hist[0];
    auto grow = [&](double ratio) {
        // With a time constant the growth follows load and time: dt 1e-6, parm[10] 1e-3, ratio 1.5
        // and exponent 2 add 0.00225. Without one, d goes up by one per exceeded limit, and both
        // tests can do so in one step.
        if (parm[10] != 0.0)
            d += dt / parm[10] * std::pow(ratio, parm[11]);
        else
            d = std::trunc(static_cast<double>(static_cast<float>(d + 1.0)));
    };
    double ps[3];
    // Both tests see the elastic stress alone; the viscous part is added after them.
    eigval_3x3_symm(stress, ps);
    const double smax = std::max({ps[0], ps[1], ps[2]});
    if (smax > parm[8]) grow(smax / parm[8]);
    double ki = 0.0;
    if (hist[7] > 0.0) {
        const double* n = hist + 8;
        const double sn = n[0] * (stress[0] * n[0] + stress[3] * n[1] + stress[5] * n[2]) +
                          n[1] * (stress[3] * n[0] + stress[1] * n[1] + stress[4] * n[2]) +
                          n[2] * (stress[5] * n[0] + stress[4] * n[1] + stress[2] * n[2]);
        // Compression across the flaw counts as zero. Stress 30 MPa, factor 1.12 and depth 1e-4 m
        // give about 0.6 MPa root metre.
        ki = std::max(sn * hist[11] * std::sqrt(kPi * hist[7]), 0.0);
        if (ki > parm[9]) grow(ki / parm[9]);
    }
    if (parm[6] > 0.0 && dt > 0.0) {
        // Share of the old viscous stress that is kept: 0.368 for dt = parm[7], and none without a
        // time constant.
        const double f = parm[7] != 0.0 ? std::exp(-dt / parm[7]) : 0.0;
        // The deviatoric rate as a tensor (half the stored engineering
        // shears), so the viscous stress is the same in every frame.
        const double m = (deps[0] + deps[1] + deps[2]) / (3.0 * dt);
        for (int c = 0; c < 6; ++c) {
            const double r = c < 3 ? deps[c] / dt - m : 0.5 * deps[c] / dt;
            hist[1 + c] = f * hist[1 + c] + 2.0 * parm[6] * (1.0 - f) * r;
            stress[c] += hist[1 + c];
        }
        decay = f;
    }
    hist[0] = d;
    hist[12] = ki;
}
