// End-to-end: every component generator through the binary on both deck
// routes, checked on the mesh the run builds (the element structure of the
// result database, as the element families hold it): each part's mass
// against the closed form of the body its generator meshes, every corner of
// every element upright, and the exterior a closed, oriented surface of the
// body's topology (Euler characteristic 2 for a ball, 0 for a ring, 4 for a
// hollow sphere). Generated bodies with prisms then keep their energy under
// an impact on the CPU and the GPU path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/components/generated_mesh_support.h"
#include "tests/support/deck_run.h"

namespace {

constexpr double kDensity = 1000.0;

// One generated body: its part, what it is, the volume of what is meshed
// and the Euler characteristic of its surface.
struct Body {
  int part;
  const char* what;
  double volume;
  int64_t euler;
  double tolerance = 0.005;  // on the mass against the closed form
};

// Area of the regular n-gon of circumradius r, and of n of its triangles
// that span the angle a (radians) together.
double polygon(int n, double r) { return 0.5 * n * std::sin(2.0 * M_PI / n) * r * r; }
double fan(int n, double a, double r) { return 0.5 * n * std::sin(a / n) * r * r; }
// Volume swept by Nc straight steps over the angle a by a profile whose
// first moment about the axis is m (each step a ruled wedge: sin(a / Nc) m).
double swept(int Nc, double a, double m) { return Nc * std::sin(a / Nc) * m; }
double ball(double R) { return 4.0 / 3.0 * M_PI * R * R * R; }

class GeneratedMeshRun : public DeckRunTest {
 protected:
  // Part masses of the run report, by part id.
  std::map<int, double> part_masses() const {
    std::map<int, double> out;
    std::istringstream in(out_file("korvane.info"));
    int part = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("  PART ID", 0) == 0) part = std::stoi(line.substr(30));
      if (line.rfind("  Mass  ", 0) == 0 && part != 0 && line.find("kg") == std::string::npos)
        out[part] = std::stod(line.substr(30));
    }
    return out;
  }

  // Runs the deck on both routes and checks every body on the mesh the run
  // built; both routes build the same masses. Prints one figure line per
  // body. `types` lists the element types the run must hold.
  void check(const std::string& deck, const std::vector<Body>& bodies, const std::vector<int32_t>& types) {
    std::map<int, double> first;
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run_deck(route, deck);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      std::string error;
      const generated_mesh::Mesh mesh = generated_mesh::read_run(dir_ / "out", error);
      ASSERT_EQ(error, "");
      for (int32_t type : types) EXPECT_GT(mesh.element_types.count(type), 0u) << "no elements of type " << type;
      const auto masses = part_masses();
      for (const Body& b : bodies) {
        SCOPED_TRACE(b.what);
        ASSERT_TRUE(masses.count(b.part)) << "no mass for part " << b.part;
        const generated_mesh::Mesh p = generated_mesh::part_of(mesh, b.part);
        const generated_mesh::Measures q = generated_mesh::measure(p);
        const generated_mesh::Surface s = generated_mesh::exterior(p);
        const double ratio = masses.at(b.part) / (kDensity * b.volume);
        std::printf("%-8s %-44s mass / closed form %.5f, bad corners %lld, open edges %lld, Euler %lld\n",
                    route.label[0] == 'd' ? "reader" : "keyword", b.what, ratio,
                    static_cast<long long>(q.bad_corners), static_cast<long long>(s.open_edges),
                    static_cast<long long>(s.euler));
        EXPECT_NEAR(ratio, 1.0, b.tolerance) << "mass " << masses.at(b.part);
        EXPECT_GT(p.hexa.size() + p.prisms.size(), 0u);
        EXPECT_EQ(q.bad_corners, 0) << "corners with a non-positive Jacobian";
        EXPECT_EQ(q.repeated_nodes, 0);
        EXPECT_EQ(s.open_edges, 0) << "the surface is not closed";
        EXPECT_EQ(s.repeated, 0) << "a face is met by three elements";
        EXPECT_EQ(s.turned, 0) << "neighbours see a face the same way round";
        EXPECT_EQ(s.euler, b.euler) << "Euler characteristic of the surface";
      }
      if (first.empty()) first = masses;
      for (const auto& [part, mass] : masses) EXPECT_NEAR(mass, first[part], 1e-9 * mass) << "part " << part;
    }
  }
};

