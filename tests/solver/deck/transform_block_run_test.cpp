// A *TRANSFORM block moves the copy of a cube the same whether its first
// line is a title in quotes or already the scale line (a block without a
// title lost its scale line, and its placement line was read in its
// place), on both deck routes.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/deck_run.h"

namespace {

class TransformBlockRun : public DeckRunTest {};

std::string cube(const char* transform_head) {
  std::string nodes = "*NODE\n1, 0.0, 0.0, 0.0\n2, 0.01, 0.0, 0.0\n3, 0.01, 0.01, 0.0\n4, 0.0, 0.01, 0.0\n"
                      "5, 0.0, 0.0, 0.01\n6, 0.01, 0.0, 0.01\n7, 0.01, 0.01, 0.01\n8, 0.0, 0.01, 0.01\n"
                      "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*PART\n\"cube\"\n1, 1\n";
  return "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6\n*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n" + nodes + "*TRANSFORM\n" +
         transform_head +
         "1.0, 1.0, 1.0, 100, 100, 10, 0, 0\n0.0, 0.0, 0.0, 0.05, 0.0, 0.0\n0.0, 1.0, 0.0, -1.0, 0.0, 0.0, 0\n" + nodes +
         "*TRANSFORM_END\n1\n*OUTPUT_NODE\nN, 102\n*END\n";
}

TEST_F(TransformBlockRun, ATitleMayBeLeftOut) {
  const char* const heads[] = {"\"a copy 5 cm along x, turned about z\"\n", ""};
  for (const Route& route : kRoutes) {
    std::string first;
    for (const char* head : heads) {
      SCOPED_TRACE(std::string(route.label) + ", first line: " + head);
      const RunResult r = run_deck(route, cube(head));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      // The copy turned a quarter about z and moved 5 cm along x: its part's
      // centre lies at x = 0.045.
      const std::string info = out_file("korvane.info");
      const size_t second = info.find("x-center of gravity", info.find("x-center of gravity") + 1);
      ASSERT_NE(second, std::string::npos) << info;
      EXPECT_EQ(info.substr(second, info.find('\n', second) - second), "x-center of gravity         0.045");
      const std::string nodes = out_file("node.out");
      if (first.empty()) first = nodes;
      EXPECT_EQ(nodes, first);
    }
  }
}

// A word or a number that is not finite in a transform's line stops at its
// field on both routes (the deck reader took a word for 0 and placed the
// block with the wrong offsets, to stop later at repeated node ids).
TEST_F(TransformBlockRun, AWordInATransformLineStopsAtItsField) {
  for (const char* value : {"five", "inf"}) {
    std::string deck = cube("");
    const std::string placement = "0.0, 0.0, 0.0, 0.05, 0.0, 0.0\n";
    const size_t at = deck.find(placement);
    ASSERT_NE(at, std::string::npos);
    deck.replace(at, placement.size(), std::string("0.0, 0.0, 0.0, ") + value + ", 0.0, 0.0\n");
    const long line = 1 + std::count(deck.begin(), deck.begin() + static_cast<long>(at), '\n');
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + value);
      const RunResult r = run_deck(route, deck);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out + r.err, "at line " + std::to_string(line) + ",4 in file deck.k");
    }
  }
}

}  // namespace
