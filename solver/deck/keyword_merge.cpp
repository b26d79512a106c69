// The two passes of the keyword route: merge_keyword (deck files into the
// merged line store) and read_keyword (merged lines into the keyword store).
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>

#include "gpu/include/gpu/gpu_entry.h"
#include "input_parser/command_services.h"
#include "input_parser/error_reporter.h"
#include "input_parser/input_parser.h"
#include "input_parser/keyword_catalogue.h"
#include "input_parser/keyword_fields.h"
#include "input_parser/units.h"
#include "solver/store/database.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/deck/keyword.h"
#include "solver/mesh/mesh_binary.h"
#include "solver/expr/parser.h"
#include "solver/deck/zellib.h"
#include "solver/report/fixed_text.h"
#include "solver/report/screen.h"
#include "solver/run/main_loop.h"

namespace keyword {

namespace {

// Deck values are read with divisions by zero left non-finite (and refused).
struct StrictDivision {
  StrictDivision() { set_strict_division(true); }
  ~StrictDivision() { set_strict_division(false); }
  StrictDivision(const StrictDivision&) = delete;
  StrictDivision& operator=(const StrictDivision&) = delete;
};

}  // namespace

namespace {

// Line format of data line `line` (1-based, after any title) of a keyword:
// lines past the last card cycle over the cards from the repeated one on.
std::string card_of_line(const KeywordParams& p, int32_t line) {
  const std::string& layout = p.layout;
  int32_t cards = 0;
  while (cards < 11 && layout.compare(30 * static_cast<size_t>(cards), 1, "(") == 0) ++cards;
  if (line < 1 || cards == 0) return {};
  int32_t card = line;
  if (card > cards) {
    if (p.repeat_card < 1 || p.repeat_card > cards) return {};
    card = p.repeat_card + (card - p.repeat_card) % (cards - p.repeat_card + 1);
  }
  return layout.substr(30 * static_cast<size_t>(card - 1), 30);
}

// Marks the columns of the text fields ("a" items) of a data line in `mask`,
// so that their words are kept as written: not upper-cased, not read as unit
// or quantity words. Fields are split at commas when the line has any,
// otherwise by the widths of the format.
void mask_text_fields(const std::string& line, const std::string& format, Mask& mask) {
  struct Item {
    char type;
    int width;
  };
  std::vector<Item> items;
  for (size_t at = format.find('('); at != std::string::npos && at < format.size();) {
    ++at;
    while (at < format.size() && format[at] != ')') {
      int repeat = 0;
      while (at < format.size() && std::isdigit(static_cast<unsigned char>(format[at])))
        repeat = 10 * repeat + (format[at++] - '0');
      if (at >= format.size()) break;
      const char type = format[at++];
      int width = 0;
      while (at < format.size() && std::isdigit(static_cast<unsigned char>(format[at])))
        width = 10 * width + (format[at++] - '0');
      while (at < format.size() && format[at] != ',' && format[at] != ')') ++at;
      if (at < format.size() && format[at] == ',') ++at;
      for (int r = 0; r < std::max(repeat, 1); ++r) items.push_back({type, width});
    }
    break;
  }
  bool any_text = false;
  for (const Item& it : items) any_text = any_text || it.type == 'a';
  if (!any_text) return;
  const size_t n = line.size();
  bool commas = false;
  for (size_t j = 0; j < n && !commas; ++j) commas = line[j] == ',';
  size_t field = 0, start = 0;
  auto mark = [&](size_t from, size_t to) {
    if (field < items.size() && items[field].type == 'a')
      for (size_t m = from; m < to && m < n; ++m) mask[m] = 1;
  };
  if (commas) {
    int depth = 0;
    for (size_t j = 0; j <= n; ++j) {
      const char c = j < n ? line[j] : ',';
      if (c == '(' || c == '[') ++depth;
      if (c == ')' || c == ']') --depth;
      if (c == ',' && (depth <= 0 || j == n)) {
        mark(start, j);
        ++field;
        start = j + 1;
      }
    }
  } else {
    for (const Item& it : items) {
      mark(start, start + static_cast<size_t>(it.width));
      start += static_cast<size_t>(it.width);
      ++field;
    }
  }
}

// The keyword (as the deck wrote it) whose lines the first pass reads now;
// empty before the first keyword line of a deck.
std::string g_reading_keyword;

// A refused line of the first pass: named at its line with the command it
// belongs to (context 10000), at a control line of none (10001), or with the
// context given.
constexpr int32_t kControlLine = 10001;
[[noreturn]] void merge_error(int32_t command, int32_t message, int32_t file, int32_t line_number) {
  if (command == 10000 || command == kControlLine) {
    korvane::error_source(command == 10000 ? g_reading_keyword : std::string(), deck_file_name(file), line_number);
    error0(40002, 0, 0, 0, message, 1);
  } else {
    error0(command, 0, file, line_number, message, 1);
  }
  stop_code(1);
}

// A deck is text: a NUL byte in a line of a deck file (which cuts every
// text routine's reading of the line) stops the run at its line, and at
// the field that holds it in a line of commas, with its column.
void refuse_nul_byte(const std::string& raw, int32_t file, int32_t line_number) {
  const size_t at = raw.find('\0');
  if (at == std::string::npos) return;
  const bool commas = raw.find(',') != std::string::npos;
  const int32_t field = commas ? 1 + static_cast<int32_t>(std::count(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(at), ',')) : 0;
  error_code(0, 0, 0, field);
  error_detail("column " + std::to_string(at + 1));
  korvane::error_source("", deck_file_name(file), line_number);
  error(0, input_parser::kNulByteMessage, 0, 0);
  stop_code(1);
}

// A file that begins with a byte-order mark stops the run at its line 1.
void refuse_byte_order_mark(const DeckFile& deck, const std::string& path) {
  if (deck.lines.empty() || !input_parser::startsWithByteOrderMark(deck.lines.front())) return;
  korvane::error_source("", path, 1);
  error0(0, 0, 0, 0, input_parser::kByteOrderMarkMessage, 1);
  stop_code(1);
}

// Entity kinds are written as tokens (N, NS, E, P, PS, ...). The line
// rewriting turns the tokens into their codes, so a kind field written as a
// code is refused before that, in the fields the command's structure marks.
constexpr int32_t kKindAsCode = 403;
// "Invalid entity type": a word in a kind field that names no kind.
constexpr int32_t kUnknownKind = 11;
// A solid element line of a count of values no element card has.
constexpr int32_t kElementValueCount = 17306;

struct KindFields {
  input_parser::CommandProperties props;
  std::string name;  // the keyword as the deck wrote it, upper case
  size_t line = 0;   // data line within the current record
};

void start_kind_fields(KindFields& k, const std::string& keyword_line) {
  std::string name;
  for (size_t j = 1; j < keyword_line.size() && keyword_line[j] != ' ' && keyword_line[j] != ','; ++j)
    name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(keyword_line[j]))));
  k.props = input_parser::CommandList().getProperties(name);
  k.name = name;
  k.line = 0;
}

// Free-format fields of a line (commas outside quotes and brackets).
std::vector<std::string> free_fields(const std::string& line) {
  std::vector<std::string> fields = korvane::split_free_fields(line);
  for (std::string& f : fields) f = std::string(trim_text(f));
  return fields;
}

// The fields of the second line that take a preset name (a gas, explosive
// or soil type, an axis): the line rewriting turns a name into its code, so
// a word that is none of the names would be read as an expression (or as
// another kind's preset of the same code), and is refused at its field with
// the names the field takes.
constexpr int32_t kUnknownName = 16690;
// An include named as a binary mesh that is none and holds no command.
constexpr int32_t kNoMeshNoCommand = 16997;
// A temperature unit other than K, C or F on *UNIT_SYSTEM.
constexpr int32_t kUnknownTemperature = 16996;
struct NameField {
  const char* command;
  size_t field;  // from 0
  std::initializer_list<const char*> names;
};
const NameField kNameFields[] = {
    {"CFD_GAS", 0, {"USER", "AIR", "VOID"}},
    {"PARTICLE_AIR", 0, {"USER", "AIR", "VOID"}},
    {"PARTICLE_SOIL", 0, {"USER", "DRY", "WET"}},
    {"CFD_HE", 0, {"USER", "TNT", "C4", "PETN", "ANFO", "M46", "HMX", "COMPA", "COMPB", "OCTOL", "LX-10-1",
                   "PBXN-9010", "TETRYL", "PBXN-110", "MCX-6100", "NSP-711", "LX-14-0"}},
    {"PARTICLE_HE", 0, {"USER", "TNT", "C4", "PETN", "ANFO", "M46", "HMX", "COMPA", "COMPB", "OCTOL", "LX-10-1",
                        "PBXN-9010", "TETRYL", "PBXN-110", "MCX-6100", "NSP-711", "LX-14-0"}},
    {"LOAD_UNDEX", 5, {"X", "Y", "Z"}},
};

