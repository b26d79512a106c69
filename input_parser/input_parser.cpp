#include "input_parser/input_parser.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "input_parser/cmd_element.h"
#include "input_parser/cmd_include.h"
#include "input_parser/cmd_parameter.h"
#include "input_parser/cmd_unit_system.h"
#include "input_parser/cmd_node.h"
#include "input_parser/command_generic.h"
#include "input_parser/command_object.h"
#include "input_parser/command_python_code.h"
#include "input_parser/command_services.h"
#include "input_parser/keyword_fields.h"
#include "io/kbm.h"
#include "solver/store/database_memory.h"

namespace input_parser {

std::unique_ptr<InputParser> parser;
Command* cmd = nullptr;

namespace fs = std::filesystem;

namespace {

// A node of an object's generated text that takes an id already read.
constexpr std::int32_t kObjectNodeClashMessage = 16872;
constexpr const char* kObjectNodeClashText =
    "A node the object generates takes a node ID the model already holds: move them by the node offset";

// Cuts the scope, secret and conceal stacks (and the conversion blocks) back
// to what they were when a parse level began, on every exit of the level.
class ScopeStackGuard {
 public:
  ScopeStackGuard(ScopeManager& scopes, ConversionManager& conversions)
      : scopes(scopes),
        conversions(conversions),
        scopeSize(scopes.getStackSize()),
        secretSize(scopes.getSecretStackSize()),
        concealSize(scopes.getConcealStackSize()),
        conversionSize(conversions.getStackSize()) {}
  ~ScopeStackGuard() {
    scopes.restoreStackSize(scopeSize);
    scopes.restoreSecretStackSize(secretSize);
    scopes.restoreConcealStackSize(concealSize);
    conversions.restoreStackSize(conversionSize);
  }
  size_t conversionStart() const { return conversionSize; }
  // Blocks this level opened and did not close; blocks of the levels around
  // it (an include inside a ~secret block) are theirs to close.
  Result unclosedBlocks() const {
    if (scopes.getStackSize() > scopeSize) return scopes.validateScopes();
    if (scopes.getSecretStackSize() > secretSize) return scopes.validateSecret();
    if (scopes.getConcealStackSize() > concealSize) return scopes.validateConceal();
    if (conversions.getStackSize() > conversionSize) return conversions.validate();
    return {OK, ""};
  }

 private:
  ScopeManager& scopes;
  ConversionManager& conversions;
  size_t scopeSize, secretSize, concealSize, conversionSize;
};

class TransformContextGuard {
 public:
  TransformContextGuard(CommandFactory& f, const Command& c) : factory(f) { factory.pushTransformContext(c); }
  ~TransformContextGuard() { factory.popTransformContext(); }

