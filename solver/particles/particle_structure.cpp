// Particles and the structure: particles placed inside a solid element of
// the domain's structure are removed, overlapping soil particles shrink so
// that none start in contact, smoothed particles learn their initial contact
// offsets, and the initial particle energies are booked.
#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/contact/face_bucket.h"
#include "solver/geometry/primitive.h"
#include "solver/particles/particle_domain.h"
#include "solver/particles/particle_internal.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/util/bucket_cell.h"

namespace pdomain {

namespace {

// Bucket counts, low corner and bucket edges of the grid. Bucket (i, j, k), counted from 1, has
// the number i + (j - 1) * n[0] + (k - 1) * n[0] * n[1], so the buckets of a row along x follow
// one another.
struct FaceGrid {
  int32_t n[3] = {1, 1, 1};
  double lo[3] = {}, e[3] = {1, 1, 1};
};

// Sorts the nface faces from position start of ip_pdomain_face into the grid.
bool sort_faces(int32_t start, int32_t nface, const FaceGrid& g, float& scale) {
  // A counting sort: count the entries of each bucket, sum the counts into end positions, then
  // fill from the back. A false return asks the caller for a coarser grid and leaves in scale the
  // factor to coarsen by.
  auto ptr = db_segment(ip_pdomain_ptr_fbuk);
  auto buk = db_segment(ip_pdomain_fbuk);
  auto range = db_segment(ip_pdomain_facebuk);
  const auto face = db_segment(ip_pdomain_face);
  const auto xyz = db_segment(ip_node_coord);
  const int64_t nb = int64_t{g.n[0]} * g.n[1] * g.n[2];
  for (int64_t b = 1; b <= nface + 1 && b <= ptr.count; ++b) ptr(b) = 0;
  if (nb + 1 > ptr.count) return true;
  for (int64_t b = 1; b <= nb + 1; ++b) ptr(b) = 0;
  for (int32_t e = 1; e <= nface; ++e) {
    int32_t fn[16];
    get_face_nodes(face(start + e - 1), fn);
    double lo[3] = {1e20, 1e20, 1e20}, hi[3] = {-1e20, -1e20, -1e20};
    for (int32_t v : fn)
      if (v >= 1)
        for (int a = 0; a < 3; ++a) {
          const double x = xyz(3LL * (v - 1) + 1 + a);
          lo[a] = std::min(lo[a], x), hi[a] = std::max(hi[a], x);
        }
    int32_t i0[3], i1[3];
    bool ok = true;
    for (int a = 0; a < 3; ++a) {
      const double u = (lo[a] - g.lo[a]) / g.e[a], w = (hi[a] - g.lo[a]) / g.e[a];
      // The cast cuts toward zero, so the sign decides whether a face starts below the grid and
      // begins in bucket 1. With n = 4, u = 2.3 and w = 4.7 give buckets 3 to 4, the fifth being
      // cut off. A w of -3.2 gives -2, and the face misses the grid.
      const int64_t tu = static_cast<int64_t>(u);
      i0[a] = tu < 0 ? 1 : static_cast<int32_t>(std::min<int64_t>(tu + 1, INT32_MAX));
      i1[a] = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(w) + 1, g.n[a]));
      if (!(i1[a] >= 1 && i0[a] <= g.n[a])) ok = false;
    }
    int32_t* r = &range(6LL * (e - 1) + 1);
    if (!ok) {
      // The empty range, 1 to 0 on each axis, keeps the fill pass from entering a face that the
      // count pass left out. Both passes must visit the same buckets, or the positions would not
      // match.
      const int32_t none[6] = {1, 1, 1, 0, 0, 0};
      std::copy(none, none + 6, r);
      continue;
    }
    for (int a = 0; a < 3; ++a) r[a] = i0[a], r[3 + a] = i1[a];
    for (int32_t k = i0[2]; k <= i1[2]; ++k)
      for (int32_t j = i0[1]; j <= i1[1]; ++j)
        for (int32_t i = i0[0]; i <= i1[0]; ++i) ++ptr(i + int64_t{j - 1} * g.n[0] + int64_t{k - 1} * g.n[0] * g.n[1]);
  }
  // Now ptr(b) becomes the last position of bucket b. Counts of 2 and 1 in two buckets give 2, 3,
  // 3; the fill leaves 0, 2, 3 and the final shift 1, 3, 4, so bucket b holds ptr(b) to ptr(b + 1)
  // - 1.
  for (int64_t b = 2; b <= nb + 1; ++b) ptr(b) += ptr(b - 1);
  const int64_t Q = ptr(nb + 1);
  // A face is entered in each bucket its box spans, so a fine grid needs far more entries than
  // there are faces. Above 40 entries a face the sort gives up: 1000 faces with 80000 entries
  // return a scale of 0.5.
  if (Q > 40LL * nface || Q > buk.count) {
    scale = static_cast<float>(40.0 * nface / static_cast<double>(Q));
    return false;
  }
  for (int32_t e = 1; e <= nface; ++e) {
    const int32_t* r = &range(6LL * (e - 1) + 1);
    for (int32_t k = r[2]; k <= r[5]; ++k)
      for (int32_t j = r[1]; j <= r[4]; ++j)
        for (int32_t i = r[0]; i <= r[3]; ++i) {
          const int64_t b = i + int64_t{j - 1} * g.n[0] + int64_t{k - 1} * g.n[0] * g.n[1];
          const int32_t p = ptr(b);
          // The entry is a position in ip_pdomain_face and not a face number, so a reader goes
          // through face(buk(p)).
          buk(p) = start + e - 1;
          ptr(b) = p - 1;
        }
  }
  for (int64_t b = 1; b <= nb + 1; ++b) ptr(b) += 1;
  return true;
}

