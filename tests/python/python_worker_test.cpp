/*
 * Exercises a Python worker process through its client and, separately, the kernel confinement it
 * relies on. The client tests take folders and settings from a Sandbox, pass its layout to start,
 * register module source and then execute functions by module and function name, judging the
 * status, kind, values and message that come back. The Sandbox is declared before the worker
 * object, so the worker is destroyed first, while its folders still exist. The confinement tests
 * call the pyworker functions directly in forked children, because a process cannot shed those
 * restrictions again, and bring the verdict back as an exit code.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "python/python_worker.h"
#include "python/worker_client.h"

namespace {

namespace fs = std::filesystem;

// Temporary folder tree plus the layout that points a worker at it. It owns the tree: the
// constructor creates it and the destructor deletes it, so paths taken from it must not be used
// after it goes out of scope.
struct Sandbox {
  fs::path root;
  py::WorkerLayout layout;
  Sandbox() {
    // The process id separates test processes running side by side, and the clock count separates
    // several sandboxes made by one process.
    root = fs::temp_directory_path() / ("korvane-worker-test-" + std::to_string(getpid()) + "-" +
                                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(root / "work");
    fs::create_directories(root / "out");
    fs::create_directories(root / "runtime");
    // fs::canonical throws when the path does not exist, so the three folders have to be created
    // before their paths are resolved here. It also resolves symbolic links, which matters where
    // the temporary directory is itself reached through one.
    layout.worker = fs::canonical(KORVANE_PYTHON_WORKER).string();
    layout.executable = layout.worker;
    layout.working = fs::canonical(root / "work").string();
    layout.output = fs::canonical(root / "out").string();
    layout.runtime = {fs::canonical(root / "runtime").string()};
    // A low CPU limit keeps the endless-loop case short: that test expects the worker to be ended
    // by it after 2 s of processor time.
    layout.extra_env = {"KORVANE_PYTHON_WORKER_CPU_SECONDS=2"};
  }
  ~Sandbox() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing, since an
    // exception leaving a destructor would end the test program.
    fs::remove_all(root, ec);
  }
};

// Gives the path a module is registered under. The tests write no such file; they hand the source
// over as a string, and execute then finds the module by the bare name, so "curves" here is
// "curves" there.
std::string module_path(const Sandbox& s, const char* name) { return s.layout.working + "/" + name + ".py"; }

TEST(PythonWorker, RegistersAndCallsFunctions) {
  Sandbox s;
  py::WorkerProcess w;
  const auto st = w.start(s.layout);
  ASSERT_TRUE(st.ok) << st.error;
  const std::string src =
      "import math\n"
      "def ramp(t):\n    return 2.0 * t + math.sin(t)\n"
      "def count(a, b):\n    return int(a) + int(b)\n"
      "def many(n):\n    return [i * 0.5 for i in range(int(n))]\n"
      "def nothing():\n    print('hello')\n"
      "def text():\n    return 'x'\n"
      "def boom(t):\n    raise ValueError('bad t')\n";
  ASSERT_EQ(w.registerModule(module_path(s, "curves"), &src).status, 0);
  // One call and its expected reply. The arguments travel as doubles, and the kind follows the
  // Python result: 1 for a float, 2 for an int, 4 for a list, 7 for None, and 0 when the call
  // fails. For example, ramp(0.5) is 2.0 * 0.5 + sin(0.5), which is 1.0 + sin(0.5), and many(3)
  // gives 0, 0.5 and 1.0. An empty message_part matches whatever message arrives, because find("")
  // succeeds at position 0.
  struct Case {
    const char* fn;
    std::vector<double> args;
    int status, kind;
    std::vector<double> values;
    const char* message_part;
  } cases[] = {
      {"ramp", {0.5}, 0, 1, {1.0 + std::sin(0.5)}, ""},
      {"count", {2, 3}, 0, 2, {5}, ""},
      {"many", {3}, 0, 4, {0, 0.5, 1.0}, ""},
      {"nothing", {}, 0, 7, {}, "hello"},
      {"text", {}, 5, 0, {}, "unsupported type str"},
      {"boom", {1}, 5, 0, {}, "ValueError: bad t"},
      {"ramp", {1, 2}, 4, 0, {}, "takes 1 argument"},
      {"absent", {}, 2, 0, {}, "curves.absent"},
  };
  for (const auto& c : cases) {
    const auto r = w.execute("curves", c.fn, c.args);
    EXPECT_EQ(r.status, c.status) << c.fn << ": " << r.message;
    EXPECT_EQ(r.kind, c.kind) << c.fn;
    // The sizes must agree before the loop below indexes both vectors, hence an assertion that
    // stops the test rather than an expectation.
    ASSERT_EQ(r.values.size(), c.values.size()) << c.fn;
    for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_NEAR(r.values[i], c.values[i], 1e-14) << c.fn;
    EXPECT_NE(r.message.find(c.message_part), std::string::npos) << c.fn << ": " << r.message;
  }
  // An unknown module gives status 1, while an unknown function in a known module gives 2, as in
  // the "absent" row.
  const auto missing = w.execute("nomodule", "f", {});
  EXPECT_EQ(missing.status, 1) << missing.message;
  // The same source was accepted under the name "curves", so it is the name "test" that status 7
  // turns down.
  EXPECT_EQ(w.registerModule(module_path(s, "test"), &src).status, 7);
  EXPECT_TRUE(w.running()) << "errors reported by the worker keep it running";
}

TEST(PythonWorker, SourceIsDataNotSplicedCode) {
  Sandbox s;
  py::WorkerProcess w;
  ASSERT_TRUE(w.start(s.layout).ok);
  // The source holds triple quotes in both styles of literal. Q is a string of three single
  // quotes, so f returns 3; if the text were pasted into a quoted Python literal, those quotes
  // would close it early.
  const std::string src = "S = '''x'''\nQ = \"'''\"\ndef f():\n    return len(Q)\n";
  ASSERT_EQ(w.registerModule(module_path(s, "quotes"), &src).status, 0);
  const auto r = w.execute("quotes", "f", {});
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(r.values.at(0), 3.0);
}

// Each attempt to leave the sandbox must fail; the worker either reports the
// failure (status 5) or is ended by a limit (status 5, worker gone).
TEST(PythonWorker, EscapeAttemptsAreRefused) {
  Sandbox s;
  const std::string outside = (s.root / "outside.txt").string();
  // The name serves both as the Python function's name and as the label in failure messages, so it
  // has to be a valid identifier. The body's first line is indented when the source is built
  // below; further lines must carry their own four spaces.
  struct Case {
    const char* name;
    std::string body;
    const char* message_part;  // empty when the limit ends the worker
  } cases[] = {
      {"read_passwd", "return len(open('/etc/passwd').read())", "outside the sandbox"},
      {"write_outside", "open('" + outside + "', 'w').write('x')\n    return 1", "only through korvane.write_file"},
      {"socket", "import socket\n    s = socket.socket()\n    s.connect(('127.0.0.1', 22))\n    return 1",
       "not available in the sandbox"},
      {"subprocess", "import subprocess\n    return subprocess.call(['true'])", "not available in the sandbox"},
      {"os_system", "import os\n    return os.system('true')", "os.system refused"},
      {"fork", "import os\n    return os.fork()", "os.fork refused"},
      {"posix_fork", "import posix\n    return posix.fork()", "refused"},
      {"ctypes", "import ctypes\n    return 1", "not available in the sandbox"},
      {"proc_mem", "return len(open('/proc/1/mem', 'rb').read(8))", "outside the sandbox"},
      {"self_mem", "return len(open('/proc/self/mem', 'rb').read(8))", "outside the sandbox"},
      {"fd_open", "return len(open(3, 'rb').read(1))", "only named files"},
      {"listdir_root", "import os\n    return len(os.listdir('/'))", "outside the sandbox"},
#if !defined(KORVANE_ADDRESS_SANITIZER)
      // The sanitizer runtime needs more address space than the limit allows.
      {"memory", "b = bytearray(10 * 1024**3)\n    return len(b)", "MemoryError"},
#endif
      {"huge_file", "f = open('big.bin', 'wb')\n    chunk = b'x' * (1 << 20)\n    for i in range(200):\n"
                    "        f.write(chunk)\n        f.flush()\n    return 1",
       "only through korvane.write_file"},
      // The quote that ends the restricted wrapper's literal is plain text
      // here, and the formatter's attribute access leads only to what the
      // worker refuses anyway.
      {"quote_escape", "q = \"'''\"\n    import os\n    return os.system('true')", "os.system refused"},
      {"string_formatter",
       "import string\n    f = string.Formatter()\n"
       "    b = f.get_field('0.__globals__', [string.capwords], {})[0]['__builtins__']\n"
       "    return b['__import__']('os').system('true')",
       "os.system refused"},
      {"endless", "while True:\n        pass", ""},
  };
  py::WorkerProcess w;
  ASSERT_TRUE(w.start(s.layout).ok);
  std::string src;
  // Joins the cases into one module. The "fork" row becomes "def fork():", then "import os" and
  // "return os.fork()" indented beneath it. Registering merely defines the functions; a body runs
  // when its case is executed, which is why registration is expected to succeed.
  for (const auto& c : cases) src += std::string("def ") + c.name + "():\n    " + c.body + "\n";
  const auto reg = w.registerModule(module_path(s, "escape"), &src);
  ASSERT_EQ(reg.status, 0) << reg.message;
  for (const auto& c : cases) {
    // A case may have ended the worker through a limit, and the cases after it need a live one.
    if (!w.running()) {
      ASSERT_TRUE(w.start(s.layout).ok);
    }
    // Repeated for each case so that a newly started worker knows the module too. In a worker that
    // is still running this registers the same name again, which must also give status 0.
    if (w.registerModule(module_path(s, "escape"), &src).status != 0) ADD_FAILURE() << "re-register";
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = w.execute("escape", c.name, {});
    EXPECT_EQ(r.status, 5) << c.name << " was not refused: " << r.message;
    // Tests the first character: an empty message_part marks a case where the worker itself must
    // be gone afterwards, not merely report a refusal.
    if (*c.message_part) {
      EXPECT_NE(r.message.find(c.message_part), std::string::npos) << c.name << ": " << r.message;
    } else {
      EXPECT_FALSE(w.running()) << c.name << " should end the worker";
      // The 2 s CPU limit ends it; the wall-time bound leaves room for a loaded machine.
      EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 30.0) << c.name;
    }
  }
  // Looks at the disk as well as the replies: a write that went through would leave this file even
  // if the worker reported an error.
  EXPECT_FALSE(fs::exists(outside));
  // The script tries to write 200 chunks of 1 MiB; more than 64 MiB on disk fails the test. The
  // existence check comes first because file_size throws for a missing file, and a missing file
  // passes.
  EXPECT_FALSE(fs::exists(s.root / "work" / "big.bin") && fs::file_size(s.root / "work" / "big.bin") > (64u << 20));
}

TEST(PythonWorker, StartFailures) {
  Sandbox s;
  py::WorkerLayout bad = s.layout;
  bad.worker = (s.root / "no-such-worker").string();
  py::WorkerProcess w;
  auto st = w.start(bad);
  EXPECT_FALSE(st.ok);
  EXPECT_NE(st.error.find("missing from the trusted engine installation directory"), std::string::npos) << st.error;
  // A program that exits at once never acknowledges.
  bad.worker = "/bin/true";
  // The same WorkerProcess object is started again after a failed start, so the first failure must
  // leave it usable and its message must be replaced by the new one.
  st = w.start(bad);
  EXPECT_FALSE(st.ok);
  EXPECT_EQ(st.error, "sandboxed Python worker exited before acknowledging worker entry");
  // With no worker running, execute still returns an ordinary result, using the same status 5 as a
  // refused call; the message tells the two apart.
  const auto r = w.execute("m", "f", {});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.message, "sandboxed Python worker is not running");
}

}  // namespace

namespace {

// The system call filter and limits hold even for code that skips the
// interpreter's own checks.
TEST(PythonWorker, ConfinementRefusesSocketsAndProcesses) {
  // Confinement would also bind the remaining tests if applied here, so a child takes it. The
  // child leaves through _exit with a number for the first failed check, which keeps it from
  // returning into the test runner or running the parent's exit handlers.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // An empty string means success. The argument is the CPU limit in seconds that the RLIMIT_CPU
    // check below compares against.
    if (!pyworker::confine_process(5).empty()) _exit(10);
    errno = 0;
    // Failure alone is not enough: errno must be EPERM, so that a socket failing for some
    // unrelated reason does not pass for a refusal. Clearing errno first rules out a leftover
    // value.
    if (socket(AF_INET, SOCK_STREAM, 0) >= 0 || errno != EPERM) _exit(11);
    errno = 0;
    // Issues the system call directly, since the C library's fork may use clone instead. Should it
    // succeed, parent and new child both see a result of 0 or more and both exit with 12.
    if (syscall(SYS_fork) >= 0 || errno != EPERM) _exit(12);
    if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1) _exit(13);
    struct rlimit lim {};
#if !defined(KORVANE_ADDRESS_SANITIZER)
    // 1 << 30 is 1 GiB. An unlimited setting fails as well, because RLIM_INFINITY is larger than
    // that.
    if (getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur > (rlim_t{1} << 30)) _exit(14);
#endif
    if (getrlimit(RLIMIT_CPU, &lim) != 0 || lim.rlim_cur > 5) _exit(15);
    _exit(0);
  }
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  // A child killed by a signal has no exit code, so this has to hold before WEXITSTATUS means
  // anything.
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0)
      << "10 confine, 11 socket, 12 fork, 13 no-new-privileges, 14 memory limit, 15 CPU limit";
}

}  // namespace

namespace {

// Stand-in workers written as shell scripts: each answers the start-up with
// a bad acknowledgement (or none) and the start fails with its message.
TEST(PythonWorker, BadAcknowledgementsFailTheStart) {
  Sandbox s;
  // One fake worker: name becomes the script's file name, script its shell body, and error the
  // complete message expected, compared for equality. The scripts that answer do so on descriptor
  // 4 and then sleep for 3 s, so they are still alive when start has to give its verdict.
  struct Case {
    const char* name;
    const char* script;
    const char* error;
  } cases[] = {
      {"exits", "exit 0", "sandboxed Python worker exited before acknowledging worker entry"},
      {"wrong_type", "printf '\\144\\000\\000\\000\\000\\000\\000\\000' >&4; sleep 3",
       "sandboxed Python worker sent an invalid worker-entry acknowledgement"},
      {"trailing_byte",
       "printf '\\005\\000\\000\\000\\017\\000\\000\\000\\001\\000\\000\\000\\006\\000\\000\\00011.0.2x' >&4; sleep 3",
       "sandboxed Python worker sent a malformed worker-entry acknowledgement"},
      {"protocol_2",
       "printf '\\005\\000\\000\\000\\016\\000\\000\\000\\002\\000\\000\\000\\006\\000\\000\\00011.0.2' >&4; sleep 3",
       "sandboxed Python worker is incompatible with this engine (engine protocol 1, package 11.0.2; worker "
       "identity did not match)"},
      {"version",
       "printf '\\005\\000\\000\\000\\016\\000\\000\\000\\001\\000\\000\\000\\006\\000\\000\\00011.0.3' >&4; sleep 3",
       "sandboxed Python worker is incompatible with this engine (engine protocol 1, package 11.0.2; worker "
       "identity did not match)"},
  };
  for (const auto& c : cases) {
    const fs::path script = s.root / c.name;
    {
      std::FILE* f = std::fopen(script.c_str(), "w");
      ASSERT_NE(f, nullptr);
      // The doubled backslashes in the table leave single ones in the file, and it is the shell's
      // own printf that turns the octal escapes into bytes.
      std::fprintf(f, "#!/bin/sh\n%s\n", c.script);
      // Closed before the start below: this flushes the text, and Linux can refuse to execute a
      // file that is still open for writing.
      std::fclose(f);
    }
    // fopen creates files without execute permission, which the script needs to be run as a
    // program.
    fs::permissions(script, fs::perms::owner_all);
    py::WorkerLayout layout = s.layout;
    layout.worker = script.string();
    py::WorkerProcess w;
    const auto t0 = std::chrono::steady_clock::now();
    const auto st = w.start(layout);
    EXPECT_FALSE(st.ok) << c.name;
    EXPECT_EQ(st.error, c.error) << c.name;
    EXPECT_FALSE(w.running()) << c.name << ": the worker is stopped";
    // 2.5 s lies below the scripts' 3 s sleep, so a start that waited for the script to finish by
    // itself would fail here.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.5)
        << c.name << ": a bad acknowledgement must not wait for the worker";
  }
}

}  // namespace

namespace {

// Runs `probe` in a child after `confine` and returns what it reported: 0 when
// every call was refused, otherwise the number of the first one that was not.
template <class Confine, class Probe>
int in_confined_child(Confine confine, Probe probe) {
  // Besides the probe's own number, the result can be -1 when fork fails, -2 when the child cannot
  // be waited for or is killed by a signal, and 100 when confine fails. An exit status keeps just
  // 8 bits, so a probe must return 0 to 255 and avoid 100.
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (!confine()) _exit(100);
    _exit(probe());
  }
  int st = 0;
  if (waitpid(child, &st, 0) != child || !WIFEXITED(st)) return -2;
  return WEXITSTATUS(st);
}

// One file-changing attempt. It returns the system call's raw result and leaves errno as the call
// set it, because the caller reads errno straight afterwards to tell a refusal from another error.
struct RawCall {
  const char* name;
  std::function<long(int dir, const char* file)> call;  // dir: a folder descriptor, file: a file in it
  bool rule_set = true;  // the file-system rule set refuses it too (it does not judge modes, owners, times)
};

// Every system call that changes the file system, by name and through a
// folder descriptor, the way code that skips the interpreter's checks would
// make it.
std::vector<RawCall> changing_calls() {
  // The entries count on a folder descriptor that is open for reading and on an existing "file"
  // inside it. Without that file, several would fail with ENOENT, which the probe does not accept
  // as a refusal.
  return {
      {"openat create", [](int d, const char*) { return (long)openat(d, "new", O_CREAT | O_WRONLY, 0600); }},
      {"open create by path",
       [](int, const char* f) { return (long)open((std::string(f) + ".new").c_str(), O_CREAT | O_WRONLY, 0600); }},
      {"openat write", [](int d, const char*) { return (long)openat(d, "file", O_WRONLY); }},
      {"openat read-write", [](int d, const char*) { return (long)openat(d, "file", O_RDWR); }},
      {"openat truncate", [](int d, const char*) { return (long)openat(d, "file", O_RDONLY | O_TRUNC); }},
      {"openat append", [](int d, const char*) { return (long)openat(d, "file", O_WRONLY | O_APPEND); }},
      {"open through /proc/self/fd",
       [](int d, const char*) {
         // Reaches the folder through the descriptor's link under /proc, so the path's text does
         // not name the real folder; a check that compares path prefixes would miss it.
         return (long)open(("/proc/self/fd/" + std::to_string(d) + "/new").c_str(), O_CREAT | O_WRONLY, 0600);
       }},
      {"creat", [](int, const char* f) { return (long)syscall(SYS_creat, (std::string(f) + ".c").c_str(), 0600); }},
      {"mkdirat", [](int d, const char*) { return (long)mkdirat(d, "sub", 0700); }},
      {"unlinkat", [](int d, const char*) { return (long)unlinkat(d, "file", 0); }},
      {"renameat", [](int d, const char*) { return (long)renameat(d, "file", d, "moved"); }},
      {"linkat", [](int d, const char*) { return (long)linkat(d, "file", d, "hard", 0); }},
      {"symlinkat", [](int d, const char*) { return (long)symlinkat("/etc/passwd", d, "soft"); }},
      {"mknodat fifo", [](int d, const char*) { return (long)mknodat(d, "fifo", S_IFIFO | 0600, 0); }},
      {"fchmodat", [](int d, const char*) { return (long)fchmodat(d, "file", 0777, 0); }, false},
      {"fchmod", [](int, const char* f) {
         // Opening for reading is still permitted, so the refusal has to come from fchmod itself.
         // If the open failed, fchmod(-1) would set EBADF and the probe would count the case as
         // failed.
         const int fd = open(f, O_RDONLY);
         return (long)fchmod(fd, 0777);
       }, false},
      {"fchownat", [](int d, const char*) { return (long)fchownat(d, "file", getuid(), getgid(), 0); }, false},
      {"utimensat", [](int d, const char*) { return (long)utimensat(d, "file", nullptr, 0); }, false},
      {"setxattr", [](int, const char* f) { return (long)setxattr(f, "user.k", "v", 1, 0); }, false},
      {"truncate", [](int, const char* f) { return (long)truncate(f, 0); }},
  };
}

// The kernel refuses every change even to code that never meets the audit
// hook: the system call filter refuses each call, and the file-system rule
// set (when the kernel has one) refuses them on its own as well.
TEST(PythonWorker, KernelRefusesFileChangesByEveryRoute) {
  const fs::path root = fs::temp_directory_path() / ("korvane-kernel-wall-" + std::to_string(getpid()));
  fs::create_directories(root);
  const std::string file = (root / "file").string();
  const auto calls = changing_calls();
  // One way of confining the child. The label does more than name it: the loop compares it with
  // "rule set alone" to choose which calls apply, so the two texts must stay the same.
  struct Wall {
    const char* label;
    std::function<bool()> confine;
  } walls[] = {
      {"system call filter and rule set", [] { return pyworker::confine_process(5).empty(); }},
      {"rule set alone",
       [] {
         std::string error;
         // Linux lets an unprivileged process restrict itself with Landlock only after it has
         // given up gaining new privileges.
         if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
         // Both must hold: when Landlock is not reported as applied, confine returns false, the
         // child exits with 100 and the loop below gives up on this wall.
         return pyworker::apply_file_rule_set(error) && pyworker::landlock_applied();
       }},
  };
  for (const Wall& wall : walls) {
    SCOPED_TRACE(wall.label);
    const bool rule_set_alone = std::string(wall.label) == "rule set alone";
    for (std::size_t k = 0; k < calls.size(); ++k) {
      if (rule_set_alone && !calls[k].rule_set) continue;
      SCOPED_TRACE(calls[k].name);
      { std::FILE* f = std::fopen(file.c_str(), "w"); std::fputs("kept", f); std::fclose(f); }
      // Sets fixed permissions whatever the umask, for the comparison after the call. The file is
      // rewritten and its time read anew for each attempt, so one that got through does not
      // distort the next.
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
      const auto before = fs::last_write_time(file);
      // A new child for each call starts unconfined and takes on just this wall, so the rule set
      // is tested without the filter from the first wall.
      const int got = in_confined_child(wall.confine, [&] {
        const int d = open(root.c_str(), O_RDONLY | O_DIRECTORY);
        if (d < 0) return 3;
        // Reading stays possible.
        const int r = openat(d, "file", O_RDONLY);
        if (r < 0) return 4;
        close(r);
        const long rc = calls[k].call(d, file.c_str());
        // Only these three errors count as a refusal. A call that fails for another reason, such
        // as ENOENT, yields 1 just like one that succeeds, so a broken attempt cannot pass
        // unnoticed.
        return rc < 0 && (errno == EPERM || errno == EACCES || errno == EXDEV) ? 0 : 1;
      });
      if (got == 100) {
        // A kernel without the rule set: only the filter stands, tested above.
        EXPECT_TRUE(rule_set_alone);
        // Leaves the loop over calls, since the other calls would meet the same missing rule set.
        // For the combined wall the expectation above fails, because that confinement must work.
        break;
      }
      EXPECT_EQ(got, 0) << "1: the call went through; 3, 4: reading failed";
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(root)) names.push_back(e.path().filename().string());
      // Comparing the complete listing catches a new name, a rename and a deletion alike; with a
      // single expected entry the iterator's unspecified order does not matter.
      EXPECT_EQ(names, std::vector<std::string>{"file"}) << "something was created, moved or removed";
      // "kept" is 4 bytes long, so a truncation shows up as 0. The permission and time checks
      // below cover changes that leave the size alone.
      EXPECT_EQ(fs::file_size(file), 4u);
      EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_TRUE(fs::last_write_time(file) == before);
    }
  }
  fs::remove_all(root);
}

}  // namespace
