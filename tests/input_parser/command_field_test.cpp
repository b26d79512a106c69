// Field splitting, numbers, ranges and typed field values of command data lines.

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "command_test_support.h"
#include "input_parser/command.h"

namespace input_parser {
namespace {

using testing::CommandTest;
using Fields = std::vector<std::string>;

// Tests the base Command functions that turn a data line into typed values. A line is split by
// splitLine, its texts are read by stringToNumber or getRange, and parseCommandPartsToVariants
// stores them by type name in a row of variants, adding id offsets from the include context. On
// failure the function returns the message and leaves the position in error_line and error_field.
// Most tests are tables of input and expected result, and the fixture's expression map decides
// which texts the evaluator can compute.
class FieldTest : public CommandTest {};

TEST_F(FieldTest, SplitLineTable) {
  auto cmd = make("TIME");
  struct Case {
    std::string line;
    std::vector<int> widths;
    Fields fields;
  };
  // Thirty characters against widths 8 and 16 show that text past column 24 is dropped. Once the
  // line has a comma the widths no longer count, so the second field keeps its full 22 characters.
  const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
  const Case cases[] = {
      {"1, \"a,b\", [2,3], f(4,5)", {}, {"1", "\"a,b\"", "[2,3]", "f(4,5)"}},
      {"a,,b", {}, {"a", "", "b"}},
      {",a", {}, {"", "a"}},
      {"a,", {}, {"a"}},
      {"a, ", {}, {"a", ""}},
      {"", {}, {}},
      {"  x  ", {}, {"x"}},
      {"\t7 ,\v\"q, r\"\f, (1, 2)\r", {}, {"7", "\"q, r\"", "(1, 2)"}},
      {"1, \"open, rest, here", {}, {"1", "\"open, rest, here"}},
      {"a]], b", {}, {"a]]", "b"}},
      {thirty, {8, 16}, {"abcdefgh", "ijklmnopqrstuvwx"}},
      {"abcdefgh,ijklmnopqrstuvwxyz0123", {8, 16}, {"abcdefgh", "ijklmnopqrstuvwxyz0123"}},
      {"  abc ", {8}, {"abc"}},
      {"12345678   1.5", {8, 16}, {"12345678", "   1.5"}},
  };
  // Commas within quotes, brackets or parentheses do not split, and an unclosed quote takes the
  // rest of the line. A comma at the very end adds no field, but one followed by a blank adds an
  // empty one.
  for (const Case& c : cases) {
    EXPECT_EQ(cmd->splitLine(c.line, c.widths), c.fields) << "line '" << c.line << "'";
  }
}

TEST_F(FieldTest, StringToNumber) {
  auto cmd = make("TIME");
  // The text starts with a readable 1, so getting 7 proves that a number is accepted only when it
  // spans the whole text. Anything else goes to the evaluator.
  services.expressions["1,5"] = 7.0;
  services.expressions["nanexpr"] = std::numeric_limits<double>::quiet_NaN();
  double v = -1.0;
  EXPECT_EQ(cmd->stringToNumber("0x10", v), (ParseResult{OK, ""}));
  EXPECT_EQ(v, 16.0);
  EXPECT_EQ(cmd->stringToNumber(" 2.5e1", v).first, OK);
  EXPECT_EQ(v, 25.0);
  EXPECT_EQ(cmd->stringToNumber("1,5", v).first, OK);
  EXPECT_EQ(v, 7.0);
  EXPECT_EQ(cmd->stringToNumber("", v), (ParseResult{ERROR, "Empty expression"}));
  // The output is written on failure too: NaN for an empty text, and 0 further down where
  // compiling fails. A caller cannot count on its old value surviving.
  EXPECT_TRUE(std::isnan(v));
  EXPECT_EQ(cmd->stringToNumber("nanexpr", v), (ParseResult{ERROR, "Not a number"}));
  EXPECT_EQ(cmd->stringToNumber("1e999", v),
            (ParseResult{ERROR, "Failed to compile expression: 1e999"}));
  EXPECT_EQ(v, 0.0);
}

// Plain numbers give the bits the library's reading gives, signed zero
// included; what is not a plain number is read as before.
TEST_F(FieldTest, PlainNumbersReadAsTheLibraryReadsThem) {
  auto cmd = make("TIME");
  // The list leans on limits: signed zeros, values next to the 32-bit range, 15 to 17 digits, and
  // powers around 1e22, the largest power of ten a double holds exactly.
  std::vector<std::string> texts = {
      "0", "-0", "+0", "7", "-7", "+12", "007", "2147483648", "-2147483649", "999999999999999",
      "-999999999999999", "1234567890123456", "98765432109876543", "-0000000000000001", "12.", "1e3", "0x1F",
      "0.1", "-0.0", ".5", "-.5", "+.25", "5.", "1.e5", "0.01", "3.14159265358979", "0.000000000000001",
      "123456789012345.6", "1e22", "1e23", "1e-22", "1e-23", "9.99999999999999e22", "1.5E-7", "2e+008", "2e0008",
      "7.0e-0", "1e309", "1e-400", "4.9e-324", "0.1e1", "1.7976931348623157e308"};
  // Random decimals of up to 17 digits, points anywhere, exponents to +-40.
  std::mt19937_64 random(7);
  for (int k = 0; k < 100000; ++k) {
    std::string t = k % 3 == 0 ? "-" : "";
    // The point may fall on any of digits + 2 places. The last two lie past the final digit, where
    // the loop writes none, so some texts are whole numbers.
    const int digits = 1 + static_cast<int>(random() % 17), point = static_cast<int>(random() % (digits + 2));
    for (int d = 0; d < digits; ++d) {
      if (d == point) t += '.';
      t += static_cast<char>('0' + random() % 10);
    }
    // Half of the texts get an exponent: 0 to 80 less 40 gives -40 to 40.
    if (k % 2 == 0) t += "e" + std::to_string(static_cast<int>(random() % 81) - 40);
    texts.push_back(t);
  }
  for (const std::string& text : texts) {
    double v = -1.0;
    char* end = nullptr;
    errno = 0;
    const double expected = std::strtod(text.c_str(), &end);
    // Texts the library does not take whole, or reports as out of range, such as 1e309, have no
    // value to compare with and are passed over.
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(expected)) continue;
    ASSERT_EQ(cmd->stringToNumber(text, v), (ParseResult{OK, ""})) << text;
    // Bytes are compared because -0.0 == 0.0 holds, so a lost sign would go unnoticed with an
    // ordinary comparison.
    ASSERT_EQ(std::memcmp(&v, &expected, sizeof v), 0) << text << ": " << v << " against " << expected;
  }
  // A sign without digits is no number, so it reaches the evaluator. "1 2" and "1e" must fail as a
  // whole instead of yielding the readable 1 in front.
  services.expressions["-"] = 3.0;
  double v = -1.0;
  EXPECT_EQ(cmd->stringToNumber("-", v).first, OK);
  EXPECT_EQ(v, 3.0);
  EXPECT_EQ(cmd->stringToNumber("1 2", v).first, ERROR);
  EXPECT_EQ(cmd->stringToNumber("1e", v).first, ERROR);
}

TEST_F(FieldTest, SecretInputIsNotEchoed) {
  // The first flag marks the input as secret. The message keeps its wording and the command name,
  // while the quoted input is replaced, in field errors and in parameter errors alike.
  UnitDisplayInfo secret{"", true, false};
  auto cmd = make("INITIAL_VELOCITY", {}, secret);
  std::vector<FieldValue> row{std::string(), std::int32_t{0}};
  IdList ids;
  ParseResult r = cmd->parseCommandPartsToVariants(row, ids, {"topsecret"}, {"entype", "enid"}, 0);
  EXPECT_EQ(r.second, "Invalid entity type (11): '<concealed>' names no entity kind in command *INITIAL_VELOCITY");
  r = cmd->parseCommandPartsToVariants(row, ids, {"P", "pw+1"}, {"entype", "enid"}, 0);
  EXPECT_EQ(r.second, "Failed to compile expression: <concealed> in command *INITIAL_VELOCITY");
  std::string name;
  double value = 0.0;
  std::unordered_map<std::string, double> lookup;
  EXPECT_EQ(cmd->processParameter("pw 5", name, value, lookup).second,
            "Invalid parameter line (missing '='): <concealed>");
}

TEST_F(FieldTest, GetRangeTable) {
  struct Case {
    const char* text;
    std::int32_t a, b;
  };
  // The pair (-1, -1) means no range. Negative numbers, inner blanks, an open end and values
  // beyond 32 bits all give it. The order is kept as written, so 10..2 returns (10, 2) and
  // swapping is left to the caller.
  const Case cases[] = {{"10..2", 10, 2},  {"7", 7, 7},      {"-1..3", -1, -1},
                        {"1 .. 3", -1, -1}, {"1..", -1, -1},  {"abc", -1, -1},
                        {"", -1, -1},       {"0..4", 0, 4},   {"99999999999", -1, -1},
                        {"2147483647", 2147483647, 2147483647}};
  for (const Case& c : cases) {
    EXPECT_EQ(Command::getRange(c.text), std::make_pair(c.a, c.b)) << "text '" << c.text << "'";
  }
}

// At most one of error, invalid_type and warning is set in a case. With none of them, the result
// must be OK and the stored value equal to expected.
struct TypedCase {
  const char* type;
  const char* text;
  FieldValue expected;  // or the error message when `error` is set
  const char* error;
  bool invalid_type = false;
  const char* warning = nullptr;
};

TEST_F(FieldTest, TypedFieldTable) {
  IncludeTransform ctx;
  // The offsets differ from kind to kind, so a value that took the wrong one is visible at once.
  ctx.nid_offset = 1000;
  ctx.eid_offset = 2000;
  ctx.pid_offset = 3000;
  ctx.mid_offset = 4000;
  ctx.gid_offset = 100;
  auto cmd = make("INITIAL_VELOCITY", ctx);
  services.expressions["2*3"] = 6.0;
  const std::string in = " in command *INITIAL_VELOCITY";
  // Halves round away from zero with a warning: 2.5 gives 3 and -2.5 gives -3. In a double field a
  // curve or function reference is stored as text holding the shifted id, 7 + 100 = "107", and of
  // two references the first counts. A node id of 0 still takes the offset and becomes 1000, while
  // -5 stays, and 12.5 is rounded before the offset, 13 + 1000 = 1013.
  const TypedCase cases[] = {
      {"int", "42", std::int32_t{42}, nullptr},
      {"int", "2*3", std::int32_t{6}, nullptr},
      {"int", "2.5", std::int32_t{3}, nullptr, false, "A fraction in a field of whole numbers is rounded to the nearest one (16958): field 1 = 2.5 became 3"},
      {"int", "-2.5", std::int32_t{-3}, nullptr, false, "A fraction in a field of whole numbers is rounded to the nearest one (16958): field 1 = -2.5 became -3"},
      {"int", "4.0", std::int32_t{4}, nullptr},
      {"int", "abc", {}, "Failed to compile expression: abc"},
      {"int", "3e9", {}, "Integer value is out of range"},
      {"double", "1.25", 1.25, nullptr},
      {"double", "2*3", 6.0, nullptr},
      {"double", "2*fcn( 7 )", std::string("107"), nullptr},
      {"double", "crv(7)", std::string("107"), nullptr},
      {"double", "fcn(1)+fcn(2)", std::string("101"), nullptr},
      {"double", "fcn()", {}, "Empty expression"},
      {"double", "mycrv", {}, nullptr, true},
      {"string", "  some text ", std::string("some text"), nullptr},
      {"parameter", "a = 1", std::string("a = 1"), nullptr},
      {"parameter", "a 1", {}, nullptr, true},
      {"entype", "ps", std::string("PS"), nullptr},
      {"entype", "xyz", {}, "Invalid entity type (11): 'XYZ' names no entity kind"},
      {"entype", "0", std::string("0"), nullptr},
      {"entype", "4", {}, "Invalid entity type (11): '4' names no entity kind"},
      {"entype", "100", {}, "Invalid entity type (11): '100' names no entity kind"},
      {"entype", "-11", {}, "Invalid entity type (11): '-11' names no entity kind"},
      {"entype", "11", {}, "Invalid entity type (11): '11' names no entity kind"},
      {"entype", "4.0", {}, "Invalid entity type (11): '4.0' names no entity kind"},
      {"entype", "99999999999", {}, "Invalid entity type (11): '99999999999' names no entity kind"},
      {"nid", "0", std::int32_t{1000}, nullptr},
      {"nid", "-5", std::int32_t{-5}, nullptr},
      {"nid", "12.5", std::int32_t{1013}, nullptr, false, "A fraction in a field of whole numbers is rounded to the nearest one (16958): field 1 = 12.5 became 13"},
      {"nid", "3e9", {}, "Integer value is out of range"},
      {"eid", "1", std::int32_t{2001}, nullptr},
      {"pid", "1", std::int32_t{3001}, nullptr},
      {"mid", "1", std::int32_t{4001}, nullptr},
      {"gid", "1", std::int32_t{101}, nullptr},
      // A negative id of the general kind (a geometry a set takes away)
      // takes the offset on its magnitude; a negative node id stays.
      {"gid", "-6", std::int32_t{-106}, nullptr},
      {"enid", "-6", std::int32_t{-106}, nullptr},
      {"coid", "1", std::int32_t{101}, nullptr},
      {"enid", "1", std::int32_t{101}, nullptr},
  };
  // Holds the wording for the types that have an invalid_type case. Another type with such a case
  // needs an entry, since at() throws for a missing key.
  const std::map<std::string, std::string> expected_word = {{"double", "number (double)"},
                                                            {"parameter", "parameter"}};
  for (const TypedCase& c : cases) {
    std::vector<FieldValue> row{Command::defaultValue(c.type)};
    IdList ids;
    // The command is shared by the whole table, so a position left by the preceding case could
    // otherwise pass for this one's.
    cmd->error_line = cmd->error_field = 0;
    ParseResult r = cmd->parseCommandPartsToVariants(row, ids, {c.text}, {c.type}, 4);
    std::string label = std::string(c.type) + " '" + c.text + "'";
    if (c.error) {
      EXPECT_EQ(r, (ParseResult{ERROR, c.error + in})) << label;
      EXPECT_EQ(cmd->error_line, 5) << label;
      EXPECT_EQ(cmd->error_field, 1) << label;
    } else if (c.invalid_type) {
      EXPECT_EQ(r, (ParseResult{ERROR, "Invalid type in command *INITIAL_VELOCITY, expected " +
                                           expected_word.at(c.type)}))
          << label;
    } else if (c.warning) {
      EXPECT_EQ(r, (ParseResult{WARNING, c.warning + in})) << label;
      // A warning does not stop the value from being stored, unlike an error.
      EXPECT_EQ(row[0], c.expected) << label;
      EXPECT_EQ(cmd->error_line, 5) << label;
    } else {
      EXPECT_EQ(r, (ParseResult{OK, ""})) << label;
      EXPECT_EQ(row[0], c.expected) << label;
    }
  }
}

TEST_F(FieldTest, EntityIdTakesTheOffsetOfTheLastToken) {
  IncludeTransform ctx;
  ctx.nid_offset = 1000;
  ctx.eid_offset = 2000;
  ctx.pid_offset = 3000;
  ctx.mid_offset = 4000;
  ctx.gid_offset = 100;
  auto cmd = make("INITIAL_VELOCITY", ctx);
  struct Case {
    const char* token;
    std::int32_t id;
  };
  // The id 5 gets its offset from the entity token before it, in either letter case: p gives 3005
  // and ps gives 105. "0" counts as node, and an empty token falls back to the general offset.
  const Case cases[] = {{"ps", 105}, {"p", 3005}, {"N", 1005}, {"0", 1005}, {"e", 2005},
                        {"M", 4005}, {"NS", 105}, {"", 105}};
  for (const Case& c : cases) {
    std::vector<FieldValue> row{std::string(), std::int32_t{0}};
    IdList ids;
    ASSERT_EQ(cmd->parseCommandPartsToVariants(row, ids, {c.token, "5"}, {"entype", "enid"}, 0)
                  .first,
              OK);
    EXPECT_EQ(std::get<std::int32_t>(row[1]), c.id) << "token '" << c.token << "'";
  }
  EXPECT_EQ(cmd->getFormatOffset("enid", "P"), 3000u);
  // Real numbers are not shifted themselves; this is the offset for the curve and function ids
  // that a double field may refer to, as in crv(7) becoming 107.
  EXPECT_EQ(cmd->getFormatOffset("double", ""), 100u);
  EXPECT_EQ(cmd->getFormatOffset("int", ""), 0u);
  EXPECT_EQ(cmd->getFormatOffset("string", ""), 0u);
}

TEST_F(FieldTest, EmptyAndMissingFieldsKeepDefaults) {
  auto cmd = make("TIME");
  std::vector<std::string> types{"int", "double", "string", "entype", "gid"};
  std::vector<FieldValue> row;
  for (const auto& t : types) row.push_back(Command::defaultValue(t));
  IdList ids;
  // Two texts meet five types. The empty and the blank one leave their defaults, and so do the
  // three types without a text.
  ASSERT_EQ(cmd->parseCommandPartsToVariants(row, ids, {"", " "}, types, 0).first, OK);
  EXPECT_EQ(row, (std::vector<FieldValue>{std::int32_t{0}, 0.0, std::string(), std::string(),
                                          std::int32_t{0}}));
}

TEST_F(FieldTest, FirstErrorStopsTheLine) {
  auto cmd = make("TIME");
  std::vector<FieldValue> row{0.0, 0.0, 0.0};
  IdList ids;
  ParseResult r = cmd->parseCommandPartsToVariants(row, ids, {"1", "bad", "3"},
                                                   {"double", "double", "double"}, 2);
  EXPECT_EQ(r, (ParseResult{ERROR, "Failed to compile expression: bad in command *TIME"}));
  // What was read before the error stays in the row and the field after it is not touched, so a
  // caller must not take a row from a failed line as complete.
  EXPECT_EQ(row, (std::vector<FieldValue>{1.0, 0.0, 0.0}));
  EXPECT_EQ(cmd->error_line, 3);
  EXPECT_EQ(cmd->error_field, 2);
}

TEST_F(FieldTest, PartIdLists) {
  IncludeTransform ctx;
  ctx.pid_offset = 100;
  auto part = make("PART", ctx);
  struct Case {
    const char* text;
    std::vector<std::int32_t> ids;
  };
  // The ids go to the list and not to the row. Ranges are put in ascending order, 3..1 giving 101
  // to 103, and an unreadable range is left out without an error while the rest of the bracket
  // still counts.
  const Case cases[] = {
      {"[3..1, 7]", {101, 102, 103, 107}},
      {"5", {105}},
      {"[1, 4, 10..12]", {101, 104, 110, 111, 112}},
      {"[1..x, 2]", {102}},
  };
  for (const Case& c : cases) {
    std::vector<FieldValue> row{std::int32_t{0}};
    IdList ids;
    ASSERT_EQ(part->parseCommandPartsToVariants(row, ids, {c.text}, {"pid"}, 0).first, OK)
        << c.text;
    std::vector<std::int32_t> got;
    for (const auto& [k, v] : ids) {
      // The key is the index of the field the id came from, 0 for the single field here.
      EXPECT_EQ(k, 0u);
      got.push_back(v);
    }
    EXPECT_EQ(got, c.ids) << c.text;
    EXPECT_EQ(row[0], FieldValue{std::int32_t{0}}) << c.text;
  }
  std::vector<FieldValue> row{std::int32_t{0}};
  IdList ids;
  // The ranges hold 60000 and 70000 ids, 130000 together.
  EXPECT_EQ(part->parseCommandPartsToVariants(row, ids, {"[1..60000, 70001..140000]"}, {"pid"}, 0),
            (ParseResult{ERROR, "Id range is too large in command *PART"}));
  // Outside PART a pid field is one id.
  auto other = make("REMAP");
  ids.clear();
  EXPECT_EQ(other->parseCommandPartsToVariants(row, ids, {"[1, 2]"}, {"pid"}, 0).first, ERROR);
}

TEST_F(FieldTest, ProcessParameter) {
  auto cmd = make("OBJECT");
  services.expressions["2*3"] = 6.0;
  std::string name;
  double value = -1.0;
  std::unordered_map<std::string, double> lookup;
  EXPECT_EQ(cmd->processParameter("a = 2*3", name, value, lookup), (ParseResult{OK, ""}));
  EXPECT_EQ(name, "a");
  EXPECT_EQ(value, 6.0);
  EXPECT_EQ(cmd->processParameter("b =  ", name, value, lookup), (ParseResult{OK, ""}));
  EXPECT_EQ(name, "b");
  // A blank value after the equals sign is accepted and leaves the output alone, so the 6 of the
  // preceding call remains although the name is now b.
  EXPECT_EQ(value, 6.0);
  EXPECT_EQ(cmd->processParameter("a 5", name, value, lookup),
            (ParseResult{ERROR, "Invalid parameter line (missing '='): a 5"}));
  // An empty text counts as no parameter and is accepted, whereas text without an equals sign is
  // an error.
  EXPECT_EQ(cmd->processParameter("", name, value, lookup), (ParseResult{OK, ""}));
}

TEST_F(FieldTest, AssignFromVariant) {
  std::int32_t a = 7, b = 7, c = 7;
  // A zero or an empty text means not given and keeps the target's default. The 2.4 is converted
  // to the target's type and becomes 2.
  Command::assignFromVariant({std::int32_t{0}, 2.4, std::string()}, a, b, c);
  EXPECT_EQ(std::make_tuple(a, b, c), std::make_tuple(7, 2, 7));

  std::string s = "keep";
  std::uint64_t u = 9;
  double d = 1.0, e = 1.0;
  // Texts are converted by their leading number, so "12abc" gives 12. "0" and "x" both come to
  // nothing usable and keep the default.
  Command::assignFromVariant({std::string("new"), std::string("12abc"), std::string("0"),
                              std::string("x")},
                             s, u, d, e);
  EXPECT_EQ(s, "new");
  EXPECT_EQ(u, 12u);
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(e, 1.0);
  double n = 1.0;
  std::int32_t only = 5;
  // NaN is not treated as a missing value and is assigned. A target beyond the end of the list
  // keeps its content.
  Command::assignFromVariant({std::numeric_limits<double>::quiet_NaN()}, n, only);
  EXPECT_TRUE(std::isnan(n));
  EXPECT_EQ(only, 5);
}

TEST_F(FieldTest, EvaluateLineAsNumber) {
  auto cmd = make("INCLUDE");
  services.expressions["2*3"] = 6.0;
  auto reals = cmd->evaluateLineAsNumber<double>("1.5, , 2*3, junk");
  ASSERT_EQ(reals.size(), 4u);
  EXPECT_EQ(reals[0], 1.5);
  // A gap becomes NaN but unreadable text becomes 0, so the two can be told apart in the result.
  EXPECT_TRUE(std::isnan(reals[1]));
  EXPECT_EQ(reals[2], 6.0);
  EXPECT_EQ(reals[3], 0.0);
  // The third column spans characters 17 to 24 and ends right after -3, so the .7 lies outside it.
  auto ints = cmd->evaluateLineAsNumber<std::int32_t>("       1       2      -3.7", {8, 8, 8});
  EXPECT_EQ(ints, (std::vector<std::int32_t>{1, 2, -3}));
}

TEST_F(FieldTest, VectorToLineAndListing) {
  struct Case {
    std::vector<double> row;
    const char* text;
  };
  // Whole values within the 32-bit range are written as integers and the others with six decimals.
  // So 2147483648, one above the range, gets decimals, 0.0000001 shows as 0.000000, and negative
  // zero loses its sign.
  const Case cases[] = {{{1, 2.5, 10000000000.0}, "1, 2.500000, 10000000000.000000"},
                        {{-2147483648.0}, "-2147483648"},
                        {{2147483648.0}, "2147483648.000000"},
                        {{0.0000001}, "0.000000"},
                        {{}, ""},
                        {{-0.0}, "0"},
                        {{std::numeric_limits<double>::infinity()}, "inf"}};
  for (const Case& c : cases) EXPECT_EQ(Command::vectorToLine(c.row), c.text);

  auto cmd = make("UNIT_SYSTEM");
  ::testing::internal::CaptureStdout();
  cmd->printCommandInfo();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // A row without values still prints its line end, which gives the blank line in the listing.
  cmd->numeric_rows = {{1, 2}, {}};
  ::testing::internal::CaptureStdout();
  cmd->printCommandInfo();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "1, 2\n\n");
}

