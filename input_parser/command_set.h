/*
 * Declares the set command and the record it produces. Records pile up in the command through
 * parse or saveData, and callers read or change them through data().
 */
#pragma once
// Command class of the set keywords (SET_NODE, SET_FACE, SET_ELEMENT, SET_PART, SET_GEOMETRY).

#include <cstdint>
#include <string>
#include <vector>

#include "input_parser/command.h"

namespace input_parser {

// A self-contained copy of the command's source position, transform, units and secrecy flags,
// taken for each set when it is stored.
struct SetData {
  std::string src_file;
  std::int32_t line = 0;
  IncludeTransform include_transform;
  std::string unit_system;
  std::int32_t secret = 0;
  std::int32_t conceal = 0;
  std::int32_t command_id = kUnknownCommandId;
  std::string name;
  std::string title;
  std::int32_t set_id = 0;
  std::vector<std::int32_t> members;
  std::vector<std::int32_t> ints;  // set id, then the members
};

class Set : public Command {
 public:
  using Command::Command;
  ~Set() override;

  ParseResult parse() override;
  void printCommandInfo() override;
  void saveData(std::string& title, std::int32_t set_id, std::vector<FieldValue>& values);

  // The reference is to the live list, so a later store may invalidate iterators and element
  // references taken from it.
  std::vector<SetData>& data() { return records; }
  const std::vector<SetData>& data() const { return records; }

 private:
  void store(std::string& title, std::int32_t set_id, std::vector<std::int32_t>& members);

  std::vector<SetData> records;
};

}  // namespace input_parser
