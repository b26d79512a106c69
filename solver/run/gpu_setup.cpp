/*
 * Sets up the GPU side of a run in two stages. create_gpu_engine starts the engine from the global
 * words and installs its callbacks; create_gpu_modules then adds a module for each feature that
 * the model uses and the switches request, and returns early when no engine was created. The
 * modules receive raw pointers into store segments plus counts from the global words, so the store
 * owns those arrays. Shape tables are the exception: they are built here once and kept in static
 * storage. Element work is marked as running on the GPU only at the very end, when the model has
 * solids, their GPU switch is on and the engine exists.
 */
#include "solver/elements/element_reference.h"
#include "solver/vaa/vaa.h"
#include "solver/run/gpu_setup.h"
#include "solver/particles/particle_domain.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gpu/include/gpu/gpu_element_entry.h"
#include "gpu/include/gpu/gpu_entry.h"
#include "gpu/include/gpu/module_params.h"
#include "solver/contact/contact.h"
#include "solver/elements/hexl.h"
#include "solver/elements/prism.h"
#include "solver/elements/solid_kernels.h"
#include "solver/materials/mat_main.h"
#include "solver/step/compute.h"
#include "solver/step/compute_segments.h"
#include "solver/step/sms_variants.h"
#include "solver/materials/mat_history_info.h"
#include "solver/output/output_driver.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fixed_text.h"
#include "solver/run/main.h"
#include "solver/run/version.h"
#include "solver/store/database.h"
#include "solver/store/global_words.h"
#include "solver/store/globals.h"

