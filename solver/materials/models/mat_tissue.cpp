// Type 30, dispersed-fibre tissue on solids: nearly incompressible
// neo-Hookean matrix with one or two fibre families dispersed about their
// mean direction through a generalised structure tensor; exponential or
// crimped-fibre law. Elastic: the stress is formed afresh from F each step,
// in the unrotated frame of F = R U that the elements keep.
#include <algorithm>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/report/error.h"
#include "solver/util/math.h"

namespace {

int32_t nint(double x) { return static_cast<int32_t>(std::lround(x)); }

using Sym = double[6];  // 11, 22, 33, 12, 23, 13

// pair_i and pair_j turn a packed index into its tensor indices. Slot 4 is 23 and slot 5 is 13;
// the inverse in at() and the cofactors further down rely on that order.
int pair_i(int p) { return p < 3 ? p : (p == 3 ? 0 : (p == 4 ? 1 : 0)); }
int pair_j(int p) { return p < 3 ? p : (p == 3 ? 1 : 2); }
double at(const double* s, int i, int j) {
    if (i == j) return s[i];
    const int a = std::min(i, j), b = std::max(i, j);
    return a == 0 ? (b == 1 ? s[3] : s[5]) : s[4];
}

// Weights w1..w3 of the structure tensor.
void weights(const double* hist, const double* parm, double* w) {
    // With this flag the weights are the vector lengths that init_mat_tissue_dispersed saved in
    // hist[9] to hist[11]; otherwise they come from the dispersion parameters.
    if (nint(parm[22]) == 1) {
        w[0] = hist[9];
        w[1] = hist[10];
        w[2] = hist[11];
        return;
    }
    // The three weights sum to one. parm[6] = 0 gives e = 1 and weights 1, 0, 0, all fibres along
    // the mean direction; a large value tends to 0.5 there, with parm[7] splitting the other half.
    const double e = std::exp(-2.0 * parm[6] * parm[6]);
    w[0] = 0.5 * (1.0 + e);
    w[1] = parm[7] * 0.5 * (1.0 - e);
    w[2] = (1.0 - parm[7]) * 0.5 * (1.0 - e);
}

// Q h Q^T with the axes a, b, c of the state block as the columns of Q.
void structure(const double* hist, const double (&h)[3][3], double* out) {
    // The axes lie one after another in hist, so e[k][i] is component i of axis k.
    const double* e[3] = {hist, hist + 3, hist + 6};
    for (int p = 0; p < 6; ++p) {
        const int i = pair_i(p), j = pair_j(p);
        double s = 0.0;
        for (int k = 0; k < 3; ++k)
            for (int l = 0; l < 3; ++l) s += h[k][l] * e[k][i] * e[l][j];
        out[p] = s;
    }
}

// phi scales the fibre part of the stress. tau is the derivative of lam * phi with respect to the
// stretch lam and serves the stiffness; both laws must keep this relation.
struct Fibre {
    double phi = 0.0, tau = 0.0;
};

// At i4b = 1 the stress factor is zero and tau is a * b. Below one phi turns negative, as there is
// no cut-off for shortened fibres.
Fibre exponential_law(double i4b, double a, double b) {
    const double lam = std::sqrt(i4b), e = std::exp(b * (i4b - 1.0) / 2.0);
    return {a * (e - 1.0) / lam, a * b * lam * e};
}

Fibre crimped_law(double i4b, double h0, double r0, double ef) {
    constexpr double two_pi = 6.283185307179586, pi = 3.141592653589793, pi2 = 9.869604401089358;
    // Length of one helix turn of radius r0 and pitch h0. It straightens at the stretch ls = len /
    // h0: two_pi * r0 = 3 and h0 = 4 give len = 5 and ls = 1.25.
    const double len = std::sqrt((two_pi * r0) * (two_pi * r0) + h0 * h0);
    const double ls = len / h0, rho = len / pi;
    const double estar = ef / ((2.0 * rho * rho + 1.6248139657944163) * (len - h0) * h0 / (len * len) +
                               (h0 / len) * (h0 / len));
    const double lam = std::sqrt(i4b);
    // A straightened fibre is linear with modulus ef. Its second term is the stress reached at ls,
    // where the crimped branch has g = 1, so phi is continuous across the switch.
    if (lam >= ls) return {ef * (lam - ls) / lam + estar * (ls - 1.0) / (ls * lam), ef};
    const double ls2 = ls * ls, x = i4b;
    const double d = (75.95683520871486 * x + 3.0 * ls2) * (ls2 - x) * 3.0 * h0 * h0 +
                     (19.608813203268074 * x + 10.0 * ls2) * 78.95683520871486;
    const double p1 = 3035.134077879363 * ls2 * x * x + 273.348923230502 * ls2 * ls2 * x + 3.0 * ls2 * ls2 * ls2 +
                      2922.6988250662907 * x * x * x;
    const double p2 = 1152.743714927455 * ls2 * x + 10.0 * ls2 * ls2 + 754.5161031611868 * x * x;
    const double g = 59.21762640653615 * (38.47841760435743 * x + ls2) * lam / (ls * d);
    return {g * estar * (lam - 1.0) / x,
            estar * ((p1 * 18.0 * pi2 * h0 * h0 + p2 * 4675.636369632117) * (lam - 1.0) / (ls * d * d * lam) + g / x)};
}

}  // namespace

