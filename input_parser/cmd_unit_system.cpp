#include "input_parser/cmd_unit_system.h"

#include "input_parser/error_reporter.h"
#include "input_parser/expression_evaluator.h"

#include <string>

namespace input_parser {

namespace {
constexpr std::int32_t kSecondUnitSystemMessage = 64;
constexpr const char* kSecondUnitSystemText = "Maximum one unit system command is allowed";
}  // namespace

UnitSystem::~UnitSystem() = default;

ParseResult UnitSystem::parse() {
  // The lines are consumed on every path, so a rejected command does not make
  // every later *UNIT_SYSTEM fail as well.
  const std::vector<std::string> taken = std::move(lines);
  lines.clear();
  // The command takes one unit system: a second data line stops at its line
  // with the message the keyword route gives a second command.
  if (taken.size() > 1) {
    error_line = sourceLine(1) - line;
    return {ERROR, std::string(kSecondUnitSystemText) + " (" + std::to_string(kSecondUnitSystemMessage) + ")"};
  }
  return parseLines(taken);
}

ParseResult UnitSystem::parseLines(const std::vector<std::string>& lines) {
  if (lines.size() > 1) return {ERROR, "Too many unit systems defined"};
  const std::string line = lines.empty() ? std::string() : ExpressionEvaluator::trim(lines[0]);
  const auto fields = splitLine(line);
  const std::string name = fields.empty() ? std::string("SI") : fields[0];
  const std::string temperature = fields.size() > 1 ? fields[1] : std::string();
  if (!units.isValidUnitSystem(name)) return {ERROR, "Unknown unit system: " + quoteForMessage(name) + "; valid names: " + Units::unitSystemNames()};
  if (!temperature.empty() && !units.isValidTemperature(temperature))
    return {ERROR, "Unknown temperature unit: " + quoteForMessage(temperature)};
  units = Units(name, temperature);
  return {OK, ""};
}

}  // namespace input_parser
