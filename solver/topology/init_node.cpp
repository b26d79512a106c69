/*
 * Turns the node records into node tables and places the extra nodes of higher-order elements.
 * Coordinates are transformed in the records, the user ids are packed into an internal numbering,
 * and the records are then copied into the tables. Nodes behind n0 get ids above the largest user
 * id and positions interpolated from the corners. The steps share the id maps, the coordinates and
 * the largest node id: init_node_transform and init_node_1 must come before init_node_2,
 * init_node_3 after it, and adjust_internal_nodes last of these.
 */
#include "solver/topology/init_node.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/elements/element_tables.h"
#include "input_parser/keyword_fields.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/deck/keyword.h"
#include "solver/deck/zellib.h"
#include "solver/util/math.h"

using namespace init_mesh;
using namespace element_tables;

namespace {

constexpr db_slot<'i'> fam_node[10] = DB_FAMILY_SLOTS('i', node);

// Fixed directions of each constraint code as bits x 1, y 2, z 4.
constexpr int bc_mask[8] = {0, 1, 2, 4, 3, 6, 5, 7};

// Codes and transform numbers are read from real fields, so they are rounded: 2.9999999 becomes 3,
// where a plain cast would give 2.
int32_t nearest(double x) { return static_cast<int32_t>(std::lround(x)); }

struct NodeView {
  db_view<double> x;
  db_view<int32_t> bc;
  // Tables count from 1 and directions from 0: node 2 holds entries 4, 5 and 6.
  double& c(int32_t n, int d) const { return x(3 * int64_t{n} - 2 + d); }
};

// Corner signs of a hexahedron, for the weights of the cubic interior nodes.
constexpr int hex_sign[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};

} // namespace

// Works on the direction bits: codes 4 (x and y) and 5 (y and z) give 3 & 6 = 2, which is code 2,
// y alone. A code outside 0 to 7 counts as free and gives 0.
int32_t bc_intersection(int32_t a, int32_t b) {
  if (a < 0 || a > 7 || b < 0 || b > 7) return 0;
  const int m = bc_mask[a] & bc_mask[b];
  // bc_mask holds each value from 0 to 7 once, so the search finds a code for every possible
  // intersection.
  for (int c = 0; c < 8; ++c)
    if (bc_mask[c] == m) return c;
  return 0;
}

// Rewrites the records in place, so a second call would apply the transform twice. It has to
// precede init_node_2, which copies the coordinates out of the records.
void init_node_transform() {
  const Records rec(kw_node);
  const int32_t n = std::min(iglobal(w::node_count), rec.count);
  // The transform number is the fifth real of a row; narrower rows carry none.
  if (rec.rw < 5) return;
  for (int32_t r = 1; r <= n; ++r) {
    double p[3] = {rec.r(r, 1), rec.r(r, 2), rec.r(r, 3)};
    const int32_t t = nearest(rec.r(r, 5));
    if (t == 0) continue;
    keyword::include_transform_coordinate(p, t);
    // A transform's scale can carry a node beyond the range the node's own
    // fields keep to, where the volumes, masses and centre of gravity
    // formed from it overflow.
    for (int d = 0; d < 3; ++d)
      if (!(std::fabs(p[d]) <= input_parser::kLargestReal)) {
        // The negated comparison above also catches a NaN. Coordinates are fields 2 to 4 of the
        // message because field 1 is the node id.
        static const char* const kAxes[] = {"x", "y", "z"};
        char detail[160];
        std::snprintf(detail, sizeof detail,
                      "field %d (%s) = %.6g after the *TRANSFORM around the node; allowed: [-3.4e38, 3.4e38]", d + 2,
                      kAxes[d], p[d]);
        korvane::error_detail(detail);
        iglobal(w::message_value) = -12345;  // the detail shows the figures
        korvane::error0(kw_node, r, 1, d + 2, input_parser::kFieldRangeMessage, 1);
      }
    for (int d = 0; d < 3; ++d) rec.set_r(r, d + 1, p[d]);
  }
}

