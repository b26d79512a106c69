// HSS (type 50): the return to the power-law hardening on both surfaces, the
// viscous stress of the filtered rate, softening, a stressed rigid rotation,
// the stress work of a load and unload path and the failed point.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"
#include "tests/solver/mat_test_support.h"
#include "tests/solver/matrix3_support.h"

namespace {

using namespace mat_test;

constexpr double kA = 500.0, kB = 600.0;

struct Point {
    Record p = elastic_record();
    std::array<double, 25> h{};
    double strain[6]{}, stress[6]{};
    double decay = 1.0, viscous = 0.0, work = 0.0;
    int failed = 0;

    explicit Point(double hosford, double n = 1.0) {
        p[6] = kA, p[7] = kB, p[8] = n, p[12] = hosford, p[18] = 1e20, p[23] = 1.0;
        init_mat_hss(p.data(), h.data(), 1.0);
    }
    void step(const double* de) {
        double before[6];
        std::copy_n(stress, 6, before);
        for (int i = 0; i < 6; ++i) strain[i] += de[i];
        mat_hss(strain, de, stress, h.data(), p.data(), 1.0, decay, viscous, failed);
        for (int i = 0; i < 6; ++i) work += 0.5 * (before[i] + stress[i]) * de[i];
    }
    double vm() const {
        const double m = (stress[0] + stress[1] + stress[2]) / 3;
        const double s[6] = {stress[0] - m, stress[1] - m, stress[2] - m, stress[3], stress[4], stress[5]};
        return eff_mises(s);
    }
};

class Hss : public ::testing::Test {
protected:
    void SetUp() override { rglobal(w::dt) = 1e-6; }
};

// Uniaxial strain to 1 %: with n = 1 every surface gives the radial-return
// closed form epsp = (2 G e - A) / (3 G + B) (the Hosford value of an
// axisymmetric deviator is its von Mises value).
TEST_F(Hss, UniaxialStrainFollowsTheHardening) {
    struct Case {
        const char* name;
        double hosford;
    };
    const Case cases[] = {{"von Mises", 0.0}, {"von Mises, hosford 0.9", 0.9}, {"Hosford 2", 1.0}, {"Hosford 8", 7.0}};
    for (const Case& c : cases) {
        Point pt(c.hosford);
        const double de[6] = {2e-4, 0, 0, 0, 0, 0};
        for (int k = 0; k < 50; ++k) pt.step(de);
        const double ep = (2 * shear * 0.01 - kA) / (3 * shear + kB);
        EXPECT_NEAR(pt.h[0], ep, 2e-4 * ep) << c.name << ": plastic strain";
        EXPECT_NEAR(pt.vm(), kA + kB * ep, 1e-4 * kA) << c.name << ": von Mises stress";
        EXPECT_NEAR(pt.h[5], kA + kB * pt.h[0], 1e-9 * kA) << c.name << ": stored yield stress";
        EXPECT_NEAR(pt.decay, 0.0, 0.0) << c.name << ": no filter, decay 0";
    }
}

// Viscous stress c r, r the filtered deviatoric rate: without a filter r is
// the step's rate; with one it is the filtered mix.
TEST_F(Hss, ViscousStressOfTheFilteredRate) {
    for (double cdec : {0.0, 2e-6}) {
        Point pt(0.0);
        pt.p[9] = 0.5;
        pt.p[10] = cdec;
        const double de[6] = {0, 0, 0, 2e-5, 0, 0};
        pt.step(de);
        const double w = cdec > 0 ? std::exp(-1e-6 / cdec) : 0.0;
        const double rate12 = (1 - w) * 1e-5 / 1e-6;
        EXPECT_NEAR(pt.stress[3], shear * 2e-5 + 0.5 * rate12, 1e-9) << "c_dec " << cdec << ": shear stress";
        EXPECT_NEAR(pt.decay, w, 1e-15) << "c_dec " << cdec;
        EXPECT_NEAR(pt.viscous, 0.5 / std::sqrt(2 * young * 7.8e-9), 1e-12) << "viscous term";
    }
}

// Rate-dependent return (c_rate 0.02, edot_0 1/s, perfectly plastic, no
// filter) in one shear step to twice the yield stress: the point lands on
// A (1 + x/edot_0)^C at the plastic rate x that solves
// q - 3 G x dt = A (1 + x/edot_0)^C, and the viscous stress is c times the
// step's rate. Unloading below A is elastic; a small unloading step that
// stays above A relaxes the overstress without leaving the dynamic surface.
TEST_F(Hss, RateDependentReturnLandsOnTheDynamicYieldStress) {
    const double dt = 1e-6, crate = 0.02, c = 0.01;
    Point pt(0.0);
    pt.p[7] = 0.0, pt.p[9] = c, pt.p[22] = crate;
    const double factor = std::sqrt(3.0) * shear;  // von Mises stress per engineering shear
    const double gamma = 2.0 * kA / factor;
    auto dynamic = [&](double x) { return kA * std::pow(1.0 + x, crate); };
    double lo = 0.0, hi = kA / (3.0 * shear * dt);
    for (int k = 0; k < 200; ++k) {
        const double x = 0.5 * (lo + hi);
        (2.0 * kA - 3.0 * shear * x * dt > dynamic(x) ? lo : hi) = x;
    }
    const double qDyn = dynamic(lo);
    ASSERT_GT(qDyn, 1.15 * kA) << "the rate term is felt";

    const double load[6] = {0, 0, 0, gamma, 0, 0};
    pt.step(load);
    const double viscous = c * 0.5 * gamma / dt;
    EXPECT_NEAR(pt.stress[3], qDyn / std::sqrt(3.0) + viscous, 1e-3 * qDyn) << "dynamic yield stress plus c rate";
    EXPECT_NEAR(pt.h[0], (2.0 * kA - qDyn) / (3.0 * shear), 1e-3 * qDyn / (3.0 * shear))
        << "plastic strain of the return";
    EXPECT_NEAR(pt.h[5], kA, 1e-9 * kA) << "static yield stress stored";
    const double returned = pt.stress[3] - viscous, ep = pt.h[0];

    struct Case {
        const char* name;
        double fraction;  // of the loading increment, backwards
        bool elastic;
    };
    const Case cases[] = {{"unloading below A", 0.25, true}, {"unloading that stays above A", 0.02, false}};
    for (const Case& u : cases) {
        Point q = pt;
        const double back[6] = {0, 0, 0, -u.fraction * gamma, 0, 0};
        q.step(back);
        const double v = -c * 0.5 * u.fraction * gamma / dt;
        const double trial = returned - shear * u.fraction * gamma;
        if (u.elastic) {
            EXPECT_EQ(q.h[0], ep) << u.name << ": no plastic strain";
            EXPECT_NEAR(q.stress[3], trial + v, 1e-9 * kA) << u.name << ": elastic stress change";
        } else {
            EXPECT_GT(q.h[0], ep) << u.name << ": the overstress relaxes";
            EXPECT_LT(q.stress[3] - v, trial) << u.name << ": below the elastic trial";
            EXPECT_GE(std::sqrt(3.0) * (q.stress[3] - v), kA * (1.0 - 1e-3)) << u.name << ": not below A";
        }
    }
}

// Softening: the softening strain of the plastic flow lowers the yield stress
// by eta (1 - exp(-C (es - eps0))).
TEST_F(Hss, SofteningStrainLowersTheYieldStress) {
    Point pt(0.0);
    pt.p[14] = 1e3, pt.p[15] = 0.01, pt.p[16] = 20.0, pt.p[17] = 0.4;
    const double de[6] = {0, 0, 0, 2e-3, 0, 0};
    for (int k = 0; k < 40; ++k) pt.step(de);
    const double es = pt.h[6];
    ASSERT_GT(es, 0.011) << "softening strain did not grow";
    const double fs = 1 - 0.4 * (1 - std::exp(-20 * (es - 0.01)));
    pt.step(de);
    EXPECT_NEAR(pt.h[7], 1 - fs, 1e-12) << "softening recorded";
    EXPECT_NEAR(pt.vm(), (kA + kB * pt.h[0]) * fs, 1e-3 * kA) << "softened flow stress";
}

TEST_F(Hss, StressedRigidRotationRotatesTheResponse) {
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
    for (double hosford : {0.0, 7.0}) {
        Point a(hosford, 0.3);
        a.p[9] = 0.2;
        a.p[10] = 3e-6;
        for (int n = 0; n < 5; ++n) a.step(d1);
        const matrix3::Mat r = matrix3::rotation(1.1, 0.48, 0.6, 0.64);
        Point b = a;
        rot(r, a.stress, b.stress, false);
        rot(r, a.strain, b.strain, true);
        rot(r, a.h.data() + 8, b.h.data() + 8, false);
        rot(r, a.h.data() + 14, b.h.data() + 14, false);
        Point ref = a;
        for (int n = 0; n < 5; ++n) ref.step(d2);
        double dr[6], want[6];
        rot(r, d2, dr, true);
        for (int n = 0; n < 5; ++n) b.step(dr);
        rot(r, ref.stress, want, false);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(b.stress[i], want[i], 1e-6 * ref.vm()) << "hosford " << hosford << ": component " << i;
        EXPECT_NEAR(b.h[0], ref.h[0], 1e-9) << "hosford " << hosford << ": plastic strain";
    }
}

// Shear to 2 % and back to zero stress: stress work = stored elastic energy
// plus the dissipation of the hardening, A ep + B ep^(n+1) / (n + 1).
TEST_F(Hss, StressWorkIsStoredPlusDissipatedEnergy) {
    for (double n : {1.0, 0.3}) {
        Point pt(0.0, n);
        const double up[6] = {0, 0, 0, 2e-5, 0, 0}, down[6] = {0, 0, 0, -2e-6, 0, 0};
        for (int k = 0; k < 1000; ++k) pt.step(up);
        for (int k = 0; k < 20000 && pt.stress[3] > 0; ++k) pt.step(down);
        const double ep = pt.h[0];
        const double stored = pt.stress[3] * pt.stress[3] / (2 * shear);
        const double dissipated = kA * ep + kB * std::pow(ep, n + 1) / (n + 1);
        EXPECT_NEAR(pt.work, stored + dissipated, 2e-3 * pt.work)
            << "n " << n << ": stress work vs stored " << stored << " + dissipated " << dissipated;
    }
}

// A failed point with failure type 1 carries only its pressure and is
// counted; with the tension cut-off it carries no hydrostatic tension.
TEST_F(Hss, FailedPointKeepsOnlyItsPressure) {
    for (double cutoff : {0.0, 1.0}) {
        Point pt(0.0);
        pt.p[80] = 1.0;
        pt.p[26] = cutoff;
        pt.h[4] = 1.0;
        const double de[6] = {1e-3, 1e-3, 1e-3, 1e-3, 0, 0};
        pt.step(de);
        EXPECT_EQ(pt.failed, 1);
        EXPECT_EQ(pt.stress[3], 0.0);
        EXPECT_NEAR(pt.stress[0], cutoff == 1.0 ? 0.0 : 3e-3 * bulk, 1e-9) << "cut-off " << cutoff;
    }
}

}  // namespace
