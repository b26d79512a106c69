/*
 * Answers questions about mesh faces, nodes and positions inside elements by walking shared index
 * tables in the database. Faces are six-word records, and pointer tables lead from a node to its
 * elements, from a face to its owning elements, and from there to parts. Where nodes have been
 * split into copies, the lookups go through the split group so that the copies count as one node.
 * The parametric part turns a point into element coordinates by iterating on the element's shape
 * functions, and turns face or element coordinates back into positions, velocities and normals.
 * Ids and table positions count from 1, so the tables must be filled before a call.
 */
#include "solver/store/database_faces.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/elements/element_shape.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"
#include "solver/util/math_face.h"
#include "solver/geometry/shadowing.h"

namespace {

using islot = db_slot<'i'>;
// Polynomial order by family, read with the family number as index; entry 0 is a filler. Families
// 1, 2 and 7 have order 1, families 3, 4 and 8 order 2, families 5, 6 and 9 order 3.
constexpr int32_t family_order[10] = {0, 1, 1, 2, 2, 3, 3, 1, 2, 3};
constexpr islot fam_pid[10] = DB_FAMILY_SLOTS('i', pid);

// Three words per node, so node 5 starts at word 13. The widening to 64 bits comes before the
// multiplication, which keeps large node numbers from overflowing.
const double* node_xyz(db_slot<'r'> seg, int32_t node) { return db_span(seg, 3 * (int64_t{node} - 1) + 1, 3); }

// Words 1 to 4 of a face record are its corner nodes (word 4 is 0 for a triangle), word 5 its
// highest type and word 6 its lowest. Word 5 of face 3 is word 17 of the segment.
int32_t face_word(int32_t face, int w) { return db_word(ip_face_1, 6 * (int64_t{face} - 1) + w); }

// Owner pair k (from 1) of ip_face_3: element and family.
void owner_pair(int32_t k, int32_t& element, int32_t& family) {
  // Two words per pair: pair 4 is words 7 and 8.
  const int32_t* p = db_span(ip_face_3, 2 * (int64_t{k} - 1) + 1, 2);
  element = p[0];
  family = p[1];
}

// The group is the second word of the node's pair, word 6 for node 3. Returns 0 when no groups
// exist, for a node below 1 and for a node past the table, so callers can test for a positive
// group alone.
int32_t split_group(int32_t node) {
  if (iglobal(w::split_group_count) <= 0 || node < 1) return 0;
  const auto v = db_segment(ip_split_n2g);
  const int64_t k = 2 * (int64_t{node} - 1) + 2;
  return k <= v.count ? v(k) : 0;
}

// Member records first..last of split group g (12 words each).
void split_members(int32_t g, int32_t& first, int32_t& last) {
  // The pointer of the next group closes the range, so the table needs one entry more than there
  // are groups. An empty group gives last = first - 1, and loops over it do nothing.
  first = db_word(ip_split_ptr, g);
  last = db_word(ip_split_ptr, g + 1) - 1;
}
// Word 1 of a member is its node; word 2 is the value by which node_external tells the members of
// one group apart.
int32_t member_word(int32_t m, int w) { return db_word(ip_split_list, 12 * (int64_t{m} - 1) + w); }

// Element pairs (element, family) of a node: ccon1(n) .. ccon1(n+1) - 1.
template <class F>
void for_node_elements(int32_t node, F&& fn) {
  // An empty range returns before a span is asked for. The pointers count pairs, so pair a starts
  // at word 2 * (a - 1) + 1.
  const int32_t a = db_word(ip_node_ccon1, node), b = db_word(ip_node_ccon1, int64_t{node} + 1);
  if (b <= a) return;
  const int32_t* p = db_span(ip_node_ccon2, 2 * (int64_t{a} - 1) + 1, 2 * (int64_t{b} - a));
  for (int32_t k = 0; k < b - a; ++k) fn(p[2 * k], p[2 * k + 1]);
}

// The valid entries are the first `count`, not list.size(): a vector used again keeps its old
// length and stale values behind them. The search is linear, which suits the short lists around
// one node.
void append_unique(std::vector<int32_t>& list, int32_t& count, int32_t value) {
  if (std::find(list.begin(), list.begin() + count, value) != list.begin() + count) return;
  if (static_cast<int32_t>(list.size()) <= count) list.resize(static_cast<size_t>(count) + 1);
  list[count++] = value;
}

} // namespace

// ------------------------------------------------------------ faces

int32_t face_type(int32_t face) { return face_word(face, 5); }

// The types come from words 6 and 5 in that order; face_type returns the highest.
void face_type_min_max(int32_t face, int32_t& lowest, int32_t& highest) {
  lowest = face_word(face, 6);
  highest = face_word(face, 5);
}

// Fills 16 places: corners first, then the further nodes from ip_face_5, with zeros behind. A
// triangle's further nodes start at index 3, over its empty fourth corner, so three of them fill
// places 3 to 5. The clamp keeps a long range inside the caller's 16 places.
void get_face_nodes(int32_t face, int32_t* nodes) {
  std::fill(nodes, nodes + 16, 0);
  const int32_t* rec = db_span(ip_face_1, 6 * (int64_t{face} - 1) + 1, 6);
  for (int k = 0; k < 4; ++k) nodes[k] = rec[k];
  const int32_t a = db_word(ip_face_4, face), b = db_word(ip_face_4, int64_t{face} + 1);
  const int first = rec[3] != 0 ? 4 : 3;
  const int m = std::clamp(b - a, 0, 16 - first);
  if (m > 0) {
    const int32_t* extra = db_span(ip_face_5, a, m);
    for (int k = 0; k < m; ++k) nodes[first + k] = extra[k];
  }
  // A fourth node equal to the third means a collapsed quad; clearing it lets loops that stop at
  // the first zero see three corners.
  if (nodes[3] == nodes[2]) nodes[3] = 0;
}

