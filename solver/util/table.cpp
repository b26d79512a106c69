/*
 * Keeps tables as 100-integer records in one store segment and their cells, packed row by row, in
 * a second one, and answers look-ups from the two. init_table has to run pass 1 before pass 2: the
 * first writes each record with the position of the table's first cell, the second starts its
 * running count again at 0 and copies the cells in the same order, so the positions agree. The
 * look-ups round their arguments, find the record by scanning the ids and compute the cell
 * position from it. Whatever they cannot find reads 0 instead of stopping the run.
 */
#include "solver/util/table.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "solver/store/database.h"
#include "solver/report/error.h"
#include "solver/report/fortran_format.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/expr/parser_shim.h"

namespace {

constexpr int kRecord = 100;
constexpr int kCells = 16;

// Halves round away from zero, so 2.5 gives 3. The comparisons are negated so that NaN fails them
// too; NaN and values outside the 32-bit range give 0.
int32_t nearest(double v) {
  const double r = std::round(v);
  if (!(r > -2147483648.0) || !(r < 2147483647.0)) return 0;
  return static_cast<int32_t>(r);
}

// db_expand_long takes the shortfall, not the new total: with room for 40 and a need of 100 it is
// asked for 60.
void room(const char* name, const char* heap, int64_t have, int64_t want) {
  if (want > have) db_expand_long(name, 0, want - have, heap);
}

// Packed record of the table with that id (0-based record start), or -1.
int64_t find(int id) {
  const auto rec = db_segment(ip_table_idata);
  const int n = table_count();
  for (int64_t t = 0; t < n; ++t)
    if (rec[kRecord * t] == id) return kRecord * t;
  return -1;
}

constexpr int32_t kTableWithoutRows = 16977;

int rows_of(const TableCommand& c) { return static_cast<int>(c.rows.size() / kCells); }

}  // namespace

// iglobal(w::table_count) counts the tables; the records' room bounds it.
int table_count() {
  // A negative counter reads as 0, and a segment of 250 integers yields at most 2 tables even when
  // the counter says 3, so scans stay inside the records.
  return static_cast<int>(std::min<int64_t>(std::max(iglobal(w::table_count), 0), db_segment(ip_table_idata).count / kRecord));
}

void init_table(std::span<const TableCommand> commands, int pass, int64_t& count) {
  count = 0;
  const int64_t n = static_cast<int64_t>(commands.size());
  // Without commands neither segment nor the stored table count is touched.
  if (n == 0) return;
  if (pass == 1) {
    korvane::write_iinfo("[ TABLES ]", 0, 10, 0);
    korvane::write_blank();
    const int64_t have = db_segment(ip_table_idata).count;
    if (have < kRecord * n) db_expand_long("ip_table_idata", 0, kRecord * n - have, "i");
    iglobal(w::table_count) = static_cast<int32_t>(n);
  }
  for (int64_t t = 0; t < n; ++t) {
    const TableCommand& c = commands[static_cast<size_t>(t)];
    // Only the local copy turns 0 into 16; the range check below tests the number as read, so 0
    // passes it.
    int columns = c.columns == 0 ? kCells : c.columns;
    if (pass == 1) {
      if (c.columns > kCells || c.columns < 0) {
        error_code(145, static_cast<int32_t>(t + 1), c.first_line, -1);
        parser_fatal_id(215, c.columns);
      }
      // A table whose rows are all missing gives its users nothing to look
      // up (the bolts of a failure table were none, in silence).
      // Named at the table's id line, after its title line when it has one.
      if (rows_of(c) == 0) {
        const bool titled = c.title.find_first_not_of(' ') != std::string::npos;
        korvane::error1(145, static_cast<int32_t>(t + 1), titled ? 2 : 1, 1, kTableWithoutRows, 1, c.id, 0, 0);
      }
      // Compares with earlier tables only, so of two equal ids the later one is reported. find()
      // returns the first match and relies on ids being unique.
      for (int64_t u = 0; u < t; ++u) {
        if (commands[static_cast<size_t>(u)].id == c.id) {
          error_code(145, static_cast<int32_t>(t + 1), c.first_line, -1);
          parser_fatal_id(214, c.id);
        }
      }
      const auto rec = db_segment(ip_table_idata);
      int32_t* r = &rec[kRecord * t];
      std::string title;
      int32_t nonblank = 0;
      korvane::set_title(c.title, title, nonblank, 160);
      r[0] = c.id;
      r[1] = columns;
      r[2] = rows_of(c);
      // Counted from 1, which is why the look-ups subtract 1. After a first table of 3 rows and 4
      // columns the second one starts at 13.
      r[3] = static_cast<int32_t>(count + 1);
      r[4] = c.third;
      r[5] = nonblank;
      count += int64_t{rows_of(c)} * columns;
      continue;
    }
    // Pass 2: values and echo.
    room("ip_table_val", "r", db_segment(ip_table_val).count, count + int64_t{rows_of(c)} * columns);
    // Taken after the growth above, so that the view is of the segment at its new size.
    const auto val = db_segment(ip_table_val);
    // Labels fill their 30 columns from the left.
    std::string id_label = "  TABLE ID", title_label = "  TITLE";
    id_label.resize(30, ' ');
    title_label.resize(30, ' ');
    korvane::write_iinfo(id_label, c.id, 30, 1);
    std::string title = c.title;
    while (!title.empty() && title.back() == ' ') title.pop_back();
    korvane::write_cinfo(title_label, title, 30, static_cast<int32_t>(title.size()));
    for (int r = 0; r < rows_of(c); ++r) {
      std::string line;
      for (int k = 0; k < columns; ++k) {
        // Source rows are 16 wide whatever the column count, packed rows are not: with 4 columns,
        // row index 1 and k = 2 read rows[18], while count has moved on by just 4 per row.
        val[count + k] = c.rows[static_cast<size_t>(kCells * r + k)];
        const size_t ti = static_cast<size_t>(kCells * r + k);
        std::string text = ti < c.texts.size() ? c.texts[ti] : std::string();
        text.resize(20, ' ');
        // Text replaces the number in the echo alone; the stored cell stays numeric. Two blanks
        // and 18 characters match the 20 columns of a number.
        if (text.substr(0, 18).find_first_not_of(' ') != std::string::npos) {
          line += korvane::fmt_a("  " + text.substr(0, 18), 20);
        } else {
          line += korvane::fmt_e(val[count + k], 20, 7);
        }
      }
      std::string label = r == 0 ? "  Table data:" : "";
      label.resize(30, ' ');
      const std::string out = label + line + "\n";
      korvane::write_rawinfo(out, static_cast<int32_t>(out.size()));
      count += columns;
    }
    korvane::write_blank();
  }
}

