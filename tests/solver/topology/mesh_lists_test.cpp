#include <gtest/gtest.h>

#include <array>

#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

#include "solver/contact/contact_internal.h"
#include "solver/geometry/set_definitions.h"
#include "solver/step/compute.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/topology/init_element.h"
#include "solver/topology/init_face_lists.h"
#include "solver/topology/init_misc.h"
#include "tests/solver/database_test_support.h"
#include "tests/solver/mesh_setup_support.h"

using namespace mesh_setup;

namespace {

class MeshLists : public StoreTest {
protected:
  // Exterior flags of the time step set-up.
  static void mark_exterior() {
    size_segment(ip_face_ext, iglobal(w::face_count));
    size_segment(ip_node_ext, iglobal(w::node_count));
    size_segment(ip_hexl_ext, iglobal(w::hexl_count));
    mark_exterior_faces();
  }
  static Model unit_cube(int nz = 1) {
    Model m;
    hex_block(m, 1, 1, nz);
    m.part({1}, 1);
    m.materials.push_back({1, 1, 1.0});
    return m;
  }
};

TEST_F(MeshLists, FreeFaceNeighboursOfOneHexahedron) {
  run_setup(unit_cube(), {false, false});
  size_segment(ip_scratch_1, iglobal(w::face_count));
  init_face_3();
  mark_exterior();
  init_face_4();
  for (int f = 1; f <= 6; ++f) {
    std::set<int> across;
    for (int k = 1; k <= 4; ++k) {
      const int g = db_segment(ip_face_6)(4 * (f - 1) + k);
      EXPECT_NE(g, 0) << "face " << f << " edge " << k;
      EXPECT_NE(g, f);
      EXPECT_EQ(g, db_segment(ip_face_neigh)(4 * (f - 1) + k));
      across.insert(g);
    }
    EXPECT_EQ(across.size(), 4u) << "face " << f;
  }
}

TEST_F(MeshLists, StackedHexahedraLists) {
  run_setup(unit_cube(2), {false, false});
  // Local face numbers: the shared face is face 6 of the lower and face 5 of the upper element.
  init_face_local_face_id();
  const int shared = element_face(6, 1, 2);
  const int p = db_segment(ip_face_2)(shared);
  EXPECT_EQ(db_segment(ip_face_7)(p), 6);
  EXPECT_EQ(db_segment(ip_face_7)(p + 1), 5);
  // Edge-to-face list: the edge between the two elements lies on the shared
  // face and on one side face of each element.
  size_segment(ip_edge_fptr, iglobal(w::edge_count) + 1);
  int32_t count = 0;
  init_edge_face_list(count, 1);
  size_segment(ip_edge_face, count);
  int32_t count2 = 0;
  init_edge_face_list(count2, 2);
  EXPECT_EQ(count, count2);
  const int e = element_edge(5, 1, 2);  // edge 5-6 of the lower element
  const auto ptr = db_segment(ip_edge_fptr);
  EXPECT_EQ(ptr(e + 1) - ptr(e), 3);
  // Node-to-face list, each node's faces in decreasing order.
  size_segment(ip_node_face_ptr, iglobal(w::node_count) + 1);
  init_node_face_list(count, 1);
  size_segment(ip_node_face_list, count);
  init_node_face_list(count, 2);
  const auto np = db_segment(ip_node_face_ptr);
  const auto nl = db_segment(ip_node_face_list);
  EXPECT_EQ(np(2) - np(1), 3);                       // a corner of the block
  EXPECT_EQ(np(node_u2i(5, 0) + 1) - np(node_u2i(5, 0)), 5);  // on the shared face
  for (int k = np(1); k + 1 < np(2); ++k) EXPECT_GT(nl(k), nl(k + 1));
}

TEST_F(MeshLists, NodeNormalsAreasAndEdgeAngles) {
  run_setup(unit_cube(), {false, false});
  mark_exterior();
  size_segment(ip_node_norm, 3 * iglobal(w::node_count));
  size_segment(ip_node_area, iglobal(w::node_count));
  size_segment(ip_edge_sharp, iglobal(w::edge_count));
  init_node_normal_2(iglobal(w::node_count));
  const auto n = db_segment(ip_node_norm);
  const double s = 1.0 / std::sqrt(3.0);
  EXPECT_NEAR(n(1), -s, 1e-15);
  EXPECT_NEAR(n(2), -s, 1e-15);
  EXPECT_NEAR(n(3), -s, 1e-15);
  EXPECT_DOUBLE_EQ(db_segment(ip_node_area)(1), 0.75);
  for (int e = 1; e <= iglobal(w::edge_count); ++e)
    EXPECT_DOUBLE_EQ(db_segment(ip_edge_sharp)(e), 90.00001872397223) << "edge " << e;
}

TEST_F(MeshLists, BucketGridOfOneHexahedronIsOneBucket) {
  run_setup(unit_cube(), {false, false});
  mark_exterior();
  size_segment(ip_face_ext_ptr, iglobal(w::face_count) + 1);
  size_segment(ip_face_ext_nbuk, 3);
  size_segment(ip_face_ext_bound, 6);
  int32_t count = 0;
  init_bucket_sort_external_faces(count, 1);
  EXPECT_EQ(count, 6);
  size_segment(ip_face_ext_buk, count);
  init_bucket_sort_external_faces(count, 2);
  const auto nb = db_segment(ip_face_ext_nbuk);
  EXPECT_EQ(nb(1) * nb(2) * nb(3), 1);
  const auto buk = db_segment(ip_face_ext_buk);
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(buk(k), 7 - k);
  EXPECT_EQ(db_segment(ip_face_ext_ptr)(1), 1);
  EXPECT_EQ(db_segment(ip_face_ext_ptr)(2), 7);
}

TEST_F(MeshLists, SolidGroupsAndIdentityTensors) {
  Model m;
  hex_block(m, 6, 1, 1);
  const int parts[6] = {1, 1, 3, 3, 3, 4};
  for (int e = 0; e < 6; ++e) m.cards[2][static_cast<size_t>(e)][1] = parts[e];
  m.part({1, 3, 4}, 1);
  m.materials.push_back({1, 1, 1.0});
  run_setup(m, {false, false});
  init_solid_6(1);
  EXPECT_EQ(iglobal(w::hexl_groups), 3);
  size_segment(ip_solid_group, 10 * (3 + 1));
  init_solid_6(2);
  const auto t = db_segment(ip_solid_group);
  EXPECT_EQ(t(2), 1);
  EXPECT_EQ(t(12), 3);
  EXPECT_EQ(t(22), 6);
  EXPECT_EQ(t(32), 7);
  EXPECT_EQ(t(1), 1);  // empty family: first entry only
  size_segment(ip_hexl_umat, 6 * 8 * 6);
  size_segment(ip_hexl_rmat, 9 * 8 * 6);
  init_umat();
  init_rmat();
  const auto u = db_segment(ip_hexl_umat);
  const auto r = db_segment(ip_hexl_rmat);
  for (int p = 0; p < 48; ++p) {
    EXPECT_EQ(u[6 * p], 1.0);
    EXPECT_EQ(u[6 * p + 3], 0.0);
    EXPECT_EQ(r[9 * p + 4], 1.0);
    EXPECT_EQ(r[9 * p + 1], 0.0);
  }
}

// Unit cubes at the given x offsets, one element each, part 1.
Model cubes(std::initializer_list<double> offsets, std::vector<int> parts = {}) {
  Model m;
  int id = 0, e = 0;
  for (double x0 : offsets) {
    std::vector<int> n;
    for (int k = 0; k <= 1; ++k)
      for (int j = 0; j <= 1; ++j)
        for (int i = 0; i <= 1; ++i) m.node(++id, x0 + i, j, k);
    const int b = id - 8;
    const int part = parts.empty() ? 1 : parts[static_cast<size_t>(e)];
    m.element(2, ++e, part, {b + 1, b + 2, b + 4, b + 3, b + 5, b + 6, b + 8, b + 7});
  }
  m.part({1, 2}, 1);
  m.materials.push_back({1, 1, 1.0});
  return m;
}

TEST_F(MeshLists, OverlapCheckFindsCopiesInNeighbouringBuckets) {
  // Bucket width 2: the copies at 4 - 1e-7 and 4 + 1e-7 lie in buckets 1 and 2.
  run_setup(cubes({0.0, 4.0 - 1e-7, 4.0 + 1e-7, 8.0}), {false, false});
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(init_check_duplicated_elements()), ::testing::ExitedWithCode(1),
              "Overlapping elements");
}

