// Generated components: decks read through the keyword route, then meshed
// into the node and hexahedron records of the keyword store.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "main/benchmark_database.h"
#include "solver/components/component.h"
#include "solver/util/coordinate_system.h"
#include "solver/store/database.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/deck/keyword.h"
#include "solver/expr/parser.h"
#include "solver/deck/zellib.h"
#include "tests/solver/database_test_support.h"

namespace {

using Vec = std::array<double, 3>;

// Meshes component commands inside the test process and checks the node and hexahedron records
// they leave in the store. read() takes a deck through the merge and the keyword reader and fills
// the part table, add_csys() supplies a coordinate system where a test needs one, and
// generate_components() then appends the records that the static helpers read back. Store, parser
// and report are global state, so a test that loops over decks calls TearDown() and SetUp()
// between them. Inputs that must stop the program are run in a child process through EXPECT_STOPS.
class ComponentBox : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(korvane::set_output_folder(dir_.string()));
    korvane::output_file_names();
    // Parser and line buffer outlive a single deck, so they are reset before the next one is read.
    parser_reset();
    zellib::clear_line_buffer();
  }
  void TearDown() override {
    // A test that used report() has closed the report already, so this close has to be harmless
    // the second time.
    korvane::close_run_report();
    StoreTest::TearDown();
  }

  // Reads the deck through the keyword route; part 10 is defined.
  void read(const std::string& text) {
    const auto p = dir_ / "main.k";
    std::ofstream(p) << text;
    keyword::MergeInput in;
    in.files.push_back(p.string());
    // The merge must come first: the reader takes no file argument and works on what the merge
    // prepared.
    keyword::merge_keyword(in);
    keyword::read_keyword();
    // The part table is filled by hand after the read. A box that names another id, such as 11 in
    // the bad input cases, stops with an invalid part ID.
    define_parts({10});
  }
  static void define_parts(const std::vector<int32_t>& ids) {
    db_resize(ip_part_i2u, 0, static_cast<int64_t>(ids.size()));
    // The view is fetched after the resize so that it covers the new length. Store views count
    // from 1: ids[0] goes to v(1).
    auto v = db_segment(ip_part_i2u);
    for (size_t i = 0; i < ids.size(); ++i) v(static_cast<int64_t>(i) + 1) = ids[i];
    // The count must agree with the length of the id list written above.
    iglobal(w::part_count) = static_cast<int32_t>(ids.size());
  }
  // One coordinate system of the given type: origin o and axes e1, e2, e3.
  static void add_csys(int32_t id, int32_t type, Vec o, Vec e1, Vec e2, Vec e3) {
    // Room for a single system is made here, so a second call replaces the first system instead of
    // adding one.
    db_resize(ip_csys_idat, 0, 20);
    db_resize(ip_csys_rdat, 0, 100);
    auto ci = db_segment(ip_csys_idat);
    auto cr = db_segment(ip_csys_rdat);
    ci(1) = id;
    ci(2) = type;
    for (int c = 0; c < 3; ++c) {
      cr(1 + c) = o[c];
      // The origin takes slots 1 to 3 and the axes follow one another in slots 73 to 81: e1 from
      // 73, e2 from 76, e3 from 79.
      cr(73 + c) = e1[c];
      cr(76 + c) = e2[c];
      cr(79 + c) = e3[c];
    }
    ip_pointer_count(38) = 1;
  }
  std::string report() {
    // Closing first puts everything still buffered into the file. Nothing can be echoed after this
    // call unless the report is opened again.
    korvane::close_run_report();
    std::ifstream f(dir_ / "korvane.info");
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

  static int nodes() { return ip_pointer_count(1); }
  static int hexa() { return ip_pointer_count(3); }
  static int32_t node_id(int r) { return db_segment(ip_ikey, 1)(r); }
  static Vec node_x(int r) {
    const auto v = db_segment(ip_rkey, 1);
    // A node record holds five reals with the coordinates in the first three, so record 2 is read
    // from slots 6, 7 and 8.
    return {v(5 * (r - 1) + 1), v(5 * (r - 1) + 2), v(5 * (r - 1) + 3)};
  }
  // Position of a node by user id (linear search over the node records).
  static Vec at(int32_t id) {
    for (int r = 1; r <= nodes(); ++r)
      if (node_id(r) == id) return node_x(r);
    // The failure is recorded but does not end the test; the origin is returned so that the caller
    // can go on.
    ADD_FAILURE() << "no node " << id;
    return {0, 0, 0};
  }
  static std::array<int32_t, 10> element(int r) {
    const auto v = db_segment(ip_ikey, 3);
    std::array<int32_t, 10> e{};
    // Ten integers per record: element id, part id and eight node ids. Record 2 starts at slot 11.
    for (int i = 0; i < 10; ++i) e[static_cast<size_t>(i)] = v(10 * (r - 1) + 1 + i);
    return e;
  }
  // Triple products at the eight corners of hexahedron r (edges along the
  // element's own directions); all positive for an outward orientation.
  static std::array<double, 8> corner_jacobians(int r) {
    const auto e = element(r);
    Vec x[8];
    // The connectivity holds user ids, not record numbers, hence the lookup through at().
    for (int a = 0; a < 8; ++a) x[a] = at(e[static_cast<size_t>(2 + a)]);
    // Neighbours along xi, eta, zeta of each corner, with the sign of the direction.
    static const int nb[8][3] = {{1, 3, 4}, {0, 2, 5}, {3, 1, 6}, {2, 0, 7},
                                 {5, 7, 0}, {4, 6, 1}, {7, 5, 2}, {6, 4, 3}};
    // The sign turns each edge to point along the positive direction. On a unit cube corner 1 has
    // corner 0 as its xi neighbour, the edge is (-1, 0, 0), and the factor -1 makes it (1, 0, 0).
    static const double sg[8][3] = {{1, 1, 1},  {-1, 1, 1},  {-1, -1, 1},  {1, -1, 1},
                                    {1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}};
    std::array<double, 8> out{};
    for (int a = 0; a < 8; ++a) {
      Vec d[3];
      for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) d[k][c] = sg[a][k] * (x[nb[a][k]][c] - x[a][c]);
      // Determinant of the three edge vectors, expanded along the first. It is 1 at each corner of
      // a unit cube, and negative where the element is turned inside out.
      out[static_cast<size_t>(a)] = d[0][0] * (d[1][1] * d[2][2] - d[1][2] * d[2][1]) -
                                    d[0][1] * (d[1][0] * d[2][2] - d[1][2] * d[2][0]) +
                                    d[0][2] * (d[1][0] * d[2][1] - d[1][1] * d[2][0]);
    }
    return out;
  }
  std::filesystem::path dir_;
};