// Must run before init_node_2, which takes the largest id as the length of its user id tables.
// Without records the largest id is 0.
void init_node_1() {
  const Records rec(kw_node);
  const int32_t n = std::min(iglobal(w::node_count), rec.count);
  int32_t largest = 0;
  for (int32_t r = 1; r <= n; ++r) {
    const int32_t id = rec.i(r, 1);
    if (id <= 0) korvane::error1(kw_node, r, 1, 1, 16, 1, id, 0, 0);
    largest = std::max(largest, id);
  }
  iglobal(w::largest_node_id) = largest;
}

// ip_node_u2k serves both as duplicate check and as list of the used ids. Zero means unused, so
// the table must be all zero on entry.
void init_node_2() {
  const Records rec(kw_node);
  const int32_t n = std::min(iglobal(w::node_count), rec.count);
  const int32_t largest = iglobal(w::largest_node_id);
  auto u2k = db_segment(ip_node_u2k);
  if (u2k.count < largest) db_fatal("init_node_2: node id tables smaller than the largest node id");
  for (int32_t r = 1; r <= n; ++r) {
    const int32_t u = rec.i(r, 1);
    if (u < 1 || u > largest) korvane::error1(kw_node, r, 1, 1, 16, 1, u, 0, 0);
    auto k = db_segment(ip_node_u2k);
    if (k(u) == 0) {
      k(u) = r;
      continue;
    }
    // A clash with the nodes of an object is the object's: one report at
    // its node offset.
    zellib::report_object_node_clash(u);
    // k(u) still holds the first record with this id, so both records of the clash can be named.
    const int32_t first = k(u);
    korvane::error1(kw_node, first, 1, 1, 29, 0, u, nearest(rec.r(first, 5)), 1);
    iglobal(w::report_continuation) = -1;
    korvane::error1(kw_node, r, 1, 1, 29, 1, u, nearest(rec.r(r, 5)), 1);
  }
  auto k = db_segment(ip_node_u2k);
  auto u2i = db_segment(ip_node_u2i);
  auto i2u = db_segment(ip_node_i2u);
  // Walking up the user ids numbers the nodes without a sort: records with ids 10, 3 and 7 get the
  // internal numbers 3, 1 and 2.
  int32_t next = 0;
  for (int32_t u = 1; u <= largest; ++u) {
    if (k(u) == 0) continue;
    ++next;
    if (next > i2u.count) db_fatal("init_node_2: more node ids than nodes");
    i2u(next) = u;
    u2i(u) = next;
  }
  auto bc = db_segment(ip_node_bc);
  auto x = db_segment(ip_node_coord);
  // Records stand in input order and the tables in internal order, hence the lookup through u2i.
  for (int32_t r = 1; r <= n; ++r) {
    const int32_t i = u2i(rec.i(r, 1));
    bc(i) = nearest(rec.r(r, 4));
    for (int d = 0; d < 3; ++d) x(3 * int64_t{i} - 2 + d) = rec.r(r, d + 1);
  }
}

