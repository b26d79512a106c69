#include "solver/report/error.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/report/file_names.h"
#include "solver/report/fixed_text.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/report/messages.h"
#include "solver/report/result_file.h"
#include "solver/report/run_summary.h"
#include "solver/store/globals.h"
#include "solver/util/util_korvane.h"

namespace korvane {

namespace {


constexpr std::int32_t kNoNumber = -12345;
constexpr std::int32_t kExpression = -123456;

ReporterHooks g_hooks;

// Command name and position of the next report, when a caller gives them.
struct ReportSource {
  bool given = false;
  std::string name, file;
  std::int32_t line = 0;
};
ReportSource g_source;
// Detail line of the next report (a refused value with its range, say).
std::string g_detail;
std::FILE* g_message_file = nullptr;
std::vector<void (*)()> g_cleanups;

// Expression attached by error2: 160 characters, caret column, length.
struct ErrorData {
  FixedText<160> text;
  std::int32_t caret = 1;
  std::int32_t length = 0;
} g_error_data;

// Whether the instance of the report context came from concealed input.
std::int32_t context_concealed() {
  if (g_hooks.context_concealed) return g_hooks.context_concealed();
  const std::int32_t base = base_keyword_id(iglobal(w::error_keyword));
  if (base < 1 || base > 1000 || iglobal(w::error_instance) == 0) return 0;
  return ::conceal_flag(base, iglobal(w::error_instance));
}

std::int32_t object_flag() { return g_hooks.object_flag ? g_hooks.object_flag() : 0; }

void gpu_destroy() {
  if (g_hooks.gpu_destroy) g_hooks.gpu_destroy();
}

// Line and field numbers in 8 columns, blanks removed.
std::string num8(std::int32_t v) { return std::string(trim(fmt_i(v, 8))); }

std::string cut(std::string s, std::size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

// Until the run holds its output folder, reports go to the screen only: a
// run refused its folder (one that another run holds) writes nothing there.
bool g_message_file_held = false;

std::FILE* message_file() {
  if (!g_message_file && g_message_file_held) return nullptr;
  if (!g_message_file) {
    std::string path = file_name_path(33);
    if (path.empty()) path = "korvane.err";
    static bool told = false;
    if (is_input_deck(path)) {
      if (!told) std::fprintf(stderr, " Warning: message file %s is an input deck; messages are not written to it\n", path.c_str());
      told = true;
      return nullptr;
    }
    g_message_file = create_result_file(path, "w");
    if (!g_message_file && !told) {
      std::fprintf(stderr, " Error: can not open message file %s\n", path.c_str());
      told = true;
    }
  }
  return g_message_file;
}

void record(std::string_view line) {
  std::FILE* f = message_file();
  if (!f) return;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

// Writes lines to standard output
// and, while iglobal(w::run_report) is set, to the run report.
void to_screens(const std::vector<std::string>& lines) {
  std::FILE* streams[2] = {stdout, iglobal(w::run_report) != 0 ? run_report_stream() : nullptr};
  for (std::FILE* s : streams) {
    if (!s) continue;
    for (const auto& l : lines) {
      std::fwrite(l.data(), 1, l.size(), s);
      std::fputc('\n', s);
    }
    std::fflush(s);
  }
}

// Set while error1 reports: its value goes with a message raised outside any
// command as well.
bool g_value_attached = false;
// The warning in hand echoes the value its field holds, as an error does.
bool g_echo_warning_field = false;

void report_without_context(std::int32_t message_number, std::int32_t datum) {
  std::string message = message_text_no_context(message_number, datum);
  if (message.empty()) {
    // A numbered message raised outside any command keeps its text.
    const std::string text(trim(message_text(message_number)));
    message = text.empty() ? " Error: Unknown message number " + std::to_string(message_number) : " Error: " + text;
    const std::int32_t attached = iglobal(w::message_value);
    if (g_value_attached && !text.empty() && attached != kNoNumber && attached != kExpression)
      message += " (" + std::to_string(attached) + ")";
  }
  if (!(iglobal(w::model_check) > 0 && iglobal(w::model_check_bit0) == 0))
    to_screens({"", " " + std::string(trim(message)), ""});
  if (iglobal(w::error_state) < 1) iglobal(w::error_state) = 1;
  record("#E# # # #" + std::string(trim(message)) + "#");
  if (iglobal(w::model_check) == 0) {
    gpu_destroy();
    stop_code(1);
  }
}

// Field `field` (from 1) of the deck line that holds line k of the stored
// record `instance` of keyword `base`, as the deck's line holds it (free
// format by its commas, else columns of ten); empty when the line is not
// known, comes from an object or secret input, or the field is blank.
std::string field_as_written(std::int32_t base, std::int32_t instance, std::int32_t k, std::int32_t field) {
  constexpr std::int32_t kMergedLines = 999;  // the merged deck lines of the keyword route
  const std::int32_t at = ::record_stored_line(base, instance, k, field);
  const auto rec = db_segment(ip_ikey, kMergedLines);
  if (at < 1 || field < 1 || 9 * std::int64_t{at} > rec.filled) return {};
  const std::int32_t* r = rec.data() + 9 * (std::int64_t{at} - 1);
  if (r[7] != 0 || r[8] != 0) return {};
  const std::int64_t from = std::int64_t{r[3]} + std::int64_t{r[4]} * 2000000000LL, n = 80 * std::int64_t{r[2] + 1};
  const auto text = db_segment(ip_ckey, kMergedLines);
  if (from < 0 || from + n > text.filled) return {};
  const std::string line(trim_right(std::string_view(text.data() + from, static_cast<std::size_t>(n))));
  std::vector<std::string> fields;
  const bool commas = line.find_first_of(",]%") != std::string::npos || line.size() <= 15;
  if (commas) {
    fields = split_free_fields(line);
  } else {
    for (std::size_t c = 0; c < line.size(); c += 10) fields.push_back(line.substr(c, 10));
  }
  if (static_cast<std::size_t>(field) > fields.size()) return {};
  return std::string(trim(fields[static_cast<std::size_t>(field - 1)]));
}

}  // namespace

void set_reporter_hooks(const ReporterHooks& hooks) { g_hooks = hooks; }
const ReporterHooks& reporter_hooks() { return g_hooks; }

void hold_message_file(bool held) { g_message_file_held = held; }

void close_message_file() {
  if (g_message_file) std::fclose(g_message_file);
  g_message_file = nullptr;
}

void add_stop_cleanup(void (*fn)()) { g_cleanups.push_back(fn); }

namespace {

constexpr std::int32_t kFileNotWritten = 15911;

// The write fault not yet reported, on the screen, in the run report and
// the message file; false when there is none.
bool report_write_fault() {
  std::string path, reason;
  if (!take_write_fault(path, reason)) return false;
  const std::string text(trim(message_text(kFileNotWritten)));
  to_screens({"", " Error: " + text, "   " + path + ": " + reason, ""});
  if (iglobal(w::error_state) < 1) iglobal(w::error_state) = 1;
  record("#E# # # #" + text + " " + path + ": " + reason + "#");
  return true;
}

}  // namespace

void stop_on_write_fault() {
  if (!write_fault_pending()) return;
  if (report_write_fault()) {
    gpu_destroy();
    stop_code(1);
  }
}

bool end_with_write_check() {
  std::fflush(nullptr);
  if (!write_fault_pending() || !report_write_fault()) return false;
  gpu_destroy();
  return true;
}

void stop_code(std::int32_t code) {
  while (!g_cleanups.empty()) {
    auto fn = g_cleanups.back();
    g_cleanups.pop_back();
    fn();
  }
  // Whatever the streams still hold goes out now: a write that fails turns
  // an ending without error into one with (the message names the file).
  std::fflush(nullptr);
  if (write_fault_pending() && report_write_fault()) code = std::max<std::int32_t>(code, 1);
  print_run_summary(code);
  std::fflush(stdout);
  flush_run_report();
  if (g_message_file) std::fflush(g_message_file);
  stop_code_(code);
}

void error_source(std::string_view name, std::string_view file, std::int32_t line) {
  g_source.given = true;
  g_source.name = std::string(name);
  g_source.file = std::string(file);
  g_source.line = line;
}

void error_source_forget() { g_source = ReportSource{}; }

void error_detail(std::string_view text) { g_detail = std::string(text); }

void error_code(std::int32_t command_id, std::int32_t instance, std::int32_t line, std::int32_t field) {
  if (command_id >= 0) iglobal(w::error_keyword) = command_id;
  if (instance >= 0) iglobal(w::error_instance) = instance;
  if (line >= 0) iglobal(w::error_row) = line;
  if (field >= 0) iglobal(w::error_field) = field;
}

void error(std::int32_t command_override, std::int32_t message_number, std::int32_t datum,
           std::int32_t warning_flag) {
  const std::int32_t command = command_override != 0 ? command_override : iglobal(w::error_keyword);
  if (command == 20000) return;
  // A source given for this report names the command as the deck wrote it.
  const ReportSource source = std::exchange(g_source, ReportSource{});
  std::string detail = std::exchange(g_detail, std::string());
  const std::int32_t base = base_keyword_id(command);
  // A stored record names its command as the deck wrote it when that is
  // another command than the name of its id (commands that share a keyword
  // id, a family or an alias, are told apart; a command without a name of
  // its own is named); a longer spelling of the same name keeps the name.
  std::string name = source.given ? source.name : std::string(trim_right(command_display_name(command)));
  if (!source.given && base >= 1 && base <= 1000 && iglobal(w::error_instance) > 0 && !g_hooks.get_file_and_line) {
    std::string written = ::record_deck_name(base, iglobal(w::error_instance));
    // The includes' id serves *TRANSFORM, *INCLUDE and *INCLUDE_TRANSFORM:
    // each is named as written.
    if (!written.empty() && (name.empty() || base == 74 || written.compare(0, name.size(), name) != 0))
      name = std::move(written);
  }
  if (base == 0 && !source.given) {
    report_without_context(message_number, datum);
    return;
  }

  // Position of the report.
  std::string file;
  std::int32_t line = 0, field = 0;
  if (base >= 10000) iglobal(w::error_instance) = 1;
  const bool positioned = source.given || iglobal(w::error_instance) != 0;
  if (source.given) {
    file = source.file;
    line = source.line;
    field = iglobal(w::error_field) > 0 && source.line > 0 ? iglobal(w::error_field) : 0;
  } else if (positioned) {
    char buf[101];
    std::memset(buf, ' ', 100);
    buf[100] = '\0';
    if (g_hooks.get_file_and_line) g_hooks.get_file_and_line(base, buf, line, field);
    else ::get_file_and_line(base, buf, line, field);
    file = std::string(trim(std::string_view(buf, 100)));
    // Records that keep no source position (the deck reader stores nodes and
    // elements itself) are placed in the first deck of the run.
    if (file.empty()) {
      const auto files = db_segment(ip_file_list);
      if (files.data() && files.size() >= 200) file = std::string(trim(std::string_view(files.data(), 100)));
    }
  }
  std::string line_text;
  if (positioned) line_text = field != 0 ? cut(num8(line) + "," + num8(field), 16) : num8(line);

  // Head line.
  const bool warning = warning_flag == 1 || warning_flag == 2;
  const char* kind = warning ? "Warning" : "Error";
  std::string head;
  if (base == 30000) head = "Invalid command";
  else if (name.empty()) head = kind;
  else head = std::string(kind) + " in command *" + name;
  if (positioned) head += (line > 0 ? " at line " + line_text : std::string()) + " in file " + file;

  // A message on a field of a data line that shows no value of its own
  // echoes the value the line holds there.
  if (detail.empty() && (!warning || g_echo_warning_field) && positioned && field > 0 && base >= 1 &&
      base <= 1000 &&
      iglobal(w::message_value) == kNoNumber && !g_hooks.get_file_and_line && object_flag() == 0 &&
      iglobal(w::echo_off) != 1 && context_concealed() == 0 && iglobal(w::error_row) >= 0) {
    const std::string written =
        field_as_written(base, iglobal(w::error_instance), std::max(iglobal(w::error_row), 1), field);
    if (!written.empty()) detail = "field " + std::to_string(field) + " = " + written + " as written";
  }

  // Message with its attached number.
  std::string message(trim_right(message_text(message_number)));
  if (message_number < 0 || (message_number > kLastMessageNumber && !message_known(message_number)))
    message = " Unknown message number " + std::to_string(message_number);
  const std::int32_t attached = iglobal(w::message_value);
  if (attached != kNoNumber && attached != kExpression) {
    const std::string n = std::to_string(attached);
    if (!message.empty() && message.back() == '=') message = std::string(trim_left(message)) + n;
    else message += " (" + n + ")";
    message = cut(message, 100);
  }

  if (warning_flag != 1) {
    std::vector<std::string> lines;
    if (iglobal(w::model_check_bit0) == 0 && iglobal(w::report_continuation) != -1) {
      lines.emplace_back();
      lines.emplace_back();
    }
    lines.push_back(" " + head);
    lines.push_back(" " + std::string(trim_left(message)));
    // A detail of several lines shows each on its own.
    for (std::size_t at = 0; !detail.empty() && at <= detail.size();) {
      const std::size_t end = std::min(detail.find('\n', at), detail.size());
      lines.push_back(" " + detail.substr(at, end - at));
      at = end + 1;
    }
    if (attached == kExpression) {
      std::string_view text = g_error_data.text.raw();
      const std::size_t n = static_cast<std::size_t>(std::clamp(g_error_data.length, 0, 160));
      lines.push_back(" " + std::string(trim_right(text.substr(0, n))));
      const std::size_t caret = static_cast<std::size_t>(std::clamp(g_error_data.caret, 1, 160));
      lines.push_back(" " + std::string(caret - 1, ' ') + "^");
    }
    if (iglobal(w::include_offset) != 0) lines.push_back(" *INCLUDE offset (" + std::to_string(iglobal(w::include_offset)) + ")");
    if (message_number != 0) lines.emplace_back();
    to_screens(lines);
    if (!warning && iglobal(w::error_state) < 1) iglobal(w::error_state) = 1;
  }

  if (warning) run_summary_warning();
  std::string rec = warning ? "#W#" : "#E#";
  rec += name;
  if (positioned) {
    std::string lf = field != 0 ? line_text : fmt_i(line, 8);
    rec += "#" + file + "#" + lf + "#";
  } else {
    rec += "# # #";
  }
  rec += std::string(trim(message));
  if (!detail.empty()) {
    std::string one = detail;
    for (std::size_t at; (at = one.find('\n')) != std::string::npos;) one.replace(at, 1, "; ");
    rec += ": " + one;
  }
  rec += "#";
  record(rec);
}

void error0(std::int32_t command_id, std::int32_t instance, std::int32_t line, std::int32_t field,
            std::int32_t message_number, std::int32_t stop_flag) {
  error_code(command_id, instance, line, field);
  error(0, message_number, 0, 0);
  if (stop_flag == 1) {
    gpu_destroy();
    stop_code(1);
  }
}

void error1(std::int32_t command_id, std::int32_t instance, std::int32_t line, std::int32_t field,
            std::int32_t message_number, std::int32_t stop_flag, std::int32_t value,
            std::int32_t include_id, std::int32_t id_kind) {
  std::int32_t message = message_number;
  if (object_flag() == 0) iglobal(w::message_value) = value;
  else message = 285;
  if (include_id != 0 && id_kind != 0 && iglobal(w::report_continuation) <= 0) {
    std::int32_t off[5] = {0, 0, 0, 0, 0};
    if (g_hooks.include_id_offsets) {
      g_hooks.include_id_offsets(include_id, off);
    } else if (include_id > 0) {
      // Six words per include transform: node, element, part, material, gid offsets, ...
      const auto idat = db_segment(ip_transform_idat);
      const std::int64_t at = 6 * (static_cast<std::int64_t>(include_id) - 1);
      if (idat.data() && at + 5 <= idat.size())
        for (int k = 0; k < 5; ++k) off[k] = idat(at + 1 + k);
    }
    if (id_kind >= 1 && id_kind <= 5) iglobal(w::include_offset) = off[id_kind - 1];
  }
  error_code(command_id, instance, line, field);
  g_value_attached = true;
  error(0, message, 0, 0);
  g_value_attached = false;
  if (stop_flag == 1) {
    gpu_destroy();
    stop_code(1);
  }
}

void error2(std::int32_t command_id, std::int32_t instance, std::int32_t line, std::int32_t field,
            std::int32_t message_number, std::int32_t stop_flag, std::string_view text,
            std::int32_t caret_position, std::int32_t text_length) {
  iglobal(w::message_value) = kExpression;
  g_error_data.caret = caret_position;
  g_error_data.length = text_length;
  std::int32_t message = message_number;
  // Lines generated by objects and secret input are never shown.
  error_code(command_id, instance, line, field);
  const bool conceal = object_flag() != 0 || iglobal(w::echo_off) == 1 || context_concealed();
  if (object_flag() != 0) message = 285;
  g_error_data.text.clear();
  if (!conceal && text_length > 0) {
    std::string_view t = text.substr(0, std::min<std::size_t>(static_cast<std::size_t>(text_length), 160));
    std::string s(t);
    (void)g_error_data.text.assign(s.substr(0, std::min<std::size_t>(s.size(), 160)));
  }
  error_code(command_id, instance, line, field);
  error(0, message, 0, 0);
  if (stop_flag == 1) {
    gpu_destroy();
    stop_code(1);
  }
}

void error_list(std::int32_t message_number, const std::vector<std::string>& items) {
  const std::string message = " Error: " + std::string(trim(message_text(message_number)));
  std::vector<std::string> lines{"", message};
  for (const std::string& item : items) lines.push_back("   " + item);
  lines.emplace_back();
  to_screens(lines);
  if (iglobal(w::error_state) < 1) iglobal(w::error_state) = 1;
  for (const std::string& item : items)
    record("#E# # # #" + std::string(trim(message_text(message_number))) + " " + item + "#");
  if (items.empty()) record("#E# # # #" + std::string(trim(message_text(message_number))) + "#");
  if (iglobal(w::model_check) == 0) {
    gpu_destroy();
    stop_code(1);
  }
}

void record_deck_report(bool is_error, std::string_view file, std::uint64_t line, std::uint64_t field,
                        std::string_view message) {
  std::string text(trim(message));
  for (std::size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, "; ");
  std::string rec = is_error ? "#E##" : "#W##";
  if (file.empty() && line == 0) {
    rec += " # #";
  } else {
    rec += std::string(file) + "#";
    if (line > 0) rec += field > 0 ? std::to_string(line) + "," + std::to_string(field) : fmt_i(static_cast<std::int32_t>(std::min<std::uint64_t>(line, 99999999)), 8);
    else rec += " ";
    rec += "#";
  }
  rec += text + "#";
  if (is_error && iglobal(w::error_state) < 1) iglobal(w::error_state) = 1;
  record(rec);
}

void record_error_text(std::string_view message) {
  std::string text(trim(message));
  for (std::size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, "; ");
  if (iglobal(w::error_state) < 1) iglobal(w::error_state) = 1;
  record("#E# # # #" + text + "#");
}

void warning_list(std::int32_t message_number, const std::vector<std::string>& items) {
  const std::string text(trim(message_text(message_number)));
  std::vector<std::string> lines{"", " Warning: " + text};
  for (const std::string& item : items) lines.push_back("   " + item);
  lines.emplace_back();
  to_screens(lines);
  run_summary_warning();
  std::string rec = "#W# # # #" + text;
  for (std::size_t k = 0; k < items.size(); ++k) rec += (k == 0 ? ": " : "; ") + items[k];
  record(rec + "#");
}

void warning1(std::int32_t command_id, std::int32_t instance, std::int32_t line, std::int32_t field,
              std::int32_t message_number, std::int32_t value) {
  if (object_flag() == 0) iglobal(w::message_value) = value;
  error_code(command_id, instance, line, field);
  g_value_attached = true;
  error(0, message_number, 0, 1);
  g_value_attached = false;
}

void warning0(std::int32_t command_id, std::int32_t instance, std::int32_t line, std::int32_t field,
              std::int32_t message_number) {
  error_code(command_id, instance, line, field);
  error(0, message_number, 0, 1);
}

void warning_shown(std::int32_t command_id, std::int32_t instance, std::int32_t line, std::int32_t field,
                   std::int32_t message_number) {
  error_code(command_id, instance, line, field);
  error(0, message_number, 0, 2);
}

void warning_at_field(std::int32_t command_id, std::int32_t instance, std::int32_t line, std::int32_t field,
                      std::int32_t message_number) {
  g_echo_warning_field = true;
  warning0(command_id, instance, line, field, message_number);
  g_echo_warning_field = false;
}

}  // namespace korvane
