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

// The tunnel of the run (not in the store: a continued run has none).
struct Tunnel {
  bool active = false;
  int32_t i0 = 0, i1 = 0, i0_sph = 0, np_sph = 0;
  float vx = 0.0f;
  int32_t fcn = 0;
  float tend = 1e20f, spacing = 0.0f;
  std::vector<int32_t> layer, clamp;
  std::vector<float> xp, vp, mass, rad, eint, dens, dens0, dens_g, dens0_g, pres, pres0, stress, history;
  size_t n() const { return layer.size(); }
};
Tunnel& tunnel() {
  static Tunnel t;
  return t;
}

void push_gpu() {
  const Tunnel& T = tunnel();
  if (iglobal(w::gpu_particles) < 1 || T.np_sph < 1) return;
  auto hist = db_segment(ip_pdomain_hist);
  for (int32_t k = 0; k < kSphHistory; ++k) {
    if (int64_t{k + 1} * T.np_sph > hist.count) break;
    int32_t kind = 9, block = k;
    gpu_set_particles_memory_(kind, block, hist.data() + int64_t{k} * T.np_sph);
  }
  int32_t kind = 18, block = 0;
  gpu_set_particles_memory_(kind, block, db_segment(ip_pdomain_pres).data() + (T.i0_sph - 1));
  if (db_segment(ip_pdomain_idata)(30) == 1) {
    kind = 6;
    gpu_set_particles_memory_(kind, block, db_segment(ip_pdomain_stress).data());
  }
}

}  // namespace

void water_tunnel_clear() { tunnel() = Tunnel{}; }

