/*
 * Checks the periodic ASCII output pass through a table of recording callbacks, and the launcher
 * file through its exact text. Every installed writer appends a short name to one shared vector,
 * so the choice and order of calls on a pass are compared as a list. Both tests steer the code
 * through words of the global blocks, which they reset first because those blocks outlive a single
 * test.
 */
#include "solver/report/ascii_output_periodic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "solver/store/database.h"
#include "solver/report/file_names.h"
#include "solver/store/globals.h"

namespace {

using namespace korvane;
namespace fs = std::filesystem;

std::vector<std::string> g_calls;
void rec(const char* n) { g_calls.emplace_back(n); }

// Replaces the whole writer table and empties the record. A digit in a recorded name tells which
// argument the pass handed to that writer.
void install() {
  AsciiRowWriters w;
  w.output_sensor_thickness = [] { rec("thickness"); };
  w.write_output_sensor = [](std::int32_t m) { rec(m == 0 ? "sensor0" : "sensor1"); };
  w.write_output_sensor_air = [] { rec("air"); };
  w.contact_out = [] { rec("contact"); };
  w.output_contact_force = [] { rec("contact_force"); };
  w.section_output = [] { rec("section"); };
  w.bolt_failure = [] { rec("bolt"); };
  w.compute_energies = [](std::int32_t) { rec("energies"); };
  w.particle_domain_sensor = [](std::int32_t m) { rec(m == 1 ? "psensor1" : "psensor2"); };
  w.particle_domain_output_contact = [] { rec("pcontact"); };
  w.cfd_out = [] { rec("cfd"); };
  w.write_output_element = [] { rec("element"); };
  w.write_output_node = [] { rec("node"); };
  w.load_curve_ascii_out = [] { rec("curves"); };
  ascii_row_writers() = w;
  g_calls.clear();
}

TEST(PeriodicOutput, WhatRunsOnAPass) {
  using V = std::vector<std::string>;
  reset_global_blocks();
  install();
  iglobal(w::run_report) = 0;
  output_ascii_data();
  EXPECT_EQ(g_calls, (V{"thickness", "sensor0"}));

  iglobal(w::run_report) = 1;
  // Time 0.5 lies before the end time 1.0, and 0.05 is below the interval of 0.1, so neither
  // condition makes the series due.
  rglobal(w::time) = 0.5;
  rglobal(w::end_time) = 1.0;
  rglobal(w::series_interval) = 0.1;
  rglobal(w::since_series) = 0.05;  // not due
  rglobal(w::contact_elastic_energy) = 3.0;
  iglobal(w::bolt_failure_count) = 1;
  iglobal(w::section_count) = 1;
  iglobal(w::pdomain_present) = 1;
  g_calls.clear();
  output_ascii_data();
  EXPECT_EQ(g_calls, (V{"thickness", "contact", "contact_force", "sensor1", "air", "bolt", "psensor2"}));
  // The 3.0 stored before the pass must be gone after it, even though the series was not due.
  EXPECT_EQ(rglobal(w::contact_elastic_energy), 0.0);

  iglobal(w::section_results_needed) = 1;  // section results needed every pass
  rglobal(w::since_series) = 0.1;  // due
  iglobal(w::gas_grid) = 1;
  g_calls.clear();
  output_ascii_data();
  EXPECT_EQ(g_calls, (V{"thickness", "contact", "contact_force", "sensor1", "air", "section", "bolt", "energies",
                         "psensor1", "pcontact", "cfd", "curves", "element", "node"}));

  rglobal(w::since_series) = 0.0;  // end time reached: due unless word 125 holds it back
  rglobal(w::time) = 1.0;
  EXPECT_TRUE(ascii_series_due());
  iglobal(w::springback_running) = 1;
  EXPECT_FALSE(ascii_series_due());
  // An empty table keeps these recorders from being called by tests that run later in the same
  // process.
  ascii_row_writers() = {};
}

TEST(LauncherInfo, Lines) {
  reset_global_blocks();
  const fs::path dir = fs::temp_directory_path() / ("korvane_launch_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ASSERT_TRUE(set_output_folder(dir.string()));
  output_file_names();
  iglobal(w::run_report) = 1;
  iglobal(w::node_count) = 1000;
  iglobal(w::tetl_count) = 5;
  iglobal(w::tetq_count) = 7;
  iglobal(w::shell_count) = -3;
  rglobal(w::end_time) = 0.0025;
  // The array sizes are shared state, so the four overwritten ones are kept here and put back
  // right after the write.
  const std::int64_t saved[4] = {db_array_size(7), db_array_size(8), db_array_size(9), db_array_size(10)};
  db_array_size(7) = 262144;  // 1 MiB of integers
  db_array_size(8) = 262144;  // 2 MiB of reals
  db_array_size(9) = 0;
  db_array_size(10) = 0;
  write_laucher_info(512);
  for (int k = 0; k < 4; ++k) db_array_size(7 + k) = saved[k];
  std::ifstream in(dir / "korvane.launcher");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Solids add both element counts, 5 + 7 = 12; cpu adds 1 MiB and 2 MiB to 3; gpu is the argument
  // 512.
  const std::vector<std::string> expected = {
      "[model_info]",         " nodes  = 1000      ", " solids = 12        ", " shells = -3        ",
      " blast  = 0         ", "[memory]    ",         " cpu    = 3         ", " gpu    = 512       ",
      "[time]      ",         " tt     =  2.500E-03",
  };
  EXPECT_EQ(lines, expected);
  // The number needs 11 characters with its sign, one more than the field of 10, so stars fill the
  // field.
  EXPECT_EQ(align_left(-1000000000), "**********");
  fs::remove_all(dir);
}

}  // namespace
