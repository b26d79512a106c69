#include "solver/elements/shellt.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "solver/store/database_functions.h"
#include "solver/materials/mat_main.h"
#include "solver/util/math.h"
#include "solver/elements/shell_kernels.h"

namespace {

using namespace shell;

constexpr double kLobatto[5] = {0.1, 49.0 / 90.0, 32.0 / 45.0, 49.0 / 90.0, 0.1};
constexpr double kHalfOuter = 0.17267316464601146;
constexpr double kHalfInner = 0.32732683535398854;
constexpr double kPi = 3.14159265358979323846;

void node_positions(const ShellArrays& a, int64_t e, double* x) {
  for (int k = 0; k < 3; ++k) {
    const int64_t n = a.node[3 * e + k];
    for (int c = 0; c < 3; ++c) x[3 * k + c] = a.coord[3 * (n - 1) + c];
  }
}

// Bending of the 3-node shell. Each node carries a normal, the area-weighted
// mean of the normals of the live 3-node shells around it (or of the rigid
// shells there, which then hold it). Along edge j the normal is the mean of
// its two nodes' normals, and the element's rotation psi_j about that edge
// from its own normal to the edge normal is the slope the neighbours add
// across the edge. The element's curvature is constant,
//   kappa = sum_j (l_j / A) psi_j n_j n_j   (n_j the edge's outward normal),
// exact for a constant curvature wherever the nodes' rings are point
// symmetric. The moment work-conjugate to psi_j acts through the slopes of
// every shell whose normal enters the two nodes' normals. (Edges between two
// elements that fit a height to their patches take psi_j from those fits
// instead; see element_fits below. On a fold psi_j is half the hinge angle
// towards the shells across it, and the shells there share their moments
// through the edge; see FanRows below.)
//
// A node's normal, as the mean over its ring, is exact for a constant
// curvature only where the ring is point symmetric about the node; elsewhere
// it tilts by an amount linear in the curvature. Each node inside a mesh
// keeps that tilt per unit curvature (the ring's third-order tensor below),
// and each element takes it back out of its edge rotations for its own
// curvature, which it then solves for: kappa = (I + L)^-1 kappa_raw. So a
// constant curvature or twist is exact on any mesh whose nodes inside have
// whole rings; free edges, symmetry planes and clamps keep their own normals.
//
// Node table, per node: normal sum (3), area sum, moment vector per unit
// area (3), 1 where rigid shells hold the normal, the chord between the
// node's two neighbours along a free boundary (3; zero inside a mesh), the
// moment along that chord, the area sum of the step before, and from word 13
// the ring's tilt tensor: for each component i of the tilt a symmetric 3 x 3
// matrix S_i (xx yy zz xy yz zx), so that a curvature H tilts the mean normal
// by -sum_jk S_i(j,k) H(j,k) (zero where the node is not inside a mesh).
constexpr int kNodeWords = shellt_node_words;
constexpr int kTilt = 13;

// Rows of the node table. A node on a fold (an edge where the 3-node shells
// meet at more than 30 degrees, or where three or more shells meet) keeps one
// row per fan of the 3-node shells around it that the folds part, the shells
// of a fan joined across edges that are no folds: each side of a fold bends
// as a sheet of its own, its normal the mean of that side's shells alone,
// and the fold joins the sides through its hinge angle (the edge angles of
// the shells on it). A mean of the normals of two sides at right angles
// describes neither, nor does the node's ring of both sides, which is no
// ring of one sheet. Nodes that rigid shells hold, and every node off the
// folds, have one row, their own. The rows follow the folds marked at set-up
// (kept in the angle history) and the elements' nodes: the strain pass finds
// them every step, into lists that keep their size from step to step.
struct FanRows {
  std::vector<int64_t> row;   // per element corner: its row
  std::vector<int64_t> node;  // per row beyond the nodes: its node
  int64_t rows = 0;
  int32_t count = -1;
  // Work lists.
  std::vector<int64_t> parent, root_row;
  std::vector<unsigned char> on_fold, taken;
};
FanRows g_fan_rows;

// Nodes, rows, twice-area normal (cross product of two edges), area and unit normal.
struct Tri {
  int64_t n[3];
  int64_t r[3];
  double x[9];
  double c[3];
  double area;
  double e3[3];
};
void tri_of(const ShellArrays& a, int64_t e, Tri& t) {
  for (int k = 0; k < 3; ++k) t.n[k] = a.node[3 * e + k] - 1;
  const bool rows = g_fan_rows.count == a.count;
  for (int k = 0; k < 3; ++k) t.r[k] = rows ? g_fan_rows.row[3 * e + k] : t.n[k];
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) t.x[3 * k + c] = a.coord[3 * t.n[k] + c];
  const double u[3] = {t.x[3] - t.x[0], t.x[4] - t.x[1], t.x[5] - t.x[2]};
  const double v[3] = {t.x[6] - t.x[0], t.x[7] - t.x[1], t.x[8] - t.x[2]};
  cross3(u, v, t.c);
  const double l = std::sqrt(dot3(t.c, t.c));
  t.area = 0.5 * l;
  for (int c = 0; c < 3; ++c) t.e3[c] = l > 0.0 ? t.c[c] / l : 0.0;
}

// Rotations psi about the edges are kept in the first three words of each
// element's angle history, the curvature map of the step's strain pass
// (row-major 3 x 3) in the next nine, for the force pass of the same step,
// and in the next three 1 where the edge's rotation is fitted; then the
// hinge angles of the edge angle pass and the fold flags (shellt.h).
constexpr int kMapWord = 3;
constexpr int kFitWord = 12;
constexpr int kAngleWords = shellt_angle_words;
constexpr int kFoldWord = shellt_fold_word;
double* edge_rotations() {
  return seg::need(ip_shellt_ang_prev, kAngleWords * int64_t{iglobal(w::shellt_count)});
}
inline bool fold_edge(const double* h, int j) { return h[kFoldWord + j] != 0.0; }

bool rigid_part(const ShellArrays& a, int64_t e) {
  seg::Materials m;
  m.part_matid = a.part_matid;
  m.mat_type = a.mat_type;
  return seg::part_type(m, a.pid[e]) == 4;
}

bool live(const ShellArrays& a, int64_t e) { return a.fail == nullptr || a.fail[e] != 1; }

// Sense of a shell's normal against its node's normal (shells of a deck
// need not run alike).
inline double sense(const double* e3, const double* w) { return dot3(e3, w) < 0.0 ? -1.0 : 1.0; }

// Chord of node w when it lies on a free boundary, with its length; false
// inside a mesh (where the chords of the ring cancel).
inline bool boundary_chord(const double* w, double* t, double& len) {
  len = std::sqrt(dot3(w + 8, w + 8));
  if (!(len > 1e-9 * std::sqrt(w[3]))) return false;
  for (int c = 0; c < 3; ++c) t[c] = w[8 + c] / len;
  return true;
}

// The node of table row r.
inline int64_t row_node(int64_t r, int64_t nodes) {
  return r < nodes ? r : g_fan_rows.node[static_cast<size_t>(r - nodes)];
}
inline int64_t table_rows(int64_t nodes) { return std::max(nodes, g_fan_rows.rows); }

const int32_t* symmetry_codes(int64_t nodes) {
  return iglobal(w::symmetry_plane_x) + iglobal(w::symmetry_plane_y) + iglobal(w::symmetry_plane_z) != 0
             ? seg::optional(ip_symm_plane_node, nodes)
             : nullptr;
}

