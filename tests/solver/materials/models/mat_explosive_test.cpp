// Explosives (types 71 and 46) and powder grains (types 39 and 70): JWL
// forms, the solid before detonation against its closed forms, the
// detonation step, ignition and growth of the reactive explosive, the phase
// pressure equilibrium, failure counting of the powder, objectivity under a
// rigid rotation and the work balance.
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

using Tensor = std::array<double, 6>;
using Record = std::array<double, 200>;

class Explosive : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        rglobal(w::dt) = 1e-8;
        rglobal(w::time) = 1e-6;
        rglobal(w::start_time) = 0.0;
    }
    void TearDown() override { db_release_all(); }
};

double mises(const Tensor& s) {
    const double m = (s[0] + s[1] + s[2]) / 3.0;
    const double d[6] = {s[0] - m, s[1] - m, s[2] - m, s[3], s[4], s[5]};
    return eff_mises(d);
}
double pressure(const Tensor& s) { return -(s[0] + s[1] + s[2]) / 3.0; }

// Rotation of a symmetric tensor; f = 0.5 for engineering shears.
Tensor rotate(const Tensor& t, double f) {
    const double a = 0.7, b = -0.4;
    const double r[3][3] = {{std::cos(a), -std::sin(a), 0},
                            {std::sin(a) * std::cos(b), std::cos(a) * std::cos(b), -std::sin(b)},
                            {std::sin(a) * std::sin(b), std::cos(a) * std::sin(b), std::cos(b)}};
    const double m[3][3] = {{t[0], f * t[3], f * t[5]}, {f * t[3], t[1], f * t[4]}, {f * t[5], f * t[4], t[2]}};
    double o[3][3] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int q = 0; q < 3; ++q)
                for (int l = 0; l < 3; ++l) o[i][j] += r[i][q] * m[q][l] * r[j][l];
    return Tensor{o[0][0], o[1][1], o[2][2], o[0][1] / f, o[1][2] / f, o[2][0] / f};
}

// TNT-like products and a soft solid.
constexpr double g = 3.0e9, kb = 8.0e9, s0 = 50e6, qh = 30e6, ch = 20.0;
constexpr double ja = 371.2e9, jb = 3.231e9, r1 = 4.15, r2 = 0.95, om = 0.3, e0 = 7.0e9, vd = 6930.0;

Record jwl_card() {
    Record p{};
    p[0] = 1630.0;
    p[6] = s0, p[7] = qh, p[8] = ch;
    p[14] = ja, p[15] = jb, p[16] = r1, p[17] = r2, p[18] = om, p[19] = e0, p[20] = vd;
    p[196] = g, p[197] = kb;
    return p;
}

struct Point {
    Tensor stress{}, strain{};
    std::array<double, 20> hist{};
    double bulk = 0.0;
    int failed = 0;
};
using Update = std::function<void(Point&, const Tensor&)>;

Update jwl_step(const Record& p) {
    return [&p](Point& pt, const Tensor& de) {
        for (size_t i = 0; i < 6; ++i) pt.strain[i] += de[i];
        mat_explosive_jwl(pt.strain.data(), de.data(), pt.stress.data(), pt.hist.data(), p.data(), pt.bulk);
    };
}

Point solid_jwl_point() {
    Point pt;
    pt.hist[4] = 1.0e8;  // detonation time
    pt.hist[5] = 1e-3;   // length
    pt.hist[10] = 1e-9;  // point volume
    return pt;
}

TEST_F(Explosive, JwlFormsAndTheirFloor) {
    const double v = 0.8, e = 5e9;
    const double p = ja * (1 - om / (r1 * v)) * std::exp(-r1 * v) + jb * (1 - om / (r2 * v)) * std::exp(-r2 * v) + om * e;
    EXPECT_DOUBLE_EQ(jwl_pressure(ja, jb, r1, r2, om, v, e), p);
    // At unit relative volume the tangent modulus is -dp/dv along the
    // isentrope de = -(e + p) dv / v.
    const double p1 = jwl_pressure(ja, jb, r1, r2, om, 1.0, e), h = 1e-6;
    const double dpdv = (jwl_pressure(ja, jb, r1, r2, om, 1.0 + h, e - (e + p1) * h) - p1) / h;
    EXPECT_NEAR(jwl_bulk(ja, jb, r1, r2, om, 1.0, e, p1), -dpdv, 1e-4 * std::abs(dpdv));
    EXPECT_EQ(jwl_bulk(ja, jb, r1, r2, om, 1.0, -1e12, 0.0), 0.0) << "a negative sum is cut to 0";
}

