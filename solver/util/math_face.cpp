/*
 * Evaluates the shape functions of triangular and quadrilateral faces and uses them to locate a
 * point relative to a curved face. face_parloc_point reads the face's nodes and type code from the
 * database and hands them to the triangle or quadrilateral search. Each search repeats one cycle:
 * shape functions at the current local coordinates, the residual between the offset surface point
 * and x, then a limited Newton-like step in two coordinates and the distance. An outside of 1e10
 * marks a search that gave no result, so callers must look at it before using the coordinates or
 * the distance.
 */
#include "solver/util/math_face.h"

#include <algorithm>
#include <cmath>

#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/util/math.h"

namespace {

// 1-D Lagrange polynomials and derivatives on nodes t[0..n-1].
void lagrange(const double* t, int n, double x, double* l, double* dl) {
    for (int i = 0; i < n; ++i) {
        double v = 1.0, d = 0.0;
        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            const double den = t[i] - t[j];
            // d must be updated before v, because the product rule needs the product of the
            // earlier factors. On nodes -1, 0, 1 with i = 1 and x = 0.5, d goes 1 then -1 and v
            // goes 1.5 then 0.75, matching 1 - x^2 and its slope -2x.
            d = d * (x - t[j]) / den + v / den;
            v *= (x - t[j]) / den;
        }
        l[i] = v;
        dl[i] = d;
    }
}

// Grid positions (i, j) of the face nodes of the 9- and 16-node quadrilaterals.
const int quad9_pos[9][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 0}, {2, 1}, {1, 2}, {0, 1}, {1, 1}};
// Corners come first, then the edge nodes going round the face, then the inner four. Entry 6, {3,
// 1}, is the node at (1, -1/3).
const int quad16_pos[16][2] = {{0, 0}, {3, 0}, {3, 3}, {0, 3}, {1, 0}, {2, 0}, {3, 1}, {3, 2},
                               {2, 3}, {1, 3}, {0, 2}, {0, 1}, {1, 1}, {2, 1}, {2, 2}, {1, 2}};

// Derivatives by the first coordinate fill dn[0..15] and by the second dn[16..31], whatever the
// node count, so n needs 16 places and dn 32. A null dn skips the derivatives.
void quad_values(double* n, double* dn, const double* c, int code) {
    for (int k = 0; k < 16; ++k) n[k] = 0.0;
    if (dn)
        for (int k = 0; k < 32; ++k) dn[k] = 0.0;
    const double x = c[0], y = c[1];
    const double xc = std::clamp(x, -1.0, 1.0), yc = std::clamp(y, -1.0, 1.0);
    if (code == 2) {
        const double sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
        for (int k = 0; k < 4; ++k) {
            n[k] = 0.25 * (1 + sx[k] * x) * (1 + sy[k] * y);
            if (dn) {
                // Outside the face the slopes are held at their edge values while the shape values
                // go on linearly. At y = 1.4 the slope by x is the one at y = 1.
                dn[k] = 0.25 * sx[k] * (1 + sy[k] * yc);
                dn[16 + k] = 0.25 * sy[k] * (1 + sx[k] * xc);
            }
        }
        return;
    }
    const bool bi = code == 4;
    const int m = bi ? 3 : 4;
    const double t3[3] = {-1, 0, 1}, t4[4] = {-1, -1.0 / 3.0, 1.0 / 3.0, 1};
    const double* t = bi ? t3 : t4;
    double lx[4], dlx[4], ly[4], dly[4];
    lagrange(t, m, x, lx, dlx);
    lagrange(t, m, y, ly, dly);
    const int cnt = bi ? 9 : 16;
    for (int k = 0; k < cnt; ++k) {
        const int i = bi ? quad9_pos[k][0] : quad16_pos[k][0];
        const int j = bi ? quad9_pos[k][1] : quad16_pos[k][1];
        n[k] = lx[i] * ly[j];
        if (dn) {
            dn[k] = dlx[i] * ly[j];
            dn[16 + k] = lx[i] * dly[j];
        }
    }
}

