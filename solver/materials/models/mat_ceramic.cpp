// Ceramics: ceramic (type 31), intact and fractured strength lines with
// bulking and a spall criterion of the damage service; MM ceramic (type 53),
// a linear-then-exponential strength surface with tensile and compressive
// damage, dilatation, a principal-stress limit and a viscous stress of the
// filtered strain rate; ceramic ICOCE (type 73), a Drucker-Prager line with
// an exponential cap, Weibull strengths per point, damage at first yield and
// an artificial bulk viscosity.
#include <algorithm>
#include <cmath>

#include "solver/expr/parser.h"
#include "solver/materials/damage.h"
#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

// Deviatoric trial stress s and strain increment e with tensor shears, the von Mises stress seq of
// s, and ee = e:e for the strain rate.
struct Trial {
    double s[6], e[6], seq, ee;
};

// Elastic trial step of the deviator. The mean of the old stress is dropped, because each law here
// computes its pressure anew from the total strain or the volume and carries only the deviator
// from step to step.
Trial trial_state(const double* stress, const double* deps, double g) {
    Trial t{};
    const double m = (stress[0] + stress[1] + stress[2]) / 3.0, dm = (deps[0] + deps[1] + deps[2]) / 3.0;
    for (int i = 0; i < 3; ++i) t.e[i] = deps[i] - dm;
    for (int i = 3; i < 6; ++i) t.e[i] = 0.5 * deps[i];
    for (int i = 0; i < 3; ++i) t.s[i] = stress[i] - m + 2.0 * g * t.e[i];
    for (int i = 3; i < 6; ++i) t.s[i] = stress[i] + 2.0 * g * t.e[i];
    t.seq = eff_mises(t.s);
    t.ee = t.e[0] * t.e[0] + t.e[1] * t.e[1] + t.e[2] * t.e[2] +
           2.0 * (t.e[3] * t.e[3] + t.e[4] * t.e[4] + t.e[5] * t.e[5]);
    return t;
}

double rate_factor(double ee, double dt, double ref, double c) {
    if (!(c > 0.0) || !(ref > 0.0) || !(dt > 0.0)) return 1.0;
    return std::pow(std::sqrt(2.0 / 3.0 * ee) / dt / ref + 1.0, c);
}

double largest_principal(const double* s) {
    double ev[3];
    eigval_3x3_symm(s, ev);
    // Depends on eigval_3x3_symm putting the largest value first.
    return ev[0];
}

// Viscous stress visc r of the MM ceramics: r the strain rate filtered with the
// decay time ddec (zero at the start of the run), decay the filter's weight.
void add_viscous_stress(double* stress, double* r, const double* deps, double dt, double ddec, double visc,
                        double& decay) {
    if (rglobal(w::time) == rglobal(w::start_time)) {
        for (int i = 0; i < 6; ++i) r[i] = 0.0;
    } else if (dt > 0.0) {
        // Without a decay time the weight is zero and r is the plain strain rate of the step.
        const double wgt = ddec > 0.0 ? std::exp(-dt / ddec) : 0.0;
        decay = wgt;
        for (int i = 0; i < 3; ++i) r[i] = wgt * r[i] + (1.0 - wgt) * deps[i] / dt;
        for (int i = 3; i < 6; ++i) r[i] = wgt * r[i] + (1.0 - wgt) * 0.5 * deps[i] / dt;
    }
    // The laws subtract visc * r at the start of the next step, before r is renewed here, so that
    // their trial stress is free of the viscous part.
    for (int i = 0; i < 6; ++i) stress[i] += visc * r[i];
}

}  // namespace

// ------------------------------------------------------------ type 53

