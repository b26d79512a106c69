// End-to-end: a deck value outside the range of its field stops at its data
// line on both deck routes, with the numbered message naming the field, the
// value as written and the range.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/deck_run.h"

namespace {

// One unit hexahedron of part 1 (nodes 1 to 8) and a free node 9 at x = 2.
const char* const kModel =
    "*TIME\n1.0e-4\n*UNIT_SYSTEM\nSI\n*OUTPUT\n1.0e-4, 1.0e-5, 0, 0\n"
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 1.0, 1.0, 0.0\n4, 0.0, 1.0, 0.0\n"
    "5, 0.0, 0.0, 1.0\n6, 1.0, 0.0, 1.0\n7, 1.0, 1.0, 1.0\n8, 0.0, 1.0, 1.0\n9, 2.0, 0.0, 0.0\n"
    "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n"
    "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n";

int lines_in(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

class FieldRanges : public DeckRunTest {};

// Item: each value taken in silence before, through the binary on both
// routes: exit 1, the data line and field it stands on, its name and value.
TEST_F(FieldRanges, ValuesOutsideTheirRangeStopAtTheirDataLine) {
  struct Case {
    const char* command;  // keyword line and the lines before the faulty one
    const char* line;     // the faulty data line
    const char* after;    // lines after it
    int field;
    const char* shown;  // "name = value" as the message shows it
  } cases[] = {
      {"*CONNECTOR_SPRING\n", "1, 1, 9, 1.0, -5000.0\n", "", 5, "(stiffness) = -5000.0"},
      {"*CONNECTOR_SPR\n1, 1, 1, 1\n", "0.002, 0.004, 0.001, -8000.0, 5000.0, 0.001, 0.001, 0.5\n",
       "0.5, 1.0, 1.0, 1.0\n", 4, "(Fn) = -8000.0"},
      {"*ADD_MASS\n", "1, P, 1, -1.0, 0\n", "", 4, "(mass) = -1.0"},
      {"*ADD_MASS\n", "1, P, 1, 1e300, 0\n", "", 4, "(mass) = 1"},
      {"*ADD_MASS\n", "1, P, 1, 5.0, 7\n", "", 5, "(distribution) = 7"},
      {"*LOAD_DAMPING\n", "P, 1, 0, -200000.0\n", "", 4, "(stiffness damping) = -200000.0"},
      {"*PROP_THERMAL\n", "1, 1.2e-5, -460.0, 45.0, 0.9, 293.0, 0.5\n", "", 3, "(heat capacity) = -460.0"},
      {"*PROP_THERMAL\n", "1, 1.2e-5, 460.0, 45.0, 0.9, 293.0, 7.0\n", "", 7, "(emissivity) = 7.0"},
      {"*CFD_GAS\n1\nUSER, 1, 0\n", "-1.2, 1.4, 2.5e5, 0, 0\n", "", 1, "(density) = -1.2"},
      {"*INITIAL_FLAW_SURFACE_RANDOM\n1\n", "P, 1, -1.0e6, 1.0e-4, 1.0e-5, 0.5\n", "", 3, "(rho) = -1.0e6"},
      {"*FREQUENCY_CUTOFF\n1\n", "P, 1, -1.0e-7, 1.0\n", "0.0, 0.0\n", 3, "(target) = -1.0e-7"},
      {"*SMS_CLUSTER\n", "P, 1, -2.0, 0.5\n", "", 3, "(sf) = -2.0"},
      // A velocity whose kinetic energy no number holds.
      {"*INITIAL_VELOCITY\n", "P, 1, 1e200, 0.0, 0.0\n", "0, 0, 0, 0, 0, 0\n", 3, "(vx0) = 1"},
      {"*PARTICLE_DOMAIN\n0, 0, 3000, 0.0, 0.0, 0.0, 0.0, 0.0\n", "1e300, -1.0, -1.0, 3.0, 2.0, 2.0\n", "0, 0, 0, 0, 0, 0\n", 1,
       "(x0) = 1"},
      // A command whose keyword id has another display name is named as written.
      {"*FRAGMENT_CLEANUP\n1\n", "1, -1.0, 0.0, 0.0\n", "", 2, "(clean-up time) = -1.0"},
      // A map has at least one value along x and along y.
      {"*MAP\n", "3, 0, 2, 1\n", "1.0, 2.0\n", 2, "(nx) = 0"},
      {"*MAP\n", "3, 2, 0, 1\n", "1.0, 2.0\n", 3, "(ny) = 0"},
      // The bolt pre-stresses have no id line: their times were checked
      // against the next field's range on the keyword route (-5 taken).
      {"*PRESTRESS_BOLT\n", "1, 1, 5, 1.0e6, -5.0, 0.0, 0\n", "", 5, "(start time) = -5.0"},
      {"*PRESTRESS_BLIND_HOLE_BOLT\n", "1, 1, 5, 1.0e6, 0.0, -5.0\n", "", 6, "(end time) = -5.0"},
      {"*PRESTRESS_BLIND_HOLE_BOLT\n", "1, 1, 5, 1e39, 0.0, 0.0\n", "", 4, "(scale) = 1"},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.command + c.line);
      const std::string head = std::string(kModel) + c.command;
      const int line = lines_in(head) + 1;
      const RunResult r = run_deck(route, head + c.line + c.after + "*END\n");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string text = r.out + r.err;
      expect_in(text, "at line " + std::to_string(line) + "," + std::to_string(c.field) + " in file deck.k");
      const std::string keyword(c.command, std::string(c.command).find('\n'));
      expect_in(text, "command " + keyword);
      expect_in(text, "Value outside the range of its field");
      expect_in(text, "field " + std::to_string(c.field) + " " + c.shown);
      expect_in(text, "; allowed: ");
    }
  }
}

