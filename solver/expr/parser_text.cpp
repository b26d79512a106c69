// Parameter definition lines and expressions inside deck text.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input_parser/keyword_fields.h"
#include "solver/deck/keyword.h"
#include "solver/expr/parser.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/expr/parser_shim.h"

namespace {

constexpr int kLine = 160;

// Quantity number of a unit name: the last listed entry whose letters lead
// the text (ten characters, upper case).
int string_to_quantity(const char* text, int length) {
  struct Q {
    const char* name;
    int q;
  };
  // The order of the entries matters, because a later match replaces an earlier one: "MOMENTUM"
  // matches MOMENT (30) and then MOMENTUM (42), and ends as 42. A longer name must therefore stand
  // after the shorter one it begins with.
  static const Q table[] = {
      {"MASS", 1}, {"COORD", 2}, {"LENGTH", 2}, {"DISP", 2}, {"TIME", 3}, {"DENSITY", 4},
      {"STRESS", 5}, {"PRESSURE", 5}, {"ENERGY", 6}, {"VELO", 7}, {"TEMP", 8}, {"ACC", 9},
      {"FORCE", 10}, {"VISCOSITY", 11}, {"SRATE", 12}, {"ROTATION", 13}, {"VOLUME", 16},
      {"HCAP", 18}, {"STRAIN", 28}, {"NONE", 28}, {"TORQUE", 30}, {"MOMENT", 30},
      {"ANGLEDEG", 36}, {"ANGLERAD", 37}, {"CSTIFF", 38}, {"SSTIFF", 39}, {"SPINRAD", 40},
      {"SPINDEG", 41}, {"MOMENTUM", 42}, {"IMPULSE", 42}, {"IMPINT", 43}, {"SDSTIFF", 44},
      {"TSTIFF", 45}, {"AREA", 46}, {"POWER", 47},
  };
  char up[11];
  for (int i = 0; i < 10; ++i) {
    // Short text is filled with blanks, so an entry longer than the text cannot match.
    char c = i < length ? text[i] : ' ';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    up[i] = c;
  }
  up[10] = 0;
  // Zero stays when no entry matches, and the callers take it as "no quantity".
  int q = 0;
  for (const Q& e : table) {
    const size_t n = std::strlen(e.name);
    if (std::strncmp(up, e.name, n) == 0) q = e.q;
  }
  return q;
}

[[noreturn]] void parameter_line_error(const std::string& line) {
  parser_stop_lines(" Error in command *PARAMETER\n " + line.substr(0, 80) + "\n");
}

}  // namespace

