/*
 * Builds for the nodes a motion list (icon1, icon2, rcon2: the nodes and weights a motion is mixed
 * from) and, where element orders differ across an edge or face, a force list (jcon1, jcon2,
 * scon2) tying higher-order nodes to corners. init_augfac_1 counts the room and turns lengths into
 * start positions, alloc_augfac_lists makes the room, and init_augfac_2 fills it, sorts the nodes
 * into dependency levels and frees nodes whose ties cannot be ordered; they must run in that
 * order. init_node_splitting_7 then overwrites weights only, relying on the entry order the second
 * pass left. Nodes and list positions count from 1.
 */
#include "solver/topology/augfac.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/elements/element_shape.h"
#include "solver/elements/prism.h"
#include "solver/topology/node_splitting_faces.h"
#include "solver/report/error.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"

namespace {

constexpr db_slot<'i'> fam_node_slots[10] = DB_FAMILY_SLOTS('i', node);
constexpr int32_t fam_nodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};
// Entries in each per-level pointer list. Such a list needs one entry more than there are levels,
// so the highest level allowed is 9999.
constexpr int32_t max_levels = 10000;

// Nodes that had force ties but were released by init_augfac_2, in ascending order; each call of
// that pass starts the list afresh.
std::vector<int32_t> g_released;

template <char H>
typename db_heap_type<H>::type* room(db_slot<H> s, int64_t n) {
  // A segment that is long enough stays as it is. After a resize the pointer is fetched again
  // because the array may have moved, so pointers taken before a call must not be used after it.
  const auto v = db_segment(s);
  if (v.ptr == nullptr || v.count < n) db_resize(s, 0, n - v.count);
  return db_segment(s).ptr;
}

// Motion-list length of local node k (from 1) of family f.
int32_t class_length(int32_t f, int32_t k) {
  // The lengths match what the second pass writes: an edge node needs itself and both ends (3),
  // plus its partner on a cubic edge (4); a face node takes its whole face (9, 10 or 16) and an
  // interior node its whole element (27, 64 or 40). A length that is too small stops the run
  // there.
  switch (f) {
  case 3: return k >= 5 ? 3 : 1;
  case 4: return k >= 27 ? 27 : k >= 21 ? 9 : k >= 9 ? 3 : 1;
  case 5: return k >= 17 ? 10 : k >= 5 ? 4 : 1;
  case 6: return k >= 57 ? 64 : k >= 33 ? 16 : k >= 9 ? 4 : 1;
  case 8: return k >= 16 ? 9 : k >= 7 ? 3 : 1;
  case 9: return k >= 39 ? 40 : k >= 25 && k <= 36 ? 16 : k == 37 || k == 38 ? 10 : k >= 7 && k <= 24 ? 4 : 1;
  default: return 1;
  }
}

struct Edge {
  // The ends are corner nodes. With high equal to 2 only a lies between them; with 3, a is the
  // node nearer end1 and b the one nearer end2.
  int32_t end1, end2, a, b, high, low;
};
Edge edge(const int32_t* e1, int64_t e) {
  const int32_t* w = e1 + 6 * e;
  return {w[0], w[1], w[2], w[3], w[4], w[5]};
}

// Other nodes of face f (from 0): edge nodes first, then interior nodes.
struct FaceNodes {
  const int32_t* list = nullptr;
  int32_t count = 0;
};
FaceNodes others(const int32_t* f4, const int32_t* f5, int64_t f) {
  if (f4 == nullptr || f5 == nullptr) return {};
  // f4 holds start positions in f5, counted from 1: entries 11 and 16 give a list of five nodes
  // beginning at f5[10], on a kind 4 face the four edge nodes and then the centre.
  return {f5 + f4[f] - 1, f4[f + 1] - f4[f]};
}

// Interior nodes of a mixed-order face (positions in the other-node list).
int32_t interior_first(int32_t kind) { return kind == 4 ? 4 : kind == 5 ? 6 : kind == 6 ? 8 : -1; }
int32_t interior_count(int32_t kind) { return kind == 6 ? 4 : kind == 4 || kind == 5 ? 1 : 0; }
// Number of corners an interior node is tied to: three on the triangle of kind 5, four on the
// quadrilaterals of kinds 4 and 6.
int32_t tie_length(int32_t kind) { return kind == 5 ? 3 : 4; }

// Non-negative one-dimensional factors on the cubic node rows.
void cubic_factors(double t, double* f) {
  // The four factors add up to 1 for any t and are non-negative from -1 to 1. At t = -1/3 they are
  // 0.4444, 0.2963, 0.1481 and 0.1111, the weights the second pass gives node a of a cubic edge
  // for end1, itself, b and end2.
  f[0] = (1 - t) * (1 - t) / 4;
  f[1] = (1 - t) * (1 - t) * (1 + t) / 4;
  f[2] = (1 - t) * (1 + t) * (1 + t) / 4;
  f[3] = (1 + t) * (1 + t) / 4;
}
constexpr double xi_face16[4] = {-1.0, -0.33333, 0.33333, 1.0};
// Column and row (from 1) in xi_face16 of the sixteen face nodes: four corners, eight edge nodes,
// then the four interior nodes, which the second pass reads at 12 + k.
constexpr int8_t nloc_face16[16][2] = {{1, 1}, {4, 1}, {4, 4}, {1, 4}, {2, 1}, {3, 1}, {4, 2}, {4, 3},
                                       {3, 4}, {2, 4}, {1, 3}, {1, 2}, {2, 2}, {3, 2}, {3, 3}, {2, 3}};
