// Johnson-Holmquist ceramic (type 20), Holmquist-Johnson-Cook concrete
// (type 21) and modified Holmquist-Johnson-Cook concrete (type 59): a
// normalised, rate-dependent strength that degrades with a scalar damage,
// and a pressure computed from the point's compression.
#include <algorithm>
#include <cmath>

#include "solver/expr/parser.h"
#include "solver/materials/mat_models.h"
#include "solver/report/error.h"
#include "solver/store/database_ip.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

// Deviator of the old stress and its pressure; tensor deviatoric increment.
struct Trial {
    // p_old counts compression as positive. After trial_state, s is the elastic trial deviator,
    // seq its Mises value, and ee the full contraction e:e with shear terms counted twice.
    double p_old, s[6], e[6], seq, ee;
};

// Advances the shear response alone; the three models compute pressure separately from the
// compression. Components 3 to 5 of deps are engineering shears, hence the half: an increment of
// 0.002 adds 0.002 G of stress.
Trial trial_state(const double* stress, const double* deps, double g) {
    Trial t{};
    t.p_old = -(stress[0] + stress[1] + stress[2]) / 3.0;
    const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
    for (int i = 0; i < 3; ++i) t.e[i] = deps[i] - dm;
    for (int i = 3; i < 6; ++i) t.e[i] = 0.5 * deps[i];
    for (int i = 0; i < 3; ++i) t.s[i] = stress[i] + t.p_old + 2.0 * g * t.e[i];
    for (int i = 3; i < 6; ++i) t.s[i] = stress[i] + 2.0 * g * t.e[i];
    t.seq = eff_mises(t.s);
    t.ee = t.e[0] * t.e[0] + t.e[1] * t.e[1] + t.e[2] * t.e[2] +
           2.0 * (t.e[3] * t.e[3] + t.e[4] * t.e[4] + t.e[5] * t.e[5]);
    return t;
}

void assemble(double* stress, const double* s, double p) {
    for (int i = 0; i < 3; ++i) stress[i] = s[i] - p;
    for (int i = 3; i < 6; ++i) stress[i] = s[i];
}

void scale(double* s, double f) {
    for (int i = 0; i < 6; ++i) s[i] *= f;
}

int nearest(double x) { return static_cast<int>(std::lround(x)); }

}  // namespace

// ------------------------------------------------------------ type 20

double jhc_hel_pressure(double hel, double phel_card, double g, double k1, double k2, double k3) {
    // Scans mu in steps of a thousandth of the elastic estimate mu0, up to ten times mu0, and
    // keeps the pressure where hydrostat plus shear part comes closest to hel. With k1 = 200, g =
    // 150, hel = 4 and k2 = k3 = 0, mu0 is 0.01, the match lies near mu = 0.01005 and p is about
    // 2.01. If mumax is not positive, phel_card is returned.
    const double mu0 = hel / (k1 + 4.0 * g / 3.0), mumax = 10.0 * mu0, dmu = 0.001 * mu0;
    double p = phel_card, best = 1.0000000200408773e20;
    if (mumax > 0.0) {
        double mu = 0.0;
        do {
            mu += dmu;
            const double q = k1 * mu + k2 * mu * mu + k3 * mu * mu * mu;
            const double r = std::abs((mu / (mu + 1.0)) * 4.0 * g / 3.0 + q - hel);
            if (r < best) {
                best = r;
                p = q;
            }
        } while (mu < mumax);
    }
    return p;
}

// hist[4] holds v0 / v, so 1 stands for an uncompressed point. The tiny default for parm[17] keeps
// the failure strain, a divisor in the damage increment, from being zero through that factor.
void init_mat_jhc(double* parm, double* hist) {
    if (parm[11] == 0.0) parm[11] = 1.0;
    if (parm[17] == 0.0) parm[17] = 1e-10;
    if (hist[4] == 0.0) hist[4] = 1.0;
}

