// Detonation points and times: every explosive particle takes the time at
// which a detonation front started at a point (or inside a geometry) first
// reaches it, running from particle to particle at the detonation speed;
// a record whose time is a function starts its group during the run.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/geometry/primitive.h"
#include "solver/particles/particle_domain.h"
#include "solver/particles/particle_internal.h"
#include "solver/report/echo_fields.h"
#include "solver/report/info.h"
#include "solver/store/database_access.h"
#include "solver/util/curve.h"

namespace pdomain {

namespace {

// Neighbour grid over the non-removed particles first..last.
struct DetGrid {
  // Lower corner, cell widths and cell counts per axis; cells are numbered from 0 with x running
  // fastest.
  double lo[3] = {}, d[3] = {1, 1, 1};
  int64_t n[3] = {1, 1, 1};
  std::vector<int64_t> start;  // cell c holds list[start[c] .. start[c + 1])
  std::vector<int32_t> list;
  int64_t cell(const double* x) const {
    // With n = {4, 3, 2}, cell (1, 2, 1) has the number 1 + 4·2 + 12·1 = 21.
    int64_t i[3];
    // The clamp sends a point outside the box to the nearest border cell, so the result can index
    // start directly.
    for (int a = 0; a < 3; ++a) i[a] = std::clamp<int64_t>(static_cast<int64_t>((x[a] - lo[a]) / d[a]), 0, n[a] - 1);
    return i[0] + n[0] * i[1] + n[0] * n[1] * i[2];
  }
  void index(const double* x, int64_t* i) const {
    for (int a = 0; a < 3; ++a) i[a] = std::clamp<int64_t>(static_cast<int64_t>((x[a] - lo[a]) / d[a]), 0, n[a] - 1);
  }
};

// Particles count from 1 and own four entries each in coord, of which the first three are read:
// particle 3 reads entries 9, 10 and 11.
void position(const db_view<float>& coord, int32_t p, double* x) {
  for (int a = 0; a < 3; ++a) x[a] = coord(4LL * (p - 1) + 1 + a);
}

// Sizes the box round the particles, chooses the cell counts, then fills the cells by a counting
// sort. The test on leak has to be the same in all the passes over the particles, or the counts
// and the filled list would disagree.
DetGrid build_grid(int32_t first, int32_t last, double ell) {
  DetGrid g;
  const auto coord = db_segment(ip_pdomain_coord);
  const auto leak = db_segment(ip_pdomain_leak);
  double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
  for (int32_t p = first; p <= last; ++p) {
    if (leak(p) == 1) continue;
    double x[3];
    position(coord, p, x);
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], x[a]), hi[a] = std::max(hi[a], x[a]);
  }
  // With no particle left the bounds keep their start values, lo above hi; they collapse to the
  // origin so that the extents stay finite.
  if (lo[0] > hi[0]) for (int a = 0; a < 3; ++a) lo[a] = hi[a] = 0.0;
  // The margin also gives a flat cloud some thickness in its flat direction; the floor of 1e-30
  // below covers particles that all share one position.
  const double m = 0.001 * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  double L[3];
  for (int a = 0; a < 3; ++a) lo[a] -= m, hi[a] += m, L[a] = std::max(hi[a] - lo[a], 1e-30);
  const int64_t np = std::max<int64_t>(last - first + 1, 1);
  const double s = std::max(std::cbrt(L[0] * L[1] * L[2] / static_cast<double>(np)), ell);
  for (int a = 0; a < 3; ++a) g.n[a] = static_cast<int64_t>(L[a] / s) + 1;
  // Thins the grid until it has no more cells than particles, cutting together all axes that tie
  // for the largest count. With np = 50, {5, 5, 3} makes 75 cells and becomes {4, 4, 3} with 48,
  // where the loop ends.
  while (g.n[0] * g.n[1] * g.n[2] > np && g.n[0] * g.n[1] * g.n[2] > 1) {
    const int64_t top = std::max({g.n[0], g.n[1], g.n[2]});
    for (int a = 0; a < 3; ++a)
      if (g.n[a] == top) g.n[a] = std::max<int64_t>(g.n[a] - 1, 1);
  }
  for (int a = 0; a < 3; ++a) g.lo[a] = lo[a], g.d[a] = L[a] / g.n[a];
  const int64_t cells = g.n[0] * g.n[1] * g.n[2];
  g.start.assign(static_cast<size_t>(cells) + 1, 0);
  for (int32_t p = first; p <= last; ++p) {
    if (leak(p) == 1) continue;
    double x[3];
    position(coord, p, x);
    // Counts are stored one place up, so that the running sum turns them into start offsets: cells
    // holding 2, 0 and 3 particles give start = 0, 2, 2, 5.
    ++g.start[static_cast<size_t>(g.cell(x)) + 1];
  }
  for (int64_t c = 0; c < cells; ++c) g.start[static_cast<size_t>(c) + 1] += g.start[static_cast<size_t>(c)];
  g.list.assign(static_cast<size_t>(g.start[static_cast<size_t>(cells)]), 0);
  std::vector<int64_t> end(g.start.begin() + 1, g.start.end());
  for (int32_t p = first; p <= last; ++p) {
    if (leak(p) == 1) continue;
    double x[3];
    position(coord, p, x);
    // Each cell is filled from its end downwards, on a copy of the offsets, so start stays intact
    // and the particles of a cell come out in descending order.
    g.list[static_cast<size_t>(--end[static_cast<size_t>(g.cell(x))])] = p;
  }
  return g;
}

