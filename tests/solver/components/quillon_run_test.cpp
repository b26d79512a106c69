// QUILLON through the program on both deck routes: a part's solid elements
// turned into lattice particles, one at the centre of each cell the part
// reaches, written as plist_1.bin into the output folder; faulty commands.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"

namespace fs = std::filesystem;

namespace {

using particle_files::records_of;
using particle_files::values_of;

// A cube [a, a + L]^3 of n^3 hexahedra, or of 6 n^3 tetrahedra (each
// hexahedron cut along its diagonal from node 1 to node 7), in part 1.
std::string cube(int n, double a, double L, bool tetrahedra) {
  std::ostringstream d;
  d.precision(17);
  auto id = [n](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
  d << "*NODE\n";
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) d << id(i, j, k) << ", " << a + L * i / n << ", " << a + L * j / n << ", " << a + L * k / n << "\n";
  d << (tetrahedra ? "*ELEMENT_LTET\n" : "*ELEMENT_SOLID\n");
  int e = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int c[8] = {id(i, j, k),         id(i + 1, j, k),         id(i + 1, j + 1, k),     id(i, j + 1, k),
                          id(i, j, k + 1),     id(i + 1, j, k + 1),     id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)};
        if (!tetrahedra) {
          d << ++e << ", 1";
          for (int q : c) d << ", " << q;
          d << "\n";
          continue;
        }
        // Six tetrahedra around the diagonal 1-7, each positively oriented.
        const int loop[7] = {1, 2, 3, 7, 4, 5, 1};
        for (int t = 0; t < 6; ++t) d << ++e << ", 1, " << c[0] << ", " << c[loop[t]] << ", " << c[loop[t + 1]] << ", " << c[6] << "\n";
      }
  d << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"block\"\n1, 1\n";
  return d.str();
}

const char* const kHead = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n";

class QuillonRun : public DeckRunTest {};

// A unit cube of hexahedra or of tetrahedra, cells of 0.25: the 4^3 cells
// inside the cube hold one particle each, at their centres, id 1 and size
// 0.25 (the box's fifth cell on each axis is reached by no sample point,
// which stay 1 % inside the elements).
TEST_F(QuillonRun, ElementsBecomeParticlesAtTheCentresOfTheirCells) {
  for (bool tets : {false, true})
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(tets ? "tetrahedra" : "hexahedra") + ", " + route.label);
      const RunResult r = run_deck(route, std::string(kHead) + cube(tets ? 2 : 3, 0.0, 1.0, tets) + "*QUILLON\n1, 0.25\n*END\n");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      expect_in(r.out, "Number of cells: 5 5 5");
      expect_in(r.out, "Number of SPH nodes: 64");
      const std::vector<std::string> rec = records_of(read_file_text((dir_ / "out" / "plist_1.bin").string()));
      ASSERT_EQ(rec.size(), 5u);
      EXPECT_EQ(values_of<int32_t>(rec[0]).at(0), 203);
      ASSERT_EQ(values_of<int32_t>(rec[1]).at(0), 64);
      const std::vector<float> xyz = values_of<float>(rec[3]);
      std::set<std::tuple<int, int, int>> cells;
      for (size_t k = 0; k < 64; ++k) {
        int c[3];
        for (int a = 0; a < 3; ++a) {
          const double x = xyz[3 * k + a];
          c[a] = static_cast<int>(std::floor(x / 0.25));
          EXPECT_NEAR(x, 0.25 * c[a] + 0.125, 1e-6);
        }
        cells.insert({c[0], c[1], c[2]});
      }
      EXPECT_EQ(cells.size(), 64u);
      for (int32_t id : values_of<int32_t>(rec[2])) EXPECT_EQ(id, 1);
      for (float s : values_of<float>(rec[4])) EXPECT_FLOAT_EQ(s, 0.25f);
    }
}

// A mesh of more than 10000 elements reports its progress every 10000.
TEST_F(QuillonRun, LargePartsReportTheirProgress) {
  const RunResult r = run_deck(kRoutes[1], std::string(kHead) + cube(22, 0.0, 1.0, false) + "*QUILLON\n1, 0.1\n*END\n");
  ASSERT_EQ(r.status, 0) << r.out;
  expect_in(r.out, "Processed elements: 10000");
  expect_in(r.out, "Number of SPH nodes: 1000");
}

