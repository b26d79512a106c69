// Pressure averaged over the elements around each node and over a number of
// steps, handed to the damage of the metal (type 3) and HSS (type 50)
// materials through a state variable of every hexahedron and prism point.
#pragma once
#include <cstdint>

// Set-up from *SMOOTH_PRESSURE: the interval into iglobal(w::pressure_smoothing),
// the nodal accumulator, the switch of every metal and HSS material, the
// run-report echo. A negative interval or a second command stops the run.
void init_smooth_pressure();
// Per-step driver: accumulates the corner traces and, every iglobal(w::pressure_smoothing)
// calls, interpolates the nodal pressures to the points.
void smooth_pressure_dmg();
// The same passes on the GPU element path: the engine smooths the pressure
// of the step of each pass into the points' smoothed pressure, which the
// points keep until the next pass.
void smooth_pressure_gpu();
void smooth_pressure_a(const double* stress, double* psmooth, const int32_t* node_list, const int32_t* split_n2m,
                       int32_t n_points, int32_t n_nodes, int32_t family);
void smooth_pressure_b(double* psmooth, const int32_t* split_n2m);
void smooth_pressure_c(const double* stress, const double* psmooth, const int32_t* node_list, const double* mat_parm,
                       const double* point_table, int32_t n_points, int32_t n_nodes, int32_t family,
                       int32_t row_length);
void smooth_pressure_d(double* psmooth);

