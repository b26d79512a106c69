// Box components: a structured block of nx x ny x nz 8-node hexahedra between
// two corners (`*COMPONENT_BOX`) or inside eight corners with optional
// mid-edge points (`*COMPONENT_BOX_IRREGULAR`).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "solver/components/component.h"
#include "solver/elements/mirror_nodes.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/deck/keyword.h"
#include "solver/util/math.h"

namespace {

constexpr double kMaxElements = 10000000.0;
constexpr int kMaxExtraPoints = 12;
// Records handed to the store at a time.
constexpr size_t kChunk = 4096;

// Corners of the twelve edges, in the order of the mid-edge points 9 to 20.
constexpr int kEdgeCorners[12][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {5, 6}, {6, 7},
                                     {7, 8}, {8, 5}, {1, 5}, {2, 6}, {3, 7}, {4, 8}};

using Point = std::array<double, 3>;

// Shape functions on [0, 1]^3: the trilinear 8 or the 20-node serendipity set.
void shape(double s, double t, double u, bool serendipity, double* n) {
  const double a = 1.0 - s, b = 1.0 - t, c = 1.0 - u;
  if (!serendipity) {
    n[0] = a * b * c;
    n[1] = s * b * c;
    n[2] = s * t * c;
    n[3] = a * t * c;
    n[4] = a * b * u;
    n[5] = s * b * u;
    n[6] = s * t * u;
    n[7] = a * t * u;
    return;
  }
  n[0] = a * b * c * (1.0 - 2.0 * s - 2.0 * t - 2.0 * u);
  n[1] = s * b * c * (2.0 * s - 2.0 * t - 2.0 * u - 1.0);
  n[2] = s * t * c * (2.0 * s + 2.0 * t - 2.0 * u - 3.0);
  n[3] = a * t * c * (2.0 * t - 2.0 * s - 2.0 * u - 1.0);
  n[4] = a * b * u * (2.0 * u - 2.0 * s - 2.0 * t - 1.0);
  n[5] = s * b * u * (2.0 * s - 2.0 * t + 2.0 * u - 3.0);
  n[6] = s * t * u * (2.0 * s + 2.0 * t + 2.0 * u - 5.0);
  n[7] = a * t * u * (2.0 * t + 2.0 * u - 2.0 * s - 3.0);
  n[8] = 4.0 * s * a * b * c;
  n[9] = 4.0 * t * b * s * c;
  n[10] = 4.0 * s * a * t * c;
  n[11] = 4.0 * t * b * a * c;
  n[12] = 4.0 * s * a * b * u;
  n[13] = 4.0 * t * b * s * u;
  n[14] = 4.0 * s * a * t * u;
  n[15] = 4.0 * t * b * a * u;
  n[16] = 4.0 * u * c * a * b;
  n[17] = 4.0 * u * c * s * b;
  n[18] = 4.0 * u * c * s * t;
  n[19] = 4.0 * u * c * a * t;
}

// Integer part of a direction field; 0 for a value that is not finite.
int32_t truncated(double v) {
  return std::isfinite(v) ? static_cast<int32_t>(std::trunc(std::clamp(v, -1.0e9, 1.0e9))) : 0;
}

// Parametric coordinate i/n, formed in 32-bit reals.
double fraction(int32_t i, int32_t n) {
  return static_cast<double>(static_cast<float>(i) / static_cast<float>(n));
}

struct BoxData {
  std::array<Point, 20> p{};         // corners 1-8, mid-edge points 9-20
  std::array<bool, 20> given{};      // extra point given by the command
  int32_t interpolation_nodes = 8;
  Point low{}, high{};               // plain box: minimum and maximum corner
  std::array<int, 8> deck_corner{0, 1, 2, 3, 4, 5, 6, 7};  // corner k as the deck numbers it (from 0)
  std::array<int, 20> deck_line{}, deck_field{};             // record line and field of a given edge point
};

// The box's element edges differ by more than this factor: coordinates kept
// in single precision would lose the short edges in the rounding of the long
// ones (the mesh checks would take the elements for one another).
constexpr double kSlenderGrid = 1.0e6;
constexpr int32_t kSlenderGridMessage = 16720;
// A corner this many times farther from the centre of the others than any
// other corner is taken for a stray value.
constexpr double kStrayCorner = 3.0;

void read_box_corners(const ComponentCommand& cmd, int32_t code, BoxData& d, const int32_t counts[3]) {
  Point a{}, b{};
  for (int c = 0; c < 3; ++c) {
    a[c] = cmd.field(2, 1 + c);
    b[c] = cmd.field(2, 4 + c);
  }
  Point extent{};
  for (int c = 0; c < 3; ++c) {
    d.low[c] = std::min(a[c], b[c]);
    extent[c] = std::fabs(a[c] - b[c]);
    d.high[c] = d.low[c] + extent[c];
  }
  // A flat box stops at the second corner's field of its first flat direction.
  for (int c = 0; c < 3; ++c)
    if (!(extent[c] > 0.0)) error0(code, cmd.position, cmd.line_number(2), 4 + c, 95, 1);
  // A grid too slender for the coordinates stops at the corner field, of
  // the longest direction, that lies farther from the origin.
  double longest = 0.0, shortest = 0.0;
  int along = 0;
  for (int c = 0; c < 3; ++c) {
    const double edge = extent[c] / counts[c];
    if (edge > longest) longest = edge, along = c;
    if (c == 0 || edge < shortest) shortest = edge;
  }
  if (longest > kSlenderGrid * shortest) {
    const int field = std::fabs(b[along]) > std::fabs(a[along]) ? 4 + along : 1 + along;
    korvane::error_detail("element edges " + korvane::info_real_text(shortest) + " to " +
                          korvane::info_real_text(longest));
    error0(code, cmd.position, cmd.line_number(2), field, kSlenderGridMessage, 1);
  }
  for (int k = 0; k < 8; ++k) {
    // Corner k+1: x from bit pattern 1-2-3-4 of each face, z from the face.
    const int q = k % 4;
    d.p[k][0] = (q == 1 || q == 2) ? d.high[0] : d.low[0];
    d.p[k][1] = (q == 2 || q == 3) ? d.high[1] : d.low[1];
    d.p[k][2] = k >= 4 ? d.high[2] : d.low[2];
  }
}

void read_irregular_corners(const ComponentCommand& cmd, int32_t code, BoxData& d) {
  for (int k = 0; k < 8; ++k) {
    const int line = 2 + k / 2, first = 1 + 3 * (k % 2);
    for (int c = 0; c < 3; ++c) d.p[k][c] = cmd.field(line, first + c);
  }
  auto sum = [&](std::initializer_list<int> plus, std::initializer_list<int> minus) {
    Point r{};
    for (int k : plus)
      for (int c = 0; c < 3; ++c) r[c] += d.p[k - 1][c];
    for (int k : minus)
      for (int c = 0; c < 3; ++c) r[c] -= d.p[k - 1][c];
    return r;
  };
  const Point a = sum({2, 3, 6, 7}, {1, 4, 5, 8});
  const Point b = sum({3, 4, 7, 8}, {1, 2, 5, 6});
  const Point c = sum({5, 6, 7, 8}, {1, 2, 3, 4});
  Point axb{};
  cross(a.data(), b.data(), axb.data());
  if (dot(c.data(), axb.data()) < 0.0)
    for (int k = 0; k < 4; ++k) {
      std::swap(d.p[k], d.p[k + 4]);
      std::swap(d.deck_corner[static_cast<size_t>(k)], d.deck_corner[static_cast<size_t>(k + 4)]);
    }
  int groups = 0;
  for (int line = 6; line <= 11 && groups < kMaxExtraPoints; ++line) {
    bool done = false;
    for (int g = 0; g < 2 && groups < kMaxExtraPoints; ++g) {
      const int f = 1 + 4 * g;
      const int32_t k = cmd.ifield(line, f);
      if (k == 0) {
        done = true;
        break;
      }
      if (k < 1 || k > 20) error1(code, cmd.position, cmd.line_number(line), f, 171, 1, k, 0, 0);
      for (int c = 0; c < 3; ++c) d.p[k - 1][c] = cmd.field(line, f + 1 + c);
      d.given[k - 1] = true;
      d.deck_line[static_cast<size_t>(k - 1)] = line;
      d.deck_field[static_cast<size_t>(k - 1)] = f;
      ++groups;
    }
    if (done) break;
  }
  d.interpolation_nodes = 8 + groups;
  for (int e = 0; e < 12; ++e) {
    if (d.given[8 + e]) continue;
    const Point& p = d.p[kEdgeCorners[e][0] - 1];
    const Point& q = d.p[kEdgeCorners[e][1] - 1];
    for (int c = 0; c < 3; ++c) d.p[8 + e][c] = 0.5 * (p[c] + q[c]);
  }
}

// Local position of the grid node (i, j, k) of the box.
Point grid_point(const BoxData& d, int32_t i, int32_t j, int32_t k, int32_t nx, int32_t ny, int32_t nz) {
  const bool serendipity = d.interpolation_nodes > 8;
  double w[20];
  shape(fraction(i, nx), fraction(j, ny), fraction(k, nz), serendipity, w);
  Point x{};
  for (int a = 0; a < (serendipity ? 20 : 8); ++a)
    for (int c = 0; c < 3; ++c) x[static_cast<size_t>(c)] += w[a] * d.p[static_cast<size_t>(a)][static_cast<size_t>(c)];
  return x;
}

// Number (from 1, in writing order) of the first element of an irregular
// box that has a corner whose three edges do not span a positive volume
// (folded, inside out or flat), or 0 when every element is upright. Two
// layers of grid nodes at a time. `blamed` takes the corner of the box
// (0 to 7, in the order of the deck's corners) nearest to the element's
// corner that a stray value most likely moved.
int64_t first_folded_element(const BoxData& d, int32_t nx, int32_t ny, int32_t nz, int& blamed) {
  const size_t layer = static_cast<size_t>(nx + 1) * static_cast<size_t>(ny + 1);
  std::vector<Point> below(layer), above(layer);
  auto fill = [&](std::vector<Point>& to, int32_t k) {
    for (int32_t j = 0; j <= ny; ++j)
      for (int32_t i = 0; i <= nx; ++i) to[static_cast<size_t>(j) * static_cast<size_t>(nx + 1) + static_cast<size_t>(i)] = grid_point(d, i, j, k, nx, ny, nz);
  };
  // Per corner of the hexahedron: its three neighbours along the element's
  // own directions, in the order that makes the triple product positive.
  static const int kNext[8][3] = {{1, 3, 4}, {2, 0, 5}, {3, 1, 6}, {0, 2, 7}, {7, 5, 0}, {4, 6, 1}, {5, 7, 2}, {6, 4, 3}};
  fill(below, 0);
  int64_t number = 0;
  for (int32_t k = 1; k <= nz; ++k) {
    fill(above, k);
    for (int32_t j = 1; j <= ny; ++j)
      for (int32_t i = 1; i <= nx; ++i) {
        ++number;
        const size_t q1 = static_cast<size_t>(j - 1) * static_cast<size_t>(nx + 1) + static_cast<size_t>(i - 1);
        const size_t q[4] = {q1, q1 + 1, q1 + static_cast<size_t>(nx) + 2, q1 + static_cast<size_t>(nx) + 1};
        Point x[8];
        for (int a = 0; a < 4; ++a) {
          x[a] = below[q[a]];
          x[4 + a] = above[q[a]];
        }
        double v[8];
        bool folded = false;
        for (int a = 0; a < 8; ++a) {
          Point e[3];
          for (int m = 0; m < 3; ++m)
            for (int c = 0; c < 3; ++c) e[m][static_cast<size_t>(c)] = x[kNext[a][m]][static_cast<size_t>(c)] - x[a][static_cast<size_t>(c)];
          v[a] = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) - e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                 e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
          folded = folded || !(v[a] > 0.0);
        }
        if (!folded) continue;
        // One stray corner P changes only the corner volumes at P and at
        // its three neighbours: the failing ones (or, when the stray corner
        // turned the block's orientation, the others) all lie there. Among
        // the corners that explain them, the one farthest from the centre
        // of the other seven; among equals, the later corner of the deck.
        auto box_corner = [&](int a) {
          static const int kDi[8] = {0, 1, 1, 0, 0, 1, 1, 0}, kDj[8] = {0, 0, 1, 1, 0, 0, 1, 1};
          const int32_t gi = i - 1 + kDi[a], gj = j - 1 + kDj[a], gk = k - 1 + (a >= 4 ? 1 : 0);
          const int sx = 2 * gi >= nx ? 1 : 0, sy = 2 * gj >= ny ? 1 : 0, sz = 2 * gk >= nz ? 1 : 0;
          static const int kCorner[2][2] = {{0, 3}, {1, 2}};  // [sx][sy]
          return d.deck_corner[static_cast<size_t>(kCorner[sx][sy] + 4 * sz)];
        };
        auto apart = [&](int a) {
          Point rest{};
          for (int b = 0; b < 8; ++b)
            if (b != a)
              for (int c = 0; c < 3; ++c) rest[static_cast<size_t>(c)] += x[b][static_cast<size_t>(c)] / 7.0;
          double r = 0.0;
          for (int c = 0; c < 3; ++c) {
            const double dc = x[a][static_cast<size_t>(c)] - rest[static_cast<size_t>(c)];
            r += dc * dc;
          }
          return std::isfinite(r) ? r : std::numeric_limits<double>::max();
        };
        int best = -1, best_corner = -1;
        double far = -1.0;
        for (int hypothesis = 0; hypothesis < 2; ++hypothesis)
          for (int a = 0; a < 8; ++a) {
            bool explained = true;
            for (int b = 0; b < 8 && explained; ++b) {
              const bool failing = hypothesis == 0 ? !(v[b] > 0.0) : v[b] > 0.0;
              if (!failing || b == a) continue;
              explained = kNext[a][0] == b || kNext[a][1] == b || kNext[a][2] == b;
            }
            if (!explained) continue;
            const double r = apart(a);
            const int corner = box_corner(a);
            if (r > far || (r == far && corner > best_corner)) best = a, best_corner = corner, far = r;
          }
        // Faults of several corners: the corner farthest from the others.
        if (best < 0)
          for (int a = 0; a < 8; ++a) {
            const double r = apart(a);
            const int corner = box_corner(a);
            if (r > far || (r == far && corner > best_corner)) best = a, best_corner = corner, far = r;
          }
        blamed = best_corner;
        return number;
      }
    std::swap(below, above);
  }
  return 0;
}

