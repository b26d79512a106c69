// Field splitting and typed field values of deck command data lines.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>

#include "input_parser/command.h"
#include "input_parser/keyword_fields.h"
#include "input_parser/command_services.h"

namespace input_parser {

namespace {

// Both limits are whole numbers that a double holds exactly, and evaluateLineAsNumber compares
// them after truncation. So 2147483647.9 still passes, as 2147483647, while 2147483648.0 does not.
constexpr double kIntMin = -2147483648.0;
constexpr double kIntMax = 2147483647.0;
// Most part ids one PART field may expand to (each id becomes an instance).
constexpr std::int64_t kMaxPartIds = 100000;

// Wording for the "expected ..." part of an invalid type error. A type name without an entry here
// reads as "number (double)".
const char* expectedText(const std::string& type) {
  if (type == "int") return "number (integer)";
  if (type == "double") return "number (double)";
  if (type == "string") return "string";
  if (type == "parameter") return "parameter";
  if (type == "entype") return "entity type";
  if (type == "enid") return "entity ID";
  if (type == "nid") return "node ID";
  if (type == "eid") return "element ID";
  if (type == "pid") return "part ID";
  if (type == "mid") return "material ID";
  if (type == "gid") return "reference ID";
  if (type == "coid") return "command ID";
  return "number (double)";
}

// The characters trimText removes.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A plain decimal: sign, at most 15 digits with one optional point, and an
// optional exponent. Its digits n are exact in a double, and so is 10^k for
// |k| <= 22: one multiplication or division rounds once, to the value the
// library's correctly rounded reading gives. Anything else is left to it.
bool plainDecimal(const std::string& t, double& out) {
  // Indexed by the magnitude of k, which the range test below keeps within 0 to 22.
  static constexpr double kTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::size_t i = 0;
  const bool negative = !t.empty() && t[0] == '-';
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) ++i;
  std::int64_t n = 0;
  int digits = 0, after = 0;
  bool point = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      // Leading zeros count as digits too, so a longer text such as "0000000000000001" goes the
      // slow way. The cap keeps n below 10^15, where every integer has an exact double.
      if (++digits > 15) return false;
      n = n * 10 + (c - '0');
      // Digits behind the point are counted so that they can be taken off the exponent: "12.50"
      // gives n = 1250 and after = 2, and 1250 / 100 is 12.5.
      after += point ? 1 : 0;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  int exponent = 0;
  if (i < t.size()) {
    // Text such as "2*3" or "7 " ends here. False means only "not plain", not "not a number";
    // stringToNumber then tries its other readings.
    if (t[i] != 'e' && t[i] != 'E') return false;
    ++i;
    const bool down = i < t.size() && t[i] == '-';
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    // An exponent needs one to three digits, which also keeps the sum below from overflowing.
    if (i == t.size() || t.size() - i > 3) return false;
    for (; i < t.size(); ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      exponent = exponent * 10 + (t[i] - '0');
    }
    if (down) exponent = -exponent;
  }
  // For "1.5e3", n is 15, after is 1 and k is 3 - 1 = 2, so the result is 15 * 100 = 1500.
  const int k = exponent - after;
  if (k < -22 || k > 22) return false;
  const double v = k < 0 ? static_cast<double>(n) / kTen[-k] : static_cast<double>(n) * kTen[k];
  // The sign goes on the double and not on n, so "-0" keeps its negative zero.
  out = negative ? -v : v;
  return true;
}

// Tests the half-open range [a, b). An empty range is false, which is how getRange turns down
// "..5" and "5..".
bool allDigits(const std::string& s, std::size_t a, std::size_t b) {
  if (a >= b) return false;
  for (std::size_t i = a; i < b; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// Expects a range that allDigits has accepted. Testing after each digit stops long before the
// 64-bit sum could overflow; "2147483648" fails on its last digit and leaves out unchanged.
bool digitsToInt(const std::string& s, std::size_t a, std::size_t b, std::int32_t& out) {
  long long v = 0;
  for (std::size_t i = a; i < b; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > INT32_MAX) return false;
  }
  out = static_cast<std::int32_t>(v);
  return true;
}

}  // namespace

// Splits at top-level commas first and cuts by column widths only when that yields a single field.
// Quotes and brackets stay in the field text: 1,"a,b",[2,3] gives three fields. An empty field
// between two commas is kept, but a comma at the very end adds none, so "1,2," gives two fields.
std::vector<std::string> Command::splitLine(const std::string& text,
                                            const std::vector<int>& widths) const {
  std::vector<std::string> fields;
  fields.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
  // A field runs from `start` to a comma outside quotes, brackets and
  // parentheses; it is stored trimmed.
  auto add = [&](std::size_t b, std::size_t e) {
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    fields.emplace_back(text, b, e - b);
  };
  std::size_t start = 0;
  bool quoted_state = false;
  int brackets = 0;
  int parens = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // Inside quotes nothing but the next quote counts, so a quote that is never closed takes the
      // rest of the line into one field.
      quoted_state = !quoted_state;
    } else if (quoted_state) {
      continue;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      // A stray closing bracket is ignored. Were the depth to go below zero, the test for zero
      // would fail and later commas would no longer split.
      if (brackets > 0) --brackets;
    } else if (c == '(') {
      ++parens;
    } else if (c == ')') {
      if (parens > 0) --parens;
    } else if (c == ',' && brackets == 0 && parens == 0) {
      add(start, i);
      start = i + 1;
    }
  }
  if (start < text.size()) add(start, text.size());

  // A line without commas that is no longer than the first column stays one trimmed field. Column
  // fields, in contrast, are stored untrimmed.
  if (!widths.empty() && fields.size() == 1 && widths[0] >= 0 &&
      static_cast<std::size_t>(widths[0]) < text.size()) {
    fields.clear();
    std::size_t pos = 0;
    for (int w : widths) {
      if (pos >= text.size()) break;
      // A width of zero or less gives an empty field and does not move on. The last field may be
      // shorter than its width, and text beyond the last column is dropped: widths 8 and 8 use 16
      // characters of a line of 20.
      std::size_t width = w > 0 ? static_cast<std::size_t>(w) : 0;
      fields.push_back(text.substr(pos, width));
      pos += width;
    }
  }
  return fields;
}

