#include "solver/step/run_health.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/output/output_driver.h"
#include "solver/report/error.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/host_pieces.h"
#include "gpu/include/gpu/gpu_entry.h"
#include "input_parser/keyword_fields.h"

namespace {

struct Reference {
  bool set = false;
  double balance = 0.0;       // balance at the first energy pass
  double stored = 0.0;        // kinetic energy at the first energy pass
  double entered = 0.0;       // largest energy that entered so far
  double mass_size2 = 0.0;    // mass times the square of the element size
  int32_t beyond = 0;         // consecutive passes beyond the tolerance
  // The balance of the rows (kinetic energy of the whole step).
  bool row_set = false;
  double row_balance = 0.0;   // balance of the first row
  int32_t warn_rows = 0;      // consecutive rows beyond the warning share
  bool warned = false;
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
  // The failure flags read in place; a short array through the accessor.
  const auto count = [&](int32_t f, int32_t n, const auto& fail_segment) {
    if (n <= 0) return;
    all += n;
    if (const int32_t* fail = seg::optional(fail_segment, n)) {
      int64_t failed = 0;
      for (int32_t e = 0; e < n; ++e) failed += fail[e] == 1;
      intact += n - failed;
      return;
    }
    for (int32_t e = 1; e <= n; ++e)
      if (element_fail(e, f) != 1) ++intact;
  };
  for (int32_t f = 1; f <= 9; ++f) count(f, iglobal(f), seg::fam_fail[f]);
  count(91, iglobal(w::shellt_count), ip_shellt_fail);
  count(92, iglobal(w::shellq_count), ip_shellq_fail);
}

// The part whose internal and kinetic energy grew most since the first
// energy pass, and by how much; 0 when there is none.
int32_t part_of_largest_growth(const double* rdata, int32_t parts, double& growth) {
  int32_t worst = 0;
  growth = 0.0;
  for (int32_t p = 1; p <= parts && rdata != nullptr; ++p) {
    const double e0 = static_cast<size_t>(p) <= g_ref.parts.size() ? g_ref.parts[static_cast<size_t>(p - 1)] : 0.0;
    const double g = part_energy(rdata, p) - e0;
    if (worst == 0 || g > growth) {
      worst = p;
      growth = g;
    }
  }
  return worst;
}

std::string largest_growth_text(int32_t worst, double growth) {
  return "largest energy growth in part ID " + std::to_string(part_i2u(worst)) + ": " + sci(growth);
}

[[noreturn]] void stop_unhealthy(int32_t message, const double* rdata, int32_t parts,
                                 const std::string& what = std::string()) {
  double growth = 0.0;
  const int32_t worst = part_of_largest_growth(rdata, parts, growth);
  std::vector<std::string> items;
  items.push_back(what.empty() ? "at time " + sci(rglobal(w::time)) + ", step " + std::to_string(iglobal(w::pass_counter))
                               : what);
  if (worst != 0) items.push_back(largest_growth_text(worst, growth));
  // The node that moves fastest, where an unstable solution shows first.
  const int64_t n = iglobal(w::node_count);
  if (const double* v = seg::optional(ip_node_velo, 3 * n); v != nullptr && n > 0) {
    int64_t fastest = 0;
    double top = -1.0;
    for (int64_t i = 0; i < n; ++i) {
      const double s = v[3 * i] * v[3 * i] + v[3 * i + 1] * v[3 * i + 1] + v[3 * i + 2] * v[3 * i + 2];
      if (!(s <= top)) {
        top = s;
        fastest = i;
        if (!std::isfinite(s)) break;
      }
    }
    const int32_t node = static_cast<int32_t>(fastest + 1);
    const int32_t part = node_part_id(node);
    items.push_back("fastest node ID " + std::to_string(node_i2u(node)) +
                    (part > 0 ? ", part ID " + std::to_string(part) : std::string()) + ", speed " + sci(std::sqrt(top)));
  }
  if (message == 383)
    items.push_back("Hint: eroded_elements.info lists the erosion codes; for negative volumes (code 5) "
                    "reduce the time step scale factor");
  else
    items.push_back("Hint: reduce the time step scale factor");
  // The last result frame shows the state that went wrong, when it is a
  // state of numbers.
  if (std::isfinite(growth)) {
    iglobal(w::output_request) = 1;
    output(1);
  }
  korvane::error_list(message, items);
  korvane::stop_code(1);
}

// Mass of the model times the square of its typical element size; with the
// step it gives an energy of the model at a strain of about 1e-6 (a wave speed
// from the element size and the step). Round-off in a model at rest stays many
// decades below it; an unstable run passes it within a few steps, and so does
// the energy a slow impact gains: a 0.5 kg steel block dropped at 1 m/s on a
// steel plate brings some eighty times the floor (at a strain of 1e-5 the
// floor was as large as what the drop brought, and a contact that doubled
// the energy went unseen).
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

// True while a particle of the particle domain is still in it: a model whose
// elements were all turned into particles (a clean-up into smoothed
// particles, erosion into particles) goes on as particles. A particle that
// rides on an element is out of the dynamics only until the particle step
// sets it free, in the pass after its element went.
bool particles_carry_on() {
  if (iglobal(w::pdomain_present) == 0) return false;
  const auto leak = db_segment(ip_pdomain_leak);
  const auto element = db_segment(ip_pdomain_element);
  const int64_t n = std::min<int64_t>(iglobal(w::particle_count), leak.count);
  for (int64_t p = 1; p <= n; ++p)
    if (leak(p) != 1 || (2 * p <= element.count && element(2 * p - 1) != 0)) return true;
  return false;
}

double round_off_floor() {
  const double dt = rglobal(w::dt);
  const double e = dt > 0.0 ? 1e-12 * g_ref.mass_size2 / (dt * dt) : 0.0;
  return std::isfinite(e) ? e : 0.0;
}

// Not zero when a value is not finite (each value times zero is a zero, or
// not a number for an infinity or a value that is not a number). Four sums
// side by side, so that the additions do not wait for one another; on the
// GPU path the values are looked at in pieces on the engine's workers.
double finite_probe_run(const double* v, int64_t n) {
  double s[4] = {0.0, 0.0, 0.0, 0.0};
  int64_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (int k = 0; k < 4; ++k) s[k] += v[i + k] * 0.0;
  for (; i < n; ++i) s[0] += v[i] * 0.0;
  return (s[0] + s[1]) + (s[2] + s[3]);
}

bool not_finite_anywhere(const double* v, int64_t n) {
  if (!gpu_engine_exists() || !host_pieces::spread() || n < 4 * host_pieces::kPiece)
    return finite_probe_run(v, n) != 0.0;
  std::atomic<bool> seen{false};
  host_pieces::run(n, [&](int64_t first, int64_t last) {
    if (finite_probe_run(v + first, last - first) != 0.0) seen.store(true, std::memory_order_relaxed);
  });
  return seen.load();
}

std::string triple(const double* v) {
  char b[96];
  std::snprintf(b, sizeof b, "(%.4E, %.4E, %.4E)", v[0], v[1], v[2]);
  return b;
}

// Names the node, its part, the time and the values that went wrong, and
// stops. No result frame is written: the state is not a number.
[[noreturn]] void stop_not_finite(int32_t message, int64_t i, const double* x, const double* v, const char* what) {
  const int32_t node = static_cast<int32_t>(i + 1);
  const int32_t part = node_part_id(node);
  std::vector<std::string> items;
  std::string where = "node ID " + std::to_string(node_i2u(node));
  where += part > 0 ? ", part ID " + std::to_string(part) : std::string(", in no element");
  where += ", at time " + sci(rglobal(w::time)) + ", step " + std::to_string(iglobal(w::pass_counter));
  items.push_back(where);
  if (what != nullptr) items.emplace_back(what);
  if (x != nullptr) items.push_back("coordinates " + triple(x + 3 * i));
  if (v != nullptr) items.push_back("velocity " + triple(v + 3 * i));
  items.emplace_back(message == 861 ? "Hint: check the initial velocities, coordinates and initial stresses of the deck"
                                    : "Hint: reduce the time step scale factor; check the loads, initial velocities "
                                      "and material constants of that part");
  korvane::error_list(message, items);
  korvane::stop_code(1);
}

}  // namespace

