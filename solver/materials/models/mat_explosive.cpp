// Explosives: programmed-burn JWL explosive (type 71), the reactive two-phase
// Lee-Tarver explosive (type 46), and the start-ups of the explosive
// initiation (type 68) and HVRB (type 72) types, whose stress runs on the
// GPU engine only. Each update returns the
// complete stress; no separate equation of state applies.
#include <algorithm>
#include "solver/report/file_names.h"
#include <cmath>
#include <cstdio>
#include <string>

#include "solver/materials/mat_main_utils.h"
#include "solver/materials/mat_models.h"
#include "solver/report/error.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"

// v is the relative volume and e the energy per current volume, so the last term is w * e without
// a division by v. v, r1 and r2 must not be zero.
double jwl_pressure(double a, double b, double r1, double r2, double w, double v, double e) {
    return a * (1.0 - w / (r1 * v)) * std::exp(-r1 * v) + b * (1.0 - w / (r2 * v)) * std::exp(-r2 * v) + w * e;
}

double jwl_bulk(double a, double b, double r1, double r2, double w, double v, double e, double p) {
    const double k = a * (r1 - w / v - w / (r1 * v * v)) * std::exp(-r1 * v) +
                     b * (r2 - w / v - w / (r2 * v * v)) * std::exp(-r2 * v) + w * (e + p);
    // The floor at zero keeps the square roots in the viscous pressure terms real.
    return std::max(0.0, k);
}

namespace {

// Deviatoric trial of the old stress and the strain increment (tensor shears).
void deviatoric_trial(const double* stress, const double* deps, double g, double scale, double* s) {
    // deps carries engineering shears, so the shear part takes g where the normal part takes 2 *
    // g. scale recovers one phase's stress from a mixture: at f = 0.2 it is 1.25, and a stored
    // shear of 8 becomes 10.
    const double m = (stress[0] + stress[1] + stress[2]) / 3.0, dm = (deps[0] + deps[1] + deps[2]) / 3.0;
    for (int i = 0; i < 3; ++i) s[i] = scale * (stress[i] - m) + 2.0 * g * (deps[i] - dm);
    for (int i = 3; i < 6; ++i) s[i] = scale * stress[i] + g * deps[i];
}

// Length divisor of the viscous pressure per element family.
double family_factor(int family) {
    switch (family) {
    case 2: return 1.25;
    case 5: case 6: case 9: return 1.5;
    default: return 1.0;
    }
}

// Avoids NaN for negative x and infinity for zero with a negative exponent; an exponent of 0 still
// gives 1, as pow does.
double power_or_zero(double x, double n) { return x > 0.0 ? std::pow(x, n) : (n == 0.0 ? 1.0 : 0.0); }

}  // namespace

// ------------------------------------------------------------ type 71

void init_mat_explosive_jwl(const double* parm, double* stress, double* hist, int element, int point, int family) {
    const double v0 = ip_volume(element, family, point);
    const double l = std::cbrt(std::max(v0, 0.0));
    const double a = parm[14], b = parm[15], r1 = parm[16], r2 = parm[17], w = parm[18], e0 = parm[19],
                 d = parm[20];
    const double td = hist[4];
    // hist[4] is the time the update compares with the current time to start burning. Zero becomes
    // 1.0e8, which in practice means the point waits; negative means it starts burnt, with the
    // pressure of e0 at v = 1.
    if (td == 0.0) hist[4] = 1.0e8;
    if (td < 0.0) {
        hist[6] = e0;
        hist[11] = e0 * v0;
        const double p0 = jwl_pressure(a, b, r1, r2, w, 1.0, e0);
        for (int i = 0; i < 3; ++i) stress[i] = -p0;
        hist[9] = p0;
        // Marks the energy as already released, so mat_explosive_jwl does not add e0 a second
        // time.
        hist[3] = 1.0;
        hist[8] = 0.0;
    } else {
        hist[3] = 0.0;
        hist[8] = v0 * e0;
    }
    hist[5] = l;
    hist[10] = v0;
    hist[14] = (d > 0.0 ? l / d : 0.0) + parm[21];
    if (hist[15] == 0.0) hist[15] = 1.0;
}

