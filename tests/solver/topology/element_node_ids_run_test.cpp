// The node and element cards through the binary on both routes: an element
// corner that names no node, a corner given twice, an element id or a node
// id given twice, an element id below 1, an id that is no 32-bit integer and
// a node set member that names no node stop the run at the data line and
// field with the ids (the keyword route named no line for a repeated element
// id, the deck reader none for a repeated corner of a tetrahedron).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/deck_run.h"

namespace {

// A unit cube's corners on lines 6 to 13; the element card follows on
// line 14, its first data line on line 15.
const char* const kNodes =
    "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-5\n*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 1.0, 1.0, 0.0\n"
    "4, 0.0, 1.0, 0.0\n5, 0.0, 0.0, 1.0\n6, 1.0, 0.0, 1.0\n7, 1.0, 1.0, 1.0\n8, 0.0, 1.0, 1.0\n";
const char* const kPart = "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*END\n";

class ElementNodeIds : public DeckRunTest {};

TEST_F(ElementNodeIds, FaultyIdsStopAtTheirDataLineWithTheIds) {
  struct Case {
    const char* cards;     // from line 14 on
    const char* reader;    // the deck reader's report
    const char* keyword;   // the keyword route's report
  } cases[] = {
      {"*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 0\n",
       "Error at line 15,10 in file deck.k\nInvalid node ID (16): Missing NODE id 0 referenced by element id 1",
       "Error in command *ELEMENT_SOLID at line 15,10 in file deck.k\n Invalid node ID (0)"},
      {"*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, -8\n",
       "Error at line 15,10 in file deck.k\nInvalid node ID (16): Missing NODE id -8 referenced by element id 1",
       "Error in command *ELEMENT_SOLID at line 15,10 in file deck.k\n Invalid node ID (-8)"},
      {"*ELEMENT_LTET\n1, 1, 1, 2, 3, 5\n2, 1, 1, 2, 3, 99\n",
       "Error at line 16,6 in file deck.k\nInvalid node ID (16): Missing NODE id 99 referenced by element id 2",
       "Error in command *ELEMENT_LTET at line 16,6 in file deck.k\n Invalid node ID (99)"},
      {"*ELEMENT_LTET\n1, 1, 1, 2, 3, 5\n2, 1, 1, 2, 2, 5\n",
       "Error at line 16,1 in file deck.k\nCollapsed element (317): node id 2 is a corner of element id 2 twice",
       "Error in command *ELEMENT_LTET at line 16,1 in file deck.k\n Collapsed element (2)"},
      {"*ELEMENT_LPRISM\n1, 1, 1, 2, 4, 5, 6, 5\n",
       "Error at line 15,1 in file deck.k\nCollapsed element (317): node id 5 is a corner of element id 1 twice",
       "Error in command *ELEMENT_LPRISM at line 15,1 in file deck.k\n Collapsed element (1)"},
      {"*ELEMENT_LTET\n1, 1, 1, 2, 3, 5\n1, 1, 2, 3, 4, 7\n",
       "Error at line 16 in file deck.k\nDuplicate element ID found: 1",
       "Error in command *ELEMENT_LTET at line 16,1 in file deck.k\n Multiply defined element ID's (1)"},
      {"*NODE\n3, 5.0, 5.0, 5.0\n*ELEMENT_LTET\n1, 1, 1, 2, 4, 5\n",
       "Error at line 15 in file deck.k\nDuplicate node ID found: 3",
       "Error in command *NODE at line 15,1 in file deck.k\n Multiply defined node ID (3)"},
      // An element id below 1 is no id (it was taken for an id given
      // twice, with no line on the deck reader).
      {"*ELEMENT_SOLID\n0, 1, 1, 2, 3, 4, 5, 6, 7, 8\n",
       "Error at line 15,1 in file deck.k\nInvalid element ID (9): element ID 0",
       "Error in command *ELEMENT_SOLID at line 15,1 in file deck.k\n Invalid element ID (0)"},
      {"*ELEMENT_LTET\n-1, 1, 1, 2, 3, 5\n",
       "Error at line 15,1 in file deck.k\nInvalid element ID (9): element ID -1",
       "Error in command *ELEMENT_LTET at line 15,1 in file deck.k\n Invalid element ID (-1)"},
      // An id that is no 32-bit integer stops at its field with the value
      // (the deck reader read it as 0, the keyword route named no field).
      {"*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 2147483648\n",
       "Error at line 15,10 in file deck.k\nValue outside the range of its field (15750): field 10 = 2147483648",
       "Error in command *ELEMENT_SOLID at line 15,10 in file deck.k\n Value outside the range of its field\n"
       " field 10 = 2147483648"},
      {"*ELEMENT_LTET\n1, 1, 1, 2, nan, 5\n",
       "Error at line 15,5 in file deck.k\nValue outside the range of its field (15750): field 5 = nan",
       "Error in command *ELEMENT_LTET at line 15,5 in file deck.k\n Value outside the range of its field\n"
       " field 5 = NAN"},
      // A node id below 1 on the node line of a split hexahedron is named at
      // its field (the deck reader named field 1 of the element's first
      // line).
      {"*ELEMENT_SOLID\n1, 1\n1, 2, 3, 4, 5, -6, 7, 8\n",
       "Error at line 16,6 in file deck.k\nInvalid node ID (16): Missing NODE id -6 referenced by element id 1",
       "Error in command *ELEMENT_SOLID at line 16,6 in file deck.k\n Invalid node ID (-6)"},
      // The node line of a split hexahedron line after a comment line.
      {"*ELEMENT_SOLID\n1, 1\n$ its corners\n1, 2, 3, 4, 5, 6, 7, 1e300\n",
       "Error at line 17,8 in file deck.k\nValue outside the range of its field (15750): field 8 = 1e300",
       "Error in command *ELEMENT_SOLID at line 17,8 in file deck.k\n Value outside the range of its field\n"
       " field 8 = 1e300"},
      // A node id that names no node is named at its own field, and on
      // its own line for an element of several lines (the deck reader
      // named field 1 of the element's first line).
      {"*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 99, 7, 8\n",
       "Error at line 15,8 in file deck.k\nInvalid node ID (16): Missing NODE id 99 referenced by element id 1",
       "Error in command *ELEMENT_SOLID at line 15,8 in file deck.k\n Invalid node ID (99)"},
      {"*ELEMENT_SOLID\n1, 1\n$ its corners\n1, 2, 3, 4, 5, 6, 99, 8\n",
       "Error at line 17,7 in file deck.k\nInvalid node ID (16): Missing NODE id 99 referenced by element id 1",
       "Error in command *ELEMENT_SOLID at line 17,7 in file deck.k\n Invalid node ID (99)"},
      {"*NODE\n9, 0.5, 0.0, 0.0\n10, 0.5, 0.5, 0.0\n*ELEMENT_QTET\n1, 1\n# its nodes\n1, 2, 3, 5, 9, 10, 4, 6, 7, 99\n",
       "Error at line 20,10 in file deck.k\nInvalid node ID (16): Missing NODE id 99 referenced by element id 1",
       "Error in command *ELEMENT_QTET at line 20,10 in file deck.k\n Invalid node ID (99)"},
      // A 0 for node 5 before nodes of its own is no four-node card (the
      // keyword route read a tetrahedron and dropped nodes 6 to 8).
      {"*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 0, 6, 7, 8\n",
       "Error at line 15,7 in file deck.k\nInvalid node ID (16): Missing NODE id 0 referenced by element id 1",
       "Error in command *ELEMENT_SOLID at line 15,7 in file deck.k\n Invalid node ID (0)"},
      {"*ELEMENT_SOLID\n1, 1\n1, 2, 3, 4, 0, 0, 7, 0\n",
       "Error at line 16,5 in file deck.k\nInvalid node ID (16): Missing NODE id 0 referenced by element id 1",
       "Error in command *ELEMENT_SOLID at line 16,5 in file deck.k\n Invalid node ID (0)"},
      // A six-node solid card is read as a prism whose nodes are stored in
      // another order: the node is named at the field it was written in, and
      // the command as written (the keyword route named the stored field and
      // *ELEMENT_LPRISM; the deck reader refused the six-node card).
      {"*ELEMENT_SOLID\n1, 1\n1, 2, 99, 5, 6, 8\n",
       "Error at line 16,3 in file deck.k\nInvalid node ID (16): Missing NODE id 99 referenced by element id 1",
       "Error in command *ELEMENT_SOLID at line 16,3 in file deck.k\n Bad nodal connectivity of element (1)"},
      {"*ELEMENT_SOLID\n1, 1, 1, 2, 4, 99, 6, 8\n",
       "Error at line 15,6 in file deck.k\nInvalid node ID (16): Missing NODE id 99 referenced by element id 1",
       "Error in command *ELEMENT_SOLID at line 15,6 in file deck.k\n Bad nodal connectivity of element (1)"},
      // A 0 for node 7 before an eighth node is no six-node card (the
      // keyword route read a prism and dropped node 8).
      {"*ELEMENT_SOLID\n1, 1, 1, 2, 4, 5, 6, 8, 0, 7\n",
       "Error at line 15,9 in file deck.k\nInvalid node ID (16): Missing NODE id 0 referenced by element id 1",
       "Error in command *ELEMENT_SOLID at line 15,9 in file deck.k\n Invalid node ID (0)"},
      {"*ELEMENT_SOLID\n1, 1\n1, 2, 4, 5, 6, 8, 0, 7\n",
       "Error at line 16,7 in file deck.k\nInvalid node ID (16): Missing NODE id 0 referenced by element id 1",
       "Error in command *ELEMENT_SOLID at line 16,7 in file deck.k\n Invalid node ID (0)"},
      // Neither an eight-node nor a six-node card: the count of values is
      // named on both routes (the keyword route read a missing eighth node).
      {"*ELEMENT_SOLID\n1, 1, 1, 2, 3, 5, 6, 7, 8\n",
       "Error at line 15 in file deck.k\nInvalid number of elements in line 1 for command ELEMENT_SOLID: 9 values, "
       "expected 10 (or 8 for a prism, or 2 and 8 or 6 on the next line)",
       "Error in command *ELEMENT_SOLID at line 15 in file deck.k\n Element line of a count of values the command does "
       "not read: values=9"},
      // A set member that names no node, on the set's second line of
      // members after a comment (both routes named the set's id line).
      {"*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*SET_NODE\n10\n1, 2, 3, 4, 5, 6, 7, 8\n# the rest\n2, -1\n"
       "*OUTPUT_NODE\nNS, 10\n",
       "Error in command *SET_NODE at line 20,2 in file deck.k\n Invalid node ID (-1)",
       "Error in command *SET_NODE at line 20,2 in file deck.k\n Invalid node ID (-1)"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.cards);
      const RunResult r = run_deck(route, std::string(kNodes) + c.cards + kPart);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out + r.err, route.option[0] == '\0' ? c.reader : c.keyword);
    }
}

