/*
 * Runs script functions for the solver, either in a separate sandboxed worker process (mode 1) or
 * in an interpreter inside this process (mode 2), and refuses to run them in mode 0. One shared
 * engine object holds the mode, the loaded modules, the function ids and the stored code, and
 * creating the engine resets it. A module has to be registered before its functions can run. Calls
 * come in by "module.function" name through evaluate, which returns failures as messages, or by
 * numeric id through python_engine_execute, which ends the program on failure. Both routes, like
 * registration, finish by checking whether the script wrote past a file bound.
 */
#include "python/engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "python/emb.h"
#include "python/python_reader.h"
#include "python/python_sandbox.h"
#include "python/worker_client.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/messages.h"

namespace py {

namespace fs = std::filesystem;

namespace {

// Bound on one argument list. execute_now compares counts as unsigned, so a negative count fails
// the same test as one that is too large.
constexpr std::uint32_t kMaxArguments = 262144;

// State of one engine lifetime. Creation and destruction both replace the whole object, so
// anything that must outlive them has to be kept outside it.
struct Engine {
  // 0 refuses scripts, 1 uses the sandboxed worker, 2 uses the in-process interpreter.
  int32_t python_mode = 0;
  bool created = false;
  // In mode 2 this means that the readers in the list have all been initialized, which lets later
  // calls skip that loop; in mode 1 it is set once a module has loaded.
  bool initialized = false;
  // The index in this list is the id given to callers. Entries are only appended, so an id stays
  // valid until the engine is reset; removing or sorting entries would redirect calls.
  std::vector<std::string> python_functions;
  std::vector<std::string> illegal_names;
  std::vector<std::pair<std::string, std::string>> python_code;
  std::string executable, outputf, modules = "pymodules", pylibs = "pylibs";
  std::string sandbox_root, sandbox_output;
  std::vector<std::string> sandbox_runtime_paths;
  std::string worker_current_directory;
  std::vector<std::string> worker_modules;
  std::unique_ptr<WorkerProcess> worker;
  std::vector<std::unique_ptr<PythonReader>> python;  // unrestricted mode, one per module
};

// Built on first use, so it does not depend on the initialization order of other globals.
Engine& engine() {
  static Engine e;
  return e;
}

std::string (*g_call_context)() = nullptr;
void (*g_fatal_hook)(const std::string&) = nullptr;

// "The sandboxed script worker ended during a call".
constexpr int32_t kWorkerEnded = 16261;

// Kept apart from the engine, which creation resets: the command line sets
// it before the engine exists.
int g_call_time_limit = kDefaultCallTimeLimit;

// The registered text of message 890, without its blank fill.
std::string time_limit_text() {
  std::string t = korvane::message_text(890);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  while (!t.empty() && t.front() == ' ') t.erase(t.begin());
  return t;
}

std::string limit_detail() {
  return "limit " + std::to_string(g_call_time_limit) +
         " s of wall-clock time; raise it with the command-line option --python-time-limit <seconds>";
}

const char* kDisabled = "Python scripting is disabled (--python-mode disabled)";

// A script that wrote past the bounds of deck-code files stops the run once
// its call has returned, with the bound and the option that raises it.
std::string g_calling;  // the module or function deck code runs in

// A message number of 0 means that no bound was passed. Otherwise stdout is flushed first, so that
// what the script printed appears ahead of the error.
void stop_past_write_bound(const std::string& what) {
  const emb::WriteBoundPassed p = emb::take_write_bound_passed();
  if (p.message == 0) return;
  std::fflush(stdout);
  korvane::error_list(p.message, {what, p.detail});
  korvane::stop_code(1);
}

// Accepts ASCII letters, digits and underscore, with no digit in front: "a_1" passes, "1a" and the
// empty string fail. Comparing characters directly keeps the result independent of the locale.
bool identifier(const std::string& s) {
  if (s.empty()) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// Starts the worker on the first registration; afterwards reports success.
std::string start_worker() {
  Engine& e = engine();
  if (!e.sandbox_root.empty()) return std::string();
  pysandbox::WorkerSandboxConfig config;
  std::string error;
  if (!pysandbox::buildWorkerSandboxConfig(e.worker_current_directory, e.outputf, e.executable, config, error))
    return error;
  // front() needs at least one entry, so a successful configuration must supply a runtime path.
  // Only this first one is kept for the worker.
  const fs::path runtime = config.runtime_paths.front();
  e.executable = config.executable.string();
  e.outputf = config.output.string();
  e.sandbox_root = config.root.string();
  // From here on relative module paths are taken from the sandbox root, no longer from the working
  // directory given at creation.
  e.worker_current_directory = config.root.string();
  e.sandbox_output = config.output.string();
  e.sandbox_runtime_paths = {runtime.string()};
  // Script files go to the output folder, each at most 1 MiB.
  if (!emb::set_output_folder(e.sandbox_output, true)) return "failed to open the sandbox output directory safely";
  // Installed script modules keep their names.
  std::error_code ec;
  const fs::path installed = config.executable.parent_path() / e.modules;
  if (fs::is_directory(installed, ec)) {
    // The error_code overloads keep the walk from throwing; an error simply ends it, and the names
    // gathered so far remain.
    for (auto it = fs::recursive_directory_iterator(installed, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const std::string n = it->path().filename().string();
      // Leaves out names such as __pycache__ and compiled files. The walk still descends into a
      // skipped folder, so the second test is needed for the .pyc files inside it.
      if (n.rfind("__", 0) == 0 || (n.size() >= 4 && n.compare(n.size() - 4, 4, ".pyc") == 0)) continue;
      e.illegal_names.push_back(n);
    }
  }
  const fs::path worker = runtime / "python-worker";
  if (!fs::is_regular_file(worker, ec))
    return "dedicated sandboxed Python worker is missing from the trusted engine installation directory";
  // Resolves symbolic links, so that the parent test below sees where the program really lies. A
  // link in the runtime folder that points elsewhere is refused.
  const fs::path cworker = fs::canonical(worker, ec);
  if (ec) return "could not resolve the dedicated sandboxed Python worker from the trusted engine installation directory";
  if (cworker.parent_path() != runtime)
    return "dedicated sandboxed Python worker resolves outside the trusted engine installation directory";
  WorkerLayout layout;
  layout.worker = cworker.string();
  layout.executable = e.executable;
  layout.output = e.sandbox_output;
  layout.working = e.sandbox_root;
  layout.runtime = e.sandbox_runtime_paths;
  e.worker = std::make_unique<WorkerProcess>();
  // The limit is handed over here, before the start. set_call_time_limit only changes the global
  // value, so it has to be called before the first registration to reach the worker.
  e.worker->setCallTimeLimit(g_call_time_limit);
  const WorkerStartResult st = e.worker->start(layout);
  return st.ok ? std::string() : st.error;
}

// Runs at normal process exit, including the std::exit in fatal_python_error. After
// python_engine_destroy_ the worker pointer is null and nothing is left to do.
void close_worker_at_exit() {
  Engine& e = engine();
  if (e.worker) e.worker->closeWorker();
}

// A function that gives no number (None, or a value of another type) where
// its caller needs one: refused like a text, naming the function.
constexpr const char* kReturnedNone = "Python function must return a number or numeric list, not None: ";

// Copies a result into the caller's buffer. On entry capacity is the room in results, on return
// the number of values written: a list of 3 with capacity 5 leaves capacity at 3, a scalar leaves
// it at 1.
void hand_over(int32_t kind, const double* values, std::size_t count, int32_t& capacity, double* results,
               const std::string& name, bool value_needed) {
  // A capacity of -1 means that the caller wants no result. This comes before the type tests, so
  // any return kind is accepted then, even with value_needed set.
  if (capacity == -1) return;
  if (value_needed && kind == 7) fatal_python_error(kReturnedNone + name);
  if (value_needed && kind != 1 && kind != 2 && kind != 4)
    fatal_python_error("Python function must return a number or numeric list: " + name);
  if (capacity < -1) fatal_python_error("invalid Python return capacity");
  if (kind == 4) {
    // The cast is sound because negative capacities have been refused above. An empty list fits
    // any capacity and sets it to 0.
    if (count > static_cast<std::size_t>(capacity)) fatal_python_error("Python return list exceeds the caller capacity");
    for (std::size_t i = 0; i < count; ++i) results[i] = values[i];
    capacity = static_cast<int32_t>(count);
    return;
  }
  if (capacity == 0) fatal_python_error("Python return value exceeds the caller capacity");
  // Without value_needed, a function that returned None, a text or a list of ints arrives here and
  // counts as 0.0.
  results[0] = (kind == 1 || kind == 2) && count > 0 ? values[0] : 0.0;
  capacity = 1;
}

// Initialises every in-process module in registration order; the first
// failure gives the message.
RegistrationResult initialize_unrestricted_modules() {
  Engine& e = engine();
  RegistrationResult r;
  r.ok = true;
  // Other modes have no readers to prepare and report success. After a failure initialized stays
  // false, so the next call goes through the list again from the first reader.
  if (e.python_mode != 2 || e.initialized) return r;
  for (auto& reader : e.python) {
    const int kind = reader->initialize();
    if (kind != 0) {
      r.ok = false;
      r.message = pythonErrorMessage(kind, reader->getModuleName(), reader->getLastError());
      return r;
    }
  }
  e.initialized = true;
  return r;
}

// The engine owns the reader. Growth of the list does not move it, but the pointer ends with the
// removal of that module or a reset of the engine.
PythonReader* find_reader(const std::string& module) {
  for (auto& reader : engine().python)
    if (reader->getModuleName() == module) return reader.get();
  return nullptr;
}

RegistrationResult register_in_process(const std::string& name, const std::string* code, const std::string& module) {
  Engine& e = engine();
  RegistrationResult r;
  r.ok = true;
  // The first registration of a module name wins: a second one reports success and its code is not
  // looked at.
  if (find_reader(module)) return r;
  // The reader joins the list before it is initialized, because the first registration relies on
  // initialize_unrestricted_modules finding it there.
  e.python.push_back(std::make_unique<PythonReader>(name, code, e.executable, e.outputf, e.modules, e.pylibs));
  PythonReader& reader = *e.python.back();
  // Deck code never imports anything but korvane; say which lines went.
  for (const auto& line : reader.filteredLines())
    std::printf(" Python warning: deck code of module %s: import removed (only korvane can be imported), %s\n",
                module.c_str(), line.c_str());
  std::fflush(stdout);
  // Once the earlier modules are up, only the new one needs initializing; otherwise the whole list
  // is run through.
  if (e.initialized) {
    const int kind = reader.initialize();
    if (kind != 0) {
      r.ok = false;
      r.message = pythonErrorMessage(kind, module, reader.getLastError());
    }
  } else {
    r = initialize_unrestricted_modules();
  }
  if (!r.ok) {
    // The interpreter and the modules registered before stay as they are;
    // only the failed module goes.
    e.python.pop_back();
    // With no module left the flag is cleared, so the next registration takes the full
    // initialization path again.
    e.initialized = !e.python.empty();
  }
  return r;
}

}  // namespace

void set_call_time_limit(int seconds) { g_call_time_limit = seconds; }
int call_time_limit() { return g_call_time_limit; }

std::string timeLimitMessage(const std::string& what) { return time_limit_text() + ": " + what + ", " + limit_detail(); }

// A text from the interpreter takes precedence over the table. Otherwise kind 2 with name "m.f"
// gives "Python function is not available: m.f", and a kind outside 1 to 7 falls back to entry 0.
// A new kind needs both a table entry and a wider range test.
std::string pythonErrorMessage(int kind, const std::string& name, const std::string& last_error) {
  if (!last_error.empty()) return last_error;
  static const char* const texts[] = {
      "Python operation failed: ",
      "Python module is not available: ",
      "Python function is not available: ",
      "Could not convert arguments for Python function: ",
      "Python argument count does not match function: ",
      "Python function call failed: ",
      "Failed to finalize Python while registering module: ",
      "Python module name is reserved: ",
  };
  return std::string(kind >= 1 && kind <= 7 ? texts[kind] : texts[0]) + name;
}

void set_call_context_hook(std::string (*hook)()) { g_call_context = hook; }
void set_fatal_hook(void (*hook)(const std::string& message)) { g_fatal_hook = hook; }

void fatal_python_error(const std::string& message) {
  // A script that failed on a refused write past the bounds: the bound is
  // the cause the run gives.
  stop_past_write_bound(g_calling);
  std::fflush(stdout);
  std::fprintf(stderr, " Python error: %s\n", message.c_str());
  std::fflush(stderr);
  // The hook is removed before it is called, so a fatal error raised inside it goes straight to
  // the exit instead of entering it again. If the hook returns, the process still ends with status
  // 1.
  if (void (*hook)(const std::string&) = std::exchange(g_fatal_hook, nullptr)) hook(message);
  std::exit(1);
}

// An empty result stands for "no stored code", which is how register_module and python_code_add_
// read it.
std::string python_code_search(const std::string& name) {
  for (const auto& [n, c] : engine().python_code)
    if (n == name) return c;
  return std::string();
}

namespace {

// Finds the module's source, checks its path and name, then loads it by the way the mode asks for.
// Failures come back as a message with ok false; the caller decides whether they end the run.
RegistrationResult register_module(const std::string& name, const std::string* code) {
  Engine& e = engine();
  RegistrationResult r;
  if (!e.created) {
    r.message = "Python engine has not been initialized";
    return r;
  }
  if (e.python_mode == 0) {
    r.message = kDisabled;
    return r;
  }
  if (e.python_mode == 1) {
    // The worker starts with the first registration, so a run that registers no module does not
    // launch one.
    const std::string err = start_worker();
    if (!err.empty()) {
      r.message = err;
      return r;
    }
  }
  if (name.empty()) {
    r.message = "Python module filename is empty";
    return r;
  }
  std::string source = code ? *code : python_code_search(name);
  // Code passed by the caller counts even if its text is empty. Code from the store counts only if
  // it is not empty; without either, the name must lead to a file.
  const bool has_code = code != nullptr || !source.empty();
  fs::path module_path(name);
  if (e.python_mode == 2) {
    std::error_code ec;
    if (!has_code && !fs::exists(module_path, ec)) {
      // A missing file leaves ec clear, so a set ec means that the path could not be examined, for
      // example for lack of permission.
      r.message = ec ? "Could not inspect Python module '" + name + "': " + ec.message()
                     : "Could not find Python module: " + name;
      return r;
    }
  } else {
    if (!module_path.is_absolute()) module_path = fs::path(e.worker_current_directory) / module_path;
    // The last argument is true only when the module has to be read from a file. Everything after
    // this uses the resolved path, not the name as given.
    const pysandbox::ResolvedPath rp = pysandbox::resolvePath(e.sandbox_root, module_path.string(),
                                                              pysandbox::RequiredPathType::RegularFile, !has_code);
    if (!rp.ok) {
      r.message = rp.error;
      return r;
    }
    module_path = rp.path;
  }
  // A module file is an input of the run: nothing the run writes replaces
  // it, not the module's own code either.
  if (!has_code) korvane::register_input_deck(module_path.string());
  // The name is treated as a path even when the code was supplied: "dir/load.py" registers module
  // "load". Two files with the same stem therefore count as the same module.
  const std::string module = module_path.stem().string();
  if (!identifier(module)) {
    r.message = "Invalid Python module name: " + module;
    return r;
  }
  for (const auto& n : e.illegal_names)
    if (n == module) {
      r.message = "A built-in Python module already uses the name: " + module;
      return r;
    }
  if (e.python_mode == 2) return register_in_process(name, has_code ? &source : nullptr, module);
  // A module the worker already holds is not sent again; its first definition stays in force.
  for (const auto& m : e.worker_modules)
    if (m == module) {
      r.ok = true;
      return r;
    }
  const WorkerResponse resp = e.worker->registerModule(module_path.string(), has_code ? &source : nullptr);
  if (resp.timed_out) {
    r.message = timeLimitMessage("loading module " + module);
    return r;
  }
  if (resp.status != 0) {
    r.message = resp.message.empty() ? "Failed to add Python module to sandboxed worker" : resp.message;
    return r;
  }
  // Recorded only after a successful load, so a module that failed can be registered again and
  // evaluate_now does not take it for known.
  e.worker_modules.push_back(module);
  e.initialized = true;
  r.ok = true;
  return r;
}

}  // namespace

RegistrationResult registerModule(const std::string& name, const std::string* code) {
  // Set before the work starts, because a fatal error during loading uses it to name what was
  // running.
  g_calling = "module " + name;
  const RegistrationResult r = register_module(name, code);
  stop_past_write_bound("module " + name);
  return r;
}

RegistrationResult registerModuleFile(const std::string& name) { return registerModule(name, nullptr); }

RegistrationResult registerModuleCode(const std::string& name, const std::string& code) {
  RegistrationResult r = registerModule(name, &code);
  // Only code that loaded is stored, so the records collected from the store later do not gain a
  // module that failed here.
  if (r.ok) python_code_add_(name.c_str(), code.c_str());
  return r;
}

namespace {

EvaluationResult evaluate_now(const std::string& name, const std::vector<double>& arguments) {
  Engine& e = engine();
  EvaluationResult r;
  if (!e.created) {
    r.message = "Python engine has not been initialized";
    return r;
  }
  if (e.python_mode == 0) {
    r.message = kDisabled;
    return r;
  }
  const std::size_t dot = name.find('.');
  // Exactly one dot is required: "m.f" passes, while "f" and "a.b.f" are refused.
  if (dot == std::string::npos || name.find('.', dot + 1) != std::string::npos) {
    r.message = "Python function must use module.function syntax: " + name;
    return r;
  }
  const std::string module = name.substr(0, dot), function = name.substr(dot + 1);
  if (!identifier(module) || !identifier(function)) {
    r.message = "Invalid Python function name: " + name;
    return r;
  }
  if (e.python_mode == 2) {
    const RegistrationResult init = initialize_unrestricted_modules();
    if (!init.ok) {
      r.message = init.message;
      return r;
    }
    PythonReader* reader = find_reader(module);
    if (!reader) {
      r.message = "Python module must be defined before use: " + module;
      return r;
    }
    int32_t kind = 0;
    const int err = reader->execute(function.c_str(), 0, nullptr, static_cast<int32_t>(arguments.size()),
                                    arguments.data(), kind);
    if (err != 0) {
      r.message = pythonErrorMessage(err, name, reader->getLastError());
      return r;
    }
    if (kind == 1 || kind == 2) {
      r.values = {reader->getValueDouble()};
    } else if (kind == 4) {
      r.values = reader->getListDouble();
      r.is_list = true;
    } else if (kind == 7) {
      r.message = kReturnedNone + name;
      return r;
    } else {
      r.message = "Python function must return a number or numeric list: " + name;
      return r;
    }
    if (reader->sandboxMode()) {
      const int p = reader->printRestricted();
      if (p != 0) {
        // The values were filled in above. They are cleared so that a failed call does not hand
        // back a usable-looking result.
        r.values.clear();
        r.is_list = false;
        r.message = pythonErrorMessage(p, name, reader->getLastError());
        return r;
      }
    }
    r.ok = true;
    return r;
  }
  if (arguments.size() > kMaxArguments) {
    r.message = "Python argument count exceeds the sandbox IPC limit";
    return r;
  }
  bool known = false;
  for (const auto& m : e.worker_modules) known = known || m == module;
  if (!known || !e.worker) {
    r.message = "Python module must be defined before use: " + module;
    return r;
  }
  const WorkerResponse resp = e.worker->execute(module, function, arguments);
  if (resp.timed_out) {
    r.message = timeLimitMessage("function " + name);
    return r;
  }
  if (resp.status != 0) {
    // Without a text from the worker, the status is used as a failure kind for the message table.
    r.message = resp.message.empty() ? pythonErrorMessage(resp.status, name, "") : resp.message;
    return r;
  }
  // On success the message holds what the script printed, which is passed on to the program's own
  // output.
  if (!resp.message.empty()) {
    std::fputs(resp.message.c_str(), stdout);
    std::fflush(stdout);
  }
  if (resp.kind == 1 || resp.kind == 2) {
    // Guards the access to the first element below.
    if (resp.values.empty()) {
      r.message = "Python scalar function returned no value: " + name;
      return r;
    }
    r.values = {resp.values[0]};
  } else if (resp.kind == 4) {
    r.values = resp.values;
    r.is_list = true;
  } else if (resp.kind == 7) {
    r.message = kReturnedNone + name;
    return r;
  } else {
    r.message = "Python function must return a number or numeric list: " + name;
    return r;
  }
  r.ok = true;
  return r;
}

}  // namespace

EvaluationResult evaluate(const std::string& name, const std::vector<double>& arguments) {
  g_calling = "function " + name;
  EvaluationResult r = evaluate_now(name, arguments);
  stop_past_write_bound("function " + name);
  return r;
}

}  // namespace py

using py::engine;
namespace fs = std::filesystem;

extern "C" void python_engine_create_confined_(const char* program_path, const char* output_folder,
                                               const char* working_directory, const int32_t* mode) {
  // The unsigned cast lets one comparison refuse negative modes too: -1 becomes 4294967295.
  if (!mode || static_cast<std::uint32_t>(*mode) > 2) py::fatal_python_error("invalid Python execution mode");
  try {
    std::locale probe("");
    (void)probe;
  } catch (...) {
  }
  // LC_ALL overrides LANG and the other LC_ variables, so a locale taken from the environment
  // after this point is the C locale, with a dot as decimal point.
  setenv("LC_ALL", "C", 1);
  try {
    std::locale probe("");
    (void)probe;
  } catch (const std::exception& ex) {
    std::printf("Setting locale failed: %s\n", ex.what());
  }
  auto& e = engine();
  // A second creation starts from nothing: earlier ids, stored code and modules are gone, and
  // callers must ask for their ids again.
  e = py::Engine{};
  e.executable = program_path ? program_path : "";
  e.outputf = output_folder ? output_folder : "";
  e.python_mode = *mode;
  e.illegal_names = {"test"};
  e.worker_current_directory = working_directory ? working_directory : "";
  // In process, scripts use the output folder (the current folder when none
  // is given) without a size limit; the worker gets it at its start.
  if (e.python_mode != 1) {
    std::string folder = e.outputf;
    std::error_code ec;
    if (folder.empty()) {
      // If the current folder cannot be resolved, the folder is passed on empty.
      const fs::path cwd = fs::canonical(fs::current_path(ec), ec);
      if (!ec) folder = cwd.string();
    }
    emb::set_output_folder(folder, false);
  }
  e.created = true;
  // Script access to solver data stays closed until python_engine_solver_data_ready_ is called.
  emb::set_solver_data_ready(false);
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    // Registered once, however often the engine is created. The engine object was built above,
    // before this registration, so the handler runs ahead of its destruction and can still reach
    // the worker.
    std::atexit(py::close_worker_at_exit);
  }
}

extern "C" void python_engine_solver_data_ready_() { emb::set_solver_data_ready(true); }

extern "C" void python_engine_destroy_() {
  auto& e = engine();
  if (e.worker) e.worker->closeWorker();
  // The readers are destroyed before the interpreter is finalized, so their destructors run while
  // it is still up.
  e.python.clear();
  // One interpreter for the run: it stops with the engine.
  py::finalizeInterpreter();
  emb::set_output_folder("", false);
  emb::set_solver_data_ready(false);
  e = py::Engine{};
}

// Gives each distinct name one id: "m.f" gets 0, "m.g" gets 1, and "m.f" again gets 0. Only the
// form of the name is checked, not whether the module or function exists. On error id is left
// unchanged.
extern "C" void python_engine_get_id_(const char* name, int32_t& id, int32_t& error) {
  const std::string n = name ? name : "";
  const std::size_t dot = n.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == n.size() || n.find('.', dot + 1) != std::string::npos ||
      !py::identifier(n.substr(0, dot)) || !py::identifier(n.substr(dot + 1))) {
    error = 1;
    return;
  }
  error = 0;
  auto& f = engine().python_functions;
  for (std::size_t i = 0; i < f.size(); ++i)
    if (f[i] == n) {
      id = static_cast<int32_t>(i);
      return;
    }
  f.push_back(n);
  id = static_cast<int32_t>(f.size() - 1);
}

