// Hot forming models (types 56 and 54): the bisection return against the
// flow stress of the Zener-Hollomon parameter, creep relaxation (never past
// the elastic predictor), a stressed rigid rotation, the stress work of a
// load and unload path, and the recrystallisation switches.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"
#include "tests/solver/matrix3_support.h"

namespace {

constexpr double kR = 8.3144598, kT = 1173.0, kE = 1.5e11, kNu = 0.3;
constexpr double kG = kE / (2 * (1 + kNu)), kK = kE / (3 * (1 - 2 * kNu));
constexpr double kDt = 1e-6;

struct Point {
    int type;
    std::array<double, 200> p{};
    std::array<double, 19> h{};
    double strain[6]{}, stress[6]{};
    int failed = 0;
    double work = 0.0, dissipated = 0.0;

    explicit Point(int t) : type(t) {
        p[0] = 7800, p[1] = kE, p[2] = kNu, p[102] = kR, p[74] = kT;
        p[6] = 5e6, p[7] = 1.5e8, p[8] = 8e6, p[9] = 1.5e8;
        if (t == 56) {
            p[10] = 5.0, p[11] = 3e5, p[12] = 0.1;
        } else {
            p[10] = 6e6, p[11] = 1.5e8, p[12] = 0.02, p[13] = 0.7, p[14] = 2.0, p[15] = 1.5, p[16] = 5.0;
            p[17] = 3e5, p[18] = 1.0;
        }
        double g = 0, k = 0;
        if (t == 56)
            init_mat_hot_forming(p.data(), h.data(), g, k);
        else
            init_mat_hot_forming_legacy(p.data(), h.data(), g, k);
    }
    void step(const double* de) {
        double before[6];
        std::copy_n(stress, 6, before);
        const double ep0 = h[0];
        for (int i = 0; i < 6; ++i) strain[i] += de[i];
        if (type == 56)
            mat_hot_forming(strain, de, stress, h.data(), p.data(), failed);
        else
            mat_hot_forming_legacy(strain, de, stress, h.data(), p.data(), failed);
        for (int i = 0; i < 6; ++i) work += 0.5 * (before[i] + stress[i]) * de[i];
        dissipated += vm() * (h[0] - ep0);
    }
    double vm() const {
        const double m = (stress[0] + stress[1] + stress[2]) / 3;
        const double s[6] = {stress[0] - m, stress[1] - m, stress[2] - m, stress[3], stress[4], stress[5]};
        return eff_mises(s);
    }
    // Flow stress of the card at plastic strain ep, step increment dp and
    // (type 54) start-of-step plastic strain ep0.
    double flow(double ep, double dp, double ep0) const {
        const double rate = dp / kDt;
        if (type == 56) {
            const double lnz = std::log(p[12] + rate) + p[11] / (kR * kT);
            const double s0 = p[6] * lnz - p[7], ss = p[8] * lnz - p[9];
            return std::sqrt(ss * ss - (ss * ss - s0 * s0) * std::exp(-2 * p[10] * ep));
        }
        const double lnz = std::log(rate + p[18]) + p[17] / (kR * kT);
        const double s0 = p[6] * lnz - p[7], ss = p[8] * lnz - p[9], sss = p[10] * lnz - p[11];
        const double ec = p[12] * lnz - p[13];
        const double x = ec <= ep0 ? 1 - std::exp(-p[14] * std::pow(ep0 - ec, p[15])) : 0.0;
        return std::sqrt(ss * ss - (ss * ss - s0 * s0) * std::exp(-2 * p[16] * ep)) * (1 - x) + sss * x;
    }
};

class HotForming : public ::testing::Test {
protected:
    void SetUp() override {
        rglobal(w::dt) = kDt;
        rglobal(w::dt_critical) = kDt;
    }
};

// One large shear step from rest: the stress lands on the flow stress at the
// rate of the step, and the deviator shrank by 3 G dp.
TEST_F(HotForming, BisectionLandsOnTheFlowStress) {
    struct Case {
        const char* name;
        int type;
        double ep0;  // plastic strain before the step
    };
    const Case cases[] = {{"type 56", 56, 0.0}, {"type 56 hardened", 56, 0.3}, {"type 54", 54, 0.0},
                          {"type 54 recrystallising", 54, 1.5}};
    for (const Case& c : cases) {
        Point pt(c.type);
        pt.h[0] = c.ep0;
        if (c.type == 56) pt.h[1] = c.ep0;
        const double de[6] = {0, 0, 0, 4e-3, 0, 0};
        pt.step(de);
        const double dp = pt.h[0] - c.ep0;
        ASSERT_GT(dp, 0.0) << c.name << ": no plastic flow";
        const double sf = pt.flow(c.ep0 + dp, dp, c.ep0);
        EXPECT_NEAR(pt.vm(), sf, 1e-5 * sf) << c.name << ": von Mises stress off the flow stress";
        EXPECT_NEAR(pt.vm(), std::sqrt(3.0) * kG * 4e-3 - 3 * kG * dp, 1e-5 * sf) << c.name << ": radial return";
        EXPECT_NEAR(pt.h[6], dp / kDt, 1e-9 * dp / kDt) << c.name << ": plastic strain rate of the step";
        if (c.type == 54 && c.ep0 > 1.0) {
            EXPECT_GT(pt.h[7], 0.0) << "recrystallised fraction";
        }
    }
}

// Below the elastic limit only creep acts: the deviator shrinks by the closed
// form; a creep strain beyond the elastic predictor relaxes the deviator to
// zero and does not reverse it.
TEST_F(HotForming, CreepRelaxesButNeverReverses) {
    for (int type : {56, 54}) {
        for (double v0 : {5e-5, 2e-3}) {
            Point pt(type);
            pt.p[6] = 0.0;
            pt.p[7] = -1e9;  // elastic limit 1 GPa
            const int m = type == 56 ? 19 : 22;
            pt.p[m] = 3.0, pt.p[m + 1] = 0.3, pt.p[m + 2] = 1e5, pt.p[m + 3] = v0, pt.p[m + 4] = 1e13;
            const double de[6] = {0, 0, 0, 1e-3, 0, 0};
            pt.step(de);
            const double phi = std::sqrt(3.0) * kG * 1e-3, rt = kR * kT;
            const double pre = type == 56 ? 64 * phi * phi / (27 * 27 * 0.09 * kG * kE)
                                          : 64 * phi * phi / (9 * kE * kE * 0.09 * 27);
            const double dc = std::exp(-1e5 / rt) * pre * 1e13 * std::sinh(v0 * phi / rt) * kDt;
            const double limit = phi / (3 * kG);
            const std::string what = "type " + std::to_string(type) + " V0 " + std::to_string(v0);
            if (dc < limit) {
                ASSERT_GT(dc, 1e-3 * limit) << what << ": creep too small to see";
                EXPECT_NEAR(pt.h[0], dc, 1e-9 * dc) << what << ": creep strain";
                EXPECT_NEAR(pt.vm(), phi * (1 - dc / limit), 1e-6 * phi) << what << ": relaxed stress";
            } else {
                EXPECT_NEAR(pt.h[0], limit, 1e-12) << what << ": creep strain beyond the elastic predictor";
                EXPECT_NEAR(pt.stress[3], 0.0, 1e-6 * phi) << what << ": deviator reversed";
            }
        }
    }
}

TEST_F(HotForming, StressedRigidRotationRotatesTheResponse) {
    using matrix3::at;
    auto rot = [](const matrix3::Mat& r, const double* t, double* out, bool engineering) {
        const double f = engineering ? 0.5 : 1.0;
        const double m[3][3] = {{t[0], f * t[3], f * t[5]}, {f * t[3], t[1], f * t[4]}, {f * t[5], f * t[4], t[2]}};
        double o[3][3]{};
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b) o[i][k] += at(r, i, a) * m[a][b] * at(r, k, b);
        out[0] = o[0][0], out[1] = o[1][1], out[2] = o[2][2];
        out[3] = o[0][1] / f, out[4] = o[1][2] / f, out[5] = o[2][0] / f;
    };
    const double d1[6] = {1e-3, -4e-4, -2e-4, 8e-4, 2e-4, -4e-4};
    const double d2[6] = {-3e-4, 6e-4, 1e-4, 3e-4, -8e-4, 2e-4};
    for (int type : {56, 54}) {
        Point a(type);
        for (int n = 0; n < 5; ++n) a.step(d1);
        const matrix3::Mat r = matrix3::rotation(1.1, 0.48, 0.6, 0.64);
        Point b = a;
        rot(r, a.stress, b.stress, false);
        rot(r, a.strain, b.strain, true);
        Point ref = a;
        for (int n = 0; n < 5; ++n) ref.step(d2);
        double dr[6], want[6];
        rot(r, d2, dr, true);
        for (int n = 0; n < 5; ++n) b.step(dr);
        rot(r, ref.stress, want, false);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(b.stress[i], want[i], 1e-7 * ref.vm()) << "type " << type << ": component " << i;
        EXPECT_NEAR(b.h[0], ref.h[0], 1e-12) << "type " << type << ": plastic strain";
    }
}

