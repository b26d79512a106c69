// Face shape functions, node normals and areas, exterior faces and free nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "solver/step/compute.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_ip.h"
#include "solver/elements/element_shape.h"
#include "solver/util/math_face.h"
#include "solver/elements/shapefun.h"
#include "tests/solver/database_test_support.h"
#include "tests/solver/hex_mesh_support.h"

namespace {

TEST(FaceShapeFunctions, NodalValuesAndPartitionOfUnity) {
  // Node positions of each face kind; every Lagrange function is 1 at its
  // node and 0 at the others, the non-negative ones at the corners.
  const double t = 1.0 / 3.0;
  // Triangle tables hold area coordinates that sum to 1. Their order is the numbering under test,
  // since entry j is compared with function k: corners first, then the mid-edge nodes of 1-2, 2-3
  // and 3-1.
  const std::vector<std::array<double, 3>> tri3 = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const std::vector<std::array<double, 3>> tri6 = {{1, 0, 0},     {0, 1, 0},     {0, 0, 1},
                                                   {0.5, 0.5, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}};
  // After the corners come two nodes per edge, the one nearer the edge's start first: 1-2, 2-3,
  // 3-1. The centre is last.
  const std::vector<std::array<double, 3>> tri10 = {{1, 0, 0},         {0, 1, 0},         {0, 0, 1},
                                                    {2 * t, t, 0},     {t, 2 * t, 0},     {0, 2 * t, t},
                                                    {0, t, 2 * t},     {t, 0, 2 * t},     {2 * t, 0, t},
                                                    {t, t, t}};
  const std::vector<std::array<double, 3>> quad4 = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  const std::vector<std::array<double, 3>> quad9 = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, -1, 0},
                                                    {1, 0, 0},   {0, 1, 0},  {-1, 0, 0}, {0, 0, 0}};
  // Corners run counter-clockwise, then two nodes per side in the same sense, so the top side goes
  // from t to -t. The four inner nodes close the table.
  const std::vector<std::array<double, 3>> quad16 = {
      {-1, -1, 0}, {1, -1, 0}, {1, 1, 0},  {-1, 1, 0}, {-t, -1, 0}, {t, -1, 0}, {1, -t, 0}, {1, t, 0},
      {t, 1, 0},   {-t, 1, 0}, {-1, t, 0}, {-1, -t, 0}, {-t, -t, 0}, {t, -t, 0}, {t, t, 0},  {-t, t, 0}};
  const struct {
    int kind;
    const std::vector<std::array<double, 3>>* nodes;
    int corners;
  } cases[] = {{1, &tri3, 3}, {3, &tri6, 3}, {5, &tri10, 3}, {2, &quad4, 4}, {4, &quad9, 4}, {6, &quad16, 4}};
  for (const auto& c : cases) {
    const auto& nodes = *c.nodes;
    for (size_t j = 0; j < nodes.size(); ++j) {
      double n[16] = {}, b[16] = {};
      shapefun(nodes[j].data(), c.kind, n);
      shapefun_b(nodes[j].data(), c.kind, b);
      for (size_t k = 0; k < nodes.size(); ++k) {
        EXPECT_NEAR(n[k], j == k ? 1.0 : 0.0, 1e-12) << "kind " << c.kind << " node " << j + 1 << " function " << k + 1;
        if (static_cast<int>(j) < c.corners) {
          EXPECT_NEAR(b[k], j == k ? 1.0 : 0.0, 1e-12) << "non-negative, kind " << c.kind << " corner " << j + 1;
        }
      }
    }
    // One point serves both shapes: 0.2 + 0.3 + 0.5 = 1 makes it a valid area coordinate, and
    // (0.2, 0.3) lies inside the square from -1 to 1.
    const double inside[3] = {0.2, 0.3, 0.5};
    double n[16] = {}, b[16] = {};
    shapefun(inside, c.kind, n);
    shapefun_b(inside, c.kind, b);
    double sn = 0, sb = 0;
    for (size_t k = 0; k < nodes.size(); ++k) {
      sn += n[k];
      sb += b[k];
      EXPECT_GE(b[k], 0.0) << "kind " << c.kind << " function " << k + 1;
    }
    EXPECT_NEAR(sn, 1.0, 1e-12) << "kind " << c.kind;
    EXPECT_NEAR(sb, 1.0, 1e-12) << "kind " << c.kind;
  }
  // The 9-node function of node 1 at (0.5, -0.5).
  const double p[3] = {0.5, -0.5, 0};
  double n[16], b[16];
  shapefun(p, 4, n);
  shapefun_b(p, 4, b);
  // Product of two quadratics: 0.5 * (0.5 - 1) / 2 = -0.125 in the first direction and -0.5 *
  // (-0.5 - 1) / 2 = 0.375 in the second.
  EXPECT_NEAR(n[0], -0.046875, 1e-15);
  EXPECT_NEAR(b[0], 0.1025390625, 1e-15);
  // Odd kinds are triangles; 0, 8 and -1 the 16-node quadrilateral.
  for (int k : {0, 8, -1}) {
    // Zeroed in full because all 16 entries are summed below. The entries of p add up to 0, so
    // 3-node triangle functions would sum to 0 here instead of 1.
    double v[16] = {};
    shapefun(p, k, v);
    double s = 0;
    for (double x : v) s += x;
    EXPECT_NEAR(s, 1.0, 1e-12) << k;
  }
}

