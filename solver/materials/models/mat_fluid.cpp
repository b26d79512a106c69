// Type 8, fluid: linear pressure with thermal expansion, a Newtonian viscous
// stress and an optional artificial shear stiffness.
#include <cmath>

#include "solver/materials/mat_models.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"

// Initialisation turns the starting mean stress into a volumetric strain offset in hist[1]; the
// update reads it on each call and rebuilds the whole stress from total strain and the current
// increment, so no old stress is carried over.
void init_mat_fluid(const double* parm, const double* stress, double* hist, int element, int family) {
    const double k = parm[197], alpha = parm[70], t0 = parm[74];
    const double p0 = -(stress[0] + stress[1] + stress[2]) / 3.0;
    // Inverts the pressure law at zero strain: with k = 100, p0 = 5 and hist[0] = t0 the offset is
    // -0.05, which gives back p = 5.
    hist[1] = k != 0.0 ? -(p0 - (hist[0] - t0) * k * alpha) / k : 0.0;
    hist[2] = std::cbrt(element_volume(element, family));
}

void mat_fluid(const double* strain, const double* deps, double* stress, const double* hist, const double* parm) {
    const double k = parm[197], eta = parm[2], pcut = parm[3], ga = parm[6], alpha = parm[70], t0 = parm[74];
    const double dt = rglobal(w::dt);
    const double ev = strain[0] + strain[1] + strain[2];
    double p = -k * (ev - alpha * (hist[0] - t0) + hist[1]);
    // Pressure is positive in compression, so a negative pcut limits tension: -5 becomes -2 for
    // pcut = -2.
    if (pcut != 0.0 && p <= pcut) p = pcut;
    if (eta != 0.0 && dt > 1e-20) {
        for (int i = 0; i < 3; ++i) stress[i] = eta * deps[i] / dt;
        // Halved because the shear increments are engineering strains.
        for (int i = 3; i < 6; ++i) stress[i] = 0.5 * eta * deps[i] / dt;
    } else {
        for (int i = 0; i < 6; ++i) stress[i] = 0.0;
    }
    if (ga != 0.0) {
        const double m = ev / 3.0;
        for (int i = 0; i < 3; ++i) stress[i] += 2.0 * ga * (strain[i] - m);
        for (int i = 3; i < 6; ++i) stress[i] += ga * strain[i];
    }
    for (int i = 0; i < 3; ++i) stress[i] -= p;
}
