// Nodal acceleration and the central-difference velocity and position update.
#include <atomic>
#include <cmath>

#include "solver/rebar/rebar.h"
#include "solver/step/compute.h"
#include "solver/connectors/damper.h"
#include "solver/connectors/spr.h"
#include "solver/bc/bc_periodic.h"
#include "solver/loads/loads.h"
#include "solver/step/compute_segments.h"
#include "solver/step/sms.h"
#include "solver/step/sms_variants.h"
#include "solver/step/frequency_cutoff.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_ip.h"
#include "solver/store/globals.h"
#include "solver/materials/mat_main.h"
#include "solver/report/screen.h"
#include "solver/elements/shell_edge.h"
#include "solver/topology/node_splitting.h"
#include "solver/run/timer.h"
#include "gpu/include/gpu/gpu_entry.h"
#include "solver/util/host_pieces.h"

namespace {

// Row = constraint code of a node, column = direction: 1 lets the direction move, 0 holds it. Code
// 4, for example, is {0, 0, 1}, so only z stays free, and code 7 holds all three.
constexpr double xbc[8][3] = {{1, 1, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
// Stress points looped over for an element, indexed by its family number. A family added to the
// solids needs its entry here, since the lookup in infinite_force_check has no range test.
constexpr int32_t nip[10] = {0, 1, 8, 4, 27, 10, 64, 6, 9, 28};

// A code outside 0 to 7 falls back to row 0, so such a node is treated as unconstrained instead of
// reading past the table.
inline const double* mask(int32_t code) { return xbc[(code >= 0 && code <= 7) ? code : 0]; }

inline bool finite3(const double* f) { return std::isfinite(f[0]) && std::isfinite(f[1]) && std::isfinite(f[2]); }

// n counts nodes, so 3 * n reals are added. A null array stands for a force kind that is absent
// and leaves the sum as it is.
void add_forces(double* force, const double* extra, int64_t n) {
  if (extra == nullptr) return;
  for (int64_t i = 0; i < 3 * n; ++i) force[i] += extra[i];
}

// The flag lives in the global store, so the text appears once however many nodes or steps reach
// the cap, on either update path.
void velocity_cap_message() {
  if (iglobal(w::velocity_cap_message) != 0) return;
  screen_and_report("");
  screen_and_report(" Nodal velocity cap triggered");
  screen_and_report("");
  iglobal(w::velocity_cap_message) = 1;
}

// The constraint and tie lists of the levels; all nullptr without levels.
struct Levels {
  // Offsets and node numbers are 1-based. Level L owns entries ptr[L - 1] up to but not including
  // ptr[L], and entry e is read at list[e - 1]. With ptr_free = {1, 4, 6}, level 2 owns entries 4
  // and 5, found at free_list[3] and free_list[4].
  const int32_t* ptr_free = nullptr;
  const int32_t* free_list = nullptr;
  const int32_t* ptr_node = nullptr;
  const int32_t* node_list = nullptr;
  // Link rows, also 1-based: the masters of node k are the icon2 entries icon1[k - 1] to icon1[k]
  // - 1, with their weights at the same places in rcon2.
  const int32_t* icon1 = nullptr;
  const int32_t* icon2 = nullptr;
  const double* rcon2 = nullptr;
  // Face-tie rows, with two words of jcon1 per node. scon2 holds three reals per entry: word 0
  // weighs forces, velocities and displacements, word 2 weighs the mass handed to the master.
  const int32_t* jcon1 = nullptr;
  const int32_t* jcon2 = nullptr;
  const double* scon2 = nullptr;
  // State of the tie of a node: negative means released, and the node then uses its link row; 0 or
  // more means still tied, and a positive value also numbers its record in ip_merge_rfail. Not
  // const, because time_integration_2 writes releases into it.
  int32_t* merge_n2f = nullptr;
  int32_t count = 0;
};

// With no levels the pointers stay null and count may be 0 or less. Callers therefore reach the
// lists only through loops bounded by count, or after testing it.
Levels levels(int64_t n) {
  Levels l;
  l.count = iglobal(w::constraint_levels);
  if (l.count < 1) return l;
  l.ptr_free = seg::need(ip_jcon_ptr_free, l.count + 1);
  l.ptr_node = seg::need(ip_jcon_ptr_node, l.count + 1);
  l.free_list = db_segment(ip_jcon_free).ptr;
  l.node_list = db_segment(ip_jcon_node).ptr;
  l.icon1 = seg::need(ip_icon1, n + 1);
  l.icon2 = db_segment(ip_icon2).ptr;
  l.rcon2 = db_segment(ip_rcon2).ptr;
  l.jcon1 = seg::optional(ip_jcon1, 2 * n + 2);
  l.jcon2 = db_segment(ip_jcon2).ptr;
  l.scon2 = db_segment(ip_scon2).ptr;
  l.merge_n2f = seg::need(ip_merge_n2f, n);
  return l;
}

// Face entries s (0-based) of node k (from 1) in the face-tie lists.
inline void face_entries(const Levels& l, int32_t k, int32_t& first, int32_t& last) {
  // Without a face-tie list the range stays empty, so loops over it do nothing. Otherwise the
  // 1-based offsets become a half-open 0-based range: node 3 reads jcon1[4] and jcon1[6] and
  // subtracts 1 from both.
  first = last = 0;
  if (l.jcon1 == nullptr) return;
  first = l.jcon1[2 * (k - 1)] - 1;
  last = l.jcon1[2 * k] - 1;
}

}  // namespace

// Keeps a NaN or infinity from spreading through the level transfers into other nodes. Clearing
// the force needs no connectivity; without ccon1 or ccon2 only the search for the elements that
// caused it is left out.
void infinite_force_check(double* force, const int32_t* ccon1, const int32_t* ccon2) {
  const int64_t n = iglobal(w::node_count);
  for (int64_t i = 0; i < n; ++i) {
    double* f = force + 3 * i;
    if (finite3(f)) continue;
    // All three components go, even if one alone is bad, so no partial force is left to push the
    // node in an arbitrary direction.
    f[0] = f[1] = f[2] = 0.0;
    if (ccon1 == nullptr || ccon2 == nullptr) continue;
    // ccon1 holds 1-based offsets and ccon2 holds pairs of element number and family, hence the
    // factor 2. Elements that have already failed are skipped, so they are not eroded a second
    // time through another of their nodes.
    for (int32_t j = ccon1[i]; j < ccon1[i + 1]; ++j) {
      const int32_t e = ccon2[2 * (j - 1)], fam = ccon2[2 * (j - 1) + 1];
      if (!is_solid_family(fam) || get_failure_flag(e, fam) != 0) continue;
      for (int32_t p = 1; p <= nip[fam]; ++p) {
        double s[6];
        get_stress_tensor(e, fam, p, s);
        // One test on the sum covers all six components: a NaN carries through, and infinities of
        // opposite sign add up to NaN. The first bad point settles the element, so the loop stops
        // there.
        if (!std::isfinite(s[0] + s[1] + s[2] + s[3] + s[4] + s[5])) {
          erode_element(e, fam, 7);
          break;
        }
      }
    }
  }
}

// The answer must not change within a step. compute_acceleration, time_integration and
// time_integration_2 each ask again, and the velocity update is skipped here on the strength of
// one call because the engine does it on the strength of the next.
bool nodal_update_on_gpu() {
  // The frequency cut-off filters the accelerations on the CPU.
  return iglobal(w::gpu_time_integration) >= 1 && iglobal(w::node_count) >= 1 && !sms_variants_present() &&
         iglobal(w::freq_cut_count) == 0 && iglobal(w::vaa_count) == 0 && iglobal(w::gas_grid) == 0 &&
         gpu_time_integration_ready();
}

namespace {

// Uses the force after all transfers, divided by the node mass alone without added masses. fmax
// drops a NaN operand, so a node with neither force nor mass (0 / 0) does not spoil the maximum.
void acceleration_max(const double* force, const double* mass, int64_t n) {
  if (iglobal(w::amax_used) != 1) return;
  double amax = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    const double* f = force + 3 * i;
    amax = std::fmax(amax, std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]) / mass[i]);
  }
  rglobal(w::amax) = amax;
}

