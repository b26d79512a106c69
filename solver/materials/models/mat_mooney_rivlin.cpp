// Type 28, Mooney-Rivlin rubber on solids and shells: deviatoric response from the left
// Cauchy-Green tensor, linear pressure from the volumetric strain, and up to
// ten viscous terms whose dissipation heats the point.
#include <algorithm>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/materials/models/thermal_card.h"
#include "solver/store/globals.h"

namespace {

using mat_thermal::heat_capacity;
using mat_thermal::volumetric_strain;

constexpr int kTerms = 10;

// Viscous series over the deviatoric part of the increment: h holds the ten
// relaxed rates (updated in place), the viscous stress is added to s and its
// work density on the increment returned in dw.
void viscous_series(const double* deps, const double* parm, double dt, double* h, double* s, double& decay_acc,
                    double& dw) {
    dw = 0.0;
    if (parm[8] == 0.0) return;
    const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
    const double de[6] = {deps[0] - dm, deps[1] - dm, deps[2] - dm, 0.5 * deps[3], 0.5 * deps[4], 0.5 * deps[5]};
    double sv[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < kTerms && parm[8 + 2 * i] != 0.0; ++i) {
        const double g = parm[8 + 2 * i], beta = parm[9 + 2 * i];
        const double e = beta > 0.0 ? std::exp(-dt / beta) : 0.0;
        decay_acc = std::min(decay_acc, e);
        double* hi = h + 6 * i;
        for (int c = 0; c < 6; ++c) {
            hi[c] = e * hi[c] + (1.0 - e) * de[c] / dt;
            sv[c] += 2.0 * g * hi[c];
        }
    }
    for (int c = 0; c < 6; ++c) {
        s[c] += sv[c];
        dw += (c < 3 ? 1.0 : 2.0) * sv[c] * de[c];
    }
}

// Stress of a shell point whose increment has the thickness component d:
// B' = E B E from the start-of-step B (identity when unset), the deviator,
// the mean stress of the total strain and, when dt > 0, the viscous series on
// h. b_new gets B'.
void shell_stress(const double* eps0, const double* deps, double d, const double* b_old, double* h,
                  const double* parm, double t, double dt, double* s, double& decay_acc, double& dw, double& ev,
                  double* b_new) {
    double b[3][3];
    if (b_old[0] == 0.0 && b_old[1] == 0.0 && b_old[2] == 0.0) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) b[r][c] = r == c ? 1.0 : 0.0;
    } else {
        b[0][0] = b_old[0], b[1][1] = b_old[1], b[2][2] = b_old[2];
        b[0][1] = b[1][0] = b_old[3], b[1][2] = b[2][1] = b_old[4], b[2][0] = b[0][2] = b_old[5];
    }
    const double e[3][3] = {{1.0 + deps[0], 0.5 * deps[3], 0.5 * deps[5]},
                            {0.5 * deps[3], 1.0 + deps[1], 0.5 * deps[4]},
                            {0.5 * deps[5], 0.5 * deps[4], 1.0 + d}};
    double eb[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) eb[r][c] = e[r][0] * b[0][c] + e[r][1] * b[1][c] + e[r][2] * b[2][c];
    auto ebe = [&](int r, int c) { return eb[r][0] * e[0][c] + eb[r][1] * e[1][c] + eb[r][2] * e[2][c]; };
    b_new[0] = ebe(0, 0), b_new[1] = ebe(1, 1), b_new[2] = ebe(2, 2);
    b_new[3] = ebe(0, 1), b_new[4] = ebe(1, 2), b_new[5] = ebe(2, 0);
    const double total[6] = {eps0[0] + deps[0], eps0[1] + deps[1], eps0[2] + d, 0.0, 0.0, 0.0};
    ev = volumetric_strain(total, parm, t);
    mooney_rivlin_deviator_b(b_new, parm[6], parm[7], s);
    const double sm = parm[197] * ev;
    for (int i = 0; i < 3; ++i) s[i] += sm;
    dw = 0.0;
    if (dt > 1e-20) {
        const double inc[6] = {deps[0], deps[1], d, deps[3], deps[4], deps[5]};
        viscous_series(inc, parm, dt, h, s, decay_acc, dw);
    }
}

}  // namespace

void mooney_rivlin_deviator_b(const double* b6, double c10, double c01, double* s) {
    const double b[3][3] = {{b6[0], b6[3], b6[5]}, {b6[3], b6[1], b6[4]}, {b6[5], b6[4], b6[2]}};
    const double j2 = b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) -
                      b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                      b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
    if (!(j2 > 1e-40)) {
        for (int i = 0; i < 6; ++i) s[i] = 0.0;
        return;
    }
    const double j = std::sqrt(j2);
    // Cofactor inverse of B; det B = J^2.
    double bi[3][3];
    bi[0][0] = b[1][1] * b[2][2] - b[1][2] * b[2][1];
    bi[1][1] = b[0][0] * b[2][2] - b[0][2] * b[2][0];
    bi[2][2] = b[0][0] * b[1][1] - b[0][1] * b[1][0];
    bi[0][1] = bi[1][0] = b[0][2] * b[2][1] - b[0][1] * b[2][2];
    bi[1][2] = bi[2][1] = b[0][2] * b[1][0] - b[0][0] * b[1][2];
    bi[0][2] = bi[2][0] = b[0][1] * b[1][2] - b[0][2] * b[1][1];
    const double j23 = std::cbrt(j2);
    const double c1 = 2.0 * c10 / j23, c2 = 2.0 * c01 * j23 / j2;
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