namespace {

// Quantity number of a parameter line: the last comma-separated field that
// names a quantity.
int line_quantity(const std::string& line) {
  // The scan runs from the right end and goes on past fields that name no quantity. In a line
  // ending in ",LENGTH, x" the field "x" gives 0, and the next comma to the left gives 2.
  int quantity = 0;
  for (int p = static_cast<int>(line.size()); p >= 1 && quantity == 0; --p) {
    if (line[static_cast<size_t>(p - 1)] != ',') continue;
    // p is the 1-based position of the comma and so also the 0-based index of the character after
    // it.
    size_t q = static_cast<size_t>(p);
    while (q < line.size() && line[q] == ' ') ++q;
    if (q < line.size()) quantity = string_to_quantity(line.c_str() + q, static_cast<int>(line.size() - q));
  }
  return quantity;
}

// Result of one line: a comment line is skipped and reading goes on, while a blank line or one led
// by '*' or '~' ends the block.
enum LineKind { kDefined, kSkipped, kEndOfBlock };

// The dimension of a parameter line with a description (the field after
// it; without a description the expression reads the rest of the line) is
// a number, a quantity word or an expression, as the deck reader reads it.
// Text that is none of them stops at its field, with the text and a caret
// under it.
void check_dimension_field(const std::string& line, int L, int file, int line_number) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos || static_cast<int>(eq) >= L) return;
  const size_t q1 = line.find('"', eq);
  const size_t q2 = line.rfind('"', static_cast<size_t>(L - 1));
  if (q1 == std::string::npos || q2 == std::string::npos || q2 <= q1) return;
  // The comma that ends the description's field, then the dimension's end.
  auto next_comma = [&](size_t from) {
    // Commas inside brackets do not end a field, so max(a,b) stays in one piece. The result L
    // means that no comma was found.
    int depth = 0;
    for (size_t k = from; k < static_cast<size_t>(L); ++k) {
      const char c = line[k];
      if (c == '[' || c == '(') ++depth;
      else if ((c == ']' || c == ')') && depth > 0) --depth;
      else if (c == ',' && depth == 0) return k;
    }
    return static_cast<size_t>(L);
  };
  const size_t c1 = next_comma(q2 + 1);
  if (c1 >= static_cast<size_t>(L)) return;
  const size_t c2 = next_comma(c1 + 1);
  size_t a = c1 + 1, b = c2;
  while (a < b && (line[a] == ' ' || line[a] == '\t')) ++a;
  while (b > a && (line[b - 1] == ' ' || line[b - 1] == '\t')) --b;
  // A blank dimension is accepted.
  if (a == b) return;
  const std::string text = line.substr(a, b - a);
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The number must use up the whole field, so "12mm" is not taken here. strtod also reads "inf"
  // and "nan", which the finite test keeps out.
  if (end == text.c_str() + text.size() && std::isfinite(v)) return;
  bool word = true;
  for (const char c : text) word = word && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
  if (word && string_to_quantity(text.c_str(), static_cast<int>(text.size())) != 0) return;
  // An expression: compiled and evaluated in the scratch slot, which the
  // value's expression takes next.
  parser_field_context(3, "dimension", text, file, line_number);
  // Compiled from a copy, because the compiler takes a writable buffer and the line must stay as
  // it was read.
  char buf[kLine + 1];
  std::memcpy(buf, line.data(), kLine);
  buf[kLine] = 0;
  int cls = 0;
  int32_t arg_flags[10] = {};
  // Turns the 0-based range that excludes its end into 1-based inclusive positions: a = 10, b = 14
  // becomes 11 to 14.
  const int first = static_cast<int>(a) + 1, last = static_cast<int>(b);
  init_function_stack(1, buf, first, last, cls, arg_flags, 0, 0, 0, kLine);
  double values[100] = {};
  iglobal(w::result_count) = 0;
  iglobal(w::result_rows) = 0;
  function_evaluate(1, values, nullptr, 100, 0, 0, 0, 0, 0);
  // An expression must give exactly one finite value to count as a dimension; the counts were
  // zeroed above so that an earlier evaluation cannot pass for this one.
  if (iglobal(w::result_count) != 1 || !std::isfinite(values[0])) parser_fatal_text(49, line.c_str(), first, L);
  parser_field_context_done();
}

