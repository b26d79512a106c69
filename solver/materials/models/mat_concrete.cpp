// Type 60, concrete: pressure-dependent failure surface with a Lode-angle
// factor, an elliptical compaction cap, hardening from an initial yield
// surface, tensile and compressive damage, rate enhancement, viscous
// overstress, bulk viscosity and dilatancy. The pressure is a total function
// of the volumetric strain; the deviator is updated incrementally. The model
// returns the complete stress.
#include <algorithm>
#include "solver/report/file_names.h"
#include <cmath>
#include <cstdio>
#include <string>

#include "solver/materials/mat_models.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"

namespace {

// Record slots (1-based) as 0-based offsets.
struct ConcreteCard {
    // Slots 15, 31 and 32 are not raw input by the time a card is built: concrete_2021_parameters
    // has turned ep into 1/e - 1 and stored the apex pressure ps (negative) and the meridian slope
    // eta. Build a card only from a record that function accepted with 0.
    double rho, k0, kl, p0, pl, epsl, fc, ft, smax, ep, xi0, bulking, r, s, cdev, cvol, v, xiym, eut, euc, gt, gc,
        efc, ps, eta, edot0, g;
    // Integers travel as doubles in the record and are rounded, not truncated, so 1.9999 still
    // reads as 2.
    int n, split, associated;
    explicit ConcreteCard(const double* p)
        : rho(p[0]), k0(p[6]), kl(p[7]), p0(p[8]), pl(p[9]), epsl(p[10]), fc(p[13]), ft(p[12]), smax(p[14]),
          ep(p[15]), xi0(p[16]), bulking(p[17]), r(p[18]), s(p[19]), cdev(p[20]), cvol(p[21]), v(p[22]),
          xiym(p[23]), eut(p[24]), euc(p[25]), gt(p[26]), gc(p[27]), efc(p[28]), ps(p[31]), eta(p[32]),
          edot0(p[33]), g(p[196]), n(static_cast<int>(std::lround(p[11]))),
          split(static_cast<int>(std::lround(p[29]))), associated(static_cast<int>(std::lround(p[30]))) {}
};

// x^e for the rate terms; no rate contribution at a zero rate.
double rate_power(double x, double e) { return x > 0.0 ? std::pow(x, e) : 0.0; }

// Crush pressure at compaction fraction x, running from p0 at x = 0 to pl at x = 1 in both forms.
// With p0 = 10, pl = 110 and x = 0.5, n = 2 gives 10 + 100 * 0.25 = 35, while n = 0 selects the
// straight line and gives 60.
double compaction_pressure(const ConcreteCard& c, double x) {
    return c.n != 0 ? c.p0 + (c.pl - c.p0) * std::pow(x, c.n) : c.p0 * (1.0 - x) + c.pl * x;
}

// Ultimate plastic strain for the pressure ratio w.
double ultimate_strain(const ConcreteCard& c, double w) {
    // Three pieces that join in value and slope: a line up to w = 1, a parabola that flattens up
    // to w = 2, then a constant. With eut = 0.001 and euc = 0.005 the result is 0.003 at w = 0.5,
    // 0.005 at w = 1 and 0.007 from w = 2 on.
    if (w < 1.0) return c.eut * (1.0 - w) + c.euc * w;
    if (w < 2.0) {
        const double d = w - 1.0;
        return c.euc + (d - 0.5 * d * d) * (c.euc - c.eut);
    }
    return 1.5 * c.euc - 0.5 * c.eut;
}

// Compressive damage growth for a plastic strain increment.
double crush_increment(const ConcreteCard& c, double dl, double eu) {
    // Damage runs from 0 to 1 over the plastic strain between eu and efc. If efc does not exceed
    // eu there is no such range, and the zero return avoids a division by zero or a negative
    // increment.
    const double span = c.efc - eu;
    return span > 0.0 ? dl / span : 0.0;
}

// Compaction law of a cap: p_0, p_L, eps_L and the exponent n.
struct CapLaw {
    double p0, pl, epsl;
    int n;
};

// Strength of a shear return from the trial q_t over the static strength
// q_y: q_t - 3 G rate dt = q_y + scale (rate/edot_0)^e, solved for the
// plastic strain rate by bracketing. Without a time step the return is
// rate independent.
double rate_strength(double qt, double qy, double g, double dt, double scale, double edot0, double e,
                     double& lrate, int passes = 100) {
    // Plastic strain rate of the return, handed back through the reference; it stays zero when
    // there is no time step.
    lrate = 0.0;
    if (!(dt > 1e-20)) return qy;
    // Without a rate term the strength is the static one, and the whole excess q_t - q_y turns
    // into plastic strain over the step.
    if (scale == 0.0 || !(edot0 > 0.0)) {
        lrate = (qt - qy) / (3.0 * g * dt);
        return qy;
    }
    auto term = [&](double l) { return scale * rate_power(l / edot0, e); };
    // The upper bound is the rate of the rate-independent return: overstress can only raise q and
    // so lower the rate. Example with q_t = 30, q_y = 20, 3 G dt = 10 and an overstress of 5 times
    // the rate: the bracket starts as 0 to 1, the passes try q = 20, 22.5, 23.125 and close in on
    // 23.33 at rate 0.667.
    double lo = 0.0, up = (qt - qy) / (3.0 * g * dt), est = 0.0, acc = 0.0, q = qy;
    for (int pass = 1; pass <= passes; ++pass) {
        q = std::max(qy + acc, 0.0);
        bool converged = false;
        // The overstress of the last estimate exceeds the trial itself, so that rate is too high.
        // It becomes the upper bound and the next estimate drops close to the lower one.
        if (q > qt) {
            up = std::min(est, up);
            est = 0.9 * lo + 0.1 * up;
        } else {
            // Rate implied by the strength q. It falls as q rises while q rises with the estimate,
            // so the solution lies between lq and est, and both bounds can be tightened at once.
            const double lq = (qt - q) / (3.0 * g * dt);
            if (lq < est) {
                up = std::min(est, up);
                lo = std::max(lo, lq);
            } else if (lq > est) {
                lo = std::max(lo, est);
                up = std::min(lq, up);
            }
            const double lc = std::max(std::min(lq, up), lo);
            // Converged when the overstress at the implied rate changes the total strength by no
            // more than one part in ten thousand against the overstress used in this pass.
            converged = std::abs((term(lc) + q) / (acc + q) - 1.0) <= 1e-4;
            est = 0.5 * (lo + up);
        }
        if (converged) break;
        // Overstress for the next pass; q is rebuilt from q_y each time, so the terms do not pile
        // up.
        acc = term(est);
    }
    lrate = est;
    return q;
}

// Returned state on the cap. dgam is (q_t - q)/3, a stress, and callers divide it by G to get
// plastic strain; dec is the compaction increment, ld the deviatoric plastic strain rate and qax
// the q axis after hardening.
struct CapResult {
    double p, q, dgam, dec, ld, qax;
};

// Return onto the elliptical cap centred at p_max with axes P0 and Q0 by
// bisection on the scale of the trial state; the axes grow with the cap
// hardening and the rate terms r1 (lambda_d rate) and r2 (compaction rate).
CapResult cap_return(double p, double qt, double pmax, double p0ax, double q0ax, double fcap, double k, double x,
                     double pc, const CapLaw& law, bool associated, double r1, double r2, double e, double edot0,
                     double lode, double eta, double g, double dt, int passes = 100) {
    const bool timed = dt > 1e-20;
    // t = 1 is the trial state and t = 0 the centre of the ellipse. With aq = ap = 1 both p and q
    // shrink by the same factor, a straight path to the centre.
    double aq = 1.0, ap = 1.0, lo = 0.0, up = 1.0;
    // The associated return moves faster along the shorter axis. With axes P0 = 60 and Q0 = 30, aq
    // = 2 and ap = 1; lo = 0.5 is then the scale at which q = (1 - 0.5 * 2) q_t reaches zero, so
    // the bisection does not search beyond it.
    if (associated) {
        aq = std::max(p0ax / q0ax, 1.0);
        ap = std::max(q0ax / p0ax, 1.0);
        lo = 1.0 - 1.0 / std::max(aq, ap);
    }
    CapResult c{p, qt, 0.0, 0.0, 0.0, q0ax};
    // First guess: the scale that would put the trial on the ellipse if it did not harden. For
    // fcap = 4 this is 0.5. Callers come here only with fcap above 1, so the guess is below 1.
    double t = 1.0 / std::sqrt(fcap);
    for (int pass = 1; pass <= passes; ++pass) {
        if (c.q != 0.0) c.q = (1.0 - (1.0 - t) * aq) * qt;
        c.dgam = (qt - c.q) / 3.0;
        c.ld = timed ? c.dgam / (g * dt) : 0.0;
        // Compaction takes up the pressure drop: k * dec is the part of p - pmax removed by this
        // scale, and the centre pmax stays fixed during the iteration.
        c.dec = ap * (1.0 - t) * (p - pmax) / k;
        c.p = p - k * c.dec;
        double dpc = 0.0;
        // Keeps the increment before the limit below, so the compaction rate term uses the
        // unlimited value.
        const double dec_rate = c.dec;
        // Hardening of the crush pressure, measured from its value pc at the start of the step and
        // not from the previous pass.
        if (c.dec != 0.0) {
            const double y = x + c.dec / law.epsl;
            dpc = law.n == 0 ? (law.pl - law.p0) * c.dec / law.epsl
                             : (law.pl - law.p0) * std::pow(y, law.n) + law.p0 - pc;
            // Only the remaining compaction (1 - x) * epsl is available. The pressure is
            // recomputed with the shortened increment, so it ends higher than the scale t alone
            // would give.
            if (y > 1.0) {
                c.dec = (1.0 - x) * law.epsl;
                c.p = p - k * c.dec;
            }
        }
        const double p1 = edot0 > 0.0 ? rate_power(c.ld / edot0, e) : 0.0;
        const double p2 = timed && edot0 > 0.0 ? rate_power(dec_rate / (edot0 * dt), e) : 0.0;
        // The q axis also gains lode * eta times the growth of the pressure axis, as the shear
        // strength rises with pressure along the meridian.
        c.qax = q0ax + r1 * p1 + (dpc + r2 * p2) * lode * eta;
        const double pax = p0ax + dpc + r2 * p2;
        // Position relative to the hardened ellipse, with 1 on the surface. Inside, the state was
        // scaled too far and t must rise; outside, t must fall. The state kept in c belongs to the
        // t tested here.
        const double gv = std::sqrt(((c.p - pmax) / pax) * ((c.p - pmax) / pax) + (c.q / c.qax) * (c.q / c.qax));
        if (gv < 1.0) lo = std::max(t, lo);
        else up = std::min(t, up);
        if (std::abs(gv - 1.0) <= 0.001) break;
        t = 0.5 * (lo + up);
    }
    return c;
}

// Lode factor 1 - a + a / cos(theta) of the deviator s (tensor shears);
// s1 s2 s3 = det s and s1^2 + s2^2 + s3^2 = s:s.
double lode_factor(const double* s, double ss, double a) {
    // A zero coefficient means a circular section, so the trigonometry is skipped and the factor
    // is exactly 1.
    if (a == 0.0) return 1.0;
    // The floor keeps the division below defined for a zero deviator; the determinant is then zero
    // too.
    const double j = std::max(ss, 1e-20);
    const double det = s[0] * (s[1] * s[2] - s[4] * s[4]) - s[3] * (s[3] * s[2] - s[4] * s[5]) +
                       s[5] * (s[3] * s[4] - s[1] * s[5]);
    // Rounding can push the ratio slightly past 1 or -1, where acos would return NaN.
    const double c3 = std::clamp(2.598076211353316 * det / std::pow(j / 2.0, 1.5), -1.0, 1.0);
    // The angle runs from 0 to 60 degrees, so the factor runs from 1 to 1 + a. Stresses are
    // positive in tension: a deviator (2, -1, -1) gives c3 = 1 and factor 1, while (-2, 1, 1)
    // gives c3 = -1, 60 degrees and 1 + a.
    return 1.0 - a + a / std::cos(std::acos(c3) / 3.0);
}

// Bulk viscosity pressure of a compressing step.
double bulk_viscosity(double dvol, double dt, double rho, double h, double k0) {
    // Expansion and steps without a time increment give no viscous pressure.
    if (!(dt > 1e-20) || !(dvol / dt < 0.0)) return 0.0;
    const double rate = std::abs(dvol / dt);
    // h * rate is a velocity: the first term grows with its square and dominates fast compression,
    // the second is linear through the wave speed sqrt(k0/rho).
    return rho * h * rate * (1.5 * h * rate + 0.06 * std::sqrt(k0 / rho));
}


}  // namespace

