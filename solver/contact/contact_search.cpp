// Bucket search of the CPU contact path: triangle boxes, a grid of buckets
// over the contact nodes, and up to a fixed number of candidate triangles
// per contact point.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/contact/contact.h"
#include "solver/contact/contact_internal.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/bucket_cell.h"

using namespace contact_detail;

namespace {

// Sorts the padded boxes of the contact triangles into a regular grid and then tests each contact
// point against the triangles of the one bucket it falls in. cpu_contact_run drives the steps in a
// fixed order: boxes first, then the extent of the nodes, then the bucket sort, which needs both,
// and last the walk over the points. A Grid carries extent and bucket counts between the steps,
// while boxes, bucket lists and results lie in database segments indexed from 1. The grid density
// in csup_i(1, 13) is carried from one search to the next.
struct Grid {
  double lo[3] = {}, hi[3] = {};
  int32_t n[3] = {1, 1, 1};
  double edge[3] = {1, 1, 1};
};

// Buckets along one axis at most; the product is bounded by the target.
constexpr int32_t kMostBucketsPerAxis = 1 << 20;

// A segment too short to hold n counts as "not free", so a model without this data keeps all its
// nodes.
bool free_node(const db_view<int32_t>& free, int32_t n) { return free.count >= n && free(n) == 1; }

// Returns in largest the widest bare extent per axis, taken before the margin is added, since
// bucket_sort sizes its buckets from it. Triangles whose face has ext 0 get no new box;
// bucket_sort passes them by with the same test.
void triangle_bounds(double width, double* largest) {
  const int32_t ntri = iglobal(w::contact_triangles);
  const auto conn = db_segment(ip_csup_conn);
  const auto face = db_segment(ip_csup_face);
  const auto ext = db_segment(ip_face_ext);
  const auto tth = db_segment(ip_csup_tthick);
  auto bound = db_segment(ip_csup_bound);
  const double* x = db_segment(ip_node_coord).data();
  float T = 0.0f;
  for (int32_t t = 1; t <= ntri; ++t) T = std::max(T, tth(t));
  // A point held in contact may lie deeper behind its master than the
  // search width: the candidate test reaches its stored penetration, so the
  // boxes reach the deepest one too, or the point's master drops out of its
  // bucket and the point is let go inside the other body (a stiff ball sunk
  // into a soft layer lost its penetrated points at every search).
  float deepest = 0.0f;
  for (const float v : db_segment(ip_csup_pene)) deepest = std::max(deepest, v);
  largest[0] = largest[1] = largest[2] = 0.0;
  for (int32_t t = 1; t <= ntri; ++t) {
    if (ext(face(t)) == 0) continue;
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int k = 0; k < 3; ++k)
      for (int d = 0; d < 3; ++d) {
        // conn counts nodes from 1 but x is a raw pointer from 0, hence the - 1: node 5 starts at
        // x[12].
        const double v = x[3 * int64_t{conn(3 * t - 2 + k) - 1} + d];
        lo[d] = std::min(lo[d], v);
        hi[d] = std::max(hi[d], v);
      }
    double ext_max = 0.0;
    for (int d = 0; d < 3; ++d) {
      largest[d] = std::max(largest[d], hi[d] - lo[d]);
      ext_max = std::max(ext_max, hi[d] - lo[d]);
    }
    // With width 2, a longest side of 10, own thickness 1, largest thickness 1.5 and deepest
    // penetration 0.5, the margin is 2 + 1.5 + 1 + 1.5 + 0.5 = 6.5 on every side.
    const double margin = width + 0.15 * ext_max + tth(t) + T + deepest;
    for (int d = 0; d < 3; ++d) {
      // Six floats per triangle, the low corner first: triangle 2 holds its lows in 7 to 9 and its
      // highs in 10 to 12.
      bound(6 * int64_t{t} - 5 + d) = static_cast<float>(lo[d] - margin);
      bound(6 * int64_t{t} - 2 + d) = static_cast<float>(hi[d] + margin);
    }
  }
}

