// Equation-of-state pressure: Gruneisen and tabulated forms against their
// closed forms, bulk viscosity and the element length.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "solver/store/database.h"
#include "solver/materials/eos.h"
#include "solver/store/globals.h"

namespace {

using Eos = std::array<double, 50>;
using Mat = std::array<double, 200>;

constexpr double rho0 = 2.7e-9, k = 70000.0;

// The closed forms below rest on the density in slot 0 and the bulk modulus in slot 197; unset
// slots are zero.
Mat material() {
    Mat m{};
    m[0] = rho0;
    m[1] = 70000.0;
    m[197] = k;
    return m;
}

class EquationOfState : public ::testing::Test {
protected:
    // Storage is released and the globals reset before the database starts, so each test begins
    // without curves. Time equals the start time, which keeps bulk viscosity off until a test
    // moves the time on.
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        rglobal(w::dt) = 1e-7;
        rglobal(w::time) = rglobal(w::start_time) = 0.0;
    }
    void TearDown() override { db_release_all(); }
};

TEST_F(EquationOfState, GruneisenPressureClosedForms) {
    const Mat m = material();
    Eos e{};
    double p = 0.0, kt = 0.0;
    // Relative volume 0.9 gives 70000 ln(1/0.9) = 7375.2.
    eos_gruneisen_pressure(0.9, 1.0, e.data(), m.data(), 0.0, p, kt);
    EXPECT_NEAR(p, k * std::log(1.0 / 0.9), 1e-9) << "all coefficients 0: logarithmic law";
    EXPECT_EQ(kt, k);
    e[0] = 1.5;
    e[1] = 2.0;
    const double energy = 10.0;
    eos_gruneisen_pressure(1.1, 1.0, e.data(), m.data(), energy, p, kt);
    // Expansion makes eta negative: p = -7000 + 20/1.1 = -6981.8.
    const double eta_t = 1.0 - 1.1;
    EXPECT_NEAR(p, k * eta_t + 2.0 * energy / 1.1, 1e-9) << "tension: no Hugoniot denominator";
    eos_gruneisen_pressure(0.9, 1.0, e.data(), m.data(), energy, p, kt);
    // Here mm = 0.85 and l = 0.1, so p = 7000 * 0.9 / 0.7225 + 22.2 = 8741.9.
    const double eta = 0.1, mm = 1.0 - 1.5 * eta, l = 2.0 * eta / 2.0;
    EXPECT_NEAR(p, k * eta * (1.0 - l) / (mm * mm) + 2.0 * energy / 0.9, 1e-9) << "compression";
}

TEST_F(EquationOfState, BulkViscosityOnlyAfterTheStartAndLengthFromTheCard) {
    const Mat m = material();
    Eos e{};
    std::array<double, 6> stress{}, deps{-1e-4, -1e-4, -1e-4, 0, 0, 0};
    double p = 0.0, bulk = 0.0, visc = 0.0, h = 0.0;
    eos_gruneisen(stress.data(), deps.data(), 0.9, 1.0, e.data(), m.data(), p, 0.0, bulk, visc, h);
    EXPECT_NEAR(p, k * std::log(1.0 / 0.9), 1e-9) << "no viscosity at the start time";
    EXPECT_EQ(h, 0.0);
    EXPECT_NEAR(stress[0], -p, 1e-9);
    // Any time past the start switches the viscosity on; `h` is still 0, so this call also has to
    // fill in the length.
    rglobal(w::time) = 1e-6;
    stress = {};
    eos_gruneisen(stress.data(), deps.data(), 0.9, 1.0, e.data(), m.data(), p, 0.0, bulk, visc, h);
    const double hv = std::cbrt(0.9);
    EXPECT_DOUBLE_EQ(h, hv) << "length set to the cube root of the volume";
    // The volumetric rate is the trace of the strain increment over the time step, -3000 per unit
    // time. Compression makes it negative, so -rate * q adds about 2.42 to the pressure of 7375.2.
    const double rate = -3e-4 / 1e-7;
    const double q = rho0 * hv * (1.5 * hv * -rate + 0.06 * std::sqrt(k / rho0));
    EXPECT_NEAR(p, k * std::log(1.0 / 0.9) - rate * q, 1e-9 * std::abs(p));
    EXPECT_EQ(bulk, k);
    e[2] = 0.002;
    // A fresh zero is needed because `h` already holds the cube-root length, which would blur
    // where the result came from.
    double h2 = 0.0;
    eos_gruneisen(stress.data(), deps.data(), 0.9, 1.0, e.data(), m.data(), p, 0.0, bulk, visc, h2);
    EXPECT_EQ(h2, 0.002) << "L of the card";
}

TEST_F(EquationOfState, TabulatedCurvesExtrapolateTheirEndSegments) {
    // Curve 1: C(ev) through (-0.2, 2000), (0, 0); curve 2: T(ev) through (-0.2, 1), (0, 1).
    const std::vector<int> idat = {11, 1, 2, 1, 0, 0, 0, 0, 0, 0, 12, 3, 4, 1, 0, 0, 0, 0, 0, 0};
    // Points are stored as abscissa, ordinate pairs for both curves in one array; entries 2 and 3
    // of each ten-integer record give its first and last point, 1 to 2 and 3 to 4.
    const std::vector<double> val = {-0.2, 2000.0, 0.0, 0.0, -0.2, 1.0, 0.0, 1.0};
    db_resize(ip_lc_idat, 0, static_cast<int64_t>(idat.size()));
    db_resize(ip_lc_val, 0, static_cast<int64_t>(val.size()));
    // Segments are indexed from 1, hence the shift; both must be resized before they are filled.
    for (size_t i = 0; i < idat.size(); ++i) db_segment(ip_lc_idat)(static_cast<int64_t>(i) + 1) = idat[i];
    for (size_t i = 0; i < val.size(); ++i) db_segment(ip_lc_val)(static_cast<int64_t>(i) + 1) = val[i];
    iglobal(w::curve_records) = 2;
    Eos e{};
    e[0] = 0.5;
    // Curves are named by the position of their record, 1 and 2, not by the 11 and 12 the records
    // begin with.
    e[1] = 1;
    e[2] = 2;
    e[49] = 4;
    double p = 0.0, kt = 0.0;
    const double v = std::exp(-0.4);  // ev = -0.4, beyond the first point
    eos_generic_pressure(v, 1.0, e.data(), 100.0, p, kt);
    // The slope of C is -2000 / 0.2 = -10000, so ev = -0.4 gives 4000; the energy term adds 50,
    // for p = 4050.
    EXPECT_NEAR(p, 4000.0 + 0.5 * 1.0 * 100.0, 1e-6) << "C extrapolated along its first segment";
    // The tangent uses the new total pressure: 10000 + 0.5 * 4050 * 0.6703 = 11357.
    EXPECT_NEAR(kt, 10000.0 + 0.5 * p * v, 1e-6);
    double value = 0.0, slope = 0.0;
    // Past the last point the same slope carries on below zero: 0.1 * -10000 = -1000, with no cut
    // at the end value.
    eos_generic_curve(db_segment(ip_lc_idat).ptr, db_segment(ip_lc_val).ptr, 1, 0.1, value, slope);
    EXPECT_NEAR(value, -1000.0, 1e-9) << "beyond the last point";
    EXPECT_NEAR(slope, -10000.0, 1e-9);
}

} // namespace