// Calls body(j) for every particle of the 27 cells around the cell of x.
template <class Body>
void neighbours(const DetGrid& g, const double* x, Body body) {
  // The ranges are cut at the grid border, so no cell is visited twice. The cell of x is among
  // them, so a listed particle at x meets itself and body has to cope with distance zero.
  int64_t i[3];
  g.index(x, i);
  for (int64_t k = std::max<int64_t>(i[2] - 1, 0); k <= std::min(i[2] + 1, g.n[2] - 1); ++k)
    for (int64_t j = std::max<int64_t>(i[1] - 1, 0); j <= std::min(i[1] + 1, g.n[1] - 1); ++j)
      for (int64_t c = std::max<int64_t>(i[0] - 1, 0); c <= std::min(i[0] + 1, g.n[0] - 1); ++c) {
        const int64_t cell = c + g.n[0] * j + g.n[0] * g.n[1] * k;
        for (int64_t q = g.start[static_cast<size_t>(cell)]; q < g.start[static_cast<size_t>(cell) + 1]; ++q)
          body(g.list[static_cast<size_t>(q)], cell);
      }
}

// A speed of zero or more is a constant; a negative one names a load curve read at the run
// distance, so -12 reads curve 12. The callers bound the result below by 1e-6 before they divide
// by it.
double speed_at(float vdet, double run) {
  if (vdet >= 0.0f) return vdet;
  double v = 0.0;
  load_curve(static_cast<int>(std::lround(std::fabs(vdet))), run, v);
  return v;
}

}  // namespace

