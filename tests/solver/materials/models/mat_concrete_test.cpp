// Concrete (type 60): the derived surface passes through uniaxial tension
// and compression, uniaxial trial states yield at f_t and f_c, hydrostatic
// compression follows the compaction law, the rate term, objectivity under
// a rigid rotation and the work balance.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"

namespace {

constexpr double rho = 2300.0, g = 12.5e9, k0 = 16.7e9, kl = 25.0e9, p0 = 40.0e6, pl = 1.0e9, epsl = 0.1;
constexpr double ft = 4.0e6, fc = 40.0e6;

struct Card {
    std::array<double, 200> p{};
    Card() {
        p[0] = rho;
        p[6] = k0;
        p[7] = kl;
        p[8] = p0;
        p[9] = pl;
        p[10] = epsl;
        p[12] = ft;
        p[13] = fc;
        p[15] = 0.6;   // e
        p[23] = 1.0;   // xi_ym: the yield surface is the failure surface
        p[24] = 0.001;
        p[25] = 0.002;
        p[26] = 100.0;
        p[27] = 1.0e4;
        p[28] = 1.0e9;  // eps_fc: crushing out of the way
        p[33] = 1.0;    // edot_0
        p[196] = g;
        const double nu = (3.0 * k0 - 2.0 * g) / (6.0 * k0 + 2.0 * g);
        p[1] = 2.0 * g * (1.0 + nu);
        p[2] = nu;
    }
    Card& set(int slot, double v) {
        p[static_cast<size_t>(slot - 1)] = v;
        return *this;
    }
    Card& derived() {
        EXPECT_EQ(concrete_2021_parameters(p.data()), 0);
        return *this;
    }
    double at(int slot) const { return p[static_cast<size_t>(slot - 1)]; }
};

class Concrete : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        rglobal(w::dt) = 1e-6;
        rglobal(w::time) = 1e-3;
        rglobal(w::start_time) = 0.0;
    }
    void TearDown() override { db_release_all(); }
};

using Tensor = std::array<double, 6>;  // 11, 22, 33, 12, 23, 31 (strains: engineering shears)

using Update = void (*)(const double*, const double*, double*, double*, const double*, double&, double&);

struct Point {
    Tensor stress{}, strain{};
    std::array<double, 21> hist{};
    double bulk = 0.0, decay = 1.0;
    Update update = mat_concrete_2021;
    void step(const Tensor& de, const Card& c) {
        for (int i = 0; i < 6; ++i) strain[static_cast<size_t>(i)] += de[static_cast<size_t>(i)];
        update(strain.data(), de.data(), stress.data(), hist.data(), c.p.data(), bulk, decay);
    }
    double pressure() const { return -(stress[0] + stress[1] + stress[2]) / 3.0; }
    double mises() const {
        const double m = -pressure();
        const double d[6] = {stress[0] - m, stress[1] - m, stress[2] - m, stress[3], stress[4], stress[5]};
        return eff_mises(d);
    }
};

// The derived apex pressure and slope put uniaxial tension (p = -f_t/3,
// Lode factor 1) at q = f_t and uniaxial compression (p = f_c/3, Lode
// factor 1 + a) at q = f_c.
TEST_F(Concrete, DerivedSurfacePassesThroughUniaxialTensionAndCompression) {
    struct Case {
        double ft, fc, e, xi;
    };
    for (const Case& k : {Case{4e6, 40e6, 0.6, 0.0}, Case{3e6, 60e6, 0.55, 0.6}, Case{5e6, 30e6, 1.0, 0.0}}) {
        Card c;
        c.set(13, k.ft).set(14, k.fc).set(16, k.e).set(17, k.xi).derived();
        const double ps = c.at(32), eta = c.at(33), ep = c.at(16), pmax = c.at(17) * p0;
        EXPECT_DOUBLE_EQ(ep, 1.0 / k.e - 1.0);
        if (k.xi == 0.0) {
            EXPECT_DOUBLE_EQ(c.at(17), k.fc / (2.0 * p0)) << "default xi";
        }
        EXPECT_EQ(c.at(15), 1.0e20) << "S_max left at 0";
        EXPECT_LT(ps, 0.0);
        EXPECT_NEAR(eta * (-k.ft / 3.0 - ps), k.ft, 1e-5 * k.ft) << "tensile strength, ft " << k.ft;
        const double z = (k.fc / 3.0 - ps) / (pmax - ps);
        const double lode = 1.0 + ep * (1.0 - z) * (1.0 - z);
        EXPECT_NEAR(lode * eta * (k.fc / 3.0 - ps), k.fc, 1e-5 * k.fc) << "compressive strength, fc " << k.fc;
    }
}

