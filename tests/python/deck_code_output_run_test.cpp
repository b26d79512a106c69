// What deck code may write into the output folder: never a file of the
// run's results (korvane.write_file under a result name is refused with a
// message naming the function and the file, and the results stay those of
// the run without the script's writes), and no more bytes and files than
// the run's bounds (a script past them stops the run with a message naming
// the bound and the option that raises it). Both deck routes, both
// scripting modes.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "solver/report/fixed_text.h"
#include "solver/report/messages.h"
#include "solver/report/output_names.h"
#include "tests/support/deck_run.h"

namespace fs = std::filesystem;

namespace {

struct Mode {
  const char* option;
  const char* label;
};
constexpr Mode kModes[] = {{"", "sandboxed"}, {"--python-mode unrestricted", "unrestricted"}};

// A block pulled by a velocity curve that a script function gives; `calls`
// runs once, in the call at the first time past 4e-5 s (the series, the
// report, frames and the first dump are open or written by then).
std::string deck(const std::string& calls) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-4\n*OUTPUT\n4.0e-5, 1.0e-6, 4.0e-5, 0\n0, 0, ALL, 0\n"
         "*NODE\n1, 0.0, 0.0, 0.0\n2, 0.01, 0.0, 0.0\n3, 0.01, 0.01, 0.0\n4, 0.0, 0.01, 0.0\n"
         "5, 0.0, 0.0, 0.01\n6, 0.01, 0.0, 0.01\n7, 0.01, 0.01, 0.01\n8, 0.0, 0.01, 0.01\n"
         "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n"
         "*SET_NODE\n10\n5, 6, 7, 8\n*OUTPUT_NODE\nNS, 10\n"
         "*BC_MOTION\n\"pull\"\n1\nNS, 10, 5, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 1.0, 0\n"
         "*SCRIPT_PYTHON_CODE\npull.py\nimport korvane\ndone = [False]\n"
         "def speed(t):\n"
         "    if t > 4.0e-5 and not done[0]:\n"
         "        done[0] = True\n" +
         calls +
         "    return 1.0e5 * t\n"
         "*FUNCTION\n7, 0, 0, 0, 0, 0\npull.speed(t)\n*END\n";
}

// The names of the catalogue (the names a deck chooses aside) and those of
// this run's frames, dumps, archives and restart decks.
std::vector<std::string> result_names() {
  std::vector<std::string> names = {"energy.out", "part.out", "dt.out", "node.out", "prescribed.out",
                                    "korvane.info", "korvane.bnfo", "korvane.zel", "korvane_0001.zel",
                                    "korvane_0002.zel", "korvane_database01.bin", "korvane_database02.dat",
                                    "korvane_state01.k", "korvane_state_velo01.bin", "korvane.launcher",
                                    "korvane.attn", "curve_000007.out"};
  for (std::size_t k = 0; k < korvane::kOutputNameCount; ++k) {
    const korvane::OutputName& e = korvane::kOutputNames[k];
    if (*e.name != '\0' && !e.deck_named) names.push_back(korvane::output_name_example(e));
  }
  return names;
}

class DeckCodeOutput : public DeckRunTest {};

TEST_F(DeckCodeOutput, ResultNamesAreRefusedAndTheResultsStayIntact) {
  const std::vector<std::string> names = result_names();
  // One name a line: deck lines are short.
  std::string calls = "        refused = []\n        for name in [\n";
  for (const std::string& n : names) calls += "                '" + n + "',\n";
  calls += "                ]:\n"
           "            try:\n"
           "                korvane.write_file(name, 'script text\\n' * 3)\n"
           "                refused.append('written ' + name)\n"
           "            except Exception as e:\n"
           "                refused.append(str(e))\n"
           "        korvane.write_file('refused.txt', '\\n'.join(refused) + '\\n')\n";
  for (const Route& route : kRoutes) {
    for (const Mode& mode : kModes) {
      SCOPED_TRACE(std::string(route.label) + ", " + mode.label);
      // The same run without the script's writes.
      const RunResult plain = run_deck(route, deck("        pass\n"), "", mode.option);
      ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
      std::vector<std::pair<std::string, std::string>> results;
      for (const auto& e : fs::directory_iterator(dir_ / "out")) {
        const std::string n = e.path().filename().string();
        // Series, restart decks and lists carry no clock; the report, the
        // binary files and frames carry times and dates of the run.
        if (n.size() > 4 && (n.compare(n.size() - 4, 4, ".out") == 0 || n.compare(n.size() - 2, 2, ".k") == 0) &&
            n != "dt.out")
          results.emplace_back(n, read_file_text(e.path().string()));
      }
      ASSERT_GE(results.size(), 4u);
      const RunResult r = run_deck(route, deck(calls), "", mode.option);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      std::istringstream lines(out_file("refused.txt"));
      std::string line;
      for (const std::string& n : names) {
        ASSERT_TRUE(std::getline(lines, line)) << n;
        EXPECT_EQ(line, "korvane.write_file: " + n + " is a result file of the run; it is not overwritten");
      }
      for (const auto& [n, text] : results) EXPECT_EQ(out_file(n), text) << n << " is not the run's own";
      for (const std::string& n : names) {
        if (!fs::exists(dir_ / "out" / n)) continue;
        EXPECT_NE(out_file(n).rfind("script text", 0), 0u) << n << " holds the script's text";
      }
    }
  }
}

