/*
 * Hands parsed commands to a caller, either one after another through a shared position or by
 * command id and instance. Lookups by id take the first command in the list with that id and serve
 * only Generic and Set commands; nodes and elements have their own calls. Those two work in two
 * steps: a call with a zero size returns the sizes, and a second call with the same sizes fills
 * the caller's buffers. The command list keeps ownership throughout, so pointers given out are
 * valid only while the commands and their data stay unchanged.
 */
#include "input_parser/hand_over.h"

#include <climits>
#include <cstring>

#include "input_parser/cmd_element.h"
#include "input_parser/cmd_node.h"
#include "input_parser/command_generic.h"
#include "input_parser/command_set.h"

namespace input_parser {

namespace {

// Metadata shared by generic and set instances.
template <typename T>
void columnMajor(const T& instance, double* out) {
  // The matrix is read as m[row][column] and written column by column: row 0, column 3 lands in
  // out[12], and row 3, column 0 in out[3].
  const auto& m = instance.include_transform.transform.getMatrix();
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) out[4 * c + r] = m[r][c];
}

}  // namespace

// Keeps references to the list and the position, so both must outlive the fetcher. Steps taken by
// getNextCommand show in the caller's own position variable.
CommandFetcher::CommandFetcher(CommandVector& list, size_t& position) : commands(list), fetchPosition(position) {}

// At the end of the list it returns false and leaves command as it was. The pointer handed out is
// still owned by the list.
bool CommandFetcher::getNextCommand(Command*& command) {
  if (fetchPosition >= commands.size()) return false;
  command = commands[fetchPosition++].get();
  return true;
}

Command* CommandFetcher::findFirst(int32_t commandId) const {
  for (const auto& c : commands)
    if (c && c->properties.command_id == commandId) return c.get();
  return nullptr;
}

int CommandFetcher::getNumInstances(int32_t commandId) {
  // A count is remembered from the first successful call, so ask only when the command's data is
  // complete. An id that is not found is not remembered and is searched again next time.
  if (auto it = instanceCounts.find(commandId); it != instanceCounts.end()) return it->second;
  Command* c = findFirst(commandId);
  if (!c) return 0;
  int32_t count;
  if (auto* g = dynamic_cast<Generic*>(c)) count = static_cast<int32_t>(g->data.size());
  else if (auto* s = dynamic_cast<Set*>(c)) count = static_cast<int32_t>(s->data().size());
  else return 0;
  instanceCounts[commandId] = count;
  return count;
}

// Names the first text that does not fit its record field, or nothing if all fit. A text of
// exactly kRecordTextBytes still fits, since no terminator is stored.
std::optional<std::string> CommandFetcher::oversizedRecordMetadataField(const std::string& name,
                                                                        const std::string& title,
                                                                        const std::string& src_file,
                                                                        const std::string& unit_system) {
  if (name.size() > kRecordTextBytes) return "name";
  if (title.size() > kRecordTextBytes) return "title";
  if (src_file.size() > kRecordTextBytes) return "src_file";
  if (unit_system.size() > kRecordTextBytes) return "unit_system";
  return std::nullopt;
}

Result CommandFetcher::validateRecordMetadata(const std::string& name, const std::string& title,
                                              const std::string& src_file, const std::string& unit_system) {
  if (auto f = oversizedRecordMetadataField(name, title, src_file, unit_system))
    return {ERROR, "solver metadata field '" + *f + "' exceeds " + std::to_string(kRecordTextBytes) + " bytes"};
  return {OK, "Success"};
}

// The field is padded with blanks to its full width and has no terminating zero, so readers must
// go by the width. A longer text would be cut here; getCommandRecord turns those down beforehand.
void CommandFetcher::copyRecordString(char* field, const std::string& text) {
  std::memset(field, ' ', kRecordTextBytes);
  std::memcpy(field, text.data(), std::min(text.size(), kRecordTextBytes));
}

// Fills a flat record whose arrays point into the command's own data, without copying them. The
// status is 2 from the start and becomes 0 only at the very end, so each early return leaves it at
// 2. The record pointer must not be null.
Result CommandFetcher::getCommandRecord(int32_t commandId, int32_t instance, CommandDataRecord* record) {
  record->status = 2;
  Command* c = findFirst(commandId);
  // A dynamic_cast of a null pointer gives null, so a missing command and one of another kind both
  // end in "Command not found".
  auto* g = dynamic_cast<Generic*>(c);
  auto* s = dynamic_cast<Set*>(c);
  if (!g && !s) return {ERROR, "Command not found"};
  const int32_t count = g ? static_cast<int32_t>(g->data.size()) : static_cast<int32_t>(s->data().size());
  if (instance < 0 || instance >= count) return {ERROR, "Instance ID out of bounds"};
  auto fill = [&](const auto& d) -> Result {
    // Checked before any text is copied, so a refused instance changes nothing in the record but
    // its status.
    Result v = validateRecordMetadata(d.name, d.title, d.src_file, d.unit_system);
    if (v.first != OK) return v;
    copyRecordString(record->name, d.name);
    copyRecordString(record->title, d.title);
    copyRecordString(record->src_file, d.src_file);
    record->src_line = d.line;
    columnMajor(d, record->transform);
    copyRecordString(record->unit_system, d.unit_system);
    record->secret = d.secret;
    record->conceal = d.conceal;
    return {OK, "Success"};
  };
  if (g) {
    const GenericData& d = g->data[static_cast<size_t>(instance)];
    Result r = fill(d);
    if (r.first != OK) return r;
    record->n_ints = static_cast<int32_t>(d.ints.size());
    record->n_fcns = static_cast<int32_t>(d.function_refs.size());
    record->n_reals = static_cast<int32_t>(d.doubles.size());
    record->n_chars = static_cast<int32_t>(d.string_bytes.size());
    // Empty arrays are handed over as null, because data() of an empty vector need not be null.
    record->ints = d.ints.empty() ? nullptr : d.ints.data();
    record->fcns = d.function_refs.empty() ? nullptr : d.function_refs.data();
    record->reals = d.doubles.empty() ? nullptr : d.doubles.data();
    record->chars = d.string_bytes.empty() ? nullptr : d.string_bytes.data();
  } else {
    const SetData& d = s->data()[static_cast<size_t>(instance)];
    Result r = fill(d);
    if (r.first != OK) return r;
    record->n_ints = static_cast<int32_t>(d.ints.size());
    // A set carries only integers. The other counts and pointers are cleared so that a reused
    // record does not keep those of an earlier generic instance.
    record->n_fcns = record->n_reals = record->n_chars = 0;
    record->ints = d.ints.empty() ? nullptr : d.ints.data();
    record->fcns = nullptr;
    record->reals = nullptr;
    record->chars = nullptr;
  }
  record->status = 0;
  return {OK, "Success"};
}