void init_water_tunnel() {
  namespace ef = korvane::echo_fields;
  water_tunnel_clear();
  const int32_t n = count(kWaterTunnel);
  if (n < 1) return;
  if (n > 1) stop(kWaterTunnel, 2, 1, 1, 237);
  if (iglobal(w::gpu_particles) < 1 && iglobal(w::model_check) < 1) stop(kWaterTunnel, 1, 1, 1, 306);
  Tunnel& T = tunnel();
  const int32_t line = title_lines(kWaterTunnel, 1);
  const int32_t sid = ival(kWaterTunnel, 1, 1);
  T.vx = static_cast<float>(rval(kWaterTunnel, 1, 1));
  T.tend = rval(kWaterTunnel, 2, 1) == 0.0 ? 1e20f : static_cast<float>(rval(kWaterTunnel, 2, 1));
  std::string title;
  int32_t has = 0;
  korvane::set_title(text(kWaterTunnel, 1, 160, 1), title, has, 160);
  const int32_t fid = fval(kWaterTunnel, 1, 1);
  if (fid != 0) {
    T.fcn = curve_u2i(fid, 0);
    if (T.fcn < 1) stop_value(kWaterTunnel, 1, line + 2, 1, 10, fid);
    double v = 0.0;
    load_curve(T.fcn, 0.0, v);
    T.vx = static_cast<float>(v);
  }
  const auto id = db_segment(ip_pdomain_idata);
  T.np_sph = id(4);
  T.i0_sph = id(1) + id(2) + id(3) + 1;
  const auto isub = db_segment(ip_pdomain_isub);
  for (int32_t r = 1; 100LL * r <= isub.count; ++r) {
    const int64_t b = 100LL * (r - 1);
    if (isub(b + 7) == sid && isub(b + 2) == kSph) {
      T.i0 = isub(b + 5), T.i1 = isub(b + 6);
      break;
    }
  }
  if (T.i0 == 0) stop_value(kWaterTunnel, 1, line + 1, 1, 271, sid);
  auto coord = db_segment(ip_pdomain_coord);
  auto velo = db_segment(ip_pdomain_velo);
  const auto leak = db_segment(ip_pdomain_leak);
  double xmin = 1e20;
  bool any = false;
  for (int32_t p = T.i0; p <= T.i1; ++p) {
    if (leak(p) == 1) continue;
    any = true;
    // The flow's kinetic energy enters the model as flux.
    const double m = db_word(ip_pdomain_mass, p), v0 = velo(4LL * (p - 1) + 1);
    rglobal(w::particle_boundary_flux) -= 0.5 * m * (static_cast<double>(T.vx) * T.vx - v0 * v0);
    velo(4LL * (p - 1) + 1) = T.vx;
    xmin = std::min(xmin, static_cast<double>(coord(4LL * (p - 1) + 1)));
  }
  if (!any) stop(kWaterTunnel, 1, line + 1, 1, 207);
  const double tol1 = std::max(std::max(std::fabs(xmin), 1.0) * 1e-7, 1e-12);
  double spacing = 1e20;
  for (int32_t p = T.i0; p <= T.i1; ++p) {
    if (leak(p) == 1) continue;
    const double dx = coord(4LL * (p - 1) + 1) - xmin;
    if (dx > tol1) spacing = std::min(spacing, dx);
  }
  if (spacing == 1e20) stop(kWaterTunnel, 1, line + 1, 1, 269);
  T.spacing = static_cast<float>(spacing);
  const double tol2 = std::max(static_cast<double>(T.spacing) * 1e-5, 1e-12);
  std::vector<int32_t> layer;
  for (int32_t p = T.i0; p <= T.i1; ++p)
    if (leak(p) != 1 && std::fabs(coord(4LL * (p - 1) + 1) - xmin) <= tol2) layer.push_back(p);
  korvane::write_iinfo("[ SPH WATER TUNNEL ]", 0, 20, 0);
  korvane::write_blank();
  ef::echo_i("  Sub ID", sid);
  ef::echo_c("  TITLE", ef::trimmed(title));
  if (T.fcn == 0) ef::echo_r("  Flow velocity", T.vx);
  else ef::echo_i("  Flow velocity function ID", fid);
  korvane::write_blank();
  if (layer.empty()) stop(kWaterTunnel, 1, line + 1, 1, 287);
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
  const size_t m = layer.size();
  T.layer = layer;
  T.clamp.resize(m), T.xp.resize(4 * m), T.vp.resize(4 * m), T.mass.resize(m), T.rad.resize(m), T.eint.resize(m);
  T.dens.resize(m), T.dens0.resize(m), T.dens_g.resize(m), T.dens0_g.resize(m), T.pres.resize(m), T.pres0.resize(m);
  T.stress.resize(6 * m), T.history.resize(static_cast<size_t>(kSphHistory) * m);
  const auto dens = db_segment(ip_pdomain_dens), dens0 = db_segment(ip_pdomain_dens0);
  const auto stress = db_segment(ip_pdomain_stress), hist = db_segment(ip_pdomain_hist);
  for (size_t k = 0; k < m; ++k) {
    const int32_t p = layer[k], s = p - T.i0_sph + 1;
    T.clamp[k] = db_word(ip_pdomain_clamp, p);
    for (int a = 0; a < 4; ++a) T.xp[4 * k + a] = coord(4LL * (p - 1) + 1 + a);
    T.vp[4 * k] = T.vx, T.vp[4 * k + 1] = 0.0f, T.vp[4 * k + 2] = 0.0f, T.vp[4 * k + 3] = db_word(ip_pdomain_mass, p);
    T.mass[k] = db_word(ip_pdomain_mass, p), T.rad[k] = db_word(ip_pdomain_rad, p), T.eint[k] = db_word(ip_pdomain_eint, p);
    T.dens[k] = dens(s), T.dens0[k] = dens0(s), T.dens_g[k] = dens(p), T.dens0_g[k] = dens0(p);
    T.pres[k] = db_word(ip_pdomain_pres, p), T.pres0[k] = db_word(ip_pdomain_pres0, p);
    for (int c = 0; c < 6; ++c) T.stress[6 * k + c] = stress(int64_t{c} * T.np_sph + s);
    for (int c = 0; c < kSphHistory; ++c) T.history[static_cast<size_t>(kSphHistory) * k + c] = hist(int64_t{c} * T.np_sph + s);
  }
  T.active = true;
}

