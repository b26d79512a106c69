/*
 * Averages element pressure at the nodes and carries it back to the integration points of
 * hexahedra and prisms. On the CPU, smooth_pressure_dmg adds the stress traces of a step to a
 * nodal accumulator; when the countdown stands at 0 it also forms the nodal means, interpolates
 * them into history variables and clears the accumulator. init_smooth_pressure has to run first,
 * since it makes the accumulator and sets the interval and the material switch. The GPU driver
 * keeps the same interval and countdown but leaves the pass to the engine.
 */
#include "solver/step/smooth_pressure.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/step/compute_segments.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/elements/element_shape.h"
#include "solver/store/globals.h"

namespace {

constexpr int32_t smoothed[] = {2, 4, 6, 7, 8, 9};
constexpr db_slot<'i'> node_slots[10] = DB_FAMILY_SLOTS('i', node);
constexpr db_slot<'r'> stress_slots[10] = DB_FAMILY_SLOTS('r', stress);
// Signs of the natural coordinates of the corners in local node order. The weight (1 + s r) taken
// over three directions and divided by 8 is 1 at its own corner and 0 at the other seven.
constexpr int8_t corner_sign[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                      {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};

// Right for the families in `smoothed` alone: anything below 7 counts as a hexahedron, so a
// tetrahedron would get 8.
int32_t corners(int32_t family) { return family >= 7 ? 6 : 8; }

// Point table of a family as the smoothing reads it: the linear hexahedron
// takes every point at its centre.
const std::vector<double>& point_table(int32_t family) {
  // Each family's table is filled at its first use and kept, so the later passes of a run read it
  // without forming it again.
  static std::vector<double> tables[10];
  std::vector<double>& t = tables[family];
  if (t.empty()) {
    const int32_t row = family >= 7 ? 4 : 3, np = element_nip(family);
    t.assign(static_cast<size_t>(row) * np, 0.0);
    // With the zeros left in place the eight corner weights are 1/8 each, so the points of family
    // 2 get the plain mean of the corner pressures.
    if (family != 2)
      for (int32_t q = 0; q < np; ++q) {
        const double* xi = ip_parametric_position(family, q + 1);
        for (int32_t c = 0; c < row; ++c) t[static_cast<size_t>(row) * q + c] = xi[c];
      }
  }
  return t;
}

}  // namespace

void init_smooth_pressure() {
  constexpr int32_t keyword = 211;
  const int32_t commands = preprocess::records(keyword);
  if (commands == 0) return;
  if (commands >= 2) korvane::error0(keyword, 2, 0, 0, 20, 1);
  std::string title;
  int32_t has_title = 0;
  korvane::set_title(init_mesh::Records(keyword).text(1, 160), title, has_title, 160);
  const int32_t interval = preprocess::record_int(keyword, 1);
  if (interval < 0) korvane::error1(keyword, 1, 1 + has_title, 1, 483, 1, interval, 0, 0);
  iglobal(w::pressure_smoothing) = interval;
  iglobal(w::pressure_smoothing_countdown) = 0;
  korvane::write_iinfo("[ PRESSURE SMOOTHING ]", 0, 22, 0);
  korvane::write_blank();
  korvane::write_cinfo("  TITLE                       ", title, 30, 80);
  korvane::write_iinfo("  Interval in time steps      ", interval, 30, 1);
  korvane::write_blank();
  // An interval of 0 is echoed but leaves the smoothing off: no accumulator is made, and both
  // drivers return on the same word.
  if (interval < 1) return;
  // Two reals per node: the sum of the stress traces and the number of traces in it.
  db_expand_long("ip_node_psmooth", 0, 2 * int64_t{iglobal(w::node_count)}, "r");
  // The command is the switch: every metal and HSS material takes the
  // smoothed pressure.
  const int64_t materials = iglobal(w::material_count);
  const int32_t* type = seg::optional(ip_mat_type, materials);
  double* parm = seg::optional(ip_mat_parm, 200 * materials);
  if (type == nullptr || parm == nullptr) return;
  for (int64_t m = 0; m < materials; ++m)
    if (type[m] == 3 || type[m] == 50) parm[200 * m + 104] = 1.0;
}

void smooth_pressure_a(const double* stress, double* psmooth, const int32_t* node_list, const int32_t*,
                       int32_t n_points, int32_t n_nodes, int32_t family) {
  const int32_t count = iglobal(family), nc = corners(family);
  for (int32_t e = 1; e <= count; ++e) {
    const int32_t type = element_mat_type(e, family);
    if (type != 3 && type != 50) continue;
    for (int32_t c = 0; c < nc; ++c) {
      // Point c is read as the value at corner c, so the first nc points of an element must follow
      // the order of its corner nodes.
      const double* s = stress + 6 * (int64_t{n_points} * (e - 1) + c);
      const int32_t n = node_list[int64_t{n_nodes} * (e - 1) + c];
      // The sign and the division by 3 wait for smooth_pressure_b. Traces of -300 and -600 give
      // -900 with count 2, and the pressure becomes 900 / (3 x 2) = 150.
      psmooth[2 * (int64_t{n} - 1)] += s[0] + s[1] + s[2];
      psmooth[2 * (int64_t{n} - 1) + 1] += 1.0;
    }
  }
}

void smooth_pressure_b(double* psmooth, const int32_t* split_n2m) {
  const int64_t n = iglobal(w::node_count);
  const bool split = iglobal(w::split_group_count) >= 1 && split_n2m != nullptr;
  // Sums and counts of a split node join those of the node it maps to before the division, so each
  // trace weighs the same. Entries (-300, 1) and (-900, 2) give 1200 / 9 = 133.3, where the mean
  // of the two means would be 125.
  if (split)
    for (int64_t k = 0; k < n; ++k) {
      const int32_t m = split_n2m[k];
      if (m > 0 && m != k + 1)
        for (int w = 0; w < 2; ++w) psmooth[2 * (int64_t{m} - 1) + w] += psmooth[2 * k + w];
    }
  // Compression, a negative trace, comes out positive. The floor of 1 on the count gives a node
  // without any trace the pressure 0 instead of 0 / 0.
  for (int64_t k = 0; k < n; ++k) psmooth[2 * k] = -psmooth[2 * k] / (3.0 * std::max(psmooth[2 * k + 1], 1.0));
  if (split)
    for (int64_t k = 0; k < n; ++k) {
      const int32_t m = split_n2m[k];
      if (m > 0 && m != k + 1)
        for (int w = 0; w < 2; ++w) psmooth[2 * k + w] = psmooth[2 * (int64_t{m} - 1) + w];
    }
}

void smooth_pressure_c(const double*, const double* psmooth, const int32_t* node_list, const double* mat_parm,
                       const double* point_table, int32_t n_points, int32_t n_nodes, int32_t family,
                       int32_t row_length) {
  const int32_t count = iglobal(family), nc = corners(family);
  for (int32_t e = 1; e <= count; ++e) {
    const int32_t mat = element_mat_id(e, family), type = element_mat_type(e, family);
    if (mat < 1 || mat_parm == nullptr || mat_parm[200 * (int64_t{mat} - 1) + 104] == 0.0) continue;
    if (type != 3 && type != 50) continue;
    // The material type decides which history variable takes the smoothed pressure: 31 for type 3,
    // 25 for type 50.
    const int32_t variable = type == 3 ? 31 : 25;
    double p[8];
    for (int32_t c = 0; c < nc; ++c) p[c] = psmooth[2 * (int64_t{node_list[int64_t{n_nodes} * (e - 1) + c]} - 1)];
    for (int32_t k = 0; k < n_points; ++k) {
      const double* r = point_table + int64_t{row_length} * k;
      double v = 0.0;
      if (nc == 8) {
        for (int c = 0; c < 8; ++c)
          v += p[c] * (1 + corner_sign[c][0] * r[0]) * (1 + corner_sign[c][1] * r[1]) * (1 + corner_sign[c][2] * r[2]) /
               8.0;
      } else {
        // The corner order of the prism is not bottom three, then top three: nodes 1, 2 and 5 lie
        // at z = -1, nodes 4, 3 and 6 above them at z = +1.
        const double l1 = r[0], l2 = r[1], l3 = r[2], z = r[3];
        v = 0.5 * ((1 - z) * (l3 * p[0] + l2 * p[1] + l1 * p[4]) + (1 + z) * (l2 * p[2] + l3 * p[3] + l1 * p[5]));
      }
      store_history_variable(e, family, k + 1, variable, v);
    }
  }
}

void smooth_pressure_d(double* psmooth) {
  const int64_t n = iglobal(w::node_count);
  // After smooth_pressure_b the accumulator holds means, not sums; left in place they would enter
  // the next average as traces.
  for (int64_t k = 0; k < 2 * n; ++k) psmooth[k] = 0.0;
}

void smooth_pressure_dmg() {
  if (iglobal(w::pressure_smoothing) <= 0) return;
  bool any = false;
  for (int32_t f : smoothed) any = any || iglobal(f) > 0;
  if (!any) return;
  double* psmooth = seg::optional(ip_node_psmooth, 2 * int64_t{iglobal(w::node_count)});
  if (psmooth == nullptr) return;
  const int32_t* split = seg::optional(ip_split_n2m, iglobal(w::node_count));
  // Accumulation comes before the countdown test, so a pass includes the traces of its own step.
  for (int32_t f : smoothed) {
    if (iglobal(f) <= 0) continue;
    const int64_t np = element_nip(f), nn = element_sfun_nodes(f);
    smooth_pressure_a(seg::need(stress_slots[f], 6 * np * iglobal(f)), psmooth,
                      seg::need(node_slots[f], nn * iglobal(f)), split, static_cast<int32_t>(np),
                      static_cast<int32_t>(nn), f);
  }
  // Set-up leaves the countdown at 0, so the first call runs a pass on one step's traces. With an
  // interval of 5 it is then set to 5 and lowered to 4; the next pass comes at call 6 and averages
  // calls 2 to 6.
  if (iglobal(w::pressure_smoothing_countdown) == 0) {
    iglobal(w::pressure_smoothing_countdown) = iglobal(w::pressure_smoothing);
    smooth_pressure_b(psmooth, split);
    const double* parm = seg::optional(ip_mat_parm, 200 * int64_t{iglobal(w::material_count)});
    for (int32_t f : smoothed) {
      if (iglobal(f) <= 0) continue;
      const int64_t np = element_nip(f), nn = element_sfun_nodes(f);
      smooth_pressure_c(nullptr, psmooth, seg::need(node_slots[f], nn * iglobal(f)), parm, point_table(f).data(),
                        static_cast<int32_t>(np), static_cast<int32_t>(nn), f, f >= 7 ? 4 : 3);
    }
    smooth_pressure_d(psmooth);
  }
  iglobal(w::pressure_smoothing_countdown) -= 1;
}

void smooth_pressure_gpu() {
  if (iglobal(w::pressure_smoothing) <= 0) return;
  bool any = false;
  for (int32_t f : smoothed) any = any || iglobal(f) > 0;
  if (!any) return;
  // A change of the node map between passes is kept for the next pass.
  static int32_t rebuild = 0;
  if (iglobal(w::split_changed) > 0) rebuild = 1;
  if (iglobal(w::pressure_smoothing_countdown) == 0) {
    iglobal(w::pressure_smoothing_countdown) = iglobal(w::pressure_smoothing);
    // The latched flag goes to the engine with the pass and is dropped after it, so one change of
    // the map asks for one rebuild.
    gpu_pressure_smoothing_run_(rebuild);
    rebuild = 0;
  }
  iglobal(w::pressure_smoothing_countdown) -= 1;
}
