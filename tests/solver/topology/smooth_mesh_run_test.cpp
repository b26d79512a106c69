// End-to-end: *SMOOTH_MESH after *CHANGE_P-ORDER moves the generated edge and
// face nodes of the exterior onto the smooth surface through the corner
// nodes, on both deck routes: generated spheres and tubes raised to order 2
// and 3 get the volume of the true body, their exterior nodes come onto the
// radius while the corners stay, nodes inside the mesh move only with the
// interior option, and the curved mesh spins without strain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace {

class SmoothMesh : public DeckRunTest {
 protected:
  double part_mass() const {
    std::istringstream in(out_file("korvane.info"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("  Mass  ", 0) == 0 && line.find("kg") == std::string::npos) return std::stod(line.substr(30));
    return 0.0;
  }
  std::vector<double> coordinates(int frame) const {
    char name[32];
    std::snprintf(name, sizeof name, "korvane_%04d.zel", frame);
    const auto f = zel_reader::read((dir_ / "out" / name).string(), false);
    const auto* c = f.error.empty() ? zel_reader::find(f.chunks, 1007, "Coordinate") : nullptr;
    return c ? zel_reader::node_vector(*c).xyz : std::vector<double>{};
  }
  struct Result {
    double mass = 0.0;
    std::vector<double> x;
  };
  Result run(const Route& route, const std::string& body) {
    const std::string deck = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*OUTPUT\n1.0e-7, 1.0e-7, 0, 0\n"
                             "*MAT_ELASTIC\n1, 1000.0, 210.0e9, 0.3\n*PART\n1, 1\n" + body + "*END\n";
    const RunResult r = run_deck(route, deck);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return {part_mass(), coordinates(1)};
  }
};

constexpr double kR = 0.01;
const char* kSphere = "*COMPONENT_SPHERE\n\"ball\"\n1, 1, 4, 0, 0, 0\n0, 0, 0, 0.01, 0\n";

TEST_F(SmoothMesh, SphereNodesComeOntoTheRadiusAndTheVolumeOntoTheBall) {
  // The cube-form sphere N = 4 of radius 10 mm: its exterior is a quad mesh
  // of 6 N^2 faces, 12 N^2 edges and 6 N^2 + 2 corners, all corners on the
  // sphere. Raised to order p its exterior has 6 N^2 + 2 + 12 N^2 (p - 1) +
  // 6 N^2 (p - 1)^2 nodes; smoothed they all lie on the sphere (to the
  // sagitta of the arcs between the corners), the corners where they were.
  const double ball = 1000.0 * 4.0 / 3.0 * M_PI * kR * kR * kR;
  for (int p : {2, 3}) {
    SCOPED_TRACE("order " + std::to_string(p));
    const std::string order = "*CHANGE_P-ORDER\nP, 1, " + std::to_string(p) + "\n";
    const Result faceted = run(kRoutes[0], std::string(kSphere) + order);
    // The faceted mesh lacks 6.5 % of the ball.
    EXPECT_LT(faceted.mass / ball, 0.94);
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const Result smooth = run(route, std::string(kSphere) + order + "*SMOOTH_MESH\nP, 1, 45.0\n");
      EXPECT_NEAR(smooth.mass / ball, 1.0, 0.005);
      ASSERT_EQ(smooth.x.size(), faceted.x.size());
      ASSERT_FALSE(smooth.x.empty());
      int on_sphere = 0, corners = 0, moved_inside = 0;
      double worst = 0.0;
      for (size_t k = 0; k < smooth.x.size(); k += 3) {
        const double rs = std::hypot(smooth.x[k], smooth.x[k + 1], smooth.x[k + 2]);
        const double rf = std::hypot(faceted.x[k], faceted.x[k + 1], faceted.x[k + 2]);
        const double shift = std::hypot(smooth.x[k] - faceted.x[k], smooth.x[k + 1] - faceted.x[k + 1],
                                        smooth.x[k + 2] - faceted.x[k + 2]);
        if (std::fabs(rf - kR) < 1e-12) {
          ++corners;
          EXPECT_LT(shift, 1e-15) << "corner node " << k / 3 + 1 << " moved";
        }
        if (std::fabs(rs - kR) < 0.005 * kR) {
          ++on_sphere;
          worst = std::max(worst, std::fabs(rs - kR) / kR);
        }
        // Nodes well inside the ball stay (no interior option), but for the
        // element-interior nodes that follow their faces.
        if (rf < 0.75 * kR && shift > 1e-12) ++moved_inside;
      }
      const int n2 = 16, q = p - 1;
      EXPECT_EQ(corners, 6 * n2 + 2);
      EXPECT_EQ(on_sphere, 6 * n2 + 2 + 12 * n2 * q + 6 * n2 * q * q) << "largest radius error " << worst;
      EXPECT_EQ(moved_inside, 0);
    }
  }
}

