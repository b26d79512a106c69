#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Screen lines of the solver core that the run report also receives.

// Writes the line to standard output (flushed) and, while iglobal(w::run_report) is 1,
// to the run report (flushed).
void screen_and_report(std::string_view line);
// Writes the line to the run report only (while iglobal(w::run_report) is 1).
void report_only(std::string_view line);

// Free-format line items: a real with 17 significant digits in 25 columns.
std::string free_format_real(double v);
