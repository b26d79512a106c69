// *TIME and *OUTPUT of a continuation deck: the fields it gives replace the
// dumped run's settings and the fields it leaves 0 keep them, so that a
// continuation that gives only the end time goes on with the mass scaling of
// the uninterrupted run (regular, linear or rolling) and ends with its
// series and frames, byte for byte, on the CPU and the GPU path and on both
// deck routes; values a continued run cannot take stop it at the
// continuation deck's line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/continued_compare.h"
#include "tests/support/deck_run.h"

namespace {

namespace fs = std::filesystem;

// The free steel block of 8 x 4 x 4 hexahedra (stable step about 1.5 us)
// with a mass-scaling target step of 4 us, dumped at 10.8 us of 20 us, under
// the mass scaling commands `variant`.
std::string block(const std::string& variant) {
  std::string d = read_file_text(std::string(KORVANE_TEST_DECKS) + "/mass_scaling/variant_block.k");
  const std::string from = "*TIME\n2.0e-4, 0.9\n*OUTPUT\n2.0e-4, 1.0e-9, 0, 0\n";
  const std::size_t at = d.find(from);
  if (at == std::string::npos) return {};
  d.replace(at, from.size(), "*TIME\n2.0e-5, 0.9, 4.0e-6\n*OUTPUT\n2.0e-6, 1.0e-7, 1.0e-5, 0\n");
  d.insert(d.rfind("*END"), variant);
  return d;
}

struct Path {
  const char* label;
  const char* options;
};
constexpr Path kPaths[] = {{"CPU path", ""}, {"GPU path", "--gpu 0"}};

class ContinuedTimeRun : public DeckRunTest {};

TEST_F(ContinuedTimeRun, FieldsLeftOutKeepTheDumpedRunsMassScaling) {
  const struct Variant {
    const char* label;
    const char* commands;
  } variants[] = {
      {"regular mass scaling", ""},
      {"linear", "*SMS_LINEAR\n7\nP, 1, 2.0, 4.0, 0.04, 0.02, 0.02\n1, 2, 0\n0, 1, 0\n0, 0, 1\n"},
      {"rolling", "*SMS_ROLLING\n3\nP, 1, 0.5\n"},
  };
  const char* continuations[] = {
      "*TIME\n2.0e-5\n*END\n",                                         // the end time alone
      "*TIME\n2.0e-5, 0, 0, 0, 0, 0\n*OUTPUT\n0, 0, 0, 0\n0, 0, 0, 0, 0\n*END\n",  // every field 0
  };
  for (const Variant& v : variants)
    for (const Path& p : kPaths) {
      SCOPED_TRACE(std::string(v.label) + ", " + p.label);
      const std::string text = block(v.commands);
      ASSERT_FALSE(text.empty());
      const RunResult w = run_deck(kRoutes[0], text, "", p.options);
      ASSERT_EQ(w.status, 0) << w.out << w.err;
      const fs::path whole = dir_ / "whole";
      fs::remove_all(whole);
      fs::copy(dir_ / "out", whole);
      for (const char* continuation : continuations)
        for (const Route& route : kRoutes) {
          SCOPED_TRACE(std::string(route.label) + ": " + continuation);
          write("cont.k", continuation);
          const RunResult r = continued_compare::continue_from_first_dump(
              whole, dir_ / "cont", "../cont.k", std::string(route.option) + " " + p.options);
          ASSERT_EQ(r.status, 0) << r.out << r.err;
          int compared = 0, frames = 0;
          const auto bad = continued_compare::differences(whole, dir_ / "cont", compared, frames);
          EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
          EXPECT_GE(frames, 4) << "frames compared";
          EXPECT_GE(compared, 7) << "files compared";
          // The report shows what the continued run goes on with.
          const std::string info = read_file_text((dir_ / "cont" / "korvane.info").string());
          const std::size_t resumed = info.find("  Continued from time ");
          ASSERT_NE(resumed, std::string::npos) << info;
          const std::string section = info.substr(info.rfind("[ TIME ]", resumed));
          expect_in(section, "  Time step scale factor      0.9\n  Minimum allowed time step   4.0000E-06\n");
        }
    }
}

// A field given replaces the dumped run's value: the continued run's steps
// after the dump are the new scale factor times the new target (0.8 x 2 us
// in place of 0.9 x 4 us; both targets above the stable step).
TEST_F(ContinuedTimeRun, FieldsGivenReplaceTheDumpedRunsValues) {
  const RunResult w = run_deck(kRoutes[0], block(""));
  ASSERT_EQ(w.status, 0) << w.out << w.err;
  const fs::path whole = dir_ / "whole";
  fs::copy(dir_ / "out", whole);
  write("cont.k", "*TIME\n2.0e-5, 0.8, 2.0e-6\n*END\n");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = continued_compare::continue_from_first_dump(whole, dir_ / "cont", "../cont.k", route.option);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(read_file_text((dir_ / "cont" / "korvane.info").string()),
              "  Time step scale factor      0.8\n  Minimum allowed time step   2.0000E-06\n");
    const auto before = text_series_rows(read_file_text((whole / "dt.out").string()));
    const auto after = text_series_rows(read_file_text((dir_ / "cont" / "dt.out").string()));
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    // The steps between 12 and 18 us (the last step is cut to the end time).
    auto steps = [](const std::vector<std::vector<double>>& rows, double& low, double& high) {
      low = 1.0, high = 0.0;
      for (const auto& row : rows)
        if (row.size() >= 2 && row[0] > 1.2e-5 && row[0] < 1.8e-5) low = std::min(low, row[1]), high = std::max(high, row[1]);
    };
    double low = 0.0, high = 0.0;
    steps(before, low, high);
    EXPECT_NEAR(low, 0.9 * 4.0e-6, 1e-12) << "the uninterrupted run's step";
    EXPECT_NEAR(high, 0.9 * 4.0e-6, 1e-12) << "the uninterrupted run's step";
    steps(after, low, high);
    EXPECT_NEAR(low, 0.8 * 2.0e-6, 1e-12) << "the continued run's step";
    EXPECT_NEAR(high, 0.8 * 2.0e-6, 1e-12) << "the continued run's step";
  }
}