TEST_F(Concrete, BadCardValuesAreNamed) {
    struct Case {
        int slot;
        double value;
        int status;
    };
    // xi p_0 too small for f_c; f_t far above f_c leaves no positive slope;
    // a zero f_t.
    for (const Case& k : {Case{17, 0.2, 1}, Case{13, 45e6, 2}, Case{13, 0.0, 3}}) {
        Card c;
        c.set(k.slot, k.value);
        EXPECT_EQ(concrete_2021_parameters(c.p.data()), k.status) << "slot " << k.slot;
    }
}

// A uniaxial trial stress just below the strength stays elastic, just above
// it returns onto the surface; in tension the returned q is eta (p - p_s).
TEST_F(Concrete, UniaxialTrialStatesYieldAtTheirStrengths) {
    Card c;
    c.derived();
    const double nu = c.at(3), e = c.at(2);
    struct Case {
        double sigma;  // uniaxial stress, tension positive
        bool plastic;
    };
    for (const Case& k : {Case{0.99 * ft, false}, Case{1.01 * ft, true}, Case{-0.99 * fc, false},
                          Case{-1.01 * fc, true}}) {
        Point pt;
        pt.step({k.sigma / e, -nu * k.sigma / e, -nu * k.sigma / e, 0, 0, 0}, c);
        if (!k.plastic) {
            EXPECT_NEAR(pt.stress[0], k.sigma, 1e-6 * std::abs(k.sigma)) << "elastic at " << k.sigma;
            EXPECT_NEAR(pt.stress[1], 0.0, 1e-6 * std::abs(k.sigma));
            EXPECT_EQ(pt.hist[0], 0.0);
        } else {
            EXPECT_GT(pt.hist[0], 0.0) << "plastic at " << k.sigma;
            EXPECT_LT(pt.mises(), std::abs(k.sigma)) << "returned below the trial";
            EXPECT_NEAR(pt.mises(), pt.hist[18], 1e-6 * pt.hist[18]) << "returned onto the surface";
            if (k.sigma > 0.0) {
                const double p = -k.sigma / 3.0;
                EXPECT_NEAR(pt.hist[18], c.at(33) * (p - c.at(32)), 1e-6 * ft) << "tensile meridian";
            }
        }
    }
}

// Hydrostatic compression: elastic with K_0 up to p_0, then the pressure
// follows the compaction law p_c(x) and the stiffness grows towards K_L;
// the deviator stays zero.
TEST_F(Concrete, HydrostaticCompressionFollowsTheCompactionLaw) {
    for (int n : {0, 2}) {
        Card c;
        c.set(12, n).derived();
        Point pt;
        const double step = 2.0e-4;
        bool elastic_checked = false;
        for (int i = 0; i < 300; ++i) {
            pt.step({-step / 3, -step / 3, -step / 3, 0, 0, 0}, c);
            const double ev = -(pt.strain[0] + pt.strain[1] + pt.strain[2]);
            const double x = std::min(pt.hist[1] / epsl, 1.0);
            const double p = pt.pressure();
            if (pt.hist[1] == 0.0) {
                EXPECT_NEAR(p, k0 * ev, 1e-9 * p) << "elastic, step " << i;
                EXPECT_LE(p, p0 * (1.0 + 1e-9));
                elastic_checked = true;
                continue;
            }
            const double pc = n == 0 ? p0 * (1.0 - x) + pl * x : p0 + (pl - p0) * std::pow(x, n);
            const double kx = k0 * (1.0 - x) + kl * x;
            EXPECT_NEAR(p, pc, 2e-3 * pc) << "compaction law, n " << n << " step " << i;
            EXPECT_NEAR(ev, pt.hist[4] + p / kx, 1e-9) << "volumetric strain split, step " << i;
            EXPECT_NEAR(pt.mises(), 0.0, 1e-6 * p) << "no deviator";
        }
        EXPECT_TRUE(elastic_checked);
        EXPECT_GT(pt.hist[1], 0.3 * epsl) << "compacted, n " << n;
        EXPECT_GT(pt.bulk, k0) << "stiffened";
    }
}

