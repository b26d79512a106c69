// Field facts: the table against the keyword catalogue, and the checker's
// verdicts at the edges of the ranges it reads.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "input_parser/keyword_catalogue.h"
#include "input_parser/keyword_fields.h"
#include "solver/report/fixed_text.h"
#include "solver/report/messages.h"

namespace input_parser {
namespace {

// Families whose card readers in solver/materials/cards check their fields
// and whose rows are still to come.
const std::set<std::string> kFamiliesLeft = {"MAT_", "EOS_", "PROP_DAMAGE_", "MAT_OBJECT"};

bool numericWord(const std::string& w) {
  return w == "int" || w == "double" || w == "nid" || w == "eid" || w == "pid" || w == "mid" || w == "gid" ||
         w == "coid" || w == "enid";
}

TEST(FieldFacts, EveryNumericFieldOfTheCatalogueHasOneRowOfItsType) {
  const CommandList catalogue;
  std::set<std::string> expected;
  for (int id = 0; id < numCommands; ++id) {
    const std::string keyword = commandIdToString(id);
    if (kFamiliesLeft.count(keyword)) continue;
    // A family stem is read through one of its members.
    static const std::map<std::string, std::string> kMember = {
        {"ELEMENT_", "ELEMENT_SOLID"}, {"MERGE_FAILURE_", "MERGE_FAILURE_BOLT"}, {"SET_", "SET_NODE"}};
    const auto member = kMember.find(keyword);
    const CommandProperties p = catalogue.getProperties(member == kMember.end() ? keyword : member->second);
    ASSERT_EQ(p.command_id, id) << keyword;
    for (std::size_t line = 0; line < p.structure.size(); ++line)
      for (std::size_t field = 0; field < p.structure[line].size(); ++field) {
        const std::string& word = p.structure[line][field];
        if (!numericWord(word)) continue;
        const auto l = static_cast<std::int32_t>(line + 1), f = static_cast<std::int32_t>(field + 1);
        expected.insert(keyword + " " + std::to_string(l) + "," + std::to_string(f));
        const FieldFacts* facts = findFieldFacts(keyword, l, f);
        ASSERT_NE(facts, nullptr) << "no row for *" << keyword << " line " << l << " field " << f;
        EXPECT_EQ(std::string(facts->keyword), keyword);
        EXPECT_EQ(std::string(facts->type), word) << "*" << keyword << " line " << l << " field " << f;
      }
  }
  std::set<std::string> rows;
  std::map<std::string, std::string> members;  // member with rows of its own, its stem
  for (const FieldFacts& f : fieldFactsTable()) {
    const std::string position = " " + std::to_string(f.line) + "," + std::to_string(f.field);
    const std::string key = std::string(f.keyword) + position;
    EXPECT_TRUE(rows.insert(key).second) << "two rows for " << key;
    if (expected.count(key)) continue;
    // A family whose rows are still to come may have rows for some fields:
    // each names a numeric field of its members (of the command itself when
    // it is no stem) with its type.
    if (kFamiliesLeft.count(f.keyword)) {
      const std::string keyword = f.keyword;
      const std::vector<std::string> members =
          keyword == "MAT_" ? std::vector<std::string>{"MAT_ELASTIC", "MAT_JC", "MAT_TRIP", "MAT_USER_1"}
                            : std::vector<std::string>{keyword};
      for (const std::string& member : members) {
        const CommandProperties p = catalogue.getProperties(member);
        ASSERT_GE(p.structure.size(), static_cast<std::size_t>(f.line)) << key << " in *" << member;
        const auto& line = p.structure[static_cast<std::size_t>(f.line) - 1];
        ASSERT_GE(line.size(), static_cast<std::size_t>(f.field)) << key << " in *" << member;
        EXPECT_EQ(line[static_cast<std::size_t>(f.field) - 1], std::string(f.type)) << key << " in *" << member;
        EXPECT_EQ(findFieldFacts(member, f.line, f.field), &f) << key << " in *" << member;
      }
      continue;
    }
    // A member of a family may have rows of its own, for the fields of its
    // stem: the member must be one the catalogue knows, the type the stem's.
    const std::string keyword = f.keyword;
    std::string stem;
    for (std::size_t n = keyword.size() - 1; n > 0 && stem.empty(); --n)
      if (keyword[n - 1] == '_' && expected.count(keyword.substr(0, n) + position)) stem = keyword.substr(0, n);
    ASSERT_FALSE(stem.empty()) << "row without a catalogue field: " << key;
    EXPECT_EQ(commandIdToString(catalogue.getProperties(keyword).command_id), stem) << key << ": no member of " << stem;
    const FieldFacts* of_stem = findFieldFacts(stem, f.line, f.field);
    ASSERT_NE(of_stem, nullptr) << key;
    EXPECT_EQ(std::string(f.type), of_stem->type) << key;
    EXPECT_EQ(findFieldFacts(keyword, f.line, f.field), &f) << key;
    members[keyword] = stem;
  }
  // A member with rows of its own has one for every field of its stem.
  for (const auto& [member, stem] : members) {
    for (const std::string& key : expected) {
      if (key.rfind(stem + " ", 0) != 0) continue;
      EXPECT_TRUE(rows.count(member + key.substr(stem.size()))) << member << ": no row for" << key.substr(stem.size());
    }
  }
}

TEST(FieldFacts, EveryRowReadsAndItsDefaultIsAllowed) {
  for (const FieldFacts& f : fieldFactsTable()) {
    const std::string key = std::string(f.keyword) + " " + std::to_string(f.line) + "," + std::to_string(f.field);
    EXPECT_TRUE(validRangeText(f.range)) << key << ": " << f.range;
    EXPECT_NE(std::string(f.name), "") << key;
    EXPECT_NE(std::string(f.unit), "") << key;
    // A default is a value the field allows (a 0 that selects another value
    // included), or "none" for a field a user must give.
    if (std::string(f.fallback) == "none") continue;
    char* end = nullptr;
    const double d = std::strtod(f.fallback, &end);
    ASSERT_TRUE(end != f.fallback && *end == '\0') << key << ": default " << f.fallback;
    EXPECT_TRUE(fieldValueAllowed(&f, false, d)) << key << ": default " << f.fallback << " outside " << f.range;
  }
}

TEST(FieldFacts, TheMessageIsTheCataloguesNumberedOne) {
  EXPECT_EQ(std::string(korvane::message_text(kFieldRangeMessage)).substr(1, std::string(kFieldRangeText).size()),
            kFieldRangeText);
  EXPECT_EQ(std::string(korvane::trim(korvane::message_text(kUnknownKindMessage))), kUnknownKindText);
}

TEST(FieldFacts, RangesTakeTheirEdgesAsWritten) {
  const FieldFacts closed{"X", 1, 1, "double", "a", "none", "0", "[0, 1]", ""};
  const FieldFacts open{"X", 1, 2, "double", "b", "none", "0.5", "(0, 1)", ""};
  const FieldFacts codes{"X", 1, 3, "int", "c", "none", "0", "{0, 1, 2, 3}", ""};
  const FieldFacts joined{"X", 1, 4, "double", "d", "none", "0", "{0} or [1, inf)", ""};
  const FieldFacts any{"X", 1, 5, "double", "e", "none", "0", "any", ""};
  const FieldFacts whole{"X", 1, 6, "int", "f", "none", "0", "any", ""};
  const FieldFacts wide{"X", 1, 7, "double", "g", "none", "0", "double", ""};
  const FieldFacts count{"X", 1, 8, "double", "n", "none", "0", "whole [0, inf)", ""};
  const FieldFacts counted{"X", 1, 9, "int", "nx", "none", "none", "whole (-inf, 10] checked by the command", ""};
  const FieldFacts flag{"X", 1, 10, "double", "flag", "none", "0", "whole", ""};
  struct Case {
    const FieldFacts* facts;
    bool integer;
    double value;
    bool allowed;
  } cases[] = {
      {&closed, false, 0.0, true},     {&closed, false, 1.0, true},      {&closed, false, -1e-300, false},
      {&closed, false, 1.0000001, false}, {&open, false, 0.0, false},    {&open, false, 1.0, false},
      {&open, false, 0.5, true},       {&codes, true, 3.0, true},        {&codes, true, 7.0, false},
      {&codes, true, -1.0, false},     {&codes, true, 2.4, true},        {&joined, false, 0.0, true},
      {&joined, false, 0.5, false},    {&joined, false, 3e38, true},     {&joined, false, 1e300, false},
      {&any, false, -3.4e38, true},    {&any, false, 1e300, false},      {&any, false, NAN, false},
      {&any, false, INFINITY, false},  {&any, false, 2147483648.0, true}, {&whole, true, 2147483648.0, false}, {&wide, false, 1e300, true},
      {&wide, false, INFINITY, false},
      {&whole, true, -2147483648.0, true}, {&whole, true, NAN, false},   {nullptr, false, 1e39, true}, {nullptr, false, NAN, false},
      {nullptr, true, 2147483647.0, true}, {nullptr, true, -2147483649.0, false},
      // A magnitude the single-precision store keeps as 0 is no value of a
      // real field, whatever its range; 0 itself and the smallest kept one are.
      {&any, false, 1e-300, false},    {&any, false, -1e-39, false},      {&any, false, 1.2e-38, true},
      {&any, false, -0.0, true},       {&open, false, 1e-39, false},      {&joined, false, 1e-300, false},
      {&wide, false, 1e-300, true},    {&codes, true, 1e-300, true},
      // A count, an index or a flag takes no fraction, whether the route
      // reads it as an integer (which would round it) or as a real.
      {&count, false, 3.0, true},      {&count, false, 2.5, false},      {&count, false, -1.0, false},
      {&count, false, 1e300, false},   {&count, false, 1e-300, false},   {&counted, true, 2.5, false},
      {&counted, false, 2.5, false},   {&counted, true, 2.0, true},      {&counted, true, 11.0, true},
      {&flag, false, -7.0, true},      {&flag, false, 0.5, false},       {&flag, false, 3.5e38, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fieldValueAllowed(c.facts, c.integer, c.value), c.allowed)
        << (c.facts ? c.facts->range : "no facts") << " value " << c.value;
}

TEST(FieldFacts, TheDetailNamesFieldValueAndRange) {
  const FieldFacts* mass = findFieldFacts("ADD_MASS", 1, 4);
  ASSERT_NE(mass, nullptr);
  EXPECT_EQ(fieldRangeDetail(mass, 4, false, " -1.0 ", false), "field 4 (mass) = -1.0; allowed: [0, 3.4e38]");
  EXPECT_EQ(fieldRangeDetail(mass, 4, false, "-1.0", true), "field 4 (mass) = <concealed>; allowed: [0, 3.4e38]");
  EXPECT_EQ(fieldRangeDetail(mass, 4, false, "1e-300", false),
            "field 4 (mass) = 1e-300; allowed: [0, 3.4e38]; a value other than 0 is at least 1.2e-38 in size");
  EXPECT_EQ(fieldRangeDetail(mass, 4, false, "1e-300", true), "field 4 (mass) = <concealed>; allowed: [0, 3.4e38]");
  const auto fault = checkFieldValue("ADD_MASS", 1, 5, true, 7.0, "7", false);
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->message, kFieldRangeMessage);
  EXPECT_EQ(fault->detail, "field 5 (distribution) = 7; allowed: an integer in {0, 1, 2, 3}");
  EXPECT_FALSE(checkFieldValue("ADD_MASS", 1, 5, true, 3.0, "3", false));
  // A family member takes the rows of its stem unless it has its own, another spelling those of
  // its command, a keyword the keyword route matches by its start those of
  // the command; a keyword without rows is left to its reader's own checks.
  EXPECT_EQ(findFieldFacts("MERGE_FAILURE_ANY", 1, 2), findFieldFacts("MERGE_FAILURE_", 1, 2));
  EXPECT_EQ(std::string(findFieldFacts("MERGE_FAILURE_BOLT", 1, 2)->name), "Nf");
  EXPECT_EQ(findFieldFacts("ACTIVATE_ELEMENT", 1, 4), findFieldFacts("ACTIVATE_ELEMENTS", 1, 4));
  EXPECT_EQ(findFieldFacts("LOAD_GRAVITY_PART", 1, 5), findFieldFacts("LOAD_GRAVITY", 1, 5));
  EXPECT_FALSE(checkFieldValue("NO_SUCH_COMMAND", 1, 2, false, INFINITY, "inf", false));
  EXPECT_FALSE(checkFieldValue("NODE", 1, 2, false, INFINITY, "inf", false));
  // A field that is not line of a row of a command with rows: a number.
  const auto beyond = checkFieldValue("ADD_MASS", 1, 9, false, INFINITY, "inf", false);
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->detail, "field 9 = inf; allowed: a finite number");
}

TEST(FieldFacts, UnusedFieldsAndRangesTheCommandChecksHaveTheirOwnMessages) {
  // A value in a field no model reads is taken with the warning that says
  // so; one the store cannot keep is refused as in any field.
  const auto unused = checkFieldValue("CFD_PARTICLE_INTERACTION", 2, 3, false, 1.0, "1.0", false);
  ASSERT_TRUE(unused);
  EXPECT_TRUE(unused->warning);
  EXPECT_EQ(unused->message, kUnusedFieldMessage);
  EXPECT_EQ(std::string(korvane::message_text(kUnusedFieldMessage)).substr(1, std::string(kUnusedFieldText).size()),
            kUnusedFieldText);
  EXPECT_EQ(unused->detail, "field 3 (unused) = 1.0");
  EXPECT_EQ(checkFieldValue("CFD_PARTICLE_INTERACTION", 2, 3, false, 1.0, "1.0", true)->detail, "field 3 (unused) = <concealed>");
  EXPECT_FALSE(checkFieldValue("CFD_PARTICLE_INTERACTION", 2, 3, false, 0.0, "0", false));
  for (const double v : {1e300, static_cast<double>(INFINITY)}) {
    const auto kept = checkFieldValue("CFD_PARTICLE_INTERACTION", 2, 3, false, v, "1e300", false);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->warning) << v;
    EXPECT_EQ(kept->message, kFieldRangeMessage) << v;
  }
  // A field no model reads whose command names a value itself is left to it.
  EXPECT_FALSE(checkFieldValue("SMS_CLUSTER", 1, 7, false, 1.0, "1.0", false));
  // A range the command checks with its own message lets the value through
  // when it is a number the field can keep.
  const FieldFacts law{"X", 1, 1, "double", "xin", "none", "none", "(0, 1) checked by the command", ""};
  EXPECT_TRUE(rangeCheckedByCommand(law.range));
  EXPECT_TRUE(validRangeText(law.range));
  EXPECT_TRUE(fieldValueAllowed(&law, false, 1.0));
  EXPECT_FALSE(fieldValueAllowed(&law, false, INFINITY));
  EXPECT_FALSE(fieldValueAllowed(&law, false, 1e300));
  EXPECT_EQ(allowedText(&law, false), "(0, 1)");
  // The stated range still says which values the command takes.
  EXPECT_TRUE(fieldValueInStatedRange(&law, false, 0.5));
  EXPECT_FALSE(fieldValueInStatedRange(&law, false, 1.0));
  EXPECT_FALSE(fieldValueInStatedRange(&law, false, NAN));
  const FieldFacts spare{"X", 1, 2, "double", "spare", "none", "0", "unused checked by the command", ""};
  EXPECT_TRUE(fieldValueAllowed(&spare, false, 3.0));
  EXPECT_TRUE(fieldValueInStatedRange(&spare, false, 0.0));
  EXPECT_FALSE(fieldValueInStatedRange(&spare, false, 3.0));
}