// Bilinear corner weights times 9 at the four interior nodes: the nearest corner has 2/3 x 2/3 =
// 4/9, its two neighbours 2/9 and the opposite corner 1/9, so each row adds up to 9.
constexpr int8_t cface[4][4] = {{4, 2, 1, 2}, {2, 4, 2, 1}, {1, 2, 4, 2}, {2, 1, 2, 4}};

struct Tables {
  int64_t n = 0, faces = 0, edges = 0;
  const int32_t* e1 = nullptr;
  const int32_t* face1 = nullptr;
  const int32_t* f4 = nullptr;
  const int32_t* f5 = nullptr;
};
Tables tables() {
  Tables t;
  t.n = iglobal(w::node_count);
  t.edges = iglobal(w::edge_count);
  t.faces = iglobal(w::face_count);
  t.e1 = seg::optional(ip_edge_1, 6 * t.edges);
  t.face1 = seg::optional(ip_face_1, 6 * t.faces);
  t.f4 = seg::optional(ip_face_4, t.faces + 1);
  t.f5 = db_segment(ip_face_5).ptr;
  // A missing table sets its count to 0, so the loops over edges and faces need no null test of
  // their own.
  if (t.e1 == nullptr) t.edges = 0;
  if (t.face1 == nullptr || t.f4 == nullptr) t.faces = 0;
  return t;
}

// Node splitting: split groups and the coincident faces across them.
struct SplitView {
  int32_t groups = 0;
  const int32_t* n2g = nullptr;
  const int32_t* ptr = nullptr;
  const int32_t* list = nullptr;
  const int32_t* fneigh = nullptr;
};
SplitView split_view(int64_t n, int64_t faces) {
  SplitView v;
  v.groups = iglobal(w::split_group_count);
  if (v.groups <= 0) return v;
  v.n2g = seg::optional(ip_split_n2g, 2 * n);
  v.ptr = seg::optional(ip_split_ptr, int64_t{v.groups} + 1);
  v.list = db_segment(ip_split_list).ptr;
  v.fneigh = seg::optional(ip_split_face_neigh, faces);
  if (v.n2g == nullptr || v.ptr == nullptr || v.list == nullptr) v.groups = 0;
  return v;
}
// Calls fn for node k, or, when k is a split-group member, for every member
// of its group.
template <typename Fn>
void for_group(const SplitView& v, int32_t k, Fn fn) {
  // The rows of a group run from ptr[g - 1] up to but not including ptr[g], twelve words each with
  // the node in the first. A k of 0 or without a group is handed on unchanged, so fn has to check
  // the range itself.
  const int32_t g = v.groups > 0 && k >= 1 ? v.n2g[2 * (k - 1) + 1] : 0;
  if (g <= 0 || g > v.groups) {
    fn(k);
    return;
  }
  for (int32_t r = v.ptr[g - 1]; r < v.ptr[g]; ++r) fn(v.list[12 * (r - 1)]);
}

// An edge is mixed-order when the orders of its elements differ, judged with
// node splitting across the split groups of its end nodes.
bool mixed_edge(const SplitView& v, const Edge& d) {
  int32_t lo = d.low, hi = d.high;
  // A linear edge has no node between its ends that could be tied, so the split groups are not
  // asked.
  if (v.groups > 0 && hi != 1) node_splitting_edge_order(d.end1, d.end2, lo, hi);
  return hi != lo;
}
// A face is mixed-order when its kind differs from the lowest kind meeting
// there, with node splitting lowered to the kind of its split neighbour.
bool mixed_face(const SplitView& v, const int32_t* face1, int64_t f) {
  const int32_t* w = face1 + 6 * f;
  int32_t low = w[5];
  // The neighbour can only lower the bound: a kind 6 face whose own lowest kind is 6 becomes mixed
  // when its split neighbour is of kind 4. Kinds below 4 have no interior node to tie and are left
  // out.
  if (v.groups > 0 && v.fneigh != nullptr && w[4] >= 4 && v.fneigh[f] > 0)
    low = std::min(low, face1[6 * (int64_t{v.fneigh[f]} - 1) + 4]);
  return w[4] >= 3 && w[4] != low;
}

}  // namespace

