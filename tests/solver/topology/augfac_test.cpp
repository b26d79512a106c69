// Motion and force lists of higher-order nodes on hand-made edge and face
// tables: a quadratic face against a linear neighbour, a cubic edge, and a
// linear mesh.
#include <gtest/gtest.h>

#include <vector>

#include "tests/solver/hex_mesh_support.h"
#include "solver/topology/augfac.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace {

using hex_mesh::sized;

struct EdgeRow {
  int32_t end1, end2, a, b, high, low;
};
struct FaceRow {
  int32_t c[4];
  int32_t kind, low;
  std::vector<int32_t> others;
};

// One element of family f (hexq 4, tetc 5 or pric 9) with the given
// local-to-global node map; the other tables as handed in.
void tables(int32_t nodes, const std::vector<EdgeRow>& edges, const std::vector<FaceRow>& faces, int f = 0,
            const std::vector<int32_t>& element = {}) {
  for (const char* h : {"l", "i", "r", "s", "c"}) db_memory_check::db_alloc(1000, h);
  for (int k = 1; k <= 9; ++k) iglobal(k) = 0;
  if (f != 0) {
    iglobal(f) = 1;
    int32_t* v = sized(f == 4 ? ip_hexq_node : f == 5 ? ip_tetc_node : ip_pric_node, element.size());
    for (size_t k = 0; k < element.size(); ++k) v[k] = element[k];
  }
  iglobal(w::node_count) = nodes;
  iglobal(w::face_count) = static_cast<int32_t>(faces.size());
  iglobal(w::edge_count) = static_cast<int32_t>(edges.size());
  int32_t* e1 = sized(ip_edge_1, 6 * std::max<int64_t>(1, edges.size()));
  for (size_t e = 0; e < edges.size(); ++e) {
    const EdgeRow& r = edges[e];
    const int32_t v[6] = {r.end1, r.end2, r.a, r.b, r.high, r.low};
    for (int w = 0; w < 6; ++w) e1[6 * e + w] = v[w];
  }
  int64_t other = 0;
  for (const auto& f : faces) other += f.others.size();
  int32_t* f1 = sized(ip_face_1, 6 * std::max<int64_t>(1, faces.size()));
  int32_t* f4 = sized(ip_face_4, faces.size() + 1);
  int32_t* f5 = sized(ip_face_5, std::max<int64_t>(1, other));
  int32_t at = 1;
  for (size_t f = 0; f < faces.size(); ++f) {
    for (int w = 0; w < 4; ++w) f1[6 * f + w] = faces[f].c[w];
    f1[6 * f + 4] = faces[f].kind;
    f1[6 * f + 5] = faces[f].low;
    f4[f] = at;
    for (int32_t n : faces[f].others) f5[at++ - 1] = n;
  }
  f4[faces.size()] = at;
  int64_t motion = 0, ties = 0;
  init_augfac_1(motion, ties);
  alloc_augfac_lists(motion, ties);
  int32_t released = 0;
  init_augfac_2(released);
  EXPECT_EQ(released, 0);
}

struct Entry {
  int32_t node;
  double w;
};
std::vector<Entry> motion_of(int32_t k) {
  const int32_t* icon1 = db_segment(ip_icon1).ptr;
  std::vector<Entry> out;
  for (int32_t j = icon1[k - 1]; j < icon1[k]; ++j)
    out.push_back({db_segment(ip_icon2).ptr[j - 1], db_segment(ip_rcon2).ptr[j - 1]});
  return out;
}
std::vector<Entry> ties_of(int32_t k) {
  const int32_t* jcon1 = db_segment(ip_jcon1).ptr;
  std::vector<Entry> out;
  for (int32_t s = jcon1[2 * (k - 1)]; s < jcon1[2 * k]; ++s)
    out.push_back({db_segment(ip_jcon2).ptr[s - 1], db_segment(ip_scon2).ptr[3 * (s - 1)]});
  return out;
}
int32_t level_of(int32_t k) { return db_segment(ip_jcon1).ptr[2 * (k - 1) + 1]; }

TEST(AugmentationLists, QuadraticFaceAgainstALinearNeighbour) {
  // Face corners 1-4, mid-edge nodes 5-8 (edges 1-2, 2-3, 3-4, 4-1), centre 9;
  // every edge and the face meet a linear element.
  // Nodes of the quadratic hexahedron: its face zeta = -1 carries local
  // nodes 1-4, 9-12 and 25; the rest of the element is numbered 10-27.
  std::vector<int32_t> hexq(27);
  int32_t next = 10;
  for (int k = 1; k <= 27; ++k) hexq[k - 1] = k <= 4 ? k : k >= 9 && k <= 12 ? k - 4 : k == 25 ? 9 : next++;
  std::vector<EdgeRow> edges = {{1, 2, 5, 0, 2, 1}, {2, 3, 6, 0, 2, 1}, {3, 4, 7, 0, 2, 1}, {4, 1, 8, 0, 2, 1}};
  tables(27, edges, {{{1, 2, 3, 4}, 4, 2, {5, 6, 7, 8, 9}}}, 4, hexq);
  for (int32_t k = 5; k <= 8; ++k) {
    const auto t = ties_of(k);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_DOUBLE_EQ(t[0].w, 0.5);
    EXPECT_DOUBLE_EQ(t[1].w, 0.5);
    EXPECT_EQ(level_of(k), 2);
    const auto m = motion_of(k);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_DOUBLE_EQ(m[0].w + m[1].w + m[2].w, 1.0);
  }
  const auto t = ties_of(9);
  ASSERT_EQ(t.size(), 4u);
  for (int q = 0; q < 4; ++q) {
    EXPECT_EQ(t[q].node, q + 1);
    EXPECT_DOUBLE_EQ(t[q].w, 0.25);
  }
  EXPECT_EQ(level_of(9), 3);
  double sum = 0.0;
  for (const auto& e : motion_of(9)) sum += e.w;
  EXPECT_NEAR(sum, 1.0, 1e-15);
  EXPECT_EQ(iglobal(w::constraint_levels), 3);
  // Level lists: the corners free at level 1, the tied nodes after them.
  const int32_t* pn = db_segment(ip_jcon_ptr_node).ptr;
  EXPECT_EQ(db_segment(ip_jcon_ptr_free).ptr[0], 1);
  for (int q = 0; q < 4; ++q) EXPECT_EQ(db_segment(ip_jcon_free).ptr[q], q + 1);
  EXPECT_EQ(pn[1] - pn[0], 0);
  EXPECT_EQ(pn[2] - pn[1], 4);
  EXPECT_EQ(pn[3] - pn[2], 1);
  EXPECT_EQ(db_segment(ip_jcon_node).ptr[pn[2] - 1], 9);
}

