// Fibre-reinforced solids that carry load mainly in tension, all from the
// point's right stretch tensor U. Type 44: elastic-perfectly plastic matrix
// with damage and compaction pressure, up to four fibre families in a plane
// with rate-dependent fibre damage. Type 67: isotropic principal-stretch law
// on the isochoric logarithmic strains. Type 35: elastic matrix with a
// tension-only reinforcement along the principal stretches.
#include <algorithm>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"

namespace {

void add_dyad(double sig, const double* a, double* s) {
    s[0] += sig * a[0] * a[0];
    s[1] += sig * a[1] * a[1];
    s[2] += sig * a[2] * a[2];
    s[3] += sig * a[0] * a[1];
    s[4] += sig * a[1] * a[2];
    s[5] += sig * a[2] * a[0];
}

// Principal stretches and unit directions of U.
void principal(const double* u, double* lam, double* v) {
    eigval_3x3_symm(u, lam);
    eigvec_3x3_symm(u, lam, v);
}

}  // namespace

// Fibre law of type 44 with the fibre stiffness l: stress and stored energy
// at the logarithmic strain e.
void fabric_fibre_law(double e, double l, double xi, double el, double& sig, double& w) {
    if (e <= 0.0) {
        sig = l * xi * e;
        w = 0.5 * e * sig;
    } else if (e < el) {
        sig = l * e * (xi + (1.0 - xi) * e / (2.0 * el));
        w = l * (0.5 * xi * e * e + (1.0 - xi) * e * e * e / (6.0 * el));
    } else {
        // The energy whose derivative is this stress, joining the one below.
        sig = l * (e - 0.5 * (1.0 - xi) * el);
        w = 0.5 * l * (e * e - (1.0 - xi) * el * e + (1.0 - xi) * el * el / 3.0);
    }
}

// A third of the total volumetric strain less the log of det U: the shift
// that gives a logarithmic fibre strain of the point's stretch the volume
// change of the total strain (0 for a stretch that is not invertible).
double fabric_volume_shift(const double* strain, const double* u) {
    const double det = u[0] * (u[1] * u[2] - u[4] * u[4]) - u[3] * (u[3] * u[2] - u[4] * u[5]) +
                       u[5] * (u[3] * u[4] - u[1] * u[5]);
    if (!(det > 0.0)) return 0.0;
    return (strain[0] + strain[1] + strain[2] - std::log(det)) / 3.0;
}

void init_mat_fabric(double* parm, double* hist, double& shear, double& bulk, double& viscous) {
    double a[3] = {hist[16], hist[17], hist[18]}, b[3] = {hist[19], hist[20], hist[21]},
           c[3] = {hist[22], hist[23], hist[24]};
    if (std::abs(a[0]) + std::abs(a[1]) + std::abs(a[2]) == 0.0) {
        for (int i = 0; i < 3; ++i) a[i] = b[i] = c[i] = 0.0;
        a[0] = b[1] = c[2] = 1.0;
    }
    for (int i = 0; i < 3; ++i) hist[3 + i] = c[i];
    for (int i = 34; i < 38; ++i) hist[i] = 0.0;
    // The acting families (fill fraction above 0) first, in their order, with
    // their angles: the updates of both paths loop over the first parm[29].
    int n = 0;
    for (int f = 0; f < 4; ++f) {
        if (!(parm[18 + f] > 0.0)) continue;
        if (f != n) {
            std::swap(parm[18 + n], parm[18 + f]);
            std::swap(parm[14 + n], parm[14 + f]);
        }
        ++n;
    }
    parm[29] = n;
    for (int f = 0; f < 4; ++f) {
        const double cp = std::cos(parm[14 + f]), sp = std::sin(parm[14 + f]);
        for (int i = 0; i < 3; ++i) hist[16 + 3 * f + i] = cp * a[i] + sp * b[i];
    }
    const double young = parm[1], nu = parm[2], ef = parm[6];
    shear = young / (2.0 * (1.0 + nu)) + ef / 2.0;
    bulk = parm[197] + ef / 3.0;
    const double er = 2.0 * std::max(young, ef) * parm[0];
    viscous = er > 0.0 ? parm[22] / std::sqrt(er) : 0.0;
    parm[27] = parm[27] != 0.0 ? -std::abs(parm[27]) : -1e20;
    if (parm[25] == 0.0) parm[25] = 1.0;
}