// Looks for the face with corners q among the faces of the elements at q[0], and returns the first
// match or 0. The tables arrive as plain arrays while ids count from 1, hence the index node - 1.
// An order of 0 or less accepts elements of any order.
int32_t face_nodes_2_face_id(const int32_t* ccon1, const int32_t* ccon2, const int32_t* face1,
                             const int32_t* q, int32_t order) {
  std::vector<int32_t> candidates;
  // The wanted face may hang on any copy of a split node, so the elements of each member of its
  // group are searched, not just those of q[0].
  const int32_t g1 = split_group(q[0]);
  if (iglobal(w::split_group_count) > 0 && g1 > 0) {
    int32_t first, last;
    split_members(g1, first, last);
    for (int32_t m = first; m <= last; ++m) candidates.push_back(member_word(m, 1));
    if (candidates.empty()) return 0;
  } else {
    candidates.push_back(q[0]);
  }
  // Groups of the query corners, 0 for an empty corner or a node that is not split; they are found
  // once here, before the loops over elements.
  int32_t qg[4] = {0, 0, 0, 0};
  if (iglobal(w::split_group_count) > 0)
    for (int k = 0; k < 4; ++k) qg[k] = q[k] > 0 ? split_group(q[k]) : 0;
  for (const int32_t node : candidates) {
    for (int32_t k = ccon1[node - 1]; k < ccon1[node]; ++k) {
      const int32_t e = ccon2[2 * (k - 1)], f = ccon2[2 * (k - 1) + 1];
      int32_t nf = 0;
      if (is_solid_family(f)) {
        if (order > 0 && order != family_order[f]) continue;
        nf = db_family_faces[f];
      } else if (f == 100) {
        // Family 100 has a single face and counts as first order, so a request for order 2 or 3
        // passes over it.
        if (order > 1) continue;
        nf = 1;
      } else {
        continue;
      }
      for (int32_t lf = 1; lf <= nf; ++lf) {
        const int32_t F = element_face(lf, e, f);
        // A result below 1 means no face is stored for this side, and indexing face1 with it would
        // read before the array.
        if (F < 1) continue;
        int32_t c[4];
        for (int w = 0; w < 4; ++w) c[w] = face1[6 * (F - 1) + w];
        if (iglobal(w::split_group_count) > 0) {
          // A corner split from a query node stands for that query node.
          for (int w = 0; w < 4; ++w) {
            const int32_t g = c[w] > 0 ? split_group(c[w]) : 0;
            if (g <= 0) continue;
            for (int j = 0; j < 4; ++j)
              if (qg[j] == g) {
                // The replacement is made in the local copy c, so the stored face keeps its own
                // nodes. The first query corner of the same group is taken.
                c[w] = q[j];
                break;
              }
          }
        }
        int32_t start, direction;
        // A start of 0 means the corners do not match. The direction is not looked at, so it has
        // no influence on which face is returned.
        match_face(c, q, start, direction);
        if (start != 0) return F;
      }
    }
  }
  return 0;
}

// Entry for callers that hold corner nodes only: it fetches the segments and checks sizes before
// plain pointers are handed on.
int32_t corner_nodes_2_face_id(const int32_t* corners, int32_t order) {
  const auto c1 = db_segment(ip_node_ccon1);
  const auto c2 = db_segment(ip_node_ccon2);
  const auto f1 = db_segment(ip_face_1);
  const int32_t q1 = corners[0];
  // The search reads the pointers of q1 and of q1 + 1, so both must lie in the table.
  if (q1 < 1 || q1 + 1 > c1.count) db_fatal("Error: exceeding pointer array size");
  // Every element pair and face record the search can reach lies in its segment.
  if (c1(c1.count) - 1 > c2.count / 2) db_fatal("Error: exceeding pointer array size");
  (void)f1;
  return face_nodes_2_face_id(c1.data(), c2.data(), f1.data(), corners, order);
}

// Plain mean of the corners at their initial coordinates. The divisor follows from word 4 alone,
// so a record 7, 8, 9, 9 counts as four corners and node 9 weighs one half.
void face_center_initial(int32_t face, double* centre) {
  const int32_t* rec = db_span(ip_face_1, 6 * (int64_t{face} - 1) + 1, 6);
  const int n = rec[3] != 0 ? 4 : 3;
  centre[0] = centre[1] = centre[2] = 0.0;
  for (int k = 0; k < n; ++k) {
    if (rec[k] == 0) continue;
    const double* x = node_xyz(ip_node_ini_coord, rec[k]);
    for (int d = 0; d < 3; ++d) centre[d] += x[d];
  }
  const double s = n == 4 ? 0.25 : 0.3333333333333333;
  for (int d = 0; d < 3; ++d) centre[d] *= s;
}

