// Material axes given by deck commands, through the program: one orthotropic
// hexahedron whose axes are turned 30 degrees about z is strained
// homogeneously (every node prescribed) into the strain that a stress along
// its local axes gives through the rotated compliance; the stress it then
// carries, read back from element.out, must be that stress, and the rotated
// compliance applied to it must give back the imposed strain.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSide = 0.01;     // cube edge [m]
constexpr double kEnd = 1.0e-4;    // run time [s]
constexpr double kStress = 1.0e7;  // local stress magnitude [Pa]: strains up to 1e-3

// Tensor order xx, yy, zz, xy, yz, zx (tensor shears).
using Tensor = std::array<double, 6>;

double sym(const Tensor& t, int i, int j) {
  static constexpr int idx[3][3] = {{0, 3, 5}, {3, 1, 4}, {5, 4, 2}};
  return t[static_cast<size_t>(idx[i][j])];
}

// Q T Q^T with q the rows of the local axes (into local), or Q^T T Q.
Tensor turn(const Tensor& t, const double q[3][3], bool into) {
  auto Q = [&](int r, int c) { return into ? q[r][c] : q[c][r]; };
  double m[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) s += Q(i, k) * sym(t, k, l) * Q(j, l);
      m[i][j] = s;
    }
  return {m[0][0], m[1][1], m[2][2], m[0][1], m[1][2], m[2][0]};
}

// Local compliance of an orthotropic solid: normal block and the three shear
// moduli (12, 23, 31).
struct Compliance {
  double s[3][3];
  double g12, g23, g31;
  Tensor strain(const Tensor& sigma) const {
    Tensor e{};
    for (int i = 0; i < 3; ++i) e[static_cast<size_t>(i)] = s[i][0] * sigma[0] + s[i][1] * sigma[1] + s[i][2] * sigma[2];
    e[3] = sigma[3] / (2.0 * g12);
    e[4] = sigma[4] / (2.0 * g23);
    e[5] = sigma[5] / (2.0 * g31);
    return e;
  }
};

// Type 9: transversely isotropic about local axis 1.
Compliance type9() {
  const double e1 = 1.4e11, e2 = 1.0e10, g12 = 5.0e9, nu12 = 0.3, nu23 = 0.4;
  return {{{1 / e1, -nu12 / e1, -nu12 / e1}, {-nu12 / e1, 1 / e2, -nu23 / e2}, {-nu12 / e1, -nu23 / e2, 1 / e2}},
          g12, e2 / (2 * (1 + nu23)), g12};
}

// Type 26: orthotropic (E3 and nu13 of their own, shear 31 of its own).
Compliance type26() {
  const double e1 = 1.4e11, e2 = 1.0e10, e3 = 9.0e9, g12 = 5.0e9, g13 = 4.5e9, nu12 = 0.3, nu13 = 0.28, nu23 = 0.4;
  return {{{1 / e1, -nu12 / e1, -nu13 / e1}, {-nu12 / e1, 1 / e2, -nu23 / e2}, {-nu13 / e1, -nu23 / e2, 1 / e3}},
          g12, e2 / (2 * (1 + nu23)), g13};
}

const char* const kType9Card =
    "*MAT_ORTHOTROPIC\n\"carbon epoxy\"\n1, 1600, 1.4e11, 1.0e10, 5.0e9, 0.3, 0.4, 0\n"
    "0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n";
const char* const kType26Card =
    "*MAT_MULTILAYER_ORTHOTROPIC\n\"carbon epoxy\"\n1, 1600, 1.4e11, 1.0e10, 5.0e9, 0.3, 0, 0\n"
    "9.0e9, 4.5e9, 4.0e9, 0.28, 0.4, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n";

// Axes 30 degrees about z: given by both directions, or by the first as
// functions of position with the normal taken from the block's faces.
const char* const kVectorBoth =
    "*INITIAL_MATERIAL_DIRECTION_VECTOR\n1, P, 1\n0.8660254037844386, 0.5, 0.0, -0.5, 0.8660254037844386, 0.0\n";
