// Steinberg-Guinan (type 57): properties against their closed forms, an
// elastic-perfectly plastic shear path, pressure-dependent stiffness,
// melting, objectivity under a rigid rotation and the work balance.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"

namespace {

// The card defaults and the closed forms in the tests both use these values, but some literals
// depend on their spacing. Y0 = 3.0e9 must exceed ymax, a reference temperature of 2400 must
// exceed tm0 = 2310, and the melted point at 2500 must lie above tm0 too. Raising ymax or tm0 past
// those literals would turn the invalid cases into valid ones.
constexpr double rho0 = 7850.0, g0 = 77.0e9, k0 = 166.0e9, gamma0 = 2.17, y0 = 0.34e9, ymax = 2.5e9;
constexpr double t0 = 300.0, tm0 = 2310.0, cp = 477.0, conversion = 0.9;

// A card that passes sg_card_status with 0. The slots left at zero switch off hardening and the
// dependence on pressure and temperature, so G stays g0 and the yield stress stays y0 until a test
// sets slots 9 to 14.
struct Card {
    std::array<double, 200> p{};
    Card() {
        p[0] = rho0;
        p[4] = 1;  // thermal card id
        p[5] = 1;  // equation-of-state id
        p[6] = y0;
        p[7] = ymax;
        p[14] = t0;
        p[15] = tm0;
        p[71] = cp;
        p[73] = conversion;
        p[74] = t0;
        p[119] = 1;  // thermal kind
        p[196] = g0;
        p[197] = k0;
        p[199] = gamma0;
    }
    // Takes one-based slots while the constructor writes zero-based indices: set(7, v) changes
    // p[6], the initial yield stress. The slot must lie in 1 to 200, as the index is not checked.
    // Returning the card lets calls be chained.
    Card& set(int slot, double v) {
        p[static_cast<size_t>(slot - 1)] = v;
        return *this;
    }
};

// The database is released before as well as after a test, so whatever an earlier test left cannot
// leak in. The time step is written last, after the reset and the start-up, so neither can
// overwrite it.
class SteinbergGuinan : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        rglobal(w::dt) = 1e-7;
    }
    void TearDown() override { db_release_all(); }
};

using Tensor = std::array<double, 6>;  // 11, 22, 33, 12, 23, 31 (strains: engineering shears)

// State of one material point carried from step to step. The tests read hist[0] as the plastic
// strain, hist[2] as the temperature and hist[6] as the current yield stress.
struct Point {
    Tensor stress{}, strain{};
    std::array<double, 8> hist{};
    double shear = 0.0;
    int failed = 0;
    // Adds the increment to the total strain first, so the model receives the strain at the end of
    // the step together with the increment that led to it. The volumes are not derived from the
    // increment; a test that wants compression has to pass v itself, and the defaults mean V = V0.
    void step(const Tensor& de, const Card& c, double v = 1.0, double v0 = 1.0) {
        for (int i = 0; i < 6; ++i) strain[static_cast<size_t>(i)] += de[static_cast<size_t>(i)];
        mat_steinberg_guinan(strain.data(), de.data(), stress.data(), hist.data(), c.p.data(), v, v0, shear, failed);
    }
};

// Seeds the history from the card, which puts T0 in hist[2] and Y0 in hist[6]. A plain Point would
// start at temperature zero. Tests that need an initial stress or another temperature set it after
// this call.
Point started(const Card& c) {
    Point pt;
    init_mat_steinberg_guinan(c.p.data(), pt.hist.data());
    return pt;
}

