// Node and element commands of the deck reader: line forms, id checks,
// mirrored includes, KBM includes, the checks after reading and the
// signed-volume check of every solid family.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "input_parser/cmd_element.h"
#include "input_parser/cmd_node.h"
#include "input_parser/element_volume_check.h"
#include "input_parser/input_parser.h"
#include "input_parser/parser_interface.h"
#include "io/kbm.h"

using namespace input_parser;
namespace fs = std::filesystem;
using Points = std::vector<std::array<double, 3>>;

namespace {

// Returns a directory that exists and is empty; the process id and the counter give each call its
// own.
fs::path freshDir() {
  static int n = 0;
  const fs::path dir = fs::path(testing::TempDir()) / ("mesh_cmd_" + std::to_string(getpid()) + "_" + std::to_string(n++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Reads the decks with the deck reader; returns what it wrote on stderr.
std::string readDecks(const std::vector<std::string>& paths) {
  // Path k starts at byte 200 * k in a slot padded with blanks and without a terminating zero; the
  // reader learns the number of slots from the count passed with them.
  std::vector<char> slots(200 * paths.size(), ' ');
  for (std::size_t k = 0; k < paths.size(); ++k) std::memcpy(slots.data() + 200 * k, paths[k].data(), paths[k].size());
  testing::internal::CaptureStderr();
  input_parser_read(slots.data(), "", static_cast<int32_t>(paths.size()), WARNINGS, NEVER, 1000);
  return testing::internal::GetCapturedStderr();
}

std::string readDeckText(const std::string& text, fs::path dir = {}) {
  if (dir.empty()) dir = freshDir();
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the reader opens the file.
  std::ofstream(dir / "deck.k") << text;
  return readDecks({(dir / "deck.k").string()});
}

// Finds the node command by its dynamic type. Several *NODE blocks end up in one command, so the
// first match is enough. Fetch the pointer anew after another read, as it points into the parser.
const Node* nodeCommand() {
  for (const auto& c : parser->getCommands())
    if (auto* n = dynamic_cast<const Node*>(c.get())) return n;
  return nullptr;
}

const Element* elementCommand() {
  for (const auto& c : parser->getCommands())
    if (auto* e = dynamic_cast<const Element*>(c.get())) return e;
  return nullptr;
}

std::vector<ElementRecord> records() {
  const Element* e = elementCommand();
  return e ? e->getElementRecords() : std::vector<ElementRecord>{};
}

// ---------------------------------------------------------------- reference elements

std::array<double, 3> mix(const std::array<double, 3>& a, const std::array<double, 3>& b, double t) {
  return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
}

Points tetCorners() { return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; }

Points tetQuadratic() {
  // p grows while c stays the four corners, so the pairs index corners throughout. The first edge
  // point, index 4, is (0.5, 0, 0).
  Points c = tetCorners(), p = c;
  for (auto [i, j] : {std::pair{0, 1}, {1, 2}, {0, 2}, {1, 3}, {2, 3}, {0, 3}}) p.push_back(mix(c[i], c[j], 0.5));
  return p;
}

Points tetCubic() {
  // Four corners, two points on each of six edges and four face centres make 20 nodes. The
  // direction of an edge matters here: {2, 0} puts index 8 at (0, 2/3, 0), near corner 2, and
  // index 9 near corner 0.
  Points c = tetCorners(), p = c;
  // Edge i-j near i, then near j.
  for (auto [i, j] : {std::pair{0, 1}, {1, 2}, {2, 0}, {1, 3}, {2, 3}, {0, 3}}) {
    p.push_back(mix(c[i], c[j], 1.0 / 3));
    p.push_back(mix(c[i], c[j], 2.0 / 3));
  }
  for (auto f : {std::array{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {0, 2, 3}}) {
    std::array<double, 3> m{};
    for (int k : f)
      for (int d = 0; d < 3; ++d) m[d] += c[k][d] / 3;
    p.push_back(m);
  }
  return p;
}

// nloc holds each node's grid place along the three axes, and at turns a place into a coordinate:
// with at = {-1, 0, 1} the place {2, 1, 0} becomes (1, 0, -1). The order of nloc is the element's
// node order, which the volume check relies on.
Points hexGrid(const std::vector<std::array<int, 3>>& nloc, const std::vector<double>& at) {
  Points p;
  for (const auto& n : nloc) p.push_back({at[n[0]], at[n[1]], at[n[2]]});
  return p;
}

Points hexLinear() {
  return hexGrid({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, {-1, 1});
}

Points hexQuadratic() {
  return hexGrid({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}, {1, 0, 0},
                  {2, 1, 0}, {1, 2, 0}, {0, 1, 0}, {1, 0, 2}, {2, 1, 2}, {1, 2, 2}, {0, 1, 2}, {0, 0, 1}, {2, 0, 1},
                  {2, 2, 1}, {0, 2, 1}, {0, 1, 1}, {2, 1, 1}, {1, 0, 1}, {1, 2, 1}, {1, 1, 0}, {1, 1, 2}, {1, 1, 1}},
                 {-1, 0, 1});
}

Points hexCubic() {
  // Eight corners, 24 edge points, 24 face points and 8 inside make 64 nodes. Bottom and top edges
  // run round the ring, so the third one goes from place 2 back to place 1.
  return hexGrid(
      {{0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}, {0, 0, 3}, {3, 0, 3}, {3, 3, 3}, {0, 3, 3}, {1, 0, 0}, {2, 0, 0},
       {3, 1, 0}, {3, 2, 0}, {2, 3, 0}, {1, 3, 0}, {0, 2, 0}, {0, 1, 0}, {1, 0, 3}, {2, 0, 3}, {3, 1, 3}, {3, 2, 3},
       {2, 3, 3}, {1, 3, 3}, {0, 2, 3}, {0, 1, 3}, {0, 0, 1}, {0, 0, 2}, {3, 0, 1}, {3, 0, 2}, {3, 3, 1}, {3, 3, 2},
       {0, 3, 1}, {0, 3, 2}, {0, 1, 1}, {0, 1, 2}, {0, 2, 2}, {0, 2, 1}, {3, 1, 1}, {3, 2, 1}, {3, 2, 2}, {3, 1, 2},
       {1, 0, 1}, {2, 0, 1}, {2, 0, 2}, {1, 0, 2}, {1, 3, 1}, {1, 3, 2}, {2, 3, 2}, {2, 3, 1}, {1, 1, 0}, {1, 2, 0},
       {2, 2, 0}, {2, 1, 0}, {1, 1, 3}, {2, 1, 3}, {2, 2, 3}, {1, 2, 3}, {1, 1, 1}, {2, 1, 1}, {2, 2, 1}, {1, 2, 1},
       {1, 1, 2}, {2, 1, 2}, {2, 2, 2}, {1, 2, 2}},
      {-1, -1.0 / 3, 1.0 / 3, 1});
}

// Prism points named by triangle place and level: A = (0,0), B = (0,1),
// C = (1,0); "AB" one part of the way from A to B (a half for quadratic,
// a third for cubic prisms), "F" the centroid.
Points prism(const std::vector<std::pair<std::string, double>>& nodes, double part) {
  // The order of the letters counts for cubic prisms: with a third, AB is (0, 1/3) and BA is (0,
  // 2/3); with a half both are (0, 1/2).
  const std::array<double, 3> A{0, 0, 0}, B{0, 1, 0}, C{1, 0, 0};
  auto corner = [&](char c) { return c == 'A' ? A : c == 'B' ? B : C; };
  Points p;
  for (const auto& [place, z] : nodes) {
    std::array<double, 3> q;
    // F has to be tested before the one-letter places, because corner returns C for a letter that
    // is neither A nor B.
    if (place == "F") q = {1.0 / 3, 1.0 / 3, 0};
    else if (place.size() == 1) q = corner(place[0]);
    else q = mix(corner(place[0]), corner(place[1]), part);
    q[2] = z;
    p.push_back(q);
  }
  return p;
}

Points prismLinear() { return prism({{"A", -1}, {"B", -1}, {"B", 1}, {"A", 1}, {"C", -1}, {"C", 1}}, 0); }

Points prismQuadratic() {
  return prism({{"A", -1}, {"B", -1}, {"B", 1}, {"A", 1}, {"C", -1}, {"C", 1}, {"AB", -1}, {"B", 0}, {"AB", 1},
                {"A", 0}, {"C", 0}, {"AC", -1}, {"BC", -1}, {"BC", 1}, {"AC", 1}, {"AB", 0}, {"BC", 0}, {"AC", 0}},
               0.5);
}

Points prismCubic() {
  // The two inner levels; ten triangle places on four levels give 40 nodes.
  const double l = -1.0 / 3, u = 1.0 / 3;
  return prism({{"A", -1},  {"B", -1},  {"B", 1},   {"A", 1},   {"C", -1},  {"C", 1},   {"AB", -1}, {"BA", -1},
                {"B", l},   {"B", u},   {"BA", 1},  {"AB", 1},  {"A", u},   {"A", l},   {"C", l},   {"C", u},
                {"AC", -1}, {"CA", -1}, {"BC", -1}, {"CB", -1}, {"BC", 1},  {"CB", 1},  {"AC", 1},  {"CA", 1},
                {"AB", l},  {"AB", u},  {"BA", u},  {"BA", l},  {"BC", l},  {"BC", u},  {"CB", u},  {"CB", l},
                {"CA", l},  {"CA", u},  {"AC", u},  {"AC", l},  {"F", -1},  {"F", 1},   {"F", l},   {"F", u}},
               1.0 / 3);
}

// Gives the same points in mirrored node order. mirrorSolidNodes reorders numbers, so it gets 0 to
// N - 1 and the result is read as positions: for eight nodes the order becomes 4, 5, 6, 7, 0, 1,
// 2, 3. The points themselves do not move.
template <std::size_t N>
Points mirrored(const Points& p) {
  std::array<std::int32_t, N> order;
  for (std::size_t k = 0; k < N; ++k) order[k] = static_cast<std::int32_t>(k);
  Element::mirrorSolidNodes(order);
  Points q;
  for (std::int32_t k : order) q.push_back(p[static_cast<std::size_t>(k)]);
  return q;
}

}  // namespace

// Every solid family placed as its reference element, with its nodes in the
// mirrored order of a mirrored include, and collapsed to a point.
TEST(ElementVolumeCheck, VerdictPerFamilyAndNodeOrder) {
  struct Case {
    ElementType type;
    Points nodes;
    std::function<Points(const Points&)> mirror;
    double reference;  // smallest weighted value of the reference element
  };
  // End weights of the three- and four-point Gauss rules. The reference hexahedra have a Jacobian
  // determinant of 1, so the smallest weighted value is the end weight cubed: about 0.1715 for
  // QHEX and 0.0421 for CHEX. The two-point rule has weights of 1, hence 1.0 for LHEX.
  const double w3 = 0.55555555555556, w4 = 0.347855;
  const Case cases[] = {
      {ElementType::LTET, tetCorners(), mirrored<4>, 1.0 / 6},
      {ElementType::LHEX, hexLinear(), mirrored<8>, 1.0},
      {ElementType::QTET, tetQuadratic(), mirrored<10>, 1.0 / 24},
      {ElementType::QHEX, hexQuadratic(), mirrored<27>, w3 * w3 * w3},
      {ElementType::CTET, tetCubic(), mirrored<20>, 0.0058333},
      {ElementType::CHEX, hexCubic(), mirrored<64>, w4 * w4 * w4},
      {ElementType::LPRISM, prismLinear(), mirrored<6>, 1.0 / 6},
      {ElementType::QPRISM, prismQuadratic(), mirrored<18>, 0.091784},
      {ElementType::CPRISM, prismCubic(), mirrored<40>, 0.021904276977819},
  };
  for (const Case& c : cases) {
    const std::string family = elementTypeToString(c.type);
    // A short list comes back with integration point 0, as the next test shows, so the count is
    // settled first.
    ASSERT_EQ(c.nodes.size(), static_cast<std::size_t>(nodesOf(c.type))) << family;
    const VolumeCheckResult ref = computeElementVolumeCheck(c.type, c.nodes);
    EXPECT_TRUE(ref.applicable) << family;
    EXPECT_GT(ref.integrationPoint, 0) << family;
    EXPECT_NEAR(ref.value, c.reference, 2e-4 * c.reference) << family << ": reference element";

    // The same points in another order turn the element inside out, which flips the sign of the
    // determinant.
    const VolumeCheckResult inv = computeElementVolumeCheck(c.type, c.mirror(c.nodes));
    EXPECT_GT(inv.integrationPoint, 0) << family;
    EXPECT_LT(inv.value, 0.0) << family << ": mirrored node order must read as inverted";

    // With the nodes on one point there is no volume; a point number above 0 shows that the
    // element was evaluated and not passed over.
    const VolumeCheckResult flat = computeElementVolumeCheck(c.type, Points(c.nodes.size(), {0.5, 0.5, 0.5}));
    EXPECT_LE(flat.value, 0.0) << family << ": collapsed";
    EXPECT_GT(flat.integrationPoint, 0) << family;
  }
}

TEST(ElementVolumeCheck, DistortedHexAndSpecialKinds) {
  Points hex = hexLinear();
  // Corner 7 drops from z = 1 to z = -3, so z changes by -4 times its shape function. At the
  // points where xi and eta are both 0.57735 the determinant is 1 - 1.57735 * 1.57735 / 2 =
  // -0.244.
  hex[6] = {1, 1, -3};
  const VolumeCheckResult r = computeElementVolumeCheck(ElementType::LHEX, hex);
  EXPECT_EQ(r.integrationPoint, 7);
  EXPECT_NEAR(r.value, -0.244, 0.01);

  Points tet = tetCorners();
  std::swap(tet[0], tet[1]);
  EXPECT_NEAR(computeElementVolumeCheck(ElementType::LTET, tet).value, -1.0 / 6, 1e-12);

  // Two ways of not being evaluated: a shell is outside the check, while a type of no known family
  // counts as applicable and reports integration point 0.
  EXPECT_FALSE(computeElementVolumeCheck(ElementType::SHELL, tetCorners()).applicable);
  const VolumeCheckResult other = computeElementVolumeCheck(static_cast<ElementType>(0), tetCorners());
  EXPECT_TRUE(other.applicable);
  EXPECT_EQ(other.integrationPoint, 0);
  EXPECT_EQ(computeElementVolumeCheck(ElementType::QTET, tetCorners()).integrationPoint, 0) << "short node list";
  EXPECT_EQ(elementTypeToString(static_cast<ElementType>(11)), "unknown");
}

// ---------------------------------------------------------------- node lines

TEST(NodeCommand, LineFormsOffsetsAndCodes) {
  // Right-aligns a value in a column of w characters; t must not be longer than w. The line built
  // below has columns of 8, 16, 16, 16 and 10.
  auto right = [](const std::string& t, std::size_t w) { return std::string(w - t.size(), ' ') + t; };
  const std::string fixed = right("11", 8) + right("1.5", 16) + right("2.5", 16) + right("3.5", 16) + right("2", 10);
  // Four forms of a node line: separated by commas, an id alone (the other values become 0), with
  // an expression, where 2*[%w] is 2 * 4 = 8, and in fixed columns without commas.
  readDeckText("*PARAMETER\nw = 4\n*NODE\n"
               "5, 1.0, 2.0, 3.0\n"
               "7\n"
               "3, 2*[%w], 0, 0, 3\n" +
               fixed + "\n");
  const Node* n = nodeCommand();
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->getNumNodes(), 4u);
  std::vector<int32_t> ids(4);
  // Five values per node, three coordinates and two codes, so four nodes need 20. getNodeData
  // fills the caller's buffers, which are sized from getNumNodes.
  std::vector<double> v(20);
  n->getNodeData(ids.data(), v.data());
  EXPECT_EQ(ids, (std::vector<int32_t>{5, 7, 3, 11}));
  EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + 5), (std::vector<double>{1, 2, 3, 0, 0}));
  EXPECT_EQ(std::vector<double>(v.begin() + 5, v.begin() + 10), (std::vector<double>{0, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<double>(v.begin() + 10, v.begin() + 15), (std::vector<double>{8, 0, 0, 3, 0}));
  EXPECT_EQ(std::vector<double>(v.begin() + 15, v.begin() + 20), (std::vector<double>{1.5, 2.5, 3.5, 2, 0}));
}

// A field that is no finite number stops the block at its line and field;
// it is never read as 0.
TEST(NodeCommand, FieldsThatAreNoNumbersAreRefused) {
  for (const char* v : {"bad+", "nan", "abc", "[", "%undefined", "inf"}) {
    const std::string err = readDeckText(std::string("*NODE\n1, 0, 0, 0\n2, 1, ") + v + ", 0\n");
    EXPECT_NE(err.find("Error at line 3,3 in file "), std::string::npos) << v << "\n" << err;
    EXPECT_NE(err.find(" in field 3 of command *NODE"), std::string::npos) << v << "\n" << err;
    const Node* n = nodeCommand();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->getNumNodes(), 1u) << v << ": the lines before the refused one are kept";
  }
}

// A node id below 1 and a constraint code outside 0 to 7 stop at the
// node's line and field with the value (the set-up refused them later
// without a line).
TEST(NodeCommand, IdsBelowOneAndCodesOutsideTheirRangeAreRefusedAtTheirField) {
  // The place and the message are looked for separately, because the path of the deck stands
  // between them in the output.
  struct Case {
    const char* line;
    const char* at;
    const char* message;
  } cases[] = {
      {"0, 1, 1, 1", "Error at line 3,1 in file ", "Invalid node ID (16): node ID 0 in command *NODE"},
      {"-3, 1, 1, 1", "Error at line 3,1 in file ", "Invalid node ID (16): node ID -3 in command *NODE"},
      {"2, 1, 1, 1, 9", "Error at line 3,5 in file ",
       "Invalid value (171): field 5 (constraint code) = 9 in command *NODE; allowed: 0 to 7"},
      {"2, 1, 1, 1, -1", "Error at line 3,5 in file ", "field 5 (constraint code) = -1"},
  };
  for (const Case& c : cases) {
    const std::string err = readDeckText(std::string("*NODE\n1, 0, 0, 0\n") + c.line + "\n");
    EXPECT_NE(err.find(c.at), std::string::npos) << c.line << "\n" << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.line << "\n" << err;
  }
  // Codes 0 to 7 are taken.
  EXPECT_EQ(readDeckText("*NODE\n1, 0, 0, 0, 0\n2, 1, 0, 0, 7\n"), "");
}

TEST(NodeCommand, DuplicateInTheMiddleOfABlockKeepsTheListsTogether) {
  // The repeated id 1 ends the first block, so node 3 behind it is not read, yet the second *NODE
  // block is: 1, 2 and 4 remain.
  const std::string err = readDeckText("*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n1, 5, 5, 5\n3, 0, 1, 0\n*NODE\n4, 0, 0, 1\n");
  EXPECT_NE(err.find("Duplicate node ID found: 1"), std::string::npos) << err;
  const Node* n = nodeCommand();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->getIds(), (std::vector<int32_t>{1, 2, 4}));
  // Ids and coordinates are matched by index; an entry added to one list alone would shift the
  // nodes that follow.
  ASSERT_EQ(n->getCoordinates().size(), n->getIds().size());
  EXPECT_EQ(n->getCoordinates()[2], (std::array<double, 3>{0, 0, 1})) << "node 4 keeps its own position";
}

// A fraction is no node id: refused at its field with the value (it was
// rounded in silence, and the keyword route refused the same deck).
TEST(NodeCommand, AFractionAsIdIsRefusedAtItsField) {
  for (const char* id : {"2.5", "-2.5", "1.0001"}) {
    const std::string err = readDeckText(std::string("*NODE\n1, 0, 0, 0\n") + id + ", 1, 1, 1\n");
    EXPECT_NE(err.find("Error at line 3,1 in file "), std::string::npos) << id << "\n" << err;
    EXPECT_NE(err.find("Value outside the range of its field (15750): field 1 = " + std::string(id) +
                       "; allowed: an integer"),
              std::string::npos)
        << err;
    EXPECT_EQ(nodeCommand()->getIds(), (std::vector<int32_t>{1})) << id;
  }
}

TEST(NodeCommand, IdBeyondThirtyTwoBitsIsRefused) {
  // 1e12 is above 2147483647, the largest 32-bit id. The block stops there, so node 2 after it is
  // missing as well.
  const std::string err = readDeckText("*NODE\n1, 0, 0, 0\n1e12, 1, 1, 1\n2, 1, 0, 0\n");
  EXPECT_NE(err.find("Invalid node ID 1e12"), std::string::npos) << err;
  EXPECT_EQ(nodeCommand()->getIds(), (std::vector<int32_t>{1}));
  EXPECT_EQ(nodeCommand()->getCoordinates().size(), 1u);
}

TEST(NodeCommand, OffsetsOfIncludesAvoidCollisions) {
  const fs::path dir = freshDir();
  std::ofstream(dir / "part.k") << "*NODE\n10, 1, 1, 1\n";
  // 10 comes from the deck and 1010 from the first include, with its node offset of 1000 in the
  // fourth field. The second include has no offsets and collides with the deck's 10.
  const std::string err = readDeckText(
      "*NODE\n10, 0, 0, 0\n*INCLUDE\npart.k\n1, 1, 1, 1000\n*INCLUDE\npart.k\n", dir);
  EXPECT_NE(err.find("Duplicate node ID found: 10"), std::string::npos) << err;
  EXPECT_EQ(nodeCommand()->getIds(), (std::vector<int32_t>{10, 1010}));
}

// ---------------------------------------------------------------- element lines

TEST(ElementCommand, SolidLinesAreSortedByTheirRepeatedNodes) {
  // Eight different nodes are a hexahedron, a fifth node repeated four times leaves the
  // tetrahedron of nodes 1 to 4, the pairs 5, 5 and 6, 6 make a prism, and 6, 6, 6 matches no
  // form.
  const std::string err = readDeckText(
      "*ELEMENT_SOLID\n"
      "1, 10, 1, 2, 3, 4, 5, 6, 7, 8\n"
      "2, 10, 1, 2, 3, 4, 5, 5, 5, 5\n"
      "3, 10, 1, 2, 3, 4, 5, 5, 6, 6\n"
      "7, 10\n1, 2, 3, 4, 5, 6, 7, 8\n"
      "4, 10, 1, 2, 3, 4, 5, 6, 6, 6\n");
  EXPECT_NE(err.find("Unknown format"), std::string::npos) << err;
  // Records come grouped by type and not in deck order: tetrahedron 2, hexahedra 1 and 7, then
  // prism 3.
  const auto r = records();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].type, ElementType::LTET);
  EXPECT_EQ(r[0].nodes, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(r[1].type, ElementType::LHEX);
  EXPECT_EQ(r[2].type, ElementType::LHEX);
  EXPECT_EQ(r[2].id, 7);
  EXPECT_EQ(r[2].line, r[1].line + 3) << "a split element is located at its header line";
  EXPECT_EQ(r[3].type, ElementType::LPRISM);
  EXPECT_EQ(r[3].nodes, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

// A six-node solid card (bottom 1, 2, 3 under top 4, 5, 6) is a prism in the
// prism's own node order, on one line, with nodes 7 and 8 at 0, and split;
// nodes 5 and 6 the same leave the tetrahedron of nodes 2, 1, 4, 5.
TEST(ElementCommand, ASixNodeSolidCardIsAPrism) {
  const std::string err = readDeckText(
      "*ELEMENT_SOLID\n"
      "1, 10, 11, 12, 13, 14, 15, 16\n"
      "2, 10, 21, 22, 23, 24, 25, 26, 0, 0\n"
      "3, 10\n31, 32, 33, 34, 35, 36\n"
      "4, 10\n41, 42, 43, 44, 45, 46, 0, 0\n"
      "5, 10, 51, 52, 53, 54, 55, 55\n");
  // (The deck has no nodes or parts: only the element lines are read here.)
  EXPECT_EQ(err.find("ELEMENT_SOLID"), std::string::npos) << err;
  const auto r = records();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].type, ElementType::LTET);
  EXPECT_EQ(r[0].nodes, (std::vector<int32_t>{52, 51, 54, 55}));
  for (std::size_t k = 1; k < 5; ++k) {
    // Node numbers start from ten times the element id. For k = 1 the card 11 to 16 becomes 12,
    // 11, 14, 15, 13, 16: two bottom nodes, the two above them in reverse, then node 13 and the 16
    // above it.
    const int32_t b = 10 * static_cast<int32_t>(k);
    EXPECT_EQ(r[k].type, ElementType::LPRISM);
    EXPECT_EQ(r[k].nodes, (std::vector<int32_t>{b + 2, b + 1, b + 4, b + 5, b + 3, b + 6})) << "element " << k;
  }
}

