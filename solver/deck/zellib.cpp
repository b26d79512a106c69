// Object library expansion: object commands are turned into deck lines by the
// outside object library and queued for the first pass.
#include "solver/deck/zellib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "solver/store/database.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/screen.h"
#include "solver/store/globals.h"
#include "solver/expr/parser.h"
#include "input_parser/keyword_fields.h"

namespace {

using ObjectEntry = void (*)(const char*, uint32_t, uint32_t, zel_text_callback, void*, zel_binary_callback,
                             uint64_t, const char*, uint32_t, const char*, int32_t*);
using MaterialEntry = void (*)(const char*, uint32_t, uint32_t, uint32_t, int32_t*, int32_t*, char*, int32_t*,
                               char*, uint32_t, const char*, int32_t*);

// Null while no library is open. The four entry pointers below point into the loaded library, so
// they are valid only as long as this handle is open and are reset together with it.
void* g_library = nullptr;
ObjectEntry zel_new_object_commands = nullptr;
ObjectEntry zel_deprecated_object_commands = nullptr;
MaterialEntry zel_new_material_object_commands = nullptr;
MaterialEntry zel_deprecated_material_object_commands = nullptr;

// Queue of generated deck lines: zellib_object_write_line_ appends at the back,
// zellib_object_read_line_ takes from the front, so lines come out in the order the objects
// produced them.
std::deque<std::string> g_buffer;
size_t g_buffer_level = 0;
// Named data blocks of the library (binary side files); the first content of
// a name is kept.
std::map<std::string, std::string> g_side_files;

}  // namespace

// Forwards to the loaded library, preferring the newer entry point. Status 4 is set here when
// neither entry was found, and the callers turn it into a message of its own. The integers arrive
// by pointer and go on by value as unsigned, so a calibration of -1 would reach the library as
// 4294967295.
extern "C" void zel_object_commands_(const char* identifier, const int32_t* calibration, const int32_t* revision,
                                     zel_text_callback text_cb, void* user, zel_binary_callback binary_cb,
                                     const uint64_t* reserved, const char* unit10, const int32_t* n_params,
                                     const char* params, int32_t* status) {
  ObjectEntry f = zel_new_object_commands ? zel_new_object_commands : zel_deprecated_object_commands;
  if (!f) {
    if (status) *status = 4;
    return;
  }
  f(identifier, static_cast<uint32_t>(*calibration), static_cast<uint32_t>(*revision), text_cb, user, binary_cb,
    reserved ? *reserved : 0, unit10, static_cast<uint32_t>(*n_params), params, status);
}

// The material counterpart of the wrapper above, with the same choice of entry and the same status
// 4. It takes no callbacks: the text comes back in buffer, and block_base, length, secret and
// unit10 are passed through as pointers the library can write to.
extern "C" void zel_material_object_commands_(const char* identifier, const int32_t* calibration,
                                              const int32_t* revision, const int32_t* material_id,
                                              int32_t* block_base, int32_t* length, char* buffer, int32_t* secret,
                                              char* unit10, const int32_t* n_params, const char* params,
                                              int32_t* status) {
  MaterialEntry f =
      zel_new_material_object_commands ? zel_new_material_object_commands : zel_deprecated_material_object_commands;
  if (!f) {
    if (status) *status = 4;
    return;
  }
  f(identifier, static_cast<uint32_t>(*calibration), static_cast<uint32_t>(*revision),
    static_cast<uint32_t>(*material_id), block_base, length, buffer, secret, unit10,
    static_cast<uint32_t>(*n_params), params, status);
}

namespace zellib {

int32_t num_zellib_obj = 0;
// Carries the block base through an object's expansion. zellib_object sets it, text_callback
// passes it to expand_material, which advances it, and zellib_object copies the result back to its
// caller.
int32_t zellib_rivive_offset = 0;
// File and line that object_error reports. They must be set before anything that can fail through
// it, which is why both object entry points set them first.
int32_t zellib_file_id = 0;
int32_t zellib_line_in_file = 0;

// Looks for the library beside the running executable, found through the Linux /proc link. An
// unreadable link gives an empty path, which load_object_library refuses.
std::string default_library_path() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return (exe.parent_path() / "librozur.so").string();
}

// The entry pointers are cleared along with the handle, since after dlclose they would point into
// unmapped code.
void unload_object_library() {
  if (g_library) dlclose(g_library);
  g_library = nullptr;
  zel_new_object_commands = zel_deprecated_object_commands = nullptr;
  zel_new_material_object_commands = zel_deprecated_material_object_commands = nullptr;
}

// Drops the library in use before trying the new one, so after a failed load none is available.
// The path must be absolute: dlopen would look up a bare name in its own search path.
bool load_object_library(const std::string& path) {
  unload_object_library();
  if (path.empty() || path[0] != '/') return false;
  g_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!g_library) return false;
  // dlsym gives null for a symbol the library lacks. Such a library still counts as loaded, and
  // the wrapper reports status 4 once both entries of a pair are null.
  zel_new_object_commands = reinterpret_cast<ObjectEntry>(dlsym(g_library, "zel_new_object_commands"));
  zel_deprecated_object_commands = reinterpret_cast<ObjectEntry>(dlsym(g_library, "zel_deprecated_object_commands"));
  zel_new_material_object_commands =
      reinterpret_cast<MaterialEntry>(dlsym(g_library, "zel_new_material_object_commands"));
  zel_deprecated_material_object_commands =
      reinterpret_cast<MaterialEntry>(dlsym(g_library, "zel_deprecated_material_object_commands"));
  return true;
}

