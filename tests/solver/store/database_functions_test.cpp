/*
 * Checks the store's lookups between user ids and internal numbers, its queries on element
 * topology, the removal of repeated commands, and helpers that locate errors or format text. Tests
 * that need the store write tables straight into its segments and set the matching counters, since
 * the lookups are bounded by those counters as well as by the stored words. Internal numbers and
 * record words count from 1, and a lookup that finds nothing commonly gives 0. The topology tests
 * add one small mesh on top of the common fixture, while the command utility tests run without a
 * store.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "tests/solver/database_test_support.h"

namespace {

class AccessorTest : public StoreTest {
protected:
  void SetUp() override {
    StoreTest::SetUp();
    allocate_small_heaps(1000);
  }
  // Creates an integer segment holding exactly the given words.
  static void fill(db_slot<'i'> seg, std::initializer_list<int32_t> words) {
    // db_resize takes a change in length, not a length, so passing the wanted size less the
    // present one also works when a test refills a segment: going from 4 words to 2 passes -2.
    db_resize(seg, 0, static_cast<int64_t>(words.size()) - db_segment(seg).size());
    auto v = db_segment(seg);
    int64_t k = 1;
    for (int32_t w : words) v(k++) = w;
  }
};

// ------------------------------------------------------------ user ids

TEST_F(AccessorTest, NodeMapsReturnZeroOutsideTheirTables) {
  fill(ip_node_u2i, {0, 1, 0, 2});  // ids 2 and 4 exist, 3 is a gap
  fill(ip_node_i2u, {2, 4});
  iglobal(w::largest_node_id) = 4;
  iglobal(w::node_count) = 2;
  EXPECT_EQ(node_u2i(2, 0), 1);
  EXPECT_EQ(node_u2i(4, 0), 2);
  for (int id : {0, -3, 3, 5, 1000000}) EXPECT_EQ(node_u2i(id, 0), 0) << "node id " << id;
  EXPECT_EQ(node_i2u(0), 0);
  EXPECT_EQ(node_i2u(2), 4);
  EXPECT_EQ(node_i2u(3), 0);
}

TEST_F(AccessorTest, ReportingMapsEndTheRunForUndefinedIdsWithContext) {
  fill(ip_node_u2i, {0, 1});
  iglobal(w::largest_node_id) = 2;
  // A non-zero second argument makes an unknown id fatal, while 0 returns 0 quietly. The exit
  // happens in a child process, so the store here survives for the checks that follow; output is
  // moved to stderr because that is the stream the death test matches.
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(node_u2i(3, 1)), ::testing::ExitedWithCode(1), "Invalid node ID");
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(node_u2i(1, 76)), ::testing::ExitedWithCode(1), "Invalid node ID");
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(part_u2i(7, 10)), ::testing::ExitedWithCode(1), "Invalid part ID");
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(csys_u2i(7, 38)), ::testing::ExitedWithCode(1),
              "Invalid coordinate system ID");
  EXPECT_EQ(part_u2i(7, 0), 0);
  EXPECT_EQ(csys_u2i(7, 0), 0);
}

TEST_F(AccessorTest, LinearMapsFindFirstMatchingRecord) {
  fill(ip_part_i2u, {5, 8, 5});
  iglobal(w::part_count) = 3;
  EXPECT_EQ(part_u2i(5, 0), 1);
  EXPECT_EQ(part_u2i(8, 0), 2);
  EXPECT_EQ(part_i2u(2), 8);
  EXPECT_EQ(part_i2u(0), 0);
  EXPECT_EQ(part_i2u(4), 0);
  EXPECT_EQ(part_i2u(-1), 0);

  std::vector<int32_t> joints(200, 0);
  joints[0] = 42;    // word 1 of joint 1: not the id word
  // Joint records are 100 words long, so word 7 of joint 2 is at 100 + 7 - 1 = 106 from zero. The
  // 42 in word 1 is a decoy for a search on the wrong word.
  joints[106] = 42;  // word 7 of joint 2
  db_resize(ip_joint_idata, 0, 200);
  std::memcpy(db_segment(ip_joint_idata).data(), joints.data(), 200 * sizeof(int32_t));
  iglobal(w::joint_count) = 2;
  EXPECT_EQ(joint_u2i(42), 2);

  fill(ip_rigid_pid, {3, 1});
  iglobal(w::rigid_body_count) = 2;
  EXPECT_EQ(part2rigid(1), 2);
  EXPECT_EQ(part_i2r(3), 1);
  EXPECT_EQ(part_i2r(2), 0);

  iglobal(w::table_count) = 5;  // more tables counted than stored: the room bounds the search
  EXPECT_EQ(table_u2i(1), 0);
  const int32_t a[4] = {4, 7, 9, 7};
  EXPECT_EQ(search_in_array(7, a, 4), 2);
  EXPECT_EQ(search_in_array(7, nullptr, 0), 0);
}

TEST_F(AccessorTest, ElementMapsDispatchOnFamily) {
  fill(ip_hexl_i2u, {101, 102});
  fill(ip_shell_i2u, {201, 202, 203});
  fill(ip_shellt_to_shell, {3});
  fill(ip_shellq_to_shell, {1, 2});
  // element ids 1..202: only 102 (hexl 2) and 203 (triangle) are set up here
  db_resize(ip_element_u2i, 0, 3 * 203);
  db_resize(ip_element_u2k, 0, 2 * 203);
  auto u2i = db_segment(ip_element_u2i);
  // This map has three words per user id and the keyword map two, so id 102 ends at word 306 of
  // one and word 204 of the other.
  u2i(3 * 102 - 2) = 2, u2i(3 * 102 - 1) = 2, u2i(3 * 102) = 2;
  auto u2k = db_segment(ip_element_u2k);
  u2k(2 * 102 - 1) = 17, u2k(2 * 102) = 2;
  iglobal(w::largest_element_id) = 203;

  EXPECT_EQ(element_i2u(2, 2), 102);
  // Triangles and quadrilaterals go through the shell list first: triangle 1 is shell 3, user id
  // 203, and quadrilateral 2 is shell 2, user id 202.
  EXPECT_EQ(element_i2u(1, 91), 203);
  EXPECT_EQ(element_i2u(2, 92), 202);
  EXPECT_EQ(element_i2u(3, 100), 203);
  EXPECT_EQ(element_i2u(7, 200), 7);
  EXPECT_EQ(element_i2u(7, 101), 0);
  EXPECT_EQ(element_i2u(7, 0), 0);
  int32_t i = -1, f = -1;
  element_u2i(102, i, f);
  EXPECT_EQ(i, 2);
  EXPECT_EQ(f, 2);
  element_u2i(204, i, f);
  EXPECT_EQ(i, 0);
  element_u2i(0, i, f);
  EXPECT_EQ(i, 0);
  element_i2k(2, 2, i, f);
  EXPECT_EQ(i, 17);
  EXPECT_EQ(f, 2);
  for (int fam : {91, 92, 200}) {
    element_i2k(1, fam, i, f);
    EXPECT_EQ(i, 0) << "family " << fam;
    EXPECT_EQ(f, 0) << "family " << fam;
  }
}

TEST_F(AccessorTest, PartRecordsWalkWithIncludeOffsets) {
  // Two *PART records: (n=2: id 5, x | 3 words, transform 0), (n=1: id 7 | transform 1)
  const int32_t parts[] = {2, 5, 99, 0, 0, 0, 1, 7, 0, 0, 1};
  // A record is n + 4 words and ends with its transform number: 2 + 4 and 1 + 4 make the 11 words
  // stored. The walk needs n to find the next record.
  db_store("ip_ikey", 10, parts, 11, "i");
  // Transform 1 has a part offset of 1000 in word 3, so part 7 of the second record answers to
  // user id 1007 and no longer to 7.
  fill(ip_transform_idat, {0, 0, 1000, 0, 0, 0});
  iglobal(w::part_count) = 2;
  EXPECT_EQ(part_u2k(5), 1);
  EXPECT_EQ(part_u2k(1007), 2);
  EXPECT_EQ(part_u2k(7), 0);
  iglobal(w::part_count) = 3;  // more parts than records: the walk stops at the filled end
  EXPECT_EQ(part_u2k(8), 0);

  const int32_t nodes[] = {10, 20, 30};
  db_store("ip_ikey", 1, nodes, 3, "i");
  ip_pointer_count(1) = 3;
  EXPECT_EQ(node_u2k(20), 2);
  // The words are still stored; the record count alone puts them out of reach.
  ip_pointer_count(1) = 0;
  EXPECT_EQ(node_u2k(20), 0);
}

// ------------------------------------------------------------ topology

class TopologyTest : public AccessorTest {
protected:
  // Two hexahedra sharing the face 2-3-7-6 / nodes 2,3,6,7 (12 nodes), one
  // triangle and one quadrilateral in the shell list, one rebar truss.
  void SetUp() override {
    AccessorTest::SetUp();
    iglobal(w::hexl_count) = 2;
    fill(ip_hexl_node, {1, 2, 3, 4, 5, 6, 7, 8, 2, 9, 10, 3, 6, 11, 12, 7});
    fill(ip_hexl_pid, {1, 2});
    fill(ip_hexl_fail, {0, 0});
    fill(ip_hexl_face, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 4, 12});  // face 4 shared
    fill(ip_hexl_ext, {0, 0});
    fill(ip_hexl_restart, {0, 0});
    fill(ip_part_matid, {1, 2});
    fill(ip_part_eosid, {0, 3});
    fill(ip_mat_type, {10, 20});
    // node pointer list over 12 nodes: nodes 2, 3, 6, 7 in both elements
    fill(ip_node_ccon1, {1, 2, 4, 6, 7, 8, 10, 12, 13, 14, 15, 16, 17});
    // Pairs of element and family, reached through the pointer list: node 2 has pointers 2 and 4,
    // so pairs 2 and 3, which are hexahedra 1 and 2 of family 2.
    fill(ip_node_ccon2, {1, 2, 1, 2, 2, 2, 1, 2, 2, 2, 1, 2, 1, 2, 1, 2, 2, 2, 1, 2, 2, 2, 1, 2,
                         2, 2, 2, 2, 2, 2, 2, 2});
    // face 4 owned by hexl 1 then hexl 2; all others by one element
    std::vector<int32_t> f2 = {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    // The same layout by face. Face 12 points at the last pair, (1, 100), which is shell 1.
    std::vector<int32_t> f3 = {1, 2, 1, 2, 1, 2, 1, 2, 2, 2, 1, 2, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 100};
    db_resize(ip_face_2, 0, 13);
    db_resize(ip_face_3, 0, 26);
    std::memcpy(db_segment(ip_face_2).data(), f2.data(), 13 * 4);
    std::memcpy(db_segment(ip_face_3).data(), f3.data(), 26 * 4);
    fill(ip_shell_node, {20, 21, 22, 22, 30, 31, 32, 33});
    fill(ip_shell_pid, {1, 2});
    fill(ip_shell_face, {12, 0});
    fill(ip_shell_edge, {1, 2, 3, 0, 4, 5, 6, 7});
    fill(ip_shellt_to_shell, {1});
    fill(ip_shellq_to_shell, {2});
    fill(ip_shell_to_shellt, {1, 0});
    fill(ip_shell_to_shellq, {0, 1});
    // The triangle's own part is 2 while shell 1 holds part 1, and the quadrilateral is crossed
    // the same way, so a lookup in the wrong table shows.
    fill(ip_shellt_pid, {2});
    fill(ip_shellq_pid, {1});
    fill(ip_shellt_fail, {1});
    fill(ip_shellq_fail, {0});
    std::vector<int32_t> truss(100, 0);
    // The truss record has its nodes in words 7 and 8, the failure flag in word 9 and the part in
    // word 10.
    truss[6] = 40, truss[7] = 41, truss[8] = 1, truss[9] = 2;
    db_resize(ip_rebar_itruss, 0, 100);
    std::memcpy(db_segment(ip_rebar_itruss).data(), truss.data(), 400);
    db_resize(ip_hexl_thick, 0, 2);
  }
};

TEST_F(TopologyTest, NodesPartsAndMaterialsByFamily) {
  int32_t n[8] = {};
  element_nodes(2, 2, n);
  EXPECT_EQ(n[0], 2);
  EXPECT_EQ(n[7], 7);
  int32_t t[4] = {-1, -1, -1, -1};
  element_nodes(1, 91, t);
  EXPECT_EQ(t[0], 20);
  EXPECT_EQ(t[2], 22);
  EXPECT_EQ(t[3], -1) << "a triangle writes three nodes";
  int32_t q[4] = {};
  // Passed as a variable to show that finding quadrilateral 1 as shell 2 does not change the
  // caller's number.
  int32_t index = 1;
  element_corner_nodes(index, 92, q);
  EXPECT_EQ(q[3], 33);
  EXPECT_EQ(index, 1);
  // Both truss families find the nodes, but the part and failure queries below answer for 200 and
  // give 0 for 101.
  for (int fam : {101, 200}) {
    int32_t tn[2] = {};
    element_corner_nodes(1, fam, tn);
    EXPECT_EQ(tn[0], 40) << "family " << fam;
    EXPECT_EQ(tn[1], 41) << "family " << fam;
  }
  EXPECT_EQ(element_pid(1, 200), 2);
  EXPECT_EQ(element_pid(1, 101), 0);
  EXPECT_EQ(element_fail(1, 200), 1);
  EXPECT_EQ(element_fail(1, 101), 0);
  EXPECT_EQ(element_pid(1, 91), 2);
  // Hexahedron 2 leads to part 2, part 2 to material 2, and material 2 to type 20.
  EXPECT_EQ(element_mat_id(2, 2), 2);
  EXPECT_EQ(element_mat_type(2, 2), 20);
  EXPECT_EQ(element_eos(2, 2), 3);
  EXPECT_EQ(element_eos(1, 100), 0);
  EXPECT_EQ(element_fail(1, 100), 0);
  EXPECT_EQ(element_fail(1, 91), 1);
  set_element_failure(1, 91, 0);
  EXPECT_EQ(element_fail(1, 91), 1);
  set_element_failure(1, 2, 1);
  EXPECT_EQ(element_fail(1, 2), 1);
}

TEST_F(TopologyTest, FacesEdgesAndNeighbours) {
  EXPECT_EQ(element_face(6, 2, 2), 12);
  EXPECT_EQ(element_face(3, 1, 100), 12);
  EXPECT_EQ(element_face(1, 1, 91), 0);
  EXPECT_EQ(element_edge(3, 2, 100), 6);

  EXPECT_EQ(element_global_corner(1, 2), 4);  // 1, 4, 5, 8 alone
  EXPECT_EQ(element_global_corner(1, 91), 0);
  int32_t list[20], count = -1;
  // Hexahedron 2 shares four nodes with hexahedron 1 but may be listed just once, as a pair of
  // element and family; the element itself is left out.
  element_neighbor_list(1, 2, list, count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(list[0], 2);
  EXPECT_EQ(list[1], 2);
  std::vector<int32_t> grown;
  element_neighbor_list(2, 2, grown, count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(grown, (std::vector<int32_t>{1, 2}));

  int32_t pairs[12];
  element_face_neighbor_list(1, 2, pairs);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(pairs[2 * k], k == 3 ? 2 : 0) << "face position " << k + 1;
    EXPECT_EQ(pairs[2 * k + 1], k == 3 ? 2 : 0) << "face position " << k + 1;
  }
  set_element_failure(2, 2, 1);
  element_face_neighbor_list(1, 2, pairs);
  EXPECT_EQ(pairs[6], 0) << "a failed neighbour is not reported";
  EXPECT_EQ(face_shell(12), 1);
  EXPECT_EQ(face_shell(4), 0);
}

TEST_F(TopologyTest, FlagsAndShellHelpers) {
  mark_exterior_element(2, 2);
  EXPECT_EQ(db_segment(ip_hexl_ext)(2), 1);
  reset_exterior_element();
  EXPECT_EQ(db_segment(ip_hexl_ext)(2), 0);
  set_element_restart(1, 2);
  set_element_restart(1, 0);
  EXPECT_EQ(get_element_restart(1, 2), 1);
  EXPECT_EQ(get_element_restart(1, 91), 0);
  set_element_part_thickness(2, 2, 0.1);
  // The thickness is kept in single precision, so the value to expect is 0.1f widened, not the
  // double 0.1.
  EXPECT_EQ(element_part_thickness(2, 2), static_cast<double>(0.1f));
  EXPECT_EQ(element_part_thickness(1, 91), 0.0);

  iglobal(w::tetl_count) = 3;
  db_resize(ip_element_mapping, 0, 5);
  set_element_erode_mapping(2, 2, 2);
  // Hexahedra follow the tetrahedra in the mapping: 3 tetrahedra plus element 2 is word 5, the
  // last one.
  EXPECT_EQ(db_segment(ip_element_mapping)(5), 2);
  EXPECT_EQ(element_erode_mapping(2, 2), 2);
  EXPECT_EQ(element_erode_mapping(2, 91), 0);

  int32_t fam = 100, idx = 2;
  shell_to_tri_or_quad(fam, idx);
  EXPECT_EQ(fam, 92);
  EXPECT_EQ(idx, 1);
  // triangle stored with its third node repeated
  EXPECT_EQ(local_shell_edge(1, 22, 20), 3);
  // Edges have a direction: 22 to 20 closes the triangle as edge 3, the reverse gives -1, and a
  // pair that is no edge, such as the diagonal 30 to 32, gives 0.
  EXPECT_EQ(local_shell_edge(1, 20, 22), -1);
  EXPECT_EQ(local_shell_edge(1, 20, 21), 1);
  EXPECT_EQ(local_shell_edge(2, 33, 30), 4);
  EXPECT_EQ(local_shell_edge(2, 30, 32), 0);
  // The result is a direction held by both constraint codes. Codes 4 (x and y) and 5 (y and z)
  // share y, so 2; 7 and 6 share x and z and give 3; 1 and 2 share nothing.
  const int32_t symm[][3] = {{7, 6, 3}, {4, 5, 2}, {1, 4, 1}, {1, 2, 0}, {0, 7, 0}};
  for (const auto& c : symm) EXPECT_EQ(edge_symm(c[0], c[1]), c[2]) << c[0] << ", " << c[1];
}

TEST_F(AccessorTest, NodeSplittingGroups) {
  fill(ip_split_n2g, {0, 0, 0, 1, 0, -1});  // node 2 in group 1
  // Group 1 owns records 1 and 2, the end pointer 3 being exclusive. A record is 12 words and
  // opens with its node, here 2 and 9.
  fill(ip_split_ptr, {1, 3});
  std::vector<int32_t> members(24, 0);
  members[0] = 2, members[3] = 5, members[4] = 2;
  members[12] = 9, members[15] = 6, members[16] = 1;
  db_resize(ip_split_list, 0, 24);
  std::memcpy(db_segment(ip_split_list).data(), members.data(), 24 * 4);
  EXPECT_EQ(node_splitting_group(2), 0) << "inactive splitting";
  iglobal(w::split_group_count) = 1;
  EXPECT_EQ(node_splitting_group(2), 1);
  EXPECT_EQ(node_splitting_group(3), 0);
  int32_t list[4], count = 0;
  // Node 1 is in no group, so its list is just itself, whereas split_node_2_node_list gives an
  // empty one.
  node_splitting_group_list(1, list, count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(list[0], 1);
  split_node_2_node_list(1, count, list);
  EXPECT_EQ(count, 0);
  node_splitting_group_list(2, list, count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(list[1], 9);
}

// ------------------------------------------------------------ command instances

TEST_F(AccessorTest, DuplicateMaterialsAreRemovedExactly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An instance spans five segments that share its position, so removal has to close the gap in
  // each of them or the later records would no longer line up.
  auto add_material = [](int32_t id, double r1, char tag) {
    const int32_t iv[2] = {id, 1};
    std::vector<double> rv(62, 0.0);
    rv[0] = r1;
    std::string cv(160, tag);
    db_store("ip_ikey", 9, iv, 2, "i");
    db_store("ip_rkey", 9, rv.data(), 62, "r");
    db_store("ip_ckey", 9, cv.data(), 160, "c");
    db_store("ip_ifcn", 9, iv, 2, "i");
    db_store("ip_rfcn", 9, rv.data(), 62, "r");
    ++ip_pointer_count(9);
  };
  add_material(1, 7.8, 'a');
  add_material(1, 7.8, 'b');  // duplicate: characters are not compared
  add_material(1, 7.8, 'c');
  add_material(2, std::nextafter(7.8, 9.0), 'd');
  add_material(3, nan, 'e');
  add_material(3, nan, 'f');  // NaN differs from itself: kept
  remove_duplicated_command(9);
  ASSERT_EQ(ip_pointer_count(9), 4);
  auto ik = db_segment(ip_ikey, 9);
  EXPECT_EQ(ik(3), 2);
  EXPECT_EQ(ik(5), 3);
  // Character records are 160 long, so 161 opens the second one; 'd' shows that the text moved up
  // with its numbers.
  EXPECT_EQ(db_segment(ip_ckey, 9)(161), 'd');
  EXPECT_EQ(db_segment(ip_rfcn, 9)(63), std::nextafter(7.8, 9.0));
}

TEST_F(AccessorTest, DuplicatePartsCompareLengthAndKeepLaterRecordsReadable) {
  auto add_part = [](std::vector<int32_t> ints, double r, char tag) {
    db_store("ip_ikey", 10, ints.data(), static_cast<int32_t>(ints.size()), "i");
    std::vector<double> rv(8, r);
    db_store("ip_rkey", 10, rv.data(), 8, "r");
    std::string cv(160, tag);
    db_store("ip_ckey", 10, cv.data(), 160, "c");
    ++ip_pointer_count(10);
  };
  add_part({1, 5, 0, 0, 0}, 1.0, 'a');
  add_part({1, 5, 0, 0, 0}, 1.0, 'b');        // duplicate: titles differ only
  add_part({2, 5, 0, 0, 0, 0}, 1.0, 'c');     // longer record: not a duplicate
  add_part({1, 6, 0, 0, 0}, 2.0, 'd');
  iglobal(w::part_count) = 3;
  remove_duplicated_command(10);
  ASSERT_EQ(ip_pointer_count(10), 3);
  // Part 6 is reached by stepping over records of 5 and 6 words, so the walk works only if the
  // longer record kept its length word.
  EXPECT_EQ(part_u2k(6), 3);
  EXPECT_EQ(db_segment(ip_ckey, 10)(161), 'c');
  EXPECT_EQ(db_segment(ip_rkey, 10)(17), 2.0);
}

// Many instances drawn from few values (zeros of both signs, NaN, records of
// two lengths): the survivors are the first of each set of equal instances,
// in order, as a plain pairwise search over the instances finds them.
TEST_F(AccessorTest, DuplicatesAmongManyInstancesLeaveTheFirstOfEachInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The two zeros compare equal and merge, while NaN differs even from itself, so an instance that
  // holds it survives.
  const double values[] = {0.0, -0.0, 1.5, nan};
  struct Instance {
    std::vector<int32_t> ints;
    std::vector<double> reals;
    char tag;
  };
  for (int32_t keyword : {9, 10}) {
    SCOPED_TRACE(keyword);
    std::vector<Instance> all;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
      // Unsigned arithmetic wraps by definition, and the fixed seed repeats the same sequence; the
      // high bits are used because the low bits of such a generator have short cycles.
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 16) % n;
    };
    for (int k = 0; k < 3000; ++k) {
      Instance in;
      if (keyword == 9) {
        in.ints = {static_cast<int32_t>(next(3)), 1};
        in.reals.assign(62, 7.8);
      } else {
        const int32_t n = static_cast<int32_t>(1 + next(2));
        in.ints.assign(static_cast<size_t>(n + 4), 0);
        in.ints[0] = n;
        in.ints[1] = static_cast<int32_t>(next(4));
        in.reals.assign(8, 1.0);
      }
      // The varied real is word 1 or word 6, so a difference beyond the first word has to be seen
      // as well.
      in.reals[next(2) * 5] = values[next(4)];
      // Left out of the comparison, the tag helps tell which of several equal instances was kept.
      in.tag = static_cast<char>('a' + k % 26);
      all.push_back(in);
      const int64_t nr = static_cast<int64_t>(in.reals.size());
      const std::string cv(160, in.tag);
      db_store("ip_ikey", keyword, in.ints.data(), static_cast<int32_t>(in.ints.size()), "i");
      db_store("ip_rkey", keyword, in.reals.data(), static_cast<int32_t>(nr), "r");
      db_store("ip_ckey", keyword, cv.data(), 160, "c");
      if (keyword == 9) {
        db_store("ip_ifcn", keyword, in.ints.data(), 2, "i");
        db_store("ip_rfcn", keyword, in.reals.data(), 62, "r");
      }
      ++ip_pointer_count(keyword);
    }
    auto equal = [](const Instance& a, const Instance& b) {
      if (a.ints != b.ints) return false;
      for (size_t j = 0; j < a.reals.size(); ++j)
        if (!(a.reals[j] == b.reals[j])) return false;
      return true;
    };
    std::vector<Instance> expected;
    for (const Instance& in : all) {
      bool dup = false;
      for (const Instance& e : expected) dup = dup || equal(e, in);
      if (!dup) expected.push_back(in);
    }
    ASSERT_LT(expected.size(), all.size());
    remove_duplicated_command(keyword);
    ASSERT_EQ(ip_pointer_count(keyword), static_cast<int32_t>(expected.size()));
    auto ik = db_segment(ip_ikey, keyword);
    auto rk = db_segment(ip_rkey, keyword);
    auto ck = db_segment(ip_ckey, keyword);
    // Runs on across instances, since part records are 5 or 6 words long and have no fixed start.
    int64_t iw = 0;
    for (size_t k = 0; k < expected.size(); ++k) {
      const Instance& e = expected[k];
      const int64_t nr = static_cast<int64_t>(e.reals.size());
      for (size_t j = 0; j < e.ints.size(); ++j) ASSERT_EQ(ik(++iw), e.ints[j]) << k;
      for (int64_t j = 0; j < nr; ++j) {
        const double got = rk(static_cast<int64_t>(k) * nr + j + 1);
        // Bits are compared because == would fail on a kept NaN and would accept -0.0 in place of
        // a 0.0 that came first.
        ASSERT_EQ(std::memcmp(&got, &e.reals[static_cast<size_t>(j)], sizeof got), 0) << k;
      }
      ASSERT_EQ(ck(static_cast<int64_t>(k) * 160 + 1), e.tag) << k;
      if (keyword == 9) {
        ASSERT_EQ(db_segment(ip_ifcn, keyword)(static_cast<int64_t>(k) * 2 + 1), e.ints[0]) << k;
        const double f = db_segment(ip_rfcn, keyword)(static_cast<int64_t>(k) * 62 + 6);
        ASSERT_EQ(std::memcmp(&f, &e.reals[5], sizeof f), 0) << k;
      }
    }
  }
}

TEST_F(AccessorTest, SourcePositionFromErrorContext) {
  std::string files(400, ' ');
  files.replace(0, 9, "deck_a.k ");
  files.replace(200, 8, "deck_b.k");
  db_store("ip_file_list", 0, files.data(), 400, "c");
  const int32_t pos[] = {1, 10, 0, 1, 40, 1};  // instance 2 of keyword 3: file 1, line 40, concealed
  db_store("ip_ipos", 3, pos, 6, "i");
  iglobal(w::error_keyword) = 3, iglobal(w::error_instance) = 2, iglobal(w::error_row) = 2, iglobal(w::error_field) = 4;
  char file[100];
  int32_t line = 0, field = 0;
  get_file_and_line(3, file, line, field);
  // Row 1 would be the stored line itself, so row 2 is 40 + 2 - 1 = 41. The negative row below is
  // added as it stands, 40 - 1 = 39.
  EXPECT_EQ(line, 41);
  EXPECT_EQ(field, 4);
  EXPECT_EQ(std::string(file, 8), "deck_a.k");
  iglobal(w::error_row) = -1;
  get_file_and_line(3, file, line, field);
  EXPECT_EQ(line, 39);
  EXPECT_EQ(conceal_flag(3, 2), 1);
  EXPECT_EQ(conceal_flag(3, 0), 0);
  iglobal(w::error_instance) = 0;
  get_file_and_line(3, file, line, field);
  EXPECT_EQ(line, 0);
  iglobal(w::error_row) = 2, iglobal(w::error_field) = 77;
  get_file_and_line(10000, file, line, field);
  EXPECT_EQ(line, 77);
  EXPECT_EQ(field, 0);
  EXPECT_EQ(iglobal(w::error_instance), 1);
  EXPECT_EQ(std::string(file, 8), "deck_b.k");
}

TEST(CommandUtilities, EntityNamesAndDuplicatesInLists) {
  const std::pair<int, const char*> names[] = {{0, "Node"}, {5, "Element set"}, {100, "ALL"}, {-7, "Discrete particle"},
                                               {-11, "Path"}, {10, ""}, {41, ""}, {-6, ""}};
  // Names are padded with blanks to the full 20 characters without a terminator, and the codes
  // paired with an empty name give blanks throughout.
  for (auto [code, name] : names) {
    char text[20];
    get_entity_type(code, text);
    std::string expected(name);
    expected.resize(20, ' ');
    EXPECT_EQ(std::string(text, 20), expected) << "code " << code;
  }
  const int32_t a[] = {4, 7, 9, 7};
  EXPECT_EQ(duplicates_in_list(a, 4), 2);
  EXPECT_EQ(duplicates_in_list(a, 3), 0);
  EXPECT_EQ(duplicates_in_list(a, 0), 0);
  int32_t same = 1;
  compare_i_vectors(a, a, 4, same);
  EXPECT_EQ(same, 1);
  compare_i_vectors(a, a + 1, 1, same);
  EXPECT_EQ(same, 0);
}

TEST(CommandUtilities, TextFormsOfNumbers) {
  // Zero and magnitudes from 1e-5 to just below 1e5 use fixed notation; outside that range four
  // significant digits with an exponent are written. The leading blank holds the place of a minus
  // sign.
  const std::pair<double, const char*> reals[] = {
      {1, " 1.0"},           {0, " 0.0"},         {123.456, " 123.456"},     {0.0001, " 0.0001"},
      {2.0e-5, " 0.00002"},  {1.0e-5, " 0.00001"}, {99999.99, " 99999.99"},  {-2.5, "-2.5"},
      {100000, " 1.000E+05"}, {123456, " 1.235E+05"}, {9.0e-6, " 9.000E-06"}, {-3.0e-7, "-3.000E-07"},
  };
  for (auto [v, expected] : reals) {
    char text[13];
    write_rval_to_string(v, text);
    std::string e(expected);
    e.resize(13, ' ');
    EXPECT_EQ(std::string(text, 13), e) << "value " << v;
  }
  // INT32_MIN has no positive counterpart in 32 bits, so it cannot be written by negating it
  // first.
  const std::pair<int32_t, const char*> ints[] = {{0, " 0"}, {42, " 42"}, {-7, "-7"}, {INT32_MIN, "-2147483648"}};
  for (auto [v, expected] : ints) {
    char text[13];
    write_ival_to_string(v, text);
    std::string e(expected);
    e.resize(13, ' ');
    EXPECT_EQ(std::string(text, 13), e) << "value " << v;
  }
}

TEST_F(AccessorTest, ParameterDescriptionsAndPartReset) {
  db_resize(ip_parm_cname, 0, 160);
  std::string line(160, ' ');
  line.replace(10, 1, "\"");
  line.replace(11, 5, "speed");
  line.replace(16, 1, "\"");
  // Columns 11 to 17 count from 1 and take in both quotes, which are not stored.
  store_parameter_description(2, line.data(), 11, 17);
  char text[80];
  get_parameter_description(2, text);
  EXPECT_EQ(std::string(text, 6), "speed ");
  std::string longline(160, 'x');
  // The 120 characters are cut to the 80 a description holds, so description 2 behind it is not
  // overrun.
  store_parameter_description(1, longline.data(), 1, 120);
  get_parameter_description(1, text);
  EXPECT_EQ(std::string(text, 80), std::string(80, 'x'));
  // An empty pair of quotes leaves the earlier text in place.
  store_parameter_description(2, "\"\"", 1, 2);
  get_parameter_description(2, text);
  EXPECT_EQ(std::string(text, 5), "speed");

  iglobal(w::part_count) = 2;
  db_resize(ip_part_rdata, 0, 2000);
  auto rd = db_segment(ip_part_rdata);
  for (auto& x : rd) x = 3.0;
  reset_time_history_data();
  // A part has 1000 words, so 1105 and 1205 are words 105 and 205 of part 2.
  for (int w : {105, 115, 120, 205, 1105, 1205}) EXPECT_EQ(rd(w), 0.0) << "word " << w;
  EXPECT_EQ(rd(106), 3.0);
  EXPECT_EQ(rd(1000), 3.0);
}

} // namespace
