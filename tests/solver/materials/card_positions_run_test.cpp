// End-to-end: a material card value that the card's own checks refuse stops
// at the data line and field it stands on, on both deck routes, with the
// value the field holds (as written, or the id it names); the same card with a
// sound value there sets up and runs. Fields that hold an index the material
// sets itself refuse a value, and every value a card reads is echoed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

// One hexahedron of part 1 squeezed along x; the material cards of the case
// follow.
const char* const kBlock =
    "*TIME\n2.0e-6\n*UNIT_SYSTEM\nSI\n"
    "*NODE\n1, 0.0, 0.0, 0.0\n2, 0.01, 0.0, 0.0\n3, 0.01, 0.01, 0.0\n4, 0.0, 0.01, 0.0\n"
    "5, 0.0, 0.0, 0.01\n6, 0.01, 0.0, 0.01\n7, 0.01, 0.01, 0.01\n8, 0.0, 0.01, 0.01\n"
    "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*PART\n\"block\"\n1, 1\n"
    "*SET_NODE\n10\n2, 3, 6, 7\n*INITIAL_VELOCITY\nNS, 10, -20.0, 0.0, 0.0\n";

// A straight bar of two nodes, its end pulled along it; the rebar card's
// second line follows.
const char* const kBar =
    "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-4\n*NODE\n201, 0.0, 0.0, 0.0\n202, 0.5, 0.0, 0.0\n"
    "*ELEMENT_REBAR\n1, 2, 201, 202, 0\n*PART\n\"bar\"\n2, 2, 0, 0.02\n"
    "*CURVE\n9\n0.0, 1.0e12\n1.0, 1.0e12\n*CURVE\n5\n0.0, 2.0e6\n1.0, 2.0e6\n"
    "*SET_NODE\n10\n202\n*INITIAL_VELOCITY\nNS, 10, 1.0, 0.0, 0.0\n*MAT_REBAR\n2, 7850.0, 200.0e9, 0.3, 0, 0, 0\n";

const char* const kTripHead =
    "*MAT_TRIP\n\"boron steel\"\n1, 7800, 2.0e11, 0.3, 0, 0, 0, 0\n"
    "0, 0.161, 1.0e-8, 0, 2.305, 1.0e-8, 10, 0\n0, 9.307, 1.0e-8, 0, 14.3, 1.0e-8, 20, 0\n";
const char* const kTripTail =
    "0, 0, 0, 0, 0, 0, 0, 0\n*CURVE\n7\n0, 700\n700, 0\n*PROP_THERMAL\n1, 2.0e-5, 600, 0, 0.9, 1000, 0\n"
    "*PROP_THERMAL\n2, 1.0e-5, 600, 0, 0.9, 1000, 0\n";
const char* const kTripLine4 = "700, 0.003, 100, 1.5, 7, 6.0e4, 1, 2\n";

const char* const kMmConcreteLine2 = "16.7e9, 25.0e9, 1, 3.2e6, 40.0e6, 0.5, 0.5, 0.6\n";
const char* const kMmConcreteTail =
    "0.3, 0.2, 0.002, 0.005, 0.5, 0.5, 0.0001, 0.0001\n1.0, 0.2, 0.01, 2, 0, 0, 0.1e6, 0\n0.1, 0, 0, 0, 0\n"
    "*CURVE\n1\n0, 40.0e6\n0.05, 400.0e6\n0.1, 1.0e9\n*CURVE\n2\n0, 0\n100, 2.0e6\n1000, 10.0e6\n";

const char* const kIcoceLine2 = "230.0e9, 0, 0, 2.5e9, 0.3e9, 6.0e9, 0.3, 0\n";
const char* const kOstLines = "2.5e9, 4.0e9, 3.0e9, 6.0e9, 0.5, 3.0e9, 0.01, 0\n230.0e9, 0, 0, 0, 0.1, 0.05, 0, 1.0\n";

