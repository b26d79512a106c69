// End-to-end: deck scripts reach back into the solver through the module
// "korvane" (parameters, curves, tables, files in the output folder), and
// every refused request reaches the script as a PermissionError.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "python/python_reader.h"
#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

// A unit cube of one solid element, with output for node 2. That node sits at x = 1.0, so a
// function of X given as the velocity of part 1 is evaluated there with 1.0, which is the argument
// behind the expected values in the tests below. The text has no *END, because run() adds it after
// the model.
const char* const kModel =
    "*TIME\n1.0e-4\n*UNIT_SYSTEM\nSI\n*OUTPUT\n1.0e-4, 1.0e-5, 0, 0\n"
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 1.0, 1.0, 0.0\n4, 0.0, 1.0, 0.0\n"
    "5, 0.0, 0.0, 1.0\n6, 1.0, 0.0, 1.0\n7, 1.0, 1.0, 1.0\n8, 0.0, 1.0, 1.0\n"
    "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n"
    "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*OUTPUT_NODE\nN, 2\n";

// One way of reading the deck: the command-line option that selects it and the name shown when a
// check fails. Tests that loop over both routes demand the same result from each.
struct Route {
  const char* option;
  const char* label;
};
constexpr Route kRoutes[] = {{"", "deck reader"}, {"--disable-new-parser", "keyword route"}};

// Gives each test a folder of its own, named by process id and test name. The deck, the module
// files and the output folder "out" live there until TearDown removes them all. Files written
// beside the deck survive from one run() to the next within a test, while "out" does not.
class PythonScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_pyscripts_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write(const fs::path& path, const std::string& text) const {
    std::ofstream f(path, std::ios::binary);
    f << text;
  }
  // Runs deck.k (the given head, the model, *END) in a fresh output folder
  // prepared by `prepare`.
  template <class Prepare>
  RunResult run(const Route& route, const std::string& head, Prepare prepare, const std::string& options = "") {
    // The head comes first, so a line number in an expected message can be counted from the start
    // of the head text.
    write(dir_ / "deck.k", head + kModel + "*END\n");
    // A file left by an earlier route or case could satisfy a check of this run, so the output
    // folder is rebuilt each time. The callback fills it before the program starts, which lets a
    // test plant links or unreadable files.
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    prepare(dir_ / "out");
    // The deck and output names are relative, so they depend on the folder passed as the second
    // argument.
    return run_korvane(std::string(route.option) + " " + options + " -i deck.k -o out", dir_.string());
  }
  std::string out_file(const std::string& name) const { return read_file_text((dir_ / "out" / name).string()); }
  fs::path dir_;
};

void expect_in(const std::string& text, const std::string& part) {
  EXPECT_NE(text.find(part), std::string::npos) << "missing:\n" << part << "\n---\n" << text;
}

