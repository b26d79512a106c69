// Bergstrom-Boyce rubbers (40, 63): the inverse Langevin approximation and
// its continuation, network A against its eight-chain energy in uniaxial and
// equibiaxial stretch, a stressed rigid rotation, network B relaxing towards
// its flow stress, Mullins softening and the stretch damage.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "tests/solver/matrix3_support.h"

namespace {

using matrix3::diag;
using matrix3::Mat;
using matrix3::mul;
using Record = std::array<double, 200>;
using Tensor = std::array<double, 6>;

class BergstromBoyce : public ::testing::Test {
protected:
    void SetUp() override {
        reset_global_blocks();
        rglobal(w::dt) = 1e-5;
    }
};

Record classic(double mu_b = 0.0) {
    Record p{};
    p[0] = 1100;
    p[6] = 1e6;   // mu_A
    p[7] = 4.0;   // lam_lock
    p[14] = mu_b;
    p[15] = 1e-3;  // b0 (relative to 1/s rates below)
    p[16] = 1.0;
    p[17] = 1.0 / 0.3;
    p[18] = 0.05;
    p[20] = 1.0;  // gamma_0
    p[196] = 1e6;
    p[197] = 1e8;
    return p;
}

// Eight-chain energy density of network A at C-bar's first invariant: the
// potential of the network's stress mu beta / (J lam beta0) dev(C-bar),
// whose derivative along the chain stretch is 3 mu beta / beta0.
double chain_w(const Record& p, double i1) {
    const double lock = p[7], b0 = linv(1.0 / lock, 0.9);
    auto w = [&](double lam) {
        const double b = linv(lam / lock, 0.9);
        return lock * (b * lam + lock * std::log(b / std::sinh(b)));
    };
    const double w0 = w(1.0);
    return 3.0 * p[6] * (w(std::sqrt(i1 / 3)) - w0) / (lock * b0);
}

TEST_F(BergstromBoyce, InverseLangevinContinuesPastItsCutOff) {
    EXPECT_NEAR(linv(0.5, 0.9), 1.314460039138794 * std::tan(1.589859962463379 * 0.5) + 0.912090003490448 * 0.5, 1e-15);
    EXPECT_NEAR(linv(0.85, 0.9), 1 / 0.15, 1e-12);
    EXPECT_NEAR(linv(-0.85, 0.9), -1 / 0.15, 1e-12);
    EXPECT_NEAR(linv(0.95, 0.9), 0.05 / 0.01 + 10, 1e-9) << "tangent continuation";
    EXPECT_NEAR(linv(0.99, 0.99), 100.0, 1e-9);
}

// Incompressible uniaxial and equibiaxial stretches against the eight-chain
// closed form: s11 - s33 = mu beta(lam/lam_L) / (lam beta(1/lam_L)) (C11 - C33)
// with the chain stretch lam = sqrt(I1/3); the stored energy is the chain
// energy of the card.
TEST_F(BergstromBoyce, NetworkAFollowsTheEightChainFormInUniaxialAndEquibiaxialStretch) {
    Record p = classic();
    std::array<double, 15> h{};
    double g, k;
    init_mat_bergstrom_boyce_classic(p.data(), h.data(), g, k);
    EXPECT_EQ(h[2], 1.0);
    for (double l : {1.5, 2.0, 3.0}) {
        for (const Mat& f : {diag(l, 1 / std::sqrt(l), 1 / std::sqrt(l)), diag(l, l, 1 / (l * l))}) {
            std::array<double, 15> s{};
            s[2] = 1.0;
            Tensor stress{}, strain{}, deps{};
            int failed = 0;
            mat_bergstrom_boyce_classic(strain.data(), deps.data(), stress.data(), f.data(), s.data(), p.data(), 1.0,
                                        failed);
            const double c11 = f[0] * f[0], c33 = f[8] * f[8], i1 = c11 + f[4] * f[4] + c33;
            const double lam = std::sqrt(i1 / 3);
            const double want = 1e6 * linv(lam / 4.0, 0.9) / (lam * linv(0.25, 0.9)) * (c11 - c33);
            EXPECT_NEAR(stress[0] - stress[2], want, 1e-9 * std::abs(want)) << "stretch " << l;
            EXPECT_NEAR(s[2], lam, 1e-12) << "chain stretch";
            EXPECT_NEAR(s[5], chain_w(p, i1), 1e-6 * chain_w(p, i1)) << "stored energy, stretch " << l;
        }
    }
}

// A rigid rotation on a stressed state leaves the stored (unrotated) stress.
TEST_F(BergstromBoyce, StressedRigidRotationLeavesTheStoredStress) {
    Record p = classic();
    std::array<double, 15> h{};
    double g, k;
    init_mat_bergstrom_boyce_classic(p.data(), h.data(), g, k);
    const Mat f{1.4, 0.1, -0.05, 0.2, 0.8, 0.1, 0.0, 0.15, 0.95};
    const Mat r = matrix3::rotation(1.3, 0.6, 0.0, 0.8);
    Tensor a{}, b{}, strain{}, deps{};
    std::array<double, 15> ha = h, hb = h;
    int failed = 0;
    mat_bergstrom_boyce_classic(strain.data(), deps.data(), a.data(), f.data(), ha.data(), p.data(), 1.0, failed);
    const Mat rf = mul(r, f);
    mat_bergstrom_boyce_classic(strain.data(), deps.data(), b.data(), rf.data(), hb.data(), p.data(), 1.0, failed);
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(a[c], b[c], 1e-9 * std::abs(a[0])) << c;
}

// Uniaxial deviatoric steps on network B alone with a constant flow stress:
// elastic below it, then flowing with its equivalent stress held at it.
TEST_F(BergstromBoyce, NetworkBFlowsAtItsFlowStress) {
    Record p = classic(5e5);
    p[6] = 0.0;   // network A off
    p[15] = 0.0;  // no rate term
    p[19] = 2e5;  // flow stress offset
    std::array<double, 15> h{};
    double g, k;
    init_mat_bergstrom_boyce_classic(p.data(), h.data(), g, k);
    Tensor stress{}, strain{};
    const Mat f = diag(1, 1, 1);
    int failed = 0;
    double last = 0.0;
    for (int i = 0; i < 40; ++i) {
        const Tensor deps = {0.01, -0.005, -0.005, 0, 0, 0};
        for (int c = 0; c < 6; ++c) strain[c] += deps[c];
        mat_bergstrom_boyce_classic(strain.data(), deps.data(), stress.data(), f.data(), h.data(), p.data(), 1.0, failed);
        const double q = stress[0] - stress[2];
        EXPECT_LT(q, 2e5 * 1.002) << "step " << i;
        last = q;
    }
    EXPECT_GT(h[4], 0.0) << "viscous strain accumulated";
    EXPECT_NEAR(last, 2e5, 0.002 * 2e5) << "on the flow stress";
}

TEST_F(BergstromBoyce, MullinsSofteningAndStretchDamage) {
    Record p = classic();
    p[8] = 2.0;   // r
    p[9] = 1e5;   // m
    p[10] = 0.1;  // q
    p[23] = 2.5;  // lam_fail
    p[24] = 1.0;  // erode: count
    p[80] = 1.0;
    std::array<double, 15> h{};
    double g, k;
    init_mat_bergstrom_boyce_classic(p.data(), h.data(), g, k);
    Tensor strain{}, deps{}, up{}, down{};
    int failed = 0;
    const Mat f3 = diag(2.0, 1 / std::sqrt(2.0), 1 / std::sqrt(2.0));
    const Mat f2 = diag(1.5, 1 / std::sqrt(1.5), 1 / std::sqrt(1.5));
    mat_bergstrom_boyce_classic(strain.data(), deps.data(), up.data(), f3.data(), h.data(), p.data(), 1.0, failed);
    EXPECT_EQ(h[0], 1.0) << "no softening at the largest energy";
    mat_bergstrom_boyce_classic(strain.data(), deps.data(), down.data(), f2.data(), h.data(), p.data(), 1.0, failed);
    EXPECT_LT(h[0], 1.0) << "softened below the largest energy";
    std::array<double, 15> fresh{};
    fresh[2] = 1.0;
    Tensor virgin{};
    mat_bergstrom_boyce_classic(strain.data(), deps.data(), virgin.data(), f2.data(), fresh.data(), p.data(), 1.0, failed);
    EXPECT_NEAR(down[0] - down[2], h[0] * (virgin[0] - virgin[2]), 1e-9 * std::abs(virgin[0]));
    // Chain stretch sqrt(I1/3) of a stretch of 3 is past lam_fail 2.5? No:
    // damage grows with (lam_ch - 1) / 1.5 and fails the point at 1.
    const Mat f5 = diag(5.0, 1 / std::sqrt(5.0), 1 / std::sqrt(5.0));
    Tensor broken{};
    mat_bergstrom_boyce_classic(strain.data(), deps.data(), broken.data(), f5.data(), h.data(), p.data(), 1.0, failed);
    const double lam = std::sqrt((25 + 0.4) / 3);
    EXPECT_NEAR(h[13], std::min((lam - 1) / 1.5, 1.0), 1e-12);
    EXPECT_EQ(h[1], 1.0);
    EXPECT_EQ(failed, 1);
    for (int c = 0; c < 6; ++c) EXPECT_EQ(broken[c], 0.0) << "pressure only (zero here)";
}

}  // namespace
