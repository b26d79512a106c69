// Types 9 and 26, orthotropic elastic solids in fixed material axes (state
// variables at the type's texture location): type 9 transversely isotropic
// with a filtered viscous stress, ply failure indices and residual strength;
// type 26 orthotropic with damage from the normal strain along ply angles.
// Both compute the stress from the total strain.
#include <algorithm>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"

namespace {

int nint(double x) { return static_cast<int>(std::lround(x)); }

// Q^T T Q (into material axes) or Q T Q^T (back); tensor shears. The trace
// is kept exactly.
void rotate(const double* t, const double* q, double* out, bool into) {
    // Components are ordered 11, 22, 33, 12, 23, 31. Each triple of q is one material axis, and
    // the lambda below swaps the indices of q for the way back.
    const double m[3][3] = {{t[0], t[3], t[5]}, {t[3], t[1], t[4]}, {t[5], t[4], t[2]}};
    auto qq = [q, into](int r, int c) { return into ? q[3 * r + c] : q[3 * c + r]; };
    double a[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a[r][c] = qq(r, 0) * m[0][c] + qq(r, 1) * m[1][c] + qq(r, 2) * m[2][c];
    auto o = [&](int r, int c) { return a[r][0] * qq(c, 0) + a[r][1] * qq(c, 1) + a[r][2] * qq(c, 2); };
    out[0] = o(0, 0), out[1] = o(1, 1), out[3] = o(0, 1), out[4] = o(1, 2), out[5] = o(2, 0);
    // The third normal component closes the trace instead of being rotated, which is right only
    // while the axes in q are orthonormal. A trace of 6 with 1 and 2 already placed leaves 3.
    out[2] = t[0] + t[1] + t[2] - out[0] - out[1];
}

// Stiffness of the compliance s (3x3 normal block) by its inverse.
void invert3(const double s[3][3], double c[3][3]) {
    const double det = s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) -
                       s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
                       s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
    // A singular compliance gives an all-zero stiffness instead of a division by zero.
    const double inv = det != 0.0 ? 1.0 / det : 0.0;
    c[0][0] = (s[1][1] * s[2][2] - s[1][2] * s[2][1]) * inv;
    c[0][1] = (s[0][2] * s[2][1] - s[0][1] * s[2][2]) * inv;
    c[0][2] = (s[0][1] * s[1][2] - s[0][2] * s[1][1]) * inv;
    c[1][0] = (s[1][2] * s[2][0] - s[1][0] * s[2][2]) * inv;
    c[1][1] = (s[0][0] * s[2][2] - s[0][2] * s[2][0]) * inv;
    c[1][2] = (s[0][2] * s[1][0] - s[0][0] * s[1][2]) * inv;
    c[2][0] = (s[1][0] * s[2][1] - s[1][1] * s[2][0]) * inv;
    c[2][1] = (s[0][1] * s[2][0] - s[0][0] * s[2][1]) * inv;
    c[2][2] = (s[0][0] * s[1][1] - s[0][1] * s[1][0]) * inv;
}

// Tests only the first axis. Type 9 passes hist + 10 and type 26 passes hist + 1, where their axes
// begin.
void check_axes(const double* q) {
    // Without material directions the solid has no axes: the run stops.
    if (q[0] == 0.0 && q[1] == 0.0 && q[2] == 0.0) korvane::error0(0, 0, 0, 0, 105, 1);
}

// rotate needs tensor shears, so engineering shears are halved here; the stored shear stiffnesses
// are 2G to make up for it.
void engineering_to_tensor(const double* e, double* t) {
    for (int i = 0; i < 3; ++i) t[i] = e[i];
    for (int i = 3; i < 6; ++i) t[i] = 0.5 * e[i];
}

}  // namespace

// ---------------------------------------------------------------- type 9

void init_mat_orthotropic(double* parm, const double* hist, double& bulk, double& viscous) {
    const double e1 = parm[1], e2 = parm[2], g12 = parm[3], nu12 = parm[4], nu23 = parm[5];
    // Pairs the larger modulus with the larger Poisson ratio, which must stay below 0.5. Moduli
    // 100 and 10 with ratios 0.3 and 0.2 give 100 / 1.2, about 83.3.
    bulk = std::max(e1, e2) / (3.0 * (1.0 - 2.0 * std::max(nu12, nu23)));
    viscous = parm[0] * e2 > 0.0 ? parm[6] / std::sqrt(2.0 * parm[0] * e2) : 0.0;
    // A strength left at zero becomes huge, so ratios against it vanish and no division by zero
    // occurs. parm itself is changed, so this must run before the first stress call.
    for (int i : {8, 9, 10, 11, 13})
        if (parm[i] == 0.0) parm[i] = 1e20;
    const double s[3][3] = {{1.0 / e1, -nu12 / e1, -nu12 / e1},
                            {-nu12 / e1, 1.0 / e2, -nu23 / e2},
                            {-nu12 / e1, -nu23 / e2, 1.0 / e2}};
    double c[3][3];
    invert3(s, c);
    parm[23] = c[0][0];
    parm[24] = c[1][1];
    parm[25] = c[0][1];
    parm[26] = c[1][2];
    parm[27] = 2.0 * g12;
    // The 2-3 plane is isotropic, so its shear modulus follows from e2 and nu23: 26 and 0.3 give G
    // = 10, stored as 20.
    parm[28] = 2.0 * e2 / (2.0 * (1.0 + nu23));
    check_axes(hist + 10);
}

