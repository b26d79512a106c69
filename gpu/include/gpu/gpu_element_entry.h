#pragma once

#include <cstdint>

// What the element modules of the GPU engine can take, for the solver core's
// choice of the GPU path.
// Solid element types (1 to 9) with device kernels.
bool gpu_element_type_built(int32_t elementType);
// Whether the stress update of a material (type and its 200-value parameter
// row) runs on the device.
bool gpu_stress_update_built(int32_t materialType, const double* matParams);
// Whether the device model of a material type takes its pressure from an
// equation of state of its part (the equation of state then runs on the
// device before the model).
bool gpu_stress_update_with_eos_built(int32_t materialType);
