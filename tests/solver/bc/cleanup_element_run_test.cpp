// End-to-end: *CLEANUP_ELEMENT and *DEFINE_ELEMENT_SET decks through the
// binary on both deck routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

// The bar of ten hexahedra along z (elements 1-5 part 1, 6-10 part 2).
const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/activate/bar_two_parts.k";

// The bar deck with its *ACTIVATE_ELEMENTS block replaced by `block`.
std::string bar_with(const std::string& block, const std::string& end_time = "3.2e-3") {
  std::string text = read_file_text(kDeck);
  // The block takes the place of everything from *ACTIVATE_ELEMENTS up to *END, so it must end
  // with a newline or *END would join its last line. Both keywords must be in the deck: substr
  // throws std::out_of_range when a start position is npos.
  const size_t a = text.find("*ACTIVATE_ELEMENTS"), b = text.find("*END");
  text = text.substr(0, a) + block + text.substr(b);
  // The search covers the second *TIME value too so that it hits the end time, but only the six
  // characters of "3.2e-3" are replaced. With "1.0e-3" the line reads "1.0e-3, 0.8".
  const size_t t = text.find("3.2e-3, 0.8");
  text.replace(t, 6, end_time);
  return text;
}

// Element ids and codes listed in eroded_elements.info.
std::vector<std::pair<int, int>> eroded(const std::string& text) {
  std::vector<std::pair<int, int>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    int id = 0, part = 0, code = 0;
    double t = 0.0;
    // A row is kept only if all four values parse. Part and time are read just to reach the code
    // behind them.
    if (row >> id >> part >> t >> code) out.emplace_back(id, code);
  }
  // Sorted by id, then code, so the comparison does not depend on the order in which elements were
  // removed.
  std::sort(out.begin(), out.end());
  return out;
}

class CleanupRun : public DeckRunTest {};

// The trigger turns positive at 0.5 ms. Before 0.6 ms the clean-up function
// picks the elements whose centre lies above z = 0.7 (8, 9, 10); after
// 0.7 ms it would pick those above z = 0.5 (6 to 10). Clean up once takes
// the first three only, every step takes all five, never takes none.
TEST_F(CleanupRun, TheRepeatWordDecidesHowOftenTheFunctionRemovesElements) {
  // At t = 5.5e-4 the second function is 1 for z > 0.7 and 0 below. Between 6.0e-4 and 7.0e-4 it
  // is 0 everywhere, and from then on it is 1 for z > 0.5. The end time of 1.0e-3 lets a repeating
  // command reach that last window.
  const std::string functions =
      "*FUNCTION\n31, 0, 0, 0, 0, 0\nt - 5.0e-4\n*FUNCTION\n32, 0, 0, 0, 0, 0\n"
      "(z > 0.7) * (t < 6.0e-4) + (z > 0.5) * (t > 7.0e-4)\n";
  struct Case {
    const char* repeat;
    std::vector<std::pair<int, int>> removed;
  } cases[] = {
      {"0", {{8, 6}, {9, 6}, {10, 6}}},
      {"1", {{6, 6}, {7, 6}, {8, 6}, {9, 6}, {10, 6}}},
      {"-1", {}},
  };
  for (const Route& route : kRoutes)
    for (const auto& c : cases) {
      const std::string block = functions + "*CLEANUP_ELEMENT\n\"far end\"\n4, 0\nP, 2, 31, 32, " + c.repeat + "\n";
      const RunResult r = run_deck(route, bar_with(block, "1.0e-3"));
      ASSERT_EQ(r.status, 0) << route.label << " repeat " << c.repeat << r.out;
      EXPECT_EQ(eroded(out_file("eroded_elements.info")), c.removed) << route.label << " repeat " << c.repeat;
      // The same text is expected for every repeat word, also for "-1", which removes nothing: the
      // 5 counts the elements of part 2, not the removed ones.
      expect_in(out_file("korvane.info"),
                "[ ELEMENT CLEANUP CRITERIA ]\n\n  COMMAND ID                  4\n  TITLE                       far end\n"
                "  Entity type                 Part\n  Entity ID                   2\n"
                "  Number of elements          5\n  Trigger function            31\n"
                "  Cleanup function            32\n");
    }
}

