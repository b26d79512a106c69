// Glass (47) and Hybrix sandwich core (43): elastic stress of the total
// strain, damage counters, flaw intensity and geometry factor, viscous
// stress; the core in rotated material axes, its gap closure and softening.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "tests/solver/matrix3_support.h"

namespace {

using Tensor = std::array<double, 6>;
using Record = std::array<double, 200>;

class Glass : public ::testing::Test {
protected:
    void SetUp() override {
        reset_global_blocks();
        rglobal(w::dt) = 1e-6;
    }
};

Record glass() {
    Record p{};
    p[0] = 2500;
    p[1] = 7e10;
    p[2] = 0.22;
    p[8] = 5e7;   // sig_c
    p[9] = 7e5;   // K_c
    p[10] = 1e-3; // t_c
    p[11] = 2.0;  // a_c
    p[196] = 7e10 / 2.44;
    p[197] = 7e10 / (3 * 0.56);
    return p;
}

TEST_F(Glass, ElasticStressAndPrincipalStressCounter) {
    const Record p = glass();
    const Tensor strain = {1e-3, -2e-4, 0, 4e-4, 0, 0};
    Tensor s{};
    std::array<double, 15> h{};
    double decay = 1.0;
    mat_glass(strain.data(), Tensor{}.data(), s.data(), h.data(), p.data(), decay);
    const double ev = 8e-4;
    EXPECT_NEAR(s[0], p[197] * ev + 2 * p[196] * (1e-3 - ev / 3), 1.0);
    EXPECT_NEAR(s[3], p[196] * 4e-4, 1e-3);
    EXPECT_EQ(decay, 1.0) << "no viscosity: the decay factor is left";
    // sigma_max / sig_c to the power a_c, times dt / t_c.
    const double m = (s[0] + s[1]) / 2, r = std::sqrt((s[0] - s[1]) * (s[0] - s[1]) / 4 + s[3] * s[3]);
    const double smax = std::max(m + r, s[2]);
    EXPECT_NEAR(h[0], 1e-3 * std::pow(smax / 5e7, 2), 1e-12);
    // With t_c = 0 the first exceedance adds a whole unit.
    Record q = p;
    q[10] = 0.0;
    std::array<double, 15> g{};
    g[0] = 0.25;
    mat_glass(strain.data(), Tensor{}.data(), s.data(), g.data(), q.data(), decay);
    EXPECT_EQ(g[0], 1.0);
}

TEST_F(Glass, SurfaceFlawIntensityAndGeometryFactor) {
    // x = 1: A = 1.04, B = sqrt(2.464); the largest factor is at 0 degrees.
    EXPECT_NEAR(glass_flaw_factor(1.0), 1.1 * 1.04 / std::sqrt(2.464), 1e-12);
    Record p = glass();
    p[9] = 1e5;
    std::array<double, 15> h{};
    h[7] = 1e-4;  // depth
    h[8] = 1.0;   // normal along x
    h[11] = 0.5;
    double g, k, l;
    init_mat_glass(p.data(), h.data(), g, k, l);
    const double y = glass_flaw_factor(0.5);
    EXPECT_EQ(h[11], y);
    Tensor s{};
    double decay = 1.0;
    const Tensor pull = {2e-4, 0, 0, 0, 0, 0};
    mat_glass(pull.data(), Tensor{}.data(), s.data(), h.data(), p.data(), decay);
    EXPECT_NEAR(h[12], s[0] * y * std::sqrt(M_PI * 1e-4), 1e-6);
    EXPECT_GT(h[12], 1e5);
    EXPECT_NEAR(h[0], 1e-3 * std::pow(h[12] / 1e5, 2), 1e-12) << "the flaw alone grows the counter";
    // Flaw under compression: no intensity, no growth.
    std::array<double, 15> c = h;
    c[0] = 0.0;
    const Tensor push = {-2e-4, 0, 0, 0, 0, 0};
    mat_glass(push.data(), Tensor{}.data(), s.data(), c.data(), p.data(), decay);
    EXPECT_EQ(c[12], 0.0);
    EXPECT_EQ(c[0], 0.0);
}

TEST_F(Glass, FilteredViscousStress) {
    Record p = glass();
    p[6] = 1e3;
    p[7] = 1e-5;
    Tensor s{};
    std::array<double, 15> h{};
    double decay = 1.0;
    const Tensor de = {3e-6, 0, 0, 1e-6, 0, 0};
    mat_glass(de.data(), de.data(), s.data(), h.data(), p.data(), decay);
    const double f = std::exp(-0.1);
    EXPECT_NEAR(decay, f, 1e-15);
    EXPECT_NEAR(h[1], 2e3 * (1 - f) * 2.0, 1e-9);
    EXPECT_NEAR(h[4], 2e3 * (1 - f) * 0.5, 1e-9) << "shear of the tensor rate";
}

// A shear rate and the stretching it is in axes turned by 45 degrees give
// the same viscous stress, turned.
TEST_F(Glass, ViscousStressIsTheSameInATurnedFrame) {
    Record p = glass();
    p[6] = 1e3;
    p[7] = 0.0;
    const double g = 2e-6;
    Tensor s1{}, s2{};
    std::array<double, 15> h1{}, h2{};
    double decay = 1.0;
    const Tensor shear = {0, 0, 0, g, 0, 0}, turned = {0.5 * g, -0.5 * g, 0, 0, 0, 0};
    mat_glass(Tensor{}.data(), shear.data(), s1.data(), h1.data(), p.data(), decay);
    mat_glass(Tensor{}.data(), turned.data(), s2.data(), h2.data(), p.data(), decay);
    // sigma_12 of the shear is the principal viscous stress of the stretching.
    EXPECT_NEAR(h1[4], h2[1], 1e-9 * std::abs(h2[1]));
    EXPECT_NEAR(h1[4], -h2[2], 1e-9 * std::abs(h2[1]));
}

Record hybrix() {
    Record p{};
    p[0] = 1000;
    p[1] = 1e9;
    p[2] = 0.3;
    p[6] = 5e8;    // glue stiffness
    p[7] = 0.1;    // eps_gap
    p[8] = 2.0;    // beta
    p[9] = 0.5;    // p_buckling
    p[10] = 0.02;  // t_0
    p[11] = 0.06;  // t_max
    p[12] = 0.4;   // s_0
    p[13] = 0.2;   // s_max
    p[196] = 1e9 / 2.6;
    p[197] = 1e9 / 1.2;
    return p;
}

// Axes as the given rotation: the strain turned into them gives the stress
// turned back; the stiffness in axes is the isotropic one here.
TEST_F(Glass, HybrixInRotatedMaterialAxes) {
    Record p = hybrix();
    const matrix3::Mat q = matrix3::rotation(0.8, 0.0, 0.6, 0.8);
    std::array<double, 17> ha{}, hb{};
    for (int i = 0; i < 6; ++i) hb[i] = q[i];
    double g, k;
    init_mat_hybrix(p.data(), ha.data(), g, k);
    init_mat_hybrix(p.data(), hb.data(), g, k);
    EXPECT_EQ(ha[0] + ha[4] + ha[8], 3.0) << "global axes without given directions";
    for (int i = 6; i < 9; ++i) EXPECT_NEAR(hb[i], q[i], 1e-15) << "third axis from the cross product";
    EXPECT_NEAR(p[14], -std::log(0.9), 1e-15);
    const Tensor local = {0.01, -0.004, -0.03, 0.002, 0.0, 0.004};  // engineering shear
    const Tensor global = matrix3::turn(q, local, true);
    Tensor sa{}, sb{};
    mat_hybrix(local.data(), sa.data(), ha.data(), 1.0, p.data());
    mat_hybrix(global.data(), sb.data(), hb.data(), 1.0, p.data());
    const Tensor want = matrix3::turn(q, sa);
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(sb[c], want[c], 1e-6 * std::abs(sa[2])) << c;
    EXPECT_NEAR(ha[12], 0.4 * 0.03 / 0.2, 1e-15) << "glue degradation";
    EXPECT_NEAR(hb[12], ha[12], 1e-12);
}

TEST_F(Glass, HybrixGapClosureIsContinuousAndDamageSoftens) {
    Record p = hybrix();
    std::array<double, 17> h{};
    double g, k;
    init_mat_hybrix(p.data(), h.data(), g, k);
    p[12] = 0.0;  // no glue degradation
    const double gc = p[14];
    auto s33 = [&](double e33) {
        std::array<double, 17> w = h;
        Tensor s{};
        const Tensor e = {0, 0, e33, 0, 0, 0};
        mat_hybrix(e.data(), s.data(), w.data(), 1.0, p.data());
        return s[2];
    };
    const double below = s33(-gc * (1 - 1e-9)), above = s33(-gc * (1 + 1e-9));
    EXPECT_NEAR(below, above, 1e-6 * std::abs(below)) << "branches join at the gap strain";
    const double lin = (p[197] + 4.0 / 3.0 * p[196]) * -gc;
    EXPECT_NEAR(below, lin - 5e8 * gc / 3.0, 1e-3 * std::abs(below));
    // Past t_max: the stiffness factor is 0.01, not 0.
    std::array<double, 17> w = h;
    Tensor s{};
    const Tensor e = {0.1, 0, 0, 0, 0, 0};
    mat_hybrix(e.data(), s.data(), w.data(), 2.0, p.data());
    EXPECT_EQ(w[11], 1.0);
    const double lr = std::sqrt((std::exp(0.2) + 2) / 3);
    const double geff = p[196] * (1 + 0.5 * (lr - 1));
    EXPECT_NEAR(s[0], 0.01 * (2 * geff * 0.1 * 2 / 3 + p[197] * 0.1), 1e-3);
    EXPECT_GT(w[9], 0.0) << "dissipated damage energy";
}

}  // namespace