// Centroid at the current coordinates, weighted by area for a quad, where face_center_initial
// takes the plain corner mean.
void face_center_true(int32_t face, double* centre) {
  const int32_t* rec = db_span(ip_face_1, 6 * (int64_t{face} - 1) + 1, 6);
  double x[4][3] = {};
  for (int k = 0; k < 4; ++k)
    if (rec[k] != 0) {
      const double* p = node_xyz(ip_node_coord, rec[k]);
      for (int d = 0; d < 3; ++d) x[k][d] = p[d];
    }
  // Odd types are triangles, whose centroid is the corner mean.
  if (rec[4] % 2 != 0) {
    for (int d = 0; d < 3; ++d) centre[d] = (x[0][d] + x[1][d] + x[2][d]) * 0.3333333333333333;
    return;
  }
  double d31[3], d21[3], d43[3], c[3];
  for (int d = 0; d < 3; ++d) {
    d31[d] = x[2][d] - x[0][d];
    d21[d] = x[1][d] - x[0][d];
    d43[d] = x[3][d] - x[2][d];
  }
  // The quad is cut along the diagonal from corner 1 to corner 3. The lengths of the two cross
  // products are twice the triangle areas, and the factor cancels in the quotient: areas 3 and 1
  // give a = 6 and b = 2, so weights 0.75 and 0.25. A quad of zero area yields the origin instead
  // of a division by zero.
  cross(d31, d21, c);
  const double a = std::sqrt(dot(c, c));
  cross(d31, d43, c);
  const double b = std::sqrt(dot(c, c));
  for (int d = 0; d < 3; ++d)
    centre[d] = a + b > 0.0 ? (a * (x[0][d] + x[1][d] + x[2][d]) + b * (x[0][d] + x[2][d] + x[3][d])) *
                                  0.3333333333333333 / (a + b)
                            : 0.0;
}

// Box around the nodes of the face at current coordinates, higher-order nodes included. It starts
// inverted, so a face without nodes leaves lo above hi.
void face_xmin_xmax(int32_t face, double* lo, double* hi) {
  int32_t nodes[16];
  get_face_nodes(face, nodes);
  for (int d = 0; d < 3; ++d) {
    lo[d] = 1.0e20;
    hi[d] = -1.0e20;
  }
  for (int k = 0; k < 16 && nodes[k] != 0; ++k) {
    const double* x = node_xyz(ip_node_coord, nodes[k]);
    for (int d = 0; d < 3; ++d) {
      lo[d] = std::min(lo[d], x[d]);
      hi[d] = std::max(hi[d], x[d]);
    }
  }
}

// Only corners are compared, so a mid-side node finds nothing here. A face shared by two elements
// at the node is met twice and kept once. Read `count` entries of the list; the rest may be left
// from an earlier call.
void get_faces_using_node(int32_t node, std::vector<int32_t>& faces, int32_t& count) {
  count = 0;
  for_node_elements(node, [&](int32_t e, int32_t f) {
    int32_t list[6], n;
    element_face_list(e, f, list, n);
    for (int k = 0; k < n; ++k) {
      if (list[k] < 1) continue;
      const int32_t* rec = db_span(ip_face_1, 6 * (int64_t{list[k]} - 1) + 1, 4);
      if (rec[0] == node || rec[1] == node || rec[2] == node || rec[3] == node) append_unique(faces, count, list[k]);
    }
  });
}

// Looks at the faces of one element, given by its user id, and compares up to 16 nodes per face,
// so mid-side and inner nodes are found too.
void get_faces_using_node_2(int32_t node, int32_t element_user_id, std::vector<int32_t>& faces, int32_t& count) {
  count = 0;
  const int32_t* rec = db_span(ip_element_u2i, 2 * (int64_t{element_user_id} - 1) + 1, 2);
  int32_t list[6], n;
  element_face_list(rec[0], rec[1], list, n);
  for (int k = 0; k < n; ++k) {
    if (list[k] < 1) continue;
    int32_t nodes[16];
    get_face_nodes(list[k], nodes);
    for (int j = 0; j < 16 && nodes[j] != 0; ++j)
      if (nodes[j] == node) {
        append_unique(faces, count, list[k]);
        break;
      }
  }
}

// Part on the side given by the face's ext word: 1 takes the first owner, another nonzero value
// the last, and 0 returns part 0 without looking at owners.
int32_t face_pid(int32_t face) {
  const int32_t ext = db_word(ip_face_ext, face);
  if (ext == 0) return 0;
  const int32_t pair = ext == 1 ? db_word(ip_face_2, face) : db_word(ip_face_2, int64_t{face} + 1) - 1;
  int32_t e, f;
  owner_pair(pair, e, f);
  return element_pid(e, f);
}

// Yields a part for a face with ext 0 as well. For two owners the choice is the reverse of the one
// in face_pid: ext -1 takes the first, other values the last. The part is both stored and
// returned.
int32_t get_face_part(int32_t face, int32_t& part) {
  const int32_t a = db_word(ip_face_2, face), b = db_word(ip_face_2, int64_t{face} + 1);
  const int32_t pair = (b - a <= 1 || db_word(ip_face_ext, face) == -1) ? a : b - 1;
  int32_t e, f;
  owner_pair(pair, e, f);
  part = element_pid(e, f);
  return part;
}

// With ext -1 the second owner pair is read, otherwise the first. An element of family 200 is
// returned with its number as stored, the accepted other families are converted to user ids, and
// the rest give 0.
int32_t external_face_id_to_element_id(int32_t face) {
  const int32_t first = db_word(ip_face_2, face);
  const int32_t pair = db_word(ip_face_ext, face) == -1 ? first + 1 : first;
  int32_t e, f;
  owner_pair(pair, e, f);
  if (f == 200) return e;
  if (is_solid_family(f) || f == 91 || f == 92 || f == 100) return element_i2u(e, f);
  return 0;
}

