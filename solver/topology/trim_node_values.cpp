/*
 * Finds the values that higher-order nodes must carry so that their motion lists, weighted sums
 * over other nodes' values, reproduce the displacements already present in the coordinates. The
 * full update first sets plain coordinate differences everywhere, then solves small dense systems
 * for edges, faces, hexahedron interiors and prism interiors. That order matters, because a later
 * block reads the values an earlier one has just written as known terms. A separate routine places
 * the non-corner nodes of a single 64-node hexahedron by trilinear weights from its corners and
 * needs no store data.
 */
#include "solver/topology/trim_node_values.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/elements/element_shape.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace {

// Motion lists: node k moves by the sum over its entries of weight times the
// entry node's value.
struct Lists {
  int64_t n = 0;
  const int32_t* icon1 = nullptr;
  const int32_t* icon2 = nullptr;
  const double* rcon2 = nullptr;
  bool ok() const { return icon1 != nullptr && icon2 != nullptr && rcon2 != nullptr; }
};

// The offsets in icon1 count from 1 and have one entry past the last node, so icon1[n] - 1 is the
// total number of list entries. A missing array leaves its pointer null, which solve_block tests
// through ok() before any access.
Lists lists() {
  Lists l;
  l.n = iglobal(w::node_count);
  l.icon1 = seg::optional(ip_icon1, l.n + 1);
  if (l.icon1 == nullptr) return l;
  const int64_t entries = int64_t{l.icon1[l.n]} - 1;
  l.icon2 = seg::optional(ip_icon2, entries);
  l.rcon2 = seg::optional(ip_rcon2, entries);
  return l;
}

// The values of the block's nodes (at most 8) such that, for each of them,
// the motion-list sum equals its displacement (coordinate less initial
// coordinate), the values of the nodes outside the block as they stand.
void solve_block(const Lists& l, const int32_t* block, int m, const double* x, const double* x0, double* v) {
  if (!l.ok() || m < 1 || m > 8) return;
  for (int i = 0; i < m; ++i)
    if (block[i] < 1 || block[i] > l.n) return;
  double a[8][8] = {}, b[8][3] = {};
  for (int i = 0; i < m; ++i) {
    const int32_t k = block[i];
    for (int d = 0; d < 3; ++d) b[i][d] = x[3 * (k - 1) + d] - x0[3 * (k - 1) + d];
    for (int32_t j = l.icon1[k - 1]; j < l.icon1[k]; ++j) {
      const int32_t node = l.icon2[j - 1];
      const double w = l.rcon2[j - 1];
      // An entry inside the block becomes a matrix coefficient. One outside is known and moves to
      // the right-hand side. The += also covers a node listed twice in the same list.
      const int at = static_cast<int>(std::find(block, block + m, node) - block);
      if (at < m) {
        a[i][at] += w;
      } else if (node >= 1 && node <= l.n) {
        for (int d = 0; d < 3; ++d) b[i][d] -= w * v[3 * (node - 1) + d];
      }
    }
  }
  // Gaussian elimination with partial pivoting (rows swapped, unknowns kept).
  for (int c = 0; c < m; ++c) {
    int p = c;
    for (int r = c + 1; r < m; ++r)
      if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
    if (!(std::abs(a[p][c]) > 1e-300)) return;  // a node its own list does not move: left alone
    std::swap(a[p], a[c]);
    std::swap(b[p], b[c]);
    for (int r = c + 1; r < m; ++r) {
      const double f = a[r][c] / a[c][c];
      if (f == 0.0) continue;
      for (int k = c; k < m; ++k) a[r][k] -= f * a[c][k];
      for (int d = 0; d < 3; ++d) b[r][d] -= f * b[c][d];
    }
  }
  double s[8][3];
  for (int r = m - 1; r >= 0; --r)
    for (int d = 0; d < 3; ++d) {
      double t = b[r][d];
      for (int k = r + 1; k < m; ++k) t -= a[r][k] * s[k][d];
      s[r][d] = t / a[r][r];
    }
  // Written only after the whole system is solved, so a block that returned early keeps all its
  // former values.
  for (int i = 0; i < m; ++i)
    for (int d = 0; d < 3; ++d) v[3 * (block[i] - 1) + d] = s[i][d];
}

}  // namespace