namespace py {

namespace {

// Runs one call by id and writes its result through hand_over. There is no error return: apart
// from a nested call, each failure found here ends the program.
void execute_now(int32_t id, int32_t int_count, const int32_t* ints, int32_t real_count, const double* reals,
                 int32_t& capacity, double* results, bool value_needed) {
  Engine& e = engine();
  if (e.python_mode == 0) fatal_python_error(kDisabled);
  if (static_cast<std::uint32_t>(int_count) > kMaxArguments || static_cast<std::uint32_t>(real_count) > kMaxArguments ||
      (int_count > 0 && !ints) || (real_count > 0 && !reals))
    fatal_python_error("invalid Python arguments");
  if (e.python_mode == 2) {
    const RegistrationResult init = initialize_unrestricted_modules();
    if (!init.ok) fatal_python_error(init.message);
  }
  if (id < 0 || static_cast<std::size_t>(id) >= e.python_functions.size())
    fatal_python_error("invalid Python function identifier");
  if (emb::serving_callback()) {
    // A curve asked for by a script calls a script function: the script is
    // still running, so the request fails instead.
    emb::note_reentry();
    // The nested call yields a single 0.0 where the caller left room. With capacity 0 or -1
    // nothing is written and capacity stays as it was.
    if (capacity > 0) results[0] = 0.0;
    if (capacity > 0) capacity = 1;
    return;
  }
  const std::string& name = e.python_functions[static_cast<std::size_t>(id)];
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos) fatal_python_error("Python function must use module.function syntax");
  if (e.python_mode == 2) {
    PythonReader* reader = find_reader(name.substr(0, dot));
    if (!reader) {
      std::fflush(stdout);
      std::fprintf(stderr, " Error, couldn't find python module: %s\n", name.substr(0, dot).c_str());
      std::exit(1);
    }
    // Points into the stored name just past the dot: for "m.f" the dot is at 1, so this is "f". No
    // copy is made, so the name list must not change during the call.
    const char* function = name.c_str() + dot + 1;
    int32_t kind = 0;
    const int err = reader->execute(function, int_count, ints, real_count, reals, kind);
    // Kind 1 concerns the module, so the message names only the part before the dot; other kinds
    // are reported by the reader with the function name.
    if (err == 1) fatal_python_error(pythonErrorMessage(err, name.substr(0, dot), reader->getLastError()));
    if (err != 0) {
      // Checked first, so that a refused write is given as the cause rather than the script error
      // that followed from it.
      stop_past_write_bound(g_calling);
      reader->throwError(err, function);
    }
    const double value = reader->getValueDouble();
    const std::vector<double>& list = reader->getListDouble();
    if (kind == 4) hand_over(kind, list.data(), list.size(), capacity, results, name, value_needed);
    else hand_over(kind, &value, 1, capacity, results, name, value_needed);
    if (reader->sandboxMode()) {
      const int p = reader->printRestricted();
      if (p != 0) {
        stop_past_write_bound(g_calling);
        reader->throwError(p, function);
      }
    }
    return;
  }
  const std::vector<double> args(reals, reals + real_count);
  WorkerResponse resp;
  if (!e.worker) {
    // Fills in a failed response, so a missing worker goes through the same error path as a failed
    // call. The ended text stays empty, which skips the report on how a worker ended.
    resp.status = 5;
    resp.message = "sandboxed Python worker is not running";
  } else {
    resp = e.worker->execute(name.substr(0, dot), name.substr(dot + 1), args);
  }
  if (resp.timed_out) {
    std::fflush(stdout);
    korvane::error_list(890, {"function " + name, limit_detail()});
    fatal_python_error(timeLimitMessage("function " + name));
  }
  if (resp.status != 0 && !resp.ended.empty()) {
    // The worker is gone (os._exit, a crash): the call, where the deck made
    // it, and how the worker ended.
    std::fflush(stdout);
    std::vector<std::string> items{"function " + name};
    const std::string context = g_call_context ? g_call_context() : std::string();
    if (!context.empty()) items.push_back("called by " + context);
    items.push_back("the worker ended with " + resp.ended);
    korvane::error_list(kWorkerEnded, items);
  }
  if (resp.status != 0) fatal_python_error(resp.message.empty() ? "sandboxed Python execution failed" : resp.message);
  if (!resp.message.empty()) {
    std::fputs(resp.message.c_str(), stdout);
    std::fflush(stdout);
  }
  hand_over(resp.kind, resp.values.data(), resp.values.size(), capacity, results, name, value_needed);
}

}  // namespace

