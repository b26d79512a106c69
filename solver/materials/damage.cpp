// Damage criteria of the CPU material models.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "solver/materials/damage.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/materials/mat_history_info.h"
#include "solver/util/math.h"

namespace {

// Scales std::acos, whose range is 0 to pi, to about 0 to 2. The value is rounded, so acos(-1)
// lands slightly above 2 and the results built from it have to be clamped to -1..1.
constexpr double lode_factor = 0.63662;
constexpr double quarter_pi = 0.785398;

double pos(double x) { return std::max(x, 0.0); }

// Principal values of a six-component tensor: largest, smallest, middle.
void principal(const double* t, double* ev) { eigval_3x3_symm(t, ev); }

// Direction of the largest principal value (largest first, as ordered by
// eigval_3x3_symm).
void largest_direction(const double* t, double& lam1, double* n) {
    // The eigenvectors are stored one after another in the order of the principal values, so the
    // first three numbers of vec belong to ev[0].
    double ev[3], vec[9];
    principal(t, ev);
    eigvec_3x3_symm(t, ev, vec);
    lam1 = ev[0];
    for (int i = 0; i < 3; ++i) n[i] = vec[i];
}

// Expects a deviator with tensor shears. The shear weight is twice the normal weight because a
// shear component stands at two places of the full tensor. Uniaxial tension of 300 has the
// deviator 200, -100, -100, and 1.5 * 60000 = 90000 gives back 300.
double mises_of(const double* s) {
    return std::sqrt(1.5 * (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) + 3.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]));
}

// The mean is taken out first, so total and deviatoric principal values give the same result, in
// whatever order they are passed. Tension (1, 0, 0) has q = 1 and the product 2/27, so xi = 1 and
// the result is 1; shear (1, 0, -1) gives about 0 and uniaxial compression -1. Without a deviator
// q is 0, the division is skipped and the result is 1.
double lode_of_principal(double a, double b, double c) {
    const double m = (a + b + c) / 3.0;
    const double q = std::sqrt(1.5 * ((a - m) * (a - m) + (b - m) * (b - m) + (c - m) * (c - m)));
    double xi = 1.0;
    if (q > 0.0) xi = std::clamp(13.5 * (a - m) * (b - m) * (c - m) / (q * q * q), -1.0, 1.0);
    return std::clamp(1.0 - lode_factor * std::acos(xi), -1.0, 1.0);
}

// Delayed stress damage of D2 (kinds 12 and 18).
void delayed_stress(double sstar, double sigs, double ts, double as, double& d2) {
    // Without a time constant there is no delay: the first stress above sigs lifts d2 to at least
    // 1, and below it d2 is left as it is.
    if (ts == 0.0) {
        if (sstar > sigs) d2 = std::max(d2, 1.0);
        return;
    }
    // The whole number already reached is a floor for the result. A d2 of 1.3 can relax to 1 but
    // not below, while 0.7 can fall back to 0, which happens at once when sstar is negative
    // because g then stays 0.
    const double k = std::floor(d2);
    double g = 0.0;
    if (sstar >= 0.0) {
        // The exact step of an exponential approach to target, so a large dt cannot overshoot.
        // With h = 0.5, d2 = 0.5 and target = 0.8 the result is 0.65. Above sigs the target levels
        // off at 1 + as: sigs = 100, as = 0.5 and sstar = 150 give 1.316.
        const double h = std::exp(-rglobal(w::dt) / ts);
        const double target = sstar <= sigs ? sstar / sigs : 1.0 + as * (1.0 - std::exp(-(sstar - sigs) / (as * sigs)));
        g = target * (1.0 - h) + d2 * h;
    }
    d2 = std::max(k, g);
}

