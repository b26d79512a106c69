// Remesh box export through the binary: a generated box with a refine or
// coarsen direction is written after the run as remesh_box_<n>.k in the
// output folder, in the layout its Part gives; the deck, included in a run,
// runs and gives the mesh the counts and the box's shape say.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/meshing/mesh_frame.h"
#include "tests/support/deck_run.h"

namespace {

std::string deck(const std::string& boxes, const std::string& more = "") {
  return "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-6, 0.6\n*OUTPUT\n1.0e-6, 1.0e-7, 0, 0\n" + boxes +
         "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*PART\n2, 1\n" + more + "*END\n";
}

std::string box(int id, int part, int nx, int ny, int nz, const std::string& corners, int refine, int coarsen) {
  std::ostringstream d;
  d << "*COMPONENT_BOX\n" << id << ", " << part << ", " << nx << ", " << ny << ", " << nz << "\n" << corners << ", "
    << refine << ", " << coarsen << "\n";
  return d.str();
}

// Lines of a text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

}  // namespace

// A 2 x 2 x 1 box refined along its first direction and coarsened along its
// second: 4 x 1 x 1 elements, nodes numbered first index fastest, the layout
// of "(i8,3e16.9)" and "(10i8)"; the deck included in a run gives that mesh,
// of the box's volume.
TEST_F(DeckRunTest, RemeshBoxDeckIsWrittenAndRuns) {
  const std::string d = deck(box(1, 1, 2, 2, 1, "0.0, 0.0, 0.0, 0.02, 0.02, 0.01", 1, 2));
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, d);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(std::filesystem::exists(dir_ / "out" / "remesh_box_1.k"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "remesh_box_1.k")) << "written outside the output folder";
    const std::vector<std::string> lines = lines_of(out_file("remesh_box_1.k"));
    ASSERT_EQ(lines.size(), 1u + 20u + 1u + 4u + 1u);
    EXPECT_EQ(lines[0], "*NODE");
    EXPECT_EQ(lines[2], "       2 0.500000000E-02 0.000000000E+00 0.000000000E+00");
    EXPECT_EQ(lines[6], "       6 0.000000000E+00 0.200000000E-01 0.000000000E+00");
    EXPECT_EQ(lines[20], "      20 0.200000000E-01 0.200000000E-01 0.100000000E-01");
    EXPECT_EQ(lines[21], "*ELEMENT_SOLID");
    EXPECT_EQ(lines[22], "       1       1       1       2       7       6      11      12      17      16");
    EXPECT_EQ(lines[26], "*END");
  }
  // The written deck as the mesh of a run.
  const std::string mesh = out_file("remesh_box_1.k");
  write("remesh.k", mesh);
  const RunResult again =
      run_deck(kRoutes[1], "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-6, 0.6\n*OUTPUT\n1.0e-6, 1.0e-7, 0, 0\n*INCLUDE\nremesh.k\n"
                           "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*END\n");
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  const mesh_frame::Mesh m = mesh_frame::read((dir_ / "out").string());
  ASSERT_EQ(m.error, "");
  EXPECT_EQ(m.hex.size(), 4u);
  EXPECT_EQ(m.node.size(), 20u);
  const mesh_frame::Volumes v = mesh_frame::volumes(m);
  EXPECT_NEAR(v.total, 0.02 * 0.02 * 0.01, 1e-14);
  EXPECT_NEAR(v.smallest, 0.005 * 0.02 * 0.01, 1e-14);
}

