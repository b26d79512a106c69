#pragma once

#include <cstdint>

// What the element modules of the GPU engine can take, for the solver core's
// choice of the GPU path.
// Solid element types (1 to 9) with device kernels.
bool gpu_element_type_built(int32_t elementType);
// Material types whose stress update runs on the device; criterion is the
// damage criterion of the material card.
bool gpu_stress_update_built(int32_t materialType, int32_t criterion);
