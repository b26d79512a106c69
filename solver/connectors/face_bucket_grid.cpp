// Face buckets on a regular grid for the glue surface pairing.
#include "solver/connectors/face_bucket_grid.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/util/bucket_cell.h"

namespace {

// Box of the nodes of one face: lo[3], hi[3]; false for a face without nodes.
bool face_box(const double* xyz, const int32_t* nodes, double* lo, double* hi) {
  // The box starts inverted, so the first node sets both ends on all three axes. A list that opens
  // with 0 leaves it inverted, and the caller has to replace it.
  bool any = false;
  for (int a = 0; a < 3; ++a) lo[a] = 1e300, hi[a] = -1e300;
  for (int k = 0; k < 16 && nodes[k] != 0; ++k) {
    const double* p = xyz + 3 * int64_t{nodes[k] - 1};
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
    any = true;
  }
  return any;
}

// Truncation of a quotient plus one within [1, cells].
int32_t axis_cell(double q, int32_t cells) { return korvane::bucket_cell(std::trunc(q) + 1.0, 1, cells); }

}  // namespace

void bucket_sort_faces2_1(const int32_t* faces, int32_t n, int32_t q, int32_t* start, int32_t* items,
                          FaceGrid& grid, const double* xyz, const FaceNodesOf& nodes_of) {
  grid = FaceGrid{};
  if (n < 1) return;
  // Boxes of the faces and of the whole list.
  std::vector<double> boxes(6 * static_cast<size_t>(n));
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (int32_t i = 0; i < n; ++i) {
    int32_t nodes[16];
    nodes_of(faces[i], nodes);
    double* b = boxes.data() + 6 * static_cast<size_t>(i);
    if (!face_box(xyz, nodes, b, b + 3)) {
      // A face without nodes does not stretch the grid box, but it stays in the list: its zero box
      // is still assigned to a cell in both passes below.
      for (int a = 0; a < 6; ++a) b[a] = 0.0;
      continue;
    }
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], b[a]), hi[a] = std::max(hi[a], b[3 + a]);
  }
  if (lo[0] > hi[0])
    for (int a = 0; a < 3; ++a) lo[a] = hi[a] = 0.0;
  // The margin comes from the longest edge and goes on all three axes, so a list lying in one
  // plane still gets a thickness and a volume above zero.
  const double pad = 0.001 * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  for (int a = 0; a < 3; ++a) grid.box[a] = lo[a] - pad, grid.box[3 + a] = hi[a] + pad;
  const double L[3] = {grid.box[3] - grid.box[0], grid.box[4] - grid.box[1], grid.box[5] - grid.box[2]};

  // First dimensions: about one face per cell.
  int32_t d[3] = {1, 1, 1};
  const double volume = L[0] * L[1] * L[2];
  if (volume > 0.0) {
    // s is the number of cells per unit length that gives about n cells. For 100 faces on a flat
    // 10 by 10 patch the padded box is 10.02 by 10.02 by 0.02, s is about 3.68 and the dimensions
    // become 36, 36 and 1. The loop below then cuts them to 10, 10 and 1.
    const double s = std::cbrt(static_cast<double>(n) / volume);
    for (int a = 0; a < 3; ++a) d[a] = korvane::bucket_cell(std::trunc(s * L[a]), 1, n);
  }
  int64_t target = n;
  const int64_t capacity = int64_t{q} * n;
  for (;;) {
    // All axes that share the largest count shrink together. The target is at least 1, so an axis
    // is only reduced while it has 2 or more cells.
    while (int64_t{d[0]} * d[1] * d[2] > target) {
      const int32_t m = std::max({d[0], d[1], d[2]});
      for (int a = 0; a < 3; ++a)
        if (d[a] == m) --d[a];
    }
    const int64_t cells = int64_t{d[0]} * d[1] * d[2];
    // The target never exceeds n, so cells + 1 entries fit the n + 1 integers of start. Clearing
    // is repeated because a retry counts afresh.
    std::fill(start, start + cells + 1, 0);
    int64_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
      const double* b = boxes.data() + 6 * static_cast<size_t>(i);
      // The face box grows by a thousandth of its longest edge, so a face on a cell border is
      // entered on both sides. The filling pass must compute the same ranges as this count, or
      // entries would run into a neighbouring cell.
      const double e = 0.001 * std::max({b[3] - b[0], b[4] - b[1], b[5] - b[2]});
      int32_t r0[3], r1[3];
      for (int a = 0; a < 3; ++a) {
        r0[a] = axis_cell((b[a] - e - grid.box[a]) / L[a] * d[a], d[a]);
        r1[a] = axis_cell((b[3 + a] + e - grid.box[a]) / L[a] * d[a], d[a]);
      }
      for (int32_t iz = r0[2]; iz <= r1[2]; ++iz)
        for (int32_t iy = r0[1]; iy <= r1[1]; ++iy)
          for (int32_t ix = r0[0]; ix <= r1[0]; ++ix) {
            ++start[(int64_t{iz} - 1) * d[0] * d[1] + (int64_t{iy} - 1) * d[0] + ix - 1];
            ++total;
          }
    }
    // Too many entries: retry with a target a tenth lower, for example 100 and then 90, which
    // turns 10 by 10 by 1 into 9 by 9 by 1. A single cell is accepted as it is, since it holds
    // just n entries.
    if (total >= capacity && cells > 1) {
      target = std::max<int64_t>(1, static_cast<int64_t>(0.9 * static_cast<double>(target)));
      continue;
    }
    // Running sums; every face goes to the last free place of its cells.
    for (int64_t c = 1; c < cells; ++c) start[c] += start[c - 1];
    for (int32_t i = 0; i < n; ++i) {
      const double* b = boxes.data() + 6 * static_cast<size_t>(i);
      const double e = 0.001 * std::max({b[3] - b[0], b[4] - b[1], b[5] - b[2]});
      int32_t r0[3], r1[3];
      for (int a = 0; a < 3; ++a) {
        r0[a] = axis_cell((b[a] - e - grid.box[a]) / L[a] * d[a], d[a]);
        r1[a] = axis_cell((b[3 + a] + e - grid.box[a]) / L[a] * d[a], d[a]);
      }
      for (int32_t iz = r0[2]; iz <= r1[2]; ++iz)
        for (int32_t iy = r0[1]; iy <= r1[1]; ++iy)
          for (int32_t ix = r0[0]; ix <= r1[0]; ++ix) {
            int32_t& end = start[(int64_t{iz} - 1) * d[0] * d[1] + (int64_t{iy} - 1) * d[0] + ix - 1];
            items[end - 1] = faces[i];
            --end;
          }
    }
    // Filling has moved each entry of start down to the number of items before its cell; adding
    // one gives the first position, from 1. Counts 2, 0, 1 become sums 2, 2, 3, then 0, 2, 2 and
    // finally 1, 3, 3, closed by 4.
    for (int64_t c = 0; c < cells; ++c) ++start[c];
    start[cells] = static_cast<int32_t>(total) + 1;
    break;
  }
  grid.nx = d[0], grid.ny = d[1], grid.nz = d[2];
}

void bucket_sort_faces2(const int32_t* faces, int32_t n, int32_t q, int32_t* start, int32_t* items, FaceGrid& grid) {
  const auto xyz = db_segment(ip_node_coord);
  bucket_sort_faces2_1(faces, n, q, start, items, grid, xyz.data(),
                       [](int32_t face, int32_t* nodes) { get_face_nodes(face, nodes); });
}

// Must use the same quotient and numbering as the sort, with x running fastest. In a 10 by 10 by 1
// grid the cell at 3, 2, 1 has number 13.
int32_t face_grid_cell(const FaceGrid& g, const double* x) {
  const int32_t d[3] = {g.nx, g.ny, g.nz};
  int32_t c[3];
  for (int a = 0; a < 3; ++a) {
    const double L = g.box[3 + a] - g.box[a];
    c[a] = L > 0.0 ? axis_cell((x[a] - g.box[a]) / L * d[a], d[a]) : 1;
  }
  return (c[2] - 1) * g.nx * g.ny + (c[1] - 1) * g.nx + c[0];
}
