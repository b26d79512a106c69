// Keyword value storage: reads the data lines of one keyword occurrence by
// its card layout and appends whole records to the keyword store.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/set_member_places.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/deck/keyword.h"
#include "solver/elements/mirror_nodes.h"
#include "input_parser/fixed_columns.h"
#include "input_parser/keyword_catalogue.h"
#include "input_parser/keyword_fields.h"
#include "input_parser/parser_interface.h"
#include "solver/expr/parser.h"
#include "solver/report/fixed_text.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/report/messages.h"

namespace keyword {

namespace {
// Node slots of the solid element keywords (their records end in them): the
// linear tetrahedron, solid and hexahedron cards, the quadratic and cubic
// tetrahedra and hexahedra, and the three prisms (the linear one in eight
// slots).
int32_t solid_element_nodes(int32_t keyword) {
  switch (keyword) {
  case 2: return 4;
  case 3: return 8;
  case 4: return 10;
  case 5: return 27;
  case 6: return 20;
  case 7: return 64;
  case 34: return 8;
  case 50: return 40;
  case 53: return 18;
  default: return 0;
  }
}
}  // namespace

int64_t g_max_records = 2000000000;

namespace {
// Per record of *TABLE: the most cells one of its rows writes (the last
// field with a value), for the commands that read a table of the default
// column count by the cells its rows give.
std::vector<int32_t> g_table_written;
}  // namespace

int32_t table_written_columns(int32_t record) {
  return record >= 1 && record <= static_cast<int32_t>(g_table_written.size()) ? g_table_written[static_cast<size_t>(record - 1)] : 0;
}
void clear_table_written_columns() { g_table_written.clear(); }

namespace {

// Message of a line with more values than its format reads.
constexpr int32_t kTooManyValues = 402;
// "Incomplete record: the last record of the command has fewer data lines
// than its records take".
constexpr int32_t kShortRecord = 16990;
constexpr int32_t kTableKeyword = 145;
// "A second title line: a record of the command takes one title line".
constexpr int32_t kSecondTitle = input_parser::kSecondTitleMessage;

struct Field {
  char type;  // i, e, a, L
  int32_t width;
  int32_t card;
};

std::vector<Field> parse_layout(const std::string& layout, int32_t key, int32_t instance) {
  std::vector<Field> out;
  const std::string l = pad(layout, 330);
  for (size_t i = 0; i < l.size(); ++i) {
    const char c = l[i];
    if (c != 'i' && c != 'e' && c != 'a' && c != 'L') continue;
    size_t b = i;
    while (b > 0 && std::isdigit(static_cast<unsigned char>(l[b - 1]))) --b;
    const int rep = b < i ? std::atoi(l.substr(b, i - b).c_str()) : 1;
    size_t e = i + 1;
    while (e < l.size() && std::isdigit(static_cast<unsigned char>(l[e]))) ++e;
    const int width = e > i + 1 ? std::atoi(l.substr(i + 1, e - i - 1).c_str()) : 1;
    const int card = static_cast<int>(i / 30) + 1;
    if (static_cast<int>(out.size()) + rep > kMaxFields) {
      error0(key, instance, 0, 0, 370, 1);
      stop_code(1);
    }
    for (int r = 0; r < std::max(rep, 0); ++r) out.push_back({c, std::max(width, 1), card});
  }
  return out;
}

int32_t pending_kind(int32_t v) {
  if (v < 0) return 5;
  switch (v) {
  case 0: return 1;
  case 1: return 5;
  case 2: return 4;
  case 3: return 5;
  case 4: return 2;
  case 5: case 7: case 8: case 9: case 41: return 5;
  case 6: return 3;
  default: return 0;
  }
}

constexpr int32_t kOutputUser = 141, kOutputError = 183, kOutputDebug = 208;
// "Value is not a finite number".
constexpr int32_t kNotFinite = 386;
constexpr int32_t kNumberAcrossFields = 14600;

bool has_fn(const std::string& t) { return t.find("fcn") != std::string::npos || t.find("fld") != std::string::npos; }

// An expression that says less than it is written to: one that ends in an
// operator (0.9-) or names a curve, function or field without its id in
// parentheses (fld). The expression reader would take the part before the
// operator, or 0, in silence; the deck reader refuses both.
bool broken_expression(const std::string& text) {
  std::string t;
  for (char c : text) t.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  const size_t e = t.find_last_not_of(" \t");
  if (e == std::string::npos) return false;
  if (std::strchr("+-*/^", t[e]) != nullptr) return true;
  for (const char* word : {"fcn", "fld", "crv"})
    for (size_t at = t.find(word); at != std::string::npos; at = t.find(word, at + 3)) {
      // Inside a name (a parameter %crv2, say) it is no reference.
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(t[at - 1])) || t[at - 1] == '_' || t[at - 1] == '%'))
        continue;
      const size_t k = t.find_first_not_of(" \t", at + 3);
      if (k == std::string::npos || t[k] != '(') return true;
    }
  return false;
}

// A field that is nothing but a curve or function reference: fcn(n) or crv(n).
bool bare_reference(const std::string& t) {
  std::string s;
  for (char c : t)
    if (c != ' ' && c != '\t') s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (s.size() < 6 || (s.compare(0, 4, "fcn(") != 0 && s.compare(0, 4, "crv(") != 0) || s.back() != ')') return false;
  for (size_t c = 4; c + 1 < s.size(); ++c)
    if (!std::isdigit(static_cast<unsigned char>(s[c]))) return false;
  return true;
}

// Values of the record being read; appended whole when it is complete.
struct Record {
  std::vector<int32_t> ints, ifcn;
  std::vector<double> reals, rfcn;
  std::string chars;
  // Set records: where their members were written (triples of first
  // member, line of the record, field; keep_member_places).
  std::vector<int32_t> places;
  int32_t pos[3] = {};
  bool has_pos = false;
  int fields = 0;
  void clear() { *this = Record{}; }
};

class Reader {
 public:
  Reader(const KeywordParams& p, std::string& line, int32_t& file, int32_t& lineno,
         TransformState& tr, int32_t& progress)
      : p_(p), line_(line), file_(file), lineno_(lineno), tr_(tr), progress_(progress) {}

  void run();
  // An *OUTPUT_ERROR read: the run stops once every record of the command
  // has shown its text.
  bool stop_pending() const { return stop_pending_; }

 private:
  const KeywordParams& p_;
  std::string& line_;
  int32_t& file_;
  int32_t& lineno_;
  TransformState& tr_;
  int32_t& progress_;
  std::vector<Field> fields_;
  int32_t key_ = 0, conceal_ = 0, composite_ = 0;
  std::array<int32_t, 6> offs_{};
  int32_t pending_ = 0;
  Record rec_;
  int32_t first_line_ = 0;
  // Source lines the record has taken so far (title and id lines included,
  // comment lines not): line k of the record is lines_[k - 1].
  std::vector<int32_t> lines_;
  int32_t curve_q_[2] = {};
  bool fixed_ = true;
  int32_t at_ = 1;  // next column of the line in hand
  int32_t field_on_line_ = 0;
  int32_t record_lines_ = 0;  // the catalogue's data lines per record
  int32_t keyword_lineno_ = 0;  // line of the command's keyword
  int32_t table_written_ = 0;   // most cells a row of the table in reading writes
  bool stop_pending_ = false;

