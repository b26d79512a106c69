// Bergstrom-Boyce rubbers on solids: two eight-chain networks in parallel,
// A hyperelastic, B hyperelastic in series with a viscous flow element, and
// a linear pressure. Type 40 (legacy) softens network A with a fraction that
// grows with the chain stretch and has a network B without elastic part;
// type 63 has Mullins softening and a flow stress offset. The stress is
// formed from C = F^T F, in the unrotated frame the elements keep.
#include <algorithm>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

// Cut for linv shared by init_mat_bergstrom_boyce and mat_bergstrom_boyce. Both need the same
// value, because beta0 stored at init normalizes the beta computed in each step.
constexpr double kLegacyCut = 0.99;

int32_t nint(double x) { return static_cast<int32_t>(std::lround(x)); }

// Needs beta > 0, since beta = 0 would give 0/0 in the logarithm; beta must be linv(lam / lock)
// for the same lam and lock.
double chain_energy(double beta, double lam, double lock) {
    return lock * (beta * lam + lock * std::log(beta / std::sinh(beta)));
}

// Stored energy density of network A per unit undeformed volume: the
// potential whose derivative gives the network's stress, mu beta / (J lam
// beta0) dev(Cbar). With d(chain_energy)/d(lam) = lock beta the potential is
// 3 mu (chain_energy(lam) - chain_energy(1)) / (lock beta0); the reduced
// factor 2.25 / w0^2 agrees with it only for long chains and overstates the
// stored energy of short ones (about 0.8 % at a locking stretch of 2), which
// the energy balance then shows as negative plastic work.
double network_a_energy(double mu, double beta, double lam, double lock, double beta0, double w0) {
    // w0 is chain_energy at lam = 1, so an undeformed point stores nothing. The legacy law passes
    // mu already softened; the classic law passes the full mu and scales the result by its Mullins
    // factor afterwards.
    return 3.0 * mu * (chain_energy(beta, lam, lock) - w0) / (lock * beta0);
}

// Network B with an elastic part: trial elastic strain eb (tensor shears),
// the point's total strain, returns the stress and updates eb, the energy
// and the flow rate.
struct NetworkB {
    double stress[6] = {0, 0, 0, 0, 0, 0};
    double rate = 0.0;
};

