/*
 * Computes the stress of an elastic material from the total strain, with an optional nonlinear
 * shear term, a viscous stress from the strain rate and, point by point only, damage.
 * mat_elastic_points chooses the route: with damage or fewer than nine history values per point it
 * calls mat_elastic for each point, otherwise it runs elastic_lanes_update on blocks of eight and
 * once on the remainder. Both routes share one history layout: 0 to 5 hold the filtered strain
 * rate, 6 the temperature, and 7 and 8 belong to damage. init_mat_elastic must run first, since
 * the updates read the temperature it sets.
 */
#include <cmath>

#include "solver/materials/damage.h"
#include "solver/materials/lanes_work.h"
#include "solver/store/globals.h"
#include "solver/materials/mat_models.h"
#include "solver/util/lane_transpose.h"

void init_mat_elastic(const double* parm, double* stress, const double* strain, double* hist, double& viscous,
                      int /*element*/, int /*family*/) {
    const double alpha = parm[70], tref = parm[74], k = parm[197];
    if (hist[6] == 0.0) hist[6] = tref;
    const double mean = (stress[0] + stress[1] + stress[2]) / 3.0;
    const double ev = strain[0] + strain[1] + strain[2] - alpha * (hist[6] - tref);
    // Replaces the mean of the start stress by k * ev, the volume law the updates use, and keeps
    // its deviator. A mean of 10 with k * ev = 4 lowers every normal stress by 6.
    for (int i = 0; i < 3; ++i) stress[i] = stress[i] - mean + k * ev;
    const double e = parm[1], rho = parm[0];
    viscous = e * rho > 0.0 ? parm[8] / std::sqrt(2.0 * e * rho) : 0.0;
}

void mat_elastic(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                 const double* parm, double& shear_acc, double& bulk_acc, double& decay_acc) {
    const double g = parm[196], k = parm[197];
    const double a = parm[6], b = parm[7], c = parm[8], cdec = parm[9], pc = parm[11];
    const double alpha = parm[70], tref = parm[74];
    const double t = hist[6];
    const double mean = (strain[0] + strain[1] + strain[2]) / 3.0;
    double e[6] = {strain[0] - mean, strain[1] - mean, strain[2] - mean, 0.5 * strain[3], 0.5 * strain[4],
                   0.5 * strain[5]};
    double s[6];
    for (int i = 0; i < 6; ++i) s[i] = 2.0 * g * e[i];
    const double ev = strain[0] + strain[1] + strain[2] - alpha * (t - tref);
    bulk_acc = std::max(bulk_acc, k);
    double p = -k * ev;
    // Pressure is positive in compression, so a negative pc limits tension: p = -5 with pc = -3
    // becomes -3. Zero switches the limit off.
    if (pc != 0.0) p = std::max(p, pc);
    if (a != 0.0 || b != 0.0) {
        // 0.816497 is the square root of 2/3, which makes eb the equivalent strain: the deviator
        // 0.01, -0.005, -0.005 gives 0.01.
        const double eb = 0.816497 * std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2] +
                                                2.0 * (e[3] * e[3] + e[4] * e[4] + e[5] * e[5]));
        const double f = 1.0 + a * eb + b * eb * eb;
        for (double& si : s) si *= f;
        // The stress uses the secant factor f, but the reported modulus is the tangent, the
        // derivative of eb * f. With a = 2, b = 0 and eb = 0.1 the factor is 1.2 and the tangent
        // 1.4.
        shear_acc = std::max(shear_acc, g * (1.0 + 2.0 * a * eb + 3.0 * b * eb * eb));
    } else {
        shear_acc = std::max(shear_acc, g);
    }
    const double dt = rglobal(w::dt);
    if (c != 0.0 && dt > 1e-20) {
        // Without a decay constant the rate is the current one alone. With one it is a weighted
        // mean of the new and the stored rate whose weights sum to 1, so a constant rate is
        // preserved; l = 0.5 halves the old value's share each step.
        double l = 0.0, w = 1.0;
        if (cdec != 0.0) {
            l = std::exp(-dt / cdec);
            w = 1.0 - l;
        }
        for (int i = 0; i < 6; ++i) hist[i] = w * deps[i] / dt + l * hist[i];
        decay_acc = l;
        for (int i = 0; i < 3; ++i) s[i] += c * hist[i];
        for (int i = 3; i < 6; ++i) s[i] += 0.5 * c * hist[i];
    }
    if (parm[79] != 0.0) {
        double seq = 0.0, rate = 0.0;
        damage_of_record(parm, hist[7], hist[8], s, seq, p, strain, 0.0, 0.0, rate, t, ev, nullptr, 0, 0.0);
        const int mode = static_cast<int>(std::lround(parm[80]));
        // Full damage in modes 0 and 1 removes the deviator but leaves the pressure. Mode 1 also
        // counts the point in failed and raises the topology flag.
        if (hist[7] >= 1.0 && (mode == 0 || mode == 1)) {
            for (double& si : s) si = 0.0;
            if (mode == 1) {
                iglobal(w::topology_changed) = 1;
                ++failed;
            }
        }
    }
    for (int i = 0; i < 3; ++i) stress[i] = s[i] - p;
    for (int i = 3; i < 6; ++i) stress[i] = s[i];
}