// Triangle shape functions of the three area coordinates; derivatives by
// L1, L2 with L3 dependent.
void tri_values(double* n, double* dn, const double* l, int code) {
    // The full length is cleared for every code, so n needs 10 places and dn 20 even for a 3-node
    // triangle; derivatives by L2 start at dn[10].
    for (int k = 0; k < 10; ++k) n[k] = 0.0;
    for (int k = 0; k < 20; ++k) dn[k] = 0.0;
    const double l1 = l[0], l2 = l[1], l3 = l[2];
    if (code == 1) {
        n[0] = l1;
        n[1] = l2;
        n[2] = l3;
        dn[0] = 1;
        dn[2] = -1;
        dn[11] = 1;
        dn[12] = -1;
        return;
    }
    if (code == 3) {
        n[0] = l1 * (2 * l1 - 1);
        n[1] = l2 * (2 * l2 - 1);
        n[2] = l3 * (2 * l3 - 1);
        n[3] = 4 * l1 * l2;
        n[4] = 4 * l2 * l3;
        n[5] = 4 * l3 * l1;
        // Derivatives at the coordinates clamped to [0, 1] and rescaled to sum 1.
        double c[3] = {std::clamp(l1, 0.0, 1.0), std::clamp(l2, 0.0, 1.0), std::clamp(l3, 0.0, 1.0)};
        const double s = c[0] + c[1] + c[2];
        if (s > 0)
            for (double& v : c) v /= s;
        // dN/dLa with L3 = 1 - L1 - L2
        const double d1[6] = {4 * c[0] - 1, 0, -(4 * c[2] - 1), 4 * c[1], -4 * c[1], 4 * (c[2] - c[0])};
        const double d2[6] = {0, 4 * c[1] - 1, -(4 * c[2] - 1), 4 * c[0], 4 * (c[2] - c[1]), -4 * c[0]};
        for (int k = 0; k < 6; ++k) {
            dn[k] = d1[k];
            dn[10 + k] = d2[k];
        }
        return;
    }
    // Cubic: corners, two nodes per edge (1-2, 2-3, 3-1, each from its first
    // corner), centre. Partial derivatives by (L1, L2, L3), then chained.
    double nn[10], p[10][3];
    const double L[3] = {l1, l2, l3};
    for (int i = 0; i < 3; ++i) {
        const double a = L[i];
        nn[i] = 0.5 * a * (3 * a - 1) * (3 * a - 2);
        for (int c = 0; c < 3; ++c) p[i][c] = 0;
        p[i][i] = 0.5 * (27 * a * a - 18 * a + 2);
    }
    const int edge[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (int e = 0; e < 3; ++e) {
        const int a = edge[e][0], b = edge[e][1];
        const double la = L[a], lb = L[b];
        const int k1 = 3 + 2 * e, k2 = 4 + 2 * e;
        // k1 is the node nearer corner a: at la = 2/3, lb = 1/3 it gives 4.5 * 2/9 * 1 = 1, while
        // k2 gives 0 there.
        nn[k1] = 4.5 * la * lb * (3 * la - 1);
        nn[k2] = 4.5 * la * lb * (3 * lb - 1);
        for (int c = 0; c < 3; ++c) p[k1][c] = p[k2][c] = 0;
        p[k1][a] = 4.5 * lb * (6 * la - 1);
        p[k1][b] = 4.5 * la * (3 * la - 1);
        p[k2][a] = 4.5 * lb * (3 * lb - 1);
        p[k2][b] = 4.5 * la * (6 * lb - 1);
    }
    nn[9] = 27 * l1 * l2 * l3;
    p[9][0] = 27 * l2 * l3;
    p[9][1] = 27 * l1 * l3;
    p[9][2] = 27 * l1 * l2;
    for (int k = 0; k < 10; ++k) {
        n[k] = nn[k];
        // Raising L1 lowers L3 by the same amount, so the partial by L3 is subtracted; the same
        // holds for L2.
        dn[k] = p[k][0] - p[k][2];
        dn[10 + k] = p[k][1] - p[k][2];
    }
}

}  // namespace

// coords[2] is overwritten from the first two, so only those two are input. Codes other than 1 and
// 3 are evaluated as the 10-node triangle.
void shapefun_tri(double* n, double* dn, double* coords, int code) {
    coords[2] = 1.0 - coords[0] - coords[1];
    tri_values(n, dn, coords, code == 1 || code == 3 ? code : 5);
}

void shapefun_quad(double* n, double* dn, const double* coords, int code) {
    quad_values(n, dn, coords, code == 2 || code == 4 ? code : 6);
}

void shapefun_quad2(double* n, const double* coords, int code) {
    quad_values(n, nullptr, coords, code == 2 || code == 4 ? code : 6);
}

