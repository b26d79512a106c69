// Keyword route: deck files merged and stored in the keyword store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "input_parser/keyword_catalogue.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/deck/keyword.h"
#include "solver/report/messages.h"
#include "solver/expr/parser.h"
#include "solver/deck/zellib.h"
#include "solver/run/main_loop.h"

namespace keyword {
// Sends small decks through the merge and read steps of the keyword route and checks what lands in
// the global store: record counts, integers, reals and source positions, addressed by a command
// number. The fixture resets that store around each of its tests, and decks that must stop the run
// are executed in a child process whose output is matched. Tests of objects and materials from a
// library are built when a stub library is configured. The table and line tests call their
// functions directly, without the fixture.
extern int64_t g_max_records;
}

namespace {

// Gives each test its own folder, named after the process and the test, and an empty store. Script
// hooks are not reset here, so a test that installs them in this process also has to remove them.
class KeywordRoute : public ::testing::Test {
 protected:
  // The object library, its line buffer and its side files outlive a test just as the store does,
  // so they are emptied here too. If the output folder is refused, the fatal assertion leaves
  // SetUp and the test body is skipped.
  void SetUp() override {
    db_release_all();
    reset_global_blocks();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("korvane_keyword_" + std::to_string(::getpid()) + "_" + info->name());
    std::filesystem::create_directories(dir_ / "sub");
    ASSERT_TRUE(db_set_output_folder(dir_.string() + "/"));
    db_startup();
    parser_reset();
    zellib::clear_line_buffer();
    zellib::clear_side_files();
    zellib::unload_object_library();
  }
  // The record limit is put back here because a test lowers it and SetUp does not set it. Without
  // this line later tests would stop at their third record.
  void TearDown() override {
    keyword::g_max_records = 2000000000;
    db_release_all();
    reset_global_blocks();
    (void)db_set_output_folder("");
    // With an error code argument the removal reports a failure there instead of throwing, so a
    // leftover file cannot fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The stream is a temporary, so the file is flushed and closed before the path is returned and a
  // deck can be read at once. An existing file of that name is overwritten, which the loops over
  // decks called main.k rely on. Of subfolders, SetUp creates sub.
  std::string write(const std::string& name, const std::string& text) {
    const auto p = dir_ / name;
    std::ofstream(p) << text;
    return p.string();
  }
  // Merging has to come first, as reading works on what the merge left behind. The store is not
  // emptied here: a test that wants separate counts for several decks in one process must reset it
  // between runs.
  void run(const std::string& deck) {
    keyword::MergeInput in;
    in.files.push_back(deck);
    keyword::merge_keyword(in);
    keyword::read_keyword();
  }
  // Node record r (from 1): id and the three coordinates after the transform
  // of its include.
  static void node(int r, int32_t& id, double x[3]) {
    const auto ik = db_segment(ip_ikey, 1);
    const auto rk = db_segment(ip_rkey, 1);
    id = ik(r);
    // A node has one integer and five reals, counted from 1. Record 2 therefore has its
    // coordinates in reals 6 to 8 and its transform index in real 10, kept as a floating-point
    // value and rounded back to an integer.
    for (int i = 0; i < 3; ++i) x[i] = rk(5 * (r - 1) + 1 + i);
    keyword::include_transform_coordinate(x, static_cast<int32_t>(std::lround(rk(5 * (r - 1) + 5))));
  }
  std::filesystem::path dir_;
};

// The statement runs in a child process, so nothing it stores or sets reaches the test itself. The
// pattern is matched against the standard error of the child, hence standard output is redirected
// there first. Exit status 1 is required as well. A comma outside parentheses in the statement
// would split the macro argument.
#define EXPECT_STOPS(statement, text)         \
  EXPECT_EXIT(                                \
      {                                       \
        dup2(fileno(stderr), fileno(stdout)); \
        statement;                            \
      },                                      \
      ::testing::ExitedWithCode(1), text)

// A run continued from a dump takes only the commands it can honour: *TIME and
// *OUTPUT are read, *PART stops the run before anything else is stored.
TEST_F(KeywordRoute, ContinuedRunRefusesCommandsItCannotHonour) {
  const std::string allowed = write("allowed.k", "*TIME\n1.0e-3\n*OUTPUT\n1.0e-4, 1.0e-5, 0, 0\n*END\n");
  const std::string forbidden = write("forbidden.k", "*TIME\n1.0e-3\n*PART\n1, 1\n*END\n");
  // The flag marks the run as continued from a dump and is set before both runs. The refused deck
  // runs in the child process, so its *TIME card does not add to the counts below, which come from
  // the allowed deck alone.
  dump_flag = 1;
  EXPECT_STOPS(run(forbidden), "\\*PART\n(.|\n)*Error: command not allowed during restart");
  run(allowed);
  dump_flag = 0;
  EXPECT_EQ(ip_pointer_count(21), 1);
  EXPECT_EQ(ip_pointer_count(36), 1);
}

TEST_F(KeywordRoute, TranslatedAndRotatedIncludeGivesHandComputedPositions) {
  write("sub/part.k", "*NODE\n1, 1.0, 2.0, 3.0\n2, 0, 0, 0\n");
  // Offsets 100 for nodes; origin 0, target (10, 20, 30); axes A = y, B = -x.
  const std::string deck = write("main.k",
                                 "*NODE\n7, 1.0, 1.0, 1.0\n"
                                 "*INCLUDE\nsub/part.k\n"
                                 "1, 1, 1, 100, 0, 0, 0, 0\n"
                                 "0, 0, 0, 10, 20, 30\n"
                                 "0, 1, 0, -1, 0, 0, 0\n");
  run(deck);
  ASSERT_EQ(ip_pointer_count(1), 3);
  struct Want {
    int32_t id;
    double x[3];
  } want[] = {{7, {1, 1, 1}}, {101, {8, 21, 33}}, {102, {10, 20, 30}}};
  // Record 1 lies outside the include and stays as written. Record 2 has id 1 + 100, and its point
  // (1, 2, 3) goes to 2 along -x, 1 along y and 3 along z from the target: (10 - 2, 20 + 1, 30 +
  // 3). Record 3 is the include's origin and lands on the target itself.
  for (int r = 1; r <= 3; ++r) {
    int32_t id = 0;
    double x[3];
    node(r, id, x);
    EXPECT_EQ(id, want[r - 1].id) << "node record " << r;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], want[r - 1].x[i], 1e-12) << "record " << r << " coordinate " << i;
  }
  // Source positions: record 2 comes from line 2 of the include (file 2).
  const auto pos = db_segment(ip_ipos, 1);
  // A position record has three words: file number, line number and conceal flag. Words 4 to 6
  // therefore belong to record 2.
  EXPECT_EQ(pos(4), 2);
  EXPECT_EQ(pos(5), 2);
  EXPECT_EQ(pos(6), 0);
}

