// Read-only queries on the particles of one sub-domain: the largest speed
// (the deck-function built-in "vmax_dp"), the particle list, and the test of
// a direction against the symmetry planes through the origin.
#include <cmath>

#include "solver/particles/particle_domain.h"
#include "solver/particles/particle_internal.h"
#include "solver/store/database.h"

namespace pdomain {

namespace {

// Particles first..last of the first slot carrying the id; false when none.
bool slot_range(int32_t sub_id, int32_t& first, int32_t& last) {
  // A slot is ten words, of which word 1 is the id and word 3 the particle count. Slots own
  // consecutive particles, so with counts 30 and 20 the second slot covers 31..50.
  const auto ipart = db_segment(ip_pdomain_ipart);
  int32_t before = 0;
  // The product is 64-bit, and a slot is read only when all ten of its words lie in the segment.
  for (int32_t k = 1; k <= 100 && 10LL * k <= ipart.count; ++k) {
    if (ipart(10LL * (k - 1) + 1) == sub_id) {
      first = before + 1;
      last = before + ipart(10LL * (k - 1) + 3);
      return true;
    }
    before += ipart(10LL * (k - 1) + 3);
  }
  return false;
}

}  // namespace

double vmax_dp(int32_t sub_id, int32_t k) {
  if (iglobal(w::pdomain_present) == 0 || !db_arrays::ia) return 0.0;
  int32_t first = 0, last = 0;
  if (!slot_range(sub_id, first, last)) return 0.0;
  const auto velo = db_segment(ip_pdomain_velo);
  const auto coord = db_segment(ip_pdomain_coord);
  const auto leak = db_segment(ip_pdomain_leak);
  double best = 0.0;
  int32_t fastest = 0;
  // The loop also ends where the leak or velocity segment ends.
  for (int32_t p = first; p <= last && p <= leak.count && 4LL * p <= velo.count; ++p) {
    if (leak(p) == 1) continue;
    double v[3] = {velo(4LL * (p - 1) + 1), velo(4LL * (p - 1) + 2), velo(4LL * (p - 1) + 3)};
    const double speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // The strict comparison keeps the lowest-numbered particle on a tie and leaves fastest at 0
    // when nothing moves, in which case a request for a coordinate returns 0.
    if (speed > best) best = speed, fastest = p;
  }
  if (k == 0) return best;
  if (k >= 1 && k <= 3 && fastest > 0) return coord(4LL * (fastest - 1) + k);
  return 0.0;
}

void particle_sph_sub_id_list(int32_t sub_id, int32_t& count_out, int32_t* list, int32_t mode) {
  count_out = 0;
  int32_t first = 0, last = 0;
  if (!slot_range(sub_id, first, last) || last < first) return;
  count_out = last - first + 1;
  // Modes other than 2 only count, so a caller can size the list before filling it.
  if (mode == 2)
    for (int32_t p = first; p <= last; ++p) list[p - first] = p;
}

int32_t particle_sph_symmetry_check(const double* point, double* direction, double distance, const int32_t* planes) {
  for (int a = 0; a < 3; ++a) {
    if (planes[a] != 1 || !(std::fabs(point[a]) < distance)) continue;
    if (std::fabs(direction[a]) > static_cast<double>(0.7f)) return 1;
    // Drops the component normal to the plane and rescales the rest to unit length: near the x
    // plane (0.6, 0.8, 0) becomes (0, 1, 0). Later axes test this changed direction.
    direction[a] = 0.0;
    const double len = std::sqrt(direction[(a + 1) % 3] * direction[(a + 1) % 3] + direction[(a + 2) % 3] * direction[(a + 2) % 3]);
    for (int b = 0; b < 3; ++b) direction[b] /= std::max(len, 1e-20);
  }
  return 0;
}

}  // namespace pdomain
