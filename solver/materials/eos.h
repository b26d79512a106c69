#pragma once
// Equations of state: the echo block of a material's EOS and the per-point
// pressure update (Gruneisen and tabulated). Records are 1-based slot arrays
// passed as pointers to slot 1: eos 50 reals, mat 200 reals.
#include <cstdint>

// Writes the EOS block of a material and fills its slots 45, 46, 199, 200.
void write_eos_parameters(int32_t eos_id, int32_t record, int32_t material_type, double* mat);

// stress and deps: six components, normal first. h is the element length
// (V^(1/3) is put in when it is 0). bulk_max and visc_max are running maxima
// over the points of an element.
void eos_update(double* stress, const double* deps, double v, double v0, const double* eos, const double* mat,
                double& pressure, double energy, double& bulk_max, double& visc_max, double& h);
void eos_gruneisen(double* stress, const double* deps, double v, double v0, const double* eos, const double* mat,
                   double& pressure, double energy, double& bulk_max, double& visc_max, double& h);
void eos_generic(double* stress, const double* deps, double v, double v0, const double* eos, const double* mat,
                 double& pressure, double energy, double& bulk_max, double& visc_max, double& h);
void eos_gruneisen_pressure(double v, double v0, const double* eos, const double* mat, double energy,
                            double& pressure, double& tangent);
void eos_generic_pressure(double v, double v0, const double* eos, double energy, double& pressure,
                          double& tangent);
// Value and slope of tabulated curve `curve` (internal index) at x.
void eos_generic_curve(const int* idat, const double* val, int curve, double x, double& value, double& slope);
