// The plastic strain column of element.out, through the program on both
// deck routes and on the CPU and GPU paths: it shows the variable the
// material type keeps its plastic strain in, so an elastic material shows 0
// whatever else its points keep, and a metal shows its plastic strain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

// Elastic steel with a viscous stress on the filtered strain rate: the
// points keep that rate (six state variables) and no plastic strain.
const char* const kViscousElastic = "*MAT_ELASTIC\n1, 7800.0, 2.1e11, 0.3\n0, 0, 2.0e4, 1.0e-6, 0, 0\n";

// Columns of an element.out row.
constexpr size_t kStrainXX = 9, kPlastic = 16;

// Every element of ids 1 to n in element.out, and the element means of
// state variable 1 at the text-series times in "sv_9.out".
std::string outputs(int n) {
  std::string d = "*OUTPUT_ELEMENT\n";
  for (int e = 1; e <= n; ++e) d += "E, " + std::to_string(e) + "\n";
  d += "*FUNCTION\n137, 0, 0, 0, 0, 0\nhist(1)\n*OUTPUT_USER_COLLECTION\n\"sv\"\n9, 1, 1\nP, 1, 4, 137, 0\n";
  return d;
}

// A free square plate of n x n cells of side h, two triangles per cell,
// 5 mm thick; node 1 (a corner) is struck obliquely.
std::string triangle_plate(int n, double h) {
  std::ostringstream d;
  auto node = [&](int i, int j) { return 1 + i + (n + 1) * j; };
  d << "*NODE\n";
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) d << node(i, j) << ", " << h * i << ", " << h * j << ", 0\n";
  d << "*ELEMENT_SHELL\n";
  int e = 0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      d << ++e << ", 1, " << node(i, j) << ", " << node(i + 1, j) << ", " << node(i + 1, j + 1) << ", "
        << node(i + 1, j + 1) << "\n";
      d << ++e << ", 1, " << node(i, j) << ", " << node(i + 1, j + 1) << ", " << node(i, j + 1) << ", "
        << node(i, j + 1) << "\n";
    }
  d << "*PART\n\"plate\"\n1, 1, 0, 0.005\n" << outputs(e);
  return d.str();
}

// A free block of n x n x n hexahedra of side h; node 1 (a corner) is struck
// obliquely.
std::string hexahedron_block(int n, double h) {
  std::ostringstream d;
  auto node = [&](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
  d << "*NODE\n";
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) d << node(i, j, k) << ", " << h * i << ", " << h * j << ", " << h * k << "\n";
  d << "*ELEMENT_SOLID\n";
  int e = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        d << ++e << ", 1, " << node(i, j, k) << ", " << node(i + 1, j, k) << ", " << node(i + 1, j + 1, k) << ", "
          << node(i, j + 1, k) << ", " << node(i, j, k + 1) << ", " << node(i + 1, j, k + 1) << ", "
          << node(i + 1, j + 1, k + 1) << ", " << node(i, j + 1, k + 1) << "\n";
  d << "*PART\n\"block\"\n1, 1\n" << outputs(e);
  return d.str();
}

struct Path {
  const char* options;
  const char* label;
};
constexpr Path kPaths[] = {{"", "CPU path"}, {"--gpu 0", "GPU path"}};

class ElementSeriesPlasticRun : public DeckRunTest {};