// The stress is built in material axes, viscous part included, then drives the failure indices, is
// reduced and is rotated back. hist[0] to hist[5] keep the filtered strain rate, hist[6] to
// hist[9] the indices.
void mat_orthotropic(const double* strain, const double* deps, double* stress, int& element_failed, double* hist,
                     const double* parm, double& decay) {
    const double* q = hist + 10;
    const double c11 = parm[23], c22 = parm[24], c12 = parm[25], c23 = parm[26], g12x2 = parm[27], g23x2 = parm[28];
    double t[6], e[6], s[6];
    engineering_to_tensor(strain, t);
    rotate(t, q, e, true);
    s[0] = c11 * e[0] + c12 * (e[1] + e[2]);
    s[1] = c12 * e[0] + c22 * e[1] + c23 * e[2];
    s[2] = c12 * e[0] + c23 * e[1] + c22 * e[2];
    s[3] = g12x2 * e[3];
    s[4] = g23x2 * e[4];
    s[5] = g12x2 * e[5];
    const double visc = parm[6], dt = rglobal(w::dt);
    decay = 0.0;
    if (visc != 0.0) {
        double dtn[6], de[6];
        engineering_to_tensor(deps, dtn);
        rotate(dtn, q, de, true);
        const double x = parm[7] != 0.0 ? std::exp(-dt / parm[7]) : 0.0;
        decay = x;
        for (int i = 0; i < 6; ++i) {
            // With a zero dt and a nonzero parm[7], x is 1 and the stored rate stays as it was. A
            // zero parm[7] switches the filter off.
            hist[i] = (1.0 - x) * (dt > 0.0 ? de[i] / dt : 0.0) + x * hist[i];
            s[i] += visc * hist[i];
        }
    }
    const double xt = parm[8], xc = parm[9], yt = parm[10], yc = parm[11], beta = parm[12], sh = parm[13];
    const double tau = std::abs(s[3]);
    // Indices never fall and are capped at exactly 1.0, which is why the equality tests below
    // work: a stress of 120 against a strength of 100 gives 1.44, stored as 1.0.
    auto raise = [&](int k, double f) { hist[k] = std::max(hist[k], std::min(f, 1.0)); };
    if (s[0] > 0.0)
        raise(6, (s[0] / xt) * (s[0] / xt) + beta * tau / sh);
    else
        raise(7, (s[0] / xc) * (s[0] / xc));
    if (s[1] > 0.0) {
        raise(8, (s[1] / yt) * (s[1] / yt) + beta * tau / sh);
    } else if (s[1] < 0.0) {
        const double a = yc / (2.0 * sh);
        // The linear term makes pure transverse compression reach 1 at yc: with yc = 40, sh = 10
        // and s[1] = -40, a is 2 and the sum is 4 - 3 = 1.
        raise(9, (s[1] / (2.0 * sh)) * (s[1] / (2.0 * sh)) + (a * a - 1.0) * s[1] / yc + (tau / sh) * (tau / sh));
    }
    const double g = parm[15];
    const int mode = nint(parm[80]);
    if (hist[6] == 1.0 && mode <= 1) {
        // The stress is rebuilt from total strain at each call, so g does not compound from step
        // to step.
        for (double& v : s) v *= g;
        if (mode == 1) element_failed = 1;
    }
    if (hist[7] == 1.0) {
        // For g between 0 and 1 this cuts compression only: with g = 0.1, -50 becomes -5 while +50
        // stays. The min for s[1] below does the reverse. Shear is scaled in both blocks, so it
        // can lose g twice.
        s[0] = std::max(g * s[0], s[0]);
        s[3] *= g;
    }
    if (hist[8] == 1.0 || hist[9] == 1.0) {
        s[1] = std::min(g * s[1], s[1]);
        s[3] *= g;
    }
    rotate(s, q, stress, false);
    hist[19] = std::max({hist[6], hist[7], hist[8], hist[9]});
}

// ---------------------------------------------------------------- type 26