// Returns one number per field, so positions in the result match positions on the line. The status
// of stringToNumber is not passed on; what it left in v counts. An empty field therefore gives
// not-a-number in a double list and 0 in an integer list, and an expression that fails to evaluate
// gives 0 in both.
template <typename T>
std::vector<T> Command::evaluateLineAsNumber(const std::string& text,
                                             const std::vector<int>& widths) {
  std::vector<T> out;
  const std::vector<std::string> fields = splitLine(text, widths);
  out.reserve(fields.size());
  for (const std::string& field : fields) {
    double v = 0.0;
    // Fields split at commas come trimmed; fixed-width ones may not.
    const bool plain = field.empty() || (!blank(field.front()) && !blank(field.back()));
    stringToNumber(plain ? field : trimText(field), v);
    if constexpr (std::is_same_v<T, double>) {
      out.push_back(v);
    } else {
      // Truncation toward zero; not-a-number and values beyond 32 bits give 0.
      if (std::isfinite(v) && std::trunc(v) >= kIntMin && std::trunc(v) <= kIntMax) {
        out.push_back(static_cast<T>(std::trunc(v)));
      } else {
        out.push_back(0);
      }
    }
  }
  return out;
}

// The template body is in this source file, so other sources can link only to the element types
// instantiated here. A new element type needs its own line.
template std::vector<std::int32_t> Command::evaluateLineAsNumber<std::int32_t>(
    const std::string&, const std::vector<int>&);
template std::vector<double> Command::evaluateLineAsNumber<double>(const std::string&,
                                                                   const std::vector<int>&);

