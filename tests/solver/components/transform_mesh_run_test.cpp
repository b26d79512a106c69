// End-to-end: *TRANSFORM_MESH_CARTESIAN and *TRANSFORM_MESH_CYLINDRICAL move
// the nodes of entities by deck functions of their local position, on both
// deck routes; the moved mesh shows in the part masses and centres.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/deck_run.h"

namespace {

class TransformMesh : public DeckRunTest {
 protected:
  struct Part {
    double mass = 0.0, centre[3] = {0.0, 0.0, 0.0};
  };
  std::map<int, Part> parts() const {
    std::map<int, Part> out;
    std::istringstream in(out_file("korvane.info"));
    int part = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("  PART ID", 0) == 0) part = std::stoi(line.substr(30));
      if (part == 0 || line.size() < 31) continue;
      // The value: the last word (a sign may stand in the label's last column).
      auto value = [&] { return std::stod(line.substr(line.find_last_of(' ') + 1)); };
      if (line.rfind("  Mass  ", 0) == 0 && line.find("kg") == std::string::npos) out[part].mass = value();
      for (int d = 0; d < 3; ++d)
        if (line.rfind(std::string("  ") + "xyz"[d] + "-center of gravity", 0) == 0) out[part].centre[d] = value();
    }
    return out;
  }
};

const char* kModel =
    "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*MAT_ELASTIC\n1, 1000.0, 210.0e9, 0.3\n*PART\n1, 1\n*PART\n2, 1\n";

TEST_F(TransformMesh, CartesianFunctionsOfTheLocalPositionMoveTheNodes) {
  // A unit cube (part 1) stretched along x and sheared: x + 0.5 x + 0.1 y,
  // in the global frame; its volume grows by 1.5 and its centre goes to
  // x = 0.8. A second cube (part 2), moved in a coordinate system turned
  // about z (local x = global y) by 2 along its local x, lies 2 higher in y.
  const std::string deck = std::string(kModel) +
                           "*COMPONENT_BOX\n\"a\"\n1, 1, 4, 4, 4\n0, 0, 0, 1, 1, 1\n"
                           "*COMPONENT_BOX\n\"b\"\n2, 2, 2, 2, 2\n5, 0, 0, 6, 1, 1\n"
                           "*FUNCTION\n7, 0, 0, 0, 0, 0\n0.5 * x + 0.1 * y\n*CURVE\n8\n0.0, 2.0\n1.0, 2.0\n"
                           "*COORDINATE_SYSTEM_FIXED\n30, 0.0, 0.0, 0.0\n0.0, 1.0, 0.0, -1.0, 0.0, 0.0\n"
                           "*TRANSFORM_MESH_CARTESIAN\n\"stretch\"\n5, P, 1, 0, 7, 0, 0\n"
                           "*TRANSFORM_MESH_CARTESIAN\n\"shift\"\n6, P, 2, 30, 8, 0, 0\n*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto p = parts();
    EXPECT_NEAR(p.at(1).mass, 1500.0, 1e-9);
    EXPECT_NEAR(p.at(1).centre[0], 0.8, 1e-9);
    EXPECT_NEAR(p.at(2).mass, 1000.0, 1e-9);
    EXPECT_NEAR(p.at(2).centre[1], 2.5, 1e-9);
    EXPECT_NEAR(p.at(2).centre[0], 5.5, 1e-9);
    expect_in(out_file("korvane.info"),
              "[ TRANSFORM MESH ]\n\n  TRANSFORMATION ID           5\n  TITLE                       stretch\n"
              "  Type                        cartesian\n");
    expect_in(out_file("korvane.info"), "  fid3                        0\n  Number of nodes             125\n");
  }
}

TEST_F(TransformMesh, CylindricalTransformMovesInnerAndOuterSurfacesAlongAndAboutTheAxis) {
  // A tube of radii 1 and 2, 32 around, 2 through the wall, along the
  // first axis of a system whose first axis is global z: the inner surface
  // moves out by 0.1 and the outer by 0.2, the tube 0.5 along the axis; the
  // wall between the 32-gons of radii 1.1 and 2.2 is the volume. A box
  // beside it (part 2) turned by 90 degrees about the axis.
  const std::string deck =
      std::string(kModel) +
      "*COMPONENT_PIPE\n\"tube\"\n1, 1, 2, 32, 2, 0, 0, 0\n0, 0, 0, 0, 0, 1, 1, 2\n0, 0\n"
      "*COMPONENT_BOX\n\"beside\"\n2, 2, 1, 1, 1\n3, 0, 0, 4, 1, 1\n"
      "*CURVE\n11\n0.0, 0.1\n1.0, 0.1\n*CURVE\n12\n0.0, 0.2\n1.0, 0.2\n*CURVE\n13\n0.0, 0.5\n1.0, 0.5\n"
      "*CURVE\n14\n0.0, 90.0\n1.0, 90.0\n"
      "*COORDINATE_SYSTEM_FIXED\n40, 0.0, 0.0, 0.0\n0.0, 0.0, 1.0, 1.0, 0.0, 0.0\n"
      // Applied in the order of their ids: the cartesian shift of the box
      // (id 2) before its turn (id 3), the tube last (id 9).
      "*TRANSFORM_MESH_CYLINDRICAL\n\"tube\"\n9, P, 1, 40, 11, 12, 13, 0\n"
      "*TRANSFORM_MESH_CYLINDRICAL\n\"turn\"\n3, P, 2, 40, 0, 0, 0, 14\n"
      "*TRANSFORM_MESH_CARTESIAN\n\"lift\"\n2, P, 2, 0, 0, 0, 13\n*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto p = parts();
    const double ring = 16.0 * std::sin(M_PI / 16.0) * (2.2 * 2.2 - 1.1 * 1.1);
    // (The report shows five digits.)
    EXPECT_NEAR(p.at(1).mass / (1000.0 * ring), 1.0, 1e-4);
    EXPECT_NEAR(p.at(1).centre[2], 1.0, 1e-4);
    // The box's centre (3.5, 0.5, 1.0) after the lift, turned about z.
    EXPECT_NEAR(p.at(2).centre[0], -0.5, 1e-9);
    EXPECT_NEAR(p.at(2).centre[1], 3.5, 1e-9);
    EXPECT_NEAR(p.at(2).centre[2], 1.0, 1e-9);
    const std::string info = out_file("korvane.info");
    EXPECT_LT(info.find("  TRANSFORMATION ID           2\n"), info.find("  TRANSFORMATION ID           3\n"));
    EXPECT_LT(info.find("  TRANSFORMATION ID           3\n"), info.find("  TRANSFORMATION ID           9\n"));
  }
}

