// *SET_FACE through the binary: a face line whose nodes bound no face of the
// model stops at that line with its node ids, on both routes; four nodes on
// a tetrahedron (whose faces are triangles) are named at the fourth node.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/deck_run.h"

namespace {

// One tetrahedron (nodes 1 to 4) and one hexahedron (nodes 11 to 18) apart.
const char* const kModel =
    "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-4\n*OUTPUT\n1.0e-4, 1.0e-5, 0, 0\n"
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 0.0, 1.0, 0.0\n4, 0.0, 0.0, 1.0\n"
    "11, 3.0, 0.0, 0.0\n12, 4.0, 0.0, 0.0\n13, 4.0, 1.0, 0.0\n14, 3.0, 1.0, 0.0\n"
    "15, 3.0, 0.0, 1.0\n16, 4.0, 0.0, 1.0\n17, 4.0, 1.0, 1.0\n18, 3.0, 1.0, 1.0\n"
    "*ELEMENT_LTET\n1, 1, 1, 2, 3, 4\n*ELEMENT_SOLID\n2, 1, 11, 12, 13, 14, 15, 16, 17, 18\n"
    "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n";

int lines_in(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

class FaceSetRun : public DeckRunTest {};

TEST_F(FaceSetRun, AFaceLineThatBoundsNoFaceStopsAtItsLineWithTheNodes) {
  struct Case {
    const char* before;  // the command and its lines before the faulty one
    const char* face;    // the faulty face line
    int field;
    const char* message;
    const char* nodes;
  } cases[] = {
      // A tetrahedron's face with a fourth node: its first three bound a face.
      {"*SET_FACE\n4\n1, 2, 3, 0\n", "1, 2, 4, 3\n", 4,
       "The first three nodes make a triangular face: a fourth node names no face (leave it 0)", "1 2 4 3"},
      {"*SET_FACE\n\"tetrahedron\"\n4\n", "2, 3, 4, 1\n", 4, "a fourth node names no face", "2 3 4 1"},
      // Four nodes of the hexahedron across its diagonal, three of two elements.
      {"*SET_FACE\n4\n11, 12, 13, 14\n", "11, 12, 17, 14\n", 1, "No face of the model has these corner nodes",
       "11 12 17 14"},
      {"*SET_FACE\n4\n", "1, 2, 11, 0\n", 1, "No face of the model has these corner nodes", "1 2 11"},
  };
  for (const auto& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.before + c.face);
      const std::string head = std::string(kModel) + c.before;
      const RunResult r = run_deck(route, head + c.face + "*END\n");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out, "Error in command *SET_FACE at line " + std::to_string(lines_in(head) + 1) + "," +
                           std::to_string(c.field) + " in file deck.k");
      expect_in(r.out, c.message);
      expect_in(r.out, std::string("Invalid face with nodes: ") + c.nodes + "\n");
    }
  // The faces given as they are, in any order of their nodes, set up.
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r =
        run_deck(route, std::string(kModel) + "*SET_FACE\n4\n1, 2, 4, 0\n3, 2, 1, 0\n14, 13, 12, 11\n15, 16, 17, 18\n*END\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expect_in(out_file("korvane.info"), "  FACE SET ID                 4\n  TITLE                       \n"
                                        "  Number of faces in set      4\n");
  }
}

}  // namespace