// EXPECT_EXIT matches the pattern against standard error, hence the redirection around the
// statement. The statement runs in a child process, so the store of the test itself stays as it
// was.
#define EXPECT_STOPS(statement, text) \
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(statement), ::testing::ExitedWithCode(1), text)

const char* kPart = "*PART\n10, 1\n";

TEST_F(ComponentBox, CountsCoordinatesNumberingAndOrientation) {
  read(std::string(kPart) + "*COMPONENT_BOX\n\"box A\"\n1, 10, 2, 1, 1, 0\n0.0, 0.0, 0.0, 2.0, 1.0, 1.0\n");
  generate_components();
  ASSERT_EQ(nodes(), 12);
  ASSERT_EQ(hexa(), 2);
  EXPECT_EQ(iglobal(w::node_count), 12);
  EXPECT_EQ(iglobal(w::hexl_count), 2);
  EXPECT_EQ(iglobal(w::largest_node_id), 12);
  EXPECT_EQ(iglobal(w::largest_element_id), 2);
  // x runs fastest, then y, then z.
  for (int r = 1; r <= 12; ++r) {
    // Three nodes per row and six per layer. Record 8 gives i = 7 % 3 = 1, j = (7 / 3) % 2 = 0 and
    // k = 7 / 6 = 1, the point (1, 0, 1); with unit spacing the indices are the coordinates.
    const int i = (r - 1) % 3, j = ((r - 1) / 3) % 2, k = (r - 1) / 6;
    EXPECT_EQ(node_id(r), r);
    const Vec x = node_x(r);
    EXPECT_EQ(x[0], i) << "node " << r;
    EXPECT_EQ(x[1], j) << "node " << r;
    EXPECT_EQ(x[2], k) << "node " << r;
  }
  // Element id, part id, then the lower face in circular order and the upper face in the same
  // order. A step in y adds 3 to the node id and a step in z adds 6, so 1, 2, 5, 4 is followed by
  // 7, 8, 11, 10.
  EXPECT_EQ(element(1), (std::array<int32_t, 10>{1, 10, 1, 2, 5, 4, 7, 8, 11, 10}));
  EXPECT_EQ(element(2), (std::array<int32_t, 10>{2, 10, 2, 3, 6, 5, 8, 9, 12, 11}));
  for (int r = 1; r <= 2; ++r)
    for (double j : corner_jacobians(r)) EXPECT_NEAR(j, 1.0, 1e-12) << "element " << r;
}

