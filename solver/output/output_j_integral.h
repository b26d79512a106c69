#pragma once
// J-integral (*OUTPUT_J_INTEGRAL): sampling points on a cylinder about a
// crack front bound to integration points of the solid elements it crosses;
// the energy release rate summed over them at series times into
// J_integral.out.
#include <cstdint>

inline constexpr std::int32_t kw_output_j_integral = 160;

namespace korvane {

// Pass 1 opens the file, writes its head and counts the sampling points
// into records; pass 2 stores, merges and echoes them.
void init_j_integral(std::int32_t& records, std::int32_t pass);
void j_integral_output();

}  // namespace korvane