// Whether every node's force is finite, over the engine's workers.
bool forces_finite(const double* force, int64_t n) {
  // The pieces only ever change the flag from true to false, so the order of their writes is
  // irrelevant and relaxed access is enough. The early return ends the piece that found a bad
  // force, not the others.
  std::atomic<bool> finite{true};
  host_pieces::run(n, [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i)
      if (!finite3(force + 3 * i)) {
        finite.store(false, std::memory_order_relaxed);
        return;
      }
  });
  return finite.load(std::memory_order_relaxed);
}

// The acceleration step on the engine: the force arrays go to the device
// while the not-a-number check runs, then the device forms the total force,
// the masses, the level transfers and the accelerations.
void compute_acceleration_gpu(double* force, const int32_t* ccon1, int64_t n) {
  const bool damping = iglobal(w::damping_count) != 0, ties = iglobal(w::tie_count) != 0;
  const bool dampers = iglobal(w::connector_damper_count) != 0;
  double* jforce = dampers ? seg::optional(ip_node_jforce, 3 * n) : nullptr;
  gpu_acceleration_setup_(seg::optional(ip_node_free, n), seg::optional(ip_csup_force, 3 * n),
                          seg::optional(ip_node_eforce, 3 * n), damping ? seg::optional(ip_node_dforce, 3 * n) : nullptr,
                          jforce, ties ? seg::optional(ip_node_mforce, 3 * n) : nullptr,
                          iglobal(w::rebar_contact) != 0 ? seg::optional(ip_node_cforce, 3 * n) : nullptr);
  // Forces that are not finite are cleared node by node in turn (their
  // elements may erode); the check alone runs in pieces.
  if (!forces_finite(force, n)) infinite_force_check(force, ccon1, ccon1 ? db_segment(ip_node_ccon2).ptr : nullptr);
  // Comes after the check, as on the CPU path, so the transfer starts from forces already cleared
  // of NaN and infinity.
  rebar_transfer_forces();
  // The total masses come back at offset 4 * n, the same place where the CPU path keeps its
  // effective masses.
  double* scratch = seg::need(ip_scratch_2, 6 * n);
  const double* mass = seg::need(ip_node_mass, n);
  const int64_t layers = iglobal(w::contact_count);
  gpu_acceleration_run_(seg::optional(ip_jcon_ptr_free, 2), seg::optional(ip_jcon_ptr_node, 2),
                        db_segment(ip_split_list).ptr, db_segment(ip_split_idata).ptr, seg::optional(ip_merge_n2f, n),
                        db_segment(ip_merge_rfail).ptr, const_cast<double*>(mass), seg::optional(ip_node_addmass, n),
                        iglobal(w::vector_mass) != 0 ? seg::optional(ip_node_vecmass, 3 * n) : nullptr,
                        layers > 0 ? seg::optional(ip_csup_addmass, layers * n) : nullptr, seg::need(ip_node_acc, 3 * n),
                        force, scratch + 4 * n, iglobal(w::split_changed), iglobal(w::contact_forces));
  // Connector damper forces are used once, as on the CPU path.
  if (jforce != nullptr)
    for (int64_t i = 0; i < 3 * n; ++i) jforce[i] = 0.0;
  // With selective mass scaling the engine leaves the accelerations to the
  // host: the solve, or the division by the total masses it returned before
  // the scaling starts.
  if (iglobal(w::sms_mode) == 1) {
    if (sms_in_force()) {
      sms_acceleration();
    } else {
      double* acc = seg::need(ip_node_acc, 3 * n);
      const double* total = scratch + 4 * n;
      // A node without total mass is passed over and keeps the acceleration it had, which avoids a
      // division by zero.
      for (int64_t i = 0; i < n; ++i)
        if (total[i] != 0.0)
          for (int d = 0; d < 3; ++d) acc[3 * i + d] = force[3 * i + d] / total[i];
    }
  }
  acceleration_max(force, mass, n);
  // Cracks open and the copies of split nodes move as one: the accelerations
  // and velocities the tie gives them go to the engine with the position
  // update.
  node_splitting(scratch + 4 * n, 1);
}

}  // namespace

