/*
 * Updates the stress of metal points with curve-based hardening, thermal softening, plastic
 * heating and damage. The init functions must fill temperature and yield stress in hist before the
 * first update, and mat_metal then advances one point, taking pressure from total strain and the
 * deviator from the strain increment. mat_metal_points sends plain cards through
 * metal_lanes_update, eight points at a time, and hands the points it leaves untouched to
 * mat_metal. Both paths share the hist layout, so a change to the arithmetic or a slot in one must
 * be repeated in the other.
 */
#include <algorithm>
#include <cmath>

#include "solver/util/curve.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/materials/damage.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/materials/mat_main_utils.h"
#include "solver/materials/mat_models.h"
#include "solver/output/thickness.h"
#include "solver/util/exp_log_lanes.h"
#include "solver/util/lane_transpose.h"
#include "solver/util/math.h"

namespace {
int nint(double x) { return static_cast<int>(std::lround(x)); }

// Softening is 1 up to t0 and then falls as 1 - ts^m, but not below parm[20]. With t0 = 300, tm =
// 1800 and m = 1, a temperature of 1050 gives 0.5. The cap holds ts just short of melting, so with
// a positive m the power term cannot take away the whole strength.
double thermal_factor(const double* parm, double t, double cap) {
    const double m = parm[11], t0 = parm[12], tm = parm[13];
    if (m == 0.0 || t <= t0) return 1.0;
    const double ts = std::min((t - t0) / (tm - t0), cap);
    return std::max(1.0 - std::pow(ts, m), parm[20]);
}

// True for a yield function of the expression engine; tabulated curves do
// not read its variables.
bool curve_reads_variables(int lcid) {
    // The range test must come before the read: a curve number below 1 or past the table gives
    // false without touching the record.
    const auto idat = db_segment(ip_lc_idat);
    return lcid >= 1 && 10 * int64_t{lcid} <= idat.count && lc_i(idat.ptr, lcid, 4) >= 2;
}

// Expression-engine variables of the point before a yield-function lookup.
void set_curve_variables(int lcid, double epsp, double rate, double t, double pres, double dmg, double sigy0,
                         const double* field) {
    // The values go into shared engine state, so this must run right before load_curve for the
    // same point; a call for another point in between would replace them.
    if (!curve_reads_variables(lcid)) return;
    curve_engine_variable(engine_var_epsp, epsp);
    curve_engine_variable(engine_var_rate, rate);
    curve_engine_variable(engine_var_temperature, t);
    curve_engine_variable(engine_var_p, pres);
    curve_engine_variable(engine_var_dmg, dmg);
    curve_engine_variable(engine_var_sigy0, sigy0);
    // Shells have no field values: the table reads zeros.
    for (int k = 1; k <= std::min(iglobal(w::field_count), 300); ++k) rglobal(11428 + k) = field != nullptr ? field[k - 1] : 0.0;
}
} // namespace

