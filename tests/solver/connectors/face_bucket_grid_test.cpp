// Face buckets on a regular grid against a brute-force pass: every face is
// in exactly the cells its enlarged box touches, in reverse list order, the
// grid has at most as many cells as faces, and a point finds the faces near
// it in the one cell that holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "solver/connectors/face_bucket_grid.h"

namespace {

struct Model {
  std::vector<double> xyz;                   // three per node
  std::vector<std::array<int32_t, 16>> faces;  // node lists, face f at f - 1
  int32_t node(double x, double y, double z) {
    xyz.insert(xyz.end(), {x, y, z});
    return static_cast<int32_t>(xyz.size() / 3);
  }
  void quad(double x0, double y0, double z0, double ax, double ay, double az, double bx, double by, double bz) {
    std::array<int32_t, 16> n{};
    n[0] = node(x0, y0, z0);
    n[1] = node(x0 + ax, y0 + ay, z0 + az);
    n[2] = node(x0 + ax + bx, y0 + ay + by, z0 + az + bz);
    n[3] = node(x0 + bx, y0 + by, z0 + bz);
    faces.push_back(n);
  }
  FaceNodesOf source() const {
    return [this](int32_t f, int32_t* out) { std::copy(faces[f - 1].begin(), faces[f - 1].end(), out); };
  }
};

// Cells (ix, iy, iz ranges) the grid's bucketing rule gives a face, recomputed here
// from the returned grid: box of its nodes grown by 0.001 of its largest
// extent, truncation of the scaled offsets plus one, clamped.
std::set<int32_t> expected_cells(const Model& m, int32_t f, const FaceGrid& g) {
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (int32_t v : m.faces[f - 1]) {
    if (v == 0) break;
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], m.xyz[3 * (v - 1) + a]);
      hi[a] = std::max(hi[a], m.xyz[3 * (v - 1) + a]);
    }
  }
  const double e = 0.001 * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  const int32_t d[3] = {g.nx, g.ny, g.nz};
  int32_t r0[3], r1[3];
  for (int a = 0; a < 3; ++a) {
    const double L = g.box[3 + a] - g.box[a];
    r0[a] = std::max(1, static_cast<int32_t>(std::trunc((lo[a] - e - g.box[a]) / L * d[a])) + 1);
    r1[a] = std::min(d[a], static_cast<int32_t>(std::trunc((hi[a] + e - g.box[a]) / L * d[a])) + 1);
  }
  std::set<int32_t> cells;
  for (int32_t iz = r0[2]; iz <= r1[2]; ++iz)
    for (int32_t iy = r0[1]; iy <= r1[1]; ++iy)
      for (int32_t ix = r0[0]; ix <= r1[0]; ++ix) cells.insert((iz - 1) * g.nx * g.ny + (iy - 1) * g.nx + ix);
  return cells;
}

struct Case {
  const char* name;
  void (*build)(Model&);
  int32_t q;
};

void flat_plate(Model& m) {
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 7; ++j) m.quad(0.1 * i, 0.1 * j, 0.0, 0.1, 0, 0, 0, 0.1, 0);
}
void one_face(Model& m) { m.quad(1.0, 2.0, 3.0, 0.5, 0, 0, 0, 0, 0.5); }
void box_surface(Model& m) {
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      m.quad(0.2 * i, 0.2 * j, 0.0, 0.2, 0, 0, 0, 0.2, 0);
      m.quad(0.2 * i, 0.2 * j, 1.0, 0.2, 0, 0, 0, 0.2, 0);
      m.quad(0.0, 0.2 * i, 0.2 * j, 0, 0.2, 0, 0, 0, 0.2);
      m.quad(1.0, 0.2 * i, 0.2 * j, 0, 0.2, 0, 0, 0, 0.2);
    }
}
// Small faces with a few spanning the whole model: the capacity forces
// the grid to coarsen.
void big_among_small(Model& m) {
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
      for (int k = 0; k < 2; ++k) m.quad(0.125 * i, 0.125 * j, 0.5 * k, 0.1, 0, 0, 0, 0.1, 0);
  for (int b = 0; b < 6; ++b) m.quad(0.0, 0.0, 0.1 * b, 1.0, 0, 0, 0, 1.0, 0);
  for (int b = 0; b < 6; ++b) m.quad(0.0, 0.1 * b, 0.0, 1.0, 0, 0, 0, 0, 0.5);
}