// Tests the natural coordinates that parloc returns. Families 2, 4 and 6 span -1 to 1 on three
// axes, with a slack of 0.001 for points on a face; families 1, 3 and 5 need four coordinates that
// are not negative; the others need three positive ones and a fourth between -1 and 1.
bool inside_element(int32_t family, const double* xi) {
  if (family == 2 || family == 4 || family == 6) return std::max({std::fabs(xi[0]), std::fabs(xi[1]), std::fabs(xi[2])}) <= 1.001;
  if (family == 1 || family == 3 || family == 5) return std::min({xi[0], xi[1], xi[2], xi[3]}) >= 0.0;
  return std::min({xi[0], xi[1], xi[2]}) > 0.0 && std::fabs(xi[3]) <= 1.0;
}

}  // namespace

// Removes free particles that lie inside a solid element. The structure's faces are sorted into
// buckets, the buckets that elements overlap are marked, and a particle in a marked bucket is
// located in the elements that own nearby faces. Particles carried by an element are passed over.
// It has to run before init_particle_domain_4 and init_particle_energy, which skip the particles
// it marks with leak 1.
void init_particle_domain_3() {
  const int32_t c1 = block(1), c2 = block(2), c3 = block(3), N = particles();
  auto rd = db_segment(ip_pdomain_rdata);
  const int32_t f0 = db_word(ip_pdomain_ptr_face, 1), nface = db_word(ip_pdomain_ptr_face, 2) - f0;
  const int32_t n0 = db_word(ip_pdomain_ptr_node, 1), nnode = db_word(ip_pdomain_ptr_node, 2) - n0;
  const double box[6] = {rd(1), rd(2), rd(3), rd(4), rd(5), rd(6)};
  FaceGrid g;
  double gbox[6];
  if (nnode >= 1) {
    const auto node = db_segment(ip_pdomain_node);
    const auto xyz = db_segment(ip_node_coord);
    double lo[3] = {1e20, 1e20, 1e20}, hi[3] = {-1e20, -1e20, -1e20};
    for (int32_t k = n0; k < n0 + nnode; ++k)
      for (int a = 0; a < 3; ++a) {
        const double x = xyz(3LL * (node(k) - 1) + 1 + a);
        lo[a] = std::min(lo[a], x), hi[a] = std::max(hi[a], x);
      }
    // The margin of 0.1 percent of the longest side gives a flat structure a grid of some
    // thickness and keeps particles on its outermost faces inside the grid.
    const double m = 0.001 * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    for (int a = 0; a < 3; ++a) gbox[a] = std::max(lo[a] - m, box[a]), gbox[3 + a] = std::min(hi[a] + m, box[3 + a]);
    int32_t target = std::max(nface, 1);
    float scale = 1.0f;
    for (;;) {
      // A failed sort lowers the wanted number of buckets by its scale, so the buckets grow and
      // the entries become fewer. A target of 1 cannot be lowered further and ends the loop.
      target = std::max(static_cast<int32_t>(static_cast<float>(target) * scale), 1);
      int32_t counts[3] = {};
      double edge[3] = {1, 1, 1};
      bucket_size(target, gbox, edge, counts);
      if (counts[0] * counts[1] * counts[2] == 0) {
        // A structure beside the domain box: no particle lies in the grid.
        for (int a = 0; a < 3; ++a) g.n[a] = 1, g.lo[a] = gbox[a], g.e[a] = 1.0;
        // With the high end below the low end, any coordinate fails one of the two tests against
        // gbox in the particle loop. The grid keeps one bucket so that the arrays below have a
        // valid size.
        for (int a = 0; a < 3; ++a) gbox[3 + a] = gbox[a] - 1.0;
        break;
      }
      for (int a = 0; a < 3; ++a) g.n[a] = counts[a], g.lo[a] = gbox[a], g.e[a] = edge[a];
      scale = 1.0f;
      if (sort_faces(f0, nface, g, scale)) break;
      if (target == 1) break;
    }
  } else {
    for (int a = 0; a < 3; ++a) {
      gbox[a] = box[a], gbox[3 + a] = box[3 + a];
      g.n[a] = 1, g.lo[a] = box[a], g.e[a] = box[3 + a] - box[a];
    }
  }
  // Buckets that some solid element overlaps.
  const int64_t nb = int64_t{g.n[0]} * g.n[1] * g.n[2];
  // A quick filter for the particle loop: a particle in an unmarked bucket lies in no solid and
  // needs no search.
  std::vector<char> occupied(static_cast<size_t>(nb) + 1, 0);
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      double b[6];
      element_bounding_box(e, f, b);
      int64_t i0[3], i1[3];
      for (int a = 0; a < 3; ++a) {
        // Clamping moves an element outside the grid into the border buckets. This may mark a
        // bucket too many, which costs some tests but does not change which particles are removed.
        i0[a] = std::clamp<int64_t>(static_cast<int64_t>(std::floor((b[a] - g.lo[a]) / g.e[a])) + 1, 1, g.n[a]);
        i1[a] = std::clamp<int64_t>(static_cast<int64_t>(std::floor((b[3 + a] - g.lo[a]) / g.e[a])) + 1, 1, g.n[a]);
      }
      if (b[0] > b[3]) continue;
      for (int64_t k = i0[2]; k <= i1[2]; ++k)
        for (int64_t j = i0[1]; j <= i1[1]; ++j)
          for (int64_t i = i0[0]; i <= i1[0]; ++i)
            occupied[static_cast<size_t>(i + (j - 1) * g.n[0] + (k - 1) * g.n[0] * g.n[1])] = 1;
    }
  // Limits of the explosive and soil blocks that are tested.
  int32_t E = c1 + 1, G = c1 + c2 + 1;
  // Records of ip_pdomain_ipart have ten words, with the type in word 2 and the particle count in
  // word 3. Particles past the limit of their block are not tested against the structure.
  for (int32_t k = 1; k <= iglobal(w::pdomain_subdomains); ++k) {
    const int32_t type = db_word(ip_pdomain_ipart, 10LL * (k - 1) + 2), n = db_word(ip_pdomain_ipart, 10LL * (k - 1) + 3);
    if (type >= 2001 && type <= 2999) E += n;
    if (type >= 3001 && type <= 3999) G += n;
  }
  const double tau = rd(14);
  // Holds, by element number, the last particle tested against it, so an element reached through
  // several faces is located once for a particle. Particle numbers start at 1, so the zeros mean
  // untested and nothing is cleared between particles.
  std::vector<int32_t> stamp(static_cast<size_t>(std::max(iglobal(w::largest_element_id), 0)) + 1, 0);
  auto element = db_segment(ip_pdomain_element);
  auto leak = db_segment(ip_pdomain_leak);
  auto coord = db_segment(ip_pdomain_coord);
  auto ini = db_segment(ip_pdomain_ini_coord);
  auto old = db_segment(ip_pdomain_old_coord);
  auto velo = db_segment(ip_pdomain_velo);
  auto eint = db_segment(ip_pdomain_eint);
  auto edet = db_segment(ip_pdomain_edet);
  auto reactant = db_segment(ip_pdomain_reactant);
  const auto ptr = db_segment(ip_pdomain_ptr_fbuk);
  const auto buk = db_segment(ip_pdomain_fbuk);
  const auto face = db_segment(ip_pdomain_face);
  const auto fptr = db_segment(ip_face_2);
  const auto owners = db_segment(ip_face_3);
  bool first_free = true;
  for (int32_t i = 1; i <= N; ++i) {
    if (element(2LL * (i - 1) + 1) != 0) continue;
    if (first_free) {
      first_free = false;
      if (nface == 0) break;
    }
    if ((E < i && i <= c1 + c2) || (G < i && i <= c1 + c2 + c3) || leak(i) != 0) continue;
    double x[3];
    bool outside = false;
    int64_t bi[3];
    for (int a = 0; a < 3; ++a) {
      x[a] = coord(4LL * (i - 1) + 1 + a);
      if (x[a] < gbox[a] || x[a] > gbox[3 + a]) outside = true;
      // A coordinate on the high side of the grid would give bucket n + 1 and is pulled back to n.
      // Values below the low side are rejected by the outside test.
      bi[a] = std::min<int64_t>(static_cast<int64_t>(std::floor((x[a] - g.lo[a]) / g.e[a])) + 1, g.n[a]);
    }
    if (outside) continue;
    const int64_t row = (bi[1] - 1) * g.n[0] + (bi[2] - 1) * g.n[0] * g.n[1];
    if (!occupied[static_cast<size_t>(bi[0] + row)]) continue;
    bool removed = false;
    // Blocks of buckets along the particle's row.
    std::vector<std::pair<int64_t, int64_t>> blocks{{bi[0], bi[0]}};
    for (int64_t a = bi[0] - 5; a >= 1 - 4 && a + 4 >= 1; a -= 5) {
      if (a < 1) break;
      blocks.emplace_back(a, a + 4);
    }
    for (int64_t a = 1; a <= g.n[0]; a += 5) blocks.emplace_back(a, std::min<int64_t>(a + 4, g.n[0]));
    for (const auto& [from, to] : blocks) {
      bool tested = false;
      for (int64_t bx = from; bx <= to && !removed; ++bx) {
        const int64_t b = bx + row;
        for (int32_t p = ptr(b); p < ptr(b + 1) && !removed; ++p) {
          const int32_t fc = face(buk(p));
          for (int32_t q = fptr(fc); q < fptr(fc + 1) && !removed; ++q) {
            const int32_t e = owners(2LL * q - 1), fam = owners(2LL * q);
            if (fam == 100 || fam < 1 || fam > 9) continue;
            const int32_t u = element_i2u(e, fam);
            if (u >= 0 && u < static_cast<int32_t>(stamp.size())) {
              if (stamp[static_cast<size_t>(u)] == i) continue;
              stamp[static_cast<size_t>(u)] = i;
            }
            double xi[4] = {};
            parloc(e, fam, x, xi, 0.0);
            tested = true;
            if (!inside_element(fam, xi)) continue;
            if (tau <= 0.0) {
              removed = true;
            } else {
              // With a positive tau a particle must also lie that deep below the element's own
              // faces. For tau = 2, one at a depth of 1.5 stays and one at 2.5 is removed.
              int32_t faces[6] = {}, nf = 0;
              element_face_list(e, fam, faces, nf);
              double d = 1e20;
              int nearest = 0;
              distance_to_surface(x, faces, nf, d, 1, 1, 0, nullptr, nearest);
              if (d >= tau) removed = true;
            }
          }
        }
      }
      if (removed || tested) break;
    }
    if (!removed) continue;
    const double m = velo(4LL * (i - 1) + 4);
    double energy;
    // The second block keeps its velocity and energy in ip_pdomain_edet and has a reactant share,
    // while the other particles use velo and eint. The sum must be formed before velo and eint are
    // overwritten below.
    if (i > c1 && i <= c1 + c2) {
      double d2 = 0.0;
      for (int a = 0; a < 3; ++a) d2 += static_cast<double>(edet(5LL * (i - 1) + 1 + a)) * edet(5LL * (i - 1) + 1 + a);
      energy = edet(5LL * (i - 1) + 4) + reactant(i) + 0.5 * m * d2;
    } else {
      double v2 = 0.0;
      for (int a = 0; a < 3; ++a) v2 += static_cast<double>(velo(4LL * (i - 1) + 1 + a)) * velo(4LL * (i - 1) + 1 + a);
      energy = eint(i) + 0.5 * m * v2;
    }
    rglobal(w::particle_internal_energy) -= energy;
    leak(i) = 1;
    // The removed particle stays in the arrays, at rest in the low corner of the domain box, so
    // block sizes and particle numbers do not change. Code that loops over particles has to test
    // leak to skip it.
    for (int a = 0; a < 3; ++a) {
      velo(4LL * (i - 1) + 1 + a) = 0.0f;
      coord(4LL * (i - 1) + 1 + a) = static_cast<float>(box[a]);
      ini(3LL * (i - 1) + 1 + a) = static_cast<float>(box[a]);
      old(4LL * (i - 1) + 1 + a) = static_cast<float>(box[a]);
    }
    eint(i) = -1.0f;
  }
  // The later steps test for leak 1 alone and would treat a soil particle with 2 as live.
  for (int32_t i = c1 + c2 + 1; i <= c1 + c2 + c3; ++i)
    if (leak(i) == 2) leak(i) = 1;
}

