// Services the program installs at start-up (see run_services.h).
#include "solver/run/run_services.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "input_parser/cmd_parameter.h"
#include "input_parser/command_services.h"
#include "input_parser/error_reporter.h"
#include "io/binary_io.h"
#include "python/engine.h"
#include "solver/deck/keyword.h"
#include "solver/deck/zellib.h"
#include "solver/expr/parser.h"
#include "solver/report/ascii_output.h"
#include "solver/report/attention_log.h"
#include "solver/report/error.h"
#include "solver/report/fixed_text.h"
#include "solver/report/messages.h"
#include "solver/run/main.h"
#include "solver/store/dump.h"
#include "solver/store/globals.h"

namespace {

constexpr int kArchiveNotWritten = 520;
constexpr int kScriptModuleRefused = 15907;

// ---------------------------------------------------------------- store dump

// Packs the result archive beside the dump; a failed pack (its partial
// archive already removed) stops the run with 520, the archive and the
// reason: a run could not continue from the dump.
void archive_output(const char* folder, const char* dump_path, int32_t option) {
  // The text series as they stand at the dump, buffered rows of every open
  // unit included; an archive missing some of them is not packed.
  std::string why;
  int32_t status = korvane::flush_open_ascii_units() ? 0 : 1;
  if (status != 0) {
    why = "the text series could not be written out";
  } else {
    BinaryIO io(option);
    try {
      status = io.pack(folder ? folder : "", dump_path ? dump_path : "");
      why = io.failure();
    } catch (const std::exception& e) {
      status = 1;
      why = e.what();
    }
  }
  if (status == 0) return;
  korvane::error_list(kArchiveNotWritten, {BinaryIO::archivePath(dump_path ? dump_path : "") + ": " + why});
  korvane::stop_code(1);
}

// Restores the result archive of the dump; an archive of an earlier build,
// whose members carry no checksums, is restored with a warning.
constexpr int kArchiveUnchecked = 15913;
int32_t archive_extract(const char* folder, const char* data_path, int32_t option) {
  archive_refusal.clear();
  BinaryIO io(option);
  int32_t status = 1;
  try {
    status = io.unpack(folder ? folder : "", data_path ? data_path : "");
    archive_refusal = io.refusal();
  } catch (const std::exception& e) {
    archive_refusal = std::string("result archive: ") + e.what();
    status = 1;
  }
  if (status == 0 && io.archiveFormat() == BinaryIO::kFormatUnchecked)
    korvane::warning_list(kArchiveUnchecked, {BinaryIO::archivePath(data_path ? data_path : "")});
  return status;
}

// ------------------------------------------------------- keyword route hooks

void keyword_code_add(const char* name, const char* source) { python_code_add_(name, source); }
// A module the engine refuses stops the run at the script command's line
// (the context the keyword route has set) with the engine's message.
bool keyword_add_module(const char* name) {
  const py::RegistrationResult r = py::registerModule(name ? name : "", nullptr);
  if (r.ok) return true;
  korvane::error_detail(r.message);
  korvane::error(0, kScriptModuleRefused, 0, 0);
  korvane::stop_code(1);
  return false;
}

// Any other fatal script error: its message goes to the message file and
// the run ends as every error does.
void script_fatal(const std::string& message) {
  korvane::record_error_text("Python error: " + message);
  korvane::stop_code(1);
}

// ------------------------------------------------------- expression engine

class SandboxScriptEngine final : public ParserScriptEngine {
 public:
  int get_id(const char* name, int& id) override {
    int32_t out = 0, error = 0;
    python_engine_get_id_(name, out, error);
    if (error == 0) id = out;
    return error;
  }
  void run(int id, int count, const double* arguments, int& capacity, double* result) override {
    const int32_t fid = id, n = count;
    int32_t cap = capacity;
    python_engine_value_(fid, n, arguments, cap, result);
    capacity = cap;
  }
};

// ------------------------------------------------------------- deck reader

// The identifier ended by a NUL inside a blank-filled field of 160
// characters: a library may read it either way.
std::string identifier_field(const char* identifier) {
  std::string s(161, ' ');
  const size_t n = std::min<size_t>(std::strlen(identifier), 159);
  std::memcpy(s.data(), identifier, n);
  s[n] = '\0';
  s[160] = '\0';
  return s;
}

// The deck reader's text of a module the engine refuses: the numbered
// message the keyword route gives, then the engine's own.
std::string refused_module_text(const std::string& why) {
  return std::string(korvane::trim(korvane::message_text(kScriptModuleRefused))) + " (" +
         std::to_string(kScriptModuleRefused) + "): " + why;
}

class ProgramDeckServices final : public input_parser::DeckServices {
 public:
  bool commandNotBuilt(const std::string& name) override { return keyword::keyword_line_refused("*" + name); }
  std::pair<bool, std::string> registerModuleFile(const std::string& name) override {
    const py::RegistrationResult r = py::registerModuleFile(name);
    return {r.ok, r.ok ? r.message : refused_module_text(r.message)};
  }
  // The code block reaches the worker for the reader's own evaluations; the
  // code store takes it from the keyword route, which reads every command on
  // both routes, under the name that a continued run looks it up by.
  std::pair<bool, std::string> registerModuleCode(const std::string& name, const std::string& code) override {
    const py::RegistrationResult r = py::registerModule(name, &code);
    return {r.ok, r.ok ? r.message : refused_module_text(r.message)};
  }
  void pythonCodeAdd(const std::string& name, const std::string& code) override {
    python_code_add_(name.c_str(), code.c_str());
  }

