#pragma once
// Command class of SCRIPT_PYTHON_CODE: an inline script module.

#include <string>

#include "input_parser/command.h"

namespace input_parser {

class PythonCode : public Command {
 public:
  using Command::Command;
  ~PythonCode() override;

  ParseResult parse() override;
  void printCommandInfo() override;

  // Module path of a name line, relative names resolved against the deck's directory.
  static std::string modulePath(const std::string& trimmed_name, const std::string& src_file);
};

}  // namespace input_parser
