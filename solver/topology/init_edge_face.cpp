#include "solver/topology/init_edge_face.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/elements/element_tables.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/report/screen.h"
#include "solver/util/output_pieces.h"

using namespace init_mesh;
using namespace element_tables;

namespace {

constexpr db_slot<'i'> fam_node[10] = DB_FAMILY_SLOTS('i', node);
constexpr db_slot<'i'> fam_face[10] = DB_FAMILY_SLOTS('i', face);
constexpr db_slot<'i'> fam_edge[10] = DB_FAMILY_SLOTS('i', edge);
constexpr int max_candidates = 2000;

// Node list of element e of family f (solids and shell-table entries).
int32_t* enodes(int32_t e, int32_t f) {
  if (f == 100) return db_span(ip_shell_node, 4 * int64_t{e - 1} + 1, 4);
  const int n = num_element_node[f];
  return db_span(fam_node[f], int64_t{e - 1} * n + 1, n);
}
int order_of(int32_t f) { return f >= 1 && f <= 9 ? element_order[f] : 1; }

// Node rows of every element family (shells last), checked against the
// element counts once, for a pass that moves no segment.
struct Rows {
  int32_t* base[11] = {};
  int stride[11] = {};
  Rows() {
    for (int r = 1; r <= 10; ++r) {
      const int32_t n = r == 10 ? iglobal(w::shell_count) : iglobal(r);
      stride[r] = r == 10 ? 4 : num_element_node[r];
      if (n > 0) base[r] = db_span(r == 10 ? ip_shell_node : fam_node[r], 1, int64_t{n} * stride[r]);
    }
  }
  int32_t* operator()(int32_t e, int32_t f) const {
    const int r = f == 100 ? 10 : f;
    return base[r] + int64_t{e - 1} * stride[r];
  }
};

struct Candidate {
  int32_t e, f, count, slot;
};

// Hit counters of every element (solids 1..9, then the shells) and the
// counter of each node-to-element pair, so that counting an element's hits
// over the nodes is one add, not a search of the candidate list.
struct Tally {
  std::vector<int32_t> slot;  // per pair; -1 for an element outside the table
  std::vector<int32_t> hits;
  Tally() {
    int64_t first[11] = {}, n = 0;
    int32_t count[11] = {};
    for (int f = 1; f <= 10; ++f) {
      first[f] = n;
      count[f] = std::max(f == 10 ? iglobal(w::shell_count) : iglobal(f), 0);
      n += count[f];
    }
    hits.assign(static_cast<size_t>(n), 0);
    const auto c2 = db_segment(ip_node_ccon2);
    slot.assign(static_cast<size_t>(std::max<int64_t>(c2.count / 2, 0)), -1);
    for (size_t p = 0; p < slot.size(); ++p) {
      const int32_t e = c2[2 * p], f = c2[2 * p + 1];
      const int k = f == 100 ? 10 : f >= 1 && f <= 9 ? f : 0;
      if (k != 0 && e >= 1 && e <= count[k]) slot[p] = static_cast<int32_t>(first[k] + e - 1);
    }
  }
};

// Elements at the given nodes other than (e, f), counted up over the nodes.
void collect(const int32_t* nodes, int n, int32_t e, int32_t f, std::vector<Candidate>& list, Tally& tally) {
  list.clear();
  const auto c1 = db_segment(ip_node_ccon1);
  const auto c2 = db_segment(ip_node_ccon2);
  const int32_t* slot = tally.slot.data();
  int32_t* hits = tally.hits.data();
  const int32_t a = nodes[0];
  for (int32_t p = c1(a); p < c1(a + 1); ++p) {
    const int32_t ce = c2(2 * int64_t{p} - 1), cf = c2(2 * int64_t{p});
    if (ce == e && cf == f) continue;
    if (static_cast<int>(list.size()) >= max_candidates) {
      const int32_t u = node_i2u(a);
      korvane::error1(kw_node, node_u2k(u), 1, 1, 240, 1, u, 0, 1);
    }
    list.push_back({ce, cf, 1, slot[p - 1]});
  }
  for (int k = 1; k < n; ++k) {
    const int32_t b = nodes[k];
    for (int32_t p = c1(b); p < c1(b + 1); ++p) {
      if (slot[p - 1] >= 0) {
        hits[slot[p - 1]] += 1;
        continue;
      }
      const int32_t ce = c2(2 * int64_t{p} - 1), cf = c2(2 * int64_t{p});
      for (auto& c : list)
        if (c.e == ce && c.f == cf) c.count += 1;
    }
  }
  for (auto& c : list)
    if (c.slot >= 0) c.count += hits[c.slot];
  for (int k = 1; k < n; ++k)
    for (int32_t p = c1(nodes[k]); p < c1(nodes[k] + 1); ++p)
      if (slot[p - 1] >= 0) hits[slot[p - 1]] = 0;
}

bool lower_owner(int32_t ce, int32_t cf, int32_t e, int32_t f) { return cf < f || (cf == f && ce < e); }

int32_t& face_word(int32_t face, int w) { return db_segment(ip_face_1)(6 * int64_t{face - 1} + w); }

// Face (edge) records, offsets and owner pairs, viewed once: nothing moves
// the segments while the lists are built.
struct Lists {
  db_view<int32_t> words, ptr, owners;
  int32_t pairs = 0;
  explicit Lists(bool faces)
      : words(db_segment(faces ? ip_face_1 : ip_edge_1)), ptr(db_segment(faces ? ip_face_2 : ip_edge_2)),
        owners(db_segment(faces ? ip_face_3 : ip_edge_3)) {}
  void add_pair(int32_t e, int32_t f) {
    ++pairs;
    if (2 * int64_t{pairs} > owners.count) db_fatal("owner pairs not sized");
    owners(2 * int64_t{pairs} - 1) = e;
    owners(2 * int64_t{pairs}) = f;
  }
  // Record r gets its own and every later record's first pair.
  void close(int32_t r) { ptr(r + 1) = pairs + 1; }
};

// Next face (edge) record with its corners (ends) and the highest and lowest
// type (order) of its owners.
int32_t new_face(Lists& l, const int32_t* corners, int hi, int lo) {
  const int32_t F = ++iglobal(w::face_count);
  if (6 * int64_t{F} > l.words.count || int64_t{F} + 1 > l.ptr.count) db_fatal("face list not sized");
  int32_t* w = &l.words(6 * int64_t{F - 1} + 1);
  w[0] = corners[0], w[1] = corners[1], w[2] = corners[2], w[3] = corners[3];
  w[4] = hi;
  w[5] = lo;
  return F;
}

int32_t new_edge(Lists& l, int32_t a, int32_t b, int hi, int lo) {
  const int32_t g = ++iglobal(w::edge_count);
  if (6 * int64_t{g} > l.words.count || int64_t{g} + 1 > l.ptr.count) db_fatal("edge list not sized");
  int32_t* w = &l.words(6 * int64_t{g - 1} + 1);
  w[0] = a;
  w[1] = b;
  w[4] = hi;
  w[5] = lo;
  return g;
}

void init_face_1b(int32_t f, Lists& l, std::vector<Candidate>& cand, Tally& tally) {
  const int32_t ne = iglobal(f);
  for (int32_t e = 1; e <= ne; ++e)
    for (int k = 1; k <= num_element_face[f]; ++k) {
      const int t = iface_type(f, k);
      const int c = iface_num_corner_nodes[t];
      int32_t corners[4] = {0, 0, 0, 0};
      const int32_t* nd = enodes(e, f);
      const int* fc = face_corners(f, k);
      for (int j = 0; j < c; ++j) corners[j] = nd[fc[j] - 1];
      collect(corners, c, e, f, cand, tally);
      int lo = t, hi = t;
      bool create = true;
      for (const auto& cd : cand) {
        if (cd.count != c) continue;
        const int32_t j = check_face(cd.e, cd.f, corners, c);
        if (j == 0 || order_of(cd.f) + order_of(f) == 5) continue;
        const int ct = iface_type(cd.f, j);
        lo = std::min(lo, ct);
        hi = std::max(hi, ct);
        if (lower_owner(cd.e, cd.f, e, f)) create = false;
      }
      if (!create) continue;
      const int32_t F = new_face(l, corners, hi, lo);
      l.add_pair(e, f);
      for (const auto& cd : cand) {
        if (cd.count != c || order_of(cd.f) + order_of(f) == 5) continue;
        if (check_face(cd.e, cd.f, corners, c) != 0) l.add_pair(cd.e, cd.f);
      }
      l.close(F);
    }
}

void init_edge_1b(int32_t f, int32_t ne, Lists& l, std::vector<Candidate>& cand, Tally& tally) {
  const int nedge = f == 100 ? 4 : num_element_edge[f];
  for (int32_t e = 1; e <= ne; ++e)
    for (int k = 1; k <= nedge; ++k) {
      const int32_t* nd = enodes(e, f);
      const int* ec = f == 100 ? shell_edge[k - 1] : edge_corners(f, k);
      const int32_t a = nd[ec[0] - 1], b = nd[ec[1] - 1];
      if (a == b) {
        if (is_hex(f)) {
          int32_t pos = 0, cf = 0;
          element_i2k(e, f, pos, cf);
          if (cf == 2 || cf == 4 || cf == 6) korvane::error1(card_id[cf], pos, 1, 1, 107, 1, element_i2u(e, f), 0, 2);
        }
        continue;
      }
      const int32_t ab[2] = {a, b};
      collect(ab, 2, e, f, cand, tally);
      int lo = order_of(f), hi = lo;
      bool create = true;
      for (const auto& cd : cand) {
        if (cd.count != 2 || check_edge(cd.e, cd.f, a, b) == 0) continue;
        if (order_of(cd.f) + order_of(f) == 5) continue;
        lo = std::min(lo, order_of(cd.f));
        hi = std::max(hi, order_of(cd.f));
        if (lower_owner(cd.e, cd.f, e, f)) create = false;
      }
      if (!create) continue;
      const int32_t g = new_edge(l, a, b, hi, lo);
      l.add_pair(e, f);
      for (const auto& cd : cand) {
        if (cd.count != 2 || order_of(cd.f) + order_of(f) == 5) continue;
        if (check_edge(cd.e, cd.f, a, b) != 0) l.add_pair(cd.e, cd.f);
      }
      l.close(g);
    }
}

// ------------------------------------------------------------ keyed matching
//
// When every solid's corners are distinct, every shell's nodes are distinct
// (a triangle repeats its third node as the fourth) and the node-to-element
// lists hold exactly the elements' corners, two element faces (edges) match
// exactly when their corner sets are equal. Faces and edges are then
// grouped by their sorted corners, bucketed on the smallest corner: one
// sort instead of a search per face. Numbering, owners and their order are
// those of the search, which stays for any other mesh.

// Element (from 0) of occurrence r (from 0) of a block with per occurrences
// per element: the counts of the families by constant divisors.
inline int64_t element_of(int64_t r, int per) {
  const uint32_t u = static_cast<uint32_t>(r);
  switch (per) {
  case 4: return u / 4;
  case 5: return u / 5;
  case 6: return u / 6;
  case 9: return u / 9;
  case 12: return u / 12;
  default: return r / per;
  }
}

struct Block {
  int32_t f, ne, per;
  int64_t first;
  const int32_t* nodes;  // element node rows
  int stride;
  const int32_t* row(int32_t e) const { return nodes + int64_t{e - 1} * stride; }
};

struct Member {
  int32_t e, f, k;
};

// Occurrence blocks in creation order: local faces (edges) of every element.
struct Blocks {
  std::vector<Block> list;
  int64_t total = 0;
  void add(int32_t f, int32_t ne, int per) {
    if (ne <= 0) return;
    const int stride = f == 100 ? 4 : num_element_node[f];
    list.push_back({f, ne, per, total, db_span(f == 100 ? ip_shell_node : fam_node[f], 1, int64_t{ne} * stride), stride});
    total += int64_t{ne} * per;
  }
  size_t block_of(int64_t occ) const {
    size_t b = 0;
    while (b + 1 < list.size() && occ >= list[b + 1].first) ++b;
    return b;
  }
  // True when occurrences x <= y lie in one block (one family).
  bool one_block(int64_t x, int64_t y) const {
    const size_t b = block_of(x);
    return b + 1 == list.size() || y < list[b + 1].first;
  }
  Member decode(int64_t occ) const {
    const Block& q = list[block_of(occ)];
    const int64_t r = occ - q.first;
    const int64_t e = element_of(r, q.per);
    return {static_cast<int32_t>(e) + 1, q.f, static_cast<int>(r - e * q.per) + 1};
  }
};

// The node-to-element lists hold each corner of each element once and
// nothing else, and no element repeats a corner: every listed pair names
// one corner of a real element, and every corner is named once.
bool keyed_mesh() {
  const int32_t nn = iglobal(w::node_count);
  const auto c1 = db_segment(ip_node_ccon1);
  const auto c2 = db_segment(ip_node_ccon2);
  if (nn < 1 || c1.count < int64_t{nn} + 1) return false;
  for (int32_t a = 1; a <= nn; ++a) {
    const int32_t n = c1(a + 1) - c1(a);
    if (n < 0 || n > max_candidates) return false;
  }
  if (c1(1) < 1 || 2 * (int64_t{c1(nn + 1)} - 1) > c2.count) return false;
  const Rows rows;
  int64_t first[11] = {}, total = 0, edges = 0;
  int32_t count[11] = {};
  for (int r = 1; r <= 10; ++r) {
    first[r] = total;
    count[r] = std::max(r == 10 ? iglobal(w::shell_count) : iglobal(r), 0);
    total += count[r];
    edges += int64_t{count[r]} * (r == 10 ? 4 : num_element_edge[r]);
  }
  // Occurrences and sort entries are numbered in 31 bits.
  if (edges >= int64_t{INT32_MAX}) return false;
  // Corners of each element named so far, one bit per corner.
  std::vector<uint8_t> named(static_cast<size_t>(total), 0);
  const int32_t* pair = c2.data();
  for (int32_t a = 1; a <= nn; ++a)
    for (int32_t p = c1(a); p < c1(a + 1); ++p) {
      const int32_t e = pair[2 * int64_t{p} - 2], f = pair[2 * int64_t{p} - 1];
      const int r = f == 100 ? 10 : f >= 1 && f <= 9 ? f : 0;
      if (r == 0 || e < 1 || e > count[r]) return false;
      const int32_t* nd = rows.base[r] + int64_t{e - 1} * rows.stride[r];
      unsigned bits;
      if (r == 2 || r == 4 || r == 6) {
#if defined(__SSE2__)
        const __m128i at = _mm_set1_epi32(a);
        const __m128i lo = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nd)), at);
        const __m128i hi = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(nd + 4)), at);
        bits = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(lo)) | _mm_movemask_ps(_mm_castsi128_ps(hi)) << 4);
