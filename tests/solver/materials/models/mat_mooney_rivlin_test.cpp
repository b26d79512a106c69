// Mooney-Rivlin (type 28) on solids: one-element stretches against the
// strain-energy function, the Cauchy stress of a compressed point, a stressed
// rigid rotation, the stress work of a path to a stretch of 3, and the
// viscous series. On shells: plane stress along stretch paths, a rotated
// path, the stress work of a closed path and the thickness solution.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/store/globals.h"
#include "tests/solver/matrix3_support.h"

namespace {

constexpr double c10 = 0.5, c01 = 0.1, bulk = 100.0, rho = 1.1e-9;

using matrix3::at;
using matrix3::det;
using matrix3::diag;
using matrix3::Mat;
using matrix3::mul;
using matrix3::rotation;

// Deviatoric strain energy per reference volume.
double energy(const Mat& f) {
    const double j = det(f);
    double b[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) b[r][c] = at(f, r, 0) * at(f, c, 0) + at(f, r, 1) * at(f, c, 1) + at(f, r, 2) * at(f, c, 2);
    const double i1 = b[0][0] + b[1][1] + b[2][2];
    double bb = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) bb += b[r][c] * b[c][r];
    const double i2 = 0.5 * (i1 * i1 - bb);
    const double j23 = std::cbrt(j * j);
    return c10 * (i1 / j23 - 3) + c01 * (i2 / (j23 * j23) - 3);
}

// Cauchy deviator from the energy, (1/J) dW/dF F^T by central differences,
// in the unrotated frame of F = R U.
std::array<double, 6> energy_stress(const Mat& f) {
    double p[3][3]{};
    const double h = 1e-6;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            Mat a = f, b = f;
            a[3 * c + r] += h;
            b[3 * c + r] -= h;
            p[r][c] = (energy(a) - energy(b)) / (2 * h);
        }
    double s[3][3]{};
    const double j = det(f);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) s[r][c] += p[r][k] * at(f, c, k) / j;
    const double m = (s[0][0] + s[1][1] + s[2][2]) / 3;
    return matrix3::unrotated(f, {s[0][0] - m, s[1][1] - m, s[2][2] - m, s[0][1], s[1][2], s[2][0]});
}

std::array<double, 6> model(const Mat& f) {
    std::array<double, 6> s{};
    mooney_rivlin_deviator(f.data(), c10, c01, s.data());
    return s;
}

struct Card {
    std::array<double, 200> p{};
    Card() {
        p[0] = rho;
        p[1] = 6 * (c10 + c01);
        p[6] = c10;
        p[7] = c01;
        p[197] = bulk;
    }
};

class MooneyRivlin : public ::testing::Test {
protected:
    void SetUp() override { rglobal(w::dt) = 1e-6; }
};

TEST_F(MooneyRivlin, StretchesFollowTheStrainEnergyFunction) {
    struct Case {
        const char* name;
        Mat f;
        double closed;  // s11 - s22 of the incompressible closed form, 0 when none
    };
    const double l = 2.0;
    const Case cases[] = {
        {"uniaxial 2", diag(l, 1 / std::sqrt(l), 1 / std::sqrt(l)), 2 * (l * l - 1 / l) * (c10 + c01 / l)},
        {"uniaxial 0.5", diag(0.5, std::sqrt(2.0), std::sqrt(2.0)), 2 * (0.25 - 2) * (c10 + c01 / 0.5)},
        {"equibiaxial 2", diag(l, 1 / (l * l), l), 2 * (l * l - 1 / (l * l * l * l)) * (c10 + c01 * l * l)},
        {"uniaxial 3", diag(3, 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)), 2 * (9 - 1 / 3.0) * (c10 + c01 / 3)},
        {"compressed 0.8 with shear", {0.8, 0.1, 0.0, 0.3, 0.9, 0.05, 0.0, -0.2, 1.1}, 0},
        {"dilated 1.3 with shear", {1.2, 0.0, 0.2, 0.4, 1.1, 0.0, 0.1, 0.0, 1.05}, 0},
    };
    for (const Case& c : cases) {
        const auto s = model(c.f);
        const auto w = energy_stress(c.f);
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(s[i], w[i], 1e-6 * (1 + std::abs(w[i])))
                << c.name << ": stress component " << i << " off the energy derivative by " << s[i] - w[i];
        if (c.closed != 0) {
            EXPECT_NEAR(s[0] - s[1], c.closed, 1e-9 * std::abs(c.closed))
                << c.name << ": s11 - s22 off the closed form by " << s[0] - s[1] - c.closed;
        }
    }
}