// Divisions of 0 count as 1, giving 8 nodes and one element. The two corners may come in any order
// along each axis: from (-1, 2, -3) to (3, -2, 1) the edges are 4 long, the volume is 64 and the
// elements must still be positively oriented.
TEST_F(ComponentBox, SizesDivisionsAndCornerOrder) {
  struct Case {
    const char* line1;
    const char* line2;
    int nodes, hexa;
    double volume;
  } cases[] = {
      {"1, 10, 0, 0, 0", "0, 0, 0, 1, 1, 1", 8, 1, 1.0},
      {"1, 10, 3, 4, 5", "1, 1, 1, 0, 0, 0", 120, 60, 1.0},
      {"1, 10, 20, 20, 10", "0, 0, 0, 1, 1, 0.5", 21 * 21 * 11, 4000, 0.5},
      {"1, 10, 1, 2, 3", "-1, 2, -3, 3, -2, 1", 2 * 3 * 4, 6, 64.0},
      {"1, 10, 30, 20, 7", "0, 0, 0, 3, 2, 0.7", 31 * 21 * 8, 4200, 4.2},
  };
  for (const Case& c : cases) {
    // Generated records are appended to those present, so each case needs an empty store for its
    // counts to hold.
    TearDown();
    SetUp();
    read(std::string(kPart) + "*COMPONENT_BOX\n" + c.line1 + "\n" + c.line2 + "\n");
    generate_components();
    ASSERT_EQ(nodes(), c.nodes) << c.line1;
    ASSERT_EQ(hexa(), c.hexa) << c.line1;
    double volume = 0.0;
    for (int r = 1; r <= hexa(); ++r) {
      const auto j = corner_jacobians(r);
      for (double v : j) EXPECT_GT(v, 0.0) << c.line1 << " element " << r;
      volume += j[0];  // parallelepipeds: any corner gives the volume
    }
    // Inner node planes may sit at slightly rounded positions, yet the cell widths along an axis
    // still add up to the full edge, so the sum matches the box to round-off.
    EXPECT_NEAR(volume, c.volume, 1e-12 * c.volume) << c.line1;
  }
}

TEST_F(ComponentBox, InnerNodesAtSinglePrecisionFractions) {
  read(std::string(kPart) + "*COMPONENT_BOX\n1, 10, 3, 1, 1\n3, 1, 1, 0, 0, 0\n");
  generate_components();
  ASSERT_EQ(nodes(), 16);
  // The fraction 1/3 is rounded to single precision and then multiplied in double, which puts the
  // node at about 1.00000003 instead of 1. The comparison is exact, so computing the fractions in
  // double would fail here.
  EXPECT_EQ(node_x(2)[0], 0.3333333432674408 * 3);
  EXPECT_EQ(node_x(3)[0], 0.6666666865348816 * 3);
}

