// Counts, indices and flags take whole numbers on both deck routes, whether
// the route keeps the field as an integer or as a real: a fraction stops at
// its line and field with the value and the range (it was rounded or taken
// as it stood in silence: 2.5 divisions of a box made 3), and the same
// number written as a real (3.0) is taken as the whole number it is.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/deck_run.h"

namespace {

const char* const kHead = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6\n*OUTPUT\n1.0e-6, 1.0e-7, 0, 0\n";

// A small model of boxes with the command of the field.
struct Case {
  const char* label;
  const char* commands;  // the line of the field starts with ">", the field is "@"
  int field;
  const char* name;      // the field's short name
  const char* fraction;  // refused
  const char* whole;     // taken
  const char* allowed;   // the range the message shows
  const char* taken;     // what the run report shows of the whole value
};

const Case kCases[] = {
    // An integer field the keyword route keeps as a real.
    {"box divisions",
     "*COMPONENT_BOX\n>1, 1, @, 2, 1\n0.0, 0.0, 0.0, 0.3, 0.2, 0.1\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n"
     "*PART\n1, 1\n",
     3, "nx", "2.5", "3.0", "an integer in [-2147483648, 10000000]", "Number of elements          6\n"},
    // An integer flag of the contact that the keyword route keeps as a real.
    {"friction heat of a contact",
     "*COMPONENT_BOX\n1, 1, 2, 2, 1\n0.0, 0.0, 0.0, 0.2, 0.2, 0.1\n*COMPONENT_BOX\n2, 2, 2, 2, 1\n"
     "0.0, 0.0, 0.1001, 0.2, 0.2, 0.2\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*PART\n2, 1\n"
     "*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n>0, 0, 0, 0.0, 0, 0, 0.0, @\n",
     8, "friction heat", "0.5", "1.0", "an integer in [0, 2147483647]", "Friction work to heat       yes\n"},
    // A count that both routes keep as a real.
    {"relaxation base of linear mass scaling",
     "*COMPONENT_BOX\n1, 1, 2, 2, 1\n0.0, 0.0, 0.0, 0.2, 0.2, 0.1\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n"
     "*PART\n1, 1\n*SMS_LINEAR\n7\n>P, 1, 2.0, @, 0.1, 0.1, 0.05\n1, 2, 0\n0, 1, 0\n0, 0, 1\n",
     4, "relaxation base", "4.5", "4.0", "a whole number in [0, 3.4e38]", ""},
};

// The deck of a case with its field written as `value`, and the deck line
// of the field.
std::string deck(const Case& c, const std::string& value, int& line) {
  std::string text = std::string(kHead) + c.commands + "*END\n";
  const size_t mark = text.find('>');
  line = 1;
  for (size_t i = 0; i < mark; ++i) line += text[i] == '\n';
  text.erase(mark, 1);
  return text.replace(text.find('@'), 1, value);
}

class WholeNumberRun : public DeckRunTest {};

TEST_F(WholeNumberRun, AFractionStopsAtItsFieldAndAWholeRealIsTaken) {
  for (const Route& route : kRoutes)
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.label);
      int line = 0;
      const RunResult refused = run_deck(route, deck(c, c.fraction, line));
      EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
      const std::string said = refused.out + refused.err;
      expect_in(said, "at line " + std::to_string(line) + "," + std::to_string(c.field) + " in file deck.k");
      expect_in(said, "Value outside the range of its field");
      expect_in(said, "field " + std::to_string(c.field) + " (" + c.name + ") = " + c.fraction + "; allowed: " +
                          c.allowed);
      const RunResult taken = run_deck(route, deck(c, c.whole, line));
      EXPECT_EQ(taken.status, 0) << taken.out << taken.err;
      if (c.taken[0] != '\0') expect_in(out_file("korvane.info"), c.taken);
    }
}

}  // namespace
