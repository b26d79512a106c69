#pragma once
// Stress-work and equation-of-state energy halves of the time step, called by
// the solid and shell material drivers before and after the stress update.
#include <cstdint>

// Half of the trapezoidal stress work of n points: a the stresses, b the
// strain increments (six per point), volumes per point; adds to eint and
// returns total plus the sum. A point whose first stress or increment
// component is not a number is passed over.
double update_internal_energy(const double* a, const double* b, const double* volumes, float* eint, double total,
                              int64_t n);
// The same for the points of a solid, each point's volume taken at the middle
// of the step (see mat_lanes::mid_step_volume).
double update_solid_internal_energy(const double* a, const double* b, const double* volumes, float* eint,
                                    double total, int64_t n);
// The same for the 15 points of a triangular shell, with the mid-surface
// increment of points 7 to 9.
double update_internal_energy_shellt(const double* a, const double* b, const double* volumes, float* eint,
                                     double total);
// Half of the equation-of-state pressure work of the n points of a family
// (eosdata: pressures, then energies); only while iglobal(w::eos_in_use) is set.
void update_eos_data(const double* deps, const double* volumes, double* eosdata, int64_t n);
