// Nodal contact pressure or impulse for the result files: the nodal loads
// gathered since the last call, moved from tied and split nodes to the nodes
// that carry them, divided by the node areas.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "solver/contact/contact.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace {

// Node-class factors of the pressure (node class 1..13).
constexpr double kClassFactor[13] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.05, 0.93, 1.24, 1.0, 1.0, 1.0, 1.0};

// Takes a zero-based node index. Missing classes and classes outside 1 to 13 give the neutral
// factor 1; class 8, for example, reads entry 7 and gives 0.93.
double class_factor(const int32_t* type2, int64_t j) {
  if (type2 == nullptr) return 1.0;
  const int32_t t = type2[j];
  return t >= 1 && t <= 13 ? kClassFactor[t - 1] : 1.0;
}

// Turns a segment indexed from 1 into a plain pointer indexed from 0, or null when it is absent or
// holds fewer than n values, so callers need to test only the pointer.
template <char H>
auto seg_or_null(db_slot<H> s, int64_t n) -> typename db_heap_type<H>::type* {
  const auto v = db_segment(s);
  return n > 0 && v.ptr != nullptr && v.count >= n ? v.data() : nullptr;
}

// Loads of tied nodes handed to their masters, level by level from the last.
void hand_over_tied_loads(std::vector<double>& f, const std::vector<double>& g, int64_t nn) {
  const int32_t levels = iglobal(w::constraint_levels);
  if (levels < 1) return;
  const auto ptr_free = db_segment(ip_jcon_ptr_free);
  const auto ptr_node = db_segment(ip_jcon_ptr_node);
  const auto free_list = db_segment(ip_jcon_free);
  const auto node_list = db_segment(ip_jcon_node);
  const auto icon1 = db_segment(ip_icon1);
  const auto icon2 = db_segment(ip_icon2);
  const auto rcon2 = db_segment(ip_rcon2);
  const auto jcon1 = db_segment(ip_jcon1);
  const auto jcon2 = db_segment(ip_jcon2);
  const auto scon2 = db_segment(ip_scon2);
  const double* area = seg_or_null(ip_node_area, nn);
  const int32_t* n2f = seg_or_null(ip_merge_n2f, nn);
  if (ptr_free.count < levels + 1 || ptr_node.count < levels + 1 || icon1.count < nn + 1) return;
  // Shares are taken from g, the loads before any hand-over, since f changes inside the loop. A
  // load of 10 with weights 0.25 and 0.75 gives 2.5 and 7.5; taken from f, the second share would
  // be 0.75 of the remaining 7.5. What the masters gain is subtracted from d, so the total is
  // kept.
  auto to_masters = [&](int32_t d) {
    for (int32_t k = icon1(d); k < icon1(d + 1); ++k) {
      const int32_t m = icon2(k);
      const double w = rcon2(k);
      for (int c = 0; c < 3; ++c) {
        f[3 * (m - 1) + c] += w * g[3 * (d - 1) + c];
        f[3 * (d - 1) + c] -= w * g[3 * (d - 1) + c];
      }
    }
  };
  // Going from the last level down lets a face node pass on what deeper levels have already added
  // to it.
  for (int32_t i = levels; i >= 1; --i) {
    for (int32_t k = ptr_free(i); k < ptr_free(i + 1); ++k) to_masters(free_list(k));
    for (int32_t k = ptr_node(i); k < ptr_node(i + 1); ++k) {
      const int32_t t = node_list(k);
      const bool on_face = n2f != nullptr && n2f[t - 1] >= 0;
      // A node with zero area, or any node when the merge table is absent, keeps its load here.
      if (!on_face && area != nullptr && area[t - 1] != 0.0 && n2f != nullptr) to_masters(t);
    }
    // A second sweep over the same nodes, run once the first has finished, because these nodes
    // pass on their current load f, including what they have just received, rather than the
    // original g.
    for (int32_t k = ptr_node(i); k < ptr_node(i + 1); ++k) {
      const int32_t t = node_list(k);
      if (n2f == nullptr || n2f[t - 1] < 0 || jcon1.count < 2 * int64_t{t + 1}) continue;
      // Each node owns two consecutive rows of the pointer table, and this range spans both: node
      // 3 runs from jcon1(5) up to, but not including, jcon1(7).
      for (int32_t q = jcon1(2 * t - 1); q < jcon1(2 * t + 1); ++q) {
        const int32_t node = jcon2(q);
        const double w = scon2(q);
        for (int c = 0; c < 3; ++c) f[3 * (node - 1) + c] += w * f[3 * (t - 1) + c];
      }
      for (int c = 0; c < 3; ++c) f[3 * (t - 1) + c] = 0.0;
    }
  }
}

}  // namespace