TEST_F(MooneyRivlin, StressIsCauchyOfACompressedPoint) {
    // A uniform compression times an isochoric stretch: the deviator is that
    // of the isochoric part divided by J.
    const Mat iso = diag(1.5, 1 / std::sqrt(1.5), 1 / std::sqrt(1.5));
    const double a = 0.9, j = a * a * a;
    const auto s0 = model(iso);
    const auto s = model(mul(diag(a, a, a), iso));
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(s[i], s0[i] / j, 1e-12) << "component " << i << " is not the Kirchhoff stress over J=" << j;
}

// The elements rotate the stored stress by R of F = R U: a rigid rotation
// on top of a stressed state leaves the stored stress as it was, so the
// global stress R s R^T turns with the body and keeps its invariants.
TEST_F(MooneyRivlin, StressedRigidRotationKeepsTheInvariants) {
    const Mat f{1.4, 0.1, -0.05, 0.2, 0.8, 0.1, 0.0, 0.15, 0.95};
    const auto s = model(f);
    for (double angle : {0.3, 1.2, 2.9}) {
        const Mat r = rotation(angle, 1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0));
        const auto sr = model(mul(r, f));
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(sr[i], s[i], 1e-12) << "angle " << angle << ": stored component " << i << " turned";
        const auto g = energy_stress(mul(r, f));
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(sr[i], g[i], 1e-6 * (1 + std::abs(g[i]))) << "angle " << angle << ": component " << i;
    }
}

// Stress power J s:D along a stretch to 3 and back (deviator and pressure):
// the work equals the stored energy at 3 and returns to zero.
TEST_F(MooneyRivlin, StressWorkOfAStretchToThreeIsTheStoredEnergy) {
    const Card card;
    std::array<double, 69> hist{};
    double strain[6]{}, stress[6]{};
    const int steps = 20000;
    double work = 0, work_max = 0, energy_max = 0;
    auto f_of = [](double l) { return diag(l, 1 / std::pow(l, 0.45), 1 / std::pow(l, 0.45)); };
    double decay = 1;
    auto point = [&](double l, double* s) {
        const Mat f = f_of(l);
        const double j = det(f);
        strain[0] = std::log(l);
        strain[1] = strain[2] = -0.45 * std::log(l);
        const double deps[6]{};
        mat_mooney_rivlin(strain, deps, s, f.data(), hist.data(), card.p.data(), decay);
        return j;
    };
    for (int dir : {1, -1}) {
        for (int n = 0; n < steps; ++n) {
            const double a = dir > 0 ? 1 + 2.0 * n / steps : 3 - 2.0 * n / steps;
            const double b = a + dir * 2.0 / steps;
            const double m = 0.5 * (a + b);
            const double j = point(m, stress);
            // Logarithmic strain increments over the step (D dt).
            const double d[3] = {std::log(b / a), -0.45 * std::log(b / a), -0.45 * std::log(b / a)};
            work += j * (stress[0] * d[0] + stress[1] * d[1] + stress[2] * d[2]);
        }
        if (dir > 0) {
            work_max = work;
            const Mat f = f_of(3.0);
            // The mean stress K ln J does the work K (J ln J - J + 1).
            const double j = det(f);
            energy_max = energy(f) + bulk * (j * std::log(j) - j + 1);
        }
    }
    EXPECT_NEAR(work_max, energy_max, 1e-4 * energy_max) << "stress work to a stretch of 3 vs stored energy";
    EXPECT_NEAR(work, 0.0, 1e-6 * energy_max) << "work left after the return to the start";
}