void hexc_higher_order_node_coord(double (*x)[3], int32_t* flags) {
  const int8_t (*grid)[3] = hexc_grid();
  // Corner of local number c + 1 sits at grid position (1 or 4) on each axis.
  bool corner_flag[8];
  double corner[8][3];
  for (int c = 0; c < 8; ++c) {
    corner_flag[c] = flags[c] != 0;
    for (int d = 0; d < 3; ++d) corner[c][d] = x[c][d];
  }
  for (int k = 8; k < 64; ++k) {
    double w[8];
    bool involved = true, inner = true;
    // Grid positions run from 1 to 4 on an axis, so a node is interior when none of its three
    // positions is 1 or 4.
    for (int a = 0; a < 3; ++a) inner = inner && grid[k][a] != 1 && grid[k][a] != 4;
    involved = inner;
    for (int c = 0; c < 8; ++c) {
      double wc = 1.0;
      for (int a = 0; a < 3; ++a) {
        // Position 2 gives t = 1/3, hence weight 2/3 for the corner at 1 and 1/3 for the corner at
        // 4. Positions 1 and 4 give exactly 0 and 1, which the test against zero below relies on.
        const double t = (grid[k][a] - 1) / 3.0;
        wc *= grid[c][a] == 4 ? t : 1.0 - t;
      }
      w[c] = wc;
      // Only corners with a nonzero weight count: the two ends for an edge node, the four face
      // corners for a face node.
      if (wc != 0.0 && corner_flag[c]) involved = true;
    }
    if (!involved) continue;
    for (int d = 0; d < 3; ++d) {
      double p = 0.0;
      for (int c = 0; c < 8; ++c) p += w[c] * corner[c][d];
      x[k][d] = p;
    }
    flags[k] = 1;
  }
}

void edge_displacement(const double* coord, const double* ini_coord, double* disp) {
  const Lists l = lists();
  const int64_t edges = iglobal(w::edge_count);
  const int32_t* e1 = seg::optional(ip_edge_1, 6 * edges);
  if (e1 == nullptr) return;
  for (int64_t e = 0; e < edges; ++e) {
    const int32_t* r = e1 + 6 * e;
    if (r[4] == 2 && r[2] > 0) solve_block(l, r + 2, 1, coord, ini_coord, disp);
    // The two inner nodes of a cubic edge may appear in each other's lists, so they are solved
    // together.
    if (r[4] == 3 && r[2] > 0 && r[3] > 0) solve_block(l, r + 2, 2, coord, ini_coord, disp);
  }
}

void face_displacement(const double* coord, const double* ini_coord, double* disp) {
  const Lists l = lists();
  const int64_t faces = iglobal(w::face_count);
  const int32_t* f1 = seg::optional(ip_face_1, 6 * faces);
  const int32_t* f4 = seg::optional(ip_face_4, faces + 1);
  const int32_t* f5 = db_segment(ip_face_5).ptr;
  if (f1 == nullptr || f4 == nullptr || f5 == nullptr) return;
  for (int64_t f = 0; f < faces; ++f) {
    const int32_t type = f1[6 * f + 4], count = f4[f + 1] - f4[f];
    // The offsets in f4 count from 1, hence the - 1. The solved nodes come after the entries
    // skipped here: the fifth for type 4, the seventh for type 5, the ninth to twelfth for type 6.
    const int32_t* others = f5 + f4[f] - 1;
    if (type == 4 && count >= 5) solve_block(l, others + 4, 1, coord, ini_coord, disp);
    if (type == 5 && count >= 7) solve_block(l, others + 6, 1, coord, ini_coord, disp);
    if (type == 6 && count >= 12) solve_block(l, others + 8, 4, coord, ini_coord, disp);
  }
}

void hexc_int_displacement(const double* coord, const double* ini_coord, double* disp) {
  const Lists l = lists();
  const int64_t count = iglobal(6);
  const int32_t* node = seg::optional(ip_hexc_node, 64 * count);
  if (node == nullptr) return;
  // Local nodes 57 to 64 are the eight interior ones and form one 8 by 8 system.
  for (int64_t e = 0; e < count; ++e) solve_block(l, node + 64 * e + 56, 8, coord, ini_coord, disp);
}

void pric_int_displacement(const double* coord, const double* ini_coord, double* disp) {
  const Lists l = lists();
  const int64_t count = iglobal(w::pric_count);
  const int32_t* node = seg::optional(ip_pric_node, 40 * count);
  if (node == nullptr) return;
  for (int64_t e = 0; e < count; ++e) solve_block(l, node + 40 * e + 38, 2, coord, ini_coord, disp);
}

void update_higher_order_displacements() {
  const int64_t n = iglobal(w::node_count);
  const double* x = seg::optional(ip_node_coord, 3 * n);
  const double* x0 = seg::optional(ip_node_ini_coord, 3 * n);
  double* u = seg::optional(ip_node_disp, 3 * n);
  if (x == nullptr || x0 == nullptr || u == nullptr) return;
  // This must run before the solves, which read the values of nodes outside their block from u.
  for (int64_t i = 0; i < 3 * n; ++i) u[i] = x[i] - x0[i];
  edge_displacement(x, x0, u);
  face_displacement(x, x0, u);
  hexc_int_displacement(x, x0, u);
  pric_int_displacement(x, x0, u);
}
