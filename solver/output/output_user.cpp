/*
 * Tabulates curves against time or another curve, one text file per command. Set-up runs twice:
 * the first pass sizes the record table, the second fills it, opens the files and writes their
 * headers. Consecutive records make up one row, and the row writer walks the table in that order,
 * splitting it where a record carries an output number. The streams are held by command position,
 * while the file names go to the store so that a continued run can find them.
 */
#include "solver/output/output_user.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/output/output_driver.h"
#include "solver/report/ascii_output.h"
#include "solver/report/ascii_output_periodic.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fixed_text.h"
#include "solver/report/fortran_format.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"

namespace korvane {

namespace {

constexpr int kKeyword = kw_output_user;
constexpr int kRecordWords = 10;
constexpr size_t kNameSlot = 160;
constexpr int kMaxColumns = 100;

// The three vectors run in parallel, one entry per column. Function numbers are still user ids
// here; init_output_user turns them into internal curve numbers.
struct Command {
  int id = 0, abscissa = 0, abscissa_quantity = 0;
  std::string title, abscissa_label;
  std::vector<int> functions, quantities;
  std::vector<std::string> labels;
};

// The commands as the keyword store holds them: the integers of one command
// follow each other (id, abscissa function and quantity, then a function and
// quantity per column up to the first function that is not positive), the
// texts likewise (title 80, abscissa label 60, 60 per column, a separator).
std::vector<Command> commands() {
  const int n = ip_pointer_count(kKeyword);
  std::vector<Command> out;
  const auto ints = db_segment(ip_ikey.at(kKeyword));
  int64_t i = 1, c = 1;
  // Past the filled part this gives -1, which also ends the column loop below.
  auto word = [&](int64_t k) { return k >= 1 && k <= ints.filled ? ints(k) : -1; };
  auto chars = [](int64_t from, int64_t count) { return keyword_store_text(kKeyword, from, count); };
  for (int m = 0; m < n; ++m) {
    Command cmd;
    cmd.id = word(i), cmd.abscissa = word(i + 1), cmd.abscissa_quantity = word(i + 2);
    i += 3;
    cmd.title = chars(c, 80);
    cmd.abscissa_label = chars(c + 80, 60);
    c += 140;
    while (word(i) > 0) {
      cmd.functions.push_back(word(i));
      cmd.quantities.push_back(word(i + 1));
      cmd.labels.push_back(chars(c, 60));
      i += 2, c += 60;
    }
    // The integer skipped is the non-positive function that ended the columns. With two columns
    // the first command takes 3 + 4 + 1 = 8 integers and 140 + 120 + 1 = 261 characters, so the
    // next starts at integer 9 and character 262.
    ++i, ++c;  // separators
    out.push_back(std::move(cmd));
  }
  return out;
}

std::vector<std::FILE*>& streams() {
  static std::vector<std::FILE*> files;
  return files;
}

std::string slot_name(int k) {
  const auto slots = db_segment(ip_output_cdat);
  std::string s;
  for (size_t c = 0; c < kNameSlot; ++c) {
    // Slots count from 1: file 2 occupies characters 161 to 320. Positions beyond the segment read
    // as blanks.
    const int64_t at = int64_t{kNameSlot} * (k - 1) + static_cast<int64_t>(c) + 1;
    s += at <= slots.count ? slots(at) : ' ';
  }
  return std::string(trim(s));
}

// A continued run: the files kept by the dump, reopened for appending.
void reopen(int n) {
  streams().clear();
  for (int k = 1; k <= n; ++k) {
    const std::string name = slot_name(k);
    // Mode r+ keeps the rows already written, where w would empty the file; the seek then puts new
    // rows after them.
    std::FILE* f = korvane::create_result_file((std::string(trim_right(file_names().output_folder.view())) + name).c_str(), "r+");
    if (!f) error1(kKeyword, k, 1, 1, 566, 1, k, 0, 0);
    std::fseek(f, 0, SEEK_END);
    streams().push_back(f);
  }
}

}  // namespace

void init_output_user(std::int32_t& records, std::int32_t pass) {
  const std::vector<Command> cmds = commands();
  records = 0;
  if (cmds.empty()) return;
  if (pass == 2) {
    auto idat = db_segment(ip_output_idat);
    auto slots = db_segment(ip_output_cdat);
    for (std::FILE* f : streams())
      if (f) std::fclose(f);
    streams().clear();
    const std::string folder(trim_right(file_names().output_folder.view()));
    for (size_t m = 0; m < cmds.size(); ++m) {
      const Command& cmd = cmds[m];
      const int i = static_cast<int>(m) + 1;
      // Line 1 is the title, line 2 the id line; column c (from 0) stands on
      // line c + 3. No column: the function that ended them is the first.
      if (cmd.functions.empty()) error1(kKeyword, i, 3, 2, 245, 1, cmd.id, 0, 0);
      if (static_cast<int>(cmd.functions.size()) > kMaxColumns) error1(kKeyword, i, kMaxColumns + 3, 2, 202, 1, cmd.id, 0, 0);
      // Appends one record and uses records as the write position, so the calls must come in row
      // order: abscissa first, then the columns. Curve 0 stands for time.
      auto put = [&](int owner, int curve) {
        int32_t* r = idat.data() + int64_t{kRecordWords} * records;
        r[0] = owner, r[1] = curve;
        ++records;
      };
      int abscissa = 0;
      if (cmd.abscissa != 0) {
        abscissa = curve_u2i(cmd.abscissa, 0);
        if (abscissa == 0) error1(kKeyword, i, 1, 3, 10, 1, cmd.abscissa, 0, 0);
      }
      put(i, abscissa);
      // One name inside the output folder: dots become "_", separators and
      // ".." are taken out of the title.
      std::string title(trim(cmd.title));
      std::replace(title.begin(), title.end(), '.', '_');
      const std::string name = (title.empty() ? std::string() : output_name_component(title)) + "_" +
                               std::to_string(cmd.id) + ".out";
      // The limit applies to the name without the folder, because that is what the slot stores. An
      // empty title with id 7 gives _7.out.
      if (name.size() > kNameSlot) error1(kKeyword, i, 1, 1, 564, 1, cmd.id, 0, 0);
      for (size_t c = 0; c < kNameSlot; ++c) slots(int64_t{kNameSlot} * (i - 1) + static_cast<int64_t>(c) + 1) = c < name.size() ? name[c] : ' ';
      std::FILE* f = korvane::create_result_file((folder + name).c_str(), "w");
      if (!f) error1(kKeyword, i, 1, 1, 565, 1, cmd.id, 0, 0);
      streams().push_back(f);
      auto header = [&](const std::string& text, int quantity, size_t field) {
        const std::string l(trim_right(ascii_header_line(text, quantity, field)));
        std::fprintf(f, "%s\n", l.c_str());
      };
      if (cmd.abscissa == 0) header("#.Time*", 3, 120);
      else header(("#." + std::string(trim(cmd.abscissa_label)) + "*").substr(0, 60), cmd.abscissa_quantity, 60);
      for (size_t c = 0; c < cmd.functions.size(); ++c) {
        header(("#!" + std::string(trim(cmd.labels[c])) + "*").substr(0, 60), cmd.quantities[c], 120);
        const int curve = curve_u2i(cmd.functions[c], 0);
        if (curve == 0) error1(kKeyword, i, static_cast<int>(c) + 3, 2, 10, 1, cmd.functions[c], 0, 0);
        put(i, curve);
      }
      std::fflush(f);
    }
    // Only the last record of each row keeps its output number.
    for (int r = 2; r <= records; ++r)
      if (idat(int64_t{kRecordWords} * (r - 1) + 1) == idat(int64_t{kRecordWords} * (r - 2) + 1))
        idat(int64_t{kRecordWords} * (r - 2) + 1) = 0;
    return;
  }
  // Must match the put calls of pass 2: the abscissa plus three columns count as 4.
  for (const Command& cmd : cmds) records += 1 + static_cast<int32_t>(cmd.functions.size());
}

void write_output_user() {
  const int n = ip_pointer_count(kKeyword);
  if (n <= 0) return;
  // Pass 2 leaves one stream per command, so a different count means that the files were not
  // opened in this process.
  if (static_cast<int>(streams().size()) != n) reopen(n);
  const auto idat = db_segment(ip_output_idat);
  const int64_t records = idat.count / kRecordWords;
  const double t = rglobal(w::time);
  std::vector<double> row;
  int64_t r = 0;
  for (int i = 1; i <= n && r < records; ++i) {
    row.clear();
    const int32_t* rec = idat.data() + kRecordWords * r;
    // Abscissa and columns are both evaluated at the current time; the columns do not take the
    // abscissa value as their argument.
    auto value = [&](int curve) {
      double v = 0.0;
      load_curve(curve, t, v);
      return v;
    };
    row.push_back(rec[1] == 0 ? t : value(rec[1]));
    ++r;
    // A record with a non-zero owner closes the row: owners 0, 0, 1, 0, 2 give a row of three
    // values, then one of two. The abscissa's own owner is not tested, so a command needs at least
    // one column.
    while (r < records) {
      rec = idat.data() + kRecordWords * r;
      row.push_back(value(rec[1]));
      ++r;
      if (rec[0] != 0) break;
    }
    std::string line;
    for (double v : row) line += fmt_e(static_cast<double>(static_cast<float>(v)), 13, 5);
    std::FILE* f = streams()[static_cast<size_t>(i - 1)];
    // r has already moved past this command, so skipping its row leaves the later ones aligned.
    if (!f) continue;
    std::fprintf(f, "%s\n", line.c_str());
    std::fflush(f);
  }
}

// Static initialisation enters the writer in the table of row writers, so callers can reach it
// through that table.
const bool user_output_writer_registered = [] {
  ascii_row_writers().write_output_user = write_output_user;
  return true;
}();

}  // namespace korvane