std::string head(int parts) {
  std::string d = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*OUTPUT\n1.0, 1.0, 0, 0\n*MAT_ELASTIC\n1, 1000.0, 2.0e9, 0.3\n";
  for (int p = 1; p <= parts; ++p) d += "*PART\n" + std::to_string(p) + ", 1\n";
  return d;
}

// A coordinate system turned off the global axes (right-handed).
const char* kSystem = "*COORDINATE_SYSTEM_FIXED\n30, 0.5, 0.2, -0.1\n1.0, 1.0, 0.0, -1.0, 1.0, 1.0\n";

TEST_F(GeneratedMeshRun, Pipes) {
  const double R = 0.01, Ri = 0.004, L = 0.02;
  std::string deck = head(8) + kSystem;
  // Solid bar (prisms on the axis), tube, solid and hollow sectors with a
  // start angle, a solid cone and a tube whose radii change, a solid bar in
  // a coordinate system; the radii in either order.
  deck += "*COMPONENT_PIPE\n\"bar\"\n1, 1, 4, 16, 3, 0, 0, 0\n0, 0, 0, 0, 0, 0.02, 0, 0.01\n0, 0\n";
  deck += "*COMPONENT_PIPE\n\"tube\"\n2, 2, 4, 16, 2, 0, 0, 0\n0.05, 0, 0, 0.05, 0, 0.02, 0.01, 0.004\n0, 0\n";
  deck += "*COMPONENT_PIPE\n\"solid sector\"\n3, 3, 3, 6, 2, 0, 90, 30\n0.1, 0, 0, 0.1, 0, 0.02, 0, 0.01\n0, 0\n";
  deck += "*COMPONENT_PIPE\n\"hollow sector\"\n4, 4, 3, 12, 2, 0, 270, -45\n0.15, 0, 0, 0.15, 0, 0.02, 0.004, 0.01\n0, 0\n";
  deck += "*COMPONENT_PIPE\n\"cone\"\n5, 5, 5, 12, 3, 0, 0, 0\n0, 0.05, 0, 0.02, 0.05, 0, 0, 0.01\n0, 0.005\n";
  deck += "*COMPONENT_PIPE\n\"flared tube\"\n6, 6, 5, 12, 2, 0, 360, 0\n0.05, 0.05, 0, 0.05, 0.07, 0.0, 0.004, 0.01\n0.006, 0.012\n";
  deck += "*COMPONENT_PIPE\n\"bar in a system\"\n7, 7, 4, 16, 3, 30, 0, 0\n0, 0, 0, 0, 0, 0.02, 0.01, 0\n0, 0\n";
  deck += "*COMPONENT_PIPE\n\"thin bar\"\n8, 8, 6, 4, 1, 0, 0, 0\n0.1, 0.05, 0, 0.1, 0.05, 0.03, 0, 0.005\n0, 0\n";
  deck += "*END\n";
  auto frustum = [](int n, double L, double a, double b) { return polygon(n, 1.0) * L * (a * a + a * b + b * b) / 3.0; };
  check(deck,
        {{1, "solid bar", polygon(16, R) * L, 2},
         {2, "tube", (polygon(16, R) - polygon(16, Ri)) * L, 0},
         {3, "solid sector of 90 degrees", fan(6, 0.5 * M_PI, R) * L, 2},
         {4, "hollow sector of 270 degrees", (fan(12, 1.5 * M_PI, R) - fan(12, 1.5 * M_PI, Ri)) * L, 2},
         {5, "solid cone", frustum(12, 0.02, 0.01, 0.005), 2},
         {6, "tube of changing radii", frustum(12, 0.02, 0.01, 0.012) - frustum(12, 0.02, 0.004, 0.006), 0},
         {7, "solid bar in a coordinate system", polygon(16, R) * L, 2},
         {8, "solid bar of one ring", polygon(4, 0.005) * 0.03, 2}},
        {2, 3});
}