TEST_F(KeywordRoute, NestedAndSequentialIncludesComposeOnlyTheOpenOffsets) {
  write("sub/b.k", "*NODE\n1, 0, 0, 0\n");
  // The nested file is named b.k without its folder, so it must be found relative to the file that
  // includes it. Node 2 follows that include and shows that its offset ends with it.
  write("sub/a.k", "*NODE\n1, 0, 0, 0\n*INCLUDE\nb.k\n1, 1, 1, 10\n*NODE\n2, 0, 0, 0\n");
  write("sub/c.k", "*NODE\n1, 0, 0, 0\n");
  const std::string deck = write("main.k",
                                 "*INCLUDE\nsub/a.k\n1, 1, 1, 100\n"
                                 "*INCLUDE\nsub/c.k\n1, 1, 1, 1000\n"
                                 "*NODE\n5, 0, 0, 0\n");
  run(deck);
  ASSERT_EQ(ip_pointer_count(1), 5);
  // Offsets add up while includes are open: 1 + 100 = 101, then 1 + 100 + 10 = 111 in the nested
  // file, 2 + 100 = 102 after it closes. The second include starts afresh with 1 + 1000, and the
  // main file's own node keeps id 5.
  const int32_t want[5] = {101, 111, 102, 1001, 5};
  for (int r = 1; r <= 5; ++r) {
    int32_t id = 0;
    double x[3];
    node(r, id, x);
    EXPECT_EQ(id, want[r - 1]) << "node record " << r;
  }
}

TEST_F(KeywordRoute, ParametersAndUnitConversionBlocks) {
  const std::string deck = write("main.k",
                                 "*UNIT_SYSTEM\nSI\n"
                                 "*PARAMETER\nx = 5.0\n"
                                 "*NODE\n3, %x, 0, 0\n"
                                 "~convert_from_mmtons\n"
                                 "*NODE\n4, 1000.0, 250, 0\n"
                                 "~end_convert\n");
  run(deck);
  // The active system is the target of the conversion block, so 1000 and 250 mm are stored as 1
  // and 0.25 m. The node id 4 in the same block is no length and stays as it is.
  EXPECT_EQ(iglobal(w::unit_system), 1);
  ASSERT_EQ(ip_pointer_count(1), 2);
  int32_t id = 0;
  double x[3];
  node(1, id, x);
  EXPECT_EQ(id, 3);
  EXPECT_DOUBLE_EQ(x[0], 5.0) << "parameter x";
  node(2, id, x);
  EXPECT_NEAR(x[0], 1.0, 1e-15) << "1000 mm in metres";
  EXPECT_NEAR(x[1], 0.25, 1e-15) << "250 mm in metres";
}

TEST_F(KeywordRoute, UnitWordsOnlyReplaceWholeFields) {
  keyword::Mask mask{};
  std::string a = keyword::pad("POSITION, VELOCITY,TIME");
  // A word is replaced within its own width, so the commas do not move: the eight columns of
  // VELOCITY become a blank, a 7 and six blanks. POSITION is left alone.
  keyword::replace_units_with_integer(a, mask);
  EXPECT_EQ(std::string(keyword::trim_text(a)), "POSITION,  7      , 3");
  std::string b = keyword::pad("TNT, xTNT");
  keyword::replace_material_name_with_integer(b, mask);
  EXPECT_EQ(std::string(keyword::trim_text(b)), "-2 , xTNT");
  std::string d = keyword::pad("XYZ, zx, NS, ALL, x, EXIT, PATHS, \"A\"");
  keyword::Mask quoted{};
  // The mask marks the columns that belong to quoted text, from the first quote to the last
  // inclusive. The A between them stays a letter because of it.
  for (size_t i = d.find('"'); i <= d.rfind('"'); ++i) quoted[i] = 1;
  keyword::replace_data_words(d, quoted);
  EXPECT_EQ(std::string(keyword::trim_text(d)), "7,  6, 1 , 100, 1, EXIT, PATHS, \"A\"") << "XYZ becomes two blanks and 7";
  // TIMESTEP begins with a unit word but is longer than it, so the field stays. A match on the
  // beginning alone would turn it into a number with a rest of letters.
  std::string c = keyword::pad("TIMESTEP, TIME");
  keyword::replace_units_with_integer2(c);
  EXPECT_EQ(std::string(keyword::trim_text(c)), "TIMESTEP, 3");
}

TEST_F(KeywordRoute, ConversionFactorsFollowTheDimensions) {
  iglobal(w::unit_system) = 2;  // MMTONS active
  // The last argument is the system the value comes from, the global one is the target. One metre
  // becomes 1000 mm.
  EXPECT_DOUBLE_EQ(keyword::convert_between_unit_systems(1.0, 2, 1), 1000.0);
  EXPECT_DOUBLE_EQ(keyword::convert_between_unit_systems(1.0, 13, 1), 1.0) << "rotation is an angle";
  iglobal(w::unit_system) = 1;
  EXPECT_NEAR(keyword::convert_between_unit_systems(1.0, 5, 2), 1e6, 1e-6);
  iglobal(w::unit_system) = 4;
  // This conversion has an offset besides its factor: 300 * 1.8 - 459.67 = 80.33, the step from
  // kelvin to Fahrenheit. Multiplying by a ratio alone would not do for it.
  EXPECT_NEAR(keyword::convert_between_unit_systems(300.0, 8, 1), 80.33, 1e-9);
}

