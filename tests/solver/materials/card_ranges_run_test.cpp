// End-to-end: a material, equation-of-state or damage card value outside the
// range of its field stops at its data line on both deck routes with the
// numbered message naming the field, the value and the range; the same card
// with a sound value in that field sets up and runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "input_parser/keyword_fields.h"
#include "solver/materials/cards/card_ranges.h"
#include "solver/deck/keyword.h"
#include "tests/support/deck_run.h"

namespace {

// One steel-sized hexahedron of part 1 squeezed along x; the material cards
// of the case follow.
const char* const kModel =
    "*TIME\n2.0e-6\n*UNIT_SYSTEM\nSI\n"
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 0.01, 0.0, 0.0\n3, 0.01, 0.01, 0.0\n4, 0.0, 0.01, 0.0\n"
    "5, 0.0, 0.0, 0.01\n6, 0.01, 0.0, 0.01\n7, 0.01, 0.01, 0.01\n8, 0.0, 0.01, 0.01\n"
    "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*PART\n\"block\"\n1, 1\n"
    "*SET_NODE\n10\n2, 3, 6, 7\n*INITIAL_VELOCITY\nNS, 10, -20.0, 0.0, 0.0\n";

const char* const kJcLine1 = "*MAT_JC\n\"copper\"\n1, 8960, 117e9, 0.355";
const char* const kJcLine2 = "65e6, 356e6, 0.37, 0.013, 1.05, 293, 1377, 1\n";
const std::string kMetal = "*MAT_METAL\n\"steel\"\n1, 7800, 2.1e11, 0.3\n3, 0, 0, 0, 0, 0, 0, 0\n";
const char* const kCurve = "*CURVE\n3\n0, 4.0e8\n1, 6.0e8\n";

int lines_in(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

class MaterialCardRanges : public DeckRunTest {};

// Every row names a command of its family and type (the keyword route's
// table), reads as a range and places a real of the card (a run of unused
// fields from its first to its last real); no field has two rows.
TEST(MaterialCardRangeTable, RowsNameTheirCardAndARealOfIt) {
  using mat_cards::card_range_table;
  const auto rows = card_range_table();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(std::string(row.keyword) + " line " + std::to_string(row.line) + " field " +
                 std::to_string(row.field));
    const keyword::KeywordEntry entry = keyword::lookup_keyword(std::string("*") + row.keyword);
    const int32_t family_id = row.family == mat_cards::CardFamily::material ? 9
                              : row.family == mat_cards::CardFamily::eos    ? 61
                                                                            : 78;
    EXPECT_TRUE(entry.valid);
    EXPECT_EQ(entry.id, family_id);
    EXPECT_EQ(entry.subtype, row.type);
    EXPECT_TRUE(input_parser::validRangeText(row.range)) << row.range;
    const int32_t first = mat_cards::card_real_index(row.family, row.line, row.field);
    const int32_t last = mat_cards::card_real_index(row.family, row.last_line, row.last_field);
    EXPECT_GT(first, 0);
    EXPECT_GE(last, first);
    if (row.kind != mat_cards::FieldKind::unused) {
      EXPECT_EQ(last, first);
    }
    EXPECT_NE(row.name[0], '\0');
    for (std::size_t j = 0; j < i; ++j) {
      if (rows[j].family != row.family || rows[j].type != row.type) continue;
      const int32_t a = mat_cards::card_real_index(row.family, rows[j].line, rows[j].field);
      const int32_t b = mat_cards::card_real_index(row.family, rows[j].last_line, rows[j].last_field);
      EXPECT_TRUE(b < first || a > last) << "shares a field with " << rows[j].keyword << " line " << rows[j].line
                                         << " field " << rows[j].field;
    }
  }
}

TEST_F(MaterialCardRanges, ValuesOutsideTheirRangeStopAtTheirDataLine) {
  struct Case {
    std::string before;  // cards and lines before the faulty line
    const char* bad;     // the faulty data line
    const char* good;    // the same line with sound values
    std::string after;   // lines after it
    const char* command; // the command the message names
    int field;
    const char* shown;  // "(name) = value" as the message shows it
  } cases[] = {
      {std::string(kJcLine1) + "\n", "65e6, 356e6, 0.37, -0.013, 1.05, 293, 1377, 1\n", kJcLine2, "", "MAT_JC", 4,
       "(C) = -0.013"},
      // The bulk modulus of the unreacted explosive is derived from ohm_u: 0
      // echoed a shear modulus that was not a number and stopped at line 1.
      {"*MAT_LEE_TARVER\n\"pbx\"\n1, 1842, 3.54e9, 0, 0, 0, 0, 0\n",
       "0.2e9, 0, 1.0, 7.781e13, -5.031e9, 11.3, 1.13, 0\n", "0.2e9, 0, 1.0, 7.781e13, -5.031e9, 11.3, 1.13, 0.8938\n",
       "371.2e9, 3.231e9, 4.15, 0.95, 0.3, 10.2e9, 0, 0\n0.0, 0.667, 0.667, 0.333, 0.667, 1.0, 1.0e8, 4.0\n"
       "2.0, 3.0, 0.3, 0.5, 0.0, 0, 0, 0\n",
       "MAT_LEE_TARVER", 8, "(ohm_u) = 0"},
      {std::string(kJcLine1) + "\n", "65e6, 356e6, -0.37, 0.013, 1.05, 293, 1377, 1\n", kJcLine2, "", "MAT_JC", 3,
       "(n) = -0.37"},
      {std::string(kMetal), "0, 0, 0, 0, 0, 0, 0, -0.5\n", "0, 0, 0, 0, 0, 0, 0, 0.5\n", kCurve, "MAT_METAL", 8,
       "(plastic strain limit) = -0.5"},
      {"*MAT_FLUID\n", "1, 1000.0, 2.2e9, -1.0e-3\n", "1, 1000.0, 2.2e9, 1.0e-3\n", "", "MAT_FLUID", 4,
       "(viscosity) = -0.001"},
      {"*MAT_HJC_CONCRETE\n\"concrete\"\n1, 2440, 14.86e9\n0.79, 1.6, 0.61, 0.007, 48.0e6, 4.0e6, 0, 0.01\n",
       "7.0, 16.0e6, 0.001, 0.8e9, 0.1, 0.04, 1.0, -85.0e9\n", "7.0, 16.0e6, 0.001, 0.8e9, 0.1, 0.04, 1.0, 85.0e9\n",
       "-171.0e9, 208.0e9, 0, 0, 0, 0, 0, 0\n", "MAT_HJC_CONCRETE", 8, "(K1) = -8.5"},
      {"*INITIAL_MATERIAL_DIRECTION_VECTOR\n1, P, 1\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n*MAT_ORTHOTROPIC\n\"carbon epoxy\"\n",
       "1, 1600, 1.4e11, -1.0e10, 5.0e9, 0.3, 0.4, 0\n", "1, 1600, 1.4e11, 1.0e10, 5.0e9, 0.3, 0.4, 0\n",
       "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n", "MAT_ORTHOTROPIC", 4, "(E2) = -1"},
      {"*MAT_HOEK_BROWN\n\"rock\"\n1, 2600, 20.0e9, 0.25\n", "50.0e6, 10.0, 120.0, 0.0, 10.0, 1.0e6\n",
       "50.0e6, 10.0, 50.0, 0.0, 10.0, 1.0e6\n", "", "MAT_HOEK_BROWN", 3, "(GSI) = 120"},
      {"*MAT_POWDER_BURN\n\"grains\"\n1, 1600, 2.0e9, 0.25\n0, 0, 0, 0, 0, 0, 0, 0\n", "0, 20.0e6, 40.0e6, -0.5\n",
       "0, 20.0e6, 40.0e6, 0.5\n", "", "MAT_POWDER_BURN", 4, "(n) = -0.5"},
      {"*MAT_MOONEY_RIVLIN\n\"rubber\"\n", "1, 1100, -2.0e9\n", "1, 1100, 2.0e9\n", "0.5e6, 0.1e6\n",
       "MAT_MOONEY_RIVLIN", 3, "(K) = -2"},
      {"*MAT_VISCOUS_FOAM\n\"foam\"\n1, 100, 1.0e7, 0.0\n", "-0.8, 7, 8, 1.0e-4, 1.0e5, 2.0\n",
       "0.8, 7, 8, 1.0e-4, 1.0e5, 2.0\n", "*CURVE\n7\n-1, -1.0e7\n0, 0\n0.02, 2.0e5\n1.0, 2.0e5\n*CURVE\n8\n0, 0\n100, 1.0e4\n",
       "MAT_VISCOUS_FOAM", 1, "(eta) = -0.8"},
      {std::string(kJcLine1) + ", 0, 0, 1\n" + kJcLine2 + "*EOS_GRUNEISEN\n\"copper\"\n",
       "1, 1.49, -2.17, 0, 0, 0, 0, 0\n", "1, 1.49, 2.17, 0, 0, 0, 0, 0\n", "0, 0, 0, 0, 0, 0, 0, 0\n",
       "EOS_GRUNEISEN", 3, "(Gamma) = -2.17"},
      {"*MAT_FLUID\n1, 1000.0, 2.2e9, 0, 0, 1\n*EOS_TAIT\n", "1, 0, 0, 0, 0, 0, 0, 0\n",
       "1, 7.15, 0, 0, 0, 0, 0, 0\n", "0, 0, 0, 0, 0, 0, 0, 0\n", "EOS_TAIT", 2, "(gamma) = 0"},
      {std::string(kJcLine1) + ", 0, 0, 1\n" + kJcLine2 + "*EOS_GENERIC\n\"copper\"\n", "1, -2.0, 5, 5\n",
       "1, 2.0, 5, 5\n", "*CURVE\n5\n0.0, 0.0\n1.0, 1.0e9\n", "EOS_GENERIC", 2, "(Gamma) = -2"},
      {"*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3, 1\n*PROP_DAMAGE_BRITTLE\n\"brittle\"\n1, 1\n", "1.0e8, -5\n",
       "1.0e8, 5e5\n", "", "PROP_DAMAGE_BRITTLE", 2, "(Kc) = -5"},
      {"*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3, 1\n*PROP_DAMAGE_STRAIN\n1, 1\n", "0.3, -0.2\n", "0.3, 0.2\n", "",
       "PROP_DAMAGE_STRAIN", 2, "(Emax_fail) = -0.2"},
      {std::string(kJcLine1) + ", 1\n" + kJcLine2 + "*PROP_DAMAGE_JC\n1, 1\n",
       "0.54, 4.89, -3.03, 0.014, 1.12, 1, 293, -1356\n", "0.54, 4.89, -3.03, 0.014, 1.12, 1, 293, 1356\n", "",
       "PROP_DAMAGE_JC", 8, "(Tm) = -1"},
      {std::string(kJcLine1) + ", 1\n" + kJcLine2 + "*PROP_DAMAGE_CL\n1, 1\n", "-5.0e8\n", "5.0e8\n", "",
       "PROP_DAMAGE_CL", 1, "(Wc) = -5"},
      {"*MAT_ELASTIC\n\"damped steel\"\n1, 7800.0, 210.0e9, 0.3\n", "0, 0, 10.0, -0.5\n", "0, 0, 10.0, 0.5\n", "",
       "MAT_ELASTIC", 4, "(cdec) = -0.5"},
      // A relaxation time, a share and a damage time of either sign were
      // taken: below 0 they have no meaning.
      {"*MAT_MOONEY_RIVLIN\n\"rubber\"\n1, 1100, 2.0e9\n", "0.5e6, 0.1e6, -1.0e5, 1.0e-4\n",
       "0.5e6, 0.1e6, 1.0e5, 1.0e-4\n", "", "MAT_MOONEY_RIVLIN", 3, "(G1) = -1"},
      {std::string(kMetal.substr(0, kMetal.find("3, 0, 0"))), "3, 1.5, 0, 0, 0, 0, 0, 0\n", "3, 0.5, 0, 0, 0, 0, 0, 0\n",
       kCurve, "MAT_METAL", 2, "(xi) = 1.5"},
      {std::string(kJcLine1) + ", 1\n" + kJcLine2 + "*PROP_DAMAGE_CL\n1, 1\n", "5.0e8, 0, 2.0e8, -1.0e-6\n",
       "5.0e8, 0, 2.0e8, 1.0e-6\n", "", "PROP_DAMAGE_CL", 4, "(ts) = -1"},
      {"*MAT_FLUID\n", "1, 1000.0, -2.2e9, 1.0e-3\n", "1, 1000.0, 2.2e9, 1.0e-3\n", "", "MAT_FLUID", 3, "(K) = -2.2"},
      {std::string(kJcLine1) + ", 1\n" + kJcLine2 + "*PROP_DAMAGE_ZEL_ISO\n1, 1\n", "1.0, 0.0, 0.0\n",
       "1.0, 0.0, 1.0e6\n", "", "PROP_DAMAGE_ZEL_ISO", 3, "(Wzel) = 0"},
      {std::string(kJcLine1) + ", 1\n" + kJcLine2 + "*PROP_DAMAGE_MTSB\n1, 1\n", "-0.5, 0.1, 1.0\n",
       "0.5, 0.1, 1.0\n", "", "PROP_DAMAGE_MTSB", 1, "(a) = -0.5"},
      {"*MAT_TISSUE_DISPERSED\n\"tissue\"\n1, 1000, 1.0e6, 0, 0, 0, 0, 0\n", "0.2, 1.5, 1.0e8, 0, 0, 0, 0, 0\n",
       "0.2, 0.5, 1.0e8, 0, 0, 0, 0, 0\n", "2, 1.0e5, 2.0, 0, 2, 0.5, 2, 0\n2\n", "MAT_TISSUE_DISPERSED", 2,
       "(f) = 1.5"},
      {"*MAT_BB\n\"rubber\"\n", "1, 1100, -5.0e7\n", "1, 1100, 5.0e7\n",
       "1.0e6, 4.0, 2.0, 1.0e4, 0.2, 0, 0, 0\n5.0e5, 1.0e5, 1.0, 0.5, 0.05, 2.0e4, 1.0, 0\n", "MAT_BB", 3,
       "(bulk) = -5"},
      {"*MAT_MHJC\n\"concrete\"\n1, 2440, 14.86e9\n", "2.0, 0.8, 0.01, 7.0, -48.0e6, 4.0e6, 0, 0.6\n",
       "2.0, 0.8, 0.01, 7.0, 48.0e6, 4.0e6, 0, 0.6\n",
       "0.04, 1.0, 0.01, 16.0e6, 0.001, 0.8e9, 0.1, 0\n85.0e9, -171.0e9, 208.0e9\n", "MAT_MHJC", 5, "(f_c) = -4.8"},
      // A Lode parameter below 0 echoed a biaxial strength of -Infinity.
      {"*MAT_CONCRETE_INTERNAL\n\"concrete\"\n1, 2300, 12.5e9, 0, 0, 0, 0, 0\n",
       "16.7e9, 25.0e9, 2, 3.6e6, 40.0e6, 0.5, 0.5, -1\n", "16.7e9, 25.0e9, 2, 3.6e6, 40.0e6, 0.5, 0.5, 0.6\n",
       "0.3, 0.2, 0.002, 0.005, 0.0002, 0.001, 0.0001, 0.0001\n1.0, 0.2, 0.01, 0, 0, 0, 0.1e6, 0\n0.2e6, 0, 0, 0\n"
       "*CURVE\n2\n0, 40.0e6\n0.05, 400.0e6\n0.1, 1.0e9\n",
       "MAT_CONCRETE_INTERNAL", 8, "(gamma) = -1"},
      {"*MAT_CONCRETE_2018\n\"C40\"\n1, 2300.0, 12.5e9, 0, 0, 0, 0, 0\n"
       "16.7e9, 25.0e9, 40.0e6, 1.0e9, 0.1, 0, 4.0e6, 40.0e6\n0.0, 0.0, 0.002, 0.02, 0.0, 0.0, 0.0, 0.0\n",
       "0.0, 0.0, 0.0, 2.0, 1\n", "0.0, 0.0, 0.0, 0.4, 1\n", "", "MAT_CONCRETE_2018", 4, "(gamma) = 2"},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.before + c.bad);
      const std::string head = std::string(kModel) + c.before;
      const int line = lines_in(head) + 1;
      const RunResult r = run_deck(route, head + c.bad + c.after + "*END\n");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string text = r.out + r.err;
      expect_in(text, std::string("Error in command *") + c.command + " at line " + std::to_string(line) + "," +
                          std::to_string(c.field) + " in file deck.k");
      expect_in(text, "Value outside the range of its field");
      expect_in(text, "field " + std::to_string(c.field) + " " + c.shown);
      expect_in(text, "; allowed: ");
      const RunResult sound = run_deck(route, head + c.good + c.after + "*END\n");
      EXPECT_EQ(sound.status, 0) << sound.out << sound.err;
    }
  }
}

