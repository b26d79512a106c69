// *CFD_WIND_TUNNEL: the grid runs as a wind tunnel along +x. After every gas
// step the two cell planes at the low-x end (and, without a density
// function, the plane at the high-x end) take the inflow state of the
// velocity, density and temperature functions; whenever the inflow velocity
// changes, the free gas (outside an optional internal volume) and the nodes
// of an optional entity of free objects take the same change of x-velocity,
// so that the flow around bodies at rest in the tunnel starts at once. What
// the tunnel puts into the gas or takes out of it enters the balance of
// energy.out as energy handed to the grid, what it gives the nodes as
// external work.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/geometry/primitive.h"
#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"

namespace gasgrid {

namespace {

using korvane::echo_fields::echo_c;
using korvane::echo_fields::echo_i;
using korvane::echo_fields::echo_r;
using korvane::echo_fields::entity_name;
using korvane::echo_fields::trimmed;
using preprocess::record_int;
using preprocess::record_real;
using preprocess::records;

constexpr double kAirHeatCapacity = 711.14, kAirDensity = 1.2, kAirTemperature = 293.0;
// Words of ip_cfd_idata and ip_cfd_rdata (from 1) the tunnel keeps.
constexpr int kDensityFn = 31, kTemperatureFn = 32, kAmbientFlag = 37, kVolumeGeometry = 38, kUserState = 39;
constexpr int kPreviousVelocity = 36, kCv = 81, kGamma = 82;
// Real word: the gas energy the last application handed (booked with the
// engine's sums of the next gas step).
constexpr int kPending = 90;

bool titled() {
  const std::string t = preprocess::record_text(kWindKeyword, 1, 160, 1);
  return t.find_first_not_of(' ') != std::string::npos;
}
int32_t line_of(int32_t data_line) { return data_line + (titled() ? 1 : 0); }

struct Wind {
  int32_t velocity = 0, density = 0, temperature = 0;  // internal ids
  double cv = 0.0, gamma = 0.0;
};

// The functions and constants of the command, checked (pass over them once
// per caller: the ambient state needs them before the tunnel's own set-up).
Wind wind_command() {
  Wind w;
  const int32_t kw = kWindKeyword;
  const int32_t uv = record_int(kw, 1), ud = record_int(kw, 2), ut = record_int(kw, 3);
  w.velocity = uv != 0 ? curve_u2i(uv, 0) : 0;
  if (w.velocity == 0) korvane::error1(kw, 1, line_of(1), 1, 143, 1, uv, 0, 0);
  // A function named but not defined is a fault, not an absent function.
  if (ud != 0) {
    w.density = curve_u2i(ud, 0);
    if (w.density == 0) korvane::error1(kw, 1, line_of(1), 2, 143, 1, ud, 0, 0);
  }
  if (ut != 0) {
    w.temperature = curve_u2i(ut, 0);
    if (w.temperature == 0) korvane::error1(kw, 1, line_of(1), 3, 143, 1, ut, 0, 0);
  }
  w.cv = record_real(kw, 1);
  w.gamma = record_real(kw, 2);
  if (w.cv == 0.0) w.cv = kAirHeatCapacity * unit_heat_capacity();
  if (w.gamma == 0.0) w.gamma = 1.4;
  if (w.cv < 0.0) korvane::error0(kw, 1, line_of(1), 4, 171, 1);
  if (!(w.gamma > 1.0)) korvane::error0(kw, 1, line_of(1), 5, 171, 1);
  return w;
}

double density_at(int32_t fn, double t) {
  if (fn == 0) return kAirDensity * unit_density();
  double v = 0.0;
  load_curve(fn, t, v);
  return v;
}

double temperature_at(int32_t fn, double t) {
  if (fn == 0) return kAirTemperature;
  double v = 0.0;
  load_curve(fn, t, v);
  return v;
}

}  // namespace

bool wind_ambient_state(double& pressure, double& sound_speed) {
  if (records(kWindKeyword) != 1 || record_int(kWindKeyword, 4) != 1) return false;
  const Wind w = wind_command();
  const double t0 = rglobal(w::start_time);
  const double rho = density_at(w.density, t0), T = temperature_at(w.temperature, t0);
  pressure = rho * w.cv * (w.gamma - 1.0) * T;
  sound_speed = std::sqrt(std::max(0.0, w.cv * (w.gamma - 1.0) * w.gamma * T));
  return true;
}

void init_cfd_wind_tunnel() {
  const int32_t n = records(kWindKeyword);
  if (n == 0) return;
  const int32_t kw = kWindKeyword;
  // The tunnel is one per grid: a second command would be left unread.
  if (n > 1) korvane::error0(kw, 2, 1, 1, 13500, 1);
  const Wind wc = wind_command();
  auto id = db_segment(ip_cfd_idata);
  auto rd = db_segment(ip_cfd_rdata);
  const Grid g = grid();
  const int32_t flag = record_int(kw, 4), geometry = record_int(kw, 5);
  const int32_t etype = record_int(kw, 6), eid = record_int(kw, 7), user = record_int(kw, 8);
  id(iw::wind) = wc.velocity;
  id(kDensityFn) = wc.density;
  id(kTemperatureFn) = wc.temperature;
  id(kAmbientFlag) = flag;
  id(kVolumeGeometry) = geometry;
  id(kUserState) = user;
  rd(kPreviousVelocity) = 0.0f;
  rd(kCv) = static_cast<float>(wc.cv);
  rd(kGamma) = static_cast<float>(wc.gamma);
  rd(kPending) = 0.0f;
  if (flag == 1) {
    const double t0 = rglobal(w::start_time);
    rd(rw::p_wind) = static_cast<float>(density_at(wc.density, t0) * wc.cv * (wc.gamma - 1.0) *
                                        temperature_at(wc.temperature, t0));
  } else {
    rd(rw::p_wind) = 0.0f;
  }
  if (flag != 0 && flag != 1) korvane::error0(kw, 1, line_of(1), 6, 171, 1);
  if (user != 0 && user != 1) korvane::error0(kw, 1, line_of(2), 3, 171, 1);
  auto inside = db_segment(ip_cfd_wind_geo);
  std::fill(inside.begin(), inside.end(), 0);
  if (geometry != 0) {
    int gid = geometry, gkind = 0;
    double geo[16] = {};
    get_geo_data(gid, gkind, geo, 0);
    if (gid == -1) korvane::error1(kw, 1, line_of(1), 7, 5, 1, geometry, 0, 0);
    for (int64_t k = 1; k <= g.n[2]; ++k)
      for (int64_t j = 1; j <= g.n[1]; ++j)
        for (int64_t i = 1; i <= g.n[0]; ++i) {
          const double p[3] = {g.centre(0, i), g.centre(1, j), g.centre(2, k)};
          int hit = 0;
          geometry_inside(p, geo, gkind, hit, 0.0);
          if (hit != 0) inside(g.at(i, j, k)) = 1;
        }
  }
  auto nodes = db_segment(ip_cfd_wind_node);
  std::fill(nodes.begin(), nodes.end(), 0);
  if (etype != 0) {
    int kind = etype, entity = eid;
    mark_nodes_in_entity(nodes.data(), kind, entity, 0);
    if (entity == -1 || kind == -1) korvane::error1(kw, 1, line_of(2), 2, 141, 1, eid, 0, 0);
  }
  // The inflow planes hold the tunnel's gas: its pressure factor and heat
  // capacity go to the cells it overwrites from the start.
  auto prop = db_segment(ip_cfd_prop);
  auto ohm = db_segment(ip_cfd_ohm);
  const bool outflow = wc.density == 0;
  for (int64_t k = 1; k <= g.n[2]; ++k)
    for (int64_t j = 1; j <= g.n[1]; ++j)
      for (int64_t i : {int64_t{1}, int64_t{2}, int64_t{g.n[0]}}) {
        if (i > g.n[0] || (i == g.n[0] && i > 2 && !outflow)) continue;
        const int64_t c = g.at(i, j, k);
        prop(12 * g.cells + c) = static_cast<float>(wc.cv);
        ohm(c) = static_cast<float>(wc.gamma - 1.0);
      }

  korvane::write_iinfo("[ CFD WIND TUNNEL ]", 0, 19, 0);
  korvane::write_blank();
  const std::string title = trimmed(preprocess::record_text(kw, 1, 160, 1));
  echo_c("  TITLE", title.empty() ? "-no title-" : title);
  echo_i("  Velocity function ID", record_int(kw, 1));
  echo_i("  Density function ID", record_int(kw, 2));
  echo_i("  Temperature function ID", record_int(kw, 3));
  echo_r("  Cv", wc.cv);
  echo_r("  gamma", wc.gamma);
  echo_i("  Ambient pressure flag", flag);
  echo_i("  Internal volume geometry ID", geometry);
  echo_c("  Free objects entity type", etype != 0 ? entity_name(etype) : "");
  echo_i("  Free objects entity ID", eid);
  echo_c("  User defined initial state", user != 0 ? "yes" : "no");
  korvane::write_blank();
}

// The inflow state and the velocity change after a gas step, on the host
// arrays.
void cfd_wind_tunnel() {
  auto id = db_segment(ip_cfd_idata);
  auto rd = db_segment(ip_cfd_rdata);
  const Grid g = grid();
  const int64_t nx = g.n[0], ny = g.n[1], nz = g.n[2];
  const double t = rglobal(w::time), t0 = rglobal(w::start_time);
  double v = 0.0;
  load_curve(id(iw::wind), t, v);
  const double dv = v - static_cast<double>(rd(kPreviousVelocity));
  const int32_t fn_rho = id(kDensityFn);
  const double rho = density_at(fn_rho, t), T = temperature_at(id(kTemperatureFn), t);
  const double cv = rd(kCv), gamma = rd(kGamma);
  const double E = cv * rho * T, p = (gamma - 1.0) * E;
  auto dens = db_segment(ip_cfd_densg), enrg = db_segment(ip_cfd_enrg), pres = db_segment(ip_cfd_pres);
  auto ohm = db_segment(ip_cfd_ohm), velo = db_segment(ip_cfd_velo), ebuf = db_segment(ip_cfd_ebuf);
  const auto block = db_segment(ip_cfd_block), inside = db_segment(ip_cfd_wind_geo);
  const double V = g.volume();
  auto total = [&](int64_t c) {
    const int64_t b = 4 * (c - 1);
    const double u2 = static_cast<double>(velo(b + 1)) * velo(b + 1) + static_cast<double>(velo(b + 2)) * velo(b + 2) +
                      static_cast<double>(velo(b + 3)) * velo(b + 3);
    return static_cast<double>(enrg(c)) + 0.5 * static_cast<double>(dens(c)) * u2;
  };
  double handed = 0.0;
  if (dv != 0.0 && fn_rho == 0 && (id(kUserState) == 0 || t > t0)) {
    for (int64_t c = 1; c <= g.cells; ++c) {
      if (block(c) != 0 || inside(c) != 0) continue;
      const double before = total(c);
      float& vx = velo(4 * (c - 1) + 1);
      vx = static_cast<float>(static_cast<double>(vx) + dv);
      handed += (total(c) - before) * V;
    }
    if (t > t0) {
      const double dt = rglobal(w::dt);
      const auto marks = db_segment(ip_cfd_wind_node);
      const auto mass = db_segment(ip_node_mass);
      const auto nv = db_segment(ip_node_velo);
      auto force = db_segment(ip_node_cfd_force);
      double work = 0.0;
      if (dt > 0.0)
        for (int64_t a = 1; a <= marks.count; ++a) {
          if (marks(a) != 1) continue;
          const double m = mass(a);
          force(3 * (a - 1) + 1) += m * dv / dt;
          work += m * (nv(3 * (a - 1) + 1) * dv + 0.5 * dv * dv);
        }
      rglobal(w::external_work) += work;
    }
  }
  const float rho_f = static_cast<float>(rho), E_f = static_cast<float>(E), p_f = static_cast<float>(p);
  const float ohm_f = static_cast<float>(gamma - 1.0), v_f = static_cast<float>(v);
  auto inflow = [&](int64_t i) {
    for (int64_t k = 1; k <= nz; ++k)
      for (int64_t j = 1; j <= ny; ++j) {
        const int64_t c = g.at(i, j, k);
        const double before = total(c) + static_cast<double>(ebuf(c));
        ebuf(c) = 0.0f;
        dens(c) = rho_f;
        enrg(c) = E_f;
        ohm(c) = ohm_f;
        pres(c) = p_f;
        velo(4 * (c - 1) + 1) = v_f;
        handed += (total(c) - before) * V;
      }
  };
  for (int64_t i = 1; i <= std::min<int64_t>(2, nx); ++i) inflow(i);
  if (fn_rho == 0 && nx > 2) inflow(nx);
  rd(kPreviousVelocity) = v_f;
  // The engine summed the gas energies in its step, before these changes:
  // they enter the balance with the sums of the next gas step.
  rglobal(w::gas_handed_energy) += rd(kPending);
  rd(kPending) = static_cast<float>(handed);
}

}  // namespace gasgrid