// A word as a preset name is written: a letter, then letters, digits, '-'
// and '_' (an expression or a parameter reference starts otherwise or holds
// other signs).
bool name_word(const std::string& t) {
  if (t.empty() || !std::isalpha(static_cast<unsigned char>(t[0]))) return false;
  for (char c : t)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

void check_name_field(const KindFields& k, size_t record_line, const std::vector<std::string>& fields,
                      int32_t file_index, int32_t line_number) {
  if (record_line != 2) return;
  for (const NameField& n : kNameFields) {
    if (k.name != n.command || n.field >= fields.size() || !name_word(fields[n.field])) continue;
    const std::string& word = fields[n.field];
    std::string list;
    bool known = false;
    for (const char* name : n.names) {
      known = known || word == name;
      list += (list.empty() ? "" : ", ") + std::string(name);
    }
    if (known) return;
    korvane::error_source(k.name, deck_file_name(file_index), line_number);
    korvane::error_detail("name \"" + word + "\"; the field takes " + list);
    error0(40007, 0, 0, static_cast<int32_t>(n.field) + 1, kUnknownName, 1);
    stop_code(1);
  }
}

// The data line of *UNIT_SYSTEM as written, by the rules of both deck
// routes: a unit system name (a number, or another word, names none) and
// an optional temperature letter K, C or F. A parameter reference or an
// expression is left to the reading of the field.
void check_unit_system_line(const std::string& line, int32_t file_index, int32_t line_number) {
  if (line.find_first_not_of(' ') == std::string::npos) return;  // SI
  std::vector<std::string> fields;
  for (size_t at = 0;;) {
    const size_t comma = line.find(',', at);
    fields.emplace_back(trim_text(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at)));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  const auto written = [](const std::string& t) { return t.find_first_of("%[(") == std::string::npos; };
  const input_parser::Units units;
  auto refuse = [&](int32_t field, int32_t message) {
    korvane::error_source("UNIT_SYSTEM", deck_file_name(file_index), line_number);
    korvane::error_detail("field " + std::to_string(field) + " = " + fields[static_cast<size_t>(field - 1)] +
                          " as written");
    error0(40007, 0, 0, field, message, 1);
    stop_code(1);
  };
  if (written(fields[0]) && !units.isValidUnitSystem(fields[0])) refuse(1, 833);
  if (fields.size() > 1 && !fields[1].empty() && written(fields[1]) && !units.isValidTemperature(fields[1]))
    refuse(2, kUnknownTemperature);
}

// The line of its record that a data line of the command holds, from 1 (0
// for a record's title line), by the catalogue's lines per record of the
// keyword as written: every record starts anew, with its own title where the
// command takes titles, and a record whose id line is left out starts at its
// second line. -1 when the catalogue gives the keyword no line structure.
int32_t record_line_of(const KindFields& k, const std::string& line) {
  const auto& p = k.props;
  if (p.command_id == input_parser::kUnknownCommandId || p.structure.empty()) return -1;
  const std::string text(trim_text(line));
  if (k.line == 0 && p.has_title && text.size() >= 2 && text.front() == '"' && text.back() == '"') return 0;
  size_t at = k.line;
  if (at == 0 && p.optional_id_line == 1 && text.find(',') != std::string::npos && free_fields(text).size() > 1)
    at = 1;
  return static_cast<int32_t>(at) + 1;
}

// After a data line: the next line's place in its record.
void advance_record_line(KindFields& k, int32_t record_line) {
  if (record_line < 1) return;
  k.line = static_cast<size_t>(record_line);
  const auto& p = k.props;
  if (p.line_count > 0 && k.line >= static_cast<size_t>(p.line_count)) k.line = 0;
}

void check_kind_fields(const KindFields& k, int32_t record_line, const std::string& line, int32_t file_index,
                       int32_t line_number) {
  const auto& p = k.props;
  if (record_line < 1) return;
  const size_t at = static_cast<size_t>(record_line - 1);
  const std::string text(trim_text(line));
  if (text.find(',') == std::string::npos) {
    // Fixed columns: no kind field is told apart; a preset name stands in
    // its ten columns.
    std::vector<std::string> columns;
    for (size_t c = 0; c < std::min<size_t>(line.size(), 80); c += 10)
      columns.emplace_back(trim_text(line.substr(c, 10)));
    check_name_field(k, static_cast<size_t>(record_line), columns, file_index, line_number);
    // A kind in its columns is a token as on a line of commas: a word that
    // names no kind, or a kind written as its code, is refused (the deck
    // reader takes tokens only).
    const size_t last = static_cast<size_t>(std::max(p.last_structure_index, 0));
    const auto& types = p.structure[std::min({at, last, p.structure.size() - 1})];
    for (size_t f = 0; f < types.size() && f < columns.size(); ++f) {
      const std::string& t = columns[f];
      if (types[f] != "entype" || t.empty() || t == "0") continue;
      const size_t d = t[0] == '-' || t[0] == '+' ? 1 : 0;
      bool digits = d < t.size();
      for (size_t c = d; c < t.size(); ++c) digits = digits && std::isdigit(static_cast<unsigned char>(t[c]));
      if (!digits && input_parser::entityTypeCode(t)) continue;
      const size_t pos = line.find(t, 10 * f);
      const int32_t caret = pos == std::string::npos ? 1 : static_cast<int32_t>(pos) + 1;
      if (!digits) {
        korvane::error_source(k.name, deck_file_name(file_index), line_number);
        error2(40007, 0, 0, static_cast<int32_t>(f) + 1, kUnknownKind, 1, line, caret, static_cast<int32_t>(line.size()));
      } else {
        error2(40007, 0, file_index, line_number, kKindAsCode, 1, line, caret, static_cast<int32_t>(line.size()));
      }
      stop_code(1);
    }
    return;
  }
  const std::vector<std::string> fields = free_fields(text);
  check_name_field(k, static_cast<size_t>(record_line), fields, file_index, line_number);
  const size_t last = static_cast<size_t>(std::max(p.last_structure_index, 0));
  const auto& types = p.structure[std::min({at, last, p.structure.size() - 1})];
  for (size_t f = 0; f < types.size() && f < fields.size(); ++f) {
    if (types[f] != "entype") continue;
    const std::string& t = fields[f];
    size_t d = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
    bool digits = d < t.size();
    for (size_t c = d; c < t.size(); ++c) digits = digits && std::isdigit(static_cast<unsigned char>(t[c]));
    const size_t pos = line.find(t);
    const int32_t caret = pos == std::string::npos ? 1 : static_cast<int32_t>(pos) + 1;
    // A word that names no kind, or an expression or a parameter reference
    // (a kind is a token, never a number worked out), is refused at its
    // field, as the deck reader refuses it.
    if (!digits && !t.empty() && !input_parser::entityTypeCode(t)) {
      // Named as the deck wrote the command, at the field of the word.
      korvane::error_source(k.name, deck_file_name(file_index), line_number);
      error2(40007, 0, 0, static_cast<int32_t>(f) + 1, kUnknownKind, 1, line, caret, static_cast<int32_t>(line.size()));
      stop_code(1);
    }
    if (!digits || t == "0") continue;
    error2(40007, 0, file_index, line_number, kKindAsCode, 1, line, caret, static_cast<int32_t>(line.size()));
    stop_code(1);
  }
}

// Values of an expression list line (at most capacity).
std::vector<double> evaluate_list(const std::string& line, int capacity) {
  std::string buf = pad(line);
  adjust_string_for_commas(buf.data(), kLine);
  const size_t b = buf.find_last_not_of(' ');
  std::vector<double> v(static_cast<size_t>(capacity) + 4, 0.0);
  if (b == std::string::npos) return std::vector<double>(static_cast<size_t>(capacity), 0.0);
  int cls = 0;
  int32_t flags[10] = {};
  init_function_stack(1, buf.data(), 1, static_cast<int>(b + 1), cls, flags, 0, 0, 0, kLine);
  function_evaluate(1, v.data(), nullptr, capacity, 0, 0, 0, 1, 0);
  const int n = std::clamp(iglobal(w::result_count), 0, capacity);
  std::fill(v.begin() + n, v.end(), 0.0);
  v.resize(static_cast<size_t>(capacity));
  return v;
}

struct OpenFile {
  DeckFile deck;
  std::string path;
  int32_t index = 0;
  int32_t counter = 0;
  int32_t if_depth = 0;
  int32_t repeat_depth = 0;
  int32_t repeat_open_line = 0;
};

bool ends_block(const std::string& l) { return l[0] == '*' || l[0] == '~'; }

// Binary deck: a sequential record file whose first record holds the line
// count n and whose second holds n lines of 80 characters. The lines go to
// the start of the binary line buffer; -1 when the records do not fit.
int32_t load_binary_deck(const std::string& data) {
  auto record = [&](size_t& at, std::string_view& out) {
    int32_t head = 0, tail = 0;
    if (data.size() - at < 4) return false;
    std::memcpy(&head, data.data() + at, 4);
    if (head < 0 || data.size() - at - 4 < static_cast<size_t>(head) + 4) return false;
    std::memcpy(&tail, data.data() + at + 4 + head, 4);
    if (tail != head) return false;
    out = std::string_view(data).substr(at + 4, static_cast<size_t>(head));
    at += 8 + static_cast<size_t>(head);
    return true;
  };
  size_t at = 0;
  std::string_view first, second;
  if (!record(at, first) || first.size() != 4) return -1;
  int32_t n = 0;
  std::memcpy(&n, first.data(), 4);
  if (n < 0 || n > INT32_MAX / 80) return -1;
  if (n == 0) return 0;
  if (!record(at, second) || second.size() != 80 * static_cast<size_t>(n)) return -1;
  const int64_t need = 80 * int64_t{n};
  const int64_t filled = db_segment(ip_ckey, kBinaryBuffer).filled;
  if (filled < need) {
    const std::string room(static_cast<size_t>(need - filled), ' ');
    db_append(ip_ckey, kBinaryBuffer, room.data(), static_cast<int32_t>(room.size()));
  }
  std::memcpy(db_segment(ip_ckey, kBinaryBuffer).data(), second.data(), static_cast<size_t>(need));
  return n;
}

// The whole numbers of an element card; false at a field that holds none,
// with the field (from 1) and its text. A field is read as every integer
// field of the deck is: an integer, a whole number written otherwise (1.0,
// 1e0) or an expression of parameters (%n) that gives one; `valued` tells
// whether the refused field held a number (a fraction, one beyond 32 bits,
// one that is not finite) rather than a word.
bool card_integers(const std::string& line, bool fixed, int n, std::vector<int32_t>& out, int32_t& bad_field,
                   std::string& bad_text, bool& valued, int32_t file_index, int32_t line_number) {
  out.assign(static_cast<size_t>(n), 0);
  std::vector<std::string> fields;
  if (fixed) {
    for (int i = 0; i < n; ++i) fields.push_back(line.substr(static_cast<size_t>(8 * i), 8));
  } else {
    size_t at = 0;
    while (at <= line.size() && static_cast<int>(fields.size()) < n) {
      size_t c = line.find(',', at);
      if (c == std::string::npos) c = line.size();
      fields.push_back(line.substr(at, c - at));
      at = c + 1;
    }
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string t(trim_text(fields[i]));
    if (t.empty()) continue;
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (*end == '\0' && v >= INT32_MIN && v <= INT32_MAX) {
      out[i] = static_cast<int32_t>(v);
      continue;
    }
    std::string number = t;
    for (char& c : number)
      if (c == 'd' || c == 'D') c = 'E';
    double d = std::strtod(number.c_str(), &end);
    valued = end != number.c_str() && *end == '\0';
    if (!valued && t.find('%') != std::string::npos && t.size() <= static_cast<size_t>(kLine)) {
      // The expression reader reports at the element's line and field.
      korvane::error_source("ELEMENT_SOLID", deck_file_name(file_index), line_number);
      error_code(40002, 0, 0, static_cast<int32_t>(i) + 1);
      d = evaluate_list(t, 1)[0];
      korvane::error_source_forget();
      valued = true;
    }
    if (!valued || !std::isfinite(d) || std::round(d) != d || d < INT32_MIN || d > INT32_MAX) {
      bad_field = static_cast<int32_t>(i) + 1;
      bad_text = t;
      return false;
    }
    out[i] = static_cast<int32_t>(d);
  }
  return true;
}

// A value past the n fields of an element card's line is refused, never
// dropped, at its field with the number of values the line holds (as the
// reading of every other command's lines has it).
void refuse_extra_values(const std::string& line, bool fixed, int n, int32_t file_index, int32_t line_number) {
  size_t rest = 0;
  if (fixed) {
    rest = static_cast<size_t>(8 * n);
  } else {
    for (int i = 0; i < n && rest != std::string::npos; ++i) {
      const size_t c = line.find(',', rest);
      rest = c == std::string::npos ? std::string::npos : c + 1;
    }
  }
  if (rest == std::string::npos || rest >= line.size() ||
      line.find_first_not_of(" ,\t", rest) == std::string::npos)
    return;
  korvane::error_source("ELEMENT_SOLID", deck_file_name(file_index), line_number);
  iglobal(w::message_value) = n;
  error0(40002, 0, 0, n + 1, 402, 1);
  stop_code(1);
}

// A table row's number that is not finite stops at its line and field with
// the value (the expression reader took it for a word and named no line).
void check_table_row(const std::string& line, int32_t file_index, int32_t line_number) {
  int32_t field = 0;
  for (size_t at = 0; at <= line.size();) {
    size_t c = line.find(',', at);
    if (c == std::string::npos) c = line.size();
    ++field;
    const std::string t(trim_text(line.substr(at, c - at)));
    at = c + 1;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (t.empty() || end == t.c_str() || *end != '\0' || std::isfinite(v)) continue;
    korvane::error_source("TABLE", deck_file_name(file_index), line_number);
    korvane::error_detail(input_parser::fieldRangeDetail(nullptr, field, false, t, false));
    iglobal(w::message_value) = -12345;  // the detail shows the value
    error0(40007, 0, 0, field, input_parser::kFieldRangeMessage, 1);
    stop_code(1);
  }
}

// An element card's field that holds no 32-bit integer stops at its line and
// field: a number (a fraction, one beyond 32 bits, not finite) with the range
// message and its value, any other text as an expression that is not one.
[[noreturn]] void element_field_error(int32_t file_index, int32_t line_number, int32_t field,
                                      const std::string& text, bool number) {
  korvane::error_source("ELEMENT_SOLID", deck_file_name(file_index), line_number);
  korvane::error_detail(number ? input_parser::fieldRangeDetail(nullptr, field, true, text, false)
                               : "field " + std::to_string(field) + " = " + text + " as written");
  iglobal(w::message_value) = -12345;  // the detail shows the value
  error0(40002, 0, 0, field, number ? input_parser::kFieldRangeMessage : 49, 1);
  stop_code(1);
}

// The values a line of commas holds: its fields up to the last that is not
// empty (empty fields at the end hold no value).
int32_t values_on_line(const std::string& line) {
  int32_t count = 0, field = 0;
  for (size_t at = 0; at <= line.size();) {
    size_t c = line.find(',', at);
    if (c == std::string::npos) c = line.size();
    ++field;
    if (line.substr(at, c - at).find_first_not_of(" \t\r") != std::string::npos) count = field;
    at = c + 1;
  }
  return count;
}

// An element line of commas holds its ids and eight nodes (ten values), a
// prism's six (eight), or the ids alone with the nodes on the next line (two,
// then eight or six): any other count stops at its line with the count, as
// the deck reader has it (a line of four nodes was a tetrahedron, one of
// five a hexahedron of node 0).
void check_element_values(const std::string& line, bool node_line, int32_t file_index, int32_t line_number) {
  const int32_t n = values_on_line(line);
  if (node_line ? (n == 8 || n == 6) : (n == 10 || n == 8 || n == 2)) return;
  korvane::error_source("ELEMENT_SOLID", deck_file_name(file_index), line_number);
  korvane::error_detail(node_line ? "the node line after an element's ids holds 8 node ids (6 for a prism)"
                                  : "a solid element line holds its id, its part and 8 node ids (6 for a prism), "
                                    "or the two ids with the nodes on the next line");
  iglobal(w::message_value) = n;
  error0(40002, 0, 0, 0, kElementValueCount, 1);
  stop_code(1);
}

std::string element_card(const char* head, const std::vector<int32_t>& v, int width_first) {
  std::string out;
  char buf[16];
  for (size_t i = 0; i < v.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%*d", i + 1 < v.size() ? width_first : 9, v[i]);
    out += buf;
    if (i + 1 < v.size()) out += ",";
  }
  (void)head;
  return out;
}

bool blank_line(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// What a line read after a blank one tells of it, by the rules the pass
// reads lines with: 1 more data of the command, -1 the end of the command's
// data (a keyword or control line, or a line that disables the lines after
// it), 0 nothing (a blank or comment line, a block comment).
int after_blank(std::string_view raw, int32_t& comment_depth) {
  raw = raw.substr(0, std::min<size_t>(raw.size(), kLine));
  if (!raw.empty() && raw[0] == '{') {
    ++comment_depth;
    return 0;
  }
  if (!raw.empty() && raw[0] == '}') {
    comment_depth = std::max(comment_depth - 1, 0);
    return 0;
  }
  if (comment_depth > 0) return 0;
  const size_t k = raw.find_first_not_of(' ');
  if (k == std::string_view::npos) return 0;
  const char c = raw[k];
  if (c == '*' || c == '~') return -1;
  if (c == '#' || c == '$') return 0;
  if (raw[0] == '!' || raw[0] == '@') return -1;
  // A '#' outside quotes starts a comment.
  int quotes = 0;
  for (size_t j = 0; j < raw.size(); ++j) {
    if (raw[j] == '"') ++quotes;
    if (raw[j] == '#' && quotes % 2 == 0) return blank_line(raw.substr(0, j)) ? 0 : 1;
  }
  return blank_line(raw) ? 0 : 1;
}

// Whether no data line follows before the next keyword or control line (or
// the end of the lines): lines(k) is the k-th line still to be read (from
// 0), or null past the last. The k of the line that decides goes to
// decisive.
template <typename Lines>
bool no_data_follows(Lines lines, size_t* decisive = nullptr) {
  int32_t depth = 0;
  for (size_t k = 0;; ++k) {
    const std::string* raw = lines(k);
    const int kind = raw == nullptr ? -1 : after_blank(*raw, depth);
    if (kind == 0) continue;
    if (decisive) *decisive = k;
    return kind < 0;
  }
}

}  // namespace

namespace {
ScriptHooks g_script_hooks;
}  // namespace

void set_script_hooks(const ScriptHooks& hooks) { g_script_hooks = hooks; }

void add_script_code(const char* name, const char* source) {
  if (g_script_hooks.python_code_add) g_script_hooks.python_code_add(name, source);
}

void script_python_code(const std::string& name, DeckFile& file, int32_t file_index, int32_t& counter,
                        int32_t& eof) {
  // The code lines are kept as written, whatever their length: a "#" (in a
  // string or a comment), comment and blank lines stay; trailing blanks are
  // cut. The block ends at the next command line.
  eof = 0;
  std::string code;
  for (;;) {
    if (file.at_end()) {
      eof = 1;
      break;
    }
    const std::string& raw = file.lines[file.pos];
    const size_t first = raw.find_first_not_of(" \t");
    if (first != std::string::npos && raw[first] == '*') break;
    refuse_nul_byte(raw, file_index, counter + 1);
    ++file.pos;
    ++counter;
    const size_t b = raw.find_last_not_of(" \t\r");
    code.append(raw, 0, b == std::string::npos ? 0 : b + 1);
    code += '\n';
    if (code.size() > static_cast<size_t>(kScriptCodeSize)) {
      error0(10000, 0, file_index, counter, 370, 1);
      stop_code(1);
    }
  }
  add_script_code(name.c_str(), code.c_str());
}

// Code lines that follow a code block header in an object's text.
void script_python_code_from_object(const std::string& name, int32_t file_index, int32_t line_number) {
  std::string code;
  while (!zellib::line_buffer_empty()) {
    std::string line = zellib::buffer_peek();
    adjust_left(line);
    // The closing line of a material object's unit block is no code.
    std::string head = line.substr(0, 12);
    convert_from_upper_to_lower_case(head, 12);
    if (line[0] == '*' || head == "~end_convert") break;
    (void)zellib::buffer_take();
    if (line[0] == '#') continue;
    const size_t b = line.find_last_not_of(' ');
    code += (b == std::string::npos ? std::string() : line.substr(0, b + 1)) + "\n";
    if (code.size() > static_cast<size_t>(kScriptCodeSize)) {
      error0(10000, 0, file_index, line_number, 370, 1);
      stop_code(1);
    }
  }
  while (!code.empty() && code.back() == ' ') code.pop_back();
  add_script_code(name.c_str(), code.c_str());
}

namespace {
bool word_is(const std::string& line, std::string_view w) {
  return starts(line, w) && (line.size() == w.size() || line[w.size()] == ' ' || line[w.size()] == ',');
}
}  // namespace

int32_t register_deck_file(const std::string& name) {
  if (name.size() > static_cast<size_t>(kFileNameWidth)) {
    std::printf(" Error: file name longer than %d characters: %s\n", kFileNameWidth, name.c_str());
    stop_code(1);
  }
  const std::string slot = pad(name, kFileNameWidth);
  db_append(ip_file_list, 1, slot.data(), kFileNameWidth);
  db_append(ip_file_list2, 1, slot.data(), kFileNameWidth);
  return static_cast<int32_t>(db_segment(ip_file_list).filled / kFileNameWidth);
}

bool update_local_path_add(const std::string& name, LocalPath& lp) {
  if (lp.ends.size() >= static_cast<size_t>(kMaxIncludeLevels)) return false;
  const size_t sep = name.find_last_of("/\\");
  if (sep == std::string::npos) {
    // A name without a directory part: a level of the same length, none at
    // the first level.
    if (!lp.ends.empty()) lp.ends.push_back(lp.ends.back());
    return true;
  }
  lp.path = lp.current() + name.substr(0, sep + 1);
  lp.ends.push_back(static_cast<int32_t>(lp.path.size()));
  return true;
}
void update_local_path_remove(LocalPath& lp) {
  if (lp.ends.empty()) return;
  lp.ends.pop_back();
  lp.path = lp.current();
}

namespace {
// The keyword an include was written with (*INCLUDE, *INCLUDE_TRANSFORM), by
// the file and line of the transform block the merge writes for it: its
// messages name the include, a user's own *TRANSFORM keeps its name.
std::map<std::pair<int32_t, int32_t>, std::string> g_include_keywords;
}  // namespace

void merge_keyword(const MergeInput& input) {
  g_include_keywords.clear();
  const StrictDivision strict;
  reset_scope_state();
  clear_split_record_lines();
  iglobal(w::deck_line_count) = iglobal(w::deck_line) = iglobal(w::repeat_line) = 0;
  long_global(1) = long_global(2) = 0;
  iglobal(w::secret_depth) = iglobal(w::secret_flag) = 0;
  set_units();
  zellib::num_zellib_obj = 0;
  int32_t block_base = iglobal(w::generated_id_base) != 0 ? iglobal(w::generated_id_base) : 10000000;

  IfState cond;
  int32_t repeat_depth = 0;
  int32_t last_include_gid = 0;
  std::vector<RepeatEntry> repeats;
  BinaryBufferState binary;
  LocalPath local;

  for (const std::string& top : input.files) {
    const std::string top_dir = std::filesystem::path(top).parent_path().string();
    std::vector<std::unique_ptr<OpenFile>> stack;
    auto first = std::make_unique<OpenFile>();
    if (!open_deck_file(top, first->deck)) {
      std::printf(" Error: can not find input file %s\n", top.c_str());
      stop_code(1);
    }
    first->path = top;
    first->index = register_deck_file(top);
    refuse_byte_order_mark(first->deck, top);
    first->if_depth = cond.depth;
    first->repeat_depth = repeat_depth;
    stack.push_back(std::move(first));
    g_reading_keyword.clear();
    int32_t comment_depth = 0;
    bool disabled = false;
    bool drop_data = false;
    bool mesh_lines = false;  // lines of a node or element command
    int32_t param_kind = -1;  // parameter command whose lines are defined now
    bool verbatim = false;    // lines kept as written (script, function body)
    bool text_card = false;   // data lines of a keyword whose line is a text field
    int32_t data_line = 0;
    bool data_seen = false;   // a data line of the current keyword that is not blank
    // Lines [from, to) of a file: blank lines and comments known to end the
    // data of the current keyword (end) or to stand before more of it.
    struct {
      const DeckFile* file = nullptr;
      size_t from = 0, to = 0;
      bool end = false;
    } blanks;
    bool title_line = false;  // the keyword's first data line is its quoted title
    KindFields kinds;
    int32_t script_mode = 0;  // 1 file list, 2 code block
    bool table = false, table_header = false;
    int32_t table_record = 0;
    KeywordEntry current;
    bool solid = false, shell_thickness = false;
    int32_t solid_family = 0;  // 1 tetrahedron, 2 hexahedron, 3 prism

    // A *ELEMENT_SOLID without a data line (its lines are read here) is
    // refused at its keyword line, as every command without one is.
    int32_t solid_file = 0, solid_line = 0;
    auto refuse_empty_solid = [&]() {
      if (!solid || data_seen) return;
      korvane::error_source("ELEMENT_SOLID", deck_file_name(solid_file), solid_line);
      error0(40002, 0, 0, 0, 134, 1);
      stop_code(1);
    };
    auto close_top = [&]() {
      refuse_empty_solid();
      OpenFile& f = *stack.back();
      write_input_line("*TRANSFORM_END", f.index, f.counter, 0, repeat_depth);
      write_input_line("1", f.index, f.counter, 0, repeat_depth);
      if (cond.depth != f.if_depth)
        merge_error(kControlLine, 294, f.index, cond.opening[static_cast<size_t>(std::max(cond.depth - 1, 0))]);
      if (repeat_depth != f.repeat_depth) merge_error(kControlLine, 295, f.index, f.repeat_open_line);
      if (stack.size() > 1) update_local_path_remove(local);
      stack.pop_back();
      g_reading_keyword.clear();
    };

    std::string line;  // every pass sets it whole; its room is kept
    while (!stack.empty()) {
      OpenFile& f = *stack.back();
      int32_t eof = 0, long_line = 0, file_index = f.index;
      bool from_object = false;
      if (!zellib::line_buffer_empty() && stack.size() == zellib::buffer_level()) {
        line = zellib::buffer_take();
        adjust_left(line);
        long_line = line.find_first_not_of(' ', 80) != std::string::npos ? 1 : 0;
        from_object = true;
      } else {
        if (binary.flag == 0 && !f.deck.at_end()) {
          refuse_nul_byte(f.deck.lines[f.deck.pos], f.index, f.counter + 1);
          // Lines of any length are read, as the deck reader reads them, up
          // to the length it reads.
          if (const size_t n = f.deck.lines[f.deck.pos].size(); n > input_parser::InputParser::kMaxLineLength) {
            korvane::error_detail(std::to_string(n) + " characters; a deck line holds at most " +
                                  std::to_string(input_parser::InputParser::kMaxLineLength));
            merge_error(10000, input_parser::kLongTextMessage, f.index, f.counter + 1);
          }
        }
        read_line(line, f.deck, binary, eof, f.counter, long_line);
        if (eof == 1) {
          close_top();
          continue;
        }
      }
      const int32_t lineno = from_object ? zellib::zellib_line_in_file : f.counter;
      if (from_object) file_index = zellib::zellib_file_id;
      // Whether the lines still to be read, of the object text or else of the
      // file, hold no data line before the next keyword or control line.
      auto no_data_left = [&](bool object_lines) {
        if (object_lines)
          return no_data_follows([&](size_t k) -> const std::string* {
            const auto& b = zellib::line_buffer();
            return k < b.size() ? &b[k] : nullptr;
          });
        std::string held;
        if (binary.flag != 0)
          return no_data_follows([&](size_t k) -> const std::string* {
            const int64_t next = int64_t{binary.position} + static_cast<int64_t>(k);
            const auto text = db_segment(ip_ckey, kBinaryBuffer);
            if (next >= binary.count || 80 * next + 80 > text.filled) return nullptr;
            held.assign(text.data() + 80 * next, 80);
            return &held;
          });
        // The blank and comment lines of a file after one looked at are not
        // looked at again.
        if (&f.deck == blanks.file && f.deck.pos > blanks.from && f.deck.pos <= blanks.to) return blanks.end;
        size_t decisive = 0;
        const bool end = no_data_follows(
            [&](size_t k) -> const std::string* {
              return f.deck.pos + k < f.deck.lines.size() ? &f.deck.lines[f.deck.pos + k] : nullptr;
            },
            &decisive);
        blanks = {&f.deck, f.deck.pos, f.deck.pos + decisive, end};
        return end;
      };
      // Block comments.
      if (line[0] == '{') {
        ++comment_depth;
        continue;
      }
      if (line[0] == '}') {
        comment_depth = std::max(comment_depth - 1, 0);
        continue;
      }
      if (comment_depth > 0) continue;
      if (line[0] == '!' || line[0] == '@') {
        disabled = true;
        continue;
      }
      if (line[0] == '*') disabled = false;
      if (disabled) continue;
      if (line[0] == '~') {
        const size_t pc = line.find('%');
        convert_from_upper_to_lower_case(line, pc == std::string::npos ? kLine : static_cast<int>(pc));
      }
      int32_t skip = 0, handled = 0;
      // A control line belongs to no command: its faults name the line alone.
      error_code(line[0] == '~' ? kControlLine : 10000, 0, file_index, lineno);
      skip = cond.depth > 0 ? (std::any_of(cond.branch.begin(), cond.branch.begin() + cond.depth,
                                           [](int32_t b) { return b != 0; })
                                   ? 1
                                   : 0)
                            : 0;
      check_if_statement(line, cond, comment_depth, repeat_depth, file_index, lineno, skip, handled);
      if (handled == 1 || skip == 1) continue;

      if (line[0] == '~') {
        auto word = [&](std::string_view w) {
          return starts(line, w) && line.find_first_not_of(' ', w.size()) == std::string::npos;
        };
        if (starts(line, "~secret") || starts(line, "~conceal")) {
          if (!starts(line, "~secret_") && !starts(line, "~conceal_")) {
            ++iglobal(w::secret_depth);
            continue;
          }
        }
        if (starts(line, "~end_secret") || starts(line, "~end_conceal")) {
          iglobal(w::secret_depth) = std::max(iglobal(w::secret_depth) - 1, 0);
          continue;
        }
        if (starts(line, "~repeat ")) {
          std::string count = line.substr(8, 80);
          if (count.find_first_not_of(' ') == std::string::npos) merge_error(50001, 298, file_index, lineno);
          if (repeat_depth == 0) repeats.clear();
          if (repeats.size() >= static_cast<size_t>(kMaxRepeatBlocks)) merge_error(kControlLine, 370, file_index, lineno);
          ++repeat_depth;
          RepeatEntry e;
          e.open = 1;
          e.first = iglobal(w::repeat_line) + 1;
          e.depth = repeat_depth;
          e.source_line = lineno;
          e.source_file = file_index;
          e.count_text = count;
          repeats.push_back(e);
          f.repeat_open_line = lineno;
          continue;
        }
        if (starts(line, "~end_repeat")) {
          if (repeat_depth == 0) merge_error(kControlLine, 298, file_index, lineno);
          iglobal(369 + repeat_depth) = 0;
          for (auto it = repeats.rbegin(); it != repeats.rend(); ++it)
            if (it->open == 1) {
              it->open = 0;
              it->last = iglobal(w::repeat_line);
              break;
            }
          --repeat_depth;
          if (repeat_depth == 0) {
            write_repeat(repeats, 1);
            repeats.clear();
          }
          continue;
        }
        const bool begin_scope = word("~begin_scope"), begin_object = word("~begin_object");
        if (begin_scope || begin_object || word("~end_scope") || word("~end_object")) {
          if (repeat_depth > 0) {
            write_input_line(line, file_index, lineno, 0, repeat_depth);
            continue;
          }
          if (begin_scope || begin_object) {
            const int32_t n = scope_data(1), c = scope_data(2);
            if (n >= kMaxScopes) merge_error(kControlLine, 366, file_index, lineno);
            scope_data(3) = c;
            scope_data(1) = scope_data(2) = n + 1;
            scope_data(4 + n) = c;
            if (begin_object) {
              object_data() = 1;
              scope_data(1005) = scope_data(1004) = scope_data(1005) + 1;
            }
          } else {
            const int32_t closing = scope_data(2);
            scope_data(2) = closing >= 1 && closing <= kMaxScopes ? scope_data(3 + closing) : 1;
            scope_data(3) = scope_data(2) >= 1 ? scope_data(3 + scope_data(2)) : 0;
            if (word("~end_object")) {
              object_data() = 0;
              scope_data(1004) = 0;
            }
          }
          continue;
        }
        if (drop_data) continue;
        std::string up = line;
        for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        write_input_line(up, file_index, lineno, long_line, repeat_depth);
        continue;
      }

      if (line[0] == '*') {
        Mask zero{};
        convert_from_lower_to_upper_case(line, kLine, zero);
        for (size_t j = 1; j < line.size() && line[j] != ' ' && line[j] != ','; ++j)
          line[j] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[j])));
        refuse_empty_solid();
        drop_data = false;
        solid = shell_thickness = false;
        solid_family = 0;
        table = word_is(line, "*TABLE");
        table_header = table;
        script_mode = starts(line, "*SCRIPT_PYTHON_CODE") ? 2 : starts(line, "*SCRIPT_PYTHON") ? 1 : 0;
        verbatim = false;
        param_kind = -1;
        text_card = false;
        data_line = 0;
        data_seen = false;
        blanks = {};
        title_line = false;
        start_kind_fields(kinds, line);
        g_reading_keyword = kinds.name;
        current = KeywordEntry{};
        if (starts(line, "*DEBUG")) iglobal(w::tetl_count) = 999;
        if (starts(line, "*END") && line.find_first_not_of(' ', 4) == std::string::npos) {
          close_top();
          continue;
        }
        if (starts(line, "*INCLUDE") && !starts(line, "*INCLUDE_BINARY")) {
          // File name: the first line that is not a comment or a title.
          // An include in an object's text takes its lines from the text.
          const bool object_lines = from_object;
          auto next_line = [&](std::string& out, int32_t& e) {
            int32_t ll = 0;
            e = 0;
            if (object_lines) {
              if (zellib::line_buffer_empty()) {
                e = 1;
                out.assign(kLine, ' ');
                return;
              }
              out = zellib::buffer_take();
              adjust_left(out);
              return;
            }
            read_line(out, f.deck, binary, e, f.counter, ll);
          };
          auto block_ends = [&]() {
            if (object_lines) {
              if (zellib::line_buffer_empty()) return true;
              std::string pl = zellib::buffer_peek();
              adjust_left(pl);
              return ends_block(pl);
            }
            std::string pl;
            peek_line(pl, f.deck, 0);
            return f.deck.at_end() || ends_block(pl);
          };
          std::string name;
          for (;;) {
            int32_t e = 0;
            std::string nl;
            next_line(nl, e);
            if (e == 1) break;
            if (nl[0] == '#' || nl[0] == '$' || nl.find_first_not_of(' ') == std::string::npos) continue;
            int32_t tf = 0;
            std::string title;
            Mask mask{};
            std::string probe = nl;
            check_keyword_title(probe, tf, title, mask);
            if (tf == 1) continue;
            name = std::string(trim_text(nl.substr(0, nl.find('#'))));
            break;
          }
          const int32_t include_line = object_lines ? lineno : f.counter;
          auto include_path = [&]() {
            if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return name;  // absolute names as written
            const std::string rel(trim_text(local.current()));
            return (top_dir.empty() ? std::string() : top_dir + "/") + rel + name;
          };
          int32_t not_mesh = 1;
          bin_mesh_check_file_(name.c_str(), not_mesh);
          if (not_mesh == 0) {
            // A KBM mesh file: kept as a binary include record; its parameter
            // lines are passed over.
            const std::string path = include_path();
            // An included file named as a mesh that is empty holds neither
            // a mesh nor a command, as the deck reader has it: its mesh
            // would be lost unsaid.
            std::error_code ec;
            if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0 && !ec) {
              korvane::error_detail(name);
              merge_error(40000, kNoMeshNoCommand, file_index, include_line);
            }
            if (path.size() > static_cast<size_t>(kLine)) merge_error(40000, 370, file_index, include_line);
            write_input_line("*INCLUDE_BINARY", file_index, include_line, 0, repeat_depth);
            write_input_line(path, file_index, include_line, 1, repeat_depth);
            while (!block_ends()) {
              std::string pl;
              int32_t e = 0;
              next_line(pl, e);
            }
            continue;
          }
          write_input_line("*TRANSFORM", file_index, include_line, 0, repeat_depth);
          {
            std::string written = line.substr(1);
            written.resize(std::min(written.size(), written.find_first_of(" ,")));
            g_include_keywords[{file_index, include_line}] = written;
          }
          write_input_line("", file_index, include_line, 0, repeat_depth);
          bool first_parameters = true;
          for (;;) {
            if (block_ends()) break;
            std::string pl;
            int32_t e = 0;
            next_line(pl, e);
            if (pl[0] == '#' || pl[0] == '$') continue;
            // A blank line after the include's lines is none of its lines.
            if (blank_line(pl) && no_data_left(object_lines)) continue;
            if (first_parameters) {
              // The include's general offset (its scale line's field 8); a
              // fault elsewhere on the line is named at its own field when
              // the line is read, not here without one.
              const std::vector<std::string> fields = korvane::split_free_fields(std::string(trim_text(pl)));
              const std::string gid = fields.size() >= 8 ? std::string(trim_text(fields[7])) : std::string();
              char* stop = nullptr;
              const double plain = gid.empty() ? 0.0 : std::strtod(gid.c_str(), &stop);
              if (gid.empty() || stop == gid.c_str() + gid.size()) {
                last_include_gid = std::isfinite(plain) && std::fabs(plain) < 2147483647.0
                                       ? static_cast<int32_t>(std::lround(plain))
                                       : 0;
              } else {
                error_code(40000, 0, file_index, object_lines ? lineno : f.counter);
                last_include_gid = static_cast<int32_t>(std::lround(evaluate_list(gid, 1)[0]));
              }
              first_parameters = false;
            }
            write_input_line(pl, file_index, object_lines ? lineno : f.counter, 1, repeat_depth);
          }
          const std::string path = include_path();
          if (path.size() > static_cast<size_t>(kFileNameWidth)) {
            korvane::error_detail("file name longer than " + std::to_string(kFileNameWidth) + " characters: " + path);
            merge_error(40000, 370, file_index, include_line);
          }
          // Files open at once, the deck's own included: as many as the deck
          // reader reads.
          if (stack.size() >= static_cast<size_t>(kMaxIncludeLevels)) {
            korvane::error_detail("includes nested deeper than " + std::to_string(kMaxIncludeLevels) + " levels (file " +
                                  name + ")");
            merge_error(40000, 370, file_index, include_line);
          }
          for (const auto& o : stack)
            if (std::filesystem::exists(path) && std::filesystem::equivalent(o->path, path))
              merge_error(40000, 139, file_index, include_line);
          auto inc = std::make_unique<OpenFile>();
          // A binary deck handed over by the object library under this name.
          const std::string* side = name.empty() ? nullptr : zellib::side_file(path);
          if (!side && !name.empty()) side = zellib::side_file(name);
          if (side) {
            if (binary.flag != 0) merge_error(40000, 370, file_index, include_line);
            const int32_t n = load_binary_deck(*side);
            if (n < 0) merge_error(40000, 142, file_index, include_line);
            binary.flag = 1;
            binary.position = 0;
            binary.count = n;
          } else if (const std::string why = name.empty() ? std::string() : deck_file_read_error(path); !why.empty()) {
            korvane::error_detail(name + ": " + why);
            merge_error(40000, 212, file_index, include_line);
          } else if (name.empty() || !open_deck_file(path, inc->deck) || std::filesystem::is_directory(path)) {
            merge_error(40000, 138, file_index, include_line);
          }
          if (!(name[0] == '/' || name[0] == '\\') && !update_local_path_add(name, local))
            merge_error(40000, 370, file_index, include_line);
          if (name[0] == '/' || name[0] == '\\') (void)update_local_path_add(std::string(), local);
          inc->path = path;
          inc->index = register_deck_file(path);
          if (!side) refuse_byte_order_mark(inc->deck, path);
          inc->if_depth = cond.depth;
          inc->repeat_depth = repeat_depth;
          {
            auto tree = db_segment(ip_file_tree);
            const int64_t w = 2 * int64_t{inc->index - 1} + 1;
            if (tree.count < w + 1) db_resize(ip_file_tree, 1, w + 1 - tree.count + 1000);
            tree = db_segment(ip_file_tree);
            tree(w) = file_index;
            tree(w + 1) = from_object ? 0 : include_line;
          }
          stack.push_back(std::move(inc));
          g_reading_keyword.clear();
          continue;
        }
        if (starts(line, "*MAT_OBJECT") || starts(line, "*OBJECT")) {
          // Object commands in a library's answer would take their data
          // lines from the deck file: refused.
          if (from_object) merge_error(40004, 369, file_index, lineno);
          zellib::ensure_object_library();
          zellib::CommandText cmd;
          zellib::zellib_read_io_command(f.deck, f.index, f.counter, cmd);
          if (starts(line, "*MAT_OBJECT")) zellib::zellib_mat_object(cmd, block_base, 0);
          else zellib::zellib_object(cmd, block_base);
          zellib::set_buffer_level(stack.size());
          continue;
        }
        // The element lines these commands hold are read here: the keyword
        // line holds its keyword alone (a comment removed), as every other
        // keyword line does in the second pass.
        if (iglobal(w::deck_reader) != 1 &&
            (word_is(line, "*ELEMENT_SOLID") || word_is(line, "*ELEMENT_SHELL_THICKNESS")))
          if (const size_t end = line.find_first_of(" ,"); end != std::string::npos &&
                                                            line.find_first_not_of(' ', end) != std::string::npos) {
            const std::string text(trim_text(line));
            error2(30000, 0, file_index, lineno, 832, 1, text, 1, static_cast<int32_t>(text.size()));
            stop_code(1);
          }
        if (iglobal(w::deck_reader) != 1 && word_is(line, "*ELEMENT_SOLID")) {
          solid = true;
          solid_file = file_index;
          solid_line = lineno;
          current = lookup_keyword(line);
          continue;
        }
        if (iglobal(w::deck_reader) != 1 && word_is(line, "*ELEMENT_SHELL_THICKNESS")) {
          shell_thickness = true;
          current = lookup_keyword(line);
          write_input_line("*ELEMENT_SHELL", file_index, lineno, 0, repeat_depth);
          continue;
        }
        // The parameter commands define names; the parameter-range commands
        // (refused below) define none.
        if (starts(line, "*PARAMETER") && !keyword_line_refused(line)) {
          param_kind = starts(line, "*PARAMETER_DEFAULT") ? 2 : starts(line, "*PARAMETER_GLOBAL") ? 1 : 0;
          verbatim = true;
        }
        if (starts(line, "*FUNCTION") || starts(line, "*SCRIPT_PYTHON") || starts(line, "*OPTIMIZATION_GA"))
          verbatim = true;
        // The lines of a command whose feature is not built are kept as
        // written: the second pass refuses the command without reading them.
        if (keyword_line_refused(line)) verbatim = true;
        current = lookup_keyword(line);
        mesh_lines = starts(line, "*NODE") || (starts(line, "*ELEMENT_") && !starts(line, "*ELEMENT_REBAR") &&
                                                !starts(line, "*ELEMENT_QUARROW"));
        if (iglobal(w::deck_reader) == 1 && mesh_lines) drop_data = true;
        write_input_line(line.substr(0, 80), file_index, lineno, 0, repeat_depth);
        continue;
      }
      if (line[0] == '#' || line[0] == '$') continue;
      if (drop_data) continue;
      // A blank line after the command's data, with nothing but blank and
      // comment lines before the next keyword or control line (or the end of
      // the file or object text), is no line of defaults: it is passed over.
      // A blank line before more data, or of a command without other data,
      // stays a line of defaults.
      // A blank line of a node or element command holds no node or element
      // (an id 0 is none): it is passed over, as the deck reader passes it.
      if (!blank_line(line)) {
        data_seen = true;
      } else if ((data_seen && no_data_left(from_object)) || mesh_lines) {
        continue;
      }
      if (script_mode != 0) {
        // Script services report in the context of the script command line.
        korvane::error_code(script_mode == 2 ? 40006 : 40005, 0, file_index, lineno);
        const std::string rel(trim_text(local.current()));
        const size_t b = line.find_last_not_of(' ');
        const std::string module = rel + std::string(trim_text(line.substr(0, b == std::string::npos ? 0 : b + 1)));
        if (module.size() >= static_cast<size_t>(kModuleNameWidth)) merge_error(10000, 370, file_index, lineno);
        if (script_mode == 2 && from_object) {
          script_python_code_from_object(module, file_index, lineno);
        } else if (script_mode == 2) {
          int32_t e = 0;
          script_python_code(module, f.deck, f.index, f.counter, e);
        }
        if (g_script_hooks.python_engine_add_module && !g_script_hooks.python_engine_add_module(module.c_str())) {
          std::fprintf(stderr, " Python error: module %s could not be registered\n", module.c_str());
          stop_code(1);
        }
        ++iglobal(w::python_module_count);
        const std::string slot = pad(module + std::string(1, '\0'), kModuleNameWidth);
        db_append(ip_script_python, 1, slot.data(), kModuleNameWidth);
        write_input_line(line, file_index, lineno, 0, repeat_depth);
        continue;
      }
      if (shell_thickness) {
        write_input_line(line.substr(0, 80), file_index, lineno, 0, repeat_depth);
        std::string dropped;
        int32_t e = 0, ll = 0;
        if (!from_object) read_line(dropped, f.deck, binary, e, f.counter, ll);
        continue;
      }
      if (solid) {
        const int32_t cls = line_struct(line);
        if (cls == -1) {
          write_input_line("*ELEMENT_SOLID", file_index, lineno, 0, repeat_depth);
          write_input_line(line, file_index, lineno, long_line, repeat_depth);
          solid_family = 0;
          continue;
        }
        std::vector<int32_t> v;
        int32_t bad_field = 0;
        std::string bad_text;
        bool valued = false;
        if (!card_integers(line, cls == 1, 10, v, bad_field, bad_text, valued, file_index, lineno))
          element_field_error(file_index, lineno, bad_field, bad_text, valued);
        refuse_extra_values(line, cls == 1, 10, file_index, lineno);
        if (cls != 1) check_element_values(line, false, file_index, lineno);
        int32_t node_line = 0;
        if (v[2] == 0 && v[3] == 0 && v[4] == 0 && v[5] == 0) {
          std::string next;
          int32_t e = 0, ll = 0;
          // Comment lines may stand between the element's line and its
          // node line.
          do {
            read_line(next, f.deck, binary, e, f.counter, ll);
          } while (e != 1 && !next.empty() && (next[0] == '#' || next[0] == '$'));
          std::vector<int32_t> nodes;
          if (e == 1) merge_error(40002, 49, file_index, f.counter);
          if (!card_integers(next, line_struct(next) == 1, 8, nodes, bad_field, bad_text, valued, file_index, f.counter))
            element_field_error(file_index, f.counter, bad_field, bad_text, valued);
          refuse_extra_values(next, line_struct(next) == 1, 8, file_index, f.counter);
          if (line_struct(next) != 1) check_element_values(next, true, file_index, f.counter);
          // The element's record keeps the id line's position: a node id
          // that names no node (below 1; 0 stands for an absent node from
          // the fifth on) is named here, at its own line and field.
          for (size_t k = 0; k < nodes.size(); ++k)
            if (nodes[k] < 0 || (nodes[k] == 0 && k < 4)) {
              korvane::error_source("ELEMENT_SOLID", deck_file_name(file_index), f.counter);
              iglobal(w::message_value) = nodes[k];
              error0(40002, 0, 0, static_cast<int32_t>(k) + 1, 16, 1);
              stop_code(1);
            }
          std::copy(nodes.begin(), nodes.end(), v.begin() + 2);
          node_line = f.counter;
        }
        const int32_t* n = v.data() + 2;  // N1 .. N8
        // N5 = 0 makes a four-node card only when N6 to N8 are 0 too: the
        // nodes after a 0 would be dropped unseen.
        if (n[4] == 0 && (n[5] != 0 || n[6] != 0 || n[7] != 0)) {
          korvane::error_source("ELEMENT_SOLID", deck_file_name(file_index), node_line > 0 ? node_line : lineno);
          iglobal(w::message_value) = 0;
          error0(40002, 0, 0, node_line > 0 ? 5 : 7, 16, 1);
          stop_code(1);
        }
        // N7 = 0 makes a six-node card only when N8 is 0 too.
        if (n[4] != 0 && n[6] == 0 && n[7] != 0) {
          korvane::error_source("ELEMENT_SOLID", deck_file_name(file_index), node_line > 0 ? node_line : lineno);
          iglobal(w::message_value) = 0;
          error0(40002, 0, 0, node_line > 0 ? 7 : 9, 16, 1);
          stop_code(1);
        }
        // The card's nodes by their place on the card (N1 .. N8 from 0).
        std::vector<int> from;
        int32_t family = 0;
        if (n[4] == 0) {
          family = 1;
          from = {0, 1, 2, 3};
        } else if (n[6] == 0) {
          if (n[4] != n[5]) {
            family = 3;
            from = {1, 0, 3, 4, 2, 5};
          } else {
            family = 1;
            from = {1, 0, 3, 4};
          }
        } else if (n[7] == n[3]) {
          family = 1;
          from = {0, 1, 2, 3};
        } else if (n[4] == n[5] && n[6] == n[7]) {
          family = 3;
          from = {0, 1, 2, 3, 4, 6};
        } else {
          family = 2;
          from = {0, 1, 2, 3, 4, 5, 6, 7};
        }
        std::vector<int32_t> nodes;
        for (const int k : from) nodes.push_back(n[k]);
        {
          // Messages on the stored card name its values where the deck
          // wrote them, and the command as written when it was filed under
          // another.
          const int32_t stored_keyword = family == 1 ? 2 : family == 2 ? 3 : 34;
          std::vector<int16_t> written = {1, 2};
          bool moved = false;
          for (size_t j = 0; j < from.size(); ++j) {
            written.push_back(static_cast<int16_t>(3 + from[j]));
            moved = moved || from[j] != static_cast<int>(j);
          }
          if (moved || stored_keyword != 3)
            keep_card_form(stored_keyword, file_index, lineno, written, stored_keyword == 3 ? "" : "ELEMENT_SOLID");
        }
        if (family != solid_family) {
          static const char* heads[] = {"", "*ELEMENT_LTET", "*ELEMENT_LHEX", "*ELEMENT_LPRISM"};
          write_input_line(heads[family], file_index, lineno, 0, repeat_depth);
          solid_family = family;
        }
        // A split card's node ids are named at its node line.
        if (node_line > 0) keep_split_record_lines(family == 1 ? 2 : family == 2 ? 3 : 34, file_index, lineno, node_line);
        std::vector<int32_t> card = {v[0], v[1]};
        card.insert(card.end(), nodes.begin(), nodes.end());
        const std::string text = element_card("", card, family == 1 ? 8 : 9);
        write_input_line(text, file_index, lineno, family == 2 ? 1 : 0, repeat_depth);
        continue;
      }
      ++data_line;
      if (current.valid && current.id == 82 && data_line == 1) check_unit_system_line(line, file_index, lineno);
      if (param_kind >= 0 && repeat_depth == 0)
        define_variable_line(line.c_str(), 0, 0, param_kind, file_index, lineno);
      std::string out = line;
      // A data line whose card is a text field keeps its words; so do the
      // text fields of a card that also holds numbers.
      std::string card_format;
      // Its place in its record: the cards of a command whose records take
      // a fixed number of lines start anew with every record.
      const int32_t record_line = line[0] == '~' ? 0 : record_line_of(kinds, line);
      if (current.valid) {
        if (data_line == 1 && current.params.title_mode != 0 && line.find_first_not_of(' ') != std::string::npos &&
            line[line.find_first_not_of(' ')] == '"')
          title_line = true;
        int32_t card = data_line - (title_line ? 1 : 0);
        if (record_line >= 0 && kinds.props.line_count > 0)
          card = record_line - (record_line > 0 && kinds.props.optional_id_line == 1 && current.params.id_line == 1 ? 1 : 0);
        card_format = card_of_line(current.params, card);
        const size_t letter = card_format.find_first_of("ieaL");
        text_card = letter != std::string::npos && card_format[letter] == 'a';
      }
      if (table && line[0] != '"') {
        error_code(145, 0, file_index, lineno);
        check_table_row(line, file_index, lineno);
        // A row the expression reader refuses is named at its line (no
        // field: the reader shows the row and where it stopped).
        korvane::error_source("TABLE", deck_file_name(file_index), lineno);
        error_code(-1, -1, -1, 0);
        if (table_header) {
          const std::vector<double> h = evaluate_list(line, 2);
          const int32_t rows = static_cast<int32_t>(db_segment(ip_table_val).filled / 16);
          const int32_t rec[4] = {static_cast<int32_t>(std::lround(h[0])) + last_include_gid,
                                  static_cast<int32_t>(std::lround(h[1])), rows, rows};
          db_append(ip_table_idata, 1, rec, 4);
          table_record = static_cast<int32_t>(db_segment(ip_table_idata).filled / 4);
          table_header = false;
        } else {
          const std::vector<double> row = evaluate_list(line, 16);
          db_append(ip_table_val, 1, row.data(), 16);
          db_segment(ip_table_idata)(4 * (table_record - 1) + 4) =
              static_cast<int32_t>(db_segment(ip_table_val).filled / 16);
        }
        korvane::error_source_forget();
        error_code(145, 0, file_index, lineno);
      }
      if (!verbatim && !text_card) {
        int32_t tf = 0;
        std::string title;
        Mask mask{};
        check_keyword_title(out, tf, title, mask);
        if (tf == 0) mask_text_fields(out, card_format, mask);
        convert_from_lower_to_upper_case(out, static_cast<int>(out.size()), mask);
        if (tf == 0) {
          if (out[0] != '~') check_kind_fields(kinds, record_line, out, file_index, lineno);
          replace_material_name_with_integer(out, mask, current.valid && current.id == 133 ? current.subtype : 0);
          if (!starts(out, "~CONVERT")) replace_units_with_integer(out, mask);
          if (out[0] != '~') replace_data_words(out, mask);
        }
      }
      advance_record_line(kinds, record_line);
      write_input_line(out, file_index, lineno, long_line, repeat_depth);
    }
  }
  write_input_line("*END", 0, 0, 0, 0);
  for (int d = 1; d <= 100; ++d) iglobal(369 + d) = 0;
  report_input_files();
}

