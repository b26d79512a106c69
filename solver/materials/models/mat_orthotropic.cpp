// Types 9 and 26, orthotropic elastic solids in fixed material axes (state
// variables at the type's texture location): type 9 transversely isotropic
// with a filtered viscous stress, ply failure indices and residual strength;
// type 26 orthotropic with damage from the normal strain along ply angles.
// Both compute the stress from the total strain. Type 25, a mixture of an
// elastic-plastic matrix with ductile damage and linear elastic fibres that
// follow the right stretch of the point.
#include <algorithm>
#include <cmath>

#include "solver/elements/element_tables.h"
#include "solver/materials/mat_models.h"
#include "solver/report/error.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/math_inline.h"

namespace {

// Turns a switch or count stored as a double in the parameter array into an int, so a value such
// as 1.9999999 still reads as 2.
int nint(double x) { return static_cast<int>(std::lround(x)); }

// Q^T T Q (into material axes) or Q T Q^T (back); tensor shears. The trace
// is kept exactly.
void rotate(const double* t, const double* q, double* out, bool into) {
    // The six components are ordered 11, 22, 33, 12, 23, 31, in the strain and stress vectors
    // alike.
    const double m[3][3] = {{t[0], t[3], t[5]}, {t[3], t[1], t[4]}, {t[5], t[4], t[2]}};
    // The rows of q are the material axes; swapping the indices gives the transpose, so one body
    // serves both directions and the way back undoes the way in.
    auto qq = [q, into](int r, int c) { return into ? q[3 * r + c] : q[3 * c + r]; };
    double a[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) a[r][c] = qq(r, 0) * m[0][c] + qq(r, 1) * m[1][c] + qq(r, 2) * m[2][c];
    auto o = [&](int r, int c) { return a[r][0] * qq(c, 0) + a[r][1] * qq(c, 1) + a[r][2] * qq(c, 2); };
    out[0] = o(0, 0), out[1] = o(1, 1), out[3] = o(0, 1), out[4] = o(1, 2), out[5] = o(2, 0);
    // The third normal component comes from the trace, which holds only while q is orthonormal. It
    // reads t after out[0] and out[1] are written, so out must not be the same array as t.
    out[2] = t[0] + t[1] + t[2] - out[0] - out[1];
}

// Stiffness of the compliance s (3x3 normal block) by its inverse.
void invert3(const double s[3][3], double c[3][3]) {
    const double det = s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) -
                       s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
                       s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
    // A singular compliance gives an all-zero stiffness, and so zero elastic stress, instead of a
    // division by zero.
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

// Halves the shears because rotate works on tensor components. This is why the shear moduli are
// stored doubled: 2G times the tensor shear equals G times the engineering shear.
void engineering_to_tensor(const double* e, double* t) {
    for (int i = 0; i < 3; ++i) t[i] = e[i];
    for (int i = 3; i < 6; ++i) t[i] = 0.5 * e[i];
}

}  // namespace

// ---------------------------------------------------------------- type 9

void init_mat_orthotropic(double* parm, const double* hist, double& bulk, double& viscous) {
    // Runs before the first stress call, since mat_orthotropic reads its stiffness from parm[23]
    // to parm[28], filled here. The moduli e1 and e2 must be nonzero, as the compliance divides by
    // them.
    const double e1 = parm[1], e2 = parm[2], g12 = parm[3], nu12 = parm[4], nu23 = parm[5];
    // Pairs the larger modulus with the larger Poisson ratio, giving a high estimate of the bulk
    // stiffness. With e1 = 140, e2 = 10 and ratios 0.3 and 0.4 it is 140 / (3 * 0.2) = 233. Both
    // ratios must stay below 0.5, where the divisor reaches zero.
    bulk = std::max(e1, e2) / (3.0 * (1.0 - 2.0 * std::max(nu12, nu23)));
    viscous = parm[0] * e2 > 0.0 ? parm[6] / std::sqrt(2.0 * parm[0] * e2) : 0.0;
    // A strength left at zero means no limit: 1e20 drives its failure ratio to practically zero
    // and keeps the later divisions defined. parm[12] is left out because it is a factor on the
    // shear term, where zero simply switches that term off.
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
    // The 2-3 plane is isotropic, so its shear modulus follows from e2 and nu23. For e2 = 10 and
    // nu23 = 0.25, G is 4 and 8 is stored.
    parm[28] = 2.0 * e2 / (2.0 * (1.0 + nu23));
    (void)hist;  // the material axes are checked by the caller (init_mat_main_2)
}

