#pragma once
// The last console lines of a run: how it ended, its warnings and eroded
// elements, and the exit status.
#include <cstdint>
#include <string_view>

namespace korvane {

// Counters of the run (reset when a run starts).
void run_summary_reset();
void run_summary_warning();
// Warnings reported elsewhere (the deck reader), added to the count.
void run_summary_warnings(std::int64_t count);
void run_summary_eroded_element();
// The first note of the attention log in a run is also shown on the console.
void attention_echo_once(std::string_view note);
// Prints the summary once per run; status 0 is a normal termination.
void print_run_summary(std::int32_t status);
// The outcome of a model check that has checked the decks and set the model
// up: "Success: no warnings or errors." or the number of warnings; nothing
// when it reported errors (they stand above it).
void print_model_check_outcome(bool errors);

}  // namespace korvane
