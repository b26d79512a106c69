#pragma once
// *INCLUDE, *INCLUDE_TRANSFORM and *TRANSFORM: a file to read (INCLUDE only),
// id offsets and the coordinate transform of the context they open.
#include <string>

#include "input_parser/command.h"

namespace input_parser {

class Include : public Command {
 public:
  using Command::Command;
  ~Include() override;
  ParseResult parse() override;
  std::string getFileName() const { return fileName; }
  const std::string& getTitle() const { return title; }

 private:
  void applyRow(int row, const std::vector<double>& values);
  std::string fileName;
  std::string title;
};

}  // namespace input_parser
