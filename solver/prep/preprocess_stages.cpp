// The preamble tables and the reported stages of the pre-processing driver.
#include "solver/elements/element_reference.h"
#include "solver/elements/hexl.h"
#include "solver/fragment/fragment.h"
#include "solver/prep/preprocess_stages.h"
#include "solver/vaa/vaa.h"

#include "solver/materials/init_density.h"
#include "solver/materials/init_functions.h"
#include "solver/materials/initial_state_check.h"
#include "solver/materials/initial_flaw.h"
#include "solver/materials/mapping.h"
#include "solver/materials/mat_direction.h"
#include "solver/loads/powder_burn.h"
#include "solver/loads/programmed_burn.h"
#include "solver/cfd/cfd.h"
#include "solver/loads/cfd_blast_1d.h"
#include "solver/loads/blast_export.h"
#include "solver/materials/haz.h"
#include "solver/materials/weldsim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "solver/deck/m_parser.h"
#include "solver/run/gpu_setup.h"
#include "solver/topology/augfac.h"
#include "solver/topology/merge.h"
#include "solver/topology/merge_sph.h"
#include "solver/bc/bc_motion.h"
#include "solver/bc/bc_saed.h"
#include "solver/bc/activate.h"
#include "solver/bc/added_mass.h"
#include "solver/bc/bc_temperature.h"
#include "solver/thermal/heat_loads.h"
#include "solver/thermal/thermal.h"
#include "solver/report/m_attention.h"
#include "solver/report/run_summary.h"
#include "solver/bc/bc_periodic.h"
#include "solver/bc/bolt_failure.h"
#include "solver/bc/cleanup_element.h"
#include "solver/bc/define_element_set.h"
#include "solver/bc/bc_teleport.h"
#include "solver/connectors/spring.h"
#include "solver/connectors/glue.h"
#include "solver/connectors/spr.h"
#include "solver/connectors/damper.h"
#include "solver/connectors/spot_weld.h"
#include "solver/components/distribution_stages.h"
#include "solver/util/coordinate_system.h"
#include "solver/util/curve.h"
#include "solver/util/curve_input.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_memory.h"
#include "solver/report/error.h"
#include "solver/report/fixed_text.h"
#include "solver/report/fortran_format.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/topology/init_edge_face.h"
#include "solver/topology/init_element.h"
#include "solver/topology/init_face_lists.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/topology/init_node.h"
#include "solver/topology/init_solid.h"
#include "solver/restart/restart.h"
#include "solver/components/component.h"
#include "solver/components/duplicated_nodes.h"
#include "solver/components/transform_mesh.h"
#include "solver/step/compute.h"
#include "solver/step/smooth_pressure.h"
#include "solver/materials/mat_history_info.h"
#include "solver/materials/mat_input.h"
#include "solver/materials/mat_available.h"
#include "solver/materials/mat_main.h"
#include "solver/materials/function_discretize.h"
#include "solver/materials/damage_initial.h"
#include "solver/materials/damage_map.h"
#include "solver/util/value_map.h"
#include "solver/output/thickness.h"
#include "solver/output/output_user_collection.h"
#include "solver/output/output_sensor_part.h"
#include "solver/output/output_sensor_thickness.h"
#include "solver/mesh/mesh_binary.h"
#include "solver/output/output_driver.h"
#include "solver/util/path_project.h"
#include "solver/geometry/primitive.h"
#include "solver/loads/loads.h"
#include "solver/loads/prestress.h"
#include "solver/prep/model_memory.h"
#include "solver/prep/preprocess_keywords.h"
#include "solver/report/screen.h"
#include "solver/geometry/set_definitions.h"
#include "solver/elements/shellt.h"
#include "solver/elements/shell_edge.h"
#include "solver/geometry/specimen.h"
#include "solver/contact/contact.h"
#include "solver/util/util_korvane.h"
#include "solver/output/output_section.h"
#include "solver/output/output_sensor.h"
#include "solver/output/output_sensor_path.h"
#include "solver/output/output_eigenmode.h"
#include "solver/output/output_j_integral.h"
#include "solver/output/output_user.h"
#include "solver/output/output_witness_plate.h"
#include "solver/output/output_sensor_extended.h"
#include "solver/step/sms.h"
#include "solver/step/sms_variants.h"
#include "solver/step/balance_mass.h"
#include "solver/step/frequency_cutoff.h"
#include "solver/rigid/rigid.h"
#include "solver/rebar/rebar.h"
#include "solver/topology/node_splitting_setup.h"
#include "solver/topology/change_part_id.h"
#include "solver/topology/node_splitting_faces.h"
#include "solver/topology/node_splitting.h"
#include "solver/topology/regularize.h"
#include "solver/materials/crack_list.h"
#include "solver/materials/mat_input.h"
#include "solver/meshing/collapse_thickness.h"
#include "solver/meshing/redistribute_mesh.h"
#include "solver/meshing/split_elements.h"
#include "solver/meshing/subdivide_part_thickness.h"
#include "solver/prep/optimization_ga.h"
#include "solver/particles/particle_domain.h"
#include "solver/particles/particle_erosion.h"
#include "solver/meshing/forming.h"
#include "solver/meshing/trim_hole.h"
#include "solver/meshing/trim_slab.h"
#include "solver/meshing/trimming.h"

namespace preprocess {

namespace {

// Resizes made while a GrowBatch is open wait for its apply(), which moves
// each heap once for all of them.
std::vector<db_expansion>* g_batch = nullptr;

void grow(const char* name, const char* heap, int64_t n) {
  if (n == 0) return;
  if (g_batch) g_batch->push_back({name, 0, n, heap[0]});
  else db_expand_long(name, 0, n, heap);
}

class GrowBatch {
 public:
  GrowBatch() { g_batch = &list_; }
  GrowBatch(const GrowBatch&) = delete;
  GrowBatch& operator=(const GrowBatch&) = delete;
  ~GrowBatch() { apply(); }
  void apply() {
    if (g_batch != &list_) return;
    g_batch = nullptr;
    db_expand_batch(list_);
    list_.clear();
  }