// Collects faces that bound the part as flat pairs (face, side). Side 1 means the part is the
// first owner, -1 the last. A face with the part on both sides is inside it and left out, as is a
// face without owners.
void get_external_part_faces(int32_t part, std::vector<int32_t>& list, int32_t& count) {
  count = 0;
  auto put = [&](int32_t face, int32_t side) {
    if (static_cast<int32_t>(list.size()) < 2 * (count + 1)) list.resize(2 * (static_cast<size_t>(count) + 1));
    list[2 * count] = face;
    list[2 * count + 1] = side;
    ++count;
  };
  for (int32_t F = 1; F <= iglobal(w::face_count); ++F) {
    const int32_t a = db_word(ip_face_2, F), b = db_word(ip_face_2, int64_t{F} + 1);
    if (b <= a) continue;
    int32_t e, f;
    owner_pair(a, e, f);
    const int32_t p1 = element_pid(e, f);
    if (b - a >= 2) {
      owner_pair(b - 1, e, f);
      const int32_t p2 = element_pid(e, f);
      if (p1 == part && p2 != part) put(F, 1);
      else if (p1 != part && p2 == part) put(F, -1);
    } else if (iglobal(w::split_group_count) <= 0) {
      if (p1 == part) put(F, 1);
    } else if (p1 == part) {
      // Where nodes are split, two touching elements can each have their own face with a single
      // owner. If the neighbour face belongs to the same part, the pair is an inner boundary and
      // is skipped.
      const int32_t g = db_word(ip_split_face_neigh, F);
      if (g >= 1) {
        owner_pair(db_word(ip_face_2, g), e, f);
        if (element_pid(e, f) == part) continue;
      }
      put(F, 1);
    }
  }
}

// ------------------------------------------------------------ nodes

int32_t node_external(int32_t node) {
  // A node that is not split has its own flag. For a split node the flag is taken over the members
  // that share its word 2: one external member among them makes the node external.
  const int32_t g = split_group(node);
  if (iglobal(w::split_group_count) <= 0 || g <= 0) return db_word(ip_node_ext, node);
  int32_t first, last;
  split_members(g, first, last);
  if (last < first) return 0;
  int32_t s = 0;
  for (int32_t m = first; m <= last; ++m)
    if (member_word(m, 1) == node) s = member_word(m, 2);
  for (int32_t m = first; m <= last; ++m)
    if (member_word(m, 2) == s && db_word(ip_node_ext, member_word(m, 1)) == 1) return 1;
  return 0;
}

// Follows node to faces, faces to owner pairs, and pairs to parts; append_unique keeps each part
// once though neighbouring faces repeat it.
void node_part_list(int32_t node, int32_t& count, std::vector<int32_t>& parts) {
  count = 0;
  const int32_t a = db_word(ip_node_face_ptr, node), b = db_word(ip_node_face_ptr, int64_t{node} + 1);
  for (int32_t k = a; k < b; ++k) {
    const int32_t F = db_word(ip_node_face_list, k);
    const int32_t p = db_word(ip_face_2, F), q = db_word(ip_face_2, int64_t{F} + 1);
    for (int32_t j = p; j < q; ++j) {
      int32_t e, f;
      owner_pair(j, e, f);
      append_unique(parts, count, element_pid(e, f));
    }
  }
}

namespace {
// Turns a user id into the internal number. The id is held against both the largest id and the
// table length before the read; an id without a node is reported as an error and then goes to
// stop_code.
int32_t node_by_user_id(int32_t id) {
  int32_t n = 0;
  if (id >= 1 && id <= iglobal(w::largest_node_id)) {
    const auto v = db_segment(ip_node_u2i);
    if (id <= v.count) n = v(id);
  }
  if (n < 1) {
    korvane::error1(76, 0, 0, 0, 16, 1, id, 0, 0);
    stop_code(1);
  }
  return n;
}
} // namespace

// Takes a user id, unlike node_external and node_part_list, which index their tables with the
// number they are given.
void node_coordinate(int32_t node_user_id, double* xyz) {
  const double* x = node_xyz(ip_node_coord, node_by_user_id(node_user_id));
  for (int d = 0; d < 3; ++d) xyz[d] = x[d];
}

void node_velocity(int32_t node_user_id, double* v) {
  const double* x = node_xyz(ip_node_velo, node_by_user_id(node_user_id));
  for (int d = 0; d < 3; ++d) v[d] = x[d];
}

double get_maximum_node_velocity() {
  const int32_t n = iglobal(w::node_count);
  if (n <= 0) return 0.0;
  const double* v = db_span(ip_node_velo, 1, 3 * int64_t{n});
  // Squared speeds are compared and a single root is taken at the end; the order of the nodes has
  // no influence.
  double m = 0.0;
  for (int32_t k = 0; k < n; ++k) m = std::max(m, v[3 * k] * v[3 * k] + v[3 * k + 1] * v[3 * k + 1] + v[3 * k + 2] * v[3 * k + 2]);
  return std::sqrt(m);
}

// Clears the marks of nodes in elements whose part has a material number above material_count. It
// writes only zeros, so a node shared with an ordinary element loses its mark too. Element counts
// of families 1 to 9 stand in global words 1 to 9.
void unmark_dummy_nodes(int32_t* marks) {
  for (int32_t f = 1; f <= 9; ++f) {
    const int32_t ne = iglobal(f);
    for (int32_t e = 1; e <= ne; ++e) {
      const int32_t p = db_word(fam_pid[f], e);
      if (p < 1 || db_word(ip_part_matid, p) <= iglobal(w::material_count)) continue;
      int32_t nodes[64];
      element_nodes(e, f, nodes);
      for (int j = 0; j < db_family_nodes[f]; ++j)
        if (nodes[j] >= 1 && nodes[j] <= iglobal(w::node_count)) marks[nodes[j] - 1] = 0;
    }
  }
}

