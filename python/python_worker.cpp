/*
 * Runs deck Python in a separate worker process that talks to the solver over two file
 * descriptors. run_worker starts an isolated interpreter, loads the bootstrap handlers, arms the
 * audit hook and then answers one request at a time; Worker decodes each request, calls a handler
 * and encodes the response. While a function runs, the korvane module can send its own request
 * over the same descriptors and waits for the answer. File access is judged twice: by the audit
 * hook against the shared g_policy, and by the kernel limits and filters that confine_process
 * installs. Initialize must precede work on deck files, because it adds the working and output
 * folders to the readable roots.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "python/python_worker.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "python/emb.h"
#include "python/emb_module.h"
#include "python/pyipc.h"

namespace pyworker {

namespace {

constexpr rlim_t kMemoryBytes = rlim_t{1} << 30;      // 1 GiB address space
constexpr rlim_t kFileBytes = rlim_t{64} << 20;       // 64 MiB per written file
constexpr rlim_t kOpenFiles = 64;

// Canonical folders that may be read. run_worker adds the standard library before the hook is
// armed, and Initialize adds the working, output and runtime folders later.
PathPolicy g_policy;
// While this is false the hook lets everything through, which interpreter start and the bootstrap
// need. It is set once and never cleared.
bool g_armed = false;

// Lowers the wanted values to what the process may still have. Asking for 1 GiB under an inherited
// hard limit of 512 MiB sets both soft and hard to 512 MiB, where the unclamped request would fail
// for an unprivileged process.
bool set_limit(int resource, rlim_t soft, rlim_t hard) {
  struct rlimit cur {};
  if (getrlimit(resource, &cur) != 0) return false;
  // Never raise a limit the parent already lowered.
  if (cur.rlim_max != RLIM_INFINITY && hard > cur.rlim_max) hard = cur.rlim_max;
  if (soft > hard) soft = hard;
  struct rlimit lim {soft, hard};
  return setrlimit(resource, &lim) == 0;
}

// Python code run before the audit hook is armed; it defines the request
// handlers in a namespace that is not importable by scripts.
const char* kBootstrap = R"PY(
import sys, io, types, traceback, os
_modules = {}
_reserved = {'test'}
_max_values = 262144

# Named pipes and device nodes raise no audit event; the kernel refuses them
# anyway, these say why.
def _refused(name):
    def refuse(path, *args, **kwargs):
        raise PermissionError('sandbox: os.%s refused: deck code changes no file "%s" itself; it writes files '
                              'only through korvane.write_file, into the output folder' % (name, path))
    return refuse

import posix
for _name in ('mkfifo', 'mknod'):
    if hasattr(posix, _name):
        setattr(posix, _name, _refused(_name))
        setattr(os, _name, getattr(posix, _name))

def _error_text(e):
    return ''.join(traceback.format_exception_only(type(e), e)).strip()

def register(path, has_source, source):
    name = os.path.splitext(os.path.basename(path))[0]
    if name in _reserved or name in sys.builtin_module_names:
        return (7, 'module name "%s" is reserved' % name)
    try:
        if not has_source:
            with open(path, 'r', encoding='utf-8') as f:
                source = f.read()
        code = compile(source, path, 'exec')
        mod = types.ModuleType(name)
        mod.__file__ = path
        old = sys.stdout
        sys.stdout = io.StringIO()
        try:
            exec(code, mod.__dict__)
        finally:
            sys.stdout = old
    except BaseException as e:
        return (1, 'module "%s" could not be loaded: %s' % (name, _error_text(e)))
    _modules[name] = mod
    sys.modules[name] = mod
    return (0, '')

def execute(module, function, args):
    mod = _modules.get(module)
    if mod is None:
        return (1, 0, [], 'module "%s" is not registered' % module)
    fn = getattr(mod, function, None)
    if fn is None or not callable(fn):
        return (2, 0, [], 'function "%s.%s" is not defined' % (module, function))
    code = getattr(fn, '__code__', None)
    if code is not None and not (code.co_flags & 0x04):
        most = code.co_argcount
        least = most - len(getattr(fn, '__defaults__', None) or ())
        if not (least <= len(args) <= most):
            return (4, 0, [], 'function "%s.%s" takes %d argument(s), %d given'
                    % (module, function, most, len(args)))
    buf = io.StringIO()
    old = sys.stdout
    sys.stdout = buf
    try:
        r = fn(*args)
    except BaseException as e:
        return (5, 0, [], 'function "%s.%s" failed: %s' % (module, function, _error_text(e)))
    finally:
        sys.stdout = old
    out = buf.getvalue()
    if r is None:
        return (0, 7, [], out)
    if isinstance(r, (bool, int)):
        try:
            return (0, 2, [float(r)], out)
        except OverflowError:
            return (5, 0, [], 'function "%s.%s" returned an integer too large for a real' % (module, function))
    if isinstance(r, float):
        return (0, 1, [r], out)
    if isinstance(r, (list, tuple)) and all(isinstance(x, (int, float)) for x in r):
        if len(r) > _max_values:
            return (5, 0, [], 'function "%s.%s" returned more than %d values' % (module, function, _max_values))
        try:
            return (0, 4, [float(x) for x in r], out)
        except OverflowError:
            return (5, 0, [], 'function "%s.%s" returned an integer too large for a real' % (module, function))
    return (5, 0, [], 'function "%s.%s" returned an unsupported type %s' % (module, function, type(r).__name__))
)PY";

// ---------------------------------------------------------------------------
// The module "korvane": each call becomes one request to the solver, which
// answers it before the worker reads anything else.

int g_in = -1, g_out = -1;

// A broken exchange cannot be recovered: the solver sees the worker end.
emb::CallbackResult ask_solver(const emb::CallbackRequest& q) {
  // An oversized text is turned away before anything is encoded or sent. The script gets an
  // ordinary error and the exchange stays in step.
  if (q.request == 6 && q.strings.size() == 2 && q.strings[1].size() > emb::kOutputFileBound)
    return emb::callbackError("output content exceeds the sandbox limit");
  const std::vector<std::uint8_t> payload = emb::encodeRequest(q);
  if (payload.size() > pyipc::max_payload)
    return emb::callbackError("Python callback request exceeds the sandbox IPC limit");
  // _Exit leaves at once, without interpreter shutdown or exit handlers, so no further Python code
  // runs on a broken channel.
  if (!pyipc::writeMessage(g_out, pyipc::MessageType::CallbackRequest, payload)) std::_Exit(4);
  pyipc::Message m;
  // Blocks until the solver answers. A message of another type means the two sides are out of
  // step, which is treated like a failed read.
  if (!pyipc::readMessage(g_in, m) || m.type != static_cast<std::int32_t>(pyipc::MessageType::CallbackResult))
    std::_Exit(4);
  emb::CallbackResult r;
  if (!emb::decodeResult(m.payload, r)) std::_Exit(4);
  return r;
}

// Audit events refused outright once the hook is armed.
const char* const kDeniedPrefixes[] = {
    "os.system",  "os.exec",   "os.posix_spawn", "os.spawn",  "os.fork",   "os.forkpty", "os.kill",
    "os.killpg",  "subprocess.", "socket.",      "ctypes.",   "pty.",      "os.setuid",  "os.chroot",
    "sys.setprofile", "sys.settrace", "os.putenv", "os.unsetenv", "fcntl.", "mmap.", "syslog.",
};
// Each name stands for itself and its submodules, not for longer names that merely begin alike;
// that is why "socketserver" is listed beside "socket".
const char* const kDeniedModules[] = {
    "ctypes", "_ctypes", "socket", "_socket", "subprocess", "_posixsubprocess", "multiprocessing",
    "_multiprocessing", "pty", "mmap", "fcntl", "resource", "select", "selectors", "asyncio", "ssl",
    "_ssl", "http", "urllib", "ftplib", "smtplib", "telnetlib", "socketserver", "xmlrpc",
};

bool starts_with(const char* s, const char* p) { return std::strncmp(s, p, std::strlen(p)) == 0; }

// Sets PermissionError and returns -1, the value with which an audit hook makes the interpreter
// abandon the operation and raise the error in the script. Callers return the result directly.
int refuse(const char* what, const std::string& detail) {
  PyErr_Format(PyExc_PermissionError, "sandbox: %s refused%s%s", what, detail.empty() ? "" : ": ",
               detail.c_str());
  return -1;
}

// Text of a path argument (str, bytes or path-like); empty with ok false for
// anything else.
bool path_text(PyObject* obj, std::string& out) {
  if (!obj || obj == Py_None) return false;
  PyObject* fs = nullptr;
  // An integer file descriptor is no path and fails here. The conversion error is cleared because
  // the caller raises its own refusal.
  if (!PyUnicode_FSConverter(obj, &fs)) {
    PyErr_Clear();
    return false;
  }
  out.assign(PyBytes_AS_STRING(fs), static_cast<std::size_t>(PyBytes_GET_SIZE(fs)));
  Py_DECREF(fs);
  // A name with an embedded zero byte would be cut short as a C string, so the path checked would
  // differ from the text given.
  return out.find('\0') == std::string::npos;
}

// Resolves links and ".." before comparing with the readable roots. A path that cannot be resolved
// is refused like one outside, and so is an argument that is not a path.
int check_path(PyObject* obj, const char* event) {
  std::string p;
  if (!path_text(obj, p)) return refuse(event, "only named files are allowed");
  const std::string c = canonical_for_check(p);
  if (c.empty() || !inside_any(c, g_policy.read_roots))
    return refuse(event, "reading \"" + p + "\" is outside the sandbox");
  return 0;
}

// Tells from the arguments of the "open" event whether the file could be changed. Either argument
// is enough: flags are looked at first, then the mode text. Anything that cannot be read counts as
// writing, so doubt leads to refusal.
bool open_writes(PyObject* mode, PyObject* flags) {
  if (flags && PyLong_Check(flags)) {
    const long f = PyLong_AsLong(flags);
    // -1 is also a valid integer, so only a pending error marks a value that does not fit a long.
    if (f == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return true;
    }
    // The access mode alone is not enough: a read-only open with O_CREAT or O_TRUNC still changes
    // the disk.
    if ((f & O_ACCMODE) != O_RDONLY || (f & (O_CREAT | O_TRUNC | O_APPEND))) return true;
  }
  if (mode && PyUnicode_Check(mode)) {
    const char* m = PyUnicode_AsUTF8(mode);
    if (!m) {
      PyErr_Clear();
      return true;
    }
    // "r" and "rb" contain none of these letters and pass as reading; "r+" is caught by the plus
    // sign.
    if (std::strpbrk(m, "wax+")) return true;
  }
  return false;
}

// Deck code changes nothing on disk by itself: its files go through
// korvane.write_file, which the solver writes into the output folder (never
// over an input of the run). Every event that would create, write, rename,
// link, remove or change the attributes of a file is refused whatever its
// path or folder descriptor; the kernel refuses the same calls again
// (confine_process), also those that raise no event (mkfifo, mknod).
const char* const kChangingEvents[] = {
    "os.remove",     "os.rmdir",       "os.mkdir",        "os.truncate",   "os.chmod",
    "os.chown",      "os.utime",       "os.symlink",      "os.link",       "os.rename",
    "os.setxattr",   "os.removexattr", "os.chflags",      "os.lchflags",
    "shutil.rmtree", "shutil.copyfile", "shutil.copymode", "shutil.copystat", "shutil.copytree",
    "shutil.move",   "shutil.chown",   "shutil.make_archive", "shutil.unpack_archive",
    "tempfile.mkstemp", "tempfile.mkdtemp",
};

// The path only serves the message. A target given as a descriptor is refused just the same, with
// no name in the text.
int refuse_change(const char* event, PyObject* target) {
  std::string p;
  const std::string what = path_text(target, p) ? " \"" + p + "\"" : std::string();
  return refuse(event, "deck code changes no file" + what +
                           " itself; it writes files only through korvane.write_file, into the output folder");
}

// The interpreter calls this for every audited operation; 0 lets it go on, -1 with an error set
// stops it. Refused prefixes come first, then imports, opens, listings and folder changes, and
// last the events that alter files. An event that matches nothing is allowed.
int audit_hook(const char* event, PyObject* args, void*) {
  if (!g_armed) return 0;
  // Prefix matching covers whole families: "socket." stops "socket.connect", and "os.exec" stops
  // every event that begins so.
  for (const char* p : kDeniedPrefixes)
    if (starts_with(event, p)) return refuse(event, "");
  const Py_ssize_t n = PyTuple_Check(args) ? PyTuple_GET_SIZE(args) : 0;
  PyObject* a0 = n > 0 ? PyTuple_GET_ITEM(args, 0) : nullptr;
  if (std::strcmp(event, "import") == 0 && a0 && PyUnicode_Check(a0)) {
    const char* name = PyUnicode_AsUTF8(a0);
    // The failed conversion has already set an error, so -1 is returned without another message.
    if (!name) return -1;
    for (const char* m : kDeniedModules) {
      const std::size_t len = std::strlen(m);
      // The character after the match must end the name or be a dot: "http" refuses "http.client"
      // but not "httpx". Reading name[len] is valid because the first len characters are known to
      // be equal.
      if (std::strncmp(name, m, len) == 0 && (name[len] == '\0' || name[len] == '.'))
        return refuse("import", std::string("module \"") + name + "\" is not available in the sandbox");
    }
    return 0;
  }
  if (std::strcmp(event, "open") == 0) {
    PyObject* mode = n > 1 ? PyTuple_GET_ITEM(args, 1) : nullptr;
    PyObject* flags = n > 2 ? PyTuple_GET_ITEM(args, 2) : nullptr;
    // Writing is refused before the path is looked at, so even a file inside a readable root
    // cannot be opened for writing.
    if (open_writes(mode, flags)) return refuse_change(event, a0);
    return check_path(a0, event);
  }
  if (std::strcmp(event, "os.listdir") == 0 || std::strcmp(event, "os.scandir") == 0) {
    if (a0 == nullptr || a0 == Py_None) return 0;  // the current folder
    return check_path(a0, event);
  }
  // The current folder may only move within the readable roots, which also keeps relative paths
  // and a listing without argument inside them.
  if (std::strcmp(event, "os.chdir") == 0) return check_path(a0, event);
  for (const char* e : kChangingEvents)
    if (std::strcmp(event, e) == 0) return refuse_change(event, a0);
  return 0;
}

// Joins the message channel to the Python handlers. Every handler method returns a complete
// response, also for a malformed request, so that each request is answered by exactly one
// response.
struct Worker {
  int in = -1, out = -1;
  PyObject* ns = nullptr;  // bootstrap namespace

  bool respond(const pyipc::ResponseFields& r) {
    return pyipc::writeMessage(out, pyipc::MessageType::Response, pyipc::encodeResponse(r));
  }

  // Goes into every response, because a script can change the current folder during a call.
  static std::string cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
  }

  // The "replace" handler turns characters that UTF-8 cannot encode, such as lone surrogates, into
  // a question mark, so a message is not lost for one bad character. Null or a non-string gives an
  // empty text.
  static std::string utf8(PyObject* s) {
    if (!s || !PyUnicode_Check(s)) return std::string();
    PyObject* b = PyUnicode_AsEncodedString(s, "utf-8", "replace");
    if (!b) {
      PyErr_Clear();
      return std::string();
    }
    std::string t(PyBytes_AS_STRING(b), static_cast<std::size_t>(PyBytes_GET_SIZE(b)));
    Py_DECREF(b);
    return t;
  }

  // Calls a bootstrap handler; a Python error here is a worker fault.
  PyObject* call(const char* name, PyObject* args) {
    // The function is a borrowed reference, but args is taken over: it is released here whether or
    // not the handler exists. A null result may leave a Python error pending, which fault clears.
    PyObject* fn = PyDict_GetItemString(ns, name);
    PyObject* r = fn ? PyObject_CallObject(fn, args) : nullptr;
    Py_XDECREF(args);
    return r;
  }

  // Builds the response for a failure of the worker itself, as opposed to one in deck code. Any
  // pending Python error is cleared so that it cannot surface in the next request.
  pyipc::ResponseFields fault(const std::string& what) {
    pyipc::ResponseFields r;
    r.status = 5;
    r.message = what;
    if (PyErr_Occurred()) PyErr_Clear();
    r.directory = cwd();
    return r;
  }

  // Enters the working folder and widens the readable roots and sys.path. Fields must be read in
  // exactly the order in which they were written; the single reads are not checked, since
  // complete() judges the whole message afterwards.
  pyipc::ResponseFields initialize(const pyipc::Message& m) {
    pyipc::BufferReader rd(m.payload);
    std::int32_t protocol = 0, count = 0;
    std::string version, exe, output, modules, libs, workdir;
    rd.readInt32(protocol);
    rd.readString(version);
    rd.readString(exe);
    rd.readString(output);
    rd.readString(modules);
    rd.readString(libs);
    rd.readString(workdir);
    rd.readCount(count);
    std::vector<std::string> runtime;
    // The count comes from the message, so the loop also stops at the first failed read and does
    // not trust the number alone.
    for (std::int32_t i = 0; i < count && rd.ok(); ++i) {
      std::string p;
      if (rd.readString(p)) runtime.push_back(p);
    }
    if (!rd.complete()) return fault("malformed Initialize request");
    // Both the protocol number and the package version must match before any folder is touched.
    if (protocol != pyipc::protocol_version || version != pyipc::worker_package_version)
      return fault("Initialize request from an incompatible engine");
    // The direct system call raises no audit event, so it works although the hook is already armed
    // and this folder is not yet a readable root.
    if (workdir.empty() || chdir(workdir.c_str()) != 0) return fault("cannot enter the sandbox working folder");
    const std::string wd = canonical_for_check(workdir);
    const std::string od = canonical_for_check(output);
    if (wd.empty() || od.empty()) return fault("sandbox folders cannot be resolved");
    // Roots are stored in canonical form because check_path compares canonical paths with them; a
    // root that still held a link would never match.
    g_policy.read_roots.push_back(wd);
    g_policy.read_roots.push_back(od);
    PyObject* path = PySys_GetObject("path");  // borrowed
    if (path && PyList_Check(path)) {
      for (const auto& rt : runtime) {
        const std::string c = canonical_for_check(rt);
        if (c.empty()) continue;
        g_policy.read_roots.push_back(c);
        // Each runtime folder adds itself and two subfolders. With "/opt/app", modules "m" and
        // libs "l", sys.path gains "/opt/app", "/opt/app/m" and "/opt/app/l", all after the
        // entries already there.
        for (const std::string& sub : {c, c + "/" + modules, c + "/" + libs}) {
          PyObject* s = PyUnicode_DecodeFSDefault(sub.c_str());
          if (s) {
            PyList_Append(path, s);
            Py_DECREF(s);
          }
        }
      }
      // The working folder goes to the front, so a module there is found before a library module
      // of the same name that is not yet loaded.
      PyObject* s = PyUnicode_DecodeFSDefault(wd.c_str());
      if (s) {
        PyList_Insert(path, 0, s);
        Py_DECREF(s);
      }
    }
    // A path entry that could not be added is not fatal, but its error must not stay pending for
    // the next call.
    PyErr_Clear();
    pyipc::ResponseFields r;
    r.directory = cwd();
    return r;
  }

  // Runs the bootstrap function register, which compiles the source and executes it as a module.
  // Without has_source the handler opens the path itself, under the armed hook, so the file must
  // lie in a readable root. Its status is passed on: 0 for success, 1 for a load failure, 7 for a
  // reserved name.
  pyipc::ResponseFields register_module(const pyipc::Message& m) {
    pyipc::BufferReader rd(m.payload);
    std::string path, source;
    bool has_source = false;
    rd.readString(path);
    rd.readBool(has_source);
    rd.readString(source);
    if (!rd.complete()) return fault("malformed RegisterModule request");
    PyObject* r = call("register", Py_BuildValue("(s#Os#)", path.data(), static_cast<Py_ssize_t>(path.size()),
                                                 has_source ? Py_True : Py_False, source.data(),
                                                 static_cast<Py_ssize_t>(source.size())));
    if (!r) return fault("module registration failed inside the worker");
    pyipc::ResponseFields out;
    int status = 0;
    PyObject* msg = nullptr;
    // msg is borrowed from the result tuple, so its text has to be copied before the tuple is
    // released.
    if (!PyArg_ParseTuple(r, "iO", &status, &msg)) {
      Py_DECREF(r);
      return fault("module registration failed inside the worker");
    }
    out.status = status;
    if (status != 0) out.message = utf8(msg);
    Py_DECREF(r);
    out.directory = cwd();
    return out;
  }

  // Calls a function of a registered module with real arguments only; a count sent as 3 arrives in
  // the script as 3.0. The handler checks the number of arguments, captures printed text and
  // classifies the result.
  pyipc::ResponseFields execute(const pyipc::Message& m) {
    pyipc::BufferReader rd(m.payload);
    std::string module, function;
    std::int32_t count = 0;
    rd.readString(module);
    rd.readString(function);
    rd.readCount(count);
    std::vector<double> args;
    for (std::int32_t i = 0; i < count && rd.ok(); ++i) {
      double v = 0;
      if (rd.readDouble(v)) args.push_back(v);
    }
    if (!rd.complete()) return fault("malformed Execute request");
    PyObject* list = PyTuple_New(static_cast<Py_ssize_t>(args.size()));
    if (!list) return fault("out of memory");
    // The tuple takes ownership of each new float, so none is released here.
    for (std::size_t i = 0; i < args.size(); ++i)
      PyTuple_SET_ITEM(list, static_cast<Py_ssize_t>(i), PyFloat_FromDouble(args[i]));
    // The "N" format hands the argument tuple over to the outer tuple, hence no release
    // afterwards. The handler returns status, kind, values and text: a function returning 5 gives
    // (0, 2, [5.0], printed text), one returning None gives kind 7 and an empty list.
    PyObject* r = call("execute", Py_BuildValue("(s#s#N)", module.data(), static_cast<Py_ssize_t>(module.size()),
                                                function.data(), static_cast<Py_ssize_t>(function.size()), list));
    if (!r) return fault("function call failed inside the worker");
    pyipc::ResponseFields out;
    PyObject *values = nullptr, *msg = nullptr;
    if (!PyArg_ParseTuple(r, "iiOO", &out.status, &out.kind, &values, &msg) || !PyList_Check(values)) {
      Py_DECREF(r);
      return fault("function call failed inside the worker");
    }
    // The handler has already converted every value to float, so this cannot fail on a type or on
    // an integer too large for a real.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values); ++i)
      out.values.push_back(PyFloat_AsDouble(PyList_GET_ITEM(values, i)));
    // With status 0 this is what the function printed, otherwise the error text. Both are cut to
    // pyipc::max_string bytes below.
    out.message = utf8(msg);
    Py_DECREF(r);
    if (out.message.size() > pyipc::max_string) out.message.resize(pyipc::max_string);
    out.directory = cwd();
    return out;
  }
};

}  // namespace

// Gives the absolute path with links resolved, or an empty string when the path cannot be judged;
// callers must treat empty as refused. For a missing file the folder is resolved and the last name
// put back: with the current folder "/w", "out/new.txt" becomes "/w/out/new.txt" if "/w/out" is a
// real folder.
std::string canonical_for_check(const std::string& path) {
  if (path.empty()) return std::string();
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf)) return buf;
  // Only a missing entry is worth a second try. Other failures, such as a denied folder or a loop
  // of links, leave the location unknown.
  if (errno != ENOENT) return std::string();
  // A file still to be created: resolve its folder.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::size_t slash = p.rfind('/');
  // A bare name belongs to the current folder, and "/name" to the root folder, where cutting at
  // the slash would leave an empty folder name.
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  const std::string leaf = slash == std::string::npos ? p : p.substr(slash + 1);
  // These last parts would name a folder rather than a new entry, and appending ".." to a resolved
  // folder would undo the resolution.
  if (leaf.empty() || leaf == "." || leaf == "..") return std::string();
  if (!realpath(dir.c_str(), buf)) return std::string();
  std::string d = buf;
  return d == "/" ? "/" + leaf : d + "/" + leaf;
}

// Expects canonical text on both sides, since it compares characters only.
bool inside_any(const std::string& c, const std::vector<std::string>& roots) {
  for (const auto& r : roots) {
    // An empty root, left by a folder that could not be resolved, must be skipped: its zero-length
    // prefix followed by "/" would match every absolute path.
    if (r.empty()) continue;
    if (c == r) return true;
    // The root folder needs its own case, because in "/etc" the character after the prefix "/" is
    // "e" and not a slash.
    if (r == "/") return true;
    // The slash after the prefix keeps "/work" from admitting "/workshop/a".
    if (c.size() > r.size() && c.compare(0, r.size(), r) == 0 && c[r.size()] == '/') return true;
  }
  return false;
}

namespace {

// Stays false when the kernel offers no Landlock, so that this case can be told from a rule set in
// force, although apply_file_rule_set returns true for both.
bool g_landlock = false;

// The write rights of the kernel's file-system rule sets, by rule-set ABI
// version; none is granted anywhere, so each is refused on every path.
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
// A kernel rejects a rule set that names rights it does not know, so rights are added by version:
// ABI 1 gets the base set, ABI 2 adds REFER, and ABI 3 adds TRUNCATE as well.
std::uint64_t landlock_write_rights(long abi) {
  std::uint64_t rights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                         LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_DIR |
                         LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                         LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
  return rights;
}

}  // namespace

bool apply_file_rule_set(std::string& error) {
  const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) {
    // A kernel without Landlock, or with it switched off, is no failure: the system call filter
    // refuses the changing calls on its own.
    if (errno == ENOSYS || errno == EOPNOTSUPP) return true;
    error = "file-system rule set";
    return false;
  }
  struct landlock_ruleset_attr attr {};
  attr.handled_access_fs = landlock_write_rights(abi);
  const int fd = static_cast<int>(syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (fd < 0) {
    error = "file-system rule set";
    return false;
  }
  // No rule is added to the set before it is applied, so every handled right is denied on every
  // path. Reading is not among the handled rights and stays possible. The descriptor can be closed
  // afterwards, as the restriction stays with the process.
  const bool ok = syscall(SYS_landlock_restrict_self, fd, 0) == 0;
  ::close(fd);
  if (!ok) {
    error = "file-system rule set";
    return false;
  }
  g_landlock = true;
  return true;
}

namespace {

// System calls that change the file system, refused outright; with the
// opens below they cover every route (paths, folder descriptors, *at forms,
// /proc/self/fd links), since none of them is judged by its path.
const int kChangingCalls[] = {
    SCMP_SYS(creat),      SCMP_SYS(openat2),     SCMP_SYS(mkdir),       SCMP_SYS(mkdirat),
    SCMP_SYS(rmdir),      SCMP_SYS(unlink),      SCMP_SYS(unlinkat),    SCMP_SYS(rename),
    SCMP_SYS(renameat),   SCMP_SYS(renameat2),   SCMP_SYS(link),        SCMP_SYS(linkat),
    SCMP_SYS(symlink),    SCMP_SYS(symlinkat),   SCMP_SYS(mknod),       SCMP_SYS(mknodat),
    SCMP_SYS(chmod),      SCMP_SYS(fchmod),      SCMP_SYS(fchmodat),    SCMP_SYS(chown),
    SCMP_SYS(fchown),     SCMP_SYS(lchown),      SCMP_SYS(fchownat),    SCMP_SYS(utime),
    SCMP_SYS(utimes),     SCMP_SYS(futimesat),   SCMP_SYS(utimensat),   SCMP_SYS(setxattr),
    SCMP_SYS(lsetxattr),  SCMP_SYS(fsetxattr),   SCMP_SYS(removexattr), SCMP_SYS(lremovexattr),
    SCMP_SYS(fremovexattr), SCMP_SYS(truncate),  SCMP_SYS(ftruncate),   SCMP_SYS(fallocate),
    SCMP_SYS(acct),       SCMP_SYS(quotactl),    SCMP_SYS(fsopen),      SCMP_SYS(fsconfig),
    SCMP_SYS(fsmount),    SCMP_SYS(fspick),      SCMP_SYS(move_mount),  SCMP_SYS(open_tree),
    SCMP_SYS(mount_setattr),
};

// Newer calls the filter library may not name yet (x86-64 numbers): mode
// changes with flags and extended attributes through a folder descriptor.
#if defined(__x86_64__)
const int kNewChangingCalls[] = {452 /* fchmodat2 */, 463 /* setxattrat */, 466 /* removexattrat */};
#else
// The -1 only keeps the array from being empty; the loop in confine_process skips it.
const int kNewChangingCalls[] = {-1};
#endif

}  // namespace

