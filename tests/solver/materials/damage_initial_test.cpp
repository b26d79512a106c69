#include "solver/materials/damage_initial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/expr/parser.h"
#include "solver/store/globals.h"
#include "solver/util/value_map.h"

using namespace initial_damage;

namespace {

// Largest-flaw distribution of the volume law: P(D <= d) for 0 <= d < D_max.
double volume_cdf(double d, double av, double b, double d_max) {
    return std::exp(-(av / b) * (std::exp(-b * d) - std::exp(-b * d_max)));
}

struct LawCase {
    const char* name;
    double got, expected;
};

}  // namespace

// One draw of each law against its closed form, with the guarded ends.
TEST(InitialDamageLaws, DrawsAgainstTheirClosedForms) {
    const float u = 0.25f;
    const double lu = -static_cast<double>(std::log(u));
    const double av = 50.0;  // A = 1e8, V = 5e-7
    const LawCase cases[] = {
        {"volume", volume_law(u, 5e-7, 1e8, 10.0, 0.9), -0.1 * std::log(std::exp(-9.0) + 10.0 / av * lu)},
        {"volume B = 0 is the small-B limit", volume_law(u, 5e-7, 1e8, 0.0, 0.9), 0.9 - lu / av},
        {"volume B small", volume_law(u, 5e-7, 1e8, 1e-7, 0.9), 0.9 - lu / av},
        {"volume u = 0", volume_law(0.0f, 5e-7, 1e8, 10.0, 0.9), 0.0},
        {"volume A V tiny gives 0", volume_law(u, 5e-7, 1.0, 10.0, 0.9), 0.0},
        {"volume A V huge nears D_max", volume_law(u, 1.0, 1e12, 10.0, 0.9), 0.9},
        {"volume A = 0", volume_law(u, 5e-7, 0.0, 10.0, 0.9), 0.0},
        {"surface", surface_law(u, 2.0, 0.3, 2.0, 0.9), 1.0 - 0.3 * std::sqrt(-std::log(0.75) / 2.0)},
        {"surface cut at D_max", surface_law(0.0f, 2.0, 0.3, 2.0, 0.6), 0.6},
        {"surface never below 0", surface_law(0.999f, 1e-6, 5.0, 2.0, 0.9), 0.0},
        {"yield", yield_law(u, 2.0, 100.0, 4.0, 10.0, 1e20), 100.0 * std::pow(-std::log(0.75) / 2.0, 0.25)},
        {"yield u = 0 is the lower bound", yield_law(0.0f, 2.0, 100.0, 4.0, 10.0, 1e20), 10.0},
        {"yield cut at s_max", yield_law(0.999f, 1e-9, 100.0, 4.0, 10.0, 500.0), 500.0},
    };
    for (const LawCase& c : cases) EXPECT_NEAR(c.got, c.expected, 1e-6 * std::max(1.0, std::fabs(c.expected))) << c.name;
}

// The function law with the density of the volume law finds the same damage
// (trapezoids of D_max/100).
TEST(InitialDamageLaws, FunctionLawOfTheVolumeDensityMatchesTheVolumeLaw) {
    struct Flaws {
        double a, b;
    } flaws{1e8, 10.0};
    auto density = [](double d, void* p) {
        const Flaws* f = static_cast<Flaws*>(p);
        return f->a * std::exp(-f->b * d);
    };
    for (float u : {0.05f, 0.3f, 0.7f, 0.95f}) {
        const double v = volume_law(u, 5e-7, flaws.a, flaws.b, 0.9);
        EXPECT_NEAR(function_law(u, 5e-7, 0.9, density, &flaws), v, 2e-3) << u;
    }
    EXPECT_EQ(function_law(0.0f, 5e-7, 0.9, density, &flaws), 0.0);
    EXPECT_EQ(function_law(0.5f, 5e-7, 0.0, density, &flaws), 0.0);
}

