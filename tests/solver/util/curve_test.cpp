/*
 * The curve and path routines that work on plain arrays are checked here without the global store.
 * Store builds the integer, state and value arrays in the layout these routines expect, and the
 * tests pass their data pointers. Functions, which have no table, are evaluated through two global
 * hooks that share g_var and g_law; a test installs the hooks before use and removes them at its
 * end. Adding a curve can move the arrays, so pointers have to be fetched again afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "solver/util/curve.h"

namespace {

// A small curve store built from tabulated curves.
struct Store {
    std::vector<int> idat;
    std::vector<double> rdat, val;
    // Appends a type 1 record and returns its number, which is also its id. Pairs are counted from
    // 1 over the curves together: after a curve of two pairs, one of three pairs gets first = 3
    // and last = 5. An empty list gives last = first - 1, which stands for no pairs.
    int add(const std::vector<std::pair<double, double>>& pairs) {
        const int n = static_cast<int>(idat.size() / 10) + 1;
        idat.resize(10 * n, 0);
        rdat.resize(10 * n, 0.0);
        const int first = static_cast<int>(val.size() / 2) + 1;
        for (auto [x, y] : pairs) {
            val.push_back(x);
            val.push_back(y);
        }
        lc_i(idat.data(), n, 1) = n;
        lc_i(idat.data(), n, 2) = first;
        lc_i(idat.data(), n, 3) = first + static_cast<int>(pairs.size()) - 1;
        lc_i(idat.data(), n, 4) = 1;
        return n;
    }
    // Type 2 marks a function. Its range is deliberately empty (first = p + 1, last = p), so
    // queries on the table find no pairs.
    int add_function() {
        const int n = static_cast<int>(idat.size() / 10) + 1;
        idat.resize(10 * n, 0);
        rdat.resize(10 * n, 0.0);
        const int p = static_cast<int>(val.size() / 2);
        lc_i(idat.data(), n, 1) = n;
        lc_i(idat.data(), n, 2) = p + 1;
        lc_i(idat.data(), n, 3) = p;
        lc_i(idat.data(), n, 4) = 2;
        return n;
    }
    // Not a pure lookup: load_curve_1 also writes the value and the slope into fields 2 and 4 of
    // the record in rdat, which the tests read afterwards.
    double at(int id, double x) {
        double r;
        load_curve_1(idat.data(), rdat.data(), val.data(), id, x, r, 0);
        return r;
    }
};

// A function of engine variable 162 for the evaluation hook.
double g_var = 0.0;
double (*g_law)(double) = nullptr;
// Evaluates the current law at the abscissa last handed to hook_set, so the variable has to be set
// before evaluation. Without a law the value is 0.
double hook_eval(int, int) { return g_law ? g_law(g_var) : 0.0; }
void hook_set(int, double v) { g_var = v; }

}  // namespace

// Outside the table the line of the nearest end interval is continued: with (0, 0) and (1, 10), x
// = -1 gives -10 and x = 3 gives 30.
TEST(CurveEvaluation, LinearInterpolationAndExtension) {
    Store s;
    const int c = s.add({{0, 0}, {1, 10}});
    const struct {
        double x, y;
    } cases[] = {{-1, -10}, {0, 0}, {0.5, 5}, {1, 10}, {3, 30}};
    for (const auto& k : cases) {
        EXPECT_NEAR(s.at(c, k.x), k.y, 1e-12) << "value at x = " << k.x;
        EXPECT_EQ(lc_r(s.rdat.data(), c, 2), s.at(c, k.x)) << "state value at x = " << k.x;
    }
    const int d = s.add({{0, 0}, {1, 10}, {2, 10}});
    EXPECT_EQ(s.at(d, 1.0), 10.0);
    EXPECT_EQ(lc_r(s.rdat.data(), d, 4), 10.0) << "slope of the left interval at an interior abscissa";
    EXPECT_EQ(s.at(d, 1.5), 10.0);
    EXPECT_EQ(lc_r(s.rdat.data(), d, 4), 0.0);
    // curve_value_1 takes no state array, so it leaves the stored value and slope alone.
    EXPECT_NEAR(curve_value_1(s.idat.data(), s.val.data(), d, -0.5), -5.0, 1e-12);
    // A tabulated record with one pair or none never reads beside its pairs.
    const int one = s.add({{2, 7}});
    const int none = s.add({});
    lc_i(s.idat.data(), none, 4) = 1;
    // A single pair acts as a constant with slope 0, and an empty table gives 0.
    EXPECT_EQ(s.at(one, 5.0), 7.0);
    EXPECT_EQ(lc_r(s.rdat.data(), one, 4), 0.0);
    EXPECT_EQ(s.at(none, 5.0), 0.0);
    EXPECT_EQ(curve_value_1(s.idat.data(), s.val.data(), none, 1.0), 0.0);
}

TEST(CurveQueries, ExtremesAndInverse) {
    Store s;
    const int c = s.add({{0, 0}, {1, 2}, {2, 2}});
    const int* id = s.idat.data();
    const double* v = s.val.data();
    double r, x, y;
    curve_max_f_1(id, v, c, r);
    EXPECT_EQ(r, 2.0);
    curve_max_slope_1(id, v, c, r);
    EXPECT_EQ(r, 2.0);
    curve_max_f_over_x_1(id, v, c, r);
    EXPECT_EQ(r, 2.0);
    // The value 2 is reached at x = 1 and again at x = 2; the smaller abscissa is wanted.
    EXPECT_EQ(curve_xmin_fmax_1(id, v, c), 1.0);
    EXPECT_EQ(curve_xmin_f0_1(id, v, c), 0.0);
    curve_xmax_and_fval_1(id, v, c, x, y);
    EXPECT_EQ(x, 2.0);
    EXPECT_EQ(y, 2.0);
    // Values, slope and ratio are negative here, yet the results are 0: these maxima do not go
    // below zero.
    const int n = s.add({{0, -1}, {1, -2}});
    // add may have reallocated the vectors, which would leave the earlier pointers dangling.
    id = s.idat.data();
    v = s.val.data();
    for (auto q : {curve_max_f_1, curve_max_f_over_x_1, curve_max_slope_1}) {
        q(id, v, n, r);
        EXPECT_EQ(r, 0.0);
    }
    const int m = s.add({{0, 5}, {1, 2}, {2, 3}});
    const int l = s.add({{0, 0}, {1, 10}, {2, 20}});
    id = s.idat.data();
    v = s.val.data();
    double fmin, fmax;
    load_curve_min_max(id, v, m, 0, 1e20, fmin, fmax);
    EXPECT_EQ(fmin, 2.0);
    // The result is 3 and not 5, because the point at the lower limit x = 0 is not counted.
    EXPECT_EQ(fmax, 3.0);
    // The slope is 10, so 15 is found at 1.5; 25 and -5 lie outside the table and are found on the
    // continued end intervals.
    for (auto [target, want] : {std::pair{15.0, 1.5}, {25.0, 2.5}, {-5.0, -0.5}}) {
        load_curve_x_f_1(id, v, l, target, x);
        EXPECT_NEAR(x, want, 1e-12) << "inverse of " << target;
    }
    // Functions have no table: defaults.
    const int f = s.add_function();
    id = s.idat.data();
    v = s.val.data();
    EXPECT_EQ(curve_xmin_fmax_1(id, v, f), 1e20);
    EXPECT_EQ(curve_xmin_f0_1(id, v, f), 1e20);
    // A starting value that the call could not produce by chance, to show that x is left untouched
    // for a function.
    x = 7;
    load_curve_x_f_1(id, v, f, 1.0, x);
    EXPECT_EQ(x, 7.0);
}

TEST(CurveQueries, IntegralOfTheExtendedInterpolant) {
    Store s;
    const int c = s.add({{0, 0}, {1, 1}});
    const int d = s.add({{0, 2}, {1, 2}, {3, 0}});
    const struct {
        int id;
        double a, b, want;
    } cases[] = {
        {c, -1, 2, 1.5},   // y = x from -1 to 2
        {c, 0.5, 0.5, 0},  // empty range
        {d, 0, 3, 4},      // 2 + 2
        {d, 0.5, 2, 1 + 1.5},
        {d, 4, 5, -1.5},   // beyond the end: y = 3 - x
        {d, -1, 0.5, 3},   // before the start: constant 2
        {d, 3, 0, -4},     // reversed limits
    };
    // From 0.5 to 2 on d, the constant part gives 0.5 * 2 = 1 and the falling part from 2 to 1
    // gives 1.5. From 4 to 5 the continued line runs from -1 to -2, hence -1.5. Swapped limits
    // change the sign.
    for (const auto& k : cases) {
        double r;
        integrate_curve_1(s.idat.data(), s.val.data(), k.id, k.a, k.b, r);
        EXPECT_NEAR(r, k.want, 1e-12) << "integral from " << k.a << " to " << k.b;
    }
}

TEST(CurveQueries, IntegralCurves) {
    Store s;
    s.add({{0, 2}, {1, 2}, {3, 0}});
    s.add({{0, 0}, {2, 4}});
    // The routine gets bare pointers and cannot grow the arrays, so room for two more records and
    // five more pairs is made first. The returned 10 counts the pairs in use afterwards, old and
    // new.
    s.idat.resize(10 * 4, 0);
    s.val.resize(s.val.size() + 2 * 5);
    const int used = init_load_curve_integral_1(s.idat.data(), s.val.data(), 2, 0);
    EXPECT_EQ(used, 10);
    const int* id = s.idat.data();
    EXPECT_EQ(lc_i(id, 3, 4), 1);
    const double want3[] = {0, 2, 4}, want4[] = {0, 4};
    // Pair j, counted from 1, has its ordinate at index 2 * j - 1: pair 6 has x at 10 and y at 11.
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(s.val[2 * (lc_i(id, 3, 2) + j) - 1], want3[j], 1e-12);
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(s.val[2 * (lc_i(id, 4, 2) + j) - 1], want4[j], 1e-12);
}

TEST(CurveQueries, InverseMarchOfAFunction) {
    set_curve_function_hooks(hook_eval, hook_set);
    Store s;
    const int f = s.add_function();
    g_law = [](double e) { return 100.0 + 1000.0 * e; };
    // x is both the start of the search and its result. The march finds 0.2 from below with x = 0
    // and from above with x = 0.5.
    double slope = 0, x = 0;
    load_curve_df_f_1(s.idat.data(), s.rdat.data(), s.val.data(), f, 300.0, slope, x, 0.01, 162);
    EXPECT_NEAR(x, 0.2, 1e-9) << "abscissa where 100 + 1000 x reaches 300";
    EXPECT_NEAR(slope, 1000.0, 1e-6);
    x = 0.5;  // from above
    load_curve_df_f_1(s.idat.data(), s.rdat.data(), s.val.data(), f, 300.0, slope, x, 0.01, 162);
    EXPECT_NEAR(x, 0.2, 1e-9);
    // The law equals the target everywhere, so there is nothing to search for: the slope is 0 and
    // x keeps its start value.
    g_law = [](double) { return 5.0; };
    x = 0.3;
    load_curve_df_f_1(s.idat.data(), s.rdat.data(), s.val.data(), f, 5.0, slope, x, 0.01, 162);
    EXPECT_EQ(slope, 0.0);
    EXPECT_EQ(x, 0.3);
    set_curve_function_hooks(nullptr, nullptr);
}

TEST(CurveQueriesDeathTest, InverseMarchStopsOnAFlatOrUnreachableFunction) {
    set_curve_function_hooks(hook_eval, hook_set);
    Store s;
    const int f = s.add_function();
    double slope = 0, x = 0;
    // The gap to the target 5 is 0.002, or 0.04 %. Closeness alone is not accepted when the
    // function is flat.
    g_law = [](double) { return 4.998; };  // within 0.1 % but not equal
    EXPECT_EXIT(load_curve_df_f_1(s.idat.data(), s.rdat.data(), s.val.data(), f, 5.0, slope, x, 0.01, 162),
                ::testing::ExitedWithCode(1), "");
    g_law = [](double e) { return 1.0 - std::exp(-e); };  // never reaches 2
    EXPECT_EXIT(load_curve_df_f_1(s.idat.data(), s.rdat.data(), s.val.data(), f, 2.0, slope, x, 0.01, 162),
                ::testing::ExitedWithCode(1), "");
    set_curve_function_hooks(nullptr, nullptr);
}

TEST(NeckingStrain, ConsidereCriterion) {
    // Power law sigma = K eps^n necks at eps = n (Considere); tabulated finely.
    Store s;
    std::vector<std::pair<double, double>> pw;
    // Necking is where the slope of the stress curve falls to the stress itself. The table's slope
    // is constant within each interval, so even this fine spacing of 0.0005 only meets n = 0.25
    // within 2e-3.
    for (int k = 0; k <= 4000; ++k) {
        const double e = k * 0.0005;
        pw.push_back({e, 500.0 * std::pow(e, 0.25)});
    }
    const int power = s.add(pw);
    const int lin = s.add({{0, 100}, {3, 3100}});
    const int flat = s.add({{0, 200}, {3, 200}});
    std::vector<std::pair<double, double>> ex;
    for (int k = 0; k <= 300; ++k) ex.push_back({k * 0.01, 10.0 * std::exp(2.0 * k * 0.01)});
    const int grow = s.add(ex);
    const int zero = s.add({{0, 0}, {3, 0}});
    // For 100 + 1000 eps the slope 1000 equals the stress at 0.9, and the result lies 0.0005
    // beyond it. Constant stress likewise gives 0.0005 and not 0. The exponential has a slope of
    // twice its stress, so no necking strain exists and 1e20 is returned.
    const struct {
        int id;
        double want, tol;
        const char* what;
    } cases[] = {
        {power, 0.25, 2e-3, "power law n = 0.25"},
        {lin, 0.9005, 1e-6, "100 + 1000 eps"},
        {flat, 0.0005, 1e-9, "constant stress"},
        {grow, 1e20, 0, "slope always above stress"},
        {zero, 1e20, 0, "zero curve"},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(necking_strain_1(s.idat.data(), s.rdat.data(), s.val.data(), c.id), c.want, c.tol) << c.what;
}

TEST(Paths, ArcLengthAndNearestPoints) {
    // Path 7: (0,0,0), (3,0,0), (3,4,0); path 8 with a split point.
    const double pts[] = {0, 0, 0, 3, 0, 0, 3, 4, 0, 0, 0, 0, 1, 0, 0, 1e20, 0, 0, 5, 0, 0, 6, 0, 0};
    const double len[] = {0, 3, 7, 0, 1, 1e20, 1e20, 1e20};
    // Ten integers per path: id, first point and last point. Path 7 owns points 1 to 3 and path 8
    // points 4 to 8, where point 6 with x = 1e20 splits it into two pieces.
    const int rec[20] = {7, 1, 3, 0, 0, 0, 0, 0, 0, 0, 8, 4, 8};
    double p[3];
    const struct {
        double s;
        int mode;
        double x, y;
    } at[] = {{5, 0, 3, 2}, {0.5, 1, 3, 0.5}, {9, 0, 3, 6}, {-1, 0, -1, 0}};
    // Mode 1 takes s as a fraction of the total length 7, so 0.5 means 3.5 and lands at (3, 0.5).
    // Lengths beyond the ends continue the end segments: 9 gives y = 6.
    for (const auto& c : at) {
        path_coordinate_1(rec, pts, len, 2, 7, c.s, c.mode, p);
        EXPECT_NEAR(p[0], c.x, 1e-12) << "x at s = " << c.s;
        EXPECT_NEAR(p[1], c.y, 1e-12) << "y at s = " << c.s;
    }
    double nr[6], dir[6], dist[2];
    double d;
    const double q1[3] = {4, 2, 0}, q2[3] = {5, 5, 0};
    distance_to_path_1(rec, pts, q1, 1, nr, d);
    EXPECT_NEAR(d, 1.0, 1e-12);
    EXPECT_NEAR(nr[1], 2.0, 1e-12);
    // Unlike path_coordinate_1, the distance stops at the ends: the nearest point to (5, 5) is the
    // end (3, 4), at a distance of sqrt(4 + 1).
    distance_to_path_1(rec, pts, q2, 1, nr, d);
    EXPECT_NEAR(d, std::sqrt(5.0), 1e-12);
    EXPECT_EQ(nr[1], 4.0);
    const double q3[3] = {5.5, 1, 0};
    int pieces = 0;
    // One result per piece, three values each in nr and dir, so the arrays need room for the
    // number of pieces. The first piece ends at (1, 0), 4.5 away in x and 1 in y; the second has
    // its foot at (5.5, 0).
    nearest_point_along_path_1(rec, pts, q3, 2, nr, dir, dist, pieces);
    ASSERT_EQ(pieces, 2);
    EXPECT_NEAR(dist[0], std::sqrt(20.25 + 1), 1e-12);
    EXPECT_EQ(nr[0], 1.0);
    EXPECT_NEAR(dist[1], 1.0, 1e-12);
    EXPECT_NEAR(nr[3], 5.5, 1e-12);
    EXPECT_EQ(dir[3], 1.0);
}