// Right-aligned 14-character scientific field with a leading zero:
// " 0.123456E+01", "-0.123456E-02".
std::string concrete_plot_field(double v) {
    char out[32];
    // These values have no usable logarithm. Infinities are printed as NaN as well, which keeps
    // the field at 14 characters.
    if (v == 0.0 || !std::isfinite(v)) {
        std::snprintf(out, sizeof out, "%14s", v == 0.0 ? "0.000000E+00" : "NaN");
        return out;
    }
    const double a = std::abs(v);
    // Exponent that puts the mantissa between 0.1 and 1: 12.3456 has e = 2 and m = 0.123456, and
    // prints as 0.123456E+02.
    int e = static_cast<int>(std::floor(std::log10(a))) + 1;
    double m = a / std::pow(10.0, e);
    long digits = std::lround(m * 1.0e6);
    // Rounding to six digits can carry over: 0.9999999 becomes 1000000, which is written as
    // 0.100000E+01. The other branch covers a logarithm rounded up at a power of ten, which leaves
    // the mantissa below 0.1.
    if (digits >= 1000000) {
        digits /= 10;
        ++e;
    } else if (digits < 100000) {
        m *= 10.0;
        --e;
        digits = std::lround(m * 1.0e6);
    }
    char body[32];
    std::snprintf(body, sizeof body, "%s0.%06ldE%c%02d", v < 0.0 ? "-" : "", digits, e < 0 ? '-' : '+', std::abs(e));
    std::snprintf(out, sizeof out, "%14s", body);
    return out;
}

