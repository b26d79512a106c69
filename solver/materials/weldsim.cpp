// Weld-simulation results per node (*INITIAL_STATE_WELDSIM: yield strength
// and a second state value; *INITIAL_STRESS_WELDSIM or *INITIAL_STRESS_NODE:
// residual stresses) interpolated linearly from the corner nodes into the
// integration points of the solid elements whose corners all carry values.
#include "solver/materials/weldsim.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "solver/elements/element_shape.h"
#include "solver/geometry/set_definitions.h"
#include "solver/materials/mat_history_info.h"
#include "solver/materials/init_state_marks.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/globals.h"

namespace {

constexpr int32_t kState = 75, kStress = 77;

// Six values and a flag per node, by internal node number.
struct NodalTable {
  std::vector<double> values;
  std::vector<int32_t> flag;
  explicit NodalTable(int32_t nodes)
      : values(6 * static_cast<size_t>(std::max(nodes, 0)), 0.0), flag(static_cast<size_t>(std::max(nodes, 0)), 0) {}
};

// Node copies of split-capable solids take the values of the node they copy.
void spread_over_split_groups(NodalTable& table) {
  for (const auto& members : init_state::split_groups()) {
    int32_t from = 0;
    for (int32_t j : members)
      if (table.flag[static_cast<size_t>(j - 1)] != 0) from = j;
    if (from == 0) continue;
    for (int32_t j : members) {
      if (j == from) continue;
      std::copy_n(table.values.begin() + 6 * (from - 1), 6, table.values.begin() + 6 * (j - 1));
      table.flag[static_cast<size_t>(j - 1)] = table.flag[static_cast<size_t>(from - 1)];
    }
  }
}

// Reads every instance of the keyword into the table. Each instance holds
// its first-line values (`lead_ints` integers, `lead_reals` reals), then one
// integer and six reals per node line; the integers end with the list
// marker and the reals with one closing value.
void read_table(int32_t kw, int32_t lead_ints, int32_t lead_reals, NodalTable& table) {
  const auto ints = db_segment(ip_ikey, kw);
  const auto reals = db_segment(ip_rkey, kw);
  const int64_t ni = ints.filled, nr = reals.filled;
  int64_t i = 1, r = 1;
  for (int32_t instance = 1; instance <= preprocess::records(kw) && i <= ni; ++instance) {
    const int32_t source = lead_ints > 0 ? ints(i) : 0;
    i += lead_ints;
    double scale[6];
    for (int k = 0; k < 6; ++k) {
      const double s = r + std::min(k, lead_reals - 1) <= nr ? reals(r + std::min(k, lead_reals - 1)) : 0.0;
      scale[k] = s == 0.0 ? 1.0 : s;
    }
    r += lead_reals;
    for (int32_t line = 2; i <= ni && ints(i) != set_terminator; ++i, r += 6, ++line) {
      if (r + 5 > nr) break;
      double v[6];
      bool any = false;
      for (int k = 0; k < 6; ++k) {
        v[k] = reals(r + k) * scale[k];
        any = any || v[k] != 0.0;
      }
      const int32_t user = ints(i);
      const int32_t n = node_u2i(user, 0);
      if (n < 1) korvane::error1(kw, instance, line, 1, 16, 1, user, 0, 0);
      // A state line of zeros carries no result for its node.
      if (kw == kState && !any) continue;
      std::copy(v, v + 6, table.values.begin() + 6 * (n - 1));
      table.flag[static_cast<size_t>(n - 1)] = kw == kState ? std::max(source, 1) : 1;
    }
    ++i;  // the list marker
    ++r;  // the closing value
  }
  spread_over_split_groups(table);
}

// Linear family whose corner shape functions interpolate the nodal table.
int32_t corner_family(int32_t family) {
  if (family == 2 || family == 4 || family == 6) return 2;
  if (family == 7 || family == 8 || family == 9) return 7;
  return 1;
}

// Each integration point of the solid elements whose corner nodes all carry
// a flag of 1, with the six values interpolated from the corners.
template <class Body>
void each_covered_point(const NodalTable& table, Body body) {
  for (int32_t f = 1; f <= 9; ++f) {
    const int32_t corners = db_family_corners[f], points = iglobal(259 + f), linear = corner_family(f);
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      int32_t nodes[64] = {};
      element_nodes(e, f, nodes);
      bool covered = true;
      for (int32_t c = 0; c < corners && covered; ++c)
        covered = nodes[c] >= 1 && table.flag[static_cast<size_t>(nodes[c] - 1)] == 1;
      if (!covered) continue;
      for (int32_t p = 1; p <= points; ++p) {
        double n[8] = {};
        if (f == 1) {
          std::fill(n, n + 4, 0.25);
        } else {
          const double* xi = ip_parametric_position(f, p);
          element_sfun(xi, linear, n);
        }
        double v[6] = {};
        for (int32_t c = 0; c < corners; ++c)
          for (int k = 0; k < 6; ++k) v[k] += n[c] * table.values[6 * static_cast<size_t>(nodes[c] - 1) + k];
        body(e, f, p, v);
      }
    }
  }
}

