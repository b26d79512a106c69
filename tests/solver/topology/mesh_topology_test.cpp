#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "tests/solver/database_test_support.h"
#include "solver/step/compute.h"
#include "solver/store/database_measures.h"
#include "solver/topology/init_face_lists.h"
#include "solver/elements/shapefun.h"
#include "solver/util/math_face.h"
#include "tests/solver/mesh_setup_support.h"

using namespace mesh_setup;

namespace {

class MeshTopology : public StoreTest {};

int face_count() { return iglobal(w::face_count); }
int edge_count() { return iglobal(w::edge_count); }
std::array<double, 3> xyz(int node) {
  const auto x = db_segment(ip_node_coord);
  return {x(3 * node - 2), x(3 * node - 1), x(3 * node)};
}

TEST_F(MeshTopology, NodesNumberedByIncreasingUserId) {
  Model m;
  m.node(30, 3, 0, 0, 0.4);
  m.node(10, 1, 0, 0, 6.6);
  m.node(20, 2, 0, 0);
  write(m);
  iglobal(w::node_count) = 3;
  init_node_transform();
  init_node_1();
  EXPECT_EQ(iglobal(w::largest_node_id), 30);
  size_segment(ip_node_i2u, 3);
  size_segment(ip_node_bc, 3);
  size_segment(ip_node_u2i, 30);
  size_segment(ip_node_u2k, 30);
  size_segment(ip_node_coord, 9);
  init_node_2();
  EXPECT_EQ(node_u2i(30, 0), 3);
  EXPECT_EQ(node_u2i(10, 0), 1);
  EXPECT_EQ(node_u2i(20, 0), 2);
  EXPECT_EQ(node_u2i(15, 0), 0);
  EXPECT_EQ(db_segment(ip_node_u2k)(10), 2);
  EXPECT_EQ(db_segment(ip_node_u2k)(30), 1);
  EXPECT_EQ(db_segment(ip_node_bc)(1), 7);  // 6.6 rounds to 7
  EXPECT_EQ(db_segment(ip_node_bc)(3), 0);
  EXPECT_EQ(xyz(3)[0], 3.0);
}

TEST_F(MeshTopology, DuplicatedNodeIdStops) {
  Model m;
  m.node(5, 0, 0, 0);
  m.node(5, 1, 0, 0);
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR({
                write(m);
                iglobal(w::node_count) = 2;
                init_node_1();
                size_segment(ip_node_i2u, 2);
                size_segment(ip_node_bc, 2);
                size_segment(ip_node_u2i, 5);
                size_segment(ip_node_u2k, 5);
                size_segment(ip_node_coord, 6);
                init_node_2();
              }),
              ::testing::ExitedWithCode(1),
              // The second report continues the first: no blank lines open it.
              "Multiply defined node ID \\(5\\)\n\n Error[^\n]*\n Multiply defined node ID \\(5\\)");
}

Model block(int n, int family = 2) {
  Model m;
  hex_block(m, n, n, n, 1, family);
  m.part({1}, 1);
  m.materials.push_back({1, 1, 1000.0});
  return m;
}

TEST_F(MeshTopology, HexBlockFacesEdgesAndOwners) {
  run_setup(block(2));
  EXPECT_EQ(iglobal(w::hexl_count), 8);
  EXPECT_EQ(iglobal(w::node_count), 27);  // linear: no node created
  EXPECT_EQ(face_count(), 36);
  EXPECT_EQ(exterior_faces(), 24);
  EXPECT_EQ(edge_count(), 54);
  // Every element has six distinct faces; the faces inside the block have
  // the two elements that share them as owners, lower index first.
  std::map<int, std::vector<int>> by_face;
  for (int e = 1; e <= 8; ++e) {
    int32_t faces[6], count = 0;
    element_face_list(e, 2, faces, count);
    ASSERT_EQ(count, 6);
    std::set<int> distinct(faces, faces + 6);
    EXPECT_EQ(distinct.size(), 6u) << "element " << e;
    for (int f : faces) by_face[f].push_back(e);
  }
  EXPECT_EQ(by_face.size(), 36u);
  for (const auto& [f, els] : by_face) {
    ASSERT_EQ(static_cast<int>(els.size()), owners(f)) << "face " << f;
    if (els.size() == 2) {
      const auto f3 = db_segment(ip_face_3);
      const int p = db_segment(ip_face_2)(f);
      EXPECT_LT(f3(2 * p - 1), f3(2 * p + 1));
    }
  }
  // The exterior marking of the time step set-up flags the 24 outer faces
  // and every node but the centre one.
  size_segment(ip_face_ext, face_count());
  size_segment(ip_node_ext, 27);
  size_segment(ip_hexl_ext, 8);
  mark_exterior_faces();
  int ext = 0, ext_nodes = 0;
  for (int k = 1; k <= face_count(); ++k) ext += db_segment(ip_face_ext)(k) != 0;
  for (int k = 1; k <= 27; ++k) ext_nodes += db_segment(ip_node_ext)(k);
  EXPECT_EQ(ext, 24);
  EXPECT_EQ(ext_nodes, 26);
  EXPECT_EQ(db_segment(ip_node_ext)(node_u2i(14, 0)), 0);
  // Corner node of the block on one element, centre node on eight.
  const auto c1 = db_segment(ip_node_ccon1);
  EXPECT_EQ(c1(2) - c1(1), 1);
  EXPECT_EQ(c1(15) - c1(14), 8);
  // Faces keep an outward corner order of an owner: the -x face of
  // element 1 has its normal along -x.
  const int32_t f = element_face(1, 1, 2);
  const auto a = xyz(db_segment(ip_face_1)(6 * f - 5)), c = xyz(db_segment(ip_face_1)(6 * f - 3));
  const auto b = xyz(db_segment(ip_face_1)(6 * f - 4)), d = xyz(db_segment(ip_face_1)(6 * f - 2));
  const double nx = (c[1] - a[1]) * (d[2] - b[2]) - (c[2] - a[2]) * (d[1] - b[1]);
  EXPECT_LT(nx, 0.0);
}

// A unit cube cut into five tetrahedra: a central one sharing a face with
// each of the four corner ones.
Model five_tets() {
  Model m;
  int id = 0;
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= 1; ++j)
      for (int i = 0; i <= 1; ++i) m.node(++id, i, j, k);
  // nodes: 1 (000) 2 (100) 3 (010) 4 (110) 5 (001) 6 (101) 7 (011) 8 (111)
  m.element(1, 1, 1, {1, 2, 3, 5});
  m.element(1, 2, 1, {2, 4, 3, 8});
  m.element(1, 3, 1, {2, 6, 8, 5});
  m.element(1, 4, 1, {3, 8, 7, 5});
  m.element(1, 5, 1, {2, 3, 5, 8});
  m.part({1}, 1);
  m.materials.push_back({1, 1, 1.0});
  return m;
}

