/*
 * Checks how the option arguments of a run are unpacked into global state. Texts are packed into
 * fixed slots of 200 bytes, unpack_core_options reads them, and the tests then look at core_run,
 * dump_flag and the iglobal words. Since that state is shared by the whole process, it is reset
 * before each unpacking. The last test covers the routines that copy C text into blank-padded
 * fields.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/run/main.h"
#include "solver/run/main_loop.h"

namespace fs = std::filesystem;

namespace {

// A text of 200 characters fills its slot with no terminating zero, and a longer one is cut. An
// empty list still gives one zeroed slot.
std::vector<char> slots(const std::vector<std::string>& texts) {
  std::vector<char> b(std::max<size_t>(texts.size(), 1) * 200, '\0');
  for (size_t k = 0; k < texts.size(); ++k) std::memcpy(b.data() + k * 200, texts[k].data(), std::min<size_t>(200, texts[k].size()));
  return b;
}

struct Unpacked {
  Unpacked(const std::vector<std::string>& decks, const std::vector<std::string>& data, int32_t mc, int32_t mc_given,
           int32_t x, int32_t disable, int32_t bench) {
    reset_global_blocks();
    core_run = core_run_state{};
    dump_flag = 0;
    // Set after the reset and before the unpacking, so a 0 found later was written by
    // unpack_core_options.
    iglobal(w::run_report) = 1;
    auto in = slots(decks);
    auto dt = slots(data);
    unpack_core_options(in.data(), static_cast<int32_t>(decks.size()), dt.data(), static_cast<int32_t>(data.size()),
                        "", "/work", "", "", "/bin/korvane", mc, mc_given, 2, 2, 100, x, 0, 0, disable, bench, -1);
  }
  // dump_flag outlives the object; left at 1 it would carry over into later tests.
  ~Unpacked() { dump_flag = 0; }
};

TEST(CoreOptions, SlotsAndFields) {
  const std::string exact(200, 'k');
  Unpacked u({"a.k", exact}, {"one.bin", "two.bin", "three.bin"}, 0, 0, 1, 0, 0);
  EXPECT_EQ(core_run.n_decks, 2);
  EXPECT_EQ(core_run.deck_name(1), "a.k");
  EXPECT_EQ(core_run.deck_name(2), exact);
  EXPECT_EQ(dump_flag, 1);
  // With several data files the last one is taken, and blanks follow its name.
  EXPECT_EQ(std::string(core_run.continue_file.data(), 9), "three.bin");
  EXPECT_EQ(core_run.continue_file[9], ' ');
  EXPECT_EQ(std::string(core_run.working_directory.data(), 6), "/work ");
  EXPECT_EQ(iglobal(w::deck_reader), 1);
}

TEST(CoreOptions, ModelCheckWordsParserSelectionAndBenchmark) {
  struct Case {
    int32_t word, given, x, disable, bench;
    int32_t report, flags_set, new_parser;
  } cases[] = {
      {4, 1, 1, 0, 0, 1, 1, 1},      // bit 2 keeps the run report
      {1, 1, 1, 0, 0, 0, 1, 1},      // bit 0 only: no run report
      {0, 1, 1, 0, 0, 0, 0, 1},      // given as 0: no run report
      {0, 0, 1, 0, 0, 1, 0, 1},      // not given: untouched
      {1000, 1, 1, 0, 0, 1, 10, 1},  // 255 or more: all ten flags
      {0, 0, 0, 0, 0, 1, 0, 0},      // x=0: no deck reader
      {0, 0, 1, 1, 0, 1, 0, 0},      // disabled wins over x=1
      {0, 0, 1, 0, 1, 0, 0, 1},      // benchmark: no run report
  };
  for (const auto& c : cases) {
    Unpacked u({"a.k", "b.k"}, {"d.bin"}, c.word, c.given, c.x, c.disable, c.bench);
    int set = 0;
    // Counts the flags set, not which ones: 1000 has only six bits set, so a sum of 10 shows the
    // special rule at work.
    for (int w = 477; w <= 486; ++w) set += iglobal(w);
    EXPECT_EQ(iglobal(w::run_report), c.report) << "word " << c.word;
    EXPECT_EQ(set, c.flags_set) << "word " << c.word;
    EXPECT_EQ(iglobal(w::deck_reader), c.new_parser) << "x " << c.x;
    if (c.given) {
      EXPECT_EQ(iglobal(w::model_check), c.word);
    }
    if (c.bench) {
      EXPECT_EQ(core_run.n_decks, 1);
      EXPECT_EQ(dump_flag, 0) << "a benchmark run never continues";
      EXPECT_EQ(iglobal(w::benchmark_run), 1);
    }
  }
  int32_t flags[10] = {};
  // Bits 0, 2 and 9 make 517, which is above 255, yet the other flags checked stay 0: int_2_bit
  // itself only splits bits.
  int_2_bit(0b1000000101, flags);
  EXPECT_EQ(flags[0] + flags[2] + flags[9], 3);
  EXPECT_EQ(flags[1] + flags[3] + flags[8], 0);
}

TEST(CoreOptions, CopyRoutines) {
  char f[5];
  copy_c_string("abcdefg", f, 5);
  EXPECT_EQ(std::string(f, 5), "abcde");
  copy_c_string("ab", f, 5);
  EXPECT_EQ(std::string(f, 5), "ab   ");
  const char block[8] = {'x', 'y', '\0', '\0', 'p', 'q', 'r', 's'};
  // Slots count from 1, so slot 2 of width 4 starts at byte 4; with no zero in it, the width ends
  // the text.
  copy_c_slot(block, 2, 4, f, 5);
  EXPECT_EQ(std::string(f, 5), "pqrs ");
  copy_c_slot(block, 1, 4, f, 5);
  EXPECT_EQ(std::string(f, 5), "xy   ");
}

}  // namespace
