// Line-based keyword route of the solver core: deck line input, keyword
// recognition, include transforms, unit words, conditional and repeated
// blocks, keyword value storage and the two passes (merge_keyword,
// read_keyword) that fill the keyword store.
//
// Deck lines are 160 columns, blank padded, columns numbered from 1; a Line
// is a std::string of exactly 160 characters (col(line, j) is column j).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keyword {

inline constexpr int kLine = 160;

// Column flags of a line: entry j - 1 for column j; a line longer than 160
// columns has flags for every column, unset ones reading 0.
class Mask {
 public:
  int32_t& operator[](size_t j) {
    if (j >= flags_.size()) flags_.resize(std::max(j + 1, static_cast<size_t>(kLine)), 0);
    return flags_[j];
  }
  int32_t operator[](size_t j) const { return j < flags_.size() ? flags_[j] : 0; }
  void fill(int32_t value) { std::fill(flags_.begin(), flags_.end(), value); }

 private:
  std::vector<int32_t> flags_;
};

// A line holds at least 160 columns, blank padded, and a longer one all of
// its columns.
inline void widen(std::string& line) {
  if (line.size() < static_cast<size_t>(kLine)) line.resize(kLine, ' ');
}
// The stored width class of a line: 0 for 80 columns, 1 for 160, k for
// 80 (k + 1) columns.
inline int32_t width_class(const std::string& line) {
  const size_t last = line.find_last_not_of(' ');
  if (last == std::string::npos || last < 80) return 0;
  return static_cast<int32_t>((last + 80) / 80) - 1;
}

// Reserved keyword numbers of the line stores.
inline constexpr int kRepeatStore = 997;
inline constexpr int kBinaryBuffer = 998;
inline constexpr int kMergedStore = 999;

// Terminator entry of a repeated card list.
inline constexpr int32_t kTerminatorInt = -14378;
inline constexpr double kTerminatorReal = -1.0e20;

// Capacities that deck input is checked against.
inline constexpr int kMaxIfLevels = 100;
inline constexpr int kMaxRepeatBlocks = 100;
// As deep as the deck reader reads includes.
inline constexpr int kMaxIncludeLevels = 200;
inline constexpr int kMaxScopes = 1000;
inline constexpr int kMaxFields = 1000;
inline constexpr int kMaxListMembers = 1000000;
inline constexpr int kMaxDeckFiles = 100000;
inline constexpr int kFileNameWidth = 200;
inline constexpr int kMaxPathLength = 1000;
// Records one occurrence of a keyword may add (a repeated card counts one
// record per data line).
inline constexpr int64_t kMaxRecordsPerOccurrence = 50000000;

// Text of `s` blank padded or cut to 160 columns.
std::string pad(std::string_view s, size_t width = kLine);
inline std::string_view trim_text(std::string_view s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}
inline char col(const std::string& line, int j) { return line[static_cast<size_t>(j - 1)]; }
inline bool starts(const std::string& line, std::string_view w) { return line.compare(0, w.size(), w) == 0; }

// ---------------------------------------------------------------- state blocks

// scope_data words 1..1005 and object_data of the first pass.
int32_t& scope_data(int word);
int32_t& object_data();
// Resets scope_data (outermost scope 1) and object_data.
void reset_scope_state();

// ---------------------------------------------------------------- deck files

// A deck file read as lines with one-line look-back.
struct DeckFile {
  std::vector<std::string> lines;
  size_t pos = 0;  // next line to deliver (0-based)
  bool open = false;
  bool at_end() const { return pos >= lines.size(); }
  void step_back() { if (pos > 0) --pos; }
};
// Reads a text file; false when it cannot be opened.
bool open_deck_file(const std::string& path, DeckFile& file);
// The system's reason why a regular file cannot be read (an input/output
// error, as a file of the process's memory gives); empty when it can.
std::string deck_file_read_error(const std::string& path);

// State of the binary line buffer reader.
struct BinaryBufferState {
  int32_t flag = 0;
  int32_t position = 0;
  int32_t count = 0;
};

// ---------------------------------------------------------------- line input

void adjust_left(std::string& line);
void read_line(std::string& line, DeckFile& file, BinaryBufferState& buffer, int32_t& eof,
               int32_t& counter, int32_t& long_line);
void peek_line(std::string& line, DeckFile& file, int32_t title_skip);
void peek_line_safe(DeckFile& file, int32_t limit, int32_t title_skip, int32_t& too_long);
void read_line_safe(std::string& line, DeckFile& file, int32_t limit, int32_t& too_long);
void read_input_line(std::string& line, int32_t& file, int32_t& line_number, int32_t& width);
void read_repeat_input_line(std::string& line, int32_t& file, int32_t& line_number, int32_t k,
                            int32_t& width);
void convert_from_lower_to_upper_case(std::string& text, int n, const Mask& mask);
void convert_from_upper_to_lower_case(std::string& text, int n);
int32_t line_struct(const std::string& line);