namespace {

// The width is tied to soa::load_lanes8 and soa::store_lanes8, so it cannot be changed alone.
constexpr int elastic_lanes = 8;

// mat_elastic for up to eight points side by side (no damage), lane by lane
// in the same order; the moduli maxima are taken point by point in order.
// With work given, also the points' stress work before and after the update
// (work[0], work[1]). Full: all eight lanes are points (n not read).
template <bool Full>
[[gnu::always_inline]] inline void elastic_lanes_update(int n, const double* strain, const double* deps,
                                                        double* stress, double* hist, int nsv, const double* parm,
                                                        double dt, double decay, double& shear_acc, double& bulk_acc,
                                                        double& decay_acc, const double* volume, float* eint,
                                                        double* work) {
    constexpr int L = elastic_lanes;
    const int count = Full ? L : n;
    const double g = parm[196], k = parm[197];
    const double a = parm[6], b = parm[7], c = parm[8], pc = parm[11];
    const double alpha = parm[70], tref = parm[74];
    const bool nonlinear = a != 0.0 || b != 0.0, viscous = c != 0.0 && dt > 1e-20;
    const double l = decay, w = parm[9] != 0.0 ? 1.0 - decay : 1.0;
    double x[6][L], v[6][L], t[L], s[6][L], shear[L] = {}, p[L], d[6][L], vol[L];
    // s holds the old stress here and is overwritten below, so the first work sum must come before
    // the update. Lanes past count take point 0's volume.
    if (work != nullptr) {
        soa::rows_to_lanes_padded(deps, 6, count, d);
        soa::rows_to_lanes_padded(stress, 6, count, s);
        for (int q = 0; q < L; ++q) vol[q] = volume[q < count ? q : 0];
        mat_lanes::lanes_work(count, s, d, vol, eint, work[0]);
    }
    if (count == L) soa::load_lanes8(strain, x);
    for (int q = 0; q < L; ++q) {
        // Unused lanes repeat point 0, so they compute with real values and need no branches;
        // their results are never written back or taken into the maxima.
        const int i = q < count ? q : 0;
        t[q] = hist[int64_t{i} * nsv + 6];
        if (count != L)
            for (int j = 0; j < 6; ++j) x[j][q] = strain[6 * i + j];
    }
    if (viscous)
        for (int q = 0; q < L; ++q) {
            const int i = q < count ? q : 0;
            for (int j = 0; j < 6; ++j) v[j][q] = w * deps[6 * i + j] / dt + l * hist[int64_t{i} * nsv + j];
        }
    for (int q = 0; q < L; ++q) {
        const double mean = (x[0][q] + x[1][q] + x[2][q]) / 3.0;
        const double e[6] = {x[0][q] - mean, x[1][q] - mean, x[2][q] - mean, 0.5 * x[3][q], 0.5 * x[4][q],
                             0.5 * x[5][q]};
        for (int j = 0; j < 6; ++j) s[j][q] = 2.0 * g * e[j];
        const double ev = x[0][q] + x[1][q] + x[2][q] - alpha * (t[q] - tref);
        const double pk = -k * ev;
        p[q] = pc != 0.0 ? (pk < pc ? pc : pk) : pk;
    }
    if (nonlinear)
        for (int q = 0; q < L; ++q) {
            const double mean = (x[0][q] + x[1][q] + x[2][q]) / 3.0;
            const double e[6] = {x[0][q] - mean, x[1][q] - mean, x[2][q] - mean, 0.5 * x[3][q], 0.5 * x[4][q],
                                 0.5 * x[5][q]};
            const double eb = 0.816497 * std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2] +
                                                    2.0 * (e[3] * e[3] + e[4] * e[4] + e[5] * e[5]));
            const double f = 1.0 + a * eb + b * eb * eb;
            for (int j = 0; j < 6; ++j) s[j][q] *= f;
            shear[q] = g * (1.0 + 2.0 * a * eb + 3.0 * b * eb * eb);
        }
    if (viscous)
        for (int q = 0; q < L; ++q) {
            for (int j = 0; j < 3; ++j) s[j][q] += c * v[j][q];
            for (int j = 3; j < 6; ++j) s[j][q] += 0.5 * c * v[j][q];
        }
    for (int q = 0; q < L; ++q) {
        for (int j = 0; j < 3; ++j) s[j][q] -= p[q];
    }
    // Maxima in point order (a constant shear modulus once: the same value).
    bulk_acc = std::max(bulk_acc, k);
    if (nonlinear)
        for (int q = 0; q < count; ++q) shear_acc = std::max(shear_acc, shear[q]);
    else
        shear_acc = std::max(shear_acc, g);
    // The new rates waited in v until now; only real points are written, since a padded lane has
    // no history of its own.
    if (viscous) {
        for (int q = 0; q < count; ++q)
            for (int j = 0; j < 6; ++j) hist[int64_t{q} * nsv + j] = v[j][q];
        decay_acc = l;
    }
    if (work != nullptr) mat_lanes::lanes_work(count, s, d, vol, eint, work[1]);
    if (count == L) soa::store_lanes8(s, stress);
    else
        for (int q = 0; q < count; ++q)
            for (int j = 0; j < 6; ++j) stress[6 * q + j] = s[j][q];
}

