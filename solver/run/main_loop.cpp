#include "solver/fragment/fragment.h"
#include "solver/meshing/remesh_box.h"
#include "solver/rebar/rebar.h"
#include "solver/run/main_loop.h"
#include "solver/particles/particle_domain.h"
#include "solver/particles/particle_erosion.h"
#include "solver/topology/merge.h"
#include "solver/topology/merge_sph.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/materials/damage_map.h"
#include "solver/meshing/forming.h"
#include "solver/meshing/trim_slab.h"
#include "solver/meshing/trimming.h"
#include "io/bout.h"
#include "solver/output/output_eigenmode.h"
#include "solver/output/output_sensor_extended.h"
#include "solver/report/run_summary.h"
#include "solver/report/ascii_output.h"
#include "solver/report/ascii_output_periodic.h"
#include "solver/bc/activate.h"
#include "solver/bc/added_mass.h"
#include "solver/bc/bc_motion.h"
#include "solver/bc/bc_saed.h"
#include "solver/bc/bc_teleport.h"
#include "solver/bc/bolt_failure.h"
#include "solver/bc/cleanup_element.h"
#include "solver/bc/define_element_set.h"
#include "solver/contact/contact.h"
#include "solver/step/compute.h"
#include "solver/step/run_health.h"
#include "solver/util/coordinate_system.h"
#include "solver/util/curve.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/materials/mat_main.h"
#include "solver/output/output_driver.h"
#include "solver/output/output_driver_series.h"
#include "solver/geometry/primitive.h"
#include "solver/loads/loads.h"
#include "solver/loads/powder_burn.h"
#include "solver/loads/blast_export.h"
#include "solver/loads/programmed_burn.h"
#include "solver/cfd/cfd.h"
#include "solver/loads/cfd_blast_1d.h"
#include "solver/run/runtime_control.h"
#include "solver/report/screen.h"
#include "solver/elements/shell_edge.h"
#include "solver/run/timer.h"
#include "solver/util/util_korvane.h"
#include "solver/topology/init_face_lists.h"
#include "solver/rigid/rigid.h"
#include "solver/connectors/spring.h"
#include "solver/connectors/glue.h"
#include "solver/thermal/thermal.h"
#include "solver/connectors/spr.h"
#include "solver/connectors/damper.h"
#include "solver/connectors/spot_weld.h"

int32_t dump_flag = 0;

namespace {

// Before the first pass of a fresh run: the accumulators a continued run
// takes over from its dump.
void reset_fresh_run_words() {
  rglobal(w::time) = rglobal(w::start_time);
  rglobal(w::dt_old) = 1e-20;
  rglobal(w::dt) = 1e-20;
  for (int w : {12, 21, 30, 32, 33, 10040, 10042, 10191, 10194, 10195, 10196, 10190}) rglobal(w) = 0.0;
  for (int w = 11206; w <= 11213; ++w) rglobal(w) = 0.0;
  for (int w = 10063; w <= 10082; ++w) rglobal(w) = 1e-20;
  rglobal(w::dt_word_11198) = 0.0;
  rglobal(w::dt_joints) = 1e20;
  rglobal(w::thermal_work) = 0.0;
  rglobal(w::heat_interval) = 0.0;
  rglobal(w::dt_thermal) = 1e20;
  iglobal(w::dump_number) = 0;
  iglobal(w::frame_counter) = 0;
  iglobal(w::heat_passes) = 0;
  iglobal(w::step_counter) = 0;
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
  if (iglobal(w::frame_interval_curve) != 0) rglobal(w::frame_interval) = curve_at(iglobal(w::frame_interval_curve), rglobal(w::time));
  if (iglobal(w::series_interval_curve) != 0) rglobal(w::series_interval) = curve_at(iglobal(w::series_interval_curve), rglobal(w::time));
}

void copy_time_for_functions() {
  rglobal(w::function_dt) = rglobal(w::dt);
  rglobal(w::function_time) = rglobal(w::time);
  rglobal(w::function_end_time) = rglobal(w::end_time);
}

// Wall-clock time between two progress lines when no result frame is due.
constexpr std::chrono::seconds kProgressInterval{10};

// Passes between two run-health energy passes when no text series row is
// due: an unstable solution grows by orders of magnitude within tens of
// passes, and a pass over the parts costs less than one step.
constexpr int32_t kHealthPassInterval = 20;

// The energy balance of the run-health check at its own interval, whether or
// not the run writes text series (the series rows run it themselves). The
// element energies of a run whose elements step on the GPU engine come back
// with the series only.
void run_health_pass() {
  if (iglobal(w::run_report) == 1 && korvane::ascii_series_due()) return;
  if (iglobal(w::pass_counter) % kHealthPassInterval != 0 && iglobal(w::last_pass) == 0) return;
  if (iglobal(w::gpu_elements) > 0 || iglobal(w::gpu_time_integration) > 0) return;
  compute_energies(2);
}

// Stops the run on an internal energy that is not a finite number.
void check_internal_energy() {
  if (std::isfinite(rglobal(w::internal_energy))) return;
  iglobal(w::error_keyword) = 0;
  korvane::error0(0, 0, 0, 0, 101, 1);
}

}  // namespace