// Finds the fraction phi of the trial elastic strain that flows in this step. The stress tau of
// the remaining part (1 - phi) falls with phi while the flow resistance grows with the rate, so
// the root where both agree is bracketed in [0, 1]. The energy is added to w, so the caller must
// have set w before.
template <class FlowStress>
NetworkB network_b(double* eb, const double* de, const double* strain, double mu_b, double lock, double beta0,
                   double cut, double dt, bool legacy, double& w, FlowStress flow) {
    NetworkB out;
    double trial[6];
    for (int c = 0; c < 6; ++c) trial[c] = eb[c] + de[c];
    double e[3];
    eigval_3x3_symm(trial, e);
    const double eq = std::sqrt(2.0 / 3.0 *
                                (trial[0] * trial[0] + trial[1] * trial[1] + trial[2] * trial[2] +
                                 2.0 * (trial[3] * trial[3] + trial[4] * trial[4] + trial[5] * trial[5])));
    // The flow part of the strain; the total strain carries engineering shears.
    double diff[6], v[3];
    for (int c = 0; c < 6; ++c) diff[c] = (c < 3 ? strain[c] : 0.5 * strain[c]) - trial[c];
    eigval_3x3_symm(diff, v);
    // Removing the mean leaves the volume-preserving flow stretch; with no flow all three terms
    // are 1 and lv = 1.
    const double vm = (v[0] + v[1] + v[2]) / 3.0;
    const double lv = std::sqrt((std::exp(2.0 * (v[0] - vm)) + std::exp(2.0 * (v[1] - vm)) + std::exp(2.0 * (v[2] - vm))) / 3.0);
    // Without elastic strain there is no direction to scale and the division by eq below would
    // fail, so stress and rate stay zero.
    if (!(eq > 0.0)) {
        for (int c = 0; c < 6; ++c) eb[c] = trial[c];
        return out;
    }
    double tau = 0.0, rate = 0.0;
    // Writes tau and rate by reference, so after the loop they hold the values of the last phi
    // tried. It returns the plain difference for the secant step and a relative one for the
    // convergence test.
    auto evaluate = [&](double phi) {
        double l2[3];
        // Scales the logarithmic principal strains by 1 - phi: phi = 0 keeps the trial stretches,
        // phi = 1 makes them 1 and tau zero.
        for (int k = 0; k < 3; ++k) l2[k] = std::pow(std::exp(2.0 * e[k]), 1.0 - phi);
        const double m = (l2[0] + l2[1] + l2[2]) / 3.0;
        const double beta = linv(std::sqrt(m) / lock, cut);
        tau = beta * mu_b * std::sqrt(1.5) / (std::sqrt(m) * beta0) *
              std::sqrt((l2[0] - m) * (l2[0] - m) + (l2[1] - m) * (l2[1] - m) + (l2[2] - m) * (l2[2] - m));
        // The factor sqrt(1.5) cancels the sqrt(2/3) inside eq, which leaves the tensor norm of
        // the flow strain per time.
        rate = dt > 0.0 ? phi * eq * std::sqrt(1.5) / dt : 0.0;
        const double tf = flow(lv, rate);
        return std::make_pair(tau - tf, (tau - tf) / std::max(tau + tf, 1e-5 * mu_b));
    };
    double phi = 0.0, lo = 0.0, hi = 1.0, flo = 0.0, fhi = 0.0;
    const int limit = legacy ? 40 : 50;
    for (int it = 0; it < limit; ++it) {
        const auto [d, r] = evaluate(phi);
        // A negative residual at phi = 0 means the elastic stress is below the flow stress, so the
        // step is elastic. The legacy flow stress is zero at zero rate and needs no such exit.
        if (std::abs(r) < 0.001 || (!legacy && phi == 0.0 && r < 0.0)) break;
        if (r > 0.0) {
            lo = phi;
            flo = d;
        } else {
            hi = phi;
            fhi = d;
        }
        // The legacy law interpolates once both ends have been evaluated with opposite signs: lo =
        // 0, hi = 1, flo = 3, fhi = -1 give phi = 0.75. Until then, and in the classic law, the
        // interval is halved.
        phi = legacy && flo > 0.0 && fhi < 0.0 ? lo + flo / (flo - fhi) * (hi - lo) : 0.5 * (lo + hi);
    }
    for (int c = 0; c < 6; ++c) {
        // The factor 2/3 over eq gives this stress the von Mises value tau, along the trial
        // strain.
        out.stress[c] = 2.0 / 3.0 * tau * trial[c] / eq;
        eb[c] = (1.0 - phi) * trial[c];
    }
    w += 0.5 * tau * eq;
    out.rate = rate;
    return out;
}

// Deviatoric strain increment with tensor shears.
void deviatoric_increment(const double* deps, double* de) {
    const double m = (deps[0] + deps[1] + deps[2]) / 3.0;
    for (int c = 0; c < 3; ++c) de[c] = deps[c] - m;
    for (int c = 3; c < 6; ++c) de[c] = 0.5 * deps[c];
}

struct NetworkA {
    double cbar[6], i1 = 3.0, lam = 1.0, j = 1.0;
};

// Isochoric part of C and the chain stretch. For a volume-preserving uniaxial stretch of 2, C has
// the diagonal 4, 0.5, 0.5, so i1 = 5 and lam = sqrt(5/3) = 1.29.
NetworkA network_a_kinematics(const double* f) {
    NetworkA a;
    double c[6];
    cauchygreenright(f, c);
    a.j = f[0] * (f[4] * f[8] - f[7] * f[5]) - f[3] * (f[1] * f[8] - f[7] * f[2]) + f[6] * (f[1] * f[5] - f[4] * f[2]);
    // This is J^(-2/3). With J <= 0 the tensor stays unscaled, and both laws then set the network
    // A factor ca to zero.
    const double s = a.j > 0.0 ? 1.0 / std::cbrt(a.j * a.j) : 1.0;
    for (int k = 0; k < 6; ++k) a.cbar[k] = s * c[k];
    a.i1 = a.cbar[0] + a.cbar[1] + a.cbar[2];
    a.lam = std::sqrt(a.i1 / 3.0);
    return a;
}