// Before detonation: the pressure is -K ev, the deviator returns onto
// s0 + Q (1 - exp(-C ep)); the stored elastic energy is q^2/(6G) + P^2/(2K).
TEST_F(Explosive, JwlSolidBeforeDetonation) {
    const Record p = jwl_card();
    const Update step = jwl_step(p);
    rglobal(w::time) = 0.0;  // no viscous pressure
    Point pt = solid_jwl_point();
    step(pt, {-1e-3, -1e-3, -1e-3, 0, 0, 0});
    EXPECT_NEAR(pressure(pt.stress), -kb * -3e-3, 1e-9 * kb);
    EXPECT_NEAR(pt.hist[7], std::pow(kb * 3e-3, 2) / (2 * kb), 1e-9 * kb * 1e-6);
    for (int i = 0; i < 40; ++i) step(pt, {0, 0, 0, 1e-3, 0, 0});
    const double ep = pt.hist[0];
    ASSERT_GT(ep, 0.0);
    EXPECT_NEAR(mises(pt.stress), s0 + qh * (1 - std::exp(-ch * ep)), 1e-3 * s0);
    EXPECT_NEAR(pt.hist[7], std::pow(mises(pt.stress), 2) / (6 * g) + std::pow(pressure(pt.stress), 2) / (2 * kb),
                1e-9 * pt.hist[7]);
    EXPECT_EQ(pt.hist[3], 0.0);
}

// At the detonation time the deviator drops, the energy jumps by e0/v, the
// pressure is the JWL pressure and the held chemical energy goes to 0; the
// jump comes once.
TEST_F(Explosive, JwlDetonationStep) {
    const Record p = jwl_card();
    const Update step = jwl_step(p);
    Point pt = solid_jwl_point();
    pt.hist[8] = 1e-9 * e0;
    step(pt, {-1e-3, 0, 0, 2e-3, 0, 0});
    ASSERT_GT(mises(pt.stress), 0.0);
    pt.hist[4] = 0.5e-6;
    const double e_before = pt.hist[6], p_before = pt.hist[9];
    const Tensor de{-1e-4, 0, 0, 0, 0, 0};
    step(pt, de);
    const double v = std::exp(pt.strain[0]);
    const double es = e_before - 0.5 * (e_before + p_before) * -1e-4 + e0 / v;
    const double pj = jwl_pressure(ja, jb, r1, r2, om, v, es);
    EXPECT_NEAR(pt.hist[9], pj, 1e-12 * pj);
    EXPECT_EQ(pt.hist[3], 1.0);
    EXPECT_EQ(pt.hist[8], 0.0);
    EXPECT_EQ(pt.hist[7], 0.0);
    EXPECT_NEAR(mises(pt.stress), 0.0, 1e-9 * pj);
    EXPECT_GT(pressure(pt.stress), pj) << "the viscous pressure adds to it in compression";
    const double e_after = pt.hist[6];
    step(pt, {0, 0, 0, 0, 0, 0});
    EXPECT_NEAR(pt.hist[6], e_after, 1e-12 * e_after) << "no second jump";
}

// Products expanding: the point's energy v V0 e falls by the work of the
// pressure, p dV, within the trapezoid error.
TEST_F(Explosive, JwlProductsLoseTheirExpansionWork) {
    const Record p = jwl_card();
    const Update step = jwl_step(p);
    rglobal(w::time) = 0.0;  // no viscous pressure
    Point pt = solid_jwl_point();
    pt.hist[4] = -1.0;
    step(pt, {0, 0, 0, 0, 0, 0});
    const double v0 = pt.hist[10];
    double work = 0.0, volume = v0 * std::exp(pt.strain[0]);
    const double start = pt.hist[11];
    for (int i = 0; i < 400; ++i) {
        const double before = pressure(pt.stress);
        step(pt, {1e-3, 1e-3, 1e-3, 0, 0, 0});
        const double now = v0 * std::exp(pt.strain[0] + pt.strain[1] + pt.strain[2]);
        work += 0.5 * (before + pressure(pt.stress)) * (now - volume);
        volume = now;
    }
    EXPECT_GT(work, 0.3 * start);
    EXPECT_NEAR(start - pt.hist[11], work, 2e-3 * work);
}

// Reactive explosive: unreacted JWL of a PBX-like solid, products of the
// card above.
constexpr double au = 7.781e13, bu = -5.031e9, r1u = 11.3, r2u = 1.13, wu = 0.8938;

