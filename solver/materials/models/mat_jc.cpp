/*
 * Updates solid points whose flow stress is a power law of plastic strain times a logarithmic rate
 * factor and a temperature factor, with plastic heating and optional damage. One form reads its
 * constants from the material parameters; the field form evaluates them per point at
 * initialisation and reads them from the history afterwards. For the first form there is also a
 * batched route that handles points in lanes of sixteen and eight and can sum their stress work.
 * The batched entry falls back to the point-by-point update when damage is active or the history
 * is too short. Initialisation has to run first, since the updates take the initial yield stress
 * and the temperature from the history.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "solver/materials/damage.h"
#include "solver/materials/lanes_work.h"
#include "solver/util/curve.h"
#include "solver/store/database_ip.h"
#include "solver/store/globals.h"
#include "solver/materials/mat_main_utils.h"
#include "solver/materials/mat_models.h"
#include "solver/util/exp_log_lanes.h"
#include "solver/util/lane_transpose.h"
#include "solver/util/math.h"

void init_mat_jc(double* parm, double* stress, double* hist) {
    const double t0 = parm[11], tref = parm[74], alpha = parm[70], k = parm[197];
    double t = hist[2];
    // Temperature already in the history wins, then parm[11], then the reference temperature.
    if (t == 0.0) t = t0 != 0.0 ? t0 : tref;
    // hist[5] is still zero only before the first initialisation, so this test must come before
    // that word is filled below. Any existing stress also blocks the thermal start stress.
    bool zero = hist[5] == 0.0;
    for (int i = 0; i < 6; ++i) zero = zero && stress[i] == 0.0;
    if (zero) {
        // Stress of a heated point held at zero strain, equal to what mat_jc computes from its
        // thermal term, so the first step brings no jump in pressure.
        for (int i = 0; i < 3; ++i) stress[i] = -k * alpha * (t - tref);
        for (int i = 3; i < 6; ++i) stress[i] = 0.0;
    }
    if (std::lround(parm[79]) == 1) {
        // Zero damage parameters 86 to 88 inherit the reference rate (1 if unset), parm[11] and
        // parm[12] of the flow stress.
        const double defaults[3] = {parm[13] != 0.0 ? parm[13] : 1.0, t0, parm[12]};
        for (int j = 0; j < 3; ++j)
            if (parm[86 + j] == 0.0) parm[86 + j] = defaults[j];
    }
    if (hist[5] == 0.0) hist[5] = parm[6];
    // Slots count from 1, so these are parm[18], parm[16] and parm[17]. With the last two at 1 the
    // temperature factor is the plain 1 - x^m.
    for (int slot : {19, 17, 18})
        if (parm[slot - 1] == 0.0) parm[slot - 1] = 1.0;
    hist[2] = t;
}

// Elastic trial, radial return with one hardening estimate, heating, then damage. The temperature
// and rate factors are fixed before the return and do not follow the heating of the same step.
void mat_jc(const double* strain, const double* deps, double* stress, int& failed, double* hist, const double* parm) {
    const double rho = parm[0], b = parm[7], n = parm[8], c = parm[9], m = parm[10];
    const double t0 = parm[11], tm = parm[12], eps0 = parm[13], eoff = parm[14];
    const double dcoef = parm[16], ecoef = parm[17], tlim = parm[19];
    const double alpha = parm[70], cp = parm[71], beta = parm[73], tref = parm[74];
    const double g = parm[196], k = parm[197];
    const double dt = rglobal(w::dt);
    double epsp = hist[0], rate = hist[1], t = hist[2], d = hist[3];
    // The initial yield stress comes from the history, so it can differ from point to point.
    const double a = hist[5];

    const double ev = strain[0] + strain[1] + strain[2] - alpha * (t - tref);
    // Pressure comes from the total volumetric strain less thermal expansion, plus the offset in
    // hist[7]; it is not accumulated.
    const double p = -k * (ev + hist[7]);
    const double sm = (stress[0] + stress[1] + stress[2]) / 3.0;
    const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
    double de[6] = {deps[0] - dm, deps[1] - dm, deps[2] - dm, 0.5 * deps[3], 0.5 * deps[4], 0.5 * deps[5]};
    double s[6] = {stress[0] - sm, stress[1] - sm, stress[2] - sm, stress[3], stress[4], stress[5]};
    for (int i = 0; i < 6; ++i) s[i] += 2.0 * g * de[i];

    double z = 1.0;
    // At or below t0 the factor stays 1 and the floor tlim plays no part. With t0 = 293, tm =
    // 1793, t = 1043, m = 1 and both coefficients 1 it is 0.5.
    if (m != 0.0 && t > t0) z = std::max(dcoef - ecoef * mathk::pow_point((t - t0) / (tm - t0), m), tlim);
    // The smoothed rate is kept without a rate term too: the sensors, the
    // result output and the damage criteria read it (as on the GPU path).
    double r = 1.0;
    if (dt > 0.0) rate = 0.1 * eff_strain_rate(de) / dt + 0.9 * rate;
    // The factor applies only above the reference rate, so the logarithm is positive. With c =
    // 0.01, eps0 = 1, eoff = 0 and a rate of 100 it is 1.046.
    if (c != 0.0 && eps0 < eoff + rate) r = 1.0 + c * mathk::log_point((eoff + rate) / eps0);
    z *= r;
    // Testing b first avoids the power altogether for a material without hardening.
    auto flow = [&](double e) { return (b != 0.0 ? b * mathk::pow_point(e, n) : 0.0) + a; };
    double sy = flow(epsp) * z;
    double q = 0.0, dp = 0.0, dp0 = 0.0;  // q: von Mises stress after the return
    int plastic = 0;
    vonmises_1(g, sy, q, s, dp0, plastic);
    if (plastic) {
        // The yield stress at the full trial increment gives vonmises_2 the hardening over the
        // step.
        const double sy2 = flow(epsp + dp0) * z;
        vonmises_2(sy, sy2, q, s, dp0, epsp, dp);
        sy = flow(epsp) * z;
        // Heating uses the returned stress and stops at tm, where the temperature term has reached
        // its full value.
        if (cp != 0.0) t = std::min(t + beta * q * dp / (rho * cp), tm);
    }
    double pd = p;
    if (parm[79] != 0.0) {
        double d2 = hist[4];
        damage_of_record(parm, d, d2, s, q, pd, strain, epsp, dp, rate, t, ev, nullptr, 0, 0.0);
        hist[4] = d2;
    }
    if (parm[79] != 0.0 && d >= 1.0) {
        const int mode = static_cast<int>(std::lround(parm[80]));
        // Modes 0 and 1 drop the deviator but leave the pressure; mode 1 also counts the point.
        // Higher modes keep the stress.
        if (mode < 2) {
            for (double& si : s) si = 0.0;
            if (mode == 1) ++failed;
        }
    }
    for (int i = 0; i < 3; ++i) stress[i] = s[i] - pd;
    for (int i = 3; i < 6; ++i) stress[i] = s[i];
    hist[0] = epsp;
    hist[1] = rate;
    hist[2] = t;
    hist[3] = d;
    // Yield stress with the temperature factor but without the rate factor.
    hist[6] = sy / r;
}

void init_mat_jc_field(const double* parm, const int32_t* fcn, double* hist, double& shear_max, double& bulk_max,
                       int element, int point, int family) {
    double xyz[3];
    ip_coord(element, family, point, xyz);
    // Both coordinate blocks are set before any function is evaluated, so what the functions read
    // there belongs to this point.
    for (int d = 0; d < 3; ++d) rglobal(11380 + d) = rglobal(11404 + d) = xyz[d];
    // v[k] is slot k (2..19), from its function at abscissa 0 where it has one.
    double v[20] = {};
    for (int k = 2; k <= 19; ++k) {
        v[k] = parm[k - 1];
        // The constant stays in place unless the slot has a function, whose value then overwrites
        // it.
        if (fcn[k - 2] != 0) load_curve(fcn[k - 2], 0.0, v[k]);
    }
    // The reference rate divides inside the rate term, so an unset one becomes 1. Slot 16, the
    // share of plastic work turned into heat, becomes 0.9.
    if (v[14] == 0.0) v[14] = 1.0;
    if (v[16] == 0.0) v[16] = 0.9;
    // Slot k goes to word k - 4: slot 7, the initial yield stress, to word 3 and slot 19 to word
    // 15. mat_jc_field reads its constants in this layout, so both must change together.
    for (int k = 7; k <= 19; ++k) hist[k - 4] = v[k];
    const double e = v[2], nu = v[3];
    const double g = e / (2.0 * (1.0 + nu)), k = e / (3.0 * (1.0 - 2.0 * nu));
    hist[1] = g;
    hist[2] = k;
    // The point starts at its softening temperature t0, hence without thermal softening.
    hist[18] = v[12];
    hist[21] = v[7];
    // The maxima build on the values passed in, so calls for many points leave the largest moduli.
    shear_max = std::max(shear_max, g);
    bulk_max = std::max(bulk_max, k);
}

// Material constants come from the history words filled at initialisation; parm supplies only the
// failure mode.
void mat_jc_field(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                  const double* parm) {
    const double rho = hist[0], g = hist[1], k = hist[2], a = hist[3], b = hist[4], n = hist[5], c = hist[6];
    const double m = hist[7], t0 = hist[8], tm = hist[9], eps0 = hist[10], cp = hist[11], beta = hist[12];
    const double wc0 = hist[13], c1 = hist[14], c2 = hist[15];
    double epsp = hist[16], d = hist[17], t = hist[18], rate = hist[19];
    const double dt = rglobal(w::dt);

    // Mean stress, positive in tension, from the total strain alone; this form has no thermal
    // expansion term.
    const double sm = k * (strain[0] + strain[1] + strain[2]);
    const double om = (stress[0] + stress[1] + stress[2]) / 3.0;
    const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
    double de[6] = {deps[0] - dm, deps[1] - dm, deps[2] - dm, 0.5 * deps[3], 0.5 * deps[4], 0.5 * deps[5]};
    double s[6] = {stress[0] - om, stress[1] - om, stress[2] - om, stress[3], stress[4], stress[5]};
    for (int i = 0; i < 6; ++i) s[i] += 2.0 * g * de[i];
    if (dt > 0.0) rate = 0.1 * eff_strain_rate(de) / dt + 0.9 * rate;

    double r = (c == 0.0 || rate <= eps0) ? 1.0 : 1.0 + c * std::log(rate / eps0);
    double theta = 1.0;
    if (m != 0.0) {
        // A temperature below T0 (written by another feature) gives no softening.
        const double x = std::min((t - t0) / (tm - t0), 0.99);
        theta = x > 0.0 ? 1.0 - std::pow(x, m) : 1.0;
    }
    // From here on r carries both factors, while theta stays separate for the stored yield stress,
    // which leaves the rate out.
    r *= theta;
    auto flow = [&](double e) { return a + (b != 0.0 ? b * std::pow(e, n) : 0.0); };
    double sy = flow(epsp) * r;
    double q = 0.0, dp = 0.0, dp0 = 0.0;
    int plastic = 0;
    vonmises_1(g, sy, q, s, dp0, plastic);
    if (plastic) {
        const double sy2 = flow(epsp + dp0) * r;
        vonmises_2(sy, sy2, q, s, dp0, epsp, dp);
        // A zero density or heat capacity switches heating off and also avoids the division.
        if (cp != 0.0 && rho != 0.0) t = std::min(t + beta * q * dp / (rho * cp), tm);
    }
    double wc = 0.0;
    if (wc0 != 0.0) {
        // Critical work per volume, raised with the plastic rate when c1 is set; otherwise, or at
        // a zero time step, it is the constant.
        wc = c1 != 0.0 && dt > 0.0 ? wc0 * std::pow(c1 * dp / dt + 1.0, c2) : wc0;
        double lam[3];
        eigval_3x3_symm(s, lam);
        // Adding sm turns the deviatoric principal value into a full stress, and only tension does
        // damage. A stress of 500, dp = 0.02 and wc = 100 add 0.1 to d.
        d += std::max(lam[0] + sm, 0.0) * dp / wc;
    }
    const int mode = static_cast<int>(std::lround(parm[19]));
    // Because d is stored, the point stays failed in later steps. The mean stress added below is
    // kept.
    if (d >= 1.0 && mode <= 1) {
        for (double& si : s) si = 0.0;
        if (mode == 1) ++failed;
    }
    for (int i = 0; i < 3; ++i) stress[i] = s[i] + sm;
    for (int i = 3; i < 6; ++i) stress[i] = s[i];
    hist[16] = epsp;
    hist[17] = d;
    hist[18] = t;
    hist[19] = rate;
    hist[20] = wc;
    hist[21] = flow(epsp) * theta;
}

namespace {

// Width of the smaller batch; it also takes the remainder, padded up to eight.
constexpr int jc_lanes = 8;

// The state words the update reads and writes: 0 εp, 1 rate, 2 T, 5 A,
// 6 yield stress, 7 volumetric offset (3 and 4 pass through).
constexpr int jc_words = 8;

// The update of mat_jc for L points side by side: the arithmetic runs
// lane by lane in the same order (branches become selects), the powers and
// logarithms are taken only where mat_jc takes them (lanes that need none
// take a harmless argument). x holds the strains' first four values, h the
// state words.
template <int L>
[[gnu::always_inline]] inline void jc_lanes_core(double (&s)[6][L], const double (&d)[6][L], const double (&x)[4][L],
                                                 double (&h)[jc_words][L], const double* parm, double dt) {
    // Same parameter slots as mat_jc; a change to the law there has to be repeated here.
    const double rho = parm[0], b = parm[7], n = parm[8], c = parm[9], m = parm[10];
    const double t0 = parm[11], tm = parm[12], eps0 = parm[13], eoff = parm[14];
    const double dcoef = parm[16], ecoef = parm[17], tlim = parm[19];
    const double alpha = parm[70], cp = parm[71], beta = parm[73], tref = parm[74];
    const double g = parm[196], k = parm[197];
    const bool rate_on = dt > 0.0;
    double* const epsp = h[0];
    double* const rate = h[1];
    double* const t = h[2];
    const double* const a = h[5];
    double p[L], next[L], z[L], r[L], e1[L], sy[L], q[L], dp0[L], base[L], power[L];
    // Masks hold 0 or -1, that is no bits or all bits set, which is the form pick_lane gets for
    // its choice.
    int64_t hot[L], fast[L], plastic[L];
    int64_t any_hot = 0, any_fast = 0;
    for (int l = 0; l < L; ++l) {
        const double ev = x[0][l] + x[1][l] + x[2][l] - alpha * (t[l] - tref);
        p[l] = -k * (ev + h[7][l]);
        const double sm = (s[0][l] + s[1][l] + s[2][l]) / 3.0;
        const double dm = (d[0][l] + d[1][l] + d[2][l]) / 3.0;
        const double de[6] = {d[0][l] - dm, d[1][l] - dm, d[2][l] - dm, 0.5 * d[3][l], 0.5 * d[4][l], 0.5 * d[5][l]};
        s[0][l] -= sm;
        s[1][l] -= sm;
        s[2][l] -= sm;
        for (int j = 0; j < 6; ++j) s[j][l] += 2.0 * g * de[j];
        const double e2 = de[0] * de[0] + de[1] * de[1] + de[2] * de[2] +
                          2.0 * (de[3] * de[3] + de[4] * de[4] + de[5] * de[5]);
        // Computed even at a zero time step, where the division gives no usable number; the copy
        // to rate below is then skipped and the value is dropped.
        next[l] = 0.1 * std::sqrt(2.0 / 3.0 * e2) / dt + 0.9 * rate[l];
        z[l] = r[l] = 1.0;
        e1[l] = 0.0;
    }
    if (rate_on)
        for (int l = 0; l < L; ++l) rate[l] = next[l];
    for (int l = 0; l < L; ++l) {
        hot[l] = -static_cast<int64_t>(t[l] > t0);
        fast[l] = -static_cast<int64_t>(eps0 < eoff + rate[l]);
        any_hot |= hot[l];
        any_fast |= fast[l];
    }
    // Temperature and rate factors, and the flow stress at the present strain.
    if (m != 0.0 && any_hot != 0) {
        // Cold lanes get base 1 instead of a negative ratio, whose power could be undefined; their
        // result is discarded below.
        for (int l = 0; l < L; ++l) base[l] = mathk::pick_lane(hot[l], (t[l] - t0) / (tm - t0), 1.0);
        mathk::pow_lanes<L>(base, m, power);
        for (int l = 0; l < L; ++l) {
            const double soft = dcoef - ecoef * power[l];
            z[l] = mathk::pick_lane(hot[l], soft < tlim ? tlim : soft, 1.0);
        }
    }
    if (c != 0.0 && any_fast != 0) {
        for (int l = 0; l < L; ++l) base[l] = mathk::pick_lane(fast[l], (eoff + rate[l]) / eps0, 1.0);
        mathk::log_lanes<L>(base, power);
        for (int l = 0; l < L; ++l) r[l] = mathk::pick_lane(fast[l], 1.0 + c * power[l], 1.0);
    }
    if (b != 0.0) {
        // Points that never flowed (+0) take +0 for a positive exponent.
        int64_t strained = 0;
        for (int l = 0; l < L; ++l) strained |= mathk::lanes_detail::bits_of(epsp[l]) != 0;
        // An exponent of 0 must still go through the power, since zero strain then gives 1 and not
        // 0.
        if (strained != 0 || !(n > 0.0)) mathk::pow_lanes<L>(epsp, n, power);
        else
            for (int l = 0; l < L; ++l) power[l] = 0.0;
        for (int l = 0; l < L; ++l) e1[l] = b * power[l];
    }
    int64_t yielding = 0;
    for (int l = 0; l < L; ++l) {
        // z becomes the complete factor on the flow stress; r is kept alone to take the rate back
        // out at the end.
        z[l] *= r[l];
        sy[l] = (e1[l] + a[l]) * z[l];
        q[l] = std::sqrt(1.5 * (s[0][l] * s[0][l] + s[1][l] * s[1][l] + s[2][l] * s[2][l]) +
                         3.0 * (s[3][l] * s[3][l] + s[4][l] * s[4][l] + s[5][l] * s[5][l]));
        // A trial stress within 0.001 percent above yield counts as elastic: at sy = 400 flow
        // starts above 400.004.
        plastic[l] = -static_cast<int64_t>(q[l] > 1.00001 * sy[l]);
        // Negative in elastic lanes, where it is masked out before use.
        dp0[l] = (q[l] - sy[l]) / (3.0 * g);
        yielding |= plastic[l];
    }
    if (yielding != 0) {
        // Flow stress one trial increment on, return, and the flow stress at
        // the new strain.
        double sy2[L], dp[L];
        for (int l = 0; l < L; ++l) {
            // Elastic lanes take 1, because their negative trial increment could push the strain
            // below zero and spoil the power.
            base[l] = mathk::pick_lane(plastic[l], epsp[l] + dp0[l], 1.0);
            power[l] = 0.0;
        }
        if (b != 0.0) mathk::pow_lanes<L>(base, n, power);
        // Values that change only in yielding lanes go through a second array
        // (or a factor of exactly 1): every store is a whole vector.
        for (int l = 0; l < L; ++l) {
            sy2[l] = mathk::pick_lane(plastic[l], ((b != 0.0 ? b * power[l] : 0.0) + a[l]) * z[l], sy[l]);
            const double gap = q[l] - sy[l];
            // With q = 500, sy = 400 and sy2 = 425 the gap is 100 and the divisor 125, so the
            // ratio is 0.8: the stress returns to 420, which is sy plus 0.8 of the hardening. The
            // lower bound of half the gap limits the ratio to 2 when the material softens.
            const double lower = 0.5 * gap, upper = (sy2[l] - sy[l]) + gap;
            const double ratio = gap / (upper < lower ? lower : upper);
            const double step = ratio * dp0[l];
            // Scaling all six components by one factor keeps the direction of the deviator;
            // elastic lanes multiply by exactly 1.
            const double f = mathk::pick_lane(plastic[l], (q[l] - ratio * gap) / q[l], 1.0);
            dp[l] = mathk::pick_lane(plastic[l], step, 0.0);
            next[l] = mathk::pick_lane(plastic[l], epsp[l] + step, epsp[l]);
            q[l] *= f;
            for (int j = 0; j < 6; ++j) s[j][l] *= f;
            base[l] = mathk::pick_lane(plastic[l], next[l], 1.0);
        }
        for (int l = 0; l < L; ++l) epsp[l] = next[l];
        // Second power at the accepted strain, needed only for the yield stress that is stored; z
        // is still the factor from the start of the step.
        if (b != 0.0) mathk::pow_lanes<L>(base, n, power);
        for (int l = 0; l < L; ++l) next[l] = mathk::pick_lane(plastic[l], ((b != 0.0 ? b * power[l] : 0.0) + a[l]) * z[l], sy[l]);
        for (int l = 0; l < L; ++l) sy[l] = next[l];
        if (cp != 0.0) {
            for (int l = 0; l < L; ++l) {
                // q has already been scaled back here, so the heat comes from the returned stress,
                // as in mat_jc.
                const double warm = t[l] + beta * q[l] * dp[l] / (rho * cp);
                next[l] = mathk::pick_lane(plastic[l], tm < warm ? tm : warm, t[l]);
            }
            for (int l = 0; l < L; ++l) t[l] = next[l];
        }
    }
    for (int l = 0; l < L; ++l) {
        // p is positive in compression, so subtracting it from the normal components completes the
        // stress.
        for (int j = 0; j < 3; ++j) s[j][l] -= p[l];
        h[6][l] = sy[l] / r[l];
    }
}

// L points (count of them real; the lanes past count repeat the first
// point and are not written back), with their stress work when work is given.
template <int L>
[[gnu::always_inline]] inline void jc_lanes_update(int count, const double* strain, const double* deps,
                                                   double* stress, double* hist, int nsv, const double* parm,
                                                   double dt, const double* volume, float* eint, double* work) {
    // x takes the first four strains of each row of six, of which the core reads the three normal
    // ones.
    double x[4][L], d[6][L], s[6][L], h[jc_words][L], v[L];
    soa::rows_to_lanes_padded(strain, 6, count, x);
    soa::rows_to_lanes_padded(deps, 6, count, d);
    soa::rows_to_lanes_padded(stress, 6, count, s);
    soa::rows_to_lanes_padded(hist, nsv, count, h);
    if (work != nullptr) {
        if (count == L) std::memcpy(v, volume, sizeof v);
        else
            for (int l = 0; l < L; ++l) v[l] = volume[l < count ? l : 0];
        // The core overwrites s, so the work of the old stress has to be taken before it runs and
        // that of the new stress after it: work[0] and work[1].
        mat_lanes::lanes_work(count, s, d, v, eint, work[0]);
    }
    jc_lanes_core(s, d, x, h, parm, dt);
    if (work != nullptr) mat_lanes::lanes_work(count, s, d, v, eint, work[1]);
    if (count == L) {
        soa::lanes_to_rows(s, stress, 6);
        soa::lanes_to_rows(h, hist, nsv);
        return;
    }
    // A partial batch writes only its real points, so the repeated lanes never reach memory that
    // belongs to others.
    for (int l = 0; l < count; ++l) {
        for (int j = 0; j < 6; ++j) stress[6 * l + j] = s[j][l];
        for (int j = 0; j < jc_words; ++j) hist[int64_t{l} * nsv + j] = h[j][l];
    }
}

// The compiler builds an AVX2 and a baseline version and the loader picks one for the processor.
// The forced inlining of the templates puts the arithmetic inside each version.
__attribute__((target_clones("avx2", "default"))) void jc_update16(const double* strain, const double* deps,
                                                                   double* stress, double* hist, int nsv,
                                                                   const double* parm, double dt, const double* volume,
                                                                   float* eint, double* work) {
    jc_lanes_update<16>(16, strain, deps, stress, hist, nsv, parm, dt, volume, eint, work);
}

__attribute__((target_clones("avx2", "default"))) void jc_update8(int count, const double* strain,
                                                                  const double* deps, double* stress, double* hist,
                                                                  int nsv, const double* parm, double dt,
                                                                  const double* volume, float* eint, double* work) {
    jc_lanes_update<jc_lanes>(count, strain, deps, stress, hist, nsv, parm, dt, volume, eint, work);
}

// Points in batches of sixteen side by side (more independent work in
// flight), then of eight.
void jc_points_update(int count, const double* strain, const double* deps, double* stress, double* hist, int nsv,
                      const double* parm, double dt, const double* volume, float* eint, double* work) {
    int i = 0;
    // For example 45 points run as two batches of sixteen, one full batch of eight and a last one
    // with five real points.
    for (; count - i >= 16; i += 16)
        jc_update16(strain + 6 * i, deps + 6 * i, stress + 6 * i, hist + int64_t{i} * nsv, nsv, parm, dt,
                    work != nullptr ? volume + i : nullptr, work != nullptr ? eint + i : nullptr, work);
    for (; i < count; i += jc_lanes)
        jc_update8(std::min(jc_lanes, count - i), strain + 6 * i, deps + 6 * i, stress + 6 * i,
                   hist + int64_t{i} * nsv, nsv, parm, dt, work != nullptr ? volume + i : nullptr,
                   work != nullptr ? eint + i : nullptr, work);
}

}  // namespace

// Lanes have no damage criteria and load eight history words per point, hence both conditions.
// Callers can ask here whether mat_jc_points will add up the stress work itself.
bool mat_jc_points_take_work(const double* parm, int nsv) { return parm[79] == 0.0 && nsv >= 8; }

void mat_jc_points(const double* strain, const double* deps, double* stress, int& failed, double* hist, int nsv,
                   int count, const double* parm, const double* volume, float* eint, double* work) {
    // The fallback ignores volume, eint and work, so no stress work is summed on this route.
    if (!mat_jc_points_take_work(parm, nsv)) {
        for (int i = 0; i < count; ++i)
            mat_jc(strain + 6 * i, deps + 6 * i, stress + 6 * i, failed, hist + int64_t{i} * nsv, parm);
        return;
    }
    // Work is passed on only when volume and eint are both present, since the lanes read them
    // whenever work is set. failed is left alone: without damage no point can fail.
    jc_points_update(count, strain, deps, stress, hist, nsv, parm, rglobal(w::dt), volume, eint,
                     volume != nullptr && eint != nullptr ? work : nullptr);
}
