// A generated bolt lies along the second axis of its coordinate system (with
// a table, along the row's direction from the head to the tip): an M12 bolt
// placed so through the holes of a lap joint of two plates clamps them
// without a warning, and a bolt whose shank crosses no hole (laid along
// global y as the manual used to say it lay along z, off the hole, or over
// nothing) gets warning 17170 at its command, on both deck routes. Before,
// every one of them ran to "Normal termination" without a word.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/deck_run.h"

namespace {

// Two round plates 5 mm thick with a hole of 12.6 mm, stacked along z from
// z = 0 to z = 10 mm, and an M12 bolt placed by `placement`: its
// coordinate system and table fields, and the commands they name.
std::string lap_joint(const std::string& fields, const std::string& commands) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-5\n"
         "*COMPONENT_PIPE\n\"lower plate\"\n11, 11, 2, 16, 3, 0, 0, 0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.005, 0.0063, 0.02\n0, 0\n"
         "*COMPONENT_PIPE\n\"upper plate\"\n12, 12, 2, 16, 3, 0, 0, 0\n0.0, 0.0, 0.005, 0.0, 0.0, 0.01, 0.0063, 0.02\n0, 0\n" +
         commands + "*COMPONENT_BOLT\n\"M12\"\n1, 1, 2, 0, 0, " + fields +
         "\n0.012, 0.03, 0.01, 0.0, 0.0, 0.0\n*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n1, 1\n2, 1\n11, 1\n12, 1\n*END\n";
}

std::string table_row(const std::string& row) { return "*TABLE\n7, 6, 0\n" + row + "\n"; }

class BoltHoleRun : public DeckRunTest {};

TEST_F(BoltHoleRun, ABoltWhoseShankCrossesNoHoleIsWarnedOf) {
  struct Case {
    const char* name;
    std::string deck;
    const char* warning;  // nullptr: none
  } cases[] = {
      {"table row into the hole", lap_joint("0, 7", table_row("0.0, 0.0, 0.01, 0.0, 0.0, -1.0")), nullptr},
      {"system whose second axis is z",
       lap_joint("5, 0", "*COORDINATE_SYSTEM_FIXED\n5, 0.0, 0.0, 0.01\n1.0, 0.0, 0.0, 0.0, 0.0, 1.0\n"), nullptr},
      {"global axes (the bolt along y)", lap_joint("0, 0", ""), "runs through the material of part ID 11"},
      {"table row off the hole", lap_joint("0, 7", table_row("0.012, 0.0, 0.01, 0.0, 0.0, -1.0")),
       "runs through the material of part ID 1"},
      {"table row over nothing", lap_joint("0, 7", table_row("0.1, 0.1, 0.01, 0.0, 0.0, -1.0")),
       "has no plate under its head"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, c.deck);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string messages = out_file("korvane.err");
      if (c.warning == nullptr) {
        EXPECT_EQ(r.out.find("crosses no hole"), std::string::npos) << r.out;
        EXPECT_EQ(messages.find("crosses no hole"), std::string::npos) << messages;
        continue;
      }
      expect_in(r.out, " Warning: The shank of a bolt crosses no hole of the plates it clamps\n   *COMPONENT_BOLT at line " +
                           std::to_string(deck_line_of(c.deck, "1, 1, 2, 0, 0,")) + " in file deck.k");
      expect_in(r.out, c.warning);
      expect_in(messages, "The shank of a bolt crosses no hole of the plates it clamps");
      expect_in(r.out, "Number of warnings:         1");
    }
}

}  // namespace