int lines_in(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

class MaterialCardPositions : public DeckRunTest {};

TEST_F(MaterialCardPositions, CardChecksNameTheFieldOfTheirValue) {
  struct Case {
    const char* model;   // the model the card completes
    std::string before;  // cards and lines before the faulty line
    const char* bad;     // the faulty data line
    const char* good;    // the same line with sound values
    std::string after;   // lines after it
    const char* command; // the command the message names
    int field;
    const char* message;
    const char* shown;  // the value the message shows
    const char* options = "";  // run options the model needs
  } cases[] = {
      // Poisson's ratio pr12 of the orthotropic cards is field 6 (E2 is field 4).
      {kBlock,
       "*INITIAL_MATERIAL_DIRECTION_VECTOR\n1, P, 1\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n*MAT_ORTHOTROPIC\n\"carbon epoxy\"\n",
       "1, 1600, 1.4e11, 1.0e10, 5.0e9, 0.7, 0.4, 0\n", "1, 1600, 1.4e11, 1.0e10, 5.0e9, 0.3, 0.4, 0\n",
       "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n", "MAT_ORTHOTROPIC", 6, "Invalid Poisson's ratio",
       "field 6 = 0.7 as written"},
      {kBlock,
       "*INITIAL_MATERIAL_DIRECTION_VECTOR\n1, P, 1\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n"
       "*MAT_MULTILAYER_ORTHOTROPIC\n\"carbon epoxy\"\n", "1, 1600, 1.4e11, 1.0e10, 5.0e9, -0.2, 0, 0\n",
       "1, 1600, 1.4e11, 1.0e10, 5.0e9, 0.3, 0, 0\n",
       "9.0e9, 4.5e9, 4.0e9, 0.28, 0.4, 0.01, 0.01, 1\n0, 0, 0, 0, 0, 0, 0, 0\n", "MAT_MULTILAYER_ORTHOTROPIC", 6,
       "Invalid Poisson's ratio", "field 6 = -0.2 as written"},
      // The Cam clay takes its Poisson's ratio in field 3.
      {kBlock, "*MAT_MCC\n\"clay\"\n", "1, 1800, 0.5, 0, 0, 0, 0, 0\n", "1, 1800, 0.3, 0, 0, 0, 0, 0\n",
       "1.2, 0.2, 0.05, 1.0, 5.0e6, 100.0e3\n", "MAT_MCC", 3, "Invalid Poisson's ratio", "field 3 = 0.5 as written"},
      // TRIP: idlc is field 5 of line 4, the two thermal cards fields 7 and 8.
      {kBlock, kTripHead, "700, 0.003, 100, 1.5, 99, 6.0e4, 1, 2\n", kTripLine4, kTripTail, "MAT_TRIP", 5,
       "Invalid curve/function ID (99)", ""},
      {kBlock, kTripHead, "700, 0.003, 100, 1.5, 7, 6.0e4, 1, 0\n", kTripLine4, kTripTail, "MAT_TRIP", 8,
       "Invalid thermal property command ID (0)", ""},
      {kBlock, kTripHead, "700, 0.003, 100, 1.5, 7, 6.0e4, 3, 2\n", kTripLine4, kTripTail, "MAT_TRIP", 7,
       "Invalid thermal property command ID (3)", ""},
      // MM concrete line 2: cid_cmp 3, f_t 4, f_c 5, xi 6; K_0 (field 1) with
      // G gives nu.
      {kBlock, "*MAT_MM_CONCRETE\n\"mm concrete\"\n1, 2300, 12.5e9, 0, 0, 0, 0, 0\n",
       "16.7e9, 25.0e9, 1, 3.2e6, 0, 0.5, 0.5, 0.6\n", kMmConcreteLine2, kMmConcreteTail, "MAT_MM_CONCRETE", 5,
       "f_bt and f_c must be positive", "field 5 = 0 as written"},
      {kBlock, "*MAT_MM_CONCRETE\n\"mm concrete\"\n1, 2300, 12.5e9, 0, 0, 0, 0, 0\n",
       "16.7e9, 25.0e9, 1, -3.2e6, 40.0e6, 0.5, 0.5, 0.6\n", kMmConcreteLine2, kMmConcreteTail, "MAT_MM_CONCRETE", 4,
       "f_bt and f_c must be positive", "field 4 = -3.2e6 as written"},
      {kBlock, "*MAT_MM_CONCRETE\n\"mm concrete\"\n1, 2300, 12.5e9, 0, 0, 0, 0, 0\n",
       "16.7e9, 25.0e9, 1, 30.0e6, 40.0e6, 0.5, 0.5, 0.6\n", kMmConcreteLine2, kMmConcreteTail, "MAT_MM_CONCRETE", 4,
       "Invalid relationship between ft and fc", "field 4 = 30.0E6 as written"},
      {kBlock, "*MAT_MM_CONCRETE\n\"mm concrete\"\n1, 2300, 12.5e9, 0, 0, 0, 0, 0\n",
       "16.7e9, 25.0e9, 0, 3.2e6, 40.0e6, 0.5, 0.5, 0.6\n", kMmConcreteLine2, kMmConcreteTail, "MAT_MM_CONCRETE", 3,
       "Undefined ID of curve with pressure vs. inelastic volumetric strain", "field 3 = 0 as written"},
      {kBlock, "*MAT_MM_CONCRETE\n\"mm concrete\"\n1, 2300, 12.5e9, 0, 0, 0, 0, 0\n",
       "16.7e9, 25.0e9, 1, 3.2e6, 400.0e6, 0.5, 0.5, 0.6\n", kMmConcreteLine2, kMmConcreteTail, "MAT_MM_CONCRETE", 6,
       "Invalid combination of xi, p0 and f_c", "field 6 = 0.5 as written"},
      {kBlock, "*MAT_MM_CONCRETE\n\"mm concrete\"\n1, 2300, 12.5e9, 0, 0, 0, 0, 0\n",
       "6.7e9, 25.0e9, 1, 3.2e6, 40.0e6, 0.5, 0.5, 0.6\n", kMmConcreteLine2, kMmConcreteTail, "MAT_MM_CONCRETE", 1,
       "Invalid Poisson's ratio", "field 1 = 6.7E9 as written"},
      {kBlock, "*MAT_MM_CONCRETE\n\"mm concrete\"\n", "1, 2300, -12.5e9, 0, 0, 0, 0, 0\n",
       "1, 2300, 12.5e9, 0, 0, 0, 0, 0\n", std::string(kMmConcreteLine2) + kMmConcreteTail, "MAT_MM_CONCRETE", 3,
       "Invalid Young's modulus", "field 3 = -12.5e9 as written"},
      // Ceramics: the bulk modulus of line 3 field 1 (MM-Ost) or line 2
      // field 1 (ICOCE) with G gives nu; ICOCE's k is line 3 field 4.
      {kBlock, "*MAT_CERAMIC_ICOCE\n\"alumina\"\n1, 3800, 150.0e9, 0, 0, 0, 0, 0\n",
       "30.0e9, 0, 0, 2.5e9, 0.3e9, 6.0e9, 0.3, 0\n", kIcoceLine2, "0, 0, 0, 0, 0, 0\n", "MAT_CERAMIC_ICOCE", 1,
       "Invalid Poisson's ratio", "field 1 = 30.0E9 as written"},
      {kBlock, std::string("*MAT_CERAMIC_ICOCE\n\"alumina\"\n1, 3800, 150.0e9, 0, 0, 0, 0, 0\n") + kIcoceLine2,
       "0, 0, 0, 0.5, 0, 0\n", "0, 0, 0, 2.0, 0, 0\n", "", "MAT_CERAMIC_ICOCE", 4,
       "Weibull modulus must be greater or equal to 1.0", "field 4 = 0.5 as written"},
      {kBlock,
       "*MAT_MM_OST_CERAMIC\n\"alumina\"\n1, 3800, 150.0e9, 0, 0, 0, 0, 0\n"
       "2.5e9, 4.0e9, 3.0e9, 6.0e9, 0.5, 3.0e9, 0.01, 0\n",
       "30.0e9, 0, 0, 0, 0.1, 0.05, 0, 1.0\n", "230.0e9, 0, 0, 0, 0.1, 0.05, 0, 1.0\n", "0, 0, 0, 0, 0\n",
       "MAT_MM_OST_CERAMIC", 1, "Invalid Poisson's ratio", "field 1 = 30.0E9 as written"},
      // The Holmquist-Johnson-Cook concretes: K1 of line 3 field 8, and the
      // crushing pressure over its strain (line 3 fields 4 and 5).
      {kBlock,
       "*MAT_HJC_CONCRETE\n\"concrete\"\n1, 2440, 14.86e9\n0.79, 1.6, 0.61, 0.007, 48.0e6, 4.0e6, 0, 0.01\n",
       "7.0, 16.0e6, 0.001, 0.8e9, 0.1, 0.04, 1.0, 5.0e9\n", "7.0, 16.0e6, 0.001, 0.8e9, 0.1, 0.04, 1.0, 85.0e9\n",
       "-171.0e9, 208.0e9, 0, 0, 0, 0, 0, 0\n", "MAT_HJC_CONCRETE", 8, "Invalid Poisson's ratio",
       "field 8 = 5.0E9 as written"},
      {kBlock, "*MAT_MHJC\n\"concrete\"\n1, 2440, 14.86e9\n2.0, 0.8, 0.01, 7.0, 48.0e6, 4.0e6, 0, 0.6\n",
       "0.04, 1.0, 0.01, 4.0e6, 0.001, 0.8e9, 0.1, 0\n", "0.04, 1.0, 0.01, 16.0e6, 0.001, 0.8e9, 0.1, 0\n",
       "85.0e9, -171.0e9, 208.0e9\n", "MAT_MHJC", 4, "Invalid Poisson's ratio", "field 4 = 4.0E6 as written"},
      // HVRB: its bulk modulus is rho0 c0^2, c0 on line 2 field 4.
      {kBlock, "*MAT_EXPLOSIVE_HVRB\n\"hvrb\"\n1, 1630, 3.0e9, 0, 0, 0, 0, 0\n", "50.0e6, 0, 0, 0, 1.3, 0, 0, 0.9\n",
       "50.0e6, 0, 0, 2480, 1.3, 0, 0, 0.9\n", "371.2e9, 3.231e9, 4.15, 0.95, 0.3, 7.0e9, 0, 0\n",
       "MAT_EXPLOSIVE_HVRB", 4, "Inconsistent elastic properties", "field 4 = 0 as written", "--gpu 0"},
      // A function of the field Johnson-Cook must name a curve.
      {kBlock, "*MAT_JC_FIELD\n\"steel\"\n1, 7850, 2.0e11, 0.3, 0, 0, 0, 0\n",
       "350.0e6, 275.0e6, fcn(99), 0.022, 1.0, 293, 1800, 1.0\n", "350.0e6, 275.0e6, 0.36, 0.022, 1.0, 293, 1800, 1.0\n",
       "477, 0.9, 1.0e8, 0.1, 0.5, 0\n", "MAT_JC_FIELD", 3, "Invalid curve/function ID (99)", ""},
      {kBlock, "*MAT_JC_FIELD\n\"steel\"\n1, 7850, 2.0e11, 0.3, 0, 0, 0, 0\n350.0e6, 275.0e6, 0.36, 0.022, 1.0, 293, 1800, 1.0\n",
       "477, fcn(98), 1.0e8, 0.1, 0.5, 0\n", "477, 0.9, 1.0e8, 0.1, 0.5, 0\n", "", "MAT_JC_FIELD", 2,
       "Invalid curve/function ID (98)", ""},
      // Fields that keep a curve index the material sets itself.
      {kBar, "", "9, 0, 0, 0, fcn(5), 1, 2.5, 4\n", "9, 0, 0, 0, fcn(5), 1, 2.5, 0\n", "", "MAT_REBAR", 8,
       "The material keeps a curve index in this field: leave it 0", "field 8 = 4 as written"},
      {kBlock, std::string("*MAT_MM_OST_CERAMIC\n\"alumina\"\n1, 3800, 150.0e9, 0, 0, 0, 0, 0\n") + kOstLines,
       "0, 0, 0, 0, 0, 0, 0, 3\n", "0, 0, 0, 0, 0, 0, 0, 0\n", "", "MAT_MM_OST_CERAMIC", 8,
       "The material keeps a curve index in this field: leave it 0", "field 8 = 3 as written"},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.before + c.bad);
      const std::string head = std::string(c.model) + c.before;
      const int line = lines_in(head) + 1;
      const RunResult r = run_deck(route, head + c.bad + c.after + "*END\n", "", c.options);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string text = r.out + r.err;
      expect_in(text, std::string("Error in command *") + c.command + " at line " + std::to_string(line) + "," +
                          std::to_string(c.field) + " in file deck.k");
      expect_in(text, c.message);
      if (c.shown[0] != '\0') expect_in(text, c.shown);
      const RunResult sound = run_deck(route, head + c.good + c.after + "*END\n", "", c.options);
      EXPECT_EQ(sound.status, 0) << sound.out << sound.err;
    }
  }
}