TEST(FieldFacts, WholeNumberRangesReadAndSayWhatTheyTake) {
  struct Case {
    const char* type;
    const char* range;
    bool valid;
    const char* allowed;  // as the message shows it; nullptr: not valid
  } cases[] = {
      {"double", "whole", true, "a whole number from -3.4e38 to 3.4e38"},
      {"double", "whole [0, inf)", true, "a whole number in [0, 3.4e38]"},
      {"double", "whole {0, 1} checked by the command", true, "a whole number in {0, 1}"},
      {"int", "whole (-inf, 10000000] checked by the command", true, "an integer in [-2147483648, 10000000]"},
      {"int", "whole", true, "an integer from -2147483648 to 2147483647"},
      {"double", "whole double", false, nullptr},
      {"double", "whole unused", false, nullptr},
      {"double", "wholesale", false, nullptr},
      {"double", "whole [0, 1", false, nullptr},
  };
  for (const Case& c : cases) {
    const FieldFacts f{"X", 1, 1, c.type, "n", "none", "0", c.range, ""};
    EXPECT_EQ(validRangeText(c.range), c.valid) << c.range;
    if (c.allowed) {
      EXPECT_EQ(allowedText(&f, false), c.allowed) << c.range;
    }
  }
  // A row of the table: the box's divisions, named with the fraction as written.
  const auto fault = checkFieldValue("COMPONENT_BOX", 1, 3, false, 2.5, "2.5", false);
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->message, kFieldRangeMessage);
  EXPECT_EQ(fault->detail, "field 3 (nx) = 2.5; allowed: an integer in [-2147483648, 10000000]");
  EXPECT_FALSE(checkFieldValue("COMPONENT_BOX", 1, 3, false, 3.0, "3.0", false));
  EXPECT_FALSE(checkFieldValue("COMPONENT_BOX", 1, 3, true, 3.0, "3", false));
}

}  // namespace
}  // namespace input_parser
