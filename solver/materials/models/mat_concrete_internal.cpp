// Type 69, internal concrete, and its sibling type 61, MM concrete.
// Type 69: tabulated compaction, a three-part failure
// surface (linear, power law, elliptical cap) with its own Lode function,
// yield, ultimate and residual surfaces, tensile and split crushing damage,
// rate enhancement from user curves, a scattered tensile strength per point,
// fracture-energy regularisation and a viscous stress. The model returns the
// complete stress.
#include <algorithm>
#include "solver/report/file_names.h"
#include <cmath>
#include <cstdio>
#include <string>

#include "solver/expr/parser.h"
#include "solver/materials/mat_models.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

// Type 69's card, read from fixed slots of the parameter array. Slots 34 to 38 (p0, pl, epsl, ps,
// k) are results of concrete_internal_parameters, so that function has to succeed before the
// initialisation, the update or the plot builds a card. Integer options travel as doubles and are
// rounded, so 2.9999 reads as 3.
struct InternalCard {
    double rho, e, k0, kl, fbt, fc, xi, lambda, gamma, xiy, xir, u0, r0, ut, rt, umin, rmin, m, bulking, cap, c,
        symin, symax, mu, grt, lref, p0, pl, epsl, ps, k, g;
    int cmp, src, srt, nsplit;
    explicit InternalCard(const double* p)
        : rho(p[0]), e(p[1]), k0(p[6]), kl(p[7]), fbt(p[9]), fc(p[10]), xi(p[11]), lambda(p[12]), gamma(p[13]),
          xiy(p[14]), xir(p[15]), u0(p[16]), r0(p[17]), ut(p[18]), rt(p[19]), umin(p[20]), rmin(p[21]), m(p[22]),
          bulking(p[23]), cap(p[24]), c(p[27]), symin(p[28]), symax(p[29]), mu(p[30]), grt(p[31]), lref(p[32]),
          p0(p[34]), pl(p[35]), epsl(p[36]), ps(p[37]), k(p[38]), g(p[196]), cmp(static_cast<int>(std::lround(p[8]))),
          src(static_cast<int>(std::lround(p[25]))), srt(static_cast<int>(std::lround(p[26]))),
          nsplit(static_cast<int>(std::lround(p[33]))) {}
};

double curve_at(int id, double x) {
    // An id of zero or below counts as no curve and yields 0, so the rate terms can mix two curves
    // without testing each id.
    if (id <= 0) return 0.0;
    double y = 0.0;
    load_curve(id, x, y);
    return y;
}

// Lode factor: 1 on the tensile meridian, 2 - gamma on the compressive one.
double lode_factor(double gamma, double c) {
    // With gamma = 0.6, c = 1 gives 0.6 + 0.4 / 1 = 1 and c = 0.5 gives 0.6 + 0.4 / 0.5 = 1.4.
    // Callers divide the result by 2 - gamma, which makes k the slope of the compressive meridian.
    if (gamma == 1.0) return 1.0;
    return gamma + (1.0 - gamma) / ((2.0 * c - 3.0) * gamma * c + c + gamma);
}

// cos(theta) of a deviator from its principal values.
double lode_cosine(const double* s) {
    double ev[3];
    eigval_3x3_symm(s, ev);
    // j is twice the second deviator invariant. The floor covers a zero deviator: c3 is then 0 and
    // the result cos(30 degrees) = 0.866. The clamp keeps round-off inside the domain of acos, so
    // the returned cosine lies between 0.5 and 1.
    const double j = std::max(ev[0] * ev[0] + ev[1] * ev[1] + ev[2] * ev[2], 1e-20);
    const double c3 = std::clamp(2.598076211353316 * ev[0] * ev[1] * ev[2] / std::pow(0.5 * j, 1.5), -1.0, 1.0);
    return std::cos(std::acos(c3) / 3.0);
}

// Ultimate surface on a meridian of slope kt: value and slope at p.
struct Ultimate {
    // (p3, q3) is the uniaxial compression point where the line through the apex ps turns into the
    // power law, and (ptop, qmax) is where that law levels off. At p3 z is 1, which gives q3 and
    // slope kt, so value and slope both join without a jump. The middle branch is entered only
    // when ptop exceeds p3, so its division is defined.
    double p3, q3, ptop, qmax;
    double lambda, kt, ps;
    void at(double p, double& q, double& slope) const {
        if (p < p3) {
            q = std::max((p - ps) * kt, 0.0);
            slope = kt;
        } else if (p < ptop) {
            const double z = 1.0 - (p - p3) / (ptop - p3);
            q = q3 + lambda * kt * (ptop - p3) * (1.0 - std::pow(z, 1.0 / lambda));
            slope = kt * std::pow(z, 1.0 / lambda - 1.0);
        } else {
            q = qmax;
            slope = 0.0;
        }
    }
};

Ultimate ultimate_surface(double fcp, double kt, double ps, double xi, double lambda, double pc, double symax) {
    Ultimate u{};
    u.p3 = fcp / 3.0;
    u.q3 = kt * (u.p3 - ps);
    u.lambda = lambda;
    u.kt = kt;
    u.ps = ps;
    // The surface tops out at xi * pc, or earlier where it would reach symax. With p3 = 10, q3 =
    // 30, kt = 2.5, lambda = xi = 0.5 and pc = 60, ptop is 30 and qmax is 30 + 1.25 * 20 = 55. A
    // symax of 42.5 lowers ptop to 12.5 / 1.25 + 10 = 20, and qmax becomes exactly 42.5.
    u.ptop = xi * std::min(((symax - u.q3) / (lambda * kt) + u.p3) / xi, pc);
    u.qmax = u.q3 + lambda * kt * (u.ptop - u.p3);
    return u;
}

// Ternary search of the plastic strain rate r whose strength increase makes
// the implied rate equal r. implied(r, value, ok) returns the implied rate,
// the candidate's value and whether it may be kept; the best kept value is
// returned, its rate in best_rate.
template <class Implied>
double rate_search(double hi, Implied implied, double& best_rate) {
    // best_value starts at 0 and stays there when no candidate is accepted, so callers have to
    // read 0 as "no rate effect found".
    double lo = 0.0, best = 1e10, best_value = 0.0;
    best_rate = 0.0;
    for (int pass = 1; pass <= 200 && best > 1e-4; ++pass) {
        const double r1 = lo + (hi - lo) / 3.0, r2 = lo + 2.0 * (hi - lo) / 3.0;
        double e1 = 1e30, e2 = 1e30;
        for (int j = 0; j < 2; ++j) {
            const double r = j == 0 ? r1 : r2;
            double value = 0.0;
            bool ok = false;
            const double rr = implied(r, value, ok);
            const double err = std::abs(r - rr);
            (j == 0 ? e1 : e2) = err;
            // Rejected candidates still steer the interval through their error, but only accepted
            // ones can become the result or end the loop.
            if (ok && err < best) {
                best = err;
                best_value = value;
                best_rate = r;
            }
        }
        // Each pass drops the outer third next to the worse point: for an interval of 0 to 9 it
        // tests 3 and 6, then keeps 3 to 9 or 0 to 6. A tie moves upwards.
        if (e2 <= e1) lo = r1;
        else hi = r2;
    }
    return best_value;
}