  void objectCommands(const char* identifier, std::uint32_t calibration, std::uint32_t revision,
                      TextCallback text_cb, void* user, BinaryCallback binary_cb, std::uint64_t reserved,
                      const double* unit_scale, std::uint32_t n_params, const char* params,
                      std::int32_t* status) override {
    zellib::ensure_object_library();
    const auto cal = static_cast<int32_t>(calibration);
    const auto rev = static_cast<int32_t>(revision);
    const auto n = static_cast<int32_t>(n_params);
    const std::string id = identifier_field(identifier);
    // The library receives the address of the unit scale vector.
    zel_object_commands_(id.data(), &cal, &rev, text_cb, user, binary_cb, &reserved,
                         reinterpret_cast<const char*>(unit_scale), &n, params, status);
  }

  void materialObjectCommands(const char* identifier, std::uint32_t calibration, std::uint32_t revision,
                              std::uint32_t material_id, std::int32_t* block_base, std::int32_t* length,
                              char* buffer, std::int32_t* secret, char* unit_name, std::uint32_t n_params,
                              const char* params, std::int32_t* status) override {
    zellib::ensure_object_library();
    const auto cal = static_cast<int32_t>(calibration);
    const auto rev = static_cast<int32_t>(revision);
    const auto mid = static_cast<int32_t>(material_id);
    const auto n = static_cast<int32_t>(n_params);
    const std::string id = identifier_field(identifier);
    zel_material_object_commands_(id.data(), &cal, &rev, &mid, block_base, length, buffer, secret, unit_name, &n,
                                  params, status);
  }
};

}  // namespace

void install_run_services() {
  dump_services d;
  d.archive_output = archive_output;
  d.python_code_restore = python_code_restore_;
  d.python_engine_add_module = python_engine_add_module_;
  d.python_engine_get_id = python_engine_get_id_;
  d.attention_create_log = attention_create_log;
  d.attention_add_string = attention_add_string;
  d.attention_push_log = attention_push_log;
  set_dump_services(d);
  archive_extractor = archive_extract;

  keyword::ScriptHooks hooks;
  hooks.python_code_add = keyword_code_add;
  hooks.python_engine_add_module = keyword_add_module;
  keyword::set_script_hooks(hooks);

  static SandboxScriptEngine engine;
  parser_set_script_engine(&engine);
  py::set_call_context_hook(parser_active_function_text);
  py::set_fatal_hook(script_fatal);

  static ProgramDeckServices deck_services;
  input_parser::installDeckServices(&deck_services);

  // The deck reader's reports go to the message file as well, and a deck it
  // refuses ends the run as every other error does: the run summary on the
  // screen and in the run report, status 1.
  input_parser::ReportSink sink;
  sink.record = [](bool is_error, const std::string& source, uint64_t line, uint64_t field,
                   const std::string& message) { korvane::record_deck_report(is_error, source, line, field, message); };
  sink.stop = [] { korvane::stop_code(1); };
  input_parser::setReportSink(sink);

  // *PARAMETER values of the form module.function(arguments).
  input_parser::Parameter::setScriptCall([](const std::string& function, const std::vector<double>& args,
                                            input_parser::ScriptValue& value, std::string& error) {
    const py::EvaluationResult r = py::evaluate(function, args);
    if (!r.ok) {
      error = r.message;
      return false;
    }
    value.isList = r.is_list;
    value.values = r.values;
    return true;
  });
}
