// Stress, strain, plastic strain and state variables given by functions of
// the position, through the program on both deck routes: a residual stress
// that balances itself keeps the plate at rest and keeps its values, a
// strain put into a held block gives the stress of the elastic law, and the
// plastic strain and a chosen state variable reach every selected point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

// Steel of the elastic law: E, nu and the moduli the law works with.
constexpr double kE = 2.1e11, kNu = 0.3;
constexpr double kG = kE / (2.0 * (1.0 + kNu)), kK = kE / (3.0 * (1.0 - 2.0 * kNu));
const char* const kElastic = "*MAT_ELASTIC\n1, 7800.0, 2.1e11, 0.3\n";

// A box of nx x ny x nz linear hexahedra over [0, lx] x [0, ly] x [0, lz],
// node n = 1 + i + (nx + 1) (j + (ny + 1) k), all in part 1.
struct Box {
  int nx, ny, nz;
  double lx, ly, lz;
  int node(int i, int j, int k) const { return 1 + i + (nx + 1) * (j + (ny + 1) * k); }
  std::string mesh() const {
    std::ostringstream d;
    d.precision(17);
    d << "*NODE\n";
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
          d << node(i, j, k) << ", " << lx * i / nx << ", " << ly * j / ny << ", " << lz * k / nz << "\n";
    d << "*ELEMENT_SOLID\n";
    int e = 0;
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
          d << ++e << ", 1, " << node(i, j, k) << ", " << node(i + 1, j, k) << ", " << node(i + 1, j + 1, k) << ", "
            << node(i, j + 1, k) << ", " << node(i, j, k + 1) << ", " << node(i + 1, j, k + 1) << ", "
            << node(i + 1, j + 1, k + 1) << ", " << node(i, j + 1, k + 1) << "\n";
    d << "*PART\n\"plate\"\n1, 1\n";
    return d.str();
  }
  // Element centre of element e (1-based, x fastest).
  void centre(int e, double* c) const {
    const int i = (e - 1) % nx, j = ((e - 1) / nx) % ny, k = (e - 1) / (nx * ny);
    c[0] = lx * (i + 0.5) / nx, c[1] = ly * (j + 0.5) / ny, c[2] = lz * (k + 0.5) / nz;
  }
  int elements() const { return nx * ny * nz; }
};

// Every node of `nodes` held in the given directions (1 x, 2 y, 3 z) by a
// motion at zero velocity (curve 8 is zero everywhere).
std::string hold(const std::vector<int>& nodes, const std::vector<int>& directions, int first_id) {
  std::ostringstream d;
  d << "*CURVE\n8\n0.0, 0.0\n1.0, 0.0\n*SET_NODE\n" << first_id << "\n";
  for (size_t k = 0; k < nodes.size(); ++k) d << nodes[k] << (k + 1 == nodes.size() || k % 8 == 7 ? "\n" : ", ");
  d << "*BC_MOTION\n" << first_id << "\nNS, " << first_id << ", 0, 0, 0, 0, 0.0, 0.0\n";
  for (int c : directions) d << "1, " << c << ", 8, 1.0, 0\n";
  return d.str();
}

// Every element of ids 1 to n in element.out.
std::string output_elements(int n) {
  std::string d = "*OUTPUT_ELEMENT\n";
  for (int e = 1; e <= n; ++e) d += "E, " + std::to_string(e) + "\n";
  return d;
}

// Kinetic energy of a row of energy.out: rigid bodies, deformable bodies
// (physical and not), artificial contact mass, free nodes and added mass.
double kinetic(const std::vector<double>& row) {
  double k = 0.0;
  for (size_t c = 6; c <= 10 && c < row.size(); ++c) k += row[c];
  return k;
}

// element.out rows at the last time: per element the point values
// (stress 0-5, strain 6-11, volume 12, first state variable 13).
std::map<int, std::vector<std::vector<double>>> last_points(const std::string& text) {
  const auto rows = text_series_rows(text);
  std::map<int, std::vector<std::vector<double>>> out;
  if (rows.empty()) return out;
  const double t = rows.back().at(0);
  for (const auto& row : rows) {
    if (row.size() < 18 || row[0] != t) continue;
    out[static_cast<int>(row[1])].emplace_back(row.begin() + 3, row.end());
  }
  return out;
}

