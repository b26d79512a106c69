// Keyword catalogue: ids, lookup, entries and their line structures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "input_parser/command_factory.h"
#include "input_parser/command_generic.h"
#include "input_parser/keyword_catalogue.h"
#include "input_parser/keyword_fields.h"
#include "command_test_support.h"
#include "solver/deck/keyword_table.inc"

namespace input_parser {
namespace {

// Alphabetical, a longer name before its shorter stem.
bool catalogueBefore(const std::string& a, const std::string& b) {
  // Bytes are compared as unsigned, so the order does not depend on the sign of char. When one
  // name is the start of the other, the longer one comes first: MAT_OBJECT before MAT_,
  // MERGE_FAILURE_ before MERGE. Equal names give false both ways.
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t k = 0; k < n; ++k) {
    if (a[k] != b[k]) return static_cast<unsigned char>(a[k]) < static_cast<unsigned char>(b[k]);
  }
  return a.size() > b.size();
}

// Comparing neighbours is enough, as the order is transitive, and a name listed twice fails too
// because equal names are not before each other. The fixed ids below catch a shift that keeps the
// order, such as a keyword added in the middle.
TEST(KeywordCatalogue, IdsRunInAlphabeticalOrder) {
  for (int id = 0; id + 1 < numCommands; ++id) {
    EXPECT_TRUE(catalogueBefore(commandIdToString(id), commandIdToString(id + 1)))
        << "id " << id << " " << commandIdToString(id) << " sorts after id " << id + 1 << " "
        << commandIdToString(id + 1);
  }
  EXPECT_EQ(commandIdToString(0), "ACTIVATE_ELEMENTS");
  EXPECT_EQ(commandIdToString(245), "WELD");
  // The count has a name of its own right after the last keyword, so 247 is the first id above the
  // range that falls back to UNKNOWN_COMMAND.
  EXPECT_EQ(commandIdToString(246), "numCommands");
  // The keyword is spelled with a hyphen, which the constant CHANGE_P_ORDER cannot carry.
  EXPECT_EQ(commandIdToString(22), "CHANGE_P-ORDER");
  EXPECT_EQ(commandIdToString(-1), "UNKNOWN_COMMAND");
  EXPECT_EQ(commandIdToString(247), "UNKNOWN_COMMAND");
  EXPECT_EQ(commandIdToString(WELD), "WELD");
}

// Goes from id to name and back to the id. It fails if a keyword with an entry of its own, such as
// MAT_OBJECT, is taken for a member of its family MAT_.
TEST(KeywordCatalogue, EveryExactKeywordFindsItsOwnId) {
  CommandList list;
  for (int id = 0; id < numCommands; ++id) {
    std::string name = commandIdToString(id);
    if (name.back() == '_') continue;  // family stems alone are unknown
    EXPECT_EQ(list.getProperties(name).command_id, id) << name;
  }
}

// A keyword as handed to the lookup, without the leading star, and the id expected for it, -1 for
// an unknown one.
struct LookupCase {
  const char* name;
  std::int32_t id;
};

TEST(KeywordCatalogue, LookupTable) {
  // Known members of a family give the stem's id (MAT_METAL gives MAT_), while a bare stem or an
  // unlisted member (MAT_STEEL) gives -1. An exact entry wins over its family, as ELEMENT_REBAR
  // does. Case counts, a leading star is not stripped, and neither a shortened name (WEL) nor a
  // lengthened one (WELDS) matches.
  const LookupCase cases[] = {
      {"", -1}, {"*MAT_METAL", -1}, {"MAT_METAL", MAT_}, {"MAT_", -1}, {"MAT_STEEL", -1},
      {"MAT_OBJECT", MAT_OBJECT}, {"mat_metal", -1}, {"add_mass", -1}, {"ADD_MASS", ADD_MASS},
      {"ELEMENT_LPRISM", ELEMENT_}, {"ELEMENT_SOLID", ELEMENT_}, {"ELEMENT_REBAR", ELEMENT_REBAR}, {"ELEMENT_", -1},
      {"SET_GEOMETRY", SET_}, {"SET_", -1}, {"SET_NODES", -1}, {"PROP_DAMAGE_ADIABATIC_SHEAR_BAND", PROP_DAMAGE_}, {"GEOMETRY_PLANE", GEOMETRY_PLANE}, {"GEOMETRY_COMBINE", GEOMETRY_COMBINE}, {"COORDINATE_SYSTEM_POINT", COORDINATE_SYSTEM_POINT}, {"COORDINATE_SYSTEM_VECTOR", COORDINATE_SYSTEM_VECTOR}, {"PROP_DAMAGE_ZEL_ISO", PROP_DAMAGE_},
      {"PROP_DAMAGE_", -1}, {"MERGE_FAILURE_COHESIVE", MERGE_FAILURE_}, {"MERGE", MERGE}, {"EOS_GENERIC", EOS_},
      {"HELLO", -1}, {"JOINT", -1}, {"KEYWORD", -1}, {"QUIT", -1}, {"XYZ", -1}, {"YIELD", -1},
      {"ZONE", -1}, {"_MAT", -1}, {"1MAT", -1}, {"MAT_USER_8", MAT_}, {"MAT_ZA", MAT_},
      {"CHANGE_P-ORDER", CHANGE_P_ORDER}, {"FUNCTION_DISCRETIZE", FUNCTION_DISCRETIZE}, {"FUNCTION", FUNCTION}, {"INITIAL_DAMAGE_FUNCTION", INITIAL_DAMAGE_FUNCTION}, {"INITIAL_YIELD_STRESS_RANDOM", INITIAL_YIELD_STRESS_RANDOM}, {"WELD", WELD}, {"WELDS", -1}, {"WEL", -1},
  };
  CommandList list;
  for (const LookupCase& c : cases) {
    EXPECT_EQ(list.getProperties(c.name).command_id, c.id) << "keyword '" << c.name << "'";
  }
}

TEST(KeywordCatalogue, EntriesKeepTheirInvariants) {
  CommandList list;
  int without_structure = 0;
  for (int id = 0; id < numCommands; ++id) {
    std::string name = commandIdToString(id);
    if (name.back() == '_') {
      // A bare stem is unknown to the lookup, so one member stands for each family. A new family
      // needs a line here, since at() throws for a missing stem.
      static const std::map<std::string, std::string> member = {
          {"ELEMENT_", "ELEMENT_SOLID"}, {"EOS_", "EOS_TAIT"},     {"MAT_", "MAT_METAL"},
          {"MERGE_FAILURE_", "MERGE_FAILURE_BOLT"}, {"PROP_DAMAGE_", "PROP_DAMAGE_HC"},
          {"SET_", "SET_NODE"}};
      name = member.at(name);
    }
    CommandProperties p = list.getProperties(name);
    ASSERT_EQ(p.command_id, id) << name;
    if (p.structure.empty()) ++without_structure;
    // A positive line_count means a fixed number of lines with one structure each and no
    // repetition. With a count of 0 the line at last_structure_index repeats, so that index must
    // fall inside the structure list, unless the list is empty.
    if (p.line_count > 0) {
      EXPECT_EQ(p.last_structure_index, kNoRepetition) << name;
      EXPECT_EQ(p.structure.size(), static_cast<std::size_t>(p.line_count)) << name;
    } else if (!p.structure.empty()) {
      EXPECT_LT(p.last_structure_index, static_cast<std::int32_t>(p.structure.size())) << name;
    }
    // The optional id line is the first structure and holds a single coid field, so it is part of
    // line_count where that is positive.
    if (p.optional_id_line == 1) {
      ASSERT_FALSE(p.structure.empty()) << name;
      EXPECT_EQ(p.structure[0], std::vector<std::string>{"coid"}) << name;
    }
    // The next index is where setStructure will append, so it has to equal the number of lines
    // already set.
    EXPECT_EQ(p.next_structure_index, static_cast<std::int32_t>(p.structure.size())) << name;
    for (std::size_t l = 0; l < p.structure.size(); ++l) {
      for (std::size_t f = 0; f < p.structure[l].size(); ++f) {
        const std::string& w = p.structure[l][f];
        // "function" is a valid type word that setStructure accepts, but no catalogue entry may
        // use it.
        EXPECT_TRUE(isTypeWord(w) && w != "function") << name << " line " << l << ": " << w;
        bool is_id = w == "gid" || w == "coid";
        // id_fields holds zero-based pairs of line and field. The comparison works both ways: each
        // gid or coid must be listed, and no other word, such as mid or enid, may be.
        EXPECT_EQ(p.id_fields.count({static_cast<int>(l), static_cast<int>(f)}) == 1, is_id)
            << name << " line " << l << " field " << f;
      }
    }
  }
  // An entry added without a line structure, or one that gains its structure, changes this number.
  EXPECT_EQ(without_structure, 9);
}

// Every material keyword that the keyword route reads is a keyword of the deck
// reader too, with eight lines of eight fields; fields 5 to 7 of line 1 are ids
// only for the types that take a damage, thermal or equation-of-state card there.
TEST(KeywordCatalogue, EveryMaterialKeywordOfTheKeywordRouteIsKnown) {
  struct Material {
    const char* name;
    int type;
  };
  // The macro's initialisers fill Material in member order, so the struct has to match their
  // layout. The loop reads only the name.
  const Material materials[] = {KW_MATERIALS};
  CommandList list;
  for (const Material& m : materials) {
    const CommandProperties p = list.getProperties(m.name);
    ASSERT_EQ(p.command_id, MAT_) << m.name;
    EXPECT_EQ(p.line_count, 8) << m.name;
    ASSERT_EQ(p.structure.size(), 8u) << m.name;
    EXPECT_EQ(p.structure[0].size(), 8u) << m.name;
    EXPECT_EQ(p.structure[0][0], "mid") << m.name;
    EXPECT_EQ(p.structure[0][7], "int") << m.name;
    for (std::size_t l = 1; l < 8; ++l) EXPECT_EQ(p.structure[l].size(), 8u) << m.name << " line " << l;
  }
  struct IdCase {
    const char* name;
    const char* fields_5_to_7;  // g: id, d: real
  };
  const IdCase cases[] = {
      {"MAT_ELASTIC", "ggg"},     {"MAT_ORTHOTROPIC", "ddd"}, {"MAT_MULTILAYER_ORTHOTROPIC", "ddd"},
      {"MAT_FLUID", "dgd"},       {"MAT_USER_6", "ggd"},      {"MAT_USER_5", "ggg"},
      {"MAT_RIGID", "dgd"},       {"MAT_JH_CERAMIC", "ddd"},  {"MAT_EXPLOSIVE_INITIATION", "ddg"},
      {"MAT_SG", "ggg"},          {"MAT_BB", "ddg"},          {"MAT_EXPLOSIVE_JWL", "dgd"},
  };
  for (const IdCase& c : cases) {
    const CommandProperties p = list.getProperties(c.name);
    // Fields are numbered from 1 in the table and from 0 in the structure: f = 1 is field 6,
    // structure[0][5]. For "dgd" that field is a gid and its two neighbours are doubles.
    for (std::size_t f = 0; f < 3; ++f)
      EXPECT_EQ(p.structure[0][4 + f], c.fields_5_to_7[f] == 'g' ? "gid" : "double")
          << c.name << " field " << 5 + f;
  }
  // The two thermal card ids of type 48 stand in fields 7 and 8 of line 4.
  const CommandProperties trip = list.getProperties("MAT_TRIP");
  EXPECT_EQ(trip.structure[3][6], "gid");
  EXPECT_EQ(trip.structure[3][7], "gid");
  EXPECT_EQ(trip.structure[0][5], "double");

  const CommandProperties gruneisen = list.getProperties("EOS_GRUNEISEN");
  EXPECT_EQ(gruneisen.line_count, 2);
  ASSERT_EQ(gruneisen.structure.size(), 2u);
  EXPECT_EQ(gruneisen.structure[0], (std::vector<std::string>{"coid", "double", "double", "double",
                                                              "double", "double", "double", "double"}));
  EXPECT_EQ(gruneisen.structure[1], (std::vector<std::string>{"double", "double", "double", "double",
                                                              "double", "double", "double", "int"}));
  // Both equations of state share one layout, so a change to either entry alone fails here.
  EXPECT_EQ(list.getProperties("EOS_TAIT").structure, gruneisen.structure);
  EXPECT_EQ(list.getProperties("EOS_GENERIC").structure.size(), 1u) << "id, gamma and two curves";
}

TEST(KeywordCatalogue, SpotEntries) {
  CommandList list;
  CommandProperties curve = list.getProperties("CURVE");
  EXPECT_EQ(curve.command_id, CURVE);
  EXPECT_TRUE(curve.has_title);
  EXPECT_EQ(curve.line_count, 0);
  // The header line is read once, then the line at index 1 repeats for as many pairs as the deck
  // gives.
  EXPECT_EQ(curve.last_structure_index, 1);
  ASSERT_EQ(curve.structure.size(), 2u);
  EXPECT_EQ(curve.structure[0],
            (std::vector<std::string>{"gid", "double", "double", "string", "string"}));
  EXPECT_EQ(curve.structure[1], (std::vector<std::string>{"double", "double"}));

  CommandProperties gpu = list.getProperties("GPU_ADVANCED");
  EXPECT_FALSE(gpu.has_title);
  EXPECT_EQ(gpu.line_count, 7);
  ASSERT_EQ(gpu.structure.size(), 7u);
  for (const auto& l : gpu.structure) EXPECT_EQ(l, std::vector<std::string>(8, "int"));

  CommandProperties qhex = list.getProperties("ELEMENT_QHEX");
  // A family member reports the id of its stem, so the id alone does not tell which element
  // keyword was read.
  EXPECT_EQ(qhex.command_id, ELEMENT_);
  EXPECT_TRUE(qhex.structure.empty());
  EXPECT_EQ(qhex.line_count, 0);
  EXPECT_EQ(qhex.last_structure_index, 0);

  CommandProperties end = list.getProperties("END");
  EXPECT_EQ(end.command_id, END);
  EXPECT_FALSE(end.has_title);
  EXPECT_EQ(end.optional_id_line, 0);
  EXPECT_TRUE(end.structure.empty());

  CommandProperties teleport = list.getProperties("BC_TELEPORT");
  EXPECT_EQ(teleport.line_count, 3);
  // The three lines include the optional id line at index 0, so the command's own fields start at
  // structure[1].
  EXPECT_EQ(teleport.optional_id_line, 1);
  EXPECT_EQ(teleport.structure[1],
            (std::vector<std::string>{"entype", "enid", "gid", "double", "int", "int"}));
  EXPECT_EQ(teleport.structure[2], std::vector<std::string>(9, "double"));

  CommandProperties tend = list.getProperties("TRANSFORM_END");
  EXPECT_EQ(tend.command_id, TRANSFORM_END);
  EXPECT_EQ(tend.line_count, 0);
  EXPECT_EQ(tend.last_structure_index, 0);
  EXPECT_EQ(tend.structure, (std::vector<std::vector<std::string>>{{"int"}}));

  CommandProperties jc = list.getProperties("MAT_JC");
  EXPECT_EQ(jc.line_count, 8);
  EXPECT_EQ(jc.structure[0],
            (std::vector<std::string>{"mid", "double", "double", "double", "gid", "gid", "gid", "int"}));

  EXPECT_EQ(list.getProperties("OBJECT").last_structure_index, 4);
  EXPECT_EQ(list.getProperties("OBJECT").structure[4],
            (std::vector<std::string>{"parameter", "string"}));

  CommandProperties set = list.getProperties("SET_NODE");
  EXPECT_EQ(set.command_id, SET_);
  EXPECT_TRUE(set.has_title);
  EXPECT_EQ(set.line_count, 0);
  // The index is 1 although there is no structure to index, so code that uses it must check for an
  // empty structure first.
  EXPECT_EQ(set.last_structure_index, 1);
  EXPECT_TRUE(set.structure.empty());

  // The failure commands read their id and six reals (the cohesive law's
  // shape and the split-check flag last).
  CommandProperties mf = list.getProperties("MERGE_FAILURE_FORCE");
  EXPECT_FALSE(mf.has_title);
  EXPECT_EQ(mf.structure, (std::vector<std::vector<std::string>>{
                              {"coid", "double", "double", "double", "double", "double", "double"}}));

  CommandProperties merge = list.getProperties("MERGE");
  EXPECT_EQ(merge.optional_id_line, 1);
  EXPECT_EQ(merge.line_count, 2);

  // An unknown keyword still yields a complete object. Only command_id tells it apart: an empty
  // structure also occurs for known keywords such as END and ELEMENT_QHEX.
  CommandProperties unknown = list.getProperties("NOPE");
  EXPECT_EQ(unknown.command_id, -1);
  EXPECT_FALSE(unknown.has_title);
  EXPECT_EQ(unknown.optional_id_line, 0);
  EXPECT_EQ(unknown.line_count, 0);
  EXPECT_EQ(unknown.last_structure_index, 0);
  EXPECT_TRUE(unknown.structure.empty());
}

TEST(KeywordCatalogue, EntriesAreIndependentCopies) {
  CommandList list;
  CommandProperties a = list.getProperties("TIME");
  // One edit overwrites a field and the other appends a line, so the two lookups below would show
  // either one leaking back into the catalogue.
  a.structure[0][0] = "int";
  a.setStructure("gid");
  EXPECT_EQ(list.getProperties("TIME").structure.size(), 1u);
  EXPECT_EQ(list.getProperties("TIME").structure[0][0], "double");
}

TEST(CommandPropertiesTest, SetStructureCutsTrimsAndTypesWords) {
  CommandProperties p(7, true, false, 0, 3);
  // Words are cut at commas and trimmed, and both an unknown word and an empty one between commas
  // become "double". This line therefore has four fields, with ids at 0 and 3.
  p.setStructure(" gid ,bogus,, coid");
  p.setStructure("int");
  // An empty text still adds a line, one without fields, so the line after it gets index 3.
  p.setStructure("");
  // Nothing follows the trailing comma, so it adds no field.
  p.setStructure("pid,");
  ASSERT_EQ(p.structure.size(), 4u);
  EXPECT_EQ(p.structure[0], (std::vector<std::string>{"gid", "double", "double", "coid"}));
  EXPECT_EQ(p.structure[1], std::vector<std::string>{"int"});
  EXPECT_TRUE(p.structure[2].empty());
  EXPECT_EQ(p.structure[3], std::vector<std::string>{"pid"});
  EXPECT_EQ(p.next_structure_index, 4);
  EXPECT_EQ(p.id_fields.size(), 2u);
  EXPECT_EQ(p.id_fields.count({0, 0}), 1u);
  EXPECT_EQ(p.id_fields.count({0, 3}), 1u);
  p.setStructure("function, \tstring\n");
  EXPECT_EQ(p.structure[4], (std::vector<std::string>{"function", "string"}));
}

TEST(CommandPropertiesTest, LastStructureIndexRule) {
  // A positive line count overrides the index given: 2 lines with index 5 do not repeat. With a
  // count of 0 a negative index also means no repetition, and 5 is kept as it is.
  EXPECT_EQ(CommandProperties(7, true, false, 2, 5).last_structure_index, kNoRepetition);
  EXPECT_EQ(CommandProperties(7, true, false, 0, -1).last_structure_index, kNoRepetition);
  EXPECT_EQ(CommandProperties(7, true, false, 0, 5).last_structure_index, 5);
  EXPECT_EQ(CommandProperties(7, false, true, 0, 5).optional_id_line, 1);
}

// A well-formed value for each type word.
std::string sampleField(const std::string& type) {
  // The id words, such as gid, coid, mid and pid, have no case of their own and end at the final
  // "3".
  if (type == "int") return "2";
  if (type == "double") return "0.5";
  if (type == "string") return "text";
  if (type == "parameter") return "a = 1";
  if (type == "entype") return "P";
  return "3";
}

// The sample of a field, or the first of a few plain values its field facts
// allow (a code list of switches may not hold the sample).
std::string allowedSample(const std::string& keyword, std::int32_t line, std::int32_t field, const std::string& type) {
  // line and field count from 1 here. A field without facts takes the sample as it is. Otherwise
  // the candidates are tried in order: if a code list allows only 0 and 1, the sample "2" is
  // refused, then the fallback is tried, then "1".
  const std::string sample = sampleField(type);
  const FieldFacts* facts = findFieldFacts(keyword, line, field);
  if (!facts) return sample;
  const bool integer = type != "double";
  for (const std::string& v : {sample, std::string(facts->fallback), std::string("1"), std::string("0"), std::string("1.5")}) {
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    // The whole text has to be a number, so "text" or an empty fallback is passed over before its
    // value is checked.
    if (end != v.c_str() && *end == '\0' && fieldValueAllowed(facts, integer, d)) return v;
  }
  // No candidate fitted, so the sample goes out anyway and the parse result shows whether it is
  // accepted.
  return sample;
}

class EveryKeyword : public testing::CommandTest {};

// Builds a deck command for each generic keyword from its own catalogue entry, then parses it. The
// entry serves as both source and yardstick, so this shows that catalogue, field facts and parser
// agree, not that the entry itself is right.
TEST_F(EveryKeyword, ParsesAWellFormedExample) {
  CommandList list;
  CommandFactory factory(list, evaluator(), reporter(), conversions(), scopes());
  int parsed = 0;
  for (int id = 0; id < numCommands; ++id) {
    std::string name = commandIdToString(id);
    static const std::map<std::string, std::string> member = {
        {"ELEMENT_", "ELEMENT_SOLID"}, {"EOS_", "EOS_GENERIC"}, {"MAT_", "MAT_METAL"},
        {"MERGE_FAILURE_", "MERGE_FAILURE_BOLT"}, {"PROP_DAMAGE_", "PROP_DAMAGE_CL"},
        {"SET_", "SET_PART"}};
    if (member.count(name)) name = member.at(name);
    CommandProperties p = list.getProperties(name);
    ASSERT_EQ(p.command_id, id) << name;
    // Commands with a class of their own and entries without line structure are passed over, as no
    // example can be built for them this way.
    if (commandClassFor(id) != CommandClass::Generic || p.structure.empty()) continue;
    if (id == SCRIPT_PYTHON) continue;  // registers files; covered on its own
    CommandVector commands;

    ASSERT_EQ(factory.createCommand("*" + name, "deck.k", 1, units(), {}, commands).first, OK)
        << name;
    // The reference stays valid because nothing is added to commands after this.
    Command& cmd = *commands.back();
    // A repeating command gets its repeated line twice, so that the repetition is really
    // exercised: CURVE with index 1 gets 0 + 1 + 2 = 3 lines, a header and two pairs.
    std::size_t n_lines = p.line_count > 0 ? static_cast<std::size_t>(p.line_count)
                                           : static_cast<std::size_t>(p.last_structure_index) + 2;
    if (p.has_title) cmd.addLine("\"example\"");
    for (std::size_t l = 0; l < n_lines; ++l) {
      // Lines past the repeated one reuse its structure: for CURVE, l = 2 gives min(2, 1, 1) = 1.
      // With a fixed count the index is kNoRepetition, which has to convert to a large size_t, or
      // later lines would fold back onto earlier ones.
      const auto& types = p.structure[std::min<std::size_t>(
          {l, static_cast<std::size_t>(p.last_structure_index), p.structure.size() - 1})];
      // The same clamped index moved to count from 1, as findFieldFacts is asked for lines and
      // fields that way.
      const auto record_line = static_cast<std::int32_t>(std::min<std::size_t>(
                                   {l, static_cast<std::size_t>(p.last_structure_index), p.structure.size() - 1})) +
                               1;
      std::string text;
      for (std::size_t f = 0; f < types.size(); ++f) {
        if (f) text += ", ";
        text += allowedSample(name, record_line, static_cast<std::int32_t>(f) + 1, types[f]);
      }
      cmd.addLine(text);
    }
    ParseResult r = cmd.parse();
    EXPECT_EQ(r.first, OK) << name << ": " << r.second;
    // The cast to a reference throws if the factory made another class than commandClassFor
    // announced.
    auto& generic = dynamic_cast<Generic&>(cmd);
    ASSERT_EQ(generic.data.size(), 1u) << name;
    const GenericData& d = generic.data.front();
    // The title was added in quotes and is stored without them; it is not counted among the rows
    // below.
    EXPECT_EQ(d.title, p.has_title ? "example" : "") << name;
    EXPECT_EQ(d.rows.size(), n_lines) << name;
    // Parsing must use up the lines it was given, leaving none in the command.
    EXPECT_EQ(cmd.getNumLines(), 0) << name;
    ++parsed;
  }
  // A lower bound, so that the skips above cannot quietly empty the test.
  EXPECT_GT(parsed, 180);
}

}  // namespace
}  // namespace input_parser