namespace {

// A nonzero entry marks an element whose history was restored, and init_mat_metal then leaves its
// stress and hist alone. Families outside 1 to 9 have no slot and count as not restored.
bool restored_from_restart(int element, int family) {
    if (family < 1 || family > 9) return false;
    static constexpr db_slot<'i'> restart[10] = DB_FAMILY_SLOTS('i', restart);
    const auto r = db_segment(restart[family]);
    return element >= 1 && element <= r.count && r(element) != 0;
}

// Start-up of one point; field is null for shells (no field values, no
// material direction).
void init_metal_point(const double* parm, double* stress, double* hist, const double* field, bool shell) {
    const double alpha = parm[70], tref = parm[74], k = parm[197], xi = parm[7];
    const int lcid = nint(parm[6]);
    // Zero stands for a temperature not yet set.
    if (hist[1] == 0.0) hist[1] = tref;
    const double t = hist[1];
    // With a zero reference, the whole starting temperature would act as thermal strain. The
    // offset in hist[5] cancels it: t = 300 and alpha = 3e-5 give 0.009 on both sides, hence no
    // starting stress.
    if (tref == 0.0) hist[5] += t * alpha;
    double pres;
    // Without a deviator, the normal stresses are set from the thermal state, which also replaces
    // a purely hydrostatic input. A stress with a deviator is kept, and its own pressure goes to
    // the curve lookup.
    if (eff_mises(stress) == 0.0) {
        for (int i = 0; i < 3; ++i) stress[i] = k * (hist[5] - alpha * (t - tref));
        pres = -k * (hist[5] - alpha * (t - tref));
    } else {
        pres = -(stress[0] + stress[1] + stress[2]) / 3.0;
    }
    // hist[15] to hist[23] form a 3x3 matrix; a first column of zeros means that no direction was
    // given, and the identity is used.
    if (!shell && hist[15] == 0.0 && hist[18] == 0.0 && hist[21] == 0.0) hist[15] = hist[19] = hist[23] = 1.0;
    // The yield stress is taken from hist[4] if set, then from hist[24], and last from the curve.
    // hist[24] keeps this starting value, while hist[4] goes on to harden.
    if (hist[4] == 0.0) {
        double ss = hist[24];
        if (ss == 0.0) {
            set_curve_variables(lcid, 0.0, 0.0, t, pres, std::min(hist[2], 1.0), 0.0, field);
            load_curve(lcid, xi == 0.0 ? hist[0] : 0.0, ss);
            // A curve that starts at zero would leave no elastic range for mostly kinematic
            // hardening, so a ten-thousandth of its value at strain 0.01 is used.
            if (xi >= 0.5 && ss == 0.0) {
                set_curve_variables(lcid, 0.01, 0.0, t, pres, std::min(hist[2], 1.0), 0.0, field);
                load_curve(lcid, 0.01, ss);
                ss *= 0.0001;
            }
        }
        hist[4] = ss;
        hist[24] = ss;
    }
    hist[7] = thermal_factor(parm, t, 0.99) * hist[4];
    // Zero tells mat_metal to hand its own pressure to the damage call.
    hist[30] = 0.0;
}

} // namespace

void init_mat_metal(const double* parm, double* stress, double* hist, const double* field, int element, int family) {
    if (restored_from_restart(element, family)) return;
    init_metal_point(parm, stress, hist, field, false);
    const int kind = nint(parm[79]);
    if ((kind == 14 || kind == 16 || kind == 19) && family >= 1 && family <= 9) {
        // The regularised criteria measure the element along the loading
        // direction in units of the wall thickness.
        const double t = element_part_thickness(element, family);
        // With zero thickness, the matrix from init_metal_point stays in place and nothing is
        // divided.
        if (t != 0.0) {
            double s[9];
            korvane::element_size_matrix(element, family, s);
            for (int k = 0; k < 9; ++k) hist[15 + k] = s[k] / t;
        }
        hist[27] = t;
    }
}

// Shells pass no field values and leave hist[15] to hist[23] as they are. The restart table is not
// consulted here.
void init_mat_metal_shell(const double* parm, double* stress, double* hist, int /*element*/, int /*family*/) {
    init_metal_point(parm, stress, hist, nullptr, true);
}