// Node normals: rigid shells of either kind first (their nodes' normals
// follow them alone), then the deformable 3-node shells on the other nodes,
// area-weighted. Along a free boundary the normal's tilt along the boundary
// is the slope of the chord between the two neighbours on it, exact for a
// constant curvature; across it, the mean of the shells' tilts. On a
// symmetry plane the mirrored side cancels the normal's component across
// the plane.
void node_normals(const ShellArrays& a, double* table, int64_t nodes) {
  const int64_t rows = table_rows(nodes);
  for (int64_t n = 0; n < rows; ++n) {
    double* w = table + kNodeWords * n;
    w[12] = w[3];
    std::fill_n(w, 12, 0.0);
    std::fill_n(w + kTilt, kNodeWords - kTilt, 0.0);
  }
  auto add = [&](int64_t n, const double* c) {
    double* w = table + kNodeWords * n;
    const double s = 0.5 * sense(c, w);
    for (int k = 0; k < 3; ++k) w[k] += s * c[k];
    w[3] += 0.5 * std::sqrt(dot3(c, c));
  };
  Tri t;
  for (int64_t e = 0; e < a.count; ++e) {
    if (!live(a, e) || !rigid_part(a, e)) continue;
    tri_of(a, e, t);
    for (int k = 0; k < 3; ++k) add(t.r[k], t.c), table[kNodeWords * t.r[k] + 7] = 1.0;
  }
  if (iglobal(w::shellq_count) > 0) {
    const ShellArrays q = shellq_arrays();
    for (int64_t e = 0; e < q.count; ++e) {
      if (!live(q, e) || !rigid_part(q, e)) continue;
      double x[12];
      for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 3; ++c) x[3 * k + c] = q.coord[3 * int64_t{q.node[4 * e + k] - 1} + c];
      const double d1[3] = {x[6] - x[0], x[7] - x[1], x[8] - x[2]};
      const double d2[3] = {x[9] - x[3], x[10] - x[4], x[11] - x[5]};
      double c[3];
      cross3(d1, d2, c);
      for (int k = 0; k < 4; ++k) {
        const int64_t n = q.node[4 * e + k] - 1;
        add(n, c);
        table[kNodeWords * n + 7] = 1.0;
      }
    }
  }
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    tri_of(a, e, t);
    for (int k = 0; k < 3; ++k)
      if (table[kNodeWords * t.r[k] + 7] == 0.0) add(t.r[k], t.c);
  }
  // Chords: each shell adds, in its node's sense, the step from the node
  // before to the node after; around an inner node these close.
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    tri_of(a, e, t);
    for (int k = 0; k < 3; ++k) {
      double* w = table + kNodeWords * t.r[k];
      if (w[7] != 0.0) continue;
      const double s = sense(t.c, w);
      const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
      for (int c = 0; c < 3; ++c) w[8 + c] += s * (t.x[3 * k1 + c] - t.x[3 * k2 + c]);
    }
  }
  for (int64_t n = 0; n < rows; ++n) {
    double* w = table + kNodeWords * n;
    double ch[3], len;
    if (w[7] != 0.0 || !boundary_chord(w, ch, len)) continue;
    const double d = dot3(w, ch);
    for (int c = 0; c < 3; ++c) w[c] -= d * ch[c];
  }
  const int32_t* symm = symmetry_codes(nodes);
  if (symm != nullptr)
    for (int64_t n = 0; n < rows; ++n) {
      const int32_t code = symm[row_node(n, nodes)];
      if (code > 0 && code < 8)
        for (int c = 0; c < 3; ++c)
          if (active_symm_plane[code][c] != 0) table[kNodeWords * n + c] = 0.0;
    }
  // Tilt tensors of the nodes inside a mesh: for w = (d H d)/2 about the
  // node (d the step from it), element e's slope is sum_m w(x_m) grad N_m,
  // and the ring's mean slope is the area-weighted mean of those.
  auto inside = [&](int64_t n) {
    const double* w = table + kNodeWords * n;
    double ch[3], len;
    const int64_t node = row_node(n, nodes);
    return w[7] == 0.0 && w[3] > 0.0 && !boundary_chord(w, ch, len) &&
           (symm == nullptr || symm[node] <= 0 || symm[node] >= 8);
  };
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    tri_of(a, e, t);
    if (!(t.area > 0.0)) continue;
    double g[3][3];
    for (int m = 0; m < 3; ++m) {
      const int m1 = (m + 1) % 3, m2 = (m + 2) % 3;
      const double d[3] = {t.x[3 * m2] - t.x[3 * m1], t.x[3 * m2 + 1] - t.x[3 * m1 + 1], t.x[3 * m2 + 2] - t.x[3 * m1 + 2]};
      cross3(t.e3, d, g[m]);
      for (int c = 0; c < 3; ++c) g[m][c] /= 2.0 * t.area;
    }
    for (int k = 0; k < 3; ++k) {
      if (!inside(t.r[k])) continue;
      double* S = table + kNodeWords * t.r[k] + kTilt;
      const double f = t.area / table[kNodeWords * t.r[k] + 3];
      for (int m = 0; m < 3; ++m) {
        if (m == k) continue;
        double d[3];
        for (int c = 0; c < 3; ++c) d[c] = t.x[3 * m + c] - t.x[3 * k + c];
        const double dd[6] = {d[0] * d[0], d[1] * d[1], d[2] * d[2], d[0] * d[1], d[1] * d[2], d[2] * d[0]};
        for (int i = 0; i < 3; ++i)
          for (int c = 0; c < 6; ++c) S[6 * i + c] += 0.5 * f * g[m][i] * dd[c];
      }
    }
  }
}

// Slope error of node table word block S for the curvature u v (symmetric
// part): sum_jk S_i(j,k) u_j v_k for each i.
inline void tilt_of(const double* S, const double* u, const double* v, double* out) {
  for (int i = 0; i < 3; ++i) {
    const double* s = S + 6 * i;
    out[i] = s[0] * u[0] * v[0] + s[1] * u[1] * v[1] + s[2] * u[2] * v[2] +
             s[3] * (u[0] * v[1] + u[1] * v[0]) + s[4] * (u[1] * v[2] + u[2] * v[1]) + s[5] * (u[2] * v[0] + u[0] * v[2]);
  }
}

// Edge j of element t: outward in-plane normal, length, and the rotation psi
// about the edge from the element's normal to the mean of its nodes' normals.
struct EdgeBend {
  double n[3], len, psi;
};
EdgeBend edge_bend(const Tri& t, int j, const double* table) {
  EdgeBend g{};
  const int j1 = (j + 1) % 3;
  double d[3];
  for (int c = 0; c < 3; ++c) d[c] = t.x[3 * j1 + c] - t.x[3 * j + c];
  g.len = std::sqrt(dot3(d, d));
  if (!(g.len > 0.0)) return g;
  for (int c = 0; c < 3; ++c) d[c] /= g.len;
  cross3(d, t.e3, g.n);
  const double* wa = table + kNodeWords * t.r[j];
  const double* wb = table + kNodeWords * t.r[j1];
  const double sa = wa[3] > 0.0 ? 0.5 * sense(t.e3, wa) / wa[3] : 0.0;
  const double sb = wb[3] > 0.0 ? 0.5 * sense(t.e3, wb) / wb[3] : 0.0;
  double m[3];
  for (int c = 0; c < 3; ++c) m[c] = sa * wa[c] + sb * wb[c];
  g.psi = -std::atan2(dot3(g.n, m), dot3(t.e3, m));
  return g;
}

// Weights (xx, yy, xy) of n n in the element frame r.
void normal_weights(const double* n, const double* r, double* T) {
  const double c1 = dot3(n, r), c2 = dot3(n, r + 3);
  T[0] = c1 * c1;
  T[1] = c2 * c2;
  T[2] = 2.0 * c1 * c2;
}

// The map from the raw curvature (from the edge rotations towards the mean
// normals) to the element's curvature, (I + L)^-1, row-major 3 x 3 over
// (xx, yy, xy). Column h of L: under the unit curvature h, the rotation that
// the tilts of each edge's two nodes add about the edge, spread over the
// curvature as the raw curvature spreads a rotation. Where the nodes' rings
// are far from point symmetric, I + L can come near singular; L is then
// halved until the determinant is at least 0.2 (an element so distorted keeps
// part of the nodes' tilt). Edges marked in fixed (fitted, or on a fold)
// read no nodes' normals and add nothing to L.
void curvature_map(const Tri& t, const EdgeBend* edges, const bool* fixed, const double* r, const double* table,
                   double* M) {
  double L[9] = {};
  bool any = false;
  const double* e1 = r;
  const double* e2 = r + 3;
  for (int j = 0; j < 3; ++j) {
    const int j1 = (j + 1) % 3;
    const double* Sa = table + kNodeWords * t.r[j] + kTilt;
    const double* Sb = table + kNodeWords * t.r[j1] + kTilt;
    const EdgeBend& g = edges[j];
    if (!(g.len > 0.0) || fixed[j]) continue;
    double T[3];
    normal_weights(g.n, r, T);
    const double* u[3] = {e1, e2, e1};
    const double* v[3] = {e1, e2, e2};
    for (int h = 0; h < 3; ++h) {
      double ta[3], tb[3];
      tilt_of(Sa, u[h], v[h], ta);
      tilt_of(Sb, u[h], v[h], tb);
      // The tilt adds to the mean normal; the rotation about the edge from
      // the element's normal to it changes by minus its outward component.
      const double dpsi = 0.5 * (dot3(g.n, ta) + dot3(g.n, tb));
      if (dpsi != 0.0) any = true;
      for (int c = 0; c < 3; ++c) L[3 * c + h] += g.len / t.area * T[c] * dpsi;
    }
  }
  for (int c = 0; c < 9; ++c) M[c] = c % 4 == 0 ? 1.0 : 0.0;
  if (!any) return;
  for (int halving = 0; halving < 6; ++halving) {
    const double s = std::ldexp(1.0, -halving);
    double A[9];
    for (int c = 0; c < 9; ++c) A[c] = (c % 4 == 0 ? 1.0 : 0.0) + s * L[c];
    const double det = A[0] * (A[4] * A[8] - A[5] * A[7]) - A[1] * (A[3] * A[8] - A[5] * A[6]) +
                       A[2] * (A[3] * A[7] - A[4] * A[6]);
    if (!(det >= 0.2)) continue;
    M[0] = (A[4] * A[8] - A[5] * A[7]) / det;
    M[1] = (A[2] * A[7] - A[1] * A[8]) / det;
    M[2] = (A[1] * A[5] - A[2] * A[4]) / det;
    M[3] = (A[5] * A[6] - A[3] * A[8]) / det;
    M[4] = (A[0] * A[8] - A[2] * A[6]) / det;
    M[5] = (A[2] * A[3] - A[0] * A[5]) / det;
    M[6] = (A[3] * A[7] - A[4] * A[6]) / det;
    M[7] = (A[1] * A[6] - A[0] * A[7]) / det;
    M[8] = (A[0] * A[4] - A[1] * A[3]) / det;
    return;
  }
}