// Item: each module function, its answer or its refusal, from a deck function.
TEST_F(PythonScripts, ModuleRequestsAnswerOrRefuse) {
  // The answer is compared as a prefix of the line, so "UnicodeDecodeError" stands for that error
  // with whatever text follows. A concealed parameter and a missing one give the same message, so
  // a script cannot tell them apart. Curve 7 runs from (0, 0) to (1, 10), which gives 5.0 at 0.5
  // and 2.5 at 0.25. In "write_file(...) or read_file(...)" the write returns a false value, so
  // the expression yields what was read back.
  struct Case {
    const char* call;    // Python expression
    const char* answer;  // repr of the value, or "Error: message"
  } cases[] = {
      {"korvane.parameter('gain')", "2.5"},
      {"korvane.parameter('count')", "3"},
      {"korvane.parameter('open_value')", "42"},
      {"korvane.parameter('hidden')", "PermissionError: parameter callback target is invalid"},
      {"korvane.parameter('nope')", "PermissionError: parameter callback target is invalid"},
      {"korvane.parameter('x' * 41)", "PermissionError: invalid parameter callback name"},
      {"korvane.parameter('')", "PermissionError: invalid parameter callback name"},
      {"korvane.curve(7, 0.5)", "5.0"},
      {"korvane.function(7, 0.25)", "2.5"},
      {"korvane.curve(8, 0.5)", "PermissionError: curve callback identifier is invalid"},
      {"korvane.curve(7, float('inf'))", "PermissionError: curve callback value is not finite"},
      {"korvane.curve_internal(0, 0.5)", "PermissionError: invalid internal curve callback arguments"},
      {"korvane.curve_internal(99, 0.5)", "PermissionError: internal curve callback identifier is out of range"},
      {"korvane.curve(6, 0.5)", "PermissionError: a curve called from a script cannot call a script function"},
      {"korvane.table(0, 1, 1)", "PermissionError: table callback index is out of range"},
      {"korvane.table(1, 1)", "TypeError: function takes exactly 3 arguments (2 given)"},
      {"korvane.path(1, 0.5, 2)", "PermissionError: path callback identifier or position is invalid"},
      {"korvane.write_file('sub/dir/b.txt', 'hi') or korvane.read_file('b.txt')", "'hi'"},
      {"korvane.write_file('..', 'x')", "PermissionError: invalid output filename"},
      {"korvane.write_file('dir/', 'x')", "PermissionError: invalid output filename"},
      {"korvane.write_file('full', 'a' * 1048576) or len(korvane.read_file('full'))", "1048576"},
      {"korvane.write_file('over', 'a' * 1048577)", "PermissionError: output content exceeds the sandbox limit"},
      {"korvane.write_file('link', 'x')", "PermissionError: could not open output file"},
      {"korvane.write_file('empty', '') or korvane.read_file('empty')", "''"},
      {"korvane.read_file('missing')", "PermissionError: could not open output file"},
      {"korvane.read_file('bad.bin')", "UnicodeDecodeError"},
      {"korvane.read_file('early.txt')", "'solver data is not ready for Python callbacks'"},
  };
  // All calls run inside one deck function, each in its own try block, so a refusal becomes a line
  // of text and the next call still runs. The lines follow the order of the table, which is how
  // the answers are matched to their cases later.
  std::string probes = "def probes(x):\n    out = []\n";
  for (const auto& c : cases)
    probes += std::string("    try:\n        out.append(repr(") + c.call +
              "))\n    except Exception as e:\n        out.append(type(e).__name__ + ': ' + str(e))\n";
  probes += "    korvane.write_file('probes.txt', '\\n'.join(out))\n    return 7.5\n"
            "def other(x):\n    return 1.0\n";
  // The module calls korvane.table while it is still being loaded and stores the refusal in
  // early.txt, which the last case reads back. Function 6 goes through a script function, so
  // curve(6, ...) from a script is refused. The initial velocity uses function 5 and so makes the
  // solver call probes.
  const std::string head =
      "*PARAMETER\ngain = 2.5\ncount = 3\nopen_value = 42\n~conceal\n*PARAMETER\nhidden = 42\n~end_conceal\n"
      "*SCRIPT_PYTHON_CODE\nlib.py\nimport korvane\n"
      "try:\n    korvane.table(1, 1, 1)\nexcept PermissionError as e:\n    korvane.write_file('early.txt', str(e))\n" +
      probes +
      "*CURVE\n7\n0.0, 0.0\n1.0, 10.0\n*FUNCTION\n6, 0, 0, 0, 0, 0\nlib.other(X)\n"
      "*FUNCTION\n5, 0, 0, 0, 0, 0\nlib.probes(X)\n*INITIAL_VELOCITY\nP, 1, fcn(5), 0.0, 0.0\n";
  // The file lies outside the output folder and is reached only through the symbolic link planted
  // there. It is rewritten for each route, so a change made in the first cannot hide in the
  // second.
  const fs::path outside = dir_ / "outside.txt";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    write(outside, "untouched");
    const RunResult r = run(route, head, [&](const fs::path& out) {
      fs::create_symlink(outside, out / "link");
      // The length is given explicitly for raw bytes. 0xff can never occur in UTF-8, so decoding
      // the file must fail.
      write(out / "bad.bin", std::string("\xff\xfe", 2));
    });
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::istringstream got(out_file("probes.txt"));
    std::string line;
    for (const auto& c : cases) {
      // A missing line stops the test here, because every later answer would be compared with the
      // wrong case.
      ASSERT_TRUE(std::getline(got, line)) << "no answer for " << c.call;
      EXPECT_EQ(line.rfind(c.answer, 0), 0u) << c.call << " answered " << line << ", expected " << c.answer;
    }
    EXPECT_EQ(read_file_text(outside.string()), "untouched") << "the link's target was written";
    EXPECT_EQ(out_file("b.txt"), "hi");
    // The script wrote to 'sub/dir/b.txt', but only the last part of the name is used: b.txt
    // appears directly in the output folder.
    EXPECT_FALSE(fs::exists(dir_ / "out" / "sub")) << "write_file created a folder";
  }
}