// Deviatoric trial of the stress less the viscous stress of the last step
// (states 18 to 23) and the bulk viscosity of a compressing step.
double concrete_trial(const double* stress, const double* deps, const double* hist, double c, double g, double rho,
                      double k0, double dt, double* s) {
    double sig[6];
    // The viscous stress is rebuilt from the strain rates that concrete_finish stored, with the
    // same c, so exactly what was added last step is taken off here. Otherwise it would pile up in
    // the elastic stress.
    for (int i = 0; i < 6; ++i) sig[i] = stress[i] - c * hist[17 + i];
    const double dvol = deps[0] + deps[1] + deps[2];
    const double m = (sig[0] + sig[1] + sig[2]) / 3.0, dm = dvol / 3.0;
    // Removing the mean also drops last step's pressure and bulk viscosity; the update computes
    // pressure afresh from total strain. Normal terms carry 2g and shear terms g because the shear
    // increments are engineering strains.
    for (int i = 0; i < 3; ++i) s[i] = sig[i] - m + 2.0 * g * (deps[i] - dm);
    for (int i = 3; i < 6; ++i) s[i] = sig[i] + g * deps[i];
    if (!(dt > 1e-20) || !(dvol / dt < 0.0) || !(rho > 0.0)) return 0.0;
    // The element length from initialisation shrinks with the accumulated plastic shear strain in
    // hist[0]. The viscosity has a part quadratic in the strain rate and a linear part scaled by
    // the sound speed sqrt(k0 / rho).
    const double l = hist[5] * std::exp(-hist[0]), rate = std::abs(dvol / dt);
    return rho * l * rate * (1.5 * l * rate + 0.12 * std::sqrt(k0 / rho));
}

// The states a concrete update of types 61 and 69 ends with.
struct ConcreteEnd {
    // Here dt is the tensile damage and dc the crushing damage, not a time step. epsp is the
    // plastic volume strain, positive for compaction, and hk the hardening variable running from 0
    // to 1.
    double dt, dc, epsp, rate, dcv, dcd, qy, hk, qbv;
    int region;
};

// Stress of the step from the deviator and the applied pressure, the bulk
// viscosity, the tensile cut (a positive mean stress removed when cut) and
// the viscous stress c times the strain rate; the states written back.
void concrete_finish(double* stress, const double* s, double applied, bool cut, const double* deps, double c,
                     double* hist, const ConcreteEnd& end) {
    const double dt = rglobal(w::dt);
    const bool timed = dt > 1e-20;
    for (int i = 0; i < 3; ++i) stress[i] = s[i] - applied - (timed ? end.qbv : 0.0);
    for (int i = 3; i < 6; ++i) stress[i] = s[i];
    // The cut comes before the viscous stress is added, so it removes only the mean tension of the
    // material response; the viscous part may still leave a tensile mean.
    if (cut) {
        const double sm = (stress[0] + stress[1] + stress[2]) / 3.0;
        if (sm > 0.0)
            for (int i = 0; i < 3; ++i) stress[i] -= sm;
    }
    if (rglobal(w::time) != rglobal(w::start_time) && timed) {
        for (int i = 0; i < 3; ++i) hist[17 + i] = deps[i] / dt;
        // Shear rates are halved to tensor components. The rates stored here must be the ones used
        // in the next line, since concrete_trial subtracts c times the same states.
        for (int i = 3; i < 6; ++i) hist[17 + i] = 0.5 * deps[i] / dt;
        for (int i = 0; i < 6; ++i) stress[i] += c * hist[17 + i];
    }
    hist[0] = std::max(hist[0], 0.0);
    hist[2] = end.dt;
    hist[3] = end.dc;
    hist[4] = end.epsp;
    hist[6] = end.rate;
    hist[7] = std::max(end.dt, end.dc);
    hist[9] = hist[0] + hist[1];
    hist[10] = end.dcv;
    hist[11] = end.dcd;
    hist[12] = end.qy;
    hist[13] = end.hk;
    hist[14] = timed ? end.qbv : 0.0;
    hist[15] = end.region;
}

}  // namespace

void init_mat_concrete_internal(const double* parm, double* hist, double& viscous, int element, int point,
                                int family) {
    (void)point;
    const InternalCard c(parm);
    const double h = std::cbrt(std::max(element_volume(element, family), 0.0));
    hist[5] = h;
    hist[15] = 1.0;
    double fbt = c.fbt;
    if (c.mu > 0.0) {
        double z = 0.0;
        // Rejection sampling of a standard normal cut off at plus or minus 3: z is drawn evenly
        // over that range and kept with probability exp(-z*z/2). With mu as the standard
        // deviation, the strength differs from the card value by at most 3 * mu. The number of
        // random draws varies from point to point.
        for (int tries = 0; tries < 100000; ++tries) {
            const double u1 = parser_random_uniform(), u2 = parser_random_uniform();
            z = 3.0 * (2.0 * u1 - 1.0);
            if (u2 <= std::exp(-0.5 * z * z)) break;
        }
        fbt += c.mu * z;
    }
    hist[16] = fbt;
    if (c.grt <= 0.0) {
        hist[23] = c.rt;
    } else {
        // ft is the uniaxial tensile strength: with p = -ft / 3 and q = ft on the tensile
        // meridian, ft = (-ft / 3 - ps) * kt solves to this expression.
        const double kt = c.k / (2.0 - c.gamma), ft = -kt * c.ps / (kt / 3.0 + 1.0);
        const double st = std::max(c.symin, ft), u = ft / (-ft / 3.0 - c.ps), b = c.bulking * u / (c.k * u + 1.0);
        // The denominator grows with the element length h, so a larger element gets a smaller
        // residual strain and the energy spent per crack area stays tied to grt instead of to mesh
        // size. A denominator of zero or below falls back to the card's rt.
        const double den = (b / (1.0 - u * b) * c.g / c.k0 + 1.0) * st * h;
        hist[23] = den > 0.0 ? c.grt / den : c.rt;
    }
    // A missing density or modulus gives 0 here, which avoids the division by zero.
    viscous = c.rho > 0.0 && c.e > 0.0 ? 1.1 * c.c / std::sqrt(2.0 * c.e * c.rho) : 0.0;
}

