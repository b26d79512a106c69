#pragma once

// The in-process interpreter (unrestricted scripting mode): one reader per
// registered module, all over one interpreter in the solver process. Module
// files run as plain Python; code written into the deck runs restricted.

#include <cstdint>
#include <string>
#include <vector>

namespace py {

// Result kinds of a call: 0 other, 1 real, 2 integer, 4 list of numbers, 7 None.
enum pyReturnType : std::int32_t { kOther = 0, kReal = 1, kInteger = 2, kList = 4, kNone = 7 };

// Interpreter version names: "3.11", "python3.11", "python311.zip".
std::string versionDirName();
std::string libraryDirName();
std::string stdlibArchiveName();

// The distribution directory named by the text of /etc/os-release, or empty.
std::string distributionFromOsRelease(const std::string& text);
// Standard-library locations for the program directory `base`.
std::vector<std::string> findPythonStdlibPaths(const std::string& base, const std::string& distribution);

// Import filtering of deck code: lines that import anything but the module
// korvane are removed; `removed` receives "line N: text" for each.
std::string codeSanitizeImport(const std::string& code, std::vector<std::string>* removed = nullptr);

class PythonReader {
 public:
  PythonReader(const std::string& modulePath, const std::string* code, const std::string& executable,
               const std::string& outputFolder, const std::string& moduleDirName, const std::string& libDirName);
  PythonReader(const PythonReader&) = delete;
  PythonReader& operator=(const PythonReader&) = delete;
  ~PythonReader();

  int initialize();
  int execute(const char* function, std::int32_t intCount, const std::int32_t* ints, std::int32_t realCount,
              const double* reals, std::int32_t& kind);
  double getValueDouble() const { return valueDouble_; }
  std::int32_t getValueInt() const { return valueInt_; }
  const std::vector<double>& getListDouble() const { return listDouble_; }
  void resetReturnValues();

  const std::string& getModuleName() const { return moduleName_; }
  static std::string getModule(const std::string& path);
  const std::string& getLastError() const { return lastError_; }
  // Deck code: runs restricted, its printed text is written after each call.
  bool sandboxMode() const { return !code_.empty(); }
  int printRestricted();
  // Ends the process with exit code 1 after the report of `kind` (0: nothing).
  void throwError(int kind, const char* name) const;
  const std::vector<std::string>& filteredLines() const { return filtered_; }

  static std::string getExecutable(const std::string& path);
  static std::string getExecutablePath(const std::string& path);
  static std::string getPath(const std::string& path);
  void setPath(const std::string& path);
  const std::vector<std::string>& searchPaths() const { return searchPaths_; }

 private:
  void* module_ = nullptr;  // PyObject*
  std::string modulePath_, moduleName_, code_, lastError_, outputFolder_, executable_;
  std::vector<std::string> searchPaths_, filtered_;
  void report();
  bool bundledStdlib_ = false;
  bool errorWritten_ = false;
  double valueDouble_ = 0.0;
  std::int32_t valueInt_ = 0;
  std::vector<double> listDouble_;
};

// Text of the pending interpreter error with its traceback (clears it).
std::string getPythonError();
// The error block on the standard error stream.
void printBuffer(const std::string& text);
// Stops the shared interpreter, once, at the end of the run.
void finalizeInterpreter();

}  // namespace py