// The new mesh follows the box where the run left it: a box moving at
// 100 m/s along x for 2 microseconds is written 0.2 mm along; a box of
// 3 x 1 x 1 elements coarsened along x spans its first two elements only;
// a box of one element coarsened along y has no elements; a box without
// either direction writes nothing, and two boxes write two decks numbered by
// their order.
TEST_F(DeckRunTest, RemeshBoxFollowsTheBoxAndItsCounts) {
  const std::string d =
      deck(box(1, 1, 2, 1, 1, "0.0, 0.0, 0.0, 0.02, 0.01, 0.01", 1, 0) + box(2, 2, 3, 1, 1, "0.0, 0.02, 0.0, 0.03, 0.03, 0.01", 0, 1) +
               box(3, 2, 1, 1, 1, "0.0, 0.04, 0.0, 0.01, 0.05, 0.01", 0, 0) + box(4, 2, 2, 1, 1, "0.0, 0.06, 0.0, 0.02, 0.07, 0.01", 0, 2),
           "*INITIAL_VELOCITY\nP, 1, 100.0, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0\n");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, d);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Records in the order of the boxes that asked: boxes 1, 2 and 4.
    for (int n : {1, 2, 3}) EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / ("remesh_box_" + std::to_string(n) + ".k")));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "remesh_box_4.k"));
    // Box 1 refined along x: 4 x 1 x 1, moved by the run.
    const std::vector<std::string> first = lines_of(out_file("remesh_box_1.k"));
    ASSERT_EQ(first.size(), 1u + 20u + 1u + 4u + 1u);
    double x1 = 0.0;
    std::istringstream(first[1].substr(8, 16)) >> x1;
    EXPECT_NEAR(x1, 100.0 * 2.0e-6, 1e-6) << "the first node where the run left it";
    // Box 2 (nx 3) coarsened along x: one element over the first two old ones.
    const std::vector<std::string> second = lines_of(out_file("remesh_box_2.k"));
    ASSERT_EQ(second.size(), 1u + 8u + 1u + 1u + 1u);
    double x = 0.0;
    std::istringstream(second[2].substr(8, 16)) >> x;
    EXPECT_NEAR(x, 0.02, 1e-9);
    // Box 4 (ny 1) coarsened along y: one layer of nodes, no element.
    const std::vector<std::string> fourth = lines_of(out_file("remesh_box_3.k"));
    ASSERT_EQ(fourth.size(), 1u + 6u + 1u + 1u);
    EXPECT_EQ(fourth[7], "*ELEMENT_SOLID");
    EXPECT_EQ(fourth[8], "*END");
  }
}

// The smoothing moves a node towards the mean of its neighbours, which a
// uniform grid already is: a 2 x 2 x 2 box refined along x is written as
// the uniform 4 x 2 x 2 grid of the box.
TEST_F(DeckRunTest, RemeshBoxOfAUniformGridIsUniform) {
  const std::string d = deck(box(1, 1, 2, 2, 2, "0.0, 0.0, 0.0, 0.02, 0.02, 0.02", 1, 0));
  const RunResult r = run_deck(kRoutes[0], d);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> lines = lines_of(out_file("remesh_box_1.k"));
  // 5 x 3 x 3 nodes of a uniform grid: smoothing leaves them where they are.
  ASSERT_EQ(lines.size(), 1u + 45u + 1u + 16u + 1u);
  for (int id = 1; id <= 45; ++id) {
    const std::string& l = lines[static_cast<size_t>(id)];
    double p[3];
    for (int c = 0; c < 3; ++c) std::istringstream(l.substr(static_cast<size_t>(8 + 16 * c), 16)) >> p[c];
    const int i = (id - 1) % 5, j = (id - 1) / 5 % 3, k = (id - 1) / 15;
    EXPECT_NEAR(p[0], 0.005 * i, 1e-11) << id;
    EXPECT_NEAR(p[1], 0.01 * j, 1e-11) << id;
    EXPECT_NEAR(p[2], 0.01 * k, 1e-11) << id;
  }
}

// A box whose nodes were merged into a neighbouring box's no longer has its
// grid: its deck is left out with a warning, the run ends normally, and the
// other box's deck is written.
TEST_F(DeckRunTest, RemeshBoxWithoutItsNodesIsLeftOut) {
  const std::string d = deck(box(1, 1, 1, 1, 1, "0.0, 0.0, 0.0, 0.01, 0.01, 0.01", 1, 0) +
                                 box(2, 2, 1, 1, 1, "0.01, 0.0, 0.0, 0.02, 0.01, 0.01", 1, 0),
                             "*MERGE_DUPLICATED_NODES\nP, 1, P, 2, 1.0e-6, 0\n");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, d);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "remesh_box_1.k"));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / "remesh_box_2.k"));
    expect_in(out_file("korvane.err"), "a node of the box no longer exists");
    expect_in(r.out, "Number of warnings:         1");
  }
}
