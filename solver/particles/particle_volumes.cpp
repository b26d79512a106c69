// Sub-domain volumes by random sampling of the domain box, the sub-domain
// cell maps (the domain cells in which each geometry was found), and the
// parts whose elements turn into discrete particles.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "solver/geometry/primitive.h"
#include "solver/particles/particle_internal.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"

namespace pdomain {

namespace {

// Reads word k from a part's block of 1000 words. A part number below 1 or a word past the end
// gives 0, which the callers' tests for a positive value take as not set.
double part_word(int32_t part, int32_t k) {
  const auto p = db_segment(ip_part_rdata);
  const int64_t at = 1000LL * (part - 1) + k;
  return part >= 1 && at <= p.count ? p(at) : 0.0;
}

}  // namespace

// Estimates volumes by counting random points. A main pass samples the region that the geometries
// share with the box, a second pass repeats small geometries in their own boxes, and both mark the
// cells in which points fell. Reseeding first makes the result repeatable for the same input.
void init_particle_domain_volumes(Tables& t, const double* box) {
  reseed();
  const int32_t n = static_cast<int32_t>(t.sub.size());
  const int64_t ncell = int64_t{t.cells[0]} * t.cells[1] * t.cells[2];
  t.cell_map.assign(static_cast<size_t>(n) * static_cast<size_t>(ncell), 0);
  std::vector<int64_t> hits(static_cast<size_t>(n), 0);
  std::vector<char> overlap(static_cast<size_t>(n), 0);
  std::vector<float> glo(3 * static_cast<size_t>(n)), ghi(3 * static_cast<size_t>(n));
  float ulo[3] = {1e20f, 1e20f, 1e20f}, uhi[3] = {-1e20f, -1e20f, -1e20f};
  for (int32_t k = 0; k < n; ++k) {
    SubCommand& s = t.sub[static_cast<size_t>(k)];
    if (s.gid != 0) {
      int gid = s.gid, kind = 0;
      get_geo_data(gid, kind, s.geo, 0);
      s.geo_kind = kind;
      get_geo_bounds(s.geo, s.geo_kind, &glo[3 * k], &ghi[3 * k], 0);
    } else {
      // Without a geometry the sub-domain gets kind 0, so it takes no part in the sampling and its
      // volume is set to 0 here.
      s.geo_kind = 0;
      for (int a = 0; a < 3; ++a) glo[3 * k + a] = static_cast<float>(box[a]), ghi[3 * k + a] = static_cast<float>(box[3 + a]);
    }
    if (s.type_code == 1003) continue;
    for (int a = 0; a < 3; ++a) ulo[a] = std::min(ulo[a], glo[3 * k + a]), uhi[a] = std::max(uhi[a], ghi[3 * k + a]);
  }
  float S0[3], S1[3];
  for (int a = 0; a < 3; ++a) {
    S0[a] = std::max(static_cast<float>(box[a]), ulo[a]);
    S1[a] = std::min(static_cast<float>(box[3 + a]), uhi[a]);
  }
  const float VS = (S1[0] - S0[0]) * (S1[1] - S0[1]) * (S1[2] - S0[2]);
  auto cell_of = [&](const double* x) {
    int64_t c[3];
    for (int a = 0; a < 3; ++a)
      c[a] = std::min<int64_t>(static_cast<int64_t>((x[a] - box[a]) / (box[3 + a] - box[a]) * t.cells[a]) + 1, t.cells[a]);
    return (c[2] - 1) * t.cells[0] * t.cells[1] + (c[1] - 1) * t.cells[0] + c[0];
  };
  auto mark = [&](int32_t k, const double* x) {
    const int64_t c = cell_of(x);
    if (c >= 1 && c <= ncell) t.cell_map[static_cast<size_t>(k * ncell + c - 1)] = 1;
  };
  int64_t N = 10000000, l = 0;
  bool last_owned = false;
  const bool empty = !(VS > 0.0f);
  if (!empty) {
    for (l = 1; l <= 10000000; ++l) {
      const float a1 = draw(), a2 = draw(), a3 = draw();
      const double x[3] = {(1.0f - a1) * S1[0] + a1 * S0[0], (1.0f - a2) * S1[1] + a2 * S0[1],
                           (1.0f - a3) * S1[2] + a3 * S0[2]};
      int32_t owner = -1;
      for (int32_t k = 0; k < n; ++k) {
        const SubCommand& s = t.sub[static_cast<size_t>(k)];
        if (s.geo_kind == 0) continue;
        int inside = 0;
        geometry_inside(x, s.geo, s.geo_kind, inside, 0.0);
        if (inside == 0) continue;
        // A later sub-domain takes the point from an earlier one. A point in the first and third
        // counts for the third alone and marks the first as overlapped, so a geometry placed later
        // inside another reduces the outer volume.
        if (owner >= 0) overlap[static_cast<size_t>(owner)] = 1;
        owner = k;
      }
      last_owned = owner >= 0;
      if (owner >= 0) {
        ++hits[static_cast<size_t>(owner)];
        mark(owner, x);
      }
      if (l % 100000 == 0) {
        // The geometry with the fewest hits decides. Above 100000 hits its relative scatter is
        // about 0.3 percent or less, and sampling ends with N as the number of points drawn;
        // otherwise N stays at 10000000.
        int64_t h = 10000000;
        for (int32_t k = 0; k < n; ++k)
          if (t.sub[static_cast<size_t>(k)].geo_kind != 0) h = std::min(h, hits[static_cast<size_t>(k)]);
        if (h > 100000) {
          N = l;
          break;
        }
      }
    }
  }
  for (int32_t k = 0; k < n; ++k) {
    SubCommand& s = t.sub[static_cast<size_t>(k)];
    // The share of hits times the sampled volume: 250000 hits among 1000000 points in VS = 8 give
    // 2.
    s.volume = s.geo_kind == 0 || empty
                   ? 0.0
                   : static_cast<double>(static_cast<float>(hits[static_cast<size_t>(k)])) * VS / static_cast<float>(N);
  }
  // Small sub-domains that no later one overlaps are measured again in their own box.
  for (int32_t k = 0; k < n && !empty; ++k) {
    SubCommand& s = t.sub[static_cast<size_t>(k)];
    // Overlapped sub-domains are left out because this pass also counts points that a later
    // sub-domain owns. A geometry the main pass missed has volume 0 and gets a second chance here.
    if (s.geo_kind == 0 || overlap[static_cast<size_t>(k)] || s.volume > 0.01 * VS) continue;
    float B0[3], B1[3];
    for (int a = 0; a < 3; ++a) {
      B0[a] = std::max(glo[3 * k + a], static_cast<float>(box[a]));
      B1[a] = std::min(ghi[3 * k + a], static_cast<float>(box[3 + a]));
    }
    const float VB = (B1[0] - B0[0]) * (B1[1] - B0[1]) * (B1[2] - B0[2]);
    if (!(VB > 0.0f)) continue;
    const double ratio = s.volume / VB;
    // Aims at a million hits: a ratio of 0.5 asks for 2000000 points. At 0.1 or less the number is
    // held at 10000000.
    const int64_t nt = ratio <= 0.1 ? 10000000 : static_cast<int64_t>(std::lround(1000000.0 / std::max(ratio, 0.1)));
    int64_t h = 0;
    for (int64_t j = 0; j < nt; ++j) {
      const float a1 = draw(), a2 = draw(), a3 = draw();
      const double x[3] = {(1.0f - a1) * B1[0] + a1 * B0[0], (1.0f - a2) * B1[1] + a2 * B0[1],
                           (1.0f - a3) * B1[2] + a3 * B0[2]};
      int inside = 0;
      geometry_inside(x, s.geo, s.geo_kind, inside, 0.0);
      if (inside == 0) continue;
      ++h;
      mark(k, x);
    }
    hits[static_cast<size_t>(k)] = h;
    s.volume = static_cast<double>(static_cast<float>(h)) * VB / static_cast<float>(nt);
  }
  for (int32_t k = 0; k < n; ++k) {
    const SubCommand& s = t.sub[static_cast<size_t>(k)];
    // A geometry without a hit in either pass has no volume to fill with particles.
    if (s.geo_kind != 0 && hits[static_cast<size_t>(k)] == 0) stop(kSubContext + s.kind, s.record, 2, 2, 222);
  }
  // A first sub-domain found in most cells takes every cell (the last main
  // sample had an owner).
  if (n >= 1 && last_owned && ncell > 0) {
    int64_t ones = 0;
    for (int64_t c = 0; c < ncell; ++c) ones += t.cell_map[static_cast<size_t>(c)];
    if (2 * ones > ncell) std::fill(t.cell_map.begin(), t.cell_map.begin() + ncell, 1);
  }
}

// Handles the parts whose word 121, rounded to the particle count, is positive. Mode 3 inserts a
// sub-domain record for each such part that has elements; other modes add the counts to the two
// totals, which the caller has to start.
void init_pdomain_part_count(Tables& t, int32_t& soil_total, int32_t& explosive_total, int32_t* block_counts,
                             int32_t mode) {
  iglobal(w::pdomain_extra_domains) = 0;
  int64_t elements = 0;
  double volume = 0.0;
  int32_t inserted_explosive = 0;
  auto ipart = db_segment(ip_pdomain_ipart);
  auto title = db_segment(ip_pdomain_title);
  auto insert = [&](int32_t position, const int32_t* record) {
    if (position > 100 || 10LL * position > ipart.count) return;
    // Records and their titles move up one place from the back, so none is overwritten before it
    // is copied. For position 3, record 99 goes to 100 first and record 3 to 4 last.
    for (int32_t q = 99; q >= position; --q) {
      for (int j = 1; j <= 10; ++j) ipart(10LL * q + j) = ipart(10LL * (q - 1) + j);
      if (100LL * (q + 1) <= title.count) std::memmove(&title(100LL * q + 1), &title(100LL * (q - 1) + 1), 100);
    }
    for (int j = 1; j <= 10; ++j) ipart(10LL * (position - 1) + j) = record[j - 1];
  };
  std::vector<int32_t> explosive_parts, soil_parts, counts_of;
  for (int32_t p = 1; p <= iglobal(w::part_count); ++p) {
    if (!(part_word(p, 121) > 0.0)) continue;
    iglobal(w::pdomain_extra_domains) += 1;
    int64_t k = 0;
    for (int32_t f = 1; f <= 9; ++f)
      for (int32_t e = 1; e <= iglobal(f); ++e)
        if (element_pid(e, f) == p) {
          ++k;
          volume += element_volume(e, f);
        }
    elements += k;
    if (k == 0) continue;
    const int32_t type = mat_type(part_mid(p));
    const bool explosive_like = type == 39 || type == 46 || part_word(p, 49) > 0.0;
    const int32_t Np = static_cast<int32_t>(std::lround(part_word(p, 121)));
    if (mode != 3) {
      (explosive_like ? explosive_total : soil_total) += Np;
      continue;
    }
    // Word 2 is the type and word 3 the count, as init_particle_domain_3 reads them: 2004 falls in
    // its explosive range and 3001 in its soil range.
    const int32_t record[10] = {part_i2u(p), explosive_like ? 2004 : 3001, Np, 1, 0, 0, 0, 0, 0, 0};
    if (explosive_like) {
      insert(block_counts[0] + block_counts[1] + block_counts[3] + 1 + inserted_explosive, record);
      ++inserted_explosive;
    } else {
      soil_parts.insert(soil_parts.end(), record, record + 10);
    }
  }
  if (mode == 3) {
    // Soil records go behind the others, so their positions are known once the explosive ones are
    // in. With block counts 1, 2, 1, 0, 0 and one part of each sort, the explosive record goes to
    // 4 and the soil record to 6. The block counts are raised only afterwards because the
    // positions are formed from the old ones.
    for (size_t q = 0; q < soil_parts.size() / 10; ++q)
      insert(block_counts[0] + block_counts[1] + block_counts[2] + block_counts[3] + block_counts[4] + inserted_explosive +
                 static_cast<int32_t>(q) + 1,
             &soil_parts[10 * q]);
    block_counts[1] += inserted_explosive;
    block_counts[2] += static_cast<int32_t>(soil_parts.size() / 10);
  }
  if (elements > 0) {
    iglobal(w::erosion_to_particles) = 1;
    t.volume_extra = volume / static_cast<float>(elements);
  }
}

}  // namespace pdomain