TEST_F(KeywordRoute, TransformCompositionMatchesTheClosedForm) {
  // Definition 1: s = (2, 3, 4), O = (1, 0, 0), Q = (10, 20, 30), A = y, B = -x.
  const int32_t i1[6] = {1, 2, 3, 4, 5, 0};
  const double r1[15] = {2, 3, 4, 1, 0, 0, 10, 20, 30, 0, 1, 0, -1, 0, 0};
  // The definition goes straight into the store of command 74, as 6 integers, 15 reals and 80
  // characters, so the composition is tested without reading a deck.
  db_append(ip_ikey, 74, i1, 6);
  db_append(ip_rkey, 74, r1, 15);
  const std::string t(80, ' ');
  db_append(ip_ckey, 74, t.data(), 80);
  keyword::TransformState s;
  // The events list the definitions that are open, by record number from 1. The composed result is
  // then addressed by its own index, here 1 as well.
  s.events = {1};
  std::array<int32_t, 6> ints{};
  keyword::update_transformation(s, ints);
  double c[12];
  keyword::include_transform_coefficients(1, c);
  // The coefficients are a constant followed by the images of the three axes. The images are 2 * A
  // = (0, 2, 0), 3 * B = (-3, 0, 0) and 4 * (A x B) = (0, 0, 4). The constant is Q minus the image
  // of O: (10, 20, 30) - 1 * (0, 2, 0) = (10, 18, 30).
  const double want[12] = {10, 18, 30, 0, 2, 0, -3, 0, 0, 0, 0, 4};
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(c[i], want[i], 1e-12) << "coefficient " << i;
  // The origin O must land exactly on the target Q, whatever the scale and rotation: 18 + 2 * 1 =
  // 20 in y.
  double o[3] = {1, 0, 0};
  keyword::include_transform_coordinate(o, 1);
  EXPECT_NEAR(o[0], 10, 1e-12);
  EXPECT_NEAR(o[1], 20, 1e-12);
  EXPECT_NEAR(o[2], 30, 1e-12);
  int32_t n = 0, e = 0, p = 0;
  keyword::include_transform_id_off(n, e, p, 1);
  // The first three integers of the definition are the offsets for nodes, elements and parts: 1 +
  // 2 + 3.
  EXPECT_EQ(n + e + p, 6);
}

TEST_F(KeywordRoute, ErrorsStopWithNumberedMessagesAtTheSourceLine) {
  // The texts are regular expressions: asterisks of command names are escaped, " +" and " *"
  // absorb the padding of numbers, and (.|\n)* spans the lines between two parts of a message.
  struct Case {
    std::string deck;
    const char* text;
  } cases[] = {
      {"*NODE\n1.5, 0, 0, 0\n",
       "Error in command \\*NODE at line +2, *1 in file .*main.k(.|\n)*Value outside the range of its field(.|\n)*"
       "field 1 = 1.5; allowed: an integer"},
      {"*NODE\nabc, 0, 0, 0\n", "Error in command \\*NODE at line +2, *1 in file .*main.k(.|\n)*Invalid expression"},
      {"*PART\n*NODE\n1, 0, 0, 0\n", "No input has been defined"},
      {"~else\n*NODE\n1, 0, 0, 0\n", "without an open ~if"},
      {"*NODE\n1, 0, 0, 0\n~end_if\n", "at line 3 in file(.|\n)*without an open ~if"},
      {"~if 1\n*NODE\n1, 0, 0, 0\n", "Unclosed ~if clause"},
      {"*INCLUDE\nmissing.k\n", "Can not find file"},
      {"*OBJECT\n\"bolt\", 1, 1\n", "Object library not found"},
      {"*INCLUDE\nmain.k\n", "Can not open file recursively"},
      {"*INCLUDE\n" + std::string(250, 'n') + ".k\n", "Deck input exceeds a fixed capacity"},
      {"*SCRIPT_PYTHON_CODE\n" + std::string(330, 'm') + ".py\nx = 1\n", "Deck input exceeds a fixed capacity"},
  };
  // Every deck stops in its own child process, so the store of this process stays empty and main.k
  // can be rewritten for the next case. The name main.k also matters to the case in which the deck
  // includes itself.
  for (const Case& c : cases) {
    const std::string deck = write("main.k", c.deck);
    EXPECT_STOPS(run(deck), c.text) << c.deck;
  }
}

TEST_F(KeywordRoute, NestedIfLevelsStopPastOneHundred) {
  struct Case {
    int levels;
    bool stops;
  } cases[] = {{100, false}, {101, true}};
  for (const Case& c : cases) {
    std::string text;
    for (int i = 0; i < c.levels; ++i) text += "~if 1\n";
    text += "*NODE\n1, 0, 0, 0\n";
    for (int i = 0; i < c.levels; ++i) text += "~end_if\n";
    const std::string deck = write("main.k", text);
    if (c.stops) {
      EXPECT_STOPS(run(deck), "at line +101(.|\n)*Too many nested ~if levels") << c.levels;
    } else {
      run(deck);
      EXPECT_EQ(ip_pointer_count(1), 1) << c.levels;
    }
  }
}

TEST_F(KeywordRoute, ConcealedRecordsKeepTheirFlag) {
  run(write("main.k", "*NODE\n1, 0, 0, 0\n~conceal\n*NODE\n2, 0, 0, 0\n~end_conceal\n*NODE\n3, 0, 0, 0\n"));
  ASSERT_EQ(ip_pointer_count(1), 3);
  const auto pos = db_segment(ip_ipos, 1);
  const int32_t want[3][3] = {{1, 2, 0}, {1, 5, 1}, {1, 8, 0}};
  for (int r = 0; r < 3; ++r)
    for (int w = 0; w < 3; ++w) EXPECT_EQ(pos(3 * r + 1 + w), want[r][w]) << "record " << r + 1 << " word " << w + 1;
}

// The conceal flag stays in the position record: the last field of a
// material card and of a damage card is the user's.
TEST_F(KeywordRoute, ConcealedCardsKeepTheirLastField) {
  const std::string lines = "0\n0\n0\n0\n0\n0\n0, 0, 0, 0, 0, 0, 0, 4.5\n";
  run(write("main.k", "~conceal\n*MAT_ELASTIC\n1, 7.8e-9, 210000, 0.3\n" + lines +
                          "*PROP_DAMAGE_JC\n4, 1\n0\n0, 0, 0, 0, 0, 0, 0, 6.5\n~end_conceal\n"));
  ASSERT_EQ(ip_pointer_count(9), 1);
  // The number of reals in a record is checked first, since real 62 is the card's last field only
  // for that length. The same holds for real 18 of the damage card.
  ASSERT_EQ(ip_pointer(9, 3), 62);
  EXPECT_EQ(db_segment(ip_rkey, 9)(62), 4.5);
  EXPECT_EQ(conceal_flag(9, 1), 1);
  ASSERT_EQ(ip_pointer_count(78), 1);
  ASSERT_EQ(ip_pointer(78, 3), 18);
  EXPECT_EQ(db_segment(ip_rkey, 78)(18), 6.5);
  EXPECT_EQ(conceal_flag(78, 1), 1);
}