void mat_explosive_jwl(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                       double& bulk_acc) {
    const double rho0 = parm[0], s0 = parm[6], qs = parm[7], cs = parm[8];
    const double a = parm[14], b = parm[15], r1 = parm[16], r2 = parm[17], w = parm[18], e0 = parm[19];
    const double g = parm[196], k = parm[197];
    const double t = rglobal(w::time), dt = rglobal(w::dt);
    const double ev = strain[0] + strain[1] + strain[2], dev = deps[0] + deps[1] + deps[2];
    const double v = std::exp(ev);
    // First half of the energy step, with the pressure of the last step; the second half below
    // uses the new one. Since e counts per current volume, a volume change alters it both by work
    // and by dilution, hence the sum of energy and pressure.
    double e = hist[6] - 0.5 * (hist[6] + hist[9]) * dev;
    double epsp = hist[0];
    double s[6] = {0, 0, 0, 0, 0, 0};
    double p = 0.0, kt = k, wel = 0.0;
    // Before its burn time the point is an elastic-plastic solid with a linear pressure;
    // afterwards s stays zero and only pressure is left.
    if (hist[4] > t) {
        deviatoric_trial(stress, deps, g, 1.0, s);
        p = -k * ev;
        auto yield = [&](double x) { return s0 + qs * (1.0 - std::exp(-cs * x)); };
        double q = 0.0, dp0 = 0.0, dp = 0.0;
        int plastic = 0;
        vonmises_1(g, yield(epsp), q, s, dp0, plastic);
        if (plastic != 0) vonmises_2(yield(epsp), yield(epsp + dp0), q, s, dp0, epsp, dp);
        wel = (g > 0.0 ? q * q / (6.0 * g) : 0.0) + (k > 0.0 ? p * p / (2.0 * k) : 0.0);
    } else {
        if (hist[3] == 0.0) {
            hist[8] = 0.0;
            hist[3] = 1.0;
            // e0 counts per initial volume, so it is divided by v: e0 = 8 at v = 0.8 adds 10.
            // hist[3] makes this happen once.
            e += e0 / v;
        }
        p = jwl_pressure(a, b, r1, r2, w, v, e);
        kt = jwl_bulk(a, b, r1, r2, w, v, e, p);
    }
    double q = 0.0;
    if (t != 0.0 && dt > 0.0 && rho0 > 0.0) {
        const double rate = dev / dt, l = hist[5];
        // The linear term acts in compression and expansion alike, the quadratic one only in
        // compression, where rate is negative.
        q = rho0 * l * std::abs(rate) * (1.5 * l * std::max(0.0, -rate) + 0.06 * std::sqrt(kt / rho0));
    }
    for (int i = 0; i < 3; ++i) stress[i] = s[i] - (p + q);
    for (int i = 3; i < 6; ++i) stress[i] = s[i];
    // The viscous work uses the mean of the old and the new q, so hist[1] must be read here before
    // it is overwritten.
    e = e - 0.5 * (e + p) * dev - 0.5 * (hist[1] + q) * dev;
    hist[0] = epsp;
    hist[1] = q;
    hist[2] = rho0 / v;
    hist[6] = e;
    hist[7] = wel;
    hist[9] = p;
    hist[11] = v * hist[10] * e;
    bulk_acc = std::max(bulk_acc, kt);
}

// ------------------------------------------------------------ type 68

void init_mat_explosive_initiation(double* parm, double* hist, double* stress, double& damping, int element,
                                   int point, int family) {
    const double l = std::cbrt(std::max(element_volume(element, family), 0.0));
    const double v0 = ip_volume(element, family, point);
    if (parm[27] == 0.0) parm[27] = -1.0e20;
    const double rho0 = parm[0], w = parm[11], eb = parm[12], c = parm[22], lref = parm[28], k = parm[197];
    hist[1] = l;
    hist[5] = l / family_factor(family);
    hist[7] = eb * v0;
    hist[13] = v0;
    damping = 0.06 * std::max(lref, l) / std::sqrt(2.0);
    if (c > 0.0 && k > 0.0 && rho0 > 0.0) damping += c / std::sqrt(2.0 * k * rho0);
    // With 1 in parm[26] the point starts with energy eb and the matching pressure w * eb, which
    // enters the stress with a minus sign.
    if (std::lround(parm[26]) == 1) {
        hist[6] = eb;
        hist[3] = hist[4] = 1.0;
        hist[9] = 1.0;
        for (int i = 0; i < 3; ++i) stress[i] = -w * eb;
    }
}

// ------------------------------------------------------------ type 72

void init_mat_explosive_hvrb(const double* parm, double* hist, int element, int point, int family) {
    const double v0 = ip_volume(element, family, point);
    hist[5] = std::cbrt(std::max(v0, 0.0));
    hist[10] = v0;
    hist[8] = parm[19] * v0;
}

