/*
 * Pins down the parsing helpers a reader of input decks relies on: entity type tokens, line
 * clean-up and command look-ahead, unit systems with their conversion factors, and the check for
 * numbers cut by fixed columns. The tests share no state and can run in any order. Expected values
 * are written out as literals, so a changed token, factor or fallback shows up here first.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "input_parser/entity_type.h"
#include "input_parser/fixed_columns.h"
#include "input_parser/line_processor.h"
#include "input_parser/units.h"

using namespace input_parser;

// Matching ignores case but is exact otherwise: a leading or inner blank, or an empty token, gives
// nullopt rather than a default. Several tokens may share a type, as "0" and "N" do, and the way
// back from ET_NODE yields "0".
TEST(EntityType, TokenTable) {
  struct Case {
    const char* token;
    std::optional<EntityType> want;
  } cases[] = {{"ns", ET_NODE_SET}, {"Ns", ET_NODE_SET}, {"NS", ET_NODE_SET}, {"all", ET_ALL},
               {"path", ET_PATH},   {"0", ET_NODE},      {"N", ET_NODE},      {" NS", std::nullopt},
               {"N S", std::nullopt}, {"", std::nullopt}, {"S", std::nullopt}, {"X", std::nullopt},
               {"cr", ET_CR},       {"sph", ET_SPH}};
  for (const auto& c : cases) EXPECT_EQ(parseEntityType(c.token), c.want) << "token '" << c.token << "'";
  auto all = entityTypeTokens();
  ASSERT_EQ(all.size(), 20u);
  EXPECT_EQ(all.front().first, "0");
  EXPECT_EQ(all.back().first, "PATH");
  EXPECT_EQ(all.back().second, -11);
  EXPECT_EQ(toEntityTypeToken(ET_CR), "CR");
  EXPECT_EQ(toEntityTypeToken(ET_NODE), "0");
  // A value outside the table maps to an empty string, not to an exception.
  EXPECT_EQ(toEntityTypeToken(static_cast<EntityType>(11)), "");
}

TEST(LineProcessor, CommentsAndDefaults) {
  EXPECT_EQ(LineProcessor::removeComment("1, 2  # note"), "1, 2");
  EXPECT_EQ(LineProcessor::removeComment("# note"), "");
  EXPECT_EQ(LineProcessor::removeComment("1, $2"), "1, $2");
  // The default replaces a blank line, whereas a line holding just a comment comes back empty, so
  // callers can tell the two apart.
  EXPECT_EQ(LineProcessor::processLine("   ", "0"), "0");
  EXPECT_EQ(LineProcessor::processLine("# c", "0"), "");
  EXPECT_EQ(LineProcessor::processLine("  5 # c", "0"), "  5");
  EXPECT_EQ(LineProcessor::trim(" \t \t"), "");
  EXPECT_EQ(LineProcessor::getFirstChar(LineProcessor::trim("\t ")), '\0');
  EXPECT_EQ(LineProcessor::getLastChar(""), '\0');
}

TEST(LineProcessor, EndOfCommandLookAhead) {
  using V = std::vector<std::string>;
  // The look-ahead passes over blank and # lines until it meets a keyword. A $ line is not a
  // comment here, so it counts as content and the command goes on.
  EXPECT_TRUE(LineProcessor::isEndOfCommand(V{"", "# c", "*NODE"}, 0));
  EXPECT_FALSE(LineProcessor::isEndOfCommand(V{"$ c", "*NODE"}, 0));
  EXPECT_TRUE(LineProcessor::isEndOfCommand(V{"~END_SECRET"}, 0));
  EXPECT_FALSE(LineProcessor::isEndOfCommand(V{"~end_secret more"}, 0));
  EXPECT_FALSE(LineProcessor::isEndOfCommand(V{"~end_if"}, 0));
  // An index one past the last line is allowed and gives false.
  EXPECT_FALSE(LineProcessor::isEndOfCommand(V{"*A"}, 1));
}

TEST(LineProcessor, RollBackAndCase) {
  using V = std::vector<std::string>;
  EXPECT_EQ(LineProcessor::rollBackLineNumber(V{"*A", "x"}, 0), 0);
  EXPECT_EQ(LineProcessor::rollBackLineNumber(V{"*A", "{ note }", "x"}, 3), 2);
  // Starting one past the end, the braced block at indices 1 to 3 is stepped over as a whole,
  // which lands on "*A" at 0.
  EXPECT_EQ(LineProcessor::rollBackLineNumber(V{"*A", "{", "x", "}"}, 4), 0);
  std::string l = "~IF [%Mode] == 1";
  LineProcessor::lowerFirstToken(l);
  EXPECT_EQ(l, "~if [%Mode] == 1");
  // A blank ends the first token but a tab does not, so the bracketed name is lowered here too.
  l = "~IF\t[%Mode]";
  LineProcessor::lowerFirstToken(l);
  EXPECT_EQ(l, "~if\t[%mode]");
}

TEST(Units, NamedSystemsAndFactors) {
  Units a("mm/ton/s", "");
  EXPECT_EQ(a.length, MILLIMETER);
  EXPECT_EQ(a.mass, TON);
  EXPECT_EQ(a.name, "MM/TON/S");
  EXPECT_EQ(a.temperatureName, "");
  // With an empty temperature the system supplies its own unit; a given one overrides it.
  EXPECT_EQ(Units("ips", "").temperature, FAHRENHEIT);
  EXPECT_EQ(Units("ips", "c").temperature, CELSIUS);
  Units k("MMGMS", "Kelvin");
  EXPECT_EQ(k.temperature, KELVIN);
  EXPECT_EQ(k.temperatureName, "KELVIN");
  // An unknown system drops the temperature argument as well: the name becomes "Kelvin", not the
  // "K" passed in.
  Units bad("MM/KG/S", "K");
  EXPECT_EQ(bad.name, "SI");
  EXPECT_EQ(bad.temperatureName, "Kelvin");
  Units si;
  EXPECT_TRUE(si.isValidUnitSystem("cmgs"));
  EXPECT_TRUE(si.isValidUnitSystem("CM/G/S"));
  EXPECT_TRUE(si.isValidUnitSystem("MM/MG/MS"));
  EXPECT_TRUE(si.isValidUnitSystem("m/kg/s"));
  EXPECT_FALSE(si.isValidUnitSystem("MM/KG/S"));
  EXPECT_FALSE(si.isValidUnitSystem(" SI"));
  EXPECT_TRUE(si.isValidTemperature("k"));
  EXPECT_FALSE(si.isValidTemperature("Kelvin"));
  EXPECT_FALSE(si.isValidTemperature(""));
  // The factor turns a value in the argument's unit into the object's own unit.
  EXPECT_DOUBLE_EQ(si.convertLengthFrom(MILLIMETER), 0.001);
  EXPECT_DOUBLE_EQ(si.convertLengthFrom(INCH), 0.0254);
  EXPECT_DOUBLE_EQ(Units("MMTONS", "").convertLengthFrom(METER), 1000.0);
  EXPECT_DOUBLE_EQ(Units("MMTONS", "").convertLengthFrom(INCH), 25.4);
  EXPECT_DOUBLE_EQ(si.convertMassFrom(POUND), 0.45359237);
  EXPECT_NEAR(Units("IPS", "").convertLengthFrom(MILLIMETER), 0.0393700787, 1e-10);
  EXPECT_NEAR(Units("IPS", "").convertTemperatureFrom(100, CELSIUS), 212.0, 1e-9);
  EXPECT_NEAR(Units("IPS", "").convertTemperatureFrom(212, FAHRENHEIT), 212.0, 1e-9);
  // Scale and offset both count: (-40 - 32) / 1.8 + 273.15 = 233.15.
  EXPECT_NEAR(si.convertTemperatureFrom(-40, FAHRENHEIT), 233.15, 1e-9);
  EXPECT_THROW(si.convertLengthFrom(static_cast<UnitSystemLength>(9)), std::out_of_range);
}

// Which field's number runs on into the next one when a line is cut into
// columns of ten: only unbroken text across a boundary that reads as one
// number; full fields side by side that do not, and blanks, pass.
TEST(FixedColumns, NumberAcrossColumns) {
  const std::vector<int> tens(4, 10);
  struct Case {
    const char* line;
    // Counted from 1, with 0 for no finding. The first line is cut into "0.00000799" and
    // "9999999999", so field 1 runs on.
    int field;
  } cases[] = {
      {"0.000007999999999999", 1},
      {"         1  2.000000000000001", 2},
      {"     1.5e3-1.2345e+7", 0},        // two numbers, the second signed
      {"1.00000e-61.00000e-9", 0},        // two exponents do not read as one number
      {"0.123456780.12345678", 0},        // two points
      {"         1         2", 0},
      {"       1.0       2.0 100000000000000", 3},
      {"abcdefghij1.0", 0},               // text before the boundary
      {"1.0       1.0D+00001", 0},
      {"       1.01.00000E+01", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(input_parser::numberAcrossColumns(c.line, tens), c.field) << c.line;
  // Past the last field nothing is cut: what is left there is the reader's to refuse.
  EXPECT_EQ(input_parser::numberAcrossColumns("       1.0       2.0 100000000000000", {10, 10, 10}), 0);
  // Widths may differ: field 2 spans 16 columns, but its blank and 20-character number need 21.
  EXPECT_EQ(input_parser::numberAcrossColumns("       2 10.00000000000000001             0.0", {8, 16, 16, 16}), 2);
}
