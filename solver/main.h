#pragma once

#include <cstdint>

// The one entry of the solver core: runs a whole run with the options of the
// command line. Texts are NUL-terminated; the two file lists are blocks of
// 200-byte zero-padded slots. Returns after a normal run; every other end of
// the run leaves through stop_code_.
void korvane_core_main(const char* input_slots, int32_t n_input, const char* data_slots, int32_t n_data,
                       const char* output_folder, const char* working_directory, const char* user_material,
                       const char* python_mode, const char* program_path, int32_t model_check_word,
                       int32_t model_check_given, int32_t log_level, int32_t fail_on, int32_t log_limit,
                       int32_t new_parser, int32_t list_out, int32_t list_attributes, int32_t compress,
                       int32_t disable_new_parser, int32_t benchmark_run, int32_t gpu_device);
