/*
 * Embeds the Python interpreter in the solver and calls functions of a user module with integer
 * and real arguments. The constructor only gathers search paths and filters deck code; initialize
 * starts the interpreter if none is running and builds the module, and execute then calls into it.
 * Results and error text stay in the reader's members until the next execute clears them. The
 * interpreter and its sys.path are shared by the readers of the process, while each reader holds
 * its own module reference. Status numbers travel back to the caller, and throwError turns them
 * into a message and a process exit.
 */
#include "python/python_reader.h"

#include "python/emb_module.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace py {

namespace fs = std::filesystem;

namespace {

PyObject* obj(void* p) { return static_cast<PyObject*>(p); }

// The error_code overloads here and in is_dir make an unreadable path count as absent instead of
// throwing.
bool exists(const std::string& p) {
  std::error_code ec;
  return fs::exists(fs::path(p), ec);
}

bool is_dir(const std::string& p) {
  std::error_code ec;
  return fs::is_directory(fs::path(p), ec);
}

std::string current_dir() {
  std::error_code ec;
  const fs::path c = fs::current_path(ec);
  return ec ? std::string() : c.string();
}

void add_unique(std::vector<std::string>& list, const std::string& p) {
  for (const auto& e : list)
    if (e == p) return;
  list.push_back(p);
}

// Library entries of a directory that holds a standard library.
void add_library_entries(std::vector<std::string>& out, const std::string& d) {
  // The order here becomes the search order: archive first, then the plain directories, then the
  // extension modules in lib-dynload.
  for (const std::string& e : {d + "/" + stdlibArchiveName(), d + "/" + versionDirName(), d + "/" + libraryDirName(),
                               d + "/" + libraryDirName() + "/lib-dynload"})
    if (exists(e)) add_unique(out, e);
}

bool sys_path_has(PyObject* list, PyObject* s) {
  const Py_ssize_t n = PyList_Size(list);
  for (Py_ssize_t i = 0; i < n; ++i) {
    const int eq = PyObject_RichCompareBool(PyList_GET_ITEM(list, i), s, Py_EQ);
    // A comparison that raises counts as unequal. Its exception is cleared because a pending one
    // would disturb the next Python call.
    if (eq < 0) PyErr_Clear();
    if (eq == 1) return true;
  }
  return false;
}

// Adds `p` to sys.path (at `at`, or the end for -1) unless it is there.
void sys_path_add(const std::string& p, Py_ssize_t at) {
  PyObject* list = PySys_GetObject("path");  // borrowed
  if (!list || !PyList_Check(list)) return;
  // Decoded with the file system encoding, so names that are not valid UTF-8 can still become path
  // entries. A path that fails to decode is skipped.
  PyObject* s = PyUnicode_DecodeFSDefaultAndSize(p.data(), static_cast<Py_ssize_t>(p.size()));
  if (!s) {
    PyErr_Clear();
    return;
  }
  if (!sys_path_has(list, s)) {
    if (at < 0) PyList_Append(list, s);
    else PyList_Insert(list, at, s);
  }
  // Append and Insert take their own reference, so ours is released whether or not the path was
  // added.
  Py_DECREF(s);
}

// Wrapper module of deck code: the code (handed over as data in the name
// __korvane_source__, never spliced into the wrapper's text) is compiled
// restricted and run in its own restricted namespace; its functions become
// the module's functions. Only the module korvane may be imported.
const char* kRestrictedWrapper = R"PY(
import RestrictedPython
import RestrictedPython.Eval
import RestrictedPython.Guards
import types
import warnings
import korvane

_korvane_printed = []

class _KorvanePrint(RestrictedPython.PrintCollector):
    def write(self, text):
        self.txt.append(text)
        _korvane_printed.append(text)

def _korvane_import(name, globals=None, locals=None, fromlist=(), level=0):
    if level == 0 and (name == 'korvane' or name.startswith('korvane.')):
        return korvane
    raise ImportError('only the module korvane can be imported by deck code: ' + str(name))

_korvane_builtins = dict(RestrictedPython.safe_builtins)
_korvane_builtins['__import__'] = _korvane_import
safe_globals = {'__builtins__': _korvane_builtins}
safe_globals.update({k: v for k, v in RestrictedPython.utility_builtins.items() if k != 'string'})
safe_globals.update(RestrictedPython.limited_builtins)
safe_globals['korvane'] = korvane
safe_globals['_write_'] = RestrictedPython.Guards.full_write_guard
safe_globals['_getattr_'] = RestrictedPython.Guards.safer_getattr
safe_globals['_getiter_'] = RestrictedPython.Eval.default_guarded_getiter
safe_globals['_getitem_'] = RestrictedPython.Eval.default_guarded_getitem
safe_globals['_iter_unpack_sequence_'] = RestrictedPython.Guards.guarded_iter_unpack_sequence
safe_globals['_print_'] = _KorvanePrint
safe_globals['range'] = range
safe_globals['sorted'] = sorted
safe_globals['reversed'] = reversed
safe_globals['min'] = min
safe_globals['max'] = max
safe_globals['__metaclass__'] = type
safe_globals['__name__'] = 'restricted'

with warnings.catch_warnings():
    warnings.simplefilter('ignore')
    _korvane_code = RestrictedPython.compile_restricted(__korvane_source__, filename='<inline code>', mode='exec')
del __korvane_source__
exec(_korvane_code, safe_globals)
for _korvane_name, _korvane_value in list(safe_globals.items()):
    if isinstance(_korvane_value, types.FunctionType) and _korvane_value.__globals__ is safe_globals \
            and _korvane_name != 'printRestricted':
        globals()[_korvane_name] = _korvane_value

def printRestricted():
    text = ''.join(_korvane_printed)
    _korvane_printed.clear()
    if len(text.strip()) > 0:
        print(text, end='' if text.endswith('\n') else '\n', flush=True)
)PY";