// target_clones builds the function for AVX2 and for the default target and picks one at load
// time; the always_inline body is compiled into both.
__attribute__((target_clones("avx2", "default"))) void elastic_update8(
    const double* strain, const double* deps, double* stress, double* hist, int nsv, const double* parm, double dt,
    double decay, double& shear_acc, double& bulk_acc, double& decay_acc, const double* volume, float* eint,
    double* work) {
    elastic_lanes_update<true>(elastic_lanes, strain, deps, stress, hist, nsv, parm, dt, decay, shear_acc, bulk_acc,
                               decay_acc, volume, eint, work);
}

__attribute__((target_clones("avx2", "default"))) void elastic_update_fewer(
    int count, const double* strain, const double* deps, double* stress, double* hist, int nsv, const double* parm,
    double dt, double decay, double& shear_acc, double& bulk_acc, double& decay_acc, const double* volume,
    float* eint, double* work) {
    elastic_lanes_update<false>(count, strain, deps, stress, hist, nsv, parm, dt, decay, shear_acc, bulk_acc,
                                decay_acc, volume, eint, work);
}

}  // namespace

// True when mat_elastic_points takes the lane route, the only one that uses volume, eint and work;
// the point-by-point route ignores them.
bool mat_elastic_points_take_work(const double* parm, int nsv) { return parm[79] == 0.0 && nsv >= 9; }

void mat_elastic_points(const double* strain, const double* deps, double* stress, int& failed, double* hist, int nsv,
                        int count, const double* parm, double& shear_acc, double& bulk_acc, double& decay_acc,
                        const double* volume, float* eint, double* work) {
    if (!mat_elastic_points_take_work(parm, nsv)) {
        for (int i = 0; i < count; ++i)
            mat_elastic(strain + 6 * i, deps + 6 * i, stress + 6 * i, failed, hist + int64_t{i} * nsv, parm, shear_acc,
                        bulk_acc, decay_acc);
        return;
    }
    const double dt = rglobal(w::dt);
    // The decay depends only on dt and the card, so one exp serves all points. Its conditions
    // match those in mat_elastic, and 0 means no memory of old rates.
    const double decay = parm[8] != 0.0 && dt > 1e-20 && parm[9] != 0.0 ? std::exp(-dt / parm[9]) : 0.0;
    int i = 0;
    // With count = 19 two full blocks run and the remaining 3 points go to elastic_update_fewer.
    // The history pointer advances by nsv per point, the others by 6 or 1.
    for (; i + elastic_lanes <= count; i += elastic_lanes)
        elastic_update8(strain + 6 * i, deps + 6 * i, stress + 6 * i, hist + int64_t{i} * nsv, nsv, parm, dt, decay,
                        shear_acc, bulk_acc, decay_acc, work != nullptr ? volume + i : nullptr,
                        work != nullptr ? eint + i : nullptr, work);
    if (i < count)
        elastic_update_fewer(count - i, strain + 6 * i, deps + 6 * i, stress + 6 * i, hist + int64_t{i} * nsv, nsv,
                             parm, dt, decay, shear_acc, bulk_acc, decay_acc, work != nullptr ? volume + i : nullptr,
                             work != nullptr ? eint + i : nullptr, work);
}
