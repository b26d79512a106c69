// End-to-end: set and coordinate system commands read by both deck routes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

// Runs the korvane binary on small decks once per route and holds both routes to the same literal
// expectations; the two results are not compared with each other. A test loops over the route
// table, calls the fixture's run, then checks the exit status and either the console text, the
// report korvane.info or the series node.out and element.out. Each run empties the test's folder
// first, so outputs have to be read before the next run. The route label goes into the failure
// trace, which tells which pass of the loop failed.
struct Route {
  const char* option;
  const char* label;
};
// An empty option adds only a blank to the arguments, so the first entry is the route the program
// takes by default.
constexpr Route kRoutes[] = {{"", "deck reader"}, {"--disable-new-parser", "keyword route"}};

class DeckRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id and test name together keep test processes running side by side, and the tests
    // within one, out of each other's folders. Only the path is formed here; run() creates the
    // folder.
    dir_ = fs::temp_directory_path() / ("korvane_routes_" + std::to_string(getpid()) + "_" + info->name());
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Runs one deck of tests/decks/routes in a fresh output folder.
  RunResult run(const Route& route, const std::string& deck) {
    // Without this, a run that writes nothing could pass on the files left by the previous route.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
    // The output folder is given relative to dir_, which is where report() and the series checks
    // look for it.
    return run_korvane(std::string(route.option) + " -i " + KORVANE_TEST_DECKS + "/routes/" + deck + " -o out",
                       dir_.string());
  }
  std::string report() const { return read_file_text((dir_ / "out/korvane.info").string()); }
  fs::path dir_;
};

// Matches a plain substring, so blanks and line ends count, while the order of separately checked
// parts does not. A miss is not fatal: the remaining parts are still checked.
void expect_in(const std::string& text, const std::string& part) {
  EXPECT_NE(text.find(part), std::string::npos) << "missing:\n" << part << "\n---\n" << text;
}

TEST_F(DeckRoutes, FaceSetsAreBuiltFromTheirNodeGroups) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, "face_sets.k");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string info = report();
    expect_in(info,
              "  FACE SET ID                 5\n  TITLE                       top and front\n"
              "  Number of faces in set      2\n");
    // An untitled set still prints its TITLE line, padded to the value column, so the trailing
    // blanks in the expected text are needed.
    expect_in(info,
              "  FACE SET ID                 9\n  TITLE                       \n  Number of faces in set      1\n");
    // The two leading blanks keep this from matching inside a "FACE SET ID" line, where a single
    // blank precedes SET.
    expect_in(info, "  SET ID                      3\n  TITLE                       \n  Number of elements          1\n");
  }
}

TEST_F(DeckRoutes, AFaceSetGroupEndingInZeroNamesATriangle) {
  // Two faces of one tetrahedron, each given in an order other than the face table's.
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, "triangle_faces.k");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expect_in(report(), "  FACE SET ID                 4\n  TITLE                       \n  Number of faces in set      2\n");
  }
}

TEST_F(DeckRoutes, AFaceSetGroupThatBoundsNoFaceStopsTheRun) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, "bad_face.k");
    EXPECT_EQ(r.status, 1) << r.out;
    // The expected text stops before the file name, since that path depends on where the decks
    // lie.
    expect_in(r.out, " Error in command *SET_FACE at line 21,1 in file ");
    expect_in(r.out, " Invalid face with nodes: 1 2 7 4\n");
  }
}

// Titled and untitled sets, the first over two member lines: each set keeps
// its own title and ends at its own last member.
TEST_F(DeckRoutes, GeometrySetsEndAtTheirOwnLastMember) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, "geometry_sets.k");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string info = report();
    // Members print eight to a row, ten characters each, so the eleven members of set 6 fill one
    // row and three places of the next; the 0 and the sign of -3 are kept. Running on into the
    // heading of set 7 proves that no member of the next set was taken in.
    expect_in(info, "  SET ID                      6\n  TITLE                       whole box\n\n"
                    "  Geometries in set:          \n"
                    "         3         3         3         3         3         3         3         3\n"
                    "         3         0        -3\n\n  SET ID                      7\n");
    expect_in(info, "  SET ID                      7\n  TITLE                       \n\n  Geometries in set:          \n"
                    "         3\n\n");
    expect_in(info, "  SET ID                      8\n  TITLE                       third set\n\n"
                    "  Geometries in set:          \n         3\n\n");
  }
}