// Handles one definition line in steps: trim and classify it, cut out name and index, find or
// append the table entry, then evaluate the expression and store its values. Compiling uses
// function slot 1, so whatever that slot held is lost.
LineKind define_one(const char* raw, int quantity, bool long_line, int transform_id, int unit_system,
                    int variant, int file, int line_number) {
  std::string line(raw, strnlen(raw, kLine));
  line.resize(kLine, ' ');
  size_t lead = line.find_first_not_of(' ');
  if (lead == std::string::npos) return kEndOfBlock;
  // Leading blanks are dropped and the line is filled up again, so columns below count from the
  // first printed character and reads up to column 160 stay inside the string.
  line = line.substr(lead);
  line.resize(kLine, ' ');
  const char first = line[0];
  if (first == '"' || first == '#' || first == '$') return kSkipped;
  if (first == '*' || first == '~') return kEndOfBlock;
  // On a short line, text past column 80 takes no part in the name, expression or description.
  const int L = long_line ? 160 : 80;

  // Name and element index.
  int p = 1;
  while (p <= L && (line[static_cast<size_t>(p - 1)] == '%' || line[static_cast<size_t>(p - 1)] == ' ' ||
                    line[static_cast<size_t>(p - 1)] == '[')) {
    ++p;
  }
  if (p > L) parameter_line_error(line);
  int q = p;
  while (q <= L && line[static_cast<size_t>(q - 1)] != ' ' && line[static_cast<size_t>(q - 1)] != '=' &&
         line[static_cast<size_t>(q - 1)] != '\t') {
    ++q;
  }
  // The name has to be ended by a blank, '=' or tab within the line; one that runs to the last
  // column is refused.
  if (q > L) parameter_line_error(line);
  std::string name = line.substr(static_cast<size_t>(p - 1), static_cast<size_t>(q - p));
  int index = 0;
  const size_t po = name.rfind('(');
  const size_t pc = name.rfind(')');
  // At least one character must stand between the brackets. For "a(12)" po is 1 and pc is 4, which
  // gives index 12 and the name "a"; "a()" keeps its brackets as part of the name.
  if (po != std::string::npos && pc != std::string::npos && pc >= po + 2) {
    const std::string digits = name.substr(po + 1, pc - po - 1);
    // One or two digits are accepted, which keeps the index arithmetic below free of overflow.
    bool ok = !digits.empty() && digits.size() <= 2;
    for (char c : digits) ok = ok && c >= '0' && c <= '9';
    if (digits.size() == 1) index = digits[0] - '0';
    else if (ok) index = 10 * (digits[0] - '0') + (digits.back() - '0');
    // The index addresses one of the 20 values of a parameter.
    if (!ok || index < 1 || index > kParmValues) parser_fatal_text(49, line.c_str(), p + static_cast<int>(po) + 1, L);
    name = name.substr(0, po);
  }
  if (name.size() > static_cast<size_t>(kParmNameLength) || name.empty()) {
    parser_fatal_text(49, line.c_str(), p, L);
  }
  // Checked before the table is touched, so a bad dimension leaves no new entry behind. It must
  // also come before the value is compiled, as both use slot 1.
  check_dimension_field(line, L, file, line_number);
  // The unused tail stays zero and the whole array is compared, so "ab" cannot match "abc".
  int32_t codes[kParmNameLength] = {};
  for (size_t i = 0; i < name.size(); ++i) codes[i] = static_cast<unsigned char>(name[i]);

  ParameterTable t = parameter_table();
  const ParserScopeData& sd = parser_scope_data();
  const int scope = sd.current_scope;
  auto name_at = [&](int k) {
    return std::memcmp(&t.name[kParmNameLength * static_cast<size_t>(k - 1)], codes, sizeof codes) == 0;
  };
  int entry = 0;
  int template_entry = 0;
  bool keep_values = false;
  const std::vector<int>& named = parameter_entries_named(codes);
  // The variant picks where an existing entry is looked for: variant 1 and the name "seed" in
  // scope 0, variant 0 in the current scope, and the others in the current scope or one that
  // encloses it.
  if (name == "seed" || variant == 1) {
    for (const int k : named)
      if (t.scope[2 * static_cast<size_t>(k - 1)] == 0 && name_at(k)) {
        entry = k;
        break;
      }
  } else if (variant == 0) {
    for (const int k : named)
      if (t.scope[2 * static_cast<size_t>(k - 1)] == scope && name_at(k)) {
        entry = k;
        break;
      }
  } else {
    for (const int k : named) {
      if (!name_at(k)) continue;
      const int s1 = t.scope[2 * static_cast<size_t>(k - 1)];
      if (s1 == scope) {
        entry = k;
        // For these variants a parameter that already exists in the scope wins, and the line's own
        // expression is not evaluated.
        keep_values = true;
        break;
      }
      if (scope != 0 && t.scope[2 * static_cast<size_t>(k - 1) + 1] == sd.object_instance) {
        // Climbs from the parent of the current scope towards scope 0 and looks for the scope of
        // entry k. The guard ends the climb if the parent links form a ring.
        for (int s = (scope > 0 && scope < 1000) ? sd.parent[scope] : 0, guard = 0; guard < 1001; ++guard) {
          if (s == s1) {
            // This break leaves just the climb; the outer loop goes on, so an entry of the current
            // scope found later still takes precedence over the template.
            template_entry = k;
            break;
          }
          if (s == 0) break;
          s = (s > 0 && s < 1000) ? sd.parent[s] : 0;
        }
      }
    }
  }
  if (entry == 0) {
    entry = parameter_append(codes);
    // Fetched again, since the view taken before the append does not cover the new entry.
    t = parameter_table();
    const size_t e = static_cast<size_t>(entry - 1);
    t.scope[2 * e] = variant == 1 ? 0 : scope;
    t.scope[2 * e + 1] = variant == 1 ? 0 : sd.object_instance;
    // A parameter inherited from an enclosing scope is copied into the current one with its
    // values, shape, units and type. Later changes to the copy then leave the outer entry alone.
    if (template_entry != 0) {
      const size_t s = static_cast<size_t>(template_entry - 1);
      for (int i = 0; i < kParmValues; ++i)
        t.value[e * kParmValues + static_cast<size_t>(i)] = t.value[s * kParmValues + static_cast<size_t>(i)];
      t.size[e] = t.size[s];
      t.nrow[e] = t.nrow[s];
      t.unit[2 * e] = t.unit[2 * s];
      t.unit[2 * e + 1] = t.unit[2 * s + 1];
      t.type[e] = t.type[s];
      t.unit_sf[e] = t.unit_sf[s];
      keep_values = true;
    }
  }
  const size_t e = static_cast<size_t>(entry - 1);
  if (!keep_values) {
    // Expression: after the first '=' up to the first '"' or '#'.
    const size_t eq = line.find('=');
    // An '=' at 0-based index 4 is column 5, so the expression starts at column 6. Without an '='
    // the expression starts at column 1.
    const int from = eq == std::string::npos || static_cast<int>(eq) >= L ? 1 : static_cast<int>(eq) + 2;
    int to = L;
    for (int k = from; k <= L; ++k) {
      const char c = line[static_cast<size_t>(k - 1)];
      if (c == '"' || c == '#') {
        to = k - 1;
        break;
      }
    }
    char text[kLine + 1];
    std::memcpy(text, line.data(), kLine);
    text[kLine] = 0;
    int cls = 0;
    int32_t arg_flags[10] = {};
    init_function_stack(1, text, from, to, cls, arg_flags, 0, transform_id, 0, kLine);
    const int32_t fcn[1] = {235};
    if (forbidden_operation(1, 1, fcn) == 1) parser_error(10000, 186);
    double values[100] = {};
    // The evaluator reports its counts through these globals. They are zeroed first, so a count
    // still at zero afterwards means that no value came back.
    iglobal(w::result_count) = 0;
    iglobal(w::result_rows) = 0;
    // A script function may fill the whole buffer (a list parameter).
    function_evaluate(1, values, nullptr, 100, 0, 0, 0, script_call_operation(1) == 1 ? 100 : 0, 0);
    const int n = iglobal(w::result_count);
    if (n == 0) {
      parser_error(10000, 49);
    } else if (n > kParmValues && index == 0) {
      // A parameter holds 20 values.
      parser_error(10000, 49);
    } else {
      t.unit[2 * e] = quantity;
      t.unit[2 * e + 1] = unit_system;
      t.unit_sf[e] = 1.0;
      // Without an index the result replaces size, rows and values together.
      if (index == 0) {
        t.size[e] = n;
        t.nrow[e] = iglobal(w::result_rows);
        for (int i = 0; i < n; ++i) t.value[e * kParmValues + static_cast<size_t>(i)] = values[i];
      } else {
        t.value[e * kParmValues + static_cast<size_t>(index - 1)] = values[0];
        // Setting one element can enlarge the parameter but not shrink it: with size 3, a(5) makes
        // the size 5, and a(2) then leaves it at 5.
        t.size[e] = std::max(t.size[e], index);
      }
    }
    // Description between the first and the last double quote.
    const size_t q1 = line.find('"');
    const size_t q2 = line.rfind('"', static_cast<size_t>(L - 1));
    // Two different quotes are needed; a single one gives q1 equal to q2 and stores nothing. The
    // positions handed on are 1-based and include the quotes.
    if (q1 != std::string::npos && q2 != std::string::npos && q2 > q1 && static_cast<int>(q2) < L) {
      store_parameter_description(entry, line.c_str(), static_cast<int>(q1) + 1, static_cast<int>(q2) + 1);
    }
  }
  // Written for kept and inherited entries too, so the recorded place is that of the last line
  // that named the parameter.
  t.file[e] = file;
  t.line[e] = line_number;
  t.secret[e] = iglobal(w::secret_flag);
  return kDefined;
}

