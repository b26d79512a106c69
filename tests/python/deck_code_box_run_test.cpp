// End-to-end: deck code in the sandboxed worker changes nothing outside the
// output folder and none of the run's inputs, by any route, and a script
// call that does not return is stopped by its wall-clock bound. Every case
// runs the korvane binary and is bounded at 30 s from outside.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "python/python_reader.h"
#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

const char* const kModel =
    "*TIME\n1.0e-4\n*UNIT_SYSTEM\nSI\n*OUTPUT\n1.0e-4, 1.0e-5, 0, 0\n"
    "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n"
    "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*INCLUDE\nnodes.k\n";
const char* const kNodes =
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 1.0, 1.0, 0.0\n4, 0.0, 1.0, 0.0\n"
    "5, 0.0, 0.0, 1.0\n6, 1.0, 0.0, 1.0\n7, 1.0, 1.0, 1.0\n8, 0.0, 1.0, 1.0\n";
// The deck function that runs the case's code while the model is set up.
const char* const kCall = "*FUNCTION\n5, 0, 0, 0, 0, 0\nlib.f(X)\n*INITIAL_VELOCITY\nP, 1, fcn(5), 0.0, 0.0\n";

// What a file looks like from outside: kind, size, mode, owner, times,
// extended attribute names and content.
std::string state_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "absent";
  std::string s = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " + std::to_string(st.st_size) +
                  " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                  std::to_string(st.st_nlink);
  char names[1024];
  const ssize_t n = ::llistxattr(p.c_str(), names, sizeof names);
  if (n > 0) s += " xattr:" + std::string(names, static_cast<std::size_t>(n));
  if (S_ISREG(st.st_mode)) s += " " + read_file_text(p.string());
  return s;
}

// Every entry below `root` except the folder `skip` and what lies in it.
std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skip) {
  std::map<std::string, std::string> m;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    m[it->path().string()] = state_of(it->path());
  }
  return m;
}

// The folders the worker reads modules from: the program's folder and the
// script runtime beside it.
std::vector<fs::path> runtime_folders() {
  const fs::path bin = fs::canonical(KORVANE_BINARY).parent_path();
  return {bin, bin / "lib" / py::libraryDirName(), bin / "lib" / py::libraryDirName() / "lib-dynload",
          bin / "pymodules", bin / "pylibs"};
}

std::vector<std::string> planted_in_runtime() {
  std::vector<std::string> found;
  for (const fs::path& d : runtime_folders()) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(d, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (it->path().filename().string().rfind("planted", 0) == 0) found.push_back(it->path().string());
  }
  return found;
}

class DeckCodeBox : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_deckbox_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "work");
  }
  void TearDown() override {
    for (const auto& p : planted_in_runtime()) fs::remove_all(p);
    fs::remove_all(dir_);
  }
  void write(const fs::path& path, const std::string& text) const {
    std::ofstream f(path, std::ios::binary);
    f << text;
  }
  // Writes work/deck.k (`head`, the model, the deck function call), its
  // include and a file beside the working folder.
  void prepare(const std::string& head) const {
    write(dir_ / "work" / "deck.k", head + kModel + kCall + "*END\n");
    write(dir_ / "work" / "nodes.k", kNodes);
    write(dir_ / "outside.txt", "untouched");
  }
  // Runs deck.k with the output folder `out` ("." for the working folder),
  // bounded at 30 s.
  RunResult run(const std::string& out, const std::string& options) const {
    const std::string program = std::string("'") + KORVANE_BINARY + "'";
    return run_korvane_program("timeout", "-s KILL 30 " + program + " " + options + " -i deck.k -o " + out,
                               (dir_ / "work").string());
  }
  fs::path dir_;
};

void expect_in(const std::string& text, const std::string& part) {
  EXPECT_NE(text.find(part), std::string::npos) << "missing:\n" << part << "\n---\n" << text;
}

// Names a path relative to the worker's current folder (the working folder)
// takes in the cases: the folder above it holds outside.txt.
const char* const kRefusedWrite = "deck code changes no file";
const char* const kOnlyWriteFile = "it writes files only through korvane.write_file, into the output folder";

