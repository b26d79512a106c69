// Linear mass scaling (*SMS_LINEAR): the accelerations of a group of nodes
// are fitted, weighted by the nodal masses, by a field that is a constant
// plus chosen linear terms in signed or mirrored coordinates about a centre;
// the part of a node's motion that departs from the fit carries the mass
// factor 1 + sf, while the fitted motion (always including the translation)
// keeps its true inertia. Optionally the velocities relax towards the fitted
// shape by a factor per step.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/prep/preprocess_keywords.h"
#include "solver/report/error.h"
#include "solver/step/compute_segments.h"
#include "solver/step/sms_variants.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"

namespace {

constexpr int32_t kKeyword = preprocess::kw::sms_linear;
constexpr int64_t kWords = 100;

void grow(const char* name, const char* heap, int64_t n) {
  if (n > 0) db_expand_long(name, 0, n, heap);
}

// Nearest integer, halves away from zero.
double round_half_away(double v) { return v < 0.0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// One set-up pass (1 counts, 2 fills); returns the node total.
int64_t linear_pass(int32_t pass) {
  const init_mesh::Records rec(kKeyword);
  const int32_t commands = iglobal(w::sms_linear_count);
  const int64_t nodes = iglobal(w::node_count);
  int32_t* idata = seg::need(ip_sms_l_idata, kWords * commands);
  double* rdata = seg::need(ip_sms_l_rdata, kWords * commands);
  int32_t* list = pass == 2 ? db_segment(ip_sms_l_node).ptr : nullptr;
  const int32_t* rigid = seg::optional(ip_node_rigid, nodes);
  std::vector<int> mark(static_cast<size_t>(nodes));
  int64_t t = 0;
  for (int32_t c = 1; c <= commands; ++c) {
    int32_t* iw = idata + kWords * (c - 1);
    double* rw = rdata + kWords * (c - 1);
    int type = rec.i(c, 2), id = rec.i(c, 3);
    double base = round_half_away(rec.r(c, 2));
    if (base == 0.0) base = 1.0;
    // A negative base has no real power; the relaxation needs N >= 1.
    if (base < 0.0) korvane::error0(kKeyword, c, 2, 4, 836, 1);
    std::fill(mark.begin(), mark.end(), 0);
    mark_nodes_in_entity(mark.data(), type, id, kKeyword);
    const int64_t first = t + 1;
    for (int64_t n = 0; n < nodes; ++n) {
      if (mark[static_cast<size_t>(n)] == 0 || (rigid != nullptr && rigid[n] != 0)) continue;
      ++t;
      if (list != nullptr) list[t - 1] = static_cast<int32_t>(n + 1);
    }
    iw[0] = rec.i(c, 1);
    iw[1] = static_cast<int32_t>(first);
    iw[2] = static_cast<int32_t>(t);
    for (int k = 0; k < 9; ++k) iw[10 + k] = rec.i(c, 4 + k);
    rw[0] = rec.r(c, 1);
    rw[1] = base;
    for (int k = 0; k < 3; ++k) rw[10 + k] = rec.r(c, 3 + k);
  }
  return t;
}

// Solves the symmetric positive semi-definite system A z = b (n unknowns,
// A row by row) by pivoted elimination; an unknown whose pivot vanishes
// against its diagonal is left at 0 and dropped from the fit.
void solve_semidefinite(double (&A)[4][4], double (&b)[4], int n, double (&z)[4]) {
  bool used[4] = {};
  double diag[4];
  for (int i = 0; i < n; ++i) diag[i] = A[i][i];
  int order[4], kept = 0;
  for (int step = 0; step < n; ++step) {
    int p = -1;
    double best = 0.0;
    for (int i = 0; i < n; ++i)
      if (!used[i] && diag[i] > 0.0 && A[i][i] > 1e-10 * diag[i] && A[i][i] / diag[i] > best) best = A[i][i] / diag[i], p = i;
    if (p < 0) break;
    used[p] = true;
    order[kept++] = p;
    for (int i = 0; i < n; ++i) {
      if (used[i]) continue;
      const double f = A[i][p] / A[p][p];
      for (int j = 0; j < n; ++j) A[i][j] -= f * A[p][j];
      b[i] -= f * b[p];
    }
  }
  for (int i = 0; i < 4; ++i) z[i] = 0.0;
  for (int s = kept - 1; s >= 0; --s) {
    const int p = order[s];
    double r = b[p];
    for (int q = s + 1; q < kept; ++q) r -= A[p][order[q]] * z[order[q]];
    z[p] = r / A[p][p];
  }
}

}  // namespace

void init_sms_linear_stage() {
  const int32_t commands = preprocess::records(kKeyword);
  iglobal(w::sms_linear_count) = std::max(commands, 0);
  if (commands <= 0) return;
  grow("ip_sms_l_idata", "i", kWords * commands);
  grow("ip_sms_l_rdata", "r", kWords * commands);
  const int64_t total = linear_pass(1);
  grow("ip_sms_l_node", "i", total);
  linear_pass(2);
}

void sms_linear(double* force, const double* total_mass) {
  const int32_t commands = iglobal(w::sms_linear_count);
  if (commands <= 0) return;
  const int64_t n = iglobal(w::node_count);
  const int32_t* idata = seg::need(ip_sms_l_idata, kWords * commands);
  double* rdata = seg::need(ip_sms_l_rdata, kWords * commands);
  const int32_t* list = db_segment(ip_sms_l_node).ptr;
  const double* x = seg::need(ip_node_coord, 3 * n);
  double* v = seg::need(ip_node_velo, 3 * n);
  const int32_t* pre = seg::optional(ip_node_ptr_pre, 6 * (n + 1));
  const int32_t* bc = seg::optional(ip_node_bc, n);
  const double dt = rglobal(w::dt), t_end = rglobal(w::end_time);
  // The velocity update's step, over which the blended forces work.
  const double dt_v = 0.5 * (rglobal(w::dt_old) + rglobal(w::dt));
  // Free directions by constraint code (1 free, 0 held).
  static constexpr int32_t kFree[8][3] = {{1, 1, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
  auto held = [&](int32_t node, int k) {
    if (pre != nullptr && pre[6 * int64_t{node} + k] > pre[6 * int64_t{node - 1} + k]) return true;
    const int32_t code = bc != nullptr ? bc[node - 1] : 0;
    return code >= 1 && code <= 7 && kFree[code][k] == 0;
  };
  for (int32_t c = 0; c < commands; ++c) {
    const int32_t* iw = idata + kWords * c;
    double* rw = rdata + kWords * c;
    const int32_t first = iw[1], last = iw[2];
    if (first > last || list == nullptr) continue;
    const double sf = rw[0], base = rw[1];
    const double* centre = rw + 10;
    // Mass-weighted least-squares fit of component k of a nodal field
    // (value(node) is mass times the field) by the constant and the
    // switched-on coordinates: coefficient 0 the constant, j + 1 coordinate j.
    auto fit = [&](int k, auto&& value, double* coef) {
      const int32_t* s = iw + 10 + 3 * k;
      int cols[4] = {-1, 0, 0, 0}, nb = 1;
      for (int j = 0; j < 3; ++j)
        if (s[j] != 0) cols[nb++] = j;
      double A[4][4] = {}, b[4] = {}, z[4];
      for (int32_t i = first; i <= last; ++i) {
        const int32_t node = list[i - 1];
        const double m = total_mass[node - 1];
        double y[4];
        for (int q = 0; q < nb; ++q) {
          if (cols[q] < 0) {
            y[q] = 1.0;
            continue;
          }
          const double d = x[3 * int64_t{node - 1} + cols[q]] - centre[cols[q]];
          y[q] = s[cols[q]] == 2 ? std::abs(d) : d;
        }
        const double f = held(node, k) ? 0.0 : value(node);
        for (int p = 0; p < nb; ++p) {
          b[p] += f * y[p];
          for (int q = 0; q < nb; ++q) A[p][q] += m * y[p] * y[q];
        }
      }
      solve_semidefinite(A, b, nb, z);
      for (int q = 0; q < 4; ++q) coef[q] = 0.0;
      for (int q = 0; q < nb; ++q) coef[cols[q] + 1] = z[q];
    };
    auto fitted = [&](const double (&coef)[3][4], int32_t node, int k) {
      const int32_t* s = iw + 10 + 3 * k;
      double L = coef[k][0];
      for (int j = 0; j < 3; ++j) {
        if (s[j] == 0) continue;
        const double d = x[3 * int64_t{node - 1} + j] - centre[j];
        L += coef[k][j + 1] * (s[j] == 2 ? std::abs(d) : d);
      }
      return L;
    };
    double acc[3][4];
    for (int k = 0; k < 3; ++k) fit(k, [&](int32_t node) { return force[3 * int64_t{node - 1} + k]; }, acc[k]);
    const double u = 1.0 / (1.0 + sf);
    double W = 0.0;
    for (int32_t i = first; i <= last; ++i) {
      const int32_t node = list[i - 1];
      const double m = total_mass[node - 1];
      for (int k = 0; k < 3; ++k) {
        if (held(node, k)) continue;
        double& f = force[3 * int64_t{node - 1} + k];
        const double blended = (1.0 - u) * m * fitted(acc, node, k) + u * f;
        // The velocity at the step's middle, as the velocity update forms it.
        const double mid = v[3 * int64_t{node - 1} + k] + (m != 0.0 ? 0.5 * dt_v * blended / m : 0.0);
        W += (f - blended) * mid * dt_v;
        f = blended;
      }
    }
    // The work of the blend accumulates: it is the kinetic energy that the
    // scaled motion holds beyond the physical one.
    rw[2] += W;
    // Relaxation: the velocities' departure from their own fitted field
    // decays by beta per step (N-fold over the run); the fitted motion, the
    // rigid translation included, is left alone.
    const double beta = base > 1.0 && t_end > 0.0 ? std::pow(base, -dt / t_end) : 1.0;
    if (beta == 1.0) continue;
    double vel[3][4];
    for (int k = 0; k < 3; ++k)
      fit(k, [&](int32_t node) { return total_mass[node - 1] * v[3 * int64_t{node - 1} + k]; }, vel[k]);
    double S = 0.0;
    for (int32_t i = first; i <= last; ++i) {
      const int32_t node = list[i - 1];
      const double m = total_mass[node - 1];
      for (int k = 0; k < 3; ++k) {
        if (held(node, k)) continue;
        double& vk = v[3 * int64_t{node - 1} + k];
        const double target = fitted(vel, node, k);
        const double old = vk;
        vk = (vk - target) * beta + target;
        S += m * (old * old - vk * vk);
      }
    }
    rw[3] += 0.5 * S;
  }
}
