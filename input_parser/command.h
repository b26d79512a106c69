#pragma once
// Base class of every deck command object of the deck reader.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "input_parser/command_result.h"
#include "input_parser/coordinate_transform.h"
#include "input_parser/keyword_catalogue.h"

namespace input_parser {

class ExpressionEvaluator;
class ErrorReporter;

// Include context in force where a keyword stands.
struct IncludeTransform {
  std::uint64_t nid_offset = 0;
  std::uint64_t eid_offset = 0;
  std::uint64_t pid_offset = 0;
  std::uint64_t mid_offset = 0;
  std::uint64_t gid_offset = 0;
  Vec3 from_point{0.0, 0.0, 0.0};
  Vec3 to_point{0.0, 0.0, 0.0};
  Vec3 x_axis{1.0, 0.0, 0.0};
  Vec3 xy_vector{0.0, 1.0, 0.0};
  Vec3 scale{1.0, 1.0, 1.0};
  double length_scale = 1.0;
  CoordinateTransform transform;
  std::int32_t mode = 0;
};

// Context that a command opens for the commands read under it.
struct NewTransformData {
  std::uint64_t nid_offset = 0;
  std::uint64_t eid_offset = 0;
  std::uint64_t pid_offset = 0;
  std::uint64_t mid_offset = 0;
  std::uint64_t gid_offset = 0;
  Vec3 from_point{0.0, 0.0, 0.0};
  Vec3 to_point{0.0, 0.0, 0.0};
  Vec3 x_axis{1.0, 0.0, 0.0};
  Vec3 xy_vector{0.0, 1.0, 0.0};
  Vec3 scale{1.0, 1.0, 1.0};
  std::int32_t mode = 0;
  CoordinateTransform transform;
};

// What the reader's scopes say about the data of one occurrence.
struct UnitDisplayInfo {
  std::string unit_system;
  bool secret = false;
  bool conceal = false;
};

// One typed field of a data line.
using FieldValue = std::variant<std::int32_t, double, std::string>;
// (field index, id) pairs of a part-id list.
using IdList = std::vector<std::pair<std::uint64_t, std::int32_t>>;

class Command {
 public:
  Command(std::string name, ExpressionEvaluator& evaluator, ErrorReporter& reporter,
          std::string src_file, std::int32_t line, IncludeTransform include_transform,
          CommandProperties properties, UnitDisplayInfo unit_info);
  virtual ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  virtual void addLine(const std::string& line);
  virtual std::int64_t getNumLines();
  virtual IncludeTransform getNewTransformData();
  virtual ParseResult parse();
  virtual void printCommandInfo();

  // Row of reals joined by ", ": whole values in int range without point, else "%f".
  static std::string vectorToLine(const std::vector<double>& row);

  // Field operations shared by the derived classes.
  std::vector<std::string> splitLine(const std::string& line,
                                     const std::vector<int>& widths = {}) const;
  template <typename T>
  std::vector<T> evaluateLineAsNumber(const std::string& line, const std::vector<int>& widths = {});
  ParseResult stringToNumber(const std::string& text, double& value);
  static std::pair<std::int32_t, std::int32_t> getRange(const std::string& text);
  std::uint64_t getFormatOffset(const std::string& type, const std::string& entity) const;
  ParseResult parseCommandPartsToVariants(std::vector<FieldValue>& row, IdList& id_list,
                                          const std::vector<std::string>& parts,
                                          const std::vector<std::string>& types,
                                          std::int32_t line_index);
  ParseResult processParameter(const std::string& text, std::string& name, double& value,
                               std::unordered_map<std::string, double>& lookup);
  // Copies the leading values of a row into the targets; 0, 0.0 and "" keep a target.
  template <typename... Targets>
  static void assignFromVariant(const std::vector<FieldValue>& row, Targets&... targets);

  // A text whose first and last characters are two different double quotes: its inside.
  static bool titleLine(const std::string& text, std::string& title);
  // Nearest integer, halves away from zero; false when not finite or outside 32 bits.
  static bool roundToInt32(double value, std::int32_t& out);
  // 32-bit addition of the low 32 bits of an include id offset.
  static std::int32_t addOffset(std::int32_t value, std::uint64_t offset);
  // Default value of a type word: "" for texts, 0.0 for reals, integer 0 otherwise.
  static FieldValue defaultValue(const std::string& type);
  // Field text as it may appear in a message: withheld for secret or concealed input.
  std::string quoted(const std::string& text) const;
  // A message from the evaluator that may echo input text, withheld the same way.
  ParseResult redacted(ParseResult result) const;
  bool hidden() const { return secret != 0 || conceal != 0; }

  NewTransformData new_transform_data;
  std::vector<std::string> generated_lines;
  std::vector<std::string> lines;
  std::vector<std::vector<double>> numeric_rows;
  ExpressionEvaluator& evaluator;
  ErrorReporter& reporter;
  std::string src_file;
  std::int32_t line;
  std::int32_t error_line = 0;
  std::int32_t error_field = 0;
  IncludeTransform include_transform;
  CommandProperties properties;
  std::string unit_system;
  std::int32_t secret = 0;
  std::int32_t conceal = 0;
  std::string name;

 private:
  static void assignOne(const FieldValue& value, std::string& target);
  static void assignOne(const FieldValue& value, std::int32_t& target);
  static void assignOne(const FieldValue& value, std::uint64_t& target);
  static void assignOne(const FieldValue& value, double& target);
};

extern template std::vector<std::int32_t> Command::evaluateLineAsNumber<std::int32_t>(
    const std::string&, const std::vector<int>&);
extern template std::vector<double> Command::evaluateLineAsNumber<double>(
    const std::string&, const std::vector<int>&);

template <typename... Targets>
void Command::assignFromVariant(const std::vector<FieldValue>& row, Targets&... targets) {
  std::size_t index = 0;
  ((index < row.size() ? assignOne(row[index], targets) : void(), ++index), ...);
}

}  // namespace input_parser
