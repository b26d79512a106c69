// End-to-end: a command that selects nodes or elements by a node set or an
// element set that no command defines stops at the set's field with its id,
// on both deck routes (those commands went on with an empty selection).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/deck_run.h"

namespace {

const char* const kBlock =
    "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-4\n*OUTPUT\n1.0e-4, 1.0e-5, 0, 0\n"
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 1.0, 1.0, 0.0\n4, 0.0, 1.0, 0.0\n"
    "5, 0.0, 0.0, 1.0\n6, 1.0, 0.0, 1.0\n7, 1.0, 1.0, 1.0\n8, 0.0, 1.0, 1.0\n"
    "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n"
    "*SET_NODE\n3\n1, 2, 3, 4\n*SET_ELEMENT\n4\n1\n*CURVE\n9\n0.0, 1.0\n1.0, 1.0\n";

struct Case {
  const char* command;
  const char* before;  // lines of the command before the entity line
  const char* after;   // the entity line after its entity type and id
};

const Case kCases[] = {
    {"SMS_LINEAR", "7\n", ", 2.0, 2.0, 0.04, 0.02, 0.02\n"},
    {"SMS_ROLLING", "3\n", ", 0.5, 0.0, 0.0\n"},
    {"LOAD_DAMPING", "\"settle\"\n", ", 9, 0.0, 0.0, 0.0, 0\n"},
    {"REGULARIZE", "", ", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"},
    {"REDISTRIBUTE_MESH_CARTESIAN", "7\n", ", 1, 2.0, 0.0, 0.0, 0.0, 0\n"},
};

class UnknownSetEntityRun : public DeckRunTest {};

TEST_F(UnknownSetEntityRun, ASetNoCommandDefinesStopsAtItsField) {
  for (const Case& c : kCases)
    for (const char* kind : {"NS", "ES"}) {
      const bool element = std::string(kind) == "ES";
      for (const Route& route : kRoutes) {
        SCOPED_TRACE(std::string(c.command) + " " + kind + " " + route.label);
        std::string deck = std::string(kBlock) + "*" + c.command + "\n" + c.before;
        const int line = 1 + static_cast<int>(std::count(deck.begin(), deck.end(), '\n'));
        deck += std::string(kind) + ", 99" + c.after + "*END\n";
        const RunResult r = run_deck(route, deck, "", "m=4");
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const std::string report = r.out + r.err;
        expect_in(report, "in command *" + std::string(c.command) + " at line " + std::to_string(line) + ",2");
        expect_in(report, element ? "Invalid element set ID (99)" : "Invalid node set ID (99)");
      }
    }
}

// The sets the block defines are taken (the same commands run on them).
TEST_F(UnknownSetEntityRun, DefinedSetsSetUp) {
  for (const Case& c : kCases)
    for (const char* entity : {"NS, 3", "ES, 4"}) {
      SCOPED_TRACE(std::string(c.command) + " " + entity);
      const std::string deck = std::string(kBlock) + "*" + c.command + "\n" + c.before + entity + c.after + "*END\n";
      const RunResult r = run_deck(kRoutes[0], deck, "", "m=4");
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
}

}  // namespace