// Item: the mode comes from KORVANE_PYTHON_MODE unless the command line names
// one; an unknown setting in the environment means the sandboxed mode, an
// unknown one on the command line stops the run. The module file runs in
// either interpreter.
TEST_F(PythonScripts, ModeFromTheEnvironmentAndTheCommandLine) {
  // The empty message doubles as the mark for a run that ends normally; the loop below tests its
  // first character.
  const char* const ran = "";
  const char* const disabled = "Python scripting is disabled (--python-mode disabled)";
  // The command line wins over the environment in both directions: "unrestricted" with DISABLED is
  // disabled, and "disabled" with sandboxed runs in the worker. "sandbox" is not a known name, so
  // from the environment it falls back to the worker, while "off" as an option ends the run.
  struct Case {
    const char* env;  // nullptr: unset
    const char* option;
    const char* message;  // empty: the run ends normally
    const char* where;    // where the script ran, printed by it
  } cases[] = {
      {nullptr, "", ran, "worker"},
      {"", "", ran, "worker"},
      {" disabled ", "", disabled, ""},
      {"0", "", disabled, ""},
      {"Unrestricted", "", ran, "solver"},
      {"sandbox", "", ran, "worker"},
      {"unrestricted", "--python-mode DISABLED", disabled, ""},
      {"disabled", "--python-mode sandboxed", ran, "worker"},
      {"disabled", "--python-mode=sandboxed", ran, "worker"},
      {"sandboxed", "--python-mode unrestricted", ran, "solver"},
      {nullptr, "--python-mode off", "Error: invalid Python mode", ""},
  };
  // The module finds out where it runs from a variable that is set in the worker only, and prints
  // the place when lift is called. The file is written once, since run() clears nothing but the
  // output folder.
  write(dir_ / "lib.py",
        "import os\nwhere = 'worker' if os.environ.get('KORVANE_PYTHON_WORKER_READ_FD') else 'solver'\n"
        "def lift(x):\n    print('ran in the', where)\n    return 2.0 * x\n");
  const std::string head =
      "*SCRIPT_PYTHON\nlib.py\n*FUNCTION\n5, 0, 0, 0, 0, 0\nlib.lift(X)\n*INITIAL_VELOCITY\nP, 1, fcn(5), 0.0, 0.0\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("env ") + (c.env ? "'" + std::string(c.env) + "'" : "unset") + ", option '" +
                 c.option + "'");
    // The solver inherits the variable from this process. It is unset right after the run, so the
    // cases without a value really start without one.
    if (c.env) setenv("KORVANE_PYTHON_MODE", c.env, 1);
    const RunResult r = run(kRoutes[0], head, [](const fs::path&) {}, c.option);
    unsetenv("KORVANE_PYTHON_MODE");
    if (c.message[0] == '\0') {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      expect_in(r.out, std::string("ran in the ") + c.where);
    } else {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      // Both streams are searched, so the check does not depend on which of them carries the
      // message.
      expect_in(r.out + r.err, c.message);
    }
  }
}

// RestrictedPython lies in pylibs beside the program once scripts/install-deps
// has fetched it; CI always has it.
bool restricted_python_missing() {
  // With CI set the answer is false even when the folder is absent, so the tests run and fail
  // there rather than being skipped unnoticed.
  if (fs::is_directory(fs::path(KORVANE_BINARY).parent_path() / "pylibs" / "RestrictedPython")) return false;
  return std::getenv("CI") == nullptr;
}