// Once the three top elements are gone the far end (node 41) carries no
// element: it keeps the velocity it had at the removal.
TEST_F(CleanupRun, ARemovedElementCarriesNoLoad) {
  const std::string block =
      "*FUNCTION\n31, 0, 0, 0, 0, 0\nt - 5.0e-4\n*FUNCTION\n32, 0, 0, 0, 0, 0\nz - 0.7\n"
      "*CLEANUP_ELEMENT\n4, 0\nP, 2, 31, 32, 0\n*OUTPUT_NODE\nN, 41\n";
  const RunResult r = run_deck(kRoutes[0], bar_with(block, "1.0e-3"));
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<double> after, before;
  // Column 0 is the time, 1 the node id and 10 the z velocity. The split lies 0.2e-4 after the
  // trigger turns positive at 5.0e-4, so that rows around the removal itself fall into `before`
  // and cannot upset the check for a constant velocity.
  for (const auto& row : text_series_rows(out_file("node.out")))
    if (row.size() > 10 && row[1] == 41.0) (row[0] > 5.2e-4 ? after : before).push_back(row[10]);
  // These also guard the code below, which dereferences the minimum and maximum of `before` and
  // takes the front of `after`.
  ASSERT_GE(after.size(), 10u);
  ASSERT_GE(before.size(), 10u);
  const auto [lo, hi] = std::minmax_element(before.begin(), before.end());
  // Without this swing a constant velocity afterwards would prove nothing, as a bar at rest would
  // pass too.
  EXPECT_GT(*hi - *lo, 0.1) << "the far end swings with the bar before the removal";
  for (double v : after) EXPECT_NEAR(v, after.front(), 1e-9) << "the free far end moves on unloaded";
}

TEST_F(CleanupRun, ABadCommandStopsAtItsField) {
  // `where` holds the field, counted from 1 along the data line: in "P, 2, 99, 32, 0" the unknown
  // function 99 is field 3.
  struct Case {
    const char* data;
    const char* where;
    const char* message;
  } cases[] = {
      {"P, 2, 99, 32, 0", ",3 in file ", " Invalid function ID"},
      {"P, 2, 31, 98, 0", ",4 in file ", " Invalid function ID"},
      {"P, 9, 31, 32, 0", ",2 in file ", " Invalid entity ID"},
  };
  const std::string functions = "*FUNCTION\n31, 0, 0, 0, 0, 0\nt\n*FUNCTION\n32, 0, 0, 0, 0, 0\nz\n";
  const std::string head = bar_with("").substr(0, bar_with("").find("*END"));
  const int line = static_cast<int>(std::count(head.begin(), head.end(), '\n')) + 7 + 2;
  for (const Route& route : kRoutes)
    for (const auto& c : cases) {
      const RunResult r = run_deck(route, bar_with(functions + "*CLEANUP_ELEMENT\n4, 0\n" + c.data + "\n"));
      EXPECT_EQ(r.status, 1) << route.label << c.data << r.out;
      expect_in(r.out, c.message);
      expect_in(r.out, " Error in command *CLEANUP_ELEMENT at line " + std::to_string(line) + c.where);
      EXPECT_EQ(r.out.find("Termination at time"), std::string::npos) << c.data;
    }
}

class ElementSetRun : public DeckRunTest {};