// Gathers the forces and masses of every node, hands those of dependent nodes down to their
// masters level by level, and divides what remains. time_integration then advances with the
// accelerations left in ip_node_acc, so this has to run before it in a step.
void compute_acceleration() {
  timer_start_(7);
  const int64_t n = iglobal(w::node_count);
  double* force = seg::need(ip_node_force, 3 * n);
  const int32_t* ccon1 = seg::optional(ip_node_ccon1, n + 1);
  if (nodal_update_on_gpu()) {
    compute_acceleration_gpu(force, ccon1, n);
    timer_stop_(7);
    return;
  }
  infinite_force_check(force, ccon1, ccon1 ? db_segment(ip_node_ccon2).ptr : nullptr);
  rebar_transfer_forces();
  node_splitting_merge_forces();

  // One scratch block holds three arrays side by side: the working forces in the first 3 * n
  // reals, the summed masses in the next n and the effective masses in the n after that.
  double* scratch = seg::need(ip_scratch_2, 6 * n);
  double* copy = scratch;
  double* summed = scratch + 3 * n;
  double* eff = scratch + 4 * n;
  const int32_t* free_flag = seg::optional(ip_node_free, n);
  auto is_free = [&](int64_t i) { return free_flag != nullptr && free_flag[i] == 1; };

  // Comes before the other forces are added: a free node loses what the force array held so far
  // but still takes the external, damping, connector and tie forces below. Contact forces leave it
  // out, except those of ip_node_cforce when particle contact is on.
  if (free_flag != nullptr)
    for (int64_t i = 0; i < n; ++i)
      if (free_flag[i] == 1) force[3 * i] = force[3 * i + 1] = force[3 * i + 2] = 0.0;
  if (iglobal(w::rebar_contact) != 0) {
    if (const double* c = seg::optional(ip_node_cforce, 3 * n))
      for (int64_t i = 0; i < n; ++i)
        if (iglobal(w::particle_contact) == 1 || !is_free(i))
          for (int d = 0; d < 3; ++d) force[3 * i + d] += c[3 * i + d];
  }
  if (iglobal(w::contact_count) != 0) {
    if (const float* c = seg::optional(ip_csup_force, 3 * n))
      for (int64_t i = 0; i < n; ++i)
        if (!is_free(i))
          for (int d = 0; d < 3; ++d) force[3 * i + d] += static_cast<double>(c[3 * i + d]);
  }
  if (iglobal(w::gas_grid) != 0) add_forces(force, seg::optional(ip_node_cfd_force, 3 * n), n);
  add_forces(force, seg::optional(ip_node_eforce, 3 * n), n);
  if (iglobal(w::damping_count) != 0) add_forces(force, seg::optional(ip_node_dforce, 3 * n), n);
  if (iglobal(w::connector_damper_count) != 0) {
    if (double* j = seg::optional(ip_node_jforce, 3 * n)) {
      add_forces(force, j, n);
      for (int64_t i = 0; i < 3 * n; ++i) j[i] = 0.0;
    }
  }
  if (iglobal(w::tie_count) != 0) add_forces(force, seg::optional(ip_node_mforce, 3 * n), n);
  // From here force keeps the gathered values and copy takes the transfers. The shares of linked
  // and released nodes are read from force, so the order of nodes inside a list does not alter
  // them.
  for (int64_t i = 0; i < 3 * n; ++i) copy[i] = force[i];

  const double* mass = seg::need(ip_node_mass, n);
  // Cluster mass scaling gives tied cluster nodes their scaled mass first.
  const bool variants = !sms_in_force();
  // Has to come before the masses are summed, so that mass it assigns is counted. eff is not
  // filled yet at this call; it gets its values below.
  if (variants) sms_cluster(copy, eff, 1);
  const double* addmass = seg::optional(ip_node_addmass, n);
  for (int64_t i = 0; i < n; ++i) summed[i] = mass[i] + (addmass ? addmass[i] : 0.0);
  // The added contact masses are stored node by node with c layers each, so layer k of node i is
  // at i * c + k.
  if (iglobal(w::contact_forces) == 1 && iglobal(w::contact_count) > 0) {
    const int64_t c = iglobal(w::contact_count);
    if (const float* a = seg::optional(ip_csup_addmass, c * n))
      for (int64_t i = 0; i < n; ++i)
        for (int64_t k = 0; k < c; ++k) summed[i] += static_cast<double>(a[i * c + k]);
  }
  for (int64_t i = 0; i < n; ++i) eff[i] = summed[i];

  const Levels l = levels(n);
  // Runs from the highest level down, so a tied node has received the shares of the levels above
  // before it passes its own total on. Upward order would strand those shares on nodes that have
  // already been emptied.
  for (int32_t level = l.count; level >= 1; --level) {
    for (int32_t e = l.ptr_free[level - 1]; e < l.ptr_free[level]; ++e) {
      const int32_t k = l.free_list[e - 1];
      if (is_free(k - 1)) continue;
      // Collects the weights so that the node gives up exactly what its masters receive. A force
      // of 10 with weights 0.3 and 0.1 gives them 3 and 1 and leaves 6 on the node; weights that
      // add up to 1 leave nothing.
      double w = 0.0;
      for (int32_t j = l.icon1[k - 1]; j < l.icon1[k]; ++j) {
        const int32_t m = l.icon2[j - 1];
        const double r = l.rcon2[j - 1];
        for (int d = 0; d < 3; ++d) copy[3 * (m - 1) + d] += r * force[3 * (k - 1) + d];
        w += r;
      }
      for (int d = 0; d < 3; ++d) copy[3 * (k - 1) + d] -= w * force[3 * (k - 1) + d];
    }
    // Released ties act as plain links: their force goes to the masters by the link row, while
    // their mass stays with them.
    for (int32_t e = l.ptr_node[level - 1]; e < l.ptr_node[level]; ++e) {
      const int32_t k = l.node_list[e - 1];
      if (l.merge_n2f[k - 1] >= 0 || is_free(k - 1)) continue;
      for (int32_t j = l.icon1[k - 1]; j < l.icon1[k]; ++j) {
        const int32_t m = l.icon2[j - 1];
        const double r = l.rcon2[j - 1];
        for (int d = 0; d < 3; ++d) {
          copy[3 * (m - 1) + d] += r * force[3 * (k - 1) + d];
          copy[3 * (k - 1) + d] -= r * force[3 * (k - 1) + d];
        }
      }
    }
    // A separate pass for the ties still in force. It follows the linked and released nodes of the
    // level, so shares these put on a tied node are passed on with it.
    for (int32_t e = l.ptr_node[level - 1]; e < l.ptr_node[level]; ++e) {
      const int32_t k = l.node_list[e - 1];
      if (is_free(k - 1) || l.merge_n2f[k - 1] < 0) continue;
      const int32_t t = l.merge_n2f[k - 1];
      // Saves the force the tie carries, after the shares from above have arrived and before the
      // copy is emptied. Records are 20 reals long and numbered from 1; the force fills words 9 to
      // 11, counted from 0.
      if (t > 0)
        if (double* rec = seg::optional(ip_merge_rfail, 20 * int64_t{t}))
          for (int d = 0; d < 3; ++d) rec[20 * (t - 1) + 9 + d] = copy[3 * (k - 1) + d];
      int32_t first, last;
      face_entries(l, k, first, last);
      // The node passes on its own mass with what the higher levels passed
      // to it, as its force copy holds their forces: a node tied to nodes
      // that are tied in turn keeps its inertia on the free nodes below.
      for (int32_t s = first; s < last; ++s) {
        const int32_t m = l.jcon2[s];
        // With weight 0.25, a node force of 12 adds 3 to this master. The mass uses its own
        // factor: with 0.25 there as well, a node mass of 2 raises a master's 5 to 5.5.
        for (int d = 0; d < 3; ++d) copy[3 * (m - 1) + d] += l.scon2[3 * s] * copy[3 * (k - 1) + d];
        eff[m - 1] += l.scon2[3 * s + 2] * eff[k - 1];
      }
      // The node's own effective mass is left in place, so the division below gives it zero
      // acceleration. Its velocity is then replaced by that of its masters in time_integration_2.
      for (int d = 0; d < 3; ++d) copy[3 * (k - 1) + d] = 0.0;
      summed[k - 1] = 0.0;
    }
  }

  // Later stages work on force in place, so the transferred result replaces the gathered one here.
  for (int64_t i = 0; i < 3 * n; ++i) force[i] = copy[i];
  // Periodic pairs share their pooled force by the masses the accelerations
  // divide by.
  bc_periodic(force, eff);
  // The variants of mass scaling blend the forces of their groups against
  // the masses the accelerations divide by.
  if (variants) {
    sms_cluster(force, eff, 2);
    sms_linear(force, eff);
    sms_rolling(force, eff);
  }
  // With selective mass scaling in force the solve supplies the accelerations, so the division by
  // eff is bypassed. Splitting and the cut-off still follow in the same order as below, since both
  // act on finished accelerations.
  if (!variants) {
    sms_acceleration();
    node_splitting(eff, 1);
    if (iglobal(w::freq_cut_count) != 0) freq_cut(eff, 1);
    acceleration_max(force, mass, n);
    timer_stop_(7);
    return;
  }
  radial_def(eff);
  double* acc = seg::need(ip_node_acc, 3 * n);
  const double* vecmass = iglobal(w::vector_mass) != 0 ? seg::optional(ip_node_vecmass, 3 * n) : nullptr;
  // Vector mass adds to the divisor per direction: with m = 2, an extra 1 in x and a force of 6 in
  // x and y, the accelerations are 2 and 3. Nodes without mass keep their old value.
  for (int64_t i = 0; i < n; ++i) {
    const double m = eff[i];
    if (m == 0.0) continue;
    for (int d = 0; d < 3; ++d)
      acc[3 * i + d] = force[3 * i + d] / (vecmass ? m + vecmass[3 * i + d] : m);
  }
  // Cracks open and the copies of split nodes move as one.
  node_splitting(eff, 1);
  // The frequency cut-off filters the accelerations of its region last.
  if (iglobal(w::freq_cut_count) != 0) freq_cut(eff, 1);
  acceleration_max(force, mass, n);
  timer_stop_(7);
}