// Column 1 holds the node number and column 8 the x velocity; the size check guards that access.
// The first matching row is used. Without one the result is NaN, which equals nothing and is near
// nothing, so the calling check fails.
double vx_of_node_2(const std::string& node_out) {
  for (const auto& row : text_series_rows(node_out))
    if (row.size() > 8 && row[1] == 2.0) return row[8];
  return std::nan("");
}

// Item: in the unrestricted mode module files run as plain Python in the
// solver process, deck code runs restricted; results, failures and the
// restricted escapes, through the program.
TEST_F(PythonScripts, UnrestrictedModeRunsModulesInProcess) {
  if (restricted_python_missing()) GTEST_SKIP() << "RestrictedPython is not installed beside the program";
  // Exactly one of file and code is set, and that choice decides both the keyword written to the
  // deck and whether lib.py exists on disk.
  struct Case {
    const char* label;
    const char* file;  // lib.py in the working folder, registered by *SCRIPT_PYTHON
    const char* code;  // otherwise deck code of lib.py
    double vx;         // lib.lift(1.0), when the run ends normally
    const char* text;  // expected in the output; the run stops when vx is NaN
  };
  // NaN marks a case whose run must stop; it can be told from any real velocity, but only with
  // isnan, as it does not compare equal to itself.
  const double stop = std::nan("");
  // The values follow from x = 1.0 at node 2: the module file gives sqrt(4.0) = 2.0, and the deck
  // code gives helper(1.0) + sqrt(1.0) = 2.0 + 1.0 = 3.0. That second case also shows that math
  // stays usable after its import line is removed. In the quote case the triple quotes would end a
  // string literal wrapped around the code; read as plain code they only enclose a string, and
  // lift returns 1.0.
  const Case cases[] = {
      {"module file", "import math\ndef lift(x):\n    return math.sqrt(4.0 * x)\n", nullptr, 2.0, ""},
      {"True is 1", "def lift(x):\n    return x > 0\n", nullptr, 1.0, ""},
      {"whole number", "def lift(x):\n    return 2 ** 40\n", nullptr, 1099511627776.0, ""},
      {"list past capacity", "def lift(x):\n    return [1.0, 2.0, 3.0]\n", nullptr, stop,
       "Python return list exceeds the caller capacity"},
      {"exception", "def lift(x):\n    raise ValueError('no lift')\n", nullptr, stop, " PYTHON ERROR"},
      {"exception text", "def lift(x):\n    raise ValueError('no lift')\n", nullptr, stop, "ValueError: no lift"},
      {"exit", "import sys\ndef lift(x):\n    sys.exit(0)\n", nullptr, stop, "SystemExit: 0"},
      {"None", "def lift(x):\n    return None\n", nullptr, stop,
       "Python function must return a number or numeric list, not None: lib.lift"},
      {"text", "def lift(x):\n    return 'a'\n", nullptr, stop,
       "Python function must return a number or numeric list: lib.lift"},
      {"text in list", "def lift(x):\n    return [1, 'a']\n", nullptr, stop,
       "Python function returned a list containing a non-numeric value"},
      {"arity", "def lift(x, y):\n    return x\n", nullptr, stop,
       "Number of arguments in function call does not match the function definition 'lift'"},
      {"no such function", "def other(x):\n    return x\n", nullptr, stop, " Failed to load function 'lift'"},
      {"load error", "def lift(x) return x\n", nullptr, stop, "SyntaxError"},
      {"deck code", nullptr, "import math\ndef lift(x):\n    return helper(x) + math.sqrt(x)\ndef helper(x):\n"
                             "    return 2.0 * x\n", 3.0,
       " Python warning: deck code of module lib: import removed (only korvane can be imported), line 1: import math"},
      {"deck code prints", nullptr, "def lift(x):\n    print('lift at', x)\n    return x\n", 1.0, "lift at 1.0"},
      {"deck code reads a curve", nullptr, "import korvane\ndef lift(x):\n    return korvane.curve(7, 0.5)\n", 5.0,
       ""},
      {"curve calling a script function", nullptr,
       "import korvane\ndef lift(x):\n    try:\n        return korvane.curve(6, 0.5)\n    except Exception as e:\n"
       "        print(e)\n        return 3.0\ndef other(x):\n    return 1.0\n",
       3.0, "a curve called from a script cannot call a script function"},
      {"quote escape", nullptr, "def lift(x):\n    return 1.0\n\'\'\'\nopen('escaped.txt', 'w').write('x')\nx = \'\'\'\n",
       1.0, ""},
      {"string.Formatter", nullptr,
       "import string\ndef lift(x):\n    return len(string.Formatter().format('{0.__class__}', x))\n", stop,
       "NameError: name 'string' is not defined"},
      {"str.format", nullptr, "def lift(x):\n    return len('{0.__class__.__mro__}'.format(x))\n", stop,
       "Using the format*() methods of `str` is not safe"},
      {"write guard", nullptr, "def lift(x):\n    math.pi = 4.0\n    return math.pi\n", stop, "TypeError"},
      {"open", nullptr, "def lift(x):\n    return len(open('/etc/passwd').read())\n", stop,
       "NameError: name 'open' is not defined"},
      {"import in a function", nullptr, "def lift(x):\n    import os\n    return os.getpid()\n", stop,
       "NameError: name 'os' is not defined"},
      {"dunder", nullptr, "def lift(x):\n    return __import__('os').getpid()\n", stop,
       "because it starts with \"_\""},
  };
  // Curve 7 is present in every deck, though only some cases read it. Function 5 passes each X to
  // lib.lift and supplies the x velocity of part 1.
  const std::string call =
      "*CURVE\n7\n0.0, 0.0\n1.0, 10.0\n*FUNCTION\n5, 0, 0, 0, 0, 0\nlib.lift(X)\n"
      "*INITIAL_VELOCITY\nP, 1, fcn(5), 0.0, 0.0\n";
  for (const Case& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.label) + ", " + route.label);
      // Leftovers would mislead the next case: an old escaped.txt would look like an escape, and
      // an old lib.py would be lying beside a deck that carries its own code.
      fs::remove(dir_ / "escaped.txt");
      fs::remove(dir_ / "lib.py");
      if (c.file) write(dir_ / "lib.py", c.file);
      const std::string script =
          c.file ? "*SCRIPT_PYTHON\nlib.py\n" : std::string("*SCRIPT_PYTHON_CODE\nlib.py\n") + c.code;
      // Function 6 for the module that defines other().
      const std::string other = std::string(c.code ? c.code : c.file).find("def other") == std::string::npos
                                    ? ""
                                    : "*FUNCTION\n6, 0, 0, 0, 0, 0\nlib.other(X)\n";
      const RunResult r = run(route, script + other + call, [](const fs::path&) {}, "--python-mode unrestricted");
      // Cases with an empty text pass here whatever was printed; their check is the velocity.
      expect_in(r.out + r.err, c.text);
      EXPECT_FALSE(fs::exists(dir_ / "escaped.txt")) << "deck code ran outside the restricted compiler";
      if (std::isnan(c.vx)) {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out.find("Termination at time"), std::string::npos) << "the run never starts";
      } else {
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // The tolerance grows with the value because the file keeps a fixed number of digits: for
        // 2 ** 40, about 1.1e12, it allows about 1.1e8.
        EXPECT_NEAR(vx_of_node_2(out_file("node.out")), c.vx, 1e-4 * c.vx);  // five digits in node.out
      }
    }
  }
}

