#pragma once
// Thermal loads of the heat step: body heat, surface heat flux and thermal
// radiation, each integrated over the accumulated heat interval.
#include <cstdint>

void heat_load_body();
void heat_load_face();
void radiation();