void get_table_value(const double* arguments, double* result) {
  result[0] = 0.0;
  const int id = nearest(arguments[0]);
  const int row = nearest(arguments[1]);
  const int col = nearest(arguments[2]);
  const int64_t r = find(id);
  if (r < 0) return;
  const auto rec = db_segment(ip_table_idata);
  const auto val = db_segment(ip_table_val);
  // Cells outside the table read 0.
  if (row < 1 || col < 1 || row > rec[r + 2] || col > rec[r + 1]) return;
  // For a table starting at 13 with 4 columns, row 2 and column 3 give 13 - 1 + 4 + 3 - 1 = 18, a
  // position counted from 0.
  const int64_t k = rec[r + 3] - 1 + int64_t{row - 1} * rec[r + 1] + col - 1;
  if (k >= 0 && k < val.count) result[0] = val[k];
}

// Row 1 holds the column keys and column 1 the row keys, so values begin at cell (2, 2) and the
// corner cell is not used. Beyond the outer keys the edge values hold; nothing is extrapolated.
void get_table_fcn_value(const double* arguments, double& result) {
  result = 0.0;
  const int64_t r = find(nearest(arguments[0]));
  if (r < 0) return;
  const auto rec = db_segment(ip_table_idata);
  const auto val = db_segment(ip_table_val);
  const int cols = rec[r + 1], rows = rec[r + 2];
  if (rows < 3 || cols < 3) return;  // keys and two values needed each way
  const int64_t first = rec[r + 3] - 1;
  if (first + int64_t{rows} * cols > val.count) return;
  auto T = [&](int i, int j) { return val[first + int64_t{i - 1} * cols + j - 1]; };
  const double x = arguments[1], y = arguments[2];
  const int mode = nearest(arguments[3]);
  // Finds the first key at or above the argument and the fraction of the way to it from the key
  // before; keys must ascend. Keys 10, 20, 40 at indices 2 to 4 and an argument of 25 give end =
  // 4, w = 3 and frac = 0.25. Past the last key end stays n and frac clamps to 1.
  auto bracket = [](int n, auto key, double at, bool logarithmic, int& w, double& frac) {
    int end = n;
    for (int i = 2; i <= n; ++i) {
      if (at <= -1e20 || key(i) >= at) {
        end = i;
        break;
      }
    }
    // Index 1 is not a key, so an argument at or below the first key gives w = end = 2. The key
    // difference is then 0, which the 1e-20 floor keeps from dividing by zero, and frac becomes 0.
    w = std::max(end - 1, 2);
    const double k0 = key(w), k1 = key(end);
    if (!logarithmic) {
      frac = (at - k0) / std::max(k1 - k0, 1e-20);
    } else {
      // Needs positive keys. Raising the argument to k0 keeps the logarithm defined for small or
      // negative arguments; between keys 1 and 100 an argument of 10 gives 0.5.
      frac = (std::log(std::max(at, k0)) - std::log(k0)) / std::max(std::log(k1) - std::log(k0), 1e-20);
    }
    frac = std::clamp(frac, 0.0, 1.0);
  };
  int w = 2, v = 2;
  double fx = 0, fy = 0;
  bracket(rows, [&](int i) { return T(i, 1); }, x, (mode & 1) != 0, w, fx);
  // The unsigned comparison makes a negative mode logarithmic in y as well; mode 3 is logarithmic
  // both ways.
  bracket(cols, [&](int j) { return T(1, j); }, y, static_cast<unsigned>(mode) >= 2u, v, fy);
  const int w1 = std::min(w + 1, rows), v1 = std::min(v + 1, cols);
  result = (1 - fx) * (1 - fy) * T(w, v) + fx * (1 - fy) * T(w1, v) + (1 - fx) * fy * T(w, v1) + fx * fy * T(w1, v1);
}

int python_table_request_valid(int id, int row, int column) {
  if (id < 1 || row < 1 || column < 1 || table_count() < 1) return 0;
  const int64_t r = find(id);
  if (r < 0) return 0;
  const auto rec = db_segment(ip_table_idata);
  return row <= rec[r + 2] && column <= rec[r + 1] ? 1 : 0;
}
