// Periodic text output: once per main-loop pass, the row writers of the
// features in one fixed order; and the launcher info file.
#pragma once

#include <cstdint>
#include <string>

namespace korvane {

// Row writers of the features; a feature that is not part of the build
// leaves its entry empty.
struct AsciiRowWriters {
  void (*output_sensor_thickness)() = nullptr;
  void (*write_output_sensor)(std::int32_t mode) = nullptr;
  void (*write_output_sensor_air)() = nullptr;
  void (*contact_out)() = nullptr;
  void (*output_contact_force)() = nullptr;
  void (*section_output)() = nullptr;
  void (*bolt_failure)() = nullptr;
  void (*compute_energies)(std::int32_t mode) = nullptr;
  void (*particle_domain_sensor)(std::int32_t mode) = nullptr;
  void (*particle_domain_output_contact)() = nullptr;
  void (*cfd_out)() = nullptr;
  void (*rebar_sensor)() = nullptr;
  void (*rebar_ascii_output)() = nullptr;
  void (*write_output_sensor_path)() = nullptr;
  void (*write_output_sensor_part)() = nullptr;
  void (*write_output_user)() = nullptr;
  void (*load_curve_ascii_out)() = nullptr;
  void (*write_output_element)() = nullptr;
  void (*write_output_node)() = nullptr;
  void (*j_integral_output)() = nullptr;
  void (*output_witness_plate)() = nullptr;
};
AsciiRowWriters& ascii_row_writers();

// One pass: decides whether the text series are due and calls the writers.
void output_ascii_data();
// Whether the text series are due at this pass.
bool ascii_series_due();

// Writes "korvane.launcher" (slot 13): model size, memory, end time.
void write_laucher_info(std::int32_t gpu_memory_mib);
// The value left-aligned in 10 characters (ten asterisks when it does not fit).
std::string align_left(std::int32_t value);

}  // namespace korvane
