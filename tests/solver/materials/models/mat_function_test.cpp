// Function-defined plasticity (type 64): a linear hardening flow stress
// function gives the radial return of its closed form, the pressure follows
// K times the volumetric strain, a rigid rotation of a stressed point keeps
// its invariants, the damage functions fail a point, and a function of
// Young's modulus changes the stress at once.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "tests/solver/matrix3_support.h"
#include "tests/solver/store_fill.h"

namespace {

constexpr double kE = 2.0e5, kNu = 0.3, kG = kE / 2.6, kK = kE / 1.2, kS0 = 300.0, kH = 1000.0;

double g_epsp = 0.0, g_temp = 0.0;
void set_variable(int k, double v) {
    if (k == engine_var_epsp) g_epsp = v;
    if (k == engine_var_temperature) g_temp = v;
}
// Function 1: the flow stress s0 + H epsp; function 2: a constant divisor
// of the damage rate; function 3: E falling with the temperature.
double evaluate(int id, int) {
    if (id == 1) return kS0 + kH * g_epsp;
    if (id == 2) return 0.01;
    return kE * (1.0 - g_temp / 1000.0);
}

class FunctionPlasticity : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        std::vector<int> idat(30, 0);
        for (int r = 0; r < 3; ++r) idat[10 * r] = 7 + r, idat[10 * r + 3] = 3;
        fill(ip_lc_idat, idat);
        fill(ip_lc_rdat, std::vector<double>(30, 0.0));
        iglobal(w::function_count) = 3;
        iglobal(w::curve_records) = 3;
        set_curve_function_hooks(evaluate, set_variable);
        rglobal(w::dt) = 1e-6;
        parm[0] = 7.8e-9;
        parm[1] = kE;
        parm[2] = kNu;
        parm[106] = 1.0;  // flow stress factor 1: function 1
        parm[33] = 2.0;   // m
        hist.fill(0.0);
        strain.fill(0.0);
        stress.fill(0.0);
        failed = 0;
        bulk = 0.0;
    }
    void TearDown() override {
        set_curve_function_hooks(nullptr, nullptr);
        db_release_all();
    }
    // One step of strain increment deps from the stored state.
    void step(const std::array<double, 6>& deps) {
        for (int i = 0; i < 6; ++i) strain[i] += deps[i];
        mat_function(strain.data(), deps.data(), stress.data(), hist.data(), parm.data(), failed, bulk);
    }
    double mises() const {
        const double m = (stress[0] + stress[1] + stress[2]) / 3;
        const double s[3] = {stress[0] - m, stress[1] - m, stress[2] - m};
        return std::sqrt(1.5 * (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) +
                         3 * (stress[3] * stress[3] + stress[4] * stress[4] + stress[5] * stress[5]));
    }
    std::array<double, 200> parm{};
    std::array<double, 30> hist{};
    std::array<double, 6> strain{}, stress{};
    int failed = 0;
    double bulk = 0.0;
};

TEST_F(FunctionPlasticity, LinearHardeningFollowsTheRadialReturn) {
    struct Case {
        const char* name;
        std::array<double, 6> deps;  // engineering shears
    };
    const Case cases[] = {
        {"isochoric tension", {4e-3, -2e-3, -2e-3, 0, 0, 0}},
        {"shear", {0, 0, 0, 6e-3, 0, 0}},
        {"tension with shear", {3e-3, -1e-3, -2e-3, 0, 2e-3, -1e-3}},
    };
    for (const Case& c : cases) {
        SetUp();
        // Trial effective stress of the first step from 2G times the deviator.
        const double dm = (c.deps[0] + c.deps[1] + c.deps[2]) / 3;
        double j2 = 0;
        for (int i = 0; i < 3; ++i) j2 += 0.5 * std::pow(c.deps[i] - dm, 2);
        for (int i = 3; i < 6; ++i) j2 += std::pow(0.5 * c.deps[i], 2);
        const double trial = 2 * kG * std::sqrt(3 * j2);
        ASSERT_GT(trial, kS0) << c.name;
        step(c.deps);
        const double depsp = (trial - kS0) / (3 * kG + kH);
        // The bisection stops within 1e-5 of the trial stress.
        EXPECT_NEAR(hist[8], depsp, 1e-5 * trial / (3 * kG)) << c.name << ": plastic strain of the return";
        EXPECT_NEAR(mises(), kS0 + kH * hist[8], 1e-5 * trial) << c.name << ": on the hardened yield surface";
        EXPECT_NEAR(hist[17], mises(), 1e-9 * kS0) << c.name << ": effective stress kept";
        EXPECT_NEAR(bulk, kK, 1e-9 * kK);
        TearDown();
    }
}

