// Element pipeline: per family, the CPU routine set on the family's segments.
#include <cstring>
#include <tuple>
#include <vector>

#include "solver/step/compute.h"
#include "solver/step/part_pieces.h"

#include <algorithm>
#include "solver/step/compute_segments.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/bc/activate.h"
#include "solver/elements/element_shape.h"
#include "solver/elements/hex_higher.h"
#include "solver/elements/hexl.h"
#include "solver/elements/solid_kernels.h"
#include "solver/materials/mat_main.h"
#include "solver/particles/particle_e2s.h"
#include "solver/elements/prism.h"
#include "solver/elements/shellq.h"
#include "solver/elements/shellt.h"
#include "solver/elements/tet.h"
#include "solver/output/output_driver.h"
#include "solver/run/timer.h"
#include "gpu/include/gpu/gpu_entry.h"

namespace {

constexpr db_slot<'i'> f_node[10] = DB_FAMILY_SLOTS('i', node);
constexpr db_slot<'i'> f_fail[10] = DB_FAMILY_SLOTS('i', fail);
constexpr db_slot<'i'> f_pid[10] = DB_FAMILY_SLOTS('i', pid);
constexpr db_slot<'i'> f_inifmat_flg[10] = DB_FAMILY_SLOTS('i', inifmat_flg);
constexpr db_slot<'i'> f_invflg[10] = DB_FAMILY_SLOTS('i', invflg);
constexpr db_slot<'r'> f_dxi_dx[10] = DB_FAMILY_SLOTS('r', dxi_dx);
constexpr db_slot<'r'> f_dxi_dy[10] = DB_FAMILY_SLOTS('r', dxi_dy);
constexpr db_slot<'r'> f_volume[10] = DB_FAMILY_SLOTS('r', volume);
constexpr db_slot<'r'> f_inivol[10] = DB_FAMILY_SLOTS('r', inivol);
constexpr db_slot<'r'> f_fmat[10] = DB_FAMILY_SLOTS('r', fmat);
constexpr db_slot<'r'> f_ini_fmat[10] = DB_FAMILY_SLOTS('r', ini_fmat);
constexpr db_slot<'r'> f_rmat[10] = DB_FAMILY_SLOTS('r', rmat);
constexpr db_slot<'r'> f_umat[10] = DB_FAMILY_SLOTS('r', umat);
constexpr db_slot<'r'> f_uinv[10] = DB_FAMILY_SLOTS('r', uinv);
constexpr db_slot<'r'> f_strain[10] = DB_FAMILY_SLOTS('r', strain);
constexpr db_slot<'r'> f_deps[10] = DB_FAMILY_SLOTS('r', deps);
constexpr db_slot<'r'> f_stress[10] = DB_FAMILY_SLOTS('r', stress);
constexpr db_slot<'r'> f_esize[10] = DB_FAMILY_SLOTS('r', esize);
constexpr db_slot<'r'> f_history[10] = DB_FAMILY_SLOTS('r', history);
constexpr db_slot<'s'> f_eint[10] = DB_FAMILY_SLOTS('s', eint);
constexpr db_slot<'s'> f_gpu_dmg[10] = DB_FAMILY_SLOTS('s', gpu_dmg);
constexpr db_slot<'r'> f_eosdata[10] = DB_FAMILY_SLOTS('r', eosdata);

bool gpu_element_path = false;

// The point arrays of the solids the engine alone may keep (the host gives
// back its pages and holds the slots): the stretches and inverse stretches
// (kinds 4, 5), which it updates, where no host material reads them; the
// strain increments and deformation gradients (kinds 8, 2), which it forms
// again at every step, and the rotations (kind 1), in a run whose host work
// between launches reads no engine array; and, in such a run whose energies
// need neither, the stress and strain (kinds 6, 7). The last three are kept
// from the first force launch on (they are held there).
enum class KeepRule { stretches, quiet, points };
struct KeptKind {
  const db_slot<'r'>* slots;
  int32_t kind;
  int32_t per_point;
  KeepRule rule;
};
constexpr KeptKind kept_kinds[] = {{f_umat, 4, 6, KeepRule::stretches}, {f_uinv, 5, 6, KeepRule::stretches},
                                   {f_deps, 8, 6, KeepRule::quiet},     {f_fmat, 2, 9, KeepRule::quiet},
                                   {f_stress, 6, 6, KeepRule::points},  {f_strain, 7, 6, KeepRule::points},
                                   {f_rmat, 1, 9, KeepRule::quiet}};
// Kinds kept from the first force launch on.
constexpr bool kept_from_launch(int32_t kind) { return kind == 1 || kind == 6 || kind == 7; }
constexpr size_t kept_kind_count = sizeof kept_kinds / sizeof kept_kinds[0];

// Families whose start rows of a kept kind the host gave back before the
// engine's memory was taken (the engine makes or forms them itself).
bool left_at_setup[10][kept_kind_count] = {};

// Families whose strain increments the engine alone keeps: from the first
// collection after the start on (a frame at the start reads the host's,
// zero in a new run, the dump's in a continued one; the engine's may be
// those of a launch already).
bool increments_kept[10] = {};

// Families with CPU routines in this build.
constexpr int32_t cpu_families[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

// The segments a pass of one solid family reads, checked against its count.
struct Segments {
  int32_t* node;
  int32_t* fail;
  int32_t* pid;
  int32_t* inifmat_flg;
  int32_t* invflg;
  double* dxi_dx;
  double* dxi_dy;
  double* volume;
  double* inivol;
  double* fmat;
  double* ini_fmat;
  double* rmat;
  double* umat;
  double* uinv;
  double* strain;
  double* deps;
  double* stress;
};

// Families that keep twelve derivatives per point (not a 3x3 inverse).
bool twelve(int32_t f) { return f == 1 || f == 3 || f == 5 || f == 8 || f == 9; }

Segments segments(int32_t f) {
  const int64_t n = iglobal(f), q = element_nip(f) * n, d = twelve(f) ? 12 : 9;
  return {seg::need(f_node[f], element_sfun_nodes(f) * n),
          seg::need(f_fail[f], n),
          seg::need(f_pid[f], n),
          seg::need(f_inifmat_flg[f], n),
          seg::optional(f_invflg[f], n),
          // Linear hexahedra that hold none form theirs again in the force
          // pass (see hexl_derivatives_formed).
          f == 2 ? seg::optional(f_dxi_dx[f], d * q) : seg::need(f_dxi_dx[f], d * q),
          seg::need(f_dxi_dy[f], d * q),
          seg::need(f_volume[f], q),
          seg::need(f_inivol[f], q),
          f == 2 ? seg::optional(f_fmat[f], 9 * q) : seg::need(f_fmat[f], 9 * q),
          seg::optional(f_ini_fmat[f], 9 * q),
          seg::need(f_rmat[f], 9 * q),
          seg::need(f_umat[f], 6 * q),
          seg::need(f_uinv[f], 6 * q),
          seg::need(f_strain[f], 6 * q),
          seg::need(f_deps[f], 6 * q),
          seg::need(f_stress[f], 6 * q)};
}

// Jacobian pass of family f on the given coordinates; with reference set the
// set-up form: derivatives into dxi_dy, volumes in both volume places.
void jacobian_pass(int32_t f, const double* coord, bool reference) {
  const Segments h = segments(f);
  const seg::Materials m = seg::materials();
  double* dx = reference ? h.dxi_dy : h.dxi_dx;
  double* iv = reference ? h.volume : h.inivol;
  switch (f) {
  case 1:
    tetl_dxidx(h.node, coord, dx, h.dxi_dy, h.volume, h.fmat, h.inifmat_flg, h.ini_fmat, h.fail, h.pid, m.part_matid,
               m.mat_type);
    break;
  case 2:
    hexl_dxidx(h.node, coord, dx, h.dxi_dy, h.volume, iv, h.fmat, h.fail, h.inifmat_flg, h.ini_fmat, h.pid,
               m.part_matid, m.mat_type);
    break;
  case 3:
    tetq_dxidx(h.node, coord, dx, h.dxi_dy, h.volume, h.volume, h.fmat, h.inifmat_flg, h.ini_fmat, h.fail);
    break;
  case 4:
    hexq_dxidx(h.node, coord, dx, h.dxi_dy, h.volume, iv, h.fmat, h.fail, h.inifmat_flg, h.ini_fmat, h.pid,
               m.part_matid, m.mat_type);
    break;
  case 5:
    tetc_dxidx(h.node, coord, dx, h.dxi_dy, h.volume, h.fmat, h.inifmat_flg, h.ini_fmat, h.fail);
    break;
  case 6:
    hexc_dxidx(h.node, coord, dx, h.dxi_dy, h.volume, iv, h.fmat, h.fail, h.inifmat_flg, h.ini_fmat, h.pid,
               m.part_matid, m.mat_type, seg::optional(ip_hexc_esize, iglobal(w::hexc_count)),
               seg::optional(ip_hexc_size_sf, 4 * int64_t{iglobal(w::hexc_count)}));
    break;
  case 7:
    pril_dxidx(h.node, coord, dx, h.dxi_dy, h.volume, iv, h.fmat, h.fail, h.inifmat_flg, h.ini_fmat);
    break;
  case 8:
    priq_dxidx(h.node, coord, dx, h.dxi_dy, h.volume, h.fmat, h.fail, h.inifmat_flg, h.ini_fmat);
    break;
  case 9:
    pric_dxidx(h.node, coord, dx, h.dxi_dy, h.volume, h.fmat, h.fail, h.inifmat_flg, h.ini_fmat);
    break;
  default:
    break;
  }
}

}  // namespace

bool element_work_on_gpu() { return gpu_element_path && gpu_engine_exists(); }

void set_element_work_on_gpu(bool on) { gpu_element_path = on; }

namespace {

// Whole family arrays of one kind between the engine and the data store.
void gpu_get(int32_t f, int32_t kind, double* family) {
  int32_t type = f;
  gpu_get_memory_double_(type, kind, family);
}

// Arrays of the engine's launches that the host may leave on the devices
// until it reads them: the stress, strain and rotation after the force step
// (kinds 6, 7, 1), the state variables and point energies after the stress
// update (kinds 9, 13); and the arrays the engine alone keeps (kept_kinds).
// Typed access to a held segment fetches it.
void fetch_held(int heap, int32_t slot) {
  for (int32_t f = 1; f <= 9; ++f) {
    int32_t type = f, kind = 0;
    if (heap == 4) {
      if (slot != f_eint[f].first) continue;
      kind = 13;
      if (float* eint = db_segment(f_eint[f]).ptr) gpu_get_memory_float_(type, kind, eint);
      return;
    }
    if (slot == f_stress[f].first) kind = 6;
    else if (slot == f_strain[f].first) kind = 7;
    else if (slot == f_rmat[f].first) kind = 1;
    else if (slot == f_history[f].first) kind = 9;
    else if (slot == f_deps[f].first) kind = 8;
    else if (slot == f_umat[f].first) kind = 4;
    else if (slot == f_uinv[f].first) kind = 5;
    else if (slot == f_fmat[f].first) kind = 2;
    else continue;
    if (double* a = db_segment(db_slot<'r'>{slot, slot + 1}).ptr) gpu_get(f, kind, a);
    return;
  }
}

// Keywords of decks whose host work between a launch and the end of the
// step's force step (heat, the host part of the material step, deck
// functions, time-history resets, trimming, sensors, contact threads) reads
// no engine array: the mesh, parts, elastic and Johnson-Cook materials,
// initial velocities, the run time, units, the output intervals and the
// engine's own settings.
constexpr int32_t quiet_keywords[] = {1, 2, 3, 4, 5, 6, 7, 34, 53, 50, 9, 10, 21, 24, 30, 36, 82, 92, 142};

}  // namespace

bool quiet_keywords_only() {
  for (int32_t k = 1; k <= ip_pointer_keywords; ++k) {
    if (ip_pointer_count(k) <= 0) continue;
    if (std::find(std::begin(quiet_keywords), std::end(quiet_keywords), k) == std::end(quiet_keywords)) return false;
  }
  return true;
}

namespace {

struct HoldPolicy {
  uint64_t generation = ~uint64_t{0};
  bool hold = false;
  // The stress and strain too: no energy evaluation on the host reads them
  // (elastic points without a strain law take their own energies,
  // Johnson-Cook points the engine's energies of their stress); otherwise
  // they come back in the background of the force launch, as every text
  // series row reads them.
  bool points = false;
};
HoldPolicy hold_policy;

// Whether every material is Johnson-Cook or elastic without a strain law
// (the elastic law with one reads the strain of its points for its energy).
bool decide_points() {
  const int32_t materials = iglobal(w::material_count);
  const int32_t* type = seg::optional(ip_mat_type, materials);
  const double* parm = seg::optional(ip_mat_parm, 200 * int64_t{materials});
  if (type == nullptr || parm == nullptr) return false;
  for (int32_t m = 0; m < materials; ++m)
    if (type[m] != 2 && (type[m] != 1 || parm[200 * int64_t{m} + 8] != 0.0)) return false;
  return true;
}

// Whether the model's host work between a launch and the end of the step's
// force step reads no engine array (the materials, keywords and switches
// above), the engine updating every material.
bool quiet_run() {
  if (iglobal(w::gpu_materials) != 1) return false;
  if (iglobal(w::shellt_count) > 0 || iglobal(w::shellq_count) > 0) return false;
  if (iglobal(w::eos_in_use) != 0 || iglobal(w::pressure_smoothing) != 0 || iglobal(w::stiffness_damping) != 0)
    return false;
  if (!quiet_keywords_only()) return false;
  const int32_t materials = iglobal(w::material_count);
  const int32_t* type = seg::optional(ip_mat_type, materials);
  if (materials > 0 && type == nullptr) return false;
  for (int32_t m = 0; m < materials; ++m)
    if (type[m] != 1 && type[m] != 2) return false;
  return true;
}

bool decide_holding() { return element_work_on_gpu() && quiet_run(); }

// Whether this run leaves the step's arrays on the devices until read
// (decided once per store contents).
bool hold_on_engine() {
  if (hold_policy.generation != db_generation()) {
    hold_policy.generation = db_generation();
    hold_policy.hold = decide_holding();
    hold_policy.points = hold_policy.hold && decide_points();
    if (hold_policy.hold) db_held::set_fetcher(&fetch_held);
  }
  return hold_policy.hold;
}

}  // namespace

void fetch_element_data_held_on_gpu() {
  // The run is over: the point arrays the engine kept are read by nothing
  // more (their host pages stay given back and read zero).
  for (int32_t f = 1; f <= 9; ++f)
    for (const KeptKind& k : kept_kinds) db_held::forget(3, k.slots[f].first);
  db_held::take_all();
}

const double* held_element_array_in_place(int32_t f, int32_t slot) {
  if (f < 1 || f > 9 || iglobal(f) <= 0 || !element_work_on_gpu()) return nullptr;
  if (db_held::count.load(std::memory_order_relaxed) == 0) return nullptr;
  if (slot < 1 || slot > db_slot_count_r || db_held::mark_r[static_cast<size_t>(slot)] == 0) return nullptr;
  const int32_t kind = slot == f_stress[f].first    ? 6
                       : slot == f_strain[f].first  ? 7
                       : slot == f_rmat[f].first    ? 1
                       : slot == f_deps[f].first    ? 8
                       : slot == f_history[f].first ? 9
                                                    : 0;
  return kind != 0 ? gpu_memory_double_in_place(f, kind) : nullptr;
}

const double* engine_stress_energies(int32_t f) {
  if (f < 1 || f > 9 || iglobal(f) <= 0 || !element_work_on_gpu()) return nullptr;
  if (db_held::mark_r[static_cast<size_t>(f_stress[f].first)] == 0) return nullptr;
  static std::vector<double> energy[10];
  energy[f].resize(static_cast<size_t>(iglobal(f)));
  int32_t type = f, kind = 18;
  gpu_get_memory_double_(type, kind, energy[f].data());
  return energy[f].data();
}

void gpu_family_strains(int32_t f) {
  // The launch takes host segments as destinations or not at all.
  const db_held::Bypass bypass;
  const Segments h = segments(f);
  const int64_t n = iglobal(f);
  int32_t type = f;
  double* esize = seg::optional(f_esize[f], n);
  double* history = db_segment(f_history[f]).ptr;
  gpu_strains_rotations_run_(type, h.fail, seg::need(ip_node_coord, 3 * int64_t{iglobal(w::node_count)}), esize,
                             h.dxi_dx, h.volume, h.deps, history);
  if (iglobal(w::gpu_materials) != 1) {
    // The stress update runs on the CPU: it reads the total strain, the
    // rotation and the deformation gradient of the step.
    gpu_get(f, 7, h.strain);
    gpu_get(f, 1, h.rmat);
    gpu_get(f, 2, h.fmat);
  }
}

void gpu_family_stress(int32_t f) {
  const db_held::Bypass bypass;
  const Segments h = segments(f);
  int32_t type = f;
  double dt_old = rglobal(w::dt_old), dt = rglobal(w::dt), time = rglobal(w::time);
  // The equation-of-state pressures and energies of the family's points, in
  // two halves.
  int64_t points = int64_t{iglobal(f)} * element_nip(f);
  double* eos = iglobal(w::eos_in_use) != 0 ? seg::optional(f_eosdata[f], 2 * points) : nullptr;
  // The points' damage comes back where the host reads it (node splitting,
  // element outputs).
  float* damage_out = seg::optional(f_gpu_dmg[f], points);
  int32_t thermal = 0, damage = damage_out != nullptr ? iglobal(w::damage_arrays) : 0;
  gpu_stress_update_run_(type, h.fail, h.stress, h.rmat, seg::optional(seg::fam_stiffness[f], 6 * int64_t{iglobal(f)}),
                         db_segment(ip_mat_parm).ptr, db_segment(ip_eos_parm).ptr, eos, damage_out, thermal, damage,
                         dt_old, dt, time, points);
  // The host keeps the step's state variables and point energies for the
  // energy balance and the output; the result frames fetch the increments.
  if (hold_on_engine()) {
    db_held::hold(3, f_history[f].first);
    db_held::hold(4, f_eint[f].first);
    return;
  }
  if (double* history = db_segment(f_history[f]).ptr) gpu_get(f, 9, history);
  int32_t kind = 13;
  if (float* eint = db_segment(f_eint[f]).ptr) gpu_get_memory_float_(type, kind, eint);
}

namespace {

// Solid families in the engine's order of element modules.
constexpr int32_t gpu_family_order[] = {1, 2, 7, 3, 4, 8, 5, 6, 9};

// Whole family arrays of one kind from the store to the engine.
void gpu_set(int32_t f, int32_t kind, double* family) {
  int32_t type = f;
  gpu_set_memory_double_(type, kind, family);
}

}  // namespace

void collect_element_data_from_gpu(int32_t mode) {
  if (!element_work_on_gpu()) return;
  const bool stress_on_gpu = iglobal(w::gpu_materials) == 1;
  // Held arrays come when read.
  const bool hold = hold_on_engine();
  const db_held::Bypass bypass;
  for (int32_t f : gpu_family_order) {
    if (iglobal(f) <= 0) continue;
    const Segments h = segments(f);
    if (!hold) gpu_get(f, 1, h.rmat);
    // Arrays the engine alone keeps go out from the engine's array in the
    // dump and are fetched by any other reader.
    const auto kept = [f](const db_slot<'r'>* slots) { return db_held::kept(slots[f].first); };
    if (mode == 1) {
      if (!kept(f_fmat)) gpu_get(f, 2, h.fmat);
      if (!kept(f_umat)) gpu_get(f, 4, h.umat);
      if (!kept(f_uinv)) gpu_get(f, 5, h.uinv);
    }
    if (!stress_on_gpu) continue;
    // Increments the engine alone keeps from now on.
    if (hold && keep_increments_on_gpu(f)) continue;
    // Held, a frame's increments come when read (the frame reads them in
    // place on the engine).
    if (hold && mode == 0) {
      db_held::hold(3, f_deps[f].first);
      continue;
    }
    if (!kept(f_deps)) gpu_get(f, 8, h.deps);
    if (hold) continue;
    gpu_get(f, 6, h.stress);
    gpu_get(f, 7, h.strain);
    if (double* history = db_segment(f_history[f]).ptr) gpu_get(f, 9, history);
    int32_t type = f, kind = 13;
    if (float* eint = db_segment(f_eint[f]).ptr) gpu_get_memory_float_(type, kind, eint);
  }
}

void collect_fmat_from_gpu() {
  if (!element_work_on_gpu() || iglobal(w::gpu_materials) != 1) return;
  const db_held::Bypass bypass;
  // Gradients the engine alone keeps are fetched when read.
  for (int32_t f : gpu_family_order)
    if (iglobal(f) > 0 && !db_held::kept(f_fmat[f].first)) gpu_get(f, 2, segments(f).fmat);
}

void collect_series_data_from_gpu() {
  // Held arrays come when read.
  if (!element_work_on_gpu() || hold_on_engine()) return;
  // The copies land in the host segments (the stretches the engine keeps
  // stay where they are).
  const db_held::Bypass bypass;
  if (iglobal(w::gpu_materials) == 1) {
    for (int32_t f : cpu_families)
      if (iglobal(f) > 0) gpu_get(f, 6, segments(f).stress);
    for (int32_t f : cpu_families)
      if (double* history = iglobal(f) > 0 ? db_segment(f_history[f]).ptr : nullptr) gpu_get(f, 9, history);
  }
  for (int32_t f : cpu_families) {
    if (iglobal(f) <= 0) continue;
    const Segments h = segments(f);
    gpu_get(f, 1, h.rmat);
    gpu_get(f, 7, h.strain);
  }
}

void gpu_part_energies() {
  if (!element_work_on_gpu() || iglobal(w::gpu_materials) != 1) return;
  if (!(rglobal(w::time) > rglobal(w::start_time))) return;
  const int32_t parts = iglobal(w::part_count);
  double* rdata = seg::optional(ip_part_rdata, 1000 * int64_t{parts});
  if (rdata == nullptr) return;
  // Element energies of every family first, then the sums.
  static std::vector<float> energy[10];
  for (int32_t f : cpu_families) {
    if (iglobal(f) <= 0) continue;
    energy[f].assign(static_cast<size_t>(iglobal(f)), 0.0f);
    int32_t type = f, kind = 10;
    gpu_get_memory_float_(type, kind, energy[f].data());
  }
  for (int32_t p = 1; p <= parts; ++p) rdata[1000 * int64_t{p - 1} + 11] = 0.0;
  for (int32_t f : cpu_families) {
    const int32_t n = iglobal(f);
    if (n <= 0) continue;
    const int32_t* pid = seg::need(seg::fam_pid[f], n);
    const float* e_of = energy[f].data();
    part_pieces::sum(n, rdata, {12}, [&](part_pieces::Partials& partial, int64_t first, int64_t last) {
      for (int64_t e = first; e < last; ++e)
        if (pid[e] >= 1 && pid[e] <= parts) partial.of(pid[e])[12] += static_cast<double>(e_of[e]);
    });
  }
  // Shells: the point energies of each shell (15 of a triangle, 20 of a
  // quadrilateral), one by one onto the part's running value.
  for (const auto& [count, pid_slot, eint_slot, values] :
       {std::tuple{iglobal(w::shellt_count), ip_shellt_pid, ip_shellt_eint, 15},
        std::tuple{iglobal(w::shellq_count), ip_shellq_pid, ip_shellq_eint, 20}}) {
    if (count <= 0) continue;
    const int32_t* pid = seg::optional(pid_slot, count);
    const float* eint = seg::optional(eint_slot, int64_t{values} * count);
    if (pid == nullptr || eint == nullptr) continue;
    for (int32_t s = 0; s < count; ++s) {
      const int32_t p = pid[s];
      if (p < 1 || p > parts) continue;
      double& sum = rdata[1000 * int64_t{p - 1} + 11];
      for (int32_t k = 0; k < values; ++k) sum += static_cast<double>(eint[int64_t{values} * s + k]);
    }
  }
}

void upload_thermal_state_to_gpu() {
  if (!element_work_on_gpu() || iglobal(w::gpu_materials) != 1) return;
  // The host holds the state variables and point energies of the last stress
  // update; the heat step changed temperatures and energies in them. Only
  // the temperatures among the state variables go back.
  for (int32_t f : gpu_family_order) {
    if (iglobal(f) <= 0) continue;
    if (double* history = db_segment(f_history[f]).ptr) gpu_set(f, 14, history);
    int32_t type = f, kind = 13;
    if (float* eint = db_segment(f_eint[f]).ptr) gpu_set_memory_float_(type, kind, eint);
  }
}

void upload_state_variables_to_gpu(int32_t f) {
  if (!element_work_on_gpu() || iglobal(w::gpu_materials) != 1 || f < 1 || f > 9 || iglobal(f) <= 0) return;
  if (double* history = db_segment(f_history[f]).ptr) gpu_set(f, 9, history);
}

void upload_temperatures_to_gpu() {
  if (!element_work_on_gpu() || iglobal(w::gpu_materials) != 1) return;
  for (int32_t f : gpu_family_order)
    if (double* history = iglobal(f) > 0 ? db_segment(f_history[f]).ptr : nullptr) gpu_set(f, 14, history);
}

void upload_element_data_to_gpu() {
  if (!element_work_on_gpu()) return;
  // Rotations, strains, stretches, inverse stretches and point volumes, one
  // kind for every family before the next: a continued run hands over its
  // restored state. The volumes of eroded elements are formed no more and
  // come back to the host with every step's volumes: they keep their last.
  for (int32_t kind : {1, 7, 4, 5, 16})
    for (int32_t f = 1; f <= 9; ++f) {
      if (iglobal(f) <= 0) continue;
      // Unit stretches the engine made itself (the host holds none).
      if (start_rows_left_to_gpu(f, kind)) continue;
      const Segments h = segments(f);
      gpu_set(f, kind, kind == 1 ? h.rmat : kind == 7 ? h.strain : kind == 4 ? h.umat : kind == 5 ? h.uinv : h.volume);
    }
  if (iglobal(w::gpu_materials) != 1) return;
  // The point energies the engine adds the step's work to.
  for (int32_t f = 1; f <= 9; ++f) {
    float* eint = iglobal(f) > 0 ? db_segment(f_eint[f]).ptr : nullptr;
    int32_t type = f, kind = 13;
    if (eint != nullptr) gpu_set_memory_float_(type, kind, eint);
  }
}

namespace {
bool g_hexl_batches = false;
}

double* hexl_batch_derivatives() {
  static std::vector<double> dxi(72 * kHexlBatch);
  return dxi.data();
}

bool hexl_step_in_batches() { return g_hexl_batches; }

// The linear hexahedra take their step batch by batch on the CPU path when
// they are the model's only elements and particles, and no step between
// their Jacobian pass and their force pass reads or changes their points but
// the material update (no heat step, equation of state, pressure smoothing,
// stiffness damping, trimming, soft elements, gas grid or particles made
// of eroded solids), whose groups can take them so (hexl_groups_take_batches).
bool hexl_batches_fit() {
  if (element_work_on_gpu() || iglobal(2) <= 0 || iglobal(w::shell_count) > 0 || iglobal(w::particle_count) > 0)
    return false;
  for (int32_t f : cpu_families)
    if (f != 2 && iglobal(f) > 0) return false;
  if (iglobal(w::eos_in_use) != 0 || iglobal(w::pressure_smoothing) != 0 || iglobal(w::stiffness_damping) != 0 ||
      iglobal(w::thermal_analysis) != 0 || iglobal(w::trim_count) != 0 || element_activation_records() ||
      iglobal(w::gas_grid) != 0 || iglobal(w::erosion_to_particles) != 0 || pdomain::e2s_on())
    return false;
  return hexl_groups_take_batches();
}

namespace {

// The arrays of a batch step, fetched once at its start (no step between
// the batches allocates in the store).
struct BatchArrays {
  Segments h;
  seg::Materials m;
  const double* coord;
  double* force;
  int32_t* invflg;
};
BatchArrays g_batch{};

}  // namespace

void hexl_step_begin() {
  const int64_t n = iglobal(w::node_count);
  g_batch = {segments(2), seg::materials(), seg::need(ip_node_coord, 3 * n), seg::need(ip_node_force, 3 * n),
             seg::need(f_invflg[2], iglobal(2))};
  for (int64_t i = 0; i < 3 * n; ++i) g_batch.force[i] = 0.0;
}

void hexl_step_kinematics(int32_t e0, int32_t e1) {
  const Segments& h = g_batch.h;
  const seg::Materials& m = g_batch.m;
  hexl_batch_jacobians(e0, e1, h.node, g_batch.coord, hexl_batch_derivatives(), h.dxi_dy, h.volume, h.inivol, h.fmat,
                       h.fail, h.inifmat_flg, h.ini_fmat, h.pid, m.part_matid, m.mat_type);
  for (int32_t e = e0; e < e1; ++e) g_batch.invflg[e] = 0;
  for (int32_t e = e0; e < e1; ++e) {
    if (h.fail[e] == 1) continue;
    solid::polar_strain_eight_of(8 * int64_t{e}, hexl_batch_gradient(h.fmat, e0, e), h.rmat, h.umat, h.uinv, h.strain,
                                 h.deps, h.volume, h.inivol);
  }
}

void hexl_step_forces(int32_t e0, int32_t e1, const char* eroded) {
  const Segments& h = g_batch.h;
  const seg::Materials& m = g_batch.m;
  hexl_batch_forces(e0, e1, h.node, h.volume, h.stress, hexl_batch_derivatives(), h.rmat, h.fail, eroded, h.pid,
                    m.part_matid, m.mat_type, g_batch.force);
}

namespace {

// Host material models that read the points' stretches in the run.
constexpr int32_t stretch_reading_materials[] = {25, 30, 35, 44, 45, 67};

// Whether the engine alone may keep the stretches of the solids between
// dumps: it updates them and no host pass of the run reads them (the stress
// update is on the engine and no material of the model reads them on the
// host).
bool stretches_stay_on_gpu() {
  if (iglobal(w::gpu_materials) != 1) return false;
  const int32_t materials = iglobal(w::material_count);
  const int32_t* type = seg::optional(ip_mat_type, materials);
  if (materials > 0 && type == nullptr) return false;
  for (int32_t m = 0; m < materials; ++m)
    if (std::find(std::begin(stretch_reading_materials), std::end(stretch_reading_materials), type[m]) !=
        std::end(stretch_reading_materials))
      return false;
  return true;
}

// Which kinds the engine alone may keep, decided once per store contents:
// the stretches as above; the increments and gradients, which the engine
// forms again at every step, in a run whose host work between launches reads
// no engine array (quiet_run), where only the frames (in place on the
// engine), the dump (from the engine's array) and the restart deck file
// beside it (fetched) read them.
struct KeepPolicy {
  uint64_t generation = ~uint64_t{0};
  bool stretches = false;
  bool formed = false;
  bool points = false;
};
KeepPolicy keep_policy;

bool kind_stays_on_gpu(const KeptKind& k) {
  if (keep_policy.generation != db_generation()) {
    keep_policy.generation = db_generation();
    keep_policy.stretches = stretches_stay_on_gpu();
    keep_policy.formed = keep_policy.stretches && quiet_run();
    keep_policy.points = keep_policy.formed && decide_points();
  }
  switch (k.rule) {
    case KeepRule::stretches: return keep_policy.stretches;
    case KeepRule::quiet: return keep_policy.formed;
    default: return keep_policy.points;
  }
}

// The family's count of values of a kept kind, 0 without the segment.
int64_t kept_count(int32_t f, const KeptKind& k) {
  const db_held::Bypass bypass;
  const int64_t q = int64_t{iglobal(f)} * element_nip(f);
  return q > 0 && db_segment(k.slots[f]).count >= k.per_point * q ? k.per_point * q : 0;
}

// A dump's values of a kept slot: the engine's own array where the host may
// read it in place, else a copy into `temporary`.
const double* kept_values_of_engine(int32_t slot, int64_t& count, std::vector<double>& temporary) {
  for (int32_t f = 1; f <= 9; ++f)
    for (const KeptKind& k : kept_kinds) {
      if (slot != k.slots[f].first) continue;
      count = k.per_point * int64_t{iglobal(f)} * element_nip(f);
      if (const double* in_place = gpu_memory_double_in_place(f, k.kind)) return in_place;
      temporary.assign(static_cast<size_t>(count), 0.0);
      gpu_get(f, k.kind, temporary.data());
      return temporary.data();
    }
  return nullptr;
}

void give_back(int32_t f, const KeptKind& k) {
  const db_held::Bypass bypass;
  db_memory_check::give_back_pages(db_segment(k.slots[f]).ptr, sizeof(double) * static_cast<size_t>(kept_count(f, k)));
  gpu_host_copy_given_back(f, k.kind);
}

// Value c of a point's start row of a kind: unit stretches (the diagonal
// 1.0, the rest +0.0), the identity gradient, zero increments.
double start_value(const KeptKind& k, int32_t c) {
  if (k.kind == 8 || k.kind == 6 || k.kind == 7) return 0.0;
  if (k.kind == 2 || k.kind == 1) return c % 4 == 0 ? 1.0 : 0.0;
  return c < 3 ? 1.0 : 0.0;
}

// Whether every value of a family's array is its start value (bit for bit).
bool start_rows(const double* a, int64_t values, const KeptKind& k) {
  for (int64_t v = 0; v < values; ++v) {
    const double start = start_value(k, static_cast<int32_t>(v % k.per_point));
    if (std::memcmp(a + v, &start, sizeof start) != 0) return false;
  }
  return true;
}

// The start rows of a family the host left to the engine, on the host again.
void restore_start_rows(int32_t f, size_t i) {
  if (!left_at_setup[f][i]) return;
  left_at_setup[f][i] = false;
  const KeptKind& k = kept_kinds[i];
  const db_held::Bypass bypass;
  const int64_t values = kept_count(f, k);
  double* a = db_segment(k.slots[f]).ptr;
  for (int64_t v = 0; v < values; ++v) a[v] = start_value(k, static_cast<int32_t>(v % k.per_point));
}

}  // namespace

bool point_arrays_left_to_gpu(int32_t f) {
  if (f < 1 || f > 9) return false;
  increments_kept[f] = false;
  const db_held::Bypass bypass;
  bool left[kept_kind_count] = {};
  for (size_t i = 0; i < kept_kind_count; ++i) {
    const KeptKind& k = kept_kinds[i];
    left_at_setup[f][i] = false;
    const int64_t values = kept_count(f, k);
    // The engine takes the start rotations from the host.
    left[i] = k.kind != 1 && kind_stays_on_gpu(k) && values > 0 && start_rows(db_segment(k.slots[f]).ptr, values, k);
  }
  // The engine makes both stretches itself or takes both.
  left[0] = left[1] = left[0] && left[1];
  for (size_t i = 0; i < kept_kind_count; ++i) {
    if (!left[i]) continue;
    give_back(f, kept_kinds[i]);
    left_at_setup[f][i] = true;
  }
  return left[0];
}

bool start_rows_left_to_gpu(int32_t f, int32_t kind) {
  if (f < 1 || f > 9) return false;
  for (size_t i = 0; i < kept_kind_count; ++i)
    if (kept_kinds[i].kind == kind) return left_at_setup[f][i];
  return false;
}

bool keep_increments_on_gpu(int32_t f) {
  constexpr size_t i = 2;
  const KeptKind& k = kept_kinds[i];
  static_assert(kept_kinds[i].kind == 8, "the increments' entry");
  if (!element_work_on_gpu() || !kind_stays_on_gpu(k) || !gpu_element_arrays_returned(f) || kept_count(f, k) == 0)
    return false;
  increments_kept[f] = true;
  const int32_t slot = k.slots[f].first;
  if (!db_held::kept(slot)) {
    give_back(f, k);
    db_held::keep(slot);
    db_held::set_fetcher(&fetch_held);
    db_held::set_source(&kept_values_of_engine);
  }
  return true;
}

void keep_or_hold_on_gpu(int32_t f, int32_t slot) {
  for (const KeptKind& k : kept_kinds) {
    if (k.slots[f].first != slot) continue;
    if (db_held::kept(slot)) return;
    if (!kind_stays_on_gpu(k) || !gpu_element_arrays_returned(f) || kept_count(f, k) == 0) break;
    give_back(f, k);
    db_held::keep(slot);
    db_held::set_fetcher(&fetch_held);
    db_held::set_source(&kept_values_of_engine);
    return;
  }
  db_held::hold(3, slot);
}

void keep_point_arrays_on_gpu() {
  const bool engine = element_work_on_gpu();
  // Slots kept already stay where they are (no fetch).
  const db_held::Bypass bypass;
  bool any = false;
  for (int32_t f = 1; f <= 9; ++f) {
    if (iglobal(f) <= 0) continue;
    // A family some of whose arrays the engine does not hand back (a block
    // of rigid elements only), or a run whose element work stays on the
    // host, keeps them on the host.
    const bool returned = engine && gpu_element_arrays_returned(f);
    for (size_t i = 0; i < kept_kind_count; ++i) {
      const KeptKind& k = kept_kinds[i];
      if (kept_count(f, k) == 0) continue;
      if (!returned || !kind_stays_on_gpu(k)) {
        restore_start_rows(f, i);
        continue;
      }
      if ((k.kind == 8 && !increments_kept[f]) || kept_from_launch(k.kind)) continue;
      any = true;
      const int32_t slot = k.slots[f].first;
      // A slot a reader fetched since comes back into the host's pages.
      if (db_held::kept(slot)) continue;
      give_back(f, k);
      db_held::keep(slot);
    }
  }
  if (!any) return;
  db_held::set_fetcher(&fetch_held);
  db_held::set_source(&kept_values_of_engine);
}

void compute_dxi_dx() {
  timer_start_(2);
  if (element_work_on_gpu()) {
    // A frame likely due after this step reads the rotations the strain
    // launches form: they store them rather than leave them to be formed
    // again then (a guess either way changes no result, only the work).
    const double dt = 1.05 * rglobal(w::dt);
    int32_t read = rglobal(w::time) == rglobal(w::start_time) ||
                           korvane::output_frame_due(rglobal(w::since_frame) + dt, rglobal(w::frame_interval),
                                            rglobal(w::time) + dt, rglobal(w::end_time),
                                            iglobal(w::springback_running), iglobal(w::output_request),
                                            iglobal(w::last_pass))
                       ? 1
                       : 0;
    gpu_rotation_read_next_(read);
    g_hexl_batches = false;
    // The step's coordinates reach the devices at the start of the pass.
    for (int32_t f : cpu_families)
      if (iglobal(f) > 0) gpu_family_strains(f);
  } else {
    const double* coord = nullptr;
    g_hexl_batches = hexl_batches_fit();
    for (int32_t f : cpu_families) {
      if (iglobal(f) <= 0 || (f == 2 && g_hexl_batches)) continue;
      if (coord == nullptr) coord = seg::need(ip_node_coord, 3 * int64_t{iglobal(w::node_count)});
      jacobian_pass(f, coord, false);
    }
  }
  compute_dxi_dx_shell();
}

void compute_reference_jacobians() {
  for (int32_t f : cpu_families) {
    if (iglobal(f) <= 0) continue;
    jacobian_pass(f, seg::need(ip_node_ini_coord, 3 * int64_t{iglobal(w::node_count)}), true);
    const Segments h = segments(f);
    std::memcpy(h.inivol, h.volume, sizeof(double) * static_cast<size_t>(element_nip(f)) * iglobal(f));
  }
}

void compute_dxi_dx_shell() {
  if (iglobal(w::shellt_count) > 0) shellt_velgrad(shellt_arrays(), rglobal(w::dt));
  if (iglobal(w::shellq_count) > 0) shellq_velgrad(shellq_arrays(), rglobal(w::dt));
}

void compute_strain() {
  const seg::Materials m = seg::materials();
  const bool gpu = element_work_on_gpu();
  for (int32_t f : cpu_families) {
    if (iglobal(f) <= 0 || gpu || (f == 2 && g_hexl_batches)) continue;
    const Segments h = segments(f);
    switch (f) {
    case 1:
      tetl_compute_strain(h.fmat, h.rmat, h.umat, h.uinv, h.strain, h.deps, h.fail, h.pid, m.part_matid, m.mat_type);
      break;
    case 2:
      hexl_compute_strain(h.fmat, h.rmat, h.umat, h.uinv, h.strain, h.deps, h.volume, h.inivol,
                          seg::need(f_invflg[f], iglobal(f)), h.fail, h.pid, m.part_matid, m.mat_type);
      break;
    case 3:
      tetq_compute_strain(h.fmat, h.rmat, h.umat, h.uinv, h.strain, h.deps, h.volume, h.inivol,
                          seg::need(f_invflg[f], iglobal(f)), h.fail);
      break;
    case 4:
      hexq_compute_strain(h.fmat, h.rmat, h.umat, h.fail, h.strain, h.deps, seg::need(f_invflg[f], iglobal(f)), h.pid,
                          m.part_matid, m.mat_type, h.uinv);
      break;
    case 5:
      tetc_compute_strain(h.fmat, h.rmat, h.umat, h.uinv, h.strain, h.deps, seg::need(f_invflg[f], iglobal(f)),
                          h.fail);
      break;
    case 6:
      hexc_compute_strain(h.fmat, h.rmat, h.umat, h.uinv, h.strain, h.deps, seg::need(f_invflg[f], iglobal(f)),
                          h.fail, h.pid, m.part_matid, m.mat_type);
      break;
    case 7:
      pril_compute_strain(h.fmat, h.rmat, h.umat, h.uinv, h.strain, h.deps, h.volume, h.inivol,
                          seg::need(f_invflg[f], iglobal(f)), h.fail);
      break;
    case 8:
      priq_compute_strain(h.fmat, h.rmat, h.umat, h.uinv, h.strain, h.deps, seg::need(f_invflg[f], iglobal(f)),
                          h.fail);
      break;
    case 9:
      pric_compute_strain(h.fmat, h.rmat, h.umat, h.uinv, h.strain, h.deps, seg::need(f_invflg[f], iglobal(f)),
                          h.fail);
      break;
    default:
      break;
    }
  }
  compute_strain_shell();
  timer_stop_(2);
}

void compute_strain_shell() {
  if (iglobal(w::shellt_count) > 0) {
    const ShellArrays t = shellt_arrays();
    shellt_membrane_strain(t, rglobal(w::dt));
    shellt_bending_strain(t);
  }
  if (iglobal(w::shellq_count) > 0) {
    const ShellArrays q = shellq_arrays();
    shellq_membrane_strain(q, rglobal(w::dt));
    shellq_bending_strain(q, rglobal(w::dt));
  }
}

void compute_internal_forces() {
  const bool cpu = !element_work_on_gpu();
  if (cpu && iglobal(w::stiffness_damping) == 1) damping_stiff(1);
  timer_start_(4);
  const int64_t n = iglobal(w::node_count);
  double* force = seg::need(ip_node_force, 3 * n);
  const bool batches = cpu && g_hexl_batches;
  if (!batches)
    for (int64_t i = 0; i < 3 * n; ++i) force[i] = 0.0;
  const seg::Materials m = seg::materials();
  for (int32_t f : cpu_families) {
    if (iglobal(f) <= 0 || !cpu || (f == 2 && batches)) continue;
    const Segments h = segments(f);
    switch (f) {
    case 1:
      tetl_internal_forces(h.node, h.volume, h.stress, h.dxi_dx, h.rmat, h.fail, h.pid, m.part_matid, m.mat_type,
                           force);
      break;
    case 2:
      hexl_internal_forces(h.node, seg::need(ip_node_coord, 3 * n), h.volume, h.stress, h.dxi_dx, h.rmat, h.fail,
                           h.pid, m.part_matid, m.mat_type, force);
      break;
    case 3:
      tetq_internal_forces(h.node, h.volume, h.stress, h.dxi_dx, h.rmat, h.fail, force);
      break;
    case 4:
      hexq_internal_forces(h.node, h.volume, h.stress, h.dxi_dx, h.rmat, h.fail, h.pid, m.part_matid, m.mat_type,
                           force);
      break;
    case 5:
      tetc_internal_forces(h.node, h.volume, h.stress, h.dxi_dx, h.rmat, h.fail, force);
      break;
    case 6:
      hexc_internal_forces(h.node, h.volume, h.stress, h.dxi_dx, h.rmat, h.fail, h.pid, m.part_matid, m.mat_type,
                           force);
      break;
    case 7: pril_internal_forces(h.node, h.volume, h.stress, h.dxi_dx, h.rmat, h.fail, force); break;
    case 8: priq_internal_forces(h.node, h.volume, h.stress, h.dxi_dx, h.rmat, h.fail, force); break;
    case 9: pric_internal_forces(h.node, h.volume, h.stress, h.dxi_dx, h.rmat, h.fail, force); break;
    default:
      break;
    }
  }
  if (!cpu) {
    // Element forces of every device gathered into the node forces; the
    // engine also reports the stiffness damping work of the step.
    gpu_set_init_force_();
    double time = rglobal(w::time), dt = rglobal(w::dt), start = rglobal(w::start_time);
    const bool hold = hold_on_engine(), points = hold && hold_policy.points;
    for (int32_t f : cpu_families) {
      if (iglobal(f) <= 0) continue;
      const db_held::Bypass bypass;
      const Segments h = segments(f);
      int32_t type = f;
      // Held arrays get no copies in the background of the launch.
      gpu_internal_forces_run_(type, points ? nullptr : h.stress, points ? nullptr : h.strain,
                               db_held::kept(f_fmat[f].first) ? nullptr : h.fmat, hold ? nullptr : h.rmat,
                               db_segment(f_history[f]).ptr, time, dt, start);
    }
    double damping = 0.0;
    gpu_get_total_force_(force, damping);
    gpu_internal_forces_sync_(force);
    if (iglobal(w::stiffness_damping) == 1 && time != start) rglobal(w::damping_energy) += damping;
    // The host arrays follow the devices for output, energies and restart:
    // fetched now, or when first read.
    for (int32_t f : cpu_families) {
      if (iglobal(f) <= 0) continue;
      const db_held::Bypass bypass;
      const Segments h = segments(f);
      if (hold) keep_or_hold_on_gpu(f, f_rmat[f].first);
      if (points) {
        keep_or_hold_on_gpu(f, f_strain[f].first);
        keep_or_hold_on_gpu(f, f_stress[f].first);
        continue;
      }
      gpu_get(f, 7, h.strain);
      gpu_get(f, 6, h.stress);
      if (!hold) gpu_get(f, 1, h.rmat);
    }
  }
  timer_stop_(4);
  if (iglobal(w::stiffness_damping) == 1) {
    if (cpu) damping_stiff(2);
    damping_stiff_2();
  }
}

void compute_internal_forces_shell() {
  if (iglobal(w::shellt_count) <= 0 && iglobal(w::shellq_count) <= 0) return;
  if (auto em = db_segment(ip_edge_mbend); em.ptr != nullptr)
    for (int64_t i = 0; i + 2 < em.count; i += 3) em.ptr[i] = em.ptr[i + 1] = 0.0;
  double* force = seg::need(ip_node_force, 3 * int64_t{iglobal(w::node_count)});
  const ShellArrays t = shellt_arrays();
  const ShellArrays q = shellq_arrays();
  damping_stiff_shells(1);
  // Every edge moment is fed before any shell applies the shared ones.
  if (t.count > 0) shellt_bending_moments(t);
  if (q.count > 0) shellq_bending_moments(q);
  if (t.count > 0) {
    shellt_membrane_forces(t, force);
    shellt_bending_forces(t, force);
  }
  if (q.count > 0) {
    shellq_membrane_forces(q, force);
    shellq_bending_forces(q, force);
    shellq_warping_forces(q, force);
  }
  damping_stiff_shells(2);
}

void add_strain_increment(int32_t family, double* strain, const double* deps) {
  if (!is_solid_family(family)) return;
  const int64_t n = 6 * int64_t{iglobal(family)} * iglobal(259 + family);
  for (int64_t i = 0; i < n; ++i) strain[i] += deps[i];
}

void compute_fmat(int32_t element, int32_t family, int32_t ip, double* f, int32_t with_initial) {
  if (family < 1 || family > 9 || element < 1 || element > iglobal(family) || ip < 1 || ip > element_nip(family))
    return;
  const Segments h = segments(family);
  const double* coord = seg::need(ip_node_coord, 3 * int64_t{iglobal(w::node_count)});
  switch (family) {
  case 1: tetl_compute_fmat(coord, h.dxi_dy, element, f); break;
  case 2:
    hexl_compute_fmat(element, ip, coord, h.inivol, h.dxi_dy, h.inifmat_flg, h.ini_fmat, with_initial, f);
    break;
  case 3: tetq_compute_fmat(coord, h.dxi_dy, element, ip, f); break;
  case 4: hexq_compute_fmat(element, ip, coord, h.dxi_dy, h.inifmat_flg, h.ini_fmat, with_initial, f); break;
  case 5: tetc_compute_fmat(coord, h.dxi_dy, element, ip, f); break;
  case 6: hexc_compute_fmat(element, ip, coord, h.dxi_dy, h.inifmat_flg, h.ini_fmat, with_initial, f); break;
  case 7:
  case 8:
  case 9: prism_compute_fmat(family, element, ip, coord, h.dxi_dy, h.inifmat_flg, h.ini_fmat, with_initial, f); break;
  default: break;
  }
}