// Starts the interpreter for the first reader; a bad configuration ends the
// process with the library's own message.
void start_interpreter(const std::string& executable, const std::string& output, const std::string& home,
                       const std::vector<std::string>& paths, bool paths_only) {
  // The module table can only be extended before the interpreter is initialized, so this has to
  // stay ahead of Py_InitializeFromConfig.
  if (PyImport_AppendInittab("korvane", emb::PyInit_emb) != 0) {
    std::fprintf(stderr, " Python error: could not register the module korvane\n");
    std::exit(1);
  }
  emb::set_module_transport(emb::dispatch_callback);
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  // Keeps Python from reading the output folder, passed as argv[1] below, as a script name or
  // option. Scripts see it unchanged in sys.argv.
  config.parse_argv = 0;
  config.install_signal_handlers = 0;  // the solver keeps its own handlers
  config.buffered_stdio = 0;           // printed text keeps its place in the run's output
  // Py_ExitStatusException does not return, so the configuration is released first.
  auto check = [&config](PyStatus st) {
    if (PyStatus_Exception(st)) {
      PyConfig_Clear(&config);
      Py_ExitStatusException(st);
    }
  };
  check(PyConfig_SetBytesString(&config, &config.program_name, executable.c_str()));
  if (paths_only) check(PyConfig_SetBytesString(&config, &config.home, home.c_str()));
  char* argv[2] = {const_cast<char*>(executable.c_str()), const_cast<char*>(output.c_str())};
  check(PyConfig_SetBytesArgv(&config, 2, argv));
  if (paths_only) {
    // With this flag set Python uses the list as given and computes no default path. That is
    // wanted only with a bundled library; otherwise the interpreter locates its own.
    config.module_search_paths_set = 1;
    for (const auto& p : paths) {
      wchar_t* w = Py_DecodeLocale(p.c_str(), nullptr);
      if (!w) continue;
      const PyStatus st = PyWideStringList_Append(&config.module_search_paths, w);
      // Freed before check, which may end the process; the list has already made its own copy.
      PyMem_RawFree(w);
      check(st);
    }
  }
  check(Py_InitializeFromConfig(&config));
  PyConfig_Clear(&config);
}

}  // namespace

