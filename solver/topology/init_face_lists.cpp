#include "solver/topology/init_face_lists.h"

#include "solver/meshing/trim_hole.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/elements/element_tables.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/smooth_mesh.h"
#include "solver/report/m_attention.h"
#include "solver/util/math.h"
#include "solver/util/math_inline.h"
#include "solver/geometry/primitive.h"
#include "solver/util/bucket_cell.h"
#include "solver/util/output_pieces.h"

using namespace init_mesh;
using namespace element_tables;

namespace {

constexpr db_slot<'i'> fam_node[10] = DB_FAMILY_SLOTS('i', node);
constexpr db_slot<'i'> fam_face[10] = DB_FAMILY_SLOTS('i', face);
constexpr db_slot<'i'> fam_edge[10] = DB_FAMILY_SLOTS('i', edge);

// Edges of a piece when a loop over all edges runs on the host threads.
constexpr int64_t kEdgePiece = 8192;

bool splitting() { return iglobal(w::split_group_count) > 0; }
int32_t fword(int32_t f, int w) { return db_segment(ip_face_1)(6 * int64_t{f - 1} + w); }
int32_t eword(int32_t e, int w) { return db_segment(ip_edge_1)(6 * int64_t{e - 1} + w); }
int32_t faces_of(int32_t fam) { return fam == 100 ? 1 : fam >= 1 && fam <= 9 ? num_element_face[fam] : 0; }
int32_t edges_of(int32_t fam) { return fam == 100 ? 4 : fam >= 1 && fam <= 9 ? num_element_edge[fam] : 0; }
int32_t slots_of(int32_t fam) { return is_tet(fam) ? 3 : 4; }

// Face, edge and element tables of the neighbour searches, viewed once per
// search (none of them moves a segment).
struct Tables {
  const int32_t *face1, *face2, *face3, *edge1, *edge2, *edge3, *shell_edge, *shell_face;
  const int32_t* edges[10] = {};
  const int32_t* faces[10] = {};
  db_view<int32_t> n2m;
  bool split;
  Tables()
      : face1(db_segment(ip_face_1).data()), face2(db_segment(ip_face_2).data()), face3(db_segment(ip_face_3).data()),
        edge1(db_segment(ip_edge_1).data()), edge2(db_segment(ip_edge_2).data()), edge3(db_segment(ip_edge_3).data()),
        shell_edge(db_segment(ip_shell_edge).data()), shell_face(db_segment(ip_shell_face).data()),
        n2m(db_segment(ip_split_n2m)), split(splitting()) {
    for (int f = 1; f <= 9; ++f) edges[f] = db_segment(fam_edge[f]).data(), faces[f] = db_segment(fam_face[f]).data();
  }
  int32_t original(int32_t node) const {
    if (node <= 0 || !split) return node;
    return node <= n2m.count && n2m(node) > 0 ? n2m(node) : node;
  }
  // Global edges (faces) of an element, local 1 first; nullptr for another
  // family.
  const int32_t* edge_row(int32_t e, int32_t fam) const {
    if (fam >= 1 && fam <= 9) return edges[fam] + int64_t{e - 1} * num_element_edge[fam];
    return fam == 100 ? shell_edge + 4 * int64_t{e - 1} : nullptr;
  }
  const int32_t* face_row(int32_t e, int32_t fam) const {
    if (fam >= 1 && fam <= 9) return faces[fam] + int64_t{e - 1} * num_element_face[fam];
    return fam == 100 ? shell_face + (e - 1) : nullptr;
  }
  // First owner pair of a face.
  void first_owner(int32_t f, int32_t& e, int32_t& fam) const {
    const int64_t p = face2[f - 1];
    e = face3[2 * p - 2];
    fam = face3[2 * p - 1];
  }
  // Original corners of a face and its corner ring size (3 or 4).
  int ring(int32_t f, int32_t* c) const {
    for (int k = 0; k < 4; ++k) c[k] = original(face1[6 * int64_t{f - 1} + k]);
    return c[3] == 0 || c[3] == c[2] ? 3 : 4;
  }
  bool face_has(int32_t g, int32_t a, int32_t b) const {
    const int32_t* r = face1 + 6 * int64_t{g - 1};
    int32_t c[4] = {r[0], r[1], r[2], r[3]};
    if (split)
      for (int32_t& v : c) v = original(v);
    const bool ha = (c[0] == a) | (c[1] == a) | (c[2] == a) | (c[3] == a);
    const bool hb = (c[0] == b) | (c[1] == b) | (c[2] == b) | (c[3] == b);
    return ha && hb;
  }
  // Global edge of each face edge of face f, through its first owner (the
  // last of the owner's edges on a face edge holds it).
  void face_edges_of(int32_t f, const int32_t* c, int n, int32_t* edge_of) const {
    int32_t e = 0, fam = 0;
    first_owner(f, e, fam);
    for (int k = 0; k < 4; ++k) edge_of[k] = 0;
    const int ne = edges_of(fam);
    const int32_t* row = edge_row(e, fam);
    for (int j = 1; j <= ne; ++j) {
      const int32_t g = row[j - 1];
      if (g == 0) continue;
      const int32_t p = original(edge1[6 * int64_t{g - 1}]), q = original(edge1[6 * int64_t{g - 1} + 1]);
      // An edge that ends off the ring lies on no face edge.
      if ((p != c[0]) & (p != c[1]) & (p != c[2]) & (p != c[n - 1])) continue;
      for (int k = 0; k < n; ++k) {
        const int32_t a = c[k], b = c[k + 1 == n ? 0 : k + 1];
        if ((p == a && q == b) || (p == b && q == a)) edge_of[k] = g;
      }
    }
  }
};

// Split copies of edge e, each passed to fn until it returns true.
template <class Fn>
bool split_copies(int32_t e, Fn fn) {
  const auto ptr = db_segment(ip_split_edge_ptr);
  const auto nb = db_segment(ip_split_edge_neigh);
  if (int64_t{e} + 1 > ptr.count) return false;
  for (int32_t p = ptr(e); p < ptr(e + 1) && p <= nb.count; ++p)
    if (fn(nb(p))) return true;
  return false;
}

// For each face edge k (from 0) of face f that has a global edge, the face
// across it that qualifies: fn(k, a, b, g) with the edge ends a, b and g = 0
// when none does. With first_wins the first face found over the candidate
// edges is taken; otherwise every owner with a qualifying face replaces it.
template <class Qualifies, class Fn>
void across_face_edges(const Tables& t, int32_t f, bool first_wins, Qualifies qualifies, Fn fn) {
  int32_t c[4], edge[4];
  const int n = t.ring(f, c);
  t.face_edges_of(f, c, n, edge);
  int32_t e0 = 0, fam0 = 0;
  t.first_owner(f, e0, fam0);
  for (int k = 0; k < slots_of(fam0) && k < n; ++k) {
    if (edge[k] == 0) continue;
    const int32_t a = c[k], b = c[(k + 1) % n];
    int32_t found = 0;
    // Owners of candidate edge ce in order; true when the search ends.
    auto search = [&](int32_t ce) {
      for (int32_t p = t.edge2[ce - 1]; p < t.edge2[ce]; ++p) {
        const int32_t el = t.edge3[2 * int64_t{p} - 2], fam = t.edge3[2 * int64_t{p} - 1];
        const int nfaces = faces_of(fam);
        const int32_t* row = t.face_row(el, fam);
        for (int j = 1; j <= nfaces; ++j) {
          const int32_t g = row[j - 1];
          if (g == 0 || g == f || !qualifies(g) || !t.face_has(g, a, b)) continue;
          found = g;
          break;
        }
        if (first_wins && found != 0) return true;
      }
      return false;
    };
    if (!search(edge[k]) && t.split) split_copies(edge[k], search);
    fn(k, a, b, found);
  }
}

template <class Qualifies>
void neighbours(const Tables& t, int32_t f, bool first_wins, Qualifies qualifies, int32_t* out) {
  across_face_edges(t, f, first_wins, qualifies, [&](int k, int32_t, int32_t, int32_t g) {
    if (g != 0) out[4 * int64_t{f - 1} + k] = g;
  });
}

} // namespace

