/*
 * Passes the expression engine's messages to the solver's reporter and ends the run where a report
 * is fatal. Numbered errors go out with the context words at -1; parser_field_context sets a more
 * precise context around the reading of one field, and parser_field_context_done must follow to
 * put the old one back. The scope data is one instance shared by the whole process.
 */
#include "solver/expr/parser_shim.h"

#include <cstdio>
#include <string_view>

#include "solver/deck/keyword.h"
#include "solver/report/error.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/store/globals.h"

void parser_error0(int message, int stop) { error0(-1, -1, -1, -1, message, stop); }

void parser_error1(int message, int stop, int id) { error1(-1, -1, -1, -1, message, stop, id, 0, 0); }

// Shows at most 160 characters and drops trailing NUL padding.
void parser_error2(int message, int stop, const char* text, int position, int length) {
  int n = length < 160 ? length : 160;
  while (n > 0 && text[n - 1] == '\0') --n;
  error2(-1, -1, -1, -1, message, stop, std::string_view(text, static_cast<size_t>(n)), position, n);
}

void parser_error(int command, int message) { error(command, message, 0, 0); }

namespace {
// The command context words saved while a field is named.
int32_t g_saved_context[4] = {};
bool g_context_saved = false;
}  // namespace

// Calls do not nest: a second one before done overwrites the saved words. In a secret block the
// text is withheld, while field number and name still appear.
void parser_field_context(int field, const char* name, const std::string& text, int file, int line) {
  for (int k = 0; k < 4; ++k) g_saved_context[k] = iglobal(512 + k);
  g_context_saved = true;
  const bool hidden = iglobal(w::secret_flag) != 0;
  korvane::error_detail("field " + std::to_string(field) + " (" + name + ") = " + (hidden ? "<concealed>" : text) +
                        " as written");
  korvane::error_source("PARAMETER", keyword::deck_file_name(file), line);
  korvane::error_code(10000, 1, 0, field);
}

void parser_field_context_done() {
  // Without a preceding parser_field_context there is nothing to restore, so a surplus call has no
  // effect.
  if (!g_context_saved) return;
  korvane::error_source_forget();
  korvane::error_detail("");
  korvane::error_code(g_saved_context[0], g_saved_context[1], g_saved_context[2], g_saved_context[3]);
  g_context_saved = false;
}

void parser_stop_lines(const std::string& lines) {
  std::fputs(lines.c_str(), stdout);
  // Flushed before the stop so the message is not left in the buffer.
  std::fflush(stdout);
  if (std::FILE* report = korvane::run_report_stream()) std::fputs(lines.c_str(), report);
  stop_code(1);
}

void parser_fatal(int message) {
  parser_error0(message, 1);
  // Keeps the noreturn promise even if the reporter comes back.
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
