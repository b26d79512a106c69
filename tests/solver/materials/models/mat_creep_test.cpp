// Creep (type 24): the implicit creep step of a linear law against its closed
// form, power-law plasticity in simple shear, start-up of an initial stress
// and objectivity.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"

namespace {

// Drives the creep update one material point at a time and compares its stress and history with
// values worked out by hand. A Card fills the parameter record; a Point copies it, lets
// init_mat_creep complete the record and the history, and then advances both through mat_creep.
// The time step comes from the global block that the fixture sets, so the closed forms here hold
// for that step alone. The two moduli derived from young and poisson are also what the update has
// to report back.
constexpr double young = 2.0e11, poisson = 0.3;
constexpr double shear = young / (2.0 * (1.0 + poisson)), bulk = young / (3.0 * (1.0 - 2.0 * poisson));

using Tensor = std::array<double, 6>;

struct Card {
    std::array<double, 200> p{};
    // Slots not named here stay zero. Passing 0 for c0 and c1 therefore leaves them for start-up
    // to replace by its defaults.
    Card(double a, double b, double n, double c0, double c1) {
        p[0] = 7850.0;
        p[1] = young;
        p[2] = poisson;
        p[6] = a;
        p[7] = b;
        p[8] = n;
        p[9] = c0;
        p[10] = c1;
        p[74] = 293.0;
    }
};

class Creep : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        rglobal(w::dt) = 1e-3;
    }
    void TearDown() override { db_release_all(); }
};

struct Point {
    Card card;
    Tensor stress{}, strain{};
    std::array<double, 16> hist{};
    double g = 0.0, k = 0.0;
    // The card is held by value because start-up writes into it, so two points can be built from
    // one Card. The initial stress has to be in place before the call, which turns it into state.
    explicit Point(const Card& c, const Tensor& initial = {}) : card(c), stress(initial) {
        hist[3] = 293.0;
        init_mat_creep(card.p.data(), stress.data(), hist.data());
    }
    void step(const Tensor& de) {
        // The total strain is advanced first, as the update is handed the strain at the end of the
        // step together with the increment.
        for (size_t i = 0; i < 6; ++i) strain[i] += de[i];
        mat_creep(strain.data(), de.data(), stress.data(), hist.data(), card.p.data(), g, k);
    }
};

// Linear creep (c0 = 1): the step solves de_c/dt = (q* - 3G de_c)/S, so the
// stress relaxes to q* S/(S + 3G dt).
TEST_F(Creep, LinearCreepRelaxesByItsClosedForm) {
    // dt has to equal the step set by the fixture. Here 3G dt = 2.31e8 against S = 1e12, and q* =
    // 1.33e8 stays far below A = 1e12, so the point creeps without yielding.
    const double s = 1.0e12, dt = 1e-3;
    Point pt(Card(1.0e12, 0.0, 1.0, 1.0, s));
    const double gamma = 1e-3;
    pt.step({0, 0, 0, gamma, 0, 0});
    const double qt = std::sqrt(3.0) * shear * gamma;
    const double q = std::sqrt(3.0) * pt.stress[3];
    const double expected = qt * s / (s + 3.0 * shear * dt);
    EXPECT_NEAR(q, expected, 1e-3 * expected) << "relaxed stress missed by " << q - expected;
    // Creep strain is the stress drop over 3G: about 3.07e4 / 2.31e11 = 1.33e-7. The tolerance
    // scales with that drop, not with the full stress.
    EXPECT_NEAR(pt.hist[1], (qt - q) / (3.0 * shear), 2e-3 * (qt - expected) / (3.0 * shear)) << "creep strain";
    EXPECT_EQ(pt.hist[0], 0.0) << "no plastic strain below A";
    EXPECT_DOUBLE_EQ(pt.g, shear);
    EXPECT_DOUBLE_EQ(pt.k, bulk);
}