// Velocities come first because the positions move with the new ones. The two pairs of connector
// energy calls bracket the whole update and belong together: leaving one out would lose half of
// the work.
void time_integration() {
  timer_start_(11);
  note_velocity_update_start();
  // Work of the point connector forces: half before the velocity update,
  // half after the position update.
  spr_energy_update();
  damper_energy_update();
  // On the engine the velocity update runs inside the position update,
  // unless rebars take their velocities on the CPU first.
  if (!nodal_update_on_gpu() || iglobal(w::rebar_truss_count) > 0) time_integration_1();
  time_integration_2();
  spr_energy_update();
  damper_energy_update();
  // The series rows of this step take the velocities of the update.
  finish_energy_rows();
  timer_stop_(11);
}

void time_integration_1() {
  const int64_t n = iglobal(w::node_count);
  // Velocities sit half a step away from positions, so they advance by the mean of the old and new
  // step: 1.0 and 0.8 give 0.9.
  const double c = 0.5 * (rglobal(w::dt_old) + rglobal(w::dt));
  rglobal(w::dt_critical) = c;
  double* v = seg::need(ip_node_velo, 3 * n);
  const double* a = seg::need(ip_node_acc, 3 * n);
  const int32_t* bc = seg::optional(ip_node_bc, n);
  const int32_t* rigid = seg::optional(ip_node_rigid, n);
  for (int64_t i = 0; i < n; ++i) {
    const double* m = mask(bc ? bc[i] : 0);
    // Nodes of rigid bodies do not take the nodal acceleration here; their present velocity only
    // has its held directions cleared.
    if (rigid != nullptr && rigid[i] != 0)
      for (int d = 0; d < 3; ++d) v[3 * i + d] *= m[d];
    else
      for (int d = 0; d < 3; ++d) v[3 * i + d] = m[d] * (v[3 * i + d] + c * a[3 * i + d]);
  }
  // Zero switches the cap off. It is applied after the constraint mask, so held directions do not
  // count towards the speed.
  const double cap = rglobal(w::velocity_cap_node);
  if (cap != 0.0) {
    const double* mass = seg::need(ip_node_mass, n);
    for (int64_t i = 0; i < n; ++i) {
      double* vi = v + 3 * i;
      const double s = std::sqrt(vi[0] * vi[0] + vi[1] * vi[1] + vi[2] * vi[2]);
      if (!(s > cap)) continue;
      // Books the kinetic energy that the cap removes: speed 5, cap 3 and mass 2 give 0.5 * (25 -
      // 9) * 2 = 16. The scaling below by 3 / 5 keeps the direction of motion.
      rglobal(w::velocity_cap_energy) += 0.5 * (s * s - cap * cap) * mass[i];
      for (int d = 0; d < 3; ++d) vi[d] *= cap / s;
      velocity_cap_message();
    }
  }
  // Embedded rebar nodes take their velocities from their hosts.
  rebar_update_velo();
}

