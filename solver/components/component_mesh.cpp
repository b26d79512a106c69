// Block operations of the generated components: projection of a block face
// onto a sphere or a cylinder (or a bend) with smoothing, duplicate marking
// between block boundaries and the prism layout of collapsed hexahedra.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "solver/components/component.h"

namespace {

// Node (i, j, k) of a block with extents d1, d2: offset of its x component.
inline size_t at(int32_t i, int32_t j, int32_t k, int32_t d1, int32_t d2) {
  // The extents count elements, so a row holds d1 + 1 nodes. With d1 = 2 and d2 = 3, node (1, 2,
  // 1) has number 1 + 3 * (2 + 4 * 1) = 19 and its x sits at offset 57. The size_t casts keep the
  // products out of 32-bit arithmetic.
  return 3 * (static_cast<size_t>(i) +
              static_cast<size_t>(d1 + 1) * (static_cast<size_t>(j) + static_cast<size_t>(d2 + 1) * k));
}
// One flag belongs to one node of three coordinates, so the division by 3 is exact.
inline size_t flag_at(int32_t i, int32_t j, int32_t k, int32_t d1, int32_t d2) { return at(i, j, k, d1, d2) / 3; }

inline double norm3(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Node index limits, inclusive at both ends; a face has lo equal to hi on its own axis.
struct Range {
  int32_t lo[3], hi[3];
};

// Faces 1 to 6 are i low, i high, j low, j high, k low, k high. Face 4 of a 2 x 3 x 5 block gives
// i 0..2, j 3..3, k 0..5. Another number leaves the whole block selected.
Range face_range(int32_t face, int32_t ni, int32_t nj, int32_t nk) {
  Range r{{0, 0, 0}, {ni, nj, nk}};
  switch (face) {
  case 1: r.hi[0] = 0; break;
  case 2: r.lo[0] = ni; break;
  case 3: r.hi[1] = 0; break;
  case 4: r.lo[1] = nj; break;
  case 5: r.hi[2] = 0; break;
  case 6: r.lo[2] = nk; break;
  default: break;
  }
  return r;
}

// Moves one node onto the surface of the projection kind.
void project_node(double* p, int32_t k, const Range& r, int32_t ray_mode, const double* o, int32_t kind,
                  const double* s) {
  // Sphere: s holds the centre and then the radius, and the node moves along the line from the
  // centre. A node at the centre has no direction and stays.
  if (kind == 1) {
    const double d[3] = {p[0] - s[0], p[1] - s[1], p[2] - s[2]};
    const double len = norm3(d);
    if (len == 0.0) return;
    for (int c = 0; c < 3; ++c) p[c] = s[c] + s[3] * d[c] / len;
  } else if (kind == 2) {
    // Cylinder: s holds two points of the axis and then the radius. Coincident points give no
    // axis, so the node stays.
    double a[3] = {s[3] - s[0], s[4] - s[1], s[5] - s[2]};
    const double la = norm3(a);
    if (la == 0.0) return;
    for (double& v : a) v /= la;
    const double radius = s[6];
    // After the loop below, w is the part of the node's offset across the axis and t its position
    // along the axis. Both ray modes keep t.
    double w[3] = {p[0] - s[0], p[1] - s[1], p[2] - s[2]};
    const double t = dot3(w, a);
    for (int c = 0; c < 3; ++c) w[c] -= t * a[c];
    if (ray_mode == 0) {
      const double lr = norm3(w);
      if (lr == 0.0) return;
      for (int c = 0; c < 3; ++c) p[c] = s[c] + t * a[c] + radius * w[c] / lr;
    } else if (ray_mode == 1) {
      // The ray runs from o through the node with its axial part removed, so the step stays in the
      // node's cross-section.
      double u[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
      const double tu = dot3(u, a);
      for (int c = 0; c < 3; ++c) u[c] -= tu * a[c];
      const double lu = norm3(u);
      if (lu == 0.0) return;
      for (double& v : u) v /= lu;
      // Solves |w + step u| = radius for a unit u, whose roots are -d - sqrt(disc) and -d +
      // sqrt(disc).
      const double d = dot3(u, w);
      const double disc = d * d - dot3(w, w) + radius * radius;
      if (disc < 0.0) return;  // the ray misses the cylinder: the node stays
      // Takes the root of smaller size, the hit nearest to the node. With w = (3, 0, 0), u = (1,
      // 0, 0) and radius 5, d = 3 and disc = 25, so step = 2 and the node lands at distance 5.
      const double step = d >= 0.0 ? std::sqrt(disc) - d : -d - std::sqrt(disc);
      for (int c = 0; c < 3; ++c) p[c] += step * u[c];
    }
  } else if (kind == 3) {
    if (r.hi[2] == r.lo[2]) return;  // one k layer: no bend angle
    // Bend: x serves as the radius and k alone sets the angle, from -theta at k = 0 to 0 at the
    // last layer. With four layers and 90 degrees, k = 1 gives -67.5 degrees. The old z is
    // overwritten.
    const double theta = s[0];
    const double phi = k * theta / (r.hi[2] - r.lo[2]) - theta;
    const double x = p[0];
    p[0] = x * std::cos(phi);
    p[2] = x * std::sin(phi);
  }
}

// One smoothing sweep; returns the largest node movement.
double sweep(double* x, const Range& r, int32_t d1, int32_t d2, bool down, double omega, int32_t kind) {
  // Nodes are updated in place, so later nodes of a sweep see the new places of earlier ones.
  double largest = 0.0;
  const int32_t step = down ? -1 : 1;
  const int32_t i0 = down ? r.hi[0] : r.lo[0], i1 = down ? r.lo[0] : r.hi[0];
  const int32_t j0 = down ? r.hi[1] : r.lo[1], j1 = down ? r.lo[1] : r.hi[1];
  const int32_t k0 = down ? r.hi[2] : r.lo[2], k1 = down ? r.lo[2] : r.hi[2];
  // The loops leave by equality with the last index because they run either way; this needs lo <=
  // hi on the three axes.
  for (int32_t i = i0;; i += step) {
    for (int32_t j = j0;; j += step) {
      for (int32_t k = k0;; k += step) {
        double* p = x + at(i, j, k, d1, d2);
        // The pulls of the three directions are measured from this one start and then summed, so
        // their order does not matter.
        const double start[3] = {p[0], p[1], p[2]};
        double move[3] = {0.0, 0.0, 0.0};
        const int32_t idx[3] = {i, j, k};
        for (int dir = 0; dir < 3; ++dir) {
          // A node at an end of the range has no neighbour pair in that direction. Corners of a
          // face therefore stay put, edge nodes slide along their edge, and the axis normal to the
          // face adds nothing.
          if (idx[dir] <= r.lo[dir] || idx[dir] >= r.hi[dir]) continue;
          int32_t before[3] = {i, j, k}, after[3] = {i, j, k};
          before[dir] -= step;
          after[dir] += step;
          const double* pm = x + at(before[0], before[1], before[2], d1, d2);
          const double* pp = x + at(after[0], after[1], after[2], d1, d2);
          // Pulls the node along the chord between its two neighbours towards the middle. With
          // neighbours at 0 and 4, the node at 1 and omega 0.5, the fraction is 0.25 and the move
          // is (0.5 - 0.25) * 0.5 * 4 = 0.5.
          double a[3] = {pp[0] - pm[0], pp[1] - pm[1], pp[2] - pm[2]};
          const double b[3] = {start[0] - pm[0], start[1] - pm[1], start[2] - pm[2]};
          const double la = norm3(a);
          if (la == 0.0) continue;
          for (double& v : a) v /= la;
          // cos |B| / |A| without dividing by |B|, which may be 0.
          const double s = (0.5 - dot3(a, b) / la) * omega * la;
          // For the cylinder kind smoothing leaves z unchanged.
          if (kind == 2) a[2] = 0.0;
          for (int c = 0; c < 3; ++c) move[c] += s * a[c];
        }
        for (int c = 0; c < 3; ++c) p[c] = start[c] + move[c];
        largest = std::max(largest, norm3(move));
        if (k == k1) break;
      }
      if (j == j1) break;
    }
    if (i == i1) break;
  }
  return largest;
}

}  // namespace

// d1, d2, d3 size the arrays and ni, nj, nk the part in use. work needs the same size as x; it
// first keeps the old coordinates and later the displacements, so its former content is lost.
void component_project(double* x, double* work, int32_t d1, int32_t d2, int32_t d3, int32_t ni, int32_t nj,
                       int32_t nk, int32_t face, int32_t ray_mode, const double* ray_origin, int32_t kind,
                       const double* surface) {
  const size_t total = 3 * static_cast<size_t>(d1 + 1) * static_cast<size_t>(d2 + 1) * static_cast<size_t>(d3 + 1);
  std::memcpy(work, x, total * sizeof(double));
  const Range r = face_range(face, ni, nj, nk);

  // A bend is projected exactly once: a second pass would take the already turned x as the radius.
  int32_t budget = 1;
  double omega = 0.15;
  bool run = true;
  if (kind != 3) {
    // Larger blocks get more rounds and a stronger pull. A largest extent of 10 gives 200 rounds
    // and omega 0.16; 100 gives 2000 rounds and omega 0.25.
    const int32_t m = std::max({d1, d2, d3, ni, nj, nk});
    if (m < 1) run = false;
    budget = std::min(20 * m, 2000);
    omega = std::min(0.15 + 0.001 * m, 0.5);
  }
  const double tolerance = static_cast<double>(1.0e-7f);
  double largest_ever = 0.0;
  bool converged = false;
  for (int32_t iteration = 1; run && iteration <= budget; ++iteration) {
    for (int32_t i = r.lo[0]; i <= r.hi[0]; ++i)
      for (int32_t j = r.lo[1]; j <= r.hi[1]; ++j)
        for (int32_t k = r.lo[2]; k <= r.hi[2]; ++k)
          project_node(x + at(i, j, k, d1, d2), k, r, ray_mode, ray_origin, kind, surface);
    // The exit lies between projection and smoothing, so the last operation on the face is a
    // projection. Leaving after the sweeps would end with nodes pulled off the surface along
    // chords.
    if (iteration == budget || converged) break;
    double largest = 0.0;
    // Alternating the direction keeps the in-place updates from favouring one end of the face.
    for (int s = 1; s <= 20; ++s) largest = std::max(largest, sweep(x, r, d1, d2, s % 2 == 1, omega, kind));
    largest_ever = std::max(largest_ever, largest);
    // Convergence is relative to the largest movement so far, which makes the test independent of
    // the model's length unit.
    converged = largest < tolerance * largest_ever;
  }

  // From here work holds the displacement of the nodes, zero outside the projected range.
  for (size_t n = 0; n < total; ++n) work[n] = x[n] - work[n];

  // The rest of the block follows the face, linearly to nothing at the opposite face.
  const int32_t extent = face == 1 || face == 2 ? ni : face == 3 || face == 4 ? nj : face == 5 || face == 6 ? nk : 0;
  // This also guards the divisions by ni, nj or nk below.
  if (extent == 0) return;
  for (int32_t k = 0; k <= nk; ++k)
    for (int32_t j = 0; j <= nj; ++j)
      for (int32_t i = 0; i <= ni; ++i) {
        // For face 1 with ni = 4, layer i = 1 takes 0.75 of the displacement of the face node with
        // the same j and k, and layer 4 takes none.
        double w = 0.0;
        int32_t fi = i, fj = j, fk = k;
        switch (face) {
        case 1: w = 1.0 - static_cast<double>(i) / ni; fi = 0; break;
        case 2: w = static_cast<double>(i) / ni; fi = ni; break;
        case 3: w = 1.0 - static_cast<double>(j) / nj; fj = 0; break;
        case 4: w = static_cast<double>(j) / nj; fj = nj; break;
        case 5: w = 1.0 - static_cast<double>(k) / nk; fk = 0; break;
        default: w = static_cast<double>(k) / nk; fk = nk; break;
        }
        // The face itself has weight 1 and has already moved; adding its displacement again would
        // double it.
        if (!(w < 0.999)) continue;
        double* p = x + at(i, j, k, d1, d2);
        const double* disp = work + at(fi, fj, fk, d1, d2);
        for (int c = 0; c < 3; ++c) p[c] += w * disp[c];
      }
}

// Marks nodes of B that coincide with a node of A by writing the negated flag of the A node into
// flag_b. Coordinates are left alone.
void component_merge(const double* xa, const double* xb, const int32_t* flag_a, int32_t* flag_b, int32_t na1,
                     int32_t na2, int32_t /*na3*/, int32_t nb1, int32_t nb2, int32_t /*nb3*/, int32_t ia, int32_t ja,
                     int32_t ka, int32_t ib, int32_t jb, int32_t kb, float tolerance) {
  // The sign of the tolerance is a switch: negative means that a block is compared with itself,
  // and a node must then not match its own index.
  const bool self = tolerance < 0.0f;
  const double tol = std::fabs(static_cast<double>(tolerance));
  if (!(tol > 0.0)) return;
  // Boundary nodes of B in cells of the tolerance's size: every node of B
  // within the tolerance of a node of A lies in one of the 27 cells around
  // it. All nodes of B that match one node of A take the same mark, so the
  // order in which they are met does not matter; the nodes of A are taken in
  // their order, a later match overwriting an earlier one.
  struct Entry {
    int64_t key;
    int32_t i, j, k;
  };
  // floor, not truncation, keeps cells equally wide on both sides of zero.
  auto cell = [&](double v) { return static_cast<int64_t>(std::floor(v / tol)); };
  // Different cells may share a key, so a key match merely proposes a pair; the distance test
  // below decides.
  auto key_of = [&](int64_t cx, int64_t cy, int64_t cz) {
    return (cx * 73856093LL) ^ (cy * 19349663LL) ^ (cz * 83492791LL);
  };
  std::vector<Entry> entries;
  for (int32_t kk = 0; kk <= kb; ++kk)
    for (int32_t jj = 0; jj <= jb; ++jj)
      for (int32_t ii = 0; ii <= ib; ++ii)
        if (ii == 0 || ii == ib || jj == 0 || jj == jb || kk == 0 || kk == kb) {
          const double* q = xb + at(ii, jj, kk, nb1, nb2);
          entries.push_back({key_of(cell(q[0]), cell(q[1]), cell(q[2])), ii, jj, kk});
        }
  // Sorting puts equal keys side by side, so a binary search finds the first and a short walk the
  // rest.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  for (int32_t k = 0; k <= ka; ++k)
    for (int32_t j = 0; j <= ja; ++j)
      for (int32_t i = 0; i <= ia; ++i) {
        if (!(i == 0 || i == ia || j == 0 || j == ja || k == 0 || k == ka)) continue;
        const int32_t master = flag_a[flag_at(i, j, k, na1, na2)];
        // A node with a negative flag counts as already merged and cannot be a master, which
        // prevents chains of marks.
        if (master < 0) continue;
        const double* p = xa + at(i, j, k, na1, na2);
        const int64_t c[3] = {cell(p[0]), cell(p[1]), cell(p[2])};
        // Two close nodes can fall in adjacent cells: with tolerance 0.01, 0.0199 lies in cell 1
        // and 0.0201 in cell 2.
        for (int64_t dx = -1; dx <= 1; ++dx)
          for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dz = -1; dz <= 1; ++dz) {
              const int64_t key = key_of(c[0] + dx, c[1] + dy, c[2] + dz);
              auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                         [](const Entry& e, int64_t v) { return e.key < v; });
              for (; it != entries.end() && it->key == key; ++it) {
                if (self && it->i == i && it->j == j && it->k == k) continue;
                const double* q = xb + at(it->i, it->j, it->k, nb1, nb2);
                const double d[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
                if (norm3(d) < tol) flag_b[flag_at(it->i, it->j, it->k, nb1, nb2)] = -master;
              }
            }
      }
}

// flag becomes 1 when two of the eight ids are equal, else 0 with the ids untouched. If no rule
// fits a repeated id, flag stays 1 and the order is kept.
void component_check_penta(int32_t* ids, int32_t& flag) {
  flag = 0;
  for (int a = 0; a < 8 && flag == 0; ++a)
    for (int b = a + 1; b < 8; ++b)
      if (ids[a] == ids[b]) {
        flag = 1;
        break;
      }
  if (flag == 0) return;
  // Per test: two pairs that must be equal, a pair that must differ (0 0:
  // none), and the new order of the ids (1-based).
  struct Rule {
    int eq[2][2];
    int ne[2];
    int order[8];
  };
  static constexpr Rule rules[12] = {
      {{{1, 5}, {4, 8}}, {0, 0}, {2, 6, 7, 3, 1, 1, 4, 4}},
      {{{1, 4}, {5, 8}}, {1, 5}, {6, 7, 3, 2, 5, 5, 1, 1}},
      {{{2, 3}, {6, 7}}, {0, 0}, {1, 4, 8, 5, 2, 2, 7, 7}},
      {{{3, 7}, {2, 6}}, {2, 3}, {4, 8, 5, 1, 3, 3, 2, 2}},
      {{{1, 2}, {5, 6}}, {0, 0}, {4, 3, 7, 8, 1, 1, 5, 5}},
      {{{2, 6}, {1, 5}}, {1, 2}, {3, 7, 8, 4, 2, 2, 1, 1}},
      {{{4, 8}, {3, 7}}, {0, 0}, {1, 5, 6, 2, 4, 4, 3, 3}},
      {{{7, 8}, {3, 4}}, {4, 8}, {5, 6, 2, 1, 8, 8, 4, 4}},
      {{{1, 4}, {2, 3}}, {0, 0}, {5, 8, 7, 6, 1, 1, 2, 2}},
      {{{3, 4}, {1, 2}}, {1, 4}, {8, 7, 6, 5, 4, 4, 1, 1}},
      {{{5, 6}, {7, 8}}, {0, 0}, {1, 2, 3, 4, 5, 5, 8, 8}},
      {{{5, 8}, {6, 7}}, {5, 6}, {2, 3, 4, 1, 6, 6, 5, 5}},
  };
  auto p = [&](int n) { return ids[n - 1]; };
  // The first fitting rule wins. Ids 1 2 3 4 1 5 6 4 fit the first one (1 = 5, 4 = 8) and become 2
  // 5 6 3 1 1 4 4: a quadrilateral followed by the two doubled nodes.
  for (const Rule& r : rules) {
    if (r.ne[0] != 0 && p(r.ne[0]) == p(r.ne[1])) continue;
    if (p(r.eq[0][0]) != p(r.eq[0][1]) || p(r.eq[1][0]) != p(r.eq[1][1])) continue;
    // Gathered in a copy first, since writing into ids directly would overwrite entries still to
    // be read.
    int32_t out[8];
    for (int n = 0; n < 8; ++n) out[n] = p(r.order[n]);
    std::copy(out, out + 8, ids);
    return;
  }
}
