#include "input_parser/command.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace input_parser {

Command::Command(std::string name_, ExpressionEvaluator& evaluator_, ErrorReporter& reporter_,
                 std::string src_file_, std::int32_t line_, IncludeTransform include_transform_,
                 CommandProperties properties_, UnitDisplayInfo unit_info)
    : evaluator(evaluator_),
      reporter(reporter_),
      src_file(std::move(src_file_)),
      line(line_),
      include_transform(std::move(include_transform_)),
      properties(std::move(properties_)),
      unit_system(std::move(unit_info.unit_system)),
      secret(unit_info.secret ? 1 : 0),
      conceal(unit_info.conceal ? 1 : 0),
      name(std::move(name_)) {}

Command::~Command() = default;

void Command::addLine(const std::string& text) { lines.push_back(text); }

std::int64_t Command::getNumLines() { return static_cast<std::int64_t>(lines.size()); }

IncludeTransform Command::getNewTransformData() {
  IncludeTransform t;
  t.from_point = new_transform_data.from_point;
  t.to_point = new_transform_data.to_point;
  t.x_axis = new_transform_data.x_axis;
  t.xy_vector = new_transform_data.xy_vector;
  t.scale = new_transform_data.scale;
  t.mode = new_transform_data.mode;
  t.transform = new_transform_data.transform;
  t.length_scale = 1.0;
  return t;
}

ParseResult Command::parse() { return {OK, ""}; }

void Command::printCommandInfo() {
  for (const auto& row : numeric_rows) {
    std::cout << vectorToLine(row) << '\n' << std::flush;
  }
}

std::string Command::vectorToLine(const std::vector<double>& row) {
  std::string out;
  char buf[512];
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out += ", ";
    double v = row[i];
    if (v == std::floor(v) && v >= -2147483648.0 && v <= 2147483647.0) {
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    } else {
      std::snprintf(buf, sizeof buf, "%f", v);
    }
    out += buf;
  }
  return out;
}

bool Command::titleLine(const std::string& text, std::string& title) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  title = text.substr(1, text.size() - 2);
  return true;
}

bool Command::roundToInt32(double value, std::int32_t& out) {
  if (!std::isfinite(value)) return false;
  double r = std::round(value);
  if (r < -2147483648.0 || r > 2147483647.0) return false;
  out = static_cast<std::int32_t>(r);
  return true;
}

std::int32_t Command::addOffset(std::int32_t value, std::uint64_t offset) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) +
                                   static_cast<std::uint32_t>(offset & 0xffffffffu));
}

std::string Command::quoted(const std::string& text) const {
  return hidden() ? std::string("<concealed>") : quoteForMessage(text);
}

ParseResult Command::redacted(ParseResult result) const {
  static const std::string kCompile = "Failed to compile expression: ";
  static const std::string kNotFinite = "Value is not a finite number: ";
  if (!hidden()) return result;
  for (const std::string* head : {&kCompile, &kNotFinite})
    if (result.second.compare(0, head->size(), *head) == 0) result.second = *head + "<concealed>";
  return result;
}

}  // namespace input_parser