// The result is dropped on purpose: a library that cannot be opened shows up as status 4 when the
// first object is expanded.
void ensure_object_library() {
  if (!g_library) (void)load_object_library(default_library_path());
}

// The name ends at a NUL or after 100 characters, and the result has at most 10. "model.v2.py"
// gives "py"; a name without a dot is returned itself, so a block called just "py" is treated as a
// script too.
std::string zellib_get_file_extension(const std::string& name) {
  const std::string n = name.substr(0, std::min(name.find('\0'), size_t{100}));
  const size_t dot = n.rfind('.');
  return (dot == std::string::npos ? n : n.substr(dot + 1)).substr(0, 10);
}

// The pointer refers into the map and stays valid until clear_side_files, since adding further
// names does not move existing map entries.
const std::string* side_file(const std::string& name) {
  const auto it = g_side_files.find(name);
  return it == g_side_files.end() ? nullptr : &it->second;
}
void clear_side_files() { g_side_files.clear(); }

bool line_buffer_empty() { return g_buffer.empty(); }
// The slot is blanked first because an empty buffer leaves it untouched. An empty buffer therefore
// looks like a blank line; ask line_buffer_empty to tell them apart.
std::string buffer_take() {
  std::string slot(kObjectSlot, ' ');
  int32_t too_long = 0;
  zellib_object_read_line_(slot.data(), too_long);
  return slot;
}
std::string buffer_peek() {
  std::string slot(kObjectSlot, ' ');
  int32_t too_long = 0;
  zellib_object_peek_line_(slot.data(), too_long);
  return slot;
}
size_t buffer_level() { return g_buffer_level; }
void set_buffer_level(size_t level) { g_buffer_level = level; }
const std::deque<std::string>& line_buffer() { return g_buffer; }
void clear_line_buffer() { g_buffer.clear(); }

namespace {

bool is_marker(const std::string& l) { return !l.empty() && (l[0] == '*' || l[0] == '~'); }

// Strips blanks alone; a trailing tab or carriage return stays.
std::string rtrim(const std::string& s) {
  const size_t b = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(0, b + 1);
}

[[noreturn]] void object_error(int32_t command, int32_t message) {
  error0(command, 0, zellib_file_id, zellib_line_in_file, message, 1);
  stop_code(1);
}

std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!std::string(keyword::trim_text(cur)).empty() || !out.empty()) out.push_back(cur);
  for (std::string& f : out) {
    f = std::string(keyword::trim_text(f));
    if (f.empty()) f = "0";
  }
  if (out.size() > 8) out.resize(8);
  return out;
}

// The command context of an object command's data line i: errors of its
// expressions name the command at that line.
void object_line_context(int32_t command, const CommandText& cmd, size_t i) {
  // Index i can lie past the recorded places; the place of the command itself then stands in.
  const int32_t file = i < cmd.files.size() ? cmd.files[i] : zellib_file_id;
  const int32_t line = i < cmd.numbers.size() ? cmd.numbers[i] : zellib_line_in_file;
  korvane::error_code(command, 1, file, line);
}

// A value of field `field` of data line i (record line `record`) refused:
// the message names the command at the line and field, with the detail.
[[noreturn]] void object_field_error(int32_t command, const CommandText& cmd, size_t i, int32_t field,
                                     int32_t message, const std::string& detail) {
  // Code 40004 stands for OBJECT and 40003 for MAT_OBJECT here. Unlike object_error, this names
  // the data line and field of the refused value instead of the start of the command.
  const int32_t file = i < cmd.files.size() ? cmd.files[i] : zellib_file_id;
  const int32_t line = i < cmd.numbers.size() ? cmd.numbers[i] : zellib_line_in_file;
  if (!detail.empty()) korvane::error_detail(detail);
  korvane::error_code(command, 1, 0, field);
  korvane::error_source(command == 40004 ? "OBJECT" : "MAT_OBJECT", keyword::deck_file_name(file), line);
  korvane::error(command, message, 0, 0);
  stop_code(1);
}

// A plain number written in a numeric field of an object command's data
// line must lie in the field's range (a field without facts, the material
// id, must be finite and fit 32 bits). An expression is left
// to its reader. Stops at the line and field with the value as written.
void check_object_field(int32_t command, const CommandText& cmd, size_t i, int32_t record, int32_t field,
                        const std::string& text, bool integer) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Only text that strtod consumes to its end is a plain number. "12" is checked here, while "2*3"
  // stops at the asterisk and returns unchecked. Fields come trimmed from split_fields, so
  // trailing blanks do not get in the way.
  if (text.empty() || end == text.c_str() || *end != '\0') return;
  const bool hidden = iglobal(w::secret_flag) != 0;
  const char* keyword = command == 40004 ? "OBJECT" : "MAT_OBJECT";
  // A fault marked as a warning lets the value pass. The second branch covers fields the catalogue
  // has no facts for, and tests them against the general limits instead.
  const auto fault = input_parser::checkFieldValue(keyword, record, field, integer, v, text, hidden);
  if (fault && !fault->warning)
    object_field_error(command, cmd, i, field, fault->message, fault->detail);
  else if (!fault && !input_parser::findFieldFacts(keyword, record, field) &&
           !input_parser::fieldValueAllowed(nullptr, integer, v))
    object_field_error(command, cmd, i, field, input_parser::kFieldRangeMessage,
                       input_parser::fieldRangeDetail(nullptr, field, integer, text, hidden));
}