// Cubes at the given (x, y, z) corners, one element each, part 1; of unit
// size unless sizes are given.
Model cubes_at(const std::vector<std::array<double, 3>>& corners, const std::vector<double>& sizes = {}) {
  Model m;
  int id = 0, e = 0;
  for (const auto& o : corners) {
    const double a = static_cast<size_t>(e) < sizes.size() ? sizes[static_cast<size_t>(e)] : 1.0;
    for (int k = 0; k <= 1; ++k)
      for (int j = 0; j <= 1; ++j)
        for (int i = 0; i <= 1; ++i) m.node(++id, o[0] + a * i, o[1] + a * j, o[2] + a * k);
    const int b = id - 8;
    m.element(2, ++e, 1, {b + 1, b + 2, b + 4, b + 3, b + 5, b + 6, b + 8, b + 7});
  }
  m.part({1, 2}, 1);
  m.materials.push_back({1, 1, 1.0});
  return m;
}

// A 6 x 6 layer of cubes spaced 2 apart at one x and a far cube that makes y
// the longest axis: the layer shares buckets along y with many cubes of other
// z; copy adds a copy of the layer's cube at (0, 6, 8).
std::vector<std::array<double, 3>> layer(bool copy) {
  std::vector<std::array<double, 3>> corners;
  for (int j = 0; j < 6; ++j)
    for (int k = 0; k < 6; ++k) corners.push_back({0.0, 2.0 * j, 2.0 * k});
  corners.push_back({0.0, 40.0, 0.0});
  if (copy) corners.push_back({1e-7, 6.0, 8.0});
  return corners;
}