Grid node_box() {
  Grid g;
  const auto list = db_segment(ip_csup_node);
  const auto free = db_segment(ip_node_free);
  const double* x = db_segment(ip_node_coord).data();
  for (int d = 0; d < 3; ++d) g.lo[d] = 1e20, g.hi[d] = -1e20;
  for (int32_t k = 1; k <= iglobal(w::contact_nodes); ++k) {
    const int32_t n = list(k);
    if (free_node(free, n)) continue;
    if (!contact_node_in_range(x + 3 * int64_t{n - 1})) contact_node_out_of_range(n);
    for (int d = 0; d < 3; ++d) {
      g.lo[d] = std::min(g.lo[d], x[3 * int64_t{n - 1} + d]);
      g.hi[d] = std::max(g.hi[d], x[3 * int64_t{n - 1} + d]);
    }
  }
  for (int d = 0; d < 3; ++d) {
    // The low end moves first, so the high end grows by the already widened extent: 0 to 100
    // becomes -0.1 to 100.1001. A flat axis gets no padding here and relies on the 1e-30 floor in
    // bucket_sort.
    g.lo[d] -= 0.001 * (g.hi[d] - g.lo[d]);
    g.hi[d] += 0.001 * (g.hi[d] - g.lo[d]);
  }
  return g;
}

// Index range of a box along axis d.
void range(const Grid& g, int d, double lo, double hi, int32_t& a, int32_t& b) {
  // With lo 0, edge 2 and 5 buckets, a box from 3 to 7 covers buckets 2 to 4. The limits of a and
  // b differ so that a box wholly past the top end gives a = 6 and b = 5, an empty loop.
  a = korvane::bucket_cell(std::trunc((lo - g.lo[d]) / g.edge[d]) + 1, 1, g.n[d] + 1);
  b = korvane::bucket_cell(std::trunc((hi - g.lo[d]) / g.edge[d]) + 1, 0, g.n[d]);
}