 private:
  CommandFactory& factory;
};

template <typename T>
CommandPtr make(const std::string& name, ExpressionEvaluator& evaluator, ErrorReporter& reporter,
                const std::string& src_file, std::int32_t line, const IncludeTransform& context,
                const CommandProperties& properties, const UnitDisplayInfo& unit_info) {
  return std::make_unique<T>(name, evaluator, reporter, src_file, line, context, properties, unit_info);
}

// A command's parse; an exception from it becomes an error of that command.
Result parseCommand(Command& c) {
  try {
    return c.parse();
  } catch (const std::exception& e) {
    c.lines.clear();
    return {ERROR, "Error processing command *" + c.name + ": " + e.what()};
  }
}

}  // namespace

InputParser::InputParser(LogLevel level, FailOn policy, int logLimit)
    : errorReporter(level, policy, logLimit),
      scopeManager(evaluator, errorReporter),
      factory(catalogue, evaluator, errorReporter, conversionManager, scopeManager),
      fetcher(commands, fetchPosition) {
  factory.registerCreator(CommandClass::Include, typeid(Include), &make<Include>);
  factory.registerCreator(CommandClass::Parameter, typeid(Parameter), &make<Parameter>);
  factory.registerCreator(CommandClass::UnitSystem, typeid(UnitSystem), &make<UnitSystem>);
  factory.registerCreator(CommandClass::Node, typeid(Node), &make<Node>);
  factory.registerCreator(CommandClass::Element, typeid(Element), &make<Element>);
}

InputParser::~InputParser() {
  if (cmd) {
    for (const auto& c : commands)
      if (c.get() == cmd) cmd = nullptr;
  }
}

std::string InputParser::resolveInputPath(const std::string& name) const {
  fs::path p(name);
  if (!p.has_root_directory()) {
    const fs::path base = includeDirectoryStack.empty() ? fs::current_path() : fs::path(includeDirectoryStack.back());
    p = base / p;
  }
  return p.lexically_normal().string();
}

void InputParser::recordParsedFile(const std::string& path) {
  for (auto& [p, n] : parsedFiles) {
    if (p == path) {
      ++n;
      return;
    }
  }
  parsedFiles.emplace_back(path, 1);
}

void InputParser::parseFilename(const std::string& name, std::set<std::string> ancestors) {
  parseFile(name, IncludeTransform{}, std::move(ancestors));
}

void InputParser::parseFile(const std::string& name, IncludeTransform transform, std::set<std::string> ancestors,
                            const Command* site) {
  const std::string key = resolveInputPath(name);
  errorReporter.nameSource(key, name);
  if (ancestors.count(key)) {
    std::cout << "Skipping cyclic include: " << key << std::endl;
    return;
  }
  // Named at the include's line, as the keyword route names it.
  if (includeDirectoryStack.size() >= kMaxIncludeDepth) {
    const Result deep{ERROR, "Deck input exceeds a fixed capacity (370): includes nested deeper than " +
                                 std::to_string(kMaxIncludeDepth) + " levels (file " + name + ")"};
    if (site != nullptr) errorReporter.log(deep, site->src_file, static_cast<uint64_t>(site->line) + 1, 0);
    else errorReporter.log(deep, key, 0, 0);
    return;
  }
  ancestors.insert(key);
  recordParsedFile(key);
  includeDirectoryStack.push_back(fs::path(key).parent_path().string());

  Result result{OK, ""};
  int32_t controlLine = 0;
  std::error_code ec;
  if (fs::is_directory(key, ec)) {
    result = {ERROR, "Could not open file"};
  } else if (fs::exists(key, ec) && !fs::is_regular_file(key, ec)) {
    // A device or a pipe could be read forever.
    result = {ERROR, "Not a regular file"};
  } else if (fs::file_size(key, ec) > 0 && !ec && Korvane::KBM::isKBM(key, true)) {
    result = parseKBM(key, transform);
  } else if (fs::file_size(key, ec) > 0 && !ec && Korvane::KBM::isKBM(key, false)) {
    result = {ERROR, "Binary mesh (KBM) file of an unknown version"};
  } else {
    std::ifstream in(key, std::ios::binary);
    // A file the system cannot read (an input/output error, as a file of
    // the process's memory gives) is refused with the system's reason
    // before a line is taken from it.
    std::string unreadable;
    if (in) {
      const int fd = ::open(key.c_str(), O_RDONLY);
      char probe = 0;
      if (fd < 0 || ::read(fd, &probe, 1) < 0) unreadable = std::strerror(errno);
      if (fd >= 0) ::close(fd);
    }
    if (!in) {
      result = {ERROR, "Could not open file"};
    } else if (!unreadable.empty()) {
      result = {ERROR, "Could not read file: " + unreadable};
    } else {
      // Lines are read up to one byte past the limit, which the line loop
      // then reports; the rest of such a line is passed over.
      std::vector<std::string> lines;
      std::string line;
      std::vector<char> block(1u << 20);
      bool binary = false;
      for (;;) {
        const std::streamsize n = in.rdbuf()->sgetn(block.data(), static_cast<std::streamsize>(block.size()));
        if (n <= 0) break;
        binary = binary || std::memchr(block.data(), '\0', static_cast<size_t>(n)) != nullptr;
        const char* p = block.data();
        const char* const end = p + n;
        while (p < end) {
          const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
          const char* stop = nl ? nl : end;
          const size_t room = kMaxLineLength + 1 - std::min(line.size(), kMaxLineLength + 1);
          line.append(p, std::min(room, static_cast<size_t>(stop - p)));
          if (!nl) break;
          lines.push_back(std::move(line));
          line.clear();
          p = nl + 1;
        }
      }
      if (!line.empty()) lines.push_back(std::move(line));
      if (!lines.empty() && startsWithByteOrderMark(lines.front())) {
        errorReporter.log({ERROR, std::string(kByteOrderMarkText) + " (" + std::to_string(kByteOrderMarkMessage) + ")"},
                          key, 1, 0);
        includeDirectoryStack.pop_back();
        fetchPosition = 0;
        return;
      }
      int position = 0;
      const size_t commandsBefore = commands.size();
      result = parseAscii(lines, position, key, transform, ancestors);
      controlLine = std::exchange(unclosedControlLine, 0);
      // A binary file without the mesh magic (a damaged mesh) reads as a
      // deck without commands: its nodes and elements would be lost unsaid.
      const bool meshName = fs::path(key).extension() == ".kbm";
      if (result.first == OK && commands.size() == commandsBefore && (binary || meshName))
        result = {ERROR, "No command in the file, and it does not start with the binary mesh (KBM) magic \"KBM#\""};
    }
  }
  // A failure of the file itself is named at the include's line; one at a
  // line of the file (an unclosed control block) at that line.
  if (site != nullptr && result.first != OK && controlLine == 0)
    errorReporter.log({result.first, result.second + " (file " + name + ")"}, site->src_file,
                      static_cast<uint64_t>(site->line) + 1, 0);
  else
    errorReporter.log(result, key, static_cast<uint64_t>(controlLine), 0);
  includeDirectoryStack.pop_back();
  fetchPosition = 0;
}

Result InputParser::parseKBM(const std::string& path, const IncludeTransform& transform) {
  Result r = factory.createCommand("*NODE", path, 0, currentUnits, transform, commands);
  if (r.first != OK) return r;
  if (auto* nodes = dynamic_cast<Node*>(commands.back().get())) {
    r = nodes->parseKBM(path);
    if (r.first != OK) return r;
  }
  r = factory.createCommand("*ELEMENT_SOLID", path, 0, currentUnits, transform, commands);
  if (r.first != OK) return r;
  if (auto* elements = dynamic_cast<Element*>(commands.back().get())) {
    r = elements->parseKBM(path);
    if (r.first != OK) return r;
  }
  return {OK, ""};
}

// Binary includes that name a KBM mesh (".kbm") are read here like a mesh
// reached through *INCLUDE; other binary includes belong to the solver core.
void InputParser::includeBinaryMeshes(const Generic& command, size_t firstRow) {
  for (size_t k = firstRow; k < command.data.size(); ++k) {
    const GenericData& d = command.data[k];
    const std::string name = d.strings.empty() ? std::string() : LineProcessor::trim(d.strings.front());
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.substr(dot) != ".kbm") continue;
    const std::string path = resolveInputPath(name);
    errorReporter.nameSource(path, name);
    recordParsedFile(path);
    std::error_code ec;
    const bool mesh = fs::is_regular_file(path, ec) && Korvane::KBM::isKBM(path, true);
    // A mesh that cannot be read is named at the command's line that names
    // it, as the keyword route names it.
    Result r = mesh ? parseKBM(path, d.include_transform) : Result{ERROR, "Could not open file"};
    if (r.first != OK) r.second += " (file " + name + ")";
    errorReporter.log(r, d.src_file, static_cast<uint64_t>(d.line), 0);
  }
}