// Evaluates one expression through the shared function stack. The text is copied into a padded
// buffer because the stack reads fixed-width lines, and no more than 160 characters of it count.
// Callers set the error context first, so that a bad expression is reported at its line.
double evaluate(const std::string& text) {
  std::string buf = keyword::pad(text);
  int cls = 0;
  int32_t flags[10] = {};
  init_function_stack(1, buf.data(), 1, static_cast<int>(std::min<size_t>(text.size(), 160)), cls, flags, 0, 0,
                      0, keyword::kLine);
  double r[4] = {};
  function_evaluate(1, r, nullptr, 1, 0, 0, 0, 1, 0);
  return r[0];
}

// Lines produced for one command; moved to the line buffer only when the
// whole expansion is sound.
struct Block {
  std::string name, data;
};
// What one library call produces, reached from the callbacks through their user pointer. parsed
// and mid_offset must be filled before the call, since text_callback reads the title, the
// placement and the material offset from here.
struct Expansion {
  std::vector<std::string> lines;
  std::vector<Block> blocks;
  bool malformed = false;
  std::string partial;
  Parsed parsed;
  int32_t mid_offset = 0;
};

// An overlong line sets malformed but is still stored, and the whole expansion is refused later.
// The length is taken before trimming, so trailing blanks count towards it.
void add_line(Expansion& e, const std::string& line) {
  if (line.size() > static_cast<size_t>(keyword::kLine)) e.malformed = true;
  e.lines.push_back(rtrim(line));
}

void expand_material(const CommandText& cmd, int32_t& base, int32_t mid_offset, std::vector<std::string>& out);

// Receives the object's deck text and wraps it in a *TRANSFORM block that holds the title and the
// three placement lines. It runs inside the library call, so bad text is noted in malformed and
// judged after the library has returned. MAT_OBJECT commands in the text are expanded on the spot.
void text_callback(const char* text, const int32_t* length, void* user) {
  auto* e = static_cast<Expansion*>(user);
  if (!text || !length || *length < 0) {
    e->malformed = true;
    return;
  }
  const size_t n = static_cast<size_t>(std::min<int32_t>(*length, 100000000));
  std::string all(text, n);
  if (all.find('\0') != std::string::npos) {
    e->malformed = true;
    return;
  }
  std::vector<std::string> lines;
  size_t start = 0;
  // A newline at the very end adds no empty line: "a\nb\n" gives "a" and "b". A last line without
  // a newline is kept.
  while (start <= all.size()) {
    size_t nl = all.find('\n', start);
    if (nl == std::string::npos) {
      if (start < all.size()) lines.push_back(all.substr(start));
      break;
    }
    lines.push_back(all.substr(start, nl - start));
    start = nl + 1;
  }
  add_line(*e, "*TRANSFORM");
  add_line(*e, "\"" + rtrim(e->parsed.title) + "\"");
  for (const std::string& p : e->parsed.placement) add_line(*e, p);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string l = lines[i];
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // Drops lines with END from the second character on, such as "*END", which would otherwise
    // land in the middle of the block, before its *TRANSFORM_END.
    if (l.size() >= 4 && l.compare(1, 3, "END") == 0) continue;
    // The lines up to the next one that starts with an asterisk belong to the nested command. They
    // have no place in the deck, so they take the file and line of the enclosing object for error
    // messages.
    if (l.size() >= 11 && l.compare(1, 10, "MAT_OBJECT") == 0) {
      CommandText inner;
      while (i + 1 < lines.size() && (lines[i + 1].empty() || lines[i + 1][0] != '*')) {
        inner.lines.push_back(keyword::pad(lines[++i]));
        inner.files.push_back(zellib_file_id);
        inner.numbers.push_back(zellib_line_in_file);
      }
      // Appends straight to the object's lines, so the material cards end up inside the *TRANSFORM
      // block at the position of the command they replace.
      expand_material(inner, zellib_rivive_offset, e->mid_offset, e->lines);
      continue;
    }
    add_line(*e, l);
  }
  add_line(*e, "*TRANSFORM_END");
  add_line(*e, "1");
}

// Copies the block, so the library may release its memory as soon as this returns. A size of 0 is
// accepted even with null data, but an empty name marks the expansion as malformed.
void binary_callback(const char* name, const void* data, const int32_t* size, void* user) {
  auto* e = static_cast<Expansion*>(user);
  if (!e) return;
  if (!name || !size || *size < 0 || (*size > 0 && !data)) {
    e->malformed = true;
    return;
  }
  // Reads at most kSideFileName characters, so the name needs no terminator within that length.
  const size_t n = strnlen(name, kSideFileName);
  Block b;
  b.name.assign(name, n);
  if (b.name.empty()) {
    e->malformed = true;
    return;
  }
  b.data.assign(static_cast<const char*>(data), static_cast<size_t>(*size));
  // Held back until the expansion has passed its checks; commit_blocks then hands them on.
  e->blocks.push_back(std::move(b));
}

