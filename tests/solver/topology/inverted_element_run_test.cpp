// Solid elements given inside out (their nodes in the mirrored order, as a
// mirrored or imported mesh has them) stop the set-up at the element's card
// with its id, on both deck routes and in a model check, for every solid
// family and for elements read from a binary mesh file. Before, such an
// element was removed at time 0 and the run ended "Normal termination" with
// status 0 (the quadratic tetrahedron alone stopped, without its line on the
// deck reader's route).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

// One element of each of the nine solid families, each in a part of its own:
// the higher-order ones of the routes' deck (node ids 100 e to 100 e + 99
// for element e) and a linear tetrahedron (7), hexahedron (8) and prism (9).
std::string all_families() {
  std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/routes/higher_order.k");
  deck.erase(deck.rfind("*END"));
  deck +=
      "*NODE\n701, 0, 0, 10\n702, 1, 0, 10\n703, 0, 1, 10\n704, 0, 0, 11\n"
      "*ELEMENT_LTET\n7, 7, 701, 702, 703, 704\n*PART\n\"tetl\"\n7, 1\n"
      "*NODE\n801, 0, 0, 12\n802, 1, 0, 12\n803, 1, 1, 12\n804, 0, 1, 12\n"
      "805, 0, 0, 13\n806, 1, 0, 13\n807, 1, 1, 13\n808, 0, 1, 13\n"
      "*ELEMENT_SOLID\n8, 8, 801, 802, 803, 804, 805, 806, 807, 808\n*PART\n\"hexl\"\n8, 1\n"
      "*NODE\n901, 0, 0, 14\n902, 0, 1, 14\n903, 0, 1, 15\n904, 0, 0, 15\n905, 1, 0, 14\n906, 1, 0, 15\n"
      "*ELEMENT_LPRISM\n9, 9, 901, 902, 903, 904, 905, 906\n*PART\n\"pril\"\n9, 1\n*END\n";
  return deck;
}

// The deck with the nodes of element e mirrored in the plane x = 0, which
// turns that element inside out and leaves the others as they are.
std::string mirrored(const std::string& deck, int e) {
  std::istringstream in(deck);
  std::string out, line, command;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '*') command = line;
    if (command == "*NODE" && !line.empty() && line[0] != '*' && std::stoi(line) / 100 == e) {
      const size_t a = line.find(','), b = line.find(',', a + 1);
      line = line.substr(0, a + 1) + " " + std::to_string(-std::stod(line.substr(a + 1, b - a - 1))) + line.substr(b);
    }
    out += line + "\n";
  }
  return out;
}

class InvertedElementRun : public DeckRunTest {};

TEST_F(InvertedElementRun, UprightElementsOfEveryFamilyRun) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, all_families());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Zero or negative Jacobian"), std::string::npos) << r.out;
    expect_in(r.out, "Number of eroded elements:  0");
  }
}

TEST_F(InvertedElementRun, AnElementInsideOutStopsTheSetUpAtItsCard) {
  struct Case {
    int element;
    const char* command;
    const char* card;  // the element's first card line
  } cases[] = {{1, "*ELEMENT_QTET", "1, 1\n"},
               {2, "*ELEMENT_CTET", "2, 2\n"},
               {3, "*ELEMENT_QHEX", "3, 3\n"},
               {4, "*ELEMENT_CHEX", "4, 4\n"},
               {5, "*ELEMENT_QPRISM", "5, 5, 501"},
               {6, "*ELEMENT_CPRISM", "6, 6\n"},
               {7, "*ELEMENT_LTET", "7, 7, 701"},
               {8, "*ELEMENT_SOLID", "8, 8, 801"},
               {9, "*ELEMENT_LPRISM", "9, 9, 901"}};
  const std::string upright = all_families();
  for (const Case& c : cases) {
    const std::string deck = mirrored(upright, c.element);
    const int line = deck_line_of(deck, std::string(c.command) + "\n" + c.card) + 1;
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.command) + ", " + route.label);
      const RunResult r = run_deck(route, deck);
      EXPECT_NE(r.status, 0) << r.out;
      expect_in(r.out, " Error in command " + std::string(c.command) + " at line " + std::to_string(line) +
                           ",1 in file deck.k\n Zero or negative Jacobian (" + std::to_string(c.element) + ")");
      expect_in(r.out, "Element ID " + std::to_string(c.element) + " (");
      expect_in(r.out, ") is inside out");
      EXPECT_EQ(r.out.find("Normal termination"), std::string::npos) << r.out;
      expect_in(r.out, "Number of eroded elements:  0");
    }
  }
}