// A counting sort: count the entries per bucket, turn the counts into end positions, then fill
// each bucket from its end. Afterwards bucket b owns list(ptr(b)) up to list(ptr(b + 1) - 1), and
// a triangle is listed in every bucket its box touches.
void bucket_sort(Grid& g, const double* largest_in) {
  const int32_t ntri = iglobal(w::contact_triangles);
  const auto face = db_segment(ip_csup_face);
  const auto ext = db_segment(ip_face_ext);
  const auto conn = db_segment(ip_csup_conn);
  const auto free = db_segment(ip_node_free);
  const auto bound = db_segment(ip_csup_bound);
  auto ptr = db_segment(ip_csup_ptr);
  auto list = db_segment(ip_csup_list);
  const int32_t D = std::max(csup_i(1, 13), 1);
  const float target = static_cast<float>(D) * static_cast<float>(ntri);
  double e[3] = {largest_in[0], largest_in[1], largest_in[2]};
  const double em = std::max({e[0], e[1], e[2]});
  // A tenth of the largest extent goes to each axis, so triangles all flat in one direction still
  // give a usable size: 10, 4, 0 becomes 11, 5, 1.
  for (double& v : e) v += 0.1 * em;
  double E[3];
  for (int d = 0; d < 3; ++d) E[d] = std::max(g.hi[d] - g.lo[d], 1e-30);
  // Scales the three counts alike so that their product meets the target before rounding: ratios
  // E/e of 10 on each axis and a target of 8000 give u = 2, hence 20 buckets per axis.
  const double u = std::cbrt(e[0] * e[1] * e[2] / (E[0] * E[1] * E[2]) * target);
  for (int d = 0; d < 3; ++d)
    g.n[d] = korvane::bucket_count(E[d] / std::max(e[d], 1e-30) * u, kMostBucketsPerAxis);
  // Counting and filling must both use this test and the same ranges; a triangle filled but not
  // counted would run into the neighbouring bucket's entries.
  auto qualifies = [&](int32_t t) {
    if (ext(face(t)) == 0) return false;
    for (int k = 0; k < 3; ++k)
      if (free_node(free, conn(3 * t - 2 + k))) return false;
    return true;
  };
  int32_t fullest = 0;
  for (;;) {
    // All axes that share the largest count lose one together: 5, 5, 2 with a target of 40 becomes
    // 4, 4, 2. The product is formed in double because three large counts would overflow an
    // int32_t.
    while (static_cast<double>(g.n[0]) * g.n[1] * g.n[2] > target) {
      const int32_t m = std::max({g.n[0], g.n[1], g.n[2]});
      if (m <= 1) break;
      for (int32_t& v : g.n)
        if (v == m) --v;
    }
    for (int d = 0; d < 3; ++d) g.edge[d] = E[d] / static_cast<float>(g.n[d]);
    const int64_t buckets = int64_t{g.n[0]} * g.n[1] * g.n[2];
    for (int64_t b = 1; b <= buckets + 1; ++b) ptr(b) = 0;
    for (int32_t t = 1; t <= ntri; ++t) {
      if (!qualifies(t)) continue;
      int32_t a[3], z[3];
      for (int d = 0; d < 3; ++d) range(g, d, bound(6 * int64_t{t} - 5 + d), bound(6 * int64_t{t} - 2 + d), a[d], z[d]);
      for (int32_t iz = a[2]; iz <= z[2]; ++iz)
        for (int32_t iy = a[1]; iy <= z[1]; ++iy)
          for (int32_t ix = a[0]; ix <= z[0]; ++ix) ptr(ix + int64_t{g.n[0]} * (iy - 1 + int64_t{g.n[1]} * (iz - 1))) += 1;
    }
    int64_t total = 0;
    bool overflow = false;
    for (int64_t b = 1; b <= buckets; ++b) {
      fullest = std::max(fullest, ptr(b));
      total += ptr(b);
      ptr(b) = static_cast<int32_t>(total);
      // More than 40 entries per triangle on average rejects this grid before anything is written
      // to list.
      if (total > 40 * int64_t{ntri}) overflow = true;
    }
    ptr(buckets + 1) = static_cast<int32_t>(total);
    if (!overflow) break;
    // Coarsens and counts again: 11 buckets become 8, and 2 become 1. Any count above 1 shrinks,
    // and a single bucket holds at most ntri entries, so the loop ends.
    for (int32_t& v : g.n) v = std::max<int32_t>(1, static_cast<int32_t>(std::lround(0.8 * (v - 1))));
  }
  for (int32_t t = 1; t <= ntri; ++t) {
    if (!qualifies(t)) continue;
    int32_t a[3], z[3];
    for (int d = 0; d < 3; ++d) range(g, d, bound(6 * int64_t{t} - 5 + d), bound(6 * int64_t{t} - 2 + d), a[d], z[d]);
    for (int32_t iz = a[2]; iz <= z[2]; ++iz)
      for (int32_t iy = a[1]; iy <= z[1]; ++iy)
        for (int32_t ix = a[0]; ix <= z[0]; ++ix) {
          int32_t& p = ptr(ix + int64_t{g.n[0]} * (iy - 1 + int64_t{g.n[1]} * (iz - 1)));
          // A bucket ending at 7 with three entries fills 7, 6, 5 and leaves its pointer at 4; the
          // + 1 after the loop makes that the start, 5. Triangles therefore stand in descending
          // order within a bucket.
          list(p) = t;
          --p;
        }
  }
  const int64_t buckets = int64_t{g.n[0]} * g.n[1] * g.n[2];
  for (int64_t b = 1; b <= buckets + 1; ++b) ptr(b) += 1;
  // Tunes the density for the next search: a bucket with over 100 entries asks for a finer grid, a
  // fullest one below 10 for a coarser one. A stored 0 is read back as 1.
  int32_t next = D;
  if (fullest > 100) next = D + 1;
  else if (fullest < 10) next = D - 1;
  csup_i(1, 13) = std::min(next, 20);
}

}  // namespace

static_assert(kContactCoordinateLimit == gpu_contact_coordinate_limit, "both search paths hold the same range");

// The comparison is negated so that a NaN coordinate fails as well; the limit itself is still in
// range.
bool contact_node_in_range(const double* x) {
  for (int d = 0; d < 3; ++d)
    if (!(std::abs(x[d]) <= kContactCoordinateLimit)) return false;
  return true;
}

void contact_node_out_of_range(int32_t n, int32_t contact) {
  char when[64];
  std::snprintf(when, sizeof when, "at time %.4E, step %d", rglobal(w::time), iglobal(w::pass_counter));
  const double* x = db_segment(ip_node_coord).data() + 3 * int64_t{n - 1};
  std::vector<std::string> lines = {"node ID " + std::to_string(node_i2u(n)),
                                    "coordinates " + korvane::info_real_text(x[0]) + ", " +
                                        korvane::info_real_text(x[1]) + ", " + korvane::info_real_text(x[2])};
  if (contact != 0) lines.push_back("contact ID " + std::to_string(contact));
  lines.emplace_back(when);
  korvane::error_list(920, lines);
  korvane::stop_code(1);
}

