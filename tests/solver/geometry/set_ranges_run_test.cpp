// Id ranges in the member lines of the node, element, part and geometry sets
// through the binary, on both deck routes: a..b and [a..b] give every id from
// a to b (either way round), [n] gives n, each with the include's id offset;
// a range that cannot name ids stops at its line and field, and so does a
// negative node or element id.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/deck_run.h"

namespace {

const char* const kHead = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-5\n";

// One steel cube held at its bottom face by a node set (the manual's deck),
// the members in place of "@".
const char* const kNodeSet =
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 0.1, 0.0, 0.0\n3, 0.1, 0.1, 0.0\n4, 0.0, 0.1, 0.0\n"
    "5, 0.0, 0.0, 0.1\n6, 0.1, 0.0, 0.1\n7, 0.1, 0.1, 0.1\n8, 0.0, 0.1, 0.1\n"
    "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n1, 1\n"
    "*SET_NODE\n\"bottom\"\n10\n@\n*BC_MOTION\n1\nNS, 10, 7, 0, 0, 0, 0.0, 0.0\n"
    "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.0, 0.0, -10.0\n*END\n";

// A bar of four elements with an element set written out.
const char* const kElementSet =
    "*COMPONENT_BOX\n1, 1, 4, 1, 1\n0.0, 0.0, 0.0, 0.4, 0.1, 0.1\n*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n"
    "*PART\n1, 1\n*SET_ELEMENT\n30\n@\n*OUTPUT_ELEMENT\nES, 30\n"
    "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -10.0\n0.0, 0.0, 0.0\n*END\n";

// Two layers, parts 1 and 2, moved by a part set.
const char* const kPartSet =
    "*COMPONENT_BOX\n1, 1, 4, 4, 2\n0.0, 0.0, 0.0, 0.1, 0.1, 0.05\n"
    "*COMPONENT_BOX\n2, 2, 4, 4, 2\n0.0, 0.0, 0.05, 0.1, 0.1, 0.1\n*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n"
    "*PART\n1, 1\n2, 1\n*SET_PART\n\"both layers\"\n8\n@\n*INITIAL_VELOCITY\nPS, 8, 0.0, 0.0, -10.0\n0.0, 0.0, 0.0\n*END\n";

// A cube held in two boxes (its two lowest node layers and its two left ones).
const char* const kGeometrySet =
    "*COMPONENT_BOX\n1, 1, 4, 4, 4\n0.0, 0.0, 0.0, 0.1, 0.1, 0.1\n*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n"
    "*PART\n1, 1\n*GEOMETRY_BOX\n5\n-1.0, -1.0, -1.0, 1.0, 1.0, 0.051\n"
    "*GEOMETRY_BOX\n6\n-1.0, -1.0, -1.0, 0.051, 1.0, 1.0\n*SET_GEOMETRY\n7\n@\n"
    "*BC_MOTION\n1\nGS, 7, 7, 0, 0, 0, 0.0, 0.0\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0\n"
    "0.0, 0.0, 0.0, 0.0, 0.0, -10.0\n*END\n";

// The cube with a face set written out.
const char* const kFaceSet =
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 0.1, 0.0, 0.0\n3, 0.1, 0.1, 0.0\n4, 0.0, 0.1, 0.0\n"
    "5, 0.0, 0.0, 0.1\n6, 0.1, 0.0, 0.1\n7, 0.1, 0.1, 0.1\n8, 0.0, 0.1, 0.1\n"
    "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n1, 1\n"
    "*SET_FACE\n\"faces\"\n20\n@\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -10.0\n0.0, 0.0, 0.0\n*END\n";

std::string deck(const char* model, const std::string& members) {
  std::string d = std::string(kHead) + model;
  return d.replace(d.find('@'), 1, members);
}

// The deck line that holds the members.
int member_line(const char* model) {
  const std::string d = std::string(kHead) + model;
  int n = 1;
  for (size_t i = 0; i < d.find('@'); ++i) n += d[i] == '\n';
  return n;
}

// A section of korvane.info, from its header to the next one.
std::string section(const std::string& info, const std::string& header) {
  const size_t a = info.find(header);
  if (a == std::string::npos) return std::string();
  return info.substr(a, info.find("\n[ ", a + 1) - a);
}

class SetRangesRun : public DeckRunTest {
 protected:
  // Runs the deck and gives what the report says of the set and its use.
  std::string sets_seen(const Route& route, const std::string& text) {
    const RunResult r = run_deck(route, text);
    EXPECT_EQ(r.status, 0) << route.label << "\n" << text << "\n" << r.out << r.err;
    const std::string info = out_file("korvane.info");
    return section(info, "[ NODE SETS ]") + section(info, "[ ELEMENT SETS ]") + section(info, "[ PART SETS ]") +
           section(info, "[ GEOMETRY SETS ]") + section(info, "[ BOUNDARY CONDITIONS");
  }
};

TEST_F(SetRangesRun, TheManualsBottomSetHoldsItsFourNodes) {
  for (const Route& route : kRoutes)
    for (const char* members : {"[1..4]", "1..4", "4..1", "[4..1]", "[ 1 .. 4 ]", "[2..3], 1, 4", "3, [1..2], 4",
                                "1..2\n3..4", "1, 2, 3, 4, 4, 3, 2, 1, 1, 2, 3"}) {
      SCOPED_TRACE(std::string(route.label) + ": " + members);
      const RunResult r = run_deck(route, deck(kNodeSet, members));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string info = out_file("korvane.info");
      expect_in(section(info, "[ NODE SETS ]"), "Number of nodes             4\n");
      // The motion holds them all.
      const std::string held = info.substr(info.find("Node set ID                 10"));
      expect_in(held.substr(0, held.find("\n\n")), "Number of nodes             4");
    }
  // One id in brackets is that id.
  for (const Route& route : kRoutes) {
    const RunResult r = run_deck(route, deck(kNodeSet, "[3]"));
    ASSERT_EQ(r.status, 0) << route.label << r.out;
    expect_in(section(out_file("korvane.info"), "[ NODE SETS ]"), "Number of nodes             1\n");
  }
}

TEST_F(SetRangesRun, ARangeGivesTheSetItsIdsWrittenOut) {
  struct Case {
    const char* model;
    const char* range;
    const char* written_out;
  } cases[] = {
      {kNodeSet, "2..4", "2, 3, 4"},
      {kElementSet, "[1..2]", "1, 2"},
      {kElementSet, "4..2", "2, 3, 4"},
      {kElementSet, "[3]", "3"},
      {kElementSet, "1, 3..4", "1, 3, 4"},
      {kPartSet, "[1..2]", "1, 2"},
      {kPartSet, "2..1", "1, 2"},
      {kPartSet, "[2]", "2"},
      {kPartSet, "1..2, -2", "1"},
      {kGeometrySet, "[5..6]", "5, 6"},
      {kGeometrySet, "6..5", "5, 6"},
      {kGeometrySet, "[6]", "6"},
      {kGeometrySet, "5..6, [-6]", "5, 6, -6"},
  };
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.range);
      const std::string with_range = sets_seen(route, deck(c.model, c.range));
      const std::string listed = sets_seen(route, deck(c.model, c.written_out));
      EXPECT_FALSE(listed.empty());
      EXPECT_EQ(with_range, listed);
    }
  // The written-out sets differ from one another (the comparison sees the members).
  for (const Route& route : kRoutes) {
    EXPECT_NE(sets_seen(route, deck(kElementSet, "1, 2")), sets_seen(route, deck(kElementSet, "2, 3, 4")));
    EXPECT_NE(sets_seen(route, deck(kPartSet, "1")), sets_seen(route, deck(kPartSet, "1, 2")));
    EXPECT_NE(sets_seen(route, deck(kGeometrySet, "5")), sets_seen(route, deck(kGeometrySet, "5, 6")));
  }
}