  // written_name: the report names the command as the deck wrote it when
  // its keyword id has another display name (one id serves several names);
  // a command whose id has no display name is always named so.
  // The keyword as the deck wrote it, as its messages name it.
  const std::string& written() const { return p_.shown.empty() ? p_.name : p_.shown; }
  // The report of the record in reading names the command as the deck wrote
  // it when its keyword id has another display name (with written_name; one
  // id serves several names) or none; a *TRANSFORM always, as it is read
  // under the id of the includes.
  void name_written(int32_t instance, int32_t row, int32_t field_on_line, bool written_name) {
    const std::string_view shown = korvane::trim(korvane::command_display_name(key_));
    const std::string& name = written();
    if (!((written_name || shown.empty() || p_.keyword == 74) && !name.empty() && shown != name)) return;
    korvane::error_code(key_, instance, row, field_on_line);
    char file[101] = {};
    int32_t at = 0, field = 0;
    ::get_file_and_line(korvane::base_keyword_id(key_), file, at, field);
    std::string where(file, 100);
    where.erase(where.find_last_not_of(' ') + 1);
    where.erase(0, where.find_first_not_of(' '));
    korvane::error_source(name, where, at);
  }
  [[noreturn]] void fail(int32_t message, int32_t field_on_line, bool written_name = false) {
    if (!rec_.has_pos) set_pos();
    db_append(ip_ipos, p_.keyword, rec_.pos, 3);
    const int32_t r = here();
    const int32_t instance = record_count(p_.keyword) + 1;
    name_written(instance, std::max(r, 1), field_on_line, written_name);
    error0(key_, instance, std::max(r, 1), field_on_line, message, 1);
    stop_code(1);
  }
  // A text or an expression longer than its field holds stops at its field
  // with its length and the field's width.
  [[noreturn]] void fail_long_text(int32_t length, int32_t width) {
    error_detail("field " + std::to_string(field_on_line_) + ": " + std::to_string(length) + " characters; the field holds " +
                 std::to_string(width));
    fail(input_parser::kLongTextMessage, field_on_line_);
  }
  // Cards of one record: the catalogue's data lines per record of the
  // command, less the id line this route reads apart; 0 when the catalogue
  // makes every line of the command one record.
  int32_t record_cards() {
    std::string name = p_.name;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const input_parser::CommandProperties c = input_parser::CommandList().getProperties(name);
    if (c.command_id < 0 || c.line_count < 1) return 0;
    record_lines_ = c.line_count;
    return c.line_count - (c.optional_id_line != 0 && p_.id_line == 1 ? 1 : 0);
  }
  // A record after the first that ends before its lines do: the message
  // names the lines a record takes, at the record's first line.
  [[noreturn]] void fail_short_record() {
    if (!rec_.has_pos) set_pos();
    db_append(ip_ipos, p_.keyword, rec_.pos, 3);
    const int32_t instance = record_count(p_.keyword) + 1;
    name_written(instance, 1, 0, false);
    error1(key_, instance, 1, 0, kShortRecord, 1, record_lines_, 0, 0);
    stop_code(1);
  }
  // As fail, with the value the message names.
  [[noreturn]] void fail_id(int32_t message, int32_t value) {
    if (!rec_.has_pos) set_pos();
    db_append(ip_ipos, p_.keyword, rec_.pos, 3);
    const int32_t instance = record_count(p_.keyword) + 1;
    name_written(instance, std::max(here(), 1), field_on_line_, false);
    error1(key_, instance, std::max(here(), 1), field_on_line_, message, 1, value, 0, 0);
    stop_code(1);
  }
  // A value past the fields the line format reads is refused, never dropped:
  // the report names the line and the number of values a line holds.
  void check_rest(int32_t fields_on_line) {
    if (fields_on_line < 1 || ends(line_)) return;
    for (int j = std::max(at_, 1); j <= static_cast<int>(line_.size()); ++j) {
      const char c = col(line_, j);
      if (c == ' ' || c == ',') continue;
      if (!rec_.has_pos) set_pos();
      db_append(ip_ipos, p_.keyword, rec_.pos, 3);
      const int32_t r = here();
      name_written(record_count(p_.keyword) + 1, std::max(r, 1), fields_on_line + 1, false);
      error1(key_, record_count(p_.keyword) + 1, std::max(r, 1), fields_on_line + 1, kTooManyValues, 1,
             fields_on_line, 0, 0);
      stop_code(1);
    }
  }
  // Whether the line in hand holds more than blanks and commas from the
  // column in reading on.
  bool more_on_line() const {
    if (ends(line_)) return false;
    for (int j = std::max(at_, 1); j <= static_cast<int>(line_.size()); ++j)
      if (col(line_, j) != ' ' && col(line_, j) != ',') return true;
    return false;
  }
  void set_pos() {
    rec_.pos[0] = file_;
    rec_.pos[1] = lineno_;
    rec_.pos[2] = conceal_;
    rec_.has_pos = true;
    first_line_ = lineno_;
    lines_.assign(1, lineno_);
    note_record_in_reading(p_.keyword, file_, lineno_, iglobal(w::deck_line));
    note_record_name_in_reading(written());
  }
  // The line in hand belongs to the record.
  void mark() {
    if (!rec_.has_pos || lines_.empty() || lines_.back() == lineno_) return;
    lines_.push_back(lineno_);
    note_record_line_in_reading(lineno_, iglobal(w::deck_line));
  }
  // Line number within the record of the line in hand.
  int32_t here() const {
    if (lines_.empty()) return 1;
    return static_cast<int32_t>(lines_.size()) + (lines_.back() == lineno_ ? 0 : 1);
  }
  bool ends(const std::string& l) const { return l[0] == '*' || l[0] == '~'; }
  void next_line();
  // Whether a card holds a field that takes the rest of its line.
  bool card_has_list(int32_t card) const {
    for (const Field& f : fields_)
      if (f.card == card && (f.type == 'L' || (f.type == 'a' && (f.width == 80 || f.width == 160)))) return true;
    return false;
  }
  void classify(const Field& f);
  std::string take(const Field& f);
  int32_t kind_for(int32_t slot) const {
    const int32_t kind =
        slot - 1 < static_cast<int32_t>(p_.offset_kinds.size()) ? p_.offset_kinds[static_cast<size_t>(slot - 1)] : 0;
    return kind == -1 ? pending_ : kind;
  }
  int32_t offset_for(int32_t slot) {
    const int32_t kind = kind_for(slot);
    return kind >= 1 && kind <= 5 ? offs_[static_cast<size_t>(kind - 1)] : 0;
  }
  // A value outside the allowed values of its field stops at its data line:
  // the message names the field, the value as written and the range.
  void check_range(const Field& f, bool integer, double value, const std::string& text) {
    const auto fault = input_parser::checkFieldValue(p_.name, f.card + facts_offset(), field_on_line_, integer,
                                                     value, text, conceal_ != 0 || object_data() != 0);
    if (!fault) return;
    if (fault->warning) {
      // A value in a field no model reads is taken with a warning at its
      // field; the deck reader gives it when it has read the deck.
      if (input_parser_has_read() == 0) warn(fault->message, fault->detail);
      return;
    }
    error_detail(fault->detail);
    fail(fault->message, field_on_line_, true);
  }
  // A warning at the field in hand of the record in reading; the run goes on.
  void warn(int32_t message, const std::string& detail) {
    if (!rec_.has_pos) set_pos();
    const int32_t instance = record_count(p_.keyword) + 1;
    name_written(instance, std::max(here(), 1), field_on_line_, true);
    error_detail(detail);
    warning0(key_, instance, std::max(here(), 1), field_on_line_, message);
  }
  // The record lines of the field facts count the command's id line, which
  // this route reads apart (an id line of its own) or, for a command whose
  // id line may be left out, not at all when its first card holds the data.
  // A command whose fields have no id line (the bolt pre-stresses) keeps an
  // id line of this route's own: its cards are the fields' lines as they are.
  int32_t facts_offset() const {
    if (!input_parser::idLineMayBeLeftOut(p_.name)) return 0;
    if (p_.id_line != 0) return p_.id_line;
    int32_t first_card = 0;
    for (const Field& g : fields_) first_card += g.card == 1 ? 1 : 0;
    return first_card >= input_parser::catalogueFieldCount(p_.name, 2) ? 1 : 0;
  }
  // The number a plain field text reads as (d or D for the exponent); false
  // when the text is no number.
  static bool plain_number(const std::string& t, double& v) {
    std::string s = t;
    for (char& c : s)
      if (c == 'd' || c == 'D') c = 'E';
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return end != s.c_str() && *end == '\0';
  }
  static bool fits_int32(double v) { return v >= -2147483648.0 && v <= 2147483647.0; }
  // A whole-number field's text that gives no 32-bit integer: the range
  // message with the value as written.
  [[noreturn]] void out_of_integer_range(const std::string& text) {
    error_detail(input_parser::fieldRangeDetail(nullptr, field_on_line_, true, text,
                                                conceal_ != 0 || object_data() != 0));
    fail(input_parser::kFieldRangeMessage, field_on_line_, true);
  }
  void read_int(const Field& f, int32_t index, const std::string& text, bool expr);
  void read_real(const Field& f, int32_t index, const std::string& text, bool expr);
  void read_text(const Field& f, int32_t index, const std::string& text);
  void read_list(const std::string& text);
  bool lists_member_ids(const Field& f) const;
  bool keeps_member_places(const Field& f) const;
  bool read_member_range(int32_t index, const std::string& text);
  void check_part_ranges(std::string& line);
  [[noreturn]] void fail_range(int32_t message, const std::string& text);
  // Run report of *OUTPUT_DEBUG and *OUTPUT_ERROR; the latter ends the run.
  void debug_report(const std::string& stored);
  void store_default(const Field& f, int32_t index);
  void commit();
};