// Draws of the shared generator through the laws follow the stated
// distributions: the empirical distribution of 20000 draws stays within
// 0.015 of the closed form (a Kolmogorov bound of about 1.5 / sqrt(n)).
TEST(InitialDamageLaws, DrawStatisticsFollowTheLaws) {
    iglobal(w::random_seeded) = 1;
    reseed_random_generator(7);
    for (int k = 0; k < 10; ++k) next_random_uniform();
    const int n = 20000;
    std::vector<double> d(n), s(n);
    const double av = 50.0, b = 10.0, d_max = 0.9;
    const double a = 100.0, m = 4.0, volume = 2.0;
    for (int k = 0; k < n; ++k) {
        const float u = draw(Law::yield);
        d[static_cast<size_t>(k)] = volume_law(u, 5e-7, 1e8, b, d_max);
        s[static_cast<size_t>(k)] = yield_law(u, volume, a, m, 0.0, 1e20);
    }
    std::sort(d.begin(), d.end());
    std::sort(s.begin(), s.end());
    for (double q : {0.1, 0.2, 0.3, 0.45, 0.6}) {
        const double below = static_cast<double>(std::upper_bound(d.begin(), d.end(), q) - d.begin()) / n;
        EXPECT_NEAR(below, volume_cdf(q, av, b, d_max), 0.015) << "damage " << q;
    }
    for (double q : {40.0, 60.0, 80.0, 100.0}) {
        const double below = static_cast<double>(std::upper_bound(s.begin(), s.end(), q) - s.begin()) / n;
        EXPECT_NEAR(below, 1.0 - std::exp(-volume * std::pow(q / a, m)), 0.015) << "level " << q;
    }
    EXPECT_GE(d.front(), 0.0);
    EXPECT_LT(d.back(), d_max);
}

// The smoothing grid: the box of the centres grows by 0.001 of its largest
// extent on each side; the cell edge is the larger of (volume / count)^(1/3)
// and the radius.
TEST(InitialDamageGrid, CellsFollowTheBoxAndTheRadius) {
    std::vector<double> c;
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 8; ++i) c.insert(c.end(), {1.0 * i, 1.0 * j, 1.0 * k});
    const int64_t count = static_cast<int64_t>(c.size() / 3);
    struct GridCase {
        double radius;
        int32_t n[3];
    };
    // Box 7.014 x 3.014 x 3.014; (box / 128)^(1/3) = 0.7925.
    const GridCase cases[] = {{0.0, {9, 4, 4}}, {2.0, {4, 2, 2}}, {10.0, {1, 1, 1}}};
    for (const GridCase& gc : cases) {
        const Grid g = make_grid(c.data(), count, gc.radius);
        for (int a = 0; a < 3; ++a) EXPECT_EQ(g.n[a], gc.n[a]) << gc.radius << " axis " << a;
        EXPECT_NEAR(g.low[0], -0.007, 1e-12);
        EXPECT_NEAR(g.width[0] * g.n[0], 7.014, 1e-12);
        int32_t cell[3];
        const double far[3] = {100.0, -100.0, 1.5};
        g.cell(far, cell);
        EXPECT_EQ(cell[0], g.n[0] - 1);
        EXPECT_EQ(cell[1], 0);
    }
    // One centre and no radius: one cell, no division by a zero edge.
    const double one[3] = {2.0, 3.0, 4.0};
    const Grid g = make_grid(one, 1, 0.0);
    int32_t cell[3];
    g.cell(one, cell);
    EXPECT_EQ(g.cells(), 1);
    EXPECT_EQ(cell[0] + cell[1] + cell[2], 0);
}

// Value maps: the cell look-up takes the cell holding the point (nearest
// edge cell outside), the linear look-up the grid-point values at its ends.
TEST(ValueMap, CellAndLinearLookUp) {
    // Map 7: 4 x 2 x 1 values v = 10 i + j; map 9: 2 x 2 x 2, v = i + 2j + 4k.
    const int32_t records[20] = {7, 4, 2, 1, 1, 0, 0, 0, 0, 0, 9, 2, 2, 2, 9, 0, 0, 0, 0, 0};
    double values[16];
    for (int j = 1; j <= 2; ++j)
        for (int i = 1; i <= 4; ++i) values[(i - 1) + 4 * (j - 1)] = 10.0 * i + j;
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) values[8 + i + 2 * j + 4 * k] = i + 2 * j + 4 * k;
    struct Case {
        double q[4];
        int32_t mode;
        double expected;
    };
    const Case cases[] = {
        {{7, 1.0, 0.0, 0.0}, 0, 41.0},   {{7, 0.999, 0.9, 0.0}, 0, 42.0}, {{7, 0.2, 0.0, 0.0}, 0, 11.0},
        {{7, -3.0, 2.0, 0.5}, 0, 12.0},  {{7.4, 0.0, 0.0, 0.0}, 1, 11.0}, {{7, 1.0, 1.0, 0.0}, 1, 42.0},
        {{7, 0.5, 0.5, 0.0}, 1, 26.5},   {{9, 0.25, 0.5, 0.75}, 1, 0.25 + 1.0 + 3.0},
        {{9, 1.5, 0.0, 0.0}, 1, 1.5},    {{8, 0.5, 0.5, 0.5}, 1, -5.0},
    };
    for (const Case& c : cases) {
        double v = -5.0;
        get_map_value_1(c.q, v, records, 2, values, c.mode);
        EXPECT_NEAR(v, c.expected, 1e-12) << c.q[0] << " " << c.q[1] << " mode " << c.mode;
    }
}