// Area coordinates of x projected on the plane of a, b, c, with the unit normal in n and the
// height above each side in h. Returns twice the area. For a degenerate triangle it returns 0 and
// leaves l and h unwritten, so the caller must check before using them.
double triangle_area_coordinates(const double* a, const double* b, const double* c, const double* x, double* l,
                               double* n, double* h) {
    double e1[3], e2[3], e3[3], len;
    sub(c, b, e1);
    sub(a, c, e2);
    sub(b, a, e3);
    cross(e1, e2, n);
    normalize(n, len);
    // len is reused by the normalize calls below, so the doubled area has to be saved here.
    const double twice_area = len;
    const double le1 = std::sqrt(dot(e1, e1)), le2 = std::sqrt(dot(e2, e2)), le3 = std::sqrt(dot(e3, e3));
    if (twice_area == 0.0 || le1 == 0.0 || le2 == 0.0 || le3 == 0.0) return 0.0;
    h[0] = twice_area / le1;
    h[1] = twice_area / le2;
    h[2] = twice_area / le3;
    double m1[3], m2[3], d1[3], d2[3];
    cross(n, e1, m1);
    normalize(m1, len);
    cross(n, e2, m2);
    normalize(m2, len);
    sub(x, a, d1);
    sub(x, b, d2);
    // m1 lies in the plane and points from side bc towards a, so l[0] is 1 at a and falls to 0 on
    // that side. A part of x - a along n drops out of the product.
    l[0] = 1.0 + dot(m1, d1) / h[0];
    l[1] = 1.0 + dot(m2, d2) / h[1];
    l[2] = 1.0 - l[0] - l[1];
    return twice_area;
}

// Odd codes are triangles and even codes quadrilaterals; an unknown code counts as the 3-node or
// 4-node face.
int face_shape_node_count(int code) {
    if (code % 2 != 0) return code == 3 ? 6 : code == 5 ? 10 : 3;
    return code == 4 ? 9 : code == 6 ? 16 : 4;
}

