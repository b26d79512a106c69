// Containing element of freshly placed particles: a particle inside a solid
// element of the part rides in it (its element, parametric location,
// inactive), released when the element erodes.
#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/particles/particle_internal.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/util/bucket_cell.h"

namespace pdomain {

namespace {
// Indexed directly by family number 1 to 9, so entry 0 is only a filler. The largest count, 64, is
// also the size of the node buffer the box loop fills.
constexpr int32_t kFamilyNodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};

// Families 1, 3 and 5 need four coordinates that are not negative, 2, 4 and 6 three coordinates
// within -1 to 1, and 7 to 9 three that are not negative plus a fourth within -1 to 1. The margin
// of 0.0001 lets a particle on a face shared by two elements pass despite round-off.
bool accepted(int32_t family, const double* xi) {
  if (family == 1 || family == 3 || family == 5) return std::min({xi[0], xi[1], xi[2], xi[3]}) > -0.0001;
  if (family == 2 || family == 4 || family == 6) return std::max({std::fabs(xi[0]), std::fabs(xi[1]), std::fabs(xi[2])}) < 1.0001;
  return std::min({xi[0], xi[1], xi[2]}) > -0.0001 && std::fabs(xi[3]) < 1.0001;
}

// The containment search stops as soon as it can tell inside from outside;
// a particle riding in the element must come back at its own position when
// the element lets it go. Newton steps on the element's map (three free
// coordinates, the sum of the area or volume coordinates kept) bring the
// parametric point onto the particle; a step that does not get closer is
// not taken.
void refine(int32_t e, int32_t f, const double* x, double* xi) {
  // Families 7 to 9 iterate on coordinates 0, 1 and 3, and coordinate 2 follows from the kept sum;
  // families 2, 4 and 6 have no dependent coordinate, so dep stays -1.
  int free_[3] = {0, 1, 2}, dep = -1;
  if (f == 1 || f == 3 || f == 5) dep = 3;
  else if (f == 7 || f == 8 || f == 9) free_[2] = 3, dep = 2;
  const int group = dep == 3 ? 3 : 2;  // members 0 .. group - 1 besides dep
  double sum = 0.0;
  if (dep >= 0) {
    for (int k = 0; k < group; ++k) sum += xi[k];
    sum += xi[dep];
  }
  // Rebuilds the dependent coordinate from the three free ones before mapping, so every trial
  // point, including the shifted ones of the difference quotients, keeps the sum.
  auto map = [&](const double* u, double* X) {
    double q[4] = {xi[0], xi[1], xi[2], xi[3]};
    for (int k = 0; k < 3; ++k) q[free_[k]] = u[k];
    if (dep >= 0) {
      q[dep] = sum;
      for (int k = 0; k < group; ++k) q[dep] -= q[k];
    }
    xi_coord(e, f, q, X);
  };
  double u[3] = {xi[free_[0]], xi[free_[1]], xi[free_[2]]}, X[3];
  map(u, X);
  auto miss = [&](const double* P) {
    return std::sqrt((x[0] - P[0]) * (x[0] - P[0]) + (x[1] - P[1]) * (x[1] - P[1]) + (x[2] - P[2]) * (x[2] - P[2]));
  };
  double best = miss(X);
  for (int it = 0; it < 8 && best > 0.0; ++it) {
    double J[3][3], Y[3];
    const double h = 1.0e-6;
    // Column k of the Jacobian is a forward difference along free coordinate k, which costs one
    // extra map call per column and needs no shape function derivatives.
    for (int k = 0; k < 3; ++k) {
      double w[3] = {u[0], u[1], u[2]};
      w[k] += h;
      map(w, Y);
      for (int a = 0; a < 3; ++a) J[a][k] = (Y[a] - X[a]) / h;
    }
    const double r[3] = {x[0] - X[0], x[1] - X[1], x[2] - X[2]};
    const double det = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) - J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
                       J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
    // Written as a negated comparison so that a NaN determinant also ends the iteration, with the
    // last accepted point kept.
    if (!(std::fabs(det) > 0.0)) break;
    double du[3];
    // Cramer's rule: column k of the Jacobian is replaced by the remaining offset r to get step
    // component k.
    for (int k = 0; k < 3; ++k) {
      double M[3][3];
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) M[a][b] = b == k ? r[a] : J[a][b];
      du[k] = (M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
               M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0])) / det;
    }
    double v[3] = {u[0] + du[0], u[1] + du[1], u[2] + du[2]};
    map(v, Y);
    const double d = miss(Y);
    // Since best only ever falls, the result is never farther from the particle than the starting
    // point; a NaN distance fails the comparison too.
    if (!(d < best)) break;
    best = d;
    for (int k = 0; k < 3; ++k) u[k] = v[k], X[k] = Y[k];
  }
  for (int k = 0; k < 3; ++k) xi[free_[k]] = u[k];
  if (dep >= 0) {
    xi[dep] = sum;
    for (int k = 0; k < group; ++k) xi[dep] -= xi[k];
  }
}
}  // namespace