// Parts overlapping soil particles pair by pair. Radii only shrink here, so a parted pair stays
// parted when either particle shrinks again, and one pass over the pairs is enough. The leak
// values must be final, or removed particles would shrink their neighbours.
void init_particle_domain_4() {
  const int32_t m = block(3), s0 = block(1) + block(2);
  if (m <= 0) return;
  auto coord = db_segment(ip_pdomain_coord);
  auto rad = db_segment(ip_pdomain_rad);
  const auto leak = db_segment(ip_pdomain_leak);
  float lo[3] = {1e20f, 1e20f, 1e20f}, hi[3] = {-1e20f, -1e20f, -1e20f};
  for (int32_t i = s0 + 1; i <= s0 + m; ++i)
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], coord(4LL * (i - 1) + 1 + a)), hi[a] = std::max(hi[a], coord(4LL * (i - 1) + 1 + a));
  const float q = 0.001f * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  double L[3];
  for (int a = 0; a < 3; ++a) lo[a] -= q, hi[a] += q, L[a] = std::max(static_cast<double>(hi[a] - lo[a]), 1e-30);
  // The mean spacing if the particles filled the box evenly; the cells are about four spacings
  // wide. A box of side 100 with m + 1 = 1000000 gives a spacing of 1 and about 26 cells on each
  // axis.
  const double cell = std::cbrt(L[0] * L[1] * L[2] / (m + 1.0));
  int64_t n[3];
  for (int a = 0; a < 3; ++a) n[a] = korvane::whole_cells(0.25 * L[a] / cell) + 1;
  korvane::limit_cell_counts(n, m + 1.0);
  double e[3];
  for (int a = 0; a < 3; ++a) e[a] = L[a] / n[a];
  auto cell_of = [&](int32_t i, int64_t* c) {
    for (int a = 0; a < 3; ++a)
      c[a] = std::clamp<int64_t>(static_cast<int64_t>((coord(4LL * (i - 1) + 1 + a) - lo[a]) / e[a]), 0, n[a] - 1);
  };
  const int64_t nc = n[0] * n[1] * n[2];
  // Counts are stored one place up, so after the sum start[c] is the first position of cell c and
  // start[c + 1] is one past its last. Counts of 2 and 3 give 0, 2, 5.
  std::vector<int64_t> start(static_cast<size_t>(nc) + 1, 0);
  for (int32_t i = s0 + 1; i <= s0 + m; ++i) {
    if (leak(i) == 1) continue;
    int64_t c[3];
    cell_of(i, c);
    ++start[static_cast<size_t>(c[0] + n[0] * (c[1] + n[1] * c[2])) + 1];
  }
  for (int64_t c = 0; c < nc; ++c) start[static_cast<size_t>(c) + 1] += start[static_cast<size_t>(c)];
  std::vector<int32_t> list(static_cast<size_t>(start[static_cast<size_t>(nc)]));
  // The fill lowers these copies of the cell ends, which leaves start intact for the neighbour
  // search.
  std::vector<int64_t> end(start.begin() + 1, start.end());
  for (int32_t i = s0 + 1; i <= s0 + m; ++i) {
    if (leak(i) == 1) continue;
    int64_t c[3];
    cell_of(i, c);
    list[static_cast<size_t>(--end[static_cast<size_t>(c[0] + n[0] * (c[1] + n[1] * c[2]))])] = i;
  }
  for (int32_t i = s0 + 1; i <= s0 + m; ++i) {
    if (leak(i) == 1) continue;
    int64_t c[3];
    cell_of(i, c);
    float ri = coord(4LL * (i - 1) + 4);
    for (int64_t z = std::max<int64_t>(c[2] - 1, 0); z <= std::min(c[2] + 1, n[2] - 1); ++z)
      for (int64_t y = std::max<int64_t>(c[1] - 1, 0); y <= std::min(c[1] + 1, n[1] - 1); ++y) {
        // The x-run of the row is one stretch of the list.
        const size_t b0 = static_cast<size_t>(std::max<int64_t>(c[0] - 1, 0) + n[0] * (y + n[1] * z));
        const size_t b1 = static_cast<size_t>(std::min(c[0] + 1, n[0] - 1) + n[0] * (y + n[1] * z));
        for (int64_t k = start[b0]; k < start[b1 + 1]; ++k) {
          const int32_t j = list[static_cast<size_t>(k)];
          // A pair is handled once, from its lower index; this also skips the particle itself.
          if (j <= i) continue;
          float d2 = 0.0f;
          for (int a = 0; a < 3; ++a) {
            const float dd = coord(4LL * (i - 1) + 1 + a) - coord(4LL * (j - 1) + 1 + a);
            d2 += dd * dd;
          }
          const float d = 0.999f * std::sqrt(d2), s = ri + coord(4LL * (j - 1) + 4);
          if (s > d) {
            // Both radii shrink by one factor until their sum is d, 0.1 percent less than the
            // distance. Centres 1.0 apart with radii of 0.6 give d = 0.999, s = 1.2 and f =
            // 0.8325, so both become 0.4995. The reduced ri already counts for the next neighbour.
            const float f = d / s;
            ri *= f;
            const float rj = coord(4LL * (j - 1) + 4) * f;
            coord(4LL * (j - 1) + 4) = rj, rad(j) = rj;
            coord(4LL * (i - 1) + 4) = ri, rad(i) = ri;
          }
        }
      }
  }
}

