// Component packing: the sampling of the geometry, the first placement, the
// bucket grid with its neighbour lists, the repositioning of a badly placed
// component, and the include deck of a distribution (see
// component_distribution.h).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "solver/components/component_distribution.h"
#include "solver/expr/parser.h"
#include "solver/geometry/primitive.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/restart/restart.h"

namespace component_distribution {

namespace {

constexpr int32_t kKeyword = 231;
constexpr int32_t kCannotWrite = 1171;
constexpr int32_t kOverInput = 1172;

// Kinds passed on to the geometry queries. Another kind has no inside, so sampling finds no volume
// and the first placement fails.
bool distance_kind(int32_t kind) { return kind == 1 || kind == 2 || kind == 3 || kind == 6 || kind == 10; }

// The comparison is strict: a point on a symmetry plane counts as kept for either side.
bool on_kept_sides(const double* p, const int32_t sides[3]) {
  for (int a = 0; a < 3; ++a)
    if (sides[a] != 0 && sides[a] * p[a] < 0) return false;
  return true;
}

// The geometry's box with the kept sides applied.
void kept_box(const Geometry& g, const int32_t sides[3], float lo[3], float hi[3]) {
  // Clipping at 0 keeps random draws from being wasted on the half that on_kept_sides would
  // reject.
  get_geo_bounds(g.record, g.kind, lo, hi, 0);
  for (int a = 0; a < 3; ++a) {
    if (sides[a] == 1) lo[a] = std::max(lo[a], 0.0f);
    if (sides[a] == -1) hi[a] = std::min(hi[a], 0.0f);
  }
}

}  // namespace

void geometry_distance(const Geometry& g, const double* p, double radius, double& distance, double* direction) {
  // Set before the kind test, so an unsupported kind reports no surface and a zero direction.
  distance = 1e20;
  direction[0] = direction[1] = direction[2] = 0;
  if (!distance_kind(g.kind)) return;
  ::geometry_distance(p, g.record, g.kind, radius, distance, direction);
}

bool geometry_inside(const Geometry& g, const double* p) {
  if (!distance_kind(g.kind)) return false;
  int inside = 0;
  ::geometry_inside(p, g.record, g.kind, inside, 0.0);
  return inside == 1;
}

// Points outside the grid fall into the end cells, so the result lies in 1..n. With origin 0,
// extent 10 and 5 cells, 3.9 gives cell 2, and 10 gives 6, cut to 5. A flat axis has the single
// cell 1.
int32_t Grid::cell_axis(float p, int a) const {
  if (!(extent[a] > 0)) return 1;
  const double v = (static_cast<double>(p) - origin[a]) * n[a] / extent[a];
  // Clamped while still a double, because converting a value beyond the integer's range is
  // undefined.
  const double c = std::isfinite(v) ? std::clamp(std::trunc(v), -1.0, 2.0e9) : 0.0;
  return std::clamp(static_cast<int32_t>(c) + 1, 1, n[a]);
}

int64_t Grid::cell(const float* p) const {
  // With 4 x 3 x 2 cells, axis cells (2, 3, 1) give 0 + 2 * 4 + 2 = 10. The 64-bit factors come
  // first so that the products do not overflow.
  return (int64_t{cell_axis(p[2], 2)} - 1) * n[0] * n[1] + (int64_t{cell_axis(p[1], 1)} - 1) * n[0] + cell_axis(p[0], 0);
}

bool Grid::range(const float* p, double r, int a, int32_t& lower, int32_t& upper) const {
  if (!(extent[a] > 0)) {
    lower = upper = 1;
    return true;
  }
  // Unlike cell_axis this does not cut to the grid, so the caller can tell a ball beyond it.
  // Truncation goes towards zero, so up to one cell width below the origin still counts as cell 1.
  auto at = [&](double x) {
    const double v = (x - origin[a]) * n[a] / extent[a];
    return static_cast<int64_t>(std::isfinite(v) ? std::clamp(std::trunc(v), -4.0e9, 4.0e9) : 0.0) + 1;
  };
  int64_t lo = at(p[a] - r), hi = at(p[a] + r);
  // The x axis is cut at both ends and so keeps at least one cell. On y and z a ball beyond the
  // grid gives lo > hi: with 5 cells, 7..8 becomes 7..5 and the result is false.
  if (a == 0) {
    lo = std::clamp<int64_t>(lo, 1, n[0]);
    hi = std::clamp<int64_t>(hi, 1, n[0]);
  } else {
    lo = std::max<int64_t>(lo, 1);
    hi = std::min<int64_t>(hi, n[a]);
  }
  // Valid cell numbers are stored even for an empty range; the return value alone tells that it is
  // empty.
  lower = static_cast<int32_t>(std::clamp<int64_t>(lo, 1, n[a]));
  upper = static_cast<int32_t>(std::clamp<int64_t>(hi, 1, n[a]));
  return lo <= hi;
}

Count count_component_distribution(const Geometry& g, double d0, int32_t sides[3]) {
  Count out;
  float lo[3], hi[3];
  get_geo_bounds(g.record, g.kind, lo, hi, 0);
  double L[3];
  for (int a = 0; a < 3; ++a) L[a] = static_cast<double>(hi[a]) - lo[a];
  // h is the edge of the cube with the box's volume, so about 100 * L / h cells per axis gives
  // cells of nearly cubic shape. A 4 x 2 x 1 box has h = 2 and 201 x 101 x 51 cells.
  const double Vb = L[0] * L[1] * L[2], h = std::cbrt(Vb);
  double negative[3] = {0, 0, 0}, positive[3] = {0, 0, 0}, volume[8] = {}, count[8] = {};
  int64_t n[3] = {0, 0, 0};
  // A flat or unbounded box is not sampled: count and volume stay 0 and there are no candidates.
  bool sampled = Vb > 0 && std::isfinite(Vb);
  for (int a = 0; a < 3 && sampled; ++a) {
    const double v = 100 * L[a] / h;
    // Tested before the conversion to an integer; a very thin box would give one axis a huge
    // number of cells.
    sampled = v < 1.0e7;
    n[a] = sampled ? static_cast<int64_t>(v) + 1 : 0;
  }
  // About 10^6 cells; never more than 10^8.
  sampled = sampled && static_cast<double>(n[0]) * n[1] * n[2] <= 1.0e8;
  if (sampled) {
    const double dv = Vb / (static_cast<double>(n[0]) * n[1] * n[2]);
    for (int64_t i = 1; i <= n[0]; ++i)
      for (int64_t j = 1; j <= n[1]; ++j)
        for (int64_t k = 1; k <= n[2]; ++k) {
          // Samples sit at cell centres, hence the half, and stand for the volume dv.
          const double p[3] = {lo[0] + (i - 0.5) / n[0] * L[0], lo[1] + (j - 0.5) / n[1] * L[1],
                               lo[2] + (k - 0.5) / n[2] * L[2]};
          if (!geometry_inside(g, p)) continue;
          double d, dir[3];
          // Part surfaces are searched out to the candidates' depth; no
          // surface within it means deeper still.
          geometry_distance(g, p, g.kind == 6 ? d0 : 0.0, d, dir);
          if (!(d <= 0 || d >= 1e10)) continue;
          // Collected per side of the coordinate planes, because the side to keep is chosen from
          // these sums after sampling.
          for (int a = 0; a < 3; ++a) (p[a] < 0 ? negative[a] : positive[a]) += dv;
          // Octant number with bit 0 for x, bit 1 for y and bit 2 for z, set when the coordinate
          // is not negative: (1, -1, 1) gives 5.
          const int o = (p[0] >= 0) + 2 * (p[1] >= 0) + 4 * (p[2] >= 0);
          volume[o] += dv;
          // Counts one component per cube of edge d0.
          count[o] += dv / (d0 * d0 * d0);
          if (d < -0.4 * d0 || d >= 1e10) out.candidates.insert(out.candidates.end(), {p[0], p[1], p[2]});
        }
  }
  // A requested plane keeps the side with more volume, the positive one on a tie. The result
  // replaces the caller's switch and is what the placement and repositioning expect.
  for (int a = 0; a < 3; ++a) sides[a] = sides[a] == 0 ? 0 : negative[a] <= positive[a] ? 1 : -1;
  double sum = 0;
  for (int o = 0; o < 8; ++o) {
    bool kept = true;
    for (int a = 0; a < 3; ++a) {
      // Reads the octant's bit for axis a; an octant on the dropped side of one plane is left out
      // whole.
      const bool up = (o >> a & 1) != 0;
      if ((sides[a] == 1 && !up) || (sides[a] == -1 && up)) kept = false;
    }
    if (!kept) continue;
    out.volume += volume[o];
    sum += count[o];
  }
  // Candidates were gathered before the sides were known, so those on the dropped sides are
  // removed now.
  std::vector<double> kept;
  for (size_t c = 0; c + 2 < out.candidates.size(); c += 3)
    if (on_kept_sides(&out.candidates[c], sides)) kept.insert(kept.end(), {out.candidates[c], out.candidates[c + 1], out.candidates[c + 2]});
  out.candidates.swap(kept);
  // Proposes 1.2 components per cube of edge d0: a kept volume of 1000 with d0 = 2 holds 125 cubes
  // and gives 150.
  out.count = std::llround(static_cast<double>(1.2f) * sum);
  return out;
}

bool initial_component_distribution(const Geometry& g, double d0, int64_t N, const int32_t sides[3],
                                    std::vector<float>& positions, std::vector<float>& radii) {
  // Restarting the sequence makes the placement repeatable. Later draws from the generator
  // continue it, so a change in the number of draws here shifts what follows.
  reseed_random_generator(1);
  float lo[3], hi[3];
  kept_box(g, sides, lo, hi);
  positions.assign(3 * static_cast<size_t>(N), 0.0f);
  // The entries hold the full clearance diameter: two such balls touch when their centres are d0
  // apart, so it serves as the reach of the neighbour search.
  radii.assign(static_cast<size_t>(N), static_cast<float>(d0));
  for (int64_t i = 0; i < N; ++i) {
    // The count of rejections starts anew for each component. Overlap with earlier components is
    // not tested here. On failure the centres not yet placed remain at zero.
    for (int rejected = 0;; ++rejected) {
      if (rejected > 10000) return false;
      float p[3];
      for (int a = 0; a < 3; ++a) {
        const float u = next_random_uniform();
        p[a] = static_cast<float>(lo[a] + 0.5 * d0 + u * (static_cast<double>(hi[a]) - lo[a]));
      }
      const double q[3] = {p[0], p[1], p[2]};
      // Tested on the rounded float coordinates, the same values that are stored.
      if (!geometry_inside(g, q) || !on_kept_sides(q, sides)) continue;
      for (int a = 0; a < 3; ++a) positions[3 * static_cast<size_t>(i) + a] = p[a];
      break;
    }
  }
  return true;
}

void bucket_sort_component_distribution(const std::vector<float>& positions, int64_t N, const Grid& grid,
                                        std::vector<int64_t>& starts, std::vector<int32_t>& order) {
  const int64_t C = grid.cells();
  // Entry 0 is unused and entry C + 1 closes the last cell, hence two more than the number of
  // cells.
  starts.assign(static_cast<size_t>(C) + 2, 0);  // entry c at starts[c], c = 1 .. C + 1
  order.assign(static_cast<size_t>(N) + 1, 0);
  for (int64_t i = 0; i < N; ++i) ++starts[static_cast<size_t>(grid.cell(&positions[3 * static_cast<size_t>(i)]))];
  // The running sum turns the counts into the last slot of each cell. Components in cells 2, 1, 2
  // of two cells give counts 1, 2 and then ends 1, 3.
  for (int64_t c = 2; c <= C + 1; ++c) starts[static_cast<size_t>(c)] += starts[static_cast<size_t>(c - 1)];
  for (int64_t i = 1; i <= N; ++i) {
    const int64_t c = grid.cell(&positions[3 * static_cast<size_t>(i - 1)]);
    // Cells are filled from their last slot down, so component numbers descend within a cell. The
    // example above gives the order 2, 3, 1.
    order[static_cast<size_t>(starts[static_cast<size_t>(c)])] = static_cast<int32_t>(i);
    --starts[static_cast<size_t>(c)];
  }
  // Each start has been lowered to one before its first slot, and this step restores it: 1, 2, 4
  // in the example. The closing entry becomes N + 1.
  for (int64_t c = 1; c <= C + 1; ++c) ++starts[static_cast<size_t>(c)];
}

void neighbor_list_component_distribution(const std::vector<int64_t>& starts, const std::vector<int32_t>& order,
                                          std::vector<int64_t>& pointers, std::vector<int32_t>& list,
                                          const std::vector<float>& positions, const std::vector<float>& radii,
                                          const Grid& grid, int64_t N) {
  pointers.assign(static_cast<size_t>(N) + 2, 0);
  list.clear();
  // The neighbours of i are entries pointers[i] to pointers[i + 1] - 1, counted from 1, so
  // subtract 1 to index the vector.
  pointers[1] = 1;
  for (int64_t i = 1; i <= N; ++i) {
    const float* p = &positions[3 * static_cast<size_t>(i - 1)];
    const double r = radii[static_cast<size_t>(i - 1)];
    int32_t lo[3], hi[3];
    bool any = true;
    // The call stands before && any so that it runs for the three axes and sets their limits even
    // after one came out empty.
    for (int a = 0; a < 3; ++a) any = grid.range(p, r, a, lo[a], hi[a]) && any;
    if (any)
      for (int32_t z = lo[2]; z <= hi[2]; ++z)
        for (int32_t y = lo[1]; y <= hi[1]; ++y) {
          // Cells adjacent in x have consecutive numbers, so one run of order, from the start of
          // the first cell to the start after the last, covers the whole x span.
          const int64_t row = (int64_t{z} - 1) * grid.n[0] * grid.n[1] + (int64_t{y} - 1) * grid.n[0];
          for (int64_t e = starts[static_cast<size_t>(row + lo[0])]; e < starts[static_cast<size_t>(row + hi[0] + 1)]; ++e) {
            const int32_t j = order[static_cast<size_t>(e)];
            const float* q = &positions[3 * static_cast<size_t>(j - 1)];
            double d2 = 0;
            bool near = true;
            for (int a = 0; a < 3; ++a) {
              const double dx = static_cast<double>(p[a]) - q[a];
              // The reach on the single axes is that of component i. With equal radii two
              // neighbours appear in each other's lists; with unequal ones that need not hold.
              near = near && std::fabs(dx) <= r;
              d2 += dx * dx;
            }
            if (near && std::sqrt(d2) <= std::max(r, static_cast<double>(radii[static_cast<size_t>(j - 1)]))) list.push_back(j);
          }
        }
    // Written for an empty range too, so such a component gets an empty list and the pointers
    // remain ascending.
    pointers[static_cast<size_t>(i) + 1] = static_cast<int64_t>(list.size()) + 1;
  }
}

// Reads the grid but does not sort again: after the move, starts and order still file k under its
// old cell. positions must be the ones the grid was sorted from, apart from moves the caller
// accepts as unsorted.
double component_reposition(const Geometry& g, int64_t k, const std::vector<int32_t>& removed,
                            std::vector<float>& positions, double D, const std::vector<int64_t>& starts,
                            const std::vector<int32_t>& order, const Grid& grid, const Count& count,
                            const int32_t sides[3]) {
  float lo[3], hi[3];
  kept_box(g, sides, lo, hi);
  double L[3];
  for (int a = 0; a < 3; ++a) L[a] = static_cast<double>(hi[a]) - lo[a];
  const int64_t ncand = static_cast<int64_t>(count.candidates.size() / 3);
  float* pk = &positions[3 * static_cast<size_t>(k - 1)];
  // Without a landing place the component stays where it is.
  if (ncand == 0) return 1e20;
  // The first trial beats this value, so with candidates present k moves even if its old place
  // overlapped less.
  double best = 1e20;
  float best_p[3] = {pk[0], pk[1], pk[2]};
  for (int trial = 0; trial < 10000; ++trial) {
    float u[3];
    for (float& v : u) v = next_random_uniform();
    // Truncation gives 1..ncand: with 5 candidates and u = 0.5, floor(2.5) + 1 = 3. The minimum
    // catches a product that rounds up to ncand in float.
    const int64_t index =
        std::min<int64_t>(static_cast<int64_t>(std::floor(static_cast<float>(ncand) * u[0])) + 1, ncand);
    for (float& v : u) v = next_random_uniform();
    float t[3];
    for (int a = 0; a < 3; ++a) {
      // Shifts the candidate by up to half a hundredth of the kept box on each axis, so that
      // landing places are not tied to the sample points.
      t[a] = static_cast<float>(count.candidates[3 * static_cast<size_t>(index - 1) + a] + (u[a] - 0.5) * L[a] / 100);
      // A shift across a symmetry plane is brought back onto the plane instead of costing a trial.
      if (sides[a] == 1 && t[a] < 0) t[a] = 0;
      if (sides[a] == -1 && t[a] > 0) t[a] = 0;
    }
    double o = 0;
    int32_t rl[3], rh[3];
    bool any = true;
    for (int a = 0; a < 3; ++a) any = grid.range(t, D, a, rl[a], rh[a]) && any;
    if (any)
      for (int32_t z = rl[2]; z <= rh[2]; ++z)
        for (int32_t y = rl[1]; y <= rh[1]; ++y) {
          const int64_t row = (int64_t{z} - 1) * grid.n[0] * grid.n[1] + (int64_t{y} - 1) * grid.n[0];
          for (int64_t e = starts[static_cast<size_t>(row + rl[0])]; e < starts[static_cast<size_t>(row + rh[0] + 1)]; ++e) {
            const int32_t j = order[static_cast<size_t>(e)];
            // k itself is skipped because the grid still holds its old place, which it is about to
            // leave; removed components take no room.
            if (j == k || removed[static_cast<size_t>(j - 1)]) continue;
            const float* q = &positions[3 * static_cast<size_t>(j - 1)];
            double d2 = 0;
            for (int a = 0; a < 3; ++a) d2 += (static_cast<double>(q[a]) - t[a]) * (static_cast<double>(q[a]) - t[a]);
            // The overlap of a trial is its worst one, not the sum. Starting from 0 makes gaps
            // count as no overlap: with D = 2, a centre 1.5 away gives 0.5 and one 3 away gives 0.
            o = std::max(o, D - std::sqrt(d2));
          }
        }
    if (o < best) {
      best = o;
      for (int a = 0; a < 3; ++a) best_p[a] = t[a];
    }
    // Nothing can be better than no overlap, so the remaining trials and their random draws are
    // dropped.
    if (best == 0) break;
  }
  for (int a = 0; a < 3; ++a) pk[a] = best_p[a];
  return best;
}

namespace {

std::string real(double v) { return korvane::deck_write("(e12.5)", v); }
// Removes leading blanks; a blank string becomes empty.
std::string left(std::string s) {
  const size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a);
}
std::string integer(int64_t v) { return std::to_string(v); }

// A zero vector stays zero instead of being divided by 0.
void normalize(double* v) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (n > 0)
    for (int a = 0; a < 3; ++a) v[a] /= n;
}

