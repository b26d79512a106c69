/*
 * Measures the angles at which shells meet along shared edges, keeps the end points and radii of
 * shell edge cylinders, and stiffens joints where a shell edge is tied to element faces. The angle
 * pass walks the shell list of each edge, averages the angles between normals and stores the
 * result, with an increment when flag is 0; the tied-edge pass records reference angles when flag
 * is 1 and otherwise adds forces. Both keep their angles in the same segments, one value per shell
 * and local edge. Edges, nodes and list positions count from 1, while local edges and indices
 * within a kind start at 0.
 */
#include "solver/elements/shell_edge.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "solver/step/compute_segments.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/elements/shell_kernels.h"
#include "solver/elements/shellq.h"
#include "solver/elements/shellt.h"

namespace {

using namespace shell;

constexpr double kPi = 3.14159265358979323846;

// One live shell on an edge.
struct Entry {
  int kind;       // 1: 3-node, 2: 4-node
  int64_t index;  // from 0 within its kind
  int local;      // local edge from 0
  // Sign of the edge number stored by the shell: two shells with equal signs run along the edge
  // the same way, so their normals face opposite sides.
  int sign;
  int32_t face;
  bool rigid;
};

// Segment pointers gathered once per angle pass. In the two-element arrays, place 0 is for 3-node
// and place 1 for 4-node shells, that is kind - 1.
struct Kinds {
  ShellArrays t, q;
  double* ang[2];
  // Last angle against each of the first four live shells on the edge, used to follow an angle
  // past half a turn.
  double* prev[2];
  // Change of the angle in this step, written only when flag is 0.
  double* dang[2];
  const int32_t* shell_pid;
  const int32_t* to_t;
  const int32_t* to_q;
  const int32_t* shell_face;
  const int32_t* edge1;
  const int32_t* edge2;
  const int32_t* edge3;
  // Null unless a symmetry plane is switched on.
  const int32_t* symm;
};

inline const ShellArrays& arrays(const Kinds& k, int kind) { return kind == 1 ? k.t : k.q; }
inline int edges_of(int kind) { return kind == 1 ? 3 : 4; }
// Place of one shell edge in the per-edge arrays: local edge 2 of the 4-node shell with index 5 is
// 4 * 5 + 2 = 22, and its four hinge values start at 88.
inline int64_t slot(const Entry& r) { return edges_of(r.kind) * r.index + r.local; }

// The hinge angles kept for the edge against the shells of list positions 1
// to 4 (four values).
inline double* hinge_prev(const Kinds& k, const Entry& r) {
  if (r.kind == 1) return k.prev[0] + shellt_angle_words * r.index + shellt_hinge_word + 4 * r.local;
  return k.prev[1] + 4 * slot(r);
}
// Whether the shell bends by its hinge angle at this edge: every 4-node
// shell, a 3-node shell on a fold (elsewhere it bends through its nodes'
// normals).
inline bool hinged(const Kinds& k, const Entry& r) {
  return r.kind == 2 || k.prev[0][shellt_angle_words * r.index + shellt_fold_word + r.local] != 0.0;
}

// Normal e3 of a listed shell with its part along m removed, normalized.
void in_plane_normal(const Kinds& k, const Entry& r, const double* m, double s, double* x) {
  const double* e3 = arrays(k, r.kind).rmat + 9 * r.index + 6;
  const double d = dot3(e3, m);
  for (int c = 0; c < 3; ++c) x[c] = s * (e3[c] - d * m[c]);
  normalize3(x);
}

// Angle from x to y (unit vectors), negative when (x cross y).m s < 0. From
// the sine and the cosine together: the cosine alone, near 1 where shells
// meet nearly flat, fixes the angle only to the square root of its rounding
// (1.5e-8 rad), and that noise, taken as a rotation every step, bends the
// shells on every edge.
double signed_angle(const double* x, const double* y, const double* m, double s) {
  double xy[3];
  cross3(x, y, xy);
  double a = std::atan2(std::sqrt(dot3(xy, xy)), std::clamp(dot3(x, y), -1.0, 1.0));
  if (dot3(xy, m) * s < 0.0) a = -a;
  return a;
}

// Corrects by one turn at most, so the input must lie within three half turns of zero to end up
// between -kPi and kPi.
inline double wrap(double a) {
  if (a < -kPi) a += 2 * kPi;
  if (a > kPi) a -= 2 * kPi;
  return a;
}

// Record of the shell at entry p of the edge list of edge g; false when the
// entry is not a live shell on that edge.
bool entry_of(const Kinds& k, int32_t g, int32_t p, Entry& r) {
  const int32_t el = k.edge3[2 * int64_t{p - 1}], fam = k.edge3[2 * int64_t{p - 1} + 1];
  if (fam != 100 || el < 1 || el > iglobal(w::shell_count)) return false;
  r = Entry{};
  const int32_t it = k.to_t != nullptr ? k.to_t[el - 1] : 0;
  r.kind = it > 0 ? 1 : 2;
  r.index = (it > 0 ? it : (k.to_q != nullptr ? k.to_q[el - 1] : 0)) - 1;
  const ShellArrays& a = arrays(k, r.kind);
  if (r.index < 0 || r.index >= a.count || a.fail[r.index] == 1 || a.edge == nullptr) return false;
  r.local = -1;
  for (int j = 0; j < edges_of(r.kind); ++j) {
    // Edge numbers are stored with a sign, so both g and -g identify the edge.
    const int32_t en = a.edge[edges_of(r.kind) * r.index + j];
    if (en == g || en == -g) {
      r.local = j;
      r.sign = en > 0 ? 1 : -1;
      break;
    }
  }
  if (r.local < 0) return false;
  r.face = k.shell_face != nullptr ? k.shell_face[el - 1] : 0;
  seg::Materials m;
  m.part_matid = a.part_matid;
  m.mat_type = a.mat_type;
  r.rigid = seg::part_type(m, k.shell_pid[el - 1]) == 4;
  return true;
}

// Calls f(position, record) for the live shells on edge g in list order; the
// records are rebuilt on every walk, so the per-step pass keeps no list.
template <class F>
void each_live(const Kinds& k, int32_t g, F&& f) {
  // Only live shells advance q. Nested walks over one edge therefore give a shell the same
  // position, which the angle pass relies on to leave a shell out of its own average.
  size_t q = 0;
  Entry r{};
  for (int32_t p = k.edge2[g - 1]; p < k.edge2[g]; ++p)
    if (entry_of(k, g, p, r)) f(q++, r);
}

}  // namespace