namespace {

// Places the generated higher-order nodes of one element.
void place_element_nodes(int f, const int32_t* nd, int32_t n0, const NodeView& v) {
  // Tells generated nodes from those read from records, which keep the place given there.
  // Positions count from 1.
  auto gen = [&](int pos) { return nd[pos - 1] > n0; };
  // Sets a node to the weighted sum of the listed nodes. The weights must add up to 1, or the
  // result would depend on the origin. The code starts at 7, fully fixed, and keeps only the
  // directions fixed at each of them.
  auto set_combo = [&](int pos, const int* corners, const double* w, int m, bool bc_from_corners) {
    const int32_t node = nd[pos - 1];
    if (node <= 0) return;
    int32_t code = 7;
    for (int d = 0; d < 3; ++d) {
      double s = 0;
      for (int j = 0; j < m; ++j) s += w[j] * v.c(nd[corners[j] - 1], d);
      v.c(node, d) = s;
    }
    for (int j = 0; j < m; ++j) code = bc_intersection(code, v.bc(nd[corners[j] - 1]));
    if (bc_from_corners) v.bc(node) = code;
  };
  const int order = element_order[f];
  // Edges.
  for (int k = 1; k <= num_element_edge[f]; ++k) {
    const int pos = edge_node_position(f, k);
    if (!gen(pos)) continue;
    const int* e = edge_corners(f, k);
    if (order == 2) {
      const double w[2] = {0.5, 0.5};
      set_combo(pos, e, w, 2, true);
    } else {
      // The first node of a cubic edge lies one third along from the first corner: corners at 0
      // and 3 give nodes at 1 and 2. The test on the first node decides for both.
      const double w1[2] = {2.0 / 3.0, 1.0 / 3.0}, w2[2] = {1.0 / 3.0, 2.0 / 3.0};
      set_combo(pos, e, w1, 2, true);
      set_combo(pos + 1, e, w2, 2, true);
    }
  }
  // Faces.
  for (int k = 1; k <= num_element_face[f]; ++k) {
    const int pos = face_node_position(f, k);
    // Position 0 marks a face without a node of its own.
    if (pos == 0 || !gen(pos)) continue;
    const int* c = face_corners(f, k);
    const int nc = face_corner_count(f, k);
    if (order == 2) {
      const double w[4] = {0.25, 0.25, 0.25, 0.25};
      set_combo(pos, c, w, 4, true);
    } else if (nc == 3) {
      const double w[3] = {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0};
      set_combo(pos, c, w, 3, true);
    } else {
      // Each of the four nodes lies nearest to one corner. Its weights are products of 2/3 and 1/3
      // along the two face directions: 4/9 for that corner, 2/9 for both neighbours and 1/9 for
      // the opposite one.
      for (int j = 0; j < 4; ++j) {
        const int cc[4] = {c[j], c[(j + 1) % 4], c[(j + 2) % 4], c[(j + 3) % 4]};
        const double w[4] = {4.0 / 9.0, 2.0 / 9.0, 1.0 / 9.0, 2.0 / 9.0};
        set_combo(pos + j, cc, w, 4, true);
      }
      // One code for the whole group.
      for (int j = 1; j < 4; ++j) v.bc(nd[pos + j - 1]) = v.bc(nd[pos - 1]);
    }
  }
  // Interior.
  static constexpr int corners8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Interior nodes take no constraint from the corners; the code already in the table stays.
  if (f == 4 && gen(27)) {
    const double w[8] = {0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125, 0.125};
    set_combo(27, corners8, w, 8, false);
  } else if (f == 6) {
    for (int j = 1; j <= 8; ++j) {
      if (!gen(56 + j)) continue;
      double w[8];
      // The number of differing signs is the number of edges between a corner and the node's own
      // corner. The weights are 8/27 once, 4/27 three times, 2/27 three times and 1/27 once,
      // together 27/27.
      for (int c = 0; c < 8; ++c) {
        int diff = 0;
        for (int d = 0; d < 3; ++d) diff += hex_sign[c][d] != hex_sign[j - 1][d];
        w[c] = (diff == 0 ? 8.0 : diff == 1 ? 4.0 : diff == 2 ? 2.0 : 1.0) / 27.0;
      }
      set_combo(56 + j, corners8, w, 8, false);
    }
  } else if (f == 9) {
    // Positions 37 and 38 are face nodes, so this step has to follow the face loop: it reads the
    // positions just placed there.
    const int pair[2] = {37, 38};
    const double w1[2] = {2.0 / 3.0, 1.0 / 3.0}, w2[2] = {1.0 / 3.0, 2.0 / 3.0};
    if (gen(39)) set_combo(39, pair, w1, 2, false);
    if (gen(40)) set_combo(40, pair, w2, 2, false);
  }
}

} // namespace