int32_t particle2sid(int32_t particle) {
  const int32_t n = iglobal(w::pdomain_subdomains);
  if (n <= 0) return 0;
  // Rows of 100 words: words 5 and 6 bound the particle numbers, both ends included, and word 7 is
  // the result. A row with 11 and 20 covers particle 20 but not 21; the first row that fits wins.
  const int32_t* r = db_span(ip_pdomain_isub, 1, 100 * int64_t{n});
  for (int32_t s = 0; s < n; ++s)
    if (r[100 * s + 4] <= particle && particle <= r[100 * s + 5]) return r[100 * s + 6];
  return 0;
}

// ------------------------------------------------------------ parametric locations

namespace {
// Sum of shape value times nodal vector, for whichever nodal field `seg` names. Family without
// shape nodes gives zero, and an empty node place adds nothing. `geo` chooses between the two sets
// of shape functions.
void interpolate(int32_t element, int32_t family, const double* xi, db_slot<'r'> seg, bool geo, double* x) {
  x[0] = x[1] = x[2] = 0.0;
  const int32_t m = element_sfun_nodes(family);
  if (m <= 0) return;
  double n[64];
  int32_t nodes[64] = {};
  if (geo) element_sfun_geo(xi, family, n);
  else element_sfun(xi, family, n);
  element_nodes(element, family, nodes);
  for (int j = 0; j < m; ++j) {
    if (nodes[j] == 0) continue;
    const double* p = node_xyz(seg, nodes[j]);
    for (int d = 0; d < 3; ++d) x[d] += n[j] * p[d];
  }
}

void unit_cross(const double* a, const double* b, double* n) {
  double len;
  cross(a, b, n);
  normalize(n, len);
}

// Finds the four volume coordinates of x. Each normal belongs to the side opposite one corner: nA
// to corner 1, nB to corner 2, nC to corner 3. The distance from that side divided by the corner's
// height is 1 at the corner and 0 on the side.
void search_tet(int32_t element, int32_t family, const double* x, double* xi, const double (*c)[3], double t) {
  double a[3], b[3], nA[3], nB[3], nC[3];
  sub(c[2], c[3], a);
  sub(c[1], c[3], b);
  unit_cross(a, b, nA);
  sub(c[2], c[0], b);
  unit_cross(a, b, nB);
  sub(c[1], c[0], a);
  sub(c[1], c[3], b);
  unit_cross(a, b, nC);
  double e21[3], e34[3];
  sub(c[1], c[0], e21);
  sub(c[2], c[3], e34);
  const double hA = dot(e21, nA), hB = dot(e21, nB), hC = dot(e34, nC);
  // The heights are divisors below; a flat element ends here with all four values at 1.0e6.
  if (hA == 0.0 || hB == 0.0 || hC == 0.0) {
    for (int k = 0; k < 4; ++k) xi[k] = 1.0e6;
    return;
  }
  double r[3];
  sub(x, c[3], r);
  xi[0] = -dot(r, nA) / hA;
  xi[1] = dot(r, nB) / hB;
  xi[2] = dot(r, nC) / hC;
  xi[3] = 1.0 - xi[0] - xi[1] - xi[2];
  // With straight sides the direct solution is exact. Families 3 and 5 use it as the start of the
  // iteration.
  if (family == 1) return;
  for (int it = 1; it <= 201; ++it) {
    double X[3];
    xi_coord(element, family, xi, X);
    sub(x, X, r);
    double cc[4];
    cc[0] = -dot(r, nA) / hA;
    cc[1] = dot(r, nB) / hB;
    cc[2] = dot(r, nC) / hC;
    // The four corrections add up to zero, so the coordinates keep their sum of 1 through the
    // steps.
    cc[3] = -cc[0] - cc[1] - cc[2];
    double size = 0.0;
    for (int k = 0; k < 4; ++k) {
      // Only a tenth of each correction is applied, while `size` is the squared length of the full
      // one. The tolerance is therefore a squared measure: 1e-6 stands for a correction of 0.001.
      xi[k] += 0.1 * cc[k];
      size += cc[k] * cc[k];
    }
    const double m = std::min({xi[0], xi[1], xi[2], xi[3]});
    if (m < -5.0) return;
    if (it <= 100 && size <= t) return;
    if (it > 100 && m < -0.1) return;
  }
}

// Iterates with one fixed matrix, the derivatives at the element centre built from the eight
// corners, instead of a new one per step. With `keep` set, the caller's xi is the starting point
// and must hold usable values.
void search_hex(int32_t element, int32_t family, const double* x, double* xi, const double (*c)[3], double t,
                int32_t keep) {
  if (!keep) xi[0] = xi[1] = xi[2] = xi[3] = 0.0;
  double J[9];
  for (int d = 0; d < 3; ++d) {
    J[d] = (-c[0][d] + c[1][d] + c[2][d] - c[3][d] - c[4][d] + c[5][d] + c[6][d] - c[7][d]) / 8.0;
    J[3 + d] = (-c[0][d] - c[1][d] + c[2][d] + c[3][d] - c[4][d] - c[5][d] + c[6][d] + c[7][d]) / 8.0;
    J[6 + d] = (-c[0][d] - c[1][d] - c[2][d] - c[3][d] + c[4][d] + c[5][d] + c[6][d] + c[7][d]) / 8.0;
  }
  double Ji[9], det;
  inv_3x3(J, Ji, det);
  double s = 0.4, size = 1.0;
  int n = 0;
  while (true) {
    if (size <= t) return;
    double X[3], r[3], cc[3];
    xi_coord(element, family, xi, X);
    sub(x, X, r);
    // Row i of J is the derivative along xi[i], so the inverse is applied transposed, hence the
    // indices i, 3 + i and 6 + i.
    for (int i = 0; i < 3; ++i) cc[i] = Ji[i] * r[0] + Ji[3 + i] * r[1] + Ji[6 + i] * r[2];
    for (int i = 0; i < 3; ++i) xi[i] += s * cc[i];
    const double a = std::max({std::fabs(xi[0]), std::fabs(xi[1]), std::fabs(xi[2])});
    size = cc[0] * cc[0] + cc[1] * cc[1] + cc[2] * cc[2];
    // Stops once the largest coordinate is further from 1 than twice the last correction, as
    // inside or outside is then settled. The result need not be converged: in a cube of family 2,
    // a point at 0.5 from a zero start steps to 0.2, then 0.32, and returns there because 0.68
    // exceeds 0.6.
    if (std::fabs(a - 1.0) > 2.0 * std::sqrt(size)) return;
    ++n;
    if (n <= 4 && a > 1.0e6) return;
    if (n >= 5 && a > 1.1) return;
    if (n == 10) s = 0.2;
    if (n >= 11 && a < 0.9) return;
    if (n >= 201) break;
  }
  // After 201 steps without settling, values far outside the element are set so that a range test
  // rejects them.
  if (size > 10.0 * t) {
    xi[0] = 1.0e6;
    xi[1] = -1.0e6;
  }
}

// Unit normal from two diagonals of a side, and the signed height over it of the opposite edge's
// midpoint. The sign of h follows the normal, so the quotient in search_prism does not depend on
// which way the normal points.
void plane(const double* p1, const double* p2, const double* q1, const double* q2, const double* const* face,
           const double* e1, const double* e2, double* n, double& h) {
  double a[3], b[3];
  sub(p1, p2, a);
  sub(q1, q2, b);
  unit_cross(a, b, n);
  double mid[3], mean[3];
  for (int d = 0; d < 3; ++d) {
    mid[d] = 0.5 * (e1[d] + e2[d]);
    mean[d] = 0.25 * (face[0][d] + face[1][d] + face[2][d] + face[3][d]);
  }
  sub(mid, mean, a);
  h = dot(n, a);
}

// Solves for three triangle coordinates that add up to 1 and one axial coordinate from -1 to 1.
// Without `keep` it starts at the element centre.
void search_prism(int32_t element, int32_t family, const double* x, double* xi, const double (*c)[3], double t,
                  int32_t keep) {
  if (!keep) {
    xi[0] = xi[1] = xi[2] = 1.0 / 3.0;
    xi[3] = 0.0;
  }
  double nA[3], nB[3], hA, hB;
  // In family 7 the first coordinate belongs to the edge of corners 5 and 6, in families 8 and 9
  // to the edge of corners 1 and 4, so the side it is measured from differs.
  if (family == 7) {
    const double* fa[4] = {c[0], c[1], c[2], c[3]};
    plane(c[2], c[0], c[3], c[1], fa, c[4], c[5], nA, hA);
  } else {
    const double* fa[4] = {c[1], c[2], c[5], c[4]};
    plane(c[2], c[4], c[1], c[5], fa, c[0], c[3], nA, hA);
  }
  const double* fb[4] = {c[0], c[3], c[5], c[4]};
  plane(c[3], c[4], c[5], c[0], fb, c[1], c[2], nB, hB);
  double T[3], L;
  for (int d = 0; d < 3; ++d) T[d] = ((c[2][d] + c[3][d] + c[5][d]) - (c[0][d] + c[1][d] + c[4][d])) / 3.0;
  normalize(T, L);
  double s = 0.5, size = 1.0;
  for (int it = 1; it <= 201; ++it) {
    if (size <= t) return;
    double X[3], r[3], cc[4];
    xi_coord(element, family, xi, X);
    sub(x, X, r);
    cc[0] = dot(r, nA) / hA;
    cc[1] = dot(r, nB) / hB;
    cc[2] = -cc[0] - cc[1];
    // The axial range is 2 long over the length L, hence the factor: a point off by L / 4 gives a
    // correction of 0.5.
    cc[3] = 2.0 * dot(r, T) / L;
    size = cc[0] * cc[0] + cc[1] * cc[1] + cc[2] * cc[2] + cc[3] * cc[3];
    // A correction longer than 1 is cut to length 1 before the step factor, which keeps a poor
    // start from throwing xi far away.
    const double damp = std::max(1.0, std::sqrt(size));
    for (int k = 0; k < 4; ++k) xi[k] += s * cc[k] / damp;
    if (it == 10) s = 0.2;
    if (it == 20) s = 0.1;
    if (it >= 101 && (std::min({xi[0], xi[1], xi[2]}) < -0.1 || std::fabs(xi[3]) > 1.1)) return;
  }
  // Written as a negation so that a NaN size is also caught and marked as outside.
  if (!(size <= 1.0))
    for (int k = 0; k < 4; ++k) xi[k] = 1.0e20;
}

// Gives a yes or no rather than a location: all four values are 0 when the projection along
// `direction` hits the face and x lies on the negative side of its normal, otherwise -1000. A quad
// is tried as two triangles sharing the diagonal from corner 1 to corner 3.
void search_shell(const double* x, double* xi, const double (*c)[3], bool quad, const double* direction) {
  const double* x4 = quad ? c[3] : c[2];
  int hit = 0;
  double dist = 0.0;
  shadow_parloc_tri(c[0], c[1], c[2], x, direction, hit, 0, dist, 0.0);
  if (quad && !hit) shadow_parloc_tri(c[0], c[2], c[3], x, direction, hit, 0, dist, 0.0);
  double ctr[3], a[3], b[3], n[3], r[3];
  for (int d = 0; d < 3; ++d) ctr[d] = 0.25 * (c[0][d] + c[1][d] + c[2][d] + x4[d]);
  sub(c[2], c[0], a);
  sub(x4, c[1], b);
  cross(a, b, n);
  sub(x, ctr, r);
  const double v = hit && dot(r, n) < 0.0 ? 0.0 : -1000.0;
  for (int k = 0; k < 4; ++k) xi[k] = v;
}
} // namespace