// A node line the deck reader refuses loses its nodes: the elements on
// them are not listed one by one after the line's own error (each of the
// cube's eight elements named "Missing NODE id" for the lost nodes).
TEST_F(ElementNodeIds, AFaultyNodeLineIsReportedOnceNotByEveryElementOnItsNodes) {
  std::string deck = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-5\n*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 1.0, abc, 0.0\n"
                     "4, 0.0, 1.0, 0.0\n5, 0.0, 0.0, 1.0\n6, 1.0, 0.0, 1.0\n7, 1.0, 1.0, 1.0\n8, 0.0, 1.0, 1.0\n"
                     "*ELEMENT_LTET\n";
  for (int e = 1; e <= 8; ++e) deck += std::to_string(e) + ", 1, 1, 2, 4, " + std::to_string(e <= 4 ? 5 : 8) + "\n";
  deck += kPart;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    const std::string all = r.out + r.err;
    EXPECT_EQ(r.status, 1) << all;
    expect_in(all, route.option[0] == '\0' ? "Error at line 8,3 in file deck.k" : "Error in command *NODE at line 8,3");
    std::size_t follow = 0;
    for (std::size_t at = all.find("Missing NODE id"); at != std::string::npos; at = all.find("Missing NODE id", at + 1))
      ++follow;
    EXPECT_LE(follow, 1u) << all;
  }
}