ParserLineReader& line_reader() {
  // Null until a reader is set; define_variable tests for that before it reads.
  static ParserLineReader reader = nullptr;
  return reader;
}

}  // namespace

void parser_set_line_reader(ParserLineReader reader) { line_reader() = reader; }

void define_variable_line(const char* raw, int transform_id, int unit_system, int variant,
                          int file, int line_number) {
  // The definition (its name, "=" and expression) holds at most kLine
  // characters; a description in double quotes after its first comma may
  // run on. A longer definition stops at its line.
  {
    const std::string_view all(raw);
    const size_t e = all.find('='), c = all.find(','), q = all.find('"'), last = all.find_last_not_of(" \t\r");
    // Counts as described when '=', the first comma and the first quote come in that order and the
    // line ends in a quote. Then just the part before the comma is measured: "a=2," with 200
    // characters of description has length 3.
    const bool described = e != std::string_view::npos && c != std::string_view::npos && q != std::string_view::npos &&
                           e < c && c < q && all.rfind('"') == last;
    const size_t length = described ? c : last == std::string_view::npos ? 0 : last + 1;
    if (length > static_cast<size_t>(kLine)) {
      static const char* const kNames[3] = {"PARAMETER", "PARAMETER_GLOBAL", "PARAMETER_DEFAULT"};
      // A variant outside 0 to 2 is reported under the plain keyword name, which keeps the index
      // inside the table.
      korvane::error_source(kNames[variant >= 0 && variant <= 2 ? variant : 0], keyword::deck_file_name(file),
                            line_number);
      korvane::error_detail(std::to_string(length) + " characters; a definition holds " + std::to_string(kLine));
      korvane::error0(40002, 0, 0, 0, input_parser::kLongTextMessage, 1);
      korvane::stop_code(1);
    }
  }
  // The cut at kLine can now lose description text at most, because longer definitions were
  // stopped above.
  std::string line(raw, strnlen(raw, kLine));
  line.resize(kLine, ' ');
  const size_t last = line.find_last_not_of(' ');
  const bool long_line = last != std::string::npos && last + 1 > 80;
  define_one(line.c_str(), line_quantity(line), long_line, transform_id, unit_system, variant, file,
             line_number);
}