const char* const kVectorFunctions =
    "*FUNCTION\n11, 0, 0, 0, 0, 0\n0.8660254037844386 + 0.0 * x\n"
    "*FUNCTION\n12, 0, 0, 0, 0, 0\n0.5 + 0.0 * y\n"
    "*INITIAL_MATERIAL_DIRECTION_VECTOR\n\"from functions\"\n1, P, 1\nfcn(11), fcn(12), 0.0, 0.0, 0.0, 0.0\n";

// Axes about x, wrapped from the larger top face of a frustum (its normal
// +z): the first direction x turned 30 degrees towards z x x = y.
const char* const kWrap = "*INITIAL_MATERIAL_DIRECTION_WRAP\n1, P, 1\n0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 30.0\n";
// Axes along a path at 30 degrees in the xy plane, normal from the faces.
const char* const kPath =
    "*PATH\n5\n0.0, 0.0, 0.005\n0.0866025403784439, 0.05, 0.005\n*INITIAL_MATERIAL_DIRECTION_PATH\n1, P, 1, 5\n";

// The same axes given at every corner node.
const char* const kNodes =
    "*INITIAL_MATERIAL_DIRECTION\n"
    "1, 0.8660254037844386, 0.5, 0.0, -0.5, 0.8660254037844386, 0.0\n"
    "2, 0.8660254037844386, 0.5, 0.0, -0.5, 0.8660254037844386, 0.0\n"
    "3, 0.8660254037844386, 0.5, 0.0, -0.5, 0.8660254037844386, 0.0\n"
    "4, 0.8660254037844386, 0.5, 0.0, -0.5, 0.8660254037844386, 0.0\n"
    "*INITIAL_STATE_TEXTURE\n"
    "5, 0.8660254037844386, 0.5, 0.0, -0.5, 0.8660254037844386, 0.0\n"
    "6, 0.8660254037844386, 0.5, 0.0, -0.5, 0.8660254037844386, 0.0\n"
    "7, 0.8660254037844386, 0.5, 0.0, -0.5, 0.8660254037844386, 0.0\n"
    "8, 0.8660254037844386, 0.5, 0.0, -0.5, 0.8660254037844386, 0.0\n";
// ... and once more for a node the model does not hold: that record is
// passed over with a warning, the others set the axes.
const std::string kNodesAndOneUnknown =
    std::string(kNodes) + "99, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0\n";

struct Case {
  const char* name;
  const char* card;
  Compliance (*compliance)();
  const char* directions;
  Tensor local;  // stress in the local axes, in units of kStress
  bool frustum = false;  // a hexahedron with a 12 mm top over a 10 mm base, 2 mm high
};

const Case kCases[] = {
    {"type 9 along axis 1", kType9Card, type9, kVectorBoth, {1, 0, 0, 0, 0, 0}},
    {"type 9 along axis 2", kType9Card, type9, kVectorBoth, {0, 1, 0, 0, 0, 0}},
    {"type 9 shear 12", kType9Card, type9, kVectorBoth, {0, 0, 0, 0.2, 0, 0}},
    {"type 9 axes from functions and faces", kType9Card, type9, kVectorFunctions, {0.5, 1, 0, 0.1, 0, 0}},
    {"type 26 along axis 1", kType26Card, type26, kVectorBoth, {1, 0, 0, 0, 0, 0}},
    {"type 26 along axis 2 and shear", kType26Card, type26, kVectorBoth, {0, 1, 0, 0.2, 0, 0}},
    {"type 9 wrapped about x", kType9Card, type9, kWrap, {1, 0.5, 0, 0.2, 0, 0}, true},
    {"type 26 wrapped about x", kType26Card, type26, kWrap, {0.5, 1, 0, 0.2, 0, 0}, true},
    {"type 9 along a path", kType9Card, type9, kPath, {1, 0.5, 0, 0.2, 0, 0}},
    {"type 9 axes per node", kType9Card, type9, kNodes, {1, 0.5, 0, 0.2, 0, 0}},
    {"type 26 axes per node", kType26Card, type26, kNodes, {0.5, 1, 0, 0.2, 0, 0}},
    {"type 9 axes per node and a node the model lacks", kType9Card, type9, kNodesAndOneUnknown.c_str(),
     {1, 0.5, 0, 0.2, 0, 0}},
};

