// Powder burn (type 39) and porous powder burn (type 70): the stress of the
// powder grains as a solid, with an incremental linear pressure, von Mises
// plasticity with power-law hardening and an optional damage criterion.
// The gas and burn data of the cards are read elsewhere.
#include <cmath>

#include "solver/materials/damage.h"
#include "solver/materials/mat_main_utils.h"
#include "solver/materials/mat_models.h"
#include "solver/store/database_ip.h"
#include "solver/util/math.h"

namespace {

// The shared update; ep is the index of the plastic strain, damage and
// second damage follow it.
void powder_update(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                   const double* parm, int ep) {
    if (parm[1] == 0.0) return;
    const double g = parm[196], k = parm[197], a = parm[15], b = parm[16], n = parm[17];
    const double dvol = deps[0] + deps[1] + deps[2];
    double p = -(stress[0] + stress[1] + stress[2]) / 3.0 - k * dvol;
    const double dm = dvol / 3.0;
    double s[6];
    const double m = (stress[0] + stress[1] + stress[2]) / 3.0;
    for (int i = 0; i < 3; ++i) s[i] = stress[i] - m + 2.0 * g * (deps[i] - dm);
    for (int i = 3; i < 6; ++i) s[i] = stress[i] + g * deps[i];
    double epsp = hist[ep], d = hist[ep + 1], d2 = hist[ep + 2];
    auto hardening = [&](double e) { return a + b * (e > 0.0 ? std::pow(e, n) : (n == 0.0 ? 1.0 : 0.0)); };
    const double sy = hardening(epsp);
    double q = 0.0, dp0 = 0.0, dp = 0.0;
    int plastic = 0;
    vonmises_1(g, sy, q, s, dp0, plastic);
    if (plastic) vonmises_2(sy, hardening(epsp + dp0), q, s, dp0, epsp, dp);
    const int kind = static_cast<int>(std::lround(parm[79]));
    const int mode = static_cast<int>(std::lround(parm[80]));
    if (kind != 0) {
        double rate = 0.0;
        damage_of_record(parm, d, d2, s, q, p, strain, epsp, dp, rate, hist[0], -dvol, nullptr, 0, 0.0);
    }
    if (d >= 1.0 && mode <= 1) {
        for (double& si : s) si = 0.0;
        if (mode == 1) ++failed;
    }
    for (int i = 0; i < 3; ++i) stress[i] = s[i] - p;
    for (int i = 3; i < 6; ++i) stress[i] = s[i];
    hist[ep] = epsp;
    hist[ep + 1] = d;
    hist[ep + 2] = d2;
}

}  // namespace

void mat_powder_burn(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                     const double* parm) {
    powder_update(strain, deps, stress, failed, hist, parm, 4);
}

void init_mat_powder_burn_porous(const double* parm, double* hist, int element, int point, int family) {
    hist[1] = parm[14];
    hist[5] = ip_volume(element, family, point) * parm[8] * parm[0];
}

void mat_powder_burn_porous(const double* strain, const double* deps, double* stress, int& failed, double* hist,
                            const double* parm) {
    if (parm[1] == 0.0) return;
    powder_update(strain, deps, stress, failed, hist, parm, 2);
    if (hist[1] > 0.999) ++failed;
}