int32_t split_id_2_original_id(int32_t node) {
  if (node <= 0 || !splitting()) return node;
  const auto m = db_segment(ip_split_n2m);
  return node <= m.count && m(node) > 0 ? m(node) : node;
}

int32_t split_face_neighbor(int32_t face) {
  if (!splitting()) return 0;
  const auto s = db_segment(ip_split_face_neigh);
  return face >= 1 && face <= s.count ? s(face) : 0;
}

void init_face_3() {
  const int32_t nf = iglobal(w::face_count);
  auto free = db_segment(ip_scratch_1);
  if (free.count < nf || db_segment(ip_face_6).count < 4 * int64_t{nf}) db_fatal("init_face_3: segments not sized");
  const auto f2 = db_segment(ip_face_2);
  if (splitting()) {
    for (int32_t f = 1; f <= nf; ++f) free(f) = f2(f + 1) == f2(f) + 1 && split_face_neighbor(f) < 1 ? 1 : 0;
  } else {
    for (int32_t f = 1; f <= nf; ++f) free(f) = f2(f + 1) == f2(f) + 1 ? 1 : 0;
  }
  const Tables t;
  const int32_t* is_free = free.data();
  int32_t* across = db_segment(ip_face_6).data();
  for (int32_t f = 1; f <= nf; ++f) {
    if (is_free[f - 1] != 1) continue;
    neighbours(t, f, true, [is_free](int32_t g) { return is_free[g - 1] == 1; }, across);
  }
}

void init_face_4() {
  const int32_t nf = iglobal(w::face_count);
  if (db_segment(ip_face_ext).count < nf || db_segment(ip_face_neigh).count < 4 * int64_t{nf})
    db_fatal("init_face_4: segments not sized");
  const Tables t;
  const int32_t* ext = db_segment(ip_face_ext).data();
  int32_t* across = db_segment(ip_face_neigh).data();
  for (int32_t f = 1; f <= nf; ++f) {
    if (ext[f - 1] == 0) continue;
    neighbours(t, f, false, [ext](int32_t g) { return ext[g - 1] != 0; }, across);
  }
}

namespace {

// True when exactly two of the four corners c are a or b (zero corners never
// count); the ends are set once per edge. With ZeroEnds false neither end is
// 0, so a zero corner cannot count anyway.
template <bool ZeroEnds>
struct EdgeEnds {
#if defined(__SSE2__)
  __m128i a, b;
  EdgeEnds(int32_t p, int32_t q) : a(_mm_set1_epi32(p)), b(_mm_set1_epi32(q)) {}
  bool two_corners_hold(const int32_t* c) const {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi32(v, a), _mm_cmpeq_epi32(v, b));
    const __m128i real = ZeroEnds ? _mm_andnot_si128(_mm_cmpeq_epi32(v, _mm_setzero_si128()), hit) : hit;
    // Bit m of 0x1668 is set for the four-bit masks m with two bits set.
    return (0x1668 >> _mm_movemask_ps(_mm_castsi128_ps(real))) & 1;
  }
#else
  int32_t a, b;
  EdgeEnds(int32_t p, int32_t q) : a(p), b(q) {}
  bool two_corners_hold(const int32_t* c) const {
    int hits = 0;
    for (int w = 0; w < 4; ++w) hits += (c[w] != 0) & ((c[w] == a) | (c[w] == b));
    return hits == 2;
  }
#endif
};

