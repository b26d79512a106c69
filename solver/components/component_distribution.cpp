// Component distribution generation: the commands, their echo, the
// relaxation of the packing with its progress table, and the include deck
// (see component_distribution.h; the packing routines are in
// component_packing.cpp).
#include "solver/components/component_distribution.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "solver/geometry/primitive.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/run/runtime_control.h"
#include "solver/store/globals.h"

namespace component_distribution {

namespace {

constexpr int32_t kKeyword = 231;
constexpr int32_t kInvalidGeometryId = 5;
constexpr int32_t kInvalidType = 34;
constexpr int32_t kInvalidValue = 171;
constexpr int32_t kFailedToFill = 318;
constexpr int32_t kNotAvailable = 380;
constexpr int32_t kUnusedField = 912;

// One command as read, with zero fields already replaced by their defaults. line2 is the line
// holding geometry, type and sizes: 2 without a title, 3 with one. The meaning of r depends on
// type: a diameter for a sphere, length and diameter for a cylinder, length and two diameters for
// a pipe, three edges for a box.
struct Command {
  int32_t instance = 0, line2 = 2;
  std::string title;
  int32_t id = 0, gid = 0, type = 1;
  int64_t max_count = 100000;
  double r[3] = {0, 0, 0};
  double fill = 0, reduction = 1.0;
};

// Reports a fault at a field and ends the run, so the checks that call it need no return path and
// the code after them can rely on the value.
[[noreturn]] void stop_at(const Command& c, int32_t line, int32_t field, int32_t message) {
  korvane::error0(kKeyword, c.instance, line, field, message, 1);
  korvane::stop_code(1);
}

// Does the same as stop_at, with a text that says what is not available.
[[noreturn]] void refuse(const Command& c, int32_t line, int32_t field, const std::string& what) {
  korvane::error2(kKeyword, c.instance, line, field, kNotAvailable, 1, what, 1, static_cast<int32_t>(what.size()));
  korvane::stop_code(1);
}

// Integers and reals are numbered separately in the record, whatever line they stand on. Faults
// are reported relative to line2: the ID one line above it, the count limit, fill and reduction
// one line below.
Command read_command(int32_t o) {
  Command c;
  c.instance = o;
  std::string raw = preprocess::record_text(kKeyword, 1, 160, o);
  int32_t nonblank = 0;
  korvane::set_title(raw, c.title, nonblank, 160);
  c.line2 = nonblank ? 3 : 2;
  auto ival = [&](int k) { return preprocess::record_int(kKeyword, k, o); };
  auto rval = [&](int k) { return preprocess::record_real(kKeyword, k, o); };
  c.id = ival(1);
  c.gid = ival(3);
  c.type = ival(4) == 0 ? 1 : ival(4);
  // Held apart from c.max_count so that a negative limit is refused before zero is turned into the
  // default of 100000.
  const int32_t max_count = ival(5);
  for (int k = 0; k < 3; ++k) c.r[k] = rval(k + 1);
  c.fill = rval(7);
  c.reduction = rval(8) == 0 ? 1.0 : rval(8);
  // Values without a meaning have no effect: each is named with a warning
  // at its field, never passed over unsaid.
  if (ival(2) != 0) korvane::warning_at_field(kKeyword, c.instance, c.line2 - 1, 2, kUnusedField);
  // Reals 4 to 6 follow the three sizes on their line, after geometry and type, so real 4 is field
  // 6.
  for (int k = 4; k <= 6; ++k)
    if (rval(k) != 0.0) korvane::warning_at_field(kKeyword, c.instance, c.line2, k + 2, kUnusedField);
  if (c.type < 1 || c.type > 4) stop_at(c, c.line2, 2, kInvalidType);
  // The sizes a type uses must be lengths.
  const int used = c.type == 1 ? 1 : c.type == 2 ? 2 : 3;
  // Only the sizes the type uses are tested; a third size on a cylinder is ignored here. The
  // negated comparison refuses NaN too.
  for (int k = 0; k < used; ++k)
    if (!(c.r[k] > 0) || !std::isfinite(c.r[k])) stop_at(c, c.line2, 3 + k, kInvalidValue);
  if (max_count < 0) stop_at(c, c.line2 + 1, 1, kInvalidValue);
  c.max_count = max_count == 0 ? 100000 : max_count;
  // Zero is allowed and means no target: generate then takes the number from
  // count_component_distribution.
  if (!(c.fill >= 0 && c.fill < 1)) stop_at(c, c.line2 + 1, 2, kInvalidValue);
  if (!(c.reduction > 0) || !std::isfinite(c.reduction)) stop_at(c, c.line2 + 1, 3, kInvalidValue);
  return c;
}

// Prints the sizes under the names they have for the type. The flush puts the echo out before the
// relaxation, which can run long.
void echo(const Command& c) {
  auto r = [](const char* label, double v) { korvane::write_rinfo(korvane::report_label(label), v, 30); };
  auto i = [](const char* label, int64_t v) {
    korvane::write_iinfo(korvane::report_label(label), static_cast<int32_t>(v), 30, 1);
  };
  auto t = [](const char* label, const std::string& v) {
    korvane::write_cinfo(korvane::report_label(label), v, 30, static_cast<int32_t>(v.size()));
  };
  i("  ID", c.id);
  t("  TITLE", c.title.substr(0, 40));
  i("  Geometry ID", c.gid);
  switch (c.type) {
  case 1:
    t("  Component type", "sphere");
    r("  Diameter", c.r[0]);
    break;
  case 2:
    t("  Component type", "cylinder");
    r("  Length", c.r[0]);
    r("  Diameter", c.r[1]);
    break;
  case 3:
    t("  Component type", "pipe");
    r("  Length", c.r[0]);
    r("  Diameter 1", c.r[1]);
    r("  Diameter 2", c.r[2]);
    break;
  default:
    t("  Component type", "box");
    r("  Length 1", c.r[0]);
    r("  Length 2", c.r[1]);
    r("  Length 3", c.r[2]);
    break;
  }
  i("  Max number of components", c.max_count);
  r("  Target fill fraction", c.fill);
  r("  Overlap reduction fraction", c.reduction);
  korvane::flush_run_report();
}

// True when the ball of diameter u around x lies inside the geometry and on
// the kept sides of the symmetry planes.
bool clear_of_surface(const Geometry& g, const double* x, double u, double d0, const int32_t sides[3]) {
  // A side of 1 keeps the positive half, -1 the negative, 0 means no plane. With u = 2 and side
  // -1, a centre at -0.5 fails since 0.5 is less than 1.
  for (int a = 0; a < 3; ++a)
    if (sides[a] != 0 && sides[a] * x[a] < u / 2) return false;
  double delta, n[3];
  geometry_distance(g, x, d0, delta, n);
  // The distance is negative inside, so the surface must be at least half a diameter away. A value
  // of 1e10 or more stands for no surface in reach; it says nothing about inside or outside, which
  // generate tests beforehand.
  return delta >= 1e10 || delta <= -u / 2;
}

// True when the ball of diameter u around x keeps clear of every ball kept
// so far (centres three per ball in `kept`, sorted into cubic cells of edge
// u); x then joins them.
bool clear_of_others(const double* x, double u, const std::vector<float>& kept,
                     std::unordered_map<int64_t, std::vector<int32_t>>& cells) {
  // Packs three cell indices into one integer, 21 bits apart. The clamp to a million below keeps
  // every index, neighbours included, under 1048576 in size, so two different cells never share a
  // key and the product stays within 64 bits.
  auto key = [](int64_t i, int64_t j, int64_t k) { return (i * 2097152 + j) * 2097152 + k; };
  int64_t c[3];
  for (int a = 0; a < 3; ++a) c[a] = static_cast<int64_t>(std::floor(std::clamp(x[a] / u, -1.0e6, 1.0e6)));
  // Centres closer than the cell edge u differ by at most one cell in each direction, so these 27
  // cells hold every possible conflict.
  for (int64_t i = c[0] - 1; i <= c[0] + 1; ++i)
    for (int64_t j = c[1] - 1; j <= c[1] + 1; ++j)
      for (int64_t k = c[2] - 1; k <= c[2] + 1; ++k) {
        const auto f = cells.find(key(i, j, k));
        if (f == cells.end()) continue;
        for (int32_t e : f->second) {
          double d2 = 0;
          for (int a = 0; a < 3; ++a) d2 += (x[a] - kept[3 * static_cast<size_t>(e) + a]) * (x[a] - kept[3 * static_cast<size_t>(e) + a]);
          // Balls that just touch, at a distance of exactly u, are accepted.
          if (d2 < u * u) return false;
        }
      }
  // The index stored is the one x will have once the caller appends it to kept. The caller must do
  // so straight after a true result, or later lookups read the wrong centre.
  cells[key(c[0], c[1], c[2])].push_back(static_cast<int32_t>(kept.size() / 3));
  return true;
}

// Flushed line by line so that progress shows while the relaxation is still running.
void table_line(int64_t line, int64_t components, double error) {
  std::printf("%s\n", korvane::fortran_write("(i10,i12,f11.5)", line, components, error).c_str());
  std::fflush(stdout);
}

// Packs balls of diameter d0 in place of the components, so their orientation never matters. After
// the start positions are set, each iteration grows the balls, pushes them off the boundary and
// apart, and may move or drop the worst one; the survivors are checked once more before the deck
// is written.
void generate(const Command& c) {
  // Circumscribed diameter, margin and clearance.
  double u = c.r[0];
  // The ball around the component at any orientation: a cylinder of length 4 and diameter 3 gives
  // u = 5. A pipe counts with the larger of its diameters.
  if (c.type == 2) u = std::hypot(c.r[0], c.r[1]);
  if (c.type == 3) u = std::hypot(c.r[0], std::max(c.r[1], c.r[2]));
  if (c.type == 4) u = std::sqrt(c.r[0] * c.r[0] + c.r[1] * c.r[1] + c.r[2] * c.r[2]);
  // The clearance balls may still overlap by the tolerance when the
  // relaxation ends; half the margin keeps the components themselves
  // apart by at least 0.0025 u.
  const double m = 0.005 * u, d0 = u + m, tolerance = 0.5 * m;
  // Geometry.
  Geometry g;
  int gid = c.gid, kind = 0;
  get_geo_data(gid, kind, g.record, 0);
  g.kind = kind;
  if (kind == 0) {
    korvane::error1(kKeyword, c.instance, c.line2, 1, kInvalidGeometryId, 1, c.gid, 0, 0);
    korvane::stop_code(1);
  }
  if (kind != 1 && kind != 2 && kind != 3 && kind != 6 && kind != 10)
    refuse(c, c.line2, 1,
           "a geometry of kind " + std::to_string(kind) +
               " in *GENERATE_COMPONENT_DISTRIBUTION (box, sphere, pipe, part or composite)");
  // When entries 8 and 9 are both zero they take the values of 6 and 7. This must come before the
  // counting and distance calls, which read the record.
  if (kind == 3 && g.record[8] == 0 && g.record[9] == 0) {
    g.record[8] = g.record[6];
    g.record[9] = g.record[7];
  }
  int32_t sides[3] = {iglobal(165), iglobal(166), iglobal(167)};
  const Count count = count_component_distribution(g, d0, sides);
  int64_t N = count.count;
  // Target volume divided by the volume of one ball, pi u^3 / 6. The fill therefore refers to
  // circumscribed balls, not to the components' own volume. With volume 1000, u = 1 and fill 0.5
  // this gives 955. At least one is asked for, and the count limit still applies afterwards.
  if (c.fill != 0) N = std::max<int64_t>(1, std::llround(6 * c.fill * count.volume / (M_PI * u * u * u)));
  N = std::min(N, c.max_count);
  echo(c);
  std::vector<float> p, radius;
  // No component fits in the region: named at the largest size of the
  // component, the value that keeps it out.
  if (!initial_component_distribution(g, d0, N, sides, p, radius)) {
    // Looks only at the sizes the type uses; on a tie the earlier field is named. A cylinder of
    // length 1 and diameter 2 is reported at field 4.
    const int used = c.type == 1 ? 1 : c.type == 2 ? 2 : 3;
    int largest = 0;
    for (int k = 1; k < used; ++k)
      if (c.r[k] > c.r[largest]) largest = k;
    stop_at(c, c.line2, 3 + largest, kFailedToFill);
  }
  std::vector<double> boundary(3 * static_cast<size_t>(N), 0.0);
  std::vector<float> displacement(3 * static_cast<size_t>(N), 0.0f);
  // Balls are flagged as removed rather than erased, so the indices in the sorted order and the
  // neighbour lists stay valid.
  std::vector<int32_t> removed(static_cast<size_t>(N), 0), over(static_cast<size_t>(N), 0);
  // Bucket grid over the kept part of the geometry's box.
  Grid grid;
  {
    float lo[3], hi[3];
    get_geo_bounds(g.record, g.kind, lo, hi, 0);
    for (int a = 0; a < 3; ++a) {
      if (sides[a] == 1) lo[a] = std::max(lo[a], 0.0f);
      if (sides[a] == -1) hi[a] = std::min(hi[a], 0.0f);
      grid.origin[a] = lo[a];
      grid.extent[a] = static_cast<double>(hi[a]) - lo[a];
      // Cutting off the fraction leaves cells at least d0 wide when the box is that large: an
      // extent of 10.5 with d0 = 1 gives 10 cells of 1.05. The halving below only widens them.
      const double n = grid.extent[a] / d0;
      grid.n[a] = static_cast<int32_t>(std::clamp(n, 1.0, 1.0e6));
    }
    // The grid never holds far more cells than there are components.
    while (grid.cells() > std::max<int64_t>(8 * N, 1000000))
      for (int a = 0; a < 3; ++a) grid.n[a] = std::max(1, grid.n[a] / 2);
  }
  std::printf(" \n \n GENERATE COMPONENTS:\n \n Iteration  Components  Max error\n");
  std::fflush(stdout);
  std::vector<int64_t> starts, pointers;
  std::vector<int32_t> order, list;
  // t counts iterations and s those since the last attempt to relocate a ball. k is the ball with
  // the largest overlap, counted from 1 so that 0 means none, and C the number of balls over the
  // tolerance; both carry over from one iteration to the next.
  int64_t t = 0, k = 0, C = 0, s = 0, countdown = 0, lines = 0, since = 0, alive = N;
  double E = d0 / 2;
  for (;;) {
    // While an overlap exceeds the tolerance the limit is a million iterations. A packing that
    // fits early must still reach 1000, because the balls have their full diameter only then.
    if (E > tolerance ? t >= 1000000 : t >= 1000) break;
    ++t;
    ++s;
    // The diameter grows from half of d0 to all of it over 1000 iterations: 0.75 d0 at t = 500.
    const double D = (d0 / 2) * (1 + std::min(static_cast<float>(t) / 1000.0f, 1.0f));
    if (k != 0) {
      // Drops the worst ball in every iteration in which too large a share overlaps: with N = 200
      // and a reduction of 0.1, more than 20 balls. The share is taken of the starting N, not of
      // those left. With the default of 1 this never happens, as C cannot exceed N.
      if (static_cast<float>(C) / static_cast<float>(N) > c.reduction && t > 100) {
        removed[static_cast<size_t>(k - 1)] = 1;
      } else if (s >= 100) {
        if (E > tolerance) {
          // The worst ball gets a new place, and is given up if the value returned is still over
          // the tolerance. The sorted order used here exists by now, since s reaches 100 long
          // after the first sort.
          const double best = component_reposition(g, k, removed, p, D, starts, order, grid, count, sides);
          if (best > tolerance) removed[static_cast<size_t>(k - 1)] = 1;
        }
        s = 0;
      }
    }
    // Boundary pass: the geometry's surface and the symmetry planes push the
    // balls back inside.
    for (int64_t i = 0; i < N; ++i) {
      if (removed[static_cast<size_t>(i)]) continue;
      // radius holds the full current diameter D, which is why the overlap further down takes half
      // the sum of two entries.
      radius[static_cast<size_t>(i)] = static_cast<float>(D);
      double* b = &boundary[3 * static_cast<size_t>(i)];
      b[0] = b[1] = b[2] = 0;
      float* pi = &p[3 * static_cast<size_t>(i)];
      double previous[3] = {0, 0, 0};
      // Up to three pushes, so that a ball in a corner can be moved off one wall after another.
      // Each pass reads the position the last one left.
      for (int pass = 0; pass < 3; ++pass) {
        const double x[3] = {pi[0], pi[1], pi[2]};
        double delta, n[3];
        geometry_distance(g, x, d0, delta, n);
        if (delta > 1e10) break;
        for (int a = 0; a < 3; ++a) {
          if (sides[a] == 0) continue;
          // Signed like delta, negative on the kept side, so the larger value is the boundary that
          // matters most. With side 1, D = 1 and x = 0.2, plane is -0.2, n is -1 and e is 0.3; the
          // push then puts x at 0.5, half a diameter from the plane.
          const double plane = -sides[a] * x[a];
          if (plane > delta) {
            delta = plane;
            n[0] = n[1] = n[2] = 0;
            // Towards the plane: from the kept side -s, from the other +s.
            n[a] = sides[a] * x[a] >= 0 ? -sides[a] : sides[a];
          }
        }
        const double e = D / 2 + delta;
        if (e <= 0) break;
        // Stops when the new direction is within 60 degrees of the last one, as that is the same
        // wall again. On the first pass previous is zero and the test cannot hold.
        if (n[0] * previous[0] + n[1] * previous[1] + n[2] * previous[2] >= 0.5) break;
        const double sign = delta > 0 ? 1.0 : -1.0;
        for (int a = 0; a < 3; ++a) pi[a] = static_cast<float>(x[a] + sign * e * n[a]);
        for (int a = 0; a < 3; ++a) previous[a] = b[a] = n[a];
      }
    }
    // The lists are rebuilt in each of the first five iterations, when the balls move most freely,
    // and after that in every sixth: at 5, 11, 17 and so on.
    if (countdown == 0) {
      bucket_sort_component_distribution(p, N, grid, starts, order);
      neighbor_list_component_distribution(starts, order, pointers, list, p, radius, grid, N);
      if (t >= 5) countdown = 5;
    } else {
      --countdown;
    }
    // Repulsion.
    std::fill(displacement.begin(), displacement.end(), 0.0f);
    std::fill(over.begin(), over.end(), 0);
    k = 0;
    E = 0;
    // Runs from 1 because pointers and list count from 1; the arrays of positions and flags count
    // from 0, hence the shifts by one.
    for (int64_t i = 1; i <= N; ++i) {
      if (removed[static_cast<size_t>(i - 1)]) continue;
      const float* pi = &p[3 * static_cast<size_t>(i - 1)];
      float* v = &displacement[3 * static_cast<size_t>(i - 1)];
      for (int64_t e = pointers[static_cast<size_t>(i)]; e < pointers[static_cast<size_t>(i) + 1]; ++e) {
        const int32_t j = list[static_cast<size_t>(e - 1)];
        if (removed[static_cast<size_t>(j - 1)]) continue;
        const float* pj = &p[3 * static_cast<size_t>(j - 1)];
        double r[3], d2 = 0;
        for (int a = 0; a < 3; ++a) {
          r[a] = static_cast<double>(pi[a]) - pj[a];
          d2 += r[a] * r[a];
        }
        const double d = std::sqrt(d2);
        if (d == 0) continue;
        const double o = (static_cast<double>(radius[static_cast<size_t>(i - 1)]) + radius[static_cast<size_t>(j - 1)]) / 2 - d;
        // The push is nearly proportional to a small overlap and grows with its square for a deep
        // one: an overlap of m gives 2m.
        if (o > 0)
          for (int a = 0; a < 3; ++a) v[a] = static_cast<float>(v[a] + (o + o * o / m) * r[a] / d);
        if (o > tolerance) over[static_cast<size_t>(i - 1)] = 1;
        if (o > E) {
          E = o;
          k = i;
        }
      }
    }
    C = std::count(over.begin(), over.end(), 1);
    // Moves of at most m, along the boundary's tangent.
    alive = 0;
    for (int64_t i = 0; i < N; ++i) {
      if (removed[static_cast<size_t>(i)]) continue;
      ++alive;
      float v[3];
      for (int a = 0; a < 3; ++a) v[a] = 0.05f * displacement[3 * static_cast<size_t>(i) + a];
      const double* n = &boundary[3 * static_cast<size_t>(i)];
      // Takes out the part along the last boundary normal, so that repulsion does not undo the
      // boundary push. A ball that touched no boundary has a zero normal and keeps its whole move.
      const double vn = v[0] * n[0] + v[1] * n[1] + v[2] * n[2];
      for (int a = 0; a < 3; ++a) v[a] = static_cast<float>(v[a] - vn * n[a]);
      const double len = std::sqrt(double{v[0]} * v[0] + double{v[1]} * v[1] + double{v[2]} * v[2]);
      if (len == 0) continue;
      const double step = std::min(m, len);
      for (int a = 0; a < 3; ++a) p[3 * static_cast<size_t>(i) + a] = static_cast<float>(p[3 * static_cast<size_t>(i) + a] + step * v[a] / len);
    }
    ++since;
    // Prints after the first iteration and then every 1000, with the overlap beyond the tolerance
    // as a fraction of d0.
    if (t == 1 || since >= 1000) {
      table_line(++lines, alive, std::max(0.0, E - tolerance) / d0);
      since = 0;
    }
    check_interactive_command();
    // Ending early skips nothing below: the packing as it stands still goes through the final
    // checks.
    if (iglobal(w::last_pass) == 1) break;
  }
  table_line(lines + 1, alive, std::max(0.0, E - tolerance) / d0);
  // The components left inside the geometry, at their centres as the deck
  // holds them (five digits), each kept only when its circumscribed ball
  // lies inside the geometry and on the kept sides and clear of the balls
  // kept before it: the deck never holds two components that overlap.
  std::vector<float> kept;
  std::unordered_map<int64_t, std::vector<int32_t>> cells;
  int64_t dropped = 0;
  for (int64_t i = 0; i < N; ++i) {
    if (removed[static_cast<size_t>(i)]) continue;
    float q[3];
    double x[3];
    for (int a = 0; a < 3; ++a) {
      q[a] = static_cast<float>(std::strtod(korvane::fortran_write("(e12.5)", p[3 * static_cast<size_t>(i) + a]).c_str(), nullptr));
      x[a] = q[a];
    }
    // Balls outside the geometry are left out without being counted as dropped.
    if (!geometry_inside(g, x)) continue;
    // The order matters: clear_of_others registers the ball when it succeeds, so it may run only
    // once the surface test has passed.
    if (!clear_of_surface(g, x, u, d0, sides) || !clear_of_others(x, u, kept, cells)) {
      ++dropped;
      continue;
    }
    kept.insert(kept.end(), {q[0], q[1], q[2]});
  }
  const int64_t n = static_cast<int64_t>(kept.size() / 3);
  if (dropped > 0)
    korvane::write_iinfo(korvane::report_label("  Components left out (overlap)"), static_cast<int32_t>(dropped), 30, 1);
  korvane::write_iinfo(korvane::report_label("  Number of components"), static_cast<int32_t>(n), 30, 1);
  korvane::write_blank();
  output_component_distribution(kept, c.r, c.type, c.id, n, c.instance);
}

}  // namespace

// Commands are handled one after the other, so a fault in the second stops the run after the first
// has been output. Without any record nothing is printed.
void generate_component_distribution() {
  const int32_t records = preprocess::records(kKeyword);
  if (records < 1) return;
  cint_();
  korvane::write_iinfo("[ COMPONENT DISTRIBUTION GENERATION ]", 0, 37, 0);
  korvane::write_blank();
  for (int32_t o = 1; o <= records; ++o) generate(read_command(o));
}

}  // namespace component_distribution
