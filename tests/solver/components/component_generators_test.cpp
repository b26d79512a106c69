// Sphere, cylinder, pipe and bolt components: decks read through the keyword
// route and meshed into the node, hexahedron and prism records; counts,
// volumes against the closed form of what is meshed, element orientation
// and the closed exterior surface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "solver/components/component.h"
#include "solver/deck/keyword.h"
#include "solver/deck/zellib.h"
#include "solver/expr/parser.h"
#include "solver/output/output_eigenmode.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "tests/solver/components/generated_mesh_support.h"
#include "tests/solver/database_test_support.h"

namespace {

using generated_mesh::Mesh;
using Vec = generated_mesh::Vec;

class Generators : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(korvane::set_output_folder(dir_.string()));
    korvane::output_file_names();
    parser_reset();
    zellib::clear_line_buffer();
  }
  void TearDown() override {
    korvane::close_run_report();
    StoreTest::TearDown();
  }
  // Reads the deck through the keyword route (parts 10, 11, 12 and 13
  // defined) and meshes its components.
  Mesh generate(const std::string& text) {
    const auto p = dir_ / "main.k";
    std::ofstream(p) << text;
    keyword::MergeInput in;
    in.files.push_back(p.string());
    keyword::merge_keyword(in);
    keyword::read_keyword();
    db_resize(ip_part_i2u, 0, 4);
    auto v = db_segment(ip_part_i2u);
    for (int k = 1; k <= 4; ++k) v(k) = 9 + k;
    iglobal(w::part_count) = 4;
    korvane::init_tables_from_store();
    generate_components();
    return generated_mesh::read_mesh();
  }
  std::string report() {
    korvane::close_run_report();
    std::ifstream f(dir_ / "korvane.info");
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
};

#define EXPECT_STOPS(statement, text) \
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(statement), ::testing::ExitedWithCode(1), text)

// Every element upright and distinct, the exterior closed with the given
// Euler characteristic (2 for a ball, 0 for a ring).
void expect_sound(const Mesh& m, int64_t euler, const std::string& what) {
  const generated_mesh::Measures q = generated_mesh::measure(m);
  EXPECT_GT(q.min_corner, 0.0) << what << ": an element is inverted or collapsed";
  EXPECT_EQ(q.repeated_nodes, 0) << what;
  const generated_mesh::Surface s = generated_mesh::exterior(m);
  EXPECT_EQ(s.open_edges, 0) << what << ": the exterior surface is open";
  EXPECT_EQ(s.repeated, 0) << what << ": a face is met by three elements";
  EXPECT_EQ(s.euler, euler) << what;
}

double radius(const Vec& x, const Vec& c = {0, 0, 0}) { return std::hypot(x[0] - c[0], x[1] - c[1], x[2] - c[2]); }

TEST_F(Generators, SphereCountsOfTheCubeAndSweptForms) {
  struct Case {
    const char* line1;
    const char* line2;
    size_t nodes, hexa, prisms;
    int64_t euler;
  } cases[] = {
      {"1, 10, 2, 0, 0, 0", "0, 0, 0, 1, 0", 79, 56, 0, 2},
      {"1, 10, 3, 0, 0, 0", "0, 0, 0, 1, 0", 232, 189, 0, 2},
      {"1, 10, 2, 0, 0, 180", "0, 0, 0, 1, 0", 52, 28, 0, 2},
      {"1, 10, 3, 0, 0, 180", "0, 0, 0, 1, 0", 0, 4 * 4 * 4 * 7 / 2, 0, 2},  // N raised to 4
      {"1, 10, 2, 0, 0, 90", "0, 0, 0, 1, 0", 34, 14, 0, 2},
      {"1, 10, 2, 0, 0, 0", "0, 0, 0, 1, 0.5", 52, 24, 0, 4},  // two spheres
      {"1, 10, 2, 2, 0, 90", "0, 0, 0, 1, 0", 34, 8, 12, 2},
      {"1, 10, 4, 2, 0, 90", "0, 0, 0, 1, 0", 127, 56, 24, 2},
      {"1, 10, 4, 2, 0, 90", "0, 0, 0, 1, 0.5", 46, 12, 4, 2},
      // A full sweep closes: its first and last planes are one (43 nodes).
      {"1, 10, 2, 4, 0, 360", "0, 0, 0, 1, 0", 43, 16, 24, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line1) + " / " + c.line2);
    TearDown();
    SetUp();
    const Mesh m = generate(std::string("*PART\n10, 1\n*COMPONENT_SPHERE\n\"ball\"\n") + c.line1 + "\n" + c.line2 + "\n");
    if (c.nodes != 0) {
      EXPECT_EQ(m.nodes.size(), c.nodes);
    }
    EXPECT_EQ(m.hexa.size(), c.hexa);
    EXPECT_EQ(m.prisms.size(), c.prisms);
    expect_sound(m, c.euler, c.line1);
  }
}