#else
        bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<unsigned>(nd[i] == a) << i;
#endif
      } else {
        const int nc = r == 10 ? (nd[3] == nd[2] ? 3 : 4) : num_corner_nodes[r];
        bits = 0;
        for (int i = 0; i < nc; ++i) bits |= static_cast<unsigned>(nd[i] == a) << i;
      }
      uint8_t& seen = named[static_cast<size_t>(first[r] + e - 1)];
      if (bits == 0 || (bits & (bits - 1)) != 0 || (seen & bits) != 0) return false;
      seen = static_cast<uint8_t>(seen | bits);
    }
  for (int r = 1; r <= 10; ++r)
    for (int32_t e = 1; e <= count[r]; ++e) {
      const int32_t* nd = rows.base[r] + int64_t{e - 1} * rows.stride[r];
      const int nc = r == 10 ? (nd[3] == nd[2] ? 3 : 4) : num_corner_nodes[r];
      if (named[static_cast<size_t>(first[r] + e - 1)] != (1u << nc) - 1) return false;
    }
  return true;
}

// Sort entries: the key words after the smallest corner and the occurrence,
// packed so that unsigned order is key order, then occurrence order. A face
// has three words (0 for a triangle's third), an edge one. Once its group is
// settled, the first entry of a one-family group holds the group's size in
// place of its key.
struct FaceEntry {
  uint64_t hi, lo;  // (second, third corner), (fourth corner, occurrence)
  int64_t occ() const { return static_cast<uint32_t>(lo); }
  bool same_key(const FaceEntry& y) const { return hi == y.hi && (lo >> 32) == (y.lo >> 32); }
  bool operator<(const FaceEntry& y) const { return hi != y.hi ? hi < y.hi : lo < y.lo; }
  void set_size(int64_t n) { hi = static_cast<uint64_t>(n); }
  int32_t size() const { return static_cast<int32_t>(hi); }
};
struct EdgeEntry {
  uint64_t v;  // (other end, occurrence)
  int64_t occ() const { return static_cast<uint32_t>(v); }
  bool same_key(const EdgeEntry& y) const { return (v >> 32) == (y.v >> 32); }
  bool operator<(const EdgeEntry& y) const { return v < y.v; }
  void set_size(int64_t n) { v = static_cast<uint64_t>(n) << 32 | static_cast<uint32_t>(v); }
  int32_t size() const { return static_cast<int32_t>(v >> 32); }
};