TEST_F(MeshLists, OverlapCheckFindsACopyAmongManyInOneBucket) {
  run_setup(cubes_at(layer(true)), {false, false});
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(init_check_duplicated_elements()), ::testing::ExitedWithCode(1),
              "Overlapping elements");
}

TEST_F(MeshLists, OverlapCheckPassesALayerWithoutCopies) {
  run_setup(cubes_at(layer(false)), {false, false});
  init_check_duplicated_elements();
  SUCCEED();
}

// An 8 x 8 layer of cubes spaced 2 apart at x = 0 and a far cube that makes x
// the longest axis: the whole layer lies in one bucket, its cells looked up in
// blocks. A copy is found wherever it stands in the layer, also next to a
// block edge; a cube moved by more than the tolerance is not a copy.
TEST_F(MeshLists, OverlapCheckFindsCopiesInALargeLayer) {
  auto big_layer = [](std::vector<std::array<double, 3>> extra) {
    std::vector<std::array<double, 3>> corners;
    for (int j = 0; j < 8; ++j)
      for (int k = 0; k < 8; ++k) corners.push_back({0.0, 2.0 * j, 2.0 * k});
    corners.push_back({100.0, 0.0, 0.0});
    corners.insert(corners.end(), extra.begin(), extra.end());
    return corners;
  };
  const struct {
    std::vector<std::array<double, 3>> extra;
    bool overlaps;
  } cases[] = {
      {{}, false},
      {{{1e-7, 6.0, 8.0}}, true},
      {{{0.0, 14.0, 14.0}}, true},
      {{{0.0, 0.0, 0.0}}, true},
      {{{0.0, 8.0 + 1e-6, 6.0 - 1e-6}}, true},
      {{{0.0, 8.0 + 0.01, 6.0}}, false},
      {{{0.0, 1.0, 1.0}}, false},
  };
  // A cube of side 1e4 centred in the layer widens the cells to h = 1e-4 x its
  // diagonal, about one cube per cell: a copy whose centre lies just across a
  // cell edge from its original (here the edge at y = 3h) sits in the next cell.
  const double h = 1e-4 * std::sqrt(3.0) * 1e4;
  const double y_edge = 3.0 * h - 0.5;  // corner of a cube centred on the edge
  std::vector<std::array<double, 3>> fine;
  for (int j = 0; j < 8; ++j)
    for (int k = 0; k < 8; ++k) fine.push_back({0.0, j == 5 ? y_edge - 1e-5 : 1.0 * j, 1.0 * k});
  fine.push_back({0.5 - 5e3, 4.0 - 5e3, 4.0 - 5e3});
  fine.push_back({100.0, 0.0, 0.0});
  std::vector<double> sizes(fine.size(), 1.0);
  sizes[64] = 1e4;
  for (const double dy : {0.0, 2e-5}) {
    auto copy = fine;
    auto copy_sizes = sizes;
    if (dy != 0.0) copy.push_back({0.0, y_edge - 1e-5 + dy, 3.0}), copy_sizes.push_back(1.0);
    run_setup(cubes_at(copy, copy_sizes), {false, false});
    if (dy != 0.0)
      EXPECT_EXIT(STORE_STDOUT_TO_STDERR(init_check_duplicated_elements()), ::testing::ExitedWithCode(1),
                  "Overlapping elements");
    else
      init_check_duplicated_elements();
    TearDown();
    SetUp();
  }
  for (const auto& c : cases) {
    run_setup(cubes_at(big_layer(c.extra)), {false, false});
    if (c.overlaps)
      EXPECT_EXIT(STORE_STDOUT_TO_STDERR(init_check_duplicated_elements()), ::testing::ExitedWithCode(1),
                  "Overlapping elements");
    else
      init_check_duplicated_elements();
    TearDown();  // a fresh store for the next mesh
    SetUp();
  }
}