void report_input_files() {
  korvane::write_iinfo("[ INPUT FILES ]", 0, 15, 0);
  korvane::write_blank();
  std::printf("Input files:\n");
  auto list = db_segment(ip_file_list2);
  const int64_t n = list.filled / kFileNameWidth;
  for (int64_t i = 0; i < n; ++i) {
    char* entry = list.data() + kFileNameWidth * i;
    if (entry[0] == '*') continue;
    const std::string name(trim_text(std::string_view(entry, kFileNameWidth)));
    int count = 1;
    for (int64_t j = i + 1; j < n; ++j) {
      char* other = list.data() + kFileNameWidth * j;
      if (std::memcmp(entry, other, kFileNameWidth) == 0) {
        ++count;
        other[0] = '*';
      }
    }
    const std::string shown = count > 1 ? name + " [" + std::to_string(count) + "]" : name;
    korvane::write_cinfo("  ", shown, 30, static_cast<int32_t>(shown.size()));
    std::printf(" %s\n", shown.c_str());
  }
  korvane::write_blank();
  const std::string folder = db_output_folder();
  if (!folder.empty()) {
    korvane::write_iinfo("[ OUTPUT FOLDER ]", 0, 17, 0);
    korvane::write_blank();
    korvane::write_cinfo("  ", folder, 30, static_cast<int32_t>(folder.size()));
    korvane::write_blank();
  }
  // The user material library as it was opened: its absolute path.
  const std::string library = mat_user_library_path();
  if (!library.empty()) {
    korvane::write_iinfo("[ USER MATERIAL LIBRARY ]", 0, 25, 0);
    korvane::write_blank();
    korvane::write_cinfo("  ", library, 30, static_cast<int32_t>(library.size()));
    korvane::write_blank();
  }
}