void pressure_only(double* stress, double sm) {
    for (int c = 0; c < 3; ++c) stress[c] = sm;
    for (int c = 3; c < 6; ++c) stress[c] = 0.0;
}

// Subtracting i1 / 3 makes the network A part deviatoric; sb is deviatoric already, so the mean
// stress is exactly sm.
void assemble(double* stress, double ca, const NetworkA& a, const double* sb, double sm) {
    for (int c = 0; c < 3; ++c) stress[c] = ca * (a.cbar[c] - a.i1 / 3.0) + sb[c] + sm;
    for (int c = 3; c < 6; ++c) stress[c] = ca * a.cbar[c] + sb[c];
}

double largest_principal(const double* s) {
    double ev[3];
    eigval_3x3_symm(s, ev);
    return std::max({ev[0], ev[1], ev[2]});
}

}  // namespace

// Approximate inverse Langevin function, odd in x. Above cut it follows the tangent of 1 / (1 -
// a), which keeps it finite at and beyond the locking stretch: with cut = 0.9 it gives 10 at a =
// 0.9 and 20 at a = 1.
double linv(double x, double cut) {
    const double a = std::abs(x), sign = x < 0.0 ? -1.0 : 1.0;
    if (a < 0.8413599729537964) return 1.314460039138794 * std::tan(1.589859962463379 * x) + 0.912090003490448 * x;
    if (a < cut) return sign / (1.0 - a);
    return sign * ((a - cut) / ((1.0 - cut) * (1.0 - cut)) + 1.0 / (1.0 - cut));
}

// Dot products of the columns of f, which is stored column by column. The shear order is xy, yz,
// zx, as in the stress.
void cauchygreenright(const double* f, double* c) {
    auto col = [f](int a, int b) { return f[3 * a] * f[3 * b] + f[3 * a + 1] * f[3 * b + 1] + f[3 * a + 2] * f[3 * b + 2]; };
    c[0] = col(0, 0);
    c[1] = col(1, 1);
    c[2] = col(2, 2);
    c[3] = col(0, 1);
    c[4] = col(1, 2);
    c[5] = col(2, 0);
}

void init_mat_bergstrom_boyce(double* parm, double* hist, double& shear, double& bulk, double& damping) {
    const double beta0 = linv(1.0 / parm[7], kLegacyCut);
    parm[29] = beta0;
    parm[30] = chain_energy(beta0, 1.0, parm[7]);
    // The chain stretch of an undeformed point. Starting from zero, the first step would see a
    // stretch increase of about 1 and soften network A at once.
    hist[2] = 1.0;
    bulk = parm[197];
    shear = 20.0 * parm[196] + (parm[25] != 0.0 ? parm[25] : 0.0);
    const double er = 2.0 * std::max(parm[197], parm[1]) * parm[0];
    damping = parm[25] == 0.0 && er > 0.0 ? std::max(parm[14], parm[22]) / std::sqrt(er) : 0.0;
}

void init_mat_bergstrom_boyce_classic(double* parm, double* hist, double& shear, double& bulk) {
    // The default is written back into parm because mat_bergstrom_boyce_classic reads the same cut
    // in every step.
    if (parm[25] == 0.0) parm[25] = 0.9;
    const double beta0 = linv(1.0 / parm[7], parm[25]);
    parm[29] = beta0;
    parm[30] = chain_energy(beta0, 1.0, parm[7]);
    shear = 1.5 * parm[197];
    bulk = parm[197];
    if (hist[2] == 0.0) hist[2] = 1.0;
}