// Element extent along the largest principal direction in units of the part
// thickness, raised as the regularisation factor.
double regularisation(const double* s, const double* m, double ratio0, double c) {
    // Without direction vectors or a reference thickness the factor is neutral. The deviator is
    // enough to find the direction, because pressure shifts the principal values but does not turn
    // their axes. The length ratio is held at 1 or more before the power: a ratio of 4 with c =
    // 0.5 gives 2.
    if (m == nullptr || ratio0 == 0.0) return 1.0;
    double ev[3], vec[9];
    principal(s, ev);
    eigvec_3x3_symm(s, ev, vec);
    const double* n = vec;  // largest first
    const double l = std::sqrt(dot(m, n) * dot(m, n) + dot(m + 3, n) * dot(m + 3, n) + dot(m + 6, n) * dot(m + 6, n));
    return std::pow(std::max(l / ratio0, 1.0), c);
}

// Johnson-Cook failure strain (kinds 1 and 16); false when nothing is to be done.
bool jc_failure_strain(const double* P, const double* s, double& seq, double p, double depsp, double& rate,
                       double temperature, double& ef) {
    if (depsp == 0.0) return false;
    // The computed equivalent stress is handed back through the reference, and case 16 divides by
    // it after this function returns true. A stress-free point returns false, which keeps p / seq
    // finite.
    if (seq == 0.0) {
        seq = mises_of(s);
        if (seq == 0.0) return false;
    }
    // A caller that has no rate passes 0 and gets the plastic strain increment over the time step
    // back in the same variable.
    if (rate == 0.0 && rglobal(w::dt) > 0.0) rate = depsp / rglobal(w::dt);
    double r = 1.0;
    // The logarithm is applied above the reference rate P[5] and not below it, so slow loading
    // leaves the strain unscaled. The temperature term needs P[7] > P[6], which also keeps its
    // divisor positive; with P[4] = 2, P[6] = 300, P[7] = 1300 and a temperature of 800 it doubles
    // the strain.
    if (P[3] != 0.0 && rate > P[5]) r = 1.0 + P[3] * std::log(rate / P[5]);
    if (P[4] != 0.0 && P[7] > P[6]) r *= 1.0 + P[4] * (temperature - P[6]) / (P[7] - P[6]);
    // Pressure is positive in compression, so with a positive P[1] compression raises the failure
    // strain and tension lowers it; std::abs makes the sign given for P[2] irrelevant. P[0] = 0.1,
    // P[1] = 0.5, P[2] = -1.5 and p / seq = -1/3 give 0.1 + 0.5 * exp(-0.5) = 0.403 before the
    // scaling. P[8] is the lower bound.
    ef = std::max((P[0] + P[1] * std::exp(std::abs(P[2]) * p / seq)) * r, P[8]);
    return true;
}

} // namespace

double lode_parameter(const double* s) {
    double ev[3];
    principal(s, ev);
    return lode_of_principal(ev[0], ev[1], ev[2]);
}

