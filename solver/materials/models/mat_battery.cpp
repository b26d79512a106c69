// Type 66, battery cells: thermo-elastic-plastic solid on a yield curve of
// the plastic strain, heated by its plastic work, that goes into thermal
// runaway when too hot or too strongly deformed; from the trigger on each
// point heats itself and releases gas energy and mass for the release time.
// The runaway list names every element of the type for the run.
#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/materials/mat_main_utils.h"
#include "solver/materials/mat_models.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

std::vector<int32_t> runaway;  // element, family per listed element

constexpr int kRunawayCount = 3019;

}  // namespace

void init_mat_battery(double* hist) {
    if (hist[2] == 0.0) hist[2] = 1e20;
}

void mat_battery(const double* strain, const double* deps, double* stress, double* hist, const double* parm,
                 double volume) {
    const double g = parm[196], k = parm[197], rho = parm[0], cp = parm[71], beta = parm[73], t0 = parm[74];
    const int32_t lcid = static_cast<int32_t>(std::lround(parm[6]));
    const int32_t expansion = static_cast<int32_t>(std::lround(parm[76]));
    double temp = hist[0], epsp = hist[1], trig = hist[2];
    // 1. Pressure part of the total strain less the thermal strain.
    double ev = strain[0] + strain[1] + strain[2];
    if (expansion == 0) {
        ev -= parm[70] * (temp - t0);
    } else {
        double c0 = 0.0, c1 = 0.0;
        load_curve(expansion, temp, c1);
        load_curve(expansion, t0, c0);
        ev -= 3.0 * (c1 - c0);
    }
    const double h = k * ev;
    // 2, 3. Deviatoric trial and return onto the yield curve.
    const double m = (stress[0] + stress[1] + stress[2]) / 3.0, dm = (deps[0] + deps[1] + deps[2]) / 3.0;
    double s[6];
    for (int c = 0; c < 3; ++c) s[c] = stress[c] - m + 2.0 * g * (deps[c] - dm);
    for (int c = 3; c < 6; ++c) s[c] = stress[c] + g * deps[c];
    double sy = 0.0, q = 0.0, dp0 = 0.0;
    int plastic = 0;
    load_curve(lcid, epsp, sy);
    vonmises_1(g, sy, q, s, dp0, plastic);
    if (plastic) {
        double sy1 = 0.0, dp = 0.0;
        load_curve(lcid, epsp + dp0, sy1);
        vonmises_2(sy, sy1, q, s, dp0, epsp, dp);
        if (cp != 0.0) temp += eff_mises(s) * beta * dp / (rho * cp);
    }
    // 4. Trigger, then release at constant rates over the part of the step
    // (t - dt, t] that lies in the window, so that the whole release adds up
    // to the given amounts however the steps fall.
    const double t = rglobal(w::time), dt = rglobal(w::dt), release = parm[12];
    if (trig > t) {
        if (temp > parm[7] || epsp > parm[8]) trig = t;
    } else if (release > 0.0) {
        const double share = std::max(0.0, std::min(t, trig + release) - std::max(t - dt, trig)) / release;
        if (cp != 0.0 && rho > 0.0) temp += share * parm[9] / (rho * cp);
        hist[10] += parm[10] * share * volume;
        hist[11] += parm[11] * share * volume;
    }
    // 5, 6.
    for (int c = 0; c < 3; ++c) stress[c] = s[c] + h;
    for (int c = 3; c < 6; ++c) stress[c] = s[c];
    hist[0] = temp;
    hist[1] = epsp;
    hist[2] = trig;
}

int32_t init_thermal_runaway(int mode) {
    iglobal(kRunawayCount) = 0;
    if (mode == 2) runaway.clear();
    for (int32_t f = 1; f <= 9; ++f)
        for (int32_t e = 1; e <= iglobal(f); ++e) {
            if (element_mat_type(e, f) != 66) continue;
            ++iglobal(kRunawayCount);
            if (mode == 2) {
                runaway.push_back(e);
                runaway.push_back(f);
            }
        }
    return iglobal(kRunawayCount);
}

void set_up_thermal_runaway() {
    runaway.clear();
    if (iglobal(kRunawayCount) != 1) return;
    runaway.reserve(2 * static_cast<size_t>(init_thermal_runaway(1)));
    init_thermal_runaway(2);
}

const std::vector<int32_t>& thermal_runaway_list() {
    // A continued run lists its elements again from their types.
    if (runaway.empty() && iglobal(kRunawayCount) > 0) init_thermal_runaway(2);
    return runaway;
}