// form 0 takes the strength at the old pressure and returns in one explicit step; form 1 takes it
// at the new pressure and solves return and damage together. hist holds 0 plastic strain, 1
// pressure gained from damage, 2 filtered trial stress, 3 damage, 4 v0 / v.
void mat_jhc(const double* deps, double* stress, int& failed, double* hist, const double* parm, double v, double v0,
             double& bulk_acc) {
    const double a = parm[6], b = parm[7], c = parm[8], m = parm[9], n = parm[10], eps0 = parm[11], t = parm[12];
    const double phel = parm[15], beta = parm[16], d1 = parm[17], d2 = parm[18], k1 = parm[19], k2 = parm[20],
                 k3 = parm[21], smaxi = parm[23] != 0.0 ? parm[23] : 1.0e20, smaxf = parm[24] != 0.0 ? parm[24] : 1.0e20,
                 filter = parm[25], shel = parm[27], g = parm[196];
    const int erode = nearest(parm[22]), form = nearest(parm[26]);
    const double dt = rglobal(w::dt);

    const double mu = v > 0.0 ? v0 / v - 1.0 : 0.0;
    double pp = 0.0, kt = k1;
    if (mu > 0.0) {
        pp = k1 * mu + k2 * mu * mu + k3 * mu * mu * mu;
        kt = (k1 + 2.0 * k2 * mu + 3.0 * k3 * mu * mu) * std::exp(mu);
    } else {
        pp = k1 * mu;
    }
    bulk_acc = std::max(bulk_acc, kt);

    Trial tr = trial_state(stress, deps, g);
    // Written before the form check, so another form value leaves the elastic trial deviator with
    // zero pressure and hist untouched.
    assemble(stress, tr.s, 0.0);
    if (form != 0 && form != 1) return;

    const double rate = dt > 0.0 && eps0 > 0.0 ? std::sqrt(2.0 / 3.0 * tr.ee) / dt / eps0 : 0.0;
    // Rates below the reference are raised to 1, so slow loading keeps the static strength. The
    // factor shel turns normalised strengths into stresses.
    const double sc = (1.0 + c * std::log(std::max(rate, 1.0))) * shel;
    const double ts = phel != 0.0 ? t / phel : 0.0;
    auto norm = [&](double p) { return phel != 0.0 ? p / phel : 0.0; };
    auto intact = [&](double ps) { return a * sc * std::pow(std::max(ps + ts, 0.0), n); };
    // With erode at 2 or more, the fractured strength equals the intact one, so damage acts on
    // strength through cap alone, which form 0 applies.
    auto fractured = [&](double ps, double si) {
        return erode < 2 ? b * sc * std::pow(std::max(ps, 0.0), m) : si;
    };
    auto cap = [&](double d) { return (1.0 - d) * smaxi + d * smaxf; };
    auto failure_strain = [&](double ps) { return d2 != 0.0 ? d1 * std::pow(std::max(ps + ts, 0.0), d2) : d1; };

    double epsp = hist[0], bulk = hist[1], d = hist[3];
    double p = 0.0;
    if (form == 0) {
        const double ps = norm(tr.p_old);
        const double si = intact(ps), sf = fractured(ps, si);
        const double sy = std::min(si + d * (sf - si), cap(d));
        double ef = failure_strain(ps);
        if (tr.seq > sy) {
            const double dl = (tr.seq - sy) / (3.0 * g);
            epsp += dl;
            if (d < 1.0) {
                const double ps1 = norm(pp + bulk);
                const double si1 = intact(ps1), sf1 = fractured(ps1, si1);
                ef = std::max(ef, 1e-10);
                const double dn = std::min(1.0, d + dl / ef);
                const double sy1 = std::min(si + dn * (sf - si), cap(dn));
                if (pp > 0.0) {
                    const double u0 = std::min(si1 + d * (sf1 - si1), cap(d));
                    const double u1 = std::min(si1 + dn * (sf1 - si1), cap(dn));
                    // The shear energy lost as strength drops from u0 to u1 is turned into
                    // pressure by the share beta. With k1 mu = 100, bulk = 0 and an energy term of
                    // 2100, the root of 12100 less 100 gives bulk = 10.
                    const double base = k1 * mu + bulk;
                    bulk = std::sqrt(std::max(base * base + 2.0 * beta * k1 * (u0 * u0 - u1 * u1) / (6.0 * g), 0.0)) -
                           k1 * mu;
                }
                scale(tr.s, std::max(sy1, 0.0) / tr.seq);
                d = dn;
            } else {
                scale(tr.s, std::max(sy, 0.0) / tr.seq);
            }
        }
        p = pp + bulk;
        // Fully damaged material carries no tension. The exact comparison works because the min
        // above caps damage at exactly 1.
        if (erode < 2 && d == 1.0) p = std::max(p, 0.0);
    } else {
        const double decay = filter != 0.0 ? std::exp(-filter * dt) : 0.0;
        const double sfl = filter != 0.0 ? (1.0 - decay) * tr.seq + hist[2] * decay : tr.seq;
        hist[2] = sfl;  // the filter's state for the next step
        p = pp + bulk;
        const double ps = norm(p);
        const double si = intact(ps), sf = fractured(ps, si);
        const double ef = failure_strain(ps);
        const double sy = si + d * (sf - si);
        // Both the smoothed and the raw trial stress must exceed the strength, so a short spike
        // need not start flow. With filter zero the two are equal.
        if (sy < sfl && sy < tr.seq) {
            const double dl0 = tr.seq / (3.0 * g);
            double q = 0.0, dl = 0.0;
            if (d < 1.0) {
                // Finds q so that the returned stress lies on the strength at the updated damage,
                // with dl = (1 - q) seq / (3G). For 3G ef = 1000, seq = 200, sy = si = 100 and sf
                // = 50, q is 90000 / 190000 = 0.474: the stress falls to 94.7 and damage grows by
                // 0.105, which lowers the strength to the same 94.7.
                const double num = 3.0 * g * ef * sy + tr.seq * (sf - si);
                if (num > 0.0) {
                    q = num / (3.0 * g * ef * tr.seq + tr.seq * (sf - si));
                    dl = dl0 * (1.0 - q);
                } else if (sy > 0.0) {
                    q = sf / sy;
                    dl = dl0 * (1.0 - q);
                } else {
                    q = 0.0;
                    dl = dl0;
                }
            } else {
                q = sy / tr.seq;
                dl = dl0 * (1.0 - q);
            }
            // A zero failure strain means full damage at once instead of a division by zero.
            const double dn = ef > 0.0 ? std::min(1.0, d + dl / ef) : 1.0;
            scale(tr.s, std::max(q, 0.0));
            epsp += dl;
            if (mu > 0.0) {
                const double un = si + dn * (sf - si);
                const double base = k1 * mu + bulk;
                bulk = std::sqrt(std::max(base * base + 2.0 * beta * k1 * (sy * sy - un * un) / (6.0 * g), 0.0)) -
                       k1 * mu;
                // bulk has just changed, so the pressure must be rebuilt before it is assembled.
                p = pp + bulk;
            }
            d = dn;
        }
        if (erode < 2 && d == 1.0) p = std::max(p, 0.0);
    }
    assemble(stress, tr.s, p);
    hist[0] = epsp;
    hist[1] = bulk;
    hist[3] = d;
    hist[4] = 1.0 + mu;
    if (erode == 1 && d == 1.0) {
        failed = 1;
        iglobal(w::topology_changed) = 1;
    }
}