// The deck: the cube with every node moving at the velocity that reaches the
// strain at the end time.
std::string deck(const Case& c, const Tensor& strain) {
  std::ostringstream d;
  d.precision(17);
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << kEnd << "\n*OUTPUT\n" << kEnd / 10 << ", " << kEnd / 10 << ", 0, 0\n*NODE\n";
  const int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  double x[8][3];
  for (int n = 0; n < 8; ++n)
    for (int i = 0; i < 3; ++i) {
      x[n][i] = corner[n][i] * kSide;
      if (c.frustum) x[n][i] = i == 2 ? corner[n][2] * 0.002 : corner[n][2] == 1 ? corner[n][i] * 0.012 : 0.001 + x[n][i];
    }
  for (int n = 0; n < 8; ++n) d << n + 1 << ", " << x[n][0] << ", " << x[n][1] << ", " << x[n][2] << "\n";
  d << "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*PART\n\"block\"\n1, 1\n" << c.card << c.directions;
  d << "*CURVE\n7\n0.0, 1.0\n1.0, 1.0\n";
  // A component at rest follows the zero curve 8: a scale factor of 0 reads
  // as 1.
  d << "*CURVE\n8\n0.0, 0.0\n1.0, 0.0\n";
  for (int n = 0; n < 8; ++n) {
    d << "*BC_MOTION\n" << n + 1 << "\nN, " << n + 1 << ", 0, 0, 0, 0, 0.0, 0.0\n";
    for (int i = 0; i < 3; ++i) {
      double v = 0.0;
      for (int j = 0; j < 3; ++j) v += sym(strain, i, j) * x[n][j] / kEnd;
      if (v != 0.0) d << "1, " << i + 1 << ", 7, " << v << ", 0\n";
      else d << "1, " << i + 1 << ", 8, 1.0, 0\n";
    }
  }
  d << "*OUTPUT_ELEMENT\nE, 1\n*END\n";
  return d.str();
}

// Stress of the last row of element.out (integration point 1).
bool last_stress(const std::string& text, Tensor& s) {
  std::istringstream in(text);
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.size() < 33 + 6 * 13) continue;
    if (std::stoi(line.substr(23, 10)) != 1) continue;
    for (size_t k = 0; k < 6; ++k) s[k] = std::stod(line.substr(33 + 13 * k, 13));
    found = true;
  }
  return found;
}

class MaterialDirectionRun : public DeckRunTest {
 protected:
  // Runs the case on the route (GPU path when emulation is given) and checks
  // the stress and the strain its compliance gives.
  void check(const Case& c, const Route& route, const char* emulation) {
    const double a = 30.0 * kPi / 180.0;
    const double q[3][3] = {{std::cos(a), std::sin(a), 0}, {-std::sin(a), std::cos(a), 0}, {0, 0, 1}};
    const Compliance s = c.compliance();
    Tensor local = c.local;
    for (double& v : local) v *= kStress;
    const Tensor sigma = turn(local, q, false);
    const Tensor strain = turn(s.strain(local), q, false);
    const std::string label = std::string(c.name) + ", " + route.label + (emulation ? ", GPU path" : "");
    const std::string text = deck(c, strain);
    write("deck.k", text);
    std::filesystem::remove_all(dir_ / "out");
    std::filesystem::create_directories(dir_ / "out");
    const RunResult r = run_korvane_path(std::string(route.option) + " -i deck.k -o out", dir_.string(), emulation);
    ASSERT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
    Tensor got{};
    ASSERT_TRUE(last_stress(out_file("element.out"), got)) << label << out_file("element.out");
    const Tensor back = turn(s.strain(turn(got, q, true)), q, false);
    double smax = 0.0, emax = 0.0;
    for (size_t k = 0; k < 6; ++k) smax = std::max(smax, std::fabs(sigma[k])), emax = std::max(emax, std::fabs(strain[k]));
    for (size_t k = 0; k < 6; ++k) {
      EXPECT_NEAR(got[k], sigma[k], 0.005 * smax) << label << ": stress component " << k;
      EXPECT_NEAR(back[k], strain[k], 0.005 * emax) << label << ": strain component " << k;
    }
    const std::string info = out_file("korvane.info");
    expect_in(info, "[ INITIAL MATERIAL DIRECTION ]");
    const bool nodes = c.directions == kNodes || c.directions == kNodesAndOneUnknown.c_str();
    expect_in(info, c.directions == kWrap   ? "  Direction type              wrap\n"
                    : c.directions == kPath  ? "  Direction type              path\n"
                    : nodes                  ? "  Direction type              node values\n"
                                             : "  Direction type              vector\n");
    if (c.directions == kNodesAndOneUnknown.c_str())
      expect_in(out_file("korvane.err"), "#W#INITIAL_STATE_TEXTURE#deck.k#" +
                                             std::to_string(deck_line_of(text, "99, 0.0, 0.0, 1.0")) +
                                             ",1#Invalid node ID (99)#");
  }
};

