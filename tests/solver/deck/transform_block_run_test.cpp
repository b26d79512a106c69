// A *TRANSFORM block moves the copy of a cube the same whether its first
// line is a title in quotes, a title without quotes or already the scale
// line (a block without a title lost its scale line, and its placement line
// was read in its place; the deck reader refused a title without quotes),
// on both deck routes. The messages of a block's lines name the command as
// written (*TRANSFORM, *INCLUDE, *INCLUDE_TRANSFORM), and the commands inside
// a block take its offsets: a prescribed motion's entity and curve, a
// geometry set's members (a negative one too).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <sstream>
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
  const char* const heads[] = {"\"a copy 5 cm along x, turned about z\"\n", "", "a copy 5 cm along x, turned about z\n",
                               "copy (turned)\n"};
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

// A first line written "default" or left blank keeps the defaults of the
// scale line (no scale, no offsets) on both routes: the copy, written with
// its own ids, is placed as the block with offsets places it (the keyword
// route took "default" for the title and the placement line for the scale
// line, and stopped at its field 4).
TEST_F(TransformBlockRun, ADefaultOrBlankFirstLineKeepsTheScaleLinesDefaults) {
  const std::string copy =
      "*NODE\n101, 0.0, 0.0, 0.0\n102, 0.01, 0.0, 0.0\n103, 0.01, 0.01, 0.0\n104, 0.0, 0.01, 0.0\n"
      "105, 0.0, 0.0, 0.01\n106, 0.01, 0.0, 0.01\n107, 0.01, 0.01, 0.01\n108, 0.0, 0.01, 0.01\n"
      "*ELEMENT_SOLID\n101, 11, 101, 102, 103, 104, 105, 106, 107, 108\n*PART\n\"cube\"\n11, 1\n";
  for (const char* first : {"default\n", "DEFAULT\n", "\n"})
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ", first line: [" + first + "]");
      std::string deck = cube("");
      const size_t open = deck.find("*TRANSFORM\n") + 11;
      const size_t close = deck.find("*TRANSFORM_END");
      const std::string placement = "0.0, 0.0, 0.0, 0.05, 0.0, 0.0\n0.0, 1.0, 0.0, -1.0, 0.0, 0.0, 0\n";
      deck.replace(open, close - open, first + placement + copy);
      const RunResult r = run_deck(route, deck);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string info = out_file("korvane.info");
      const size_t second = info.find("x-center of gravity", info.find("x-center of gravity") + 1);
      ASSERT_NE(second, std::string::npos) << info;
      EXPECT_EQ(info.substr(second, info.find('\n', second) - second), "x-center of gravity         0.045");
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

