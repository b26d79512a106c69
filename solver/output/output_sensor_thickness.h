// Thickness sensors (*OUTPUT_SENSOR_THICKNESS): the wall thickness of a part
// at a fixed or element-carried point, written to sensor_thickness.out.
#pragma once

namespace korvane {

// Set-up of every sensor: the file head, the carrying element, the first
// measurement when the window starts at once, the echo.
void init_output_sensor_thickness();
// Every pass: moves the points, measures inside the windows, writes the rows
// when the text series are due.
void output_sensor_thickness();

}  // namespace korvane