void mat_fabric(const double* strain, const double* deps, double* stress, double* hist, double volume,
                const double* parm, const double* u, int& failed) {
    const double young = parm[1], nu = parm[2], gm = young / (2.0 * (1.0 + nu)), k = parm[197];
    const double ef = parm[6], el = parm[7], ef0 = parm[8], ef1 = parm[9], sy = parm[11], xi = parm[23];
    const int n = static_cast<int>(std::lround(parm[29]));
    const double vf_sum = parm[18] + parm[19] + parm[20] + parm[21];
    double d = hist[2];
    // 1. Matrix deviator.
    double s[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, q = 0.0;
    if (d < 1.0) {
        const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
        for (int c = 0; c < 3; ++c) s[c] = hist[6 + c] + 2.0 * gm * (deps[c] - dm);
        for (int c = 3; c < 6; ++c) s[c] = hist[6 + c] + gm * deps[c];
        q = std::sqrt(1.5 * (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) + 3.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]));
    }
    // 2. Radial return; the plastic increment is the excess over 3 G.
    double dep = 0.0;
    if (q > sy) {
        const double r = sy / q;
        for (double& c : s) c *= r;
        dep = (q - sy) / (3.0 * gm);
        hist[0] += dep;
        hist[1] += (1.0 - vf_sum) * volume * sy * dep;
    }
    for (int c = 0; c < 6; ++c) hist[6 + c] = s[c];
    // 3. Pressure of the total volumetric strain, with compaction.
    const double ev = strain[0] + strain[1] + strain[2];
    const double p = ev >= 0.0 ? -k * ev : parm[12] * vf_sum * std::pow(std::abs(ev), parm[13]) - k * ev;
    double out[6] = {s[0] - p, s[1] - p, s[2] - p, s[3], s[4], s[5]};
    // 4. Matrix damage from the largest tensile principal stress.
    if (parm[26] != 0.0 && d < 1.0) {
        double ev3[3];
        eigval_3x3_symm(out, ev3);
        d = std::min(d + std::max({ev3[0], ev3[1], ev3[2], 0.0}) * dep / parm[26], 1.0);
    }
    // 5. Fibres. Their strains take the volume change the element works
    // with (the total volumetric strain) instead of the point's own, as the
    // matrix does: a fibre stretched by a point volume change the element
    // averages away would do work no strain energy accounts for.
    const double dt = rglobal(w::dt);
    const double evol = fabric_volume_shift(strain, u);
    double emax = 0.0;
    for (int f = 0; f < n && f < 4; ++f) {
        const double vf = parm[18 + f];
        const double* a0 = hist + 16 + 3 * f;
        double v[3] = {u[0] * a0[0] + u[3] * a0[1] + u[5] * a0[2], u[3] * a0[0] + u[1] * a0[1] + u[4] * a0[2],
                       u[5] * a0[0] + u[4] * a0[1] + u[2] * a0[2]};
        double lam = 0.0;
        normalize(v, lam);
        const double e = std::log(lam) + evol, e_old = hist[34 + f];
        hist[34 + f] = e;
        emax = std::max(emax, e);
        const double n_old = hist[12 + f];
        if ((e <= 0.0 && xi == 0.0) || n_old >= 1.0) continue;
        const double rf = dt > 0.0 ? std::pow(std::abs(e - e_old) / dt / parm[25] + 1.0, parm[24]) : 1.0;
        double nn, res;
        if (e > ef1 * rf || e < parm[27] * rf) {
            nn = 1.0;
            res = 0.0;
        } else {
            nn = e > ef0 * rf ? std::min(std::max((e - ef0 * rf) / (ef1 * rf - ef0 * rf), n_old), 1.0)
                              : std::min(std::max(0.0, n_old), 1.0);
            res = 1.0 - nn * nn;
        }
        hist[12 + f] = nn;
        double sig = 0.0, w = 0.0;
        fabric_fibre_law(e, vf * res * ef, xi, el, sig, w);
        hist[1] += w * volume * (nn - n_old);
        add_dyad(sig, v, out);
    }
    // 6. Newtonian viscosity once the run has started.
    double* sv = hist + 28;
    if (parm[22] != 0.0 && rglobal(w::time) > rglobal(w::start_time) && dt > 0.0) {
        const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
        double nv[6];
        for (int c = 0; c < 3; ++c) nv[c] = 2.0 * parm[22] * (deps[c] - dm) / dt;
        for (int c = 3; c < 6; ++c) nv[c] = parm[22] * deps[c] / dt;
        double work = 0.0;
        for (int c = 0; c < 6; ++c) {
            work += (sv[c] + nv[c]) * deps[c];
            sv[c] = nv[c];
            out[c] += nv[c];
        }
        hist[1] += 0.5 * volume * work;
    } else {
        for (int c = 0; c < 6; ++c) sv[c] = 0.0;
    }
    hist[2] = d;
    for (int c = 0; c < 6; ++c) stress[c] = out[c];
    // 8. A point whose acting families are all broken fails past eps_erode.
    if (emax >= parm[10] && hist[12] + hist[13] + hist[14] + hist[15] == static_cast<double>(n)) ++failed;
}

void init_mat_fabric_isotropic(double* parm, double& shear, double& bulk, double& viscous) {
    shear = parm[196];
    bulk = parm[197];
    const double er = 2.0 * parm[1] * parm[0];
    viscous = er > 0.0 ? parm[14] / std::sqrt(er) : 0.0;
    parm[8] = parm[8] != 0.0 ? -std::abs(parm[8]) : -1e20;
}

double fabric_isotropic_law(double e, double g, double xi, double et, double ec) {
    if (e <= ec) return 2.0 * g * (e - 0.5 * (1.0 - xi) * ec);
    if (e <= 0.0) return 2.0 * g * e * (xi + (1.0 - xi) * e / (2.0 * ec));
    if (e <= et) return 2.0 * g * e * (xi + (1.0 - xi) * e / (2.0 * et));
    return 2.0 * g * (e - 0.5 * (1.0 - xi) * et);
}

