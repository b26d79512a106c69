// End-to-end: deck scripts reach back into the solver through the module
// "korvane" (parameters, curves, tables, files in the output folder), and
// every refused request reaches the script as a PermissionError.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

const char* const kModel =
    "*TIME\n1.0e-4\n*UNIT_SYSTEM\nSI\n*OUTPUT\n1.0e-4, 1.0e-5, 0, 0\n"
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 1.0, 1.0, 0.0\n4, 0.0, 1.0, 0.0\n"
    "5, 0.0, 0.0, 1.0\n6, 1.0, 0.0, 1.0\n7, 1.0, 1.0, 1.0\n8, 0.0, 1.0, 1.0\n"
    "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n"
    "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*OUTPUT_NODE\nN, 2\n";

struct Route {
  const char* option;
  const char* label;
};
constexpr Route kRoutes[] = {{"", "deck reader"}, {"--disable-new-parser", "keyword route"}};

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
    write(dir_ / "deck.k", head + kModel + "*END\n");
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    prepare(dir_ / "out");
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
  std::string probes = "def probes(x):\n    out = []\n";
  for (const auto& c : cases)
    probes += std::string("    try:\n        out.append(repr(") + c.call +
              "))\n    except Exception as e:\n        out.append(type(e).__name__ + ': ' + str(e))\n";
  probes += "    korvane.write_file('probes.txt', '\\n'.join(out))\n    return 7.5\n"
            "def other(x):\n    return 1.0\n";
  const std::string head =
      "*PARAMETER\ngain = 2.5\ncount = 3\nopen_value = 42\n~conceal\n*PARAMETER\nhidden = 42\n~end_conceal\n"
      "*SCRIPT_PYTHON_CODE\nlib.py\nimport korvane\n"
      "try:\n    korvane.table(1, 1, 1)\nexcept PermissionError as e:\n    korvane.write_file('early.txt', str(e))\n" +
      probes +
      "*CURVE\n7\n0.0, 0.0\n1.0, 10.0\n*FUNCTION\n6, 0, 0, 0, 0, 0\nlib.other(X)\n"
      "*FUNCTION\n5, 0, 0, 0, 0, 0\nlib.probes(X)\n*INITIAL_VELOCITY\nP, 1, fcn(5), 0.0, 0.0\n";
  const fs::path outside = dir_ / "outside.txt";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    write(outside, "untouched");
    const RunResult r = run(route, head, [&](const fs::path& out) {
      fs::create_symlink(outside, out / "link");
      write(out / "bad.bin", std::string("\xff\xfe", 2));
    });
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::istringstream got(out_file("probes.txt"));
    std::string line;
    for (const auto& c : cases) {
      ASSERT_TRUE(std::getline(got, line)) << "no answer for " << c.call;
      EXPECT_EQ(line.rfind(c.answer, 0), 0u) << c.call << " answered " << line << ", expected " << c.answer;
    }
    EXPECT_EQ(read_file_text(outside.string()), "untouched") << "the link's target was written";
    EXPECT_EQ(out_file("b.txt"), "hi");
    EXPECT_FALSE(fs::exists(dir_ / "out" / "sub")) << "write_file created a folder";
  }
}

// Item: the mode comes from KORVANE_PYTHON_MODE unless the command line names
// one; an unknown setting in the environment means the sandboxed mode, an
// unknown one on the command line stops the run.
TEST_F(PythonScripts, ModeFromTheEnvironmentAndTheCommandLine) {
  const char* const sandboxed = "";
  const char* const disabled = "Python scripting is disabled (--python-mode disabled)";
  const char* const unrestricted = "--python-mode unrestricted";
  struct Case {
    const char* env;  // nullptr: unset
    const char* option;
    const char* message;  // empty: the run ends normally
  } cases[] = {
      {nullptr, "", sandboxed},
      {"", "", sandboxed},
      {" disabled ", "", disabled},
      {"0", "", disabled},
      {"Unrestricted", "", unrestricted},
      {"sandbox", "", sandboxed},
      {"unrestricted", "--python-mode DISABLED", disabled},
      {"disabled", "--python-mode sandboxed", sandboxed},
      {"disabled", "--python-mode=sandboxed", sandboxed},
      {nullptr, "--python-mode off", "Error: invalid Python mode"},
  };
  const std::string head =
      "*SCRIPT_PYTHON_CODE\nlib.py\ndef lift(x):\n    return 2.0 * x\n"
      "*FUNCTION\n5, 0, 0, 0, 0, 0\nlib.lift(X)\n*INITIAL_VELOCITY\nP, 1, fcn(5), 0.0, 0.0\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("env ") + (c.env ? "'" + std::string(c.env) + "'" : "unset") + ", option '" +
                 c.option + "'");
    if (c.env) setenv("KORVANE_PYTHON_MODE", c.env, 1);
    const RunResult r = run(kRoutes[0], head, [](const fs::path&) {}, c.option);
    unsetenv("KORVANE_PYTHON_MODE");
    if (c.message[0] == '\0') {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    } else {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out + r.err, c.message);
    }
  }
}

}  // namespace
