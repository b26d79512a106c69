// Small 3x3 matrices for material tests: deformation gradients, rotations.
#pragma once

#include <array>
#include <cmath>

#include "solver/util/math_inline.h"

namespace matrix3 {

using Mat = std::array<double, 9>;  // column by column: m[3c + r]

inline Mat diag(double a, double b, double c) { return {a, 0, 0, 0, b, 0, 0, 0, c}; }
inline double at(const Mat& m, int r, int c) { return m[3 * c + r]; }
inline Mat mul(const Mat& a, const Mat& b) {
    Mat m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) m[3 * c + r] += at(a, r, k) * at(b, k, c);
    return m;
}
inline double det(const Mat& f) {
    return at(f, 0, 0) * (at(f, 1, 1) * at(f, 2, 2) - at(f, 1, 2) * at(f, 2, 1)) -
           at(f, 0, 1) * (at(f, 1, 0) * at(f, 2, 2) - at(f, 1, 2) * at(f, 2, 0)) +
           at(f, 0, 2) * (at(f, 1, 0) * at(f, 2, 1) - at(f, 1, 1) * at(f, 2, 0));
}
// Rotation by angle a about the unit axis (x, y, z).
inline Mat rotation(double a, double x, double y, double z) {
    const double c = std::cos(a), s = std::sin(a), t = 1 - c;
    Mat r{};
    const double m[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                            {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                            {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[3 * j + i] = m[i][j];
    return r;
}

// Q t Q^T of a tensor in the stress order 11, 22, 33, 12, 23, 31; with eng
// the shear components are engineering strains, halved on the way in and
// doubled on the way out.
inline std::array<double, 6> turn(const Mat& q, const std::array<double, 6>& t, bool eng = false) {
    const double h = eng ? 0.5 : 1.0;
    const double m[3][3] = {{t[0], h * t[3], h * t[5]}, {h * t[3], t[1], h * t[4]}, {h * t[5], h * t[4], t[2]}};
    double r[3][3]{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) r[i][j] += at(q, i, a) * m[a][b] * at(q, j, b);
    const double g = eng ? 2.0 : 1.0;
    return {r[0][0], r[1][1], r[2][2], g * r[0][1], g * r[1][2], g * r[2][0]};
}

// R^T s R of a stress s (stress order) with R of the polar decomposition
// F = R U: the frame in which the solid elements keep their stress.
inline std::array<double, 6> unrotated(const Mat& f, const std::array<double, 6>& s) {
    double r[9], u[6], ui[6];
    mathk::polar_decomposition(f.data(), r, u, ui);
    std::array<double, 6> o{};
    mathk::transform_tensor(s.data(), r, o[0], o[1], o[2], o[3], o[4], o[5], 1);
    return o;
}

}  // namespace matrix3