void mooney_rivlin_deviator(const double* f, double c10, double c01, double* s) {
    // The element forces rotate the stored stress by R of F = R U, so the
    // stress is formed in the unrotated frame: R^T B R = C = F^T F, F stored
    // column by column (F(r, c) = f[3c + r]).
    const double j = f[0] * (f[4] * f[8] - f[7] * f[5]) - f[3] * (f[1] * f[8] - f[7] * f[2]) +
                     f[6] * (f[1] * f[5] - f[4] * f[2]);
    if (!(j > 1e-20)) {
        for (int i = 0; i < 6; ++i) s[i] = 0.0;
        return;
    }
    auto bb = [f](int r, int c) {
        return f[3 * r] * f[3 * c] + f[3 * r + 1] * f[3 * c + 1] + f[3 * r + 2] * f[3 * c + 2];
    };
    const double b6[6] = {bb(0, 0), bb(1, 1), bb(2, 2), bb(0, 1), bb(1, 2), bb(2, 0)};
    mooney_rivlin_deviator_b(b6, c10, c01, s);
}

void init_mat_mooney_rivlin(const double* parm, double* hist, double volume, double& damping) {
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
    const double ev = volumetric_strain(strain, parm, t);
    const double sm = k * ev;
    double s[6];
    mooney_rivlin_deviator(f, parm[6], parm[7], s);
    for (int i = 0; i < 3; ++i) s[i] += sm;
    const double dt = rglobal(w::dt);
    if (dt > 1e-20) {
        double dw = 0.0;
        viscous_series(deps, parm, dt, hist, s, decay_acc, dw);
        const double cp = heat_capacity(parm, t);
        if (cp != 0.0 && rho > 0.0) t += dw / (rho * cp);
        hist[60] += std::exp(ev) * hist[68] * dw;
        hist[61] = t;
    }
    for (int i = 0; i < 6; ++i) stress[i] = s[i];
}

void mat_mooney_rivlin_shell_plane_stress(const double* eps0, double* deps, const double* hist, const double* parm) {
    const double dt = rglobal(w::dt), t = hist[61];
    const double young = parm[1] > 0.0 ? parm[1] : 6.0 * (parm[6] + parm[7]);
    const double tol = std::max(1e-8 * young, 1e-8);
    double d = std::max(-0.9, deps[2]);
    auto s33 = [&](double x) {
        double h[6 * kTerms], s[6], b[6], decay = 1.0, dw = 0.0, ev = 0.0;
        std::copy_n(hist, 6 * kTerms, h);
        shell_stress(eps0, deps, x, hist + 62, h, parm, t, dt, s, decay, dw, ev, b);
        return s[2];
    };
    for (int updates = 0; updates < 8;) {
        const double f0 = s33(d);
        if (!(std::abs(f0) > tol)) break;
        const double delta = std::max(1e-6 * std::max(std::abs(d), 1.0), 1e-8);
        const double slope = (s33(d + delta) - f0) / delta;
        if (!(std::abs(slope) > 1e-20)) break;
        d += std::clamp(-f0 / slope, -0.25, 0.25);
        if (d <= -0.9) d = -0.9;
        ++updates;
    }
    deps[2] = d;
}

void mat_mooney_rivlin_shell(double* strain, double* deps, double* stress, double* hist, const double* parm,
                             double& thick, double& decay_acc) {
    double eps0[6];
    for (int i = 0; i < 6; ++i) eps0[i] = strain[i] - deps[i];
    const double d0 = deps[2];
    mat_mooney_rivlin_shell_plane_stress(eps0, deps, hist, parm);
    const double d = deps[2];
    thick = std::abs(1.0 + d0) > 1e-20 ? thick * (1.0 + d) / (1.0 + d0) : thick * (1.0 + d);
    strain[2] = eps0[2] + d;
    const double dt = rglobal(w::dt);
    double t = hist[61], s[6], b[6], dw = 0.0, ev = 0.0;
    double decay = decay_acc;
    shell_stress(eps0, deps, d, hist + 62, hist, parm, t, dt, s, decay, dw, ev, b);
    if (dt > 1e-20) {
        decay_acc = decay;
        const double cp = heat_capacity(parm, t);
        if (cp != 0.0 && parm[0] > 0.0) t += dw / (parm[0] * cp);
        hist[60] += dw;
        hist[61] = t;
    }
    std::copy_n(b, 6, hist + 62);
    s[2] = 0.0;
    std::copy_n(s, 6, stress);
}