TEST_F(MeshLists, OverlapCheckKeepsPartsApart) {
  run_setup(cubes({0.0, 1e-7, 8.0}, {1, 2, 1}), {false, false});
  init_check_duplicated_elements();
  SUCCEED();
}

TEST_F(MeshLists, SmallestTimeStepList) {
  run_setup(unit_cube(), {false, false});
  for (int k = 0; k < 20; ++k) rglobal(10043 + k) = 1e20;  // start-up values of the list
  const double steps[5] = {3, 1, 2, 2, 5};
  for (int k = 0; k < 5; ++k) {
    rglobal(w::dt_old) = steps[k];
    db_segment(ip_hexl_i2u)(1) = 100 + k;
    update_list_of_smallest_elements(1, 2);
  }
  EXPECT_EQ(iglobal(w::smallest_element_count), 5);
  const double expected[5] = {1, 2, 2, 3, 5};
  const int ids[5] = {101, 102, 103, 100, 104};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(rglobal(10043 + k), expected[k]);
    EXPECT_EQ(iglobal(229 + k), ids[k]);
  }
}

TEST_F(MeshLists, ContactNeighboursForgetALostNeighbour) {
  run_setup(unit_cube(), {false, false});
  mark_exterior();
  // One contact with the six faces as master faces; stale words first.
  iglobal(w::contact_count) = 1;
  size_segment(ip_cont_ptr_mf, 2);
  db_segment(ip_cont_ptr_mf)(1) = 1, db_segment(ip_cont_ptr_mf)(2) = 7;
  size_segment(ip_cont_mface, 6);
  for (int j = 1; j <= 6; ++j) db_segment(ip_cont_mface)(j) = j;
  size_segment(ip_cont_neigh, 24);
  for (int k = 1; k <= 24; ++k) db_segment(ip_cont_neigh)(k) = 99;
  size_segment(ip_scratch_1, iglobal(w::face_count));
  // Face 6 is no longer exterior: its neighbours lose it.
  db_segment(ip_face_ext)(6) = 0;
  rglobal(w::time) = 1.0;
  init_contact_2();
  const auto w = db_segment(ip_cont_neigh);
  for (int j = 1; j <= 5; ++j) {
    int lost = 0;
    for (int k = 1; k <= 4; ++k) {
      const int v = w(4 * (j - 1) + k);
      EXPECT_NE(v, 99) << "face " << j;
      EXPECT_NE(v, 6);
      lost += v == 0;
    }
    EXPECT_LE(lost, 1);
  }
  EXPECT_EQ(w(21), 99);  // a face that is not exterior is not visited
}