TEST_F(GeneratedMeshRun, Spheres) {
  // Cube forms (whole, half and quarter; solid and hollow) at N = 16, whose
  // inscribed polyhedra come within 0.5 % of the ball; swept sectors (prisms
  // on the axis) of 16 layers whose profile comes as close, each step a
  // ruled wedge: sin(a / Nc) times the profile's first moment 2/3 R^3.
  const double R = 0.01, Ri = 0.006;
  std::string deck = head(9) + kSystem;
  deck += "*COMPONENT_SPHERE\n\"ball\"\n1, 1, 16, 0, 0, 0\n0, 0, 0, 0.01, 0\n";
  deck += "*COMPONENT_SPHERE\n\"hollow ball\"\n2, 2, 16, 0, 0, 0\n0.05, 0, 0, 0.006, 0.01\n";
  deck += "*COMPONENT_SPHERE\n\"hollow half\"\n3, 3, 15, 0, 0, 180\n0.1, 0, 0, 0.006, 0.01\n";
  deck += "*COMPONENT_SPHERE\n\"quarter\"\n4, 4, 16, 0, 0, 90\n0.15, 0, 0, 0.01, 0\n";
  deck += "*COMPONENT_SPHERE\n\"solid sector\"\n5, 5, 16, 6, 0, 120\n0, 0.05, 0, 0.01, 0\n";
  deck += "*COMPONENT_SPHERE\n\"hollow sector\"\n6, 6, 16, 6, 0, 120\n0.05, 0.05, 0, 0.01, 0.006\n";
  deck += "*COMPONENT_SPHERE\n\"full sweep\"\n7, 7, 16, 12, 0, 360\n0.1, 0.05, 0, 0.01, 0\n";
  deck += "*COMPONENT_SPHERE\n\"quarter sweep\"\n8, 8, 16, 3, 0, 90\n0.15, 0.05, 0, 0, 0.01\n";
  deck += "*COMPONENT_SPHERE\n\"hollow half sweep in a system\"\n9, 9, 16, 6, 30, 180\n0, 0.1, 0, 0.01, 0.006\n";
  deck += "*END\n";
  const double m = 2.0 / 3.0 * R * R * R, mi = 2.0 / 3.0 * Ri * Ri * Ri;
  check(deck,
        {{1, "ball", ball(R), 2},
         {2, "hollow ball", ball(R) - ball(Ri), 4},
         {3, "hollow half ball (N 15 taken as 16)", 0.5 * (ball(R) - ball(Ri)), 2},
         {4, "quarter ball", 0.25 * ball(R), 2},
         {5, "solid sector of 120 degrees", swept(6, 2.0 * M_PI / 3.0, m), 2},
         {6, "hollow sector of 120 degrees", swept(6, 2.0 * M_PI / 3.0, m - mi), 2},
         {7, "full sweep", swept(12, 2.0 * M_PI, m), 2},
         {8, "quarter sweep", swept(3, 0.5 * M_PI, m), 2},
         {9, "hollow half sweep in a system", swept(6, M_PI, m - mi), 2}},
        {2, 3});
}