TEST(ElementCommand, LineErrorsTable) {
  struct Case {
    const char* deck;
    const char* message;
  };
  const Case cases[] = {
      {"*ELEMENT_SOLID\n1, 10, 1, 2, 3\n", "Invalid number of elements in line 1 for command ELEMENT_SOLID: 5 values"},
      {"*ELEMENT_SOLID\n1, 10, 1, 2, 3, 4, 5, 6, 7, 8\n2, 10\n", "Missing node line after split ELEMENT_SOLID header in line 2"},
      {"*ELEMENT_SOLID\n2, 10\n1, 2, 3\n", "Expected 8 node IDs (or 6 for a prism) after split ELEMENT_SOLID header in line 1, found 3"},
      {"*ELEMENT_QTET\n1, 10, 1, 2, 3, 4, 5, 6, 7, 8\n9\n", "Unexpected number of nodes. 9, expected=10"},
      {"*ELEMENT_SHELL\n1, 2, 11, 12, 13, 14, 15\n", "Unexpected number of nodes. 5, expected=4"},
      {"*ELEMENT_SHELL\n1, 2, 1, 2, 3, 4\n*ELEMENT_SHELL\n1, 2, 5, 6, 7, 8\n", "Duplicate element ID found: 1"},
      // An element the block ends in is never dropped unseen.
      {"*ELEMENT_QPRISM\n8, 3\n", "Incomplete element in *ELEMENT_QPRISM: the block ends after 1 of its 2 lines"},
      {"*ELEMENT_CTET\n1, 10, 1, 2, 3, 4, 5, 6, 7, 8\n9, 10, 11, 12, 13, 14, 15, 16, 17, 18\n",
       "Incomplete element in *ELEMENT_CTET: the block ends after 2 of its 3 lines"},
  };
  for (const Case& c : cases) {
    const std::string err = readDeckText(c.deck);
    EXPECT_NE(err.find(c.message), std::string::npos) << c.deck << "\n" << err;
  }
}