TEST_F(SteinbergGuinan, PropertiesFollowTheirClosedForms) {
    Card c;
    c.set(9, 36.0).set(10, 0.45).set(11, 0.01).set(12, 1.74).set(13, -2.26e7).set(14, 7.684e-3).set(17, 1.5);
    struct Case {
        double v, p, t, eps;
    };
    // The first case is the reference state, where the pressure, thermal and volume terms drop
    // out: G = g0, Tm = tm0 and the yield stress is y0*1.36^0.45, about 0.39e9. The others mix
    // compression, expansion, heat and plastic strain.
    for (const Case& k : {Case{1.0, 0.0, 300.0, 0.0}, Case{0.9, 5.0e9, 500.0, 0.1}, Case{1.05, -1.0e8, 350.0, 0.3},
                          Case{0.8, 2.0e10, 1200.0, 1.0}}) {
        double g = 0.0, sy = 0.0, tmelt = 0.0;
        // Starting from -1 means a status of 0 must have been written by the call; the invalid
        // cases below start from 0 for the same reason.
        int status = -1;
        sg_properties(k.v, 1.0, k.p, k.t, k.eps, c.p.data(), g, sy, tmelt, status);
        ASSERT_EQ(status, 0);
        // With V0 = 1, eta is V0/V and exceeds 1 in compression. V = 0.9 gives eta = 1.111 and w =
        // 0.9655.
        const double eta = 1.0 / k.v, w = std::pow(eta, -1.0 / 3.0);
        // For the second case this is 77e9 + 1.74*5e9*0.9655 - 2.26e7*200, about 80.9e9.
        const double ge = g0 + 1.74 * k.p * w - 2.26e7 * (k.t - t0);
        // The ceiling applies to the hardened value before the pressure and temperature factor. At
        // eps = 1 the hardening gives about 1.73e9, still below ymax.
        const double hard = std::min(y0 * std::pow(1.0 + 36.0 * (k.eps + 0.01), 0.45), ymax);
        // Slot 14 is divided by Y0 and slot 13 by G0, so heat lowers the yield stress by the same
        // relative amount as the shear modulus.
        const double se = (1.0 + 7.684e-3 / y0 * k.p * w - 2.26e7 / g0 * (k.t - t0)) * hard;
        // The 1.5 is slot 17. At V = 0.9 the factors are exp(0.3) = 1.350 and 1.111^0.673 = 1.074,
        // which raise 2310 to about 3347.
        const double te = tm0 * std::exp(3.0 * (1.0 - 1.0 / eta)) * std::pow(eta, 2.0 * (gamma0 - 1.5 - 1.0 / 3.0));
        EXPECT_NEAR(g, ge, 1e-9 * ge) << "shear modulus at V=" << k.v << " P=" << k.p << " missed by " << g - ge;
        EXPECT_NEAR(sy, se, 1e-9 * se) << "yield stress at V=" << k.v << " missed by " << sy - se;
        EXPECT_NEAR(tmelt, te, 1e-9 * te) << "melting temperature at V=" << k.v << " missed by " << tmelt - te;
    }
    // Invalid states, first failing check.
    struct Bad {
        Card card;
        double v, t;
        int status;
    };
    // Each entry breaks a single condition and keeps the rest valid, so the status identifies the
    // check: zero density, zero volume, zero slot 200, negative temperature, and Y0 above the
    // ceiling.
    const Bad bad[] = {{Card().set(1, 0.0), 1.0, 300.0, 1}, {Card(), 0.0, 300.0, 2}, {Card().set(200, 0.0), 1.0, 300.0, 3},
                       {Card(), 1.0, -1.0, 4},          {Card().set(7, 3.0e9), 1.0, 300.0, 5}};
    for (const Bad& b : bad) {
        double g = 0.0, sy = 0.0, tmelt = 0.0;
        int status = 0;
        sg_properties(b.v, 1.0, 0.0, b.t, 0.0, b.card.p.data(), g, sy, tmelt, status);
        EXPECT_EQ(status, b.status);
    }
}