Record lee_tarver_card() {
    Record p{};
    p[0] = 1842.0;
    p[6] = 0.2e9, p[7] = 0.0, p[8] = 1.0;
    p[9] = au, p[10] = bu, p[11] = r1u, p[12] = r2u, p[13] = wu;
    p[14] = ja, p[15] = jb, p[16] = r1, p[17] = r2, p[18] = om, p[19] = 10.2e9;
    p[22] = 0.0, p[23] = 0.667, p[24] = 0.667, p[25] = 0.333, p[26] = 0.667, p[27] = 1.0;
    p[28] = 7.43e11, p[29] = 20.0, p[30] = 2.0, p[31] = 3.0;
    p[32] = 0.3, p[33] = 0.5, p[34] = 0.0, p[35] = 3.1e-20, p[36] = 4.0e-28;
    p[196] = 3.54e9;
    p[197] = jwl_bulk(au, bu, r1u, r2u, wu, 1.0, lee_tarver_zero_pressure_energy(p.data()), 0.0);
    return p;
}

Update lt_step(const Record& p) {
    return [&p](Point& pt, const Tensor& de) {
        for (size_t i = 0; i < 6; ++i) pt.strain[i] += de[i];
        mat_lee_tarver(de.data(), pt.stress.data(), pt.hist.data(), p.data(), pt.bulk, 0, 1, 2);
    };
}

Point unreacted_point(const Record& p) {
    Point pt;
    const double eu0 = lee_tarver_zero_pressure_energy(p.data());
    pt.hist[4] = eu0;
    pt.hist[8] = pt.hist[9] = 1.0;
    pt.hist[10] = 1e-9;
    pt.hist[11] = eu0 * 1e-9;
    pt.hist[12] = 1e-3;
    return pt;
}

// At rest the unreacted phase carries no pressure; a first compression
// step follows the predictor-corrector of the unreacted JWL form by hand.
TEST_F(Explosive, LeeTarverUnreactedCompressionByHand) {
    const Record p = lee_tarver_card();
    const double eu0 = lee_tarver_zero_pressure_energy(p.data());
    EXPECT_NEAR(jwl_pressure(au, bu, r1u, r2u, wu, 1.0, eu0), 0.0, 1e-6);
    rglobal(w::time) = 0.0;  // first step: no viscous pressure
    Record q = p;
    q[22] = 0.05;
    const Update below = lt_step(q);
    Point pt = unreacted_point(p);
    const double dv = -3e-3;
    below(pt, {dv / 3, dv / 3, dv / 3, 0, 0, 0});
    const double vu = std::exp(dv), eu = eu0 / vu, es = eu - 0.5 * eu * dv;
    const double pu = jwl_pressure(au, bu, r1u, r2u, wu, vu, es);
    EXPECT_NEAR(pressure(pt.stress), pu, 1e-9 * pu);
    EXPECT_NEAR(pt.hist[8], vu, 1e-15);
    EXPECT_EQ(pt.hist[1], 0.0) << "no ignition below the critical compression";
    EXPECT_EQ(pt.hist[3], 0.0);
}

// Ignition: the first step that compresses beyond a burns dt I (mu - a)^x
// of the mass; the energy content gains e0_r dF and keeps the moved
// unreacted energy.
TEST_F(Explosive, LeeTarverIgnitionByHand) {
    Record p = lee_tarver_card();
    p[22] = 0.01;
    p[29] = 4.0;
    const Update step = lt_step(p);
    Point pt = unreacted_point(p);
    const double dv = -0.03;
    step(pt, {dv, 0, 0, 0, 0, 0});
    const double mu = 1.0 / std::exp(dv) - 1.0;
    const double df = 1e-8 * p[28] * std::pow(mu - 0.01, p[29]);
    EXPECT_NEAR(pt.hist[1], df, 1e-9 * df);
    const double start = lee_tarver_zero_pressure_energy(p.data()) * 1e-9;
    EXPECT_NEAR(pt.hist[11] - start, p[19] * df * 1e-9, 1e-9 * p[19] * df * 1e-9);
    EXPECT_NEAR(pt.hist[9], pt.hist[8], 1e-15) << "the burnt mass takes the unreacted volume";
}

