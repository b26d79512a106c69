// The gas step driver: whether the grid is on, whether the gas advances on
// this solver step (the gas steps may span several solver steps), the gas
// step on the GPU with the step limit it gives back, the couplings of the
// load hub's call, and the output-time series.
#include "solver/cfd/cfd.h"

#include <algorithm>
#include <cmath>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/run/timer.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"

namespace {

using namespace gasgrid;

bool first_step() { return rglobal(w::time) == rglobal(w::start_time); }

// The gas state of the GPU into the host arrays (and the grid momentum).
void fetch_state() {
  auto rd = db_segment(ip_cfd_rdata);
  int32_t wait = 1;
  gpu_cfd_get_data_(db_segment(ip_cfd_densg).data(), db_segment(ip_cfd_pres).data(), db_segment(ip_cfd_velo).data(),
                    db_segment(ip_cfd_eta).data(), db_segment(ip_cfd_enrg).data(), rd.data() + (rw::momentum - 1),
                    wait);
}

void upload_state() {
  gpu_cfd_set_data_(db_segment(ip_cfd_densg).data(), db_segment(ip_cfd_pres).data(), db_segment(ip_cfd_velo).data(),
                    db_segment(ip_cfd_eta).data(), db_segment(ip_cfd_enrg).data());
}

void clear_node_forces() {
  auto f = db_segment(ip_node_cfd_force);
  std::fill(f.begin(), f.end(), 0.0);
}

}  // namespace

namespace gasgrid {

// The mass and energy the buffers of the cells hold (zero while the
// geometry is never updated: the engine then keeps no buffers).
WaitingGas waiting_gas() {
  WaitingGas out;
  const auto id = db_segment(ip_cfd_idata);
  if (id.count < 100 || id(iw::update_on) == 0) return out;
  const Grid g = grid();
  const auto dbuf = db_segment(ip_cfd_dbuf), ebuf = db_segment(ip_cfd_ebuf);
  if (dbuf.count < g.cells || ebuf.count < g.cells) return out;
  double m = 0.0, e = 0.0;
  for (int64_t c = 1; c <= g.cells; ++c) m += dbuf(c), e += ebuf(c);
  const double V = g.volume();
  out.mass = m * V;
  out.energy = e * V;
  return out;
}

}  // namespace gasgrid

