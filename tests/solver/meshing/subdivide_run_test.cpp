// *SUBDIVIDE_PART_THICKNESS through the binary: a plate one element thick
// becomes the stacks of element layers its table gives, in the parts of the
// table's rows, with the layer planes where the shares or lengths put them,
// every element of positive volume and the volume kept; faulty commands and
// tables stop at their fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/meshing/mesh_frame.h"
#include "tests/support/deck_run.h"

namespace {

constexpr double kSide = 0.04, kThick = 0.01;

// A plate of 4 x 4 x 1 hexahedra, 40 x 40 x 10 mm, part 1 (parts 2 and 3
// defined for the layers), the command and the table given.
std::string plate(const std::string& command, const std::string& table) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6, 0.6\n*OUTPUT\n1.0e-6, 1.0e-7, 0, 0\n"
    << "*COMPONENT_BOX\n1, 1, 4, 4, 1\n0.0, 0.0, 0.0, " << kSide << ", " << kSide << ", " << kThick << "\n"
    << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*PART\n2, 1\n*PART\n3, 1\n"
    << command << table << "*END\n";
  return d.str();
}

// The command with the reference point above the plate's middle.
std::string command(int type, const char* title = "\"plate\"") {
  std::ostringstream d;
  d << "*SUBDIVIDE_PART_THICKNESS\n";
  if (*title != 0) d << title << "\n";
  d << "5\n1, 8, 0.02, 0.02, 0.02, " << type << "\n";
  return d.str();
}

std::string table(const std::string& rows, int columns = 5) {
  return "*TABLE\n8, " + std::to_string(columns) + ", 0\n" + rows;
}

// Heights of the node planes of the mesh and the volume of each part.
struct Layers {
  std::set<long> planes;  // z in micrometres
  std::map<int, double> volume;
  size_t elements = 0, nodes = 0;
  double smallest = 1e300;
};

Layers layers(const mesh_frame::Mesh& m) {
  Layers l;
  for (const auto& [id, x] : m.node) l.planes.insert(std::lround(x[2] * 1e6));
  for (size_t e = 0; e < m.hex.size(); ++e) {
    const double v = mesh_frame::hex_volume(m, m.hex[e]);
    l.volume[m.hex_parts[e]] += v;
    l.smallest = std::min(l.smallest, v);
  }
  l.elements = m.hex.size();
  l.nodes = m.node.size();
  return l;
}

std::string out_text(const RunResult& r) { return r.out + r.err; }

}  // namespace