TEST_F(MaterialDirectionRun, TurnedAxesGiveTheRotatedCompliance) {
  for (const Case& c : kCases)
    for (const Route& route : kRoutes) check(c, route, nullptr);
}

TEST_F(MaterialDirectionRun, TurnedAxesGiveTheRotatedComplianceOnTheGpuPath) {
  for (const Case& c : kCases) check(c, kRoutes[0], "devices=1;threads=8");
}

// A block of 3 x 3 x 2 hexahedra whose nodes all move with the homogeneous
// velocity of the strain: every element carries the rotated stress, with
// the axes from functions and the normal from the block's top and bottom
// faces (type 26), or per node at every node of the block (type 9), on both
// paths.
TEST_F(MaterialDirectionRun, TurnedAxesGiveTheRotatedComplianceInEveryElementOfABlock) {
  const double a = 30.0 * kPi / 180.0;
  const double q[3][3] = {{std::cos(a), std::sin(a), 0}, {-std::sin(a), std::cos(a), 0}, {0, 0, 1}};
  const int nx = 3, ny = 3, nz = 2;
  auto id = [&](int i, int j, int k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); };
  for (int variant = 0; variant < 2; ++variant) {
    const Compliance s = variant == 0 ? type26() : type9();
    Tensor local = variant == 0 ? Tensor{0.5, 1, 0, 0.2, 0, 0} : Tensor{1, 0.5, 0, 0.2, 0, 0};
    for (double& v : local) v *= kStress;
    const Tensor sigma = turn(local, q, false), strain = turn(s.strain(local), q, false);
    std::ostringstream d;
    d.precision(17);
    d << "*UNIT_SYSTEM\nSI\n*TIME\n" << kEnd << "\n*OUTPUT\n" << kEnd / 10 << ", " << kEnd / 10 << ", 0, 0\n*NODE\n";
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) d << id(i, j, k) << ", " << i * kSide << ", " << j * kSide << ", " << k * kSide << "\n";
    d << "*ELEMENT_SOLID\n";
    int e = 0;
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
          d << ++e << ", 1, " << id(i, j, k) << ", " << id(i + 1, j, k) << ", " << id(i + 1, j + 1, k) << ", "
            << id(i, j + 1, k) << ", " << id(i, j, k + 1) << ", " << id(i + 1, j, k + 1) << ", " << id(i + 1, j + 1, k + 1)
            << ", " << id(i, j + 1, k + 1) << "\n";
    d << "*PART\n\"block\"\n1, 1\n" << (variant == 0 ? kType26Card : kType9Card);
    if (variant == 0) {
      d << kVectorFunctions;
    } else {
      d << "*INITIAL_MATERIAL_DIRECTION\n";
      for (int n = 1; n <= id(nx, ny, nz); ++n) d << n << ", 0.8660254037844386, 0.5, 0.0, -0.5, 0.8660254037844386, 0.0\n";
    }
    d << "*CURVE\n7\n0.0, 1.0\n1.0, 1.0\n*CURVE\n8\n0.0, 0.0\n1.0, 0.0\n";
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
          const double x[3] = {i * kSide, j * kSide, k * kSide};
          d << "*BC_MOTION\n" << id(i, j, k) << "\nN, " << id(i, j, k) << ", 0, 0, 0, 0, 0.0, 0.0\n";
          for (int c = 0; c < 3; ++c) {
            double v = 0.0;
            for (int m = 0; m < 3; ++m) v += sym(strain, c, m) * x[m] / kEnd;
            if (v != 0.0) d << "1, " << c + 1 << ", 7, " << v << ", 0\n";
            else d << "1, " << c + 1 << ", 8, 1.0, 0\n";
          }
        }
    d << "*OUTPUT_ELEMENT\n";
    for (int k = 1; k <= nx * ny * nz; ++k) d << "E, " << k << "\n";
    d << "*END\n";
    write("deck.k", d.str());
    for (const char* emulation : {static_cast<const char*>(nullptr), "devices=1;threads=8"}) {
      const std::string label = std::string(variant == 0 ? "type 26, normal from the faces" : "type 9, axes per node") +
                                (emulation ? ", GPU path" : "");
      std::filesystem::remove_all(dir_ / "out");
      std::filesystem::create_directories(dir_ / "out");
      const RunResult r = run_korvane_path(std::string(kRoutes[variant].option) + " -i deck.k -o out", dir_.string(), emulation);
      ASSERT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
      // The last row of every element, first integration point, taken to
      // the end time.
      std::map<int, Tensor> last;
      std::istringstream in(out_file("element.out"));
      for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line.size() < 33 + 6 * 13 || std::stoi(line.substr(23, 10)) != 1) continue;
        Tensor t{};
        for (size_t k = 0; k < 6; ++k) t[k] = std::stod(line.substr(33 + 13 * k, 13));
        // The strain grows linearly in time: the stress of the row's time.
        const double share = std::stod(line.substr(0, 13)) / kEnd;
        for (double& v : t) v /= share;
        last[std::stoi(line.substr(13, 10))] = t;
      }
      ASSERT_EQ(last.size(), static_cast<size_t>(nx * ny * nz)) << label;
      double smax = 0.0;
      for (double v : sigma) smax = std::max(smax, std::fabs(v));
      for (const auto& [element, got] : last)
        for (size_t k = 0; k < 6; ++k)
          EXPECT_NEAR(got[k], sigma[k], 0.005 * smax) << label << ": element " << element << ", stress component " << k;
    }
  }
}

}  // namespace