void mm_ceramic_constants(double* parm) {
    // The strength line passes through (sc / 3, sc) and (px, sx) with slope c1 and intercept c2.
    // From p1 on, cap * (1 - exp(c4 - c3 p)) takes over with the same value and slope. For sc = 3,
    // sx = 1, px = 0, cap = 5: c1 = 2, c2 = 1, p1 = 1, c3 = 1, c4 = 0.084, and both branches give
    // 3 at p = 1. sc / 3 must differ from px.
    const double sc = parm[6], sx = parm[7], px = parm[8];
    // Zero means no limit, here for the strength cap and below for the dilatation.
    if (parm[9] == 0.0) parm[9] = 1.0e20;
    if (parm[16] == 0.0) parm[16] = 1.0e20;
    const double cap = parm[9], p1 = std::max(px, sc / 3.0);
    const double c1 = (sc - sx) / (sc / 3.0 - px);
    const double c2 = sc * (1.0 - c1 / 3.0);
    const double c3 = c1 / (cap - p1 * c1 - c2);
    parm[22] = c1;
    parm[23] = c2;
    parm[24] = c3;
    parm[25] = std::log(c1 / (cap * c3)) + c3 * p1;
}

void init_mat_mm_ceramic(const double* parm, double* hist, double& damping) {
    const double e = parm[1], rho = parm[0];
    damping = e > 0.0 && rho > 0.0 ? parm[20] / std::sqrt(2.0 * e * rho) : 0.0;
    // A preset hist[2] is the initial damage. It goes to the compressive, tensile and total damage
    // and is then cleared, so a repeated call does not overwrite damage grown since.
    if (hist[2] != 0.0) {
        hist[3] = hist[4] = hist[5] = hist[2];
        hist[2] = 0.0;
    }
}

