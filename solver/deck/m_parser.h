// The solver core's end of the deck reader: node and element data pulled
// into the keyword store, instance counts per command, and single command
// instances fetched on request.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace m_parser {

inline constexpr int kCommands = 246;
inline constexpr int kTextSlot = 512;

struct Command_struct {
  std::array<char, kTextSlot> name{};
  std::array<char, kTextSlot> title{};
  std::array<char, kTextSlot> src_file{};
  int32_t line = 0;
  std::array<double, 16> transform_values{};  // column by column
  std::array<char, kTextSlot> unit_system{};
  int32_t secret = 0;
  int32_t conceal = 0;
  // Views into the deck reader's storage (valid while the reader lives).
  std::span<const int32_t> int_values;
  std::span<const int32_t> fcn_refs;
  std::span<const double> real_values;
  // Owned 512-character slots, the last one blank padded.
  std::vector<std::array<char, kTextSlot>> text_values;

  // 1-based accessors.
  double transform(int row, int column) const { return transform_values[static_cast<size_t>(4 * (column - 1) + row - 1)]; }
  int32_t int_value(int k) const { return int_values[static_cast<size_t>(k - 1)]; }
  int32_t fcn_ref(int k) const { return fcn_refs[static_cast<size_t>(k - 1)]; }
  double real_value(int k) const { return real_values[static_cast<size_t>(k - 1)]; }
};

// Instances per solver command id (CommandId + 1), 1 to 216.
int32_t& num_cmds(int command);
extern Command_struct cmd_data;

void parser_read_files(const char* names, const char* user_material, const int32_t& count, const int32_t& log_level,
                       const int32_t& fail_on, const int32_t& log_limit);
void parser_read_commands();
// status 0 on success, else the reader's status; cmd_data is then unchanged.
// A command id or instance out of range is a fatal error.
void parser_get_command(const int32_t& command, const int32_t& instance, int32_t& status);
void parser_nodes();
void parser_elements();

// Where the deck reader read the largest node id it handed over (line 0 in
// a mesh file); id 0 and no file when it handed over no node.
struct NodeIdSource {
  int32_t id = 0;
  std::string file;
  int32_t line = 0;
};
const NodeIdSource& largest_node_source();
// The next report names the element of the id at the line where the deck
// reader read it (the store keeps no line for the reader's elements); false
// when the deck reader read no element of the id.
bool name_reader_element(int32_t id);

// Where the deck reader read the first element record of a keyword of the
// keyword store (2 to 7, 26, 34, 50, 53); no file when it read none.
NodeIdSource first_element_source(int32_t keyword);

}  // namespace m_parser
