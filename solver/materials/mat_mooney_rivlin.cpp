// Type 28, Mooney-Rivlin rubber on solids: deviatoric response from the left
// Cauchy-Green tensor, linear pressure from the volumetric strain, and up to
// ten viscous terms whose dissipation heats the point.
#include <algorithm>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"

namespace {

// Each term takes a pair in parm, from parm[8] and parm[9] on, and six slots in hist, so ten terms
// fill hist[0] to hist[59] and the scalars begin at hist[60].
constexpr int kTerms = 10;

// Curve numbers are stored as doubles, hence the rounding. Number 0 selects the constant parm[71].
// A result of zero makes the caller skip the heating.
double heat_capacity(const double* parm, double t) {
    const int32_t curve = static_cast<int32_t>(std::lround(parm[77]));
    if (curve == 0) return parm[71];
    double cp = 0.0;
    load_curve(curve, t, cp);
    return cp;
}

// Mechanical volumetric strain: total strain minus the thermal expansion.
double volumetric_strain(const double* strain, const double* parm, double t) {
    double ev = strain[0] + strain[1] + strain[2];
    const double tref = parm[74];
    const int32_t curve = static_cast<int32_t>(std::lround(parm[76]));
    if (curve != 0) {
        double c0 = 0.0, c1 = 0.0;
        load_curve(curve, tref, c0);
        load_curve(curve, t, c1);
        // The curve value acts as a linear thermal strain, so its change since tref counts three
        // times: 0.001 at tref and 0.003 at t take 0.006 off ev.
        ev += 3.0 * (c0 - c1);
    } else {
        ev -= parm[70] * (t - tref);
    }
    return ev;
}

}  // namespace

void mooney_rivlin_deviator(const double* f, double c10, double c01, double* s) {
    // B = F F^T, F stored column by column: F(r, c) = f[3c + r].
    double b[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            b[r][c] = f[r] * f[c] + f[3 + r] * f[3 + c] + f[6 + r] * f[6 + c];
    const double j = f[0] * (f[4] * f[8] - f[7] * f[5]) - f[3] * (f[1] * f[8] - f[7] * f[2]) +
                     f[6] * (f[1] * f[5] - f[4] * f[2]);
    // The negated test also catches a NaN J. The deviator is then zero, but the caller still adds
    // its pressure.
    if (!(j > 1e-20)) {
        for (int i = 0; i < 6; ++i) s[i] = 0.0;
        return;
    }
    // Cofactor inverse of B; det B = J^2.
    double bi[3][3];
    bi[0][0] = b[1][1] * b[2][2] - b[1][2] * b[2][1];
    bi[1][1] = b[0][0] * b[2][2] - b[0][2] * b[2][0];
    bi[2][2] = b[0][0] * b[1][1] - b[0][1] * b[1][0];
    bi[0][1] = bi[1][0] = b[0][2] * b[2][1] - b[0][1] * b[2][2];
    bi[1][2] = bi[2][1] = b[0][2] * b[1][0] - b[0][0] * b[1][2];
    bi[0][2] = bi[2][0] = b[0][1] * b[1][2] - b[0][2] * b[1][1];
    const double j23 = std::cbrt(j * j);
    // bi holds cofactors not yet divided by det B, so c2 carries the 1 / J^2. With J = 8, j23 is
    // 4, c1 is c10 / 2 and c2 is c01 / 8.
    const double c1 = 2.0 * c10 / j23, c2 = 2.0 * c01 * j23 / (j * j);
    // Kirchhoff deviator dev(c1 Bbar - c2 Bbar^-1), divided by J for the
    // Cauchy stress the element forces integrate over the current volume.
    double t[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t[r][c] = c1 * b[r][c] - c2 * bi[r][c];
    const double m = (t[0][0] + t[1][1] + t[2][2]) / 3.0;
    s[0] = (t[0][0] - m) / j;
    s[1] = (t[1][1] - m) / j;
    s[2] = (t[2][2] - m) / j;
    s[3] = t[0][1] / j;
    s[4] = t[1][2] / j;
    s[5] = t[2][0] / j;
}

void init_mat_mooney_rivlin(const double* parm, double* hist, double volume, double& damping) {
    // tau becomes the shortest time among the terms with a nonzero coefficient, and each
    // coefficient is weighted by tau over its own time: 2 and 4 with times 0.1 and 0.4 give 2 + 1
    // = 3.
    double tau = 1e20;
    for (int i = 0; i < kTerms; ++i)
        if (parm[8 + 2 * i] != 0.0) tau = std::min(tau, parm[9 + 2 * i]);
    tau = std::max(tau, 1e-10);
    double sum = 0.0;
    for (int i = 0; i < kTerms; ++i) sum += parm[8 + 2 * i] * tau / std::max(parm[9 + 2 * i], 1e-10);
    const double er = 2.0 * parm[1] * parm[0];
    damping = er > 0.0 ? sum / std::sqrt(er) : 0.0;
    if (hist[61] == 0.0) hist[61] = parm[74];
    hist[68] = volume;
}

void mat_mooney_rivlin(const double* strain, const double* deps, double* stress, const double* f, double* hist,
                       const double* parm, double& decay_acc) {
    double t = hist[61];
    const double rho = parm[0], k = parm[197];
    // t is the temperature left by earlier calls; heat from this step reaches the pressure only at
    // the next call.
    const double ev = volumetric_strain(strain, parm, t);
    const double sm = k * ev;
    double s[6];
    mooney_rivlin_deviator(f, parm[6], parm[7], s);
    for (int i = 0; i < 3; ++i) s[i] += sm;
    const double dt = rglobal(w::dt);
    if (dt > 1e-20 && parm[8] != 0.0) {
        const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
        const double de[6] = {deps[0] - dm, deps[1] - dm, deps[2] - dm, 0.5 * deps[3], 0.5 * deps[4], 0.5 * deps[5]};
        double sv[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        for (int i = 0; i < kTerms && parm[8 + 2 * i] != 0.0; ++i) {
            const double g = parm[8 + 2 * i], beta = parm[9 + 2 * i];
            const double e = beta > 0.0 ? std::exp(-dt / beta) : 0.0;
            decay_acc = std::min(decay_acc, e);
            double* h = hist + 6 * i;
            for (int c = 0; c < 6; ++c) {
                // Exponential filter of the deviatoric strain rate: with dt = beta ln 2, e is 0.5
                // and h becomes the mean of its old value and the new rate. A beta of zero gives e
                // = 0, so h equals the current rate.
                h[c] = e * h[c] + (1.0 - e) * de[c] / dt;
                sv[c] += 2.0 * g * h[c];
            }
        }
        double dw = 0.0;
        for (int c = 0; c < 6; ++c) {
            s[c] += sv[c];
            // A shear component stands for two symmetric tensor entries, so it counts twice in the
            // work.
            dw += (c < 3 ? 1.0 : 2.0) * sv[c] * de[c];
        }
        const double cp = heat_capacity(parm, t);
        if (cp != 0.0 && rho > 0.0) t += dw / (rho * cp);
        hist[60] += std::exp(ev) * hist[68] * dw;
        hist[61] = t;
    }
    for (int i = 0; i < 6; ++i) stress[i] = s[i];
}