TEST_F(TransformMesh, PartBuiltinsOfTheFunctionsReadTheMeshOnceItsFacesAreBuilt) {
  // The transforms run once the faces are built: the part built-ins that
  // read the elements (largest pressure, damage and their points) see the
  // mesh there. Part 2 is one linear tetrahedron whose single point is its
  // centroid at x = 5.25; part 1, the unit cube, moved by the x of that
  // point, has its centre at 5.75. The centre of gravity needs the nodal
  // masses, formed after the transforms: cog_part gives 0 there, and the
  // run's own value (5.25) once the model is set up. Nothing the set-up
  // asked stays cached: the moved cube's largest damage lies inside it at
  // the start.
  struct Case {
    const char* shift;
    double centre;
  } cases[] = {{"pres_part(2, 1)", 5.75}, {"dmg_part(2, 1)", 5.75}, {"cog_part(2, 1)", 0.5}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.shift) + ", " + route.label);
      const std::string deck = std::string(kModel) +
                               "*OUTPUT\n1.0e-6, 1.0e-7, 0, 0\n*COMPONENT_BOX\n\"a\"\n1, 1, 2, 2, 2\n0, 0, 0, 1, 1, 1\n"
                               "*NODE\n101, 5.0, 0.0, 0.0\n102, 6.0, 0.0, 0.0\n103, 5.0, 1.0, 0.0\n104, 5.0, 0.0, 1.0\n"
                               "*ELEMENT_LTET\n900, 2, 101, 102, 103, 104\n*FUNCTION\n7, 0, 0, 0, 0, 0\n" +
                               c.shift +
                               "\n*FUNCTION\n8, 0, 0, 0, 0, 0\ncog_part(2, 1)\n*FUNCTION\n9, 0, 0, 0, 0, 0\n"
                               "dmg_part(1, 1)\n*TRANSFORM_MESH_CARTESIAN\n5, P, 1, 0, 7, 0, 0\n*END\n";
      const RunResult r = run_deck(route, deck);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_NEAR(parts().at(1).centre[0], c.centre, 1e-9);
      const auto cog = text_series_rows(out_file("function_000008.out"));
      const auto damage = text_series_rows(out_file("function_000009.out"));
      ASSERT_FALSE(cog.empty());
      ASSERT_FALSE(damage.empty());
      EXPECT_NEAR(cog.front().at(1), 5.25, 1e-9);
      EXPECT_GT(damage.front().at(1), c.centre - 0.5);
      EXPECT_LT(damage.front().at(1), c.centre + 0.5);
    }
}

TEST_F(TransformMesh, FaultyCommandsStopAtTheirField) {
  const std::string head = std::string(kModel) + "*COMPONENT_BOX\n\"a\"\n1, 1, 1, 1, 1\n0, 0, 0, 1, 1, 1\n"
                                                 "*CURVE\n8\n0.0, 2.0\n1.0, 2.0\n";
  // The first command's data line is line 20 of the deck, the second's 22.
  struct Case {
    const char* commands;
    const char* message;
  } cases[] = {
      {"*TRANSFORM_MESH_CYLINDRICAL\n4, P, 1, 0, 8, 0, 0, 0\n*TRANSFORM_MESH_CARTESIAN\n4, P, 1, 0, 8, 0, 0\n",
       "*TRANSFORM_MESH_CARTESIAN at line 22,1 in file deck.k\n Multiply defined transformation ID (4)"},
      {"*TRANSFORM_MESH_CYLINDRICAL\n4, P, 1, 0, 8, 0, 0, 0\n", "at line 20,4 in file deck.k\n Invalid coordinate system ID"},
      {"*TRANSFORM_MESH_CARTESIAN\n4, P, 1, 0, 9, 0, 0\n", "at line 20,5 in file deck.k\n Invalid curve/function ID (9)"},
      {"*TRANSFORM_MESH_CARTESIAN\n4, P, 5, 0, 8, 0, 0\n", "at line 20,3 in file deck.k\n Invalid entity ID (5)"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.commands) + route.label);
      const RunResult r = run_deck(route, head + c.commands + "*END\n");
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, c.message);
    }
  // Ids of 0 or beyond 9999999 are not applied and not echoed.
  const RunResult r = run_deck(kRoutes[1], head + "*TRANSFORM_MESH_CARTESIAN\n0, P, 1, 0, 8, 0, 0\n"
                                                  "*TRANSFORM_MESH_CARTESIAN\n10000000, P, 1, 0, 8, 0, 0\n*END\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(out_file("korvane.info").find("TRANSFORMATION ID"), std::string::npos);
  EXPECT_NEAR(parts().at(1).centre[0], 0.5, 1e-12);
}

}  // namespace