TEST_F(ComponentBox, IdsContinueAfterTheDeckAndBetweenBoxes) {
  read(std::string(kPart) +
       "*NODE\n40, 0, 0, 5\n41, 1, 0, 5\n42, 1, 1, 5\n43, 0, 1, 5\n44, 0, 0, 6\n45, 1, 0, 6\n46, 1, 1, 6\n47, 0, 1, 6\n"
       "*ELEMENT_SOLID\n500, 10, 40, 41, 42, 43, 44, 45, 46, 47\n"
       "*COMPONENT_BOX\n1, 10, 1, 1, 1\n0, 0, 0, 1, 1, 1\n"
       "*COMPONENT_BOX\n2, 10, 2, 1, 1\n0, 0, 1, 2, 1, 2\n");
  generate_components();
  ASSERT_EQ(nodes(), 8 + 8 + 12);
  ASSERT_EQ(hexa(), 1 + 1 + 2);
  // The largest node id in the deck is 47, so record 9 gets 48 and record 28 gets 67. The boxes
  // touch at z = 1 but share no nodes: each brings its full set, 8 and 12.
  for (int r = 9; r <= 28; ++r) EXPECT_EQ(node_id(r), 47 + (r - 8)) << "record " << r;
  EXPECT_EQ(element(2)[0], 501);
  EXPECT_EQ(element(3)[0], 502);
  EXPECT_EQ(element(4)[0], 503);
  // The second box's first node follows the first box's last.
  EXPECT_EQ(element(3)[2], 56);
  EXPECT_EQ(iglobal(w::largest_node_id), 67);
  EXPECT_EQ(iglobal(w::largest_element_id), 503);
}

TEST_F(ComponentBox, IncludeTransformMovesOnlyBoxesWithoutCoordinateSystem) {
  // The include shifts by (10, 20, 30); a system with id 5 rotates x onto y.
  const auto sub = dir_ / "sub.k";
  // The sixth field of the first data line names the coordinate system: 0 leaves the first box to
  // the include's shift, 5 places the second box by the system alone.
  std::ofstream(sub) << "*COMPONENT_BOX\n1, 10, 1, 1, 1, 0\n0, 0, 0, 1, 1, 1\n"
                        "*COMPONENT_BOX\n2, 10, 1, 1, 1, 5\n0, 0, 0, 1, 1, 1\n";
  read(std::string(kPart) + "*INCLUDE\nsub.k\n1, 1, 1, 0, 0, 0, 0, 0\n0, 0, 0, 10, 20, 30\n1, 0, 0, 0, 1, 0, 0\n");
  // The system is written straight into the store, so it has to be there before
  // generate_components() looks up id 5.
  add_csys(5, 0, {1, 2, 3}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1});
  generate_components();
  ASSERT_EQ(nodes(), 16);
  // Record 8 is the far corner of the first box: (1, 1, 1) + (10, 20, 30).
  EXPECT_EQ(node_x(8), (Vec{11, 21, 31}));
  // Local (1, 1, 1) of the second box: origin + e1 + e2 + e3.
  EXPECT_EQ(node_x(16), (Vec{0, 3, 4}));
  // The axes of system 5 are orthonormal and right-handed, so the turned unit cube keeps a
  // determinant of 1 at each corner.
  for (double j : corner_jacobians(2)) EXPECT_NEAR(j, 1.0, 1e-12);
}

// The deck gives two corners per line, and after them numbered edge points, two to a line. A point
// number of 0 marks an unused place, as in the second half of the last line.
TEST_F(ComponentBox, IrregularBoxCornersAndEdgePoints) {
  // Corners 5-8 given below corners 1-4: left-handed, the faces change places.
  read(std::string(kPart) +
       "*COMPONENT_BOX_IRREGULAR\n1, 10, 2, 1, 1\n"
       "0, 0, 1, 2, 0, 1\n2, 1, 1, 0, 1, 1\n0, 0, 0, 2, 0, 0\n2, 1, 0, 0, 1, 0\n"
       "9, 1, -0.5, 0, 0, 0, 0, 0\n");
  generate_components();
  ASSERT_EQ(nodes(), 12);
  ASSERT_EQ(hexa(), 2);
  // After the exchange corner 1 is (0, 0, 0), and point 9 (edge 1-2, given
  // in the order of the deck) pulls the middle of that edge to y = -0.5.
  EXPECT_NEAR(node_x(1)[2], 0.0, 1e-15);
  EXPECT_NEAR(node_x(12)[2], 1.0, 1e-15);
  // With two divisions along x, record 2 is the middle node of edge 1-2.
  const Vec mid = node_x(2);
  EXPECT_NEAR(mid[0], 1.0, 1e-15);
  EXPECT_NEAR(mid[1], -0.5, 1e-15);
  EXPECT_NEAR(mid[2], 0.0, 1e-15);
  // The opposite edges stay straight.
  EXPECT_NEAR(node_x(5)[1], 1.0, 1e-15);
  // Record 8 is the middle of the upper edge above the bent one (i = 1, j = 0, k = 1). Its y of 0
  // shows that the edge point moves its own edge only.
  EXPECT_NEAR(node_x(8)[1], 0.0, 1e-15);
  for (int r = 1; r <= 2; ++r)
    for (double j : corner_jacobians(r)) EXPECT_GT(j, 0.0) << "element " << r;
}

