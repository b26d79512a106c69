// *SPH_WATER_TUNNEL: one smoothed-particle sub-domain becomes a channel
// flowing along x. The layer of particles with the smallest x is recorded as
// the inflow template; every step the current inflow layer is held at the
// flow velocity and particles near the domain's upper x face are given it
// (the outlet); each time the inflow layer has travelled one layer spacing
// a copy of the template is placed at the inflow position with free slots
// of the sub-domain, and the smoothed-particle state goes to the engine.
#include "solver/particles/particle_water_tunnel.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/particles/particle_internal.h"
#include "solver/report/echo_fields.h"
#include "solver/report/info.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/util/curve.h"

namespace pdomain {

namespace {

// The tunnel lives in two store segments, so that a run continued from a
// store dump goes on emitting where the dumped run was.
// ip_wtunnel_idata: words 1 active, 2 and 3 first and last particle of the
// sub-domain, 4 first smoothed particle, 5 smoothed-particle count, 6 the
// velocity curve (internal id, 0 for a constant velocity), 7 the layer size
// n; then the n particles of the current inflow layer and the n boundary
// codes of the template.
// ip_wtunnel_sdata: words 1 the current flow velocity, 2 the end time, 3 the
// layer spacing; then one template record of kRecord values per layer
// particle (below).
constexpr int64_t kIntHead = 8, kRealHead = 4;
constexpr int64_t kXp = 0, kVp = 4, kMass = 8, kRad = 9, kEint = 10, kDens = 11, kDens0 = 12, kDensG = 13,
                  kDens0G = 14, kPres = 15, kPres0 = 16, kStress = 17, kHist = 23, kRecord = kHist + kSphHistory;

// Typed view of the tunnel's segments (fetched per call: the heaps may grow
// between calls).
struct Tunnel {
  db_view<int32_t> iw;
  db_view<float> sw;
  Tunnel() : iw(db_segment(ip_wtunnel_idata)), sw(db_segment(ip_wtunnel_sdata)) {}
  bool active() const { return iw.count >= kIntHead && iw(1) == 1; }
  int32_t& i0() const { return iw(2); }
  int32_t& i1() const { return iw(3); }
  int32_t& i0_sph() const { return iw(4); }
  int32_t& np_sph() const { return iw(5); }
  int32_t& fcn() const { return iw(6); }
  size_t n() const { return static_cast<size_t>(iw(7)); }
  int32_t& layer(size_t k) const { return iw(kIntHead + 1 + static_cast<int64_t>(k)); }
  int32_t& clamp(size_t k) const { return iw(kIntHead + 1 + static_cast<int64_t>(n() + k)); }
  float& vx() const { return sw(1); }
  float& tend() const { return sw(2); }
  float& spacing() const { return sw(3); }
  float* rec(size_t k) const { return sw.data() + kRealHead + static_cast<int64_t>(k) * kRecord; }
};

void push_gpu(const Tunnel& T) {
  if (iglobal(w::gpu_particles) < 1 || T.np_sph() < 1) return;
  auto hist = db_segment(ip_pdomain_hist);
  for (int32_t k = 0; k < kSphHistory; ++k) {
    if (int64_t{k + 1} * T.np_sph() > hist.count) break;
    int32_t kind = 9, block = k;
    gpu_set_particles_memory_(kind, block, hist.data() + int64_t{k} * T.np_sph());
  }
  int32_t kind = 18, block = 0;
  gpu_set_particles_memory_(kind, block, db_segment(ip_pdomain_pres).data() + (T.i0_sph() - 1));
  if (db_segment(ip_pdomain_idata)(30) == 1) {
    kind = 6;
    gpu_set_particles_memory_(kind, block, db_segment(ip_pdomain_stress).data());
  }
}

}  // namespace

void water_tunnel_clear() {
  if (const int64_t n = db_segment(ip_wtunnel_idata).count; n > 0) db_resize(ip_wtunnel_idata, 0, -n);
  if (const int64_t n = db_segment(ip_wtunnel_sdata).count; n > 0) db_resize(ip_wtunnel_sdata, 0, -n);
}

void init_water_tunnel() {
  namespace ef = korvane::echo_fields;
  water_tunnel_clear();
  const int32_t n = count(kWaterTunnel);
  if (n < 1) return;
  if (n > 1) stop(kWaterTunnel, 2, 1, 1, 237);
  if (iglobal(w::gpu_particles) < 1 && iglobal(w::model_check) < 1) stop(kWaterTunnel, 1, 1, 1, 306);
  // The record's line of the sub-domain (after the title when given); the
  // velocity line follows it.
  const int32_t line = title_lines(kWaterTunnel, 1);
  const int32_t sid = ival(kWaterTunnel, 1, 1);
  float vx = static_cast<float>(rval(kWaterTunnel, 1, 1));
  const float tend = rval(kWaterTunnel, 2, 1) == 0.0 ? 1e20f : static_cast<float>(rval(kWaterTunnel, 2, 1));
  std::string title;
  int32_t has = 0;
  korvane::set_title(text(kWaterTunnel, 1, 160, 1), title, has, 160);
  const int32_t fid = fval(kWaterTunnel, 1, 1);
  int32_t fcn = 0;
  if (fid != 0) {
    fcn = curve_u2i(fid, 0);
    if (fcn < 1) stop_value(kWaterTunnel, 1, line + 1, 1, 10, fid);
    double v = 0.0;
    load_curve(fcn, 0.0, v);
    vx = static_cast<float>(v);
  }
  const auto id = db_segment(ip_pdomain_idata);
  const int32_t np_sph = id(4), i0_sph = id(1) + id(2) + id(3) + 1;
  int32_t i0 = 0, i1 = 0;
  const auto isub = db_segment(ip_pdomain_isub);
  for (int32_t r = 1; 100LL * r <= isub.count; ++r) {
    const int64_t b = 100LL * (r - 1);
    if (isub(b + 7) == sid && isub(b + 2) == kSph) {
      i0 = isub(b + 5), i1 = isub(b + 6);
      break;
    }
  }
  if (i0 == 0) stop_value(kWaterTunnel, 1, line, 1, 271, sid);
  {
    auto coord = db_segment(ip_pdomain_coord);
    auto velo = db_segment(ip_pdomain_velo);
    const auto leak = db_segment(ip_pdomain_leak);
    double xmin = 1e20;
    bool any = false;
    for (int32_t p = i0; p <= i1; ++p) {
      if (leak(p) == 1) continue;
      any = true;
      // The flow's kinetic energy enters the model as flux; the particles'
      // kinetic energy, taken before, holds it from the start.
      const double m = db_word(ip_pdomain_mass, p), v0 = velo(4LL * (p - 1) + 1);
      const double brought = 0.5 * m * (static_cast<double>(vx) * vx - v0 * v0);
      rglobal(w::particle_boundary_flux) -= brought;
      rglobal(w::particle_kinetic_energy) += brought;
      velo(4LL * (p - 1) + 1) = vx;
      xmin = std::min(xmin, static_cast<double>(coord(4LL * (p - 1) + 1)));
    }
    if (!any) stop(kWaterTunnel, 1, line, 1, 207);
    const double tol1 = std::max(std::max(std::fabs(xmin), 1.0) * 1e-7, 1e-12);
    double spacing = 1e20;
    for (int32_t p = i0; p <= i1; ++p) {
      if (leak(p) == 1) continue;
      const double dx = coord(4LL * (p - 1) + 1) - xmin;
      if (dx > tol1) spacing = std::min(spacing, dx);
    }
    if (spacing == 1e20) stop(kWaterTunnel, 1, line, 1, 269);
    const float fspacing = static_cast<float>(spacing);
    const double tol2 = std::max(static_cast<double>(fspacing) * 1e-5, 1e-12);
    std::vector<int32_t> layer;
    for (int32_t p = i0; p <= i1; ++p)
      if (leak(p) != 1 && std::fabs(coord(4LL * (p - 1) + 1) - xmin) <= tol2) layer.push_back(p);
    korvane::write_iinfo("[ SPH WATER TUNNEL ]", 0, 20, 0);
    korvane::write_blank();
    ef::echo_i("  Sub ID", sid);
    ef::echo_c("  TITLE", ef::trimmed(title));
    if (fcn == 0) ef::echo_r("  Flow velocity", vx);
    else ef::echo_i("  Flow velocity function ID", fid);
    korvane::write_blank();
    if (layer.empty()) stop(kWaterTunnel, 1, line, 1, 287);
    // Order the layer by y, then z (insertion sort, stable for ties).
    auto y = [&](int32_t p) { return static_cast<double>(coord(4LL * (p - 1) + 2)); };
    auto z = [&](int32_t p) { return static_cast<double>(coord(4LL * (p - 1) + 3)); };
    for (size_t i = 1; i < layer.size(); ++i)
      for (size_t j = i; j > 0; --j) {
        const int32_t a = layer[j - 1], b = layer[j];
        const bool before = y(a) - y(b) > tol2 || (std::fabs(y(a) - y(b)) <= tol2 && z(a) - z(b) > tol2);
        if (!before) break;
        std::swap(layer[j - 1], layer[j]);
      }
    const int64_t m = static_cast<int64_t>(layer.size());
    // The segments grow here: no view of a particle segment is kept past
    // this point.
    db_resize(ip_wtunnel_idata, 0, kIntHead + 2 * m);
    db_resize(ip_wtunnel_sdata, 0, kRealHead + kRecord * m);
    const Tunnel T;
    std::fill(T.iw.begin(), T.iw.end(), 0);
    std::fill(T.sw.begin(), T.sw.end(), 0.0f);
    T.i0() = i0, T.i1() = i1, T.i0_sph() = i0_sph, T.np_sph() = np_sph, T.fcn() = fcn;
    T.iw(7) = static_cast<int32_t>(m);
    T.vx() = vx, T.tend() = tend, T.spacing() = fspacing;
    const auto coord2 = db_segment(ip_pdomain_coord);
    const auto dens = db_segment(ip_pdomain_dens), dens0 = db_segment(ip_pdomain_dens0);
    const auto stress = db_segment(ip_pdomain_stress), hist = db_segment(ip_pdomain_hist);
    for (size_t k = 0; k < layer.size(); ++k) {
      const int32_t p = layer[k], s = p - i0_sph + 1;
      float* r = T.rec(k);
      T.layer(k) = p;
      T.clamp(k) = db_word(ip_pdomain_clamp, p);
      for (int a = 0; a < 4; ++a) r[kXp + a] = coord2(4LL * (p - 1) + 1 + a);
      r[kVp] = vx, r[kVp + 1] = 0.0f, r[kVp + 2] = 0.0f, r[kVp + 3] = db_word(ip_pdomain_mass, p);
      r[kMass] = db_word(ip_pdomain_mass, p), r[kRad] = db_word(ip_pdomain_rad, p), r[kEint] = db_word(ip_pdomain_eint, p);
      r[kDens] = dens(s), r[kDens0] = dens0(s), r[kDensG] = dens(p), r[kDens0G] = dens0(p);
      r[kPres] = db_word(ip_pdomain_pres, p), r[kPres0] = db_word(ip_pdomain_pres0, p);
      for (int c = 0; c < 6; ++c) r[kStress + c] = stress(int64_t{c} * np_sph + s);
      for (int c = 0; c < kSphHistory; ++c) r[kHist + c] = hist(int64_t{c} * np_sph + s);
    }
    T.iw(1) = 1;
  }
}

double water_tunnel_run() {
  const Tunnel T;
  const double t = rglobal(w::time);
  if (!T.active() || t > T.tend()) return 0.0;
  const int32_t i0 = T.i0(), i1 = T.i1(), i0_sph = T.i0_sph(), np_sph = T.np_sph();
  auto coord = db_segment(ip_pdomain_coord);
  auto velo = db_segment(ip_pdomain_velo);
  auto leak = db_segment(ip_pdomain_leak);
  auto active = db_segment(ip_pdomain_active);
  auto mass = db_segment(ip_pdomain_mass);
  // Kinetic energy the tunnel gives the sub-domain enters as flux.
  auto kinetic = [&]() {
    double k = 0.0;
    for (int32_t p = i0; p <= i1; ++p) {
      if (leak(p) == 1) continue;
      const float* v = &velo(4LL * (p - 1) + 1);
      k += 0.5 * mass(p) * (static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] + static_cast<double>(v[2]) * v[2]);
    }
    return k;
  };
  const double k0 = kinetic();
  float dv = 0.0f;
  if (T.fcn() != 0) {
    double v = 0.0;
    load_curve(T.fcn(), t, v);
    dv = static_cast<float>(v) - T.vx();
    T.vx() = static_cast<float>(v);
  }
  const float vx = T.vx();
  if (dv != 0.0f)
    for (int32_t p = i0; p <= i1; ++p) velo(4LL * (p - 1) + 1) += dv;
  float dmin = 1e20f;
  for (size_t k = 0; k < T.n(); ++k) {
    const int32_t p = T.layer(k);
    if (p < i0 || p > i1) continue;
    velo(4LL * (p - 1) + 1) = vx, velo(4LL * (p - 1) + 2) = 0.0f, velo(4LL * (p - 1) + 3) = 0.0f;
    dmin = std::min(dmin, coord(4LL * (p - 1) + 1) - T.rec(k)[kXp]);
  }
  const float x1 = db_segment(ip_pdomain_rdata)(4);
  for (int32_t p = i0; p <= i1; ++p)
    if (coord(4LL * (p - 1) + 1) > x1 - 3.0f * coord(4LL * (p - 1) + 4)) velo(4LL * (p - 1) + 1) = vx;
  iglobal(w::particles_added_on_host) = 1;
  double added = 0.0;
  if (dmin >= T.spacing()) {
    size_t free = 0;
    for (int32_t p = i0; p <= i1; ++p) free += leak(p) == 1 || active(p) == 0 ? 1 : 0;
    if (free < T.n()) stop(kWaterTunnel, 1, title_lines(kWaterTunnel, 1), 1, 88);
    auto ini = db_segment(ip_pdomain_ini_coord);
    auto dens = db_segment(ip_pdomain_dens), dens0 = db_segment(ip_pdomain_dens0);
    auto stress = db_segment(ip_pdomain_stress), hist = db_segment(ip_pdomain_hist);
    auto element = db_segment(ip_pdomain_element);
    auto cparm = db_segment(ip_pdomain_cparm);
    int32_t cursor = i0;
    for (size_t k = 0; k < T.n(); ++k) {
      int32_t q = cursor;
      while (q <= i1 && !(leak(q) == 1 || active(q) == 0)) ++q;
      if (q > i1) stop(kWaterTunnel, 1, title_lines(kWaterTunnel, 1), 1, 88);
      const int32_t s = q - i0_sph + 1;
      const float* r = T.rec(k);
      for (int a = 0; a < 4; ++a) coord(4LL * (q - 1) + 1 + a) = r[kXp + a];
      for (int a = 0; a < 3; ++a) ini(3LL * (q - 1) + 1 + a) = r[kXp + a];
      for (int a = 0; a < 4; ++a) velo(4LL * (q - 1) + 1 + a) = r[kVp + a];
      leak(q) = 0, active(q) = 1;
      mass(q) = r[kMass];
      db_word(ip_pdomain_rad, q) = r[kRad];
      db_word(ip_pdomain_eint, q) = r[kEint];
      db_word(ip_pdomain_clamp, q) = T.clamp(k);
      element(2LL * (q - 1) + 1) = 0, element(2LL * (q - 1) + 2) = 0;
      if (q <= cparm.count) cparm(q) = 0;
      for (int a = 1; a <= 4; ++a) {
        db_word(ip_pdomain_force, 4LL * (q - 1) + a) = 0.0f;
        db_word(ip_pdomain_fforce, 4LL * (q - 1) + a) = 0.0f;
        db_word(ip_pdomain_dforce, 4LL * (q - 1) + a) = 0.0f;
      }
      for (int a = 1; a <= 3; ++a) db_word(ip_pdomain_eforce, 3LL * (q - 1) + a) = 0.0f;
      dens(s) = r[kDens], dens(q) = r[kDensG], dens0(s) = r[kDens0], dens0(q) = r[kDens0G];
      db_word(ip_pdomain_pres, q) = r[kPres], db_word(ip_pdomain_pres0, q) = r[kPres0];
      for (int c = 0; c < 6; ++c) stress(int64_t{c} * np_sph + s) = r[kStress + c];
      for (int c = 0; c < kSphHistory; ++c) hist(int64_t{c} * np_sph + s) = r[kHist + c];
      added += r[kEint];
      T.layer(k) = q;
      cursor = q + 1;
    }
    push_gpu(T);
  }
  const double dk = kinetic() - k0;
  rglobal(w::particle_boundary_flux) -= dk + added;
  return dk;
}

}  // namespace pdomain