void define_variable(char* line, int read_mode, int transform_id, int unit_system, int variant,
                     int& file, int& line_number) {
  ParserLineReader reader = line_reader();
  if (read_mode == 0) {
    file = -1;
    line_number = 0;
    std::string text(line, strnlen(line, kLine));
    text.resize(kLine, ' ');
    const size_t lead = text.find_first_not_of(' ');
    // A leading quote marks a line without a definition. In the second deck pass the next line is
    // read into the caller's buffer and defined instead; otherwise the call does nothing.
    if (lead != std::string::npos && text[lead] == '"') {
      if (iglobal(w::second_deck_pass) == 0 || reader == nullptr) return;
      int lf = 0, ll = 0, long_line = 0;
      if (!reader(line, lf, ll, long_line)) return;
      define_one(line, 0, long_line != 0, transform_id, unit_system, variant, file, line_number);
      return;
    }
    const size_t last = text.find_last_not_of(' ');
    const bool long_line = last != std::string::npos && last + 1 > 80;
    define_one(text.c_str(), 0, long_line, transform_id, 0, variant, file, line_number);
    return;
  }
  // Read mode 1: the block's data lines follow the keyword line.
  if (reader == nullptr) return;
  // Ends when the reader has no more lines or define_one meets the end of the block; skipped
  // comment lines keep it going. The caller's file and line number are left at the last line read.
  for (;;) {
    int long_line = 0;
    if (!reader(line, file, line_number, long_line)) return;
    std::string text(line, strnlen(line, kLine));
    text.resize(kLine, ' ');
    const LineKind kind = define_one(text.c_str(), line_quantity(text), long_line != 0, transform_id,
                                     unit_system, variant, file, line_number);
    if (kind == kEndOfBlock) return;
  }
}

namespace {

std::string number_text(double r, double tolerance) {
  // Zero needs its own case: the tolerance below is relative, so for 0 the test would be 0 < 0 and
  // the real format would be chosen.
  if (r == 0.0) return "0";
  // Left as such so that the reader of the text refuses it.
  if (std::isnan(r)) return "nan";
  if (std::isinf(r)) return r > 0.0 ? "inf" : "-inf";
  const double i = std::floor(r);
  std::string s;
  // A value just above or at a whole number is written as an integer: 5.0 gives "5", while 2.5
  // differs from its floor by 0.5 and takes the exponent format.
  if (std::fabs(i - r) < tolerance * std::fabs(r)) s = parser_format_i20(static_cast<long long>(i));
  else s = parser_format_e20_3(r);
  const size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a);
}

