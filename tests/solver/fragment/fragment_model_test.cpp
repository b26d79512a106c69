// Equivalent box of the solver core's fragment tables: the inertia tensor and
// volume of a turned solid block give back its sides along its turned edges.
#include <gtest/gtest.h>

#include <cmath>

#include "solver/fragment/fragment.h"

TEST(FragmentModel, BoxOfATurnedBlockHasItsSides) {
    const double a = 0.03, b = 0.02, c = 0.005, M = 1.5, V = a * b * c;
    const double I[3] = {M * (b * b + c * c) / 12, M * (a * a + c * c) / 12, M * (a * a + b * b) / 12};
    // Turned by 40 degrees about the axis (1, 1, 1) / sqrt 3.
    const double th = 40.0 * M_PI / 180.0, k = 1.0 / std::sqrt(3.0), C = std::cos(th), S = std::sin(th);
    const double R[3][3] = {{C + k * k * (1 - C), k * k * (1 - C) - k * S, k * k * (1 - C) + k * S},
                            {k * k * (1 - C) + k * S, C + k * k * (1 - C), k * k * (1 - C) - k * S},
                            {k * k * (1 - C) - k * S, k * k * (1 - C) + k * S, C + k * k * (1 - C)}};
    double J[9] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int m = 0; m < 3; ++m) J[3 * j + i] += R[i][m] * I[m] * R[j][m];
    const float centre[3] = {}, velocity[3] = {}, spin[3] = {};
    float shape[9];
    float again[9];
    korvane::write_fragment_model(1, 0, 0, centre, velocity, spin, static_cast<float>(M), V, J, shape);
    korvane::write_fragment_model(7, 3, 0, centre, velocity, spin, 0.0f, V, J, again);
    const double sides[3] = {a, b, c};
    double product = 1.0;
    for (int e = 0; e < 3; ++e) {
        const double v[3] = {shape[3 * e], shape[3 * e + 1], shape[3 * e + 2]};
        const double L = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        product *= L;
        int best = 0;
        double dot_best = 0.0;
        for (int m = 0; m < 3; ++m) {
            const double dot = std::abs(v[0] * R[0][m] + v[1] * R[1][m] + v[2] * R[2][m]) / L;
            if (dot > dot_best) dot_best = dot, best = m;
        }
        EXPECT_NEAR(L, sides[best], 1e-5 * sides[best]) << "edge " << e;
        EXPECT_NEAR(dot_best, 1.0, 1e-6) << "edge " << e;
    }
    EXPECT_NEAR(product, V, 1e-5 * V);
    // Fragment number, group and mass do not change the box.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(shape[i], again[i]);
    // No extent, no box.
    const double zero[9] = {};
    korvane::write_fragment_model(1, 0, 0, centre, velocity, spin, 1.0f, 1e-6, zero, shape);
    for (float x : shape) EXPECT_EQ(x, 0.0f);
}