void init_augfac_1(int64_t& motion_total, int64_t& force_total, std::vector<char>* spring_request) {
  const int64_t n = iglobal(w::node_count);
  // Merged nodes may have stored their constraint lengths and levels already.
  const bool merged = seg::optional(ip_jcon1, 2 * n + 2) != nullptr;
  // Both rooms before any position is taken: a growth may move the heap,
  // and the face and edge tables with it.
  room(ip_icon1, n + 1);
  // jcon1 holds a pair per node, first the length (later the start), then the tie kind (later the
  // level), and a closing pair. The test for merged nodes has to come before this call, which
  // creates the very segment it looks for.
  room(ip_jcon1, 2 * n + 2);
  const Tables t = tables();
  int32_t* icon1 = db_segment(ip_icon1).ptr;
  int32_t* jcon1 = db_segment(ip_jcon1).ptr;
  for (int64_t i = 0; i <= n; ++i) icon1[i] = 1;
  if (!merged)
    for (int64_t i = 0; i < 2 * n + 2; ++i) jcon1[i] = 0;
  // Each visit overwrites the length, so a node shared between families takes that of the last
  // family visited, the cubic ones after the quadratic ones.
  for (int32_t f : {3, 4, 8, 5, 6, 9}) {
    const int64_t count = iglobal(f);
    const int32_t* node = seg::optional(fam_node_slots[f], fam_nodes[f] * count);
    if (node == nullptr) continue;
    for (int64_t e = 0; e < count; ++e)
      for (int32_t k = 1; k <= fam_nodes[f]; ++k) {
        const int32_t g = node[fam_nodes[f] * e + k - 1];
        if (g >= 1 && g <= n) icon1[g - 1] = class_length(f, k);
      }
  }
  // Nodes whose constraint length the merged-node set-up stored: the first
  // tie here replaces it, and the merge tie of the node becomes a spring.
  std::vector<char> merge_length(static_cast<size_t>(n), 0);
  if (merged)
    for (int64_t i = 0; i < n; ++i) merge_length[static_cast<size_t>(i)] = jcon1[2 * i] > 0 ? 1 : 0;
  if (spring_request != nullptr) spring_request->assign(static_cast<size_t>(n), 0);
  auto tie = [&](int32_t g, int32_t len, int32_t kind) {
    if (g < 1 || g > n) return;
    if (merge_length[static_cast<size_t>(g - 1)] != 0) {
      // The merge length gives way only once; with the mark cleared, further ties of this node are
      // compared with the new length instead of resetting it again.
      merge_length[static_cast<size_t>(g - 1)] = 0;
      jcon1[2 * (g - 1)] = 0;
      if (spring_request != nullptr) (*spring_request)[static_cast<size_t>(g - 1)] = 1;
    }
    if (jcon1[2 * (g - 1)] <= len) jcon1[2 * (g - 1)] = len;
    // The kind, 2 for an edge tie and 3 for a face tie, is the level the node starts from in the
    // second pass; nodes left at 0 start from 1.
    jcon1[2 * (g - 1) + 1] = kind;
  };
  const SplitView sv = split_view(n, t.faces);
  for (int64_t e = 0; e < t.edges; ++e) {
    const Edge d = edge(t.e1, e);
    if (!mixed_edge(sv, d)) continue;
    if (d.high == 2 || d.high == 3) tie(d.a, 2, 2);
    if (d.high == 3) tie(d.b, 2, 2);
  }
  for (int64_t f = 0; f < t.faces; ++f) {
    const int32_t* w = t.face1 + 6 * f;
    if (!mixed_face(sv, t.face1, f)) continue;
    const FaceNodes o = others(t.f4, t.f5, f);
    for (int32_t k = 0; k < interior_count(w[4]); ++k)
      if (interior_first(w[4]) + k < o.count) tie(o.list[interior_first(w[4]) + k], tie_length(w[4]), 3);
  }
  // Lengths to start positions.
  int32_t start = 1;
  // Lengths 1, 3, 1 become starts 1, 2, 5 with 6 closing the list, a total of 5. The force lengths
  // below go the same way; a node of length 0 shares the start of the next one, so the difference
  // of the two starts still gives its length.
  for (int64_t i = 0; i < n; ++i) {
    const int32_t len = icon1[i];
    icon1[i] = start;
    start += len;
  }
  icon1[n] = start;
  motion_total = start - 1;
  start = 1;
  for (int64_t i = 0; i < n; ++i) {
    const int32_t len = jcon1[2 * i];
    jcon1[2 * i] = start;
    start += len;
  }
  jcon1[2 * n] = start;
  force_total = start - 1;
}

void alloc_augfac_lists(int64_t motion_total, int64_t force_total) {
  const int64_t n = iglobal(w::node_count);
  // At least one entry is asked for even when a total is 0.
  room(ip_icon2, std::max<int64_t>(motion_total, 1));
  room(ip_rcon2, std::max<int64_t>(motion_total, 1));
  room(ip_jcon2, std::max<int64_t>(force_total, 1));
  room(ip_scon2, 3 * std::max<int64_t>(force_total, 1));
  for (auto s : {ip_jcon_ptr_free, ip_jcon_ptr_node, ip_jcon_ptr_edge, ip_jcon_ptr_face}) room(s, max_levels);
  room(ip_jcon_free, n);
  room(ip_jcon_node, n);
  // Only a missing table is made and zeroed; one that is already there keeps its contents.
  if (seg::optional(ip_merge_n2f, n) == nullptr) {
    int32_t* m = room(ip_merge_n2f, n);
    for (int64_t i = 0; i < n; ++i) m[i] = 0;
  }
}