// What the rebar and viscous foam cards read is in the run report: the
// rebar's localisation factor and the foam's failure stretch and polymer
// terms.
TEST_F(MaterialCardPositions, ReadValuesAreEchoed) {
  struct Case {
    std::string deck;
    std::vector<std::string> lines;
  } cases[] = {
      {std::string(kBar) + "9, 0, 0, 0, fcn(5), 1, 2.5, 0\n*END\n",
       {"  tauf (curve ID)             5", "  bend                        1", "  k                           2.5"}},
      {std::string(kBlock) +
           "*MAT_VISCOUS_FOAM\n\"foam\"\n1, 100, 1.0e7, 0.0\n0.8, 7, 8, 1.0e-4, 1.0e5, 2.0, 0.3, 2.0e5\n1.5e5\n"
           "*CURVE\n7\n-1, -1.0e7\n0, 0\n0.02, 2.0e5\n1.0, 2.0e5\n*CURVE\n8\n0, 0\n100, 1.0e4\n*END\n",
       {"  Tensile failure stretch     0.3", "  Polymer shear modulus       2.0000E+05",
        "  Polymer yield stress        1.5000E+05"}},
  };
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.lines.front());
      const RunResult r = run_deck(route, c.deck);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string info = out_file("korvane.info");
      for (const std::string& l : c.lines) expect_in(info, l);
    }
  }
}

