#include "solver/materials/mat_main_utils.h"

#include <algorithm>
#include <cmath>

#include "solver/util/math.h"

void vonmises_1(double g, double sy, double& q, const double* s, double& deps0, int& yield) {
    q = eff_mises(s);
    if (q > 1.00001 * sy) {
        deps0 = (q - sy) / (3.0 * g);
        yield = 1;
    } else {
        yield = 0;
    }
}

void vonmises_2(double sy, double sy1, double& q, double* s, double deps0, double& epsp, double& deps) {
    const double gap = q - sy;
    const double r = gap / std::max((sy1 - sy) + gap, 0.5 * gap);
    deps = r * deps0;
    epsp += deps;
    const double f = (q - r * gap) / q;
    q *= f;
    for (int i = 0; i < 6; ++i) s[i] *= f;
}

namespace {
double rate_factor(double x, double eps0, double c) { return std::pow(1.0 + x / eps0, c); }
} // namespace

void vonmises_2_rate(double g, double sy, double sy1, double& q, double* s, double& epsp, double& deps, double c,
                     double eps0, double mu, double dt, double& rate) {
    const double h0 = sy1 - sy;
    if (!(dt > 0.0)) {
        // Without a time step there is no rate: the secant return of sy..sy1.
        const double gap = q - sy;
        const double r = gap > 0.0 ? gap / std::max(h0 + gap, 0.5 * gap) : 0.0;
        deps = r * gap / (3.0 * g);
        epsp += deps;
        rate = 0.0;
        const double f = q > 0.0 ? (q - r * gap) / q : 1.0;
        q *= f;
        for (int i = 0; i < 6; ++i) s[i] *= f;
        return;
    }
    double x;
    if (mu == 0.0) {
        x = (rate_factor(rate, eps0, c) * sy < q) ? rate : 0.0;
    } else {
        x = (sy < q) ? rate : 0.0;
    }
    double xl = 0.0, xu = (q - sy) / (3.0 * g * dt);
    double r_last = 0.0, g_last = 0.0;
    deps = 0.0;
    for (int it = 0; it < 100; ++it) {
        double sd, rx = 1.0;
        if (mu == 0.0) {
            rx = rate_factor(x, eps0, c);
            sd = sy * rx;
        } else if (mu > 0.0) {
            sd = sy + mu * std::pow(x / eps0, c);
        } else {
            sd = sy;
        }
        if (sd > q) {
            xu = std::min(xu, x);
            x = 0.1 * xu + 0.9 * xl;
            continue;
        }
        const double gap = q - sd;
        const double h = (mu == 0.0) ? rx * h0 : h0;
        const double r = gap / std::max(h + gap, 0.5 * gap);
        deps = r * gap / (3.0 * g);
        r_last = r;
        g_last = gap;
        const double y = deps / dt;
        if (y > x) {
            xl = std::max(xl, x);
            xu = std::min(xu, y);
        } else if (y < x) {
            xl = std::max(xl, y);
            xu = std::min(xu, x);
        }
        const double xn = 0.5 * xl + 0.5 * xu;
        rate = xn;
        bool done;
        if (mu != 0.0) {
            done = xu == 0.0 || std::fabs(xl / xu - 1.0) <= 0.001;
        } else {
            done = std::fabs(rate_factor(y, eps0, c) / rx - 1.0) <= 0.001;
        }
        if (done) break;
        x = xn;
    }
    epsp += deps;
    const double f = (q - std::max(r_last, 0.0) * g_last) / q;
    q *= f;
    for (int i = 0; i < 6; ++i) s[i] *= f;
}

namespace {
double ipow(double a, int n) {
    double r = 1.0;
    for (int k = 0; k < n; ++k) r *= a;
    return r;
}

// Flow direction of the Hosford-type surface in principal space.
void hosford_direction(int n, double q, const double* lam, double* d, double& m, double& dd) {
    const double a = (lam[0] - lam[1]) / q, b = (lam[1] - lam[2]) / q, c = (lam[2] - lam[0]) / q;
    const double an = ipow(a, n), bn = ipow(b, n), cn = ipow(c, n);
    const double an1 = a != 0.0 ? an / a : 0.0, bn1 = b != 0.0 ? bn / b : 0.0, cn1 = c != 0.0 ? cn / c : 0.0;
    // Even n: the sum of powers is positive; odd n uses the signed powers as given.
    const double sum = an + bn + cn;
    d[0] = (an1 - cn1) / sum;
    d[1] = (bn1 - an1) / sum;
    d[2] = (cn1 - bn1) / sum;
    dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    m = std::sqrt(2.0 / 3.0 * dd);
}

void rebuild(const double* lam, const double* vec, double* s) {
    for (int i = 0; i < 6; ++i) s[i] = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double* v = vec + 3 * k;
        s[0] += lam[k] * v[0] * v[0];
        s[1] += lam[k] * v[1] * v[1];
        s[2] += lam[k] * v[2] * v[2];
        s[3] += lam[k] * v[0] * v[1];
        s[4] += lam[k] * v[1] * v[2];
        s[5] += lam[k] * v[2] * v[0];
    }
}
} // namespace