TEST(ElementCommand, GeneralFormsShellsAndHandOver) {
  // The zeros after a shell's fourth node are dropped, while the 0 that fills the fourth place of
  // a triangle stays in its record.
  readDeckText(
      "*ELEMENT_QTET\n1, 10, 1, 2, 3, 4, 5, 6, 7, 8\n9, 10\n"
      "*ELEMENT_SHELL\n1, 2, 11, 12, 13, 14, 0, 0, 0, 0\n2, 2, 11, 12, 13, 0\n"
      "*ELEMENT_LPRISM\n5, 2, 1, 2, 3\n4, 5, 6\n"
      // One line, as the keyword route reads a prism: six nodes, or eight
      // whose last two are 0 or repeat the fifth and seventh.
      "*ELEMENT_LPRISM\n6, 2, 11, 12, 13, 14, 15, 16\n7, 2, 21, 22, 23, 24, 25, 26, 0, 0\n"
      "8, 2, 31, 32, 33, 34, 35, 35, 36, 36\n");
  const Element* e = elementCommand();
  ASSERT_NE(e, nullptr);
  // The low 32 bits hold the number of elements, the high 32 bits the number of int32 values to
  // allocate. A prism takes ten values (id, part, six nodes and two zeros), so four prisms give
  // 40.
  const std::uint64_t prisms = e->getElementSize(ElementType::LPRISM, true);
  EXPECT_EQ(prisms & 0xffffffffu, 4u);
  EXPECT_EQ(prisms >> 32, 40u);
  std::vector<int32_t> data(40);
  e->getElementData(ElementType::LPRISM, data.data(), true);
  EXPECT_EQ(data, (std::vector<int32_t>{5, 2, 1,  2,  3,  4,  5,  6,  0, 0, 6, 2, 11, 12, 13, 14, 15, 16, 0, 0,
                                        7, 2, 21, 22, 23, 24, 25, 26, 0, 0, 8, 2, 31, 32, 33, 34, 35, 36, 0, 0}));
  std::vector<int32_t> shells(12);
  ASSERT_EQ(e->getElementSize(ElementType::SHELL, true) >> 32, 12u);
  e->getElementData(ElementType::SHELL, shells.data(), true);
  EXPECT_EQ(shells, (std::vector<int32_t>{1, 2, 11, 12, 13, 14, 2, 2, 11, 12, 13, 0}));
  EXPECT_EQ(e->getElementSize(ElementType::QTET, true), 1u | (12ull << 32));
  EXPECT_EQ(e->getElementSize(ElementType::QPRISM, true), 0u);
}