// The explosives (GPU path only): a JWL exponent of 0 stops at its field
// with its range; a high-velocity explosive whose bulk sound speed c0 is 0
// has no bulk modulus, and its inconsistent elastic constants stop at c0's
// own field.
TEST_F(MaterialCardRanges, ExplosiveExponentsAndSoundSpeedStopAtTheirFields) {
  struct Case {
    std::string before;
    const char *bad, *good, *after, *command;
    int field;
    const char* says;
  } cases[] = {
      {"*MAT_EXPLOSIVE_JWL\n\"TNT\"\n1, 1630.0, 8.0e9, 0.3, 0, 0, 0, 0\n50.0e6, 30.0e6, 20.0, 0.0, 0.0\n",
       "371.2e9, 3.231e9, 0.0, 0.95, 0.3, 7.0e9, 6930.0, 0.0\n", "371.2e9, 3.231e9, 4.15, 0.95, 0.3, 7.0e9, 6930.0, 0.0\n",
       "", "MAT_EXPLOSIVE_JWL", 3, "field 3 (R1) = 0"},
      {"*MAT_EXPLOSIVE_HVRB\n\"PBX\"\n1, 1890.0, 3.5e9, 0.0, 0, 0, 0, 0\n", "50.0e6, 0.0, 0.0, 0.0, 1.8, 0.0, 0.0, 0.9\n",
       "50.0e6, 0.0, 0.0, 2900.0, 1.8, 0.0, 0.0, 0.9\n",
       "778.3e9, 7.07e9, 4.2, 1.0, 0.3, 10.5e9, 1.0, 0.0\n2.0e9, 1.0e9, 1.5, 1.0, 1.0, 1.0e-6\n", "MAT_EXPLOSIVE_HVRB", 4,
       "Inconsistent elastic properties"},
      // A bulk sound speed whose rho0 c0^2 lies below 2 G / 3 (a negative
      // Poisson's ratio) is held at c0, of either sign, to at least
      // sqrt(2 G / (3 rho0)); before, -1 named G.
      {"*MAT_EXPLOSIVE_HVRB\n\"PBX\"\n1, 1890.0, 3.5e9, 0.0, 0, 0, 0, 0\n", "50.0e6, 0.0, 0.0, -1, 1.8, 0.0, 0.0, 0.9\n",
       "50.0e6, 0.0, 0.0, 2900.0, 1.8, 0.0, 0.0, 0.9\n",
       "778.3e9, 7.07e9, 4.2, 1.0, 0.3, 10.5e9, 1.0, 0.0\n2.0e9, 1.0e9, 1.5, 1.0, 1.0, 1.0e-6\n", "MAT_EXPLOSIVE_HVRB", 4,
       "field 4 (c0) = -1.0; allowed: [-3.4e38, -1111.11] or [1111.11, 3.4e38]"},
      // A negative c0 (the logarithmic pressure) of the size G asks sets up.
      {"*MAT_EXPLOSIVE_HVRB\n\"PBX\"\n1, 1890.0, 3.5e9, 0.0, 0, 0, 0, 0\n", "50.0e6, 0.0, 0.0, -1000, 1.8, 0.0, 0.0, 0.9\n",
       "50.0e6, 0.0, 0.0, -2900.0, 1.8, 0.0, 0.0, 0.9\n",
       "778.3e9, 7.07e9, 4.2, 1.0, 0.3, 10.5e9, 1.0, 0.0\n2.0e9, 1.0e9, 1.5, 1.0, 1.0, 1.0e-6\n", "MAT_EXPLOSIVE_HVRB", 4,
       "field 4 (c0) = -1000.0; allowed: [-3.4e38, -1111.11] or [1111.11, 3.4e38]"},
      // The initiation explosive's bulk modulus K (line 2 field 1): 0 or a
      // negative value stopped at Young's modulus (line 1 field 3).
      {"*MAT_EXPLOSIVE_INITIATION\n\"initiation\"\n1, 1630, 3.0e9, 0, 0, 0, 0, 0\n",
       "0, 4.0, 50.0e6, 20.0e6, 0.5, 0.3, 4.0e9, 0.3\n", "8.0e9, 4.0, 50.0e6, 20.0e6, 0.5, 0.3, 4.0e9, 0.3\n",
       "0.02, 0.2e9, 2.0e-6, 1.5, 1.0, 1.0e9, 1.0e-6, 1.0\n0, 0.5, 0.1, 1e-4, 0, 0, 0.005, 0\n",
       "MAT_EXPLOSIVE_INITIATION", 1, "field 1 (K) = 0"},
      {"*MAT_EXPLOSIVE_INITIATION\n\"initiation\"\n1, 1630, 3.0e9, 0, 0, 0, 0, 0\n",
       "-1, 4.0, 50.0e6, 20.0e6, 0.5, 0.3, 4.0e9, 0.3\n", "8.0e9, 4.0, 50.0e6, 20.0e6, 0.5, 0.3, 4.0e9, 0.3\n",
       "0.02, 0.2e9, 2.0e-6, 1.5, 1.0, 1.0e9, 1.0e-6, 1.0\n0, 0.5, 0.1, 1e-4, 0, 0, 0.005, 0\n",
       "MAT_EXPLOSIVE_INITIATION", 1, "field 1 (K) = -1"},
      // The JWL explosive's detonation speed D (line 3 field 7): below 0 at
      // its field; 0 only where no detonation lights the explosive, else the
      // detonation's 315 names D (before, the *DETONATION card).
      {"*MAT_EXPLOSIVE_JWL\n\"TNT\"\n1, 1630.0, 8.0e9, 0.3, 0, 0, 0, 0\n50.0e6, 30.0e6, 20.0, 0.0, 0.0\n",
       "371.2e9, 3.231e9, 4.15, 0.95, 0.3, 7.0e9, -1, 0.0\n", "371.2e9, 3.231e9, 4.15, 0.95, 0.3, 7.0e9, 6930.0, 0.0\n",
       "", "MAT_EXPLOSIVE_JWL", 7, "field 7 (D) = -1"},
      {"*MAT_EXPLOSIVE_JWL\n\"TNT\"\n1, 1630.0, 8.0e9, 0.3, 0, 0, 0, 0\n50.0e6, 30.0e6, 20.0, 0.0, 0.0\n",
       "371.2e9, 3.231e9, 4.15, 0.95, 0.3, 7.0e9, 0, 0.0\n", "371.2e9, 3.231e9, 4.15, 0.95, 0.3, 7.0e9, 6930.0, 0.0\n",
       "*DETONATION\n\"lit at a corner\"\n1, 0\nP, 1, 0.0, 0.0, 0.0, 2.0e-7, 0.0, 0.0\n", "MAT_EXPLOSIVE_JWL", 7,
       "Invalid part or material with zero detonation velocity"},
  };
  setenv("KORVANE_GPU_EMULATION", "devices=1;threads=2", 1);
  for (const auto& c : cases) {
    const std::string head = std::string(kModel) + c.before;
    const int line = lines_in(head) + 1;
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.command);
      const RunResult r = run_deck(route, head + c.bad + c.after + "*END\n", "", "--gpu 0");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out + r.err, std::string("Error in command *") + c.command + " at line " + std::to_string(line) + "," +
                                   std::to_string(c.field) + " in file deck.k");
      expect_in(r.out + r.err, c.says);
      const RunResult sound = run_deck(route, head + c.good + c.after + "*END\n", "", "--gpu 0");
      EXPECT_EQ(sound.status, 0) << sound.out << sound.err;
    }
  }
  unsetenv("KORVANE_GPU_EMULATION");
}

