// End-to-end: *CHANGE_PART_ID moves element cards and rebar trusses to
// another part, which gives them its material, on both deck routes.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "tests/support/deck_run.h"

namespace {

class ChangePartId : public DeckRunTest {
 protected:
  struct Part {
    double mass = 0.0;
    int elements = 0;
  };
  std::map<int, Part> parts() const {
    std::map<int, Part> out;
    std::istringstream in(out_file("korvane.info"));
    int part = 0;
    bool data = false;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("[ ", 0) == 0) data = line == "[ PART DATA ]";
      if (!data) continue;
      if (line.rfind("  PART ID", 0) == 0) part = std::stoi(line.substr(30));
      if (part == 0 || line.size() < 31) continue;
      if (line.rfind("  Mass  ", 0) == 0) out[part].mass = std::stod(line.substr(line.find_last_of(' ') + 1));
      if (line.rfind("  Number of elements", 0) == 0) out[part].elements = std::stoi(line.substr(30));
    }
    return out;
  }
};

// A 4 x 4 x 4 block of unit elements (part 1) and a sheet of 4 shells on
// its top (part 4), with parts 2 and 3 of their own densities.
const char* kBlock =
    "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*MAT_ELASTIC\n1, 1000.0, 210.0e9, 0.3\n*MAT_ELASTIC\n2, 2000.0, 210.0e9, 0.3\n"
    "*MAT_ELASTIC\n3, 3000.0, 210.0e9, 0.3\n*PART\n1, 1\n*PART\n2, 2\n*PART\n3, 3\n*PART\n4, 1, 0, 0.01\n"
    "*COMPONENT_BOX\n\"block\"\n1, 1, 4, 4, 4\n0, 0, 0, 4, 4, 4\n"
    "*NODE\n1001, 0, 0, 4\n1002, 2, 0, 4\n1003, 4, 0, 4\n1004, 0, 2, 4\n1005, 2, 2, 4\n1006, 4, 2, 4\n"
    "1007, 0, 4, 4\n1008, 2, 4, 4\n1009, 4, 4, 4\n"
    "*ELEMENT_SHELL\n1001, 4, 1001, 1002, 1005, 1004\n1002, 4, 1002, 1003, 1006, 1005\n"
    "1003, 4, 1004, 1005, 1008, 1007\n1004, 4, 1005, 1006, 1009, 1008\n"
    "*GEOMETRY_BOX\n9\n-1, -1, -1, 2, 5, 5\n";

TEST_F(ChangePartId, ElementsInsideAGeometryTakeTheTargetPartsMaterial) {
  struct Case {
    const char* name;
    const char* commands;
    std::map<int, int> elements;
  } cases[] = {
      // The half x < 2 goes to part 2 (32 elements of density 2000).
      {"geometry", "*CHANGE_PART_ID\n\"half\"\n1\n1, 2, 9, 0\n", {{1, 32}, {2, 32}, {4, 4}}},
      // A later command sees the parts an earlier one set.
      {"chained", "*CHANGE_PART_ID\n1\n1, 2, 9, 0\n*CHANGE_PART_ID\n2\n2, 3, 0, 0\n", {{1, 32}, {3, 32}, {4, 4}}},
      // Only the elements with a node on the block's surface: all but the
      // inner 2 x 2 x 2.
      {"exterior", "*CHANGE_PART_ID\n1\n1, 2, 0, 1\n", {{1, 8}, {2, 56}, {4, 4}}},
      // Every part, shells too (they take part 3's thickness, 1).
      {"every part", "*CHANGE_PART_ID\n1\n0, 3, 0, 0\n", {{3, 68}}},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, std::string(kBlock) + c.commands + "*END\n");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto p = parts();
      for (const auto& [part, count] : c.elements) {
        EXPECT_EQ(p.count(part) ? p.at(part).elements : 0, count) << "part " << part;
        // Unit solids of the part's density; the four shells of 4 m^2 in part 3.
        const double mass = part == 3 && count == 68 ? 3000.0 * (64 + 16) : 1000.0 * part * count;
        if (part <= 3) {
          EXPECT_NEAR(p.at(part).mass, mass, 1e-4 * mass) << "part " << part;
        }
      }
    }
  const RunResult r = run_deck(kRoutes[0], std::string(kBlock) + cases[0].commands + "*END\n");
  ASSERT_EQ(r.status, 0);
  expect_in(out_file("korvane.info"),
            "[ CHANGE PART ID ]\n\n  TITLE                       half\n  Command ID                  1\n"
            "  Part from                   1\n  Part to                     2\n  Geometry ID                 9\n"
            "  Converted solid elements    32\n  Converted rebar elements    0\n");
}

TEST_F(ChangePartId, RebarTrussesTakeTheTargetBarMaterial) {
  // The bar of two trusses (part 2, diameter 10 mm) of the rebar deck: its
  // truss beyond x = 0.5 moves to a part of diameter 20 mm, four times the
  // mass of the truss; the bar's other truss keeps its own.
  std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/rebar/split_bar.k");
  const std::string extra = "*PART\n\"thick\"\n3, 2, 0, 0.02\n*GEOMETRY_BOX\n9\n0.6, -1, -1, 2, 1, 1\n"
                            "*CHANGE_PART_ID\n\"far truss\"\n1\n2, 3, 9, 0\n*END";
  deck.replace(deck.rfind("*END"), 4, extra);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(out_file("korvane.info"), "  Converted solid elements    0\n  Converted rebar elements    1\n");
    const auto p = parts();
    const double truss = 7850.0 * 0.785398 * 0.01 * 0.01 * 0.5;
    EXPECT_NEAR(p.at(2).mass, truss, 1e-3 * truss);
    EXPECT_NEAR(p.at(3).mass, 4.0 * truss, 4e-3 * truss);
  }
}

TEST_F(ChangePartId, FaultyCommandsStopAtTheirField) {
  struct Case {
    const char* command;
    const char* message;
  } cases[] = {
      {"*CHANGE_PART_ID\n1\n1, 7, 0, 0\n", "at line 43,2 in file deck.k\n Invalid part ID (7)"},
      {"*CHANGE_PART_ID\n\"t\"\n1\n1, 2, 8, 0\n", "at line 44,3 in file deck.k\n Invalid geometry ID (8)"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.command) + route.label);
      const RunResult r = run_deck(route, std::string(kBlock) + c.command + "*END\n");
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, c.message);
    }
}

}  // namespace