void mat_mm_ceramic(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                    double& bulk_acc, double& decay) {
    const double sc = parm[6], px = parm[8], cap = parm[9], alpha = parm[10], epf = parm[11], yield = parm[12];
    const double k = parm[14], beta = parm[15], evmax = parm[16], c = parm[17], eps0 = parm[18], psi = parm[19];
    const double visc = parm[20], ddec = parm[21], c1 = parm[22], c2 = parm[23], c3 = parm[24], c4 = parm[25];
    const double g = parm[196], dt = rglobal(w::dt);
    const double p1 = std::max(sc / 3.0, px);

    double* r = hist + 6;
    // Takes off the viscous stress of the last step, which must not take part in the return.
    for (int i = 0; i < 6; ++i) stress[i] -= visc * r[i];
    // Compression measure from the logarithmic volume strain, positive in compression: a volume
    // strain of -0.1 gives mu = 0.105. Pressure is positive in compression too.
    const double mu = std::exp(-(strain[0] + strain[1] + strain[2])) - 1.0;
    double mud = hist[1], dc = hist[3], dtd = hist[4], d = hist[5];
    // A fully damaged point carries no tension; its dilatation pressure is
    // released as it opens, so an opening point cannot keep pushing.
    double p = d == 1.0 ? std::max(k * (mu + mud), 0.0) : k * (mu + mud);
    bulk_acc = k;

    Trial tr = trial_state(stress, deps, g);
    const double seq = tr.seq;
    const double f = rate_factor(tr.ee, dt, eps0, c);
    // Damage leads the strength from its full value to the fraction alpha: alpha = 0.2 and d = 0.5
    // give 0.6, times the rate factor.
    const double fd = ((alpha - 1.0) * d + 1.0) * f;
    // Pressure at which the strength vanishes. It is -c2 / c1 for an intact point at low rate and
    // moves to zero with full damage, which removes the tensile strength.
    const double td = -(c2 / c1) * (1.0 + psi * (f - 1.0)) * (1.0 - d);
    // The exponential branch and its start are shifted by the same h as the foot of the line, so
    // the two branches still meet at p1s.
    const double h = c2 / c1 + td;
    const double p1s = p1 + h;
    double sy = p >= p1s ? cap * fd * (1.0 - std::exp(c4 - (p - h) * c3)) : std::max(0.0, c1 * fd * (p - td));
    // Limits the largest deviatoric principal stress to sl. With y = 1 and d = 0, sl is sy / 3:
    // uniaxial compression, where smax = seq / 3, keeps the full sy, while uniaxial tension, where
    // smax = 2 seq / 3, is cut to sy / 2.
    if (yield > 0.0) {
        const double y = std::min(yield, 1.0);
        const double sl = ((2.0 - y * (1.0 - d)) / 3.0) * sy;
        const double smax = largest_principal(tr.s);
        if (sl < smax) sy = std::min(sy, sl * seq / smax);
    }
    if (sy < seq) {
        double delta = seq - sy, dp = 0.0;
        // Zero or negative when seq reaches the cap, where no pressure gives enough strength; the
        // point then flows without dilatation.
        const double hc = 1.0 - seq / (cap * fd);
        if (hc > 0.0 && sy > 0.0) {
            // Pressure ps at which the strength would equal seq, first from the line and, if that
            // lies beyond the line's end, from the inverted exponential.
            double ps = td + seq / (c1 * fd);
            if (ps > p1s) ps = h - (std::log(hc) - c4) / c3;
            if (ps > p) {
                // Secant slope of the strength between p and ps. A pressure rise dp lifts the
                // strength by ks * dp, so the stress has that much less to return.
                const double ks = delta / (ps - p);
                if (p < 0.0) {
                    // Solves dp = beta * ks * (delta - ks * dp) for dp.
                    dp = beta * ks * delta / (ks * ks * beta + 1.0);
                } else {
                    // In compression the dilatation must be paid for by elastic shear energy. x is
                    // the pressure rise at which seq^2 / (6g) + p^2 / (2k) is the same before and
                    // after the return; beta is reduced where it would ask for more than x.
                    const double a2 = ks * ks * k + 3.0 * g, b2 = (3.0 * g * p + k * sy * ks) / a2;
                    const double x = std::sqrt(std::max(b2 * b2 + (seq * seq - sy * sy) * k / a2, 0.0)) - b2;
                    const double y = delta - ks * x;
                    const double bp = ks * y != 0.0 ? std::max(0.0, std::min(beta, x / (ks * y))) : 0.0;
                    dp = bp * ks * y;
                }
                delta -= ks * dp;
            }
        }
        mud += dp / k;
        if (evmax > 0.0) mud = std::min(mud, evmax);
        const double dl = delta / (3.0 * g);
        hist[0] += dl;
        const double scale = 1.0 - delta / seq;
        for (double& si : tr.s) si *= scale;
        if (dc < 1.0) {
            // The sign of the pressure before dilatation decides which damage grows. The floor
            // keeps epf = 0 from dividing by zero and makes such a point fail at its first flow.
            const double dd = dl / std::max(epf, 1e-20);
            if (p <= 0.0) dtd = std::min(1.0, dtd + dd);
            else dc = std::min(1.0, dc + dd);
        }
        // A point pulled beyond its tensile limit has no strength left and counts as fully damaged
        // at once.
        if (sy == 0.0) dtd = 1.0;
        d = std::max(dc, dtd);
        p += dp;
    }
    for (int i = 0; i < 3; ++i) stress[i] = tr.s[i] - p;
    for (int i = 3; i < 6; ++i) stress[i] = tr.s[i];
    add_viscous_stress(stress, r, deps, dt, ddec, visc, decay);
    hist[1] = mud;
    hist[3] = dc;
    hist[4] = dtd;
    hist[5] = d;
}

// ------------------------------------------------------------ type 73

namespace {
// Fractured strength 3p up to p = sc / 3, then an exponential towards cap with the same value and
// slope there. For sc = 2, cap = 5: parm[32] = 1 and parm[33] = 0.156, which gives 2 at p = 2/3.
// Needs cap > sc > 0.
void icoce_fractured_constants(double* parm) {
    const double sc = parm[9], cap = parm[11];
    parm[30] = 3.0;
    parm[31] = 0.0;
    parm[32] = 3.0 / (cap - sc);
    parm[33] = sc * parm[32] / 3.0 + std::log(1.0 - sc / cap);
}
}  // namespace