// ------------------------------------------------------------ type 46

namespace {

// Names the card slots. The constants ending in u belong to the phase weighted by 1 - f, those
// ending in r to the phase weighted by f.
struct LeeTarverCard {
    double rho0, a, b, n, au, bu, r1u, r2u, wu, ar, br, r1r, r2r, wr, e0r, ca, cb, cc, cd, ce, cg, ci, cx, cy, cz, f1,
        f2, f3, g1, g2, g;
    explicit LeeTarverCard(const double* p)
        : rho0(p[0]), a(p[6]), b(p[7]), n(p[8]), au(p[9]), bu(p[10]), r1u(p[11]), r2u(p[12]), wu(p[13]), ar(p[14]),
          br(p[15]), r1r(p[16]), r2r(p[17]), wr(p[18]), e0r(p[19]), ca(p[22]), cb(p[23]), cc(p[24]), cd(p[25]),
          ce(p[26]), cg(p[27]), ci(p[28]), cx(p[29]), cy(p[30]), cz(p[31]), f1(p[32]), f2(p[33]), f3(p[34]),
          g1(p[35]), g2(p[36]), g(p[196]) {}
    double pu(double v, double e) const { return jwl_pressure(au, bu, r1u, r2u, wu, v, e); }
    double pr(double v, double e) const { return jwl_pressure(ar, br, r1r, r2r, wr, v, e); }
    double ku(double v, double e, double p) const { return jwl_bulk(au, bu, r1u, r2u, wu, v, e, p); }
    double kr(double v, double e, double p) const { return jwl_bulk(ar, br, r1r, r2r, wr, v, e, p); }
};

// Phase state of one point during the update.
struct Phases {
    // Volumes are relative to the initial one and energies count per current volume of the phase,
    // so (1 - f) * eu * vu is an energy content.
    double vu, vr, eu, er, pu, pr;
};

// Drives the two phases to one pressure at constant mixture volume. Energies
// stay non-negative and their content E is kept. Past 50 iterations each one
// is reported; the 101st stops the run.
void pressure_equilibrium(const LeeTarverCard& c, double f, double content, Phases& s, int element, int point,
                          int family) {
    double dp = s.pu - s.pr;
    const double scale = std::max(std::abs(s.pu), std::abs(s.pr)) + 0.001 * c.e0r;
    double relax = 0.2, previous = 1.0;
    for (int k = 1;; ++k) {
        const double ku = c.ku(s.vu, s.eu, s.pu), kr = c.kr(s.vr, s.er, s.pr);
        const double stiff = ku * f / s.vu + kr * (1.0 - f) / s.vr;
        // Written as a negation so that NaN leaves the loop as well.
        if (!(stiff > 0.0)) return;
        // The second change balances the first, so (1 - f) * vu + f * vr stays constant: f = 0.25
        // and dvu = 0.03 give dvr = -0.09. This divides by f, so f must be above zero.
        double dvu = relax * f * dp / stiff, dvr = -(1.0 - f) / f * dvu;
        double lim = 1.0;
        // Each volume may change by at most 10% per pass; one common factor scales both changes,
        // which keeps the balance.
        if (std::abs(dvu) > 0.1 * s.vu) lim = 0.1 * s.vu / std::abs(dvu);
        if (std::abs(dvr) > 0.1 * s.vr) lim = std::min(lim, 0.1 * s.vr / std::abs(dvr));
        dvu *= lim;
        dvr *= lim;
        double eu = std::max(0.0, s.eu - 0.5 * (std::abs(dp) + s.eu) * dvu / s.vu);
        double er = std::max(0.0, s.er - 0.5 * (std::abs(dp) + s.er) * dvr / s.vr);
        const double vu = s.vu + dvu, vr = s.vr + dvr;
        s.pu = c.pu(vu, eu);
        s.pr = c.pr(vr, er);
        dp = s.pu - s.pr;
        er = std::max(0.0, er - 0.5 * (std::abs(dp) + er) * dvr / vr);
        eu = std::max(0.0, eu - 0.5 * (std::abs(dp) + eu) * dvu / vu);
        // The separate energy updates need not add up to the content, so both energies are scaled
        // back to it. The split between the phases may change.
        const double total = (1.0 - f) * eu * vu + f * er * vr;
        const double factor = total != 0.0 ? content / total : 1.0;
        const double eu_old = s.eu, er_old = s.er;
        s.eu = eu * factor;
        s.er = er * factor;
        s.vu = vu;
        s.vr = vr;
        const double r = std::abs(dp / scale);
        relax *= r > previous ? 0.5 : 1.1;
        if (s.er == 0.0 || (k >= 21 && s.pu < 0.0)) return;
        if (k >= 51) {
            const double t = rglobal(w::time);
            if (std::FILE* out = korvane::create_result_file(korvane::output_path("mat_lee_tarver_equilibrium.out"), "a")) {
                std::fprintf(out, "%14.6E %5d %14.6E %14.6E %14.6E %14.6E\n", t, k, f, relax, factor, r);
                std::fprintf(out, "dV: %14.6E %14.6E\n", dvu, dvr);
                std::fprintf(out, "V:  %14.6E %14.6E\n", vu, vr);
                std::fprintf(out, "p:  %14.6E %14.6E\n", s.pu, s.pr);
                std::fprintf(out, "K:  %14.6E %14.6E\n", ku, kr);
                std::fprintf(out, "e:  %14.6E %14.6E %14.6E\n", total, eu, er);
                std::fclose(out);
            }
            std::printf(" %14.6E %8d %2d %10d %4d %14.6E %14.6E %14.6E %14.6E %14.6E\n", t, element, point,
                        element > 0 ? element_i2u(element, family) : 0, k, f, r, s.pu, s.pr, vu * eu_old + vr * er_old);
            // Comes before the convergence test, so reaching pass 101 is fatal even when the
            // residual is small enough.
            if (k >= 101) korvane::error0(1046, -1, -1, -1, 505, 1);
        }
        if (r <= 0.01) return;
        previous = r;
    }
}

}  // namespace