// The damage fields the criteria divide by (or take a root of) refuse 0 at
// their data line: a critical work, strain or exponent of 0 gave infinite
// damage at the first plastic step (an eroded plate) or none at all.
TEST_F(MaterialCardRanges, DamageFieldsThatDivideRefuseZero) {
  const std::string jc = std::string(kJcLine1) + ", 1\n" + kJcLine2;
  const std::string metal = "*MAT_METAL\n\"steel\"\n1, 7800, 2.1e11, 0.3, 1\n3, 0, 0, 0, 0, 0, 0, 0\n";
  struct Case {
    std::string before;
    const char* bad;
    const char* good;
    std::string after;
    const char* command;
    int field;
    const char* shown;
  } cases[] = {
      {jc + "*PROP_DAMAGE_ZEL\n1, 1\n", "0.0, 1.5\n", "3.0e8, 1.5\n", "", "PROP_DAMAGE_ZEL", 1, "(Wc) = 0"},
      {jc + "*PROP_DAMAGE_JC_MODIFIED\n1, 1\n", "0.02, 0.3, 0.0, 0.5\n", "0.02, 0.3, 0.1, 0.5\n", "",
       "PROP_DAMAGE_JC_MODIFIED", 3, "(epst) = 0"},
      {jc + "*PROP_DAMAGE_HC\n1, 1\n", "0.0, 0.4, 0.1, 0.2\n", "1.5, 0.4, 0.1, 0.2\n", "", "PROP_DAMAGE_HC", 1,
       "(a) = 0"},
      {jc + "*PROP_DAMAGE_HC\n1, 1\n", "1.5, 0.4, 0.1, 0.0\n", "1.5, 0.4, 0.1, 0.2\n", "", "PROP_DAMAGE_HC", 4,
       "(n) = 0"},
      {jc + "*PROP_DAMAGE_XW\n1, 1\n", "0.9, 1.2, 0.3, 0.8, 0.0\n", "0.9, 1.2, 0.3, 0.8, 2.0\n", "",
       "PROP_DAMAGE_XW", 5, "(n) = 0"},
      {metal + "*PROP_DAMAGE_CL_REGULARIZE\n1, 1\n", "0.0, 1.0, 0.5, 2.0\n", "5.0e8, 1.0, 0.5, 2.0\n", kCurve,
       "PROP_DAMAGE_CL_REGULARIZE", 1, "(Wc) = 0"},
      {jc + "*PROP_DAMAGE_CL_ANISOTROPIC\n1, 1\n", "1.0e8, 0.0, 2.0e8\n", "1.0e8, 1.5e8, 2.0e8\n", "",
       "PROP_DAMAGE_CL_ANISOTROPIC", 2, "(Wc2) = 0"},
      {jc + "*PROP_DAMAGE_CL_0_45_90\n1, 1\n", "1.0e8, 1.5e8, 0.0\n", "1.0e8, 1.5e8, 2.0e8\n", "",
       "PROP_DAMAGE_CL_0_45_90", 3, "(Wc90) = 0"},
      {metal + "*PROP_DAMAGE_CL_0_45_90_REGULARIZE\n1, 1\n", "0.0, 1.5e8, 2.0e8, 1.0, 0.5, 2.0\n",
       "1.0e8, 1.5e8, 2.0e8, 1.0, 0.5, 2.0\n", kCurve, "PROP_DAMAGE_CL_0_45_90_REGULARIZE", 1, "(Wc0) = 0"},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.before + c.bad);
      const std::string head = std::string(kModel) + c.before;
      const int line = lines_in(head) + 1;
      const RunResult r = run_deck(route, head + c.bad + c.after + "*END\n");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string text = r.out + r.err;
      expect_in(text, std::string("Error in command *") + c.command + " at line " + std::to_string(line) + "," +
                          std::to_string(c.field) + " in file deck.k");
      expect_in(text, "field " + std::to_string(c.field) + " " + c.shown);
      const RunResult sound = run_deck(route, head + c.good + c.after + "*END\n");
      EXPECT_EQ(sound.status, 0) << sound.out << sound.err;
    }
  }
}