void mat_concrete_internal(const double* strain, const double* deps, double* stress, double* hist,
                           const double* parm, double& bulk_acc, double& decay_acc) {
    const InternalCard c(parm);
    const double dt = rglobal(w::dt), g = c.g;
    const bool timed = dt > 1e-20;
    decay_acc = 0.0;

    // Strengths of this point from its tensile strength.
    const double k = c.k, gm = c.gamma;
    // Biaxial tension fbt means p = -2/3 fbt and q = fbt on the line of slope k, which fixes the
    // apex ps; uniaxial compression on the same line then gives fcp. For fc = 30 and fbt = 3, k is
    // 2.25, ps is -3.333 and fcp comes back as 7.5 / 0.25 = 30. A scattered 3.3 gives fcp = 33, so
    // both strengths scale together.
    const double ps = -hist[16] * (1.0 / k + 2.0 / 3.0);
    const double fcp = -k * ps / (1.0 - k / 3.0);
    const double ktn = k / (2.0 - gm), ftp = -ktn * ps / (ktn / 3.0 + 1.0);

    double s[6];
    const double qbv = concrete_trial(stress, deps, hist, c.c, g, c.rho, c.k0, dt, s);

    // x is the compacted fraction, 0 for virgin and 1 for fully compacted material. It selects the
    // crush pressure pc and blends the bulk modulus from k0 to kl; a zero epsl counts as fully
    // compacted.
    const double x = c.epsl > 0.0 ? std::min(hist[1] / c.epsl, 1.0) : 1.0;
    const double pc = x == 0.0 ? c.p0 : x >= 1.0 ? c.pl : curve_at(c.cmp, hist[1]);
    const double kb = c.k0 + (c.kl - c.k0) * x;
    bulk_acc = std::max(bulk_acc, kb);

    double epsp = hist[4];
    const double ev = -(strain[0] + strain[1] + strain[2]);
    // Pressure is positive in compression and is computed from total strain less the plastic
    // volume strain epsp. Any plastic pressure change below therefore has to be booked in epsp as
    // well, or it would vanish on the next step.
    double p = kb * (ev - epsp);
    const double ptrial = p;
    const double qt = eff_mises(s);

    double dt_ = hist[2], dc = hist[3], hk = hist[13], dcv = hist[10], dcd = hist[11];
    // dmg is the intact share: 1 undamaged, 0 crushed. Tensile damage has no effect on it until
    // complete, and then only while the pressure is not compressive.
    double dmg = std::pow(1.0 - dc, c.m);
    if (p <= 0.0 && dt_ >= 1.0) dmg = 0.0;

    const double lode = lode_factor(gm, lode_cosine(s));
    const double kt = k * lode / (2.0 - gm);
    // qmax + kt * ps is proportional to the Lode factor as long as symax does not set ptop, so
    // dividing by lode gives one residual strength for every Lode angle. Adding the negative kt *
    // ps takes out the cohesion.
    const double xir = c.xir / lode;
    const Ultimate ult = ultimate_surface(fcp, kt, ps, c.xi, c.lambda, pc, c.symax);
    // Hardening follows a square root: with xiy = 0.5 and hk = 0.25 the surface stands at 0.5 +
    // 0.5 * 0.5 = 0.75 of the ultimate one.
    const double kh = c.xiy + (1.0 - c.xiy) * std::sqrt(std::max(hk, 0.0));
    const double qr = xir * (ult.qmax + kt * ps);

    double qy = 0.0, slope = 0.0, pa = 0.0, rate_out = hist[6];
    int region = p < ult.p3 ? 1 : 2;
    // Fully compacted material has no cap left, so it stays with the shear surface at any
    // pressure.
    if (p < ult.ptop || x >= 1.0) {
        double qf = 0.0, qfs = 0.0;
        ult.at(p, qf, qfs);
        if (dmg == 0.0 && p <= 0.0) {
            qy = c.symin;
        } else {
            // For p <= 0 the blend of intact and residual surfaces is a straight line, written as
            // slope * (p - pa). pa is where that line reaches zero; it moves from ps towards 0 as
            // dmg falls, and the applied pressure is later held at or above it.
            slope = (1.0 - dmg) * qr / ult.ptop + dmg * kh * qfs;
            pa = slope > 0.0 ? kh * qfs * ps * dmg / slope : 0.0;
            qy = p > 0.0 ? (1.0 - dmg) * std::max(p / ult.ptop, 0.0) * qr + dmg * kh * qf : (p - pa) * slope;
        }
        qy = std::max(qy, c.symin);
        if (qy < qt) {
            // Rate enhancement.
            if ((c.src > 0 || c.srt > 0) && dmg > 0.0 && timed) {
                // The weight is 0 at uniaxial tension (3p = -ftp) and 1 at uniaxial compression
                // (3p = fcp), and mixes the tensile and compressive rate curves between them.
                const double w = std::clamp((3.0 * p + ftp) / (fcp + ftp), 0.0, 1.0);
                const double base = pa;
                auto implied = [&](double r, double& se, bool& ok) {
                    const double sr = w == 1.0 ? dmg * curve_at(c.src, r)
                                               : dmg * (w * curve_at(c.src, r) + (1.0 - w) * curve_at(c.srt, r));
                    se = sr;
                    // Below the apex the increase is tapered: the apex moves out by sr / slope,
                    // and the gain falls linearly from sr at the old apex to 0 at the new one.
                    if (slope > 0.0 && p <= base) {
                        const double par = base - sr / slope;
                        se = base != par ? sr * std::max((p - par) / (base - par), 0.0) : sr;
                    }
                    // A candidate that lifts the yield stress above the trial stress is refused,
                    // as no plastic flow would remain to produce the rate r.
                    ok = qy + se <= qt;
                    return std::max((qt - qy - se) / (3.0 * g * dt), 0.0);
                };
                double r = 0.0;
                // The upper bound is the plastic rate without any enhancement. Extra strength can
                // only lower it, so the solution lies between 0 and this value.
                const double se = rate_search((qt - qy) / (3.0 * g * dt), implied, r);
                if (se != 0.0 && slope > 0.0) {
                    const double sr = w == 1.0 ? dmg * curve_at(c.src, r)
                                               : dmg * (w * curve_at(c.src, r) + (1.0 - w) * curve_at(c.srt, r));
                    // The apex moves with the accepted rate, which lets the applied pressure reach
                    // further into tension in this step.
                    pa -= sr / slope;
                }
                qy += se;
            }
            // Strains to the ultimate and residual surfaces.
            const double span = fcp + ftp;
            // wu * u0 runs linearly from ut at uniaxial tension to u0 at uniaxial compression: u0
            // = 0.002 and ut = 0.0001 give wu = 0.05 and 1 at the two ends. The residual strain er
            // goes from hist[23] to r0 in the same way. The min keeps both factors from exceeding
            // 1.
            const double wu = c.u0 > 0.0 ? std::min(1.0 + (c.u0 - c.ut) * (3.0 * p - fcp) / (span * c.u0), 1.0) : 0.0;
            const double er = c.r0 > 0.0 ? c.r0 * std::min(1.0 + (3.0 * p - fcp) * (c.r0 - hist[23]) / (span * c.r0), 1.0)
                                         : 0.0;
            const double erp = c.grt <= 0.0 ? std::max(er, c.rmin) : std::max(er, hist[23]);
            // Dilatancy.
            double bfac = c.bulking;
            if (c.lref > 0.0) {
                // When lref is positive it serves as a second dilatancy factor: bfac equals
                // bulking at zero pressure and lref at p = fcp / 3, and is clamped between the two
                // outside that range.
                bfac = c.bulking + (c.lref - c.bulking) * 3.0 * p / fcp;
                bfac = std::clamp(bfac, std::min(c.lref, c.bulking), std::max(c.lref, c.bulking));
            }
            const double dq = qt - qy;
            double beta = 0.0;
            // Dilation needs a rising surface and stops once the plastic expansion has reached
            // cap. Under compression it also waits for hardening to finish (kh >= 1).
            if (bfac > 0.0 && epsp > -c.cap && slope > 0.0) {
                if (p < 0.0) {
                    beta = std::min(1.0, bfac);
                } else if (kh >= 1.0) {
                    const double wv = kb * slope * slope + 3.0 * g;
                    // v is the positive root of an energy balance: the pressure rise whose added
                    // volumetric energy, ((p+v)^2 - p^2) / (2 kb), equals the shear energy
                    // released when q drops from qt to qy + slope * v. The beta below is the flow
                    // factor corresponding to that rise, limited by bfac.
                    const double c2 = (2.0 * slope * kb * qy + 6.0 * g * p) / (2.0 * wv);
                    const double v = std::sqrt(std::max((qt * qt - qy * qy) * kb / wv + c2 * c2, 0.0)) - c2;
                    const double den = (dq - slope * v) * slope;
                    beta = den > 0.0 ? std::min(v / den, bfac) : bfac;
                }
                // Two fades take dilation smoothly to zero: from full at p3 to none at ptop, and
                // from full at epsp = 0 to none at epsp = -cap.
                beta *= std::min(1.0 - (p - ult.p3) / (ult.ptop - ult.p3), 1.0) * std::min(epsp / c.cap + 1.0, 1.0);
                beta = std::max(beta, 0.0);
            }
            const double dpr = slope * beta * dq / (beta * (k / kt) * slope * slope + 1.0);
            // The pressure rise lifts the yield stress by slope * dpr, so less plastic strain is
            // needed. Scaling the deviator then puts q on qy + slope * dpr; the max guards against
            // a negative scale.
            const double dgam = std::max((dq - slope * dpr) / (3.0 * g), 0.0);
            const double scale = qt > 0.0 ? std::max(1.0 - 3.0 * g * dgam / qt, 0.0) : 0.0;
            for (double& si : s) si *= scale;
            hist[0] += dgam;
            rate_out = timed ? dgam / dt : 0.0;
            p += dpr;
            epsp = std::max(epsp - dpr / kb, -c.cap);
            // Stages run in sequence: hardening first, and only after hk has reached 1 does strain
            // go to tensile damage (p < 0) or crushing damage. Strain left over when hk fills up
            // is not passed on. The min with 1.0 makes a finished variable exactly 1, which the
            // later == 1.0 test relies on.
            if (hk < 1.0) {
                hk = std::min(hk + dgam / std::max({wu * c.u0, c.umin, 1e-10}), 1.0);
            } else if (p < 0.0) {
                if (dt_ < 1.0) dt_ = std::min(dt_ + dgam / std::max(erp, 1e-10), 1.0);
            } else if (dc < 1.0) {
                dcd = std::min(dcd + dgam / std::max(erp, 1e-10), 1.0);
                dc = std::min(dc + dgam / std::max(erp, 1e-10), 1.0);
            }
        }
    } else {
        region = 3;
        // rho runs from 0 at ptop to 1 at pc, and qax is the height of the ellipse at ptop. gcap
        // above 1 means the trial point lies outside; with qax at zero only the pressure term
        // counts.
        const double rho = (p - ult.ptop) / (pc - ult.ptop);
        const double qax = dmg * kh * ult.qmax + (1.0 - dmg) * qr;
        qy = std::max(std::sqrt(std::max(1.0 - rho * rho, 0.0)) * qax, c.symin);
        const double gcap = std::sqrt((qax > 0.0 ? (qt / qax) * (qt / qax) : 0.0) + rho * rho);
        if (gcap > 1.0) {
            // Hardened cap by bisection on the scale.
            double lo = 1.0, hi = gcap, t = 0.5 * (lo + hi), tau = 1.0;
            for (int eval = 1; eval <= 200; ++eval) {
                // Returning by a factor t compacts the material by dec, which raises the crush
                // pressure to pcn and shrinks the needed factor. For gcap = 1.2 and pcn = 1.05 *
                // pc the factor becomes 1.2 / 1.05 = 1.143; the search looks for the t that
                // reproduces itself.
                const double dec = (1.0 - 1.0 / t) * (p - ult.ptop) / kb;
                const double pcn = curve_at(c.cmp, std::min(hist[1] + dec, c.epsl));
                const double tn = pcn > 0.0 ? pc * gcap / pcn : 1.0;
                tau = tn;
                if (std::abs(tn - t) / (gcap - 1.0) <= 1e-4) {
                    // If the compaction curve rises more steeply than the bulk modulus, the return
                    // would be stiffer than elastic loading, so tau = 1 leaves the step elastic.
                    if (dec > 0.0 && (pcn - pc) / dec > kb) tau = 1.0;
                    break;
                }
                if (t < tn) lo = t;
                else hi = t;
                t = 0.5 * (lo + hi);
            }
            if (tau > 1.0 && c.src > 0 && dmg > 0.0 && timed) {
                const double dec = (1.0 - 1.0 / tau) * (p - ult.ptop) / kb, dg = qt * (1.0 - 1.0 / tau) / (3.0 * g);
                double best = 0.0;
                auto implied = [&](double r, double& gnew, bool& ok) {
                    const double sr = dmg * curve_at(c.src, r);
                    // The rate term widens the cap along both the pressure and the shear axis.
                    // Only factors of at least 1 are accepted, so a search without success returns
                    // 0 and tau keeps its rate-free value.
                    const double a = (p - ult.ptop) / (pc - ult.ptop + sr), b = qt / (qax + sr);
                    gnew = std::sqrt(a * a + b * b);
                    ok = gnew >= 1.0;
                    const double f = gnew > 0.0 ? 1.0 - 1.0 / gnew : 0.0;
                    const double v1 = std::max(f * (p - ult.ptop), 0.0) / kb, v2 = std::max(qt * f, 0.0) / (3.0 * g);
                    return std::sqrt(v1 * v1 + v2 * v2) / dt;
                };
                const double gnew = rate_search(std::sqrt(dec * dec + dg * dg) / dt, implied, best);
                if (gnew >= 1.0) {
                    tau = gnew;
                    qy += dmg * curve_at(c.src, best);
                }
            }
            if (tau > 1.0) {
                const double f = 1.0 - 1.0 / tau;
                const double dgam = qt * f / (3.0 * g);
                hist[0] += dgam;
                double dec = f * (p - ult.ptop) / kb;
                p = ult.ptop + (p - ult.ptop) / tau;
                rate_out = timed ? std::sqrt(dec * dec + dgam * dgam) / dt : 0.0;
                if (dec > 0.0) {
                    // Compaction may not pass epsl. At x = 0.9 and epsl = 0.1 a dec of 0.02 is cut
                    // to 0.01, and the pressure follows from the elastic law with the shortened
                    // plastic strain.
                    if (c.epsl > 0.0 && x + dec / c.epsl > 1.0) {
                        dec = (1.0 - x) * c.epsl;
                        p = ptrial - kb * dec;
                    }
                    hist[1] += dec;
                    epsp += dec;
                }
                if (qt != 0.0)
                    for (double& si : s) si /= tau;
                const double eu = std::max(c.u0, c.umin);
                const double er = c.grt <= 0.0 ? std::max(c.r0, c.rmin) : std::max(c.r0, hist[23]);
                if (dc < 1.0) {
                    dcv = std::min(dcv + (c.epsl > 0.0 ? dec / c.epsl : 0.0), 1.0);
                    if (hk < 1.0) hk = std::min(hk + dgam / std::max(eu, 1e-10), 1.0);
                    else dcd = std::min(dcd + dgam / std::max(er, 1e-10), 1.0);
                    // Compaction and shear crushing combine as a root of squares: shares of 0.6
                    // and 0.8 already give full damage.
                    dc = std::min(std::sqrt(dcv * dcv + dcd * dcd), 1.0);
                } else if (hk < 1.0) {
                    hk = std::min(hk + dgam / std::max(eu, 1e-10), 1.0);
                }
            }
        }
    }

    // With nsplit at 0 the tension is limited to the apex pressure, and complete tensile damage
    // also removes any remaining mean tension in concrete_finish. Other values skip both.
    const double applied = c.nsplit == 0 ? std::max(p, pa) : p;
    concrete_finish(stress, s, applied, c.nsplit == 0 && dt_ == 1.0, deps, c.c, hist,
                    {dt_, dc, epsp, rate_out, dcv, dcd, qy, hk, qbv, region});
}