TEST_F(Generators, SpherePlacementAndEcho) {
  // The core's corner at the centre less 0.3 R, the node on the -x axis at
  // the centre less R; with a coordinate system the local point is mapped.
  iglobal(w::run_report) = 1;
  ASSERT_TRUE(korvane::open_run_report(false));
  Mesh m = generate("*PART\n10, 1\n*COMPONENT_SPHERE\n\"ball\"\n7, 10, 2, 0, 0, 0\n10, 20, 30, 2, 0\n");
  const Vec corner = m.nodes.at(1);
  EXPECT_NEAR(corner[0], 9.4, 1e-6);
  EXPECT_NEAR(corner[1], 19.4, 1e-6);
  EXPECT_NEAR(corner[2], 29.4, 1e-6);
  bool axis = false;
  for (const auto& [id, x] : m.nodes) axis = axis || (std::fabs(x[0] - 8.0) < 1e-9 && std::fabs(x[1] - 20.0) < 1e-9 && std::fabs(x[2] - 30.0) < 1e-9);
  EXPECT_TRUE(axis) << "no node at (8, 20, 30)";
  const std::string info = report();
  EXPECT_NE(info.find("  Component type              sphere\n  Part ID                     10\n"
                      "  N                           2\n  Nc                          0\n"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("  R                           2.0\n"), std::string::npos) << info;
}

TEST_F(Generators, SphereCutsAndSectorsKeepTheirSideOfTheCentre) {
  // Every part of the sphere is the sector that turns the half plane x >= 0,
  // z = 0 about the y axis from +x towards -z by the angle: the half of the
  // cube form keeps z <= 0, its quarter x >= 0, z <= 0, and the swept form
  // keeps the same half and quarter. Angles about y, atan2(-z, x), in degrees.
  struct Case {
    const char* line1;
    const char* line2;
    double angle;
  } cases[] = {
      {"1, 10, 2, 0, 0, 180", "0, 0, 0, 1, 0", 180.0}, {"1, 10, 2, 0, 0, 90", "0, 0, 0, 1, 0", 90.0},
      {"1, 10, 2, 0, 0, 90", "0, 0, 0, 1, 0.5", 90.0}, {"1, 10, 2, 4, 0, 180", "0, 0, 0, 1, 0", 180.0},
      {"1, 10, 2, 2, 0, 90", "0, 0, 0, 1, 0", 90.0},   {"1, 10, 2, 2, 0, 45", "0, 0, 0, 1, 0", 45.0},
      {"1, 10, 2, 6, 0, 270", "0, 0, 0, 1, 0", 270.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line1) + " / " + c.line2);
    TearDown();
    SetUp();
    const Mesh m = generate(std::string("*PART\n10, 1\n*COMPONENT_SPHERE\n\"part\"\n") + c.line1 + "\n" + c.line2 + "\n");
    ASSERT_FALSE(m.nodes.empty());
    double first = 360.0, last = 0.0, ylo = 0.0, yhi = 0.0;
    for (const auto& [id, x] : m.nodes) {
      ylo = std::min(ylo, x[1]);
      yhi = std::max(yhi, x[1]);
      if (std::hypot(x[0], x[2]) < 1e-9) continue;  // on the axis
      double a = std::atan2(-x[2], x[0]) * 180.0 / M_PI;
      if (a < -1e-6) a += 360.0;
      if (a > 360.0 - 1e-6) a = 0.0;
      first = std::min(first, a);
      last = std::max(last, a);
    }
    EXPECT_NEAR(first, 0.0, 1e-6) << "the part starts off the half plane x >= 0, z = 0";
    EXPECT_NEAR(last, c.angle, 1e-6) << "the part ends off the angle about y";
    EXPECT_NEAR(ylo, -1.0, 1e-9) << "the part is cut across y";
    EXPECT_NEAR(yhi, 1.0, 1e-9) << "the part is cut across y";
  }
}

