// End-to-end: *MERGE_DUPLICATED_NODES joins separately meshed pieces at
// their coincident nodes, on both deck routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

class DuplicatedNodes : public DeckRunTest {};

// Numeric rows of a text series.
std::vector<std::vector<double>> rows_of(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::vector<double> row;
    for (double v; ls >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

// A steel bar 200 mm long and 2 mm square, driven at 1 m/s at x = 0: one box
// of 100 hexahedra, or two boxes of 50 meeting at x = 100 mm (the right one
// with its own nodes there) and the command text after them.
std::string bar(bool cut, const std::string& command) {
  std::string d =
      "*UNIT_SYSTEM\nSI\n*TIME\n6.0e-5, 0.6\n*OUTPUT\n5.0e-7, 5.0e-7, 0, 0\n"
      "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.0\n*PART\n1, 1\n*PART\n2, 1\n";
  d += cut ? "*COMPONENT_BOX\n\"left\"\n1, 1, 50, 1, 1\n0.0, 0.0, 0.0, 0.1, 0.002, 0.002\n"
             "*COMPONENT_BOX\n\"right\"\n2, 2, 50, 1, 1\n0.1, 0.0, 0.0, 0.2, 0.002, 0.002\n"
           : "*COMPONENT_BOX\n\"bar\"\n1, 1, 100, 1, 1\n0.0, 0.0, 0.0, 0.2, 0.002, 0.002\n";
  d += "*GEOMETRY_BOX\n3\n-0.0001, -0.001, -0.001, 0.0001, 0.003, 0.003\n*CURVE\n7\n0.0, 1.0\n1.0, 1.0\n"
       "*BC_MOTION\n1\nG, 3, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 1.0, 0\n";
  return d + command + "*END\n";
}

TEST_F(DuplicatedNodes, BarMeshedInTwoPiecesRunsAsOneMesh) {
  // The four nodes of the right piece at x = 100 mm go, its first elements
  // take the left piece's nodes, and the bar runs as the one-box bar: every
  // energy of every row alike to its printed digits. Without the command the
  // wave stops at the cut.
  ASSERT_EQ(run_deck(kRoutes[0], bar(false, "")).status, 0);
  const auto one = rows_of(out_file("energy.out"));
  ASSERT_GE(one.size(), 50u);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, bar(true, "*MERGE_DUPLICATED_NODES\nP, 2, P, 1, 1.0e-6, 0\n"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(out_file("korvane.info"),
              "[ MERGE DUPLICATED NODES ]\n\n  TITLE                       -no title-\n"
              "  Entity type 1               Part\n  Entity ID 1                 2\n"
              "  Entity type 2               Part\n  Entity ID 2                 1\n");
    expect_in(out_file("korvane.info"), "  Early merge                 no\n  Number of merged nodes      4\n");
    const auto merged = rows_of(out_file("energy.out"));
    ASSERT_EQ(merged.size(), one.size());
    // Alike to the last of the five printed digits of each column's largest
    // value (round-off columns: within 1e-9 of the work done on the bar; the
    // balance, which holds to the 32-bit precision of the points' internal
    // energies it sums, within 1e-7 of it).
    const double work = std::abs(one.back()[11]);
    for (size_t c = 0; c < one[0].size(); ++c) {
      double scale = 0.0;
      for (const auto& row : one) scale = std::max(scale, std::abs(row[c]));
      const double floor = (c + 1 == one[0].size() ? 1e-7 : 1e-9) * work;
      for (size_t k = 0; k < one.size(); ++k)
        EXPECT_NEAR(merged[k][c], one[k][c], 1e-4 * scale + floor) << "row " << k << ", column " << c;
    }
  }
  ASSERT_EQ(run_deck(kRoutes[0], bar(true, "")).status, 0);
  const auto apart = rows_of(out_file("energy.out"));
  ASSERT_EQ(apart.size(), one.size());
  // Kinetic energy of the deformable parts (column 7): the driven left piece
  // alone against the whole bar once the wave has crossed the cut.
  EXPECT_LT(apart.back()[7], 0.8 * one.back()[7]) << "the wave crossed an open cut";
}

// Elements of one part on nodes given by hand, and the command.
std::string block_of(const std::string& nodes, const std::string& elements, const std::string& command) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6, 0.6\n*NODE\n" + nodes + "*ELEMENT_SOLID\n" + elements +
         "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*PART\n2, 1\n" + command + "*END\n";
}

// Eight corners of a unit cube from node id first (corner 1 at the origin,
// x spaced by dx).
std::string cube_nodes(int first, double x0, double z0 = 0.0) {
  std::ostringstream o;
  const double c[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (int k = 0; k < 8; ++k)
    o << first + k << ", " << 0.01 * c[k][0] + x0 << ", " << 0.01 * c[k][1] << ", " << 0.01 * c[k][2] + z0 << "\n";
  return o.str();
}

TEST_F(DuplicatedNodes, CoincidentNodesOfOnePartFollowThePartsRules) {
  // Within one part (entity 1 = entity 2): a node coincident with two
  // others keeps the smallest id; a pair closer than the tolerance merges,
  // one farther off than the tolerance does not; all parts against all.
  struct Case {
    const char* name;
    std::string nodes, elements;
    const char* command;
    const char* merged;
  } cases[] = {
      // Three cubes in a row sharing nothing: corners 2, 3, 6, 7 of the first
      // coincide with 1, 4, 5, 8 of the second, and those with the third's.
      {"cubes in a row", cube_nodes(1, 0.0) + cube_nodes(11, 0.01) + cube_nodes(21, 0.02),
       "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n2, 1, 11, 12, 13, 14, 15, 16, 17, 18\n3, 1, 21, 22, 23, 24, 25, 26, 27, 28\n",
       "*MERGE_DUPLICATED_NODES\nP, 1, P, 1, 1.0e-6, 0\n", "8"},
      // The second cube 1 micrometre off the first: merged within 2
      // micrometres, kept within half a micrometre.
      {"within the tolerance", cube_nodes(1, 0.0) + cube_nodes(11, 0.010001),
       "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n2, 2, 11, 12, 13, 14, 15, 16, 17, 18\n",
       "*MERGE_DUPLICATED_NODES\nP, 2, P, 1, 2.0e-6, 0\n", "4"},
      {"beyond the tolerance", cube_nodes(1, 0.0) + cube_nodes(11, 0.010001),
       "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n2, 2, 11, 12, 13, 14, 15, 16, 17, 18\n",
       "*MERGE_DUPLICATED_NODES\nP, 2, P, 1, 0.5e-6, 0\n", "0"},
      {"all parts", cube_nodes(1, 0.0) + cube_nodes(11, 0.01),
       "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n2, 2, 11, 12, 13, 14, 15, 16, 17, 18\n",
       "*MERGE_DUPLICATED_NODES\nALL, 0, ALL, 0, 1.0e-6, 0\n", "4"},
  };
  for (const Case& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, block_of(c.nodes, c.elements, c.command));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      expect_in(out_file("korvane.info"), std::string("  Number of merged nodes      ") + c.merged + "\n");
    }
  }
}