bool advance_time(double& t, double T, double& dt, int32_t springback_running, int32_t& end_flag) {
  if (t >= T && springback_running == 0) {
    end_flag = 1;
    return false;
  }
  // The springback stage goes on past the end time with positive steps until
  // it clears its flag.
  if (t >= T) {
    t = t + dt;
    return true;
  }
  const double t_old = t;
  if (t + dt > T || 0.01 * dt > T - t - dt) {
    t = T;
    dt = T - t_old;
    if (dt <= 0.0) dt = 1e-20;  // never a zero or backward step
    if (springback_running == 0) end_flag = 1;
  } else {
    t = t + dt;
  }
  return true;
}

void main_loop() {
  reset_command_file_stop();
  if (dump_flag == 0) {
    reset_fresh_run_words();
    activate_element();
  }
  korvane::close_binary_info();
  intervals_from_curves();
  if (dump_flag == 0) {
    rglobal(w::since_frame) = rglobal(w::frame_interval);
    rglobal(w::since_series) = rglobal(w::series_interval);
    rglobal(w::since_dump) = 0.0;
    iglobal(w::output_request) = 1;
    iglobal(w::pass_counter) = 0;
  } else {
    // A continued run goes on exactly as the dumped run would have: the
    // output clocks and the pass count (face areas and node normals are
    // renewed every third pass) come from the dump.
    iglobal(w::output_request) = 0;
  }
  copy_time_for_functions();
  iglobal(w::dump_request) = 0;
  iglobal(w::timing_report_request) = 0;
  iglobal(w::flush_request) = 0;
  iglobal(w::last_pass) = 0;
  // A continued run restores the bodies and their node velocities from the
  // dump; the call before the first pass would advance them a second time.
  if (dump_flag == 0) rigid_body(1);
  // The one-dimensional blasts run to completion first (a fresh run only);
  // the time loop goes on from the last one's end time.
  if (dump_flag == 0) cfd_blast_1d_all();
  // The first report and energies count the added mass through its totals;
  // added to the nodes here it would also be in the nodal masses the
  // gravity load of the first pass reads, and that pass adds it again.
  added_mass_totals();
  cint_();
  korvane::ascii_row_writers().compute_energies = compute_energies;
  korvane::ascii_row_writers().cfd_out = cfd_out;
  korvane::ascii_row_writers().contact_out = contact_out;
  korvane::ascii_row_writers().rebar_ascii_output = rebar_ascii_output;
  korvane::ascii_row_writers().rebar_sensor = rebar_sensor;
  korvane::ascii_row_writers().output_contact_force = output_contact_force;
  refresh_functions_of_time();
  // No step runs from a state that is not finite (an end time at the start
  // runs none, and its results would be written from that state).
  check_start_state();
  auto last_progress = std::chrono::steady_clock::now();
  note_time_loop_start();
  bool split_map_sent = false;
  // A run continued from a dump written at its end time has nothing left to
  // run: a pass would take a step of zero length and write its frame and
  // rows a second time. (The set-up of a continued run refuses an end time
  // before the dump's.)
  if (dump_flag != 0 && iglobal(w::springback_running) == 0 && rglobal(w::time) >= rglobal(w::end_time)) {
    screen_and_report(" The dump was written at the end time " + free_format_real(rglobal(w::end_time)) +
                      ": no step is left to run");
    iglobal(w::last_pass) = 1;
  }

  while (iglobal(w::last_pass) == 0) {
    timer_start_(12);
    iglobal(w::teleport_events) = 0;
    interact();
    update_csys(1);
    check_interactive_command();
    iglobal(w::flush_request) = 1;
    korvane::flush_ascii_buffers(iglobal(w::flush_request));
    // A file of the run that could not be written stops the run at the step.
    korvane::stop_on_write_fault();
    iglobal(w::contact_forces) = 0;
    if (gpu_engine_exists() && iglobal(w::node_count) != 0 &&
        (iglobal(w::gpu_time_integration) > 0 || iglobal(w::gpu_elements) > 0 || iglobal(w::gpu_particles) > 0 ||
         iglobal(w::gpu_contact) > 0)) {
      timer_start_(2);
      gpu_set_init_coord_(db_segment(ip_node_coord).ptr);
      // The node map of split node copies: as set up before the first step,
      // then whenever the copy groups change.
      if (iglobal(w::split_changed) > 0 || (!split_map_sent && iglobal(w::split_group_count) > 0))
        gpu_set_node_split_(db_segment(ip_split_n2m).ptr);
      split_map_sent = iglobal(w::split_group_count) > 0;
      timer_stop_(2);
    }
    contact_rebar();
    contact_step_setup();
    c_contact_(iglobal(w::contact_tasks), iglobal(w::contact_count));
    compute_dxi_dx();
    shell_angle(0);
    compute_strain();
    // Soft elements that are off take no part in the heat step.
    activate_element_set_fail_flag(1);
    thermal();
    activate_element_set_fail_flag(2);
    iglobal(w::eroded_this_pass) = 0;
    mat_main();
    mat_main_shell();
    runtime_damage_map(0);
    // The part caches of the deck functions (mass, damage, maxima) follow the
    // state the material update has just formed.
    function_reset();
    reset_time_history_data();
    trimming();
    compute_internal_forces();
    bc_motion_element_work(0);
    // Soft elements that are off count as failed for the loads, the gas
    // step, the ties, joints and the join of the contact step.
    activate_element_set_fail_flag(1);
    apply_external_forces();
    cfd(1);
    timer_start_(5);
    merge_fail(2);
    timer_stop_(5);
    joint();
    spr();
    damper();
    {
      float seconds = 0.0f;
      c_thread_join_(iglobal(w::contact_tasks), iglobal(w::contact_count), seconds);
      timer_increment_(6, seconds);
    }
    contact_efc();
    thermal_contact();
    trim_slab();
    activate_element_set_fail_flag(2);
    if (rglobal(w::time) == rglobal(w::start_time) && (iglobal(w::model_check_bit1) == 1 || iglobal(w::model_check) == 0)) {
      activate_element_set_fail_flag(1);
      output(1);
      activate_element_set_fail_flag(2);
    }
    // A model check ends after the first output; an error it reported
    // without stopping (it goes on to show the rest) still fails it. A
    // check of bit 0 says how the decks and the set-up went.
    if (iglobal(w::model_check) > 0) {
      if (iglobal(w::model_check_bit0) == 1) korvane::print_model_check_outcome(iglobal(w::error_state) != 0);
      // What the check did not set up is said, not passed over: the run sets
      // the particle domain up and may refuse it (its size, say).
      if (pdomain::particle_domain_left_out() && iglobal(w::error_state) == 0)
        screen_and_report(" Note: the particle domain was left out of this check; add 8 (m=" +
                          std::to_string(iglobal(w::model_check) + 8) + ") to check it as the run sets it up");
      korvane::stop_code(iglobal(w::error_state) != 0 ? 2 : 0);
    }
    run_health_pass();
    korvane::output_ascii_data();
    // Every step, whether or not the run writes text series (only the rows
    // of bolt_force.out wait for their output times).
    bolt_failure();
    compute_face_area(0);
    compute_element_size();
    if (iglobal(w::last_pass) != 1) compute_time_step_size();
    activate_element_set_fail_flag(1);
    timer_start_(4);
    // gpu_internal_forces_sync_();
    bc_motion_element_work(1);
    compute_internal_forces_shell();
    bc_motion_element_work(2);
    timer_stop_(4);
    timer_start_(20);
    powder_burn(1);
    if (iglobal(w::topology_changed) > 0) mark_exterior_faces();
    rebar_force_update();
    if (iglobal(w::pdomain_present) != 0) {
      timer_stop_(20);
      pdomain::particle_domain_run();
      timer_start_(20);
    }
    spring_forces();
    shell_merge_bending(0);
    merge_sph(1);
    glue_line_forces();
    glue_surface_forces();
    spot_weld_forces();
    bc_motion_node(1);
    activate_element_set_fail_flag(2);
    if (iglobal(w::topology_changed) > 0) {
      mark_exterior_faces();
      // init_geo_update_free();
      // Master-face neighbours of the contacts across the changed faces; in
      // the first step also the orientation note of neighbouring faces.
      if (iglobal(w::contact_tasks) != 0 || iglobal(w::pdomain_count) != 0 || iglobal(w::contact_count) != 0)
        init_contact_2();
      mark_crack_tip_elements();
      iglobal(w::topology_changed) = -1;
    } else if (iglobal(w::topology_changed) < 0) {
      iglobal(w::topology_changed) = 0;
    }
    if (iglobal(w::erosion_to_particles) == 1) pdomain::perode_free_nodes();
    if (iglobal(w::element_eroded) == 1) {
      iglobal(w::contact_renew) = 1;
      iglobal(w::element_eroded) = 0;
    }
    added_mass(1);
    timer_stop_(20);
    compute_acceleration();
    rigid_body(0);
    timer_start_(20);
    powder_burn(2);
    petrify();
    added_mass(2);
    bc_motion_node(2);
    bc_teleport();
    springback();
    timer_stop_(20);
    time_integration();
    contact_penetration_relaxation();
    check_nodal_state();
    update_csys(2);
    timer_start_(5);
    merge_fail(1);
    timer_stop_(5);
    update_node_normal();
    timer_start_(20);
    korvane::sensor_extended();
    if (rglobal(w::since_series) >= rglobal(w::series_interval)) rglobal(w::since_series) -= rglobal(w::series_interval);
    if (rglobal(w::since_dump) >= rglobal(w::dump_interval)) rglobal(w::since_dump) -= rglobal(w::dump_interval);
    if (rglobal(w::since_frame) >= rglobal(w::frame_interval)) {
      rglobal(w::since_frame) -= rglobal(w::frame_interval);
      if (iglobal(w::vaa_count) == 0) screen_and_report(status_line());
      print_time_to_finish_1();
      last_progress = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - last_progress >= kProgressInterval) {
      // Between frames far apart the run still says how far it is.
      if (iglobal(w::vaa_count) == 0) screen_and_report(status_line());
      print_time_to_finish_1();
      last_progress = std::chrono::steady_clock::now();
    }
    load_curve_output_mark();
    if (iglobal(w::erosion_to_particles) == 1 && iglobal(w::energy_handover) == 1)
      pdomain::solid_2_particles_get_set_energy(2);
    if (advance_time(rglobal(w::time), rglobal(w::end_time), rglobal(w::dt), iglobal(w::springback_running), iglobal(w::last_pass))) {
      const double dt = rglobal(w::dt);
      refresh_functions_of_time();
      rglobal(w::since_frame) += dt;
      rglobal(w::since_series) += dt;
      rglobal(w::since_dump) += dt;
      // The rows forced at the end time wait for the end of a springback stage.
      if (rglobal(w::time) + 2.0 * dt >= rglobal(w::end_time) && iglobal(w::springback_running) == 0)
        rglobal(w::since_series) = rglobal(w::series_interval);
      reset_time_history_data();
      korvane::node_splitting_fragment_distribution();
      intervals_from_curves();
      if (iglobal(w::dump_interval_curve) != 0) {
        if (curve_at(iglobal(w::dump_interval_curve), rglobal(w::time)) > 0.0)
          iglobal(w::dump_request) = 1;
        else
          rglobal(w::dump_interval) = 1e20;
      }
    }
    update_geo_data();
    iglobal(w::pass_counter) += 1;
    activate_element();
    cleanup_element();
    copy_time_for_functions();
    programmed_burn();
    if (iglobal(w::termination_curve) != 0 && curve_at(iglobal(w::termination_curve), rglobal(w::time)) > 0.0) iglobal(w::last_pass) = 1;
    check_internal_energy();
    timer_stop_(20);
    korvane::compute_eigenmode();
    activate_element_set_fail_flag(1);
    output(0);
    activate_element_set_fail_flag(2);
    if (iglobal(w::timing_report_request) == 1) {
      clock_out();
      iglobal(w::timing_report_request) = 0;
    }
    timer_stop_(12);
  }
  flush_energy_rows();
  // The run's result frames are on disk before it reports its end.
  korvane::end_result_frames();

  if (iglobal(w::gas_face_data) > 0) cfd_sint_face_data();
  // The node file of *SAED with the last coordinates.
  bc_saed_write();
  // Remesh box decks of the boxes that asked for them.
  remesh_component_box();
  contact_penetration_relaxation_output();
  output_contact_wear_displacements();
  report_contact_efc();
  report_untouched_contacts();
  if (iglobal(w::vaa_count) == 0) screen_and_report(" Termination at time " + free_format_real(rglobal(w::time)));
  if (const std::string note = command_file_stop_note(); !note.empty()) screen_and_report(note);
  std::fflush(stdout);
  output_damage_map();
  blast_export_function_sort();
  define_element_set();
  clock_out();
  fetch_element_data_held_on_gpu();
  gpu_destroy_();
  if (iglobal(w::recorded_node_curves) > 0) korvane::write_node_bc_curve();
  timer_destroy_();
  if (iglobal(w::run_report) == 1) korvane::flush_run_report();
  bin_out_destroy_();
  // python_engine_destroy_();
}