int init_mat_ceramic_icoce(double* parm, double* hist, double volume) {
    icoce_fractured_constants(parm);
    const double sc = parm[9], st = parm[10], cap = parm[11], kw = parm[17], veff = parm[18];
    double sti = st, sci = sc;
    if (kw != 0.0 && veff != 0.0 && volume > 0.0) {
        const double m = 1.0 / kw;
        // Polynomial for the gamma function at 1 + m; at m = 1 it gives 1.000. Dividing by it
        // makes st the mean strength of a specimen of volume veff.
        const double gamma = 1.0 - 0.57486 * m + 0.95123 * m * m - 0.69985 * m * m * m + 0.42451 * m * m * m * m -
                             0.10106 * m * m * m * m * m;
        const double u = parser_random_uniform();
        // Inverse Weibull distribution with the size effect: larger points are weaker on average.
        // With kw = 10, eight times the volume lowers the strength by the factor 8^(-0.1) = 0.81.
        sti = std::pow(-std::log(1.0 - u) / volume, m) * std::pow(veff, m) * st / gamma;
        // The compressive strength scatters with the same factor, so the ratio of both strengths
        // stays that of the input.
        sci = st != 0.0 ? sc * sti / st : sc;
    }
    hist[4] = sti;
    hist[5] = sci;
    // Reports a drawn compressive strength above the cap, for which the exponential branch would
    // have no room.
    return cap < sci ? 1 : 0;
}

int init_mat_ceramic_icoce_sph(double* parm, float* hist, int32_t first, int32_t last, double volume, int32_t count,
                               int32_t ns) {
    icoce_fractured_constants(parm);
    const double kw = parm[17], veff = parm[18];
    const bool scatter = kw > 1.0 && veff > 0.0 && count > 0 && volume > 0.0;
    const double m = scatter ? 1.0 / kw : 0.0;
    const double gamma = 1.0 - 0.57486 * m + 0.95123 * m * m - 0.69985 * m * m * m + 0.42451 * m * m * m * m -
                         0.10106 * m * m * m * m * m;
    // The volume of the part is shared equally among its particles, and each draws its factor for
    // that share.
    const double vp = count > 0 ? volume / count : 0.0;
    float factor = 1.0f;
    for (int32_t j = first; j <= last; ++j) {
        if (scatter) {
            const double u = parser_random_uniform();
            factor = static_cast<float>(std::pow(-std::log(1.0 - u) / vp, m) * std::pow(veff, m) / gamma);
        }
        // Columns of ns entries, one per particle counted from 1. The columns hold factors on the
        // strengths, not strengths as for solids; 17LL makes the index 64 bit before it is
        // multiplied.
        hist[17LL * ns + j - 1] = factor;
        hist[18LL * ns + j - 1] = factor;
    }
    return parm[11] < parm[9] * factor ? 1 : 0;
}

