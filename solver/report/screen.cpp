/*
 * Writes text lines to the console and the run report, and formats reals as fixed-width text. Each
 * line is flushed at once, so it is already out if the run stops abruptly.
 */
#include "solver/report/screen.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "solver/store/globals.h"
#include "solver/report/info.h"


void screen_and_report(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  report_only(line);
}

void report_only(std::string_view line) {
  // With the switch off or no stream open the line is dropped silently; a console copy has already
  // been written.
  std::FILE* f = korvane::run_report_stream();
  if (iglobal(w::run_report) != 1 || !f) return;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

std::string free_format_real(double v) {
  char buf[64];
  if (!std::isfinite(v)) {
    std::snprintf(buf, sizeof buf, "%25s", std::isnan(v) ? "NaN" : v < 0 ? "-Infinity" : "Infinity");
    return buf;
  }
  const double a = std::fabs(v);
  if (v == 0.0 || (a >= 0.1 && a < 1e16)) {
    // 17 significant digits in fixed notation, right-aligned in 20 columns.
    int exp10 = v == 0.0 ? 0 : static_cast<int>(std::floor(std::log10(a)));
    // One digit before the point leaves 16 after it, and each further one takes a decimal: 123.0
    // has exp10 2 and gets 14 decimals.
    int decimals = 16 - exp10;
    if (decimals < 0) decimals = 0;
    std::snprintf(buf, sizeof buf, "%20.*f", decimals, v);
    // Rounding may carry into one more digit before the point.
    if (std::string(buf).size() > 20) std::snprintf(buf, sizeof buf, "%20.*f", decimals > 0 ? decimals - 1 : 0, v);
    // Five blanks fill the 20 columns up to 25, the width of the exponent form.
    return std::string(buf) + "     ";
  }
  std::snprintf(buf, sizeof buf, "%.16E", v);
  std::string s = buf;
  // Exponent as a sign and three digits.
  std::size_t e = s.find('E');
  std::string mant = s.substr(0, e);
  int ex = std::atoi(s.c_str() + e + 1);
  char eb[16];
  // A two-digit exponent is widened here: 1.5e-5 ends in E-05 and becomes E-005.
  std::snprintf(eb, sizeof eb, "E%c%03d", ex < 0 ? '-' : '+', std::abs(ex));
  s = mant + eb;
  if (s.size() < 25) s.insert(0, 25 - s.size(), ' ');
  return s;
}

