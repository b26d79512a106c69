#pragma once
// A deck run whole and continued from its first store dump with a deck that
// gives only the end time: the continued run writes exactly the files of the
// uninterrupted one, byte for byte (every file, not only the series and
// frames of continued_compare, and none of its own). Left out of the comparison are the files
// that carry wall-clock times, paths or the command line (dt.out's last
// column, the run report, the launcher record, the GPU report, the binary
// run report and the attention log of the set-up, which a continued run does
// not repeat) and the dumps with their archives (the continued run's heaps
// have other capacities).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/continued_compare.h"
#include "tests/support/deck_run.h"
#include "tests/support/run_results.h"

class DumpContinuationTest : public DeckRunTest {
 protected:
  static bool left_out(const std::string& name) {
    static const std::set<std::string> names = {"korvane.info", "korvane.launcher", "gpu.info", "korvane.bnfo",
                                                "korvane.attn", "korvane.mem"};
    return names.count(name) > 0 || name.rfind("korvane_database", 0) == 0;
  }

  // The first line at which two texts differ, with both lines.
  static std::string first_difference(const std::string& a, const std::string& b) {
    std::istringstream x(a), y(b);
    std::string la, lb;
    for (int line = 1;; ++line) {
      const bool ga = static_cast<bool>(std::getline(x, la)), gb = static_cast<bool>(std::getline(y, lb));
      if (!ga && !gb) return "";
      if (!ga || !gb || la != lb)
        return ", first at line " + std::to_string(line) + ":\n  uninterrupted: " + (ga ? la : "(none)") +
               "\n  continued:     " + (gb ? lb : "(none)");
    }
  }

  // Runs the deck (whose dump interval puts dump 1 where the case wants it)
  // into whole/, continues from dump 1 into cont/ and compares; returns the
  // number of files compared.
  int expect_continuation_equal(const Route& route, const std::string& deck, double end,
                                const std::string& options = "") {
    namespace fs = std::filesystem;
    const RunResult w = run_deck(route, deck, "", options);
    EXPECT_EQ(w.status, 0) << w.out << w.err;
    if (w.status != 0) return 0;
    const fs::path whole = dir_ / "whole", cont = dir_ / "cont";
    fs::remove_all(whole);
    fs::copy(dir_ / "out", whole);
    std::ostringstream t;
    t.precision(15);
    t << "*TIME\n" << end << "\n*END\n";
    write("cont.k", t.str());
    const RunResult r =
        continued_compare::continue_from_first_dump(whole, cont, "../cont.k", std::string(route.option) + " " + options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    int compared = 0;
    for (const auto& e : fs::directory_iterator(cont)) {
      const std::string name = e.path().filename().string();
      if (!fs::exists(whole / name)) {
        // The continued run's own dumps follow the uninterrupted run's.
        EXPECT_TRUE(false) << name << " is written by the continued run only";
        continue;
      }
      if (left_out(name)) continue;
      std::string a = read_file_text((whole / name).string()), b = read_file_text(e.path().string());
      if (name == "dt.out") a = without_last_column(a), b = without_last_column(b);
      EXPECT_TRUE(a == b) << name << " differs from the uninterrupted run's" 
                   << (name.ends_with(".out") ? first_difference(a, b) : std::string());
      ++compared;
    }
    return compared;
  }
};