void mat_ceramic_icoce(const double* deps, double* stress, double& bulk_acc, double* hist, const double* parm,
                       double v, double v0) {
    const double rho = parm[0], k1 = parm[6], k2 = parm[7], k3 = parm[8], sc = parm[9], st = parm[10],
                 cap = parm[11], alpha = parm[12], c = parm[14], rate0 = parm[15], psi = parm[16], bf = parm[32],
                 cf = parm[33], g = parm[196];
    const double dt = rglobal(w::dt);
    const double sti = hist[4], sci = hist[5];
    // Slope of the line through uniaxial compression (sc / 3, sc) and uniaxial tension (-st / 3,
    // st). For sc = 3, st = 1 it is a = 1.5 and kc = 1.5, which gives 1 at p = -1/3.
    const double a = 3.0 * (sc - st) / (sc + st);
    // The first term lifts or lowers the line so that it passes through (-sti / 3, sti), the
    // tensile strength drawn for this point, with the slope unchanged.
    const double kc = (sti - st) * (1.0 + a / 3.0) + (1.0 - a / 3.0) * sc;
    double q = 0.0;
    if (dt > 1e-20) {
        for (int i = 0; i < 3; ++i) stress[i] += hist[3];
        const double rate = (deps[0] + deps[1] + deps[2]) / dt;
        // Artificial viscosity acts in compression alone, with a linear and a quadratic term in
        // the strain rate. The length is the cube root of the initial volume.
        if (rate < 0.0) {
            const double l = std::cbrt(std::max(v0, 0.0)), ar = std::abs(rate);
            q = (0.12 * std::sqrt(k1 / rho) + 1.5 * l * ar) * l * rho * ar;
        }
    }
    const double mu = v > 0.0 ? v0 / v - 1.0 : 0.0;
    double p = 0.0, kt = k1;
    if (mu > 0.0) {
        p = k1 * mu + k2 * mu * mu + k3 * mu * mu * mu;
        kt = (k1 + 2.0 * k2 * mu + 3.0 * k3 * mu * mu) * std::exp(mu);
    } else {
        p = k1 * mu;
    }
    bulk_acc = std::max(bulk_acc, kt);
    double d = hist[2];
    if (d >= 1.0 && p <= 0.0) p = 0.0;
    Trial tr = trial_state(stress, deps, g);
    const double f = rate_factor(tr.ee, dt, rate0, c);
    // psi is the share of the rate increase that also widens the tensile range. The shift moves
    // the cap branch as far as the foot of the line, so they still join at sci / 3 + shift.
    const double gr = 1.0 + (f - 1.0) * psi;
    const double shift = (1.0 - gr) * kc / a;
    double si = 0.0;
    if (p >= sci / 3.0 + shift) {
        const double b = a / ((cap - sci * a / 3.0) - kc);
        si = f * cap * (1.0 - std::exp(b * sci / 3.0 + std::log(a / (cap * b)) - (p - shift) * b));
    } else {
        si = f * (a * p + gr * kc);
    }
    const double sf = p >= sc / 3.0 ? alpha * cap * (1.0 - std::exp(cf - bf * p)) : alpha * 3.0 * p;
    const double sy = std::max(0.0, (1.0 - d) * si + d * sf);
    if (sy < tr.seq) {
        const double scale = sy / tr.seq;
        for (double& s : tr.s) s *= scale;
        hist[0] += (tr.seq - sy) / (3.0 * g);
        // The first yield breaks the point completely. This step still returns to the strength
        // found with the old damage; the fractured line acts from the next step on.
        d = 1.0;
    }
    for (int i = 0; i < 3; ++i) stress[i] = tr.s[i] - p - (dt > 1e-20 ? q : 0.0);
    for (int i = 3; i < 6; ++i) stress[i] = tr.s[i];
    hist[2] = d;
    hist[3] = q;
}

// ------------------------------------------------------------ type 55

void init_mat_mm_ost_ceramic_cmat(double* parm) {
    const double sc = parm[6], sx = parm[7], px = parm[8], c1f = parm[10];
    const double m = std::max(sc, sx), p1 = std::max(sc / 3.0, px);
    // A cap at or below the given strengths cannot bound the line and is treated as no cap.
    if (parm[9] <= m) parm[9] = 1.0e20;
    if (parm[11] == 0.0) parm[11] = 1.0e20;
    const double y0 = parm[9], yf = parm[11];
    const double c1 = (sc - sx) / (sc / 3.0 - px);
    const double c2 = (1.0 - c1 / 3.0) * sc;
    const double c3 = c1 / (y0 - p1 * c1 - c2);
    parm[30] = c1;
    parm[31] = c2;
    parm[32] = c3;
    parm[33] = p1 * c3 + std::log(c1 / (y0 * c3));
    // The fractured line reaches at pf the same fraction of its cap as m is of y0. For m = 3, y0 =
    // 6, yf = 4, c1f = 1: pf = 2 with strength 2, half of yf, and c3f = 0.5 joins the exponential
    // smoothly.
    const double pf = m * yf / (y0 * c1f);
    const double c3f = c1f / (yf - c1f * pf);
    parm[34] = c3f;
    parm[35] = pf * c3f + std::log(c1f / (yf * c3f));
    parm[37] = pf;
}

void init_mat_mm_ost_ceramic(const double* parm, double& damping) {
    const double e = parm[1], rho = parm[0];
    damping = e > 0.0 && rho > 0.0 ? parm[23] / std::sqrt(2.0 * e * rho) : 0.0;
}

