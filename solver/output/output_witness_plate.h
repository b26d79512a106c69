#pragma once
// Witness plates (*OUTPUT_WITNESS_PLATE): the failed solid elements of a part
// measured at every text output time into witness.out (perforated area,
// centre, enclosing radius, area enclosed by a contour through the failed
// elements), and on request the contour as a small keyword deck.
#include <cstdint>
#include <vector>

inline constexpr std::int32_t kw_output_witness_plate = 184;

namespace korvane {

// Longest contour walk; a walk that reaches it ends open.
inline constexpr int kWitnessContourCap = 10000;

struct WitnessMeasure {
  double enclosed = 0.0, area = 0.0, centre[3] = {0.0, 0.0, 0.0}, radius = 0.0;
  std::vector<std::int32_t> contour;  // positions (0-based) into the element list
};

// Measures one plate: position holds four reals per element (centre, area),
// failed one flag per element, n the plate normal.
WitnessMeasure witness_measure(const double* position, const std::int32_t* failed, std::int32_t count,
                               const double* n);

// Pass 1 opens witness.out, writes its plate table and counts the plate
// elements into elements; pass 2 fills the element list and positions.
void init_output_witness_plate(std::int32_t& elements, std::int32_t pass);
void output_witness_plate();

}  // namespace korvane