// Script code goes to the script engine, which runs it under the run's
// scripting mode; other blocks become side files.
void commit_blocks(const std::vector<Block>& blocks) {
  for (const Block& b : blocks) {
    if (zellib_get_file_extension(b.name) == "py") {
      // The code goes on as a C string, so it is cut at its first NUL.
      const std::string code = b.data.substr(0, b.data.find('\0'));
      keyword::add_script_code(b.name.c_str(), code.c_str());
    } else {
      // emplace leaves an existing entry alone, which keeps the first content of a name.
      g_side_files.emplace(b.name, b.data);
    }
  }
}

// Turns one material command into deck lines appended to out. The library writes its text into a
// fixed buffer, which is checked and split, then enclosed in a unit conversion block. base moves
// on for the next material, and mid_offset is used when the id is recorded as secret.
void expand_material(const CommandText& cmd, int32_t& base, int32_t mid_offset, std::vector<std::string>& out) {
  // Mode 0 reads no placement lines. The numbers after the identifier are the material id, the
  // calibration and the revision, and a missing one counts as 0.
  const Parsed p = zellib_command_parser(cmd, 0);
  const int32_t mid = p.numbers.size() > 0 ? p.numbers[0] : 0;
  int32_t calibration = p.numbers.size() > 1 ? p.numbers[1] : 0;
  int32_t revision = p.numbers.size() > 2 ? p.numbers[2] : 0;
  if (p.identifier.empty()) object_error(40003, 245);
  if (mid == 0) object_field_error(40003, cmd, p.header_line, 2, 245, "");
  // The generated card takes this id: below 1 it names no material (the
  // library would write it as an unsigned number into the card).
  if (mid < 0)
    object_field_error(40003, cmd, p.header_line, 2, input_parser::kFieldRangeMessage,
                       "field 2 (material id) = " + std::to_string(mid) + "; allowed: an integer in [1, 2147483647]");
  std::string id = keyword::pad(p.identifier);
  std::string params;
  // Ends each parameter with a NUL before padding, and joins them into one block whose number of
  // entries is passed as n.
  for (const std::string& s : p.parameters) params += keyword::pad(s + std::string(1, '\0'));
  // One byte more than the library is told about, so the text stays NUL-terminated even when the
  // buffer is full.
  std::vector<char> buffer(static_cast<size_t>(kMaterialBuffer) + 1, '\0');
  // Goes in as the capacity and is read back as the length of the text.
  int32_t length = kMaterialBuffer;
  int32_t secret = iglobal(w::secret_flag);
  char unit[11] = "          ";
  const int32_t n = static_cast<int32_t>(p.parameters.size());
  int32_t status = 0;
  zel_material_object_commands_(id.c_str(), &calibration, &revision, &mid, &base, &length, buffer.data(), &secret,
                                unit, &n, params.c_str(), &status);
  if (status == 4) object_error(40003, 368);
  if (status != 0) {
    std::printf(" Object library failure (status %d)\n", status);
    stop_code(1);
  }
  // Must come before the buffer is read, because the text below is built from this length.
  if (length < 0 || length > kMaterialBuffer) object_error(40003, 369);
  const size_t unit_len = std::find(unit, unit + 10, '\0') - unit;
  // A unit system the route does not know would leave the values unconverted.
  const std::string unit_name(keyword::trim_text(std::string(unit, unit_len)));
  if (!unit_name.empty() && keyword::unit_system_code(unit_name) == 0) object_error(40003, 181);
  std::vector<std::string> lines;
  lines.push_back("~CONVERT_FROM_" + std::string(unit, unit_len));
  std::string text(buffer.data(), static_cast<size_t>(length));
  size_t start = 0;
  bool script = false;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string l = text.substr(start, nl - start);
    start = nl + 1;
    if (l.size() > static_cast<size_t>(keyword::kLine) || l.find('\0') != std::string::npos) object_error(40003, 369);
    // Script code runs from *SCRIPT_PYTHON_CODE to the next line with an asterisk in front. Unit
    // replacement is skipped in between, so that the code reaches the deck unchanged.
    if (script && !l.empty() && l[0] == '*') script = false;
    if (!script) keyword::replace_units_with_integer2(l);
    lines.push_back(rtrim(l));
    // A title given in the deck goes in as a quoted line right after the *MAT line; a blank title
    // adds nothing.
    if (l.compare(0, 4, "*MAT") == 0 && !rtrim(p.title).empty()) lines.push_back("\"" + rtrim(p.title) + "\"");
    if (l.compare(0, 19, "*SCRIPT_PYTHON_CODE") == 0) script = true;
  }
  lines.push_back("~END_CONVERT");
  zellib_set_object_data(1, mid, calibration, revision, p.identifier, p.title);
  // Puts the material id, moved by the object's material offset, into the first zero slot from
  // 1979 to 2977. Id 7 with an offset of 1000 is stored as 1007. A zero marks a free slot here.
  if (secret == 1 || iglobal(w::secret_depth) != 0)
    for (int w = 1979; w <= 2977; ++w)
      if (iglobal(w) == 0) {
        iglobal(w) = mid + mid_offset;
        break;
      }
  // Reserves a range of 2000 for this material: if the library leaves a base of 10000 as it is,
  // the next material starts at 12000.
  base += 2000;
  ++iglobal(w::deck_line_count);
  out.insert(out.end(), lines.begin(), lines.end());
}

}  // namespace