const Case kCases[] = {
    {"flat plate: all faces in one plane", flat_plate, 40},
    {"one face: one cell", one_face, 40},
    {"surface of a cube", box_surface, 40},
    {"large faces among small ones, capacity 40", big_among_small, 40},
    {"large faces among small ones, capacity 4", big_among_small, 4},
};

TEST(FaceBucketGrid, CellListsMatchABruteForcePass) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Model m;
    c.build(m);
    const int32_t n = static_cast<int32_t>(m.faces.size());
    std::vector<int32_t> list(static_cast<size_t>(n));
    for (int32_t f = 1; f <= n; ++f) list[static_cast<size_t>(f - 1)] = f;
    std::vector<int32_t> start(static_cast<size_t>(n) + 1, -7), items(static_cast<size_t>(c.q) * n + 1, -7);
    FaceGrid g;
    bucket_sort_faces2_1(list.data(), n, c.q, start.data(), items.data(), g, m.xyz.data(), m.source());
    const int32_t cells = g.nx * g.ny * g.nz;
    ASSERT_GE(g.nx, 1);
    ASSERT_GE(g.ny, 1);
    ASSERT_GE(g.nz, 1);
    EXPECT_LE(cells, n) << "more cells than faces";
    for (int a = 0; a < 3; ++a) EXPECT_GT(g.box[3 + a] - g.box[a], 0.0) << "axis " << a << " has no extent";
    if (n == 1) {
      EXPECT_EQ(cells, 1);
    }
    // Brute force: the cells of every face, by the rule, in reverse list order.
    std::vector<std::vector<int32_t>> want(static_cast<size_t>(cells) + 1);
    for (int32_t f = n; f >= 1; --f)
      for (int32_t cell : expected_cells(m, f, g)) want[static_cast<size_t>(cell)].push_back(f);
    int64_t total = 0;
    EXPECT_EQ(start[0], 1);
    for (int32_t cell = 1; cell <= cells; ++cell) {
      const std::vector<int32_t> got(items.begin() + (start[static_cast<size_t>(cell - 1)] - 1),
                                     items.begin() + (start[static_cast<size_t>(cell)] - 1));
      EXPECT_EQ(got, want[static_cast<size_t>(cell)]) << "cell " << cell;
      total += static_cast<int64_t>(got.size());
    }
    EXPECT_EQ(start[static_cast<size_t>(cells)], total + 1);
    EXPECT_LT(total, int64_t{c.q} * n) << "entries beyond the capacity";
    // Every face lies in the cell of its own centre, and a point outside
    // the box lands in a border cell.
    for (int32_t f = 1; f <= n; ++f) {
      double centre[3] = {0, 0, 0};
      for (int k = 0; k < 4; ++k)
        for (int a = 0; a < 3; ++a) centre[a] += 0.25 * m.xyz[3 * (m.faces[f - 1][k] - 1) + a];
      const int32_t cell = face_grid_cell(g, centre);
      const auto& in = want[static_cast<size_t>(cell)];
      EXPECT_NE(std::find(in.begin(), in.end(), f), in.end()) << "face " << f << " not in the cell of its centre";
    }
    const double far[3] = {-1e9, 1e9, std::nan("")};
    const int32_t cell = face_grid_cell(g, far);
    EXPECT_GE(cell, 1);
    EXPECT_LE(cell, cells);
    EXPECT_EQ((cell - 1) % g.nx, 0) << "x below the box: first column";
  }
}

TEST(FaceBucketGrid, CoarsensWhenLargeFacesFillTheCells) {
  Model m;
  big_among_small(m);
  const int32_t n = static_cast<int32_t>(m.faces.size());
  std::vector<int32_t> list(static_cast<size_t>(n));
  for (int32_t f = 1; f <= n; ++f) list[static_cast<size_t>(f - 1)] = f;
  std::vector<int32_t> start(static_cast<size_t>(n) + 1), items(40 * static_cast<size_t>(n) + 1);
  FaceGrid wide, tight;
  bucket_sort_faces2_1(list.data(), n, 40, start.data(), items.data(), wide, m.xyz.data(), m.source());
  std::vector<int32_t> items4(4 * static_cast<size_t>(n) + 1);
  bucket_sort_faces2_1(list.data(), n, 4, start.data(), items4.data(), tight, m.xyz.data(), m.source());
  EXPECT_LT(tight.nx * tight.ny * tight.nz, wide.nx * wide.ny * wide.nz)
      << "a capacity of 4 entries per face must give a coarser grid";
}

}  // namespace