// Rows the edge walk reads: edge ends and owners, the face rows of the
// element families (solids 1..9, then the shells), the face corners.
struct EdgeWalk {
  const int32_t *e1, *e2, *e3;
  const int32_t* rows[11];
  int per[11];
  const int32_t* corners;
  bool split;
};

// For every edge in order, the faces of its owners (owner order, then local
// order) with exactly two corners at its ends, each once; each written to
// out (room places) or, without out, appended to list. Corners of face g at
// corners + Stride (g - 1). Returns the count; ptr gets the offsets.
template <int Stride, bool ZeroEnds>
int32_t walk_edges(const EdgeWalk& w, int32_t ne, int32_t* mark, int32_t* ptr, int32_t* out, int64_t room,
                   std::vector<int32_t>& list) {
  int32_t n = 0;
  for (int32_t e = 1; e <= ne; ++e) {
    ptr[e - 1] = n + 1;
    int32_t a = w.e1[6 * int64_t{e - 1}], b = w.e1[6 * int64_t{e - 1} + 1];
    if (w.split) a = split_id_2_original_id(a), b = split_id_2_original_id(b);
    const EdgeEnds<ZeroEnds> ends(a, b);
    for (int32_t p = w.e2[e - 1]; p < w.e2[e]; ++p) {
      const int32_t el = w.e3[2 * int64_t{p} - 2], fam = w.e3[2 * int64_t{p} - 1];
      const int r = fam == 100 ? 10 : fam >= 1 && fam <= 9 ? fam : 0;
      if (r == 0) continue;
      const int32_t* faces = w.rows[r] + int64_t{el - 1} * w.per[r];
      for (int j = 0; j < w.per[r]; ++j) {
        const int32_t g = faces[j];
        // The corner test goes first: it gives the same answer at every
        // visit of g for this edge, so only faces that hold the edge are
        // marked.
        if (g < 1 || !ends.two_corners_hold(w.corners + Stride * int64_t{g - 1})) continue;
        if (mark[g] == e) continue;
        mark[g] = e;
        ++n;
        if (!out) {
          list.push_back(g);
          continue;
        }
        if (n > room) db_fatal("init_edge_face_list: list not sized");
        out[n - 1] = g;
      }
    }
  }
  return n;
}

// The walk of walk_edges over edges first + 1 .. last into list alone: an
// edge's faces are told apart among those it has found already (a few), so
// that pieces of edges need no shared marks. ptr gets the offsets from the
// start of list (from 1).
template <int Stride, bool ZeroEnds>
void walk_edge_piece(const EdgeWalk& w, int64_t first, int64_t last, int32_t* ptr, std::vector<int32_t>& list) {
  for (int64_t e = first + 1; e <= last; ++e) {
    const size_t own = list.size();
    ptr[e - 1] = static_cast<int32_t>(own) + 1;
    int32_t a = w.e1[6 * (e - 1)], b = w.e1[6 * (e - 1) + 1];
    if (w.split) a = split_id_2_original_id(a), b = split_id_2_original_id(b);
    const EdgeEnds<ZeroEnds> ends(a, b);
    for (int32_t p = w.e2[e - 1]; p < w.e2[e]; ++p) {
      const int32_t el = w.e3[2 * int64_t{p} - 2], fam = w.e3[2 * int64_t{p} - 1];
      const int r = fam == 100 ? 10 : fam >= 1 && fam <= 9 ? fam : 0;
      if (r == 0) continue;
      const int32_t* faces = w.rows[r] + int64_t{el - 1} * w.per[r];
      for (int j = 0; j < w.per[r]; ++j) {
        const int32_t g = faces[j];
        if (g < 1 || !ends.two_corners_hold(w.corners + Stride * int64_t{g - 1})) continue;
        if (std::find(list.begin() + static_cast<std::ptrdiff_t>(own), list.end(), g) != list.end()) continue;
        list.push_back(g);
      }
    }
  }
}

// walk_edges without out, in pieces of edges on the host threads: the
// pieces' lists joined in edge order and the offsets moved to match.
template <int Stride, bool ZeroEnds>
int32_t walk_edges_in_pieces(const EdgeWalk& w, int32_t ne, int32_t* ptr, std::vector<int32_t>& list) {
  struct Piece {
    int64_t first = 0, last = 0;
    std::vector<int32_t> list;
  };
  std::vector<Piece> pieces(static_cast<size_t>((int64_t{ne} + kEdgePiece - 1) / kEdgePiece));
  output_pieces::run(ne, kEdgePiece, [&](int64_t first, int64_t last) {
    Piece& p = pieces[static_cast<size_t>(first / kEdgePiece)];
    p.first = first, p.last = last;
    walk_edge_piece<Stride, ZeroEnds>(w, first, last, ptr, p.list);
  });
  size_t total = 0;
  for (const Piece& p : pieces) total += p.list.size();
  list.reserve(list.size() + total);
  for (const Piece& p : pieces) {
    if (p.last == 0) continue;  // run within an earlier call
    const int32_t before = static_cast<int32_t>(list.size());
    for (int64_t e = p.first; e < p.last; ++e) ptr[e] += before;
    list.insert(list.end(), p.list.begin(), p.list.end());
  }
  return static_cast<int32_t>(list.size());
}

