// QUILLON lattice fill: the solid elements of one part turned into particles
// on a cubic lattice (one particle at the centre of every lattice cell that a
// sample point of the part's elements reaches), written as a particle list
// file with the id 1 and the cell size of every particle.
#include "solver/components/quillon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "solver/particles/particle_list_file.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"

namespace {

// Turns one part into particles by marking lattice cells instead of testing cells against
// elements. quillon checks the command, takes the bounding box of the part's elements and lays a
// byte grid over it. sample_points then walks a set of parametric points in each element, spaced
// according to the cell size, and the visitor marks the cell that each point falls into. A last
// sweep over the grid emits one particle per marked cell and hands the arrays to the particle list
// writer.
constexpr int32_t kQuillon = 229;
constexpr int32_t kInvalidPart = 1;
constexpr int32_t kInvalidValue = 171;
constexpr int32_t kMultiple = 20;
constexpr int32_t kNoSolid = 1177;
constexpr int32_t kTooManyCells = 1178;
// The cell marks are one byte per cell of the part's box.
constexpr double kCellLimit = 2.0e9;

// Halves round away from zero: 2.5 gives 3.
int64_t nint(double v) { return static_cast<int64_t>(std::llround(v)); }

double distance(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// quillon loops over families 1 to 9; what neither of these two tests accepts, 7 to 9, is sampled
// as a prism.
bool hexahedron(int32_t f) { return f == 2 || f == 4 || f == 6; }
bool tetrahedron(int32_t f) { return f == 1 || f == 3 || f == 5; }

// Calls visit(xi) for every parametric sample point of element e.
template <class Visit>
void sample_points(int32_t e, int32_t family, double cs, Visit&& visit) {
  double box[6];
  element_bounding_box(e, family, box);
  const double lo[3] = {box[0], box[1], box[2]}, hi[3] = {box[3], box[4], box[5]};
  // The count grows with the box diagonal over the cell size: a unit cube with cs 0.5 gives 3.46 +
  // 2, rounded to 5 points per direction. The added 2 also keeps k at 2 or more, so the divisor k
  // - 1 below is not zero.
  const int64_t k = nint(distance(lo, hi) / cs + 2);
  double xi[4] = {0, 0, 0, 0};
  if (hexahedron(family)) {
    for (int64_t i = 1; i <= k; ++i)
      for (int64_t j = 1; j <= k; ++j)
        for (int64_t l = 1; l <= k; ++l) {
          // Runs from -0.99 to 0.99, just inside the faces: k = 5 gives -0.99, -0.495, 0, 0.495
          // and 0.99.
          xi[0] = static_cast<double>(i - 1) * 1.98 / static_cast<double>(k - 1) - 0.99;
          xi[1] = static_cast<double>(j - 1) * 1.98 / static_cast<double>(k - 1) - 0.99;
          xi[2] = static_cast<double>(l - 1) * 1.98 / static_cast<double>(k - 1) - 0.99;
          visit(xi);
        }
    return;
  }
  if (tetrahedron(family)) {
    const double kk = static_cast<double>(k);
    for (int64_t a = 1; a <= k; ++a)
      for (int64_t b = 1; a + b <= k + 1; ++b)
        for (int64_t c = 1; a + b + c <= k + 2; ++c) {
          // The loop bounds keep a + b + c at k + 2 or less, so the three coordinates sum to at
          // most 1 and xi[3] does not go negative beyond rounding. For k = 2 this gives four
          // points, the first with 1/6, 1/6, 1/6 and 1/2.
          xi[0] = (a - 2.0 / 3.0) / kk;
          xi[1] = (b - 2.0 / 3.0) / kk;
          xi[2] = (c - 2.0 / 3.0) / kk;
          xi[3] = 1 - xi[0] - xi[1] - xi[2];
          visit(xi);
        }
    return;
  }
  // Prisms: the triangle's longest edge and the distance of the two
  // triangles' centroids set the counts.
  double p[3][3], top[3], bottom[3];
  const double corners[3][2] = {{1, 0}, {0, 1}, {0, 0}};
  for (int c = 0; c < 3; ++c) {
    // The last coordinate -1 selects the bottom triangle; the edge length is measured there alone,
    // not on the top one.
    const double x[4] = {corners[c][0], corners[c][1], 1 - corners[c][0] - corners[c][1], -1};
    xi_coord(e, family, x, p[c]);
  }
  const double cb[4] = {1.0 / 3, 1.0 / 3, 1.0 / 3, -1}, ct[4] = {1.0 / 3, 1.0 / 3, 1.0 / 3, 1};
  xi_coord(e, family, cb, bottom);
  xi_coord(e, family, ct, top);
  const double edge = std::max({distance(p[0], p[1]), distance(p[0], p[2]), distance(p[1], p[2])});
  const int64_t t = nint(edge / cs + 2), q = nint(distance(top, bottom) / cs + 2);
  const double tt = static_cast<double>(t);
  for (int64_t a = 1; a <= t; ++a)
    for (int64_t b = 1; a + b <= t + 1; ++b)
      for (int64_t c = 1; c <= q; ++c) {
        // These are the centroids of upright subtriangles: t = 2 gives (1/6, 1/6, 2/3), (2/3, 1/6,
        // 1/6) and (1/6, 2/3, 1/6).
        xi[0] = (a - 2.0 / 3.0) / tt;
        xi[1] = (b - 2.0 / 3.0) / tt;
        xi[2] = 1 - xi[0] - xi[1];
        xi[3] = static_cast<double>(c - 1) * 1.98 / static_cast<double>(q - 1) - 0.99;
        visit(xi);
      }
}

}  // namespace

void quillon() {
  if (preprocess::records(kQuillon) < 1) return;
  // One lattice fill per run.
  if (preprocess::records(kQuillon) > 1) {
    korvane::error0(kQuillon, 2, 1, 1, kMultiple, 1);
    korvane::stop_code(1);
  }
  const int32_t uid = preprocess::record_int(kQuillon, 1, 1);
  const double cs = preprocess::record_real(kQuillon, 1, 1);
  const int32_t part = part_u2i(uid, 0);
  if (part == 0) {
    korvane::error1(kQuillon, 1, 1, 1, kInvalidPart, 1, uid, 0, 0);
    korvane::stop_code(1);
  }
  if (!(cs > 0) || !std::isfinite(cs)) {
    korvane::error0(kQuillon, 1, 1, 2, kInvalidValue, 1);
    korvane::stop_code(1);
  }
  // Starts inverted so that the first element sets both ends. Without elements it would stay
  // inverted, hence the stop on a zero count before the box is used.
  double lo[3] = {1e20, 1e20, 1e20}, hi[3] = {-1e20, -1e20, -1e20};
  int64_t elements = 0;
  for (int32_t family = 1; family <= 9; ++family)
    for (int32_t e = 1; e <= iglobal(family); ++e) {
      if (element_pid(e, family) != part) continue;
      double box[6];
      element_bounding_box(e, family, box);
      for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], box[a]), hi[a] = std::max(hi[a], box[3 + a]);
      ++elements;
    }
  if (elements == 0) {
    korvane::error1(kQuillon, 1, 1, 1, kNoSolid, 1, uid, 0, 0);
    korvane::stop_code(1);
  }
  int64_t m[3], N[3];
  double cells = 1;
  for (int a = 0; a < 3; ++a) {
    const double v = std::max((hi[a] - lo[a]) / cs, 1.0);
    // Tested before the rounding, so that the conversion to an integer stays in range; a NaN fails
    // the comparison and stops here too.
    if (!(v < kCellLimit)) {
      korvane::error0(kQuillon, 1, 1, 2, kTooManyCells, 1);
      korvane::stop_code(1);
    }
    m[a] = nint(v);
    // One cell more than the rounded count covers the upper end. An extent of 10 with cs 3 gives m
    // = 3 and 4 cells reaching 12; an extent of 9 puts its upper face into index 3, the added
    // cell.
    N[a] = m[a] + 1;
    // Multiplied in double, where three large counts cannot overflow before the limit is checked.
    cells *= static_cast<double>(N[a]);
  }
  if (cells > kCellLimit) {
    korvane::error0(kQuillon, 1, 1, 2, kTooManyCells, 1);
    korvane::stop_code(1);
  }
  std::printf(" Number of cells: %lld %lld %lld\n", static_cast<long long>(N[0]), static_cast<long long>(N[1]),
              static_cast<long long>(N[2]));
  std::vector<uint8_t> mark(static_cast<size_t>(cells), 0);
  int64_t visited = 0;
  for (int32_t family = 1; family <= 9; ++family)
    for (int32_t e = 1; e <= iglobal(family); ++e) {
      if (element_pid(e, family) != part) continue;
      sample_points(e, family, cs, [&](const double* xi) {
        double x[3];
        xi_coord(e, family, xi, x);
        int64_t c[3];
        for (int a = 0; a < 3; ++a) {
          const double v = (x[a] - lo[a]) / cs;
          // Values between -1 and 0 truncate to cell 0, so a point slightly below the box still
          // counts. A point further out, or a NaN, skips just this sample.
          if (!(v > -1.0) || v >= static_cast<double>(m[a] + 1)) return;
          c[a] = static_cast<int64_t>(v);
        }
        // The x index runs fastest; the sweep below must use the same formula. Marking a cell
        // again changes nothing, so overlapping samples still give one particle.
        mark[static_cast<size_t>(c[0] + N[0] * (c[1] + N[1] * c[2]))] = 1;
      });
      if (++visited % 10000 == 0) std::printf(" Processed elements: %lld\n", static_cast<long long>(visited));
    }
  std::vector<float> xyz, size;
  std::vector<int32_t> ids;
  for (int64_t l = 0; l < N[2]; ++l)
    for (int64_t j = 0; j < N[1]; ++j)
      for (int64_t i = 0; i < N[0]; ++i) {
        if (!mark[static_cast<size_t>(i + N[0] * (j + N[1] * l))]) continue;
        // The centre is computed in double and narrowed at the end: lo 0, cs 2 and i = 3 give 7.
        xyz.push_back(static_cast<float>(lo[0] + (static_cast<double>(i) + 0.5) * cs));
        xyz.push_back(static_cast<float>(lo[1] + (static_cast<double>(j) + 0.5) * cs));
        xyz.push_back(static_cast<float>(lo[2] + (static_cast<double>(l) + 0.5) * cs));
        size.push_back(static_cast<float>(cs));
        ids.push_back(1);
      }
  std::printf(" Number of SPH nodes: %lld\n", static_cast<long long>(ids.size()));
  std::fflush(stdout);
  const particle_list::Writer context{kQuillon, 1, 1, 1};
  particle_list::output_particle_distribution(xyz.data(), size.data(), ids.data(), static_cast<int64_t>(ids.size()),
                                              context);
}
