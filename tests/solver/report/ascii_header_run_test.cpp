// End-to-end: whole header blocks of energy.out and contact.out as a run
// writes them: unit-system line, entity rows, column lines and banner.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

// The lines of a text series that begin with '#', each with its newline.
std::string header_block(const std::string& text) {
  // Lines are kept in file order wherever they stand, so a '#' line written after the first data
  // rows would also land in the result and break an exact comparison. Data rows and empty lines
  // drop out. getline strips the newline, which is why one is added back, and a last line without
  // a newline gets one too.
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line))
    if (!line.empty() && line[0] == '#') out += line + "\n";
  return out;
}

// Gives each test its own scratch directory and one call that runs the solver there and returns
// the header of one result file. GoogleTest builds a new fixture object per test, so dir_ is not
// shared between tests.
class HeaderBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test processes running at the same time apart, and the test name does
    // so for tests within one process. System process ids are reused, so a directory left by a
    // killed run may already have this name; it is removed first, or an old result file could be
    // read as new.
    dir_ = fs::temp_directory_path() / ("korvane_headers_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // deck is a full path, while file is a bare name such as "energy.out" that is looked up in the
  // output directory SetUp made. Call it from a test body, because it relies on dir_ being set and
  // the directory being there.
  std::string run(const std::string& deck, const std::string& file) {
    const RunResult r = run_korvane("-i " + deck + " -o out", dir_.string());
    // A fatal ASSERT cannot be used here, since those need a function returning void. After a
    // non-zero status the code therefore goes on to read the file, and the caller's comparison may
    // fail as well; the solver's own output is printed with this first failure.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return header_block(read_file_text((dir_ / "out" / file).string()));
  }
  fs::path dir_;
};

// energy.out has 31 columns in every run; those of features the model does not
// use are "#." lines. The banner cells are as wide as the data fields under
// them (12, the balance 14), group titles span their columns.
TEST_F(HeaderBlocks, EnergyOutHeaderIsWholeAndItsBannerSpansItsColumnGroups) {
  // The order of the rows is the order of the column lines in the file. The 30 entries and the
  // Time line, which is written separately below, make up the 31 columns. Half of the entries are
  // marked as in use for this deck, so a deck with other features needs other flags.
  struct Column {
    bool value;  // "#!" when the feature is in use; here only the structural core is
    const char* name;
  } columns[] = {
      {true, "Internal - elastic energy"}, {true, "Internal - plastic and viscous work"},
      {true, "Internal - thermal energy"}, {false, "Internal - chemical energy"},
      {false, "Internal - dissipated fracture and delamination energy"}, {true, "Kinetic  - rigid bodies"},
      {true, "Kinetic  - physical energy of deformable bodies"},
      {true, "Kinetic  - non-physical energy of deformable bodies"},
      {true, "Kinetic  - non-physical due to artificial contact mass"},
      {true, "Kinetic  - energy of free nodes and added mass"}, {true, "External - mechanical work"},
      {true, "External - thermal work"}, {true, "External - artificial damping energy"},
      {true, "Contact  - elastic energy"}, {true, "Contact  - friction energy"}, {true, "Contact  - damping energy"},
      {false, "Particle - internal energy"}, {false, "Particle - kinetic energy"},
      {false, "Particle - energy flux across boundary"},
      {false, "Particle/Structure interaction - dissipated energy"}, {false, "Merge interface - total energy"},
      {false, "Joint and damper - elastic energy"}, {false, "Joint and damper - dissipated energy"},
      {false, "Point connector - dissipated energy"}, {false, "CFD - internal energy"},
      {false, "CFD - kinetic energy"}, {false, "CFD - undetonated energy"},
      {false, "CFD - energy flux across boundary"}, {false, "CFD - cooling energy"}, {true, "Energy balance"},
  };
  std::string want = "# UNIT SYSTEM: m/kg/s/K\n#\n#. Time {Time [s]}\n";
  // The first entry, for example, becomes "#! Internal - elastic energy {Energy [J]}", and the
  // chemical one starts with "#. " instead. The unit is the same for all 30.
  for (const Column& c : columns) want += std::string(c.value ? "#! " : "#. ") + c.name + " {Energy [J]}\n";
  // A group title is centred over its cells and the bars between them: five cells of 12 and four
  // bars give 64 characters, so "internal energy" (15) leaves 49 blanks, 25 on the left and 24 on
  // the right. Three cells give 38. An odd blank goes to the left, so retyping a title by eye
  // easily breaks the match.
  want +=
      "#\n"
      "#------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|--------------|\n"
      "#            |                         internal energy                        |                         kinetic energy                         |             external work            |            contact energy            |                 discrete particle                 |    merge   |     rigid body joint    |            |                               CFD                              |              |\n"
      "#    time    |------------|------------|------------|------------|------------|------------|        deformable       | artificial |------------|------------|------------| artificial |------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|     SPR    |------------|------------|------------|------------|------------|    balance   |\n"
      "#            |   elastic  |   plastic  |   thermal  |  chemical  |  fracture  |    rigid   |            |            |   contact  |   eroded   | mechanical |   thermal  |   damping  |   elastic  |  friction  |   damping  |  internal  |   kinetic  |    flux    |   contact  |  viscosity |   elastic  | dissipated |            |  internal  |   kinetic  |  unburned  |    flux    |   cooling  |              |\n"
      "#            |            |            |            |            |            |            |  physical  |  m-scaling |            |            |            |            |            |            |            |            |            |            |            |            |            |            |            |            |            |            |            |            |            |              |\n"
      "#------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|--------------|\n";
  EXPECT_EQ(run(std::string(KORVANE_TEST_DECKS) + "/preprocess/cube.k", "energy.out"), want);
}