// Sorts the live particles of the fourth block into buckets and stores the grid in words 41 to 43
// of ip_pdomain_idata and 81 to 89 of ip_pdomain_rdata, where init_particle_sph_contact_offset
// reads it. The caller owns both arrays: pointers needs one word more than there are buckets, and
// list one for each live particle. Without a live particle or a positive hmax nothing is written.
void particle_sph_bucket_sort(int32_t* pointers, int32_t* list) {
  auto id = db_segment(ip_pdomain_idata);
  auto rd = db_segment(ip_pdomain_rdata);
  const int32_t c123 = block(1) + block(2) + block(3), ns = block(4);
  const int64_t total = std::max(particles(), 1);
  const auto coord = db_segment(ip_pdomain_coord);
  const auto leak = db_segment(ip_pdomain_leak);
  const auto cmat = db_segment(ip_pdomain_cmat_sph);
  double hmax = 0.0;
  for (int32_t k = 1; k <= ns; ++k) hmax = std::max(hmax, static_cast<double>(cmat(ns + k)));
  double lo[3] = {1e20, 1e20, 1e20}, hi[3] = {-1e20, -1e20, -1e20};
  bool any = false;
  for (int32_t p = c123 + 1; p <= c123 + ns; ++p) {
    if (leak(p) == 1) continue;
    any = true;
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], static_cast<double>(coord(4LL * (p - 1) + 1 + a))), hi[a] = std::max(hi[a], static_cast<double>(coord(4LL * (p - 1) + 1 + a)));
  }
  if (!any || !(hmax > 0.0)) return;
  // Particles beyond the domain box do not widen the grid; the clamp in bucket puts them into the
  // border buckets.
  for (int a = 0; a < 3; ++a) lo[a] = std::max(lo[a], static_cast<double>(rd(1 + a))), hi[a] = std::min(hi[a], static_cast<double>(rd(4 + a)));
  int64_t n[3];
  for (int a = 0; a < 3; ++a) n[a] = std::max<int64_t>(korvane::whole_cells((hi[a] - lo[a]) / hmax), 1);
  const double asked = static_cast<double>(n[0]) * static_cast<double>(n[1]) * static_cast<double>(n[2]);
  if (asked > 5.0 * static_cast<double>(total)) {
    // The cube root spreads the cut over the three axes. For 1000 particles, 40 x 40 x 25 cells
    // are 8 times the 5000 wanted, so f is 0.5 and the counts become 21 x 21 x 14. Those are 6174
    // cells, still too many because of the added 1, so the limit below is needed.
    const float f = std::cbrt(static_cast<float>(5 * total) / static_cast<float>(asked));
    for (int a = 0; a < 3; ++a) n[a] = std::lround(static_cast<float>(n[a]) * f) + 1;
  }
  // Fewer than 5 cells a particle less one: a particle far from the others
  // leaves one axis with most of the cells even after the scaling above.
  korvane::limit_cell_counts(n, 5.0 * static_cast<double>(total) - 2.0);
  double d[3];
  for (int a = 0; a < 3; ++a) {
    id(41 + a) = static_cast<int32_t>(n[a]);
    d[a] = std::max(hi[a] - lo[a], 1e-30) / n[a];
    rd(81 + a) = static_cast<float>(d[a]);
    rd(84 + a) = static_cast<float>(lo[a]);
    rd(87 + a) = static_cast<float>(hi[a]);
  }
  const int64_t nb = n[0] * n[1] * n[2];
  auto bucket = [&](int32_t p) {
    int64_t i[3];
    for (int a = 0; a < 3; ++a)
      i[a] = std::clamp<int64_t>(static_cast<int64_t>((coord(4LL * (p - 1) + 1 + a) - lo[a]) / d[a]) + 1, 1, n[a]);
    return (i[2] - 1) * n[0] * n[1] + (i[1] - 1) * n[0] + i[0];
  };
  // pointers[b - 1] .. pointers[b] - 1 (positions from 1) hold bucket b, its
  // particles in descending index order.
  for (int64_t b = 0; b <= nb; ++b) pointers[b] = 0;
  for (int32_t p = c123 + 1; p <= c123 + ns; ++p)
    if (leak(p) != 1) ++pointers[bucket(p) - 1];
  // The counts become last positions, the fill walks each down to one before its first, and the
  // shift after it corrects that, as in sort_faces.
  for (int64_t b = 1; b < nb; ++b) pointers[b] += pointers[b - 1];
  for (int32_t p = c123 + 1; p <= c123 + ns; ++p) {
    if (leak(p) == 1) continue;
    const int64_t b = bucket(p);
    list[pointers[b - 1] - 1] = p;
    --pointers[b - 1];
  }
  for (int64_t b = 0; b < nb; ++b) pointers[b] += 1;
  int32_t filled = 0;
  for (int32_t p = c123 + 1; p <= c123 + ns; ++p) filled += leak(p) != 1 ? 1 : 0;
  pointers[nb] = filled + 1;
}