// Checks the record and completes it in place. Returns 0 on success, 1 if fc/3 lies beyond the
// peak pressure xi * p0, 2 if the meridian slope is not positive, 3 for input that is not positive
// and 4 without convergence. Slot 15 is replaced by 1/e - 1, so a second run on the same record
// would convert it again.
int concrete_2021_parameters(double* parm) {
    const double fc = parm[13], ft = parm[12], e = parm[15], p0 = parm[8];
    // Written as negated comparisons so that NaN is refused as well.
    if (!(ft > 0.0) || !(fc > 0.0) || !(p0 > 0.0) || !(e > 0.0)) return 3;
    const double a = 1.0 / e - 1.0;
    parm[15] = a;
    // Zero means not given: xi then puts the peak of the shear surface at a pressure of fc/2, and
    // the limit smax becomes so large that it does not act.
    if (parm[16] == 0.0) parm[16] = fc / (2.0 * p0);
    if (parm[14] == 0.0) parm[14] = 1.0e20;
    const double xi = parm[16];
    if (fc > 3.0 * xi * p0) return 1;
    double ps = -ft / 2.0, eta = 0.0;
    for (int pass = 1; pass <= 1000; ++pass) {
        // ps and eta depend on each other through the Lode coefficient l at p = fc/3, which itself
        // contains ps, hence the iteration.
        const double z = (fc / 3.0 - ps) / (xi * p0 - ps);
        const double l = a * (1.0 - 2.0 * z + z * z);
        // The surface must pass through uniaxial tension, q = ft at p = -ft/3, and uniaxial
        // compression, q = fc at p = fc/3 with Lode factor 1 + l. For fc = 30, ft = 3 and l = 0,
        // eta = 2.4545 and b = 2.2222; the check eta * (10 + 2.2222) gives 30.
        eta = 3.0 * (fc / (1.0 + l) - ft) / (fc + ft);
        if (!(eta > 0.0)) return 2;
        const double b = (l + 2.0) * (fc * ft / (fc + ft)) / ((1.0 + l) * eta);
        // At the solution ps = -b. The step goes only halfway towards it, which damps the
        // iteration, and the results are stored only after the mismatch is within tolerance.
        const double measure = std::abs(ps + b) / ft;
        ps = (ps - b) / 2.0;
        if (measure <= 1.0e-6) {
            parm[31] = ps;
            parm[32] = eta;
            return 0;
        }
    }
    return 4;
}

// Writes the undamaged, fully hardened surface as three columns: pressure, negative tensile
// meridian and compressive meridian, each divided by 1e6. Returns false if the file cannot be
// opened or closed properly.
bool mat_concrete_plot(const double* parm, int32_t id) {
    const ConcreteCard c(parm);
    const std::string name = "mat_concrete_" + std::to_string(id) + ".out";
    std::FILE* f = korvane::create_result_file(korvane::output_path(name), "w");
    if (f == nullptr) return false;
    std::fputs("#.p\n#!s1\n#!s2\n", f);
    auto line = [&](double p, double s1, double s2) {
        std::fprintf(f, "%s%s%s\n", concrete_plot_field(p / 1.0e6).c_str(), concrete_plot_field(s1 / 1.0e6).c_str(),
                     concrete_plot_field(s2 / 1.0e6).c_str());
    };
    const double pmax = c.xi0 * c.p0, third = c.fc / 3.0;
    // Lode factor on the compressive meridian, where it equals 1 + a. It falls to 1 at pmax, so
    // both meridians meet the cap at the same strength.
    auto lode = [&](double p) {
        const double z = (p - c.ps) / (pmax - c.ps);
        return 1.0 + c.ep * (1.0 - z) * (1.0 - z);
    };
    // Straight part from the apex, where the strength is zero, to fc/3.
    for (int i = 0; i <= 10; ++i) {
        const double p = c.ps + i * (third - c.ps) / 10.0;
        const double d = p - c.ps;
        line(p, -c.eta * d, lode(p) * c.eta * d);
    }
    double gl = 0.0;
    // Parabolic part, with slope eta at fc/3 and zero at pmax. It starts at i = 1 because fc/3 is
    // already written. The last gl, the strength at pmax, is reused below as the q axis of the
    // cap.
    for (int i = 1; i <= 100; ++i) {
        const double p = third + i * (pmax - third) / 100.0;
        gl = c.eta * ((p - c.ps) - (p - third) * (p - third) / (2.0 * (pmax - third)));
        line(p, -gl, lode(p) * gl);
    }
    for (int i = 1; i <= 100; ++i) {
        const double p = pmax + i * (1.0 - c.xi0) * c.p0 / 100.0;
        // The small excess over 1 keeps the root positive at the tip; at i = 100 it is about
        // 0.0032 instead of zero.
        const double ci = std::sqrt(1.00001 - (i / 100.0) * (i / 100.0));
        line(p, -ci * gl, ci * gl);
    }
    // Buffered output may fail only at closing, so the result of fclose counts as the result of
    // the write.
    return std::fclose(f) == 0;
}