// The types that check their own elastic constants still need a mass: a
// density of 0 or below stops at field 2 of the card's first data line with
// "Invalid density" (it ended the run later, on a critical step that is not a
// number, naming no line).
TEST_F(MaterialCardRanges, TypesWithTheirOwnElasticChecksRefuseADensityOfZero) {
  struct Case {
    const char* head;   // the card up to its first data line
    const char* first;  // the first data line with the density replaced by %
    const char* after;  // the card's further lines
    const char* command;
  } cases[] = {
      {"*MAT_MOONEY_RIVLIN\n\"rubber\"\n", "1, %, 2.0e9\n", "0.5e6, 0.1e6\n", "MAT_MOONEY_RIVLIN"},
      {"*MAT_YEOH\n\"filled rubber\"\n", "1, %, 1.0e9, 0.0, 0, 0, 0\n",
       "0.5e6, -0.05e6, 0.01e6, 0.0, 0.0, 0.0, 0.0, 0.0\n", "MAT_YEOH"},
      {"*MAT_TISSUE_DISPERSED\n\"tissue\"\n", "1, %, 1.0e6, 0, 0, 0, 0, 0\n",
       "0.2, 0.5, 1.0e8, 0, 0, 0, 0, 0\n2, 1.0e5, 2.0, 0, 2, 0.5, 2, 0\n2\n", "MAT_TISSUE_DISPERSED"},
      {"*MAT_POWDER_BURN\n\"grains\"\n", "1, %, 2.0e9, 0.25\n",
       "0, 0, 0, 0, 0, 0, 0, 0\n0, 20.0e6, 40.0e6, 0.5\n", "MAT_POWDER_BURN"},
  };
  for (const auto& c : cases) {
    for (const char* density : {"0.0", "-1100.0"}) {
      for (const Route& route : kRoutes) {
        std::string first = c.first;
        first.replace(first.find('%'), 1, density);
        SCOPED_TRACE(std::string(route.label) + ": " + c.head + first);
        const std::string head = std::string(kModel) + c.head;
        const RunResult r = run_deck(route, head + first + c.after + "*END\n");
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const std::string text = r.out + r.err;
        expect_in(text, std::string("Error in command *") + c.command + " at line " +
                            std::to_string(lines_in(head) + 1) + ",2 in file deck.k");
        expect_in(text, "Invalid density");
      }
    }
  }
}

