#include "input_parser/keyword_fields.h"

#include "input_parser/keyword_catalogue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace input_parser {

namespace {

#define FIELD_ROW(keyword, line, field, type, name, unit, fallback, range, meaning) \
  {keyword, line, field, type, name, unit, fallback, range, meaning},
constexpr FieldFacts kRows[] = {
#include "input_parser/keyword_fields_table.inc"
};
#undef FIELD_ROW

// One piece of a range: an interval or a list of codes.
struct Piece {
  bool codes = false;
  double lo = -INFINITY, hi = INFINITY;
  bool lo_closed = false, hi_closed = false;
  std::vector<double> values;
};

std::string_view trim(std::string_view s) {
  const std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

bool number(std::string_view s, double& v) {
  s = trim(s);
  if (s == "inf" || s == "+inf") {
    v = INFINITY;
    return true;
  }
  if (s == "-inf") {
    v = -INFINITY;
    return true;
  }
  if (s.empty()) return false;
  const std::string t(s);
  char* end = nullptr;
  v = std::strtod(t.c_str(), &end);
  return end == t.c_str() + t.size() && std::isfinite(v);
}

bool parsePiece(std::string_view s, Piece& p) {
  s = trim(s);
  if (s.size() < 3) return false;
  if (s.front() == '{') {
    if (s.back() != '}') return false;
    p.codes = true;
    std::string_view inside = s.substr(1, s.size() - 2);
    while (!inside.empty()) {
      const std::size_t comma = inside.find(',');
      double v = 0.0;
      if (!number(inside.substr(0, comma), v)) return false;
      p.values.push_back(v);
      if (comma == std::string_view::npos) break;
      inside.remove_prefix(comma + 1);
    }
    return !p.values.empty();
  }
  if ((s.front() != '[' && s.front() != '(') || (s.back() != ']' && s.back() != ')')) return false;
  p.lo_closed = s.front() == '[';
  p.hi_closed = s.back() == ']';
  const std::string_view inside = s.substr(1, s.size() - 2);
  const std::size_t comma = inside.find(',');
  if (comma == std::string_view::npos) return false;
  if (!number(inside.substr(0, comma), p.lo) || !number(inside.substr(comma + 1), p.hi)) return false;
  if (std::isinf(p.lo) && p.lo_closed) return false;
  if (std::isinf(p.hi) && p.hi_closed) return false;
  return p.lo <= p.hi;
}

constexpr std::string_view kSetUpSuffix = " checked by the command";

constexpr std::string_view kWholePrefix = "whole";

// Whether a range (its set-up suffix taken off) asks for a whole number.
bool wholePrefix(std::string_view range) {
  return range.substr(0, kWholePrefix.size()) == kWholePrefix &&
         (range.size() == kWholePrefix.size() || range[kWholePrefix.size()] == ' ');
}

// The range without the suffix that leaves it to the set-up.
std::string_view bareRange(std::string_view range) {
  range = trim(range);
  if (range.size() > kSetUpSuffix.size() && range.substr(range.size() - kSetUpSuffix.size()) == kSetUpSuffix)
    range = trim(range.substr(0, range.size() - kSetUpSuffix.size()));
  return range;
}

// The allowed values of a range without the whole-number rule: "any" for
// "whole" alone.
std::string_view valueRange(std::string_view range) {
  range = bareRange(range);
  if (!wholePrefix(range)) return range;
  range = trim(range.substr(kWholePrefix.size()));
  return range.empty() ? std::string_view("any") : range;
}

bool parseRange(std::string_view range, std::vector<Piece>& out) {
  out.clear();
  const bool whole = wholePrefix(bareRange(range));
  range = valueRange(range);
  if (range == "double") return !whole;
  if (range == "any") return true;
  if (whole && range == "unused") return false;
  if (range == "unused") {
    Piece p;
    p.codes = true;
    p.values.push_back(0.0);
    out.push_back(std::move(p));
    return true;
  }
  while (!range.empty()) {
    const std::size_t at = range.find(" or ");
    Piece p;
    if (!parsePiece(range.substr(0, at), p)) return false;
    out.push_back(std::move(p));
    if (at == std::string_view::npos) break;
    range.remove_prefix(at + 4);
  }
  return !out.empty();
}

bool inside(const Piece& p, double v) {
  if (p.codes) {
    for (double c : p.values)
      if (c == v) return true;
    return false;
  }
  const bool above = p.lo_closed ? v >= p.lo : v > p.lo;
  const bool below = p.hi_closed ? v <= p.hi : v < p.hi;
  return above && below;
}

struct Index {
  std::map<std::string, std::unordered_map<std::int64_t, const FieldFacts*>, std::less<>> by_keyword;
  std::unordered_map<const FieldFacts*, std::vector<Piece>> pieces;  // every row's range, read once
};

const Index& index() {
  static const Index built = [] {
    Index ix;
    for (const FieldFacts& f : kRows) {
      ix.by_keyword[f.keyword][std::int64_t{f.line} * 1000 + f.field] = &f;
      std::vector<Piece> p;
      if (!parseRange(f.range, p)) p.clear();
      ix.pieces.emplace(&f, std::move(p));
    }
    return ix;
  }();
  return built;
}

const std::vector<Piece>& pieces(const FieldFacts* facts) {
  static const std::vector<Piece> none;
  const Index& ix = index();
  const auto it = ix.pieces.find(facts);
  if (it != ix.pieces.end()) return it->second;
  // A row from outside the table (a test's): read on each call.
  thread_local std::vector<Piece> own;
  if (!parseRange(facts->range, own)) own.clear();
  return own.empty() ? none : own;
}

using Rows = std::unordered_map<std::int64_t, const FieldFacts*>;

const Rows* exactRows(std::string_view keyword) {
  const Index& ix = index();
  const auto it = ix.by_keyword.find(keyword);
  return it == ix.by_keyword.end() ? nullptr : &it->second;
}

// The rows of a keyword: its own, those of the catalogue command it is
// another spelling of, or those of its longest family stem or leading words
// (a keyword the keyword route matches by its start) that have rows.
const Rows* rowsOf(std::string_view keyword) {
  if (const Rows* rows = exactRows(keyword)) return rows;
  static const CommandList catalogue;
  const CommandProperties p = catalogue.getProperties(std::string(keyword));
  if (p.command_id >= 0) {
    if (const Rows* rows = exactRows(commandIdToString(p.command_id))) return rows;
  }
  for (std::size_t n = keyword.size(); n > 1; --n) {
    if (keyword[n - 1] != '_') continue;
    if (const Rows* rows = exactRows(keyword.substr(0, n))) return rows;
    if (const Rows* rows = exactRows(keyword.substr(0, n - 1))) return rows;
  }
  return nullptr;
}

bool wholeType(const char* type) { return std::string_view(type) != "double"; }

// Whether the row asks for a whole number in a field the store may keep as a
// real (a count, an index, a flag).
bool wholeRule(const FieldFacts* facts) { return facts && wholePrefix(bareRange(facts->range)); }

}  // namespace

std::span<const FieldFacts> fieldFactsTable() { return kRows; }

bool hasFieldFacts(std::string_view keyword) { return rowsOf(keyword) != nullptr; }

namespace {

const CommandProperties& catalogueEntry(std::string_view keyword) {
  static const CommandList catalogue;
  thread_local std::string last;
  thread_local CommandProperties entry;
  if (last.empty() || last != keyword) {
    entry = catalogue.getProperties(std::string(keyword));
    last = std::string(keyword);
  }
  return entry;
}

}  // namespace

std::int32_t catalogueFieldCount(std::string_view keyword, std::int32_t line) {
  const CommandProperties& p = catalogueEntry(keyword);
  if (line < 1 || static_cast<std::size_t>(line) > p.structure.size()) return 0;
  return static_cast<std::int32_t>(p.structure[static_cast<std::size_t>(line) - 1].size());
}

bool idLineMayBeLeftOut(std::string_view keyword) { return catalogueEntry(keyword).optional_id_line != 0; }

std::int32_t repeatedLine(std::string_view keyword) {
  const CommandProperties& p = catalogueEntry(keyword);
  if (p.command_id < 0 || p.last_structure_index < 0 || p.last_structure_index >= kNoRepetition) return 0;
  return std::min<std::int32_t>(p.last_structure_index, static_cast<std::int32_t>(p.structure.size()) - 1) + 1;
}

const FieldFacts* findFieldFacts(std::string_view keyword, std::int32_t line, std::int32_t field) {
  const auto* rows = rowsOf(keyword);
  if (!rows) return nullptr;
  auto it = rows->find(std::int64_t{line} * 1000 + field);
  return it == rows->end() ? nullptr : it->second;
}

bool validRangeText(std::string_view range) {
  std::vector<Piece> p;
  return parseRange(range, p);
}

bool wholeNumbersOnly(const FieldFacts* facts) { return wholeRule(facts); }

bool rangeCheckedByCommand(std::string_view range) { return bareRange(range) != trim(range); }

namespace {

bool allowed(const FieldFacts* facts, bool integer, double value, bool stated) {
  if (!std::isfinite(value)) return false;
  // A count, an index or a flag takes no fraction, whichever route reads it
  // and however it is kept; 3.0 is 3.
  if (wholeRule(facts) && value != std::round(value)) return false;
  // An integer field takes the value rounded to the nearest whole number.
  const bool whole = integer || (facts && wholeType(facts->type));
  if (whole) {
    value = std::round(value);
    if (value < -2147483648.0 || value > 2147483647.0) return false;
  } else if (facts && valueRange(facts->range) != "double" &&
             (std::fabs(value) > kLargestReal || (value != 0.0 && std::fabs(value) < kSmallestReal))) {
    return false;
  }
  if (!facts || (!stated && rangeCheckedByCommand(facts->range))) return true;
  const std::vector<Piece>& p = pieces(facts);
  if (p.empty()) return true;
  for (const Piece& piece : p)
    if (inside(piece, value)) return true;
  return false;
}

}  // namespace

bool fieldValueAllowed(const FieldFacts* facts, bool integer, double value) {
  return allowed(facts, integer, value, false);
}

bool fieldValueInStatedRange(const FieldFacts* facts, bool integer, double value) {
  return allowed(facts, integer, value, true);
}

std::string allowedText(const FieldFacts* facts, bool integer) {
  const bool whole = integer || (facts && wholeType(facts->type));
  // A real field of whole numbers: as a real field, without fractions.
  const bool counted = !whole && wholeRule(facts);
  std::string range = facts ? std::string(valueRange(facts->range)) : std::string("any");
  if (!facts || range == "double") return whole ? "an integer from -2147483648 to 2147483647" : "a finite number";
  if (range == "unused") return "0";
  if (range == "any")
    return whole     ? "an integer from -2147483648 to 2147483647"
           : counted ? "a whole number from -3.4e38 to 3.4e38"
                     : "a finite number from -3.4e38 to 3.4e38";
  // The open ends of the table stand for the largest value the field keeps.
  const std::string top = whole ? "2147483647]" : "3.4e38]";
  const std::string bottom = whole ? "[-2147483648" : "[-3.4e38";
  for (std::size_t at; (at = range.find("inf)")) != std::string::npos;) {
    if (at > 0 && range[at - 1] == '-') break;
    range.replace(at, 4, top);
  }
  for (std::size_t at; (at = range.find("(-inf")) != std::string::npos;) range.replace(at, 5, bottom);
  return (whole ? "an integer in " : counted ? "a whole number in " : "") + range;
}

std::string fieldRangeDetail(const FieldFacts* facts, std::int32_t field, bool integer,
                             std::string_view written, bool hidden, std::optional<double> value) {
  std::string text = "field " + std::to_string(field);
  if (facts && facts->name[0] != '\0') text += std::string(" (") + facts->name + ")";
  text += " = ";
  text += hidden ? std::string("<concealed>") : std::string(trim(written));
  text += "; allowed: " + allowedText(facts, integer);
  // A value too small for the single-precision store would be kept as 0.
  double v = value.value_or(0.0);
  if (!hidden && facts && !integer && !wholeType(facts->type) && valueRange(facts->range) != "double" &&
      (value || number(written, v)) && v != 0.0 && std::fabs(v) < kSmallestReal)
    text += "; a value other than 0 is at least 1.2e-38 in size";
  return text;
}

std::optional<FieldFault> checkFieldValue(std::string_view keyword, std::int32_t line,
                                          std::int32_t field, bool integer, double value,
                                          std::string_view written, bool hidden) {
  if (line <= 0 || !hasFieldFacts(keyword)) return std::nullopt;
  // Lines past the repeated one take its facts.
  if (const std::int32_t repeated = repeatedLine(keyword); repeated > 0 && line > repeated) line = repeated;
  const FieldFacts* facts = findFieldFacts(keyword, line, field);
  // A field of the catalogue without a row of its own (of a family whose
  // rows cover a few of its fields) keeps the route's own checks, as a
  // command without facts; one past the catalogue's fields is a number.
  if (!facts && field <= catalogueFieldCount(keyword, line)) return std::nullopt;
  if (fieldValueAllowed(facts, integer, value)) return std::nullopt;
  if (facts && valueRange(facts->range) == "unused") {
    // Any value the store keeps is taken, with the warning; the rest (a
    // fraction too, in a field of integers) is refused as in a field that
    // takes any value.
    FieldFacts any = *facts;
    any.range = "any";
    const bool whole = integer || wholeType(facts->type);
    if (fieldValueAllowed(&any, integer, value) && (!whole || value == std::round(value)))
      return FieldFault{kUnusedFieldMessage, kUnusedFieldText, unusedFieldDetail(facts, field, written, hidden), true};
    return FieldFault{kFieldRangeMessage, kFieldRangeText, fieldRangeDetail(&any, field, integer, written, hidden, value)};
  }
  return FieldFault{kFieldRangeMessage, kFieldRangeText, fieldRangeDetail(facts, field, integer, written, hidden, value)};
}

std::string unusedFieldDetail(const FieldFacts* facts, std::int32_t field, std::string_view written, bool hidden) {
  std::string text = "field " + std::to_string(field);
  if (facts && facts->name[0] != '\0') text += std::string(" (") + facts->name + ")";
  return text + " = " + (hidden ? std::string("<concealed>") : std::string(trim(written)));
}

bool transformTitleLine(std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  if (line.empty() || line.front() == ',') return false;
  // "default" keeps the defaults of a line, on the deck reader and the keyword route.
  if (line.size() == 7) {
    std::string word(line);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "default") return false;
  }
  if (line.size() >= 2 && line.front() == '"' && line.back() == '"') return true;
  for (std::size_t at = 0; at <= line.size();) {
    const std::size_t end = std::min(line.find(',', at), line.size());
    std::string field(line.substr(at, end - at));
    at = end + 1;
    while (!field.empty() && blank(field.front())) field.erase(0, 1);
    while (!field.empty() && blank(field.back())) field.pop_back();
    if (field.empty()) continue;
    const char c = field.front();
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '[' || c == '%' || c == '(') return false;
    char* stop = nullptr;
    (void)std::strtod(field.c_str(), &stop);
    if (stop == field.c_str() + field.size()) return false;
  }
  return true;
}

}  // namespace input_parser
