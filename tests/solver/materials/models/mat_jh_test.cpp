// Johnson-Holmquist ceramic (20), Holmquist-Johnson-Cook concrete (21) and
// modified Holmquist-Johnson-Cook concrete (59): pressure laws, strength
// surfaces and damage against their closed forms, objectivity under a rigid
// rotation and the work balance of a shear path.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"

namespace {

using Tensor = std::array<double, 6>;  // 11, 22, 33, 12, 23, 31 (strains: engineering shears)
using Record = std::array<double, 200>;

class JohnsonHolmquist : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        rglobal(w::dt) = 1e-6;
    }
    void TearDown() override { db_release_all(); }
};

double mises(const Tensor& s) {
    const double m = (s[0] + s[1] + s[2]) / 3.0;
    const double d[6] = {s[0] - m, s[1] - m, s[2] - m, s[3], s[4], s[5]};
    return eff_mises(d);
}
double pressure(const Tensor& s) { return -(s[0] + s[1] + s[2]) / 3.0; }

// R T R^T of a tensor in Voigt order; f is the factor of its shear terms
// (1 for stresses, 0.5 for engineering strains).
Tensor rotate(const Tensor& t, double f) {
    const double a = 0.6, b = -0.9;
    const double r[3][3] = {{std::cos(a), -std::sin(a), 0},
                            {std::sin(a) * std::cos(b), std::cos(a) * std::cos(b), -std::sin(b)},
                            {std::sin(a) * std::sin(b), std::cos(a) * std::sin(b), std::cos(b)}};
    const double m[3][3] = {{t[0], f * t[3], f * t[5]}, {f * t[3], t[1], f * t[4]}, {f * t[5], f * t[4], t[2]}};
    double o[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l) o[i][j] += r[i][k] * m[k][l] * r[j][l];
    return Tensor{o[0][0], o[1][1], o[2][2], o[0][1] / f, o[1][2] / f, o[2][0] / f};
}

// One integration point of any of the three models: strain, stress, state.
struct Point {
    Tensor stress{}, strain{};
    std::array<double, 8> hist{};
    double bulk = 0.0;
    int failed = 0;
    double v = 1.0, v0 = 1.0;  // point volumes (type 20)
};

using Step = std::function<void(Point&, const Tensor&)>;

// ------------------------------------------------------------ type 20

constexpr double g20 = 193.0e9, k1_20 = 204.785e9, hel = 14.567e9;

Record ceramic() {
    Record p{};
    p[0] = 3215;
    p[6] = 0.96, p[7] = 0.35, p[8] = 0.0, p[9] = 1.0, p[10] = 0.65, p[11] = 1.0, p[12] = 0.37e9;
    p[14] = hel, p[16] = 0.0, p[17] = 0.48, p[18] = 0.48, p[19] = k1_20;
    p[15] = jhc_hel_pressure(hel, 0.0, g20, k1_20, 0.0, 0.0);
    p[27] = 1.5 * (hel - p[15]);
    p[23] = p[24] = 1.0e20;
    p[196] = g20;
    return p;
}

Step ceramic_step(const Record& p) {
    return [&p](Point& pt, const Tensor& de) {
        for (size_t i = 0; i < 6; ++i) pt.strain[i] += de[i];
        mat_jhc(de.data(), pt.stress.data(), pt.failed, pt.hist.data(), p.data(), pt.v, pt.v0, pt.bulk);
    };
}

// The HEL pressure lies on the elastic uniaxial-strain path at the HEL:
// K1 mu + 4G/3 mu/(1 + mu) = hel; without hel the card's value is kept.
TEST_F(JohnsonHolmquist, HelPressureLiesOnTheUniaxialStrainPath) {
    struct Case {
        double k2, k3;
    };
    for (const Case& k : {Case{0.0, 0.0}, Case{-1.0e11, 5.0e12}}) {
        const double p = jhc_hel_pressure(hel, 0.0, g20, k1_20, k.k2, k.k3);
        double lo = 0.0, up = 1.0;
        for (int i = 0; i < 200; ++i) {
            const double mu = 0.5 * (lo + up);
            (k1_20 * mu + k.k2 * mu * mu + k.k3 * mu * mu * mu < p ? lo : up) = mu;
        }
        const double mu = 0.5 * (lo + up);
        EXPECT_NEAR(p + 4.0 * g20 / 3.0 * mu / (1.0 + mu), hel, 2e-3 * hel) << "K2 " << k.k2;
    }
    EXPECT_EQ(jhc_hel_pressure(0.0, 5.0e9, g20, k1_20, 0.0, 0.0), 5.0e9) << "no search without hel";
}