void xi_coord(int32_t element, int32_t family, const double* xi, double* x) {
  interpolate(element, family, xi, ip_node_coord, false, x);
}

void coordinate_at_parametric_location(int32_t element, int32_t family, const double* xi, double* x) {
  if (!is_solid_family(family) && family != 100) {
    x[0] = x[1] = x[2] = 0.0;
    return;
  }
  interpolate(element, family, xi, ip_node_coord, false, x);
}

// Velocities are interpolated with element_sfun_geo, positions with element_sfun. Families that
// are neither solid nor 100 give zero.
void velocity_at_parametric_location(int32_t element, int32_t family, const double* xi, double* v) {
  if (!is_solid_family(family) && family != 100) {
    v[0] = v[1] = v[2] = 0.0;
    return;
  }
  interpolate(element, family, xi, ip_node_velo, true, v);
}

// Gathers the corners and hands them to the search for the family. The corners come from `coords`,
// but the iterations evaluate positions from ip_node_coord, so both must describe the same state.
// `keep` matters only for hexahedra and prisms, `direction` only for the shell branch.
void element_inside_parloc_1(int32_t element, int32_t family, const double* x, double* xi, const double* coords,
                             double tolerance, const double* direction, int32_t keep) {
  const double t = tolerance == 0.0 ? 1e-6 : tolerance;
  int32_t nodes[64] = {};
  element_nodes(element, family, nodes);
  const int nc = is_solid_family(family) ? db_family_corners[family] : 4;
  double c[8][3] = {};
  // The node limit is taken from ip_node_coord, so `coords` must hold at least as many nodes.
  const int64_t nn = db_segment(ip_node_coord).count / 3;
  for (int k = 0; k < nc; ++k) {
    if (nodes[k] == 0) continue;
    if (nodes[k] < 1 || nodes[k] > nn) db_fatal("Error: exceeding pointer array size");
    for (int d = 0; d < 3; ++d) c[k][d] = coords[3 * (nodes[k] - 1) + d];
  }
  switch (family) {
  case 1:
  case 3:
  case 5: search_tet(element, family, x, xi, c, t); break;
  case 2:
  case 4:
  case 6: search_hex(element, family, x, xi, c, t, keep); break;
  case 7:
  case 8:
  case 9: search_prism(element, family, x, xi, c, t, keep); break;
  default: {
    const bool quad = nodes[3] != 0 && nodes[3] != nodes[2];
    search_shell(x, xi, c, quad, direction);
  }
  }
}