// c must be a different array from a and b, which are still read after c is first written.
void cross(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace

std::string output_component_distribution(const std::vector<float>& centres, const double r[3], int32_t type,
                                          int32_t id, int64_t n, int32_t instance) {
  const std::string path = korvane::output_path("glist_" + std::to_string(id) + ".k");
  auto stop_at = [&](int32_t message) {
    korvane::error2(kKeyword, instance, 1, 1, message, 1, path, 1, static_cast<int32_t>(path.size()));
    korvane::stop_code(1);
  };
  // Checked before the file is opened, since opening it for writing would destroy a deck that the
  // run reads.
  if (korvane::is_input_deck(path) || restart::is_binary_include(path)) stop_at(kOverInput);
  std::FILE* f = korvane::create_result_file(path, "w");
  if (!f) stop_at(kCannotWrite);
  bool ok = true;
  auto line = [&](const std::string& s) {
    // Trailing blanks are dropped; a blank string gives an empty line, as the position for "not
    // found" plus 1 wraps to 0.
    std::string t = s;
    t.erase(t.find_last_not_of(' ') + 1);
    // Once a write fails ok stays false and later lines are skipped; the result is judged after
    // closing.
    ok = ok && std::fprintf(f, "%s\n", t.c_str()) >= 0;
  };
  const std::string pid = "%pid = " + integer(id);
  // Sizes and mesh divisions are written once as parameters, and the components below refer to
  // them by name.
  line("*PARAMETER");
  switch (type) {
  case 1:
    line("%N   = 2");
    line(pid);
    // r holds full sizes, so the radius is half of it.
    line("%R   = " + left(real(r[0] / 2)));
    break;
  case 2:
    line("%N1  = 2");
    line("%N2  = 2");
    line(pid);
    // For a cylinder r[0] is the length and r[1] the diameter.
    line("%R   = " + left(real(r[1] / 2)));
    break;
  case 3:
    line("%N1  = 2");
    line("%N2  = 8");
    line("%N3  = 1");
    line(pid);
    // Sorted, so the two diameters may come in either order: r = (10, 4, 6) gives R1 = 2 and R2 =
    // 3.
    line("%R1  = " + left(real(std::min(r[1], r[2]) / 2)));
    line("%R2  = " + left(real(std::max(r[1], r[2]) / 2)));
    break;
  default:
    line("%N1  = 1");
    line("%N2  = 1");
    line("%N3  = 1");
    line(pid);
    break;
  }
  for (int64_t i = 1; i <= n; ++i) {
    const float* c = &centres[3 * static_cast<size_t>(i - 1)];
    const std::string k = integer(i);
    if (type == 1) {
      line("*COMPONENT_SPHERE");
      line(k + ", [%pid], [%N]");
      line(real(c[0]) + "," + real(c[1]) + "," + real(c[2]) + "," + " [%R]");
      continue;
    }
    if (type == 2 || type == 3) {
      double u[3];
      for (double& v : u) v = next_random_uniform_double();
      // phi covers a full turn and theta runs from 0 to a quarter turn, its square favouring small
      // tilts. Half the directions are enough, because reversing the axis gives the same body.
      const double phi = static_cast<double>(6.2832f) * u[0], theta = static_cast<double>(1.5708f) * u[1] * u[1];
      const double a[3] = {std::cos(phi) * std::cos(theta), std::sin(phi) * std::cos(theta), std::sin(theta)};
      std::string ends;
      for (int s : {-1, 1})
        for (int q = 0; q < 3; ++q) ends += real(c[q] + s * (r[0] / 2) * a[q]) + ",";
      if (type == 2) {
        line("*COMPONENT_CYLINDER");
        line(k + ", [%pid], [%N1], [%N2]");
        line(ends + " [%R]");
      } else {
        line("*COMPONENT_PIPE");
        line(k + ", [%pid], [%N1], [%N2], [%N3]");
        line(ends + " [%R1], [%R2]");
      }
      continue;
    }
    double a[3], b[3], cc[3];
    for (double& v : a) v = 2 * next_random_uniform_double() - 1;
    normalize(a);
    // Draws again while b is parallel to a, where the cross product vanishes and fixes no plane.
    for (;;) {
      for (double& v : b) v = 2 * next_random_uniform_double() - 1;
      cross(a, b, cc);
      if (cc[0] != 0 || cc[1] != 0 || cc[2] != 0) break;
    }
    normalize(cc);
    double bp[3];
    // cc and a are perpendicular unit vectors, so bp is a unit vector too. It lies in the plane of
    // a and b, on b's side.
    cross(cc, a, bp);
    line("*COMPONENT_BOX");
    // The last field names the coordinate system, which gets the component's own number and is
    // written right after the box.
    line(k + ", [%pid], [%N1], [%N2], [%N3], " + k);
    // The box is centred on the origin; the system's origin at the component's centre puts it in
    // place and its axes turn it.
    line(real(-r[0] / 2) + "," + real(-r[1] / 2) + "," + real(-r[2] / 2) + "," + real(r[0] / 2) + "," + real(r[1] / 2) +
         "," + real(r[2] / 2));
    line("*COORDINATE_SYSTEM_FIXED");
    line(korvane::fortran_write("(i8)", i) + "," + real(c[0]) + "," + real(c[1]) + "," + real(c[2]));
    line(real(a[0]) + "," + real(a[1]) + "," + real(a[2]) + "," + real(bp[0]) + "," + real(bp[1]) + "," + real(bp[2]));
  }
  line("*END");
  // Closing comes first in the condition, so the file is closed even after a failed write, and
  // errors that show up when buffered data is flushed are caught.
  if (std::fclose(f) != 0 || !ok) stop_at(kCannotWrite);
  return path;
}

}  // namespace component_distribution
