#include "solver/expr/parser_shim.h"

#include <cstdio>
#include <string_view>

#include "solver/report/error.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"

void parser_error0(int message, int stop) { error0(-1, -1, -1, -1, message, stop); }

void parser_error1(int message, int stop, int id) { error1(-1, -1, -1, -1, message, stop, id, 0, 0); }

void parser_error2(int message, int stop, const char* text, int position, int length) {
  int n = length < 160 ? length : 160;
  while (n > 0 && text[n - 1] == '\0') --n;
  error2(-1, -1, -1, -1, message, stop, std::string_view(text, static_cast<size_t>(n)), position, n);
}

void parser_error(int command, int message) { error(command, message, 0, 0); }

void parser_stop_lines(const std::string& lines) {
  std::fputs(lines.c_str(), stdout);
  std::fflush(stdout);
  if (std::FILE* report = korvane::run_report_stream()) std::fputs(lines.c_str(), report);
  stop_code(1);
}

void parser_fatal(int message) {
  parser_error0(message, 1);
  stop_code(1);
}

void parser_fatal_id(int message, int id) {
  parser_error1(message, 1, id);
  stop_code(1);
}

void parser_fatal_text(int message, const char* text, int position, int length) {
  parser_error2(message, 1, text, position, length);
  stop_code(1);
}

ParserScopeData& parser_scope_data() {
  static ParserScopeData data;
  return data;
}

std::string parser_format_i20(long long value) { return korvane::fmt_i(value, 20); }

std::string parser_format_e20_3(double value) { return korvane::fmt_e(value, 20, 3); }