// Prepares the length that scales bulk viscosity and tensile damage: the cube root of the element
// volume per integration point, for example 0.02 for a volume of 8e-6 and one point. The viscous
// output takes the larger of the deviatoric and volumetric terms, and is zero without a reference
// rate.
void init_mat_concrete_2021(const double* parm, double* hist, double& viscous, int element, int points, int family) {
    const ConcreteCard c(parm);
    const double volume = element_volume(element, family);
    hist[11] = std::cbrt(std::max(volume, 0.0) / std::max(points, 1));
    const double e = parm[1];
    double term = 0.0;
    if (c.rho > 0.0 && e > 0.0) term = c.cdev * c.v / std::sqrt(2.0 * e * c.rho);
    if (c.rho > 0.0 && c.k0 > 0.0) term = std::max(term, c.cvol * c.v / std::sqrt(2.0 * c.k0 * c.rho));
    viscous = c.edot0 > 0.0 ? term / c.edot0 : 0.0;
}

// stress and strain are positive in tension, pressure, compaction and epv in compression; shear
// strains are engineering values. hist holds plastic strain (0), compaction (1), tensile and
// compressive damage (2, 3), epv (4), rate (6), length (11), last viscous stress (12 to 17), yield
// strength (18) and hardening (19). hist[5] is only read and weakens the tensile apex.
void mat_concrete_2021(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                       double& bulk_acc, double& decay_acc) {
    const ConcreteCard c(parm);
    const double dt = rglobal(w::dt);
    const bool timed = dt > 1e-20;
    const double g = c.g;

    // Last step's viscous stress must come off before the trial is formed, or it would enter the
    // deviator and build up from step to step.
    for (int i = 0; i < 6; ++i) stress[i] -= hist[12 + i];
    decay_acc = 0.0;
    const double dvol = deps[0] + deps[1] + deps[2];
    const double h = hist[11];

    const double qbv = bulk_viscosity(dvol, dt, c.rho, h, c.k0);

    double dev_plastic = hist[0], compaction = hist[1], dt_dmg = hist[2], dc_dmg = hist[3], epv = hist[4];
    double last_rate = hist[6], yield = hist[18], khat = hist[19];
    // Compacted fraction of the pore strain. A card without epsl counts as fully compacted, which
    // selects the stiffness kl and switches the cap off.
    const double x = c.epsl > 0.0 ? std::min(compaction / c.epsl, 1.0) : 1.0;
    const double k = c.k0 * (1.0 - x) + c.kl * x;
    // Only raised here, so over several calls it keeps the stiffest value.
    bulk_acc = std::max(bulk_acc, k);
    const double pc = compaction_pressure(c, x);

    const double ev = -(strain[0] + strain[1] + strain[2]);
    // Total form: the old mean stress is not used, so neither drift nor last step's bulk viscosity
    // carries over. With k = 20e9, ev = 0.002 and epv = 0.0005 the pressure is 30e6.
    double p = k * (ev - epv);
    const double m_old = (stress[0] + stress[1] + stress[2]) / 3.0;
    const double dm = dvol / 3.0;
    // Shear terms use g and not 2 g because the shear increments are engineering strains.
    double s[6] = {stress[0] - m_old + 2.0 * g * (deps[0] - dm), stress[1] - m_old + 2.0 * g * (deps[1] - dm),
                   stress[2] - m_old + 2.0 * g * (deps[2] - dm), stress[3] + g * deps[3],
                   stress[4] + g * deps[4], stress[5] + g * deps[5]};
    const double ss = s[0] * s[0] + s[1] * s[1] + s[2] * s[2] + 2.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]);
    const double qt = std::sqrt(1.5 * ss);

    // Apex pressure moves from ps towards zero as either damage grows, taking the tensile strength
    // with it.
    const double pt = (1.0 - dc_dmg) * (1.0 - dt_dmg) * (1.0 - hist[5]) * c.ps;
    const double pmax = c.xi0 * pc;
    double a = 0.0;
    // The Lode effect fades with rising pressure and with compressive damage; from pmax on the
    // section is circular.
    if (p < pmax) {
        const double z = std::max(p - c.ps, 0.0) / (pmax - c.ps);
        a = c.ep * (1.0 - z) * (1.0 - z) * (1.0 - dc_dmg * dc_dmg);
    }
    const double lode = lode_factor(s, ss, a);
    // Hardening scales the surface from the fraction xiym at khat = 0 up to full size at khat = 1:
    // xiym = 0.3 and khat = 0.5 give 0.65.
    const double hk = (1.0 - khat) * c.xiym + khat;
    const double m = hk * c.eta * lode;
    // Stress path measure: 0 in uniaxial tension, p = -ft/3, and 1 in uniaxial compression, p =
    // fc/3. It selects the ultimate strain and blends the fracture energies.
    const double omega = std::max((3.0 * p + c.ft) / (c.ft + c.fc), 0.0);
    const double eu = ultimate_strain(c, omega);
    const double third = c.fc / 3.0;
    double qy = 0.0, slope = 0.0;
    // Straight meridian below fc/3. The small floor keeps the strength positive once the pressure
    // is below the apex.
    if (p < third) {
        qy = std::max((p - pt) * m, 1e-4 * c.ft);
        slope = m;
    } else {
        // Parabola up to pmax, constant beyond it. The slope follows the same curve and reaches
        // zero at pmax, which also ends dilatancy there.
        const double pb = std::min(p, pmax);
        qy = m * ((pb - pt) - (pb - third) * (pb - third) / (2.0 * (pmax - third)));
        slope = m * (pmax - pb) / (pmax - third);
    }
    // Strength before the limit smax, kept for the tensile damage below.
    const double qy0 = qy;
    if (c.smax * c.fc < qy) {
        qy = c.smax * c.fc;
        slope = 0.0;
    }

    const double rate_scale = (1.0 - dt_dmg) * (1.0 - dc_dmg) * c.r;
    // The shear surface governs below pmax, and at any pressure once the pores are closed, since
    // the cap can then harden no further.
    if (p < pmax || x >= 1.0) {
        if (qt <= qy) {
            last_rate = 0.0;
            yield = qy;
        } else {
            double lrate = 0.0;
            const double q = rate_strength(qt, qy, g, dt, rate_scale, c.edot0, c.s, lrate);
            double beta = 0.0;
            if (c.bulking > 0.0 && slope > 0.0) beta = p <= 0.0 ? 1.0 : std::min(qt / (slope * p), 1.0 / slope);
            // Dilatancy fades as compaction closes the pores.
            beta *= (1.0 - x) * c.bulking;
            // Without dilatancy beta is zero and this is (q_t - q)/(3 G). With q_t = 30 and q = 24
            // the factor f below is then 1 - 6/30 = 0.8, which brings the deviator to q.
            const double dl = (qt - q) / (c.eta * beta * k + 3.0 * g);
            const double dv = beta * dl * slope;
            // The pressure rises by k * dv while epv falls by dv, so the next step's p = k (ev -
            // epv) includes the same dilation.
            p += k * dv;
            epv = std::min(epv - dv, c.epsl);
            const double f = std::max(1.0 - 3.0 * g * dl / qt, 0.0);
            for (double& si : s) si *= f;
            dev_plastic += dl;
            last_rate = lrate;
            yield = q;
            // Hardening comes first: damage starts only in a step that begins with khat at 1.
            if (khat < 1.0) {
                khat = eu > 0.0 ? std::min(khat + dl / eu, 1.0) : 1.0;
            } else {
                const double gf = (1.0 - omega) * c.gt + omega * c.gc;
                // The length h spreads the fracture energy over the element, so the energy
                // released does not depend on its size. At strength ft damage is complete after a
                // plastic strain of 2 gf / (ft h): with ft = 3e6, gf = 100 and h = 0.1, about
                // 6.7e-4.
                if (dc_dmg < 1.0 && gf > 0.0) dt_dmg += dl * std::max(qy0, c.ft) * h / (2.0 * gf);
                if (p > 0.0) dc_dmg += crush_increment(c, dl, eu);
            }
        }
    } else {
        // The floors keep the ellipse from collapsing to a zero axis, by which the next line
        // divides.
        const double p0ax = std::max((1.0 - c.xi0) * pc, 1e-10), q0ax = std::max(qy, 1e-10);
        const double fcap = ((p - pmax) / p0ax) * ((p - pmax) / p0ax) + (qt / q0ax) * (qt / q0ax);
        if (fcap <= 1.0) {
            yield = qy;
        } else {
            const CapResult cr = cap_return(p, qt, pmax, p0ax, q0ax, fcap, k, x, pc, {c.p0, c.pl, c.epsl, c.n},
                                            c.associated == 1, (1.0 - dc_dmg) * c.r, c.r, c.s, c.edot0, lode, c.eta,
                                            g, dt);
            const double pn = cr.p, qn = cr.q, dgam = cr.dgam, dec = cr.dec, ld = cr.ld, qax = cr.qax;
            p = pn;
            yield = qax;
            last_rate = ld;
            if (dec > 0.0) {
                compaction += dec;
                // This branch requires x below 1, which implies a positive epsl, so the division
                // is defined.
                const double xn = std::min(compaction / c.epsl, 1.0);
                dc_dmg += crush_increment(c, dec, eu);
                // epv is solved back with the stiffness after compaction, so the next step's
                // pressure law starts from pn although k has changed.
                epv = ev - pn / (c.k0 * (1.0 - xn) + c.kl * xn);
            }
            if (qt != 0.0) {
                const double f = qn / qt;
                for (double& si : s) si *= f;
            }
            dev_plastic += dgam / g;
            dc_dmg += crush_increment(c, dgam / g, eu);
        }
    }

    // With split 0 the pressure may not fall below the damaged apex.
    if (c.split == 0) p = std::max(p, pt);
    if (std::min(dc_dmg, 1.0) == 1.0) p = std::max(p, c.ps);
    for (int i = 0; i < 3; ++i) stress[i] = s[i] - p;
    for (int i = 3; i < 6; ++i) stress[i] = s[i];
    if (timed) {
        for (int i = 0; i < 3; ++i) stress[i] -= qbv;
        hist[10] = qbv;
    }
    // Full tensile damage leaves no mean tension. The test comes after the bulk viscosity so that
    // it sees the assembled stress.
    if (c.split == 0 && dt_dmg >= 1.0) {
        const double mean = (stress[0] + stress[1] + stress[2]) / 3.0;
        if (mean > 0.0)
            for (int i = 0; i < 3; ++i) stress[i] -= mean;
        dt_dmg = 1.0;
    }
    const double dtn = std::min(dt_dmg, 1.0), dcn = std::min(dc_dmg, 1.0);
    // The viscous part needs a real step and a reference rate, as it divides by both.
    if (rglobal(w::time) != rglobal(w::start_time) && c.cdev + c.cvol > 0.0 && timed && c.edot0 > 0.0) {
        const double de[6] = {deps[0] - dm, deps[1] - dm, deps[2] - dm, 0.5 * deps[3], 0.5 * deps[4], 0.5 * deps[5]};
        const double deq = 0.816497 * std::sqrt(de[0] * de[0] + de[1] * de[1] + de[2] * de[2] +
                                               2.0 * (de[3] * de[3] + de[4] * de[4] + de[5] * de[5]));
        double sv[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        if (deq > 0.0) {
            // Power law overstress along the strain increment; subtracting 1 makes it vanish at
            // zero rate. With a rate of 3 edot0 and v = 0.5 the bracket is 2 - 1 = 1. Dividing by
            // deq leaves only the direction of de, and both damages reduce the result.
            const double f = (std::pow(deq / (c.edot0 * dt) + 1.0, c.v) - 1.0) * (1.0 - dtn) * c.cdev * (1.0 - dcn) / deq;
            for (int i = 0; i < 6; ++i) sv[i] = f * de[i];
        }
        // Volumetric overstress acts in compression only, hence the minus sign on the normal
        // stresses.
        if (dvol < 0.0) {
            const double pv = (std::pow(std::abs(dvol) / (c.edot0 * dt) + 1.0, c.v) - 1.0) * (1.0 - dtn) * c.cvol *
                              (1.0 - dcn);
            for (int i = 0; i < 3; ++i) sv[i] -= pv;
        }
        for (int i = 0; i < 6; ++i) {
            stress[i] += sv[i];
            // Stored so that the next call can take exactly this stress off again.
            hist[12 + i] = sv[i];
        }
    }
    hist[0] = dev_plastic;
    hist[1] = compaction;
    hist[2] = dtn;
    hist[3] = dcn;
    hist[4] = epv;
    hist[6] = last_rate;
    hist[7] = std::max(dtn, dcn);
    hist[8] = std::max(hist[8], epv);
    hist[9] = dev_plastic + compaction;
    hist[18] = yield;
    hist[19] = khat;
}