// A viscous elastic plate of triangles and block of hexahedra, struck at a
// corner, ring: their points keep strain rates of either sign in state
// variables 1 to 6, and the plastic strain column stays 0 at every point
// and time.
TEST_F(ElementSeriesPlasticRun, ViscousElasticPointsShowNoPlasticStrain) {
  struct Case {
    const char* name;
    std::string mesh;
    bool collected;  // the collection reads the points' state variables (solids)
  };
  const Case cases[] = {{"plate of triangles", triangle_plate(4, 0.025), false},
                        {"block of hexahedra", hexahedron_block(2, 0.01), true}};
  for (const Route& route : kRoutes)
    for (const Path& path : kPaths)
      for (const Case& c : cases) {
        const std::string label = std::string(c.name) + ", " + route.label + ", " + path.label;
        std::ostringstream d;
        d << "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-5\n*OUTPUT\n2.0e-5, 1.0e-6, 0, 0\n"
          << c.mesh << kViscousElastic << "*INITIAL_VELOCITY\nN, 1, 10.0, 5.0, 20.0\n*END\n";
        const RunResult r = run_deck(route, d.str(), "", path.options);
        ASSERT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
        const auto rows = text_series_rows(out_file("element.out"));
        ASSERT_GT(rows.size(), 100u) << label;
        double strain = 0.0;
        for (const auto& row : rows) {
          ASSERT_GT(row.size(), kPlastic) << label;
          strain = std::max(strain, std::fabs(row[kStrainXX]));
          EXPECT_EQ(row[kPlastic], 0.0) << label << ": element " << row[1] << " point " << row[2] << " at t = "
                                        << row[0] << " shows a plastic strain";
        }
        EXPECT_GT(strain, 1e-6) << label << ": the model did not ring";
        // The points do keep a rate in state variable 1, of either sign.
        if (!c.collected) continue;
        double low = 0.0, high = 0.0;
        for (const auto& row : text_series_rows(out_file("sv_9.out")))
          for (size_t k = 1; k < row.size(); ++k) low = std::min(low, row[k]), high = std::max(high, row[k]);
        EXPECT_LT(low, -1.0) << label << ": state variable 1 never negative";
        EXPECT_GT(high, 1.0) << label << ": state variable 1 never positive";
      }
}

// A Johnson-Cook cube pulled past yield in uniaxial strain (the face x = 0
// held along x, x = 1 pulled at 10 m/s, every node held in y and z) has the
// same plastic strain at its eight points: element.out shows it at each,
// and it is the point's first state variable, where the type keeps it.
TEST_F(ElementSeriesPlasticRun, MetalPointsShowTheirPlasticStrain) {
  const std::string deck =
      "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-3\n*OUTPUT\n2.0e-3, 1.0e-4, 0, 0\n*NODE\n"
      "1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n5, 0, 0, 1\n6, 1, 0, 1\n7, 1, 1, 1\n8, 0, 1, 1\n"
      "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*PART\n\"cube\"\n1, 1\n"
      "*MAT_JC\n\"steel\"\n1, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n"
      "7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"
      "*CURVE\n8\n0.0, 0.0\n1.0, 0.0\n*CURVE\n9\n0.0, 10.0\n1.0, 10.0\n"
      "*SET_NODE\n10\n1, 4, 5, 8\n*SET_NODE\n20\n2, 3, 6, 7\n*SET_NODE\n30\n1, 2, 3, 4, 5, 6, 7, 8\n"
      "*BC_MOTION\n1\nNS, 10, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 8, 1.0, 0\n"
      "*BC_MOTION\n2\nNS, 20, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 9, 1.0, 0\n"
      "*BC_MOTION\n3\nNS, 30, 0, 0, 0, 0, 0.0, 0.0\n1, 2, 8, 1.0, 0\n1, 3, 8, 1.0, 0\n" +
      outputs(1) + "*END\n";
  for (const Route& route : kRoutes)
    for (const Path& path : kPaths) {
      const std::string label = std::string(route.label) + ", " + path.label;
      const RunResult r = run_deck(route, deck, "", path.options);
      ASSERT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
      const auto rows = text_series_rows(out_file("element.out"));
      const auto means = text_series_rows(out_file("sv_9.out"));
      ASSERT_FALSE(rows.empty() || means.empty()) << label;
      ASSERT_GE(means.back().size(), 2u) << label;
      // The last samples of both (the collection stamps its last one with the
      // end time, element.out with the time of the step before it).
      const double t = rows.back()[0], first = means.back()[1];
      ASSERT_GT(first, 5e-3) << label << ": the cube did not yield";
      int points = 0;
      for (const auto& row : rows) {
        if (row.size() <= kPlastic || row[0] != t) continue;
        ++points;
        EXPECT_NEAR(row[kPlastic], first, 5e-5 * first) << label << ": point " << row[2];
      }
      EXPECT_EQ(points, 8) << label << ": points written at t = " << t;
    }
}

}  // namespace