class InitFunctionsRun : public DeckRunTest {};

// A residual stress across a plate whose ends are held along x: +s0 in the
// outer layers and -s0 in the inner ones (no resultant force or moment),
// constant over each layer of elements, balances itself at every node. The
// plate stays at rest (kinetic energy and energy balance at round-off) and
// every point keeps its stress, on the GPU path too. The same field reached by two halves added,
// or by a larger field kept over a smaller one, is the same. With the ends
// free (the control) the plate moves at once.
TEST_F(InitFunctionsRun, SelfEquilibratedStressStaysInEquilibrium) {
  const Box box{4, 1, 4, 0.04, 0.01, 0.01};
  constexpr double s0 = 1.0e8;
  auto field = [&](double z) { return std::fabs(z - 0.005) > 0.0025 ? s0 : -s0; };
  const std::string functions =
      "*FUNCTION\n11, 0, 0, 0, 0, 0\n1.0e8 * sign(abs(z - 0.005) - 0.0025)\n"
      "*FUNCTION\n12, 0, 0, 0, 0, 0\n0.5e8 * sign(abs(z - 0.005) - 0.0025)\n"
      "*FUNCTION\n13, 0, 0, 0, 0, 0\n0.25e8 * sign(abs(z - 0.005) - 0.0025)\n"
      "*SET_PART\n3\n1\n";
  struct Case {
    const char* name;
    const char* commands;
  };
  const Case cases[] = {
      {"one part, replaced", "*INITIAL_STRESS_FUNCTION\nP, 1, 11, 0, 0, 0, 0, 0\n0\n"},
      {"two halves added", "*INITIAL_STRESS_FUNCTION\nP, 1, 12, 0, 0, 0, 0, 0\n1\n"
                           "*INITIAL_STRESS_FUNCTION\nPS, 3, 12, 0, 0, 0, 0, 0\n1\n"},
      {"larger magnitude kept", "*INITIAL_STRESS_FUNCTION\nPS, 3, 11, 0, 0, 0, 0, 0\n0\n"
                                "*INITIAL_STRESS_FUNCTION\nP, 1, 13, 0, 0, 0, 0, 0\n2\n"},
  };
  std::vector<int> ends;
  for (int k = 0; k <= box.nz; ++k)
    for (int j = 0; j <= box.ny; ++j) ends.push_back(box.node(0, j, k)), ends.push_back(box.node(box.nx, j, k));
  // The energy a stress of this size holds: s0² V / (2E).
  const double stored = s0 * s0 * box.lx * box.ly * box.lz / (2.0 * kE);
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      const std::string label = std::string(c.name) + ", " + route.label;
      std::ostringstream d;
      d << "*UNIT_SYSTEM\nSI\n*TIME\n4.0e-5\n*OUTPUT\n2.0e-6, 2.0e-6, 0, 0\n" << box.mesh() << kElastic << functions
        << c.commands << hold(ends, {1}, 20) << output_elements(box.elements()) << "*END\n";
      const RunResult r = run_deck(route, d.str());
      ASSERT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
      const auto energy = text_series_rows(out_file("energy.out"));
      ASSERT_GT(energy.size(), 10u) << label;
      double moving = 0.0, balance = 0.0;
      for (const auto& row : energy) moving = std::max(moving, kinetic(row)), balance = std::max(balance, std::fabs(row.back()));
      EXPECT_LT(moving, 1e-15 * stored) << label << ": the plate moved (largest kinetic energy " << moving << " J)";
      EXPECT_LT(balance, 1e-9 * stored) << label << ": energy balance " << balance << " J";
      const auto points = last_points(out_file("element.out"));
      ASSERT_EQ(points.size(), static_cast<size_t>(box.elements())) << label;
      for (const auto& [e, list] : points) {
        double centre[3];
        box.centre(e, centre);
        ASSERT_EQ(list.size(), 8u) << label;
        for (const auto& p : list) {
          EXPECT_NEAR(p[0], field(centre[2]), 1e-4 * s0) << label << " element " << e << ": sxx";
          for (size_t k = 1; k < 6; ++k) EXPECT_LT(std::fabs(p[k]), 1e-4 * s0) << label << " element " << e << ": component " << k;
        }
      }
    }
  // The GPU path takes the same initial stress and keeps the plate at rest.
  {
    std::ostringstream d;
    d << "*UNIT_SYSTEM\nSI\n*TIME\n4.0e-5\n*OUTPUT\n2.0e-6, 2.0e-6, 0, 0\n" << box.mesh() << kElastic << functions
      << cases[0].commands << hold(ends, {1}, 20) << output_elements(box.elements()) << "*END\n";
    write("deck.k", d.str());
    std::filesystem::remove_all(dir_ / "out");
    std::filesystem::create_directories(dir_ / "out");
    const RunResult r = run_korvane_path("-i deck.k -o out", dir_.string(), "devices=1;threads=8");
    ASSERT_EQ(r.status, 0) << "GPU path\n" << r.out << r.err;
    double moving = 0.0;
    for (const auto& row : text_series_rows(out_file("energy.out"))) moving = std::max(moving, kinetic(row));
    EXPECT_LT(moving, 1e-15 * stored) << "GPU path: the plate moved";
    const auto points = last_points(out_file("element.out"));
    ASSERT_EQ(points.size(), static_cast<size_t>(box.elements())) << "GPU path";
    for (const auto& [e, list] : points) {
      double centre[3];
      box.centre(e, centre);
      for (const auto& p : list) EXPECT_NEAR(p[0], field(centre[2]), 1e-4 * s0) << "GPU path, element " << e;
    }
  }
  // The control: freed ends are pushed by the stress and the plate moves.
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n4.0e-5\n*OUTPUT\n2.0e-6, 2.0e-6, 0, 0\n" << box.mesh() << kElastic << functions
    << cases[0].commands << "*END\n";
  const RunResult r = run_deck(kRoutes[0], d.str());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  double moving = 0.0;
  for (const auto& row : text_series_rows(out_file("energy.out"))) moving = std::max(moving, kinetic(row));
  EXPECT_GT(moving, 1e-3 * stored) << "free ends: the stress set nothing moving";
}