TEST_F(DeckRoutes, AnUnknownGeometrySetMemberIsReportedAtItsLineAndField) {
  // The tenth member of set 7 is the second field of its second member line.
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, "bad_geometry_set.k");
    EXPECT_EQ(r.status, 1) << r.out;
    // With eight members to a line, the tenth is field 10 - 8 = 2, hence "27,2".
    expect_in(r.out, " Error in command *SET_GEOMETRY at line 27,2 in file ");
    expect_in(r.out, " Invalid geometry ID (4)\n");
  }
}

TEST_F(DeckRoutes, CoordinateSystemsOfEveryDeckFormAreSetUp) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, "systems.k");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string info = report();
    // Each block is searched for on its own, so the order of the systems is left open. System 9 is
    // checked only down to its type, not its origin or axes.
    const char* systems[] = {
        "  COORDINATE SYSTEM ID        7\n  TITLE                       \n  System type                 fixed cartesian\n"
        "  Origin                      1.0\n                              2.0\n                              3.0\n"
        "  Local x-axis                0.0\n                              1.0\n                              0.0\n"
        "  Local y-axis               -1.0\n                              0.0\n                              0.0\n",
        "  COORDINATE SYSTEM ID        8\n  TITLE                       nodes\n"
        "  System type                 node based cartesian\n  Node 1 (origin)             1\n"
        "  Node 2                      2\n  Node 3                      4\n",
        "  COORDINATE SYSTEM ID        9\n  TITLE                       \n  System type                 fixed cylindrical\n",
        "  COORDINATE SYSTEM ID        10\n  TITLE                       \n  System type                 Lagrangian\n"
        "  Origin                      0.5\n                              0.5\n                              0.5\n",
        // Function references take the function's value at time zero.
        "  COORDINATE SYSTEM ID        11\n  TITLE                       moving\n  System type                 function\n"
        "  Origin                      3.0\n                              0.0\n                              2.0\n"
        "  Local x-axis                1.0\n                              0.0\n                              0.0\n"
        "  Local y-axis                0.0\n                              1.0\n                              0.0\n",
    };
    for (const char* s : systems) expect_in(info, s);
  }
}

TEST_F(DeckRoutes, AnUnknownSystemFunctionIsReportedAtItsField) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, "bad_system_function.k");
    EXPECT_EQ(r.status, 1) << r.out;
    expect_in(r.out, " Error in command *COORDINATE_SYSTEM at line 33,5 in file ");
    expect_in(r.out, " Invalid function ID (9)\n");
  }
}

// A unit cube moving at 10 m/s: the listed node and the listed element's
// integration points are written at every text output time, and the rigid
// motion shows as a displacement of 10 t with no strain and no stress.
TEST_F(DeckRoutes, OutputNodeAndElementListsWriteTheirSeries) {
  for (const char* deck : {"output_lists.k"}) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ", " + deck);
      const RunResult r = run(route, deck);
      // Fatal, because the series files mean nothing after a failed run; it leaves the whole test,
      // so a failure on the first route also skips the second.
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto nodes = text_series_rows(read_file_text((dir_ / "out/node.out").string()));
      // A lone sample at t = 0 would satisfy the displacement check without any motion.
      ASSERT_GE(nodes.size(), 2u) << "node.out has too few samples";
      for (const auto& n : nodes) {
        ASSERT_EQ(n.size(), 18u);
        EXPECT_EQ(n[1], 7.0) << "node id";
        // The tolerance is relative, with a tiny absolute part for t = 0: at t = 1e-3 the expected
        // 0.01 may be off by about 1e-6.
        EXPECT_NEAR(n[5], 10.0 * n[0], 1e-4 * 10.0 * n[0] + 1e-12) << "x-displacement at t = " << n[0];
        EXPECT_NEAR(n[8], 10.0, 1e-6) << "x-velocity at t = " << n[0];
      }
      const auto points = text_series_rows(read_file_text((dir_ / "out/element.out").string()));
      // Both series must share their sample times: three node samples call for 24 point lines.
      ASSERT_EQ(points.size(), 8 * nodes.size()) << "one line per integration point and sample";
      for (const auto& p : points) {
        ASSERT_EQ(p.size(), 18u);
        EXPECT_EQ(p[1], 1.0) << "element id";
        for (int c = 3; c < 9; ++c) EXPECT_LT(std::abs(p[c]), 1.0) << "stress column " << c << " at t = " << p[0];
        for (int c = 9; c < 15; ++c) EXPECT_LT(std::abs(p[c]), 1e-9) << "strain column " << c << " at t = " << p[0];
        // Eight equal points share the unit cube, 1 / 8 = 0.125 each.
        EXPECT_NEAR(p[15], 0.125, 1e-9) << "integration point volume";
      }
    }
  }
}

