#include "solver/run/main_loop.h"

#include <cmath>
#include <cstdio>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/report/ascii_output.h"
#include "solver/report/ascii_output_periodic.h"
#include "solver/bc/bc_motion.h"
#include "solver/step/compute.h"
#include "solver/util/coordinate_system.h"
#include "solver/util/curve.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/materials/mat_main.h"
#include "solver/output/output_driver.h"
#include "solver/geometry/primitive.h"
#include "solver/run/runtime_control.h"
#include "solver/report/screen.h"
#include "solver/elements/shell_edge.h"
#include "solver/run/timer.h"
#include "solver/util/util_korvane.h"

int32_t dump_flag = 0;

namespace {

// Before the first pass of a fresh run: the accumulators a continued run
// takes over from its dump.
void reset_fresh_run_words() {
  rglobal(1) = rglobal(11637);
  rglobal(7) = 1e-20;
  rglobal(8) = 1e-20;
  for (int w : {12, 21, 30, 32, 33, 10040, 10042, 10191, 10194, 10195, 10196, 10190}) rglobal(w) = 0.0;
  for (int w = 11206; w <= 11213; ++w) rglobal(w) = 0.0;
  for (int w = 10063; w <= 10082; ++w) rglobal(w) = 1e-20;
  rglobal(11198) = 0.0;
  rglobal(11529) = 1e20;
  rglobal(10187) = 0.0;
  rglobal(10189) = 0.0;
  rglobal(10188) = 1e20;
  iglobal(142) = 0;
  iglobal(143) = 0;
  iglobal(470) = 0;
  iglobal(506) = 0;
}

// Per-step function caches; evaluated again at every new time.
void refresh_functions_of_time() {
  function_reset();
  load_curve_f_of_t();
}

// Value of curve or function id at x.
double curve_at(int32_t id, double x) {
  double result = 0.0;
  load_curve(id, x, result);
  return result;
}

// Result-frame and text-series intervals given as curves of time.
void intervals_from_curves() {
  if (iglobal(364) != 0) rglobal(5) = curve_at(iglobal(364), rglobal(1));
  if (iglobal(365) != 0) rglobal(6) = curve_at(iglobal(365), rglobal(1));
}

void copy_time_for_functions() {
  rglobal(11392) = rglobal(8);
  rglobal(11393) = rglobal(1);
  rglobal(11394) = rglobal(2);
}

// Stops the run on an internal energy that is not a finite number.
void check_internal_energy() {
  if (std::isfinite(rglobal(12))) return;
  iglobal(512) = 0;
  korvane::error0(0, 0, 0, 0, 101, 1);
}

}  // namespace

bool advance_time(double& t, double T, double& dt, int32_t springback_running, int32_t& end_flag) {
  if (t >= T && springback_running == 0) {
    end_flag = 1;
    return false;
  }
  const double t_old = t;
  if (t + dt > T || 0.01 * dt > T - t - dt) {
    t = T;
    dt = T - t_old;
    if (dt <= 0.0) dt = 1e-20;  // never a zero or backward step
    end_flag = 1;
  } else {
    t = t + dt;
  }
  return true;
}