void InputParser::parseCmdInclude(Include& command, std::set<std::string> ancestors) {
  const std::string name = command.getFileName();
  const IncludeTransform transform = command.getNewTransformData();
  // A file that is not there is reported at the include line that names it.
  std::error_code ec;
  const std::string key = resolveInputPath(name);
  if (!name.empty() && !fs::exists(key, ec)) {
    errorReporter.log({ERROR, "Could not open file " + name}, command.src_file,
                      static_cast<uint64_t>(command.line) + 1, 0);
    return;
  }
  // So is a folder, a device, a pipe or a socket of the name: none is a deck.
  if (!name.empty() && !fs::is_regular_file(key, ec)) {
    const bool folder = fs::is_directory(key, ec);
    errorReporter.log({ERROR, "Could not open file " + name +
                                  (folder ? ": it is a folder" : ": Not a regular file (a device, a pipe or a socket)")},
                      command.src_file, static_cast<uint64_t>(command.line) + 1, 0);
    return;
  }
  TransformContextGuard guard(factory, command);
  parseFile(name, transform, std::move(ancestors), &command);
}

void InputParser::parseList(Command& command, const std::vector<std::string>& lines, int& position,
                            const std::string& file, std::set<std::string> ancestors) {
  TransformContextGuard guard(factory, command);
  const IncludeTransform transform = command.getNewTransformData();
  parseAscii(lines, position, file, transform, ancestors);
}

