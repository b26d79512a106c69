#include "input_parser/command_factory.h"

#include <algorithm>

#include "input_parser/command_function.h"
#include "input_parser/command_generic.h"
#include "input_parser/command_object.h"
#include "input_parser/command_python_code.h"
#include "input_parser/command_services.h"
#include "input_parser/command_set.h"
#include "input_parser/command_table.h"

namespace input_parser {

CommandClass commandClassFor(std::int32_t command_id) {
  switch (command_id) {
    case ELEMENT_: return CommandClass::Element;
    case FUNCTION: return CommandClass::Function;
    case INCLUDE: return CommandClass::Include;
    case MAT_OBJECT: return CommandClass::ZelLib;
    case NODE: return CommandClass::Node;
    case OBJECT: return CommandClass::ZelLib;
    case PARAMETER_DEFAULT: return CommandClass::Parameter;
    case PARAMETER: return CommandClass::Parameter;
    case SCRIPT_PYTHON_CODE: return CommandClass::PythonCode;
    case SET_: return CommandClass::Set;
    case TABLE: return CommandClass::Table;
    case TRANSFORM: return CommandClass::Include;
    case UNIT_SYSTEM: return CommandClass::UnitSystem;
    default: return CommandClass::Generic;
  }
}

CommandFactory::CommandFactory(CommandList& command_list_, ExpressionEvaluator& evaluator_,
                               ErrorReporter& reporter_, ConversionManager& conversion_manager_,
                               ScopeManager& scope_manager_)
    : command_list(command_list_),
      evaluator(evaluator_),
      reporter(reporter_),
      conversion_manager(conversion_manager_),
      scope_manager(scope_manager_) {}

CommandFactory::~CommandFactory() = default;

void CommandFactory::registerCreator(CommandClass cls, const std::type_info& type,
                                     Creator creator) {
  Registered& r = registered[static_cast<int>(cls)];
  r.type = &type;
  r.create = std::move(creator);
}

const std::type_info* CommandFactory::typeOf(CommandClass cls) const {
  switch (cls) {
    case CommandClass::Generic: return &typeid(Generic);
    case CommandClass::Set: return &typeid(Set);
    case CommandClass::Function: return &typeid(Function);
    case CommandClass::Table: return &typeid(Table);
    case CommandClass::PythonCode: return &typeid(PythonCode);
    case CommandClass::ZelLib: return &typeid(ZelLib);
    default: {
      const Registered& r = registered[static_cast<int>(cls)];
      return r.type ? r.type : &typeid(Command);
    }
  }
}

CommandPtr CommandFactory::createCommandInstance(const std::string& name,
                                                 const CommandProperties& properties,
                                                 const std::string& src_file,
                                                 std::int32_t line_number,
                                                 const IncludeTransform& context,
                                                 const UnitDisplayInfo& unit_info) {
  CommandClass cls = commandClassFor(properties.command_id);
  switch (cls) {
    case CommandClass::Generic:
      return std::make_unique<Generic>(name, evaluator, reporter, src_file, line_number, context,
                                       properties, unit_info);
    case CommandClass::Set:
      return std::make_unique<Set>(name, evaluator, reporter, src_file, line_number, context,
                                   properties, unit_info);
    case CommandClass::Function:
      return std::make_unique<Function>(name, evaluator, reporter, src_file, line_number, context,
                                        properties, unit_info);
    case CommandClass::Table:
      return std::make_unique<Table>(name, evaluator, reporter, src_file, line_number, context,
                                     properties, unit_info);
    case CommandClass::PythonCode:
      return std::make_unique<PythonCode>(name, evaluator, reporter, src_file, line_number,
                                          context, properties, unit_info);
    case CommandClass::ZelLib:
      return std::make_unique<ZelLib>(name, evaluator, reporter, src_file, line_number, context,
                                      properties, unit_info);
    default: {
      const Registered& r = registered[static_cast<int>(cls)];
      if (r.create) {
        return r.create(name, evaluator, reporter, src_file, line_number, context, properties,
                        unit_info);
      }
      return std::make_unique<Command>(name, evaluator, reporter, src_file, line_number, context,
                                       properties, unit_info);
    }
  }
}

bool CommandFactory::isMatchingCommandType(const Command& existing, const std::string&,
                                           const CommandProperties& properties) const {
  CommandClass cls = commandClassFor(properties.command_id);
  if (cls == CommandClass::Include) return false;
  return typeid(existing) == *typeOf(cls) &&
         existing.properties.command_id == properties.command_id;
}

IncludeTransform CommandFactory::buildTransform(const IncludeTransform& context,
                                                double length_scale) const {
  auto sum = [](const std::vector<std::uint64_t>& stack) {
    std::uint64_t s = 0;
    for (std::uint64_t v : stack) s += v;
    return s;
  };
  IncludeTransform t;
  t.nid_offset = sum(nid_offsets);
  t.eid_offset = sum(eid_offsets);
  t.pid_offset = sum(pid_offsets);
  t.mid_offset = sum(mid_offsets);
  t.gid_offset = sum(gid_offsets);
  t.from_point = context.from_point;
  t.to_point = context.to_point;
  t.x_axis = context.x_axis;
  t.xy_vector = context.xy_vector;
  t.scale = context.scale;
  t.mode = context.mode;
  t.length_scale = length_scale;
  if (!transform_stack.empty()) {
    t.transform = transform_stack.back();
    // Mirrored when the composed transform turns handedness: nested mirrors cancel in pairs.
    const auto& m = t.transform.getMatrix();
    double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                 m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                 m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    t.mode = det < 0.0 ? 1 : 0;
  }
  return t;
}

UnitDisplayInfo CommandFactory::buildUnitDisplayInfo() const {
  UnitDisplayInfo info;
  info.unit_system = deckServices().currentUnit(conversion_manager);
  info.secret = deckServices().secretActive(scope_manager);
  info.conceal = deckServices().concealActive(scope_manager);
  return info;
}

bool CommandFactory::commandNotBuilt(const std::string& text) const {
  const std::string trimmed = trimText(text);
  if (trimmed.size() < 2) return false;
  return deckServices().commandNotBuilt(upperCase(trimmed.substr(1)));
}

ParseResult CommandFactory::createCommand(const std::string& text, const std::string& src_file,
                                          std::int32_t line_number, const Units& units,
                                          IncludeTransform context, CommandVector& commands) {
  std::string trimmed = trimText(text);
  std::string name = upperCase(trimmed.empty() ? std::string() : trimmed.substr(1));
  CommandProperties properties = command_list.getProperties(name);
  if (properties.command_id == kUnknownCommandId) {
    const std::string nearest = nearestKeyword(name);
    return {ERROR, "Unsupported command *" + name + (nearest.empty() ? std::string() : " (did you mean *" + nearest + "?)")};
  }
  // A keyword whose class is not part of this build is refused, not read into nothing.
  CommandClass cls = commandClassFor(properties.command_id);
  if (cls >= CommandClass::Include && !registered[static_cast<int>(cls)].create) {
    return {ERROR, "Unsupported command *" + name};
  }
  UnitDisplayInfo unit_info = buildUnitDisplayInfo();
  double length_scale = 1.0;
  if (!unit_info.unit_system.empty()) {
    length_scale = deckServices().lengthScale(units, unit_info.unit_system);
  }
  IncludeTransform transform = buildTransform(context, length_scale);

  auto match = std::find_if(commands.begin(), commands.end(), [&](const CommandPtr& c) {
    return c && isMatchingCommandType(*c, name, properties);
  });
  if (match == commands.end()) {
    commands.push_back(createCommandInstance(name, properties, src_file, line_number, transform,
                                             unit_info));
    return {OK, ""};
  }
  Command& cmd = **match;
  cmd.name = name;
  cmd.src_file = src_file;
  cmd.line = line_number;
  cmd.include_transform = transform;
  cmd.properties = std::move(properties);
  cmd.unit_system = unit_info.unit_system;
  cmd.secret = unit_info.secret ? 1 : 0;
  cmd.conceal = unit_info.conceal ? 1 : 0;
  std::rotate(match, match + 1, commands.end());
  return {OK, ""};
}

void CommandFactory::pushTransformContext(const Command& command) {
  const NewTransformData& d = command.new_transform_data;
  nid_offsets.push_back(d.nid_offset);
  eid_offsets.push_back(d.eid_offset);
  pid_offsets.push_back(d.pid_offset);
  mid_offsets.push_back(d.mid_offset);
  gid_offsets.push_back(d.gid_offset);
  transform_stack.push_back(d.transform);
}

void CommandFactory::popTransformContext() {
  if (!nid_offsets.empty()) nid_offsets.pop_back();
  if (!eid_offsets.empty()) eid_offsets.pop_back();
  if (!pid_offsets.empty()) pid_offsets.pop_back();
  if (!mid_offsets.empty()) mid_offsets.pop_back();
  if (!gid_offsets.empty()) gid_offsets.pop_back();
  if (!transform_stack.empty()) transform_stack.pop_back();
}

}  // namespace input_parser