// Faces of the edges found by the counting call, kept for the filling call
// that follows it.
struct EdgeFaces {
  int32_t edges = -1, faces = -1;
  std::vector<int32_t> list;
} counted;

} // namespace

void init_edge_face_list(int32_t& count, int32_t mode) {
  const int32_t ne = iglobal(w::edge_count), nf = iglobal(w::face_count);
  count = 0;
  auto ptr = db_segment(ip_edge_fptr);
  if (ptr.count < int64_t{ne} + 1) db_fatal("init_edge_face_list: offsets not sized");
  if (ne == 0) {
    ptr(1) = 1;
    return;
  }
  if (mode == 2 && counted.edges == ne && counted.faces == nf &&
      int64_t(counted.list.size()) == int64_t{ptr(ne + 1)} - 1) {
    // The offsets are those the counting call wrote.
    count = static_cast<int32_t>(counted.list.size());
    auto out = db_segment(ip_edge_face);
    if (out.count < count) db_fatal("init_edge_face_list: list not sized");
    std::copy(counted.list.begin(), counted.list.end(), out.data());
    counted = {};
    return;
  }
  counted = {};
  // Corners of face g at corners + stride (g - 1): the face records
  // themselves, or their original corners mapped once when nodes are split.
  std::vector<int32_t> mapped;
  const bool split = splitting();
  const int32_t* corners = db_segment(ip_face_1).data();
  int64_t stride = 6;
  if (split) {
    mapped.resize(4 * static_cast<size_t>(nf));
    for (size_t g = 0; g < static_cast<size_t>(nf); ++g)
      for (size_t w = 0; w < 4; ++w) mapped[4 * g + w] = split_id_2_original_id(corners[6 * g + w]);
    corners = mapped.data();
    stride = 4;
  }
  EdgeWalk walk{db_segment(ip_edge_1).data(), db_segment(ip_edge_2).data(), db_segment(ip_edge_3).data(), {}, {},
                corners, split};
  for (int f = 1; f <= 9; ++f) walk.rows[f] = db_segment(fam_face[f]).data(), walk.per[f] = num_element_face[f];
  walk.rows[10] = db_segment(ip_shell_face).data(), walk.per[10] = 1;
  const auto room = db_segment(ip_edge_face);
  int32_t* out = mode == 2 ? room.data() : nullptr;
  // An edge end 0 (never met in a sound mesh) needs the zero corner rule.
  bool zero_ends = split;
  for (int64_t k = 0; k < ne; ++k) zero_ends |= (walk.e1[6 * k] == 0) | (walk.e1[6 * k + 1] == 0);
  int32_t* at = ptr.data();
  if (out == nullptr) {
    count = stride == 6 ? zero_ends ? walk_edges_in_pieces<6, true>(walk, ne, at, counted.list)
                                    : walk_edges_in_pieces<6, false>(walk, ne, at, counted.list)
                        : walk_edges_in_pieces<4, true>(walk, ne, at, counted.list);
  } else {
    std::vector<int32_t> mark(static_cast<size_t>(nf) + 1, 0);
    count = stride == 6 ? zero_ends ? walk_edges<6, true>(walk, ne, mark.data(), at, out, room.count, counted.list)
                                    : walk_edges<6, false>(walk, ne, mark.data(), at, out, room.count, counted.list)
                        : walk_edges<4, true>(walk, ne, mark.data(), at, out, room.count, counted.list);
  }
  ptr(ne + 1) = count + 1;
  if (mode != 2) counted.edges = ne, counted.faces = nf;
  else counted = {};
}

namespace {

// Local faces (bit j - 1 for face j) whose corner cycle holds any of a set
// of corner positions (bit i - 1 for corner i), and those with a padding
// entry 0.
template <int NC, int NF, const int (&cycle)[NF][4]>
struct FacesAt {
  uint8_t of[1 << NC] = {};
  uint8_t padded = 0;
  constexpr FacesAt() {
    for (int j = 0; j < NF; ++j)
      for (int w = 0; w < 4; ++w) {
        if (cycle[j][w] == 0) padded = static_cast<uint8_t>(padded | 1 << j);
        for (int m = 0; m < 1 << NC; ++m)
          if (cycle[j][w] > 0 && (m >> (cycle[j][w] - 1) & 1)) of[m] = static_cast<uint8_t>(of[m] | 1 << j);
      }
  }
};

// Positions among the NC corners nd that hold node v.
template <int NC>
int corners_at(const int32_t* nd, int32_t v) {
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi32(v);
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nd));
  int m = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lo, want)));
  if constexpr (NC == 8) {
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nd + 4));
    m |= _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(hi, want))) << 4;
  } else if constexpr (NC == 6) {
    m |= (nd[4] == v) << 4 | (nd[5] == v) << 5;
  }
  return m;
#else
  int m = 0;
  for (int i = 0; i < NC; ++i) m |= (nd[i] == v) << i;
  return m;
#endif
}

