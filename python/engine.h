#pragma once

// The script engine: scripting mode, function ids, the script code store and
// module registration. Scripts run in the sandboxed worker, or in the
// in-process interpreter when the command line asks for it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace py {

struct RegistrationResult {
  bool ok = false;
  std::string message;
};

struct EvaluationResult {
  bool ok = false;
  std::string message;
  bool is_list = false;
  std::vector<double> values;
};

// Wall-clock bound of one sandboxed script call or module load, in seconds
// (the command line's --python-time-limit; 60 unless it says otherwise).
inline constexpr int kDefaultCallTimeLimit = 60;
inline constexpr int kMaxCallTimeLimit = 86400;
void set_call_time_limit(int seconds);
int call_time_limit();
// The text of a call stopped by that bound: what ran, the limit and the
// option that raises it.
std::string timeLimitMessage(const std::string& what);

// The deck's view of a script call under way (the deck function that made
// it, with its line), for the report of a worker that ended during it;
// none by default.
void set_call_context_hook(std::string (*hook)());
// What the program does with a fatal script error after it is shown (its
// message file, its own end of the run); without a hook the process ends
// with status 1.
void set_fatal_hook(void (*hook)(const std::string& message));

// Texts of the engine's failure kinds (1 to 7) followed by the name.
std::string pythonErrorMessage(int kind, const std::string& name, const std::string& last_error);
[[noreturn]] void fatal_python_error(const std::string& message);

RegistrationResult registerModule(const std::string& name, const std::string* code);
RegistrationResult registerModuleFile(const std::string& name);
RegistrationResult registerModuleCode(const std::string& name, const std::string& code);
EvaluationResult evaluate(const std::string& name, const std::vector<double>& arguments);
std::string python_code_search(const std::string& name);
// A call with integer arguments (handed to the function ahead of the reals;
// the worker takes reals only). Failures end the program, and so does a
// function that gives no number when `value_needed`.
void python_engine_execute(int32_t id, int32_t int_count, const int32_t* ints, int32_t real_count,
                           const double* reals, int32_t& capacity, double* results, bool value_needed = false);

}  // namespace py

extern "C" {
void python_engine_create_confined_(const char* program_path, const char* output_folder,
                                    const char* working_directory, const int32_t* mode);
void python_engine_destroy_();
// Scripts may read solver data (tables, curves, paths, parameters) from now on.
void python_engine_solver_data_ready_();
void python_engine_get_id_(const char* name, int32_t& id, int32_t& error);
void python_engine_run_(const int32_t& id, const int32_t& count, const double* arguments, int32_t& capacity,
                        double* results);
// The same call for a value an expression needs: a function that returns
// None or anything but a number or numeric list ends the run, naming it.
void python_engine_value_(const int32_t& id, const int32_t& count, const double* arguments, int32_t& capacity,
                          double* results);
void python_engine_add_module_(const char* name);
void python_code_add_(const char* name, const char* code);
// The code store as records for the data store: a 256-byte name slot, then
// the code and a NUL; `size` grows by every record's length.
void python_code_get_size_(int32_t& count, int32_t& size);
void python_code_collect_(char* buffer, int32_t* positions);
void python_code_restore_(const char* buffer, const int32_t* positions, int32_t count);
}