void water_tunnel_run() {
  Tunnel& T = tunnel();
  const double t = rglobal(w::time);
  if (!T.active || t > T.tend) return;
  auto coord = db_segment(ip_pdomain_coord);
  auto velo = db_segment(ip_pdomain_velo);
  auto leak = db_segment(ip_pdomain_leak);
  auto active = db_segment(ip_pdomain_active);
  auto mass = db_segment(ip_pdomain_mass);
  // Kinetic energy the tunnel gives the sub-domain enters as flux.
  auto kinetic = [&]() {
    double k = 0.0;
    for (int32_t p = T.i0; p <= T.i1; ++p) {
      if (leak(p) == 1) continue;
      const float* v = &velo(4LL * (p - 1) + 1);
      k += 0.5 * mass(p) * (static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] + static_cast<double>(v[2]) * v[2]);
    }
    return k;
  };
  const double k0 = kinetic();
  float dv = 0.0f;
  if (T.fcn != 0) {
    double v = 0.0;
    load_curve(T.fcn, t, v);
    dv = static_cast<float>(v) - T.vx;
    T.vx = static_cast<float>(v);
  }
  if (dv != 0.0f)
    for (int32_t p = T.i0; p <= T.i1; ++p) velo(4LL * (p - 1) + 1) += dv;
  float dmin = 1e20f;
  for (size_t k = 0; k < T.n(); ++k) {
    const int32_t p = T.layer[k];
    if (p < T.i0 || p > T.i1) continue;
    velo(4LL * (p - 1) + 1) = T.vx, velo(4LL * (p - 1) + 2) = 0.0f, velo(4LL * (p - 1) + 3) = 0.0f;
    dmin = std::min(dmin, coord(4LL * (p - 1) + 1) - T.xp[4 * k]);
  }
  const float x1 = db_segment(ip_pdomain_rdata)(4);
  for (int32_t p = T.i0; p <= T.i1; ++p)
    if (coord(4LL * (p - 1) + 1) > x1 - 3.0f * coord(4LL * (p - 1) + 4)) velo(4LL * (p - 1) + 1) = T.vx;
  iglobal(w::particles_added_on_host) = 1;
  double added = 0.0;
  if (dmin >= T.spacing) {
    size_t free = 0;
    for (int32_t p = T.i0; p <= T.i1; ++p) free += leak(p) == 1 || active(p) == 0 ? 1 : 0;
    if (free < T.n()) stop(kWaterTunnel, 1, title_lines(kWaterTunnel, 1) + 1, 1, 88);
    auto ini = db_segment(ip_pdomain_ini_coord);
    auto dens = db_segment(ip_pdomain_dens), dens0 = db_segment(ip_pdomain_dens0);
    auto stress = db_segment(ip_pdomain_stress), hist = db_segment(ip_pdomain_hist);
    auto element = db_segment(ip_pdomain_element);
    auto cparm = db_segment(ip_pdomain_cparm);
    int32_t cursor = T.i0;
    for (size_t k = 0; k < T.n(); ++k) {
      int32_t q = cursor;
      while (q <= T.i1 && !(leak(q) == 1 || active(q) == 0)) ++q;
      if (q > T.i1) stop(kWaterTunnel, 1, title_lines(kWaterTunnel, 1) + 1, 1, 88);
      const int32_t s = q - T.i0_sph + 1;
      for (int a = 0; a < 4; ++a) coord(4LL * (q - 1) + 1 + a) = T.xp[4 * k + a];
      for (int a = 0; a < 3; ++a) ini(3LL * (q - 1) + 1 + a) = T.xp[4 * k + a];
      for (int a = 0; a < 4; ++a) velo(4LL * (q - 1) + 1 + a) = T.vp[4 * k + a];
      leak(q) = 0, active(q) = 1;
      mass(q) = T.mass[k];
      db_word(ip_pdomain_rad, q) = T.rad[k];
      db_word(ip_pdomain_eint, q) = T.eint[k];
      db_word(ip_pdomain_clamp, q) = T.clamp[k];
      element(2LL * (q - 1) + 1) = 0, element(2LL * (q - 1) + 2) = 0;
      if (q <= cparm.count) cparm(q) = 0;
      for (int a = 1; a <= 4; ++a) {
        db_word(ip_pdomain_force, 4LL * (q - 1) + a) = 0.0f;
        db_word(ip_pdomain_fforce, 4LL * (q - 1) + a) = 0.0f;
        db_word(ip_pdomain_dforce, 4LL * (q - 1) + a) = 0.0f;
      }
      for (int a = 1; a <= 3; ++a) db_word(ip_pdomain_eforce, 3LL * (q - 1) + a) = 0.0f;
      dens(s) = T.dens[k], dens(q) = T.dens_g[k], dens0(s) = T.dens0[k], dens0(q) = T.dens0_g[k];
      db_word(ip_pdomain_pres, q) = T.pres[k], db_word(ip_pdomain_pres0, q) = T.pres0[k];
      for (int c = 0; c < 6; ++c) stress(int64_t{c} * T.np_sph + s) = T.stress[6 * k + c];
      for (int c = 0; c < kSphHistory; ++c) hist(int64_t{c} * T.np_sph + s) = T.history[static_cast<size_t>(kSphHistory) * k + c];
      added += T.eint[k];
      T.layer[k] = q;
      cursor = q + 1;
    }
    push_gpu();
  }
  rglobal(w::particle_boundary_flux) -= kinetic() - k0 + added;
}

}  // namespace pdomain
