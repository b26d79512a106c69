// The node and element cards through the binary on both routes: an element
// corner that names no node, a corner given twice, an element id or a node
// id given twice stop the run at the data line with the ids (the keyword
// route named no line for a repeated element id, the deck reader none for a
// repeated corner of a tetrahedron).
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
       "Error at line 15,1 in file deck.k\nMissing NODE id 0 referenced by element id 1",
       "Error in command *ELEMENT_SOLID at line 15,10 in file deck.k\n Invalid node ID (0)"},
      {"*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, -8\n",
       "Error at line 15,1 in file deck.k\nMissing NODE id -8 referenced by element id 1",
       "Error in command *ELEMENT_SOLID at line 15,10 in file deck.k\n Invalid node ID (-8)"},
      {"*ELEMENT_LTET\n1, 1, 1, 2, 3, 5\n2, 1, 1, 2, 3, 99\n",
       "Error at line 16,1 in file deck.k\nMissing NODE id 99 referenced by element id 2",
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
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.cards);
      const RunResult r = run_deck(route, std::string(kNodes) + c.cards + kPart);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out + r.err, route.option[0] == '\0' ? c.reader : c.keyword);
    }
}

}  // namespace