// A membrane strip of one quadrilateral and two triangular shells, named by
// id and through an element set, stretched uniformly along X at 1 1/s with
// the width held: every point of every listed shell writes a line, in global
// axes, with the plane-stress state of that strain, sig-xx = E/(1-nu^2) eps-xx,
// sig-yy = nu sig-xx, eps-zz = -nu/(1-nu) eps-xx, and the points' volumes add
// up to the element's area times its thickness.
TEST_F(DeckRoutes, ShellElementsWriteTheirPointsToTheElementSeries) {
  // The expected stresses are computed from these values, so they have to agree with the material
  // in the deck.
  const double E = 210.0e9, nu = 0.3;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, "output_shell_strip.k");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto points = text_series_rows(read_file_text((dir_ / "out/element.out").string()));
    // Needed before the next check: 0 % 50 is 0, so an empty file would pass it and the loop would
    // test nothing.
    ASSERT_FALSE(points.empty()) << "element.out has no lines";
    // 20 + 15 + 15 = 50 lines make one sample; whole samples also keep the inner loop within the
    // rows.
    ASSERT_EQ(points.size() % 50, 0u) << "20 points of the quadrilateral and 15 of each triangle per sample";
    for (std::size_t at = 0; at < points.size(); at += 50) {
      const double t = points[at][0];
      // Indexed by element id 1 to 3, with slot 0 unused, and started afresh for each sample.
      double volume[4] = {0, 0, 0, 0};
      for (std::size_t k = at; k < at + 50; ++k) {
        const auto& p = points[k];
        ASSERT_EQ(p.size(), 18u);
        const int id = static_cast<int>(p[1]);
        // Row at which this element's points begin: id 3 gives at + 20 + 15 = at + 35, so row at +
        // 36 must carry point number 2.
        const std::size_t first = id == 1 ? at : at + 20 + 15 * static_cast<std::size_t>(id - 2);
        EXPECT_EQ(id, k < at + 20 ? 1 : k < at + 35 ? 2 : 3) << "element order at t = " << t;
        EXPECT_EQ(p[2], static_cast<double>(k - first + 1)) << "point number";
        EXPECT_EQ(p[0], t);
        const double eps = p[9];
        // At a rate of 1 1/s the strain equals the time.
        EXPECT_NEAR(eps, t, 1e-3 * t + 1e-12) << "eps-xx at t = " << t;
        // Taken from the written strain rather than from t, so the stress checks test the material
        // relation alone. A strain of 0.001 gives 210e9 / 0.91 * 0.001, about 2.31e8, and sig-yy
        // about 6.9e7.
        const double sig = E / (1.0 - nu * nu) * eps;
        EXPECT_NEAR(p[3], sig, 1e-3 * std::abs(sig) + 1.0) << "sig-xx of " << id << " at t = " << t;
        EXPECT_NEAR(p[4], nu * sig, 1e-3 * std::abs(sig) + 1.0) << "sig-yy";
        for (int c : {5, 6, 7, 8}) EXPECT_LT(std::abs(p[c]), 1e-4 * std::abs(sig) + 1.0) << "stress column " << c;
        EXPECT_NEAR(p[10], 0.0, 1e-3 * eps + 1e-12) << "eps-yy";
        // For nu = 0.3 the factor is -0.3 / 0.7, so a strain of 0.001 along X thins the shell by
        // about 4.29e-4.
        EXPECT_NEAR(p[11], -nu / (1.0 - nu) * eps, 1e-3 * eps + 1e-12) << "eps-zz";
        for (int c : {12, 13, 14}) EXPECT_LT(std::abs(p[c]), 1e-3 * eps + 1e-12) << "strain column " << c;
        EXPECT_EQ(p[16], 0.0) << "plastic strain";
        EXPECT_EQ(p[17], 0.0) << "damage";
        volume[id] += p[15];
      }
      // 0.1 * 0.1 * 0.01 = 1e-4, allowed to be off by one part in a thousand; each triangle has
      // half of that.
      EXPECT_NEAR(volume[1], 0.1 * 0.1 * 0.01, 1e-3 * 1e-4) << "quadrilateral volume at t = " << t;
      EXPECT_NEAR(volume[2], 0.5 * 0.1 * 0.1 * 0.01, 1e-3 * 5e-5) << "triangle volume at t = " << t;
      EXPECT_NEAR(volume[3], 0.5 * 0.1 * 0.1 * 0.01, 1e-3 * 5e-5) << "triangle volume at t = " << t;
    }
  }
}

}  // namespace