// Edge rotations from height fits over element patches. Where the element
// and the one across an edge both fit a height to their patches, the edge's
// rotation is the arctangent of the mean of the two fits' slopes across the
// edge at its midpoint, heights and slopes measured from the element's own
// plane. A fit is exact for any quadratic height on any mesh, so such edges
// need no correction for the nodes' tilts, and two elements on an edge read
// the same slope across it (their curvatures then balance exactly under a
// constant moment). An element whose three neighbours are deformable 3-node
// shells fits the quadratic through its own and the three opposite nodes;
// one beside a clamp (a rigid shell on one of its edges) fits, on top of the
// plane of the rigid shell through that edge, s^2 (c0 + c1 t + c2 s) (s the
// distance from the edge, t along it) by least squares to the heights of the
// nodes of its own and its neighbours' patches that the rigid shells do not
// hold: exact for every height up to cubic order that leaves the clamp flat.
// Elements on free edges, symmetry planes or edges of more or mixed shells
// fit nothing, and their edges keep the rotation towards the nodes' normals.
constexpr int64_t kNoFit = -1;
constexpr int64_t kHeld = -2;
constexpr int kPatchNodes = 32;
// Largest sum of a fit's slope weights (times the element's size) taken; a
// regular grid gives 2, nodes moved by 40 % of the spacing about 17.
constexpr double kLargestWeight = 40.0;

// The other 3-node shell on edge j of element e when exactly two live shells
// share the edge and that one is deformable; kHeld when a rigid shell of
// either kind shares it; kNoFit otherwise.
int64_t tri_neighbour(const ShellArrays& a, int64_t e, int j) {
  if (a.edge == nullptr || a.edge_ptr == nullptr || a.edge_list == nullptr || a.to_t == nullptr) return kNoFit;
  const int32_t en = a.edge[3 * e + j];
  const int64_t g = en < 0 ? -int64_t{en} : en;
  if (g < 1 || g > iglobal(w::edge_count)) return kNoFit;
  seg::Materials mats;
  mats.part_matid = a.part_matid;
  mats.mat_type = a.mat_type;
  int live = 0;
  bool held = false, other_kind = false;
  int64_t other = kNoFit;
  for (int32_t p = a.edge_ptr[g - 1]; p < a.edge_ptr[g]; ++p) {
    const int32_t el = a.edge_list[2 * int64_t{p - 1}], fam = a.edge_list[2 * int64_t{p - 1} + 1];
    if (fam != 100 || el < 1 || el > a.shells) continue;
    const int32_t it = a.to_t[el - 1];
    if (it >= 1 && it <= a.count) {
      if (a.fail[it - 1] == 1) continue;
      ++live;
      if (it - 1 == e) continue;
      if (rigid_part(a, it - 1)) held = true;
      else other = it - 1;
      continue;
    }
    if (a.to_q != nullptr && a.to_q[el - 1] > 0) {
      ++live;
      if (a.shell_pid != nullptr && seg::part_type(mats, a.shell_pid[el - 1]) == 4) held = true;
      else other_kind = true;
    }
  }
  if (held) return kHeld;
  return live == 2 && !other_kind && other >= 0 ? other : kNoFit;
}

// The node of element x that is neither u nor v; -1 when there is none.
int64_t third_node(const ShellArrays& a, int64_t x, int64_t u, int64_t v) {
  for (int k = 0; k < 3; ++k) {
    const int64_t n = a.node[3 * x + k] - 1;
    if (n != u && n != v) return n;
  }
  return -1;
}

// Neighbour across each edge of every element (as tri_neighbour gives it;
// kNoFit also where the two shells meet at more than 30 degrees, a fold no
// height over the element's plane describes) and the node opposite there.
// The strain pass finds them once per step, and the force pass of the step
// reads the same; the lists keep their size from step to step.
struct FitTopology {
  std::vector<int64_t> nb, opp;
};
FitTopology g_fit_topology;
inline FitTopology& fit_topology() { return g_fit_topology; }
void find_neighbours(const ShellArrays& a) {
  FitTopology& f = fit_topology();
  f.nb.assign(3 * static_cast<size_t>(a.count), kNoFit);
  f.opp.assign(3 * static_cast<size_t>(a.count), -1);
  Tri t, u;
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    tri_of(a, e, t);
    const double* h = edge_rotations() + kAngleWords * e;
    for (int j = 0; j < 3; ++j) {
      int64_t nb = fold_edge(h, j) ? kNoFit : tri_neighbour(a, e, j);
      if (nb >= 0) {
        tri_of(a, nb, u);
        if (std::fabs(dot3(t.e3, u.e3)) < 0.8660254037844386) nb = kNoFit;
      }
      f.nb[3 * e + j] = nb;
      if (nb >= 0) f.opp[3 * e + j] = third_node(a, nb, t.n[j], t.n[(j + 1) % 3]);
    }
  }
}
inline int64_t neighbour_of(const ShellArrays& a, int64_t x, int k) {
  const FitTopology& f = fit_topology();
  return f.nb.size() == 3 * static_cast<size_t>(a.count) ? f.nb[3 * x + k] : kNoFit;
}
inline int64_t opposite_of(int64_t x, int k) { return fit_topology().opp[3 * x + k]; }

// Frame of an element for its fits: origin at its first node, in-plane
// coordinates over L = sqrt(2 A), heights along its normal.
struct Frame {
  double o[3], e1[3], e2[3], e3[3], L;
};
Frame frame_of(const Tri& t) {
  Frame f{};
  for (int c = 0; c < 3; ++c) {
    f.o[c] = t.x[c];
    f.e1[c] = t.x[3 + c] - t.x[c];
    f.e3[c] = t.e3[c];
  }
  normalize3(f.e1);
  cross3(f.e3, f.e1, f.e2);
  f.L = std::sqrt(2.0 * t.area);
  return f;
}
// In-plane coordinates (over L) and height of node n.
void local_of(const Frame& f, const double* coord, int64_t n, double* p) {
  const double d[3] = {coord[3 * n] - f.o[0], coord[3 * n + 1] - f.o[1], coord[3 * n + 2] - f.o[2]};
  p[0] = dot3(d, f.e1) / f.L;
  p[1] = dot3(d, f.e2) / f.L;
  p[2] = dot3(d, f.e3);
}

// Weights of a slope on the heights of the nodes it reads (a node may come
// twice, once from each fit).
struct Patch {
  static constexpr int kSize = 2 * (kPatchNodes + 2);
  int count = 0;
  int64_t node[kSize];
  double w[kSize];
  bool add(int64_t n, double v) {
    if (count == kSize) return false;
    node[count] = n;
    w[count++] = v;
    return true;
  }
};

// The height element x fits to its patch, in frame f (coordinates over L):
// prepared once, then read for slopes at points along directions.
struct Fit {
  bool clamp = false;
  int64_t node[6];
  double p[6][3];
  double area2, gN[3][2], No[3][3], Bi[9];
  // Beside a clamp: the held nodes, the edge's frame, the free nodes with
  // their coordinates and residuals, and the inverse normal matrix.
  int64_t ca, cb;
  double pa[3], pb[3], tt[2], nu[2], lc, rise;
  int count;
  int64_t data[kPatchNodes];
  double S[kPatchNodes], T[kPatchNodes], r[kPatchNodes], Gi[9];
};

bool invert3(const double* B, double* Bi, double tol) {
  const double det = B[0] * (B[4] * B[8] - B[5] * B[7]) - B[1] * (B[3] * B[8] - B[5] * B[6]) +
                     B[2] * (B[3] * B[7] - B[4] * B[6]);
  if (!(std::fabs(det) > tol)) return false;
  Bi[0] = (B[4] * B[8] - B[5] * B[7]) / det;
  Bi[1] = (B[2] * B[7] - B[1] * B[8]) / det;
  Bi[2] = (B[1] * B[5] - B[2] * B[4]) / det;
  Bi[3] = (B[5] * B[6] - B[3] * B[8]) / det;
  Bi[4] = (B[0] * B[8] - B[2] * B[6]) / det;
  Bi[5] = (B[2] * B[3] - B[0] * B[5]) / det;
  Bi[6] = (B[3] * B[7] - B[4] * B[6]) / det;
  Bi[7] = (B[1] * B[6] - B[0] * B[7]) / det;
  Bi[8] = (B[0] * B[4] - B[1] * B[3]) / det;
  return true;
}

