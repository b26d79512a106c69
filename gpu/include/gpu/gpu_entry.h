#pragma once

#include <cstdint>

// Entry points of the GPU engine that the solver core calls. Without an
// engine (no CUDA device, host build) they do nothing.
extern "C" {
// Releases the GPU engine and all GPU memory; nothing when none exists.
void gpu_destroy_();
// Adds the engine's allocated memory in MB to mib; nothing without an engine.
void gpu_get_allocated_gpu_memory_(int32_t& mib);
// Writes the CUDA device listing and ends the process with status 0.
[[noreturn]] void gpu_list_available_gpus_();
// Copies the values of array kind `kind` of one element of a solid family
// from the device that holds it (kind 11: plastic strain per point, widened to
// 64 bits); nothing without an engine.
void gpu_get_memory_element_double_(int32_t& family, int32_t& kind, int32_t& element, double* values);
// Copies array kind `kind` of every element of solid family `type` from the
// devices into dest in the family's host layout (kind 6: stress); nothing
// without an engine.
void gpu_get_memory_double_(int32_t& type, int32_t& kind, double* dest);
// Loads the CPU user material library (dynamic loading); a library that
// cannot be opened ends the process with status 1.
void mat_user_create_(const char* path, int32_t length);
}

// True while a GPU engine with devices exists.
bool gpu_engine_exists();

// The loaded user material library, or nullptr.
void* user_material_library();