namespace {

// Stops nodes from passing through the symmetry planes in use. old must hold the positions at the
// start of the step, because a crossing is found by comparing the side before with the side after.
void symmetry_plane_wall(double* x, double* v, const double* old, int64_t n) {
  const int32_t* code = seg::optional(ip_symm_plane_node, n);
  const double* pc = seg::optional(ip_symm_plane_coord, 9);
  const double* pd = seg::optional(ip_symm_plane_dir, 9);
  const int32_t* rigid = seg::optional(ip_node_rigid, n);
  if (pc == nullptr || pd == nullptr) return;
  for (int p = 0; p < 3; ++p) {
    // Three consecutive global words switch the planes; point and direction of plane p start at 3
    // * p in their arrays.
    if (iglobal(165 + p) == 0) continue;
    const double* P = pc + 3 * p;
    const double* N = pd + 3 * p;
    for (int64_t i = 0; i < n; ++i) {
      const int32_t c = code ? code[i] : 0;
      if (active_symm_plane[(c >= 0 && c <= 7) ? c : 0][p] != 0) continue;
      if (rigid != nullptr && rigid[i] != 0) continue;
      double* xi = x + 3 * i;
      const double* oi = old + 3 * i;
      const double o = (oi[0] - P[0]) * N[0] + (oi[1] - P[1]) * N[1] + (oi[2] - P[2]) * N[2];
      const double u = (xi[0] - P[0]) * N[0] + (xi[1] - P[1]) * N[1] + (xi[2] - P[2]) * N[2];
      // Opposite signs of the two distances mean the plane was crossed, from either side. A node
      // that starts exactly on the plane gives a product of zero and is left alone.
      if (!(o * u < 0.0)) continue;
      double* vi = v + 3 * i;
      const double vn = vi[0] * N[0] + vi[1] * N[1] + vi[2] * N[2];
      for (int d = 0; d < 3; ++d) {
        // Puts the node slightly back on its old side: at u = -0.2 it is moved by 0.202 along the
        // normal and ends at 0.002. Landing exactly on the plane would give zero as its old
        // distance in the next step and hide a new crossing. The normal is taken as unit length.
        xi[d] -= 1.01 * u * N[d];
        // Only the velocity along the normal is removed; sliding along the plane goes on.
        vi[d] -= vn * N[d];
      }
    }
  }
}

}  // namespace