// Handles the records in order: each one seeds particles near its point or inside its geometry,
// then spreads the front in passes until it stops growing. time_a and time_b are set only at the
// end, so an empty range or a deck without records leaves them as the caller had them.
void init_particle_domain_det_time(int32_t first, int32_t last, double& time_a, double& time_b) {
  if (last < first) return;
  auto tdet = db_segment(ip_pdomain_tdet);
  const auto vdet = db_segment(ip_pdomain_vdet);
  const int32_t records = count(kDetonation);
  if (records == 0) {
    for (int32_t p = first; p <= last; ++p)
      if (vdet(p) == 0.0f) tdet(p) = -1.0f;
    return;
  }
  const auto coord = db_segment(ip_pdomain_coord);
  const auto leak = db_segment(ip_pdomain_leak);
  const auto rad = db_segment(ip_pdomain_rad);
  const auto type = db_segment(ip_pdomain_type);
  auto fdet = db_segment(ip_pdomain_fdet);
  auto xdet = db_segment(ip_pdomain_xdet);
  int32_t nlive = 0;
  for (int32_t p = first; p <= last; ++p) nlive += leak(p) == 0 ? 1 : 0;
  // The reach of a front step is eight radii of the first particle, whose radius stands for the
  // whole range.
  const double ell = 8.0 * rad(first);
  const DetGrid grid = build_grid(first, last, ell);
  const size_t n = static_cast<size_t>(last - first + 1);
  // For each particle: the shortest path the front ran to it, and the unit direction in which the
  // front arrived.
  std::vector<double> run(n, 1e10), dir(3 * n, 0.0);
  // 0 is not reached, k is reached by record k, and -1 is reached in the current pass and not yet
  // allowed to pass the front on.
  std::vector<int32_t> source(n, 0);
  // The flag reads inversely: 1 means the current record has reached nothing in the cell, 0 means
  // it is worth searching.
  std::vector<char> cell_active(grid.start.size(), 1);
  // 1e20 marks a particle without a time; the claim below tests against 1e19 to leave room for
  // float rounding.
  for (int32_t p = first; p <= last; ++p) tdet(p) = 1e20f;
  const std::string section = "[ PARTICLE DETONATION ]";
  korvane::write_iinfo(section, 0, static_cast<int32_t>(section.size()), 0);
  korvane::write_blank();
  namespace ef = korvane::echo_fields;
  double tdmin = 1e10;
  for (int32_t k = 1; k <= records; ++k) {
    std::fill(cell_active.begin(), cell_active.end(), 1);
    std::string title;
    int32_t titled = 0;
    korvane::set_title(text(kDetonation, 1, 80, k), title, titled, 80);
    // A title takes a line of its own, which moves the line number given in the error messages by
    // one.
    const int32_t line = titled ? 3 : 2;
    const int32_t gid = ival(kDetonation, 4, k), sub_id = ival(kDetonation, 5, k), flag = ival(kDetonation, 3, k);
    double X[3] = {rval(kDetonation, 1, k), rval(kDetonation, 2, k), rval(kDetonation, 3, k)};
    double td = rval(kDetonation, 4, k), R = rval(kDetonation, 5, k);
    int32_t fx[3] = {}, ft = 0;
    const int32_t td_ref = fval(kDetonation, 4, k);
    if (td_ref != 0) {
      ft = curve_u2i(td_ref, 0);
      if (gid != 0) stop(kDetonation, k, line, 4, 309);
      if (ft < 1) stop_value(kDetonation, k, line, 4, 143, td_ref);
      // A start time given by a function counts as 0 here, also in the minimum tdmin below.
      td = 0.0;
    }
    for (int a = 0; a < 3; ++a) {
      const int32_t ref = fval(kDetonation, 1 + a, k);
      if (ref < 1) continue;
      if (gid != 0) stop(kDetonation, k, line, 1 + a, 309);
      fx[a] = curve_u2i(ref, 0);
      if (fx[a] < 1) stop_value(kDetonation, k, line, 1 + a, 143, ref);
    }
    int gkind = 0;
    double geo[16] = {};
    if (gid != 0) {
      int g = gid;
      get_geo_data(g, gkind, geo, 0);
      if (g == -1 || gkind == 0) stop_value(kDetonation, k, line, 7, 5, gid);
    }
    tdmin = std::min(tdmin, td);
    // A radius of zero means practically no limit.
    if (R == 0.0) R = 1e10;
    const int32_t transform = ival(kDetonation, 2, k);
    if (transform != 0) {
      keyword::include_transform_coordinate(X, transform);
      keyword::include_transform_radius(R, transform);
    }
    ef::echo_c("  TITLE", ef::trimmed(title));
    ef::echo_i("  Point ID", ival(kDetonation, 1, k));
    const char* names[3] = {"xd", "yd", "zd"};
    for (int a = 0; a < 3; ++a) {
      if (fx[a] != 0) ef::echo_i(std::string("  ") + names[a] + " - function ID", fval(kDetonation, 1 + a, k));
      else ef::echo_r(std::string("  ") + names[a], X[a]);
    }
    if (ft != 0) ef::echo_i("  td - function ID", td_ref);
    else ef::echo_r("  td", td);
    ef::echo_r("  R", R);
    ef::echo_i("  Geometry ID", gid);
    ef::echo_i("  Sub-domain ID", sub_id);
    korvane::write_blank();
    auto member = [&](int32_t p) { return sub_id == 0 || type(p) == sub_id; };
    // Function claim.
    for (int32_t p = first; p <= last; ++p) {
      // Only particles without a time can be claimed, and a slot is filled only while it is 0, so
      // the first record to claim a particle keeps it.
      if (!member(p) || !(tdet(p) > 1e19f)) continue;
      for (int a = 0; a < 3; ++a)
        if (xdet(3LL * (p - 1) + 1 + a) == 0) xdet(3LL * (p - 1) + 1 + a) = fx[a];
      if (fdet(p) == 0) fdet(p) = ft;
    }
    // A record timed by a function stops at the claim: init_particle_domain_det_time_2 later finds
    // its particles by the number left in fdet.
    if (ft != 0) continue;
    // Makes p a source of record k and drops its function claims, as it now has a time. At the
    // point itself the direction stays zero, which the front passes turn into the lowest cosine,
    // 0.5.
    auto seed = [&](int32_t p, double d, double t) {
      const size_t i = static_cast<size_t>(p - first);
      for (int a = 0; a < 3; ++a) xdet(3LL * (p - 1) + 1 + a) = 0;
      fdet(p) = 0;
      source[i] = k;
      double x[3];
      position(coord, p, x);
      double e[3] = {x[0] - X[0], x[1] - X[1], x[2] - X[2]};
      const double len = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
      for (int a = 0; a < 3; ++a) dir[3 * i + a] = len > 0.0 ? e[a] / len : 0.0;
      run[i] = std::min(run[i], d);
      tdet(p) = static_cast<float>(t);
      cell_active[static_cast<size_t>(grid.cell(x))] = 0;
    };
    if (gid != 0) {
      bool any = false;
      for (int32_t p = first; p <= last; ++p) {
        if (leak(p) != 0 || !member(p)) continue;
        double x[3];
        position(coord, p, x);
        int inside = 0;
        geometry_inside(x, geo, gkind, inside, 0.0);
        if (inside == 0) continue;
        any = true;
        run[static_cast<size_t>(p - first)] = 0.0;
        seed(p, 0.0, td);
      }
      if (!any) stop_value(kDetonation, k, line, 7, 265, gid);
    } else {
      double g = 1.0;
      bool any_candidate = false;
      for (int32_t p = first; p <= last; ++p) any_candidate = any_candidate || (leak(p) == 0 && member(p));
      // Without a live member no round could seed anything and the loop below would not end, so
      // this case is caught first.
      if (!any_candidate) stop_value(kDetonation, k, line, 8, 967, sub_id);
      for (bool initiated = false; !initiated;) {
        double dmin = 1e20;
        for (int32_t p = first; p <= last; ++p) {
          if (leak(p) != 0 || !member(p)) continue;
          double x[3];
          position(coord, p, x);
          const double d = std::sqrt((x[0] - X[0]) * (x[0] - X[0]) + (x[1] - X[1]) * (x[1] - X[1]) + (x[2] - X[2]) * (x[2] - X[2]));
          dmin = std::min(dmin, d);
          // With flag 1 the whole sphere of radius R is timed by straight distance from the point;
          // otherwise only the near particles are, and the passes do the rest.
          if (d <= g * ell || (flag == 1 && d <= R)) {
            const double v = speed_at(vdet(p), d);
            // An earlier time from another record wins: d = 3, speed 6 and td = 0.5 give 1.0, but
            // a particle already at 0.8 keeps 0.8.
            seed(p, d, std::min(static_cast<double>(tdet(p)), d / std::max(v, 1e-6) + td));
            initiated = true;
          }
        }
        // Nothing was in reach, so the radius grows to just beyond the nearest particle and the
        // next round must seed it: ell = 0.8 and dmin = 2.0 give g = 2.500025, a radius of
        // 2.00002.
        if (!initiated) g = 1.00001 * dmin / ell;
      }
    }
    // Front passes.
    int32_t previous = -1;
    // Particles reached in a pass become sources only after it, so the front advances by one layer
    // per pass, whatever the particle numbering.
    for (;;) {
      for (int32_t m = first; m <= last; ++m) {
        const size_t im = static_cast<size_t>(m - first);
        if (leak(m) != 0 || !member(m) || source[im] == k) continue;
        double xm[3];
        position(coord, m, xm);
        const double dp = std::sqrt((xm[0] - X[0]) * (xm[0] - X[0]) + (xm[1] - X[1]) * (xm[1] - X[1]) + (xm[2] - X[2]) * (xm[2] - X[2]));
        // R limits the front of a point; a front from a geometry runs on without this limit.
        if (gid == 0 && dp > R) continue;
        neighbours(grid, xm, [&](int32_t j, int64_t cell) {
          const size_t ij = static_cast<size_t>(j - first);
          if (cell_active[static_cast<size_t>(cell)] == 1 || source[ij] != k) return;
          double xj[3];
          position(coord, j, xj);
          double e[3] = {xm[0] - xj[0], xm[1] - xj[1], xm[2] - xj[2]};
          const double d = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
          // Coincident particles are left out, since the direction between them would divide by
          // zero.
          if (!(d < ell) || d == 0.0) return;
          for (double& c : e) c /= d;
          // Cosine between the step and the front's direction at j, held in 0.5 to 1, so an
          // oblique step counts as at most twice its length. With d = 1 and c = 0.8 the path grows
          // by 1.25, and at speed 5 the time by 0.25.
          const double c = std::min(std::max(e[0] * dir[3 * ij] + e[1] * dir[3 * ij + 1] + e[2] * dir[3 * ij + 2], 0.5), 1.0);
          run[im] = std::min(run[im], d / c + run[ij]);
          const double v = speed_at(vdet(m), run[im]);
          const double t = d / (std::max(v, 1e-6) * c) + tdet(j);
          // The earliest arrival wins and brings its direction along, which the next layer uses
          // for its own cosine.
          if (tdet(m) > t) {
            tdet(m) = static_cast<float>(t);
            for (int a = 0; a < 3; ++a) dir[3 * im + a] = e[a];
          }
          for (int a = 0; a < 3; ++a) xdet(3LL * (m - 1) + 1 + a) = 0;
          fdet(m) = 0;
          // Only a source nearer than half the reach makes m a source in turn. If m had no source
          // before and sees only farther ones, the time just written is reset after the pass and m
          // is tried again.
          if (d < 0.5 * ell) source[im] = -1;
          cell_active[static_cast<size_t>(grid.cell(xm))] = 0;
        });
      }
      int32_t reached = 0;
      for (int32_t p = first; p <= last; ++p) {
        const size_t i = static_cast<size_t>(p - first);
        // The reset has to look at 0 before -1 is promoted; particles reached by earlier records
        // hold another number and keep their times.
        if (source[i] == 0) tdet(p) = 1e20f;
        if (source[i] == -1) source[i] = k;
        if (source[i] == k) ++reached;
      }
      // nlive counts the live particles of all sub-domains, so a record limited to one usually
      // ends by a pass that reaches nothing new.
      if (reached == previous || reached >= nlive) break;
      previous = reached;
    }
  }
  // Comes after the records because they give times to particles whatever their vdet; -1 then
  // marks those of zero speed.
  for (int32_t p = first; p <= last; ++p)
    if (vdet(p) == 0.0f) tdet(p) = -1.0f;
  double tmax = 0.0;
  for (int32_t p = first; p <= last; ++p)
    if (leak(p) == 0) tmax = std::max(tmax, static_cast<double>(tdet(p)));
  // One burn duration after the last detonation, and time_b two more: tdmin = 1 and tmax = 4 give
  // 7 and 13.
  time_a = 2.0 * tmax - tdmin;
  time_b = time_a + 2.0 * (tmax - tdmin);
}