// Item: *PARAMETER values computed by script functions, in both modes.
TEST_F(PythonScripts, ParametersFromScriptFunctions) {
  if (restricted_python_missing()) GTEST_SKIP() << "RestrictedPython is not installed beside the program";
  // The argument is itself an expression: twice(1.25 + 1.25) gives 5.0, which [%v] puts into the
  // velocity record. pair returns a list, so w covers a parameter with more than one value.
  const std::string code = "*SCRIPT_PYTHON_CODE\nlib.py\ndef twice(a):\n    return 2.0 * a\n"
                           "def pair(a, b):\n    return [a, b]\n";
  for (const char* mode : {"sandboxed", "unrestricted"}) {
    SCOPED_TRACE(mode);
    const std::string option = std::string("--python-mode ") + mode;
    const RunResult r = run(kRoutes[0],
                            code + "*PARAMETER\nv = lib.twice(1.25 + 1.25)\nw = lib.pair(1, 2)\n"
                                   "*INITIAL_VELOCITY\nP, 1, [%v], 0.0, 0.0\n",
                            [](const fs::path&) {}, option);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // 5.0 survives the rounding in node.out unchanged, so an exact comparison holds.
    EXPECT_EQ(vx_of_node_2(out_file("node.out")), 5.0);
    // lib is loaded but has no function thrice, so the failure belongs to the expression and the
    // message must quote it as written.
    const RunResult bad = run(kRoutes[0], code + "*PARAMETER\nv = lib.thrice(1)\n", [](const fs::path&) {}, option);
    EXPECT_EQ(bad.status, 1) << bad.out << bad.err;
    expect_in(bad.out + bad.err, "Failed to evaluate Python expression 'lib.thrice(1)'");
  }
}

