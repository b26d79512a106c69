/*
 * Moves deck data from the input_parser reader into the solver along two routes. Nodes and
 * elements are copied in bulk into the keyword store, while other commands are merely counted and
 * later fetched one instance at a time into the shared cmd_data. The files are read first, then
 * parser_read_commands walks the reader's command list and fills the counts. parser_get_command
 * checks its instance number against those counts, so a fetch before that walk ends in a fatal
 * error.
 */
#include "solver/deck/m_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "input_parser/hand_over.h"
#include "input_parser/keyword_catalogue.h"
#include "input_parser/parser_interface.h"
#include "solver/store/database.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/report/screen.h"

namespace m_parser {

// One shared record: the next successful parser_get_command overwrites it, so take what is needed
// before fetching again.
Command_struct cmd_data;

namespace {

std::array<int32_t, kCommands> g_num_cmds{};
NodeIdSource g_largest_node;

// The build stops if the reader renumbers one of these ids; WELD at 245 still fits the 246
// counters, whose last index is 245.
static_assert(input_parser::NODE == 146 && input_parser::ELEMENT_ == 62 && input_parser::WELD == 245);

// Keyword ids of the element kinds asked from the deck reader.
constexpr int32_t kElementKinds[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 100};
// Paired with kElementKinds by index: kind 8 goes to keyword 53, kind 100 to keyword 26.
constexpr int32_t kElementKeywords[10] = {2, 3, 4, 5, 6, 7, 34, 53, 50, 26};

[[noreturn]] void allocation_failure(std::size_t bytes) {
  std::printf("Error allocating %lu bytes\n", static_cast<unsigned long>(bytes));
  std::fflush(stdout);
  korvane::stop_code(1);
}

template <class T>
std::vector<T> buffer(std::size_t n) {
  try {
    return std::vector<T>(n);
  } catch (const std::bad_alloc&) {
    allocation_failure(n * sizeof(T));
  }
}

[[noreturn]] void bridge_fault(const char* line) {
  screen_and_report(line);
  korvane::stop_code(1);
}

// Copies the full 512 bytes whatever the text length, so the source must be a slot of at least
// that size.
void copy_text(std::array<char, kTextSlot>& to, const char* from) { std::memcpy(to.data(), from, kTextSlot); }

}  // namespace

// No range check here: command must lie in 1 to 246. Command 147 reads index 146, which stays 0
// because NODE is handled apart from the counters.
int32_t& num_cmds(int command) { return g_num_cmds[static_cast<size_t>(command - 1)]; }

void parser_read_files(const char* names, const char* user_material, const int32_t& count, const int32_t& log_level,
                       const int32_t& fail_on, const int32_t& log_limit) {
  input_parser_read(names, user_material, count, log_level, fail_on, log_limit);
}

const NodeIdSource& largest_node_source() { return g_largest_node; }

bool name_reader_element(int32_t id) {
  if (iglobal(w::deck_reader) != 1) return false;
  const char *command = nullptr, *file = nullptr;
  int32_t line = 0;
  if (input_parser_element_source(id, &command, &file, &line) != 0) return false;
  korvane::error_source(command, file, line);
  iglobal(w::error_field) = 1;
  return true;
}

void parser_read_commands() {
  g_num_cmds.fill(0);
  g_largest_node = NodeIdSource{};
  for (;;) {
    int32_t id = 0, rows = 0;
    if (input_parser_get_next_command(&id, &rows) != 0) break;
    switch (id) {
      case input_parser::NODE: parser_nodes(); break;
      case input_parser::ELEMENT_: parser_elements(); break;
      case input_parser::FUNCTION:
      case input_parser::INCLUDE:
      case input_parser::PARAMETER:
      case input_parser::SET_:
      case input_parser::TABLE: break;
      default:
        // The reader's zero-based id is the index, so id 10 is read back as num_cmds(11).
        if (id >= 0 && id < kCommands) g_num_cmds[static_cast<size_t>(id)] = rows;
        break;
    }
  }
}

void parser_nodes() {
  int32_t n = 0;
  // The call without buffers yields the count, the second call fills arrays of that size.
  const int32_t first = input_parser_get_nodes(&n, nullptr, nullptr);
  if (first == 2) {
    error_code(1, 0, 0, 0);
    error0(1, 0, 0, 0, 367, 1);
  }
  if (first != 0 || n <= 0) return;
  auto ids = buffer<int32_t>(static_cast<std::size_t>(n));
  auto reals = buffer<double>(5 * static_cast<std::size_t>(n));
  if (input_parser_get_nodes(&n, ids.data(), reals.data()) != 0) return;
  // One integer and five reals per node, matching the sizes appended below.
  ip_pointer(1, 2) = 1;
  ip_pointer(1, 3) = 5;
  db_append(ip_ikey, 1, ids.data(), n);
  db_append(ip_rkey, 1, reals.data(), 5 * n);
  ip_pointer_count(1) += n;
  const char* file = nullptr;
  if (input_parser_largest_node_source(&g_largest_node.id, &file, &g_largest_node.line) == 0 && file)
    g_largest_node.file = file;
}

void parser_elements() {
  for (int k = 0; k < 10; ++k) {
    const int32_t key = kElementKeywords[k];
    int32_t records = 0, values = 0;
    const int32_t first = input_parser_get_elements(kElementKinds[k], &records, &values, nullptr);
    if (first == 2) {
      error_code(key, 0, 0, 0);
      error0(key, 0, 0, 0, 367, 1);
    }
    // A record count of zero must not get as far as the division that sets the record width.
    if (first != 0 || values <= 0 || records <= 0) continue;
    auto data = buffer<int32_t>(static_cast<std::size_t>(values));
    if (input_parser_get_elements(kElementKinds[k], &records, &values, data.data()) != 0) continue;
    db_append(ip_ikey, key, data.data(), values);
    ip_pointer_count(key) += records;
    // Integers per record: 300 values in 30 records give 10.
    ip_pointer(key, 2) = values / records;
  }
}

NodeIdSource first_element_source(int32_t keyword) {
  NodeIdSource s;
  for (int k = 0; k < 10; ++k) {
    if (kElementKeywords[k] != keyword) continue;
    const char* file = nullptr;
    if (input_parser_first_element_source(kElementKinds[k], &file, &s.line) == 0 && file) s.file = file;
  }
  return s;
}

void parser_get_command(const int32_t& command, const int32_t& instance, int32_t& status) {
  // The command range comes first because num_cmds indexes its array unchecked.
  if (command < 1 || command > kCommands) bridge_fault(" Parser error: command ID out-of-bounds");
  if (instance < 1 || instance > num_cmds(command)) bridge_fault(" Parser error: instance ID out-of-bounds");
  const input_parser::CommandDataRecord* rec = input_parser_get_command_data(command - 1, instance - 1);
  if (!rec) {
    status = 2;
    return;
  }
  if (rec->status != 0) {
    status = rec->status;
    return;
  }
  copy_text(cmd_data.name, rec->name);
  copy_text(cmd_data.title, rec->title);
  copy_text(cmd_data.src_file, rec->src_file);
  cmd_data.line = rec->src_line;
  std::copy(rec->transform, rec->transform + 16, cmd_data.transform_values.begin());
  copy_text(cmd_data.unit_system, rec->unit_system);
  cmd_data.secret = rec->secret;
  cmd_data.conceal = rec->conceal;
  auto view = [](const auto* p, int32_t n) {
    using T = std::remove_cv_t<std::remove_pointer_t<decltype(p)>>;
    return p && n > 0 ? std::span<const T>(p, static_cast<size_t>(n)) : std::span<const T>();
  };
  cmd_data.int_values = view(rec->ints, rec->n_ints);
  cmd_data.fcn_refs = view(rec->fcns, rec->n_fcns);
  cmd_data.real_values = view(rec->reals, rec->n_reals);
  // Cleared even when the command has no text, so that no slots of the previous command remain.
  cmd_data.text_values.clear();
  if (rec->n_chars > 0 && rec->chars) {
    const std::size_t bytes = static_cast<std::size_t>(rec->n_chars);
    // Rounded up: 1000 bytes need 2 slots, the second holding 488 characters and 24 blanks.
    const std::size_t slots = (bytes + kTextSlot - 1) / kTextSlot;
    try {
      cmd_data.text_values.resize(slots);
    } catch (const std::bad_alloc&) {
      allocation_failure(slots * kTextSlot);
    }
    for (std::size_t s = 0; s < slots; ++s) {
      auto& slot = cmd_data.text_values[s];
      slot.fill(' ');
      const std::size_t from = s * kTextSlot;
      std::memcpy(slot.data(), rec->chars + from, std::min<std::size_t>(kTextSlot, bytes - from));
    }
  }
  status = 0;
}

}  // namespace m_parser