int InputParser::processCompletedCommand(const std::vector<std::string>& lines, int& position,
                                         const std::string& file, const std::set<std::string>& ancestors,
                                         bool atEnd) {
  if (commands.empty() || commands.back()->getNumLines() == 0) return 0;
  Command* c = commands.back().get();
  const auto* generic = dynamic_cast<const Generic*>(c);
  const size_t rowsBefore = generic ? generic->data.size() : 0;
  Result r = parseCommand(*c);
  if (c->lines.size() != c->line_positions.size()) c->line_positions.clear();
  // A node the object's text repeats stops at the object command that
  // placed it: the deck's line, not a line of the generated text.
  if (const auto* node = dynamic_cast<const Node*>(c);
      node && r.first == ERROR && node->repeatedId() != 0 && !objectOrigins.empty()) {
    const ObjectOrigin& o = objectOrigins.front();
    const std::string id = std::to_string(node->repeatedId());
    errorReporter.log({ERROR, std::string(kObjectNodeClashText) + " (" + std::to_string(kObjectNodeClashMessage) +
                                  "): node ID " + id + ", object \"" + o.identifier +
                                  "\" in command *OBJECT: Duplicate node ID found: " + id},
                      o.file, static_cast<uint64_t>(o.line), static_cast<uint64_t>(o.field));
    return 0;
  }
  errorReporter.log(r, c->src_file, static_cast<uint64_t>(static_cast<int64_t>(c->line) + c->error_line),
                    static_cast<uint64_t>(c->error_field));
  switch (c->properties.command_id) {
    case INCLUDE_BINARY:
      if (generic) includeBinaryMeshes(*generic, rowsBefore);
      return 0;
    case INCLUDE:
      if (auto* inc = dynamic_cast<Include*>(c)) parseCmdInclude(*inc, ancestors);
      return 0;
    case MAT_OBJECT:
    case OBJECT: {
      const std::vector<std::string> generated = c->generated_lines;
      int start = 0;
      const auto* object = dynamic_cast<const ZelLib*>(c);
      const bool placed = object && c->properties.command_id == OBJECT;
      if (placed)
        objectOrigins.push_back({object->deck_file, object->offset_line > 0 ? object->offset_line : object->id_line,
                                 object->offset_line > 0 ? 4 : 1, object->identifier});
      parseList(*c, generated, start, c->src_file, {});
      if (placed) objectOrigins.pop_back();
      return 0;
    }
    case TRANSFORM: {
      // The block starts at the line that completed the command; at the end
      // of the lines there is none and the block is empty (going back any
      // further would read the *TRANSFORM line again, without end).
      if (atEnd) return 0;
      const int start = LineProcessor::rollBackLineNumber(lines, position);
      if (start < position - 1) return 0;
      position = start;
      transformBlockPending = true;
      parseList(*c, lines, position, file, ancestors);
      return 1;
    }
    case UNIT_SYSTEM:
      if (auto* u = dynamic_cast<UnitSystem*>(c)) currentUnits = u->getUnits();
      return 0;
    default:
      return 0;
  }
}

namespace {

// Bytes one deck line takes when the keyword route keeps it (its 80 columns
// and its record of nine integers): a lower bound of what reading it takes.
constexpr double kStoredLineBytes = 80.0 + 9.0 * 4.0;

bool repeatLine(const std::string& raw, bool end) {
  std::string t = LineProcessor::trim(raw);
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end ? t.compare(0, 11, "~end_repeat") == 0 : t.compare(0, 8, "~repeat ") == 0;
}

// The deck lines the repeat block whose ~repeat line is lines[open] reads:
// each repetition its lines and the expansion of its nested blocks (their
// counts as they evaluate now, 1 where they cannot yet, at most the limit);
// `end` becomes the index of its ~end_repeat line.
double repeatExpansion(const std::vector<std::string>& lines, std::size_t open, ControlFlowManager& flow,
                       std::size_t& end) {
  std::int32_t count = 1;
  std::string text = LineProcessor::trim(lines[open]).substr(7);
  if (flow.evaluateRepeatCount(text, count).first != OK) count = 1;
  const double n = std::clamp(static_cast<double>(count), 0.0, static_cast<double>(ControlFlowManager::kMaxRepeatCount));
  double body = 0.0;
  std::size_t k = open + 1;
  for (; k < lines.size() && !repeatLine(lines[k], true); ++k) {
    if (repeatLine(lines[k], false)) {
      std::size_t inner = k;
      body += repeatExpansion(lines, k, flow, inner);
      k = inner;
    } else {
      body += 1.0;
    }
  }
  end = k;
  return n * (body + 1.0);
}

}  // namespace