void main_loop() {
  if (dump_flag == 0) {
    reset_fresh_run_words();
    // activate_element();
  }
  korvane::close_binary_info();
  intervals_from_curves();
  rglobal(15) = rglobal(5);
  rglobal(16) = rglobal(6);
  rglobal(17) = 0.0;
  copy_time_for_functions();
  iglobal(23) = 1;
  iglobal(175) = 0;
  iglobal(119) = 0;
  iglobal(181) = 0;
  iglobal(26) = 0;
  iglobal(118) = 0;
  // rigid_body(1); one-dimensional blast commands (cfd_blast_1d); added_mass(1);
  cint_();
  korvane::ascii_row_writers().compute_energies = compute_energies;
  refresh_functions_of_time();

  do {
    timer_start_(12);
    iglobal(3005) = 0;
    interact();
    update_csys(1);
    check_interactive_command();
    iglobal(181) = 1;
    korvane::flush_ascii_buffers(iglobal(181));
    iglobal(511) = 0;
    // GPU coordinate upload (stopwatch 2) when a GPU module runs.
    // contact_rebar(); contact set-up; c_contact_(iglobal(21), iglobal(516));
    compute_dxi_dx();
    shell_angle(0);
    compute_strain();
    // activate_element_set_fail_flag(1); thermal(); activate_element_set_fail_flag(2);
    iglobal(1102) = 0;
    mat_main();
    mat_main_shell();
    // runtime_damage_map(0); trimming();
    compute_internal_forces();
    // activate_element_set_fail_flag(1); apply_external_forces();
    // cfd(1);
    // merge_fail(2); joint(); spr(); damper();
    // c_thread_join_(iglobal(21), iglobal(516), seconds); timer_increment_(6, seconds);
    // contact_efc(); thermal_contact(); trim_slab(); activate_element_set_fail_flag(2);
    if (rglobal(1) == rglobal(11637) && (iglobal(478) == 1 || iglobal(1959) == 0)) {
      // activate_element_set_fail_flag(1) around the call.
      output(1);
    }
    if (iglobal(1959) > 0) korvane::stop_code(0);
    korvane::output_ascii_data();
    compute_face_area(0);
    compute_element_size();
    if (iglobal(118) != 1) compute_time_step_size();
    timer_start_(4);
    // gpu_internal_forces_sync_();
    compute_internal_forces_shell();
    timer_stop_(4);
    timer_start_(20);
    // powder_burn(1);
    if (iglobal(159) > 0) mark_exterior_faces();
    // rebar_force_update();
    if (iglobal(1077) != 0) {
      timer_stop_(20);
      // particle_domain_run();
      timer_start_(20);
    }
    // spring_forces(); shell_merge_bending(0); merge_sph(1); glue_line_forces();
    // glue_surface_forces(); spot_weld_forces();
    bc_motion_node(1);
    if (iglobal(159) > 0) {
      mark_exterior_faces();
      // init_geo_update_free(); init_contact_2(...);
      mark_crack_tip_elements();
      iglobal(159) = -1;
    } else if (iglobal(159) < 0) {
      iglobal(159) = 0;
    }
    // perode_free_nodes(...) when iglobal(766) is 1.
    if (iglobal(764) == 1) {
      iglobal(763) = 1;
      iglobal(764) = 0;
    }
    // added_mass(1);
    timer_stop_(20);
    compute_acceleration();
    // rigid_body(0);
    timer_start_(20);
    // powder_burn(2); petrify(); added_mass(2);
    bc_motion_node(2);
    // bc_teleport(); springback();
    timer_stop_(20);
    time_integration();
    update_csys(2);
    // merge_fail(1);
    update_node_normal();
    timer_start_(20);
    // sensor_extended() when iglobal(1966) > 0.
    if (rglobal(16) >= rglobal(6)) rglobal(16) -= rglobal(6);
    if (rglobal(17) >= rglobal(11)) rglobal(17) -= rglobal(11);
    if (rglobal(15) >= rglobal(5)) {
      rglobal(15) -= rglobal(5);
      if (iglobal(1972) == 0) screen_and_report(status_line());
      print_time_to_finish_1();
    }
    load_curve_output_mark();
    // solid_2_particles_get_set_energy(2) when iglobal(766) and iglobal(1960) are 1.
    if (advance_time(rglobal(1), rglobal(2), rglobal(8), iglobal(125), iglobal(118))) {
      const double dt = rglobal(8);
      refresh_functions_of_time();
      rglobal(15) += dt;
      rglobal(16) += dt;
      rglobal(17) += dt;
      if (rglobal(1) + 2.0 * dt >= rglobal(2)) rglobal(16) = rglobal(6);
      reset_time_history_data();
      // node_splitting_fragment_distribution();
      intervals_from_curves();
      if (iglobal(1976) != 0) {
        if (curve_at(iglobal(1976), rglobal(1)) > 0.0)
          iglobal(175) = 1;
        else
          rglobal(11) = 1e20;
      }
    }
    update_geo_data();
    iglobal(26) += 1;
    // activate_element(); cleanup_element();
    copy_time_for_functions();
    // programmed_burn() when the deck holds programmed-burn commands.
    if (iglobal(501) != 0 && curve_at(iglobal(501), rglobal(1)) > 0.0) iglobal(118) = 1;
    check_internal_energy();
    timer_stop_(20);
    // compute_eigenmode();
    // activate_element_set_fail_flag(1) around the call.
    output(0);
    if (iglobal(119) == 1) {
      clock_out();
      iglobal(119) = 0;
    }
    timer_stop_(12);
  } while (iglobal(118) == 0);

  // cfd_sint_face_data() when iglobal(3051) > 0; remesh_component_box();
  // contact_penetration_relaxation_output();
  if (iglobal(1972) == 0) screen_and_report(" Termination at time " + free_format_real(rglobal(1)));
  std::fflush(stdout);
  // output_damage_map(); blast_export_function_sort() when iglobal(769) is 1;
  // define_element_set() when iglobal(2994) > 0.
  clock_out();
  gpu_destroy_();
  // write_node_bc_curve(...) when iglobal(3032) > 0.
  timer_destroy_();
  if (iglobal(509) == 1) korvane::flush_run_report();
  // bin_out_destroy_(); python_engine_destroy_();
}