void mat_mm_ost_ceramic(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                        double& bulk_acc, double& decay) {
    const double sc = parm[6], px = parm[8], y0 = parm[9], c1f = parm[10], yf = parm[11], soft = parm[13];
    const double k1 = parm[14], k2 = parm[15], k3 = parm[16], yield = parm[17], beta = parm[18], evmax = parm[19];
    const double c = parm[20], edot0 = parm[21], psi = parm[22], visc = parm[23], ddec = parm[24];
    const double c1_0 = parm[30], c2_0 = parm[31], c3_0 = parm[32], c4_0 = parm[33], c3_f = parm[34],
                 c4_f = parm[35], pf = parm[37], g = parm[196];
    const bool form_b = static_cast<int>(std::trunc(parm[26])) != 0;
    const int curve = static_cast<int>(std::lround(parm[29]));
    const double dt = rglobal(w::dt), p1 = std::max(sc / 3.0, px);

    double* r = hist + 6;
    for (int i = 0; i < 6; ++i) stress[i] -= visc * r[i];
    const double mu = std::exp(-(strain[0] + strain[1] + strain[2])) - 1.0;
    double mud = hist[1], dc = hist[3], dtd = hist[4];
    double p = k1 * (mu - hist[13]) + (mu > 0.0 ? k2 * mu * mu + k3 * mu * mu * mu : 0.0);
    bulk_acc = k1 + 2.0 * k2 * mu + 3.0 * k3 * mu * mu;
    // A crushed point carries no tension. The cut-off applies to the whole
    // pressure, dilatation included: the dilatation pressure falls as the
    // point opens and is gone once it has opened by its dilatation (held at
    // K1 mud after the compression part alone was cut, it pushed an opening
    // point apart without end and made energy).
    double pt = p + k1 * mud;
    if (dc == 1.0) pt = std::max(pt, 0.0);
    double ef = parm[12];
    // A curve of the pressure, dilatation included, replaces the constant failure strain.
    if (curve != 0) load_curve(curve, pt, ef);

    // Weight of the fractured surface, from the compressive damage alone. Exponent 0 needs its own
    // case: pow(0, 0) is 1 and would treat an intact point as crushed. It switches at full damage
    // instead; with exponent 2, dc = 0.5 gives 0.25.
    double wf = 0.0;
    if (soft == 0.0) wf = dc < 1.0 ? 0.0 : 1.0;
    else if (soft == 1.0) wf = dc;
    else wf = std::pow(dc, soft);
    const double w = 1.0 - wf;
    // The intercept fades with the intact weight, as the fractured line starts at the origin.
    // hist[2] lowers it further and is not changed here.
    const double ycap = w * y0 + wf * yf, c1 = w * c1_0 + wf * c1f, c2 = (1.0 - hist[2]) * w * c2_0,
                 pfs = wf * pf;

    Trial tr = trial_state(stress, deps, g);
    const double seq = tr.seq;
    const double f = rate_factor(tr.ee, dt, edot0, c);
    // Limit on the largest deviatoric principal stress as in mat_mm_ceramic, but faded by the
    // fracture weight instead of the total damage.
    auto limit = [&](double sy) {
        if (!(yield > 0.0)) return sy;
        const double y = std::min(yield, 1.0);
        const double sl = ((2.0 - y * w) / 3.0) * sy;
        const double smax = largest_principal(tr.s);
        return sl < smax ? std::min(sy, sl * seq / smax) : sy;
    };
    double sy = 0.0, delta = 0.0, dp = 0.0;
    if (!form_b) {
        const double ptr = w * p1 + pfs;
        // c3 and c4 are derived again from the blended line and cap, so that line and exponential
        // join smoothly at ptr for any damage. The other form blends the stored constants instead.
        const double c3 = c1 / (ycap - ptr * c1 - c2);
        const double c4 = c3 * ptr + std::log(c1 / (c3 * ycap));
        const double shift = (c2 / c1) * (f - 1.0) * psi;
        const double pp = pt + shift;
        const bool expo = pt >= ptr - shift;
        sy = limit(expo ? f * ycap * (1.0 - std::exp(c4 - c3 * pp)) : std::max(0.0, f * (c2 + c1 * pp)));
        if (sy < seq) {
            delta = seq - sy;
            if (beta > 0.0 && f * ycap > seq && sy > 0.0) {
                // Tangent of the strength over pressure at the current point, in contrast to the
                // secant of the second form.
                const double ks = expo ? f * c3 * ycap * std::exp(c4 - c3 * pp) : f * c1;
                const double a2 = k1 * ks * ks + 3.0 * g, b2 = (k1 * sy * ks + 3.0 * g * pt) / a2;
                const double x = std::sqrt(std::max(b2 * b2 + (seq * seq - sy * sy) * k1 / a2, 0.0)) - b2;
                // The smaller of the flow rule's pressure rise and x, the rise that the released
                // elastic shear energy can pay for.
                dp = std::min(beta * ks * delta / (ks * ks * beta + 1.0), x);
                delta -= ks * dp;
                mud += dp / k1;
                if (evmax > 0.0) mud = std::min(mud, evmax);
            }
        }
    } else {
        const double c2s = c2 / c1_0, fs = psi * (f - 1.0) + 1.0;
        const double c4 = w * c4_0 + wf * c4_f, c3 = w * c3_0 + wf * c3_f;
        const double shift = (1.0 - fs) * c2s;
        const double trans = w * (p1 + shift) + pfs;
        sy = limit(pt >= trans ? f * ycap * (1.0 - std::exp(c4 - (pt - shift) * c3))
                               : std::max(0.0, f * c1 * (fs * c2s + pt)));
        if (sy < seq) {
            delta = seq - sy;
            const double hc = 1.0 - seq / (f * ycap);
            if (hc > 0.0 && sy > 0.0) {
                double ps = seq / (f * c1) - fs * c2s;
                if (ps > trans) ps = shift - (std::log(hc) - c4) / c3;
                if (ps > pt) {
                    const double ks = delta / (ps - pt);
                    // The energy limit applies to fully crushed points under pressure with a
                    // dilatation limit; in the other cases the flow rule with beta is taken as it
                    // is.
                    if (evmax == 0.0 || dc != 1.0 || pt < 0.0) {
                        dp = beta * ks * delta / (beta * ks * ks + 1.0);
                    } else {
                        const double a2 = ks * ks * k1 + 3.0 * g, b2 = (3.0 * g * pt + k1 * sy * ks) / a2;
                        const double x = std::sqrt(std::max(b2 * b2 + (seq * seq - sy * sy) * k1 / a2, 0.0)) - b2;
                        const double y = delta - ks * x;
                        const double bp = ks * y != 0.0 ? std::max(0.0, std::min(beta, x / (ks * y))) : 0.0;
                        dp = bp * ks * y;
                    }
                    delta -= ks * dp;
                }
            }
            mud = std::min(mud + dp / k1, evmax);
        }
    }
    if (sy < seq) {
        const double dl = delta / (3.0 * g);
        hist[0] += dl;
        const double scale = 1.0 - delta / seq;
        for (double& si : tr.s) si *= scale;
        if (dc < 1.0) {
            const double dd = dl / std::max(ef, 1e-12);
            if (pt <= 0.0) dtd = std::min(1.0, dtd + dd);
            else dc = std::min(1.0, dc + dd);
        }
        // The pressure is raised after the damage update, which must see the sign of the pressure
        // before dilatation.
        pt += dp;
    }
    for (int i = 0; i < 3; ++i) stress[i] = tr.s[i] - pt;
    for (int i = 3; i < 6; ++i) stress[i] = tr.s[i];
    add_viscous_stress(stress, r, deps, dt, ddec, visc, decay);
    hist[1] = mud;
    hist[3] = dc;
    hist[4] = dtd;
    hist[5] = std::max(dc, dtd);
}