TEST_F(GeneratedMeshRun, CylindersAndBoxes) {
  // O-grid cylinders meshing the 4 N2-gon (whole, half, quarter, a cone, in
  // a coordinate system); boxes given by corners in any order, in a
  // coordinate system, with remesh directions; irregular boxes: a frustum of
  // a square pyramid, the same given upside down, and a cube whose edge 1-2
  // is bent outwards by d through its mid point (a^3 + a^2 d / 3).
  const double r = 0.005, L = 0.02, a = 0.02, d = 0.004;
  std::string deck = head(10) + kSystem;
  deck += "*COMPONENT_CYLINDER\n\"rod\"\n1, 1, 4, 8, 0, 0\n0, 0, 0, 0, 0, 0.02, 0.005, 0\n";
  deck += "*COMPONENT_CYLINDER\n\"half rod\"\n2, 2, 4, 8, 0, 1\n0.05, 0, 0, 0.05, 0, 0.02, 0.005, 0.005\n";
  deck += "*COMPONENT_CYLINDER\n\"quarter rod\"\n3, 3, 4, 8, 0, 2\n0.1, 0, 0, 0.12, 0, 0, 0.005, 0\n";
  deck += "*COMPONENT_CYLINDER\n\"cone\"\n4, 4, 5, 6, 30, 0\n0, 0, 0, 0, 0.02, 0, 0.005, 0.0025\n";
  deck += "*COMPONENT_BOX\n5, 5, 3, 4, 5\n0.02, 0.06, 0.03, 0, 0.05, 0\n";
  deck += "*COMPONENT_BOX\n6, 6, 2, 3, 4, 30\n0, 0, 0, 0.01, 0.02, 0.03, 1, 3\n";
  deck += "*COMPONENT_BOX_IRREGULAR\n7, 7, 4, 4, 3\n0, 0.1, 0, 0.02, 0.1, 0\n0.02, 0.12, 0, 0, 0.12, 0\n"
          "0.005, 0.105, 0.01, 0.015, 0.105, 0.01\n0.015, 0.115, 0.01, 0.005, 0.115, 0.01\n";
  deck += "*COMPONENT_BOX_IRREGULAR\n8, 8, 4, 4, 3\n0.005, 0.155, 0.01, 0.015, 0.155, 0.01\n"
          "0.015, 0.165, 0.01, 0.005, 0.165, 0.01\n0, 0.15, 0, 0.02, 0.15, 0\n0.02, 0.17, 0, 0, 0.17, 0\n";
  deck += "*COMPONENT_BOX_IRREGULAR\n9, 9, 8, 4, 4\n0.1, 0.1, 0, 0.12, 0.1, 0\n0.12, 0.12, 0, 0.1, 0.12, 0\n"
          "0.1, 0.1, 0.02, 0.12, 0.1, 0.02\n0.12, 0.12, 0.02, 0.1, 0.12, 0.02\n9, 0.11, 0.096, 0, 0\n";
  deck += "*COMPONENT_BOX\n10, 10, 0, 0, 0\n0.2, 0.2, 0.2, 0.21, 0.21, 0.21\n";
  deck += "*END\n";
  const double frustum = 0.01 / 3.0 * (4e-4 + 1e-4 + 2e-4);
  check(deck,
        {{1, "cylinder", polygon(32, r) * L, 2},
         {2, "half cylinder", 0.5 * polygon(32, r) * L, 2},
         {3, "quarter cylinder", 0.25 * polygon(32, r) * L, 2},
         {4, "cone in a system", polygon(24, 1.0) * L * (r * r + r * 0.5 * r + 0.25 * r * r) / 3.0, 2},
         {5, "box of reversed corners", 0.02 * 0.01 * 0.03, 2},
         {6, "box in a system, remesh directions", 0.01 * 0.02 * 0.03, 2},
         {7, "irregular box: frustum", frustum, 2},
         {8, "irregular box given upside down", frustum, 2},
         {9, "irregular box with a bent edge", a * a * a + a * a * d / 3.0, 2},
         {10, "box of no divisions", 1e-6, 2}},
        {2});
}