// ------------------------------------------------------------ type 51

namespace {

struct Concrete2018Card {
    // The legacy model reads its record through this card too, but takes slots 14, 15 and 23
    // itself with other meanings. ps and eta must have been filled by concrete_2018_parameters. A
    // zero edot0 is read as 1 because it is used as a divisor.
    double rho, k0, kl, p0, pl, epsl, r, kexp, eft, efc, visc, tau, xi0, bfac, edot0, gamma, ps, eta, g;
    int n, associated, cut;
    explicit Concrete2018Card(const double* p)
        : rho(p[0]), k0(p[6]), kl(p[7]), p0(p[8]), pl(p[9]), epsl(p[10]), r(p[14]), kexp(p[15]), eft(p[16]),
          efc(p[17]), visc(p[18]), tau(p[19]), xi0(p[20]), bfac(p[21]), edot0(p[23] != 0.0 ? p[23] : 1.0),
          gamma(p[25]), ps(p[30]), eta(p[31]), g(p[196]), n(static_cast<int>(std::lround(p[11]))),
          associated(static_cast<int>(std::lround(p[24]))), cut(static_cast<int>(std::lround(p[26]))) {}
};

}  // namespace

// Closed form of the surface fit: the Lode coefficient 1 - gamma does not depend on pressure, so
// the compressive meridian factor is 2 - gamma and no iteration is needed. With fc = 30, ft = 3
// and gamma = 1, eta = 2.4545 and ps = -2.2222. Codes: 1 for fc too large against p0, 2 for a
// slope that is not positive, 3 for bad input.
int concrete_2018_parameters(double* parm) {
    const double fc = parm[13], ft = parm[12], p0 = parm[8], gamma = parm[25];
    if (!(ft > 0.0) || !(fc > 0.0) || !(p0 > 0.0)) return 3;
    if (parm[20] == 0.0) parm[20] = fc / (2.0 * p0);
    if (fc > 2.1 * p0) return 1;
    const double eta = 3.0 * (fc / (2.0 - gamma) - ft) / (ft + fc);
    if (!(eta > 0.0)) return 2;
    parm[30] = -(3.0 - gamma) * (ft * fc / (ft + fc)) / (eta * (2.0 - gamma));
    parm[31] = eta;
    if (parm[23] == 0.0) parm[23] = 1.0;
    return 0;
}