void face_parloc_point_tri(const double* xyz, const double* x, const int* nodes, int code, double* coords,
                           double& distance, double& outside, int flag) {
    const int sc = (code == 1 || code == 3 || code == 5) ? code : 1;
    const int nn = face_shape_node_count(sc);
    distance = 0.0;
    coords[0] = coords[1] = coords[2] = 1.0 / 3.0;
    outside = 1e10;
    double X[10][3];
    for (int k = 0; k < nn; ++k)
        for (int c = 0; c < 3; ++c) X[k][c] = xyz[3 * (nodes[k] - 1) + c];
    double n[3], h[3], len;
    // The flat triangle of the corners supplies the starting coordinates and distance, and its
    // normal n enters the first residual.
    const double twice_area = triangle_area_coordinates(X[0], X[1], X[2], x, coords, n, h);
    if (twice_area == 0.0) {
        distance = 1e10;
        return;
    }
    const double area = 0.5 * twice_area;
    const double h1 = h[0], h2 = h[1], h3 = h[2];
    double d1[3];
    sub(x, X[0], d1);
    distance = dot(n, d1);
    const double cmax = std::max({coords[0], coords[1], coords[2]});
    const double cmin = std::min({coords[0], coords[1], coords[2]});
    // Too far off to be worth the search: coords and distance keep their flat-triangle values and
    // outside stays 1e10.
    if (cmax > 1.5 || cmin < -0.5 || std::fabs(distance) > std::max(h1, h2)) return;

    const double hmax = std::max({h1, h2, h3});
    double N[10], dN[20], r[3];
    auto residual = [&]() {
        for (int c = 0; c < 3; ++c) {
            double s = -x[c];
            for (int k = 0; k < nn; ++k) s += N[k] * (X[k][c] + distance * n[c]);
            r[c] = s;
        }
    };
    shapefun_tri(N, dN, coords, sc);
    residual();
    for (int pass = 1;; ++pass) {
        if (pass > 400) break;
        double jac[9], inv[9], det;
        double dx1[3] = {0, 0, 0}, dx2[3] = {0, 0, 0};
        for (int k = 0; k < nn; ++k)
            for (int c = 0; c < 3; ++c) {
                dx1[c] += dN[k] * X[k][c];
                dx2[c] += dN[10 + k] * X[k][c];
            }
        for (int c = 0; c < 3; ++c) {
            jac[c] = dx1[c];
            jac[3 + c] = dx2[c];
            // The third column must be the n that the last residual used, so it is copied before n
            // is replaced by the normal at the current point.
            jac[6 + c] = n[c];
        }
        cross(dx1, dx2, n);
        normalize(n, len);
        inv_3x3(jac, inv, det);
        double step[3];
        transform_vector(r, step, inv, 0);
        const double ps = std::sqrt(step[0] * step[0] + step[1] * step[1]);
        // A step longer than 0.5 in the local plane is shortened as a whole, distance part
        // included: (0.6, 0.8) has length 1 and is halved. The damping after 100, 200 and 300
        // passes is there to settle a search that swings to and fro.
        if (ps > 0.5)
            for (double& s : step) s *= 0.5 / ps;
        const double damp = pass > 300 ? 0.1 : pass > 200 ? 0.2 : pass > 100 ? 0.5 : 1.0;
        for (double& s : step) s *= damp;
        coords[0] -= step[0];
        coords[1] -= step[1];
        distance -= step[2];
        coords[2] = 1.0 - coords[0] - coords[1];
        // The comparisons are written in negated form so that a NaN, as from a singular Jacobian,
        // also counts as bad.
        bool bad = std::fabs(distance) > hmax || !(std::fabs(distance) <= hmax);
        for (int c = 0; c < 3; ++c)
            if (!(coords[c] >= -0.5 && coords[c] <= 1.5)) bad = true;
        if (bad) break;
        double s1[3], s2[3], s3[3], f1[3], f2[3], fn[3];
        for (int c = 0; c < 3; ++c) {
            // All three corners shift by the same vector, so fn is the normal of the plain corner
            // triangle. A negative product means the curved surface at this point faces the other
            // way, and the search is given up.
            s1[c] = X[0][c] + distance * n[c];
            s2[c] = X[1][c] + distance * n[c];
            s3[c] = X[2][c] + distance * n[c];
        }
        sub(s3, s2, f1);
        sub(s1, s3, f2);
        cross(f1, f2, fn);
        if (dot(fn, n) < 0.0) break;
        shapefun_tri(N, dN, coords, sc);
        residual();
        // The test is on the squared residual: an area of 100 allows |r| up to about 0.003.
        if (dot(r, r) <= 1e-7 * area) {
            if (flag == 1) {
                // With flag 1, outside is a length that includes the distance, so it is |distance|
                // for a point over the face. Otherwise it is the largest overshoot in area
                // coordinates and 0 over the face. Coordinates (1.1, -0.1, 0) with h2 = 10 and
                // distance 0 give 1 and 0.1.
                const double d = std::max({0.0, -coords[0] * h1, -coords[1] * h2, -coords[2] * h3});
                outside = std::sqrt(d * d + distance * distance);
            } else {
                outside = std::max({0.0, -coords[0], -coords[1], -coords[2]});
            }
            return;
        }
    }
    distance = 1e10;
    outside = 1e10;
}