TEST_F(MeshTopology, TetrahedralMesh) {
  run_setup(five_tets(), {false, false});
  EXPECT_EQ(face_count(), 16);
  EXPECT_EQ(exterior_faces(), 12);
  EXPECT_EQ(edge_count(), 18);
  int32_t faces[6], count = 0;
  element_face_list(5, 1, faces, count);
  ASSERT_EQ(count, 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(owners(faces[k]), 2);
}

// A hexahedron, a prism on its top face 5-6-8-7 with the ridge at z = 1.5
// and a tetrahedron on the prism's triangle 5, 6, 9.
Model mixed() {
  Model m;
  hex_block(m, 1, 1, 1);
  m.node(9, 0.5, 0, 1.5);
  m.node(10, 0.5, 1, 1.5);
  m.node(11, 0.5, -0.5, 1.4);
  m.element(7, 2, 1, {5, 6, 8, 7, 9, 10});
  m.element(1, 3, 1, {5, 6, 9, 11});
  m.part({1}, 1);
  m.materials.push_back({1, 1, 1.0});
  return m;
}

TEST_F(MeshTopology, MixedMesh) {
  run_setup(mixed(), {false, false});
  EXPECT_EQ(face_count(), 6 + 5 + 4 - 1 - 1);
  EXPECT_EQ(edge_count(), 12 + 9 + 6 - 4 - 3);
  const int32_t top = element_face(6, 1, 2);
  EXPECT_EQ(top, element_face(1, 1, 7));
  EXPECT_EQ(owners(top), 2);
  const int32_t tri = element_face(4, 1, 7);
  EXPECT_EQ(owners(tri), 2);
  EXPECT_EQ(face_type(tri), 1);
}

// Raised to order p, the n x n x n block has the nodes of a grid of
// (p n + 1)^3 points, each created once and shared by its elements.
class RaisedBlock : public MeshTopology, public ::testing::WithParamInterface<int> {};

TEST_P(RaisedBlock, SharedHigherOrderNodesCreatedOnce) {
  const int p = GetParam(), n = 2;
  Model m = block(n);
  m.p_order.push_back({6, 1, p, 0});
  run_setup(m);
  const int family = 2 * p;
  EXPECT_EQ(iglobal(w::hexl_count), p == 1 ? 8 : 0);
  EXPECT_EQ(iglobal(family), 8);
  const int grid = p * n + 1;
  EXPECT_EQ(iglobal(w::node_count), grid * grid * grid);
  std::set<std::tuple<long, long, long>> points;
  for (int k = 1; k <= iglobal(w::node_count); ++k) {
    const auto x = xyz(k);
    points.insert({std::lround(x[0] * p), std::lround(x[1] * p), std::lround(x[2] * p)});
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(x[d] * p, std::round(x[d] * p), 1e-12) << "node " << k;
  }
  EXPECT_EQ(static_cast<int>(points.size()), grid * grid * grid);
  // Generated ids follow the largest input id; initial coordinates equal
  // the current ones.
  EXPECT_EQ(node_i2u(28), 28);
  EXPECT_EQ(db_segment(ip_node_u2k)(28), -1);
  EXPECT_EQ(db_segment(ip_node_ini_coord)(3 * 40), xyz(40)[2]);
  // The node masses add up to the part mass.
  part_to_info_file();
  double sum = 0;
  for (int k = 1; k <= iglobal(w::node_count); ++k) sum += db_segment(ip_node_mass)(k);
  EXPECT_NEAR(db_segment(ip_part_rdata)(10), 1000.0 * n * n * n, 1e-9);
  EXPECT_NEAR(sum, 1000.0 * n * n * n, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Orders, RaisedBlock, ::testing::Values(2, 3));

// Raised meshes of tetrahedra and of mixed families: every edge, face and
// interior node exists once.
TEST_F(MeshTopology, RaisedTetrahedraShareEdgeAndFaceNodes) {
  for (int p : {2, 3}) {
    db_release_all();
    reset_global_blocks();
    db_startup();
    Model m = five_tets();
    m.p_order.push_back({100, 0, p, 0});
    run_setup(m);
    EXPECT_EQ(iglobal(2 * p - 1), 5);
    EXPECT_EQ(iglobal(w::node_count), p == 2 ? 8 + 18 : 8 + 2 * 18 + 16) << "order " << p;
    double sum = 0;
    for (int k = 1; k <= iglobal(w::node_count); ++k) sum += db_segment(ip_node_mass)(k);
    EXPECT_NEAR(sum, p == 2 ? 1.0 : 1.000004, 1e-12) << "order " << p;
  }
}

TEST_F(MeshTopology, RaisedMixedMesh) {
  Model m = mixed();
  m.p_order.push_back({6, 1, 2, 0});
  run_setup(m, {false, false});
  EXPECT_EQ(iglobal(w::hexq_count), 1);
  EXPECT_EQ(iglobal(w::priq_count), 1);
  EXPECT_EQ(iglobal(w::tetq_count), 1);
  // corners 11, edges 20, quadrilateral faces 8, one hexahedron interior node
  EXPECT_EQ(iglobal(w::node_count), 11 + 20 + 8 + 1);
  // The prism's base face centre is the hexahedron's top face centre.
  int32_t hex[27], pri[18];
  element_nodes(1, 4, hex);
  element_nodes(1, 8, pri);
  EXPECT_EQ(hex[20 + 6 - 1], pri[15]);
  const auto c = xyz(pri[15]);
  EXPECT_DOUBLE_EQ(c[0], 0.5);
  EXPECT_DOUBLE_EQ(c[2], 1.0);
}

// Face and edge lists matched by sorted corners equal those of the search:
// numbering, face types, owners and owner order, on meshes of every solid
// family with shells, tied orders and elements of several families on a face.
struct ListsOf {
  std::vector<int32_t> face1, face2, face3, edge1, edge2, edge3;
  int32_t extra = 0;
};

ListsOf lists_of(bool by_key) {
  ListsOf l;
  l.extra = init_face_1(by_key);
  auto take = [](db_slot<'i'> s, int64_t n) {
    const auto v = db_segment(s);
    return std::vector<int32_t>(v.data(), v.data() + n);
  };
  const int64_t nf = face_count(), ne = edge_count();
  l.face1 = take(ip_face_1, 6 * nf);
  l.face2 = take(ip_face_2, nf + 1);
  l.face3 = take(ip_face_3, 2 * (int64_t{l.face2.back()} - 1));
  l.edge1 = take(ip_edge_1, 6 * ne);
  l.edge2 = take(ip_edge_2, ne + 1);
  l.edge3 = take(ip_edge_3, 2 * (int64_t{l.edge2.back()} - 1));
  return l;
}

// The face and edge node pass run again from the lists of either matching,
// every node it added taken back first: element rows and face and edge
// tables, face corners and face nodes, edge inner nodes, node count.
struct NodePass {
  std::vector<int32_t> rows, tables, face1, face4, face5, edge1;
  int32_t nodes = 0;
};

NodePass node_pass_of(bool by_key, int32_t n0) {
  constexpr db_slot<'i'> fam_node[10] = DB_FAMILY_SLOTS('i', node);
  constexpr db_slot<'i'> fam_face[10] = DB_FAMILY_SLOTS('i', face);
  constexpr db_slot<'i'> fam_edge[10] = DB_FAMILY_SLOTS('i', edge);
  auto each = [](db_slot<'i'> s, auto fn) {
    auto v = db_segment(s);
    for (int64_t i = 0; i < v.count; ++i) fn(v[i]);
  };
  for (int f = 1; f <= 9; ++f) {
    each(fam_node[f], [n0](int32_t& n) { n = n > n0 ? 0 : n; });
    each(fam_face[f], [](int32_t& n) { n = 0; });
    each(fam_edge[f], [](int32_t& n) { n = 0; });
  }
  for (db_slot<'i'> s : {ip_shell_face, ip_shell_edge, ip_face_1, ip_face_4, ip_face_5, ip_edge_1})
    each(s, [](int32_t& n) { n = 0; });
  iglobal(w::node_count) = n0;
  init_face_1(by_key);
  init_face_2();
  NodePass p;
  auto take = [&](db_slot<'i'> s, std::vector<int32_t>& out) { each(s, [&out](int32_t& n) { out.push_back(n); }); };
  for (int f = 1; f <= 9; ++f) {
    take(fam_node[f], p.rows);
    take(fam_face[f], p.tables);
    take(fam_edge[f], p.tables);
  }
  take(ip_shell_face, p.tables);
  take(ip_shell_edge, p.tables);
  take(ip_face_1, p.face1);
  take(ip_face_4, p.face4);
  take(ip_face_5, p.face5);
  take(ip_edge_1, p.edge1);
  p.nodes = iglobal(w::node_count);
  return p;
}

// Faces listed for each edge: those of its owners, in owner and local face
// order, that hold both ends.
std::vector<std::vector<int32_t>> faces_at_edges() {
  std::vector<std::vector<int32_t>> out(static_cast<size_t>(edge_count()) + 1);
  const auto e1 = db_segment(ip_edge_1);
  for (int g = 1; g <= edge_count(); ++g) {
    const int32_t a = e1(6 * g - 5), b = e1(6 * g - 4);
    for (int32_t p = db_segment(ip_edge_2)(g); p < db_segment(ip_edge_2)(g + 1); ++p) {
      const int32_t e = db_segment(ip_edge_3)(2 * p - 1), f = db_segment(ip_edge_3)(2 * p);
      const int n = f == 100 ? 1 : element_tables::num_element_face[f];
      for (int j = 1; j <= n; ++j) {
        const int32_t F = element_face(j, e, f);
        std::set<int32_t> c;
        for (int w = 1; w <= 4; ++w) c.insert(db_segment(ip_face_1)(6 * F - 6 + w));
        auto& list = out[static_cast<size_t>(g)];
        if (c.count(a) && c.count(b) && std::find(list.begin(), list.end(), F) == list.end()) list.push_back(F);
      }
    }
  }
  return out;
}

// Meshes of every solid family with shells, tied orders and elements of
// several families on a face; 7 and 8 are the five tetrahedra raised to
// orders 2 and 3; 10 is a block of 14^3 hexahedra (9450 edges, 8820 faces).
Model listed_mesh(int which) {
  Model m;
  switch (which) {
  case 0: m = block(3); break;
  case 1: m = five_tets(); break;
  case 2: m = mixed(); break;
  case 3:  // part 2 raised to order 2 beside linear part 1: faces tied across orders
  case 4:  // parts at orders 2 and 3, which share no face
    hex_block(m, 2, 2, 1);
    m.cards[2][1][1] = m.cards[2][3][1] = 2;
    m.part({1}, 1);
    m.part({2}, 1);
    m.materials.push_back({1, 1, 1.0});
    m.p_order.push_back({6, 2, 2, 0});
    if (which == 4) m.p_order.push_back({6, 1, 3, 0});
    break;
  case 5:  // shells on a block: quadrilaterals, a triangle, edges shared with the solid
    hex_block(m, 2, 1, 1);
    m.node(100, 0, 0, 2);
    m.shells.push_back({20, 2, 7, 8, 11, 10});
    m.shells.push_back({21, 2, 8, 9, 12, 11});
    m.shells.push_back({22, 2, 7, 8, 100, 100});
    m.part({1}, 1);
    m.part({2}, 1).reals[0] = 0.1;
    m.materials.push_back({1, 1, 1000.0});
    break;
  case 6:  // cards in reverse, parts alternating and every third element's corners turned: element
           // lists in an order other than the element indices, creators' first corners anywhere
    hex_block(m, 3, 3, 2);
    std::reverse(m.cards[2].begin(), m.cards[2].end());
    for (size_t i = 0; i < m.cards[2].size(); ++i) {
      auto& c = m.cards[2][i];
      c[1] = 1 + static_cast<int>(i % 2);
      if (i % 3 == 0) {
        std::rotate(c.begin() + 2, c.begin() + 3, c.begin() + 6);
        std::rotate(c.begin() + 6, c.begin() + 7, c.begin() + 10);
      }
    }
    m.part({1}, 1);
    m.part({2}, 1);
    m.materials.push_back({1, 1, 1.0});
    break;
  case 9:  // ten tetrahedra round one edge, their cards in neither id order nor its reverse
    m.node(1, 0, 0, -1);
    m.node(2, 0, 0, 1);
    for (int i = 0; i < 10; ++i) m.node(3 + i, std::cos(0.2 * M_PI * i), std::sin(0.2 * M_PI * i), 0);
    for (int j = 0; j < 10; ++j) {
      const int i = 3 * j % 10;
      m.element(1, 1 + i, 1, {3 + i, 3 + (i + 1) % 10, 1, 2});
    }
    m.part({1}, 1);
    m.materials.push_back({1, 1, 1.0});
    break;
  case 10:  // a block of more edges and faces than a piece of the set-up's threaded loops holds
    m = block(14);
    break;
  default:
    m = five_tets();
    m.p_order.push_back({100, 0, which - 5, 0});
    break;
  }
  return m;
}

class KeyedMatching : public MeshTopology, public ::testing::WithParamInterface<int> {};

TEST_P(KeyedMatching, EqualsTheSearch) {
  const Model m = listed_mesh(GetParam());
  run_setup(m, {false, false});
  if (GetParam() == 3) {
    EXPECT_EQ(iglobal(w::hexq_count), 2);
  } else if (GetParam() == 4) {
    EXPECT_EQ(iglobal(w::hexc_count), 2);
  }
  const ListsOf search = lists_of(false);
  const ListsOf keyed = lists_of(true);
  // Raised meshes have outgrown the node-to-element lists by now: searched.
  EXPECT_EQ(faces_matched_by_key(), GetParam() != 3 && GetParam() != 4);
  EXPECT_GT(search.face2.size(), 1u);
  EXPECT_EQ(keyed.extra, search.extra);
  EXPECT_EQ(keyed.face1, search.face1);
  EXPECT_EQ(keyed.face2, search.face2);
  EXPECT_EQ(keyed.face3, search.face3);
  EXPECT_EQ(keyed.edge1, search.edge1);
  EXPECT_EQ(keyed.edge2, search.edge2);
  EXPECT_EQ(keyed.edge3, search.edge3);
  // The node pass gives the same nodes and tables with or without the local
  // faces and edges the keyed matching hands on.
  const int32_t n0 = static_cast<int32_t>(m.nodes.size());
  const NodePass by_search = node_pass_of(false, n0);
  const NodePass by_key = node_pass_of(true, n0);
  EXPECT_EQ(by_key.nodes, by_search.nodes);
  EXPECT_EQ(by_key.rows, by_search.rows);
  EXPECT_EQ(by_key.tables, by_search.tables);
  EXPECT_EQ(by_key.face1, by_search.face1);
  EXPECT_EQ(by_key.face4, by_search.face4);
  EXPECT_EQ(by_key.face5, by_search.face5);
  EXPECT_EQ(by_key.edge1, by_search.edge1);
  // Local face ids name the owner's face that is this face.
  init_face_local_face_id();
  for (int F = 1; F <= face_count(); ++F)
    for (int32_t p = db_segment(ip_face_2)(F); p < db_segment(ip_face_2)(F + 1); ++p) {
      const int32_t e = db_segment(ip_face_3)(2 * p - 1), f = db_segment(ip_face_3)(2 * p);
      const int32_t j = db_segment(ip_face_7)(p);
      if (f == 100) EXPECT_EQ(j, 1);
      else EXPECT_EQ(element_face(j, e, f), F) << "face " << F << " owner " << e << " family " << f;
    }
  // Edge-to-face lists: counting and filling calls agree with each other and
  // with the faces of the owners that hold both ends.
  size_segment(ip_edge_fptr, edge_count() + 1);
  int32_t counted = 0, filled = 0;
  init_edge_face_list(counted, 1);
  size_segment(ip_edge_face, counted);
  init_edge_face_list(filled, 2);
  EXPECT_EQ(filled, counted);
  const auto expected = faces_at_edges();
  const auto ptr = db_segment(ip_edge_fptr);
  for (int g = 1; g <= edge_count(); ++g) {
    std::vector<int32_t> got;
    for (int32_t k = ptr(g); k < ptr(g + 1); ++k) got.push_back(db_segment(ip_edge_face)(k));
    EXPECT_EQ(got, expected[static_cast<size_t>(g)]) << "edge " << g;
  }
  // Node-to-face lists: every node lists the faces whose nodes (corners and
  // edge or centre nodes) hold it, the last face first.
  const int32_t nn = iglobal(w::node_count);
  size_segment(ip_node_face_ptr, nn + 1);
  int32_t listed = 0;
  init_node_face_list(listed, 1);
  size_segment(ip_node_face_list, listed);
  init_node_face_list(listed, 2);
  std::vector<std::vector<int32_t>> at_node(static_cast<size_t>(nn) + 1);
  int32_t held = 0;
  for (int F = face_count(); F >= 1; --F) {
    int32_t nodes[16];
    get_face_nodes(F, nodes);
    for (int32_t n : nodes)
      if (n > 0) at_node[static_cast<size_t>(n)].push_back(F), ++held;
  }
  EXPECT_EQ(listed, held + 1);
  const auto np = db_segment(ip_node_face_ptr);
  for (int32_t n = 1; n <= nn; ++n) {
    std::vector<int32_t> got;
    for (int32_t k = np(n); k < np(n + 1); ++k) got.push_back(db_segment(ip_node_face_list)(k));
    EXPECT_EQ(got, at_node[static_cast<size_t>(n)]) << "node " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Meshes, KeyedMatching, ::testing::Values(0, 1, 2, 3, 4, 5, 6, 9, 10));

// The surface lists written plainly by their rules, node ids taken to their
// originals through n2m (empty: no node splitting).
struct PlainSurface {
  std::vector<int32_t> n2m;

  int32_t orig(int32_t n) const {
    return n > 0 && n < static_cast<int32_t>(n2m.size()) && n2m[static_cast<size_t>(n)] > 0 ? n2m[static_cast<size_t>(n)] : n;
  }
  static int local_faces(int fam) { return fam == 100 ? 1 : fam >= 1 && fam <= 9 ? element_tables::num_element_face[fam] : 0; }
  static int local_edges(int fam) { return fam == 100 ? 4 : fam >= 1 && fam <= 9 ? element_tables::num_element_edge[fam] : 0; }
  std::array<int32_t, 4> corners(int32_t f) const {
    std::array<int32_t, 4> c;
    for (int w = 0; w < 4; ++w) c[static_cast<size_t>(w)] = orig(db_segment(ip_face_1)(6 * f - 5 + w));
    return c;
  }
  static bool holds(const std::array<int32_t, 4>& c, int32_t a, int32_t b) {
    return std::find(c.begin(), c.end(), a) != c.end() && std::find(c.begin(), c.end(), b) != c.end();
  }
  template <class Fn> static void owners_of_edge(int32_t e, Fn fn) {
    for (int32_t p = db_segment(ip_edge_2)(e); p < db_segment(ip_edge_2)(e + 1); ++p)
      fn(db_segment(ip_edge_3)(2 * p - 1), db_segment(ip_edge_3)(2 * p));
  }

  // Neighbours across the face edges of the treated faces.
  template <class Treated> std::vector<int32_t> neighbours(bool first_wins, Treated treated) const {
    std::vector<int32_t> out(4 * static_cast<size_t>(face_count()), 0);
    for (int32_t f = 1; f <= face_count(); ++f) {
      if (!treated(f)) continue;
      const auto c = corners(f);
      const int n = c[3] == 0 || c[3] == c[2] ? 3 : 4;
      const int32_t p = db_segment(ip_face_2)(f), e0 = db_segment(ip_face_3)(2 * p - 1), fam0 = db_segment(ip_face_3)(2 * p);
      int32_t edge_of[4] = {};
      for (int k = 0; k < n; ++k)
        for (int j = 1; j <= local_edges(fam0); ++j) {
          const int32_t g = element_edge(j, e0, fam0);
          if (g == 0) continue;
          const int32_t P = orig(db_segment(ip_edge_1)(6 * g - 5)), Q = orig(db_segment(ip_edge_1)(6 * g - 4));
          if ((P == c[k] && Q == c[(k + 1) % n]) || (Q == c[k] && P == c[(k + 1) % n])) edge_of[k] = g;
        }
      for (int k = 0; k < (element_tables::is_tet(fam0) ? 3 : 4) && k < n; ++k) {
        if (edge_of[k] == 0) continue;
        int32_t found = 0;
        bool done = false;
        owners_of_edge(edge_of[k], [&](int32_t el, int32_t fam) {
          if (done) return;
          for (int j = 1; j <= local_faces(fam); ++j) {
            const int32_t g = element_face(j, el, fam);
            if (g == 0 || g == f || !treated(g) || !holds(corners(g), c[k], c[(k + 1) % n])) continue;
            found = g;
            break;
          }
          done = first_wins && found != 0;
        });
        if (found != 0) out[4 * static_cast<size_t>(f - 1) + k] = found;
      }
    }
    return out;
  }

  // Faces of each edge's owners with exactly two corners at its ends.
  std::vector<std::vector<int32_t>> edge_faces() const {
    std::vector<std::vector<int32_t>> out(static_cast<size_t>(edge_count()) + 1);
    for (int32_t e = 1; e <= edge_count(); ++e) {
      const int32_t a = orig(db_segment(ip_edge_1)(6 * e - 5)), b = orig(db_segment(ip_edge_1)(6 * e - 4));
      auto& list = out[static_cast<size_t>(e)];
      owners_of_edge(e, [&](int32_t el, int32_t fam) {
        for (int j = 1; j <= local_faces(fam); ++j) {
          const int32_t g = element_face(j, el, fam);
          if (g < 1 || std::find(list.begin(), list.end(), g) != list.end()) continue;
          int hits = 0;
          for (int32_t v : corners(g)) hits += v != 0 && (v == a || v == b);
          if (hits == 2) list.push_back(g);
        }
      });
    }
    return out;
  }

  // Last local face of each owner whose corner cycle holds the first three
  // face corners (a padding entry 0 holds a zero corner).
  static std::vector<int32_t> local_face_ids() {
    std::vector<int32_t> out;
    for (int32_t f = 1; f <= face_count(); ++f)
      for (int32_t p = db_segment(ip_face_2)(f); p < db_segment(ip_face_2)(f + 1); ++p) {
        const int32_t e = db_segment(ip_face_3)(2 * p - 1), fam = db_segment(ip_face_3)(2 * p);
        int32_t id = 0;
        if (fam == 100) id = 1;
        if (fam >= 1 && fam <= 9) {
          int32_t nd[64];
          element_nodes(e, fam, nd);
          for (int j = 1; j <= local_faces(fam); ++j) {
            const int* cyc = element_tables::face_corners(fam, j);
            bool all = true;
            for (int i = 0; i < 3; ++i) {
              const int32_t v = db_segment(ip_face_1)(6 * f - 6 + i + 1);
              bool in = false;
              for (int w = 0; w < 4; ++w) in = in || (cyc[w] == 0 ? v == 0 : nd[cyc[w] - 1] == v);
              all = all && in;
            }
            if (all) id = j;
          }
        }
        out.push_back(id);
      }
    return out;
  }
};

template <class T> std::vector<T> words(db_slot<sizeof(T) == 8 ? 'r' : 'i'> s, int64_t n) {
  const auto v = db_segment(s);
  return std::vector<T>(v.data(), v.data() + n);
}

// Node normals, node areas and edge angles of the set-up by their rules.
struct PlainNormals {
  std::vector<double> norm, area, sharp;
};

void unit_normal(const double* a, const double* b, double* n, double& len) {
  n[0] = a[1] * b[2] - a[2] * b[1];
  n[1] = a[2] * b[0] - a[0] * b[2];
  n[2] = a[0] * b[1] - a[1] * b[0];
  len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (len != 0.0)
    for (int d = 0; d < 3; ++d) n[d] /= len;
}

void face_unit_normal(int32_t f, double* n, double& area) {
  const auto f1 = db_segment(ip_face_1);
  const int32_t c[4] = {f1(6 * f - 5), f1(6 * f - 4), f1(6 * f - 3), f1(6 * f - 2) != 0 ? f1(6 * f - 2) : f1(6 * f - 3)};
  double a[3], b[3];
  for (int d = 0; d < 3; ++d) a[d] = xyz(c[2])[d] - xyz(c[0])[d], b[d] = xyz(c[3])[d] - xyz(c[1])[d];
  unit_normal(a, b, n, area);
  area *= 0.5;
}

PlainNormals plain_set_up_normals() {
  const int32_t nn = iglobal(w::node_count);
  PlainNormals r;
  r.norm.assign(3 * static_cast<size_t>(nn), 0.0);
  r.sharp = words<double>(ip_edge_sharp, edge_count());
  // Node areas by the share table: each corner, each edge node and each
  // centre node of a face of type 1 to 6 takes its fixed share of the face
  // area; the non-corner nodes follow the face's list of further nodes.
  struct Share {
    int corners, edges;
    double corner, edge, centre;
  };
  const Share shares[7] = {{0, 0, 0, 0, 0},
                           {3, 0, 0.3333333333333333, 0, 0},
                           {4, 0, 0.25, 0, 0},
                           {3, 3, 0.25, 0.0833, 0},
                           {4, 4, 0.1736111111111111, 0.06944444444444445, 0.027777777777777776},
                           {3, 6, 0.166666, 0.066666, 0.1},
                           {4, 8, 0.1111, 0.0555, 0.0278}};
  r.area.assign(static_cast<size_t>(nn), 0.0);
  for (int32_t f = 1; f <= face_count(); ++f) {
    if (db_segment(ip_face_ext)(f) != 1) continue;
    double n[3], A;
    face_unit_normal(f, n, A);
    const int32_t type = db_segment(ip_face_1)(6 * f - 1);
    if (type >= 1 && type <= 6) {
      const Share& s = shares[type];
      for (int c = 0; c < s.corners; ++c) r.area[static_cast<size_t>(db_segment(ip_face_1)(6 * f - 5 + c) - 1)] += s.corner * A;
      const auto f4 = db_segment(ip_face_4);
      const auto f5 = db_segment(ip_face_5);
      int j = 0;
      for (int32_t q = f4(f); q < f4(f + 1); ++q, ++j)
        r.area[static_cast<size_t>(f5(q) - 1)] += (j < s.edges ? s.edge : s.centre) * A;
    }
    int32_t nodes[16];
    get_face_nodes(f, nodes);
    for (int k = 0; k < 16; ++k)
      if (nodes[k] > 0 && !(k == 3 && nodes[3] == nodes[2]))
        for (int d = 0; d < 3; ++d) r.norm[3 * static_cast<size_t>(nodes[k] - 1) + d] += n[d];
  }
  for (int32_t k = 0; k < nn; ++k) {
    double* v = &r.norm[3 * static_cast<size_t>(k)];
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len != 0.0)
      for (int d = 0; d < 3; ++d) v[d] /= len;
  }
  for (int32_t e = 1; e <= edge_count(); ++e) {
    const int32_t p = db_segment(ip_edge_1)(6 * e - 5), q = db_segment(ip_edge_1)(6 * e - 4);
    auto zero = [&](int32_t n) { return r.norm[3 * static_cast<size_t>(n - 1)] == 0 && r.norm[3 * static_cast<size_t>(n - 1) + 1] == 0 && r.norm[3 * static_cast<size_t>(n - 1) + 2] == 0; };
    if (zero(p) || zero(q)) continue;
    std::vector<std::array<double, 3>> normals;
    PlainSurface::owners_of_edge(e, [&](int32_t el, int32_t fam) {
      for (int j = 1; j <= PlainSurface::local_faces(fam); ++j) {
        const int32_t g = element_face(j, el, fam);
        if (g < 1 || owners(g) != 1 || normals.size() == 2) continue;
        std::array<int32_t, 4> c{};
        for (int w = 0; w < 4; ++w) c[static_cast<size_t>(w)] = db_segment(ip_face_1)(6 * g - 5 + w);
        if (c[3] == c[2]) c[3] = 0;
        if (!PlainSurface::holds(c, p, q)) continue;
        std::array<double, 3> n;
        double A;
        face_unit_normal(g, n.data(), A);
        normals.push_back(n);
      }
    });
    if (normals.size() < 2) continue;
    const double dot = std::clamp(normals[0][0] * normals[1][0] + normals[0][1] * normals[1][1] + normals[0][2] * normals[1][2], -1.0, 1.0);
    r.sharp[static_cast<size_t>(e - 1)] = std::acos(dot) * 57.29579143313326;
  }
  return r;
}

// Node normals and areas of the time step: the face kinds' rules with the
// shape functions evaluated at every point.
void plain_step_normals(std::vector<double>& norm, std::vector<double>& area) {
  const int32_t nn = iglobal(w::node_count);
  norm.assign(3 * static_cast<size_t>(nn), 0.0);
  area.assign(static_cast<size_t>(nn), 0.0);
  const double ta = 0.108104, tb = 0.445948, tc = 0.816848, td = 0.091576, q2 = 0.5773500204086304, q3 = 0.7746000289916992;
  const double third = 0.3333333333333333;
  const std::vector<std::array<double, 4>> tri1 = {{third, third, third, 0.5}};
  std::vector<std::array<double, 4>> tri6, quad4, quad9;
  for (auto p : {std::array<double, 3>{ta, tb, tb}, {tb, ta, tb}, {tb, tb, ta}}) tri6.push_back({p[0], p[1], p[2], 0.5 * 0.2233815});
  for (auto p : {std::array<double, 3>{tc, td, td}, {td, tc, td}, {td, td, tc}}) tri6.push_back({p[0], p[1], p[2], 0.5 * 0.1099517});
  for (double u : {-q2, q2})
    for (double v : {-q2, q2}) quad4.push_back({u, v, 0, 1});
  const double w3[3] = {0.3086400032043457, 0.49382999539375305, 0.3086400032043457};
  const double w3c = 0.790120005607605;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) quad9.push_back({(i - 1) * q3, (j - 1) * q3, 0, i == 1 && j == 1 ? w3c : i == 1 || j == 1 ? w3[1] : w3[0]});
  const int nodes_of[7] = {0, 3, 4, 6, 9, 10, 16};
  for (int32_t f = 1; f <= face_count(); ++f) {
    const int32_t ext = db_segment(ip_face_ext)(f), kind = db_segment(ip_face_1)(6 * f - 1);
    if (ext == 0 || kind < 1 || kind > 6) continue;
    const auto& rule = kind == 1 ? tri1 : kind % 2 == 1 ? tri6 : kind == 2 ? quad4 : quad9;
    int32_t nodes[16];
    get_face_nodes(f, nodes);
    const int m = nodes_of[kind];
    double acc[16][4] = {};
    for (const auto& pt : rule) {
      double point[3] = {pt[0], pt[1], pt[2]}, val[16], dval[32], b[16];
      if (kind % 2 == 1) shapefun_tri(val, dval, point, kind);
      else shapefun_quad(val, dval, point, kind);
      shapefun_b(point, kind, b);
      const int stride = kind % 2 == 1 ? 10 : 16;
      double t1[3] = {}, t2[3] = {};
      for (int k = 0; k < m; ++k)
        for (int d = 0; d < 3; ++d) {
          t1[d] += dval[k] * xyz(nodes[k])[d];
          t2[d] += dval[stride + k] * xyz(nodes[k])[d];
        }
      if (ext == -1)
        for (int d = 0; d < 3; ++d) t1[d] = -t1[d];
      double nv[3], a;
      unit_normal(t1, t2, nv, a);
      const double dA = pt[3] * a;
      for (int k = 0; k < m; ++k) {
        for (int d = 0; d < 3; ++d) acc[k][d] += b[k] * dA * nv[d];
        acc[k][3] += b[k] * dA;
      }
    }
    for (int k = 0; k < m; ++k) {
      for (int d = 0; d < 3; ++d) norm[3 * static_cast<size_t>(nodes[k] - 1) + d] += acc[k][d];
      area[static_cast<size_t>(nodes[k] - 1)] += acc[k][3];
    }
  }
  for (int32_t k = 0; k < nn; ++k) {
    double* v = &norm[3 * static_cast<size_t>(k)];
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len != 0.0)
      for (int d = 0; d < 3; ++d) v[d] /= len;
  }
}