namespace {

// Displacements after a position update on the engine, in the level order
// of the CPU update: linked and released nodes move with their masked
// velocity, tied nodes take the weighted displacement of their masters.
void advance_displacements(int64_t n) {
  double* disp = seg::optional(ip_node_disp, 3 * n);
  if (disp == nullptr) return;
  const double dt = rglobal(w::dt);
  const double* v = seg::need(ip_node_velo, 3 * n);
  const int32_t* bc = seg::optional(ip_node_bc, n);
  auto move = [&](int64_t i) {
    const double* m = mask(bc ? bc[i] : 0);
    for (int d = 0; d < 3; ++d) disp[3 * i + d] += m[d] * v[3 * i + d] * dt;
  };
  // Read after the engine has run, so ties it released in this step are already negative here and
  // move as released nodes.
  const Levels l = levels(n);
  if (l.count < 1) {
    host_pieces::run(n, [&](int64_t first, int64_t last) {
      for (int64_t i = first; i < last; ++i) move(i);
    });
    return;
  }
  // Runs upwards, opposite to the force transfer: a tied node reads the displacements of its
  // masters, which must have been advanced before.
  for (int32_t level = 1; level <= l.count; ++level) {
    // The linked nodes of a level move by their own velocity, each once.
    const int32_t f0 = l.ptr_free[level - 1], f1 = l.ptr_free[level];
    host_pieces::run(std::max(f1 - f0, 0), [&](int64_t first, int64_t last) {
      for (int64_t e = f0 + first; e < f0 + last; ++e) move(l.free_list[e - 1] - 1);
    });
    for (int32_t e = l.ptr_node[level - 1]; e < l.ptr_node[level]; ++e) {
      const int32_t k = l.node_list[e - 1];
      if (l.merge_n2f[k - 1] < 0) {
        move(k - 1);
        continue;
      }
      int32_t first, last;
      face_entries(l, k, first, last);
      double u[3] = {0, 0, 0};
      for (int32_t s = first; s < last; ++s)
        for (int d = 0; d < 3; ++d) u[d] += l.scon2[3 * s] * disp[3 * (l.jcon2[s] - 1) + d];
      for (int d = 0; d < 3; ++d) disp[3 * (k - 1) + d] = u[d];
    }
  }
}

// Shared last stage of both update paths. Prescribed coordinates are set per component and
// override whatever the update gave, and the shell edge cylinders are rebuilt afterwards from the
// final positions.
void position_update_tail(int64_t n) {
  double* x = seg::need(ip_node_coord, 3 * n);
  if (iglobal(w::prescribed_coords) == 1) {
    const int32_t* dir = seg::optional(ip_node_predir, 3 * n);
    const double* val = seg::optional(ip_node_precoord, 3 * n);
    if (dir != nullptr && val != nullptr)
      for (int64_t i = 0; i < 3 * n; ++i)
        if (dir[i] == 1) x[i] = val[i];
  }
  if (iglobal(w::shell_count) > 0 && iglobal(w::contact_count) > 0) update_shell_edge_cylinders();
}

// The position update (with the velocity update unless rebars exist) on the
// engine; speeds, work terms and cleared force vectors come back with it.
void time_integration_2_gpu(int64_t n) {
  // Released ties stay released: more of them afterwards means a release.
  auto released = [n]() {
    std::atomic<int64_t> count{0};
    if (const int32_t* state = seg::optional(ip_merge_n2f, n))
      host_pieces::run(n, [&](int64_t first, int64_t last) {
        int64_t c = 0;
        for (int64_t i = first; i < last; ++i) c += state[i] < 0;
        count.fetch_add(c, std::memory_order_relaxed);
      });
    return count.load();
  };
  // Has to be counted before the engine runs, because the engine updates the tie states in place.
  const int64_t before = released();
  int32_t capped = 0;
  const bool damping = iglobal(w::damping_count) != 0, ties = iglobal(w::tie_count) != 0;
  double cap = rglobal(w::velocity_cap_node), dt_old = rglobal(w::dt_old), dt = rglobal(w::dt);
  gpu_time_integration_run_(capped, seg::optional(ip_jcon_ptr_free, 2), seg::optional(ip_jcon_ptr_node, 2),
                            seg::optional(ip_node_bc, n), seg::optional(ip_petrify_node, n),
                            seg::optional(ip_merge_n2f, n), seg::need(ip_node_acc, 3 * n),
                            seg::need(ip_node_velo, 3 * n), seg::need(ip_node_coord, 3 * n),
                            seg::need(ip_node_old_coord, 3 * n), seg::optional(ip_petrify_coord, 3 * n),
                            seg::optional(ip_node_eforce, 3 * n), damping ? seg::optional(ip_node_dforce, 3 * n) : nullptr,
                            ties ? seg::optional(ip_node_mforce, 3 * n) : nullptr, rglobal(w::external_work),
                            rglobal(w::damping_energy), rglobal(w::velocity_cap_energy), seg::optional(ip_node_vabs, n),
                            cap, dt_old, dt, iglobal(w::petrify_changed), iglobal(w::teleport_events));
  if (capped == 1) velocity_cap_message();
  if (released() > before) iglobal(w::contact_renew) = 1;
  advance_displacements(n);
  position_update_tail(n);
}

}  // namespace