TEST_F(GeneratedMeshRun, BoltsAndPrepackedSpheres) {
  // The bolt's templates: a head of the hexagon (circumradius 10.392) and a
  // shank of the 12-gon of radius 6 for diameter 12; the nut the hexagon less
  // the 12-gon; washers the ring between 12-gons of radii 6.33 and 11.28, or
  // Di / 2 and Do / 2 when Do is given. Scaled by s = D / 12, the shank by
  // Lb / 27.253 along the axis. Prepacked spheres, of the cube form and as
  // swept sectors (prisms), around each packing point inside the box: as
  // many times the mass of the same sphere given alone.
  const double D = 0.012, s = D / 12.0, Lb = 0.03, tw = 0.002, Do = 0.03, Di = 0.014;
  const double hexagon = 1.5 * std::sqrt(3.0) * 10.392 * 10.392, shank = 3.0 * 36.0;
  const double bolt = hexagon * 6.253 * s * s * s + shank * s * s * Lb;
  const double nut = (hexagon - shank) * std::pow(1.0001 * s, 2) * 6.253 * s;
  const double washer = 3.0 * (11.28 * 11.28 - 6.33 * 6.33) * s * s * tw;
  const double wide = 3.0 * (Do * Do - Di * Di) / 4.0 * tw;
  std::string deck = head(11) + kSystem;
  deck += "*COMPONENT_BOLT\n\"joint\"\n1, 1, 2, 3, 4, 0, 0\n0.012, 0.03, 0.01, 0.002\n";
  deck += "*TABLE\n40, 6\n-0.1, 0.1, 0.0, 0.0, 0.0, -1.0\n0.1, 0.1, 0.0, 1.0, 1.0, 0.0\n";
  deck += "*COMPONENT_BOLT\n\"two wide washers\"\n2, 5, 0, 6, 0, 0, 40\n0.012, 0.03, 0.01, 0.002, 0.03, 0.014\n";
  deck += "*COMPONENT_BOLT\n\"in a system\"\n3, 7, 0, 0, 0, 30, 0\n0.012, 0.03, 0.01, 0.0\n";
  deck += "*GEOMETRY_BOX\n50\n0.3, 0.3, 0.3, 0.322, 0.322, 0.322\n";
  deck += "*COMPONENT_SPHERE_PREPACKED\n\"packed\"\n4, 8, 6, 0, 0, 0\n50, 0.004, 0\n";
  deck += "*COMPONENT_SPHERE_PREPACKED\n\"packed sectors\"\n5, 9, 6, 12, 0, 120\n50, 0.004, 0\n";
  deck += "*COMPONENT_SPHERE\n\"one ball\"\n6, 10, 6, 0, 0, 0\n-0.3, 0, 0, 0.004, 0\n";
  deck += "*COMPONENT_SPHERE\n\"one sector\"\n7, 11, 6, 12, 0, 120\n-0.3, 0.1, 0, 0.004, 0\n";
  deck += "*END\n";
  // The count of spheres and the masses of the single ones.
  const RunResult r = run_deck(kRoutes[1], deck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::istringstream in(out_file("korvane.info"));
  std::vector<int> spheres;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("  Number of spheres", 0) == 0) spheres.push_back(std::stoi(line.substr(30)));
  ASSERT_EQ(spheres.size(), 2u) << out_file("korvane.info");
  ASSERT_GE(spheres[0], 2);
  EXPECT_EQ(spheres[1], spheres[0]);
  const auto one = part_masses();
  const int n = spheres[0];
  check(deck,
        {{1, "bolt", bolt, 2},
         {2, "nut", nut, 0},
         {3, "washer under the head", washer, 0},
         {4, "washer under the plate", washer, 0},
         {5, "two bolts of a table", 2.0 * bolt, 4},
         {6, "two washers of given diameters", 2.0 * wide, 0},
         {7, "bolt in a system", bolt, 2},
         {8, "prepacked balls", n * one.at(10) / kDensity, 2 * n, 2e-4},
         {9, "prepacked sectors", n * one.at(11) / kDensity, 2 * n, 2e-4},
         {10, "ball given alone", one.at(10) / kDensity, 2, 1e-9},
         {11, "sector given alone", one.at(11) / kDensity, 2, 1e-9}},
        {2, 3});
}