// With a rate term the returned q exceeds the static strength q_y by
// r (lambda/edot_0)^s at the plastic strain rate of the step.
TEST_F(Concrete, RateTermRaisesTheStrengthByItsPowerLaw) {
    const double dg = 3.0e-3;
    Card plain;
    plain.derived();
    Point a;
    a.step({0, 0, 0, dg, 0, 0}, plain);
    const double qy = a.hist[18];
    struct Case {
        double r, s;
    };
    for (const Case& k : {Case{2.0e5, 0.5}, Case{1.0e4, 1.0}}) {
        Card c;
        c.set(19, k.r).set(20, k.s).derived();
        Point b;
        b.step({0, 0, 0, dg, 0, 0}, c);
        const double q = b.hist[18];
        const double qt = g * dg * std::sqrt(3.0);
        const double rate = (qt - q) / (3.0 * g * rglobal(w::dt));
        EXPECT_GT(q, qy);
        EXPECT_NEAR(q - qy, k.r * std::pow(rate, k.s), 2e-4 * q) << "r " << k.r << " s " << k.s;
        EXPECT_NEAR(b.mises(), q, 1e-6 * q);
        EXPECT_NEAR(b.hist[6], rate, 1e-3 * rate) << "plastic strain rate of the step";
    }
}

// Rotating the stressed point and its increment rotates the answer; the
// invariants, the plastic strain and the yield value agree.
TEST_F(Concrete, RigidRotationOfAStressedPointKeepsItsInvariants) {
    Card c;
    c.set(18, 0.5).set(19, 1.0e5).set(20, 0.5).set(24, 0.6).derived();
    auto full = [](const Tensor& t, double shear_factor) {
        std::array<std::array<double, 3>, 3> m{};
        m[0][0] = t[0], m[1][1] = t[1], m[2][2] = t[2];
        m[0][1] = m[1][0] = shear_factor * t[3];
        m[1][2] = m[2][1] = shear_factor * t[4];
        m[2][0] = m[0][2] = shear_factor * t[5];
        return m;
    };
    const double a = 0.9, b = -0.3;
    const double r[3][3] = {{std::cos(a), -std::sin(a), 0},
                            {std::sin(a) * std::cos(b), std::cos(a) * std::cos(b), -std::sin(b)},
                            {std::sin(a) * std::sin(b), std::cos(a) * std::sin(b), std::cos(b)}};
    auto rotate = [&](const Tensor& t, double f) {
        const auto m = full(t, f);
        std::array<std::array<double, 3>, 3> o{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l) o[i][j] += r[i][k] * m[k][l] * r[j][l];
        return Tensor{o[0][0], o[1][1], o[2][2], o[0][1] / f, o[1][2] / f, o[2][0] / f};
    };
    // A stressed, compressed point: the pressure comes from the total strain.
    const Tensor eps{-3e-4, -1e-4, -2e-4, 2e-4, -1e-4, 1.5e-4};
    const Tensor sigma{-12e6, -7e6, -9e6, 3e6, -1e6, 2e6};
    const Tensor de{-3e-4, 1e-4, 1e-4, 9e-4, -4e-4, 6e-4};
    Point plain, turned;
    plain.strain = eps;
    turned.strain = rotate(eps, 0.5);
    plain.stress = sigma;
    turned.stress = rotate(sigma, 1.0);
    plain.step(de, c);
    turned.step(rotate(de, 0.5), c);
    ASSERT_GT(plain.hist[0], 0.0) << "the step must be plastic";
    ASSERT_NE(plain.hist[4], 0.0) << "the step must dilate";
    const Tensor expected = rotate(plain.stress, 1.0);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(turned.stress[i], expected[i], 1e-9 * 12e6) << "component " << i;
    EXPECT_NEAR(turned.hist[0], plain.hist[0], 1e-12) << "plastic strain";
    EXPECT_NEAR(turned.hist[18], plain.hist[18], 1e-9 * plain.hist[18]) << "yield value";
    EXPECT_NEAR(turned.pressure(), plain.pressure(), 1e-9 * std::abs(plain.pressure())) << "pressure";
    EXPECT_NEAR(turned.mises(), plain.mises(), 1e-9 * plain.mises()) << "von Mises stress";
}