// Last local face (from 1) of an element with corners nd whose corner cycle
// holds the three nodes c; a triangle's padding holds the zero ones.
template <int NC, int NF, const int (&cycle)[NF][4]>
int32_t last_face_holding(const int32_t* nd, const int32_t* c) {
  static constexpr FacesAt<NC, NF, cycle> at{};
  int faces = (1 << NF) - 1;
  for (int i = 0; i < 3; ++i) faces &= at.of[corners_at<NC>(nd, c[i])] | (c[i] == 0 ? at.padded : 0);
  return faces == 0 ? 0 : 32 - __builtin_clz(static_cast<unsigned>(faces));
}

} // namespace

void init_face_local_face_id() {
  const int32_t nf = iglobal(w::face_count);
  if (nf < 1) return;
  const int32_t* f1 = db_segment(ip_face_1).data();
  const int32_t* f2 = db_segment(ip_face_2).data();
  const int32_t* f3 = db_segment(ip_face_3).data();
  const auto f7 = db_segment(ip_face_7);
  const int32_t* rows[10] = {};
  for (int f = 1; f <= 9; ++f) rows[f] = db_segment(fam_node[f]).data();
  for (int32_t f = 1; f <= nf; ++f) {
    const int32_t* c = f1 + 6 * int64_t{f - 1};
    for (int32_t p = f2[f - 1]; p < f2[f]; ++p) {
      const int32_t e = f3[2 * int64_t{p} - 2], fam = f3[2 * int64_t{p} - 1];
      if (p > f7.count) db_fatal("init_face_local_face_id: ip_face_7 not sized");
      if (fam == 100) {
        f7(p) = 1;
        continue;
      }
      if (fam < 1 || fam > 9) continue;
      const int32_t* nd = rows[fam] + int64_t{e - 1} * num_element_node[fam];
      f7(p) = is_tet(fam)   ? last_face_holding<4, 4, tet_face>(nd, c)
              : is_hex(fam) ? last_face_holding<8, 6, hex_face>(nd, c)
                            : last_face_holding<6, 5, pri_face>(nd, c);
    }
  }
}

namespace {

// Face rows read through views taken once; gives what get_face_nodes gives,
// which also stops on a record outside its segment. Returns how many of the
// 16 places may hold a node: the places after them hold 0 and are not set.
struct FaceNodes {
  db_view<int32_t> f1 = db_segment(ip_face_1), f4 = db_segment(ip_face_4), f5 = db_segment(ip_face_5);

  [[gnu::always_inline]] int operator()(int32_t face, int32_t* nodes) const {
    if (face >= 1 && 6 * int64_t{face} <= f1.count && int64_t{face} + 1 <= f4.count) {
      const int32_t* rec = f1.data() + 6 * (int64_t{face} - 1);
      const int32_t a = f4.data()[face - 1], b = f4.data()[face];
      const int first = rec[3] != 0 ? 4 : 3;
      const int m = std::clamp(b - a, 0, 16 - first);
      if (m == 0 || (a >= 1 && int64_t{a} - 1 + m <= f5.count)) {
        for (int k = 0; k < 4; ++k) nodes[k] = rec[k];
        for (int k = 0; k < m; ++k) nodes[first + k] = f5.data()[a - 1 + k];
        if (nodes[3] == nodes[2]) nodes[3] = 0;
        return std::max(4, first + m);
      }
    }
    return all_places(face, nodes);
  }
  [[gnu::noinline]] static int all_places(int32_t face, int32_t* nodes) {
    get_face_nodes(face, nodes);
    return 16;
  }
};

} // namespace

void init_node_face_list(int32_t& count, int32_t pass) {
  const int32_t nn = iglobal(w::node_count), nf = iglobal(w::face_count);
  auto ptr = db_segment(ip_node_face_ptr);
  if (ptr.count < int64_t{nn} + 1) db_fatal("init_node_face_list: offsets not sized");
  const FaceNodes face_nodes;
  int32_t nodes[16];
  if (pass == 1) {
    for (int32_t k = 1; k <= nn + 1; ++k) ptr(k) = 0;
    for (int32_t f = 1; f <= nf; ++f) {
      const int held = face_nodes(f, nodes);
      for (int k = 0; k < held; ++k)
        if (nodes[k] > 0) ptr(nodes[k]) += 1;
    }
    for (int32_t k = 2; k <= nn + 1; ++k) ptr(k) += ptr(k - 1);
    count = ptr(nn + 1);
    return;
  }
  const auto list = db_segment(ip_node_face_list);
  for (int32_t f = 1; f <= nf; ++f) {
    const int held = face_nodes(f, nodes);
    for (int k = 0; k < held; ++k) {
      const int32_t n = nodes[k];
      if (n <= 0) continue;
      int32_t& at = ptr(n);
      if (at < 1 || at > list.count) db_fatal("init_node_face_list: list not sized");
      list(at) = f;
      at -= 1;
    }
  }
  for (int32_t k = 1; k <= nn + 1; ++k) ptr(k) += 1;
  count = ptr(nn + 1);
}