TEST_F(SmoothMesh, TubeWallsGetTheRingVolumeAndTheInteriorOptionCarriesTheMovementInside) {
  // A tube of radii 5 and 10 mm, length 20 mm, 16 elements around, 2 across
  // the wall and 3 along, quadratic: the faceted 16-gon ring lacks 2.6 % of
  // pi (ro^2 - ri^2) L; smoothed both walls are circles (inner edges bend
  // the other way). Without the interior option the nodes inside the wall
  // stay where the faceted mesh has them; with it the movement of the walls
  // reaches them.
  const char* tube = "*COMPONENT_PIPE\n\"tube\"\n1, 1, 3, 16, 2, 0, 0, 0\n0, 0, 0, 0, 0, 0.02, 0.005, 0.01\n0, 0\n"
                     "*CHANGE_P-ORDER\nP, 1, 2\n";
  const double ring = 1000.0 * M_PI * (1e-4 - 25e-6) * 0.02;
  const Result faceted = run(kRoutes[1], tube);
  EXPECT_NEAR(faceted.mass / (ring * 8.0 * std::sin(M_PI / 8.0) / M_PI), 1.0, 1e-4);
  struct Case {
    int interior;
    bool inside_moves;
  } cases[] = {{0, false}, {1, true}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ", interior " + std::to_string(c.interior));
      const Result smooth = run(route, std::string(tube) + "*SMOOTH_MESH\nP, 1, 45.0, " + std::to_string(c.interior) + "\n");
      EXPECT_NEAR(smooth.mass / ring, 1.0, 0.005);
      ASSERT_EQ(smooth.x.size(), faceted.x.size());
      int inside_moved = 0, walls_off = 0, layer_nodes = 0;
      for (size_t k = 0; k < smooth.x.size(); k += 3) {
        const double rs = std::hypot(smooth.x[k], smooth.x[k + 1]), rf = std::hypot(faceted.x[k], faceted.x[k + 1]);
        const bool wall = rf > 0.0099 || rf < 0.00501;
        if (wall && std::fabs(rs - 0.01) > 1e-4 && std::fabs(rs - 0.005) > 5e-5) ++walls_off;
        // The nodes of the layer surface in the middle of the wall between
        // its corners (radius 7.5 mm cos(pi/16) in the faceted mesh): mid-edge
        // nodes of the edges around and centres of the layer faces.
        if (std::fabs(rf - 0.0075 * std::cos(M_PI / 16.0)) < 1e-8) {
          ++layer_nodes;
          if (std::fabs(rs - rf) > 1e-9) ++inside_moved;
        }
      }
      EXPECT_EQ(layer_nodes, 16 * 7);
      EXPECT_EQ(walls_off, 0);
      EXPECT_EQ(inside_moved > 0, c.inside_moves) << inside_moved << " nodes inside the wall moved";
    }
}

