#include "solver/run/gpu_setup.h"

#include <algorithm>
#include <string>

#include "gpu/include/gpu/gpu_entry.h"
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

bool any_gpu_switch() {
  for (int word = 30; word <= 37; ++word)
    if (iglobal(word) > 0) return true;
  return false;
}

std::string trimmed(std::string_view s) {
  const auto end = s.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

// Segments of one solid family handed to the element-processing module.
struct FamilySegments {
  int type;
  int nodes;
  int points;
  int32_t* node;
  double *dxi_dy, *ini_fmat, *uinv, *inivol, *umat, *stress, *strain, *size_sf, *esize, *stiffness, *history;
  float *damp_data, *damp_stress;
  int32_t* pid;
  int64_t* lochis;
};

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

void create_element_processing() {
  for (int k = 0; k < 9; ++k) {
    FamilySegments f = family(k);
    int32_t elements = iglobal(f.type);
    if (elements <= 0) continue;
    int32_t type = f.type;
    int32_t low = static_cast<int32_t>(long_global(f.type + 2) & 0xffffffff);
    int32_t on_gpu = iglobal(w::gpu_materials), nodes_per = f.nodes, points = f.points, nodes = iglobal(w::node_count);
    int32_t g19 = iglobal(w::curve_records), materials = iglobal(w::material_count), offset = 0, g507 = iglobal(w::stiffness_damping), split = iglobal(w::split_group_count);
    gpu_element_processing_create_(
        type, f.node, f.dxi_dy, f.ini_fmat, f.uinv, f.inivol, nullptr, nullptr, nullptr, f.umat, f.stress, f.strain,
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

void create_gpu_engine() {
  if (!any_gpu_switch()) return;
  char version[31] = {};
  get_engine_version(version, 30);
  const std::string engine = trimmed(std::string_view(version, 30).substr(0, std::string_view(version).size()));
  const std::string folder = trimmed(korvane::file_names().output_folder.view());
  const std::string library =
      trimmed(std::string_view(core_run.user_material.data(), core_run.user_material.size()));
  int32_t nodes = iglobal(w::node_count);
  int32_t devices = 0;
  for (int word = 30; word <= 35; ++word) devices = std::max(devices, iglobal(word));
  int32_t requested = iglobal(w::gpu_device), priority = iglobal(w::gpu_priority), debug = iglobal(w::archive_option), model = iglobal(w::model_version);
  int32_t benchmark = iglobal(w::benchmark_run), run_log = iglobal(w::run_report);
  gpu_set_result_output_hook(&output_zel);
  gpu_set_stop_hook([](int status) { korvane::stop_code(status); });
  gpu_create_(nodes, engine.c_str(), folder.c_str(), library.c_str(), devices, requested, priority, &iglobal(w::gpu_device_lists),
              &iglobal(w::gpu_memory_cap1), debug, model, benchmark, run_log, &iglobal(w::last_pass));
}

void create_gpu_modules() {
  if (iglobal(w::model_check) != 0 || !gpu_engine_created()) return;
  // Polygons, particles, contact, selective mass scaling, time integration,
  // vulnerable area and gas grid have no GPU module in this build; element
  // processing goes through the module life cycle.
  if (iglobal(w::gpu_elements) > 0)
    create_element_processing();
  else
    iglobal(w::gpu_materials) = 0;
  gpu_allocate_set_memory_();
  // The GPU work itself (element kernels, nodal update, contact, ...) is not
  // in this build: stop before the first step rather than run a GPU model on
  // the CPU.
  korvane::error0(0, 0, 0, 0, 480, 1);
}