// A strain put into a block whose nodes are all held gives, through the
// elastic law, σ = λ tr(ε) I + 2 G ε (engineering shears: τ = G γ): a
// uniform stretch, a shear, and a stretch growing along x whose element
// means follow the function at the element centres.
TEST_F(InitFunctionsRun, InitialStrainGivesItsStressThroughTheMaterial) {
  const Box box{2, 2, 2, 0.02, 0.02, 0.02};
  std::vector<int> all;
  for (int n = 1; n <= (box.nx + 1) * (box.ny + 1) * (box.nz + 1); ++n) all.push_back(n);
  struct Case {
    const char* name;
    const char* functions;  // functions 21 (xx) and 22 (xy)
    const char* ids;        // the six function fields
    double exx0, exx1, gxy;  // εxx = exx0 + exx1 x, γxy
  };
  const Case cases[] = {
      {"uniform stretch", "*FUNCTION\n21, 0, 0, 0, 0, 0\n1.0e-3 + 0 * x\n", "21, 0, 0, 0, 0, 0", 1e-3, 0, 0},
      {"shear", "*FUNCTION\n22, 0, 0, 0, 0, 0\n2.0e-3 + 0 * y\n", "0, 0, 0, 22, 0, 0", 0, 0, 2e-3},
      {"stretch growing along x", "*FUNCTION\n21, 0, 0, 0, 0, 0\n0.1 * x\n", "21, 0, 0, 0, 0, 0", 0, 0.1, 0},
  };
  const double lambda = kK - 2.0 * kG / 3.0;
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      const std::string label = std::string(c.name) + ", " + route.label;
      std::ostringstream d;
      d << "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-6\n*OUTPUT\n1.0e-6, 1.0e-6, 0, 0\n" << box.mesh() << kElastic << c.functions
        << "*INITIAL_STRAIN_FUNCTION\n4\nP, 1, " << c.ids << "\n" << hold(all, {1, 2, 3}, 20)
        << output_elements(box.elements()) << "*END\n";
      const RunResult r = run_deck(route, d.str());
      ASSERT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
      expect_in(out_file("korvane.info"), "[ INITIAL STRAIN FUNCTION ]");
      expect_in(out_file("korvane.info"), "  COMMAND ID                  4\n");
      const auto points = last_points(out_file("element.out"));
      ASSERT_EQ(points.size(), static_cast<size_t>(box.elements())) << label;
      for (const auto& [e, list] : points) {
        double centre[3];
        box.centre(e, centre);
        const double exx = c.exx0 + c.exx1 * centre[0];
        double mean[6] = {};
        for (const auto& p : list)
          for (size_t k = 0; k < 6; ++k) mean[k] += p[k] / static_cast<double>(list.size());
        const double want[6] = {(lambda + 2.0 * kG) * exx, lambda * exx, lambda * exx, kG * c.gxy, 0.0, 0.0};
        const double scale = kE * std::max({std::fabs(exx), std::fabs(c.gxy), 1e-3});
        for (size_t k = 0; k < 6; ++k)
          EXPECT_NEAR(mean[k], want[k], 1e-4 * scale) << label << " element " << e << ": stress component " << k;
      }
    }
}