TEST_F(Generators, SphereVolumeFollowsTheCubeFormDeficitAndConverges) {
  // The cube form meshes a polyhedron inscribed in the sphere, whose volume
  // falls short of 4/3 pi R^3 by about 1.05 / N^2 of it; from N = 15 on
  // within 0.5 %. The hollow form: the shell between two such polyhedra.
  const double exact = 4.0 / 3.0 * M_PI;
  double last = 1.0;
  for (int N : {4, 8, 16}) {
    SCOPED_TRACE("N = " + std::to_string(N));
    TearDown();
    SetUp();
    const Mesh m = generate("*PART\n10, 1\n*COMPONENT_SPHERE\n\"ball\"\n1, 10, " + std::to_string(N) +
                            ", 0, 0, 0\n0, 0, 0, 1, 0\n");
    const double deficit = 1.0 - generated_mesh::measure(m).volume / exact;
    EXPECT_NEAR(deficit * N * N, 1.05, 0.1) << "deficit " << deficit;
    EXPECT_LT(deficit, last);
    last = deficit;
    if (N >= 15) {
      EXPECT_LT(deficit, 0.005);
    }
    // Every exterior node lies on the sphere.
    std::set<int32_t> outside;
    for (const auto& [id, x] : m.nodes)
      if (radius(x) > 0.999) outside.insert(id);
    EXPECT_EQ(outside.size(), static_cast<size_t>(6 * N * N + 2));
  }
  TearDown();
  SetUp();
  const Mesh shell = generate("*PART\n10, 1\n*COMPONENT_SPHERE\n\"shell\"\n1, 10, 16, 0, 0, 0\n0, 0, 0, 0.5, 1.0\n");
  const double hollow = exact * (1.0 - 0.125);
  EXPECT_NEAR(generated_mesh::measure(shell).volume / hollow, 1.0 - 1.05 / 256, 0.001);
  expect_sound(shell, 4, "shell");
}

TEST_F(Generators, SweptSphereSectorVolume) {
  // A solid sector of 90 degrees, a quarter of the ball: within 1 % at N =
  // 12 with 16 steps.
  const Mesh m = generate("*PART\n10, 1\n*COMPONENT_SPHERE\n\"sector\"\n1, 10, 12, 16, 0, 90\n0, 0, 0, 1, 0\n");
  EXPECT_NEAR(generated_mesh::measure(m).volume / (M_PI / 3.0), 1.0, 0.01);
  expect_sound(m, 2, "sector");
}

