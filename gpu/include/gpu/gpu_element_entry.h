#pragma once

#include <cstdint>

// What the element modules of the GPU engine can take, for the solver core's
// choice of the GPU path.
// Solid element types (1 to 9) with device kernels.
bool gpu_element_type_built(int32_t elementType);
// Whether the stress update of a material (type and its 200-value parameter
// row) runs on the device.
bool gpu_stress_update_built(int32_t materialType, const double* matParams);
