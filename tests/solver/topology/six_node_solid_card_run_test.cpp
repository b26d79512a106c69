// A cube of two prisms written as six-node *ELEMENT_SOLID cards (bottom
// triangle first, each top node above the node three places before it) runs
// on both deck routes as the same two prisms written in the prism's own order
// (as eight-node cards with repeated nodes and as *ELEMENT_LPRISM cards): the
// same mass and volume, and the same few steps of a compression of its top.
// The deck reader refused the six-node card ("Expected 8 node IDs ...").

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "tests/support/deck_run.h"

namespace {

class SixNodeSolidCard : public DeckRunTest {};

// The cube's bottom 1 to 4 is held, its top 5 to 8 moves down at 1 m/s.
std::string deck(const std::string& cards) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-6\n*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*NODE\n1, 0.0, 0.0, 0.0\n"
         "2, 0.01, 0.0, 0.0\n3, 0.01, 0.01, 0.0\n4, 0.0, 0.01, 0.0\n5, 0.0, 0.0, 0.01\n6, 0.01, 0.0, 0.01\n"
         "7, 0.01, 0.01, 0.01\n8, 0.0, 0.01, 0.01\n" +
         cards +
         "*PART\n1, 1\n*SET_NODE\n1\n1, 2, 3, 4\n*SET_NODE\n2\n5, 6, 7, 8\n*CURVE\n7\n0.0, 1.0\n1.0, 1.0\n"
         "*BC_MOTION\nNS, 1, 7, 0, 0, 0, 0.0, 0.0\n*BC_MOTION\nNS, 2, 0, 0, 0, 0, 0.0, 0.0\n1, 3, 7, -1.0, 0\n"
         "*OUTPUT_NODE\nN, 6\n*OUTPUT_NODE\nN, 7\n*OUTPUT_NODE\nN, 8\n*END\n";
}

// The rows of a text series without its header.
std::string rows(const std::string& text) {
  std::istringstream in(text);
  std::string out;
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] != '#') out += l + "\n";
  return out;
}

TEST_F(SixNodeSolidCard, RunsAsThePrismItWrites) {
  std::string fixed;
  for (const int n : {1, 1, 1, 2, 3, 5, 6, 7}) fixed += std::string(7 - std::to_string(n).size(), ' ') + " " + std::to_string(n);
  fixed += "\n";
  for (const int n : {2, 1, 1, 3, 4, 5, 7, 8}) fixed += std::string(7 - std::to_string(n).size(), ' ') + " " + std::to_string(n);
  fixed += "\n";
  const std::string forms[] = {
      // The prisms in the prism's own order: the reference.
      "*ELEMENT_LPRISM\n1, 1, 2, 1, 5, 6, 3, 7\n2, 1, 3, 1, 5, 7, 4, 8\n",
      "*ELEMENT_SOLID\n1, 1, 2, 1, 5, 6, 3, 3, 7, 7\n2, 1, 3, 1, 5, 7, 4, 4, 8, 8\n",
      // Six-node cards: on one line, nodes 7 and 8 at 0, split, fixed columns.
      "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 5, 6, 7\n2, 1, 1, 3, 4, 5, 7, 8\n",
      "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 5, 6, 7, 0, 0\n2, 1, 1, 3, 4, 5, 7, 8, 0, 0\n",
      "*ELEMENT_SOLID\n1, 1\n1, 2, 3, 5, 6, 7\n2, 1\n$ its nodes\n1, 3, 4, 5, 7, 8\n",
      "*ELEMENT_SOLID\n1, 1\n1, 2, 3, 5, 6, 7, 0, 0\n2, 1\n1, 3, 4, 5, 7, 8, 0, 0\n",
      "*ELEMENT_SOLID\n" + fixed,
  };
  std::string nodes, parts;
  for (const std::string& form : forms)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + form);
      const RunResult r = run_deck(route, deck(form));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ((r.out + r.err).find("Error"), std::string::npos) << r.out << r.err;
      const std::string info = out_file("korvane.info");
      expect_in(info, "Mass                        0.00785\n");
      expect_in(info, "Number of elements          2\n");
      // The first row of the part series: time 0, part 1, its volume
      // (1 cm cube) and mass.
      const std::string part = rows(out_file("part.out"));
      std::istringstream first(part);
      double t = -1, volume = 0, mass = 0;
      int id = 0;
      first >> t >> id >> volume >> mass;
      EXPECT_EQ(id, 1);
      EXPECT_NEAR(volume, 1.0e-6, 1.0e-12);
      EXPECT_NEAR(mass, 7.85e-3, 1.0e-7);
      const std::string node = rows(out_file("node.out"));
      // A few steps were taken and the top went down at 1 m/s.
      EXPECT_GT(std::count(node.begin(), node.end(), '\n'), 6) << node;
      if (nodes.empty()) {
        nodes = node;
        parts = part;
      }
      EXPECT_EQ(node, nodes);
      EXPECT_EQ(part, parts);
    }
}

}  // namespace