int32_t node_part_id(int32_t node) {
  int32_t nodes[64];
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      element_nodes(e, f, nodes);
      for (int32_t j = 0; j < db_family_nodes[f]; ++j)
        if (nodes[j] == node) return part_i2u(element_pid(e, f));
    }
  for (int32_t f : {91, 92})
    for (int32_t e = 1, n = iglobal(f == 91 ? w::shellt_count : w::shellq_count); e <= n; ++e) {
      element_nodes(e, f, nodes);
      for (int32_t j = 0; j < (f == 91 ? 3 : 4); ++j)
        if (nodes[j] == node) return part_i2u(element_pid(e, f));
    }
  return 0;
}

void check_nodal_state() {
  const int64_t n = iglobal(w::node_count);
  if (n < 1) return;
  const double* x = seg::optional(ip_node_coord, 3 * n);
  const double* v = seg::optional(ip_node_velo, 3 * n);
  const bool bad_x = x != nullptr && not_finite_anywhere(x, 3 * n);
  const bool bad_v = v != nullptr && not_finite_anywhere(v, 3 * n);
  if (!bad_x && !bad_v) return;
  for (int64_t i = 0; i < 3 * n; ++i)
    if ((x != nullptr && !std::isfinite(x[i])) || (v != nullptr && !std::isfinite(v[i])))
      stop_not_finite(860, i / 3, x, v, nullptr);
  stop_not_finite(860, 0, x, v, nullptr);
}