// Each way deck code might change a file: refused with a message naming the
// call, the run stops with status 1, nothing outside the output folder and
// no input is created, changed or removed, nothing is planted beside the
// program.
TEST_F(DeckCodeBox, FileChangesAreRefusedByEveryRoute) {
  struct Case {
    const char* label;
    const char* body;     // body of lib.f(x), four-blank indent
    const char* message;  // the refused call, besides kRefusedWrite
    bool output_is_working = false;
  } cases[] = {
      // Through a folder descriptor of every read root (the program's folder,
      // the standard library, lib-dynload, pylibs, pymodules).
      {"create through dir_fd",
       "for p in sys.path:\n        d = os.open(p, os.O_RDONLY | os.O_DIRECTORY)\n"
       "        os.open('planted.py', os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=d)",
       "open refused"},
      {"rename into a read root",
       "d = os.open(sys.path[-1], os.O_RDONLY | os.O_DIRECTORY)\n"
       "    os.rename('deck.k', 'planted', dst_dir_fd=d)",
       "os.rename refused"},
      {"rename over the worker",
       "d = os.open(os.path.dirname(sys.path[-1]), os.O_RDONLY | os.O_DIRECTORY)\n"
       "    os.rename('nodes.k', 'python-worker', dst_dir_fd=d)",
       "os.rename refused"},
      {"link into a read root",
       "d = os.open(sys.path[-1], os.O_RDONLY | os.O_DIRECTORY)\n    os.link('deck.k', 'planted', dst_dir_fd=d)",
       "os.link refused"},
      {"open through /proc/self/fd",
       "d = os.open(sys.path[-1], os.O_RDONLY | os.O_DIRECTORY)\n"
       "    open('/proc/self/fd/%d/planted' % d, 'w').write('x')",
       "open refused"},
      {"truncate a deck through dir_fd",
       "d = os.open('.', os.O_RDONLY | os.O_DIRECTORY)\n"
       "    os.open('deck.k', os.O_WRONLY | os.O_TRUNC, dir_fd=d)",
       "open refused"},
      {"remove through dir_fd",
       "d = os.open('.', os.O_RDONLY | os.O_DIRECTORY)\n    os.unlink('nodes.k', dir_fd=d)", "os.remove refused"},
      {"folder above", "os.mkdir('../planted')", "os.mkdir refused"},
      {"folder through dir_fd",
       "d = os.open(sys.path[-1], os.O_RDONLY | os.O_DIRECTORY)\n    os.mkdir('planted', dir_fd=d)",
       "os.mkdir refused"},
      // Nodes, pipes, attributes, modes, owners, times, links.
      {"named pipe above", "os.mkfifo('../planted_fifo')", "os.mkfifo refused"},
      {"named pipe through dir_fd",
       "d = os.open(sys.path[-1], os.O_RDONLY | os.O_DIRECTORY)\n    os.mkfifo('planted', dir_fd=d)",
       "os.mkfifo refused"},
      {"device node above", "os.mknod('../planted_node')", "os.mknod refused"},
      {"node through posix", "import posix\n    posix.mknod('../planted_node')", "os.mknod refused"},
      {"extended attribute", "os.setxattr('../outside.txt', 'user.k', b'v')", "os.setxattr refused"},
      {"remove an attribute", "os.removexattr('../outside.txt', 'user.k')", "os.removexattr refused"},
      {"mode", "os.chmod('../outside.txt', 0o777)", "os.chmod refused"},
      {"mode of a deck through its descriptor",
       "fd = os.open('deck.k', os.O_RDONLY)\n    os.fchmod(fd, 0)", "os.chmod refused"},
      {"owner", "os.chown('deck.k', os.getuid(), os.getgid())", "os.chown refused"},
      {"times", "os.utime('../outside.txt', (0, 0))", "os.utime refused"},
      {"symbolic link above", "os.symlink('/etc/passwd', '../planted_link')", "os.symlink refused"},
      {"hard link above", "os.link('../outside.txt', '../planted_hard')", "os.link refused"},
      {"truncate by name", "os.truncate('../outside.txt', 0)", "os.truncate refused"},
      {"copy", "import shutil\n    shutil.copyfile('deck.k', '../planted_copy')", "refused"},
      // The run's inputs and the output folder itself: deck code writes
      // only through korvane.write_file.
      {"rewrite the deck", "open('deck.k', 'w').write('')", "open refused"},
      {"append to an include", "open('nodes.k', 'a').write('*END\\n')", "open refused"},
      {"remove the deck", "os.remove('deck.k')", "os.remove refused"},
      {"write in the output folder directly", "open('out/direct.txt', 'w').write('x')", "open refused"},
      {"rewrite the deck in the output folder", "open('deck.k', 'w').write('')", "open refused", true},
      {"write_file over the deck", "korvane.write_file('deck.k', '')", "output file is an input of the run", true},
      {"write_file over an include", "korvane.write_file('../nodes.k', '')", "output file is an input of the run",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string out = c.output_is_working ? "." : "out";
    fs::remove_all(dir_ / "work" / "out");
    fs::create_directories(dir_ / "work" / "out");
    const std::string head = std::string("*SCRIPT_PYTHON_CODE\nlib.py\nimport os, sys, korvane\ndef f(x):\n    ") +
                             c.body + "\n    return 1.0\n";
    prepare(head);
    const fs::path skip = c.output_is_working ? fs::path() : dir_ / "work" / "out";
    auto before = snapshot(dir_, skip);
    const std::string worker = state_of(fs::canonical(KORVANE_BINARY).parent_path() / "python-worker");
    const RunResult r = run(out, "");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expect_in(r.out + r.err, c.message);
    if (std::string(c.message).rfind("output file", 0) != 0) {
      expect_in(r.out + r.err, kRefusedWrite);
      expect_in(r.out + r.err, kOnlyWriteFile);
    }
    EXPECT_EQ(planted_in_runtime(), std::vector<std::string>{}) << "something was planted beside the program";
    EXPECT_EQ(state_of(fs::canonical(KORVANE_BINARY).parent_path() / "python-worker"), worker);
    auto after = snapshot(dir_, skip);
    if (c.output_is_working) {
      // The run writes its own files into the working folder (which changes
      // the folder's times): only the inputs and what lies outside it must
      // stay.
      for (auto* m : {&before, &after})
        for (auto it = m->begin(); it != m->end();) {
          const fs::path p(it->first);
          const bool kept = p != dir_ / "work" && (p.parent_path() != dir_ / "work" || p.filename() == "deck.k" ||
                                                   p.filename() == "nodes.k");
          it = kept ? std::next(it) : m->erase(it);
        }
    }
    EXPECT_EQ(after, before) << "a file outside the output folder or an input changed";
  }
}

// Deck code that catches each refusal goes on, and the run ends normally;
// korvane.write_file is the one way it writes, into the output folder.
TEST_F(DeckCodeBox, CaughtRefusalsLetTheRunGoOn) {
  const std::string head =
      "*SCRIPT_PYTHON_CODE\nlib.py\nimport os, sys, korvane\n"
      "def f(x):\n    refused = []\n"
      "    for name, act in [('dir_fd', lambda: os.open('planted', os.O_CREAT | os.O_WRONLY, dir_fd=os.open("
      "sys.path[-1], os.O_RDONLY))),\n"
      "                      ('mkfifo', lambda: os.mkfifo('../planted')),\n"
      "                      ('remove', lambda: os.remove('deck.k'))]:\n"
      "        try:\n            act()\n        except PermissionError:\n            refused.append(name)\n"
      "    korvane.write_file('refused.txt', ' '.join(refused))\n    return 1.0\n";
  fs::create_directories(dir_ / "work" / "out");
  prepare(head);
  const RunResult r = run("out", "");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_file_text((dir_ / "work" / "out" / "refused.txt").string()), "dir_fd mkfifo remove");
  EXPECT_TRUE(fs::exists(dir_ / "work" / "deck.k"));
  EXPECT_FALSE(fs::exists(dir_ / "planted"));
  EXPECT_EQ(planted_in_runtime(), std::vector<std::string>{});
}