// Face centres, sizes, areas and oriented normals by their rule, face after
// face; faces with static flag 2 untouched, 1 only their centre.
struct PlainFaces {
  std::vector<double> center, size, area, norm;
  double size_max = 0.0;
};

PlainFaces plain_faces() {
  PlainFaces r;
  const int32_t nf = face_count();
  r.center = words<double>(ip_face_center, 3 * int64_t{nf});
  r.size = words<double>(ip_face_size, nf);
  r.area = words<double>(ip_face_area, nf);
  r.norm = words<double>(ip_face_norm, 3 * int64_t{nf});
  for (int32_t f = 1; f <= nf; ++f) {
    const int32_t st = db_segment(ip_face_static)(f);
    if (st == 2) continue;
    const auto f1 = db_segment(ip_face_1);
    const bool tri = f1(6 * f - 2) == 0;
    const auto x1 = xyz(f1(6 * f - 5)), x2 = xyz(f1(6 * f - 4)), x3 = xyz(f1(6 * f - 3));
    const auto x4 = tri ? x3 : xyz(f1(6 * f - 2));
    double d1[3], d2[3];
    for (int d = 0; d < 3; ++d) {
      r.center[3 * static_cast<size_t>(f - 1) + d] = tri ? (x1[d] + x2[d] + x3[d]) * 0.3333333333333333 : (x1[d] + x2[d] + x3[d] + x4[d]) * 0.25;
      d1[d] = x3[d] - x1[d];
      d2[d] = x4[d] - x2[d];
    }
    if (st == 1) continue;
    const double s1 = d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2], s2 = d2[0] * d2[0] + d2[1] * d2[1] + d2[2] * d2[2];
    const size_t i = static_cast<size_t>(f - 1);
    r.size[i] = std::sqrt(s1 < s2 ? s2 : s1);
    r.size_max = r.size_max < r.size[i] ? r.size[i] : r.size_max;
    double n[3], a;
    unit_normal(d1, d2, n, a);
    r.area[i] = 0.5 * a;
    const int32_t ext = db_segment(ip_face_ext)(f);
    if (ext != 0)
      for (int d = 0; d < 3; ++d) r.norm[3 * i + d] = ext > 0 ? n[d] : -n[d];
  }
  return r;
}