// The corner (0 to 7, as held in `d`) that lies farther from the centre of
// the other seven than `ratio` times any other corner does, or -1; `axis`
// takes its coordinate farthest off. A stray value moves one corner away
// from a block the others still outline.
int stray_corner(const BoxData& d, double ratio, int& axis) {
  double r[8];
  Point off[8];
  for (int a = 0; a < 8; ++a) {
    Point rest{};
    for (int b = 0; b < 8; ++b)
      if (b != a)
        for (size_t c = 0; c < 3; ++c) rest[c] += d.p[static_cast<size_t>(b)][c] / 7.0;
    r[a] = 0.0;
    for (size_t c = 0; c < 3; ++c) {
      off[a][c] = std::fabs(d.p[static_cast<size_t>(a)][c] - rest[c]);
      r[a] += off[a][c] * off[a][c];
    }
    if (!std::isfinite(r[a])) r[a] = std::numeric_limits<double>::max();
  }
  int far = 0;
  for (int a = 1; a < 8; ++a)
    if (r[a] > r[far]) far = a;
  for (int a = 0; a < 8; ++a)
    if (a != far && !(r[far] > ratio * ratio * r[a])) return -1;
  axis = 0;
  for (int c = 1; c < 3; ++c)
    if (off[far][static_cast<size_t>(c)] > off[far][static_cast<size_t>(axis)]) axis = c;
  return far;
}