// Counterpart of getCommandRecord for a CommandData, which takes whole lists and texts instead of
// pointers and counts, so there is no length check. The status follows the same 2-then-0 rule.
Result CommandFetcher::getCommand(int32_t commandId, int32_t instance, CommandData* data) {
  if (!data) return {ERROR, "Access violation"};
  data->status = 2;
  Command* c = findFirst(commandId);
  auto* g = dynamic_cast<Generic*>(c);
  auto* s = dynamic_cast<Set*>(c);
  if (!g && !s) return {ERROR, "Command not found"};
  const int32_t count = g ? static_cast<int32_t>(g->data.size()) : static_cast<int32_t>(s->data().size());
  if (instance < 0 || instance >= count) return {ERROR, "Instance ID out of bounds"};
  auto fill = [&](const auto& d) {
    data->name = d.name;
    data->title = d.title;
    data->src_file = d.src_file;
    data->src_line = d.line;
    columnMajor(d, data->transform);
    data->unit_system = d.unit_system;
    data->secret = d.secret;
    data->conceal = d.conceal;
  };
  if (g) {
    const GenericData& d = g->data[static_cast<size_t>(instance)];
    fill(d);
    data->ints = d.ints;
    data->fcns = d.function_refs;
    data->reals = d.doubles;
    data->strings = d.strings;
  } else {
    const SetData& d = s->data()[static_cast<size_t>(instance)];
    fill(d);
    data->ints = d.ints;
    // Clears what an earlier call may have left in the same object.
    data->fcns.clear();
    data->reals.clear();
    data->strings.clear();
  }
  data->status = 0;
  return {OK, "Success"};
}

// Counts and values cross as 32-bit integers: a command whose values do not
// fit answers 2 instead of handing over a cut count.
int CommandFetcher::getNodes(int32_t* count, int32_t* ids, double* values) {
  Node* nodes = nullptr;
  for (const auto& c : commands)
    if ((nodes = dynamic_cast<Node*>(c.get()))) break;
  if (!nodes || !count) return 1;
  const size_t n = nodes->getNumNodes();
  // The limit is 429496729 nodes, so that five times the count still fits in 32 bits.
  if (n > static_cast<size_t>(INT32_MAX / 5)) return 2;
  if (*count == 0) {
    *count = static_cast<int32_t>(n);
    return 0;
  }
  // The count must be the one the sizing call returned; otherwise nothing is written. 1 means no
  // node command or no count pointer, 2 sizes or buffers that do not fit.
  if (*count != static_cast<int32_t>(n) || !ids || !values) return 2;
  nodes->getNodeData(ids, values);
  return 0;
}

// Only the first node command is asked. Null means there is none or it holds no nodes.
const Node::IdSource* CommandFetcher::largestNodeSource() const {
  for (const auto& c : commands)
    if (const auto* nodes = dynamic_cast<const Node*>(c.get()))
      return nodes->getNumNodes() > 0 ? &nodes->largestIdSource() : nullptr;
  return nullptr;
}

// The first element command decides; later ones are not searched even when it has no element of
// this type.
bool CommandFetcher::firstElementSource(int32_t elementType, std::string& file, int32_t& line) const {
  for (const auto& c : commands)
    if (const auto* elements = dynamic_cast<const Element*>(c.get()))
      return elements->firstElementSource(static_cast<ElementType>(elementType), file, line);
  return false;
}

// Here total, not count, selects the step: zero asks for the sizes, anything else must match the
// value total. Padding goes into the counts, so both calls need the same withPrismPadding.
int CommandFetcher::getElements(int32_t elementType, int32_t* count, int32_t* total, int32_t* data,
                                bool withPrismPadding) {
  Element* elements = nullptr;
  for (const auto& c : commands)
    if ((elements = dynamic_cast<Element*>(c.get()))) break;
  if (!elements || !count || !total) return 1;
  uint64_t records = 0, values = 0;
  if (!elements->getElementCounts(static_cast<ElementType>(elementType), withPrismPadding, records, values))
    return 2;
  if (values > static_cast<uint64_t>(INT32_MAX)) return 2;
  // A type without values has a total of 0, so each call for it is answered as a sizing call and
  // data is not touched.
  if (*total == 0) {
    *count = static_cast<int32_t>(records);
    *total = static_cast<int32_t>(values);
    return 0;
  }
  if (*total != static_cast<int32_t>(values) || !data) return 2;
  elements->getElementData(static_cast<ElementType>(elementType), data, withPrismPadding);
  return 0;
}

}  // namespace input_parser