// Takes the length from the volume of this one point, not from an average over the element.
void init_mat_concrete_2018(double* parm, double* hist, double& viscous, int element, int point, int family) {
    if (parm[23] == 0.0) parm[23] = 1.0;
    hist[11] = std::cbrt(std::max(ip_volume(element, family, point), 0.0));
    const double e = parm[1], rho = parm[0];
    viscous = e > 0.0 && rho > 0.0 ? parm[18] / std::sqrt(2.0 * e * rho) : 0.0;
}

namespace {

// The state of one point of the 2018 and legacy concretes between the trial
// and the write-back: the viscous stress taken off, the compaction state,
// the trial deviator and its meridian quantities.
struct ConcreteStep {
    // Card and arrays are referenced, not owned, and must outlive the step. The order is
    // construction, return onto the surface, assemble, then finish, which alone writes the
    // material state back.
    const Concrete2018Card& c;
    const double* strain;
    const double* deps;
    double* stress;
    double* hist;
    double dt, g, qbv, dev_plastic, compaction, dt_dmg, dc_dmg, epv, last_rate, yield, x, k, pc, ev, p, ss, qt;
    double s[6];
    CapLaw law;

    ConcreteStep(const Concrete2018Card& card, const double* strain_, const double* deps_, double* stress_,
                 double* hist_, double& bulk_acc, double& decay_acc)
        : c(card), strain(strain_), deps(deps_), stress(stress_), hist(hist_) {
        dt = rglobal(w::dt);
        g = c.g;
        // Here hist[12] to hist[17] hold a filtered strain rate, not a stress, so it is multiplied
        // by visc before it is taken off.
        for (int i = 0; i < 6; ++i) stress[i] -= c.visc * hist[12 + i];
        decay_acc = 0.0;
        const double dvol = deps[0] + deps[1] + deps[2];
        qbv = bulk_viscosity(dvol, dt, c.rho, hist[11], c.k0);
        dev_plastic = hist[0], compaction = hist[1], dt_dmg = hist[2], dc_dmg = hist[3], epv = hist[4];
        last_rate = hist[6], yield = hist[18];
        x = c.epsl > 0.0 ? std::min(compaction / c.epsl, 1.0) : 1.0;
        k = c.k0 * (1.0 - x) + c.kl * x;
        bulk_acc = std::max(bulk_acc, k);
        law = CapLaw{c.p0, c.pl, c.epsl, c.n};
        pc = c.n != 0 ? c.p0 + (c.pl - c.p0) * std::pow(x, c.n) : c.p0 * (1.0 - x) + c.pl * x;
        ev = -(strain[0] + strain[1] + strain[2]);
        p = k * (ev - epv);
        const double m_old = (stress[0] + stress[1] + stress[2]) / 3.0;
        const double dm = dvol / 3.0;
        for (int i = 0; i < 3; ++i) s[i] = stress[i] - m_old + 2.0 * g * (deps[i] - dm);
        for (int i = 3; i < 6; ++i) s[i] = stress[i] + g * deps[i];
        ss = s[0] * s[0] + s[1] * s[1] + s[2] * s[2] + 2.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]);
        qt = std::sqrt(1.5 * ss);
    }

    // Failure strain in tension at the pressure of the trial.
    double tension_failure_strain() const {
        // Runs from eft at zero pressure towards efc at p = pc: with eft = 0.001, efc = 0.005 and
        // p/pc = 0.25 it is 0.002. It reads the current p, so callers fetch it before a return
        // changes the pressure.
        return p > 0.0 && pc != 0.0 ? c.eft + (p / pc) * (c.efc - c.eft) : c.eft;
    }
    void add_crush_damage(double amount) {
        if (c.efc > 0.0) dc_dmg += amount / c.efc;
    }
    // Static strength of the deviator, the scale of a shear return and its
    // volumetric flow.
    void shear_return(double q, double lrate) {
        double beta0 = 0.0;
        if (p > 0.0) beta0 = q != 0.0 ? std::min(qt / (c.eta * p), 1.0) : 0.0;
        else beta0 = epv > hist[8] ? 1.0 : 0.0;
        // Dilatancy ends at the pressure xi0 * pc; if that product is zero the ratio 1 switches it
        // off.
        const double ratio = (c.xi0 * pc) != 0.0 ? std::clamp(p / (c.xi0 * pc), 0.0, 1.0) : 1.0;
        const double beta = (1.0 - ratio) * c.bfac * beta0;
        // Called only with q_t above the strength, so q_t is positive where it divides below. dl
        // stays in the step because the callers turn it into damage afterwards.
        dl = (qt - q) / (c.eta * beta * k + 3.0 * g);
        const double dv = beta * dl * c.eta;
        p += k * dv;
        epv -= dv;
        const double f = std::max(1.0 - 3.0 * g * dl / qt, 0.0);
        for (double& si : s) si *= f;
        dev_plastic += dl;
        last_rate = lrate;
        yield = q;
    }
    double dl = 0.0;

    // Stress with the bulk viscosity; the caller may take mean tension off.
    void assemble() {
        // Kept apart from finish so that mean tension can be removed in between, before the
        // viscous stress is added.
        for (int i = 0; i < 3; ++i) stress[i] = s[i] - p;
        for (int i = 3; i < 6; ++i) stress[i] = s[i];
        if (dt > 1e-20) {
            for (int i = 0; i < 3; ++i) stress[i] -= qbv;
            hist[10] = qbv;
        }
    }
    // Filtered strain rate, its viscous stress and the write-back.
    void finish(double& decay_acc) {
        if (rglobal(w::time) != rglobal(w::start_time) && dt > 1e-20) {
            // Exponential filter of the strain rate: for dt = tau the old value keeps a weight of
            // 0.368 and the new rate gets 0.632. Without tau the current rate is used directly.
            const double phi = c.tau > 0.0 ? std::exp(-dt / c.tau) : 0.0, wgt = 1.0 - phi;
            decay_acc = phi;
            for (int i = 0; i < 3; ++i) hist[12 + i] = wgt * deps[i] / dt + phi * hist[12 + i];
            for (int i = 3; i < 6; ++i) hist[12 + i] = wgt * 0.5 * deps[i] / dt + phi * hist[12 + i];
        }
        // Added even if the filter did not advance, which then restores what the constructor took
        // off.
        for (int i = 0; i < 6; ++i) stress[i] += c.visc * hist[12 + i];
        hist[0] = dev_plastic;
        hist[1] = compaction;
        // Tensile damage may be stored up to 2 and compressive damage up to 1, so the maximum in
        // hist[7] can exceed 1 as well.
        hist[2] = std::min(dt_dmg, 2.0);
        hist[3] = std::min(dc_dmg, 1.0);
        hist[4] = epv;
        hist[6] = last_rate;
        hist[7] = std::max(hist[2], hist[3]);
        hist[8] = std::max(hist[8], epv);
        hist[9] = dev_plastic + compaction;
        hist[18] = yield;
    }
};

}  // namespace

