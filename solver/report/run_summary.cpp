/*
 * Counts warnings and eroded elements in one file-wide record and turns them into the closing
 * lines of a run. A reset zeroes the record and arms the summary, the counting calls add to it,
 * and the print calls read it and send their lines through screen_and_report.
 */
#include "solver/report/run_summary.h"

#include <cstdio>
#include <string>

#include "solver/report/file_names.h"
#include "solver/report/screen.h"

namespace korvane {

namespace {

struct Summary {
  bool started = false;
  bool printed = false;
  std::int64_t warnings = 0;
  std::int64_t eroded = 0;
  bool attention_told = false;
} g_summary;

}  // namespace

void run_summary_reset() { g_summary = Summary{true, false, 0, 0, false}; }

// The flag is set before the note goes out, so later notes are dropped here until
// run_summary_reset clears it.
void attention_echo_once(std::string_view note) {
  if (g_summary.attention_told) return;
  g_summary.attention_told = true;
  screen_and_report(" Attention: " + std::string(note) + "; " + output_path("korvane.attn") + " lists every such note");
}
void run_summary_warning() { ++g_summary.warnings; }
void run_summary_warnings(std::int64_t count) { g_summary.warnings += count; }
void run_summary_eroded_element() { ++g_summary.eroded; }

void print_model_check_outcome(bool errors) {
  if (errors) return;
  screen_and_report(g_summary.warnings == 0 ? std::string("Success: no warnings or errors.")
                                            : "Warnings: " + std::to_string(g_summary.warnings));
}

// Prints nothing before a reset, and the first call after one wins: status 1 followed by status 0
// leaves only the error summary.
void print_run_summary(std::int32_t status) {
  if (!g_summary.started || g_summary.printed) return;
  g_summary.printed = true;
  std::fflush(stdout);
  screen_and_report("");
  screen_and_report(status == 0 ? " Normal termination" : " Error termination");
  screen_and_report(" Number of warnings:         " + std::to_string(g_summary.warnings));
  std::string eroded = " Number of eroded elements:  " + std::to_string(g_summary.eroded);
  if (g_summary.eroded > 0) eroded += " (listed in " + file_name_path(40) + ")";
  screen_and_report(eroded);
  screen_and_report(" Exit status:                " + std::to_string(status));
}

}  // namespace korvane
