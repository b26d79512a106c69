// End-to-end: *BC_MOTION and *BC_SYMMETRY decks through the binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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

TEST_F(BcMotionRun, ARotationalCodeOnASingleNodeHoldsItsTurnAboutTheAxis) {
  // The cube moves at 4 m/s along y; node 7 at (1, 1, 1) is a single node, so
  // unlike a node set it takes a rotational code: held about z it may not
  // turn about the z axis through the origin, and moves only radially (its
  // velocity along (-1, 1, 0) removed: vx = vy), the rest of the cube
  // pulling it along. Without the code it keeps vx = 0.
  std::string head = deck_head(kDecks + "codes.k");
  const std::string velocity = "P, 1, 3.0, 4.0, 5.0";
  head.replace(head.find(velocity), velocity.size(), "P, 1, 0.0, 4.0, 0.0");
  for (const char* route : {"", "--disable-new-parser "})
    for (int code : {0, 3}) {
      SCOPED_TRACE(std::string(route) + "rotational code " + std::to_string(code));
      std::ofstream(dir_ / "deck.k") << head << "*BC_MOTION\n\"turn\"\n1\n0, 7, 0, " << code
                                     << ", 0, 0, 0.0, 0.0\n*END\n";
      fs::remove_all(dir_ / "out");
      fs::create_directories(dir_ / "out");
      const RunResult r = run_korvane(std::string(route) + "-i deck.k -o out", dir_.string());
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_NE(file("korvane.info").find(std::string("  Rotational constraint       ") + (code ? "Z" : "none")),
                std::string::npos);
      int rows = 0;
      for (const auto& row : text_series_rows(file("node.out"))) {
        if (row[1] != 7 || row[0] < 1e-4) continue;
        ++rows;
        const double vx = row[8], vy = row[9];
        if (code == 0) {
          EXPECT_NEAR(vx, 0.0, 1e-6) << "t = " << row[0];
          EXPECT_NEAR(vy, 4.0, 1e-6) << "t = " << row[0];
        } else {
          EXPECT_NEAR(vx, vy, 1e-9) << "t = " << row[0];
          EXPECT_GT(vx, 1.0) << "t = " << row[0];
        }
      }
      EXPECT_GE(rows, 5);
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
    // The conflict names a node, its direction and the other command.
    if (c.status == 1) {
      const int line = static_cast<int>(std::count(head.begin(), head.end(), '\n')) + 2;
      EXPECT_NE(r.out.find(" Conflicting node definitions\n node "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(", direction x; also prescribed by *BC_MOTION at line " + std::to_string(line) + " in file "),
                std::string::npos)
          << r.out;
    }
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
                // A termination time before the activation time, at its own field.
                {"NS, 10, 0, 0, 0, 0, 2.0, 1.0\n", 1, ",8 in file "},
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

namespace {

// Node set 10 held, node set 20 pulled at 0.1 m/s along x' of a fixed system
// whose x' is (c, s, 0), held across.
std::string pull(double c, double s) {
  std::ostringstream k;
  k.precision(17);
  k << "*CURVE\n7\n0.0, 1.0\n1.0, 1.0\n*COORDINATE_SYSTEM_FIXED\n\"pull\"\n4, 0.0, 0.0, 0.0\n" << c << ", " << s
    << ", 0.0, " << -s << ", " << c << ", 0.0\n*BC_MOTION\n1\nNS, 10, 7, 0, 0, 0, 0.0, 0.0\n*BC_MOTION\n2\n"
    << "NS, 20, 5, 0, 4, 0, 0.0, 0.0\n1, 1, 7, 0.1, 0\n*END\n";
  return k.str();
}

// A unit block of elastic steel meshed with n^3 hexahedra, its face x' = 0
// held and its face x' = 1 pulled at 0.1 m/s along x' (held across), block
// and pull turned by `degrees` about z (the pull in a fixed system).
std::string pulled_block(int n, double degrees) {
  const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  auto id = [n](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
  std::ostringstream k;
  k.precision(17);
  k << "*UNIT_SYSTEM\nSI\n*TIME\n1.93e-3\n*OUTPUT\n1.0e-3, 1.0e-4, 0, 0\n*NODE\n";
  for (int kz = 0; kz <= n; ++kz)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        const double p[3] = {double(i) / n, double(j) / n, double(kz) / n};
        k << id(i, j, kz) << ", " << c * p[0] - s * p[1] << ", " << s * p[0] + c * p[1] << ", " << p[2] << "\n";
      }
  k << "*ELEMENT_SOLID\n";
  for (int kz = 0, e = 1; kz < n; ++kz)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i, ++e)
        k << e << ", 1, " << id(i, j, kz) << ", " << id(i + 1, j, kz) << ", " << id(i + 1, j + 1, kz) << ", "
          << id(i, j + 1, kz) << ", " << id(i, j, kz + 1) << ", " << id(i + 1, j, kz + 1) << ", "
          << id(i + 1, j + 1, kz + 1) << ", " << id(i, j + 1, kz + 1) << "\n";
  k << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"block\"\n1, 1\n";
  for (int face = 0; face < 2; ++face) {
    k << "*SET_NODE\n" << 10 * (face + 1) << "\n";
    for (int kz = 0, count = 0; kz <= n; ++kz)
      for (int j = 0; j <= n; ++j, ++count) k << (count % 8 ? ", " : count ? "\n" : "") << id(face * n, j, kz);
    k << "\n";
  }
  return k.str() + pull(c, s);
}

// A strip of two elastic steel shells (1 m x 1 m, 10 mm thick) held at its
// edge x' = 0 and pulled in its plane at 0.1 m/s along x' at x' = 1, the strip
// and the pull turned by `degrees` about z.
std::string pulled_strip(double degrees) {
  const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  std::ostringstream k;
  k.precision(17);
  k << "*UNIT_SYSTEM\nSI\n*TIME\n1.93e-3\n*OUTPUT\n1.0e-3, 1.0e-4, 0, 0\n*NODE\n";
  for (int j = 0, id = 1; j < 2; ++j)
    for (int i = 0; i < 3; ++i, ++id) k << id << ", " << c * 0.5 * i - s * j << ", " << s * 0.5 * i + c * j << ", 0\n";
  k << "*ELEMENT_SHELL\n1, 1, 1, 2, 5, 4\n2, 1, 2, 3, 6, 5\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"strip\"\n"
       "1, 1, 0, 0.01\n*SET_NODE\n10\n1, 4\n*SET_NODE\n20\n3, 6\n";
  return k.str() + pull(c, s);
}

TEST_F(BcMotionRun, ThePullOfAPrescribedVelocityIsBookedAsExternalWorkOverEachStep) {
  // One element is in uniaxial strain: the strain energy is M eps^2 / 2
  // (M = E (1 - nu) / ((1 + nu) (1 - 2 nu)), unit volume), the pulled half of
  // the mass moves at 0.1 m/s (19.5 J), and the pull's work is the sum of
  // both. With the reaction's element share taken at the start of each step
  // the work fell behind by M v^2 dt t / 2 (dt ~ 1.08e-4 s: 290 J, 6 % of the
  // strain energy at the end). The meshed block and the shell strip (n = 0)
  // ring and keep their balance.
  const double M = 210.0e9 * 0.7 / (1.3 * 0.4), kinetic = 0.5 * 3900.0 * 0.01;
  struct Case {
    int n;
    double degrees;
    const char* options;
    const char* emulation;  // GPU path of the host back end when set
  };
  const Case cases[] = {{1, 0.0, "", nullptr},
                        {1, 30.0, "", nullptr},
                        {1, 0.0, "--disable-new-parser ", nullptr},
                        {1, 30.0, "--disable-new-parser ", nullptr},
                        {1, 30.0, "", "threads=1"},
                        {3, 30.0, "", nullptr},
                        {3, 30.0, "--disable-new-parser ", nullptr},
                        {3, 30.0, "", "threads=1"},
                        {3, 30.0, "", "threads=8"},
                        {0, 30.0, "", nullptr},
                        {0, 30.0, "--disable-new-parser ", nullptr}};
  std::string one_worker;
  for (const Case& k : cases) {
    const std::string body = k.n > 0 ? std::to_string(k.n) + "^3 block" : "shell strip";
    SCOPED_TRACE(body + ", " + std::to_string(k.degrees) + " degrees " + k.options +
                 (k.emulation ? k.emulation : "CPU path"));
    std::ofstream(dir_ / "deck.k") << (k.n > 0 ? pulled_block(k.n, k.degrees) : pulled_strip(k.degrees));
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    const RunResult r = run_korvane_path(std::string(k.options) + "-i deck.k -o out", dir_.string(), k.emulation);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string energy = file("energy.out");
    if (k.n == 3 && k.emulation != nullptr) {
      if (one_worker.empty()) one_worker = energy;
      else EXPECT_EQ(energy, one_worker) << "1 and 8 workers differ";
    }
    const auto rows = text_series_rows(energy);
    ASSERT_GE(rows.size(), 15u);
    EXPECT_GT(rows.back()[0], 1.8e-3);
    double worst = 0.0;
    for (const auto& row : rows) {
      const double t = row[0];
      if (t < 5.0e-4) continue;
      if (k.n == 1) {
        const double strain = 0.5 * M * (0.1 * t) * (0.1 * t);
        EXPECT_NEAR(row[1], strain, 2e-3 * strain) << "t = " << t;
        EXPECT_NEAR(row[7], kinetic, 1e-3 * kinetic) << "t = " << t;
        EXPECT_NEAR(row[11], strain + kinetic, 5e-3 * (strain + kinetic)) << "t = " << t;
      }
      // The ringing moves the balance by a little either way (the block
      // drifted by 106 J of 4080 J before, the strip by 1.6 J of 42 J).
      const double allowed = k.n == 1 ? 1e-4 * row[11] : (k.n == 3 ? 2e-3 : 5e-3) * rows.back()[11];
      EXPECT_LT(std::fabs(row.back()), allowed) << "t = " << t;
      worst = std::max(worst, std::fabs(row.back()) / (k.n == 1 ? row[11] : rows.back()[11]));
    }
    std::printf("pulled %s, %g degrees %s%s: worst balance %.3g of the (final) external work\n", body.c_str(),
                k.degrees, k.options, k.emulation ? k.emulation : "", worst);
  }
}

// One 27-node hexahedron (0.01 m) whose bottom face nodes a node set names:
// an edge or face node moves with its corner nodes, so one named without
// them takes no prescribed motion. A set of such nodes alone stops the
// command at its entity (it prescribed nothing without a message); a set
// that keeps some nodes warns with the number left out.
TEST_F(BcMotionRun, EdgeAndFaceNodesOfAQuadraticElementWithoutTheirCornersAreNamed) {
  const int order[27][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}, {1, 0, 0},
                            {2, 1, 0}, {1, 2, 0}, {0, 1, 0}, {1, 0, 2}, {2, 1, 2}, {1, 2, 2}, {0, 1, 2}, {0, 0, 1}, {2, 0, 1},
                            {2, 2, 1}, {0, 2, 1}, {0, 1, 1}, {2, 1, 1}, {1, 0, 1}, {1, 2, 1}, {1, 1, 0}, {1, 1, 2}, {1, 1, 1}};
  auto id = [](int i, int j, int k) { return 1 + i + 3 * j + 9 * k; };
  std::ostringstream head;
  head << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-5\n*NODE\n";
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) head << id(i, j, k) << ", " << 0.005 * i << ", " << 0.005 * j << ", " << 0.005 * k << "\n";
  head << "*ELEMENT_QHEX\n1, 1";
  for (int n = 0; n < 27; ++n) head << (n % 10 == 0 ? "\n" : ", ") << id(order[n][0], order[n][1], order[n][2]);
  head << "\n*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n1, 1\n*CURVE\n7\n0.0, 1.0\n1.0, 1.0\n";
  struct Case {
    const char* what;
    const char* set;
    int status;
    int left_out;  // 0: no message
    int prescribed;
  } cases[] = {{"edge and face nodes alone", "2, 4, 5, 6, 8", 1, 5, 0},
               {"an edge with its corners and a face node", "1, 2, 3, 5", 0, 1, 3},
               {"the whole face", "1, 2, 3, 4, 5, 6, 7, 8\n9", 0, 0, 9}};
  for (const Case& c : cases)
    for (const char* route : {"", "--disable-new-parser"}) {
      SCOPED_TRACE(std::string(c.what) + (*route ? ", keyword route" : ", deck reader"));
      const std::string deck = head.str() + "*SET_NODE\n10\n" + c.set +
                               "\n*BC_MOTION\n1\nNS, 10, 0, 0, 0, 0, 0.0, 0.0\n1, 3, 7, 1.0, 0\n*END\n";
      std::ofstream(dir_ / "deck.k") << deck;
      const int line = static_cast<int>(std::count(deck.begin(), deck.begin() + deck.find("NS, 10"), '\n')) + 1;
      const RunResult r = run_korvane(std::string(route) + " -i deck.k -o out", dir_.string());
      ASSERT_EQ(r.status, c.status) << r.out;
      const std::string err = file("korvane.err");
      const std::string text = "Edge or face nodes without their corner nodes take no prescribed motion; nodes left out=";
      if (c.left_out == 0) {
        EXPECT_EQ(err.find(text), std::string::npos) << err;
      } else {
        const std::string kind = c.status == 0 ? "#W#" : "#E#";
        EXPECT_NE(err.find(kind + "BC_MOTION#deck.k#" + std::to_string(line) + ",2#" + text + std::to_string(c.left_out)),
                  std::string::npos)
            << err;
      }
      if (c.status != 0) continue;
      const std::string info = file("korvane.info");
      const size_t at = info.find("[ BC MOTION ]");
      ASSERT_NE(at, std::string::npos);
      EXPECT_NE(info.find("  Number of nodes             " + std::to_string(c.prescribed) + "\n", at), std::string::npos)
          << info.substr(at, 800);
    }
}

// The store keeps room for prescribed motion (its record pointers, the
// directions moved by a function of the coordinates and their predicted
// coordinates: 60 bytes a node) only in a model that prescribes motion.
TEST_F(BcMotionRun, TheNodesHoldRoomForPrescribedMotionOnlyInAModelThatPrescribesIt) {
  const std::string block =
      "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-9\n*COMPONENT_BOX\n1, 1, 40, 40, 40\n0.0, 0.0, 0.0, 0.4, 0.4, 0.4\n"
      "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n1, 1\n";
  const std::string motion =
      "*GEOMETRY_BOX\n5\n-0.001, -1.0, -1.0, 0.001, 1.0, 1.0\n*GEOMETRY_BOX\n6\n0.399, -1.0, -1.0, 0.401, 1.0, 1.0\n"
      "*CURVE\n9\n0.0, 0.0\n1.0e-4, 1.0\n*BC_MOTION\n\"held end\"\n1\nG, 5, 7, 0, 0, 0, 0.0, 0.0\n"
      "*BC_MOTION\n\"pulled end\"\n2\nG, 6, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 9, 1.0, 0\n";
  const auto store_mb = [&](const std::string& text) {
    const RunResult r = run_text(text);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" Normal termination"), std::string::npos) << r.out;
    const std::string info = file("korvane.info");
    const std::string row = "  CPU: ";
    const std::size_t at = info.find(row, info.find("[ MEMORY USAGE ]"));
    EXPECT_NE(at, std::string::npos) << info;
    return at == std::string::npos ? 0.0 : std::stod(info.substr(at + row.size()));
  };
  const double alone = store_mb(block + "*END\n");
  const double moved = store_mb(block + motion + "*END\n");
  constexpr double nodes = 41.0 * 41.0 * 41.0;
  // The motion's own records of its 3362 nodes take some 2 MB more (30
  // bytes a node of the block); the store's figure is in whole MB.
  EXPECT_GT(alone, 100.0);
  EXPECT_GE((moved - alone) * 1048576.0 / nodes, 60.0)
      << "store of the block alone " << alone << " MB, with prescribed motion " << moved << " MB";
}

}  // namespace