// A mixture out of balance is driven to one pressure at constant mixture
// volume and energy content.
TEST_F(Explosive, LeeTarverPhasePressuresMeet) {
    const Record p = lee_tarver_card();
    const Update step = lt_step(p);
    rglobal(w::time) = 0.0;
    Point pt = unreacted_point(p);
    pt.hist[1] = 0.4;
    pt.hist[3] = 0.0;
    pt.hist[8] = 0.9;
    pt.hist[9] = 1.15;
    const double eu = 1.0e9, er = 4.0e9;
    pt.hist[4] = 0.6 * eu * 0.9;
    pt.hist[5] = 0.4 * er * 1.15;
    Record q = p;
    q[28] = q[35] = q[36] = 0.0;  // no reaction
    const Update quiet = lt_step(q);
    const double mixture = 0.6 * 0.9 + 0.4 * 1.15, content = pt.hist[4] + pt.hist[5];
    quiet(pt, {0, 0, 0, 0, 0, 0});
    const double pu = pt.hist[6], pr = pt.hist[7];
    EXPECT_NEAR(pu, pr, 0.02 * std::max(std::abs(pu), std::abs(pr)) + 0.001 * p[19]);
    EXPECT_NEAR(0.6 * pt.hist[8] + 0.4 * pt.hist[9], mixture, 1e-12);
    EXPECT_NEAR(pt.hist[4] + pt.hist[5], content, 1e-9 * content);
    EXPECT_NEAR(pressure(pt.stress), 0.6 * pu + 0.4 * pr, 1e-9 * std::abs(pu));
    (void)step;
}