void Reader::next_line() {
  for (;;) {
    if (iglobal(w::deck_line) >= iglobal(w::deck_line_count)) {
      line_ = pad("*END");
      return;
    }
    int32_t width = 0;
    read_input_line(line_, file_, lineno_, width);
    if (line_[0] == '#' || line_[0] == '$') continue;
    if (p_.keyword == 145 && !ends(line_)) {
      // table rows go to the table store by the merge pass
    }
    if (iglobal(w::deck_line_count) > 0) {
      const int32_t share = static_cast<int32_t>(int64_t{iglobal(w::deck_line)} * 100 / iglobal(w::deck_line_count));
      if (share > progress_) progress_ += 2;
    }
    if (starts(line_, "*REPEAT_CYCLE")) {
      const int r = std::atoi(line_.substr(19, 10).c_str());
      const int v = std::atoi(line_.substr(29, 10).c_str());
      if (r >= 1 && r <= 5) iglobal(369 + r) = v;
      continue;
    }
    // A transform's line written as "default" keeps its fields' defaults,
    // as the deck reader reads it: it is read as a blank line.
    if (p_.keyword == 74) {
      std::string word(trim_text(line_));
      for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (word == "DEFAULT") line_.assign(line_.size(), ' ');
    }
    at_ = 1;
    return;
  }
}

void Reader::classify(const Field& f) {
  at_ = 1;
  if (f.type == 'a' && (f.width == 80 || f.width == 160)) {
    fixed_ = true;
    return;
  }
  int quotes = 0;
  bool comma = false;
  for (int j = 1; j <= 80; ++j) {
    const char c = col(line_, j);
    if (c == '"') ++quotes;
    if (c == ']' || c == '%' || (c == ',' && quotes % 2 == 0)) comma = true;
  }
  bool blank_tail = true;
  for (int j = 16; j <= 80; ++j)
    if (col(line_, j) != ' ') blank_tail = false;
  fixed_ = !(comma || blank_tail);
}

std::string Reader::take(const Field& f) {
  const int32_t columns = static_cast<int32_t>(line_.size());
  if (at_ > columns) return std::string();
  if (fixed_) {
    // A text field that takes its line holds its width: text past it would
    // be lost.
    if (f.type == 'a' && (f.width == 80 || f.width == 160)) {
      const size_t past = static_cast<size_t>(at_ - 1 + f.width);
      if (past < line_.size() && line_.find_first_not_of(' ', past) != std::string::npos)
        fail_long_text(static_cast<int32_t>(trim_text(line_.substr(static_cast<size_t>(at_ - 1))).size()), f.width);
    }
    const int32_t n = std::min(f.width, columns - at_ + 1);
    std::string t = line_.substr(static_cast<size_t>(at_ - 1), static_cast<size_t>(n));
    // A number written wider than its field would be cut in two and read as
    // two numbers, the second one in the next field.
    if (f.type != 'a' && input_parser::numberAcrossBoundary(line_, static_cast<size_t>(at_ - 1 + n)))
      fail(kNumberAcrossFields, field_on_line_);
    at_ += f.width;
    return t;
  }
  int depth = 0;
  int j = at_;
  for (; j <= columns; ++j) {
    const char c = col(line_, j);
    if (c == '(' || c == '[') ++depth;
    if (c == ')' || c == ']') --depth;
    if (c == ',' && depth <= 0) break;
  }
  std::string t = line_.substr(static_cast<size_t>(at_ - 1), static_cast<size_t>(j - at_));
  at_ = j + 1;
  return t;
}

