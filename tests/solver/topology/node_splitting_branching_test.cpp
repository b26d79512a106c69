// Branching control and the flood fill over the member rows of one split
// group, on small fixtures: rows in a chain, each joined to the next through
// a pair of coincident faces, some of which a crack has opened.
#include <gtest/gtest.h>

#include <vector>

#include "solver/topology/node_splitting_detail.h"

namespace {

using node_splitting_detail::Split;

// A group of n rows in a chain: row i owns faces 2i - 1 (towards row i - 1)
// and 2i (towards row i + 1); faces 2i and 2i + 1 coincide. Every face pair
// is closed unless opened. The owner elements are of no family (never
// failed); row i's member node is node i.
struct Chain {
  int32_t n;
  std::vector<int32_t> ptr, list, fneigh, fext, idata, face1;
  std::vector<double> coord;
  Split s;

  explicit Chain(int32_t rows) : n(rows) {
    ptr = {1, n + 1};
    list.assign(12 * static_cast<size_t>(n), 0);
    fneigh.assign(2 * static_cast<size_t>(n), 0);
    fext.assign(2 * static_cast<size_t>(n), 0);
    idata.assign(10, 0);
    // Faces of no extent: every corner at node 1.
    face1.assign(6 * 2 * static_cast<size_t>(n), 1);
    coord.assign(3 * static_cast<size_t>(n), 0.0);
    for (int32_t i = 1; i <= n; ++i) {
      L(i, 1) = i;
      L(i, 2) = 1;
      L(i, 7) = 2 * i - 1;
      L(i, 8) = 2 * i;
      if (i < n) {
        fneigh[static_cast<size_t>(2 * i - 1)] = 2 * i + 1;
        fneigh[static_cast<size_t>(2 * i)] = 2 * i;
      }
    }
    s.groups = 1;
    s.nodes = n;
    s.faces = 2 * n;
    s.ptr = ptr.data();
    s.list = list.data();
    s.idata = idata.data();
    s.fneigh = fneigh.data();
    s.fext = fext.data();
    s.face1 = face1.data();
    s.coord = coord.data();
  }
  int32_t& L(int32_t row, int col) { return list[12 * static_cast<size_t>(row - 1) + static_cast<size_t>(col - 1)]; }
  // The crack opens between rows i and i + 1.
  void open(int32_t i) { fext[static_cast<size_t>(2 * i - 1)] = fext[static_cast<size_t>(2 * i)] = 1; }
  void copies(std::vector<int32_t> c) {
    for (int32_t i = 1; i <= n; ++i) L(i, 2) = c[static_cast<size_t>(i - 1)];
  }
  std::vector<int32_t> copies() {
    std::vector<int32_t> c;
    for (int32_t i = 1; i <= n; ++i) c.push_back(L(i, 2));
    return c;
  }
};

}  // namespace

// The flood fill reaches through closed faces only, from the first listed
// row unless a seed row is listed.
TEST(NodeSplittingBranching, FloodFillReachesThroughClosedFacesOnly) {
  Chain c(3);
  const int32_t rows[3] = {1, 2, 3};
  int32_t marks[3];
  node_splitting_detail::propagate(c.s, rows, marks, 3, 0, 0);
  EXPECT_EQ(std::vector<int32_t>(marks, marks + 3), (std::vector<int32_t>{3, 3, 3})) << "a closed chain A-B-C";
  c.open(2);
  node_splitting_detail::propagate(c.s, rows, marks, 3, 0, 0);
  EXPECT_EQ(std::vector<int32_t>(marks, marks + 3), (std::vector<int32_t>{3, 3, 0})) << "an open face stops the fill";
  node_splitting_detail::propagate(c.s, rows, marks, 3, 3, 0);
  EXPECT_EQ(std::vector<int32_t>(marks, marks + 3), (std::vector<int32_t>{0, 0, 3})) << "the fill starts at seed row 3";
  node_splitting_detail::propagate(c.s, rows, marks, 3, 9, 2);
  EXPECT_EQ(std::vector<int32_t>(marks, marks + 3), (std::vector<int32_t>{3, 3, 0})) << "an unlisted first seed gives way to the second";
}