// The most cells one row of *TABLE record `record` writes (its last field
// with a value); 0 when the record has no row.
int32_t table_written_columns(int32_t record);
void clear_table_written_columns();

// Appends a line with its nine-word record to the merged store (selector 0)
// or the repeat block store (selector > 0). keep_secret >= 0 forces the
// secret-input flag of the record (repeat copies and markers).
void write_input_line(const std::string& line, int32_t file, int32_t line_number, int32_t width,
                      int32_t selector, int32_t keep_secret = -1);

// ---------------------------------------------------------------- recognition

void check_keyword_title(std::string& line, int32_t& title_flag, std::string& title, Mask& mask);
// Whether the line is an id line (one integer, parameter reference or
// bracketed expression); id takes its value, 0 otherwise.
bool check_keyword_id(const std::string& line, int32_t& id, int32_t transform_id);

// ---------------------------------------------------------------- transforms

// Composite table and event log of the second pass.
struct TransformState {
  std::vector<int32_t> events;
  int32_t composites = 0;
  std::vector<int32_t> open;  // events (1-based) of the transforms still open
  int32_t scanned = 0;        // events already entered into `open`
  std::string title_prefix = std::string(kLine, ' ');
};
void update_transformation(TransformState& state, std::array<int32_t, 6>& ints);
void include_transform_coefficients(int32_t k, double* coefficients12);
// Whether include transform t turns handedness (a mirror, or an odd number
// of negative scale factors, through all enclosing transforms): elements
// read under it are stored with their nodes mirrored.
bool include_transform_mirrors(int32_t t);

void include_transform_coordinate(double* point, int32_t t);
void include_transform_radius(double& radius, int32_t t);
void include_transform_vector(double* vector, int32_t t);
void include_transform_matrix(double* matrix9, int32_t t);
void include_transform_symm_tensor(double* tensor6, int32_t t);
void include_transform_id_off(int32_t& nid, int32_t& eid, int32_t& pid, int32_t t);
void include_transform_id_off2(int32_t& mid, int32_t& gid, int32_t t);
void replace_dot(std::string& text, int32_t first, int32_t last);

// ---------------------------------------------------------------- units

// Unit system code of a name at the start of text (compact or slash form);
// 0 when none.
int32_t unit_system_code(std::string_view text);
// The unit system named by a whole field (either case, blanks around it
// allowed): every system by its compact and its slash name; 0 for any other
// text.
int32_t unit_system_of_name(std::string_view field);
void replace_units_with_integer(std::string& line, const Mask& mask);
// The preset names of the particle sub-domain commands; kind 1 to 4 (gas,
// explosive, soil, smoothed particles) takes only that kind's names, any
// other value every name.
void replace_material_name_with_integer(std::string& line, const Mask& mask, int32_t kind = 0);
void replace_units_with_integer2(std::string& line);
// Direction, entity and one- or two-letter words of a data line, whole fields only.
void replace_data_words(std::string& line, const Mask& mask);
int32_t string_to_quantity(std::string_view word);
std::string unit_system_name();
void size_unit_tables();
void set_units();
void convert_unit_system(int32_t key, int32_t position, int32_t system, double& value);
// False for a material type whose card fields carry no quantities: its card
// cannot be converted between unit systems.
bool material_quantities_known(int32_t type);

void unit_system_scale_factors();
double convert_between_unit_systems(double value, int32_t quantity, int32_t system);
double sf_convert_between_unit_systems(int32_t quantity, int32_t from, int32_t to);
std::string get_units(int32_t quantity);
double unit_factor(int32_t system, int32_t quantity);

// ---------------------------------------------------------------- blocks

struct IfState {
  int32_t depth = 0;
  std::array<int32_t, kMaxIfLevels> branch{};
  std::array<int32_t, kMaxIfLevels> opening{};
};
void check_if_statement(const std::string& line, IfState& state, int32_t comment_depth,
                        int32_t selector, int32_t file, int32_t line_number, int32_t& skip,
                        int32_t& handled);

struct RepeatEntry {
  int32_t open = 0, first = 0, last = 0, depth = 0, source_line = 0, source_file = 0;
  std::string count_text;
};
void write_repeat(const std::vector<RepeatEntry>& table, size_t k);

// ---------------------------------------------------------------- storage