// The three names follow the Python headers of the build. For 3.11 they are 3.11, python3.11 and
// python311.zip.
std::string versionDirName() { return std::to_string(PY_MAJOR_VERSION) + "." + std::to_string(PY_MINOR_VERSION); }
std::string libraryDirName() { return "python" + versionDirName(); }
std::string stdlibArchiveName() {
  return "python" + std::to_string(PY_MAJOR_VERSION) + std::to_string(PY_MINOR_VERSION) + ".zip";
}

// Returns the name of a subdirectory to look for under a dependencies folder, or an empty string
// when nothing matches. The first match wins and the order matters: CentOS release text usually
// mentions rhel as well, so centos is tested before it.
std::string distributionFromOsRelease(const std::string& text) {
  std::string t = text;
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto has = [&t](const char* w) { return t.find(w) != std::string::npos; };
  if (has("ubuntu") || has("debian")) return "ubuntu";
  if (has("suse")) return "suse";
  if (has("centos")) return "centos7";
  if (has("rocky") || has("rhel") || has("red hat")) return "rhel";
  return std::string();
}

// Collects existing library locations in search order, first beside the program, then in
// dependencies folders under it and under its parent. An empty result tells the constructor that
// no library is bundled.
std::vector<std::string> findPythonStdlibPaths(const std::string& base, const std::string& distribution) {
  std::vector<std::string> out;
  const std::string lib = base + "/lib";
  for (const std::string& c :
       {base + "/" + stdlibArchiveName(), lib + "/" + stdlibArchiveName(), base + "/" + versionDirName(),
        lib + "/" + versionDirName(), base + "/" + libraryDirName(), lib + "/" + libraryDirName(),
        base + "/" + libraryDirName() + "/lib-dynload", lib + "/" + libraryDirName() + "/lib-dynload"})
    if (exists(c)) add_unique(out, c);
  // For a base of /opt/app/bin this is /opt/app, so a dependencies folder may sit beside the
  // program's directory as well as in it.
  const std::string parent = fs::path(base).parent_path().string();
  for (const std::string& root : {base + "/dependencies", base + "/PYTHON/dependencies", parent + "/dependencies",
                                  parent + "/PYTHON/dependencies"}) {
    if (!is_dir(root)) continue;
    // A folder named after the distribution settles the search: the remaining roots are not looked
    // at, even if this one adds no entries.
    if (!distribution.empty() && is_dir(root + "/" + distribution)) {
      add_library_entries(out, root + "/" + distribution);
      return out;
    }
    std::vector<std::string> qualified;
    std::error_code ec;
    // The error_code forms end the scan quietly when the directory cannot be read.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string d = it->path().string();
      if (!is_dir(d)) continue;
      if (exists(d + "/" + stdlibArchiveName()) || exists(d + "/" + versionDirName()) ||
          exists(d + "/" + libraryDirName()))
        qualified.push_back(d);
    }
    // Without a distribution match, a folder is used only if it is the sole candidate in this
    // root. With two or more there is no ground for choosing, so none is added and the next root
    // is tried.
    if (qualified.size() == 1) add_library_entries(out, qualified[0]);
  }
  return out;
}