// d and d2 are state carried from call to call, and most kinds add one step's increment to them,
// so a second call for the same step would count it twice. What d2 means depends on the kind: a
// second damage variable, a running integral or an offset. A seq of 0 is filled in for the caller
// by kinds 1, 16 and 20. A kind without a case changes nothing but the cap on d at the end.
void damage(int32_t kind, int32_t failure_type, const double* refs, const double* params, double& d, double& d2,
            const double* s, double& seq, double& p, const double* strain, double epsp, double depsp, double& rate,
            double temperature, double epsv, const double* m, int32_t crack_tip, double v) {
    double P[12];
    for (int k = 0; k < 12; ++k) P[k] = params[k];
    for (int k = 0; k < 11; ++k) {
        // A reference from 1 to 300 replaces the parameter with a global word, so reference 1
        // reads word 11429. The loop stops at 11 because refs has no entry for P[11], and the
        // caller's params stay untouched.
        const int32_t r = static_cast<int32_t>(std::lround(refs[k]));
        if (r >= 1 && r <= 300) P[k] = rglobal(11428 + r);
    }
    const double dt = rglobal(w::dt);
    double ev[3];
    principal(s, ev);
    // Principal values come as largest, smallest, middle, so index 1 is the smallest. Subtracting
    // p turns deviatoric values into total ones: uniaxial tension of 300 has s1 = 200 and p =
    // -100, hence sig1 = 300.
    const double s1 = ev[0], s3 = ev[1];
    const double sig1 = s1 - p, sig3 = s3 - p;
    switch (kind) {
    case 1: {
        double ef = 0.0;
        if (jc_failure_strain(P, s, seq, p, depsp, rate, temperature, ef)) d += depsp / ef;
        break;
    }
    case 16: {
        double ef = 0.0;
        if (!jc_failure_strain(P, s, seq, p, depsp, rate, temperature, ef)) break;
        double inc = depsp;
        // Mesh regularisation starts once d has reached P[10]. It fades out as tension gives way
        // to shear: at p / seq = -1/3 or below f counts in full, at p = 0 or above it is 1, and
        // halfway, at -1/6, f = 3 becomes 2.
        if (d >= P[10]) {
            double f = regularisation(s, m, P[9], P[11]);
            if (p / seq > -1.0 / 3.0) {
                const double w = std::min(3.0 * (p / seq + 1.0 / 3.0), 1.0);
                f = (1.0 - w) * f + w;
            }
            inc = depsp * f;
        }
        d += inc / ef;
        break;
    }
    case 20: {
        if (depsp == 0.0) break;
        if (seq == 0.0) {
            seq = mises_of(s);
            if (seq == 0.0) break;
        }
        // ec is the failure strain in uniaxial compression and P[2] the one in uniaxial tension,
        // both before P[0] is added: at p / seq = 1/3 the exponential equals sqrt(ec / P[2]) and
        // the product is ec, at -1/3 it is P[2]. The strain rate raises ec when p is not negative.
        // The floor of 1e-20 keeps the division below finite.
        double ec = P[1];
        if (p >= 0.0 && dt > 0.0) ec += P[3] * depsp / dt;
        const double ef =
            std::max(P[0] + std::sqrt(ec * P[2]) * std::exp(1.5 * (p / seq) * std::log(ec / P[2])), 1e-20);
        d += depsp / ef;
        break;
    }
    case 2: {
        double w = P[0];
        // At a crack tip the limit can be lowered by the point's size, taken as the cube root of
        // its volume: P[0] = 100, P[1] = 200 and v = 27 give 66.7.
        if (crack_tip == 1 && P[1] > 0.0 && v > 0.0) w = std::min(P[0], P[1] / std::cbrt(v));
        // The stress criterion further down runs on time and not on plastic strain, so an elastic
        // step may be skipped here when that criterion is off.
        if (depsp == 0.0 && P[2] == 0.0) break;
        if (depsp != 0.0 && w > 0.0) {
            if (P[8] > 0.0) w *= std::pow(1.0 + rate / P[8], P[7]);
            d += pos(sig1) * depsp / w;
        }
        if (P[2] == 0.0) break;
        // Second criterion, kept in d2. Above the threshold P[2] it fails at once if P[3] is 0;
        // otherwise it adds up time in units of P[3], weighted by the overstress: a ratio of 1.2
        // with P[4] = 2 makes time count 1.44 times.
        const double sstar = sig1 + P[5] * p;
        if (sstar <= P[2]) break;
        if (P[3] == 0.0)
            d2 = std::max(d2, 1.0);
        else
            d2 += (P[4] != 0.0 ? std::pow(sstar / P[2], P[4]) : 1.0) * dt / P[3];
        break;
    }
    case 3:
        // d2 holds the running integral of tensile stress over plastic strain here and is not a
        // damage level of its own. The maximum keeps d from falling when the stress drops.
        d2 += P[0] * pos(sig1) * depsp;
        d = std::max(d, (P[1] * pos(sig1) * epsp + d2) / P[2]);
        break;
    case 4: {
        d2 = P[0] != 0.0 ? d2 + P[0] * pos(sig1) * depsp : 0.0;
        if (strain[3] != 0.0 || strain[4] != 0.0 || strain[5] != 0.0) {
            std::printf("Error: korvane damage not finished\n");
            korvane::stop_code(1);
        }
        const double emax = std::max({strain[0], strain[1], strain[2]});
        // The weight is zero for the axis with the largest strain and grows with the gap to it:
        // strains 0.2, -0.1, -0.1 with P[2] = 1 give 0, 0.3, 0.3. The row of the leading axis
        // therefore keeps just the diagonal term k.
        const double a[3] = {P[2] * (emax - strain[0]), P[2] * (emax - strain[1]), P[2] * (emax - strain[2])};
        const double k = P[1] * epsp;
        // Total stress as a full matrix (column-major), rows scaled by a_i.
        const double sg[9] = {s[0] - p, s[3], s[5], s[3], s[1] - p, s[4], s[5], s[4], s[2] - p};
        double n[9];
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i) n[3 * j + i] = a[i] * sg[3 * j + i] + (i == j ? k : 0.0);
        d = std::max(d, (max_inner_product(n) + d2) / P[3]);
        break;
    }
    case 5: {
        // r is the worst ratio of a strain measure to its limit, and a limit of 0 switches its
        // measure off. It is rebuilt from the current strain, so d can fall again on unloading; d2
        // is read as an offset and not changed.
        double r = 0.0;
        const double* e = strain;
        if (P[0] != 0.0)
            r = std::max(std::sqrt(2.0 / 3.0 * (e[0] * e[0] + e[1] * e[1] + e[2] * e[2] +
                                               0.5 * (e[3] * e[3] + e[4] * e[4] + e[5] * e[5]))) /
                             P[0],
                         0.0);
        // The strains carry engineering shears, which must be halved before the principal values
        // of the tensor are taken.
        const double half[6] = {e[0], e[1], e[2], 0.5 * e[3], 0.5 * e[4], 0.5 * e[5]};
        double pe[3];
        principal(half, pe);
        if (P[1] != 0.0) r = std::max(r, pe[0] / P[1]);
        if (P[2] != 0.0) r = std::max(r, pe[1] / P[2]);
        if (P[3] != 0.0) r = std::max(r, epsv / P[3]);
        if (P[4] != 0.0) {
            // Same measure as the one for P[0], but with the volumetric part of the strain
            // removed. The halved shears enter with weight 2, once for each of their two places in
            // the tensor.
            const double em = (e[0] + e[1] + e[2]) / 3.0;
            const double dev = (e[0] - em) * (e[0] - em) + (e[1] - em) * (e[1] - em) + (e[2] - em) * (e[2] - em) +
                               2.0 * (half[3] * half[3] + half[4] * half[4] + half[5] * half[5]);
            r = std::max(r, std::sqrt(2.0 / 3.0 * dev) / P[4]);
        }
        d = r + d2;
        break;
    }
    case 6: {
        if (depsp == 0.0 && P[3] == 0.0) break;
        double pe[3], vec[9];
        principal(strain, pe);
        eigvec_3x3_symm(strain, pe, vec);
        const double lam[3] = {std::exp(pe[0]), std::exp(pe[1]), std::exp(pe[2])};
        const double lmax = std::max({lam[0], lam[1], lam[2]});
        const double sg[6] = {s[0] - p, s[1] - p, s[2] - p, s[3], s[4], s[5]};
        // Builds a symmetric matrix that stretches the principal strain direction i by (lmax /
        // lam[i])^x, passes the total stress through it and returns the largest principal value,
        // or 0 in compression. The direction of largest stretch has weight 1, and x = 0 makes the
        // matrix the identity.
        auto weighted = [&](double x) {
            double a[9] = {};
            for (int i = 0; i < 3; ++i) {
                const double c = std::pow(lmax / lam[i], x);
                const double* u = vec + 3 * i;
                for (int col = 0; col < 3; ++col)
                    for (int row = 0; row < 3; ++row) a[3 * col + row] += c * u[row] * u[col];
            }
            double t[6], e2[3];
            transform_tensor3(sg, a, t, 0);
            principal(t, e2);
            return pos(e2[0]);
        };
        d += weighted(P[1]) * depsp / P[0];
        if (P[3] > 0.0) {
            const double mm = weighted(P[5]);
            if (mm >= P[3]) {
                if (P[4] == 0.0) {
                    d2 = 1.0;
                } else {
                    const double g = P[5] != 0.0 ? std::pow(mm / P[3], P[5]) : 1.0;
                    d2 = std::min(d2 + g * dt / P[4], 1.0);
                }
            }
        }
        break;
    }
    case 7: {
        if (depsp <= 0.0) break;
        double ef = P[0] + P[1] * p;
        if (p >= 0.0 && dt > 0.0) ef += P[2] * depsp / dt;
        // A high tensile pressure can drive the linear law to zero or below, so the strain is
        // floored before the division, and one step adds at most 1. P[0] = 0.1, P[1] = 0.001 and p
        // = -50 give 0.05.
        ef = std::max(ef, std::max(P[3], 1e-20));
        d += std::min(depsp / ef, 1.0);
        break;
    }
    case 8: {
        // P[4] blends the driving stress from the total principal stress at 0 to the deviatoric
        // one at 1. The strength shrinks with the d handed in, which this case does not advance:
        // P[0] = 200 and d = 0.25 leave 150. With P[2] = 0 d2 follows the current ratio and may
        // fall; otherwise it accumulates time.
        const double sstar = s1 - (1.0 - P[4]) * p;
        const double ss = d != 0.0 ? P[0] * (1.0 - d) : P[0];
        if (P[2] == 0.0)
            d2 = std::max(sstar / ss, 0.0);
        else if (sstar > ss)
            d2 += std::pow(sstar / ss, P[3]) * dt / P[2];
        break;
    }
    case 9:
    case 10:
    case 17: {
        if (depsp == 0.0) break;
        const double sg[6] = {s[0] - p, s[1] - p, s[2] - p, s[3], s[4], s[5]};
        double lam1 = 0.0, n[3];
        largest_direction(sg, lam1, n);
        if (lam1 <= 0.0) break;
        static constexpr double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        // Without direction vectors the global axes take their place. Kind 9 weighs the stress
        // direction against three axes, kinds 10 and 17 against the first two.
        const double* mm = m != nullptr ? m : identity;
        if (kind == 9) {
            const double a[3] = {dot(mm, n), dot(mm + 3, n), dot(mm + 6, n)};
            double factor = 1.0;
            if (P[3] != 0.0) {
                double pe[3];
                principal(sg, pe);
                // sg holds total stress, so adding p back gives the deviatoric principal values.
                // The factor is 1 for a Lode value of 1 or -1 and drops to 1 - P[3] at 0.
                const double dv[3] = {pe[0] + p, pe[1] + p, pe[2] + p};
                const double q = std::sqrt(1.5 * (dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2]));
                if (q > 0.0) {
                    const double xi = std::clamp(13.5 * dv[0] * dv[1] * dv[2] / (q * q * q), -1.0, 1.0);
                    const double l = std::clamp(1.0 - lode_factor * std::acos(xi), -1.0, 1.0);
                    factor = P[3] * l * l + (1.0 - P[3]);
                }
            }
            const double w1 = P[0] * a[0], w2 = P[1] * a[1], w3 = P[2] * a[2];
            const double wn = std::sqrt(w1 * w1 + w2 * w2 + w3 * w3) * factor;
            if (wn > 0.0) d += lam1 * depsp / wn;
        } else {
            const double a = dot(mm, n), b = dot(mm + 3, n);
            // r is the part of the stress direction lying in the plane of the first two vectors; a
            // direction normal to that plane adds no damage. The absolute value of a is used
            // because the sign of an eigenvector is arbitrary, and the bound of 1 keeps rounding
            // from leaving the domain of acos.
            const double r2 = a * a + b * b;
            if (r2 <= 0.0) break;
            const double r = std::sqrt(r2);
            const double theta = std::acos(std::min(std::abs(a) / r, 1.0));
            double w;
            // Linear interpolation between limits at 0, 45 and 90 degrees from the first vector:
            // 22.5 degrees gives the mean of P[0] and P[1], 67.5 degrees the mean of P[1] and
            // P[2].
            if (theta < quarter_pi) {
                const double t = theta / quarter_pi;
                w = t * P[1] + (1.0 - t) * P[0];
            } else {
                const double t = (theta - quarter_pi) / quarter_pi;
                w = t * P[2] + (1.0 - t) * P[1];
            }
            d += lam1 * depsp * r / w;
        }
        break;
    }
    case 11: {
        double h = 0.0;
        if (depsp > 0.0 && seq != 0.0) {
            const double l = lode_parameter(s);
            const double eta = -p / seq;
            h = P[0] * std::exp(-P[1] * l * l) * (1.0 + std::erf(P[2] * (eta - P[3]))) * depsp;
        }
        // d2 is a store that fades with the time constant P[4] and is refilled by h; with P[4] = 0
        // it keeps nothing from earlier steps. d records its highest value so far, limited by
        // P[5].
        d2 = d2 * (P[4] != 0.0 ? std::exp(-dt / P[4]) : 0.0) + h;
        d = std::max(d, std::min(d2, P[5]));
        break;
    }
    case 12: {
        if (depsp != 0.0 && seq > 0.0) {
            const double xi = std::clamp(13.5 * ev[0] * ev[1] * ev[2] / (seq * seq * seq), -1.0, 1.0);
            const double l = std::clamp(1.0 - lode_factor * std::acos(xi), -1.0, 1.0);
            // Uniaxial tension serves as a check: l = 1 gives f1 = 2/3, f2 = -1/3 and f3 = 1/3, so
            // h = 1. With eta = 1/3 this makes f = 1 + P[2], and ef reduces to P[1], which is
            // therefore the tensile failure strain before the rate and temperature factors.
            const double f1 = 2.0 / 3.0 * std::cos(0.5236 * (1.0 - l));
            const double f2 = 2.0 / 3.0 * std::cos(0.5236 * (l + 3.0));
            const double f3 = 2.0 / 3.0 * std::cos(0.5236 * (l + 1.0));
            const double a = P[0];
            const double h = std::pow(0.5 * std::pow(std::abs(f1 - f2), a) + 0.5 * std::pow(std::abs(f2 + f3), a) +
                                          0.5 * std::pow(std::abs(f3 + f1), a),
                                      1.0 / a);
            const double eta = -p / seq;
            const double f = h + P[2] * (f1 + 2.0 * std::min(eta, 1.0) - f3);
            if (f > 0.0) {
                double ef = P[1] * std::pow((1.0 + P[2]) / f, 1.0 / P[3]);
                if (P[10] > 0.0) ef *= std::pow(1.0 + rate / P[10], P[9]);
                if (P[5] != 0.0 && temperature > P[4]) ef *= std::exp((temperature - P[4]) / P[5]);
                d += depsp / ef;
            }
        }
        if (P[6] != 0.0) delayed_stress(sig1, P[6], P[7], P[8], d2);
        break;
    }
    case 13: {
        if (seq == 0.0) break;
        const double rho = p / seq;
        const double l = lode_parameter(s);
        const double a = P[0] * std::exp(P[1] * rho), b = P[2] * std::exp(P[3] * rho);
        // At l = 1 the strain is a and at l = 0 it is b, with a curve of exponent P[4] between
        // them. A negative l raised to a non-integer power is not a number, and the check below
        // then adds nothing.
        const double ef = a - (a - b) * std::pow(1.0 - std::pow(l, 1.0 / P[4]), P[4]);
        if (std::isfinite(ef) && ef != 0.0) d += depsp / ef;
        break;
    }
    case 14: {
        if (depsp == 0.0) break;
        const double f = d >= P[2] ? regularisation(s, m, P[1], P[3]) : 1.0;
        d += pos(sig1) * f * depsp / P[0];
        break;
    }
    case 15: {
        if (depsp != 0.0 && p < 0.0 && seq != 0.0) {
            // cap > 0 limits the triaxiality the void growth sees.
            double eta = -p / seq;
            if (P[2] > 0.0 && eta > P[2]) eta = P[2];
            d2 += 0.67 * std::exp(1.5 * eta - 0.03999999910593033 * std::pow(eta, -1.5)) * depsp / P[0];
        }
        const double half[6] = {strain[0], strain[1], strain[2], 0.5 * strain[3], 0.5 * strain[4], 0.5 * strain[5]};
        double pe[3];
        principal(half, pe);
        // d is rebuilt from the current strain as void growth d2 plus a share of the largest
        // shear, half the spread of the principal strains, so it can drop when the strain
        // reverses.
        d = d2 + (P[1] / P[0]) * (pe[0] - pe[1]) / 2.0;
        break;
    }
    case 18: {
        const double sm = -p;
        if (P[0] > 0.0 && depsp > 0.0 && seq > 0.0) {
            // The driving stress blends the mean stress with its distance to the smallest
            // principal stress. pos keeps a negative base out of std::pow.
            const double x = (P[1] * sm + (1.0 - P[1]) * (sm - sig3)) / seq;
            d += (seq * depsp / P[0]) * std::pow(pos(x), P[2]);
        }
        if (P[3] <= 0.0) break;
        delayed_stress(sm, P[3], P[4], P[5], d2);
        break;
    }
    case 19: {
        if (depsp == 0.0) break;
        const double f = d >= P[4] ? regularisation(s, m, P[3], P[5]) : 1.0;
        if (seq > 0.0) {
            const double x = (P[1] * sig1 + (1.0 - P[1]) * (sig1 - sig3)) / seq;
            d += f * (seq * depsp / P[0]) * std::pow(pos(x), P[2]);
        }
        break;
    }
    default:
        break;
    }
    // For other failure types d may run past 1 here; d2 is not capped at this point for those or
    // for types 0 and 1.
    if (failure_type == 0 || failure_type == 1) d = std::min(d, 1.0);
}

