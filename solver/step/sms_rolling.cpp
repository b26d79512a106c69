// Rolling mass scaling (*SMS_ROLLING): the added mass of a group of nodes
// (total mass less the physical nodal mass) follows the group's rigid-body
// acceleration with the share sf, so that added mass slows the group's
// deformation but not its translation and rotation; the kinetic energy the
// added mass then carries is kept per node for the energy balance.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/prep/preprocess_keywords.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/report/screen.h"
#include "solver/step/compute_segments.h"
#include "solver/step/sms_variants.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"

namespace {

constexpr int32_t kKeyword = preprocess::kw::sms_rolling;
// Each command owns a block of 100 words in both tables. Integer words 0 and 1 hold its first and
// last position in the shared node list; real word 0 holds the share sf and real word 1 a running
// energy sum.
constexpr int64_t kWords = 100;
constexpr int32_t kGravityKeyword = 52;

void grow(const char* name, const char* heap, int64_t n) {
  if (n > 0) db_expand_long(name, 0, n, heap);
}

// One set-up pass (1 counts, 2 fills and echoes); returns the node total.
int64_t rolling_pass(int32_t pass) {
  const init_mesh::Records rec(kKeyword);
  const int32_t commands = iglobal(w::sms_rolling_count);
  const int64_t nodes = iglobal(w::node_count);
  int32_t* idata = seg::need(ip_sms_roll_idata, kWords * commands);
  double* rdata = seg::need(ip_sms_roll_rdata, kWords * commands);
  int32_t* list = pass == 2 ? db_segment(ip_sms_roll_list).ptr : nullptr;
  int32_t* mark_of = seg::need(ip_sms_roll_mark, nodes);
  std::vector<int> mark(static_cast<size_t>(nodes));
  int64_t t = 0;
  for (int32_t c = 1; c <= commands; ++c) {
    const int32_t command_id = rec.i(c, 1);
    int type = rec.i(c, 2), id = rec.i(c, 3);
    // A share entered as 0 is read as 1, so a blank field gives full rigid-body following and a
    // command cannot ask for a share of exactly zero.
    const double sf = rec.r(c, 1) == 0.0 ? 1.0 : rec.r(c, 1);
    // The last two reals of the second line carry no meaning: a value there
    // has no effect.
    if (pass == 1)
      for (int k = 2; k <= 3; ++k)
        if (rec.r(c, k) != 0.0) {
          std::string title;
          int32_t nonblank = 0;
          // The title is parsed here just to place the warning: a nonblank title moves the
          // reported line from 2 to 3, and reals 2 and 3 are reported as fields 4 and 5.
          korvane::set_title(rec.text(c, 160), title, nonblank, 160);
          korvane::warning_at_field(kKeyword, c, 2 + (nonblank != 0 ? 1 : 0), k + 2, 912);
        }
    // The mark array is shared by all commands, so it is cleared first; otherwise nodes of earlier
    // groups would leak into this one.
    std::fill(mark.begin(), mark.end(), 0);
    mark_nodes_in_entity(mark.data(), type, id, kKeyword);
    // Ranges are 1-based and inclusive. With groups of 3 and 0 nodes the ranges are 1 to 3 and 4
    // to 3, and first > last is how an empty group is recognised later.
    const int64_t first = t + 1;
    for (int64_t n = 0; n < nodes; ++n) {
      if (mark[static_cast<size_t>(n)] == 0) continue;
      ++t;
      if (pass != 2) continue;
      list[t - 1] = static_cast<int32_t>(n + 1);
      // A node in several groups is listed under each of them, but its mark keeps only the last
      // command.
      mark_of[n] = c;
    }
    if (pass != 2) continue;
    idata[kWords * (c - 1)] = static_cast<int32_t>(first);
    idata[kWords * (c - 1) + 1] = static_cast<int32_t>(t);
    rdata[kWords * (c - 1)] = sf;
    std::string title;
    int32_t nonblank = 0;
    korvane::set_title(rec.text(c, 160), title, nonblank, 160);
    // For an all-blank title the search returns npos, and npos + 1 wraps to 0, so the whole string
    // is erased and the placeholder below applies.
    title.erase(title.find_last_not_of(' ') + 1);
    if (title.empty()) title = "-no title-";
    char entity[21] = {};
    get_entity_type(rec.i(c, 2), entity);
    std::string entity_name(entity, 20);
    entity_name.erase(entity_name.find_last_not_of(' ') + 1);
    korvane::write_iinfo("  COMMAND ID                  ", command_id, 30, 1);
    korvane::write_cinfo("  TITLE                       ", title, 30, static_cast<int32_t>(title.size()));
    korvane::write_cinfo("  Entity type                 ", entity_name, 30, static_cast<int32_t>(entity_name.size()));
    korvane::write_iinfo("  Entity ID                   ", rec.i(c, 3) == -100 ? 0 : rec.i(c, 3), 30, 1);
    korvane::write_rinfo("  sf                          ", sf, 30);
    korvane::write_iinfo("  Number of nodes             ", static_cast<int32_t>(t - first + 1), 30, 1);
    korvane::write_blank();
  }
  return t;
}

}  // namespace