int concrete_internal_parameters(double* parm) {
    const double fc = parm[10], fbt = parm[9];
    // Returns 0 on success, 3 for a strength that is not positive, 2 when fbt is not below fc, 4
    // for no compaction curve and 1 when the curve starts too low. Slots 37 and 38 are written
    // only on success.
    if (!(fc > 0.0) || !(fbt > 0.0)) return 3;
    if (fbt >= fc) return 2;
    const double ps = fc * fbt / (fbt - fc), k = 3.0 * (fc - fbt) / (fc + 2.0 * fbt);
    const int cmp = static_cast<int>(std::lround(parm[8]));
    if (cmp == 0) return 4;
    // Zero counts as unset and takes a default. The defaults for cap and lambda also matter
    // because the update divides by both.
    if (parm[11] == 0.0) parm[11] = 0.5;
    if (parm[12] == 0.0) parm[12] = 0.5;
    if (parm[14] == 0.0) parm[14] = 1.0;
    if (parm[22] == 0.0) parm[22] = 1.0;
    if (parm[24] == 0.0) parm[24] = 1.0;
    if (parm[29] == 0.0) parm[29] = 1.0e20;
    if (!(parm[12] > 0.001)) parm[12] = 0.001;
    if (parm[23] > 1.0) parm[23] = 1.0;
    double p0 = 0.0, pl = 0.0, epsl = 0.0;
    // p0 is the curve's value at zero strain, pl its largest value and epsl the strain that
    // belongs to it.
    load_curve(cmp, 0.0, p0);
    pl = curve_max_f(cmp);
    load_curve_x_f(cmp, pl, epsl);
    parm[34] = p0;
    parm[35] = pl;
    parm[36] = epsl;
    // The line must end before the cap starts: with fc = 30 and xi = 0.5, p0 has to be at least
    // 20.
    if (fc / 3.0 > parm[11] * p0) return 1;
    parm[37] = ps;
    parm[38] = k;
    return 0;
}