// Damage 0.5 at the integration points above z = 0.7 (elements 8-10); the
// set is grown by the padding within part 2 only.
TEST_F(ElementSetRun, TheSetFileListsTheSelectionGrownByThePadding) {
  // Function 34 gives 0.5 - 0.1 = 0.4 in elements 8 to 10 and -0.1 elsewhere, so it selects those
  // three. Function 35 gives at most -0.4 and selects none, which padding does not change.
  // Function 36 selects everything. From element 8 a padding of 3 would reach 5, but the set stops
  // at 6, the first element of part 2.
  const std::string damage =
      "*FUNCTION\n33, 0, 0, 0, 0, 0\n0.5 * (z > 0.7)\n*INITIAL_DAMAGE_FUNCTION\nP, 2, 33, 0\n"
      "*FUNCTION\n34, 0, 0, 0, 0, 0\ndmg - 0.1\n*FUNCTION\n35, 0, 0, 0, 0, 0\ndmg - 0.9\n"
      "*FUNCTION\n36, 0, 0, 0, 0, 0\n1.0\n";
  struct Case {
    const char* data;
    const char* file;
  } cases[] = {
      {"P, 2, 34, 0, 0.0", "*SET_ELEMENT\n       5\n         8         9        10\n*END\n"},
      {"P, 2, 34, 1, 0.0", "*SET_ELEMENT\n       5\n         7         8         9        10\n*END\n"},
      {"P, 2, 34, 3, 0.0", "*SET_ELEMENT\n       5\n         6         7         8         9        10\n*END\n"},
      {"P, 2, 35, 2, 0.0", "*SET_ELEMENT\n       5\n*END\n"},
      {"PS, -100, 36, 0, 0.0",
       "*SET_ELEMENT\n       5\n         1         2         3         4         5         6         7         8\n"
       "         9        10\n*END\n"},
  };
  for (const Route& route : kRoutes)
    for (const auto& c : cases) {
      const RunResult r =
          run_deck(route, bar_with(damage + "*DEFINE_ELEMENT_SET\n\"damaged\"\n5\n" + c.data + "\n", "2.0e-4"));
      ASSERT_EQ(r.status, 0) << route.label << c.data << r.out;
      // Compared character for character: the set id is 8 wide, element ids are 10 wide, eight to
      // a line.
      EXPECT_EQ(out_file("element_set_5.k"), c.file) << route.label << " " << c.data;
      // Written with the other results, not into the working folder.
      EXPECT_FALSE(std::filesystem::exists(dir_ / "element_set_5.k"));
    }
  // This stands after the loops and so reads the output of the last case on the last route, the
  // part set with function 36. Another case at the end of the table needs other values here.
  expect_in(out_file("korvane.info"),
            "[ DEFINE ELEMENT SET ]\n\n  COMMAND ID                  5\n  TITLE                       damaged\n"
            "  Entity type                 Part set\n  Entity ID                  -100\n"
            "  Function ID                 36\n  Padding                     0\n");
  // The written file is a deck a later run reads.
  const std::string set = out_file("element_set_5.k");
  // The set is cut before its own *END because bar_with puts the block in front of the deck's
  // *END.
  const RunResult later = run_deck(kRoutes[0], bar_with(set.substr(0, set.find("*END")), "2.0e-4"));
  EXPECT_EQ(later.status, 0) << later.out;
}

TEST_F(ElementSetRun, ABadCommandStopsAtSetUp) {
  // The id line varies as well, since the last case tests the id itself with 0, just below the
  // lower limit. Its message ends at "value=", so the number printed there is not compared.
  struct Case {
    const char* id_line;
    const char* data;
    const char* message;
  } cases[] = {
      {"5", "P, 2, 99, 0, 0.0", " Invalid function ID"},
      {"5", "PS, 77, 36, 0, 0.0", " Part set does not exist"},
      {"5", "P, 77, 36, 0, 0.0", " Invalid part ID"},
      {"0", "P, 2, 36, 0, 0.0", " The element set id must lie between 1 and 99999999; value="},
  };
  for (const Route& route : kRoutes)
    for (const auto& c : cases) {
      // Function 36 is defined in every case, which leaves each deck with just the one fault its
      // message names.
      const RunResult r = run_deck(route, bar_with(std::string("*FUNCTION\n36, 0, 0, 0, 0, 0\n1.0\n*DEFINE_ELEMENT_SET\n") +
                                                       c.id_line + "\n" + c.data + "\n",
                                                   "2.0e-4"));
      EXPECT_EQ(r.status, 1) << route.label << c.data << r.out;
      expect_in(r.out, c.message);
      expect_in(r.out, " Error in command *DEFINE_ELEMENT_SET");
      EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "element_set_5.k"));
    }
}

}  // namespace