void init_bucket_sort_external_faces(int32_t& count, int32_t mode) {
  const int32_t nn = iglobal(w::node_count), nf = iglobal(w::face_count);
  const auto x = db_segment(ip_node_coord);
  const auto ext = db_segment(ip_face_ext);
  double lo[3] = {1e20, 1e20, 1e20}, hi[3] = {-1e20, -1e20, -1e20};
  for (int32_t k = 1; k <= nn; ++k)
    for (int d = 0; d < 3; ++d) {
      lo[d] = std::min(lo[d], x(3 * int64_t{k} - 2 + d));
      hi[d] = std::max(hi[d], x(3 * int64_t{k} - 2 + d));
    }
  const double dd = 1e-6 * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  double Lx[3];
  auto bound = db_segment(ip_face_ext_bound);
  for (int d = 0; d < 3; ++d) {
    lo[d] -= dd;
    hi[d] += dd;
    Lx[d] = hi[d] - lo[d];
    bound(d + 1) = lo[d];
    bound(d + 4) = hi[d];
  }
  int32_t n = 0;
  for (int32_t f = 1; f <= nf && f <= ext.count; ++f) n += ext(f) == 1;
  int64_t nb[3] = {1, 1, 1};
  const double volume = Lx[0] * Lx[1] * Lx[2];
  if (n > 0 && volume > 0.0) {
    const double s = std::cbrt(n / volume);
    for (int d = 0; d < 3; ++d) nb[d] = korvane::bucket_count(s * Lx[d], n);
    while (n < nb[0] * nb[1] * nb[2]) {
      const int64_t m = std::max({nb[0], nb[1], nb[2]});
      for (auto& v : nb)
        if (v == m) --v;
    }
  }
  for (auto& v : nb) v = std::max<int64_t>(v, 1);
  auto nbuk = db_segment(ip_face_ext_nbuk);
  for (int d = 0; d < 3; ++d) nbuk(d + 1) = static_cast<int32_t>(nb[d]);
  const int64_t nbucket = nb[0] * nb[1] * nb[2];
  auto ptr = db_segment(ip_face_ext_ptr);
  if (ptr.count < nbucket + 1) db_fatal("init_bucket_sort_external_faces: offsets not sized");
  double h[3];
  for (int d = 0; d < 3; ++d) h[d] = Lx[d] / static_cast<double>(nb[d]);
  count = 0;
  for (int32_t f = 1; f <= nf && f <= ext.count; ++f) {
    if (ext(f) == 0) continue;
    double flo[3] = {1e20, 1e20, 1e20}, fhi[3] = {-1e20, -1e20, -1e20};
    for (int w = 1; w <= 4; ++w) {
      const int32_t c = fword(f, w);
      if (c == 0) continue;
      for (int d = 0; d < 3; ++d) {
        flo[d] = std::min(flo[d], x(3 * int64_t{c} - 2 + d));
        fhi[d] = std::max(fhi[d], x(3 * int64_t{c} - 2 + d));
      }
    }
    int64_t i0[3], i1[3];
    for (int d = 0; d < 3; ++d) {
      const auto last = static_cast<int32_t>(nb[d]);
      i0[d] = korvane::bucket_cell(std::trunc((flo[d] - lo[d]) / h[d]) + 1, 1, last);
      i1[d] = korvane::bucket_cell(std::trunc((fhi[d] - lo[d]) / h[d]) + 1, 1, last);
    }
    for (int64_t iz = i0[2]; iz <= i1[2]; ++iz)
      for (int64_t iy = i0[1]; iy <= i1[1]; ++iy)
        for (int64_t ix = i0[0]; ix <= i1[0]; ++ix) {
          const int64_t c = ix + (iy - 1) * nb[0] + (iz - 1) * nb[0] * nb[1];
          if (mode == 1) {
            ptr(c) += 1;
            ++count;
          } else {
            auto buk = db_segment(ip_face_ext_buk);
            if (ptr(c) < 1 || ptr(c) > buk.count) db_fatal("init_bucket_sort_external_faces: list not sized");
            buk(ptr(c)) = f;
            ptr(c) -= 1;
          }
        }
  }
  if (mode == 1) {
    for (int64_t c = 2; c <= nbucket + 1; ++c) ptr(c) += ptr(c - 1);
  } else {
    for (int64_t c = 1; c <= nbucket + 1; ++c) ptr(c) += 1;
    count = 0;
  }
}

void init_shell_edge() {
  const int32_t ne = iglobal(w::edge_count);
  for (int32_t j = 1; j <= ne; ++j) {
    const int32_t a = eword(j, 1), b = eword(j, 2);
    const auto e2 = db_segment(ip_edge_2);
    const int32_t c = e2(j + 1) - e2(j);
    for (int32_t p = e2(j); p < e2(j + 1); ++p) {
      const int32_t s = db_segment(ip_edge_3)(2 * int64_t{p} - 1), fam = db_segment(ip_edge_3)(2 * int64_t{p});
      if (fam != 100) continue;
      int32_t nd[4];
      element_nodes(s, 100, nd);
      const bool tri = nd[2] == nd[3];
      const int m = tri ? 3 : 4;
      const int32_t row = tri ? db_segment(ip_shell_to_shellt)(s) : db_segment(ip_shell_to_shellq)(s);
      auto edge = db_segment(tri ? ip_shellt_edge : ip_shellq_edge);
      auto type = db_segment(tri ? ip_shellt_edge_type : ip_shellq_edge_type);
      for (int k = 0; k < m; ++k) {
        const int32_t u = nd[k], v = nd[(k + 1) % m];
        const int64_t at = int64_t{row - 1} * m + k + 1;
        if (at > edge.count || at > type.count) continue;
        if (u == a && v == b) edge(at) = j, type(at) = c;
        else if (u == b && v == a) edge(at) = -j, type(at) = c;
      }
    }
  }
}

// ------------------------------------------------------------ normals