TEST(AugmentationLists, CubicEdgeWeightsAreMirrored) {
  // Cubic tetrahedron: local nodes 5 and 6 on its edge 1-2.
  std::vector<int32_t> tetc(20);
  for (int k = 1; k <= 20; ++k) tetc[k - 1] = k <= 2 ? k : k == 5 ? 3 : k == 6 ? 4 : k <= 4 ? k + 2 : k;
  tables(20, {{1, 2, 3, 4, 3, 3}}, {}, 5, tetc);
  const auto a = motion_of(3), b = motion_of(4);
  ASSERT_EQ(a.size(), 4u);
  ASSERT_EQ(b.size(), 4u);
  double sa = 0.0, sb = 0.0;
  for (int k = 0; k < 4; ++k) {
    sa += a[k].w;
    sb += b[k].w;
  }
  EXPECT_NEAR(sa, 1.0, 1e-12);
  EXPECT_NEAR(sb, 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(a[1].w, b[2].w);  // near end
  EXPECT_DOUBLE_EQ(a[2].w, b[1].w);  // far end
  EXPECT_TRUE(ties_of(3).empty());   // same order on both sides: no tie
}

// The two interior nodes of a cubic prism (local 39 on the layer zeta =
// -1/3, 40 on zeta = 1/3) move with all forty nodes, weighted by the
// non-negative cubic factors at the centre of the triangle: 1/9 for a
// corner of the triangle, 2/27 for an edge node, 2/9 for the centre, times
// (1 - z)^2 / 4, (1 - z)^2 (1 + z) / 4, (1 - z) (1 + z)^2 / 4 and (1 + z)^2 / 4
// for the layers -1, -1/3, 1/3 and 1 at the node's own z (4/9, 8/27, 4/27,
// 1/9 at z = -1/3). The two lists mirror each other across z = 0.
TEST(AugmentationLists, CubicPrismInteriorNodesMoveWithTheWholeElement) {
  std::vector<int32_t> pric(40);
  for (int k = 1; k <= 40; ++k) pric[k - 1] = k;
  tables(40, {}, {}, 9, pric);
  const auto a = motion_of(39), b = motion_of(40);
  ASSERT_EQ(a.size(), 40u);
  ASSERT_EQ(b.size(), 40u);
  struct Weight {
    int32_t node;
    double w;
  };
  // Node 39's weight on a node of each kind: bottom and top corners, an
  // edge node of the bottom triangle, an edge node along the axis, a node
  // inside a quadrilateral side, the bottom centre and the two interior nodes.
  const Weight expected[] = {{1, 4.0 / 81},  {4, 1.0 / 81},   {7, 8.0 / 243},  {9, 8.0 / 243},
                             {25, 16.0 / 729}, {37, 8.0 / 81}, {39, 16.0 / 243}, {40, 8.0 / 243}};
  for (const Weight& e : expected) {
    EXPECT_EQ(a[static_cast<size_t>(e.node - 1)].node, e.node);
    EXPECT_NEAR(a[static_cast<size_t>(e.node - 1)].w, e.w, 1e-15) << "node 39 on node " << e.node;
  }
  // Layers swapped: corners 1-4, 2-3, 5-6; the edge and face nodes pairwise.
  const int32_t mirror[40] = {4,  3,  2,  1,  6,  5,  12, 11, 10, 9,  8,  7,  14, 13, 16, 15, 23, 24, 21, 22,
                              19, 20, 17, 18, 26, 25, 28, 27, 30, 29, 32, 31, 34, 33, 36, 35, 38, 37, 40, 39};
  double sa = 0.0, sb = 0.0;
  for (int k = 0; k < 40; ++k) {
    sa += a[static_cast<size_t>(k)].w;
    sb += b[static_cast<size_t>(k)].w;
    EXPECT_GT(a[static_cast<size_t>(k)].w, 0.0) << "node 39 on node " << k + 1;
    EXPECT_NEAR(b[static_cast<size_t>(mirror[k] - 1)].w, a[static_cast<size_t>(k)].w, 1e-15) << "node " << k + 1;
  }
  EXPECT_NEAR(sa, 1.0, 1e-14);
  EXPECT_NEAR(sb, 1.0, 1e-14);
}

TEST(AugmentationLists, LinearMeshHasOneLevel) {
  tables(4, {{1, 2, 0, 0, 1, 1}, {2, 3, 0, 0, 1, 1}}, {});
  for (int32_t k = 1; k <= 4; ++k) {
    const auto m = motion_of(k);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].node, k);
    EXPECT_EQ(m[0].w, 1.0);
    EXPECT_EQ(level_of(k), 1);
  }
  EXPECT_EQ(iglobal(w::constraint_levels), 1);
}

}  // namespace