TEST_F(SetRangesRun, ARangeInsideAnOffsetBlockTakesTheOffset) {
  // Nodes and elements moved up by 100 ids, sets by 50: 4..1 is 101 to 104
  // and [1..1] element 101 (set 60 and 80 outside the block).
  const std::string text = std::string(kHead) +
                           "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n1, 1\n*TRANSFORM\n\"copy\"\n"
                           "1.0, 1.0, 1.0, 100, 100, 0, 0, 50\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"
                           "1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0\n"
                           "*NODE\n1, 0.0, 0.0, 0.0\n2, 0.1, 0.0, 0.0\n3, 0.1, 0.1, 0.0\n4, 0.0, 0.1, 0.0\n"
                           "5, 0.0, 0.0, 0.1\n6, 0.1, 0.0, 0.1\n7, 0.1, 0.1, 0.1\n8, 0.0, 0.1, 0.1\n"
                           "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*SET_NODE\n\"bottom\"\n10\n4..1\n"
                           "*SET_ELEMENT\n30\n[1..1]\n*TRANSFORM_END\n1\n*BC_MOTION\n1\nNS, 60, 7, 0, 0, 0, 0.0, 0.0\n"
                           "*OUTPUT_ELEMENT\nES, 80\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0\n"
                           "0.0, 0.0, 0.0, 0.0, 0.0, -10.0\n*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, text);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string info = out_file("korvane.info");
    expect_in(section(info, "[ NODE SETS ]"), "Number of nodes             4\n");
    expect_in(section(info, "[ ELEMENT SETS ]"), "Number of elements          1\n");
  }
}

