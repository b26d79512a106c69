// End-to-end: the binary on small decks through the pre-processing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

class PreprocessRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_pre_" + std::to_string(getpid()) + "_" + info->name());
    // A folder left by an earlier process with the same id and test name would hand its old files
    // to this run.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Runs a deck text with the keyword route alone.
  RunResult run_deck(const std::string& text, const std::string& options = "x=0") {
    // The temporary stream is destroyed at the end of this statement, so the deck is flushed and
    // closed before the binary opens it.
    std::ofstream(dir_ / "deck.k") << text;
    return run_korvane(options + " -i deck.k -o out", dir_.string());
  }
  std::string report() const { return read_file_text((dir_ / "out/korvane.info").string()); }
  fs::path dir_;
};

const std::string kCube = std::string(KORVANE_TEST_DECKS) + "/preprocess/cube.k";

TEST_F(PreprocessRun, SmallModelPassesEveryStageWithItsProgressLine) {
  for (const char* route : {"x=0", ""}) {
    SCOPED_TRACE(*route ? "keyword route" : "deck reader route");
    RunResult r = run_korvane(std::string(route) + " -i " + kCube + " -o out", dir_.string());
    // Six stages and Finished make seven steps: 100 / 7 rounds to 14 and the lines show multiples
    // of it, up to 6 x 14 = 84, with the last one at 100. A stage added to this deck shifts the
    // numbers.
    const char* lines[] = {
        "  14% |=====                            | Element connectivity",
        "  28% |=========                        | Faces and edges",
        "  42% |==============                   | Element properties - pass 1",
        "  56% |===================              | Element properties - pass 2",
        "  70% |=======================          | Element properties - pass 3",
        "  84% |============================     | Initial velocities",
        " 100% |=================================| Finished",
    };
    size_t at = 0;
    // The search starts where the previous line was found, so a line printed too early counts as
    // missing.
    for (const char* l : lines) {
      const size_t p = r.out.find(l, at);
      ASSERT_NE(p, std::string::npos) << "missing or out of order: " << l << "\n" << r.out;
      at = p;
    }
    EXPECT_EQ(r.out.find("| Contact"), std::string::npos) << "a stage without its command prints no line";
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Termination at time"), std::string::npos) << "the time loop was not reached\n" << r.out;
    const std::string info = report();
    // The pieces are compared with their column padding and number format (0.00001, but
    // 1.0000E+10), so a change in the report's layout fails here too.
    for (const char* s : {"[ MATERIAL PROPERTIES ]\n\n  MATERIAL ID                 1\n", "[ PART DATA ]\n",
                          "[ INITIAL VELOCITIES ]\n",
                          "[ ANALYSIS TYPE ]\n\n  Transient explicit          \n\n",
                          "[ TIME ]\n\n  Termination time            0.001\n  Time step scale factor      0.8\n",
                          "  Maximum allowed time step   1.0000E+10\n",
                          "[ OUTPUT ]\n\n  Global output interval      0.0001\n  ASCII output interval       0.00001\n",
                          "  Dump file output interval   1.0000E+20\n  Fragment list output        no\n"})
      EXPECT_NE(info.find(s), std::string::npos) << "run report lacks:\n" << s << "\n---\n" << info;
    // The unit cube of density 7800 weighs 7800 once its reference volume is set up.
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(Mass *7800\.0\n)"))) << info;
  }
}

