// A dump whose per-entity state is kept in another width than this build
// keeps it (the 3-node shells' angle history of 15 words an element, as the
// build before the shells' folds wrote it; their node table of 13 words a
// row, as an earlier build wrote it) stops the continued run with 15917, the
// segment and both sizes: the readers took the short segments for shells
// that keep no history and went on without it. This build's own dump of the
// same plate continues as the uninterrupted run.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "io/binary_io.h"
#include "solver/elements/shellt.h"
#include "solver/report/fixed_text.h"
#include "solver/report/messages.h"
#include "solver/store/global_words.h"
#include "tests/solver/store/dump_records.h"
#include "tests/support/dump_continuation.h"

namespace {

namespace fs = std::filesystem;

// The manual's plate of 16 triangular shells stretching about its centre,
// with dump 1 at half its run.
std::string triangle_plate() {
  std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/verification/shell_triangles_vibration.k");
  const std::string output = "1.0e-4, 1.0e-9, 0, 0\n";
  EXPECT_NE(deck.find(output), std::string::npos);
  if (deck.find(output) != std::string::npos) deck.replace(deck.find(output), output.size(), "1.0e-4, 1.0e-6, 2.0e-4, 0\n");
  return deck;
}

class DumpWidth : public DumpContinuationTest {};

TEST_F(DumpWidth, ThisBuildsDumpOfTriangularShellsContinuesAsTheUninterruptedRun) {
  EXPECT_GE(expect_continuation_equal(kRoutes[0], triangle_plate(), 4.0e-4), 3) << "energy.out, part.out and frames";
}

TEST_F(DumpWidth, ADumpOfAnotherWidthOfShellStateIsRefused) {
  const RunResult whole = run_deck(kRoutes[0], triangle_plate());
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  const DumpRecords good(read_file_text((dir_ / "out" / "korvane_database01.bin").string()));
  const std::int64_t shells = good.iglobal(w::shellt_count.number);
  ASSERT_EQ(shells, 16);
  const std::int64_t rows = good.double_count(ip_shellt_node_bend) / shellt_node_words;
  ASSERT_GE(rows, good.iglobal(w::node_count.number)) << "a row for each node";
  const struct {
    const char* segment;
    int slot;
    std::int64_t rows, width;
    std::string keeps;
  } cases[] = {
      {"ip_shellt_ang_prev", ip_shellt_ang_prev, shells, 15,
       std::to_string(shellt_angle_words * shells) + " (" + std::to_string(shellt_angle_words) + " for each of its " +
           std::to_string(shells) + " 3-node shells)"},
      {"ip_shellt_node_bend", ip_shellt_node_bend, rows, 13,
       "whole rows of " + std::to_string(shellt_node_words) + " words"},
  };
  write("cont.k", "*TIME\n4.0e-4\n*END\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segment);
    DumpRecords other = good;
    const std::int64_t words = other.double_count(c.slot) / c.rows;
    ASSERT_NO_FATAL_FAILURE(other.relayout_double_segment(c.slot, c.rows, words, c.width));
    const fs::path cont = dir_ / "cont", dump = cont / "korvane_database01.bin";
    fs::remove_all(cont);
    fs::create_directories(cont);
    std::ofstream(dump, std::ios::binary | std::ios::trunc) << other.file();
    std::int32_t status = 1;
    db_archive_output_status_((dir_ / "out").c_str(), dump.c_str(), 0, status);
    ASSERT_EQ(status, 0);
    const RunResult r = run_korvane("-i ../cont.k -d korvane_database01.bin -o .", cont.string());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expect_in(r.out, " Error: " + std::string(korvane::trim(korvane::message_text(15917))) +
                         "\n   korvane_database01.bin: segment " + c.segment + " holds " +
                         std::to_string(c.width * c.rows) + " words in the dump, this build keeps " + c.keeps + "\n");
    EXPECT_FALSE(fs::exists(cont / "energy.out")) << "the archive was restored";
  }
}

}  // namespace