// deps is changed in place when void strain opens, so the caller's increment may differ
// afterwards. The order matters: void strain, trial stress, plastic return, then damage, which
// reads the results of the return.
void mat_metal(const double* strain, double* deps, double* stress, int& failed, double* hist, const double* parm,
               double volume, const double* field, int /*element*/) {
    const double rho = parm[0], xi = parm[7], c = parm[9], eps0 = parm[10], s0 = parm[14], s1 = parm[15];
    const double evoid = parm[16], mu = parm[17], eplim = parm[21];
    const double alpha = parm[70], cp = parm[71], beta = parm[73], tref = parm[74];
    const double g = parm[196], k = parm[197];
    const int lcid = nint(parm[6]);
    const int surface = nint(parm[8]);
    const int lcexp = nint(parm[76]);
    const double dt = rglobal(w::dt);

    double epsp = hist[0], t = hist[1], d = hist[2], ss = hist[4], rate = hist[6];
    double* back = hist + 8;

    double ev = strain[0] + strain[1] + strain[2];
    // The curve's difference is tripled to make a volume strain, whereas alpha enters the volume
    // strain directly.
    if (lcexp != 0) {
        double f0, f1;
        load_curve(lcexp, tref, f0);
        load_curve(lcexp, t, f1);
        ev += 3.0 * (f0 - f1);
    } else {
        ev -= alpha * (t - tref);
    }

    // dn runs from 0 at the softening start s0 to 1 at full damage: with s0 = 0.7, a damage of
    // 0.85 gives 0.5.
    if (d > s0) {
        const double dn = std::min((d - s0) / (1.0 - s0), 1.0);
        // Growing damage opens voids along the largest principal stress, provided it is tensile.
        // The volume part collects in hist[28] and relieves the mean stress, while the rest is
        // taken from deps.
        if (evoid > 0.0) {
            double lam[3], vec[9];
            eigval_3x3_symm(stress, lam);
            const int kmax = (lam[0] >= lam[1] && lam[0] >= lam[2]) ? 0 : (lam[1] >= lam[2] ? 1 : 2);
            if (lam[kmax] > 0.0) {
                eigvec_3x3_symm(stress, lam, vec);
                const double* v = vec + 3 * kmax;
                const double v2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
                const double delta = (dn - hist[29]) * evoid;
                hist[28] += delta * v2;
                for (int i = 0; i < 3; ++i) deps[i] -= delta * v[i] * v[i] - delta * v2 / 3.0;
                deps[3] -= delta * v[0] * v[1];
                deps[4] -= delta * v[1] * v[2];
                deps[5] -= delta * v[2] * v[0];
            }
        }
        // Stored even when no void strain was added, so growth that happened under compression is
        // not made up later.
        hist[29] = dn;
    }

    // The mean stress comes from total strain and not from the old stress, so its error does not
    // build up over the steps. The old mean om serves just to extract the deviator.
    const double sm = k * (ev + hist[5] - hist[28]);
    const double om = (stress[0] + stress[1] + stress[2]) / 3.0;
    const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
    double s[6] = {stress[0] - om + 2.0 * g * (deps[0] - dm), stress[1] - om + 2.0 * g * (deps[1] - dm),
                   stress[2] - om + 2.0 * g * (deps[2] - dm), stress[3] + g * deps[3],
                   stress[4] + g * deps[4],       stress[5] + g * deps[5]};

    double soft = thermal_factor(parm, t, 0.9999);
    // Damage lowers the yield stress linearly from the full value at s0 to the fraction s1 at full
    // damage: dn = 0.5 and s1 = 0.2 give 0.6.
    if (d > s0) soft *= 1.0 + (s1 - 1.0) * std::min((d - s0) / (1.0 - s0), 1.0);
    // The return works on stress relative to the back stress; the same soft must be used when it
    // is added again below.
    if (xi != 0.0)
        for (int i = 0; i < 6; ++i) s[i] -= soft * back[i];

    double sy = ss * soft;
    double dp = 0.0;
    // Past the strain limit, the huge yield stress prevents another return and damage is raised to
    // at least 1, which clears the deviator below in modes 0, 1 and 6.
    if (epsp > eplim) {
        sy = 1e20;
        d = std::max(d, 1.0);
    }
    // Surface 0 is von Mises; other values serve as the yield exponent, with 1 standing for 16.
    const int n = surface == 1 ? 16 : surface;
    double q = 0.0, dp0 = 0.0, lam[3];
    int flag = 0;
    if (n == 0)
        vonmises_1(g, sy, q, s, dp0, flag);
    else
        tresca_1(n, g, sy, q, s, lam, dp0, flag);
    if (flag) {
        double h, sc = 0.0;
        set_curve_variables(lcid, epsp + dp0, rate, t, -sm, std::min(d, 1.0), hist[24], field);
        if (xi == 0.0) {
            load_curve(lcid, epsp + dp0, sc);
            // Secant slope over the trial increment, so the linear hardening used by the return
            // meets the curve at epsp + dp0.
            h = (sc - ss) / dp0;
            hist[14] = 0.0;
        } else {
            double x[6];
            // With back stress, the slope is looked up by stress: the relative stress is scaled to
            // the radius ss and the back stress added. hist[25] carries the lookup's position from
            // step to step.
            for (int i = 0; i < 6; ++i) x[i] = s[i] * (ss / q) + back[i];
            const double f = n == 0 ? eff_mises(x) : eff_tresca(x);
            hist[14] = n == 0 ? eff_mises(back) : eff_tresca(back);
            double at = hist[25];
            h = 0.0;
            load_curve_df_f(lcid, f, h, at, n == 0 ? 0.001 : 0.01, 0);
            hist[25] = at;
        }
        const bool with_rate = c != 0.0 && dt > 1e-20;
        if (n == 0) {
            const double sy1 = xi == 0.0 ? sc * soft : sy + soft * h * dp0;
            if (with_rate) {
                vonmises_2_rate(g, sy, sy1, q, s, epsp, dp, c, eps0, mu, dt, rate);
            } else {
                vonmises_2(sy, sy1, q, s, dp0, epsp, dp);
                rate = dt > 0.0 ? dp / dt : 0.0;
            }
        } else {
            int count = 0;
            if (with_rate) {
                tresca_2_rate(n, g, sy, soft * h, q, s, lam, dp0, epsp, dp, c, eps0, dt, rate, count);
            } else {
                tresca_2(n, g, sy, soft * h, q, s, lam, epsp, dp, count);
                // A return that does not reach the surface comes from the yield
                // exponent and hardening of the card.
                if (count > tresca_iteration_limit) korvane::error0(1003, 0, 2, 3, 171, 1);
                rate = dt > 0.0 ? dp / dt : 0.0;
            }
        }
        if (dp > 0.0) {
            // xi splits hardening between surface growth and surface shift. With h = 1000, dp =
            // 0.002 and xi = 0.25, ss grows by 1.5 and the back stress by 0.5 in the Mises
            // measure.
            ss += (1.0 - xi) * h * dp;
            const double qp = eff_mises(s);
            if (xi != 0.0 && qp > 0.0)
                for (int i = 0; i < 6; ++i) back[i] += xi * h * dp / qp * s[i];
            // Plastic work becomes heat by the share beta. soft was computed before this, so the
            // warmer point softens from the next call on.
            if (cp != 0.0) t += qp * beta * dp / (rho * cp);
        }
    }
    sy = soft * ss;
    for (int i = 0; i < 6; ++i) s[i] += soft * back[i];

    const int mode = nint(parm[80]);
    // Damage that has reached 1 is evaluated further just for modes of 2 and more.
    if (parm[79] != 0.0 && (d < 1.0 || mode >= 2)) {
        double qd = eff_mises(s);
        double pd = hist[30] != 0.0 ? hist[30] : -sm;
        const int flag = d < 1.0 && (mode == 0 || mode == 1) ? nint(hist[26]) : 0;
        double d2 = hist[3];
        damage_of_record(parm, d, d2, s, qd, pd, strain, epsp, dp, rate, t, ev, hist + 15, flag, volume);
        hist[3] = d2;
    }
    // The deviator alone is cleared; the mean stress sm still goes into the result. Mode 1 also
    // adds to the failure count.
    if (d >= 1.0 && (mode == 0 || mode == 1 || mode == 6)) {
        for (double& si : s) si = 0.0;
        if (mode == 1) ++failed;
    }
    for (int i = 0; i < 3; ++i) stress[i] = s[i] + sm;
    for (int i = 3; i < 6; ++i) stress[i] = s[i];
    hist[0] = epsp;
    hist[1] = t;
    hist[2] = d;
    hist[4] = ss;
    hist[6] = rate;
    hist[7] = sy;
}