// Ratio of the longest to the shortest element edge along the box's edges
// (an edge's length over the count of its direction; collapsed edges left
// out).
double edge_spread(const BoxData& d, int32_t nx, int32_t ny, int32_t nz) {
  double longest = 0.0, shortest = std::numeric_limits<double>::max();
  for (int e = 0; e < 12; ++e) {
    const Point& p = d.p[static_cast<size_t>(kEdgeCorners[e][0] - 1)];
    const Point& q = d.p[static_cast<size_t>(kEdgeCorners[e][1] - 1)];
    double l = 0.0;
    for (size_t c = 0; c < 3; ++c) l += (p[c] - q[c]) * (p[c] - q[c]);
    const int32_t count = e >= 8 ? nz : (e % 2 == 0 ? nx : ny);
    l = std::sqrt(l) / count;
    if (!std::isfinite(l)) return std::numeric_limits<double>::infinity();
    if (l == 0.0) continue;  // a collapsed edge: the fold check names it
    longest = std::max(longest, l);
    shortest = std::min(shortest, l);
  }
  return longest > 0.0 ? longest / shortest : 0.0;
}

// Report label: the text after two blanks, padded to 30 characters.
std::string label(std::string_view text) { return keyword::pad("  " + std::string(text), 30); }

// Message of a shell form outside 0 to 4.
constexpr int32_t kShellFormMessage = 16730;
// "Field not read by this program; it has no effect".
constexpr int32_t kUnusedField = 912;

