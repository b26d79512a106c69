// Stress work of points held side by side, for the material updates that
// take the step's work themselves.
#pragma once

namespace mat_lanes {

// Stress work 1/2 s.d v of the lanes' points into their energies and onto
// sum in point order (as the group pass takes it; NaN points left out).
template <int L>
[[gnu::always_inline]] inline void lanes_work(int count, const double (&s)[6][L], const double (&d)[6][L],
                                              const double (&volume)[L], float* eint, double& sum) {
    double de[L];
    for (int l = 0; l < L; ++l) {
        const double w = 0.5 *
                         (s[0][l] * d[0][l] + s[1][l] * d[1][l] + s[2][l] * d[2][l] + s[3][l] * d[3][l] +
                          s[4][l] * d[4][l] + s[5][l] * d[5][l]) *
                         volume[l];
        // A point left out adds +0 to the sum, which never holds -0: the same.
        de[l] = s[0][l] != s[0][l] || d[0][l] != d[0][l] ? 0.0 : w;
    }
    if (count == L) {
        for (int l = 0; l < L; ++l) eint[l] = de[l] != 0.0 ? static_cast<float>(eint[l] + de[l]) : eint[l];
        for (int l = 0; l < L; ++l) sum += de[l];
        return;
    }
    for (int l = 0; l < count; ++l) eint[l] = de[l] != 0.0 ? static_cast<float>(eint[l] + de[l]) : eint[l];
    for (int l = 0; l < count; ++l) sum += de[l];
}

}  // namespace mat_lanes
