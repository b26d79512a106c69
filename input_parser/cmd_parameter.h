#pragma once
// *PARAMETER and *PARAMETER_DEFAULT: one named scalar, vector or script
// result per data line, stored in the expression evaluator.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "input_parser/command.h"

namespace input_parser {

// Result of a script function call: a list of values or one number.
struct ScriptValue {
  bool isList = false;
  std::vector<double> values;
};

class Parameter : public Command {
 public:
  // Calls module.function with the argument values; returns the value or the
  // script engine's error text. Empty until a script engine is installed.
  using ScriptCall = std::function<bool(const std::string& function, const std::vector<double>& args,
                                        ScriptValue& result, std::string& errorText)>;
  static void setScriptCall(ScriptCall call);

  using Command::Command;
  ~Parameter() override;
  ParseResult parse() override;
  ParseResult processParameterLine(const std::string& line);
  ParseResult valueFault(ParseResult r);
  static std::vector<std::string> splitOutsideQuotesAndBrackets(const std::string& text);
  static std::optional<size_t> findLastCommaOutsideQuotes(const std::string& text);
};

}  // namespace input_parser
