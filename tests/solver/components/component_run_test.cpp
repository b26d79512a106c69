// End-to-end: decks with generated boxes through the binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <regex>
#include <string>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

// Runs the built program on decks with generated boxes and checks its exit status, its report and
// the files it leaves. Each test gets an empty directory of its own; run() writes the deck there,
// starts the binary with relative paths and returns its status and output, after which report()
// and line_with() read what that run left. A second run in one test writes the same deck.k and the
// same output folder, so checks belong right after the run they are about.
class ComponentRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name in the path keep test processes that run at the same time out of
    // each other's files.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_comp_run_" + std::to_string(getpid()) + "_" + info->name());
    // Clears what an earlier process with the same id may have left, since the tests check which
    // output files exist.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Runs a deck of tests/decks/components, with the text replaced when asked.
  RunResult run(const std::string& name, const std::string& from = {}, const std::string& to = {}) {
    std::string text = read_file_text(std::string(KORVANE_TEST_DECKS) + "/components/" + name);
    // Replaces the first occurrence only. The text must be in the deck: otherwise find() gives
    // npos and replace() throws std::out_of_range.
    if (!from.empty()) text.replace(text.find(from), from.size(), to);
    // The unnamed stream is closed at the end of the statement, so the deck is complete on disk
    // before the binary opens it.
    std::ofstream(dir_ / "deck.k") << text;
    return run_korvane("-i deck.k -o out", dir_.string());
  }
  std::string report() const { return read_file_text((dir_ / "out/korvane.info").string()); }
  // The run report line that holds a label, "" when none.
  std::string line_with(const std::string& label) const {
    std::istringstream in(report());
    for (std::string l; std::getline(in, l);)
      if (l.find(label) != std::string::npos) return l;
    return {};
  }
  fs::path dir_;
};

// The length test comes first because the subtraction is unsigned: the empty line that line_with()
// gives for a missing label would wrap around against "8".
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(ComponentRun, GeneratedPlateRunsAtEachOrder) {
  for (const char* order : {"1", "2", "3"}) {
    SCOPED_TRACE(std::string("order ") + order);
    const RunResult r = run("box_run.k", "po = 1", std::string("po = ") + order);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string info = report();
    EXPECT_NE(info.find("[ COMPONENT DEFINITIONS ]\n\n  TITLE                       plate\n"), std::string::npos) << info;
    EXPECT_NE(info.find("\n  Nx                          4\n"), std::string::npos) << info;
    EXPECT_TRUE(ends_with(line_with("Converted elements"), "8")) << line_with("Converted elements");
    EXPECT_TRUE(fs::exists(dir_ / "out/energy.out"));
    EXPECT_TRUE(fs::exists(dir_ / "out/korvane.zel"));
  }
  // The part's mass is the density times the box's volume, 7800 x 0.2 x 0.1 x 0.02.
  const RunResult r = run("box_run.k");
  ASSERT_EQ(r.status, 0);
  // The spaces before the number may vary, the printed digits may not: 7800 x 0.0004 = 3.12.
  EXPECT_TRUE(std::regex_search(report(), std::regex(R"(\n  Mass +3\.12\n)"))) << report();
}

TEST_F(ComponentRun, BadBoxStopsWithTheCommandAndItsLine) {
  struct Case {
    const char* deck;
    const char* error;
  } cases[] = {
      {"negative_division.k",
       " Error in command *COMPONENT_BOX at line 6,4 in file deck.k\n Invalid discretization of component (-2)\n"},
      {"flat_box.k",
       " Error in command *COMPONENT_BOX at line 8,6 in file deck.k\n Zero volume of component\n field 6 = 0.0 as written\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.deck);
    EXPECT_EQ(r.status, 1) << c.deck;
    EXPECT_NE(r.out.find(c.error), std::string::npos) << c.deck << "\n" << r.out;
    EXPECT_FALSE(fs::exists(dir_ / "out/energy.out")) << c.deck;
  }
}

}  // namespace
