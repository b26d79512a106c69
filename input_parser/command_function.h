#pragma once
// Command class of FUNCTION: function definitions kept for the command listing.

#include <cstdint>
#include <string>
#include <vector>

#include "input_parser/command.h"

namespace input_parser {

struct FunctionData {
  std::string title;
  std::int32_t id = -1;
  std::int32_t derivative = 0;
  double value_at_zero = 0.0;
  double value_at_time = 0.0;
  std::int32_t type_x = 0;
  std::int32_t type_y = 0;
  std::string expression;
};

class Function : public Command {
 public:
  using Command::Command;
  ~Function() override;

  ParseResult parse() override;
  void printCommandInfo() override;

  std::vector<FunctionData> data;
};

}  // namespace input_parser
