/*
 * Checks what mesh set-up leaves in the global store: node masses and radii, initial velocities,
 * part attributes and titles, displacements, and the equation-of-state and output tables. Most
 * tests build a small Model, pass it through run_setup and then read the shared segments, whose
 * indices start at 1 with a fixed number of words per node, part or particle. Others store raw
 * records, set the counters and segment sizes by hand and call one initialiser, so there the
 * sizing has to come before the call that fills. Expected stops run inside EXPECT_EXIT, which
 * matches the exit code and message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "solver/report/ascii_output.h"
#include "solver/report/file_names.h"

#include "tests/solver/database_test_support.h"
#include "tests/solver/mesh_setup_support.h"

using namespace mesh_setup;

namespace {

class MeshMass : public StoreTest {};

double node_mass(int k) { return db_segment(ip_node_mass)(k); }
// Three words per node, counted from 1: node 2 occupies words 4, 5 and 6.
std::array<double, 3> velo(int k) {
  const auto v = db_segment(ip_node_velo);
  return {v(3 * k - 2), v(3 * k - 1), v(3 * k)};
}

// One element of a solid family, from a linear card raised to its order;
// density 7850.
struct FamilyCase {
  int family;
  // The factor between the summed node masses and the part mass. It differs from 1 where the
  // rounded weights do not close: for family 5, 1.000004 adds 0.0314 to a mass of 7850, far
  // outside the 7.85e-6 tolerance.
  double weight_sum;  // of the node-mass lumping table
};

class NodeMassPerFamily : public MeshMass, public ::testing::WithParamInterface<FamilyCase> {};

// All three shapes have volume 1, so the part mass is 7850 in each case: the unit cube, the
// tetrahedron 2 * 1 * 3 / 6, and the prism with a triangular section of 2 * 1 / 2 over length 1.
TEST_P(NodeMassPerFamily, NodeMassesAddUpToThePartMass) {
  const int f = GetParam().family;
  const int order = init_mesh::family_order[f];
  Model m;
  if (element_tables::is_hex(f)) {
    hex_block(m, 1, 1, 1);
  } else if (element_tables::is_tet(f)) {
    m.node(1, 0, 0, 0), m.node(2, 2, 0, 0), m.node(3, 0, 1, 0), m.node(4, 0, 0, 3);
    m.element(1, 1, 1, {1, 2, 3, 4});
  } else {
    // base 1-2-3-4 at z = 0 (outward down), ridge 5 over 1-2, 6 over 3-4
    m.node(1, 0, 0, 0), m.node(2, 2, 0, 0), m.node(3, 2, 1, 0), m.node(4, 0, 1, 0);
    m.node(5, 1, 0, 1), m.node(6, 1, 1, 1);
    m.element(7, 1, 1, {1, 2, 3, 4, 5, 6});
  }
  m.part({1}, 1);
  m.materials.push_back({1, 1, 7850.0});
  // Entity type 6 selects a part, here part 1. Linear families skip the command and keep their
  // card's nodes.
  if (order > 1) m.p_order.push_back({6, 1, order, 0});
  run_setup(m);
  ASSERT_EQ(iglobal(f), 1);
  // Asserted positive before use, because an inverted element gets no mass and the relative
  // tolerances below scale with V.
  const double V = corner_volume(1, f);
  ASSERT_GT(V, 0.0);
  part_to_info_file();
  EXPECT_NEAR(db_segment(ip_part_rdata)(10), 7850.0 * V, 1e-9 * 7850.0 * V);
  double sum = 0.0;
  for (int k = 1; k <= iglobal(w::node_count); ++k) sum += node_mass(k);
  EXPECT_EQ(iglobal(w::node_count), element_tables::num_element_node[f]);
  EXPECT_NEAR(sum, 7850.0 * V * GetParam().weight_sum, 1e-9 * 7850.0 * V) << "family " << f;
}

INSTANTIATE_TEST_SUITE_P(Families, NodeMassPerFamily,
                         ::testing::Values(FamilyCase{1, 1.0}, FamilyCase{2, 1.0}, FamilyCase{3, 1.0},
                                           FamilyCase{4, 1.0}, FamilyCase{5, 1.000004}, FamilyCase{6, 1.0},
                                           FamilyCase{7, 1.0}, FamilyCase{8, 0.999993},
                                           FamilyCase{9, 0.99998660714285714 + 0.0}));

TEST_F(MeshMass, LinearHexahedronSharesAndRadius) {
  Model m;
  hex_block(m, 1, 1, 1);
  // The cube's edge shrinks to 0.01, so its volume is 1e-6, its mass 0.00785 and each corner's
  // eighth 0.00098125.
  for (auto& n : m.nodes) n.x *= 0.01, n.y *= 0.01, n.z *= 0.01;
  m.node(99, 5, 5, 5);  // on no element
  m.part({1}, 1);
  m.materials.push_back({1, 1, 7850.0});
  run_setup(m);
  EXPECT_NEAR(db_segment(ip_hexl_mass)(1), 0.00785, 1e-15);
  EXPECT_NEAR(node_mass(1), 0.00098125, 1e-15);
  // The radius is 0.7 times that of a sphere holding the node's share of the volume, 1e-6 / 8 =
  // 1.25e-7, which gives about 0.00217.
  EXPECT_NEAR(db_segment(ip_node_rad)(1), 0.7 * std::cbrt(3 * 1.25e-7 / (4 * M_PI)), 1e-12);
  const int lone = node_u2i(99, 0);
  // A node without elements still ends with a nonzero mass, 1e-20 of what the cube's nodes carry,
  // while its radius stays exactly 0.
  EXPECT_DOUBLE_EQ(node_mass(lone), 1e-20 * 0.00098125);
  EXPECT_EQ(db_segment(ip_node_rad)(lone), 0.0);
}

TEST_F(MeshMass, InvertedElementGivesNoMassToItsNodes) {
  Model m;
  m.node(1, 0, 0, 0), m.node(2, 1, 0, 0), m.node(3, 0, 1, 0), m.node(4, 0, 0, 1);
  m.node(5, 5, 0, 0), m.node(6, 6, 0, 0), m.node(7, 5, 1, 0), m.node(8, 5, 0, 1);
  m.element(1, 1, 1, {1, 2, 3, 4});
  m.element(1, 2, 1, {6, 5, 7, 8});  // two corners swapped: negative volume
  m.part({1}, 1);
  m.materials.push_back({1, 1, 6.0});
  // Element 1 has volume 1/6 and density 6, hence mass 1 and 0.25 per corner. The inverted one is
  // kept in the tables with mass 0 and its fail flag set, and the run goes on.
  run_setup(m);
  EXPECT_NEAR(node_mass(1), 0.25, 1e-15);
  for (int k = 5; k <= 8; ++k) EXPECT_GE(node_mass(k), 0.0) << "node " << k;
  EXPECT_LT(node_mass(5), 1e-18);
  EXPECT_EQ(db_segment(ip_tetl_mass)(2), 0.0);
  EXPECT_EQ(db_segment(ip_tetl_fail)(2), 1);
  EXPECT_EQ(db_segment(ip_tetl_fail)(1), 0);
}

// ------------------------------------------------------------ velocities

Model::Velocity velocity(int kind, int id, std::array<double, 12> r, int replace = 0) {
  // In r, words 0 to 2 are the translation and 3 to 5 the spin; word 9 is the change of vx along
  // x. Words 6 to 8 stay zero in these tests. Kind 6 addresses a part, 1 a node set, 0 a single
  // node and -7 a particle domain.
  return {{kind, id, 0, 0, replace}, r};
}

TEST_F(MeshMass, PartVelocityWithSpinAndGradient) {
  Model m;
  hex_block(m, 1, 1, 1);
  m.part({1}, 1);
  m.materials.push_back({1, 1, 1.0});
  // With these values vx = 1 - y + 2x and vy = x, so spin and gradient both act on vx and a sign
  // error in either shows at node 4.
  m.velocities.push_back(velocity(6, 1, {1, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0}));
  run_setup(m, {true, true});
  // node 2 at (1, 0, 0): (1 + 2, 1, 0); node 4 at (1, 1, 0): (1 - 1 + 2, 1, 0)
  EXPECT_NEAR(velo(2)[0], 3.0, 1e-14);
  EXPECT_NEAR(velo(2)[1], 1.0, 1e-14);
  EXPECT_NEAR(velo(4)[0], 2.0, 1e-14);
  EXPECT_NEAR(velo(4)[1], 1.0, 1e-14);
  EXPECT_NEAR(db_segment(ip_node_vabs)(2), std::sqrt(10.0), 1e-14);
}

TEST_F(MeshMass, SharedNodesGetTheMassWeightedMean) {
  Model m;
  hex_block(m, 2, 1, 1);
  // Word 1 of an element card is its part id, word 0 being the element id and the corners starting
  // at word 2. This moves the second hexahedron to part 2.
  m.cards[2][1][1] = 2;
  m.part({1}, 1);
  m.part({2}, 2);
  m.materials.push_back({1, 1, 1.0});
  m.materials.push_back({2, 1, 3.0});
  m.velocities.push_back(velocity(6, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  m.velocities.push_back(velocity(6, 2, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // With the densities 1 and 3, the shared node gets vx = (1/8 * 1) / (1/2) = 0.25 and vy = (3/8 *
  // 1) / (1/2) = 0.75. Nodes 1 and 3 belong to one part each and keep its velocity unmixed.
  run_setup(m, {true, true});
  // node 2 at (1, 0, 0) is on both elements: masses 1/8 and 3/8
  EXPECT_NEAR(velo(2)[0], 0.25, 1e-14);
  EXPECT_NEAR(velo(2)[1], 0.75, 1e-14);
  EXPECT_NEAR(velo(1)[0], 1.0, 1e-14);
  EXPECT_NEAR(velo(3)[1], 1.0, 1e-14);
}

TEST_F(MeshMass, NodeSetReplacesAndSingleNodeAdds) {
  Model m;
  hex_block(m, 1, 1, 1);
  m.part({1}, 1);
  m.materials.push_back({1, 1, 1.0});
  m.velocities.push_back(velocity(6, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The final 1 is the replace flag: nodes 1 and 2 lose the part's vx = 1 and hold (0, 0, 5),
  // whereas node 3, outside the set, keeps (1, 0, 0).
  m.velocities.push_back(velocity(1, 7, {0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1));
  m.velocities.push_back(velocity(0, 2, {0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1));
  // A set record is its id, then the members, then the terminator that ends the list.
  store_records(kw_set_node, 0, 0, 0, 1, {7, 1, 2, set_terminator}, {});
  run_setup(m, {true, true});
  EXPECT_EQ(velo(1), (std::array<double, 3>{0, 0, 5}));
  EXPECT_EQ(velo(2), (std::array<double, 3>{0, 2, 5}));  // the single node adds whatever its flag
  EXPECT_EQ(velo(3), (std::array<double, 3>{1, 0, 0}));
}

TEST_F(MeshMass, ElementEntityIsRefused) {
  Model m;
  hex_block(m, 1, 1, 1);
  m.part({1}, 1);
  m.materials.push_back({1, 1, 1.0});
  m.velocities.push_back(velocity(4, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(run_setup(m, {true, true})), ::testing::ExitedWithCode(1), "Invalid entity type");
}

// ------------------------------------------------------------ parts and titles

TEST_F(MeshMass, PartsOrderedWithTheirAttributes) {
  Model m;
  hex_block(m, 3, 1, 1);
  // The three hexahedra go to parts 5, 3 and 9, out of id order, so the indices checked below can
  // only come from sorting by id.
  m.cards[2][0][1] = 5, m.cards[2][1][1] = 3, m.cards[2][2][1] = 9;
  auto& p = m.part({5, 3, 9}, 2);
  p.reals = {0, 30, 0, 0.5, 0, 0, 0, 0};
  m.part({11}, 0);
  m.materials.push_back({1, 1, 1.0});
  m.materials.push_back({2, 1, 1.0});
  run_setup(m, {false, false});
  ASSERT_EQ(iglobal(w::part_count), 4);
  EXPECT_EQ(part_i2u(1), 3);
  EXPECT_EQ(part_i2u(2), 5);
  EXPECT_EQ(part_i2u(3), 9);
  EXPECT_EQ(part_mid(1), 2);
  EXPECT_EQ(part_mid(4), 3);  // no material: one past the last
  const auto rd = db_segment(ip_part_rdata);
  EXPECT_EQ(rd(2), 1.0);                 // thickness 0 becomes 1
  EXPECT_EQ(rd(3), 0.5235987755982988);  // 30 degrees
  EXPECT_EQ(rd(7), 0.5);
  EXPECT_EQ(rd(91), 100.0);
}

TEST_F(MeshMass, TwoCommandsOfOnePartIdStop) {
  Model m;
  hex_block(m, 1, 1, 1);
  m.cards[2][0][1] = 4;
  m.part({4}, 1);
  // One command may name several part ids, as the test above does, but the same id in two commands
  // stops the run even when both agree.
  m.part({4}, 1);
  m.materials.push_back({1, 1, 1.0});
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(run_setup(m, {false, false})), ::testing::ExitedWithCode(1),
              "Conflicting part definitions");
}

TEST(TitleAdjust, Cases) {
  struct Case {
    const char* title;
    int id, n;
    const char* expected;
  } cases[] = {
      {"Steel plate", 12, 160, "Steel plate (12)"},
      {"", 12, 160, "12"},
      {"          later text", 7, 160, "7"},
      {"-no title-", 12, 160, ""},
      {"  Plate", 3, 160, "  Plate (3)"},
      {"Steel plate", 123456789, 160, "Steel plate (********)"},
      {"abcdefghij", 5, 4, "abcd (5)"},
  };
  // Ten leading blanks make a title count as empty and leave the bare id, while two blanks are
  // kept. An id of nine digits does not fit the eight places and prints as asterisks. The limit n
  // cuts the title itself, not the appended id.
  for (const auto& c : cases) {
    const std::string r = title_adjust(c.title, c.id, c.n);
    ASSERT_EQ(r.size(), 160u);
    // Only trailing padding is cut before comparing, since leading blanks are part of the expected
    // text.
    EXPECT_EQ(keyword::trim_text(r).empty() ? std::string() : r.substr(0, r.find_last_not_of(' ') + 1),
              std::string(c.expected))
        << c.title;
  }
  EXPECT_EQ(title_adjust(std::string(170, 'x'), 42, 160).size(), 160u);
  // The id takes precedence over the title's tail: " (42)" needs 5 characters, so 155 of the 170
  // x's remain.
  EXPECT_EQ(title_adjust(std::string(170, 'x'), 42, 160).substr(150), "xxxxx (42)");
  EXPECT_TRUE(gpu_advanced_count_is_valid(7));
  EXPECT_FALSE(gpu_advanced_count_is_valid(8));
  EXPECT_FALSE(gpu_advanced_count_is_valid(-1));
}

} // namespace

namespace {

class MeshDisplacement : public StoreTest {};

// Writes the model and its displacement commands but runs no set-up. Each command has three
// integers, beginning with entity type and id, and three reals for the shift.
Model displaced_block(std::vector<std::array<int, 3>> ints, std::vector<std::array<double, 3>> reals) {
  Model m;
  hex_block(m, 2, 1, 1);
  m.cards[2][1][1] = 2;
  m.part({1, 2}, 1);
  m.materials.push_back({1, 1, 1.0});
  write(m);
  std::vector<int32_t> iv;
  std::vector<double> rv;
  for (const auto& i : ints) iv.insert(iv.end(), i.begin(), i.end());
  for (const auto& r : reals) rv.insert(rv.end(), r.begin(), r.end());
  store_records(22, 3, 3, 0, static_cast<int>(ints.size()), iv, rv);
  // Set by hand because no set-up pass has counted the nodes before init_displacement runs.
  iglobal(w::node_count) = static_cast<int>(m.nodes.size());
  return m;
}

TEST_F(MeshDisplacement, PartAndNodeDisplacementsAddUp) {
  // Both part commands shift part 2, so node 2 goes from (1, 0, 0) to (2, 2, 0) and node 3 from x
  // = 2 to 3. Node 1 is reached only by the single-node command.
  displaced_block({{6, 2, 0}, {6, 2, 0}, {0, 1, 0}}, {{1, 0, 0}, {0, 2, 0}, {0, 0, 5}});
  init_displacement();
  const Records nodes(kw_node);
  // node 2 lies on both parts, node 3 on part 2 only, node 1 on part 1 only
  EXPECT_EQ(nodes.r(2, 1), 2.0);
  EXPECT_EQ(nodes.r(2, 2), 2.0);
  EXPECT_EQ(nodes.r(3, 1), 3.0);
  EXPECT_EQ(nodes.r(1, 1), 0.0);
  EXPECT_EQ(nodes.r(1, 3), 5.0);
}

TEST_F(MeshDisplacement, UnknownNodeIsReported) {
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR({
                displaced_block({{0, 999, 0}}, {{1, 0, 0}});
                init_displacement();
              }),
              ::testing::ExitedWithCode(1), "Invalid node ID");
}

TEST(ElementNodeMass, SharesOfTheElementService) {
  // The per-element service keeps its own rounded weights.
  EXPECT_EQ(element_node_mass_weight(7, 1), 0.166667);
  EXPECT_EQ(node_mass_weight(7, 1), 1.0 / 6.0);
  EXPECT_EQ(element_node_mass_weight(5, 1), 0.080153);
  EXPECT_EQ(node_mass_weight(5, 17), 0.053667);
  double sum = 0;
  // The total agrees with the family 9 factor of the mass test, 0.999986607, within the 1e-7
  // tolerance.
  for (int j = 1; j <= 40; ++j) sum += element_node_mass_weight(9, j);
  EXPECT_NEAR(sum, 0.9999866, 1e-7);
}

} // namespace

namespace {

class EosTables : public StoreTest {};

TEST_F(EosTables, OrderedByUserId) {
  // Each record pairs an id with a type, (7, 1), (2, 3) and (5, 1), followed by three reals.
  store_records(61, 2, 3, 0, 3, {7, 1, 2, 3, 5, 1}, {70, 71, 72, 20, 21, 22, 50, 51, 52});
  size_segment(ip_eos_i2u, 3);
  size_segment(ip_eos_type, 3);
  // Fifty words for each of the three entries: the parameters come first and word 50 repeats the
  // type. Id 7 sorts last, so its values start at word 101.
  size_segment(ip_eos_parm, 150);
  init_eos_data();
  const auto u = db_segment(ip_eos_i2u);
  const auto p = db_segment(ip_eos_parm);
  EXPECT_EQ(u(1), 2);
  EXPECT_EQ(u(2), 5);
  EXPECT_EQ(u(3), 7);
  EXPECT_EQ(db_segment(ip_eos_type)(1), 3);
  EXPECT_EQ(p(1), 20.0);
  EXPECT_EQ(p(50), 3.0);
  EXPECT_EQ(p(101), 70.0);
  EXPECT_EQ(Records(61).i(1, 1), 7);  // the records are left as found
}

} // namespace

namespace {

class PartTable : public StoreTest {};

TEST_F(PartTable, PartOutHeadListsPartsWithMaterial) {
  korvane::output_file_names();
  iglobal(w::run_report) = 1;
  Model m;
  hex_block(m, 2, 1, 1);
  m.cards[2][1][1] = 3;
  m.part({12}, 1).title = "Steel plate";
  // Part 3 has no material, so it sorts first by id and yet gets no row in part.out.
  m.part({3}, 0);
  m.materials.push_back({1, 1, 1.0});
  m.cards[2][0][1] = 12;
  write(m);
  count_parts();
  size_segment(ip_part_i2u, 2);
  size_segment(ip_part_matid, 2);
  // The id table has to be filled before init_part_info. The sizes below allow 1000 real words and
  // 160 title characters for each of the two parts.
  init_part_i2u();
  size_segment(ip_part_eosid, 2);
  size_segment(ip_part_rdata, 2000);
  size_segment(ip_part_title, 320);
  init_part_info();
  // Closing puts buffered text on disk; reading earlier could miss the last rows, which are the
  // ones compared.
  korvane::ascii_close_all();
  std::ifstream in(dir_ / "part.out");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[lines.size() - 4].substr(0, 4), "#---");
  EXPECT_EQ(lines[lines.size() - 5].find("title"), 44u);
  EXPECT_EQ(lines[lines.size() - 3], "#%" + padded("Steel plate (12)", 90) + "        12");
  EXPECT_EQ(lines[lines.size() - 2], "#%" + padded("TOTAL", 90) + "         0");
  EXPECT_EQ(lines.back(), "#");
}

} // namespace

namespace {

class ParticleVelocity : public StoreTest {};

TEST_F(ParticleVelocity, DomainParticlesInTheSecondPass) {
  Model m;
  hex_block(m, 1, 1, 1);
  m.part({1}, 1);
  m.materials.push_back({1, 1, 1.0});
  // Set-up already meets this command while no particle domain exists; it must leave the nodes at
  // rest and take effect only in the later init_velocity(2).
  m.velocities.push_back(velocity(-7, 20, {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 1));
  run_setup(m, {true, true});
  // Two sub-domain slots: id 10 with one particle, id 20 with two.
  iglobal(w::pdomain_count) = 2;
  iglobal(w::pdomain_subdomains) = 2;
  iglobal(w::particle_count) = 3;
  size_segment(ip_pdomain_ipart, 20);
  // Ten words per slot, with the domain id in the first and the particle count in the third.
  // Particles are numbered through the slots, so particle 1 belongs to domain 10 and particles 2
  // and 3 to domain 20.
  db_segment(ip_pdomain_ipart)(1) = 10, db_segment(ip_pdomain_ipart)(3) = 1;
  db_segment(ip_pdomain_ipart)(11) = 20, db_segment(ip_pdomain_ipart)(13) = 2;
  size_segment(ip_pdomain_coord, 12);
  size_segment(ip_pdomain_velo, 12);
  auto x = db_segment(ip_pdomain_coord);
  // Four floats per particle: x is word 4p - 3 here, and vy is word 4p - 2 in the velocity
  // segment, hence words 2, 6 and 10 below.
  for (int p = 1; p <= 3; ++p) x(4 * p - 3) = static_cast<float>(p);
  init_velocity(2);
  const auto v = db_segment(ip_pdomain_velo);
  EXPECT_EQ(v(2), 0.0f);  // domain 10 untouched
  EXPECT_EQ(v(6), 2.0f);  // spin about z: vy = x
  EXPECT_EQ(v(10), 3.0f);
  EXPECT_EQ(velo(1), (std::array<double, 3>{0, 0, 0}));  // nodes are not touched by the particle command
}

} // namespace

namespace {

class ExplosiveParts : public StoreTest {};

TEST_F(ExplosiveParts, MarkedOnlyWithAGasDomain) {
  Model m;
  hex_block(m, 2, 1, 1);
  m.cards[2][1][1] = 2;
  m.part({1}, 1);
  m.part({2}, 2);
  m.materials.push_back({1, 71, 1.0});
  m.materials.push_back({2, 1, 1.0});
  run_setup(m, {false, false});
  // Without a gas grid the call marks nothing, although part 1 has a material of type 71. The
  // second call, with the grid on, marks part 1 in word 131; part 2's word, 1000 further on, stays
  // 0.
  part_to_cfd();
  EXPECT_EQ(db_segment(ip_part_rdata)(131), 0.0);
  iglobal(w::gas_grid) = 1;
  part_to_cfd();
  EXPECT_EQ(db_segment(ip_part_rdata)(131), 1.0);
  EXPECT_EQ(db_segment(ip_part_rdata)(1131), 0.0);
}

} // namespace

namespace {

class OutputLists : public StoreTest {};

TEST_F(OutputLists, NodesOnceInIndexOrderElementsAsNamed) {
  Model m;
  hex_block(m, 2, 1, 1);
  m.part({1}, 1);
  m.materials.push_back({1, 1, 1.0});
  run_setup(m, {false, false});
  store_records(kw_set_node, 0, 0, 0, 1, {7, 3, 1, set_terminator}, {});
  // Node 3 is named twice, through set 7 with curve 5 and singly with curve 9. It is counted once.
  store_records(29, 4, 0, 0, 2, {1, 7, 5, 0, 0, 3, 9, 0}, {});
  store_records(28, 4, 0, 0, 2, {4, 2, 0, 0, 4, 2, 0, 0}, {});
  // Pass 1 only counts, the segments are then sized from the counts, and pass 2 fills them. Nodes
  // come out as 1, 3 although the set lists 3 first.
  init_output_node(1);
  EXPECT_EQ(iglobal(w::output_node_count), 2);
  EXPECT_EQ(iglobal(w::recorded_node_curves), 2);
  size_segment(ip_output_inode, 2);
  size_segment(ip_node_icurve, 4);
  init_output_node(2);
  EXPECT_EQ(db_segment(ip_output_inode)(1), 1);
  EXPECT_EQ(db_segment(ip_output_inode)(2), 3);
  EXPECT_EQ(db_segment(ip_node_icurve)(4), 9);  // the later command's curve
  // Elements are not merged as nodes are: naming element 2 twice gives two entries of two words
  // each, hence the size of 4.
  init_output_element(1);
  EXPECT_EQ(iglobal(w::output_element_count), 2);
  size_segment(ip_output_element, 4);
  init_output_element(2);
  EXPECT_EQ(db_segment(ip_output_element)(1), 2);
  EXPECT_EQ(db_segment(ip_output_element)(2), 2);
  EXPECT_EQ(db_segment(ip_output_element)(3), 2);
}

} // namespace