// The code lines of a module in the deck are its code as written, on both
// routes: a "#" inside a string and after the code, comment and blank
// lines, a line of 200 characters and lines that begin or end as the deck's
// own block comments do. The function's value counts what each kept.
TEST_F(PythonScripts, CodeLinesAreKeptAsWritten) {
  // The line has 196 characters: 5 before the letters, 190 letters and the closing quote. The
  // assertion keeps it beyond 160 if someone shortens it.
  const std::string wide = "W = '" + std::string(190, 'w') + "'";
  ASSERT_GT(wide.size(), 160u);
  // S has 3 characters, T['k'] has 5 and W has 190, so speed returns 3 + 5 + 1.9 = 9.9. Text cut
  // at a "#" or at the end of the long line would break a string, and a lost brace line would
  // break the dictionary, so damage shows either as a failed run or as another value.
  const std::string head = "*SCRIPT_PYTHON_CODE\nlib.py\n"
                           "S = 'a#b'   # three characters\n"
                           "# a comment line of the module\n"
                           "T = {\n"
                           "    'k': 'x#y#z',\n"
                           "}\n"
                           "{'unused': 1}\n" +
                           wide +
                           "\n"
                           "def speed(x):\n"
                           "\n"
                           "    return len(S) + len(T['k']) + len(W) / 100.0\n"
                           "*PARAMETER\nv = lib.speed(0)\n*INITIAL_VELOCITY\nP, 1, [%v], 0.0, 0.0\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, head, [](const fs::path&) {});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NEAR(vx_of_node_2(out_file("node.out")), 3 + 5 + 1.9, 1e-4) << "a code line was cut or dropped";
  }
}

// Item: a deck function whose call ends the sandboxed worker (it exits, or
// a signal ends it) stops the run with status 1, naming the function, the
// deck function that called it at its line and how the worker ended.
TEST_F(PythonScripts, WorkerThatEndsInACallIsNamedWithTheCall) {
  // The two bodies end the worker in the two ways a process can end, by an exit status and by a
  // signal. os.abort raises SIGABRT, which is signal 6.
  struct Case {
    const char* body;
    const char* ended;
  } cases[] = {{"os._exit(3)", "the worker ended with exit status 3"},
               {"os.abort()", "the worker ended with signal 6"}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.body) + ", " + route.label);
      const std::string head = std::string("*SCRIPT_PYTHON_CODE\nlib.py\nimport os\ndef f(x):\n    ") + c.body +
                               "\n    return 1.0\n*FUNCTION\n5, 0, 0, 0, 0, 0\nlib.f(X)\n"
                               "*INITIAL_VELOCITY\nP, 1, fcn(5), 0.0, 0.0\n";
      const RunResult r = run(route, head, [](const fs::path&) {});
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string text = r.out + r.err;
      expect_in(text, "The sandboxed script worker ended during a call of a deck function");
      expect_in(text, "function lib.f");
      // The first line of the *FUNCTION record: the eighth of the deck.
      expect_in(text, "called by *FUNCTION 5 at line 8 in file deck.k");
      expect_in(text, c.ended);
    }
}