TEST_F(SetRangesRun, ARangeThatNamesNoIdsStopsAtItsField) {
  struct Case {
    const char* model;
    const char* keyword;
    const char* members;
    int field;
    const char* message;
    const char* detail;  // the field as written
  } cases[] = {
      {kNodeSet, "SET_NODE", "1..0", 1, "An id range has a bound of 0 or below: ids start at 1", "1..0"},
      {kNodeSet, "SET_NODE", "2, [0..4]", 2, "An id range has a bound of 0 or below: ids start at 1", "[0..4]"},
      {kNodeSet, "SET_NODE", "-2..3", 1, "An id range has a bound of 0 or below: ids start at 1", "-2..3"},
      {kNodeSet, "SET_NODE", "1.5..4", 1, "An id range has a bound that is not a whole number", "1.5..4"},
      {kNodeSet, "SET_NODE", "1, 2, [1..]", 3, "An id range has a bound that is not a whole number", "[1..]"},
      {kNodeSet, "SET_NODE", "1..2000000", 1, "An id range gives more ids than a set holds (1000000)", "1..2000000"},
      {kNodeSet, "SET_NODE", "1..99999999999", 1, "or an id past 2147483647", "1..99999999999"},
      {kElementSet, "SET_ELEMENT", "1, 0..2", 2, "An id range has a bound of 0 or below", "0..2"},
      {kElementSet, "SET_ELEMENT", "[1..e]", 1, "An id range has a bound that is not a whole number", "[1..e]"},
      {kPartSet, "SET_PART", "2, 1..0", 2, "An id range has a bound of 0 or below", "1..0"},
      {kPartSet, "SET_PART", "[1.0..2]", 1, "An id range has a bound that is not a whole number", "[1.0..2]"},
      {kGeometrySet, "SET_GEOMETRY", "5, [6..0]", 2, "An id range has a bound of 0 or below", "[6..0]"},
      {kGeometrySet, "SET_GEOMETRY", "2.5..6", 1, "An id range has a bound that is not a whole number", "2.5..6"},
  };
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.members);
      const RunResult r = run_deck(route, deck(c.model, c.members));
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out, std::string("Error in command *") + c.keyword + " at line " +
                           std::to_string(member_line(c.model)) + "," + std::to_string(c.field) + " in file deck.k");
      expect_in(r.out, c.message);
      expect_in(r.out, "field " + std::to_string(c.field) + " = " + c.detail + "\n");
    }
}

TEST_F(SetRangesRun, ANegativeNodeOrElementIdStopsAtItsOwnLine) {
  struct Case {
    const char* model;
    const char* keyword;
    const char* members;
    int field;
    const char* message;
  } cases[] = {
      {kNodeSet, "SET_NODE", "-2", 1, "Invalid node ID (-2)"},
      {kNodeSet, "SET_NODE", "1, 3, -2", 3, "Invalid node ID (-2)"},
      {kNodeSet, "SET_NODE", "1, [-4]", 2, "Invalid node ID (-4)"},
      {kElementSet, "SET_ELEMENT", "1, -3", 2, "Invalid element ID (-3)"},
  };
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.members);
      const RunResult r = run_deck(route, deck(c.model, c.members));
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out, std::string("Error in command *") + c.keyword + " at line " +
                           std::to_string(member_line(c.model)) + "," + std::to_string(c.field) + " in file deck.k");
      expect_in(r.out, c.message);
    }
}

}  // namespace

