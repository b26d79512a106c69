#include "input_parser/command_function.h"

#include <cmath>
#include <iostream>

#include "input_parser/command_services.h"

namespace input_parser {

Function::~Function() = default;

ParseResult Function::parse() {
  std::string title;
  FunctionData running;
  bool expect_numeric = true;
  ParseResult warning{OK, ""};
  for (std::size_t j = 0; j < lines.size(); ++j) {
    const std::string& text = lines[j];
    std::string t;
    if (titleLine(text, t)) {
      title = t;
      continue;
    }
    std::vector<std::string> fields = splitLine(text);
    if (expect_numeric) {
      // An empty id field starts the definition without an id (-1); it never
      // re-uses the id of the definition before it.
      bool id_given = false;
      for (std::size_t k = 0; k < fields.size() && k < 6; ++k) {
        double v = 0.0;
        stringToNumber(trimText(fields[k]), v);
        if (std::isnan(v)) continue;
        std::int32_t iv = 0;
        switch (k) {
          case 0:
            if (roundToInt32(v, iv)) {
              running.id = addOffset(iv, include_transform.gid_offset);
              id_given = true;
            }
            break;
          case 1: if (roundToInt32(v, iv)) running.derivative = iv; break;
          case 2: running.value_at_zero = v; break;
          case 3: running.value_at_time = v; break;
          case 4: if (roundToInt32(v, iv)) running.type_x = iv; break;
          case 5: if (roundToInt32(v, iv)) running.type_y = iv; break;
        }
      }
      if (!id_given) {
        running.id = -1;
        if (warning.first == OK) {
          error_line = sourceLine(j) - line;
          error_field = 1;
          warning = {WARNING, "Missing function id in command *" + name};
        }
      }
      expect_numeric = false;
    } else {
      std::string expr = fields.empty() ? std::string() : trimText(fields.front());
      expr = deckServices().replaceConstants(evaluator, expr);
      expr = deckServices().replaceVariables(evaluator, expr);
      FunctionData record = running;
      record.title = title;
      record.expression = expr;
      data.push_back(std::move(record));
      title.clear();
      expect_numeric = true;
    }
  }
  lines.clear();
  return warning;
}

void Function::printCommandInfo() {
  for (const FunctionData& d : data) {
    std::cout << "Command Title: " << d.title << std::endl;
    std::cout << "ID: " << d.id << std::endl;
    std::cout << "Derivative: " << d.derivative << std::endl;
    std::cout << "Function Value at Zero: " << d.value_at_zero << std::endl;
    std::cout << "Function Value at Time: " << d.value_at_time << std::endl;
    std::cout << "Type X: " << d.type_x << std::endl;
    std::cout << "Type Y: " << d.type_y << std::endl;
    std::cout << "Expression: " << d.expression << std::endl;
  }
}

}  // namespace input_parser
