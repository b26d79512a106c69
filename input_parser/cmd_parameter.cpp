/*
 * Turns parameter lines of the form name = value, description, dimension, remark into entries of
 * the expression evaluator. parse() takes over the block's lines and hands them to
 * processParameterLine(), which splits at the first '=', cuts the rest into fields and picks one
 * of three routes by the shape of the value: script call, bracketed text or plain expression. The
 * evaluator's setters come last on each route, so a line that ends in an error stores nothing.
 * Script calls go through one process-wide callback, which has to be installed with
 * setScriptCall() before such a line is read.
 */
#include "input_parser/cmd_parameter.h"

#include <cctype>
#include <cmath>
#include <exception>

#include "input_parser/error_reporter.h"
#include "input_parser/expression_evaluator.h"

namespace input_parser {

namespace {

// The callback is a function-local static, so it is built on first use and can be set even during
// static initialisation of another source file. All Parameter objects share it.
Parameter::ScriptCall& scriptCall() {
  static Parameter::ScriptCall call;
  return call;
}

bool isQuotedLine(const std::string& t) {
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return false;
  return true;
}

// The cast matters: std::isalpha and std::isalnum are undefined for negative values, which a plain
// char can hold for bytes above 127.
bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// module.function(arguments) as the whole text (blanks around allowed).
bool matchScriptCall(const std::string& text, std::string& module, std::string& function, std::string& args) {
  const std::string t = ExpressionEvaluator::trim(text);
  size_t i = 0;
  if (i >= t.size() || !identStart(t[i])) return false;
  while (i < t.size() && identChar(t[i])) ++i;
  module = t.substr(0, i);
  if (i >= t.size() || t[i] != '.') return false;
  const size_t f = ++i;
  if (i >= t.size() || !identStart(t[i])) return false;
  while (i < t.size() && identChar(t[i])) ++i;
  function = t.substr(f, i - f);
  if (i >= t.size() || t[i] != '(' || t.back() != ')') return false;
  // t[i] is '(' and the last character is ')', so at least two characters remain and the length
  // cannot wrap. For "m.f(1,2)", i is 3 and the length 8 - 3 - 2 = 3, giving "1,2"; "m.f()" gives
  // an empty text.
  args = t.substr(i + 1, t.size() - i - 2);
  return true;
}

// Text between the first and the last double quote; whole field without one.
std::string descriptionOf(const std::string& field) {
  const size_t a = field.find('"');
  if (a == std::string::npos) return field;
  const size_t b = field.rfind('"');
  // With a single quote mark, everything after it is the description.
  if (b == a) return field.substr(a + 1);
  return field.substr(a + 1, b - a - 1);
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. NaN gives 0, and values outside the
// int32 range are clamped first, because casting them would be undefined.
int32_t roundHalfAway(double v) {
  const double r = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
  if (!(r == r)) return 0;
  if (r > 2147483647.0) return 2147483647;
  if (r < -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(r);
}

// Tells a vector from a scalar inside brackets: "1,2" has a top-level comma, "max(1,2)" has none.
bool hasTopLevelComma(const std::string& text) {
  bool quoted = false;
  int brackets = 0, parens = 0;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    else if (quoted) continue;
    else if (c == '[') ++brackets;
    else if (c == ']') brackets = brackets > 0 ? brackets - 1 : 0;
    else if (c == '(') ++parens;
    else if (c == ')') parens = parens > 0 ? parens - 1 : 0;
    else if (c == ',' && brackets == 0 && parens == 0) return true;
  }
  return false;
}

}  // namespace

void Parameter::setScriptCall(ScriptCall call) { scriptCall() = std::move(call); }

Parameter::~Parameter() = default;

// Empty fields between commas are kept so that later fields hold their position: "5,,2" gives "5",
// "" and "2". An empty last field is dropped, so "5," gives one field. Unmatched closing brackets
// leave the depth at 0. Quotes stay in the field for descriptionOf() to strip.
std::vector<std::string> Parameter::splitOutsideQuotesAndBrackets(const std::string& text) {
  std::vector<std::string> out;
  std::string field;
  bool quoted = false;
  int brackets = 0, parens = 0;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      field += c;
    } else if (quoted) {
      field += c;
    } else if (c == '[') {
      ++brackets;
      field += c;
    } else if (c == ']') {
      if (brackets > 0) --brackets;
      field += c;
    } else if (c == '(') {
      ++parens;
      field += c;
    } else if (c == ')') {
      if (parens > 0) --parens;
      field += c;
    } else if (c == ',' && brackets == 0 && parens == 0) {
      out.push_back(ExpressionEvaluator::trim(field));
      field.clear();
    } else {
      field += c;
    }
  }
  const std::string last = ExpressionEvaluator::trim(field);
  if (!last.empty()) out.push_back(last);
  return out;
}

std::optional<size_t> Parameter::findLastCommaOutsideQuotes(const std::string& text) {
  std::optional<size_t> last;
  bool quoted = false, bracket = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') quoted = !quoted;
    else if (!quoted && c == '[') bracket = true;
    else if (!quoted && c == ']') bracket = false;
    else if (c == ',' && !quoted && !bracket) last = i;
  }
  return last;
}

ParseResult Parameter::parse() {
  ParseResult result{OK, ""};
  const std::vector<std::string> taken = std::move(lines);
  lines.clear();
  size_t first = 0;
  if (!taken.empty() && properties.has_title && isQuotedLine(taken[0])) first = 1;
  for (size_t i = first; i < taken.size(); ++i) result = processParameterLine(taken[i]);
  // Parameter lines of secret or conceal blocks are not echoed.
  if (secret != 0 || conceal != 0) result = redactResult(std::move(result));
  return result;
}