TEST_F(DuplicatedNodes, PiecesMovedTogetherByTheirInitialDisplacementMerge) {
  // The upper cube starts 1 mm above the lower one and its initial
  // displacement brings it down onto it: the merge comes after the
  // displacements, so its four bottom nodes go; an early merge finds
  // nothing before the displacements and the same four after them.
  const std::string nodes = cube_nodes(1, 0.0) + cube_nodes(11, 0.0, 0.011);
  const std::string elements = "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n2, 2, 11, 12, 13, 14, 15, 16, 17, 18\n";
  const std::string down = "*INITIAL_DISPLACEMENT\nP, 2, 0.0, 0.0, -0.001\n";
  for (const char* early : {"0", "1"}) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string("early ") + early + ", " + route.label);
      const std::string command = std::string("*MERGE_DUPLICATED_NODES\nP, 2, P, 1, 1.0e-6, ") + early + "\n";
      RunResult r = run_deck(route, block_of(nodes, elements, down + command));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      expect_in(out_file("korvane.info"), std::string("  Early merge                 ") +
                                              (*early == '1' ? "yes" : "no") + "\n  Number of merged nodes      4\n");
      r = run_deck(route, block_of(nodes, elements, command));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      expect_in(out_file("korvane.info"), "  Number of merged nodes      0\n");
    }
  }
}