// The model check reports it as the run does; a mesh of elements that are
// all inside out (the projectile meshed from its top nodes first) stops at
// the first one and counts them.
TEST_F(InvertedElementRun, ModelCheckAndAWholeMeshInsideOut) {
  std::string deck = std::string(kUnitSteelHex);
  deck += "*NODE\n9, 0, 0, 2\n10, 1, 0, 2\n11, 1, 1, 2\n12, 0, 1, 2\n"
          "*ELEMENT_SOLID\n2, 1, 9, 10, 11, 12, 5, 6, 7, 8\n*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult check = run_deck(route, deck, "", "m=1");
    EXPECT_NE(check.status, 0) << check.out;
    expect_in(check.out, " at line " + std::to_string(deck_line_of(deck, "2, 1, 9, 10")) +
                             ",1 in file deck.k\n Zero or negative Jacobian (2)");
    std::string all = deck;
    const std::string card = "1, 1, 1, 2, 3, 4, 5, 6, 7, 8";
    all.replace(all.find(card), card.size(), "1, 1, 5, 6, 7, 8, 1, 2, 3, 4");
    const RunResult r = run_deck(route, all);
    EXPECT_NE(r.status, 0) << r.out;
    expect_in(r.out, " at line " + std::to_string(deck_line_of(all, "1, 1, 5, 6")) +
                         ",1 in file deck.k\n Zero or negative Jacobian (1)");
    expect_in(r.out, "2 elements of the model are; this is the one of lowest id");
    EXPECT_EQ(r.out.find("Every element of the model has eroded"), std::string::npos) << r.out;
  }
}

// Nodes given out of id order (a column of three cubes whose nodes run from
// the top down, ids not in the order of the cards): the element inside out is
// the one found, and the same column upright runs.
TEST_F(InvertedElementRun, NodesOutOfIdOrderFindTheElementInsideOut) {
  std::string nodes = "*NODE\n";
  for (int level = 3; level >= 0; --level)
    for (int corner = 4; corner >= 1; --corner) {
      static constexpr int kX[5] = {0, 0, 1, 1, 0}, kY[5] = {0, 0, 0, 1, 1};
      nodes += std::to_string(100 * level + corner) + ", " + std::to_string(kX[corner]) + ", " +
               std::to_string(kY[corner]) + ", " + std::to_string(level) + "\n";
    }
  auto column = [&](int inverted) {
    std::string deck = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-5\n" + nodes + "*ELEMENT_SOLID\n";
    for (int e = 1; e <= 3; ++e) {
      const int lo = 100 * (e - 1), hi = 100 * e;
      std::string bottom, top;
      for (int corner = 1; corner <= 4; ++corner) {
        bottom += ", " + std::to_string(lo + corner);
        top += ", " + std::to_string(hi + corner);
      }
      deck += std::to_string(10 * e) + ", 1" + (e == inverted ? top + bottom : bottom + top) + "\n";
    }
    return deck + "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*END\n";
  };
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult upright = run_deck(route, column(0));
    EXPECT_EQ(upright.status, 0) << upright.out;
    EXPECT_EQ(upright.out.find("inside out"), std::string::npos) << upright.out;
    const std::string deck = column(2);
    const RunResult r = run_deck(route, deck);
    EXPECT_NE(r.status, 0) << r.out;
    expect_in(r.out, " at line " + std::to_string(deck_line_of(deck, "20, 1, 201")) +
                         ",1 in file deck.k\n Zero or negative Jacobian (20)");
    expect_in(r.out, "Element ID 20 (");
    EXPECT_EQ(r.out.find("elements of the model are"), std::string::npos) << r.out;
  }
}

// A binary mesh file whose cube is mirrored (x negated): the error names the
// mesh file on both routes, whether it is included by *INCLUDE or by
// *INCLUDE_BINARY.
TEST_F(InvertedElementRun, AMirroredBinaryMeshNamesItsFile) {
  std::string mesh = read_file_text(std::string(KORVANE_TEST_DECKS) + "/mesh/cube.kbm");
  ASSERT_GT(mesh.size(), 0xb0u);
  // Eight node records of 16 bytes from byte 48: id, x, y, z (32-bit).
  for (int k = 0; k < 8; ++k) {
    float x = 0.0f;
    std::memcpy(&x, mesh.data() + 48 + 16 * k + 4, 4);
    x = -x;
    std::memcpy(mesh.data() + 48 + 16 * k + 4, &x, 4);
  }
  write("cube_m.kbm", mesh);
  for (const char* include : {"*INCLUDE", "*INCLUDE_BINARY"}) {
    const std::string deck = "*PART\n\"cube\"\n1, 1\n" + std::string(include) +
                             "\ncube_m.kbm\n*TIME\n1.0e-3\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*END\n";
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(include) + ", " + route.label);
      const RunResult r = run_deck(route, deck);
      EXPECT_NE(r.status, 0) << r.out;
      expect_in(r.out, " Error in command *ELEMENT_SOLID in file ");
      expect_in(r.out, "cube_m.kbm\n Zero or negative Jacobian (1)");
    }
  }
}

}  // namespace