void python_engine_execute(int32_t id, int32_t int_count, const int32_t* ints, int32_t real_count,
                           const double* reals, int32_t& capacity, double* results, bool value_needed) {
  const std::vector<std::string>& f = engine().python_functions;
  // An id outside the list gives an empty name here; execute_now then refuses it with its own
  // message.
  g_calling = "function " + (id >= 0 && static_cast<std::size_t>(id) < f.size() ? f[static_cast<std::size_t>(id)] : std::string());
  execute_now(id, int_count, ints, real_count, reals, capacity, results, value_needed);
  stop_past_write_bound(g_calling);
}

}  // namespace py

extern "C" void python_engine_run_(const int32_t& id, const int32_t& count, const double* arguments,
                                   int32_t& capacity, double* results) {
  py::python_engine_execute(id, 0, nullptr, count, arguments, capacity, results);
}

extern "C" void python_engine_value_(const int32_t& id, const int32_t& count, const double* arguments,
                                     int32_t& capacity, double* results) {
  py::python_engine_execute(id, 0, nullptr, count, arguments, capacity, results, true);
}

extern "C" void python_engine_add_module_(const char* name) {
  // A null name becomes an empty one, which registration refuses, so it ends the program like
  // other failed registrations.
  const py::RegistrationResult r = py::registerModule(name ? name : "", nullptr);
  if (!r.ok) py::fatal_python_error(r.message);
}

