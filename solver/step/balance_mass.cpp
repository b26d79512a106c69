// Mass balancing (*BALANCE_MASS, *BALANCE_SURFACE_MASS): at set-up the
// surface nodes of a part of 10-node tetrahedra take masses proportional to
// their share of the part's surface (the normal component of the nodal
// forces of a uniform unit stress, with 3/8 of every mid-edge term moved to
// each of its corners), and optionally the interior nodes masses
// proportional to their volume shares; each new mass stays between sf_min
// and sf_max times the physical mass. The physical masses are kept: the
// differences go into the static added mass of the nodes.
#include "solver/step/balance_mass.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/math.h"

namespace {

namespace ef = korvane::echo_fields;

constexpr int32_t kKeyword = 225;
constexpr int32_t kTetq = 3;
// Corners of the six edges of a 10-node tetrahedron; mid-edge node 5 + e.
constexpr int kEdges[6][2] = {{0, 1}, {1, 2}, {2, 0}, {1, 3}, {2, 3}, {0, 3}};
// Volume coordinates of the four integration points.
constexpr double kHigh = 0.5854, kLow = 0.1382;

void fail(int32_t c, int32_t line, int32_t field, int32_t message) { korvane::error0(kKeyword, c, line, field, message, 1); }

// Adds the nodal vectors of one 10-node tetrahedron, scaled by q, to f
// (3 reals per node): corner terms C_i = sum_p V_p (4 L_i - 1) g_i and edge
// terms E_ij = sum_p V_p 4 (L_j g_i + L_i g_j), each edge term shared 3/8,
// 3/8 and 1/4 between its corners and its mid-edge node.
void balance_mass_force_qtet(const int32_t* node, const double* x, double q, double* f) {
  double C[4][3] = {}, E[6][3] = {};
  for (int p = 0; p < 4; ++p) {
    double L[4];
    for (int a = 0; a < 4; ++a) L[a] = a == p ? kHigh : kLow;
    // Tangents dx/dL_a of the quadratic map at the point.
    double t[4][3] = {};
    for (int a = 0; a < 4; ++a)
      for (int d = 0; d < 3; ++d) t[a][d] += (4.0 * L[a] - 1.0) * x[3 * int64_t{node[a] - 1} + d];
    for (int e = 0; e < 6; ++e) {
      const int i = kEdges[e][0], j = kEdges[e][1];
      const double* xm = x + 3 * int64_t{node[4 + e] - 1};
      for (int d = 0; d < 3; ++d) {
        t[i][d] += 4.0 * L[j] * xm[d];
        t[j][d] += 4.0 * L[i] * xm[d];
      }
    }
    // Jacobian of x over the independent coordinates L2, L3, L4 (L1 = 1 - rest).
    double J[9], inv[9], det = 0.0;
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) J[r + 3 * c] = t[c + 1][r] - t[0][r];
    inv_3x3(J, inv, det);
    if (det == 0.0) continue;
    double g[4][3];
    for (int d = 0; d < 3; ++d) {
      g[0][d] = -(inv[3 * d] + inv[1 + 3 * d] + inv[2 + 3 * d]);
      for (int k = 0; k < 3; ++k) g[k + 1][d] = inv[k + 3 * d];
    }
    const double V = det / 24.0;
    for (int i = 0; i < 4; ++i)
      for (int d = 0; d < 3; ++d) C[i][d] += V * (4.0 * L[i] - 1.0) * g[i][d];
    for (int e = 0; e < 6; ++e) {
      const int i = kEdges[e][0], j = kEdges[e][1];
      for (int d = 0; d < 3; ++d) E[e][d] += V * 4.0 * (L[j] * g[i][d] + L[i] * g[j][d]);
    }
  }
  for (int i = 0; i < 4; ++i)
    for (int d = 0; d < 3; ++d) f[3 * int64_t{node[i] - 1} + d] += q * C[i][d];
  for (int e = 0; e < 6; ++e)
    for (int d = 0; d < 3; ++d) {
      f[3 * int64_t{node[kEdges[e][0]] - 1} + d] += q * 0.375 * E[e][d];
      f[3 * int64_t{node[kEdges[e][1]] - 1} + d] += q * 0.375 * E[e][d];
      f[3 * int64_t{node[4 + e] - 1} + d] += q * 0.25 * E[e][d];
    }
}