TEST_F(ComponentBox, EchoUnderComponentDefinitions) {
  // The report is switched on and opened before the deck is read, so that the echo has a file to
  // go to.
  iglobal(w::run_report) = 1;
  ASSERT_TRUE(korvane::open_run_report(false));
  // Together the three boxes cover a division given as 0, divisions left out, a missing title and
  // a single edge point. Nz = 3 can only come from the first box, since the others give no
  // divisions.
  read(std::string(kPart) + "*COMPONENT_BOX\n1, 10, 0, 2, 3\n1, 1, 1, 0, 0, 0\n" +
       "*COMPONENT_BOX\n\"box A\"\n2, 10\n0, 0, 0, 1, 1, 1\n" +
       "*COMPONENT_BOX_IRREGULAR\n3, 10\n0,0,0,1,0,0\n1,1,0,0,1,0\n0,0,1,1,0,1\n1,1,1,0,1,1\n9, 0.5, -0.1, 0\n");
  generate_components();
  const std::string s = report();
  EXPECT_NE(s.find("\n  TITLE                       box A\n"), std::string::npos) << s;
  EXPECT_NE(s.find("[ COMPONENT DEFINITIONS ]"), std::string::npos) << s;
  EXPECT_NE(s.find("\n  TITLE                       -no title-\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\n  Component type              box\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\n  Nx                          1\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\n  Nz                          3\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\n  x0                          0.0\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\n  z1                          1.0\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\n  Component type              irregular box\n"), std::string::npos) << s;
  // The blanks after the label matter: without them "x1" would also match a line for x10.
  for (const char* l : {"\n  x1   ", "\n  x8   ", "\n  x9   "}) EXPECT_NE(s.find(l), std::string::npos) << l << s;
  EXPECT_EQ(s.find("\n  x10  "), std::string::npos) << "points not given are not echoed\n" << s;
}

TEST_F(ComponentBox, BadInputStopsWithTheCommandContext) {
  struct Case {
    const char* deck;
    const char* text;
  } cases[] = {
      {"*COMPONENT_BOX\n1, 10, -2, 1, 1\n0, 0, 0, 1, 1, 1\n",
       "Error in command \\*COMPONENT_BOX at line +4, *3 in file .*main.k(.|\n)*Invalid discretization of component"},
      {"*COMPONENT_BOX\n\"titled\"\n1, 10, 1, 1, -1\n0, 0, 0, 1, 1, 1\n",
       "Error in command \\*COMPONENT_BOX at line +5, *5 (.|\n)*Invalid discretization of component"},
      {"*COMPONENT_BOX\n1, 10, 1, 1, 1\n0, 0, 0, 1, 0, 1\n",
       "Error in command \\*COMPONENT_BOX at line +5, *5 in file(.|\n)*Zero volume of component"},
      // Edges of 2e9 and 1: the grid stops at the far corner's field.
      {"*COMPONENT_BOX\n1, 10, 1, 1, 1\n2147483648, 0, 0, 1, 1, 1\n",
       "Error in command \\*COMPONENT_BOX at line +5, *1 in file(.|\n)*differ by more than a factor of 1e6"},
      {"*COMPONENT_BOX\n1, 10, 2, 1, 1\n0, 0, 0, 0.1, 1, 4.0e6\n",
       "Error in command \\*COMPONENT_BOX at line +5, *6 in file(.|\n)*differ by more than a factor of 1e6"},
      {"*COMPONENT_BOX\n1, 11, 1, 1, 1\n0, 0, 0, 1, 1, 1\n",
       "Error in command \\*COMPONENT_BOX at line +4, *2 (.|\n)*Invalid part ID"},
      {"*COMPONENT_BOX\n1, 10, 216, 216, 216\n0, 0, 0, 1, 1, 1\n", "Too many elements"},
      {"*COMPONENT_BOX\n1, 10, 1, 1, 1, 7\n0, 0, 0, 1, 1, 1\n", "Invalid coordinate system ID"},
      {"*COMPONENT_BOX_IRREGULAR\n1, 10, 0, -1\n0,0,0,1,0,0\n1,1,0,0,1,0\n0,0,1,1,0,1\n1,1,1,0,1,1\n",
       "Error in command \\*COMPONENT_BOX_IRREGULAR at line +4, *4 (.|\n)*Invalid discretization of component"},
      {"*COMPONENT_BOX_IRREGULAR\n1, 10\n0,0,0,1,0,0\n1,1,0,0,1,0\n0,0,1,1,0,1\n1,1,1,0,1,1\n9, 0.5, 0, 0, 21, 1, 1, 1\n",
       "Error in command \\*COMPONENT_BOX_IRREGULAR at line +9, *5 (.|\n)*Invalid value"},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    read(std::string(kPart) + c.deck);
    // The deck is read in the test process and only the generation runs in the child, so a stop
    // during reading would not count as the expected one.
    EXPECT_STOPS(generate_components(), c.text) << c.deck;
  }
}