// Turns the two vectors in hist into an orthonormal frame and keeps their original lengths as
// weights. The lengths must be taken before normalising overwrites them, and the update reads the
// frame from hist[0] to hist[8].
void init_mat_tissue_dispersed(double* hist, const double* parm) {
    if (parm[19] == 0.0 && nint(parm[18]) > 1) korvane::error0(1030, -1, -1, -1, 104, 1);
    double a[3] = {hist[0], hist[1], hist[2]}, b[3] = {hist[3], hist[4], hist[5]};
    double la = 0.0, lb = 0.0;
    normalize(a, la);
    normalize(b, lb);
    // A zero vector defines no direction, so the global axes are used.
    if (la == 0.0 || lb == 0.0) {
        static constexpr double eye[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::copy_n(eye, 9, hist);
    } else {
        double c[3], bb[3], lc = 0.0;
        cross(a, b, c);
        normalize(c, lc);
        // b is rebuilt from c and a: the given b fixes just the plane and need not be
        // perpendicular to a.
        cross(c, a, bb);
        std::copy_n(a, 3, hist);
        std::copy_n(bb, 3, hist + 3);
        std::copy_n(c, 3, hist + 6);
    }
    // The third weight completes the sum to one.
    hist[9] = la;
    hist[10] = lb;
    hist[11] = 1.0 - la - lb;
}

void mat_tissue_dispersed(double* stress, const double* f, const double* u, const double* hist, const double* parm,
                          double& shear_acc, double& bulk_acc) {
    const double mu = parm[1], kappa = parm[8];
    const bool crimped = nint(parm[14]) == 1;
    const int families = nint(parm[18]) == 2 ? 2 : 1;
    // Two families at one angle are refused at start-up; never reached.
    if (families == 2 && parm[19] == 0.0) korvane::error0(1030, -1, -1, -1, 104, 1);
    double w[3];
    weights(hist, parm, w);
    double hs[2][6];
    if (families == 1) {
        const double h[3][3] = {{w[0], 0, 0}, {0, w[1], 0}, {0, 0, w[2]}};
        structure(hist, h, hs[0]);
    } else {
        const double s = std::sin(parm[19]), k = std::cos(parm[19]);
        for (int fam = 0; fam < 2; ++fam) {
            // The families are turned by the angle parm[19] to either side of the first axis
            // within the plane of the first two, so their off-diagonal terms differ in sign. At 45
            // degrees with weights 1, 0, 0 the diagonal holds 0.5, 0.5 and the off term is -0.5 or
            // +0.5.
            const double off = (fam == 0 ? (w[1] - w[0]) : (w[0] - w[1])) * s * k;
            const double h[3][3] = {{w[0] * k * k + w[1] * s * s, off, 0}, {off, w[0] * s * s + w[1] * k * k, 0}, {0, 0, w[2]}};
            structure(hist, h, hs[fam]);
        }
    }
    // Kinematics.
    double c[6];
    cauchygreenright(f, c);
    const double i1 = c[0] + c[1] + c[2];
    const double det = c[0] * (c[1] * c[2] - c[4] * c[4]) - c[3] * (c[3] * c[2] - c[4] * c[5]) +
                       c[5] * (c[3] * c[4] - c[1] * c[5]);
    // A collapsed or NaN deformation gives zero stress and returns before the roots and the
    // inverse. The stiffness accumulators are left untouched in this case.
    if (!(det > 0.0)) {
        for (int p = 0; p < 6; ++p) stress[p] = 0.0;
        return;
    }
    // det is J squared, so its inverse cube root is J to the power -2/3, the factor that removes
    // the volume change from the invariants.
    const double j = std::sqrt(det), j23 = 1.0 / std::cbrt(det);
    double ci[6];
    ci[0] = (c[1] * c[2] - c[4] * c[4]) / det;
    ci[1] = (c[0] * c[2] - c[5] * c[5]) / det;
    ci[2] = (c[0] * c[1] - c[3] * c[3]) / det;
    ci[3] = (c[4] * c[5] - c[3] * c[2]) / det;
    ci[4] = (c[3] * c[5] - c[0] * c[4]) / det;
    ci[5] = (c[3] * c[4] - c[1] * c[5]) / det;
    // Fibres: each family with its own invariant, regime and factors.
    Fibre fib[2];
    double i4[2] = {0.0, 0.0};
    for (int fam = 0; fam < families; ++fam) {
        const double* h = hs[fam];
        // The off-diagonal products count twice in the full contraction. In the undeformed state
        // this is the trace of the structure tensor, which is 1 when the weights sum to one, so
        // the fibres start without stress.
        i4[fam] = h[0] * c[0] + h[1] * c[1] + h[2] * c[2] + 2.0 * (h[3] * c[3] + h[4] * c[4] + h[5] * c[5]);
        const double i4b = j23 * i4[fam];
        fib[fam] = crimped ? crimped_law(i4b, parm[15], parm[16], parm[17]) : exponential_law(i4b, parm[15], parm[16]);
    }
    // Second Piola-Kirchhoff stress.
    double s[6];
    for (int p = 0; p < 6; ++p) {
        const double eye = p < 3 ? 1.0 : 0.0;
        s[p] = 2.0 * mu * j23 * (eye - i1 / 3.0 * ci[p]) + kappa * (j * j - 1.0) * ci[p];
        // Subtracting i4 / 3 times the inverse of C makes the fibre stress purely deviatoric in
        // the deformed state; the pressure comes from the kappa term alone.
        for (int fam = 0; fam < families; ++fam) s[p] += fib[fam].phi * j23 * (hs[fam][p] - i4[fam] / 3.0 * ci[p]);
    }
    // Cauchy stress in the unrotated frame: U S U / J.
    for (int p = 0; p < 6; ++p) {
        // With F = R U, pushing forward by U instead of F leaves the rotation out of the stress.
        const int a = pair_i(p), b = pair_j(p);
        double v = 0.0;
        for (int k = 0; k < 3; ++k)
            for (int l = 0; l < 3; ++l) v += at(u, a, k) * at(s, k, l) * at(u, l, b);
        stress[p] = v / j;
    }
    // Moduli for the time step.
    const double taumax = std::max(fib[0].tau, fib[1].tau);
    // This option uses the fibre stiffness and kappa directly and skips the tangent loop below.
    if (nint(parm[20]) == 1) {
        shear_acc = std::max(shear_acc, taumax);
        bulk_acc = std::max(bulk_acc, kappa);
        return;
    }
    auto sym_prod = [&](int p, int q) {
        const int i = pair_i(p), jj = pair_j(p), k = pair_i(q), l = pair_j(q);
        return 0.5 * (at(ci, i, k) * at(ci, jj, l) + at(ci, i, l) * at(ci, jj, k));
    };
    // Otherwise the stiffness is the largest entry of the material tangent, searched over its
    // upper triangle because it is symmetric. Starting from taumax and kappa keeps the result at
    // least as high as the short option.
    double dev_max = taumax, vol_max = kappa;
    for (int p = 0; p < 6; ++p)
        for (int q = p; q < 6; ++q) {
            const double cc = ci[p] * ci[q], odot = sym_prod(p, q);
            const double ip = p < 3 ? 1.0 : 0.0, iq = q < 3 ? 1.0 : 0.0;
            const double tvol = kappa * (2.0 * j * j - 1.0) * cc - 2.0 * kappa * (j * j - 1.0) * odot;
            double tdev = 4.0 / 3.0 * mu * j23 * (i1 * odot + i1 / 3.0 * cc - (ip * ci[q] + ci[p] * iq));
            for (int fam = 0; fam < families; ++fam) {
                const double* h = hs[fam];
                const double i4f = i4[fam], ph = fib[fam].phi, ta = fib[fam].tau;
                // Guards the division by i4f; the terms in ph below need no such test.
                if (i4f != 0.0)
                    tdev += (ta - ph) * j23 * (h[p] * h[q] / i4f - (h[p] * ci[q] + ci[p] * h[q]) / 3.0 + i4f / 9.0 * cc);
                tdev += 2.0 / 3.0 * ph * j23 * (i4f / 3.0 * cc - (h[p] * ci[q] + ci[p] * h[q]) + i4f * odot);
            }
            dev_max = std::max(dev_max, tdev);
            vol_max = std::max(vol_max, tvol);
        }
    shear_acc = std::max(shear_acc, dev_max);
    bulk_acc = std::max(bulk_acc, vol_max);
}