// Mass ratio clamped to [sf_min, sf_max]: min first, so sf_min wins when it
// exceeds sf_max; a ratio that is not a number takes sf_max.
double clamp_ratio(double r, double lo, double hi) {
  r = std::isnan(r) ? hi : std::min(r, hi);
  return std::max(r, lo);
}

}  // namespace

void balance_mass_stage() {
  const int32_t commands = preprocess::records(kKeyword);
  if (commands <= 0) return;
  const int64_t n = iglobal(w::node_count);
  if (n <= 0) return;
  const init_mesh::Records rec(kKeyword);
  const double* norm = seg::need(ip_node_norm, 3 * n);
  const double* mass = seg::need(ip_node_mass, n);
  const double* x = seg::need(ip_node_coord, 3 * n);
  double* addstat = seg::need(ip_node_addstat, n);
  const int32_t tets = iglobal(kTetq);
  const int32_t* tnode = tets > 0 ? seg::need(seg::fam_node[kTetq], 10 * int64_t{tets}) : nullptr;
  std::vector<int> select(static_cast<size_t>(n)), in_part(static_cast<size_t>(n)), taken(static_cast<size_t>(n), 0);
  std::vector<int> elements(static_cast<size_t>(std::max(tets, 1)));
  std::vector<double> force(static_cast<size_t>(3 * n));
  // Unit normal of a node; a zero normal marks an interior node.
  auto unit_normal = [&](int64_t k, double* u) {
    const double* v = norm + 3 * k;
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int d = 0; d < 3; ++d) u[d] = len > 0.0 ? v[d] / len : 0.0;
    return len > 0.0;
  };
  korvane::write_iinfo("[ BALANCE MASS ]", 0, 16, 0);
  korvane::write_blank();
  for (int32_t c = 1; c <= commands; ++c) {
    const int32_t command_id = rec.i(c, 1), interior = rec.i(c, 2), pid = rec.i(c, 3);
    int32_t gid = rec.i(c, 4);
    const double sf_min = rec.r(c, 1) == 0.0 ? 0.5 : rec.r(c, 1);
    const double sf_max = rec.r(c, 2) == 0.0 ? 4.0 : rec.r(c, 2);
    // The further reals of the second line carry no meaning: a value there
    // has no effect.
    for (int k = 3; k <= 5; ++k)
      if (rec.r(c, k) != 0.0) korvane::warning_at_field(kKeyword, c, 2, k + 2, 912);
    if (part_u2i(pid, 0) == 0) fail(c, 2, 1, 1);
    std::fill(force.begin(), force.end(), 0.0);
    std::fill(select.begin(), select.end(), 0);
    std::fill(in_part.begin(), in_part.end(), 0);
    // Selection: the part's nodes, within the geometry when one is given.
    if (gid != 0) {
      korvane::error_code(kKeyword, c, 2, 2);  // an undefined geometry is named at its field
      mark_nodes_in_geometry(gid, select.data(), kKeyword);
    } else {
      std::fill(select.begin(), select.end(), 1);
    }
    mark_nodes_in_part(pid, in_part.data());
    for (int64_t k = 0; k < n; ++k)
      if (in_part[static_cast<size_t>(k)] == 0) select[static_cast<size_t>(k)] = 0;
    for (int64_t k = 0; k < n; ++k)
      if (select[static_cast<size_t>(k)] != 0 && taken[static_cast<size_t>(k)] != 0) fail(c, 2, 1, 327);
    for (int64_t k = 0; k < n; ++k)
      if (select[static_cast<size_t>(k)] != 0) taken[static_cast<size_t>(k)] = 1;
    // The part's 10-node tetrahedra.
    if (tets > 0) {
      int kind = 6, id = pid;
      mark_elements_in_set(kind, id, kTetq, elements.data(), kKeyword);
    }
    auto add_vectors = [&](int axis) {
      for (int32_t e = 0; e < tets; ++e) {
        if (elements[static_cast<size_t>(e)] == 0) continue;
        double q = 1.0;
        if (axis >= 0) {
          double centre[3];
          element_center(e + 1, kTetq, centre);
          q = centre[axis];
        }
        balance_mass_force_qtet(tnode + 10 * int64_t{e}, x, q, force.data());
      }
    };
    add_vectors(-1);
    double sum_p = 0.0, sum_m = 0.0;
    for (int64_t k = 0; k < n; ++k) {
      double u[3];
      if (select[static_cast<size_t>(k)] == 0 || !unit_normal(k, u)) continue;
      const double P = force[3 * k] * u[0] + force[3 * k + 1] * u[1] + force[3 * k + 2] * u[2];
      if (P == 0.0) continue;
      sum_p += P;
      sum_m += mass[k];
    }
    if (sum_m == 0.0) fail(c, 1, 1, 328);
    const double mean = sum_p / sum_m;
    double added = 0.0, removed = 0.0;
    for (int64_t k = 0; k < n; ++k) {
      double u[3];
      if (select[static_cast<size_t>(k)] == 0 || !unit_normal(k, u)) continue;
      const double P = force[3 * k] * u[0] + force[3 * k + 1] * u[1] + force[3 * k + 2] * u[2];
      if (P == 0.0) continue;
      const double r = clamp_ratio(P / mass[k] / mean, sf_min, sf_max);
      const double dm = (r - 1.0) * mass[k];
      addstat[k] += dm;
      (dm > 0.0 ? added : removed) += std::abs(dm);
    }
    ef::echo_i("  COMMAND ID", command_id);
    ef::echo_c("  Balance interior", interior != 0 ? "yes" : "no");
    ef::echo_i("  Part ID", pid);
    ef::echo_i("  Geometry ID", rec.i(c, 4));
    ef::echo_r("  sf_min", sf_min);
    ef::echo_r("  sf_max", sf_max);
    ef::echo_r("  Surface mass", sum_m);
    ef::echo_r("  Added surface mass", added);
    ef::echo_r("  Removed surface mass", removed);
    if (interior == 1) {
      double inner = 0.0;
      added = removed = 0.0;
      for (int axis = 0; axis < 3; ++axis) {
        std::fill(force.begin(), force.end(), 0.0);
        add_vectors(axis);
        double H = 0.0;
        inner = 0.0;
        for (int64_t k = 0; k < n; ++k) {
          double u[3];
          if (select[static_cast<size_t>(k)] == 0 || unit_normal(k, u)) continue;
          inner += mass[k];
          H -= force[3 * k + axis];
        }
        if (inner == 0.0) continue;
        const double mean_k = H / inner;
        for (int64_t k = 0; k < n; ++k) {
          double u[3];
          if (select[static_cast<size_t>(k)] == 0 || unit_normal(k, u)) continue;
          const double r = clamp_ratio(-force[3 * k + axis] / mass[k] / mean_k, sf_min, sf_max);
          const double dm = (r - 1.0) * mass[k];
          addstat[k] += dm / 3.0;
          (dm > 0.0 ? added : removed) += std::abs(dm);
        }
      }
      ef::echo_r("  Internal mass", inner);
      ef::echo_r("  Added internal mass", added);
      ef::echo_r("  Removed internal mass", removed);
    }
    korvane::write_blank();
  }
}

double balance_mass_kinetic_energy(const double* velocities, const double* other) {
  if (preprocess::records(kKeyword) <= 0) return 0.0;
  const int64_t n = iglobal(w::node_count);
  const double* addstat = seg::optional(ip_node_addstat, n);
  const double* v = velocities != nullptr ? velocities : seg::optional(ip_node_velo, 3 * n);
  if (addstat == nullptr || v == nullptr) return 0.0;
  const double* u = other != nullptr ? other : v;
  double e = 0.0;
  for (int64_t k = 0; k < n; ++k)
    e += 0.5 * addstat[k] * (v[3 * k] * u[3 * k] + v[3 * k + 1] * u[3 * k + 1] + v[3 * k + 2] * u[3 * k + 2]);
  return e;
}