// A confined point sheared past its intact strength returns to the strength
// of its new damage D = dlambda/eps_f, and its pressure is K1 mu.
TEST_F(JohnsonHolmquist, CeramicReturnsToTheStrengthOfItsDamage) {
    Record p = ceramic();
    const double phel = p[15], shel = p[27], t = p[12] / phel;
    Point pt;
    pt.v = 1.0 / 1.02;
    const double mu = 0.02, pp = k1_20 * mu;
    for (int i = 0; i < 3; ++i) pt.stress[static_cast<size_t>(i)] = -pp;
    init_mat_jhc(p.data(), pt.hist.data());
    const double dg = 0.03;
    ceramic_step(p)(pt, {0, 0, 0, dg, 0, 0});
    const double ps = pp / phel;
    const double si = 0.96 * shel * std::pow(ps + t, 0.65), sf = 0.35 * shel * ps;
    const double dl = (std::sqrt(3.0) * g20 * dg - si) / (3.0 * g20);
    const double ef = 0.48 * std::pow(ps + t, 0.48);
    const double d = std::min(1.0, dl / ef);
    EXPECT_NEAR(pt.hist[0], dl, 1e-12) << "plastic strain";
    EXPECT_NEAR(pt.hist[3], d, 1e-9) << "damage";
    EXPECT_NEAR(mises(pt.stress), si + d * (sf - si), 1e-9 * si) << "strength of the new damage";
    EXPECT_NEAR(pressure(pt.stress), pp, 1e-9 * pp) << "no bulking with beta 0";
    EXPECT_NEAR(pt.hist[4], 1.02, 1e-12) << "relative volume";
    EXPECT_GE(pt.bulk, k1_20);
}

// Edge cases of one step: tension uses K1 and no bulking; a fully damaged
// point returns to Smax_f when that is below its fractured strength;
// formulation 2 keeps only the trial deviator; erode 1 fails the element.
TEST_F(JohnsonHolmquist, CeramicEdgeCases) {
    {
        const Record p = ceramic();
        Point pt;
        pt.v = 1.001;
        ceramic_step(p)(pt, {1e-4, 1e-4, 1e-4, 0, 0, 0});
        EXPECT_EQ(pt.bulk, k1_20) << "tangent modulus in tension";
        EXPECT_NEAR(pressure(pt.stress), k1_20 * (1.0 / 1.001 - 1.0), 1e-6) << "linear in tension";
    }
    {
        Record p = ceramic();
        p[24] = 1.0e9;  // Smax_f
        Point pt;
        pt.v = 1.0 / 1.05;
        pt.stress = {-1.0e10, -1.0e10, -1.0e10, 0, 0, 0};
        pt.hist[3] = 1.0;
        ceramic_step(p)(pt, {0, 0, 0, 0.05, 0, 0});
        EXPECT_NEAR(mises(pt.stress), 1.0e9, 1e-6 * 1.0e9) << "capped fractured strength";
    }
    {
        Record p = ceramic();
        p[26] = 2.0;
        Point pt;
        pt.v = 1.0 / 1.01;
        pt.stress = {-1e9, -1e9, -1e9, 0, 0, 0};
        ceramic_step(p)(pt, {0, 0, 0, 1e-4, 0, 0});
        EXPECT_EQ(pressure(pt.stress), 0.0);
        EXPECT_NEAR(pt.stress[3], g20 * 1e-4, 1e-6 * g20 * 1e-4) << "trial deviator";
        EXPECT_EQ(pt.hist[4], 0.0) << "no state written";
    }
    {
        Record p = ceramic();
        p[22] = 1.0;
        Point pt;
        pt.v = 1.0 / 1.01;
        pt.hist[3] = 0.999;
        iglobal(w::topology_changed) = 0;
        ceramic_step(p)(pt, {0, 0, 0, 0.05, 0, 0});
        EXPECT_EQ(pt.hist[3], 1.0);
        EXPECT_EQ(pt.failed, 1) << "element fails";
        EXPECT_EQ(iglobal(w::topology_changed), 1);
    }
}

// ------------------------------------------------------------ type 21

constexpr double g21 = 14.86e9, fc = 48.0e6, t21 = 4.0e6, pc = 16.0e6, uc = 0.001, pl = 0.8e9, ul = 0.1;
constexpr double k1_21 = 85.0e9, k2_21 = -171.0e9, k3_21 = 208.0e9;