TEST_F(SmoothMesh, CylindricalSystemKeepsTheMoveRadial) {
  // A quadratic cone of radii 10 and 5 mm, 20 mm long: its surface normals
  // tilt along the axis, so the arcs bend every moved node off its plane
  // across the axis; with a cylindrical system about the axis the edge nodes
  // move only radially and keep their heights (the face centres, placed
  // between their edge nodes, and the element centres follow the faces: 184
  // of the 576 moved nodes).
  const std::string cone = "*COMPONENT_CYLINDER\n\"cone\"\n1, 1, 4, 8, 0, 0\n0, 0, 0, 0, 0, 0.02, 0.01, 0.005\n"
                           "*CHANGE_P-ORDER\nP, 1, 2\n"
                           "*COORDINATE_SYSTEM_CYLINDRICAL\n9, 0.0, 0.0, 0.0\n0.0, 0.0, 1.0, 1.0, 0.0, 0.0\n";
  const Result faceted = run(kRoutes[0], cone);
  struct Case {
    const char* system;
    double raised_share;  // of the moved nodes, at most
  } cases[] = {{"0", 1.0}, {"9", 0.33}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("system ") + c.system);
    const Result smooth = run(kRoutes[1], cone + "*SMOOTH_MESH\nP, 1, 45.0\n" + c.system + ", 0\n");
    ASSERT_EQ(smooth.x.size(), faceted.x.size());
    int moved = 0, raised = 0;
    for (size_t k = 0; k < smooth.x.size(); k += 3) {
      const double rs = std::hypot(smooth.x[k], smooth.x[k + 1]), rf = std::hypot(faceted.x[k], faceted.x[k + 1]);
      if (rs - rf > 1e-7) ++moved;
      if (std::fabs(smooth.x[k + 2] - faceted.x[k + 2]) > 1e-9) ++raised;
    }
    EXPECT_GT(moved, 500);
    EXPECT_LE(raised, c.raised_share * moved) << raised << " of " << moved << " moved nodes changed their height";
    if (c.raised_share == 1.0) {
      EXPECT_EQ(raised, moved);
    }
  }
}

TEST_F(SmoothMesh, SmoothedSphereSpinsWithoutStrain) {
  // The smoothed quadratic sphere turned about an oblique axis: a curved mesh
  // with misplaced nodes would strain; the internal energy stays below 0.1 %
  // of the kinetic energy and the total energy what it was.
  const std::string deck = std::string("*UNIT_SYSTEM\nSI\n*TIME\n2.0e-5\n*OUTPUT\n1.0e-5, 5.0e-7, 0, 0\n") + kSphere +
                           "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*CHANGE_P-ORDER\nP, 1, 2\n"
                           "*SMOOTH_MESH\nP, 1, 45.0\n"
                           "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0, 5773.5, 5773.5, 5773.5\n0.0, 0.0, 0.0\n*END\n";
  const RunResult r = run_deck(kRoutes[0], deck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::istringstream in(out_file("energy.out"));
  std::vector<std::vector<double>> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::vector<double> row;
    for (double v; ls >> v;) row.push_back(v);
    rows.push_back(row);
  }
  ASSERT_GE(rows.size(), 30u);
  double worst = 0.0;
  for (const auto& row : rows) {
    worst = std::max(worst, (row[1] + row[2]) / row[7]);
    EXPECT_NEAR(row.back(), rows.front().back(), 1e-4 * rows.front().back()) << "total energy at t = " << row[0];
  }
  EXPECT_LT(worst, 1e-3) << "internal energy reached " << 100 * worst << " % of the kinetic energy";
}