namespace {

constexpr int metal_lanes = 8;

// The update of mat_metal for eight points side by side, where the card asks
// for none of what only the one-point update does (see mat_metal_points):
// the arithmetic lane by lane in the same order, the curve looked up point by
// point for the points that yield. Lanes with damage past its softening
// start, at the plastic strain limit or past count are left untouched
// (done[l] false) for the one-point update.
__attribute__((target_clones("avx2", "default"))) void metal_lanes_update(int count, const double* strain,
                                                                          const double* deps, double* stress,
                                                                          double* hist, int nsv, const double* parm,
                                                                          double dt, bool* done) {
    constexpr int L = metal_lanes;
    const double rho = parm[0], xi = parm[7], s0 = parm[14], eplim = parm[21];
    const double alpha = parm[70], cp = parm[71], beta = parm[73], tref = parm[74];
    const double g = parm[196], k = parm[197];
    const double m = parm[11], t0 = parm[12];
    const int lcid = nint(parm[6]);
    double x[4][L], d[6][L], s[6][L], epsp[L], t[L], dmg[L], ss[L], h5[L], rate[L], back[6][L], h24[L], h28[L];
    soa::rows_to_lanes_padded(strain, 6, count, x);
    soa::rows_to_lanes_padded(deps, 6, count, d);
    soa::rows_to_lanes_padded(stress, 6, count, s);
    for (int l = 0; l < L; ++l) {
        // Unused lanes copy the first point, which avoids reading past the rows; the test l <
        // count below keeps them out of the results.
        const double* h = hist + int64_t{l < count ? l : 0} * nsv;
        epsp[l] = h[0], t[l] = h[1], dmg[l] = h[2], ss[l] = h[4], h5[l] = h[5], rate[l] = h[6];
        for (int j = 0; j < 6; ++j) back[j][l] = h[8 + j];
        h24[l] = h[24], h28[l] = h[28];
    }
    double sm[L], soft[L], sy[L], q[L], dp0[L];
    // Masks are 0 or -1, all bits set, so they combine with & and steer pick_lane without
    // branches.
    int64_t plain[L], plastic[L], yielding = 0, hot = 0;
    for (int l = 0; l < L; ++l) {
        plain[l] = -static_cast<int64_t>(l < count && !(dmg[l] > s0) && !(dmg[l] >= 1.0) && !(epsp[l] > eplim));
        const double ev = x[0][l] + x[1][l] + x[2][l] - alpha * (t[l] - tref);
        sm[l] = k * (ev + h5[l] - h28[l]);
        const double om = (s[0][l] + s[1][l] + s[2][l]) / 3.0;
        const double dm = (d[0][l] + d[1][l] + d[2][l]) / 3.0;
        for (int j = 0; j < 3; ++j) s[j][l] = s[j][l] - om + 2.0 * g * (d[j][l] - dm);
        for (int j = 3; j < 6; ++j) s[j][l] = s[j][l] + g * d[j][l];
        hot |= !(t[l] <= t0);
    }
    // Thermal softening through the library power, point by point.
    for (int l = 0; l < L; ++l) soft[l] = 1.0;
    // If no lane is above t0, the factor is 1 throughout and the costly power is skipped.
    if (m != 0.0 && hot != 0)
        for (int l = 0; l < L; ++l) soft[l] = thermal_factor(parm, t[l], 0.9999);
    for (int l = 0; l < L; ++l) {
        sy[l] = ss[l] * soft[l];
        q[l] = std::sqrt(1.5 * (s[0][l] * s[0][l] + s[1][l] * s[1][l] + s[2][l] * s[2][l]) +
                         3.0 * (s[3][l] * s[3][l] + s[4][l] * s[4][l] + s[5][l] * s[5][l]));
        // The small margin keeps points that merely touch the surface elastic, and so avoids
        // dividing by a vanishing dp0 in the lanes that yield.
        plastic[l] = -static_cast<int64_t>(q[l] > 1.00001 * sy[l]) & plain[l];
        dp0[l] = (q[l] - sy[l]) / (3.0 * g);
        yielding |= plastic[l];
    }
    if (yielding != 0) {
        // The curve one trial increment on, for the points that yield.
        double sc[L], h[L], dp[L], e1[L], r1[L];
        const bool variables = curve_reads_variables(lcid);
        for (int l = 0; l < L; ++l) {
            // Lanes that do not yield get their present yield stress, and the lookup is skipped
            // for them.
            sc[l] = ss[l];
            if (plastic[l] == 0) continue;
            sc[l] = 0.0;
            if (variables)
                set_curve_variables(lcid, epsp[l] + dp0[l], rate[l], t[l], -sm[l], std::min(dmg[l], 1.0), h24[l],
                                    nullptr);
            load_curve(lcid, epsp[l] + dp0[l], sc[l]);
        }
        for (int l = 0; l < L; ++l) {
            // Elastic lanes may divide by zero here; their results are dropped by pick_lane
            // afterwards.
            h[l] = (sc[l] - ss[l]) / dp0[l];
            const double sy1 = sc[l] * soft[l];
            const double gap = q[l] - sy[l];
            // Linear hardening in closed form: q = 120, sy = 100 and sy1 = 110 give r = 20 / 30,
            // and stress and yield stress meet at 106.7. The lower bound of half the gap limits r
            // to 2 when the curve softens.
            const double lower = 0.5 * gap, upper = (sy1 - sy[l]) + gap;
            const double r = gap / (upper < lower ? lower : upper);
            const double step = r * dp0[l];
            const double f = (q[l] - r * gap) / q[l];
            // Changed values through second arrays or a factor of exactly 1:
            // whole-vector stores only.
            const double fl = mathk::pick_lane(plastic[l], f, 1.0);
            dp[l] = mathk::pick_lane(plastic[l], step, 0.0);
            e1[l] = mathk::pick_lane(plastic[l], epsp[l] + step, epsp[l]);
            for (int j = 0; j < 6; ++j) s[j][l] *= fl;
            r1[l] = mathk::pick_lane(plastic[l], dt > 0.0 ? step / dt : 0.0, rate[l]);
        }
        for (int l = 0; l < L; ++l) {
            // epsp and rate must be copied out first, since e1 and r1 are reused below for yield
            // stress and temperature.
            epsp[l] = e1[l];
            rate[l] = r1[l];
            const int64_t flows = plastic[l] & -static_cast<int64_t>(dp[l] > 0.0);
            e1[l] = mathk::pick_lane(flows, ss[l] + (1.0 - xi) * h[l] * dp[l], ss[l]);
            const double qp = std::sqrt(1.5 * (s[0][l] * s[0][l] + s[1][l] * s[1][l] + s[2][l] * s[2][l]) +
                                        3.0 * (s[3][l] * s[3][l] + s[4][l] * s[4][l] + s[5][l] * s[5][l]));
            const double warm = t[l] + qp * beta * dp[l] / (rho * cp);
            // The mask also covers cp = 0, where warm holds a division by zero.
            r1[l] = mathk::pick_lane(flows & -static_cast<int64_t>(cp != 0.0), warm, t[l]);
        }
        for (int l = 0; l < L; ++l) {
            ss[l] = e1[l];
            t[l] = r1[l];
        }
    }
    for (int l = 0; l < L; ++l) {
        sy[l] = soft[l] * ss[l];
        for (int j = 0; j < 6; ++j) s[j][l] += soft[l] * back[j][l];
        for (int j = 0; j < 3; ++j) s[j][l] += sm[l];
    }
    // Starts at 1 for a full group; a mask of -1 keeps it and a mask of 0 clears it, so it
    // survives if all eight lanes are plain.
    int64_t all = count == L;
    for (int l = 0; l < L; ++l) {
        done[l] = plain[l] != 0;
        all &= plain[l];
    }
    if (all != 0) {
        soa::lanes_to_rows(s, stress, 6);
    } else {
        // Rows of skipped lanes must keep their old stress, because mat_metal starts its own
        // update from them.
        for (int l = 0; l < count; ++l)
            if (done[l])
                for (int j = 0; j < 6; ++j) stress[6 * l + j] = s[j][l];
    }
    // Damage and back stress do not change on this path, so their slots are not written.
    for (int l = 0; l < count; ++l) {
        if (!done[l]) continue;
        double* hp = hist + int64_t{l} * nsv;
        hp[0] = epsp[l], hp[1] = t[l], hp[4] = ss[l], hp[6] = rate[l], hp[7] = sy[l];
        if (plastic[l] != 0) hp[14] = 0.0;
    }
}

}  // namespace