void init_mat_ml_orthotropic(double* parm, const double* hist, double& viscous) {
    if (parm[11] == 0.0) parm[11] = 1e20;
    // The compressive limit is negative, so a compressive strain divided by it gives a positive
    // damage value.
    if (parm[12] == 0.0) parm[12] = -1e20;
    const double e1 = parm[1], e2 = parm[2], e3 = parm[6];
    const double emin = std::min({e1, e2, e3});
    viscous = parm[0] * emin > 0.0 ? parm[22] / std::sqrt(2.0 * parm[0] * emin) : 0.0;
    const double nu12 = parm[4], nu13 = parm[9], nu23 = parm[10];
    const double s[3][3] = {{1.0 / e1, -nu12 / e1, -nu13 / e1},
                            {-nu12 / e1, 1.0 / e2, -nu23 / e2},
                            {-nu13 / e1, -nu23 / e2, 1.0 / e3}};
    double c[3][3];
    invert3(s, c);
    parm[30] = c[0][0];
    parm[31] = c[1][1];
    parm[32] = c[2][2];
    parm[33] = c[0][1];
    parm[34] = c[1][2];
    parm[35] = c[0][2];
    parm[36] = 2.0 * parm[3];
    parm[37] = 2.0 * e2 / (2.0 * (1.0 + nu23));
    parm[38] = 2.0 * parm[7];
    // hist[0] holds the damage, so the nine axis components start one slot later.
    check_axes(hist + 1);
}

void mat_ml_orthotropic(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                        const double* parm) {
    const int mode = nint(parm[13]);
    double d = hist[0];
    // A strain increment component above 1 in size fails the point at once: stress is zero, damage
    // is full, and hist[10] keeps its last value.
    for (int i = 0; i < 6; ++i)
        if (std::abs(deps[i]) > 1.0) {
            for (int k = 0; k < 6; ++k) stress[k] = 0.0;
            hist[0] = 1.0;
            if (mode == 1) ++failed;
            return;
        }
    const double* q = hist + 1;
    double t[6], e[6], s[6];
    engineering_to_tensor(strain, t);
    rotate(t, q, e, true);
    if (d != 1.0 || mode == 2) {
        // The angles fill parm[15] to parm[21]; the cap of 7 keeps the loop from reading the
        // viscosity in parm[22] as an angle.
        const int n = std::min(std::max(nint(parm[14]), 0), 7);
        for (int i = 0; i < n; ++i) {
            const double th = parm[15 + i];
            // Normal strain along a direction th radians from axis 1 in the 1-2 plane. e[3] is a
            // tensor shear, so it enters without a half: e[0] = 0.02, e[1] = 0, e[3] = 0.01 at
            // pi/4 give 0.02.
            const double et = 0.5 * (e[0] + e[1]) + 0.5 * (e[0] - e[1]) * std::cos(2.0 * th) + e[3] * std::sin(2.0 * th);
            const double f = et > 0.0 ? et / parm[11] : et / parm[12];
            // Damage keeps its largest value over angles and steps, capped at exactly 1.0 for the
            // test below. A strain of -0.01 against a limit of -0.02 contributes 0.5.
            d = std::min(std::max(f, d), 1.0);
        }
    }
    const double c11 = parm[30], c22 = parm[31], c33 = parm[32], c12 = parm[33], c23 = parm[34], c13 = parm[35];
    if (mode <= 1 && d == 1.0) {
        // A fully damaged point carries only an equal normal stress, scaled by the smallest
        // diagonal stiffness: a strain sum of 0.03 and a stiffness of 1000 give 10.
        const double m = (e[0] + e[1] + e[2]) * std::min({c11, c22, c33}) / 3.0;
        s[0] = s[1] = s[2] = m;
        s[3] = s[4] = s[5] = 0.0;
        if (mode == 1) ++failed;
    } else {
        s[0] = c11 * e[0] + c12 * e[1] + c13 * e[2];
        s[1] = c12 * e[0] + c22 * e[1] + c23 * e[2];
        s[2] = c13 * e[0] + c23 * e[1] + c33 * e[2];
        s[3] = parm[36] * e[3];
        s[4] = parm[37] * e[4];
        s[5] = parm[38] * e[5];
    }
    // Elastic energy density, taken before the viscous stress is added. Shear terms lack the half
    // because each stands for two symmetric entries.
    const double w = 0.5 * (e[0] * s[0] + e[1] * s[1] + e[2] * s[2]) + e[3] * s[3] + e[4] * s[4] + e[5] * s[5];
    rotate(s, q, stress, false);
    const double dt = rglobal(w::dt_critical);
    if (parm[22] != 0.0 && dt > 1e-20)
        for (int i = 0; i < 6; ++i) stress[i] += parm[22] * deps[i] / dt;
    // Added in global axes, where deps already is; its engineering shears need no factor 2.
    hist[0] = d;
    hist[10] = w;
}