class SurfaceLists : public MeshTopology, public ::testing::WithParamInterface<int> {};

// Face neighbours, edge-to-face lists, local face ids, node normals, areas
// and edge angles equal their plain rules bit for bit, also with node
// splitting on (identity and a map taking some nodes to others).
TEST_P(SurfaceLists, FollowThePlainRules) {
  run_setup(listed_mesh(GetParam()), {false, false});
  const int32_t nf = face_count(), ne = edge_count(), nn = iglobal(w::node_count);
  size_segment(ip_scratch_1, nf);
  size_segment(ip_face_ext, nf);
  size_segment(ip_node_ext, nn);
  constexpr db_slot<'i'> fam_ext[10] = DB_FAMILY_SLOTS('i', ext);
  for (int f = 1; f <= 9; ++f) size_segment(fam_ext[f], iglobal(f));
  size_segment(ip_split_n2m, nn);
  size_segment(ip_edge_fptr, ne + 1);
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass == 0 ? "no splitting" : pass == 1 ? "identity map" : "nodes mapped");
    PlainSurface plain;
    iglobal(w::split_group_count) = pass > 0;
    if (pass > 0) {
      plain.n2m.assign(static_cast<size_t>(nn) + 1, 0);
      for (int32_t k = 1; k <= nn; ++k) plain.n2m[static_cast<size_t>(k)] = pass == 2 && k % 7 == 3 ? k - 1 : k;
      for (int32_t k = 1; k <= nn; ++k) db_segment(ip_split_n2m)(k) = plain.n2m[static_cast<size_t>(k)];
    }
    for (int32_t& v : db_segment(ip_face_6)) v = 0;
    for (int32_t& v : db_segment(ip_face_neigh)) v = 0;
    init_face_3();
    mark_exterior_faces();
    init_face_4();
    EXPECT_EQ(words<int32_t>(ip_face_6, 4 * int64_t{nf}),
              plain.neighbours(true, [](int32_t g) { return owners(g) == 1; }));
    EXPECT_EQ(words<int32_t>(ip_face_neigh, 4 * int64_t{nf}),
              plain.neighbours(false, [](int32_t g) { return db_segment(ip_face_ext)(g) != 0; }));
    int32_t counted = 0;
    init_edge_face_list(counted, 1);
    size_segment(ip_edge_face, counted);
    init_edge_face_list(counted, 2);
    const auto expected = plain.edge_faces();
    const auto ptr = db_segment(ip_edge_fptr);
    for (int32_t e = 1; e <= ne; ++e) {
      const std::vector<int32_t> got(db_segment(ip_edge_face).data() + ptr(e) - 1, db_segment(ip_edge_face).data() + ptr(e + 1) - 1);
      EXPECT_EQ(got, expected[static_cast<size_t>(e)]) << "edge " << e;
    }
  }
  iglobal(w::split_group_count) = 0;
  init_face_local_face_id();
  EXPECT_EQ(words<int32_t>(ip_face_7, static_cast<int64_t>(PlainSurface::local_face_ids().size())), PlainSurface::local_face_ids());
  // Node normals of the set-up, then of the time step.
  size_segment(ip_node_norm, 3 * nn);
  size_segment(ip_node_area, nn);
  size_segment(ip_edge_sharp, ne);
  for (int32_t e = 1; e <= ne; ++e) db_segment(ip_edge_sharp)(e) = -1.0;
  const PlainNormals plain = plain_set_up_normals();
  init_node_normal_2(nn);
  EXPECT_EQ(words<double>(ip_node_norm, 3 * int64_t{nn}), plain.norm);
  EXPECT_EQ(words<double>(ip_node_area, nn), plain.area);
  EXPECT_EQ(words<double>(ip_edge_sharp, ne), plain.sharp);
  // Some exterior faces turned inward, to take the reversed orientation.
  for (int32_t f = 1; f <= nf; f += 3) db_segment(ip_face_ext)(f) = -db_segment(ip_face_ext)(f);
  std::vector<double> norm, area;
  plain_step_normals(norm, area);
  update_node_normal_2();
  EXPECT_EQ(words<double>(ip_node_norm, 3 * int64_t{nn}), norm);
  EXPECT_EQ(words<double>(ip_node_area, nn), area);
  // Face geometry, with static faces among the others and, in the second
  // round, a face drawn to a point and a mesh so small that the squares of
  // the normal's parts vanish (the normal then keeps its parts).
  for (db_slot<'r'> seg : {ip_face_center, ip_face_area, ip_face_size, ip_face_norm})
    size_segment(seg, (seg == ip_face_center || seg == ip_face_norm ? 3 : 1) * int64_t{nf});
  size_segment(ip_face_static, nf);
  for (int32_t f = 1; f <= nf; ++f) db_segment(ip_face_static)(f) = f % 5 == 2 ? 1 : f % 7 == 3 ? 2 : 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "mesh as built" : "collapsed face, tiny mesh");
    if (round == 1) {
      const auto f1 = db_segment(ip_face_1);
      for (int w = 2; w <= 4; ++w)
        if (f1(w) > 0)
          for (int d = 0; d < 3; ++d) db_segment(ip_node_coord)(3 * f1(w) - 2 + d) = xyz(f1(1))[d];
      for (double& v : db_segment(ip_node_coord)) v *= 1e-160;
    }
    const PlainFaces plain_geometry = plain_faces();
    compute_face_area(0);
    EXPECT_EQ(words<double>(ip_face_center, 3 * int64_t{nf}), plain_geometry.center);
    EXPECT_EQ(words<double>(ip_face_size, nf), plain_geometry.size);
    EXPECT_EQ(words<double>(ip_face_area, nf), plain_geometry.area);
    EXPECT_EQ(words<double>(ip_face_norm, 3 * int64_t{nf}), plain_geometry.norm);
    EXPECT_EQ(rglobal(w::face_size_max), plain_geometry.size_max);
  }
}