// Without creep (c1 = 1e20) the flow stress is A + B eps_p^n.
TEST_F(Creep, PowerLawPlasticityInSimpleShear) {
    const double a = 2.0e8, b = 5.0e8, n = 0.5;
    Point pt(Card(a, b, n, 0.0, 0.0));
    EXPECT_EQ(pt.card.p[9], 1.0) << "c0 default";
    EXPECT_EQ(pt.card.p[10], static_cast<double>(1.0e20f)) << "c1 default";
    EXPECT_EQ(pt.card.p[13], 2.0) << "m default";
    double gamma = 0.0;
    // Yield starts at gamma = A / (sqrt(3) G) = 1.501e-3, so 15 steps are elastic and the 16th is
    // the first to flow.
    for (int i = 0; i < 200; ++i) {
        pt.step({0, 0, 0, 1e-4, 0, 0});
        gamma += 1e-4;
    }
    const double tau = pt.stress[3], q = std::sqrt(3.0) * tau;
    // Taking the elastic shear tau/G off the total gives the plastic shear without reading the
    // history, which makes the next check independent.
    const double eps_p = (gamma - tau / shear) / std::sqrt(3.0);
    EXPECT_NEAR(pt.hist[0], eps_p, 1e-3 * eps_p) << "plastic strain";
    const double flow = a + b * std::sqrt(eps_p);
    EXPECT_NEAR(q, flow, 2e-3 * flow) << "flow stress missed by " << q - flow;
}

// An initial stress is kept: its elastic strain becomes the state.
TEST_F(Creep, StartUpKeepsAnInitialStress) {
    const Tensor initial{-1.0e8, 2.0e7, 3.0e7, 4.0e7, 0, -1.0e7};
    Point pt(Card(1.0e12, 0.0, 1.0, 1.0, 1.0e20), initial);
    // No strain is added, so the stress that comes out has to stem from the state stored at
    // start-up.
    pt.step({});
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(pt.stress[i], initial[i], 1e-6 * 1e8) << "component " << i;
}

TEST_F(Creep, RigidRotationOfAStressedPointKeepsItsInvariants) {
    const Card card(2.0e8, 5.0e8, 0.5, 3.0, 2.0e8);
    const double a = 0.4, b = -1.2;
    const double r[3][3] = {{std::cos(a), -std::sin(a), 0},
                            {std::sin(a) * std::cos(b), std::cos(a) * std::cos(b), -std::sin(b)},
                            {std::sin(a) * std::sin(b), std::cos(a) * std::sin(b), std::cos(b)}};
    // Computes R m R^T in the order xx, yy, zz, xy, yz, zx. With f = 0.5 an engineering shear is
    // halved on the way in and doubled on the way out; stresses use f = 1.
    auto rotate = [&](const Tensor& t, double f) {
        double m[3][3] = {{t[0], f * t[3], f * t[5]}, {f * t[3], t[1], f * t[4]}, {f * t[5], f * t[4], t[2]}};
        double o[3][3] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l) o[i][j] += r[i][k] * m[k][l] * r[j][l];
        return Tensor{o[0][0], o[1][1], o[2][2], o[0][1] / f, o[1][2] / f, o[2][0] / f};
    };
    const Tensor sigma{-2.0e8, 1.0e8, -0.5e8, 1.5e8, -0.5e8, 0.7e8};
    Point plain(card, sigma), turned(card, rotate(sigma, 1.0));
    const Tensor de{-2e-3, 1e-3, 0.5e-3, 3e-3, -1e-3, 2e-3};
    plain.step(de);
    turned.step(rotate(de, 0.5));
    ASSERT_GT(plain.hist[0] + plain.hist[1], 0.0) << "the step must creep or yield";
    const Tensor expected = rotate(plain.stress, 1.0);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(turned.stress[i], expected[i], 1e-6 * 3e8) << "component " << i;
    EXPECT_NEAR(turned.hist[2], plain.hist[2], 1e-6 * plain.hist[2]) << "effective stress";
}

}  // namespace
