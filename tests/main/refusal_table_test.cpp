// Every command whose feature is not built and every material type without a
// model is refused through the binary on both deck routes, named as the deck
// wrote it at the line of its keyword.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_binary.h"
#include "solver/deck/keyword.h"
#include "solver/materials/mat_available.h"
#include "solver/report/fixed_text.h"
#include "solver/report/messages.h"

namespace fs = std::filesystem;

namespace {

const char* const kRoutes[] = {"", "--disable-new-parser"};

std::string route_name(const char* route) {
  const std::string option = route;
  return option.empty() ? "deck reader" : option == "--disable-new-parser" ? "keyword route" : option;
}

std::string message(int number) { return std::string(korvane::trim(korvane::message_text(number))); }

// A deck being written, with the line number of each line it holds.
struct Deck {
  std::ostringstream text;
  int lines = 0;
  int add(const std::string& line) {
    text << line << "\n";
    return ++lines;
  }
};

// One linear hexahedron of part `part` (nodes from 8 * (part - 1) + 1).
void add_block(Deck& d, int part) {
  const int n0 = 8 * (part - 1);
  const double x = 2.0 * (part - 1);
  d.add("*NODE");
  const double corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                               {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const int nodes = 8;
  for (int k = 0; k < nodes; ++k)
    d.add(std::to_string(n0 + k + 1) + ", " + std::to_string(x + corner[k][0]) + ", " + std::to_string(corner[k][1]) +
          ", " + std::to_string(corner[k][2]));
  d.add("*ELEMENT_SOLID");
  std::string e = std::to_string(part) + ", " + std::to_string(part);
  for (int k = 0; k < nodes; ++k) e += ", " + std::to_string(n0 + k + 1);
  d.add(e);
}

struct DeckRun {
  fs::path dir;
  RunResult result;
};

DeckRun run_deck(const std::string& tag, const std::string& text, const char* route) {
  DeckRun r;
  r.dir = fs::temp_directory_path() / ("korvane_refusal_" + tag + "_" + std::to_string(getpid()));
  fs::remove_all(r.dir);
  fs::create_directories(r.dir / "out");
  std::ofstream(r.dir / "deck.k") << text;
  r.result = run_korvane(std::string(route) + " -i deck.k -o out", r.dir.string());
  return r;
}

// Runs the deck on one route and checks that it stops with status 1, that
// its console holds every text of `present` and none of `absent`, and, when
// asked, that no result frame was written.
void expect_refused(const std::string& tag, const std::string& deck, const char* route,
                    const std::vector<std::string>& present, const std::vector<std::string>& absent = {},
                    bool nothing_written = false) {
  const DeckRun r = run_deck(tag, deck, route);
  const std::string console = r.result.out + r.result.err;
  EXPECT_EQ(r.result.status, 1) << tag << ", " << route_name(route) << "\n" << console;
  for (const std::string& text : present)
    EXPECT_NE(console.find(text), std::string::npos) << tag << ", " << route_name(route) << ": " << text << "\n"
                                                     << console;
  for (const std::string& text : absent)
    EXPECT_EQ(console.find(text), std::string::npos) << tag << ", " << route_name(route) << ": " << text << "\n"
                                                     << console;
  if (nothing_written) {
    EXPECT_FALSE(fs::exists(r.dir / "out" / "korvane_0001.zel")) << route_name(route);
  }
  fs::remove_all(r.dir);
}

// The line of the refused-commands list that names a command at its line.
std::string listed(const std::string& name, int line) {
  return "   *" + name + " at line " + std::to_string(line) + " in file deck.k\n";
}

// A family stem of the list stands for its members: one of them is written.
std::string written_name(std::string_view listed) {
  if (listed == "MERGE_FAILURE_") return "MERGE_FAILURE_COHESIVE";
  return std::string(listed);
}

TEST(RefusalTable, EveryCommandNotBuiltIsRefusedByNameOnBothRoutes) {
  std::vector<std::string> names;
  for (std::string_view n : keyword::not_available_keywords()) names.push_back(written_name(n));
  ASSERT_FALSE(names.empty());
  // The run lists at most 50 refused commands: decks of 40.
  for (size_t first = 0; first < names.size(); first += 40) {
    Deck d;
    d.add("*TIME");
    d.add("1.0e-6");
    add_block(d, 1);
    d.add("*PART");
    d.add("\"block\"");
    d.add("1, 1");
    d.add("*MAT_ELASTIC");
    d.add("1, 7800.0, 210.0e9, 0.3");
    std::vector<std::string> expected = {message(380)};
    for (size_t k = first; k < std::min(names.size(), first + 40); ++k) {
      ASSERT_TRUE(keyword::keyword_line_refused("*" + names[k])) << names[k];
      expected.push_back(listed(names[k], d.add("*" + names[k])));
      d.add("1");
    }
    d.add("*END");
    // Refused before anything is set up: no result or report is written.
    for (const char* route : kRoutes)
      expect_refused("commands_" + std::to_string(first), d.text.str(), route, expected, {"Unsupported command"}, true);
  }
}

// Commands whose data lines repeat are refused at their keyword, their lines
// never read.
TEST(RefusalTable, RepeatedDataLinesAreNeverRead) {
  Deck d;
  d.add("*TIME");
  d.add("1.0e-6");
  add_block(d, 1);
  d.add("*PART");
  d.add("\"block\"");
  d.add("1, 1");
  d.add("*MAT_ELASTIC");
  d.add("1, 7800.0, 210.0e9, 0.3");
  const int map = d.add("*CFD_MAP");
  d.add("1, 1, 2, 1.0e3");
  const int boost = d.add("*SCALE_MASS");
  d.add("1.0, 2.0");
  d.add("*END");
  for (const char* route : kRoutes)
    expect_refused("repeated", d.text.str(), route,
                   {listed("CFD_MAP", map), listed("SCALE_MASS", boost)},
                   {"Invalid expression"});
}

// A model check of the decks (model check 1) fails on such a command too.
TEST(RefusalTable, DeckCheckRefusesCommandsNotBuilt) {
  Deck d;
  d.add("*TIME");
  d.add("1.0e-6");
  add_block(d, 1);
  d.add("*PART");
  d.add("\"block\"");
  d.add("1, 1");
  d.add("*MAT_ELASTIC");
  d.add("1, 7800.0, 210.0e9, 0.3");
  const int line = d.add("*WRAP_UP");
  d.add("1");
  d.add("*END");
  expect_refused("deck_check", d.text.str(), "m=1",
                 {message(380), "   *WRAP_UP at line " + std::to_string(line) + " in file "});
}

// Every material keyword whose type has no model for solids (shells are
// refused earlier, by the shell's own list of materials):
// all in one deck, one block each, every one reported as written at its line.
void check_materials_without_model() {
  Deck d;
  d.add("*TIME");
  d.add("1.0e-6");
  // The stress-slip curve a rebar card names on its second line.
  d.add("*CURVE");
  d.add("1");
  d.add("0.0, 1.0");
  d.add("1.0, 1.0");
  std::vector<std::string> expected = {message(381)};
  int part = 0;
  for (const auto& [name, type] : keyword::material_keywords()) {
    if (material_model_available(type, false)) continue;
    // User materials are refused by the library check; a library object is
    // no card of its own.
    if ((type >= 10 && type <= 19) || name.starts_with("MAT_OBJECT")) continue;
    ++part;
    add_block(d, part);
    d.add("*PART");
    d.add("\"part " + std::to_string(part) + "\"");
    d.add(std::to_string(part) + ", " + std::to_string(part));
    const int line = d.add("*" + std::string(name));
    expected.push_back(" Error in command *" + std::string(name) + " at line " + std::to_string(line) + " in file ");
    d.add(std::to_string(part) + ", 7800.0, 210.0e9, 0.3");
    if (type == 38) d.add("1");
  }
  ASSERT_GT(part, 0);
  d.add("*END");
  for (const char* route : kRoutes) expect_refused("materials", d.text.str(), route, expected);
}

TEST(RefusalTable, EveryMaterialWithoutSolidModelIsRefusedByName) { check_materials_without_model(); }

// Card values that select a branch not built stop at their field, with the
// value, on both routes.
struct ValueCase {
  const char* name;
  std::string deck;
  int line, field;  // of the refused value
  int message;
  const char* also;  // further text of the report
};

// A rod of two generated hexahedra of Johnson-Cook steel: the cases add to it.
Deck rod() {
  Deck d;
  for (const char* l : {"*UNIT_SYSTEM", "SI", "*TIME", "1.0e-6", "*COMPONENT_BOX", "\"rod\"", "1, 1, 1, 1, 2",
                        "0.0, 0.0, 0.0, 0.006, 0.006, 0.012", "*PART", "1, 1"})
    d.add(l);
  return d;
}

void add_steel(Deck& d, int damage, int thermal) {
  d.add("*MAT_JC");
  d.add("1, 7850.0, 205.0e9, 0.29, " + std::to_string(damage) + ", " + std::to_string(thermal) + ", 0, 0");
  d.add("792.0e6, 510.0e6, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0");
}

std::vector<ValueCase> value_cases() {
  std::vector<ValueCase> cases;
  {
    // A damage card knows failure types 0 to 4 only.
    Deck d = rod();
    add_steel(d, 5, 0);
    d.add("*PROP_DAMAGE_JC");
    const int line = d.add("5, 7");
    d.add("0.3, 0, 0, 0, 0, 1.0, 293.0, 1793.0");
    d.add("*END");
    cases.push_back({"DamageFailureTypeOutOfRange", d.text.str(), line, 2, 815, "value=7"});
  }
  {
    // A failure type above 7 chooses no crack direction: the
    // Johnson-Holmquist ceramic's field names it. The two elements of the
    // rod share a face, so their nodes would split.
    Deck d = rod();
    d.add("*MAT_JH_CERAMIC");
    d.add("1, 3215, 193.0e9, 0, 0, 0, 0, 0");
    d.add("0.96, 0.35, 0.0, 1.0, 0.65, 0, 0.37e9, 0.8");
    d.add("14.567e9, 0, 1.0, 0.48, 0.48, 204.785e9, 0, 0");
    const int line = d.add("8, 0, 0, 0, 0");
    d.add("*END");
    cases.push_back({"JhCeramicFailureTypeWithoutCrackDirection", d.text.str(), line, 1, 816, "failure type=8"});
  }
  {
    Deck d = rod();
    add_steel(d, 5, 0);
    d.add("*PROP_DAMAGE_ZEL_GENERAL");
    const int line = d.add("5, 1");
    d.add("1.0, 1.0, 1.0, 1.0");
    d.add("*END");
    cases.push_back({"AnisotropicKorvaneDamage", d.text.str(), line, 0, 801, "*PROP_DAMAGE_ZEL_GENERAL"});
  }
  {
    Deck d = rod();
    add_steel(d, 0, 0);
    d.add("*OUTPUT");
    const int line = d.add("1.0e-7, 1.0e-8, 0, 5");
    d.add("*END");
    cases.push_back({"FragmentListSelectorUnknown", d.text.str(), line, 4, 806, "selector=5"});
  }
  {
    // Pressed blocks whose friction-heat switch is negative, or whose contact
    // names a thermal function that does not exist.
    const std::string text = read_file_text(std::string(KORVANE_TEST_DECKS) + "/contact/block_press.k");
    const std::string last = "0, 0, 0, 0.0, 0, 0, 0.0, 0\n*END";
    auto with_last_line = [&](const std::string& line) {
      std::string t = text;
      const size_t at = t.find(last);
      if (at != std::string::npos) t.replace(at, last.size(), line + "\n*END");
      return t;
    };
    cases.push_back({"NegativeFrictionHeat", with_last_line("0, 0, 0, 0.0, 0, 0, 0.0, -1.0"), 117, 8, 892, "*CONTACT"});
    cases.push_back({"ContactThermalFunction", with_last_line("0, 0, 9, 0.0, 0, 0, 0.0, 0"), 117, 3, 10, "*CONTACT"});
  }
  return cases;
}

TEST(RefusalTable, EveryRefusedCardValueStopsAtItsField) {
  for (const ValueCase& c : value_cases()) {
    const std::string where = " at line " + std::to_string(c.line) +
                              (c.field != 0 ? "," + std::to_string(c.field) : std::string()) + " in file ";
    for (const char* route : kRoutes)
      expect_refused(std::string("value_") + c.name, c.deck, route, {where, message(c.message).substr(0, 30), c.also});
  }
}

}  // namespace