TEST_F(SetRangesRun, AnIdWrittenOnItsOwnThatNamesNothingStopsAtItsField) {
  // A mistyped id would leave its member out unseen: every set kind stops
  // at the id's line and field and names it. The ids of a part set's range
  // may have gaps (the parts there are make the set), so the range runs.
  struct Case {
    const char* model;
    const char* keyword;
    const char* members;
    int field;
    const char* message;
  } cases[] = {
      {kNodeSet, "SET_NODE", "1, 2, 3, 9", 4, "Invalid node ID (9)"},
      {kElementSet, "SET_ELEMENT", "1, 7", 2, "Invalid element ID (7)"},
      {kPartSet, "SET_PART", "1, 7", 2, "Invalid part ID (7)"},
      {kPartSet, "SET_PART", "7", 1, "Invalid part ID (7)"},
      {kPartSet, "SET_PART", "1..2, [3]", 2, "Invalid part ID (3)"},
      {kPartSet, "SET_PART", "1, 2, -3", 3, "Invalid part ID (-3)"},
      {kPartSet, "SET_PART", "1, 2000000000", 2, "Invalid part ID (2000000000)"},
      {kGeometrySet, "SET_GEOMETRY", "5, 8", 2, "Invalid geometry ID (8)"},
  };
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.members);
      const RunResult r = run_deck(route, deck(c.model, c.members));
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out, std::string("Error in command *") + c.keyword + " at line " +
                           std::to_string(member_line(c.model)) + "," + std::to_string(c.field) + " in file deck.k");
      expect_in(r.out, c.message);
    }
  // A range past the parts there are gives the parts it covers; an id of
  // the second line is named at that line.
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    EXPECT_EQ(sets_seen(route, deck(kPartSet, "1..5")), sets_seen(route, deck(kPartSet, "1, 2")));
    const RunResult r = run_deck(route, deck(kPartSet, "1\n2, 4"));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expect_in(r.out, "Error in command *SET_PART at line " + std::to_string(member_line(kPartSet) + 1) +
                         ",2 in file deck.k");
    expect_in(r.out, "Invalid part ID (4)");
  }
  // Inside a block that moves part ids by 100 the ids of a part set's lines
  // are moved: 2 names part 102, 1..2 parts 101 and 102, and 3 part 103,
  // which the model does not have (the set took parts 1 and 2 unmoved).
  const std::string moved =
      std::string(kHead) +
      "*COMPONENT_BOX\n1, 101, 4, 4, 2\n0.0, 0.0, 0.0, 0.1, 0.1, 0.05\n"
      "*COMPONENT_BOX\n2, 102, 4, 4, 2\n0.0, 0.0, 0.05, 0.1, 0.1, 0.1\n*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n"
      "*PART\n101, 1\n102, 1\n*TRANSFORM\n\"moved\"\n1.0, 1.0, 1.0, 0, 0, 100, 0, 0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"
      "1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0\n*SET_PART\n\"layers\"\n8\n@\n*TRANSFORM_END\n1\n"
      "*INITIAL_VELOCITY\nPS, 8, 0.0, 0.0, -10.0\n0.0, 0.0, 0.0\n*END\n";
  auto with = [&](const char* members) {
    std::string d = moved;
    return d.replace(d.find('@'), 1, members);
  };
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    // One layer of 0.1 x 0.1 x 0.05 m of steel weighs 3.925 kg.
    for (const auto& [members, mass] : {std::pair{"2", "3.925\n"}, std::pair{"1..2", "7.85\n"}}) {
      const RunResult r = run_deck(route, with(members));
      ASSERT_EQ(r.status, 0) << members << "\n" << r.out << r.err;
      expect_in(section(out_file("korvane.info"), "[ PART SETS ]"), std::string("Mass                        ") + mass);
    }
    const RunResult r = run_deck(route, with("1, 3"));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expect_in(r.out, "Invalid part ID (103)");
  }
}

namespace {

int lines_before(const std::string& text, size_t at) {
  int n = 1;
  for (size_t i = 0; i < at; ++i) n += text[i] == '\n';
  return n;
}

// A model whose set command stands in the deck (0), in an include file
// (1) or in a *TRANSFORM block that moves nothing (2); `line` is the line
// of the first member line in `file`.
struct Placed {
  std::string deck, include, file;
  int line = 0;
};
Placed placed(const char* model, const char* keyword, const std::string& members, int where) {
  std::string d = std::string(kHead) + model;
  const size_t a = d.find(std::string("*") + keyword + "\n");
  const size_t b = d.find("\n*", d.find('@', a)) + 1;
  Placed p;
  p.file = where == 1 ? "inc.k" : "deck.k";
  if (where == 1) {
    p.include = d.substr(a, b - a);
    d.replace(a, b - a, "*INCLUDE\ninc.k\n");
  } else if (where == 2) {
    d.insert(b, "*TRANSFORM_END\n1\n");
    d.insert(a, "*TRANSFORM\n\"in place\"\n1.0, 1.0, 1.0, 0, 0, 0, 0, 0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"
                "1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0\n");
  }
  std::string& holder = where == 1 ? p.include : d;
  const size_t at = holder.find('@');
  p.line = lines_before(holder, at);
  holder.replace(at, 1, members);
  p.deck = d;
  return p;
}

}  // namespace