extern "C" void python_code_add_(const char* name, const char* code) {
  if (!name || !code) throw std::invalid_argument("python_code_add_: null name or code");
  const std::string n = name;
  // The first code stored under a name stays. Restoring records into a store that already has that
  // name does not replace its code.
  if (!py::python_code_search(n).empty()) return;
  engine().python_code.emplace_back(n, code);
}

extern "C" void python_code_get_size_(int32_t& count, int32_t& size) {
  const auto& code = engine().python_code;
  count = static_cast<int32_t>(code.size());
  // 257 is the 256-byte name slot plus the closing NUL, so a code of 100 characters adds 357. size
  // is added to, not set, so the caller must give it a starting value; count is overwritten.
  for (const auto& [name, text] : code) size += static_cast<int32_t>(text.size() + 257);
}

// Needs a buffer as large as the record lengths added up by python_code_get_size_, and one
// position per entry. Codes of 10 and 20 characters start at 0 and 267 and take 544 bytes
// together.
extern "C" void python_code_collect_(char* buffer, int32_t* positions) {
  int64_t offset = 0;
  std::size_t k = 0;
  for (const auto& [name, text] : engine().python_code) {
    positions[k++] = static_cast<int32_t>(offset);
    char* rec = buffer + offset;
    std::memset(rec, 0, 256);
    // Cutting the name at 255 characters keeps the last byte of the cleared slot as a NUL, which
    // the restore depends on to read the name as a C string. Longer names come back shortened.
    std::memcpy(rec, name.data(), std::min<std::size_t>(name.size(), 255));
    std::memcpy(rec + 256, text.data(), text.size());
    rec[256 + text.size()] = '\0';
    offset += static_cast<int64_t>(text.size()) + 257;
  }
}

// Reads each name and code up to its NUL and adds them to the store only. Nothing is loaded here:
// a later registration under the same name finds the code and uses it instead of a file.
extern "C" void python_code_restore_(const char* buffer, const int32_t* positions, int32_t count) {
  for (int32_t k = 0; k < count; ++k) {
    const char* rec = buffer + positions[k];
    python_code_add_(rec, rec + 256);
  }
}