// Shear under a confining pressure, loaded and unloaded: the stress work is
// the stored elastic energy p^2/2K + s:s/4G plus the plastic work q dlambda.
TEST_F(Concrete, StressWorkIsElasticEnergyPlusPlasticWork) {
    Card c;
    c.set(19, 3.0e5).set(20, 0.3).derived();
    Point pt;
    double work = 0.0, plastic = 0.0;
    auto advance = [&](const Tensor& de) {
        const Tensor before = pt.stress;
        const double lambda = pt.hist[0];
        pt.step(de, c);
        for (size_t i = 0; i < 6; ++i) work += 0.5 * (before[i] + pt.stress[i]) * de[i];
        plastic += pt.hist[18] * (pt.hist[0] - lambda);
    };
    for (int i = 0; i < 20; ++i) advance({-1e-5, -1e-5, -1e-5, 0, 0, 0});
    const double dg = 2.0e-5;
    for (int i = 0; i < 200; ++i) advance({0, 0, 0, dg, 0, 0});
    for (int i = 0; i < 80; ++i) advance({0, 0, 0, -dg, 0, 0});
    ASSERT_GT(pt.hist[0], 0.0);
    const double p = pt.pressure();
    const double m = -p;
    const double s[6] = {pt.stress[0] - m, pt.stress[1] - m, pt.stress[2] - m, pt.stress[3], pt.stress[4],
                         pt.stress[5]};
    const double ss = s[0] * s[0] + s[1] * s[1] + s[2] * s[2] + 2.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]);
    const double elastic = p * p / (2.0 * k0) + ss / (4.0 * g);
    EXPECT_NEAR(work, elastic + plastic, 2e-3 * work)
        << "stress work " << work << " against elastic " << elastic << " + plastic " << plastic;
}

// Edge cases of one step: without a time step no bulk viscosity is added and
// its state is kept; at the start time no viscous stress is added; with
// split = 0 hydrostatic tension is cut at the apex, otherwise carried.
TEST_F(Concrete, BulkViscosityViscousStressAndTensionCut) {
    Card c;
    c.set(21, 1.0e6).set(22, 1.0e6).set(23, 1.0).derived();
    {
        Point pt;
        pt.hist[11] = 0.1;
        pt.hist[10] = 123.0;
        rglobal(w::dt) = 0.0;
        pt.step({-1e-4, -1e-4, -1e-4, 0, 0, 0}, c);
        EXPECT_EQ(pt.hist[10], 123.0) << "bulk viscosity state kept";
        EXPECT_NEAR(pt.pressure(), k0 * 3e-4, 1e-9 * k0 * 3e-4);
    }
    {
        rglobal(w::dt) = 1e-6;
        rglobal(w::time) = 0.0;
        Point pt;
        pt.step({-1e-6, 0, 0, 0, 0, 0}, c);
        for (size_t i = 12; i < 18; ++i) EXPECT_EQ(pt.hist[i], 0.0) << "no viscous stress at the start time";
        rglobal(w::time) = 1e-6;
        pt.step({-1e-6, 0, 0, 0, 0, 0}, c);
        // Deviatoric part: ((deq/(edot0 dt) + 1)^v - 1) c_dev / deq * de11, volumetric: c_vol (|dv|/dt).
        const double deq = 0.816497 * std::sqrt(2.0 / 3.0) * 1e-6;
        const double expected = (deq / 1e-6) * 1.0e6 / deq * (-2.0e-6 / 3.0) - 1.0e6 * (1e-6 / 1e-6);
        EXPECT_NEAR(pt.hist[12], expected, 1e-4 * std::abs(expected)) << "viscous stress 11";
    }
    for (int split : {0, 1}) {
        Card t;
        t.set(30, split).derived();
        Point pt;
        pt.step({2e-3, 2e-3, 2e-3, 0, 0, 0}, t);
        const double ps = t.at(32);
        if (split == 0) {
            EXPECT_NEAR(pt.pressure(), ps, 1e-9 * std::abs(ps)) << "tension cut at the apex";
        } else {
            EXPECT_NEAR(pt.pressure(), -k0 * 6e-3, 1e-9 * k0 * 6e-3) << "tension carried";
        }
    }
}

// ------------------------------------------------------------ type 51