// Filters line by line, not by parsing. A line containing "import " or "from " survives only as an
// import of korvane, so a comment such as "# import data" is dropped too. Dropped lines are listed
// in removed with their original numbers; they leave no blank line behind, so later lines move up
// in the result.
std::string codeSanitizeImport(const std::string& code, std::vector<std::string>* removed) {
  auto strip = [](const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return std::string();
    const std::size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
  };
  // Reduces one import item to its top-level package: "korvane.tools as kt" loses the alias, then
  // the submodule, and becomes "korvane".
  auto module_of = [](std::string part) {
    if (const std::size_t p = part.find(" as "); p != std::string::npos) part.resize(p);
    if (const std::size_t p = part.find('.'); p != std::string::npos) part.resize(p);
    if (const std::size_t p = part.find_first_of(" \t"); p != std::string::npos) part.resize(p);
    return part;
  };
  std::string out;
  std::istringstream in(code);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    bool pass = true;
    if (line.find("import ") != std::string::npos || line.find("from ") != std::string::npos) {
      const std::string t = strip(line);
      if (t.rfind("import ", 0) == 0) {
        std::string list = t.substr(7);
        if (const std::size_t h = list.find('#'); h != std::string::npos) list.resize(h);
        if (!strip(list).empty()) {
          std::string rest = list;
          // One trailing comma is ignored, so "import korvane," passes this filter and the Python
          // compiler reports the syntax error.
          if (!rest.empty() && rest.back() == ',') rest.pop_back();
          std::size_t start = 0;
          for (;;) {
            const std::size_t comma = rest.find(',', start);
            const std::string item = strip(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            // One foreign name rejects the whole line: "import korvane, os" is dropped, not cut
            // down to korvane.
            if (item.empty() || module_of(item) != "korvane") {
              pass = false;
              break;
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
          }
        }
      } else if (t.rfind("from ", 0) == 0 && t.find(" import ") != std::string::npos) {
        // The 5 skips "from ". In "from korvane.util import f" the search finds " import " at 17,
        // so 12 characters are taken and reduced to korvane.
        pass = module_of(strip(t.substr(5, t.find(" import ") - 5))) == "korvane";
      } else {
        pass = false;
      }
    }
    if (pass) {
      out += line;
      out += '\n';
    } else if (removed) {
      removed->push_back("line " + std::to_string(number) + ": " + strip(line));
    }
  }
  return out;
}

// Takes the pending exception, clears it and returns it as text; empty when none is pending. A
// second call therefore finds nothing, and callers must keep the result.
std::string getPythonError() {
  if (!PyErr_Occurred()) return std::string();
  // A script's exit() is an error of the call, never an exit of the solver.
  if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    // PyErr_Fetch hands over the three references, so they are released below. An exit(3) in a
    // script gives "SystemExit: 3".
    PyErr_Fetch(&type, &value, &tb);
    std::string text = "SystemExit";
    if (value) {
      if (PyObject* s = PyObject_Str(value)) {
        if (const char* u = PyUnicode_AsUTF8(s)) text += std::string(": ") + u;
        Py_DECREF(s);
      }
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    // PyObject_Str or PyUnicode_AsUTF8 may have raised an error of its own.
    PyErr_Clear();
    return text + "\n";
  }
  std::string text;
  // PyErr_Print writes the traceback to Python's stderr, which is diverted into text meanwhile.
  // The callback refers to a local variable, so it has to be reset before this function returns.
  emb::set_stderr([&text](const std::string& s) { text += s; });
  PyErr_Print();
  emb::reset_stderr();
  return text;
}

void printBuffer(const std::string& text) {
  const std::size_t a = text.find_first_not_of(" \t\r\n");
  const std::string t = a == std::string::npos ? std::string() : text.substr(a, text.find_last_not_of(" \t\r\n") - a + 1);
  const std::string dashes(58, '-');
  // Flushing stdout first keeps earlier solver output ahead of the error block when both streams
  // go to the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n PYTHON ERROR\n%s\n%s\n", dashes.c_str(), dashes.c_str(), t.c_str());
  std::fflush(stderr);
}

void finalizeInterpreter() {
  if (!Py_IsInitialized()) return;
  // A negative result means that buffered data could not be flushed; the process then ends with
  // status 1.
  if (Py_FinalizeEx() < 0) {
    std::fflush(stdout);
    std::exit(1);
  }
}

// ------------------------------------------------------------ search paths

std::string PythonReader::getExecutable(const std::string& path) {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  // readlink adds no terminating NUL, so the length is passed explicitly. A result that fills the
  // buffer may be cut off and is not used; the given path, made absolute, serves instead.
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  std::error_code ec;
  const fs::path a = fs::absolute(fs::path(path), ec);
  return ec ? path : a.string();
}

std::string PythonReader::getExecutablePath(const std::string& path) {
  std::error_code ec;
  const fs::path a = fs::absolute(fs::path(path), ec);
  return (ec ? fs::path(path) : a).parent_path().string();
}

// Keeps the final separator and turns backslashes into slashes: "decks\run\a.py" gives
// "decks/run/". A bare file name gives an empty string, which setPath takes as the current
// directory.
std::string PythonReader::getPath(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return std::string();
  std::string d = path.substr(0, cut + 1);
  for (char& c : d)
    if (c == '\\') c = '/';
  return d;
}

// Only the last extension goes: "runs/case.1.py" gives "case.1". A leading dot is not an
// extension, so ".py" stays whole.
std::string PythonReader::getModule(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  const std::size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base;
}

// Stores an absolute path once, compared as plain text, so "/a" and "/a/" are two entries. If the
// interpreter is already running, the path also goes to the end of sys.path at once; otherwise
// initialize passes it on.
void PythonReader::setPath(const std::string& path) {
  std::string p = path.empty() ? current_dir() : path;
  if (p.empty() || p[0] != '/') p = current_dir() + "/" + p;
  for (const auto& e : searchPaths_)
    if (e == p) return;
  searchPaths_.push_back(p);
  if (Py_IsInitialized()) sys_path_add(p, -1);
}

// ------------------------------------------------------------------ reader

PythonReader::PythonReader(const std::string& modulePath, const std::string* code, const std::string& executable,
                           const std::string& outputFolder, const std::string& moduleDirName,
                           const std::string& libDirName)
    : modulePath_(modulePath), moduleName_(getModule(modulePath)), outputFolder_(outputFolder) {
  // Nothing here starts Python. The order of the setPath calls below is the search order: the
  // module's own folder, the bundled library, then the program's folders.
  executable_ = getExecutable(executable);
  const std::string program = getExecutablePath(executable_);
  std::string os_release;
  {
    std::ifstream f("/etc/os-release", std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    os_release = s.str();
  }
  const std::vector<std::string> stdlib = findPythonStdlibPaths(program, distributionFromOsRelease(os_release));
  // Chooses in initialize between a fully configured path and the interpreter's own library
  // search.
  bundledStdlib_ = !stdlib.empty();
  setPath(getPath(modulePath));
  for (const auto& p : stdlib) setPath(p);
  setPath(program);
  setPath(program + "/" + libDirName);
  if (!code) setPath(program + "/" + moduleDirName);
  // Packages installed beside a bundled library; otherwise the interpreter's
  // own site handling finds them.
  for (const auto& p : stdlib)
    if (is_dir(p + "/site-packages")) setPath(p + "/site-packages");
  if (code) {
    code_ = codeSanitizeImport(*code, &filtered_);
    if (code_.empty()) code_ = "\n";  // deck code stays deck code
  }
}

PythonReader::~PythonReader() {
  // After finalization the object may no longer be touched, so the reference is dropped only while
  // the interpreter runs.
  if (module_ && Py_IsInitialized()) Py_DECREF(obj(module_));
  module_ = nullptr;
}

void PythonReader::resetReturnValues() {
  valueDouble_ = 0.0;
  valueInt_ = 0;
  listDouble_.clear();
}

// Returns 0 with module_ set, or 1 with module_ null. It may be called again: the old module is
// released and a new one loaded, but a running interpreter is kept with the configuration it
// started with.
int PythonReader::initialize() {
  lastError_.clear();
  if (module_) {
    Py_DECREF(obj(module_));
    module_ = nullptr;
  }
  if (!Py_IsInitialized()) {
    start_interpreter(executable_, outputFolder_, getExecutablePath(executable_), searchPaths_, bundledStdlib_);
    // Imported once right after startup so that a broken korvane module is reported here and not
    // as a failure of the user's script.
    PyObject* k = PyImport_ImportModule("korvane");
    if (!k) {
      lastError_ = getPythonError();
      printBuffer(lastError_);
      return 1;
    }
    Py_DECREF(k);
  }
  // This reader's folders come first when the interpreter found its library
  // itself; otherwise they are the configured path.
  for (std::size_t i = 0; i < searchPaths_.size(); ++i)
    sys_path_add(searchPaths_[i], bundledStdlib_ ? -1 : static_cast<Py_ssize_t>(i));
  PyObject* m = nullptr;
  if (!sandboxMode()) {
    PyObject* sys = PyImport_ImportModule("sys");
    bool reserved = false;
    if (sys) {
      PyObject* name = PyUnicode_FromString(moduleName_.c_str());
      // Such a name is refused because the import could deliver Python's module instead of the
      // user's: a file sys.py would yield the sys already loaded. Where an attribute does not
      // exist, the lookup error is cleared below and that list is skipped.
      for (const char* attr : {"builtin_module_names", "stdlib_module_names"}) {
        PyObject* names = name ? PyObject_GetAttrString(sys, attr) : nullptr;
        if (names && PySequence_Contains(names, name) == 1) reserved = true;
        Py_XDECREF(names);
      }
      Py_XDECREF(name);
      Py_DECREF(sys);
      PyErr_Clear();
    }
    if (reserved) {
      lastError_ = "A built-in Python module already uses the name: " + moduleName_;
      return 1;
    }
    PyObject* name = PyUnicode_DecodeFSDefault(moduleName_.c_str());
    m = name ? PyImport_Import(name) : nullptr;
    Py_XDECREF(name);
  } else {
    // Builds the module by hand, without entering it in sys.modules. Its dictionary serves as
    // globals and locals of the wrapper, so the functions the wrapper publishes become attributes
    // that execute can look up.
    m = PyModule_New(moduleName_.c_str());
    PyObject* d = m ? PyModule_GetDict(m) : nullptr;  // borrowed
    PyObject* src = PyUnicode_DecodeUTF8(code_.data(), static_cast<Py_ssize_t>(code_.size()), "strict");
    PyObject* empty = PyUnicode_FromString("");
    bool ok = d && src && empty && PyDict_SetItemString(d, "__file__", empty) == 0 &&
              PyDict_SetItemString(d, "__builtins__", PyEval_GetBuiltins()) == 0 &&
              PyDict_SetItemString(d, "__korvane_source__", src) == 0;
    // The dictionary holds its own references to the stored objects, so ours can go.
    Py_XDECREF(src);
    Py_XDECREF(empty);
    PyObject* r = ok ? PyRun_String(kRestrictedWrapper, Py_file_input, d, d) : nullptr;
    // A wrapper that failed part way is discarded, which leaves module_ null and makes execute
    // return 1.
    if (!r) Py_CLEAR(m);
    Py_XDECREF(r);
  }
  module_ = m;
  if (!m) {
    if (PyErr_Occurred()) {
      lastError_ = getPythonError();
      if (!lastError_.empty()) printBuffer(lastError_);
    }
    return 1;
  }
  return 0;
}

// Calls a function with the integers first and the reals after them. Returns 0 on success, 1
// without a module, 2 if the function is absent or not callable, 3 if an argument cannot be built,
// 4 for a wrong argument count, and 5 if the call raises or its result cannot be converted. kind
// is written only after the call has returned.
int PythonReader::execute(const char* function, std::int32_t intCount, const std::int32_t* ints,
                          std::int32_t realCount, const double* reals, std::int32_t& kind) {
  lastError_.clear();
  errorWritten_ = false;
  resetReturnValues();
  if (!module_) return 1;
  PyObject* fn = PyObject_GetAttrString(obj(module_), function);
  if (!fn || !PyCallable_Check(fn)) {
    Py_XDECREF(fn);
    if (PyErr_Occurred()) {
      // A missing function is an ordinary outcome and stays silent with status 2; other lookup
      // errors are printed.
      if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
      } else {
        report();
      }
    }
    return 2;
  }
  // co_argcount includes parameters with defaults, so f(a, b=1) must be given two arguments. A
  // callable without __code__ counts as taking none.
  long argc = 0;
  if (PyObject* code = PyObject_GetAttrString(fn, "__code__")) {
    if (PyObject* n = PyObject_GetAttrString(code, "co_argcount")) {
      argc = PyLong_AsLong(n);
      Py_DECREF(n);
    }
    Py_DECREF(code);
  }
  PyErr_Clear();
  if (argc != static_cast<long>(intCount) + realCount) {
    Py_DECREF(fn);
    return 4;
  }
  PyObject* args = PyTuple_New(argc);
  if (!args) {
    PyErr_Clear();
    Py_DECREF(fn);
    return 3;
  }
  for (std::int32_t i = 0; i < intCount + realCount; ++i) {
    PyObject* v = i < intCount ? PyLong_FromLong(ints[i]) : PyFloat_FromDouble(reals[i - intCount]);
    if (!v) {
      PyErr_Clear();
      Py_DECREF(args);
      Py_DECREF(fn);
      return 3;
    }
    // SET_ITEM takes over the reference to v, so releasing args later frees the arguments as well,
    // also when the loop stops early.
    PyTuple_SET_ITEM(args, i, v);
  }
  PyObject* r = PyObject_CallObject(fn, args);
  Py_DECREF(args);
  if (!r) {
    Py_DECREF(fn);
    if (PyErr_Occurred()) report();
    return 5;
  }
  int status = 0;
  // A Python bool is a subclass of int, so True passes PyLong_Check and comes back as the integer
  // 1.
  if (PyList_Check(r)) {
    kind = kList;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(r); ++i) {
      PyObject* item = PyList_GET_ITEM(r, i);
      double v = 0.0;
      if (PyFloat_Check(item)) {
        v = PyFloat_AsDouble(item);
      } else if (PyLong_Check(item)) {
        v = PyLong_AsDouble(item);
      } else {
        lastError_ = "Python function returned a list containing a non-numeric value";
        status = 5;
        break;
      }
      // -1.0 is both a legal value and the error mark, so only a pending exception tells them
      // apart. An integer such as 10**400 overflows a double and ends here. Items converted
      // earlier stay in listDouble_, so the list counts only with status 0.
      if (v == -1.0 && PyErr_Occurred()) {
        lastError_ = getPythonError();
        status = 5;
        break;
      }
      listDouble_.push_back(v);
    }
  } else if (r == Py_None) {
    kind = kNone;
  } else if (PyFloat_Check(r)) {
    kind = kReal;
    valueDouble_ = PyFloat_AsDouble(r);
  } else if (PyLong_Check(r)) {
    kind = kInteger;
    // For 4294967301, which is 2**32 + 5, valueInt_ becomes 5 while valueDouble_ keeps
    // 4294967301.0.
    valueInt_ = static_cast<std::int32_t>(static_cast<std::uint32_t>(PyLong_AsUnsignedLongLongMask(r)));
    // The caller receives the whole number as a real, not its low 32 bits.
    valueDouble_ = PyLong_AsDouble(r);
    if (valueDouble_ == -1.0 && PyErr_Occurred()) {
      lastError_ = getPythonError();
      status = 5;
    }
  } else {
    // Any other type still gives status 0, with the values left as reset at the start; the caller
    // has to look at kind.
    kind = kOther;
  }
  Py_DECREF(r);
  Py_DECREF(fn);
  return status;
}

