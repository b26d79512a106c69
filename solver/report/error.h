// Numbered errors and warnings of the solver core.
//
// The report context (command id, instance, line selector, field) lives in
// iglobal(512..515); error_code stores each non-negative argument, -1 keeps
// the stored word. Errors go to standard output, the run report (while
// iglobal(w::run_report) is set) and as a "#E#" record to the message file; warnings
// only as a "#W#" record. A fatal report destroys the GPU engine and ends
// the process through stop_code(1).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

void error_code(std::int32_t command_id, std::int32_t instance, std::int32_t line, std::int32_t field);

// The next report names its command as `name` (the keyword as the deck wrote
// it, without "*") at `line` of `file` instead of the name and position of
// its command context; the report uses it up.
void error_source(std::string_view name, std::string_view file, std::int32_t line);
// Drops a source given for a report that did not come.
void error_source_forget();

// The next report carries `text` as a line of its own under its message
// (and after the message in its record); the report uses it up. A text of
// several lines (joined by newlines) shows each line on its own.
void error_detail(std::string_view text);

// The worker. command_override replaces iglobal(w::error_keyword) when non-zero; datum is
// used by messages 100 and 102 of reports without command context;
// warning_flag 1 for a warning, 2 for a warning the screens show too, 0 for
// an error.
void error(std::int32_t command_override, std::int32_t message_number, std::int32_t datum,
           std::int32_t warning_flag);

// stop_flag 1 ends the run (exit status 1); any other value returns.
void error0(std::int32_t command_id, std::int32_t instance, std::int32_t line, std::int32_t field,
            std::int32_t message_number, std::int32_t stop_flag);

// Attaches value (iglobal(w::message_value)); include_id and id_kind (1 node, 2 element,
// 3 part, 4 material, 5 gid) select the include id offset shown (iglobal(w::include_offset)).
void error1(std::int32_t command_id, std::int32_t instance, std::int32_t line, std::int32_t field,
            std::int32_t message_number, std::int32_t stop_flag, std::int32_t value,
            std::int32_t include_id, std::int32_t id_kind);

// Attaches an expression with a caret under column caret_position (1-based).
void error2(std::int32_t command_id, std::int32_t instance, std::int32_t line, std::int32_t field,
            std::int32_t message_number, std::int32_t stop_flag, std::string_view text,
            std::int32_t caret_position, std::int32_t text_length);

// A numbered error without command context followed by one indented line per
// item (each item also a "#E#" record of the message file). Ends the run with
// exit status 1 unless this is a model check.
void error_list(std::int32_t message_number, const std::vector<std::string>& items);

// A warning with a value attached (shown as in error1); never stops.
void warning1(std::int32_t command_id, std::int32_t instance, std::int32_t line, std::int32_t field,
              std::int32_t message_number, std::int32_t value);

// Never stops.
void warning0(std::int32_t command_id, std::int32_t instance, std::int32_t line, std::int32_t field,
              std::int32_t message_number);

// A warning at a command's line that the screens show as well (the console
// and the run report, as an error with its detail is shown), recorded as a
// "#W#" record; never stops. For a finding the analyst must see at once.
void warning_shown(std::int32_t command_id, std::int32_t instance, std::int32_t line, std::int32_t field,
                   std::int32_t message_number);

// A warning on a field of a data line that shows the value the line holds
// there as written (as an error on a field does); never stops. For a value
// in a field no model reads (message 912): the run goes on without it.
void warning_at_field(std::int32_t command_id, std::int32_t instance, std::int32_t line, std::int32_t field,
                      std::int32_t message_number);

// Ends the process with exit status code after the registered clean-ups
// (run in reverse order of registration) and flushing of the report files,
// through the process end of the start-up code (stop_code_).
[[noreturn]] void stop_code(std::int32_t code);
void add_stop_cleanup(void (*fn)());

// Services of other parts of the solver that the reporter calls. Unset ones
// fall back to harmless defaults (no position file name, no offsets, object
// flag 0, no GPU engine).
struct ReporterHooks {
  // Source position of the report context for a base keyword id: file name
  // (first 100 characters of the deck file entry), line, field.
  void (*get_file_and_line)(std::int32_t keyword_id, char* file100, std::int32_t& line,
                            std::int32_t& field) = nullptr;
  // Id offsets of include include_id: node, element, part, material, gid.
  void (*include_id_offsets)(std::int32_t include_id, std::int32_t offsets[5]) = nullptr;
  // Non-zero while the keyword route reads lines that an object generated.
  std::int32_t (*object_flag)() = nullptr;
  // Non-zero when the instance of the report context came from concealed
  // (secret) input; its text is then never quoted.
  std::int32_t (*context_concealed)() = nullptr;
  // Destroys the GPU engine; nothing when none exists.
  void (*gpu_destroy)() = nullptr;
};
void set_reporter_hooks(const ReporterHooks& hooks);
const ReporterHooks& reporter_hooks();

// A report of the deck reader, already shown by it, as a record of the
// message file: "#E#" or "#W#", no command name, the file, the line (and
// field) when given, the message (its lines joined by "; ").
void record_deck_report(bool is_error, std::string_view file, std::uint64_t line, std::uint64_t field,
                        std::string_view message);

// A report without command context that the caller has already shown on
// the screen: a "#E#" record of the message file, and the run's error state.
void record_error_text(std::string_view message);

// A numbered warning without command context, with the items it names (one
// line each on the screen and in the run report, one "#W#" record); the run
// goes on.
void warning_list(std::int32_t message_number, const std::vector<std::string>& items);

// A write to a file of the run that failed (result_file.h) stops the run
// with message 15911, the file and the system's reason; nothing when none
// failed.
void stop_on_write_fault();
// The run's last writes flushed; true (with the message shown) when one
// failed, and the run must end with status 1.
bool end_with_write_check();

// While held, reports are not recorded in the message file (the run does
// not hold its output folder yet).
void hold_message_file(bool held);

// The message file ("korvane.err" in the output folder) is closed and the
// next record creates it anew. For tests and the start-up removal.
void close_message_file();

}  // namespace korvane

// The solver core calls these without qualification.
using korvane::error;
using korvane::error0;
using korvane::error1;
using korvane::error2;
using korvane::error_code;
using korvane::error_detail;
using korvane::stop_code;
using korvane::warning0;
