// End-to-end: the contact's damping where a node meets the other side alone.
// An elastic steel cube (10 mm, 2 x 2 x 2 hexahedra) falls corner first at
// 1 m/s onto a rigid wall of 5 mm faces, its lowest corner landing on a
// vertex of the wall's faces, on one of their edges, on the diagonal that
// splits a face into its triangles, or inside a face. The corner node stands
// for itself on each of its three faces (a quarter of the face each), so the
// damping it dissipates is the pair law's c sqrt(K) (1/4) sqrt(m A) v_n^2
// over the three of them and the contact's steps, with m the contact mass
// of the smaller triangle (a tenth of its element's mass) and A half the
// smaller face: its one-way damping energy is that to a part in a thousand
// wherever it lands, on both paths, and so is the two-way one where the
// corner lands on a vertex, an edge or inside a face of the wall: the wall's
// flat nodes under the corner leave it to the cube's corner (they pushed
// along the cube's faces as well and took 0.711 mJ on the CPU path and
// 0.389 mJ on the GPU path against the 0.286 mJ of the pair law). On the
// diagonal a point of the wall's face lies under the corner and pushes too.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"
#include "tests/support/deck_run.h"

namespace {

namespace fs = std::filesystem;

constexpr double kSide = 0.01, kGap = 1e-5, kStiffness = 3.5e13, kDamping = 1.0;

// The cube turned so that its diagonal (1, 1, 1) points up, node 1 lowest
// and kGap above the wall, at (x0, y0).
std::string cube(double x0, double y0) {
  const double d[3] = {1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)};
  const double k[3] = {d[1], -d[0], 0.0};
  const double kl = std::sqrt(k[0] * k[0] + k[1] * k[1]);
  const double u[3] = {k[0] / kl, k[1] / kl, 0.0}, c = d[2], sn = std::sqrt(1.0 - c * c);
  auto turn = [&](const double* v, double* out) {
    const double uv = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    const double uxv[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    for (int j = 0; j < 3; ++j) out[j] = v[j] * c + uxv[j] * sn + u[j] * uv * (1.0 - c);
  };
  std::ostringstream o;
  o.precision(12);
  o << "*NODE\n";
  int id = 1;
  for (int z = 0; z <= 2; ++z)
    for (int y = 0; y <= 2; ++y)
      for (int x = 0; x <= 2; ++x) {
        const double v[3] = {x * kSide / 2, y * kSide / 2, z * kSide / 2};
        double w[3];
        turn(v, w);
        o << id++ << ", " << w[0] + x0 << ", " << w[1] + y0 << ", " << w[2] + kGap << "\n";
      }
  o << "*ELEMENT_SOLID\n";
  int e = 1;
  auto n = [](int x, int y, int z) { return 1 + x + 3 * y + 9 * z; };
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        o << e++ << ", 1, " << n(x, y, z) << ", " << n(x + 1, y, z) << ", " << n(x + 1, y + 1, z) << ", "
          << n(x, y + 1, z) << ", " << n(x, y, z + 1) << ", " << n(x + 1, y, z + 1) << ", " << n(x + 1, y + 1, z + 1)
          << ", " << n(x, y + 1, z + 1) << "\n";
  return o.str();
}

std::string deck(double x0, double y0, bool one_way) {
  std::ostringstream o;
  o << "*UNIT_SYSTEM\nSI\n*TIME\n3.0e-5, 0.6\n*OUTPUT\n1.0e-5, 1.0e-8, 0, 0\n" << cube(x0, y0)
    << "*COMPONENT_BOX\n\"wall\"\n2, 2, 4, 4, 1\n-0.01, -0.01, -0.005, 0.01, 0.01, 0.0\n"
       "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*MAT_RIGID\n2, 7800.0, 210.0e9, 0.3\n"
       "*PART\n\"cube\"\n1, 1\n*PART\n\"wall\"\n2, 2\n*BC_MOTION\n\"wall\"\n1\nP, 2, 7, 7, 0, 0, 0.0, 0.0\n"
       "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -1.0\n*OUTPUT_NODE\nN, 1\n"
       "*CONTACT\n\"corner on wall\"\n1, 0, 0\nP, 1, P, 2, 0.0, "
    << kStiffness << ", 0.0, 0.0\n0, " << kDamping << ", 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, " << (one_way ? 1 : 0)
    << ", 0, 0.0, 0\n*END\n";
  return o.str();
}

class ContactDampingRun : public DeckRunTest {};

TEST_F(ContactDampingRun, ACornerLandingAloneDampsByThePairLawWhereverItLands) {
  struct Landing {
    const char* name;
    double x, y;
    bool two_way;  // the two-way contact is checked too
  } landings[] = {{"vertex", 0.0, 0.0, true},
                  {"edge", 0.0022, 0.0, true},
                  {"diagonal", 0.0025, 0.0025, false},
                  {"face", 0.0013, 0.0031, true}};
  // energy.out column of the contact damping energy; node.out's z and z
  // velocity.
  constexpr std::size_t kContactDamping = 16, kZ = 4, kVz = 10;
  // Contact mass of a triangle: a tenth of its 5 mm element's; half its face.
  const double m = 0.1 * 7800.0 * 0.005 * 0.005 * 0.005, A = 0.5 * 0.005 * 0.005;
  const double C = 3.0 * kDamping * std::sqrt(kStiffness) * 0.25 * std::sqrt(m * A);
  for (const Landing& l : landings)
    for (int path = 0; path < 2; ++path)
      for (const bool single : {true, false}) {
        if (!single && !l.two_way) continue;
        const std::string name = std::string(l.name) + (path ? "_gpu" : "_cpu") + (single ? "_one" : "_two");
        SCOPED_TRACE(name);
        fs::create_directories(dir_ / name / "out");
        std::ofstream(dir_ / name / "deck.k") << deck(l.x, l.y, single);
        const RunResult r = run_korvane_path("-i deck.k -o out/", (dir_ / name).string(), path ? "devices=1" : nullptr);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto energy = text_series_rows(read_file_text((dir_ / name / "out" / "energy.out").string()));
        const auto node = text_series_rows(read_file_text((dir_ / name / "out" / "node.out").string()));
        ASSERT_GT(node.size(), 40u);
        double v2 = 0.0;
        int behind = 0;
        for (std::size_t k = 1; k < node.size(); ++k)
          if (node[k][kZ] < 0.0) {
            v2 += node[k][kVz] * node[k][kVz] * (node[k][0] - node[k - 1][0]);
            ++behind;
          }
        ASSERT_GT(behind, 20) << "the corner reaches the wall";
        EXPECT_NEAR(energy.back()[kContactDamping], C * v2, 1e-3 * C * v2) << "damping energy against the pair law";
      }
}

// A steel block of 2 x 2 x 2 hexahedra (40 mm, 0.5 kg) dropped flat at 1 m/s
// onto a steel plate of 10 x 10 x 1 hexahedra (20 mm faces) held at its
// bottom, penalty 1e12 Pa/m, damping 0.2: its nodes land on the plate's
// nodes, on the edges of its faces (every node of the block on one), inside
// its faces and anywhere. The impact is the same wherever they land, so is
// the energy the contact's damping takes from it (0.037 to 0.040 J of the
// 0.25 J: the damping that would pull the faces together as they part is
// left out, which takes most where the block's nodes sit on the plate's);
// the balance holds and the GPU path gives the CPU path's.
// A point on a face edge evaluated against both faces, or against neither,
// would show here.
TEST_F(ContactDampingRun, ABlockLandingFlatDampsTheSameWhereverItsNodesLand) {
  struct Landing {
    const char* name;
    double dx, dy;
  } landings[] = {{"on nodes", 0.0, 0.0}, {"on face edges", 0.0, 0.01}, {"inside faces", 0.01, 0.01},
                  {"anywhere", 0.0037, 0.0061}};
  constexpr std::size_t kKinetic = 7, kContactDamping = 16;
  double reference = 0.0;
  for (const Landing& l : landings) {
    double cpu = 0.0;
    for (int path = 0; path < 2; ++path) {
      const std::string name = std::string("flat_") + std::to_string(&l - landings) + (path ? "_gpu" : "_cpu");
      SCOPED_TRACE(std::string(l.name) + (path ? ", GPU path" : ", CPU path"));
      std::ostringstream o;
      o << "*UNIT_SYSTEM\nSI\n*TIME\n1.5e-4, 0.5\n*OUTPUT\n2.0e-6, 1.0e-6, 0, 0\n"
        << "*COMPONENT_BOX\n\"plate\"\n1, 1, 10, 10, 1, 0\n-0.1, -0.1, -0.02, 0.1, 0.1, 0.0\n"
        << "*COMPONENT_BOX\n\"block\"\n2, 2, 2, 2, 2, 0\n" << -0.02 + l.dx << ", " << -0.02 + l.dy << ", 1.0e-5, "
        << 0.02 + l.dx << ", " << 0.02 + l.dy << ", 0.04001\n"
        << "*MAT_ELASTIC\n1, 7800.0, 2.0e11, 0.3\n*PART\n1, 1\n2, 1\n"
        << "*GEOMETRY_BOX\n5\n-1.0, -1.0, -0.021, 1.0, 1.0, -0.019\n*BC_MOTION\n\"held\"\n1\nG, 5, 7, 0, 0, 0, 0.0, 0.0\n"
        << "*INITIAL_VELOCITY\nP, 2, 0.0, 0.0, -1.0\n"
        << "*CONTACT\n1, 0, 0\nP, 2, P, 1, 0.0, 1.0e12, 0.0, 0.0\n0, 0.2, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0, 0, 0.0, 0\n"
        << "*END\n";
      fs::create_directories(dir_ / name / "out");
      std::ofstream(dir_ / name / "deck.k") << o.str();
      const RunResult r = run_korvane_path("-i deck.k -o out/", (dir_ / name).string(), path ? "devices=1" : nullptr);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto energy = text_series_rows(read_file_text((dir_ / name / "out" / "energy.out").string()));
      ASSERT_GT(energy.size(), 20u);
      const double entered = energy.front()[kKinetic];
      for (const auto& row : energy) EXPECT_NEAR(row.back(), entered, 0.06 * entered) << "balance at t = " << row[0];
      const double damped = energy.back()[kContactDamping];
      EXPECT_GT(damped, 0.1 * entered) << "the damping takes a share of the impact";
      if (reference == 0.0) reference = damped;
      EXPECT_NEAR(damped, reference, 0.08 * reference) << "damping energy against the landing on the plate's nodes";
      if (path == 0) cpu = damped;
      else EXPECT_NEAR(damped, cpu, 1e-3 * cpu) << "damping energy, GPU against CPU";
    }
  }
}

}  // namespace