// contact.out: the set-up's unit-system line and entity table, then the
// column lines and the banner, whose tag row is the documented one.
TEST_F(HeaderBlocks, ContactOutHeaderIsWhole) {
  const std::string got = run(std::string(KORVANE_TEST_DECKS) + "/contact/bars_impact.k", "contact.out");
  std::istringstream in(got);
  std::vector<std::string> lines;
  // The text ends in a newline and getline yields no empty entry after it, so the size of the
  // vector is the number of header lines.
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Seven lines come from the set-up: unit system, "#", three table lines, one contact row and a
  // closing "#". Then follow 20 column lines and 6 banner lines, 33 in all. The check is fatal
  // because the indexing below needs these lines to exist. A deck with a second contact would add
  // a row and shift what follows.
  ASSERT_EQ(lines.size(), 7u + 20u + 6u) << got;
  EXPECT_EQ(lines[0], "# UNIT SYSTEM: m/kg/s/K");
  EXPECT_EQ(lines[1], "#");
  EXPECT_EQ(lines[2], "#--------------------------------------------------------------|--------|");
  EXPECT_EQ(lines[3], "#                            title                             |   id   |");
  EXPECT_EQ(lines[4], "#--------------------------------------------------------------|--------|");
  // 2 + 60 + 10 = 72. Only the length covers the title, whose text is not compared. The id starts
  // at offset 62 and is right-aligned, so id 1 is nine blanks and a "1".
  EXPECT_EQ(lines[5].size(), 72u) << "\"#%\", a title of 60 characters and the id in 10: " << lines[5];
  EXPECT_EQ(lines[5].substr(0, 2), "#%");
  EXPECT_EQ(lines[5].substr(62), "         1");
  EXPECT_EQ(lines[6], "#");
  const std::string columns =
      "#. Time {Time [s]}\n#$ Contact id\n#! Contact force in X-direction {Force [N]}\n"
      "#! Contact force in Y-direction {Force [N]}\n#! Contact force in Z-direction {Force [N]}\n"
      "#! Elastic contact energy {Energy [J]}\n#! Friction energy {Energy [J]}\n#! Damping energy {Energy [J]}\n"
      "#! Added mass (artificial) {Mass [kg]}\n#! Momentum in X-direction (artificial) {Momentum [Ns]}\n"
      "#! Momentum in Y-direction (artificial) {Momentum [Ns]}\n"
      "#! Momentum in Z-direction (artificial) {Momentum [Ns]}\n#! Kinetic energy (artificial) {Energy [J]}\n"
      "#! Critical contact time step size {Time step size [s]}\n#! Largest contact penetration {Penetration [m]}\n"
      "#! Largest contact offset {Distance [m]}\n#. Id of the node that penetrates the most\n"
      "#. Id of node controlling time step size\n#! Heat transfer {Energy [J]}\n#! Contact area {Area [m^2]}\n";
  // The id cells are 9 wide and the others 12. "energies" and "momentum" each span three cells, 38
  // characters, so their 8 letters stand between 15 blanks on either side.
  const std::string banner =
      "#\n"
      "#------------|---------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|---------|---------|------------|------------|\n"
      "#            |         |            |            |            |               energies               |            |               momentum               |            |            |            |            |         |         |            |            |\n"
      "#    time    |   id    |     fx     |     fy     |     fz     |------------|------------|------------| added mass |------------|------------|------------|    wkin    |     dt     |  max pene  |   max off  | nid pene|  nid dt |  heat flux |    area    |\n"
      "#            |         |            |            |            |   elastic  |  friction  |   damping  |            |      x     |      y     |      z     |            |            |            |            |         |         |            |            |\n"
      "#------------|---------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|------------|---------|---------|------------|------------|\n";
  // Cutting at the Time line leaves out the seven lines checked above, and the rest must match to
  // the last character. If that line were missing, find would return npos and substr would throw,
  // which also fails the test.
  EXPECT_EQ(got.substr(got.find("#. Time")), columns + banner);
}

// part.out: the id cell is as wide as its i10 field, the mass group spans its
// three columns and the tag row rules the grouped cells.
TEST_F(HeaderBlocks, PartOutBannerPlacesItsGroupsOverTheirColumns) {
  const std::string got = run(std::string(KORVANE_TEST_DECKS) + "/preprocess/cube.k", "part.out");
  const std::string c12 = std::string(12, ' ') + "|";
  const std::string r12 = std::string(12, '-') + "|";
  // The leading "\n#" ties the match to the start of a line. After it come the blank time, id and
  // volume cells, then "mass" as 17 + 4 + 17 and "kinetic energy" as 12 + 14 + 12, both 38 wide
  // like three cells with two bars. The search stops there, so what follows on this row is not
  // checked.
  EXPECT_NE(got.find("\n#" + c12 + std::string(9, ' ') + "|" + c12 + std::string(17, ' ') + "mass" +
                     std::string(17, ' ') + "|" + std::string(12, ' ') + "kinetic energy" + std::string(12, ' ') +
                     "|"),
            std::string::npos)
      << got;
  // The six ruled cells are the three under mass and the three under kinetic energy; their own
  // tags are not part of this match. Ungrouped cells such as time and volume carry their tag on
  // this same row.
  EXPECT_NE(got.find("\n#    time    | part id |   volume   |" + r12 + r12 + r12 + r12 + r12 + r12 +
                     "   elastic  |   plastic  |   thermal  |"),
            std::string::npos)
      << got;
}

}  // namespace