// Positions of the imported yield strength and of the second value by
// material type; 0 where the type takes neither.
void positions(int32_t type, int32_t& yield, int32_t& second) {
  yield = second = 0;
  switch (type) {
    case 2: yield = 6, second = 4; break;
    case 3: yield = 25, second = 3; break;
    case 33: yield = 2, second = 3; break;
    case 50: yield = 22, second = 3; break;
    default: break;
  }
}

}  // namespace

void init_weldsim_state() {
  NodalTable table(iglobal(w::node_count));
  read_table(kState, 1, 6, table);
  each_covered_point(table, [](int32_t e, int32_t f, int32_t p, const double* v) { init_weldsim_state_2(e, f, p, v); });
}

void init_weldsim_state_2(int32_t e, int32_t f, int32_t p, const double* v) {
  int32_t yield = 0, second = 0;
  positions(element_mat_type(e, f), yield, second);
  if (yield == 0) return;
  double held = 0.0;
  // A yield value that is not a number leaves the yield position as it is.
  if (!std::isnan(v[0])) {
    get_history_variable(e, f, p, yield, held);
    store_history_variable(e, f, p, yield, held == 0.0 ? v[0] : std::min(v[0], held));
  }
  get_history_variable(e, f, p, second, held);
  store_history_variable(e, f, p, second, std::max(held, v[1]));
}

void init_weldsim_stress() {
  NodalTable table(iglobal(w::node_count));
  read_table(kStress, 0, 1, table);
  each_covered_point(table, [](int32_t e, int32_t f, int32_t p, const double* v) {
    if (element_mat_type(e, f) != 3) return;
    // The volumetric state of the metal law beside its stress, as the
    // stress functions keep it (its texture starts further on).
    const double k = db_segment(ip_mat_parm)(200LL * (element_mat_id(e, f) - 1) + 198);
    if (k > 0.0) store_history_variable(e, f, p, 6, (v[0] + v[1] + v[2]) / 3.0 / k);
    set_stress_tensor(e, f, p, v);
  });
}

namespace {

// "A material direction vector has length zero, or the second one lies along the first"
constexpr int32_t kDegenerateDirection = 15751;

std::string vector_text(const double* v) {
  return "(" + korvane::info_real_text(v[0]) + ", " + korvane::info_real_text(v[1]) + ", " +
         korvane::info_real_text(v[2]) + ")";
}

// The two directions of a node line (fields 2 to 4 and 5 to 7): a first
// direction of length zero, or a second one of length zero or along the
// first, gives no material axes; the run stops at the field with the values.
void refuse_degenerate_directions(int32_t keyword, int32_t r, const double* v) {
  const double* a = v;
  const double* b = v + 3;
  const double aa = a[0] * a[0] + a[1] * a[1] + a[2] * a[2], bb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
  const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  int32_t field = 0;
  if (!(aa > 0.0) || !std::isfinite(aa)) field = 2;
  // Parallel up to rounding: the sine of the angle between them below 1e-6.
  else if (!(bb > 0.0) || !std::isfinite(bb) || !(n[0] * n[0] + n[1] * n[1] + n[2] * n[2] > 1e-12 * aa * bb)) field = 5;
  if (field == 0) return;
  korvane::error_detail("first direction " + vector_text(a) + ", second direction " + vector_text(b));
  korvane::error0(keyword, r, 1, field, kDegenerateDirection, 1);
  korvane::stop_code(1);
}

}  // namespace

void init_state_texture() {
  constexpr int32_t kTexture = 96;
  const int32_t count = preprocess::records(kTexture);
  if (count < 1) return;
  const std::string title = "[ INITIAL MATERIAL DIRECTION ]";
  korvane::write_iinfo(title, 0, static_cast<int32_t>(title.size()), 0);
  korvane::write_blank();
  const std::string kind = "node values";
  korvane::write_cinfo("  Direction type              ", kind, 30, static_cast<int32_t>(kind.size()));
  korvane::write_iinfo("  Number of nodes             ", count, 30, 1);
  korvane::write_blank();
  NodalTable table(iglobal(w::node_count));
  for (int32_t r = 1; r <= count; ++r) {
    const int32_t user = preprocess::record_int(kTexture, 1, r);
    const int32_t n = node_u2i(user, 0);
    // Directions of a node the model does not hold would be read and left
    // unused: the run stops at the node's line.
    if (n < 1) korvane::error1(kTexture, r, 1, 1, 16, 1, user, 0, 0);
    double v[6];
    for (int k = 0; k < 6; ++k) v[k] = preprocess::record_real(kTexture, k + 1, r);
    refuse_degenerate_directions(kTexture, r, v);
    for (int k = 0; k < 6; ++k) table.values[6 * static_cast<size_t>(n - 1) + static_cast<size_t>(k)] = v[k];
    table.flag[static_cast<size_t>(n - 1)] = 1;
  }
  spread_over_split_groups(table);
  each_covered_point(table, [](int32_t e, int32_t f, int32_t p, const double* v) {
    const int32_t type = element_mat_type(e, f);
    const int32_t at = type >= 1 && type <= 100 ? location_of_texture(type) : 0;
    if (at == 0) return;
    const double triad[9] = {v[0], v[1], v[2], v[3], v[4], v[5], v[1] * v[5] - v[2] * v[4], v[2] * v[3] - v[0] * v[5],
                             v[0] * v[4] - v[1] * v[3]};
    for (int k = 0; k < 9; ++k) store_history_variable(e, f, p, at + k, triad[k]);
  });
}