double lee_tarver_zero_pressure_energy(const double* parm) {
    const LeeTarverCard c(parm);
    if (c.wu == 0.0 || c.r1u == 0.0 || c.r2u == 0.0) return 0.0;
    // Solves c.pu(1, e) = 0 for e, so the u phase starts free of pressure at its initial volume.
    return -(c.au * (1.0 - c.wu / c.r1u) * std::exp(-c.r1u) + c.bu * (1.0 - c.wu / c.r2u) * std::exp(-c.r2u)) / c.wu;
}

void init_mat_lee_tarver(double* parm, double* hist, double volume, double& shear, double& bulk, int element,
                         int family) {
    const double eu0 = lee_tarver_zero_pressure_energy(parm);
    if (parm[20] == 0.0) parm[20] = 1.0;
    const double l0 = parm[37] != 0.0 ? parm[37] : std::cbrt(std::max(element_volume(element, family), 0.0));
    // hist[4] holds an energy content, not a density; at f = 0 and v = 1 the two are equal, so eu0
    // can be stored directly.
    hist[4] = eu0;
    hist[8] = 1.0;
    hist[9] = 1.0;
    hist[10] = volume;
    hist[11] = eu0 * volume;
    hist[12] = l0 / family_factor(family);
    shear = parm[196];
    bulk = parm[197];
}