// A free block given a uniform strain or stress springs back. The elastic
// energy starts from the energy the state holds (a strain ε along x:
// (λ + 2G) ε² V / 2; a stress σ along x: σ² V / (2E)) and stays positive as
// the block turns it into motion; none of it counts as plastic work, and the
// balance starts at zero, on both deck routes and on the GPU path.
TEST_F(InitFunctionsRun, StoredEnergyOfAnInitialStateIsElasticEnergy) {
  const Box box{4, 4, 4, 0.01, 0.01, 0.01};
  const double V = box.lx * box.ly * box.lz, lambda = kK - 2.0 * kG / 3.0;
  struct Case {
    const char* name;
    const char* commands;
    double stored;
  };
  const Case cases[] = {
      {"strain", "*FUNCTION\n8, 0, 0, 0, 0, 0\n1.0e-4 + 0.0 * x\n*INITIAL_STRAIN_FUNCTION\n1\nP, 1, 8, 0, 0, 0, 0, 0\n",
       0.5 * (lambda + 2.0 * kG) * 1e-8 * V},
      {"stress", "*FUNCTION\n8, 0, 0, 0, 0, 0\n-1.0e8 + 0.0 * x\n*INITIAL_STRESS_FUNCTION\nP, 1, 8, 0, 0, 0, 0, 0\n0\n",
       1e16 * V / (2.0 * kE)},
  };
  for (const Case& c : cases)
    for (int path = 0; path < 3; ++path) {
      const std::string label = std::string(c.name) + (path < 2 ? std::string(", ") + kRoutes[path].label : ", GPU path");
      std::ostringstream d;
      d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-5\n*OUTPUT\n1.0e-5, 2.0e-7, 0, 0\n" << box.mesh() << kElastic << c.commands
        << "*END\n";
      RunResult r;
      if (path < 2) {
        r = run_deck(kRoutes[path], d.str());
      } else {
        write("deck.k", d.str());
        std::filesystem::remove_all(dir_ / "out");
        std::filesystem::create_directories(dir_ / "out");
        r = run_korvane_path("-i deck.k -o out", dir_.string(), "devices=1;threads=4");
      }
      ASSERT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
      const auto energy = text_series_rows(out_file("energy.out"));
      ASSERT_GT(energy.size(), 10u) << label;
      // energy.out writes five digits.
      EXPECT_NEAR(energy.front().at(1), c.stored, 1e-4 * c.stored) << label << ": elastic energy at the start";
      EXPECT_LT(std::fabs(energy.front().back()), 1e-9 * c.stored) << label << ": energy balance at the start";
      double lowest = c.stored, plastic = 0.0, moving = 0.0, total = 0.0;
      for (const auto& row : energy) {
        lowest = std::min(lowest, row.at(1));
        plastic = std::max(plastic, std::fabs(row.at(2)));
        moving = std::max(moving, kinetic(row));
        total = std::max(total, row.at(1) + kinetic(row));
      }
      EXPECT_GE(lowest, 0.0) << label << ": the elastic energy went negative";
      EXPECT_LT(plastic, 1e-6 * c.stored) << label << ": plastic work of an elastic block";
      EXPECT_GT(moving, 0.5 * c.stored) << label << ": the block did not spring back";
      EXPECT_LT(total, 1.3 * c.stored) << label << ": elastic and kinetic energy beyond the energy stored";
    }
}