TEST_F(ComponentBox, CylindricalCoordinateSystemIsRefused) {
  read(std::string(kPart) + "*COMPONENT_BOX\n1, 10, 1, 1, 1, 5\n0, 0, 0, 1, 1, 1\n");
  add_csys(5, 2, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  // Type 2 is refused, while the same kind of record with type 0 is accepted in the include test.
  EXPECT_STOPS(generate_components(), "Invalid coordinate system type");
}

TEST_F(ComponentBox, LargestBlockPassesTheCountingPass) {
  read(std::string(kPart) + "*COMPONENT_BOX\n1, 10, 215, 215, 215\n0, 0, 0, 1, 1, 1\n");
  int32_t n = 0, h = 0, p = 0;
  // Called with 1 as its last argument, define_component() only counts: it returns the totals and
  // writes no records, as the check on nodes() shows. 215 cubed is 9,938,375 elements and passes;
  // 216 cubed is 10,077,696 and stops in the bad input cases.
  define_component(n, h, p, 1);
  EXPECT_EQ(n, 216 * 216 * 216);
  EXPECT_EQ(h, 215 * 215 * 215);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(nodes(), 0);
}

TEST(ComponentServices, LinearIncludeTransformOfZeroLeavesTheVector) {
  double v[3] = {0.1, -2.5e-300, 7.0};
  // Index 0 means no transform. The comparisons are exact, and -2.5e-300 would become zero on a
  // detour through single precision.
  include_transform_linear_vector(v, 0);
  EXPECT_EQ(v[0], 0.1);
  EXPECT_EQ(v[1], -2.5e-300);
  EXPECT_EQ(v[2], 7.0);
}

}  // namespace