void mat_concrete_2018(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                       double& bulk_acc, double& decay_acc) {
    const Concrete2018Card c(parm);
    ConcreteStep t(c, strain, deps, stress, hist, bulk_acc, decay_acc);
    double& p = t.p;
    // The test for exactly 1 works because the end of this function sets full tensile damage to
    // 1.0 under the cut-off.
    const double pt = c.cut == 1 && t.dt_dmg == 1.0 ? 0.0 : c.ps * (1.0 - t.dc_dmg) * (1.0 - hist[5]);
    const double lode = lode_factor(t.s, t.ss, (1.0 - c.gamma) * (1.0 - t.dc_dmg));
    const double pmax = c.xi0 * t.pc;
    // Strength is linear in pressure up to pmax and constant beyond it, without the parabolic
    // transition of the 2021 model.
    const double qy = std::max((std::min(p, pmax) - pt) * c.eta * lode, 0.0);
    const double ef = t.tension_failure_strain();
    auto add_tension_damage = [&](double amount) {
        if (ef > 0.0) t.dt_dmg += amount / ef;
    };

    // Cleared when the shear branch has already applied the tension cut-off.
    bool bounded = true;
    if (p < pmax || t.x >= 1.0) {
        if (t.qt <= qy) {
            t.last_rate = 0.0;
            t.yield = qy;
        } else {
            double lrate = 0.0;
            const double q = rate_strength(t.qt, qy, t.g, t.dt, (1.0 - t.dc_dmg) * c.r, c.edot0, c.kexp, lrate);
            t.shear_return(q, lrate);
            // Decided on the pressure after the return, which dilatancy may have raised: tension
            // feeds tensile damage, compression feeds crushing.
            if (t.dc_dmg < 1.0 && p <= 0.0) {
                add_tension_damage(t.dl);
                if (c.cut == 1 && p < pt) {
                    // The pressure cut away is charged as volumetric strain: lifting p from -5e6
                    // to -2e6 with k0 = 20e9 gives 1.5e-4, or 0.15 of damage for ef = 0.001.
                    if (c.k0 > 0.0) add_tension_damage((pt - p) / c.k0);
                    p = pt;
                    bounded = false;
                }
            } else if (p > 0.0) {
                t.add_crush_damage(t.dl);
            }
        }
    } else {
        const double p0ax = std::max((1.0 - c.xi0) * t.pc, 1e-10), q0ax = std::max(qy, 1e-10);
        const double fcap = ((p - pmax) / p0ax) * ((p - pmax) / p0ax) + (t.qt / q0ax) * (t.qt / q0ax);
        if (fcap <= 1.0) {
            t.yield = qy;
        } else {
            const CapResult cr = cap_return(p, t.qt, pmax, p0ax, q0ax, fcap, t.k, t.x, t.pc, t.law, c.associated == 1,
                                            (1.0 - t.dc_dmg) * c.r, c.r, c.kexp, c.edot0, lode, c.eta, t.g, t.dt);
            p = cr.p;
            t.yield = cr.qax;
            t.last_rate = cr.ld;
            if (cr.dec > 0.0) {
                t.compaction += cr.dec;
                t.epv = t.ev - cr.p / t.k;
                t.add_crush_damage(cr.dec);
            }
            if (t.qt != 0.0)
                for (double& si : t.s) si *= cr.q / t.qt;
            t.dev_plastic += cr.dgam / t.g;
            t.add_crush_damage(cr.dgam / t.g);
        }
    }
    if (bounded) {
        if (c.cut == 1 && p < pt) {
            if (c.k0 > 0.0) add_tension_damage((pt - p) / c.k0);
            p = pt;
        }
        if (t.dc_dmg == 1.0 && p <= c.ps) p = c.ps;
    }
    t.assemble();
    // Runs between assemble and finish, so only the stress without its viscous part loses its mean
    // tension.
    if (c.cut == 1 && t.dt_dmg >= 1.0) {
        const double mean = (stress[0] + stress[1] + stress[2]) / 3.0;
        if (mean > 0.0)
            for (int i = 0; i < 3; ++i) stress[i] -= mean;
        t.dt_dmg = 1.0;
    }
    t.epv = std::min(t.epv, c.epsl);
    t.finish(decay_acc);
}