TEST(ElementShapeFunctions, GeometryFormsAreNonNegativeAndSumToOne) {
  const double hex[4] = {0.3, -0.6, 0.8, 0};
  const double tet[4] = {0.1, 0.2, 0.3, 0.4};
  const double pri[4] = {0.2, 0.3, 0.5, 0.4};
  const struct {
    int family;
    const double* point;
  } cases[] = {{1, tet}, {2, hex}, {3, tet}, {4, hex}, {5, tet}, {6, hex}, {7, pri}, {8, pri}, {9, pri}};
  for (const auto& c : cases) {
    double g[64] = {}, l[64] = {}, own[64] = {};
    element_sfun_geo(c.point, c.family, g);
    element_sfun(c.point, c.family, l);
    iso_parametric_shapefun_solid(c.family, c.point, own);
    double s = 0;
    for (int k = 0; k < element_sfun_nodes(c.family); ++k) {
      s += g[k];
      EXPECT_GE(g[k], 0.0) << "family " << c.family << " node " << k + 1;
      // Exact equality on purpose: both routes must give the same bits, not just values within a
      // tolerance.
      EXPECT_EQ(own[k], l[k]) << "family " << c.family;
    }
    EXPECT_NEAR(s, 1.0, 1e-12) << "family " << c.family;
  }
  // Code 7 ignores the third entry of the point.
  const double a[4] = {0.2, 0.3, 9.0, 0.4}, b[4] = {0.2, 0.3, 0.5, 0.4};
  double na[6], nb[6];
  element_sfun(a, 7, na);
  element_sfun(b, 7, nb);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(na[k], nb[k]);
}