// Plastic strain and a state variable by function: every point of the
// elements whose nodes the entity holds takes the value at its position;
// multi = 1 adds to what an earlier command set. An element with a node
// outside the entity is left as it was.
TEST_F(InitFunctionsRun, PlasticStrainAndStateVariableReachTheSelectedPoints) {
  const Box box{4, 1, 1, 0.04, 0.01, 0.01};
  // Nodes with x <= 0.03: elements 1 to 3 wholly inside, element 4 not.
  std::ostringstream set;
  set << "*SET_NODE\n30\n";
  std::vector<int> inside;
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= 1; ++j)
      for (int i = 0; i <= 3; ++i) inside.push_back(box.node(i, j, k));
  for (size_t k = 0; k < inside.size(); ++k) set << inside[k] << (k + 1 == inside.size() || k % 8 == 7 ? "\n" : ", ");
  const char* const metal =
      "*MAT_JC\n\"steel\"\n1, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n"
      "7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n";
  struct Case {
    const char* name;
    const char* material;
    const char* commands;
    double inside0, inside1;  // expected first state variable: a + b x inside
    bool plastic;             // the first state variable is the type's plastic strain
  };
  const Case cases[] = {
      {"plastic strain replaced, then added", metal,
       "*INITIAL_PLASTIC_STRAIN_FUNCTION\n1, NS, 30, 31, 0\n*INITIAL_PLASTIC_STRAIN_FUNCTION\n2, NS, 30, 32, 1\n",
       0.02, 1.0, true},
      {"state variable 1 of the elastic law", kElastic, "*INITIAL_STATE_FUNCTION\n3\nNS, 30, 1, 31\n", 0.01,
       1.0, false},
  };
  // Functions 137 and 138 give each element's means of state variable 1 and
  // of its square over its points (equal volumes here) in "sv_9.out" and
  // "sq_9.out", the element ids in order: together they tell the two values
  // of the points' two planes x = centre -/+ a from one value at all points.
  const std::string functions =
      "*FUNCTION\n31, 0, 0, 0, 0, 0\n0.01 + x\n*FUNCTION\n32, 0, 0, 0, 0, 0\n0.01 + 0 * x\n"
      "*FUNCTION\n137, 0, 0, 0, 0, 0\nhist(1)\n*OUTPUT_USER_COLLECTION\n\"sv\"\n9, 1, 1\nP, 1, 4, 137, 0\n"
      "*FUNCTION\n138, 0, 0, 0, 0, 0\nhist(1) * hist(1)\n*OUTPUT_USER_COLLECTION\n\"sq\"\n9, 1, 1\n"
      "P, 1, 4, 138, 0\n";
  const double a = 0.5 * box.lx / box.nx / std::sqrt(3.0);
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      const std::string label = std::string(c.name) + ", " + route.label;
      std::ostringstream d;
      d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6\n*OUTPUT\n1.0e-6, 1.0e-6, 0, 0\n" << box.mesh() << c.material << functions
        << set.str() << c.commands << output_elements(box.elements()) << "*END\n";
      const RunResult r = run_deck(route, d.str());
      ASSERT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
      const auto points = last_points(out_file("element.out"));
      ASSERT_EQ(points.size(), 4u) << label;
      const auto means = text_series_rows(out_file("sv_9.out")), squares = text_series_rows(out_file("sq_9.out"));
      ASSERT_FALSE(means.empty() || squares.empty()) << label;
      ASSERT_EQ(means.back().size(), 5u) << label;
      ASSERT_EQ(squares.back().size(), 5u) << label;
      for (const auto& [e, list] : points) {
        double centre[3];
        box.centre(e, centre);
        const double low = c.inside0 + c.inside1 * (centre[0] - a), high = c.inside0 + c.inside1 * (centre[0] + a);
        // The element's mean of the first state variable over its points.
        const double mean = means.back().at(static_cast<size_t>(e)), middle = e == 4 ? 0.0 : 0.5 * (low + high);
        const double square = squares.back().at(static_cast<size_t>(e));
        const double spread = e == 4 ? 0.0 : 0.5 * (low * low + high * high);
        EXPECT_NEAR(mean, middle, 5e-5 * high) << label << " element " << e << ": mean of the first state variable";
        EXPECT_NEAR(square, spread, 1e-4 * high * high)
            << label << " element " << e << ": mean of its square (centre value squared: " << middle * middle << ")";
        for (const auto& p : list) {
          // element.out's plastic strain column: the elastic law keeps none.
          if (e == 4 || !c.plastic) {
            EXPECT_EQ(p[13], 0.0) << label << " element " << e << ": plastic strain column";
            continue;
          }
          // To the five digits element.out prints.
          EXPECT_TRUE(std::fabs(p[13] - low) < 5e-5 * high || std::fabs(p[13] - high) < 5e-5 * high)
              << label << " element " << e << ": first state variable " << p[13] << ", expected " << low << " or "
              << high;
        }
      }
    }
}

