#pragma once
// Initial and prescribed temperatures of the integration points of solid
// elements (the state variable at the material type's temperature position).
#include <cstdint>

// *INITIAL_TEMPERATURE: writes the commands' temperatures once during
// pre-processing (mode 1 elements). Stops the run on bad input.
void init_temperature(int32_t mode);
// Elastic energy of the thermal strains that the initial temperatures hold
// at the reference shape (energy the run may turn into motion).
double initial_thermal_strain_energy();

// *BC_TEMPERATURE set-up, pass 1 counts the (element, point) records, pass 2
// fills them; echo and the head of prescribed_thermal.out in pass 1.
void init_bc_temperature(int32_t& count, int32_t pass);

// Overwrites the governed temperatures whose window holds the current time
// and books the heat of each overwrite per command; called by the heat step.
void bc_temperature();

// Rows of prescribed_thermal.out when the text series is due.
void bc_temperature_output();