// Face table of a hexahedron mesh with shared faces merged: corners from the
// first owner, owners listed in element order.
void build_shared_faces() {
  // Needs a mesh already built, because the element count and connectivity are read from the
  // store.
  const int ne = iglobal(w::hexl_count);
  // Corner numbers start at 1 and run so that the face normal points out of the element. Faces 1
  // and 2 are the low and high x sides, 5 the bottom and 6 the top; the tests rely on this order.
  static const int local[6][4] = {{1, 5, 8, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {4, 8, 7, 3}, {1, 4, 3, 2}, {5, 6, 7, 8}};
  std::map<std::array<int32_t, 4>, int> index;
  std::vector<std::array<int32_t, 4>> corners;
  std::vector<std::vector<int32_t>> owners;
  std::vector<int32_t> element_faces;
  const auto node = db_segment(ip_hexl_node);
  for (int e = 0; e < ne; ++e)
    for (int k = 0; k < 6; ++k) {
      std::array<int32_t, 4> c;
      for (int j = 0; j < 4; ++j) c[j] = node.ptr[8 * e + local[k][j] - 1];
      // Neighbours list a common face from different start corners and in opposite directions, so
      // only the sorted copy can match. The unsorted c is what gets stored, as sorting would
      // destroy the direction of the normal.
      auto key = c;
      std::sort(key.begin(), key.end());
      auto it = index.find(key);
      if (it == index.end()) {
        it = index.emplace(key, static_cast<int>(corners.size())).first;
        corners.push_back(c);
        owners.emplace_back();
      }
      // Owners are pairs of element number and the code 2, the same code the hexahedra have in
      // set_failure_flag. Each pair takes two integers, hence the divisions by 2 further down.
      owners[it->second].insert(owners[it->second].end(), {e + 1, 2});
      // Appended for shared faces too, so each element gets exactly six entries in local order,
      // which is what face_of indexes.
      element_faces.push_back(it->second + 1);
    }
  const int nf = static_cast<int>(corners.size());
  iglobal(w::face_count) = nf;
  int entries = 0;
  for (const auto& o : owners) entries += static_cast<int>(o.size()) / 2;
  for (auto s : {ip_face_ext, ip_face_static}) hex_mesh::sized(s, nf);
  hex_mesh::sized(ip_face_1, 6 * nf);
  hex_mesh::sized(ip_face_2, nf + 1);
  hex_mesh::sized(ip_face_3, 2 * entries);
  hex_mesh::sized(ip_face_4, nf + 1);
  hex_mesh::sized(ip_face_5, 1);
  for (auto s : {ip_face_center, ip_face_norm}) hex_mesh::sized(s, 3 * nf);
  for (auto s : {ip_face_area, ip_face_size}) hex_mesh::sized(s, nf);
  const int n = iglobal(w::node_count);
  for (auto s : {ip_node_ext, ip_node_free, ip_node_ctip, ip_node_static}) hex_mesh::sized(s, n);
  hex_mesh::sized(ip_node_norm, 3 * n);
  hex_mesh::sized(ip_node_area, n);
  hex_mesh::sized(ip_hexl_ext, ne);
  int32_t* f1 = db_segment(ip_face_1).ptr;
  int32_t* f2 = db_segment(ip_face_2).ptr;
  int32_t* f3 = db_segment(ip_face_3).ptr;
  int32_t* f4 = db_segment(ip_face_4).ptr;
  // Start positions count from 1, and the owners of face u + 1 are the pairs f2[u] to f2[u + 1] -
  // 1. For two elements in a row f2 begins 1, 2, 4: the second face has two owners, stored in
  // f3[2] to f3[5].
  f2[0] = 1;
  for (int u = 0; u < nf; ++u) {
    for (int j = 0; j < 4; ++j) f1[6 * u + j] = corners[u][j];
    f1[6 * u + 4] = 2;
    f2[u + 1] = f2[u] + static_cast<int>(owners[u].size()) / 2;
    for (size_t j = 0; j < owners[u].size(); ++j) f3[2 * (f2[u] - 1) + j] = owners[u][j];
    f4[u] = 1;
  }
  // The closing start is 1 like the others, so a table read the way of ip_face_2 has no entries
  // for any face.
  f4[nf] = 1;
  int32_t* ef = db_segment(ip_hexl_face).ptr;
  for (size_t k = 0; k < element_faces.size(); ++k) ef[k] = element_faces[k];
}

// Element, local face and the returned face number all count from 1.
int face_of(int element, int local) { return db_segment(ip_hexl_face).ptr[6 * (element - 1) + local - 1]; }

class Surface : public StoreTest {};

TEST_F(Surface, ExteriorFacesFollowTheLiveOwners) {
  hex_mesh::build(2, 1, 1, 1.0, 1.0, 1.0, hex_mesh::Elastic{});
  build_shared_faces();
  // The elements follow each other along x, so the high x side of element 1 is the low x side of
  // element 2.
  const int shared = face_of(1, 2);
  ASSERT_EQ(shared, face_of(2, 1));
  const int end2 = face_of(2, 2);
  auto ext = [](int u) { return db_segment(ip_face_ext).ptr[u - 1]; };
  mark_exterior_faces();
  EXPECT_EQ(ext(shared), 0) << "face between two live elements";
  EXPECT_EQ(ext(end2), 1);
  EXPECT_EQ(iglobal(w::face_count), 11);
  int exterior = 0;
  // Counts nonzero marks instead of adding them up, because an exposed face can also carry -1.
  // Here 2 * 6 - 1 = 11 faces, less the shared one, leave 10.
  for (int u = 1; u <= iglobal(w::face_count); ++u) exterior += ext(u) != 0;
  EXPECT_EQ(exterior, 10);
  for (int i = 0; i < iglobal(w::node_count); ++i) EXPECT_EQ(db_segment(ip_node_free).ptr[i], 0);

  // Changing a flag does not touch the marks, so each change is followed by a new marking pass.
  // For the shared face the sign tells which owner is left: -1 the first, 1 the second, 0 both or
  // neither.
  set_failure_flag(2, 2, 1);
  mark_exterior_faces();
  EXPECT_EQ(ext(shared), -1) << "second owner failed: exposed with the first owner";
  EXPECT_EQ(ext(end2), 0) << "a boundary face whose only owner failed";
  const int32_t* corners = db_segment(ip_face_1).ptr + 6 * (shared - 1);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(db_segment(ip_node_ctip).ptr[corners[c] - 1], 1) << "crack-tip candidate";
  // Nodes of element 2 alone (x = 2) are free now.
  const auto x = db_segment(ip_node_coord);
  for (int i = 0; i < iglobal(w::node_count); ++i)
    EXPECT_EQ(db_segment(ip_node_free).ptr[i], x.ptr[3 * i] > 1.5 ? 1 : 0) << "node " << i + 1;
  EXPECT_EQ(db_segment(ip_hexl_ext).ptr[0], 1);

  set_failure_flag(1, 2, 1);
  // Reviving element 2 checks that marks come from the current flags alone and not from those of
  // the previous pass.
  set_failure_flag(2, 2, 0);
  mark_exterior_faces();
  EXPECT_EQ(ext(shared), 1) << "first owner failed";
  set_failure_flag(2, 2, 1);
  mark_exterior_faces();
  EXPECT_EQ(ext(shared), 0) << "both owners failed";
}

TEST_F(Surface, NodeNormalsAndAreasOfAFlatPatch) {
  // The top of a 2 x 2 x 1 block: centre node area 1, edge midpoints 0.5,
  // corners 0.25, all with the normal +z.
  hex_mesh::build(2, 2, 1, 1.0, 1.0, 1.0, hex_mesh::Elastic{});
  build_shared_faces();
  mark_exterior_faces();
  // This first call gives areas to nodes all over the block. The second one must reset them, or
  // the nodes off the patch would keep old values instead of 0.
  update_node_normal_2();
  const auto x = db_segment(ip_node_coord);
  const auto nrm = db_segment(ip_node_norm);
  // Only the top faces: take the share of the top by clearing the others.
  auto f1 = db_segment(ip_face_1);
  auto ext = db_segment(ip_face_ext);
  for (int u = 0; u < iglobal(w::face_count); ++u) {
    bool top = true;
    for (int c = 0; c < 4; ++c) top = top && x.ptr[3 * (f1.ptr[6 * u + c] - 1) + 2] > 0.5;
    // Cleared by hand, so mark_exterior_faces must not run again before the normals are computed;
    // it would mark these faces anew.
    if (!top) ext.ptr[u] = 0;
  }
  update_node_normal_2();
  for (int i = 0; i < iglobal(w::node_count); ++i) {
    const double* p = x.ptr + 3 * i;
    if (p[2] < 0.5) {
      EXPECT_EQ(db_segment(ip_node_area).ptr[i], 0.0) << "node off the patch";
      continue;
    }
    // Adds two truth values: 0 for the centre, 1 for an edge midpoint, 2 for a corner. Each unit
    // face gives a quarter of its area to each of its nodes, so four, two or one faces yield 1,
    // 0.5 or 0.25.
    const int on_edge = (p[0] == 0 || p[0] == 2) + (p[1] == 0 || p[1] == 2);
    const double expected = on_edge == 0 ? 1.0 : on_edge == 1 ? 0.5 : 0.25;
    EXPECT_NEAR(db_segment(ip_node_area).ptr[i], expected, 1e-12) << "node at " << p[0] << ", " << p[1];
    EXPECT_NEAR(nrm.ptr[3 * i + 2], 1.0, 1e-12);
  }
}

TEST_F(Surface, SymmetryPlaneTurnsTiltedNormalsIntoThePlane) {
  hex_mesh::build(1, 1, 1, 1.0, 1.0, 1.0, hex_mesh::Elastic{});
  build_shared_faces();
  mark_exterior_faces();
  hex_mesh::sized(ip_symm_plane_node, iglobal(w::node_count));
  hex_mesh::sized(ip_symm_plane_dir, 9);
  hex_mesh::sized(ip_node_rad, iglobal(w::node_count));
  auto dir = db_segment(ip_symm_plane_dir);
  dir.ptr[0] = 1.0;  // plane 1: normal x
  iglobal(w::symmetry_plane_x) = 1;
  db_segment(ip_symm_plane_node).ptr[0] = 1;  // node 1 on plane 1
  // A corner normal of a cube is (-1, -1, -1)/sqrt(3): |c| = 0.577 < 0.98.
  update_node_normal_2();
  const double* n1 = db_segment(ip_node_norm).ptr;
  // Without its x part the normal is (0, -1, -1)/sqrt(3), of length sqrt(2/3); scaled back to unit
  // length, each remaining component is -sqrt(0.5).
  EXPECT_NEAR(n1[0], 0.0, 1e-12);
  EXPECT_NEAR(n1[1], -std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(n1[2], -std::sqrt(0.5), 1e-12);
  // A free node of radius 2 gets 3.1416 * 4.
  db_segment(ip_node_free).ptr[1] = 1;
  db_segment(ip_node_rad).ptr[1] = 2.0;
  auto ext = db_segment(ip_face_ext);
  // With no exterior face left, the area of node 2 can come only from its radius. The marking pass
  // is not repeated, since it would also recompute the free flag set above.
  for (int u = 0; u < iglobal(w::face_count); ++u) ext.ptr[u] = 0;
  update_node_normal_2();
  // The product with pi to full precision, 12.56637, would fail this comparison; the four-decimal
  // constant is part of the expected result.
  EXPECT_DOUBLE_EQ(db_segment(ip_node_area).ptr[1], 12.5664);
}

TEST_F(Surface, ElementSizeAndFaceArea) {
  hex_mesh::build(1, 1, 1, 2.0, 1.0, 0.5, hex_mesh::Elastic{});
  // Face areas come first, because the element size divides the volume by the largest of them.
  compute_face_area(0);
  compute_element_size();
  // V = 1, largest face 2 x 1: h = 0.96 * 1 / 2.
  EXPECT_NEAR(db_segment(ip_hexl_esize).ptr[0], 0.48, 1e-12);
  EXPECT_NEAR(rglobal(w::face_size_max), std::sqrt(4.0 + 1.0), 1e-12) << "largest face size (diagonal)";
  // Face data renewed every third pass only, unless topology changed.
  auto x = db_segment(ip_node_coord);
  // Doubling all coordinates makes each area four times as large, so face 5 goes from 2 to 8 once
  // it is renewed.
  for (int i = 0; i < 3 * iglobal(w::node_count); ++i) x.ptr[i] *= 2.0;
  iglobal(w::pass_counter) = 1;
  rglobal(w::time) = 1.0;
  compute_face_area(0);
  EXPECT_NEAR(db_segment(ip_face_area).ptr[4], 2.0, 1e-12) << "pass 1 keeps the areas of pass 0";
  iglobal(w::topology_changed) = 1;
  compute_face_area(0);
  EXPECT_NEAR(db_segment(ip_face_area).ptr[4], 8.0, 1e-12);
  // Integrated face area and the simple element size: n V_min / A_max.
  double area = 0.0;
  get_face_area(5, area);
  // The tolerance is 1e-4 of the area, wide enough for the rounded weights.
  EXPECT_NEAR(area, 8.0, 8e-4) << "the stored weights of the 4 x 4 rule sum to 0.99999";
  // The volumes are still those of the undoubled element, as no Jacobian pass has run since; the
  // result is 1 / 8 = 0.125.
  EXPECT_NEAR(element_size_init(1, 2), 8 * 0.125 / 8.0, 1e-12) << "points of volume 1/8 (not renewed), face 4 x 2";
}

}  // namespace

namespace {

TEST_F(Surface, VelocityBoxOfTheFacesWithParticleDomains) {
  hex_mesh::build(1, 1, 1, 1.0, 1.0, 1.0, hex_mesh::Elastic{});
  // Six values per face: the smallest x, y and z velocity of its corners, then the largest.
  hex_mesh::sized(ip_face_velo, 36);
  hex_mesh::sized(ip_face_vmax, 6);
  hex_mesh::sized(ip_face_padding, 6);
  auto ext = db_segment(ip_face_ext);
  // Marked by hand, as no marking pass runs in this test.
  for (int u = 0; u < 6; ++u) ext.ptr[u] = 1;
  auto v = db_segment(ip_node_velo);
  for (int i = 0; i < 8; ++i) v.ptr[3 * i] = i;  // vx = node index - 1
  v.ptr[3 * 7 + 2] = -2.0;
  auto x = db_segment(ip_node_coord);
  // The shift is along z, so the node stays in the planes of its two side faces and only the top
  // face warps.
  x.ptr[3 * 7 + 2] += 0.1;  // node 8 lifted off the top face plane
  // Set before compute_face_area, which fills the velocity boxes checked below.
  iglobal(w::pdomain_count) = 1;
  compute_face_area(0);
  // Top face (local 6: nodes 5, 6, 7, 8 of the element = grid nodes 5..8).
  const float* box = db_segment(ip_face_velo).ptr + 6 * 5;
  EXPECT_EQ(box[0], 4.0f);
  EXPECT_EQ(box[3], 7.0f);
  EXPECT_EQ(box[2], -2.0f);
  EXPECT_EQ(box[5], 0.0f);
  // Node 8 is the fastest corner, with vx = 7 and vz = -2.
  EXPECT_NEAR(db_segment(ip_face_vmax).ptr[5], std::sqrt(49.0 + 4.0), 1e-12);
  EXPECT_GT(db_segment(ip_face_padding).ptr[5], 0.0) << "a warped face gets a padding";
  EXPECT_EQ(db_segment(ip_face_padding).ptr[4], 0.0) << "the flat bottom face";
}

}  // namespace
