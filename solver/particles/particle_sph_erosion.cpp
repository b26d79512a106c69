// *EROSION_CRITERION_SPH_DRIVEN: the solid elements of a part whose smoothed
// particles have reached a damage or plastic-strain trigger go: every few
// steps the triggered particles of the part's sub-domain are sorted into a
// bucket grid over the particle domain, and an element with enough of them
// within a radius of its centre erodes as a programmed deactivation.
#include "solver/particles/particle_sph_erosion.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/materials/mat_main.h"
#include "solver/particles/particle_internal.h"
#include "solver/report/echo_fields.h"
#include "solver/report/info.h"
#include "solver/store/database_access.h"
#include "solver/store/database_memory.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"

namespace pdomain {

namespace {

// Turns triggered smoothed particles into eroded solid elements. The init routine stores each
// command as a 20-word integer record and a 20-word real record and appends its part's elements to
// one shared list of (element, family) pairs. The step routine reads these records, so it does
// nothing until init has set the command count. On a step that is due it gathers the triggered
// particles of the command's sub-domain in a bucket grid, then counts those near each listed
// element that has not failed.
constexpr int32_t kSphDriven = 234;

int32_t commands() { return iglobal(w::e2s_sph_driven_commands); }

}  // namespace

// Relies on the particle range of the sub-domain, so it runs after init_particle_domain_2 in
// stage_particle_locations. The command count is zeroed first and set last, so a return without
// commands leaves the step routine idle.
void init_erosion_criterion_sph_driven() {
  namespace ef = korvane::echo_fields;
  iglobal(w::e2s_sph_driven_commands) = 0;
  const int32_t n = count(kSphDriven);
  if (n < 1) return;
  // Elements of each command's part, families 1 to 9 in index order.
  std::vector<int32_t> list;
  std::vector<int32_t> irec(20 * static_cast<size_t>(n), 0);
  std::vector<double> rrec(20 * static_cast<size_t>(n), 0.0);
  const auto isub = db_segment(ip_pdomain_isub);
  for (int32_t r = 1; r <= n; ++r) {
    const int32_t line = title_lines(kSphDriven, r) + 1;
    const int32_t uid = ival(kSphDriven, 2, r);
    const int32_t part = part_u2i(uid, 0);
    if (part < 1) stop_value(kSphDriven, r, line, 1, 1, uid);
    const auto rd = db_segment(ip_part_rdata);
    const int32_t sub = static_cast<int32_t>(rd(1000LL * (part - 1) + 132));
    if (sub == 0) stop_value(kSphDriven, r, line, 1, 330, uid);
    double D = rval(kSphDriven, 1, r), epsp = rval(kSphDriven, 2, r), dist = rval(kSphDriven, 3, r),
           xi = rval(kSphDriven, 4, r);
    int32_t interval = ival(kSphDriven, 3, r);
    if (xi == 0.0) xi = 1.0;
    if (interval == 0) interval = 5;
    // Must come before the zeros are replaced below: a zero trigger means "not used", and a
    // command with both unused could never erode anything.
    if (D == 0.0 && epsp == 0.0) stop(kSphDriven, r, line, 2, 331);
    if (dist == 0.0) stop(kSphDriven, r, line, 4, 332);
    if (D == 1.0) D = 0.99;
    // An unused trigger becomes 1e20, a threshold out of practical reach, so the step routine
    // needs no separate on/off flag.
    if (D == 0.0) D = 1e20;
    if (epsp == 0.0) epsp = 1e20;
    // Record layout, read later as it(b + 1) onwards: command id, calls skipped since the last
    // evaluation, interval, first and last pair in the shared list, first and last particle of the
    // sub-domain.
    int32_t* w = &irec[20 * static_cast<size_t>(r - 1)];
    w[0] = ival(kSphDriven, 1, r);
    w[1] = 0;
    w[2] = interval;
    // Pairs are numbered from 1. With 30 pairs already listed this command starts at 31; if its
    // part has no elements the last pair stays 30 and the element loop runs zero times.
    w[3] = static_cast<int32_t>(list.size() / 2) + 1;
    for (int32_t fam = 1; fam <= 9; ++fam) {
      const int32_t ne = iglobal(fam);
      if (ne < 1) continue;
      std::vector<int> marks(static_cast<size_t>(ne) + 1, 0);
      int id = uid;
      mark_elements_in_set(6, id, fam, marks.data(), 0);
      for (int32_t e = 1; e <= ne; ++e)
        if (marks[static_cast<size_t>(e - 1)] == 1) list.push_back(e), list.push_back(fam);
    }
    w[4] = static_cast<int32_t>(list.size() / 2);
    w[5] = isub(100LL * (sub - 1) + 5);
    w[6] = isub(100LL * (sub - 1) + 6);
    double* q = &rrec[20 * static_cast<size_t>(r - 1)];
    q[0] = D, q[1] = epsp, q[2] = dist, q[3] = xi;
    // Echo.
    if (r == 1) {
      korvane::write_iinfo("[ EROSION CRITERION SPH DRIVEN ]", 0, 32, 0);
      korvane::write_blank();
    }
    std::string title;
    int32_t has = 0;
    korvane::set_title(text(kSphDriven, 1, 80, r), title, has, 80);
    ef::echo_i("  COMMAND ID", w[0]);
    ef::echo_c("  TITLE", ef::trimmed(title));
    ef::echo_i("  Part ID", uid);
    ef::echo_i("  SPH ID", isub(100LL * (sub - 1) + 7));
    ef::echo_r("  D_trig", D);
    ef::echo_r("  epsp_trig", epsp);
    ef::echo_r("  dist_trig", dist);
    ef::echo_r("  xi_trig", xi);
    ef::echo_i("  Update interval", interval);
    korvane::write_blank();
  }
  db_expand_batch({{"ip_e2s_itrig", 0, 20LL * n, 'i'},
                   {"ip_e2s_rtrig", 0, 20LL * n, 'r'},
                   {"ip_e2s_elist", 0, static_cast<int64_t>(list.size()), 'i'}});
  auto it = db_segment(ip_e2s_itrig);
  auto rt = db_segment(ip_e2s_rtrig);
  auto el = db_segment(ip_e2s_elist);
  for (size_t k = 0; k < irec.size(); ++k) it(static_cast<int64_t>(k) + 1) = irec[k];
  for (size_t k = 0; k < rrec.size(); ++k) rt(static_cast<int64_t>(k) + 1) = rrec[k];
  for (size_t k = 0; k < list.size(); ++k) el(static_cast<int64_t>(k) + 1) = list[k];
  iglobal(w::e2s_sph_driven_commands) = n;
}

void erosion_criterion_sph_driven() {
  const int32_t n = commands();
  if (n < 1 || iglobal(w::pdomain_present) != 1) return;
  const auto id = db_segment(ip_pdomain_idata);
  const auto rd = db_segment(ip_pdomain_rdata);
  // Smoothed particles come last in the numbering, so nb, the count of the three groups before
  // them, turns a particle number into a smoothed index.
  const int32_t ns = id(4), nb = id(1) + id(2) + id(3);
  if (ns < 1) return;
  // Bucket grid over the domain box, about one bucket per particle.
  const double x0[3] = {rd(1), rd(2), rd(3)};
  const double L[3] = {static_cast<double>(rd(4)) - rd(1), static_cast<double>(rd(5)) - rd(2),
                       static_cast<double>(rd(6)) - rd(3)};
  // Volume per particle; its cube root is the target bucket edge. A 2 x 1 x 1 box with 16
  // particles gives 0.125, edge 0.5 and 4 x 2 x 2 buckets.
  const float vol = static_cast<float>(L[0] * L[1] * L[2]) / static_cast<float>(ns);
  const float d = static_cast<float>(std::cbrt(static_cast<double>(vol)));
  int64_t k[3];
  for (int a = 0; a < 3; ++a) k[a] = d > 0.0f ? std::max<int64_t>(1, static_cast<int64_t>(std::floor(L[a] / d))) : 1;
  // Raising a thin axis to one bucket can push the product far above ns. A 100 x 100 x 0.01 box
  // with 100 particles starts at 100 x 100 x 1 and is cut to 10 x 10 x 1.
  while (k[0] * k[1] * k[2] > ns && (k[0] > 1 || k[1] > 1 || k[2] > 1))
    for (int a = 0; a < 3; ++a) k[a] = std::max<int64_t>(1, k[a] - 1);
  float hw[3];
  for (int a = 0; a < 3; ++a) hw[a] = static_cast<float>(L[a] / static_cast<double>(k[a]));
  // Bucket index from 1 along one axis. Clamping puts a particle outside the box into an edge
  // bucket, which keeps the index into ptr in range.
  auto axis = [&](int a, double c) {
    const int64_t i = hw[a] > 0.0f ? static_cast<int64_t>(std::floor((c - x0[a]) / hw[a])) + 1 : 1;
    return std::min<int64_t>(k[a], std::max<int64_t>(1, i));
  };
  const int64_t buckets = k[0] * k[1] * k[2];
  auto it = db_segment(ip_e2s_itrig);
  const auto rt = db_segment(ip_e2s_rtrig);
  const auto el = db_segment(ip_e2s_elist);
  const auto coord = db_segment(ip_pdomain_coord);
  const auto hist = db_segment(ip_pdomain_hist);
  // Work storage of the evaluation (kept between calls, sized once).
  static std::vector<int32_t> ptr, plist;
  static std::vector<int64_t> bucket_of;
  for (int32_t c = 1; c <= n; ++c) {
    const int64_t b = 20LL * (c - 1);
    // With interval 5 the counter passes 0 to 3 on four skipped calls and the fifth evaluates; an
    // interval of 1 evaluates on every call.
    if (it(b + 2) + 1 < it(b + 3)) {
      ++it(b + 2);
      continue;
    }
    it(b + 2) = 0;
    const float D = static_cast<float>(rt(b + 1)), epsp = static_cast<float>(rt(b + 2)),
                dist = static_cast<float>(rt(b + 3)), xi = static_cast<float>(rt(b + 4));
    const int32_t p0 = it(b + 6), p1 = it(b + 7);
    // Triggered particles, counting-sorted by bucket.
    ptr.assign(static_cast<size_t>(buckets) + 2, 0);
    bucket_of.assign(static_cast<size_t>(std::max(p1 - p0 + 1, 0)), -1);
    int32_t triggered = 0;
    for (int32_t p = p0; p <= p1; ++p) {
      const int64_t j = p - nb;
      if (j < 1 || j > ns) continue;
      // The history is stored value by value in blocks of ns, so the offset uses the smoothed
      // index j and not the particle number p.
      const float damage = hist(2LL * ns + j), plastic = hist(j);
      if (!(damage >= D || plastic > epsp)) continue;
      // Buckets are numbered with x fastest: in a 4 x 2 x 2 grid, bucket (3, 2, 1) is 3 + 4 + 0 =
      // 7.
      const int64_t q = axis(0, coord(4LL * (p - 1) + 1)) + (axis(1, coord(4LL * (p - 1) + 2)) - 1) * k[0] +
                        (axis(2, coord(4LL * (p - 1) + 3)) - 1) * k[0] * k[1];
      bucket_of[static_cast<size_t>(p - p0)] = q;
      ++ptr[static_cast<size_t>(q)];
      ++triggered;
    }
    if (triggered == 0) continue;
    // The running sum makes ptr[q] the end of bucket q. Counts 2, 0, 1 become 2, 2, 3.
    for (int64_t q = 1; q <= buckets; ++q) ptr[static_cast<size_t>(q)] += ptr[static_cast<size_t>(q - 1)];
    // End marker for the last bucket, which is read as ptr[last + 1] in the search below.
    ptr[static_cast<size_t>(buckets) + 1] = ptr[static_cast<size_t>(buckets)];
    plist.assign(static_cast<size_t>(triggered), 0);
    for (int32_t p = p0; p <= p1; ++p) {
      const int64_t q = bucket_of[static_cast<size_t>(p - p0)];
      if (q < 0) continue;
      // Filling backwards lowers ptr[q] from the bucket's end to its start: 2, 2, 3 becomes 0, 2,
      // 2, with the marker still 3.
      plist[static_cast<size_t>(--ptr[static_cast<size_t>(q)])] = p;
    }
    // Bucket q now holds the list positions ptr[q] .. ptr[q + 1] - 1.
    for (int32_t e = it(b + 4); e <= it(b + 5); ++e) {
      const int32_t elem = el(2LL * e - 1), fam = el(2LL * e);
      // Also passes over elements that an earlier command eroded in this same call.
      if (element_fail(elem, fam) == 1) continue;
      double cc[3];
      element_center(elem, fam, cc);
      int64_t lo[3], hi[3];
      bool empty = false;
      for (int a = 0; a < 3; ++a) {
        // The search covers the buckets touched by a cube of half-width dist around the centre. If
        // the cube misses the grid on an axis, hi falls below lo and the element is skipped.
        lo[a] = std::max<int64_t>(1, hw[a] > 0.0f ? static_cast<int64_t>(std::floor((cc[a] - dist - x0[a]) / hw[a])) + 1 : 1);
        hi[a] = std::min<int64_t>(k[a], hw[a] > 0.0f ? static_cast<int64_t>(std::floor((cc[a] + dist - x0[a]) / hw[a])) + 1 : 1);
        empty = empty || hi[a] < lo[a];
      }
      if (empty) continue;
      float counted = 0.0f;
      bool eroded = false;
      for (int64_t iz = lo[2]; iz <= hi[2] && !eroded; ++iz)
        for (int64_t iy = lo[1]; iy <= hi[1] && !eroded; ++iy) {
          if (element_fail(elem, fam) == 1) {
            eroded = true;
            break;
          }
          const int64_t first = lo[0] + (iy - 1) * k[0] + (iz - 1) * k[0] * k[1];
          const int64_t last = hi[0] + (iy - 1) * k[0] + (iz - 1) * k[0] * k[1];
          // Buckets that are neighbours in x lie one after another in plist, so a single run from
          // the start of first to the end of last covers the whole row.
          for (int32_t m = ptr[static_cast<size_t>(first)]; m < ptr[static_cast<size_t>(last) + 1] && !eroded; ++m) {
            const int32_t p = plist[static_cast<size_t>(m)];
            const double dx = coord(4LL * (p - 1) + 1) - cc[0], dy = coord(4LL * (p - 1) + 2) - cc[1],
                         dz = coord(4LL * (p - 1) + 3) - cc[2];
            // The buckets reach beyond the sphere, so the true distance decides; a particle
            // exactly at dist counts.
            if (static_cast<double>(dist) >= std::sqrt(dx * dx + dy * dy + dz * dz)) counted += 1.0f;
            // Tested after each particle so the search stops as soon as enough are found. A
            // fractional xi rounds up in effect: 2.5 needs three particles.
            if (counted >= xi) {
              erode_element(elem, fam, 6);
              eroded = true;
            }
          }
        }
    }
  }
}

}  // namespace pdomain