INSTANTIATE_TEST_SUITE_P(Meshes, SurfaceLists, ::testing::Values(0, 1, 2, 3, 4, 5, 6, 7, 8, 10));

// Each family lists its elements part by part, in the order of the part
// indices, and by element id within a part; rows hold the node indices.
struct PartOrderCase {
  const char* what;
  std::vector<int> part_ids;      // in the order of definition
  std::vector<int> hex_parts;     // part id of hexahedra 1..6
  std::vector<int> tet_parts;     // part id of tetrahedra 7..8
};
const PartOrderCase part_order_cases[] = {
    {"one part", {10}, {10, 10, 10, 10, 10, 10}, {10, 10}},
    {"parts interleaved, defined out of id order", {10, 30, 20}, {30, 10, 20, 10, 30, 20}, {20, 10}},
    {"a defined part without elements", {40, 20, 10}, {20, 20, 10, 10, 20, 10}, {10, 20}},
};

class PartOrder : public MeshTopology, public ::testing::WithParamInterface<int> {};

TEST_P(PartOrder, FamiliesListTheirElementsPartByPart) {
  const PartOrderCase& c = part_order_cases[GetParam()];
  SCOPED_TRACE(c.what);
  Model m;
  hex_block(m, 3, 2, 1);
  for (size_t e = 0; e < 6; ++e) m.cards[2][e][1] = c.hex_parts[e];
  m.node(101, 5, 0, 0), m.node(102, 6, 0, 0), m.node(103, 5, 1, 0), m.node(104, 5, 0, 1), m.node(105, 6, 1, 1);
  m.element(1, 7, c.tet_parts[0], {101, 102, 103, 104});
  m.element(1, 8, c.tet_parts[1], {102, 105, 103, 104});
  for (int id : c.part_ids) m.part({id}, 1);
  // Shells of two more parts on the top, the higher id defined first.
  m.part({60}, 1).reals[0] = 0.1;
  m.part({50}, 1).reals[0] = 0.1;
  m.shells.push_back({20, 50, 13, 14, 18, 17});
  m.shells.push_back({21, 60, 14, 15, 19, 18});
  m.shells.push_back({22, 50, 15, 16, 20, 19});
  m.materials.push_back({1, 1, 1000.0});
  run_setup(m);
  ASSERT_EQ(iglobal(w::shell_count), 3);
  for (int32_t s = 1; s <= 3; ++s)
    EXPECT_EQ(element_pid(s, 100), part_u2i(s == 2 ? 60 : 50, 0)) << "shell " << s;
  auto expected = [&](int family, int first_id, const std::vector<int>& parts) {
    std::vector<int32_t> ids, pids;
    for (int32_t k = 1; k <= iglobal(w::part_count); ++k)
      for (size_t e = 0; e < parts.size(); ++e)
        if (part_u2i(parts[e], 0) == k) ids.push_back(first_id + static_cast<int>(e)), pids.push_back(k);
    const int n = family == 1 ? 4 : 8;
    EXPECT_EQ(iglobal(family), static_cast<int>(ids.size()));
    for (int32_t i = 1; i <= static_cast<int32_t>(ids.size()); ++i) {
      EXPECT_EQ(element_i2u(i, family), ids[static_cast<size_t>(i - 1)]) << "family " << family << " element " << i;
      EXPECT_EQ(element_pid(i, family), pids[static_cast<size_t>(i - 1)]) << "family " << family << " element " << i;
      const std::vector<int>& card = m.cards[family][static_cast<size_t>(ids[static_cast<size_t>(i - 1)] - first_id)];
      int32_t nodes[64];
      element_nodes(i, family, nodes);
      for (int j = 0; j < n; ++j) EXPECT_EQ(nodes[j], node_u2i(card[static_cast<size_t>(j) + 2], 0)) << "element " << i;
    }
  };
  expected(2, 1, c.hex_parts);
  expected(1, 7, c.tet_parts);
  // Node masses add up to the element and shell masses.
  double elements = 0.0, nodes = 0.0;
  for (int f : {1, 2})
    for (int32_t i = 1; i <= iglobal(f); ++i) elements += element_mass(i, f);
  for (int32_t i = 1; i <= iglobal(w::shell_count); ++i) elements += db_segment(ip_shell_mass)(i);
  for (int32_t k = 1; k <= iglobal(w::node_count); ++k) nodes += db_segment(ip_node_mass)(k);
  EXPECT_GT(elements, 0.0);
  EXPECT_NEAR(nodes, elements, 1e-12 * elements);
}

