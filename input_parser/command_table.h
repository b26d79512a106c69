#pragma once
// Command class of TABLE: tables of reals visible to deck expressions as "table_data_<id>".

#include <cstdint>
#include <string>
#include <vector>

#include "input_parser/command.h"

namespace input_parser {

struct TableData {
  std::string title;
  std::int32_t id = -1;
  std::vector<std::vector<double>> rows;
};

class Table : public Command {
 public:
  using Command::Command;
  ~Table() override;

  ParseResult parse() override;
  void printCommandInfo() override;
  std::vector<double> processLine(const std::string& line, std::int32_t column_count);

  std::vector<TableData> data;
};

}  // namespace input_parser