TEST_F(SteinbergGuinan, CardStatusNamesTheFirstFailingCheck) {
    struct Case {
        Card card;
        int status;
    };
    // These codes are numbered separately from those of sg_properties: Y0 above the ceiling is 6
    // here and 5 there. Slots 5 and 120 share code 4, and slots 7 and 17 share code 6. The last
    // two rows show that a zero heat capacity is rejected unless slot 78 is 3.
    const Case cases[] = {{Card(), 0},
                          {Card().set(1, -1.0), 1},
                          {Card().set(197, 0.0), 2},
                          {Card().set(198, 0.0), 3},
                          {Card().set(5, 0.0), 4},
                          {Card().set(120, 0.0), 4},
                          {Card().set(6, 0.0), 5},
                          {Card().set(7, 3.0e9), 6},
                          {Card().set(17, -0.1), 6},
                          {Card().set(15, 2400.0), 7},
                          {Card().set(72, 0.0), 8},
                          {Card().set(72, 0.0).set(78, 3.0), 0}};
    for (size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(sg_card_status(cases[k].card.p.data()), cases[k].status) << k;
}

// Simple shear with constant moduli and no hardening: s12 = G*gamma until
// sqrt(3)*s12 reaches Y0, then it stays; the plastic strain is
// (gamma - gamma_y)/sqrt(3) and the heat raises T by 0.9*Y0*eps_p/(rho*cp).
TEST_F(SteinbergGuinan, SimpleShearIsElasticPerfectlyPlastic) {
    Card c;
    Point pt = started(c);
    EXPECT_EQ(pt.hist[2], t0);
    EXPECT_EQ(pt.hist[6], y0) << "yield stress at rest";
    // The yield strain is about 2.55e-3 and is reached after 20 steps, so 60 steps end at three
    // times that strain with two thirds of the path plastic.
    const double gy = y0 / std::sqrt(3.0) / g0, dg = gy / 20.0;
    double gamma = 0.0;
    for (int n = 1; n <= 60; ++n) {
        pt.step({0, 0, 0, dg, 0, 0}, c);
        gamma += dg;
        // Summing dg twenty times can miss gy by rounding. Both branches give y0/sqrt(3) there, so
        // the choice at that step does not matter.
        const double expected = gamma <= gy * (1 + 1e-12) ? g0 * gamma : y0 / std::sqrt(3.0);
        ASSERT_NEAR(pt.stress[3], expected, 1e-6 * y0) << "shear stress at gamma=" << gamma;
        ASSERT_NEAR(pt.stress[0], 0.0, 1e-6 * y0);
    }
    const double eps_p = (gamma - gy) / std::sqrt(3.0);
    EXPECT_NEAR(pt.hist[0], eps_p, 1e-6 * eps_p) << "plastic strain";
    // Two yield strains of plastic shear make eps_p about 2.94e-3 and the temperature rise about
    // 0.24.
    const double dt = conversion * y0 * eps_p / (rho0 * cp);
    EXPECT_NEAR(pt.hist[2] - t0, dt, 1e-6 * dt) << "adiabatic heating";
    // Slot 13 is zero, so the heating does not soften the modulus and exact equality is expected.
    EXPECT_DOUBLE_EQ(pt.shear, g0);
    EXPECT_EQ(pt.failed, 0);
}

// A compressed point is stiffer in shear by dG/dP*P*eta^(-1/3) and keeps its
// pressure: the model returns the deviator over the pressure of the step's start.
TEST_F(SteinbergGuinan, PressureStiffensTheShearModulusAndIsKept) {
    Card c;
    c.set(12, 1.74);
    Point pt = started(c);
    const double p = 4.0e9, v = 0.95;
    pt.stress = {-p, -p, -p, 0, 0, 0};
    // Small enough to stay elastic: the shear stress is about 8.4e6, while yield in shear is about
    // 196e6.
    const double dg = 1e-4;
    pt.step({0, 0, 0, dg, 0, 0}, c, v, 1.0);
    // cbrt(v) is eta^(-1/3) because V0 = 1. The modulus comes to about 83.8e9.
    const double g = g0 + 1.74 * p * std::cbrt(v);
    EXPECT_NEAR(pt.stress[3], g * dg, 1e-9 * g * dg) << "shear stress with the pressure-dependent modulus";
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(pt.stress[static_cast<size_t>(i)], -p);
    EXPECT_DOUBLE_EQ(pt.shear, g);
}

TEST_F(SteinbergGuinan, AMeltedPointCarriesOnlyItsPressure) {
    Card c;
    Point pt = started(c);
    pt.hist[2] = 2500.0;  // above Tm0 at V = V0
    // Unequal normal stresses with a mean of -2e9, so the test can tell a dropped deviator from an
    // untouched stress.
    pt.stress = {-1.0e9, -2.0e9, -3.0e9, 5.0e7, 0, 0};
    pt.step({1e-3, 0, 0, 1e-3, 0, 0}, c);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(pt.stress[static_cast<size_t>(i)], -2.0e9);
    for (int i = 3; i < 6; ++i) EXPECT_EQ(pt.stress[static_cast<size_t>(i)], 0.0);
    EXPECT_EQ(pt.hist[6], 0.0) << "no yield stress when melted";
    EXPECT_EQ(pt.failed, 0) << "melting is no failure";
    // An invalid state fails the point.
    Point bad = started(c);
    bad.stress = {-1.0e9, -1.0e9, -1.0e9, 1.0e8, 0, 0};
    // Zero volume is an invalid state. Unlike melting, it sets the failure flag and clears the
    // pressure along with the deviator.
    bad.step({0, 0, 0, 1e-4, 0, 0}, c, 0.0, 1.0);
    EXPECT_EQ(bad.failed, 1);
    for (double s : bad.stress) EXPECT_EQ(s, 0.0);
}

// Rotating the stressed point and its increment rotates the answer:
// update(R s R^T, R de R^T) = R update(s, de) R^T; the invariants agree.
TEST_F(SteinbergGuinan, RigidRotationOfAStressedPointKeepsItsInvariants) {
    Card c;
    c.set(9, 36.0).set(10, 0.45).set(12, 1.74).set(13, -2.26e7).set(14, 7.684e-3);
    // Builds the symmetric matrix from six components. The factor is 1 for stresses and 0.5 for
    // strains, whose engineering shears are twice the tensor components.
    auto full = [](const Tensor& t, double shear_factor) {
        std::array<std::array<double, 3>, 3> m{};
        m[0][0] = t[0], m[1][1] = t[1], m[2][2] = t[2];
        m[0][1] = m[1][0] = shear_factor * t[3];
        m[1][2] = m[2][1] = shear_factor * t[4];
        m[2][0] = m[0][2] = shear_factor * t[5];
        return m;
    };
    auto voigt = [](const std::array<std::array<double, 3>, 3>& m, double shear_factor) {
        return Tensor{m[0][0], m[1][1], m[2][2], shear_factor * m[0][1], shear_factor * m[1][2], shear_factor * m[2][0]};
    };
    const double a = 0.7, b = -0.4;
    // A turn by a about axis 3 followed by a turn by b about axis 1. Using two axes mixes all six
    // components.
    const double r[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a) * std::cos(b), std::cos(a) * std::cos(b), -std::sin(b)},
                            {std::sin(a) * std::sin(b), std::cos(a) * std::sin(b), std::cos(b)}};
    auto rotate = [&](const Tensor& t, double f) {
        const auto m = full(t, f);
        std::array<std::array<double, 3>, 3> o{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l) o[i][j] += r[i][k] * m[k][l] * r[j][l];
        return voigt(o, 1.0 / f);
    };
    const Tensor sigma{-1.2e9, -0.8e9, -1.0e9, 1.5e8, -0.5e8, 0.7e8};
    const Tensor de{-2e-3, 1e-3, 0.5e-3, 3e-3, -1e-3, 2e-3};
    Point plain = started(c), turned = started(c);
    plain.stress = sigma;
    turned.stress = rotate(sigma, 1.0);
    plain.step(de, c, 0.97, 1.0);
    // The increment is rotated with factor 0.5, whereas stresses use 1. The volume is a scalar and
    // is passed unchanged, and both total strains start from zero, so they stay rotated copies of
    // each other.
    turned.step(rotate(de, 0.5), c, 0.97, 1.0);
    // An elastic step would rotate correctly without ever exercising the plastic return.
    ASSERT_GT(plain.hist[0], 0.0) << "the step must be plastic";
    const Tensor expected = rotate(plain.stress, 1.0);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(turned.stress[i], expected[i], 1e-9 * 1.2e9) << "component " << i;
    EXPECT_NEAR(turned.hist[0], plain.hist[0], 1e-12) << "plastic strain";
    EXPECT_NEAR(turned.hist[2], plain.hist[2], 1e-9) << "temperature";
    auto invariants = [](const Tensor& s) {
        const double i1 = s[0] + s[1] + s[2];
        const double m = i1 / 3.0;
        const double d[6] = {s[0] - m, s[1] - m, s[2] - m, s[3], s[4], s[5]};
        return std::array<double, 2>{i1, eff_mises(d)};
    };
    const auto ip = invariants(plain.stress), it = invariants(turned.stress);
    EXPECT_NEAR(it[0], ip[0], 1e-9 * std::abs(ip[0])) << "first invariant";
    EXPECT_NEAR(it[1], ip[1], 1e-9 * ip[1]) << "von Mises stress";
}