void init_particle_sph_contact_offset() {
  const int32_t ns = block(4), c123 = block(1) + block(2) + block(3);
  if (ns <= 0) return;
  const int64_t total = std::max(particles(), 1);
  // The sizes follow from the cell limit in the sort, so the two have to change together.
  std::vector<int32_t> ptr(5 * static_cast<size_t>(total) + 2, 0), list(static_cast<size_t>(total) + 1, 0);
  // Keep the bucket words of a domain whose smoothed particles are all removed.
  const auto leak = db_segment(ip_pdomain_leak);
  bool any = false;
  for (int32_t p = c123 + 1; p <= c123 + ns; ++p) any = any || leak(p) != 1;
  if (!any) return;
  particle_sph_bucket_sort(ptr.data(), list.data());
  const auto id = db_segment(ip_pdomain_idata);
  const auto rd = db_segment(ip_pdomain_rdata);
  const int64_t n[3] = {id(41), id(42), id(43)};
  const auto coord = db_segment(ip_pdomain_coord);
  const auto cmat = db_segment(ip_pdomain_cmat_sph);
  const auto body = db_segment(ip_pdomain_id);
  const auto element = db_segment(ip_pdomain_element);
  auto hist = db_segment(ip_pdomain_hist);
  for (int32_t p = c123 + 1; p <= c123 + ns; ++p) {
    if (leak(p) == 1) continue;
    const int32_t j = p - c123;
    const double E = 0.75 * cmat(ns + j);
    if (E == 0.0) continue;
    int64_t ib[3];
    for (int a = 0; a < 3; ++a)
      ib[a] = std::clamp<int64_t>(static_cast<int64_t>((coord(4LL * (p - 1) + 1 + a) - rd(84 + a)) / rd(81 + a)) + 1, 1, n[a]);
    // The value for no neighbour; it makes E - G negative, and the offset becomes 0.
    double G = 1e20;
    for (int64_t z = std::max<int64_t>(ib[2] - 1, 1); z <= std::min(ib[2] + 1, n[2]); ++z)
      for (int64_t y = std::max<int64_t>(ib[1] - 1, 1); y <= std::min(ib[1] + 1, n[1]); ++y)
        for (int64_t x = std::max<int64_t>(ib[0] - 1, 1); x <= std::min(ib[0] + 1, n[0]); ++x) {
          const int64_t b = (z - 1) * n[0] * n[1] + (y - 1) * n[0] + x;
          for (int32_t q = ptr[static_cast<size_t>(b - 1)]; q < ptr[static_cast<size_t>(b)]; ++q) {
            const int32_t o = list[static_cast<size_t>(q - 1)];
            if (o == p || body(o) == body(p)) continue;
            double d2 = 0.0;
            for (int a = 0; a < 3; ++a) {
              const double dd = static_cast<double>(coord(4LL * (p - 1) + 1 + a)) - coord(4LL * (o - 1) + 1 + a);
              d2 += dd * dd;
            }
            G = std::min(G, std::sqrt(d2));
          }
        }
    // The offset is how far the reach E goes past the nearest particle of another body: E = 0.015
    // with a distance of 0.012 gives 0.003. A particle carried by an element gets 1e20 instead.
    hist(16LL * ns + j) = static_cast<float>(element(2LL * (p - 1) + 1) != 0 ? 1e20 : std::max(0.0, E - G));
  }
}