void concrete_internal_strengths(const double* parm, double& ft, double& fbc, double& fs) {
    const double fc = parm[10], xi = parm[11], lambda = parm[12], gm = parm[13], p0 = parm[34], ps = parm[37],
                 eta = parm[38];
    // h is the slope of the tensile meridian, b the surface value at p = fc / 3 and c its top at
    // xi * p0. Slots 34, 37 and 38 must already be filled.
    const double h = eta / (2.0 - gm), b = (fc / 3.0 - ps) * h, c = b + lambda * h * (xi * p0 - fc / 3.0);
    ft = -ps * h / (eta / (3.0 * (2.0 - gm)) + 1.0);
    double q = fc;
    for (int pass = 0; pass < 20; ++pass) {
        // Equal biaxial compression q gives p = 2q / 3, so the strength is found by feeding q back
        // into the surface: the ellipse when the pressure is past xi * p0, else the power law. It
        // runs 20 fixed passes from fc, with no test for convergence.
        const double t = 2.0 * q / 3.0;
        if (xi * p0 < t) {
            const double a = (t - xi * p0) / ((1.0 - xi) * p0);
            q = std::sqrt(std::max(1.0 - a * a, 0.0)) * c;
        } else {
            q = b + (c - b) * (1.0 - std::pow((xi * p0 - t) / (xi * p0 - fc / 3.0), 1.0 / lambda));
        }
    }
    fbc = q;
    // This is the surface value at zero pressure, with the Lode factor written out for a cosine of
    // sqrt(3) / 2.
    fs = -(gm + (1.0 - gm) / (gm + std::sqrt(3.0) / 2.0 * (1.0 - (3.0 - std::sqrt(3.0)) * gm))) * ps * eta / (2.0 - gm);
}

