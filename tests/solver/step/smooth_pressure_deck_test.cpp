// End-to-end: *SMOOTH_PRESSURE read by both deck routes, its echo and its
// bad input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

// Runs the solver binary on a checkerboard deck whose smoothing command is swapped per case, once
// for each input route. Accepted commands are checked through their echo in the run report,
// rejected ones through exit status 1 and the printed error with its line. Writing the deck also
// yields the line number from which the expected error position is built, so it must happen before
// that text is put together.
const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/gpu/smooth_checker.k";

struct Route {
  const char* option;
  const char* label;
};
constexpr Route kRoutes[] = {{"", "deck reader"}, {"--disable-new-parser", "keyword route"}};

class SmoothPressureDeck : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id and test name keep tests running at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("korvane_psmooth_deck_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The checkerboard deck with its smoothing command replaced by `command`;
  // `line` receives the line number of the command's last line.
  std::string deck(const std::string& command, int& line) const {
    std::string text = read_file_text(kDeck);
    const std::string from = "*SMOOTH_PRESSURE\n1\n";
    const std::size_t at = text.find(from);
    // The original command must match exactly: a failed find gives npos, and replace then throws
    // std::out_of_range.
    text.replace(at, from.size(), command);
    line = static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at + command.size()), '\n'));
    std::ofstream(dir_ / "smooth.k") << text;
    return "smooth.k";
  }
  RunResult run(const Route& route, const std::string& deck) {
    // Emptied for each run so that a report left by the previous case cannot satisfy the next one.
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    return run_korvane(std::string(route.option) + " -i " + deck + " -o out", dir_.string());
  }
  std::string report() const { return read_file_text((dir_ / "out/korvane.info").string()); }
  fs::path dir_;
};

TEST_F(SmoothPressureDeck, TheIntervalIsEchoedOnBothRoutes) {
  struct Case {
    const char* command;
    const char* echo;
  };
  // Covers a titled command and an untitled one; the latter also shows that 0, the lowest interval
  // not rejected as negative, is accepted.
  const Case cases[] = {
      {"*SMOOTH_PRESSURE\n\"every third step\"\n3\n",
       "[ PRESSURE SMOOTHING ]\n\n  TITLE                       every third step\n"
       "  Interval in time steps      3\n"},
      {"*SMOOTH_PRESSURE\n0\n", "[ PRESSURE SMOOTHING ]\n\n  TITLE                       -no title-\n"
                                "  Interval in time steps      0\n"}};
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.command);
      int line = 0;
      const RunResult r = run(route, deck(c.command, line));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NE(report().find(c.echo), std::string::npos) << report();
    }
}

TEST_F(SmoothPressureDeck, BadIntervalsAndASecondCommandStopTheRun) {
  struct Case {
    const char* command;
    // Zero for errors on the value line. The repeated command is reported at its title, one line
    // above its last, hence -1 there.
    int line_shift;  // from the command's last line
    const char* where;
    const char* message;
  };
  const Case cases[] = {
      {"*SMOOTH_PRESSURE\n-2\n", 0, ",1 in file smooth.k",
       " The pressure smoothing interval must not be negative; interval: (-2)"},
      {"*SMOOTH_PRESSURE\n\"titled\"\n-1\n", 0, ",1 in file smooth.k",
       " The pressure smoothing interval must not be negative; interval: (-1)"},
      // A fraction in the integer field names its range (it said "Invalid
      // expression").
      {"*SMOOTH_PRESSURE\n2.5\n", 0, ",1 in file smooth.k",
       " Value outside the range of its field\n field 1 = 2.5; allowed: an integer from -2147483648 to 2147483647"},
      {"*SMOOTH_PRESSURE\n1\n*SMOOTH_PRESSURE\n\"second\"\n2\n", -1, " in file smooth.k",
       " Multiple commands not allowed"}};
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.command);
      int line = 0;
      const RunResult r = run(route, deck(c.command, line));
      EXPECT_EQ(r.status, 1) << r.out;
      // The deck call has already set the line number, since arguments are evaluated before the
      // run starts. Position and message are searched as one string, so the message must directly
      // follow its position.
      const std::string where =
          " Error in command *SMOOTH_PRESSURE at line " + std::to_string(line + c.line_shift) + c.where + "\n";
      EXPECT_NE(r.out.find(where + c.message), std::string::npos) << where << c.message << "\n---\n" << r.out;
    }
}

}  // namespace