// Every component command of the deck catalogue is known to the keyword table,
// under the sub-type whose command name it bears.
TEST(KeywordTable, ComponentSubTypesCoverTheCatalogue) {
  int checked = 0;
  for (int32_t id = 0; id < input_parser::numCommands; ++id) {
    const std::string name = input_parser::commandIdToString(id);
    if (name.rfind("COMPONENT_", 0) != 0) continue;
    // The lookup expects the keyword as it stands in a deck, with its asterisk, while catalogue
    // names come without one.
    const keyword::KeywordEntry e = keyword::lookup_keyword("*" + name);
    ASSERT_TRUE(e.valid) << name;
    // This command has a keyword id of its own, so it is left out of the sub-type check and of the
    // count.
    if (name == "COMPONENT_REBAR") {
      EXPECT_EQ(e.id, 117);
      continue;
    }
    EXPECT_EQ(e.id, 92) << name;
    // Component commands share id 92 and differ by sub-type. The display name of 2000 plus the
    // sub-type has to lead back to the same name, which catches two sub-types that were swapped.
    EXPECT_EQ(korvane::command_display_name(2000 + e.subtype), name);
    ++checked;
  }
  // Without a lower bound the test would also pass if the prefix matched no name and the loop
  // checked nothing.
  EXPECT_GE(checked, 6) << "catalogue names not found";
}

TEST_F(KeywordRoute, RawFunctionAndNodeLookups) {
  run(write("main.k",
            "*FUNCTION\n4, 1\n2*t\n*FUNCTION\n\"again\"\n4, 2\n3\n*FUNCTION\n6\n1\n"
            "*NODE\n3, 0, 0, 0\n7, 1.5, 2.5, 3.5\n7, 9, 9, 9\n"));
  struct Derivative {
    int id, want;
  } derivatives[] = {{4, 1}, {6, 0}, {5, 0}};
  // Function 4 is defined twice and the first definition counts, so its derivative is 1 and not 2.
  // A definition without the second field and an id that does not exist both give 0, so the result
  // alone does not tell them apart.
  for (const Derivative& d : derivatives) EXPECT_EQ(function_derivative(d.id), d.want) << "function " << d.id;
  int index = -1;
  double x[3] = {-1, -1, -1};
  get_node_coordinate_init(7, index, x);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(std::vector<double>(x, x + 3), (std::vector<double>{1.5, 2.5, 3.5})) << "the first record of the id";
  // An unknown id is reported by index 0 alone. The coordinates keep the values of the call
  // before, so a caller has to test the index before using them.
  get_node_coordinate_init(8, index, x);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(x[0], 1.5) << "coordinates untouched";
}

TEST_F(KeywordRoute, AbsoluteIncludePathIsUsedAsWritten) {
  // The fixture's folder is absolute, so the returned name is an absolute path. The include has no
  // transform lines, and id 9 stays as written.
  const std::string inner = write("abs.k", "*NODE\n9, 1, 2, 3\n");
  // The deck lies in sub/: a prefixed path would name sub/<absolute path>.
  const std::string deck = write("sub/main.k", "*INCLUDE\n" + inner + "\n");
  run(deck);
  ASSERT_EQ(ip_pointer_count(1), 1);
  EXPECT_EQ(db_segment(ip_ikey, 1)(1), 9);
}

TEST_F(KeywordRoute, TooManyRecordsStopsBeforeTheRecordIsStored) {
  const std::string deck = write("main.k", "*NODE\n1, 0, 0, 0\n2, 0, 0, 0\n3, 0, 0, 0\n");
  // The limit is lowered in this process and inherited by the child. Three nodes against a limit
  // of 2 make the third one fail.
  keyword::g_max_records = 2;
  static int32_t* count = nullptr;
  // The child's store cannot be inspected from here, so a cleanup registered in the child prints
  // it when the run stops. A node has one integer, hence 2 integers show that no part of the third
  // record was added.
  EXPECT_STOPS(
      {
        korvane::add_stop_cleanup([] {
          std::printf(" stored %d records, %lld integers\n", ip_pointer_count(1),
                      static_cast<long long>(db_segment(ip_ikey, 1).filled));
        });
        run(deck);
      },
      "Too many records for one command(.|\n)*stored 2 records, 2 integers");
  (void)count;
}

TEST_F(KeywordRoute, SolidCardsAreSortedIntoTheirFamilies) {
  const std::string deck = write("main.k",
                                 "*ELEMENT_SOLID\n"
                                 "1, 1, 1, 2, 3, 4, 0, 0, 0, 0\n"
                                 "2, 1, 1, 2, 3, 4, 5, 5, 6, 6\n"
                                 "3, 1, 1, 2, 3, 4, 5, 6, 7, 8\n"
                                 "4, 1, 1, 2, 3, 4, 5, 6, 7, 4\n");
  run(deck);
  // Card 1 has zeros for its last four nodes, and card 4 repeats its fourth node as the eighth:
  // both count as tetrahedra of their first four nodes. Card 2 pairs 5, 5 and 6, 6 and becomes a
  // prism of six nodes. Card 3 has eight different nodes and remains a hexahedron.
  ASSERT_EQ(ip_pointer_count(2), 2) << "tetrahedra";
  ASSERT_EQ(ip_pointer_count(34), 1) << "prisms";
  ASSERT_EQ(ip_pointer_count(3), 1) << "hexahedra";
  const auto tet = db_segment(ip_ikey, 2);
  // A tetrahedron takes 6 integers (id, part, four nodes), so the second record starts at offset
  // 6. It is card 4, as records keep the order of the cards.
  EXPECT_EQ(std::vector<int32_t>(tet.data() + 6, tet.data() + 12), (std::vector<int32_t>{4, 1, 1, 2, 3, 4}));
  const auto pri = db_segment(ip_ikey, 34);
  EXPECT_EQ(std::vector<int32_t>(pri.data(), pri.data() + 8), (std::vector<int32_t>{2, 1, 1, 2, 3, 4, 5, 6}));
  const auto hex = db_segment(ip_ikey, 3);
  EXPECT_EQ(std::vector<int32_t>(hex.data(), hex.data() + 10), (std::vector<int32_t>{3, 1, 1, 2, 3, 4, 5, 6, 7, 8}));
}

