// Pre-processing: the staged set-up that turns the commands of the keyword
// store into the model, and the shorter set-up of a run continued from a
// store dump.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Fresh run: preamble, the 34 reported stages and the end of the set-up.
// work receives the size of the node scratch segment; gpu_device is the
// device named on the command line (negative when none).
void process_input_data(int32_t& work, int32_t& gpu_device);

// Continued run: settings of the continuation decks, GPU choices, lists the
// dump does not hold.
void process_input_data_dump(int32_t& gpu_device);

// GPU choices (iglobal 30 to 115, 186, 361, 362, 1076, 3069 to 3268).
void set_gpu_flags(int32_t fresh_run, int32_t device);
void set_gpu_memory_cap();
void stress_on_gpu();

// The 15 face value names, 40 characters each (name, a null, blanks).
void init_set_face_attribute_names(char* block600);

namespace preprocess {

inline constexpr int kStageSlots = 36;
inline constexpr int kStageRuns = 34;
inline constexpr int kStageNameWidth = 60;

// Printed name of a stage slot (1 to 36); slots 29 and 33 are blank.
std::string_view stage_name(int slot);
// Slot of the stage of run r (1 to 34).
int stage_slot(int run);
// Whole percent each printed stage advances the bar: 100 over the flagged
// stages plus the caller's "Finished" line (plus "Allocating GPU memory"
// when the GPU stage is flagged), rounded half away from zero.
int32_t progress_step(const std::array<int32_t, kStageSlots + 1>& flags);

// Record access to the keyword store: value k (from 1) of record r (from 1)
// of keyword id kw; 0 when the record or value is not stored.
int32_t record_int(int32_t kw, int32_t k, int32_t r = 1);
double record_real(int32_t kw, int32_t k, int32_t r = 1);
// Function reference of real k (0 for a plain number).
int32_t record_fcn(int32_t kw, int32_t k, int32_t r = 1);
// Characters [first, first + n) of the text of record r (blank padded).
std::string record_text(int32_t kw, int32_t first, int32_t n, int32_t r = 1);
int32_t records(int32_t kw);

// Settings of the run control that no other part of the solver reads by
// word number.
struct RunControl {
  double gas_grid_velocity_cap = 0.0;
  int32_t smp = 1;
  int32_t speed[8] = {};
  int32_t rigid_body_update = 0;
  int32_t debug = 0;
  double particle_contact[8] = {};
  int32_t eroded_to_particles = 0;
  int32_t material_direction = 0;
  int32_t gas_grid = 0;
  int32_t added_mass = 0;
  int32_t output_mode_a = 0;
  int32_t output_mode_b = 0;
  int32_t polygon_mode = 0;
};
RunControl& run_control();

// Run control of the preamble (first group): seed, empty-deck check,
// switches, GPU choices. Stops the run on an empty keyword store.
void run_control_start(int32_t gpu_device);
// Run control after the stage table: unit system, random generator,
// duplicated *MAT and *PART, velocity caps, report sections, symmetry, *SMP.
void run_control_settings();
// *TIME and *OUTPUT with their checks and report sections (after curves and
// functions exist).
void time_settings();
void output_settings();

// Time and output values of a continuation deck, checked as in a fresh run.
void continued_time_and_output();

// Commands of the deck whose feature is not built (the keyword table's list)
// stop the run with one message naming each command as the deck wrote it and
// the line of its keyword. Called once the whole deck is read.
void check_commands_available();
// An id given to two commands of a keyword whose ids name one definition
// stops the run at the later command.
void check_unique_command_ids();
// A second record of a command that takes one stops the run at that record.
void check_one_record_commands();

}  // namespace preprocess
