#pragma once

#include <array>
#include <cstdint>
#include <string>

// One hundred wall-clock stopwatches accumulating into timer(1..100), the
// section stopwatch, the timing report and the time-to-finish estimate.

struct StopWatch {
  int64_t start = 0;  // ns of the system clock
  int64_t stop = 0;
  float* accumulator = nullptr;
};

namespace util {
extern std::array<StopWatch*, 100> stopwatch;
extern StopWatch* section_stopwatch;
}  // namespace util

extern "C" {
void timer_create_();
void timer_destroy_();
void timer_start_(int32_t id);
void timer_stop_(int32_t id);
void timer_increment_(int32_t id, float seconds);
void timer_section_create_(float& total);
void timer_section_(const char* label, int32_t number);
void timer_section_destroy_();
void get_cpu_clock_(float& seconds);
void print_time_to_finish_(int64_t seconds);
}

// Prints the timing and model report; then the estimate unless iglobal(w::last_pass) is 1.
void clock_out();
// 40-character text showing a mass and its share of a total.
std::string set_clock_mass(double mass, double total);
// Total time shown as seconds and (Hh:Mm:Ss).
std::string clock_total_text(float total);
// Time-to-finish estimate from the processor clock (prints when due).
void print_time_to_finish_1();
// The estimate starts from here: the model time, wall clock and step count
// when the time loop starts.
void note_time_loop_start();