// Prepares x's fit; false where x fits nothing.
bool prepare_fit(const ShellArrays& a, const double* table, const Frame& f, int64_t x, Fit& F) {
  int64_t xn[3], nb[3], opp[3] = {-1, -1, -1};
  int held = -1;
  for (int k = 0; k < 3; ++k) xn[k] = a.node[3 * x + k] - 1;
  for (int k = 0; k < 3; ++k) {
    nb[k] = neighbour_of(a, x, k);
    if (nb[k] == kNoFit) return false;
    if (nb[k] == kHeld) {
      if (held >= 0) return false;
      held = k;
      continue;
    }
    opp[k] = opposite_of(x, k);
    if (opp[k] < 0) return false;
  }
  F.clamp = held >= 0;
  if (!F.clamp) {
    // The quadratic through the six nodes: the linear interpolant of x's own
    // nodes plus the edge bubbles N_j N_j+1 that meet the opposite nodes.
    for (int k = 0; k < 3; ++k) {
      F.node[k] = xn[k];
      F.node[3 + k] = opp[k];
    }
    for (int k = 0; k < 6; ++k) local_of(f, a.coord, F.node[k], F.p[k]);
    const double(*p)[3] = F.p;
    F.area2 = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
    if (!(std::fabs(F.area2) > 0.0)) return false;
    double B[9], big = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double* u = p[(k + 1) % 3];
      const double* v = p[(k + 2) % 3];
      F.gN[k][0] = (u[1] - v[1]) / F.area2;
      F.gN[k][1] = (v[0] - u[0]) / F.area2;
      for (int i = 0; i < 3; ++i) {
        const double* r = p[3 + i];
        F.No[i][k] = ((u[0] - r[0]) * (v[1] - r[1]) - (u[1] - r[1]) * (v[0] - r[0])) / F.area2;
      }
    }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) big = std::max(big, std::fabs(B[3 * i + j] = F.No[i][j] * F.No[i][(j + 1) % 3]));
    return invert3(B, F.Bi, 1e-10 * big * big * big);
  }
  // Beside a clamp: the rigid shells' plane through the edge (ca, cb) and
  // s^2 (c0 + c1 t + c2 s) fitted to the free nodes around.
  F.ca = xn[held];
  F.cb = xn[(held + 1) % 3];
  double pc[3];
  local_of(f, a.coord, F.ca, F.pa);
  local_of(f, a.coord, F.cb, F.pb);
  local_of(f, a.coord, xn[(held + 2) % 3], pc);
  F.tt[0] = F.pb[0] - F.pa[0];
  F.tt[1] = F.pb[1] - F.pa[1];
  F.lc = std::hypot(F.tt[0], F.tt[1]);
  if (!(F.lc > 0.0)) return false;
  F.tt[0] /= F.lc;
  F.tt[1] /= F.lc;
  F.nu[0] = -F.tt[1];
  F.nu[1] = F.tt[0];
  if ((pc[0] - F.pa[0]) * F.nu[0] + (pc[1] - F.pa[1]) * F.nu[1] < 0.0) F.nu[0] = -F.nu[0], F.nu[1] = -F.nu[1];
  const double* wa = table + kNodeWords * F.ca;
  const double* wb = table + kNodeWords * F.cb;
  double m[3];
  for (int c = 0; c < 3; ++c)
    m[c] = (wa[3] > 0.0 ? sense(f.e3, wa) * wa[c] / wa[3] : 0.0) + (wb[3] > 0.0 ? sense(f.e3, wb) * wb[c] / wb[3] : 0.0);
  const double inward[3] = {F.nu[0] * f.e1[0] + F.nu[1] * f.e2[0], F.nu[0] * f.e1[1] + F.nu[1] * f.e2[1],
                            F.nu[0] * f.e1[2] + F.nu[1] * f.e2[2]};
  const double mz = dot3(m, f.e3);
  // A rigid shell at more than 30 degrees is a corner, not a clamp.
  if (!(std::fabs(mz) >= 0.8660254037844386 * std::sqrt(dot3(m, m)))) return false;
  // Rise of the rigid plane per unit S (the distance over L lc).
  F.rise = -dot3(m, inward) / mz * f.L * F.lc;
  // Free nodes of this patch and of the neighbours' patches.
  F.count = 0;
  auto take = [&](int64_t n) {
    if (n < 0 || n == F.ca || n == F.cb || table[kNodeWords * n + 7] != 0.0) return;
    for (int k = 0; k < F.count; ++k)
      if (F.data[k] == n) return;
    if (F.count < kPatchNodes) F.data[F.count++] = n;
  };
  for (int k = 0; k < 3; ++k) take(xn[k]), take(opp[k]);
  for (int k = 0; k < 3; ++k) {
    if (nb[k] < 0) continue;
    for (int i = 0; i < 3; ++i) {
      take(a.node[3 * nb[k] + i] - 1);
      if (neighbour_of(a, nb[k], i) >= 0) take(opposite_of(nb[k], i));
    }
  }
  if (F.count < 3) return false;
  double G[9] = {}, big = 0.0;
  for (int k = 0; k < F.count; ++k) {
    double p[3];
    local_of(f, a.coord, F.data[k], p);
    const double dx = p[0] - F.pa[0], dy = p[1] - F.pa[1];
    const double S = F.S[k] = (dx * F.nu[0] + dy * F.nu[1]) / F.lc;
    const double T = F.T[k] = (dx * F.tt[0] + dy * F.tt[1]) / F.lc;
    F.r[k] = p[2] - (F.pa[2] * (1.0 - T) + F.pb[2] * T + F.rise * S);
    const double phi[3] = {S * S, S * S * (T - 0.5), S * S * S};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) G[3 * i + j] += phi[i] * phi[j];
  }
  for (int c = 0; c < 9; ++c) big = std::max(big, std::fabs(G[c]));
  return invert3(G, F.Gi, 1e-10 * big * big * big);
}

// Slope of fit F at the in-plane point q along the in-plane unit direction
// d: adds scale times its weights on the nodes' heights to P and scale times
// the slope to s. False where the fit weighs its nodes wildly (a patch near
// a conic through its six nodes), which then keeps the normals' rotation.
bool fit_slope(const Fit& F, const Frame& f, const double* q, const double* d, double scale, Patch& P, double& s) {
  if (!F.clamp) {
    const double(*p)[3] = F.p;
    double gd[3], Nq[3], beta[3], gamma[3], y[6];
    for (int k = 0; k < 3; ++k) {
      const double* u = p[(k + 1) % 3];
      const double* v = p[(k + 2) % 3];
      gd[k] = F.gN[k][0] * d[0] + F.gN[k][1] * d[1];
      Nq[k] = ((u[0] - q[0]) * (v[1] - q[1]) - (u[1] - q[1]) * (v[0] - q[0])) / F.area2;
    }
    for (int j = 0; j < 3; ++j) beta[j] = Nq[j] * gd[(j + 1) % 3] + Nq[(j + 1) % 3] * gd[j];
    for (int i = 0; i < 3; ++i) gamma[i] = beta[0] * F.Bi[i] + beta[1] * F.Bi[3 + i] + beta[2] * F.Bi[6 + i];
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
      y[3 + k] = gamma[k];
      y[k] = gd[k] - gamma[0] * F.No[0][k] - gamma[1] * F.No[1][k] - gamma[2] * F.No[2][k];
      sum += std::fabs(y[k]) + std::fabs(y[3 + k]);
    }
    if (!(sum < kLargestWeight)) return false;
    for (int k = 0; k < 6; ++k) {
      const double wk = scale * y[k] / f.L;
      if (!P.add(F.node[k], wk)) return false;
      s += wk * p[k][2];
    }
    return true;
  }
  const double qx = q[0] - F.pa[0], qy = q[1] - F.pa[1];
  const double Sq = (qx * F.nu[0] + qy * F.nu[1]) / F.lc, Tq = (qx * F.tt[0] + qy * F.tt[1]) / F.lc;
  const double dS = (d[0] * F.nu[0] + d[1] * F.nu[1]) / F.lc, dT = (d[0] * F.tt[0] + d[1] * F.tt[1]) / F.lc;
  const double g[3] = {2.0 * Sq * dS, 2.0 * Sq * dS * (Tq - 0.5) + Sq * Sq * dT, 3.0 * Sq * Sq * dS};
  double y[3];
  for (int i = 0; i < 3; ++i) y[i] = F.Gi[3 * i] * g[0] + F.Gi[3 * i + 1] * g[1] + F.Gi[3 * i + 2] * g[2];
  // Slope per unit length: the plane's, plus the fit's of the residuals.
  double slope = (F.pb[2] - F.pa[2]) * dT + F.rise * dS, wa_sum = -dT, wb_sum = dT;
  for (int k = 0; k < F.count; ++k) {
    const double S2 = F.S[k] * F.S[k];
    const double c = S2 * (y[0] + y[1] * (F.T[k] - 0.5) + y[2] * F.S[k]);
    slope += c * F.r[k];
    wa_sum -= c * (1.0 - F.T[k]);
    wb_sum -= c * F.T[k];
    if (!P.add(F.data[k], scale * c / f.L)) return false;
  }
  if (!P.add(F.ca, scale * wa_sum / f.L) || !P.add(F.cb, scale * wb_sum / f.L)) return false;
  s += scale * slope / f.L;
  return true;
}

