// Type 62, Yeoh rubber on solids: third-order energy in the first modified
// invariant, Mullins softening below the largest energy reached, linear
// pressure, up to ten viscous terms and an energy-based failure.
#include <algorithm>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/materials/models/thermal_card.h"
#include "solver/store/globals.h"

namespace {

// Number of viscous pairs in the record: modulus at parm[14 + 2 * i] and decay time right after
// it. A zero modulus switches a pair off.
constexpr int kTerms = 10;

}  // namespace

// Reduces the viscous terms to one damping ratio at the shortest active decay time. Pairs (2, 0.1)
// and (3, 0.3) give tau = 0.1 and a sum of 2 + 1 = 3. The limits on tau and on each decay time
// prevent division by zero.
void init_mat_yeoh(const double* parm, double& damping) {
    double tau = 1e20;
    for (int i = 0; i < kTerms; ++i)
        if (parm[14 + 2 * i] != 0.0) tau = std::min(tau, parm[15 + 2 * i]);
    tau = std::max(tau, 1e-10);
    double sum = 0.0;
    for (int i = 0; i < kTerms; ++i) sum += parm[14 + 2 * i] * tau / std::max(parm[15 + 2 * i], 1e-10);
    const double er = 2.0 * std::max(parm[1], parm[197]) * parm[0];
    damping = er > 0.0 ? sum / std::sqrt(er) : 0.0;
}

// Computes the softened deviatoric stress from the deformation gradient and returns its
// determinant. Energy, slope and softening factor go back through references; wmax_old is only
// read, so storing the new maximum is up to the caller.
double yeoh_deviator(const double* f, const double* parm, double wmax_old, double* s, double& w, double& wmax,
                     double& eta, double& dw) {
    // C = F^T F: the stress is stored in the unrotated frame of F = R U,
    // which the element forces rotate by R.
    double b[6];
    b[0] = f[0] * f[0] + f[1] * f[1] + f[2] * f[2];
    b[1] = f[3] * f[3] + f[4] * f[4] + f[5] * f[5];
    b[2] = f[6] * f[6] + f[7] * f[7] + f[8] * f[8];
    b[3] = f[0] * f[3] + f[1] * f[4] + f[2] * f[5];
    b[4] = f[3] * f[6] + f[4] * f[7] + f[5] * f[8];
    b[5] = f[6] * f[0] + f[7] * f[1] + f[8] * f[2];
    const double j = f[0] * (f[4] * f[8] - f[7] * f[5]) - f[3] * (f[1] * f[8] - f[7] * f[2]) +
                     f[6] * (f[1] * f[5] - f[4] * f[2]);
    w = 0.0;
    wmax = wmax_old;
    eta = 1.0;
    dw = parm[6];
    // Written as a negation so that a NaN determinant is caught too. The defaults set above then
    // stand as results, with zero stress.
    if (!(j > 1e-20)) {
        for (int i = 0; i < 6; ++i) s[i] = 0.0;
        return 0.0;
    }
    // Scaling by j^(-2/3) removes the volume change, so pure dilation gives i1 = 3, x = 0 and no
    // energy.
    const double j23 = 1.0 / std::cbrt(j * j);
    for (double& x : b) x *= j23;
    const double i1 = b[0] + b[1] + b[2];
    const double x = i1 - 3.0;
    const double c10 = parm[6], c20 = parm[7], c30 = parm[8];
    // Nested form of c10 x + c20 x^2 + c30 x^3, with its derivative below. For x = 2 and
    // coefficients 1, 0.5 and 0.1 the energy is 4.8 and the slope 4.2.
    w = x * (c10 + x * (c20 + x * c30));
    dw = c10 + x * (2.0 * c20 + 3.0 * c30 * x);
    wmax = std::max(wmax_old, w);
    const double r = parm[9], m = parm[10], q = parm[11];
    if (r > 0.0) {
        const double den = m + q * wmax;
        // On first loading w equals wmax, erf is 0 and eta stays 1. On unloading, with positive
        // den, eta falls towards 1 - 1 / r, so r = 2 can remove at most half of the stress.
        eta = den != 0.0 ? 1.0 - std::erf((wmax - w) / den) / r : 1.0;
    }
    const double a = 2.0 * eta * dw / j;
    for (int i = 0; i < 3; ++i) s[i] = a * (b[i] - i1 / 3.0);
    for (int i = 3; i < 6; ++i) s[i] = a * b[i];
    return j;
}

// Adds linear pressure and viscous stress to the softened deviator. Softening acts on the
// hyperelastic part alone; viscous dissipation heats the material.
void mat_yeoh(const double* strain, const double* deps, double* stress, const double* f, double* hist,
              const double* parm, double& shear_acc, double& decay, int& failed) {
    double t = hist[1];
    const double ev = mat_thermal::volumetric_strain(strain, parm, t);
    const double sm = parm[197] * ev;
    double s[6], w = 0.0, wmax = 0.0, eta = 1.0, dw = 0.0;
    yeoh_deviator(f, parm, hist[2], s, w, wmax, eta, dw);
    for (int i = 0; i < 3; ++i) s[i] += sm;
    shear_acc = std::max(shear_acc, 2.0 * dw);
    decay = 1.0;
    const double dt = rglobal(w::dt);
    // A vanishing step skips the viscous terms and leaves their history untouched, since the rate
    // divides by dt.
    if (dt > 1e-20) {
        const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
        const double de[6] = {deps[0] - dm, deps[1] - dm, deps[2] - dm, 0.5 * deps[3], 0.5 * deps[4], 0.5 * deps[5]};
        double sv[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        double* h = hist + 6;
        for (int i = 0; i < kTerms; ++i) {
            const double alpha = parm[14 + 2 * i], beta = parm[15 + 2 * i];
            // History is packed: an inactive term takes no slot, so if the first modulus is zero
            // the second term uses hist[6] to hist[11]. The set of active terms must therefore
            // stay the same during a run.
            if (alpha == 0.0) continue;
            const double e = beta > 0.0 ? std::exp(-dt / beta) : 0.0;
            decay = std::min(decay, e);
            for (int c = 0; c < 6; ++c) {
                h[c] = e * h[c] + (1.0 - e) * de[c] / dt;
                sv[c] += 2.0 * alpha * h[c];
            }
            h += 6;
        }
        double dis = 0.0;
        for (int c = 0; c < 6; ++c) {
            s[c] += sv[c];
            // Each shear component stands for two symmetric tensor entries, hence the factor 2.
            dis += (c < 3 ? 1.0 : 2.0) * sv[c] * de[c];
        }
        const double cp = mat_thermal::heat_capacity(parm, t);
        if (cp != 0.0 && parm[0] > 0.0) t += dis / (parm[0] * cp);
        hist[1] = t;
        hist[4] += dis;
    }
    hist[5] = w + 0.5 * sm * ev;
    const double psi = parm[12];
    if (psi > 0.0) {
        // Failure follows the largest energy reached, which does not fall on unloading: wmax = 30
        // with psi = 40 gives 0.75.
        hist[0] = std::min(wmax / psi, 1.0);
        if (hist[0] == 1.0) ++failed;
    }
    hist[2] = wmax;
    hist[3] = 1.0 - eta;
    for (int i = 0; i < 6; ++i) stress[i] = s[i];
}