// Collects the data lines of one command, each with its file and line number, and stops at the
// next marker line or at the end of the deck. Comment lines and blocks in braces are left out.
void zellib_read_io_command(keyword::DeckFile& deck, int32_t file_index, int32_t& counter, CommandText& cmd) {
  cmd = CommandText{};
  int depth = 0;
  keyword::BinaryBufferState none;
  // Lines held until a line that is not blank: blank lines count only before
  // a further line of the command, those after its last line are none of its
  // lines.
  std::vector<std::pair<std::string, int32_t>> blanks;
  for (;;) {
    std::string next;
    // Peeks before reading, so the marker line of the next command stays in the deck for the
    // caller.
    keyword::peek_line(next, deck, 0);
    if (deck.at_end() || is_marker(next)) return;
    int32_t eof = 0, ll = 0;
    std::string line;
    keyword::read_line(line, deck, none, eof, counter, ll);
    if (eof == 1) return;
    if (line[0] == '#' || line[0] == '$') continue;
    // A brace counts only in the first column. Blocks can nest, and a closing brace without an
    // opening one leaves the depth at 0.
    if (line[0] == '{') {
      ++depth;
      continue;
    }
    if (line[0] == '}') {
      depth = std::max(depth - 1, 0);
      continue;
    }
    if (depth > 0) continue;
    // Each line passes through the holding list. The first one with content moves itself and the
    // blanks before it into the command, with their own line numbers.
    blanks.emplace_back(std::move(line), counter);
    if (blanks.back().first.find_first_not_of(" \t") == std::string::npos) continue;
    for (auto& [text, number] : blanks) {
      if (static_cast<int>(cmd.lines.size()) >= kMaxCommandLines) {
        // Points the error at the line that exceeds the limit instead of at the command's start.
        zellib_file_id = file_index;
        zellib_line_in_file = number;
        object_error(40004, 370);
      }
      cmd.lines.push_back(std::move(text));
      cmd.files.push_back(file_index);
      cmd.numbers.push_back(number);
    }
    blanks.clear();
  }
}

// Replaces %name by the value of the parameter of that name, up to its comma. With "R=5,mm" the
// text "2*%R" becomes "2*5". An unknown name stays as written, and a percent sign with no name
// after it is dropped.
std::string zellib_resolve_percent_keywords(const std::string& text, const std::vector<std::string>& params) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
    const std::string name = text.substr(i + 1, j - i - 1);
    if (name.empty()) continue;
    bool found = false;
    for (const std::string& p : params) {
      const size_t eq = p.find('=');
      // The first parameter with the name wins. The parser passes the parameters read so far, so
      // an expression can refer to earlier ones but not to itself or later ones.
      if (eq == std::string::npos || std::string(keyword::trim_text(p.substr(0, eq))) != name) continue;
      std::string v = p.substr(eq + 1);
      v = v.substr(0, std::min(v.find(','), v.find('\0')));
      out += std::string(keyword::trim_text(v));
      found = true;
      break;
    }
    if (!found) out += "%" + name;
    i = j - 1;
  }
  // Same limit as in evaluate, which reads no more than 160 characters.
  if (out.size() > 160) out.resize(160);
  return out;
}

