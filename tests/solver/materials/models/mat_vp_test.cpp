// Visco-plastic (type 32): Voce hardening in simple shear, thermal softening,
// the stiffening term, objectivity and the work balance.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"

namespace {

constexpr double young = 2.0e11, poisson = 0.3;
// About 7.69e10 and 1.67e11 Pa. Card stores both beside E and nu, so a test that changes the
// elastic constants must change p[196] and p[197] as well.
constexpr double shear = young / (2.0 * (1.0 + poisson)), bulk = young / (3.0 * (1.0 - 2.0 * poisson));
constexpr double s0 = 3.0e8, q1 = 2.0e8, c1 = 20.0;

using Tensor = std::array<double, 6>;

struct Card {
    std::array<double, 200> p{};
    Card() {
        p[0] = 7850.0;
        p[1] = young;
        p[2] = poisson;
        p[6] = s0;
        p[7] = q1;
        p[8] = c1;
        p[196] = shear;
        p[197] = bulk;
    }
    // Slots count from one while p counts from zero: set(7, v) replaces p[6], the yield stress.
    // Returning the card allows chaining, and the callers copy the result before the temporary
    // ends.
    Card& set(int slot, double v) {
        p[static_cast<size_t>(slot - 1)] = v;
        return *this;
    }
};

class ViscoPlastic : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        rglobal(w::dt) = 1e-7;
    }
    void TearDown() override { db_release_all(); }
};

// Keeps its own copy of the card because initialisation writes defaults into it. The scratch value
// starts at 1 so that a test can see initialisation clear it.
struct Point {
    Card card;
    Tensor stress{}, strain{};
    std::array<double, 20> hist{};
    double decay = 0.0, g = 0.0, visc = 0.0, scratch = 1.0;
    int failed = 0;
    explicit Point(const Card& c) : card(c) { init_mat_visco_plastic(card.p.data(), stress.data(), hist.data(), scratch); }
    void step(const Tensor& de) {
        for (size_t i = 0; i < 6; ++i) strain[i] += de[i];
        mat_visco_plastic(strain.data(), de.data(), stress.data(), failed, hist.data(), card.p.data(), decay, g, visc);
    }
};

// Rises from 3e8 at zero plastic strain towards 5e8; at e = 0.05 it is about 4.26e8. The factor
// theta scales the whole curve, yield stress included.
double voce(double e, double theta = 1.0) { return (s0 + q1 * (1.0 - std::exp(-c1 * e))) * theta; }

// After yield the von Mises stress is the Voce flow stress of the plastic
// strain, which is (gamma - tau/G)/sqrt(3) in simple shear.
TEST_F(ViscoPlastic, SimpleShearFollowsTheVoceLawAndThermalSoftening) {
    struct Case {
        const char* name;
        double temperature, theta;
    };
    const double t0 = 300.0, tm = 1800.0;
    // The warm case has a homologous temperature of (1050 - 300) / (1800 - 300) = 0.5, so theta is
    // 1 - 0.5^0.8, about 0.43. The cold case sets the exponent slot to zero and expects no
    // softening.
    const Case cases[] = {{"cold", 0.0, 1.0}, {"half way to melting", 1050.0, 1.0 - std::pow(0.5, 0.8)}};
    for (const Case& c : cases) {
        Point pt(Card().set(16, c.temperature > 0.0 ? 0.8 : 0.0).set(17, t0).set(18, tm));
        EXPECT_EQ(pt.card.p[18], 2.0) << "stiffening exponent default";
        EXPECT_EQ(pt.scratch, 0.0);
        // Must follow construction, since the initialiser is given the same history array.
        pt.hist[3] = c.temperature;
        const double dg = 2e-4;
        double gamma = 0.0;
        for (int n = 0; n < 200; ++n) {
            pt.step({0, 0, 0, dg, 0, 0});
            gamma += dg;
        }
        const double tau = pt.stress[3], q = std::sqrt(3.0) * tau;
        const double eps_p = (gamma - tau / shear) / std::sqrt(3.0);
        EXPECT_NEAR(pt.hist[0], eps_p, 1e-6 * eps_p) << c.name << ": plastic strain";
        EXPECT_NEAR(q, voce(eps_p, c.theta), 2e-3 * q) << c.name << ": flow stress missed by " << q - voce(eps_p, c.theta);
        EXPECT_DOUBLE_EQ(pt.g, shear);
    }
}

