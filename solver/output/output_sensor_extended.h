#pragma once
// Scripted sensors (*OUTPUT_SENSOR_EXTENDED): a script module's update
// function called on every pass for each point sensor of a range with the
// sensor's state and the values it returned last; the values written as
// rows of a text file in the output folder at the command's interval.
#include <cstdint>

inline constexpr std::int32_t kw_output_sensor_extended = 168;

namespace korvane {

// After the point sensors: files and headers, the script's initial values
// per sensor. Bad ranges, functions and limits stop the run.
void init_sensor_extended();
// Every pass: update every sensor of every command; rows when due and at
// the end time.
void sensor_extended();

}  // namespace korvane