// A value that is not a finite number is named at the value's field (the
// first of the line).
ParseResult Parameter::valueFault(ParseResult r) {
  static const std::string kNotFinite = "Value is not a finite number";
  // A prefix test: other messages pass through unchanged and leave error_field alone. The text
  // after the first ": " is carried over as the value.
  if (r.second.rfind(kNotFinite, 0) != 0) return r;
  error_field = 1;
  const std::size_t colon = r.second.find(": ");
  const std::string value = colon == std::string::npos ? std::string() : r.second.substr(colon + 2);
  return {ERROR, kNotFinite + " (386): " + (value.empty() ? std::string() : value + " ") + "in command *" + name};
}

ParseResult Parameter::processParameterLine(const std::string& line) {
  ParseResult pending{OK, ""};
  if (line.empty()) return pending;
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return {ERROR, "Invalid parameter line (missing '='): " + quoteForMessage(line)};
  try {
    // This local hides the command's own name, which valueFault() prints.
    const std::string name =
        evaluator.replacePercent(ExpressionEvaluator::trim(line.substr(0, eq)), properties.command_id == PARAMETER_DEFAULT);
    const std::string valuePart = ExpressionEvaluator::trim(line.substr(eq + 1));
    const auto fields = splitOutsideQuotesAndBrackets(valuePart);
    std::string f[4];
    for (size_t i = 0; i < 4 && i < fields.size(); ++i) f[i] = ExpressionEvaluator::trim(fields[i]);
    // A quote inside the value field means the comma before the description was left out: 5
    // "width" is split into value 5 and description "width". The warning waits in pending and is
    // returned if the rest of the line is accepted; an error takes its place.
    if (const size_t q = f[0].find('"'); q != std::string::npos) {
      f[1] = ExpressionEvaluator::trim(f[0].substr(q));
      f[0] = ExpressionEvaluator::trim(f[0].substr(0, q));
      pending = {WARNING, "Missing comma separation between value expression and description:\n" + quoteForMessage(line)};
    }
    std::string module, function, args;
    const bool isScript = matchScriptCall(f[0], module, function, args);
    const std::string description = descriptionOf(f[1]);
    int32_t dimension = 0;
    // The dimension may itself be an expression and is rounded to an integer; left blank, it is 0.
    if (!f[2].empty()) {
      double d = 0.0;
      ParseResult r = evaluator.evaluate(f[2], d);
      if (r.first != OK) {
        error_field = 3;  // the dimension's field of the line
        return r;
      }
      dimension = roundHalfAway(d);
    }
    const std::string& remark = f[3];

    if (isScript) {
      std::vector<double> argValues;
      if (!ExpressionEvaluator::trim(args).empty()) {
        for (const std::string& a : splitOutsideQuotesAndBrackets(args)) {
          double v = 0.0;
          ParseResult r = evaluator.evaluate(a, v);
          if (r.first != OK)
            return {ERROR, "Invalid argument in Python expression '" + f[0] + "': " + r.second};
          argValues.push_back(v);
        }
      }
      ScriptValue value;
      std::string errorText = "no script engine is available";
      // The callback is tested before the call because calling an empty std::function throws;
      // errorText then still holds its preset message.
      const bool called = scriptCall() && scriptCall()(module + "." + function, argValues, value, errorText);
      if (!called) return {ERROR, "Failed to evaluate Python expression '" + f[0] + "': " + errorText};
      // A list becomes a vector whatever its length, while a scalar result must hold exactly one
      // value.
      if (value.isList) {
        evaluator.setVector(name, value.values, "");
      } else if (value.values.size() == 1) {
        evaluator.setVariable(name, value.values[0], description, dimension, remark, "");
      } else {
        return {ERROR, "Python scalar expression returned an invalid result: " + f[0]};
      }
      return pending;
    }

    // The first ']' must also be the last character, so "[1,2]" enters here but "[1]+[2]" goes on
    // as a plain expression.
    if (!f[0].empty() && f[0].front() == '[' && f[0].find(']') == f[0].size() - 1) {
      if (f[0].size() == 2) return {ERROR, "Invalid bracket positions"};
      const std::string inner = f[0].substr(1, f[0].size() - 2);
      if (hasTopLevelComma(inner)) {
        evaluator.setVector(name, evaluateLineAsNumber<double>(inner), "");
        return pending;
      }
      double v = 0.0;
      ParseResult r = evaluator.evaluate(inner, v);
      if (r.first != OK) return valueFault(std::move(r));
      evaluator.setVariable(name, v, description, dimension, remark, "");
      return pending;
    }

    const std::string substituted = evaluator.replaceVariables(f[0]);
    // A value that is blank after substitution is accepted without storing anything, so an
    // existing parameter keeps its value.
    if (ExpressionEvaluator::trim(substituted).empty()) return pending;
    double v = 0.0;
    ParseResult r = evaluator.evaluate(substituted, v);
    if (r.first != OK) return valueFault(std::move(r));
    evaluator.setVariable(name, v, description, dimension, remark, "");
    return pending;
  } catch (const std::exception& e) {
    return {ERROR, "Error processing parameter line '" + quoteForMessage(line) + "': " + e.what()};
  }
}

}  // namespace input_parser