// Fitted slopes s[j] across the edges of element t (index e) at their
// midpoints, outward, with their weights P[j] on the nodes' heights along
// t's normal; fitted[j] false where the edge keeps the rotation towards the
// nodes' normals.
void element_fits(const ShellArrays& a, const double* table, int64_t e, const Tri& t, Patch* P, double* s,
                  bool* fitted) {
  for (int j = 0; j < 3; ++j) fitted[j] = false;
  if (neighbour_of(a, e, 0) < 0 && neighbour_of(a, e, 1) < 0 && neighbour_of(a, e, 2) < 0) return;
  const Frame f = frame_of(t);
  Fit own, other;
  if (!prepare_fit(a, table, f, e, own)) return;
  double p[3][3];
  for (int k = 0; k < 3; ++k) local_of(f, a.coord, t.n[k], p[k]);
  for (int j = 0; j < 3; ++j) {
    const int64_t nb = neighbour_of(a, e, j);
    if (nb < 0) continue;
    const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
    const double q[2] = {0.5 * (p[j][0] + p[j1][0]), 0.5 * (p[j][1] + p[j1][1])};
    double d[2] = {p[j1][1] - p[j][1], p[j][0] - p[j1][0]};
    const double l = std::hypot(d[0], d[1]);
    if (!(l > 0.0)) continue;
    d[0] /= l;
    d[1] /= l;
    if ((p[j2][0] - q[0]) * d[0] + (p[j2][1] - q[1]) * d[1] > 0.0) d[0] = -d[0], d[1] = -d[1];
    P[j].count = 0;
    s[j] = 0.0;
    fitted[j] = prepare_fit(a, table, f, nb, other) && fit_slope(own, f, q, d, 0.5, P[j], s[j]) &&
                fit_slope(other, f, q, d, 0.5, P[j], s[j]);
  }
}

// Folds: the edges of live deformable 3-node shells that two or more live
// deformable shells share and no rigid shell holds, where three or more
// meet, where a 4-node shell is the other (its rotations are its own, no
// part of the nodes' normals), or where the two meet at more than 30 degrees
// (the normals' sense aside), as the shells stand at set-up.
void mark_folds(const ShellArrays& a, double* hist) {
  const ShellArrays q = iglobal(w::shellq_count) > 0 ? shellq_arrays() : ShellArrays{};
  seg::Materials mats;
  mats.part_matid = a.part_matid;
  mats.mat_type = a.mat_type;
  Tri t, u;
  for (int64_t e = 0; e < a.count; ++e) {
    double* h = hist + kAngleWords * e;
    for (int j = 0; j < 3; ++j) h[kFoldWord + j] = 0.0;
    if (skipped(a, e) || a.edge == nullptr || a.edge_ptr == nullptr || a.edge_list == nullptr) continue;
    tri_of(a, e, t);
    for (int j = 0; j < 3; ++j) {
      const int32_t en = a.edge[3 * e + j];
      const int64_t g = en < 0 ? -int64_t{en} : en;
      if (g < 1 || g > iglobal(w::edge_count)) continue;
      int live = 0;
      bool rigid = false, quad = false;
      double other[3] = {0.0, 0.0, 0.0};
      for (int32_t p = a.edge_ptr[g - 1]; p < a.edge_ptr[g]; ++p) {
        const int32_t el = a.edge_list[2 * int64_t{p - 1}], fam = a.edge_list[2 * int64_t{p - 1} + 1];
        if (fam != 100 || el < 1 || el > a.shells) continue;
        const int32_t it = a.to_t != nullptr ? a.to_t[el - 1] : 0;
        if (it >= 1 && it <= a.count) {
          if (a.fail[it - 1] == 1) continue;
          ++live;
          if (rigid_part(a, it - 1)) rigid = true;
          else if (it - 1 != e) tri_of(a, it - 1, u), std::copy_n(u.e3, 3, other);
          continue;
        }
        const int32_t iq = a.to_q != nullptr ? a.to_q[el - 1] : 0;
        if (iq < 1 || iq > q.count || q.fail[iq - 1] == 1) continue;
        ++live;
        if (a.shell_pid != nullptr && seg::part_type(mats, a.shell_pid[el - 1]) == 4) rigid = true;
        else quad = true;
      }
      if (rigid || live < 2) continue;
      if (live >= 3 || quad || std::fabs(dot3(t.e3, other)) < 0.8660254037844386) h[kFoldWord + j] = 1.0;
    }
  }
}

// The rows of every element corner from the folds marked in hist.
void fan_rows_setup(const ShellArrays& a, const double* hist) {
  FanRows& f = g_fan_rows;
  const int64_t nodes = iglobal(w::node_count);
  const size_t corners = 3 * static_cast<size_t>(a.count);
  f.row.resize(corners);
  for (size_t c = 0; c < corners; ++c) f.row[c] = a.node[c] - 1;
  f.node.clear();
  f.rows = nodes;
  f.count = a.count;
  bool any = false;
  for (int64_t e = 0; e < a.count && !any; ++e)
    for (int j = 0; j < 3; ++j) any = any || fold_edge(hist + kAngleWords * e, j);
  if (!any) return;
  std::vector<unsigned char>& on_fold = f.on_fold;
  on_fold.assign(static_cast<size_t>(nodes), 0);
  for (int64_t e = 0; e < a.count; ++e)
    for (int j = 0; j < 3; ++j)
      if (fold_edge(hist + kAngleWords * e, j))
        on_fold[a.node[3 * e + j] - 1] = on_fold[a.node[3 * e + (j + 1) % 3] - 1] = 1;
  // Rigid shells hold their nodes' normals: such a node keeps one row.
  for (int64_t e = 0; e < a.count; ++e)
    if (rigid_part(a, e))
      for (int k = 0; k < 3; ++k) on_fold[a.node[3 * e + k] - 1] = 0;
  if (iglobal(w::shellq_count) > 0) {
    const ShellArrays q = shellq_arrays();
    for (int64_t e = 0; e < q.count; ++e)
      if (rigid_part(q, e))
        for (int k = 0; k < 4; ++k) on_fold[q.node[4 * e + k] - 1] = 0;
  }
  // Corners joined across the edges that are no folds.
  std::vector<int64_t>& parent = f.parent;
  parent.resize(corners);
  for (size_t c = 0; c < corners; ++c) parent[c] = static_cast<int64_t>(c);
  auto find = [&](int64_t c) {
    while (parent[c] != c) c = parent[c] = parent[parent[c]];
    return c;
  };
  auto corner_of = [&](int64_t x, int64_t node) -> int64_t {
    for (int k = 0; k < 3; ++k)
      if (a.node[3 * x + k] - 1 == node) return 3 * x + k;
    return -1;
  };
  if (a.edge != nullptr && a.edge_ptr != nullptr && a.edge_list != nullptr && a.to_t != nullptr)
    for (int64_t e = 0; e < a.count; ++e)
      for (int j = 0; j < 3; ++j) {
        if (fold_edge(hist + kAngleWords * e, j)) continue;
        const int32_t en = a.edge[3 * e + j];
        const int64_t g = en < 0 ? -int64_t{en} : en;
        if (g < 1 || g > iglobal(w::edge_count)) continue;
        for (int32_t p = a.edge_ptr[g - 1]; p < a.edge_ptr[g]; ++p) {
          const int32_t el = a.edge_list[2 * int64_t{p - 1}], fam = a.edge_list[2 * int64_t{p - 1} + 1];
          if (fam != 100 || el < 1 || el > a.shells) continue;
          const int32_t it = a.to_t[el - 1];
          if (it < 1 || it > a.count || it - 1 == e) continue;
          for (const int k : {j, (j + 1) % 3}) {
            const int64_t other = corner_of(it - 1, a.node[3 * e + k] - 1);
            if (other < 0) continue;
            const int64_t r1 = find(3 * e + k), r2 = find(other);
            if (r1 != r2) parent[std::max(r1, r2)] = std::min(r1, r2);
          }
        }
      }
  // The fan of a node's first corner keeps the node's row; the others take
  // rows past the nodes, in corner order.
  std::vector<int64_t>& root_row = f.root_row;
  root_row.assign(corners, -1);
  std::vector<unsigned char>& taken = f.taken;
  taken.assign(static_cast<size_t>(nodes), 0);
  for (size_t c = 0; c < corners; ++c) {
    const int64_t n = a.node[c] - 1;
    if (!on_fold[n]) continue;
    const int64_t r = find(static_cast<int64_t>(c));
    if (root_row[r] < 0) {
      if (!taken[n]) {
        taken[n] = 1;
        root_row[r] = n;
      } else {
        root_row[r] = f.rows++;
        f.node.push_back(n);
      }
    }
    f.row[c] = root_row[r];
  }
}

// The node table, with a row for each fan of the nodes on folds; find
// (the strain pass) finds the rows first, else they are those of the last
// strain pass.
double* node_table(const ShellArrays& a, bool find = false) {
  if (a.count <= 0) return nullptr;
  const int64_t nodes = iglobal(w::node_count);
  const double* hist = seg::optional(ip_shellt_ang_prev, kAngleWords * int64_t{a.count});
  const int64_t have = db_segment(ip_shellt_node_bend).count;
  if (hist == nullptr || have < kNodeWords * nodes) return nullptr;
  if (find || g_fan_rows.count != a.count) fan_rows_setup(a, hist);
  const int64_t want = kNodeWords * table_rows(nodes);
  if (have < want) db_resize(ip_shellt_node_bend, 0, want - have);
  return seg::need(ip_shellt_node_bend, want);
}


