/*
 * Sends solver text lines to standard output and the run report, and formats reals the way Fortran
 * output does. The report is one shared file pointer, set from outside and not closed here; lines
 * for it are dropped while it is null or iglobal(509) is not 1.
 */
#include "solver/screen.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "solver/globals.h"

namespace {
std::FILE* report = nullptr;
}

std::FILE* run_report_file() { return report; }
void set_run_report_file(std::FILE* f) { report = f; }

void screen_and_report(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  report_only(line);
}

void report_only(std::string_view line) {
  std::FILE* f = run_report_file();
  if (iglobal(509) != 1 || !f) return;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

std::string free_format_real(double v) {
  char buf[64];
  const double a = std::fabs(v);
  // Both branches return 25 characters for finite values. For 123.456, exp10 is 2, which leaves 14
  // decimals: 18 characters, padded to 20, then five blanks.
  if (v == 0.0 || (a >= 0.1 && a < 1e16)) {
    // 17 significant digits in fixed notation, right-aligned in 20 columns.
    int exp10 = v == 0.0 ? 0 : static_cast<int>(std::floor(std::log10(a)));
    int decimals = 16 - exp10;
    if (decimals < 0) decimals = 0;
    std::snprintf(buf, sizeof buf, "%20.*f", decimals, v);
    // Rounding may carry into one more digit before the point.
    if (std::string(buf).size() > 20) std::snprintf(buf, sizeof buf, "%20.*f", decimals > 0 ? decimals - 1 : 0, v);
    return std::string(buf) + "     ";
  }
  std::snprintf(buf, sizeof buf, "%.16E", v);
  std::string s = buf;
  // Exponent as a sign and three digits.
  std::size_t e = s.find('E');
  std::string mant = s.substr(0, e);
  int ex = std::atoi(s.c_str() + e + 1);
  char eb[16];
  // printf gives 1e-5 the exponent E-05; here it becomes E-005, so the width does not depend on
  // the exponent's size.
  std::snprintf(eb, sizeof eb, "E%c%03d", ex < 0 ? '-' : '+', std::abs(ex));
  s = mant + eb;
  if (s.size() < 25) s.insert(0, 25 - s.size(), ' ');
  return s;
}

std::string fortran_f(double v, int w, int d) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%*.*f", w, d, v);
  std::string s = buf;
  // Fortran drops the leading zero when the field is too narrow for it.
  if (static_cast<int>(s.size()) > w) {
    std::size_t z = s.find("0.");
    // Only a zero that is the whole integer part may go: 0.5 as F3.2 becomes ".50", while 10.5 as
    // F4.2 keeps its zero and turns into asterisks.
    if (z != std::string::npos && (z == 0 || s[z - 1] == '-' || s[z - 1] == ' ') &&
        static_cast<int>(s.size()) == w + 1)
      s.erase(z, 1);
  }
  if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return s;
}

std::string fortran_e(double v, int w, int d) {
  std::string s;
  // Zero is built by hand because the exponent shift below would turn it into E+01.
  if (v == 0.0) {
    s = "0." + std::string(static_cast<std::size_t>(d), '0') + "E+00";
  } else {
    char buf[64];
    // One digit already stands before the point, so d - 1 decimals give d digits. With d = 3, 1250
    // prints as 1.25E+03 and becomes 0.125E+04.
    std::snprintf(buf, sizeof buf, "%.*E", d - 1, std::fabs(v));
    // d.ddd E x -> 0.dddd E x+1
    std::string t = buf;
    std::size_t e = t.find('E');
    std::string digits = t.substr(0, 1) + t.substr(2, e - 2);
    int ex = std::atoi(t.c_str() + e + 1) + 1;
    char eb[16];
    // A three-digit exponent drops the letter E, as in +121, and so still takes four characters.
    if (std::abs(ex) <= 99)
      std::snprintf(eb, sizeof eb, "E%c%02d", ex < 0 ? '-' : '+', std::abs(ex));
    else
      std::snprintf(eb, sizeof eb, "%c%03d", ex < 0 ? '-' : '+', std::abs(ex));
    s = std::string(v < 0 ? "-" : "") + "0." + digits + eb;
  }
  if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}