TEST(ElementCommand, MirroredIncludeReordersSolidsNotShells) {
  const fs::path dir = freshDir();
  std::ofstream(dir / "part.k") << "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*ELEMENT_SHELL\n2, 1, 1, 2, 3, 4\n";
  readDeckText("*INCLUDE\npart.k\n1, 1, -1\n", dir);
  const auto r = records();
  ASSERT_EQ(r.size(), 2u);
  // Mirroring would turn a hexahedron inside out, so its bottom and top faces change places to
  // keep the signed volume positive. A shell has no such volume and keeps its order.
  EXPECT_EQ(r[0].nodes, (std::vector<int32_t>{5, 6, 7, 8, 1, 2, 3, 4}));
  EXPECT_EQ(r[1].nodes, (std::vector<int32_t>{1, 2, 3, 4}));
}

// ---------------------------------------------------------------- checks after reading

TEST(MeshValidation, MissingPartsNodesAndInvertedElements) {
  const std::string err = readDeckText(
      "*PART\n\"p\"\n1, 1\n"
      "*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 0, 1, 0\n4, 0, 0, 1\n"
      "*ELEMENT_LTET\n"
      "10, 1, 1, 2, 3, 4\n"    // fine
      "11, 1, 2, 1, 3, 4\n"    // inverted
      "12, 2, 1, 2, 3, 99\n"   // missing part and node
      "13, 1, 98, 98, 3, 4\n"  // the same missing node twice
      "*ELEMENT_SHELL\n14, 1, 1, 1, 1, 1\n");
  EXPECT_EQ(err.find("element id 10"), std::string::npos) << err;
  EXPECT_NE(err.find("Collapsed element id 11 (linear tetrahedron) has non-positive signed volume at integration "
                     "point 1: -0.166667"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Missing PART id 2 referenced by element id 12"), std::string::npos) << err;
  EXPECT_NE(err.find("Missing NODE id 99 referenced by element id 12"), std::string::npos) << err;
  EXPECT_EQ(err.find("Collapsed element id 12"), std::string::npos) << "no volume check with a node missing";
  // One message per occurrence: the second search starts behind the first hit to show that the
  // node is reported twice.
  const auto first = err.find("Missing NODE id 98 referenced by element id 13");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(err.find("Missing NODE id 98 referenced by element id 13", first + 1), std::string::npos);
  EXPECT_EQ(err.find("element id 14"), std::string::npos) << "shells are not volume-checked";
  // The errors are part 2, node 99 and node 98 twice; the collapsed element 11 is the one warning.
  EXPECT_EQ(parser->reporter().getErrorCount(), 4);
  EXPECT_EQ(parser->reporter().getWarningCount(), 1);
}

// ---------------------------------------------------------------- KBM includes

TEST(KbmInclude, NodesAndElementsJoinTheDeckWithOffsets) {
  namespace kbm = Korvane::KBM;
  const fs::path dir = freshDir();
  {
    kbm::BinaryMeshWriter w;
    ASSERT_TRUE(w.open((dir / "mesh.kbm").string()));
    w.setCompression(kbm::Compression::LZ4);
    w.setNumNodes(4);
    ASSERT_TRUE(w.writeHeader());
    ASSERT_TRUE(w.writeNodes({{1, 0, 0, 0}, {2, 1, 0, 0}, {3, 0, 1, 0}, {4, 0, 0, 1}}));
    // Id 5 is also an element of the deck, and the triangle below refers to nodes 7 to 9, which
    // the mesh does not contain.
    ASSERT_TRUE(w.writeElements(std::vector<kbm::LinearTet>{{5, 1, {1, 2, 3, 4}}}));
    ASSERT_TRUE(w.writeElements(std::vector<kbm::Triangle>{{7, 1, {7, 8, 9}}}));
    ASSERT_TRUE(w.close());
  }
  // The include line has three scales, then the offsets for nodes (100), elements (0) and parts
  // (100). Mesh node 1 becomes 101 beside the deck's own node 1, and part 1 becomes 101, which the
  // deck defines.
  const std::string err = readDeckText(
      "*PART\n\"p\"\n1, 1\n101, 1\n*NODE\n1, 5, 5, 5\n*ELEMENT_LTET\n5, 1, 1, 1, 1, 1\n"
      "*INCLUDE\nmesh.kbm\n1, 1, 1, 100, 0, 100\n",
      dir);
  const Node* n = nodeCommand();
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->getIds(), (std::vector<int32_t>{1, 101, 102, 103, 104}));
  EXPECT_EQ(n->getCoordinates()[4], (std::array<double, 3>{0, 0, 1}));
  const auto r = records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].id, 5) << "KBM elements are not checked against deck ids";
  EXPECT_EQ(r[1].part, 101);
  EXPECT_EQ(r[1].nodes, (std::vector<int32_t>{101, 102, 103, 104}));
  EXPECT_EQ(r[1].file, (dir / "mesh.kbm").string());
  // A binary file has no lines to point to, so the line is 0 and the file name alone locates the
  // element.
  EXPECT_EQ(r[1].line, 0);
  EXPECT_EQ(r[2].type, ElementType::SHELL);
  // A KBM triangle becomes a four-node shell by repeating its third node: 7, 8, 9 with the offset
  // gives 107, 108, 109, 109.
  EXPECT_EQ(r[2].nodes, (std::vector<int32_t>{107, 108, 109, 109}));
  EXPECT_NE(err.find("Missing NODE id 107 referenced by element id 7"), std::string::npos) << err;
}