// A fraction in a field of whole numbers stops the run on both routes, at
// its line and field with the value: the deck reader cut an element's node
// id to the whole number below it and rounded a node id in silence (the
// deck ran on the deck reader and stopped on the keyword route), and a
// negative fraction past the first field (-0.4, -1e-39) became 0. Where the
// deck reader rounds a fraction in a command's field, it says so with a
// numbered warning naming the value and what it became.
TEST_F(FieldRanges, AFractionInAFieldOfWholeNumbersStopsOnBothRoutes) {
  struct Case {
    const char* before;  // lines before the faulty one (from the model's end)
    const char* line;
    const char* after;
    int field;
    const char* value;
    const char* rounded;  // the deck reader's warning: what the value became; nullptr: none
  } cases[] = {
      {"*OUTPUT_NODE\n", "N, 1.5\n", "", 2, "1.5", "2"},
      {"*PART\n", "2, 1.5\n", "*ELEMENT_LTET\n2, 2, 1, 2, 4, 5\n", 2, "1.5", "2"},
      // A sign past the line's first column made these read as expressions,
      // rounded to 0 in silence on both routes.
      {"*OUTPUT_NODE\n", "N, -1e-39\n", "", 2, "-1e-39", "0"},
      {"*PART\n", "2, -0.4\n", "*ELEMENT_LTET\n2, 2, 1, 2, 4, 5\n", 2, "-0.4", "0"},
      {"*NODE\n", "10.5, 3.0, 0.0, 0.0\n", "", 1, "10.5", nullptr},
      {"*ELEMENT_LTET\n", "2, 1, 1, 2, 4.5, 5\n", "", 5, "4.5", nullptr},
      {"*ELEMENT_SOLID\n2, 1\n", "1, 2, 3, 4, 5, 6, 7, 8.25\n", "", 8, "8.25", nullptr},
      {"*SET_NODE\n3\n", "1, 2.5\n", "*OUTPUT_NODE\nNS, 3\n", 2, "2.5", nullptr},
      {"*TRANSFORM\n", "1.0, 1.0, 1.0, 100.5, 0, 0, 0, 0\n", "0, 0, 0, 0, 0, 0\n1, 0, 0, 0, 1, 0, 0\n*TRANSFORM_END\n1\n",
       4, "100.5", nullptr},
  };
  for (const auto& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.before + c.line);
      const std::string head = std::string(kModel) + c.before;
      const int line = lines_in(head) + 1;
      const RunResult r = run_deck(route, head + c.line + c.after + "*END\n");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string text = r.out + r.err;
      const std::string at = "at line " + std::to_string(line) + "," + std::to_string(c.field) + " in file deck.k";
      expect_in(text, at);
      expect_in(text, "Value outside the range of its field");
      expect_in(text, "field " + std::to_string(c.field) + " = " + c.value + "; allowed: an integer");
      const std::string warning = "A fraction in a field of whole numbers is rounded to the nearest one (16958): field " +
                                  std::to_string(c.field) + " = " + c.value + " became ";
      if (route.option[0] == '\0' && c.rounded) {
        expect_in(text, "Warning " + at);
        expect_in(text, warning + c.rounded + " in command *");
      } else {
        EXPECT_EQ(text.find("(16958)"), std::string::npos) << text;
      }
    }
}