// With flag 1 the shell directions are formed first, because the angles are taken from the normals
// in rmat; other flags use rmat as it stands.
void shell_angle(int32_t flag) {
  if (iglobal(w::shell_count) <= 0) return;
  if (flag == 1) {
    const ShellArrays t = shellt_arrays(), q = shellq_arrays();
    for (int32_t v = 1; v <= t.count; ++v) shellt_direction_1(v, t.rmat + 9 * int64_t{v - 1}, t.coord, t.node);
    for (int32_t v = 1; v <= q.count; ++v) shellq_direction_1(v, q.rmat + 9 * int64_t{v - 1}, q.coord, q.node);
    if (t.count > 0) shellt_bending_reference(t);
  }
  shell_angle_1(flag, 1, iglobal(w::edge_count));
}

// Treats edges first to last inclusive, clipped to the existing ones, so a caller can handle part
// of the mesh. The inner walks only read normals, so the result does not depend on the order of
// the shells.
void shell_angle_1(int32_t flag, int32_t first, int32_t last) {
  const int32_t ne = iglobal(w::edge_count);
  if (ne <= 0 || last < first) return;
  Kinds k{};
  k.t = shellt_arrays();
  k.q = shellq_arrays();
  const int64_t nt = k.t.count, nq = k.q.count;
  k.ang[0] = seg::optional(ip_shellt_ang, 3 * nt);
  k.ang[1] = seg::optional(ip_shellq_ang, 4 * nq);
  k.prev[0] = seg::optional(ip_shellt_ang_prev, shellt_angle_words * nt);
  k.prev[1] = seg::optional(ip_shellq_ang_prev, 16 * nq);
  k.dang[0] = seg::optional(ip_shellt_dang, 3 * nt);
  k.dang[1] = seg::optional(ip_shellq_dang, 4 * nq);
  // A kind without shells may lack its segments, but a kind that has shells needs all three.
  for (int i = 0; i < 2; ++i)
    if ((i == 0 ? nt : nq) > 0 && (k.ang[i] == nullptr || k.prev[i] == nullptr || k.dang[i] == nullptr)) return;
  k.shell_pid = seg::need(ip_shell_pid, iglobal(w::shell_count));
  k.to_t = seg::optional(ip_shell_to_shellt, iglobal(w::shell_count));
  k.to_q = seg::optional(ip_shell_to_shellq, iglobal(w::shell_count));
  k.shell_face = seg::optional(ip_shell_face, iglobal(w::shell_count));
  k.edge1 = seg::optional(ip_edge_1, 6 * int64_t{ne});
  k.edge2 = seg::optional(ip_edge_2, int64_t{ne} + 1);
  if (k.edge1 == nullptr || k.edge2 == nullptr) return;
  // edge2 holds starts counted from 1, with one extra entry past the end: a last value of 9 means
  // 8 pairs, hence 16 numbers.
  k.edge3 = seg::optional(ip_edge_3, 2 * int64_t{k.edge2[ne] - 1});
  if (k.edge3 == nullptr) return;
  const double* coord = seg::need(ip_node_coord, 3 * int64_t{iglobal(w::node_count)});
  const bool symmetry = iglobal(w::symmetry_plane_x) + iglobal(w::symmetry_plane_y) + iglobal(w::symmetry_plane_z) != 0;
  k.symm = symmetry ? seg::optional(ip_symm_plane_node, iglobal(w::node_count)) : nullptr;

  double* measured = seg::optional(ip_edge_mbend, 3 * int64_t{ne});
  for (int32_t g = std::max(first, 1); g <= std::min(last, ne); ++g) {
    const int32_t na = k.edge1[6 * int64_t{g - 1}], nb = k.edge1[6 * int64_t{g - 1} + 1];
    double M[3];
    for (int c = 0; c < 3; ++c) M[c] = coord[3 * int64_t{nb - 1} + c] - coord[3 * int64_t{na - 1} + c];
    normalize3(M);
    size_t Q = 0;
    int R = 0;
    Entry first_live{};
    // Counting comes in a walk of its own, because the choice of partners and the divisor below
    // depend on the totals for the whole edge.
    each_live(k, g, [&](size_t q, const Entry& r) {
      if (q == 0) first_live = r;
      ++Q;
      if (r.rigid) ++R;
    });
    // The third value per edge says whether an angle is measured there: 1 with two or more live
    // shells, or below for a 4-node shell on a symmetry plane, else 0.
    if (measured != nullptr) measured[3 * int64_t{g - 1} + 2] = Q >= 2 ? 1.0 : 0.0;
    if (Q == 0) continue;
    if (Q == 1) {
      const Entry& r = first_live;
      // The 3-node shells bend through their nodes' normals, not by edge; a
      // fold that has lost its other shells is a free edge.
      if (r.kind == 1) {
        if (flag == 0 && hinged(k, r)) k.dang[0][slot(r)] = 0.0;
        continue;
      }
      const int i = r.kind - 1;
      // A code of 1 to 3 names the axis normal to the symmetry plane that holds the edge; the
      // neighbour is then the shell's own mirror image, made by flipping that component of the
      // normal. A shell that crosses the plane squarely gives the angle 0.
      const int code = k.symm != nullptr ? edge_symm(k.symm[na - 1], k.symm[nb - 1]) : 0;
      if (code >= 1 && code <= 3) {
        if (measured != nullptr) measured[3 * int64_t{g - 1} + 2] = 1.0;
        const double* e3 = arrays(k, r.kind).rmat + 9 * r.index + 6;
        double X[3], Y[3], xy[3];
        for (int c = 0; c < 3; ++c) X[c] = Y[c] = r.sign * e3[c];
        Y[code - 1] = -Y[code - 1];
        cross3(X, Y, xy);
        double a = std::atan2(std::sqrt(dot3(xy, xy)), std::clamp(dot3(X, Y), -1.0, 1.0));
        if (dot3(xy, M) < 0.0) a = -a;
        const double theta = r.sign * a;
        // The mirror image takes the other half of the change: from 0.10 to 0.14 the shell gets
        // 0.02. The old angle must be read before the next line replaces it.
        if (flag == 0) k.dang[i][slot(r)] = (theta - k.ang[i][slot(r)]) * 0.5;
        k.ang[i][slot(r)] = theta;
      } else if (flag == 0) {
        k.dang[i][slot(r)] = 0.0;
      }
      continue;
    }
    // Both shells of an edge apply the mean of their moments (the shared edge
    // moments of the force pass), so the rotations need no pull towards equal
    // moments: such a pull does work that no energy books.
    each_live(k, g, [&](size_t j, const Entry& rj) {
      if (rj.rigid || !hinged(k, rj)) return;
      const int i = rj.kind - 1;
      const int64_t sj = slot(rj);
      double* prev = hinge_prev(k, rj);
      const double phi = k.ang[i][sj];
      double X[3];
      in_plane_normal(k, rj, M, 1.0, X);
      double sum = 0.0;
      each_live(k, g, [&](size_t q, const Entry& rk) {
        // Once a rigid shell is on the edge, only rigid ones serve as partners, and the divisor
        // below becomes R instead of Q - 1.
        if (q == j || (R > 0 && !rk.rigid)) return;
        double Y[3];
        // Shells that run along the edge in opposite directions have normals on the same side:
        // signs 1 and -1 give the factor 1, while equal signs give -1 and turn the partner's
        // normal over.
        in_plane_normal(k, rk, M, -double(rk.sign) * rj.sign, Y);
        double a = signed_angle(X, Y, M, rj.sign);
        if (q < 4) {
          if (flag == 0) {
            // Keeps the angle continuous through half a turn: after 3.10, a measured -3.12 becomes
            // about 3.163 instead of jumping back by a full turn. Live shells beyond the fourth
            // have no stored value and skip this.
            if (a - prev[q] < -kPi) a += 2 * kPi;
            if (a - prev[q] > kPi) a -= 2 * kPi;
          }
          prev[q] = a;
        }
        sum += a;
      });
      double theta = sum / (R > 0 ? R : double(Q - 1));
      if (theta < -kPi) theta += 2 * kPi;
      // wrap takes out the full turn that the line above may have added: with phi = -3.13 and a
      // mean of -3.15, theta becomes 3.133 but d is still -0.02.
      double d = wrap(theta - phi);
      // Between deformable shells each takes half of the change; against a rigid partner the
      // deformable shell takes all of it.
      if (R == 0) d *= 0.5;
      if (flag == 0) k.dang[i][sj] = d;
      k.ang[i][sj] = theta;
    });
  }
}

