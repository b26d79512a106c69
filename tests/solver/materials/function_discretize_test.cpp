// Look-up of a tabulated function: grid points exact, linear weights in the
// grid position between them, edges held, an axis without a variable taken
// at its first point.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "solver/materials/function_discretize.h"
#include "solver/store/globals.h"

namespace {

double f(double p, double t) { return 2.0 + 3.0 * p - 0.5 * t + 0.25 * p * t; }

struct Table {
    std::vector<int32_t> idisc = std::vector<int32_t>(20, 0);
    std::vector<double> rdisc = std::vector<double>(20, 0.0);
    std::vector<double> vdisc;
    std::vector<int32_t> i2l = {0, 0, 1};  // function 3 has record 1
    double at(double p, double t) {
        rglobal(11228 + 151) = p;
        rglobal(11228 + 168) = t;
        double v = 0.0;
        function_discretize_1(3, v, idisc.data(), rdisc.data(), vdisc.data(), i2l.data(),
                              static_cast<int64_t>(i2l.size()));
        return v;
    }
};

// Axis 1 `p` on [0, 2] with np uniform points, axis 2 `T` on [300, 700]
// with nt geometric points, axis 3 without a variable, axis 4 unused.
Table make(int np, int nt) {
    Table t;
    t.idisc[3] = np, t.idisc[4] = nt, t.idisc[5] = 2, t.idisc[6] = 0;
    t.idisc[8] = 1;                       // axis 2 geometric
    t.idisc[11] = 151, t.idisc[12] = 168;  // variables of axes 1 and 2
    t.idisc[15] = 1;
    t.rdisc[0] = 0, t.rdisc[4] = 2, t.rdisc[1] = 300, t.rdisc[5] = 700;
    const double r = 2.0 / std::pow(2.0, nt);
    for (int k = 1; k <= 2; ++k)
        for (int j = 1; j <= nt; ++j)
            for (int i = 1; i <= np; ++i) {
                const double p = 2.0 * (i - 1) / (np - 1);
                const double temp = 300 + 400 * (std::pow(2.0, j - nt) - r) / (1 - r);
                // The second plane of the variable-less axis is never read.
                t.vdisc.push_back(k == 1 ? f(p, temp) : 1e9);
            }
    return t;
}

TEST(FunctionDiscretize, GridPointsExactAndBilinearBetween) {
    Table t = make(5, 4);
    // Geometric points of four at 0, 1/7, 3/7 and 1 of the interval.
    for (double temp : {300.0, 300 + 400.0 / 7, 300 + 1200.0 / 7, 700.0})
        for (double p : {0.0, 0.5, 1.0, 2.0}) EXPECT_NEAR(t.at(p, temp), f(p, temp), 1e-12) << p << " " << temp;
    // Linear along the uniform axis; along the geometric one the weight is
    // linear in the grid position log2((2^n - 2) u + 2), so half way in
    // position gives the mean of the two points.
    for (double p : {0.1, 0.77, 1.9}) EXPECT_NEAR(t.at(p, 300.0), f(p, 300.0), 1e-10) << p;
    const double x[4] = {300.0, 300 + 400.0 / 7, 300 + 1200.0 / 7, 700.0};
    for (int j = 1; j <= 3; ++j) {
        const double temp = 300 + 400 * (std::pow(2.0, j + 0.5) - 2) / 14;
        EXPECT_NEAR(t.at(0.5, temp), 0.5 * (f(0.5, x[j - 1]) + f(0.5, x[j])), 1e-10) << "cell " << j;
    }
}

TEST(FunctionDiscretize, OutsideTheGridTheEdgeValueHolds) {
    Table t = make(3, 3);
    EXPECT_NEAR(t.at(-1.0, 900.0), f(0.0, 700.0), 1e-12);
    EXPECT_NEAR(t.at(5.0, 100.0), f(2.0, 300.0), 1e-12);
    EXPECT_NEAR(t.at(1.5, 1e6), f(1.5, 700.0), 1e-12);
}

TEST(FunctionDiscretize, FunctionsWithoutATableGiveNothing) {
    Table t = make(3, 3);
    double v = 7.0;
    function_discretize_1(2, v, t.idisc.data(), t.rdisc.data(), t.vdisc.data(), t.i2l.data(), 3);
    EXPECT_EQ(v, 0.0);
    function_discretize_1(9, v, t.idisc.data(), t.rdisc.data(), t.vdisc.data(), t.i2l.data(), 3);
    EXPECT_EQ(v, 0.0) << "an index past the map";
}

TEST(FunctionDiscretize, AxisNamesAreExactAndCaseSensitive) {
    EXPECT_EQ(function_discretize_variable("epsp      "), 162);
    EXPECT_EQ(function_discretize_variable("hist(8)"), 228);
    EXPECT_EQ(function_discretize_variable("T"), 168);
    EXPECT_EQ(function_discretize_variable("t"), 165);
    EXPECT_EQ(function_discretize_variable("EPSP"), 0);
    EXPECT_EQ(function_discretize_variable("x"), 0);
}

}  // namespace