// Adds to the running energy totals and does not set them, so a second call would count the
// particles twice.
void init_particle_energy() {
  const int32_t c12 = block(1) + block(2), c3 = block(3), c4 = block(4);
  const auto leak = db_segment(ip_pdomain_leak);
  const auto mass = db_segment(ip_pdomain_mass);
  const auto velo = db_segment(ip_pdomain_velo);
  double kinetic = 0.0;
  bool any = false;
  for (int32_t p = c12 + 1; p <= c12 + c3 + c4; ++p) {
    if (leak(p) == 1) continue;
    any = true;
    const float v2 = velo(4LL * (p - 1) + 1) * velo(4LL * (p - 1) + 1) + velo(4LL * (p - 1) + 2) * velo(4LL * (p - 1) + 2) +
                     velo(4LL * (p - 1) + 3) * velo(4LL * (p - 1) + 3);
    // Summing in double keeps small single precision terms from being lost in a large total.
    kinetic += static_cast<double>(v2 * (mass(p) * 0.5f));
  }
  if (any) rglobal(w::particle_kinetic_energy) += kinetic;
  if (c4 > 0) {
    const auto rad = db_segment(ip_pdomain_rad);
    const auto hist = db_segment(ip_pdomain_hist);
    double internal = 0.0;
    for (int32_t k = 1; k <= c4; ++k) {
      const float r = rad(c12 + c3 + k);
      internal += static_cast<double>(r * r * r * hist(11LL * c4 + k));
    }
    // The pressure the particles start from holds energy too.
    if (iglobal(w::gpu_particles) >= 1) internal += sph_pressure_energy(false);
    rglobal(w::particle_internal_energy) += internal;
  }
}

}  // namespace pdomain