// node_count must already include the generated nodes. With n0 = 100, 103 nodes and largest id
// 500, nodes 101 to 103 get the ids 501 to 503. The largest id is raised here, so a second call
// would number them anew from 504.
void init_node_3(int32_t n0) {
  const int32_t nn = iglobal(w::node_count);
  const int32_t largest = iglobal(w::largest_node_id);
  {
    auto i2u = db_segment(ip_node_i2u);
    auto u2i = db_segment(ip_node_u2i);
    auto u2k = db_segment(ip_node_u2k);
    if (i2u.count < nn || u2i.count < largest + (nn - n0) || u2k.count < largest + (nn - n0))
      db_fatal("init_node_3: node tables not sized for the generated nodes");
    for (int32_t j = 1; j <= nn - n0; ++j) {
      i2u(n0 + j) = largest + j;
      u2i(largest + j) = n0 + j;
      // No record stands behind a generated node; -1 tells it from an unused id, which has 0.
      u2k(largest + j) = -1;
    }
  }
  if (nn > n0) iglobal(w::largest_node_id) = largest + nn - n0;
  NodeView v{db_segment(ip_node_coord), db_segment(ip_node_bc)};
  if (v.x.count < 3 * int64_t{nn} || v.bc.count < nn) db_fatal("init_node_3: node segments too small");
  static constexpr int order[6] = {3, 4, 8, 5, 6, 9};
  for (int f : order) {
    const auto nodes = db_segment(fam_node[f]);
    const int m = num_element_node[f];
    const int32_t ne = std::min<int64_t>(iglobal(f), nodes.count / m);
    for (int32_t e = 1; e <= ne; ++e) place_element_nodes(f, nodes.data() + int64_t{e - 1} * m, n0, v);
  }
  // Copied only after the element loops, so that the initial coordinates include the generated
  // nodes.
  auto x0 = db_segment(ip_node_ini_coord);
  const int64_t n3 = std::min<int64_t>({3 * int64_t{nn}, x0.count, v.x.count});
  std::copy_n(v.x.data(), n3, x0.data());
}

// Nodes start as kind 1. ip_node_type is then changed only at places that are not corners, while
// ip_node_type2 takes the code of the last element visited. The order of the kinds table therefore
// decides the code of a node shared between families.
void init_node_4() {
  const int32_t nn = iglobal(w::node_count);
  auto t1 = db_segment(ip_node_type);
  auto t2 = db_segment(ip_node_type2);
  const int32_t n = static_cast<int32_t>(std::min<int64_t>({nn, t1.count, t2.count}));
  for (int32_t k = 1; k <= n; ++k) t1(k) = t2(k) = 1;
  // Codes of corner, edge, face and interior nodes per family.
  struct Kind {
    int f, corner, edge, face, interior;
  };
  static constexpr Kind kinds[6] = {{3, 2, 3, 0, 0}, {4, 4, 5, 6, 13}, {5, 7, 8, 9, 0},
                                    {6, 10, 11, 12, 13}, {8, 4, 5, 6, 0}, {9, 7, 8, 9, 13}};
  for (const Kind& kd : kinds) {
    const int f = kd.f, m = num_element_node[f];
    const auto nodes = db_segment(fam_node[f]);
    const int32_t ne = std::min<int64_t>(iglobal(f), nodes.count / m);
    // Place of each local node: 1 corner, 2 edge, 3 face, 4 interior.
    int place[64];
    // Whatever the corner, edge and face loops below do not claim stays interior.
    std::fill(place, place + 64, 4);
    for (int j = 0; j < num_corner_nodes[f]; ++j) place[j] = 1;
    // One node per edge at order 2, two at order 3.
    const int per_edge = element_order[f] - 1;
    for (int k = 1; k <= num_element_edge[f]; ++k)
      for (int j = 0; j < per_edge; ++j) place[edge_node_position(f, k) - 1 + j] = 2;
    for (int k = 1; k <= num_element_face[f]; ++k) {
      const int p = face_node_position(f, k);
      if (p == 0) continue;
      // Family 6 has four nodes on each face, family 9 on its first three faces; otherwise a face
      // has one.
      const int cnt = (f == 6 || (f == 9 && k <= 3)) ? 4 : 1;
      for (int j = 0; j < cnt; ++j) place[p - 1 + j] = 3;
    }
    for (int32_t e = 1; e <= ne; ++e)
      for (int j = 0; j < m; ++j) {
        const int32_t node = nodes(int64_t{e - 1} * m + j + 1);
        if (node < 1 || node > n) continue;
        const int p = place[j];
        const int code = p == 1 ? kd.corner : p == 2 ? kd.edge : p == 3 ? kd.face : kd.interior;
        t2(node) = code;
        if (p != 1) t1(node) = p;
      }
  }
}

