// End-to-end: damage input that used to pass in silence or be misplaced
// stops at its data line on both deck routes: an erosion criterion for a part
// the model lacks, an initial damage for entities that take none, and the
// field and value the damage-card and flow-stress messages name.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/deck_run.h"

namespace {

// One aluminium hexahedron of part 1 with Johnson-Cook damage, squeezed
// along x; `cards` come after the part.
std::string block(const std::string& material, const std::string& cards) {
  return "*TIME\n2.0e-6\n*UNIT_SYSTEM\nSI\n"
         "*NODE\n1, 0.0, 0.0, 0.0\n2, 0.01, 0.0, 0.0\n3, 0.01, 0.01, 0.0\n4, 0.0, 0.01, 0.0\n"
         "5, 0.0, 0.0, 0.01\n6, 0.01, 0.0, 0.01\n7, 0.01, 0.01, 0.01\n8, 0.0, 0.01, 0.01\n"
         "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n" +
         material + "*PART\n\"block\"\n1, 1\n*SET_NODE\n10\n2, 3, 6, 7\n*INITIAL_VELOCITY\nNS, 10, -20.0, 0.0, 0.0\n" +
         cards + "*END\n";
}

const char* const kJc =
    "*MAT_JC\n\"aluminium\"\n1, 2700.0, 70.0e9, 0.33, 7\n250.0e6, 400.0e6, 0.3, 0.01, 1.0, 293.0, 900.0, 1.0\n"
    "*PROP_DAMAGE_JC\n7, 1\n0.1, 0.3, -1.5, 0.0, 0.0, 1.0, 293.0, 900.0\n";
const char* const kHss =
    "*MAT_HSS\n\"steel\"\n1, 7800.0, 2.1e11, 0.3, 0, 0, 0, 0\n5.0e8, 6.0e8, 0.2, 2.0e3, 1.0e-5, 0, 8, 0\n"
    "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n";

int line_of(const std::string& deck, const std::string& text) {
  const std::size_t at = deck.find(text);
  int n = 1;
  for (std::size_t k = 0; k < at; ++k) n += deck[k] == '\n';
  return n;
}

class DamageInput : public DeckRunTest {};

TEST_F(DamageInput, BadValuesStopAtTheirFieldWithTheValueAsWritten) {
  struct Case {
    std::string deck;
    const char* line;     // the data line the message names (its text)
    int field;
    const char* command;
    const char* message;  // the message text and the value it shows
    const char* value;
  } cases[] = {
      // A criterion of part 9 set no limits and ended with status 0.
      {block(kJc, "*EROSION_CRITERION\n\"limits\"\n1\nP, 9, 0.0, 0.0, 0.0, 0.2\n"), "P, 9, 0.0", 2,
       "EROSION_CRITERION", "Invalid part ID", "(9)"},
      {block(kJc, "*EROSION_CRITERION\n1\nP, 9, 0.0, 0.0, 0.0, 0.2\n"), "P, 9, 0.0", 2, "EROSION_CRITERION",
       "Invalid part ID", "(9)"},
      // Entities the initial damage gives nothing were taken with status 0.
      {block(kJc, "*INITIAL_DAMAGE_RANDOM\nN, 1, 1.0e9, 10.0, 0.5, 0.0, 0, 0\n0\n"), "N, 1, 1.0e9", 1,
       "INITIAL_DAMAGE_RANDOM", "Invalid entity type", ""},
      {block(kJc, "*INITIAL_DAMAGE_RANDOM\nNS, 10, 1.0e9, 10.0, 0.5, 0.0, 0, 0\n0\n"), "NS, 10, 1.0e9", 1,
       "INITIAL_DAMAGE_RANDOM", "Invalid entity type", ""},
      {block(kJc, "*INITIAL_DAMAGE_RANDOM\nALL, 0, 1.0e9, 10.0, 0.5, 0.0, 0, 0\n0\n"), "ALL, 0, 1.0e9", 1,
       "INITIAL_DAMAGE_RANDOM", "Invalid entity type", ""},
      {block(kJc, "*INITIAL_DAMAGE_RANDOM\nSPH, 1, 1.0e9, 10.0, 0.5, 0.0, 0, 0\n0\n"), "SPH, 1, 1.0e9", 1,
       "INITIAL_DAMAGE_RANDOM", "Invalid entity type", ""},
      // The extended Cockcroft-Latham checks named the line before the
      // parameters when the card had a title (and showed its failure type).
      {block("*MAT_JC\n\"aluminium\"\n1, 2700.0, 70.0e9, 0.33, 7\n250.0e6, 400.0e6, 0.3, 0.01, 1.0, 293.0, 900.0, 1.0\n"
             "*PROP_DAMAGE_CL_EXTENDED\n\"phi above 1\"\n7, 1\n1.0e8, 1.5, 1.0\n",
             ""),
       "1.0e8, 1.5, 1.0", 2, "PROP_DAMAGE_CL_EXTENDED", "Invalid value", "field 2 = 1.5 as written"},
      {block("*MAT_JC\n\"aluminium\"\n1, 2700.0, 70.0e9, 0.33, 7\n250.0e6, 400.0e6, 0.3, 0.01, 1.0, 293.0, 900.0, 1.0\n"
             "*PROP_DAMAGE_CL_EXTENDED\n7, 1\n1.0e8, 0.5, -1.0\n",
             ""),
       "1.0e8, 0.5, -1.0", 3, "PROP_DAMAGE_CL_EXTENDED", "Invalid value", "field 3 = -1.0 as written"},
      // A cap that does not keep the factor above zero is field 5.
      {block(kHss, "*RANDOM_FLOW_STRESS_VARIATION\n\"scatter\"\n1\nP, 1, 2.0, 1.0e-6, 1.5\n"), "P, 1, 2.0", 5,
       "RANDOM_FLOW_STRESS_VARIATION", "Random flow-stress factor can reach zero", ""},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.deck);
      const RunResult r = run_deck(route, c.deck);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string text = r.out + r.err;
      expect_in(text, std::string("Error in command *") + c.command + " at line " +
                          std::to_string(line_of(c.deck, c.line)) + "," + std::to_string(c.field) + " in file deck.k");
      expect_in(text, c.message);
      expect_in(text, c.value);
    }
  }
}

// The same commands with sound entities run: the criterion of part 1, the
// damage of part 1 and the flow-stress scatter with a cap below 1.
TEST_F(DamageInput, SoundEntitiesRun) {
  const std::string decks[] = {
      block(kJc, "*EROSION_CRITERION\n1\nP, 1, 0.0, 0.0, 0.0, 0.2\n"),
      block(kJc, "*INITIAL_DAMAGE_RANDOM\nP, 1, 1.0e9, 10.0, 0.5, 0.0, 0, 0\n0\n"),
      block(kHss, "*RANDOM_FLOW_STRESS_VARIATION\n\"scatter\"\n1\nP, 1, 2.0, 1.0e-6, 0.5\n"),
  };
  for (const std::string& deck : decks) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + deck);
      const RunResult r = run_deck(route, deck);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
  }
}

}  // namespace