// Blank lines after a command's data lines, with nothing but blank lines and
// comments before the next keyword or control line, are not lines of
// defaults; a blank line before more data, or of a command without other
// data, still is one (its first field 0). Blank lines after the data of an
// element command are none either.
TEST_F(KeywordRoute, BlankLinesAfterACommandsDataAreNoData) {
  const struct {
    const char* name;
    const char* lines;  // the data lines of *BC_SYMMETRY, *END after them
    std::vector<int32_t> planes;
  } cases[] = {
      {"after the data", "3, 0, 0, 0, 0.0\n\n\n", {3}},
      {"before comments and a block comment", "3, 0, 0, 0, 0.0\n\n# note\n$ note\n{\n4\n}\n\n", {3}},
      {"before a control line", "3, 0, 0, 0, 0.0\n\n~if 1 == 1\n5, 0, 0, 0, 0.0\n~end_if\n", {3, 5}},
      {"between data lines", "3, 0, 0, 0, 0.0\n\n5, 0, 0, 0, 0.0\n", {3, 0, 5}},
      {"two between data lines, then two after", "3, 0, 0, 0, 0.0\n\n\n5, 0, 0, 0, 0.0\n\n\n", {3, 0, 0, 5}},
      {"the only line", "\n", {0}},
      {"at the end of the file", "3, 0, 0, 0, 0.0\n\n", {3}},
  };
  constexpr int32_t kSymmetry = 56;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases run one after another in this process, so the store is emptied and started anew
    // for each. Otherwise the planes of earlier cases would still be counted.
    db_release_all();
    reset_global_blocks();
    db_startup();
    // One case needs its blank line to be the last of the file, so it gets no *END. There the end
    // of the file has to close the command.
    const std::string end = std::string(c.name) == "at the end of the file" ? "" : "*END\n";
    run(write("main.k", std::string("*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n\n*BC_SYMMETRY\n") + c.lines + end));
    EXPECT_EQ(ip_pointer_count(3), 1) << "hexahedra";
    std::vector<int32_t> planes;
    const auto ints = db_segment(ip_ikey, kSymmetry);
    // The stride is the number of integers per record. The plane is the first integer of each, and
    // a line of defaults shows up as 0.
    for (int32_t r = 0; r < ip_pointer_count(kSymmetry); ++r) planes.push_back(ints(r * ip_pointer(kSymmetry, 2) + 1));
    EXPECT_EQ(planes, c.planes);
  }
}

TEST_F(KeywordRoute, FilesReadTwiceAreListedOnceWithTheirCount) {
  write("sub/a.k", "*NODE\n1, 0, 0, 0\n");
  const std::string deck = write("main.k", "*INCLUDE\nsub/a.k\n*INCLUDE\nsub/a.k\n");
  testing::internal::CaptureStdout();
  run(deck);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("sub/a.k [2]"), std::string::npos) << out;
  // The first check finds the name with its count. This one makes sure that the name is not listed
  // a second time without a count. Both readings still store their node, so the record count below
  // is 2 even though the ids are equal.
  EXPECT_EQ(out.find("sub/a.k\n"), std::string::npos) << out;
  EXPECT_EQ(ip_pointer_count(1), 2);
}

TEST_F(KeywordRoute, TableRowsAreEvaluatedIntoTheTableStore) {
  const std::string deck = write("main.k",
                                 "*PARAMETER\nh = 2\n"
                                 "*TABLE\n\"speeds\"\n"
                                 "5, 3\n"
                                 "1, 2*%h, 3\n"
                                 "4, 5\n");
  run(deck);
  const auto head = db_segment(ip_table_idata);
  ASSERT_GE(head.filled, 4);
  EXPECT_EQ(head(1), 5) << "table id";
  EXPECT_EQ(head(2), 3);
  EXPECT_EQ(head(3), 0) << "rows before the table";
  EXPECT_EQ(head(4), 2) << "rows after its last row";
  const auto val = db_segment(ip_table_val);
  // The two rows take 16 values each, however few are given, so the second row starts at value 17.
  // The first row reads 1, 2 * 2 = 4, 3, then zeros.
  ASSERT_EQ(val.filled, 32);
  EXPECT_DOUBLE_EQ(val(2), 4.0);
  EXPECT_DOUBLE_EQ(val(3), 3.0);
  EXPECT_DOUBLE_EQ(val(4), 0.0) << "missing values are 0";
  EXPECT_DOUBLE_EQ(val(17), 4.0);
}

std::string g_code_name, g_code;
TEST_F(KeywordRoute, ScriptCodeIsCapturedAndKeptOutOfTheMergedStore) {
  keyword::ScriptHooks hooks;
  // Name and source are copied into strings, because they are compared after the run has ended.
  hooks.python_code_add = [](const char* name, const char* source) {
    g_code_name = name;
    g_code = source;
  };
  keyword::set_script_hooks(hooks);
  // The code holds a comment line and a blank line, both of which an ordinary data block would
  // lose. The block ends at the next keyword line, so the node must not be taken for code.
  write("sub/inner.k", "*SCRIPT_PYTHON_CODE\nhelpers.py\ndef f(x):\n# comment\n\n    return 2 * x\n*NODE\n1, 0, 0, 0\n");
  const std::string deck = write("main.k", "*INCLUDE\nsub/inner.k\n");
  run(deck);
  // The hooks are global, so they are removed right after the run and before the checks.
  keyword::set_script_hooks({});
  // The module is named relative to the file that contains it, so helpers.py in sub/inner.k gets
  // that file's folder in front.
  EXPECT_EQ(g_code_name, "sub/helpers.py");
  EXPECT_EQ(g_code, "def f(x):\n# comment\n\n    return 2 * x\n") << "code lines are kept as written";
  EXPECT_EQ(iglobal(w::python_module_count), 1);
  // The stored name has 14 characters and a closing NUL. The expected string is built with an
  // explicit length of 15, as the NUL would otherwise be lost.
  EXPECT_EQ(std::string(db_segment(ip_script_python).data(), 15), std::string("sub/helpers.py\0", 15));
  EXPECT_EQ(ip_pointer_count(1), 1) << "the node after the code block is stored";
  EXPECT_EQ(ip_pointer_count(207), 1) << "the module name line is stored";
}

TEST_F(KeywordRoute, RepeatBlocksAndConditionsExpandInTheMergedStore) {
  const std::string deck = write("main.k",
                                 "*NODE\n"
                                 "~repeat 3\n"
                                 "[r1], 0, 0, 0\n"
                                 "~end_repeat\n"
                                 "~if 0\n10, 0, 0, 0\n~else\n20, 0, 0, 0\n~end_if\n");
  run(deck);
  // The counter [r1] starts at 1, so the block gives nodes 1, 2 and 3. The false branch adds
  // nothing and the ~else branch adds node 20. The *NODE command stays in force across these
  // control lines, as none of them repeats it.
  ASSERT_EQ(ip_pointer_count(1), 4);
  const auto ik = db_segment(ip_ikey, 1);
  EXPECT_EQ(ik(1), 1);
  EXPECT_EQ(ik(2), 2);
  EXPECT_EQ(ik(3), 3);
  EXPECT_EQ(ik(4), 20);
}

}  // namespace

