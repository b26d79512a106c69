// *COLLAPSE_PART_THICKNESS through the binary: a plate of three element
// layers is written as test_mesh.k in the output folder with one element
// from its bottom face to its top face per column; the deck runs as a mesh
// of the plate's volume; a thicker region of the same part is left out; the
// run itself keeps its mesh.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/meshing/mesh_frame.h"
#include "tests/support/deck_run.h"

namespace {

std::string plate(const std::string& more) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6, 0.6\n*OUTPUT\n1.0e-6, 1.0e-7, 0, 0\n"
         "*COMPONENT_BOX\n1, 1, 4, 3, 3\n0.0, 0.0, 0.0, 0.04, 0.03, 0.006\n" +
         more + "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*COLLAPSE_PART_THICKNESS\n1\nP, 1\n*END\n";
}

size_t count_lines_between(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from), b = text.find(to);
  if (a == std::string::npos || b == std::string::npos) return 0;
  size_t n = 0;
  for (size_t i = a; i < b; ++i) n += text[i] == '\n' ? 1 : 0;
  return n - 1;
}

}  // namespace

TEST_F(DeckRunTest, CollapseWritesOneElementThroughThePlate) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, plate(""));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(r.out, "Processing part ID: 1");
    ASSERT_TRUE(std::filesystem::exists(dir_ / "out" / "test_mesh.k"));
    const std::string deck = out_file("test_mesh.k");
    EXPECT_EQ(deck.rfind("*NODE\n", 0), 0u);
    EXPECT_EQ(count_lines_between(deck, "*NODE", "*ELEMENT_SOLID"), 40u) << "the nodes of the top and bottom faces";
    EXPECT_EQ(count_lines_between(deck, "*ELEMENT_SOLID", "*END"), 12u) << "one element per column";
    // The run keeps its own mesh.
    const mesh_frame::Mesh m = mesh_frame::read((dir_ / "out").string());
    EXPECT_EQ(m.hex.size(), 36u);
  }
  // The deck as the mesh of a run: the plate's volume in 12 elements, one
  // through the thickness each.
  write("collapsed.k", out_file("test_mesh.k"));
  const RunResult again =
      run_deck(kRoutes[1], "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6, 0.6\n*OUTPUT\n1.0e-6, 1.0e-7, 0, 0\n*INCLUDE\ncollapsed.k\n"
                           "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*END\n");
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  const mesh_frame::Mesh m = mesh_frame::read((dir_ / "out").string());
  ASSERT_EQ(m.error, "");
  ASSERT_EQ(m.hex.size(), 12u);
  const mesh_frame::Volumes v = mesh_frame::volumes(m);
  EXPECT_NEAR(v.total, 0.04 * 0.03 * 0.006, 1e-12);
  EXPECT_NEAR(v.smallest, 0.01 * 0.01 * 0.006, 1e-12);
  for (const auto& e : m.hex) {
    double zmin = 1.0, zmax = -1.0;
    for (int id : e) {
      zmin = std::min(zmin, m.x(id)[2]);
      zmax = std::max(zmax, m.x(id)[2]);
    }
    EXPECT_NEAR(zmax - zmin, 0.006, 1e-9);
  }
  // Element ids are those of the elements that own the joined faces.
  std::set<int> ids(m.hex_ids.begin(), m.hex_ids.end());
  EXPECT_EQ(ids.size(), 12u);
}

// A region of the part twice as thick is farther apart than 1.5 times the
// thinnest pair: only the thin plate's columns are written.
TEST_F(DeckRunTest, CollapseLeavesOutRegionsThickerThanOneAndAHalfTimes) {
  const RunResult r = run_deck(kRoutes[0], plate("*COMPONENT_BOX\n2, 1, 2, 2, 2\n0.1, 0.0, 0.0, 0.12, 0.02, 0.012\n"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string deck = out_file("test_mesh.k");
  EXPECT_EQ(count_lines_between(deck, "*ELEMENT_SOLID", "*END"), 12u);
}