// ------------------------------------------------------------ type 21

int init_mat_jhc_concrete(double* parm, double* hist, int element, int family, int point) {
    if (parm[12] == 0.0) parm[12] = 1.0;
    // With both constants zero, the failure strain becomes 1e20, so damage increments all but
    // vanish.
    if (std::max(parm[19], parm[20]) == 0.0) parm[19] = 1.0e20;
    const double pc = parm[15], uc = parm[16], pl = parm[17], ul = parm[18];
    // Slope of the line from the crush point (uc, pc) to the compaction point (ul, pl); the update
    // uses it as the least stiffness once mu passes uc.
    if (ul != uc) parm[26] = (pl - pc) / (ul - uc);
    const int curve = nearest(parm[25]);
    // A pressure curve resets k1 so that a line from (ul, 0) meets the curve at (xpl, pl): pl =
    // 800, ul = 0.10 and xpl = 0.11 give 80000. Zero k2 and k3 keep that line straight.
    if (curve != 0) {
        double xpl = 0.0;
        load_curve_x_f(curve, pl, xpl);
        parm[27] = xpl;
        if (xpl != ul) parm[21] = pl / (xpl - ul);
        parm[22] = parm[23] = 0.0;
    }
    if (parm[32] != 0.0) {
        // One draw serves both offsets, so they keep the ratio of parm[30] to parm[31].
        const float u = static_cast<float>(parser_random_uniform());
        const double scale = std::exp(-ip_volume(element, family, point) / parm[32]);
        hist[5] = u * parm[30] * scale;
        hist[6] = u * parm[31] * scale;
    }
    // Checked last because a curve may have replaced k1. The result 1 reports a compacted
    // stiffness below the first elastic slope pc / uc.
    return uc > 0.0 && parm[21] < pc / uc ? 1 : 0;
}

