// Stress work of points held side by side, for the material updates that
// take the step's work themselves.
#pragma once

#include <cmath>

namespace mat_lanes {

// A solid point's volume at the middle of a step, from its volume at the
// step's end v (the one its increment reaches) and the increment's
// volumetric part t = d0 + d1 + d2: v exp(-t / 2), the exponential taken as
// its (2,2) rational form (1 - y/2 + y^2/12) / (1 + y/2 + y^2/12), y = t/2,
// which is within y^5/720 of it, stays positive and lets the point loops
// vectorise. The stress work of the step is taken on it. Taken on the volume
// at the end, the work of a point squeezed and released came out short by a
// share that grows with the step (a soft block stopped at 100 m/s and bouncing
// off lost 16 % of its energy at the default step, 4 % at a quarter of it).
inline double mid_step_volume(double v, double d0, double d1, double d2) {
  const double y = 0.25 * (d0 + d1 + d2);
  const double q = y * y * (1.0 / 3.0);
  return v * ((1.0 - y + q) / (1.0 + y + q));
}

// Stress work 1/2 s.d v of the lanes' points into their energies and onto
// sum in point order, v their volumes at the middle of the step (as the group pass takes it; NaN points left out).
template <int L>
[[gnu::always_inline]] inline void lanes_work(int count, const double (&s)[6][L], const double (&d)[6][L],
                                              const double (&volume)[L], float* eint, double& sum) {
    double de[L];
    for (int l = 0; l < L; ++l) {
        const double w = 0.5 *
                         (s[0][l] * d[0][l] + s[1][l] * d[1][l] + s[2][l] * d[2][l] + s[3][l] * d[3][l] +
                          s[4][l] * d[4][l] + s[5][l] * d[5][l]) *
                         mid_step_volume(volume[l], d[0][l], d[1][l], d[2][l]);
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