// The elastic and Mooney-Rivlin steps keep the pressure of their own bulk
// modulus: an equation-of-state id in field 7 of their first data line stops
// there with its value (it was read, echoed and never run); the same card
// without the id runs.
TEST_F(MaterialCardRanges, ElasticAndMooneyRivlinRefuseAnEquationOfState) {
  struct Case {
    const char* head;   // the card up to its first data line
    const char* first;  // the first data line with the id of field 7 as %
    const char* after;  // the card's further lines
    const char* command;
  } cases[] = {
      {"*MAT_ELASTIC\n\"steel\"\n", "1, 7800, 2.1e11, 0.3, 0, 0, %\n", "", "MAT_ELASTIC"},
      {"*MAT_MOONEY_RIVLIN\n\"rubber\"\n", "1, 1100, 2.0e9, 0, 0, 0, %\n", "0.5e6, 0.1e6\n", "MAT_MOONEY_RIVLIN"},
  };
  const std::string eos = "*EOS_GRUNEISEN\n\"copper\"\n5, 1.49, 2.0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n";
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.command);
      const std::string head = std::string(kModel) + eos + c.head;
      std::string first = c.first;
      first.replace(first.find('%'), 1, "5");
      const RunResult r = run_deck(route, head + first + c.after + "*END\n");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string text = r.out + r.err;
      expect_in(text, std::string("Error in command *") + c.command + " at line " +
                          std::to_string(lines_in(head) + 1) + ",7 in file deck.k");
      expect_in(text, "takes no equation of state: its bulk modulus gives the pressure; EOS ID=5");
      first = c.first;
      first.replace(first.find('%'), 1, "0");
      const RunResult sound = run_deck(route, head + first + c.after + "*END\n");
      EXPECT_EQ(sound.status, 0) << sound.out << sound.err;
    }
  }
}

// The part's equation of state (field 3 of *PART) is taken only by the
// materials with an equation-of-state step: on any other (elastic,
// Mooney-Rivlin, a concrete) it stops at the part's data line with the
// material and the part named (it was read and never run); an id that names
// no equation of state stops there too, and so does a part's id beside the
// material's own. The Johnson-Cook part with the id sets up and runs.
TEST_F(MaterialCardRanges, APartsEquationOfStateNeedsAMaterialThatRunsOne) {
  const std::string eos = "*EOS_GRUNEISEN\n\"copper\"\n5, 1.49, 2.0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n";
  const std::string jc = std::string(kJcLine1) + "\n" + kJcLine2;
  const std::string hjc =
      "*MAT_HJC_CONCRETE\n\"concrete\"\n1, 2440, 14.86e9\n0.79, 1.6, 0.61, 0.007, 48.0e6, 4.0e6, 0, 0.01\n"
      "7.0, 16.0e6, 0.001, 0.8e9, 0.1, 0.04, 1.0, 85.0e9\n";
  struct Case {
    std::string material;
    const char* part_eos;
    const char* says;  // empty: the run ends sanely
  } cases[] = {
      {"*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n", "5",
       "The part's material runs no equation of state; material ID=1"},
      {"*MAT_MOONEY_RIVLIN\n\"rubber\"\n1, 1100, 2.0e9\n0.5e6, 0.1e6\n", "5", "material ID=1"},
      {hjc, "5", "material ID=1"},
      {jc, "6", "Invalid equation-of-state ID (6)"},
      {std::string(kJcLine1) + ", 0, 0, 5\n" + kJcLine2, "5", "EOS already defined in material command (5)"},
      {jc, "5", ""},
  };
  std::string model = kModel;
  const std::string part_line = "\"block\"\n1, 1\n";
  model.replace(model.find(part_line), part_line.size(), "\"block\"\n1, 1, %\n");
  const int line = lines_in(model.substr(0, model.find("1, 1, %"))) + 1;
  for (const auto& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.material + " with EOS " + c.part_eos);
      std::string deck = model;
      deck.replace(deck.find('%'), 1, c.part_eos);
      const RunResult r = run_deck(route, deck + eos + c.material + "*END\n");
      const std::string text = r.out + r.err;
      if (c.says[0] == '\0') {
        EXPECT_EQ(r.status, 0) << text;
        continue;
      }
      EXPECT_EQ(r.status, 1) << text;
      expect_in(text, "Error in command *PART at line " + std::to_string(line) + ",3 in file deck.k");
      expect_in(text, c.says);
      if (std::string(c.says).find("material ID=") != std::string::npos) expect_in(text, "part ID 1, EOS ID 5");
    }
}