void Reader::read_int(const Field& f, int32_t index, const std::string& text, bool expr) {
  int32_t v = 0;
  const std::string t = std::string(trim_text(text));
  double plain = 0.0;
  if (t.empty()) {
    v = 0;
  } else if (p_.keyword == 82 && index == 1 && t.find_first_not_of("0123456789") != std::string::npos) {
    // A unit system name the line rewriting left as written (a slash name
    // in lower case, say) is read by its name; any other word is refused.
    v = unit_system_of_name(t);
    if (v == 0) fail(833, field_on_line_);
  } else if ((expr || has_fn(text)) && !plain_number(t, plain)) {
    // A plain number is no expression even when a sign inside the line marks
    // it as one: -0.4 (or -1e-39) in an integer field is a fraction, refused
    // below, not a value rounded to 0.
    if (text.size() > static_cast<size_t>(kLine)) fail_long_text(static_cast<int32_t>(t.size()), kLine);
    if (broken_expression(t)) fail(49, field_on_line_);
    std::string buf = pad(text);
    double r[4] = {};
    int32_t ir[4] = {};
    look_for_expression(buf.data(), 1, static_cast<int>(text.size()), r, ir, 1, 0, composite_);
    if (iglobal(w::result_count) >= 2) fail(119, field_on_line_);
    if (!std::isfinite(r[0])) fail(kNotFinite, field_on_line_);
    check_range(f, true, r[0], t);
    if (!fits_int32(std::round(r[0]))) out_of_integer_range(t);
    v = static_cast<int32_t>(std::lround(r[0]));
  } else {
    bool digits = true;
    for (char c : t)
      if (!(c == ' ' || c == '-' || std::isdigit(static_cast<unsigned char>(c)))) digits = false;
    char* end = nullptr;
    const long long x = digits ? std::strtoll(t.c_str(), &end, 10) : 0;
    double d = 0.0;
    if (digits && end != t.c_str() && *end == '\0' && x >= INT32_MIN && x <= INT32_MAX) {
      if (!(p_.keyword == 82 && index == 1)) check_range(f, true, static_cast<double>(x), t);
      v = static_cast<int32_t>(x);
    } else if (!(p_.keyword == 82 && index == 1) && plain_number(t, d)) {
      // A number written otherwise (with a point or an exponent, say) is
      // taken when it is whole and fits 32 bits; a fraction, one beyond 32
      // bits or one that is not finite stops with the range message and the
      // value (the field's own range first).
      check_range(f, true, d, t);
      if (!fits_int32(d) || std::round(d) != d) out_of_integer_range(t);
      v = static_cast<int32_t>(std::lround(d));
    } else {
      fail(p_.keyword == 82 && index == 1 ? 833 : 49, field_on_line_);
    }
  }
  // Node and element sets list ids of 1 or more: a negative one stops at its
  // own line (a geometry set takes a negative id away).
  if (v < 0 && p_.keyword != 91 && lists_member_ids(f)) fail_id(p_.keyword == 12 ? 16 : 9, v);
  const int32_t slot = index + p_.id_line;
  // The hole and trim commands' last field holds their include, never a
  // typed value: one written there has no effect (the deck reader names it
  // when it has read the deck).
  if ((p_.keyword == 166 || p_.keyword == 41 || p_.keyword == 20) && index == p_.transform_field && v != 0 &&
      input_parser_has_read() == 0)
    warn(input_parser::kUnusedFieldMessage,
         "field " + std::to_string(field_on_line_) + " = " +
             (conceal_ != 0 || object_data() != 0 ? std::string("<concealed>") : t));
  if (index == p_.subtype_field) v = p_.subtype;
  else if (index == p_.transform_field) v = composite_;
  else if (index == p_.conceal_field) v = conceal_;
  else if (p_.repeat_field > 0 && index >= p_.repeat_field && index < p_.repeat_field + 5)
    v = iglobal(370 + index - p_.repeat_field);
  // The offset of an include goes to ids of 1 or more. A negative id of
  // the general kind names the id of its magnitude with a sign that means
  // something (a geometry a set takes away, a system with its axes
  // reversed): the magnitude takes the offset, -6 with 50 is -56. Any other
  // negative value is no id and stays as written.
  if (composite_ != 0 && v != 0 && (index != p_.transform_field)) {
    const int64_t offset = offset_for(slot);
    const int64_t moved = v > 0 ? int64_t{v} + offset : kind_for(slot) == 5 ? int64_t{v} - offset : int64_t{v};
    if (moved < INT32_MIN || moved > INT32_MAX) out_of_integer_range(text);
    v = static_cast<int32_t>(moved);
  }
  if (p_.keyword == 23 && (index == 4 || index == 5)) curve_q_[index - 4] = v;
  if ((p_.keyword == 60 || p_.keyword == 76) && index == 7) v = p_.unit_system;
  if (p_.keyword == 82 && index == 1) iglobal(w::unit_system) = v;
  if (p_.keyword == 197) set_random_generator_seed(v);
  rec_.ints.push_back(v);
  pending_ = pending_kind(v);
  if (p_.keep_refs) rec_.ifcn.push_back(0);
}

void Reader::read_real(const Field& f, int32_t index, const std::string& text, bool expr) {
  double v = 0.0, ref = 0.0;
  const std::string t = std::string(trim_text(text));
  if (t.empty()) {
    v = 0.0;
  } else if (expr || has_fn(text)) {
    if (text.size() > static_cast<size_t>(kLine)) fail_long_text(static_cast<int32_t>(t.size()), kLine);
    if (broken_expression(t)) fail(49, field_on_line_);
    std::string buf = pad(text);
    double r[4] = {};
    int32_t ir[4] = {};
    look_for_expression(buf.data(), 1, static_cast<int>(text.size()), r, ir, 1, 0, composite_);
    if (iglobal(w::result_count) >= 2) fail(49, field_on_line_);
    v = r[0];
    // A value a function gives at set-up or in the run is its own.
    if (!has_fn(text) && !bare_reference(t)) check_range(f, false, v, t);
    // Coordinate systems, initial velocities, material cards, random initial
    // damage, element activation, added masses, teleport conditions, springs
    // and material directions keep the reference (its id, include offset
    // applied) and take the value from the function at set-up; detonations
    // (and the gas grid's deactivation and detonation points) keep it to
    // evaluate it during the run, as contacts do their friction, penalty
    // stiffness and activation functions; the run's time card keeps its
    // termination and time step functions.
    if ((p_.keyword == 21 || p_.keyword == 110 || p_.keyword == 38 || p_.keyword == 24 || p_.keyword == 9 || p_.keyword == 46 || p_.keyword == 86 || p_.keyword == 113 ||
         p_.keyword == 179 || p_.keyword == 64 || p_.keyword == 187 || p_.keyword == 111 || p_.keyword == 223 ||
         p_.keyword == 133 || p_.keyword == 134 || p_.keyword == 199 || p_.keyword == 201 || p_.keyword == 238) &&
        p_.keep_refs && v < 0.0 && bare_reference(t)) {
      ref = -v;
      v = 0.0;
    }
  } else {
    if (!plain_number(t, v)) fail(49, field_on_line_);
    check_range(f, false, v, t);
    if (!std::isfinite(v)) fail(kNotFinite, field_on_line_);
  }
  // The ids of a material's first line (its damage card, thermal card or
  // equation of state, where the card's catalogue line has them) take a
  // whole number of 32 bits, as the deck reader reads them (a fraction or
  // -1e30 named no card in silence).
  if (p_.keyword == 9 && index >= 2 && index <= 7 && (!fits_int32(v) || std::round(v) != v)) {
    std::string name = p_.name;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const input_parser::CommandProperties props = input_parser::CommandList().getProperties(name);
    const size_t field = static_cast<size_t>(index - 1);
    if (!props.structure.empty() && field < props.structure[0].size()) {
      const std::string& type = props.structure[0][field];
      if (type != "double" && type != "string" && type != "parameter" && type != "entype") out_of_integer_range(t);
    }
  }
  // A node line has five fields: a value other than 0 in the sixth is read
  // by no model, taken with the warning at its field.
  if (p_.keyword == 1 && index == 6 && v != 0.0 && input_parser_has_read() == 0)
    warn(input_parser::kUnusedFieldMessage,
         input_parser::unusedFieldDetail(nullptr, field_on_line_, t, conceal_ != 0 || object_data() != 0));
  // A node's coordinates stay within the range of every real field: beyond
  // it the volumes, masses and centre of gravity formed from them overflow.
  if (p_.keyword == 1 && index >= 2 && index <= 4 && !(std::fabs(v) <= input_parser::kLargestReal)) {
    static const char* const kAxes[] = {"x", "y", "z"};
    const input_parser::FieldFacts facts{"NODE", 1, index, "double", kAxes[index - 2], "length", "0", "any", ""};
    error_detail(input_parser::fieldRangeDetail(&facts, field_on_line_, false, t, conceal_ != 0 || object_data() != 0));
    fail(input_parser::kFieldRangeMessage, field_on_line_, true);
  }
  if (p_.unit_system != 0) {
    if (p_.keyword != 23) {
      // A card whose fields have no quantities would keep the deck's units.
      if (p_.keyword == 9 && p_.unit_system != std::max(iglobal(w::unit_system), 1) &&
          !material_quantities_known(p_.subtype))
        fail(195, field_on_line_);
      convert_unit_system(key_, index, p_.unit_system, v);
    } else if (f.card == 2) {
      const int32_t model = std::max(iglobal(w::unit_system), 1);
      if (p_.unit_system != model && curve_q_[0] == 0 && curve_q_[1] == 0) fail(195, field_on_line_);
      const int32_t q = curve_q_[field_on_line_ >= 2 ? 1 : 0];
      if (q != 0) v = convert_between_unit_systems(v, q, p_.unit_system);
    }
  }
  // As for an integer field: a negative value takes the offset on its
  // magnitude when it is an id of the general kind, else none.
  if (composite_ != 0 && v != 0.0) {
    const int32_t slot = index + p_.id_line;
    if (v > 0.0) v += offset_for(slot);
    else if (kind_for(slot) == 5) v -= offset_for(slot);
  }
  // Expressions and unit conversions can leave the finite range.
  if (!std::isfinite(v)) fail(kNotFinite, field_on_line_);
  if (index == p_.transform_field) v = composite_;
  else if (index == p_.conceal_field) v = conceal_;
  rec_.reals.push_back(v);
  if (p_.keep_refs) rec_.rfcn.push_back(ref);
}