// A density given by function over a JWL charge is kept relative to the
// card's density, and the detonation speed drops with it by the card's
// factor: at 0.8 of the reference density and a factor of 0.5 the front
// runs at 0.9 D, so every lighting time grows by 1/0.9 over the charge at
// its own density. The echo counts the 80 elements and their densities.
// (The explosive burns on the GPU path only.)
TEST_F(InitFunctionsRun, InitialDensityScalesTheDetonationSpeed) {
  const Box box{20, 2, 2, 0.02, 0.002, 0.002};
  const char* const tnt =
      "*MAT_EXPLOSIVE_JWL\n\"tnt\"\n1, 1630, 8.0e9, 0.3, 0, 0, 0, 0\n50.0e6, 30.0e6, 20.0, 0, 0, 0, 0, 0\n"
      "371.2e9, 3.231e9, 4.15, 0.95, 0.3, 7.0e9, 6930, 0\n0, 0, 0, 0, 0, 0.5, 0, 0\n";
  auto last_time = [](const std::string& info) {
    const size_t block = info.find("[ DETONATION ]");
    const size_t at = block == std::string::npos ? block : info.find("\n  td (last element)", block);
    return at == std::string::npos ? std::nan("") : std::stod(info.substr(at + 31, 20));
  };
  for (const Route& route : kRoutes) {
    double times[2] = {};
    for (int dense = 0; dense < 2; ++dense) {
      std::ostringstream d;
      d << "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-7, 0.6\n*OUTPUT\n1.0e-7, 1.0e-8, 0, 0\n" << box.mesh() << tnt
        << "*DETONATION\n1, 0\nP, 1, 0.0, 0.001, 0.001, 0.0, 0.0, 0.0\n0\n";
      if (dense == 1) d << "*FUNCTION\n51, 0, 0, 0, 0, 0\n1304.0 + 0.0 * x\n*INITIAL_DENSITY\n\"pressed\"\n7, P, 1, 51\n";
      d << "*END\n";
      write("deck.k", d.str());
      std::filesystem::remove_all(dir_ / "out");
      std::filesystem::create_directories(dir_ / "out");
      const RunResult r =
          run_korvane_path(std::string(route.option) + " -i deck.k -o out", dir_.string(), "devices=1;threads=1");
      ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out << r.err;
      const std::string info = out_file("korvane.info");
      times[dense] = last_time(info);
      if (dense == 1) {
        expect_in(info, "[ INITIAL DENSITY VARIATIONS ]");
        expect_in(info, "  TITLE                       pressed\n");
        expect_in(info, "  Number of elements          80\n");
        expect_in(info, "  Min density                 1304.0\n");
        expect_in(info, "  Max density                 1304.0\n");
      }
    }
    EXPECT_NEAR(times[1], times[0] / 0.9, 1e-4 * times[0]) << route.label << ": last lighting time";
  }
}