#ifdef KORVANE_ROZUR_STUB
namespace {

// An object takes the same transform lines as an include: scale factors and id offsets, then
// origin and target. With offset 50 and a shift of 5 along x, node 1 at x = 1 becomes node 51 at x
// = 6.
TEST_F(KeywordRoute, ObjectTextIsPlacedByItsTransform) {
  ASSERT_TRUE(zellib::load_object_library(KORVANE_ROZUR_STUB));
  const std::string deck = write("main.k",
                                 "*OBJECT\n\"cube\", 1, 1\n"
                                 "1, 1, 1, 50\n"
                                 "0, 0, 0, 5, 0, 0\n");
  run(deck);
  ASSERT_EQ(ip_pointer_count(1), 2);
  int32_t id = 0;
  double x[3];
  node(1, id, x);
  EXPECT_EQ(id, 51);
  EXPECT_NEAR(x[0], 6.0, 1e-12);
  node(2, id, x);
  EXPECT_EQ(id, 52);
  EXPECT_NEAR(x[0], 5.0, 1e-12);
  EXPECT_NEAR(x[1], 2.0, 1e-12);
}

TEST_F(KeywordRoute, MaterialObjectIsConvertedFromTheLibrarysUnits) {
  ASSERT_TRUE(zellib::load_object_library(KORVANE_ROZUR_STUB));
  const std::string deck = write("main.k", "*UNIT_SYSTEM\nSI\n*MAT_OBJECT\n\"steel\", 5, 1, 1\n");
  run(deck);
  ASSERT_EQ(ip_pointer_count(9), 1);
  // The id comes from the second field of the deck's card. The reals are converted to the active
  // SI system: a density in t/mm3 is multiplied by 1e12 and a stress in MPa by 1e6.
  EXPECT_EQ(db_segment(ip_ikey, 9)(1), 5);
  EXPECT_NEAR(db_segment(ip_rkey, 9)(1), 7850.0, 1e-9) << "density from t/mm3";
  EXPECT_NEAR(db_segment(ip_rkey, 9)(2), 2.1e11, 1e-3) << "stress from MPa";
  int32_t cal = 0, rev = 0;
  std::string ident, title;
  EXPECT_EQ(zellib::zellib_get_object_data(1, 5, cal, rev, ident, title), 1);
  EXPECT_EQ(std::string(keyword::trim_text(ident)), "steel");
}

TEST_F(KeywordRoute, MaterialObjectsInsideObjectsShareTheIdBlockCounter) {
  ASSERT_TRUE(zellib::load_object_library(KORVANE_ROZUR_STUB));
  const std::string deck = write("main.k", "*OBJECT\n\"assembly\", 1, 1\n*MAT_OBJECT\n\"steel\", 9, 1, 1\n");
  run(deck);
  ASSERT_EQ(ip_pointer_count(9), 2);
  const auto rk = db_segment(ip_rkey, 9);
  ASSERT_EQ(rk.filled, 2 * 62) << "62 reals per material record";
  // The third real of a material record holds the start of its id block. The object's own material
  // takes the first block, and the one named in the deck, in real 62 + 3, starts 2000 higher. Had
  // the counter restarted after the object, both would share a block.
  EXPECT_EQ(rk(3), 10000000.0) << "id block of the material inside the object";
  EXPECT_EQ(rk(62 + 3), 10002000.0) << "id block of the next material object";
}

std::vector<std::string> g_library_code;
void record_code(const char* name, const char* source) {
  // Name and source go into one string, so a single comparison covers both. The copy is checked
  // after the run.
  g_library_code.push_back(std::string(name) + ":" + source);
}
// Script code handed to the engine is recorded in g_library_code.
void capture_library_code() {
  // The list is global and would otherwise still hold the code of an earlier test in the same
  // process.
  g_library_code.clear();
  keyword::ScriptHooks hooks;
  hooks.python_code_add = record_code;
  keyword::set_script_hooks(hooks);
}

TEST_F(KeywordRoute, ObjectDataBlocksBecomeScriptCodeAndSideFiles) {
  ASSERT_TRUE(zellib::load_object_library(KORVANE_ROZUR_STUB));
  capture_library_code();
  run(write("main.k", "*OBJECT\n\"scripted\", 1, 1\n"));
  keyword::set_script_hooks({});
  EXPECT_EQ(ip_pointer_count(1), 1);
  ASSERT_EQ(g_library_code.size(), 1u);
  EXPECT_EQ(g_library_code[0], "part.py:def lift(x):\n    return x\n") << "code up to its NUL character";
  const std::string* mesh = zellib::side_file("mesh.bin");
  ASSERT_NE(mesh, nullptr);
  // The data contains a NUL as its first byte. The explicit length keeps the expected string from
  // ending there and coming out empty.
  EXPECT_EQ(*mesh, std::string("\0\1\2\xff", 4));
  // Blocks are told apart by their extension: the Python source went to the script engine and is
  // not kept as a side file as well.
  EXPECT_EQ(zellib::side_file("part.py"), nullptr);
  struct Ext {
    const char* name;
    const char* ext;
  } exts[] = {{"part.py", "py"}, {"a.b.mesh", "mesh"}, {"noext", "noext"}, {"x.abcdefghijkl", "abcdefghij"}};
  // The extension is the text after the last dot, cut to ten characters. A name without a dot is
  // returned whole, so the result is no proof that there was an extension.
  for (const Ext& e : exts) EXPECT_EQ(zellib::zellib_get_file_extension(e.name), e.ext) << e.name;
}

TEST_F(KeywordRoute, ScriptCodeInAMaterialObjectIsCapturedAsWritten) {
  ASSERT_TRUE(zellib::load_object_library(KORVANE_ROZUR_STUB));
  capture_library_code();
  run(write("main.k", "*UNIT_SYSTEM\nSI\n*MAT_OBJECT\n\"scripted_steel\", 5, 1, 1\n"));
  keyword::set_script_hooks({});
  ASSERT_EQ(g_library_code.size(), 1u);
  // In a data field the word TIME would be replaced by a number, which would change the code.
  // Unlike code written in a deck, which keeps its comment lines, code from a library material
  // loses them.
  EXPECT_EQ(g_library_code[0], "lib.py:def f(x):\n    return TIME\n") << "no unit words replaced, comment dropped";
  EXPECT_EQ(iglobal(w::python_module_count), 1);
  EXPECT_EQ(ip_pointer_count(9), 1);
}

TEST_F(KeywordRoute, BinaryDeckFromTheLibraryIsIncludedByName) {
  ASSERT_TRUE(zellib::load_object_library(KORVANE_ROZUR_STUB));
  run(write("main.k", "*OBJECT\n\"binmesh\", 1, 1\n1, 1, 1, 100\n*NODE\n1, 0, 0, 0\n"));
  ASSERT_EQ(ip_pointer_count(1), 3);
  const struct {
    int32_t id;
    double x;
  } want[] = {{105, 1.0}, {106, 0.0}, {1, 0.0}};
  // The mesh's nodes 5 and 6 get the object's offset of 100. The last node stands in the deck
  // after the object, so the offset must have ended and its id remains 1.
  for (int r = 1; r <= 3; ++r) {
    int32_t id = 0;
    double x[3];
    node(r, id, x);
    EXPECT_EQ(id, want[r - 1].id) << "node record " << r;
    EXPECT_EQ(x[0], want[r - 1].x) << "node record " << r;
  }
  // Side files stay in memory after a run, so they are cleared before the next object is read. A
  // binary deck that ends too early has to stop the run.
  zellib::clear_side_files();
  EXPECT_STOPS(run(write("main.k", "*OBJECT\n\"badmesh\", 1, 1\n")), "Unexpected end of file");
}

TEST_F(KeywordRoute, MalformedLibraryOutputStopsWithNothingQueued) {
  ASSERT_TRUE(zellib::load_object_library(KORVANE_ROZUR_STUB));
  EXPECT_FALSE(zellib::load_object_library("librozur.so")) << "relative library paths are refused";
  // The library is loaded again after the refused call, so the cases below do not depend on
  // whether a refusal keeps the earlier one.
  ASSERT_TRUE(zellib::load_object_library(KORVANE_ROZUR_STUB));
  for (const char* deck_text :
       {"*OBJECT\n\"bad\", 1, 1\n", "*MAT_OBJECT\n\"overlong\", 5, 1, 1\n", "*OBJECT\n\"badblock\", 1, 1\n"}) {
    const std::string deck = write("main.k", deck_text);
    // The hooks are installed inside the child, so nothing has to be undone here. When the run
    // stops, the cleanup prints the queued lines, the captured code and whether the side file
    // exists. Three zeros show that bad output was rejected before any part of it took effect.
    EXPECT_STOPS(
        {
          capture_library_code();
          korvane::add_stop_cleanup([] {
            std::printf(" queued %zu code %zu file %d\n", zellib::line_buffer().size(), g_library_code.size(),
                        zellib::side_file("mesh.bin") != nullptr);
          });
          run(deck);
        },
        "Invalid object library output(.|\n)*queued 0 code 0 file 0");
  }
  EXPECT_STOPS(run(write("main.k", "*MAT_OBJECT\n\"furlongs\", 5, 1, 1\n")), "Unit system not found");
  // An object command in the library's answer would read the deck's lines.
  EXPECT_STOPS(run(write("main.k", "*OBJECT\n\"nested\", 1, 1\n*NODE\n1, 0, 0, 0\n")),
               "at line +2 in file(.|\n)*Invalid object library output");
}

}  // namespace
#endif