namespace {

// Writes eight values per shell edge: two end points and two radii. The 3-node shells come first
// with 24 values each, then the 4-node shells with 32. Eroded shells are written too, so a
// cylinder's place follows from kind, index and local edge alone: index 2, edge 1 of the 3-node
// shells starts at 8 * 7 = 56.
void edge_cylinders(bool radii) {
  const int64_t nt = iglobal(w::shellt_count), nq = iglobal(w::shellq_count);
  double* cyl = seg::optional(ip_shell_edge_cyl, 24 * nt + 32 * nq);
  if (cyl == nullptr) return;
  const double* coord = seg::need(ip_node_coord, 3 * int64_t{iglobal(w::node_count)});
  const double* rdata = radii ? seg::optional(ip_part_rdata, 1000 * int64_t{iglobal(w::part_count)}) : nullptr;
  for (int kind = 0; kind < 2; ++kind) {
    const int m = kind == 0 ? 3 : 4;
    const int64_t n = kind == 0 ? nt : nq;
    if (n == 0) continue;
    const int32_t* node = seg::need(kind == 0 ? ip_shellt_node : ip_shellq_node, m * n);
    const int32_t* pid = seg::need(kind == 0 ? ip_shellt_pid : ip_shellq_pid, n);
    for (int64_t e = 0; e < n; ++e)
      for (int j = 0; j < m; ++j, cyl += 8) {
        const int64_t a = node[m * e + j] - 1, b = node[m * e + (j + 1) % m] - 1;
        for (int c = 0; c < 3; ++c) {
          cyl[c] = coord[3 * a + c];
          cyl[3 + c] = coord[3 * b + c];
        }
        // Updates leave the radii alone, so the initial call has to come first. The radius is half
        // the part value that shell_merge_bending_1 reads as th.
        if (radii) cyl[6] = cyl[7] = rdata != nullptr ? 0.5 * rdata[1000 * int64_t{pid[e] - 1} + 1] : 0.0;
      }
  }
}

}  // namespace