namespace {

// The first vector is scaled to length 1 and becomes e1. With no second vector the next axes
// follow in cyclic order, so y is completed by z and x; with (1, 0, 0) and (0, 1, 1) the third is
// the cross product (0, -r, r). A zero first vector gives the global axes, whatever the second one
// holds.
TEST(ComponentServices, BasisCompletion) {
  const double r = 1.0 / std::sqrt(2.0);
  struct Case {
    Vec a, b, e1, e2, e3;
  } cases[] = {
      {{0, 1, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {{2, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{0, 0, 3}, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
      {{1, 0, 0}, {0, 1, 1}, {1, 0, 0}, {0, r, r}, {0, -r, r}},
      {{0, 0, 0}, {5, 5, 5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    // The function overwrites its first two arguments with e1 and e2, so it works on copies and
    // the case data stays intact for the messages.
    Vec a = c.a, b = c.b, e{};
    component_coordinate_system_basis(a.data(), b.data(), e.data());
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(a[i], c.e1[i], 1e-15) << "e1 of a = " << c.a[0] << "," << c.a[1] << "," << c.a[2];
      EXPECT_NEAR(b[i], c.e2[i], 1e-15) << "e2 of a = " << c.a[0] << "," << c.a[1] << "," << c.a[2];
      EXPECT_NEAR(e[i], c.e3[i], 1e-15) << "e3 of a = " << c.a[0] << "," << c.a[1] << "," << c.a[2];
    }
  }
}

}  // namespace

namespace {

// Deck 8 opens with a cylinder: the keyword route stores it as component type
// 5 with its fields, and the dispatcher meshes it as an O-grid (21 layers of
// (N2 + 1)^2 + 2 N2^2 nodes, 3 N2^2 hexahedra per layer) before the box.
TEST_F(ComponentBox, BuiltInBenchmarkCylinderIsStoredAndMeshed) {
  const korvane::BenchmarkDatabase benchmarks;
  const auto p = dir_ / "bench.k";
  std::ofstream(p) << benchmarks.deckText(8, -1);
  keyword::MergeInput in;
  in.files.push_back(p.string());
  keyword::merge_keyword(in);
  keyword::read_keyword();
  // Both components of the deck, cylinder and box, are stored under keyword 92 in deck order.
  ASSERT_EQ(ip_pointer_count(92), 2);
  const auto ik = db_segment(ip_ikey, 92);
  const auto rk = db_segment(ip_rkey, 92);
  // These are the lengths of one integer record and one real record, so the second component
  // starts at wi + 1 and wr + 1.
  const int64_t wi = ip_pointer(92, 2), wr = ip_pointer(92, 3);
  EXPECT_EQ(ik(1), 5) << "cylinder";
  EXPECT_EQ(ik(wi + 1), 1) << "box";
  // Slots 3 and 4 hold the divisions that the counts further down use: 20 layers along the axis
  // and N2 = 6.
  const double fields[] = {1, 1, 20, 6, 0, 0, 0, 0, 0.01, 0.0, 0.0, 0.02, 0.0, 0.0, 0.0025};
  for (int s = 1; s <= 15; ++s) EXPECT_EQ(rk(s), fields[s - 1]) << "slot " << s;
  EXPECT_EQ(rk(wr + 3), 1.0) << "first division of the box";
  // This deck needs parts 1 and 2, which is why read(), with its fixed part 10, is not used.
  define_parts({1, 2});
  generate_components();
  // The cylinder gives 21 x 121 = 2541 nodes and 108 x 20 = 2160 elements; the box of 1 x 5 x 5
  // divisions adds 72 nodes and 25 elements.
  EXPECT_EQ(nodes(), 21 * (49 + 72) + 2 * 6 * 6);
  EXPECT_EQ(hexa(), 3 * 36 * 20 + 25);
  // The cylinder's first node lies on its axis at the first end.
  const Vec x = node_x(1);
  EXPECT_NEAR(x[0], 0.01, 1e-15);
  EXPECT_NEAR(x[1], 0.0, 1e-15);
  EXPECT_NEAR(x[2], 0.0, 1e-15);
}

TEST_F(ComponentBox, BuiltInBenchmarkBoxes) {
  // Deck 1 (the box of the element benchmarks) and deck 4 (a plate under a
  // particle blast), read as the program reads them.
  struct Case {
    int deck;
    int nodes, hexa;
    double volume;
  } cases[] = {{1, 21 * 21 * 11, 20 * 20 * 10, 0.5}, {4, 11 * 11 * 3, 10 * 10 * 2, 0.02}};
  const korvane::BenchmarkDatabase benchmarks;
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    const auto p = dir_ / "bench.k";
    std::ofstream(p) << benchmarks.deckText(c.deck, -1);
    keyword::MergeInput in;
    in.files.push_back(p.string());
    keyword::merge_keyword(in);
    keyword::read_keyword();
    // The part table has to be in place before the generation, which looks up the part that each
    // box names.
    define_parts({1});
    generate_components();
    ASSERT_EQ(nodes(), c.nodes) << "deck " << c.deck;
    ASSERT_EQ(hexa(), c.hexa) << "deck " << c.deck;
    double volume = 0.0;
    for (int r = 1; r <= hexa(); ++r) {
      const auto j = corner_jacobians(r);
      // The smallest of the eight corner values decides: one corner turned inside out is enough to
      // fail the element.
      EXPECT_GT(*std::min_element(j.begin(), j.end()), 0.0) << "deck " << c.deck << " element " << r;
      volume += j[0];
    }
    EXPECT_NEAR(volume, c.volume, 1e-9 * c.volume) << "deck " << c.deck;
  }
}

}  // namespace
