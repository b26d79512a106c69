#pragma once
// Point sensors (*OUTPUT_SENSOR): set-up, location in the solid mesh and the
// per-pass state of the finite-element sensors with their sensor.out rows.

#include <cstdint>
#include <vector>

namespace korvane {

// Reads every *OUTPUT_SENSOR instance into the sensor records, locates the
// finite-element sensors, opens the sensor files and echoes the sensors.
void init_output_sensor();
// Refreshes the finite-element sensors; write 1 appends their rows to
// sensor.out at series times.
void write_output_sensor(std::int32_t write);
// Appends the rows of the air-blast sensors (kind 5) to sensor_air_blast.out
// at series times: the side-on overpressure of every blast source that
// reaches the sensor.
void write_output_sensor_air();

// Finite-element sensors located in a solid element: their indices (from 1)
// and current positions (three each), in sensor order.
void list_of_sensors_inside_element(std::int32_t element, std::int32_t family, std::vector<std::int32_t>& sensors,
                                    std::vector<double>& positions);
// Sensor list(i) follows smoothed particle particle(i) (index among all
// particles) from now on: its element has been turned into particles.
void set_sensor_sph_id(const std::vector<std::int32_t>& sensors, const std::vector<std::int32_t>& particles);

// The solid element of part (internal index) that holds x: element, family
// and parametric coordinates (four values); false, with all zero, when x lies
// in no element of the part.
bool locate_in_part(const double* x, std::int32_t part, std::int32_t& element, std::int32_t& family, double* xi);

// Parametric coordinates (four values) of x in a solid element; hexahedra
// are refined by Newton iterations beyond the inside test.
void solid_parametric_location(std::int32_t element, std::int32_t family, const double* x, double* xi);
// A hexahedral point within 0.001 of an element side is moved onto it; the
// exterior face it then lies on, 0 for none or another family.
std::int32_t hex_exterior_face(std::int32_t element, std::int32_t family, double* xi);

}  // namespace korvane