// Room for count trivial values left unset: each is written before it is read.
template <class T>
struct Room {
  std::unique_ptr<T[]> p;
  size_t n = 0;
  Room() = default;
  explicit Room(size_t count) : p(std::make_unique_for_overwrite<T[]>(count)), n(count) {}
  T& operator[](size_t i) const { return p[i]; }
  T* data() const { return p.get(); }
  size_t size() const { return n; }
};

// Scratch kept from the face to the edge matching, so that the edges reuse
// the pages the faces have touched; its values are left unset.
struct Scratch {
  std::unique_ptr<unsigned char[]> bytes;
  size_t room = 0;
  template <class T>
  T* take(size_t n) {
    if (n * sizeof(T) > room) {
      bytes.reset();
      bytes = std::make_unique_for_overwrite<unsigned char[]>(n * sizeof(T));
      room = n * sizeof(T);
    }
    T* p = reinterpret_cast<T*>(bytes.get());
    std::uninitialized_default_construct_n(p, n);
    return p;
  }
};
struct Matching {
  Scratch entries, state;
  std::vector<int64_t> start;  // per node
  // Room for the larger of the face and the edge matching at once.
  Matching() {
    int64_t faces = 0, edges = 4 * int64_t{std::max(iglobal(w::shell_count), 0)};
    for (int f = 1; f <= 9; ++f) {
      faces += int64_t{std::max(iglobal(f), 0)} * num_element_face[f];
      edges += int64_t{std::max(iglobal(f), 0)} * num_element_edge[f];
    }
    const size_t most = static_cast<size_t>(std::max(faces, edges));
    entries.take<uint64_t>(std::max(2 * static_cast<size_t>(faces), static_cast<size_t>(edges)));
    state.take<int32_t>(most);
  }
};

// A key group of two or more occurrences of several families. In a mixed
// one quadratic and cubic members meet, and each member is settled against
// the others on its own.
struct Group {
  int64_t first;
  int32_t size;
  int8_t hi, lo;
  bool mixed;
};

// Key groups of the occurrences and what each occurrence does with its
// group, its state: -1 creates nothing, 0 creates alone, i + 1 creates with
// the one-family group from entry i, -(g + 2) creates (or, in a mixed group,
// is settled) with group g.
template <class E>
struct Keyed {
  const E* entries;
  int32_t* state;
  std::vector<Group> groups;

  // Bucket n (smallest corner n) is entries [start[n], start[n + 1]), in
  // occurrence order.
  template <class TypeOf>
  Keyed(E* en, const std::vector<int64_t>& start, int32_t* state, const Blocks& blocks, TypeOf type_of)
      : entries(en), state(state) {
    for (size_t n = 1; n + 1 < start.size(); ++n) {
      const int64_t lo = start[n], hi = start[n + 1];
      if (hi - lo < 2) {
        if (hi > lo) state[en[lo].occ()] = 0;
        continue;
      }
      sort_bucket(en + lo, static_cast<size_t>(hi - lo));
      for (int64_t i = lo, j; i < hi; i = j) {
        for (j = i + 1; j < hi && en[j].same_key(en[i]);) ++j;
        settle(en, i, j, blocks, type_of);
      }
    }
  }

  // Entries arrive in occurrence order; small buckets by insertion.
  static void sort_bucket(E* b, size_t n) {
    if (n > 32) {
      std::sort(b, b + n);
      return;
    }
    for (size_t i = 1; i < n; ++i) {
      const E x = b[i];
      size_t j = i;
      for (; j > 0 && x < b[j - 1]; --j) b[j] = b[j - 1];
      b[j] = x;
    }
  }

  template <class TypeOf>
  void settle(E* en, int64_t i, int64_t j, const Blocks& blocks, TypeOf type_of) {
    if (j - i == 1) {
      state[en[i].occ()] = 0;
      return;
    }
    // Occurrence order within the group: in one block the first member is
    // the lowest owner, and all members share its face type (order).
    const int64_t first = en[i].occ();
    if (blocks.one_block(first, en[j - 1].occ())) {
      for (int64_t q = i + 1; q < j; ++q) state[en[q].occ()] = -1;
      state[first] = static_cast<int32_t>(i + 1);
      en[i].set_size(j - i);
      return;
    }
    Group g{i, static_cast<int32_t>(j - i), 0, 0, false};
    bool second = false, third = false;
    int64_t lowest = first;
    Member low{};
    int hi = 0, lo = 99;
    for (int64_t q = i; q < j; ++q) {
      const Member m = blocks.decode(en[q].occ());
      second |= order_of(m.f) == 2;
      third |= order_of(m.f) == 3;
      if (q == i || lower_owner(m.e, m.f, low.e, low.f)) lowest = en[q].occ(), low = m;
      hi = std::max(hi, type_of(m));
      lo = std::min(lo, type_of(m));
    }
    g.mixed = second && third;
    g.hi = static_cast<int8_t>(hi);
    g.lo = static_cast<int8_t>(lo);
    const int32_t id = -static_cast<int32_t>(groups.size()) - 2;
    groups.push_back(g);
    for (int64_t q = i; q < j; ++q) {
      const int64_t o = en[q].occ();
      state[o] = g.mixed || o == lowest ? id : -1;
    }
  }
};

