// The face table seen through the split groups of node splitting: corners
// replaced by the masters of their copy groups, as the result writers show it.
#include "solver/topology/node_splitting_faces.h"

#include <algorithm>
#include <cstdint>

#include "solver/store/database.h"
#include "solver/store/globals.h"

// Rewrites face corners through n2m into a second face table, and separately widens an edge's
// order range across split groups. The store-level wrapper checks segment sizes first, because the
// per-face loop works on raw arrays without bounds checks. The edge query reads group rows and the
// original face table, not the rewritten one.
void node_spltting_define_iface_1(const int32_t* face1, int32_t* face1_ns, const int32_t* n2m, int32_t mode) {
  const int64_t faces = iglobal(w::face_count);
  const bool split = iglobal(w::split_group_count) != 0;
  if (mode != 0 && mode != 1) return;
  if (mode == 1 && !split) return;
  for (int64_t k = 0; k < faces; ++k) {
    const int32_t* in = face1 + 6 * k;
    int32_t* out = face1_ns + 6 * k;
    if (!split) {
      std::copy(in, in + 6, out);
      continue;
    }
    // A zero corner stays 0, which also avoids reading n2m[-1].
    const auto master = [&](int32_t node) { return node > 0 ? n2m[node - 1] : 0; };
    for (int c = 0; c < 3; ++c) out[c] = master(in[c]);
    // The fourth corner is mapped only when the fifth word is even.
    if (in[4] % 2 == 0) out[3] = master(in[3]);
    if (mode == 0) {
      out[4] = in[4];
      out[5] = in[5];
    }
  }
}

void node_spltting_define_iface(int32_t mode) {
  const int64_t faces = iglobal(w::face_count);
  if (faces <= 0) return;
  const auto face1 = db_segment(ip_face_1), face1_ns = db_segment(ip_face_1_ns), n2m = db_segment(ip_split_n2m);
  if (face1.count < 6 * faces || face1_ns.count < 6 * faces) return;
  // n2m is indexed by node, so its length matters only once groups exist.
  if (iglobal(w::split_group_count) != 0 && n2m.count < iglobal(w::node_count)) return;
  node_spltting_define_iface_1(face1.data(), face1_ns.data(), n2m.data(), mode);
}

// Early returns leave lo and hi untouched, so the caller must initialise both.
void node_splitting_edge_order(int32_t a, int32_t b, int32_t& lo, int32_t& hi) {
  const int32_t groups = iglobal(w::split_group_count);
  if (groups <= 0) return;
  const auto n2g = db_segment(ip_split_n2g), ptr = db_segment(ip_split_ptr), list = db_segment(ip_split_list);
  const auto face1 = db_segment(ip_face_1);
  auto group = [&](int32_t n) { return n >= 1 && 2 * int64_t{n} <= n2g.count ? n2g(2 * int64_t{n}) : 0; };
  const int32_t ga = group(a), gb = group(b);
  if (ga <= 0 || gb <= 0 || ga > groups || gb > groups || ptr(ga + 1) <= ptr(ga)) return;
  auto word = [&](int32_t row, int col) { return list(12 * (int64_t{row} - 1) + col); };
  for (int32_t i = ptr(ga); i < ptr(ga + 1); ++i) {
    // The row of a itself is skipped, so only its other copies contribute.
    if (word(i, 1) == a) continue;
    for (int c = 7; c <= 9; ++c) {
      const int32_t f = word(i, c);
      if (f < 1) continue;
      for (int32_t j = ptr(gb); j < ptr(gb + 1); ++j) {
        if (word(j, 1) == b) continue;
        // Columns 7 to 9 hold a row's faces; f counts only if both copies list it.
        if (word(j, 7) != f && word(j, 8) != f && word(j, 9) != f) continue;
        // Fifth words 3 and 4 both give order 2.
        const int32_t order = (face1(6 * (int64_t{f} - 1) + 5) + 1) / 2;
        lo = std::min(lo, order);
        hi = std::max(hi, order);
      }
    }
  }
}