void element_inside_parloc(int32_t element, int32_t family, const double* x, double* xi, double tolerance,
                           const double* direction, int32_t keep) {
  const auto v = db_segment(ip_node_coord);
  element_inside_parloc_1(element, family, x, xi, v.data(), tolerance, direction, keep);
}

void parloc(int32_t element, int32_t family, const double* x, double* xi, double tolerance) {
  const double dir[3] = {0.0, 0.0, 0.0};
  element_inside_parloc(element, family, x, xi, tolerance, dir, 0);
}

// Tries the elements around a node, and around its split copies, and returns the first that
// contains x. If none does, element and family are 0 and xi holds the last attempt, so test
// element before using xi.
void parloc_corner_node(const double* x, int32_t node, double* xi, int32_t& element, int32_t& family) {
  element = family = 0;
  std::vector<int32_t> pairs;
  auto gather = [&](int32_t n) {
    for_node_elements(n, [&](int32_t e, int32_t f) {
      pairs.push_back(e);
      pairs.push_back(f);
    });
  };
  const int32_t g = split_group(node);
  if (iglobal(w::split_group_count) > 0 && g > 0) {
    int32_t first, last;
    split_members(g, first, last);
    for (int32_t m = first; m <= last; ++m) gather(member_word(m, 1));
  } else {
    gather(node);
  }
  for (size_t k = 0; k + 1 < pairs.size(); k += 2) {
    const int32_t e = pairs[k], f = pairs[k + 1];
    parloc(e, f, x, xi, 0.0);
    bool taken = false;
    // Hexahedra accept a small overshoot, up to 1.0001, while tetrahedra need each coordinate
    // above 0.0001. Other families leave `taken` false.
    if (f == 2 || f == 4 || f == 6)
      taken = std::max({std::fabs(xi[0]), std::fabs(xi[1]), std::fabs(xi[2])}) < 1.0001;
    else if (f == 1 || f == 3 || f == 5)
      taken = std::min({xi[0], xi[1], xi[2], xi[3]}) > 0.0001;
    if (taken) {
      element = e;
      family = f;
      return;
    }
  }
}

namespace {
// Shape values and derivatives of a face at xi; returns the node count.
int face_shape(int32_t type, double* xi, double* n, double* dn1, double* dn2) {
  double dn[32];
  int m;
  // Odd types are triangles with 3, 6 or 10 nodes, even types quads with 4, 9 or 16. The second
  // derivative block starts at 10 for triangles and at 16 for quads, whatever the node count.
  if (type % 2 != 0) {
    shapefun_tri(n, dn, xi, type);
    m = type == 1 ? 3 : type == 3 ? 6 : 10;
    for (int k = 0; k < m; ++k) {
      dn1[k] = dn[k];
      dn2[k] = dn[10 + k];
    }
  } else {
    shapefun_quad(n, dn, xi, type);
    m = type == 2 ? 4 : type == 4 ? 9 : 16;
    for (int k = 0; k < m; ++k) {
      dn1[k] = dn[k];
      dn2[k] = dn[16 + k];
    }
  }
  return m;
}
} // namespace