void damage_of_record(const double* rec, double& d, double& d2, const double* s, double& seq, double& p,
                      const double* strain, double epsp, double depsp, double& rate, double temperature, double epsv,
                      const double* m, int32_t crack_tip, double v) {
    // rec starts at slot 1, so an index is one less than its slot: rec[79] is slot 80, rec + 59
    // starts the references at slot 60 and rec + 81 the parameters at slot 82.
    damage(static_cast<int32_t>(std::lround(rec[79])), static_cast<int32_t>(std::lround(rec[80])), rec + 59, rec + 81,
           d, d2, s, seq, p, strain, epsp, depsp, rate, temperature, epsv, m, crack_tip, v);
}

void collect_damage_2(double d, double d2, int32_t kind, double* levels) {
    // Kind 8 keeps its damage in d2, while kinds 2, 12 and 18 run two criteria and report the
    // worse as the level: d = 0.4 and d2 = 1.3 give 1, 0.4, 1. For the remaining kinds d2 may be
    // an internal integral, so it is not reported.
    if (kind == 8) {
        levels[0] = levels[2] = std::min(d2, 1.0);
        levels[1] = 0.0;
    } else if (kind == 2 || kind == 12 || kind == 18) {
        levels[0] = std::min(std::max(d, d2), 1.0);
        levels[1] = std::min(d, 1.0);
        levels[2] = std::min(d2, 1.0);
    } else {
        levels[0] = levels[1] = std::min(d, 1.0);
        levels[2] = 0.0;
    }
}

void collect_damage(int32_t element, int32_t family, int32_t point, double* levels) {
    levels[0] = levels[1] = levels[2] = 0.0;
    const int32_t t = element_mat_type(element, family);
    const int32_t m = element_mat_id(element, family);
    if (t < 1 || t > 100 || m < 1) return;
    // Material records are 200 words long, so slot 80 of material 3 is word 480.
    const int32_t kind = static_cast<int32_t>(std::lround(db_segment(ip_mat_parm)(200 * int64_t{m - 1} + 80)));
    // These materials store a finished level and not the variables of a criterion, so that level
    // is copied and the other two entries stay 0.
    if (kind == 0 || t == 31 || t == 51) {
        if (damage_location(t, 1) != 0) get_history_variable(element, family, point, damage_location(t, 1), levels[0]);
        return;
    }
    double d = 0.0, d2 = 0.0;
    if (damage_location(t, 4) != 0) get_history_variable(element, family, point, damage_location(t, 4), d);
    if (damage_location(t, 5) != 0) get_history_variable(element, family, point, damage_location(t, 5), d2);
    collect_damage_2(d, d2, kind, levels);
}