void mat_lee_tarver(const double* deps, double* stress, double* hist, const double* parm, double& bulk_acc,
                    int element, int point, int family) {
    const LeeTarverCard c(parm);
    const double dt = rglobal(w::dt);
    const double dev = deps[0] + deps[1] + deps[2], jac = std::exp(dev);
    double f = hist[1];
    // Both phases take the same relative volume change first; pressure_equilibrium then
    // redistributes the volume between them.
    Phases ph{hist[8] * jac, hist[9] * jac, 0.0, 0.0, 0.0, 0.0};
    const double vu1 = ph.vu, vr1 = ph.vr;
    // A latch: once the u phase has been compressed by ca, 1.0 stays in hist[3] on later
    // expansion. With ca = 0.05, vu = 0.94 sets it.
    const double tig = 1.0 - ph.vu >= c.ca ? 1.0 : hist[3];
    double su[6] = {0, 0, 0, 0, 0, 0};
    double epsp = hist[0], eu_content = 0.0, er_content = 0.0, ku = 0.0, kr = 0.0;
    if (f < 1.0) {
        deviatoric_trial(stress, deps, c.g, 1.0 / (1.0 - f), su);
        auto yield = [&](double x) { return c.a + c.b * power_or_zero(x, c.n); };
        double q = 0.0, dp0 = 0.0, dp = 0.0;
        int plastic = 0;
        vonmises_1(c.g, yield(epsp), q, su, dp0, plastic);
        const double eu = hist[4] / ((1.0 - f) * ph.vu);
        const double eus = eu - 0.5 * (eu + hist[6]) * dev;
        ph.pu = c.pu(ph.vu, eus);
        ph.eu = eus - 0.5 * (eus + ph.pu) * dev;
        ku = c.ku(ph.vu, ph.eu, ph.pu);
        if (plastic != 0) vonmises_2(yield(epsp), yield(epsp + dp0), q, su, dp0, epsp, dp);
        eu_content = (1.0 - f) * ph.eu * ph.vu;
    }
    if (f > 0.0) {
        const double er = hist[5] / (f * ph.vr);
        const double ers = er - 0.5 * (er + hist[7]) * dev;
        ph.pr = c.pr(ph.vr, ers);
        ph.er = std::max(0.0, ers - 0.5 * (ers + ph.pr) * dev);
        er_content = f * ph.er * ph.vr;
        // At very small f the dvr formula would turn a tiny dvu into a huge dvr, so each phase
        // keeps its own pressure up to 0.001; at f = 1 there is nothing to balance.
        if (f > 0.001 && f < 1.0 && eu_content + er_content > 0.0) {
            pressure_equilibrium(c, f, eu_content + er_content, ph, element, point, family);
            er_content = f * ph.er * ph.vr;
            eu_content = (1.0 - f) * ph.eu * ph.vu;
        }
        kr = c.kr(ph.vr, ph.er, ph.pr);
        ku = c.ku(ph.vu, ph.eu, ph.pu);
        bulk_acc = std::max({bulk_acc, kr, ku});
    } else {
        bulk_acc = std::max(bulk_acc, ku);
    }
    double q = 0.0;
    if (dt > 0.0 && dev < 0.0 && rglobal(w::time) != rglobal(w::start_time) && c.rho0 > 0.0) {
        const double rate = std::abs(dev / dt), l = hist[12];
        q = c.rho0 * l * rate * (0.06 * std::sqrt(((1.0 - f) * ku + f * kr) / c.rho0) + 1.5 * l * rate);
    }
    er_content -= 0.5 * f * (hist[13] + q) * dev * ph.vr;
    eu_content -= 0.5 * (1.0 - f) * (hist[13] + q) * dev * ph.vu;
    const double p = (1.0 - f) * ph.pu + f * ph.pr + q;
    if (tig == 1.0 && f < 1.0) {
        const double mu = 1.0 / ((1.0 - f) * vu1 + f * vr1) - 1.0;
        double rate = 0.0;
        // The rate adds up from three terms with their own windows of f. The first needs only
        // compression above ca, so it can start the reaction from f = 0; the second is zero there
        // whenever cd is positive.
        if (f < c.f1 && mu > c.ca) rate += c.ci * std::pow(1.0 - f, c.cb) * std::pow(mu - c.ca, c.cx);
        if (f < c.f2 && p > 0.0) rate += c.g1 * std::pow(1.0 - f, c.cc) * power_or_zero(f, c.cd) * std::pow(p, c.cy);
        if (f >= c.f3 && ph.pr > 0.0)
            rate += c.g2 * std::pow(1.0 - f, c.ce) * power_or_zero(f, c.cg) * std::pow(ph.pr, c.cz);
        // Capped so that f cannot pass 1: f = 0.9 and an increment of 0.3 give df = 0.1.
        const double df = std::min(std::max(dt, 0.0) * rate, 1.0 - f);
        if (df > 0.0) {
            hist[11] += c.e0r * df * hist[10];
            // The new material enters with the u phase's volume, so vr becomes a weighted mean: f
            // = 0.2, df = 0.05, vu = 0.8 and vr = 1 give 0.24 / 0.25 = 0.96. This needs the old f,
            // as does moved.
            ph.vr = (df * ph.vu + f * ph.vr) / (f + df);
            const double moved = df / (1.0 - f) * eu_content;
            er_content += c.e0r * df + moved;
            eu_content -= moved;
            f += df;
        }
    }
    for (int i = 0; i < 3; ++i) stress[i] = (1.0 - f) * su[i] - p;
    for (int i = 3; i < 6; ++i) stress[i] = (1.0 - f) * su[i];
    hist[0] = epsp;
    hist[1] = f;
    hist[3] = tig;
    hist[4] = eu_content;
    hist[5] = er_content;
    // The phase pressures are kept without q, which has its own slot hist[13], since the energy
    // steps treat viscous work apart.
    hist[6] = ph.pu;
    hist[7] = ph.pr;
    hist[8] = ph.vu;
    hist[9] = ph.vr;
    hist[13] = q;
    hist[14] = 1.0 - ((1.0 - f) * ph.vu + f * ph.vr);
}