// A faulty value of a block's lines is named at its line and field with the
// command as the deck wrote it, on both routes: the keyword route named
// "*INCLUDE" for a user's *TRANSFORM (it reads the include's lines as a
// transform block under the same keyword id) and "*TRANSFORM" for an
// include's range check; the deck reader did not know *INCLUDE_TRANSFORM.
// A word in the first field of the scale line is no title: the line holds
// numbers.
TEST_F(TransformBlockRun, MessagesOfABlocksLinesNameTheCommandAsWritten) {
  std::string nodes = cube("");
  nodes = nodes.substr(nodes.find("*NODE"), nodes.find("*TRANSFORM") - nodes.find("*NODE"));
  write("cube.k", nodes);
  struct Value {
    const char* scale;  // the scale line
    const char* placement;
  } values[] = {
      {"1.0, 1.0, 1.0, 100, 100, 10, 0, 0", "0.0, 0.0, 0.0, five, 0.0, 0.0"},    // a word: line 2, field 4
      {"1.0, 1.0, 1.0, 1e12, 100, 10, 0, 0", "0.0, 0.0, 0.0, 0.05, 0.0, 0.0"},   // beyond 32 bits: line 1, field 4
      {"1.0, 1.0, 1.0, 100, 100, 10, 0, 0", "0.0, 0.0, 0.0, 2*(1, 0.0, 0.0"},    // no expression: line 2, field 4
      {"one, 1.0, 1.0, 100, 100, 10, 0, 0", "0.0, 0.0, 0.0, 0.05, 0.0, 0.0"},    // a word: line 1, field 1
  };
  const int fields[] = {4, 4, 4, 1};
  const int rows[] = {2, 1, 2, 1};
  for (const char* keyword : {"TRANSFORM", "INCLUDE", "INCLUDE_TRANSFORM"})
    for (size_t v = 0; v < std::size(values); ++v) {
      const bool transform = std::string(keyword) == "TRANSFORM";
      std::string head = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6\n*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n" + nodes + "*" +
                         keyword + "\n" + (transform ? "\"copy\"\n" : "cube.k\n");
      const long line = 1 + std::count(head.begin(), head.end(), '\n') + rows[v] - 1;
      std::string deck = head + values[v].scale + "\n" + values[v].placement + "\n0.0, 1.0, 0.0, -1.0, 0.0, 0.0, 0\n" +
                         (transform ? nodes + "*TRANSFORM_END\n1\n" : std::string()) + "*END\n";
      for (const Route& route : kRoutes) {
        SCOPED_TRACE(std::string(route.label) + ", *" + keyword + ": " + values[v].scale + " / " + values[v].placement);
        const RunResult r = run_deck(route, deck);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const std::string text = r.out + r.err;
        const std::string at = "at line " + std::to_string(line) + "," + std::to_string(fields[v]) + " in file deck.k";
        const size_t first = text.find("Error");
        ASSERT_NE(first, std::string::npos) << text;
        const std::string report = text.substr(first, 400);
        expect_in(report, at);
        // The deck reader names the command after the message, the solver
        // core in the head.
        const std::string name = "command *" + std::string(keyword);
        const size_t named = report.find(name);
        ASSERT_NE(named, std::string::npos) << report;
        const char after = named + name.size() < report.size() ? report[named + name.size()] : ' ';
        EXPECT_TRUE(after == ' ' || after == '\n') << report;
        EXPECT_EQ(text.find(transform ? "command *INCLUDE" : "command *TRANSFORM"), std::string::npos) << text;
      }
    }
}

// Node 2 of the copy of the cube in a block of node offset 100, element
// offset 100, part offset 10 and general offset 50, prescribed a velocity of
// 1 m/s along x by a curve of the block: node 102 moves, node 2 of the cube
// outside stays, on both routes. The entity is the node, a node set of the
// block and the copy's part. The motion named the cube's node 2, gave the
// entity type the general offset (a part stopped with "Invalid entity
// type") and a held direction the part offset.
TEST_F(TransformBlockRun, APrescribedMotionInsideABlockTakesItsOffsets) {
  std::string deck = cube("");
  const std::string scale = "1.0, 1.0, 1.0, 100, 100, 10, 0, 0";
  deck.replace(deck.find(scale), scale.size(), "1.0, 1.0, 1.0, 100, 100, 10, 0, 50");
  const char* const motions[] = {
      "*BC_MOTION\n1\nN, 2, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 1.0, 0\n",
      "*BC_MOTION\n\"set\"\n3\nNS, 5, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 1.0, 0\n*SET_NODE\n5\n2\n",
      "*BC_MOTION\nP, 1, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 1.0, 0\n",
  };
  const int nodes[] = {1, 1, 8};
  for (size_t m = 0; m < std::size(motions); ++m)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + motions[m]);
      std::string d = deck;
      d.insert(d.find("*TRANSFORM_END"), std::string("*CURVE\n7\n0.0, 1.0\n1.0, 1.0\n") + motions[m]);
      d.insert(d.find("*END"), "*OUTPUT_NODE\nN, 2\n");
      d.replace(d.find("*TIME\n1.0e-6\n"), 13, "*TIME\n1.0e-5\n");
      const RunResult r = run_deck(route, d);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string info = out_file("korvane.info");
      expect_in(info, "Number of nodes             " + std::to_string(nodes[m]) + "\n");
      // The last row of each node: its x displacement (column 6) at 1 m/s
      // is the time of the row.
      std::map<int, double> dx, at;
      std::istringstream in(out_file("node.out"));
      for (std::string l; std::getline(in, l);) {
        if (l.empty() || l[0] == '#') continue;
        std::istringstream row(l);
        double t = 0, x = 0, y = 0, z = 0, ux = 0;
        int id = 0;
        row >> t >> id >> x >> y >> z >> ux;
        dx[id] = ux;
        at[id] = t;
      }
      ASSERT_EQ(dx.count(102), 1u) << out_file("node.out");
      ASSERT_GT(at[102], 0.5e-5);
      EXPECT_NEAR(dx[102], at[102], 1.0e-3 * at[102]);
      EXPECT_NEAR(dx[2], 0.0, 1.0e-12);
    }
}