Record hjc() {
    Record p{};
    p[0] = 2440;
    p[6] = 0.79, p[7] = 1.6, p[8] = 0.61, p[9] = 0.0, p[10] = fc, p[11] = t21, p[12] = 1.0, p[13] = 0.01;
    p[14] = 7.0, p[15] = pc, p[16] = uc, p[17] = pl, p[18] = ul, p[19] = 0.04, p[20] = 1.0;
    p[21] = k1_21, p[22] = k2_21, p[23] = k3_21;
    p[26] = (pl - pc) / (ul - uc);
    p[196] = g21;
    return p;
}

Step hjc_step(const Record& p) {
    return [&p](Point& pt, const Tensor& de) {
        for (size_t i = 0; i < 6; ++i) pt.strain[i] += de[i];
        mat_jhc_concrete(pt.strain.data(), de.data(), pt.stress.data(), pt.failed, pt.hist.data(), p.data(), pt.bulk);
    };
}

// Hydrostatic states: elastic with pc/uc below the crush point, the crush
// pressure while compacting, the polynomial once fully compacted, and the
// tensile cut at -T.
TEST_F(JohnsonHolmquist, HjcPressureFollowsItsVolumetricLaw) {
    const Record p = hjc();
    auto hydro = [&](double ev, double mup) {
        Point pt;
        pt.hist[2] = mup;
        hjc_step(p)(pt, {ev / 3, ev / 3, ev / 3, 0, 0, 0});
        return std::pair<double, Point>(1.0 - std::exp(static_cast<float>(ev)), pt);
    };
    {
        const auto [mu, pt] = hydro(-5e-4, 0.0);
        EXPECT_NEAR(pressure(pt.stress), pc / uc * mu, 1e-9 * pc) << "elastic below the crush point";
    }
    {
        const auto [mu, pt] = hydro(-0.01, 0.0);
        EXPECT_NEAR(pressure(pt.stress), pc, 1e-9 * pc) << "crush pressure";
        const double ku = pc / uc + (k1_21 - pc / uc) * pt.hist[2] / ul;
        EXPECT_NEAR((mu - pt.hist[2]) * ku, pc, 1e-6 * pc) << "plastic volumetric strain of the crush";
        EXPECT_GT(pt.hist[1], 0.0) << "compaction damages";
    }
    {
        const auto [mu, pt] = hydro(-0.15, ul);
        const double mb = mu - ul;
        EXPECT_NEAR(pressure(pt.stress), k1_21 * mb + k2_21 * mb * mb + k3_21 * mb * mb * mb, 1e-6 * pc)
            << "fully compacted";
    }
    {
        const auto [mu, pt] = hydro(1e-3, 0.0);
        EXPECT_NEAR(pressure(pt.stress), -t21, 1e-9 * t21) << "tension cut";
        EXPECT_LT(pt.hist[2], 0.0) << "opening strain";
        (void)mu;
    }
}

// A confined point sheared past its strength: the damage grows by the
// excess over 3 G eps_f - A fc, the deviator returns to the strength of the
// new damage; a cap sfmax fc bounds the stress.
TEST_F(JohnsonHolmquist, HjcReturnsToTheStrengthOfItsDamage) {
    struct Case {
        double sfmax, dg;
    };
    for (const Case& k : {Case{7.0, 4e-3}, Case{1.5, 2e-2}}) {
        Record p = hjc();
        p[14] = k.sfmax;
        Point pt;
        const double ev = -5e-4;
        hjc_step(p)(pt, {ev / 3, ev / 3, ev / 3, 0, 0, 0});
        const double pr = pressure(pt.stress), ps = pr / fc;
        const double ef = std::max(0.01, 0.04 * (ps + t21 / fc));
        const double b = 1.6 * std::pow(ps, 0.61);
        hjc_step(p)(pt, {0, 0, 0, k.dg, 0, 0});
        double seq = std::sqrt(3.0) * g21 * k.dg, d = 0.0;
        if (seq > k.sfmax * fc) {
            d = (1.0 - k.sfmax * fc / seq) * seq / (3.0 * g21) / ef;
            seq = k.sfmax * fc;
        }
        const double excess = seq - ((1.0 - d) * 0.79 + b) * fc;
        if (excess > 0.0) d = std::min(1.0, d + excess / (3.0 * g21 * ef - 0.79 * fc));
        EXPECT_NEAR(pt.hist[1], d, 1e-9) << "damage, sfmax " << k.sfmax;
        EXPECT_NEAR(mises(pt.stress), std::min(((1.0 - d) * 0.79 + b) * fc, k.sfmax * fc), 1e-6 * fc)
            << "strength, sfmax " << k.sfmax;
        EXPECT_NEAR(pressure(pt.stress), pr, 1e-9 * pr) << "pressure kept";
        EXPECT_NEAR(pt.hist[0], (std::sqrt(3.0) * g21 * k.dg - mises(pt.stress)) / (3.0 * g21), 1e-9)
            << "plastic strain";
    }
    Record p = hjc();
    p[24] = 1.0;
    Point pt;
    pt.hist[1] = 0.9999;
    hjc_step(p)(pt, {0, 0, 0, 1e-2, 0, 0});
    EXPECT_EQ(pt.failed, 1) << "erode 1 at full damage";
    for (double s : pt.stress) EXPECT_EQ(s, 0.0);
}