void InputParser::handleControlFlow(std::string& line, const std::string& file, const std::vector<std::string>& lines,
                                    int& position, bool& active, bool& inLoop, ControlFlowManager& flow) {
  LineProcessor::lowerFirstToken(line);
  const uint64_t lineNo = static_cast<uint64_t>(position);
  // Text of control lines inside secret or conceal blocks is not echoed.
  auto report = [&](Result r) {
    if (scopeManager.isSecretActive() || scopeManager.isConcealActive()) r = redactResult(std::move(r));
    errorReporter.log(r, file, lineNo, 0);
  };
  report(flow.handleIf(line, active, position));
  if (!active) return;
  // A repeat block whose lines the machine could not hold (the keyword
  // route keeps every repeated line) is refused at its ~repeat line before
  // a line of it is read, and passed over.
  if (position >= 1 && static_cast<std::size_t>(position) <= lines.size() &&
      repeatLine(lines[static_cast<std::size_t>(position) - 1], false)) {
    std::size_t end = 0;
    const double expanded = repeatExpansion(lines, static_cast<std::size_t>(position) - 1, flow, end);
    const double need = expanded * kStoredLineBytes, have = static_cast<double>(memory_limit_bytes());
    if (need > have) {
      char text[160];
      std::snprintf(text, sizeof text, "%.4g deck lines: about %s; this machine allows %s", expanded,
                    memory_text(need).c_str(), memory_text(have).c_str());
      report({ERROR, std::string(kRepeatMemoryText) + " (" + std::to_string(kRepeatMemoryMessage) + "): " + text});
      position = static_cast<int>(std::min(end + 1, lines.size()));
      return;
    }
  }
  report(flow.handleRepeat(line, inLoop, active, position));
  report(scopeManager.handleScopes(line, file));
  report(scopeManager.handleHiddenScopes(line));
  report(conversionManager.handleConversions(line));
}

