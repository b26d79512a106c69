// End-to-end: *BC_MOTION and *BC_SYMMETRY decks through the binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

const std::string kDecks = std::string(KORVANE_TEST_DECKS) + "/motion/";

class BcMotionRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_motion_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  RunResult run(const std::string& deck) { return run_korvane("x=0 -i " + deck + " -o out", dir_.string()); }
  RunResult run_text(const std::string& text) {
    std::ofstream(dir_ / "deck.k") << text;
    return run("deck.k");
  }
  std::string file(const std::string& name) const { return read_file_text((dir_ / "out" / name).string()); }
  fs::path dir_;
};

std::string deck_head(const std::string& deck) {
  const std::string text = read_file_text(deck);
  return text.substr(0, text.find("*BC_MOTION"));
}

TEST_F(BcMotionRun, CodesAreEchoedAndReactionsActOnlyAlongHeldDirections) {
  RunResult r = run(kDecks + "codes.k");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string info = file("korvane.info");
  for (const char* s : {"[ BC MOTION ]\n\n  DEFINITION                  1\n  COMMAND ID                  1\n"
                        "  TITLE                       code 0\n",
                        "  TITLE                       code 5\n  Node ID                     6\n  Translational constraint    YZ\n"
                        "  Rotational constraint       none\n  Coord. system ID (transl)   global\n"})
    EXPECT_NE(info.find(s), std::string::npos) << s << "\n" << info;
  const std::string out = file("prescribed.out");
  EXPECT_NE(out.find("#----------------------------------------------------------------------------------|--------|\n"
                     "#                                      title                                       |   id   |\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n#%code 5 (6)" + std::string(79, ' ') + "6\n"), std::string::npos) << out;
  // Rows: time, id, |f|, |m|, |d|, |v|, fx, fy, fz, ...; command k holds code k - 1.
  const bool held[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};
  bool loaded[8][3] = {};
  for (const auto& row : text_series_rows(out)) {
    ASSERT_EQ(row.size(), 18u);
    const int k = static_cast<int>(row[1]) - 1;
    ASSERT_TRUE(k >= 0 && k < 8);
    for (int d = 0; d < 3; ++d) {
      if (!held[k][d]) {
        EXPECT_EQ(row[6 + d], 0.0) << "command " << k + 1 << " direction " << d;
      }
      if (row[6 + d] != 0.0) loaded[k][d] = true;
    }
  }
  for (int k = 0; k < 8; ++k)
    for (int d = 0; d < 3; ++d)
      if (held[k][d]) {
        EXPECT_TRUE(loaded[k][d]) << "no reaction: command " << k + 1 << " direction " << d;
      }
}

TEST_F(BcMotionRun, PrescribedVelocityBooksTheCurveIntegral) {
  RunResult r = run(kDecks + "velocity.k");
  ASSERT_EQ(r.status, 0) << r.out;
  // v = 2000 t along x: the booked displacement follows 1000 t^2 to within one
  // step's lag of the left sum (steps stay below 1e-4 here).
  const auto rs = text_series_rows(file("prescribed.out"));
  ASSERT_GE(rs.size(), 5u);
  for (const auto& row : rs) {
    const double t = row[0];
    EXPECT_NEAR(row[12], 1000.0 * t * t, 2000.0 * t * 1e-4 + 1e-9) << "t = " << t;
    EXPECT_NEAR(row[15], 2000.0 * t, 2000.0 * 1e-4 + 1e-9) << "t = " << t;
  }
}