// Local face (edge) of every owner pair found by the keyed matching, for
// the face and edge node pass; empty after it or when the search ran.
std::vector<int8_t> face_hint, edge_hint;
bool matched_by_key = false;

// Elements at each node: pairs ptr[a - 1] .. ptr[a] - 1 (from 1) of pair.
struct NodeElements {
  const int32_t* ptr = db_segment(ip_node_ccon1).data();
  const int32_t* pair = db_segment(ip_node_ccon2).data();
};

// Owners after the creator, in the order of the first corner's element list
// (a single one is listed there once).
void add_owners(Lists& l, const NodeElements& at, int32_t a, const std::vector<Member>& match,
                std::vector<int8_t>& hint) {
  const size_t n = match.size();
  if (n == 1) {
    l.add_pair(match[0].e, match[0].f);
    hint.push_back(static_cast<int8_t>(match[0].k));
    return;
  }
  if (n == 0) return;
  size_t left = n;
  for (int32_t p = at.ptr[a - 1], end = at.ptr[a]; p < end; ++p) {
    const int32_t ce = at.pair[2 * int64_t{p} - 2], cf = at.pair[2 * int64_t{p} - 1];
    for (size_t q = 0; q < n; ++q)
      if (match[q].e == ce && match[q].f == cf) {
        l.add_pair(ce, cf);
        hint.push_back(static_cast<int8_t>(match[q].k));
        if (--left == 0) return;
        break;
      }
  }
}

// For each element of a family, the creator that last marked it as an owner
// of its group and the element's local face (edge) there.
struct Marks {
  Room<uint32_t> by;
  Room<int8_t> k;
  void fit(int32_t elements) {
    const size_t n = static_cast<size_t>(elements);
    if (by.size() >= n) return;
    by = Room<uint32_t>(n);
    k = Room<int8_t>(n);
    std::fill(by.data(), by.data() + n, ~0u);
  }
};

// Owners of the one-family group from entry en after its creator occ of
// block own, in the order of the element list of corner a.
template <class E>
void uniform_owners(Lists& l, const NodeElements& at, const E* en, const Block& own, int64_t occ, int32_t a,
                    Marks& marks, std::vector<int8_t>& hint) {
  const int32_t size = en->size();
  if (size == 2) {
    const int64_t r = (en[0].occ() == occ ? en[1].occ() : en[0].occ()) - own.first;
    const int64_t e = element_of(r, own.per);
    l.add_pair(static_cast<int32_t>(e) + 1, own.f);
    hint.push_back(static_cast<int8_t>(r - e * own.per + 1));
    return;
  }
  if (size <= 8) {
    // Few enough to compare with each listed element in turn.
    int32_t e[7];
    int8_t k[7];
    int32_t n = 0;
    for (int32_t q = 0; q < size; ++q) {
      const int64_t r = en[q].occ() - own.first;
      if (r == occ - own.first) continue;
      const int64_t m = element_of(r, own.per);
      e[n] = static_cast<int32_t>(m) + 1;
      k[n++] = static_cast<int8_t>(r - m * own.per + 1);
    }
    int32_t left = n;
    for (int32_t p = at.ptr[a - 1], end = at.ptr[a]; p < end; ++p) {
      const int32_t ce = at.pair[2 * int64_t{p} - 2], cf = at.pair[2 * int64_t{p} - 1];
      if (cf != own.f) continue;
      for (int32_t q = 0; q < n; ++q)
        if (e[q] == ce) {
          l.add_pair(ce, cf);
          hint.push_back(k[q]);
          if (--left == 0) return;
          break;
        }
    }
    return;
  }
  marks.fit(own.ne);
  const uint32_t me = static_cast<uint32_t>(occ);
  for (int32_t q = 0; q < size; ++q) {
    const int64_t r = en[q].occ() - own.first;
    if (r == occ - own.first) continue;
    const size_t e = static_cast<size_t>(element_of(r, own.per));
    marks.by[e] = me;
    marks.k[e] = static_cast<int8_t>(r - static_cast<int64_t>(e) * own.per + 1);
  }
  int32_t left = size - 1;
  for (int32_t p = at.ptr[a - 1], end = at.ptr[a]; p < end; ++p) {
    const int32_t ce = at.pair[2 * int64_t{p} - 2], cf = at.pair[2 * int64_t{p} - 1];
    if (cf != own.f || marks.by[static_cast<size_t>(ce - 1)] != me) continue;
    l.add_pair(ce, cf);
    hint.push_back(marks.k[static_cast<size_t>(ce - 1)]);
    if (--left == 0) return;
  }
}

// Whether occurrence occ of (e, f) creates its face (edge) with group g: the
// other members (those of a tied order in a mixed group) into match, the
// lowest and highest type (order) into lo and hi.
template <class E, class TypeOf>
bool settle_member(const E* entries, const Group& g, const Blocks& blocks, int64_t occ, int32_t e, int32_t f,
                   TypeOf type_of, int& lo, int& hi, std::vector<Member>& match) {
  if (!g.mixed) hi = g.hi, lo = g.lo;
  match.clear();
  for (int64_t q = g.first; q < g.first + g.size; ++q) {
    const int64_t o = entries[q].occ();
    if (o == occ) continue;
    const Member m = blocks.decode(o);
    if (g.mixed) {
      if (order_of(m.f) + order_of(f) == 5) continue;
      const int ct = type_of(m);
      lo = std::min(lo, ct);
      hi = std::max(hi, ct);
      if (lower_owner(m.e, m.f, e, f)) return false;
    }
    match.push_back(m);
  }
  return true;
}

// Buckets of the occurrences by their smallest corner: start[n] is where
// bucket n begins once count(o) has named each occurrence's bucket (0 for
// none) and fill has placed the entries from the last occurrence down.
template <class Count, class Fill>
void bucket_entries(std::vector<int64_t>& start, int32_t nodes, Count count, Fill fill) {
  start.assign(static_cast<size_t>(nodes) + 2, 0);
  count([&start](int32_t n) { ++start[static_cast<size_t>(n)]; });
  int64_t sum = 0;
  for (size_t n = 1; n < start.size(); ++n) start[n] = sum += start[n];
  fill([&start](int32_t n) { return --start[static_cast<size_t>(n)]; });
}

// Corner cycles and corner counts of the local faces of family f.
struct FaceTable {
  const int (*cycle)[4];
  int count[6];
  explicit FaceTable(int32_t f) : cycle(is_tet(f) ? tet_face : is_hex(f) ? hex_face : pri_face) {
    for (int k = 1; k <= num_element_face[f]; ++k) count[k - 1] = face_corner_count(f, k);
  }
};