void contact_pressure(const double* node_pforce, float* node_impulse, int32_t compressive_only) {
  const int64_t nn = iglobal(w::node_count);
  const int32_t mode = iglobal(w::pdomain_impulse);
  if (nn < 1 || mode == 0 || node_pforce == nullptr || node_impulse == nullptr) return;
  std::vector<double> f(3 * static_cast<size_t>(nn)), g;
  // The sign is turned here, so the mode -1 branch adds the load's component along the normal
  // while the other branch subtracts to get back the original sign.
  for (int64_t k = 0; k < 3 * nn; ++k) f[static_cast<size_t>(k)] = -node_pforce[k];
  // The copy must be made before the hand-over, which needs the untouched loads beside the ones it
  // changes.
  g = f;
  hand_over_tied_loads(f, g, nn);
  const double* area = seg_or_null(ip_node_area, nn);
  const double* normal = seg_or_null(ip_node_norm, 3 * nn);
  const int32_t* type2 = seg_or_null(ip_node_type2, nn);
  const double time = rglobal(w::time), pascal = rglobal(w::unit_pressure);
  const int32_t groups = iglobal(w::split_group_count);
  // Split nodes: a group with one sub-group shares the sum of all its
  // members, otherwise each sub-group shares the sum of its own members.
  std::vector<int32_t> member_group;  // per node: 0, or the group of a split node
  std::vector<int32_t> member_sub;
  std::vector<double> sub_area, sub_normal;
  std::vector<int64_t> sub_index;  // per node: index of its sub-group total
  const auto sptr = db_segment(ip_split_ptr);
  const auto slist = db_segment(ip_split_list);
  const auto sidata = db_segment(ip_split_idata);
  // When this block is skipped, member_group stays empty, and the node loop below uses that to
  // tell that no node is split.
  if (groups > 0 && sptr.count >= groups + 1) {
    member_group.assign(static_cast<size_t>(nn), 0);
    member_sub.assign(static_cast<size_t>(nn), 0);
    sub_index.assign(static_cast<size_t>(nn), -1);
    std::vector<double> sum;
    for (int32_t gi = 1; gi <= groups; ++gi) {
      const int32_t subs = sidata.count >= 10 * int64_t{gi} ? std::max(1, sidata(10 * int64_t{gi - 1} + 1)) : 1;
      const size_t base = sub_area.size();
      sub_area.resize(base + static_cast<size_t>(subs), 0.0);
      sub_normal.resize(3 * (base + static_cast<size_t>(subs)), 0.0);
      sum.assign(3 * static_cast<size_t>(subs), 0.0);
      for (int32_t r = sptr(gi); r < sptr(gi + 1); ++r) {
        const int32_t node = slist(12 * int64_t{r - 1} + 1);
        // Sub-group numbers are clamped to 1..subs so that they always index the totals of this
        // group.
        const int32_t s = subs == 1 ? 1 : std::max(1, std::min(subs, slist(12 * int64_t{r - 1} + 2)));
        if (node < 1 || node > nn) continue;
        member_group[static_cast<size_t>(node - 1)] = gi;
        // Totals of all groups lie in one array: if group 1 has two sub-groups, group 2 starts at
        // base 2 and its first sub-group has index 2.
        sub_index[static_cast<size_t>(node - 1)] = static_cast<int64_t>(base) + s - 1;
        for (int c = 0; c < 3; ++c) sum[3 * static_cast<size_t>(s - 1) + c] += f[3 * static_cast<size_t>(node - 1) + c];
        const double a = area != nullptr ? area[node - 1] : 0.0;
        sub_area[base + static_cast<size_t>(s - 1)] += a;
        // Normals are weighted by area, so large members dominate the common direction, which is
        // scaled to unit length further down.
        if (normal != nullptr)
          for (int c = 0; c < 3; ++c) sub_normal[3 * (base + static_cast<size_t>(s - 1)) + c] += a * normal[3 * (node - 1) + c];
      }
      // Needs the finished sums, hence a separate loop. Every member receives the full total, not
      // a part of it, because it is later divided by the total area.
      for (int32_t r = sptr(gi); r < sptr(gi + 1); ++r) {
        const int32_t node = slist(12 * int64_t{r - 1} + 1);
        if (node < 1 || node > nn) continue;
        const size_t s = static_cast<size_t>(sub_index[static_cast<size_t>(node - 1)]) - base;
        for (int c = 0; c < 3; ++c) f[3 * static_cast<size_t>(node - 1) + c] = sum[3 * s + c];
      }
    }
    for (size_t s = 0; s < sub_area.size(); ++s) {
      double* v = &sub_normal[3 * s];
      const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      // A zero sum, from missing or cancelling normals, stays zero and gives no normal load
      // instead of a division by zero.
      if (l > 0.0)
        for (int c = 0; c < 3; ++c) v[c] /= l;
    }
  }
  for (int64_t j = 0; j < nn; ++j) {
    const double c = class_factor(type2, j);
    const double* fj = &f[3 * static_cast<size_t>(j)];
    // Starts from the stored value, so results build up from call to call.
    double p = node_impulse[j];
    const bool split = !member_group.empty() && member_group[static_cast<size_t>(j)] != 0;
    if (!split) {
      const double A = area != nullptr ? area[j] : 0.0;
      // An unsplit node without a positive area is reset to zero, dropping what it had built up; a
      // split node whose total area is not positive keeps its value.
      if (!(A > 0.0)) {
        p = 0.0;
      } else if (mode == -1) {
        double fn = normal != nullptr ? fj[0] * normal[3 * j] + fj[1] * normal[3 * j + 1] + fj[2] * normal[3 * j + 2] : 0.0;
        if (compressive_only == 1 && fn < 0.0) fn = 0.0;
        // With factor 1.05, normal load 20 and area 4, the node gains 5.25.
        p += c * fn / A;
      } else {
        p -= c * fj[0] / A;
        // In this mode the second load word is read as a start time, from the input rather than
        // the sign-turned copy, and zero means none. The term applies only when no split groups
        // were set up at all.
        const double t0 = node_pforce[3 * j + 1];
        if (member_group.empty() && t0 != 0.0) p -= (time - t0) * 101300.0 * pascal;
      }
    } else {
      const size_t s = static_cast<size_t>(sub_index[static_cast<size_t>(j)]);
      // Members with loads 6 and 2 and areas 1 and 3 both get 8 / 4 = 2 before their own class
      // factor, so the value does not jump between split nodes.
      const double U = sub_area[s];
      if (U > 0.0) {
        if (mode == -1) {
          const double* n = &sub_normal[3 * s];
          double fn = fj[0] * n[0] + fj[1] * n[1] + fj[2] * n[2];
          if (compressive_only == 1 && fn < 0.0) fn = 0.0;
          p += c * fn / U;
        } else {
          p -= c * fj[0] / U;
        }
      }
    }
    node_impulse[j] = static_cast<float>(p);
  }
}

void contact_pressure_output() {
  if (iglobal(w::pdomain_impulse) == 0 || iglobal(w::model_check) != 0) return;
  const bool due = rglobal(w::since_series) >= rglobal(w::series_interval) ||
                   (rglobal(w::time) >= rglobal(w::end_time) && iglobal(w::springback_running) == 0);
  // Until output is due the loads are left alone and go on gathering.
  if (!due) return;
  const int64_t nn = iglobal(w::node_count);
  double* pforce = seg_or_null(ip_node_pforce, 3 * nn);
  float* impulse = seg_or_null(ip_node_impulse, nn);
  if (pforce == nullptr || impulse == nullptr) return;
  contact_pressure(pforce, impulse, 0);
  // The loads are now contained in the impulse; without clearing them, the next call would add
  // them again.
  for (int64_t k = 0; k < 3 * nn; ++k) pforce[k] = 0.0;
}
