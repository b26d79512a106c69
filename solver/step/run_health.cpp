#include "solver/step/run_health.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/output/output_driver.h"
#include "solver/report/error.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"

namespace {

struct Reference {
  bool set = false;
  double balance = 0.0;       // balance at the first energy pass
  double entered = 0.0;       // largest energy that entered so far
  double mass_size2 = 0.0;    // mass times the square of the element size
  int32_t beyond = 0;         // consecutive passes beyond the tolerance
  std::vector<double> parts;  // part energies at the first energy pass
};
Reference g_ref;

double part_word(const double* rdata, int32_t p, int32_t w) { return rdata[1000 * (int64_t{p} - 1) + w - 1]; }

// Internal plus kinetic energy of part p.
double part_energy(const double* rdata, int32_t p) {
  return part_word(rdata, p, 12) + part_word(rdata, p, 13) + part_word(rdata, p, 14) + part_word(rdata, p, 19);
}

std::string sci(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4E", v);
  return b;
}

// Elements of the model and those still intact.
void element_counts(int64_t& all, int64_t& intact) {
  all = intact = 0;
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      ++all;
      if (element_fail(e, f) != 1) ++intact;
    }
  for (int32_t f : {91, 92})
    for (int32_t e = 1, n = iglobal(f == 91 ? w::shellt_count : w::shellq_count); e <= n; ++e) {
      ++all;
      if (element_fail(e, f) != 1) ++intact;
    }
}

[[noreturn]] void stop_unhealthy(int32_t message, const double* rdata, int32_t parts) {
  int32_t worst = 0;
  double growth = 0.0;
  for (int32_t p = 1; p <= parts && rdata != nullptr; ++p) {
    const double e0 = static_cast<size_t>(p) <= g_ref.parts.size() ? g_ref.parts[static_cast<size_t>(p - 1)] : 0.0;
    const double g = part_energy(rdata, p) - e0;
    if (worst == 0 || g > growth) {
      worst = p;
      growth = g;
    }
  }
  std::vector<std::string> items;
  items.push_back("at time " + sci(rglobal(w::time)) + ", step " + std::to_string(iglobal(w::pass_counter)));
  if (worst != 0)
    items.push_back("largest energy growth in part ID " + std::to_string(part_i2u(worst)) + ": " + sci(growth));
  if (message == 383)
    items.push_back("Hint: eroded_elements.info lists the erosion codes; for negative volumes (code 5) "
                    "reduce the time step scale factor");
  else
    items.push_back("Hint: reduce the time step scale factor");
  // The last result frame shows the state that went wrong.
  iglobal(w::output_request) = 1;
  output(1);
  korvane::error_list(message, items);
  korvane::stop_code(1);
}

// Mass of the model times the square of its typical element size; with the
// step it gives an energy of the model at a strain of about 1e-5 (a wave speed
// from the element size and the step). Round-off in a model at rest stays many
// decades below it; an unstable run passes it within a few steps.
double mass_size2() {
  const int64_t n = iglobal(w::node_count);
  const double* x = seg::optional(ip_node_coord, 3 * n);
  const double* m = seg::optional(ip_node_mass, n);
  int64_t all = 0, intact = 0;
  element_counts(all, intact);
  if (x == nullptr || m == nullptr || n == 0 || all == 0) return 0.0;
  double lo[3] = {x[0], x[1], x[2]}, hi[3] = {x[0], x[1], x[2]}, mass = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], x[3 * i + k]);
      hi[k] = std::max(hi[k], x[3 * i + k]);
    }
    mass += m[i];
  }
  const double d2 = (hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                    (hi[2] - lo[2]) * (hi[2] - lo[2]);
  const double size = std::sqrt(d2) / std::cbrt(static_cast<double>(all));
  return mass * size * size;
}

double round_off_floor() {
  const double dt = rglobal(w::dt);
  const double e = dt > 0.0 ? 1e-10 * g_ref.mass_size2 / (dt * dt) : 0.0;
  return std::isfinite(e) ? e : 0.0;
}

}  // namespace

void reset_run_health() { g_ref = Reference{}; }

void check_run_health(double balance, double work, double artificial) {
  const int32_t parts = iglobal(w::part_count);
  const double* rdata = seg::optional(ip_part_rdata, 1000 * int64_t{parts});
  balance -= artificial;
  if (!g_ref.set || rglobal(w::time) == rglobal(w::start_time)) {
    g_ref = Reference{};
    g_ref.set = true;
    g_ref.balance = balance;
    g_ref.mass_size2 = mass_size2();
    g_ref.parts.assign(static_cast<size_t>(parts > 0 ? parts : 0), 0.0);
    for (int32_t p = 1; p <= parts && rdata != nullptr; ++p) g_ref.parts[static_cast<size_t>(p - 1)] = part_energy(rdata, p);
  }
  g_ref.entered = std::max(g_ref.entered, std::abs(g_ref.balance) + std::abs(work) + std::abs(artificial));
  const double growth = balance - g_ref.balance;
  // The first steps of a driven model swing while the kinetic energy lags the
  // internal one; growth that lasts three energy passes is no such swing.
  g_ref.beyond = growth <= kEnergyGrowthTolerance * g_ref.entered + round_off_floor() ? 0 : g_ref.beyond + 1;
  if (g_ref.beyond >= kEnergyGrowthPasses) stop_unhealthy(382, rdata, parts);
  int64_t all = 0, intact = 0;
  element_counts(all, intact);
  if (all > 0 && intact == 0) stop_unhealthy(383, rdata, parts);
}