TEST_F(GeneratedMeshRun, RaisedOrders) {
  // Generated hexahedra and prisms raised to quadratic and cubic order keep
  // the straight-sided volume (no smoothing asked for); the element types
  // of the run are the raised ones.
  const double R = 0.01, L = 0.02;
  std::string deck = head(4);
  deck += "*COMPONENT_PIPE\n\"bar\"\n1, 1, 4, 16, 3, 0, 0, 0\n0, 0, 0, 0, 0, 0.02, 0, 0.01\n0, 0\n";
  deck += "*COMPONENT_PIPE\n\"bar\"\n2, 2, 4, 16, 3, 0, 0, 0\n0.05, 0, 0, 0.05, 0, 0.02, 0, 0.01\n0, 0\n";
  deck += "*COMPONENT_SPHERE\n\"sector\"\n3, 3, 8, 6, 0, 120\n0.1, 0, 0, 0.01, 0\n";
  deck += "*COMPONENT_CYLINDER\n\"rod\"\n4, 4, 4, 4, 0, 0\n0.15, 0, 0, 0.15, 0, 0.02, 0.005, 0\n";
  deck += "*CHANGE_P-ORDER\nP, 1, 2\nP, 2, 3\nP, 3, 2\nP, 4, 3\n*END\n";
  check(deck,
        {{1, "quadratic solid bar", polygon(16, R) * L, 2},
         {2, "cubic solid bar", polygon(16, R) * L, 2},
         {3, "quadratic sector", swept(6, 2.0 * M_PI / 3.0, 2.0 / 3.0 * R * R * R), 2, 0.02},
         {4, "cubic cylinder", polygon(16, 0.005) * L, 2}},
        {5, 7, 8, 9});
}

}  // namespace

