// Vendrup (type 52): elastic steps keep the densities, a plastic step stores
// and recovers density on the Taylor flow stress, recovery removes at most
// 10 % per step, a fully recrystallised point starts a new cycle, a stressed
// rigid rotation, and the stress work of a load and unload path.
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

// The shear modulus follows from E and nu, here about 2.63e10 Pa, so the expected stresses below
// stay consistent with the p[1] and p[2] that Point hands to the material.
constexpr double kE = 7.0e10, kNu = 0.33, kG = kE / (2 * (1 + kNu)), kB = 2.86e-10, kT = 700;
constexpr double kGas = 8.3145;

class Vendrup : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        rglobal(w::dt) = 1e-6;
        // Curve 7 (internal 1): a constant Burgers vector.
        const std::vector<double> xy = {0.0, kB, 2000.0, kB};
        // The curve is flat, so kB stays valid in taylor() and in the storage terms even after
        // plastic work has heated the point.
        fill_curve_with_id(7, xy);
    }
    void TearDown() override { db_release_all(); }
};

// One material point with its own parameters, history and running energies. It holds plain arrays,
// so copying a Point branches the whole state and the copies then evolve independently.
struct Point {
    std::array<double, 200> p{};
    std::array<double, 20> h{};
    double strain[6]{}, stress[6]{}, work = 0.0, dissipated = 0.0;
    int failed = 0;

    explicit Point(double x0 = 0.0) {
        p[0] = 2700, p[1] = kE, p[2] = kNu, p[74] = kT;
        p[6] = 1e7, p[7] = 0.3, p[8] = 3.06, p[9] = 1e-7, p[10] = 0.01, p[11] = 5e-5, p[12] = 1, p[13] = 1;
        p[14] = 30, p[15] = 10, p[16] = 0, p[17] = 1e-3, p[18] = 1, p[19] = 1e3, p[20] = 1e-5, p[21] = 1.3e5;
        p[22] = 7e4, p[23] = 0, p[24] = 0, p[25] = 1e12, p[26] = 1e11, p[27] = 1, p[28] = 0.3, p[29] = 1;
        p[30] = 1e-2, p[31] = 0.5, p[32] = 1, p[33] = 1e5, p[34] = 1e10, p[35] = 1, p[36] = x0;
        p[71] = 900, p[73] = 0.9;
        init_mat_vendrup(p.data(), h.data());
    }
    // The total strain is advanced before the call, so the material sees the end-of-step strain
    // next to the increment. Shear entries are engineering strains. Work uses the mean of the old
    // and new stress, while dissipation uses the end-of-step stress times the growth of h[0], so
    // the two agree only up to an error that shrinks with the step size.
    void step(const double* de) {
        double before[6];
        std::copy_n(stress, 6, before);
        const double ep0 = h[0];
        for (int i = 0; i < 6; ++i) strain[i] += de[i];
        mat_vendrup(strain, de, stress, h.data(), p.data(), failed);
        for (int i = 0; i < 6; ++i) work += 0.5 * (before[i] + stress[i]) * de[i];
        dissipated += vm() * (h[0] - ep0);
    }
    double vm() const {
        const double m = (stress[0] + stress[1] + stress[2]) / 3;
        const double s[6] = {stress[0] - m, stress[1] - m, stress[2] - m, stress[3], stress[4], stress[5]};
        return eff_mises(s);
    }
    // Factor that turns the square root of a density into stress: 0.3 * 3.06 * 2.63e10 * 2.86e-10
    // is about 6.91, so a density of 1e12 adds 6.9e6 Pa to the 1e7 Pa of p[6].
    double taylor() const { return p[7] * p[8] * kG * kB; }
    // Reads the current h[4], so a test that needs the path at the start of a plastic step must
    // call this before step(). At the initial density the sum is 2e4 + 1e6 / 30 = 5.33e4, which
    // gives 1.875e-5.
    double lambda1() const {
        const double a = 1 / (p[13] * p[11]);
        return 1 / (a + std::sqrt(h[4]) / p[14]);
    }
};

TEST_F(Vendrup, ElasticStepKeepsDensitiesAndRelaxesVacancies) {
    Point pt;
    const double xv = std::exp(-7e4 / (kGas * kT));
    EXPECT_NEAR(pt.h[7], xv, 1e-20) << "equilibrium vacancies at start-up";
    // Both overrides come after the constructor, because initialisation has already set h[7] to
    // its equilibrium value.
    pt.h[7] = 2 * xv;
    pt.p[18] = 1e17;  // fast annihilation
    // The trial von Mises stress is about 4.6e5 Pa, far below the initial flow stress of 1.7e7 Pa,
    // so the step stays elastic and the densities can be compared exactly.
    const double de[6] = {0, 0, 0, 1e-5, 0, 0};
    pt.step(de);
    EXPECT_EQ(pt.h[4], 1e12) << "deformed density";
    EXPECT_EQ(pt.h[5], 1e12) << "recrystallised density";
    EXPECT_EQ(pt.h[1], kT) << "temperature";
    const double dv = 1e-5 * std::exp(-(1.3e5 - 7e4) / (kGas * kT));
    // One explicit step evaluated at the starting value 2 xv. The loss is about 0.4 xv, leaving
    // about 1.6 xv, which the assertion below confirms is large enough to detect.
    const double want = 2 * xv - 1e-3 * 1e6 * 1e17 * 2 * xv * dv * xv * 1e-6;
    ASSERT_LT(want, 1.9 * xv) << "relaxation too small to see";
    EXPECT_NEAR(pt.h[7], want, 1e-9 * xv) << "vacancies relax towards equilibrium";
    EXPECT_NEAR(pt.stress[3], kG * 1e-5, 1e-6);
    EXPECT_NEAR(pt.h[10], pt.lambda1(), 1e-18) << "mean free path stored while nothing recrystallised";
}