std::string left_align(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a);
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Rebuilds the line with each reference replaced by its text, one blank on
// each side.
void rebuild(char* line, int n, const int* firsts, const int* lasts, const std::string* texts, int m, int used) {
  // Works from a copy of the old text with 1-based inclusive ranges, which must be in ascending
  // order and not overlap. For "x %a y" with %a worth 5, the range is 3 to 4 and the result is "x
  // 5 y".
  std::string old(line, static_cast<size_t>(n));
  std::string out = left_align(old.substr(0, static_cast<size_t>(firsts[0] - 1)));
  for (int k = 0; k < m; ++k) {
    out = rtrim(out);
    const int from = lasts[k] + 1;
    // The kept piece runs up to the next reference, or to the last used column after the final
    // one.
    const int to = k + 1 < m ? firsts[k + 1] - 1 : used;
    std::string between = from <= to ? old.substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1)) : "";
    out += " " + left_align(rtrim(texts[k])) + " " + left_align(between);
  }
  out = left_align(out);
  // Replacements can lengthen the text; what passes column n is cut off, and shorter text is
  // filled with blanks.
  out.resize(static_cast<size_t>(n), ' ');
  std::memcpy(line, out.data(), static_cast<size_t>(n));
}

}  // namespace

void parse_and_replace_parameters(char* line, int length) {
  // Replacement waits for the second deck pass; before that the line stays as it is.
  if (iglobal(w::second_deck_pass) == 0) return;
  length = std::min(length, 80);  // the line holds 80 characters
  int firsts[80], lasts[80];
  std::string texts[80];
  int m = 0;
  for (int p = 1; p <= length && m < 80; ++p) {
    if (line[p - 1] != '%') continue;
    // q is the 1-based position of the last character of the name, so line[q] is the one after it.
    // For "%ab+1" at p = 1 the loop stops with q = 3.
    int q = p;
    while (q + 1 <= length) {
      const char c = line[q];
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) break;
      ++q;
    }
    char text[kLine + 1] = {};
    // The reference is moved to the front of a blank buffer and compiled from position 1, so text
    // around it in the line cannot affect it.
    std::memset(text, ' ', kLine);
    std::memcpy(text, line + p - 1, static_cast<size_t>(q - p + 1));
    int cls = 0;
    int32_t flags[10] = {};
    init_function_stack(1, text, 1, q - p + 1, cls, flags, 1, 0, 0, kLine);
    double values[100] = {};
    function_evaluate(1, values, nullptr, 100, 0, 0, 0, 0, 0);
    firsts[m] = p;
    lasts[m] = q;
    texts[m] = number_text(values[0], 1e-7);
    ++m;
    // Goes on after the reference, which keeps the recorded ranges in order and apart, as rebuild
    // needs.
    p = q;
  }
  if (m == 0) return;
  // Rebuilds a full 80 characters, so the buffer must have that room even when a smaller length is
  // passed.
  rebuild(line, 80, firsts, lasts, texts, m, length);
}