TEST_F(FieldTest, BaseCommandMembersAndContext) {
  IncludeTransform ctx;
  ctx.nid_offset = 5;
  auto cmd = make("END", ctx, {"SI", true, false}, "a.k", 3);
  EXPECT_EQ(cmd->getNumLines(), 0);
  EXPECT_EQ(cmd->parse(), (ParseResult{OK, ""}));
  EXPECT_EQ(cmd->name, "END");
  EXPECT_EQ(cmd->src_file, "a.k");
  EXPECT_EQ(cmd->line, 3);
  EXPECT_EQ(cmd->unit_system, "SI");
  EXPECT_EQ(cmd->secret, 1);
  EXPECT_EQ(cmd->conceal, 0);
  EXPECT_EQ(cmd->properties.command_id, END);
  EXPECT_EQ(cmd->include_transform.nid_offset, 5u);
  // Lines are stored untouched, blanks included, because trimming is left to the code that parses
  // them.
  cmd->addLine("  raw line ");
  EXPECT_EQ(cmd->lines, std::vector<std::string>{"  raw line "});
  EXPECT_EQ(cmd->getNumLines(), 1);

  cmd->new_transform_data.nid_offset = 77;
  cmd->new_transform_data.scale = {2, 2, 2};
  cmd->new_transform_data.mode = 1;
  cmd->new_transform_data.transform.setTranslation(1, 0, 0);
  IncludeTransform t = cmd->getNewTransformData();
  // Placement, mode and transform are handed on, but the id offset of 77 is not: it comes back as
  // 0 and has to be taken from new_transform_data itself.
  EXPECT_EQ(t.nid_offset, 0u);
  EXPECT_EQ(t.gid_offset, 0u);
  EXPECT_EQ(t.scale.x, 2.0);
  EXPECT_EQ(t.mode, 1);
  EXPECT_EQ(t.length_scale, 1.0);
  EXPECT_EQ(t.transform.getMatrix()[0][3], 1.0);
  // An untouched command yields usable defaults, with unit axes and an identity in the transform's
  // last diagonal element.
  IncludeTransform fresh = make("END")->getNewTransformData();
  EXPECT_EQ(fresh.x_axis.x, 1.0);
  EXPECT_EQ(fresh.xy_vector.y, 1.0);
  EXPECT_EQ(fresh.transform.getMatrix()[3][3], 1.0);
}

}  // namespace
}  // namespace input_parser
