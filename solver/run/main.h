#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The one entry of the solver core: runs a whole run with the options of the
// command line. Texts are NUL-terminated; the two file lists are blocks of
// 200-byte zero-padded slots. Returns after a normal run; every other end of
// the run leaves through stop_code.
void korvane_core_main(const char* input_slots, int32_t n_input, const char* data_slots, int32_t n_data,
                       const char* output_folder, const char* working_directory, const char* user_material,
                       const char* python_mode, const char* program_path, int32_t model_check_word,
                       int32_t model_check_given, int32_t log_level, int32_t fail_on, int32_t log_limit,
                       int32_t new_parser, int32_t list_out, int32_t list_attributes, int32_t compress,
                       int32_t disable_new_parser, int32_t benchmark_run, int32_t gpu_device);

// Working fields of the main routine.
struct core_run_state {
  std::array<char, 1000> program_path{};
  std::array<char, 1000> working_directory{};
  std::array<std::array<char, 200>, 50> deck_names{};
  std::array<std::array<char, 200>, 50> deck_dirs{};
  std::array<int32_t, 50> dir_lengths{};
  int32_t n_decks = 0;
  std::array<char, 1000> continue_file{};
  std::array<char, 300> user_material{};
  int32_t python_mode = 1;
  int32_t log_level = 2;
  int32_t fail_on = 2;
  int32_t log_limit = 100;
  int32_t list_out = 0;
  int32_t gpu_device = -1;
  int32_t gpu_memory = 0;  // MB allocated by the GPU engine
  bool benchmark_deck_pending = false;

  core_run_state() {
    program_path.fill(' ');
    working_directory.fill(' ');
    for (auto& d : deck_names) d.fill(' ');
    for (auto& d : deck_dirs) d.fill(' ');
    continue_file.fill(' ');
    user_material.fill(' ');
  }
  // Deck k (1-based) without trailing blanks.
  std::string deck_name(int k) const;
};
extern core_run_state core_run;

// Unpacks the result archive named by the file to continue from into the
// output folder; 0 on success. Set by the archive reader; none: failure.
extern int32_t (*archive_extractor)(const char* folder, const char* file, int32_t option);
// Why the last extraction refused the archive of the dump (the archive and
// the reason); empty when none was refused.
extern std::string archive_refusal;

// Roads of the main routine after the common start.
void fresh_run();
void continued_run();
void common_end();

// Option unpacking into the fields above and the control words.
void unpack_core_options(const char* input_slots, int32_t n_input, const char* data_slots, int32_t n_data,
                         const char* output_folder, const char* working_directory, const char* user_material,
                         const char* python_mode, const char* program_path, int32_t model_check_word,
                         int32_t model_check_given, int32_t log_level, int32_t fail_on, int32_t log_limit,
                         int32_t new_parser, int32_t list_out, int32_t compress, int32_t disable_new_parser,
                         int32_t benchmark_run, int32_t gpu_device);

// Fills the field with blanks, then copies the NUL-terminated source into it.
void copy_c_string(const char* source, char* field, std::size_t width);
// Same from slot k (1-based) of a block of slot_width-byte slots.
void copy_c_slot(const char* block, int32_t k, std::size_t slot_width, char* field, std::size_t width);
// flags[b] = 1 for every set bit b (0..9) of word; other flags unchanged.
void int_2_bit(int32_t word, int32_t* flags);
