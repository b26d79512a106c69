/*
 * Runs the periodic text output by calling function pointers from one shared table, and writes a
 * small model summary file. The per-pass routine first calls the writers that run on every
 * reported pass, then tests once whether the time series are due and calls the rest on that
 * answer. Features take part by filling their table entry; an empty entry is skipped.
 */
#include "solver/report/ascii_output_periodic.h"

#include <cstdio>

#include "solver/store/database.h"
#include "solver/report/file_names.h"
#include "solver/report/fixed_text.h"
#include "solver/report/fortran_format.h"
#include "solver/store/globals.h"
#include "solver/run/timer.h"

namespace korvane {

namespace {


template <class F, class... A>
void call(F fn, A... a) {
  if (fn) fn(a...);
}

}  // namespace

// Built on first call, so the table can be filled even during static initialisation of another
// source file. Callers share this one instance.
AsciiRowWriters& ascii_row_writers() {
  static AsciiRowWriters w;
  return w;
}

// Due once the accumulated interval is reached, or at end time unless springback is running. This
// tests the counter but does not reset it.
bool ascii_series_due() { return rglobal(w::since_series) >= rglobal(w::series_interval) || (rglobal(w::time) >= rglobal(w::end_time) && iglobal(w::springback_running) == 0); }

void output_ascii_data() {
  const AsciiRowWriters& w = ascii_row_writers();
  call(w.output_sensor_thickness);
  // Leaves before the timer starts and before the contact energies are cleared, so both stay
  // untouched on this path.
  if (iglobal(w::run_report) == 0) {
    call(w.write_output_sensor, 0);
    return;
  }
  timer_start_(1);
  call(w.contact_out);
  call(w.output_contact_force);
  call(w.write_output_sensor, 1);
  call(w.write_output_sensor_air);
  const bool due = ascii_series_due();
  // Sections can be requested between due passes, hence the second condition.
  if (iglobal(w::section_count) != 0 && (due || iglobal(w::section_results_needed) == 1)) call(w.section_output);
  if (iglobal(w::bolt_failure_count) > 0) call(w.bolt_failure);
  if (due) {
    call(w.compute_energies, 1);
    if (iglobal(w::pdomain_present) == 1) {
      call(w.particle_domain_sensor, 1);
      call(w.particle_domain_output_contact);
    }
    if (iglobal(w::gas_grid) != 0) call(w.cfd_out);
    call(w.rebar_sensor);
    call(w.rebar_ascii_output);
    call(w.write_output_sensor_path);
    if (iglobal(w::sensor_part_count) > 0) call(w.write_output_sensor_part);
    call(w.write_output_user);
    call(w.load_curve_ascii_out);
    call(w.write_output_element);
    call(w.write_output_node);
    if (iglobal(w::j_integral_records) != 0) call(w.j_integral_output);
    if (iglobal(w::witness_plate_count) > 0) call(w.output_witness_plate);
  } else if (iglobal(w::pdomain_present) == 1) {
    call(w.particle_domain_sensor, 2);
  }
  // Cleared on due and other reported passes alike, after the writers, which can therefore still
  // read this pass's values.
  rglobal(w::contact_elastic_energy) = 0.0;
  rglobal(w::contact_friction_energy) = 0.0;
  rglobal(w::contact_damping_energy) = 0.0;
  timer_stop_(1);
}

// Trims the right-justified field and pads it again: 42 becomes "42" and eight spaces.
std::string align_left(std::int32_t value) {
  std::string s(trim_left(fmt_i(value, 10)));
  s.resize(10, ' ');
  return s;
}

void write_laucher_info(std::int32_t gpu_memory_mib) {
  if (iglobal(w::run_report) == 0) return;
  const std::string path = file_name_path(13);
  if (is_input_deck(path)) return;
  std::FILE* f = create_result_file(path, "w");
  if (!f) {
    std::fprintf(stderr, " Error: can not open launcher info file %s\n", path.c_str());
    return;
  }
  // Summed in 64 bits because nine 32-bit counters can exceed the 32-bit range; clamp32 then caps
  // 3000000000 at 2147483647, which still fits ten characters.
  std::int64_t solids = 0;
  for (int k = 1; k <= 9; ++k) solids += iglobal(k);
  const float bytes = static_cast<float>(db_array_size(7)) * 4.0f + static_cast<float>(db_array_size(8)) * 8.0f +
                      static_cast<float>(db_array_size(9)) * 4.0f + static_cast<float>(db_array_size(10)) * 4.0f;
  // Truncates to whole MiB: 8000000 bytes give 7.
  const auto cpu = static_cast<std::int32_t>(bytes / 1048576.0f);
  const auto clamp32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
  };
  const std::string lines[] = {
      "[model_info]",
      " nodes  = " + align_left(iglobal(w::node_count)),
      " solids = " + align_left(clamp32(solids)),
      " shells = " + align_left(iglobal(w::shell_count)),
      " blast  = " + align_left(iglobal(w::particle_count)),
      "[memory]    ",
      " cpu    = " + align_left(cpu),
      " gpu    = " + align_left(gpu_memory_mib),
      "[time]      ",
      " tt     = " + fmt_e(rglobal(w::end_time), 10, 3, 0, 1),
  };
  for (const auto& l : lines) {
    std::fputs(l.c_str(), f);
    std::fputc('\n', f);
  }
  std::fclose(f);
}

}  // namespace korvane