namespace keyword {

// Every entry of the not-available list names a keyword of the table, and the
// commands that set-up consumes are not on it.
TEST(NotAvailableKeywords, ListNamesKeywordsOfTheTable) {
  // Every listed name is a keyword of the table or a member of one of its
  // command families (stem and suffix).
  for (std::string_view name : not_available_keywords()) {
    // A name that is no keyword itself is shortened from its end, one underscore at a time, until
    // a stem is known. The stem keeps its trailing underscore: A_B_C is tried as A_B_ and then as
    // A_. An id of 0 means not found.
    int32_t id = keyword_id(name);
    for (size_t cut = name.size() - 1; id == 0 && cut > 0; --cut)
      if (name[cut - 1] == '_') id = keyword_id(name.substr(0, cut));
    EXPECT_NE(id, 0) << name;
  }
  for (const char* built : {"NODE", "ELEMENT_SOLID", "PART", "BC_MOTION", "TIME", "OUTPUT", "CURVE", "INITIAL_VELOCITY",
                            "ELEMENT_SHELL", "BC_SYMMETRY", "LOAD_DAMPING", "OUTPUT_USER", "EROSION_CRITERION", "LOAD_PRESSURE", "LOAD_SHEAR", "LOAD_FORCE",
                            "LOAD_GRAVITY", "LOAD_CENTRIFUGAL", "PRESTRESS_BOLT", "PRESTRESS_BLIND_HOLE_BOLT", "LOAD_AIR_BLAST", "LOAD_UNDEX", "COUPLING_APOLLO",
                            "EXPORT_PRESSURE"}) {
    // A misspelt name would not be refused either, so each name is first shown to be a keyword.
    // Only then does the result below say anything.
    ASSERT_NE(keyword_id(built), 0) << built;
    EXPECT_FALSE(keyword_line_refused("*" + std::string(built))) << built;
  }
  EXPECT_TRUE(keyword_line_refused("*CFD_MAP"));
  EXPECT_FALSE(keyword_line_refused("*UNDEX_CONTROL"));
  // The texture and the material direction per node share an id and are
  // built, and so are the element-set directions whose names begin with the
  // per-node one.
  EXPECT_FALSE(keyword_line_refused("*INITIAL_STATE_TEXTURE"));
  EXPECT_FALSE(keyword_line_refused("*INITIAL_MATERIAL_DIRECTION"));
  EXPECT_FALSE(keyword_line_refused("*INITIAL_MATERIAL_DIRECTION_VECTOR"));
  EXPECT_FALSE(keyword_line_refused("*INITIAL_MATERIAL_DIRECTION_WRAP"));
  EXPECT_FALSE(keyword_line_refused("*INITIAL_MATERIAL_DIRECTION_PATH"));
  EXPECT_FALSE(keyword_line_refused("*INITIAL_STATE"));
  // A prefix name refuses the keywords it begins.
  EXPECT_TRUE(keyword_line_refused("*WRAP_UP_DEFAULT"));
  // Every tie failure is built.
  EXPECT_FALSE(keyword_line_refused("*MERGE_FAILURE_BOLT"));
  EXPECT_FALSE(keyword_line_refused("*MERGE_FAILURE_FORCE"));
  // Every component generator is built.
  EXPECT_FALSE(keyword_line_refused("*COMPONENT_SPHERE_PREPACKED"));
  EXPECT_FALSE(keyword_line_refused("*COMPONENT_SPHERE"));
  EXPECT_FALSE(keyword_line_refused("*COMPONENT_BOX"));
}

}  // namespace keyword