// Restarts the front of one function group at the current time, from the group's particle with the
// earliest time so far. Here steps count at plain distance, without directions or cosine, and the
// reach is seven radii.
void init_particle_domain_det_time_2(int32_t group, int32_t first, int32_t last) {
  if (last < first) return;
  auto tdet = db_segment(ip_pdomain_tdet);
  const auto vdet = db_segment(ip_pdomain_vdet);
  const auto coord = db_segment(ip_pdomain_coord);
  const auto leak = db_segment(ip_pdomain_leak);
  const auto rad = db_segment(ip_pdomain_rad);
  auto fdet = db_segment(ip_pdomain_fdet);
  const double ell = 7.0 * rad(first), now = rglobal(w::time);
  const DetGrid grid = build_grid(first, last, ell);
  const size_t n = static_cast<size_t>(last - first + 1);
  std::vector<double> run(n, 1e10);
  std::vector<int32_t> reached(n, 0);
  auto in_group = [&](int32_t p) { return leak(p) == 0 && fdet(p) == group; };
  int32_t src = 0;
  // The strict comparison leaves the lowest particle number as the source when times are equal.
  for (int32_t p = first; p <= last; ++p)
    if (in_group(p) && tdet(p) < 1e20f && (src == 0 || tdet(p) < tdet(src))) src = p;
  // A group whose function fired without a point of its own has no source:
  // nothing detonates (its particles are left without detonation time).
  if (src != 0) {
    double X[3];
    position(coord, src, X);
    // The old times may be wiped only now, as the choice of the source has read them.
    for (int32_t p = first; p <= last; ++p)
      if (in_group(p)) tdet(p) = 1e20f;
    auto speed = [&](int32_t p) { return std::max(static_cast<double>(vdet(p)), 1e-6); };
    double g = 1.0;
    for (bool initiated = false; !initiated;) {
      double dmin = 1e20;
      for (int32_t p = first; p <= last; ++p) {
        if (!in_group(p)) continue;
        double x[3];
        position(coord, p, x);
        const double d = std::sqrt((x[0] - X[0]) * (x[0] - X[0]) + (x[1] - X[1]) * (x[1] - X[1]) + (x[2] - X[2]) * (x[2] - X[2]));
        dmin = std::min(dmin, d);
        // The source belongs to the group and lies at distance zero, so the first round already
        // seeds at least that particle.
        if (d <= g * ell) {
          reached[static_cast<size_t>(p - first)] = 1;
          run[static_cast<size_t>(p - first)] = std::min(run[static_cast<size_t>(p - first)], d);
          tdet(p) = static_cast<float>(d / speed(p) + now);
          initiated = true;
        }
      }
      if (!initiated) g = 1.00001 * dmin / ell;
    }
    int32_t previous = -1;
    for (;;) {
      for (int32_t m = first; m <= last; ++m) {
        const size_t im = static_cast<size_t>(m - first);
        if (!in_group(m) || reached[im] == 1) continue;
        double xm[3];
        position(coord, m, xm);
        // The earliest time and the nearest distance are gathered separately and may come from
        // different neighbours.
        double tm = 1e30, dm = 1e30;
        neighbours(grid, xm, [&](int32_t j, int64_t) {
          const size_t ij = static_cast<size_t>(j - first);
          if (reached[ij] != 1) return;
          double xj[3];
          position(coord, j, xj);
          const double d2 = (xm[0] - xj[0]) * (xm[0] - xj[0]) + (xm[1] - xj[1]) * (xm[1] - xj[1]) + (xm[2] - xj[2]) * (xm[2] - xj[2]);
          if (!(d2 < ell * ell)) return;
          const double d = std::sqrt(d2);
          run[im] = std::min(run[im], run[ij] + d);
          tm = std::min(tm, d / speed(m) + tdet(j));
          dm = std::min(dm, d);
        });
        // Nothing is written to tdet unless a source lies within half the reach. With ell = 7 and
        // speed 2, a source at distance 3 with time 10 admits m, while one at distance 5 with time
        // 8 sets its time, 10.5.
        if (dm < 0.5 * ell) {
          reached[im] = -1;
          tdet(m) = static_cast<float>(tm);
        }
      }
      int32_t count_reached = 0;
      for (size_t i = 0; i < n; ++i) {
        // Promotion waits until the pass is over, so that new particles did not feed others within
        // it; a pass that adds none ends the loop.
        if (reached[i] == -1) reached[i] = 1;
        count_reached += reached[i] == 1 ? 1 : 0;
      }
      if (count_reached == previous) break;
      previous = count_reached;
    }
  }
  for (int32_t p = first; p <= last; ++p) {
    if (fdet(p) != group) continue;
    // Releases the claim, also for removed particles, so a later call for this group finds none of
    // them. It has to follow the passes, which recognise the group by fdet.
    fdet(p) = 0;
    if (leak(p) == 0 && reached[static_cast<size_t>(p - first)] != 1) tdet(p) = 1e20f;
  }
}

}  // namespace pdomain