// ------------------------------------------------------------ type 31

void init_mat_ceramic(double* parm) {
    if (parm[17] == 0.0) parm[17] = 1.0;
    // Bulking stops growing at this value; by default it is the failure strain, but at least 0.1.
    if (parm[21] == 0.0) parm[21] = std::max(parm[10], 0.1);
}

void mat_ceramic(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                 double& bulk_acc) {
    const double g = parm[196], a0 = parm[6], b0 = parm[7], af = parm[8], bf = parm[9], efail = parm[10];
    const double k1 = parm[14], k2 = parm[15], k3 = parm[16], beta = parm[17];
    // Zero caps mean unlimited strength.
    const double s0max = parm[19] != 0.0 ? parm[19] : 1.0e20, sfmax = parm[20] != 0.0 ? parm[20] : 1.0e20;
    const double limit = parm[21];
    double epsp = hist[0], mub = hist[1], d = hist[3], ds = hist[4];

    const double mu = std::exp(-(strain[0] + strain[1] + strain[2])) - 1.0;
    double pmu = k1 * mu, kt = k1;
    if (mu > 0.0) {
        pmu = mu * (k1 + mu * (k2 + mu * k3));
        kt = (k1 + 2.0 * k2 * mu + 3.0 * k3 * mu * mu) * std::exp(mu);
    }
    bulk_acc = std::max(bulk_acc, kt);
    double p = pmu + k1 * mub;
    if (d == 1.0 && p <= 0.0) p = 0.0;

    Trial tr = trial_state(stress, deps, g);
    const double seq = tr.seq;
    const double a = (1.0 - d) * a0 + d * af, smax = (1.0 - d) * s0max + d * sfmax;
    double sy = 0.0, dsig = 0.0, be = 0.0, bd = 0.0;
    if (p < 0.0) {
        // In tension the strength does not depend on pressure, and there is no bulking.
        sy = std::min(a, smax);
        if (seq > sy) dsig = seq - sy;
    } else {
        bd = (1.0 - d) * b0 + d * bf;
        sy = std::min(a + bd * p, smax);
        if (seq > sy) {
            // Bounds the bulking factor so that the work p * dmub does not exceed the plastic work
            // seq * dl. The first case avoids dividing by a zero pressure or slope.
            const double bp = bd * p <= 0.0 ? std::min(beta, 1.0) : std::min(beta, k1 * seq / (3.0 * g * p * bd));
            be = mub < limit ? bp : 0.0;
            if (p == 0.0 || d >= 1.0) {
                // Bulking raises the pressure by be * bd * dsig and so the strength by bd times
                // that; the divisor solves for the return that ends on the raised strength.
                dsig = (seq - sy) / (bd * bd * be + 1.0);
            } else {
                const double sf = std::min(bf * p + af, sfmax);
                // The middle term brings in the change from the intact to the fractured line and
                // can make n small, hence the floor. The bound seq - sf keeps the return from
                // going below the fractured strength.
                const double n = std::max(1e-20, bd * bd * be + ((bf - b0) * p + (af - a0)) * be * bd / (efail * k1) + 1.0);
                dsig = std::min((seq - sy) / n, seq - sf);
            }
        }
    }
    double dl = 0.0;
    if (seq > sy && dsig > 0.0) {
        dl = dsig / (3.0 * g);
        epsp += dl;
        const double dmub = p >= 0.0 ? be * bd * dsig / k1 : 0.0;
        const double scale = 1.0 - dsig / seq;
        for (double& si : tr.s) si *= scale;
        // Damage is the plastic strain relative to efail; without a failure strain the point is
        // fractured at its first flow.
        d = efail > 0.0 ? std::min(1.0, epsp / efail) : 1.0;
        mub += dmub;
        p += k1 * dmub;
    }
    if (d != 1.0) {
        // The spall threshold falls with the strength damage.
        double params[16];
        // Works on a copy because parm is constant input, while the threshold differs from point
        // to point.
        for (int i = 0; i < 16; ++i) params[i] = parm[81 + i];
        params[0] = (1.0 - d) * parm[11];
        // value, q, pp and rate are not read after the call, so the pressure p and hist[2] stay as
        // they are whatever it does to these.
        double value = hist[2], q = seq, pp = p, rate = 0.0;
        damage(static_cast<int32_t>(std::lround(parm[79])), static_cast<int32_t>(std::lround(parm[80])), parm + 59,
               params, value, ds, tr.s, q, pp, strain, epsp, dl, rate, 0.0, 0.0, nullptr, 0, 0.0);
        ds = std::min(1.0, ds);
    }
    for (int i = 0; i < 3; ++i) stress[i] = tr.s[i] - p;
    for (int i = 3; i < 6; ++i) stress[i] = tr.s[i];
    hist[0] = epsp;
    hist[1] = mub;
    hist[3] = d;
    hist[4] = ds;
    hist[5] = std::max(d, ds);
}
