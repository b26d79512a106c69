// *PARTICLE_PRESCRIBE_STATE: at fixed intervals the gas particles inside a
// geometry take the state behind an air shock whose pressure follows a
// curve: their temperature is scaled to the shock temperature, particles
// are cloned into free slots or removed until the particle pressure meets
// the curve, and every particle of the region is moved to a random point
// of it with the flow speed behind the shock along the given direction.
// What the prescription adds to or takes from the particles enters the
// energy balance as flux across the domain boundary.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/geometry/primitive.h"
#include "solver/particles/particle_internal.h"
#include "solver/particles/particle_prescribe.h"
#include "solver/particles/particle_step.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database_access.h"
#include "solver/store/database_memory.h"
#include "solver/util/curve.h"

namespace pdomain {

namespace {

// Record words (1-based) of one instance.
constexpr int kRecord = 100;
// Integers: 1 line-1 value, 2 curve, 11 geometry type, 12 firings so far.
// Reals: 1 countdown, 2 interval, 3 end time, 4 pmax, 5-7 direction,
// 8-23 geometry data, 24-26 / 27-29 region box, 32 gamma.

}  // namespace

void init_particle_domain_prescribe() {
  const int32_t n = count(kPrescribe);
  iglobal(w::prescribe_state_records) = 0;
  if (n == 0 || iglobal(w::pdomain_present) != 1) return;
  if (db_segment(ip_pdomain_ipresc).count < int64_t{kRecord} * n) {
    std::vector<db_expansion> g = {{"ip_pdomain_ipresc", 0, int64_t{kRecord} * n - db_segment(ip_pdomain_ipresc).count, 'i'},
                                   {"ip_pdomain_rpresc", 0, int64_t{kRecord} * n - db_segment(ip_pdomain_rpresc).count, 'r'}};
    db_expand_batch(g);
  }
  auto ip = db_segment(ip_pdomain_ipresc);
  auto rp = db_segment(ip_pdomain_rpresc);
  const auto rd = db_segment(ip_pdomain_rdata);
  // The gas slots no sub-domain filled (the room for clones) are empty.
  {
    auto leak = db_segment(ip_pdomain_leak);
    auto mass = db_segment(ip_pdomain_mass);
    auto eint = db_segment(ip_pdomain_eint);
    for (int32_t p = 1; p <= block(1) && p <= leak.count; ++p)
      if (leak(p) == 0 && mass(p) == 0.0f) leak(p) = 1, eint(p) = -1.0f;
  }
  const auto xi = db_segment(ip_pdomain_xi);
  // The ratio of specific heats of the gas particles (xi = (5/3 - g) / (g - 1)).
  const double x1 = xi.count >= 1 ? xi(1) : 2.0 / 3.0;
  const double gamma = (5.0 / 3.0 + x1) / (1.0 + x1);
  namespace ef = korvane::echo_fields;
  const std::string section = "[ PARTICLE PRESCRIBED STATES ]";
  korvane::write_iinfo(section, 0, static_cast<int32_t>(section.size()), 0);
  korvane::write_blank();
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t line2 = title_lines(kPrescribe, i) + 1;
    const int64_t b = int64_t{kRecord} * (i - 1);
    std::string title;
    int32_t has = 0;
    korvane::set_title(text(kPrescribe, 1, 80, i), title, has, 80);
    const int32_t gid_user = ival(kPrescribe, 2, i), cid = ival(kPrescribe, 3, i);
    const int32_t curve = curve_u2i(cid, 0);
    if (curve == 0) stop_value(kPrescribe, i, line2, 2, 10, cid);
    int gid = gid_user, kind = 0;
    double d[16] = {};
    get_geo_data(gid, kind, d, 0);
    if (kind == 0) stop_value(kPrescribe, i, line2, 1, 5, gid_user);
    const double interval = rval(kPrescribe, 1, i), end = rval(kPrescribe, 5, i) == 0.0 ? 1e20 : rval(kPrescribe, 5, i);
    if (interval < 0.0) stop(kPrescribe, i, line2, 3, 202);
    float lo[3], hi[3];
    get_geo_bounds(d, kind, lo, hi, 0);
    ip(b + 1) = ival(kPrescribe, 1, i);
    ip(b + 2) = curve;
    ip(b + 11) = kind;
    ip(b + 12) = 0;
    rp(b + 1) = 0.0;
    rp(b + 2) = interval;
    rp(b + 3) = end;
    rp(b + 4) = curve_max_f(curve);
    for (int a = 0; a < 3; ++a) rp(b + 5 + a) = rval(kPrescribe, 2 + a, i);
    for (int k = 0; k < 16; ++k) rp(b + 8 + k) = d[k];
    for (int a = 0; a < 3; ++a) {
      rp(b + 24 + a) = std::max<double>(lo[a], rd(1 + a));
      rp(b + 27 + a) = std::min<double>(hi[a], rd(4 + a));
    }
    rp(b + 32) = gamma;
    ef::echo_c("  TITLE", ef::trimmed(title));
    ef::echo_i("  Geometry ID", gid_user);
    ef::echo_i("  Pressure curve ID", cid);
    ef::echo_r("  Interval", interval);
    const double dir[3] = {rp(b + 5), rp(b + 6), rp(b + 7)};
    korvane::write_rlist(korvane::report_label("  Flow direction"), dir, 30, 3);
    ef::echo_r("  End time", end);
    ef::echo_r("  Peak pressure", rp(b + 4));
    korvane::write_blank();
  }
  iglobal(w::prescribe_state_records) = n;
}