// The fitted slopes of the strain pass and their weights on the nodes'
// heights, kept for the force pass of the same step, which would otherwise
// fit every patch again. Per element, 1 where the strain pass fitted it; per
// edge, where its weights start in the pool and how many there are (-1 where
// the edge has no fit). The tables are sized at set-up; the pool of weights
// (twelve per edge inside a mesh) takes its size in the first step and keeps
// it (it grows only when a step needs more than any before). The
// force pass reads the kept fits only while the nodes' coordinates and the
// elements' nodes are those the strain pass fitted to, bit for bit; else it
// fits again.
struct FitStore {
  std::vector<unsigned char> ok;
  std::vector<int32_t> at, len;
  std::vector<double> s;
  std::vector<int32_t> node;
  std::vector<double> w;
  std::vector<double> coord;
  std::vector<int32_t> conn;
  bool valid = false;
};
FitStore g_fit_store;

void fit_store_setup(const ShellArrays& a) {
  FitStore& k = g_fit_store;
  const size_t n = static_cast<size_t>(a.count);
  k.valid = false;
  k.ok.assign(n, 0);
  k.at.assign(3 * n, -1);
  k.len.assign(3 * n, -1);
  k.s.assign(3 * n, 0.0);
  k.node.clear();
  k.w.clear();
}

// Starts a strain pass: nothing kept yet.
void fit_store_begin(const ShellArrays& a) {
  FitStore& k = g_fit_store;
  if (k.ok.size() != static_cast<size_t>(a.count)) fit_store_setup(a);
  k.valid = false;
  std::fill(k.ok.begin(), k.ok.end(), 0);
  k.node.clear();
  k.w.clear();
}

void fit_store_keep(int64_t e, const Patch* P, const double* s, const bool* fitted) {
  FitStore& k = g_fit_store;
  k.ok[e] = 1;
  for (int j = 0; j < 3; ++j) {
    k.at[3 * e + j] = -1;
    k.len[3 * e + j] = -1;
    if (!fitted[j]) continue;
    k.at[3 * e + j] = static_cast<int32_t>(k.node.size());
    k.len[3 * e + j] = P[j].count;
    k.s[3 * e + j] = s[j];
    for (int i = 0; i < P[j].count; ++i) k.node.push_back(static_cast<int32_t>(P[j].node[i]));
    k.w.insert(k.w.end(), P[j].w, P[j].w + P[j].count);
  }
}

// Ends a strain pass: the fits hold for these coordinates and nodes.
void fit_store_end(const ShellArrays& a) {
  FitStore& k = g_fit_store;
  // No edge fitted: the force pass has nothing to read.
  if (k.node.empty()) return;
  const int64_t nodes = iglobal(w::node_count);
  k.coord.assign(a.coord, a.coord + 3 * nodes);
  k.conn.assign(a.node, a.node + 3 * a.count);
  k.valid = true;
}

// Whether the kept fits hold for the force pass.
bool fit_store_holds(const ShellArrays& a) {
  const FitStore& k = g_fit_store;
  const int64_t nodes = iglobal(w::node_count);
  return k.valid && k.ok.size() == static_cast<size_t>(a.count) && k.coord.size() == static_cast<size_t>(3 * nodes) &&
         k.conn.size() == static_cast<size_t>(3 * a.count) &&
         std::memcmp(k.coord.data(), a.coord, sizeof(double) * k.coord.size()) == 0 &&
         std::memcmp(k.conn.data(), a.node, sizeof(int32_t) * k.conn.size()) == 0;
}

// Rotations about the three edges: fitted where element_fits gives one,
// else towards the nodes' normals; keep stores the fits for the force pass.
void edge_rotations_of(const ShellArrays& a, const double* table, int64_t e, const Tri& t, EdgeBend* g,
                       bool* fitted, bool keep) {
  Patch P[3];
  double s[3];
  element_fits(a, table, e, t, P, s, fitted);
  if (keep) fit_store_keep(e, P, s, fitted);
  for (int j = 0; j < 3; ++j) {
    g[j] = edge_bend(t, j, table);
    fitted[j] = fitted[j] && g[j].len > 0.0;
    if (fitted[j]) g[j].psi = std::atan(s[j]);
  }
}

}  // namespace

ShellArrays shellt_arrays() {
  ShellArrays a;
  const int32_t n = iglobal(w::shellt_count);
  if (n <= 0) return a;
  a.count = n;
  a.node = seg::need(ip_shellt_node, 3 * int64_t{n});
  a.pid = seg::need(ip_shellt_pid, n);
  a.to_shell = seg::need(ip_shellt_to_shell, n);
  a.fail = seg::need(ip_shellt_fail, n);
  a.edge = seg::optional(ip_shellt_edge, 3 * int64_t{n});
  a.edge_type = seg::optional(ip_shellt_edge_type, 3 * int64_t{n});
  a.rmat = seg::need(ip_shellt_rmat, 9 * int64_t{n});
  a.dxi_dx = seg::need(ip_shellt_dxi_dx, 9 * int64_t{n});
  a.lmat = seg::need(ip_shellt_lmat, 3 * int64_t{n});
  a.volume = seg::need(ip_shellt_volume, 15 * int64_t{n});
  a.thick = seg::need(ip_shellt_thick, 15 * int64_t{n});
  a.zpos = seg::need(ip_shellt_zpos, 15 * int64_t{n});
  a.stress = seg::need(ip_shellt_stress, 90 * int64_t{n});
  a.strain = seg::need(ip_shellt_strain, 90 * int64_t{n});
  a.deps = seg::need(ip_shellt_deps, 90 * int64_t{n});
  a.dang = seg::optional(ip_shellt_dang, 3 * int64_t{n});
  a.mbend = seg::optional(ip_shellt_mbend, 3 * int64_t{n});
  a.stiffness = seg::optional(ip_shellt_stiffness, 6 * int64_t{n});
  a.mscale = seg::optional(ip_shellt_mscale, 2 * int64_t{n});
  shell_tables(a);
  return a;
}

void shellt_direction_1(int32_t v, double* frame, const double* coord, const int32_t* shellt_node) {
  const int32_t* n = shellt_node + 3 * int64_t{v - 1};
  const double* x1 = coord + 3 * int64_t{n[0] - 1};
  const double* x2 = coord + 3 * int64_t{n[1] - 1};
  const double* x3 = coord + 3 * int64_t{n[2] - 1};
  double b[3];
  for (int c = 0; c < 3; ++c) {
    frame[c] = x2[c] - x1[c];
    b[c] = x3[c] - x1[c];
  }
  normalize3(frame);
  cross3(frame, b, frame + 6);
  normalize3(frame + 6);
  cross3(frame + 6, frame, frame + 3);
}

