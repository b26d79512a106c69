#pragma once
// Random surface flaws of glass parts (*INITIAL_FLAW_SURFACE_RANDOM), set
// once before the first step.
#include <cstdint>

// One sample of the largest flaw on the area share `share` of a face with
// normal `normal`, for a flaw density rho per unit area, the reference area
// a_j and the largest flaw size a_max: when it exceeds the largest flaw `a`
// so far, it replaces it and `orientation` gets a new unit vector in the
// plane of the normal.
void random_surface_flaw(double rho, double a_j, double a_max, double share, const double* normal, double& a,
                         double* orientation);
// Flaw size, orientation and aspect ratio (state variables 8 to 12 of the
// glass model) at the corner points next to the marked exterior faces.
void initial_flaw_distribution_surface();