// Reads title, header, placement lines and parameters in that order. Mode 3 is the object command,
// which has placement lines; other modes go from the header straight to the parameters.
// Expressions are evaluated here, so the result holds finished numbers and parameter texts.
Parsed zellib_command_parser(const CommandText& cmd, int mode) {
  Parsed p;
  // Defaults for missing placement lines: scales of 1 with no offsets, no move, and two axis
  // directions that leave the object unturned.
  if (mode == 3) p.placement = {"1, 1, 1, 0, 0, 0, 0, 0", "0, 0, 0, 0, 0, 0", "1, 0, 0, 0, 1, 0"};
  size_t i = 0;
  bool have_title = false;
  for (; i < cmd.lines.size(); ++i) {
    const std::string l = rtrim(cmd.lines[i]);
    if (l.empty()) continue;
    const auto fields = split_fields(l);
    // The first line with a single field is the title, and the next line that is not blank is the
    // header, whatever its number of fields.
    if (fields.size() == 1 && !have_title) {
      p.title = fields[0];
      if (p.title.size() >= 2 && p.title.front() == '"' && p.title.back() == '"')
        p.title = p.title.substr(1, p.title.size() - 2);
      have_title = true;
      continue;
    }
    p.identifier = fields[0];
    p.header_line = i;
    if (p.identifier.size() >= 2 && p.identifier.front() == '"' && p.identifier.back() == '"')
      p.identifier = p.identifier.substr(1, p.identifier.size() - 2);
    // split_fields writes "0" for an empty field, so an identifier of "0" is taken as missing.
    if (p.identifier == "0") p.identifier.clear();
    const int32_t command = mode == 3 ? 40004 : 40003;
    for (size_t k = 1; k < fields.size(); ++k) {
      // The range check comes before the conversion to int32_t, so a plain number that does not
      // fit stops with its field named. Index k is field k + 1, as the identifier is field 1.
      check_object_field(command, cmd, i, 1, static_cast<int32_t>(k) + 1, fields[k], true);
      object_line_context(command, cmd, i);
      p.numbers.push_back(static_cast<int32_t>(std::lround(evaluate(fields[k]))));
    }
    ++i;
    break;
  }
  if (!have_title || !p.identifier.empty() || i == 0) {
  }
  if (p.identifier.empty() && have_title && i >= cmd.lines.size()) {
    p.identifier = p.title;  // a header with the identifier alone
    p.title.clear();
  }
  if (i < cmd.lines.size() && cmd.lines[i][0] == '*') return p;
  if (mode == 3) {
    // Scale and id offsets (offsets are integers), the move, the turn.
    for (int n = 0; n < 3 && i < cmd.lines.size() && cmd.lines[i].find('=') == std::string::npos; ++n, ++i) {
      // A header comes before this line, so the index is at least 1 and 0 can mean that no
      // placement line was given.
      if (n == 0) p.placement_line = i;
      p.placement[static_cast<size_t>(n)] = rtrim(cmd.lines[i]);
      const auto fields = split_fields(p.placement[static_cast<size_t>(n)]);
      // The placement lines are records 2 to 4. On the first of them the fields from the fourth on
      // are id offsets and must be integers; the other values may be real.
      for (size_t k = 0; k < fields.size(); ++k)
        check_object_field(40004, cmd, i, n + 2, static_cast<int32_t>(k) + 1, fields[k], n == 0 && k >= 3);
    }
  }
  // Rewrites each parameter with its evaluated value and keeps what follows the comma: "L=2*5,mm"
  // becomes L= with the value 10 and then ",mm". The first line without an equals sign ends the
  // list.
  for (; i < cmd.lines.size() && cmd.lines[i].find('=') != std::string::npos; ++i) {
    if (static_cast<int>(p.parameters.size()) >= kMaxParameters) object_error(40004, 370);
    const std::string l = rtrim(cmd.lines[i]);
    const size_t eq = l.find('=');
    const size_t comma = l.find(',');
    std::string expr = l.substr(eq + 1, comma == std::string::npos ? std::string::npos : comma - eq - 1);
    expr = zellib_resolve_percent_keywords(expr, p.parameters);
    object_line_context(mode == 3 ? 40004 : 40003, cmd, i);
    // The value as a free-format write gives it: 17 significant digits, in
    // exponent form outside 0.1 to 1e16, so that no magnitude loses digits.
    const std::string value = free_format_real(evaluate(expr));
    std::string rebuilt = l.substr(0, eq + 1) + rtrim(value.substr(value.find_first_not_of(' ')));
    if (comma != std::string::npos) rebuilt += l.substr(comma);
    p.parameters.push_back(rtrim(rebuilt));
  }
  return p;
}

// Calls f with the number that opens each line of the object's generated
// *NODE commands (the node id as the library wrote it), passing over
// comments and lines that open with no number.
template <typename F>
void for_each_generated_node_id(const Expansion& e, F&& f) {
  bool nodes = false;
  for (const std::string& l : e.lines) {
    if (!l.empty() && l[0] == '*') {
      // Matches the bare keyword, so the lines of a variant with a suffix are passed over.
      nodes = rtrim(l) == "*NODE";
      continue;
    }
    if (!nodes || l.empty() || l[0] == '$' || l[0] == '#') continue;
    const auto fields = split_fields(l);
    if (fields.empty()) continue;
    char* end = nullptr;
    const std::string text(keyword::trim_text(fields[0]));
    // strtod reads the leading number and ignores the rest, so a line with blanks instead of
    // commas between its values gives its id as well.
    const double id = std::strtod(text.c_str(), &end);
    if (end != text.c_str()) f(id);
  }
}

// The node ids each object generated (moved by its node offset), with the
// place of the object's offset field, for the node check of the set-up.
struct ObjectNodes {
  // The defaults point at the first field of the command, for an object without placement lines.
  int32_t file = 0, line = 0, field = 1;
  std::string identifier;
  std::vector<int32_t> ids;
};
// Kept in the order of the object commands and emptied when the first object of a new deck
// arrives.
std::vector<ObjectNodes> g_object_nodes;

void record_object_nodes(const CommandText& cmd, const Expansion& e) {
  ObjectNodes o;
  o.identifier = e.parsed.identifier;
  o.file = cmd.files.empty() ? 0 : cmd.files[0];
  o.line = cmd.numbers.empty() ? 0 : cmd.numbers[0];
  double offset = 0.0;
  const auto first = split_fields(e.parsed.placement[0]);
  // With a placement line the offset is its fourth field, and errors point there. Without one the
  // offset stays 0 and the command's first line is named.
  if (first.size() >= 4 && e.parsed.placement_line != 0) {
    offset = evaluate(first[3]);
    const size_t i = e.parsed.placement_line;
    if (i < cmd.files.size()) o.file = cmd.files[i];
    if (i < cmd.numbers.size()) o.line = cmd.numbers[i];
    o.field = 4;
  }
  for_each_generated_node_id(e, [&](double id) {
    const double moved = id + offset;
    // Tested before the cast, since converting a double outside the int32_t range is undefined. Id
    // 100 with an offset of 5000 is recorded as 5100.
    if (moved >= 1.0 && moved <= 2147483647.0) o.ids.push_back(static_cast<int32_t>(moved));
  });
  if (o.ids.empty()) return;
  // Sorted for the binary search in report_object_node_clash.
  std::sort(o.ids.begin(), o.ids.end());
  g_object_nodes.push_back(std::move(o));
}