// The table's rows, shares or lengths, each as its Part gives the planes and
// parts of the stack.
TEST_F(DeckRunTest, SubdivisionMakesTheLayersOfItsTable) {
  const double V = kSide * kSide * kThick;
  struct Case {
    const char* name;
    int type;
    const char* rows;
    std::set<long> planes;          // z of the node planes, micrometres (from the top)
    std::map<int, double> shares;   // part volume as a share of the plate's
    size_t elements, nodes;
  } cases[] = {
      // One row of three element layers: planes at a third and two thirds.
      {"one row, shares", 0, "2, 1.0, 3, 0, 0\n", {0, 3333, 6667, 10000}, {{2, 1.0}}, 48, 100},
      // Two parts joined at half the thickness.
      {"two rows joined", 0, "2, 0.5, 2, 1, 0\n3, 0.5, 2, 0, 0\n", {0, 2500, 5000, 7500, 10000}, {{2, 0.5}, {3, 0.5}}, 64, 125},
      // The same, not joined: two coincident planes at half the thickness.
      {"two rows apart", 0, "2, 0.5, 2, 0, 0\n3, 0.5, 2, 0, 0\n", {0, 2500, 5000, 7500, 10000}, {{2, 0.5}, {3, 0.5}}, 64, 150},
      // A gap between two layers: the slab from 0.4 to 0.6 stays empty.
      {"gap row", 0, "2, 0.4, 2, 0, 0\n0, 0.2, 1, 0, 0\n3, 0.4, 2, 0, 0\n", {0, 2000, 4000, 6000, 8000, 10000},
       {{2, 0.4}, {3, 0.4}}, 64, 150},
      // Lengths: a skin of 2 mm, the rest in two element layers.
      {"skin and rest, lengths", 1, "2, 0.002, 1, 1, 0\n3, 0.0, 2, 0, 0\n", {0, 2000, 6000, 10000}, {{2, 0.2}, {3, 0.8}}, 48, 100},
      // A row of one element layer moves the elements into its part only.
      {"one layer", 0, "3, 1.0, 1, 0, 0\n", {0, 10000}, {{3, 1.0}}, 16, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run_deck(route, plate(command(c.type), table(c.rows)));
      ASSERT_EQ(r.status, 0) << out_text(r);
      const mesh_frame::Mesh m = mesh_frame::read((dir_ / "out").string());
      ASSERT_EQ(m.error, "");
      const Layers l = layers(m);
      EXPECT_EQ(l.elements, c.elements);
      EXPECT_EQ(l.nodes, c.nodes);
      std::set<long> from_top;
      for (long z : l.planes) from_top.insert(10000 - z);
      EXPECT_EQ(from_top, c.planes);
      EXPECT_GT(l.smallest, 0.0);
      double total = 0.0;
      for (const auto& [part, v] : l.volume) total += v;
      double expected_total = 0.0;
      for (const auto& [part, share] : c.shares) {
        EXPECT_NEAR(l.volume.count(part) ? l.volume.at(part) : 0.0, share * V, 1e-12 * V) << "part " << part;
        expected_total += share * V;
      }
      EXPECT_NEAR(total, expected_total, 1e-12 * V);
      const std::string info = out_file("korvane.info");
      expect_in(info, "[ SUBDIVIDE PART THICKNESS ]");
      expect_in(info, "Number of added elements    " + std::to_string(c.elements - 16));
      expect_in(info, "Number of added nodes       " + std::to_string(c.nodes - 50));
    }
  }
}

// With the reference point below the plate the bottom becomes the
// reference side: the skin of the lengths table lies at the bottom.
TEST_F(DeckRunTest, SubdivisionStartsAtTheSideNearestToItsPoint) {
  std::string deck = plate(command(1), table("2, 0.002, 1, 1, 0\n3, 0.0, 2, 0, 0\n"));
  deck.replace(deck.find("0.02, 0.02, 0.02, 1"), 19, "0.02, 0.02, -0.01, 1");
  const RunResult r = run_deck(kRoutes[0], deck);
  ASSERT_EQ(r.status, 0) << out_text(r);
  const mesh_frame::Mesh m = mesh_frame::read((dir_ / "out").string());
  const Layers l = layers(m);
  EXPECT_EQ(l.planes, (std::set<long>{0, 2000, 6000, 10000}));
  // The skin (part 2) is the bottom layer.
  for (size_t e = 0; e < m.hex.size(); ++e) {
    double top = -1.0;
    for (int id : m.hex[e]) top = std::max(top, m.x(id)[2]);
    if (m.hex_parts[e] == 2) {
      EXPECT_NEAR(top, 0.002, 1e-12);
    }
  }
}

// Faulty commands and tables stop with their message at their field and
// exit status 1 on both routes.
TEST_F(DeckRunTest, SubdivisionRefusesFaultyCommandsAndTables) {
  struct Case {
    const char* name;
    std::string deck;
    const char* message;
  } cases[] = {
      {"table of four columns", plate(command(0), table("2, 1.0, 3, 0\n", 4)), "Table must have 5 columns"},
      {"no such table", plate(command(0), "*TABLE\n9, 5, 0\n2, 1.0, 3, 0, 0\n"), "Invalid table ID"},
      {"part without solids", plate("*SUBDIVIDE_PART_THICKNESS\n5\n7, 8, 0.02, 0.02, 0.02, 0\n", table("2, 1.0, 3, 0, 0\n")),
       "Invalid part ID"},
      {"row of an undefined part", plate(command(0), table("4, 1.0, 3, 0, 0\n")), "Invalid part ID"},
      {"every row a gap", plate(command(0), table("0, 1.0, 3, 0, 0\n")), "every row is a gap"},
      {"closing flag 2", plate(command(0), table("2, 0.5, 1, 2, 0\n3, 0.5, 1, 0, 0\n")), "Closing flag must be 0 or 1"},
      {"joined to gaps only", plate(command(0), table("2, 0.5, 1, 1, 0\n0, 0.5, 1, 0, 0\n")), "no layer of elements follows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run_deck(route, c.deck);
      EXPECT_EQ(r.status, 1) << out_text(r);
      expect_in(r.out, c.message);
    }
  }
}