bool mat_concrete_internal_plot(const double* parm, int32_t id) {
    const InternalCard c(parm);
    const std::string name = "mat_concrete_internal_" + std::to_string(id) + ".out";
    std::FILE* f = korvane::create_result_file(korvane::output_path(name), "w");
    if (f == nullptr) return false;
    std::fputs("#.pressure\n#!sig_y0 - compressive meridian\n#!sig_u - compressive meridian\n"
               "#!sig_r - compressive meridian\n#!sig_y0 - tensile meridian\n#!sig_u - tensile meridian\n"
               "#!sig_r - tensile meridian\n",
               f);
    const double rc = lode_factor(c.gamma, 0.5), rt = 1.0;
    auto surfaces = [&](double lode, double p, double* out) {
        const double kt = c.k * lode / (2.0 - c.gamma);
        // Plots use the card strengths without scatter and a symax too large to act, so the curves
        // stay flat beyond ptop and show no cap.
        const Ultimate u = ultimate_surface(c.fc, kt, c.ps, c.xi, c.lambda, c.p0, 1.0e300);
        double qf = 0.0, slope = 0.0;
        u.at(p, qf, slope);
        const double qr = c.xir / lode * (u.qmax + kt * c.ps);
        out[1] = std::max(qf, c.symin);
        out[0] = std::max(c.xiy * qf, c.symin);
        out[2] = std::max(p > 0.0 ? p / u.ptop * qr : 0.0, c.symin);
    };
    for (int i = 0; i <= 100; ++i) {
        const double p = c.ps + i * (c.p0 - c.ps) / 100.0;
        double comp[3], tens[3];
        surfaces(rc, p, comp);
        surfaces(rt, p, tens);
        // The format has no separators, so column spacing has to come from the field strings.
        // Tensile values are negated to mirror them below the pressure axis.
        std::fprintf(f, "%s%s%s%s%s%s%s\n", concrete_plot_field(p).c_str(), concrete_plot_field(comp[0]).c_str(),
                     concrete_plot_field(comp[1]).c_str(), concrete_plot_field(comp[2]).c_str(),
                     concrete_plot_field(-tens[0]).c_str(), concrete_plot_field(-tens[1]).c_str(),
                     concrete_plot_field(-tens[2]).c_str());
    }
    return std::fclose(f) == 0;
}

// ------------------------------------------------------------ type 61

namespace {

struct MmCard {
    // Type 61's card. Its layout departs from InternalCard after slot 32: slot 33 is erode, 34 is
    // hts, and the derived values sit in 36 to 40, written by mm_concrete_parameters. A parameter
    // array prepared for one type can't be read as the other.
    double rho, e, k0, kl, ft, fc, xi, lambda, gamma, xiy, xir, u0, r0, psip, psir, umin, rmin, m, bulking, cap, c,
        symin, symax, mu, gr0, lref, p0, pl, epsl, ps, eta, g;
    int cmp, src, srt, erode, hts;
    explicit MmCard(const double* p)
        : rho(p[0]), e(p[1]), k0(p[6]), kl(p[7]), ft(p[9]), fc(p[10]), xi(p[11]), lambda(p[12]), gamma(p[13]),
          xiy(p[14]), xir(p[15]), u0(p[16]), r0(p[17]), psip(p[18]), psir(p[19]), umin(p[20]), rmin(p[21]), m(p[22]),
          bulking(p[23]), cap(p[24]), c(p[27]), symin(p[28]), symax(p[29]), mu(p[30]), gr0(p[31]), lref(p[32]),
          p0(p[36]), pl(p[37]), epsl(p[38]), ps(p[39]), eta(p[40]), g(p[196]),
          cmp(static_cast<int>(std::lround(p[8]))), src(static_cast<int>(std::lround(p[25]))),
          srt(static_cast<int>(std::lround(p[26]))), erode(static_cast<int>(std::lround(p[33]))),
          hts(static_cast<int>(std::lround(p[34]))) {}
};

// Apex pressure and compressive slope of uniaxial strengths f_c and f_t.
void mm_apex(double fc, double ft, double gamma, double& ps, double& eta) {
    const double gt = 1.0 / (2.0 - gamma);
    // Solves for the line that passes through uniaxial compression fc on the compressive meridian
    // and uniaxial tension ft on the tensile one. With gamma = 1, fc = 30 and ft = 3, ps is -2.222
    // and eta is 30 / 12.222 = 2.455.
    ps = fc * ft * (gt + 1.0) / (3.0 * (ft - fc * gt));
    eta = fc / (fc / 3.0 - ps);
}

}  // namespace

int mm_concrete_parameters(double* parm) {
    const double fc = parm[10], ft = parm[9], gamma = parm[13];
    if (!(fc > 0.0) || !(ft > 0.0)) return 3;
    // mm_apex divides by ft - fc / (2 - gamma); this test keeps that difference negative, and with
    // it the apex on the tension side.
    if (!(ft < fc / (2.0 - gamma))) return 2;
    double ps = 0.0, eta = 0.0;
    mm_apex(fc, ft, gamma, ps, eta);
    if (eta < 0.0) return 2;
    const int cmp = static_cast<int>(std::lround(parm[8]));
    if (cmp == 0) return 4;
    if (parm[11] == 0.0) parm[11] = 0.5;
    if (parm[12] == 0.0) parm[12] = 0.5;
    else if (parm[12] < 0.001) parm[12] = 0.001;
    if (parm[14] == 0.0) parm[14] = 1.0;
    // A yield surface equal to the ultimate one leaves nothing to harden, so the hardening strains
    // are zeroed. init_mat_mm_concrete matches this by starting hk at 1.
    if (parm[14] == 1.0) parm[16] = parm[20] = 0.0;
    if (parm[22] == 0.0) parm[22] = 1.0;
    if (parm[24] == 0.0) parm[24] = 1.0;
    if (parm[29] == 0.0) parm[29] = 1.0e20;
    double p0 = 0.0, epsl = 0.0;
    load_curve(cmp, 0.0, p0);
    const double pl = curve_max_f(cmp);
    load_curve_x_f(cmp, pl, epsl);
    parm[36] = p0;
    parm[37] = pl;
    parm[38] = epsl;
    if (parm[11] * p0 < fc / 3.0) return 1;
    parm[39] = ps;
    parm[40] = eta;
    return 0;
}

void init_mat_mm_concrete(const double* parm, double* hist, double& viscous, int element, int point, int family) {
    (void)point;
    const MmCard c(parm);
    hist[5] = std::cbrt(std::max(element_volume(element, family), 0.0));
    hist[15] = 1.0;
    if (c.xiy == 1.0) hist[13] = 1.0;
    // For this type the state holds a relative deviation, spread evenly between -mu and mu,
    // whereas type 69 keeps an absolute strength in the same slot.
    hist[16] = c.mu > 0.0 ? (2.0 * parser_random_uniform() - 1.0) * c.mu : 0.0;
    viscous = c.rho > 0.0 && c.e > 0.0 ? 1.1 * c.c / std::sqrt(2.0 * c.e * c.rho) : 0.0;
}