void check_start_state() {
  const int64_t n = iglobal(w::node_count);
  const double* x = seg::optional(ip_node_coord, 3 * n);
  const double* v = seg::optional(ip_node_velo, 3 * n);
  const double* m = seg::optional(ip_node_mass, n);
  const double* a = seg::optional(ip_node_addmass, n);
  // The energies of the parts are kept in single precision: a kinetic
  // energy beyond the largest real they hold (a velocity of 1e19 on a
  // block of a few kilograms) would run on with an infinite part energy.
  constexpr double kLargest = input_parser::kLargestReal;
  double total = 0.0;
  int64_t fastest = -1;
  double fastest_e = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    bool finite = true;
    for (int k = 0; k < 3; ++k)
      finite = finite && (x == nullptr || std::isfinite(x[3 * i + k])) && (v == nullptr || std::isfinite(v[3 * i + k]));
    if (!finite) stop_not_finite(861, i, x, v, nullptr);
    if (v == nullptr || m == nullptr) continue;
    const double v2 = v[3 * i] * v[3 * i] + v[3 * i + 1] * v[3 * i + 1] + v[3 * i + 2] * v[3 * i + 2];
    const double e = 0.5 * (m[i] + (a != nullptr ? a[i] : 0.0)) * v2;
    if (!(e <= kLargest)) stop_not_finite(861, i, x, v, ("kinetic energy " + sci(e) + ", above 3.4E+38").c_str());
    total += e;
    if (e > fastest_e) {
      fastest_e = e;
      fastest = i;
    }
  }
  if (!(total <= kLargest) && fastest >= 0)
    stop_not_finite(861, fastest, x, v,
                    ("kinetic energy of the model " + sci(total) + ", above 3.4E+38; this node's " + sci(fastest_e)).c_str());
  if (!std::isfinite(rglobal(w::internal_energy))) {
    std::vector<std::string> items{"internal energy " + sci(rglobal(w::internal_energy)) + " at time " +
                                       sci(rglobal(w::time)),
                                   "Hint: check the initial stresses and material constants of the deck"};
    korvane::error_list(861, items);
    korvane::stop_code(1);
  }
}

double& step_count_bound() {
  static double bound = kDefaultStepCountBound;
  return bound;
}

void reset_run_health() { g_ref = Reference{}; }

