// Yeoh (type 62) on solids: stretches against the strain-energy function,
// a stressed rigid rotation, Mullins softening on unloading, the packing of
// the viscous terms and the energy failure.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "tests/solver/matrix3_support.h"

namespace {

constexpr double c10 = 0.4, c20 = -0.02, c30 = 0.003, bulk = 500.0;

using matrix3::at;
using matrix3::det;
using matrix3::diag;
using matrix3::Mat;
using matrix3::mul;
using matrix3::rotation;

// The sum of squares of all nine entries is I1, whatever the storage order. Dividing by J^(2/3)
// removes the volume change, so x is zero at rest. For a uniaxial stretch of 3, x is 9 + 2/3 - 3 =
// 6.67 and the energy is about 2.67.
double energy(const Mat& f) {
    double i1 = 0;
    for (double v : f) i1 += v * v;
    const double x = i1 / std::cbrt(det(f) * det(f)) - 3;
    return c10 * x + c20 * x * x + c30 * x * x * x;
}

// Independent reference for the material: central differences of the energy give the first
// Piola-Kirchhoff stress P, and P F^T / J gives the Cauchy stress. F is stored by columns, hence
// the index 3 * c + r. An energy of isochoric strain gives a traceless stress, so subtracting the
// mean removes only numerical residue. The result is returned in the unrotated axes that the
// material uses.
std::array<double, 6> energy_stress(const Mat& f) {
    double p[3][3]{};
    const double h = 1e-6;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            Mat a = f, b = f;
            a[3 * c + r] += h;
            b[3 * c + r] -= h;
            p[r][c] = (energy(a) - energy(b)) / (2 * h);
        }
    double s[3][3]{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) s[r][c] += p[r][k] * at(f, c, k) / det(f);
    const double m = (s[0][0] + s[1][1] + s[2][2]) / 3;
    return matrix3::unrotated(f, {s[0][0] - m, s[1][1] - m, s[2][2] - m, s[0][1], s[1][2], s[2][0]});
}

struct Card {
    std::array<double, 200> p{};
    Card() {
        p[0] = 1.1e-9;
        p[6] = c10;
        p[7] = c20;
        p[8] = c30;
        p[197] = bulk;
    }
};

// Evaluates the stress from F alone, with no history carried between calls. The energy and
// softening outputs are dropped, and the default card leaves the softening parameters at zero.
std::array<double, 6> deviator(const Mat& f, const Card& card = Card()) {
    std::array<double, 6> s{};
    double w, wmax, eta, dw;
    yeoh_deviator(f.data(), card.p.data(), 0.0, s.data(), w, wmax, eta, dw);
    return s;
}

class Yeoh : public ::testing::Test {
protected:
    void SetUp() override { rglobal(w::dt) = 1e-6; }
};

TEST_F(Yeoh, StretchesFollowTheStrainEnergyFunction) {
    struct Case {
        const char* name;
        Mat f;
    };
    // The three diagonal cases keep the volume. The last has J of about 0.77 and a nonsymmetric F,
    // so it also exercises the volume scaling and the removal of the rotation.
    const Case cases[] = {
        {"uniaxial 3", diag(3, 1 / std::sqrt(3.0), 1 / std::sqrt(3.0))},
        {"uniaxial 0.6", diag(0.6, 1 / std::sqrt(0.6), 1 / std::sqrt(0.6))},
        {"equibiaxial 2", diag(2, 0.25, 2)},
        {"compressed with shear", {0.8, 0.1, 0.0, 0.3, 0.9, 0.05, 0.0, -0.2, 1.1}},
    };
    for (const Case& c : cases) {
        const auto s = deviator(c.f);
        const auto w = energy_stress(c.f);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(s[i], w[i], 1e-6 * (1 + std::abs(w[i])))
                << c.name << ": component " << i << " off the energy derivative by " << s[i] - w[i];
    }
    // Incompressible uniaxial closed form: s11 - s22 = 2 W' (l^2 - 1/l).
    const double l = 3, x = l * l + 2 / l - 3;
    // Here W' is 0.4 - 0.267 + 0.4 = 0.533 and the stretch factor is 8.67, giving about 9.24. No
    // finite difference is involved, so the tolerance can be far tighter than in the loop above.
    const double closed = 2 * (c10 + 2 * c20 * x + 3 * c30 * x * x) * (l * l - 1 / l);
    const auto s = deviator(diag(l, 1 / std::sqrt(l), 1 / std::sqrt(l)));
    EXPECT_NEAR(s[0] - s[1], closed, 1e-12 * closed) << "uniaxial stretch of 3";
}