void init_shell_edge_cylinders() { edge_cylinders(true); }
void update_shell_edge_cylinders() { edge_cylinders(false); }

// Gives the face nodes weights that sum to zero and have a first moment of -1 along direction, so
// a force spread with them acts as a pure couple. Distances 1, 1, -1, -1 give the weights -0.25,
// -0.25, 0.25, 0.25. An empty node list leaves weights unwritten.
void shell_merge_bending_sfun(const double* coord, int32_t node, const double* direction, const int32_t* face_nodes,
                              double* weights, const double* /*spare*/) {
  int n = 0;
  while (n < 16 && face_nodes[n] != 0) ++n;
  if (n == 0) return;
  const double* x0 = coord + 3 * int64_t{node - 1};
  double s[16];
  int n_pos = 0, n_neg = 0;
  double d_pos = 0.0, d_neg = 0.0;
  bool positive[16];
  for (int c = 0; c < n; ++c) {
    const double* x = coord + 3 * int64_t{face_nodes[c] - 1};
    const double d[3] = {x[0] - x0[0], x[1] - x0[1], x[2] - x0[2]};
    s[c] = dot3(d, direction);
    positive[c] = s[c] >= 0.0;
    if (positive[c]) ++n_pos, d_pos += s[c];
    else ++n_neg, d_neg += -s[c];
  }
  // Both groups need a member, so the node with the smallest distance changes sides. Distances 0,
  // 0, 1, 1 give D = 0.5 and the weights 1.5, -0.5, -0.5, -0.5, which still sum to zero.
  if (n_neg == 0) {
    const int c = static_cast<int>(std::min_element(s, s + n) - s);
    positive[c] = false;
    d_pos -= s[c];
    n_pos = n - 1;
    n_neg = 1;
  } else if (n_pos == 0) {
    const int c = static_cast<int>(std::max_element(s, s + n) - s);
    positive[c] = true;
    d_neg -= -s[c];
    n_pos = 1;
    n_neg = n - 1;
    d_pos = 0.0;
  }
  const double f_pos = static_cast<float>(static_cast<double>(n_pos) / n);
  const double f_neg = static_cast<float>(static_cast<double>(n_neg) / n);
  const double D = d_neg * f_pos + d_pos * f_neg;
  // D is zero when, for example, all nodes lie at distance zero; the weights are then zero and no
  // force is spread.
  for (int c = 0; c < n; ++c) weights[c] = D > 0.0 ? (positive[c] ? -f_neg / D : f_pos / D) : 0.0;
}

