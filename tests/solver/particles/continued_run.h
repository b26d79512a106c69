#pragma once
// A deck run whole and continued from its first dump: the continued run must
// end with the particles of the uninterrupted one (the particle restart file
// of the second dump, byte for byte), and so must the run with 8 worker
// threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/deck_run.h"

class ContinuedRunTest : public DeckRunTest {
 protected:
  // The deck's dump interval is half its end time.
  void expect_continued_run_equal(const std::string& deck, double end) {
    namespace fs = std::filesystem;
    const RunResult w = run_deck(kRoutes[0], deck);
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    const fs::path whole = dir_ / "whole", cont = dir_ / "cont";
    fs::remove_all(whole);
    fs::copy(dir_ / "out", whole);
    fs::remove_all(cont);
    fs::create_directories(cont);
    for (const char* f : {"korvane_database01.bin", "korvane_database01.dat"}) fs::copy_file(whole / f, cont / f);
    std::ostringstream t;
    t.precision(12);
    t << "*TIME\n" << end << "\n*END\n";
    write("cont.k", t.str());
    const RunResult r = run_korvane("-i ../cont.k -d korvane_database01.bin -o .", cont.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string a = read_file_text((whole / "korvane_state_particle02.bin").string());
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == read_file_text((cont / "korvane_state_particle02.bin").string())) << "continued run";
    const RunResult m = run_deck(kRoutes[0], "*SMP\n8\n" + deck);
    ASSERT_EQ(m.status, 0) << m.out << m.err;
    EXPECT_TRUE(a == read_file_text((dir_ / "out" / "korvane_state_particle02.bin").string())) << "8 threads";
  }
};
