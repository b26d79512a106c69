#pragma once

#include <cstdint>

// Entry points of the GPU engine that the solver core calls. While no engine
// exists those that need one return at once; gpu_destroy_,
// gpu_check_cuda_compatibility_, gpu_check_material_model_ and
// gpu_list_available_gpus_ work without one.
extern "C" {
// Creates the engine (node count, engine version, output folder, user
// material library, device count, requested device, device priority, device
// table of 70 ids, 100 memory-cap pairs, debug bits, model version, benchmark
// switch, run-log switch, stop-request word) and registers the exit print of
// its report buffer.
void gpu_create_(int32_t& nodes, const char* version, const char* outputFolder, const char* userLibrary,
                 int32_t& devices, int32_t& requestedDevice, int32_t& priority, int32_t* deviceTable,
                 int32_t* memoryCaps, int32_t& debugBits, int32_t& modelVersion, int32_t& benchmark,
                 int32_t& runLog, int32_t* stopRequest);
// Releases the GPU engine and all GPU memory; nothing when none exists. A GPU
// failure reported during the release ends the process with status 1.
void gpu_destroy_();
void gpu_print_remaining_buffer_();
// Creates the element-processing module of one element type (1 to 9) from
// the type's segments and counts (the fields of its creation record in order).
void gpu_element_processing_create_(
    int32_t& type, int32_t* node, double* dxi_dy, double* ini_fmat, double* uinv, double* inivol,
    double* shape_derivatives, double* ip_coords, double* ip_weights, double* umat, double* stress, double* strain,
    double* size_sf, double* esize, double* stiffness, double* history, float* damp_data, float* damp_stress,
    int32_t* lc_idat, double* lc_rdat, double* lc_val, int32_t* pid, int32_t* nsv, int32_t* damage2,
    int32_t* damage4, int32_t* damage5, int32_t* temperature, int32_t* plastic, int32_t* part_matid,
    int32_t* mat_type, double* part_rdata, int32_t* part_eosid, int64_t* lochis, int32_t& elements,
    int32_t& elementsLow, int32_t& materialOnGpu, int32_t& nodesPerElement, int32_t& pointsPerElement,
    int32_t& nodes, int32_t& global19, int32_t& materials, int32_t& offset, int32_t& global507,
    int32_t& nodeSplitting);
// Plans the devices, sizes, allocates and uploads every module.
void gpu_allocate_set_memory_();
// Adds the engine's allocated memory in MB to mib; nothing without an engine.
void gpu_get_allocated_gpu_memory_(int32_t& mib);
void gpu_set_init_coord_(double* coords);
void gpu_set_node_split_(int32_t* map);
void gpu_set_init_force_();
void gpu_get_total_force_(double* force, double& dampingEnergy);
void gpu_internal_forces_sync_(double* force);
// Copies the values of array kind `kind` of one element of a solid family
// from the device that holds it; nothing without an engine.
void gpu_get_memory_element_double_(int32_t& family, int32_t& kind, int32_t& element, double* values);
// Copies array kind `kind` of every element of solid family `type` between
// the devices and the family's host array; nothing without an engine.
void gpu_get_memory_double_(int32_t& type, int32_t& kind, double* dest);
void gpu_get_memory_float_(int32_t& type, int32_t& kind, float* dest);
void gpu_set_memory_double_(int32_t& type, int32_t& kind, double* src);
void gpu_set_memory_float_(int32_t& type, int32_t& kind, float* src);
// Per-step element work of one element type over every device that holds
// a block of it (the fields of the step records in order).
void gpu_strains_rotations_run_(int32_t& type, int32_t* fail, double* coord, double* esize, double* dxi_dx,
                                double* volume, double* deps, double* history);
void gpu_pressure_smoothing_run_(int32_t& rebuild);
void gpu_stress_update_run_(int32_t& type, int32_t* fail, double* stress, double* rmat, double* stiffness,
                            double* mat_parm, double* eos_parm, double* eosdata, float* gpu_dmg, int32_t& global207,
                            int32_t& global1111, double& previousTimeStep, double& timeStep, double& time);
void gpu_internal_forces_run_(int32_t& type, double* stress, double* strain, double* fmat, double* rmat,
                              double* history, double& time, double& timeStep, double& global11637);
// Ends the process with status 1 when the driver is too old for the runtime.
void gpu_check_cuda_compatibility_();
// 1 (also stored in result) when the material type has a GPU model.
int32_t gpu_check_material_model_(const char* userLibrary, int32_t& type, int32_t& result);
// Writes the device listing and ends the process with status 0.
[[noreturn]] void gpu_list_available_gpus_();
// Loads the CPU user material library (dynamic loading); a library that
// cannot be opened ends the process with status 1.
void mat_user_create_(const char* path, int32_t length);
}

// True while a GPU engine with devices exists.
bool gpu_engine_exists();
// Routine that writes the result output before a GPU failure ends the run.
void gpu_set_result_output_hook(void (*hook)());
// Routine that ends the run (exit status) after flushing the reports.
void gpu_set_stop_hook(void (*hook)(int));

// True while a GPU engine exists (created, devices planned or not).
bool gpu_engine_created();

// The loaded user material library, or nullptr.
void* user_material_library();