namespace {

// Moves p parallel to the line from a to b until it lies in the plane across that line through wa
// * a + (1 - wa) * b. With a at x = 0, b at x = 3 and wa = 2/3, p ends at x = 1 and keeps its y
// and z.
void project(double* p, const double* a, const double* b, double wa) {
  double n[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]}, len = 0;
  normalize(n, len);
  double m[3], s = 0;
  for (int d = 0; d < 3; ++d) m[d] = wa * a[d] + (1 - wa) * b[d];
  for (int d = 0; d < 3; ++d) s += (p[d] - m[d]) * n[d];
  for (int d = 0; d < 3; ++d) p[d] -= s * n[d];
}

} // namespace

// Uses the face nodes where they lie now, so any change to their positions has to be made before
// this call.
void adjust_internal_nodes(int32_t n0) {
  auto x = db_segment(ip_node_coord);
  auto x0 = db_segment(ip_node_ini_coord);
  auto pt = [&](int32_t node) { return x.data() + 3 * int64_t{node - 1}; };
  // init_node_3 has already saved the initial coordinates. Without this copy a re-placed node
  // would differ between the two tables.
  auto finish = [&](int32_t node) {
    for (int d = 0; d < 3; ++d) x0(3 * int64_t{node} - 2 + d) = x(3 * int64_t{node} - 2 + d);
  };
  {
    const auto nodes = db_segment(ip_hexq_node);
    const int32_t ne = std::min<int64_t>(iglobal(w::hexq_count), nodes.count / 27);
    for (int32_t e = 1; e <= ne; ++e) {
      const int32_t* nd = nodes.data() + int64_t{e - 1} * 27;
      if (nd[26] <= n0) continue;
      // Node 27 is brought midway between nodes 21 and 22, then 23 and 24, then 25 and 26. If the
      // three lines are perpendicular, all three conditions hold at the end; otherwise only the
      // last one holds exactly.
      for (int q = 0; q < 3; ++q) project(pt(nd[26]), pt(nd[20 + 2 * q]), pt(nd[21 + 2 * q]), 0.5);
      finish(nd[26]);
    }
  }
  {
    // Three pairs of node positions, counted from 1, for each of the nodes 57 to 64. The first of
    // a pair gets the weight 2/3, so the node ends up nearer to it.
    static constexpr int pairs[8][3][2] = {
        {{41, 45}, {33, 37}, {49, 53}}, {{42, 48}, {37, 33}, {52, 54}}, {{48, 42}, {38, 36}, {51, 55}},
        {{45, 41}, {36, 38}, {50, 56}}, {{44, 46}, {34, 40}, {53, 49}}, {{43, 47}, {40, 34}, {54, 52}},
        {{47, 43}, {39, 35}, {55, 51}}, {{46, 44}, {35, 39}, {56, 50}}};
    const auto nodes = db_segment(ip_hexc_node);
    const int32_t ne = std::min<int64_t>(iglobal(w::hexc_count), nodes.count / 64);
    for (int32_t e = 1; e <= ne; ++e) {
      const int32_t* nd = nodes.data() + int64_t{e - 1} * 64;
      for (int j = 1; j <= 8; ++j) {
        const int32_t node = nd[55 + j];
        if (node <= n0) continue;
        for (const auto& pr : pairs[j - 1]) project(pt(node), pt(nd[pr[0] - 1]), pt(nd[pr[1] - 1]), 2.0 / 3.0);
        finish(node);
      }
    }
  }
  {
    const auto nodes = db_segment(ip_pric_node);
    const int32_t ne = std::min<int64_t>(iglobal(w::pric_count), nodes.count / 40);
    for (int32_t e = 1; e <= ne; ++e) {
      const int32_t* nd = nodes.data() + int64_t{e - 1} * 40;
      for (int j = 0; j < 2; ++j) {
        const int32_t node = nd[38 + j];
        if (node <= n0) continue;
        // Node 39 lies one third of the way from node 37 to node 38, node 40 two thirds.
        const double wa = j == 0 ? 2.0 / 3.0 : 1.0 / 3.0;
        for (int d = 0; d < 3; ++d) pt(node)[d] = wa * pt(nd[36])[d] + (1 - wa) * pt(nd[37])[d];
        finish(node);
      }
    }
  }
}
