#pragma once
// Work accumulators shared by the solid and shell material drivers.
#include <cstdint>

// Half of the trapezoidal stress work of n points: a the stresses, b the
// strain increments (six per point), v the point volumes; adds to eint and
// to total. A point whose first stress or increment component is not a
// number is passed over.
void stress_work(const double* a, const double* b, const double* v, float* eint, double& total, int64_t n);
// The same for the 15 points of a triangular shell.
void stress_work_shellt(const double* a, const double* b, const double* v, float* eint, double& total);
// Half of the equation-of-state pressure work of the n points of a family
// (eosdata: pressures, then energies).
void pressure_work(const double* deps, const double* v, double* eosdata, int64_t n);