// Links slots first to first + n - 1 (1-based) to elements. Candidate boxes are sorted into a
// uniform bucket grid, so a particle is tested only against elements whose box reaches its bucket.
// A part_id of 0 makes the elements of all parts candidates.
void particle_to_element_and_parloc(int32_t first, int32_t n, int32_t part_id) {
  iglobal(w::erosion_to_particles) = 1;
  const int32_t part = part_id != 0 ? part_u2i(part_id, 0) : 0;
  std::vector<std::pair<int32_t, int32_t>> cand;
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e)
      if (part < 1 || element_pid(e, f) == part) cand.emplace_back(e, f);
  const int64_t m = static_cast<int64_t>(cand.size());
  if (m == 0 || n < 1) return;
  const auto xyz = db_segment(ip_node_coord);
  std::vector<double> boxes(6 * static_cast<size_t>(m));
  double lo[3] = {1e20, 1e20, 1e20}, hi[3] = {-1e20, -1e20, -1e20};
  for (int64_t c = 0; c < m; ++c) {
    int32_t nodes[64] = {};
    element_nodes(cand[static_cast<size_t>(c)].first, cand[static_cast<size_t>(c)].second, nodes);
    double* b = &boxes[6 * static_cast<size_t>(c)];
    for (int a = 0; a < 3; ++a) b[a] = 1e20, b[3 + a] = -1e20;
    for (int k = 0; k < kFamilyNodes[cand[static_cast<size_t>(c)].second]; ++k) {
      if (nodes[k] < 1) continue;
      for (int a = 0; a < 3; ++a) {
        const double v = xyz(3LL * (nodes[k] - 1) + 1 + a);
        b[a] = std::min(b[a], v), b[3 + a] = std::max(b[3 + a], v);
      }
    }
    for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], b[a]), hi[a] = std::max(hi[a], b[3 + a]);
  }
  double L[3];
  // The floor keeps a flat set of elements from giving a zero extent, which is divided by later.
  for (int a = 0; a < 3; ++a) L[a] = std::max(hi[a] - lo[a], 1e-30);
  // First guess of about one cell per candidate: a 10 x 10 x 10 box with 999 elements gives h = 1.
  double h = std::cbrt(L[0] * L[1] * L[2] / static_cast<float>(m + 1));
  int64_t nb[3];
  double dd[3];
  std::vector<int64_t> start, list;
  // Large boxes land in many buckets. The grid is coarsened by 1.2 per direction until the entries
  // number fewer than 20 per candidate, or one bucket is left.
  for (;;) {
    for (int a = 0; a < 3; ++a) nb[a] = korvane::whole_cells(L[a] / h) + 1;
    korvane::lower_cell_counts(nb, static_cast<double>(m));
    for (int a = 0; a < 3; ++a) dd[a] = L[a] / static_cast<float>(nb[a]);
    const int64_t nbk = nb[0] * nb[1] * nb[2];
    start.assign(static_cast<size_t>(nbk) + 2, 0);
    int64_t total = 0;
    for (int64_t c = 0; c < m; ++c) {
      const double* b = &boxes[6 * static_cast<size_t>(c)];
      int64_t r0[3], r1[3];
      for (int a = 0; a < 3; ++a) {
        r0[a] = std::max<int64_t>(static_cast<int64_t>((b[a] - lo[a]) / dd[a]) + 1, 1);
        // A box ending on the upper bound would fall one cell too far: with L = 10 and 5 cells,
        // (10 / 2) + 1 = 6 is cut to 5.
        r1[a] = std::min<int64_t>(static_cast<int64_t>((b[3 + a] - lo[a]) / dd[a]) + 1, nb[a]);
      }
      for (int64_t k = r0[2]; k <= r1[2]; ++k)
        for (int64_t j = r0[1]; j <= r1[1]; ++j)
          for (int64_t i = r0[0]; i <= r1[0]; ++i) {
            ++start[static_cast<size_t>(i + (j - 1) * nb[0] + (k - 1) * nb[0] * nb[1])];
            ++total;
          }
    }
    if (total < 20 * m || nbk == 1) break;
    h *= 1.2;
  }
  const int64_t nbk = nb[0] * nb[1] * nb[2];
  // Running sum: bucket counts 2, 0, 3 turn start into 0, 2, 2, 5, 5.
  for (int64_t b = 1; b <= nbk + 1; ++b) start[static_cast<size_t>(b)] += start[static_cast<size_t>(b - 1)];
  list.assign(static_cast<size_t>(start[static_cast<size_t>(nbk)]) + 1, 0);
  // The fill counts down in this copy, because start is still needed for the lookups.
  std::vector<int64_t> end(start.begin(), start.end());
  for (int64_t c = 0; c < m; ++c) {
    const double* b = &boxes[6 * static_cast<size_t>(c)];
    int64_t r0[3], r1[3];
    for (int a = 0; a < 3; ++a) {
      // These ranges must match those of the counting pass exactly, or entries would spill into
      // neighbouring buckets.
      r0[a] = std::max<int64_t>(static_cast<int64_t>((b[a] - lo[a]) / dd[a]) + 1, 1);
      r1[a] = std::min<int64_t>(static_cast<int64_t>((b[3 + a] - lo[a]) / dd[a]) + 1, nb[a]);
    }
    for (int64_t k = r0[2]; k <= r1[2]; ++k)
      for (int64_t j = r0[1]; j <= r1[1]; ++j)
        for (int64_t i = r0[0]; i <= r1[0]; ++i) {
          const size_t bk = static_cast<size_t>(i + (j - 1) * nb[0] + (k - 1) * nb[0] * nb[1]);
          list[static_cast<size_t>(--end[bk])] = c;
        }
  }
  // Buckets hold entries start(b - 1) .. start(b) - 1 after the fill; each
  // bucket lists its candidates in descending ordinal order.
  auto coord = db_segment(ip_pdomain_coord);
  auto element = db_segment(ip_pdomain_element);
  auto parloc_s = db_segment(ip_pdomain_parloc);
  auto active = db_segment(ip_pdomain_active);
  // An index into cand, not an element number; -1 until a first particle is linked.
  int64_t last_linked = -1;
  for (int32_t q = 0; q < n; ++q) {
    const int32_t s = first + q;
    const double x[3] = {coord(4LL * (s - 1) + 1), coord(4LL * (s - 1) + 2), coord(4LL * (s - 1) + 3)};
    int64_t ijk[3];
    // A particle outside the grid is moved to the nearest border bucket, so the index stays valid
    // and the containment test decides.
    for (int a = 0; a < 3; ++a) ijk[a] = std::clamp<int64_t>(static_cast<int64_t>((x[a] - lo[a]) / dd[a]) + 1, 1, nb[a]);
    const size_t bk = static_cast<size_t>(ijk[0] + (ijk[1] - 1) * nb[0] + (ijk[2] - 1) * nb[0] * nb[1]);
    auto test = [&](int64_t c) {
      const auto [e, f] = cand[static_cast<size_t>(c)];
      double xi[4] = {};
      parloc(e, f, x, xi, 0.0);
      if (!accepted(f, xi)) return false;
      // Runs only after acceptance, and the refined point is not tested again.
      refine(e, f, x, xi);
      element(2LL * (s - 1) + 1) = e;
      element(2LL * (s - 1) + 2) = f;
      for (int k = 0; k < 4; ++k) parloc_s(4LL * (s - 1) + 1 + k) = static_cast<float>(xi[k]);
      active(s) = 0;
      set_element_erode_mapping(e, f, 2);
      last_linked = c;
      return true;
    };
    // The element that took the previous particle is tried first, whatever the bucket, so where
    // two elements both accept a point it wins.
    if (last_linked >= 0 && test(last_linked)) continue;
    // The first accepting candidate ends the search; a particle no element accepts keeps its
    // element, location and active entries unchanged.
    for (int64_t p = start[bk - 1]; p < start[bk]; ++p)
      if (test(list[static_cast<size_t>(p)])) break;
  }
}

}  // namespace pdomain
