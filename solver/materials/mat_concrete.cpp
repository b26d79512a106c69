// Type 60, concrete: pressure-dependent failure surface with a Lode-angle
// factor, an elliptical compaction cap, hardening from an initial yield
// surface, tensile and compressive damage, rate enhancement, viscous
// overstress, bulk viscosity and dilatancy. The pressure is a total function
// of the volumetric strain; the deviator is updated incrementally. The model
// returns the complete stress.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "solver/materials/mat_models.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"

namespace {

// Record slots (1-based) as 0-based offsets.
struct ConcreteCard {
    // Slots 15, 31 and 32 (ep, ps, eta) hold usable values once concrete_2021_parameters has run
    // on the record: it replaces the input in slot 15 and solves for the other two. Building a
    // card from a raw record gives a wrong failure surface.
    double rho, k0, kl, p0, pl, epsl, fc, ft, smax, ep, xi0, bulking, r, s, cdev, cvol, v, xiym, eut, euc, gt, gc,
        efc, ps, eta, edot0, g;
    // The record stores these switches as doubles, so they are rounded to the nearest integer;
    // truncation would turn 1.9999 into 1.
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

double compaction_pressure(const ConcreteCard& c, double x) {
    // x is the compacted fraction, 0 to 1, and the result runs from p0 to pl. With p0 = 10, pl =
    // 100 and x = 0.5, n = 2 gives 32.5, while n = 0 selects the straight line and gives 55.
    return c.n != 0 ? c.p0 + (c.pl - c.p0) * std::pow(x, c.n) : c.p0 * (1.0 - x) + c.pl * x;
}

// Ultimate plastic strain for the pressure ratio w.
double ultimate_strain(const ConcreteCard& c, double w) {
    // Linear from eut at w = 0 to euc at w = 1, then a parabola that starts with the same slope
    // and flattens at w = 2, so value and slope stay continuous there. With eut = 0.001 and euc =
    // 0.003, w = 0.5 gives 0.002 and w = 2 gives 0.004.
    if (w < 1.0) return c.eut * (1.0 - w) + c.euc * w;
    if (w < 2.0) {
        const double d = w - 1.0;
        return c.euc + (d - 0.5 * d * d) * (c.euc - c.eut);
    }
    return 1.5 * c.euc - 0.5 * c.eut;
}

// Compressive damage growth for a plastic strain increment.
double crush_increment(const ConcreteCard& c, double dl, double eu) {
    // Damage goes from 0 to 1 while the plastic strain covers the distance from eu to efc. If efc
    // does not exceed eu there is no such distance, and damage does not grow.
    const double span = c.efc - eu;
    return span > 0.0 ? dl / span : 0.0;
}

// Right-aligned 14-character scientific field with a leading zero:
// " 0.123456E+01", "-0.123456E-02".
std::string leading_zero_e(double v) {
    char out[32];
    if (v == 0.0 || !std::isfinite(v)) {
        std::snprintf(out, sizeof out, "%14s", v == 0.0 ? "0.000000E+00" : "NaN");
        return out;
    }
    const double a = std::abs(v);
    // Picks the exponent that puts the mantissa in [0.1, 1): 1234.5 gives e = 4 and digits 123450.
    int e = static_cast<int>(std::floor(std::log10(a))) + 1;
    double m = a / std::pow(10.0, e);
    long digits = std::lround(m * 1.0e6);
    // Rounding can carry the mantissa up to 1.0: 9.9999999 gives 1000000 digits, which becomes
    // 100000 with the exponent raised to 2. The other branch corrects an exponent that log10 put
    // one too high.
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

}  // namespace

// Prepares a record in place and returns 0, or 3 for a non-positive input, 1 when fc/3 lies above
// the cap start, 2 when the surface slope is not positive, and 4 when the iteration does not
// settle. Run it once per record: slot 15 is overwritten with 1/e - 1, so a second call would
// transform it again.
int concrete_2021_parameters(double* parm) {
    const double fc = parm[13], ft = parm[12], e = parm[15], p0 = parm[8];
    if (!(ft > 0.0) || !(fc > 0.0) || !(p0 > 0.0) || !(e > 0.0)) return 3;
    const double a = 1.0 / e - 1.0;
    parm[15] = a;
    // The default places the cap start xi0 * p0 at fc/2, above fc/3, so it passes the check below.
    // A zero smax becomes so large that the strength limit has no practical effect.
    if (parm[16] == 0.0) parm[16] = fc / (2.0 * p0);
    if (parm[14] == 0.0) parm[14] = 1.0e20;
    const double xi = parm[16];
    if (fc > 3.0 * xi * p0) return 1;
    double ps = -ft / 2.0, eta = 0.0;
    for (int pass = 1; pass <= 1000; ++pass) {
        // Finds ps and eta so that the surface passes through both uniaxial strengths: q = fc at p
        // = fc/3 on the compressive meridian, raised by 1 + l, and q = ft at p = -ft/3 on the
        // tensile one. Since l depends on ps, ps is averaged with its new estimate -b until they
        // agree within 1e-6 ft. With a = 0, fc = 30 and ft = 3, eta = 2.4545 and ps = -2.2222,
        // which gives back 30 and 3.
        const double z = (fc / 3.0 - ps) / (xi * p0 - ps);
        const double l = a * (1.0 - 2.0 * z + z * z);
        eta = 3.0 * (fc / (1.0 + l) - ft) / (fc + ft);
        if (!(eta > 0.0)) return 2;
        const double b = (l + 2.0) * (fc * ft / (fc + ft)) / ((1.0 + l) * eta);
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

// Writes the undamaged, fully hardened surface as pressure, tensile meridian (negative) and
// compressive meridian, divided by a million. Needs a prepared record. An existing file of that
// name is overwritten, and a failed open or close returns false.
bool mat_concrete_plot(const double* parm, int32_t id) {
    const ConcreteCard c(parm);
    const std::string name = "mat_concrete_" + std::to_string(id) + ".out";
    std::FILE* f = std::fopen(name.c_str(), "w");
    if (f == nullptr) return false;
    std::fputs("#.p\n#!s1\n#!s2\n", f);
    auto line = [&](double p, double s1, double s2) {
        std::fprintf(f, "%s%s%s\n", leading_zero_e(p / 1.0e6).c_str(), leading_zero_e(s1 / 1.0e6).c_str(),
                     leading_zero_e(s2 / 1.0e6).c_str());
    };
    const double pmax = c.xi0 * c.p0, third = c.fc / 3.0;
    auto lode = [&](double p) {
        const double z = (p - c.ps) / (pmax - c.ps);
        return 1.0 + c.ep * (1.0 - z) * (1.0 - z);
    };
    for (int i = 0; i <= 10; ++i) {
        const double p = c.ps + i * (third - c.ps) / 10.0;
        const double d = p - c.ps;
        line(p, -c.eta * d, lode(p) * c.eta * d);
    }
    double gl = 0.0;
    for (int i = 1; i <= 100; ++i) {
        const double p = third + i * (pmax - third) / 100.0;
        // The slope falls linearly from eta at fc/3 to zero at pmax. gl outlives the loop because
        // its last value, the peak strength, is the height of the cap drawn next.
        gl = c.eta * ((p - c.ps) - (p - third) * (p - third) / (2.0 * (pmax - third)));
        line(p, -gl, lode(p) * gl);
    }
    for (int i = 1; i <= 100; ++i) {
        const double p = pmax + i * (1.0 - c.xi0) * c.p0 / 100.0;
        // The small excess over 1 keeps the root's argument positive at i = 100, where rounding
        // could otherwise push it below zero.
        const double ci = std::sqrt(1.00001 - (i / 100.0) * (i / 100.0));
        line(p, -ci * gl, ci * gl);
    }
    return std::fclose(f) == 0;
}

void init_mat_concrete_2021(const double* parm, double* hist, double& viscous, int element, int points, int family) {
    const ConcreteCard c(parm);
    const double volume = element_volume(element, family);
    // The edge of a cube holding one integration point's share of the volume. The stress update
    // reads it as the length in bulk viscosity and tensile damage, so this must run before the
    // first update.
    hist[11] = std::cbrt(std::max(volume, 0.0) / std::max(points, 1));
    const double e = parm[1];
    double term = 0.0;
    if (c.rho > 0.0 && e > 0.0) term = c.cdev * c.v / std::sqrt(2.0 * e * c.rho);
    if (c.rho > 0.0 && c.k0 > 0.0) term = std::max(term, c.cvol * c.v / std::sqrt(2.0 * c.k0 * c.rho));
    viscous = c.edot0 > 0.0 ? term / c.edot0 : 0.0;
}

// Stress and strain are positive in tension, while p, ev and epv are positive in compression. The
// trial state is returned either to the shear surface or, at or above pmax before full compaction,
// to the cap; damage, bulk viscosity and viscous overstress follow.
void mat_concrete_2021(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                       double& bulk_acc, double& decay_acc) {
    const ConcreteCard c(parm);
    const double dt = rglobal(w::dt);
    const bool timed = dt > 1e-20;
    const double g = c.g;

    // The overstress added at the end of the previous step comes off first; otherwise it would
    // enter the trial deviator and build up from step to step.
    for (int i = 0; i < 6; ++i) stress[i] -= hist[12 + i];
    decay_acc = 0.0;
    const double dvol = deps[0] + deps[1] + deps[2];
    const double h = hist[11];

    double qbv = 0.0;
    // Bulk viscosity acts in compression alone, with a quadratic and a linear term in the volume
    // rate.
    if (timed && dvol / dt < 0.0) {
        const double rate = std::abs(dvol / dt);
        qbv = c.rho * h * rate * (1.5 * h * rate + 0.06 * std::sqrt(c.k0 / c.rho));
    }

    double dev_plastic = hist[0], compaction = hist[1], dt_dmg = hist[2], dc_dmg = hist[3], epv = hist[4];
    double last_rate = hist[6], yield = hist[18], khat = hist[19];
    // A non-positive epsl means there is nothing to compact, so the material counts as fully
    // compacted from the start.
    const double x = c.epsl > 0.0 ? std::min(compaction / c.epsl, 1.0) : 1.0;
    const double k = c.k0 * (1.0 - x) + c.kl * x;
    bulk_acc = std::max(bulk_acc, k);
    const double pc = compaction_pressure(c, x);

    const double ev = -(strain[0] + strain[1] + strain[2]);
    // Pressure comes from total strain less plastic volume strain, so it does not drift. The old
    // mean stress, bulk viscosity included, is simply dropped when the deviator is formed.
    double p = k * (ev - epv);
    const double m_old = (stress[0] + stress[1] + stress[2]) / 3.0;
    const double dm = dvol / 3.0;
    // The shear increments are engineering strains, hence g rather than 2g.
    double s[6] = {stress[0] - m_old + 2.0 * g * (deps[0] - dm), stress[1] - m_old + 2.0 * g * (deps[1] - dm),
                   stress[2] - m_old + 2.0 * g * (deps[2] - dm), stress[3] + g * deps[3],
                   stress[4] + g * deps[4], stress[5] + g * deps[5]};
    const double ss = s[0] * s[0] + s[1] * s[1] + s[2] * s[2] + 2.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]);
    const double qt = std::sqrt(1.5 * ss);

    // Each damage pulls the tensile apex towards zero: ps = -2 with half tensile damage and no
    // other gives -1.
    const double pt = (1.0 - dc_dmg) * (1.0 - dt_dmg) * (1.0 - hist[5]) * c.ps;
    const double pmax = c.xi0 * pc;
    double a = 0.0;
    if (p < pmax) {
        // The Lode effect is strongest at or below ps and fades to nothing at pmax and at full
        // crushing.
        const double z = std::max(p - c.ps, 0.0) / (pmax - c.ps);
        a = c.ep * (1.0 - z) * (1.0 - z) * (1.0 - dc_dmg * dc_dmg);
    }
    double lode = 1.0;
    if (a != 0.0) {
        // s1 s2 s3 = det s, s1^2 + s2^2 + s3^2 = s:s.
        const double j = std::max(ss, 1e-20);
        const double det = s[0] * (s[1] * s[2] - s[4] * s[4]) - s[3] * (s[3] * s[2] - s[4] * s[5]) +
                           s[5] * (s[3] * s[4] - s[1] * s[5]);
        // The clamp keeps rounding from pushing acos out of its domain. The result 1 (tensile
        // meridian) gives a factor of 1, and -1 (compressive meridian) gives 1 + a.
        const double c3 = std::clamp(2.598076211353316 * det / std::pow(j / 2.0, 1.5), -1.0, 1.0);
        lode = 1.0 - a + a / std::cos(std::acos(c3) / 3.0);
    }
    const double hk = (1.0 - khat) * c.xiym + khat;
    const double m = hk * c.eta * lode;
    // 0 at p = -ft/3, uniaxial tension, and 1 at p = fc/3, uniaxial compression. It blends the
    // ultimate strains and, below, the fracture energies.
    const double omega = std::max((3.0 * p + c.ft) / (c.ft + c.fc), 0.0);
    const double eu = ultimate_strain(c, omega);
    const double third = c.fc / 3.0;
    double qy = 0.0, slope = 0.0;
    if (p < third) {
        // The floor keeps a small positive strength when p falls below the apex.
        qy = std::max((p - pt) * m, 1e-4 * c.ft);
        slope = m;
    } else {
        const double pb = std::min(p, pmax);
        qy = m * ((pb - pt) - (pb - third) * (pb - third) / (2.0 * (pmax - third)));
        slope = m * (pmax - pb) / (pmax - third);
    }
    const double qy0 = qy;
    if (c.smax * c.fc < qy) {
        qy = c.smax * c.fc;
        slope = 0.0;
    }

    const double rate_scale = (1.0 - dt_dmg) * (1.0 - dc_dmg) * c.r;
    auto rate_term = [&](double l) { return rate_scale * rate_power(l / c.edot0, c.s); };
    if (p < pmax || x >= 1.0) {
        if (qt <= qy) {
            last_rate = 0.0;
            yield = qy;
        } else {
            double q = qy, lrate = 0.0;
            if (timed && rate_scale != 0.0 && c.edot0 > 0.0) {
                // Solves q = qy + rate_term((qt - q) / (3 g dt)) by bracketing the strain rate.
                // The upper bound is the rate with no overstress. A guess with q above qt is too
                // fast and lowers that bound; otherwise the implied rate tightens the bracket,
                // which is then halved.
                double lo = 0.0, up = (qt - qy) / (3.0 * g * dt), est = 0.0, acc = 0.0;
                for (int pass = 1; pass <= 100; ++pass) {
                    q = std::max(qy + acc, 0.0);
                    bool converged = false;
                    double next = 0.0;
                    if (q > qt) {
                        up = std::min(est, up);
                        est = 0.9 * lo + 0.1 * up;
                        next = rate_term(est);
                    } else {
                        const double lq = (qt - q) / (3.0 * g * dt);
                        if (lq < est) {
                            up = std::min(est, up);
                            lo = std::max(lo, lq);
                        } else if (lq > est) {
                            lo = std::max(lo, est);
                            up = std::min(lq, up);
                        }
                        const double lc = std::max(std::min(lq, up), lo);
                        converged = std::abs((rate_term(lc) + q) / (acc + q) - 1.0) <= 1e-4;
                        est = 0.5 * (lo + up);
                        next = rate_term(est);
                    }
                    if (converged) break;
                    acc = next;
                }
                lrate = est;
            } else if (timed) {
                lrate = (qt - qy) / (3.0 * g * dt);
            }
            double beta = 0.0;
            // Dilatancy is full in tension, limited under pressure, and vanishes as compaction
            // completes.
            if (c.bulking > 0.0 && slope > 0.0) beta = p <= 0.0 ? 1.0 : std::min(qt / (slope * p), 1.0 / slope);
            beta *= (1.0 - x) * c.bulking;
            const double dl = (qt - q) / (c.eta * beta * k + 3.0 * g);
            const double dv = beta * dl * slope;
            // Dilation at fixed total strain raises the pressure, and epv drops by the same dv so
            // that the next step finds a matching pressure.
            p += k * dv;
            epv = std::min(epv - dv, c.epsl);
            const double f = std::max(1.0 - 3.0 * g * dl / qt, 0.0);
            for (double& si : s) si *= f;
            dev_plastic += dl;
            last_rate = lrate;
            yield = q;
            // Damage waits until hardening is complete. Scaling the tensile part by h / gf ties
            // the energy spent to the crack area rather than to the element size.
            if (khat < 1.0) {
                khat = eu > 0.0 ? std::min(khat + dl / eu, 1.0) : 1.0;
            } else {
                const double gf = (1.0 - omega) * c.gt + omega * c.gc;
                if (dc_dmg < 1.0 && gf > 0.0) dt_dmg += dl * std::max(qy0, c.ft) * h / (2.0 * gf);
                if (p > 0.0) dc_dmg += crush_increment(c, dl, eu);
            }
        }
    } else {
        // Half-axes of the cap ellipse, centred at pmax: out to pc in pressure and up to qy in
        // shear. The floors prevent division by zero.
        const double p0ax = std::max((1.0 - c.xi0) * pc, 1e-10), q0ax = std::max(qy, 1e-10);
        const double fcap = ((p - pmax) / p0ax) * ((p - pmax) / p0ax) + (qt / q0ax) * (qt / q0ax);
        if (fcap <= 1.0) {
            yield = qy;
        } else {
            double aq = 1.0, ap = 1.0, lo = 0.0, up = 1.0;
            // Unequal weights tilt the return direction by the ratio of the axes. The lower bound
            // on t is where the faster component reaches zero: a weight of 4 gives 0.75.
            if (c.associated == 1) {
                aq = std::max(p0ax / q0ax, 1.0);
                ap = std::max(q0ax / p0ax, 1.0);
                lo = 1.0 - 1.0 / std::max(aq, ap);
            }
            // t = 1 keeps the trial point, and smaller values pull it towards the ellipse centre.
            // The first guess is exact for equal weights and a cap that does not grow: fcap = 4
            // gives 0.5.
            double t = 1.0 / std::sqrt(fcap), qn = qt, pn = p, dgam = 0.0, dec = 0.0, ld = 0.0, qax = q0ax;
            for (int pass = 1; pass <= 100; ++pass) {
                if (qn != 0.0) qn = (1.0 - (1.0 - t) * aq) * qt;
                dgam = (qt - qn) / 3.0;
                ld = timed ? dgam / (g * dt) : 0.0;
                dec = ap * (1.0 - t) * (p - pmax) / k;
                pn = p - k * dec;
                double dpc = 0.0;
                const double dec_rate = dec;
                if (dec != 0.0) {
                    const double y = x + dec / c.epsl;
                    dpc = c.n == 0 ? (c.pl - c.p0) * dec / c.epsl : (c.pl - c.p0) * std::pow(y, c.n) + c.p0 - pc;
                    if (y > 1.0) {
                        // Compaction stops at epsl and the pressure is recomputed to match, while
                        // dec_rate keeps the unlimited increment for the rate term.
                        dec = (1.0 - x) * c.epsl;
                        pn = p - k * dec;
                    }
                }
                const double p1 = c.edot0 > 0.0 ? rate_power(ld / c.edot0, c.s) : 0.0;
                const double p2 = timed && c.edot0 > 0.0 ? rate_power(dec_rate / (c.edot0 * dt), c.s) : 0.0;
                qax = q0ax + (1.0 - dc_dmg) * c.r * p1 + (dpc + c.r * p2) * lode * c.eta;
                const double pax = p0ax + dpc + c.r * p2;
                const double gv = std::sqrt(((pn - pmax) / pax) * ((pn - pmax) / pax) + (qn / qax) * (qn / qax));
                // gv below 1 means the point was pulled too far inside the grown cap, so t must
                // rise; otherwise it must fall.
                if (gv < 1.0) lo = std::max(t, lo);
                else up = std::min(t, up);
                if (std::abs(gv - 1.0) <= 0.001) break;
                t = 0.5 * (lo + up);
            }
            p = pn;
            yield = qax;
            last_rate = ld;
            if (dec > 0.0) {
                compaction += dec;
                const double xn = std::min(compaction / c.epsl, 1.0);
                dc_dmg += crush_increment(c, dec, eu);
                // The modulus has stiffened with compaction, so epv is rebuilt to reproduce pn
                // next step: ev = 0.01, pn = 60 and a new modulus of 20000 give 0.007.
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

    if (c.split == 0) p = std::max(p, pt);
    if (std::min(dc_dmg, 1.0) == 1.0) p = std::max(p, c.ps);
    for (int i = 0; i < 3; ++i) stress[i] = s[i] - p;
    for (int i = 3; i < 6; ++i) stress[i] = s[i];
    if (timed) {
        for (int i = 0; i < 3; ++i) stress[i] -= qbv;
        hist[10] = qbv;
    }
    if (c.split == 0 && dt_dmg >= 1.0) {
        // Once tensile damage is complete, any tensile mean stress is removed, while compression
        // is still carried.
        const double mean = (stress[0] + stress[1] + stress[2]) / 3.0;
        if (mean > 0.0)
            for (int i = 0; i < 3; ++i) stress[i] -= mean;
        dt_dmg = 1.0;
    }
    const double dtn = std::min(dt_dmg, 1.0), dcn = std::min(dc_dmg, 1.0);
    if (rglobal(w::time) != rglobal(w::start_time) && c.cdev + c.cvol > 0.0 && timed && c.edot0 > 0.0) {
        const double de[6] = {deps[0] - dm, deps[1] - dm, deps[2] - dm, 0.5 * deps[3], 0.5 * deps[4], 0.5 * deps[5]};
        const double deq = 0.816497 * std::sqrt(de[0] * de[0] + de[1] * de[1] + de[2] * de[2] +
                                               2.0 * (de[3] * de[3] + de[4] * de[4] + de[5] * de[5]));
        double sv[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
        if (deq > 0.0) {
            // Dividing by deq leaves the direction of the strain increment, so the overstress
            // depends on the rate. Damage scales it down to zero.
            const double f = (std::pow(deq / (c.edot0 * dt) + 1.0, c.v) - 1.0) * (1.0 - dtn) * c.cdev * (1.0 - dcn) / deq;
            for (int i = 0; i < 6; ++i) sv[i] = f * de[i];
        }
        if (dvol < 0.0) {
            const double pv = (std::pow(std::abs(dvol) / (c.edot0 * dt) + 1.0, c.v) - 1.0) * (1.0 - dtn) * c.cvol *
                              (1.0 - dcn);
            for (int i = 0; i < 3; ++i) sv[i] -= pv;
        }
        for (int i = 0; i < 6; ++i) {
            stress[i] += sv[i];
            // Stored so the next call can subtract exactly what was added here.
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
