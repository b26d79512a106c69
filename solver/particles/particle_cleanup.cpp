// *PARTICLE_DOMAIN_CLEANUP: at its time (and every period after it when
// repeating) a record removes the particles of one sub-domain that lie
// inside a geometry. The records are echoed at set-up.
#include <cmath>
#include <string>

#include "solver/geometry/primitive.h"
#include "solver/particles/particle_cleanup.h"
#include "solver/particles/particle_internal.h"
#include "solver/report/echo_fields.h"
#include "solver/report/info.h"
#include "solver/store/database_access.h"

namespace pdomain {

void init_particle_domain_cleanup() {
  namespace ef = korvane::echo_fields;
  const int32_t C = iglobal(w::pdomain_cleanup_records);
  if (C < 1) return;
  for (int32_t c = 1; c <= C; ++c) {
    // Geometry ID 0 asks for the cluster clean-up of smoothed particles.
    if (ival(kCleanup, 2, c) == 0) refuse(kCleanup, c, title_lines(kCleanup, c), 3, "the cluster clean-up of smoothed particles (Geometry ID 0)");
    if (ival(kCleanup, 2, c) != 0) {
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

void particle_cleanup() {
  const int32_t C = iglobal(w::pdomain_cleanup_records);
  if (C < 1) return;
  auto iclean = db_segment(ip_pdomain_iclean);
  auto sclean = db_segment(ip_pdomain_sclean);
  if (iclean.count < 10LL * C || sclean.count < 10LL * C) return;
  const double t = rglobal(w::time);
  const auto isub = db_segment(ip_pdomain_isub);
  const auto coord = db_segment(ip_pdomain_coord);
  auto leak = db_segment(ip_pdomain_leak);
  const int32_t subs = iglobal(w::pdomain_subdomains);
  for (int32_t c = 1; c <= C; ++c) {
    const int64_t b = 10LL * (c - 1);
    const double next = sclean(b + 1);
    if (!(next >= 0.0 && t > next)) continue;
    // The next time is stored before the removal.
    sclean(b + 1) = iclean(b + 3) == 1 ? static_cast<float>(next + sclean(b + 2)) : -1.0f;
    int gid = iclean(b + 2), kind = 0;
    double d[16] = {};
    get_geo_data(gid, kind, d, 0);
    if (kind == 0) continue;
    for (int32_t s = 1; s <= subs && 100LL * s <= isub.count; ++s) {
      if (isub(100LL * (s - 1) + 7) != iclean(b + 1)) continue;
      const int32_t first = isub(100LL * (s - 1) + 5), last = isub(100LL * (s - 1) + 6);
      for (int32_t p = first; p <= last && p <= leak.count && 4LL * p <= coord.count; ++p) {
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