struct KeywordParams {
  std::string layout;  // 11 cards of 30 characters
  int32_t keyword = 0;
  int32_t repeat_card = 0;
  int32_t subtype_field = 0;
  int32_t subtype = 0;
  std::string subtype_text;
  int32_t repeat_field = 0;
  int32_t conceal_field = 0;
  int32_t transform_field = 0;
  int32_t title_mode = 0;
  int32_t id_line = 0;
  // 1 when the first card holds the record's id (and nothing the user sets
  // besides) and may be left out: a first line that is no id line is then
  // read as the second card, the first keeping its defaults.
  int32_t id_card = 0;
  int32_t keep_refs = 0;
  std::vector<int32_t> offset_kinds;  // by slot, 1-based index - 1
  int32_t unit_system = 0;
  // The keyword as the deck wrote it (without "*"): the field facts of its
  // values are looked up under it.
  std::string name;
  // The keyword its messages name when it is another than `name`: an
  // include's transform block is read as a *TRANSFORM.
  std::string shown;
};
void read_keyword_2(const KeywordParams& p, std::string& line, int32_t& file, int32_t& line_number,
                    TransformState& transforms, int32_t& progress);
int32_t quantity_key(int32_t keyword, int32_t subtype);

// Record view of the keyword store.
int32_t record_count(int32_t keyword);

// ---------------------------------------------------------------- keyword table

struct KeywordEntry {
  int32_t id = 0;
  int32_t subtype = 0;
  bool valid = false;
  KeywordParams params;
};
// Looks the keyword of a keyword line (columns 2 to 80) up.
KeywordEntry lookup_keyword(const std::string& line);
// Number of integer values on card `card` (from 1) of a keyword whose cards
// hold integers only; 0 past its last card.
int32_t card_integer_count(int32_t id, int32_t card);
// Keyword id of a name of the keyword table (exact, without "*"); 0 when none.
int32_t keyword_id(std::string_view name);
// The material keywords of the keyword table (without "*") with their types.
std::vector<std::pair<std::string_view, int32_t>> material_keywords();
// Every command name of the keyword table (without "*"): the plain names, the
// members of the sub-typed families and the material keywords; a name that is
// only a family stem ("EOS_") is left out.
std::vector<std::string> keyword_names();

// Names of the keyword table whose feature is not built in this build.
std::span<const std::string_view> not_available_keywords();
// Whether a name of the keyword table stands for every keyword it begins.
bool keyword_is_prefix(std::string_view name);
// Whether the keyword of a deck keyword line ("*NAME ...") selects a feature
// that is not built.
bool keyword_line_refused(const std::string& line);
// Occurrences of refused keywords met by the second pass, in deck order: the
// keyword as the deck wrote it, at the line of the keyword itself. Their data
// lines are passed over, never stored.
struct RefusedCommand {
  int32_t file = 0;
  int32_t line = 0;
  std::string name;
};
using CommandOrigin = RefusedCommand;
const std::vector<RefusedCommand>& refused_commands();
void note_refused_command(int32_t file, int32_t line, const std::string& keyword_line);
void clear_refused_commands();
// The occurrence a stored record came from (records first..last of keyword
// were read from the keyword line at file, line); none for records that no
// keyword line of the deck produced.
void note_command_origin(int32_t keyword, int32_t first_record, int32_t last_record, int32_t file,
                         int32_t line, const std::string& keyword_line);
const CommandOrigin* command_origin(int32_t keyword, int32_t record);
void clear_command_origins();
// Name of deck file `index` of the file list as the run names it; empty when
// there is none.
std::string deck_file_name(int32_t index);

// ---------------------------------------------------------------- passes

struct MergeInput {
  std::vector<std::string> files;  // command files as given
};
void merge_keyword(const MergeInput& input);
void read_keyword();
// "[ INPUT FILES ]" section of the run report and the screen list; a file
// read n > 1 times is listed once with [n].
void report_input_files();

// Local include path (directory parts of the open includes).
// The directory parts of the include names along the chain of open
// includes, and the length of the path after each level that added one.
struct LocalPath {
  std::string path;
  std::vector<int32_t> ends;
  std::string current() const { return path.substr(0, ends.empty() ? 0 : static_cast<size_t>(ends.back())); }
};
bool update_local_path_add(const std::string& name, LocalPath& local);
void update_local_path_remove(LocalPath& local);

// Script engine services of the first pass; unset ones do nothing.
struct ScriptHooks {
  // Records module code under a name unless code is recorded there already.
  void (*python_code_add)(const char* name, const char* source) = nullptr;
  // Registers a module; false when the engine refuses it.
  bool (*python_engine_add_module)(const char* name) = nullptr;
};
void set_script_hooks(const ScriptHooks& hooks);
// Hands module code to the script engine's hook (nothing when none is set).
void add_script_code(const char* name, const char* source);
inline constexpr int kScriptCodeSize = 50000;
inline constexpr int kModuleNameWidth = 320;
// Captures the code lines after a *SCRIPT_PYTHON_CODE line (up to the next
// keyword line) and records them under the module name.
void script_python_code(const std::string& name, DeckFile& file, int32_t file_index, int32_t& counter,
                        int32_t& eof);

// Index of a file name in the file list, appending it (200 characters) when new.
int32_t register_deck_file(const std::string& name);

}  // namespace keyword