TEST_F(MeshLists, ContactNeighboursAfterTheUpperOfTwoStackedHexahedraErodes) {
  run_setup(unit_cube(2), {false, false});
  mark_exterior();
  const int nf = iglobal(w::face_count);
  const int shared = element_face(6, 1, 2);
  ASSERT_EQ(db_segment(ip_face_ext)(shared), 0);
  // One contact whose master faces are all faces of both elements, the
  // shared interior face among them, as the contact set-up lists them.
  iglobal(w::contact_count) = 1;
  contact_detail::g_master_faces.assign(1, {});
  for (int f = 1; f <= nf; ++f) contact_detail::g_master_faces[0].push_back(f);
  contact_detail::contact_master_face_lists();
  const auto entry_of = [](int f) { return f; };  // faces are listed in id order from entry 1
  auto words = [](int f) {
    std::array<int, 4> v{};
    for (int k = 0; k < 4; ++k) v[k] = db_segment(ip_cont_neigh)(4 * (f - 1) + k + 1);
    return v;
  };
  // Set-up: every exterior face has four exterior neighbours; the shared
  // face is not visited and has none.
  for (int f = 1; f <= nf; ++f) {
    const auto v = words(f);
    for (int k = 0; k < 4; ++k) {
      if (f == shared) {
        EXPECT_EQ(v[k], 0);
        continue;
      }
      EXPECT_GE(v[k], 1) << "face " << f << " edge " << k + 1;
      EXPECT_NE(db_segment(ip_face_ext)(db_segment(ip_cont_mface)(v[k])), 0) << "face " << f;
    }
  }
  // The upper element erodes: its faces leave the surface, the shared face
  // joins it. The side faces of the lower element find the shared face
  // across their upper edge, the shared face finds the four side faces, and
  // no word of an exterior face names a face that left the surface.
  set_element_failure(2, 2, 1);
  mark_exterior_faces();
  ASSERT_NE(db_segment(ip_face_ext)(shared), 0);
  rglobal(w::time) = 1.0;
  init_contact_2();
  std::set<int> lower_sides;
  for (int j = 1; j <= 6; ++j) {
    const int f = element_face(j, 1, 2);
    if (f != shared && f != element_face(5, 1, 2)) lower_sides.insert(f);
  }
  ASSERT_EQ(lower_sides.size(), 4u);
  std::set<int> around_shared;
  for (const int w : words(shared)) around_shared.insert(db_segment(ip_cont_mface)(w));
  EXPECT_EQ(around_shared, lower_sides);
  for (int f = 1; f <= nf; ++f) {
    if (db_segment(ip_face_ext)(f) == 0) continue;
    int to_shared = 0;
    for (const int w : words(f)) {
      ASSERT_GE(w, 1) << "face " << f;
      EXPECT_NE(db_segment(ip_face_ext)(db_segment(ip_cont_mface)(w)), 0) << "face " << f << " names a lost face";
      to_shared += w == entry_of(shared);
    }
    if (lower_sides.count(f) != 0) {
      EXPECT_EQ(to_shared, 1) << "side face " << f;
    }
  }
}

TEST_F(MeshLists, ParticleContactParameters) {
  size_segment(ip_cont_rfree, 100);
  const int32_t ints[1] = {0};
  const double reals[6] = {1, 2, 3, 0, 0, 0};
  init_contact_3(ints, reals);
  const auto r = db_segment(ip_cont_rfree);
  EXPECT_EQ(iglobal(w::particle_contact), 1);
  EXPECT_EQ(r(1), 3.0);
  EXPECT_EQ(r(2), 1.0e20);
  EXPECT_EQ(r(3), -1.0e20);
  EXPECT_EQ(r(8), 1.0e20);
  EXPECT_EQ(r(9), 1.0);
  EXPECT_EQ(r(10), 2.0);
}

} // namespace

