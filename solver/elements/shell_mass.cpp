/*
 * Turns per-element mass-scale factors into added nodal mass, with one kernel serving 3- and
 * 4-node shells through its node count.
 */
#include "solver/elements/shell_mass.h"

#include <algorithm>

#include "solver/step/compute_segments.h"
#include "solver/store/globals.h"

void add_mass_shell_1(int32_t count, int32_t nodes, const double* mass, const int32_t* node, const int32_t* fail,
                      const double* mscale, double* node_addmass) {
  const double w = nodes == 3 ? 0.3333333333333333 : 0.25;
  for (int32_t e = 0; e < count; ++e) {
    if (fail[e] == 1) continue;
    // Only the first of the two stored factors counts; the step bookkeeping sets it to 0 where no
    // scaling is needed, and the clamp makes that no extra mass.
    const double Y = std::max(mscale[2 * int64_t{e}], 1.0);
    if (!(Y > 1.0)) continue;
    // Factor 3, mass 2 and four nodes give (3 - 1) * 2 * 0.25 = 1 per node.
    const double extra = (Y - 1.0) * mass[e] * w;
    for (int32_t k = 0; k < nodes; ++k) node_addmass[node[int64_t{nodes} * e + k] - 1] += extra;
  }
}

void add_mass_shell() {
  const int64_t n = iglobal(w::node_count);
  // Not cleared here, so a second call without a reset adds the mass twice.
  double* addmass = seg::optional(ip_node_addmass, n);
  if (addmass == nullptr) return;
  if (const int32_t c = iglobal(w::shellt_count); c > 0)
    add_mass_shell_1(c, 3, seg::need(ip_shellt_mass, c), seg::need(ip_shellt_node, 3 * int64_t{c}),
                     seg::need(ip_shellt_fail, c), seg::need(ip_shellt_mscale, 2 * int64_t{c}), addmass);
  if (const int32_t c = iglobal(w::shellq_count); c > 0)
    add_mass_shell_1(c, 4, seg::need(ip_shellq_mass, c), seg::need(ip_shellq_node, 4 * int64_t{c}),
                     seg::need(ip_shellq_fail, c), seg::need(ip_shellq_mscale, 2 * int64_t{c}), addmass);
}
