// The preamble tables and the reported stages of the pre-processing driver.
#include "solver/preprocess_stages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "solver/coordinate_system.h"
#include "solver/curve.h"
#include "solver/curve_input.h"
#include "solver/database.h"
#include "solver/error.h"
#include "solver/globals.h"
#include "solver/info.h"
#include "solver/mat_history_info.h"
#include "solver/output_driver.h"
#include "solver/path_project.h"
#include "solver/preprocess_keywords.h"
#include "solver/screen.h"
#include "solver/set_definitions.h"
#include "solver/util_korvane.h"

namespace preprocess {

namespace {

// Turns the record counts of the input commands into stage flags, store counts and segment sizes,
// then walks through the reported stages of the set-up. set_stage_flags fixes the progress step
// that stage() adds after a printed line. model_tables stores counts that materials_parts_nodes
// and the stage methods size their tables from, so it has to run before them. Tables of variable
// length take two passes of their reader: the first returns a total, grow makes the room, the
// second fills it. finish comes last and gives back two id maps.
void grow(const char* name, const char* heap, int64_t n) {
  // A zero count leaves the segment untouched; a negative one gives room back, which finish relies
  // on.
  if (n != 0) db_expand_long(name, 0, n, heap);
}

int32_t count_of(std::initializer_list<int32_t> keywords) {
  int32_t n = 0;
  for (int32_t k : keywords) n += records(k);
  return n;
}

// A command that may occur once: " Multiple commands not allowed" for the second.
void only_one(int32_t kw) {
  // With three records the report still names record 2, the first one too many.
  if (records(kw) >= 2) korvane::error0(kw, 2, 0, 0, 20, 1);
}

bool gpu_switch_on() {
  for (int w = 30; w <= 37; ++w)
    if (iglobal(w) > 0) return true;
  return false;
}

}  // namespace

void Driver::set_stage_flags() {
  model_ = records(kw::node) + records(kw::component) > 0;
  // Cleared first, so that a slot no line below names reads as off.
  flags_.fill(0);
  auto flag = [&](int slot, bool on) { flags_[static_cast<size_t>(slot)] = on ? 1 : 0; };
  for (int slot : {1, 2, 3, 30, 32, 4}) flag(slot, model_);
  flag(31, records(kw::initial_state_haz) > 0);
  flag(5, records(kw::contact) > 0);
  flag(6, count_of({kw::bc_motion, kw::bc_temperature, kw::connector_rigid}) > 0);
  flag(7, count_of({kw::load_pressure, kw::load_force, kw::load_shear, kw::load_air_blast, kw::bc_periodic}) > 0);
  flag(8, records(kw::weld) > 0);
  flag(10, count_of({kw::sms, kw::sms_cluster, kw::sms_rolling}) > 0);
  flag(11, records(kw::frequency_cutoff) > 0);
  flag(35, records(kw::generate_particle_distribution) > 0);
  flag(36, records(kw::generate_component_distribution) > 0);
  for (int slot = 12; slot <= 16; ++slot) flag(slot, records(kw::particle_domain) > 0);
  flag(17, count_of({kw::load_gravity, kw::load_centrifugal, kw::load_damping}) > 0);
  flag(18, records(kw::connector_spr) > 0);
  flag(19, records(kw::connector_damper) > 0);
  flag(20, records(kw::add_mass) > 0);
  flag(21, count_of({kw::component_rebar, kw::element_rebar}) > 0);
  flag(34, records(kw::path_project) > 0);
  flag(22, records(kw::connector_glue_line) > 0);
  flag(23, records(kw::connector_glue_surface) > 0);
  flag(24, count_of({kw::connector_spot_weld, kw::prop_spot_weld}) > 0);
  flag(25, records(kw::output_section) > 0);
  flag(26, records(kw::regularize) > 0);
  // Slot 27 also needs iglobal 1959 at zero, the switch by which faces_and_edges may end a model
  // check early.
  flag(27, iglobal(1972) > 0 && iglobal(1959) == 0);
  // Exactly one record: a second one is refused in late_set_up before this slot's line is reached.
  flag(28, records(kw::cfd_domain) == 1);
  flag(9, gpu_switch_on());
  // The step is worked out from the finished flags, so it must follow the last of them.
  iglobal(3021) = progress_step(flags_);
  // The count starts at one step, not at zero: with a step of 4 the printed lines show 4, 8, 12.
  percent_ = iglobal(3021);
}

void Driver::stage(int slot, bool printed) {
  // A skipped stage must not advance the percent, since the step was worked out from the stages
  // that are on.
  if (!printed) return;
  std::string name(stage_name(slot));
  // Pads a short name and cuts a long one to the fixed width; the length goes along with the
  // pointer.
  name.resize(kStageNameWidth, ' ');
  print_progress_(percent_, name.c_str(), name.size());
  percent_ += iglobal(3021);
}

void Driver::model_tables() {
  set_history_info();
  // Element, shell and node counts of the stored commands.
  for (int f = 0; f < 9; ++f) iglobal(f + 1) = records(kw::element_family[f]);
  iglobal(11) = records(kw::node);
  iglobal(22) = records(kw::element_shell);
  // Part tables: at least one entry each.
  const int32_t parts = std::max(1, iglobal(14));
  grow("ip_scratch_1", "i", parts);
  grow("ip_part_i2u", "i", parts);
  grow("ip_part_matid", "i", parts);
  // Part sets.
  const int32_t sets = records(kw::set_part);
  iglobal(189) = sets;
  if (sets > 0) {
    grow("ip_part_set_title", "c", 80LL * sets);
    grow("ip_part_set_id", "i", sets);
    // One entry more than there are sets, so the end of the last list can be read like the others.
    grow("ip_part_set_ptr", "i", sets + 1LL);
    int total = 0;
    init_part_set(total, 1);
    grow("ip_part_set_list", "i", total);
    init_part_set(total, 2);
  }
  // Coordinate systems.
  const int32_t systems = records(kw::coordinate_system);
  iglobal(169) = systems;
  if (systems > 0) {
    grow("ip_csys_idat", "i", 20LL * systems);
    grow("ip_csys_rdat", "r", 100LL * systems);
    // First of four passes over the coordinate systems; passes 2, 3 and 4 follow in
    // faces_and_edges, element_properties_2 and external_loads_1.
    init_csys(1);
  }
  // Element mapping; material count.
  int64_t elements = iglobal(22);
  for (int f = 1; f <= 9; ++f) elements += iglobal(f);
  grow("ip_element_mapping", "i", elements);
  iglobal(12) = records(kw::mat);
  // Paths.
  const int32_t paths = records(kw::path);
  if (paths > 0) {
    grow("ip_lc3d_idat", "i", 10LL * paths);
    grow("ip_lc3d_rdat", "r", 10LL * paths);
    int values = 0, largest = 0;
    init_curve_3d_1(values, largest);
    grow("ip_lc3d_u2i", "i", largest);
    grow("ip_lc3d_val", "r", values);
    // One length for three stored values: 12 values give 4 lengths.
    grow("ip_lc3d_length", "r", values / 3);
    init_curve_3d_2();
  }
  // Curves and functions (the routine sizes its own tables).
  init_load_curve();
}

void Driver::materials_parts_nodes() {
  // Equations of state and materials: record tables sized for their set-up.
  const int32_t eos = records(kw::eos);
  grow("ip_eos_i2u", "i", eos);
  grow("ip_eos_type", "i", eos);
  grow("ip_eos_parm", "r", 50LL * eos);
  const int32_t mats = iglobal(12);
  grow("ip_mat_i2u", "i", mats + 1LL);
  grow("ip_mat_type", "i", mats + 1LL);
  // Room for one record beyond the last material: 3 materials take 800 words, and a model without
  // materials still has 200.
  grow("ip_mat_parm", "r", 200LL * mats + 200);
  grow("ip_mat_fcn", "i", 200LL * mats + 200);
  const int32_t parts = std::max(1, iglobal(14));
  grow("ip_part_eosid", "i", parts);
  grow("ip_part_rdata", "r", 1000LL * parts);
  grow("ip_part_title", "c", 160LL * parts);
  // *SMS_LINEAR together with *SMS.
  if (records(kw::sms_linear) > 0 && records(kw::sms) > 0) korvane::error0(kw::sms_linear, 1, 0, 0, 200, 1);
  // Node tables.
  const int32_t nodes = iglobal(11);
  grow("ip_node_i2u", "i", nodes);
  grow("ip_node_bc", "i", nodes);
  // Sized by iglobal 147 rather than by the node count, since the table is entered by user id, and
  // ids may run higher than the number of nodes.
  grow("ip_node_u2i", "i", iglobal(147));
  grow("ip_node_u2k", "i", iglobal(147));
  grow("ip_node_coord", "r", 3LL * nodes);
  // Node-to-element connectivity: corner nodes of every element.
  const int64_t corners = 4LL * (iglobal(1) + iglobal(3) + iglobal(5) + iglobal(22)) +
                          8LL * (iglobal(2) + iglobal(4) + iglobal(6)) + 6LL * (iglobal(7) + iglobal(8) + iglobal(9));
  grow("ip_node_ccon1", "i", nodes + 1LL);
  // Two words for a corner: one element of family 1 and one of family 2 have 4 + 8 = 12 corners
  // and take 24 words.
  grow("ip_node_ccon2", "i", 2 * corners);
  // Element id maps.
  grow("ip_element_u2i", "i", 3LL * iglobal(149));
  grow("ip_element_u2k", "i", 2LL * iglobal(149));
}

void Driver::element_connectivity() {
  const int32_t sets = records(kw::set_element);
  iglobal(1110) = sets;
  if (sets > 0) {
    grow("ip_element_set_id", "i", sets);
    grow("ip_element_set_ptr", "i", sets + 1LL);
    int total = 0;
    init_element_set(total, 1);
    grow("ip_element_set_list", "i", 2LL * total);
    init_element_set(total, 2);
  }
  iglobal(15) = 1;
  // A fixed weight per family: 10 elements of family 2 and 2 of family 4 give 80 + 54 = 134.
  iglobal(172) = iglobal(1) + 8 * iglobal(2) + 4 * iglobal(3) + 27 * iglobal(4) + 10 * iglobal(5) +
                 64 * iglobal(6) + 6 * iglobal(7) + 9 * iglobal(8) + 28 * iglobal(9);
}

void Driver::faces_and_edges(int32_t& work) {
  const int64_t nodes = iglobal(11);
  const int64_t faces = iglobal(16);
  int64_t elements = 0;
  for (int f = 1; f <= 9; ++f) elements += iglobal(f);
  iglobal(170) = static_cast<int32_t>(elements + iglobal(22));
  // The scratch has to serve the largest of three uses: 1000 nodes, 800 elements and 500 faces
  // need 6000, 2400 and 1500 words, so 6003 are taken.
  const int64_t scratch = std::max<int64_t>({6 * nodes, 3LL * iglobal(170), 3 * faces}) + 3;
  work = static_cast<int32_t>(scratch);
  grow("ip_scratch_1", "i", scratch);
  grow("ip_scratch_2", "r", faces + 6 * nodes);
  // Input errors that did not stop the run by themselves end it here.
  if (iglobal(502) != 0) {
    iglobal(118) = 1;
    iglobal(191) = 1;
    iglobal(192) = 2;
    if (iglobal(478) == 1) output(1);
    korvane::stop_code(2);
  }
  // Model-check end after the surface topology.
  if (iglobal(1959) >= 1 && iglobal(478) == 1 && iglobal(479) == 0) {
    iglobal(118) = 1;
    iglobal(23) = 1;
    iglobal(502) = 1;
    output(1);
    korvane::stop_code(0);
  }
  // Placed after both stops, so a run that ends above does not start the second pass.
  if (records(kw::coordinate_system) > 0) init_csys(2);
  if (records(kw::bc_symmetry) >= 2) korvane::error0(kw::bc_symmetry, 2, 0, 0, 20, 1);
  iglobal(250) = 0;
}

void Driver::element_properties_1() {}

void Driver::element_properties_2() {
  write_node_set_info();
  write_element_set_info();
  if (iglobal(169) > 0) init_csys(3);
  // Printed from inside this step so that its line falls between those of slots 30 and 32.
  stage(31, records(kw::initial_state_haz) > 0);
}

void Driver::element_properties_3() {
  write_part_set_info();
  stress_on_gpu();
}

void Driver::initial_velocities() {}

void Driver::contact() { only_one(kw::contact_particle); }

void Driver::boundary_conditions() {}

void Driver::external_loads_1() {
  if (iglobal(169) > 0) init_csys(4);
}

void Driver::external_loads_2() {}

void Driver::late_set_up() {
  only_one(kw::cfd_domain);
  only_one(kw::export_pressure);
  only_one(kw::coupling_apollo);
  only_one(kw::vaa);
}

void Driver::initializing_gpu() {
  stage(9, flags_[9] != 0);
  // The stage line is out before the stop, so the report shows where the run ended.
  if (!gpu_switch_on()) return;
  // No GPU engine in this build: a run that asks for one stops here rather
  // than run on the CPU under a GPU setting.
  screen_and_report(" Error: GPU acceleration is not available in this build");
  korvane::stop_code(1);
}

void Driver::run_stages(int32_t& work) {
  // The line of a stage is printed before its work, so the output of a run that stops inside a
  // step shows how far it came. Slots follow the run order, not their numbers.
  stage(1, model_);
  element_connectivity();
  stage(2, model_);
  faces_and_edges(work);
  stage(3, model_);
  element_properties_1();
  stage(30, model_);
  element_properties_2();
  stage(32, model_);
  element_properties_3();
  stage(4, model_);
  initial_velocities();
  stage(5, flags_[5] != 0);
  contact();
  stage(6, flags_[6] != 0);
  boundary_conditions();
  stage(7, flags_[7] != 0);
  external_loads_1();
  // These slots have a progress line here but no step of their own in this method.
  for (int slot : {8, 10, 11, 35, 36, 12, 13, 14, 15, 16}) stage(slot, flags_[static_cast<size_t>(slot)] != 0);
  stage(17, flags_[17] != 0);
  external_loads_2();
  for (int slot : {18, 19, 20}) stage(slot, flags_[static_cast<size_t>(slot)] != 0);
  stage(21, iglobal(543) != 0);
  stage(34, flags_[34] != 0);
  if (records(kw::path_project) > 0) {
    int total = 0;
    init_path_project(total, 1);
    grow("ip_path_proj_ipoint", "i", 10LL * total);
    grow("ip_path_proj_rpoint", "r", 10LL * total);
    init_path_project(total, 2);
  }
  for (int slot : {22, 23, 24, 25, 26, 27}) stage(slot, flags_[static_cast<size_t>(slot)] != 0);
  late_set_up();
  stage(28, flags_[28] != 0);
  initializing_gpu();
}

void Driver::finish() {
  // The counts mirror the sizes given in materials_parts_nodes, so iglobal 149 and 147 must not
  // change in between.
  grow("ip_element_u2k", "i", -2LL * iglobal(149));
  grow("ip_node_u2k", "i", -static_cast<int64_t>(iglobal(147)));
}

}  // namespace preprocess
