// *REDISTRIBUTE_MESH_CARTESIAN through the binary: the nodes of a bar move
// by the spacing laws exactly as their closed forms give, the element count
// and the bar's volume stay, the laws work along the axes of a coordinate
// system as along the global ones, and faulty commands stop at their fields.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/meshing/mesh_frame.h"
#include "tests/support/deck_run.h"

namespace {

// A bar of 10 x 1 x 1 hexahedra from x = 0 to 0.1 (2 mm square; along y
// when rotated), under the commands given.
std::string bar(const std::string& commands, bool along_y = false) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-6, 0.6\n*OUTPUT\n1.0e-6, 1.0e-7, 0, 0\n*COMPONENT_BOX\n1, 1, "
    << (along_y ? "1, 10, 1" : "10, 1, 1") << "\n0.0, 0.0, 0.0, " << (along_y ? "0.002, 0.1, 0.002" : "0.1, 0.002, 0.002")
    << "\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n" << commands << "*END\n";
  return d.str();
}

std::string command(const std::string& line2, const std::string& line3, int id = 7) {
  return "*REDISTRIBUTE_MESH_CARTESIAN\n" + std::to_string(id) + "\n" + line2 + "\n" + line3 + "\n";
}

// Closed forms of the laws for a centre c at the bar's low end (L = 0.1).
double power(double x, double c1) { return 0.1 * std::pow(x / 0.1, c1); }
double exponential(double x, double c2) { return 0.1 * (std::exp(c2 * x / 0.1) - 1.0) / (std::exp(c2) - 1.0); }

}  // namespace

// Centred at the bar's end, each law moves x to its closed form exactly;
// y and z, the ten elements and the volume stay, and nothing moves after.
TEST_F(DeckRunTest, RedistributionMovesNodesByItsLaw) {
  struct Case {
    const char* name;
    const char* line2;
    double (*law)(double);
  } cases[] = {
      {"power law, exponent 2", "P, 1, 1, 2.0, 0.0, 0.0, 0.0, 0", [](double x) { return power(x, 2.0); }},
      {"power law, exponent 1", "P, 1, 1, 1.0, 0.0, 0.0, 0.0, 0", [](double x) { return x; }},
      {"exponential law", "P, 1, 1, 0.0, 3.0, 0.0, 0.0, 0", [](double x) { return exponential(x, 3.0); }},
      {"graded law, ratio 1", "P, 1, 1, 0.0, 0.0, 1.0, 0.0, 0", [](double x) { return x; }},
  };
  // The bar's nodes as the box generator places them.
  const RunResult p = run_deck(kRoutes[1], bar(""));
  ASSERT_EQ(p.status, 0) << p.out << p.err;
  const mesh_frame::Mesh plain = mesh_frame::read((dir_ / "out").string());
  ASSERT_EQ(plain.node.size(), 44u);
  ASSERT_EQ(plain.x(11)[0], 0.1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run_deck(route, bar(command(c.line2, "0.0, 0.0, 0.0")));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      for (int frame : {0, 2}) {
        const mesh_frame::Mesh m = mesh_frame::read((dir_ / "out").string(), frame);
        ASSERT_EQ(m.error, "");
        ASSERT_EQ(m.node.size(), 44u);
        EXPECT_EQ(m.hex.size(), 10u);
        for (const auto& [id, x] : m.node) {
          const auto& x0 = plain.x(id);
          // Exact at the start; at rest afterwards (round-off of the
          // internal forces of the graded mesh aside).
          const double tolerance = frame == 0 ? 1e-16 : 1e-15;
          EXPECT_NEAR(x[0], c.law(x0[0]), tolerance) << "node " << id << " frame " << frame;
          EXPECT_NEAR(x[1], x0[1], tolerance);
          EXPECT_NEAR(x[2], x0[2], tolerance);
        }
        EXPECT_NEAR(mesh_frame::volumes(m).total, 0.1 * 0.002 * 0.002, 1e-18);
      }
      const std::string info = out_file("korvane.info");
      expect_in(info, "[ REDISTRIBUTE MESH CARTESIAN ]");
      expect_in(info, "Number of nodes             44");
    }
  }
}

