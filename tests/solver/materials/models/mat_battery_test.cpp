// Battery cells (66): return onto the yield curve with heating by plastic
// work, the runaway trigger and the release at constant rates.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace {

using Tensor = std::array<double, 6>;
using Record = std::array<double, 200>;

// Gives each test an emptied store holding a single curve, the yield curve that the card in
// battery() refers to by index 1, and releases the store afterwards.
class Battery : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        // Must equal the spacing of the times set in the tests, so that a release over 1e-3 takes
        // ten steps.
        rglobal(w::dt) = 1e-4;
        // Yield stress 1e7 rising by 1e8 per unit plastic strain.
        const std::vector<int> idat = {1, 1, 2, 1, 0, 0, 0, 0, 0, 0};
        // Abscissa and ordinate pairs: (0, 1e7) and (1, 1.1e8), hence the slope of 1e8.
        const std::vector<double> val = {0, 1e7, 1, 1.1e8};
        fill(ip_lc_idat, idat);
        fill(ip_lc_rdat, std::vector<double>(10, 0.0));
        fill(ip_lc_val, val);
        fill(ip_lc_u2i, std::vector<int>{1});
        iglobal(w::largest_curve_id) = 1;
        iglobal(w::curve_count) = 1;
        iglobal(w::curve_records) = 1;
    }
    void TearDown() override { db_release_all(); }
    template <char H, class T>
    void fill(db_slot<H> s, const std::vector<T>& v) {
        // The resize takes the difference from the present size, so a refill may also shrink the
        // slot. Segments count from 1, hence k + 1 below.
        db_resize(s, 0, static_cast<int64_t>(v.size()) - db_segment(s).size());
        auto seg = db_segment(s);
        for (size_t k = 0; k < v.size(); ++k) seg(k + 1) = v[k];
    }
};

Record battery() {
    Record p{};
    p[0] = 2000;
    p[1] = 1e9;
    p[2] = 0.25;
    p[6] = 1;       // curve index
    p[7] = 400;     // T_trig
    p[8] = 0.05;    // epsp_trig
    p[9] = 1e8;     // enrg_thermal
    p[10] = 2e7;    // enrg_gas
    p[11] = 3.0;    // mass_gas
    p[12] = 1e-3;   // t_release
    p[71] = 1000;   // cp
    p[73] = 0.9;    // beta
    p[74] = 300;    // T0
    // Shear and bulk modulus must agree with p[1] and p[2]: 1e9 / (2 * 1.25) = 4e8 and 1e9 / (3 *
    // (1 - 2 * 0.25)) = 1e9 / 1.5.
    p[196] = 4e8;
    p[197] = 1e9 / 1.5;
    return p;
}

TEST_F(Battery, PlasticFlowHeatsAndTriggersTheRelease) {
    const Record p = battery();
    std::array<double, 20> h{};
    h[0] = 300;
    init_mat_battery(h.data());
    EXPECT_EQ(h[2], 1e20);
    Tensor strain{}, stress{};
    const Tensor de = {2e-3, -1e-3, -1e-3, 0, 0, 0};
    double heat = 0.0;
    int step = 0;
    // An untriggered point holds 1e20 in h[2], a triggered one its trigger time, here below 6e-3,
    // so 1.0 separates the two. Each step adds 2e-3 equivalent strain; plastic strain passes 0.05
    // in the 32nd step, at (1.2e9 * 0.064 - 1e7) / 1.3e9 = 0.0514.
    for (; step < 60 && h[2] > 1.0; ++step) {
        rglobal(w::time) = step * 1e-4;
        for (int c = 0; c < 6; ++c) strain[c] += de[c];
        const double ep0 = h[1], t0 = h[0];
        mat_battery(strain.data(), de.data(), stress.data(), h.data(), p.data(), 1e-6);
        const double m = (stress[0] + stress[1] + stress[2]) / 3;
        // Shear terms are left out because the strain path has none.
        const double q = std::sqrt(1.5 * ((stress[0] - m) * (stress[0] - m) + (stress[1] - m) * (stress[1] - m) +
                                          (stress[2] - m) * (stress[2] - m)));
        if (h[1] > ep0) {
            EXPECT_NEAR(q, 1e7 + 1e8 * h[1], 1e-6 * q) << "on the yield curve, step " << step;
            // The work uses the stress at the end of the step, after the return, times the whole
            // plastic increment.
            EXPECT_NEAR(h[0] - t0, q * 0.9 * (h[1] - ep0) / (2000 * 1000), 1e-9) << "heating by plastic work";
            heat += h[0] - t0;
        }
        EXPECT_NEAR(m, p[197] * (strain[0] + strain[1] + strain[2]), 1e-6) << "isochoric path: no pressure";
    }
    ASSERT_LT(h[2], 1.0) << "triggered";
    EXPECT_GT(h[1], 0.05);
    EXPECT_EQ(h[2], (step - 1) * 1e-4) << "trigger time is the step's time";
    EXPECT_EQ(h[10], 0.0) << "nothing released in the trigger step";
    // The release over t_release 1e-3 at rest, in steps of 1e-4: the trigger
    // step gave nothing, the next ten give it all.
    const double t_start = h[0];
    const Tensor rest{};
    // Two steps more than the release needs, so heat or gas added after its end would fail the
    // totals below.
    for (int k = 0; k < 12; ++k) {
        rglobal(w::time) = (step + k) * 1e-4;
        mat_battery(strain.data(), rest.data(), stress.data(), h.data(), p.data(), 1e-6);
    }
    // 1e8 / 2e6 is a rise of 50; zero strain increments add no plastic heat.
    EXPECT_NEAR(h[0] - t_start, 1e8 / (2000 * 1000), 1e-9) << "whole release heat";
    EXPECT_NEAR(h[10], 2e7 * 1e-6, 1e-12) << "gas energy";
    EXPECT_NEAR(h[11], 3.0 * 1e-6, 1e-18) << "gas mass";
    EXPECT_GT(heat, 0.0);
}

TEST_F(Battery, ThermalStrainAndPresetTrigger) {
    Record p = battery();
    p[70] = 1e-5;
    std::array<double, 20> h{};
    h[0] = 350;
    h[2] = 5.0;  // preset trigger time stays
    init_mat_battery(h.data());
    EXPECT_EQ(h[2], 5.0);
    Tensor strain{}, stress{};
    mat_battery(strain.data(), Tensor{}.data(), stress.data(), h.data(), p.data(), 1e-6);
    // 50 is 350 less the reference 300. No factor 3 appears, so p[70] acts as a volumetric
    // coefficient.
    EXPECT_NEAR(stress[0], -p[197] * 1e-5 * 50, 1e-6) << "free strain held: thermal pressure";
    EXPECT_EQ(h[2], 5.0);
    // T exactly at the trigger temperature does not trigger.
    std::array<double, 20> g{};
    g[0] = 400;
    init_mat_battery(g.data());
    // A fresh card has p[70] = 0, so the temperature alone is tested, without thermal stress.
    mat_battery(strain.data(), Tensor{}.data(), stress.data(), g.data(), battery().data(), 1e-6);
    EXPECT_EQ(g[2], 1e20);
}

}  // namespace