Result InputParser::parseAscii(const std::vector<std::string>& lines, int& position, const std::string& file,
                               const IncludeTransform& transform, const std::set<std::string>& ancestors) {
  struct DepthGuard {
    explicit DepthGuard(size_t& d) : depth(++d) {}
    ~DepthGuard() { --depth; }
    size_t& depth;
  } depthGuard(levelDepth);
  if (levelDepth > kMaxIncludeDepth + 1) {
    position = static_cast<int>(lines.size());
    return {ERROR, "Included files, transform blocks and object lines nested deeper than " +
                       std::to_string(kMaxIncludeDepth) + " levels"};
  }
  const bool transformBlock = transformBlockPending;
  transformBlockPending = false;
  ControlFlowManager flow(evaluator, errorReporter, activeLoopIterators);
  ScopeStackGuard guard(scopeManager, conversionManager);
  bool active = true, inLoop = false, inBlockComment = false, commandOpen = false;
  // The open command has a data line that is not blank.
  bool dataSeen = false;
  // Lines [blankFrom, blankTo) are blank lines and comments known to end the
  // command's data (blankEnd) or to stand before more of it.
  int blankFrom = 0, blankTo = 0;
  bool blankEnd = false;
  bool endedEarly = false;
  int blockCommentLine = 0;
  bool nulSeen = false;

  // A node or element command without a data line is refused at its
  // keyword line, as the keyword route refuses every command without one
  // (the nodes and elements of this route are not read there).
  auto refuseEmptyMeshCommand = [&]() {
    if (!commandOpen || dataSeen || commands.empty()) return;
    const Command* c = commands.back().get();
    if (!dynamic_cast<const Node*>(c) && !dynamic_cast<const Element*>(c)) return;
    errorReporter.log({ERROR, std::string(kNoInputText) + " (" + std::to_string(kNoInputMessage) + ") in command *" + c->name},
                      c->src_file, static_cast<uint64_t>(c->line), 0);
  };

  while (position >= 0 && static_cast<size_t>(position) < lines.size()) {
    const std::string& raw = lines[static_cast<size_t>(position)];
    ++position;
    // A deck is text: a NUL byte (which cuts the reading of every text
    // routine) stops at its line, and at the field that holds it in a line
    // of commas, with its column; the line is not read (nor any later line
    // with one, which the first report covers: a binary file has many).
    if (const std::size_t nul = raw.find('\0'); nul != std::string::npos) {
      if (nulSeen) continue;
      nulSeen = true;
      const bool commas = raw.find(',') != std::string::npos;
      const auto field = commas ? 1 + std::count(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(nul), ',') : 0;
      errorReporter.log({ERROR, std::string(kNulByteText) + " (" + std::to_string(kNulByteMessage) + "): column " +
                                    std::to_string(nul + 1)},
                        file, static_cast<uint64_t>(position), static_cast<uint64_t>(field));
      continue;
    }
    if (raw.size() > kMaxLineLength) {
      errorReporter.log({ERROR, "Line too long (more than " + std::to_string(kMaxLineLength) +
                                    " bytes; at most " + std::to_string(kMaxLineLength) + " bytes are read)"},
                        file, static_cast<uint64_t>(position), 0);
      continue;
    }
    // The code lines of an inline script module are kept as written (a "#"
    // in a string, comment lines, blank lines and lines of any length
    // included), trailing blanks cut, up to the next command line.
    if (commandOpen && active && !commands.empty() && commands.back()->getNumLines() > 0 &&
        dynamic_cast<PythonCode*>(commands.back().get()) != nullptr &&
        !LineProcessor::isCommand(LineProcessor::getFirstChar(LineProcessor::trim(raw)))) {
      Command* c = commands.back().get();
      c->addLine(LineProcessor::trimEnd(raw));
      c->line_positions.push_back(position);
      continue;
    }
    std::string defaultLine;
    if (commandOpen && !commands.empty()) {
      if (dynamic_cast<Generic*>(commands.back().get())) defaultLine = "0";
      else if (dynamic_cast<Include*>(commands.back().get())) defaultLine = "default";
    }
    // A blank line after the command's data, with nothing but blank lines
    // and comments before the next command or control line (or the end of
    // the lines), is no line of defaults: it is passed over. A blank line
    // before more data, or of a command without other data, stays one.
    if (defaultLine == "0" && dataSeen && LineProcessor::isEmptyLine(raw)) {
      if (position <= blankFrom || position > blankTo) {
        blankFrom = position;
        blankEnd = LineProcessor::noDataFollows(lines, position, &blankTo);
      }
      if (blankEnd) continue;
    }
    const std::string line = LineProcessor::processLine(raw, defaultLine);
    if (line.empty()) continue;
    std::string t = LineProcessor::trim(line);
    const char first = LineProcessor::getFirstChar(t);
    const char last = LineProcessor::getLastChar(t);

    if (LineProcessor::isBlockCommentStart(first)) {
      if (!inBlockComment) blockCommentLine = position;
      inBlockComment = true;
    } else if (LineProcessor::isBlockCommentEnd(last)) {
      inBlockComment = false;
    } else if (LineProcessor::isInlineComment(first) || inBlockComment) {
      continue;
    } else if (LineProcessor::isControlFlow(first)) {
      if (!commands.empty() && LineProcessor::isEndOfCommand(lines, position) &&
          processCompletedCommand(lines, position, file, ancestors) == 1) {
        inBlockComment = false;
        continue;
      }
      handleControlFlow(t, file, lines, position, active, inLoop, flow);
      inBlockComment = false;
    } else if (LineProcessor::isCommand(first)) {
      inBlockComment = false;
      if (!active) continue;
      refuseEmptyMeshCommand();
      if (processCompletedCommand(lines, position, file, ancestors) == 1) continue;
      if (t.compare(0, 8, "*KEYWORD") == 0) continue;
      // A command whose feature is not built: its lines are passed over here
      // and the program refuses it by name once the whole deck is read.
      if (factory.commandNotBuilt(t)) {
        const std::string word = trimText(t).substr(1);
        passedOver.push_back({upperCase(word.substr(0, word.find_first_of(" ,\t"))), file, static_cast<int>(position)});
        commandOpen = false;
        continue;
      }
      Result r;
      try {
        r = factory.createCommand(t, file, position, currentUnits, transform, commands);
      } catch (const std::exception& e) {
        r = {ERROR, std::string("Could not create the command: ") + e.what()};
      }
      errorReporter.log(r, file, static_cast<uint64_t>(position), 0);
      if (r.first != OK) {
        commandOpen = false;
      } else if (commands.back()->properties.command_id == END) {
        endedEarly = true;
        break;
      } else if (transformBlock && commands.back()->properties.command_id == TRANSFORM_END &&
                 LineProcessor::isEndOfCommand(lines, position)) {
        // A *TRANSFORM_END without a data line closes its block at once.
        endedEarly = true;
        break;
      } else {
        commandOpen = true;
        dataSeen = false;
      }
    } else {
      if (!commandOpen || !active || commands.empty()) continue;
      Command* c = commands.back().get();
      if (dynamic_cast<Parameter*>(c)) {
        c->addLine(LineProcessor::trimEnd(line));
        if (c->getNumLines() != 0) {
          const Result r = parseCommand(*c);
          errorReporter.log(r, c->src_file, static_cast<uint64_t>(position), static_cast<uint64_t>(c->error_field));
        }
      } else {
        if (!LineProcessor::isEmptyLine(raw)) dataSeen = true;
        std::string data = LineProcessor::trimEnd(line);
        // Repeat iterators are replaced inside repeat bodies only.
        if (!activeLoopIterators.empty()) data = evaluator.replaceRepeatIterators(data);
        c->addLine(data);
        c->line_positions.push_back(position);
        if (c->properties.command_id == TRANSFORM_END) {
          processCompletedCommand(lines, position, file, ancestors);
          endedEarly = true;
          break;
        }
      }
    }
  }
  if (!endedEarly) {
    refuseEmptyMeshCommand();
    processCompletedCommand(lines, position, file, ancestors, true);
    if (inBlockComment)
      errorReporter.log({ERROR, "Unterminated block comment (opened at line " + std::to_string(blockCommentLine) +
                                    "): the lines after it were not read"},
                        file, static_cast<uint64_t>(blockCommentLine), 0);
  }

  Result result = flow.validateAllClosed();
  unclosedControlLine = result.first == OK ? 0 : flow.unclosedLine();
  if (result.first == OK) result = guard.unclosedBlocks();
  return result;
}