INSTANTIATE_TEST_SUITE_P(Meshes, PartOrder, ::testing::Range(0, 3));

TEST_F(MeshTopology, ThreeElementsOnOneFaceStop) {
  Model m;
  m.node(1, 0, 0, 0), m.node(2, 1, 0, 0), m.node(3, 0, 1, 0);
  m.node(4, 0, 0, 1), m.node(5, 0, 0, -1), m.node(6, 0.2, 0.2, 2);
  m.element(1, 1, 1, {1, 2, 3, 4});
  m.element(1, 2, 1, {1, 3, 2, 5});
  m.element(1, 3, 1, {1, 2, 3, 6});
  m.part({1}, 1);
  m.materials.push_back({1, 1, 1.0});
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(run_setup(m, {false, false})), ::testing::ExitedWithCode(1),
              "Connectivity error at face with corner nodes");
}

TEST_F(MeshTopology, ShellsOnASolid) {
  Model m;
  hex_block(m, 1, 1, 1);
  m.node(9, 0, 0, 2);
  m.shells.push_back({10, 2, 5, 6, 8, 7});  // quadrilateral on the top face
  m.shells.push_back({11, 2, 5, 6, 9, 9});  // triangle standing on edge 5-6
  m.part({1}, 1);
  m.part({2}, 1).reals[0] = 0.1;
  m.materials.push_back({1, 1, 1000.0});
  run_setup(m);
  EXPECT_EQ(iglobal(w::shell_count), 2);
  EXPECT_EQ(iglobal(w::shellt_count), 1);
  EXPECT_EQ(iglobal(w::shellq_count), 1);
  // Shell faces are their own faces; their edges are merged with the solid's.
  EXPECT_EQ(face_count(), 6 + 2);
  EXPECT_EQ(edge_count(), 12 + 2);
  EXPECT_EQ(face_type(element_face(1, 2, 100)), 1);
  // Masses: quadrilateral 1000 * 1 * 0.1, triangle 1000 * 0.5 * 0.1, a third per node.
  EXPECT_DOUBLE_EQ(db_segment(ip_shellq_mass)(1), 100.0);
  EXPECT_DOUBLE_EQ(db_segment(ip_shellt_mass)(1), 50.0);
  EXPECT_NEAR(db_segment(ip_node_mass)(node_u2i(9, 0)), 50.0 / 3.0, 1e-12);
  // Edge references: edge 5-6 is shared by the solid and both shells.
  size_segment(ip_shellt_edge, 3);
  size_segment(ip_shellq_edge, 4);
  size_segment(ip_shellt_edge_type, 3);
  size_segment(ip_shellq_edge_type, 4);
  init_shell_edge();
  EXPECT_EQ(db_segment(ip_shellq_edge_type)(1), 3);
  EXPECT_EQ(db_segment(ip_shellt_edge_type)(2), 1);
  EXPECT_EQ(std::abs(db_segment(ip_shellq_edge)(1)), std::abs(db_segment(ip_shellt_edge)(1)));
}

