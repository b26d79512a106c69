// TRIP (type 48): the mixture's return to its flow stress, martensite growth
// with latent heat on cooling, the transformation-induced relaxation, a
// stressed rigid rotation and the stress work of a load and unload path.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "solver/materials/mat_history_info.h"
#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"
#include "tests/solver/matrix3_support.h"
#include "tests/solver/store_fill.h"

namespace {

constexpr double kE = 2.0e11, kNu = 0.3, kG = kE / (2 * (1 + kNu)), kRho = 7800, kC = 600, kL = 6e4;
constexpr double kMs = 700;

class Trip : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        rglobal(w::dt) = 1e-6;
        // Curve 7 (internal 1): g(T) = Ms - T.
        const std::vector<double> xy = {0.0, kMs, kMs, 0.0};
        fill_curve_with_id(7, xy);
    }
    void TearDown() override { db_release_all(); }
};

struct Point {
    std::array<double, 200> p{};
    std::array<double, 28> h{};
    double strain[6]{}, stress[6]{}, work = 0.0, dissipated = 0.0, g = 0.0, k = 0.0;

    Point(double t, double x0) {
        p[0] = kRho, p[1] = kE, p[2] = kNu;
        // Parent phase: 100 MPa rising to 300 MPa; martensite 1 to 1.5 GPa.
        p[6] = 0, p[7] = 0.161, p[8] = 1e-8, p[9] = 0, p[10] = 2.305, p[11] = 1e-8, p[12] = 10, p[13] = 0;
        p[14] = 0, p[15] = 9.307, p[16] = 1e-8, p[17] = 0, p[18] = 14.3, p[19] = 1e-8, p[20] = 20, p[21] = 0;
        p[22] = kMs, p[23] = 0.003, p[24] = 100, p[25] = 1.5, p[26] = 1, p[27] = kL, p[30] = x0;
        p[49] = 3 * 2e-5, p[50] = kC, p[53] = t, p[54] = 3 * 1e-5, p[55] = kC, p[58] = t;
        h[4] = t;
        init_mat_trip(p.data(), stress, h.data(), g, k);
    }
    void step(const double* de) {
        double before[6];
        std::copy_n(stress, 6, before);
        for (int i = 0; i < 6; ++i) strain[i] += de[i];
        mat_trip(strain, de, stress, h.data(), p.data(), g, k);
        for (int i = 0; i < 6; ++i) work += 0.5 * (before[i] + stress[i]) * de[i];
        dissipated += vm() * h[2];
    }
    double vm() const {
        const double m = (stress[0] + stress[1] + stress[2]) / 3;
        const double s[6] = {stress[0] - m, stress[1] - m, stress[2] - m, stress[3], stress[4], stress[5]};
        return eff_mises(s);
    }
};

double parent_flow(double e) {
    const double s0 = std::asinh(std::exp(0.161)) / 1e-8, ss = std::asinh(std::exp(2.305)) / 1e-8;
    return std::sqrt(ss * ss - (ss * ss - s0 * s0) * std::exp(-10 * e));
}

// Above the start temperature in the parent phase: one large shear step
// returns radially, the stress lying on the mixture's flow stress up to the
// secant of the step, and the phases stay.
TEST_F(Trip, ParentPhaseReturnsToItsFlowStress) {
    Point pt(1000, 0.0);
    EXPECT_NEAR(pt.h[7], 1e-4, 1e-15) << "martensite floor";
    EXPECT_NEAR(pt.g, kG, 1e-6 * kG);
    const double de[6] = {0, 0, 0, 4e-3, 0, 0};
    pt.step(de);
    const double q = std::sqrt(3.0) * kG * 4e-3, dp = pt.h[2];
    ASSERT_GT(dp, 0.0);
    EXPECT_NEAR(pt.vm(), q - 3 * kG * dp, 1e-9 * q) << "radial return";
    const double martensite = std::asinh(std::exp(9.307)) / 1e-8;
    const double sy = 0.9999 * parent_flow(dp) + 1e-4 * martensite;
    EXPECT_NEAR(pt.vm(), sy, 0.02 * sy) << "flow stress of the mixture";
    EXPECT_NEAR(pt.h[7], 1e-4, 1e-15) << "no transformation above Ms";
    EXPECT_NEAR(pt.h[4], 1000.0 + pt.vm() * dp / (kRho * kC), 1e-9) << "temperature after the plastic work";
}

