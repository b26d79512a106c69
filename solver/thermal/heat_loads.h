#pragma once
// Thermal loads of the heat step: body heat, surface heat flux and thermal
// radiation, each integrated over the accumulated heat interval.
#include <cstdint>

// Set-up of *LOAD_THERMAL_BODY (word 498 commands), pass 1 counts the
// loaded elements (word 360), pass 2 fills their records.
void init_load_thermal_body(int32_t pass);
// Set-up of *LOAD_THERMAL_SURFACE (word 1954 commands), pass 1 counts the
// loaded faces (word 369), pass 2 fills their records.
void init_load_thermal_face(int32_t pass);

// Set-up of *LOAD_THERMAL_RADIATION (word 2988 commands): pass 1 counts the
// faces, pass 2 fills the face lists and counts the pairs, pass 3 stores them.
void init_radiation(int32_t pass, int32_t& emitters, int32_t& receivers, int64_t& pair_count);

// Lit flags of the loaded faces of surface heat load command k, as seen from
// its shadowing coordinate system.
void update_load_thermal_shadowing(int32_t k);

void heat_load_body();
void heat_load_face();
void radiation();
