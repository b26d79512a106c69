#pragma once
// Thermal card values of a point at temperature t for the models that heat
// their points: the heat capacity (slot 72, or the curve of slot 78) and the
// mechanical volumetric strain, the total less the thermal expansion from the
// reference temperature of slot 75 (coefficient of slot 71, or the expansion
// curve of slot 77).
#include <cmath>
#include <cstdint>

#include "solver/util/curve.h"

namespace mat_thermal {

inline double heat_capacity(const double* parm, double t) {
    const int32_t curve = static_cast<int32_t>(std::lround(parm[77]));
    if (curve == 0) return parm[71];
    double cp = 0.0;
    load_curve(curve, t, cp);
    return cp;
}

inline double volumetric_strain(const double* strain, const double* parm, double t) {
    double ev = strain[0] + strain[1] + strain[2];
    const double tref = parm[74];
    const int32_t curve = static_cast<int32_t>(std::lround(parm[76]));
    if (curve != 0) {
        double c0 = 0.0, c1 = 0.0;
        load_curve(curve, tref, c0);
        load_curve(curve, t, c1);
        ev += 3.0 * (c0 - c1);
    } else {
        ev -= parm[70] * (t - tref);
    }
    return ev;
}

}  // namespace mat_thermal