void particle_domain_prescribe() {
  const int32_t n_inst = iglobal(w::prescribe_state_records);
  if (n_inst == 0) return;
  Arrays A = fetch_arrays();
  const int32_t n = A.n_air;
  if (n < 1 || !A.coord || !A.velo || !A.mass || !A.leak || !A.eint || !A.xi || !A.rad) return;
  auto ip = db_segment(ip_pdomain_ipresc);
  auto rp = db_segment(ip_pdomain_rpresc);
  if (ip.count < int64_t{kRecord} * n_inst || rp.count < int64_t{kRecord} * n_inst) return;
  static std::vector<int8_t> flag;
  flag.resize(static_cast<size_t>(n));
  const double t = rglobal(w::time), dt = rglobal(w::dt);
  const double patm = 101300.0 * rglobal(10088), R = 8.3145 * rglobal(10089), Mair = 0.029 * rglobal(10084),
               c0 = 340.0 * rglobal(10090);
  double& flux = rglobal(w::particle_boundary_flux);
  auto energy = [&](int32_t p) {
    const float* v = A.velo + 4 * (int64_t{p} - 1);
    return 0.5 * A.mass[p - 1] * (static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] + static_cast<double>(v[2]) * v[2]) +
           A.eint[p - 1];
  };
  for (int32_t i = 1; i <= n_inst; ++i) {
    const int64_t b = int64_t{kRecord} * (i - 1);
    double dir[3] = {rp(b + 5), rp(b + 6), rp(b + 7)};
    const double L = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    if (L > 0.0)
      for (double& x : dir) x /= L;
    if (t > rp(b + 3)) continue;
    rp(b + 1) -= dt;
    if (rp(b + 1) > 0.0) continue;
    rp(b + 1) = rp(b + 2);
    const uint32_t firing = static_cast<uint32_t>(++ip(b + 12));
    uint32_t drawn = 0;
    auto rnd = [&]() { return keyed_draw(1000u + static_cast<uint32_t>(i), firing, drawn++); };
    std::fill(flag.begin(), flag.end(), 0);
    const int kind = ip(b + 11);
    double geo[16];
    for (int k = 0; k < 16; ++k) geo[k] = rp(b + 8 + k);
    double V = 0.0;
    get_geo_volume(geo, kind, V);
    double p1 = 0.0;
    load_curve(ip(b + 2), t, p1);
    const double pmax = rp(b + 4), g = rp(b + 32);
    const double P = pmax / patm, D = (g + 1.0) * P + (g - 1.0);
    const double T = 293.0 * P * ((g - 1.0) * P + g + 1.0) / D * std::pow(std::max(p1, 0.0) / pmax, (g - 1.0) / g);
    const double u = pmax > patm ? std::max(p1 - patm, 0.0) / (pmax - patm) * c0 * std::sqrt(2.0 / g * (P - 1.0) * (P - 1.0) / D) : 0.0;
    // The region's particles.
    int64_t inside = 0, free_count = 0;
    double M = 0.0, mom[3] = {0, 0, 0}, r3 = 0.0, KE = 0.0, S2 = 0.0, before = 0.0;
    for (int32_t j = 1; j <= n; ++j) {
      if (A.leak[j - 1] == 1) {
        flag[j - 1] = 2;
        ++free_count;
        continue;
      }
      if (A.leak[j - 1] != 0) continue;
      const float* c = A.coord + 4 * (int64_t{j} - 1);
      const double x[3] = {c[0], c[1], c[2]};
      int in = 0;
      geometry_inside(x, geo, kind, in, 0.0);
      if (in == 0) continue;
      flag[j - 1] = 1;
      ++inside;
      const double m = A.mass[j - 1];
      const float* v = A.velo + 4 * (int64_t{j} - 1);
      const double v2 = static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] + static_cast<double>(v[2]) * v[2];
      M += m;
      for (int a = 0; a < 3; ++a) mom[a] += m * v[a];
      r3 += static_cast<double>(c[3]) * c[3] * c[3];
      KE += 0.5 * m * v2;
      S2 += m * v2;
      before += energy(j);
    }
    if (inside == 0 || !(V > 0.0)) continue;
    const double phi = 4.0 * 3.141592653589793 / 3.0 * r3 / V;
    double vb[3] = {0, 0, 0};
    if (M > 0.0)
      for (int a = 0; a < 3; ++a) vb[a] = mom[a] / M;
    const double vb2 = vb[0] * vb[0] + vb[1] * vb[1] + vb[2] * vb[2];
    // Thermal part of the kinetic energy.
    const double KEth = KE - 0.5 * M * vb2;
    const double Tcur = M > 0.0 ? Mair * (S2 / M - vb2) / (3.0 * R) : 0.0;
    // Without thermal motion, a positive curve pressure or a temperature
    // to scale, the region's state cannot be prescribed this time.
    if (!(Tcur > 0.0) || !(KEth > 0.0) || !(p1 > 0.0) || !(T > 0.0)) continue;
    const double tau = T / Tcur;
    auto pressure = [&](double s) {
      const double f = s * phi;
      return (1.0 + 2.4 * f + 18.0 * f * f + 15.0 * f * f * f) * (2.0 / 3.0) * s * tau * KEth / V;
    };
    double s = 1.0;
    for (int it = 0; it < 200000 && pressure(s) > p1; ++it) s *= 0.999;
    for (int it = 0; it < 200000 && pressure(s) < p1; ++it) s *= 1.001;
    const double st = std::sqrt(tau);
    for (int32_t j = 1; j <= n; ++j)
      if (flag[j - 1] == 1)
        for (int a = 0; a < 3; ++a) A.velo[4 * (int64_t{j} - 1) + a] = static_cast<float>(A.velo[4 * (int64_t{j} - 1) + a] * st);
    if (s > 1.0) {
      const double a = std::min(s, 1.0 + static_cast<double>(static_cast<float>(free_count) / static_cast<float>(inside))) - 1.0;
      const int k = static_cast<int>(std::ceil(a));
      int32_t cursor = 1;
      for (int32_t j = 1; j <= n; ++j) {
        if (flag[j - 1] != 1) continue;
        for (int c = 1; c <= k; ++c) {
          const double r = rnd();
          if (r > a - (c - 1)) break;
          int32_t f = cursor;
          while (f <= n && flag[f - 1] != 2) ++f;
          if (f > n) break;
          for (int q = 0; q < 4; ++q) {
            A.coord[4 * (int64_t{f} - 1) + q] = A.coord[4 * (int64_t{j} - 1) + q];
            A.velo[4 * (int64_t{f} - 1) + q] = A.velo[4 * (int64_t{j} - 1) + q];
          }
          A.mass[f - 1] = A.mass[j - 1];
          A.xi[f - 1] = A.xi[j - 1];
          A.eint[f - 1] = A.eint[j - 1];
          A.rad[f - 1] = A.rad[j - 1];
          if (A.active) A.active[f - 1] = A.active[j - 1];
          if (A.tdeath) A.tdeath[f - 1] = A.tdeath[j - 1];
          if (A.type) A.type[f - 1] = A.type[j - 1];
          if (A.crad) A.crad[f - 1] = A.crad[j - 1];
          if (A.tsearch) A.tsearch[f - 1] = 0.0f;
          if (A.element) A.element[2 * (int64_t{f} - 1)] = A.element[2 * (int64_t{f} - 1) + 1] = 0;
          A.leak[f - 1] = 0;
          flag[f - 1] = -1;
          cursor = f + 1;
        }
      }
    } else if (s < 1.0) {
      for (int32_t j = 1; j <= n; ++j) {
        if (flag[j - 1] != 1) continue;
        const double r = rnd();
        if (r <= 1.0 - s) {
          flag[j - 1] = 2;
          A.leak[j - 1] = 1;
          // Its energy leaves with the balance below, not as a removal of
          // the next step.
          A.eint[j - 1] = -1.0f;
        }
      }
    }
    // Every particle of the region to a random point of it.
    double after = 0.0;
    for (int32_t j = 1; j <= n; ++j) {
      if (A.leak[j - 1] == 1 || (flag[j - 1] != 1 && flag[j - 1] != -1)) continue;
      double x[3];
      for (int tries = 0; tries < 100000; ++tries) {
        const double q1 = rnd(), q2 = rnd(), q3 = rnd();
        x[0] = rp(b + 24) + q1 * (rp(b + 27) - rp(b + 24));
        x[1] = rp(b + 25) + q2 * (rp(b + 28) - rp(b + 25));
        x[2] = rp(b + 26) + q3 * (rp(b + 29) - rp(b + 26));
        int in = 0;
        geometry_inside(x, geo, kind, in, 0.0);
        if (in != 0) break;
      }
      float* c = A.coord + 4 * (int64_t{j} - 1);
      for (int a = 0; a < 3; ++a) {
        c[a] = static_cast<float>(x[a]);
        if (A.old_coord) A.old_coord[4 * (int64_t{j} - 1) + a] = c[a];
      }
      if (L > 0.0) {
        float* v = A.velo + 4 * (int64_t{j} - 1);
        double w2 = 0.0;
        for (int a = 0; a < 3; ++a) {
          const double w = v[a] - vb[a];
          w2 += w * w;
          v[a] = static_cast<float>(w + u * dir[a]);
        }
        A.eint[j - 1] = static_cast<float>(0.5 * A.xi[j - 1] * A.mass[j - 1] * w2);
      }
      after += energy(j);
    }
    // The energy the prescription brought in (or took out) of the region:
    // an inflow across the boundary; the particle sums of this step take it
    // at once (the next step sums afresh).
    flux -= after - before;
    rglobal(w::particle_internal_energy) += after - before;
  }
}

}  // namespace pdomain