// Type 34, legacy concrete: the 2018 model with linear rate terms, the
// Lode factor 1 - d_c, no tension cut-off and shorter iterations.
void init_mat_concrete(const double* parm, double* hist, double& viscous, int element, int point, int family) {
    hist[11] = std::cbrt(std::max(ip_volume(element, family, point), 0.0));
    const double e = parm[1], rho = parm[0];
    viscous = e > 0.0 && rho > 0.0 ? parm[18] / std::sqrt(2.0 * e * rho) : 0.0;
}

void mat_concrete(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                  double& bulk_acc, double& decay_acc) {
    const Concrete2018Card c(parm);
    // Linear viscosities in this model: rs acts on the shear return and rp on compaction, both
    // with exponent 1 and reference rate 1 in the calls below.
    const double rs = parm[14], rp = parm[15];
    // Slot 23 is a switch here, and the value 1 selects the associated cap return.
    const bool stretched = parm[23] == 1.0;
    ConcreteStep t(c, strain, deps, stress, hist, bulk_acc, decay_acc);
    double& p = t.p;
    const double pt = c.ps * (1.0 - t.dc_dmg) * (1.0 - hist[5]);
    const double lode = lode_factor(t.s, t.ss, 1.0 - t.dc_dmg);
    const double pmax = c.xi0 * t.pc;
    const double qy = std::max((std::min(p, pmax) - pt) * c.eta * lode, 0.0);
    const double ef = t.tension_failure_strain();

    bool bounded = true;
    if (p < pmax || t.x >= 1.0) {
        if (t.qt <= qy) {
            t.last_rate = 0.0;
            t.yield = qy;
        } else {
            double lrate = 0.0;
            const double q = rate_strength(t.qt, qy, t.g, t.dt, (1.0 - t.dc_dmg) * rs, 1.0, 1.0, lrate, 30);
            t.shear_return(q, lrate);
            // Until crushing is complete each shear return adds tensile damage, also under
            // pressure, where crushing is added on top.
            if (t.dc_dmg < 1.0) {
                if (ef > 0.0) t.dt_dmg += t.dl / ef;
                if (p <= 0.0) bounded = false;
                else t.add_crush_damage(t.dl);
            } else if (p > 0.0) {
                t.add_crush_damage(t.dl);
            }
        }
        t.epv = std::min(t.epv, c.epsl);
    } else {
        const double p0ax = std::max((1.0 - c.xi0) * t.pc, 1e-10), q0ax = std::max(qy, 1e-10);
        const double fcap = ((p - pmax) / p0ax) * ((p - pmax) / p0ax) + (t.qt / q0ax) * (t.qt / q0ax);
        if (fcap <= 1.0) {
            t.yield = qy;
        } else {
            const CapResult cr = cap_return(p, t.qt, pmax, p0ax, q0ax, fcap, t.k, t.x, t.pc, t.law, stretched,
                                            rs * (1.0 - t.dc_dmg), rp * (1.0 - t.dc_dmg), 1.0, 1.0, lode, c.eta, t.g,
                                            t.dt, 20);
            p = cr.p;
            t.yield = cr.qax;
            t.last_rate = cr.ld;
            if (cr.dec > 0.0) {
                t.compaction += cr.dec;
                t.add_crush_damage(cr.dec);
                // As in the 2021 model, epv is solved back with the stiffness after compaction so
                // that the next step starts from the returned pressure.
                const double xn = c.epsl > 0.0 ? std::min(t.compaction / c.epsl, 1.0) : 1.0;
                const double kn = c.k0 * (1.0 - xn) + c.kl * xn;
                if (kn > 0.0) t.epv = t.ev - cr.p / kn;
            }
            if (t.qt != 0.0)
                for (double& si : t.s) si *= cr.q / t.qt;
            t.dev_plastic += cr.dgam / t.g;
            t.add_crush_damage(cr.dgam / t.g);
        }
    }
    if (bounded && t.dc_dmg == 1.0 && p <= c.ps) p = c.ps;
    t.assemble();
    t.finish(decay_acc);
}
