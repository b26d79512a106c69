// Damage criteria against their closed forms on simple stress states.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>

#include "solver/materials/damage.h"
#include "solver/store/globals.h"

namespace {

// Everything one damage call reads or writes at a material point. The stress is split into the
// deviator `s` and a pressure `p` that is negative in tension; `d`, `d2`, `seq` and `rate` may
// come back changed. All fields start at zero, so a test sets just what its criterion needs.
struct State {
    std::array<double, 6> s{}, strain{};
    double p = 0.0, seq = 0.0, depsp = 0.0, epsp = 0.0, rate = 0.0, temperature = 0.0, epsv = 0.0;
    double d = 0.0, d2 = 0.0;
};

// Uniaxial tension of von Mises stress q: deviator (2q/3, -q/3, -q/3), pressure -q/3.
State uniaxial(double q) {
    State st;
    // For q = 300 the deviator is (200, -100, -100) and p = -100, so s - p gives back the stress
    // (300, 0, 0).
    st.s = {2 * q / 3, -q / 3, -q / 3, 0, 0, 0};
    st.p = -q / 3;
    st.seq = q;
    return st;
}

// Results land in `st`, so calling again with the same State continues from its damage. Zero
// `refs` leave the parameters as given, and `m` matters just to the direction-dependent criterion.
void run(int kind, int failure, const std::array<double, 12>& params, State& st, const double* m = nullptr,
         const std::array<double, 11>& refs = {}) {
    damage(kind, failure, refs.data(), params.data(), st.d, st.d2, st.s.data(), st.seq, st.p, st.strain.data(),
           st.epsp, st.depsp, st.rate, st.temperature, st.epsv, m, 0, 0.0);
}

class Damage : public ::testing::Test {
protected:
    // The reset keeps a field value set by one test out of the next. The time step must be nonzero
    // because the strain rate is the plastic increment divided by it.
    void SetUp() override {
        reset_global_blocks();
        rglobal(w::dt) = 1e-3;
    }
};

TEST_F(Damage, JohnsonCookFailureStrainUsesTheMagnitudeOfD3) {
    for (double d3 : {-0.5, 0.5}) {
        State st = uniaxial(300.0);
        st.depsp = 0.01;
        st.seq = 0.0;  // recomputed from the deviator and written back
        run(1, 1, {0.1, 0.2, d3, 0, 0, 1.0}, st);
        // Pressure over von Mises stress is -100/300, so ef = 0.1 + 0.2 exp(-1/6) = 0.269 and D =
        // 0.037 for either sign of D3.
        const double ef = 0.1 + 0.2 * std::exp(0.5 * (-1.0 / 3.0));
        EXPECT_NEAR(st.d, 0.01 / ef, 1e-12) << "D3 = " << d3;
        EXPECT_NEAR(st.seq, 300.0, 1e-9);
        EXPECT_NEAR(st.rate, 0.01 / 1e-3, 1e-9) << "rate filled from the increment";
    }
    State st = uniaxial(300.0);
    run(1, 1, {0.1, 0.2, 0.5}, st);
    EXPECT_EQ(st.d, 0.0) << "no plastic increment, no damage";
}

TEST_F(Damage, CriteriaAgainstClosedForms) {
    struct Case {
        const char* name;
        int kind;
        std::array<double, 12> params;
        double q, depsp, expected_d, expected_d2;
    };
    const double q = 200.0;
    // By number: Cockcroft-Latham gives 200 * 0.02 / 100 = 0.04, MTSB 0.01 / 0.4333 = 0.0231, and
    // brittle D2 = 200 / 100 = 2, which is left above 1 even with failure type 1.
    const Case cases[] = {
        // Cockcroft-Latham: largest principal stress q in tension times the increment over Wc.
        {"Cockcroft-Latham", 2, {100.0}, q, 0.02, q * 0.02 / 100.0, 0.0},
        // Pressure-dependent failure strain a + b p (p = -q/3).
        {"MTSB", 7, {0.5, 0.001}, q, 0.01, 0.01 / (0.5 - 0.001 * q / 3), 0.0},
        // Brittle with ts = 0: D2 assigned from the stress, D untouched.
        {"brittle", 8, {100.0, 1e20, 0, 0, 0}, q, 0.0, 0.0, (2 * q / 3 + q / 3) / 100.0},
        // Goldthorpe without plastic flow: D from the strain alone (zero strain).
        {"Goldthorpe", 15, {1.0, 2.0}, q, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        State st = uniaxial(c.q);
        st.depsp = c.depsp;
        run(c.kind, 1, c.params, st);
        EXPECT_NEAR(st.d, c.expected_d, 1e-12) << c.name;
        EXPECT_NEAR(st.d2, c.expected_d2, 1e-12) << c.name;
    }
}

TEST_F(Damage, StrainLimitsAreRecomputedEveryCall) {
    // One State serves all three calls on purpose: D from the call before must not add to the next
    // result.
    State st;
    st.strain = {0.02, -0.01, -0.01, 0, 0, 0};
    run(5, 1, {0, 0.01}, st);  // largest principal strain over Emax_fail
    EXPECT_NEAR(st.d, 1.0, 1e-12) << "capped at 1 for failure type 1";
    st.strain = {0.005, 0, 0, 0, 0, 0};
    // D2 stays at 0.1 for the last call too, which therefore expects 0.05 / 0.01 + 0.1 = 5.1.
    st.d2 = 0.1;
    run(5, 1, {0, 0.01}, st);
    EXPECT_NEAR(st.d, 0.5 + 0.1, 1e-12) << "falls back with the strain, offset by D2";
    st.strain = {0.05, 0, 0, 0, 0, 0};
    run(5, 2, {0, 0.01}, st);
    EXPECT_NEAR(st.d, 5.1, 1e-12) << "node splitting leaves D above 1";
}

TEST_F(Damage, DelayedStressDamageFallsToItsIntegerPartUnderCompression) {
    for (auto [start, end] : {std::pair{1.3, 1.0}, std::pair{0.7, 0.0}}) {
        State st = uniaxial(-300.0);  // compression
        // `uniaxial` copies its signed argument into `seq`, which would be -300 here; an
        // equivalent stress is a magnitude.
        st.seq = 300.0;
        st.d2 = start;
        run(18, 1, {0, 0.5, 1, 100.0, 1.0, 1.0}, st);
        EXPECT_DOUBLE_EQ(st.d2, end) << "start " << start;
    }
}

TEST_F(Damage, InPlaneDirectionSelectsItsCriticalWork) {
    const double wc[3] = {10.0, 20.0, 40.0};
    const double c = std::cos(M_PI / 4);
    // Material directions rotated so that the tension axis x lies at 0, 45 and 90 degrees.
    const std::array<double, 9> dirs[3] = {{1, 0, 0, 0, 1, 0, 0, 0, 1},
                                           {c, c, 0, -c, c, 0, 0, 0, 1},
                                           {0, 1, 0, 1, 0, 0, 0, 0, 1}};
    for (int k = 0; k < 3; ++k) {
        State st = uniaxial(100.0);
        st.depsp = 0.01;
        run(10, 1, {wc[0], wc[1], wc[2]}, st, dirs[k].data());
        // The work increment is 100 * 0.01 = 1, so D is 0.1, 0.05 and 0.025: picking the wrong
        // direction is off by at least a factor of two.
        EXPECT_NEAR(st.d, 100.0 * 0.01 / wc[k], 1e-6) << "direction " << k;
    }
}

TEST_F(Damage, FieldReferencesReplaceParameters) {
    rglobal(11428 + 2) = 50.0;  // current value of field 2
    State st = uniaxial(200.0);
    st.depsp = 0.02;
    std::array<double, 11> refs{};
    refs[0] = 2.0;  // Wc from field 2
    run(2, 1, {1000.0}, st, nullptr, refs);
    // With the field value D = 4 / 50 = 0.08; the 1000 passed as parameter would give 0.004.
    EXPECT_NEAR(st.d, 200.0 * 0.02 / 50.0, 1e-12);
}

TEST_F(Damage, LodeParameterOfBasicStates) {
    const std::array<double, 6> zero{}, tension{2, -1, -1, 0, 0, 0}, compression{-2, 1, 1, 0, 0, 0},
        shear{0, 0, 0, 1, 0, 0};
    // A zero deviator has no Lode angle and takes the value of tension.
    EXPECT_DOUBLE_EQ(lode_parameter(zero.data()), 1.0);
    EXPECT_NEAR(lode_parameter(tension.data()), 1.0, 1e-9);
    // The rounded factor 0.63662 alone would give 1 - 0.63662 pi = -1.0000007, so this exact
    // comparison needs the result held at -1.
    EXPECT_DOUBLE_EQ(lode_parameter(compression.data()), -1.0);
    // Expected is about -3.6e-7, not 0. The tolerance is tight enough that an exact 2/pi in place
    // of 0.63662 would fail.
    EXPECT_NEAR(lode_parameter(shear.data()), 1.0 - 0.63662 * M_PI / 2, 1e-7);
}

TEST_F(Damage, CollectDamageSelectsByKind) {
    double l[3];
    collect_damage_2(0.4, 0.9, 2, l);
    EXPECT_EQ(l[0], 0.9);
    EXPECT_EQ(l[1], 0.4);
    EXPECT_EQ(l[2], 0.9);
    // Kind 8 keeps its damage in D2, so the 0.4 passed as D is dropped and 1.5 is capped at 1.
    // Kind 1 below is the reverse: D counts and D2 is dropped.
    collect_damage_2(0.4, 1.5, 8, l);
    EXPECT_EQ(l[0], 1.0);
    EXPECT_EQ(l[1], 0.0);
    collect_damage_2(1.4, 0.2, 1, l);
    EXPECT_EQ(l[0], 1.0);
    EXPECT_EQ(l[2], 0.0);
}

// Runs in the child process of the exit test. Googletest matches the child's stderr only, so
// stdout is pointed there first to catch the message on either stream; the parent's stdout is
// untouched.
void general_product_with_shear() {
    ::dup2(fileno(stderr), fileno(stdout));
    State st = uniaxial(100.0);
    st.strain = {0.01, 0, 0, 0.001, 0, 0};
    run(4, 1, {1, 1, 1, 1}, st);
}

TEST_F(Damage, GeneralProductCriterionRefusesShearStrain) {
    EXPECT_EXIT(general_product_with_shear(), ::testing::ExitedWithCode(1), "Error: korvane damage not finished");
    State st = uniaxial(100.0);
    st.strain = {0.01, 0, 0, 0, 0, 0};
    st.depsp = 0.01;
    // The strain now has no shear entry, so the call returns, and its result of 1.0 goes to D2
    // rather than D.
    run(4, 1, {1, 0, 0, 10}, st);
    EXPECT_NEAR(st.d2, 100.0 * 0.01, 1e-12) << "without shear strain it evaluates";
}

} // namespace
