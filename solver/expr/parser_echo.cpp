// Echo of the parameter table into the run report.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "solver/report/attention_log.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/report/fortran_format.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/report/messages_units.h"
#include "solver/expr/parser.h"
#include "solver/expr/parser_shim.h"

namespace {

// Strips spaces and NUL bytes from the end but only spaces from the front. An all-blank field
// becomes an empty string, which callers test for.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  const size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a);
}

// A blank-padded text field of width w.
std::string field(std::string s, int w) {
  // The resize also cuts text longer than w, so a long parameter name cannot push the later
  // columns out of line.
  s.resize(static_cast<size_t>(w), ' ');
  return korvane::fmt_a(s, w);
}

void raw_line(const std::string& s) {
  const std::string line = s + "\n";
  korvane::write_rawinfo(line, static_cast<int32_t>(line.size()));
}

// Name of deck file k (1-based) from the file list, trimmed.
std::string file_name(int k) {
  // Names sit in fixed slots of 200 characters: k = 2 reads characters 200 to 399. A k below 1 or
  // past the end of the list gives an empty name instead of a read outside it.
  const auto list = db_segment(ip_file_list);
  if (k < 1 || int64_t{k} * 200 > list.count) return std::string();
  return trimmed(std::string(list.data() + int64_t{k - 1} * 200, 200));
}

}  // namespace

void write_variable() {
  const int n = parameter_count();
  if (n < 1) return;
  ParameterTable t = parameter_table();
  // A table the store no longer holds (a continued run) is not echoed.
  if (t.file.count < n || t.scope.count < 2 * int64_t{n} || t.name.count < int64_t{n}) return;
  // Clears the secret flag of the first entry, so the test in the print loop cannot skip it. That
  // entry is the random seed described further down.
  t.secret[0] = 0;
  korvane::write_iinfo("[ COMMAND FILE PARAMETERS ]", 0, 27, 0);
  korvane::write_blank();
  int files = 0, scopes = 0;
  // The highest file and scope numbers bound the loops below. Scope holds two words per entry, and
  // the first is the one compared here.
  for (int e = 0; e < n; ++e) {
    files = std::max(files, static_cast<int>(t.file[e]));
    scopes = std::max(scopes, static_cast<int>(t.scope[2 * int64_t{e}]));
  }
  const auto tree = db_segment(ip_file_tree);
  for (int k = 0; k <= files; ++k) {
    std::string title;
    if (k == 0) {
      title = "  Intrinsic:";
    } else if (k == 1) {
      title = file_name(1);
    } else {
      // The tree holds two words per file, counted from 1: the parent file, then the line of the
      // include. File 2 reads words 3 and 4, and a tree too short for k gives 0 for both.
      const int parent = 2 * int64_t{k} <= tree.count ? tree(2 * int64_t{k} - 1) : 0;
      const int at = 2 * int64_t{k} <= tree.count ? tree(2 * int64_t{k}) : 0;
      if (at == 0) title = file_name(k) + " included from object";
      else title = file_name(k) + " included from " + file_name(parent) + " at line " + trimmed(korvane::fmt_i(at, 8));
    }
    // Highest scope used in this file; -1 means that no parameter belongs to it and the file is
    // skipped.
    int top = -1;
    for (int e = 0; e < n; ++e)
      if (t.file[e] == k) top = std::max(top, static_cast<int>(t.scope[2 * int64_t{e}]));
    if (top < 0) continue;
    for (int level = 0; level <= scopes; ++level) {
      bool shown = false;
      for (int e = 0; e < n; ++e) {
        const int sc = t.scope[2 * int64_t{e}];
        if (t.secret[e] == 1 || t.file[e] != k) continue;
        // Entries of scope 0 are printed together with the highest scope of the file. With scopes
        // 0, 1 and 3 in use, level 1 prints scope 1, level 2 prints nothing, and level 3 prints
        // scopes 3 and 0.
        if (!((sc == level && level != 0) || (sc == 0 && level == top))) continue;
        if (!shown) {
          std::string head = title;
          while (!head.empty() && head.back() == ' ') head.pop_back();
          raw_line(head);
          raw_line("  PARAMETER                   VALUE       DIMENSION        LINE    DESCRIPTION");
          shown = true;
        }
        const std::string name = parameter_name(e + 1);
        const int size = t.size[e];
        const int rows = t.nrow[e];
        const double sf = t.unit_sf[e];
        // One format serves the whole parameter: a single fractional value, a NaN or a value of
        // 10000 or more after scaling makes all its lines print as reals.
        bool integral = true;
        for (int i = 0; i < std::min(size, kParmValues); ++i) {
          double v = t.value[int64_t{e} * kParmValues + i];
          if (sf != 0.0) v *= sf;
          if (!(v < 10000.0) || v != std::round(v)) integral = false;
        }
        const int lines = std::max(1, std::min(size, kParmValues));
        const int cols = std::max(size / std::max(rows, 1), 1);
        char description[80];
        get_parameter_description(e + 1, description);
        for (int i = 1; i <= lines; ++i) {
          std::string label = "  " + name;
          if (size >= 2) {
            // Values are stored row by row. With size 6 and 2 rows there are 3 columns, so i = 5
            // gives row 2, column 2 and the label ends in (2,2).
            const int row = (i - 1) / cols + 1;
            const int col = i - (row - 1) * cols;
            label = "  " + name + "(" + (rows < 2 ? std::to_string(i) : std::to_string(row) + "," + std::to_string(col)) + ")";
          }
          // Thirteen blanks and a terminator; an entry of type 2 keeps them, so its value column
          // stays empty.
          char value[14] = "             ";
          if (t.type[e] != 2) {
            double v = t.value[int64_t{e} * kParmValues + i - 1];
            if (sf != 0.0) v *= sf;
            if (integral) write_ival_to_string(static_cast<int32_t>(std::lround(v)), value);
            else write_rval_to_string(v, value);
          }
          std::string line = field(label, 29) + field(std::string(value, 13), 13) +
                             field(korvane::get_quantity_string(t.unit[2 * int64_t{e}]), 17) +
                             field(e == 0 ? std::string() : std::to_string(t.line[e]), 8);
          if (e == 0 && i == 1) {
            line += "seed to random number generator";
          } else if (i == 1 && trimmed(std::string(description, 80)) != "") {
            line += std::string(description, 80);
          }
          raw_line(trimmed(line).empty() ? line : line.substr(0, line.find_last_not_of(' ') + 1));
          if (t.used[e] == 0) {
            attention_create_log(17);
            attention_add_string("note", "Unreferenced command file parameter");
            attention_add_string("parameter", name.c_str());
            attention_push_log();
          }
        }
      }
      if (shown) korvane::write_blank();
    }
  }
}