void echo(const ComponentCommand& cmd, const BoxData& d, int32_t part, int32_t nx, int32_t ny, int32_t nz,
          int32_t csys, int32_t form) {
  const std::string_view title = keyword::trim_text(cmd.title);
  const bool irregular = cmd.type == 6;
  const std::string_view type = irregular ? "irregular box" : "box";
  korvane::write_cinfo(label("TITLE"), title, 30, static_cast<int32_t>(title.size()));
  korvane::write_iinfo(label("Component ID"), cmd.ifield(1, 1), 30, 1);
  korvane::write_cinfo(label("Component type"), type, 30, static_cast<int32_t>(type.size()));
  korvane::write_iinfo(label("Part ID"), part, 30, 1);
  korvane::write_iinfo(label("Nx"), nx, 30, 1);
  korvane::write_iinfo(label("Ny"), ny, 30, 1);
  korvane::write_iinfo(label("Nz"), nz, 30, 1);
  korvane::write_iinfo(label("Coordinate system ID"), csys, 30, 1);
  if (form != 0) {
    const char* forms[5] = {"", "closed box of shells", "shell tube along x", "shell tube along y", "shell tube along z"};
    korvane::write_cinfo(label("Shell form"), forms[form], 30, static_cast<int32_t>(std::string_view(forms[form]).size()));
  }
  if (!irregular) {
    const char* names[2][3] = {{"x0", "y0", "z0"}, {"x1", "y1", "z1"}};
    for (int c = 0; c < 3; ++c) korvane::write_rinfo(label(names[0][c]), d.low[c], 30);
    for (int c = 0; c < 3; ++c) korvane::write_rinfo(label(names[1][c]), d.high[c], 30);
  } else {
    for (int k = 1; k <= 20; ++k) {
      if (k > 8 && !d.given[k - 1]) continue;
      korvane::write_rlist(label("x" + std::to_string(k)), std::span<const double>(d.p[k - 1].data(), 3), 30, 3);
    }
  }
  korvane::write_blank();
}