// Tries three readings from cheap to costly: plainDecimal, the library's strtod, then the
// expression evaluator. The value is written on every path, including the failing ones, and
// evaluateLineAsNumber relies on that.
ParseResult Command::stringToNumber(const std::string& text, double& value) {
  double plain = 0.0;
  if (plainDecimal(text, plain)) {
    value = plain;
    return {OK, ""};
  }
  if (!text.empty()) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // otherwise spoil a good number.
    errno = 0;
    double v = std::strtod(begin, &end);
    // The whole text must be used up: for "2*3" strtod stops after the 2, and the text goes on to
    // the evaluator. So does "1e999", which reports ERANGE. The words "inf" and "nan" are accepted
    // by strtod and end in the not-finite error.
    if (end == begin + text.size() && end != begin && errno != ERANGE) {
      value = v;
      if (!std::isfinite(v)) return {ERROR, "Value is not a finite number"};
      return {OK, ""};
    }
  }
  if (text.empty()) {
    value = std::numeric_limits<double>::quiet_NaN();
    return {ERROR, "Empty expression"};
  }
  double v = 0.0;
  ParseResult r = deckServices().evaluate(evaluator, text, v);
  if (r.first != OK) {
    value = 0.0;
    return redacted(r);
  }
  if (std::isnan(v)) {
    value = v;
    // Other code compares this text: processParameter accepts a result with exactly this message,
    // and rangeFault knows a number by it or by the not-finite message. Rewording either one
    // changes what they do.
    return {ERROR, "Not a number"};
  }
  value = v;
  if (!std::isfinite(v)) return {ERROR, "Value is not a finite number"};
  return {OK, ""};
}

// Reads "3..7" as {3, 7} and "5" as {5, 5}. Only digits are accepted, so a valid end is never
// negative and {-1, -1} can stand for "no range". Blanks inside are refused, and the ends keep
// their written order: "7..3" gives {7, 3}.
std::pair<std::int32_t, std::int32_t> Command::getRange(const std::string& text) {
  std::size_t dots = text.find("..");
  std::int32_t a = 0, b = 0;
  if (dots != std::string::npos) {
    if (allDigits(text, 0, dots) && allDigits(text, dots + 2, text.size()) &&
        digitsToInt(text, 0, dots, a) && digitsToInt(text, dots + 2, text.size(), b)) {
      return {a, b};
    }
    return {-1, -1};
  }
  if (allDigits(text, 0, text.size()) && digitsToInt(text, 0, text.size(), a)) return {a, a};
  return {-1, -1};
}

// Picks the id offset of the include transform for a field type. For "enid" the kind is the entity
// token read earlier in the same row; a token without a case here, or none at all, takes the
// general offset. Types not listed get 0.
std::uint64_t Command::getFormatOffset(const std::string& type, const std::string& entity) const {
  const IncludeTransform& t = include_transform;
  if (type == "nid") return t.nid_offset;
  if (type == "eid") return t.eid_offset;
  if (type == "pid") return t.pid_offset;
  if (type == "mid") return t.mid_offset;
  if (type == "gid" || type == "coid" || type == "double") return t.gid_offset;
  if (type == "enid") {
    // "0" is the node token's synonym.
    if (entity == "N" || entity == "0") return t.nid_offset;
    if (entity == "E") return t.eid_offset;
    if (entity == "P") return t.pid_offset;
    if (entity == "M") return t.mid_offset;
    return t.gid_offset;
  }
  return 0;
}

// Chooses the alternative of the variant as well as the value. The assignOne overloads treat these
// empty and zero values as "not given", so a field left at its default does not overwrite its
// target.
FieldValue Command::defaultValue(const std::string& type) {
  if (type == "string" || type == "entype" || type == "parameter") return std::string();
  if (type == "double" || type == "function") return 0.0;
  return std::int32_t{0};
}