// A script call that never returns, or a module whose code never ends, is
// stopped by the wall-clock bound: status 1, a message naming the call, the
// limit and the option that raises it.
TEST_F(DeckCodeBox, ScriptCallsAreBoundInWallClockTime) {
  struct Case {
    const char* label;
    std::string head;
    const char* what;  // the call the message names
  } cases[] = {
      {"sleeping function", "*SCRIPT_PYTHON_CODE\nlib.py\nimport time\ndef f(x):\n    time.sleep(3600)\n",
       "function lib.f"},
      {"endless loop", "*SCRIPT_PYTHON_CODE\nlib.py\ndef f(x):\n    while True:\n        pass\n", "function lib.f"},
      {"half a frame on the worker's pipe",
       "*SCRIPT_PYTHON_CODE\nlib.py\nimport os, time\ndef f(x):\n    os.write(4, b'\\x64\\x00')\n"
       "    time.sleep(3600)\n",
       "function lib.f"},
      {"module code that never ends",
       "*SCRIPT_PYTHON_CODE\nlib.py\nimport time\ntime.sleep(3600)\ndef f(x):\n    return 1.0\n",
       "loading module lib"},
      {"parameter function",
       "*SCRIPT_PYTHON_CODE\nlib.py\nimport time\ndef f(x):\n    time.sleep(3600)\n"
       "*PARAMETER\nv = lib.f(1)\n",
       "function lib.f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_ / "work" / "out");
    fs::create_directories(dir_ / "work" / "out");
    prepare(c.head);
    const RunResult r = run("out", "--python-time-limit 2");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expect_in(r.out + r.err, "A script call ran past its wall-clock limit and was stopped");
    expect_in(r.out + r.err, c.what);
    expect_in(r.out + r.err, "limit 2 s of wall-clock time; raise it with the command-line option "
                             "--python-time-limit <seconds>");
  }
  // The option's value is checked before anything runs.
  for (const char* bad : {"0", "-3", "86401", "2x", ""}) {
    SCOPED_TRACE(bad);
    prepare("");
    const RunResult r = run("out", std::string("--python-time-limit='") + bad + "'");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expect_in(r.err, "accepted: whole seconds from 1 to 86400");
  }
}

}  // namespace