void keyed_faces(Lists& l, Matching& mt) {
  static constexpr int face_order[9] = {1, 2, 7, 3, 4, 8, 5, 6, 9};
  Blocks blocks;
  for (int f : face_order) blocks.add(f, iglobal(f), num_element_face[f]);
  const size_t total = static_cast<size_t>(blocks.total);
  FaceEntry* en = mt.entries.take<FaceEntry>(total);
  int32_t* state = mt.state.take<int32_t>(total);
  // Sorted corners of local face k of a row.
  auto corners = [](const FaceTable& ft, const int32_t* nd, int k, int32_t* s) {
    const int* fc = ft.cycle[k];
    auto order = [&s](int i, int j) {
      const int32_t lo = std::min(s[i], s[j]), hi = std::max(s[i], s[j]);
      s[i] = lo, s[j] = hi;
    };
    s[0] = nd[fc[0] - 1], s[1] = nd[fc[1] - 1], s[2] = nd[fc[2] - 1];
    if (ft.count[k] == 4) {
      s[3] = nd[fc[3] - 1];
      order(0, 1), order(2, 3), order(0, 2), order(1, 3), order(1, 2);
    } else {
      s[3] = 0;
      order(0, 1), order(1, 2), order(0, 1);
    }
  };
  bucket_entries(
      mt.start, iglobal(w::node_count),
      [&](auto bump) {
        for (const Block& b : blocks.list) {
          const FaceTable ft(b.f);
          for (int32_t e = 1; e <= b.ne; ++e) {
            const int32_t* nd = b.row(e);
            for (int k = 0; k < b.per; ++k) {
              const int* fc = ft.cycle[k];
              int32_t m = std::min(std::min(nd[fc[0] - 1], nd[fc[1] - 1]), nd[fc[2] - 1]);
              if (ft.count[k] == 4) m = std::min(m, nd[fc[3] - 1]);
              bump(m);
            }
          }
        }
      },
      [&](auto place) {
        for (size_t bi = blocks.list.size(); bi-- > 0;) {
          const Block& b = blocks.list[bi];
          const FaceTable ft(b.f);
          for (int32_t e = b.ne; e >= 1; --e) {
            const int32_t* nd = b.row(e);
            for (int k = b.per - 1; k >= 0; --k) {
              int32_t s[4];
              corners(ft, nd, k, s);
              const uint32_t o = static_cast<uint32_t>(b.first + int64_t{e - 1} * b.per + k);
              en[place(s[0])] = {uint64_t{static_cast<uint32_t>(s[1])} << 32 | static_cast<uint32_t>(s[2]),
                                 uint64_t{static_cast<uint32_t>(s[3])} << 32 | o};
            }
          }
        }
      });
  auto type_of = [](const Member& m) { return iface_type(m.f, m.k); };
  const Keyed<FaceEntry> keyed(en, mt.start, state, blocks, type_of);
  std::vector<Member> match;
  Marks marks;
  const NodeElements at;
  face_hint.reserve(total);
  int64_t occ = 0;
  for (const Block& b : blocks.list) {
    const int32_t f = b.f;
    const FaceTable ft(f);
    for (int32_t e = 1; e <= b.ne; ++e) {
      const int32_t* nd = b.row(e);
      for (int k = 1; k <= b.per; ++k, ++occ) {
        const int32_t id = state[occ];
        if (id == -1) continue;
        const int c = ft.count[k - 1];
        const int t = c == 3 ? 2 * element_order[f] - 1 : 2 * element_order[f];
        int lo = t, hi = t;
        match.clear();
        if (id < -1 && !settle_member(en, keyed.groups[static_cast<size_t>(-id - 2)], blocks, occ, e, f, type_of, lo,
                                      hi, match))
          continue;
        const int* fc = ft.cycle[k - 1];
        const int32_t corners[4] = {nd[fc[0] - 1], nd[fc[1] - 1], nd[fc[2] - 1], c == 4 ? nd[fc[3] - 1] : 0};
        const int32_t F = new_face(l, corners, hi, lo);
        l.add_pair(e, f);
        face_hint.push_back(static_cast<int8_t>(k));
        if (id > 0) uniform_owners(l, at, en + id - 1, b, occ, corners[0], marks, face_hint);
        else add_owners(l, at, corners[0], match, face_hint);
        l.close(F);
      }
    }
  }
}

void keyed_edges(Lists& l, Matching& mt) {
  Blocks blocks;
  for (int32_t f = 1; f <= 9; ++f) blocks.add(f, iglobal(f), num_element_edge[f]);
  blocks.add(100, iglobal(w::shell_count), 4);
  auto ends_of = [](int32_t f) { return f == 100 ? shell_edge : is_tet(f) ? tet_edge : is_hex(f) ? hex_edge : pri_edge; };
  const size_t total = static_cast<size_t>(blocks.total);
  EdgeEntry* en = mt.entries.take<EdgeEntry>(total);
  int32_t* state = mt.state.take<int32_t>(total);
  bucket_entries(
      mt.start, iglobal(w::node_count),
      [&](auto bump) {
        for (const Block& b : blocks.list) {
          const int(*ec)[2] = ends_of(b.f);
          for (int32_t e = 1; e <= b.ne; ++e) {
            const int32_t* nd = b.row(e);
            for (int k = 0; k < b.per; ++k) {
              const int32_t x = nd[ec[k][0] - 1], y = nd[ec[k][1] - 1];
              bump(x != y ? std::min(x, y) : 0);
            }
          }
        }
      },
      [&](auto place) {
        for (size_t bi = blocks.list.size(); bi-- > 0;) {
          const Block& b = blocks.list[bi];
          const int(*ec)[2] = ends_of(b.f);
          for (int32_t e = b.ne; e >= 1; --e) {
            const int32_t* nd = b.row(e);
            for (int k = b.per - 1; k >= 0; --k) {
              const int32_t x = nd[ec[k][0] - 1], y = nd[ec[k][1] - 1];
              const uint32_t o = static_cast<uint32_t>(b.first + int64_t{e - 1} * b.per + k);
              if (x == y) state[o] = 0;
              else en[place(std::min(x, y))] = {uint64_t{static_cast<uint32_t>(std::max(x, y))} << 32 | o};
            }
          }
        }
      });
  auto type_of = [](const Member& m) { return order_of(m.f); };
  const Keyed<EdgeEntry> keyed(en, mt.start, state, blocks, type_of);
  std::vector<Member> match;
  Marks marks;
  const NodeElements at;
  edge_hint.reserve(total);
  int64_t occ = 0;
  for (const Block& bl : blocks.list) {
    const int32_t f = bl.f;
    const int(*ec)[2] = ends_of(f);
    for (int32_t e = 1; e <= bl.ne; ++e) {
      const int32_t* nd = bl.row(e);
      for (int k = 1; k <= bl.per; ++k, ++occ) {
        const int32_t id = state[occ];
        if (id == -1) continue;
        const int32_t a = nd[ec[k - 1][0] - 1], b = nd[ec[k - 1][1] - 1];
        if (a == b) {
          if (is_hex(f)) {
            int32_t pos = 0, cf = 0;
            element_i2k(e, f, pos, cf);
            if (cf == 2 || cf == 4 || cf == 6) korvane::error1(card_id[cf], pos, 1, 1, 107, 1, element_i2u(e, f), 0, 2);
          }
          continue;
        }
        int lo = order_of(f), hi = lo;
        match.clear();
        if (id < -1 && !settle_member(en, keyed.groups[static_cast<size_t>(-id - 2)], blocks, occ, e, f, type_of, lo,
                                      hi, match))
          continue;
        const int32_t edge = new_edge(l, a, b, hi, lo);
        l.add_pair(e, f);
        edge_hint.push_back(static_cast<int8_t>(k));
        if (id > 0) uniform_owners(l, at, en + id - 1, bl, occ, a, marks, edge_hint);
        else add_owners(l, at, a, match, edge_hint);
        l.close(edge);
      }
    }
  }
}

} // namespace

bool faces_matched_by_key() { return matched_by_key; }