// The powers are taken of the differences divided by the largest of them, so
// that high exponents do not overflow with stresses in Pa; the root is scaled
// back.
double hosford_value(int n, const double* lam) {
    const double d[3] = {std::fabs(lam[0] - lam[1]), std::fabs(lam[1] - lam[2]), std::fabs(lam[2] - lam[0])};
    const double top = std::max({d[0], d[1], d[2]});
    if (!(top > 0.0)) return 0.0;
    const double sum = ipow(d[0] / top, n) + ipow(d[1] / top, n) + ipow(d[2] / top, n);
    const float inv = 1.0f / static_cast<float>(n);
    return top * std::pow(0.5 * sum, static_cast<double>(inv));
}

void tresca_1(int n, double g, double sy, double& q, const double* s, double* lam, double& deps0, int& yield) {
    eigval_3x3_symm(s, lam);
    q = hosford_value(n, lam);
    if (q > 1.00001 * sy) {
        deps0 = (q - sy) / (3.0 * g);
        yield = 1;
    } else {
        yield = 0;
    }
}

void tresca_2(int n, double g, double sy, double h, double& q, double* s, double* lam, double& epsp, double& deps,
              int& count) {
    double vec[9];
    eigval_3x3_symm(s, lam);
    eigvec_3x3_symm(s, lam, vec);
    q = hosford_value(n, lam);
    double d[3], m, dd;
    hosford_direction(n, q, lam, d, m, dd);
    const double den = h * m + 2.0 * g * dd;
    double sum = 0.0;
    count = 0;
    // Along the trial stress's flow direction the surface is no plane: a
    // large step (a point struck hard in one step, a high exponent) may
    // overshoot it so far that the full Newton step grows the residual
    // step after step (a plate point under a ball at 600 m/s went from
    // 5e8 Pa to 1e62 Pa in one call). A residual that grew halves the steps
    // from then on, as the engine's return does; one that still misses the
    // surface at the limit is taken back to the trial stress and put on the
    // surface radially.
    const double trial[3] = {lam[0], lam[1], lam[2]}, q_trial = q;
    double w = 1.0, last = 1e300, residual = 1e300;
    while (count <= tresca_iteration_limit) {
        ++count;
        const double delta = w * (q - (sy + h * sum)) / den;
        for (int k = 0; k < 3; ++k) lam[k] -= 2.0 * g * delta * d[k];
        q = hosford_value(n, lam);
        sum += m * delta;
        residual = std::fabs(q / (sy + h * sum) - 1.0);
        if (residual <= 1e-5) break;
        if (residual > last) w = 0.5;
        last = residual;
    }
    if (!(residual <= 1e-5) && q_trial > 0.0) {
        sum = (q_trial - sy) / (h + 3.0 * g);
        for (int k = 0; k < 3; ++k) lam[k] = trial[k] * (1.0 - 3.0 * g * sum / q_trial);
        q = hosford_value(n, lam);
    }
    deps = sum;
    epsp += sum;
    rebuild(lam, vec, s);
}

void tresca_2_rate(int n, double g, double sy, double h, double& q, double* s, double* lam, double deps0,
                   double& epsp, double& deps, double c, double eps0, double dt, double& rate, int& count) {
    double vec[9];
    eigval_3x3_symm(s, lam);
    eigvec_3x3_symm(s, lam, vec);
    q = hosford_value(n, lam);
    double d[3], m, dd;
    hosford_direction(n, q, lam, d, m, dd);
    const double den = h * m + 2.0 * g * dd;
    double x = rate;
    if (q <= sy * rate_factor(x, eps0, c)) x = 0.0;
    double xl = 0.0, xu = deps0 / dt, delta = 0.0;
    deps = 0.0;
    count = 0;
    if (!(dt > 0.0)) {
        // Without a time step there is no rate: one rate-free step.
        x = 0.0;
        delta = std::max(q - sy, 0.0) / den;
        deps = m * delta;
        count = 100;
    }
    while (count < 100) {
        ++count;
        const double rx = rate_factor(x, eps0, c);
        delta = std::max(q - sy * rx, 0.0) / den;
        deps = m * delta;
        const double y = deps / dt;
        if (y > x) {
            xl = std::max(xl, x);
            xu = std::min(xu, y);
        } else if (y < x) {
            xl = std::max(xl, y);
            xu = std::min(xu, x);
        }
        x = 0.5 * (xl + xu);
        rate = x;
        if (std::fabs(rate_factor(y, eps0, c) / rx - 1.0) <= 0.001) break;
    }
    for (int k = 0; k < 3; ++k) lam[k] -= 2.0 * g * delta * d[k];
    q = hosford_value(n, lam);
    epsp += deps;
    rebuild(lam, vec, s);
}