// ------------------------------------------------------------ type 59

constexpr double g59 = 14.86e9;

Record mhjc() {
    Record p{};
    p[0] = 2440;
    p[6] = 2.0, p[7] = 0.8, p[8] = 0.0, p[9] = 7.0, p[10] = fc, p[11] = t21, p[12] = 1.0, p[13] = 0.6;
    p[14] = 0.04, p[15] = 1.0, p[16] = 0.01, p[17] = pc, p[18] = uc, p[19] = pl, p[20] = ul;
    p[22] = k1_21, p[23] = k2_21, p[24] = k3_21, p[26] = (pl - pc) / (ul - uc);
    p[196] = g59;
    return p;
}

Step mhjc_step(const Record& p) {
    return [&p](Point& pt, const Tensor& de) {
        for (size_t i = 0; i < 6; ++i) pt.strain[i] += de[i];
        mat_mhjc_concrete(pt.strain.data(), de.data(), pt.stress.data(), pt.hist.data(), p.data(), pt.bulk);
    };
}

// The meridian factor is 1 in compression and e on the tensile meridian, e
// growing from e0 at zero pressure to 1 at ten times f_c.
TEST_F(JohnsonHolmquist, MhjcLodeFactorOnItsMeridians) {
    struct Case {
        double sign, pstar, expected;
    };
    for (const Case& k : {Case{-1, 0.0, 1.0}, Case{1, 0.0, 0.6}, Case{1, 5.0, 0.8}, Case{1, 20.0, 1.0}}) {
        const double s[6] = {k.sign * 2.0, -k.sign, -k.sign, 0, 0, 0};
        EXPECT_NEAR(mhjc_lode_factor(s, 3.0, k.pstar, 0.6), k.expected, 1e-12) << k.sign << " at " << k.pstar;
    }
    const double zero[6] = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(mhjc_lode_factor(zero, 0.0, 1.0, 0.6), 1.0);
}

// A confined point sheared past its strength returns onto the surface of
// its new damage: sigma_eq = B fc r (P* + (1 - D) T*)^N within the
// bisection tolerance; the deviatoric damage never passes 1.
TEST_F(JohnsonHolmquist, MhjcReturnsOntoTheSurfaceOfItsDamage) {
    const Record p = mhjc();
    for (double dg : {2e-3, 5e-2}) {
        Point pt;
        const double ev = -5e-4;
        mhjc_step(p)(pt, {ev / 3, ev / 3, ev / 3, 0, 0, 0});
        const double pr = pressure(pt.stress);
        EXPECT_NEAR(pr, pc / uc * (1.0 - std::exp(ev)), 1e-9 * pc) << "elastic bulk";
        mhjc_step(p)(pt, {0, 0, 0, dg, 0, 0});
        const double d = pt.hist[4], ps = pr / fc, ts = t21 / fc;
        const double y = std::min(2.0 * fc * std::pow(ps + (1.0 - d) * ts, 0.8), 7.0 * fc);
        const double s[6] = {pt.stress[0] + pr, pt.stress[1] + pr, pt.stress[2] + pr, pt.stress[3], pt.stress[4],
                             pt.stress[5]};
        const double r = mhjc_lode_factor(s, mises(pt.stress), ps, 0.6);
        EXPECT_NEAR(mises(pt.stress), r * y, 2e-5 * std::sqrt(3.0) * g59 * dg) << "on the surface, dg " << dg;
        EXPECT_LE(pt.hist[2], 1.0) << "deviatoric damage";
        EXPECT_NEAR(pt.hist[4], 1.0 - std::sqrt((1.0 - pt.hist[2]) * (1.0 - pt.hist[3])), 1e-12);
    }
}