void check_run_health(double balance, double work, double artificial, double stored) {
  const int32_t parts = iglobal(w::part_count);
  const double* rdata = seg::optional(ip_part_rdata, 1000 * int64_t{parts});
  balance -= artificial;
  if (!g_ref.set || rglobal(w::time) == rglobal(w::start_time)) {
    g_ref = Reference{};
    g_ref.set = true;
    g_ref.balance = balance;
    g_ref.stored = stored;
    g_ref.mass_size2 = mass_size2();
    g_ref.parts.assign(static_cast<size_t>(parts > 0 ? parts : 0), 0.0);
    for (int32_t p = 1; p <= parts && rdata != nullptr; ++p) g_ref.parts[static_cast<size_t>(p - 1)] = part_energy(rdata, p);
  }
  g_ref.entered = std::max(g_ref.entered, std::abs(g_ref.balance) + std::abs(work) + std::abs(artificial));
  // Growth of the balance, or growth of the kinetic energy beyond the energy
  // that entered, which no sound run reaches (a model whose
  // dissipated work turns negative keeps its balance while it blows up).
  const double growth = std::max(balance - g_ref.balance, stored - g_ref.stored - g_ref.entered);
  // A balance that is not a number is no swing.
  if (!std::isfinite(balance) || !std::isfinite(stored))
    stop_unhealthy(382, rdata, parts,
                   "at time " + sci(rglobal(w::time)) + ", step " + std::to_string(iglobal(w::pass_counter)) +
                       ": the energy balance is not a finite number (internal energy " +
                       sci(rglobal(w::internal_energy)) + ", kinetic energy " + sci(rglobal(w::kinetic_energy)) + ")");
  // The first steps of a driven model swing while the kinetic energy lags the
  // internal one; growth that lasts three energy passes is no such swing.
  g_ref.beyond = growth <= kEnergyGrowthTolerance * g_ref.entered + round_off_floor() ? 0 : g_ref.beyond + 1;
  if (g_ref.beyond >= kEnergyGrowthPasses) stop_unhealthy(382, rdata, parts);
  int64_t all = 0, intact = 0;
  element_counts(all, intact);
  // A gas grid, rebars and particles go on without the elements.
  if (all > 0 && intact == 0 && iglobal(w::gas_grid) == 0 && iglobal(w::rebar_truss_count) == 0 && !particles_carry_on())
    stop_unhealthy(383, rdata, parts);
}

void check_energy_balance(double balance, double artificial) {
  balance -= artificial;
  if (!g_ref.set || !std::isfinite(balance)) return;
  if (!g_ref.row_set) {
    g_ref.row_set = true;
    g_ref.row_balance = balance;
  }
  const double grown = balance - g_ref.row_balance, entered = g_ref.entered;
  // A model into which nothing entered has only round-off to gain.
  g_ref.warn_rows = grown > kBalanceWarnShare * entered + round_off_floor() ? g_ref.warn_rows + 1 : 0;
  if (g_ref.warned || g_ref.warn_rows < kBalanceRows) return;
  g_ref.warned = true;
  char line[320];
  std::snprintf(line, sizeof line,
                "at time %.4E, step %d: energy balance %.4E, %.4E at the first row: grown by %.4E, %.1f %% of the "
                "%.4E that entered",
                rglobal(w::time), iglobal(w::pass_counter), balance, g_ref.row_balance, grown,
                entered > 0.0 ? 100.0 * grown / entered : 0.0, entered);
  std::vector<std::string> items{line};
  const int32_t parts = iglobal(w::part_count);
  const double* rdata = seg::optional(ip_part_rdata, 1000 * int64_t{parts});
  double growth = 0.0;
  if (const int32_t worst = part_of_largest_growth(rdata, parts, growth); worst != 0)
    items.push_back(largest_growth_text(worst, growth));
  std::snprintf(line, sizeof line, "the run goes on; beyond %.0f %% it stops (message 382)",
                100.0 * kEnergyGrowthTolerance);
  items.emplace_back(line);
  korvane::warning_list(kBalanceDrifting, items);
}