// Shear to 2 % and back to zero stress: the stress work is the stored elastic
// energy plus the plastic work of the returns, phi dp per step.
TEST_F(HotForming, StressWorkIsStoredPlusDissipatedEnergy) {
    for (int type : {56, 54}) {
        Point pt(type);
        const double up[6] = {0, 0, 0, 2e-5, 0, 0}, down[6] = {0, 0, 0, -2e-6, 0, 0};
        for (int n = 0; n < 1000; ++n) pt.step(up);
        for (int n = 0; n < 20000 && pt.stress[3] > 0; ++n) pt.step(down);
        const double stored = pt.stress[3] * pt.stress[3] / (2 * kG);
        ASSERT_GT(pt.dissipated, 0.5 * pt.work) << "type " << type << ": too little plastic work for the check";
        EXPECT_NEAR(pt.work, stored + pt.dissipated, 2e-3 * pt.work)
            << "type " << type << ": stress work vs stored " << stored << " + dissipated " << pt.dissipated;
    }
}

TEST_F(HotForming, RecrystallisationAndGrainSizeSwitches) {
    const double de[6] = {0, 0, 0, 4e-3, 0, 0};
    // Without Q_rex the fraction stays; without L_ref the grain sizes stay.
    {
        Point pt(56);
        pt.p[29] = 5e-5;
        pt.h[11] = 0.3;
        pt.h[12] = pt.h[13] = pt.h[14] = 5e-5;
        pt.step(de);
        EXPECT_NEAR(pt.h[11], 0.3, 1e-15);
        EXPECT_EQ(pt.h[12], 5e-5);
        EXPECT_EQ(pt.h[13], 5e-5);
    }
    // With both the material recrystallises and the new grains are finer.
    {
        Point pt(56);
        pt.p[15] = 10.0, pt.p[16] = 1.0, pt.p[18] = 2e5;
        pt.p[24] = 0.5, pt.p[25] = 0.3, pt.p[26] = 5e-5, pt.p[27] = 2e-5, pt.p[28] = 1e-4, pt.p[29] = 5e-5;
        double g = 0, k = 0;
        init_mat_hot_forming(pt.p.data(), pt.h.data(), g, k);
        EXPECT_EQ(pt.h[14], 5e-5) << "initial grain size";
        EXPECT_NEAR(g, kG, 1e-6 * kG);
        for (int n = 0; n < 20; ++n) pt.step(de);
        EXPECT_GT(pt.h[11], 0.0) << "recrystallised fraction";
        EXPECT_LT(pt.h[11], 1.0);
        EXPECT_LT(pt.h[14], 5e-5) << "mean grain size";
        EXPECT_LT(pt.h[1], pt.h[0]) << "hardening strain reduced by recrystallisation";
    }
    // Damage 1 with failure type 1 leaves the pressure and counts the point.
    {
        Point pt(54);
        pt.p[80] = 1.0;
        pt.h[3] = 1.0;
        const double d[6] = {1e-3, 0, 0, 1e-3, 0, 0};
        pt.step(d);
        EXPECT_EQ(pt.failed, 1);
        EXPECT_EQ(pt.stress[3], 0.0);
        EXPECT_NEAR(pt.stress[1], kK * 1e-3, 1e-6 * kK * 1e-3);
    }
}

}  // namespace
