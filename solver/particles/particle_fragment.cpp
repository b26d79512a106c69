// Fragments of the smoothed particles at output times: the particles that
// are not removed are flooded into pieces over the bucket grid (a particle
// joins when it lies within 0.6 of the smoothing length of the particle being
// expanded; two fully damaged particles never link), and every piece is
// measured: mass, centre, velocity, spin and equivalent box, in the
// ip_sph_frag_ tables the result frame carries.
#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/fragment/fragment.h"
#include "solver/particles/particle_domain.h"
#include "solver/particles/particle_internal.h"
#include "solver/store/database_access.h"
#include "solver/util/math.h"

namespace pdomain {

namespace {

// Asks only for the shortfall n - have, so once a table holds n entries the calls at later output
// times leave it as it is.
void grow(const char* name, const char* heap, int64_t n, int64_t have) {
  if (n > have) db_expand_long(name, 0, n - have, heap);
}

}  // namespace

void particle_sph_fragment() {
  // Zeroed ahead of the early returns, so an output time without live smoothed particles reports
  // no pieces instead of the previous count.
  iglobal(pdomain::kSphFragmentCountWord) = 0;
  if (iglobal(w::pdomain_count) == 0 || iglobal(w::pdomain_present) != 1) return;
  // The smoothed particles are numbered c123 + 1 to c123 + ns, behind the three other blocks. So p
  // - c123 is a place from 1 in the block, and the label table has ns + 1 entries with entry 0
  // idle.
  const int32_t c123 = block(1) + block(2) + block(3), ns = block(4);
  if (ns < 1) return;
  // Tables for one fragment per particle at most, grown once.
  grow("ip_sph_frag_num", "i", int64_t{ns} + 1, db_segment(ip_sph_frag_num).count);
  grow("ip_sph_frag_list", "i", ns, db_segment(ip_sph_frag_list).count);
  grow("ip_sph_frag_mass", "s", ns, db_segment(ip_sph_frag_mass).count);
  grow("ip_sph_frag_cog", "s", 3LL * ns, db_segment(ip_sph_frag_cog).count);
  grow("ip_sph_frag_velo", "s", 3LL * ns, db_segment(ip_sph_frag_velo).count);
  grow("ip_sph_frag_spin", "s", 3LL * ns, db_segment(ip_sph_frag_spin).count);
  grow("ip_sph_frag_shape", "s", 9LL * ns, db_segment(ip_sph_frag_shape).count);
  if (!sph_particles_live()) return;
  const auto leak = db_segment(ip_pdomain_leak);
  const int64_t total = std::max(particles(), 1);
  std::vector<int32_t> ptr(5 * static_cast<size_t>(total) + 2, 0), list(static_cast<size_t>(total) + 1, 0);
  particle_sph_bucket_sort(ptr.data(), list.data());
  const auto id = db_segment(ip_pdomain_idata);
  const auto rd = db_segment(ip_pdomain_rdata);
  const auto coord = db_segment(ip_pdomain_coord);
  const auto velo = db_segment(ip_pdomain_velo);
  const auto hist = db_segment(ip_pdomain_hist);
  const auto cmat = db_segment(ip_pdomain_cmat_sph);
  const int64_t n[3] = {id(41), id(42), id(43)};
  // Without a usable grid, flood labels the seed and stops, so pieces then hold one particle each.
  const bool grid = n[0] >= 1 && n[1] >= 1 && n[2] >= 1;
  // Damage of a smoothed particle: the third history column, by its place
  // in the smoothed-particle block.
  auto damage = [&](int32_t p) {
    // The history lies column by column, ns values each. With ns = 100 and c123 = 50, particle 53
    // reads entry 200 + 3 = 203. A history too short for the entry counts as undamaged.
    const int64_t at = 2LL * ns + (p - c123);
    return at <= hist.count ? hist(at) : 0.0f;
  };
  std::vector<int32_t> label(static_cast<size_t>(ns) + 1, 0), front, next;
  int32_t labels = 0;
  auto flood = [&](int32_t seed) {
    label[static_cast<size_t>(seed - c123)] = labels;
    front.assign(1, seed);
    // Breadth-first: front holds the particles being expanded, next the ones they add, and the
    // swap makes those the new front until a round adds none.
    while (!front.empty() && grid) {
      next.clear();
      for (const int32_t b : front) {
        // The reach comes from the particle being expanded, not from the pair, so with unequal
        // smoothing lengths a link can hold in one direction only.
        const double rho = 0.6 * cmat(ns + (b - c123));
        const double xb[3] = {coord(4LL * (b - 1) + 1), coord(4LL * (b - 1) + 2), coord(4LL * (b - 1) + 3)};
        int64_t lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
          // Cells count from 1, and the clamps keep a reach past the grid edge inside the table.
          // With origin 0, cell size 1, xb = 2.5 and rho = 0.6 the range is int(1.9) + 1 = 2 to
          // int(3.1) + 1 = 4.
          lo[a] = std::max<int64_t>(1, static_cast<int64_t>((xb[a] - rho - rd(84 + a)) / rd(81 + a)) + 1);
          hi[a] = std::min<int64_t>(n[a], static_cast<int64_t>((xb[a] + rho - rd(84 + a)) / rd(81 + a)) + 1);
        }
        const float db = damage(b);
        for (int64_t ix = lo[0]; ix <= hi[0]; ++ix)
          for (int64_t iy = lo[1]; iy <= hi[1]; ++iy)
            for (int64_t iz = lo[2]; iz <= hi[2]; ++iz) {
              // The x index runs fastest: in a 4 by 3 by 2 grid, cell (2, 3, 2) is 2 + 8 + 12 =
              // 22. The values in ptr are positions from 1, hence list[q - 1].
              const int64_t c = ix + (iy - 1) * n[0] + (iz - 1) * n[0] * n[1];
              for (int32_t q = ptr[static_cast<size_t>(c - 1)]; q < ptr[static_cast<size_t>(c)]; ++q) {
                const int32_t K = list[static_cast<size_t>(q - 1)];
                int32_t& l = label[static_cast<size_t>(K - c123)];
                if (l != 0 || (damage(K) == 1.0f && db == 1.0f)) continue;
                double d2 = 0.0;
                for (int a = 0; a < 3; ++a) {
                  const double d = static_cast<double>(coord(4LL * (K - 1) + 1 + a)) - xb[a];
                  d2 += d * d;
                }
                if (rho > static_cast<float>(std::sqrt(d2))) {
                  // Labelled when queued, not when expanded, so a particle found from several
                  // neighbours enters next once.
                  l = labels;
                  next.push_back(K);
                }
              }
            }
      }
      front.swap(next);
    }
  };
  // Returns the lowest-numbered unlabelled particle that is still in the domain and below the
  // damage limit. Particle numbers start at 1, so 0 can mean that none is left.
  auto seed_below = [&](float limit) {
    for (int32_t p = c123 + 1; p <= c123 + ns; ++p)
      if (leak(p) != 1 && label[static_cast<size_t>(p - c123)] == 0 && damage(p) < limit) return p;
    return 0;
  };
  // The first piece needs a seed with damage below 0.99, later ones only below 1. If no particle
  // is below 0.99, no flooding takes place and the next loop gives each particle a piece of its
  // own.
  if (int32_t s = seed_below(0.99f)) {
    ++labels;
    flood(s);
    while ((s = seed_below(1.0f)) != 0) {
      ++labels;
      flood(s);
    }
  }
  // Particles that no flood reached become pieces of one, which is why F can be as large as ns and
  // the tables are sized for that.
  for (int32_t p = c123 + 1; p <= c123 + ns; ++p)
    if (leak(p) != 1 && label[static_cast<size_t>(p - c123)] == 0) label[static_cast<size_t>(p - c123)] = ++labels;
  const int32_t F = labels;
  iglobal(pdomain::kSphFragmentCountWord) = F;
  if (F < 1) return;
  auto num = db_segment(ip_sph_frag_num);
  auto members = db_segment(ip_sph_frag_list);
  auto mass = db_segment(ip_sph_frag_mass);
  auto cog = db_segment(ip_sph_frag_cog);
  auto vel = db_segment(ip_sph_frag_velo);
  auto spin = db_segment(ip_sph_frag_spin);
  auto shape = db_segment(ip_sph_frag_shape);
  // Offsets from the counts; each fragment filled from its end, so that its
  // particles stand in descending order.
  std::vector<int32_t> fill(static_cast<size_t>(F) + 2, 0);
  for (int32_t p = c123 + 1; p <= c123 + ns; ++p)
    if (const int32_t l = label[static_cast<size_t>(p - c123)]; l > 0) ++fill[static_cast<size_t>(l)];
  // With pieces of 3 and 2 particles num becomes 1, 4, 6. The fill cursors start at 4 and 6 and
  // step down before each write, so piece 1 takes entries 3, 2, 1 and piece k ends up in num(k) to
  // num(k + 1) - 1.
  num(1) = 1;
  for (int32_t k = 1; k <= F; ++k) num(k + 1) = num(k) + fill[static_cast<size_t>(k)];
  for (int32_t k = 1; k <= F; ++k) fill[static_cast<size_t>(k)] = num(k + 1);
  for (int32_t p = c123 + 1; p <= c123 + ns; ++p)
    if (const int32_t l = label[static_cast<size_t>(p - c123)]; l > 0) members(--fill[static_cast<size_t>(l)]) = p;
  // Density of the material of the first domain holding a particle.
  const auto isph = db_segment(ip_pdomain_isph);
  const auto parm = db_segment(ip_mat_parm);
  const int32_t domains = id(40);
  auto density = [&](int32_t p) {
    for (int32_t d = 1; d <= domains && 100LL * d <= isph.count; ++d) {
      const int64_t b = 100LL * (d - 1);
      if (p >= isph(b + 3) && p <= isph(b + 4)) {
        const int32_t m = isph(b + 1);
        return m >= 1 && 200LL * m <= parm.count ? parm(200LL * (m - 1) + 1) : 1e-20;
      }
    }
    // The tiny density stands in when no material is found. It keeps the division in the volume
    // sum finite, at the price of a huge volume.
    return 1e-20;
  };
  for (int32_t k = 1; k <= F; ++k) {
    const int32_t a = num(k), b = num(k + 1);
    double M = 0.0, mx[3] = {}, mv[3] = {}, V = 0.0;
    for (int32_t q = a; q < b; ++q) {
      const int32_t p = members(q);
      const double m = velo(4LL * (p - 1) + 4);
      M += m;
      for (int d = 0; d < 3; ++d) mx[d] += m * coord(4LL * (p - 1) + 1 + d), mv[d] += m * velo(4LL * (p - 1) + 1 + d);
      V += m / density(p);
    }
    mass(k) = static_cast<float>(M);
    for (int d = 0; d < 3; ++d) {
      cog(3LL * (k - 1) + 1 + d) = static_cast<float>(mx[d] / M);
      vel(3LL * (k - 1) + 1 + d) = static_cast<float>(mv[d] / M);
    }
    // Centre and mean velocity are read back from the tables, so the inertia and spin refer to the
    // rounded values that are stored.
    const float* c = &cog(3LL * (k - 1) + 1);
    const float* u = &vel(3LL * (k - 1) + 1);
    // Inertia about the centre, each particle a solid sphere of its radius.
    double J[9] = {};
    for (int32_t q = a; q < b; ++q) {
      const int32_t p = members(q);
      // The sphere's own term s keeps the inertia of a one-particle piece invertible, since its
      // offsets from the centre are practically zero.
      const double m = velo(4LL * (p - 1) + 4), r = coord(4LL * (p - 1) + 4), s = 0.4 * m * r * r;
      const double dx = coord(4LL * (p - 1) + 1) - static_cast<double>(c[0]),
                   dy = coord(4LL * (p - 1) + 2) - static_cast<double>(c[1]),
                   dz = coord(4LL * (p - 1) + 3) - static_cast<double>(c[2]);
      J[0] += m * (dy * dy + dz * dz) + s;
      J[4] += m * (dx * dx + dz * dz) + s;
      J[8] += m * (dx * dx + dy * dy) + s;
      J[3] -= m * dx * dy;
      J[7] -= m * dy * dz;
      J[6] -= m * dx * dz;
    }
    J[1] = J[3], J[5] = J[7], J[2] = J[6];
    double K[9] = {}, det = 0.0;
    inv_3x3(J, K, det);
    // A singular inertia has no inverse; the zero matrix then yields zero spin instead of
    // infinities.
    if (det == 0.0 || !std::isfinite(det)) std::fill(K, K + 9, 0.0);
    float* w = &spin(3LL * (k - 1) + 1);
    w[0] = w[1] = w[2] = 0.0f;
    for (int32_t q = a; q < b; ++q) {
      const int32_t p = members(q);
      const double m = velo(4LL * (p - 1) + 4);
      double r[3], v[3], L[3];
      for (int d = 0; d < 3; ++d) {
        r[d] = static_cast<float>(coord(4LL * (p - 1) + 1 + d) - c[d]);
        v[d] = static_cast<float>(velo(4LL * (p - 1) + 1 + d) - u[d]);
      }
      // Each particle adds the inverse inertia times its angular momentum m (r x v) about the
      // centre. The sum over the piece is the spin of a rigid body with the same angular momentum.
      cross(r, v, L);
      for (int d = 0; d < 3; ++d) L[d] *= m;
      for (int d = 0; d < 3; ++d)
        w[d] = static_cast<float>(w[d] + (K[d] * L[0] + K[3 + d] * L[1] + K[6 + d] * L[2]));
    }
    korvane::write_fragment_model(k, 1, 0, c, u, w, mass(k), V, J, &shape(9LL * (k - 1) + 1));
  }
}

}  // namespace pdomain