namespace {

// Unit normal and area of the face with corner record c, coordinates x.
void face_normal(const int32_t* c, const double* x, double* n, double& area) {
  const int32_t c4 = c[3] != 0 ? c[3] : c[2];
  const double *x1 = x + 3 * (int64_t{c[0]} - 1), *x2 = x + 3 * (int64_t{c[1]} - 1);
  const double *x3 = x + 3 * (int64_t{c[2]} - 1), *x4 = x + 3 * (int64_t{c4} - 1);
  double a[3], b[3];
  for (int d = 0; d < 3; ++d) {
    a[d] = x3[d] - x1[d];
    b[d] = x4[d] - x2[d];
  }
  mathk::cross(a, b, n);
  double len = 0.0;
  mathk::normalize(n, len);
  area = 0.5 * len;
}

} // namespace

void add_to_node_area(int32_t face, double area) {
  struct Share {
    double corner, edge, centre;
  };
  static constexpr Share shares[7] = {{0, 0, 0},
                                      {0.3333333333333333, 0, 0},
                                      {0.25, 0, 0},
                                      {0.25, 0.0833, 0},
                                      {0.1736111111111111, 0.06944444444444445, 0.027777777777777776},
                                      {0.166666, 0.066666, 0.1},
                                      {0.1111, 0.0555, 0.0278}};
  static constexpr int edge_nodes[7] = {0, 0, 0, 3, 4, 6, 8};
  const int t = fword(face, 5);
  if (t < 1 || t > 6) return;
  auto na = db_segment(ip_node_area);
  const int nc = t % 2 == 1 ? 3 : 4;
  for (int k = 1; k <= nc; ++k) na(fword(face, k)) += shares[t].corner * area;
  const auto f4 = db_segment(ip_face_4);
  const auto f5 = db_segment(ip_face_5);
  if (int64_t{face} + 1 > f4.count) return;
  int j = 0;
  for (int32_t p = f4(face); p < f4(face + 1) && p <= f5.count; ++p, ++j)
    na(f5(p)) += (j < edge_nodes[t] ? shares[t].edge : shares[t].centre) * area;
}

void init_node_normal_2(int32_t n0) {
  smooth_mesh::Settings smoothing = smooth_mesh::settings(n0);
  const int32_t nn = iglobal(w::node_count), nf = iglobal(w::face_count), ne = iglobal(w::edge_count);
  auto nrm = db_segment(ip_node_norm);
  auto na = db_segment(ip_node_area);
  const auto ext = db_segment(ip_face_ext);
  if (nrm.count < 3 * int64_t{nn} || na.count < nn || ext.count < nf) db_fatal("init_node_normal_2: segments not sized");
  // The edge and inner nodes of the faces lining drilled holes go onto the holes.
  init_trim_hole_smooth();
  std::fill(nrm.begin(), nrm.begin() + 3 * int64_t{nn}, 0.0);
  std::fill(na.begin(), na.begin() + nn, 0.0);
  const int32_t* face1 = db_segment(ip_face_1).data();
  for (int32_t f = 1; f <= nf; ++f) {
    if (ext(f) != 1) continue;
    double n[3], A = 0.0;
    face_normal(face1 + 6 * int64_t{f - 1}, db_segment(ip_node_coord).data(), n, A);
    add_to_node_area(f, A);
    int32_t nodes[16];
    get_face_nodes(f, nodes);
    for (int k = 0; k < 16; ++k) {
      const int32_t node = nodes[k];
      if (node <= 0 || (k == 3 && node == nodes[2])) continue;
      for (int d = 0; d < 3; ++d) nrm(3 * int64_t{node} - 2 + d) += n[d];
    }
  }
  for (int32_t k = 1; k <= nn; ++k) {
    double len = 0.0;
    normalize(nrm.data() + 3 * int64_t{k - 1}, len);
  }
  smooth_mesh::place_edge_nodes(smoothing, n0);
  if (splitting()) {
    const auto m = db_segment(ip_split_n2m);
    auto x = db_segment(ip_node_coord);
    auto x0 = db_segment(ip_node_ini_coord);
    for (int32_t k = 1; k <= nn && k <= m.count; ++k)
      if (m(k) > 0 && m(k) != k)
        for (int d = 0; d < 3; ++d) {
          x(3 * int64_t{k} - 2 + d) = x(3 * int64_t{m(k)} - 2 + d);
          x0(3 * int64_t{k} - 2 + d) = x0(3 * int64_t{m(k)} - 2 + d);
        }
  }
  smooth_mesh::relax_interior(smoothing);
  smooth_mesh::place_face_nodes(smoothing, n0);
  auto sharp = db_segment(ip_edge_sharp);
  const Tables t;
  const double* coord = db_segment(ip_node_coord).data();
  // Each edge's angle is its own: the edges go in pieces to the host threads.
  const int64_t edges = std::min<int64_t>(ne, sharp.count);
  output_pieces::run(edges, kEdgePiece, [&](int64_t first, int64_t last) {
    for (int32_t e = static_cast<int32_t>(first) + 1; e <= last; ++e) {
      const int32_t p = t.edge1[6 * int64_t{e - 1}], q = t.edge1[6 * int64_t{e - 1} + 1];
      auto zero = [&](int32_t n) {
        return nrm(3 * int64_t{n} - 2) == 0.0 && nrm(3 * int64_t{n} - 1) == 0.0 && nrm(3 * int64_t{n}) == 0.0;
      };
      if (zero(p) || zero(q)) continue;
      double normals[2][3];
      int counted = 0;
      for (int32_t o = t.edge2[e - 1]; o < t.edge2[e] && counted < 2; ++o) {
        const int32_t el = t.edge3[2 * int64_t{o} - 2], fam = t.edge3[2 * int64_t{o} - 1];
        const int n = faces_of(fam);
        const int32_t* row = t.face_row(el, fam);
        for (int j = 1; j <= n && counted < 2; ++j) {
          const int32_t g = row[j - 1];
          if (g < 1 || t.face2[g] != t.face2[g - 1] + 1) continue;
          const int32_t* r = face1 + 6 * int64_t{g - 1};
          const int32_t c[4] = {r[0], r[1], r[2], r[3] == r[2] ? 0 : r[3]};
          const bool hp = (c[0] == p) | (c[1] == p) | (c[2] == p) | (c[3] == p);
          const bool hq = (c[0] == q) | (c[1] == q) | (c[2] == q) | (c[3] == q);
          if (!hp || !hq) continue;
          double A = 0.0;
          face_normal(r, coord, normals[counted], A);
          ++counted;
        }
      }
      if (counted < 2) continue;
      const double dot = std::clamp(normals[0][0] * normals[1][0] + normals[0][1] * normals[1][1] + normals[0][2] * normals[1][2], -1.0, 1.0);
      sharp(e) = std::acos(dot) * 57.29579143313326;
    }
  });
  auto x = db_segment(ip_node_coord);
  auto x0 = db_segment(ip_node_ini_coord);
  std::copy_n(x.data(), std::min<int64_t>({3 * int64_t{nn}, x.count, x0.count}), x0.data());
}