// Setting errorWritten_ stops throwError from printing the same text again; execute clears it at
// the start of a call.
void PythonReader::report() {
  lastError_ = getPythonError();
  if (!lastError_.empty()) printBuffer(lastError_);
  errorWritten_ = true;
}

// Runs the wrapper's function that prints the text collected from deck code and empties the
// collection. It goes through execute and so wipes the stored results; read those before calling
// this.
int PythonReader::printRestricted() {
  std::int32_t kind = 0;
  const int e = execute("printRestricted", 0, nullptr, 0, nullptr, kind);
  resetReturnValues();
  return e;
}

// kind is a status as returned by execute, not a result kind. Zero returns to the caller; other
// values end the process with status 1, and numbers without a case of their own do so without a
// message from here.
void PythonReader::throwError(int kind, const char* name) const {
  if (kind == 0) return;
  const char* n = name ? name : "";
  std::fflush(stdout);
  switch (kind) {
    case 2: std::fprintf(stderr, " Failed to load function '%s'\n", n); break;
    case 3: std::fprintf(stderr, " Cannot convert argument\n"); break;
    case 4:
      std::fprintf(stderr, " Number of arguments in function call does not match the function definition '%s'\n", n);
      break;
    case 7:
      std::fprintf(stderr,
                   " A built-in module with the same name already exist, please choose another name.\n"
                   " Built-in modules:\n    - %s\n",
                   n);
      break;
    default:
      // A failure the call did not write yet (a list holding a text).
      if (kind == 5 && !errorWritten_ && !lastError_.empty()) printBuffer(lastError_);
      break;
  }
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace py