// A card value the model cannot work with (out of its range, a number
// where a function is read, a curve id of 0 where the model needs a curve)
// stops at its data line on both routes; the card with the field left 0,
// or with its curve, sets up and runs.
TEST_F(MaterialCardRanges, ValuesTheCardCannotTakeStopAtTheirDataLine) {
  struct Case {
    std::string before;  // cards and lines before the faulty line
    const char* bad;     // the faulty data line
    const char* good;    // the same line as the model takes it
    std::string after;   // lines after it
    const char* command;
    int field;
    const char* message;
    const char* shown;
  } cases[] = {
      // A point of a Weibull ceramic drawn above the strength cap by the
      // scatter of a reference volume far above the points' volumes names
      // the reference volume (before, the cap).
      {"*MAT_CERAMIC_ICOCE\n\"alumina\"\n1, 3800.0, 135.0e9, 0, 0, 0, 0, 0\n"
       "172.0e9, 0.0, 0.0, 2.6e9, 0.26e9, 10.0e9, 0.2, 0.0\n",
       "0.01, 1.0, 1.0, 10.0, 1.0e6, 0\n", "0.01, 1.0, 1.0, 10.0, 1.0e-8, 0\n", "", "MAT_CERAMIC_ICOCE", 5,
       "Increase strength cap (parameter sigma_cap)", "field 5 (V_eff) = 1.0000E+06: the scatter of the strengths"},
      // A field read only as a function reference stops with a number in it.
      {"*FUNCTION\n8, 0, 0, 0, 0, 0\n250.0e6 + 600.0e6 * epsp\n*MAT_BRINTEL\n\"steel\"\n"
       "1, 7850.0, 210.0e9, 0.3, 0, 0, 0, 0\nfcn(8), 0, 0, 0, 0, 0, 0, 0\n",
       "0, 0, 2.0e-3, 0, 0, 0, 0, 0\n", "0, 0, 0, 0, 0, 0, 0, 0\n", "", "MAT_BRINTEL", 3,
       "Field takes only a function reference, fcn(id): a number is not read",
       "field 3 (state variable 3) = 0.002"},
      {"*MAT_GRANULAR_CAP\n\"sand\"\n1, 1800, 50.0e6, 0.3\n", "0, 0, 0.5, 1.0, 1.0e8, 0, 0, 0\n",
       "3, 0, 0.5, 1.0, 1.0e8, 0, 0, 0\n", kCurve, "MAT_GRANULAR_CAP", 1, "Invalid curve/function ID", "(0)"},
      // A density or E above what the store keeps in single precision:
      // infinite, they left wave speeds and contact stiffnesses that were no
      // numbers in a run that ended with status 0.
      {"*MAT_JC\n\"copper\"\n", "1, 1e300, 117e9, 0.355\n", "1, 8960, 117e9, 0.355\n", kJcLine2, "MAT_JC", 2,
       "Value outside the range of its field", "field 2 (density) = 1.0000+300; allowed: (0, 3.4e38]"},
      {"*MAT_JC\n\"copper\"\n", "1, 8960, 1e39, 0.355\n", "1, 8960, 117e9, 0.355\n", kJcLine2, "MAT_JC", 3,
       "Value outside the range of its field", "field 3 (E) = 1.0000E+39; allowed: (0, 3.4e38]"},
      // A density the store keeps as 0: the wave speeds formed from it were
      // infinite (status 0 at set-up, a vanished time step in the run).
      {"*MAT_JC\n\"copper\"\n", "1, 1e-300, 117e9, 0.355\n", "1, 8960, 117e9, 0.355\n", kJcLine2, "MAT_JC", 2,
       "Value outside the range of its field", "field 2 (density) = 1.0000-300; allowed: (0, 3.4e38]; a value other than 0 is at least 1.2e-38 in size"},
      // A damage card id of 0 or below names the card for no material.
      {std::string(kJcLine1) + ", 7\n" + kJcLine2 + "*PROP_DAMAGE_XW\n\"erodes\"\n", "0, 1, 0\n", "7, 1, 0\n",
       "0.2, 1.5, 0.1, 1.5, 1.0\n", "PROP_DAMAGE_XW", 1, "Value outside the range of its field",
       "field 1 (damage card id) = 0; allowed: an integer in [1, 2147483647]"},
      {std::string(kJcLine1) + ", 7\n" + kJcLine2 + "*PROP_DAMAGE_XW\n\"erodes\"\n", "-1, 1, 0\n", "7, 1, 0\n",
       "0.2, 1.5, 0.1, 1.5, 1.0\n", "PROP_DAMAGE_XW", 1, "Value outside the range of its field",
       "field 1 (damage card id) = -1; allowed: an integer in [1, 2147483647]"},
      // Mooney-Rivlin constants too large for the bulk modulus (a Poisson's
      // ratio below 0) name the larger constant; Yeoh's C10 likewise.
      {"*MAT_MOONEY_RIVLIN\n\"rubber\"\n1, 1100.0, 1.0e9, 0.0, 0, 0, 0\n", "2147483648, 0.1e6, 1.0e5, 1.0e-4\n",
       "0.4e6, 0.1e6, 1.0e5, 1.0e-4\n", "", "MAT_MOONEY_RIVLIN", 1, "Inconsistent elastic properties", "(1)"},
      {"*MAT_MOONEY_RIVLIN\n\"rubber\"\n1, 1100.0, 1.0e9, 0.0, 0, 0, 0\n", "0.1e6, 2147483648, 1.0e5, 1.0e-4\n",
       "0.4e6, 0.1e6, 1.0e5, 1.0e-4\n", "", "MAT_MOONEY_RIVLIN", 2, "Inconsistent elastic properties", "(1)"},
      {"*MAT_YEOH\n\"filled rubber\"\n1, 1100.0, 1.0e9, 0.0, 0, 0, 0\n", "2147483648, -0.05e6, 0.01e6\n",
       "0.5e6, -0.05e6, 0.01e6\n", "", "MAT_YEOH", 1, "Inconsistent elastic properties", "(1)"},
      // A cap start xi p0 below fc / 3 names a given xi (before, p0).
      {"*MAT_CONCRETE_2021\n\"concrete\"\n1, 2300, 12.5e9, 0, 0, 0, 0, 0\n"
       "16.7e9, 25.0e9, 40.0e6, 1.0e9, 0.1, 0, 4.0e6, 40.0e6\n",
       "0, 0.6, -1, 0, 0, 0, 0, 0\n", "0, 0.6, 0, 0, 0, 0, 0, 0\n", "0, 0.5, 0.001, 0.002, 100, 10000, 0.01, 0\n",
       "MAT_CONCRETE", 3, "p0 must be equal to or larger than fc/2", "field 3 (xi) = -1"},
      // A crushing slope pc / uc above the compacted bulk modulus K1 names pc
      // (before, line 1 field 2).
      {"*MAT_HJC_CONCRETE\n\"concrete\"\n1, 2440, 14.86e9\n0.79, 1.6, 0.61, 0.007, 48.0e6, 4.0e6, 0, 0.01\n",
       "7.0, 2147483648, 0.001, 0.8e9, 0.1, 0.04, 1.0, 85.0e9\n", "7.0, 16.0e6, 0.001, 0.8e9, 0.1, 0.04, 1.0, 85.0e9\n",
       "-171.0e9, 208.0e9, 0, 0, 0, 0, 0, 0\n", "MAT_HJC_CONCRETE", 2, "K0 must not be larger than K1",
       "K0 = pc / uc = "},
      // A reference fibre direction of no length names xn (before, line 1
      // with no field).
      {"*MAT_ORTHOTROPIC_2\n\"glass fibre polyamide\"\n1, 1600.0, 3.0e9, 0.35, 70.0e9\n",
       "0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 30.0\n", "0.0, 0.0, 1.0, 1.0, 1.0, 0.0, 30.0\n",
       "9, 0.3, 0.0, 5.0e6, 1.5e9, 1\n*CURVE\n\"matrix yield\"\n9, 0.0, 0.0\n0.0, 50.0e6\n1.0, 90.0e6\n",
       "MAT_ORTHOTROPIC_2", 4, "Material directions must be specified", "the reference fibre direction has no length"},
      // ... and so does one along the normal of the cube's largest face.
      {"*MAT_ORTHOTROPIC_2\n\"glass fibre polyamide\"\n1, 1600.0, 3.0e9, 0.35, 70.0e9\n",
       "0.0, 0.0, 1.0, 1.0, 0.0, 0.0, 30.0\n", "0.0, 0.0, 1.0, 1.0, 1.0, 0.0, 30.0\n",
       "9, 0.3, 0.0, 5.0e6, 1.5e9, 1\n*CURVE\n\"matrix yield\"\n9, 0.0, 0.0\n0.0, 50.0e6\n1.0, 90.0e6\n",
       "MAT_ORTHOTROPIC_2", 4, "Material directions must be specified", "along the face normal of element 1"},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.before + c.bad);
      const std::string head = std::string(kModel) + c.before;
      const int line = lines_in(head) + 1;
      const RunResult r = run_deck(route, head + c.bad + c.after + "*END\n");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string text = r.out + r.err;
      const std::string at = std::string("Error in command *") + c.command + " at line " + std::to_string(line) + "," +
                             std::to_string(c.field) + " in file deck.k";
      expect_in(text, at);
      const std::string report = text.substr(std::min(text.find(at), text.size()), 400);
      expect_in(report, c.message);
      expect_in(report, c.shown);
      const RunResult sound = run_deck(route, head + c.good + c.after + "*END\n");
      EXPECT_EQ(sound.status, 0) << sound.out << sound.err;
    }
  }
}

