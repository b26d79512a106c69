// Zerilli-Armstrong (type 41): start-up values, the flow stress's athermal,
// thermal and rate terms against their closed forms, hydrostatic pressure,
// a step without time, objectivity and the work balance.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "solver/materials/mat_main_utils.h"
#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"

namespace {

constexpr double young = 2.0e11, poisson = 0.3, rho = 7850.0;
// With these constants the shear modulus is about 7.69e10 and the bulk modulus about 1.667e11.
constexpr double shear = young / (2.0 * (1.0 + poisson)), bulk = young / (3.0 * (1.0 - 2.0 * poisson));

// Unset slots stay zero, which drops the thermal and rate terms, so a default card flows at a
// constant 3.0e8.
struct Card {
    std::array<double, 200> p{};
    Card() {
        p[0] = rho;
        p[1] = young;
        p[2] = poisson;
        p[6] = 3.0e8;   // sig_g
        p[8] = 1.0;     // l
        p[18] = 1.0;    // e0
        p[71] = 477.0;  // cp
        p[74] = 300.0;  // reference temperature
    }
    // Slots count from 1 while the constructor's indices count from 0: set(12, v) writes p[11].
    // The returned reference allows chaining, but on a temporary Card the result must be copied
    // within the same statement.
    Card& set(int slot, double v) {
        p[static_cast<size_t>(slot - 1)] = v;
        return *this;
    }
};

class ZerilliArmstrong : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        rglobal(w::dt) = 1e-7;
    }
    void TearDown() override { db_release_all(); }
};

using Tensor = std::array<double, 6>;

// One material point driven directly through the model. It owns a copy of the card because
// start-up writes derived values back into it, such as p[29] and p[195] to p[197]. Stress, strain
// and history carry over from step to step.
struct Point {
    Card card;
    Tensor stress{}, strain{};
    std::array<double, 6> hist{};
    int failed = 0;
    double g = 0.0, k = 0.0;
    explicit Point(const Card& c) : card(c) { init_mat_za(card.p.data(), hist.data(), g, k); }
    void step(const Tensor& de) {
        // The total strain is advanced first, so the model gets the end-of-step strain together
        // with the increment that led to it.
        for (size_t i = 0; i < 6; ++i) strain[i] += de[i];
        mat_za(strain.data(), de.data(), stress.data(), hist.data(), card.p.data(), failed);
    }
};

TEST_F(ZerilliArmstrong, StartUpDerivesTheAthermalStressAndTheModuli) {
    // The athermal part is 50 + 2 / sqrt(4e-4) = 50 + 2 / 0.02 = 150.
    Point pt(Card().set(7, 50.0).set(8, 2.0).set(9, 4.0e-4).set(12, 1.0e8).set(17, 0.002));
    EXPECT_DOUBLE_EQ(pt.card.p[29], 150.0) << "sig_g + k_h/sqrt(l)";
    EXPECT_DOUBLE_EQ(pt.hist[2], 300.0) << "temperature from the thermal card";
    EXPECT_NEAR(pt.hist[1], 150.0 + 1.0e8 * std::exp(-0.6), 1e-6) << "rate-free yield estimate";
    EXPECT_DOUBLE_EQ(pt.g, shear);
    EXPECT_DOUBLE_EQ(pt.k, bulk);
    EXPECT_DOUBLE_EQ(pt.card.p[195], young);
    EXPECT_DOUBLE_EQ(pt.card.p[196], shear);
    EXPECT_DOUBLE_EQ(pt.card.p[197], bulk);
}

// Simple shear at a steady rate: after yield the shear stress stays at
// sigma_ZA/sqrt(3), with the flow stress of the case's terms.
TEST_F(ZerilliArmstrong, SteadyShearFlowsAtTheClosedFormFlowStress) {
    const double t = 300.0, rate_shear = 1.0e4, dt = 1e-7;
    // The shear components of strain are engineering values, so the equivalent rate is 1e4 /
    // sqrt(3), about 5774, and its logarithm about 8.66. The last case then expects roughly
    // 4.42e8.
    const double x = rate_shear / std::sqrt(3.0);  // plastic strain rate once flowing
    struct Case {
        const char* name;
        double c1, c3, c4;
        double expected;
    };
    const Case cases[] = {
        {"athermal", 0.0, 0.0, 0.0, 3.0e8},
        {"thermal", 2.0e8, 0.002, 0.0, 3.0e8 + 2.0e8 * std::exp(-0.002 * t)},
        {"thermal and rate", 2.0e8, 0.002, 1.0e-4, 3.0e8 + 2.0e8 * std::exp(-(0.002 - 1.0e-4 * std::log(x)) * t)},
    };
    rglobal(w::dt) = dt;
    for (const Case& c : cases) {
        Point pt(Card().set(12, c.c1).set(17, c.c3).set(18, c.c4));
        // Each step adds a shear of 1e-3. Yield comes within the first few steps, so the final
        // stress is taken well into plastic flow.
        for (int n = 0; n < 400; ++n) pt.step({0, 0, 0, rate_shear * dt, 0, 0});
        const double q = std::sqrt(3.0) * pt.stress[3];
        EXPECT_NEAR(q, c.expected, 2e-3 * c.expected)
            << c.name << ": flow stress missed by " << q - c.expected;
        EXPECT_GT(pt.hist[0], 0.0) << c.name;
        EXPECT_NEAR(pt.stress[0], 0.0, 1e-6 * c.expected) << c.name << ": no pressure in simple shear";
    }
}