// Values of a continuation's *TIME that a continued run cannot take stop it
// with their message at the continuation deck's line and field, on both
// deck routes.
TEST_F(ContinuedTimeRun, ValuesAContinuedRunCannotTakeStopAtTheContinuationsLine) {
  const RunResult w = run_deck(kRoutes[0], block(""));
  ASSERT_EQ(w.status, 0) << w.out << w.err;
  const fs::path whole = dir_ / "whole";
  fs::copy(dir_ / "out", whole);
  const struct Bad {
    const char* deck;
    const char* message;
    const char* where;
    const char* values;
  } cases[] = {
      {"*TIME\n5.0e-6\n*END\n", "The end time of a continued run must not lie before the time of its dump", "line 2,1",
       "end time = 0.500000E-05, time of the dump = 0.108000E-04"},
      {"*TIME\n1.0e-5\n*END\n", "The end time of a continued run must not lie before the time of its dump", "line 2,1",
       "end time = 0.100000E-04"},
      {"*TIME\n3.0e-5, 0.9, 0, 0, 0, 1.0e-6\n*END\n",
       "A continued run goes on from its dump: its start time is the dumped run's", "line 2,6",
       "start time = 0.100000E-05, start time of the dumped run = 0.0"},
      {"*TIME\n3.0e-5, 0.9, -1.0e-6\n*END\n", "Mass scaling time step size can not be negative", "line 2,3", ""},
      {"*TIME\n3.0e-5, -0.5\n*END\n", "Negative time step scale factor", "line 2,2", ""},
  };
  for (const Bad& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.deck);
      write("bad.k", c.deck);
      const RunResult r = continued_compare::continue_from_first_dump(whole, dir_ / "cont", "../bad.k", route.option);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out, std::string("Error in command *TIME at ") + c.where + " in file ../bad.k\n " + c.message);
      expect_in(r.out, c.values);
    }
}

}  // namespace

namespace {

// Without *OUTPUT_STATE in the continuation deck the dumped run's restart
// switches stay: the restart deck of the continued run's last dump leaves
// out the velocities as the uninterrupted run's does (no velocity companion
// file), and its companions are the uninterrupted run's.
TEST_F(ContinuedTimeRun, RestartSwitchesOfTheDumpedRunStay) {
  std::string text = read_file_text(std::string(KORVANE_TEST_DECKS) + "/restart/block.k");
  text.insert(text.rfind("*END"), "*OUTPUT_STATE\nALL, 0, 1, 0, 0, 0, 0, 0\n");
  write("cont.k", "*TIME\n2.0e-5\n*END\n");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult w = run_deck(route, text);
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    const fs::path whole = dir_ / "whole";
    fs::remove_all(whole);
    fs::copy(dir_ / "out", whole);
    ASSERT_TRUE(fs::exists(whole / "korvane_state02.k"));
    for (const char* f : {"korvane_state_velo01.bin", "korvane_state_velo02.bin"})
      EXPECT_FALSE(fs::exists(whole / f)) << f << ": velocities left out";
    const RunResult r = continued_compare::continue_from_first_dump(whole, dir_ / "cont", "../cont.k", route.option);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "cont" / "korvane_state_velo02.bin")) << "the continued run leaves them out too";
    for (const char* f : {"korvane_state02.bin", "korvane_state02.k"})
      EXPECT_TRUE(read_file_text((whole / f).string()) == read_file_text((dir_ / "cont" / f).string())) << f;
  }
}

}  // namespace
