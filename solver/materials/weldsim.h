#pragma once
#include <cstdint>

// Weld-simulation results given per node, interpolated into the integration
// points of the solid elements whose corner nodes all carry them, once
// before the first step.

// *INITIAL_STATE_WELDSIM: the imported yield strength (the lower of it and
// a level already set) and the second value (never lowering it) at the
// positions of material types 2, 3, 33 and 50.
void init_weldsim_state();
// One point's yield strength v[0] (lowering only; a stored 0 is unset) and
// second value v[1] (raising only); types without the positions are skipped.
void init_weldsim_state_2(int32_t element, int32_t family, int32_t point, const double* v);
// *INITIAL_STRESS_WELDSIM and *INITIAL_STRESS_NODE: the stress tensor of
// metal points (type 3) with its volumetric state.
void init_weldsim_stress();
// *INITIAL_STATE_TEXTURE and *INITIAL_MATERIAL_DIRECTION: two directions
// per node interpolated into the texture of the points (first and second
// direction and their cross product) of materials that keep one.
void init_state_texture();