 private:
  std::vector<db_expansion> list_;
};

int32_t count_of(std::initializer_list<int32_t> keywords) {
  int32_t n = 0;
  for (int32_t k : keywords) n += records(k);
  return n;
}

// A command that may occur once: " Multiple commands not allowed" for the second.
void only_one(int32_t kw) {
  if (records(kw) >= 2) korvane::error0(kw, 2, 0, 0, 20, 1);
}

// Set ids and pointers, then the member list that pass 1 counts
// (per_member entries per member).
void set_lists(int32_t sets, const char* ids, const char* pointers, const char* list, int64_t per_member,
               void (*init)(int&, int)) {
  if (sets <= 0) return;
  grow(ids, "i", sets);
  grow(pointers, "i", sets + 1LL);
  int total = 0;
  init(total, 1);
  grow(list, "i", per_member * total);
  init(total, 2);
}

// Id tables are sized by the largest id (words integers per id). A model
// whose largest id lies far beyond its count would spend memory and dump
// space on empty entries: such an id is refused before anything is sized.
void refuse_sparse_ids(const std::vector<int32_t>& keywords, int64_t largest, int64_t count, int64_t words) {
  constexpr int64_t kFreeBytes = int64_t{256} << 20;
  constexpr int64_t kSparsest = 100;
  if (4 * words * largest <= kFreeBytes || largest <= kSparsest * std::max<int64_t>(count, 1)) return;
  int32_t keyword = keywords.front(), record = 1;
  for (int32_t k : keywords)
    for (int32_t r = 1; r <= records(k); ++r)
      if (record_int(k, 1, r) == largest) {
        keyword = k;
        record = r;
      }
  // Nodes of the deck reader keep no source line each: the reader gives the
  // line of the largest id.
  const m_parser::NodeIdSource& source = m_parser::largest_node_source();
  if (keyword == kw::node && iglobal(w::deck_reader) == 1 && source.id == largest && !source.file.empty())
    korvane::error_source("NODE", source.file, source.line);
  // Nor do its elements: the element's own line, from the reader.
  if (keyword != kw::node) m_parser::name_reader_element(static_cast<int32_t>(largest));
  korvane::error1(keyword, record, 1, 1, 388, 1, static_cast<int32_t>(largest), 0, 0);
}

bool gpu_switch_on() {
  for (int w = 30; w <= 37; ++w)
    if (iglobal(w) > 0) return true;
  return false;
}

}  // namespace

void Driver::set_stage_flags() {
  model_ = records(kw::node) + records(kw::component) > 0;
  iglobal(w::e2s_flag) = pdomain::init_particle_domain_e2s_check();
  pdomain::particle_domain_switches();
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
  flag(27, iglobal(w::vaa_count) > 0 && iglobal(w::model_check) == 0);
  flag(28, records(kw::cfd_domain) == 1);
  flag(9, gpu_switch_on());
  iglobal(w::gpu_progress_share) = progress_step(flags_);
  percent_ = iglobal(w::gpu_progress_share);
}

void Driver::stage(int slot, bool printed) {
  if (!printed) return;
  std::string name(stage_name(slot));
  name.resize(kStageNameWidth, ' ');
  print_progress_(percent_, name.c_str(), name.size());
  percent_ += iglobal(w::gpu_progress_share);
}

void Driver::model_tables() {
  set_history_info();
  // Binary meshes of the keyword route (the deck reader delivers its own).
  if (iglobal(w::deck_reader) != 1) read_nodes_and_elements_bin_format();
  // Element, shell and node counts of the stored commands.
  for (int f = 0; f < 9; ++f) iglobal(f + 1) = records(kw::element_family[f]);
  iglobal(w::node_count) = records(kw::node);
  iglobal(w::shell_count) = records(kw::element_shell);
  if (records(kw::geometry) > 0) init_primitive_transform();
  // Value maps.
  if (const int32_t maps = records(kw::map); maps > 0) {
    grow("ip_map_idata", "i", 10LL * maps);
    int64_t values = 0;
    init_map(values, 1);
    grow("ip_map_val", "r", values);
    init_map(values, 2);
  }
  // Elements and parts; the part tables get at least one entry each.
  init_element_1();
  count_parts();
  const int32_t parts = std::max(1, iglobal(w::part_count));
  grow("ip_scratch_1", "i", parts);
  grow("ip_part_i2u", "i", parts);
  grow("ip_part_matid", "i", parts);
  init_part_i2u();
  // Part sets.
  const int32_t sets = records(kw::set_part);
  iglobal(w::part_set_count) = sets;
  if (sets > 0) {
    grow("ip_part_set_title", "c", 80LL * sets);
    grow("ip_part_set_id", "i", sets);
    grow("ip_part_set_ptr", "i", sets + 1LL);
    int total = 0;
    init_part_set(total, 1);
    grow("ip_part_set_list", "i", total);
    init_part_set(total, 2);
  }
  init_node_transform();
  // Coordinate systems.
  const int32_t systems = records(kw::coordinate_system);
  iglobal(w::csys_count) = systems;
  if (systems > 0) {
    grow("ip_csys_idat", "i", 20LL * systems);
    grow("ip_csys_rdat", "r", 100LL * systems);
    init_csys(1);
  }
  init_node_1();
  // Generated components become node and element records; duplicated
  // nodes are merged on the records (the early commands right after the
  // components, all commands once the nodes have their initial places).
  // Tables first: bolt components are placed by table rows.
  korvane::init_tables_from_store();
  generate_components();
  merge_duplicated_nodes(0);
  keep_given_node_coordinates();
  // Mesh changes on the records: solid sheets subdivided through their
  // thickness (on the merged mesh), elements refined inside their geometries,
  // then holes drilled into the linear solids.
  if (records(kw::subdivide_part_thickness) > 0) {
    if (records(kw::merge_duplicated_nodes) > 0) merge_duplicated_nodes(1);
    subdivide_part_thickness();
  }
  split_elements();
  if (records(kw::element_rebar) > 0) refine_rebar_lines();
  if (records(kw::trim_hole) > 0) init_trim_hole();
  if (records(kw::initial_displacement) > 0) init_displacement();
  merge_duplicated_nodes(2);
  // Element cards moved to other parts, before they are checked and numbered.
  init_change_part_id();
  // Element mapping; material count.
  int64_t elements = iglobal(w::shell_count);
  for (int f = 1; f <= 9; ++f) elements += iglobal(f);
  grow("ip_element_mapping", "i", elements);
  iglobal(w::material_count) = records(kw::mat);
  // Paths.
  const int32_t paths = records(kw::path);
  iglobal(w::path_count) = paths;
  if (paths > 0) {
    grow("ip_lc3d_idat", "i", 10LL * paths);
    grow("ip_lc3d_rdat", "r", 10LL * paths);
    int values = 0, largest = 0;
    init_curve_3d_1(values, largest);
    grow("ip_lc3d_u2i", "i", largest);
    grow("ip_lc3d_val", "r", values);
    grow("ip_lc3d_length", "r", values / 3);
    init_curve_3d_2();
  }
  // Curves and functions (the routine sizes its own tables).
  init_load_curve();
}

// Solid elements whose material fails by node splitting: every such element
// gets its own copy of each node it shares with another, the copies appended
// to the NODE records before the node tables are sized; the copies of one
// node form a split group, tied until a crack separates them.
void Driver::node_splitting_set_up() {
  iglobal(w::split_group_count) = 0;
  if (iglobal(w::model_check) != 0) return;
  const NodeSplittingCount count = init_node_splitting(1);
  if (count.groups == 0) return;
  // Failure types above 7 choose no crack direction.
  for (int32_t p = 1; p <= iglobal(w::part_count); ++p) {
    const int32_t material = db_word(ip_part_matid, p);
    if (material < 1) continue;
    const int32_t type = static_cast<int32_t>(std::lround(db_word(ip_mat_parm, 200LL * (material - 1) + 81)));
    if (type <= 7) continue;
    const FailureTypeSource src = material_failure_source(material);
    korvane::error1(src.code, src.record, src.line, src.field, 816, 1, type, 0, 0);
  }
  const int32_t groups = count.groups, copies = count.copies;
  const int32_t nodes = records(kw::node);
  const int64_t iw = std::max<int64_t>(ip_pointer(kw::node, 2), 1), rw = ip_pointer(kw::node, 3);
  db_resize(ip_ikey, kw::node, iw * copies);
  db_resize(ip_rkey, kw::node, rw * copies);
  if (db_segment(ip_ipos, kw::node).count >= 3LL * nodes) db_resize(ip_ipos, kw::node, 3LL * copies);
  {
    GrowBatch split;
    grow("ip_split_ptr", "i", groups + 1LL);
    grow("ip_split_list", "i", 12LL * (nodes + copies));
    grow("ip_split_idata", "i", 10LL * groups);
    grow("ip_split_rdata", "r", 15LL * groups);
  }
  init_node_splitting(2);
  ip_pointer_count(kw::node) += copies;
  iglobal(w::node_count) = records(kw::node);
}

void Driver::materials_parts_nodes() {
  // Material test specimen.
  iglobal(w::specimen_count) = records(kw::specimen);
  // The specimen function has one table, which one command fills: a second
  // command would leave it to none.
  if (iglobal(w::specimen_count) > 1)
    korvane::error1(kw::specimen, 2, 1, 1, 16551, 1, record_int(kw::specimen, 1, 2), 0, 0);
  if (iglobal(w::specimen_count) == 1) {
    // The measured slope divides the curve values by a.
    const double scale = record_real(kw::specimen, 3, 1), divisor = record_real(kw::specimen, 4, 1);
    if (scale != 0.0 && divisor == 0.0) {
      korvane::error_detail("a = 0, s = " + std::string(korvane::trim(korvane::fmt_g(scale, 14, 6))));
      korvane::error0(kw::specimen, 1, 2, 8, 16552, 1);
    }
    // The test curve, and the second and third curves when given, exist.
    for (int32_t k = 3; k <= 5; ++k) {
      const int32_t curve = record_int(kw::specimen, k, 1);
      if ((k == 3 || curve != 0) && (curve < 1 || curve_u2i(curve, 0) == 0))
        korvane::error1(kw::specimen, 1, 2, k - 1, 10, 1, curve, 0, 0);
    }
    grow("ip_specimen_idata", "i", 1000);
    grow("ip_specimen_rdata", "r", 1000);
    grow("ip_specimen_val", "r", 10000);
    grow("ip_specimen_dist", "r", 1000000);
    for (const char* t : {"ip_specimen_enrg", "ip_specimen_force", "ip_specimen_elong"}) grow(t, "r", 100000);
    const auto ints = db_segment(ip_ikey, kw::specimen);
    const auto reals = db_segment(ip_rkey, kw::specimen);
    if (ints.filled >= 5 && reals.filled >= 12)
      init_specimen_1(ints.data(), reals.data(), db_segment(ip_specimen_idata).data(),
                      db_segment(ip_specimen_rdata).data(), db_segment(ip_specimen_val).data());
  }
  // Equations of state and materials: record tables sized for their set-up.
  const int32_t eos = records(kw::eos);
  grow("ip_eos_i2u", "i", eos);
  grow("ip_eos_type", "i", eos);
  grow("ip_eos_parm", "r", 50LL * eos);
  iglobal(w::eos_count) = eos;
  init_eos_data();
  const int32_t mats = iglobal(w::material_count);
  grow("ip_mat_i2u", "i", mats + 1LL);
  grow("ip_mat_type", "i", mats + 1LL);
  grow("ip_mat_parm", "r", 200LL * mats + 200);
  grow("ip_mat_fcn", "i", 200LL * mats + 200);
  brittle_ = 0;
  init_mat_data(brittle_);
  const int32_t parts = std::max(1, iglobal(w::part_count));
  grow("ip_part_eosid", "i", parts);
  grow("ip_part_rdata", "r", 1000LL * parts);
  grow("ip_part_title", "c", 160LL * parts);
  init_part_info();
  pdomain::init_perode();
  if (records(kw::sms) > 0) init_sms_info();
  // *SMS_LINEAR together with *SMS.
  if (records(kw::sms_linear) > 0 && records(kw::sms) > 0) korvane::error0(kw::sms_linear, 1, 0, 0, 200, 1);
  node_splitting_set_up();
  // Node tables.
  init_node_1();
  // The largest node id sizes the id tables of the first node reservation.
  const int32_t nodes = iglobal(w::node_count);
  largest_node_ = iglobal(w::largest_node_id);
  refuse_sparse_ids({kw::node}, largest_node_, nodes, 2);
  alloc_memory_nodes(1);
  grow("ip_node_i2u", "i", nodes);
  grow("ip_node_bc", "i", nodes);
  grow("ip_node_u2i", "i", largest_node_);
  grow("ip_node_u2k", "i", largest_node_);
  grow("ip_node_coord", "r", 3LL * nodes);
  init_node_2();
  check_node_constraint_codes();
  // Node-to-element connectivity: corner nodes of every element.
  const int64_t corners = 4LL * (iglobal(w::tetl_count) + iglobal(w::tetq_count) + iglobal(w::tetc_count) + iglobal(w::shell_count)) +
                          8LL * (iglobal(w::hexl_count) + iglobal(w::hexq_count) + iglobal(w::hexc_count)) + 6LL * (iglobal(w::pril_count) + iglobal(w::priq_count) + iglobal(w::pric_count));
  grow("ip_node_ccon1", "i", nodes + 1LL);
  grow("ip_node_ccon2", "i", 2 * corners);
  init_solid_1();
  init_shell_1();
  // Element id maps.
  largest_element_ = iglobal(w::largest_element_id);
  {
    int64_t elements = iglobal(w::shell_count);
    for (int f = 1; f <= 9; ++f) elements += iglobal(f);
    std::vector<int32_t> keywords(std::begin(kw::element_family), std::end(kw::element_family));
    keywords.push_back(kw::element_shell);
    refuse_sparse_ids(keywords, largest_element_, elements, 5);
  }
  grow("ip_element_u2i", "i", 3 * largest_element_);
  grow("ip_element_u2k", "i", 2 * largest_element_);
}

namespace {

// Per-family constants in family order: nodes per element, integration
// points, damage points, dxi_dx entries per point, size_sf and cluster_id
// entries per element, merge-factor threshold (0: always 1.0).
struct Family {
  const char* name;
  int nodes, nip, dp, dxi, size_sf, cluster, threshold;
};
constexpr Family kFamilies[9] = {
    {"tetl", 4, 1, 1, 12, 2, 1, 3},   {"hexl", 8, 8, 8, 9, 4, 3, 5},   {"tetq", 10, 4, 4, 12, 2, 1, 3},
    {"hexq", 27, 27, 8, 9, 4, 3, 5},  {"tetc", 20, 10, 4, 12, 2, 1, 3}, {"hexc", 64, 64, 8, 9, 4, 3, 5},
    {"pril", 6, 6, 6, 9, 3, 2, 4},    {"priq", 18, 9, 6, 12, 3, 2, 0}, {"pric", 40, 28, 6, 12, 3, 2, 4},
};
// Family indices (from 0) of the groups that run tets, then hexes, then prisms.
constexpr int kTetsFirst[9] = {0, 2, 4, 1, 3, 5, 6, 7, 8};
constexpr int kHistoryOrder[9] = {0, 2, 4, 1, 3, 5, 7, 6, 8};
// Face data lines of an earlier gas run, and the gas grid's interactions.
constexpr int32_t kFaceDataKeyword = 222;
constexpr int32_t kInteractionKeyword = 221;

void grow_family(int f, const char* suffix, const char* heap, int64_t n) {
  const std::string name = std::string("ip_") + kFamilies[f].name + "_" + suffix;
  grow(name.c_str(), heap, n);
}

int64_t elements_of(int f) { return iglobal(f + 1); }

// Node state arrays of heap r with their values per node.
const std::vector<std::pair<const char*, int64_t>>& node_state_reals() {
  static const std::vector<std::pair<const char*, int64_t>> arrays = {
      {"ip_node_ini_coord", 3}, {"ip_node_old_coord", 3}, {"ip_node_velo", 3},   {"ip_node_vabs", 1},
      {"ip_node_acc", 3},       {"ip_node_disp", 3},      {"ip_node_force", 3},  {"ip_node_eforce", 3},
      {"ip_node_gforce", 3},    {"ip_node_mforce", 3},    {"ip_node_jforce", 3}, {"ip_node_mass", 1},
      {"ip_node_norm", 3},      {"ip_node_area", 1},      {"ip_node_addstat", 1}, {"ip_node_addmass", 1},
      {"ip_node_vecmass", 3},   {"ip_node_rad", 1},       {"ip_node_precoord", 3}};
  return arrays;
}
int64_t points_of(int f) { return elements_of(f) * kFamilies[f].nip; }

// Prescribed motion of nodes: its record pointers, the directions it moves
// by a function of the coordinates and their predicted coordinates. Only the
// prescribed-motion and rigid-connector commands fill them.
bool node_motion_held() { return count_of({kw::bc_motion, kw::connector_rigid}) > 0; }

// Node force and mass rooms of features a model may not have: the connector
// dampers' forces, the particle domain's forces on the nodes, the tie forces
// of merges that can fail, the directional added masses (an added-mass line
// distributed by direction) and the predicted coordinates of prescribed
// motion. Nothing reads them without their feature.
bool node_state_held(const char* name) {
  const std::string_view n(name);
  if (n == "ip_node_jforce") return records(kw::connector_damper) > 0;
  if (n == "ip_node_gforce") return records(kw::particle_domain) > 0;
  if (n == "ip_node_mforce") return records(kw::merge_failure) > 0;
  if (n == "ip_node_precoord") return node_motion_held();
  if (n == "ip_node_vecmass") {
    const init_mesh::Records rec(add_mass_keyword);
    for (int32_t k = 1; k <= rec.count; ++k)
      if (rec.i(k, 4) == 3) return true;
    return false;
  }
  return true;
}

}  // namespace

// Shell type lists and the per-type tables of the types that have shells.
void Driver::shell_tables(int64_t& history_t, int64_t& history_q) {
  const int64_t shells = iglobal(w::shell_count);
  init_shell_type_list(1);
  grow("ip_shell_to_shellt", "i", shells);
  grow("ip_shell_to_shellq", "i", shells);
  struct Table {
    const char* suffix;
    const char* heap;
    int tri, quad;
  };
  // The shells keep no initial point volumes or thicknesses: no pass reads
  // them (their segments stay empty).
  static constexpr Table kTables[] = {
      {"to_shell", "i", 1, 1},  {"fail", "i", 1, 1},      {"pid", "i", 1, 1},        {"edge", "i", 3, 4},
      {"edge_type", "i", 3, 4}, {"node", "i", 3, 4},      {"dxi_dx", "r", 9, 36},    {"lmat", "r", 3, 12},
      {"rmat", "r", 9, 9},      {"stress", "r", 90, 120}, {"strain", "r", 90, 120},  {"deps", "r", 90, 120},
      {"volume", "r", 15, 20},  {"thick", "r", 15, 20},
      {"zpos", "r", 15, 20},    {"eint", "s", 15, 20},    {"ang_prev", "r", shellt_angle_words, 16}, {"ang", "r", 3, 4},
      {"dang", "r", 3, 4},      {"mbend", "r", 3, 4},     {"stiffness", "r", 6, 6},  {"mass", "r", 1, 1},
      {"mscale", "r", 2, 2},    {"warp", "r", 0, 1},      {"ewarp", "r", 0, 1},
  };
  const int64_t count[2] = {iglobal(w::shellt_count), iglobal(w::shellq_count)};
  const char* prefix[2] = {"ip_shellt_", "ip_shellq_"};
  GrowBatch tables;
  for (int k = 0; k < 2; ++k) {
    // The history locations of a type start with one entry even without shells.
    grow((std::string(prefix[k]) + "lochis").c_str(), "l", count[k] + 1);
    if (count[k] < 1) continue;
    for (const Table& t : kTables) {
      const std::string name = std::string(prefix[k]) + t.suffix;
      grow(name.c_str(), t.heap, count[k] * (k == 0 ? t.tri : t.quad));
    }
  }
  tables.apply();
  init_shell_type_list(2);
  // The edge cylinders follow the nodes only for the contact definitions.
  if (records(kw::contact) > 0) grow("ip_shell_edge_cyl", "r", 32 * count[1] + 24 * count[0]);
  // Per node for the 3-node shells' bending: normal sum, area sum, moment
  // vector, the flag of a normal held by rigid shells, boundary chord and its
  // moment, the area sum of the step before, the ring's tilt per curvature.
  grow("ip_shellt_node_bend", "r", count[0] > 0 ? shellt_node_words * int64_t{iglobal(w::node_count)} : 0);
  init_shell_thickness();
  init_shell_history(history_t, history_q);
  init_shell_type();
}

void Driver::element_connectivity() {
  init_solid_2();
  init_shell_2();
  const ModelSize linear = model_size_of_tables();
  if (records(kw::change_p_order) > 0) init_solid_3();
  init_solid_4();
  // A model its machine cannot hold stops here, before its tables are made.
  refuse_model_beyond_memory(linear);
  alloc_memory_elements(1);
  // Per-family element tables, then the shell tables.
  GrowBatch tables;
  for (int f = 0; f < 9; ++f) grow_family(f, "restart", "i", elements_of(f));
  if (brittle_ != 0)
    for (int f = 0; f < 9; ++f) grow_family(f, "dmgb", "r", elements_of(f) * kFamilies[f].dp);
  for (int f = 0; f < 9; ++f) grow_family(f, "i2u", "i", elements_of(f));
  for (int f = 0; f < 9; ++f) grow_family(f, "node", "i", elements_of(f) * kFamilies[f].nodes);
  for (int f : kTetsFirst) grow_family(f, "pid", "i", elements_of(f));
  for (int f : kTetsFirst) grow_family(f, "lochis", "l", elements_of(f));
  const int64_t shells = iglobal(w::shell_count);
  grow("ip_shell_i2u", "i", shells);
  grow("ip_shell_node", "i", 4 * shells);
  grow("ip_shell_pid", "i", shells);
  // Linear hexahedra hold no dxi_dx (an empty segment) where the GPU engine
  // keeps its own, where the run steps them batch by batch (each batch's in
  // a scratch; see finish), or where the model fits only with the force
  // pass forming them again in every step.
  const bool formed = hexl_derivatives_formed(model_size_of_tables());
  for (int f : kTetsFirst)
    grow_family(f, "dxi_dx", "r", f == 1 && formed ? 0 : points_of(f) * kFamilies[f].dxi);
  for (int f : kTetsFirst) grow_family(f, "dxi_dy", "r", points_of(f) * kFamilies[f].dxi);
  for (int f : kTetsFirst) grow_family(f, "volume", "r", points_of(f));
  grow("ip_shell_volume", "r", shells);
  for (int f : kTetsFirst) grow_family(f, "inivol", "r", points_of(f));
  for (int f : kTetsFirst) grow_family(f, "mass", "r", elements_of(f));
  grow("ip_shell_mass", "r", shells);
  for (int f : kTetsFirst) grow_family(f, "mscale", "r", 2 * elements_of(f));
  // Nor deformation gradients where the set-up knows the run steps them
  // batch by batch and reads them nowhere else (see hexl_gradients_held);
  // the set-up's end makes them, as its reference pass leaves them, where
  // it finds the run will read them after all.
  const bool gradients_formed = model_size_of_tables().hexl_gradients_formed;
  for (int f : kTetsFirst) grow_family(f, "fmat", "r", f == 1 && gradients_formed ? 0 : 9 * points_of(f));
  for (int f : kTetsFirst) grow_family(f, "inifmat_flg", "i", elements_of(f));
  for (const char* t : {"umat", "uinv"})
    for (int f : kTetsFirst) grow_family(f, t, "r", 6 * points_of(f));
  for (int f : kTetsFirst) grow_family(f, "rmat", "r", 9 * points_of(f));
  for (const char* t : {"stress", "strain", "deps"})
    for (int f : kTetsFirst) grow_family(f, t, "r", 6 * points_of(f));
  for (int f : kTetsFirst) grow_family(f, "eint", "s", points_of(f));
  // The time step is the element's: one word an element.
  for (int f : kTetsFirst) grow_family(f, "dt", "s", elements_of(f));
  tables.apply();
  const std::array<int64_t, 9> history = init_solid_5(largest_part_);
  init_shell_3();
  int64_t history_t = 0, history_q = 0;
  if (shells >= 1) shell_tables(history_t, history_q);
  // Elements of every part.
  int64_t elements = shells;
  for (int f = 1; f <= 9; ++f) elements += iglobal(f);
  iglobal(w::element_count) = static_cast<int32_t>(elements);
  if (elements >= 1) {
    grow("ip_part_eptr", "i", std::max(1, iglobal(w::part_count)) + 1LL);
    grow("ip_part_elist", "i", 2 * elements);
    init_part_element_list();
  }
  // Element sets.
  iglobal(w::element_set_count) = records(kw::set_element);
  set_lists(iglobal(w::element_set_count), "ip_element_set_id", "ip_element_set_ptr", "ip_element_set_list", 2, init_element_set);
  // History and the remaining per-element tables.
  iglobal(w::setup_running) = 1;
  alloc_memory_elements(2);
  for (int j = 0; j < 9; ++j) long_global(3 + kTetsFirst[j]) = history[static_cast<size_t>(j)];
  GrowBatch per_element;
  for (int f : kHistoryOrder) grow_family(f, "history", "r", long_global(3 + f));
  if (shells >= 1) {
    grow("ip_shellt_history", "r", history_t);
    grow("ip_shellq_history", "r", history_q);
  }
  for (const char* t : {"invflg", "fail", "ext"})
    for (int f = 0; f < 9; ++f) grow_family(f, t, "i", elements_of(f));
  // Equation-of-state states only where a part has an equation of state.
  if (iglobal(w::eos_in_use) != 0)
    for (int f = 0; f < 9; ++f) grow_family(f, "eosdata", "r", 3 * points_of(f));
  for (int f = 0; f < 9; ++f) grow_family(f, "size_sf", "r", elements_of(f) * kFamilies[f].size_sf);
  per_element.apply();
  // Merge scale factor: the last size_sf entry of every element.
  for (int f = 0; f < 9; ++f) {
    const std::string name = std::string("ip_") + kFamilies[f].name + "_size_sf";
    int64_t first = 0, limit = 0;
    db_pointer_id(name, first, limit, "r");
    const int64_t w = kFamilies[f].size_sf;
    const auto slot = static_cast<int32_t>(first);
    const int64_t room = ipr_names(slot + 1) - ipr_names(slot);
    // Corners owned by this element alone, read in place when no node is split.
    static constexpr db_slot<'i'> fam_node[10] = DB_FAMILY_SLOTS('i', node);
    const auto rows = db_segment(fam_node[f + 1]);
    const auto c1 = db_segment(ip_node_ccon1);
    const int per = kFamilies[f].nodes, corners = db_family_corners[f + 1];
    const bool in_place = iglobal(w::split_group_count) < 1;
    auto own_corners = [&](int32_t e) {
      if (!in_place || int64_t{e} * per > rows.count) return element_global_corner(e, f + 1);
      const int32_t* row = rows.data() + int64_t{e - 1} * per;
      int32_t count = 0;
      for (int j = 0; j < corners; ++j) {
        const int32_t n = row[j];
        if (n == 0) continue;
        if (n < 1 || n >= c1.count) return element_global_corner(e, f + 1);
        if (c1(n + 1) == c1(n) + 1) ++count;
      }
      return count;
    };
    for (int32_t e = 1; e <= iglobal(f + 1) && w * e <= room; ++e) {
      const bool own = kFamilies[f].threshold > 0 && own_corners(e) >= kFamilies[f].threshold;
      db_arrays::ra[ipr_names(slot) + w * e - 1] = own ? 0.75 : 1.0;
    }
  }
  // Cluster marks of the elements, read only when *SMS_CLUSTER records set
  // the clusters' size factors.
  if (records(kw::sms_cluster) > 0)
    for (int f = 0; f < 9; ++f) grow_family(f, "cluster_id", "i", elements_of(f) * kFamilies[f].cluster);
  iglobal(w::solid_point_count) = iglobal(w::tetl_count) + 8 * iglobal(w::hexl_count) + 4 * iglobal(w::tetq_count) + 27 * iglobal(w::hexq_count) + 10 * iglobal(w::tetc_count) +
                 64 * iglobal(w::hexc_count) + 6 * iglobal(w::pril_count) + 9 * iglobal(w::priq_count) + 28 * iglobal(w::pric_count);
  // Elements of the specimen's part, which exists.
  if (iglobal(w::specimen_count) == 1) {
    if (db_segment(ip_specimen_idata)(2) < 1)
      korvane::error1(kw::specimen, 1, 2, 1, 1, 1, record_int(kw::specimen, 2, 1), 0, 0);
    int count = 0;
    init_specimen_2(db_segment(ip_specimen_idata).data(), db_segment(ip_specimen_element).data(), count, 1);
    grow("ip_specimen_element", "i", 2LL * count);
    init_specimen_2(db_segment(ip_specimen_idata).data(), db_segment(ip_specimen_element).data(), count, 2);
  }
  // Solid groups: runs of consecutive elements of one part, per family.
  init_solid_6(1);
  int32_t groups = 0;
  for (int w = 130; w <= 138; ++w) groups = std::max(groups, iglobal(w));
  grow("ip_solid_group", "i", 10LL * groups + 10);
  init_solid_6(2);
}

// Rebar groups, nodes and trusses sized and given their segments; the
// nodes of rebar components join the model's nodes.
void Driver::rebar_records() {
  int32_t new_nodes = 0;
  init_rebar_1(new_nodes);
  iglobal(w::node_count) += new_nodes;
  if (iglobal(w::rebar_set_count) != 0) {
    GrowBatch rebar;
    const int64_t g = iglobal(w::rebar_set_count), n = iglobal(w::rebar_node_count), t = iglobal(w::rebar_truss_count);
    grow("ip_rebar_iglob", "i", 100 * g);
    grow("ip_rebar_rglob", "r", 100 * g);
    grow("ip_rebar_inode", "i", 100 * n);
    grow("ip_rebar_rnode", "r", 100 * n);
    grow("ip_rebar_itruss", "i", 100 * t);
    grow("ip_rebar_rtruss", "r", 100 * t);
    grow("ip_rebar_sph_ptr", "i", n + 1);
    grow("ip_rebar_sph_list", "i", n);
    grow("ip_rebar_sph_conn", "i", 100 * n);
    grow("ip_rebar_sph_sfun", "r", 100 * n);
  }
}

void Driver::faces_and_edges(int32_t& work) {
  const int64_t shells = iglobal(w::shell_count);
  int64_t tets = 0, hexes = 0, prisms = 0;
  for (int f : {1, 3, 5}) tets += iglobal(f);
  for (int f : {2, 4, 6}) hexes += iglobal(f);
  for (int f : {7, 8, 9}) prisms += iglobal(f);
  // Face and edge lists at their estimates; trimmed to the counts found.
  // The owners' local face numbers (ip_face_7) are not held: nothing in the
  // run reads them.
  const int64_t fs = 4 * tets + 6 * hexes + 5 * prisms + shells;
  const int64_t es = 6 * tets + 12 * hexes + 9 * prisms;
  GrowBatch estimates;
  grow("ip_face_1", "i", 6 * fs);
  grow("ip_face_2", "i", fs + 1);
  grow("ip_face_3", "i", 4 * fs);
  grow("ip_edge_1", "i", 6 * es + 24 * shells);
  grow("ip_edge_2", "i", es + 4 * shells + 1);
  grow("ip_edge_3", "i", 4 * es + 16 * shells);
  estimates.apply();
  const int64_t face5 = init_face_1();
  iglobal(w::transform_stage) = 0;
  // Nodes moved before any geometry of the mesh is derived.
  redistribute_mesh_cartesian();
  const int64_t faces = iglobal(w::face_count), edges = iglobal(w::edge_count);
  {
    // The owner pairs and their local faces trimmed to the pairs found.
    const int64_t face_pairs = db_segment(ip_face_2)(faces + 1) - 1;
    const int64_t edge_pairs = db_segment(ip_edge_2)(edges + 1) - 1;
    GrowBatch trims;
    grow("ip_face_1", "i", 6 * (faces - fs));
    grow("ip_face_2", "i", faces - fs);
    grow("ip_face_3", "i", 2 * face_pairs - 4 * fs);
    grow("ip_edge_1", "i", 6 * (edges - es - 4 * shells));
    grow("ip_edge_2", "i", edges - es - 4 * shells);
    grow("ip_edge_3", "i", 2 * edge_pairs - (4 * es + 16 * shells));
  }
  // The estimates' room above the trimmed lists goes back to the system
  // before the per-face and per-edge arrays are made.
  db_memory_check::db_shrink("i");
  // Mesh transforms move the nodes once the face table exists, before the
  // higher-order nodes are placed from the corners.
  init_transform_mesh();
  // Per-edge and per-face arrays.
  GrowBatch lists;
  // The edges' sharpness, the faces' temperatures and heat inputs serve the
  // contacts (and the particles' coupling to faces): read by nothing else.
  const bool contact_lists = records(kw::contact) > 0 || records(kw::particle_domain) > 0;
  if (contact_lists) grow("ip_edge_sharp", "r", edges);
  // Shared shell edge moments (sum, count, measured): models with shells.
  if (shells > 0) grow("ip_edge_mbend", "r", 3 * edges);
  grow("ip_face_4", "i", faces + 1);
  grow("ip_face_5", "i", face5);
  // The free faces' free neighbours serve the seeded node sets, which
  // geometries alone make.
  const bool free_neighbours = records(kw::geometry) > 0;
  if (free_neighbours) grow("ip_face_6", "i", 4 * faces);
  // The faces' contact marks serve the contacts and the particles' coupling.
  if (contact_lists) grow("ip_face_contact", "i", faces);
  // The faces' initial areas serve the surface smoothing loads and the
  // contacts, which leave out faces stretched far beyond their first size.
  if (records(kw::load_surface_smoothing) > 0 || records(kw::contact) > 0) grow("ip_face_ini_area", "r", faces);
  grow("ip_face_area", "r", faces);
  for (const char* t : {"ip_face_norm", "ip_face_center"}) grow(t, "r", 3 * faces);
  grow("ip_face_size", "r", faces);
  // The faces' velocity boxes, largest node speeds and paddings serve the
  // particle contacts of a particle domain.
  if (iglobal(w::pdomain_count) != 0) {
    for (const char* t : {"ip_face_padding", "ip_face_vmax"}) grow(t, "r", faces);
    grow("ip_face_velo", "s", 6 * faces);
  }
  if (contact_lists) {
    grow("ip_face_t", "r", faces);
    grow("ip_face_dq", "r", faces);
  }
  grow("ip_face_thickness", "s", faces);
  constexpr int kFaces[9] = {4, 6, 4, 6, 4, 6, 5, 5, 5};
  constexpr int kEdges[9] = {6, 12, 6, 12, 6, 12, 9, 9, 9};
  for (int f = 0; f < 9; ++f) grow_family(f, "face", "i", elements_of(f) * kFaces[f]);
  for (int f = 0; f < 9; ++f) grow_family(f, "edge", "i", elements_of(f) * kEdges[f]);
  grow("ip_shell_edge", "i", 4 * shells);
  grow("ip_shell_face", "i", shells);
  for (int f = 0; f < 9; ++f) grow_family(f, "esize", "r", elements_of(f));
  for (int f = 0; f < 9; ++f) grow_family(f, "stiffness", "r", 6 * elements_of(f));
  // The node state rooms of heap r open here with the nodes known so far (the
  // element data behind them then moves once); nodes added below widen them.
  const int32_t n0 = iglobal(w::node_count);
  for (const auto& [name, width] : node_state_reals())
    if (node_state_held(name)) grow(name, "r", width * int64_t{n0});
  grow("ip_scratch_2", "r", faces + 6LL * n0);
  lists.apply();
  for (double& q : db_segment(ip_face_dq)) q = -1.0e20;
  // Face neighbours and the nodes that higher-order elements share.
  init_face_2();
  write_face_list();
  check_for_bad_elements();
  init_shell_edge();
  rglobal(w::dt_rebars) = 1.0e20;
  rebar_records();
  const int64_t added = iglobal(w::node_count) - n0;
  // Scratch.
  const int64_t nodes = iglobal(w::node_count);
  int64_t elements = 0;
  for (int f = 1; f <= 9; ++f) elements += iglobal(f);
  iglobal(w::element_count) = static_cast<int32_t>(elements + shells);
  const int64_t scratch = std::max<int64_t>({6 * nodes, 3LL * iglobal(w::element_count), 3 * faces}) + 3;
  work = static_cast<int32_t>(scratch);
  alloc_memory_nodes(2);
  GrowBatch node_state;
  grow("ip_scratch_1", "i", scratch);
  grow("ip_scratch_2", "r", 6 * added);
  // Node state arrays.
  grow("ip_node_i2u", "i", added);
  grow("ip_node_bc", "i", added);
  grow("ip_node_u2i", "i", added);
  grow("ip_node_u2k", "i", added);
  grow("ip_node_coord", "r", 3 * added);
  grow("ip_node_ccon1", "i", added);
  if (node_motion_held()) grow("ip_node_ptr_pre", "i", 6 * nodes + 6);
  for (const char* t : {"ip_node_type", "ip_node_type2", "ip_node_ext", "ip_node_free", "ip_node_rigid"})
    grow(t, "i", nodes);
  if (node_motion_held()) grow("ip_node_predir", "i", 3 * nodes);
  grow("ip_face_ext", "i", faces);
  for (const auto& [name, width] : node_state_reals())
    if (node_state_held(name)) grow(name, "r", width * added);
  grow("ip_node_refmerge", "i", nodes);
  grow("ip_node_ctip", "i", nodes);
  node_state.apply();
  // The node-to-element offsets cover the nodes added above (higher-order and
  // rebar nodes), with no corner entries: every reader may take node count + 1.
  {
    auto c1 = db_segment(ip_node_ccon1);
    for (int64_t k = int64_t{n0} + 2; k <= nodes + 1 && k <= c1.count; ++k) c1(k) = c1(n0 + 1);
  }
  init_node_3(n0);
  init_node_4();
  // Rebar records, with the nodes of the rebar components in place.
  if (iglobal(w::rebar_truss_count) > 0) init_rebar_2();
  init_change_part_id_rebar();
  init_change_part_id_info();
  init_rebar_merge();
  merge_duplicated_nodes_echo();
  // Input errors that did not stop the run by themselves end it here.
  if (iglobal(w::error_state) != 0) {
    // A model check that met an undefined part writes its frame with
    // default parts 1 to P (P the largest part id of the elements).
    if (iglobal(w::error_state) == 2) {
      grow("ip_part_i2u", "i", largest_part_);
      grow("ip_part_matid", "i", largest_part_);
      auto i2u = db_segment(ip_part_i2u);
      auto matid = db_segment(ip_part_matid);
      for (int32_t k = 1; k <= largest_part_ && k <= i2u.count && k <= matid.count; ++k) {
        i2u(k) = k;
        matid(k) = 0;
      }
      iglobal(w::part_count) = largest_part_;
    }
    iglobal(w::last_pass) = 1;
    iglobal(w::stop_stage) = 1;
    iglobal(w::stop_kind) = 2;
    if (iglobal(w::model_check_bit1) == 1) output(1);
    korvane::stop_code(2);
  }
  grow("ip_split_n2m", "i", nodes);
  {
    auto n2m = db_segment(ip_split_n2m);
    for (int64_t i = 1; i <= n2m.count; ++i) n2m(i) = static_cast<int32_t>(i);
  }
  // Split groups: member rows, coincident faces and edges across them.
  init_node_splitting_topology();
  if (free_neighbours) init_face_3();
  iglobal(w::symmetry_plane_x) = 0;
  iglobal(w::symmetry_plane_y) = 0;
  iglobal(w::symmetry_plane_z) = 0;
  mark_exterior_faces();
  init_node_splitting_owner_points();
  if (records(kw::bc_symmetry) == 1) {
    const init_mesh::Records symmetry(kw::bc_symmetry);
    init_symmetry_0(symmetry.i(1, 1), symmetry.r(1, 1));
  }
  // Model-check end after the surface topology.
  if (iglobal(w::model_check) >= 1 && iglobal(w::model_check_bit1) == 1 && iglobal(w::model_check_bit2) == 0) {
    iglobal(w::last_pass) = 1;
    iglobal(w::output_request) = 1;
    iglobal(w::error_state) = 1;
    output(1);
    korvane::stop_code(0);
  }
  init_node_normal_2(n0);
  // One normal for all the copies of a split node, and every copy mapped
  // to the master of its copy group before the first frame is written.
  node_splitting_3b();
  node_splitting(nullptr, 2);
  adjust_internal_nodes(n0);
  if (records(kw::relocate_node) > 0) relocate_node();
  {
    // The tables sized by the counts alone open together.
    GrowBatch lists_by_count;
    if (contact_lists) grow("ip_edge_fptr", "i", edges + 1);
    grow("ip_node_face_ptr", "i", nodes + 1);
    grow("ip_node_static", "i", nodes);
    grow("ip_face_static", "i", faces);
  }
  int32_t count = 0;
  // The faces around each edge give the contacts' edge angles: made for
  // the contacts alone.
  if (contact_lists) {
    init_edge_face_list(count, 1);
    grow("ip_edge_face", "i", count);
    init_edge_face_list(count, 2);
  }
  init_node_face_list(count, 1);
  grow("ip_node_face_list", "i", count);
  init_node_face_list(count, 2);
  compute_face_area(0);
  if (records(kw::coordinate_system) > 0) init_csys(2);
  if (records(kw::bc_symmetry) >= 2) korvane::error0(kw::bc_symmetry, 2, 0, 0, 20, 1);
  if (records(kw::bc_symmetry) == 1) {
    grow("ip_symm_plane_dir", "r", 18);
    grow("ip_symm_plane_coord", "r", 9);
    grow("ip_symm_plane_node", "i", nodes);
    grow("ip_symm_plane_face", "i", faces);
    init_symmetry();
    for (int32_t& e : db_segment(ip_node_ext)) e = 0;
    mark_exterior_faces();
    update_node_normal();
  }
  // One bucket at least, also when no face is exterior; never more buckets
  // than exterior faces.
  {
    int64_t exterior = 0;
    for (const int32_t e : db_segment(ip_face_ext)) exterior += e == 1;
    GrowBatch buckets;
    grow("ip_face_ext_ptr", "i", std::max<int64_t>(exterior, 1) + 1);
    grow("ip_face_ext_nbuk", "i", 3);
    grow("ip_face_ext_bound", "r", 6);
  }
  init_bucket_sort_external_faces(count, 1);
  grow("ip_face_ext_buk", "i", count);
  init_bucket_sort_external_faces(count, 2);
  update_node_normal_2();
  iglobal(w::curve_cache) = 0;
}

void Driver::element_properties_1() {
  // Geometries and geometry sets.
  const int64_t geometries = records(kw::geometry);
  if (geometries >= 1) {
    grow("ip_geo_buk0", "i", geometries + 1);
    grow("ip_geo_list_nbuk", "i", 3 * geometries);
    grow("ip_geo_list_bbuk", "r", 6 * geometries);
    grow("ip_geo_idata", "i", 10 * geometries);
    grow("ip_geo_rdata", "r", 10 * geometries);
    int listed = 0;
    init_primitive(listed, 1);
    grow("ip_geo_list", "i", 50LL * listed + 1);
    grow("ip_geo_list_ptr", "i", listed + geometries);
    grow("ip_geo_list_outside", "i", listed + geometries);
    init_primitive(listed, 2);
  }
  if (records(kw::set_geometry) > 0) init_geo_set();
  // Merged nodes: definitions and partner search, whose constraint lengths
  // the higher-order node lists keep; their masters once the lists have room.
  init_merge_setup();
  int64_t motion = 0, ties = 0;
  std::vector<char> spring_request;
  init_augfac_1(motion, ties, &spring_request);
  init_merge_spring_requests(spring_request);
  alloc_augfac_lists(motion, ties);
  init_merge_fill();
  init_merge_4();
}

void Driver::element_properties_2() {
  init_check_duplicated_elements();
  iglobal(w::face_set_count) = records(kw::set_face);
  set_lists(iglobal(w::face_set_count), "ip_face_set_id", "ip_face_set_ptr", "ip_face_set_list", 1, init_face_set);
  write_node_set_info();
  write_element_set_info();
  init_umat();
  init_uinv();
  init_ini_fmat();
  init_rmat();
  init_shell_tensor();
  // Reference geometry and initial volumes, of elements that are upright.
  refuse_inverted_elements();
  check_bolt_holes();
  compute_reference_jacobians();
  // Integration points and node velocities given by restart companions and
  // *INITIAL_STATE cards replace the initial state set above.
  int32_t restart_index = 0;
  read_restart_bin(1, restart_index);
  if (records(kw::initial_state) > 0) {
    check_initial_state_cards();
    read_restart_ascii();
  }
  // Weld-simulation results per node into the points of the welded parts.
  if (records(kw::initial_state_weldsim) > 0) init_weldsim_state();
  if (records(kw::initial_stress_weldsim) > 0) init_weldsim_stress();
  if (records(kw::initial_temperature) > 0) {
    init_temperature(1);
  } else if (records(kw::prop_thermal) > 0) {
    m_attention::attention_create_log(20);
    m_attention::attention_add_string("note", "Thermal properties but no initial temperatures have been defined");
    m_attention::attention_push_log();
    korvane::attention_echo_once("Thermal properties but no initial temperatures have been defined");
  }
  if (iglobal(w::csys_count) > 0) init_csys(3);
  initial_damage::initial_damage_distribution(1);
  initial_damage::initial_damage_distribution_surface();
  initial_damage::initial_damage_function();
  initial_flaw_distribution_surface();
  stage(31, records(kw::initial_state_haz) > 0);
  if (records(kw::initial_state_haz) > 0) init_haz();
}

namespace {

// *FUNCTION_DISCRETIZE: records and map sized, the values counted, then
// tabulated and written.
void function_tables() {
  const int32_t count = records(kw::function_discretize);
  if (count < 1) return;
  std::vector<FunctionDiscretizeCommand> commands(static_cast<size_t>(count));
  for (int32_t r = 1; r <= count; ++r) {
    FunctionDiscretizeCommand& c = commands[static_cast<size_t>(r - 1)];
    for (int k = 0; k < 10; ++k) c.ints[k] = record_int(kw::function_discretize, k + 1, r);
    for (int k = 0; k < 8; ++k) c.reals[k] = record_real(kw::function_discretize, k + 1, r);
    for (int a = 0; a < 4; ++a) c.names[a] = record_text(kw::function_discretize, 10 * a + 1, 10, r);
  }
  grow("ip_function_idisc", "i", 20LL * count);
  grow("ip_function_rdisc", "r", 20LL * count);
  grow("ip_function_disc_i2l", "i", std::max(iglobal(w::curve_count) + iglobal(w::function_count), 1));
  int64_t total = 0;
  init_function_discretize(commands.data(), count, 1, total);
  grow("ip_function_vdisc", "r", total);
  init_function_discretize(commands.data(), count, 2, total);
}

}  // namespace

void Driver::element_properties_3() {
  init_damage_map();
  initial_damage::initial_sigy_distribution();
  initial_damage::random_flow_stress_variation();
  if (records(kw::initial_stress_function) > 0) init_stress_function();
  GrowBatch thick;
  // A solid element's part thickness: one word an element.
  for (int f = 0; f < 9; ++f) grow_family(f, "thick", "s", elements_of(f));
  thick.apply();
  korvane::thickness(1);
  // Material axes given per node.
  if (records(kw::initial_material_direction) > 0) init_state_texture();
  // Material axes of element sets; normals may come from part-boundary
  // faces, which need their measured thickness.
  if (records(kw::initial_material_direction_set) > 0) {
    korvane::measure_all_face_thickness();
    init_mat_direction();
  }
  init_plastic_strain_function();
  init_state_function();
  init_strain_function();
  if (records(kw::initial_density) > 0) init_density();
  function_tables();
  check_material_models();
  check_cfd_blast_1d();
  // Detonation times go into the explosive's state before its start-up.
  if (const int32_t n = records(kw::detonation); n > 0) {
    grow("ip_detonation_idata", "i", 5LL * n);
    grow("ip_detonation_rdata", "r", 4LL * n);
    init_programmed_burn();
  }
  init_mat_main();
  init_mat_main_shell();
  korvane::thickness(2);
  int32_t released = 0;
  init_augfac_2(released);
  if (iglobal(w::split_group_count) != 0) init_node_splitting_7();
  init_merge_constraint_springs();
  init_node_splitting_properties();
  write_merge_nodes();
  init_merge_heat();
  init_merge_fail();
  init_merge_info();
  // Coarse faces on the borders of refined regions with the refined faces
  // on them, and the faces so flagged (also by *REFINE_INTERFACE).
  refine_slave_and_master_faces();
  create_refine_face_list();
  check_set(kw::set_node);
  check_set(kw::set_face);
  init_node_mass();
  balance_mass_stage();
  part_to_info_file();
  write_part_set_info();
}

void Driver::initial_velocities() {
  if (records(kw::initial_velocity) > 0) init_velocity(1);
  if (damage_mapping_count() > 0) runtime_damage_map(1);
  iglobal(w::contact_wear) = 0;
  alloc_memory_contact(1, records(kw::contact), 0);
}

void Driver::contact() {
  // The exterior faces' exterior neighbours serve the contacts, the
  // particles' coupling, the gas grid's pressure smoothing, the blast-load
  // export and the heat through tied nodes.
  const bool exterior_neighbours = records(kw::contact) > 0 || records(kw::particle_domain) > 0 ||
                                   iglobal(w::gas_grid) != 0 || records(kw::export_pressure) > 0 ||
                                   db_segment(ip_merge_heat).count >= 5;
  if (exterior_neighbours) {
    grow("ip_face_neigh", "i", 4LL * iglobal(w::face_count));
    init_face_4();
  }
  iglobal(w::particle_contact) = 0;
  rglobal(w::dt_particle_contact_limit) = 1e20;
  only_one(kw::contact_particle);
  // Particle contact type of the particle domain.
  if (records(kw::particle_domain) >= 1) {
    iglobal(w::particle_contact_type) = record_int(kw::particle_domain, 9);
    if (pdomain::use_sph() == 2) iglobal(w::particle_contact_type) = 1;
  }
  init_contact_stage();
  init_contact_force_output_stage();
  define_element_free_component_2();
  // The deck springs give their nodes half their mass each: the rigid bodies
  // take the masses of their nodes, so these come first.
  user_springs();
  init_rigid_bodies();
}

void Driver::boundary_conditions() {
  // Prescribed temperatures: records per (element, point) in family buckets.
  grow("ip_pre_temp_ptr", "i", 101);
  iglobal(500) = records(kw::bc_temperature);
  if (iglobal(500) > 0) {
    grow("ip_bc_rtherm", "r", 2LL * iglobal(500));
    int32_t count = 0;
    init_bc_temperature(count, 1);
    grow("ip_pre_temp_idata", "i", 10LL * count);
    grow("ip_pre_temp_rdata", "r", 10LL * count);
    init_bc_temperature(count, 2);
  }
  init_bc_saed();
  if (count_of({kw::bc_motion, kw::connector_rigid}) == 0) return;
  const int32_t commands = records(kw::bc_motion);
  iglobal(w::motion_commands) = commands;
  iglobal(w::motion_node_records) = 0;
  const int64_t bodies = iglobal(w::rigid_body_count);
  if (bodies > 0 && db_segment(ip_rigid_ptr_pre).count < 6 * (bodies + 1))
    grow("ip_rigid_ptr_pre", "i", 6 * (bodies + 1) - db_segment(ip_rigid_ptr_pre).count);
  int32_t rigid = 0;
  init_bc_motion(rigid, 1);
  grow("ip_node_ipresc", "i", 10LL * iglobal(w::motion_node_records));
  grow("ip_node_rpresc", "r", 10LL * iglobal(w::motion_node_records));
  grow("ip_presc_data", "r", 100LL * (rigid + commands));
  grow("ip_presc_id", "i", int64_t{rigid} + commands);
  grow("ip_rigid_ipresc", "i", 10LL * rigid);
  grow("ip_rigid_rpresc", "r", 10LL * rigid);
  init_bc_motion(rigid, 2);
  init_rigid_held_nodes();
}

// The spring store, with room for the deck springs and the springs of the
// penalty ties; the deck springs set up, their masses on their nodes.
void Driver::user_springs() {
  const int32_t n_user = records(kw::connector_spring), n_ties = merge_spring_tie_count();
  const int32_t n_constraint = merge_constraint_spring_count();
  const int32_t n = n_user + n_ties + n_constraint;
  iglobal(w::spring_count) = n_user;
  iglobal(w::spring_generated_count) = 0;
  if (n == 0) return;
  {
    GrowBatch room;
    grow("ip_spring_i2u", "i", n);
    grow("ip_spring_ptr_sn", "i", n + 1LL);
    grow("ip_spring_ptr_mn", "i", n + 1LL);
    grow("ip_spring_sn", "i", 16LL * n);
    grow("ip_spring_mn", "i", 16LL * n);
    grow("ip_spring_ssf", "r", 32LL * n);
    grow("ip_spring_msf", "r", 32LL * n);
    grow("ip_spring_data", "r", 20LL * n);
    grow("ip_spring_fail", "i", n);
  }
  init_spring_element();
}

void Driver::springs() {
  // The user springs are set up before the rigid bodies; the springs of the
  // penalty ties follow them.
  const int32_t n_user = iglobal(w::spring_count), n_ties = merge_spring_tie_count();
  const int32_t n_constraint = merge_constraint_spring_count();
  const int32_t n = n_user + n_ties + n_constraint;
  if (n == 0) return;
  if (n_ties + n_constraint > 0) {
    init_merge_springs();
    init_spring_merge();
    define_spring_data();
  }
  // The exterior-face pass that marks free nodes ran before the springs
  // existed: the spring nodes carry mass and move.
  const int64_t nodes = iglobal(w::node_count);
  auto free_flag = db_segment(ip_node_free);
  const auto ps = db_segment(ip_spring_ptr_sn), pm = db_segment(ip_spring_ptr_mn);
  const auto sn = db_segment(ip_spring_sn), mn = db_segment(ip_spring_mn);
  if (free_flag.count < nodes) return;
  for (int32_t e = ps(1); e < ps(n + 1); ++e)
    if (sn(e) >= 1 && sn(e) <= nodes) free_flag(sn(e)) = 0;
  for (int32_t e = pm(1); e < pm(n + 1); ++e)
    if (mn(e) >= 1 && mn(e) <= nodes) free_flag(mn(e)) = 0;
}

void Driver::rivets() {
  const int32_t n = records(kw::connector_spr);
  iglobal(w::rivet_count) = n;
  if (n == 0) return;
  {
    GrowBatch room;
    grow("ip_spr_idata", "i", 50LL * n);
    grow("ip_spr_rdata", "r", 60LL * n);
    grow("ip_spr_ptr_snode", "i", n + 1LL);
    grow("ip_spr_ptr_mnode", "i", n + 1LL);
  }
  int32_t slave = 0, master = 0;
  init_spr(1, slave, master);
  {
    GrowBatch room;
    grow("ip_spr_snode", "i", slave);
    grow("ip_spr_mnode", "i", master);
    grow("ip_spr_sfun", "r", slave);
    grow("ip_spr_mfun", "r", master);
    grow("ip_spr_sforce", "s", 3LL * slave);
    grow("ip_spr_mforce", "s", 3LL * master);
  }
  init_spr(2, slave, master);
}

void Driver::dampers() {
  const int32_t n = records(kw::connector_damper);
  iglobal(w::connector_damper_count) = n;
  rglobal(w::dt_dampers) = 1e20;
  if (n == 0) return;
  {
    GrowBatch room;
    grow("ip_damper_idata", "i", 100LL * n);
    grow("ip_damper_rdata", "r", 100LL * n);
    grow("ip_damper_ptr_snode", "i", n + 1LL);
    grow("ip_damper_ptr_mnode", "i", n + 1LL);
  }
  int32_t slave = 0, master = 0;
  init_damper(1, slave, master);
  {
    GrowBatch room;
    grow("ip_damper_snode", "i", slave);
    grow("ip_damper_mnode", "i", master);
    grow("ip_damper_sfun", "r", slave);
    grow("ip_damper_mfun", "r", master);
    grow("ip_damper_sforce", "r", 3LL * slave);
    grow("ip_damper_mforce", "r", 3LL * master);
  }
  init_damper(2, slave, master);
}

void Driver::spot_welds() {
  // Spot welds (word 1098) and their weld points (word 1099).
  iglobal(w::spot_weld_entities) = records(kw::prop_spot_weld) + records(kw::connector_spot_weld);
  iglobal(w::spot_weld_count) = 0;
  if (records(kw::prop_spot_weld) + records(kw::connector_spot_weld) + records(connector_spot_weld_node_keyword) == 0) {
    iglobal(w::spot_weld_entities) = 0;
    return;
  }
  const int32_t welds = init_spot_weld(1);
  const int32_t points = iglobal(w::spot_weld_count);
  {
    GrowBatch room;
    grow("ip_sw_idata", "i", 100LL * welds);
    grow("ip_sw_rdata", "r", 100LL * welds);
    grow("ip_sw_point_idata", "i", 20LL * points);
    grow("ip_sw_point_rdata", "r", 20LL * points);
  }
  init_spot_weld(2);
}

void Driver::external_loads_1() {
  // Periodic surfaces pair their nodes from the face normals and areas.
  iglobal(3012) = records(bc_periodic_keyword);
  if (iglobal(3012) > 0) {
    const int64_t c = iglobal(3012);
    grow("ip_bc_periodic_idata", "i", 100 * c);
    grow("ip_bc_periodic_rdata", "r", 100 * c);
    grow("ip_bc_periodic_ptr", "i", c + 1);
    int32_t pairs = 0;
    init_bc_periodic(pairs, 1);
    grow("ip_bc_periodic_list", "i", 2LL * pairs);
    init_bc_periodic(pairs, 2);
  }
  // Load output rows, then the face loads (pressure before shear) and the node forces.
  iglobal(w::load_force_records) = records(kw::load_force);
  iglobal(w::load_pressure_records) = records(kw::load_pressure);
  const int64_t rows = count_of({kw::load_pressure, kw::load_force, kw::load_shear}) + int64_t{iglobal(w::air_blast_commands)};
  if (rows > 0) {
    grow("ip_load_ioutput", "i", 10 * rows);
    grow("ip_load_routput", "r", 10 * rows);
  }
  iglobal(w::face_load_records) = 0;
  iglobal(w::sph_pressure_loads) = 0;
  auto contact_activity = [] {
    if (iglobal(w::contact_activity_loads) != 1) return;
    iglobal(w::contact_activity_loads) = 2;
    grow("ip_cont_active", "i", iglobal(w::node_count));
  };
  if (iglobal(w::load_pressure_records) >= 1) {
    init_load_face(1);
    grow("ip_load_iface", "i", 10LL * iglobal(w::face_load_records));
    grow("ip_load_rface", "r", 10LL * iglobal(w::face_load_records));
    if (iglobal(w::sph_pressure_loads) > 0) {
      grow("ip_sph_load_iface", "i", 100LL * iglobal(w::sph_pressure_loads));
      grow("ip_sph_load_rface", "r", 100LL * iglobal(w::sph_pressure_loads));
    }
    contact_activity();
    init_load_face(2);
  }
  iglobal(w::surface_smoothing_records) = records(kw::load_surface_smoothing);
  if (iglobal(w::surface_smoothing_records) > 0) {
    const int64_t c = iglobal(w::surface_smoothing_records);
    grow("ip_surfsmooth_idata", "i", 100 * c);
    grow("ip_surfsmooth_rdata", "r", 100 * c);
    grow("ip_surfsmooth_ptr", "i", c + 1);
    grow("ip_surfsmooth_ncrv", "s", 6LL * iglobal(w::node_count));
    int32_t faces = 0;
    init_surfsmooth(faces, 1);
    grow("ip_surfsmooth_list", "i", 3LL * faces);
    init_surfsmooth(faces, 2);
  }
  init_element_smoothing_stage();
  if (records(kw::load_shear) > 0) {
    int32_t faces = 0;
    init_load_shear(faces, 1);
    grow("ip_load_iface", "i", 10LL * faces);
    grow("ip_load_rface", "r", 10LL * faces);
    contact_activity();
    init_load_shear(faces, 2);
  }
  if (iglobal(w::load_force_records) >= 1) {
    init_force(1);
    grow("ip_node_iload", "i", 10LL * iglobal(w::node_load_entries));
    grow("ip_node_rload", "r", 10LL * iglobal(w::node_load_entries));
    init_force(2);
  }
  iglobal(w::load_force_interact_records) = records(171);
  if (iglobal(w::load_force_interact_records) > 0) {
    const int64_t c = iglobal(w::load_force_interact_records);
    grow("ip_forcint_idata", "i", 100 * c);
    grow("ip_forcint_rdata", "r", 100 * c);
    int32_t n1 = 0, n2 = 0, e1 = 0, e2 = 0;
    init_force_interact(1, n1, n2, e1, e2);
    grow("ip_forcint_node_1", "i", n1);
    grow("ip_forcint_node_2", "i", n2);
    grow("ip_forcint_element_1", "i", 2LL * e1);
    grow("ip_forcint_element_2", "i", 2LL * e2);
    grow("ip_forcint_enear_1", "i", 2LL * e1);
    grow("ip_forcint_enear_2", "i", 2LL * e1);
    grow("ip_forcint_xi_1", "r", 4LL * e1);
    grow("ip_forcint_xi_2", "r", 4LL * e1);
    init_force_interact(2, n1, n2, e1, e2);
  }
  iglobal(w::em_cable_records) = records(216);
  if (iglobal(w::em_cable_records) > 0) {
    const int64_t c = iglobal(w::em_cable_records);
    grow("ip_em_cable_idata", "i", 100 * c);
    grow("ip_em_cable_rdata", "r", 100 * c);
    int32_t a = 0, b = 0;
    init_load_em_cable(1, a, b);
    grow("ip_em_cable_ival_a", "i", 10LL * a);
    grow("ip_em_cable_rval_a", "r", 10LL * a);
    grow("ip_em_cable_ival_b", "i", 10LL * b);
    grow("ip_em_cable_rval_b", "r", 10LL * b);
    init_load_em_cable(2, a, b);
  }
  // The faces' contact conductance sums are read only by the thermal
  // surface loads.
  if (records(kw::load_thermal_surface) > 0) grow("ip_face_shield", "r", iglobal(w::face_count));
  // Element and node output lists.
  if (records(kw::output_element) > 0) {
    init_output_element(1);
    grow("ip_output_element", "i", 2LL * iglobal(w::output_element_count));
    init_output_element(2);
    if (iglobal(w::output_element_count) >= 1) iglobal(w::damage_arrays) = 1;
  }
  // The points' damage as the engine's material update hands it out.
  if (iglobal(w::gpu_elements) != 0)
    for (int f = 0; f < 9; ++f) grow_family(f, "gpu_dmg", "s", points_of(f));
  stress_on_gpu();
  if (records(kw::output_node) > 0) {
    init_output_node(1);
    grow("ip_output_inode", "i", iglobal(w::output_node_count));
    grow("ip_output_rnode", "r", 10LL * iglobal(w::output_node_count));
    // Nodes whose motion is recorded, and room for their samples at every
    // series time (more samples grow the room as they come).
    const int64_t recorded = iglobal(w::recorded_node_curves);
    grow("ip_node_icurve", "i", 2 * recorded);
    if (recorded > 0 && rglobal(w::series_interval) > 0.0) {
      const double due = rglobal(w::end_time) / rglobal(w::series_interval) + 1.0;
      const int64_t samples = due < 1.0e5 ? static_cast<int64_t>(due) : 100000;
      grow("ip_node_rcurve", "r", 3 * recorded * samples);
      grow("ip_node_rtime", "r", samples);
    }
    init_output_node(2);
  }
  if (iglobal(w::csys_count) > 0) {
    init_csys(4);
    update_csys(2);
  }
  compute_face_area(1);
  if (records(kw::output_sensor) > 0) korvane::init_output_sensor();
  if (records(kw_output_sensor_extended) > 0) korvane::init_sensor_extended();
  if (records(kw::output_sensor_path) > 0) {
    int32_t sensors = 0;
    korvane::init_output_sensor_path(sensors, 1);
    korvane::init_output_sensor_path(sensors, 2);
  }
  // Air blast, once the sensors exist (its set-up writes their blast data).
  if (records(kw::load_air_blast) > 0) {
    int32_t entries = 0;
    init_load_air_blast(entries, 1);
    grow("ip_load_iface", "i", 10LL * entries);
    grow("ip_load_rface", "r", 10LL * entries);
    init_load_air_blast(entries, 2);
  }
  korvane::init_output_sensor_thickness();
  korvane::init_output_user_collection();
  if (records(kw_output_user) > 0) {
    int32_t values = 0;
    korvane::init_output_user(values, 1);
    grow("ip_output_cdat", "c", 160LL * records(kw_output_user));
    grow("ip_output_idat", "i", 10LL * values);
    korvane::init_output_user(values, 2);
  }
  if (records(165) > 0) {
    int32_t nodes = 0, elements = 0;
    korvane::init_output_sensor_part(nodes, elements, 1);
    grow("ip_sensor_part_idata", "i", 100LL * records(165));
    grow("ip_sensor_part_rdata", "r", 100LL * records(165));
    grow("ip_sensor_part_nlist", "i", nodes);
    grow("ip_sensor_part_elist", "i", 2LL * elements);
    korvane::init_output_sensor_part(nodes, elements, 2);
  }
  if (records(kw::output_section) > 0) korvane::init_section_output();
  if (records(kw::compute_eigenmode) > 0) {
    int32_t nodes = 0;
    int64_t values = 0;
    korvane::init_eigenmode(nodes, values, 1);
    grow("ip_eigen_list", "i", nodes);
    grow("ip_eigen_val", "r", 3 * values);
    korvane::init_eigenmode(nodes, values, 2);
  }
  iglobal(w::j_integral_records) = records(kw_output_j_integral);
  if (iglobal(w::j_integral_records) > 0) {
    int32_t points = 0;
    korvane::init_j_integral(points, 1);
    korvane::init_j_integral(points, 2);
  }
  iglobal(w::witness_plate_count) = records(kw_output_witness_plate);
  if (iglobal(w::witness_plate_count) > 0) {
    int32_t elements = 0;
    korvane::init_output_witness_plate(elements, 1);
    korvane::init_output_witness_plate(elements, 2);
  }
  init_petrify();
  korvane::init_fragment_tables();
  shell_angle(1);
  shell_merge_bending(1);
  if (iglobal(w::shell_count) > 0) init_shell_edge_cylinders();
}

void Driver::external_loads_2() {
  for (int w = 153; w <= 155; ++w) iglobal(w) = 0;
  // Heat conduction between the elements whose materials conduct.
  init_heat_flux(1);
  if (iglobal(w::heat_conduction) > 0) {
    // The elements' thermal stiffness, written by the conduction alone (its
    // readers take a model without it as zeros).
    for (int f = 0; f < 9; ++f) grow_family(f, "tstiff", "r", elements_of(f));
    grow("ip_hflux_ielement", "i", 22LL * iglobal(w::heat_conduction));
    grow("ip_hflux_relement", "r", 10LL * iglobal(w::heat_conduction));
    grow("ip_hflux_iface", "i", 10LL * iglobal(208));
    grow("ip_hflux_rface", "r", 10LL * iglobal(208));
    init_heat_flux(2);
  }
  // Thermal body loads and surface heat fluxes.
  iglobal(498) = records(kw::load_thermal_body);
  if (iglobal(498) > 0) {
    grow("ip_load_therm_idata", "i", 10LL * iglobal(498));
    grow("ip_load_therm_rdata", "r", 10LL * iglobal(498));
    init_load_thermal_body(1);
    grow("ip_load_itherm", "i", 5LL * iglobal(360));
    grow("ip_load_rtherm", "r", 5LL * iglobal(360));
    init_load_thermal_body(2);
  }
  iglobal(w::thermal_surface_load_records) = records(kw::load_thermal_surface);
  iglobal(369) = 0;
  if (iglobal(w::thermal_surface_load_records) > 0) {
    grow("ip_load_itsurf", "i", 10LL * iglobal(w::thermal_surface_load_records));
    grow("ip_load_rtsurf", "r", 10LL * iglobal(w::thermal_surface_load_records));
    init_load_thermal_face(1);
    grow("ip_load_therm_iface", "i", 10LL * iglobal(369));
    grow("ip_load_therm_rface", "r", 10LL * iglobal(369));
    init_load_thermal_face(2);
  }
  // Thermal radiation between the exterior faces of entities.
  iglobal(2988) = records(kw::load_thermal_radiation);
  if (iglobal(2988) > 0) {
    grow("ip_radiation_idata", "i", 100LL * iglobal(2988));
    grow("ip_radiation_rdata", "r", 100LL * iglobal(2988));
    int32_t emitters = 0, receivers = 0;
    int64_t pairs = 0;
    init_radiation(1, emitters, receivers, pairs);
    grow("ip_radiation_list1", "i", 10LL * emitters);
    grow("ip_radiation_list2", "i", 10LL * receivers);
    grow("ip_radiation_face", "i", iglobal(w::face_count));
    for (const char* name : {"ip_radiation_t1", "ip_radiation_q1", "ip_radiation_r1"}) grow(name, "r", emitters);
    for (const char* name : {"ip_radiation_t2", "ip_radiation_q2"}) grow(name, "r", receivers);
    init_radiation(2, emitters, receivers, pairs);
    grow("ip_radiation_pair", "i", std::max<int64_t>(pairs, 1));
    init_radiation(3, emitters, receivers, pairs);
  }
  // Underwater explosions: command records, then the list of loaded faces.
  iglobal(w::undex_commands) = records(kw::load_undex);
  if (iglobal(w::undex_commands) > 0) {
    grow("ip_undex_idata", "i", 100LL * iglobal(w::undex_commands));
    grow("ip_undex_rdata", "r", 100LL * iglobal(w::undex_commands));
    int32_t faces = 0;
    init_undex(faces, 1);
    grow("ip_undex_list", "i", faces);
    init_undex(faces, 2);
  }
  // Blast-load export: exactly one command switches it on (two stop later
  // with 20).
  iglobal(w::blast_export) = 0;
  if (records(kw::export_pressure) == 1) {
    const int64_t f = iglobal(w::face_count);
    grow("ip_blastexp_idata", "i", 100);
    grow("ip_blastexp_rdata", "r", 100);
    grow("ip_blastexp_iface", "i", f);
    grow("ip_blastexp_rface", "r", 10 * f);
    init_blast_export_function();
  }
  if (records(kw::load_gravity) >= 1) {
    init_gravity();
    iglobal(w::gravity_set_up) = 1;
  }
  iglobal(w::centrifugal_commands) = records(kw::load_centrifugal);
  if (iglobal(w::centrifugal_commands) != 0) {
    const int64_t c = iglobal(w::centrifugal_commands);
    grow("ip_cent_idata", "i", 10 * c);
    grow("ip_cent_rdata", "r", 10 * c);
    grow("ip_cent_ptr", "i", c + 1);
    int32_t elements = 0;
    init_centrifugal(elements, 1);
    grow("ip_cent_node", "i", 2LL * elements);
    init_centrifugal(elements, 2);
  }
  // Pre-stressed bolts: their face loads follow the pressure and shear faces.
  if (records(kw_prestress_bolt) + records(kw_prestress_blind) > 0) {
    int32_t entries = 0;
    for (int32_t pass = 1; pass <= 2; ++pass) {
      entries = 0;
      iglobal(w::bolt_records) = 0;
      if (records(kw_prestress_bolt) > 0) init_prestress(entries, pass);
      if (records(kw_prestress_blind) > 0) init_prestress_blind(entries, pass);
      if (pass == 1 && entries != 0) {
        grow("ip_load_iface", "i", 10LL * entries);
        grow("ip_load_rface", "r", 10LL * entries);
        grow("ip_bolt_idata", "i", 10LL * iglobal(w::bolt_records));
      }
    }
    iglobal(w::face_load_records) += entries;
  }
  // Nodal loads for the pressure or impulse output.
  if (iglobal(w::pdomain_impulse) != 0) {
    grow("ip_node_pforce", "r", 3LL * iglobal(w::node_count));
    grow("ip_node_impulse", "s", iglobal(w::node_count));
  }
  iglobal(w::radial_deformation_commands) = records(235);
  if (iglobal(w::radial_deformation_commands) > 0) {
    grow("ip_radial_def_idata", "i", 10LL * iglobal(w::radial_deformation_commands));
    grow("ip_radial_def_rdata", "r", 10LL * iglobal(w::radial_deformation_commands));
    int32_t count = 0;
    init_radial_def(count, 1);
    grow("ip_radial_def_list", "i", count);
    init_radial_def(count, 2);
  }
  // Load damping.
  const int64_t damping = records(kw::load_damping);
  iglobal(w::damping_count) = static_cast<int32_t>(damping);
  if (damping >= 1) {
    grow("ip_damp_idata", "i", 10 * damping);
    grow("ip_damp_rdata", "r", 10 * damping);
    grow("ip_damp_ptr", "i", damping + 1);
    // The damping definition of every particle of the domain.
    if (iglobal(w::pdomain_count) != 0 && db_segment(ip_pdomain_damp).count == 0)
      grow("ip_pdomain_damp", "i", iglobal(w::particle_count));
    int32_t listed = 0;
    init_damping(1, listed);
    grow("ip_damp_list", "i", listed);
    grow("ip_node_dforce", "r", 3LL * iglobal(w::node_count));
    if (iglobal(w::stiffness_damping) == 1) {
      constexpr int kStress[9] = {6, 48, 24, 162, 60, 384, 36, 54, 168};
      for (int f = 0; f < 9; ++f) grow_family(f, "damp_data", "s", 2 * elements_of(f));
      grow("ip_shellt_damp_data", "s", 2LL * iglobal(w::shellt_count));
      grow("ip_shellq_damp_data", "s", 2LL * iglobal(w::shellq_count));
      for (int f = 0; f < 9; ++f) grow_family(f, "damp_stress", "s", kStress[f] * elements_of(f));
      // Six damping stresses per shell point: 15 and 20 points.
      grow("ip_shellt_damp_sig", "s", 90LL * iglobal(w::shellt_count));
      grow("ip_shellq_damp_sig", "s", 120LL * iglobal(w::shellq_count));
    }
    init_damping(2, listed);
  }
  // One part's state carried onto the parts laid over it.
  if (records(kw::remap) > 0) init_mapping();
}

void Driver::late_set_up() {
  only_one(kw::cfd_domain);
  only_one(kw::export_pressure);
  only_one(kw::coupling_apollo);
  only_one(kw::vaa);
  // File coupling with an outside blast program.
  iglobal(w::apollo_records) = records(kw::coupling_apollo);
  if (iglobal(w::apollo_records) == 1) {
    const int64_t f = iglobal(w::face_count);
    grow("ip_apollo_idata", "i", 100);
    grow("ip_apollo_rdata", "r", 100);
    grow("ip_apollo_faces", "i", f);
    grow("ip_apollo_t2f", "i", 2 * f);
    grow("ip_apollo_file", "c", 160);
    grow("ip_apollo_pressure", "r", f);
    init_apollo();
  }
  // The faces' areas at the start, the reference of the surface smoothing
  // loads and of the contacts' check for faces stretched beyond all use.
  {
    const int64_t nf = iglobal(w::face_count);
    auto ini = db_segment(ip_face_ini_area);
    const auto area = db_segment(ip_face_area);
    if (nf >= 1 && ini.count >= nf && area.count >= nf) std::copy_n(area.data(), nf, ini.data());
  }
  // Face value table with the names of its 15 values; of the initial values
  // the loads and the gas coupling read the first six. The initial values
  // are held where a deck's face data lines give them or the gas grid's
  // interactions write its face data deck from them; elsewhere the loads
  // read them as zero.
  // The values themselves are written only by contact, the particles'
  // contact, the gas grid and its face data, the face loads, the blast
  // couplings and the powder burn; without any of these every value stays
  // zero, the table is not held, and its readers (frames, sensors, heat
  // loads) take zeros.
  const int64_t faces = iglobal(w::face_count);
  const bool face_values_written =
      records(kw::contact) > 0 || iglobal(w::contact_count) != 0 || iglobal(w::contact_tasks) != 0 ||
      iglobal(w::rebar_contact) != 0 || records(kw::particle_domain) > 0 || iglobal(w::pdomain_count) != 0 ||
      iglobal(w::pdomain_present) != 0 || iglobal(w::particle_contact) != 0 || iglobal(w::gas_grid) != 0 ||
      records(kFaceDataKeyword) > 0 || records(kInteractionKeyword) > 0 || iglobal(w::face_load_records) != 0 ||
      iglobal(w::apollo_records) != 0 || iglobal(w::undex_commands) != 0 || iglobal(w::powder_burn) != 0 ||
      iglobal(w::porous_powder) != 0;
  {
    GrowBatch face_values;
    if (records(kFaceDataKeyword) > 0 || records(kInteractionKeyword) > 0) grow("ip_face_ini_val", "s", 6 * faces);
    if (face_values_written) grow("ip_face_val", "s", 15 * faces);
    grow("ip_face_element_id", "i", faces);
    grow("ip_face_part_id", "i", faces);
    grow("ip_face_val_name", "c", 600);
  }
  auto names = db_segment(ip_face_val_name);
  if (names.count >= 600) init_set_face_attribute_names(names.data() + (names.count - 600));
  initial_face_data();
  // Total pressure is always among the face values of the result frames.
  iglobal(3063) = 1;
  init_smooth_pressure();
  init_output_damage_map();
  distribution_stages::quillon_stage();
  iglobal(w::teleport_commands) = records(kw::bc_teleport);
  if (iglobal(w::teleport_commands) > 0) {
    grow("ip_teleport_idata", "i", 100LL * iglobal(w::teleport_commands));
    grow("ip_teleport_rdata", "r", 100LL * iglobal(w::teleport_commands));
    init_teleport();
  }
  // The collapsed-thickness deck, once the faces have their normals.
  if (records(kw::collapse_part_thickness) > 0) init_collapse_thickness();
}

void Driver::added_mass_set_up() {
  iglobal(w::add_mass_records) = records(kw::add_mass);
  stage(20, iglobal(w::add_mass_records) > 0);
  iglobal(1082) = iglobal(w::add_mass_records) > 0 ? 1 : 0;
  if (iglobal(w::add_mass_records) < 1) return;
  grow("ip_addmass_idata", "i", 10LL * iglobal(w::add_mass_records));
  grow("ip_addmass_rdata", "r", 10LL * iglobal(w::add_mass_records));
  int32_t listed = 0;
  init_added_mass(listed, 1);
  grow("ip_addmass_list", "i", listed);
  init_added_mass(listed, 2);
}

void Driver::glue_set_up() {
  // Glue lines, then glue surfaces: line records sized before the counting
  // pass, point records after it.
  iglobal(w::glue_line_records) = records(kw::connector_glue_line);
  stage(22, iglobal(w::glue_line_records) > 0);
  if (iglobal(w::glue_line_records) > 0) {
    {
      GrowBatch lines;
      grow("ip_glue_line_idata", "i", 100LL * iglobal(w::glue_line_records));
      grow("ip_glue_line_rdata", "r", 100LL * iglobal(w::glue_line_records));
    }
    int32_t points = 0;
    init_glue_line(points, 1);
    {
      GrowBatch point_records;
      grow("ip_glue_point_idata", "i", 20LL * points);
      grow("ip_glue_point_rdata", "r", 20LL * points);
    }
    init_glue_line(points, 2);
  }
  iglobal(w::glue_surface_records) = records(kw::connector_glue_surface);
  stage(23, iglobal(w::glue_surface_records) > 0);
  if (iglobal(w::glue_surface_records) > 0) {
    {
      GrowBatch surfaces;
      grow("ip_glue_surf_idata", "i", 100LL * iglobal(w::glue_surface_records));
      grow("ip_glue_surf_rdata", "r", 100LL * iglobal(w::glue_surface_records));
    }
    int32_t points = 0;
    init_glue_surface(points, 1);
    {
      GrowBatch point_records;
      grow("ip_glue_spoint_idata", "i", 20LL * points);
      grow("ip_glue_spoint_rdata", "r", 20LL * points);
    }
    init_glue_surface(points, 2);
  }
}

void Driver::activation_set_up() {
  iglobal(471) = 0;
  if (records(activate_keyword) < 1) return;
  // A soft element that comes on takes its shape then as its reference.
  hold_initial_deformation();
  init_activate(1);
  grow("ip_activate_idata", "i", 8LL * iglobal(471));
  grow("ip_activate_rdata", "r", 3LL * iglobal(471));
  init_activate(2);
}

void Driver::bolt_failure_set_up() {
  const init_mesh::Records rec(bolt_failure_keyword);
  if (rec.count < 1) return;
  // One pointer word per bolt and one more; a bolt per table row at most.
  int64_t rows = 0;
  const auto tables = db_segment(ip_table_idata);
  for (int32_t k = 1; k <= rec.count; ++k) {
    const int32_t t = table_u2i(rec.i(k, 3));
    if (t >= 1 && 100LL * t <= tables.count) rows += std::max(tables(100LL * (t - 1) + 3), 0);
  }
  grow("ip_bforce_nptr", "i", rows + 1);
  grow("ip_bforce_eptr", "i", rows + 1);
  int32_t nodes = 0, elements = 0;
  init_bolt_failure(nodes, elements, 1);
  grow("ip_bforce_idata", "i", 20LL * iglobal(3020));
  grow("ip_bforce_rdata", "r", 20LL * iglobal(3020));
  grow("ip_bforce_nlist", "i", nodes);
  grow("ip_bforce_elist", "i", 2LL * elements);
  init_bolt_failure(nodes, elements, 2);
}

void Driver::cleanup_set_up() {
  iglobal(1969) = records(cleanup_element_keyword);
  if (iglobal(1969) > 0) {
    grow("ip_cleanup_idata", "i", 100LL * iglobal(1969));
    grow("ip_cleanup_rdata", "r", 100LL * iglobal(1969));
    int32_t listed = 0;
    init_cleanup_element(listed, 1);
    grow("ip_cleanup_list", "i", 2LL * listed);
    init_cleanup_element(listed, 2);
  }
  iglobal(2994) = records(define_element_set_keyword);
  if (iglobal(2994) > 0) {
    grow("ip_define_iset", "i", 1000LL * iglobal(2994));
    grow("ip_define_rset", "r", 1000LL * iglobal(2994));
    init_define_element_set();
  }
}

void Driver::initializing_gpu() {
  stage(9, flags_[9] != 0);
  if (!gpu_switch_on()) return;
  create_gpu_engine();
}

void Driver::run_stages(int32_t& work) {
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
  springs();
  stage(7, flags_[7] != 0);
  external_loads_1();
  stage(8, flags_[8] != 0);
  distribution_stages::weld_stage();
  stage(10, flags_[10] != 0);
  init_sms_setup();
  init_sms_cluster_stage();
  init_sms_linear_stage();
  init_sms_rolling_stage();
  stage(11, flags_[11] != 0);
  init_freq_cut_stage();
  stage(35, flags_[35] != 0);
  distribution_stages::particle_distribution_stage();
  stage(36, flags_[36] != 0);
  distribution_stages::component_distribution_stage();
  stage(12, flags_[12] != 0);
  pdomain::stage_particle_domain();
  stage(13, flags_[13] != 0);
  pdomain::stage_particle_fill();
  stage(14, flags_[14] != 0);
  pdomain::stage_particle_locations();
  stage(15, flags_[15] != 0);
  pdomain::stage_particle_velocities();
  stage(16, flags_[16] != 0);
  pdomain::stage_particle_cleanup();
  pdomain::stage_particle_jet();
  // Ties of particles to faces and to particles.
  init_merge_sph();
  // Elements whose tied nodes lack attached mass take a shorter step.
  init_merge_3();
  // Springback stage after the end time.
  init_springback(false);
  // Slab removal during the run.
  init_trim_slab();
  // Trim lines cut during the run.
  if (records(kw::trim) > 0) {
    init_trim(1);
    init_trim(2);
  }
  // Sheet forming: forming directions and the sheet thickness at set-up.
  init_forming();
  stage(17, flags_[17] != 0);
  init_joint();
  external_loads_2();
  check_sms_rolling_loads();
  activation_set_up();
  stage(18, flags_[18] != 0);
  rivets();
  stage(19, flags_[19] != 0);
  dampers();
  cleanup_set_up();
  bolt_failure_set_up();
  for (int slot : {18, 19}) stage(slot, flags_[static_cast<size_t>(slot)] != 0);
  added_mass_set_up();
  stage(21, iglobal(w::rebar_set_count) != 0);
  if (iglobal(w::rebar_truss_count) > 0) {
    init_rebar_state();
    init_rebar_3();
    init_rebar_4();
    init_rebar_5();
    init_rebar_contact();
    init_rebar_hinge();
    // Bar nodes bonded to their hosts start as the hosts do.
    const int32_t shared = rebar_share_start_velocity();
    if (shared > 0) korvane::warning1(init_mesh::kw_initial_velocity, 0, 0, 0, 17160, shared);
    rebar_kinetic_energy();
  }
  stage(34, flags_[34] != 0);
  if (records(kw::path_project) > 0) {
    int total = 0;
    init_path_project(total, 1);
    grow("ip_path_proj_ipoint", "i", 10LL * total);
    grow("ip_path_proj_rpoint", "r", 10LL * total);
    init_path_project(total, 2);
  }
  glue_set_up();
  stage(24, flags_[24] != 0);
  spot_welds();
  stage(25, flags_[25] != 0);
  // Strain-limit regularisation: the elements each *REGULARIZE command
  // covers, summarised by the split decision.
  stage(26, flags_[26] != 0);
  if (records(kw::regularize) > 0) init_regularize();
  // Vulnerable area assessment: the companion commands are checked in
  // every run, the assessment is set up when it runs.
  vaa::preprocess_checks();
  // Node-to-corner lists of the crack-capable elements, always.
  {
    grow("ip_crack_idata", "i", 100);
    int32_t groups = 0, entries = 0;
    init_crack_list(groups, entries, 1);
    grow("ip_crack_ptr", "i", int64_t{groups} + 1);
    grow("ip_crack_list", "i", 4LL * entries);
    grow("ip_crack_flag", "i", 2LL * std::max(groups, iglobal(w::largest_element_id)));
    init_crack_list(groups, entries, 2);
  }
  stage(27, flags_[27] != 0);
  vaa::preprocess_stage();
  optimization_ga();
  late_set_up();
  stage(28, flags_[28] != 0);
  cfd_set_up();
  init_powder_burn();
  init_thermal_switch();
  initializing_gpu();
  init_contact_penetration_relaxation();
  if (iglobal(w::sph_pressure_loads) != 0) {
    // The particles' external forces reach them every step.
    iglobal(w::gravity_set_up) = 1;
    int32_t entries = 0;
    pdomain::init_load_pressure_sph(entries, 1);
    grow("ip_sph_load_list", "i", entries);
    pdomain::init_load_pressure_sph(entries, 2);
  }
  calculate_face_temperature();
}

bool hexl_gradients_held() {
  return iglobal(w::hexl_count) <= 0 || !hexl_batches_fit() || iglobal(w::restart_part_count) > 0 ||
         iglobal(w::split_group_count) != 0 || iglobal(w::section_count) > 0 || iglobal(w::j_integral_records) > 0 ||
         iglobal(w::trim_count) != 0 || iglobal(w::trim_slab_count) > 0 || iglobal(w::powder_burn) != 0;
}

void fit_hexl_gradients(bool fresh) {
  const int64_t n = std::max(iglobal(w::hexl_count), 0);
  const int64_t want = hexl_gradients_held() ? 72 * n : 0;
  const int64_t have = db_segment(ip_hexl_fmat).count;
  if (want == have) return;
  grow("ip_hexl_fmat", "r", want - have);
  // Made after the reference pass: given what it leaves (a continued run's
  // first pass forms them before anything reads them).
  if (fresh && have == 0)
    hexl_reference_gradients(static_cast<int32_t>(n), db_segment(ip_hexl_node).data(),
                             db_segment(ip_node_ini_coord).data(), db_segment(ip_hexl_fmat).data());
}

void Driver::finish() {
  // The face table the result writers show: corners as copy-group masters
  // where nodes split. Without split nodes the face table itself is shown.
  if (iglobal(w::split_group_count) != 0) {
    grow("ip_face_1_ns", "i", 6LL * iglobal(w::face_count));
    node_spltting_define_iface(0);
  }
  // Linear hexahedra made without their points' derivatives for a run that
  // steps them batch by batch keep them after all where the set-up's end
  // finds the run will not (a feature of the model reads their points
  // between the passes) and they fit; else the force pass forms them.
  if (iglobal(w::hexl_count) > 0 && db_segment(ip_hexl_dxi_dx).count == 0 && !element_work_on_gpu() &&
      !hexl_batches_fit() && hexl_derivatives_fit(model_size_of_tables()))
    grow("ip_hexl_dxi_dx", "r", 72LL * iglobal(w::hexl_count));
  GrowBatch last;
  grow("ip_element_u2k", "i", -2LL * largest_element_);
  grow("ip_node_u2k", "i", -largest_node_);
  // The edges' owners serve the set-up's neighbour searches; in the run only
  // the shells' bending across edges and the contacts' neighbour searches
  // read them. Without those their room goes back before the run.
  const bool edge_owners_read = iglobal(w::shell_count) != 0 || records(kw::contact) > 0 ||
                                records(kw::particle_domain) > 0 || iglobal(w::contact_count) != 0 ||
                                iglobal(w::contact_tasks) != 0 || iglobal(w::pdomain_count) != 0;
  if (!edge_owners_read) grow("ip_edge_3", "i", -db_segment(ip_edge_3).count);
  last.apply();
  db_memory_check::db_shrink("i");
}

}  // namespace preprocess