void face_parloc_point_quad(const double* xyz, const double* x, const int* nodes, int code, double* coords,
                            double& distance, double& outside, int flag) {
    const int sc = (code == 2 || code == 4 || code == 6) ? code : 2;
    const int nn = face_shape_node_count(sc);
    coords[0] = coords[1] = coords[2] = 0.0;
    distance = 0.0;
    outside = 1e10;
    double X[16][3];
    for (int k = 0; k < nn; ++k)
        for (int c = 0; c < 3; ++c) X[k][c] = xyz[3 * (nodes[k] - 1) + c];
    double w1[3], w2[3];
    for (int c = 0; c < 3; ++c) {
        // w1 and w2 join the midpoints of opposite sides, whichever node count the face has. Their
        // lengths set the residual tolerance and the largest distance accepted, so both scale with
        // the face.
        w1[c] = 0.5 * (X[1][c] + X[2][c] - X[0][c] - X[3][c]);
        w2[c] = 0.5 * (X[2][c] + X[3][c] - X[0][c] - X[1][c]);
    }
    const double a1 = std::sqrt(dot(w1, w1)), a2 = std::sqrt(dot(w2, w2));
    const double tol = 1e-7 * a1 * a2;
    const double dmax = std::sqrt(a1 * a2);
    double N[16], dN[32], n[3], r[3], len;
    shapefun_quad(N, dN, coords, sc);
    auto derivs = [&](double* dx1, double* dx2) {
        for (int c = 0; c < 3; ++c) dx1[c] = dx2[c] = 0.0;
        for (int k = 0; k < nn; ++k)
            for (int c = 0; c < 3; ++c) {
                dx1[c] += dN[k] * X[k][c];
                dx2[c] += dN[16 + k] * X[k][c];
            }
    };
    auto residual = [&]() {
        for (int c = 0; c < 3; ++c) {
            double s = -x[c];
            for (int k = 0; k < nn; ++k) s += N[k] * (X[k][c] + distance * n[c]);
            r[c] = s;
        }
    };
    {
        double dx1[3], dx2[3];
        derivs(dx1, dx2);
        cross(dx1, dx2, n);
        normalize(n, len);
    }
    residual();
    int limited = 0;
    for (int pass = 1;; ++pass) {
        double dx1[3], dx2[3], jac[9], inv[9], det;
        derivs(dx1, dx2);
        cross(dx1, dx2, n);
        normalize(n, len);
        for (int c = 0; c < 3; ++c) {
            jac[c] = dx1[c];
            jac[3 + c] = dx2[c];
            jac[6 + c] = n[c];
        }
        inv_3x3(jac, inv, det);
        double step[3];
        transform_vector(r, step, inv, 0);
        const double limit = pass > 49 ? 0.1 : 0.5;
        const double ps = std::sqrt(step[0] * step[0] + step[1] * step[1]);
        if (ps > limit) {
            // The tenth step that needs shortening ends the search as failed.
            if (++limited >= 10) break;
            for (double& s : step) s *= limit / ps;
        }
        coords[0] -= step[0];
        coords[1] -= step[1];
        coords[2] = 0.0;
        distance -= step[2];
        // Written as a negated range test so that NaN coordinates leave the loop too.
        if (!(std::fabs(coords[0]) <= 1.5 && std::fabs(coords[1]) <= 1.5 && std::fabs(distance) <= dmax)) break;
        double c13[3], c24[3], cn[3];
        for (int c = 0; c < 3; ++c) {
            c13[c] = X[2][c] - X[0][c];
            c24[c] = X[3][c] - X[1][c];
        }
        // The cross product of the diagonals gives the normal of the corner quadrilateral; as for
        // triangles, a surface normal against it ends the search.
        cross(c13, c24, cn);
        if (dot(cn, n) < 0.0) break;
        // After a small step the derivatives of the earlier point are kept and only the values are
        // renewed, which saves work close to the solution. The residual needs the values alone, so
        // the convergence test is unaffected.
        if (ps > 0.05)
            shapefun_quad(N, dN, coords, sc);
        else
            shapefun_quad2(N, coords, sc);
        if (pass >= 101) break;
        residual();
        if (dot(r, r) <= tol) {
            // g1 and g2 are the overshoots past the range -1 to 1. Flag 1 scales them by a1 and a2
            // and adds the distance; otherwise the distance has no part and a point over the face
            // gives 0.
            const double g1 = std::max(std::fabs(coords[0]) - 1.0, 0.0);
            const double g2 = std::max(std::fabs(coords[1]) - 1.0, 0.0);
            if (flag == 1)
                outside = std::sqrt(g1 * a1 * g1 * a1 + g2 * a2 * g2 * a2 + distance * distance);
            else
                outside = std::sqrt(g1 * g1 + g2 * g2);
            return;
        }
    }
    distance = 1e10;
    outside = 1e10;
}

// face counts from 1, and x must hold three coordinates in the frame of the stored nodes. The
// return value repeats distance, sign included.
double face_parloc_point(const double* x, int face, double* coords, double& distance, double& outside, int flag) {
    int nodes[16];
    get_face_nodes(face, nodes);
    const int code = db_segment(ip_face_1)(6 * (face - 1) + 5);
    const double* xyz = db_segment(ip_node_coord).data();
    if (code % 2 != 0)
        face_parloc_point_tri(xyz, x, nodes, code, coords, distance, outside, flag);
    else
        face_parloc_point_quad(xyz, x, nodes, code, coords, distance, outside, flag);
    auto ext = db_segment(ip_face_ext);
    // The size test covers a segment that does not reach this face. The flip also applies after a
    // failed search, where distance may become -1e10, so failure has to be read from outside.
    if (face <= ext.size() && ext(face) == -1) distance = -distance;
    return distance;
}