// Works in the material axes throughout and rotates back only at the end. The history holds the
// filtered strain rate in 0 to 5, the four failure indices in 6 to 9, the axes in 10 to 18 and the
// largest index in 19.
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
        // Exponential filter weight of the old rate. Without a relaxation time x is 0 and the
        // current rate is used directly; with one, a zero time step gives x = 1 and leaves the
        // stored rate unchanged.
        const double x = parm[7] != 0.0 ? std::exp(-dt / parm[7]) : 0.0;
        decay = x;
        for (int i = 0; i < 6; ++i) {
            hist[i] = (1.0 - x) * (dt > 0.0 ? de[i] / dt : 0.0) + x * hist[i];
            s[i] += visc * hist[i];
        }
    }
    const double xt = parm[8], xc = parm[9], yt = parm[10], yc = parm[11], beta = parm[12], sh = parm[13];
    const double tau = std::abs(s[3]);
    // The indices only grow, so failure is permanent even after unloading. The cap at 1 is what
    // lets the tests below compare with exactly 1.0.
    auto raise = [&](int k, double f) { hist[k] = std::max(hist[k], std::min(f, 1.0)); };
    // The sign of the fibre stress selects the index, and shear counts only in tension. With s[0]
    // = 800, xt = 1000, beta = 0.5, tau = 20 and sh = 40 the index is 0.64 + 0.25 = 0.89.
    if (s[0] > 0.0)
        raise(6, (s[0] / xt) * (s[0] / xt) + beta * tau / sh);
    else
        raise(7, (s[0] / xc) * (s[0] / xc));
    if (s[1] > 0.0) {
        raise(8, (s[1] / yt) * (s[1] / yt) + beta * tau / sh);
    } else if (s[1] < 0.0) {
        // The linear term makes pure transverse compression reach 1 exactly at s[1] = -yc. With yc
        // = 200 and sh = 50, a is 2 and the index is 4 + 3 * (-1) = 1.
        const double a = yc / (2.0 * sh);
        raise(9, (s[1] / (2.0 * sh)) * (s[1] / (2.0 * sh)) + (a * a - 1.0) * s[1] / yc + (tau / sh) * (tau / sh));
    }
    const double g = parm[15];
    const int mode = nint(parm[80]);
    // Fibre tension failure reduces the whole stress to the residual fraction g, and mode 1 also
    // reports the element as failed. Above mode 1 the index is still recorded but has no effect on
    // the stress.
    if (hist[6] == 1.0 && mode <= 1) {
        for (double& v : s) v *= g;
        if (mode == 1) element_failed = 1;
    }
    if (hist[7] == 1.0) {
        // For g between 0 and 1 the max reduces compression only: with g = 0.2, -500 becomes -100
        // while +500 stays. The min in the next block does the reverse for s[1], reducing tension
        // and keeping compression. The shear factors multiply when both blocks apply.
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
    // The compressive strain limit is negative, so dividing a negative strain by it gives a
    // positive damage value.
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
    (void)hist;  // the material axes are checked by the caller (init_mat_main_2)
}

// The history holds the damage in 0, the material axes in 1 to 9 and the strain energy density in
// 10. Damage is carried in d and written back at the end, or at once on the early exit.
void mat_ml_orthotropic(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                        const double* parm) {
    const int mode = nint(parm[13]);
    double d = hist[0];
    // A strain increment above 1 in any component counts as complete damage: the stress is zeroed
    // and the point returns before the elastic law sees the strain. The stored energy keeps its
    // last value.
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
        // At most seven angles are read, from parm[15] to parm[21]; the next entry, parm[22], is
        // already the viscosity.
        const int n = std::min(std::max(nint(parm[14]), 0), 7);
        for (int i = 0; i < n; ++i) {
            const double th = parm[15 + i];
            // Normal strain along a direction at th radians from axis 1 in the 1-2 plane. The
            // tensor shear enters with factor 1 since 2 sin cos equals sin(2 th). With e[0] =
            // 0.02, the rest zero and th at 45 degrees, et is 0.01.
            const double et = 0.5 * (e[0] + e[1]) + 0.5 * (e[0] - e[1]) * std::cos(2.0 * th) + e[3] * std::sin(2.0 * th);
            const double f = et > 0.0 ? et / parm[11] : et / parm[12];
            d = std::min(std::max(f, d), 1.0);
        }
    }
    const double c11 = parm[30], c22 = parm[31], c33 = parm[32], c12 = parm[33], c23 = parm[34], c13 = parm[35];
    // A fully damaged point in these modes keeps only a mean stress, from the mean strain and the
    // smallest normal stiffness, and carries no shear. In mode 2 damage is tracked without
    // changing the stress.
    if (mode <= 1 && d == 1.0) {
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
    // The shear products carry no factor 0.5 because each tensor shear occurs twice in the double
    // sum. The energy is taken before the viscous stress is added, so it is purely elastic.
    const double w = 0.5 * (e[0] * s[0] + e[1] * s[1] + e[2] * s[2]) + e[3] * s[3] + e[4] * s[4] + e[5] * s[5];
    rotate(s, q, stress, false);
    const double dt = rglobal(w::dt_critical);
    // Viscous stress of the strain rate, tensor shears: it turns with the frame.
    if (parm[22] != 0.0 && dt > 1e-20)
        for (int i = 0; i < 6; ++i) stress[i] += parm[22] * (i < 3 ? 1.0 : 0.5) * deps[i] / dt;
    hist[0] = d;
    hist[10] = w;
}

