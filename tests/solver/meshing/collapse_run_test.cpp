// *COLLAPSE_PART_THICKNESS through the binary: a plate of three element
// layers is written as test_mesh.k in the output folder with one element
// from its bottom face to its top face per column; the deck runs as a mesh
// of the plate's volume; a thicker region of the same part is left out; the
// run itself keeps its mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/meshing/mesh_frame.h"
#include "tests/support/deck_run.h"

namespace {

std::string plate(const std::string& more, const std::string& entity = "P, 1", const std::string& title = "") {
  return "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6, 0.6\n*OUTPUT\n1.0e-6, 1.0e-7, 0, 0\n"
         "*COMPONENT_BOX\n1, 1, 4, 3, 3\n0.0, 0.0, 0.0, 0.04, 0.03, 0.006\n" +
         more + "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*COLLAPSE_PART_THICKNESS\n" + title + "1\n" + entity +
         "\n*END\n";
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

namespace {

// The parts come as a part or a part set that exists: a part set selects
// its parts as the part does; an unknown part or part set stops at the
// entity id with its id, another entity kind at the entity type, and no
// deck is left behind. A title line before the command id is the title on
// both routes, the lines named below it.
TEST_F(DeckRunTest, CollapseTakesAPartOrAPartSetThatExists) {
  for (const Route& route : kRoutes)
  for (const std::string title : {"", "\"collapse the plate\"\n"}) {
    SCOPED_TRACE(route.label + title);
    const RunResult set = run_deck(route, plate("*SET_PART\n4\n1\n", "PS, 4", title));
    ASSERT_EQ(set.status, 0) << set.out << set.err;
    EXPECT_EQ(count_lines_between(out_file("test_mesh.k"), "*ELEMENT_SOLID", "*END"), 12u);
    struct Bad {
      const char* entity;
      const char* message;
      int field;
    };
    const Bad cases[] = {
        {"P, 9", "Invalid part ID (9)", 2},
        {"PS, 4", "Invalid part set ID (4)", 2},
        {"NS, 1", "Invalid entity type (1)", 1},
        {"ES, 1", "Invalid entity type (5)", 1},
    };
    for (const Bad& b : cases) {
      const std::string deck = plate("", b.entity, title);
      const size_t at = deck.find(std::string("\n") + b.entity + "\n");
      const int line = static_cast<int>(std::count(deck.begin(), deck.begin() + static_cast<long>(at), '\n')) + 2;
      const RunResult r = run_deck(route, deck);
      EXPECT_EQ(r.status, 1) << b.entity << "\n" << r.out;
      expect_in(r.out, "Error in command *COLLAPSE_PART_THICKNESS at line " + std::to_string(line) + "," +
                           std::to_string(b.field) + " ");
      expect_in(r.out, b.message);
      EXPECT_FALSE(std::filesystem::exists(dir_ / "out" / "test_mesh.k")) << b.entity;
    }
  }
}

}  // namespace