TEST_F(MeshTopology, ElementsOnOneFaceOfTwoIdenticalStop) {
  Model m;
  hex_block(m, 1, 1, 2);
  m.element(2, 3, 1, {1, 2, 4, 3, 5, 6, 8, 7});  // a copy of element 1
  m.part({1}, 1);
  m.materials.push_back({1, 1, 1.0});
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(run_setup(m, {false, false})), ::testing::ExitedWithCode(1),
              "Two identical overlapping elements");
}

TEST_F(MeshTopology, DuplicatedElementIdsStop) {
  Model m;
  hex_block(m, 2, 1, 1);
  m.cards[2][1][0] = 1;
  m.part({1}, 1);
  m.materials.push_back({1, 1, 1.0});
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(run_setup(m, {false, false})), ::testing::ExitedWithCode(1),
              "duplicated element ID's");
}

TEST_F(MeshTopology, CollapsedCornerStops) {
  Model m;
  hex_block(m, 1, 1, 1);
  m.cards[2][0][3] = m.cards[2][0][2];
  m.part({1}, 1);
  m.materials.push_back({1, 1, 1.0});
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(run_setup(m, {false, false})), ::testing::ExitedWithCode(1),
              "Collapsed element");
}

TEST_F(MeshTopology, UnknownCornerNodeStops) {
  Model m;
  hex_block(m, 1, 1, 1);
  m.cards[2][0][9] = 99;
  m.part({1}, 1);
  m.materials.push_back({1, 1, 1.0});
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(run_setup(m, {false, false})), ::testing::ExitedWithCode(1), "Invalid node ID");
}