// A rigid rotation on a stressed state leaves the stored (unrotated)
// stress as it was; the elements turn it with R.
TEST_F(Yeoh, StressedRigidRotationKeepsTheInvariants) {
    const Mat f{1.4, 0.1, -0.05, 0.2, 0.8, 0.1, 0.0, 0.15, 0.95};
    const auto s = deviator(f);
    const double a = 1.1, c = std::cos(a), sn = std::sin(a);
    const Mat r{c, sn, 0, -sn, c, 0, 0, 0, 1};
    // R F has the same stretch as F, so the unrotated stress must match to rounding. The check
    // against the energy below needs a wider tolerance because that reference is differenced
    // numerically.
    const auto sr = deviator(mul(r, f));
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(sr[i], s[i], 1e-12) << "stored component " << i << " turned";
    const auto g = energy_stress(mul(r, f));
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(sr[i], g[i], 1e-6 * (1 + std::abs(g[i]))) << "component " << i;
}

TEST_F(Yeoh, MullinsSofteningOnUnloadingOnly) {
    Card card;
    card.p[9] = 2.0;   // r
    card.p[10] = 0.1;  // m
    card.p[11] = 0.2;  // q
    std::array<double, 66> hist{};
    const double strain[6]{}, deps[6]{};
    double stress[6], s1 = 0, decay = 0;
    int failed = 0;
    const Mat big = diag(2, 1 / std::sqrt(2.0), 1 / std::sqrt(2.0));
    // This call sets the peak energy that the second call reads from the same history, so the
    // order matters. At the peak the error function's argument is zero, hence exactly no
    // softening.
    mat_yeoh(strain, deps, stress, big.data(), hist.data(), card.p.data(), s1, decay, failed);
    EXPECT_EQ(hist[3], 0.0) << "loading path: no softening";
    const double wmax = hist[2];
    EXPECT_NEAR(wmax, energy(big), 1e-12);
    const Mat small = diag(1.5, 1 / std::sqrt(1.5), 1 / std::sqrt(1.5));
    mat_yeoh(strain, deps, stress, small.data(), hist.data(), card.p.data(), s1, decay, failed);
    const double w = energy(small);
    // The peak energy is 0.744 and the current one about 0.227, so the argument is 0.517 / 0.249 =
    // 2.08 and eta is about 0.50.
    const double eta = 1 - std::erf((wmax - w) / (0.1 + 0.2 * wmax)) / 2.0;
    EXPECT_NEAR(hist[3], 1 - eta, 1e-12) << "softening of the unloaded point";
    const auto plain = deviator(small);
    // The difference of two normal stresses cancels any pressure, which deviator() does not
    // supply.
    EXPECT_NEAR(stress[0] - stress[1], eta * (plain[0] - plain[1]), 1e-12) << "softened stress";
    EXPECT_EQ(hist[2], wmax) << "largest energy kept";
}

TEST_F(Yeoh, ViscousTermsArePackedAndFailureCounts) {
    Card card;
    card.p[16] = 3.0;   // alpha2
    card.p[17] = 1e-5;  // beta2
    card.p[12] = 0.5;   // psi_fail
    std::array<double, 66> hist{};
    const double strain[6]{}, deps[6] = {2e-6, -1e-6, -1e-6, 0, 0, 0};
    double stress[6], s1 = 0, decay = 0;
    int failed = 0;
    // With no deformation the elastic stress vanishes, so stress[0] is the viscous part alone. The
    // strain rate is 2e-6 / 1e-6 = 2 and 1 - exp(-0.1) is 0.0952, so hist[6] is about 0.190 and
    // the stress about 1.14.
    const Mat one = diag(1, 1, 1);
    mat_yeoh(strain, deps, stress, one.data(), hist.data(), card.p.data(), s1, decay, failed);
    const double e = std::exp(-1e-6 / 1e-5);
    EXPECT_NEAR(decay, e, 1e-12);
    EXPECT_NEAR(hist[6], (1 - e) * 2e-6 / 1e-6, 1e-12) << "term 2 uses state variables 7 to 12";
    EXPECT_NEAR(stress[0], 2 * 3.0 * hist[6], 1e-12) << "viscous s11";
    EXPECT_NEAR(s1, 2 * c10, 1e-12) << "shear stiffness 2 W'";
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(hist[0], 0.0);
    // The energy at this stretch is about 2.67, well past the limit of 0.5, whereas the undeformed
    // point above stored none.
    const Mat big = diag(3, 1 / std::sqrt(3.0), 1 / std::sqrt(3.0));
    mat_yeoh(strain, deps, stress, big.data(), hist.data(), card.p.data(), s1, decay, failed);
    EXPECT_EQ(hist[0], 1.0) << "damage of a point past psi_fail";
    EXPECT_EQ(failed, 1);
}

}  // namespace