void mat_fabric_isotropic(const double* deps, double* stress, double* hist, const double* parm, const double* u,
                          double volume, double& decay) {
    const double g = parm[196], k = parm[197];
    double lam[3], v[9];
    principal(u, lam, v);
    const double j = lam[0] * lam[1] * lam[2];
    const double p = k * std::log(j);
    const double jm = 1.0 / std::cbrt(j);
    double s[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (int i = 0; i < 3; ++i)
        add_dyad(fabric_isotropic_law(std::log(lam[i] * jm), g, parm[6], parm[7], parm[8]), v + 3 * i, s);
    double w = 0.0;
    const double dt = rglobal(w::dt);
    if (rglobal(w::time) > 0.0 && parm[14] > 0.0 && dt > 0.0) {
        const double gd = parm[15] > 0.0 ? std::exp(-dt / parm[15]) : 0.0;
        decay = gd;
        const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
        double* sv = hist + 1;
        for (int c = 0; c < 6; ++c) {
            const double rate = c < 3 ? 2.0 * (deps[c] - dm) / dt : deps[c] / dt;
            const double nv = gd * sv[c] + (1.0 - gd) * parm[14] * rate;
            w += 0.5 * (sv[c] + nv) * deps[c];
            sv[c] = nv;
            s[c] += nv;
        }
    }
    for (int c = 0; c < 3; ++c) s[c] += p;
    hist[0] += w * volume;
    for (int c = 0; c < 6; ++c) stress[c] = s[c];
}

void init_mat_cable(double* parm, double& shear, double& bulk) {
    const double e0 = parm[6], b = parm[7], e1 = parm[8];
    shear = parm[196] + e0 / 2.0;
    bulk = parm[197] + e0 / 3.0;
    if (parm[9] == 0.0) parm[9] = 1e20;
    if (parm[10] == 0.0) parm[10] = 1e20;
    double et = 1e20, st = 1e20;
    if (e1 != 0.0 && b != 0.0) {
        et = (e1 - e0) / (2.0 * b);
        st = b * et * et + e0 * et;
    }
    const double smax = parm[10];
    double peak;
    if (smax > st) peak = (smax - st) / e1 + et;
    else if (b != 0.0) peak = std::sqrt((e0 / b) * (e0 / b) / 4.0 + smax / b) - e0 / (2.0 * b);
    else peak = smax / e0;
    if (peak == 0.0) peak = 1e20;
    parm[14] = peak;
    parm[15] = st;
    parm[16] = et;
}

void mat_cable(const double* strain, const double* u, double* stress, int& failed, double* hist, const double* parm,
               double& shear_acc, double& bulk_acc) {
    const double g = parm[196], k = parm[197], e0 = parm[6], b = parm[7], e1 = parm[8];
    const double peak = parm[14], st = parm[15], et = parm[16];
    // 1, 2. Matrix: deviator of the total strain, pressure of the mechanical
    // volumetric strain.
    const double et_total = strain[0] + strain[1] + strain[2];
    const double ev = et_total - parm[70] * (hist[2] - parm[74]);
    double s[6];
    for (int c = 0; c < 3; ++c) s[c] = 2.0 * g * (strain[c] - et_total / 3.0) + k * ev;
    for (int c = 3; c < 6; ++c) s[c] = g * strain[c];
    // 3, 4. Tension-only fibres along the principal stretches.
    double lam[3], v[9];
    principal(u, lam, v);
    const double lnj = std::log(lam[0]) + std::log(lam[1]) + std::log(lam[2]);
    double e[3], sig[3], emax = 0.0;
    for (int i = 0; i < 3; ++i) {
        e[i] = std::max(std::log(lam[i]) + (ev - lnj) / 3.0, 0.0);
        sig[i] = e[i] <= et ? e0 * e[i] + b * e[i] * e[i] : st + e1 * (e[i] - et);
        sig[i] = std::min(sig[i], parm[10]);
        emax = std::max(emax, e[i]);
    }
    // 5. Stiffness for the time step.
    const double dd = b * std::min(et, emax);
    shear_acc = std::max(shear_acc, e0 / 2.0 + g + dd);
    bulk_acc = std::max(bulk_acc, e0 / 3.0 + k + dd);
    hist[0] = std::max(hist[0], emax - peak);
    // 7. Failure and damage.
    double d = hist[1];
    bool broken = emax > parm[9];
    if (!broken && emax > peak) d = std::max(d, (emax - peak) / (parm[9] - peak));
    // A point whose damage has reached 1 stays broken when its strain falls:
    // its fibres carry nothing and it keeps counting as failed.
    broken = broken || d >= 1.0;
    if (broken) {
        ++failed;
        sig[0] = sig[1] = sig[2] = 0.0;
        d = 1.0;
    }
    for (int i = 0; i < 3; ++i) add_dyad(sig[i], v + 3 * i, s);
    hist[1] = d;
    for (int c = 0; c < 6; ++c) stress[c] = s[c];
}