// The graded law keeps its spacing uniform over the core fraction and ends
// with size_ratio times the core spacing; the end nodes stay at the bounds.
TEST_F(DeckRunTest, RedistributionGradedLawGradesTheSpacing) {
  const RunResult r = run_deck(kRoutes[1], bar(command("P, 1, 1, 0.0, 0.0, 3.0, 0.4, 0", "0.0, 0.0, 0.0")));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const mesh_frame::Mesh m = mesh_frame::read((dir_ / "out").string());
  std::vector<double> x(11);
  for (const auto& [id, p] : m.node)
    if ((id - 1) / 11 == 0) x[static_cast<size_t>((id - 1) % 11)] = p[0];
  EXPECT_EQ(x[0], 0.0);
  EXPECT_NEAR(x[10], 0.1, 1e-15);
  // Uniform core: the first four gaps (s < 0.4) equal.
  for (size_t i = 1; i < 4; ++i) EXPECT_NEAR(x[i + 1] - x[i], x[1] - x[0], 1e-9);
  // Slope ratio 3 between the end and the core: the last gap against the
  // first, as the piecewise quadratic gives it.
  const double b = 0.4, A = 1.0 / 3.0, M = 2 * (1 - b) / (1 + A - A * b * b + b * b - 2 * b);
  auto g = [&](double s) {
    return s < b ? M * A * s : M * A * b + M / (1 - b) * (A * (s - b) - 0.5 * A * (s * s - b * b) + 0.5 * (s * s - b * b) - b * (s - b));
  };
  const RunResult p = run_deck(kRoutes[1], bar(""));
  ASSERT_EQ(p.status, 0) << p.out << p.err;
  const mesh_frame::Mesh plain = mesh_frame::read((dir_ / "out").string());
  for (int i = 0; i <= 10; ++i) EXPECT_NEAR(x[static_cast<size_t>(i)], 0.1 * g(plain.x(i + 1)[0] / 0.1), 1e-17) << i;
  EXPECT_NEAR(g(1.0), 1.0, 1e-15);
  for (int i = 0; i < 10; ++i) EXPECT_GT(x[static_cast<size_t>(i + 1)], x[static_cast<size_t>(i)]);
}

// In a coordinate system turned 90 degrees about z (its x axis along the
// global y) the law along the system's x axis moves the bar along y as the
// global law moves the bar along x.
TEST_F(DeckRunTest, RedistributionWorksAlongTheAxesOfASystem) {
  const std::string system = "*COORDINATE_SYSTEM\n5, 0.0, 0.0, 0.0, 0, 0\n0.0, 1.0, 0.0, -1.0, 0.0, 0.0\n";
  const RunResult p = run_deck(kRoutes[1], bar("", true));
  ASSERT_EQ(p.status, 0) << p.out << p.err;
  const mesh_frame::Mesh plain = mesh_frame::read((dir_ / "out").string());
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r =
        run_deck(route, bar(system + command("P, 1, 1, 2.0, 0.0, 0.0, 0.0, 5", "0.0, 0.0, 0.0"), true));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const mesh_frame::Mesh m = mesh_frame::read((dir_ / "out").string());
    ASSERT_EQ(m.error, "");
    for (const auto& [id, x] : m.node) {
      const auto& x0 = plain.x(id);
      EXPECT_NEAR(x[1], power(x0[1], 2.0), 1e-17) << "node " << id;
      EXPECT_NEAR(x[0], x0[0], 1e-17);
      EXPECT_NEAR(x[2], x0[2], 1e-17);
    }
  }
}

// Each faulty value stops at its field with its message and exit status 1.
TEST_F(DeckRunTest, RedistributionRefusesFaultyCommands) {
  struct Case {
    const char* name;
    std::string commands;
    const char* message;
  } cases[] = {
      {"command ID 0", command("P, 1, 1, 2.0, 0.0, 0.0, 0.0, 0", "0, 0, 0", 0), "Invalid command ID"},
      {"command ID twice", command("P, 1, 1, 2.0, 0.0, 0.0, 0.0, 0", "0, 0, 0") + command("P, 1, 1, 2.0, 0.0, 0.0, 0.0, 0", "0, 0, 0"),
       "Multiply defined command ID"},
      {"direction 8", command("P, 1, 8, 2.0, 0.0, 0.0, 0.0, 0", "0, 0, 0"), "Invalid directions"},
      {"negative exponent", command("P, 1, 1, -2.0, 0.0, 0.0, 0.0, 0", "0, 0, 0"), "Invalid c1 and/or c2"},
      {"both laws", command("P, 1, 1, 2.0, 1.0, 0.0, 0.0, 0", "0, 0, 0"), "Invalid c1 and/or c2"},
      {"negative size ratio", command("P, 1, 1, 0.0, 0.0, -2.0, 0.0, 0", "0, 0, 0"), "Size ratio must not be negative"},
      {"uniform fraction 1", command("P, 1, 1, 0.0, 0.0, 2.0, 1.0, 0", "0, 0, 0"), "Uniform fraction must lie"},
      {"coordinate system", command("P, 1, 1, 2.0, 0.0, 0.0, 0.0, 9", "0, 0, 0"), "Invalid coordinate system ID"},
      {"part", command("P, 4, 1, 2.0, 0.0, 0.0, 0.0, 0", "0, 0, 0"), "Invalid part ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run_deck(route, bar(c.commands));
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out, c.message);
      expect_in(r.out, "REDISTRIBUTE_MESH_CARTESIAN");
    }
  }
}
