#pragma once
#include <cstdint>

// Stress, plastic strain, one state variable and strain of the integration
// points of solid elements, given by functions of the position at set-up
// (evaluated with the point variables at each integration point).

// *INITIAL_STRESS_FUNCTION: elements of a part, a part set or all parts;
// replace, add or keep the larger magnitude; elastic points get the strain
// and initial volume of their stress, metal and Johnson-Cook points their
// volumetric state.
void init_stress_function();
// *INITIAL_PLASTIC_STRAIN_FUNCTION, *INITIAL_STATE_FUNCTION and
// *INITIAL_STRAIN_FUNCTION: elements whose corner nodes the entity holds.
void init_plastic_strain_function();
void init_state_function();
void init_strain_function();
// Elastic energy the initial strains and stresses put into points of the
// linear elastic law (energy stored at the start, not work done in the run).
double initial_state_elastic_energy();
