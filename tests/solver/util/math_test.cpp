/*
 * Checks the 3x3 matrix, symmetric tensor, fitting and polar decomposition kernels against answers
 * worked out by hand or rebuilt from known parts. Matrices are flat column-major arrays of nine;
 * symmetric tensors are six values in the order xx, yy, zz, xy, yz, zx. Eigenvalues must be
 * computed before eigenvectors, which take them as input. The batch form of the polar
 * decomposition passes its state from stage to stage in one lanes object, in the order invariants,
 * angles, finish, and its results are compared with the one-point kernels run on the same input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "solver/util/math.h"
#include "solver/util/polar_lanes.h"

namespace {

// Column-major 3x3 from row-major literals.
std::vector<double> mat(std::initializer_list<double> rows) {
    // Expects nine literals, since the loop reads r[0] to r[8]. The second literal, row 0 column
    // 1, sits at r[1] and moves to m[3].
    std::vector<double> r(rows), m(9);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[3 * j + i] = r[3 * i + j];
    return m;
}

// Reads row i, column j of a column-major matrix: mel(m, 0, 2) is m[6].
double mel(const double* m, int i, int j) { return m[3 * j + i]; }

// Builds the rotation as c I + (1 - c) n n^T + s [n]x, which is a rotation only for a unit axis.
// For the z axis and angle 0.3 the rows are (c, -s, 0), (s, c, 0), (0, 0, 1). The axis (0.48, 0.6,
// 0.64) used below has squares 0.2304 + 0.36 + 0.4096 = 1.
std::vector<double> rot_axis_angle(const double* n, double a) {
    std::vector<double> r(9);
    const double c = std::cos(a), s = std::sin(a), t = 1 - c;
    const double x = n[0], y = n[1], z = n[2];
    const double rows[9] = {c + t * x * x, t * x * y - s * z, t * x * z + s * y,
                            t * x * y + s * z, c + t * y * y, t * y * z - s * x,
                            t * x * z - s * y, t * y * z + s * x, c + t * z * z};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[3 * j + i] = rows[3 * i + j];
    return r;
}

// Compares as many leading components as the list holds and leaves the rest of the array unread. A
// tolerance of 0 demands equal values, though +0 and -0 still match.
void expect_vec(const double* got, std::initializer_list<double> want, double tol, const char* what) {
    int k = 0;
    for (double w : want) {
        EXPECT_NEAR(got[k], w, tol) << what << " component " << k << " missed by " << got[k] - w;
        ++k;
    }
}

}  // namespace

TEST(VectorAlgebra, NormalizeCrossDot) {
    // The vector is normalized in place and its old length comes back through len, which starts at
    // -1 so that a call that leaves it alone is noticed.
    double v[3] = {3, 0, 4}, len = -1;
    normalize(v, len);
    expect_vec(v, {0.6, 0, 0.8}, 1e-15, "normalize");
    EXPECT_EQ(len, 5.0);
    // A zero vector has no direction: it must stay zero with length 0 instead of turning into
    // not-a-number through a division by zero.
    double z[3] = {0, 0, 0};
    normalize(z, len);
    expect_vec(z, {0, 0, 0}, 0, "zero vector");
    EXPECT_EQ(len, 0.0);
    const double ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0};
    double c[3];
    cross(ex, ey, c);
    expect_vec(c, {0, 0, 1}, 0, "x cross y");
    const double s[6] = {1, 2, 3, 4, 5, 6}, ones[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(dot6(s, ones), 21.0);
    EXPECT_TRUE(is_nan(std::nan("")));
    EXPECT_FALSE(is_nan(1.0));
    // Infinity is not a not-a-number, so a test for non-finite values in general would fail here.
    EXPECT_FALSE(is_nan(INFINITY));
}

TEST(VectorAlgebra, InverseAndDeterminant) {
    const auto sing = mat({1, 2, 3, 2, 4, 5, 3, 6, 7});  // columns 1 and 2 proportional
    // The determinant starts at 7, so the 0 expected below must have been written by the call. A
    // singular matrix yields an inverse of zeros.
    double inv[9], det = 7;
    inv_3x3(sing.data(), inv, det);
    EXPECT_EQ(det, 0.0);
    for (double x : inv) EXPECT_EQ(x, 0.0);
    const auto a = mat({4, 1, 2, 0, 3, 1, 1, 0, 5});
    inv_3x3(a.data(), inv, det);
    EXPECT_NEAR(det, determinant(a.data()), 1e-12);
    // Expansion along the first row: 60 + 1 - 6 = 55.
    EXPECT_NEAR(det, 4 * 15 - 1 * (-1) + 2 * (-3), 1e-12);
    double prod[9];
    matrix_multiplication(a.data(), inv, prod, 3, 3, 3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(mel(prod, i, j), i == j ? 1.0 : 0.0, 1e-14) << "A A^-1 at " << i << "," << j;
    // With the shears in the order xy, yz, zx, the 0.25 belongs at row 1 column 2 and the 1 at row
    // 0 column 2. Both determinants are 20.125; swapping the last two shears would change that.
    const double t[6] = {2, 3, 4, 0.5, 0.25, 1};
    const auto full = mat({2, 0.5, 1, 0.5, 3, 0.25, 1, 0.25, 4});
    EXPECT_NEAR(det_symm(t), determinant(full.data()), 1e-12);
}

TEST(VectorAlgebra, RotationsOfVectorsAndTensors) {
    const double n[3] = {1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)};
    const auto q = rot_axis_angle(n, 0.7);
    const double t[6] = {3, -1, 2, 0.5, 0.7, -0.2};
    double tp[6], back[6];
    // The last argument picks the direction: 1 undoes what 0 did, so the two calls together must
    // return the starting tensor.
    transform_tensor2(t, q.data(), tp, 0);
    transform_tensor2(tp, q.data(), back, 1);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(back[k], t[k], 1e-13) << "round trip component " << k;
    // Rotation keeps the invariants.
    EXPECT_NEAR(tp[0] + tp[1] + tp[2], 4.0, 1e-13);
    EXPECT_NEAR(det_symm(tp), det_symm(t), 1e-12);
    // Non-orthogonal Q: trace rule differs only in zz.
    const auto s = mat({1, 0.2, 0, 0, 2, 0, 0.3, 0, 1});
    double t2[6], t3[6];
    transform_tensor2(t, s.data(), t2, 0);
    transform_tensor3(t, s.data(), t3, 0);
    for (int k : {0, 1, 3, 4, 5}) EXPECT_NEAR(t2[k], t3[k], 1e-13) << "component " << k;
    EXPECT_GT(std::fabs(t2[2] - t3[2]), 1e-3);
    // Six-scalar form agrees.
    double xx, yy, zz, xy, yz, zx;
    transform_tensor(t, q.data(), xx, yy, zz, xy, yz, zx, 0);
    expect_vec(tp, {xx, yy, zz, xy, yz, zx}, 0, "transform_tensor");
    const double o[3] = {1, 2, 3};
    double xp[3];
    // The origin itself is the point being transformed, so the offset is zero and the result must
    // be exactly zero for both directions.
    for (int f : {0, 1}) {
        transform_coordinate(o, xp, o, q.data(), f);
        expect_vec(xp, {0, 0, 0}, 0, "origin maps to zero");
    }
    const double v[3] = {1, 0, 0};
    double vp[3], vb[3];
    transform_vector(v, vp, q.data(), 0);
    transform_vector(vp, vb, q.data(), 1);
    expect_vec(vb, {1, 0, 0}, 1e-15, "vector round trip");
}

TEST(VectorAlgebra, EffectiveMeasuresAndStrainIncrement) {
    const double hyd[6] = {1, 1, 1, 0, 0, 0}, shear[6] = {0, 0, 0, 1, 0, 0};
    // The expected numbers are sqrt(1.5 t:t) for the stress measure and sqrt(2/3 t:t) for the
    // strain rate, with shears counted twice in t:t. The mean is not removed: the hydrostatic
    // tensor gives 1.5 * 3 = 4.5 under the root, not zero, so callers pass a deviator if they want
    // the usual measure.
    EXPECT_NEAR(eff_mises(hyd), std::sqrt(4.5), 1e-15);
    EXPECT_NEAR(eff_mises(shear), std::sqrt(3.0), 1e-15);
    EXPECT_NEAR(eff_strain_rate(hyd), std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(eff_strain_rate(shear), std::sqrt(4.0 / 3.0), 1e-15);
    const double s[6] = {3, 1, 2, 0, 0, 0};
    // Largest minus smallest principal value: 3 - 1 = 2.
    EXPECT_NEAR(eff_tresca(s), 2.0, 1e-14);
    const double id[6] = {1, 1, 1, 0, 0, 0};
    double inc[6];
    // The arguments are the new stretch, the old stretch, then their inverses in the same order.
    strain_increment(id, id, id, id, inc);
    expect_vec(inc, {0, 0, 0, 0, 0, 0}, 0, "no stretch change");
    const double un[6] = {1.1, 1.2, 1.3, 0, 0, 0};
    // The inverses stay at identity although un is not, which leaves the plain difference of the
    // stretches: 1.1 - 1 = 0.1 and so on.
    strain_increment(un, id, id, id, inc);
    expect_vec(inc, {0.1, 0.2, 0.3, 0, 0, 0}, 1e-15, "normal stretch");
    // The shear of 0.05 is a tensor component; the increment reports engineering shear, twice as
    // large.
    const double g[6] = {1, 1, 1, 0.05, 0, 0};
    strain_increment(g, id, id, id, inc);
    expect_vec(inc, {0, 0, 0, 0.1, 0, 0}, 1e-15, "engineering shear");
}

TEST(Eigen, ValuesOfKnownTensors) {
    // The expected order is largest, smallest, middle, not a sorted one: diag(1, 2, 3) gives 3, 1,
    // 2, and the last case gives 3, -4, 1.
    struct Case {
        double t[6];
        double ev[3];
    } cases[] = {
        {{1, 2, 3, 0, 0, 0}, {3, 1, 2}},
        {{2, 2, 2, 0, 0, 0}, {2, 2, 2}},
        {{1, 1, 1, 1, 1, 1}, {3, 0, 0}},
        {{1, 1, 5, 0, 0, 0}, {5, 1, 1}},
        // xy block [[2,1],[1,2]] has 3 and 1; zz = -4
        {{2, 2, -4, 1, 0, 0}, {3, -4, 1}},
    };
    for (const auto& c : cases) {
        double ev[3];
        eigval_3x3_symm(c.t, ev);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(ev[k], c.ev[k], 1e-12) << "eigenvalue " << k << " of tensor " << c.t[0];
    }
}

TEST(Eigen, VectorsOfKnownTensors) {
    double ev[3], v[9];
    const double d123[6] = {1, 2, 3, 0, 0, 0};
    eigval_3x3_symm(d123, ev);
    eigvec_3x3_symm(d123, ev, v);
    // The vector of eigenvalue i occupies v[3 * i] to v[3 * i + 2]. The values are 3, 1, 2, so the
    // vectors are the z, x and y axes, and z cross x is y.
    expect_vec(v, {0, 0, 1, 1, 0, 0, 0, 1, 0}, 1e-12, "diag(1,2,3)");
    const double d222[6] = {2, 2, 2, 0, 0, 0};
    eigval_3x3_symm(d222, ev);
    eigvec_3x3_symm(d222, ev, v);
    // With three equal values no direction is preferred, and the coordinate axes are expected
    // exactly.
    expect_vec(v, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0, "diag(2,2,2)");
    // A general tensor (also repeated roots): T v = lambda v, orthonormal, right-handed.
    const double cases[][6] = {{1, 1, 5, 0, 0, 0}, {4, 1, -2, 2, -0.5, 1.5}, {1, 1, 1, 1, 1, 1}, {3, 3, 1, 1, 0, 0}};
    for (const auto& t : cases) {
        eigval_3x3_symm(t, ev);
        eigvec_3x3_symm(t, ev, v);
        const double full[3][3] = {{t[0], t[3], t[5]}, {t[3], t[1], t[4]}, {t[5], t[4], t[2]}};
        for (int i = 0; i < 3; ++i) {
            // Forms row r of T v and compares it with lambda v. This holds for either sign of a
            // vector and for whichever pair is chosen in the plane of a double root, so no
            // particular vectors are prescribed.
            for (int r = 0; r < 3; ++r) {
                double tv = 0;
                for (int c = 0; c < 3; ++c) tv += full[r][c] * v[3 * i + c];
                EXPECT_NEAR(tv, ev[i] * v[3 * i + r], 1e-9) << "T v - lambda v, vector " << i << " row " << r;
            }
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(dot(v + 3 * i, v + 3 * j), i == j ? 1.0 : 0.0, 1e-12);
        }
        double c[3];
        // The first two vectors fix the third, sign included. Orthonormality alone would also
        // accept a left-handed set.
        cross(v, v + 3, c);
        expect_vec(c, {v[6], v[7], v[8]}, 1e-12, "right-handed");
    }
}

TEST(Polar, DecompositionOfStretchAndRotation) {
    const double axis[3] = {0.48, 0.6, 0.64};
    const auto rot = rot_axis_angle(axis, 1.1);
    // A symmetric stretch with shears, so its principal axes are not the coordinate axes. F is
    // built as R U, and the decomposition has to find both factors again.
    const auto ust = mat({1.2, 0.1, 0.05, 0.1, 0.9, -0.02, 0.05, -0.02, 1.05});
    double f[9];
    matrix_multiplication(rot.data(), ust.data(), f, 3, 3, 3, 3);
    double r[9], u[6], ui[6];
    polar_decomposition(f, r, u, ui);
    // R^T R = I
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += mel(r, k, i) * mel(r, k, j);
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << "R^T R at " << i << "," << j;
        }
    EXPECT_NEAR(determinant(r), 1.0, 1e-12);
    // R U = F and U, R as built.
    const double uf[9] = {u[0], u[3], u[5], u[3], u[1], u[4], u[5], u[4], u[2]};
    double ru[9];
    matrix_multiplication(r, uf, ru, 3, 3, 3, 3);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(ru[k], f[k], 1e-12) << "R U - F at " << k;
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(r[k], rot[k], 1e-12) << "R at " << k;
    expect_vec(u, {1.2, 0.9, 1.05, 0.1, -0.02, 0.05}, 1e-12, "U");
    const double uif[9] = {ui[0], ui[3], ui[5], ui[3], ui[1], ui[4], ui[5], ui[4], ui[2]};
    double one[9];
    matrix_multiplication(uf, uif, one, 3, 3, 3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(mel(one, i, j), i == j ? 1.0 : 0.0, 1e-12);
    // Pure rotation: U = I, R = F.
    polar_decomposition(rot.data(), r, u, ui);
    expect_vec(u, {1, 1, 1, 0, 0, 0}, 1e-12, "U of a rotation");
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(r[k], rot[k], 1e-12);
    // Collapsed direction: stretch floored at 1e-20.
    const auto flat = mat({1, 0, 0, 0, 0, 0, 0, 0, 1});
    polar_decomposition(flat.data(), r, u, ui);
    expect_vec(u, {1, 1e-20, 1, 0, 0, 0}, 1e-30, "U of collapsed F");
    // Neighbouring doubles near 1e20 are 16384 apart, so 1e6 allows about 61 such steps.
    EXPECT_NEAR(ui[1], 1e20, 1e6);
    // The middle column of F is zero, and zero times the large inverse stretch is still zero. R
    // therefore keeps a zero column here and is not a rotation.
    expect_vec(r, {1, 0, 0, 0, 0, 0, 0, 0, 1}, 1e-15, "R of collapsed F");
}

TEST(Eigen, RotationAxisAndAngle) {
    struct Case {
        double n[3];
        double a;
    } cases[] = {{{0, 0, 1}, 0.3}, {{1, 0, 0}, -0.4}, {{0.6, 0, 0.8}, 2.5}, {{0.48, 0.6, 0.64}, -1.2}};
    for (const auto& c : cases) {
        const auto r = rot_axis_angle(c.n, c.a);
        double axis[3], angle;
        r_to_vector_and_angle(r.data(), axis, angle);
        // (n, a) and (-n, -a) are the same rotation.
        const double sgn = dot(axis, c.n) < 0 ? -1 : 1;
        EXPECT_NEAR(sgn * angle, c.a, 1e-12) << "angle";
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(sgn * axis[k], c.n[k], 1e-12) << "axis " << k;
    }
    const auto id = mat({1, 0, 0, 0, 1, 0, 0, 0, 1});
    // The identity has no axis of its own; the x axis with angle 0 is the agreed answer. The 9
    // shows that angle is written.
    double axis[3], angle = 9;
    r_to_vector_and_angle(id.data(), axis, angle);
    expect_vec(axis, {1, 0, 0}, 0, "identity axis");
    EXPECT_EQ(angle, 0.0);
}

TEST(Fits, LeastSquares) {
    const double xs[3] = {1.5, -2, 0.25};
    double a[15], b[5];
    const double pts[5][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {2, -1, 0.5}};
    for (int k = 0; k < 5; ++k) {
        // This solver takes its coefficients by rows, three values per point. The right side is
        // computed from xs, so the fit has no residual: the last point gives 3 + 2 + 0.125 =
        // 5.125.
        for (int c = 0; c < 3; ++c) a[3 * k + c] = pts[k][c];
        b[k] = dot(pts[k], xs);
    }
    for (int flag : {0, 1}) {
        double x[3];
        leastsquare2(a, x, b, 5, flag);
        expect_vec(x, {1.5, -2, 0.25}, 1e-12, "exact fit");
    }
    // Two points: minimum-norm solution with flag 1.
    const double a2[6] = {1, 1, 0, 1, -1, 0}, b2[2] = {2, 0};
    double x[3];
    leastsquare2(a2, x, b2, 2, 1);
    expect_vec(x, {1, 1, 0}, 1e-12, "minimum norm");
    // Without rows the result must be reset to zero; x still holds (1, 1, 0) from the call before.
    leastsquare2(a2, x, b2, 0, 1);
    expect_vec(x, {0, 0, 0}, 0, "no rows");
    // Columns of A, three rows.
    const double ac[9] = {1, 0, 1, 0, 1, 1, 2, 1, 0};  // columns (1,0,1), (0,1,1), (2,1,0)
    double rhs[3];
    const double sol[3] = {1, 2, -1};
    // Here the matrix is stored by columns, unlike for leastsquare2 above. The right side comes to
    // (-1, 1, 3).
    for (int r = 0; r < 3; ++r) rhs[r] = ac[r] * sol[0] + ac[3 + r] * sol[1] + ac[6 + r] * sol[2];
    leastsquare(ac, x, rhs, 3, 3);
    expect_vec(x, {1, 2, -1}, 1e-12, "n = 3");
    const double rhs2[3] = {1, 2, 3};  // overdetermined, two columns
    // With two columns only the first six values of ac belong to the matrix, and x[2] is not
    // compared.
    leastsquare(ac, x, rhs2, 3, 2);
    // normal equations [[2,1],[1,2]] x = [4,5] -> x = (1, 2)
    expect_vec(x, {1, 2}, 1e-12, "n = 2");
}

TEST(FitsDeathTest, LeastSquaresRefusesOtherColumnCounts) {
    const double a[12] = {}, b[3] = {};
    double x[4];
    // The call ends the process with code 1. The death test runs it in a child process, so the
    // test program itself goes on.
    EXPECT_EXIT(leastsquare(a, x, b, 3, 4), ::testing::ExitedWithCode(1), "");
}

TEST(SpecialFunctions, InverseErrorFunctionAndCubicRoot) {
    EXPECT_EQ(inverf(0.0), 0.0);
    EXPECT_NEAR(inverf(std::erf(0.5)), 0.5, 1e-12);
    EXPECT_NEAR(inverf(-std::erf(0.3)), -0.3, 1e-12);
    // The tolerance is looser at 1.2 than at the smaller arguments above.
    EXPECT_NEAR(inverf(std::erf(1.2)), 1.2, 1e-6);
    // The exact inverse at 1 is infinite; the function returns a finite value there.
    EXPECT_NEAR(inverf(1.0), 2.1298, 1e-3);
    // The coefficients run from the cubic term down. The first case has roots 1, 2, 3 and yields
    // 3. The second has only -1, -2, -3, and -1e20 stands for no positive root. The third has -1,
    // 0.5 and 2. The last two have a single real root, 1.
    struct Case {
        double a, b, c, d, root;
    } cases[] = {{1, -6, 11, -6, 3}, {1, 6, 11, 6, -1e20}, {2, -3, -3, 2, 2}, {1, 0, 1, -2, 1}, {1, 0, 0, -1, 1}};
    for (const auto& c : cases)
        EXPECT_NEAR(cubic_root_max(c.a, c.b, c.c, c.d), c.root, 1e-12)
            << "cubic " << c.a << " " << c.b << " " << c.c << " " << c.d;
}

TEST(Eigen, LargestQuadraticForm) {
    const auto d = mat({1, 0, 0, 0, 5, 0, 0, 0, 2});
    EXPECT_EQ(max_inner_product(d.data()), 5.0);
    const auto m = mat({2, 1, 0, 1, 2, 0, 0, 0, 1});  // largest eigenvalue 3
    // The largest value lies along (1, 1, 0), between the coordinate axes, and is matched only to
    // 5e-3, while the diagonal matrix above must give 5 exactly.
    EXPECT_NEAR(max_inner_product(m.data()), 3.0, 5e-3);
}

// The point-batch form gives the bits of the one-point kernels, also where
// they branch: equal stretches, a collapsed direction, a not-a-number
// (which stays one, whatever its sign bit).
TEST(Polar, LanesGiveTheBitsOfOnePoint) {
    const double axis[3] = {0.48, 0.6, 0.64};
    const auto rot = rot_axis_angle(axis, 2.3);
    std::vector<std::vector<double>> fs = {
        mat({1, 0, 0, 0, 1, 0, 0, 0, 1}),
        rot,
        mat({1.2, 0.1, 0.05, 0.1, 0.9, -0.02, 0.05, -0.02, 1.05}),
        mat({1.1, 0, 0, 0, 1.1, 0, 0, 0, 0.95}),
        mat({0.97, 0, 0, 0, 1.02, 0, 0, 0, 1.02}),
        mat({1, 0, 0, 0, 0, 0, 0, 0, 1}),
        mat({1, 0, 0, 0, std::nan(""), 0, 0, 0, 1}),
        mat({1.001, 0, 0, 0, 1, 0, 0, 0, 1}),
    };
    // The fixed seed makes the same tensors come up in each run.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> d(-0.2, 0.2);
    for (int k = 0; k < 120; ++k) {
        std::vector<double> f(9);
        // Indices 0, 4 and 8 are the diagonal, so f is the identity plus noise. One case in three
        // has noise of at most 2e-8, which makes the three stretches nearly equal.
        for (int i = 0; i < 9; ++i) f[i] = (i % 4 == 0 ? 1.0 : 0.0) + d(gen) * (k % 3 == 0 ? 1e-7 : 1.0);
        double rf[9];
        matrix_multiplication(rot.data(), f.data(), rf, 3, 3, 3, 3);
        fs.emplace_back(rf, rf + 9);
    }
    const auto bits_equal = [](double a, double b) {
        // Comparing bytes tells +0 from -0, which == would not. Two not-a-numbers pass whatever
        // their bits.
        return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
    };
    for (std::size_t first = 0; first < fs.size(); first += 8) {
        mathk::PolarLanes<8> b;
        double u_old[8][6], ui_old[8][6];
        for (int l = 0; l < 8; ++l) {
            // The index is clamped so that a last, partly filled batch would repeat the final
            // case. Here 8 listed and 120 random cases fill 16 batches exactly.
            const auto& f = fs[std::min(first + l, fs.size() - 1)];
            for (int k = 0; k < 9; ++k) b.f[k][l] = f[k];
            for (int k = 0; k < 6; ++k) {
                // The old stretch and its inverse are drawn separately and are not inverses of
                // each other. That does no harm, because only the equality of the two computations
                // is tested.
                u_old[l][k] = (k < 3 ? 1.0 : 0.0) + 0.01 * d(gen);
                ui_old[l][k] = (k < 3 ? 1.0 : 0.0) + 0.01 * d(gen);
                // The batch is indexed by component and then lane, the one-point arrays by lane
                // and then component.
                b.u_old[k][l] = u_old[l][k];
                b.ui_old[k][l] = ui_old[l][k];
            }
        }
        // The three stages share no argument but b, so their order matters: what one stage hands
        // to the next travels inside it.
        mathk::polar_lanes_invariants(b);
        mathk::polar_lanes_angles(b);
        mathk::polar_lanes_finish(b);
        for (int l = 0; l < 8; ++l) {
            double f[9], r[9], u[6], ui[6], de[6];
            for (int k = 0; k < 9; ++k) f[k] = b.f[k][l];
            polar_decomposition(f, r, u, ui);
            strain_increment(u, u_old[l], ui, ui_old[l], de);
            const std::size_t at = first + l;
            for (int k = 0; k < 9; ++k) EXPECT_TRUE(bits_equal(b.r[k][l], r[k])) << "R " << k << " of case " << at;
            for (int k = 0; k < 6; ++k) {
                EXPECT_TRUE(bits_equal(b.u[k][l], u[k])) << "U " << k << " of case " << at;
                EXPECT_TRUE(bits_equal(b.ui[k][l], ui[k])) << "U^-1 " << k << " of case " << at;
                EXPECT_TRUE(bits_equal(b.de[k][l], de[k])) << "increment " << k << " of case " << at;
            }
        }
    }
}

// cos(acos(c) / 3) and sin(acos(c) / 3) without library calls: a few ulp of
// the exact values over the whole range, exact where the arc ends.
TEST(Polar, ThirdOfTheArcWithinRoundOff) {
    const auto ulps = [](double a, long double exact) {
        // Measures the error in units of the spacing of doubles just above the exact value. An
        // exact zero has no useful spacing, so there only a zero result passes and anything else
        // counts as 1e9.
        const double e = static_cast<double>(exact);
        const double step = std::nextafter(std::fabs(e), 2.0) - std::fabs(e);
        return e == 0.0 ? (a == 0.0 ? 0.0 : 1e9) : std::fabs(a - e) / step;
    };
    // The listed values crowd towards -1 and 1, where the arc cosine is steepest: at 1 - 1e-12 the
    // arc is already about 1.4e-6.
    std::vector<double> cs = {-1.0, 1.0, 0.0, -0.5, 0.5, std::nextafter(1.0, 0.0), std::nextafter(-1.0, 0.0),
                              1.0 - 1e-12, -1.0 + 1e-12, 1.0 - 1e-6, -1.0 + 1e-6, 0.9999, -0.9999};
    std::mt19937_64 gen(3);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (int k = 0; k < 200000; ++k) cs.push_back(d(gen));
    double worst_c = 0.0, worst_s = 0.0;
    for (const double c : cs) {
        double cu = 0.0, su = 0.0;
        mathk::third_arc(c, cu, su);
        // The reference is computed in long double, so that its own rounding matters little where
        // that type is wider than double.
        const long double a = std::acos(static_cast<long double>(c)) / 3.0L;
        worst_c = std::max(worst_c, ulps(cu, std::cos(a)));
        worst_s = std::max(worst_s, ulps(su, std::sin(a)));
        // An assertion stops at the first bad value instead of reporting up to 200000 of them.
        ASSERT_LE(ulps(cu, std::cos(a)), 2.0) << "cos at c = " << c;
        ASSERT_LE(ulps(su, std::sin(a)), 4.0) << "sin at c = " << c;
    }
    double cu = 0.0, su = 0.0;
    mathk::third_arc(1.0, cu, su);
    EXPECT_EQ(cu, 1.0);
    EXPECT_EQ(su, 0.0);
    mathk::third_arc(-1.0, cu, su);
    // The arc at -1 is pi, and a third of it is 60 degrees: cosine 0.5, sine sqrt(3) / 2.
    EXPECT_EQ(cu, 0.5);
    EXPECT_NEAR(su, std::sqrt(3.0) / 2.0, 2e-16);
    RecordProperty("worst_cos_ulp", std::to_string(worst_c));
    RecordProperty("worst_sin_ulp", std::to_string(worst_s));
}

// F = R U for rotations of 0, 90 and 180 degrees about skewed axes and
// stretches that are distinct, nearly repeated, repeated in pairs (the arc's
// cosine at +1 and -1) and all equal, plus a mirrored and a collapsed
// direction: the one-point kernel gives R and U back, and the point batch
// gives its bits.
TEST(Polar, RotatedStretchesComeBackOnOnePointAndInLanes) {
    const double pi = std::acos(-1.0);
    // The axes have unit length, as rot_axis_angle needs. At the angle pi the matrix is 2 n n^T -
    // I, which is symmetric.
    struct Rotation {
        double axis[3], angle;
    } rotations[] = {{{1, 0, 0}, 0.0}, {{0.48, 0.6, 0.64}, pi / 2}, {{-0.36, 0.48, 0.8}, pi}, {{0.6, -0.8, 0.0}, pi}};
    // Near a double root the invariants give the eigenvalues to about the
    // square root of the round-off (splits of up to 1e-9 in U here).
    struct Stretch {
        const char* name;
        double u[6];  // xx yy zz xy yz zx
        double tol_u, tol_r;
    } stretches[] = {
        {"distinct with shear", {1.2, 0.9, 1.05, 0.1, -0.02, 0.05}, 1e-13, 1e-12},
        {"nearly repeated", {1.1, 1.1 + 1e-9, 0.95, 0, 0, 0}, 2e-9, 2e-9},
        {"two equal, third smaller (c = 1)", {1.1, 1.1, 0.95, 0, 0, 0}, 2e-9, 2e-9},
        {"two equal, third larger (c = -1)", {0.97, 1.02, 1.02, 0, 0, 0}, 2e-9, 2e-9},
        {"two equal off the axes", {1.05, 1.05, 1.0, 0.05, 0, 0}, 2e-9, 2e-9},
        {"all equal", {1.02, 1.02, 1.02, 0, 0, 0}, 2e-9, 2e-9},
        {"tiny strain", {1.0 + 1e-7, 1.0 - 2e-7, 1.0 + 5e-8, 3e-8, 0, 0}, 1e-13, 1e-9},
    };
    std::vector<std::vector<double>> fs;
    std::vector<std::string> names;
    for (const auto& rt : rotations)
        for (const auto& st : stretches) {
            // F is R times U, so the factors put in are also the answers expected back.
            const auto rot = rot_axis_angle(rt.axis, rt.angle);
            const auto uf = mat({st.u[0], st.u[3], st.u[5], st.u[3], st.u[1], st.u[4], st.u[5], st.u[4], st.u[2]});
            std::vector<double> f(9);
            matrix_multiplication(rot.data(), uf.data(), f.data(), 3, 3, 3, 3);
            double r[9], u[6], ui[6];
            polar_decomposition(f.data(), r, u, ui);
            const std::string what = std::string(st.name) + ", angle " + std::to_string(rt.angle);
            for (int k = 0; k < 6; ++k) EXPECT_NEAR(u[k], st.u[k], st.tol_u) << "U " << k << ": " << what;
            for (int k = 0; k < 9; ++k) EXPECT_NEAR(r[k], rot[k], st.tol_r) << "R " << k << ": " << what;
            // The lists fs and names grow together, so one index serves both in the batch loop
            // below.
            fs.push_back(f);
            names.push_back(what);
        }
    // Mirrored: U keeps the stretch, R takes the reflection; collapsed: the
    // stretch floor.
    fs.push_back(mat({-1.1, 0, 0, 0, 0.9, 0, 0, 0, 1.0}));
    names.push_back("mirrored");
    fs.push_back(mat({0, 0, 0, 0, 1.2, 0, 0, 0, 0.9}));
    names.push_back("collapsed");
    {
        double r[9], u[6], ui[6];
        // The last two entries are addressed by position: mirrored first, then collapsed. Anything
        // appended after them would shift these checks.
        polar_decomposition(fs[fs.size() - 2].data(), r, u, ui);
        expect_vec(u, {1.1, 0.9, 1.0, 0, 0, 0}, 1e-15, "U of a mirrored F");
        // The stretch stays positive at 1.1, so R has -1.1 / 1.1 = -1 in xx and its determinant is
        // -1.
        EXPECT_NEAR(determinant(r), -1.0, 1e-15);
        polar_decomposition(fs.back().data(), r, u, ui);
        expect_vec(u, {1e-20, 1.2, 0.9, 0, 0, 0}, 1e-15, "U of a collapsed F");
    }
    for (std::size_t first = 0; first < fs.size(); first += 8) {
        mathk::PolarLanes<8> b;
        for (int l = 0; l < 8; ++l) {
            // Four rotations times seven stretches plus two make 30 cases. The fourth batch starts
            // at 24, so its lanes 6 and 7 repeat case 29.
            const auto& f = fs[std::min(first + l, fs.size() - 1)];
            for (int k = 0; k < 9; ++k) b.f[k][l] = f[k];
            // The increment is not checked here, but the old stretches it is formed from still get
            // defined values: the identity.
            for (int k = 0; k < 6; ++k) b.u_old[k][l] = b.ui_old[k][l] = k < 3 ? 1.0 : 0.0;
        }
        mathk::polar_lanes_invariants(b);
        mathk::polar_lanes_angles(b);
        mathk::polar_lanes_finish(b);
        // The second condition skips the repeated lanes, for which names has no entry.
        for (int l = 0; l < 8 && first + l < fs.size(); ++l) {
            double r[9], u[6], ui[6];
            polar_decomposition(fs[first + l].data(), r, u, ui);
            // Unlike the bit comparison above, this accepts +0 against -0 and would fail on a
            // not-a-number.
            for (int k = 0; k < 9; ++k) EXPECT_EQ(b.r[k][l], r[k]) << "R " << k << ": " << names[first + l];
            for (int k = 0; k < 6; ++k) EXPECT_EQ(b.u[k][l], u[k]) << "U " << k << ": " << names[first + l];
            for (int k = 0; k < 6; ++k) EXPECT_EQ(b.ui[k][l], ui[k]) << "U^-1 " << k << ": " << names[first + l];
        }
    }
}