bool landlock_applied() { return g_landlock; }

// Puts the process under its limits and filters, which it cannot take off again. Returns an empty
// string on success, otherwise the name of the step that failed; the steps before it remain in
// force, so the process is then only partly confined.
std::string confine_process(unsigned cpu_seconds) {
  // Reaching the soft limit sends SIGXCPU, and the hard limit one second later ends the process
  // even if that signal is handled.
  if (!set_limit(RLIMIT_CPU, cpu_seconds, cpu_seconds + 1)) return "CPU time limit";
#if !defined(KORVANE_ADDRESS_SANITIZER)
  // Left out under the address sanitizer, which reserves far more address space than this limit
  // allows.
  if (!set_limit(RLIMIT_AS, kMemoryBytes, kMemoryBytes)) return "memory limit";
#endif
  if (!set_limit(RLIMIT_FSIZE, kFileBytes, kFileBytes)) return "file size limit";
  if (!set_limit(RLIMIT_NOFILE, kOpenFiles, kOpenFiles)) return "open file limit";
  if (!set_limit(RLIMIT_CORE, 0, 0)) return "core file limit";
  if (!set_limit(RLIMIT_NPROC, 0, 0)) return "process limit";
  // Must come before the rule set and the filter: without it the kernel refuses both to an
  // unprivileged process. It also keeps an executed program from gaining rights.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return "no-new-privileges";
  std::string landlock_error;
  if (!apply_file_rule_set(landlock_error)) return landlock_error;
  // Calls are allowed unless a rule below names them, so a call that must be refused has to be
  // listed.
  scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
  if (!ctx) return "system call filter";
  const int denied[] = {
      SCMP_SYS(socket),        SCMP_SYS(socketpair),   SCMP_SYS(connect),         SCMP_SYS(bind),
      SCMP_SYS(listen),        SCMP_SYS(accept),       SCMP_SYS(accept4),         SCMP_SYS(fork),
      SCMP_SYS(vfork),         SCMP_SYS(clone),        SCMP_SYS(execve),          SCMP_SYS(execveat),
      SCMP_SYS(ptrace),        SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(kill),
      SCMP_SYS(mount),         SCMP_SYS(umount2),      SCMP_SYS(pivot_root),      SCMP_SYS(chroot),
      SCMP_SYS(unshare),       SCMP_SYS(setns),        SCMP_SYS(bpf),             SCMP_SYS(perf_event_open),
      SCMP_SYS(keyctl),        SCMP_SYS(add_key),      SCMP_SYS(request_key),     SCMP_SYS(init_module),
      SCMP_SYS(finit_module),  SCMP_SYS(delete_module), SCMP_SYS(kexec_load),     SCMP_SYS(reboot),
      SCMP_SYS(swapon),        SCMP_SYS(swapoff),      SCMP_SYS(personality),     SCMP_SYS(userfaultfd),
      SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register), SCMP_SYS(process_madvise),
      SCMP_SYS(pidfd_open),    SCMP_SYS(pidfd_getfd),  SCMP_SYS(open_by_handle_at), SCMP_SYS(name_to_handle_at),
      SCMP_SYS(setuid),        SCMP_SYS(setgid),       SCMP_SYS(setreuid),        SCMP_SYS(setregid),
  };
  // After the first rule that cannot be added, the remaining ones and the load are skipped, and
  // the function reports failure rather than installing a partial filter.
  bool ok = true;
  for (int sc : denied) ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), sc, 0) == 0;
  for (int sc : kChangingCalls) ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), sc, 0) == 0;
  for (int sc : kNewChangingCalls)
    if (sc > 0) ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), sc, 0) == 0;
  // An open that may write, create, truncate or append is refused, whatever
  // it names: one rule per flag, each matching when that flag is set.
  const unsigned write_flags[] = {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND};
  // The flags are the second argument of open and the third of openat, hence A1 and A2. An open
  // with O_RDWR | O_CREAT meets two of the rules; a plain O_RDONLY open has none of these bits and
  // passes.
  for (unsigned f : write_flags) {
    ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(open), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, f, f)) == 0;
    ok = ok &&
         seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(openat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, f, f)) == 0;
  }
  // clone3 reports "not supported" so that the C library falls back to the
  // refused clone.
  ok = ok && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) == 0;
  // Until this call the rules exist only in memory. Releasing the context afterwards does not
  // remove the loaded filter.
  ok = ok && seccomp_load(ctx) == 0;
  seccomp_release(ctx);
  return ok ? std::string() : std::string("system call filter");
}