// The lock file through which the run holds its folder is the run's own:
// deck code that writes it is refused, the run removes its lock at its end,
// and the next run into the folder is not turned away.
TEST_F(DeckCodeOutput, TheLockFileIsNotTakenAndTheNextRunIsHeld) {
  const std::string calls =
      "        try:\n"
      "            korvane.write_file('korvane.lock', 'x')\n"
      "        except Exception as e:\n"
      "            korvane.write_file('refused.txt', str(e))\n";
  for (const Route& route : kRoutes)
    for (const Mode& mode : kModes) {
      SCOPED_TRACE(std::string(route.label) + ", " + mode.label);
      const RunResult r = run_deck(route, deck(calls), "", mode.option);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(out_file("refused.txt"), "korvane.write_file: korvane.lock is a result file of the run; it is not overwritten");
      EXPECT_FALSE(fs::exists(dir_ / "out" / "korvane.lock")) << "the lock file outlived the run: " << out_file("korvane.lock");
      // The next run into the same folder.
      const RunResult next = run_korvane(std::string(route.option) + " " + mode.option + " -i deck.k -o out", dir_.string());
      EXPECT_EQ(next.status, 0) << next.out << next.err;
    }
}

// Files of the script's own are written, rewritten and read back as before.
TEST_F(DeckCodeOutput, OwnFilesAreWritten) {
  const std::string calls =
      "        for k in range(3):\n"
      "            korvane.write_file('probe.txt', 'row %d\\n' % k)\n"
      "        korvane.write_file('probe_1.out', korvane.read_file('probe.txt'))\n";
  for (const Route& route : kRoutes)
    for (const Mode& mode : kModes) {
      SCOPED_TRACE(std::string(route.label) + ", " + mode.label);
      const RunResult r = run_deck(route, deck(calls), "", mode.option);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(out_file("probe.txt"), "row 2\n");
      EXPECT_EQ(out_file("probe_1.out"), "row 2\n");
    }
}

// Past the bound of bytes or files the write is refused (the script may
// catch it) and the run stops when the call returns, naming the bound and
// the option; the files written before stay within the bound. Raised on the
// command line, the same script runs to its end.
TEST_F(DeckCodeOutput, WritesPastTheBoundsStopTheRun) {
  const std::string mib = "'m' * 1048576";
  struct Case {
    const char* label;
    std::string calls;
    std::string options;
    int message;  // 0: the run ends normally
    const char* named;
    std::uintmax_t most_bytes;
  };
  const std::string many_mib = "        for k in range(70):\n"
                               "            try:\n"
                               "                korvane.write_file('big_%d.bin' % k, " + mib + ")\n"
                               "            except Exception:\n"
                               "                pass\n";
  const std::string many_files = "        for k in range(12):\n"
                                 "            korvane.write_file('small_%d.txt' % k, 'x')\n";
  const std::string rewrites = "        for k in range(10):\n"
                               "            korvane.write_file('again.bin', " + mib + ")\n";
  const Case cases[] = {
      {"the default of 64 MiB", many_mib, "", 15900, "bound 64 MiB", 64u << 20},
      {"a bound of 2 MiB", many_mib, "--python-write-limit 2", 15900, "bound 2 MiB", 2u << 20},
      {"a bound of 80 MiB", many_mib, "--python-write-limit=80", 0, "", 70u << 20},
      {"a bound of 5 files", many_files, "--python-file-limit 5", 15901, "bound 5 files", 5},
      {"a bound of 20 files", many_files, "--python-file-limit=20", 0, "", 12},
      // One file rewritten counts once, at its latest size.
      {"one file rewritten", rewrites, "--python-write-limit 2", 0, "", 1u << 20},
  };
  for (const Route& route : kRoutes)
    for (const Mode& mode : kModes)
      for (const Case& c : cases) {
        // The default case once per mode: it writes 64 MiB.
        if (c.options.empty() && route.option[0] != '\0') continue;
        SCOPED_TRACE(std::string(route.label) + ", " + mode.label + ", " + c.label);
        const RunResult r = run_deck(route, deck(c.calls), "", std::string(mode.option) + " " + c.options);
        std::uintmax_t bytes = 0, files = 0;
        for (const auto& e : fs::directory_iterator(dir_ / "out")) {
          const std::string n = e.path().filename().string();
          if (n.rfind("big_", 0) == 0 || n.rfind("small_", 0) == 0 || n == "again.bin") {
            bytes += fs::file_size(e.path());
            ++files;
          }
        }
        if (c.message == 0) {
          EXPECT_EQ(r.status, 0) << r.out << r.err;
          EXPECT_EQ(c.calls == many_files ? files : bytes, c.most_bytes);
          continue;
        }
        EXPECT_NE(r.status, 0) << r.out;
        const std::string text(korvane::trim(korvane::message_text(c.message)));
        expect_in(r.out, text);
        expect_in(r.out, c.named);
        expect_in(r.out, c.message == 15900 ? "--python-write-limit" : "--python-file-limit");
        expect_in(r.out, "function pull.speed");
        EXPECT_LE(c.message == 15901 ? files : bytes, c.most_bytes);
        EXPECT_GT(c.message == 15901 ? files : bytes, 0u);
      }
}

}  // namespace