// Without the object library a material object stops with the numbered
// message at the line that names the object, in the deck's own file.
TEST_F(MaterialCardPositions, ObjectsWithoutTheLibraryStopAtTheirLine) {
  for (const char* command : {"*MAT_OBJECT\n\"STEEL_ARMOUR\", 1, 1, 1\n", "*OBJECT\n\"bolt\", 1, 1\n"}) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + command);
      const std::string head = std::string(kBlock) + command;
      const RunResult r = run_deck(route, head + "*END\n");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string text = r.out + r.err;
      expect_in(text, "at line " + std::to_string(lines_in(head)) + " in file deck.k");
      expect_in(text, "Object library not found");
      EXPECT_EQ(text.find("STEEL_ARMOUR"), std::string::npos) << text;
    }
  }
}

}  // namespace

namespace {

// Two materials written under one keyword: the second's line is read as a
// later line of the first (its id, density and modulus as the shear
// coefficients and the viscosity), and the part that names the second
// found no material and stopped at its own line. The run stops at the
// second material's line, naming the id and the part's line; each material
// under its own keyword runs.
TEST_F(MaterialCardPositions, ASecondMaterialUnderOneKeywordStopsAtItsLine) {
  struct Case {
    const char* label;
    const char* cards;
    int line;  // of the second material, from the first card line
  } const cases[] = {
      {"elastic", "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n2, 2700.0, 70.0e9, 0.33\n", 1},
      {"elastic with a title", "*MAT_ELASTIC\n\"steel\"\n1, 7800.0, 210.0e9, 0.3\n0, 0\n2, 2700.0, 70.0e9, 0.33\n", 3},
      {"rigid", "*MAT_RIGID\n1, 7800.0, 210.0e9, 0.3\n2, 2700.0, 70.0e9, 0.33\n", 1},
  };
  const std::string parts = "*PART\n2, 2\n*ELEMENT_SOLID\n2, 2, 5, 6, 7, 8, 11, 12, 13, 14\n"
                            "*NODE\n11, 0.0, 0.0, 0.02\n12, 0.01, 0.0, 0.02\n13, 0.01, 0.01, 0.02\n14, 0.0, 0.01, 0.02\n";
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ", " + c.label);
      const std::string deck = std::string(kBlock) + c.cards + parts + "*END\n";
      const int first = deck_line_of(deck, c.cards) + 1;
      const RunResult r = run_deck(route, deck);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string keyword = std::string(c.cards).substr(1, std::string(c.cards).find('\n') - 1);
      expect_in(r.out, " Error in command *" + keyword + " at line " + std::to_string(first + c.line) + ",1 in file deck.k\n"
                       " Line read as a later line of the material before it, yet it begins with the ID a part names\n"
                       " material ID 2, named by *PART at line " + std::to_string(deck_line_of(deck, "2, 2\n*ELEMENT")) +
                       " in file deck.k");
    }
  // Each material under its own keyword.
  for (const Route& route : kRoutes) {
    const RunResult r = run_deck(route, std::string(kBlock) + "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n"
                                        "*MAT_ELASTIC\n2, 2700.0, 70.0e9, 0.33\n" + parts + "*END\n");
    EXPECT_EQ(r.status, 0) << route.label << r.out << r.err;
  }
}

}  // namespace