TEST_F(BcMotionRun, HalfModelWithASymmetryPlaneMatchesTheFullModel) {
  RunResult full = run(kDecks + "impact_full.k");
  ASSERT_EQ(full.status, 0) << full.out;
  const auto e_full = text_series_rows(file("energy.out"));
  RunResult half = run(kDecks + "impact_half.k");
  ASSERT_EQ(half.status, 0) << half.out;
  const auto e_half = text_series_rows(file("energy.out"));
  const std::string info = file("korvane.info");
  EXPECT_NE(info.find("[ SYMMETRY PLANES ]\n\n  Cartesian planes            X\n"), std::string::npos) << info;
  EXPECT_NE(info.find("  Number of nodes on plane    4\n"), std::string::npos) << info;
  ASSERT_EQ(e_full.size(), e_half.size());
  ASSERT_GE(e_full.size(), 10u);
  for (size_t i = 0; i < e_full.size(); ++i) {
    ASSERT_EQ(e_full[i].size(), e_half[i].size());
    EXPECT_EQ(e_full[i][0], e_half[i][0]) << "row " << i << ": the steps differ";
    for (size_t c = 1; c < e_full[i].size(); ++c)
      // The file keeps five significant digits.
      EXPECT_NEAR(e_full[i][c], 2.0 * e_half[i][c], 1e-4 * std::fabs(e_full[i][c]) + 1e-9)
          << "row " << i << " column " << c;
  }
  // The deck reader route gives the same half model.
  ASSERT_EQ(run_korvane("-i " + kDecks + "impact_half.k -o out", dir_.string()).status, 0);
  const auto e_reader = text_series_rows(file("energy.out"));
  ASSERT_EQ(e_reader.size(), e_half.size());
  for (size_t i = 0; i < e_half.size(); ++i) EXPECT_EQ(e_reader[i], e_half[i]) << "row " << i;
  // Without the plane the cut nodes fly off and the half model differs.
  std::string text = read_file_text(kDecks + "impact_half.k");
  text.replace(text.find("*BC_SYMMETRY"), std::string("*BC_SYMMETRY\n1, 0, 0, 0, 0.0\n").size(), "");
  ASSERT_EQ(run_text(text).status, 0);
  const auto e_free = text_series_rows(file("energy.out"));
  double largest = 0.0;
  for (size_t i = 0; i < std::min(e_free.size(), e_full.size()); ++i)
    largest = std::max(largest, std::fabs(e_full[i][1] - 2.0 * e_free[i][1]) / (std::fabs(e_full[i][1]) + 1.0));
  EXPECT_GT(largest, 1e-2);
}