// Word 7 keeps the command's position for the reports of the export.
void register_remesh_box(int32_t first_node, int32_t nx, int32_t ny, int32_t nz, int32_t refine,
                         int32_t coarsen, int32_t position) {
  const int32_t k = ++iglobal(w::remesh_box_count);
  const int64_t need = 100LL * k;
  const int64_t room = db_segment(ip_remesh_box).count;
  if (room < need) db_resize(ip_remesh_box, 0, need - room);
  const auto v = db_segment(ip_remesh_box);
  const int32_t rec[7] = {first_node, nx, ny, nz, refine, coarsen, position};
  for (int i = 0; i < 7; ++i) v(100 * (k - 1) + 1 + i) = rec[i];
}

// The shell form of a box: quadrilateral shells on its surface, on the grid
// of its element counts, their nodes shared along the box's edges and every
// normal pointing out of the box. Form 1 covers all six sides (a closed
// box), forms 2, 3 and 4 the four sides around the first, second or third
// direction (a tube along it, open at both ends). The shells take the part's
// thickness about these faces: the corners give the mid-surface.
void box_shells(const ComponentCommand& cmd, ComponentCounters& n, const BoxData& d, int32_t code, int32_t part,
                const int32_t* counts, int32_t csys, int32_t form) {
  const int32_t first = cmd.line_number(1);
  const int64_t gx = counts[0] + 1, gy = counts[1] + 1, gz = counts[2] + 1;
  // Sides in the order -x, +x, -y, +y, -z, +z; an open tube leaves out the
  // two across its axis.
  bool side[6];
  for (int s = 0; s < 6; ++s) side[s] = form == 1 || s / 2 != form - 2;
  auto on_surface = [&](int64_t i, int64_t j, int64_t k) {
    const int64_t g[3] = {i, j, k}, top[3] = {gx - 1, gy - 1, gz - 1};
    for (int a = 0; a < 3; ++a) {
      if (g[a] == 0 && side[2 * a]) return true;
      if (g[a] == top[a] && side[2 * a + 1]) return true;
    }
    return false;
  };
  int64_t nodes = 0, shells = 0;
  for (int64_t k = 0; k < gz; ++k)
    for (int64_t j = 0; j < gy; ++j)
      for (int64_t i = 0; i < gx; ++i)
        if (on_surface(i, j, k)) ++nodes;
  for (int s = 0; s < 6; ++s)
    if (side[s]) shells += int64_t{counts[(s / 2 + 1) % 3]} * counts[(s / 2 + 2) % 3];
  if (shells > static_cast<int64_t>(kMaxElements)) error0(code, cmd.position, first, 3, 308, 1);
  const int64_t id_room = std::numeric_limits<int32_t>::max();
  if (n.pass == 1 && (int64_t{n.largest_node} + n.node_total + nodes > id_room ||
                      int64_t{n.largest_element} + n.shell_total + shells > id_room))
    error0(code, cmd.position, first, 3, 308, 1);
  n.node_total += static_cast<int32_t>(nodes);
  n.shell_total += static_cast<int32_t>(shells);
  check_component_memory(cmd, code, counts[2] > std::max(counts[0], counts[1]) ? 5 : (counts[1] > counts[0] ? 4 : 3), n);
  double origin[3], e1[3], e2[3], e3[3];
  component_frame(cmd, csys, 6, origin, e1, e2, e3);
  if (n.pass != 2) return;
  // Node ids of the surface grid points, 0 inside.
  std::vector<int32_t> id(static_cast<size_t>(gx * gy * gz), 0);
  auto at = [&](int64_t i, int64_t j, int64_t k) -> int32_t& { return id[static_cast<size_t>(i + gx * (j + gy * k))]; };
  std::vector<int32_t> ids;
  std::vector<double> xyz;
  ids.reserve(kChunk);
  xyz.reserve(3 * kChunk);
  auto flush_nodes = [&]() {
    component_store_nodes(cmd, ids.data(), xyz.data(), static_cast<int32_t>(ids.size()));
    n.nodes_written += static_cast<int32_t>(ids.size());
    ids.clear();
    xyz.clear();
  };
  for (int64_t k = 0; k < gz; ++k)
    for (int64_t j = 0; j < gy; ++j)
      for (int64_t i = 0; i < gx; ++i) {
        if (!on_surface(i, j, k)) continue;
        const double f[3] = {fraction(static_cast<int32_t>(i), counts[0]), fraction(static_cast<int32_t>(j), counts[1]),
                             fraction(static_cast<int32_t>(k), counts[2])};
        double local[3], x[3];
        for (int c = 0; c < 3; ++c) local[c] = d.low[c] + f[c] * (d.high[c] - d.low[c]);
        component_map_coordinate(x, local, origin, e1, e2, e3);
        if (csys == 0) keyword::include_transform_coordinate(x, cmd.transform);
        at(i, j, k) = ++n.largest_node;
        ids.push_back(n.largest_node);
        for (double v : x) xyz.push_back(v);
        if (ids.size() == kChunk) flush_nodes();
      }
  if (!ids.empty()) flush_nodes();
  const bool mirrored = component_frame_mirrors(cmd, e1, e2, e3, csys == 0);
  std::vector<int32_t> records;
  records.reserve(6 * kChunk);
  auto flush_shells = [&]() {
    component_store_shells(cmd, records.data(), static_cast<int32_t>(records.size() / 6));
    n.shell_written += static_cast<int32_t>(records.size() / 6);
    records.clear();
  };
  for (int s = 0; s < 6; ++s) {
    if (!side[s]) continue;
    // The side across axis a at its low or high end; u and v the two axes
    // in it, taken so that u x v points out of the box.
    const int a = s / 2, u = (a + 1) % 3, v = (a + 2) % 3;
    const bool high = s % 2 == 1;
    const int64_t top[3] = {gx - 1, gy - 1, gz - 1};
    for (int64_t q = 0; q < top[v]; ++q)
      for (int64_t p = 0; p < top[u]; ++p) {
        int64_t g[4][3];
        const int64_t corner[4][2] = {{p, q}, {p + 1, q}, {p + 1, q + 1}, {p, q + 1}};
        for (int c = 0; c < 4; ++c) {
          g[c][a] = high ? top[a] : 0;
          g[c][u] = corner[c][0];
          g[c][v] = corner[c][1];
        }
        int32_t r[6] = {++n.largest_element, part, 0, 0, 0, 0};
        for (int c = 0; c < 4; ++c) r[2 + c] = at(g[c][0], g[c][1], g[c][2]);
        // The low side of an axis, or a mirrored frame, turns the order.
        if (high == mirrored) std::swap(r[3], r[5]);
        records.insert(records.end(), r, r + 6);
        if (records.size() == 6 * kChunk) flush_shells();
      }
  }
  if (!records.empty()) flush_shells();
  n.node_base += static_cast<int32_t>(nodes);
}

}  // namespace