void mat_bergstrom_boyce_classic(const double* strain, const double* deps, double* stress, const double* f,
                                 double* hist, const double* parm, double volume, int& failed) {
    const double k = parm[197], lock = parm[7], beta0 = parm[29], w0 = parm[30], cut = parm[25];
    const int32_t mode = nint(parm[80]);
    const double ev = strain[0] + strain[1] + strain[2], sm = k * ev;
    // The exact comparison works because damage is clipped with min(..., 1.0). The early return
    // leaves the history as it was; from mode 2 on, damage is recorded but does not remove the
    // stress.
    if (hist[1] == 1.0 && mode < 2) {
        pressure_only(stress, sm);
        if (mode == 1) ++failed;
        return;
    }
    const NetworkA a = network_a_kinematics(f);
    // Network A with its stretch damage and Mullins softening.
    const double beta = linv(a.lam / lock, cut);
    double dl = hist[13];
    const double lfail = parm[23];
    // Linear in the chain stretch and held at its maximum: with lfail = 3, lam = 2 gives 0.5. A
    // limit of 1 or less switches this criterion off.
    if (lfail > 1.0 && hist[1] < 1.0) dl = std::min(std::max(dl, (a.lam - 1.0) / (lfail - 1.0)), 1.0);
    double mu = parm[6];
    double w = network_a_energy(mu, beta, a.lam, lock, beta0, w0) + 0.5 * sm * ev;
    const double wmax = std::max(hist[6], w);
    double eta = 1.0;
    if (parm[8] > 0.0) {
        const double den = parm[9] + parm[10] * wmax;
        // On first loading w equals wmax, so erf(0) = 0 and eta = 1. On unloading, wmax - w = 1
        // with den = 1 and parm[8] = 2 gives eta = 1 - 0.843 / 2 = 0.58.
        eta = 1.0 - (den != 0.0 ? std::erf((wmax - w) / den) : 0.0) / parm[8];
        mu *= eta;
        w *= eta;
    }
    const double ca = a.j > 0.0 ? mu * beta / (a.j * a.lam * beta0) : 0.0;
    // Network B.
    double de[6];
    deviatoric_increment(deps, de);
    const double dt = rglobal(w::dt), epsv = hist[4];
    const double g0 = parm[20], xi = parm[18], b0 = parm[15], b1 = parm[16], b2 = parm[17];
    double sy0 = parm[19];
    if (nint(parm[28]) != 0) load_curve(nint(parm[28]), epsv, sy0);
    auto flow = [&](double lv, double rate) {
        const double ratio = g0 != 0.0 ? rate / g0 : 0.0;
        return b0 * std::pow(std::max(lv - 1.0 + xi, 0.0), b1) * std::pow(ratio, b2) + sy0;
    };
    // hist[7] to hist[12] hold the elastic strain of network B. The call comes after wmax and eta
    // are fixed, so its energy does not enter the Mullins softening.
    const NetworkB b = network_b(hist + 7, de, strain, parm[14], lock, beta0, cut, dt, false, w, flow);
    // Energy damage from the flow of network B.
    const double dvisc = b.rate * dt;
    double dw = hist[14];
    // Tensile principal stress times flow strain, relative to parm[22]. Compression adds nothing
    // because of the lower bound of zero.
    if (parm[22] != 0.0 && hist[1] < 1.0)
        dw = std::min(dw + std::max(largest_principal(b.stress) + sm, 0.0) * dvisc / parm[22], 1.0);
    const double d = std::max(dl, dw);
    assemble(stress, ca, a, b.stress, sm);
    if (d == 1.0 && mode < 2) {
        pressure_only(stress, sm);
        if (mode == 1) ++failed;
    }
    hist[0] = eta;
    hist[1] = d;
    hist[2] = a.lam;
    hist[4] = epsv + dvisc;
    hist[5] = w * volume;
    hist[6] = wmax;
    hist[13] = dl;
    hist[14] = dw;
}