namespace {

bool powder_burn_present() { return iglobal(w::powder_burn) == 1 || iglobal(w::porous_powder) == 1; }

void cfd_gas_advance() {
  auto id = db_segment(ip_cfd_idata);
  auto rd = db_segment(ip_cfd_rdata);
  const Grid g = grid();
  const double t = rglobal(w::time), dt = rglobal(w::dt);
  const float s = static_cast<float>(static_cast<double>(rd(rw::accumulated)) + dt);
  int32_t c = id(iw::countdown);
  const bool advance = t == 0.0 || first_step() || static_cast<double>(s) + dt > rglobal(w::dt_scale) * rglobal(w::gas_step_limit) ||
                       id(iw::mapped) != 0;
  if (!advance) {
    rd(rw::accumulated) = s;
    if (!powder_burn_present()) id(iw::new_state) = 0;
    rd(rw::last_step) = s;
    return;
  }
  id(iw::steps) += 1;
  id(iw::new_state) = 1;
  const int32_t mapped_on_entry = id(iw::mapped);
  c = id(iw::countdown) - 1;
  const bool due = c == 0;
  if (iglobal(w::topology_changed) != 0) c = 0;
  if (c == 0) {
    // The geometry update works on the current gas state: on a step the
    // countdown reaches, density and energy came back with the gas step
    // before; an update forced by a mesh change fetches them first, since
    // this gas step uploads them again.
    if (!due || id(iw::interval) < 1) fetch_state();
    cfd_geometry_update();
    if (mapped_on_entry != 0) cfd_mapping_cleanup();
  }
  float g_factor = 1.0f;
  if (iglobal(w::powder_burn) == 1) {
    const double E = rglobal(w::energy_balance);
    if (E > 0.0 && rd(rw::reference_energy) == 0.0f) {
      rd(rw::reference_energy) = static_cast<float>(E);
    } else {
      const double k = 0.1;
      g_factor = static_cast<float>(
          1.0 + k * std::min(1.0, std::max(-1.0, 100.0 * (rd(rw::reference_energy) - E) /
                                                      std::max(rglobal(w::gas_internal_energy), 1e-20))));
    }
  }
  const double d0 = rglobal(w::gas_step_limit);
  double stable = d0;
  float cmax = 0.0f, vmax = 0.0f;
  double step = s, time = t, rho100 = 100.0 * rd(rw::rho_amb), factor = g_factor;
  double pref = rd(rw::p_wind) != 0.0f ? rd(rw::p_wind) : rd(rw::p_amb);
  int32_t countdown = c;
  gpu_cfd_run_(db_segment(ip_cfd_block).data(), db_segment(ip_cfd_ohm).data(), db_segment(ip_cfd_eoff).data(),
               db_segment(ip_cfd_tdet).data(), db_segment(ip_cfd_densg).data(), db_segment(ip_cfd_enrg).data(),
               db_segment(ip_cfd_dbuf).data(), db_segment(ip_cfd_ebuf).data(), db_segment(ip_cfd_imperm).data(),
               &rglobal(w::gas_undetonated_energy), &rglobal(w::gas_boundary_flux), &rglobal(w::gas_internal_energy),
               &rglobal(w::gas_kinetic_energy), &stable, &cmax, &vmax, step, time, rho100, countdown, factor, pref);
  double d = std::min(2.0 * d0, stable);
  if (rd(rw::face_speed) != 0.0f) d = std::min(d, 0.1 * static_cast<double>(g.h()) / rd(rw::face_speed));
  rglobal(w::gas_step_limit) = d;
  rglobal(w::dt_gas) = d;
  if (rglobal(w::dt_max) != 0.0) rglobal(w::gas_step_limit) = std::min(rglobal(w::dt_max), d);
  rd(rw::cmax) = cmax;
  rd(rw::vmax) = vmax;
  // Gas that cells closed by the structure could not pass on waits in their
  // buffers (which came back with the step); it is still the grid's gas.
  if (id(iw::update_on) != 0) rglobal(w::gas_internal_energy) += waiting_gas().energy;
  cfd_coupling_book_pending();
  if (id(iw::regions) > 0 || powder_burn_present() || id(iw::sensors) == 1 || iglobal(w::reactive_particle_count) > 0 ||
      id(iw::wind) > 0 || iglobal(w::pdomain_count) > 0) {
    fetch_state();
    if (first_step()) rglobal(w::gas_step_limit) *= 0.1;
    cfd_sensor(s);
    cfd_reactive_particle(s);
    cfd_pint();
  }
  if (id(iw::regions) != 0) cfd_source();
  if (id(iw::wind) != 0) cfd_wind_tunnel();
  if (id(iw::regions) != 0 || id(iw::wind) != 0 || iglobal(w::reactive_particle_count) > 0 ||
      iglobal(w::pdomain_count) > 0)
    upload_state();
  rd(rw::accumulated) = 0.0f;
  rd(rw::last_step) = s;
  id(iw::countdown) = c <= 0 ? id(iw::interval) : c;
}

// Without geometry updates the engine keeps no buffers of its own: the work
// the moving faces did on the gas over the last gas step (left in the energy
// buffers by the pressure call) joins the cells' energy here, never below
// zero, and the gas sums of the next step hold it.
void take_up_face_work() {
  const auto id = db_segment(ip_cfd_idata);
  if (id(iw::update_on) != 0 || id(iw::new_state) != 1) return;
  const Grid g = grid();
  auto ebuf = db_segment(ip_cfd_ebuf), enrg = db_segment(ip_cfd_enrg);
  if (ebuf.count < g.cells || enrg.count < g.cells) return;
  double gained = 0.0;
  for (int64_t c = 1; c <= g.cells; ++c) {
    const float b = ebuf(c);
    if (b == 0.0f) continue;
    const float e = enrg(c);
    const float after = static_cast<float>(std::max(0.0, static_cast<double>(e) + b));
    const double taken = static_cast<double>(after) - e;
    enrg(c) = after;
    ebuf(c) = static_cast<float>(static_cast<double>(b) - taken);
    gained += taken;
  }
  if (gained != 0.0) cfd_coupling_book_now(gained * g.volume());
}

void cfd_gas_apply() {
  auto id = db_segment(ip_cfd_idata);
  if (id(iw::interval) < 0) return;
  if (!first_step()) fetch_state();
  int32_t fetched = 0;
  if (powder_burn_present() || id(iw::face_data) == 1) {
    gpu_cfd_get_database_data_(db_segment(ip_cfd_prop).data());
    fetched = 1;
  }
  cfd_apply_pressure(fetched);
  take_up_face_work();
  if (iglobal(w::gas_porous) != 0) cfd_porosity_coupling();
  if (id(iw::alternative) == 1) cfd_blocking_coupling_b();
  if (id(iw::undex) != 0) cfd_undex_control();
  if (powder_burn_present()) gpu_cfd_set_database_data_(db_segment(ip_cfd_prop).data());
  if (id(iw::regions) != 0 || powder_burn_present() || iglobal(3019) > 0 || iglobal(w::reactive_particle_count) > 0 ||
      id(iw::faces) > 0 || iglobal(w::gas_face_data) > 0 || iglobal(w::gas_porous) != 0 ||
      id(iw::alternative) == 1 || id(iw::undex) != 0)
    upload_state();
  cfd_particle_pressure();
}

}  // namespace