TEST_F(BcMotionRun, SymmetryPlanesCodeTheNodesOnThem) {
  const std::string head = deck_head(kDecks + "velocity.k");
  // Planes x = 0 and y = 0 of the unit cube: four nodes on each; the default
  // tolerance is 1e-6 of the largest extent.
  RunResult r = run_text(head + "*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n*END\n");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string info = file("korvane.info");
  EXPECT_NE(info.find("  Cartesian planes            XY\n"), std::string::npos) << info;
  EXPECT_NE(info.find("  Tolerance                   1.0000E-06\n"), std::string::npos) << info;
  EXPECT_NE(info.find("  Symmetry plane ID           2\n  Number of nodes on plane    4\n  x-coordinate                0.0\n"
                      "  y-coordinate                0.0\n  z-coordinate                0.0\n  x-normal                    0.0\n"
                      "  y-normal                    1.0\n"),
            std::string::npos)
      << info;
  EXPECT_EQ(info.find("  Symmetry plane ID           3\n"), std::string::npos) << info;
  // A Cartesian code together with a plane id: reported, and the run stops
  // before its time loop.
  r = run_text(head + "*BC_SYMMETRY\n1, 7, 0, 0, 0.0\n*END\n");
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(r.out.find("Termination at time"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Invalid combination of symmetry plane definitions\n"), std::string::npos) << r.out;
  EXPECT_EQ(file("korvane.info").find("[ SYMMETRY PLANES ]"), std::string::npos);
}

TEST_F(BcMotionRun, ACommandMayTakeOverWhereAnEarlierOneEnds) {
  const std::string head = deck_head(kDecks + "velocity.k");
  const std::string first = "*BC_MOTION\n1\nNS, 10, 5, 0, 0, 0, 0.0, 5.0e-4\n1, 1, 7, 1.0, 0\n";
  struct Case {
    const char* second;
    int status;
  } cases[] = {
      {"*BC_MOTION\n2\nNS, 10, 0, 0, 0, 0, 5.0e-4, 0.0\n1, 1, 7, -1.0, 0\n", 0},
      {"*BC_MOTION\n2\nNS, 10, 0, 0, 0, 0, 2.0e-4, 0.0\n1, 1, 7, -1.0, 0\n", 1},
      {"*BC_MOTION\n2\nNS, 10, 5, 0, 0, 0, 0.0, 0.0\n", 0},  // constraints never conflict
  };
  for (const auto& c : cases) {
    RunResult r = run_text(head + first + c.second + "*END\n");
    EXPECT_EQ(r.status, c.status) << c.second << r.out;
    EXPECT_EQ(r.out.find(" Conflicting node definitions") != std::string::npos, c.status == 1) << c.second << r.out;
  }
}

TEST_F(BcMotionRun, BadInputStopsWithItsNumberedMessage) {
  const std::string head = deck_head(kDecks + "velocity.k");
  struct Case {
    const char* motion;
    const char* message;
  } cases[] = {
      {"NS, 10, 5, 0, 0, 0, 0.0, 0.0\n1, 1, 9, 1.0, 0\n", " Invalid curve/function ID\n"},
      {"NS, 99, 5, 0, 0, 0, 0.0, 0.0\n", " Invalid node set ID\n"},
      {"0, 77, 1, 0, 0, 0, 0.0, 0.0\n", " Invalid node ID (77)\n"},
      {"FS, 5, 1, 0, 0, 0, 0.0, 0.0\n", " Invalid face set ID\n"},
      {"NS, 10, 5, 0, 0, 0, 0.0, 0.0\n1, 7, 7, 1.0, 0\n", " Invalid definition of direction\n"},
      {"NS, 10, 5, 0, 0, 0, 0.0, 0.0\n1, 0, 7, 1.0, 0\n", " Invalid definition of direction\n"},
      {"NS, 10, 8, 0, 0, 0, 0.0, 0.0\n", " Invalid translational constraint\n"},
      {"NS, 10, 0, 9, 0, 0, 0.0, 0.0\n", " Invalid rotational constraint\n"},
      {"NS, 10, 0, 1, 0, 0, 0.0, 0.0\n", " Rotational constraints are only allowed for rigid bodies\n"},
      {"NS, 10, 0, 0, 0, 0, 0.0, 0.0\n4, 1, 7, 1.0, 0\n", " Invalid value\n"},
      {"NS, 10, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 1.0, 3\n", " Invalid function ID\n"},
      {"NS, 10, 0, 0, 3, 0, 0.0, 0.0\n", " Invalid coordinate system ID\n"},
      {"NS, 10, 0, 0, 0, 0, 2.0, 1.0\n", " Termination time occurs before activation time\n"},
      {"NS, 10, 1, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 1.0, 0\n", " Conflicting node definitions\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run_text(head + "*BC_MOTION\n1\n" + c.motion + "*END\n");
    EXPECT_EQ(r.status, 1) << c.motion << r.out;
    EXPECT_NE(r.out.find(std::string(" Error in command *BC_MOTION at line ")), std::string::npos) << c.motion << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.motion << "\n" << r.out;
    EXPECT_EQ(r.out.find("Termination at time"), std::string::npos) << c.motion;
  }
  // The message names the line the bad value is on, whether the command has
  // a title line, an id line, both or neither before its entity line.
  {
    const int head_lines = static_cast<int>(std::count(head.begin(), head.end(), '\n'));
    struct Lead {
      const char* text;
      int lines;
    } leads[] = {{"", 0}, {"\"push\"\n", 1}, {"1\n", 1}, {"\"push\"\n1\n", 2}};
    struct Bad {
      const char* motion;
      int line;  // line of the bad value after the leading lines (1 = entity line)
      const char* where;
    } bads[] = {{"NS, 10, 0, 0, 3, 0, 0.0, 0.0\n", 1, ",5 in file "},
                {"NS, 10, 0, 0, 0, 0, 0.0, 0.0\n4, 1, 7, 1.0, 0\n", 2, ",1 in file "},
                {"NS, 10, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 1.0, 0\n1, 9, 7, 1.0, 0\n", 3, ",2 in file "}};
    for (const auto& lead : leads)
      for (const auto& bad : bads) {
        RunResult r = run_text(head + "*BC_MOTION\n" + lead.text + bad.motion + "*END\n");
        const int line = head_lines + 1 + lead.lines + bad.line;
        EXPECT_EQ(r.status, 1) << lead.text << bad.motion << r.out;
        EXPECT_NE(r.out.find(" Error in command *BC_MOTION at line " + std::to_string(line) + bad.where),
                  std::string::npos)
            << "expected line " << line << "\n" << lead.text << bad.motion << r.out;
      }
  }
  // An entity kind written as a number is refused where the line is read.
  {
    RunResult r = run_text(head + "*BC_MOTION\n1\n12, 10, 1, 0, 0, 0, 0.0, 0.0\n*END\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" Entity kind given as a number: write its token"), std::string::npos) << r.out;
  }
  // A node constraint code outside the table.
  std::string nodes = head;
  nodes.replace(nodes.find("2, 1.0, 0.0, 0.0\n"), 17, "2, 1.0, 0.0, 0.0, 9.0\n");
  RunResult bad = run_text(nodes + "*END\n");
  EXPECT_EQ(bad.status, 1) << bad.out;
  EXPECT_NE(bad.out.find(" Error in command *NODE at line "), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find(" Invalid value\n"), std::string::npos) << bad.out;
  // A symmetry code outside the table.
  RunResult r = run_text(head + "*BC_SYMMETRY\n9, 0, 0, 0, 0.0\n*END\n");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" Error in command *BC_SYMMETRY"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" Invalid value\n"), std::string::npos) << r.out;
}

}  // namespace
