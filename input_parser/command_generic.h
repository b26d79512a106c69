#pragma once
// Command class of every catalogue keyword without a class of its own.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "input_parser/command.h"

namespace input_parser {

// One stored instance of a generic command: what the hand-over reads.
struct GenericData {
  std::string src_file;
  std::int32_t line = 0;
  IncludeTransform include_transform;
  std::string unit_system;
  std::int32_t secret = 0;
  std::int32_t conceal = 0;
  std::int32_t command_id = kUnknownCommandId;
  std::string name;
  std::string title;
  std::vector<std::vector<FieldValue>> rows;
  std::vector<std::int32_t> ints;
  std::vector<std::int32_t> function_refs;
  std::vector<double> doubles;
  std::vector<char> string_bytes;  // 512 blank-padded bytes per text field
  std::vector<std::string> strings;
};

inline constexpr std::size_t kTextFieldBytes = 512;

class Generic : public Command {
 public:
  using Command::Command;
  ~Generic() override;

  ParseResult parse() override;
  void printCommandInfo() override;

  ParseResult saveData(std::string& title, std::vector<std::vector<FieldValue>>& rows,
                       std::int32_t first_line_index);
  void compileVectors(GenericData& record) const;
  void getCommandInfo(std::size_t instance, char* title_buffer, std::int32_t& id) const;
  bool hasIdField() const;

  std::vector<GenericData> data;
  std::unordered_set<std::pair<std::int32_t, std::int32_t>, PairHash> defined_ids;

 private:
  ParseResult checkVitalVolume();
  ParseResult checkSpall();
  ParseResult registerScripts(std::size_t first_record);
};

}  // namespace input_parser
