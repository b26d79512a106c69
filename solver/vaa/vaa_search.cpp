/*
 * Finds what a point of a trajectory lies in, by testing the elements listed for its grid cell,
 * and how much a nearby plate edge weakens the armour there. The grid view points into the
 * database, and the element boxes built for it give a cheap rejection before the exact inside
 * test. Masking parts are tested first, so they override armour and target alike. The sign of a
 * listed id separates armour (positive) from target elements (negative), and 0 marks an entry to
 * pass over. The single-target search remembers its last element between samples, while the
 * multi-volume one scans the whole cell. The edge factor uses its own per-cell face list and a
 * point-to-triangle distance.
 */
#include "solver/vaa/vaa_search.h"

#include <algorithm>
#include <cmath>

#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"

namespace vaa {

namespace {

constexpr double kTolerance = 1e-8;

// keep is set only for the cached element, whose xi from the earlier test is handed in again; the
// other calls pass zeros.
bool inside(int32_t element, int32_t family, const double* p, const double* d, double* xi, bool keep) {
  int32_t in = 0;
  element_inside(element, family, p, kTolerance, d, keep ? 1 : 0, xi, in);
  return in != 0;
}

// Scans the cell on its own instead of sharing the main scan, which may stop at an armour element
// before it comes to a masking one.
bool masked_at(const CellGrid& g, const double* p, int64_t cell, const int32_t* masking_part, const double* d) {
  double xi[4];
  for (int32_t q = g.begin(cell); q < g.end(cell); ++q) {
    const int32_t k = g.entry(q);
    const int32_t id = g.id(k);
    if (id == 0) continue;
    const int32_t e = std::abs(id), fam = g.kind(k);
    const int32_t part = element_pid(e, fam);
    // The part mark and the box are checked first because they are far cheaper than the inside
    // test.
    if (part < 1 || masking_part[part] == 0 || g.outside_box(k, p)) continue;
    xi[0] = xi[1] = xi[2] = xi[3] = 0.0;
    if (inside(e, fam, p, d, xi, false)) return true;
  }
  return false;
}

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

std::vector<double> element_boxes(const CellGrid& g) {
  std::vector<double> boxes(6 * static_cast<size_t>(std::max<int64_t>(g.elements, 0)));
  for (int64_t k = 1; k <= g.elements; ++k) {
    double* b = &boxes[6 * static_cast<size_t>(k - 1)];
    const int32_t id = std::abs(g.ids[k - 1]), fam = g.kinds[k - 1];
    if (id == 0 || fam == 100) {
      // No usable box for these entries, so limits this wide let the box test pass and leave the
      // decision to later checks.
      for (int d = 0; d < 3; ++d) b[d] = -1e300, b[3 + d] = 1e300;
      continue;
    }
    element_bounding_box(id, fam, b);
    // The margin keeps points accepted by the inside tolerance from being lost at the box, and
    // gives flat elements some depth. Extents of 2, 1 and 0.01 widen each side by 0.002.
    const double w = 1e-3 * std::max({b[3] - b[0], b[4] - b[1], b[5] - b[2]}) + 1e-12;
    for (int d = 0; d < 3; ++d) b[d] -= w, b[3 + d] += w;
  }
  return boxes;
}

// Collects pointers only, so the segments must stay in place while the grid is used. The boxes are
// not attached here; the caller builds them with element_boxes and sets the pointer.
CellGrid cell_grid() {
  CellGrid g;
  g.ptr = db_segment(ip_va_search_ptr).data();
  g.list = db_segment(ip_va_search_list).data();
  g.ids = db_segment(ip_va_element_id).data();
  g.kinds = db_segment(ip_va_element_type).data();
  g.rha = db_segment(ip_va_element_rha).data();
  g.elements = db_segment(ip_va_idata)(10);
  return g;
}

void vaa_search_cell(const CellGrid& g, const double* p, int64_t cell, int32_t keep_highest,
                     const int32_t* masking_part, int32_t masking_count, SearchResult& out, SearchCache& cache,
                     const double* d) {
  // target_reached is not reset here, so the caller has to pass a new result for each sample.
  out.rha = 0.0, out.found = 0.0, out.masked = 0;
  const bool listed = g.end(cell) > g.begin(cell);
  if (masking_count > 0 && listed && masked_at(g, p, cell, masking_part, d)) {
    out.masked = 1;
    return;
  }
  bool have = false;
  // Successive samples mostly stay in one element, so the last one is tried first. The cache is
  // emptied before the test and restored on success, so that a miss leaves no stale element
  // behind.
  if (cache.id != 0) {
    SearchCache c = cache;
    cache.clear();
    if (inside(c.id, c.family, p, d, c.xi, true)) {
      out.found = 1.0, out.rha = g.factor(c.index), out.element = c.id, out.family = c.family;
      have = true;
      cache = c;
      // With keep_highest set the cached element is only a first candidate, and the scan goes on
      // for a higher factor.
      if (keep_highest == 0) return;
    }
  }
  double xi[4];
  for (int32_t q = g.begin(cell); q < g.end(cell); ++q) {
    const int32_t k = g.entry(q);
    const int32_t id = g.id(k);
    if (id == 0) continue;
    if (g.outside_box(k, p)) continue;
    const int32_t e = std::abs(id), fam = g.kind(k);
    xi[0] = xi[1] = xi[2] = xi[3] = 0.0;
    if (!inside(e, fam, p, d, xi, false)) continue;
    // A target element overrides armour found at the same point: found returns to 0, which sends
    // the march into its branch for reaching the volume.
    if (id < 0) {
      out.target_reached = 1;
      out.found = 0.0;
      cache.clear();
      return;
    }
    out.found = 1.0;
    // A strict comparison, so of equal factors the first one found stays.
    if (!have || (keep_highest != 0 && g.factor(k) > out.rha)) {
      out.element = e, out.family = fam, out.rha = g.factor(k);
      have = true;
    }
    cache.id = e, cache.family = fam, cache.index = k;
    std::copy(xi, xi + 4, cache.xi);
    if (keep_highest == 0) return;
  }
}

// Has no early exit, since the point may lie in several volumes at once and each must be marked.
// volume_inside is only ever set to 1 here; clearing it is up to the caller.
void vaa_search_cell_multi(const CellGrid& g, const double* p, int64_t cell, int32_t keep_highest,
                           const int32_t* masking_part, int32_t masking_count, const int32_t* volume_part,
                           int64_t rows, int32_t nvv, int32_t* volume_inside, SearchResult& out, const double* d) {
  out.rha = 0.0, out.found = 0.0, out.element = 0, out.family = 0, out.masked = 0;
  if (masking_count > 0 && g.end(cell) > g.begin(cell) && masked_at(g, p, cell, masking_part, d)) {
    out.masked = 1;
    return;
  }
  double xi[4];
  for (int32_t q = g.begin(cell); q < g.end(cell); ++q) {
    const int32_t k = g.entry(q);
    const int32_t id = g.id(k);
    if (id == 0) continue;
    if (g.outside_box(k, p)) continue;
    const int32_t e = std::abs(id), fam = g.kind(k);
    xi[0] = xi[1] = xi[2] = xi[3] = 0.0;
    if (!inside(e, fam, p, d, xi, false)) continue;
    const int32_t part = element_pid(e, fam);
    if (part >= 1 && part < rows)
      for (int32_t v = 0; v < nvv; ++v)
        if (volume_part[part + rows * v] == 1) volume_inside[v] = 1;
    // Target elements mark their volumes above but give no armour; an armour element can do both.
    if (id > 0 && (out.found == 0.0 || (keep_highest != 0 && g.factor(k) > out.rha))) {
      out.found = 1.0, out.element = e, out.family = fam, out.rha = g.factor(k);
    }
  }
}

// Projects p onto the plane and works out the weights Ga, Gb and Gc of the projection, which sum
// to 1. The triangle must have an area, because H, twice that area, and the edge lengths are
// divisors.
double vaa_tri_dist(const double* a, const double* b, const double* c, const double* p) {
  const double ba[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double cb[3] = {c[0] - b[0], c[1] - b[1], c[2] - b[2]};
  const double ac[3] = {a[0] - c[0], a[1] - c[1], a[2] - c[2]};
  double n[3] = {ba[1] * cb[2] - ba[2] * cb[1], ba[2] * cb[0] - ba[0] * cb[2], ba[0] * cb[1] - ba[1] * cb[0]};
  const double H = std::sqrt(dot(n, n));
  for (double& x : n) x /= H;
  const double pa[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
  const double t = dot(pa, n);
  const double q[3] = {p[0] - t * n[0], p[1] - t * n[1], p[2] - t * n[2]};
  auto edge_normal = [&](const double* e, double& len, double* out) {
    out[0] = n[1] * e[2] - n[2] * e[1], out[1] = n[2] * e[0] - n[0] * e[2], out[2] = n[0] * e[1] - n[1] * e[0];
    len = std::sqrt(dot(out, out));
    for (int k = 0; k < 3; ++k) out[k] /= len;
  };
  double nbc[3], nca[3], nab[3], F, E, B;
  edge_normal(cb, F, nbc);
  edge_normal(ac, E, nca);
  edge_normal(ba, B, nab);
  const double qa[3] = {q[0] - a[0], q[1] - a[1], q[2] - a[2]};
  const double qb[3] = {q[0] - b[0], q[1] - b[1], q[2] - b[2]};
  // H / F is the height of corner a over edge bc, so Ga runs from 1 at a to 0 on that edge and is
  // negative beyond it.
  const double Ga = dot(qa, nbc) / (H / F) + 1.0;
  const double Gb = dot(qb, nca) / (H / E) + 1.0;
  const double Gc = 1.0 - Ga - Gb;
  if (Ga >= 0 && Ga <= 1 && Gb >= 0 && Gb <= 1 && Gc >= 0 && Gc <= 1) return std::fabs(t);
  if (Ga > 1 || Gb > 1 || Gc > 1) {
    const double* corner = Ga > 1 ? a : Gb > 1 ? b : c;
    const double r[3] = {q[0] - corner[0], q[1] - corner[1], q[2] - corner[2]};
    return std::sqrt(t * t + dot(r, r));
  }
  // Weight times height is the in-plane distance to the line of that edge. A height of 2 with Ga =
  // -0.5 gives 1, and with t = 1 the result is the root of 2.
  const double L = Ga < 0 ? (H / F) * Ga : Gb < 0 ? (H / E) * Gb : (H / B) * Gc;
  return std::sqrt(t * t + L * L);
}

double vaa_edge_effect(const EdgeData& ed, int32_t m, int32_t g, int64_t cell, const double* p) {
  const float* row = ed.materials + 10 * static_cast<int64_t>(m);
  const double R0 = row[1], Y0 = row[2], Kc = row[3];
  // Faces can carry a radius of their own, so the switch keeps the search going for materials that
  // have none.
  if (!(R0 > 0.0 || ed.switch_on == 1)) return 1.0;
  if (ed.start[cell + 1] <= ed.start[cell]) return 1.0;
  const double* x = db_segment(ip_node_coord).data();
  const int32_t* rec = db_segment(ip_face_1).data();
  const int32_t* at = db_segment(ip_face_2).data();
  const int32_t* owners = db_segment(ip_face_3).data();
  const double* normal = db_segment(ip_face_norm).data();
  double best = 1.0, d_same = 1e20, d_other = 1e20, R = R0, Y = Y0;
  const double* n_same = nullptr;
  const double* n_other = nullptr;
  for (int32_t q = ed.start[cell]; q < ed.start[cell + 1]; ++q) {
    const int32_t f = ed.list[q];
    if (ed.face_material[f] != m) continue;
    const int32_t* c = rec + 6 * int64_t{f - 1};
    const double* A = x + 3 * int64_t{c[0] - 1};
    const double* B = x + 3 * int64_t{c[1] - 1};
    const double* C = x + 3 * int64_t{c[2] - 1};
    double delta = vaa_tri_dist(A, B, C, p);
    // A second node triple splits a four-sided face into two triangles, and the nearer one counts.
    if (c[4] % 2 == 0 && c[3] > 0) delta = std::min(delta, vaa_tri_dist(C, x + 3 * int64_t{c[3] - 1}, A, p));
    const float own = ed.eprop[2 * int64_t{f - 1}];
    // A face with its own radius takes its factor from the same record; the two are never mixed
    // with the material's values.
    R = own > 0.0f ? own : R0;
    Y = own > 0.0f ? ed.eprop[2 * int64_t{f - 1} + 1] : Y0;
    if (!(delta < R)) continue;
    const int64_t k = at[f - 1];
    // The first owner of the face decides its fragment, which tells edges of the plate being
    // crossed from those of a neighbouring fragment of the same material.
    const int32_t u = element_i2u(owners[2 * k - 2], owners[2 * k - 1]);
    const int32_t fragment = u >= 1 ? ed.fragment_map[u] : 0;
    if (fragment == g) {
      // Rises in a line from Y at the edge to 1 at distance R: Y = 0.6, R = 10 and delta = 5 give
      // 0.8. A Y from -1 to 0 means a constant factor -Y over the whole radius instead, such as
      // 0.7 for -0.7.
      const double J = (Y > 0.0 || Y < -1.0) ? Y + (1.0 - Y) * delta / R : -Y;
      if (J < best) best = J, n_same = normal + 3 * int64_t{f - 1}, d_same = delta;
    } else if (delta < d_other) {
      d_other = delta, n_other = normal + 3 * int64_t{f - 1};
    }
  }
  if (d_same < R && n_same != nullptr) {
    const double t = std::max(d_same, d_other);
    if (t < R && Kc > 0.0 && n_other != nullptr && dot(n_same, n_other) < -0.5 && std::fabs(Y) <= 1.0)
      best += Kc * (1.0 - t / R) * (1.0 - std::fabs(Y));
  }
  // The line can start below zero for Y under -1: Y = -2 at half the radius gives -0.5, which
  // becomes 0.
  return std::clamp(best, 0.0, 1.0);
}

}  // namespace vaa
