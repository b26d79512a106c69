// Object library expansion of the keyword route (OBJECT and MAT_OBJECT) and
// the entry points of the outside object library.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "solver/deck/keyword.h"

extern "C" {
using zel_text_callback = void (*)(const char* text, const int32_t* length, void* user);
using zel_binary_callback = void (*)(const char* name, const void* data, const int32_t* size, void* user);
// Forwarding entries; status 4 when the library or its entry is missing.
void zel_object_commands_(const char* identifier, const int32_t* calibration, const int32_t* revision,
                          zel_text_callback text_cb, void* user, zel_binary_callback binary_cb,
                          const uint64_t* reserved, const char* unit10, const int32_t* n_params,
                          const char* params, int32_t* status);
void zel_material_object_commands_(const char* identifier, const int32_t* calibration,
                                   const int32_t* revision, const int32_t* material_id, int32_t* block_base,
                                   int32_t* length, char* buffer, int32_t* secret, char* unit10,
                                   const int32_t* n_params, const char* params, int32_t* status);
}

// Line buffer entries: lines appended whole, handed out first in, first
// out into a 160-character slot (blank-padded, cut after 160 characters);
// too_long 1 for a line of more than 80 characters. Peek and read on an
// empty buffer change nothing.
void zellib_object_write_line_(const char* line);
void zellib_object_peek_line_(char* slot, int32_t& too_long);
void zellib_object_read_line_(char* slot, int32_t& too_long);
void zellib_object_get_buffer_size_(int32_t& count);
// Writes the buffered lines to object_<name>.k in the output folder; the
// buffer keeps them.
void zellib_object_write_file_(const char* name);

namespace zellib {

inline constexpr int kMaxCommandLines = 1000;
inline constexpr int kMaxParameters = 200;
inline constexpr int32_t kMaterialBuffer = 1000000;
inline constexpr int kMaxObjectRecords = 625;
inline constexpr size_t kSideFileName = 100;

extern int32_t num_zellib_obj;
extern int32_t zellib_rivive_offset;
extern int32_t zellib_file_id;
extern int32_t zellib_line_in_file;

// Loads the outside object library from an absolute path (relative paths are
// refused); false when it cannot be loaded. The default is "librozur.so" in
// the folder of the running program.
bool load_object_library(const std::string& absolute_path);
std::string default_library_path();
void unload_object_library();

// Data lines of one object command with their positions.
struct CommandText {
  std::vector<std::string> lines;
  std::vector<int32_t> files, numbers;
};
void zellib_read_io_command(keyword::DeckFile& deck, int32_t file_index, int32_t& counter, CommandText& cmd);
// Material objects in the answer take ids from block_base, which then points
// past them: one counter for all generated ids.
void zellib_object(const CommandText& cmd, int32_t& block_base);
// Loads the default library once when none is loaded.
void ensure_object_library();
void zellib_mat_object(const CommandText& cmd, int32_t& block_base, int32_t mid_offset);
// A node id that an object generated and that another node takes too stops
// at the object's node offset field (the object's first line when it has
// none) with the id and the object; an id no object generated returns.
inline constexpr int32_t kObjectNodeClash = 16872;
void report_object_node_clash(int32_t id);

struct Parsed {
  std::string title, identifier;
  std::vector<int32_t> numbers;
  std::vector<std::string> placement;
  std::vector<std::string> parameters;  // rebuilt lines
  std::size_t header_line = 0;          // index of the line of the identifier and its numbers
  std::size_t placement_line = 0;       // index of the scale and offsets line (0: not written)
};
Parsed zellib_command_parser(const CommandText& cmd, int mode);
std::string zellib_resolve_percent_keywords(const std::string& text, const std::vector<std::string>& params);

// Object-library line buffer read by the first pass before the deck file.
// Lines go out through a slot of 160 characters.
inline constexpr size_t kObjectSlot = 160;
bool line_buffer_empty();
std::string buffer_take();
std::string buffer_peek();
size_t buffer_level();
void set_buffer_level(size_t level);
const std::deque<std::string>& line_buffer();
void clear_line_buffer();

// Text after the last full stop of the name's first 100 characters (the
// whole name without one), at most 10 characters.
std::string zellib_get_file_extension(const std::string& name);
// Data blocks the library delivered under a name; nullptr when none.
const std::string* side_file(const std::string& name);
void clear_side_files();

void zellib_set_object_data(int32_t flag, int32_t mid, int32_t calibration, int32_t revision,
                            const std::string& identifier, const std::string& title);
int32_t zellib_get_object_data(int32_t flag, int32_t mid, int32_t& calibration, int32_t& revision,
                               std::string& identifier, std::string& title);

}  // namespace zellib