// The node-selected commands take the elements of every entity kind that
// marks nodes: a strain given through each reaches the block's element and
// gives the stress of the elastic law.
TEST_F(InitFunctionsRun, StrainReachesTheElementOfEveryEntityKind) {
  const Box box{1, 1, 1, 0.01, 0.01, 0.01};
  std::vector<int> all;
  for (int n = 1; n <= 8; ++n) all.push_back(n);
  struct Case {
    const char* sets;
    const char* entity;
  };
  const Case cases[] = {
      {"", "P, 1"},
      {"*SET_PART\n4\n1\n", "PS, 4"},
      {"*SET_NODE\n9\n1, 2, 3, 4, 5, 6, 7, 8\n", "NS, 9"},
      {"*SET_ELEMENT\n7\n1\n", "ES, 7"},
      {"", "ALL, 0"},
  };
  const double lambda = kK - 2.0 * kG / 3.0, exx = 1.0e-3;
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      const std::string label = std::string(c.entity) + ", " + route.label;
      std::ostringstream d;
      d << "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-6\n*OUTPUT\n1.0e-6, 1.0e-6, 0, 0\n" << box.mesh() << kElastic << c.sets
        << "*FUNCTION\n21, 0, 0, 0, 0, 0\n1.0e-3 + 0 * x\n*INITIAL_STRAIN_FUNCTION\n4\n" << c.entity
        << ", 21, 0, 0, 0, 0, 0\n" << hold(all, {1, 2, 3}, 20) << output_elements(1) << "*END\n";
      const RunResult r = run_deck(route, d.str());
      ASSERT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
      const auto points = last_points(out_file("element.out"));
      ASSERT_EQ(points.size(), 1u) << label;
      for (const auto& p : points.begin()->second) {
        EXPECT_NEAR(p[0], (lambda + 2.0 * kG) * exx, 1e-4 * kE * exx) << label;
        EXPECT_NEAR(p[1], lambda * exx, 1e-4 * kE * exx) << label;
      }
    }
}

// An entity that does not exist stops at the entity id with the message of
// its kind and the id; a kind the commands do not take at the entity type
// with the invalid-entity-type message and the kind's code; a function or
// state variable the model lacks at its own field.
TEST_F(InitFunctionsRun, UnknownEntitiesStopAtTheirFieldWithTheirKind) {
  const Box box{1, 1, 1, 0.01, 0.01, 0.01};
  struct Bad {
    const char* command;
    const char* data;  // the line of the entity
    const char* message;
    int field;
  };
  const Bad cases[] = {
      // The two-line commands hold the entity on line 2 from field 1 (they
      // were named one field to the right, as if the id stood before it).
      {"INITIAL_STRAIN_FUNCTION", "ES, 7, 31, 0, 0, 0, 0, 0", "Invalid element set ID (7)", 2},
      {"INITIAL_STRAIN_FUNCTION", "NS, 9, 31, 0, 0, 0, 0, 0", "Invalid node set ID (9)", 2},
      {"INITIAL_STRAIN_FUNCTION", "PS, 5, 31, 0, 0, 0, 0, 0", "Invalid part set ID (5)", 2},
      {"INITIAL_STRAIN_FUNCTION", "P, 5, 31, 0, 0, 0, 0, 0", "Invalid part ID (5)", 2},
      {"INITIAL_STRAIN_FUNCTION", "GS, 6, 31, 0, 0, 0, 0, 0", "Invalid geometry set ID (6)", 2},
      {"INITIAL_STRAIN_FUNCTION", "SPH, 1, 31, 0, 0, 0, 0, 0", "Invalid entity type (-9)", 1},
      {"INITIAL_STRAIN_FUNCTION", "FS, 1, 31, 0, 0, 0, 0, 0", "Invalid entity type (3)", 1},
      {"INITIAL_STRAIN_FUNCTION", "P, 1, 31, 0, 0, 0, 0, 98", "Invalid function ID (98)", 8},
      {"INITIAL_STATE_FUNCTION", "ES, 7, 1, 31", "Invalid element set ID (7)", 2},
      {"INITIAL_STATE_FUNCTION", "P, 1, 1, 98", "Invalid function ID (98)", 4},
      {"INITIAL_STATE_FUNCTION", "P, 1, 999, 31", "State variable number outside the material's state variables", 3},
      {"INITIAL_PLASTIC_STRAIN_FUNCTION", "1, NS, 9, 31, 0", "Invalid node set ID (9)", 3},
      {"INITIAL_PLASTIC_STRAIN_FUNCTION", "1, CFD, 1, 31, 0", "Invalid entity type (-10)", 2},
  };
  for (const Route& route : kRoutes)
    for (const Bad& b : cases) {
      std::ostringstream d;
      d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6\n" << box.mesh() << kElastic
        << "*FUNCTION\n31, 0, 0, 0, 0, 0\n1 + x\n*" << b.command << "\n";
      if (std::string(b.command) != "INITIAL_PLASTIC_STRAIN_FUNCTION") d << "1\n";
      const std::string before = d.str();
      d << b.data << "\n*END\n";
      const int line = static_cast<int>(std::count(before.begin(), before.end(), '\n')) + 1;
      const RunResult r = run_deck(route, d.str());
      const std::string label = std::string(b.command) + " " + b.data + ", " + route.label;
      EXPECT_EQ(r.status, 1) << label << "\n" << r.out;
      expect_in(r.out, std::string("Error in command *") + b.command + " at line " + std::to_string(line) + "," +
                           std::to_string(b.field) + " ");
      expect_in(r.out, b.message);
      EXPECT_EQ(r.out.find("Time, dt:"), std::string::npos) << label << ": no step ran";
    }
}