// Pressure comes first, because strength, failure strain and compaction damage depend on it. hist
// holds 0 plastic strain, 1 damage, 2 the compaction mup that remains after unloading, 3 tensile
// damage kept apart, 4 mu.
void mat_jhc_concrete(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                      const double* parm, double& bulk_acc) {
    const double a0 = parm[6], b0 = parm[7], n = parm[8], c = parm[9], fc = parm[10], t = parm[11], eps0 = parm[12];
    const double efmin = parm[13], sfmax = parm[14], pc = parm[15], uc = parm[16], pl = parm[17], ul = parm[18];
    const double d1 = parm[19], d2 = parm[20], k1 = parm[21], k2 = parm[22], k3 = parm[23], kcl = parm[26];
    const double xpl = parm[27], g = parm[196];
    const int erode = nearest(parm[24]), curve = nearest(parm[25]);
    const double dt = rglobal(w::dt);

    Trial tr = trial_state(stress, deps, g);
    // Compression is 1 - exp of the strain sum, so -0.1 gives about 0.095. The cast selects the
    // single-precision exp; dropping it shifts results slightly.
    const double mu = 1.0 - std::exp(static_cast<float>(strain[0] + strain[1] + strain[2]));
    double mup = hist[2], d = hist[1], dtd = hist[3];
    const double k0 = uc != 0.0 ? pc / uc : k1;
    // The share of pores already closed: it slides stiffness and crush pressure between their end
    // values, and from 1 on the compacted law applies.
    const double f = ul != 0.0 ? std::max(0.0, mup / ul) : 1.0;
    const double pmin = -t * (1.0 - d);
    double ku = k1 * f + k0 * (1.0 - f);
    // Raising the stiffness to kcl also moves mup, so that the new line still gives p_old at the
    // same mu and the pressure does not jump.
    if (mu > uc && ku < kcl) {
        mup += tr.p_old / ku - tr.p_old / kcl;
        ku = kcl;
    }
    double p = 0.0, kt = ku, dmu = 0.0;
    bool tension = false;
    if (f < 1.0) {
        const double ptr = (mu - mup) * ku;
        double pcr = pc * (1.0 - f) + pl * f;
        if (curve != 0) {
            double y = 0.0;
            load_curve(curve, mu, y);
            pcr = std::max(pc, y);
        }
        if (ptr <= pcr) {
            if (ptr < pmin) {
                dmu = k0 != 0.0 ? (pmin - ptr) / k0 : 0.0;
                mup -= dmu;
                p = pmin;
                tension = true;
            } else {
                p = ptr;
            }
        } else {
            dmu = (ptr - pcr) / ku;
            p = pcr;
            // Picks mup so that the unloading line, whose slope depends on mup, passes through
            // (mu, pcr); this is a quadratic in mup / ul. For k0 = 10000, k1 = 30000, ul = 0.1, mu
            // = 0.02 and pcr = 150, mup is 0.0068 and the slope 11359, which gives 150 again.
            if (pcr - k0 * mu < 0.0 && k1 != k0) {
                const double qa = (k1 - k0) * ul;
                const double qb = ((ul + mu) * k0 - k1 * mu) / qa;
                mup = ul * (std::sqrt(std::max(qb * qb / 4.0 - (pcr - k0 * mu) / qa, 0.0)) - qb / 2.0);
            } else {
                mup += dmu;
            }
        }
        kt = ku;
    } else {
        if (curve == 0 || mu < xpl) {
            const double mb = mu - ul;
            p = k1 * mb + k2 * mb * mb + k3 * mb * mb * mb;
            kt = k1 + 2.0 * k2 * mb + 3.0 * k3 * mb * mb;
        } else {
            double y0 = 0.0, y1 = 0.0;
            load_curve(curve, mu, y0);
            load_curve(curve, mu + 0.001, y1);
            p = y0;
            kt = (y1 - y0) / 0.001;
        }
        // This clamp leaves dmu at zero, so a compacted point gains no compaction damage from it.
        if (p < pmin) {
            p = pmin;
            tension = true;
        }
    }
    bulk_acc = std::max(bulk_acc, kt);

    double seq = tr.seq, dle = seq / (3.0 * g), dl = 0.0;
    const double rate = dt > 0.0 && eps0 > 0.0 ? std::sqrt(2.0 / 3.0 * tr.ee) / dt / eps0 : 1.0;
    const double r = 1.0 + c * std::log(static_cast<float>(std::max(1.0, rate)));
    const double pstar = p / fc;
    double a = a0 * r, b = 0.0;
    // In tension the cohesion falls linearly and reaches zero at p = -t.
    if (pstar <= 0.0) a *= t != 0.0 ? 1.0 + p / t : 1.0;
    else b = b0 * r * std::pow(pstar, n);
    const double ef = std::max(efmin, d1 * std::pow(std::max(pstar + t / fc, 1e-20), d2));
    double sstar = (1.0 - d) * a + b;
    if (dmu > 0.0) {
        // With erode at 2 or more, damage from the tension cut-off goes to dtd and leaves the
        // strength alone; crushing still feeds d.
        if (erode < 2 || !tension) {
            d = std::min(1.0, d + dmu / ef);
            sstar = (1.0 - d) * a + b;
        } else if (d < 1.0) {
            dtd = std::min(1.0, dtd + dmu / ef);
        }
    }
    // The strength cap is applied first. seq and dle shrink with the deviator, so the return below
    // starts from the capped stress and dl sums both parts.
    if (seq > sfmax * fc && seq > 0.0) {
        const double q = sfmax * fc / seq;
        scale(tr.s, q);
        dl = (1.0 - q) * dle;
        dle *= q;
        seq *= q;
        d = std::min(1.0, d + dl / ef);
    }
    if (sstar * fc < seq) {
        // Solves return and damage together. With 3G ef = 500, a0 r fc = 100, a stress of 60 and a
        // strength of 40, damage grows by 20 / 400 = 0.05; the stress drops by 25 and the strength
        // by 5, both to 35. A den of zero or less means softening outruns unloading, so damage
        // goes to 1.
        const double den = 3.0 * g * ef - a0 * r * fc;
        d = den > 0.0 ? std::min(1.0, d + (seq - sstar * fc) / den) : 1.0;
        const double q = std::max(((1.0 - d) * a + b) * fc / seq, 0.0);
        scale(tr.s, q);
        dl += (1.0 - q) * dle;
    }
    hist[2] = mup;
    hist[3] = dtd;
    hist[4] = mu;
    assemble(stress, tr.s, p);
    hist[0] += dl;
    hist[1] = d;
    // Erosion clears the whole stress, pressure included, and adds to the count in failed.
    if (erode == 1 && d >= 1.0) {
        for (int i = 0; i < 6; ++i) stress[i] = 0.0;
        ++failed;
    }
}