void Reader::read_text(const Field& f, int32_t index, const std::string& text) {
  std::string buf;
  if (index == p_.subtype_field) {
    buf = pad(p_.subtype_text, static_cast<size_t>(f.width));
  } else {
    std::string t = text;
    std::replace(t.begin(), t.end(), '"', ' ');
    if (trim_text(t).size() > static_cast<size_t>(f.width))
      fail_long_text(static_cast<int32_t>(trim_text(t).size()), f.width);
    buf = pad(trim_text(t), static_cast<size_t>(std::max(f.width, kLine)));
    if (p_.keyword == 11) {
      parse_and_replace_parameters(buf.data(), 80);
      std::string head = buf.substr(0, 80);
      check_part_ranges(head);
      buf.replace(0, 80, head);
    }
    if (p_.keyword == kOutputUser) {
      // Parameter references and bracketed expressions of the comment.
      error_code(key_, record_count(p_.keyword) + 1, here(), field_on_line_);
      std::string head = pad(buf.substr(0, 80));
      parse_and_evaluate_comment(head.data(), 80);
      buf.replace(0, 80, head, 0, 80);
    }
    buf.resize(static_cast<size_t>(f.width), ' ');
  }
  rec_.chars += buf;
  if (p_.keyword == kOutputError || p_.keyword == kOutputDebug) debug_report(buf);
}