// Moves the nodes level by level from the bottom, then applies the position overrides, and only
// then measures speed and work, so these reflect the motion that really took place.
void time_integration_2() {
  const int64_t n = iglobal(w::node_count);
  if (n >= 1 && nodal_update_on_gpu()) {
    time_integration_2_gpu(n);
    return;
  }
  const double dt = rglobal(w::dt);
  double* x = seg::need(ip_node_coord, 3 * n);
  double* v = seg::need(ip_node_velo, 3 * n);
  double* copy = seg::need(ip_scratch_2, 3 * n);
  if (n >= 1) {
    double* old = seg::need(ip_node_old_coord, 3 * n);
    // Two copies of the start positions: old stays in the store as the previous coordinates, while
    // copy serves the plane check and the work terms below.
    for (int64_t i = 0; i < 3 * n; ++i) old[i] = copy[i] = x[i];
  }
  const int32_t* bc = seg::optional(ip_node_bc, n);
  const int32_t* rigid = seg::optional(ip_node_rigid, n);
  const int32_t* free_flag = seg::optional(ip_node_free, n);
  double* disp = seg::optional(ip_node_disp, 3 * n);
  const Levels l = levels(n);
  if (l.count >= 1) {
    bool released = false;
    for (int32_t level = 1; level <= l.count; ++level)
      for (int32_t e = l.ptr_node[level - 1]; e < l.ptr_node[level]; ++e) {
        const int32_t k = l.node_list[e - 1];
        if (l.merge_n2f[k - 1] < 0) continue;
        int32_t first, last;
        face_entries(l, k, first, last);
        // A single freed master ends the whole tie. This is settled before anything moves, so the
        // node already follows its link row in this step. Ties released earlier are skipped above,
        // so contact is renewed only for new releases.
        for (int32_t s = first; s < last; ++s)
          if (free_flag != nullptr && free_flag[l.jcon2[s] - 1] == 1) {
            l.merge_n2f[k - 1] = -1;
            released = true;
            break;
          }
      }
    if (released) iglobal(w::contact_renew) = 1;
  }
  auto move_disp = [&](int32_t k) {
    if (disp == nullptr) return;
    const double* m = mask(bc ? bc[k - 1] : 0);
    for (int d = 0; d < 3; ++d) disp[3 * (k - 1) + d] += m[d] * v[3 * (k - 1) + d] * dt;
  };
  // Moves the position by the weighted velocities of the masters and leaves the node's own
  // velocity untouched. Weights of 0.5 on velocities 2 and 4 with dt = 0.1 move it by 0.3.
  auto follow_list = [&](int32_t k) {
    for (int32_t j = l.icon1[k - 1]; j < l.icon1[k]; ++j) {
      const int32_t m = l.icon2[j - 1];
      for (int d = 0; d < 3; ++d) x[3 * (k - 1) + d] += dt * l.rcon2[j - 1] * v[3 * (m - 1) + d];
    }
  };
  auto own = [&](int32_t k) {
    for (int d = 0; d < 3; ++d) x[3 * (k - 1) + d] += v[3 * (k - 1) + d] * dt;
  };
  // Levels go upwards because tied nodes overwrite their velocity, and nodes above read it. Within
  // a level the same reason puts the node list before the linked nodes.
  for (int32_t level = 1; level <= l.count; ++level) {
    const int32_t f0 = l.ptr_free[level - 1], f1 = l.ptr_free[level];
    const int32_t n0 = l.ptr_node[level - 1], n1 = l.ptr_node[level];
    // Displacements of linked and released nodes advance before the tied nodes are handled, so a
    // tied node whose master is in the same level interpolates the new value.
    for (int32_t e = f0; e < f1; ++e) move_disp(l.free_list[e - 1]);
    for (int32_t e = n0; e < n1; ++e)
      if (l.merge_n2f[l.node_list[e - 1] - 1] < 0) move_disp(l.node_list[e - 1]);
    for (int32_t e = n0; e < n1; ++e) {
      const int32_t k = l.node_list[e - 1];
      if (free_flag != nullptr && free_flag[k - 1] == 1) {
        own(k);
      } else if (l.merge_n2f[k - 1] < 0) {
        follow_list(k);
      } else {
        int32_t first, last;
        face_entries(l, k, first, last);
        double vk[3] = {0, 0, 0}, uk[3] = {0, 0, 0};
        for (int32_t s = first; s < last; ++s) {
          const int32_t m = l.jcon2[s];
          const double w = l.scon2[3 * s];
          for (int d = 0; d < 3; ++d) {
            vk[d] += w * v[3 * (m - 1) + d];
            if (disp) uk[d] += w * disp[3 * (m - 1) + d];
          }
        }
        // The interpolated velocity is stored before own(k) uses it, so position and velocity of
        // the tied node agree. Weights 0.25 and 0.75 on velocities 4 and 8 give 7. The
        // displacement is interpolated afresh instead of being added up.
        for (int d = 0; d < 3; ++d) {
          v[3 * (k - 1) + d] = vk[d];
          if (disp) disp[3 * (k - 1) + d] = uk[d];
        }
        own(k);
      }
    }
    for (int32_t e = f0; e < f1; ++e) {
      const int32_t k = l.free_list[e - 1];
      // Rigid and free nodes listed as linked ignore their link row and move with their own
      // velocity.
      if ((rigid != nullptr && rigid[k - 1] != 0) || (free_flag != nullptr && free_flag[k - 1] != 0)) own(k);
      else follow_list(k);
    }
  }
  if (l.count < 1) {
    // Without constraint levels every node moves with its own velocity.
    for (int64_t i = 0; i < n; ++i) {
      if (disp != nullptr) {
        const double* m = mask(bc ? bc[i] : 0);
        for (int d = 0; d < 3; ++d) disp[3 * i + d] += m[d] * v[3 * i + d] * dt;
      }
      for (int d = 0; d < 3; ++d) x[3 * i + d] += v[3 * i + d] * dt;
    }
  }
  // The node list ends at its first zero. The fixed coordinates are ordered by list entry e, not
  // by node number, and replace the position just computed.
  if (iglobal(w::petrify_count) > 0 && n >= 1) {
    const int32_t* pn = seg::optional(ip_petrify_node, n);
    const double* pcoord = seg::optional(ip_petrify_coord, 3 * n);
    if (pn != nullptr && pcoord != nullptr)
      for (int64_t e = 0; e < n && pn[e] != 0; ++e)
        for (int d = 0; d < 3; ++d) x[3 * (int64_t{pn[e]} - 1) + d] = pcoord[3 * e + d];
  }
  // Placed ahead of the speed and work terms so that they include the push back from the plane.
  symmetry_plane_wall(x, v, copy, n);
  // The speed divides by dt, so a zero step leaves the speeds and both energy sums as they were.
  if (dt > 0.0 && n >= 1) {
    double* vabs = seg::optional(ip_node_vabs, n);
    const double* ef = seg::optional(ip_node_eforce, 3 * n);
    const double* df = iglobal(w::damping_count) != 0 ? seg::optional(ip_node_dforce, 3 * n) : nullptr;
    for (int64_t i = 0; i < n; ++i) {
      const double d[3] = {x[3 * i] - copy[3 * i], x[3 * i + 1] - copy[3 * i + 1], x[3 * i + 2] - copy[3 * i + 2]};
      if (vabs) vabs[i] = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / dt;
      if (ef) rglobal(w::external_work) += ef[3 * i] * d[0] + ef[3 * i + 1] * d[1] + ef[3 * i + 2] * d[2];
      // Subtracted because damping forces act against the motion: a force of -2 over a
      // displacement of 0.1 adds 0.2 to the damping energy.
      if (df) rglobal(w::damping_energy) -= df[3 * i] * d[0] + df[3 * i + 1] * d[1] + df[3 * i + 2] * d[2];
    }
  }
  // Must follow the work terms, which still read the external and damping forces of this step.
  reset_external_force_vector();
  position_update_tail(n);
}

// Zeroes the vectors so that the next step starts its sums afresh. Damping and tie forces are
// cleared only while in use, the same condition under which they are added to the nodal force; n
// counts reals here, not nodes.
void reset_external_force_vector() {
  const int64_t n = 3 * int64_t{iglobal(w::node_count)};
  // On the GPU path (this runs as the engine's nodal step ends) in pieces
  // on its workers.
  auto clear = [n](double* f) {
    if (f == nullptr) return;
    const auto zero = [f](int64_t first, int64_t last) {
      for (int64_t i = first; i < last; ++i) f[i] = 0.0;
    };
    if (gpu_engine_exists()) host_pieces::run(n, zero);
    else zero(0, n);
  };
  if (iglobal(w::damping_count) != 0) clear(seg::optional(ip_node_dforce, n));
  if (iglobal(w::tie_count) != 0) clear(seg::optional(ip_node_mforce, n));
  clear(seg::optional(ip_node_eforce, n));
}