int32_t check_face(int32_t element, int32_t family, const int32_t* corners, int32_t count) {
  if (family < 1 || family > 9) return 0;
  if (is_tet(family) && count != 3) return 0;
  const int32_t* nd = enodes(element, family);
  const int given = is_hex(family) ? 4 : count;
  const int need = given;
  int32_t found = 0;
  for (int k = 1; k <= num_element_face[family]; ++k) {
    const int fcnt = face_corner_count(family, k);
    if (is_prism(family) && fcnt != count) continue;
    const int* fc = face_corners(family, k);
    // A triangle's fourth entry is 0, which no counted corner equals.
    const int32_t f0 = nd[fc[0] - 1], f1 = nd[fc[1] - 1], f2 = nd[fc[2] - 1], f3 = fcnt == 4 ? nd[fc[3] - 1] : 0;
    int equal = 0;
    for (int i = 0; i < given; ++i) {
      const int32_t c = corners[i];
      if (c != 0) equal += (c == f0) + (c == f1) + (c == f2) + (c == f3);
    }
    if (equal == need) found = k;
  }
  return found;
}

int32_t check_edge(int32_t element, int32_t family, int32_t a, int32_t b) {
  if (family == 100) {
    const int32_t* nd = enodes(element, family);
    const int32_t n4 = nd[3] != 0 ? nd[3] : nd[2];
    const int32_t s[4][2] = {{nd[0], nd[1]}, {nd[1], nd[2]}, {nd[2], n4}, {n4, nd[0]}};
    for (const auto& p : s) {
      if (p[0] == p[1]) continue;
      if ((p[0] == a && p[1] == b) || (p[0] == b && p[1] == a)) return 1;
    }
    return 0;
  }
  if (family < 1 || family > 9) return 0;
  const int32_t* nd = enodes(element, family);
  const int(*ec)[2] = is_tet(family) ? tet_edge : is_hex(family) ? hex_edge : pri_edge;
  for (int k = 0; k < num_element_edge[family]; ++k) {
    const int32_t p = nd[ec[k][0] - 1], q = nd[ec[k][1] - 1];
    if ((p == a && q == b) || (p == b && q == a)) return 1;
  }
  return 0;
}

int32_t init_face_1(bool by_key) {
  iglobal(w::face_count) = 0;
  db_segment(ip_face_2)(1) = 1;
  db_segment(ip_edge_2)(1) = 1;
  static constexpr int face_order[9] = {1, 2, 7, 3, 4, 8, 5, 6, 9};
  face_hint.clear();
  edge_hint.clear();
  const bool keyed = by_key && keyed_mesh();
  matched_by_key = keyed;
  std::vector<Candidate> cand;
  std::unique_ptr<Tally> tally;
  Lists faces(true);
  std::unique_ptr<Matching> matching;
  if (keyed) {
    matching = std::make_unique<Matching>();
    keyed_faces(faces, *matching);
  } else {
    cand.reserve(max_candidates);
    tally = std::make_unique<Tally>();
    for (int f : face_order) init_face_1b(f, faces, cand, *tally);
  }
  for (int32_t s = 1; s <= iglobal(w::shell_count); ++s) {
    const int32_t* nd = enodes(s, 100);
    const bool tri = nd[3] == nd[2];
    const int32_t corners[4] = {nd[0], nd[1], nd[2], tri ? 0 : nd[3]};
    const int32_t F = new_face(faces, corners, tri ? 1 : 2, tri ? 1 : 2);
    faces.add_pair(s, 100);
    faces.close(F);
  }
  iglobal(w::edge_count) = 0;
  Lists edges(false);
  if (keyed) {
    keyed_edges(edges, *matching);
  } else {
    for (int f = 1; f <= 9; ++f) init_edge_1b(f, iglobal(f), edges, cand, *tally);
    init_edge_1b(100, iglobal(w::shell_count), edges, cand, *tally);
  }
  int32_t total = 0;
  for (int32_t F = 1; F <= iglobal(w::face_count); ++F) total += nface_extra[faces.words(6 * int64_t{F - 1} + 5)];
  return total;
}

// ------------------------------------------------------------ matching

void error_connectivity(int32_t element, int32_t family, const int32_t* nodes) {
  char line[64];
  std::snprintf(line, sizeof line, "%46s%8d", "Error: Connectivity error at element with id: ", element_i2u(element, family));
  screen_and_report(line);
  std::string corners;
  std::snprintf(line, sizeof line, "%21s", "       Corner nodes: ");
  corners = line;
  const int nc = family >= 1 && family <= 9 ? num_corner_nodes[family] : 4;
  for (int j = 0; j < nc; ++j) {
    std::snprintf(line, sizeof line, "%8d", node_i2u(nodes[j]));
    corners += line;
  }
  screen_and_report(corners);
  korvane::stop_code(1);
}

namespace {

[[noreturn]] void bad_connectivity(int32_t e, int32_t f) {
  std::printf("Error: Bad connectivity, please check element %d and its neighbors\n", element_i2u(e, f));
  std::fflush(stdout);
  korvane::stop_code(1);
}

// Local edge k (from 1) of the element with end nodes a and b; 0 when none.
// from_b is set when the local edge starts at b. A solid's hint (its only
// edge with these ends when given) is tried first.
[[gnu::noinline]] int local_edge_search(const int32_t* nd, int32_t f, int32_t a, int32_t b, bool& from_b) {
  const int n = f == 100 ? 4 : num_element_edge[f];
  for (int k = 1; k <= n; ++k) {
    int32_t p, q;
    if (f == 100) {
      p = nd[shell_edge[k - 1][0] - 1];
      q = nd[shell_edge[k - 1][1] - 1];
      if (p == q) p = nd[2], q = nd[0];
    } else {
      p = nd[edge_corners(f, k)[0] - 1];
      q = nd[edge_corners(f, k)[1] - 1];
    }
    if (p == a && q == b) return from_b = false, k;
    if (p == b && q == a) return from_b = true, k;
  }
  return 0;
}

[[gnu::always_inline]] inline int local_edge(const int32_t* nd, int32_t f, int32_t a, int32_t b, bool& from_b,
                                             int hint = 0) {
  if (hint > 0 && f >= 1 && f <= 9) {
    const int* ends = edge_corners(f, hint);
    const int32_t p = nd[ends[0] - 1], q = nd[ends[1] - 1];
    if (p == a && q == b) return from_b = false, hint;
    if (p == b && q == a) return from_b = true, hint;
  }
  return local_edge_search(nd, f, a, b, from_b);
}

// Local face of a solid matching the face corners b: position and direction.
// The hint (the element's only face with these corners when given) is tried
// first.
[[gnu::always_inline]] inline void face_cycle(const int32_t* nd, int32_t f, int k, int32_t* a) {
  const int* fc = face_corners(f, k);
  a[0] = nd[fc[0] - 1], a[1] = nd[fc[1] - 1], a[2] = nd[fc[2] - 1];
  a[3] = face_corner_count(f, k) == 4 ? nd[fc[3] - 1] : 0;
}

[[gnu::noinline]] int local_face_search(const int32_t* nd, int32_t f, const int32_t* b, int32_t& pos, int32_t& dir) {
  for (int k = 1; k <= num_element_face[f]; ++k) {
    int32_t a[4];
    face_cycle(nd, f, k, a);
    if ((a[3] == 0) != (b[3] == 0)) continue;
    match_face(a, b, pos, dir);
    if (pos != 0) return k;
  }
  pos = dir = 0;
  return 0;
}

[[gnu::always_inline]] inline int local_face(const int32_t* nd, int32_t f, const int32_t* b, int32_t& pos, int32_t& dir, int hint = 0) {
  if (hint > 0) {
    int32_t a[4];
    face_cycle(nd, f, hint, a);
    // The creator's own face starts the cycle.
    if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3]) {
      pos = dir = 1;
      return hint;
    }
    if ((a[3] == 0) == (b[3] == 0)) {
      match_face(a, b, pos, dir);
      if (pos != 0) return hint;
    }
  }
  return local_face_search(nd, f, b, pos, dir);
}

