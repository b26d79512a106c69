/*
 * Ends a run given neither input nor data slots with code 0 and any other with code 1, registering
 * a benchmark run's deck for deletion at process exit first.
 */
#include "solver/main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "solver/util_korvane.h"

namespace {

// Global because an atexit handler takes no arguments; constructed before the handler is
// registered, so it is destroyed only after the handler has run.
std::string benchmark_deck;

void remove_benchmark_deck() {
  if (!benchmark_deck.empty()) std::remove(benchmark_deck.c_str());
}

}  // namespace

void korvane_core_main(const char* input_slots, int32_t n_input, const char* /*data_slots*/, int32_t n_data,
                       const char* /*output_folder*/, const char* /*working_directory*/,
                       const char* /*user_material*/, const char* /*python_mode*/, const char* /*program_path*/,
                       int32_t /*model_check_word*/, int32_t /*model_check_given*/, int32_t /*log_level*/,
                       int32_t /*fail_on*/, int32_t /*log_limit*/, int32_t /*new_parser*/, int32_t /*list_out*/,
                       int32_t /*list_attributes*/, int32_t /*compress*/, int32_t /*disable_new_parser*/,
                       int32_t benchmark_run, int32_t /*gpu_device*/) {
  if (benchmark_run) {
    n_input = 1;
    // A path filling its whole 200-byte slot has no terminating zero, so the length is capped
    // there.
    benchmark_deck.assign(input_slots, strnlen(input_slots, 200));
    std::atexit(remove_benchmark_deck);
  }
  if (n_input == 0 && n_data == 0) stop_code_(0);
  std::printf(" Error: keyword decks cannot be read by this build yet\n");
  stop_code_(1);
}