TEST_F(MeshTopology, ElementsOrderedByPartThenId) {
  Model m;
  hex_block(m, 4, 1, 1);
  m.cards[2][0][1] = m.cards[2][1][1] = 7;  // ids 1, 2 in part 7
  m.cards[2][2][1] = m.cards[2][3][1] = 3;  // ids 3, 4 in part 3
  m.part({7, 3}, 1);
  m.materials.push_back({1, 1, 1.0});
  run_setup(m, {false, false});
  EXPECT_EQ(part_i2u(1), 3);
  EXPECT_EQ(element_i2u(1, 2), 3);
  EXPECT_EQ(element_i2u(2, 2), 4);
  EXPECT_EQ(element_i2u(3, 2), 1);
  int32_t e = 0, f = 0;
  element_u2i(1, e, f);
  EXPECT_EQ(e, 3);
  EXPECT_EQ(f, 2);
  const auto ptr = db_segment(ip_part_eptr);
  EXPECT_EQ(ptr(2) - ptr(1), 2);
  EXPECT_EQ(ptr(3) - ptr(2), 2);
}

} // namespace

namespace {

// Bad input that the set-up stops on, one model change per case.
struct BadInput {
  const char* name;
  void (*change)(Model&);
  const char* message;
};

class BadModel : public MeshTopology, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadModel, StopsWithItsMessage) {
  Model m;
  hex_block(m, 2, 1, 1);
  m.part({1}, 1);
  m.materials.push_back({1, 1, 1.0});
  GetParam().change(m);
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(run_setup(m, {false, false})), ::testing::ExitedWithCode(1),
              GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadModel,
    ::testing::Values(
        BadInput{"IdTooLarge", [](Model& m) { m.cards[2][1][0] = 500000000; }, "Element ID must be below 500,000,000"},
        BadInput{"UndefinedPart", [](Model& m) { m.cards[2][1][1] = 7; }, "Invalid part ID"},
        BadInput{"UnknownMaterial", [](Model& m) { m.parts[0].mid = 9; }, "Invalid material ID"},
        BadInput{"ShellOfUnsupportedMaterial",
                 [](Model& m) {
                   m.materials[0].type = 50;
                   m.shells.push_back({10, 1, 1, 2, 5, 4});
                 },
                 "Shell supports"},
        BadInput{"ShellIdOfASolid", [](Model& m) { m.shells.push_back({2, 1, 1, 2, 5, 4}); },
                 "Multiply defined element ID"},
        BadInput{"PrismNodeUnknown",
                 [](Model& m) { m.element(7, 9, 1, {1, 2, 5, 4, 99, 98}); },
                 "Bad nodal connectivity of element"}),
    [](const ::testing::TestParamInfo<BadInput>& i) { return std::string(i.param.name); });

TEST_F(MeshTopology, ElementWithAnEmptySlotStops) {
  run_setup(block(1), {false, false});
  db_segment(ip_hexl_node)(3) = 0;
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(check_for_bad_elements()), ::testing::ExitedWithCode(1),
              "Error: Bad element with ID=1");
}

TEST_F(MeshTopology, LinearPrismCardInItsEightSlotForm) {
  Model m;
  m.node(1, 0, 0, 0), m.node(2, 2, 0, 0), m.node(3, 2, 1, 0), m.node(4, 0, 1, 0), m.node(5, 1, 0, 1), m.node(6, 1, 1, 1);
  m.element(7, 1, 1, {1, 2, 3, 4, 5, 5, 6, 6});
  m.part({1}, 1);
  m.materials.push_back({1, 1, 1.0});
  run_setup(m, {false, false});
  int32_t id = 0, part = 0, nodes[6];
  get_element_keyword_data(1, 7, id, part, nodes);
  EXPECT_EQ(std::vector<int>(nodes, nodes + 6), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  const int32_t fresh[6] = {7, 8, 9, 10, 11, 12};
  set_element_keyword_data(1, 7, id, part, fresh);
  get_element_keyword_data(1, 7, id, part, nodes);
  EXPECT_EQ(std::vector<int>(nodes, nodes + 6), (std::vector<int>{7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(Records(34).i(1, 9), 6);  // slots 7 and 8 keep what they held
  EXPECT_EQ(face_count(), 5);
}

} // namespace