// Cooled below Ms and below every earlier temperature: the fraction moves
// towards X = 1 / (1 + a g^-b) with the latent heat raising the temperature.
TEST_F(Trip, CoolingFormsMartensiteAndReleasesLatentHeat) {
    Point pt(750, 0.0);
    pt.h[4] = 500;  // quenched
    const double fm = pt.h[7], tmin = pt.h[21], t = 500;
    const double x = 1 / (1 + 100 * std::pow(kMs - t, -1.5));
    const double r = (tmin - t) / (fm - x);
    const double c = (1 - fm) * kC + fm * kC;
    const double fn = (x * r * kRho * c - fm * kL) / (r * kRho * c - kL);
    const double zero[6]{};
    pt.step(zero);
    EXPECT_NEAR(pt.h[7], fn, 1e-12) << "martensite fraction";
    EXPECT_NEAR(pt.h[6], 1 - fn, 1e-12) << "parent fraction";
    EXPECT_NEAR(pt.h[4], t + kL * (fn - fm) / (kRho * c), 1e-9) << "latent heat";
    EXPECT_GT(pt.h[4], t);
    EXPECT_NEAR(pt.h[21], pt.h[4], 0.0) << "lowest temperature";
    // Warming again changes nothing.
    pt.h[4] = 650;
    pt.step(zero);
    EXPECT_NEAR(pt.h[7], fn, 1e-12) << "martensite never shrinks";
}

// A stressed two-phase point that keeps transforming relaxes its deviator:
// the stress drop is 3 G times the transformation strain.
TEST_F(Trip, TransformationRelaxesTheDeviator) {
    Point pt(600, 0.5);
    const double de[6] = {0, 0, 0, 2e-4, 0, 0};
    pt.step(de);
    const double q = pt.vm();
    ASSERT_GT(q, 0.0);
    pt.h[4] = pt.h[21] - 5;  // cooling on
    const double fm = pt.h[7];
    const double zero[6]{};
    pt.step(zero);
    ASSERT_GT(pt.h[7], fm) << "no transformation";
    const double drop = q - pt.vm();
    EXPECT_GT(drop, 1e-4 * q) << "no relaxation";
    EXPECT_NEAR(drop, 3 * kG * pt.h[2] * (1 - pt.h[7]), 1e-6 * q) << "relaxation vs transformation strain";
}

TEST_F(Trip, StressedRigidRotationRotatesTheResponse) {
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
    Point a(1000, 0.3);
    for (int n = 0; n < 5; ++n) a.step(d1);
    const matrix3::Mat r = matrix3::rotation(1.1, 0.48, 0.6, 0.64);
    Point b = a;
    rot(r, a.stress, b.stress, false);
    rot(r, a.strain, b.strain, true);
    rot(r, a.h.data() + 13, b.h.data() + 13, false);
    Point ref = a;
    for (int n = 0; n < 5; ++n) ref.step(d2);
    double dr[6], want[6];
    rot(r, d2, dr, true);
    for (int n = 0; n < 5; ++n) b.step(dr);
    rot(r, ref.stress, want, false);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(b.stress[i], want[i], 1e-7 * ref.vm()) << "component " << i;
    EXPECT_NEAR(b.h[0], ref.h[0], 1e-12) << "plastic strain";
}

// Shear to 2 % and back to zero stress above Ms: stress work = stored elastic
// energy + the plastic work of the returns.
TEST_F(Trip, StressWorkIsStoredPlusDissipatedEnergy) {
    Point pt(1000, 0.0);
    const double up[6] = {0, 0, 0, 2e-5, 0, 0}, down[6] = {0, 0, 0, -2e-6, 0, 0};
    for (int n = 0; n < 1000; ++n) pt.step(up);
    for (int n = 0; n < 20000 && pt.stress[3] > 0; ++n) pt.step(down);
    const double stored = pt.stress[3] * pt.stress[3] / (2 * kG);
    ASSERT_GT(pt.dissipated, 0.5 * pt.work);
    EXPECT_NEAR(pt.work, stored + pt.dissipated, 2e-3 * pt.work)
        << "stress work vs stored " << stored << " + dissipated " << pt.dissipated;
}

}  // namespace
