// Sensor parts (*OUTPUT_SENSOR_PART): the mean stress and strain of the solid
// elements of a part, weighted by integration-point volume, written to
// sensor_part.out at the text-series times.
#pragma once

#include <cstdint>

namespace korvane {

// Two passes: pass 1 counts the listed nodes and elements (and opens the
// file with its title rows), pass 2 fills the records and lists and echoes.
void init_output_sensor_part(int32_t& nodes, int32_t& elements, int32_t pass);
// The rows of every sensor part.
void write_output_sensor_part();

}  // namespace korvane