// Card of the 2018 concrete: Lode parameter gamma, failure strains and the
// tension cut-off switch in slot 27.
Card card_2018(double gamma = 0.4, int cut = 0) {
    Card c;
    for (int slot = 15; slot <= 34; ++slot) c.set(slot, 0.0);
    c.set(17, 0.002).set(18, 0.02).set(26, gamma).set(27, cut);
    EXPECT_EQ(concrete_2018_parameters(c.p.data()), 0);
    return c;
}

Point point_2018() {
    Point pt;
    pt.update = mat_concrete_2018;
    return pt;
}

// Closed-form apex and slope: uniaxial tension at q = f_t (Lode factor 1) and
// compression at q = f_c (Lode factor 2 - gamma); f_c up to 2.1 p_0 passes.
TEST_F(Concrete, Concrete2018CardDerivesItsLinearMeridian) {
    for (double gamma : {0.0, 0.4, 0.7}) {
        const Card c = card_2018(gamma);
        const double ps = c.at(31), eta = c.at(32);
        EXPECT_NEAR(eta * (-ft / 3.0 - ps), ft, 1e-9 * ft) << "gamma " << gamma;
        EXPECT_NEAR((2.0 - gamma) * eta * (fc / 3.0 - ps), fc, 1e-9 * fc) << "gamma " << gamma;
        EXPECT_DOUBLE_EQ(c.at(21), fc / (2.0 * p0)) << "default xi";
        EXPECT_EQ(c.at(24), 1.0) << "default edot_0";
    }
    struct Case {
        double fc;
        int status;
    };
    for (const Case& k : {Case{2.05 * p0, 0}, Case{2.2 * p0, 1}}) {
        Card c;
        c.set(14, k.fc).set(26, 0.4);
        EXPECT_EQ(concrete_2018_parameters(c.p.data()), k.status) << "f_c " << k.fc;
    }
}

// Uniaxial trial states: elastic just below the strengths, returned onto
// the linear meridian just above them; tensile yielding grows d_t by the
// plastic strain over epsf_t.
TEST_F(Concrete, Concrete2018UniaxialTrialStatesYieldAtTheirStrengths) {
    const Card c = card_2018();
    const double nu = c.at(3), e = c.at(2);
    for (double sigma : {0.99 * ft, 1.01 * ft, -0.99 * fc, -1.01 * fc}) {
        Point pt = point_2018();
        pt.step({sigma / e, -nu * sigma / e, -nu * sigma / e, 0, 0, 0}, c);
        const bool plastic = std::abs(sigma) > (sigma > 0 ? ft : fc);
        if (!plastic) {
            EXPECT_NEAR(pt.stress[0], sigma, 1e-6 * std::abs(sigma)) << "elastic at " << sigma;
            continue;
        }
        EXPECT_GT(pt.hist[0], 0.0) << "plastic at " << sigma;
        EXPECT_NEAR(pt.mises(), pt.hist[18], 1e-6 * pt.hist[18]) << "returned onto the surface";
        const double p = -sigma / 3.0;
        const double lode = sigma > 0 ? 1.0 : 2.0 - 0.4;
        EXPECT_NEAR(pt.hist[18], lode * c.at(32) * (p - c.at(31)), 1e-6 * std::abs(sigma)) << "meridian";
        if (sigma > 0) {
            EXPECT_NEAR(pt.hist[2], pt.hist[0] / 0.002, 1e-12) << "tensile damage";
        } else {
            EXPECT_NEAR(pt.hist[3], pt.hist[0] / 0.02, 1e-12) << "compressive damage";
        }
    }
}

// With the cut-off an elastic step in tension below the apex sets the
// pressure to the apex and turns the excess volumetric strain into tensile
// damage; without it the tension is carried.
TEST_F(Concrete, Concrete2018TensionCutOffTurnsExcessTensionIntoDamage) {
    for (int cut : {0, 1}) {
        const Card c = card_2018(0.4, cut);
        Point pt = point_2018();
        const double ev = 5.0e-4;
        pt.step({ev / 3, ev / 3, ev / 3, 0, 0, 0}, c);
        const double ps = c.at(31);
        if (cut == 1) {
            EXPECT_NEAR(pt.pressure(), ps, 1e-9 * std::abs(ps)) << "cut at the apex";
            EXPECT_NEAR(pt.hist[2], (ps + k0 * ev) / (k0 * 0.002), 1e-9) << "excess strain over epsf_t";
        } else {
            EXPECT_NEAR(pt.pressure(), -k0 * ev, 1e-9 * k0 * ev) << "tension carried";
            EXPECT_EQ(pt.hist[2], 0.0);
        }
    }
}

