#pragma once
// The deck reader: reads deck files with their includes into one ordered list
// of command objects, driving the control lines and the command factory.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "input_parser/command_factory.h"
#include "input_parser/control_flow_manager.h"
#include "input_parser/conversion_manager.h"
#include "input_parser/error_reporter.h"
#include "input_parser/expression_evaluator.h"
#include "input_parser/hand_over.h"
#include "input_parser/keyword_catalogue.h"
#include "input_parser/line_processor.h"
#include "input_parser/scope_manager.h"
#include "input_parser/units.h"

namespace input_parser {

class Generic;
class Include;

class InputParser {
 public:
  // Longest deck line the reader takes; longer lines are reported and dropped.
  static constexpr size_t kMaxLineLength = 1u << 20;
  // Deepest chain of nested includes (a guard against paths that grow
  // through links without ever repeating).
  static constexpr size_t kMaxIncludeDepth = 200;
  // A repeat block larger than the machine holds, refused at its line.
  static constexpr std::int32_t kRepeatMemoryMessage = 16262;
  static constexpr const char* kRepeatMemoryText = "The model would need more memory than this machine allows";

  InputParser(LogLevel level, FailOn failOn, int logLimit);
  ~InputParser();
  InputParser(const InputParser&) = delete;
  InputParser& operator=(const InputParser&) = delete;

  void parseFilename(const std::string& name, std::set<std::string> ancestors);
  // `site`, the include command that names the file: a file that cannot be
  // read (or holds no command where a mesh was meant) is reported at its
  // line that names the file.
  void parseFile(const std::string& name, IncludeTransform transform, std::set<std::string> ancestors,
                 const Command* site = nullptr);
  void parseCmdInclude(Include& command, std::set<std::string> ancestors);
  void parseList(Command& command, const std::vector<std::string>& lines, int& position, const std::string& file,
                 std::set<std::string> ancestors);
  // A KBM mesh file among the decks: its nodes and elements go to the deck's
  // NODE and ELEMENT commands.
  Result parseKBM(const std::string& path, const IncludeTransform& transform);
  void includeBinaryMeshes(const Generic& command, size_t firstRow);
  Result parseAscii(const std::vector<std::string>& lines, int& position, const std::string& file,
                    const IncludeTransform& transform, const std::set<std::string>& ancestors);
  // atEnd: called because the lines are exhausted (no line follows).
  int processCompletedCommand(const std::vector<std::string>& lines, int& position, const std::string& file,
                              const std::set<std::string>& ancestors, bool atEnd = false);
  void handleControlFlow(std::string& line, const std::string& file, const std::vector<std::string>& lines,
                         int& position, bool& active, bool& inLoop, ControlFlowManager& flow);
  std::string resolveInputPath(const std::string& name) const;
  void recordParsedFile(const std::string& path);
  void validateUserMaterialDll(const std::string& libraryPath);
  void validateNodesAndElements();
  // Where the deck wrote the element of an id (its command, file and line);
  // false when no element command holds it.
  bool elementSource(std::int32_t id, std::string& command, std::string& file, std::int32_t& line) const;
  void failDeferredErrors() { errorReporter.failDeferredErrors(); }
  CommandFetcher& getCommandFetcher() { return fetcher; }
  void print() const;
  void printVariables() const;

  ErrorReporter& reporter() { return errorReporter; }
  ExpressionEvaluator& getEvaluator() { return evaluator; }
  const CommandVector& getCommands() const { return commands; }
  const std::vector<std::pair<std::string, int>>& getParsedFiles() const { return parsedFiles; }
  const Units& getCurrentUnits() const { return currentUnits; }
  bool usedUnitConversion() const { return conversionManager.wasUsed(); }
  // Commands passed over because their feature is not built, in deck order.
  struct PassedOverCommand {
    std::string name, file;
    int line = 0;
  };
  const std::vector<PassedOverCommand>& getPassedOverCommands() const { return passedOver; }

 private:
  std::vector<PassedOverCommand> passedOver;
  ErrorReporter errorReporter;
  CommandList catalogue;
  ExpressionEvaluator evaluator;
  LineProcessor lineProcessor;
  ScopeManager scopeManager;
  ConversionManager conversionManager;
  CommandFactory factory;
  CommandFetcher fetcher;
  CommandVector commands;
  std::vector<std::string> includeDirectoryStack;
  std::vector<std::string> activeLoopIterators;
  Units currentUnits;
  size_t fetchPosition = 0;
  std::vector<std::pair<std::string, int>> parsedFiles;
  size_t levelDepth = 0;
  // The line of the ~if or ~repeat that the last parse level left open, for
  // the report of its file (0: none).
  int32_t unclosedControlLine = 0;
  bool transformBlockPending = false;
  // The object commands whose generated text is being read, outermost first.
  struct ObjectOrigin {
    std::string file;
    std::int32_t line = 0;   // the placement line, else line 1
    std::int32_t field = 0;  // the node offset's field, else the name's
    std::string identifier;
  };
  std::vector<ObjectOrigin> objectOrigins;  // the next level is the block of a *TRANSFORM
};

extern std::unique_ptr<InputParser> parser;
extern Command* cmd;

}  // namespace input_parser