TEST_F(QuillonRun, FaultyCommandsStopAtTheirField) {
  struct Case {
    const char* name;
    std::string command, message;
  } cases[] = {
      {"unknown part", "*QUILLON\n7, 0.25\n", "Invalid part ID"},
      {"no cell size", "*QUILLON\n1, 0.0\n", "Invalid value"},
      {"two fills", "*QUILLON\n1, 0.25\n*QUILLON\n1, 0.5\n", "Multiple commands not allowed"},
      {"cells beyond the marks", "*QUILLON\n1, 1.0e-4\n", "more lattice cells than the fill can mark"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, std::string(kHead) + cube(1, 0.0, 1.0, false) + c.command + "*END\n");
      EXPECT_EQ(r.status, 1);
      expect_in(r.out, c.message);
      expect_in(r.out, "*QUILLON");
      EXPECT_FALSE(fs::exists(dir_ / "out" / "plist_1.bin"));
    }
}

// A gas grid of 0.25 cells around the unit cube, which blocks the cells it
// fills: the set-up turns the 4^3 fully blocked cells into particles at
// their centres, with the cell width as size, replacing the lattice fill's
// list (cells of 0.5, 8 particles), and the run ends there before any gas
// step. Without blocking structure no cell is fully blocked: the run stops
// on the empty list. A grid run with the GPU or without it ends alike.
TEST_F(QuillonRun, GasGridTurnsItsBlockedCellsIntoParticlesAndEndsTheRun) {
  const std::string grid =
      "*GEOMETRY_BOX\n5\n-1, -1, -1, 2, 2, 2\n"
      "*CFD_DOMAIN\n\"grid\"\n1, 2\n0, 0, 0.25, 1, 2, 1, 0, 0\n-0.5, -0.5, -0.5, 1.5, 1.5, 1.5, 0\n"
      "1, 1, 1, 1, 1, 1\n0, 0, 0\n*CFD_GAS\n3\nUSER, 5, 0\n1.2, 1.4, 2.5e5, 0, 0\n";
  const std::string blocking = "*CFD_STRUCTURE_INTERACTION\n\"block\"\n1, 0, 0.0\nP, 1, 1, 0, 0, 0, 0, 0\n0\n";
  for (const char* gpu : {"", "--gpu 0"})
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + " " + gpu);
      const RunResult r = run_deck(route, std::string(kHead) + cube(4, 0.0, 1.0, false) + grid + blocking +
                                              "*QUILLON\n1, 0.5\n*END\n", "", gpu);
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const size_t lattice = r.out.find("Number of SPH nodes: 8\n"), cells = r.out.find("Number of SPH nodes: 64\n");
      ASSERT_NE(lattice, std::string::npos) << r.out;
      ASSERT_NE(cells, std::string::npos) << r.out;
      EXPECT_LT(lattice, cells);
      EXPECT_EQ(r.out.find("Normal termination"), std::string::npos);
      EXPECT_FALSE(fs::exists(dir_ / "out" / "energy.out"));
      const std::vector<std::string> rec = records_of(read_file_text((dir_ / "out" / "plist_1.bin").string()));
      ASSERT_EQ(rec.size(), 5u);
      ASSERT_EQ(values_of<int32_t>(rec[1]).at(0), 64);
      const std::vector<float> xyz = values_of<float>(rec[3]);
      std::set<std::tuple<int, int, int>> seen;
      for (size_t k = 0; k < 64; ++k) {
        int c[3];
        for (int a = 0; a < 3; ++a) {
          c[a] = static_cast<int>(std::floor(xyz[3 * k + a] / 0.25));
          EXPECT_NEAR(xyz[3 * k + a], 0.25 * c[a] + 0.125, 1e-6);
          EXPECT_TRUE(c[a] >= 0 && c[a] < 4) << xyz[3 * k + a];
        }
        seen.insert({c[0], c[1], c[2]});
      }
      EXPECT_EQ(seen.size(), 64u);
      // In increasing cell index: x fastest, z slowest.
      EXPECT_LT(xyz[0], xyz[3]);
      EXPECT_LT(xyz[2], xyz[3 * 63 + 2]);
      for (int32_t id : values_of<int32_t>(rec[2])) EXPECT_EQ(id, 1);
      for (float s : values_of<float>(rec[4])) EXPECT_FLOAT_EQ(s, 0.25f);

      const RunResult none = run_deck(route, std::string(kHead) + cube(4, 0.0, 1.0, false) + grid +
                                                 "*QUILLON\n1, 0.5\n*END\n", "", gpu);
      EXPECT_EQ(none.status, 1) << none.out;
      expect_in(none.out, "Number of SPH nodes: 0");
      expect_in(none.out, "*QUILLON");
    }
}

}  // namespace