namespace {

std::vector<std::vector<double>> energy_rows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::vector<double> row;
    for (double v; ls >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

TEST_F(GeneratedMeshRun, BodiesWithPrismsKeepTheirEnergyOnImpact) {
  // Elastic steel bodies whose axis is lined with prisms strike a rigid
  // plane (a symmetry plane holding the nodes on it): a solid bar on its
  // end face, the same bar quadratic, and a ball swept about its vertical
  // axis on its pole. The kinetic energy at the start is 1/2 m v^2 with the
  // mass of the closed form (the ball's with the mass of the run report, its
  // coarse profile being 1 % short of the ball); the plane takes the kinetic energy of the nodes
  // it holds at once, and from then on the total energy stays what it was
  // while the body's energy passes from kinetic to elastic and back; the GPU
  // path follows the CPU path.
  constexpr size_t kElastic = 1, kKinetic = 7;
  const double rho = 7800.0;
  struct Case {
    const char* name;
    const char* body;
    const char* motion;  // velocity and plane
    double mass, speed;  // mass 0: the part's mass of the run report
  } cases[] = {
      {"solid bar", "*COMPONENT_PIPE\n\"bar\"\n1, 1, 10, 16, 3, 0, 0, 0\n0, 0, 0, 0, 0, 0.03, 0, 0.005\n0, 0\n",
       "P, 1, 0.0, 0.0, -50.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0\n*BC_SYMMETRY\n3, 0, 0, 0, 0.0\n",
       rho * polygon(16, 0.005) * 0.03, 50.0},
      {"quadratic solid bar",
       "*COMPONENT_PIPE\n\"bar\"\n1, 1, 5, 8, 2, 0, 0, 0\n0, 0, 0, 0, 0, 0.03, 0, 0.005\n0, 0\n*CHANGE_P-ORDER\nP, 1, 2\n",
       "P, 1, 0.0, 0.0, -50.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0\n*BC_SYMMETRY\n3, 0, 0, 0, 0.0\n",
       rho * polygon(8, 0.005) * 0.03, 50.0},
      {"swept ball", "*COMPONENT_SPHERE\n\"ball\"\n1, 1, 8, 12, 0, 360\n0, 0.01, 0, 0.01, 0\n",
       "P, 1, 0.0, -20.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0\n*BC_SYMMETRY\n2, 0, 0, 0, 0.0\n",
       0.0, 20.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string deck = std::string("*UNIT_SYSTEM\nSI\n*TIME\n1.2e-5\n*OUTPUT\n1.2e-5, 2.0e-7, 0, 0\n") +
                             "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n" + c.body + "*INITIAL_VELOCITY\n" +
                             c.motion + "*END\n";
    std::vector<std::vector<double>> cpu;
    double start = 0.0;
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run_deck(route, deck);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      start = 0.5 * (c.mass > 0.0 ? c.mass : part_masses().at(1)) * c.speed * c.speed;
      const auto rows = energy_rows(out_file("energy.out"));
      ASSERT_GE(rows.size(), 50u);
      EXPECT_NEAR(rows[0][kKinetic] / start, 1.0, c.mass > 0.0 ? 0.005 : 1e-4) << "kinetic energy at the start " << rows[0][kKinetic];
      double least = 1e300, most = 0.0;
      for (size_t k = 1; k < rows.size(); ++k) {
        least = std::min(least, rows[k][kElastic] + rows[k][kKinetic]);
        most = std::max(most, rows[k][kElastic] + rows[k][kKinetic]);
        EXPECT_NEAR(rows[k].back(), rows[1].back(), 0.02 * start) << "total energy at t = " << rows[k][0];
      }
      // The plane takes a few per cent of the kinetic energy at once; none is
      // made.
      EXPECT_GT(least, 0.85 * start);
      EXPECT_LT(most, 1.005 * start);
      std::printf("%s: kinetic energy %.5g J (1/2 m v^2 %.5g J), elastic and kinetic from %.5g to %.5g J\n", c.name,
                  rows[0][kKinetic], start, least, most);
      if (cpu.empty()) cpu = rows;
    }
    const RunResult g = run_deck(kRoutes[1], deck, "", "--gpu 0");
    ASSERT_EQ(g.status, 0) << g.out << g.err;
    expect_in(out_file("korvane.info"), "  Element processing          on\n");
    const auto gpu = energy_rows(out_file("energy.out"));
    ASSERT_EQ(gpu.size(), cpu.size());
    for (size_t k = 0; k < gpu.size(); ++k)
      for (size_t col : {kElastic, kKinetic})
        EXPECT_NEAR(gpu[k][col], cpu[k][col], 1e-3 * start) << "GPU path, column " << col << " at t = " << cpu[k][0];
  }
}

}  // namespace

namespace {

TEST_F(GeneratedMeshRun, FoldedIrregularBoxesStopAtTheirCorners) {
  // Corners or an edge point that fold the block (two corners exchanged, all
  // corners in one plane, the mid point of edge 3-4 drawn past the opposite
  // face; two top corners exchanged, which flattens the second of four
  // layers and folds the two above it) would give elements inside out or flat: the run stops at the
  // line and field of a moved corner or of the edge point, with the first such element's number in
  // the box, before anything is meshed.
  struct Case {
    const char* name;
    const char* corners;
    const char* number;
    const char* at;  // line and field named
  } cases[] = {
      {"exchanged corners", "1,0,0,0,0,0\n1,1,0,0,1,0\n0,0,1,1,0,1\n1,1,1,0,1,1\n", "(1)", "14,4"},
      {"flat", "0,0,0,1,0,0\n1,1,0,0,1,0\n0,0,0,1,0,0\n1,1,0,0,1,0\n", "(1)", "17,4"},
      {"edge point through the box", "0,0,0,1,0,0\n1,1,0,0,1,0\n0,0,1,1,0,1\n1,1,1,0,1,1\n11, 0.5, -0.5, 0\n", "(1)",
       "18,1"},
      {"top corners exchanged", "0,0,0,1,0,0\n1,1,0,0,1,0\n1,0,1,0,0,1\n1,1,1,0,1,1\n", "(5)", "16,4"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, head(1) + "*COMPONENT_BOX_IRREGULAR\n\"block\"\n1, 1, 2, 2, 4\n" + c.corners + "*END\n");
      EXPECT_NE(r.status, 0);
      expect_in(r.out, " Error in command *COMPONENT_BOX_IRREGULAR at line " + std::string(c.at) +
                           " in file deck.k\n Corners and edge "
                       "points of the irregular box fold an element inside out or flat; element number " +
                       std::string(c.number) + "\n");
      EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "energy.out"));
    }
}

}  // namespace