void shellt_velgrad(const ShellArrays& a, double dt) {
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    double* r = a.rmat + 9 * e;
    shellt_direction_1(static_cast<int32_t>(e + 1), r, a.coord, a.node);
    // The strains of the step halfway through it, in the element's frame
    // there (see shellq_velgrad).
    double xg[9], rm[9];
    int32_t local[3] = {1, 2, 3};
    for (int k = 0; k < 3; ++k) {
      const int64_t n = a.node[3 * e + k] - 1;
      for (int c = 0; c < 3; ++c) xg[3 * k + c] = a.coord[3 * n + c] - 0.5 * dt * a.velo[3 * n + c];
    }
    shellt_direction_1(1, rm, xg, local);
    double x[3][3], u[3][3], xm[3][3];
    for (int k = 0; k < 3; ++k) {
      const int64_t n = a.node[3 * e + k] - 1;
      to_local(r, a.coord + 3 * n, x[k]);
      to_local(rm, xg + 3 * k, xm[k]);
      to_local(rm, a.velo + 3 * n, u[k]);
    }
    double J[9], Ji[9], det = 0.0, ux[3], ue[3], Jm[9], Jmi[9], detm = 0.0;
    for (int c = 0; c < 3; ++c) {
      J[c] = x[0][c] - x[2][c];
      J[3 + c] = x[1][c] - x[2][c];
      Jm[c] = xm[0][c] - xm[2][c];
      Jm[3 + c] = xm[1][c] - xm[2][c];
      ux[c] = u[0][c] - u[2][c];
      ue[c] = u[1][c] - u[2][c];
    }
    cross3(J, J + 3, J + 6);
    normalize3(J + 6);
    inv_3x3(J, Ji, det);
    cross3(Jm, Jm + 3, Jm + 6);
    normalize3(Jm + 6);
    inv_3x3(Jm, Jmi, detm);
    // A triangle collapsed halfway takes the present configuration.
    if (!(detm > 0.0)) {
      std::copy_n(Ji, 9, Jmi);
      for (int k = 0; k < 3; ++k) to_local(r, a.velo + 3 * (int64_t{a.node[3 * e + k]} - 1), u[k]);
      for (int c = 0; c < 3; ++c) {
        ux[c] = u[0][c] - u[2][c];
        ue[c] = u[1][c] - u[2][c];
      }
    }
    double* dxi = a.dxi_dx + 9 * e;
    double* L = a.lmat + 3 * e;
    if (!(det > 0.0)) {
      erode_element(static_cast<int32_t>(e + 1), 91, 5);
      std::fill_n(dxi, 9, 0.0);
      std::fill_n(L, 3, 0.0);
      continue;
    }
    std::copy_n(Ji, 9, dxi);
    for (int m = 0; m < 3; ++m) share_layer_thickness(a.thick, 15 * e + m, 3);
    for (int p = 0; p < 15; ++p) a.volume[15 * e + p] = det / 3.0 * a.thick[15 * e + p];
    // Lobatto positions from each layer's thickness, centred on the mid-surface.
    for (int m = 0; m < 3; ++m) {
      double tau[5], total = 0.0;
      for (int k = 0; k < 5; ++k) {
        tau[k] = a.thick[15 * e + 3 * k + m] / kLobatto[k];
        total += a.thick[15 * e + 3 * k + m];
      }
      double z[5];
      z[0] = 0.0;
      z[1] = (tau[0] + tau[1]) * kHalfOuter;
      z[2] = z[1] + (tau[1] + tau[2]) * kHalfInner;
      z[3] = z[2] + (tau[2] + tau[3]) * kHalfInner;
      z[4] = z[3] + (tau[3] + tau[4]) * kHalfOuter;
      for (int k = 0; k < 5; ++k)
        a.zpos[15 * e + 3 * k + m] = z[4] > 0.0 ? (z[k] / z[4] - 0.5) * total : z[k] - 0.5 * z[4];
    }
    // Of the in-plane velocity gradient G(p, q) = ux[p] Jmi(0, q) + ue[p] Jmi(1, q)
    // the membrane reads the stretching rates and the sum of the shear rates.
    const auto g = [&](int p, int q) { return ux[p] * Jmi[3 * q] + ue[p] * Jmi[1 + 3 * q]; };
    L[0] = g(0, 0);
    L[1] = g(1, 1);
    L[2] = g(0, 1) + g(1, 0);
  }
}

void shellt_membrane_strain(const ShellArrays& a, double dt) {
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    const PlaneStress ps = plane_stress(material_row(a, a.pid[e]));
    const double* L = a.lmat + 3 * e;
    for (int64_t p = 15 * e; p < 15 * e + 15; ++p) membrane_point_increment(a, p, L[0], L[1], L[2], ps, dt);
  }
}

void shellt_bending_reference(const ShellArrays& a) {
  if (a.count <= 0) return;
  if (double* hist = seg::optional(ip_shellt_ang_prev, kAngleWords * int64_t{a.count}); hist != nullptr)
    mark_folds(a, hist);
  double* table = node_table(a, true);
  if (table == nullptr) return;
  node_normals(a, table, iglobal(w::node_count));
  find_neighbours(a);
  fit_store_setup(a);
  double* psi = edge_rotations();
  Tri t;
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    tri_of(a, e, t);
    if (!(t.area > 0.0)) continue;
    double* h = psi + kAngleWords * e;
    EdgeBend g[3];
    bool fitted[3];
    edge_rotations_of(a, table, e, t, g, fitted, false);
    for (int j = 0; j < 3; ++j) {
      h[j] = fold_edge(h, j) ? 0.0 : g[j].psi;
      h[kFitWord + j] = fitted[j] ? 1.0 : 0.0;
    }
    for (int c = 0; c < 9; ++c) h[kMapWord + c] = c % 4 == 0 ? 1.0 : 0.0;
  }
}

void shellt_bending_strain(const ShellArrays& a) {
  double* table = node_table(a, true);
  if (table == nullptr) return;
  node_normals(a, table, iglobal(w::node_count));
  find_neighbours(a);
  fit_store_begin(a);
  double* psi = edge_rotations();
  Tri t;
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    tri_of(a, e, t);
    if (!(t.area > 0.0)) continue;
    const PlaneStress ps = plane_stress(material_row(a, a.pid[e]));
    double dk[3] = {0.0, 0.0, 0.0};
    EdgeBend edges[3];
    bool fitted[3];
    double* h = psi + kAngleWords * e;
    edge_rotations_of(a, table, e, t, edges, fitted, true);
    bool fixed[3];
    for (int j = 0; j < 3; ++j) {
      const EdgeBend& g = edges[j];
      fixed[j] = fitted[j] || fold_edge(h, j);
      if (!(g.len > 0.0)) continue;
      double T[3];
      normal_weights(g.n, a.rmat + 9 * e, T);
      if (fold_edge(h, j)) {
        // On a fold the rotation about the edge is half the change of the
        // hinge angle (from the edge angle pass of the step), towards the
        // other shells: the rotation from the element's normal to the
        // bisector of the fold.
        const double d = a.dang != nullptr ? -a.dang[3 * e + j] : 0.0;
        for (int c = 0; c < 3; ++c) dk[c] += g.len / t.area * d * T[c];
        continue;
      }
      // A shell that leaves (or joins) a node's ring changes the node's
      // normal at once: the edge's rotation starts afresh from there.
      bool ring_changed = false;
      for (const int64_t n : {t.r[j], t.r[(j + 1) % 3]}) {
        const double* w = table + kNodeWords * n;
        if (w[12] > 0.0 && std::fabs(w[3] - w[12]) > 0.25 * w[12]) ring_changed = true;
      }
      // So does an edge whose rotation changes from fitted to the nodes'
      // normals or back (a neighbour eroded).
      if ((h[kFitWord + j] != 0.0) != fitted[j]) ring_changed = true;
      h[kFitWord + j] = fitted[j] ? 1.0 : 0.0;
      double d = ring_changed ? 0.0 : g.psi - h[j];
      if (d > kPi) d -= 2.0 * kPi;
      if (d < -kPi) d += 2.0 * kPi;
      h[j] = g.psi;
      for (int c = 0; c < 3; ++c) dk[c] += g.len / t.area * d * T[c];
    }
    double* M = h + kMapWord;
    curvature_map(t, edges, fixed, a.rmat + 9 * e, table, M);
    const double k[3] = {M[0] * dk[0] + M[1] * dk[1] + M[2] * dk[2], M[3] * dk[0] + M[4] * dk[1] + M[5] * dk[2],
                         M[6] * dk[0] + M[7] * dk[1] + M[8] * dk[2]};
    for (int64_t p = 15 * e; p < 15 * e + 15; ++p) {
      const double z = a.zpos[p];
      const double add[3] = {z * k[0], z * k[1], z * k[2]};
      bending_point_increment(a, p, add, ps);
    }
  }
  fit_store_end(a);
}

void shellt_membrane_forces(const ShellArrays& a, double* node_force) {
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    double N[6] = {};
    for (int64_t p = 15 * e; p < 15 * e + 15; ++p)
      for (int c = 0; c < 6; ++c) N[c] += a.volume[p] * a.stress[6 * p + c];
    // Rows of the symmetric resultant: xx xy zx / xy yy yz / zx yz zz.
    const double S[9] = {N[0], N[3], N[5], N[3], N[1], N[4], N[5], N[4], N[2]};
    const double* Ji = a.dxi_dx + 9 * e;
    double f[3][3];
    for (int c = 0; c < 3; ++c) {
      f[0][c] = S[3 * c] * Ji[0] + S[3 * c + 1] * Ji[3] + S[3 * c + 2] * Ji[6];
      f[1][c] = S[3 * c] * Ji[1] + S[3 * c + 1] * Ji[4] + S[3 * c + 2] * Ji[7];
      f[2][c] = -(f[0][c] + f[1][c]);
    }
    const double* r = a.rmat + 9 * e;
    for (int k = 0; k < 3; ++k) {
      const int64_t n = a.node[3 * e + k] - 1;
      for (int c = 0; c < 3; ++c)
        node_force[3 * n + c] -= 0.5 * (f[k][0] * r[c] + f[k][1] * r[3 + c] + f[k][2] * r[6 + c]);
    }
  }
}