// References the model lacks, and a state variable the material does not
// keep, stop the run at their command before any step.
TEST_F(InitFunctionsRun, BadReferencesStopAtTheirCommand) {
  const Box box{1, 1, 1, 0.01, 0.01, 0.01};
  struct Bad {
    const char* commands;
    const char* message;
    const char* command;
  };
  const Bad cases[] = {
      {"*INITIAL_STRESS_FUNCTION\nP, 1, 0, 99, 0, 0, 0, 0\n0\n", "Invalid curve/function ID", "INITIAL_STRESS_FUNCTION"},
      {"*FUNCTION\n31, 0, 0, 0, 0, 0\n1 + x\n*INITIAL_STRESS_FUNCTION\nP, 5, 31, 0, 0, 0, 0, 0\n0\n", "Invalid part ID",
       "INITIAL_STRESS_FUNCTION"},
      {"*FUNCTION\n31, 0, 0, 0, 0, 0\n1 + x\n*INITIAL_STRESS_FUNCTION\nPS, 5, 31, 0, 0, 0, 0, 0\n0\n", "Invalid part set ID",
       "INITIAL_STRESS_FUNCTION"},
      {"*INITIAL_STRAIN_FUNCTION\n1\nP, 1, 0, 0, 0, 0, 0, 98\n", "Invalid function ID", "INITIAL_STRAIN_FUNCTION"},
      {"*INITIAL_PLASTIC_STRAIN_FUNCTION\n1, P, 1, 97, 0\n", "Invalid function ID", "INITIAL_PLASTIC_STRAIN_FUNCTION"},
      {"*FUNCTION\n31, 0, 0, 0, 0, 0\n1 + x\n*INITIAL_STATE_FUNCTION\n1\nP, 1, 999, 31\n",
       "State variable number outside the material's state variables", "INITIAL_STATE_FUNCTION"},
      {"*FUNCTION\n31, 0, 0, 0, 0, 0\n1 + x\n*INITIAL_STATE_FUNCTION\n1\nP, 5, 1, 31\n", "Invalid part ID",
       "INITIAL_STATE_FUNCTION"},
      // Particle entities have no initial-state set-up in this build.
      {"*FUNCTION\n31, 0, 0, 0, 0, 0\n1 + x\n*INITIAL_PLASTIC_STRAIN_FUNCTION\n1, DP, 1, 31, 0\n",
       "not available in this build", "INITIAL_PLASTIC_STRAIN_FUNCTION"},
      {"*INITIAL_STRESS_FUNCTION\nDP, 1, 0, 0, 0, 0, 0, 0\n0\n", "not available in this build",
       "INITIAL_STRESS_FUNCTION"},
  };
  for (const Route& route : kRoutes)
    for (const Bad& b : cases) {
      std::ostringstream d;
      d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6\n" << box.mesh() << kElastic << b.commands << "*END\n";
      const RunResult r = run_deck(route, d.str());
      EXPECT_EQ(r.status, 1) << route.label << " " << b.command << "\n" << r.out;
      expect_in(r.out, b.message);
      expect_in(r.out, std::string("Error in command *") + b.command);
      EXPECT_EQ(r.out.find("Time, dt:"), std::string::npos) << b.command << ": no step ran";
    }
}

}  // namespace