// Without a filter time constant the viscous stress is c times the strain
// rate of the step, and it is taken off again before the next update.
TEST_F(Concrete, Concrete2018ViscousStressFollowsTheStrainRate) {
    Card c = card_2018();
    c.set(19, 1.0e4);
    Point pt = point_2018();
    const Tensor de{-1e-6, 0, 0, 2e-6, 0, 0};
    pt.step(de, c);
    EXPECT_NEAR(pt.hist[12], -1e-6 / 1e-6, 1e-12) << "strain rate 11";
    EXPECT_NEAR(pt.hist[15], 1e-6 / 1e-6, 1e-12) << "tensor shear rate 12";
    EXPECT_EQ(pt.decay, 0.0);
    const double elastic12 = g * 2e-6;
    EXPECT_NEAR(pt.stress[3], elastic12 + 1.0e4 * 1.0, 1e-6 * elastic12) << "shear with its viscous part";
    pt.step({0, 0, 0, 0, 0, 0}, c);
    EXPECT_NEAR(pt.stress[3], elastic12, 1e-6 * elastic12) << "viscous part gone at rest";
}

// A stressed plastic dilating step turned by a rotation gives the turned
// stress; shear under confinement balances its work.
void rotation_and_work(const Card& c, const Card& w, Update update) {
    Point plain, turned;
    plain.update = turned.update = update;
    const double a = 0.5, b = 0.8;
    const double r[3][3] = {{std::cos(a), -std::sin(a), 0},
                            {std::sin(a) * std::cos(b), std::cos(a) * std::cos(b), -std::sin(b)},
                            {std::sin(a) * std::sin(b), std::cos(a) * std::sin(b), std::cos(b)}};
    auto rotate = [&](const Tensor& t, double f) {
        const double m[3][3] = {{t[0], f * t[3], f * t[5]}, {f * t[3], t[1], f * t[4]}, {f * t[5], f * t[4], t[2]}};
        double o[3][3] = {};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k)
                    for (int l = 0; l < 3; ++l) o[i][j] += r[i][k] * m[k][l] * r[j][l];
        return Tensor{o[0][0], o[1][1], o[2][2], o[0][1] / f, o[1][2] / f, o[2][0] / f};
    };
    const Tensor eps{-3e-4, -1e-4, -2e-4, 2e-4, -1e-4, 1.5e-4};
    const Tensor sigma{-12e6, -7e6, -9e6, 3e6, -1e6, 2e6};
    const Tensor de{-3e-4, 1e-4, 1e-4, 9e-4, -4e-4, 6e-4};
    plain.strain = eps;
    turned.strain = rotate(eps, 0.5);
    plain.stress = sigma;
    turned.stress = rotate(sigma, 1.0);
    plain.step(de, c);
    turned.step(rotate(de, 0.5), c);
    ASSERT_GT(plain.hist[0], 0.0) << "the step must be plastic";
    ASSERT_LT(plain.hist[4], 0.0) << "the step must dilate";
    const Tensor expected = rotate(plain.stress, 1.0);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(turned.stress[i], expected[i], 1e-9 * 12e6) << "component " << i;
    EXPECT_NEAR(turned.hist[0], plain.hist[0], 1e-12) << "plastic strain";
    EXPECT_NEAR(turned.mises(), plain.mises(), 1e-9 * plain.mises()) << "von Mises stress";

    // Shear under confinement, loaded and unloaded, without dilatancy.
    Point pt;
    pt.update = update;
    double work = 0.0, plastic = 0.0;
    auto advance = [&](const Tensor& d) {
        const Tensor before = pt.stress;
        const double lambda = pt.hist[0];
        pt.step(d, w);
        for (size_t i = 0; i < 6; ++i) work += 0.5 * (before[i] + pt.stress[i]) * d[i];
        plastic += pt.hist[18] * (pt.hist[0] - lambda);
    };
    for (int i = 0; i < 20; ++i) advance({-1e-5, -1e-5, -1e-5, 0, 0, 0});
    for (int i = 0; i < 200; ++i) advance({0, 0, 0, 2e-5, 0, 0});
    for (int i = 0; i < 80; ++i) advance({0, 0, 0, -2e-5, 0, 0});
    ASSERT_GT(pt.hist[0], 0.0);
    const double p = pt.pressure();
    const double elastic = p * p / (2.0 * k0) + pt.stress[3] * pt.stress[3] / (2.0 * g);
    EXPECT_NEAR(work, elastic + plastic, 2e-3 * work)
        << "stress work " << work << " against elastic " << elastic << " + plastic " << plastic;
}