// A real the single-precision store would keep as 0 (a magnitude other
// than 0 below 1.2e-38) stops at its field on both routes, the message
// saying why: a spring mass of 1e-300 ran on to a vanished time step.
TEST_F(FieldRanges, MagnitudesTooSmallForTheStoreStopAtTheirField) {
  struct Case {
    const char* command;
    const char* line;
    const char* after;
    int field;
    const char* shown;
  } cases[] = {
      {"*CONNECTOR_SPRING\n", "1, 1, 9, 1e-300, 5000.0\n", "", 4, "(mass) = 1"},
      {"*PARTICLE_DOMAIN\n", "0, 0, 3000, 0.0, 0.0, 1e-300, 0.0, 0.0\n", "-1.0, -1.0, -1.0, 3.0, 2.0, 2.0\n0, 0, 0, 0, 0, 0\n",
       6, "(temporal smoothing) = 1"},
      {"*INITIAL_FLAW_SURFACE_RANDOM\n1\n", "P, 1, 1.0e-45, 1.0e-4, 1.0e-5, 0.5\n", "", 3, "(rho) = 1"},
      {"*INITIAL_VELOCITY\n", "P, 1, -1e-39, 0.0, 0.0\n", "0, 0, 0, 0, 0, 0\n", 3, "(vx0) = -1"},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.command + c.line);
      const std::string head = std::string(kModel) + c.command;
      const int line = lines_in(head) + 1;
      const RunResult r = run_deck(route, head + c.line + c.after + "*END\n");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string text = r.out + r.err;
      expect_in(text, "at line " + std::to_string(line) + "," + std::to_string(c.field) + " in file deck.k");
      expect_in(text, "Value outside the range of its field");
      expect_in(text, "field " + std::to_string(c.field) + " " + c.shown);
      expect_in(text, "; a value other than 0 is at least 1.2e-38 in size");
    }
  }
  // The smallest magnitude kept runs.
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, std::string(kModel) + "*ADD_MASS\n1, P, 1, 1.2e-38, 0\n"
                                                             "*INITIAL_VELOCITY\nP, 1, 1.2e-38, 0.0, 0.0\n0, 0, 0, 0, 0, 0\n*END\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

// A gas, explosive or soil type, or an axis, is one of its field's preset
// names: a word that is none of them stops at its field with the word and
// the names the field takes (it was read as an expression and refused as
// "Invalid expression" at another field, and a name of another kind was taken
// as the preset of the same code: TNT as a gas was air, AIR as an explosive
// TNT).
TEST_F(FieldRanges, AWordThatIsNoPresetNameStopsAtItsField) {
  const std::string gas_names = "USER, AIR, VOID";
  const std::string he_names = "USER, TNT, C4, PETN, ANFO, M46, HMX, COMPA, COMPB, OCTOL, LX-10-1, PBXN-9010, TETRYL, "
                               "PBXN-110, MCX-6100, NSP-711, LX-14-0";
  struct Case {
    const char* command;  // keyword line and the lines before the faulty one
    const char* line;     // the line with the word
    const char* after;
    const char* word;
    std::string names;
    int field = 1;
  } cases[] = {
      {"*CFD_GAS\n1\n", "HELIUM, 1, 0\n", "1.2, 1.4, 2.5e5, 0, 0\n", "HELIUM", gas_names},
      {"*CFD_GAS\n\"gas\"\n1\n", "TNT, 1, 0\n", "1.2, 1.4, 2.5e5, 0, 0\n", "TNT", gas_names},
      // Fixed columns, written in lower case.
      {"*CFD_GAS\n         1\n", "helium             1         0\n", "1.2, 1.4, 2.5e5, 0, 0\n", "HELIUM", gas_names},
      {"*CFD_HE\n1\n", "AIR, 1, 0\n", "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n", "AIR",
       he_names},
      {"*PARTICLE_AIR\n1, 0\n", "TNT, 5, 0, 0, 0, 0, 0, 0\n", "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n", "TNT",
       gas_names},
      {"*PARTICLE_HE\n1, 0\n", "VOID, 5, 0, 0, 0, 0, 0, 0\n", "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n", "VOID",
       he_names},
      {"*PARTICLE_SOIL\n1, 0\n", "AIR, 5, 0, 0, 0, 0, 0, 0\n", "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n", "AIR",
       "USER, DRY, WET"},
      // The axis up to the free surface, with and without the id line.
      {"*LOAD_UNDEX\n4\n", "P, 1, 0.5, 0.5, -5.0, W, 10.0\n",
       "1.0, 1600.0, 1.67e9, 1019.0, 0.18, 0.185, 1.3, 1.04e8\n0.8, 2.0, 0.5, 1.0, 0.2\n", "W", "X, Y, Z", 6},
      {"*LOAD_UNDEX\n", "P, 1, 0.5, 0.5, -5.0, up, 10.0\n",
       "1.0, 1600.0, 1.67e9, 1019.0, 0.18, 0.185, 1.3, 1.04e8\n0.8, 2.0, 0.5, 1.0, 0.2\n", "UP", "X, Y, Z", 6},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.command + c.line);
      const std::string head = std::string(kModel) + c.command;
      const int line = lines_in(head) + 1;
      const RunResult r = run_deck(route, head + c.line + c.after + "*END\n");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string keyword(c.command, std::string(c.command).find('\n'));
      expect_in(r.out, "Error in command " + keyword + " at line " + std::to_string(line) + "," +
                           std::to_string(c.field) + " in file deck.k");
      expect_in(r.out, "The field takes one of its preset names, and this word is none of them");
      expect_in(r.out, std::string("name \"") + c.word + "\"; the field takes " + c.names);
    }
  }
}