// Comment lines may stand between a hexahedron's id line and its node line
// (the keyword route stopped with "Invalid expression" at the comment): the
// element sets up on both routes, with a faulty node still named at the
// node line.
TEST_F(ElementNodeIds, CommentLinesBetweenTheLinesOfASplitHexahedron) {
  for (const char* comments : {"$ its corners\n", "# its corners\n$ in order\n"})
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + comments);
      const RunResult r =
          run_deck(route, std::string(kNodes) + "*ELEMENT_SOLID\n1, 1\n" + comments + "1, 2, 3, 4, 5, 6, 7, 8\n" + kPart,
                   "", "m=4");
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ((r.out + r.err).find("Error"), std::string::npos) << r.out << r.err;
    }
}

// Nodes 5 to 8 left at 0 make a four-node card, a tetrahedron of nodes 1 to
// 4, on both routes (the deck reader refused the 0 of node 5), on one line
// and split.
TEST_F(ElementNodeIds, AFourNodeSolidCardIsATetrahedron) {
  for (const char* card : {"1, 1, 1, 2, 4, 5, 0, 0, 0, 0\n", "1, 1\n1, 2, 4, 5, 0, 0, 0, 0\n"})
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + card);
      const RunResult r = run_deck(route, std::string(kNodes) + "*ELEMENT_SOLID\n" + card + kPart, "", "m=4");
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ((r.out + r.err).find("Error"), std::string::npos) << r.out << r.err;
    }
}