// A value in a card field the model takes no value from (a field the
// model derives or does not read) has no effect: the run goes on, status 0,
// with a numbered warning in the message file at its data line and field
// that shows the value as written, on both routes; the run writes the same
// energies as the card with the field left 0. A value the store cannot keep
// there stops at it.
TEST_F(MaterialCardRanges, ValuesInFieldsNoModelReadsAreTakenWithAWarning) {
  const std::string hjc =
      "*MAT_HJC_CONCRETE\n\"concrete\"\n1, 2440, 14.86e9\n0.79, 1.6, 0.61, 0.007, 48.0e6, 4.0e6, 0, 0.01\n"
      "7.0, 16.0e6, 0.001, 0.8e9, 0.1, 0.04, 1.0, 85.0e9\n";
  struct Case {
    std::string before;  // cards and lines before the line of the value
    const char* given;   // the data line with the value
    const char* good;    // the same line with the field 0
    std::string after;   // lines after it
    const char* command;
    int field;
    const char* shown;
  } cases[] = {
      {hjc, "-171.0e9, 208.0e9, 0, 0, 20000, 0, 0, 0\n", "-171.0e9, 208.0e9, 0, 0, 0, 0, 0, 0\n", "",
       "MAT_HJC_CONCRETE", 5, "field 5 = 20000 as written"},
      {hjc, "-171.0e9, 208.0e9, 0, 0, 0, 0.05, 0, 0\n", "-171.0e9, 208.0e9, 0, 0, 0, 0, 0, 0\n", "",
       "MAT_HJC_CONCRETE", 6, "field 6 = 0.05 as written"},
      {hjc, "-171.0e9, 208.0e9, 0, 0, 0, 0, 1, 0\n", "-171.0e9, 208.0e9, 0, 0, 0, 0, 0, 0\n", "",
       "MAT_HJC_CONCRETE", 7, "field 7 = 1 as written"},
      {hjc, "-171.0e9, 208.0e9, 0, 0, 0, 0, 0, -3\n", "-171.0e9, 208.0e9, 0, 0, 0, 0, 0, 0\n", "",
       "MAT_HJC_CONCRETE", 8, "field 8 = -3 as written"},
      // Fields no step reads: the Korvane
      // criterion's fracture energy GI and spall exponent ns, the spare
      // fields of it and of the isotropic product criterion, the fields of a
      // material past the ones it reads, the reference fields of a material
      // that takes no such card, and the spare fields of an equation of
      // state.
      {std::string(kJcLine1) + ", 1\n" + kJcLine2 + "*PROP_DAMAGE_ZEL\n1, 1\n", "3.0e8, 1.5, 5.0\n",
       "3.0e8, 1.5, 0.0\n", "", "PROP_DAMAGE_ZEL", 3, "field 3 = 5.0 as written"},
      {std::string(kJcLine1) + ", 1\n" + kJcLine2 + "*PROP_DAMAGE_ZEL\n1, 1\n",
       "3.0e8, 1.5, 0.0, 2.0e8, 1.0e-6, 2.0, 0.5\n", "3.0e8, 1.5, 0.0, 2.0e8, 1.0e-6, 2.0, 0.0\n", "",
       "PROP_DAMAGE_ZEL", 7, "field 7 = 0.5 as written"},
      {std::string(kJcLine1) + ", 1\n" + kJcLine2 + "*PROP_DAMAGE_ZEL\n1, 1\n3.0e8, 1.5\n", "0, 0, 4.0\n",
       "0, 0, 0\n", "", "PROP_DAMAGE_ZEL", 3, "field 3 = 4.0 as written"},
      {std::string(kJcLine1) + ", 1\n" + kJcLine2 + "*PROP_DAMAGE_ZEL_ISO\n1, 1\n", "1.0, 0.0, 1.0e6, 7.0\n",
       "1.0, 0.0, 1.0e6, 0.0\n", "", "PROP_DAMAGE_ZEL_ISO", 4, "field 4 = 7.0 as written"},
      {std::string(kJcLine1) + "\n" + kJcLine2 + "0, 0, 0, 0, 0, 0, 0, 0\n", "0, 0, 0, 0, 0, 0, -2.5, 0\n",
       "0, 0, 0, 0, 0, 0, 0, 0\n", "", "MAT_JC", 7, "field 7 = -2.5 as written"},
      {"*MAT_ELASTIC\n\"steel\"\n1, 7800.0, 210.0e9, 0.3\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n",
       "0, 0, 0, 0, 0, 0, 0, 0.001\n", "0, 0, 0, 0, 0, 0, 0, 0\n", "", "MAT_ELASTIC", 8,
       "field 8 = 0.001 as written"},
      {"*MAT_MOONEY_RIVLIN\n\"rubber\"\n", "1, 1100, 2.0e9, 0, 3\n", "1, 1100, 2.0e9, 0, 0\n",
       "0.5e6, 0.1e6\n*PROP_DAMAGE_STRAIN\n3, 1\n0.3\n", "MAT_MOONEY_RIVLIN", 5,
       "field 5 = 3 as written"},
      {"*MAT_FLUID\n1, 1000.0, 2.2e9, 0, 0, 1\n*EOS_TAIT\n1, 7.15, 0, 0, 0, 0, 0, 0\n", "0, 0, 0, 0, 0, 0, 9, 0\n",
       "0, 0, 0, 0, 0, 0, 0, 0\n", "", "EOS_TAIT", 7, "field 7 = 9 as written"},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.before + c.given);
      const std::string head = std::string(kModel) + c.before;
      const int line = lines_in(head) + 1;
      const RunResult r = run_deck(route, head + c.given + c.after + "*END\n");
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      const std::string messages = out_file("korvane.err"), energies = out_file("energy.out");
      expect_in(messages, std::string("#W#") + c.command + "#deck.k#" + std::to_string(line) + "," +
                              std::to_string(c.field) + "#Field not read by this program; it has no effect: " + c.shown +
                              "#");
      expect_in(r.out, "Number of warnings:         1");
      const RunResult sound = run_deck(route, head + c.good + c.after + "*END\n");
      EXPECT_EQ(sound.status, 0) << sound.out << sound.err;
      EXPECT_EQ(out_file("energy.out"), energies) << "the value changed the run";
      EXPECT_EQ(out_file("korvane.err"), "") << "no warning without the value";
    }
  }
  // A value the store cannot keep is no value a field takes.
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const std::string head = std::string(kModel) + hjc;
    const int line = lines_in(head) + 1;
    const RunResult r = run_deck(route, head + "-171.0e9, 208.0e9, 0, 0, 1e300, 0, 0, 0\n*END\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expect_in(r.out, "Error in command *MAT_HJC_CONCRETE at line " + std::to_string(line) + ",5 in file deck.k\n"
                     " Value outside the range of its field\n field 5 (not read) = 1.0000+300; allowed: a finite number");
  }
}

// The integer after the six values of a material's first line is read by no
// material: a value there is taken with a warning at it that shows the value
// on both readers, with and without a title, whatever the card (it was taken
// in silence, later refused), and the card runs as with blank or 0; a value
// no 32-bit integer holds stops there.
TEST_F(MaterialCardRanges, TheIntegerThatEndsTheFirstLineIsReadByNoMaterial) {
  struct Case {
    const char* head;   // the card up to its first data line
    const char* bad;    // the first data line with a value in field 8
    const char* good;   // the same line as a material takes it
    std::string after;  // the card's further lines
    const char* shown;
  } cases[] = {
      {"*MAT_JC\n\"copper\"\n", "1, 8960, 117e9, 0.355, 0, 0, 0, 3\n", "1, 8960, 117e9, 0.355, 0, 0, 0, 0\n",
       kJcLine2, "field 8 (unused) = 3"},
      {"*MAT_ELASTIC\n", "1, 7800.0, 210.0e9, 0.3, 0, 0, 0, -1\n", "1, 7800.0, 210.0e9, 0.3, 0, 0, 0,\n", "",
       "field 8 (unused) = -1"},
      {"*MAT_MOONEY_RIVLIN\n\"rubber\"\n", "1, 1100, 2.0e9, 0, 0, 0, 0, 2147483647\n", "1, 1100, 2.0e9\n",
       "0.5e6, 0.1e6\n", "field 8 (unused) = 2147483647"},
      {"*MAT_CREEP\n\"lead\"\n", "1, 11340, 1.6e10, 0.44, 0, 1, 0, 5\n", "1, 11340, 1.6e10, 0.44, 0, 1, 0, 0\n",
       "5.0e6, 2.0e7, 0.5, 3.0, 2.0e7, 0, 0\n*PROP_THERMAL\n1, 1.2e-5, 477, 0, 0.9, 300, 0\n",
       "field 8 (unused) = 5"},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.head + c.bad);
      const std::string head = std::string(kModel) + c.head;
      const int line = lines_in(head) + 1;
      const RunResult r = run_deck(route, head + c.bad + c.after + "*END\n");
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      const std::string text = r.out + r.err, messages = out_file("korvane.err");
      EXPECT_TRUE(unused_field_warned(text, messages, line, 8)) << text << messages;
      EXPECT_EQ(unused_field_warnings(text, messages), 1) << text << messages;
      expect_in(text + messages, c.shown);
      const RunResult sound = run_deck(route, head + c.good + c.after + "*END\n");
      EXPECT_EQ(sound.status, 0) << sound.out << sound.err;
      // No 32-bit integer holds these: the first line with one of them in
      // field 8 stops there.
      for (const char* v : {"2147483648", "0.5"}) {
        std::vector<std::string> fields;
        std::stringstream in(std::string(c.good).substr(0, std::string(c.good).find('\n')));
        for (std::string f; std::getline(in, f, ',') && fields.size() < 7;)
          if (f.find_first_not_of(' ') != std::string::npos) fields.push_back(f);
        fields.resize(7, " 0");
        std::string first;
        for (const std::string& f : fields) first += f + ",";
        const RunResult wide = run_deck(route, head + first + " " + v + "\n" + c.after + "*END\n");
        EXPECT_EQ(wide.status, 1) << wide.out << wide.err;
        expect_in(wide.out + wide.err, "at line " + std::to_string(line) + ",8 in file deck.k");
        expect_in(wide.out + wide.err, "Value outside the range of its field");
      }
    }
  }
}