// A stressed point and its rotated twin take the same step in their own
// frames: stresses rotate along, state variables agree.
TEST_F(Explosive, RigidRotationOfAStressedPointKeepsItsInvariants) {
    const Record pj = jwl_card(), pl = lee_tarver_card(), pw = [] {
        Record p{};
        p[0] = 1600, p[1] = 2e9, p[15] = 20e6, p[16] = 40e6, p[17] = 0.5, p[196] = 0.8e9, p[197] = 1.6e9;
        return p;
    }();
    struct Case {
        const char* name;
        Update step;
        Point start;
    };
    Point solid = solid_jwl_point();
    Point lt = unreacted_point(pl);
    Point powder;
    const std::vector<Case> cases = {
        {"jwl", jwl_step(pj), solid},
        {"lee-tarver", lt_step(pl), lt},
        {"powder", [&pw](Point& pt, const Tensor& de) {
             for (size_t i = 0; i < 6; ++i) pt.strain[i] += de[i];
             mat_powder_burn(pt.strain.data(), de.data(), pt.stress.data(), pt.failed, pt.hist.data(), pw.data());
         }, powder}};
    for (const Case& c : cases) {
        Point plain = c.start;
        plain.strain = {-2e-3, -1e-3, -0.5e-3, 1e-3, 0, 0};
        plain.stress = {-60e6, -20e6, -35e6, 15e6, -8e6, 12e6};
        Point turned = plain;
        turned.strain = rotate(plain.strain, 0.5);
        turned.stress = rotate(plain.stress, 1.0);
        const Tensor de{-1e-3, 2e-4, 1e-4, 3e-2, -1e-2, 1.5e-2};
        c.step(plain, de);
        c.step(turned, rotate(de, 0.5));
        ASSERT_GT(plain.hist[c.name[0] == 'p' ? 4 : 0], 0.0) << c.name << ": the step must be plastic";
        const Tensor expected = rotate(plain.stress, 1.0);
        const double scale = std::max(mises(plain.stress), std::abs(pressure(plain.stress)));
        for (size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(turned.stress[i], expected[i], 1e-9 * scale) << c.name << " component " << i;
        for (size_t i = 0; i < plain.hist.size(); ++i)
            EXPECT_NEAR(turned.hist[i], plain.hist[i], 1e-9 * std::max(1.0, std::abs(plain.hist[i])))
                << c.name << " state " << i + 1;
    }
}

// Shear loaded and unloaded at fixed volume: the work is the elastic energy
// plus strength times plastic strain (JWL solid, unreacted Lee-Tarver phase
// without hardening, powder grains).
TEST_F(Explosive, ShearWorkIsElasticEnergyPlusPlasticWork) {
    rglobal(w::time) = 0.0;
    const Record pj = jwl_card(), pl = lee_tarver_card();
    Record pw{};
    pw[0] = 1600, pw[1] = 2e9, pw[15] = 20e6, pw[16] = 40e6, pw[17] = 0.5, pw[196] = 0.8e9, pw[197] = 1.6e9;
    struct Case {
        const char* name;
        Update step;
        Point start;
        double shear;
        size_t plastic;
    };
    const std::vector<Case> cases = {
        {"jwl", jwl_step(pj), solid_jwl_point(), g, 0},
        {"lee-tarver", lt_step(pl), unreacted_point(pl), pl[196], 0},
        {"powder", [&pw](Point& pt, const Tensor& de) {
             for (size_t i = 0; i < 6; ++i) pt.strain[i] += de[i];
             mat_powder_burn(pt.strain.data(), de.data(), pt.stress.data(), pt.failed, pt.hist.data(), pw.data());
         }, Point{}, pw[196], 4}};
    for (const Case& c : cases) {
        Point pt = c.start;
        double work = 0.0, plastic = 0.0;
        std::vector<double> path(150, 2e-3);
        path.insert(path.end(), 60, -2e-3);
        for (double d : path) {
            const double before = pt.stress[3], lambda = pt.hist[c.plastic];
            c.step(pt, {0, 0, 0, d, 0, 0});
            work += 0.5 * (before + pt.stress[3]) * d;
            plastic += mises(pt.stress) * (pt.hist[c.plastic] - lambda);
        }
        ASSERT_GT(pt.hist[c.plastic], 0.0) << c.name;
        const double elastic = pt.stress[3] * pt.stress[3] / (2.0 * c.shear);
        EXPECT_NEAR(work, elastic + plastic, 5e-3 * work)
            << c.name << ": shear work " << work << " against elastic " << elastic << " + plastic " << plastic;
    }
}

// Powder grains: incremental pressure, hardening A + B ep^n, a failed point
// keeps its pressure and loses its deviator, counted under mode 1; a burnt
// porous point counts once more; Young's modulus 0 leaves the point alone.
TEST_F(Explosive, PowderGrainsFailAndCount) {
    Record p{};
    p[0] = 1600, p[1] = 2e9, p[15] = 20e6, p[16] = 40e6, p[17] = 0.5, p[196] = 0.8e9, p[197] = 1.6e9;
    Point pt;
    pt.stress = {-1e6, -1e6, -1e6, 0, 0, 0};
    const Tensor de{-1e-3, -1e-3, -1e-3, 0, 0, 0};
    mat_powder_burn(pt.strain.data(), de.data(), pt.stress.data(), pt.failed, pt.hist.data(), p.data());
    EXPECT_NEAR(pressure(pt.stress), 1e6 + 1.6e9 * 3e-3, 1e-3);
    for (int i = 0; i < 30; ++i) {
        const Tensor shear{0, 0, 0, 2e-3, 0, 0};
        mat_powder_burn(pt.strain.data(), shear.data(), pt.stress.data(), pt.failed, pt.hist.data(), p.data());
    }
    const double ep = pt.hist[4];
    ASSERT_GT(ep, 0.0);
    EXPECT_NEAR(mises(pt.stress), 20e6 + 40e6 * std::sqrt(ep), 1e-3 * 20e6);

    struct Case {
        int type;
        double mode, burnt;
        int counted;
    };
    for (const Case& c : {Case{39, 0, 0, 0}, Case{39, 1, 0, 1}, Case{39, 2, 0, 0}, Case{70, 1, 0.9995, 2},
                          Case{70, 0, 0.999, 0}}) {
        Record q = p;
        q[80] = c.mode;
        Point f;
        f.stress = {-2e6, -1e6, -1e6, 1e6, 0, 0};
        const size_t dpos = c.type == 39 ? 5 : 3;
        f.hist[dpos] = 1.0;
        f.hist[1] = c.burnt;
        const Tensor zero{};
        if (c.type == 39)
            mat_powder_burn(f.strain.data(), zero.data(), f.stress.data(), f.failed, f.hist.data(), q.data());
        else
            mat_powder_burn_porous(f.strain.data(), zero.data(), f.stress.data(), f.failed, f.hist.data(), q.data());
        EXPECT_EQ(f.failed, c.counted) << c.type << " mode " << c.mode;
        EXPECT_NEAR(pressure(f.stress), 4e6 / 3, 1e-6);
        if (c.mode <= 1) {
            EXPECT_EQ(mises(f.stress), 0.0);
        } else {
            EXPECT_GT(mises(f.stress), 0.0);
        }
    }
    Record off = p;
    off[1] = 0.0;
    Point still;
    still.stress = {1, 2, 3, 4, 5, 6};
    const Tensor any{1e-3, 0, 0, 0, 0, 0};
    mat_powder_burn_porous(still.strain.data(), any.data(), still.stress.data(), still.failed, still.hist.data(),
                           off.data());
    EXPECT_EQ(still.stress, (Tensor{1, 2, 3, 4, 5, 6}));
}

}  // namespace