// ------------------------------------------------------------ contact

namespace {

// Neighbours of the exterior master faces of every contact. The neighbour
// words of every exterior master face are cleared before the search, so that
// a neighbour lost since the last call (an eroded face) leaves no stale entry.
// With `check_orientation` the first pair of neighbouring master faces that
// run along their shared edge in the same direction is noted in the attention
// log.
void contact_master_neighbours(bool check_orientation) {
  const int32_t nc = iglobal(w::contact_count), nf = iglobal(w::face_count);
  const auto ptr = db_segment(ip_cont_ptr_mf);
  const auto mface = db_segment(ip_cont_mface);
  if (nc <= 0 || ptr.count < int64_t{nc} + 1) return;
  bool noted = false;
  const bool at_start = check_orientation;
  const Tables t;
  for (int32_t c = 1; c <= nc; ++c) {
    auto scratch = db_segment(ip_scratch_1);
    const auto ext = db_segment(ip_face_ext);
    if (scratch.count < nf) db_fatal("init_contact_2: scratch not sized");
    std::fill(scratch.begin(), scratch.begin() + nf, 0);
    for (int32_t j = ptr(c); j < ptr(c + 1) && j <= mface.count; ++j) {
      const int32_t f = mface(j);
      if (f >= 1 && f <= nf && ext(f) != 0) scratch(f) = j;
    }
    for (int32_t j = ptr(c); j < ptr(c + 1) && j <= mface.count; ++j) {
      const int32_t f = mface(j);
      if (f < 1 || f > nf || ext(f) == 0) continue;
      auto neigh = db_segment(ip_cont_neigh);
      if (4 * int64_t{j} > neigh.count) db_fatal("init_contact_2: neighbour words not sized");
      for (int k = 1; k <= 4; ++k) neigh(4 * int64_t{j - 1} + k) = 0;
      across_face_edges(t, f, true, [](int32_t h) { return db_segment(ip_scratch_1)(h) != 0; },
                        [&](int k, int32_t a, int32_t b, int32_t g) {
                          if (g == 0) return;
                          db_segment(ip_cont_neigh)(4 * int64_t{j - 1} + k + 1) = db_segment(ip_scratch_1)(g);
                          if (!at_start || noted) return;
                          int32_t gc[4];
                          const int gn = t.ring(g, gc);
                          for (int q = 0; q < gn; ++q) {
                            if (gc[q] != a || gc[(q + 1) % gn] != b) continue;
                            m_attention::attention_create_log(4);
                            m_attention::attention_add_string(
                                "note", "Potential problem in contact. Element face normals are not consistently "
                                        "oriented. Nodes shared by two element faces with different orientation.");
                            m_attention::attention_add_int("node_id_1", node_i2u(a));
                            m_attention::attention_add_int("node_id_2", node_i2u(b));
                            m_attention::attention_push_log();
                            noted = true;
                            break;
                          }
                        });
    }
  }
}

}  // namespace

// In the step that changed the exterior faces; at the start time of the run
// also the orientation note.
void init_contact_2() { contact_master_neighbours(rglobal(w::time) == rglobal(w::start_time)); }

void init_contact_neighbours() { contact_master_neighbours(false); }

void init_contact_3(const int32_t* ints, const double* reals) {
  iglobal(w::particle_contact) = 1;
  auto r = db_segment(ip_cont_rfree);
  if (r.count < 10) db_fatal("init_contact_3: ip_cont_rfree not sized");
  r(1) = reals[2];
  r(2) = reals[3] == 0.0 ? 1.0e20 : reals[3];
  r(9) = reals[0];
  r(10) = reals[1];
  int gid = ints[0];
  if (gid == 0) {
    for (int k = 3; k <= 5; ++k) r(k) = -1.0e20;
    for (int k = 6; k <= 8; ++k) r(k) = 1.0e20;
    return;
  }
  int kind = 0;
  double d[16];
  get_geo_data(gid, kind, d, 58);
  if (kind != 1) korvane::error0(58, 1, 1, 1, 34, 1);
  for (int k = 0; k < 6; ++k) db_segment(ip_cont_rfree)(3 + k) = d[k];
}
