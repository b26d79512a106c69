/*
 * Builds tiny meshes directly in the store's segments and checks the functions that read and write
 * them: history variables and the levels located in them, part and set totals, face lookup and
 * geometry, and the hist function of expressions. Segments, counts and location tables are shared
 * state that a test must fill before it calls a query. Elements are named by a number and a family
 * code: here 1 is tetl, 2 hexl, 4 hexq and 5 tetc. Most expected values follow from index
 * arithmetic on 1-based segments, so a changed layout shows up as a wrong value or a neighbour
 * overwritten.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "solver/store/database_faces.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/materials/mat_history_info.h"
#include "solver/store/database_measures.h"
#include "solver/expr/parser.h"
#include "solver/store/globals.h"
#include "tests/solver/store_mesh_support.h"

namespace {

using namespace store_mesh;

// Two hexq elements (27 points) of part 1, material 1 of type 5 with 4
// variables; two tetl elements of part 2, material 2 of type 0 (no history).
class HistoryTest : public StoreTest {
protected:
  // The path from element to material data runs through the part: pid gives the part, matid its
  // material, type the material's type, and the type the number of variables. Part 3 has no
  // elements yet; tests that need it assign some. Parameters take 200 entries per material, so
  // entry 401 is parameter 1 of material 3.
  void SetUp() override {
    StoreTest::SetUp();
    allocate_small_heaps(1000);
    global_blocks::location_of_plastic_strain_level.fill(0);
    auto pid = make(ip_hexq_pid, 2);
    pid(1) = pid(2) = 1;
    auto tpid = make(ip_tetl_pid, 2);
    tpid(1) = tpid(2) = 2;
    auto matid = make(ip_part_matid, 3);
    matid(1) = 1, matid(2) = 2, matid(3) = 3;
    auto type = make(ip_mat_type, 3);
    type(1) = 5, type(2) = 0, type(3) = 29;
    make(ip_mat_parm, 600);
    db_segment(ip_mat_parm)(1) = 7.8;
    db_segment(ip_mat_parm)(401) = 2.5;
    make(ip_mat_fcn, 600);
    number_of_state_variables(5) = 4;
    number_of_state_variables(29) = 2;
    auto loc = make(ip_hexq_lochis, 2);
    // A start position is kept per element: element 1 uses values 1 to 108 (27 points of 4
    // variables), so element 2 begins at 109.
    loc(1) = 1, loc(2) = 1 + 27 * 4;
    make(ip_hexq_history, 2 * 27 * 4);
    iglobal(w::hexq_count) = 2;
    iglobal(w::tetl_count) = 2;
  }
};

TEST_F(HistoryTest, VariablesAreAddressedByPointAndNumber) {
  store_history_variable(2, 4, 3, 2, 1.5);
  double v = 0.0;
  get_history_variable(2, 4, 3, 2, v);
  EXPECT_EQ(v, 1.5);
  // The position is start + (point - 1) * variables + (variable - 1), here 109 + 8 + 1 = 118.
  EXPECT_EQ(db_segment(ip_hexq_history)(109 + 2 * 4 + 1), 1.5) << "point 3, variable 2 of element 2";
  store_history_variable(2, 4, 4, 2, 2.5);
  EXPECT_EQ(db_segment(ip_hexq_history)(109 + 3 * 4 + 1), 2.5) << "neighbouring points are 4 values apart";
  double r[3] = {9, 9, 9};
  // First variable 2 and last variable 1 make an empty range, which must leave the caller's array
  // as it was.
  get_history_variable_range(2, 4, 3, 2, 1, r);
  EXPECT_EQ(r[0], 9.0);
  get_history_variable_range(2, 4, 3, 1, 3, r);
  EXPECT_EQ(r[1], 1.5);
  get_history_variable(1, 1, 1, 1, v);
  EXPECT_EQ(v, 0.0) << "material type 0 has no history";
  get_history_variable(1, 100, 1, 1, v);
  EXPECT_EQ(v, 0.0);
}

TEST_F(HistoryTest, LevelsByMeaningFollowTheLocationTables) {
  EXPECT_EQ(damage_level(1, 4, 27), 0.0) << "no damage variable";
  // The location table holds lists of 100 entries indexed by material type, so list n for type 5
  // is entry (n - 1) * 100 + 5. The value stored is the variable's number, and 0 means the
  // material has no such variable.
  location_of_damage_level(5) = 3;        // list 1
  location_of_damage_level(200 + 5) = 4;  // list 3
  location_of_damage_level(300 + 5) = 1;  // list 4
  store_history_variable(1, 4, 27, 3, 0.25);
  EXPECT_EQ(damage_level(1, 4, 27), 0.25);
  // Reading uses list 1, variable 3, while this addition lands in variable 4 through list 3. That
  // is why damage_level still returns 0.25 afterwards.
  add_damage_level(1, 4, 27, 0.5, 0);
  EXPECT_EQ(damage_level(1, 4, 27), 0.25) << "mode 0 goes to list 3 when it is set";
  double v;
  get_history_variable(1, 4, 27, 4, v);
  EXPECT_EQ(v, 0.5);
  add_damage_level(1, 4, 27, 0.125, 1);
  get_history_variable(1, 4, 27, 1, v);
  EXPECT_EQ(v, 0.125);
  add_damage_level(1, 4, 27, 9.0, 7);  // no target: nothing written
  add_damage_level(1, 4, 27, 9.0, 2);  // list 5 is 0
  // Point 27 of element 1 starts at 26 * 4 + 1 = 105. Only variables 1, 3 and 4 there, values 105,
  // 107 and 108, may differ from zero; a stray write elsewhere is caught here.
  for (int k = 1; k <= 216; ++k) {
    if (k != 26 * 4 + 1 && k != 26 * 4 + 3 && k != 26 * 4 + 4) {
      EXPECT_EQ(db_segment(ip_hexq_history)(k), 0.0) << "history value " << k;
    }
  }
  location_of_plastic_strain_level(5) = 2;
  set_plastic_strain_level_cpu(2, 4, 1, 0.03);
  EXPECT_EQ(plastic_strain_level(2, 4, 1), 0.03);
  EXPECT_EQ(plastic_strain_level_cpu(2, 4, 1), 0.03);
  location_of_weldsim_yield_stress(5) = 4;
  set_sigy_level(2, 4, 5, 300.0);
  EXPECT_EQ(sigy_level(2, 4, 5), 300.0);
  // Nothing is compared afterwards: the call only has to return for a family without this history.
  set_sigy_level(2, 91, 5, 1.0);
}

TEST_F(HistoryTest, DensityEnergiesAndBrittleDamage) {
  EXPECT_EQ(element_density(1, 4), 7.8);
  EXPECT_EQ(part_density(1), 7.8);
  make(ip_tetl_dmgb, 2);
  // Written at point 5 and read at point 1, which works only because the point is ignored for this
  // family.
  set_damage_level_brittle(2, 1, 5, 0.7);
  EXPECT_EQ(damage_level_brittle(2, 1, 1), 0.7) << "tetl has one value whatever the point";
  auto eint = make(ip_hexq_eint, 54);
  // Energies are single precision with 27 per element, so 28 is point 1 of element 2. Near 1.0
  // floats are about 1.2e-7 apart, so adding 1e-9 rounds back to 1.0, while 0.5 is kept in full.
  eint(28) = 1.0f;
  add_internal_energy(2, 4, 1, 1e-9);
  EXPECT_EQ(eint(28), 1.0f) << "increment below single precision";
  add_internal_energy(2, 4, 1, 0.5);
  EXPECT_EQ(eint(28), 1.5f);
  float e[27];
  get_element_internal_energy(2, 4, e);
  EXPECT_EQ(e[0], 1.5f);
  // tetc: two elements, 10 points, three blocks of 20 values; the last
  // element's energy is in the second block.
  make(ip_tetc_eosdata, 60);
  iglobal(w::tetc_count) = 2;
  // The first block takes 20 values; element 2, point 10 is the 20th value of the second, hence
  // 40.
  db_segment(ip_tetc_eosdata)(30 + 10) = 4.0;
  EXPECT_EQ(eos_energy(2, 5, 10), 4.0);
}

TEST_F(HistoryTest, JcFieldDensityIsSetFromParameterOne) {
  // Element 2 of tetl as part 3 (material type 29, two variables).
  db_segment(ip_tetl_pid)(2) = 3;
  // Only element 2 gets a start position, and the segment holds just its single point with two
  // variables.
  auto loc = make(ip_tetl_lochis, 2);
  loc(2) = 1;
  make(ip_tetl_history, 2);
  build_solid(1);
  // Besides the density, this call leaves the element's centre in the function point globals,
  // which the last two checks compare with element_center.
  set_element_density(2, 1);
  EXPECT_EQ(element_density(2, 1), 2.5);
  double c[3];
  element_center(2, 1, c);
  EXPECT_EQ(rglobal(w::function_point_x), c[0]);
  EXPECT_EQ(rglobal(w::function_initial_z), c[2]);
}

TEST_F(HistoryTest, PartAggregates) {
  // Six stress components per point, 27 points per element: 6 * 8 + 1 is the first component of
  // point 9, and 27 * 6 + 4 the first shear component of element 2. A uniaxial 200 has effective
  // stress 200, a pure shear of 10 gives sqrt(3) * 10, about 17.32, and equal normal stresses give
  // 0.
  auto s = make(ip_hexq_stress, 2 * 27 * 6);
  s(6 * 8 + 1) = 200.0;  // point 9 of element 1: uniaxial 200
  s(27 * 6 + 4) = 10.0;  // point 1 of element 2: shear 10
  auto ts = make(ip_tetl_stress, 12);
  ts(1) = ts(2) = ts(3) = -50.0;  // hydrostatic
  EXPECT_DOUBLE_EQ(part_sig_eff(1), std::sqrt(3.0) * 10.0) << "a hexq is examined at its first eight points only";
  db_segment(ip_hexq_stress)(6 * 7 + 1) = 200.0;  // point 8 of element 1
  EXPECT_DOUBLE_EQ(part_sig_eff(1), 200.0);
  EXPECT_EQ(part_sig_eff(2), 0.0);
  EXPECT_EQ(part_sig_eff(9), 0.0);
  // With the peak removed the result falls back to the shear value, so the maximum must be worked
  // out anew on each call.
  db_segment(ip_hexq_stress)(6 * 7 + 1) = 0.0;
  EXPECT_DOUBLE_EQ(part_sig_eff(1), std::sqrt(3.0) * 10.0);
  auto v = make(ip_hexq_volume, 54);
  for (int k = 1; k <= 54; ++k) v(k) = 0.5;
  EXPECT_DOUBLE_EQ(part_volume(1), 27.0);
  EXPECT_EQ(part_num_element(1), 2);
  EXPECT_EQ(part_num_element(2), 2);
  EXPECT_EQ(empty_part(3), 1);
  auto sp = make(ip_shell_pid, 1);
  sp(1) = 3;
  iglobal(w::shell_count) = 1;
  EXPECT_EQ(empty_part(3), 0) << "a part of shells only is not empty";
  EXPECT_EQ(part_volume(3), 0.0);
  iglobal(w::part_count) = 2;
  auto ids = make(ip_part_i2u, 2);
  ids(1) = 11, ids(2) = 12;
  auto rd = make(ip_part_rdata, 2000);
  // Part data takes 1000 entries per part, so these belong to the second part, whose user number
  // is 12. The energy is asked for by user number, not by position; an unknown number or selector
  // gives 0.
  rd(1000 + 45) = 1.0, rd(1000 + 46) = 2.0, rd(1000 + 66) = 3.0, rd(1000 + 67) = 4.0;
  const struct { int sel; double want; } cases[] = {{0, 2.0}, {1, 1.0}, {2, 3.0}, {3, 4.0}, {4, 0.0}, {-1, 0.0}};
  for (const auto& c : cases) EXPECT_EQ(part_detonation_energy(12, c.sel), c.want) << "selector " << c.sel;
  EXPECT_EQ(part_detonation_energy(13, 1), 0.0);
}

TEST_F(HistoryTest, LargestDamageOfElementsAndSets) {
  location_of_damage_level(5) = 1;
  store_history_variable(1, 4, 27, 1, 0.4);
  store_history_variable(1, 4, 2, 1, 0.1);
  EXPECT_EQ(max_damage_in_element(1, 4), 0.4) << "point 27 is examined";
  EXPECT_EQ(max_damage_in_element(1, 91), 0.0);
  EXPECT_EQ(max_damage_in_element(1, 1), 0.0) << "material without damage";
  // GPU copies: tetl element 1 at -0.2, element 2 at 1.3, read when the
  // material update runs on the engine; with the element work alone there
  // the history holds the damage.
  auto g = make(ip_tetl_gpu_dmg, 2);
  g(1) = -0.2f;
  g(2) = 1.3f;
  iglobal(w::gpu_elements) = 1;
  iglobal(w::gpu_materials) = 0;
  EXPECT_EQ(max_damage_in_element(2, 1), 0.0) << "history path: tetl type 0 has no damage";
  iglobal(w::gpu_materials) = 1;
  // For a single element the copied damage is limited to the range 0 to 1: -0.2 reads as 0 and 1.3
  // as 1.
  EXPECT_EQ(max_damage_in_element(1, 1), 0.0);
  EXPECT_EQ(max_damage_in_element(2, 1), 1.0);
  iglobal(w::element_set_count) = 3;
  auto id = make(ip_element_set_id, 3);
  id(1) = 7, id(2) = 8, id(3) = 9;
  auto ptr = make(ip_element_set_ptr, 4);
  // Set k owns members ptr(k) up to ptr(k + 1) - 1, and a member is a pair of element and family
  // in the list. Set 7 has members 1 and 2, set 8 has member 3, and set 9 is empty because both
  // its bounds are 4.
  ptr(1) = 1, ptr(2) = 3, ptr(3) = 4, ptr(4) = 4;
  auto list = make(ip_element_set_list, 6);
  list(1) = 2, list(2) = 1, list(3) = 1, list(4) = 92, list(5) = 1, list(6) = 100;
  // The tolerance is needed because 1.3 was stored as a float, which is off by about 5e-8.
  EXPECT_NEAR(max_damage_in_element_set(7), 1.3, 1e-7) << "sets are not clamped";
  EXPECT_EQ(max_damage_in_element_set(8), 0.0) << "shells only";
  EXPECT_EQ(max_damage_in_element_set(9), 0.0) << "no members";
  EXPECT_EQ(max_damage_in_element_set(10), 0.0) << "unknown set";
  iglobal(w::gpu_elements) = 2;
  EXPECT_EQ(max_damage_in_element_set(7), 0.0) << "history path: tetl type 0 has no damage";
}

// A check of the final position alone would miss two of these: point 28 of element 1 would fall on
// 109, the first value of element 2, and variable 5 of point 1 on 5, the first value of point 2.
// Point, variable and element must each be held to their own range.
TEST_F(HistoryTest, OutOfRangeHistoryReadsAreRefused) {
  double v;
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(get_history_variable(1, 4, 28, 1, v)), ::testing::ExitedWithCode(1),
              "exceeding pointer array size");
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(get_history_variable(1, 4, 1, 5, v)), ::testing::ExitedWithCode(1),
              "exceeding pointer array size");
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(get_history_variable(3, 4, 1, 1, v)), ::testing::ExitedWithCode(1),
              "exceeding pointer array size");
}

// ------------------------------------------------------------ faces

// Two unit hexl elements side by side along x (parts 1 and 2), sharing face 2
// of element 1 (nodes 2 3 7 6) as face 1 of element 2.
class FaceTest : public StoreTest {
protected:
  // The connectivity tables are written by hand and have to agree with one another: element
  // corners, face corners, the faces of each element, the owners of each face and the elements at
  // each node. Changing a node or face number in one table means changing it in the others.
  void SetUp() override {
    StoreTest::SetUp();
    allocate_small_heaps(1000);
    const int n1[8] = {1, 2, 3, 4, 5, 6, 7, 8}, n2[8] = {2, 9, 10, 3, 6, 11, 12, 7};
    auto nodes = make(ip_hexl_node, 16);
    for (int j = 0; j < 8; ++j) nodes(j + 1) = n1[j], nodes(9 + j) = n2[j];
    const double x[12][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1},
                             {1, 1, 1}, {0, 1, 1}, {2, 0, 0}, {2, 1, 0}, {2, 0, 1}, {2, 1, 1}};
    auto xs = make(ip_node_coord, 36);
    auto x0 = make(ip_node_ini_coord, 36);
    // Current and initial coordinates are equal, so the mesh is undeformed and both kinds of face
    // centre can be checked against the same unit cubes.
    for (int n = 0; n < 12; ++n)
      for (int d = 0; d < 3; ++d) xs(3 * n + d + 1) = x0(3 * n + d + 1) = x[n][d];
    auto pid = make(ip_hexl_pid, 2);
    pid(1) = 1, pid(2) = 2;
    // Faces: element 1 faces 1..6 = 1..6, element 2 faces = 2, 7..11.
    const int q[11][4] = {{1, 5, 8, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {4, 8, 7, 3},  {1, 4, 3, 2},  {5, 6, 7, 8},
                          {9, 10, 12, 11}, {2, 9, 11, 6}, {3, 7, 12, 10}, {2, 3, 10, 9}, {6, 11, 12, 7}};
    auto f1 = make(ip_face_1, 66);
    for (int f = 0; f < 11; ++f) {
      for (int k = 0; k < 4; ++k) f1(6 * f + k + 1) = q[f][k];
      f1(6 * f + 5) = f1(6 * f + 6) = 2;
    }
    auto hf = make(ip_hexl_face, 12);
    const int e1[6] = {1, 2, 3, 4, 5, 6}, e2[6] = {2, 7, 8, 9, 10, 11};
    for (int k = 0; k < 6; ++k) hf(k + 1) = e1[k], hf(7 + k) = e2[k];
    auto f2 = make(ip_face_2, 12);
    auto f3 = make(ip_face_3, 24);
    auto ext = make(ip_face_ext, 11);
    int pair = 1;
    // Owners are stored as pairs of element and family, and f2 gives the first pair of each face.
    // Face 2 has pairs 2 and 3, so face 3 starts at 4; the closing entry f2(12) is 13, one past
    // the 12 pairs.
    for (int f = 1; f <= 11; ++f) {
      f2(f) = pair;
      const bool shared = f == 2;
      f3(2 * pair - 1) = f <= 6 ? 1 : 2, f3(2 * pair) = 2;
      ++pair;
      if (shared) f3(2 * pair - 1) = 2, f3(2 * pair) = 2, ++pair;
      ext(f) = shared ? 0 : 1;
    }
    f2(12) = pair;
    auto f4 = make(ip_face_4, 12);
    for (int f = 1; f <= 12; ++f) f4(f) = 1;
    // Node element lists.
    auto c1 = make(ip_node_ccon1, 13);
    std::vector<int> c2v;
    // The same scheme by node: c1 gives the first pair and its extra entry 13 closes the last
    // node. Node 1 has one pair and node 2 has two, so node 3 starts at 4.
    for (int n = 1; n <= 12; ++n) {
      c1(n) = static_cast<int>(c2v.size()) / 2 + 1;
      for (int e = 0; e < 2; ++e)
        for (int j = 0; j < 8; ++j)
          if ((e == 0 ? n1[j] : n2[j]) == n) c2v.push_back(e + 1), c2v.push_back(2);
    }
    c1(13) = static_cast<int>(c2v.size()) / 2 + 1;
    auto c2 = make(ip_node_ccon2, static_cast<int64_t>(c2v.size()));
    for (size_t k = 0; k < c2v.size(); ++k) c2(static_cast<int64_t>(k) + 1) = c2v[k];
    iglobal(w::hexl_count) = 2;
    iglobal(w::node_count) = 12;
    iglobal(w::face_count) = 11;
  }
};

TEST_F(FaceTest, FacesAreFoundByTheirCornersInAnyOrder) {
  // The corners in none all belong to element 1 but cut it diagonally, so sharing an element is
  // not enough for a match.
  const int32_t a[4] = {2, 3, 7, 6}, b[4] = {6, 7, 3, 2}, c[4] = {7, 6, 2, 3}, none[4] = {1, 2, 7, 8};
  EXPECT_EQ(corner_nodes_2_face_id(a, 0), 2);
  EXPECT_EQ(corner_nodes_2_face_id(b, 0), 2);
  EXPECT_EQ(corner_nodes_2_face_id(c, 1), 2);
  EXPECT_EQ(corner_nodes_2_face_id(a, 2), 0) << "no quadratic element";
  EXPECT_EQ(corner_nodes_2_face_id(none, 0), 0);
}

// Corner cycles against the cycle {10, 20, 30, 40} (or {10, 20, 30, 0}):
// where it starts in the first and in which direction; 0, 0 when the first
// is no rotation or mirror of it (every order of a triangle is one).
TEST(MatchFace, StartAndDirectionOfTheCycle) {
  struct Case {
    std::array<int32_t, 4> a;
    bool triangle;
    int32_t start, dir;
  };
  const Case cases[] = {
      {{10, 20, 30, 40}, false, 1, 1},  {{40, 10, 20, 30}, false, 2, 1}, {{30, 40, 10, 20}, false, 3, 1},
      {{20, 30, 40, 10}, false, 4, 1},  {{10, 40, 30, 20}, false, 1, -1}, {{20, 10, 40, 30}, false, 2, -1},
      {{30, 20, 10, 40}, false, 3, -1}, {{40, 30, 20, 10}, false, 4, -1}, {{10, 30, 20, 40}, false, 0, 0},
      {{10, 20, 40, 30}, false, 0, 0},  {{10, 20, 30, 50}, false, 0, 0},  {{30, 10, 20, 0}, true, 2, 1},
      {{10, 30, 20, 0}, true, 1, -1},   {{20, 10, 30, 0}, true, 2, -1},
  };
  const int32_t quad[4] = {10, 20, 30, 40}, tri[4] = {10, 20, 30, 0};
  for (const Case& c : cases) {
    // Starting from -1 shows that a failed match really writes 0 to both results. Start is the
    // 1-based place of the second cycle's first corner in the first: {20, 10, 40, 30} has 10 at
    // place 2, and going backwards with wrap-around reads 10, 20, 30, 40, hence 2 and -1.
    int32_t start = -1, dir = -1;
    match_face(c.a.data(), c.triangle ? tri : quad, start, dir);
    EXPECT_EQ(start, c.start) << c.a[0] << " " << c.a[1] << " " << c.a[2] << " " << c.a[3];
    EXPECT_EQ(dir, c.dir) << c.a[0] << " " << c.a[1] << " " << c.a[2] << " " << c.a[3];
  }
}

TEST_F(FaceTest, FacesAtANodeAndAroundAPart) {
  std::vector<int32_t> list;
  int32_t n = 0;
  get_faces_using_node(9, list, n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(list[0], 7);
  // Both elements at node 2 bring in the shared face 2, which must be counted once.
  get_faces_using_node(2, list, n);
  EXPECT_EQ(n, 5) << "faces 1..6 of element 1 at node 2: 2, 3, 5; of element 2: 8, 10";
  // The list holds pairs of face and sign, while n counts faces. The shared face belongs to the
  // outside of both parts because its other side is a different part: it has sign 1 for part 1 and
  // -1 for part 2.
  get_external_part_faces(1, list, n);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(list[2], 2);
  EXPECT_EQ(list[3], 1);
  get_external_part_faces(2, list, n);
  EXPECT_EQ(list[0], 2);
  EXPECT_EQ(list[1], -1) << "part 2 owns the last owner of the shared face";
  // A face between two different parts has no single part, so face_pid gives 0, whereas
  // get_face_part settles on part 2.
  EXPECT_EQ(face_pid(2), 0);
  EXPECT_EQ(face_pid(7), 2);
  int32_t p;
  EXPECT_EQ(get_face_part(2, p), 2);
}

TEST_F(FaceTest, FaceCentresBoxesAndNodeLists) {
  double c[3], lo[3], hi[3];
  face_center_true(7, c);
  EXPECT_DOUBLE_EQ(c[0], 2.0);
  EXPECT_DOUBLE_EQ(c[1], 0.5);
  EXPECT_DOUBLE_EQ(c[2], 0.5);
  face_center_initial(5, c);
  EXPECT_DOUBLE_EQ(c[0], 0.5);
  EXPECT_DOUBLE_EQ(c[2], 0.0);
  // Face 8 lies in the plane y = 0 and spans x from 1 to 2, so its box has no thickness in y.
  face_xmin_xmax(8, lo, hi);
  EXPECT_EQ(lo[0], 1.0);
  EXPECT_EQ(hi[0], 2.0);
  EXPECT_EQ(hi[1], 0.0);
  int32_t nodes[16];
  get_face_nodes(8, nodes);
  EXPECT_EQ(nodes[3], 6);
  // A linear face has four nodes; the entry after them reads 0.
  EXPECT_EQ(nodes[4], 0);
  double xi[3] = {0.0, 0.0, 0.0}, x[3], nrm[3];
  face_coord_at_parametric_location(7, xi, x);
  EXPECT_DOUBLE_EQ(x[1], 0.5);
  face_normal_at_parametric_location(7, xi, nrm);
  EXPECT_NEAR(nrm[0], 1.0, 1e-15) << "face 7 closes element 2 at x = 2";
  // Node 12 is the third corner of face 7, which sits at parametric (1, 1).
  face_parloc_at_face_node(7, 12, xi);
  EXPECT_EQ(xi[0], 1.0);
  EXPECT_EQ(xi[1], 1.0);
}

TEST_F(FaceTest, DistanceFromAnElementIsZeroInsideAndToTheNearestFaceOutside) {
  // The outer point is 0.25 in front of the face at x = 0 and level with its middle, so the
  // perpendicular distance is the answer.
  const double in[3] = {0.5, 0.5, 0.5}, out[3] = {-0.25, 0.5, 0.5};
  EXPECT_EQ(element_dist(1, 2, in), 0.0);
  EXPECT_NEAR(element_dist(1, 2, out), 0.25, 1e-3) << "distance to face 1 at x = 0";
}

} // namespace

namespace {

// `hist(i)` in an expression evaluated at an integration point: entry 101 of
// the function variables names the element, 102 the family, 103 the point;
// with entry 101 at 0 the value comes from entry 220 + i.
TEST_F(HistoryTest, ExpressionHistReadsThePointNamedByTheFunctionVariables) {
  parser_reset();
  store_history_variable(2, 4, 3, 2, 1.5);
  store_history_variable(1, 4, 27, 2, -4.0);
  // Entry 222 is 220 + 2, the fallback for hist(2). The last two cases must return its 7.0, even
  // when family and point are still filled in.
  parser_set_variable(222, 7.0);
  struct Case {
    double element, family, point;
    double want;
  } cases[] = {{2, 4, 3, 1.5}, {1, 4, 27, -4.0}, {0, 4, 3, 7.0}, {0, 0, 0, 7.0}};
  for (const Case& c : cases) {
    parser_set_variable(101, c.element);
    parser_set_variable(102, c.family);
    parser_set_variable(103, c.point);
    for (const std::string text : {"hist(2)", "-hist(2)"}) {
      std::string buf = text;
      // The text is handed over as a blank-padded buffer of 160 characters, with the used length
      // passed separately.
      buf.resize(160, ' ');
      int cls = 0;
      int32_t flags[10] = {};
      // The function has to be set up under number 1 before function_evaluate can run it; the
      // negated form checks that hist also works as an operand.
      init_function_stack(1, buf.data(), 1, static_cast<int>(text.size()), cls, flags, 0, 0, 0, 160);
      std::vector<double> v(100, 0.0);
      function_evaluate(1, v.data(), nullptr, 100, 0, 0, 1, 1, 0);
      const double want = text[0] == '-' ? -c.want : c.want;
      EXPECT_EQ(v[0], want) << text << " at element " << c.element << ", family " << c.family << ", point "
                            << c.point;
    }
  }
}

}  // namespace