// ---------------------------------------------------------------- type 25

namespace {

// A zero vector is left as it is, so callers can receive a zero direction back.
void unit(double* v) {
    const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (n > 0.0)
        for (int i = 0; i < 3; ++i) v[i] /= n;
}

void cross3(const double* a, const double* b, double* c) {
    c[0] = a[1] * b[2] - a[2] * b[1];
    c[1] = a[2] * b[0] - a[0] * b[2];
    c[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace

// Without corners the normalised reference direction is used as it stands. Otherwise it is
// projected onto the largest face of the hexahedron and turned by alpha within that face.
void fibre_direction_orthotropic_2(const double* parm, const double (*corner)[3], double* a0) {
    double n0[3] = {parm[9], parm[10], parm[11]};
    unit(n0);
    if (corner == nullptr) {
        for (int i = 0; i < 3; ++i) a0[i] = n0[i];
        return;
    }
    const double alpha = parm[12] * 0.0174532925;
    // Starting below zero makes the first face always qualify; on equal sizes the earlier face is
    // kept.
    double best = -1.0, n[3] = {}, centre[3] = {};
    for (const auto& face : element_tables::hex_face) {
        const double* c1 = corner[face[0] - 1];
        const double* c2 = corner[face[1] - 1];
        const double* c3 = corner[face[2] - 1];
        const double* c4 = corner[face[3] - 1];
        // For a flat face the cross product of the two diagonals is normal to it, with twice its
        // area as length, so its length ranks the faces.
        const double d1[3] = {c3[0] - c1[0], c3[1] - c1[1], c3[2] - c1[2]};
        const double d2[3] = {c4[0] - c2[0], c4[1] - c2[1], c4[2] - c2[2]};
        double m[3];
        cross3(d1, d2, m);
        const double len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        if (len > best) {
            best = len;
            for (int i = 0; i < 3; ++i) {
                n[i] = m[i];
                centre[i] = 0.25 * (c1[i] + c2[i] + c3[i] + c4[i]);
            }
        }
    }
    unit(n);
    // Points the normal away from the reference point in parm[6] to parm[8]. Flipping n reverses
    // t1 but not t2, so this choice decides to which side a positive alpha turns the fibre.
    if ((centre[0] - parm[6]) * n[0] + (centre[1] - parm[7]) * n[1] + (centre[2] - parm[8]) * n[2] < 0.0)
        for (double& v : n) v = -v;
    double t1[3], t2[3];
    cross3(n0, n, t1);
    // t2 is the part of n0 lying in the face, and t1 is perpendicular to it with the same length.
    // Alpha = 0 therefore gives the projected reference direction and 90 degrees gives t1.
    cross3(n, t1, t2);
    for (int i = 0; i < 3; ++i) a0[i] = std::sin(alpha) * t1[i] + std::cos(alpha) * t2[i];
    unit(a0);
}

void init_mat_orthotropic_2(const double* parm, double* hist, double* stiff, int32_t element, int32_t family) {
    const double eta = parm[15], ef = parm[3];
    // Shear and bulk stiffness of the mixture, weighted by the fibre fraction eta. The first eight
    // nodes of a hexahedron then supply the corners, and the fibre direction goes to hist[3] to
    // hist[5].
    stiff[0] = (1.0 - eta) * parm[196] + 0.5 * eta * ef;
    stiff[1] = (1.0 - eta) * parm[197] + eta * ef / 3.0;
    if (element_tables::is_hex(family)) {
        int32_t nodes[64] = {};
        element_nodes(element, family, nodes);
        double corner[8][3];
        for (int j = 0; j < 8; ++j) {
            // Node numbers and database offsets both start at 1, so node 5 begins at offset 13.
            // The 64-bit product keeps large node numbers from overflowing.
            const double* x = db_span(ip_node_coord, 3 * (int64_t{nodes[j]} - 1) + 1, 3);
            for (int i = 0; i < 3; ++i) corner[j][i] = x[i];
        }
        fibre_direction_orthotropic_2(parm, corner, hist + 3);
    } else {
        fibre_direction_orthotropic_2(parm, nullptr, hist + 3);
    }
    // A reference direction along the face normal leaves no fibre direction;
    // the caller (init_mat_main_2) stops the run at the material's card.
}

// The matrix stress advances incrementally in hist[6] to hist[11], while the fibre stress is
// recomputed from the total stretch u. The history also holds plastic strain in 0, matrix damage
// in 1 and the broken-fibre flag in 2.
void mat_orthotropic_2(const double* strain, const double* deps, double* stress, double* hist, const double* u,
                       int& failed, const double* parm) {
    const double g = parm[196], bulk = parm[197];
    const double p = bulk * (strain[0] + strain[1] + strain[2]);
    double* sm = hist + 6;
    // The old mean stress is removed because p is rebuilt from the total strain; only the deviator
    // is carried forward. The shears use g rather than 2g since deps holds engineering shears.
    const double pm = (sm[0] + sm[1] + sm[2]) / 3.0;
    const double dv = (deps[0] + deps[1] + deps[2]) / 3.0;
    double s[6];
    for (int i = 0; i < 3; ++i) s[i] = sm[i] - pm + 2.0 * g * (deps[i] - dv);
    for (int i = 3; i < 6; ++i) s[i] = sm[i] + g * deps[i];
    const int lc = static_cast<int>(std::lround(parm[14]));
    double ep = hist[0], d = hist[1], sy = 0.0;
    load_curve(lc, ep, sy);
    const double q = std::sqrt(1.5 * (s[0] * s[0] + s[1] * s[1] + s[2] * s[2] +
                                      2.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5])));
    if (q > 1.0001 * sy) {
        // First estimate without hardening; r then corrects it with the curve's rise over that
        // estimate, which is exact for a straight curve. With 3g = 300, q = 130, sy = 100 and sy2
        // = 110, dep0 is 0.1, r is 0.75, dep is 0.075 and q returns to 107.5, the yield stress at
        // that strain.
        const double dep0 = (q - sy) / (3.0 * g);
        double sy2 = 0.0;
        load_curve(lc, ep + dep0, sy2);
        const double r = (q - sy) / ((q - sy) + (sy2 - sy));
        const double dep = dep0 * r;
        const double scale = (q - (q - sy) * r) / q;
        for (double& v : s) v *= scale;
        if (dep > 0.0) {
            ep += dep;
            if (parm[17] != 0.0) {
                double ev[3];
                mathk::eigval_3x3_symm(s, ev);
                // Adding p to the largest deviatoric eigenvalue gives the largest principal
                // stress. Only its tensile part drives damage, so plastic flow with no tensile
                // principal stress adds none.
                const double s1 = std::max({ev[0], ev[1], ev[2]}) + p;
                d += std::max(s1, 0.0) * dep / parm[17];
            }
            hist[0] = ep;
            hist[1] = d = std::min(d, 1.0);
        }
    }
    // Stores the matrix stress before the fibre share is mixed in, since the next step must start
    // from the matrix alone.
    for (int i = 0; i < 3; ++i) sm[i] = s[i] + p;
    for (int i = 3; i < 6; ++i) sm[i] = s[i];
    if (d >= 1.0) {
        // This clears the stored shears as well, so a fully damaged matrix begins each later step
        // without them.
        sm[3] = sm[4] = sm[5] = 0.0;
        if (parm[19] != 0.0) {
            ++failed;
            iglobal(w::topology_changed) = 1;
        }
    }
    double sf = 0.0, a[3] = {};
    if (hist[2] < 1.0) {
        const double* a0 = hist + 3;
        double v[3];
        // Applies the symmetric stretch to the initial fibre direction; the length of the result
        // is the fibre stretch lambda and its direction is the current fibre axis.
        v[0] = u[0] * a0[0] + u[3] * a0[1] + u[5] * a0[2];
        v[1] = u[3] * a0[0] + u[1] * a0[1] + u[4] * a0[2];
        v[2] = u[5] * a0[0] + u[4] * a0[1] + u[2] * a0[2];
        const double lambda = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (lambda > 0.0)
            for (int i = 0; i < 3; ++i) a[i] = v[i] / lambda;
        sf = parm[3] * (lambda - 1.0);
        // A failure stress left 0 means fibres that never break.
        if (parm[18] > 0.0 && sf > parm[18]) {
            // The flag is permanent, and clearing sf removes the fibre share in the very step in
            // which it breaks.
            hist[2] = 1.0;
            sf = 0.0;
        }
    }
    const double eta = parm[15], fm = 1.0 - eta, ff = eta * sf;
    // The fibre carries stress only along its axis a, which spreads over the components as sf
    // times a[i] a[j]. The matrix keeps its weight 1 - eta after the fibre breaks.
    stress[0] = fm * sm[0] + ff * a[0] * a[0];
    stress[1] = fm * sm[1] + ff * a[1] * a[1];
    stress[2] = fm * sm[2] + ff * a[2] * a[2];
    stress[3] = fm * sm[3] + ff * a[0] * a[1];
    stress[4] = fm * sm[4] + ff * a[1] * a[2];
    stress[5] = fm * sm[5] + ff * a[2] * a[0];
}
