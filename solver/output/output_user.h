#pragma once
// User output (*OUTPUT_USER): curves or functions tabulated against time
// (or another function) in one text file per command, one row at every
// text-series time.
#include <cstdint>

inline constexpr std::int32_t kw_output_user = 141;

namespace korvane {

// Pass 1 counts the value records into records; pass 2 fills them, names
// and opens the files and writes their headers.
void init_output_user(std::int32_t& records, std::int32_t pass);
// One row into every user output file; a continued run reopens the files
// kept by the dump for appending first.
void write_output_user();

}  // namespace korvane