// The cube with an initial velocity of 10 m/s moves as a rigid body: the set-up
// hands the time loop masses, velocities and output lists that keep it so.
TEST_F(PreprocessRun, ACubeWithAnInitialVelocityTranslatesRigidly) {
  RunResult r =
      run_korvane("x=0 -i " + std::string(KORVANE_TEST_DECKS) + "/preprocess/translation.k -o out", dir_.string());
  ASSERT_EQ(r.status, 0) << r.out;
  std::ifstream in(dir_ / "out/node.out");
  std::string line, last;
  // Keeps the last row that is neither empty nor a # header, which is the final output. Without
  // such a row the string stays empty and the read below fails.
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') last = line;
  std::istringstream row(last);
  double t = 0, x[3], u[3], v[3];
  int id = 0;
  ASSERT_TRUE(row >> t >> id >> x[0] >> x[1] >> x[2] >> u[0] >> u[1] >> u[2] >> v[0] >> v[1] >> v[2]) << last;
  EXPECT_EQ(id, 7);
  // At t = 0 the displacement check below would compare 0 with 0 and show nothing; for t = 0.001
  // it asks for 0.01 within 1e-6.
  EXPECT_GT(t, 0.0);
  EXPECT_NEAR(u[0], 10.0 * t, 1e-4 * 10.0 * t) << "x-displacement of node 7 at t = " << t;
  EXPECT_NEAR(v[0], 10.0, 1e-6) << "x-velocity";
  for (int d = 1; d < 3; ++d) {
    EXPECT_NEAR(u[d], 0.0, 1e-9) << "displacement " << d;
    EXPECT_NEAR(v[d], 0.0, 1e-6) << "velocity " << d;
  }
}

TEST_F(PreprocessRun, AFeatureStageAddsItsLineAndChangesTheStep) {
  // Seven printed stages and "Finished": 100 / 8 = 12.5 rounds to 13.
  RunResult r = run_korvane("x=0 -i " + std::string(KORVANE_TEST_DECKS) + "/preprocess/damping.k -o out", dir_.string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("  13% |====                             | Element connectivity"), std::string::npos) << r.out;
  // The seventh stage shows 7 x 13 = 91 and not 7 x 12.5 = 87.5, because the step is rounded
  // before it is multiplied.
  EXPECT_NE(r.out.find("  91% |==============================   | External loads - pass 2"), std::string::npos) << r.out;
  const std::string info = report();
  for (const char* s : {"[ CURVES ]", "[ GEOMETRIES ]", "[ DAMPING ]"})
    EXPECT_NE(info.find(s), std::string::npos) << s << "\n" << info;
  EXPECT_LT(info.find("[ CURVES ]"), info.find("[ TIME ]")) << "curves are set up before *TIME names them";
}

