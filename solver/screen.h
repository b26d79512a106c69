#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Screen lines of the solver core that the run report also receives.

// Writes the line to standard output (flushed) and, while iglobal(509) is 1,
// to the run report (flushed).
void screen_and_report(std::string_view line);
// Writes the line to the run report only (while iglobal(509) is 1).
void report_only(std::string_view line);
// The open run report, or nullptr.
std::FILE* run_report_file();
void set_run_report_file(std::FILE* f);

// Free-format line items: a real with 17 significant digits in 25 columns.
std::string free_format_real(double v);
// Fortran fixed-point field Fw.d (asterisks when it does not fit).
std::string fortran_f(double v, int w, int d);
// Fortran exponent field Ew.d with a 0.ddd mantissa (asterisks when it does not fit).
std::string fortran_e(double v, int w, int d);