void shellt_bending_moments(const ShellArrays& a) {
  if (a.mbend == nullptr) return;
  double* table = node_table(a);
  if (table == nullptr) return;
  const double* psi = edge_rotations();
  Tri t;
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    tri_of(a, e, t);
    if (!(t.area > 0.0)) continue;
    // The moment resultant, with the point weight of the bending energy.
    double m[3] = {0.0, 0.0, 0.0};
    for (int64_t p = 15 * e; p < 15 * e + 15; ++p) {
      const double* sg = a.stress + 6 * p;
      const double w = shellt_bending_energy_weight * a.volume[p] * a.zpos[p];
      m[0] += w * sg[0];
      m[1] += w * sg[1];
      m[2] += w * sg[3];
    }
    // The moment conjugate to the raw curvature: the transpose of the map
    // the strain pass of this step used.
    const double* M = psi + kAngleWords * e + kMapWord;
    const double mr[3] = {M[0] * m[0] + M[3] * m[1] + M[6] * m[2], M[1] * m[0] + M[4] * m[1] + M[7] * m[2],
                          M[2] * m[0] + M[5] * m[1] + M[8] * m[2]};
    const double* h = psi + kAngleWords * e;
    for (int j = 0; j < 3; ++j) {
      const EdgeBend g = edge_bend(t, j, table);
      double T[3];
      normal_weights(g.n, a.rmat + 9 * e, T);
      a.mbend[3 * e + j] = g.len > 0.0 ? g.len / t.area * (mr[0] * T[0] + mr[1] * T[1] + mr[2] * T[2]) : 0.0;
      // The shells on a fold share their moments through the edge, each fed
      // work-conjugate to its increment of the edge angle pass (the rotation
      // here is minus that).
      if (fold_edge(h, j)) feed_edge_moment(a, 3 * e + j, -a.mbend[3 * e + j]);
    }
  }
}

void shellt_bending_forces(const ShellArrays& a, double* node_force) {
  if (a.mbend == nullptr) return;
  double* table = node_table(a);
  if (table == nullptr) return;
  const int64_t nodes = iglobal(w::node_count);
  // Moment vectors: the moment of an edge over its two nodes, each half of it
  // along the edge's outward normal (in the node's sense), per unit of the
  // node's area sum.
  const int64_t rows = table_rows(nodes);
  for (int64_t n = 0; n < rows; ++n)
    for (int c : {4, 5, 6, 11}) table[kNodeWords * n + c] = 0.0;
  Tri t;
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    tri_of(a, e, t);
    if (!(t.area > 0.0)) continue;
    const double* h = edge_rotations() + kAngleWords * e;
    for (int j = 0; j < 3; ++j) {
      if (h[kFitWord + j] != 0.0 || fold_edge(h, j)) continue;
      const EdgeBend g = edge_bend(t, j, table);
      const double M = a.mbend[3 * e + j];
      for (const int64_t n : {t.r[j], t.r[(j + 1) % 3]}) {
        double* w = table + kNodeWords * n;
        if (w[7] != 0.0 || !(w[3] > 0.0)) continue;
        const double s = 0.5 * M * sense(t.e3, w) / w[3];
        for (int c = 0; c < 3; ++c) w[4 + c] += s * g.n[c];
      }
    }
  }
  if (const int32_t* symm = symmetry_codes(nodes); symm != nullptr)
    for (int64_t n = 0; n < rows; ++n) {
      const int32_t code = symm[row_node(n, nodes)];
      if (code > 0 && code < 8)
        for (int c = 0; c < 3; ++c)
          if (active_symm_plane[code][c] != 0) table[kNodeWords * n + 4 + c] = 0.0;
    }
  // On a free boundary the part along the chord acts through the chord's
  // tilt: word 11 keeps that moment over the chord's length.
  for (int64_t n = 0; n < rows; ++n) {
    double* w = table + kNodeWords * n;
    double ch[3], len;
    if (w[7] != 0.0 || !boundary_chord(w, ch, len)) continue;
    const double d = dot3(w + 4, ch);
    for (int c = 0; c < 3; ++c) w[4 + c] -= d * ch[c];
    w[11] = w[3] * d / len;
  }
  // The strain pass's fits, where they still hold.
  const FitStore& store = g_fit_store;
  const bool kept = fit_store_holds(a);
  // Each element's slope enters its own edges' rotations (negatively) and
  // its nodes' normals (by its area share); Q is the vector its slope change
  // does work with, and a normal motion w_k of node k changes the slope by
  // w_k grad N_k, with grad N_k = e3 x (x_{k+2} - x_{k+1}) / (2 A).
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    tri_of(a, e, t);
    if (!(t.area > 0.0)) continue;
    double Q[3] = {0.0, 0.0, 0.0};
    const double* h = edge_rotations() + kAngleWords * e;
    for (int j = 0; j < 3; ++j) {
      const double* w = table + kNodeWords * t.r[j];
      const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      if (w[7] == 0.0) {
        const double s = sense(t.e3, w);
        for (int c = 0; c < 3; ++c) Q[c] += s * t.area * w[4 + c];
        // The chord's tilt: this element's share of the step from the node
        // before to the node after, along the node's normal.
        if (w[11] != 0.0) {
          const double l = std::sqrt(dot3(w, w));
          const double f = l > 0.0 ? s * w[11] / l : 0.0;
          for (int c = 0; c < 3; ++c) {
            node_force[3 * t.n[j1] + c] -= f * w[c];
            node_force[3 * t.n[j2] + c] += f * w[c];
          }
        }
      }
      double n[3], d[3];
      for (int c = 0; c < 3; ++c) d[c] = t.x[3 * j1 + c] - t.x[3 * j + c];
      cross3(d, t.e3, n);  // outward normal times the edge length
      // On a fold the element's rotation carries the moments that the
      // shells on the edge share; elsewhere its own.
      const double M = fold_edge(h, j) ? -hinge_moment(a, 3 * e + j, -a.mbend[3 * e + j]) : a.mbend[3 * e + j];
      const double l = std::sqrt(dot3(d, d));
      if (l > 0.0)
        for (int c = 0; c < 3; ++c) Q[c] -= M * n[c] / l;
    }
    for (int k = 0; k < 3; ++k) {
      const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
      const double d[3] = {t.x[3 * k2] - t.x[3 * k1], t.x[3 * k2 + 1] - t.x[3 * k1 + 1], t.x[3 * k2 + 2] - t.x[3 * k1 + 2]};
      double g[3];
      cross3(t.e3, d, g);
      const double f = dot3(Q, g) / (2.0 * t.area);
      for (int c = 0; c < 3; ++c) node_force[3 * t.n[k] + c] -= f * t.e3[c];
    }
    // A fitted rotation, atan(s), moves with the heights of its patch's nodes
    // along the element's normal by the fit's weights over 1 + s^2.
    if (h[kFitWord] == 0.0 && h[kFitWord + 1] == 0.0 && h[kFitWord + 2] == 0.0) continue;
    if (kept && store.ok[e] != 0) {
      for (int j = 0; j < 3; ++j) {
        const int32_t at = store.at[3 * e + j];
        if (h[kFitWord + j] == 0.0 || at < 0) continue;
        const double sj = store.s[3 * e + j];
        const double M = a.mbend[3 * e + j] / (1.0 + sj * sj);
        const int32_t* pn = store.node.data() + at;
        const double* pw = store.w.data() + at;
        for (int k = 0; k < store.len[3 * e + j]; ++k)
          for (int c = 0; c < 3; ++c) node_force[3 * int64_t{pn[k]} + c] -= M * pw[k] * t.e3[c];
      }
      continue;
    }
    Patch P[3];
    double s[3];
    bool fitted[3];
    element_fits(a, table, e, t, P, s, fitted);
    for (int j = 0; j < 3; ++j) {
      if (h[kFitWord + j] == 0.0 || !fitted[j]) continue;
      const double M = a.mbend[3 * e + j] / (1.0 + s[j] * s[j]);
      for (int k = 0; k < P[j].count; ++k)
        for (int c = 0; c < 3; ++c) node_force[3 * P[j].node[k] + c] -= M * P[j].w[k] * t.e3[c];
    }
  }
}

void compute_time_step_size_shellt(const ShellArrays& a, double& dt_min, int32_t& elem_min, int32_t& family_min) {
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    const int32_t part = a.pid[e];
    const double* row = material_row(a, part);
    const double c = membrane_wave_speed(row);
    if (!(c > 0.0)) continue;
    double t = 0.0;
    for (int m = 0; m < 3; ++m) {
      double s = 0.0;
      for (int k = 0; k < 5; ++k) s += a.thick[15 * e + 3 * k + m];
      t = std::max(t, s);
    }
    double x[9], lmax = 0.0;
    node_positions(a, e, x);
    for (int j = 0; j < 3; ++j) {
      const int j1 = (j + 1) % 3;
      const double d[3] = {x[3 * j1] - x[3 * j], x[3 * j1 + 1] - x[3 * j + 1], x[3 * j1 + 2] - x[3 * j + 2]};
      lmax = std::max(lmax, std::sqrt(dot3(d, d)));
    }
    // The smallest height, times sqrt(8/9): the constant-strain triangle with
    // lumped mass is stable up to that fraction of height over wave speed.
    const double height = lmax > 0.0 ? 2.0 * face_area(a, e) / lmax : 0.0;
    const double h = 0.9428090415820634 * height;
    if (!(h > 0.0)) continue;
    double dte = 1.0 / std::sqrt((c / h) * (c / h) + (c * t / (h * h)) * (c * t / (h * h)));
    if (a.stiffness != nullptr) {
      const double s3 = a.stiffness[6 * e + 2], s4 = a.stiffness[6 * e + 3];
      if (s3 > 0.0) {
        const double z = (1.0 - s4) * s3 / height;
        dte *= std::sqrt(z * z + 1.0) - z;
      }
    }
    shell_step_bookkeeping(a, e, 91, dte, dt_min, elem_min, family_min);
  }
}