void check_moved_node_ids(const CommandText& cmd, const Expansion& e) {
  const auto first = split_fields(e.parsed.placement[0]);
  if (first.size() < 4 || e.parsed.placement_line == 0) return;
  const double offset = evaluate(first[3]);
  // Written as a negation so that an offset that is not a number also returns here.
  if (!(offset < 0.0)) return;
  // The ids, moved by the node offset, stay ids: one the offset takes below
  // 1 stops at the offset's field (the generated line has no place in the
  // deck).
  for_each_generated_node_id(e, [&](double id) {
    if (!std::isfinite(id)) return;
    // Node 50 with an offset of -60 would become -10, and the run stops at field 4 of the
    // placement line.
    const double moved = id + offset;
    if (moved >= 1.0) return;
    iglobal(w::message_value) = static_cast<int32_t>(moved);
    object_field_error(40004, cmd, e.parsed.placement_line, 4, 16,
                       "node " + std::to_string(static_cast<long long>(id)) + " of object \"" + e.parsed.identifier +
                           "\" moved by the node offset " + std::string(keyword::trim_text(first[3])) + " to " +
                           std::to_string(static_cast<long long>(moved)));
  });
}

// Expands one object command: parse, call the library, check the result, then queue the lines. The
// callbacks only collect into e, so a refused expansion leaves neither side files nor deck lines
// behind. block_base comes back advanced by the materials the object contained.
void zellib_object(const CommandText& cmd, int32_t& block_base) {
  if (num_zellib_obj == 0) g_object_nodes.clear();  // the first object of a deck
  ++num_zellib_obj;
  zellib_rivive_offset = block_base;
  zellib_file_id = cmd.files.empty() ? 0 : cmd.files[0];
  zellib_line_in_file = cmd.numbers.empty() ? 0 : cmd.numbers[0];
  Expansion e;
  e.parsed = zellib_command_parser(cmd, 3);
  if (e.parsed.identifier.empty()) object_error(40004, 245);
  const auto first = split_fields(e.parsed.placement[0]);
  // Field 7 of the first placement line is the material id offset. It is needed before the library
  // call, because materials nested in the object's text are expanded during that call.
  e.mid_offset = first.size() > 6 ? static_cast<int32_t>(std::lround(evaluate(first[6]))) : 0;
  std::string id = keyword::pad(e.parsed.identifier);
  std::string params;
  for (const std::string& s : e.parsed.parameters) params += keyword::pad(s + std::string(1, '\0'));
  // An object header has no material id, so its numbers start with the calibration, one place
  // earlier than in expand_material.
  const int32_t calibration = e.parsed.numbers.size() > 0 ? e.parsed.numbers[0] : 0;
  const int32_t revision = e.parsed.numbers.size() > 1 ? e.parsed.numbers[1] : 0;
  const int32_t n = static_cast<int32_t>(e.parsed.parameters.size());
  const uint64_t reserved = 0;
  const char unit[11] = "          ";
  int32_t status = 0;
  zel_object_commands_(id.c_str(), &calibration, &revision, &text_callback, &e, &binary_callback, &reserved, unit,
                       &n, params.c_str(), &status);
  if (status == 4) object_error(40004, 368);
  if (status != 0) {
    std::printf(" Object library failure (status %d)\n", status);
    stop_code(1);
  }
  if (e.malformed) object_error(40004, 369);
  // The checks stand ahead of the commit and the queueing, as these two change state that outlives
  // e.
  check_moved_node_ids(cmd, e);
  record_object_nodes(cmd, e);
  commit_blocks(e.blocks);
  for (const std::string& l : e.lines) zellib_object_write_line_(l.c_str());
  block_base = zellib_rivive_offset;
  ++iglobal(w::deck_line_count);
}

// A material outside an object: the caller's base is used directly, and the lines are queued
// without a *TRANSFORM block.
void zellib_mat_object(const CommandText& cmd, int32_t& block_base, int32_t mid_offset) {
  zellib_file_id = cmd.files.empty() ? 0 : cmd.files[0];
  zellib_line_in_file = cmd.numbers.empty() ? 0 : cmd.numbers[0];
  std::vector<std::string> out;
  expand_material(cmd, block_base, mid_offset, out);
  for (const std::string& l : out) zellib_object_write_line_(l.c_str());
}

