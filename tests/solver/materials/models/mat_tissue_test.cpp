// Dispersed-fibre tissue (30): the neo-Hookean matrix and an exponential
// fibre family against their energies in uniaxial and equibiaxial stretch, a
// stressed rigid rotation, two families in turned axes, and two crimped
// families each in its own regime.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "solver/util/math_inline.h"
#include "tests/solver/matrix3_support.h"

namespace {

using matrix3::diag;
using matrix3::Mat;
using matrix3::mul;
using Record = std::array<double, 200>;
using Tensor = std::array<double, 6>;
using State = std::array<double, 12>;

constexpr double kMu = 1e5, kKappa = 1e8;

Record tissue(double a = 0.0, double b = 0.0) {
    Record p{};
    p[0] = 1000;
    p[1] = kMu;
    p[6] = 0.0;  // zeta: all fibres along axis a
    p[8] = kKappa;
    p[15] = a;
    p[16] = b;
    p[18] = 1;
    p[20] = 1;
    return p;
}

State axes(const Mat& q) {
    State h{};
    for (int i = 0; i < 6; ++i) h[i] = q[i];
    return h;
}

Tensor stress_of(const Mat& f, State h, const Record& p) {
    init_mat_tissue_dispersed(h.data(), p.data());
    double r[9], u[6], ui[6];
    mathk::polar_decomposition(f.data(), r, u, ui);
    Tensor s{};
    double g = 0.0, k = 0.0;
    mat_tissue_dispersed(s.data(), f.data(), u, h.data(), p.data(), g, k);
    return s;
}

TEST(Tissue, MatrixAndFibreFollowTheirEnergiesInUniaxialAndEquibiaxialStretch) {
    const State global = axes(diag(1, 1, 1));
    for (double c : stress_of(diag(1, 1, 1), global, tissue(2e4, 3.0))) EXPECT_NEAR(c, 0.0, 1e-9) << "no stress at rest";
    for (double l : {1.2, 1.5, 2.0}) {
        const Mat uni = diag(l, 1 / std::sqrt(l), 1 / std::sqrt(l)), bi = diag(l, l, 1 / (l * l));
        // Matrix W = mu (I1bar - 3).
        const Tensor su = stress_of(uni, global, tissue());
        EXPECT_NEAR(su[0] - su[1], 2 * kMu * (l * l - 1 / l), 1e-6 * kMu) << "uniaxial " << l;
        const Tensor sb = stress_of(bi, global, tissue());
        EXPECT_NEAR(sb[0] - sb[2], 2 * kMu * (l * l - 1 / (l * l * l * l)), 1e-6 * kMu) << "equibiaxial " << l;
        // Fibre along x: 2 W'(I4) I4 with 2 W' = A (exp(B (I4 - 1) / 2) - 1) / lambda.
        const double a = 2e4, b = 3.0;
        const Tensor sf = stress_of(uni, global, tissue(a, b));
        const double fibre = a * (std::exp(b * (l * l - 1) / 2) - 1) * l;
        EXPECT_NEAR(sf[0] - sf[1] - (su[0] - su[1]), fibre, 1e-6 * fibre) << "fibre, uniaxial " << l;
    }
}

TEST(Tissue, StressedRigidRotationLeavesTheStoredStress) {
    const State global = axes(diag(1, 1, 1));
    const Mat f{1.3, 0.1, -0.05, 0.2, 0.85, 0.1, 0.0, 0.15, 0.95};
    const Tensor s = stress_of(f, global, tissue(2e4, 3.0));
    for (double angle : {0.4, 2.0}) {
        const Tensor r = stress_of(mul(matrix3::rotation(angle, 0.0, 0.6, 0.8), f), global, tissue(2e4, 3.0));
        for (int c = 0; c < 6; ++c) EXPECT_NEAR(r[c], s[c], 1e-7 * std::abs(s[0])) << angle << " component " << c;
    }
}

// Two families at +-theta: axes turned by Q with the deformation turned
// alike (F' = Q F Q^T) give the turned stress.
TEST(Tissue, TwoFamiliesInTurnedAxesGiveTheTurnedStress) {
    Record p = tissue(2e4, 3.0);
    p[18] = 2;
    p[19] = 0.5;
    p[6] = 0.2;
    p[7] = 0.7;
    const Mat q = matrix3::rotation(0.9, 0.36, 0.48, 0.8);
    Mat qt{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) qt[3 * j + i] = q[3 * i + j];
    const Mat f = diag(1.3, 0.9, 0.95);
    const Tensor s = stress_of(f, axes(diag(1, 1, 1)), p);
    const Tensor t = stress_of(mul(mul(q, f), qt), axes(q), p);
    const Tensor want = matrix3::turn(q, s);
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(t[c], want[c], 1e-7 * std::abs(s[0])) << c;
}

// Crimped fibres at +-theta under a shear that straightens one family only:
// the two-family stress is the matrix plus each family on its own.
TEST(Tissue, CrimpedFamiliesEachInTheirOwnRegime) {
    Record p = tissue(1.0, 0.1);  // H0 = 1, R0 = 0.1: straight beyond lambda_s
    p[14] = 1;
    p[17] = 1e7;
    p[19] = 0.6;
    const double ls = std::sqrt(std::pow(6.283185307179586 * 0.1, 2) + 1.0);
    const Mat f{1.0, 0.0, 0.0, -0.8, 1.0, 0.0, 0.0, 0.0, 1.0};  // shear: stretches one diagonal family
    Record two = p;
    two[18] = 2;
    const Tensor both = stress_of(f, axes(diag(1, 1, 1)), two);
    const Tensor matrix = stress_of(f, axes(diag(1, 1, 1)), tissue());
    Tensor sum = matrix;
    double stretch[2];
    for (int fam = 0; fam < 2; ++fam) {
        const double th = fam == 0 ? -0.6 : 0.6;
        const State h = axes(matrix3::rotation(th, 0, 0, 1));
        Record one = p;
        one[19] = 0.0;
        const Tensor s = stress_of(f, h, one);
        for (int c = 0; c < 6; ++c) sum[c] += s[c] - matrix[c];
        const double n[3] = {std::cos(th), std::sin(th), 0};
        const double fn[3] = {f[0] * n[0] + f[3] * n[1], f[1] * n[0] + f[4] * n[1], 0};
        stretch[fam] = std::sqrt(fn[0] * fn[0] + fn[1] * fn[1]);
    }
    EXPECT_TRUE((stretch[0] > ls) != (stretch[1] > ls)) << "one family straight, one crimped: " << stretch[0] << " "
                                                         << stretch[1] << " against " << ls;
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(both[c], sum[c], 1e-7 * std::abs(sum[3])) << c;
}

}  // namespace