namespace keyword {

// The look-ahead flags a line whose text reaches past the limit: up to its first
// comment marker, or to the comma of a quoted parameter line, or to its last
// non-blank; markers indented within the first columns count from column 1; a
// title line is skipped to the next line, cut at the line width.
TEST(KeywordLines, LookAheadFlagsTextPastTheLimit) {
  // The string is taken by value, so the long samples can be reused. Short text is filled up with
  // blanks to the wanted column, and a character already there is overwritten.
  auto col = [](std::string s, size_t at, char c) {  // c at 1-based column `at`
    if (s.size() < at) s.resize(at, ' ');
    s[at - 1] = c;
    return s;
  };
  const std::string x170(170, 'x'), x1200(1200, 'x');
  // The line is longer than the limit, but a quoted parameter is measured to its comma, here
  // column 11. Text after the closing quote lifts that exception, as the case with an added z
  // shows.
  const std::string quoted = "name = 1.5, \"" + std::string(200, 'q') + "\"";
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int32_t limit, title_skip, flagged;
  };
  // A line is measured up to its comment marker, not to the last text before it: "1, 2" with a
  // marker in column 170 is flagged. With limit 10, an indented "*K, 1, 2" ends in column 13 but
  // counts as 8 from its marker and passes, while "K, 1, 2" keeps its indent and ends in column
  // 12, so it is flagged.
  const Case cases[] = {
      {"short card", {"1, 2, 3"}, kLine, 0, 0},
      {"empty line", {""}, kLine, 0, 0},
      {"no line left", {}, kLine, 0, 0},
      {"text to column 170", {x170}, kLine, 0, 1},
      {"text to the limit", {std::string(kLine, 'x')}, kLine, 0, 0},
      {"comment before the limit", {col(std::string(300, 'y'), 150, '#')}, kLine, 0, 0},
      {"comment past the limit", {col("1, 2", 170, '#')}, kLine, 0, 1},
      {"dollar past the limit", {col("1, 2", 161, '$')}, kLine, 0, 1},
      {"beyond the buffer", {x1200}, kLine, 0, 1},
      {"beyond the buffer, early comment", {col(x1200, 50, '#')}, kLine, 0, 0},
      {"beyond the buffer, late comment", {col(x1200, 500, '$')}, kLine, 0, 1},
      {"quoted parameter", {quoted}, kLine, 0, 0},
      {"text after the quote", {quoted + " z"}, kLine, 0, 1},
      {"indented marker", {"     *K, 1, 2"}, 10, 0, 0},
      {"indented text", {"     K, 1, 2"}, 10, 0, 1},
      {"indented marker, tail kept", {"  *" + std::string(170, 'w')}, kLine, 0, 1},
      {"title, long next line", {"\"a title\"", x1200}, kLine, 1, 0},
      {"title, short next line", {"\"a title\"", "1, 2"}, 10, 1, 0},
      {"title, no next line", {"\"a title\""}, kLine, 1, 0},
      {"no title, long line", {x170, "1"}, kLine, 1, 1},
      {"no title, beyond the buffer", {col(x1200, 20, '#'), "1"}, kLine, 1, 0},
  };
  for (const Case& c : cases) {
    DeckFile f;
    f.lines = c.lines;
    f.open = true;
    // The start value is neither possible result, so a path that leaves the flag unset fails the
    // check.
    int32_t too_long = -1;
    peek_line_safe(f, c.limit, c.title_skip, too_long);
    EXPECT_EQ(too_long, c.flagged) << c.what;
    // Looking ahead must not consume the line, even when a title was skipped, or the real read
    // would miss it.
    EXPECT_EQ(f.pos, 0u) << c.what;
  }
}

}  // namespace keyword

namespace keyword {

// A '#' from column 2 on starts a comment unless it stands inside quotes; the
// line is blanked from it on.
TEST(KeywordLines, CommentsEndTheLineOutsideQuotes) {
  // A marker in column 1 is left in place by this step, and an unclosed quote shields the rest of
  // its line. The cases around kLine put the marker in columns 160, 161 and beyond, where it must
  // still be found. An indented keyword is also moved to column 1.
  const struct {
    std::string line, kept;
  } cases[] = {
      {"1, 2 # note", "1, 2 "},
      {"#whole line", "#whole line"},
      {"\"a#b\", 3 # note", "\"a#b\", 3 "},
      {"\"a\"#\"b\"", "\"a\""},
      {"x \"open # never closed", "x \"open # never closed"},
      {"x \"q\" \"r#\" # s # t", "x \"q\" \"r#\" "},
      {"\"#\" and \"#\"#", "\"#\" and \"#\""},
      {"   *KEY # a", "*KEY "},
      {std::string(kLine - 1, 'x') + "#", std::string(kLine - 1, 'x')},
      {std::string(kLine, 'x') + "#", std::string(kLine, 'x')},
      {std::string(kLine + 40, 'x') + " # past the columns", std::string(kLine + 40, 'x')},
  };
  for (const auto& c : cases) {
    // The file is given as lines in memory and marked open, so nothing is read from disk.
    DeckFile f;
    f.lines = {c.line};
    f.open = true;
    BinaryBufferState buffer;
    std::string line;
    int32_t eof = -1, counter = 0, long_line = -1;
    read_line(line, f, buffer, eof, counter, long_line);
    EXPECT_EQ(eof, 0);
    EXPECT_EQ(counter, 1);
    // A line holds at least its 160 columns, a longer one all of them.
    ASSERT_EQ(line.size(), std::max(c.line.size(), static_cast<size_t>(kLine))) << c.line;
    // Lines are padded with blanks, so both sides are compared without trailing ones. For a line
    // of blanks the search finds nothing, and adding 1 to that result wraps to 0, which gives an
    // empty string.
    EXPECT_EQ(line.substr(0, line.find_last_not_of(' ') + 1), c.kept.substr(0, c.kept.find_last_not_of(' ') + 1))
        << c.line;
  }
}

}  // namespace keyword