namespace {

// Keywords a run continued from a store dump accepts: the rest of the model
// lives in the dump.
constexpr int32_t kContinuedRunKeywords[] = {
    11,   // SET_PART
    21,   // TIME
    30,   // GPU
    36,   // OUTPUT
    40,   // SPRINGBACK
    74,   // TRANSFORM
    101,  // GPU_DEVICE
    103,  // GPU_PRIORITY
    142,  // TRANSFORM_END
    150,  // GPU_ADVANCED
    227,  // GPU_MEMORY
};

// A command a continued run cannot take.
constexpr int32_t kNotInContinuedRun = 16472;

bool allowed_in_continued_run(int32_t id) {
  for (int32_t k : kContinuedRunKeywords)
    if (k == id) return true;
  return false;
}

}  // namespace

void read_keyword() {
  const StrictDivision strict;
  clear_refused_commands();
  clear_command_origins();
  clear_table_written_columns();
  clear_record_lines();
  iglobal(w::deck_line) = 0;
  // Values are substituted into deck text from the second pass on.
  iglobal(w::second_deck_pass) = 1;
  std::vector<int32_t> unit_stack;
  const int32_t deck_units = iglobal(w::unit_system);
  int32_t current_units = 0;
  TransformState transforms;
  std::vector<int32_t> open_transforms;
  int32_t file = 0, lineno = 0, width = 0, progress = 0;
  std::string line;
  read_input_line(line, file, lineno, width);
  for (;;) {
    if (iglobal(w::deck_line) > iglobal(w::deck_line_count)) break;
    std::string up = line;
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (starts(up, "~CONVERT_FROM")) {
      current_units = unit_system_code(up.substr(14));
      unit_stack.push_back(current_units);
      read_input_line(line, file, lineno, width);
      continue;
    }
    if (starts(up, "~END_CONVERT")) {
      if (!unit_stack.empty()) unit_stack.pop_back();
      current_units = unit_stack.empty() ? 0 : unit_stack.back();
      read_input_line(line, file, lineno, width);
      continue;
    }
    if (line[0] != '*') {
      if (line[0] == '#' || line[0] == '$' || line.find_first_not_of(' ') == std::string::npos) {
        read_input_line(line, file, lineno, width);
        continue;
      }
      merge_error(30000, 0, file, lineno);
    }
    if (starts(line, "*END") && line.find_first_not_of(' ', 4) == std::string::npos) break;
    if (starts(line, "*REPEAT_CYCLE")) {
      const int r = std::atoi(line.substr(19, 10).c_str());
      const int v = std::atoi(line.substr(29, 10).c_str());
      if (r >= 1 && r <= 100) iglobal(369 + r) = v;
      read_input_line(line, file, lineno, width);
      continue;
    }
    if (starts(line, "*KEYWORD") || (starts(line, "*INCLUDE") && !starts(line, "*INCLUDE_BINARY"))) {
      read_input_line(line, file, lineno, width);
      continue;
    }
    const std::string word = std::string(trim_text(line.substr(0, line.find_first_of(" ,"))));
    if (word == "*PARAMETER" || word == "*PARAMETER_GLOBAL" || word == "*PARAMETER_DEFAULT") {
      const int32_t kind = word == "*PARAMETER" ? 0 : word == "*PARAMETER_GLOBAL" ? 1 : 2;
      for (;;) {
        read_input_line(line, file, lineno, width);
        if (line[0] == '*' || line[0] == '~' || iglobal(w::deck_line) > iglobal(w::deck_line_count)) break;
        if (line[0] == '#' || line[0] == '$' || line.find_first_not_of(' ') == std::string::npos) continue;
        error_code(20000, 0, file, lineno);
        define_variable_line(line.c_str(), static_cast<int>(transforms.events.size()), current_units, kind, file,
                             lineno);
      }
      continue;
    }
    if (word == "*FUNCTION_STATIC") merge_error(30000, 259, file, lineno);
    // A keyword line holds its keyword alone (a comment removed): text after
    // it names no command, as the deck reader has it.
    if (const size_t end = line.find_first_of(" ,"); end != std::string::npos &&
                                                      line.find_first_not_of(' ', end) != std::string::npos) {
      const std::string text(trim_text(line));
      error2(30000, 0, file, lineno, 832, 1, text, 1, static_cast<int32_t>(text.size()));
      stop_code(1);
    }
    KeywordEntry e = lookup_keyword(line);
    // The table matches some names by their beginning; a keyword line still
    // names a catalogue keyword exactly, so a slip such as *SPRINGX is no
    // spring but an unknown command, as the deck reader has it.
    if (e.valid && word.size() > 1) {
      std::string upper = word.substr(1);
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (input_parser::CommandList().getProperties(upper).command_id == input_parser::kUnknownCommandId)
        e = KeywordEntry{};
    }
    // A command whose feature is not built is noted at its keyword line and
    // its data lines are passed over unread; the notes stop the run once the
    // whole deck is read.
    if (keyword_line_refused(line)) {
      note_refused_command(file, lineno, line);
      do read_input_line(line, file, lineno, width);
      while (iglobal(w::deck_line) <= iglobal(w::deck_line_count) &&
             ((line[0] != '*' && line[0] != '~') || starts(line, "*REPEAT_CYCLE")));
      continue;
    }
    if (!e.valid || e.params.layout.find_first_not_of(' ') == std::string::npos) {
      error_code(30000, 0, file, lineno);
      // A slip of a few letters names the command it was probably meant to be.
      const std::string name = word.size() > 1 ? word.substr(1) : std::string();
      std::string upper = name;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const std::string nearest = e.valid ? std::string() : input_parser::nearestKeyword(upper);
      if (!nearest.empty()) {
        const std::string text = word + " (did you mean *" + nearest + "?)";
        error2(30000, 0, file, lineno, 832, 1, text, 1, static_cast<int32_t>(text.size()));
        stop_code(1);
      }
      // A keyword of no command is named as the deck wrote it.
      if (!e.valid && word.size() > 1) {
        error2(30000, 0, file, lineno, 832, 1, word, 1, static_cast<int32_t>(word.size()));
        stop_code(1);
      }
      merge_error(30000, 133, file, lineno);
    }
    const int32_t k = e.id;
    if (dump_flag == 1 && !allowed_in_continued_run(k)) {
      screen_and_report(korvane::trim_right(line));
      screen_and_report("Error: command not allowed during restart");
      // The numbered message with the command's file and line.
      korvane::error_source(word.size() > 1 ? word.substr(1) : word, deck_file_name(file), lineno);
      error0(40002, 0, 0, 0, kNotInContinuedRun, 1);
      korvane::stop_code(1);
    }
    if (k == 74) {
      transforms.events.push_back(record_count(74) + 1);
      open_transforms.push_back(record_count(74) + 1);
    } else if (k == 142) {
      const int32_t d = open_transforms.empty() ? 0 : open_transforms.back();
      if (!open_transforms.empty()) open_transforms.pop_back();
      transforms.events.push_back(-d);
    }
    if (iglobal(w::deck_reader) == 1 && (k <= 7 || k == 26 || k == 34 || k == 50 || k == 53)) {
      do read_input_line(line, file, lineno, width);
      while (iglobal(w::deck_line) <= iglobal(w::deck_line_count) && (line[0] != '*' || starts(line, "*REPEAT_CYCLE")));
      continue;
    }
    KeywordParams p = e.params;
    p.name = line.substr(1, 79);
    p.name.resize(std::min(p.name.size(), p.name.find_first_of(" ,")));
    if (k == 74) {
      const auto inc = g_include_keywords.find({file, lineno});
      if (inc != g_include_keywords.end()) p.shown = inc->second;
    }
    p.unit_system = current_units != 0 ? current_units : 0;
    if (k == 76) p.subtype = scope_data(2);
    if (k == 108) p.unit_system = current_units;
    const int32_t before = record_count(k);
    const int32_t keyword_file = file, keyword_lineno = lineno;
    const std::string keyword_line = line;
    read_keyword_2(p, line, file, lineno, transforms, progress);
    note_command_origin(k, before + 1, record_count(k), keyword_file, keyword_lineno, keyword_line);
    if (k == 74 && transforms.composites < static_cast<int32_t>(transforms.events.size())) {
      std::array<int32_t, 6> ints{};
      update_transformation(transforms, ints);
    }
  }
  (void)deck_units;
}

}  // namespace keyword