// ------------------------------------------------------------ all three

struct Model {
    const char* name;
    Record parm;
    Step (*step)(const Record&);
    double g;
    double ev;  // confining volumetric strain
};

// Rotating the stressed point and its increment rotates the answer; the
// pressure, von Mises stress and plastic strain agree.
TEST_F(JohnsonHolmquist, RigidRotationOfAStressedPointKeepsItsInvariants) {
    for (const Model& m : {Model{"ceramic", ceramic(), ceramic_step, g20, -0.02},
                           Model{"hjc", hjc(), hjc_step, g21, -5e-4}, Model{"mhjc", mhjc(), mhjc_step, g59, -5e-4}}) {
        Point plain, turned;
        plain.v = turned.v = 1.0 / (1.0 - m.ev);
        const Tensor eps{m.ev / 2, m.ev / 4, m.ev / 4, 0, 0, 0};
        const Tensor de{-1e-4, 5e-5, 2e-5, 6e-3, -3e-3, 4e-3};
        const double pr = 1e-3 * m.g * std::abs(m.ev);
        const Tensor sigma{-pr - 2e6, -pr + 1e6, -pr + 1e6, 3e6, -1e6, 2e6};
        Step a = m.step(m.parm), b = m.step(m.parm);
        plain.strain = eps;
        turned.strain = rotate(eps, 0.5);
        plain.stress = sigma;
        turned.stress = rotate(sigma, 1.0);
        a(plain, de);
        b(turned, rotate(de, 0.5));
        ASSERT_GT(plain.hist[0], 0.0) << m.name << ": the step must be plastic";
        const Tensor expected = rotate(plain.stress, 1.0);
        const double scale = std::max(mises(plain.stress), std::abs(pressure(plain.stress)));
        for (size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(turned.stress[i], expected[i], 1e-9 * scale) << m.name << " component " << i;
        EXPECT_NEAR(turned.hist[0], plain.hist[0], 1e-12) << m.name << " plastic strain";
        EXPECT_NEAR(pressure(turned.stress), pressure(plain.stress), 1e-9 * scale) << m.name;
        EXPECT_NEAR(mises(turned.stress), mises(plain.stress), 1e-9 * scale) << m.name;
    }
}

// Shear under a fixed confinement, loaded and unloaded, with damage out of
// the way (fractured strength equal to the intact one, or failure strains
// out of reach): the stress work of the shear path is the deviatoric
// elastic energy plus the plastic work strength * plastic strain.
TEST_F(JohnsonHolmquist, ShearWorkIsElasticEnergyPlusPlasticWork) {
    Record c = ceramic(), h = hjc(), m = mhjc();
    c[22] = 2.0;               // fractured = intact strength
    h[19] = 1.0e20, h[20] = 0;  // failure strain 1e20
    h[13] = 1.0e20;
    m[14] = 1.0e20, m[16] = 1.0e20;
    for (const Model& md : {Model{"ceramic", c, ceramic_step, g20, -0.02}, Model{"hjc", h, hjc_step, g21, -5e-4},
                            Model{"mhjc", m, mhjc_step, g59, -5e-4}}) {
        Point pt;
        pt.v = 1.0 / (1.0 - md.ev);
        Step step = md.step(md.parm);
        step(pt, {md.ev / 3, md.ev / 3, md.ev / 3, 0, 0, 0});
        step(pt, {0, 0, 0, 0, 0, 0});
        double work = 0.0, plastic = 0.0;
        const double dg = md.g == g20 ? 5e-4 : 5e-5;
        std::vector<double> path(150, dg);
        path.insert(path.end(), 60, -dg);
        for (double d : path) {
            const double before = pt.stress[3], lambda = pt.hist[0];
            step(pt, {0, 0, 0, d, 0, 0});
            work += 0.5 * (before + pt.stress[3]) * d;
            if (pt.hist[0] > lambda) plastic += mises(pt.stress) * (pt.hist[0] - lambda);
        }
        ASSERT_GT(pt.hist[0], 0.0) << md.name;
        const double elastic = pt.stress[3] * pt.stress[3] / (2.0 * md.g);
        EXPECT_NEAR(work, elastic + plastic, 2e-3 * work)
            << md.name << ": shear work " << work << " against elastic " << elastic << " + plastic " << plastic;
    }
}

}  // namespace