// Returns the exit code of the worker: 0 after Shutdown or when no further message can be read, 3
// if the interpreter or the bootstrap does not start, 4 if a message cannot be written, 5 for an
// unexpected message type.
int run_worker(int read_fd, int write_fd) {
  // With the signal ignored, writing to a solver that has gone returns an error, which leads to
  // exit code 4 instead of death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);  // an oversized write fails instead of ending the worker

  g_in = read_fd;
  g_out = write_fd;
  emb::set_module_transport(ask_solver);
  // Built-in modules can only be added before the interpreter starts.
  if (PyImport_AppendInittab("korvane", emb::PyInit_emb) != 0) return 3;
  PyConfig config;
  // The isolated configuration ignores the Python environment variables and the user's site
  // folder, so the surroundings of the run cannot change what is imported.
  PyConfig_InitIsolatedConfig(&config);
  config.site_import = 0;
  // Importing would otherwise try to write cache files, and writing is refused here.
  config.write_bytecode = 0;
  config.install_signal_handlers = 0;
  config.buffered_stdio = 0;
  PyStatus st = PyConfig_SetBytesString(&config, &config.program_name, "python-worker");
  // The standard library bundled beside the worker, when there is one; the
  // interpreter's own installation is then never read.
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    // readlink does not terminate the text; the buffer size passed above leaves room for this
    // byte.
    self[n] = '\0';
    std::string runtime(self);
    // Cuts the program name off: "/opt/app/worker" leaves "/opt/app". Without a slash the result
    // is empty and the bundled library is not looked for.
    runtime.resize(runtime.rfind('/') == std::string::npos ? 0 : runtime.rfind('/'));
    const std::string stdlib = runtime + "/lib/python" + std::to_string(PY_MAJOR_VERSION) + "." +
                               std::to_string(PY_MINOR_VERSION);
    struct stat sb {};
    if (!runtime.empty() && ::stat((stdlib + "/lib-dynload").c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) {
      if (!PyStatus_Exception(st)) st = PyConfig_SetBytesString(&config, &config.home, runtime.c_str());
      // With this set the interpreter takes the two folders below as its search path and does not
      // compute one of its own.
      config.module_search_paths_set = 1;
      for (const std::string& p : {stdlib, stdlib + "/lib-dynload"}) {
        wchar_t* w = Py_DecodeLocale(p.c_str(), nullptr);
        if (!w) return 3;
        // st keeps the first failure: later steps are skipped once it holds an exception, and it
        // is tested once after the configuration has been cleared.
        if (!PyStatus_Exception(st)) st = PyWideStringList_Append(&config.module_search_paths, w);
        PyMem_RawFree(w);
      }
    }
  }
  if (!PyStatus_Exception(st)) st = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(st)) return 3;
  // A hook added through the C interface cannot be removed by Python code.
  if (PySys_AddAuditHook(audit_hook, nullptr) != 0) return 3;

  Worker w;
  w.in = read_fd;
  w.out = write_fd;
  w.ns = PyDict_New();
  if (!w.ns || PyDict_SetItemString(w.ns, "__builtins__", PyEval_GetBuiltins()) != 0) return 3;
  // The bootstrap imports library modules and replaces functions in posix and os. It must run
  // before the hook is armed, when the standard library is not yet among the readable roots and
  // its files would be refused.
  PyObject* boot = PyRun_String(kBootstrap, Py_file_input, w.ns, w.ns);
  if (!boot) return 3;
  Py_DECREF(boot);
  // The interpreter's own library stays readable.
  PyObject* stdlib = PyRun_String("__import__('sysconfig').get_paths()['stdlib']", Py_eval_input, w.ns, w.ns);
  PyObject* platlib = PyRun_String("__import__('sysconfig').get_paths()['platstdlib']", Py_eval_input, w.ns, w.ns);
  for (PyObject* p : {stdlib, platlib}) {
    std::string t = Worker::utf8(p);
    // Later imports by scripts open library files under the armed hook, so these folders have to
    // be readable roots by then.
    if (!t.empty()) g_policy.read_roots.push_back(canonical_for_check(t));
    Py_XDECREF(p);
  }
  PyErr_Clear();
  // From here on each audited operation is checked, including those of the bootstrap handlers
  // themselves.
  g_armed = true;

  // Sent only after the hook is armed, so a solver that waits for this message sends its first
  // request to a worker that is already checking.
  pyipc::BufferWriter ack;
  ack.writeInt32(pyipc::protocol_version);
  ack.writeString(pyipc::worker_package_version);
  if (!pyipc::writeMessage(w.out, pyipc::MessageType::WorkerEntryAck, ack.data())) return 4;

  pyipc::Message m;
  // Strictly one request, then one response. During Execute, ask_solver reads from the same
  // descriptor, which works because this loop reads again only after the call has returned.
  while (pyipc::readMessage(w.in, m)) {
    pyipc::ResponseFields r;
    switch (static_cast<pyipc::MessageType>(m.type)) {
      case pyipc::MessageType::Initialize: r = w.initialize(m); break;
      case pyipc::MessageType::RegisterModule: r = w.register_module(m); break;
      case pyipc::MessageType::Execute: r = w.execute(m); break;
      case pyipc::MessageType::Shutdown: return 0;
      // An unknown type gets no response; the worker ends, since it cannot tell what the solver
      // expects next.
      default: return 5;
    }
    if (!w.respond(r)) return 4;
  }
  return 0;
}

}  // namespace pyworker