// Item: module names the engine keeps for itself.
TEST_F(PythonScripts, ReservedModuleNames) {
  // The file exists and is valid Python, so its name, shared with the standard library's test
  // package, is the one reason left for the refusal.
  write(dir_ / "test.py", "def lift(x):\n    return x\n");
  for (const char* mode : {"sandboxed", "unrestricted"})
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(mode) + ", " + route.label);
      const RunResult r = run(route, "*SCRIPT_PYTHON\ntest.py\n", [](const fs::path&) {},
                              std::string("--python-mode ") + mode);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out + r.err, "A built-in Python module already uses the name: test");
    }
  // In process a module file must exist; the sandbox checks its path instead.
  const RunResult r = run(kRoutes[1], "*SCRIPT_PYTHON\nnone.py\n", [](const fs::path&) {}, "--python-mode unrestricted");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The three parts are matched as one text, so their order and the line breaks between them are
  // checked too.
  expect_in(r.out, " Error in command *SCRIPT_PYTHON at line 2 in file deck.k\n The script module could not be loaded\n"
                   " Could not find Python module: none.py");
}

// Item: the worker starts only from a complete runtime beside the program
// and over a working folder that cannot lead it outside.
TEST_F(PythonScripts, SandboxLayoutIsCheckedBeforeTheWorkerStarts) {
  const std::string deck = std::string("*SCRIPT_PYTHON_CODE\nlib.py\ndef lift(x):\n    return x\n") + kModel + "*END\n";
  // The program is copied without anything around it, into a folder that is a sibling of the
  // working folder. The first case therefore finds no runtime, and the next ones add to this copy.
  const fs::path alone = dir_ / "alone";
  fs::create_directories(alone);
  fs::copy_file(KORVANE_BINARY, alone / "korvane");
  const fs::path work = dir_ / "work";
  fs::create_directories(work);
  write(work / "deck.k", deck);
  const std::string program = (alone / "korvane").string();
  const std::string stdlib = std::string("lib/") + py::libraryDirName();
  // The cases build on each other and must keep their order: each prepare changes what the
  // previous one left on disk. The program differs as well, since the last two use the real
  // installation and leave the working folder as the thing to object to.
  struct Case {
    const char* label;
    std::function<void()> prepare;
    std::string program;
    const char* message;
  } cases[] = {
      {"no runtime beside the program", [] {}, program,
       "Bundled Python standard library, RestrictedPython, or pymodules are incomplete"},
      {"no worker beside the program",
       [&] {
         // Empty folders are enough to get past the check for a complete runtime, so the run goes
         // on to the missing worker.
         for (const std::string& d : {stdlib + "/lib-dynload", std::string("pylibs/RestrictedPython"), std::string("pymodules")})
           fs::create_directories(alone / d);
       },
       program, "dedicated sandboxed Python worker is missing from the trusted engine installation directory"},
      {"runtime inside the working folder",
       [&] {
         // The copy takes along the folders made by the previous case. The program now sits inside
         // the folder it also writes to, and this is reported before the missing worker.
         fs::create_directories(work / "bin");
         fs::copy(alone, work / "bin", fs::copy_options::recursive);
       },
       (work / "bin" / "korvane").string(), "Python runtime and writable working directory must be separate"},
      {"link out of the working folder",
       [&] { fs::remove_all(work / "bin"); fs::create_symlink("/etc", work / "etc"); }, KORVANE_BINARY,
       "Python sandbox symbolic link escapes the permitted working directory: "},
      {"named pipe in the working folder",
       [&] {
         // The link goes first, otherwise it would be an objection of its own beside the pipe. The
         // assertion can leave only this function, not the test, so the run below still takes
         // place if mkfifo fails.
         fs::remove(work / "etc");
         ASSERT_EQ(::mkfifo((work / "pipe").c_str(), 0600), 0);
       },
       KORVANE_BINARY, "Python sandbox contains a special filesystem object: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.prepare();
    // The output folder is the working folder itself, unlike in run(), so the deck, the link and
    // the pipe all lie in the folder that the program writes to.
    const RunResult r = run_korvane_program(c.program, "-i deck.k -o .", work.string());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expect_in(r.out + r.err, c.message);
  }
}

}  // namespace
