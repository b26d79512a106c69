// Block operations of the generated components.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "solver/components/component.h"

namespace {

// A flat block of unit spacing: node (i, j, k) at (i, j, k) + shift.
struct Block {
  // Counts of cells, not nodes, so indices run from 0 to the count inclusive. They must stay
  // declared ahead of x and work: members are initialised in declaration order, and both vectors
  // take their length from size(), which reads these counts.
  int32_t d1, d2, d3;
  std::vector<double> x, work;
  Block(int32_t a, int32_t b, int32_t c, std::array<double, 3> shift = {0, 0, 0})
      : d1(a), d2(b), d3(c), x(3 * size()), work(3 * size()) {
    for (int32_t k = 0; k <= d3; ++k)
      for (int32_t j = 0; j <= d2; ++j)
        for (int32_t i = 0; i <= d1; ++i) {
          double* p = node(i, j, k);
          p[0] = i + shift[0];
          p[1] = j + shift[1];
          p[2] = k + shift[2];
        }
  }
  size_t size() const { return static_cast<size_t>(d1 + 1) * (d2 + 1) * (d3 + 1); }
  // Node number with i running fastest, then j, then k; the coordinates start at three times this
  // number. In a 2 x 2 x 0 block node (0, 2, 0) is 0 + 3 * 2 = 6.
  size_t index(int32_t i, int32_t j, int32_t k) const {
    return static_cast<size_t>(i) + static_cast<size_t>(d1 + 1) * (static_cast<size_t>(j) + (d2 + 1) * k);
  }
  double* node(int32_t i, int32_t j, int32_t k) { return x.data() + 3 * index(i, j, k); }
  // The tests use face 1 for i = 0 and face 4 for j = d2. Kind 1 passes a sphere as centre and
  // radius, kind 2 a cylinder whose seventh value is the radius, and kind 3 a single angle. A null
  // origin is replaced by zeros.
  void project(int32_t face, int32_t kind, const double* surface, int32_t ray = 0, const double* origin = nullptr) {
    const double none[3] = {0, 0, 0};
    component_project(x.data(), work.data(), d1, d2, d3, d1, d2, d3, face, ray, origin ? origin : none, kind, surface);
  }
};

// Reads only the first three values of each argument, so a sphere array can be passed directly as
// its centre.
double dist(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

TEST(ComponentProject, EmptyBlockIsLeftAlone) {
  // Zero cells still make one node. It lies about 0.71 from the sphere's centre, far from radius
  // 10, so a projection would visibly move it.
  Block b(0, 0, 0, {0.3, 0.4, 0.5});
  const double sphere[4] = {0, 0, 0, 10};
  b.project(1, 1, sphere);
  EXPECT_EQ(b.x, (std::vector<double>{0.3, 0.4, 0.5}));
}

TEST(ComponentProject, SphereFaceIsOnTheSurfaceAndTheBlockFollowsLinearly) {
  // Face i = 0 of a 4 x 3 x 3 block pushed onto a sphere around (5, 1.5, 1.5).
  Block b(4, 3, 3);
  // A deep copy taken before the projection, which overwrites x in place; the displacements below
  // are measured against it.
  const Block before = b;
  const double sphere[4] = {5, 1.5, 1.5, 6};
  b.project(1, 1, sphere);
  for (int32_t k = 0; k <= 3; ++k)
    for (int32_t j = 0; j <= 3; ++j) {
      const double* f = b.node(0, j, k);
      EXPECT_NEAR(dist(f, sphere), 6.0, 1e-12) << "face node " << j << "," << k;
      // node() is not const, hence the cast; the copy is only read.
      const double* f0 = const_cast<Block&>(before).node(0, j, k);
      for (int32_t i = 1; i <= 4; ++i) {
        // The face's displacement fades linearly with depth: layer 1 moves by 0.75 of it, layer 2
        // by 0.5, and layer 4, the opposite face, not at all.
        const double share = 1.0 - i / 4.0;
        const double* p = b.node(i, j, k);
        const double* p0 = const_cast<Block&>(before).node(i, j, k);
        for (int c = 0; c < 3; ++c)
          EXPECT_NEAR(p[c] - p0[c], share * (f[c] - f0[c]), 1e-12) << "layer " << i << " component " << c;
      }
    }
  // The smoothing keeps the face symmetric about the sphere's axis.
  EXPECT_NEAR(b.node(0, 0, 0)[1] + b.node(0, 3, 3)[1], 3.0, 1e-6);
  // Nodes (1, 1) and (2, 2) mirror each other about the centre at 1.5, so their coordinates must
  // sum to 3.0 wherever they end up along the face.
  EXPECT_NEAR(b.node(0, 1, 1)[2] + b.node(0, 2, 2)[2], 3.0, 1e-6);
}

TEST(ComponentProject, CylinderFaceEndsOnTheCylinder) {
  // Face j = nj of a block below the axis z of a cylinder of radius 5.
  Block b(3, 2, 4, {-1.5, 0, 0});
  const double cyl[7] = {0, 0, 0, 0, 0, 10, 5};
  b.project(4, 2, cyl);
  for (int32_t k = 0; k <= 4; ++k)
    for (int32_t i = 0; i <= 3; ++i) {
      const double* p = b.node(i, 2, k);
      EXPECT_NEAR(std::hypot(p[0], p[1]), 5.0, 1e-12) << i << "," << k;
      EXPECT_NEAR(p[2], k, 1e-12) << "smoothing keeps z for a cylinder";
    }
  // Rays from the axis line through (0, 0, 0): the face meets the cylinder as well.
  Block c(3, 2, 4, {-1.5, 0, 0});
  // The temporary array lives until the end of the full expression, so its pointer stays valid
  // throughout the call.
  c.project(4, 2, cyl, 1, std::array<double, 3>{0, 0, 0}.data());
  for (int32_t i = 0; i <= 3; ++i) EXPECT_NEAR(std::hypot(c.node(i, 2, 1)[0], c.node(i, 2, 1)[1]), 5.0, 1e-12);
}

TEST(ComponentProject, BendTurnsEachLayerByItsAngle) {
  Block b(2, 1, 4, {1, 0, 0});
  const Block before = b;
  const double theta = 0.6;
  b.project(0, 3, &theta);
  for (int32_t k = 0; k <= 4; ++k) {
    // The angle runs from -theta at layer 0 to zero at the last layer: -0.6, -0.45, -0.3, -0.15,
    // 0. The original x becomes the radius and the original z is discarded, so layer 4 ends at z =
    // 0 although it started at z = 4.
    const double phi = k * theta / 4 - theta;
    for (int32_t j = 0; j <= 1; ++j)
      for (int32_t i = 0; i <= 2; ++i) {
        const double x0 = const_cast<Block&>(before).node(i, j, k)[0];
        const double* p = b.node(i, j, k);
        EXPECT_NEAR(p[0], x0 * std::cos(phi), 1e-15);
        EXPECT_EQ(p[1], j);
        EXPECT_NEAR(p[2], x0 * std::sin(phi), 1e-15);
      }
  }
}

TEST(ComponentMerge, SelfModeKeepsTheFirstOfCoincidentNodes) {
  Block b(2, 2, 0);
  b.node(0, 2, 0)[1] = 0.0;  // (0, 2, 0) moved onto (0, 0, 0)
  std::vector<int32_t> flags(b.size());
  // Ids start at 1 because a duplicate is marked with its master's negated id, and zero has no
  // distinct negative. Node 6 starts with 7 and must end with -1.
  for (size_t n = 0; n < flags.size(); ++n) flags[n] = static_cast<int32_t>(n) + 1;
  // The one block is passed as both A and B, sharing coordinates and flags, with a negative
  // tolerance; the two-block test passes a positive one.
  component_merge(b.x.data(), b.x.data(), flags.data(), flags.data(), 2, 2, 0, 2, 2, 0, 2, 2, 0, 2, 2, 0, -1e-4f);
  EXPECT_EQ(flags[b.index(0, 0, 0)], 1);
  EXPECT_EQ(flags[b.index(0, 2, 0)], -1);
  for (size_t n = 0; n < flags.size(); ++n)
    if (n != b.index(0, 2, 0)) {
      EXPECT_EQ(flags[n], static_cast<int32_t>(n) + 1) << n;
    }
}

TEST(ComponentMerge, TouchingBlocksMarkOnlyBNodesOnTheSharedFace) {
  // A spans x 0..2, B spans x 2..4: B's face i = 0 lies on A's face i = 2.
  Block a(2, 2, 2), b(2, 2, 2, {2, 0, 0});
  std::vector<int32_t> fa(a.size(), 0), fb(b.size(), 7);
  for (size_t n = 0; n < fa.size(); ++n) fa[n] = static_cast<int32_t>(n) + 1;
  fa[a.index(2, 1, 1)] = -3;  // already a duplicate: never a master
  const std::vector<int32_t> fa0 = fa;
  component_merge(a.x.data(), b.x.data(), fa.data(), fb.data(), 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1e-3f);
  EXPECT_EQ(fa, fa0);
  for (int32_t k = 0; k <= 2; ++k)
    for (int32_t j = 0; j <= 2; ++j)
      for (int32_t i = 0; i <= 2; ++i) {
        // B's node (0, 0, 0) meets A's node 2, whose flag is 3, and so becomes -3. The centre node
        // of the face keeps 7, because its only coincident partner in A is itself marked as a
        // duplicate.
        const int32_t want = i != 0 || (j == 1 && k == 1) ? 7 : -fa[a.index(2, j, k)];
        EXPECT_EQ(fb[b.index(i, j, k)], want) << i << "," << j << "," << k;
      }
}

// Volume of a hexahedron by 2 x 2 x 2 Gauss points (exact for trilinear maps).
double hex_volume(const std::array<int32_t, 8>& ids, const std::array<std::array<double, 3>, 9>& x) {
  static const double s[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                 {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  const double g = 1.0 / std::sqrt(3.0);
  double v = 0.0;
  for (int q = 0; q < 8; ++q) {
    const double r[3] = {s[q][0] * g, s[q][1] * g, s[q][2] * g};
    double jac[3][3] = {};
    for (int a = 0; a < 8; ++a) {
      const double n[3] = {1 + s[a][0] * r[0], 1 + s[a][1] * r[1], 1 + s[a][2] * r[2]};
      const double dn[3] = {s[a][0] * n[1] * n[2] / 8, s[a][1] * n[0] * n[2] / 8, s[a][2] * n[0] * n[1] / 8};
      for (int d = 0; d < 3; ++d)
        for (int c = 0; c < 3; ++c) jac[d][c] += dn[d] * x[static_cast<size_t>(ids[static_cast<size_t>(a)])][c];
    }
    // The Gauss weights are all 1, so the determinants are summed as they are. For the unit cube
    // each is 1/8 and the eight add up to 1.
    v += jac[0][0] * (jac[1][1] * jac[2][2] - jac[1][2] * jac[2][1]) -
         jac[0][1] * (jac[1][0] * jac[2][2] - jac[1][2] * jac[2][0]) +
         jac[0][2] * (jac[1][0] * jac[2][1] - jac[1][1] * jac[2][0]);
  }
  return v;
}

TEST(ComponentCheckPenta, CollapsedFacesBecomePrismsOfTheSameOrientation) {
  // Unit cube, nodes 1..8 in hexahedron order; each case joins two pairs of
  // nodes of one face (the later id takes the earlier one).
  std::array<std::array<double, 3>, 9> x{};
  const double c[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (int a = 0; a < 8; ++a) x[static_cast<size_t>(a + 1)] = {c[a][0], c[a][1], c[a][2]};
  // Two rows for each of the six faces, one for either way of joining its opposite edges.
  const int pairs[12][2][2] = {{{1, 5}, {4, 8}}, {{1, 4}, {5, 8}}, {{2, 3}, {6, 7}}, {{3, 7}, {2, 6}},
                               {{1, 2}, {5, 6}}, {{2, 6}, {1, 5}}, {{4, 8}, {3, 7}}, {{7, 8}, {3, 4}},
                               {{1, 4}, {2, 3}}, {{3, 4}, {1, 2}}, {{5, 6}, {7, 8}}, {{5, 8}, {6, 7}}};
  for (const auto& p : pairs) {
    std::array<int32_t, 8> ids{1, 2, 3, 4, 5, 6, 7, 8};
    // The first row turns the ids into 1, 2, 3, 4, 1, 6, 7, 4.
    for (const auto& q : p) ids[static_cast<size_t>(q[1] - 1)] = ids[static_cast<size_t>(q[0] - 1)];
    const double v0 = hex_volume(ids, x);
    // Confirms that the collapsed input is half the cube and positively oriented before the call,
    // so the same check afterwards isolates the effect of the reordering.
    ASSERT_NEAR(v0, 0.5, 1e-12);
    int32_t flag = 0;
    component_check_penta(ids.data(), flag);
    const std::string label = "pairs " + std::to_string(p[0][0]) + "=" + std::to_string(p[0][1]) + ", " +
                              std::to_string(p[1][0]) + "=" + std::to_string(p[1][1]);
    EXPECT_EQ(flag, 1) << label;
    // The expected layout has four distinct nodes first, then two equal pairs.
    EXPECT_EQ(ids[4], ids[5]) << label;
    EXPECT_EQ(ids[6], ids[7]) << label;
    for (int a = 0; a < 4; ++a)
      for (int b = a + 1; b < 4; ++b) EXPECT_NE(ids[static_cast<size_t>(a)], ids[static_cast<size_t>(b)]) << label;
    EXPECT_NEAR(hex_volume(ids, x), 0.5, 1e-12) << label;
  }
}

TEST(ComponentCheckPenta, DistinctOrUnmatchedIdsStay) {
  struct Case {
    std::array<int32_t, 8> in;
    int32_t flag;
  } cases[] = {{{1, 2, 3, 4, 5, 6, 7, 8}, 0}, {{1, 1, 3, 4, 5, 6, 7, 8}, 1}, {{1, 2, 3, 4, 5, 5, 7, 7}, 1}};
  for (const Case& c : cases) {
    std::array<int32_t, 8> ids = c.in;
    // Starting from -1 shows that the call writes the flag even when the answer is 0.
    int32_t flag = -1;
    component_check_penta(ids.data(), flag);
    EXPECT_EQ(flag, c.flag);
    EXPECT_EQ(ids, c.in);
  }
}

}  // namespace