const std::vector<int32_t>& augfac_released_nodes() { return g_released; }

void init_augfac_2(int32_t& released) {
  g_released.clear();
  const Tables t = tables();
  const int64_t n = t.n;
  if (n <= 0) return;
  int32_t* icon1 = seg::need(ip_icon1, n + 1);
  int32_t* jcon1 = seg::need(ip_jcon1, 2 * n + 2);
  int32_t* icon2 = seg::need(ip_icon2, int64_t{icon1[n]} - 1);
  double* rcon2 = seg::need(ip_rcon2, int64_t{icon1[n]} - 1);
  int32_t* jcon2 = seg::optional(ip_jcon2, int64_t{jcon1[2 * n]} - 1);
  double* scon2 = seg::optional(ip_scon2, 3 * (int64_t{jcon1[2 * n]} - 1));
  // Entries written so far per node. The tests for 0 below let the first edge, face or element
  // that reaches a node write its list, and later ones sharing the node leave it alone; without
  // them the entries would be added twice and overrun the room.
  std::vector<int32_t> filled(n, 0);
  // A list longer than the room the first pass counted is a fault of the
  // two passes, never of the model: it stops the run below.
  int32_t overflow_node = 0;
  auto motion = [&](int32_t k, int32_t m, double w) {
    if (k < 1 || k > n || m < 1 || m > n) return;
    // With start 5 and two entries filled, the next position is 7, index 6. Reaching the start of
    // the next node means the room is used up: only the first such node is noted, and the run
    // stops once the lists are done.
    const int32_t at = icon1[k - 1] + filled[k - 1];
    if (at >= icon1[k]) {
      if (overflow_node == 0) overflow_node = k;
      return;
    }
    icon2[at - 1] = m;
    rcon2[at - 1] = w;
    ++filled[k - 1];
  };
  auto force_len = [&](int32_t k) { return k >= 1 && k <= n ? jcon1[2 * k] - jcon1[2 * (k - 1)] : 0; };
  auto force = [&](int32_t k, int32_t slot, int32_t m, double a, double b, double c) {
    // A slot past the counted room is dropped. This also covers a node number outside 1 to n,
    // whose length is taken as 0.
    if (force_len(k) <= slot || jcon2 == nullptr || scon2 == nullptr) return;
    const int64_t s = jcon1[2 * (k - 1)] - 1 + slot;
    jcon2[s] = m;
    scon2[3 * s] = a;
    scon2[3 * s + 1] = b;
    scon2[3 * s + 2] = c;
  };
  const SplitView sv = split_view(n, t.faces);
  for (int64_t e = 0; e < t.edges; ++e) {
    const Edge d = edge(t.e1, e);
    const bool mixed = mixed_edge(sv, d);
    for (int32_t end : {d.end1, d.end2})
      if (end >= 1 && end <= n && filled[end - 1] == 0) motion(end, end, 1.0);
    if (d.high == 2) {
      if (mixed && force_len(d.a) == 2) {
        force(d.a, 0, d.end1, 0.5, 0.5, 0.5);
        force(d.a, 1, d.end2, 0.5, 0.5, 0.5);
      }
      if (d.a >= 1 && d.a <= n && filled[d.a - 1] == 0) {
        // The weights add up to 1 (0.25 + 2 x 0.375), so when all three nodes move alike the mixed
        // motion is that same motion. The cubic weights below add up to 1 too.
        motion(d.a, d.a, 0.25);
        motion(d.a, d.end1, 0.375);
        motion(d.a, d.end2, 0.375);
      }
    } else if (d.high == 3) {
      if (mixed && force_len(d.a) == 2) {
        // The first two weights are the linear interpolation at a third of the edge. The third is
        // proportional to their squares, 4/9 and 1/9, scaled by 1.8 so that 0.8 and 0.2 again add
        // up to 1.
        force(d.a, 0, d.end1, 2.0 / 3, 2.0 / 3, 0.8);
        force(d.a, 1, d.end2, 1.0 / 3, 1.0 / 3, 0.2);
        force(d.b, 0, d.end1, 1.0 / 3, 1.0 / 3, 0.2);
        force(d.b, 1, d.end2, 2.0 / 3, 2.0 / 3, 0.8);
      }
      if (d.a >= 1 && d.a <= n && filled[d.a - 1] == 0) {
        motion(d.a, d.a, 0.2963);
        motion(d.a, d.end1, 0.44444);
        motion(d.a, d.end2, 0.11111);
        motion(d.a, d.b, 0.14815);
      }
      if (d.b >= 1 && d.b <= n && filled[d.b - 1] == 0) {
        motion(d.b, d.b, 0.2963);
        motion(d.b, d.end1, 0.11111);
        motion(d.b, d.end2, 0.44444);
        motion(d.b, d.a, 0.14815);
      }
    }
  }
  for (int64_t f = 0; f < t.faces; ++f) {
    const int32_t* w = t.face1 + 6 * f;
    const int32_t kind = w[4];
    if (kind < 4 || kind > 6) continue;
    const bool mixed = mixed_face(sv, t.face1, f);
    const FaceNodes o = others(t.f4, t.f5, f);
    if (kind == 4 && o.count >= 5) {
      const int32_t c = o.list[4];
      if (mixed)
        for (int k = 0; k < 4; ++k) force(c, k, w[k], 0.25, 0.25, 0.25);
      if (c >= 1 && c <= n && filled[c - 1] == 0) {
        // Products of the quadratic edge weights 0.25 and 0.375: 1/16 for the centre itself, 9/64
        // per corner and 3/32 per edge node, and 1/16 + 4 x 9/64 + 4 x 3/32 = 1.
        motion(c, c, 1.0 / 16);
        for (int k = 0; k < 4; ++k) motion(c, w[k], 9.0 / 64);
        for (int k = 0; k < 4; ++k) motion(c, o.list[k], 3.0 / 32);
      }
    } else if (kind == 5 && o.count >= 7) {
      const int32_t c = o.list[6];
      if (mixed)
        for (int k = 0; k < 3; ++k) force(c, k, w[k], 1.0 / 3, 1.0 / 3, 1.0 / 3);
      if (c >= 1 && c <= n && filled[c - 1] == 0) {
        motion(c, c, 2.0 / 9);
        for (int k = 0; k < 3; ++k) motion(c, w[k], 1.0 / 9);
        for (int k = 0; k < 6; ++k) motion(c, o.list[k], 2.0 / 27);
      }
    } else if (kind == 6 && o.count >= 12) {
      for (int k = 0; k < 4; ++k) {
        const int32_t c = o.list[8 + k];
        if (mixed)
          for (int q = 0; q < 4; ++q) {
            // The factor 3.24 makes the squared weights add up to 1: 4/9, 2/9, 1/9, 2/9 become
            // 0.64, 0.16, 0.04, 0.16.
            const double wq = cface[k][q] / 9.0;
            force(c, q, w[q], wq, wq, 3.24 * wq * wq);
          }
        if (c < 1 || c > n || filled[c - 1] != 0) continue;
        double fx[4], fy[4];
        cubic_factors(xi_face16[nloc_face16[12 + k][0] - 1], fx);
        cubic_factors(xi_face16[nloc_face16[12 + k][1] - 1], fy);
        // Corners come first here and the node's own entry stands at 12 + k, while the lists of
        // kinds 4 and 5 begin with the node itself. init_node_splitting_7 writes by place and
        // depends on this order.
        for (int m = 0; m < 16; ++m) {
          const int32_t node = m < 4 ? w[m] : o.list[m - 4];
          motion(c, node, fx[nloc_face16[m][0] - 1] * fy[nloc_face16[m][1] - 1]);
        }
      }
    }
  }
  if (const int32_t* node = seg::optional(ip_hexq_node, 27 * int64_t{iglobal(w::hexq_count)}))
    for (int64_t e = 0; e < iglobal(w::hexq_count); ++e) {
      const int32_t* v = node + 27 * e;
      if (filled[v[26] - 1] != 0) continue;
      motion(v[26], v[26], 1.0 / 64);
      // The same products in three directions: 0.375 cubed is 27/512 for a corner, 0.25 x 0.375 x
      // 0.375 is 9/256 for an edge node and 0.25 x 0.25 x 0.375 is 3/128 for a face node.
      for (int k = 0; k < 26; ++k) motion(v[26], v[k], k < 8 ? 27.0 / 512 : k < 20 ? 9.0 / 256 : 3.0 / 128);
    }
  if (const int32_t* node = seg::optional(ip_hexc_node, 64 * int64_t{iglobal(w::hexc_count)}))
    for (int64_t e = 0; e < iglobal(w::hexc_count); ++e) {
      const int32_t* v = node + 64 * e;
      for (int k = 56; k < 64; ++k) {
        if (filled[v[k] - 1] != 0) continue;
        const int8_t (*nloc64)[3] = hexc_grid();
        double f[3][4];
        for (int c = 0; c < 3; ++c) cubic_factors(xi_face16[nloc64[k][c] - 1], f[c]);
        for (int m = 0; m < 64; ++m)
          motion(v[k], v[m], f[0][nloc64[m][0] - 1] * f[1][nloc64[m][1] - 1] * f[2][nloc64[m][2] - 1]);
      }
    }
  // Cubic prisms: the two interior nodes move with all forty nodes, weighted
  // by the prism's force-distribution functions at the centre of the
  // triangle on their own layers (pass 1 gave them room for forty entries).
  if (const int32_t* node = seg::optional(ip_pric_node, 40 * int64_t{iglobal(w::pric_count)}))
    for (int64_t e = 0; e < iglobal(w::pric_count); ++e) {
      const int32_t* v = node + 40 * e;
      for (int k = 38; k < 40; ++k) {
        if (v[k] < 1 || v[k] > n || filled[v[k] - 1] != 0) continue;
        const double zeta = k == 38 ? -1.0 / 3.0 : 1.0 / 3.0;
        for (int32_t m = 1; m <= 40; ++m)
          motion(v[k], v[m - 1], pric_sfun_force(1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, zeta, m));
      }
    }
  // Nodes not reached keep their own motion; unfilled room weighs nothing.
  for (int64_t i = 0; i < n; ++i) {
    const int32_t k = static_cast<int32_t>(i + 1);
    if (filled[i] == 0) motion(k, k, 1.0);
    for (int32_t at = icon1[i] + filled[i]; at < icon1[i + 1]; ++at) {
      // The level sweeps use each icon2 entry as an index, so leftover room must name a valid
      // node.
      icon2[at - 1] = k;
      rcon2[at - 1] = 0.0;
    }
    if (jcon1[2 * i + 1] == 0) jcon1[2 * i + 1] = 1;
    // A force entry never written ties to nothing.
    if (jcon2 != nullptr)
      for (int32_t s = jcon1[2 * i]; s < jcon1[2 * i + 2]; ++s)
        if (jcon2[s - 1] < 1 || jcon2[s - 1] > n) {
          // With weight 0 the entry stays below the 1e-5 limit of the level sweeps and cannot
          // raise a level.
          jcon2[s - 1] = k;
          scon2[3 * (s - 1)] = scon2[3 * (s - 1) + 1] = scon2[3 * (s - 1) + 2] = 0.0;
        }
  }

  if (overflow_node != 0) {
    korvane::error_list(16321, {"node index " + std::to_string(overflow_node) + ", room " +
                                    std::to_string(icon1[overflow_node] - icon1[overflow_node - 1])});
    korvane::stop_code(1);
  }

  // Dependency levels.
  const int32_t* type = seg::optional(ip_node_type, n);
  auto type_of = [&](int32_t k) { return type != nullptr ? type[k - 1] : 0; };
  std::vector<int32_t> level(n), free_flag(n), done(n, 0);
  // Ties dropped by the merge set-up (a tie back to their node) are marked
  // in the free list on entry: such nodes move on their own.
  const int32_t* dropped = seg::optional(ip_jcon_free, n);
  for (int64_t i = 0; i < n; ++i) {
    level[i] = jcon1[2 * i + 1];
    // A free node is ordered by its motion list alone. The marks have to be read here, because the
    // level lists at the end are written over the same array.
    free_flag[i] = force_len(static_cast<int32_t>(i + 1)) == 0 || (dropped != nullptr && dropped[i] == 1) ? 1 : 0;
  }
  // Ties, at most sixteen, of the node last released by the cycle test. A high-level node tied to
  // one of the same nodes counts as part of the same loop.
  int32_t remembered[16] = {};
  int32_t* merge_type = seg::optional(ip_merge_type, n);
  auto release = [&](int32_t k) {
    // Level 1 and the done mark take the node out of later sweeps, while its ties stay in jcon2.
    // Merge type 2 makes tied split copies of the node ask for a level above 1000.
    level[k - 1] = 1;
    free_flag[k - 1] = done[k - 1] = 1;
    ++released;
    if (merge_type != nullptr) merge_type[k - 1] = 2;
  };
  // Countdown of quiet sweeps: each sweep takes 1 off, a raised level sets it back to 2, and the
  // loop ends at -1. A model in which nothing rises ends after two sweeps, and a rise is followed
  // by at least three more.
  int32_t c = 1;
  for (int32_t sweep = 1;; ++sweep) {
    --c;
    bool renumber = false;
    for (int32_t k = 1; k <= n; ++k) {
      if (done[k - 1]) continue;
      const int32_t before = level[k - 1];
      if (free_flag[k - 1]) {
        for (int32_t j = icon1[k - 1]; j < icon1[k]; ++j) {
          const int32_t m = icon2[j - 1];
          // A free node may share the level of the nodes it moves with but must lie above those of
          // a lower node type: a partner at level 3 asks for 3, or for 4 if its type is lower. The
          // node's own entry asks for no more than it has.
          const int32_t want = level[m - 1] + (type_of(m) < type_of(k) ? 1 : 0);
          if (want > level[k - 1]) {
            level[k - 1] = want;
            c = 2;
          }
        }
        if (level[k - 1] > 300) {
          release(k);
          renumber = true;
        }
        continue;
      }
      // The bound over the node, or with node splitting over all the copies
      // of its node: a node already released by the ties (merge type 2)
      // rises past every chain, and a master stands for all its copies.
      int32_t b = 0;
      for_group(sv, k, [&](int32_t q) {
        if (q < 1 || q > n) return;
        if (merge_type != nullptr && merge_type[q - 1] == 2) b = std::max(b, 1000);
        for (int32_t s = jcon1[2 * (q - 1)]; s < jcon1[2 * q]; ++s)
          if (jcon2[s - 1] != 0 && std::abs(scon2[3 * (s - 1)]) > 1e-5)
            for_group(sv, jcon2[s - 1], [&](int32_t m) {
              if (m >= 1 && m <= n) b = std::max(b, level[m - 1]);
            });
      });
      // The node is lifted to b + 1, so taking 1 off lets it share a partner's level: a partner at
      // level 4 asks for 4, or for 5 if its type is lower.
      for (int32_t j = icon1[k - 1]; j < icon1[k]; ++j) {
        const int32_t m = icon2[j - 1];
        b = std::max(b, type_of(m) < type_of(k) ? level[m - 1] : level[m - 1] - 1);
      }
      bool check = false, rise = false;
      // Ties at levels 2 and 4 give b = 4 and lift the node to 5. Nodes tied in a loop would lift
      // each other without end, so from sweep 100 on a node that still rises is released at once.
      if (level[k - 1] <= b) {
        level[k - 1] = b + 1;
        c = 2;
        if (sweep >= 100) check = rise = true;
      } else if (before > 100) {
        check = true;
      }
      if (!check) continue;
      bool cyclic = false;
      for (int32_t s = jcon1[2 * (k - 1)]; s < jcon1[2 * k] && !cyclic; ++s)
        for_group(sv, jcon2[s - 1], [&](int32_t m) {
          cyclic = cyclic || (m != 0 && std::find(std::begin(remembered), std::end(remembered), m) != std::end(remembered));
        });
      // A node that came in above level 100 and did not rise is released only if it ties to a
      // remembered node; above 200 it is released in any case.
      if (cyclic || before > 200 || rise) {
        std::fill(std::begin(remembered), std::end(remembered), 0);
        int32_t r = 0;
        for (int32_t s = jcon1[2 * (k - 1)]; s < jcon1[2 * k] && r < 16; ++s) remembered[r++] = jcon2[s - 1];
        c = 2;
        release(k);
      }
      renumber = true;
    }
    // Interior nodes of an edge or face whose holder has a free corner.
    auto check_interior = [&](int32_t k, const int32_t* corners, int count) {
      // Releases a tied node when at least one of the given corners is free and its motion list
      // names none of them; free nodes are passed over.
      if (k < 1 || k > n || free_flag[k - 1]) return;
      bool holds = false, any_free = false;
      for (int q = 0; q < count; ++q) {
        const int32_t m = corners[q];
        if (m < 1 || m > n) continue;
        for (int32_t j = icon1[k - 1]; j < icon1[k]; ++j) holds = holds || icon2[j - 1] == m;
        any_free = any_free || free_flag[m - 1];
      }
      if (!holds && any_free) release(k);
    };
    for (int64_t e = 0; e < t.edges; ++e) {
      const Edge d = edge(t.e1, e);
      const int32_t ends[2] = {d.end1, d.end2};
      if (d.a != 0) check_interior(d.a, ends, 2);
      if (d.b != 0) check_interior(d.b, ends, 2);
    }
    for (int64_t f = 0; f < t.faces; ++f) {
      const int32_t* w = t.face1 + 6 * f;
      if (w[4] < 4 || w[4] > 6) continue;
      const FaceNodes o = others(t.f4, t.f5, f);
      for (int32_t k = 0; k < interior_count(w[4]); ++k)
        if (interior_first(w[4]) + k < o.count) check_interior(o.list[interior_first(w[4]) + k], w, w[4] == 5 ? 3 : 4);
    }
    if (renumber) {
      // Squeezes the levels in use to 1, 2, 3 and so on without changing their order: 1, 1, 5, 9
      // become 1, 1, 2, 3. Levels driven up with gaps between them thus fall back towards the
      // limits of 100, 200 and 300.
      std::vector<int32_t> used(level);
      std::sort(used.begin(), used.end());
      used.erase(std::unique(used.begin(), used.end()), used.end());
      for (auto& l : level) l = static_cast<int32_t>(std::lower_bound(used.begin(), used.end(), l) - used.begin()) + 1;
    }
    for (int32_t l : level)
      if (l > max_levels - 1) error0(35, 0, 0, 0, 83, 1);
    if (c == -1) break;
  }
  int32_t top = 1;
  for (int32_t k = 1; k <= n; ++k) {
    if (level[k - 1] > 300) release(k);
    top = std::max(top, level[k - 1]);
  }
  iglobal(w::constraint_levels) = top;
  for (int32_t k = 1; k <= n; ++k)
    if (done[k - 1] != 0 && free_flag[k - 1] != 0 && force_len(k) > 0) g_released.push_back(k);
  // Level lists.
  int32_t* ptr_free = seg::need(ip_jcon_ptr_free, top + 1);
  int32_t* ptr_node = seg::need(ip_jcon_ptr_node, top + 1);
  int32_t* free_list = seg::need(ip_jcon_free, n);
  int32_t* node_list = seg::need(ip_jcon_node, n);
  int32_t nf = 0, nt = 0;
  for (int32_t l = 1; l <= top; ++l) {
    ptr_free[l - 1] = nf + 1;
    ptr_node[l - 1] = nt + 1;
    for (int32_t k = 1; k <= n; ++k) {
      if (level[k - 1] != l) continue;
      if (free_flag[k - 1]) free_list[nf++] = k;
      else node_list[nt++] = k;
    }
  }
  ptr_free[top] = nf + 1;
  ptr_node[top] = nt + 1;
  // The final level replaces the tie kind in the second word of each pair; the starts in the first
  // word stay.
  for (int64_t i = 0; i < n; ++i) jcon1[2 * i + 1] = level[i];
  if (int32_t* merge = seg::optional(ip_node_merge, n))
    for (int64_t i = 0; i < n; ++i) merge[i] = free_flag[i] ? 0 : 1;
}

