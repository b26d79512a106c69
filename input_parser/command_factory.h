#pragma once
// Turns keyword lines into command objects and keeps the open include contexts.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "input_parser/command.h"

namespace input_parser {

class ConversionManager;
class ScopeManager;
class Units;

using CommandPtr = std::unique_ptr<Command>;
using CommandVector = std::vector<CommandPtr>;

// Command classes, chosen by command id; the classes from Include on are
// registered by their owners (`registerCreator`).
enum class CommandClass {
  Generic, Set, Function, Table, PythonCode, ZelLib, Include, Parameter, UnitSystem, Node, Element
};

CommandClass commandClassFor(std::int32_t command_id);

class CommandFactory {
 public:
  // Builds an object of a class the deck reader or the mesh input owns.
  using Creator = std::function<CommandPtr(const std::string& name, ExpressionEvaluator& evaluator,
                                           ErrorReporter& reporter, const std::string& src_file,
                                           std::int32_t line, const IncludeTransform& context,
                                           const CommandProperties& properties,
                                           const UnitDisplayInfo& unit_info)>;

  CommandFactory(CommandList& command_list, ExpressionEvaluator& evaluator,
                 ErrorReporter& reporter, ConversionManager& conversion_manager,
                 ScopeManager& scope_manager);
  ~CommandFactory();

  // Keyword line (starting with "*") to the command at the end of `commands`.
  // Whether the keyword of a command line selects a feature not built (the
  // installed deck services decide); such a command is passed over.
  bool commandNotBuilt(const std::string& line) const;
  ParseResult createCommand(const std::string& line, const std::string& src_file,
                            std::int32_t line_number, const Units& units, IncludeTransform context,
                            CommandVector& commands);

  CommandPtr createCommandInstance(const std::string& name, const CommandProperties& properties,
                                   const std::string& src_file, std::int32_t line_number,
                                   const IncludeTransform& context,
                                   const UnitDisplayInfo& unit_info);
  bool isMatchingCommandType(const Command& existing, const std::string& name,
                             const CommandProperties& properties) const;
  IncludeTransform buildTransform(const IncludeTransform& context, double length_scale) const;
  UnitDisplayInfo buildUnitDisplayInfo() const;

  void pushTransformContext(const Command& command);
  void popTransformContext();
  std::size_t contextDepth() const { return transform_stack.size(); }

  // Registers the class of the include, parameter, unit-system, node or element commands.
  void registerCreator(CommandClass cls, const std::type_info& type, Creator creator);

 private:
  struct Registered {
    const std::type_info* type = nullptr;
    Creator create;
  };
  const std::type_info* typeOf(CommandClass cls) const;

  CommandList& command_list;
  ExpressionEvaluator& evaluator;
  ErrorReporter& reporter;
  ConversionManager& conversion_manager;
  ScopeManager& scope_manager;
  std::vector<std::uint64_t> nid_offsets;
  std::vector<std::uint64_t> eid_offsets;
  std::vector<std::uint64_t> pid_offsets;
  std::vector<std::uint64_t> mid_offsets;
  std::vector<std::uint64_t> gid_offsets;
  std::vector<CoordinateTransform> transform_stack;
  Registered registered[11];
};

}  // namespace input_parser