// Replaces bracketed expressions in a text by their values; brackets without an expression are
// meant to stay. The buffer must hold kLine characters, as that many are read and written back.
void parse_and_evaluate_comment(char* text, int) {
  if (iglobal(w::second_deck_pass) == 0) return;
  int n = kLine;
  while (n > 0 && text[n - 1] == ' ') --n;
  if (n == 0) return;
  int firsts[50], lasts[50];
  std::string texts[50];
  int m = 0;
  auto name_char = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  // Brackets hold an expression if they contain '%', '(', ')' or '+', or a free-standing r1 to r9.
  // So "[r2]" qualifies, because neighbours of "r2" are no name characters, while "[mm]" does not.
  auto is_expression = [&](int i, int j) {
    for (int k = i; k <= j; ++k) {
      const char c = text[k - 1];
      if (c == '%' || c == '(' || c == ')' || c == '+') return true;
      if (c == 'r' && k > i && k + 1 <= j && text[k] >= '1' && text[k] <= '9' && !name_char(text[k - 2]) &&
          (k + 2 > kLine || !name_char(text[k + 1]))) {
        return true;
      }
    }
    return false;
  };
  for (int i = 1; i <= n; ++i) {
    if (text[i - 1] != '[') continue;
    int depth = 1;
    int found = 0;
    for (int j = i + 1; j <= kLine; ++j) {
      if (depth > 0) {
        if (text[j - 1] == '[') {
          // Inner brackets are blanked as they are met and just the outer pair remains: "[a[1]+2]"
          // becomes "[a 1 +2]".
          text[j - 1] = ' ';
          ++depth;
        } else if (text[j - 1] == ']') {
          --depth;
          if (depth >= 1) text[j - 1] = ' ';
        }
      }
      if (depth == 0 && is_expression(i, j)) {
        found = j;
        break;
      }
    }
    if (found == 0) continue;
    if (m >= 50) {
      // A text holds at most 50 evaluated expressions.
      parser_fatal(49);
    }
    char buf[kLine + 1];
    std::memcpy(buf, text, kLine);
    buf[kLine] = 0;
    int cls = 0;
    int32_t flags[10] = {};
    init_function_stack(1, buf, i, found, cls, flags, 1, 0, 0, kLine);
    double values[100] = {};
    // Reset after compiling and before evaluating, so that the test for 20 below sees what this
    // evaluation left.
    iglobal(w::compiled_value_count) = 0;
    function_evaluate(1, values, nullptr, 100, 0, 0, 0, 0, 0);
    text[i - 1] = ' ';
    text[found - 1] = ' ';
    std::string repl;
    // This first value marks a text result, whose characters follow as codes in values 1 to 20.
    if (values[0] == -789987.0) {
      for (int k = 1; k <= 20; ++k) repl.push_back(static_cast<char>(std::lround(values[k])));
    } else if (iglobal(w::compiled_value_count) == 20) {
      // Here the characters start at value 0 and a zero code ends them early. The blanks added up
      // to 20 are trimmed again by rebuild.
      for (int k = 0; k < 20 && values[k] != 0.0; ++k) repl.push_back(static_cast<char>(std::lround(values[k])));
      repl.resize(20, ' ');
    } else {
      repl = number_text(values[0], 1e-8);
    }
    firsts[m] = i;
    lasts[m] = found;
    texts[m] = repl;
    ++m;
    i = found;
  }
  if (m == 0) return;
  rebuild(text, kLine, firsts, lasts, texts, m, n);
}

// Compiles the stretch into slot 1 and evaluates it straight into the caller's arrays, so capacity
// must match their room. Expressions of a class above 2 are refused before evaluation.
void look_for_expression(char* text, int first, int last, double* result, int32_t* iresult,
                         int capacity, int mode, int transform_id) {
  int cls = 0;
  int32_t flags[10] = {};
  init_function_stack(1, text, first, last, cls, flags, 1, transform_id, 0, kLine);
  if (cls > 2) parser_fatal(49);
  function_evaluate(1, result, iresult, capacity, mode, 0, 0, 0, 0);
}

void clean_up_blanks(char* text, int start) {
  // A start outside 1 to 160 leaves the text unchanged.
  if (start > kLine || start < 1) return;
  // The write position never gets ahead of the read position, so the text can be packed in place:
  // "a b c" becomes "abc" followed by blanks.
  int w = start;
  for (int p = start; p <= kLine; ++p)
    if (text[p - 1] != ' ') text[w++ - 1] = text[p - 1];
  for (; w <= kLine; ++w) text[w - 1] = ' ';
}

void adjust_string_for_commas(char* text, int length) {
  std::string out;
  // Starts as a comma, so that an empty first field gets its zero too: ",5" becomes "0,5".
  char last = ',';
  for (int p = 1; p <= length; ++p) {
    const char c = text[p - 1];
    if (c == ',' && last == ',') out.push_back('0');
    out.push_back(c);
    // Blanks do not count as content, so "1, ,2" becomes "1, 0,2". An empty field after the last
    // comma gets no zero, because zeros are put in only when a comma is met.
    if (c != ' ') last = c;
  }
  // The length stays fixed, so characters pushed past it by added zeros are lost.
  out.resize(static_cast<size_t>(length), ' ');
  std::memcpy(text, out.data(), static_cast<size_t>(length));
}