TEST_F(MooneyRivlin, ViscousSeries) {
    const double dt = rglobal(w::dt);
    const Mat f = diag(1, 1, 1);
    const double strain[6]{}, deps[6] = {2e-6, -1e-6, -1e-6, 4e-6, 0, 0};
    const double de[6] = {2e-6, -1e-6, -1e-6, 2e-6, 0, 0};
    struct Case {
        const char* name;
        double g1, b1, g2, b2;
        double decay;
        double visc;  // viscous s11 per de11/dt
    };
    const double e = std::exp(-dt / 1e-5);
    const Case cases[] = {
        {"two terms", 2.0, 1e-5, 3.0, 0.0, 0.0, 2 * 2.0 * (1 - e) + 2 * 3.0},
        {"one relaxing term", 2.0, 1e-5, 0.0, 0.0, e, 2 * 2.0 * (1 - e)},
        {"G1 = 0 switches all off", 0.0, 1e-5, 3.0, 0.0, 1.0, 0.0},
    };
    for (const Case& c : cases) {
        Card card;
        card.p[8] = c.g1;
        card.p[9] = c.b1;
        card.p[10] = c.g2;
        card.p[11] = c.b2;
        std::array<double, 69> hist{};
        hist[68] = 2.0;
        double stress[6]{}, decay = 1;
        mat_mooney_rivlin(strain, deps, stress, f.data(), hist.data(), card.p.data(), decay);
        EXPECT_NEAR(decay, c.decay, 1e-12) << c.name << ": decay factor";
        const double v = c.visc * de[0] / dt;
        EXPECT_NEAR(stress[0], v, 1e-9 * (1 + v)) << c.name << ": viscous s11";
        EXPECT_NEAR(stress[3], c.visc * de[3] / dt, 1e-9 * (1 + v)) << c.name << ": viscous s12";
        double dw = 0;
        for (int i = 0; i < 6; ++i) dw += (i < 3 ? 1 : 2) * stress[i] * de[i];
        EXPECT_NEAR(hist[60], 2.0 * dw, 1e-12 * (1 + dw)) << c.name << ": dissipated energy of the point";
    }
    // Without a time step nothing changes.
    rglobal(w::dt) = 0;
    Card card;
    card.p[8] = 2.0;
    card.p[9] = 1e-5;
    std::array<double, 69> hist{};
    hist[61] = 300;
    double stress[6]{}, decay = 1;
    mat_mooney_rivlin(strain, deps, stress, f.data(), hist.data(), card.p.data(), decay);
    EXPECT_EQ(decay, 1.0);
    for (int i = 0; i < 62; ++i) EXPECT_EQ(hist[i], i == 61 ? 300.0 : 0.0) << "state variable " << i + 1;
}

TEST_F(MooneyRivlin, HeatedPointCarriesOnlyTheMeanStress) {
    Card card;
    card.p[70] = 1e-4;
    card.p[74] = 293;
    std::array<double, 69> hist{};
    hist[61] = 393;
    const Mat f = diag(1, 1, 1);
    const double strain[6]{}, deps[6]{};
    double stress[6]{}, decay = 1;
    mat_mooney_rivlin(strain, deps, stress, f.data(), hist.data(), card.p.data(), decay);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(stress[i], i < 3 ? -bulk * 1e-4 * 100 : 0.0, 1e-12) << "component " << i;
}

// A shell point driven by in-plane stretch increments: the increments of
// step k are l(k+1)/l(k) - 1 along the axes at angle a about the normal.
struct ShellPath {
    Card card;
    std::array<double, 69> hist{};
    double strain[6]{}, stress[6]{}, thick = 2.0;
    double work = 0.0;  // stress work per reference volume, trapezoidal as the driver
    double j = 1.0;     // volume ratio
    double decay = 1.0;

    void step(double d1, double d2, double angle) {
        const double c = std::cos(angle), s = std::sin(angle);
        double deps[6] = {c * c * d1 + s * s * d2, s * s * d1 + c * c * d2, 0.0, 2 * c * s * (d1 - d2), 0.0, 0.0};
        for (int i = 0; i < 6; ++i) strain[i] += deps[i];
        double before[6];
        std::copy_n(stress, 6, before);
        const double t0 = thick;
        mat_mooney_rivlin_shell(strain, deps, stress, hist.data(), card.p.data(), thick, decay);
        const double j_new = j * (1 + deps[0]) * (1 + deps[1]) * (thick / t0) -
                             j * 0.25 * deps[3] * deps[3] * (thick / t0);  // det of the in-plane stretch
        double dw = 0;
        for (int i = 0; i < 6; ++i) dw += 0.5 * (before[i] * j + stress[i] * j_new) * deps[i];
        work += dw;
        j = j_new;
    }
};

TEST_F(MooneyRivlin, ShellPointTakesPlaneStressAlongStretchPaths) {
    struct Case {
        const char* name;
        double l1, l2;  // final in-plane stretches
    };
    const Case cases[] = {{"uniaxial 2", 2.0, 0.0}, {"equibiaxial 1.5", 1.5, 1.5}, {"uniaxial 0.7", 0.7, 0.0}};
    for (const Case& c : cases) {
        ShellPath sp;
        const int steps = 400;
        // Uniaxial paths leave the width free: it follows from the solid's
        // zero lateral stress by a secant on the second stretch.
        double l2 = 1.0, l1 = 1.0;
        for (int n = 1; n <= steps; ++n) {
            const double a = 1 + (c.l1 - 1) * n / steps;
            double b = c.l2 > 0 ? 1 + (c.l2 - 1) * n / steps : 1 / std::sqrt(a);
            sp.step(a / l1 - 1, b / l2 - 1, 0.0);
            l1 = a;
            l2 = b;
            EXPECT_EQ(sp.stress[2], 0.0) << c.name << ": normal stress left at step " << n;
        }
        // The same state on a solid point: stretches l1, l2 and the solved
        // thickness stretch, total strain the sum of the increments.
        const double l3 = sp.thick / 2.0;
        const Mat f = diag(l1, l2, l3);
        double s[6], h[69]{}, decay = 1;
        const double deps[6]{};
        mat_mooney_rivlin(sp.strain, deps, s, f.data(), h, sp.card.p.data(), decay);
        const double scale = std::abs(s[0]) + std::abs(s[1]);
        EXPECT_NEAR(s[2], 0.0, 1e-6 * scale) << c.name << ": the solved thickness " << l3 << " leaves a normal stress";
        EXPECT_NEAR(sp.stress[0], s[0], 1e-9 * scale) << c.name << ": s11 differs from the solid's";
        EXPECT_NEAR(sp.stress[1], s[1], 1e-9 * scale) << c.name << ": s22 differs from the solid's";
        EXPECT_NEAR(l1 * l2 * l3, 1.0, 0.03) << c.name << ": a nearly incompressible sheet changed its volume";
    }
}