// ------------------------------------------------------------ type 59

double mhjc_lode_factor(const double* s, double seq, double pstar, double e0) {
    // Returns the strength ratio for the stress direction: e when c3 is 1, as in uniaxial tension,
    // and 1 when c3 is -1. As pstar climbs to 10, e reaches 1 and the section becomes round.
    if (!(seq > 0.0)) return 1.0;
    // Rounding can push the ratio just past 1, where acos has no value.
    const double c3 = std::clamp(13.5 * det_symm(s) / (seq * seq * seq), -1.0, 1.0);
    const double ct = std::cos(std::acos(c3) / 3.0);
    const double e = e0 + (1.0 - e0) * std::min(std::max(pstar / 10.0, 0.0), 1.0);
    const double w = 1.0 - e * e;
    return (2.0 * w * ct + (2.0 * e - 1.0) * std::sqrt(std::max(4.0 * w * ct * ct + 5.0 * e * e - 4.0 * e, 0.0))) /
           (4.0 * w * ct * ct + (1.0 - 2.0 * e) * (1.0 - 2.0 * e));
}

void mat_mhjc_concrete(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                       double& bulk_acc) {
    const double b = parm[6], nexp = parm[7], c = parm[8], smax = parm[9], fc = parm[10], ft = parm[11];
    const double edot0 = parm[12] != 0.0 ? parm[12] : 1.0, e0 = parm[13] != 0.0 ? parm[13] : 1.0;
    const double alpha = parm[14], beta = parm[15], efmin = parm[16], pc = parm[17], muc = parm[18], pl = parm[19],
                 mul = parm[20], k1 = parm[22], k2 = parm[23], k3 = parm[24], kcl = parm[26], g = parm[196];
    const double dt = rglobal(w::dt);

    Trial tr = trial_state(stress, deps, g);
    const double mu = 1.0 - std::exp(strain[0] + strain[1] + strain[2]);
    double ds = std::min(hist[2], 1.0), dv = hist[3], mup = hist[5];
    // Joins shear and compaction damage; either one at 1 gives full damage. For example, 0.36 and
    // 0 combine to 0.2.
    auto combined = [](double s, double v) { return 1.0 - std::sqrt(std::max((1.0 - s) * (1.0 - v), 0.0)); };
    double d = combined(ds, dv);
    const double pmin = -(1.0 - d) * ft;
    const double f = mul != 0.0 ? std::max(0.0, mup / mul) : 1.0;
    const double k0 = muc != 0.0 ? pc / muc : k1;
    double ku = (1.0 - f) * k0 + f * k1;
    if (mu > muc && ku < kcl) {
        mup += tr.p_old / ku - tr.p_old / kcl;
        ku = kcl;
    }
    double p = 0.0, kt = ku;
    if (f < 1.0) {
        const double ptr = (mu - mup) * ku;
        const double pcr = (1.0 - f) * pc + f * pl;
        double dmu = 0.0;
        if (ptr < pmin) {
            dmu = k0 != 0.0 ? (pmin - ptr) / k0 : 0.0;
            mup -= dmu;
            p = pmin;
        } else if (ptr > pcr) {
            dmu = (ptr - pcr) / ku;
            p = pcr;
            if (pcr - k0 * mu < 0.0 && k1 != k0) {
                const double qa = (k1 - k0) * mul;
                const double qb = ((mul + mu) * k0 - k1 * mu) / qa;
                mup = mul * (std::sqrt(std::max(qb * qb / 4.0 - (pcr - k0 * mu) / qa, 0.0)) - qb / 2.0);
            } else {
                mup += dmu;
            }
        } else {
            p = ptr;
        }
        // Crushing and the tension cut-off both add compaction damage, measured against mul.
        if (dmu > 0.0 && dv < 1.0 && mul != 0.0) dv = std::min(1.0, dv + dmu / mul);
    } else {
        const double mb = mu - mul;
        p = std::max(pmin, k1 * mb + k2 * mb * mb + k3 * mb * mb * mb);
        kt = k1 + 2.0 * k2 * mb + 3.0 * k3 * mb * mb;
    }
    bulk_acc = std::max(bulk_acc, kt);
    // dv may have grown above, so the strength needs the combined damage again; pmin used the
    // value from the start of the step.
    d = combined(ds, dv);

    const double seq = tr.seq, pstar = p / fc, tstar = ft / fc;
    const double r = mhjc_lode_factor(tr.s, seq, pstar, e0);
    const double y = pstar <= -(1.0 - d) * tstar
                         ? 0.0
                         : std::min(b * fc * r * std::pow(pstar + (1.0 - d) * tstar, nexp), smax * fc);
    double dl = 0.0;
    if (seq > y) {
        const double ef = std::max(efmin, alpha * std::pow(std::max(pstar + tstar, 1e-20), beta));
        // Bisection for dl between no flow and complete loss of the deviator. A positive residual
        // means the stress is still above the strength, so the lower bound moves up. The Lode
        // factor r stays fixed, since scaling the deviator keeps its direction.
        double lo = 0.0, up = seq / (3.0 * g), fr = 1.0;
        dl = seq / (6.0 * g);
        double dsn = ds, dn = d;
        for (int it = 1; it <= 100; ++it) {
            dsn = std::min(ds + dl / ef, 1.0);
            dn = combined(dsn, dv);
            const double base = pstar + tstar * (1.0 - std::min(dn, 1.0));
            const double yn = base > 0.0 ? std::min(fr * b * fc * r * std::pow(base, nexp), smax * fc) : 0.0;
            const double res = (seq - 3.0 * g * dl - yn) / seq;
            // Leaves before dl is changed, so dsn and dn belong to the dl that is used below.
            if (std::abs(res) <= 1e-5 || it == 100) break;
            if (res > 0.0) lo = dl;
            else up = dl;
            dl = 0.5 * (lo + up);
            // The rate factor follows the current dl; the first pass runs with a factor of 1.
            fr = dt > 0.0 ? std::pow(1.0 + (2.0 / 3.0) * dl / dt / edot0, c) : 1.0;
        }
        scale(tr.s, std::max(seq - 3.0 * g * dl, 0.0) / seq);
        ds = dsn;
        d = dn;
    }
    hist[4] = d;
    hist[5] = mup;
    hist[2] = ds;
    hist[3] = dv;
    assemble(stress, tr.s, p);
    hist[0] += dl;
}
