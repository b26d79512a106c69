// Restart side decks written from store fixtures: springs, rebars, bolts,
// ties and refined interfaces (the features that fill these segments are
// not all built, so the store is filled by hand).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "solver/restart/restart.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "tests/solver/store_fill.h"

namespace {

using Lines = std::vector<std::string>;

// A short line: the text from its first non-blank, then as many blanks as
// it had leading ones.
std::string short_form(const std::string& text, size_t lead) { return text + std::string(lead, ' '); }

class SideDecks : public ::testing::Test {
 protected:
  static constexpr iglobal_word kWords[] = {w::node_count,        w::face_count,   w::spring_count,
                                            w::rebar_node_count,  w::rebar_truss_count, w::bolt_records,
                                            w::split_group_count, w::part_count};
  void SetUp() override {
    for (const char* h : {"l", "i", "r", "s", "c"}) db_memory_check::db_alloc(1000, h);
    for (size_t k = 0; k < std::size(kWords); ++k) saved_[k] = iglobal(kWords[k]);
    iglobal(w::split_group_count) = 0;
    // Ten nodes with user ids 101..110, at x = index.
    iglobal(w::node_count) = 10;
    std::vector<int32_t> ids;
    std::vector<double> x;
    for (int n = 1; n <= 10; ++n) {
      ids.push_back(100 + n);
      x.insert(x.end(), {static_cast<double>(n), 0.5, 0.0});
    }
    fill(ip_node_i2u, ids);
    fill(ip_node_coord, x);
  }
  void TearDown() override {
    for (size_t k = 0; k < std::size(kWords); ++k) iglobal(kWords[k]) = saved_[k];
  }
  int32_t saved_[std::size(kWords)] = {};
};

TEST_F(SideDecks, SpringsWithValuesFunctionsAndFailure) {
  iglobal(w::spring_count) = 3;
  std::vector<double> data(60, 0.0);
  auto set = [&](int s, std::vector<std::pair<int, double>> words) {
    for (auto [k, v] : words) data[static_cast<size_t>(20 * (s - 1) + k - 1)] = v;
  };
  // Mass 2 (half stored), length 1.5, stiffness 1000 (sign reversed),
  // damping 0, no failure force (1e20), direction 0.
  set(1, {{1, 1.0}, {2, 1.5}, {3, -1000.0}, {4, 0.0}, {5, 1e20}, {7, 0.0}});
  set(2, {{1, 1.0}, {2, 1.5}, {3, -1000.0}, {5, 1e20}, {7, 1.0}, {8, 2.0}, {9, 1.0}});
  set(3, {{1, 1.0}});
  fill(ip_spring_data, data);
  fill(ip_spring_i2u, std::vector<int32_t>{3, 4, 5});
  fill(ip_spring_fail, std::vector<int32_t>{0, 0, 1});
  fill(ip_spring_ptr_sn, std::vector<int32_t>{1, 2, 3});
  fill(ip_spring_ptr_mn, std::vector<int32_t>{1, 2, 3});
  fill(ip_spring_sn, std::vector<int32_t>{7, 1, 2});
  fill(ip_spring_mn, std::vector<int32_t>{8, 9, 3});
  // Curves 1 and 2 have user ids 13 and 12.
  std::vector<int32_t> curves(20, 0);
  curves[0] = 13;
  curves[10] = 12;
  fill(ip_lc_idat, curves);
  EXPECT_EQ(restart::spring_deck_lines(),
            (Lines{"*CONNECTOR_SPRING",
                   "3, 107, 108, 0.20000E+01, 0.10000E+04, 0.00000E+00, 0.10000E+21, 0, 0.15000E+01",
                   "4, 101, 109, 0.20000E+01, fcn(12), fcn(13), 0.10000E+21, 1, 0.15000E+01", "*END"}));
}

TEST_F(SideDecks, RebarsLeaveFailedTrussesAndTheirNodesOut) {
  // Rebar nodes 1..3 stand for model nodes 2, 4, 6; truss 2 (nodes 2-3) failed.
  iglobal(w::rebar_node_count) = 3;
  iglobal(w::rebar_truss_count) = 2;
  std::vector<int32_t> inode(300, 0), itruss(200, 0);
  inode[1] = 2, inode[101] = 4, inode[201] = 6;
  itruss[0] = 1, itruss[1] = 2, itruss[9] = 7, itruss[11] = 31;
  itruss[100] = 2, itruss[101] = 3, itruss[108] = 1, itruss[109] = 7, itruss[111] = 32;
  std::vector<double> rtruss(200, 0.0);
  for (int k : {4, 5, 8, 9, 11}) rtruss[static_cast<size_t>(k - 1)] = k * 0.5;
  fill(ip_rebar_inode, inode);
  fill(ip_rebar_itruss, itruss);
  fill(ip_rebar_rtruss, rtruss);
  EXPECT_EQ(restart::rebar_deck_lines(),
            (Lines{"*NODE", short_form("102, 0.200000000E+01, 0.500000000E+00, 0.000000000E+00", 7),
                   short_form("104, 0.400000000E+01, 0.500000000E+00, 0.000000000E+00", 7), "*ELEMENT_REBAR",
                   short_form("31,         7,       102,       104", 8), "*INITIAL_STATE_REBAR",
                   short_form("31, 0.200E+01, 0.250E+01, 0.400E+01, 0.450E+01, 0.550E+01", 8), "*END"}));
}

TEST_F(SideDecks, BoltsTakeTwoGeometryIdsEach) {
  iglobal(w::bolt_records) = 2;
  std::vector<int32_t> b(20, 0);
  b[1] = 12, b[2] = 3, b[3] = 1, b[4] = 2;
  b[11] = 14, b[12] = 5, b[13] = 3, b[14] = 4;
  fill(ip_bolt_idata, b);
  const Lines l = restart::bolt_deck_lines();
  ASSERT_EQ(l.size(), 19u);
  EXPECT_EQ(l[0], "*MERGE");
  EXPECT_EQ(l[1], "\"bolt (12,3)\"");
  EXPECT_EQ(l[2], "G, 10001, G, 10002");
  EXPECT_EQ(l[3], "*GEOMETRY_SEED_NODE");
  EXPECT_EQ(l[4], "10001");
  EXPECT_EQ(l[5], short_form("102, 0, 95.0", 6)) << "the nut-side node first";
  EXPECT_EQ(l[7], short_form("10002", 5));
  EXPECT_EQ(l[8], short_form("101, 0, 95.0", 6));
  EXPECT_EQ(l[11], "G, 10003, G, 10004");
  EXPECT_EQ(l.back(), "*END");
  iglobal(w::bolt_records) = 0;
  EXPECT_TRUE(restart::bolt_deck_lines().empty());
}

TEST_F(SideDecks, TiesAndRefinedInterfaces) {
  // Faces 1 (1-2-3-4), 2 (5-6-7, a triangle), 3 (8-9-10-1).
  iglobal(w::face_count) = 3;
  fill(ip_face_1, std::vector<int32_t>{1, 2, 3, 4, 2, 0, 5, 6, 7, 0, 1, 0, 8, 9, 10, 1, 2, 0});
  // Node 5 tied to face 1, node 6 tied to face 1 in a refined region,
  // node 7 released, node 2 tied to face 3 (node 10 outside the selection).
  std::vector<int32_t> face(10, 0), n2f(10, 0), refined(10, 0);
  face[4] = 1, face[5] = 1, face[6] = 1, face[1] = 3;
  n2f[6] = -1;
  refined[5] = 1;
  fill(ip_node_merge_face, face);
  fill(ip_merge_n2f, n2f);
  fill(ip_node_refmerge, refined);
  fill(ip_face_refine, std::vector<int32_t>{0, 1, 1});
  std::vector<char> marks(10, 1);
  marks[9] = 0;
  Lines deck, side;
  restart::merge_lines(marks, deck, side);
  EXPECT_EQ(side, (Lines{"*MERGE_NODE_TO_FACE", "       105,       101,       102,       103,       104", "*END"}));
  EXPECT_EQ(deck, (Lines{"*MERGE_NODE_TO_FACE", "       106,       101,       102,       103,       104"}));
  EXPECT_EQ(restart::refine_interface_lines(marks),
            (Lines{"*REFINE_INTERFACE", "       105,       106,       107,         0"}));
  // No ordinary tie: the side deck stays empty (the writer then removes it).
  face[4] = 0;
  fill(ip_node_merge_face, face);
  deck.clear(), side.clear();
  restart::merge_lines(marks, deck, side);
  EXPECT_TRUE(side.empty());
  EXPECT_EQ(deck.size(), 2u);
}

// Joints between two restart parts with their coordinate systems; a joint
// to a part outside the selection and one to a connector are left out.
TEST_F(SideDecks, JointsBetweenRestartPartsWithTheirSystems) {
  iglobal(w::part_count) = 3;
  fill(ip_part_i2u, std::vector<int32_t>{12, 13, 14});
  std::vector<int32_t> curves(20, 0);
  curves[10] = 44;  // curve 2 has user id 44
  fill(ip_lc_idat, curves);
  std::vector<int32_t> iv(300, 0);
  std::vector<double> rv(300, 0.0);
  auto joint = [&](int j, int type2, int part2) {
    int32_t* i = iv.data() + 100 * (j - 1);
    i[4] = 7, i[5] = 7, i[6] = 5 + j, i[8] = 6, i[9] = 12, i[10] = type2, i[11] = part2, i[15] = 1;
  };
  joint(1, 6, 13);
  joint(2, 6, 14);
  joint(3, 41, 13);
  iv[12] = 2;  // first curve of joint 1: internal 2
  double* r = rv.data();
  r[0] = 1.0, r[1] = 2.0, r[2] = 3.0;
  r[40] = -M_PI / 2, r[41] = 1e12;
  r[50] = 1.0, r[54] = 1.0;
  fill(ip_joint_idata, iv);
  fill(ip_joint_rdata, rv);
  std::string titles(240, ' ');
  titles.replace(0, 5, "hinge");
  fill(ip_joint_title, std::vector<char>(titles.begin(), titles.end()));
  const std::vector<char> flags = {0, 1, 1, 0};
  EXPECT_EQ(restart::joint_lines(flags),
            (Lines{"*RIGID_BODY_JOINT", "\"hinge\"", "6", "P, 12, P, 13, XYZ, XYZ, 1, 0",
                   "-0.900E+02, 0.100E+11, 0.000E+00, 0.000E+00, 0.000E+00, 0.000E+00, 0.000E+00, 0.000E+00, 0.000E+00",
                   "44, 0, 0, 0.000E+00, 0.000E+00, 0.000E+00, 0, 0, 0", "*COORDINATE_SYSTEM_FIXED", "\"hinge-1\"",
                   "1, 0.10000E+01, 0.20000E+01, 0.30000E+01",
                   "1.000000, 0.000000, 0.000000, 0.000000, 1.000000, 0.000000"}));
}

}  // namespace