TEST_F(MooneyRivlin, ShellPathInRotatedAxesGivesTheRotatedStress) {
    ShellPath ref;
    for (int n = 0; n < 200; ++n) ref.step(0.004, -0.001, 0.0);
    for (double angle : {0.4, 1.3, 2.8}) {
        ShellPath sp;
        for (int n = 0; n < 200; ++n) sp.step(0.004, -0.001, angle);
        const double c = std::cos(angle), s = std::sin(angle);
        const double want[3] = {c * c * ref.stress[0] + s * s * ref.stress[1], s * s * ref.stress[0] + c * c * ref.stress[1],
                                c * s * (ref.stress[0] - ref.stress[1])};
        const double got[3] = {sp.stress[0], sp.stress[1], sp.stress[3]};
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], want[i], 1e-9 * std::abs(ref.stress[0])) << "angle " << angle << ": in-plane component " << i;
        EXPECT_NEAR(sp.thick, ref.thick, 1e-12) << "angle " << angle << ": thickness";
    }
}

TEST_F(MooneyRivlin, ShellStressWorkOfAClosedPathIsZeroAndDissipationIsTheViscousWork) {
    // A slow path (time step 1 ms) with a viscous term of relaxation time
    // 0.1 s: the viscous stress stays a small part of the response.
    rglobal(w::dt) = 1e-3;
    for (double g1 : {0.0, 2.0}) {
        ShellPath sp;
        sp.card.p[8] = g1;
        sp.card.p[9] = 0.1;
        const int steps = 4000;
        double peak = 0;
        for (int dir : {1, -1})
            for (int n = 0; n < steps; ++n) {
                const double a = dir > 0 ? 1 + 1.0 * n / steps : 2 - 1.0 * n / steps;
                const double b = a + dir * 1.0 / steps;
                sp.step(b / a - 1, std::sqrt(a / b) - 1, 0.0);
                peak = std::max(peak, sp.work);
            }
        if (g1 == 0.0) {
            EXPECT_NEAR(sp.j, 1.0, 1e-3) << "volume ratio after the return";
            EXPECT_NEAR(sp.work, 0.0, 1e-4 * peak) << "stress work left after a closed path of stretch 2";
        } else {
            EXPECT_GT(sp.hist[60], 1e-3 * peak) << "no viscous dissipation recorded";
            EXPECT_NEAR(sp.work, sp.hist[60], 0.02 * sp.hist[60])
                << "stress work of the closed path vs the recorded viscous dissipation";
        }
    }
}

TEST_F(MooneyRivlin, ShellFirstStepStartsFromIdentityAndClampsTheThicknessIncrement) {
    ShellPath sp;
    double strain[6] = {0.01, 0.0, -0.95, 0.0, 0.0, 0.0}, deps[6] = {0.01, 0.0, -0.95, 0.0, 0.0, 0.0}, stress[6]{};
    double thick = 1.0, decay = 1.0;
    mat_mooney_rivlin_shell(strain, deps, stress, sp.hist.data(), sp.card.p.data(), thick, decay);
    EXPECT_EQ(stress[2], 0.0);
    EXPECT_GT(deps[2], -0.9) << "thickness increment below the floor";
    EXPECT_LT(deps[2], 0.0) << "a stretched sheet must thin";
    EXPECT_NEAR(sp.hist[62], 1.0201, 1e-12) << "B11 after the first step from the identity";
    EXPECT_NEAR(strain[2], deps[2], 1e-15) << "total thickness strain follows the solved increment";
    EXPECT_NEAR(thick, (1 + deps[2]) / (1 - 0.95), 1e-12) << "thickness scaled by the corrected increment";
}

}  // namespace