void shell_merge_bending(int32_t flag) {
  if (iglobal(w::merge_with_shells) == 0) return;
  iglobal(w::topology_changed) = 1;
  shell_merge_bending_1(flag);
}

// Acts on shell edges whose two end nodes are both tied to faces. With flag 1 it stores the
// present angle between shell and faces as reference; otherwise it turns the deviation into forces
// on the shell nodes and on the nodes of the tied faces.
void shell_merge_bending_1(int32_t flag) {
  const int32_t nn = iglobal(w::node_count), shells = iglobal(w::shell_count), faces = iglobal(w::face_count);
  const int32_t edges = iglobal(w::edge_count);
  if (edges <= 0 || shells <= 0) return;
  const int32_t* merge = seg::optional(ip_node_merge_face, nn);
  if (merge == nullptr) return;
  double* coord = seg::need(ip_node_coord, 3 * int64_t{nn});
  double* force = seg::need(ip_node_force, 3 * int64_t{nn});
  const int32_t* edge1 = seg::need(ip_edge_1, 6 * int64_t{edges});
  const int32_t* edge2 = seg::need(ip_edge_2, int64_t{edges} + 1);
  const int32_t* edge3 = seg::optional(ip_edge_3, 1);
  const int32_t* shell_node = seg::need(ip_shell_node, 4 * int64_t{shells});
  const int32_t* shell_face = seg::need(ip_shell_face, shells);
  const int32_t* to_t = seg::optional(ip_shell_to_shellt, shells);
  const int32_t* to_q = seg::optional(ip_shell_to_shellq, shells);
  const int32_t* face1 = seg::need(ip_face_1, 6 * int64_t{faces});
  const int32_t* face4 = seg::optional(ip_face_4, int64_t{faces} + 1);
  const int32_t* face5 = seg::optional(ip_face_5, 1);
  const int64_t face5_count = face5 != nullptr ? db_segment(ip_face_5).count : 0;
  const double* norm = seg::need(ip_face_norm, 3 * int64_t{faces});
  const double* area = seg::need(ip_face_area, faces);
  const ShellArrays t = shellt_arrays(), q = shellq_arrays();
  double* ang_t = t.count > 0 ? seg::need(ip_shellt_ang, 3 * int64_t{t.count}) : nullptr;
  double* ang_q = q.count > 0 ? seg::need(ip_shellq_ang, 4 * int64_t{q.count}) : nullptr;
  auto X = [&](int32_t n) { return coord + 3 * int64_t{n - 1}; };
  // Corner and further nodes of face f, ended by 0.
  auto nodes_of_face = [&](int32_t f, int32_t* list) {
    int n = 0;
    for (int c = 0; c < 4; ++c)
      if (face1[6 * int64_t{f - 1} + c] > 0) list[n++] = face1[6 * int64_t{f - 1} + c];
    if (face4 != nullptr)
      for (int32_t p = face4[f - 1]; p < face4[f] && p <= face5_count && n < 16; ++p)
        if (face5[p - 1] > 0) list[n++] = face5[p - 1];
    for (int c = n; c < 16; ++c) list[c] = 0;
  };
  for (int32_t g = 1; g <= edges; ++g) {
    const int32_t na = edge1[6 * int64_t{g - 1}], nb = edge1[6 * int64_t{g - 1} + 1];
    if (na < 1 || nb < 1 || na > nn || nb > nn) continue;
    const int32_t fa = merge[na - 1], fb = merge[nb - 1];
    if (fa < 1 || fb < 1 || fa > faces || fb > faces) continue;
    const double dab[3] = {X(nb)[0] - X(na)[0], X(nb)[1] - X(na)[1], X(nb)[2] - X(na)[2]};
    const double len = std::sqrt(dot3(dab, dab));
    for (int32_t p = edge2[g - 1]; p < edge2[g]; ++p) {
      const int32_t sh = edge3[2 * int64_t{p - 1}], fam = edge3[2 * int64_t{p - 1} + 1];
      if (fam != 100 || sh < 1 || sh > shells) continue;
      const int32_t it = to_t != nullptr ? to_t[sh - 1] : 0;
      const bool tri = it > 0;
      const int64_t idx = (tri ? it : (to_q != nullptr ? to_q[sh - 1] : 0)) - 1;
      const ShellArrays& a = tri ? t : q;
      if (idx < 0 || idx >= a.count || a.fail[idx] == 1) continue;
      const int nv = tri ? 3 : 4;
      const int32_t* sn = shell_node + 4 * int64_t{sh - 1};
      // Local edge (from 0) from na to nb, or from nb to na; c and d are the
      // nodes beyond it.
      const int32_t k = local_shell_edge(sh, na, nb);
      if (k == 0) continue;
      // A negative k gives na's place with nb just before it: for a 4-node shell -1 means edge 3,
      // from the last node back to the first, and -2 means edge 0.
      const int edge = k > 0 ? k - 1 : (-k - 2 + nv) % nv;
      const int32_t c = sn[(edge + 2) % nv], d = tri ? 0 : sn[(edge + 3) % nv];
      // A shell whose far nodes are tied as well lies on the tied faces: it
      // has no hinge at this edge to stiffen (its height off the faces, the
      // lever of the moment, is nil).
      if (c >= 1 && c <= nn && merge[c - 1] >= 1 && (tri || (d >= 1 && d <= nn && merge[d - 1] >= 1))) continue;
      double G[3];
      for (int i = 0; i < 3; ++i) G[i] = norm[3 * int64_t{fa - 1} + i] + norm[3 * int64_t{fb - 1} + i];
      normalize3(G);
      const double dc[3] = {X(c)[0] - X(nb)[0], X(c)[1] - X(nb)[1], X(c)[2] - X(nb)[2]};
      // Turns the mean face normal towards the shell's far node, so that alpha and the lever w
      // refer to the side on which the shell stands.
      if (dot3(dc, G) < 0.0)
        for (double& v : G) v = -v;
      const int32_t sf = shell_face[sh - 1];
      if (sf < 1 || sf > faces) continue;
      const double* ns = norm + 3 * int64_t{sf - 1};
      const double alpha = std::acos(std::clamp(dot3(ns, G), -1.0, 1.0));
      // The reference shares storage with the angles of shell_angle_1, which leaves this slot
      // alone at an edge with one live shell away from symmetry planes.
      double& ref = tri ? ang_t[3 * idx + edge] : ang_q[4 * idx + edge];
      if (flag == 1) {
        ref = alpha;
        continue;
      }
      const int32_t part = a.pid[idx];
      const double* row = material_row(a, part);
      const double th = a.part_rdata != nullptr ? a.part_rdata[1000 * int64_t{part - 1} + 1] : 0.0;
      const double A = area[sf - 1];
      if (row == nullptr || !(A > 0.0)) continue;
      // The moment grows with the cube of th, so doubling th makes it eight times larger; it is
      // positive when the angle has fallen below its reference.
      const double M = th * th * th * (static_cast<double>(0.1f) * row[1]) * len * len / A * (ref - alpha);
      auto add = [&](int32_t n, double s, const double* v) {
        for (int i = 0; i < 3; ++i) force[3 * int64_t{n - 1} + i] += s * v[i];
      };
      if (tri) {
        const double dw[3] = {X(c)[0] - X(na)[0], X(c)[1] - X(na)[1], X(c)[2] - X(na)[2]};
        const double w = dot3(dw, G);
        // w is the height of the far node over the tied edge along G. Since M is divided by it, a
        // nearly flat shell is skipped, before any force has been added. The negated test also
        // skips a NaN.
        if (!(std::abs(w) > 1e-6 * len)) continue;
        const double U = M / w;
        add(na, -0.5 * U, ns);
        add(nb, -0.5 * U, ns);
        add(c, U, ns);
      } else {
        double dw[3];
        for (int i = 0; i < 3; ++i) dw[i] = 0.5 * (X(c)[i] + X(d)[i]) - X(na)[i];
        const double w = dot3(dw, G);
        if (!(std::abs(w) > 1e-6 * len)) continue;
        // c and d take U each, together M / w as for the triangle, and na and nb take the
        // opposite, so the shell's nodal forces sum to zero.
        const double U = 0.5 * M / w;
        add(na, -U, ns);
        add(nb, -U, ns);
        add(c, U, ns);
        add(d, U, ns);
      }
      // Each tied face takes half of the opposing moment. The weights have a first moment of -1
      // along ns, so the two couples add up to M (ns x G) against M (G x ns) from the shell
      // forces, with arms taken along ns and G.
      const double F[3] = {-0.5 * M * G[0], -0.5 * M * G[1], -0.5 * M * G[2]};
      for (const auto& [tied, face] : {std::pair{na, fa}, std::pair{nb, fb}}) {
        int32_t list[16];
        double wts[16] = {};
        nodes_of_face(face, list);
        shell_merge_bending_sfun(coord, tied, ns, list, wts, nullptr);
        for (int c2 = 0; c2 < 16 && list[c2] != 0; ++c2) add(list[c2], wts[c2], F);
      }
    }
  }
}