void InputParser::validateUserMaterialDll(const std::string& libraryPath) {
  const int n = fetcher.getNumInstances(MAT_);
  for (int i = 0; i < n; ++i) {
    CommandData data;
    if (fetcher.getCommand(MAT_, i, &data).first != OK) continue;
    if (data.name.rfind("MAT_USER_", 0) != 0) continue;
    const std::string file = fs::path(data.src_file).filename().string();
    std::string message;
    std::error_code ec;
    if (libraryPath.empty()) {
      message = "Command *" + data.name + " requires dll=<path> for user defined material model file";
    } else if (!fs::exists(libraryPath, ec)) {
      message = "Command *" + data.name + " requires user defined material model file: " + libraryPath;
    } else {
      continue;
    }
    errorReporter.setFailOn(ERROR_DEFERRED);
    errorReporter.log({ERROR, message}, file, static_cast<uint64_t>(data.src_line), 0);
  }
}

void InputParser::validateNodesAndElements() {
  std::vector<const Node*> nodeCommands;
  std::vector<const Element*> elementCommands;
  std::unordered_set<std::int32_t> parts;
  for (const auto& c : commands) {
    if (auto* n = dynamic_cast<const Node*>(c.get())) nodeCommands.push_back(n);
    else if (auto* e = dynamic_cast<const Element*>(c.get())) elementCommands.push_back(e);
    else if (auto* g = dynamic_cast<const Generic*>(c.get()); g && g->properties.command_id == PART)
      for (const GenericData& d : g->data) {
        if (d.ints.empty()) continue;
        // Part ids are positive: another is named as the deck wrote it.
        if (d.ints.front() <= 0)
          errorReporter.log({ERROR, "Invalid part ID (" + std::to_string(d.ints.front()) + ")"},
                            fs::path(d.src_file).filename().string(), static_cast<uint64_t>(d.line), 1);
        parts.insert(d.ints.front());
      }
  }
  if (elementCommands.empty()) return;
  std::unordered_map<std::int32_t, std::array<double, 3>> positions;
  for (const Node* n : nodeCommands) {
    const auto& ids = n->getIds();
    const auto& xyz = n->getCoordinates();
    positions.reserve(positions.size() + ids.size());
    for (std::size_t k = 0; k < ids.size() && k < xyz.size(); ++k) positions[ids[k]] = xyz[k];
  }
  std::vector<std::array<double, 3>> coordinates;
  std::unordered_map<std::string, std::vector<std::string>> sources;
  const int faultsBefore = errorReporter.getErrorCount();
  int missingShown = 0;
  const std::string* lastPath = nullptr;
  std::string file;
  for (const Element* e : elementCommands) {
    e->forEachElement([&](const ElementView& r) {
      if (lastPath != &r.file) {
        lastPath = &r.file;
        file = fs::path(r.file).filename().string();
      }
      const auto line = static_cast<uint64_t>(static_cast<int64_t>(r.line));
      const bool partMissing = parts.count(r.part) == 0;
      if (partMissing)
        errorReporter.log({ERROR, "Invalid part ID (1): Missing PART id " + std::to_string(r.part) + " referenced by element id " +
                                      std::to_string(r.id)},
                          file, line, 2);
      coordinates.clear();
      bool missing = false;
      for (std::int32_t id : r.nodes) {
        const auto it = positions.find(id);
        if (it == positions.end()) {
          missing = true;
          // After a faulty line the ids it lost follow: the first one is
          // shown, not every element's.
          if (faultsBefore > 0 && missingShown > 0) continue;
          ++missingShown;
          // Named at the id's own line and field where the lines read back.
          std::int32_t at = 0, field = 1;
          if (!e->locateNode(r.place, id, sources, at, field)) at = r.line;
          errorReporter.log({ERROR, "Invalid node ID (16): Missing NODE id " + std::to_string(id) + " referenced by element id " +
                                        std::to_string(r.id)},
                            file, static_cast<uint64_t>(static_cast<int64_t>(at)), static_cast<uint64_t>(field));
        } else {
          coordinates.push_back(it->second);
        }
      }
      // The volume check needs the element's part and all its nodes.
      if (missing || partMissing) return;
      // A corner node given twice collapses the solid (the solid forms that
      // repeat nodes on purpose are read as the element they make).
      const std::size_t corners = r.type == ElementType::SHELL ? 0
                                  : r.type == ElementType::LHEX || r.type == ElementType::QHEX ||
                                            r.type == ElementType::CHEX
                                      ? 8
                                  : r.type == ElementType::LPRISM || r.type == ElementType::QPRISM ||
                                            r.type == ElementType::CPRISM
                                      ? 6
                                      : 4;
      for (std::size_t a = 1; a < corners && a < r.nodes.size(); ++a)
        for (std::size_t b = 0; b < a; ++b)
          if (r.nodes[a] == r.nodes[b]) {
            errorReporter.log({ERROR, "Collapsed element (317): node id " + std::to_string(r.nodes[a]) +
                                          " is a corner of element id " + std::to_string(r.id) + " twice"},
                              file, line, 1);
            return;
          }
      const VolumeCheckResult v = computeElementVolumeCheck(r.type, coordinates);
      if (v.applicable && v.integrationPoint > 0 && v.value <= 0) {
        std::ostringstream text;
        text << "Collapsed element id " << r.id << " (" << elementTypeToString(r.type) << ")"
             << " has non-positive signed volume at integration point " << v.integrationPoint << ": " << v.value;
        errorReporter.log({WARNING, text.str()}, file, line, 1);
      }
    });
  }
}

bool InputParser::elementSource(std::int32_t id, std::string& command, std::string& file, std::int32_t& line) const {
  bool found = false;
  for (const auto& c : commands) {
    const auto* e = dynamic_cast<const Element*>(c.get());
    if (!e || found) continue;
    e->forEachElement([&](const ElementView& r) {
      if (found || r.id != id) return;
      found = true;
      command = e->name;
      file = errorReporter.writtenName(r.file);
      line = r.line;
    });
  }
  return found;
}

void InputParser::print() const {
  for (const auto& c : commands) {
    std::cout << c->name << "\n";
    c->printCommandInfo();
    std::cout << std::endl;
  }
}

void InputParser::printVariables() const {
  evaluator.printVariables(std::cout);
  evaluator.printMatrices(std::cout);
}

}  // namespace input_parser