// A named parameter of a published set that the model reads and echoes but
// does not apply is taken on both routes: the run goes on and the message
// file holds a numbered warning at its line and field that names the value;
// the same card with the field 0 gives no warning.
TEST_F(MaterialCardRanges, ParametersTheModelDoesNotApplyAreTakenWithAWarning) {
  const std::string jh = read_file_text(std::string(KORVANE_TEST_DECKS) + "/materials/jh_ceramic_block.k");
  struct Case {
    std::string before;  // the deck up to the line of the value
    const char* given;   // the line with the value
    const char* zero;    // the same line with the field 0
    std::string after;
    const char* command;
    int field;
    const char* shown;
  } cases[] = {
      {std::string(kModel) + "*MAT_ELASTIC\n\"damped steel\"\n1, 7800.0, 210.0e9, 0.3\n", "0, 0, 0, 0, 0.05\n",
       "0, 0, 0, 0, 0\n", "", "MAT_ELASTIC", 5, "field 5 (damp) = 0.05"},
      {std::string(kModel) + "*MAT_MOONEY_RIVLIN\n\"rubber\"\n", "1, 1100, 2.0e9, 0.499\n", "1, 1100, 2.0e9, 0\n",
       "0.5e6, 0.1e6\n", "MAT_MOONEY_RIVLIN", 4, "field 4 (nu) = 0.499"},
      {std::string(kModel) + "*MAT_JC\n\"copper\"\n1, 8960, 117e9, 0.355, 1\n" + kJcLine2 +
           "*PROP_DAMAGE_CL_EXTENDED\n\"erodes at full damage\"\n1, 1, 0\n",
       "1.0e8, 0.5, 1.0, 0.0, 0.0, 0.0, 0.3\n", "1.0e8, 0.5, 1.0, 0.0, 0.0, 0.0, 0.0\n", "", "PROP_DAMAGE_CL_EXTENDED",
       7, "field 7 (bs) = 0.3"},
      // The published silicon carbide set holds sfmax = 0.8.
      {jh.substr(0, jh.find("0.96, 0.35")), "0.96, 0.35, 0.0, 1.0, 0.65, 0, 0.37e9, 0.8\n",
       "0.96, 0.35, 0.0, 1.0, 0.65, 0, 0.37e9, 0\n",
       jh.substr(jh.find('\n', jh.find("0.96, 0.35")) + 1), "MAT_JH_CERAMIC", 8, "field 8 (sfmax) = 0.8"},
  };
  for (const auto& c : cases) {
    const std::string tail = c.after.find("*END") == std::string::npos ? c.after + "*END\n" : c.after;
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.command + " " + c.given);
      const int line = lines_in(c.before) + 1;
      const RunResult r = run_deck(route, c.before + c.given + tail);
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      const std::string messages = out_file("korvane.err");
      const std::string at = std::string("#W#") + c.command + "#deck.k#" + std::to_string(line) + "," +
                             std::to_string(c.field);
      expect_in(messages, at);
      const std::string record = messages.substr(std::min(messages.find(at), messages.size()), 400);
      expect_in(record, "Value has no effect in this model");
      expect_in(record, c.shown);
      const RunResult zero = run_deck(route, c.before + c.zero + tail);
      EXPECT_EQ(zero.status, 0) << zero.out << zero.err;
      EXPECT_EQ(out_file("korvane.err").find("Value has no effect in this model"), std::string::npos)
          << out_file("korvane.err");
    }
  }
}

// A value that is no finite number in a later line of a card names its
// field on that line on both routes (the keyword route named its place in
// the card's record: line 3 field 4 as field 20).
TEST_F(MaterialCardRanges, ANonFiniteValueNamesItsFieldOnItsLine) {
  const std::string head = std::string(kModel) + "*MAT_JC\n\"copper\"\n1, 8960, 117e9, 0.355\n" + kJcLine2;
  for (const char* value : {"nan", "inf"})
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + value);
      const int line = lines_in(head) + 1;
      const RunResult r = run_deck(route, head + "0, 0, 0, " + value + "\n*END\n");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out + r.err, "at line " + std::to_string(line) + ",4 in file");
      expect_in(r.out + r.err, "Value is not a finite number");
    }
}

}  // namespace

namespace {

// A layered composite's working Poisson's ratio is nuba Ea / Eb (nu21 e11 /
// e22 with damage): a transverse modulus that makes it 0.5 or more, with the
// card's own ratio sound, stops at the modulus's field with the product and
// the modulus it must exceed (it named the ratio's line).
TEST_F(MaterialCardRanges, ACompositesTransverseModulusThatBreaksItsPoissonsRatioIsNamed) {
  struct Case {
    const char* deck;
    const char* sound;   // line 1 of the card as the deck has it
    const char* faulty;  // the same line with a transverse modulus too small
    const char* shown;
  } cases[] = {
      {"composite_card.k", "2, 2000.0, 40.0e9, 10.0e9, 10.0e9", "2, 2000.0, 40.0e9, 2147483648, 10.0e9",
       "field 4 (Eb) = 2.1475E+09: nuba Ea / Eb = 1.30385, allowed [0, 0.5): Eb above 5.6000E+09"},
      {"composite_damage_card.k", "2, 1600.0, 140.0e9, 10.0e9, 10.0e9, 0.02, 0.02",
       "2, 1600.0, 140.0e9, 1.0e9, 10.0e9, 0.02, 0.02",
       "field 4 (e22) = 1.0000E+09: nu21 e11 / e22 = 2.8, allowed [0, 0.5): e22 above 5.6000E+09"},
  };
  for (const auto& c : cases) {
    std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/materials/" + c.deck);
    const std::size_t at = deck.find(c.sound);
    ASSERT_NE(at, std::string::npos) << c.deck;
    deck.replace(at, std::string(c.sound).size(), c.faulty);
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.deck);
      const RunResult r = run_deck(route, deck);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string text = r.out + r.err;
      expect_in(text, "at line 27,4 in file deck.k");
      expect_in(text, "Invalid Poisson's ratio");
      expect_in(text, c.shown);
    }
  }
}

}  // namespace