void init_node_splitting_7() {
  // Only rcon2 changes below; the nodes in icon2 and the starts stay, so the lists must have been
  // filled by init_augfac_2 before.
  const Tables t = tables();
  const int64_t n = t.n;
  const SplitView sv = split_view(n, t.faces);
  if (sv.groups <= 0 || sv.fneigh == nullptr || t.faces <= 0) return;
  const int32_t* icon1 = seg::optional(ip_icon1, n + 1);
  double* rcon2 = icon1 != nullptr ? seg::optional(ip_rcon2, int64_t{icon1[n]} - 1) : nullptr;
  if (rcon2 == nullptr) return;
  // Weights of node k's motion list from its first entry on (missing
  // entries past the list are not written).
  auto set = [&](int32_t k, std::initializer_list<double> weights) {
    if (k < 1 || k > n) return;
    int32_t at = icon1[k - 1];
    for (double w : weights) {
      if (at >= icon1[k]) return;
      rcon2[at - 1] = w;
      ++at;
    }
  };
  constexpr double third = 1.0 / 3.0, ninth = 1.0 / 9.0;
  for (int64_t f = 0; f < t.faces; ++f) {
    const int32_t g = sv.fneigh[f];
    if (g < 1 || g > t.faces) continue;
    const int32_t kind = t.face1[6 * f + 4];
    // Only the side of higher kind is rewritten: kind 6 against 4 is, while 4 against 6 and equal
    // kinds are left alone.
    if (t.face1[6 * (int64_t{g} - 1) + 4] >= kind) continue;
    // The higher-order nodes of a split face against a lower-order one
    // follow the plain interpolation of the face corners.
    const FaceNodes o = others(t.f4, t.f5, f);
    auto node = [&](int32_t k) { return k < o.count ? o.list[k] : 0; };
    switch (kind) {
    case 3:
      // By place, the node itself gets 0 and the two edge ends 0.5 each, so the node no longer
      // keeps a share of its own motion but follows the ends.
      for (int k = 0; k < 3; ++k) set(node(k), {0.0, 0.5, 0.5});
      break;
    case 4:
      for (int k = 0; k < 4; ++k) set(node(k), {0.0, 0.5, 0.5});
      set(node(4), {0.0, 0.25, 0.25, 0.25, 0.25, 0.0, 0.0, 0.0, 0.0});
      break;
    case 5:
      // The places are the node, end1, end2 and the other node of the cubic edge. Both
      // higher-order nodes get 0, and the ends share 2/3 and 1/3.
      for (int k = 0; k < 6; ++k) set(node(k), k % 2 == 0 ? std::initializer_list<double>{0.0, 2 * third, third, 0.0}
                                                          : std::initializer_list<double>{0.0, third, 2 * third, 0.0});
      set(node(6), {0.0, third, third, third, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
      break;
    case 6: {
      for (int k = 0; k < 8; ++k) set(node(k), k % 2 == 0 ? std::initializer_list<double>{0.0, 2 * third, third, 0.0}
                                                          : std::initializer_list<double>{0.0, third, 2 * third, 0.0});
      constexpr double corner[4][4] = {{4, 2, 1, 2}, {2, 4, 2, 1}, {1, 2, 4, 2}, {2, 1, 2, 4}};
      for (int k = 0; k < 4; ++k) {
        const int32_t c = node(8 + k);
        if (c < 1 || c > n) continue;
        int32_t at = icon1[c - 1];
        // The corners stand first in this list, so the first four places take the bilinear weights
        // and the other twelve, the node's own among them, get 0.
        for (int m = 0; m < 16 && at < icon1[c]; ++m, ++at) rcon2[at - 1] = m < 4 ? corner[k][m] * ninth : 0.0;
      }
      break;
    }
    default:
      break;
    }
  }
}

