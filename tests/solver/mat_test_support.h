#pragma once
// Material records shared by the material model and driver tests.
#include <array>

namespace mat_test {

inline constexpr double young = 200000.0, poisson = 0.3;
inline constexpr double shear = young / (2.0 * (1.0 + poisson)), bulk = young / (3.0 * (1.0 - 2.0 * poisson));

using Record = std::array<double, 200>;

// Elastic steel in mm, t, s with the moduli slots 197 and 198 filled.
inline Record elastic_record() {
    Record p{};
    p[0] = 7.8e-9;
    p[1] = young;
    p[2] = poisson;
    p[196] = shear;
    p[197] = bulk;
    return p;
}

} // namespace mat_test