void zellib_set_object_data(int32_t flag, int32_t mid, int32_t calibration, int32_t revision,
                            const std::string& identifier, const std::string& title) {
  const int32_t k = iglobal(w::object_record_count);
  // The count rises even when no record is written, so it can exceed kMaxObjectRecords;
  // zellib_get_object_data limits it for that reason.
  ++iglobal(w::object_record_count);
  if (flag != 1 || k >= kMaxObjectRecords) return;
  auto ints = db_segment(ip_object_idata);
  if (ints.count < 10 * int64_t{k + 1}) db_resize(ip_object_idata, 1, 10000 - ints.count);
  auto chars = db_segment(ip_object_cdata);
  if (chars.count < 160 * int64_t{k + 1}) db_resize(ip_object_cdata, 1, 100000 - chars.count);
  // Fetched again because a resize may have changed the storage and the counts.
  ints = db_segment(ip_object_idata);
  chars = db_segment(ip_object_cdata);
  // Ten integers per record, of which four are filled, addressed from 1: record k = 2 starts at
  // 21. The text part is addressed from 0, with 80 characters for the identifier and 80 for the
  // title, so the same record starts at 320.
  ints(10 * k + 1) = 1;
  ints(10 * k + 2) = mid;
  // A calibration or revision that is zero or negative is stored as 1.
  ints(10 * k + 3) = calibration > 0 ? calibration : 1;
  ints(10 * k + 4) = revision > 0 ? revision : 1;
  const std::string text = keyword::pad(identifier, 80) + keyword::pad(title, 80);
  std::memcpy(chars.data() + 160 * k, text.data(), 160);
}

// Returns the number of the first matching record, counted from 1, or 0 when there is none, in
// which case the output arguments keep their values. Identifier and title come back padded to 80
// characters.
int32_t zellib_get_object_data(int32_t flag, int32_t mid, int32_t& calibration, int32_t& revision,
                               std::string& identifier, std::string& title) {
  const int32_t n = std::min(iglobal(w::object_record_count), kMaxObjectRecords);
  const auto ints = db_segment(ip_object_idata);
  const auto chars = db_segment(ip_object_cdata);
  for (int32_t k = 0; k < n; ++k) {
    // The count may run ahead of the stored data, so the search ends where either segment does.
    if (10 * int64_t{k + 1} > ints.count || 160 * int64_t{k + 1} > chars.count) break;
    if (ints(10 * k + 1) != flag || ints(10 * k + 2) != mid) continue;
    calibration = ints(10 * k + 3);
    revision = ints(10 * k + 4);
    identifier.assign(chars.data() + 160 * k, 80);
    title.assign(chars.data() + 160 * k + 80, 80);
    return k + 1;
  }
  return 0;
}

// Stops the run when one of the objects generated the id, and returns normally otherwise, so the
// caller can go on with its own report.
void report_object_node_clash(int32_t id) {
  // The last object that generated the id: its nodes came after the others.
  for (auto o = g_object_nodes.rbegin(); o != g_object_nodes.rend(); ++o) {
    if (!std::binary_search(o->ids.begin(), o->ids.end(), id)) continue;
    iglobal(w::message_value) = -12345;  // the detail names the id
    korvane::error_detail("node ID " + std::to_string(id) + ", object \"" + o->identifier + "\"");
    korvane::error_code(40004, 1, 0, o->field);
    korvane::error_source("OBJECT", keyword::deck_file_name(o->file), o->line);
    korvane::error(40004, kObjectNodeClash, 0, 0);
    stop_code(1);
  }
}

}  // namespace zellib

// ------------------------------------------------------------ line buffer

namespace {

// The first line into the caller's slot: blank-padded, cut after the slot's
// last character; too_long when it holds more than 80 characters. An empty
// buffer leaves both as they were.
bool hand_out(char* slot, int32_t& too_long) {
  if (g_buffer.empty()) return false;
  const std::string& l = g_buffer.front();
  std::fill(slot, slot + zellib::kObjectSlot, ' ');
  // Fills the slot without a terminating NUL, so the caller must go by kObjectSlot and not by a
  // string length.
  std::copy_n(l.data(), std::min(l.size(), zellib::kObjectSlot), slot);
  too_long = l.size() > 80 ? 1 : 0;
  return true;
}

}  // namespace

// A null pointer queues an empty line.
void zellib_object_write_line_(const char* line) { g_buffer.emplace_back(line ? line : ""); }

void zellib_object_peek_line_(char* slot, int32_t& too_long) { (void)hand_out(slot, too_long); }

void zellib_object_read_line_(char* slot, int32_t& too_long) {
  // Removes the line only after it was handed out, because popping an empty deque is undefined.
  if (hand_out(slot, too_long)) g_buffer.pop_front();
}

void zellib_object_get_buffer_size_(int32_t& count) {
  // Limited to the largest int32_t value, so a huge buffer cannot turn into a negative count.
  count = static_cast<int32_t>(std::min<size_t>(g_buffer.size(), INT32_MAX));
}

// Writes the queued lines to a file and leaves the queue as it is.
void zellib_object_write_file_(const char* name) {
  const std::string n = name ? name : "";
  // One file name inside the output folder: no separators in the name.
  if (n.empty() || n.find('/') != std::string::npos || n.find('\\') != std::string::npos) {
    std::fprintf(stderr, " Object buffer file name refused: %s\n", n.c_str());
    return;
  }
  // The name "wheel" gives object_wheel.k in the output folder.
  std::FILE* f = korvane::create_result_file(korvane::output_path("object_" + n + ".k").c_str(), "w");
  if (!f) return;
  for (const std::string& l : g_buffer) {
    std::fputs(l.c_str(), f);
    std::fputc('\n', f);
  }
  std::fclose(f);
}