TEST_F(Generators, CylinderCountsAndInscribedPolygonVolume) {
  // A cylinder of radius r and length L meshes the prism over the regular
  // 4 N2-gon inscribed in its circle: (2 N2) sin(pi / (2 N2)) r^2 L, and
  // the half and the quarter its shares.
  struct Case {
    int N1, N2, symmetry;
    size_t nodes, hexa;
  } cases[] = {{2, 4, 0, 171, 96}, {2, 4, 1, 0, 48}, {2, 4, 2, 0, 24}, {2, 3, 0, 171, 96}, {3, 12, 0, 0, 3 * 144 * 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("N2 = " + std::to_string(c.N2) + ", symmetry " + std::to_string(c.symmetry));
    TearDown();
    SetUp();
    const Mesh m = generate("*PART\n10, 1\n*COMPONENT_CYLINDER\n\"rod\"\n1, 10, " + std::to_string(c.N1) + ", " +
                            std::to_string(c.N2) + ", 0, " + std::to_string(c.symmetry) +
                            "\n1, 2, 3, 1, 2, 13, 0.5, 0\n");
    if (c.nodes != 0) {
      EXPECT_EQ(m.nodes.size(), c.nodes);
    }
    EXPECT_EQ(m.hexa.size(), c.hexa);
    const int N2 = c.N2 + c.N2 % 2, M = 4 * N2;
    const double polygon = 0.5 * M * std::sin(2.0 * M_PI / M) * 0.25 * 10.0;
    const double share = c.symmetry == 0 ? 1.0 : c.symmetry == 1 ? 0.5 : 0.25;
    EXPECT_NEAR(generated_mesh::measure(m).volume, share * polygon, 1e-6 * polygon);
    expect_sound(m, 2, "cylinder");
    if (N2 >= 12) {
      EXPECT_NEAR(generated_mesh::measure(m).volume / (share * M_PI * 0.25 * 10.0), 1.0, 0.005);
    }
  }
}

TEST_F(Generators, ConeIsTheFrustumOfThePolygon) {
  const Mesh m = generate("*PART\n10, 1\n*COMPONENT_CYLINDER\n\"cone\"\n1, 10, 5, 8, 0, 0\n0, 0, 0, 4, 0, 0, 2, 1\n");
  const int M = 32;
  const double a = 0.5 * M * std::sin(2.0 * M_PI / M);
  EXPECT_NEAR(generated_mesh::measure(m).volume, a * 4.0 * (4.0 + 2.0 + 1.0) / 3.0, 1e-6);
  expect_sound(m, 2, "cone");
  // The first end has radius 2, the second radius 1.
  double r0 = 0.0, r1 = 0.0;
  for (const auto& [id, x] : m.nodes) {
    if (std::fabs(x[0]) < 1e-12) r0 = std::max(r0, std::hypot(x[1], x[2]));
    if (std::fabs(x[0] - 4.0) < 1e-12) r1 = std::max(r1, std::hypot(x[1], x[2]));
  }
  EXPECT_NEAR(r0, 2.0, 1e-9);
  EXPECT_NEAR(r1, 1.0, 1e-9);
}

TEST_F(Generators, PipeCountsAndPolygonRingVolume) {
  // The wall between the regular N2-gons of the two radii:
  // (N2 / 2) sin(2 pi / N2) (Ro^2 - Ri^2) L; a solid pipe has prisms on the
  // axis; a sector of 90 degrees its polygon sector.
  struct Case {
    const char* line1;
    const char* line2;
    const char* line3;
    size_t nodes, hexa, prisms;
    double volume;
    int64_t euler;
  } cases[] = {
      {"1, 10, 2, 8, 2, 0, 0, 0", "0, 0, 0, 0, 0, 10, 10, 20", "0, 0", 72, 32, 0,
       4.0 * std::sin(M_PI / 4.0) * (400.0 - 100.0) * 10.0, 0},
      {"1, 10, 2, 8, 2, 0, 0, 0", "0, 0, 0, 0, 0, 10, 0, 20", "0, 0", 51, 16, 16,
       4.0 * std::sin(M_PI / 4.0) * 400.0 * 10.0, 2},
      {"1, 10, 3, 64, 2, 0, 0, 0", "0, 0, 0, 10, 0, 0, 1, 2", "0, 0", 0, 3 * 64 * 2, 0,
       32.0 * std::sin(M_PI / 32.0) * 3.0 * 10.0, 0},
      {"1, 10, 2, 4, 2, 0, 90, 0", "0, 0, 0, 0, 0, 10, 10, 20", "0, 0", 3 * 5 * 3, 16, 0,
       4.0 * 0.5 * std::sin(M_PI / 8.0) * (400.0 - 100.0) * 10.0, 2},
      // Radii given in either order; the second end's outer radius alone.
      {"1, 10, 2, 8, 2, 0, 0, 0", "0, 0, 0, 0, 0, 10, 20, 10", "0, 30", 72, 32, 0,
       4.0 * std::sin(M_PI / 4.0) * 10.0 / 3.0 * ((400.0 + 600.0 + 900.0) - 3.0 * 100.0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line1) + " / " + c.line2);
    TearDown();
    SetUp();
    const Mesh m = generate(std::string("*PART\n10, 1\n*COMPONENT_PIPE\n\"tube\"\n") + c.line1 + "\n" + c.line2 +
                            "\n" + c.line3 + "\n");
    if (c.nodes != 0) {
      EXPECT_EQ(m.nodes.size(), c.nodes);
    }
    EXPECT_EQ(m.hexa.size(), c.hexa);
    EXPECT_EQ(m.prisms.size(), c.prisms);
    EXPECT_NEAR(generated_mesh::measure(m).volume, c.volume, 1e-9 * c.volume);
    expect_sound(m, c.euler, c.line1);
  }
  // 64 around: within 0.5 % of the tube's volume.
  TearDown();
  SetUp();
  const Mesh fine = generate("*PART\n10, 1\n*COMPONENT_PIPE\n\"tube\"\n1, 10, 3, 64, 2, 0, 0, 0\n"
                             "0, 0, 0, 10, 0, 0, 1, 2\n0, 0\n");
  EXPECT_NEAR(generated_mesh::measure(fine).volume / (M_PI * 3.0 * 10.0), 1.0, 0.005);
}

TEST_F(Generators, PipeStartAngleAndFrame) {
  // Start angle 90: the first position lies on the local c axis.
  const Mesh m = generate("*PART\n10, 1\n*COMPONENT_PIPE\n\"tube\"\n1, 10, 1, 4, 1, 0, 90, 90\n"
                          "0, 0, 0, 0, 0, 1, 1, 2\n0, 0\n");
  // Axis z: |a_z| is the largest, b = (a_z, 0, -a_x) = (1, 0, 0), c = a x b = (0, 1, 0).
  const Vec first = m.nodes.at(1);
  EXPECT_NEAR(first[0], 0.0, 1e-6);
  EXPECT_NEAR(first[1], 1.0, 1e-6);
  EXPECT_NEAR(first[2], 0.0, 1e-12);
}

TEST_F(Generators, BoltTemplateLevelsAndRadii) {
  // D = 12, Lb = 27.253, T = 10, no washers: the bolt is the template raised
  // by 1e-4 T; its levels and radii are the template's; the nut's top face
  // lies just under the plate with its hole 1.0001 times the shank.
  const Mesh m = generate("*PART\n10, 1\n*PART\n11, 1\n*COMPONENT_BOLT\n\"joint\"\n1, 10, 11, 0, 0, 0, 0\n"
                          "12.0, 27.253, 10.0, 0\n");
  ASSERT_EQ(m.nodes.size(), 161u + 60u);
  ASSERT_EQ(m.hexa.size(), 87u + 15u);
  std::set<long> levels, radii;
  for (int32_t id = 1; id <= 161; ++id) {
    const Vec& x = m.nodes.at(id);
    levels.insert(std::lround(1e3 * x[1]));
    radii.insert(std::lround(1e3 * std::hypot(x[0], x[2])));
  }
  EXPECT_EQ(levels, (std::set<long>{6254, 1, -10499, -20999, -27252}));
  // Axis, 3.0, 3.72, 6.0, the hexagon's nodes every 20 degrees (9.139 on the
  // flats, 10.392 at the corners).
  EXPECT_EQ(radii, (std::set<long>{0, 3000, 3720, 6000, 9139, 10392}));
  double nut_top = -1e9, hole = 1e9;
  for (int32_t id = 162; id <= 221; ++id) {
    const Vec& x = m.nodes.at(id);
    nut_top = std::max(nut_top, x[1]);
    hole = std::min(hole, std::hypot(x[0], x[2]));
  }
  EXPECT_NEAR(nut_top, -0.0001 - 1.0002 * 10.0, 1e-9);
  EXPECT_NEAR(hole, 6.0006, 1e-9);
  expect_sound(m, 2 + 0, "bolt and nut");
}

TEST_F(Generators, BoltScalingWashersAndTableRows) {
  // D = 24: the head is 12.506 high and the shank radius 12 whatever Lb.
  {
    const Mesh m = generate("*PART\n10, 1\n*COMPONENT_BOLT\n\"big\"\n1, 10, 0, 0, 0, 0, 0\n24.0, 60.0, 10.0, 0\n");
    double top = -1e9, bottom = 1e9, shank = 0.0;
    for (const auto& [id, x] : m.nodes) {
      top = std::max(top, x[1]);
      bottom = std::min(bottom, x[1]);
      if (x[1] < -1.0) shank = std::max(shank, std::hypot(x[0], x[2]));
    }
    EXPECT_NEAR(top - 0.001, 12.506, 1e-9);
    EXPECT_NEAR(bottom - 0.001, -60.0, 1e-9);
    EXPECT_NEAR(shank, 12.0, 1e-9);
  }
  // Both washers of thickness 2, outer diameter 24, inner 1.05 D.
  TearDown();
  SetUp();
  {
    const Mesh m = generate("*PART\n10, 1\n*PART\n11, 1\n*PART\n12, 1\n*PART\n13, 1\n*COMPONENT_BOLT\n\"w\"\n"
                            "1, 10, 11, 12, 13, 0, 0\n12.0, 40.0, 10.0, 2.0, 24.0, 0\n");
    ASSERT_EQ(m.nodes.size(), 161u + 60u + 48u + 48u);
    double w1[2] = {1e9, -1e9}, w2[2] = {1e9, -1e9}, r[2] = {1e9, 0.0};
    for (int32_t id = 222; id <= 317; ++id) {
      const Vec& x = m.nodes.at(id);
      double* w = id <= 269 ? w1 : w2;
      w[0] = std::min(w[0], x[1]);
      w[1] = std::max(w[1], x[1]);
      r[0] = std::min(r[0], std::hypot(x[0], x[2]));
      r[1] = std::max(r[1], std::hypot(x[0], x[2]));
    }
    EXPECT_NEAR(w1[0], 0.0, 0.01);
    EXPECT_NEAR(w1[1], 2.0, 0.01);
    EXPECT_NEAR(w2[0], -12.0, 0.01);
    EXPECT_NEAR(w2[1], -10.0, 0.01);
    EXPECT_NEAR(r[0], 6.3, 1e-9);
    EXPECT_NEAR(r[1], 12.0, 1e-9);
    const generated_mesh::Measures q = generated_mesh::measure(m);
    EXPECT_GT(q.min_corner, 0.0);
  }
  // A table of three rows: three joints, ids without gaps; a row inserting
  // along -z puts the template's y axis on +z.
  TearDown();
  SetUp();
  {
    const Mesh m = generate("*PART\n10, 1\n*PART\n11, 1\n*TABLE\n5, 6\n0, 0, 0, 0, 0, -1\n100, 0, 0, 0, 0, -1\n"
                            "0, 100, 0, 1, 0, 0\n*COMPONENT_BOLT\n\"rows\"\n1, 10, 11, 0, 0, 0, 5\n12.0, 30.0, 5.0, 0\n");
    ASSERT_EQ(m.nodes.size(), 3u * 221u);
    ASSERT_EQ(m.hexa.size(), 3u * 102u);
    for (size_t e = 0; e < m.hexa_ids.size(); ++e) EXPECT_EQ(m.hexa_ids[e], static_cast<int32_t>(e + 1));
    EXPECT_EQ(m.hexa_parts[0], 10);
    EXPECT_EQ(m.hexa_parts[87], 11);
    double top = -1e9;
    for (int32_t id = 1; id <= 161; ++id) top = std::max(top, m.nodes.at(id)[2]);
    EXPECT_NEAR(top, 6.253 + 0.0005, 1e-9);
    // Third row: inserted along +x, the head on -x, around (0, 100, 0).
    double head = 1e9;
    for (int32_t id = 443; id <= 603; ++id) head = std::min(head, m.nodes.at(id)[0]);
    EXPECT_NEAR(head, -6.2535, 1e-9);
    EXPECT_GT(generated_mesh::measure(m).min_corner, 0.0);
  }
}

TEST_F(Generators, FaultyCommandsStopAtTheirField) {
  struct Case {
    const char* deck;
    const char* message;
  } cases[] = {
      {"*COMPONENT_SPHERE\n\"b\"\n1, 10, 0, 0, 0, 0\n0, 0, 0, 1, 0\n", "line 5,3 (.|\n)*Invalid discretization"},
      {"*COMPONENT_SPHERE\n\"b\"\n1, 10, 2, 0, 0, 0\n0, 0, 0, 0, 0\n", "line 6,4 (.|\n)*Zero volume of component"},
      {"*COMPONENT_SPHERE\n\"b\"\n1, 10, 2, 0, 0, 0\n0, 0, 0, 1, -0.5\n", "line 6,5 (.|\n)*Invalid value"},
      {"*COMPONENT_SPHERE\n\"b\"\n1, 10, 2, 0, 0, 45\n0, 0, 0, 1, 0\n", "line 5,4 (.|\n)*Invalid discretization"},
      {"*COMPONENT_SPHERE\n\"b\"\n1, 10, 2, 1, 0, 360\n0, 0, 0, 1, 0\n", "line 5,4 (.|\n)*Invalid discretization"},
      {"*COMPONENT_SPHERE\n\"b\"\n1, 10, 2, 4, 0, 400\n0, 0, 0, 1, 0\n", "line 5,6 (.|\n)*Invalid value"},
      {"*COMPONENT_SPHERE\n\"b\"\n1, 99, 2, 0, 0, 0\n0, 0, 0, 1, 0\n", "line 5,2 (.|\n)*Invalid part ID"},
      {"*COMPONENT_CYLINDER\n\"c\"\n1, 10, 2, 0, 0, 0\n0, 0, 0, 0, 0, 1, 1, 0\n", "line 5,4 (.|\n)*Invalid discretization"},
      {"*COMPONENT_CYLINDER\n\"c\"\n1, 10, -2, -4, 0, 0\n0, 0, 0, 0, 0, 1, 1, 0\n", "line 5,3 (.|\n)*Invalid discretization"},
      {"*COMPONENT_CYLINDER\n\"c\"\n1, 10, 2, 4, 0, 0\n0, 0, 0, 0, 0, 1, 0, 0\n", "line 6,7 (.|\n)*Zero volume of component"},
      {"*COMPONENT_CYLINDER\n\"c\"\n1, 10, 2, 4, 0, 0\n0, 0, 0, 0, 0, 0, 1, 0\n", "line 6 (.|\n)*Zero volume of component"},
      {"*COMPONENT_CYLINDER\n\"c\"\n1, 10, 2, 4, 0, 0\n0, 0, 0, 0, 0, 1, 1, -1\n", "line 6,8 (.|\n)*Invalid value"},
      {"*COMPONENT_CYLINDER\n\"c\"\n1, 10, 2, 4, 0, 7\n0, 0, 0, 0, 0, 1, 1, 0\n", "line 5,6 (.|\n)*Invalid value"},
      {"*COMPONENT_CYLINDER\n\"c\"\n1, 10, 0, 0, 0, 1\n0, 0, 0, 0, 0, 1, 1, 0\n", "line 5,6 (.|\n)*Invalid value"},
      {"*COMPONENT_PIPE\n\"p\"\n1, 10, 2, 3, 2, 0, 0, 0\n0, 0, 0, 0, 0, 1, 1, 2\n0, 0\n", "line 5,4 (.|\n)*Minimum number of elements"},
      {"*COMPONENT_PIPE\n\"p\"\n1, 10, 2, 3, 2, 0, 360, 0\n0, 0, 0, 0, 0, 1, 1, 2\n0, 0\n", "line 5,4 (.|\n)*Minimum number of elements"},
      {"*COMPONENT_PIPE\n\"p\"\n1, 10, 2, 4, 2, 0, -90, 0\n0, 0, 0, 0, 0, 1, 1, 2\n0, 0\n", "line 5,7 (.|\n)*Invalid value"},
      {"*COMPONENT_PIPE\n\"p\"\n1, 10, 2, 4, 2, 0, 0, 0\n0, 0, 0, 0, 0, 1, 0, 2\n1, 2\n", "line 7,1 (.|\n)*Invalid value"},
      {"*COMPONENT_PIPE\n\"p\"\n1, 10, 2, 4, 2, 0, 0, 0\n0, 0, 0, 0, 0, 1, 1, 2\n2, 2\n", "line 7 (.|\n)*Zero volume of component"},
      {"*COMPONENT_BOLT\n\"b\"\n1, 10, 0, 10, 0, 0, 0\n12, 30, 5, 0\n", "line 6,4 (.|\n)*Washer thickness must be defined"},
      {"*COMPONENT_BOLT\n\"b\"\n1, 10, 0, 0, 0, 0, 7\n12, 30, 5, 0\n", "line 5,7 (.|\n)*Invalid table ID"},
      {"*TABLE\n7, 5\n0, 0, 0, 0, 1\n*COMPONENT_BOLT\n\"b\"\n1, 10, 0, 0, 0, 0, 7\n12, 30, 5, 0\n",
       "line 8,7 (.|\n)*The table needs to have 6 or 7 data columns"},
      {"*TABLE\n7, 6\n0, 0, 0, 0, 0, 0\n*COMPONENT_BOLT\n\"b\"\n1, 10, 0, 0, 0, 0, 7\n12, 30, 5, 0\n", "line 8,7 (.|\n)*Invalid value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deck);
    TearDown();
    SetUp();
    EXPECT_STOPS(generate(std::string("*PART\n10, 1\n") + c.deck), c.message);
  }
}

TEST(PrepackedSpheres, PackingIsPeriodicAndDense) {
  // No two points, nor a point and the image of another in a neighbouring
  // cube, closer than 0.048; the spheres of radius 0.024 fill 58 % of the cube.
  const int n = 10000, cells = 20;
  std::vector<std::vector<int>> grid(cells * cells * cells);
  auto cell = [&](double v) { return std::min(cells - 1, static_cast<int>(v * cells)); };
  for (int p = 0; p < n; ++p) {
    for (int a = 0; a < 3; ++a) {
      ASSERT_GE(prepacked_sphere_centre(p, a), 0.0);
      ASSERT_LT(prepacked_sphere_centre(p, a), 1.0);
    }
    grid[static_cast<size_t>(cell(prepacked_sphere_centre(p, 0)) +
                             cells * (cell(prepacked_sphere_centre(p, 1)) + cells * cell(prepacked_sphere_centre(p, 2))))]
        .push_back(p);
  }
  double closest = 1.0;
  for (int p = 0; p < n; ++p) {
    const int c[3] = {cell(prepacked_sphere_centre(p, 0)), cell(prepacked_sphere_centre(p, 1)),
                      cell(prepacked_sphere_centre(p, 2))};
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          const int k = (c[0] + dx + cells) % cells + cells * ((c[1] + dy + cells) % cells + cells * ((c[2] + dz + cells) % cells));
          for (int q : grid[static_cast<size_t>(k)]) {
            if (q == p) continue;
            double d2 = 0.0;
            for (int a = 0; a < 3; ++a) {
              double d = prepacked_sphere_centre(q, a) - prepacked_sphere_centre(p, a);
              d -= std::round(d);
              d2 += d * d;
            }
            closest = std::min(closest, std::sqrt(d2));
          }
        }
  }
  EXPECT_GE(closest, 0.048);
  EXPECT_NEAR(n * 4.0 / 3.0 * M_PI * std::pow(0.024, 3), 0.58, 0.005);
}

}  // namespace