namespace {

class SmallestReport : public StoreTest {};

TEST_F(SmallestReport, ThirtyCharacterLines) {
  korvane::output_file_names();
  iglobal(w::run_report) = 1;
  ASSERT_TRUE(korvane::open_run_report(false));
  Model m;
  hex_block(m, 1, 1, 1);
  m.cards[2][0][0] = 12345;
  m.part({1}, 1);
  m.materials.push_back({1, 1, 1.0});
  run_setup(m, {false, false});
  for (int k = 0; k < 20; ++k) rglobal(10043 + k) = 1e20;
  rglobal(w::dt_old) = 1.5e-6;
  update_list_of_smallest_elements(1, 2);
  write_list_of_smallest_elements();
  korvane::close_run_report();
  std::ifstream in(dir_ / "korvane.info");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string expected = "[ ELEMENTS WITH SMALLEST CRITICAL TIME STEPS ]\n\n  Element ID    Time step size\n"
                               "  12345         0.1500E-05    \n";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

} // namespace

namespace {

// The node masses of every part (part 0) are those of parts 1, 2, ... added
// one part after the other, to the last bit, whatever order the families and
// elements of the parts come in.
struct PartMassCase {
  const char* what;
  int (*part)(int e);  // part (2 or 3) of element e (from 0) of a 4 x 4 x 4 block
  bool shells;         // shells of part 1 over the top
};
const PartMassCase part_mass_cases[] = {
    {"one solid part", [](int) { return 2; }, false},
    {"solid parts interleaved", [](int e) { return 2 + (7 * e + e / 5) % 2; }, false},
    {"shells of the first part on solids of the others", [](int e) { return 3 - e / 40; }, true},
    {"a part without elements", [](int) { return 3; }, true},
};

class PartMasses : public MeshLists, public ::testing::WithParamInterface<int> {};

TEST_P(PartMasses, OfAllPartsAddUpPartAfterPart) {
  const PartMassCase& c = part_mass_cases[GetParam()];
  SCOPED_TRACE(c.what);
  Model m;
  hex_block(m, 4, 4, 4);
  for (size_t k = 0; k < m.nodes.size(); ++k) {  // uneven elements
    m.nodes[k].x += 0.13 * std::sin(1.7 * static_cast<double>(k));
    m.nodes[k].y += 0.11 * std::cos(2.3 * static_cast<double>(k));
  }
  for (size_t e = 0; e < m.cards[2].size(); ++e) m.cards[2][e][1] = c.part(static_cast<int>(e));
  for (int p = 1; p <= 3; ++p) m.part({p}, p);
  m.parts[0].reals[0] = 0.03;
  // Densities far apart: sums in another order round differently.
  m.materials = {{1, 1, 7800.0}, {2, 1, 0.37}, {3, 1, 1.3e5 / 3.0}};
  if (c.shells) {
    auto id = [](int i, int j) { return 101 + i + 5 * j; };  // top layer
    int e = 200;
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i)
        m.shells.push_back({e++, 1, id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
    m.shells.push_back({e, 1, id(0, 0), id(1, 0), id(1, 1), id(1, 1)});  // a triangle
  }
  run_setup(m);
  const int32_t nn = iglobal(w::node_count);
  std::vector<double> all(static_cast<size_t>(nn), 0.0), in_turn(static_cast<size_t>(nn), 0.0);
  init_velocity_mass_frac(0, all.data());
  for (int32_t p = 1; p <= iglobal(w::part_count); ++p) init_velocity_mass_frac(p, in_turn.data());
  double total = 0.0;
  for (int32_t k = 0; k < nn; ++k) {
    EXPECT_EQ(all[static_cast<size_t>(k)], in_turn[static_cast<size_t>(k)]) << "node " << k + 1;
    total += all[static_cast<size_t>(k)];
  }
  EXPECT_GT(total, 0.0);

  // A list of parts (repeated, out of order, 0 for all) adds as the parts one
  // call after another, and marks the nodes of each listed part.
  const int32_t list[] = {3, 1, 3, 0, 2};
  std::vector<double> listed(static_cast<size_t>(nn), 0.0), one_by_one(static_cast<size_t>(nn), 0.0);
  init_velocity_mass_frac_parts(list, 5, listed.data());
  for (int32_t p : list) init_velocity_mass_frac(p, one_by_one.data());
  for (int32_t k = 0; k < nn; ++k)
    ASSERT_EQ(listed[static_cast<size_t>(k)], one_by_one[static_cast<size_t>(k)]) << "node " << k + 1;
  for (const std::vector<int>& parts : {std::vector<int>{1}, std::vector<int>{2, 3}, std::vector<int>{3, 0, 7}}) {
    std::vector<int> marks(static_cast<size_t>(nn), 0), each(static_cast<size_t>(nn), 0);
    mark_nodes_in_parts(parts.data(), static_cast<int>(parts.size()), marks.data());
    for (int p : parts)
      if (p >= 1 && p <= iglobal(w::part_count)) mark_nodes_in_part(part_i2u(p), each.data());
    EXPECT_EQ(marks, each);
  }
}

INSTANTIATE_TEST_SUITE_P(Meshes, PartMasses, ::testing::Range(0, 4));

} // namespace
