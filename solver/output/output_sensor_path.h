#pragma once
// Sensor paths (*OUTPUT_SENSOR_PATH): rows of sensors spread evenly along a
// path, located in the solid elements of a part (or placed in the gas grid),
// sampled at every text-series time into sensor_path.bout and
// cfd_sensor_path.bout.
#include <cstdint>

namespace korvane {

// Pass 1 checks the command ids and counts the sensors into sensors; pass 2
// places and locates them, echoes them and registers the series.
void init_output_sensor_path(std::int32_t& sensors, std::int32_t pass);
// One time block per series file. A continued run, whose set-up did not
// run, registers its series again and continues files that match them.
void write_output_sensor_path();

}  // namespace korvane