namespace {

// Commands that name what the model lacks stop at their field on both routes.
TEST_F(MaterialDirectionRun, UndefinedReferencesStopAtTheirField) {
  struct Bad {
    const char* directions;
    const char* message;
    const char* where;
  };
  const Bad cases[] = {
      {"*INITIAL_MATERIAL_DIRECTION_VECTOR\n1, P, 1\n1.0, fcn(99), 0.0, 0.0, 1.0, 0.0\n", "Invalid function ID",
       "*INITIAL_MATERIAL_DIRECTION_VECTOR"},
      {"*INITIAL_MATERIAL_DIRECTION_PATH\n1, P, 1, 9\n", "Invalid path ID", "*INITIAL_MATERIAL_DIRECTION_PATH"},
      {"*INITIAL_MATERIAL_DIRECTION_WRAP\n1, P, 7\n0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 30.0\n", "Invalid part ID (7)",
       "*INITIAL_MATERIAL_DIRECTION_WRAP"},
      // Each entity kind has its own message with the id; a kind that
      // selects no elements the invalid-entity-type message.
      {"*INITIAL_MATERIAL_DIRECTION_VECTOR\n1, ES, 7\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n", "Invalid element set ID (7)",
       "*INITIAL_MATERIAL_DIRECTION_VECTOR"},
      {"*INITIAL_MATERIAL_DIRECTION_VECTOR\n1, NS, 9\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n", "Invalid node set ID (9)",
       "*INITIAL_MATERIAL_DIRECTION_VECTOR"},
      {"*INITIAL_MATERIAL_DIRECTION_VECTOR\n1, DP, 1\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0\n", "Invalid entity type (-7)",
       "*INITIAL_MATERIAL_DIRECTION_VECTOR"},
      {"*INITIAL_MATERIAL_DIRECTION_WRAP\n1, PS, 4\n0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 30.0\n", "Invalid part set ID (4)",
       "*INITIAL_MATERIAL_DIRECTION_WRAP"},
  };
  for (const Bad& b : cases)
    for (const Route& route : kRoutes) {
      Case c = kCases[0];
      c.directions = b.directions;
      const RunResult r = run_deck(route, deck(c, Tensor{}));
      EXPECT_EQ(r.status, 1) << route.label << r.out;
      expect_in(r.out, b.message);
      expect_in(r.out, std::string("Error in command ") + b.where);
      EXPECT_EQ(r.out.find("Time, dt:"), std::string::npos) << "no step ran";
    }
}

}  // namespace

