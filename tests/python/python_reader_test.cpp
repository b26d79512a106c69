// Import filtering of deck code and the standard-library search beside the
// program: pure functions, no interpreter is started.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "python/python_reader.h"

namespace fs = std::filesystem;

// A kept line comes back unchanged with no report; a removed one adds one report that starts with
// its line number. The filter goes by words more than by syntax: the print line is removed
// although it imports nothing, and an import that names no module is kept.
TEST(PythonReader, ImportFilterKeepsOnlyKorvane) {
  struct Case {
    const char* line;
    bool kept;
  } cases[] = {
      {"import korvane", true},
      {"    import korvane as k  # tables", true},
      {"import korvane.tables", true},
      {"from korvane import table", true},
      {"import korvane,", true},
      {"import # nothing", true},
      {"x = 1", true},
      {"import math", false},
      {"import korvane, math", false},
      {"import korvane,, os", false},
      {"from os import path", false},
      {"from . import x", false},
      {"print('taken from here')", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> removed;
    const std::string out = py::codeSanitizeImport(std::string(c.line) + "\n", &removed);
    EXPECT_EQ(out == std::string(c.line) + "\n", c.kept) << c.line;
    EXPECT_EQ(removed.empty(), c.kept) << c.line;
    if (!c.kept) {
      ASSERT_EQ(removed.size(), 1u);
      EXPECT_EQ(removed[0].rfind("line 1: ", 0), 0u) << removed[0];
    }
  }
  // Removed lines leave no blank line; the last kept line ends with a line feed.
  EXPECT_EQ(py::codeSanitizeImport("import os\ndef f():\n    return 1"), "def f():\n    return 1\n");
}

TEST(PythonReader, StandardLibraryBesideTheProgram) {
  // The process id keeps simultaneous runs apart, and remove_all clears what an earlier run with
  // the same id left.
  const fs::path base = fs::temp_directory_path() / ("korvane_stdlib_" + std::to_string(getpid()));
  fs::remove_all(base);
  const std::string lib = py::libraryDirName();
  fs::create_directories(base / "bin" / "lib" / lib / "lib-dynload");
  const std::string bin = (base / "bin").string();
  // The search starts from the program's folder; lib-dynload is listed after its parent, and only
  // where it exists, as the one-entry results below show.
  EXPECT_EQ(py::findPythonStdlibPaths(bin, ""),
            (std::vector<std::string>{bin + "/lib/" + lib, bin + "/lib/" + lib + "/lib-dynload"}));
  // A dependencies folder: the distribution's folder wins; without one, a
  // single qualifying folder is taken and two are not.
  fs::remove_all(base / "bin" / "lib");
  // The dependencies folder lies beside bin, not inside it.
  fs::create_directories(base / "dependencies" / "ubuntu" / lib);
  fs::create_directories(base / "dependencies" / "py" / lib);
  EXPECT_EQ(py::findPythonStdlibPaths(bin, "ubuntu"), (std::vector<std::string>{base.string() + "/dependencies/ubuntu/" + lib}));
  // Without a distribution name, ubuntu and py both qualify, so neither is taken.
  EXPECT_TRUE(py::findPythonStdlibPaths(bin, "").empty());
  fs::remove_all(base / "dependencies" / "ubuntu");
  // The named folder is gone, which leaves py as the single candidate.
  EXPECT_EQ(py::findPythonStdlibPaths(bin, "ubuntu"), (std::vector<std::string>{base.string() + "/dependencies/py/" + lib}));
  fs::remove_all(base);
  // Debian shares the folder name of ubuntu, a NAME line is enough where ID is absent, and an
  // unknown system gives an empty name.
  EXPECT_EQ(py::distributionFromOsRelease("ID=debian\nNAME=\"Debian GNU/Linux\"\n"), "ubuntu");
  EXPECT_EQ(py::distributionFromOsRelease("NAME=\"Red Hat Enterprise Linux\""), "rhel");
  EXPECT_EQ(py::distributionFromOsRelease("ID=arch"), "");
}

TEST(PythonReader, ModuleNamesAndFolders) {
  EXPECT_EQ(py::PythonReader::getModule("scripts/sub/loads.py"), "loads");
  // Backslashes become slashes and the folder keeps its final slash, so a file name can be
  // appended directly.
  EXPECT_EQ(py::PythonReader::getPath("a\\b\\m.py"), "a/b/");
  EXPECT_EQ(py::PythonReader::getPath("m.py"), "");
}