int32_t new_node() { return ++iglobal(w::node_count); }

void report_overlap(int32_t F, const std::vector<std::pair<int32_t, int32_t>>& owners) {
  char line[128];
  for (size_t i = 0; i < owners.size(); ++i)
    for (size_t j = i + 1; j < owners.size(); ++j) {
      const auto [ei, fi] = owners[i];
      const auto [ej, fj] = owners[j];
      const int ni = fi == 100 ? 4 : num_corner_nodes[fi], nj = fj == 100 ? 4 : num_corner_nodes[fj];
      if (ni != nj) continue;
      const int32_t* a = enodes(ei, fi);
      const int32_t* b = enodes(ej, fj);
      if (!std::equal(a, a + ni, b)) continue;
      std::snprintf(line, sizeof line, "%41s", "Error: Two identical overlapping elements");
      screen_and_report(line);
      std::snprintf(line, sizeof line, "%21s%8d%8d", "       Elements ID's:", element_i2u(ei, fi), element_i2u(ej, fj));
      screen_and_report(line);
      korvane::stop_code(1);
    }
  std::string s(line, static_cast<size_t>(std::snprintf(line, sizeof line, "%53s", "Error: Connectivity error at face with corner nodes:")));
  for (int w = 1; w <= 4; ++w) {
    std::snprintf(line, sizeof line, "%8d", face_word(F, w) != 0 ? node_i2u(face_word(F, w)) : 0);
    s += line;
  }
  screen_and_report(s);
  std::snprintf(line, sizeof line, "%-52s ", "       Elements connected to this face:");
  s = line;
  for (size_t i = 0; i < owners.size() && i < 4; ++i) {
    std::snprintf(line, sizeof line, "%8d", element_i2u(owners[i].first, owners[i].second));
    s += line;
  }
  screen_and_report(s);
  korvane::stop_code(1);
}

// Owner pairs of a face (edge) with the local face (edge) hint of each pair,
// 0 when none.
struct Owner {
  int32_t e, f;
  int hint;
};
struct Owners {
  const int32_t* ptr;    // offsets, first pair of record r at ptr[r - 1]
  const int32_t* pairs;  // (element, family)
  const int8_t* hints;   // per pair, or none
  struct Range {
    const int32_t* pairs;
    const int8_t* hints;
    int32_t first, last;  // pairs first .. last - 1, from 1
    struct It {
      const Range* r;
      int32_t p;
      Owner operator*() const {
        return {r->pairs[2 * int64_t{p} - 2], r->pairs[2 * int64_t{p} - 1], r->hints ? r->hints[p - 1] : 0};
      }
      It& operator++() {
        ++p;
        return *this;
      }
      bool operator!=(const It& o) const { return p != o.p; }
    };
    It begin() const { return {this, first}; }
    It end() const { return {this, last}; }
    size_t size() const { return static_cast<size_t>(last - first); }
  };
  Range of(int32_t r) const { return {pairs, hints, ptr[r - 1], ptr[r]}; }
};

} // namespace

// Edges (faces) of a piece when a loop over all of them runs on the host
// threads.
constexpr int64_t kTopologyPiece = 8192;