// The count is stored before the early return because the other entry points test it, and before
// the passes because they size their tables from it. The list can only be allocated between the
// two passes, once the first has returned the total.
void init_sms_rolling_stage() {
  const int32_t commands = preprocess::records(kKeyword);
  iglobal(w::sms_rolling_count) = std::max(commands, 0);
  if (commands <= 0) return;
  const int64_t nodes = iglobal(w::node_count);
  grow("ip_sms_roll_idata", "i", kWords * commands);
  grow("ip_sms_roll_rdata", "r", kWords * commands);
  grow("ip_sms_roll_mark", "i", nodes);
  grow("ip_sms_roll_energy", "r", nodes);
  korvane::write_iinfo("[ SMS ROLLING ]", 0, 15, 0);
  korvane::write_blank();
  const int64_t total = rolling_pass(1);
  grow("ip_sms_roll_list", "i", total);
  rolling_pass(2);
}

// Expects force to hold the nodal forces already summed, since the group's acceleration is derived
// from them. Commands act in turn on the same array, so a node shared by two groups enters the
// second group's sums with the first group's extra force included.
void sms_rolling(double* force, const double* total_mass) {
  const int32_t commands = iglobal(w::sms_rolling_count);
  if (commands <= 0) return;
  const int64_t n = iglobal(w::node_count);
  const int32_t* idata = seg::need(ip_sms_roll_idata, kWords * commands);
  double* rdata = seg::need(ip_sms_roll_rdata, kWords * commands);
  const int32_t* list = db_segment(ip_sms_roll_list).ptr;
  // The velocity update's step, over which the added forces work.
  const double dt = 0.5 * (rglobal(w::dt_old) + rglobal(w::dt));
  double* energy = seg::need(ip_sms_roll_energy, n);
  const double* x = seg::need(ip_node_coord, 3 * n);
  const double* v = seg::need(ip_node_velo, 3 * n);
  const double* m = seg::need(ip_node_mass, n);
  // The nodal energy is rebuilt from zero on every call, unlike the per-command work sum, which
  // carries on from step to step.
  std::fill_n(energy, n, 0.0);
  for (int32_t c = 0; c < commands; ++c) {
    const int64_t first = idata[kWords * c], last = idata[kWords * c + 1];
    const double sf = rdata[kWords * c];
    if (first > last || list == nullptr) continue;
    double inv[9] = {}, M = 0.0, C[3];
    // The physical mass is passed, not the total, so M, the centre C and the inverse inertia
    // describe the group as if no mass had been added.
    sms_cluster_inertia(list, m, x, 1.0, inv, M, C, 0, first, last);
    // A group without physical mass has no rigid-body motion to follow.
    if (M == 0.0) continue;
    double F[3] = {0.0, 0.0, 0.0}, K[3] = {0.0, 0.0, 0.0}, G[3] = {0.0, 0.0, 0.0}, H[3] = {0.0, 0.0, 0.0};
    // Force, moment about C, momentum and angular momentum are summed over the whole group before
    // the second loop changes any force.
    for (int64_t j = first; j <= last; ++j) {
      const int64_t k = list[j - 1] - 1;
      const double* f = force + 3 * k;
      const double* vk = v + 3 * k;
      const double r[3] = {x[3 * k] - C[0], x[3 * k + 1] - C[1], x[3 * k + 2] - C[2]};
      for (int d = 0; d < 3; ++d) F[d] += f[d], G[d] += m[k] * vk[d];
      K[0] += r[1] * f[2] - r[2] * f[1];
      K[1] += r[2] * f[0] - r[0] * f[2];
      K[2] += r[0] * f[1] - r[1] * f[0];
      H[0] += m[k] * (r[1] * vk[2] - r[2] * vk[1]);
      H[1] += m[k] * (r[2] * vk[0] - r[0] * vk[2]);
      H[2] += m[k] * (r[0] * vk[1] - r[1] * vk[0]);
    }
    double alpha[3], om[3], work = 0.0;
    const double aC[3] = {F[0] / M, F[1] / M, F[2] / M}, vC[3] = {G[0] / M, G[1] / M, G[2] / M};
    for (int i = 0; i < 3; ++i) {
      alpha[i] = inv[i] * K[0] + inv[3 + i] * K[1] + inv[6 + i] * K[2];
      om[i] = inv[i] * H[0] + inv[3 + i] * H[1] + inv[6 + i] * H[2];
    }
    for (int64_t j = first; j <= last; ++j) {
      const int64_t k = list[j - 1] - 1;
      // A node without added mass gets no extra force and no energy from this group.
      const double added = total_mass[k] - m[k];
      const double r[3] = {x[3 * k] - C[0], x[3 * k + 1] - C[1], x[3 * k + 2] - C[2]};
      const double arig[3] = {aC[0] + alpha[1] * r[2] - alpha[2] * r[1], aC[1] + alpha[2] * r[0] - alpha[0] * r[2],
                              aC[2] + alpha[0] * r[1] - alpha[1] * r[0]};
      for (int d = 0; d < 3; ++d) {
        // With physical mass 1, total mass 4, sf = 1 and a rigid acceleration of 2, a nodal force
        // of 2 becomes 2 + 3 * 2 = 8, and 8 / 4 gives back the acceleration 2.
        const double extra = sf * added * arig[d];
        force[3 * k + d] += extra;
        // The velocity at the step's middle, as the velocity update forms it.
        const double mass = total_mass[k];
        // Must follow the force update, because the mid-step velocity uses the full force with the
        // extra part in it, while the work counts the extra part alone.
        work += extra * (v[3 * k + d] + (mass != 0.0 ? 0.5 * dt * force[3 * k + d] / mass : 0.0));
      }
      const double vrig[3] = {vC[0] + om[1] * r[2] - om[2] * r[1], vC[1] + om[2] * r[0] - om[0] * r[2],
                              vC[2] + om[0] * r[1] - om[1] * r[0]};
      double rig2 = 0.0, dev2 = 0.0;
      for (int d = 0; d < 3; ++d) {
        rig2 += vrig[d] * vrig[d];
        dev2 += (v[3 * k + d] - vrig[d]) * (v[3 * k + d] - vrig[d]);
      }
      // Below full share, rigid motion still feels part of the added mass: the node responds like
      // a mass m * total / share, and the excess over m is stored. With m = 1, added = 3 and sf =
      // 0.5, share is 2.5, the apparent mass 4 / 2.5 = 1.6, and the factor on rig2 is 0.5 * 0.6 =
      // 0.3. The deviation from rigid motion carries the added mass in full in both branches.
      if (sf < 1.0) {
        const double share = sf * added + m[k];
        energy[k] += (share > 0.0 ? (1.0 - sf) * 0.5 * m[k] * added / share * rig2 : 0.0) + 0.5 * added * dev2;
      } else {
        energy[k] += 0.5 * added * dev2;
      }
    }
    // The energy the rolling forces feed into the motion, word 2.
    rdata[kWords * c + 1] -= work * dt;
  }
}

// Sums the work terms accumulated by sms_rolling over all commands. They are stored with reversed
// sign, so positive work by the extra forces lowers the result; without a table the result is 0.
double sms_rolling_energy_correction() {
  const int32_t commands = iglobal(w::sms_rolling_count);
  const double* rdata = seg::optional(ip_sms_roll_rdata, kWords * commands);
  if (rdata == nullptr) return 0.0;
  double e = 0.0;
  for (int32_t c = 0; c < commands; ++c) e += rdata[kWords * c + 1];
  return e;
}

// An error needs both words of a direction: for i = 2, word 154 nonzero and word 474 equal to 1.
// Without rolling commands nothing is checked, so the count must already be set.
void check_sms_rolling_loads() {
  if (iglobal(w::sms_rolling_count) <= 0) return;
  // Gravity that pulls on the added mass as well would be counted twice
  // once the added mass follows the rigid-body acceleration.
  for (int32_t i = 1; i <= 3; ++i)
    if (iglobal(152 + i) != 0 && iglobal(472 + i) == 1) korvane::error0(kGravityKeyword, i, 1, 3, 835, 1);
}