TEST_F(FunctionPlasticity, PressureFollowsTheVolumetricStrainAndUnloadingIsElastic) {
    step({1e-4, 1e-4, 1e-4, 0, 0, 0});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(stress[i], kK * 3e-4, 1e-9 * kK) << "pressure " << i;
    step({4e-3, -2e-3, -2e-3, 0, 0, 0});
    const double epsp = hist[8];
    ASSERT_GT(epsp, 0.0);
    const std::array<double, 6> before = stress;
    step({-1e-4, 5e-5, 5e-5, 0, 0, 0});
    EXPECT_EQ(hist[8], epsp) << "unloading adds no plastic strain";
    EXPECT_EQ(hist[16], 0.0) << "elastic step writes rate 0";
    EXPECT_NEAR(stress[0] - before[0], 2 * kG * -1e-4, 1e-6 * kS0) << "elastic unloading slope 2G";
}

// The strain increments of the elements are in the unrotated frame, so a
// rigid rotation brings none: the stored state and its invariants stay.
TEST_F(FunctionPlasticity, StressedRigidRotationKeepsTheInvariants) {
    step({4e-3, -1e-3, -2e-3, 1e-3, 0, 2e-3});
    const double seq = mises(), p = -(stress[0] + stress[1] + stress[2]) / 3;
    // Within the bisection's tolerance of the flow stress.
    for (int n = 0; n < 3; ++n) step({0, 0, 0, 0, 0, 0});
    EXPECT_NEAR(mises(), seq, 1e-4 * seq);
    EXPECT_NEAR(-(stress[0] + stress[1] + stress[2]) / 3, p, 1e-9 * seq);
    const double now = mises();
    // The same state turned by a rotation has the same invariants.
    const auto q = matrix3::rotation(0.8, 0.0, 0.6, 0.8);
    const auto turned = matrix3::turn(q, stress);
    const double m = (turned[0] + turned[1] + turned[2]) / 3;
    double j2 = 0;
    for (int i = 0; i < 3; ++i) j2 += 0.5 * std::pow(turned[i] - m, 2);
    for (int i = 3; i < 6; ++i) j2 += turned[i] * turned[i];
    EXPECT_NEAR(std::sqrt(3 * j2), now, 1e-9 * seq);
}

TEST_F(FunctionPlasticity, DamageFunctionsFailThePoint) {
    parm[110] = 2.0;  // damage factor 1: function 2 (0.01)
    parm[34] = 1.0;   // erode_dmg2: cap and fail
    step({4e-3, -2e-3, -2e-3, 0, 0, 0});
    EXPECT_NEAR(hist[11], hist[8] / 0.01, 1e-12) << "D2 = depsp / G1";
    EXPECT_EQ(failed, 0);
    for (int n = 0; n < 20 && failed == 0; ++n) step({4e-3, -2e-3, -2e-3, 0, 0, 0});
    EXPECT_EQ(failed, 1) << "failure level 1 once D2 reaches its cap";
    EXPECT_EQ(hist[11], 1.0);
    EXPECT_EQ(hist[13], 1.0) << "overall damage";
}

TEST_F(FunctionPlasticity, YoungsModulusFunctionActsWithoutStrain) {
    parm[101] = 3.0;  // E: function 3 of T
    step({1e-4, -5e-5, -5e-5, 0, 0, 0});
    const double s0 = stress[0] - stress[1];
    hist[9] = 500.0;  // the point heats
    step({0, 0, 0, 0, 0, 0});
    EXPECT_NEAR(stress[0] - stress[1], 0.5 * s0, 1e-9 * s0) << "the stress follows G of the new E at once";
}

}  // namespace