// A blank title is echoed as "-no title-"; the counts of two commands on two
// plates each count their own additions, numbered on from the first's.
TEST_F(DeckRunTest, SubdivisionOfTwoPlatesNumbersOnFromTheFirst) {
  std::string deck = plate(command(0, "") +
                               "*SUBDIVIDE_PART_THICKNESS\n6\n4, 8, 0.02, 0.02, 0.05, 0\n",
                           table("2, 1.0, 2, 0, 0\n"));
  deck.insert(deck.find("*MAT_ELASTIC"), "*COMPONENT_BOX\n4, 4, 2, 2, 1\n0.0, 0.0, 0.03, 0.02, 0.02, 0.04\n");
  deck.insert(deck.find("*SUBDIVIDE"), "*PART\n4, 1\n");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << out_text(r);
    const std::string info = out_file("korvane.info");
    expect_in(info, "-no title-");
    expect_in(info, "Number of added elements    16\n");
    expect_in(info, "Number of added elements    4\n");
    const mesh_frame::Mesh m = mesh_frame::read((dir_ / "out").string());
    ASSERT_EQ(m.error, "");
    // 16 + 4 elements in the two plates, one more layer each; new nodes
    // and elements numbered without gaps.
    EXPECT_EQ(m.hex.size(), 40u);
    std::set<int> ids(m.hex_ids.begin(), m.hex_ids.end());
    EXPECT_EQ(*ids.rbegin(), 40);
    EXPECT_EQ(ids.size(), 40u);
    EXPECT_EQ(m.node.rbegin()->first, static_cast<int>(m.node.size()));
  }
}

// A sheet of two prisms (a unit square 0.1 thick, the triangles on its two
// faces) becomes two layers of prisms, of positive volume, the sheet's
// volume kept.
TEST_F(DeckRunTest, SubdivisionLayersPrismSheets) {
  const std::string deck =
      "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6, 0.6\n*OUTPUT\n1.0e-6, 1.0e-7, 0, 0\n*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n"
      "3, 1.0, 1.0, 0.0\n4, 0.0, 1.0, 0.0\n5, 0.0, 0.0, 0.1\n6, 1.0, 0.0, 0.1\n7, 1.0, 1.0, 0.1\n8, 0.0, 1.0, 0.1\n"
      "*ELEMENT_LPRISM\n1, 1, 1, 3, 7, 5, 2, 6\n2, 1, 1, 4, 8, 5, 3, 7\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n"
      "*PART\n1, 1\n*PART\n2, 1\n*SUBDIVIDE_PART_THICKNESS\n5\n1, 8, 0.5, 0.5, 1.0, 0\n*TABLE\n8, 5, 0\n2, 1.0, 2, 0, 0\n"
      "*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << out_text(r);
    const mesh_frame::Mesh m = mesh_frame::read((dir_ / "out").string());
    ASSERT_EQ(m.error, "");
    EXPECT_EQ(m.prism.size(), 4u);
    EXPECT_EQ(m.node.size(), 12u);
    const mesh_frame::Volumes v = mesh_frame::volumes(m);
    EXPECT_NEAR(v.total, 0.1, 1e-14);
    EXPECT_NEAR(v.smallest, 0.025, 1e-14);
    for (int part : m.prism_parts) EXPECT_EQ(part, 2);
  }
}