namespace {

// The last field of the direction line asks for the listing: each element
// given its axes there writes its user id and its first two axes to
// material_direction.out, for the vector and the wrapped forms alike, on
// both routes (a full line of the catalogue, no count mismatch). Field 7 of
// the vector form is read by nothing and must stay 0; the switch is 0 or 1.
TEST_F(MaterialDirectionRun, ListingSwitchWritesTheAxesOfEachElement) {
  const std::string listed = "       1   0.86603   0.50000   0.00000  -0.50000   0.86603   0.00000\n";
  struct Listing {
    size_t base;  // the case whose mesh and material are used
    const char* directions;
  };
  const Listing listings[] = {
      {0, "*INITIAL_MATERIAL_DIRECTION_VECTOR\n1, P, 1\n0.8660254037844386, 0.5, 0.0, -0.5, 0.8660254037844386, 0.0, "
          "0.0, 1\n"},
      {6, "*INITIAL_MATERIAL_DIRECTION_WRAP\n1, P, 1\n0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 30.0, 1\n"},
  };
  struct Bad {
    const char* directions;
    const char* message;
  };
  const Bad bad[] = {
      {"*INITIAL_MATERIAL_DIRECTION_VECTOR\n1, P, 1\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 2\n",
       "field 8 (listing) = 2; allowed: {0, 1}"},
      {"*INITIAL_MATERIAL_DIRECTION_WRAP\n1, P, 1\n0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 30.0, 0.5\n",
       "field 8 (listing) = 0.5; allowed: {0, 1}"},
  };
  for (const Route& route : kRoutes) {
    for (const Listing& l : listings) {
      Case c = kCases[l.base];
      c.directions = l.directions;
      const RunResult r = run_deck(route, deck(c, Tensor{}));
      ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out << r.err;
      EXPECT_EQ((r.out + r.err).find("mismatch"), std::string::npos) << route.label << "\n" << r.out << r.err;
      EXPECT_EQ(out_file("material_direction.out"), listed) << route.label << ": " << l.directions;
    }
    // Without the switch no listing is written.
    const RunResult quiet = run_deck(route, deck(kCases[0], Tensor{}));
    ASSERT_EQ(quiet.status, 0) << route.label;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "material_direction.out")) << route.label;
    for (const Bad& b : bad) {
      Case c = kCases[0];
      c.directions = b.directions;
      const RunResult r = run_deck(route, deck(c, Tensor{}));
      EXPECT_EQ(r.status, 1) << route.label << "\n" << r.out;
      expect_in(r.out + r.err, b.message);
      expect_in(r.out + r.err, "*INITIAL_MATERIAL_DIRECTION_");
    }
    // Field 7 of the vector form is read by nothing: a value there has no
    // effect and is named with a warning at it.
    Case c = kCases[0];
    c.directions = "*INITIAL_MATERIAL_DIRECTION_VECTOR\n1, P, 1\n1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 5.0, 0\n";
    const std::string text = deck(c, Tensor{});
    expect_unused_field_taken(run_deck(route, text), deck_line_of(text, "1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 5.0"), 7);
  }
}

}  // namespace
