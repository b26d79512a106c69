#pragma once
// Hand-over of the parsed commands to the solver core: the fixed 2240-byte
// CommandDataRecord and the fetcher behind the flat entry functions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "input_parser/cmd_node.h"
#include "input_parser/command_factory.h"
#include "input_parser/error_reporter.h"

namespace input_parser {

inline constexpr size_t kRecordTextBytes = 512;

// Native byte order, no gaps; shared byte for byte with the solver core.
struct CommandDataRecord {
  int32_t status;
  char name[kRecordTextBytes];
  char title[kRecordTextBytes];
  char src_file[kRecordTextBytes];
  int32_t src_line;
  double transform[16];  // column by column: element (r, c) at 4c + r
  char unit_system[kRecordTextBytes];
  int32_t secret;
  int32_t conceal;
  int32_t n_ints;
  int32_t n_fcns;
  int32_t n_reals;
  int32_t n_chars;
  const int32_t* ints;
  const int32_t* fcns;
  const double* reals;
  const char* chars;
};
static_assert(sizeof(CommandDataRecord) == 2240);
static_assert(offsetof(CommandDataRecord, name) == 4);
static_assert(offsetof(CommandDataRecord, title) == 516);
static_assert(offsetof(CommandDataRecord, src_file) == 1028);
static_assert(offsetof(CommandDataRecord, src_line) == 1540);
static_assert(offsetof(CommandDataRecord, transform) == 1544);
static_assert(offsetof(CommandDataRecord, unit_system) == 1672);
static_assert(offsetof(CommandDataRecord, secret) == 2184);
static_assert(offsetof(CommandDataRecord, conceal) == 2188);
static_assert(offsetof(CommandDataRecord, n_ints) == 2192);
static_assert(offsetof(CommandDataRecord, n_chars) == 2204);
static_assert(offsetof(CommandDataRecord, ints) == 2208);
static_assert(offsetof(CommandDataRecord, fcns) == 2216);
static_assert(offsetof(CommandDataRecord, reals) == 2224);
static_assert(offsetof(CommandDataRecord, chars) == 2232);

// In-process form of one fetched instance.
struct CommandData {
  int32_t status = 2;
  std::string name;
  std::string title;
  std::string src_file;
  int32_t src_line = 0;
  double transform[16] = {};
  std::string unit_system;
  int32_t secret = 0;
  int32_t conceal = 0;
  std::vector<int32_t> ints;
  std::vector<int32_t> fcns;
  std::vector<double> reals;
  std::vector<std::string> strings;
};

class CommandFetcher {
 public:
  CommandFetcher(CommandVector& commands, size_t& fetchPosition);

  bool getNextCommand(Command*& command);
  int getNumInstances(int32_t commandId);
  Result getCommandRecord(int32_t commandId, int32_t instance, CommandDataRecord* record);
  Result getCommand(int32_t commandId, int32_t instance, CommandData* data);
  static Result validateRecordMetadata(const std::string& name, const std::string& title,
                                       const std::string& src_file, const std::string& unit_system);
  static void copyRecordString(char* field, const std::string& text);
  static std::optional<std::string> oversizedRecordMetadataField(const std::string& name, const std::string& title,
                                                                 const std::string& src_file,
                                                                 const std::string& unit_system);
  int getNodes(int32_t* count, int32_t* ids, double* values);
  // The largest node id handed over and where it was read; nullptr when no
  // node was read.
  const Node::IdSource* largestNodeSource() const;
  // The source of the first element of a type read from a deck line.
  bool firstElementSource(int32_t elementType, std::string& file, int32_t& line) const;
  int getElements(int32_t elementType, int32_t* count, int32_t* total, int32_t* data, bool withPrismPadding);

 private:
  Command* findFirst(int32_t commandId) const;

  CommandVector& commands;
  size_t& fetchPosition;
  std::unordered_map<int32_t, int32_t> instanceCounts;
};

}  // namespace input_parser
