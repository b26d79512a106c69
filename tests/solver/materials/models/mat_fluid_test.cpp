// Fluid (type 8): pressure from the volumetric strain and its cut-off,
// Newtonian viscosity, artificial shear stiffness, a step without time and
// objectivity.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace {

// Feeds both the card and the expected pressures, so the two change together.
constexpr double bulk = 2.2e9;

using Tensor = std::array<double, 6>;

// Material constants by slot, zero unless set here. The defaults leave pressure as the only
// response: no viscosity, a cut-off too low to reach and no shear stiffness. The bulk modulus sits
// in slots 1 and 197, which must agree.
struct Card {
    std::array<double, 200> p{};
    Card(double eta = 0.0, double pcut = -1.0e20, double ga = 0.0) {
        p[0] = 1000.0;
        p[1] = bulk;
        p[2] = eta;
        p[3] = pcut;
        p[6] = ga;
        p[197] = bulk;
    }
};

class Fluid : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        // mat_fluid gets no time step argument, so the viscous cases depend on this global. It
        // must equal the dt used in their expected values.
        rglobal(w::dt) = 1e-6;
    }
    void TearDown() override { db_release_all(); }
};

// Stress starts at zero and hist is a by-value copy, so no call sees the state of an earlier one.
Tensor run(const Card& c, const Tensor& strain, const Tensor& de, std::array<double, 3> hist = {}) {
    Tensor s{};
    mat_fluid(strain.data(), de.data(), s.data(), hist.data(), c.p.data());
    return s;
}

TEST_F(Fluid, PressureViscosityAndShearStiffnessFollowTheirClosedForms) {
    const double dt = 1e-6;
    struct Case {
        const char* name;
        Card card;
        Tensor strain, de;
        Tensor expected;
    };
    // A volumetric strain of -3e-3 gives p = 6.6e6, positive in compression, hence the minus signs
    // in the expected stress. The same strain in tension would give -6.6e6, which the cut-off
    // holds at -1e6.
    const double ev = -3e-3, p = -bulk * ev;
    const Case cases[] = {
        {"compression", Card(), {-1e-3, -1e-3, -1e-3, 0, 0, 0}, {}, {-p, -p, -p, 0, 0, 0}},
        {"tension above the cut-off", Card(0.0, -1.0e6), {1e-3, 1e-3, 1e-3, 0, 0, 0}, {}, {1.0e6, 1.0e6, 1.0e6, 0, 0, 0}},
        {"viscous shear", Card(1.0e-3), {}, {0, 0, 0, 2e-6, 0, 0}, {0, 0, 0, 0.5 * 1.0e-3 * 2e-6 / dt, 0, 0}},
        {"viscous stretch", Card(2.0), {}, {1e-6, 0, 0, 0, 0, 0}, {2.0 * 1e-6 / dt, 0, 0, 0, 0, 0}},
        {"artificial shear", Card(0.0, -1.0e20, 1.0e6), {2e-3, -1e-3, -1e-3, 4e-3, 0, 0}, {},
         {2.0e6 * 2e-3, -2.0e6 * 1e-3, -2.0e6 * 1e-3, 1.0e6 * 4e-3, 0, 0}},
    };
    for (const Case& c : cases) {
        const Tensor s = run(c.card, c.strain, c.de);
        // Relative tolerance for large stresses, absolute below 1, so that expected zeros can be
        // compared too.
        for (size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(s[i], c.expected[i], 1e-9 * std::max(1.0, std::abs(c.expected[i])))
                << c.name << " component " << i << " missed by " << s[i] - c.expected[i];
    }
    // Exact zeros also rule out a NaN or infinity from dividing by the zero step.
    rglobal(w::dt) = 0.0;
    const Tensor s = run(Card(1.0e-3), {}, {0, 0, 0, 2e-6, 0, 0});
    for (double v : s) EXPECT_EQ(v, 0.0) << "no viscous stress without time";
}

// Rotating strain and increment rotates the stress.
TEST_F(Fluid, RigidRotationKeepsTheStressInvariants) {
    const Card c(1.0e-3, -1.0e20, 1.0e6);
    const double a = 0.6, b = -0.8;
    const double r[3][3] = {{std::cos(a), -std::sin(a), 0},
                            {std::sin(a) * std::cos(b), std::cos(a) * std::cos(b), -std::sin(b)},
                            {std::sin(a) * std::sin(b), std::cos(a) * std::sin(b), std::cos(b)}};
    // Computes R m R^T. Strains hold engineering shear, so f = 0.5 halves it on the way in (3e-3
    // enters as 1.5e-3) and dividing by f restores it; stresses use f = 1.
    auto rotate = [&](const Tensor& t, double f) {
        double m[3][3] = {{t[0], f * t[3], f * t[5]}, {f * t[3], t[1], f * t[4]}, {f * t[5], f * t[4], t[2]}};
        double o[3][3] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l) o[i][j] += r[i][k] * m[k][l] * r[j][l];
        return Tensor{o[0][0], o[1][1], o[2][2], o[0][1] / f, o[1][2] / f, o[2][0] / f};
    };
    const Tensor strain{-2e-3, 1e-3, -0.5e-3, 3e-3, -1e-3, 2e-3}, de{1e-6, -2e-6, 0.5e-6, 3e-6, 1e-6, -1e-6};
    const Tensor plain = run(c, strain, de), turned = run(c, rotate(strain, 0.5), rotate(de, 0.5));
    const Tensor expected = rotate(plain, 1.0);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(turned[i], expected[i], 1e-9 * 1e7) << "component " << i;
}

}  // namespace