// Item: a material direction of length zero, or a second one along the
// first, gives no axes: the run stops at the direction's field.
TEST_F(FieldRanges, DegenerateMaterialDirectionsStopAtTheirField) {
  struct Case {
    const char* command;
    const char* values;
    int field;
    const char* shown;  // the values the message gives
  } cases[] = {
      {"*INITIAL_MATERIAL_DIRECTION_VECTOR\n1, P, 1\n", "0.0, 0.0, 0.0, 0.0, 1.0, 0.0\n", 1,
       "first direction (0.0, 0.0, 0.0), second direction (0.0, 1.0, 0.0)"},
      {"*INITIAL_MATERIAL_DIRECTION_VECTOR\n1, P, 1\n", "1.0, 1.0, 0.0, 2.0, 2.0, 0.0\n", 4,
       "first direction (1.0, 1.0, 0.0), second direction (2.0, 2.0, 0.0)"},
      {"*INITIAL_MATERIAL_DIRECTION_WRAP\n1, P, 1\n", "0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n", 4,
       "axis (0.0, 0.0, 0.0)"},
      // Directions per node: the node's line, first direction in fields 2
      // to 4, the second in 5 to 7 (the other nodes give sound ones).
      {"*INITIAL_MATERIAL_DIRECTION\n", "1, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0\n", 2,
       "first direction (0.0, 0.0, 0.0), second direction (0.0, 1.0, 0.0)"},
      {"*INITIAL_MATERIAL_DIRECTION\n", "1, 1.0, 0.0, 0.0, -3.0, 0.0, 0.0\n", 5,
       "first direction (1.0, 0.0, 0.0), second direction (-3.0, 0.0, 0.0)"},
      {"*INITIAL_MATERIAL_DIRECTION\n", "1, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0\n", 5,
       "first direction (1.0, 0.0, 0.0), second direction (0.0, 0.0, 0.0)"},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.command + c.values);
      const std::string head = std::string(kModel) + c.command;
      const int line = lines_in(head) + 1;
      const std::string rest = std::string(c.command).rfind("*INITIAL_MATERIAL_DIRECTION\n", 0) == 0
                                   ? "2, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n"
                                   : "";
      const RunResult r = run_deck(route, head + c.values + rest + "*END\n");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out, "at line " + std::to_string(line) + "," + std::to_string(c.field) + " in file deck.k");
      expect_in(r.out, "A material direction vector has length zero, or the second one lies along the first");
      expect_in(r.out, c.shown);
    }
    // The same command with sound vectors sets up.
  }
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(
        route, std::string(kModel) + "*INITIAL_MATERIAL_DIRECTION_VECTOR\n1, P, 1\n1.0, 1.0, 0.0, 0.0, 0.0, 1.0\n*END\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const RunResult nodes = run_deck(
        route, std::string(kModel) + "*INITIAL_MATERIAL_DIRECTION\n1, 1.0, 1.0, 0.0, -1.0, 1.0, 0.0\n*END\n");
    EXPECT_EQ(nodes.status, 0) << nodes.out << nodes.err;
  }
}

}  // namespace