TEST_F(Concrete, Concrete2018RigidRotationAndWorkBalance) {
    Card c = card_2018();
    c.set(22, 0.5).set(15, 1.0e5).set(16, 0.5);
    rotation_and_work(c, card_2018(), mat_concrete_2018);
}

// ------------------------------------------------------------ type 34

// Card of the legacy concrete as material input derives it: Lode factor
// 1 - d_c, eta = 3 (f_c / 2 - f_t) / (f_t + f_c), r_p 1 when 0.
Card card_legacy(double rs = 0.0) {
    Card c;
    for (int slot = 15; slot <= 34; ++slot) c.set(slot, 0.0);
    const double eta = 3.0 * (fc / 2.0 - ft) / (ft + fc);
    c.set(15, rs).set(16, 1.0).set(17, 0.002).set(18, 0.02).set(21, fc / (2.0 * p0));
    c.set(31, -1.5 * (ft * fc / (ft + fc)) / eta).set(32, eta);
    return c;
}

Point point_legacy() {
    Point pt;
    pt.update = mat_concrete;
    return pt;
}

// Uniaxial tension yields at f_t (Lode factor 1) and compression at f_c
// (Lode factor 2); a linear rate term r_s raises the strength to
// q = (q_y 3 G dt + r_s q_t) / (3 G dt + r_s).
TEST_F(Concrete, LegacyConcreteYieldsAtItsStrengthsWithALinearRateTerm) {
    for (double rs : {0.0, 2.0e3}) {
        const Card c = card_legacy(rs);
        const double nu = c.at(3), e = c.at(2);
        for (double sigma : {1.5 * ft, -1.2 * fc}) {
            Point pt = point_legacy();
            pt.step({sigma / e, -nu * sigma / e, -nu * sigma / e, 0, 0, 0}, c);
            const double p = -sigma / 3.0, lode = sigma > 0 ? 1.0 : 2.0;
            const double qy = lode * c.at(32) * (p - c.at(31)), qt = std::abs(sigma);
            const double a = 3.0 * g * 1e-6;
            const double q = (qy * a + rs * qt) / (a + rs);
            EXPECT_NEAR(pt.hist[18], q, 2e-4 * q) << "r_s " << rs << " at " << sigma;
            EXPECT_NEAR(pt.mises(), q, 2e-4 * q) << "returned onto the rate strength";
            // d_t grows under either sign of p (over the failure strain at p),
            // d_c only under compression.
            const double ef = sigma > 0 ? 0.002 : 0.002 + (p / p0) * (0.02 - 0.002);
            EXPECT_NEAR(pt.hist[2], pt.hist[0] / ef, 1e-12) << "tensile damage at " << sigma;
            EXPECT_NEAR(pt.hist[3], sigma > 0 ? 0.0 : pt.hist[0] / 0.02, 1e-12) << "crushing at " << sigma;
        }
    }
}

// Without a cut-off the model carries hydrostatic tension past the apex.
TEST_F(Concrete, LegacyConcreteCarriesTensionPastTheApex) {
    const Card c = card_legacy();
    Point pt = point_legacy();
    const double ev = 5.0e-4;
    pt.step({ev / 3, ev / 3, ev / 3, 0, 0, 0}, c);
    EXPECT_NEAR(pt.pressure(), -k0 * ev, 1e-9 * k0 * ev);
    EXPECT_LT(pt.pressure(), c.at(31));
    EXPECT_EQ(pt.hist[2], 0.0);
}

TEST_F(Concrete, LegacyConcreteRigidRotationAndWorkBalance) {
    Card c = card_legacy(1.0e3);
    c.set(22, 0.5);
    rotation_and_work(c, card_legacy(), mat_concrete);
}

}  // namespace