// Unlike node_box, this also checks nodes marked free.
void contact_check_node_range() {
  const auto list = db_segment(ip_csup_node);
  const double* x = db_segment(ip_node_coord).data();
  const int32_t nodes = std::min<int64_t>(iglobal(w::contact_nodes), list.count);
  for (int32_t k = 1; k <= nodes; ++k)
    if (!contact_node_in_range(x + 3 * int64_t{list(k) - 1})) contact_node_out_of_range(list(k));
}

// Bucket index of coordinate v along an axis of n buckets over [lo, hi].
int32_t contact_bucket_index(double v, double lo, double hi, int32_t n) {
  // For 5 buckets over 0 to 10, v = 3.9 gives 2.95 and so bucket 2. This must agree with the
  // numbering in range, or points would look in the wrong bucket.
  return korvane::bucket_cell(std::trunc((v - lo) * n / (hi - lo) + 1.0), 1, n);
}

// Returns the most slots any point filled, which csup_cpu_setup stores for the next search.
// Normals, heights, bulges and point coordinates must be current before the call.
int32_t cpu_contact_run(int32_t /*previous*/) {
  // The caller lowers the search distance by the largest single node's travel, and point and
  // triangle may each move that far towards each other, hence the factor 2.
  const double width = 2.0 * rglobal(w::contact_search_distance);
  double largest[3];
  triangle_bounds(width, largest);
  Grid g = node_box();
  bucket_sort(g, largest);
  const int32_t ntri = iglobal(w::contact_triangles), m = iglobal(w::contact_slots);
  const int64_t npoints = iglobal(w::contact_points);
  auto coll = db_segment(ip_csup_gpu_coll);
  std::fill(coll.begin(), coll.end(), 0);
  const auto active = db_segment(ip_csup_active);
  const auto face = db_segment(ip_csup_face);
  const auto ext = db_segment(ip_face_ext);
  const auto ptrp = db_segment(ip_csup_ptr_pene);
  const auto ptr = db_segment(ip_csup_ptr);
  const auto list = db_segment(ip_csup_list);
  const auto norm = db_segment(ip_csup_norm);
  const auto el = db_segment(ip_csup_element);
  const auto p2e = db_segment(ip_csup_p2e);
  const auto pene = db_segment(ip_csup_pene);
  const auto crv = db_segment(ip_csup_crv);
  const auto pth = db_segment(ip_csup_pthick);
  const auto tth = db_segment(ip_csup_tthick);
  const auto h1 = db_segment(ip_csup_h1);
  const auto h2 = db_segment(ip_csup_h2);
  const auto h3 = db_segment(ip_csup_h3);
  const auto conn = db_segment(ip_csup_conn);
  const auto part = db_segment(ip_csup_part);
  const auto p2p = db_segment(ip_csup_p2p_cid);
  const int32_t* face_1 = db_segment(ip_face_1).data();
  const int64_t np = iglobal(w::part_count);
  const double* x = db_segment(ip_node_coord).data();
  const double* xc = contact_buffers().xc;
  int32_t count = 0;
  for (int32_t t = 1; t <= ntri; ++t) {
    // Bit 1 must be set and bit 2 clear; a triangle active only with value 4 gets no candidates
    // for its points.
    if ((active(t) & 3) != 1 || ext(face(t)) == 0) continue;
    const float nt[3] = {norm(4 * t - 3), norm(4 * t - 2), norm(4 * t - 1)};
    const int32_t ft = face(t);
    const bool shell_t = el(2 * t) == 100;
    const int64_t row = part(t) - 1;
    // Faces next to this triangle's face met so far, and whether each is
    // folded onto it (with the shared nodes' origin and axis).
    constexpr int kFoldKept = 12;
    int32_t fold_face[kFoldKept];
    bool fold_yes[kFoldKept];
    double fold_axis[kFoldKept][6];
    int n_fold = 0;
    for (int32_t p = ptrp(t); p < ptrp(t + 1); ++p) {
      const double* xp = xc + 3 * int64_t{p - 1};
      int32_t b[3];
      for (int d = 0; d < 3; ++d) b[d] = contact_bucket_index(xp[d], g.lo[d], g.hi[d], g.n[d]);
      const int64_t bucket = b[0] + int64_t{g.n[0]} * (b[1] - 1 + int64_t{g.n[1]} * (b[2] - 1));
      int32_t filled = 0;
      for (int32_t j = ptr(bucket); j < ptr(bucket + 1); ++j) {
        const int32_t a = list(j);
        // Only triangles the point may touch take its slots: not its own
        // face, not a face next to a shell's, not a part it has no contact
        // with (a folded shell structure would fill them with its own faces).
        const int32_t fa = face(a);
        if (fa == ft || p2p(row + 1 + np * (part(a) - 1)) == 0) continue;
        const double dd = norm(4 * a - 3) * nt[0] + norm(4 * a - 2) * nt[1] + norm(4 * a - 1) * nt[2];
        // A point on a shell's free edge meets a surface at any angle: the
        // edge of a tube struck on its end leans as its wall folds.
        if (p2e(2 * int64_t{p}) < 0) {
        } else if (el(2 * t) == 100 || el(2 * a) == 100) {
          // Either side of a shell can be met, so only the size of the cosine counts; surfaces
          // within about 3 degrees of perpendicular are dropped.
          if (!(std::abs(dd) >= 0.05)) continue;
        } else if (!(dd <= -0.05)) {
          continue;
        }
        // Shell faces that share a node meet once folded back onto each
        // other, never at the shared nodes (shell_faces_folded, found once
        // per face next to this triangle's; folded_thickness_at).
        if ((shell_t || el(2 * a) == 100) && faces_share_corner(face_1, ft, fa)) {
          if (!(shell_t && el(2 * a) == 100)) continue;
          int k = 0;
          while (k < n_fold && fold_face[k] != fa) ++k;
          if (k == n_fold) {
            // Once twelve faces are kept, a further one overwrites the last place. An evicted face
            // is simply worked out again when met, so the result does not change.
            k = n_fold < kFoldKept ? n_fold++ : kFoldKept - 1;
            fold_face[k] = fa;
            fold_yes[k] = shell_faces_folded(face_1, x, ft, fa, fold_axis[k], fold_axis[k] + 3);
          }
          if (!fold_yes[k] || !(folded_thickness_at(face_1, x, ft, fold_axis[k], fold_axis[k] + 3, xp,
                                                    p2e(2 * int64_t{p}) < 0 ? tth(a) : pth(p) + tth(a)) >= 0.0))
            continue;
        }
        // The point's stored penetration is part of its reach, matching the deepest one in the box
        // margin of triangle_bounds.
        const double r = pene(p) + width + crv(t) + pth(p) + crv(a) + tth(a);
        const double* x3 = x + 3 * int64_t{conn(3 * a) - 1};
        const double v[3] = {xp[0] - x3[0], xp[1] - x3[1], xp[2] - x3[2]};
        const double h = v[0] * norm(4 * a - 3) + v[1] * norm(4 * a - 2) + v[2] * norm(4 * a - 1);
        if (std::abs(h) > r) continue;
        const double H1 = h1(4 * a), H2 = h2(4 * a), H3 = h3(4 * a);
        // A triangle without positive heights is degenerate and must go before the divisions
        // below.
        if (H1 <= 0.0 || H2 <= 0.0 || H3 <= 0.0) continue;
        const double L1 = (v[0] * h1(4 * a - 3) + v[1] * h1(4 * a - 2) + v[2] * h1(4 * a - 1)) / H1;
        const double L2 = (v[0] * h2(4 * a - 3) + v[1] * h2(4 * a - 2) + v[2] * h2(4 * a - 1)) / H2;
        const double L3 = 1.0 - L1 - L2;
        // The in-plane overshoot, 0 inside the triangle: L1 = -0.2 with height 10 lies 2 beyond
        // that edge. With h = 1.5 the combined distance is 2.5, kept when r is at least 2.5.
        const double o = std::max({0.0, std::max(-L1, L1 - 1.0) * H1, std::max(-L2, L2 - 1.0) * H2,
                                   std::max(-L3, L3 - 1.0) * H3});
        if (!(o == 0.0 || std::sqrt(o * o + h * h) <= r)) continue;
        // A full point ignores the rest of its bucket, so the order of the list decides which
        // candidates stay.
        if (filled == m) break;
        // Slots are stored one whole layer of points after another: with 1000 points, the third
        // slot of point 7 is entry 2007. Entries left at 0 are empty.
        coll(int64_t{filled} * npoints + p) = a;
        ++filled;
      }
      count = std::max(count, filled);
    }
  }
  return count;
}