void mat_bergstrom_boyce(const double* strain, const double* deps, double* stress, const double* f, double* hist,
                         const double* parm, double volume, double& decay, int& failed) {
    const double k = parm[197], lock = parm[7], beta0 = parm[29], w0 = parm[30];
    const int32_t mode = nint(parm[80]);
    const double ev = strain[0] + strain[1] + strain[2], sm = k * ev;
    if (hist[1] == 1.0 && mode < 2) {
        pressure_only(stress, sm);
        if (mode == 1) ++failed;
        return;
    }
    const NetworkA a = network_a_kinematics(f);
    // Network A softened by the fraction vf.
    const double vmax = parm[10];
    double vf = hist[0];
    const double dlam = std::max(a.lam - hist[2], 0.0);
    // The growth is proportional to the distance from vmax and counts increasing stretch alone, so
    // unloading does not soften further. The outer min catches an overshoot in a large step.
    vf = std::min(vf + (vmax - vf) * parm[8] * std::pow(a.lam / lock, parm[9]) * dlam, vmax);
    const double beta = linv(a.lam / lock, kLegacyCut);
    const double mu = parm[6] * (1.0 - vf);
    const double ca = a.j > 0.0 ? mu * beta / (a.j * a.lam * beta0) : 0.0;
    double d = hist[1];
    const double lfail = parm[21];
    // Unlike in the classic law, stretch and energy damage share one variable here: the energy
    // part below is added on top of this value.
    if (lfail > 1.0) d = std::min(std::max(d, (a.lam - 1.0) / (lfail - 1.0)), 1.0);
    double w = network_a_energy(mu, beta, a.lam, lock, beta0, w0) + 0.5 * sm * ev;
    const double dt = rglobal(w::dt);
    const double r = parm[18] > 0.0 ? std::exp(-dt / parm[18]) : 0.0;
    decay = r;
    // Network B.
    double de[6];
    deviatoric_increment(deps, de);
    const double epsv = hist[4], g0 = parm[11], xi = parm[12], b0 = parm[22], b1 = parm[23], b2 = parm[24];
    const double mexp = parm[17];
    // With b0 = 0 the flow stress hardens with the accumulated flow strain and takes the chain
    // stretch of network A instead of the argument. The first line keeps zero rates out of the
    // powers.
    auto flow_at = [&](double stretch, double rate) {
        if (g0 <= 0.0 || rate <= 0.0) return 0.0;
        if (b0 == 0.0) {
            if (mexp == 0.0) return 0.0;
            return std::pow(rate / (std::pow(a.lam - 1.0 + xi, parm[13]) * g0), 1.0 / mexp) *
                   (parm[14] + parm[15] * (1.0 - std::exp(-parm[16] * epsv)));
        }
        return b0 * std::pow(std::max(stretch - 1.0 + xi, 0.0), b1) * std::pow(rate / g0, b2);
    };
    NetworkB b;
    // parm[25] also decides what hist[6] to hist[11] mean: the elastic strain of network B if it
    // is set, otherwise the filtered strain rate.
    if (parm[25] != 0.0) {
        b = network_b(hist + 6, de, strain, parm[25], lock, beta0, kLegacyCut, dt, true, w, flow_at);
    } else {
        double* q = hist + 6;
        const double inv = 1.0 / std::max(dt, 1e-10);
        for (int c = 0; c < 6; ++c) q[c] = r * q[c] + (1.0 - r) * de[c] * inv;
        b.rate = std::sqrt(2.0 / 3.0 *
                           (q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + 2.0 * (q[3] * q[3] + q[4] * q[4] + q[5] * q[5])));
        if (b.rate > 0.0 && g0 > 0.0) {
            // The rate carries the factor 2/3 under its root, so tau / rate * q has the von Mises
            // stress flow_at.
            const double tau = 2.0 / 3.0 * flow_at(a.lam, b.rate);
            for (int c = 0; c < 6; ++c) b.stress[c] = tau / b.rate * q[c];
        }
    }
    const double dvisc = b.rate * dt;
    if (parm[20] != 0.0) d = std::min(d + std::max(largest_principal(b.stress) + sm, 0.0) * dvisc / parm[20], 1.0);
    assemble(stress, ca, a, b.stress, sm);
    if (d == 1.0 && mode < 2) {
        pressure_only(stress, sm);
        if (mode == 1) ++failed;
    }
    hist[0] = vf;
    hist[1] = d;
    hist[2] = a.lam;
    hist[4] = epsv + dvisc;
    hist[5] = w * volume;
}