TEST_F(PreprocessRun, AGpuRunCreatesTheEngineBeforeTheFirstStep) {
  std::ifstream in(kCube);
  std::string deck((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command has to stand in front of *END. In a deck without *END, find would return npos and
  // replace would throw std::out_of_range.
  deck.replace(deck.find("*END"), 4, "*GPU\n1, 1, 1, 1\n*END");
  RunResult r = run_deck(deck);
  EXPECT_EQ(r.status, 0) << r.out;
  // Seven stages, "Allocating GPU memory" and "Finished": 100 / 9 rounds to 11.
  const std::size_t engine = r.out.find("  77% |==========================       | Initializing GPU");
  EXPECT_NE(engine, std::string::npos) << r.out;
  // A text not found gives npos, the largest size_t: if the allocation line is missing, this
  // comparison holds and the next one fails.
  EXPECT_LT(engine, r.out.find("Allocating GPU memory")) << r.out;
  EXPECT_LT(r.out.find("Allocating GPU memory"), r.out.find("Finished")) << r.out;
}

TEST_F(PreprocessRun, InputErrorsNameTheCommandAndStopBeforeTheTimeLoop) {
  struct Case {
    const char* deck;
    const char* error;
  } cases[] = {
      {"*TIME\n1.0, -0.5\n", " Error in command *TIME at line 2,2 in file deck.k\n Negative time step scale factor\n"},
      {"*TIME\n1.0, 0.9, -1.0\n", " Mass scaling time step size can not be negative\n"},
      {"*TIME\n1.0, 0.9, 0.0, -1.0\n", " Negative maximum time step size\n"},
      {"*TIME\n1.0\n*TIME\n2.0\n", " Error in command *TIME at line 4 in file deck.k\n Multiple commands not allowed\n"},
      {"*TIME\n1.0\n*OUTPUT\n-1.0\n", " Error in command *OUTPUT at line 4,1 in file deck.k\n Negative output interval\n"},
      {"*TIME\n1.0\n*OUTPUT\n0.1\n3\n", " Invalid value\n"},
      {"*TIME\n1.0\n*OUTPUT\n0.1\n*OUTPUT\n0.2\n", " Multiple commands not allowed\n"},
      {"*TIME\n1.0\n*VELOCITY_CAP\n1\n*VELOCITY_CAP\n2\n", " Maximum one command allowed\n"},
      {"*TIME\n1.0\n*UNIT_SYSTEM\nSI\n*UNIT_SYSTEM\nSI\n", " Maximum one unit system command is allowed\n"},
      // Commands whose feature is not built stop once the deck is read, before
      // any check of their values.
      {"*TIME\n1.0, 0.9, 0.0, 0.0, 0.0, 0.0\n*SCALE_MASS\n1.0, 2.0\n", "   *SCALE_MASS at line 3 in file deck.k\n"},
      {"*TIME\n1.0\n*CONTACT_PARTICLE\n1\n*CONTACT_PARTICLE\n2\n",
       "   *CONTACT_PARTICLE at line 3 in file deck.k\n   *CONTACT_PARTICLE at line 5 in file deck.k\n"},
      {"*TIME\n1.0\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*MAT_ELASTIC\n1, 2700.0, 70.0e9, 0.3\n",
       " Error in command *MAT_ELASTIC at line 6,1 in file deck.k\n Multiply defined material ID (1)\n"},
      {"*TIME\n1.0\n*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 0, 1, 0\n4, 0, 0, 1\n*ELEMENT_LTET\n1, 2, 1, 2, 3, 4\n"
       "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n",
       " Error in command *ELEMENT_LTET at line 9,2 in file deck.k\n Invalid part ID (2)\n"},
      {"*TIME\n1.0\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 5\n",
       " Error in command *PART at line 6,2 in file deck.k\n Invalid material ID (5)\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run_deck(std::string(c.deck) + "*END\n");
    EXPECT_EQ(r.status, 1) << c.deck << r.out;
    EXPECT_NE(r.out.find(c.error), std::string::npos) << c.deck << "\n" << r.out;
    EXPECT_EQ(r.out.find("Finished"), std::string::npos) << c.deck << "\n" << r.out;
  }
  // The deck reader route takes *TIME from the reader and checks it the same way.
  for (const auto& c : {cases[0], cases[3]}) {
    // The empty option string replaces the default x=0. Cases 0 and 3, the negative scale factor
    // and the repeated *TIME, have to give the same text on this route.
    RunResult r = run_deck(std::string(c.deck) + "*END\n", "");
    EXPECT_EQ(r.status, 1) << c.deck << r.out;
    EXPECT_NE(r.out.find(c.error), std::string::npos) << c.deck << "\n" << r.out;
    EXPECT_EQ(r.out.find("Finished"), std::string::npos) << c.deck << "\n" << r.out;
  }
}

TEST_F(PreprocessRun, AModelCheckWithAnUndefinedPartEndsAtTheErrorGate) {
  const std::string deck =
      "*TIME\n1.0\n*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 0, 1, 0\n4, 0, 0, 1\n*ELEMENT_LTET\n1, 2, 1, 2, 3, 4\n"
      "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*END\n";
  // The element names part 2 while only part 1 exists. The same deck without m=3 ends with status
  // 1 in the test above; the model check ends with 2 and still writes a frame.
  RunResult r = run_deck(deck, "m=3 x=0");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find(" Invalid part ID (2)\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir_ / "out/korvane_0000.zel")) << "the frame of the checked model is missing";
}

TEST_F(PreprocessRun, OutputDefaultsFollowTheRunTime) {
  // With no interval given, or 0, the global output interval is a hundredth of the run time and
  // the ASCII interval a tenth of that: 2.0 gives 0.02 and 0.002. In the first case the sixth
  // *TIME field is taken off first, (12.0 - 2.0) / 100 = 0.1. A scale factor above 1 is kept as
  // given, and zero velocity caps are reported as 0.0 or 1.0000E+20 depending on the entry.
  struct Case {
    const char* deck;
    const char* lines;
  } cases[] = {
      {"*TIME\n12.0, 0, 0, 0, 0, 2.0\n*OUTPUT\n0\n",
       "  Global output interval      0.1\n  ASCII output interval       0.01\n"},
      {"*TIME\n2.0\n", "  Global output interval      0.02\n  ASCII output interval       0.002\n"},
      {"*TIME\n2.0, 1.2\n", "  Time step scale factor      1.2\n"},
      {"*TIME\n2.0\n*VELOCITY_CAP\n0, 0, 0, 0\n",
       "[ VELOCITY CAP ]\n\n  Nodes                       0.0\n  DP soil / Surface SPH       1.0000E+20\n"
       "  DP gas                      1.0000E+20\n  CFD                         0.0\n"},
  };
  for (const auto& c : cases) {
    run_deck(std::string(c.deck) + "*END\n", "m=4 x=0");
    const std::string info = report();
    EXPECT_NE(info.find(c.lines), std::string::npos) << c.deck << "\n" << info;
  }
}

// Hexahedra raised to order 2 and 3 get their reference volumes in pass 2,
// so pass 3 gives the part its mass rho * V and flags no element. The
// tolerance covers the quadrature weights, which are tabulated to 4 digits.
TEST_F(PreprocessRun, RaisedHexahedraWeighDensityTimesVolume) {
  std::ifstream in(kCube);
  const std::string cube((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The volume is 0.2 x 0.1 x 0.02 = 4e-4, so the mass is 7800 x 4e-4 = 3.12.
  const std::string box =
      "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6\n*OUTPUT\n1.0e-7, 1.0e-7\n*COMPONENT_BOX\n1, 1, 4, 2, 1\n"
      "0.0, 0.0, 0.0, 0.2, 0.1, 0.02\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*END\n";
  struct Case {
    const std::string* deck;
    int order;
    double mass;  // 7800 x V
  } cases[] = {{&cube, 2, 7800.0}, {&cube, 3, 7800.0}, {&box, 2, 3.12}, {&box, 3, 3.12}};
  for (const Case& c : cases) {
    std::string deck = *c.deck;
    deck.replace(deck.find("*END"), 4, "*CHANGE_P-ORDER\nP, 1, " + std::to_string(c.order) + "\n*END");
    const std::string what = (c.deck == &cube ? "cube" : "box") + std::string(" of order ") + std::to_string(c.order);
    // Without a fresh out folder, a run that wrote no report would be judged by the report of the
    // case before.
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    RunResult r = run_deck(deck);
    EXPECT_EQ(r.status, 0) << what << "\n" << r.out;
    const std::string info = report();
    std::smatch m;
    // The line break and two blanks tie the match to a line that begins with Mass. ASSERT leaves
    // the test if there is none, as std::stod would throw on an empty match.
    ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(\n  Mass +([-+0-9.Ee]+)\n)"))) << what << "\n" << info;
    const double mass = std::stod(m[1].str());
    // The tolerance is relative: 1.56 for a mass of 7800, 0.000624 for 3.12.
    EXPECT_NEAR(mass, c.mass, 2e-4 * c.mass) << what << ": part mass " << mass << ", rho * V = " << c.mass;
    const std::string attn = read_file_text((dir_ / "out/korvane.attn").string());
    EXPECT_EQ(attn.find("bad aspect ratio or negative volume"), std::string::npos) << what << "\n" << attn;
  }
}

// A model check of benchmark 1 (the full run takes minutes): the keyword
// route reads "*CHANGE_P-ORDER" with its entity word, the box is generated
// and the set-up ends in one pass of the time loop.
TEST_F(PreprocessRun, BenchmarkOneGoesThroughTheSetUpIntoTheTimeLoop) {
  RunResult r = run_korvane("--benchmark t1 m=4", dir_.string());
  EXPECT_EQ(r.out.find("Invalid expression"), std::string::npos) << r.out;
  // Matches the word anywhere in the console text, so a harmless new line containing Error would
  // fail the test too.
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Used CPU memory"), std::string::npos) << "the set-up did not end\n" << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