void mat_mm_concrete(const double* strain, const double* deps, double* stress, int& element_failed, double* hist,
                     const double* parm, double& bulk_acc, double& decay_acc) {
    const MmCard c(parm);
    const double dt = rglobal(w::dt), g = c.g;
    const bool timed = dt > 1e-20;
    decay_acc = 0.0;

    // Scattered strengths and compaction of this point.
    const double delta = c.mu > 0.0 ? hist[16] : 0.0;
    // One deviation drives the whole point: delta = 0.1 raises strengths and crush pressures by 10
    // % and shortens the full-compaction strain by 10 %. The apex and slope are then rebuilt from
    // the scattered pair.
    const double fcs = (1.0 + delta) * c.fc, fts = (1.0 + delta) * c.ft;
    const double p0s = (1.0 + delta) * c.p0, pls = (1.0 + delta) * c.pl, epsls = (1.0 - delta) * c.epsl;
    double ps = c.ps, k = c.eta;
    if (c.mu > 0.0) mm_apex(fcs, fts, c.gamma, ps, k);
    const double h = hist[5];

    double s[6];
    const double qbv = concrete_trial(stress, deps, hist, c.c, g, c.rho, c.k0, dt, s);
    const double x = epsls > 0.0 ? std::min(hist[1] / epsls, 1.0) : 1.0;
    const double pc = x == 0.0 ? p0s : x >= 1.0 ? pls : curve_at(c.cmp, hist[1]);
    // The bulk modulus follows the fraction of crush pressure gained, not of compaction strain as
    // in type 69. A flat curve would divide by zero and keeps k0.
    const double kb = pls != p0s ? c.k0 + (c.kl - c.k0) * (pc - p0s) / (pls - p0s) : c.k0;
    bulk_acc = std::max(bulk_acc, kb);

    double epsp = hist[4];
    const double ev = -(strain[0] + strain[1] + strain[2]);
    double p = kb * (ev - epsp);
    const double ptrial = p;
    const double qt = eff_mises(s);

    double dtd = hist[2], dc = hist[3], hk = hist[13], dcv = hist[10], dcd = hist[11];
    double dmg = std::pow(1.0 - dc, c.m);
    // Tensile damage weakens the surface gradually here, but only while the pressure is not
    // compressive, so a cracked point regains its strength when it closes.
    if (p <= 0.0) dmg *= std::pow(1.0 - dtd, c.m);

    const double lode = lode_factor(c.gamma, lode_cosine(s));
    const double kt = k * lode / (2.0 - c.gamma);
    const Ultimate ult = ultimate_surface(fcs, kt, ps, c.xi, c.lambda, pc, c.symax);
    auto hardening = [&](double hv) { return c.xiy + (1.0 - c.xiy) * std::sqrt(std::clamp(hv, 0.0, 1.0)); };
    const double kh = hardening(hk);
    double qf = 0.0, qfs = 0.0;
    ult.at(p, qf, qfs);
    const double qrcap = qf + kt * ps;
    double qr = 0.0, rslope = c.xir * kt;
    if (p > 0.0) {
        qr = std::min(p * c.xir * kt, qrcap);
        if (p * c.xir * kt >= qrcap) rslope = kh * qfs;
    }
    const double qcap = std::min(qf, ult.q3 + c.lambda * kt * (c.xi * p0s - ult.p3));
    const double slope = dmg * kh * qfs + (1.0 - dmg) * rslope;
    double pa = slope > 0.0 ? ps * kh * qfs * dmg / slope : 0.0;
    const double rminp = c.lref > 0.0 && h > 0.0 ? c.rmin * c.lref / h : c.rmin;
    auto strains = [&](double se, double pr, double& eu, double& er) {
        // Strains are scaled by strength level: psi is 1 where qcap equals fcs without rate
        // increase, and with psip = 2 a qcap of 1.5 * fcs gives 3 + 1 - 2 = 2. For psip = 0 it
        // stays at 1.
        const double psi = (qcap + c.psir * se) * c.psip / fcs + 1.0 - c.psip;
        eu = std::max({psi * c.u0, c.umin, 1e-10});
        if (pr >= 0.0) er = std::max(psi * c.r0, rminp);
        else if (c.gr0 > 0.0) er = std::max(psi * c.gr0 / (fcs * h), rminp);
        else er = std::max(psi * c.r0, rminp);
    };
    // Rate increase of the shear region at the plastic strain rate r, with
    // the shifted apex.
    const double wgt = std::clamp((3.0 * p + fts) / (fcs + fts), 0.0, 1.0);
    auto shear_increase = [&](double r, double& shifted) {
        shifted = pa;
        if ((c.src <= 0 && c.srt <= 0) || dmg <= 0.0) return 0.0;
        const double sr = wgt == 1.0 ? dmg * curve_at(c.src, r)
                                     : dmg * (wgt * curve_at(c.src, r) + (1.0 - wgt) * curve_at(c.srt, r));
        if (slope > 0.0 && p <= pa) {
            shifted = pa - sr / slope;
            return pa != shifted ? sr * std::max((p - shifted) / (pa - shifted), 0.0) : sr;
        }
        return sr;
    };

    double qy = 0.0, rate_out = hist[6];
    int region = p < ult.p3 ? 1 : 2;
    double dgam = 0.0, dec = 0.0;
    if (p < ult.ptop || x >= 1.0) {
        qy = p > 0.0 ? dmg * kh * qf + (1.0 - dmg) * qr : (p - pa) * slope;
        qy = std::max(qy, c.symin);
        if (qy < qt) {
            double lo = qy, hi = qt, best = 1e10, qbest = qy, rbest = 0.0, abest = pa, sbest = 0.0;
            for (int it = 1; it <= 100 && best > 1e-5; ++it) {
                // Bisection on the final stress: each guess implies a plastic strain and rate,
                // hence hardening and rate increase, hence a strength qm to compare with the
                // guess. A qm below the guess moves the upper end down.
                const double qc = 0.5 * (lo + hi);
                const double dg = (qt - qc) / (3.0 * g), r = timed ? dg / dt : 0.0;
                double shifted = pa;
                const double se = shear_increase(r, shifted);
                // With hardening complete and no rate increase the answer is qy itself, so no
                // search is needed.
                if (hk >= 1.0 && se == 0.0) {
                    qbest = qy;
                    rbest = timed ? (qt - qy) / (3.0 * g * dt) : 0.0;
                    abest = pa;
                    sbest = 0.0;
                    break;
                }
                double eu = 0.0, er = 0.0;
                strains(se, p, eu, er);
                const double qm = hk < 1.0 ? se + hardening(hk + dg / eu) * qf : qy + se;
                // Limiting the error by the bracket width lets the loop end once the interval is
                // narrow, even if guess and strength do not meet.
                const double err = std::min(std::abs(qc - qm), hi - lo) / (qt - qy);
                if (err < best) {
                    best = err;
                    qbest = qc;
                    rbest = r;
                    abest = shifted;
                    sbest = se;
                }
                if (qm < qc) hi = qc;
                else lo = qc;
            }
            pa = abest;
            const double dq = qt - qbest;
            double dpr = 0.0;
            if (p > 0.0 && kh >= 1.0 && c.bulking > 0.0 && epsp > -c.cap && slope > 0.0) {
                // Same energy balance as in mat_concrete_internal, taken from the rate-enhanced
                // stress qbest.
                const double wv = kb * slope * slope + 3.0 * g;
                const double c2 = (2.0 * slope * kb * qbest + 6.0 * g * p) / (2.0 * wv);
                const double v = std::sqrt(std::max((qt * qt - qbest * qbest) * kb / wv + c2 * c2, 0.0)) - c2;
                const double den = (dq - slope * v) * slope;
                double beta = den > 0.0 ? std::min(v / den, c.bulking) : c.bulking;
                beta *= std::min(1.0 - (p - ult.p3) / (ult.ptop - ult.p3), 1.0) * std::min(1.0 + epsp / c.cap, 1.0);
                beta = std::max(beta, 0.0);
                dpr = slope * beta * dq / (slope * slope * beta + 1.0);
            }
            dgam = std::max((dq - slope * dpr) / (3.0 * g), 0.0);
            hist[0] += dgam;
            const double scale = qt > 0.0 ? std::max(1.0 - 3.0 * g * dgam / qt, 0.0) : 0.0;
            for (double& si : s) si *= scale;
            p += dpr;
            epsp = std::max(epsp - dpr / kb, -c.cap);
            rate_out = rbest;
            qy = qbest;
            double eu = 0.0, er = 0.0;
            strains(sbest, p, eu, er);
            if (hk < 1.0) {
                hk = std::min(hk + dgam / eu, 1.0);
            } else if (p < 0.0 && dtd < 1.0) {
                // With hts set to 1, a pressure at or below the apex completes the tensile damage
                // at once instead of building it up with plastic strain.
                dtd = c.hts == 1 && p <= pa ? 1.0 : std::min(dtd + dgam / std::max(er, 1e-10), 1.0);
            } else if (dc < 1.0) {
                dcd = std::min(dcd + dgam / std::max(er, 1e-10), 1.0);
                dc = std::min(dc + dgam / std::max(er, 1e-10), 1.0);
            }
        }
    } else {
        region = 3;
        const double rho = (p - ult.ptop) / (pc - ult.ptop);
        const double qax = dmg * kh * ult.qmax + (1.0 - dmg) * qr;
        qy = std::max(std::sqrt(std::max(1.0 - rho * rho, 0.0)) * qax, c.symin);
        const double gcap = std::sqrt((qax > 0.0 ? (qt / qax) * (qt / qax) : 0.0) + rho * rho);
        if (gcap > 1.0) {
            double lo = 1.0, hi = gcap, best = 1e10, tau = 1.0, rbest = 0.0, sbest = 0.0;
            for (int it = 1; it <= 100 && best > 1e-5; ++it) {
                // Unlike type 69, which solves compaction first and rate second, one bisection
                // here carries compaction, hardening and rate increase together. gn is the factor
                // the updated cap would need; below the guess t it lowers the upper end.
                const double t = 0.5 * (lo + hi), f = 1.0 - 1.0 / t;
                const double dg = qt * f / (3.0 * g), de = f * (p - ult.ptop) / kb;
                const double r = timed ? std::sqrt(dg * dg + de * de) / dt : 0.0;
                const double sr = c.src > 0 && dmg > 0.0 ? dmg * curve_at(c.src, r) : 0.0;
                double eu = 0.0, er = 0.0;
                strains(sr, p, eu, er);
                const double axis = hk < 1.0 ? hardening(hk + dg / eu) * ult.qmax + sr : qax + sr;
                const double pcn = curve_at(c.cmp, std::min(hist[1] + de, c.epsl));
                const double a = axis > 0.0 ? qt / axis : 0.0, b = (p - ult.ptop) / (pcn - ult.ptop + sr);
                const double gn = std::sqrt(a * a + b * b);
                const double err = std::min(std::abs(t - gn), hi - lo);
                if (err < best) {
                    best = err;
                    tau = t;
                    rbest = r;
                    sbest = sr;
                }
                if (gn < t) hi = t;
                else lo = t;
            }
            const double f = 1.0 - 1.0 / tau;
            dgam = qt * f / (3.0 * g);
            hist[0] += dgam;
            dec = f * (p - ult.ptop) / kb;
            p = ult.ptop + (p - ult.ptop) / tau;
            if (qt != 0.0)
                for (double& si : s) si /= tau;
            if (dec > 0.0) {
                // Same limit as in type 69: compaction stops at the scattered epsls and the excess
                // goes back into elastic pressure.
                if (epsls > 0.0 && x + dec / epsls > 1.0) {
                    dec = (1.0 - x) * epsls;
                    p = ptrial - kb * dec;
                }
                hist[1] += dec;
                epsp += dec;
            }
            rate_out = rbest;
            qy += sbest;
            double eu = 0.0, er = 0.0;
            strains(sbest, p, eu, er);
            if (dc < 1.0) {
                dcv = std::min(dcv + (epsls > 0.0 ? std::max(dec, 0.0) / epsls : 0.0), 1.0);
                if (hk < 1.0) hk = std::min(hk + dgam / eu, 1.0);
                else dcd = std::min(dcd + dgam / std::max(er, 1e-10), 1.0);
                dc = std::min(std::sqrt(dcv * dcv + dcd * dcd), 1.0);
            } else if (hk < 1.0) {
                hk = std::min(hk + dgam / eu, 1.0);
            }
        }
    }

    // The apex limit applies only to steps whose trial pressure was below the cap, and only with
    // erode at 0.
    const double applied = c.erode == 0 && ptrial < ult.ptop ? std::max(p, pa) : p;
    concrete_finish(stress, s, applied, c.erode == 0 && dtd == 1.0, deps, c.c, hist,
                    {dtd, dc, epsp, rate_out, dcv, dcd, qy, hk, qbv, region});
    // Exact comparison works because both damages are capped with min at 1.0. The failure flag is
    // only ever set here, not cleared, and the global flag records that the mesh connectivity has
    // changed.
    if (c.erode == 2 && (dc == 1.0 || dtd == 1.0)) {
        element_failed = 1;
        iglobal(w::topology_changed) = 1;
    }
}