TEST(KbmInclude, DamagedOrMissingMeshFileIsAnError) {
  const fs::path dir = freshDir();
  // A mesh cut inside its node record.
  {
    Korvane::KBM::BinaryMeshWriter w;
    ASSERT_TRUE(w.open((dir / "cut.kbm").string()));
    ASSERT_TRUE(w.writeHeader());
    ASSERT_TRUE(w.writeNodes({{1, 0, 0, 0}, {2, 1, 0, 0}}));
    ASSERT_TRUE(w.close());
    // The file is cut after close, when its content has been written out. Five bytes less leave
    // the start of the node record readable, so the reader can compare the stated payload with
    // what is left.
    fs::resize_file(dir / "cut.kbm", fs::file_size(dir / "cut.kbm") - 5);
  }
  std::string err = readDeckText("*INCLUDE\ncut.kbm\n", dir);
  EXPECT_NE(err.find("Could not read file: Record at byte 24: its payload of 32 bytes runs past the end of the file."),
            std::string::npos)
      << err;
  EXPECT_EQ(parser->reporter().getErrorCount(), 1);
  // The node command exists even when its only source was refused, and it is empty.
  ASSERT_NE(nodeCommand(), nullptr);
  EXPECT_EQ(nodeCommand()->getNumNodes(), 0u) << "nothing of a refused file is kept";

  err = readDeckText("*INCLUDE\nabsent.kbm\n", dir);
  EXPECT_NE(err.find("Could not open file"), std::string::npos) << err;
}