// The elements of an include that mirrors (mode 1) are stored with their
// nodes in another order: a node id that names no node is named where the
// file wrote it, on one line and split, for each card kind (the keyword
// route named the field the id was stored at).
TEST_F(ElementNodeIds, AnUndefinedNodeOfAMirroredIncludeIsNamedWhereItWasWritten) {
  struct Case {
    const char* cards;  // the included file, from line 1
    int line, field;
    const char* keyword;  // the keyword route's message after its head
  } cases[] = {
      {"*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 99, 7, 8\n", 2, 8, "ELEMENT_SOLID at line 2,8 in file inner.k\n Invalid node ID (99)"},
      {"*ELEMENT_SOLID\n1, 1\n1, 2, 3, 99, 5, 6, 7, 8\n", 3, 4, "ELEMENT_SOLID at line 3,4 in file inner.k\n Invalid node ID (99)"},
      {"*ELEMENT_LPRISM\n2, 1, 1, 2, 4, 5, 6, 99\n", 2, 8,
       "ELEMENT_LPRISM at line 2,8 in file inner.k\n Bad nodal connectivity of element (2)"},
      {"*ELEMENT_LTET\n3, 1, 99, 2, 4, 5\n", 2, 3, "ELEMENT_LTET at line 2,3 in file inner.k\n Invalid node ID (99)"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.cards);
      write("inner.k", c.cards);
      const RunResult r = run_deck(route, std::string(kNodes) +
                                              "*INCLUDE\ninner.k\n1, 1, 1, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0\n"
                                              "0, 0, 0, 0, 0, 0, 1\n" +
                                              kPart);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      if (route.option[0] == '\0')
        expect_in(r.out + r.err, "Error at line " + std::to_string(c.line) + "," + std::to_string(c.field) +
                                     " in file inner.k\nInvalid node ID (16): Missing NODE id 99 referenced by element id");
      else
        expect_in(r.out + r.err, std::string("Error in command *") + c.keyword);
    }
}

}  // namespace