// Along a loading-unloading shear path the stress work equals the stored
// elastic energy plus the plastic work Y*d(eps_p).
TEST_F(SteinbergGuinan, StressWorkIsElasticEnergyPlusPlasticWork) {
    Card c;
    Point pt = started(c);
    // Yield falls exactly at the end of step 25. The path loads to 3.2 yield strains and then goes
    // back by 1.2, less than the 2 needed to yield in reverse, so the unloading is elastic and
    // ends at a small negative stress.
    const double dg = y0 / std::sqrt(3.0) / g0 / 25.0;
    double work = 0.0;
    std::vector<double> path(80, dg);
    path.insert(path.end(), 30, -dg);
    for (double d : path) {
        const double before = pt.stress[3];
        pt.step({0, 0, 0, d, 0, 0}, c);
        // The trapezoid is exact here, because the stress is linear within each step and the kink
        // at yield lies on a step boundary.
        work += 0.5 * (before + pt.stress[3]) * d;
    }
    const double elastic = pt.stress[3] * pt.stress[3] / (2.0 * g0);
    const double plastic = y0 * pt.hist[0];
    EXPECT_NEAR(work, elastic + plastic, 1e-6 * work)
        << "stress work " << work << " against elastic " << elastic << " + plastic " << plastic;
}

}  // namespace