void component_box(const ComponentCommand& cmd, ComponentCounters& n) {
  const int32_t code = component_command_code[cmd.type == 6 ? 6 : 1];
  const int32_t first = cmd.line_number(1);
  const int32_t part = cmd.ifield(1, 2);
  int32_t nx = cmd.ifield(1, 3), ny = cmd.ifield(1, 4), nz = cmd.ifield(1, 5);
  if (nx == 0) nx = 1;
  if (ny == 0) ny = 1;
  if (nz == 0) nz = 1;
  const int32_t csys = cmd.ifield(1, 6);
  const int32_t form = cmd.type == 6 ? 0 : cmd.ifield(1, 7);

  if (form == 0 && static_cast<double>(nx) * ny * nz > kMaxElements) error0(code, cmd.position, first, 3, 308, 1);
  if (nx < 1) error1(code, cmd.position, first, 3, 94, 1, nx, 0, 0);
  if (ny < 1) error1(code, cmd.position, first, 4, 94, 1, ny, 0, 0);
  if (nz < 1) error1(code, cmd.position, first, 5, 94, 1, nz, 0, 0);
  if (part_u2i(part, 0) == 0) error1(code, cmd.position, first, 2, 1, 1, part, 0, 0);

  BoxData d;
  if (cmd.type == 6) {
    read_irregular_corners(cmd, code, d);
  } else {
    const int32_t counts[3] = {nx, ny, nz};
    read_box_corners(cmd, code, d, counts);
    const int32_t refine = truncated(cmd.field(2, 7));
    const int32_t coarsen = truncated(cmd.field(2, 8));
    // A refine or coarsen direction asks for a remesh box deck after the run;
    // the remesh is one of hexahedra, so the shell form reads neither field.
    const int32_t shell_form = cmd.ifield(1, 7);
    if (shell_form != 0 && n.pass == 1)
      for (int f = 7; f <= 8; ++f)
        if (cmd.field(2, f) != 0.0) korvane::warning_at_field(code, cmd.position, cmd.line_number(2), f, kUnusedField);
    if (n.pass == 2 && shell_form == 0 && (refine > 0 || coarsen > 0))
      register_remesh_box(n.largest_node + 1, nx, ny, nz, refine, coarsen, cmd.position);
  }
  if (form < 0 || form > 4) error1(code, cmd.position, first, 7, kShellFormMessage, 1, form, 0, 0);
  if (n.pass == 1) echo(cmd, d, part, nx, ny, nz, csys, form);
  if (form != 0) {
    const int32_t counts[3] = {nx, ny, nz};
    box_shells(cmd, n, d, code, part, counts, csys, form);
    return;
  }
  // Corners or edge points that fold the block would give elements turned
  // inside out or flat.
  if (cmd.type == 6 && n.pass == 1) {
    int blamed = 0;
    const int64_t folded = first_folded_element(d, nx, ny, nz, blamed);
    if (folded > 0) {
      // Named at the line and first field of the corner blamed: among the
      // box's own corners when they fold it, else the first edge point that
      // alone folds a block its corners leave upright, else the corner
      // nearest to the folded element's.
      int box_blamed = 0;
      const bool corners_fold = first_folded_element(d, 1, 1, 1, box_blamed) > 0;
      if (corners_fold) blamed = box_blamed;
      int32_t line = 2 + blamed / 2, field = 1 + 3 * (blamed % 2);
      // A corner far off the block the others outline is the stray value,
      // not the edge points placed for the corners as written.
      int axis = 0;
      const int stray = corners_fold ? -1 : stray_corner(d, kStrayCorner, axis);
      if (stray >= 0) {
        const int corner = d.deck_corner[static_cast<size_t>(stray)];
        line = 2 + corner / 2;
        field = 1 + 3 * (corner % 2) + axis;
      } else if (!corners_fold && d.interpolation_nodes > 8) {
        BoxData plain = d;
        plain.interpolation_nodes = 8;
        for (int e = 0; e < 12; ++e) {
          plain.given[static_cast<size_t>(8 + e)] = false;
          for (int c = 0; c < 3; ++c)
            plain.p[static_cast<size_t>(8 + e)][static_cast<size_t>(c)] =
                0.5 * (d.p[static_cast<size_t>(kEdgeCorners[e][0] - 1)][static_cast<size_t>(c)] +
                       d.p[static_cast<size_t>(kEdgeCorners[e][1] - 1)][static_cast<size_t>(c)]);
        }
        int unused = 0;
        if (first_folded_element(plain, nx, ny, nz, unused) == 0)
          for (size_t k = 8; k < 20; ++k) {
            if (!d.given[k]) continue;
            BoxData one = plain;
            one.p[k] = d.p[k];
            one.interpolation_nodes = 9;
            if (first_folded_element(one, nx, ny, nz, unused) == 0) continue;
            line = d.deck_line[k];
            field = d.deck_field[k];
            break;
          }
      }
      error1(code, cmd.position, cmd.line_number(line), field, 15600, 1, static_cast<int32_t>(folded), 0, 0);
    }
    // An upright block far longer along some edges than others:
    // coordinates cannot hold its short elements apart (they would
    // coincide). Named at the stray corner's coordinate, else at the first
    // corner.
    if (const double spread = edge_spread(d, nx, ny, nz); spread > kSlenderGrid) {
      int axis = 0;
      const int stray = stray_corner(d, kStrayCorner, axis);
      const int corner = stray < 0 ? 0 : d.deck_corner[static_cast<size_t>(stray)];
      korvane::error_detail("element edges differ by a factor of " + korvane::info_real_text(spread));
      error0(code, cmd.position, cmd.line_number(2 + corner / 2), 1 + 3 * (corner % 2) + (stray < 0 ? 0 : axis),
             kSlenderGridMessage, 1);
    }
  }

  const int32_t nodes = (nx + 1) * (ny + 1) * (nz + 1);
  // Ids and totals stay within 32 bits over all commands.
  const int64_t id_room = std::numeric_limits<int32_t>::max();
  if (n.pass == 1 && (int64_t{n.largest_node} + n.node_total + nodes > id_room ||
                      int64_t{n.largest_element} + n.hexa_total + int64_t{nx} * ny * nz > id_room))
    error0(code, cmd.position, first, 3, 308, 1);
  n.node_total += nodes;
  n.hexa_total += nx * ny * nz;
  // Named at the largest of the three counts.
  check_component_memory(cmd, code, nz > std::max(nx, ny) ? 5 : (ny > nx ? 4 : 3), n);

  double origin[3], e1[3], e2[3], e3[3];
  component_frame(cmd, csys, 6, origin, e1, e2, e3);
  if (n.pass != 2) return;

  const bool serendipity = d.interpolation_nodes > 8;
  const int32_t corners = serendipity ? 20 : 8;
  const int32_t layer = (nx + 1) * (ny + 1);
  // Written in pieces of at most kChunk records to keep the work arrays small.
  const size_t chunk = std::min<size_t>(kChunk, static_cast<size_t>(nx) + 1);
  std::vector<int32_t> ids(chunk);
  std::vector<double> xyz(3 * chunk);
  size_t held = 0;
  auto flush_nodes = [&]() {
    component_store_nodes(cmd, ids.data(), xyz.data(), static_cast<int32_t>(held));
    n.nodes_written += static_cast<int32_t>(held);
    held = 0;
  };
  double w[20];
  for (int32_t k = 0; k <= nz; ++k) {
    const double u = fraction(k, nz);
    for (int32_t j = 0; j <= ny; ++j) {
      const double t = fraction(j, ny);
      for (int32_t i = 0; i <= nx; ++i) {
        const double s = fraction(i, nx);
        shape(s, t, u, serendipity, w);
        double local[3] = {0.0, 0.0, 0.0};
        for (int a = 0; a < corners; ++a)
          for (int c = 0; c < 3; ++c) local[c] += w[a] * d.p[static_cast<size_t>(a)][c];
        double* x = xyz.data() + 3 * held;
        component_map_coordinate(x, local, origin, e1, e2, e3);
        if (csys == 0) keyword::include_transform_coordinate(x, cmd.transform);
        ids[held++] = ++n.largest_node;
        if (held == chunk) flush_nodes();
      }
    }
  }
  if (held > 0) flush_nodes();

  const int32_t b = n.node_base;
  const bool mirrored = component_frame_mirrors(cmd, e1, e2, e3, csys == 0);
  std::vector<int32_t> records(10 * std::min<size_t>(kChunk, static_cast<size_t>(nx)));
  held = 0;
  auto flush_elements = [&]() {
    component_store_hexahedra(cmd, records.data(), static_cast<int32_t>(held));
    n.hexa_written += static_cast<int32_t>(held);
    held = 0;
  };
  for (int32_t k = 1; k <= nz; ++k)
    for (int32_t j = 1; j <= ny; ++j)
      for (int32_t i = 1; i <= nx; ++i) {
        int32_t* r = records.data() + 10 * held;
        const int32_t q1 = b + (k - 1) * layer + (j - 1) * (nx + 1) + i;
        const int32_t q[4] = {q1, q1 + 1, q1 + nx + 2, q1 + nx + 1};
        r[0] = ++n.largest_element;
        r[1] = part;
        for (int a = 0; a < 4; ++a) {
          r[2 + a] = q[a];
          r[6 + a] = q[a] + layer;
        }
        if (mirrored) mirror_nodes::mirror<8>(r + 2);
        if (++held * 10 == records.size()) flush_elements();
      }
  if (held > 0) flush_elements();
  n.node_base += nodes;
}