TEST(KbmInclude, BinaryIncludeOfAMeshFileIsReadToo) {
  const fs::path dir = freshDir();
  // The mixed-case path has to reach the file system as written; where names are case-sensitive, a
  // lowered one would not be found.
  fs::create_directories(dir / "Meshes");
  {
    Korvane::KBM::BinaryMeshWriter w;
    ASSERT_TRUE(w.open((dir / "Meshes/Part.kbm").string()));
    ASSERT_TRUE(w.writeHeader());
    ASSERT_TRUE(w.writeNodes({{1, 0, 0, 0}, {2, 1, 0, 0}}));
    ASSERT_TRUE(w.close());
  }
  // Neither state.bin nor none.kbm exists. Only the second gives an error, because the deck reader
  // opens binary includes that are KBM meshes and leaves state.bin alone.
  const std::string err =
      readDeckText("*INCLUDE_BINARY\nMeshes/Part.kbm\n*INCLUDE_BINARY\nstate.bin\n*INCLUDE_BINARY\nnone.kbm\n", dir);
  ASSERT_NE(nodeCommand(), nullptr);
  EXPECT_EQ(nodeCommand()->getIds(), (std::vector<int32_t>{1, 2}));
  EXPECT_NE(err.find("none.kbm"), std::string::npos) << err;
  EXPECT_EQ(err.find("state.bin"), std::string::npos) << "other binary includes are not the deck reader's";
  EXPECT_EQ(parser->reporter().getErrorCount(), 1) << err;
}