TEST_F(DuplicatedNodes, RebarLinesMeetingAtCoincidentNodesAreJoined) {
  // Two bars of one metre, each half its own rebar part with its own node
  // at x = 0.5: joined there, the pull on the free end reaches the held end
  // as in the bar of one node there (the reactions of both ends alike).
  auto deck = [](bool cut, const std::string& command) {
    std::string d =
        "*UNIT_SYSTEM\nSI\n*TIME\n5.0e-3\n*OUTPUT\n1.0e-4, 1.0e-4, 0, 0\n*NODE\n"
        "101, 0.0, 0.0, 0.0\n102, 0.5, 0.0, 0.0\n103, 0.5, 0.0, 0.0\n104, 1.0, 0.0, 0.0\n"
        "*ELEMENT_REBAR\n1, 2, 101, 102, 0\n";
    d += cut ? "2, 3, 103, 104, 0\n" : "2, 3, 102, 104, 0\n";
    d += "*MAT_REBAR\n2, 7850.0, 200.0e9, 0.3, 0, 0, 0\n9, 0, 0, 0, 0, 0\n"
         "*PART\n\"bar a\"\n2, 2, 0, 0.01\n\"bar b\"\n3, 2, 0, 0.01\n"
         "*CURVE\n9\n0.0, 4000.0e6\n1.0, 4000.0e6\n*CURVE\n7\n0.0, 1.0\n1.0, 1.0\n*CURVE\n8\n0.0, 0.0\n1.0, 0.0\n"
         "*SET_NODE\n10\n101\n*SET_NODE\n20\n104\n*BC_MOTION\n1\nNS, 10, 7, 0, 0, 0, 0.0, 0.0\n"
         "*BC_MOTION\n2\nNS, 20, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 1.0, 0\n1, 2, 8, 1.0, 0\n1, 3, 8, 1.0, 0\n";
    return d + command + "*END\n";
  };
  ASSERT_EQ(run_deck(kRoutes[0], deck(false, "")).status, 0);
  const auto one = rows_of(out_file("prescribed.out"));
  ASSERT_GE(one.size(), 20u);
  double largest = 0.0;
  for (const auto& row : one)
    if (row[1] == 1.0) largest = std::max(largest, std::abs(row[2]));
  ASSERT_GT(largest, 1.0e3) << "the held end of the one-node bar takes no force";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(true, "*MERGE_DUPLICATED_NODES\nP, 2, P, 3, 1.0e-6, 0\n"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto joined = rows_of(out_file("prescribed.out"));
    ASSERT_EQ(joined.size(), one.size());
    for (size_t k = 0; k < one.size(); ++k)
      EXPECT_NEAR(joined[k][2], one[k][2], 1e-6 * largest) << "reaction at t = " << one[k][0];
  }
  // Apart, the held bar takes nothing.
  ASSERT_EQ(run_deck(kRoutes[0], deck(true, "")).status, 0);
  for (const auto& row : rows_of(out_file("prescribed.out"))) {
    if (row[1] == 1.0) {
      EXPECT_LT(std::abs(row[2]), 1e-6 * largest) << "reaction at t = " << row[0];
    }
  }
}

TEST_F(DuplicatedNodes, ATolerancePastTheNodeSpacingOfTheCrowdedModelIsTaken) {
  // Two blocks of 10 mm elements meet at x = 0.1 m; a finely meshed cube
  // beside them holds most of the model's nodes, so that a grid of one node
  // per cell would have cells of (V / n)^(1/3) = 4.7 mm, below a tolerance
  // of half the blocks' elements. The cells are at least the tolerance, so
  // it is taken: the 121 nodes of the shared face go and no other node. A
  // tolerance just above the model's diagonal (0.2532 m) is refused.
  const std::string model =
      "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7, 0.6\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n"
      "*PART\n1, 1\n*PART\n2, 1\n*PART\n3, 1\n"
      "*COMPONENT_BOX\n\"left\"\n1, 1, 10, 10, 10\n0.0, 0.0, 0.0, 0.1, 0.1, 0.1\n"
      "*COMPONENT_BOX\n\"right\"\n2, 2, 10, 10, 10\n0.1, 0.0, 0.0, 0.2, 0.1, 0.1\n"
      "*COMPONENT_BOX\n\"fine\"\n3, 3, 25, 25, 25\n0.2, 0.0, 0.0, 0.21, 0.01, 0.01\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    RunResult r = run_deck(route, model + "*MERGE_DUPLICATED_NODES\nP, 2, P, 1, 0.005, 0\n*END\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(out_file("korvane.info"), "  Number of merged nodes      121\n");
    r = run_deck(route, model + "*MERGE_DUPLICATED_NODES\nP, 3, P, 1, 0.254, 0\n*END\n");
    EXPECT_EQ(r.status, 1);
    expect_in(r.out, " Too large distance tolerance");
  }
}

TEST_F(DuplicatedNodes, FaultyCommandsStopAtTheirField) {
  const std::string nodes = cube_nodes(1, 0.0) + cube_nodes(11, 0.01);
  const std::string elements = "1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n2, 2, 11, 12, 13, 14, 15, 16, 17, 18\n";
  // The command's data line is line 32 of the deck.
  struct Case {
    const char* name;
    const char* command;
    const char* message;
  } cases[] = {
      {"tolerance 0", "P, 2, P, 1, 0.0, 0", "at line 32,5 in file deck.k\n Too small tolerance"},
      // Beyond the model's extent (the diagonal of its nodes' box, 24.5 mm).
      {"tolerance above the model", "P, 2, P, 1, 0.025, 0", "at line 32,5 in file deck.k\n Too large distance tolerance"},
      {"undefined part", "P, 7, P, 1, 1.0e-6, 0", "at line 32,2 in file deck.k\n Invalid part ID"},
      {"undefined part set", "P, 2, PS, 5, 1.0e-6, 0", "at line 32,4 in file deck.k\n Invalid part set ID"},
      {"node set", "NS, 2, P, 1, 1.0e-6, 0", "at line 32,1 in file deck.k\n Invalid entity type"},
  };
  for (const Case& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r =
          run_deck(route, block_of(nodes, elements, std::string("*MERGE_DUPLICATED_NODES\n") + c.command + "\n"));
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, c.message);
    }
  }
}

}  // namespace