void init_face_2() {
  const int32_t nf = iglobal(w::face_count), ned = iglobal(w::edge_count);
  const Rows rows;
  // Face and edge records (nothing here moves a segment).
  int32_t* const face_rec = db_segment(ip_face_1).data();
  int32_t* const edge_rec = db_segment(ip_edge_1).data();
  auto face_word = [face_rec](int32_t F, int w) -> int32_t& { return face_rec[6 * int64_t{F - 1} + w - 1]; };
  auto edge_word = [edge_rec](int32_t g, int w) -> int32_t& { return edge_rec[6 * int64_t{g - 1} + w - 1]; };
  const bool edge_hints = ned >= 1 && int64_t(edge_hint.size()) == int64_t{db_segment(ip_edge_2)(ned + 1)} - 1;
  const bool face_hints = nf >= 1 && int64_t(face_hint.size()) == int64_t{db_segment(ip_face_2)(nf + 1)} - 1;
  const auto e2 = db_segment(ip_edge_2);
  const auto f2 = db_segment(ip_face_2);
  const Owners edge_owners{e2.data(), db_segment(ip_edge_3).data(), edge_hints ? edge_hint.data() : nullptr};
  const Owners face_owners{f2.data(), db_segment(ip_face_3).data(), face_hints ? face_hint.data() : nullptr};
  // Element edge and face tables.
  int32_t* edge_tab[10] = {};
  int32_t* face_tab[10] = {};
  for (int f = 1; f <= 9; ++f) edge_tab[f] = db_segment(fam_edge[f]).data(), face_tab[f] = db_segment(fam_face[f]).data();
  int32_t* const shell_edges = db_segment(ip_shell_edge).data();
  int32_t* const shell_faces = db_segment(ip_shell_face).data();
  // Pass 1: inner nodes of the edges.
  for (int32_t g = 1; g <= ned; ++g) {
    const int order = edge_word(g, 5);
    if (order != 2 && order != 3) continue;
    const int32_t a = edge_word(g, 1), b = edge_word(g, 2);
    int32_t n1 = 0, n2 = 0;
    for (const auto& [e, f, h] : edge_owners.of(g)) {
      bool from_b = false;
      if (order == 2 && (f == 3 || f == 4 || f == 8)) {
        const int k = local_edge(rows(e, f), f, a, b, from_b, h);
        if (k == 0) {
          if (f == 3) continue;
          std::printf("Error: init_face_2\n");
          std::fflush(stdout);
          korvane::stop_code(1);
        }
        const int32_t mid = rows(e, f)[edge_node_position(f, k) - 1];
        if (f == 3) {
          if (n1 == 0) n1 = mid;
        } else if (mid != 0) {
          n1 = mid;
        }
      } else if (order == 3 && (f == 5 || f == 6 || f == 9)) {
        const int k = local_edge(rows(e, f), f, a, b, from_b, h);
        if (k == 0) continue;
        const int32_t* nd = rows(e, f);
        const int p = edge_node_position(f, k);
        if (nd[p - 1] == 0 || nd[p] == 0) continue;
        n1 = from_b ? nd[p] : nd[p - 1];
        n2 = from_b ? nd[p - 1] : nd[p];
      }
    }
    if (order == 2) {
      edge_word(g, 3) = n1 != 0 ? n1 : new_node();
    } else if (n1 != 0) {
      edge_word(g, 3) = n1;
      edge_word(g, 4) = n2;
    } else {
      edge_word(g, 3) = new_node();
      edge_word(g, 4) = new_node();
    }
  }
  // Pass 2: element edge tables and edge nodes into the elements. Each
  // local edge of an element has one edge, which alone writes its entry and
  // its edge nodes: the edges go in pieces to the host threads.
  output_pieces::run(ned, kTopologyPiece, [&](int64_t first, int64_t last) {
    for (int32_t g = static_cast<int32_t>(first) + 1; g <= last; ++g) {
      const int32_t a = edge_word(g, 1), b = edge_word(g, 2);
      for (const auto& [e, f, h] : edge_owners.of(g)) {
        bool from_b = false;
        int32_t* nd = rows(e, f);
        const int k = local_edge(nd, f, a, b, from_b, h);
        if (k == 0) continue;
        if (f == 100) {
          shell_edges[4 * int64_t{e - 1} + k - 1] = g;
          continue;
        }
        if (f < 1 || f > 9) continue;
        edge_tab[f][int64_t{e - 1} * num_element_edge[f] + k - 1] = g;
        if (element_order[f] == 1) continue;
        const int p = edge_node_position(f, k);
        if (element_order[f] == 2) {
          nd[p - 1] = edge_word(g, 3);
        } else if (element_order[f] == 3) {
          nd[p - 1] = from_b ? edge_word(g, 4) : edge_word(g, 3);
          nd[p] = from_b ? edge_word(g, 3) : edge_word(g, 4);
        }
      }
    }
  });
  // Pass 3: face check and face nodes.
  for (int32_t F = 1; F <= nf; ++F) {
    const auto own = face_owners.of(F);
    if (own.size() >= 3) {
      std::vector<std::pair<int32_t, int32_t>> pairs;
      for (const Owner& o : own) pairs.emplace_back(o.e, o.f);
      report_overlap(F, pairs);
    }
    const int t = face_word(F, 5);
    if (t < 4) continue;
    int32_t b[4];
    for (int j = 0; j < 4; ++j) b[j] = face_word(F, j + 1);
    auto takes = [t](int32_t f) {
      return (t == 4 && (f == 4 || f == 8)) || (t == 5 && (f == 5 || f == 9)) || (t == 6 && (f == 6 || f == 9));
    };
    if (t == 4 || t == 5) {
      int32_t centre = 0;
      for (const auto& [e, f, h] : own) {
        if (!takes(f)) continue;
        int32_t pos, dir;
        const int k = local_face(rows(e, f), f, b, pos, dir, h);
        if (k == 0) error_connectivity(e, f, rows(e, f));
        centre = std::max(centre, rows(e, f)[face_node_position(f, k) - 1]);
      }
      if (centre == 0) centre = new_node();
      for (const auto& [e, f, h] : own) {
        if (!takes(f)) continue;
        int32_t pos, dir;
        const int k = local_face(rows(e, f), f, b, pos, dir, h);
        rows(e, f)[face_node_position(f, k) - 1] = centre;
      }
    } else if (t == 6) {
      int32_t held[4] = {0, 0, 0, 0};
      auto q_of = [](int32_t pos, int32_t dir, int j) { return ((pos - 1 + dir * j) % 4 + 4) % 4; };
      for (const auto& [e, f, h] : own) {
        if (!takes(f)) continue;
        int32_t pos, dir;
        const int k = local_face(rows(e, f), f, b, pos, dir, h);
        if (k == 0) error_connectivity(e, f, rows(e, f));
        if (held[0] != 0) continue;
        const int blk = face_node_position(f, k);
        for (int j = 0; j < 4; ++j) held[j] = rows(e, f)[blk - 1 + q_of(pos, dir, j)];
      }
      for (int j = 0; j < 4; ++j)
        if (held[j] == 0) held[j] = new_node();
      for (const auto& [e, f, h] : own) {
        if (!takes(f)) continue;
        int32_t pos, dir;
        const int k = local_face(rows(e, f), f, b, pos, dir, h);
        const int blk = face_node_position(f, k);
        for (int j = 0; j < 4; ++j) rows(e, f)[blk - 1 + q_of(pos, dir, j)] = held[j];
      }
    }
  }
  // Pass 4: element face tables, in pieces of faces on the host threads
  // (each local face of an element has one face). A piece stops at its
  // first owner that has no such face; the first of all in face order is
  // reported, as a walk in order would.
  {
    struct Fault {
      int32_t e = 0, f = 0;
    };
    std::vector<Fault> faults(static_cast<size_t>((int64_t{nf} + kTopologyPiece - 1) / kTopologyPiece));
    output_pieces::run(nf, kTopologyPiece, [&](int64_t first, int64_t last) {
      Fault& fault = faults[static_cast<size_t>(first / kTopologyPiece)];
      for (int32_t F = static_cast<int32_t>(first) + 1; F <= last; ++F) {
        const auto own = face_owners.of(F);
        int32_t b[4];
        for (int j = 0; j < 4; ++j) b[j] = face_word(F, j + 1);
        for (const auto& [e, f, h] : own) {
          if (f == 100) {
            shell_faces[e - 1] = F;
            continue;
          }
          if (f < 1 || f > 9) continue;
          int32_t pos, dir;
          const int k = local_face(rows(e, f), f, b, pos, dir, h);
          if (k == 0) {
            fault = {e, f};
            return;
          }
          face_tab[f][int64_t{e - 1} * num_element_face[f] + k - 1] = F;
        }
      }
    });
    for (const Fault& fault : faults)
      if (fault.e != 0) bad_connectivity(fault.e, fault.f);
  }
  // Pass 5: offsets of the non-corner node lists.
  {
    auto f4 = db_segment(ip_face_4);
    if (f4.count < int64_t{nf} + 1) db_fatal("face node offsets not sized");
    f4(1) = 1;
    for (int32_t F = 1; F <= nf; ++F) f4(F + 1) = f4(F) + nface_extra[face_word(F, 5)];
  }
  // Pass 6: face corners and face nodes from the owners of the highest type.
  static constexpr int face_order[9] = {1, 2, 7, 3, 4, 8, 5, 6, 9};
  for (int f : face_order) {
    for (int32_t e = 1; e <= iglobal(f); ++e)
      for (int k = 1; k <= num_element_face[f]; ++k) {
        const int32_t F = face_tab[f][int64_t{e - 1} * num_element_face[f] + k - 1];
        if (F == 0) {
          if (f == 2 || f == 4) bad_connectivity(e, f);
          continue;
        }
        const int t = iface_type(f, k);
        if (face_word(F, 5) != t) continue;
        const int32_t* nd = rows(e, f);
        const int* fc = face_corners(f, k);
        const int nc = face_corner_count(f, k);
        int32_t* corner = &face_word(F, 1);
        corner[0] = nd[fc[0] - 1], corner[1] = nd[fc[1] - 1], corner[2] = nd[fc[2] - 1];
        if (nc == 4) corner[3] = nd[fc[3] - 1];
        if (t <= 2) continue;
        auto f5 = db_segment(ip_face_5);
        int64_t w = db_segment(ip_face_4)(F);
        if (w - 1 + nface_extra[t] > f5.count) db_fatal("face node list not sized");
        const int* fe = face_edges(f, k);
        const int per_edge = element_order[f] - 1;
        for (int j = 0; j < nc; ++j) {
          const int le = fe[j] < 0 ? -fe[j] : fe[j];
          const int p = edge_node_position(f, le);
          if (per_edge == 1) {
            f5(w++) = nd[p - 1];
          } else {
            f5(w++) = fe[j] < 0 ? nd[p] : nd[p - 1];
            f5(w++) = fe[j] < 0 ? nd[p - 1] : nd[p];
          }
        }
        const int fp = face_node_position(f, k);
        if (t == 4 || t == 5) f5(w++) = nd[fp - 1];
        if (t == 6)
          for (int j = 0; j < 4; ++j) f5(w++) = nd[fp - 1 + j];
      }
  }
  // Pass 7: interior nodes.
  for (int32_t e = 1; e <= iglobal(w::hexq_count); ++e)
    if (rows(e, 4)[26] == 0) rows(e, 4)[26] = new_node();
  for (int32_t e = 1; e <= iglobal(w::hexc_count); ++e)
    for (int j = 56; j < 64; ++j)
      if (rows(e, 6)[j] == 0) rows(e, 6)[j] = new_node();
  for (int32_t e = 1; e <= iglobal(w::pric_count); ++e)
    for (int j = 38; j < 40; ++j)
      if (rows(e, 9)[j] == 0) rows(e, 9)[j] = new_node();
  face_hint = {};
  edge_hint = {};
}
