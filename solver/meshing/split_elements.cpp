// *REFINE on the stored mesh records: selection of the elements, the face
// table of the solids with its exterior check and lookups, node curvature
// vectors, thickness directions of hexahedra in sheets, the three splitting
// kernels (tetrahedra into four hexahedra, prisms into hexahedra or layers of
// prisms, hexahedra into grids), the merge of new nodes that neighbours made
// twice, the records written back and the lists of the nodes and faces where
// fine meets coarse.
#include "solver/meshing/split_elements.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/geometry/primitive.h"
#include "solver/geometry/set_definitions.h"
#include "solver/meshing/refine_regions.h"
#include "solver/prep/preprocess.h"
#include "solver/prep/preprocess_keywords.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/math_face.h"
#include "solver/util/math_inline.h"

namespace {

using korvane::error0;
using korvane::error1;

// Keyword numbers that select the store segments. Positions indexes a table by the first four and
// sizes it by kPrism, the largest of them, so a record keyword with a higher number needs a larger
// table there.
constexpr int32_t kNode = 1, kTet = 2, kHex = 3, kPrism = 34, kRefine = 90;
// Messages of this set-up.
constexpr int32_t kLevelCapped = 1076;
// Largest number of divisions of one element direction (even, as prisms
// need it).
constexpr int32_t kMaxLevel = 98;

// Corner numbers in these tables count from 1, hence the - 1 wherever they index Element::c. The
// order within a face matters twice: it gives the direction of the normal, and find_face_id
// recognises a row by it.
constexpr int kTetFace[4][3] = {{1, 3, 2}, {1, 2, 4}, {3, 4, 2}, {1, 4, 3}};
constexpr int kTetEdge[6][2] = {{1, 2}, {2, 3}, {3, 1}, {2, 4}, {3, 4}, {1, 4}};
// The ends of the prism are the triangles 1-2-5 and 4-3-6, joined by the axial edges 1-4, 2-3 and
// 5-6. The three quadrilaterals come first, and a triangle repeats its last corner;
// split_element_prism relies on that order when it gives the faces their levels.
constexpr int kPriFace[5][4] = {{1, 4, 3, 2}, {2, 3, 6, 5}, {5, 6, 4, 1}, {1, 2, 5, 5}, {3, 4, 6, 6}};
// Faces 2d and 2d + 1 (from 0) are the opposite pair across grid direction d. The thickness flags,
// the element lengths and the level pairs are all computed from that pairing, so the rows can't be
// reordered on their own.
constexpr int kHexFace[6][4] = {{1, 5, 8, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {4, 8, 7, 3}, {1, 4, 3, 2}, {5, 6, 7, 8}};
// The three faces that meet at each corner, numbered from 1: corner 7 lies on faces 2, 4 and 6 of
// kHexFace.
constexpr int kLocalFace[8][3] = {{1, 3, 5}, {2, 3, 5}, {2, 4, 5}, {1, 4, 5}, {1, 3, 6}, {2, 3, 6}, {2, 4, 6}, {1, 4, 6}};
// Constrained directions (x, y, z) of the node constraint codes 0 to 7.
constexpr int kBcFlags[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};

// Shared by the functions of this file over several set-up stages: split_elements empties and
// fills it, refine_lists_follow_merge renumbers it, and the interface and face flag functions read
// it.
RefineInterfaceLists g_lists;

// ------------------------------------------------------------------ records

// The stored records of one keyword, copied out: width integers per record.
struct Family {
  int32_t keyword = 0;
  int64_t width = 0;
  int32_t count = 0;
  std::vector<int32_t> words;  // record r (from 1) at (r - 1) * width
  // Records count from 1, so r must lie between 1 and count; with a width of 10, record 3 starts
  // at word 20.
  int32_t* rec(int32_t r) { return words.data() + (r - 1) * width; }
  const int32_t* rec(int32_t r) const { return words.data() + (r - 1) * width; }
};

// A keyword without records or without a width comes back with count 0 and no words, so loops over
// its records do nothing.
Family read_family(int32_t kw) {
  Family f;
  f.keyword = kw;
  f.count = preprocess::records(kw);
  f.width = ip_pointer(kw, 2);
  if (f.count < 1 || f.width < 1) {
    f.count = 0;
    return f;
  }
  const auto v = db_segment(ip_ikey, kw);
  const int64_t n = f.width * f.count;
  f.words.assign(static_cast<size_t>(n), 0);
  // A segment shorter than width times count leaves the rest of the words at 0; a missing corner
  // id then shows up as an unknown node in read_elements.
  for (int64_t p = 1; p <= n && p <= v.count; ++p) f.words[static_cast<size_t>(p - 1)] = v(p);
  return f;
}

// id and code keep an unused slot 0 so that a record number indexes them directly. xyz has no such
// slot, which is why x() subtracts 1. The map is as long as the largest user id, so an id has to
// be checked against largest before it is looked up.
struct Nodes {
  int32_t count = 0, largest = 0;
  std::vector<int32_t> id;   // by record (from 1)
  std::vector<double> xyz;   // 3 per record
  std::vector<double> code;  // translational constraint code per record
  std::vector<int32_t> map;  // record of each user id, 0 when none
  const double* x(int32_t r) const { return xyz.data() + 3 * (r - 1); }
};

Nodes read_nodes() {
  Nodes n;
  n.count = preprocess::records(kNode);
  const int64_t iw = std::max<int64_t>(ip_pointer(kNode, 2), 1), rw = ip_pointer(kNode, 3);
  const auto iv = db_segment(ip_ikey, kNode);
  const auto rv = db_segment(ip_rkey, kNode);
  n.id.assign(static_cast<size_t>(n.count) + 1, 0);
  n.xyz.assign(3 * static_cast<size_t>(n.count), 0.0);
  n.code.assign(static_cast<size_t>(n.count) + 1, 0.0);
  for (int32_t r = 1; r <= n.count; ++r) {
    const int64_t p = iw * (r - 1) + 1;
    n.id[static_cast<size_t>(r)] = p <= iv.count ? iv(p) : 0;
    n.largest = std::max(n.largest, n.id[static_cast<size_t>(r)]);
    for (int c = 0; c < 3; ++c) {
      const int64_t q = rw * (r - 1) + 1 + c;
      // Real records narrower than three values give coordinates of 0, and the constraint code
      // below needs a fourth value to be read at all.
      n.xyz[3 * static_cast<size_t>(r - 1) + c] = rw >= 3 && q <= rv.count ? rv(q) : 0.0;
    }
    const int64_t q = rw * (r - 1) + 4;
    n.code[static_cast<size_t>(r)] = rw >= 4 && q <= rv.count ? rv(q) : 0.0;
  }
  // Ids below 1 get no entry. If two records carry the same id, the later one stays in the map.
  n.map.assign(static_cast<size_t>(n.largest) + 1, 0);
  for (int32_t r = 1; r <= n.count; ++r)
    if (const int32_t u = n.id[static_cast<size_t>(r)]; u >= 1) n.map[static_cast<size_t>(u)] = r;
  return n;
}

// An element of one of the three families: corners as node records.
struct Element {
  // The family number also indexes Mesh::first and the family arrays in read_elements and
  // exterior_check, which list tetrahedra, prisms and hexahedra in this order.
  int32_t fam = 0;  // 0 tetrahedron, 1 prism, 2 hexahedron
  int32_t record = 0, id = 0, part = 0;
  int32_t c[8] = {};
  int corners() const { return fam == 0 ? 4 : fam == 1 ? 6 : 8; }
};

// What a command asks of an element.
struct Request {
  // The default level 0 leaves an element whole; the kernels start at level 2. Layers of 0 mean no
  // separate count through the thickness, so the level is used there too. command is the *REFINE
  // record that set the request, kept for messages.
  int32_t level = 0, layers = 0, excluded = 0, command = 0;
  double min_size = 0.0, angle = 0.0;
};

// Records count from 1 and elements from 0: hexahedron record h is elements[first[2] + h - 1]. The
// request list runs parallel to the elements. Faces refer back to elements by index, so the order
// must stay fixed once the face table exists.
struct Mesh {
  Nodes nodes;
  Family tet, hex, pri;
  std::vector<Element> elements;  // tetrahedra, prisms, hexahedra in record order
  std::vector<Request> request;   // per element
  int32_t first[3] = {0, 0, 0};   // first element of each family
};

int32_t corner_user(const Family& f, int32_t r, int k, int fam) {
  const int32_t* w = f.rec(r);
  // Corners follow the id and the part, so corner k (from 0) is word k + 2. A prism may also be
  // written as a collapsed hexahedron 1 2 3 4 5 5 6 6: words 6 and 7 are then equal, and the sixth
  // corner is found in word 8.
  if (fam == 1 && f.width >= 9 && w[6] == w[7] && k == 5) return w[8];
  // A record too narrow for the corner gives 0, which the caller reports as an unknown node.
  return f.width > k + 2 ? w[k + 2] : 0;
}

// Element records as elements; a node id that no node has stops at its field.
void read_elements(Mesh& m) {
  const Family* fams[3] = {&m.tet, &m.pri, &m.hex};
  const int nc[3] = {4, 6, 8};
  for (int fam = 0; fam < 3; ++fam) {
    const Family& f = *fams[fam];
    m.first[fam] = static_cast<int32_t>(m.elements.size());
    for (int32_t r = 1; r <= f.count; ++r) {
      Element e;
      e.fam = fam;
      e.record = r;
      e.id = f.rec(r)[0];
      e.part = f.width >= 2 ? f.rec(r)[1] : 0;
      for (int k = 0; k < nc[fam]; ++k) {
        const int32_t u = corner_user(f, r, k, fam);
        const int32_t node = u >= 1 && u <= m.nodes.largest ? m.nodes.map[static_cast<size_t>(u)] : 0;
        // The field named in the message: id and part are fields 1 and 2, so corner k is field k +
        // 3, except for the sixth corner of a prism in collapsed form, which was read from field
        // 9.
        const int field = fam == 1 && k == 5 && f.width >= 9 && f.rec(r)[6] == f.rec(r)[7] ? 9 : k + 3;
        if (node == 0) error1(f.keyword, r, 1, field, 16, 1, u, 0, 1);
        e.c[k] = node;
      }
      m.elements.push_back(e);
    }
  }
  m.request.assign(m.elements.size(), Request{});
}

// ------------------------------------------------------------------ face table

struct Key {
  // Identifies a set of nodes whatever their order. For four distinct nodes the remaining one
  // follows from the sum: 3, 7, 5, 9 gives small 3, large 9, second 7 and sum 24, which leaves 5.
  // The sum has 64 bits because four record numbers may exceed 32.
  int32_t small = 0, large = 0, second = 0;
  int64_t sum = 0;
};

Key key_of(const int32_t* q, int n) {
  Key k;
  k.small = q[0];
  k.large = q[0];
  for (int i = 0; i < n; ++i) {
    k.small = std::min(k.small, q[i]);
    k.large = std::max(k.large, q[i]);
    k.sum += q[i];
  }
  // Entries equal to the largest are passed over, so the repeated corner of a triangle doesn't
  // count as the second largest.
  for (int i = 0; i < n; ++i)
    if (q[i] != k.large) k.second = std::max(k.second, q[i]);
  return k;
}

// One row per face of each element, so a face between two elements has two rows. Rows are grouped
// by their smallest corner, which lets a lookup scan one group alone. Corners stored negative mark
// a face of an element that no command splits; abs_face removes the sign. levels holds the
// divisions of the face, smaller first, and stays at 0, 0 for whole elements.
struct FaceTable {
  int32_t count = 0, nodes = 0;
  std::vector<std::array<int32_t, 4>> faces;  // face f at f - 1
  std::vector<int32_t> first;                 // group of node n: first[n] .. first[n + 1] - 1
  std::vector<int32_t> part, exterior, owner;
  std::vector<std::array<int32_t, 2>> levels;
  std::vector<char> coarse, fine;
  std::vector<int32_t> nf_first, nf_list;  // faces around each node

  std::array<int32_t, 4> abs_face(int32_t f) const {
    std::array<int32_t, 4> q = faces[static_cast<size_t>(f - 1)];
    for (int32_t& v : q) v = std::abs(v);
    return q;
  }
  // For a node outside the table both bounds are 1, which makes the group empty.
  int32_t group_begin(int32_t n) const { return n >= 1 && n <= nodes ? first[static_cast<size_t>(n)] : 1; }
  int32_t group_end(int32_t n) const { return n >= 1 && n <= nodes ? first[static_cast<size_t>(n) + 1] : 1; }

  // The first other row with the same set of nodes, 0 when none.
  int32_t face_neighbor(int32_t f) const {
    const std::array<int32_t, 4> g = abs_face(f);
    const int n = g[2] == g[3] ? 3 : 4;
    const Key kg = key_of(g.data(), n);
    for (int32_t r = group_begin(kg.small); r < group_end(kg.small); ++r) {
      const std::array<int32_t, 4> q = abs_face(r);
      // The row of f itself is passed over by its node order. The element on the other side lists
      // the same corners in the opposite sense of rotation, so its order differs and its row
      // remains to be compared by key.
      if (std::equal(q.begin(), q.begin() + n, g.begin())) continue;
      const Key kq = key_of(q.data(), n);
      if (kq.small == kg.small && kq.large == kg.large && kq.second == kg.second && kq.sum == kg.sum) return r;
    }
    return 0;
  }
  // The first row holding the four nodes in this order.
  int32_t find_face_id(const int32_t* nodes4) const {
    int32_t q[4];
    for (int i = 0; i < 4; ++i) q[i] = std::abs(nodes4[i]);
    // A triangle may come with 0 as its fourth node; it is brought to the repeated third corner
    // that the table holds. This has to happen before the minimum is taken, or 0 would be the
    // group.
    if (q[3] == 0) q[3] = q[2];
    const int32_t s = *std::min_element(q, q + 4);
    for (int32_t r = group_begin(s); r < group_end(s); ++r) {
      const std::array<int32_t, 4> row = abs_face(r);
      // Since the order must agree, an element asking with the result of local_face gets its own
      // row and not the one of the neighbour across the face.
      if (std::equal(row.begin(), row.end(), q)) return r;
    }
    return 0;
  }
  // The first row holding each of the nodes, in any order.
  int32_t find_face_id2(const int32_t* nodes4) const {
    // The order doesn't matter here, so two elements that share a face both get the same row, the
    // first in the group. thickness_direction_flags uses this to find out which hexahedra touch.
    int32_t q[4];
    for (int i = 0; i < 4; ++i) q[i] = std::abs(nodes4[i]);
    if (q[3] == 0) q[3] = q[2];
    const int32_t s = *std::min_element(q, q + 4);
    for (int32_t r = group_begin(s); r < group_end(s); ++r) {
      const std::array<int32_t, 4> row = abs_face(r);
      bool all = true;
      for (int i = 0; i < 4 && all; ++i) all = q[i] != 0 && std::find(row.begin(), row.end(), q[i]) != row.end();
      if (all) return r;
    }
    return 0;
  }
  // How often the node set occurs among the faces of the part: 1 exterior,
  // 0 interior (twice), -1 otherwise.
  int32_t external_face_check(const int32_t* nodes4, int32_t p) const {
    int32_t q[4];
    for (int i = 0; i < 4; ++i) q[i] = std::abs(nodes4[i]);
    if (q[3] == 0) q[3] = q[2];
    const bool tri = q[2] == q[3];
    const Key kq = key_of(q, 4);
    int count = 0;
    for (int32_t r = group_begin(kq.small); r < group_end(kq.small); ++r) {
      // Counting within one part makes a face between two parts exterior for both of them.
      if (part[static_cast<size_t>(r - 1)] != p) continue;
      std::array<int32_t, 4> row = abs_face(r);
      if (row[3] == 0) row[3] = row[2];
      const Key kr = key_of(row.data(), 4);
      // Two triangles are compared without the sum, because the sum depends on which corner is
      // repeated: 4 6 9 9 adds up to 28 and 9 6 4 4 to 23, though the nodes are the same. The
      // other three values already fix a set of three nodes.
      const bool same = tri && row[2] == row[3]
                            ? kr.small == kq.small && kr.large == kq.large && kr.second == kq.second
                            : kr.small == kq.small && kr.large == kq.large && kr.second == kq.second && kr.sum == kq.sum;
      count += same ? 1 : 0;
    }
    // Three or more occurrences, as well as none, give -1, which the callers turn into an error
    // message.
    return count == 1 ? 1 : count == 2 ? 0 : -1;
  }
};

// Local faces of an element as node records (a triangle repeats its third).
int face_count(int fam) { return fam == 0 ? 4 : fam == 1 ? 5 : 6; }
std::array<int32_t, 4> local_face(const Element& e, int k) {
  std::array<int32_t, 4> q{};
  if (e.fam == 0) {
    for (int i = 0; i < 3; ++i) q[static_cast<size_t>(i)] = e.c[kTetFace[k][i] - 1];
    q[3] = q[2];
  } else if (e.fam == 1) {
    for (int i = 0; i < 4; ++i) q[static_cast<size_t>(i)] = e.c[kPriFace[k][i] - 1];
  } else {
    for (int i = 0; i < 4; ++i) q[static_cast<size_t>(i)] = e.c[kHexFace[k][i] - 1];
  }
  return q;
}

// The normal is the normalised cross product of the diagonals, which also serves warped
// quadrilaterals. With the third corner repeated the two diagonals become two edges of the
// triangle and the formula still holds. For a hexahedron with right-handed corner order, the
// corner order of kHexFace makes it point outward.
void face_normal(const Nodes& nodes, const std::array<int32_t, 4>& row, double* n) {
  int32_t q[4];
  for (int i = 0; i < 4; ++i) q[i] = std::abs(row[static_cast<size_t>(i)]);
  if (q[3] == 0) q[3] = q[2];
  double a[3], b[3];
  for (int c = 0; c < 3; ++c) {
    a[c] = nodes.x(q[2])[c] - nodes.x(q[0])[c];
    b[c] = nodes.x(q[3])[c] - nodes.x(q[1])[c];
  }
  mathk::cross(a, b, n);
  double len = 0.0;
  mathk::normalize(n, len);
}

// Counting sort by smallest corner; each group lists its faces in reverse
// order of creation, as do the node-to-face lists.
FaceTable build_face_table(const Mesh& m) {
  FaceTable t;
  t.nodes = m.nodes.count;
  const size_t N = static_cast<size_t>(t.nodes);
  std::vector<int32_t> end(N + 2, 0), nf_end(N + 2, 0);
  auto distinct = [](const std::array<int32_t, 4>& q) { return q[2] == q[3] ? 3 : 4; };
  for (const Element& e : m.elements)
    for (int k = 0; k < face_count(e.fam); ++k) {
      const std::array<int32_t, 4> q = local_face(e, k);
      ++end[static_cast<size_t>(*std::min_element(q.begin(), q.end()))];
      for (int i = 0; i < distinct(q); ++i) ++nf_end[static_cast<size_t>(q[static_cast<size_t>(i)])];
      ++t.count;
    }
  // After the sums, end[n] is the last position of group n. With 2 faces for node 1 and 3 for node
  // 2 the values are 2 and 5; the faces of node 2 then take positions 5, 4 and 3.
  for (size_t n = 1; n <= N + 1; ++n) {
    end[n] += end[n - 1];
    nf_end[n] += nf_end[n - 1];
  }
  const size_t F = static_cast<size_t>(t.count);
  t.faces.assign(F, {0, 0, 0, 0});
  t.part.assign(F, 0);
  t.owner.assign(F, 0);
  t.levels.assign(F, {0, 0});
  t.coarse.assign(F, 0);
  t.fine.assign(F, 0);
  t.nf_list.assign(static_cast<size_t>(nf_end[N]), 0);
  for (size_t ei = 0; ei < m.elements.size(); ++ei) {
    const Element& e = m.elements[ei];
    const bool coarse = m.request[ei].level < 2;
    for (int k = 0; k < face_count(e.fam); ++k) {
      std::array<int32_t, 4> q = local_face(e, k);
      const size_t g = static_cast<size_t>(*std::min_element(q.begin(), q.end()));
      const int32_t f = end[g]--;
      const int nd = distinct(q);
      // A triangle is entered under its three distinct corners, so its repeated corner doesn't
      // list the face twice. The count in the first pass uses the same rule, and the two must
      // agree for the ranges to fit.
      for (int i = 0; i < nd; ++i) t.nf_list[static_cast<size_t>(nf_end[static_cast<size_t>(q[static_cast<size_t>(i)])]--) - 1] = f;
      if (coarse)
        for (int32_t& v : q) v = -v;
      t.faces[static_cast<size_t>(f - 1)] = q;
      t.part[static_cast<size_t>(f - 1)] = e.part;
      t.owner[static_cast<size_t>(f - 1)] = static_cast<int32_t>(ei);
    }
  }
  t.first.assign(N + 2, 1);
  t.nf_first.assign(N + 2, 1);
  // Filling has moved each end to just before its group, so the group starts one further on: in
  // the example above, end[2] is 2 and the group starts at 3.
  for (size_t n = 1; n <= N; ++n) {
    t.first[n] = end[n] + 1;
    t.nf_first[n] = nf_end[n] + 1;
  }
  // An extra entry after the last node closes the last group, because a group ends where the next
  // one begins.
  t.first[N + 1] = t.count + 1;
  t.nf_first[N + 1] = static_cast<int32_t>(t.nf_list.size()) + 1;
  return t;
}

// Every face on the surface of its part or shared by two of its elements;
// any other face stops the run at its element.
void exterior_check(const Mesh& m, FaceTable& t) {
  const Family* fams[3] = {&m.tet, &m.pri, &m.hex};
  t.exterior.assign(static_cast<size_t>(t.count), 0);
  for (int32_t f = 1; f <= t.count; ++f) {
    // The result is stored per row for the curvature vectors, which read the normals of exterior
    // faces alone.
    const int32_t r = t.external_face_check(t.faces[static_cast<size_t>(f - 1)].data(), t.part[static_cast<size_t>(f - 1)]);
    if (r < 0) {
      const Element& e = m.elements[static_cast<size_t>(t.owner[static_cast<size_t>(f - 1)])];
      error1(fams[e.fam]->keyword, e.record, 1, 1, 223, 1, e.id, 0, 2);
    }
    t.exterior[static_cast<size_t>(f - 1)] = r;
  }
}

// ------------------------------------------------------------------ curvature

struct Curvature {
  std::vector<double> limit, angle, vector;  // per node record (vector: 3 each)
};

// Rounding can put the dot product of two unit vectors slightly outside -1 to 1, where acos has no
// value.
double clamped_acos(double c) { return std::acos(std::clamp(c, -1.0, 1.0)); }

// At every node the bisector of the two most different exterior directions
// that are still within the node's angle limit, and their angle.
void define_corner_node_curvature_vectors(const Mesh& m, const FaceTable& t, Curvature& cv) {
  // Needs the node limits from select and the exterior marks from exterior_check. Both result
  // arrays keep an unused slot 0, so the record number indexes them directly.
  const int32_t N = m.nodes.count;
  cv.angle.assign(static_cast<size_t>(N) + 1, 0.0);
  cv.vector.assign(3 * (static_cast<size_t>(N) + 1), 0.0);
  std::vector<std::array<double, 3>> normals, clusters;
  for (int32_t n = 1; n <= N; ++n) {
    normals.clear();
    for (int32_t k = t.nf_first[static_cast<size_t>(n)]; k < t.nf_first[static_cast<size_t>(n) + 1]; ++k) {
      const int32_t f = t.nf_list[static_cast<size_t>(k - 1)];
      if (t.exterior[static_cast<size_t>(f - 1)] != 1) continue;
      std::array<double, 3> nn{};
      face_normal(m.nodes, t.faces[static_cast<size_t>(f - 1)], nn.data());
      normals.push_back(nn);
    }
    double* v = cv.vector.data() + 3 * static_cast<size_t>(n);
    const double limit = cv.limit[static_cast<size_t>(n)];
    // 100.0 is the value select starts from, so this passes over nodes that belong to no element
    // named by a command. They keep a zero vector and a zero angle, which the hexahedron kernel
    // takes as no curvature.
    if (normals.empty() || limit == 100.0) continue;
    clusters.clear();
    // Normals less than 0.01 rad apart join one direction, which is renormalised after each
    // addition. The many faces around a node of a flat surface thus count as a single direction,
    // and only real changes of direction form pairs below.
    for (const auto& nn : normals) {
      bool joined = false;
      for (auto& c : clusters)
        if (clamped_acos(mathk::dot(c.data(), nn.data())) < 0.01) {
          for (int i = 0; i < 3; ++i) c[static_cast<size_t>(i)] += nn[static_cast<size_t>(i)];
          double len = 0.0;
          mathk::normalize(c.data(), len);
          joined = true;
          break;
        }
      if (!joined) {
        std::array<double, 3> c = nn;
        double len = 0.0;
        mathk::normalize(c.data(), len);
        clusters.push_back(c);
      }
    }
    // Starting with both indices at 0 settles the case without a suitable pair: the sum is then
    // the first direction twice, and the node gets that normal with angle 0. At the edge of a box
    // the directions are 1.57 rad apart, so a limit of 0.785 rejects them and the edge stays
    // sharp.
    size_t p0 = 0, q0 = 0;
    double kept = 0.0;
    for (size_t p = 0; p < clusters.size(); ++p)
      for (size_t q = p + 1; q < clusters.size(); ++q) {
        const double a = clamped_acos(mathk::dot(clusters[p].data(), clusters[q].data()));
        if (a > kept && a <= limit) {
          kept = a;
          p0 = p;
          q0 = q;
        }
      }
    for (int i = 0; i < 3; ++i) v[i] = clusters[p0][static_cast<size_t>(i)] + clusters[q0][static_cast<size_t>(i)];
    double len = 0.0;
    mathk::normalize(v, len);
    cv.angle[static_cast<size_t>(n)] = clusters.size() > 1 ? kept : 0.0;
  }
}

// ------------------------------------------------------------------ thickness directions

// Per hexahedron, the directions whose faces lie roughly parallel to the
// surfaces of a neighbouring hexahedron that is one element thick.
std::vector<std::array<int32_t, 3>> thickness_direction_flags(const Mesh& m, const FaceTable& t) {
  // Works in two passes: the first notes for each face row which hexahedra own it, the second
  // looks from each hexahedron at its neighbours across those faces.
  const int32_t nh = m.hex.count;
  std::vector<std::array<int32_t, 3>> flags(static_cast<size_t>(nh), {0, 0, 0});
  std::vector<std::array<int32_t, 2>> owners(static_cast<size_t>(t.count), {0, 0});
  std::vector<std::array<int32_t, 6>> hex_faces(static_cast<size_t>(nh));
  for (int32_t h = 1; h <= nh; ++h) {
    const Element& e = m.elements[static_cast<size_t>(m.first[2] + h - 1)];
    for (int k = 0; k < 6; ++k) {
      const std::array<int32_t, 4> q = local_face(e, k);
      // The lookup in any order sends both hexahedra at a face to one row, where they fill the two
      // owner slots.
      const int32_t f = t.find_face_id2(q.data());
      hex_faces[static_cast<size_t>(h - 1)][static_cast<size_t>(k)] = f;
      if (f == 0) continue;
      auto& o = owners[static_cast<size_t>(f - 1)];
      if (o[0] == 0) o[0] = h;
      else if (o[1] == 0) o[1] = h;
    }
  }
  std::vector<std::array<double, 3>> list;
  for (int32_t h = 1; h <= nh; ++h) {
    list.clear();
    for (int k = 0; k < 6; ++k) {
      const int32_t f = hex_faces[static_cast<size_t>(h - 1)][static_cast<size_t>(k)];
      if (f == 0) continue;
      const auto& o = owners[static_cast<size_t>(f - 1)];
      // The owner that isn't h itself is the neighbour; 0 means that no other hexahedron lies
      // behind the face.
      const int32_t nb = o[0] == h ? o[1] : o[0];
      if (nb == 0 || nb == h) continue;
      const Element& n = m.elements[static_cast<size_t>(m.first[2] + nb - 1)];
      bool free_face[6];
      for (int j = 0; j < 6; ++j) {
        const int32_t g = hex_faces[static_cast<size_t>(nb - 1)][static_cast<size_t>(j)];
        // A face counts as free when no second hexahedron owns it, so one that borders on a prism
        // is free as well.
        free_face[j] = g == 0 || owners[static_cast<size_t>(g - 1)][1] == 0;
      }
      for (int pair = 0; pair < 3; ++pair)
        if (free_face[2 * pair] && free_face[2 * pair + 1]) {
          std::array<double, 3> nn{};
          face_normal(m.nodes, local_face(n, 2 * pair + 1), nn.data());
          list.push_back(nn);
        }
    }
    const Element& e = m.elements[static_cast<size_t>(m.first[2] + h - 1)];
    for (int k = 0; k < 6; ++k) {
      double nk[3];
      face_normal(m.nodes, local_face(e, k), nk);
      for (const auto& nn : list)
        if (std::abs(mathk::dot(nk, nn.data())) > 0.3) flags[static_cast<size_t>(h - 1)][static_cast<size_t>(k / 2)] = 1;
    }
  }
  return flags;
}

// ------------------------------------------------------------------ new nodes and children

struct Row {
  // The weights and parent ids run in parallel: 4 entries for a tetrahedron, 6 for a prism, 8 for
  // a hexahedron, the rest 0. face holds up to two rows of the parent's faces on which the point
  // lies, 0 for none. merge_rows sets link: negative names an earlier row that replaces this one,
  // otherwise the row stays.
  double x[3] = {0, 0, 0};
  double w[8] = {};
  int32_t parent[8] = {};
  int32_t face[2] = {0, 0};
  int32_t code = 0;
  int32_t link = 0;
  int32_t src_kw = 0, src_rec = 0;  // the element record that made the row
};

// The three kernels write here and leave the stored records alone; split_elements turns the result
// into records after the merge. U0 and E0 are the largest node and element ids before the
// refinement, so a node word above U0 stands for a row of the new-node table. box encloses the
// corners and new points and becomes the search grid of merge_rows.
struct Output {
  std::vector<Row> rows;                       // new-node table
  std::vector<std::array<int32_t, 10>> children;  // id word, part, 8 nodes
  std::vector<std::array<int32_t, 2>> child_src;  // keyword and record of each child's parent
  int32_t src_kw = 0, src_rec = 0;                 // the element being split
  double box[6] = {1e20, -1e20, 1e20, -1e20, 1e20, -1e20};
  int32_t U0 = 0, E0 = 0;
  std::vector<int32_t> removed_tet, removed_pri;  // records of split tetrahedra and prisms
  int32_t refined = 0;
  void widen(const double* x) {
    for (int c = 0; c < 3; ++c) {
      box[2 * c] = std::min(box[2 * c], x[c]);
      box[2 * c + 1] = std::max(box[2 * c + 1], x[c]);
    }
  }
  // Number of the next new node (provisional: above the largest node id).
  int32_t add_row(Row r) {
    r.src_kw = src_kw;
    r.src_rec = src_rec;
    rows.push_back(r);
    // With U0 = 100 the first row becomes number 101, so number n belongs to row n - U0 - 1. The
    // numbers may have gaps after the merge and are replaced by the final ids in split_elements.
    return U0 + static_cast<int32_t>(rows.size());
  }
  int32_t add_child(std::array<int32_t, 10> c) {
    children.push_back(c);
    child_src.push_back({src_kw, src_rec});
    return static_cast<int32_t>(children.size());
  }
};

// Tetrahedron: four hexahedra from a corner, the three edge midpoints and the
// three face centres at that corner and the centre.
void split_element_tet(const Mesh& m, FaceTable& t, Output& out) {
  for (int32_t r = 1; r <= m.tet.count; ++r) {
    const size_t ei = static_cast<size_t>(m.first[0] + r - 1);
    const Element& e = m.elements[ei];
    const Request& q = m.request[ei];
    if (q.level <= 1) continue;
    out.src_kw = kTet;
    out.src_rec = r;
    int32_t rows[4];
    for (int k = 0; k < 4; ++k) {
      const std::array<int32_t, 4> f = local_face(e, k);
      if (t.external_face_check(f.data(), e.part) < 0) error1(kTet, r, 1, 1, 223, 1, e.id, 0, 2);
      rows[k] = t.find_face_id(f.data());
      // Recorded on the element's own row, not on the neighbour's, so that the two sides of a face
      // can be compared after all the kernels have run.
      if (rows[k] > 0) t.levels[static_cast<size_t>(rows[k] - 1)] = {q.level, q.level};
    }
    for (int k = 0; k < 4; ++k) out.widen(m.nodes.x(e.c[k]));
    const int32_t user[4] = {m.nodes.id[static_cast<size_t>(e.c[0])], m.nodes.id[static_cast<size_t>(e.c[1])],
                             m.nodes.id[static_cast<size_t>(e.c[2])], m.nodes.id[static_cast<size_t>(e.c[3])]};
    // Slots 1 to 6 hold the edge midpoints, 7 to 10 the face centres and 11 the element centre;
    // slot 0 is unused. Each tetrahedron makes all eleven for itself, and merge_rows later joins
    // those that neighbours made as well.
    int32_t num[12];
    auto make = [&](std::initializer_list<int> corners, int32_t f1, int32_t f2) {
      Row row;
      const double share = 1.0 / static_cast<double>(corners.size());
      int s = 0;
      for (int c : corners) {
        row.parent[s] = user[c - 1];
        row.w[s] = corners.size() == 3 ? 1.0 / 3.0 : corners.size() == 2 ? 0.5 : 0.25;
        for (int d = 0; d < 3; ++d) row.x[d] += m.nodes.x(e.c[c - 1])[d];
        ++s;
      }
      for (double& v : row.x) v *= share;
      row.face[0] = f1;
      row.face[1] = f2;
      out.widen(row.x);
      return out.add_row(row);
    };
    // The two faces that meet at each edge of kTetEdge, in the same order. Edge 1-2 lies on faces
    // 1 and 2. merge_rows needs these rows to recognise the midpoint as a surface point of the
    // element.
    constexpr int kEdgeFaces[6][2] = {{1, 2}, {1, 3}, {1, 4}, {2, 3}, {3, 4}, {4, 2}};
    for (int k = 0; k < 6; ++k)
      num[k + 1] = make({kTetEdge[k][0], kTetEdge[k][1]}, rows[kEdgeFaces[k][0] - 1], rows[kEdgeFaces[k][1] - 1]);
    for (int k = 0; k < 4; ++k) num[k + 7] = make({kTetFace[k][0], kTetFace[k][1], kTetFace[k][2]}, rows[k], 0);
    num[11] = make({1, 2, 3, 4}, 0, 0);
    out.removed_tet.push_back(r);
    ++out.refined;
    auto c = [&](int k) { return user[k - 1]; };
    auto ed = [&](int k) { return num[k]; };
    auto fc = [&](int k) { return num[6 + k]; };
    const int32_t g = num[11];
    // Each child holds one corner of the tetrahedron, and the centre g is common to all four. The
    // third child, for instance, is built at corner 3 from the midpoints of edges 2-3, 3-1 and 3-4
    // and the centres of faces 1, 3 and 4.
    const std::array<std::array<int32_t, 8>, 4> kids = {{{c(1), ed(1), fc(1), ed(3), ed(6), fc(2), g, fc(4)},
                                                         {ed(1), c(2), ed(2), fc(1), fc(2), ed(4), fc(3), g},
                                                         {fc(1), ed(2), c(3), ed(3), g, fc(3), ed(5), fc(4)},
                                                         {ed(6), fc(2), g, fc(4), c(4), ed(4), fc(3), ed(5)}}};
    for (const auto& kid : kids) {
      std::array<int32_t, 10> row{};
      row[1] = e.part;
      for (int k = 0; k < 8; ++k) row[static_cast<size_t>(k + 2)] = kid[static_cast<size_t>(k)];
      const int32_t n = out.add_child(row);
      // The id is provisional: split_elements gives the child its final one. Being above E0, it
      // also tells the child from the first child of a hexahedron.
      out.children[static_cast<size_t>(n - 1)][0] = out.E0 + n;
    }
  }
}

// Prism: the cross-section cut into three quadrilaterals from its centre to
// its edge midpoints, each into h x h cells, and layers along the axis; with
// an in-plane level of 1 only layers of prisms.
void split_element_prism(const Mesh& m, FaceTable& t, Output& out) {
  for (int32_t r = 1; r <= m.pri.count; ++r) {
    const size_t ei = static_cast<size_t>(m.first[1] + r - 1);
    const Element& e = m.elements[ei];
    const Request& q = m.request[ei];
    if (q.level <= 1) continue;
    out.src_kw = kPrism;
    out.src_rec = r;
    int32_t rows[5];
    for (int k = 0; k < 5; ++k) {
      const std::array<int32_t, 4> f = local_face(e, k);
      if (t.external_face_check(f.data(), e.part) < 0) error1(kPrism, r, 1, 1, 223, 1, e.id, 0, 2);
    }
    const double* X[6];
    for (int k = 0; k < 6; ++k) X[k] = m.nodes.x(e.c[k]);
    auto dist = [&](int a, int b) {
      double s = 0.0;
      for (int d = 0; d < 3; ++d) s += (X[a - 1][d] - X[b - 1][d]) * (X[a - 1][d] - X[b - 1][d]);
      return std::sqrt(s);
    };
    // mlev divides the triangle and a the axis; a separate layer count replaces the level along
    // the axis.
    int32_t mlev = q.level, a = q.layers != 0 ? q.layers : q.level;
    if (q.min_size > 0.0) {
      // The shortest axial edge decides about the layers and the shortest edge of the end triangle
      // 1-2-5 about the cross-section. An element too small in both ways is left before its levels
      // are written, so its faces count as undivided in the interface lists.
      if (std::min({dist(1, 4), dist(2, 3), dist(5, 6)}) < q.min_size) a = 1;
      if (std::min({dist(1, 2), dist(1, 5), dist(2, 5)}) < q.min_size) {
        mlev = 1;
        if (a == 1) continue;
      }
    }
    for (int k = 0; k < 5; ++k) {
      const std::array<int32_t, 4> f = local_face(e, k);
      rows[k] = t.find_face_id(f.data());
      if (rows[k] > 0)
        t.levels[static_cast<size_t>(rows[k] - 1)] =
            k < 3 ? std::array<int32_t, 2>{std::min(mlev, a), std::max(mlev, a)} : std::array<int32_t, 2>{mlev, mlev};
    }
    for (int k = 0; k < 6; ++k) out.widen(X[k]);
    // Marks where the rows of this prism begin. The search in corner is restricted to them and
    // can't pick up a point of another element.
    const size_t start = out.rows.size();
    int32_t user[6];
    for (int k = 0; k < 6; ++k) user[k] = m.nodes.id[static_cast<size_t>(e.c[k])];
    // Weights on corners 1 to 6 of the point at axial fraction t with
    // in-plane weights (b1, b2, b5) on the end-A triangle.
    auto weights = [](double tt, double b1, double b2, double b5, double* w) {
      // Each pair of corners joined by an axial edge, 1 with 4, 2 with 3 and 5 with 6, shares one
      // in-plane weight, divided by the axial fraction. With in-plane weights adding up to 1, the
      // six add up to 1 too.
      w[0] = (1 - tt) * b1;
      w[1] = (1 - tt) * b2;
      w[2] = tt * b2;
      w[3] = tt * b1;
      w[4] = (1 - tt) * b5;
      w[5] = tt * b5;
    };
    auto make = [&](double tt, double b1, double b2, double b5, int32_t f1, int32_t f2) {
      Row row;
      weights(tt, b1, b2, b5, row.w);
      for (int k = 0; k < 6; ++k) {
        row.parent[k] = user[k];
        for (int d = 0; d < 3; ++d) row.x[d] += row.w[k] * X[k][d];
      }
      row.face[0] = f1;
      row.face[1] = f2;
      out.add_row(row);
    };
    // Half the in-plane level is the number of cells along each side of a quadrilateral, which is
    // why select insists on even levels for prisms. Level 4 gives h = 2 and thus 3 * 2 * 2 = 12
    // cells per layer.
    const int32_t h = mlev / 2;
    // Quadrilateral map of Q at triangle corner c towards x-target a and
    // y-target b: in-plane weights on (1, 2, 5).
    const int kQuad[3][3] = {{0, 2, 1}, {1, 0, 2}, {2, 1, 0}};  // Q1 (1; 5, 2), Q2 (2; 1, 5), Q3 (5; 2, 1) as slots of (1, 2, 5)
    auto quad = [&](int qi, double x, double y, double* b) {
      // x and y run from 0 to h. Taking mlev = 2, x = y = 1 gives s = 0.5 and w = 2 / 3, so each
      // weight is 1 / 3, the centre of the triangle. x = 0, y = 1 gives s = 1 and w = 0.5, an edge
      // midpoint. The factor (s + 0.5) / 1.5 makes both hold, so the three quadrilaterals meet
      // without gaps.
      const double s = 1.0 - x / mlev;
      const double w = 1.0 - (y / mlev) * (s + 0.5) / 1.5;
      b[kQuad[qi][0]] = s * w;
      b[kQuad[qi][1]] = (1.0 - s) * w;
      b[kQuad[qi][2]] = 1.0 - w;
    };
    auto quadf = [&](int qi, int x, int y, double* b) {
      // The same map as quad, but with the ratios rounded to single precision. Points made here
      // can therefore differ in the last digits from those quad computes for the children, which
      // is why corner looks for the nearest weights instead of equal ones.
      const double s = 1.0 - static_cast<double>(static_cast<float>(x) / static_cast<float>(mlev));
      const double yy = static_cast<double>(static_cast<float>(y) / static_cast<float>(mlev));
      const double w = 1.0 - yy * (s + 0.5) / 1.5;
      b[kQuad[qi][0]] = s * w;
      b[kQuad[qi][1]] = (1.0 - s) * w;
      b[kQuad[qi][2]] = 1.0 - w;
    };
    for (int32_t l = 1; l <= a + 1; ++l) {
      const double tt = static_cast<double>(static_cast<float>(l - 1) / static_cast<float>(a));
      // On the two end planes a new point is assigned to the end triangle alone, also when it lies
      // on an edge. merge_rows asks for faces that share a corner and not for the same face, so
      // such a point can still be matched.
      const bool end = l == 1 || l == a + 1;
      const int32_t end_face = l == 1 ? rows[3] : rows[4];
      auto faces = [&](int32_t f1, int32_t f2, int32_t& o1, int32_t& o2) {
        o1 = end ? end_face : f1;
        o2 = end ? 0 : f2;
      };
      int32_t o1 = 0, o2 = 0;
      // Between the ends, the axial edges need new nodes; on the end planes those three points are
      // existing corners.
      if (!end) {
        make(tt, 1, 0, 0, rows[2], rows[0]);  // edge 1-4
        make(tt, 0, 0, 1, rows[1], rows[2]);  // edge 5-6
        make(tt, 0, 1, 0, rows[0], rows[1]);  // edge 2-3
      }
      // An undivided cross-section has nothing more to add in this plane than the three edge
      // points.
      if (mlev == 1) continue;
      // The three loops run along the triangle edges 1 to 5, 5 to 2 and 2 to 1. They include the
      // midpoints, at u = h, which the spokes below therefore leave out.
      for (int u = 1; u < mlev; ++u) {
        const double f = static_cast<double>(static_cast<float>(u) / static_cast<float>(mlev));
        faces(rows[2], 0, o1, o2);
        make(tt, 1 - f, 0, f, o1, o2);
      }
      for (int u = 1; u < mlev; ++u) {
        const double f = static_cast<double>(static_cast<float>(u) / static_cast<float>(mlev));
        faces(rows[1], 0, o1, o2);
        make(tt, 0, f, 1 - f, o1, o2);
      }
      for (int u = 1; u < mlev; ++u) {
        const double f = static_cast<double>(static_cast<float>(u) / static_cast<float>(mlev));
        faces(rows[0], 0, o1, o2);
        make(tt, f, 1 - f, 0, o1, o2);
      }
      faces(0, 0, o1, o2);
      make(tt, 1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0, o1, o2);
      // Spokes from the edge midpoints to the centre, without their end points. Together with the
      // interiors of the quadrilaterals, a plane at mlev = 4 gets 9 edge points, the centre, 3
      // spoke points and 3 inner points; with the 3 corners that makes the 19 points of its 12
      // cells.
      const double mids[3][3] = {{0.5, 0.0, 0.5}, {0.0, 0.5, 0.5}, {0.5, 0.5, 0.0}};  // 1-5, 5-2, 2-1
      for (const auto& mid : mids)
        for (int k = 1; k < h; ++k) {
          const double f = static_cast<double>(k) / h;
          make(tt, mid[0] + f * (1.0 / 3.0 - mid[0]), mid[1] + f * (1.0 / 3.0 - mid[1]), mid[2] + f * (1.0 / 3.0 - mid[2]),
               o1, o2);
        }
      for (int qi : {0, 2, 1})
        for (int y = 1; y < h; ++y)
          for (int x = 1; x < h; ++x) {
            double b[3];
            quadf(qi, x, y, b);
            make(tt, b[0], b[1], b[2], o1, o2);
          }
    }
    const size_t stop = out.rows.size();
    out.removed_pri.push_back(r);
    ++out.refined;
    // A child corner: a parent corner's user id, else the row made for this
    // prism whose weights lie nearest to the point's.
    auto corner = [&](double tt, const double* b) {
      double w[6];
      weights(tt, b[0], b[1], b[2], w);
      // A weight of 1 means the point is a corner of the prism, which has an id already and no
      // row.
      for (int k = 0; k < 6; ++k)
        if (std::abs(w[k] - 1.0) < 1e-9) return user[k];
      size_t best = 0;
      double best_sum = 1e20;
      for (size_t i = start; i < stop; ++i) {
        double s = 0.0;
        for (int k = 0; k < 6; ++k) s += std::abs(out.rows[i].w[k] - w[k]);
        if (s < best_sum) {
          best_sum = s;
          // best counts from 1, so 0 can stand for no row found, and adding U0 gives the same
          // number that add_row returned.
          best = i + 1;
        }
      }
      return best == 0 ? 0 : out.U0 + static_cast<int32_t>(best);
    };
    for (int32_t l = 1; l <= a; ++l) {
      const double t0 = static_cast<double>(l - 1) / a, t1 = static_cast<double>(l) / a;
      // A child prism fills words 2 to 7 and leaves the last two at 0. split_elements tells prisms
      // from hexahedra by word 9, so these zeros must stay.
      if (mlev == 1) {
        std::array<int32_t, 10> row{};
        row[1] = e.part;
        const double c1[3] = {1, 0, 0}, c2[3] = {0, 1, 0}, c5[3] = {0, 0, 1};
        row[2] = corner(t0, c1);
        row[3] = corner(t0, c2);
        row[4] = corner(t1, c2);
        row[5] = corner(t1, c1);
        row[6] = corner(t0, c5);
        row[7] = corner(t1, c5);
        const int32_t n = out.add_child(row);
        out.children[static_cast<size_t>(n - 1)][0] = out.E0 + n;
        continue;
      }
      for (int qi = 0; qi < 3; ++qi)
        for (int p = 1; p <= h; ++p)
          for (int qq = 1; qq <= h; ++qq) {
            // The four points go round one cell, first at the lower axial fraction t0 and then at
            // t1, which gives the corner order of a hexahedron.
            const int xy[4][2] = {{p - 1, qq - 1}, {p, qq - 1}, {p, qq}, {p - 1, qq}};
            std::array<int32_t, 10> row{};
            row[1] = e.part;
            for (int k = 0; k < 4; ++k) {
              double b[3];
              quad(qi, xy[k][0], xy[k][1], b);
              row[static_cast<size_t>(2 + k)] = corner(t0, b);
              row[static_cast<size_t>(6 + k)] = corner(t1, b);
            }
            const int32_t n = out.add_child(row);
            out.children[static_cast<size_t>(n - 1)][0] = out.E0 + n;
          }
    }
  }
}

// Hexahedron: a grid of s1 x s2 x s3 hexahedra; new surface nodes follow the
// curvature of the part surface.
void split_element_hex(const Mesh& m, FaceTable& t, const Curvature& cv,
                       const std::vector<std::array<int32_t, 3>>& thick, Output& out) {
  for (int32_t r = 1; r <= m.hex.count; ++r) {
    const size_t ei = static_cast<size_t>(m.first[2] + r - 1);
    const Element& e = m.elements[ei];
    const Request& q = m.request[ei];
    const int32_t L = q.level, T = q.layers;
    if (L <= 1) continue;
    out.src_kw = kHex;
    out.src_rec = r;
    const double limit = q.angle;
    const double* X[8];
    double v[8][3], theta[8];
    for (int c = 0; c < 8; ++c) {
      X[c] = m.nodes.x(e.c[c]);
      theta[c] = cv.angle[static_cast<size_t>(e.c[c])];
      for (int d = 0; d < 3; ++d) v[c][d] = cv.vector[3 * static_cast<size_t>(e.c[c]) + d];
      if (std::abs(theta[c]) > limit) {
        theta[c] = 0.0;
        v[c][0] = v[c][1] = v[c][2] = 0.0;
      }
    }
    int32_t ext[6], rows[6];
    double fn[6][3];
    int32_t cf[6];
    for (int f = 0; f < 6; ++f) {
      const std::array<int32_t, 4> fq = local_face(e, f);
      ext[f] = t.external_face_check(fq.data(), e.part);
      if (ext[f] < 0) error1(kHex, r, 1, 1, 223, 1, e.id, 0, 2);
      face_normal(m.nodes, fq, fn[f]);
      rows[f] = t.find_face_id(fq.data());
    }
    // Marks the exterior faces that follow the curvature: at least one corner vector must lie
    // within half the angle limit of the face normal. A corner without a vector gives a right
    // angle. More faces are marked further down, where a correction is made inside a face.
    for (int f = 0; f < 6; ++f) {
      cf[f] = 0;
      if (ext[f] == 0) continue;
      for (int i = 0; i < 4 && cf[f] == 0; ++i) {
        const int c = kHexFace[f][i] - 1;
        if (clamped_acos(mathk::dot(v[c], fn[f])) <= 0.5 * limit) cf[f] = 1;
      }
    }
    double Ld[3], u[3][3];
    for (int d = 0; d < 3; ++d) {
      double a[3] = {0, 0, 0};
      for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c)
          a[c] += 0.25 * (X[kHexFace[2 * d + 1][i] - 1][c] - X[kHexFace[2 * d][i] - 1][c]);
      mathk::normalize(a, Ld[d]);
      for (int c = 0; c < 3; ++c) u[d][c] = a[c];
    }
    int32_t s[3] = {L, L, L};
    // A separate layer count applies to the direction that runs from one exterior face to the
    // opposite one; if there are several, the shortest is taken as the thickness. Without one, two
    // or more exterior faces leave the thickness unclear and are reported.
    if (T != 0) {
      int through = -1;
      for (int d = 0; d < 3; ++d)
        if (ext[2 * d] == 1 && ext[2 * d + 1] == 1 && (through < 0 || Ld[d] < Ld[through])) through = d;
      if (through >= 0) {
        s[through] = T;
      } else {
        int exterior = 0;
        for (int f = 0; f < 6; ++f) exterior += ext[f] == 1 ? 1 : 0;
        if (exterior >= 2) error1(kRefine, q.command, 1, 5, 254, 1, e.id, 0, 2);
        // The element touches a sheet without being one: the directions that
        // thickness_direction_flags found there stay undivided.
        for (int d = 0; d < 3; ++d)
          if (thick[static_cast<size_t>(r - 1)][static_cast<size_t>(d)] != 0) s[d] = 1;
      }
    }
    static constexpr int kExcluded[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                            {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};
    const int code = q.excluded >= 0 && q.excluded <= 7 ? q.excluded : 0;
    for (int d = 0; d < 3; ++d) {
      double wsum = 0.0;
      // Adds up the squared components of the direction along the axes still allowed; less than
      // 0.9 stops the division. With z excluded, the direction (0.6, 0, 0.8) has 0.36 and stays
      // whole, while (0.96, 0, 0.28) has 0.92 and is divided.
      for (int a = 0; a < 3; ++a)
        if (kExcluded[code][a] == 0) wsum += u[d][a] * u[d][a];
      if (wsum < 0.9) s[d] = 1;
      // Without a minimum size a tiny length takes its place, so that a direction of no length
      // stays undivided.
      const double min_size = q.min_size == 0.0 ? 1.0e-20 : q.min_size;
      if (min_size > Ld[d]) s[d] = 1;
    }
    // A face across direction d is divided in the two other directions. The values are read after
    // all limits above have been applied, because the interface lists compare what was really
    // done.
    const int32_t pair_levels[6][2] = {{s[1], s[2]}, {s[1], s[2]}, {s[0], s[2]}, {s[0], s[2]}, {s[0], s[1]}, {s[0], s[1]}};
    for (int f = 0; f < 6; ++f)
      if (rows[f] > 0)
        t.levels[static_cast<size_t>(rows[f] - 1)] = {std::min(pair_levels[f][0], pair_levels[f][1]),
                                                      std::max(pair_levels[f][0], pair_levels[f][1])};
    const int32_t n1 = s[0] + 1, n2 = s[1] + 1, n3 = s[2] + 1;
    // Index into the grid of (s1 + 1) (s2 + 1) (s3 + 1) points, i fastest. grid holds an existing
    // id at the eight corners and a provisional number at the other points; the children are read
    // from it at the end.
    auto at = [&](int i, int j, int k) { return static_cast<size_t>(i + n1 * (j + n2 * k)); };
    std::vector<int32_t> grid(static_cast<size_t>(n1) * n2 * n3, 0);
    std::vector<std::array<double, 3>> corr_grid(grid.size(), {0.0, 0.0, 0.0});
    const int corner_ijk[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    int32_t user[8];
    for (int c = 0; c < 8; ++c) {
      user[c] = m.nodes.id[static_cast<size_t>(e.c[c])];
      grid[at(corner_ijk[c][0] * s[0], corner_ijk[c][1] * s[1], corner_ijk[c][2] * s[2])] = user[c];
    }
    int bc[8][3];
    for (int c = 0; c < 8; ++c) {
      const int code8 = static_cast<int>(std::lround(m.nodes.code[static_cast<size_t>(e.c[c])]));
      for (int a = 0; a < 3; ++a) bc[c][a] = code8 >= 0 && code8 <= 7 ? kBcFlags[code8][a] : 0;
    }
    bool any_exterior = false;
    for (int f = 0; f < 6; ++f) any_exterior = any_exterior || ext[f] == 1;
    const size_t start = out.rows.size();
    auto shape = [](double xi, double eta, double zeta, double* N) {
      // Trilinear weights for xi, eta, zeta from -1 to 1, which add up to 1. On a face the four
      // corners opposite have weight 0, so two elements that share the face compute the same
      // weights for its points, and merge_rows can match them.
      N[0] = (1 - xi) * (1 - eta) * (1 - zeta) / 8;
      N[1] = (1 + xi) * (1 - eta) * (1 - zeta) / 8;
      N[2] = (1 + xi) * (1 + eta) * (1 - zeta) / 8;
      N[3] = (1 - xi) * (1 + eta) * (1 - zeta) / 8;
      N[4] = (1 - xi) * (1 - eta) * (1 + zeta) / 8;
      N[5] = (1 + xi) * (1 - eta) * (1 + zeta) / 8;
      N[6] = (1 + xi) * (1 + eta) * (1 + zeta) / 8;
      N[7] = (1 - xi) * (1 + eta) * (1 + zeta) / 8;
    };
    auto on_faces = [&](int i, int j, int k, int* list) {
      // One entry means the inside of a face, two an edge. They come in ascending order, so an
      // edge point gets its two faces in a fixed order.
      int n = 0;
      if (i == 0) list[n++] = 0;
      if (i == s[0]) list[n++] = 1;
      if (j == 0) list[n++] = 2;
      if (j == s[1]) list[n++] = 3;
      if (k == 0) list[n++] = 4;
      if (k == s[2]) list[n++] = 5;
      return n;
    };
    auto is_corner = [&](int i, int j, int k) {
      return (i == 0 || i == s[0]) && (j == 0 || j == s[1]) && (k == 0 || k == s[2]);
    };
    for (int i = 0; i <= s[0]; ++i)
      for (int j = 0; j <= s[1]; ++j)
        for (int k = 0; k <= s[2]; ++k) {
          if (is_corner(i, j, k)) continue;
          Row row;
          const double xi = 2.0 * i / s[0] - 1.0, eta = 2.0 * j / s[1] - 1.0, zeta = 2.0 * k / s[2] - 1.0;
          double N[8], x0[3] = {0, 0, 0};
          shape(xi, eta, zeta, N);
          for (int c = 0; c < 8; ++c)
            for (int d = 0; d < 3; ++d) x0[d] += N[c] * X[c][d];
          // A direction is constrained at the new node only if all eight corners are constrained
          // in it. Corners with code 4 (x and y) and code 1 (x) leave x, which the search below
          // turns back into code 1.
          int flag[3] = {1, 1, 1};
          for (int c = 0; c < 8; ++c)
            for (int a = 0; a < 3; ++a) flag[a] = flag[a] && bc[c][a];
          for (int code8 = 0; code8 < 8; ++code8)
            if (kBcFlags[code8][0] == flag[0] && kBcFlags[code8][1] == flag[1] && kBcFlags[code8][2] == flag[2])
              row.code = code8;
          // Surface correction.
          double corr[3] = {0, 0, 0};
          int faces_on[6];
          const int nf = on_faces(i, j, k, faces_on);
          double vbar[3] = {0, 0, 0};
          int counted = 0;
          for (int c = 0; c < 8; ++c)
            if (N[c] > 0.001) {
              for (int d = 0; d < 3; ++d) vbar[d] += cv.vector[3 * static_cast<size_t>(e.c[c]) + d];
              ++counted;
            }
          for (double& vv : vbar) vv /= std::max(counted, 1);
          // The mean vector of the contributing corners must be longer than 0.55. Between one
          // curved corner and one without a vector the mean is at most 0.5 and the point stays on
          // the straight line; two unit vectors 30 degrees apart give 0.97 and the point is moved.
          if (std::sqrt(mathk::dot(vbar, vbar)) > 0.55) {
            for (int c = 0; c < 8; ++c) {
              if (v[c][0] == 0.0 && v[c][1] == 0.0 && v[c][2] == 0.0) continue;
              if (N[c] == 0.0) continue;
              int F = -1;
              double best = -1.0;
              // Among the three faces that meet at the corner, the one whose normal lies closest
              // to the corner vector serves as the local surface plane.
              for (int g = 0; g < 3; ++g) {
                const int f = kLocalFace[c][g] - 1;
                const double val = std::abs(mathk::dot(fn[f], v[c]));
                if (val > best) {
                  best = val;
                  F = f;
                }
              }
              double p[3];
              for (int d = 0; d < 3; ++d) p[d] = x0[d] - X[c][d];
              const double pn = mathk::dot(p, fn[F]);
              // Removing the part along the normal leaves the offset from the corner within that
              // face; normalize then gives its length ell and its direction.
              for (int d = 0; d < 3; ++d) p[d] -= pn * fn[F][d];
              double ell = 0.0;
              mathk::normalize(p, ell);
              // tt tells how far the vector leans towards the point. On a convex surface it leans
              // away, so tt is negative and the point moves outward. For the middle of an edge of
              // length 1 with tt = -0.1 at both ends, each end adds 0.5 * 0.5 * 0.1 * 0.5 =
              // 0.0125, together 0.025, close to the height of the arc.
              const double tt = mathk::dot(v[c], p);
              if (std::abs(tt) < theta[c])
                for (int d = 0; d < 3; ++d) corr[d] -= 0.5 * N[c] * tt * ell * v[c][d];
            }
            if (!any_exterior) corr[0] = corr[1] = corr[2] = 0.0;
            // Kept per grid point because the second pass needs the correction of the face points
            // after all of them are known; the rows themselves hold only the final position.
            corr_grid[at(i, j, k)] = {corr[0], corr[1], corr[2]};
            if (nf == 1) cf[faces_on[0]] = 1;
          }
          for (int d = 0; d < 3; ++d) row.x[d] = x0[d] + corr[d];
          for (int c = 0; c < 8; ++c) {
            row.w[c] = N[c];
            row.parent[c] = user[c];
          }
          // Two face rows are enough, since a point on three faces is a corner and makes no row.
          for (int g = 0; g < nf && g < 2; ++g) row.face[g] = rows[faces_on[g]];
          out.widen(row.x);
          grid[at(i, j, k)] = out.add_row(row);
        }
    // Second pass: the movement of the curved faces is carried into the element, so that the
    // layers beneath a bulged face follow it instead of being squeezed or stretched against it.
    if (limit != 0.0) {
      // The loops repeat those of the first pass exactly, corners left out, because rr simply
      // counts through the rows in the order they were added.
      size_t rr = start;
      for (int i = 0; i <= s[0]; ++i)
        for (int j = 0; j <= s[1]; ++j)
          for (int k = 0; k <= s[2]; ++k) {
            if (is_corner(i, j, k)) continue;
            Row& row = out.rows[rr++];
            int faces_on[6];
            const int nf = on_faces(i, j, k, faces_on);
            const double xi = 2.0 * i / s[0] - 1.0, eta = 2.0 * j / s[1] - 1.0, zeta = 2.0 * k / s[2] - 1.0;
            // Weight 1 on the face itself, falling to 0 at the opposite one. With s1 = 4, a point
            // at i = 1 has xi = -0.5 and takes 0.75 of the movement of the face at i = 0.
            const double wf[6] = {(1 - xi) / 2, (1 + xi) / 2, (1 - eta) / 2, (1 + eta) / 2, (1 - zeta) / 2, (1 + zeta) / 2};
            for (int f = 0; f < 6; ++f) {
              // A face on which the point lies has already given its correction in the first pass
              // and would otherwise count twice.
              if (std::find(faces_on, faces_on + nf, f) != faces_on + nf) continue;
              if (cf[f] == 0 || ext[f] == 0) continue;
              // The point straight across on face f: its index in the direction of the face goes
              // to the limit, the other two stay. Its stored correction is used, and of that the
              // part along the face normal.
              const int pi = f == 0 ? 0 : f == 1 ? s[0] : i;
              const int pj = f == 2 ? 0 : f == 3 ? s[1] : j;
              const int pk = f == 4 ? 0 : f == 5 ? s[2] : k;
              const auto& c = corr_grid[at(pi, pj, pk)];
              const double cn = c[0] * fn[f][0] + c[1] * fn[f][1] + c[2] * fn[f][2];
              for (int d = 0; d < 3; ++d) row.x[d] += wf[f] * cn * fn[f][d];
            }
          }
    }
    ++out.refined;
    for (int i = 1; i <= s[0]; ++i)
      for (int j = 1; j <= s[1]; ++j)
        for (int k = 1; k <= s[2]; ++k) {
          std::array<int32_t, 10> row{};
          row[1] = e.part;
          const int32_t g[8] = {grid[at(i - 1, j - 1, k - 1)], grid[at(i, j - 1, k - 1)], grid[at(i, j, k - 1)],
                                grid[at(i - 1, j, k - 1)],     grid[at(i - 1, j - 1, k)], grid[at(i, j - 1, k)],
                                grid[at(i, j, k)],             grid[at(i - 1, j, k)]};
          for (int c = 0; c < 8; ++c) row[static_cast<size_t>(2 + c)] = g[c];
          const int32_t n = out.add_child(row);
          // The first child carries the record number of its parent in place of an id.
          // split_elements recognises it by that, writes it over the parent's record and thereby
          // keeps the parent's id.
          out.children[static_cast<size_t>(n - 1)][0] = i == 1 && j == 1 && k == 1 ? r : out.E0 + n;
        }
  }
}

// ------------------------------------------------------------------ merge of new nodes

// Rows that describe the same point (same parents and weights, on faces that
// share a corner) are linked to the earliest of them.
void merge_rows(const FaceTable& t, Output& out) {
  const int64_t N = static_cast<int64_t>(out.rows.size());
  // Constraint codes run from 0 to 7, so a link that starts with the code isn't negative and marks
  // a row that stays until a match is found.
  for (Row& r : out.rows) r.link = r.code;
  if (N == 0) return;
  double x0[3], L[3];
  // The bounds are widened by a small share of the largest extent. This gives a flat set of points
  // some thickness too, so that the volume below isn't 0.
  const double extent = std::max({out.box[1] - out.box[0], out.box[3] - out.box[2], out.box[5] - out.box[4]});
  const double margin = static_cast<double>(1.0e-4f) * extent;
  for (int c = 0; c < 3; ++c) {
    x0[c] = out.box[2 * c] - margin;
    L[c] = out.box[2 * c + 1] - out.box[2 * c] + 2 * margin;
  }
  int64_t n[3] = {1, 1, 1};
  const double volume = L[0] * L[1] * L[2];
  if (volume > 0.0) {
    // Cells are sized for about one row each: 1000 rows in a cube of side 10 give cells of side 1.
    const double h = std::cbrt(volume / static_cast<double>(N));
    for (int c = 0; c < 3; ++c) n[c] = std::clamp<int64_t>(std::llround(L[c] / h) + 1, 1, 1 << 20);
  }
  // Rounding up in long, thin boxes can give far more cells than rows; halving the counts keeps
  // the memory in proportion to the rows. The loop ends at the latest when all three counts are 1.
  while (n[0] * n[1] * n[2] > 8 * N + 8)
    for (int64_t& v : n) v = std::max<int64_t>(1, v / 2);
  auto cell = [&](const double* x, int64_t* ix) {
    for (int c = 0; c < 3; ++c) {
      const double size = L[c] > 0.0 ? L[c] / static_cast<double>(n[c]) : 1.0;
      // Cell numbers count from 1. As the position is rounded, two nearly equal points can fall
      // into adjacent cells, which is why the search below covers the neighbouring cells as well.
      ix[c] = std::clamp<int64_t>(std::llround((x[c] - x0[c]) / size), 1, n[c]);
    }
  };
  const int64_t cells = n[0] * n[1] * n[2];
  std::vector<int64_t> first(static_cast<size_t>(cells) + 2, 0), order(static_cast<size_t>(N), 0);
  std::vector<int64_t> cell_of(static_cast<size_t>(N));
  for (int64_t i = 0; i < N; ++i) {
    int64_t ix[3];
    cell(out.rows[static_cast<size_t>(i)].x, ix);
    cell_of[static_cast<size_t>(i)] = (ix[2] - 1) * n[0] * n[1] + (ix[1] - 1) * n[0] + ix[0];
    // The count goes one place further on, so that after the sums first[c] is where cell c begins
    // and first[c + 1] where it ends. Rows keep their order within a cell.
    ++first[static_cast<size_t>(cell_of[static_cast<size_t>(i)]) + 1];
  }
  for (int64_t c = 1; c <= cells + 1; ++c) first[static_cast<size_t>(c)] += first[static_cast<size_t>(c) - 1];
  {
    std::vector<int64_t> fill(first.begin(), first.end());
    for (int64_t i = 0; i < N; ++i) order[static_cast<size_t>(fill[static_cast<size_t>(cell_of[static_cast<size_t>(i)])]++)] = i;
  }
  auto shares_corner = [&](int32_t f, int32_t g) {
    if (f <= 0 || g <= 0) return false;
    const auto a = t.abs_face(f), b = t.abs_face(g);
    for (int32_t x : a)
      if (std::find(b.begin(), b.end(), x) != b.end()) return true;
    return false;
  };
  // Every parent of r with a weight must appear in j with the same weight, at whatever place,
  // since neighbours number their corners differently. The midpoint of nodes 12 and 17 can have
  // them in places 1 and 2 in one element and 3 and 7 in the other.
  auto duplicate = [&](const Row& r, const Row& j) {
    for (int s = 0; s < 8; ++s) {
      if (r.w[s] == 0.0) continue;
      bool matched = false;
      for (int q = 0; q < 8 && !matched; ++q) matched = j.parent[q] == r.parent[s] && std::abs(j.w[q] - r.w[s]) < 1.0e-5;
      if (!matched) return false;
    }
    // A point inside an element lies on no face and can't have been made by a neighbour.
    if (r.face[0] == 0 && r.face[1] == 0) return false;
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b)
        if (shares_corner(r.face[a], j.face[b])) return true;
    return false;
  };
  for (int64_t i = 0; i < N; ++i) {
    int64_t rr = i;
    int64_t ix[3];
    const int64_t c0 = cell_of[static_cast<size_t>(i)];
    ix[0] = (c0 - 1) % n[0] + 1;
    ix[1] = ((c0 - 1) / n[0]) % n[1] + 1;
    ix[2] = (c0 - 1) / (n[0] * n[1]) + 1;
    for (int64_t kz = std::max<int64_t>(ix[2] - 1, 1); kz <= std::min(ix[2] + 1, n[2]); ++kz)
      for (int64_t ky = std::max<int64_t>(ix[1] - 1, 1); ky <= std::min(ix[1] + 1, n[1]); ++ky)
        for (int64_t kx = std::max<int64_t>(ix[0] - 1, 1); kx <= std::min(ix[0] + 1, n[0]); ++kx) {
          const int64_t c = (kz - 1) * n[0] * n[1] + (ky - 1) * n[0] + kx;
          for (int64_t p = first[static_cast<size_t>(c)]; p < first[static_cast<size_t>(c) + 1]; ++p) {
            const int64_t j = order[static_cast<size_t>(p)];
            // Only earlier rows are accepted. Links therefore point backwards, and following them
            // comes to an end.
            if (j == rr || j >= rr) continue;
            if (!duplicate(out.rows[static_cast<size_t>(rr)], out.rows[static_cast<size_t>(j)])) continue;
            // The row number is stored negative and shifted by one, so that row 0 can be named as
            // well: row 4 becomes -5.
            out.rows[static_cast<size_t>(i)].link = -static_cast<int32_t>(j + 1);
            // The search goes on from the match towards still earlier ones, so the link of row i
            // ends up at the last match found. The break leaves the current cell; the remaining
            // cells are still visited.
            rr = j;
            break;
          }
        }
  }
}

// The row a row's links end at (from 0).
size_t kept_row(const Output& out, size_t i) {
  while (out.rows[i].link < 0) i = static_cast<size_t>(-out.rows[i].link - 1);
  // Reached at a row whose link isn't negative, which is one that split_elements gives a node id.
  return i;
}

// ------------------------------------------------------------------ selection

struct Command {
  int32_t record = 0, line = 1;
  int32_t type = 0, id = 0, level = 0, geometry = 0, layers = 0, excluded = 0;
  double min_size = 0.0, angle = 0.0;
};

Command read_command(int32_t r) {
  Command c;
  c.record = r;
  c.type = preprocess::record_int(kRefine, 1, r);
  c.id = preprocess::record_int(kRefine, 2, r);
  c.level = preprocess::record_int(kRefine, 3, r);
  c.geometry = preprocess::record_int(kRefine, 4, r);
  c.layers = preprocess::record_int(kRefine, 5, r);
  c.excluded = preprocess::record_int(kRefine, 6, r);
  c.min_size = preprocess::record_real(kRefine, 1, r);
  // The field is given in degrees and kept in radians, as the angles compared with it come from
  // acos: 30 becomes 0.5236.
  c.angle = preprocess::record_real(kRefine, 2, r) * 0.01745328888888889;
  const std::string title = preprocess::record_text(kRefine, 1, 160, r);
  // A title on the first line moves the data to the second, and messages have to name that line.
  // The length 2 is passed because the set of blanks includes a zero character, at which a plain
  // string would end.
  c.line = title.find_first_not_of(" \0", 0, 2) != std::string::npos ? 2 : 1;
  return c;
}

// Member element ids of an element set; false when there is no such set.
bool element_set_members(int32_t id, std::vector<int32_t>& members) {
  int set = id, first = 0, last = 0, code = 0, spare = 0;
  // find_set changes its first argument and leaves -1 there when it finds no set; a copy is passed
  // so that the caller's id stays available for the message.
  find_set(set, preprocess::kw::set_element, first, last, code, spare, 0);
  if (set == -1) return false;
  const auto raw = db_segment(ip_ikey, preprocess::kw::set_element);
  for (int p = first; p <= last; ++p)
    if (raw(p) != 0) members.push_back(raw(p));
  // Sorted for the binary search that select makes for each element.
  std::sort(members.begin(), members.end());
  return true;
}

// The solids of the mesh as the regions made of the mesh read them.
std::vector<refine::Solid> solids_of(const Mesh& m) {
  // Same order as the elements, so an element index can be handed to Region::solid_inside
  // unchanged.
  std::vector<refine::Solid> solids(m.elements.size());
  for (size_t i = 0; i < m.elements.size(); ++i) {
    const Element& e = m.elements[i];
    solids[i].part = e.part;
    solids[i].corners = e.corners();
    for (int k = 0; k < e.corners(); ++k) solids[i].c[k] = e.c[k];
  }
  return solids;
}

// The result holds pointers into m and solids; both must stay in place and unchanged as long as it
// is used.
refine::StoredMesh stored_mesh(const Mesh& m, const std::vector<refine::Solid>& solids) {
  refine::StoredMesh sm;
  sm.xyz = m.nodes.xyz.data();
  sm.nodes = m.nodes.count;
  sm.record_of_id = &m.nodes.map;
  sm.solids = &solids;
  return sm;
}

void select(Mesh& m, Curvature& cv) {
  // 100.0 is larger than any angle between two normals in radians and marks a node that no command
  // reaches. define_corner_node_curvature_vectors tests for exactly this value.
  cv.limit.assign(static_cast<size_t>(m.nodes.count) + 1, 100.0);
  std::vector<refine::Solid> solids;
  for (int32_t r = 1; r <= preprocess::records(kRefine); ++r) {
    Command c = read_command(r);
    const int32_t raw_level = c.level;
    int32_t level = std::min(c.level, 100);
    // A command that asks for one division everywhere changes nothing and isn't checked further.
    if (std::max(level, c.layers) == 1) continue;
    std::vector<int32_t> members, parts;
    bool all = false;
    switch (c.type) {
    case 5:
      if (!element_set_members(c.id, members)) error1(kRefine, r, c.line, 2, 144, 1, c.id, 0, 0);
      break;
    case 7: {
      std::vector<int> list(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1);
      int count = 0, set = c.id;
      mark_parts_in_set(list.data(), count, set, 0);
      if (set == -1 || count == 0) error1(kRefine, r, c.line, 2, 2, 1, c.id, 0, 0);
      parts.assign(list.begin(), list.begin() + count);
      break;
    }
    case 6:
      if (c.id < 1 || part_u2i(c.id, 0) == 0) error1(kRefine, r, c.line, 2, 1, 1, c.id, 0, 0);
      parts.push_back(c.id);
      break;
    case 100: all = true; break;
    default: error0(kRefine, r, c.line, 1, 11, 1);
    }
    double geo[16] = {};
    int geo_kind = 0;
    bool capped[2] = {false, false};
    // A part or seed geometry is made of the stored mesh.
    std::unique_ptr<refine::Region> region;
    if (c.geometry != 0) {
      korvane::error_code(0, 0, 0, 0);
      int g = c.geometry;
      refine::stored_geometry(g, geo_kind, geo);
      if (g == -1) error1(kRefine, r, c.line, 4, 5, 1, c.geometry, 0, 0);
      if (refine::made_of_mesh(geo_kind, geo)) {
        // Built for the first command that needs it and then shared by the later ones.
        if (solids.empty()) solids = solids_of(m);
        region = std::make_unique<refine::Region>(c.geometry, stored_mesh(m, solids), r, c.line);
      }
    }
    for (size_t ei = 0; ei < m.elements.size(); ++ei) {
      const Element& e = m.elements[ei];
      const bool takes_part = all || (c.type == 5 ? std::binary_search(members.begin(), members.end(), e.id)
                                                  : std::find(parts.begin(), parts.end(), e.part) != parts.end());
      if (!takes_part) continue;
      // The limit is lowered before the geometry is tested, so elements of the named parts that
      // lie outside the geometry lower it at their nodes too. Where several commands meet, the
      // smallest angle holds.
      for (int k = 0; k < e.corners(); ++k) {
        double& lim = cv.limit[static_cast<size_t>(e.c[k])];
        lim = std::min(lim, c.angle);
      }
      if (region != nullptr) {
        if (!region->solid_inside(ei)) continue;
      } else if (c.geometry != 0) {
        double centre[3] = {0, 0, 0};
        for (int k = 0; k < e.corners(); ++k)
          for (int d = 0; d < 3; ++d) centre[d] += m.nodes.x(e.c[k])[d] / e.corners();
        int inside = 0;
        geometry_inside(centre, geo, geo_kind, inside, 0.0);
        if (inside == 0) continue;
      }
      if (e.fam == 0 && raw_level >= 3) error0(kRefine, r, c.line, 3, 252, 1);
      if (e.fam == 1 && level % 2 != 0) error0(kRefine, r, c.line, 3, 253, 1);
      Request& q = m.request[ei];
      // The highest level wins, and between equal levels the earlier command stays. The values are
      // taken over as a whole: a level 4 command replaces the layers, size and angle of a level 2
      // command and doesn't mix with them.
      if (q.level >= level) continue;
      // The levels stay within what one element can hold.
      if (level > kMaxLevel && !capped[0]) korvane::warning1(kRefine, r, c.line, 3, kLevelCapped, level);
      if (c.layers > kMaxLevel && !capped[1]) korvane::warning1(kRefine, r, c.line, 5, kLevelCapped, c.layers);
      // Remembered per command and field, so that a large selection gives one warning instead of
      // one per element.
      capped[0] = capped[0] || level > kMaxLevel;
      capped[1] = capped[1] || c.layers > kMaxLevel;
      q.level = std::min(level, kMaxLevel);
      q.layers = std::min(c.layers, kMaxLevel);
      q.min_size = c.min_size;
      q.angle = c.angle;
      q.command = r;
      // Excluded axes are read by the hexahedron kernel alone; the other families keep 0.
      if (e.fam == 2) q.excluded = c.excluded;
    }
  }
}

// ------------------------------------------------------------------ store output

// Source positions (three words per record) of the records of a keyword,
// empty when the store keeps none for it.
using Source = std::array<int32_t, 2>;  // keyword and record
// A copy of the source positions, taken before any record is replaced. rewrite_records empties the
// segments, and a child may need the position of a parent of another family, so the store can't be
// read at that point.
struct Positions {
  std::vector<std::vector<int32_t>> of;  // by keyword
  Positions() : of(static_cast<size_t>(kPrism) + 1) {
    for (int32_t kw : {kNode, kTet, kHex, kPrism}) {
      const int32_t n = preprocess::records(kw);
      const auto pos = db_segment(ip_ipos, kw);
      // Fewer than three words per record means the store keeps no positions for the keyword; its
      // entry stays empty and kept() gives false.
      if (n < 1 || pos.count < 3LL * n) continue;
      of[static_cast<size_t>(kw)].assign(pos.data(), pos.data() + 3LL * n);
    }
  }
  bool kept(int32_t kw) const { return !of[static_cast<size_t>(kw)].empty(); }
  void append(const Source& s, std::vector<int32_t>& to) const {
    const auto& p = s[0] >= 1 && s[0] <= kPrism ? of[static_cast<size_t>(s[0])] : of[0];
    // A record without a known source gets three zeros, so that the words stay in step with the
    // records.
    for (int k = 0; k < 3; ++k)
      to.push_back(s[1] >= 1 && 3LL * s[1] <= static_cast<int64_t>(p.size()) ? p[3 * static_cast<size_t>(s[1] - 1) + k] : 0);
  }
};

// A keyword's integer records replaced by the given ones (width integers
// each), with the source positions kept in step when the store holds them.
void rewrite_records(int32_t kw, int64_t width, const std::vector<int32_t>& words, const std::vector<Source>& origin,
                     const Positions& positions) {
  const int32_t count = static_cast<int32_t>(words.size() / static_cast<size_t>(width));
  const int64_t have = db_segment(ip_ikey, kw).count;
  // The old records are taken out completely before the new ones go in, as their number and width
  // can both change.
  if (have > 0) db_resize(ip_ikey, kw, -have);
  if (!words.empty()) db_append(ip_ikey, kw, words.data(), static_cast<int32_t>(words.size()));
  if (positions.kept(kw)) {
    std::vector<int32_t> p;
    for (const Source& s : origin) positions.append(s, p);
    db_resize(ip_ipos, kw, -db_segment(ip_ipos, kw).count);
    if (!p.empty()) db_append(ip_ipos, kw, p.data(), static_cast<int32_t>(p.size()));
  }
  // Record count and width describe the segment to the other readers, read_family among them, and
  // must change together with the words.
  ip_pointer_count(kw) = count;
  ip_pointer(kw, 2) = static_cast<int32_t>(width);
}

void append_nodes(const Output& out, const std::vector<size_t>& kept, const std::vector<int32_t>& ids,
                  const Positions& positions) {
  const int32_t n = static_cast<int32_t>(kept.size());
  if (n == 0) return;
  const int32_t old_count = preprocess::records(kNode);
  // The real part needs at least five values per node here; coordinates and constraint code take
  // the first four, the others stay 0.
  const int64_t iw = std::max<int64_t>(ip_pointer(kNode, 2), 1), rw = std::max<int64_t>(ip_pointer(kNode, 3), 5);
  std::vector<int32_t> ints(static_cast<size_t>(iw * n), 0), pos;
  std::vector<double> reals(static_cast<size_t>(rw * n), 0.0);
  for (int32_t k = 0; k < n; ++k) {
    const Row& row = out.rows[kept[static_cast<size_t>(k)]];
    ints[static_cast<size_t>(iw * k)] = ids[static_cast<size_t>(k)];
    for (int c = 0; c < 3; ++c) reals[static_cast<size_t>(rw * k + c)] = row.x[c];
    reals[static_cast<size_t>(rw * k + 3)] = row.code;
    positions.append({row.src_kw, row.src_rec}, pos);
  }
  const auto fcn = db_segment(ip_rfcn, kNode);
  // The segment is extended only if it already covers all old nodes. The new nodes then get zeros,
  // so that it has as many entries per record as the real values.
  const bool with_fcn = old_count > 0 && fcn.count >= rw * old_count;
  db_append(ip_ikey, kNode, ints.data(), static_cast<int32_t>(ints.size()));
  db_append(ip_rkey, kNode, reals.data(), static_cast<int32_t>(reals.size()));
  if (positions.kept(kNode)) db_append(ip_ipos, kNode, pos.data(), static_cast<int32_t>(pos.size()));
  if (with_fcn) {
    std::vector<double> z(static_cast<size_t>(rw * n), 0.0);
    db_append(ip_rfcn, kNode, z.data(), static_cast<int32_t>(z.size()));
  }
  ip_pointer_count(kNode) = old_count + n;
  ip_pointer(kNode, 2) = static_cast<int32_t>(iw);
  ip_pointer(kNode, 3) = static_cast<int32_t>(rw);
}

// Echo of the refinement in the run report.
void echo(int32_t refined, int32_t nodes, int32_t hexahedra, int32_t prisms) {
  korvane::write_iinfo("[ REFINE ]", 0, 10, 0);
  korvane::write_blank();
  for (int32_t r = 1; r <= preprocess::records(kRefine); ++r) {
    const Command c = read_command(r);
    korvane::write_iinfo(korvane::report_label("  Command number"), r, 30, 1);
    korvane::echo_fields::echo_c("  Entity type", korvane::echo_fields::entity_name(c.type));
    korvane::write_iinfo(korvane::report_label("  Entity ID"), c.id, 30, 1);
    korvane::write_iinfo(korvane::report_label("  Level"), c.level, 30, 1);
    korvane::write_iinfo(korvane::report_label("  Geometry ID"), c.geometry, 30, 1);
    korvane::write_iinfo(korvane::report_label("  Layers"), c.layers, 30, 1);
    korvane::write_rinfo(korvane::report_label("  Minimum size"), c.min_size, 30);
    // Read again from the record, because Command holds the angle in radians and the report shows
    // it as given.
    korvane::write_rinfo(korvane::report_label("  Angle limit"), preprocess::record_real(kRefine, 2, r), 30);
    korvane::write_iinfo(korvane::report_label("  Excluded axes"), c.excluded, 30, 1);
    korvane::write_blank();
  }
  korvane::write_iinfo(korvane::report_label("  Number of refined elements"), refined, 30, 1);
  korvane::write_iinfo(korvane::report_label("  Number of added nodes"), nodes, 30, 1);
  korvane::write_iinfo(korvane::report_label("  Number of added hexahedra"), hexahedra, 30, 1);
  korvane::write_iinfo(korvane::report_label("  Number of added prisms"), prisms, 30, 1);
  korvane::write_blank();
}

}  // namespace

RefineInterfaceLists& refine_interface_lists() { return g_lists; }

void split_elements() {
  // Emptied before the first return, so a model without *REFINE doesn't keep the lists of an
  // earlier call.
  g_lists = RefineInterfaceLists{};
  if (preprocess::records(kRefine) < 1) return;
  Mesh m;
  m.nodes = read_nodes();
  m.tet = read_family(kTet);
  m.hex = read_family(kHex);
  m.pri = read_family(kPrism);
  read_elements(m);
  Curvature cv;
  // The order from here on is fixed: select gives the levels, which decide the signs in the face
  // table and the limits of the curvature vectors; exterior_check gives the marks that the vectors
  // need; the hexahedron kernel uses the vectors and the thickness flags.
  select(m, cv);
  korvane::error_code(0, 0, 0, 0);
  iglobal(w::largest_node_id) = m.nodes.largest;
  FaceTable t = build_face_table(m);
  exterior_check(m, t);
  define_corner_node_curvature_vectors(m, t, cv);
  const auto thick = thickness_direction_flags(m, t);
  Output out;
  out.U0 = m.nodes.largest;
  out.E0 = iglobal(w::largest_element_id);
  split_element_tet(m, t, out);
  split_element_prism(m, t, out);
  split_element_hex(m, t, cv, thick, out);
  // Needs the rows of all three kernels, since a tetrahedron and a prism, for instance, can make
  // the same point on a common face.
  merge_rows(t, out);
  // New node ids in row order of the rows that stay.
  std::vector<size_t> kept;
  std::vector<int32_t> row_id(out.rows.size(), 0), ids;
  // Rows that stay get ids without gaps above the old largest id, so the ids rise in the order in
  // which the kernels made the points. Merged rows keep 0 in row_id and are looked up through
  // kept_row.
  for (size_t i = 0; i < out.rows.size(); ++i)
    if (out.rows[i].link >= 0) {
      kept.push_back(i);
      ids.push_back(out.U0 + static_cast<int32_t>(kept.size()));
      row_id[i] = ids.back();
    }
  if (kept.empty()) return;
  auto resolve = [&](int32_t word) {
    // Words up to U0 are existing ids, or the zeros of a prism, and pass unchanged. With U0 = 100
    // the word 105 means row 4, whose links lead to the row that has the id.
    if (word <= out.U0) return word;
    return row_id[kept_row(out, static_cast<size_t>(word - out.U0 - 1))];
  };
  // Element records: the first child of a hexahedron takes its place, the
  // other children follow the records of their family.
  const Positions positions;
  std::vector<int32_t> hex_words, pri_words, tet_words;
  std::vector<Source> hex_origin, pri_origin, tet_origin, pri_new_origin;
  for (int32_t r = 1; r <= m.hex.count; ++r) {
    // All hexahedron records are copied at a width of 10, with zeros where the stored ones were
    // narrower, so that old and new records fit in one segment.
    for (int64_t k = 0; k < 10; ++k) hex_words.push_back(k < m.hex.width ? m.hex.rec(r)[k] : 0);
    hex_origin.push_back({kHex, r});
  }
  int32_t next_id = out.E0, added_hex = 0, added_pri = 0;
  std::vector<int32_t> pri_new;
  for (size_t i = 0; i < out.children.size(); ++i) {
    std::array<int32_t, 10> row = out.children[i];
    for (int k = 2; k < 10; ++k) row[static_cast<size_t>(k)] = resolve(row[static_cast<size_t>(k)]);
    const Source src = {out.child_src[i][0], out.child_src[i][1]};
    if (row[9] != 0) {
      // Recognises the first child of a hexahedron. Only words 1 to 9 are copied; word 0 keeps the
      // id that the parent had.
      if (row[0] <= out.E0 && row[0] >= 1 && row[0] <= m.hex.count) {
        int32_t* w = hex_words.data() + 10 * (row[0] - 1);
        for (int k = 1; k < 10; ++k) w[k] = row[static_cast<size_t>(k)];
      } else {
        // Final ids are given out here in sequence over hexahedra and prisms, because the
        // provisional ones also counted the children that took the place of a parent.
        row[0] = ++next_id;
        hex_words.insert(hex_words.end(), row.begin(), row.end());
        hex_origin.push_back(src);
        ++added_hex;
      }
    } else {
      row[0] = ++next_id;
      pri_new.insert(pri_new.end(), row.begin(), row.end());
      pri_new_origin.push_back(src);
      ++added_pri;
    }
  }
  // Prisms and tetrahedra that were split leave their records.
  std::vector<char> pri_gone(static_cast<size_t>(m.pri.count) + 1, 0), tet_gone(static_cast<size_t>(m.tet.count) + 1, 0);
  for (int32_t r : out.removed_pri) pri_gone[static_cast<size_t>(r)] = 1;
  for (int32_t r : out.removed_tet) tet_gone[static_cast<size_t>(r)] = 1;
  for (int32_t r = 1; r <= m.pri.count; ++r) {
    if (pri_gone[static_cast<size_t>(r)]) continue;
    for (int64_t k = 0; k < 10; ++k) pri_words.push_back(k < m.pri.width ? m.pri.rec(r)[k] : 0);
    pri_origin.push_back({kPrism, r});
  }
  pri_words.insert(pri_words.end(), pri_new.begin(), pri_new.end());
  pri_origin.insert(pri_origin.end(), pri_new_origin.begin(), pri_new_origin.end());
  for (int32_t r = 1; r <= m.tet.count; ++r) {
    if (tet_gone[static_cast<size_t>(r)]) continue;
    for (int64_t k = 0; k < m.tet.width; ++k) tet_words.push_back(m.tet.rec(r)[k]);
    tet_origin.push_back({kTet, r});
  }
  // Everything read from the old records has been copied by now; from here on the store changes.
  append_nodes(out, kept, ids, positions);
  rewrite_records(kHex, 10, hex_words, hex_origin, positions);
  if (m.pri.count > 0 || added_pri > 0) rewrite_records(kPrism, 10, pri_words, pri_origin, positions);
  if (!out.removed_tet.empty()) rewrite_records(kTet, m.tet.width, tet_words, tet_origin, positions);
  iglobal(w::largest_node_id) = ids.back();
  if (next_id > out.E0) iglobal(w::largest_element_id) = next_id;
  // The counts are read back from the store, after the rewrites have set them.
  iglobal(w::tetl_count) = preprocess::records(kTet);
  iglobal(w::hexl_count) = preprocess::records(kHex);
  iglobal(w::pril_count) = preprocess::records(kPrism);
  iglobal(w::node_count) = preprocess::records(kNode);
  // Interface lists: faces whose twin is split more finely are coarse; the
  // new nodes on coarse faces are masters, those on fine faces slaves.
  auto user = [&](int32_t node) { return node >= 1 ? m.nodes.id[static_cast<size_t>(node)] : 0; };
  for (int32_t f = 1; f <= t.count; ++f) {
    const int32_t g = t.face_neighbor(f);
    if (g == 0) continue;
    const auto& lf = t.levels[static_cast<size_t>(f - 1)];
    const auto& lg = t.levels[static_cast<size_t>(g - 1)];
    // The larger or the smaller division of f exceeds that of its twin. A face divided 4 by 4
    // against a whole element compares 4, 4 with 0, 0 and is fine; its twin is coarse. With equal
    // pairs neither is marked.
    if (!(lf[1] > lg[1] || lf[0] > lg[0])) continue;
    t.fine[static_cast<size_t>(f - 1)] = 1;
    t.coarse[static_cast<size_t>(g - 1)] = 1;
    // Four ids per face, a triangle with its third repeated, because create_refine_face_list reads
    // the list in steps of four.
    for (int32_t c : t.abs_face(g)) {
      g_lists.face_nodes.push_back(user(c));
      g_lists.master.push_back(user(c));
    }
  }
  // Runs after all faces are marked. Merged rows are included as well: each of them knows the
  // faces of its own element, and the node may lie on a coarse face seen from one side and on a
  // fine one seen from the other. An id can therefore appear more than once.
  for (size_t i = 0; i < out.rows.size(); ++i) {
    const int32_t id = row_id[kept_row(out, i)];
    bool coarse = false, fine = false;
    for (int32_t f : out.rows[i].face)
      if (f > 0) {
        coarse = coarse || t.coarse[static_cast<size_t>(f - 1)] != 0;
        fine = fine || t.fine[static_cast<size_t>(f - 1)] != 0;
      }
    if (coarse) g_lists.master.push_back(id);
    if (fine) g_lists.slave.push_back(id);
  }
  echo(out.refined, static_cast<int32_t>(kept.size()), added_hex, added_pri);
}

// ------------------------------------------------------------ rebar lines

// *ELEMENT_REBAR lines inside the regions of the *REFINE commands are cut
// into shorter lines: a line whose two nodes lie in the command's geometry
// (every node without one) and whose part the command names becomes w
// lines, w the command's level (at most 100), or with a target length (the minimum-size
// field) the number of whole target lengths in the line, at most the level;
// a line named by several commands takes the largest count. The new nodes
// lie evenly along the line and are numbered on from the largest node id,
// the new lines from the largest rebar line id, in line order; the cut line
// keeps its id and options and ends at its first new node, the new lines
// carry its part and no coupling option. An element set names solid
// elements only and cuts no rebar line.
void refine_rebar_lines() {
  constexpr int32_t kRebar = preprocess::kw::element_rebar;
  const int32_t lines = preprocess::records(kRebar);
  if (lines < 1 || preprocess::records(kRefine) < 1) return;
  const int64_t lw = std::max<int64_t>(ip_pointer(kRebar, 2), 5);
  std::vector<int32_t> rec(static_cast<size_t>(lw * lines), 0);
  {
    const auto v = db_segment(ip_ikey, kRebar);
    for (int64_t k = 0; k < lw * lines && k < v.count; ++k) rec[static_cast<size_t>(k)] = v(k + 1);
  }
  // Access by line and field, both from 1: id, part and the two nodes are fields 1 to 4. It
  // returns a reference, so the cut below writes through it.
  auto word = [&](int32_t r, int k) -> int32_t& { return rec[static_cast<size_t>(lw * (r - 1) + k - 1)]; };
  const Nodes nodes = read_nodes();
  auto record_of = [&](int32_t id) { return id >= 1 && id <= nodes.largest ? nodes.map[static_cast<size_t>(id)] : 0; };
  int32_t largest_line = 0;
  for (int32_t r = 1; r <= lines; ++r) {
    largest_line = std::max(largest_line, word(r, 1));
    // Both end nodes are checked up front; the later steps use their coordinates without asking
    // again.
    for (int k : {3, 4})
      if (record_of(word(r, k)) == 0) korvane::error1(kRebar, r, 1, k, 16, 1, word(r, k), 0, 0);
  }
  std::vector<int32_t> pieces(static_cast<size_t>(lines) + 1, 0);
  // The solids, read once a part or seed geometry needs them.
  std::unique_ptr<Mesh> solid_mesh;
  std::vector<refine::Solid> solids;
  for (int32_t r = 1; r <= preprocess::records(kRefine); ++r) {
    const Command c = read_command(r);
    const int32_t limit = std::min(c.level, 100);
    if (c.type == 5 || limit <= 1) continue;
    std::vector<int32_t> parts;
    const bool all = c.type == 100;
    if (c.type == 7) {
      std::vector<int> list(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1);
      int count = 0, set = c.id;
      mark_parts_in_set(list.data(), count, set, 0);
      if (set == -1 || count == 0) error1(kRefine, r, c.line, 2, 2, 1, c.id, 0, 0);
      parts.assign(list.begin(), list.begin() + count);
    } else if (c.type == 6) {
      if (c.id < 1 || part_u2i(c.id, 0) == 0) error1(kRefine, r, c.line, 2, 1, 1, c.id, 0, 0);
      parts.push_back(c.id);
    } else if (!all) {
      error0(kRefine, r, c.line, 1, 11, 1);
    }
    double geo[16] = {};
    int geo_kind = 0;
    std::unique_ptr<refine::Region> region;
    if (c.geometry != 0) {
      int g = c.geometry;
      refine::stored_geometry(g, geo_kind, geo);
      if (g == -1) error1(kRefine, r, c.line, 4, 5, 1, c.geometry, 0, 0);
      if (refine::made_of_mesh(geo_kind, geo)) {
        // Reads the solids once and keeps them for all commands. The regions hold pointers into
        // this mesh, so it lives outside the loop.
        if (!solid_mesh) {
          solid_mesh = std::make_unique<Mesh>();
          solid_mesh->nodes = nodes;
          solid_mesh->tet = read_family(kTet);
          solid_mesh->hex = read_family(kHex);
          solid_mesh->pri = read_family(kPrism);
          read_elements(*solid_mesh);
          solids = solids_of(*solid_mesh);
        }
        region = std::make_unique<refine::Region>(c.geometry, stored_mesh(*solid_mesh, solids), r, c.line);
      }
    }
    auto selected = [&](int32_t node) {
      if (c.geometry == 0) return true;
      if (region != nullptr) return region->node_inside(node);
      double x[3] = {nodes.x(node)[0], nodes.x(node)[1], nodes.x(node)[2]};
      int inside = 0;
      geometry_inside(x, geo, geo_kind, inside, 0.0);
      return inside != 0;
    };
    for (int32_t l = 1; l <= lines; ++l) {
      if (!all && std::find(parts.begin(), parts.end(), word(l, 2)) == parts.end()) continue;
      const int32_t a = record_of(word(l, 3)), b = record_of(word(l, 4));
      if (!selected(a) || !selected(b)) continue;
      double d2 = 0.0;
      for (int k = 0; k < 3; ++k) d2 += (nodes.x(b)[k] - nodes.x(a)[k]) * (nodes.x(b)[k] - nodes.x(a)[k]);
      int32_t p = limit;
      // A line of length 10 with a target of 3 gives 3 pieces, and one of length 2 gives 0, which
      // leaves it whole. The limit is applied before the conversion, so that a tiny target length
      // can't overflow the integer.
      if (c.min_size > 0.0) p = static_cast<int32_t>(std::min<double>(std::trunc(std::sqrt(d2) / c.min_size), limit));
      pieces[static_cast<size_t>(l)] = std::max(pieces[static_cast<size_t>(l)], p);
    }
  }
  std::vector<int32_t> ints, added;
  std::vector<double> reals;
  std::vector<int32_t> node_pos, line_pos;
  const auto rebar_pos = db_segment(ip_ipos, kRebar);
  const bool positions = rebar_pos.count >= 3LL * lines;
  // The larger of the two values, so that the new ids lie above the nodes in the records as well
  // as the largest id noted so far.
  const int32_t U = std::max(nodes.largest, iglobal(w::largest_node_id));
  int32_t next_node = U, next_line = largest_line, cut = 0;
  const int64_t iw = std::max<int64_t>(ip_pointer(kNode, 2), 1), rw = std::max<int64_t>(ip_pointer(kNode, 3), 5);
  for (int32_t l = 1; l <= lines; ++l) {
    const int32_t w_l = pieces[static_cast<size_t>(l)];
    if (w_l <= 1) continue;
    ++cut;
    const double* p1 = nodes.x(record_of(word(l, 3)));
    const double* p2 = nodes.x(record_of(word(l, 4)));
    // The old end node is saved here, because field 4 of the line is overwritten before the last
    // new line needs it.
    const int32_t first = next_node + 1, end = word(l, 4);
    for (int32_t m = 1; m < w_l; ++m) {
      ints.push_back(++next_node);
      ints.insert(ints.end(), static_cast<size_t>(iw - 1), 0);
      // For 4 pieces the new nodes lie at 0.25, 0.5 and 0.75 of the line; one node fewer than
      // pieces is made.
      const double s = static_cast<double>(m) / w_l;
      for (int k = 0; k < 3; ++k) reals.push_back((1.0 - s) * p1[k] + s * p2[k]);
      reals.insert(reals.end(), static_cast<size_t>(rw - 3), 0.0);
      if (positions)
        for (int k = 0; k < 3; ++k) node_pos.push_back(rebar_pos(3LL * (l - 1) + 1 + k));
    }
    word(l, 4) = first;
    for (int32_t m = 1; m < w_l; ++m) {
      std::vector<int32_t> line(static_cast<size_t>(lw), 0);
      line[0] = ++next_line;
      line[1] = word(l, 2);
      line[2] = first + m - 1;
      // A line from node 1 to node 2 cut into 3 with new nodes 101 and 102 becomes 1-101 under its
      // old id, followed by 101-102 and 102-2.
      line[3] = m + 1 < w_l ? first + m : end;
      added.insert(added.end(), line.begin(), line.end());
      if (positions)
        for (int k = 0; k < 3; ++k) line_pos.push_back(rebar_pos(3LL * (l - 1) + 1 + k));
    }
  }
  // Nothing has been written up to this point, so a model without a cut line keeps its store as it
  // was.
  if (cut == 0) return;
  const int32_t new_nodes = next_node - U, new_lines = next_line - largest_line;
  // Node records appended, with the function slots and source positions of
  // the records kept in step where the store holds them.
  const int32_t old_nodes = preprocess::records(kNode);
  const auto fcn = db_segment(ip_rfcn, kNode);
  const bool with_fcn = old_nodes > 0 && fcn.count >= rw * old_nodes;
  const bool node_positions = db_segment(ip_ipos, kNode).count >= 3LL * old_nodes && old_nodes > 0;
  db_append(ip_ikey, kNode, ints.data(), static_cast<int32_t>(ints.size()));
  db_append(ip_rkey, kNode, reals.data(), static_cast<int32_t>(reals.size()));
  if (node_positions) {
    // When the rebar lines have no source positions but the nodes do, zeros fill the three words
    // per new node.
    if (node_pos.empty()) node_pos.assign(3 * static_cast<size_t>(new_nodes), 0);
    db_append(ip_ipos, kNode, node_pos.data(), static_cast<int32_t>(node_pos.size()));
  }
  if (with_fcn) {
    std::vector<double> z(static_cast<size_t>(rw * new_nodes), 0.0);
    db_append(ip_rfcn, kNode, z.data(), static_cast<int32_t>(z.size()));
  }
  ip_pointer_count(kNode) = old_nodes + new_nodes;
  ip_pointer(kNode, 2) = static_cast<int32_t>(iw);
  ip_pointer(kNode, 3) = static_cast<int32_t>(rw);
  iglobal(w::node_count) = old_nodes + new_nodes;
  iglobal(w::largest_node_id) = next_node;
  // Rebar lines: the cut ones rewritten in place, the new ones after them.
  rec.insert(rec.end(), added.begin(), added.end());
  // Taken out and appended as a whole, because cut lines changed in place and new ones were added
  // at the end of the same copy.
  db_resize(ip_ikey, kRebar, -db_segment(ip_ikey, kRebar).count);
  db_append(ip_ikey, kRebar, rec.data(), static_cast<int32_t>(rec.size()));
  if (positions && !line_pos.empty()) db_append(ip_ipos, kRebar, line_pos.data(), static_cast<int32_t>(line_pos.size()));
  ip_pointer_count(kRebar) = lines + new_lines;
  ip_pointer(kRebar, 2) = static_cast<int32_t>(lw);
  korvane::write_iinfo(korvane::report_label("  Number of cut rebar lines"), cut, 30, 1);
  korvane::write_iinfo(korvane::report_label("  Number of new rebar lines"), new_lines, 30, 1);
  korvane::write_iinfo(korvane::report_label("  Number of new rebar nodes"), new_nodes, 30, 1);
  korvane::write_blank();
}

// target is indexed by old node id, with entry 0 unused; it gives the id that replaces a node, and
// 0 leaves the node as it is. Ids beyond its length stay too.
void refine_lists_follow_merge(const std::vector<int32_t>& target) {
  const int32_t largest = static_cast<int32_t>(target.size()) - 1;
  for (std::vector<int32_t>* list : {&g_lists.slave, &g_lists.master, &g_lists.face_nodes})
    for (int32_t& id : *list)
      if (id >= 1 && id <= largest && target[static_cast<size_t>(id)] != 0) id = target[static_cast<size_t>(id)];
}

// ------------------------------------------------------------ refinement interface faces

namespace {

constexpr int32_t kRefineInterface = 125;
// The corner nodes of a *REFINE_INTERFACE record make no face of the model.
constexpr int32_t kNoSuchFace = 16550;

// Node index read from the face table, through the node-splitting map.
int32_t unsplit(int32_t node, const int32_t* n2m, int64_t nodes) {
  if (node < 1 || n2m == nullptr || iglobal(w::split_group_count) <= 0) return node;
  // A node beyond the map, or one with no entry in it, stands for itself.
  const int32_t m = node <= nodes ? n2m[node - 1] : 0;
  return m >= 1 ? m : node;
}

// Corners as node indices from four user ids (0 where no node has the id);
// a triangle's repeated third corner becomes 0, as the face table holds it.
void corner_indices(const int32_t* ids, int32_t* corners) {
  for (int k = 0; k < 4; ++k) corners[k] = ids[k] > 0 ? node_u2i(ids[k], 0) : 0;
  // Equal third and fourth corners also cover two unknown nodes, which are both 0 already.
  if (corners[3] == corners[2]) corners[3] = 0;
}

}  // namespace

void refine_slave_and_master_faces() {
  iglobal(w::refine_interface_count) = 0;
  const RefineInterfaceLists& lists = g_lists;
  if (lists.slave_index.empty()) return;
  const int64_t nodes = iglobal(w::node_count), faces = iglobal(w::face_count);
  if (nodes < 1 || faces < 1) return;
  const int32_t* f1 = db_segment(ip_face_1).ptr;
  const int32_t* f2 = db_segment(ip_face_2).ptr;
  const int32_t* f3 = db_segment(ip_face_3).ptr;
  const double* area = db_segment(ip_face_area).ptr;
  const double* centre = db_segment(ip_face_center).ptr;
  const auto n2m_seg = db_segment(ip_split_n2m);
  // The map is used only if it covers all nodes; otherwise unsplit returns its node unchanged.
  const int32_t* n2m = n2m_seg.count >= nodes ? n2m_seg.ptr : nullptr;
  if (f1 == nullptr || f2 == nullptr || f3 == nullptr || area == nullptr || centre == nullptr) return;
  std::vector<char> master(static_cast<size_t>(nodes) + 1, 0), slave(static_cast<size_t>(nodes) + 1, 0);
  for (int32_t n : lists.master_index)
    if (n >= 1 && n <= nodes) master[static_cast<size_t>(n)] = 1;
  for (int32_t n : lists.slave_index)
    if (n >= 1 && n <= nodes) slave[static_cast<size_t>(n)] = 1;
  // The face table has six integers per face, the corners in the first four. Going through unsplit
  // lets the master and slave marks match on nodes that were divided since.
  auto corner = [&](int64_t f, int k) { return unsplit(f1[6 * (f - 1) + k], n2m, nodes); };
  auto owner_id = [&](int64_t f) {
    const int32_t j = f2[f - 1];
    return element_i2u(f3[2 * (int64_t{j} - 1)], f3[2 * (int64_t{j} - 1) + 1]);
  };
  auto user = [](int32_t n) { return n > 0 ? node_i2u(n) : 0; };
  // The faces that touch a slave node, in face order.
  std::vector<int32_t> touching;
  for (int64_t f = 1; f <= faces; ++f) {
    if (f1[6 * (f - 1)] == 0) continue;
    bool any = false;
    for (int k = 0; k < 4 && !any; ++k) {
      const int32_t c = corner(f, k);
      any = c >= 1 && c <= nodes && slave[static_cast<size_t>(c)] != 0;
    }
    if (any) touching.push_back(static_cast<int32_t>(f));
  }
  std::vector<int32_t> records;
  for (int64_t i = 1; i <= faces; ++i) {
    bool candidate = true;
    for (int k = 0; k < 4 && candidate; ++k) {
      const int32_t c = corner(i, k);
      // A triangle's fourth corner of 0 is passed over; each other corner must be a master node.
      if (c != 0) candidate = c <= nodes && master[static_cast<size_t>(c)] != 0;
    }
    if (!candidate) continue;
    std::vector<int32_t> on;
    // The allowed distance grows with the face: at an area of 4 it is 0.0002.
    const double tolerance = 1.0e-4 * std::sqrt(area[i - 1]);
    for (int32_t j : touching) {
      if (j == i) continue;
      double coords[3] = {0, 0, 0}, distance = 0.0, outside = 0.0;
      double point[3] = {centre[3 * (j - 1)], centre[3 * (j - 1) + 1], centre[3 * (j - 1) + 2]};
      face_parloc_point(point, static_cast<int>(i), coords, distance, outside, 0);
      // The centre of the fine face has to project inside the coarse one and lie nearly in its
      // plane. Testing the centre accepts a fine face that covers only part of the coarse one.
      if (outside == 0.0 && std::abs(distance) < tolerance) on.push_back(j);
    }
    if (on.empty()) continue;
    ++iglobal(w::refine_interface_count);
    // For n fine faces a record has 6 + 5n integers: n, the 4 corners of the coarse face, 4 for
    // each fine face, then the element of the coarse face and the n elements of the fine ones.
    // Four fine faces give 26.
    records.push_back(static_cast<int32_t>(on.size()));
    for (int k = 0; k < 4; ++k) records.push_back(user(corner(i, k)));
    for (int32_t j : on)
      for (int k = 0; k < 4; ++k) records.push_back(user(corner(j, k)));
    records.push_back(owner_id(i));
    for (int32_t j : on) records.push_back(owner_id(j));
  }
  if (records.empty()) return;
  const int64_t have = db_segment(ip_refine_interface).count;
  if (have > 0) db_resize(ip_refine_interface, 0, -have);
  db_append(ip_refine_interface, 0, records.data(), static_cast<int32_t>(records.size()));
}

void create_refine_face_list() {
  const int64_t faces = iglobal(w::face_count);
  // A *REFINE_INTERFACE record flags the face its corner nodes make. One
  // that names an unknown node, or whose nodes make no face, flags nothing:
  // it is passed over with a warning, at the node's field or at the
  // record's line (its fourth field for a triangle, else its first) with
  // the node ids.
  const int32_t given = preprocess::records(kRefineInterface);
  std::vector<int32_t> named(static_cast<size_t>(given) * 4, 0);
  for (int32_t r = 1; r <= given; ++r) {
    int32_t* ids = named.data() + 4 * (r - 1);
    for (int k = 0; k < 4; ++k) ids[k] = preprocess::record_int(kRefineInterface, k + 1, r);
    bool known = true;
    // The fourth node may be 0, which makes a triangle. The loop ends at the first unknown node,
    // so a record gives one warning of this kind.
    for (int k = 0; k < 4 && known; ++k)
      if ((k < 3 || ids[k] != 0) && (ids[k] < 1 || node_u2i(ids[k], 0) == 0)) {
        korvane::warning1(kRefineInterface, r, 1, k + 1, 16, ids[k]);
        known = false;
      }
    int32_t corners[4];
    corner_indices(ids, corners);
    const int32_t face = known ? corner_nodes_2_face_id(corners, 0) : 0;
    if (known && (face < 1 || face > faces)) {
      korvane::error_detail("nodes " + std::to_string(ids[0]) + ", " + std::to_string(ids[1]) + ", " +
                            std::to_string(ids[2]) + ", " + std::to_string(ids[3]) + ": the record flags no face");
      korvane::warning0(kRefineInterface, r, 1, ids[3] == 0 ? 4 : 1, kNoSuchFace);
    }
    // A record passed over flags nothing below.
    if (!known || face < 1 || face > faces) std::fill(ids, ids + 4, 0);
  }
  // The flags are made where a refinement's border or a record names faces.
  if (faces < 1 || (g_lists.face_nodes.empty() && given == 0)) return;
  // The segment grows to one flag per face if it is shorter; a longer one is kept.
  if (const int64_t have = db_segment(ip_face_refine).count; have < faces) db_resize(ip_face_refine, 0, faces - have);
  auto flags = db_segment(ip_face_refine);
  // Flags from the refinement's coarse border faces and from the
  // *REFINE_INTERFACE records together.
  for (int64_t f = 1; f <= faces; ++f) flags(f) = 0;
  auto flag = [&](const int32_t* ids) {
    int32_t corners[4];
    corner_indices(ids, corners);
    // Leaves out records whose ids were set to 0 above, and border faces with a corner that no
    // node has.
    if (corners[0] < 1 || corners[1] < 1 || corners[2] < 1) return;
    const int32_t face = corner_nodes_2_face_id(corners, 0);
    if (face >= 1 && face <= faces) db_segment(ip_face_refine)(face) = 1;
  };
  // Border faces and given records go through the same function, so a face named by both is simply
  // flagged twice with the same value.
  for (size_t k = 0; k + 4 <= g_lists.face_nodes.size(); k += 4) flag(g_lists.face_nodes.data() + k);
  for (int32_t r = 1; r <= given; ++r) flag(named.data() + 4 * (r - 1));
}