// The majority mend: the smaller piece of a copy group in pieces joins the
// other copy group; a tie keeps the piece of the group's first row; with the
// seed at the group's first row its piece always stays.
TEST(NodeSplittingBranching, MendMovesTheSmallerPieceToTheOtherCopyGroup) {
  struct Case {
    const char* what;
    int32_t rows, opened, seed_node;
    std::vector<int32_t> before, after;
  };
  const Case cases[] = {
      {"old copy group of 5 split 3 + 2: the 2 rows move", 7, 3, 7, {1, 1, 1, 1, 1, 2, 2}, {1, 1, 1, 2, 2, 2, 2}},
      {"old copy group of 4 split 2 + 2: the piece without the first row moves", 6, 2, 6, {1, 1, 1, 1, 2, 2},
       {1, 1, 2, 2, 2, 2}},
      // The lone first row moves; the new copy group it joins is then in
      // pieces, and its piece of 1 is half its former count of 2: the
      // other piece comes back to the old copy group.
      {"old copy group of 5 split 1 + 4: the lone first row moves", 7, 1, 7, {1, 1, 1, 1, 1, 2, 2},
       {2, 1, 1, 1, 1, 1, 1}},
      {"the seed is the first row: the 4 rows past the crack move instead", 7, 1, 1, {1, 1, 1, 1, 1, 2, 2},
       {1, 2, 2, 2, 2, 2, 2}},
      {"connected copy groups stay as they are", 5, 3, 5, {1, 1, 1, 2, 2}, {1, 1, 1, 2, 2}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    Chain c(t.rows);
    c.copies(t.before);
    c.open(t.opened);
    node_splitting_detail::mend_branching(c.s, t.seed_node, 1, 2, 1, t.rows);
    EXPECT_EQ(c.copies(), t.after);
  }
}

// Anti-branching leaves a split whose old and new copy groups are each one
// piece alone, and never rejects it.
TEST(NodeSplittingBranching, AntiBranchingLeavesConnectedCopyGroupsAlone) {
  for (int32_t front : {0, 1}) {
    Chain c(6);
    c.copies({1, 1, 1, 2, 2, 2});
    c.open(3);
    EXPECT_FALSE(node_splitting_detail::anti_branching(c.s, 4, 1, 6, 6, 1, 2, front));
    EXPECT_EQ(c.copies(), (std::vector<int32_t>{1, 1, 1, 2, 2, 2}));
  }
}

// A seed at a crack front whose new copy group is two pieces that no single
// move can join: the first pass moves one piece back, the old copy group it
// joins is then in pieces, and the second pass rejects the split.
TEST(NodeSplittingBranching, AntiBranchingRejectsABranchFromACrackFront) {
  Chain c(5);
  // Rows 1 and 3 took the new copy number, row 2 between them kept the old;
  // the crack is open between rows 3 and 4.
  c.copies({2, 1, 2, 1, 1});
  c.open(3);
  const bool rejected = node_splitting_detail::anti_branching(c.s, 3, 1, 5, 0, 1, 2, 1);
  EXPECT_TRUE(rejected) << "copies " << ::testing::PrintToString(c.copies());
}

// A 9-node face opening at its corner 2: the two mid-edge nodes next to it
// (face positions 5 and 6) and the centre (9) take a new copy number of
// their own groups on the face's side, and every copy of theirs turns
// exterior; the far mid-edge nodes 7 and 8 stay tied. The face's corners are
// nodes 1 to 4, its mid-edge nodes 5 to 8 and centre 9; node n + 10 is the
// copy of node n on the coincident face 2.
TEST(NodeSplittingBranching, QuadraticFaceNodesFollowTheCornerThatOpened) {
  constexpr int32_t nodes = 19, rows = 12, groups = 6;
  std::vector<int32_t> list(12 * rows, 0), n2g(2 * nodes, 0), idata(10 * groups, 0), ext(nodes, 0);
  std::vector<int32_t> ptr = {1, 3, 5, 7, 9, 11, 13};
  const int32_t members[groups][2] = {{2, 12}, {5, 15}, {6, 16}, {7, 17}, {8, 18}, {9, 19}};
  for (int32_t g = 1; g <= groups; ++g)
    for (int side = 0; side < 2; ++side) {
      const int32_t row = 2 * g - 1 + side, node = members[g - 1][side];
      list[12 * (row - 1)] = node;
      list[12 * (row - 1) + 1] = 1;
      list[12 * (row - 1) + 6] = side + 1;  // face 1 on this side, face 2 across
      n2g[2 * (node - 1)] = row;
      n2g[2 * (node - 1) + 1] = g;
      idata[10 * (g - 1)] = 1;
    }
  std::vector<int32_t> face1 = {1, 2, 3, 4, 4, 0, 11, 12, 13, 14, 4, 0};
  std::vector<int32_t> face4 = {1, 6, 11}, face5 = {5, 6, 7, 8, 9, 15, 16, 17, 18, 19};
  Split s;
  s.groups = groups;
  s.nodes = nodes;
  s.faces = 2;
  s.ptr = ptr.data();
  s.list = list.data();
  s.idata = idata.data();
  s.n2g = n2g.data();
  s.face1 = face1.data();
  s.face4 = face4.data();
  s.face5 = face5.data();
  s.next = ext.data();
  list[1] = 2;  // the corner's slot on face 1 took the new copy number
  const int32_t opened[1] = {1};
  node_splitting_detail::higher_order_face_nodes(s, 1, 2, 1, opened, 1);
  auto copy = [&](int32_t node) { return list[12 * (n2g[2 * (node - 1)] - 1) + 1]; };
  for (int32_t h : {5, 6, 9}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(copy(h), 2) << "follows the corner";
    EXPECT_EQ(copy(h + 10), 1) << "its copy across stays";
    EXPECT_EQ(ext[static_cast<size_t>(h - 1)], 1);
    EXPECT_EQ(ext[static_cast<size_t>(h + 9)], 1);
    EXPECT_EQ(idata[10 * (n2g[2 * (h - 1) + 1] - 1) + 5], 1) << "first opening of its group";
  }
  for (int32_t h : {7, 8}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(copy(h), 1);
    EXPECT_EQ(ext[static_cast<size_t>(h - 1)], 0);
  }
}