TEST_F(SetRangesRun, AMemberThatNamesNothingIsNamedAtTheLineAndFieldItWasWritten) {
  // Ranges give a set more members than it has fields, and a line holds
  // any number of ids: the report names the line and field the id or its
  // range stands in, after any number of members and lines (a comment line
  // counted as a line of the file).
  struct Case {
    const char* model;
    const char* keyword;
    const char* members;
    int line;  // from the first member line
    int field;
    const char* message;
  } cases[] = {
      {kNodeSet, "SET_NODE", "1..99", 0, 1, "Invalid node ID (9)"},
      {kNodeSet, "SET_NODE", "[1..99]", 0, 1, "Invalid node ID (9)"},
      {kNodeSet, "SET_NODE", "1, 2, 3..12", 0, 3, "Invalid node ID (9)"},
      {kNodeSet, "SET_NODE", "1, [2..4], 5..10", 0, 3, "Invalid node ID (9)"},
      {kNodeSet, "SET_NODE", "1..4, 5..6, 7, 8, 9", 0, 5, "Invalid node ID (9)"},
      {kNodeSet, "SET_NODE", "1, 2\n3, 4\n5, 6, 9", 2, 3, "Invalid node ID (9)"},
      {kNodeSet, "SET_NODE", "1..4\n$ upper layer\n5, 6..20", 2, 2, "Invalid node ID (9)"},
      {kNodeSet, "SET_NODE", "1\n2\n3..4, 11..12", 2, 2, "Invalid node ID (11)"},
      {kNodeSet, "SET_NODE", "1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 9", 0, 11, "Invalid node ID (9)"},
      {kNodeSet, "SET_NODE", "1\n1, 2, 3, 4, 5, 6, 7, 8, 5..9", 1, 9, "Invalid node ID (9)"},
      {kElementSet, "SET_ELEMENT", "1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 5", 0, 13, "Invalid element ID (5)"},
      {kElementSet, "SET_ELEMENT", "1..7", 0, 1, "Invalid element ID (5)"},
      {kElementSet, "SET_ELEMENT", "1, [2..6]", 0, 2, "Invalid element ID (5)"},
      {kElementSet, "SET_ELEMENT", "1\n2, 3\n4, 3..9", 2, 2, "Invalid element ID (5)"},
      {kPartSet, "SET_PART", "1\n2\n1, 5", 2, 2, "Invalid part ID (5)"},
      {kPartSet, "SET_PART", "[1..2], 2, 9", 0, 3, "Invalid part ID (9)"},
      {kGeometrySet, "SET_GEOMETRY", "5..7", 0, 1, "Invalid geometry ID (7)"},
      {kGeometrySet, "SET_GEOMETRY", "5, [6..8]", 0, 2, "Invalid geometry ID (7)"},
      {kGeometrySet, "SET_GEOMETRY", "5\n6\n-5, 6, [9]", 2, 3, "Invalid geometry ID (9)"},
      {kFaceSet, "SET_FACE", "1, 2, 3, 9", 0, 4, "Invalid node ID (9)"},
      {kFaceSet, "SET_FACE", "1, 2, 3, 4\n5, 6, 7, 8\n1, 9, 6, 5", 2, 2, "Invalid node ID (9)"},
      {kFaceSet, "SET_FACE", "1, 2, 3, 4\n$ top\n5, 9, 7, 8", 2, 2, "Invalid node ID (9)"},
      {kFaceSet, "SET_FACE", "1, 2, 3, 4\n5, 6, 7, 8\n1, 2, 7, 8", 2, 1, "No face of the model has these corner nodes"},
  };
  auto check = [&](const Route& route, const Case& c, int where) {
    const Placed p = placed(c.model, c.keyword, c.members, where);
    SCOPED_TRACE(std::string(route.label) + " (" + p.file + "): " + c.members);
    if (!p.include.empty()) write("inc.k", p.include);
    const RunResult r = run_deck(route, p.deck);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expect_in(r.out, std::string("Error in command *") + c.keyword + " at line " + std::to_string(p.line + c.line) +
                         "," + std::to_string(c.field) + " in file " + p.file);
    expect_in(r.out, c.message);
  };
  for (const Route& route : kRoutes)
    for (const Case& c : cases) check(route, c, 0);
  // The same inside an include and a *TRANSFORM block, for a range of each
  // set kind on a later line.
  for (const Route& route : kRoutes)
    for (const int c : {7, 13, 14, 18, 20})
      for (const int where : {1, 2}) check(route, cases[c], where);
}