void cfd_fetch_state() { fetch_state(); }

void cfd(int32_t mode) {
  if (!gas_grid_on()) return;
  auto id = db_segment(ip_cfd_idata);
  auto rd = db_segment(ip_cfd_rdata);
  const double t = rglobal(w::time), dt = rglobal(w::dt);
  int32_t off = id(iw::deactivated);
  const int32_t fn = id(iw::deact_fn);
  double a = 0.0;
  bool run_gas;
  if (off != 0 && fn != 0) {
    double v = 0.0;
    load_curve(fn, t, v);
    if (v <= 0.0) {
      rglobal(w::gas_step_limit) = dt;
      id(iw::deactivated) = 0;
      run_gas = true;
    } else {
      run_gas = false;
    }
  } else if (off == 0) {
    if (fn != 0) {
      double v = 0.0;
      load_curve(fn, t, v);
      if (v > 0.0) {
        clear_node_forces();
        id(iw::deactivated) = 1;
        run_gas = false;
      } else {
        id(iw::deactivated) = 0;
        run_gas = true;
      }
    } else {
      a = static_cast<float>(static_cast<double>(rd(rw::t_deact)) + 0.01 * dt);
      off = t > a ? 1 : 0;
      id(iw::deactivated) = off;
      run_gas = off == 0;
    }
  } else {
    run_gas = false;
  }
  if (iglobal(w::pdomain_count) > 0 && iglobal(w::gpu_particles) > 0) {
    // The particles' free surfaces are computed with their step while the
    // gas acts on them, and, with the grid switched off, while a jet of
    // smoothed particles is analysed (its analysis reads them every step
    // while the grid is active).
    int32_t on = run_gas || iglobal(w::particle_jet) != 0 ? 1 : 0;
    gpu_particles_set_auto_surface_calculation_(on, on);
  }
  if (!run_gas) {
    rglobal(w::gas_step_limit) = 1e20;
    rglobal(w::dt_gas) = 1e20;
    if (a > t - 2.0 * dt) clear_node_forces();
    return;
  }
  if (mode != 2) timer_start_(29);
  if (mode == 1) cfd_gas_advance();
  if (mode == 2) cfd_gas_apply();
  if (mode == 3) {
    fetch_state();
    gpu_cfd_get_database_data_(db_segment(ip_cfd_prop).data());
    cfd_write_gas_map_bin();
  }
  if (mode != 2) timer_stop_(29);
}

void cfd_out() {
  if (!gas_grid_on()) return;
  cfd_ascii();
  if (iglobal(w::gas_sensor_count) != 0 || iglobal(w::reactive_particle_count) != 0 || iglobal(w::pdomain_count) != 0) {
    if (!first_step()) fetch_state();
    if (iglobal(w::gas_sensor_count) != 0) cfd_sensor(0.0f);
    if (iglobal(w::reactive_particle_count) > 0) cfd_reactive_particle_ascii();
  }
}

// Cells that received gas from removed elements and are blocked again lose
// it; the marks are cleared.
void cfd_mapping_cleanup() {
  if (!gas_grid_on()) return;
  const gasgrid::Grid g = gasgrid::grid();
  auto mapped = db_segment(ip_cfd_mapped);
  const auto block = db_segment(ip_cfd_block);
  auto dens = db_segment(ip_cfd_densg), enrg = db_segment(ip_cfd_enrg);
  for (int64_t c = 1; c <= g.cells; ++c) {
    if (mapped(c) == 1 && block(c) == 2) dens(c) = 0.0f, enrg(c) = 0.0f;
    mapped(c) = 0;
  }
}