// A plastic shear step: the density grows by storage m / (Lambda b) dp less
// dynamic recovery, and the stress lies on the Taylor flow stress.
TEST_F(Vendrup, PlasticStepStoresDensityOnTheTaylorFlowStress) {
    Point pt;
    const double lam = pt.lambda1(), rho = pt.h[4];
    const double de[6] = {0, 0, 0, 2e-3, 0, 0};
    pt.step(de);
    const double dp = pt.h[0];
    ASSERT_GT(dp, 0.0);
    const double store = 3.06 / (lam * kB);
    const double drho = store * dp - 10 * rho * dp;  // static recovery is negligible here
    EXPECT_NEAR(pt.h[4], rho + drho, 1e-6 * drho) << "deformed density";
    // This history entry grows by storage alone, without the recovery that is subtracted from
    // h[4], so the two densities part as soon as the point yields.
    EXPECT_NEAR(pt.h[6], rho + store * dp, 1e-9 * store * dp) << "accumulated density";
    const double flow = 1e7 + pt.taylor() * std::sqrt(pt.h[4]);
    EXPECT_NEAR(pt.vm(), flow, 0.01 * flow) << "flow stress";
    EXPECT_GT(pt.h[1], kT) << "heating by plastic work";
}

// A static recovery that would remove more than 10 % removes exactly 10 %.
TEST_F(Vendrup, RecoveryRemovesAtMostATenthPerStep) {
    Point pt;
    pt.p[19] = 1e30;  // huge climb factor
    // At this density the Taylor stress is about 7.9e7 Pa and the trial stress about 9.1e7 Pa, so
    // the step is still plastic. The stored density would be hundreds of times the tolerance, so
    // the expected 0.9e14 bounds the net change and not recovery alone.
    pt.h[4] = 1e14;
    const double de[6] = {0, 0, 0, 2e-3, 0, 0};
    pt.step(de);
    EXPECT_NEAR(pt.h[4], 0.9e14, 1e-6 * 1e14);
}

// Starting fully recrystallised, the first plastic step starts a new cycle.
TEST_F(Vendrup, FullyRecrystallisedPointStartsANewCycle) {
    Point pt(1.0);
    // Number of spheres of radius p[11] = 5e-5 that fill a unit volume, about 1.91e12.
    EXPECT_NEAR(pt.h[14], 3 / (4 * 3.14159265358979 * std::pow(5e-5, 3)), 1e-3 * pt.h[14]) << "grain density";
    const double de[6] = {0, 0, 0, 2e-3, 0, 0};
    pt.step(de);
    EXPECT_EQ(pt.h[12], 0.0) << "recrystallised fraction";
    EXPECT_EQ(pt.h[5], 1e12) << "recrystallised density back at rho0";
    EXPECT_EQ(pt.h[14], 0.0);
    EXPECT_EQ(pt.h[15], 0.0);
}

TEST_F(Vendrup, StressedRigidRotationRotatesTheResponse) {
    using matrix3::at;
    // Turns a six-component tensor as R m R^T, in the order xx, yy, zz, xy, yz, zx. Engineering
    // shears are halved before the turn and doubled after it; stress is passed with the flag
    // false. Turning strain as if it were stress would give wrong normal components.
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
    Point a;
    for (int n = 0; n < 5; ++n) a.step(d1);
    const matrix3::Mat r = matrix3::rotation(1.1, 0.48, 0.6, 0.64);
    // Stress and strain are turned below, but the history is copied as it stands, so the
    // comparison also requires that no history entry that matters here depends on direction.
    Point b = a;
    rot(r, a.stress, b.stress, false);
    rot(r, a.strain, b.strain, true);
    Point ref = a;
    for (int n = 0; n < 5; ++n) ref.step(d2);
    double dr[6], want[6];
    rot(r, d2, dr, true);
    for (int n = 0; n < 5; ++n) b.step(dr);
    rot(r, ref.stress, want, false);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(b.stress[i], want[i], 1e-7 * ref.vm()) << "component " << i;
    EXPECT_NEAR(b.h[4], ref.h[4], 1e-9 * ref.h[4]) << "density";
}

TEST_F(Vendrup, StressWorkIsStoredPlusDissipatedEnergy) {
    Point pt;
    pt.p[71] = 0;  // no heating: the flow stress stays at one temperature
    const double up[6] = {0, 0, 0, 2e-5, 0, 0}, down[6] = {0, 0, 0, -2e-7, 0, 0};
    for (int n = 0; n < 1000; ++n) pt.step(up);
    // The small decrement limits the overshoot past zero stress to G * 2e-7, about 5.3e3 Pa. The
    // step limit ends the loop even if the stress never reaches zero.
    for (int n = 0; n < 200000 && pt.stress[3] > 0; ++n) pt.step(down);
    const double stored = pt.stress[3] * pt.stress[3] / (2 * kG);
    ASSERT_GT(pt.dissipated, 0.5 * pt.work);
    EXPECT_NEAR(pt.work, stored + pt.dissipated, 3e-3 * pt.work)
        << "stress work vs stored " << stored << " + dissipated " << pt.dissipated;
}

}  // namespace