TEST_F(SmoothMesh, EchoAndFaultsStopAtTheirFields) {
  // The echo of a command over all parts (its entity id shown as given) with
  // a geometry; a geometry that does not exist and an unknown part stop.
  const char* model = "*COMPONENT_SPHERE\n\"ball\"\n1, 1, 2, 0, 0, 0\n0, 0, 0, 0.01, 0\n*CHANGE_P-ORDER\nP, 1, 2\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    Result ok = run(route, std::string(model) + "*GEOMETRY_SPHERE\n4\n0, 0, 0, 1.0\n*SMOOTH_MESH\n\"all\"\nALL, 0, 30.0, 0, 4, 0, 0.5, 0\n");
    expect_in(out_file("korvane.info"), "[ SMOOTH MESH ]\n\n  COMMAND ID                  1\n  TITLE                       all\n"
                                        "  Entity type                 ALL\n  Entity ID                   0\n"
                                        "  alpha_max                   30.0\n  Interior                    0\n"
                                        "  Geometry ID                 4\n  Coordinate system ID        0\n");
    const RunResult g = run_deck(route, std::string("*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*MAT_ELASTIC\n1, 1000.0, 210.0e9, 0.3\n*PART\n1, 1\n") + model +
                                            "*SMOOTH_MESH\nP, 1, 45.0, 0, 9\n*END\n");
    EXPECT_NE(g.status, 0);
    expect_in(g.out + out_file("korvane.info"), "Invalid geometry ID");
    // Faulty values stop at their fields: an unknown part, an interior
    // switch of 2, a negative angle, a negative edge length limit.
    struct Fault {
      const char* line;
      const char* text;
    } faults[] = {{"P, 7, 45.0\n", "*SMOOTH_MESH"},
                  {"P, 1, 45.0, 2\n", "Invalid value"},
                  {"P, 1, -45.0\n", "Invalid value"},
                  {"P, 1, 45.0, 0, 0, 0, -1.0\n", "Invalid value"}};
    // Smoothing around trimmed holes is not built: a model with holes and
    // generated nodes stops at the command.
    {
      const RunResult h = run_deck(route, std::string("*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n") +
                                              "*PART\n1, 1\n*COMPONENT_BOX\n1, 1, 10, 10, 2, 0\n0.0, 0.0, 0.0, 0.02, 0.02, 0.002\n"
                                              "*TABLE\n\"holes\"\n3, 3, 0\n0.010, 0.010, 0.002\n*TRIM_HOLE\n1\nP, 1, 3, 0.0072, 0.002, 0.0, 0\n"
                                              "*CHANGE_P-ORDER\nP, 1, 2\n*SMOOTH_MESH\nP, 1, 45.0\n*END\n");
      EXPECT_NE(h.status, 0);
      expect_in(h.out, "Error in command *SMOOTH_MESH at line 22,1");
      expect_in(h.out, "Mesh smoothing of a model with trimmed holes is not available in this build");
    }
    for (const Fault& f : faults) {
      SCOPED_TRACE(f.line);
      const RunResult p = run_deck(route, std::string("*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*MAT_ELASTIC\n1, 1000.0, 210.0e9, 0.3\n*PART\n1, 1\n") +
                                              model + "*SMOOTH_MESH\n" + f.line + "*END\n");
      EXPECT_NE(p.status, 0);
      expect_in(p.out + out_file("korvane.info"), f.text);
    }
    // A value in the two fields without a meaning has no effect: the run
    // goes on with a warning at the field.
    struct Unused {
      const char* line;
      int row, field;
    } unused[] = {{"P, 1, 45.0, 0, 0, 0, 0.0, 3\n", 1, 8}, {"P, 1, 45.0\n0, 3\n", 2, 2}};
    for (const Unused& u : unused) {
      SCOPED_TRACE(u.line);
      const std::string head =
          std::string("*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*MAT_ELASTIC\n1, 1000.0, 210.0e9, 0.3\n*PART\n1, 1\n") + model +
          "*SMOOTH_MESH\n";
      const int line = static_cast<int>(std::count(head.begin(), head.end(), '\n')) + u.row;
      const RunResult p = run_deck(route, head + u.line + "*END\n");
      EXPECT_EQ(p.status, 0) << p.out;
      expect_in(out_file("korvane.err"), "#SMOOTH_MESH#deck.k#" + std::to_string(line) + "," + std::to_string(u.field) +
                                             "#Field not read by this program; it has no effect: field " +
                                             std::to_string(u.field) + " = 3 as written#");
      EXPECT_EQ(unused_field_warnings(p.out + p.err, out_file("korvane.err")), 1);
    }
  }
}

}  // namespace