TEST_F(ZerilliArmstrong, HydrostaticCompressionGivesBulkPressure) {
    // Braces are needed here: with parentheses this would declare a function.
    Point pt{Card()};
    // Each normal strain is -1e-3, giving -5.0e8 in all three directions. That exceeds the flow
    // stress in size, yet no plastic strain may appear because the deviator is zero.
    const double ev = -3e-3;
    pt.step({ev / 3, ev / 3, ev / 3, 0, 0, 0});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(pt.stress[static_cast<size_t>(i)], bulk * ev, 1e-9 * bulk) << i;
    EXPECT_EQ(pt.hist[0], 0.0);
}

// A step without time returns onto the rate-free surface, with no division by 0.
TEST_F(ZerilliArmstrong, AStepWithoutTimeUsesTheRateFreeFlowStress) {
    // This must follow SetUp, which sets a nonzero step. The card keeps a rate coefficient so that
    // a rate term wrongly left in would shift the result.
    rglobal(w::dt) = 0.0;
    Point pt(Card().set(12, 2.0e8).set(17, 0.002).set(18, 1.0e-3));
    pt.step({0, 0, 0, 0.01, 0, 0});
    const double q = std::sqrt(3.0) * pt.stress[3];
    const double expected = 3.0e8 + 2.0e8 * std::exp(-0.6);
    EXPECT_TRUE(std::isfinite(q));
    EXPECT_NEAR(q, expected, 1e-6 * expected);
}

TEST_F(ZerilliArmstrong, RigidRotationOfAStressedPointKeepsItsInvariants) {
    const Card card = Card().set(12, 2.0e8).set(17, 0.002).set(18, 1.0e-4).set(10, 5.0e8).set(11, 0.4);
    const double a = 0.9, b = 0.3;
    // A turn by a about z followed by a turn by b about x, so all six components mix.
    const double r[3][3] = {{std::cos(a), -std::sin(a), 0},
                            {std::sin(a) * std::cos(b), std::cos(a) * std::cos(b), -std::sin(b)},
                            {std::sin(a) * std::sin(b), std::cos(a) * std::sin(b), std::cos(b)}};
    // Rotates a tensor stored as xx, yy, zz, xy, yz, zx. The factor f turns stored shears into
    // tensor shears and is divided out again at the end: 1 for stress, 0.5 for engineering strain,
    // where 3e-3 enters the matrix as 1.5e-3.
    auto rotate = [&](const Tensor& t, double f) {
        double m[3][3] = {{t[0], f * t[3], f * t[5]}, {f * t[3], t[1], f * t[4]}, {f * t[5], f * t[4], t[2]}};
        double o[3][3] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l) o[i][j] += r[i][k] * m[k][l] * r[j][l];
        return Tensor{o[0][0], o[1][1], o[2][2], o[0][1] / f, o[1][2] / f, o[2][0] / f};
    };
    // The von Mises stress of this start state is about 3.96e8.
    const Tensor sigma{-2.0e8, 1.0e8, -0.5e8, 1.5e8, -0.5e8, 0.7e8};
    const Tensor de{-2e-3, 1e-3, 0.5e-3, 3e-3, -1e-3, 2e-3};
    Point plain(card), turned(card);
    plain.stress = sigma;
    turned.stress = rotate(sigma, 1.0);
    plain.strain = {-1e-3, 0, 0, 0, 0, 0};
    // The accumulated strain is turned as well, since the model receives it beside the increment.
    turned.strain = rotate(plain.strain, 0.5);
    plain.step(de);
    turned.step(rotate(de, 0.5));
    // An elastic step would leave the plastic return untested.
    ASSERT_GT(plain.hist[0], 0.0) << "the step must be plastic";
    const Tensor expected = rotate(plain.stress, 1.0);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(turned.stress[i], expected[i], 1e-7 * 3e8) << "component " << i;
    EXPECT_NEAR(turned.hist[0], plain.hist[0], 1e-12) << "plastic strain";
    auto mises = [](const Tensor& s) {
        const double m = (s[0] + s[1] + s[2]) / 3.0;
        // eff_mises is given a deviator, so the mean stress is taken off first.
        const double d[6] = {s[0] - m, s[1] - m, s[2] - m, s[3], s[4], s[5]};
        return eff_mises(d);
    };
    EXPECT_NEAR(mises(turned.stress), mises(plain.stress), 1e-9 * mises(plain.stress)) << "von Mises stress";
}

TEST_F(ZerilliArmstrong, StressWorkIsElasticEnergyPlusPlasticWork) {
    Point pt{Card()};
    // One twenty-fifth of the yield shear strain, so yield falls on a step boundary.
    const double dg = 3.0e8 / std::sqrt(3.0) / shear / 25.0;
    std::vector<double> path(80, dg);
    // Of the 80 loading steps 25 are elastic and 55 plastic. The 30 reversed steps take the shear
    // stress to -0.2 times its yield value, so unloading stays elastic.
    path.insert(path.end(), 30, -dg);
    double work = 0.0;
    for (double d : path) {
        const double before = pt.stress[3];
        pt.step({0, 0, 0, d, 0, 0});
        // The trapezoidal sum is exact for this path, as stress is linear or constant within each
        // step.
        work += 0.5 * (before + pt.stress[3]) * d;
    }
    const double elastic = pt.stress[3] * pt.stress[3] / (2.0 * shear);
    const double plastic = 3.0e8 * pt.hist[0];
    EXPECT_NEAR(work, elastic + plastic, 1e-6 * work)
        << "stress work " << work << " against elastic " << elastic << " + plastic " << plastic;
}

}  // namespace