// A point load and a pressure load inside the block, on its node 7, a node
// set and a face set of its own, by a curve of its own, and an initial
// velocity of its part: the copy's node 107 moves, the cube's node 7 stays,
// on both routes. The point load found no curve (its curve took no offset),
// the pressure load stopped with "Invalid entity type" (its entity type
// took the general offset) and the velocity went to the cube's part 1.
TEST_F(TransformBlockRun, LoadsAndVelocitiesInsideABlockTakeItsOffsets) {
  std::string deck = cube("");
  const std::string scale = "1.0, 1.0, 1.0, 100, 100, 10, 0, 0";
  deck.replace(deck.find(scale), scale.size(), "1.0, 1.0, 1.0, 100, 100, 10, 0, 50");
  auto swap = [&](const std::string& from, const std::string& to) { deck.replace(deck.find(from), from.size(), to); };
  swap("*TIME\n1.0e-6\n", "*TIME\n1.0e-5\n");
  swap("*OUTPUT_NODE\nN, 102\n", "*OUTPUT_NODE\nN, 7\n*OUTPUT_NODE\nN, 107\n");
  const char* const loads[] = {
      "*LOAD_FORCE\n2\nN, 7, 1, 7, 0, 0.0, 0.0, 0.0\n",
      "*SET_NODE\n4\n7, 8\n*LOAD_FORCE\n2\nNS, 4, 1, 7, 0, 0.0, 0.0, 0.0\n",
      "*SET_FACE\n3\n5, 6, 7, 8\n*LOAD_PRESSURE\n2\nFS, 3, 7, 1.0, 0.0, 0.0, 0, 0\n",
      "*INITIAL_VELOCITY\nP, 1, 5.0, 0.0, 0.0\n0, 0, 0, 0, 0, 0\n",
  };
  for (const char* load : loads)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + load);
      std::string d = deck;
      d.insert(d.find("*TRANSFORM_END"), std::string("*CURVE\n7\n0.0, 1.0e6\n1.0, 1.0e6\n") + load);
      const RunResult r = run_deck(route, d);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      // Displacement of each node's last row (columns 6 to 8).
      std::map<int, double> moved;
      std::istringstream in(out_file("node.out"));
      for (std::string l; std::getline(in, l);) {
        if (l.empty() || l[0] == '#') continue;
        std::istringstream row(l);
        double t = 0, x = 0, y = 0, z = 0, ux = 0, uy = 0, uz = 0;
        int id = 0;
        row >> t >> id >> x >> y >> z >> ux >> uy >> uz;
        moved[id] = std::fabs(ux) + std::fabs(uy) + std::fabs(uz);
      }
      EXPECT_GT(moved[107], 1.0e-7) << out_file("node.out");
      EXPECT_EQ(moved[7], 0.0) << out_file("node.out");
    }
}

// A geometry set of the block holds its box 5 without its box 6 ("5, -6"):
// with the general offset 50 they are geometries 55 and 56, and the set
// keeps the copy's four nodes beyond x = 0.005 of the block (-6 took the
// offset as 44, a geometry the deck does not have).
TEST_F(TransformBlockRun, ANegativeGeometryIdInsideABlockTakesTheOffsetOnItsMagnitude) {
  std::string deck = cube("");
  const std::string scale = "1.0, 1.0, 1.0, 100, 100, 10, 0, 0";
  deck.replace(deck.find(scale), scale.size(), "1.0, 1.0, 1.0, 100, 100, 10, 0, 50");
  const std::string turn = "0.0, 1.0, 0.0, -1.0, 0.0, 0.0, 0";
  deck.replace(deck.find(turn), turn.size(), "1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0");
  deck.insert(deck.find("*TRANSFORM_END"),
              "*GEOMETRY_BOX\n5\n-1.0, -1.0, -1.0, 1.0, 1.0, 1.0\n*GEOMETRY_BOX\n6\n-1.0, -1.0, -1.0, 0.005, 1.0, 1.0\n"
              "*SET_GEOMETRY\n7\n5, -6\n*BC_MOTION\nGS, 7, 7, 0, 0, 0, 0.0, 0.0\n");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string info = out_file("korvane.info");
    expect_in(info, "Number of nodes             4\n");
  }
}

}  // namespace