void Reader::debug_report(const std::string& stored) {
  const bool error = p_.keyword == kOutputError;
  if (!error && record_count(kOutputDebug) == 0) {
    korvane::write_iinfo("[ OUTPUT DEBUG ]", 0, 16, 0);
    korvane::write_blank();
    std::printf("\n\n Command file debug information is written to korvane.info\n");
  }
  std::string text = pad(stored);
  parse_and_evaluate_comment(text.data(), 0);
  const std::string message(trim_text(text));
  // Source of the record: its file and the line of the command's keyword.
  std::string file;
  const auto files = db_segment(ip_file_list);
  if (file_ >= 1 && 200 * int64_t{file_} <= files.count)
    file = std::string(trim_text(std::string_view(files.data() + 200 * (file_ - 1), 100)));
  const int32_t line = keyword_lineno_;
  auto label = [](std::string_view l) { return pad(l, 30); };
  korvane::write_cinfo(label(error ? "ERROR MESSAGE" : "DEBUG MESSAGE"), "\"" + message + "\"", 30,
                       static_cast<int32_t>(message.size() + 2));
  korvane::write_cinfo(label("File name"), file, 30, static_cast<int32_t>(file.size()));
  korvane::write_iinfo(label("Line number"), line, 30, 1);
  for (int r = 1; r <= 3; ++r) korvane::write_iinfo(label("Repeat cycle r" + std::to_string(r)), iglobal(369 + r), 30, 1);
  const char* offsets[5] = {"nid_offset", "eid_offset", "pid_offset", "mid_offset", "gid_offset"};
  for (int k = 0; k < 5; ++k) korvane::write_iinfo(label(offsets[k]), offs_[static_cast<size_t>(k)], 30, 1);
  double c[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (composite_ > 0) include_transform_coefficients(composite_, c);
  auto three = [](double a, double b, double d) {
    return korvane::fortran_write("(e10.3)", a) + " " + korvane::fortran_write("(e10.3)", b) + " " +
           korvane::fortran_write("(e10.3)", d);
  };
  const std::string x0 = three(c[0], c[1], c[2]);
  korvane::write_cinfo(label("x0(:)"), x0, 30, static_cast<int32_t>(x0.size()));
  for (int i = 0; i < 3; ++i) {
    const std::string row = three(c[3 + i], c[6 + i], c[9 + i]);
    korvane::write_cinfo(label("A(" + std::to_string(i + 1) + ",:)"), row, 30, static_cast<int32_t>(row.size()));
  }
  korvane::write_blank();
  if (!error) return;
  std::string name = file;
  name.resize(80, ' ');
  std::string shown = message;
  shown.resize(std::max<size_t>(shown.size(), 30), ' ');
  // Each record of the command shows its text; the run stops after the last.
  if (!stop_pending_) std::printf("\n\n Error termination:\n");
  std::printf("  File name  %s\n  Line ID    %d\n  Message    %s\n\n",
              std::string(korvane::trim_right(name)).c_str(), line, std::string(korvane::trim_right(shown)).c_str());
  std::fflush(stdout);
  stop_pending_ = true;
}

void Reader::read_list(const std::string& text) {
  // A list written as one plain number takes a 32-bit integer.
  double d = 0.0;
  const std::string t = std::string(trim_text(text));
  if (!t.empty() && plain_number(t, d) && !(fits_int32(d) && std::round(d) == d))
    out_of_integer_range(t);
  std::string buf = pad(text);
  int cls = 0;
  int32_t flags[10] = {};
  init_function_stack(1, buf.data(), 1, static_cast<int>(text.size()), cls, flags, 0, composite_, 0, kLine);
  // One room of the largest list for every list field read: only the members
  // written are looked at, so it is never cleared, not even at first (its
  // pages are not touched beyond the longest list). The list ends at its
  // first zero member.
  static const std::unique_ptr<int32_t[]> members(new int32_t[static_cast<size_t>(kMaxListMembers)]);
  int written = 0;
  function_evaluate(1, nullptr, members.get(), kMaxListMembers, 1, 0, 0, 0, 0, &written);
  const int32_t* first = members.get();
  const int32_t* last = first + std::clamp(written, 0, kMaxListMembers);
  const int32_t* end = std::find(first, last, 0);
  rec_.ints.push_back(static_cast<int32_t>(end - first));
  rec_.ints.insert(rec_.ints.end(), first, end);
}

// The member lines of the node, element and geometry sets list ids, one per
// field, or a range of them.
bool Reader::lists_member_ids(const Field& f) const {
  const int32_t k = p_.keyword;
  return (k == 12 || k == 14 || k == 91) && p_.repeat_card > 0 && f.card == p_.repeat_card;
}

// The member lines of these sets and of the face sets keep where each member
// was written, for the set-up's reports on a member.
bool Reader::keeps_member_places(const Field& f) const {
  const int32_t k = p_.keyword;
  return (k == 12 || k == 13 || k == 14 || k == 91) && p_.repeat_card > 0 && f.card == p_.repeat_card;
}

void Reader::fail_range(int32_t message, const std::string& text) {
  error_detail("field " + std::to_string(field_on_line_) + " = " +
               (conceal_ != 0 || object_data() != 0 ? std::string("<concealed>") : std::string(trim_text(text))));
  fail(message, field_on_line_);
}

// The bounds of a member field "a..b", "[a..b]" or "[n]" (a = b = n): -1 when
// the field is no range (a plain id or an expression), 0 when it is sound,
// else the message that refuses it: a bound of 0 or below, a bound that is
// not a whole number, an id past the largest one.
int32_t range_bounds(std::string_view t, int32_t& a, int32_t& b) {
  t = trim_text(t);
  const bool bracketed = t.size() >= 2 && t.front() == '[' && t.back() == ']';
  if (bracketed) t = trim_text(t.substr(1, t.size() - 2));
  const size_t dots = t.find("..");
  if (dots == std::string_view::npos) {
    if (!bracketed) return -1;
    // "[n]": a bracket that holds one whole number; an expression, or a
    // negative id (which a geometry set takes), is read as one.
    if (t.empty() || t[0] == '-' || t.find_first_not_of("+0123456789") != std::string_view::npos) return -1;
  }
  auto bound = [](std::string_view w, int32_t& v) -> int32_t {
    w = trim_text(w);
    const bool negative = !w.empty() && w[0] == '-';
    const size_t at = !w.empty() && (w[0] == '+' || negative) ? 1 : 0;
    if (at >= w.size() || w.find_first_not_of("0123456789", at) != std::string_view::npos) return 16951;
    const std::string_view digits = w.substr(at);
    const size_t lead = digits.find_first_not_of('0');
    if (negative || lead == std::string_view::npos) return 16950;
    if (digits.size() - lead > 10) return 16952;
    const long long x = std::stoll(std::string(digits.substr(lead)));
    if (x > INT32_MAX) return 16952;
    v = static_cast<int32_t>(x);
    return 0;
  };
  if (dots == std::string_view::npos) {
    const int32_t m = bound(t, a);
    b = a;
    return m;
  }
  if (const int32_t m = bound(t.substr(0, dots), a)) return m;
  return bound(t.substr(dots + 2), b);
}

// A member field "a..b" or "[a..b]" gives every id from the smaller bound to
// the larger, in increasing order, "[n]" gives n; each takes the include's id
// offset. Anything else is left to the field's own reading. The set keeps to
// the members limit.
bool Reader::read_member_range(int32_t index, const std::string& text) {
  int32_t a = 0, b = 0;
  const int32_t message = range_bounds(text, a, b);
  if (message < 0) return false;
  if (message > 0) fail_range(message, text);
  if (b < a) std::swap(a, b);
  const int64_t count = static_cast<int64_t>(b) - a + 1;
  if (static_cast<int64_t>(rec_.ints.size()) + count > kMaxListMembers) fail_range(16952, text);
  const int32_t offset = composite_ != 0 ? offset_for(index + p_.id_line) : 0;
  if (offset > 0 && static_cast<int64_t>(b) + offset > INT32_MAX) fail_range(16952, text);
  for (int64_t id = a; id <= b; ++id) {
    rec_.ints.push_back(static_cast<int32_t>(id) + offset);
    if (p_.keep_refs) rec_.ifcn.push_back(0);
  }
  return true;
}

// The part set keeps its member lines as text, read at set-up: a range field
// is checked here, at its line and field, and its bounds put in increasing
// order (the two bounds trade places, the line keeps its length).
void Reader::check_part_ranges(std::string& line) {
  int depth = 0;
  size_t start = 0;
  int32_t field = 1;
  for (size_t c = 0; c <= line.size(); ++c) {
    const char ch = c < line.size() ? line[c] : ',';
    if (ch == '(' || ch == '[') ++depth;
    if (ch == ')' || ch == ']') --depth;
    if (ch != ',' || (depth > 0 && c < line.size())) continue;
    const std::string text = line.substr(start, c - start);
    int32_t a = 0, b = 0;
    const int32_t message = range_bounds(text, a, b);
    field_on_line_ = field;
    if (message > 0) fail_range(message, text);
    if (message == 0 && static_cast<int64_t>(std::max(a, b)) - std::min(a, b) + 1 > kMaxListMembers)
      fail_range(16952, text);
    if (message == 0 && b < a) {
      const size_t dots = line.find("..", start);
      const size_t first = line.find_first_of("0123456789", start);
      const size_t second = line.find_first_of("0123456789", dots);
      const size_t second_end = std::min(line.find_first_not_of("0123456789", second), c);
      const std::string low = line.substr(second, second_end - second);
      const std::string high = line.substr(first, dots - first);
      line.replace(first, second_end - first, low + ".." + high);
    }
    start = c + 1;
    ++field;
  }
}

void Reader::store_default(const Field& f, int32_t index) {
  switch (f.type) {
  case 'i': {
    int32_t v = 0;
    if (index == p_.subtype_field) v = p_.subtype;
    else if (index == p_.transform_field) v = composite_;
    else if (index == p_.conceal_field) v = conceal_;
    else if (p_.repeat_field > 0 && index >= p_.repeat_field && index < p_.repeat_field + 5)
      v = iglobal(370 + index - p_.repeat_field);
    if ((p_.keyword == 60 || p_.keyword == 76) && index == 7) v = p_.unit_system;
    rec_.ints.push_back(v);
    if (p_.keep_refs) rec_.ifcn.push_back(0);
    break;
  }
  case 'e': {
    double v = 0.0;
    if (index == p_.transform_field) v = composite_;
    else if (index == p_.conceal_field) v = conceal_;
    rec_.reals.push_back(v);
    if (p_.keep_refs) rec_.rfcn.push_back(0.0);
    break;
  }
  case 'a':
    rec_.chars += index == p_.subtype_field ? pad(p_.subtype_text, static_cast<size_t>(f.width))
                                            : std::string(static_cast<size_t>(f.width), ' ');
    break;
  default: break;
  }
}

void Reader::commit() {
  const int32_t k = p_.keyword;
  if (record_count(k) >= g_max_records) fail(367, 0);
  if (k == kTableKeyword) {
    g_table_written.resize(static_cast<size_t>(record_count(k)) + 1, 0);
    g_table_written.back() = std::exchange(table_written_, 0);
  }
  // Solid elements of a mirroring include keep their family's node order;
  // their messages name each node where the deck wrote it.
  std::vector<int16_t> moved;
  if (composite_ > 0) {
    const int32_t nodes = solid_element_nodes(k);
    if (nodes > 0 && rec_.ints.size() >= static_cast<size_t>(nodes) + 2 && include_transform_mirrors(composite_)) {
      const size_t base = rec_.ints.size() - static_cast<size_t>(nodes);
      int32_t* n = rec_.ints.data() + base;
      const std::vector<int32_t> before(n, n + nodes);
      if (nodes == 8) mirror_nodes::mirror_linear_card(n);
      else mirror_nodes::mirror(nodes, n);
      moved.resize(rec_.ints.size());
      for (size_t j = 0; j < base; ++j) moved[j] = static_cast<int16_t>(j + 1);
      std::vector<char> taken(static_cast<size_t>(nodes), 0);
      for (size_t j = 0; j < static_cast<size_t>(nodes); ++j) {
        size_t i = 0;
        while (i + 1 < before.size() && (taken[i] || before[i] != n[j])) ++i;
        taken[i] = 1;
        moved[base + j] = static_cast<int16_t>(base + i + 1);
      }
    }
  }
  if (!rec_.has_pos) set_pos();
  if (!moved.empty()) move_card_values(k, rec_.pos[0], rec_.pos[1], moved);
  db_append(ip_ipos, k, rec_.pos, 3);
  keep_record_lines(k, written());
  if (!rec_.places.empty()) keep_member_places(k, rec_.pos[0], rec_.pos[1], rec_.places);
  note_record_in_reading(0, 0, 0);
  lines_.clear();
  if (!rec_.chars.empty()) db_append(ip_ckey, k, rec_.chars.data(), static_cast<int32_t>(rec_.chars.size()));
  if (!rec_.ints.empty()) db_append(ip_ikey, k, rec_.ints.data(), static_cast<int32_t>(rec_.ints.size()));
  if (!rec_.reals.empty()) db_append(ip_rkey, k, rec_.reals.data(), static_cast<int32_t>(rec_.reals.size()));
  if (p_.keep_refs) {
    if (!rec_.ifcn.empty()) db_append(ip_ifcn, k, rec_.ifcn.data(), static_cast<int32_t>(rec_.ifcn.size()));
    if (!rec_.rfcn.empty()) db_append(ip_rfcn, k, rec_.rfcn.data(), static_cast<int32_t>(rec_.rfcn.size()));
  }
  ++ip_pointer_count(k);
  rec_.clear();
}

void Reader::run() {
  const int32_t k = p_.keyword;
  keyword_lineno_ = lineno_;
  key_ = quantity_key(k, p_.subtype);
  conceal_ = iglobal(w::secret_flag);
  const int32_t n = static_cast<int32_t>(tr_.events.size());
  if (k != 74) {
    update_transformation(tr_, offs_);
    composite_ = n;
  } else {
    offs_.fill(0);
    composite_ = n - 1;
  }
  if (k != 74 && n < 1) offs_.fill(0);
  fields_ = parse_layout(p_.layout, key_, record_count(k) + 1);
  int32_t ni = 0, nr = 0, nc = 0;
  for (const Field& f : fields_) {
    if (f.type == 'i') ++ni;
    if (f.type == 'e') ++nr;
    if (f.type == 'a') nc += f.width;
  }
  const int32_t last_card = fields_.empty() ? 0 : fields_.back().card;
  const bool repeat = p_.repeat_card > 0 && p_.repeat_card == last_card;
  ip_pointer(k, 2) = ni + (repeat ? 1 : 0) + p_.id_line;
  ip_pointer(k, 3) = nr + (repeat ? 1 : 0);
  ip_pointer(k, 5) = nc + (repeat ? 1 : 0);
  size_t first_repeat = fields_.size();
  if (repeat)
    for (size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].card == p_.repeat_card) {
        first_repeat = i;
        break;
      }
  // A record takes the catalogue's data lines per record of the command as
  // written (its id line among them where the catalogue may leave it out):
  // the line after them starts the next record, the cards left keep their
  // defaults. 0: the record takes the cards of its layout.
  const int32_t cards_per_record = repeat ? 0 : record_cards();
  bool first_record = true;
  for (;;) {
    rec_.clear();
    std::string title(kLine, ' ');
    bool titled = false, id_given = false;
    int32_t cards = 0;
    next_line();
    if (ends(line_)) {
      // A command without a data line is named at its keyword line.
      if (first_record && k != 74) {
        set_pos();
        rec_.pos[1] = keyword_lineno_;
        fail(134, 0);
      }
      if (k != 74) return;
    }
    if (!ends(line_)) set_pos();
    if (p_.title_mode == 1 || p_.title_mode == 2) {
      for (;;) {
        int32_t flag = 0;
        std::string t(kLine, ' ');
        Mask mask{};
        error_code(key_, record_count(k) + 1, 1, 0);
        std::string probe = line_;
        check_keyword_title(probe, flag, t, mask);
        if (flag != 1 || ends(line_)) break;
        mark();
        note_record_line_kind(1);
        // A record takes one title: a second line in double quotes before a
        // record whose first field is a number is no data line of it.
        if (titled && !(p_.id_line == 0 && !fields_.empty() && fields_.front().type == 'a'))
          fail(kSecondTitle, 0);
        const size_t b = tr_.title_prefix.find_last_not_of(' ');
        std::string full = b == std::string::npos ? std::string() : tr_.title_prefix.substr(0, b + 1);
        full += std::string(trim_text(t));
        // A title longer than the command keeps is cut to its width, with
        // the warning at its line: the run goes on.
        const size_t kept = p_.title_mode == 1 ? 80 : 160;
        if (full.size() > kept) {
          korvane::error_source(written().empty() ? std::string(trim_text(p_.name)) : written(), deck_file_name(file_),
                                lineno_);
          iglobal(w::error_field) = 1;
          error_detail(std::to_string(full.size()) + " characters; the command keeps " + std::to_string(kept));
          warning0(key_, record_count(k) + 1, 1, 1, input_parser::kLongTitleMessage);
        }
        title = pad(full);
        titled = true;
        next_line();
      }
      rec_.chars += title.substr(0, p_.title_mode == 1 ? 80 : 160);
    }
    if (k == 110 && !ends(line_) && std::count(line_.begin(), line_.end(), ',') >= 3) fail(246, 0);
    if (p_.id_line == 1) {
      int32_t id = 0;
      // A line of one integer is the id line, 0 included (as the deck
      // reader reads it): an id of 0 is not the first data line. Its value
      // keeps to the id's range.
      if (!ends(line_) && check_keyword_id(line_, id, composite_)) {
        id_given = true;
        mark();
        note_record_line_kind(2);
        if (const auto fault = input_parser::checkFieldValue(p_.name, 1, 1, true, static_cast<double>(id),
                                                             std::string(trim_text(line_)),
                                                             conceal_ != 0 || object_data() != 0);
            fault && !fault->warning) {
          error_detail(fault->detail);
          fail(fault->message, 1, true);
        }
        const int32_t kind = p_.offset_kinds.empty() ? 0 : p_.offset_kinds[0];
        if (composite_ != 0 && kind >= 1 && kind <= 5) id += offs_[static_cast<size_t>(kind - 1)];
        next_line();
      }
      rec_.ints.push_back(id);
      if (p_.keep_refs) rec_.ifcn.push_back(0);
    }
    bool have_line = true;
    int32_t card = 0;
    bool done = false;
    size_t i = 0;
    int32_t field_on_line = 0;
    // An id card left out: its fields keep their defaults and the line in
    // hand is the next card's.
    if (p_.id_card == 1 && !fields_.empty() && !ends(line_)) {
      int32_t id = 0;
      if (!check_keyword_id(line_, id, composite_)) {
        for (; i < fields_.size() && fields_[i].card == fields_.front().card; ++i)
          store_default(fields_[i], static_cast<int32_t>(i + 1));
        ++cards;
      }
    }
    // A transform's first line is its title (a merged include's is blank),
    // in quotes or not; one with a number among its fields is already the
    // scale line, and the title stays blank (as the deck reader reads it).
    // A user's transform whose first line is blank (or "default") keeps
    // the defaults of its scale line there.
    if (k == 74 && !fields_.empty() && fields_.front().type == 'a' && !ends(line_) &&
        (line_.find_first_not_of(' ') != std::string::npos ? !input_parser::transformTitleLine(line_)
                                                           : p_.shown.empty()))
      for (; i < fields_.size() && fields_[i].card == fields_.front().card; ++i)
        store_default(fields_[i], static_cast<int32_t>(i + 1));
    while (i < fields_.size()) {
      const Field& f = fields_[i];
      if (f.card != card && cards_per_record > 0 && cards >= cards_per_record) {
        for (size_t j = i; j < fields_.size(); ++j) store_default(fields_[j], static_cast<int32_t>(j + 1));
        break;
      }
      if (f.card != card) {
        if (!have_line) {
          if (!card_has_list(card)) check_rest(field_on_line);
          next_line();
        }
        have_line = false;
        card = f.card;
        field_on_line = 0;
        if (ends(line_)) {
          if (repeat && i >= first_repeat) {
            rec_.ints.push_back(kTerminatorInt);
            rec_.reals.push_back(kTerminatorReal);
            rec_.chars += "*";
            if (p_.keep_refs) {
              rec_.ifcn.push_back(kTerminatorInt);
              rec_.rfcn.push_back(kTerminatorReal);
            }
            commit();
            return;
          }
          // A later record of the command that stops short of its lines (a
          // line left out, or one line too many before it, which would shift
          // every field after it) is refused at its first line; the command's
          // only record keeps the defaults of the lines it leaves out. The id
          // line this route reads apart counts, given or left out.
          const int32_t held = cards + record_lines_ - cards_per_record;
          if (!first_record && record_lines_ > 1 && held < record_lines_ && (rec_.fields > 0 || titled || id_given))
            fail_short_record();
          if (rec_.fields == 0 && k != 74) return;
          for (size_t j = i; j < fields_.size(); ++j) {
            if (repeat && j >= first_repeat) break;
            store_default(fields_[j], static_cast<int32_t>(j + 1));
          }
          if (repeat) {
            rec_.ints.push_back(kTerminatorInt);
            rec_.reals.push_back(kTerminatorReal);
            rec_.chars += "*";
          }
          commit();
          done = true;
          break;
        }
        ++cards;
        if (!rec_.has_pos) set_pos();
        mark();
        // A first card of one field holds the record's id, and so does the
        // id card that may be left out (given here).
        const bool single = i + 1 < fields_.size() && fields_[i + 1].card != card &&
                            (i == 0 || fields_[i - 1].card != card);
        if (card == fields_.front().card && (p_.id_card == 1 || single)) note_record_line_kind(2);
        classify(f);
      }
      ++field_on_line;
      field_on_line_ = field_on_line;
      const std::string text = take(f);
      if (k == kTableKeyword && f.card == p_.repeat_card && !trim_text(text).empty())
        table_written_ = std::max(table_written_, field_on_line);
      bool expr = false;
      if (!fixed_) {
        for (size_t c = 0; c < text.size(); ++c) {
          const char ch = text[c];
          if (ch == '(' || ch == '[' || ch == '%' || ch == '*' || ch == '/') expr = true;
          if ((ch == '+' || ch == '-')) {
            const int column = at_ - 1 - static_cast<int>(text.size()) + static_cast<int>(c);
            const bool after_e = c > 0 && (text[c - 1] == 'E' || text[c - 1] == 'e');
            if (column != 1 && !after_e) expr = true;
          }
        }
      }
      const int32_t index = static_cast<int32_t>(i + 1);
      error_code(key_, record_count(k) + 1, here(), field_on_line);
      switch (f.type) {
      case 'i': {
        const size_t before = rec_.ints.size();
        if (!(lists_member_ids(f) && read_member_range(index, text))) read_int(f, index, text, expr);
        if (keeps_member_places(f) && rec_.ints.size() > before && before >= 1)
          rec_.places.insert(rec_.places.end(), {static_cast<int32_t>(before - 1), here(), field_on_line});
        break;
      }
      case 'e': read_real(f, index, text, expr); break;
      case 'a': read_text(f, index, text); break;
      case 'L': read_list(text); break;
      default: break;
      }
      ++rec_.fields;
      ++i;
      if (repeat && i == fields_.size()) {
        i = first_repeat;
        // The member lines of the node, element and geometry sets hold any
        // number of ids: a line with more than its card's fields goes on
        // with the card's fields again.
        if (!(lists_member_ids(fields_[first_repeat]) && more_on_line())) card = 0;
      }
    }
    if (done) return;
    if (!card_has_list(card)) check_rest(field_on_line);
    commit();
    first_record = false;
    if (k == 74) {
      next_line();
      return;
    }
  }
}

}  // namespace

int32_t quantity_key(int32_t keyword, int32_t subtype) {
  switch (keyword) {
  case 9: return 1000 + subtype;
  case 92: return 2000 + subtype;
  case 54: return 3000 + subtype;
  case 38: return 4001 + subtype;
  case 111: return 5000 + subtype;
  case 78: return 6000 + subtype;
  case 133: return 7000 + subtype;
  case 83: return 8000 + subtype;
  case 61: return 9000 + subtype;
  default: return keyword;
  }
}

void read_keyword_2(const KeywordParams& p, std::string& line, int32_t& file, int32_t& line_number,
                    TransformState& transforms, int32_t& progress) {
  Reader r(p, line, file, line_number, transforms, progress);
  r.run();
  if (r.stop_pending()) korvane::stop_code(1);
}

}  // namespace keyword
