// *PARTICLE_DOMAIN_CLEANUP: at its time (and every period after it when
// repeating) a record removes the particles of one sub-domain that lie
// inside a geometry, or (Geometry ID 0) the clusters of smoothed particles
// that have broken away: too light, too little kinetic energy, too slow, or,
// with all three minima 0, every cluster but the largest. The records are
// echoed at set-up.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/geometry/primitive.h"
#include "solver/particles/particle_cleanup.h"
#include "solver/particles/particle_domain.h"
#include "solver/particles/particle_internal.h"
#include "solver/report/echo_fields.h"
#include "solver/report/info.h"
#include "solver/store/database_access.h"
#include "solver/util/math.h"

namespace pdomain {

// All geometry ids are checked before anything is echoed, so a bad record stops the run ahead of
// the first echo line. Geometry ID 0 selects the cluster clean-up and has nothing to look up.
void init_particle_domain_cleanup() {
  namespace ef = korvane::echo_fields;
  const int32_t C = iglobal(w::pdomain_cleanup_records);
  if (C < 1) return;
  for (int32_t c = 1; c <= C; ++c) {
    if (ival(kCleanup, 2, c) != 0) {
      // kind starts at 0 and is still 0 after the call when the geometry was not found.
      int gid = ival(kCleanup, 2, c), kind = 0;
      double d[16] = {};
      get_geo_data(gid, kind, d, 0);
      if (kind == 0) stop_value(kCleanup, c, title_lines(kCleanup, c), 3, 5, ival(kCleanup, 2, c));
    }
  }
  korvane::write_iinfo("[ PARTICLE CLEANUP ]", 0, 20, 0);
  korvane::write_blank();
  for (int32_t c = 1; c <= C; ++c) {
    std::string title;
    int32_t has = 0;
    korvane::set_title(text(kCleanup, 1, 80, c), title, has, 80);
    const int64_t b = 10LL * (c - 1);
    ef::echo_c("  TITLE", ef::trimmed(title));
    ef::echo_i("  Sub-domain ID", db_word(ip_pdomain_iclean, b + 1));
    // Word 1 is the next due time; at set-up it equals the period, which is kept in word 2.
    ef::echo_r("  Clean-up time", db_word(ip_pdomain_sclean, b + 1));
    ef::echo_i("  Geometry ID", db_word(ip_pdomain_iclean, b + 2));
    ef::echo_i("  multiple", db_word(ip_pdomain_iclean, b + 3));
    ef::echo_r("  Minimum mass", db_word(ip_pdomain_sclean, b + 3));
    ef::echo_r("  Minimum kinetic energy", db_word(ip_pdomain_sclean, b + 4));
    ef::echo_r("  Minimum velocity", db_word(ip_pdomain_sclean, b + 5));
    const double dir[3] = {db_word(ip_pdomain_sclean, b + 6), db_word(ip_pdomain_sclean, b + 7), db_word(ip_pdomain_sclean, b + 8)};
    korvane::write_rlist(korvane::report_label("  Direction of motion"), dir, 30, 3);
    korvane::write_blank();
  }
}

namespace {

// Clusters of the smoothed particles that are not removed: a cluster grows
// front by front, a particle joining when it lies closer than the smoothing
// length of the front particle being expanded. Then the clusters the
// minima select (or, with all three 0, all but the largest) are removed.
void particle_sph_cleanup(double mass_min, double energy_min, double speed_min, double* direction) {
  // Particles of the first three kinds come first, so the smoothed ones are c123 + 1 to c123 + ns,
  // and label is indexed by p - c123.
  const int32_t c123 = block(1) + block(2) + block(3), ns = block(4);
  if (ns < 1) return;
  if (!sph_particles_live()) return;
  auto leak = db_segment(ip_pdomain_leak);
  const int64_t total = std::max(particles(), 1);
  std::vector<int32_t> ptr(5 * static_cast<size_t>(total) + 2, 0), list(static_cast<size_t>(total) + 1, 0);
  particle_sph_bucket_sort(ptr.data(), list.data());
  const auto id = db_segment(ip_pdomain_idata);
  const auto rd = db_segment(ip_pdomain_rdata);
  const auto coord = db_segment(ip_pdomain_coord);
  const auto velo = db_segment(ip_pdomain_velo);
  const auto cmat = db_segment(ip_pdomain_cmat_sph);
  const int64_t n[3] = {id(41), id(42), id(43)};
  if (n[0] < 1 || n[1] < 1 || n[2] < 1) return;
  // Cell number along axis a, from 1, using the grid origin and cell size: origin 0, size 0.5 and
  // coordinate 1.2 give 3. Particles outside the grid are clamped into its border cells.
  auto cell = [&](int32_t p, int a) {
    return std::clamp<int64_t>(static_cast<int64_t>((coord(4LL * (p - 1) + 1 + a) - rd(84 + a)) / rd(81 + a)) + 1, 1, n[a]);
  };
  // label: 0 none, -1 joins the cluster being grown, c > 0 cluster c.
  std::vector<int32_t> label(static_cast<size_t>(ns) + 1, 0), front, next;
  // seed only moves forward: labels are never taken back, so particles already passed need no
  // second look.
  int32_t clusters = 0, seed = c123 + 1;
  for (;;) {
    while (seed <= c123 + ns && (leak(seed) == 1 || label[static_cast<size_t>(seed - c123)] != 0)) ++seed;
    if (seed > c123 + ns) break;
    ++clusters;
    label[static_cast<size_t>(seed - c123)] = clusters;
    front.assign(1, seed);
    while (!front.empty()) {
      next.clear();
      for (const int32_t f : front) {
        // The second column of cmat is the smoothing length. Only the front particle's own length
        // counts, so joining is not symmetric: at distance 1.5 a particle with length 2 draws in
        // one with length 1, but not the reverse.
        const double h = cmat(ns + (f - c123));
        const double xf[3] = {coord(4LL * (f - 1) + 1), coord(4LL * (f - 1) + 2), coord(4LL * (f - 1) + 3)};
        const int64_t b[3] = {cell(f, 0), cell(f, 1), cell(f, 2)};
        // Only the 27 cells around the front particle are searched, which finds every neighbour as
        // long as a cell is no smaller than h.
        for (int64_t z = std::max<int64_t>(b[2] - 1, 1); z <= std::min(b[2] + 1, n[2]); ++z)
          for (int64_t y = std::max<int64_t>(b[1] - 1, 1); y <= std::min(b[1] + 1, n[1]); ++y)
            for (int64_t x = std::max<int64_t>(b[0] - 1, 1); x <= std::min(b[0] + 1, n[0]); ++x) {
              // x runs fastest: in a grid of 4 by 3 by 2 cells, cell (2, 3, 2) is number 22. Its
              // particles are entries ptr[k - 1] up to ptr[k] - 1 of list, counted from 1.
              const int64_t k = (z - 1) * n[0] * n[1] + (y - 1) * n[0] + x;
              for (int32_t q = ptr[static_cast<size_t>(k - 1)]; q < ptr[static_cast<size_t>(k)]; ++q) {
                const int32_t o = list[static_cast<size_t>(q - 1)];
                int32_t& l = label[static_cast<size_t>(o - c123)];
                if (l != 0) continue;
                double d2 = 0.0;
                for (int a = 0; a < 3; ++a) {
                  const double d = xf[a] - coord(4LL * (o - 1) + 1 + a);
                  d2 += d * d;
                }
                if (std::sqrt(d2) < h) {
                  // Marked at once so that another particle of the same front does not add it a
                  // second time.
                  l = -1;
                  next.push_back(o);
                }
              }
            }
      }
      // The new front in particle order.
      std::sort(next.begin(), next.end());
      for (const int32_t o : next) label[static_cast<size_t>(o - c123)] = clusters;
      front.swap(next);
    }
  }
  if (clusters < 1) return;
  // Entry 0 of these arrays stays unused, because clusters count from 1.
  std::vector<int64_t> count(static_cast<size_t>(clusters) + 1, 0);
  std::vector<double> mass(static_cast<size_t>(clusters) + 1, 0.0), momentum(3 * (static_cast<size_t>(clusters) + 1), 0.0);
  for (int32_t p = c123 + 1; p <= c123 + ns; ++p) {
    const int32_t c = label[static_cast<size_t>(p - c123)];
    if (leak(p) == 1 || c < 1) continue;
    // The fourth component of velo holds the particle mass.
    const double m = velo(4LL * (p - 1) + 4);
    ++count[static_cast<size_t>(c)];
    mass[static_cast<size_t>(c)] += m;
    for (int a = 0; a < 3; ++a) momentum[3 * static_cast<size_t>(c) + a] += m * velo(4LL * (p - 1) + 1 + a);
  }
  std::vector<char> gone(static_cast<size_t>(clusters) + 1, 0);
  // One nonzero minimum is enough to switch from keeping the largest cluster to testing every
  // cluster.
  if (mass_min != 0.0 || energy_min != 0.0 || speed_min != 0.0) {
    double length = 0.0;
    normalize(direction, length);
    for (int32_t c = 1; c <= clusters; ++c) {
      // The floor on the mass avoids a division by zero for a cluster without mass.
      const double M = mass[static_cast<size_t>(c)], inv = 1.0 / std::max(M, 1e-20);
      const double v[3] = {momentum[3 * static_cast<size_t>(c)] * inv, momentum[3 * static_cast<size_t>(c) + 1] * inv,
                           momentum[3 * static_cast<size_t>(c) + 2] * inv};
      // With a direction given, s is the signed component along it, so a cluster moving the other
      // way has negative s and is removed even with speed_min 0. Without a direction s is the
      // speed itself.
      const double s = length != 0.0 ? v[0] * direction[0] + v[1] * direction[1] + v[2] * direction[2]
                                      : std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      const double E = 0.5 * M * s * s;
      // Failing one minimum is enough. M = 2 and s = 3 give E = 9, so energy_min 10 removes the
      // cluster whatever its mass.
      gone[static_cast<size_t>(c)] = M < mass_min || E < energy_min || s < speed_min ? 1 : 0;
    }
  } else {
    if (clusters < 2) return;
    // Largest means most particles, not most mass; on a tie the strict comparison keeps the lower
    // cluster number.
    int32_t largest = 1;
    for (int32_t c = 2; c <= clusters; ++c)
      if (count[static_cast<size_t>(c)] > count[static_cast<size_t>(largest)]) largest = c;
    for (int32_t c = 1; c <= clusters; ++c) gone[static_cast<size_t>(c)] = c != largest ? 1 : 0;
  }
  for (int32_t p = c123 + 1; p <= c123 + ns; ++p) {
    const int32_t c = label[static_cast<size_t>(p - c123)];
    if (c >= 1 && gone[static_cast<size_t>(c)]) leak(p) = 1;
  }
}

}  // namespace

void particle_cleanup() {
  const int32_t C = iglobal(w::pdomain_cleanup_records);
  if (C < 1) return;
  auto iclean = db_segment(ip_pdomain_iclean);
  auto sclean = db_segment(ip_pdomain_sclean);
  // Both tables need ten words for every record; if either is shorter, no record is run.
  if (iclean.count < 10LL * C || sclean.count < 10LL * C) return;
  const double t = rglobal(w::time);
  const auto isub = db_segment(ip_pdomain_isub);
  const auto coord = db_segment(ip_pdomain_coord);
  auto leak = db_segment(ip_pdomain_leak);
  const int32_t subs = iglobal(w::pdomain_subdomains);
  for (int32_t c = 1; c <= C; ++c) {
    const int64_t b = 10LL * (c - 1);
    const double next = sclean(b + 1);
    // A negative time marks a record that is finished. The next time is counted from the due time,
    // not from t: due 0.2 with period 0.1, met at t = 0.23, gives 0.3. A record several periods
    // behind runs once per call until it has caught up.
    if (!(next >= 0.0 && t > next)) continue;
    // The next time is stored before the removal.
    sclean(b + 1) = iclean(b + 3) == 1 ? static_cast<float>(next + sclean(b + 2)) : -1.0f;
    // This branch ignores the record's sub-domain ID: the clusters are formed over all smoothed
    // particles. dir is a local copy because the callee may normalise it in place.
    if (iclean(b + 2) == 0) {
      double dir[3] = {sclean(b + 6), sclean(b + 7), sclean(b + 8)};
      particle_sph_cleanup(sclean(b + 3), sclean(b + 4), sclean(b + 5), dir);
      continue;
    }
    int gid = iclean(b + 2), kind = 0;
    double d[16] = {};
    get_geo_data(gid, kind, d, 0);
    if (kind == 0) continue;
    // Each sub-domain has 100 words: word 7 is its id, words 5 and 6 its first and last particle.
    // The scan does not stop at the first match, so every sub-domain with the id is treated.
    for (int32_t s = 1; s <= subs && 100LL * s <= isub.count; ++s) {
      if (isub(100LL * (s - 1) + 7) != iclean(b + 1)) continue;
      const int32_t first = isub(100LL * (s - 1) + 5), last = isub(100LL * (s - 1) + 6);
      for (int32_t p = first; p <= last && p <= leak.count && 4LL * p <= coord.count; ++p) {
        // Particles already removed are skipped, which spares the geometry test.
        if (leak(p) == 1) continue;
        const double x[3] = {coord(4LL * (p - 1) + 1), coord(4LL * (p - 1) + 2), coord(4LL * (p - 1) + 3)};
        int inside = 0;
        geometry_inside(x, d, kind, inside, 0.0);
        if (inside != 0) leak(p) = 1;
      }
    }
  }
}

}  // namespace pdomain