namespace {

// Largest magnitude of the principal differences (1 when all are 0): the
// powers are taken of the differences divided by it, so that high exponents
// do not overflow with stresses in Pa.
double difference_scale(const double* lam) {
    const double top = std::max({std::fabs(lam[0] - lam[1]), std::fabs(lam[1] - lam[2]), std::fabs(lam[2] - lam[0])});
    return top > 0.0 ? top : 1.0;
}

// Half-sum of the signed powers of the principal differences over their
// largest magnitude.
double scaled_half_sum(int n, const double* lam, double top) {
    return 0.5 * (ipow((lam[0] - lam[1]) / top, n) + ipow((lam[1] - lam[2]) / top, n) +
                  ipow((lam[2] - lam[0]) / top, n));
}

// Half-sum of the signed powers of the principal differences (phi, which may
// overflow for high exponents), its n-th root taken of the scaled sum (0 when
// phi is not positive) and its gradient.
double hosford_signed(int n, const double* lam, double& phi) {
    const double top = difference_scale(lam);
    const double scaled = scaled_half_sum(n, lam, top);
    phi = scaled * ipow(top, n);
    const float inv = 1.0f / static_cast<float>(n);
    return scaled > 0.0 ? top * std::pow(scaled, static_cast<double>(inv)) : 0.0;
}

// The gradient is free of the scale: it is taken of the scaled differences.
void hosford_gradient(int n, double /*phi*/, const double* lam, double* gr, double& m, double& gg) {
    const double top = difference_scale(lam);
    const double phi = scaled_half_sum(n, lam, top);
    const float inv = 1.0f / static_cast<float>(n);
    const double f = phi > 0.0 ? 0.5 * std::pow(phi, static_cast<double>(inv) - 1.0) : 0.0;
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3, k = (i + 2) % 3;
        gr[i] = f * (ipow((lam[i] - lam[j]) / top, n - 1) - ipow((lam[k] - lam[i]) / top, n - 1));
    }
    gg = gr[0] * gr[0] + gr[1] * gr[1] + gr[2] * gr[2];
    m = std::sqrt(2.0 / 3.0 * gg);
}

}  // namespace

void hosford_1(double g, int n, double sy, double& q, double& phi, const double* s, double* lam, double& deps0,
               int& yield) {
    eigval_3x3_symm(s, lam);
    q = hosford_signed(n, lam, phi);
    if (q > 1.00001 * sy) {
        deps0 = (q - sy) / (3.0 * g);
        yield = 1;
    } else {
        yield = 0;
    }
}

void hosford_2(double g, int n, double sy, double sy1, double& q, double& phi, double* s, double* lam, double deps0,
               double& epsp, double& deps) {
    double vec[9];
    eigval_3x3_symm(s, lam);
    eigvec_3x3_symm(s, lam, vec);
    double gr[3], m = 0.0, gg = 0.0;
    hosford_gradient(n, phi, lam, gr, m, gg);
    const double h = deps0 > 0.0 ? (sy1 - sy) / deps0 : 0.0;
    const double den = h * m + 2.0 * g * gg;
    double sum = 0.0;
    auto advance = [&](double delta) {
        for (int k = 0; k < 3; ++k) lam[k] -= 2.0 * g * delta * gr[k];
        sum += m * delta;
        q = hosford_signed(n, lam, phi);
        return std::fabs(q / (sy + h * sum) - 1.0);
    };
    double residual = den > 0.0 ? advance((q - sy) / den) : 2.0;
    const double first = residual;
    bool grew = false;
    for (int step = 0; step < 3 && residual > 1e-5 && den > 0.0; ++step) {
        const double w = first > 1.0 || grew ? 0.5 : 1.0;
        const double next = advance((q - (sy + h * sum)) * w / den);
        grew = next > residual;
        residual = next;
    }
    if (residual > 1e-5 || grew) {
        const double delta = (q - (sy + h * sum)) / (h + 3.0 * g);
        sum += delta;
        const double scale = q > 0.0 ? 1.0 - 3.0 * g * delta / q : 1.0;
        for (int k = 0; k < 3; ++k) lam[k] *= scale;
        q = hosford_signed(n, lam, phi);
    }
    deps = sum;
    epsp += sum;
    rebuild(lam, vec, s);
}