bool mat_metal_points_apply(const double* parm) {
    // Von Mises surface, isotropic hardening, no rate term, no damage and no
    // thermal expansion curve: the rest goes point by point.
    const bool with_rate = parm[9] != 0.0 && rglobal(w::dt) > 1e-20;
    // A card with a rate constant still qualifies when the time step is practically zero, since
    // mat_metal drops the rate term then as well. The answer can therefore change between steps.
    return nint(parm[8]) == 0 && parm[7] == 0.0 && !with_rate && parm[79] == 0.0 && nint(parm[76]) == 0;
}

void mat_metal_points(const double* strain, double* deps, double* stress, int& failed, double* hist, int nsv,
                      int count, const double* parm, const double* volume, int element) {
    // Cards that need the full model go through mat_metal one by one, without field values, as do
    // the leftover points below.
    if (!mat_metal_points_apply(parm)) {
        for (int i = 0; i < count; ++i)
            mat_metal(strain + 6 * i, deps + 6 * i, stress + 6 * i, failed, hist + int64_t{i} * nsv, parm, volume[i],
                      nullptr, element);
        return;
    }
    const double dt = rglobal(w::dt);
    for (int i = 0; i < count; i += metal_lanes) {
        // The last group may hold fewer than eight points.
        const int n = std::min(metal_lanes, count - i);
        bool done[metal_lanes];
        metal_lanes_update(n, strain + 6 * i, deps + 6 * i, stress + 6 * i, hist + int64_t{i} * nsv, nsv, parm, dt,
                           done);
        // Must follow the group update: done is set there, and the points it left alone still hold
        // their old state.
        for (int l = 0; l < n; ++l)
            if (!done[l])
                mat_metal(strain + 6 * (i + l), deps + 6 * (i + l), stress + 6 * (i + l), failed,
                          hist + int64_t{i + l} * nsv, parm, volume[i + l], nullptr, element);
    }
}
