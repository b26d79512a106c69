/*
 * Serves the solver core through flat functions over one process-wide reader held in parser.
 * input_parser_read builds a new reader, parses the named decks and runs the closing checks, so it
 * has to come first. The query functions then go to that reader or its command fetcher, and answer
 * with a failure code, zero, null or an empty list while there is no reader. Besides parser, the
 * calls share the current command cmd and one reused data record.
 */
#include "input_parser/parser_interface.h"

#include <new>
#include <string>

#include "input_parser/command_generic.h"
#include "input_parser/input_parser.h"

using namespace input_parser;

namespace {
// Width in bytes of one name in the caller's packed array: name i starts at byte 200 * i, so the
// third starts at byte 400.
constexpr size_t kNameSlot = 200;
// Made on first use and handed out again by later calls, so a pointer from an earlier call sees
// what a later call writes.
CommandDataRecord* cmd_data = nullptr;
}  // namespace

extern "C" void input_parser_read(const char* names, const char* userMaterialLibrary, int32_t count,
                                  int32_t logLevel, int32_t failOn, int32_t logLimit) {
  auto fresh = std::make_unique<InputParser>(static_cast<LogLevel>(logLevel), static_cast<FailOn>(failOn), logLimit);
  // The old reader is destroyed only after cmd is cleared, since cmd may hold a command fetched
  // from it.
  std::swap(parser, fresh);
  cmd = nullptr;
  fresh.reset();
  for (int32_t i = 0; i < count && names; ++i) {
    // Takes the whole slot and then cuts at the first NUL, so a name that fills all 200 bytes
    // needs no terminator.
    std::string name(names + kNameSlot * static_cast<size_t>(i), kNameSlot);
    const size_t nul = name.find('\0');
    if (nul != std::string::npos) name.resize(nul);
    name = LineProcessor::trimEnd(name);
    parser->parseFilename(name, {});
  }
  // The closing checks run once, after the last file, and the errors held back until then come
  // last.
  parser->validateUserMaterialDll(userMaterialLibrary ? std::string(userMaterialLibrary) : std::string());
  parser->validateNodesAndElements();
  parser->failDeferredErrors();
}

extern "C" int32_t input_parser_warning_count() {
  if (!parser) return 0;
  return parser->reporter().getWarningCount();
}

extern "C" int32_t input_parser_has_read() { return parser ? 1 : 0; }

std::vector<std::string> input_parser_passed_over_commands() {
  std::vector<std::string> out;
  if (!parser) return out;
  for (const auto& c : parser->getPassedOverCommands())
    out.push_back("*" + c.name + " at line " + std::to_string(c.line) + " in file " + c.file);
  return out;
}

extern "C" int32_t input_parser_unit_conversion_used() { return parser && parser->usedUnitConversion() ? 1 : 0; }

extern "C" int32_t input_parser_get_next_command(int32_t* id, int32_t* instances) {
  if (!parser) return 1;
  Command* c = nullptr;
  if (!parser->getCommandFetcher().getNextCommand(c)) return 1;
  cmd = c;
  if (id) *id = c->properties.command_id;
  // Only a Generic command sets *instances; for another kind the caller's value stays as it was.
  if (auto* g = dynamic_cast<Generic*>(c); g && instances) *instances = static_cast<int32_t>(g->data.size());
  return 0;
}

extern "C" int32_t input_parser_get_num_instances(int32_t id) {
  if (!parser) return 0;
  return parser->getCommandFetcher().getNumInstances(id);
}

extern "C" CommandDataRecord* input_parser_get_command_data(int32_t id, int32_t instance) {
  if (!parser) return nullptr;
  if (!cmd_data) {
    // The nothrow form turns a failed allocation into a null result instead of an exception
    // leaving a C function.
    cmd_data = new (std::nothrow) CommandDataRecord();
    if (!cmd_data) return nullptr;
  }
  parser->getCommandFetcher().getCommandRecord(id, instance, cmd_data);
  return cmd_data;
}

extern "C" int32_t input_parser_get_nodes(int32_t* count, int32_t* ids, double* values) {
  if (!parser) return 1;
  return parser->getCommandFetcher().getNodes(count, ids, values);
}

extern "C" int32_t input_parser_largest_node_source(int32_t* id, const char** file, int32_t* line) {
  if (!parser || !id || !file || !line) return 1;
  const input_parser::Node::IdSource* source = parser->getCommandFetcher().largestNodeSource();
  if (!source) return 1;
  *id = source->id;
  *file = source->file.c_str();
  *line = source->line;
  return 0;
}

extern "C" int32_t input_parser_element_source(int32_t id, const char** command, const char** file, int32_t* line) {
  // Static, so the pointers handed out stay usable after the return; the next call overwrites
  // their text.
  static std::string name, path;
  if (!parser || !command || !file || !line || !parser->elementSource(id, name, path, *line)) return 1;
  *command = name.c_str();
  *file = path.c_str();
  return 0;
}

extern "C" int32_t input_parser_first_element_source(int32_t elementType, const char** file, int32_t* line) {
  static std::string found;
  if (!parser || !file || !line) return 1;
  if (!parser->getCommandFetcher().firstElementSource(elementType, found, *line)) return 1;
  *file = found.c_str();
  return 0;
}

extern "C" int32_t input_parser_get_elements(int32_t elementType, int32_t* count, int32_t* total, int32_t* data) {
  if (!parser) return 1;
  return parser->getCommandFetcher().getElements(elementType, count, total, data, true);
}