// Converts one data line field by field into the preset row. Blank fields keep their preset value,
// and part ids of a PART command go to id_list instead of the row. The first error ends the line,
// with error_line and error_field set, while fields before it stay written. Without an error the
// result is OK or the first rounding warning.
ParseResult Command::parseCommandPartsToVariants(std::vector<FieldValue>& row, IdList& id_list,
                                                 const std::vector<std::string>& parts,
                                                 const std::vector<std::string>& types,
                                                 std::int32_t line_index) {
  // Static, so the costly compilation happens once. The argument may not contain parentheses
  // itself: "fcn(12)" matches, "fcn((1+2))" does not.
  static const std::regex kReference(R"(\bfcn\s*\(\s*([^()]*)\s*\))",
                                     std::regex::ECMAScript | std::regex::optimize);
  // Carries the latest entity token to later "enid" fields of the row, so the type list has to put
  // the "entype" field before the "enid" it describes.
  std::string last_entity;
  ParseResult rounded{OK, ""};  // first real read into an integer field
  auto noteRounding = [&](std::size_t i, const std::string& text, double v, std::int32_t value) {
    // Only the first changed value is kept for the warning. A value such as 3.0 equals its integer
    // and is not reported.
    if (rounded.first != OK || v == static_cast<double>(value)) return;
    rounded = {WARNING, std::string(kRoundedText) + " (" + std::to_string(kRoundedMessage) + "): field " +
                            std::to_string(i + 1) + " = " + quoted(text) + " became " + std::to_string(value) +
                            " in command *" + name};
    // The line is counted relative to the command's own line, the field from 1.
    error_line = sourceLine(static_cast<std::size_t>(line_index)) - line;
    error_field = static_cast<std::int32_t>(i) + 1;
  };
  // A number outside the allowed values of its field (not finite, say):
  // the message names the field, the value as written and the range.
  auto rangeFault = [&](std::size_t i, bool integer, const ParseResult& r, double v,
                        const std::string& text, std::string& out) {
    // Other failures, such as an expression that does not evaluate, have no value to compare with
    // a range; the caller then reports r.second itself.
    const bool number = r.first == OK || r.second == "Value is not a finite number" || r.second == "Not a number";
    if (!number) return false;
    const auto fault = checkFieldValue(name, facts_line, static_cast<std::int32_t>(i) + 1, integer, v,
                                       text, hidden());
    if (!fault) return false;
    const std::string report = std::string(fault->text) + " (" + std::to_string(fault->message) + "): " +
                               fault->detail + " in command *" + name;
    // A value in a field no model reads is taken: a warning at its line and
    // field, and the line reads on.
    if (fault->warning) {
      deckServices().log(reporter, {WARNING, report}, src_file,
                         static_cast<std::uint64_t>(sourceLine(static_cast<std::size_t>(line_index))),
                         static_cast<std::uint64_t>(i) + 1);
      return false;
    }
    // The command name is left out because the common error return adds it. The logged report
    // above does not pass that return, so it carries the name already.
    out = std::string(fault->text) + " (" + std::to_string(fault->message) + "): " + fault->detail;
    return true;
  };
  // The shortest of the three lists sets the limit, so surplus parts on the line are not read.
  std::size_t n = std::min({parts.size(), types.size(), row.size()});
  for (std::size_t i = 0; i < n; ++i) {
    std::string text = trimText(parts[i]);
    if (text.empty()) continue;
    const std::string& type = types[i];
    std::string message;
    bool invalid_type = false;

    if (type == "parameter") {
      if (text.find('=') != std::string::npos) {
        row[i] = text;
      } else {
        invalid_type = true;
      }
    } else if (type == "string") {
      row[i] = text;
    } else if (type == "entype") {
      // Only the tokens name a kind: an integer code ("4") is refused.
      const std::string token = upperCase(text);
      if (!entityTypeCode(token)) {
        message = std::string(kUnknownKindText) + " (" + std::to_string(kUnknownKindMessage) + "): '" + quoted(token) +
                  "' names no entity kind";
      } else {
        row[i] = token;
        last_entity = token;
      }
    } else if (type == "double") {
      std::size_t crv = text.find("crv");
      // The older branches below know one spelling: the first "crv" is rewritten, so "crv(7)" is
      // read as "fcn(7)".
      if (crv != std::string::npos) text.replace(crv, 3, "fcn");
      if (text.find("fcn") != std::string::npos) {
        std::smatch m;
        if (!std::regex_search(text, m, kReference)) {
          invalid_type = true;
        } else {
          double v = 0.0;
          ParseResult r = stringToNumber(trimText(m[1].str()), v);
          std::int32_t id = 0;
          if (r.first != OK) {
            message = r.second;
          } else if (!roundToInt32(v, id)) {
            message = "Integer value is out of range";
          } else {
            // A function reference is stored as text and a plain number as a double, so the
            // variant's alternative tells a reader of the row which of the two the field held.
            row[i] = std::to_string(addOffset(id, include_transform.gid_offset));
          }
        }
      } else {
        double v = 0.0;
        ParseResult r = stringToNumber(text, v);
        // The body is empty because rangeFault has already filled message, which ends the line
        // below. It runs before the status test so that a non-finite value gets the more precise
        // range message.
        if (rangeFault(i, false, r, v, text, message)) {
        } else if (r.first != OK) {
          message = r.second;
        } else {
          row[i] = v;
        }
      }
    } else if (type == "pid" && properties.command_id == PART) {
      // One field may list several ids and ranges: "1,3..5" adds 1, 3, 4 and 5 to id_list, each
      // paired with the field index. Empty items between commas are skipped, and the first message
      // stops the loop.
      std::size_t start = 0;
      while (start <= text.size() && message.empty()) {
        std::size_t comma = text.find(',', start);
        std::size_t end = comma == std::string::npos ? text.size() : comma;
        std::string item = text.substr(start, end - start);
        std::size_t a = item.find_first_not_of(" \t");
        item = a == std::string::npos ? std::string()
                                      : item.substr(a, item.find_last_not_of(" \t") - a + 1);
        if (!item.empty()) {
          if (item.find("..") == std::string::npos) {
            double v = 0.0;
            ParseResult r = stringToNumber(trimText(removeSquareBrackets(item)), v);
            std::int32_t id = 0;
            if (r.first != OK) {
              message = r.second;
            } else if (!roundToInt32(v, id)) {
              message = "Integer value is out of range";
            } else {
              noteRounding(i, item, v, id);
              id_list.emplace_back(i, addOffset(id, include_transform.pid_offset));
            }
          } else {
            auto [lo, hi] = getRange(removeSquareBrackets(item));
            if (lo >= 0 && hi >= 0) {
              if (lo > hi) std::swap(lo, hi);
              // Tested before anything is added, so a huge range costs no memory. Ids already
              // collected count too: with 2 in the list, 1..99999 makes 2 + 99999 - 1 + 1 = 100001
              // and is refused. The sum is 64-bit because the span may reach the 32-bit limit.
              if (static_cast<std::int64_t>(id_list.size()) + hi - lo + 1 > kMaxPartIds) {
                message = "Id range is too large";
              } else {
                // With a 32-bit counter, a range that ends at 2147483647 would overflow on the
                // last increment.
                for (std::int64_t id = lo; id <= hi; ++id) {
                  id_list.emplace_back(
                      i, addOffset(static_cast<std::int32_t>(id), include_transform.pid_offset));
                }
              }
            }
          }
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else {
      std::uint64_t offset = getFormatOffset(type, last_entity);
      double v = 0.0;
      ParseResult r = stringToNumber(text, v);
      std::int32_t value = 0;
      // A field the command does not use names its value however large.
      const FieldFacts* facts = facts_line > 0 ? findFieldFacts(name, facts_line, static_cast<std::int32_t>(i) + 1)
                                               : nullptr;
      const bool unused = facts && std::string_view(facts->range) == "unused";
      if (r.first != OK) {
        message = r.second;
      } else if (unused && rangeFault(i, true, r, v, text, message)) {
      } else if (!roundToInt32(v, value)) {
        message = "Integer value is out of range";
      } else if (!unused && rangeFault(i, true, r, v, text, message)) {
      } else {
        noteRounding(i, text, v, value);
        // A negative id of the general kind (a geometry a set takes away)
        // takes the offset on its magnitude; any other negative value stays.
        const bool general = (type == "gid" || type == "coid" ||
                              (type == "enid" && last_entity != "N" && last_entity != "0" && last_entity != "E" &&
                               last_entity != "P" && last_entity != "M"));
        // For a "gid" of -5 the offset is added to 5 and the sum is negated; adding it to -5
        // directly would move the id the wrong way. INT32_MIN is left as it is, since its negation
        // does not fit in 32 bits.
        row[i] = value >= 0                                  ? addOffset(value, offset)
                 : general && value > INT32_MIN ? -addOffset(-value, offset)
                                                              : value;
      }
    }

    if (invalid_type || !message.empty()) {
      error_line = sourceLine(static_cast<std::size_t>(line_index)) - line;
      error_field = static_cast<std::int32_t>(i) + 1;
      if (invalid_type) {
        return {ERROR, "Invalid type in command *" + name + ", expected " + expectedText(type)};
      }
      return {ERROR, message + " in command *" + name};
    }
  }
  // Returned only once the whole line is read, so an error in a later field takes precedence over
  // a rounding warning.
  return rounded;
}

// Splits "name = expression" at the first '=' and evaluates the right side. An empty text or
// expression returns OK and leaves value alone, so a caller that must notice this has to preset
// value. The name is already set when the expression fails.
ParseResult Command::processParameter(const std::string& text, std::string& param_name,
                                      double& value,
                                      std::unordered_map<std::string, double>& lookup) {
  if (text.empty()) return {OK, ""};
  std::size_t eq = text.find('=');
  if (eq == std::string::npos) {
    return {ERROR, "Invalid parameter line (missing '='): " + quoted(text)};
  }
  try {
    param_name = trimText(text.substr(0, eq));
    std::string expr = trimText(text.substr(eq + 1));
    // Names from lookup are replaced before the evaluator's variables, so the second step works on
    // the text the first one produced.
    expr = deckServices().replaceLookup(evaluator, expr, lookup);
    expr = deckServices().replaceVariables(evaluator, expr);
    if (expr.empty()) return {OK, ""};
    double v = 0.0;
    ParseResult r = stringToNumber(expr, v);
    // An expression that evaluates to not-a-number is accepted and stored as such; other failures
    // are returned as they are.
    if (r.first != OK && r.second == "Not a number") {
      value = v;
      return {OK, ""};
    }
    if (r.first != OK) return r;
    value = v;
    return {OK, ""};
  } catch (const std::exception& e) {
    return {ERROR, "Error processing parameter line '" + quoted(text) + "': " + e.what()};
  }
}

// The assignOne overloads copy a parsed field to a member only if it carries something. Here that
// means non-empty text; a numeric alternative leaves the target unchanged.
void Command::assignOne(const FieldValue& value, std::string& target) {
  if (const auto* s = std::get_if<std::string>(&value)) {
    if (!s->empty()) target = *s;
  }
}

namespace {

// Leading decimal integer of a text that fits in 32 bits.
bool leadingInt(const std::string& s, std::int32_t& out) {
  const char* begin = s.c_str();
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(begin, &end, 10);
  // Text after the number is ignored, so "12abc" gives 12. Both tests are needed because long has
  // 32 bits on some platforms, where ERANGE reports the overflow, and 64 on others, where the
  // comparison does.
  if (end == begin || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

// Accepts each alternative of the variant: integers directly, doubles through roundToInt32, text
// by its leading integer. A value that cannot be converted leaves the target alone, and so does 0,
// so a written zero cannot replace a nonzero preset.
template <typename Int>
void assignInteger(const FieldValue& value, Int& target) {
  std::int32_t v = 0;
  if (const auto* i = std::get_if<std::int32_t>(&value)) {
    v = *i;
  } else if (const auto* d = std::get_if<double>(&value)) {
    if (!Command::roundToInt32(*d, v)) return;
  } else if (!leadingInt(std::get<std::string>(value), v)) {
    return;
  }
  if (v != 0) target = static_cast<Int>(v);
}

}  // namespace

void Command::assignOne(const FieldValue& value, std::int32_t& target) {
  assignInteger(value, target);
}

void Command::assignOne(const FieldValue& value, std::uint64_t& target) {
  assignInteger(value, target);
}

// Same rule as for integers: zero means "not given". Text counts by its leading number, so "2.5mm"
// assigns 2.5 and "mm" assigns nothing.
void Command::assignOne(const FieldValue& value, double& target) {
  if (const auto* i = std::get_if<std::int32_t>(&value)) {
    if (*i != 0) target = *i;
  } else if (const auto* d = std::get_if<double>(&value)) {
    if (*d != 0.0) target = *d;
  } else {
    const std::string& s = std::get<std::string>(value);
    const char* begin = s.c_str();
    char* end = nullptr;
    double v = std::strtod(begin, &end);
    if (end != begin && v != 0.0) target = v;
  }
}

}  // namespace input_parser