void face_coord_at_parametric_location(int32_t face, double* xi, double* x) {
  int32_t nodes[16];
  get_face_nodes(face, nodes);
  const int32_t type = face_type(face);
  x[0] = x[1] = x[2] = 0.0;
  if (type < 1 || type > 6) return;
  double n[16], d1[16], d2[16];
  const int m = face_shape(type, xi, n, d1, d2);
  for (int k = 0; k < m; ++k) {
    if (nodes[k] == 0) continue;
    const double* p = node_xyz(ip_node_coord, nodes[k]);
    for (int d = 0; d < 3; ++d) x[d] += n[k] * p[d];
  }
}

// Crosses the two surface tangents at xi. For triangles xi may be changed in the caller's array,
// so pass a copy if the point is needed afterwards.
void face_normal_at_parametric_location(int32_t face, double* xi, double* nrm) {
  int32_t nodes[16];
  get_face_nodes(face, nodes);
  const int32_t type = face_type(face);
  nrm[0] = nrm[1] = nrm[2] = 0.0;
  if (type < 1 || type > 6) return;
  double t1[3], t2[3];
  for (int pass = 0; pass < 100; ++pass) {
    double n[16], d1[16], d2[16];
    const int m = face_shape(type, xi, n, d1, d2);
    for (int d = 0; d < 3; ++d) t1[d] = t2[d] = 0.0;
    for (int k = 0; k < m; ++k) {
      if (nodes[k] == 0) continue;
      const double* p = node_xyz(ip_node_coord, nodes[k]);
      for (int d = 0; d < 3; ++d) {
        t1[d] += d1[k] * p[d];
        t2[d] += d2[k] * p[d];
      }
    }
    if (type % 2 != 0) break;
    double l;
    normalize(t1, l);
    normalize(t2, l);
    // Nearly parallel tangents give no reliable normal. The first two coordinates are then shrunk,
    // 1 to 0.95 to about 0.9025, and the tangents computed again, for at most 100 passes.
    if (std::fabs(dot(t1, t2)) <= 0.99) break;
    xi[0] *= 0.949999988079071;
    xi[1] *= 0.949999988079071;
  }
  unit_cross(t1, t2, nrm);
  // Reverses the normal for ext -1, the value for which face_pid takes the last owner.
  if (db_word(ip_face_ext, face) == -1)
    for (int d = 0; d < 3; ++d) nrm[d] = -nrm[d];
}

// The tables follow the node order of get_face_nodes, corners first, so the two must change
// together. A node not on the face leaves xi at zero, which is also the centre of a quad.
void face_parloc_at_face_node(int32_t face, int32_t node, double* xi) {
  static constexpr double tri[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, 0.5, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}};
  static constexpr double quad4[9][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}, {0, 0}};
  static constexpr double quad6[16][2] = {{-1, -1},          {1, -1},          {1, 1},           {-1, 1},
                                          {-0.3333, -1},     {0.3333, -1},     {1, -0.3333},     {1, 0.3333},
                                          {0.3333, 1},       {-0.3333, 1},     {-1, 0.3333},     {-1, -0.3333},
                                          {-0.3333, -0.3333}, {0.3333, -0.3333}, {0.3333, 0.3333}, {-0.3333, 0.3333}};
  xi[0] = xi[1] = xi[2] = 0.0;
  const int32_t type = face_type(face);
  // Node count by type, with a filler at 0; the search stops there so that it stays within the
  // table of that type.
  static constexpr int counts[7] = {0, 3, 4, 6, 9, 10, 16};
  if (type < 1 || type > 6) return;
  int32_t nodes[16];
  get_face_nodes(face, nodes);
  int k = -1;
  for (int j = 0; j < counts[type]; ++j)
    if (nodes[j] == node) {
      k = j;
      break;
    }
  if (k < 0) return;
  if (type == 1 || type == 3) {
    for (int d = 0; d < 3; ++d) xi[d] = tri[k][d];
  } else if (type == 5) {
    static constexpr double t5[10][3] = {{1, 0, 0},           {0, 1, 0},           {0, 0, 1},
                                         {0.6667, 0.3333, 0}, {0.3333, 0.6667, 0}, {0, 0.6667, 0.3333},
                                         {0, 0.3333, 0.6667}, {0.3333, 0, 0.6667}, {0.6667, 0, 0.3333},
                                         {0.3333, 0.3333, 0.3333}};
    for (int d = 0; d < 3; ++d) xi[d] = t5[k][d];
  } else if (type == 6) {
    xi[0] = quad6[k][0];
    xi[1] = quad6[k][1];
  } else {
    xi[0] = quad4[k][0];
    xi[1] = quad4[k][1];
  }
}

// e is the largest distance by which a coordinate leaves its range: for a triangle, (0.5, 0.6,
// -0.1) gives 0.1, inside for a tolerance of 0.2. Quads also look at xi[2], so it must be set,
// normally to 0.
bool face_inside(const double* xi, int32_t type, double tolerance) {
  double e;
  if (type == 1 || type == 3 || type == 5)
    e = std::max({xi[0] - 1.0, xi[1] - 1.0, xi[2] - 1.0, -std::min({xi[0], xi[1], xi[2]})});
  else
    e = std::max({std::fabs(xi[0]), std::fabs(xi[1]), std::fabs(xi[2])}) - 1.0;
  // Comparisons with NaN are false, so std::max can lose one; the coordinates are tested
  // themselves as well as e.
  if (std::isnan(xi[0]) || std::isnan(xi[1]) || std::isnan(xi[2]) || std::isnan(e)) return false;
  return e <= tolerance;
}