// The stiffening term adds 2G*alpha*ebar^(k-1) times the total deviator.
TEST_F(ViscoPlastic, StiffeningTermOfTheTotalDeviator) {
    // The yield stress of 1e12 keeps the step elastic, so the stress is the linear part plus the
    // stiffening term alone.
    Point pt(Card().set(7, 1.0e12).set(14, 50.0));
    const double gamma = 1e-3;
    pt.step({0, 0, 0, gamma, 0, 0});
    const double et[6] = {0, 0, 0, 0.5 * gamma, 0, 0};
    const double ebar = eff_strain_rate(et);
    const double expected = shear * gamma + 2.0 * shear * 50.0 * ebar * 0.5 * gamma;
    EXPECT_NEAR(pt.stress[3], expected, 1e-9 * expected);
    // With the default exponent 2 the added stress grows as ebar times the strain, so its slope is
    // twice its secant. That is where the factor 2 comes from, which the stress formula above does
    // not have.
    EXPECT_NEAR(pt.g, shear * (1.0 + 50.0 * 2.0 * ebar), 1e-6 * shear) << "shear stiffness for the time step";
}

TEST_F(ViscoPlastic, RigidRotationOfAStressedPointKeepsItsInvariants) {
    const Card card = Card().set(14, 20.0).set(15, 0.1);
    const double a = 0.5, b = 1.1;
    const double r[3][3] = {{std::cos(a), -std::sin(a), 0},
                            {std::sin(a) * std::cos(b), std::cos(a) * std::cos(b), -std::sin(b)},
                            {std::sin(a) * std::sin(b), std::cos(a) * std::sin(b), std::cos(b)}};
    // The factor f converts shears to tensor components: 1 for stress and for the stored elastic
    // strain, 0.5 for engineering strain. The result is divided by f to restore the input
    // convention.
    auto rotate = [&](const double* t, double f) {
        double m[3][3] = {{t[0], f * t[3], f * t[5]}, {f * t[3], t[1], f * t[4]}, {f * t[5], f * t[4], t[2]}};
        double o[3][3] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l) o[i][j] += r[i][k] * m[k][l] * r[j][l];
        return Tensor{o[0][0], o[1][1], o[2][2], o[0][1] / f, o[1][2] / f, o[2][0] / f};
    };
    Point plain(card), turned(card);
    const Tensor e0{1e-3, -0.5e-3, -0.5e-3, 0.4e-3, 0.2e-3, -0.6e-3};  // elastic deviatoric strain (tensor shears)
    const Tensor total{-1e-3, 1e-3, 0.2e-3, 2e-3, -1e-3, 0.5e-3};
    // Entries 7 to 12 hold a tensor, so they must be turned along with the total strain and the
    // increment. Leaving them unturned would start the second point from a different stress state.
    // The normal components sum to zero, as a deviator requires.
    for (size_t i = 0; i < 6; ++i) plain.hist[7 + i] = e0[i];
    const Tensor e1 = rotate(e0.data(), 1.0);
    for (size_t i = 0; i < 6; ++i) turned.hist[7 + i] = e1[i];
    plain.strain = total;
    turned.strain = rotate(total.data(), 0.5);
    const Tensor de{-2e-3, 1e-3, 0.5e-3, 3e-3, -1e-3, 2e-3};
    plain.step(de);
    turned.step(rotate(de.data(), 0.5));
    ASSERT_GT(plain.hist[0], 0.0) << "the step must be plastic";
    const Tensor expected = rotate(plain.stress.data(), 1.0);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(turned.stress[i], expected[i], 1e-7 * s0) << "component " << i;
    EXPECT_NEAR(turned.hist[0], plain.hist[0], 1e-12) << "plastic strain";
    EXPECT_NEAR(turned.hist[19], plain.hist[19], 1e-9 * plain.hist[19]) << "stored energy";
}

TEST_F(ViscoPlastic, StressWorkIsElasticEnergyPlusPlasticWork) {
    Point pt{Card().set(8, 0.0)};  // no hardening: constant flow stress
    // One twenty-fifth of the yield shear strain, so yield falls at the end of a step. The stress
    // is then linear or constant within a step and the trapezoidal work has no error from a step
    // that straddles yield.
    const double dg = s0 / std::sqrt(3.0) / shear / 25.0;
    std::vector<double> path(80, dg);
    // Of the 80 forward steps 25 are elastic and 55 plastic. Unloading takes 25 of the 30 reverse
    // steps and the last 5 load the other way to a fifth of yield, so the stored energy compared
    // below is not zero.
    path.insert(path.end(), 30, -dg);
    double work = 0.0;
    for (double d : path) {
        const double before = pt.stress[3];
        pt.step({0, 0, 0, d, 0, 0});
        work += 0.5 * (before + pt.stress[3]) * d;
    }
    const double elastic = pt.stress[3] * pt.stress[3] / (2.0 * shear);
    EXPECT_NEAR(pt.hist[19], elastic, 1e-9 * elastic) << "stored energy density";
    EXPECT_NEAR(work, elastic + s0 * pt.hist[0], 1e-6 * work) << "stress work against elastic + plastic";
}

}  // namespace
