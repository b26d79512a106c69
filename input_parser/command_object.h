#pragma once
// Command class of OBJECT and MAT_OBJECT: expanded by the outside object library.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "input_parser/command.h"

namespace input_parser {

inline constexpr std::int32_t kObjectIdBase = 10000000;
inline constexpr std::int32_t kMaterialIdBlock = 2000;
inline constexpr std::int32_t kMaterialTextBytes = 1000000;
inline constexpr std::size_t kParameterItemWidth = 160;

class ZelLib : public Command {
 public:
  ZelLib(std::string name, ExpressionEvaluator& evaluator, ErrorReporter& reporter,
         std::string src_file, std::int32_t line, IncludeTransform include_transform,
         CommandProperties properties, UnitDisplayInfo unit_info);
  ~ZelLib() override;

  ParseResult parse() override;
  void printCommandInfo() override;

  ParseResult loadObject(const std::vector<std::vector<FieldValue>>& rows);
  ParseResult loadMatObject(const std::vector<std::vector<FieldValue>>& rows);
  // The result of a library call that failed with the status.
  static ParseResult objectFailure(std::int32_t status, const char* text);
  ParseResult extractParameter(const std::vector<FieldValue>& row, std::vector<std::string>& items,
                               std::unordered_map<std::string, double>& values);
  static std::string joinParameterList(const std::vector<std::string>& items);
  static std::string stripQuotes(const std::string& field);
  static void splitGenerated(const char* text, std::size_t length,
                             std::vector<std::string>& out);
  // Receives the text callback's pieces; a line may span pieces.
  struct TextSink {
    std::vector<std::string>* lines = nullptr;
    std::string partial;
  };
  static void objectTextCallback(const char* text, const std::int32_t* length, void* user);
  static void objectBinaryCallback(const char* name, const void* data, const std::int32_t* size,
                                   void* user);

  std::int32_t material_block_base = kObjectIdBase;
  // Where the command stands in the deck (its generated text is read as a
  // file of the object's name): the file, the source lines of its line 1
  // and of its placement line (0 when not given), the object's name.
  std::string deck_file;
  std::int32_t id_line = 0;
  std::int32_t offset_line = 0;
  std::string identifier;
};

}  // namespace input_parser