namespace {

// Words 30 to 37 are tested here, while create_gpu_engine takes its device count from words 30 to
// 35. With only word 36 or 37 set, the engine is therefore created with a count of 0.
bool any_gpu_switch() {
  for (int word = 30; word <= 37; ++word)
    if (iglobal(word) > 0) return true;
  return false;
}

// Cuts trailing blanks only, so leading and inner blanks stay: " a b  " becomes " a b". An empty
// or all-blank input gives an empty string. The result is an own copy and does not depend on the
// lifetime of the source buffer.
std::string trimmed(std::string_view s) {
  const auto end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

// Segments of one solid family handed to the element-processing module.
struct FamilySegments {
  // Family number from 1 to 9. The same number is the index of the global word that holds the
  // family's element count, so iglobal(type) tells how many such elements exist.
  int type;
  int nodes;
  int points;
  int32_t* node;
  // Borrowed pointers into the store. create_element_processing sets some of them to null in its
  // own copy to tell the engine to make those start values itself.
  double *dxi_dy, *ini_fmat, *uinv, *inivol, *umat, *stress, *strain, *size_sf, *esize, *stiffness, *history;
  float *damp_data, *damp_stress;
  int32_t* pid;
  int64_t* lochis;
};

// Pastes the family name into the segment names, so each family needs the full set of ip_
// segments. The values are positional: their order must equal the field order of FamilySegments,
// and since many fields are double*, two swapped entries would still compile.
#define KV_FAMILY(fam, type, nodes, points)                                                                         \
  FamilySegments {                                                                                                 \
    type, nodes, points, db_segment(ip_##fam##_node).data(), db_segment(ip_##fam##_dxi_dy).data(),                 \
        db_segment(ip_##fam##_ini_fmat).data(), db_segment(ip_##fam##_uinv).data(),                                \
        db_segment(ip_##fam##_inivol).data(), db_segment(ip_##fam##_umat).data(),                                  \
        db_segment(ip_##fam##_stress).data(), db_segment(ip_##fam##_strain).data(),                                \
        db_segment(ip_##fam##_size_sf).data(), db_segment(ip_##fam##_esize).data(),                                \
        db_segment(ip_##fam##_stiffness).data(), db_segment(ip_##fam##_history).data(),                            \
        db_segment(ip_##fam##_damp_data).data(), db_segment(ip_##fam##_damp_stress).data(),                        \
        db_segment(ip_##fam##_pid).data(), db_segment(ip_##fam##_lochis).data()                                    \
  }

// Families in creation order (linear, quadratic, cubic; tetrahedra,
// hexahedra, prisms). Fetched when used: segment starts move with growth.
FamilySegments family(int k) {
  // k is the creation position, not the family number: k = 2 gives type 7 and k = 8 gives type 9.
  // The numbers after the name are type, nodes per element and integration points.
  switch (k) {
    case 0: return KV_FAMILY(tetl, 1, 4, 1);
    case 1: return KV_FAMILY(hexl, 2, 8, 8);
    case 2: return KV_FAMILY(pril, 7, 6, 6);
    case 3: return KV_FAMILY(tetq, 3, 10, 4);
    case 4: return KV_FAMILY(hexq, 4, 27, 27);
    case 5: return KV_FAMILY(priq, 8, 18, 9);
    case 6: return KV_FAMILY(tetc, 5, 20, 10);
    case 7: return KV_FAMILY(hexc, 6, 64, 64);
    default: return KV_FAMILY(pric, 9, 40, 28);
  }
}
#undef KV_FAMILY

// Shape-function derivatives at the integration points (node-major:
// entry (n * points + p) * 3 + c), point weights and natural coordinates of a
// family, kept for the run.
struct ShapeTables {
  // Rows are three wide for hexahedra. Families with four natural coordinates store four
  // derivatives per node and point, and the width of an xi row is chosen separately, so the two
  // widths can differ.
  std::vector<double> dn, weights, xi;
};

// Tables of a higher-order hexahedral family from its CPU table.
template <int F, int N>
ShapeTables tables_of() {
  ShapeTables t;
  // N serves as both node and point count, which holds for the 27 and 64 node hexahedra.
  const auto& cpu = solid::table_of<F, N, N, 3>();
  t.dn.resize(N * N * 3);
  // The CPU table runs point first, the engine's node first, so the loops transpose it. With N =
  // 27, node 1, point 2, component 0 lands at (1 * 27 + 2) * 3 = 87.
  for (int n = 0; n < N; ++n)
    for (int p = 0; p < N; ++p)
      for (int c = 0; c < 3; ++c) t.dn[(n * N + p) * 3 + c] = cpu.dn[p][n][c];
  t.weights.assign(cpu.w, cpu.w + N);
  // ip_parametric_position is called with point numbers from 1, unlike the zero-based table
  // indices above.
  for (int p = 1; p <= N; ++p) {
    const double* at = ip_parametric_position(F, p);
    t.xi.insert(t.xi.end(), at, at + 3);
  }
  return t;
}

// Tables of a family with four natural coordinates (tetrahedra by their
// volume coordinates, quadratic and cubic prisms by three area coordinates
// and zeta): the point weights are those of its CPU volumes, `weight` for
// every point when given (linear and quadratic tetrahedra), else the table's.
template <int F, int N, int P>
ShapeTables volume_tables(double weight) {
  ShapeTables t;
  const auto& cpu = solid::table_of<F, N, P, 4>();
  // Four components per node and point. For 10 nodes and 4 points this gives 160 entries, and node
  // 2, point 1, component 3 lands at (2 * 4 + 1) * 4 + 3 = 39.
  t.dn.resize(N * P * 4);
  for (int n = 0; n < N; ++n)
    for (int p = 0; p < P; ++p)
      for (int c = 0; c < 4; ++c) t.dn[(n * P + p) * 4 + c] = cpu.dn[p][n][c];
  // A weight of 0.0 means "not given", so a real weight of zero cannot be passed this way.
  for (int p = 0; p < P; ++p) t.weights.push_back(weight != 0.0 ? weight : cpu.w[p]);
  // Tetrahedra (types 1, 3, 5) keep three numbers per point although dn has four components;
  // prisms keep four. The 4-point tetrahedron thus gets 12 values and the 9-point prism 36.
  const int row = F >= 7 ? 4 : 3;
  for (int p = 1; p <= P; ++p) {
    const double* at = ip_parametric_position(F, p);
    t.xi.insert(t.xi.end(), at, at + row);
  }
  return t;
}

// The first call builds the tables of all nine families, whichever type is asked for. They are
// function-local statics that are not resized afterwards, so the data() pointers handed to the
// engine stay valid until the program ends. Any type outside 1 to 8 gets the table of type 9.
const ShapeTables& shape_tables(int type) {
  static ShapeTables hexl = [] {
    ShapeTables t;
    const double* cpu = hexl_dn();  // (p * 8 + n) * 3 + c
    t.dn.resize(8 * 8 * 3);
    for (int n = 0; n < 8; ++n)
      for (int p = 0; p < 8; ++p)
        for (int c = 0; c < 3; ++c) t.dn[(n * 8 + p) * 3 + c] = cpu[(p * 8 + n) * 3 + c];
    // The eight points of the 2 x 2 x 2 Gauss rule weigh 1 each; their sum of 8 is the volume of
    // the reference cube from -1 to 1.
    t.weights.assign(8, 1.0);
    // Signs of the points, lower face first and then the upper face, each going round in the same
    // sense. Scaled by hexl_gauss they become the point coordinates, so their order has to agree
    // with the point index p of the derivatives above.
    static constexpr int corner[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                         {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    for (const auto& c : corner)
      for (int d = 0; d < 3; ++d) t.xi.push_back(hexl_gauss * c[d]);
    return t;
  }();
  static ShapeTables hexq = tables_of<4, 27>(), hexc = tables_of<6, 64>();
  // Linear prisms: the derivatives of their Jacobian pass, point volume
  // det J / 48, four point coordinates.
  static ShapeTables pril = [] {
    ShapeTables t;
    t.dn.resize(6 * 6 * 3);
    for (int p = 0; p < 6; ++p)
      for (int n = 0; n < 6; ++n)
        for (int c = 0; c < 3; ++c) t.dn[(n * 6 + p) * 3 + c] = pril_dn(p)[n * 3 + c];
    t.weights.assign(6, 1.0 / 48.0);
    for (int p = 1; p <= 6; ++p) {
      const double* at = ip_parametric_position(7, p);
      t.xi.insert(t.xi.end(), at, at + 4);
    }
    return t;
  }();
  // The fixed weights add up to the unit tetrahedron's volume: one point of 1/6, or four points of
  // 1/24. The other families pass 0.0 and take the weights of the CPU table.
  static ShapeTables tetl = volume_tables<1, 4, 1>(1.0 / 6.0), tetq = volume_tables<3, 10, 4>(1.0 / 24.0),
                     tetc = volume_tables<5, 20, 10>(0.0), priq = volume_tables<8, 18, 9>(0.0),
                     pric = volume_tables<9, 40, 28>(0.0);
  switch (type) {
    case 1: return tetl;
    case 2: return hexl;
    case 3: return tetq;
    case 4: return hexq;
    case 5: return tetc;
    case 6: return hexc;
    case 7: return pril;
    case 8: return priq;
    default: return pric;
  }
}

// Creates one module for each solid family that has elements. The segment pointers are fetched
// inside the loop, just before use, and family() returns a copy, so the nulls set below change
// only what this call hands over and leave the store untouched.
void create_element_processing() {
  for (int k = 0; k < 9; ++k) {
    FamilySegments f = family(k);
    int32_t elements = iglobal(f.type);
    if (elements <= 0) continue;
    // A model that gives no element an initial deformation holds no initial
    // gradients: the engine takes the identity.
    if (!initial_deformation_held(f.type)) f.ini_fmat = nullptr;
    // Start rows the engine makes or forms itself (unit stretches, identity
    // gradients, zero increments).
    if (point_arrays_left_to_gpu(f.type)) f.umat = f.uinv = nullptr;
    // The second argument selects the array: 6 for stress, 7 for strain. The two are decided
    // independently, so one can be null while the other is supplied.
    if (start_rows_left_to_gpu(f.type, 6)) f.stress = nullptr;
    if (start_rows_left_to_gpu(f.type, 7)) f.strain = nullptr;
    const ShapeTables& shape = shape_tables(f.type);
    int32_t type = f.type;
    // Takes the low 32 bits of a wide global word, whose index is the type plus 2: word 3 for type
    // 1, word 11 for type 9. A stored 4294967301 is passed as 5.
    int32_t low = static_cast<int32_t>(long_global(f.type + 2) & 0xffffffff);
    int32_t on_gpu = iglobal(w::gpu_materials), nodes_per = f.nodes, points = f.points, nodes = iglobal(w::node_count);
    int32_t g19 = iglobal(w::curve_records), materials = iglobal(w::material_count), offset = 0, g507 = iglobal(w::stiffness_damping), split = iglobal(w::split_group_count);
    // The const_casts only fit the parameter types of the entry; the shape tables are shared
    // statics and have to keep their values. The three damage-level arguments are addresses of
    // entries 101, 301 and 401, not their values.
    gpu_element_processing_create_(
        type, f.node, f.dxi_dy, f.ini_fmat, f.uinv, f.inivol, const_cast<double*>(shape.dn.data()),
        const_cast<double*>(shape.xi.data()), const_cast<double*>(shape.weights.data()), f.umat, f.stress, f.strain,
        f.size_sf, f.esize, f.stiffness, f.history, f.damp_data, f.damp_stress, db_segment(ip_lc_idat).data(),
        db_segment(ip_lc_rdat).data(), db_segment(ip_lc_val).data(), f.pid,
        global_blocks::number_of_state_variables.data(), &location_of_damage_level(101),
        &location_of_damage_level(301), &location_of_damage_level(401), global_blocks::location_of_temperature.data(),
        global_blocks::location_of_plastic_strain_level.data(), db_segment(ip_part_matid).data(),
        db_segment(ip_mat_type).data(), db_segment(ip_part_rdata).data(), db_segment(ip_part_eosid).data(), f.lochis,
        elements, low, on_gpu, nodes_per, points, nodes, g19, materials, offset, g507, split);
  }
}

}  // namespace

// Does nothing when no GPU switch is set, so a pure CPU run creates no engine.
void create_gpu_engine() {
  if (!any_gpu_switch()) return;
  // One byte more than the 30 passed on, and all zero, so the text is terminated even if the call
  // fills all 30 characters.
  char version[31] = {};
  get_engine_version(version, 30);
  // The substr cuts at the first zero byte and trimmed then drops blank padding, so both
  // zero-ended and blank-filled text give the bare version.
  const std::string engine = trimmed(std::string_view(version, 30).substr(0, std::string_view(version).size()));
  const std::string folder = trimmed(korvane::file_names().output_folder.view());
  const std::string library =
      trimmed(std::string_view(core_run.user_material.data(), core_run.user_material.size()));
  int32_t nodes = iglobal(w::node_count);
  int32_t devices = 0;
  // Takes the largest of the words, not their sum: 2, 0, 1, 0, 0, 2 gives 2.
  for (int word = 30; word <= 35; ++word) devices = std::max(devices, iglobal(word));
  int32_t requested = iglobal(w::gpu_device), priority = iglobal(w::gpu_priority), debug = iglobal(w::archive_option), model = iglobal(w::model_version);
  int32_t benchmark = iglobal(w::benchmark_run), run_log = iglobal(w::run_report);
  // The hooks are installed before gpu_create_, so a stop or model error raised during creation
  // already finds its handler. The lambdas capture nothing, which lets them convert to plain
  // function pointers.
  gpu_set_stop_hook([](int status) { korvane::stop_code(status); });
  gpu_set_model_error_hook([](int message, int value) { korvane::error1(0, 0, 0, 0, message, 1, value, 0, 0); });
  gpu_set_contact_node_hook([](int node) { contact_node_out_of_range(node); });
  gpu_set_force_reset_hook(&reset_external_force_vector);
  // The device lists, the memory cap and the last-pass word go in by address, so the engine is
  // given the live global words and not copies like the other numbers.
  gpu_create_(nodes, engine.c_str(), folder.c_str(), library.c_str(), devices, requested, priority, &iglobal(w::gpu_device_lists),
              &iglobal(w::gpu_memory_cap1), debug, model, benchmark, run_log, &iglobal(w::last_pass));
}

namespace {

// Whether the model asks the GPU engine for work it has no module for:
// contact, gas grid, a selective-mass-scaling solver that was not
// placed, solid families without device kernels.
bool gpu_work_missing() {
  // Summed in 64 bits, so nine 32-bit counts cannot overflow.
  int64_t solids = 0;
  for (int f = 1; f <= 9; ++f) solids += iglobal(f);
  // Only families with elements in the model count, so an unsupported type that is absent does not
  // stop the run.
  if (iglobal(w::gpu_elements) > 0 && solids > 0) {
    for (int f = 1; f <= 9; ++f)
      if (iglobal(f) > 0 && !gpu_element_type_built(f)) return true;
  }
  // Looks at the state left by create_conjugate_gradient, so this function gives a meaningful
  // answer only after the modules have been created.
  if (iglobal(w::gpu_time_integration) > 0 && iglobal(w::sms_mode) == 1 && !gpu_conjugate_ready()) return true;
  return false;
}

}  // namespace

namespace {

// Contact polygons and contact: the records are filled from the store; the
// modules read face nodes and types through the contact's own rule.
void create_contact_polygons() {
  gpu_set_contact_face_hook(&contact_gpu_face);
  // Marks the nodes that take part in contact, and only when the flag segment has room for every
  // node. Indices through the segment's call operator start at 1, and the loop ends at the shorter
  // of the stated node count and the list itself.
  if (auto flags = db_segment(ip_csup_gpu_nactive); flags.count >= iglobal(w::node_count)) {
    const auto list = db_segment(ip_csup_node);
    for (int32_t k = 1; k <= iglobal(w::contact_nodes) && k <= list.count; ++k) flags(list(k)) = 1;
  }
  int32_t g255 = iglobal(255), nodes = iglobal(w::node_count), faces = iglobal(w::face_count);
  int32_t polygons = iglobal(w::contact_triangles), g557 = iglobal(w::contact_exterior_triangles);
  int32_t g524 = iglobal(w::contact_slots);
  gpu_polygon_create_(g255, nodes, faces, polygons, g557, db_segment(ip_csup_ptr_pene).data(), g524,
                      db_segment(ip_csup_conn).data(), db_segment(ip_csup_edge).data(),
                      db_segment(ip_csup_gpu_part).data(), db_segment(ip_csup_face).data(),
                      db_segment(ip_face_1).data(), db_segment(ip_part_matid).data(), db_segment(ip_mat_type).data(),
                      db_segment(ip_csup_parloc).data(), db_segment(ip_csup_tthick).data());
}

// Takes the same leading arguments as the polygon module but is created only for GPU contact with
// at least one contact defined, whereas the polygons are also set up when only particles run on
// the GPU.
void create_contact() {
  int32_t g255 = iglobal(255), nodes = iglobal(w::node_count), faces = iglobal(w::face_count);
  int32_t polygons = iglobal(w::contact_triangles), g557 = iglobal(w::contact_exterior_triangles);
  int32_t g524 = iglobal(w::contact_slots);
  gpu_contact_create_(g255, nodes, faces, polygons, g557, db_segment(ip_csup_ptr_pene).data(), g524,
                      db_segment(ip_csup_conn).data(), db_segment(ip_csup_edge).data(),
                      db_segment(ip_csup_gpu_part).data(), db_segment(ip_csup_face).data(),
                      db_segment(ip_face_1).data(), db_segment(ip_csup_parloc).data(), db_segment(ip_csup_xi).data(),
                      db_segment(ip_csup_pthick).data(), db_segment(ip_csup_p2e).data());
}

void create_conjugate_gradient() {
  // Three unknowns per node: 1000 nodes give 3000.
  int32_t entries = iglobal(w::sms_entries), dofs = 3 * iglobal(w::node_count);
  gpu_conjugate_create_(db_segment(ip_sms_val).data(), db_segment(ip_sms_row).data(), db_segment(ip_sms_col).data(),
                        entries, dofs);
}

void create_time_integration() {
  int32_t nodes = iglobal(w::node_count), ties = iglobal(w::tie_count), levels = iglobal(w::constraint_levels);
  int32_t petrify = iglobal(w::petrify_count), rebars = iglobal(w::rebar_truss_count);
  int32_t damping = iglobal(w::damping_count), dampers = iglobal(w::connector_damper_count);
  // Widened to 64 bits so that lengths such as 2 * n + 2 are not computed in 32 bits.
  const int64_t n = nodes;
  // The table holds levels + 1 start positions counted from 1, so the last one minus 1 is the
  // total. With two levels and starts 1, 4, 9 there are 8 tied nodes. A missing table or zero
  // levels gives 0.
  const int32_t* ptr_node = seg::optional(ip_jcon_ptr_node, int64_t{levels} + 1);
  int32_t tied = (ptr_node != nullptr && levels >= 1) ? ptr_node[levels] - 1 : 0;
  int32_t contacts = iglobal(w::contact_count), groups = iglobal(w::split_group_count), sms = iglobal(w::sms_mode);
  int32_t extra = iglobal(w::vector_mass), rebar_contact = iglobal(w::rebar_contact);
  int32_t p1 = iglobal(w::symmetry_plane_x), p2 = iglobal(w::symmetry_plane_x + 1), p3 = iglobal(w::symmetry_plane_x + 2);
  double cap = rglobal(w::velocity_cap_node);
  // Tables with the lengths their offsets give; a table shorter than that is
  // not handed over.
  // The level lists and the link table move every node: as on the CPU path a
  // model with levels must hold them.
  if (levels >= 1) {
    seg::need(ip_jcon_ptr_free, int64_t{levels} + 1);
    seg::need(ip_jcon_free, n);
    seg::need(ip_icon1, n + 1);
  }
  // Offset tables counted from 1, read before the tables they describe. For three nodes with icon1
  // = 1, 3, 3, 6 there are 5 links, and node 2 has none. jcon1 uses two positions per node, so its
  // total stands at index 2 * n.
  int32_t* icon1 = seg::optional(ip_icon1, n + 1);
  int32_t* jcon1 = seg::optional(ip_jcon1, 2 * n + 2);
  int32_t* split_ptr = groups > 0 ? seg::optional(ip_split_ptr, int64_t{groups} + 1) : nullptr;
  const int64_t links = icon1 ? icon1[n] - 1 : 0, tie_entries = jcon1 ? jcon1[2 * n] - 1 : 0;
  const int64_t split_entries = split_ptr ? split_ptr[groups] - 1 : 0;
  int32_t* icon2 = seg::optional(ip_icon2, links);
  double* rcon2 = seg::optional(ip_rcon2, links);
  // Offsets without their entries would point at nothing, so icon1 is withdrawn when either
  // companion is missing.
  if (icon1 != nullptr && (icon2 == nullptr || rcon2 == nullptr)) icon1 = nullptr;
  int32_t* jcon2 = seg::optional(ip_jcon2, tie_entries);
  // Three values per tie entry, against one in jcon2.
  double* scon2 = seg::optional(ip_scon2, 3 * tie_entries);
  // The same rule for the ties, except that a jcon1 that counts zero entries is kept, as its
  // companions then have nothing to hold.
  if (jcon1 != nullptr && tie_entries > 0 && (jcon2 == nullptr || scon2 == nullptr)) jcon1 = nullptr;
  // Twelve integers per split entry, so 5 entries need a list of 60.
  int32_t* split_list = split_ptr ? seg::optional(ip_split_list, 12 * split_entries) : nullptr;
  // The group count and both pointers are cleared together, so the module does not get a positive
  // count with a null table. This also covers a model without groups, where split_ptr is already
  // null.
  if (split_list == nullptr) groups = 0, split_ptr = nullptr;
  gpu_time_integration_create_(
      split_ptr, split_list, seg::optional(ip_jcon_free, n), seg::optional(ip_jcon_node, n),
      seg::optional(ip_node_rigid, n), icon1, icon2, rcon2, jcon1, jcon2, scon2,
      seg::optional(ip_symm_plane_node, n), seg::optional(ip_symm_plane_dir, 9),
      seg::optional(ip_symm_plane_coord, 9), nodes, ties, levels, petrify, rebars, damping, dampers, tied,
      contacts, groups, sms, extra, rebar_contact, p1, p2, p3, cap);
}

// The gas grid from the set-up's segments.
void create_cfd() {
  // Value-initialised, so any field not assigned below is zero or null.
  CfdInitParam r{};
  r.cfd_rdata = db_segment(ip_cfd_rdata).data();
  r.cfd_idata = db_segment(ip_cfd_idata).data();
  r.cfd_block = db_segment(ip_cfd_block).data();
  r.cfd_densg = db_segment(ip_cfd_densg).data();
  r.cfd_pres = db_segment(ip_cfd_pres).data();
  r.cfd_enrg = db_segment(ip_cfd_enrg).data();
  r.cfd_prop = db_segment(ip_cfd_prop).data();
  r.cfd_ohm = db_segment(ip_cfd_ohm).data();
  r.cfd_eoff = db_segment(ip_cfd_eoff).data();
  r.cfd_tdet = db_segment(ip_cfd_tdet).data();
  r.cfd_eta = db_segment(ip_cfd_eta).data();
  r.cfd_velo = db_segment(ip_cfd_velo).data();
  r.cfd_dbuf = db_segment(ip_cfd_dbuf).data();
  r.cfd_ebuf = db_segment(ip_cfd_ebuf).data();
  r.cfd_imperm = db_segment(ip_cfd_imperm).data();
  // A required length of 1 turns an absent or empty segment into a null pointer; these three
  // belong to options that a gas-grid model may lack.
  r.cfd_pint_type = seg::optional(ip_cfd_pint_type, 1);
  r.pdomain_leak = seg::optional(ip_pdomain_leak, 1);
  r.pdomain_coord = seg::optional(ip_pdomain_coord, 1);
  r.zero = 0;
  r.global145 = iglobal(w::pdomain_count);
  // The record is a local that ends with this function, while the arrays it points to belong to
  // the store.
  gpu_cfd_create_(&r);
}

}  // namespace

// Element work is switched off first, so each early return leaves the elements on the CPU. A
// model-check run or a run without an engine goes no further than that.
void create_gpu_modules() {
  set_element_work_on_gpu(false);
  if (iglobal(w::model_check) != 0 || !gpu_engine_created()) return;
  const bool particles = iglobal(w::gpu_particles) > 0, contact = iglobal(w::gpu_contact) > 0;
  const bool nodal = iglobal(w::gpu_time_integration) > 0;
  // Modules in creation order; those of features without a GPU path in this
  // build stop the run with the "not available" message when the model asks
  // for them.
  if (iglobal(w::contact_triangles) > 0 && (particles || contact)) create_contact_polygons();
  if (particles && iglobal(w::pdomain_present) == 1) pdomain::init_particles_gpu();
  int64_t solids = 0;
  for (int f = 1; f <= 9; ++f) solids += iglobal(f);
  const bool elements = iglobal(w::gpu_elements) > 0 && solids > 0;
  // Without GPU elements the gpu_materials word is cleared, so later readers of that word do not
  // take the materials to be on the GPU.
  if (elements)
    create_element_processing();  // modules of the families with device kernels
  else
    iglobal(w::gpu_materials) = 0;
  if (contact && iglobal(w::contact_count) > 0) create_contact();
  // Created ahead of the gpu_work_missing test below, which stops a run with sms_mode 1 and GPU
  // time integration if this solver is not ready.
  if (iglobal(w::sms_mode) == 1 && nodal) create_conjugate_gradient();
  // Skipped for an empty model, when selective-mass-scaling variants are present, or when the
  // freq_cut_count word is not zero, even if the switch is on.
  if (nodal && iglobal(w::node_count) > 0 && !sms_variants_present() && iglobal(w::freq_cut_count) == 0) create_time_integration();
  if (iglobal(w::vaa_count) == 1 && iglobal(w::gpu_group6) > 0) vaa::create_gpu_module();
  if (iglobal(w::gas_grid) == 1 && iglobal(w::gpu_gas_grid) == 1) create_cfd();
  gpu_allocate_set_memory_();
  // A GPU model needing a module this build has not stops before the first
  // step rather than run on the CPU.
  if (gpu_work_missing()) korvane::error0(0, 0, 0, 0, 480, 1);
  // Element work is still off from the start of the function here, so returning now leaves it on
  // the CPU.
  if (!elements || !gpu_engine_exists()) {
    keep_point_arrays_on_gpu();  // the start rows back on the host
    return;
  }
  set_element_work_on_gpu(true);
  // Only the value 1 installs the GPU stress update; any other value clears the callback, while
  // the rest of the element work stays on the GPU.
  set_gpu_stress_update(iglobal(w::gpu_materials) == 1 ? &gpu_family_stress : nullptr);
  upload_element_data_to_gpu();
  keep_point_arrays_on_gpu();
}
