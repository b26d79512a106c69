#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

// Texts the main routine writes itself: the dated run-report line, the run
// metadata block and the memory and GPU acceleration reports.

// Run metadata: key slots, then value slots, 100 characters each; each text
// is followed by one NUL and blanks.
inline constexpr int kCustomerInfoPairs = 2;
inline constexpr std::size_t kCustomerInfoSlot = 100;
extern std::array<char, 2 * kCustomerInfoPairs * kCustomerInfoSlot> customer_info;

// Writes the keys "Solver Version" and "Simulation Date" with blank values.
void customer_info_reset();
// Key or value k (1-based) without the NUL and what follows.
std::string customer_info_key(int k);
std::string customer_info_value(int k);
void customer_info_set_value(int k, const std::string& value);
// Stores the engine version as the "Solver Version" value.
void customer_info_set_version();

// The 80-character dated line of a local time.
std::string dated_line(const std::tm& t);
// Writes the dated line of now to the run report and keeps its date text.
void write_date();

// Memory report on standard output and in the run report; then the GPU
// acceleration report. gpu_memory in MB.
void write_memory_report(int32_t gpu_memory);
void write_gpu_acceleration_report();
