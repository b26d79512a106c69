#include "solver/prep/preprocess.h"
#include "solver/meshing/forming.h"
#include "solver/util/coordinate_system.h"
#include "solver/restart/restart.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "solver/store/database.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/store/globals.h"
#include "solver/materials/mat_history_info.h"
#include "solver/prep/preprocess_keywords.h"
#include "solver/prep/preprocess_stages.h"
#include "solver/contact/contact.h"
#include "solver/run/gpu_setup.h"
#include "solver/report/screen.h"
#include "solver/geometry/set_definitions.h"
#include "solver/util/util_korvane.h"
#include "solver/particles/particle_domain.h"

namespace preprocess {

namespace {

// Printed names by slot; slots 29 and 33 stay blank.
constexpr std::string_view kStageNames[kStageSlots + 1] = {
    "",
    "Element connectivity",
    "Faces and edges",
    "Element properties - pass 1",
    "Initial velocities",
    "Contact",
    "Boundary conditions",
    "External loads - pass 1",
    "Generate welds",
    "Initializing GPU",
    "Selective mass scaling",
    "Frequency cut-off",
    "Particle domain",
    "Particle domain - fill",
    "Particle domain - set locations",
    "Particle domain - set velocities",
    "Particle domain - cleanup",
    "External loads - pass 2",
    "Connector SPR",
    "Connector dampers",
    "Added mass",
    "Rebars",
    "Glue line",
    "Glue surfaces",
    "Spotwelds",
    "Cross section output",
    "Regularization",
    "Vulnerable area assessment",
    "Computational fluid dynamics",
    "",
    "Element properties - pass 2",
    "Initializing HAZ",
    "Element properties - pass 3",
    "",
    "Path projection",
    "SPH particle distribution",
    "Component distribution",
};

constexpr int kRunOrder[kStageRuns + 1] = {0,  1,  2,  3,  30, 31, 32, 4,  5,  6,  7,  8,  10, 11, 35, 36, 12, 13,
                                           14, 15, 16, 17, 18, 19, 20, 21, 34, 22, 23, 24, 25, 26, 27, 28, 9};

template <class T>
int64_t width_of(const db_view<T>& v, int32_t kw) {
  const int32_t n = ip_pointer_count(kw);
  return n > 0 ? v.filled / n : 0;
}

RunControl g_run_control;

}  // namespace

std::string_view stage_name(int slot) {
  return slot >= 1 && slot <= kStageSlots ? kStageNames[slot] : std::string_view{};
}

int stage_slot(int run) { return run >= 1 && run <= kStageRuns ? kRunOrder[run] : 0; }

int32_t progress_step(const std::array<int32_t, kStageSlots + 1>& flags) {
  int32_t n = 1;  // the caller's "Finished" line
  for (int s = 1; s <= kStageSlots; ++s) n += flags[static_cast<size_t>(s)] != 0 ? 1 : 0;
  if (flags[9] != 0) ++n;  // "Allocating GPU memory"
  const float share = 100.0f / static_cast<float>(n);
  return static_cast<int32_t>(std::lround(share));
}

int32_t records(int32_t kw) { return kw >= 1 && kw <= ip_pointer_keywords ? ip_pointer_count(kw) : 0; }

namespace {

// Value k of record r in the keyword's segment of one heap; T{} when absent.
template <class V>
auto record_value(const V& v, int32_t kw, int32_t k, int32_t r) -> std::remove_reference_t<decltype(v(1))> {
  using T = std::remove_reference_t<decltype(v(1))>;
  if (records(kw) < r || r < 1 || k < 1) return T{};
  const int64_t w = width_of(v, kw);
  if (k > w) return T{};
  const int64_t p = w * (r - 1) + k;
  return p <= v.filled && p <= v.count ? v(p) : T{};
}

}  // namespace

int32_t record_int(int32_t kw, int32_t k, int32_t r) { return record_value(db_segment(ip_ikey, kw), kw, k, r); }

double record_real(int32_t kw, int32_t k, int32_t r) { return record_value(db_segment(ip_rkey, kw), kw, k, r); }

int32_t record_fcn(int32_t kw, int32_t k, int32_t r) {
  return static_cast<int32_t>(std::lround(record_value(db_segment(ip_rfcn, kw), kw, k, r)));
}

std::string record_text(int32_t kw, int32_t first, int32_t n, int32_t r) {
  std::string out(static_cast<size_t>(n > 0 ? n : 0), ' ');
  if (records(kw) < r || r < 1 || first < 1) return out;
  const auto v = db_segment(ip_ckey, kw);
  const int64_t w = width_of(v, kw);
  for (int32_t i = 0; i < n; ++i) {
    const int64_t k = first + i;
    if (k > w) break;
    const int64_t p = w * (r - 1) + k;
    if (p > v.filled || p > v.count) break;
    out[static_cast<size_t>(i)] = v(p);
  }
  return out;
}

RunControl& run_control() { return g_run_control; }

}  // namespace preprocess

void process_input_data(int32_t& work, int32_t& gpu_device) {
  using namespace preprocess;
  preprocess::run_control() = RunControl{};
  Driver d;
  run_control_start(gpu_device);
  d.set_stage_flags();
  run_control_settings();
  d.model_tables();
  time_settings();
  output_settings();
  d.materials_parts_nodes();
  d.run_stages(work);
  d.finish();
  make_restart_list();
  // The linear hexahedra's deformation gradients where the run reads them
  // (the restart deck's parts are known now).
  fit_hexl_gradients(true);
  // No result or dump file of the run may overwrite a deck it read.
  if (const std::vector<std::string> decks = korvane::input_decks_named_as_results(); !decks.empty())
    korvane::error_list(387, decks);
  // An error reported by any set-up that did not stop the run ends it here,
  // before the time loop.
  if (iglobal(w::error_state) != 0 && iglobal(w::model_check) == 0) korvane::stop_code(2);
}

void process_input_data_dump(int32_t& gpu_device) {
  using namespace preprocess;
  set_history_info();
  // Time and output settings of the continuation decks.
  continued_time_and_output();
  reopen_coordinate_system_file();
  // Scratch and part set lists the dump does not hold.
  const int64_t parts = iglobal(w::part_count);
  const int64_t scratch = db_segment(ip_scratch_1).count;
  if (parts > scratch) db_expand_long("ip_scratch_1", 0, parts - scratch, "i");
  const int32_t sets = records(kw::set_part);
  iglobal(w::part_set_count) = sets;
  if (sets > 0) {
    auto room = [](const char* name, const char* heap, int64_t have, int64_t want) {
      if (want > have) db_expand_long(name, 0, want - have, heap);
    };
    room("ip_part_set_title", "c", db_segment(ip_part_set_title).count, 80LL * sets);
    room("ip_part_set_id", "i", db_segment(ip_part_set_id).count, sets);
    room("ip_part_set_ptr", "i", db_segment(ip_part_set_ptr).count, sets + 1LL);
    for (auto& p : db_segment(ip_part_set_ptr)) p = 0;
    int total = 0;
    init_part_set(total, 1);
    room("ip_part_set_list", "i", db_segment(ip_part_set_list).count, total);
    init_part_set(total, 2);
  }
  make_restart_list();
  set_gpu_flags(0, gpu_device);
  // A dump of a run that held no deformation gradients of its linear
  // hexahedra, continued by a run that reads them.
  fit_hexl_gradients(false);
  create_gpu_engine();
  // Springback: the stage set up again, a running one continued.
  init_springback(true);
  pdomain::particle_sph_jet_continued();
}
