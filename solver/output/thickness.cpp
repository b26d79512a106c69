/*
 * Measures the thickness of each selected part by looking from its boundary faces through the
 * material to the opposite faces. thickness_1 gathers the face tables, computes centres and
 * normals and runs measure_part, which turns hits into nodal values, pulls down outliers, spreads
 * values into unmeasured nodes and stores one thickness per element. thickness_2 copies that
 * stored value into history variables, so measuring has to come first. The size matrix functions
 * are separate and describe an element by three scaled axes. Faces, nodes, elements and parts are
 * numbered from 1, hence the many subtractions of 1.
 */
#include "solver/output/thickness.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/step/compute.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/util/bucket_cell.h"

namespace korvane {

namespace {

// Stands for "no value yet". It is larger than any real length, so it loses in std::min, and it is
// tested by exact equality, so it must be stored unchanged.
constexpr double kNone = 1e20;
// Indexed by family, with entry 0 unused: 4 corners for tetrahedra (1, 3, 5), 8 for hexahedra (2,
// 4, 6) and 6 for prisms (7 to 9).
constexpr int kCorners[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};
constexpr int kPoints[10] = {0, 1, 8, 4, 27, 10, 64, 6, 9, 28};
// Limits the search to 20 grid cells on each side of the starting cell. A face with no hit within
// that reach contributes no nodal value.
constexpr int kRings = 20;
constexpr int kSweeps = 20;

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
bool unit(double* a) {
  const double l = std::sqrt(dot(a, a));
  if (!(l > 0.0)) return false;
  for (int c = 0; c < 3; ++c) a[c] /= l;
  return true;
}

// Damage types whose criteria are regularised by the element thickness.
bool regularised(int type) { return type == 14 || type == 16 || type == 17 || type == 19; }

// The face tables of one measurement call.
struct Mesh {
  int32_t faces = 0, nodes = 0;
  const int32_t* rec = nullptr;   // 6 per face
  // Face f owns the list pairs ptr[f - 1] to ptr[f] - 1, counted from 1. With ptr = 1, 3, 4, face
  // 1 has pairs 1 and 2, and face 2 has pair 3.
  const int32_t* ptr = nullptr;   // faces + 1
  const int32_t* list = nullptr;  // pairs (element, family)
  const int32_t* ext = nullptr;
  const double* area = nullptr;
  const double* size = nullptr;
  const double* coord = nullptr;
  float* thick = nullptr;
  const int32_t* n2m = nullptr;    // while node splitting is active
  const int32_t* crack = nullptr;  // face across a crack

  int32_t node(int32_t n) const {
    // Numbers outside the node range, such as the 0 in a triangle's fourth corner, pass through
    // unchanged, so callers check the result before indexing.
    if (n2m == nullptr || n < 1 || n > nodes) return n;
    return n2m[n - 1] >= 1 ? n2m[n - 1] : n;
  }
  const double* x(int32_t n) const { return coord + 3 * int64_t{n - 1}; }
  bool triangle(int32_t f) const { return rec[6 * int64_t{f - 1} + 4] % 2 == 1; }
  // First and last listed element of face f (index, family).
  void first(int32_t f, int32_t& e, int32_t& fam) const {
    const int32_t k = ptr[f - 1];
    e = list[2 * int64_t{k - 1}];
    fam = list[2 * int64_t{k - 1} + 1];
  }
  void last(int32_t f, int32_t& e, int32_t& fam) const {
    const int32_t k = ptr[f] - 1;
    e = list[2 * int64_t{k - 1}];
    fam = list[2 * int64_t{k - 1} + 1];
  }
  bool single(int32_t f) const { return ptr[f] - 1 == ptr[f - 1]; }
};

bool solid(int32_t fam) { return fam >= 1 && fam <= 9; }
bool in_part(int32_t e, int32_t fam, int32_t part) { return solid(fam) && e >= 1 && element_pid(e, fam) == part; }

// Every element of the model's solid families.
template <class F>
void each_element(F&& f) {
  for (int32_t fam = 1; fam <= 9; ++fam)
    for (int32_t e = 1; e <= iglobal(fam); ++e) f(e, fam);
}

// Element minima by element user id.
struct Minima {
  std::vector<double> v;
  double& at(int32_t e, int32_t fam) {
    // Ids outside the table share this dummy. It is reset on each such call, so reads see no value
    // and writes are lost.
    static double none = kNone;
    const int32_t u = element_i2u(e, fam);
    if (u < 1 || u > static_cast<int32_t>(v.size())) return none = kNone;
    return v[u - 1];
  }
};

// Bucket grid over the centres of a part's boundary faces.
struct Grid {
  double lo[3] = {}, edge[3] = {};
  int n[3] = {1, 1, 1};
  std::vector<int32_t> start, faces;  // start: cells + 1

  int cell_of(const double* p, int d) const {
    return korvane::bucket_cell(std::floor((p[d] - lo[d]) / edge[d]) + 1, 1, n[d]);
  }
  // The first direction runs fastest, so the cells of one row are neighbours in start and can be
  // scanned as a single range.
  int64_t index(int i, int j, int k) const { return (int64_t{k - 1} * n[1] + (j - 1)) * n[0] + (i - 1); }

  void build(const std::vector<int32_t>& list, const std::vector<double>& centre, const double* lo_in,
             const double* hi_in, double h) {
    // Without the margin a centre on the upper bound would fall one cell too far. For bounds 0 to
    // 10 and h = 3 there are 4 cells of width 2.5015, and the centre at 10 gives floor(3.9988) + 1
    // = 4.
    const double pad = 0.001 * h;
    for (int d = 0; d < 3; ++d) {
      lo[d] = lo_in[d] - pad;
      const double len = hi_in[d] + pad - lo[d];
      n[d] = h > 0.0 ? korvane::bucket_cell(std::floor(len / h) + 1, 1, 1 << 20) : 1;
      edge[d] = len / n[d];
      if (!(edge[d] > 0.0)) edge[d] = 1.0;
    }
    const int64_t cells = int64_t{n[0]} * n[1] * n[2];
    start.assign(static_cast<size_t>(cells + 1), 0);
    std::vector<int64_t> of(list.size());
    for (size_t q = 0; q < list.size(); ++q) {
      const double* c = &centre[3 * static_cast<size_t>(list[q] - 1)];
      of[q] = index(cell_of(c, 0), cell_of(c, 1), cell_of(c, 2));
      ++start[static_cast<size_t>(of[q]) + 1];
    }
    // Counts 2, 0, 3 become starts 0, 2, 2, 5, so cell c holds faces start[c] up to, but not
    // including, start[c + 1]. Filling from the back then keeps the list order within a cell.
    for (int64_t c = 0; c < cells; ++c) start[c + 1] += start[c];
    faces.assign(list.size(), 0);
    std::vector<int32_t> fill(start.begin() + 1, start.end());
    for (size_t q = list.size(); q-- > 0;) faces[static_cast<size_t>(--fill[of[q]])] = list[q];
  }
};

void measure_part(const Mesh& m, int32_t part, const std::vector<double>& centre, const std::vector<double>& normal,
                  std::vector<double>& own, std::vector<int32_t>& visit, Minima& minima) {
  const int32_t F = m.faces, N = m.nodes;
  // A fresh copy for each part, because a face between two parts may need its normal reversed for
  // one of them and not for the other.
  own = normal;
  std::vector<int32_t> marks(static_cast<size_t>(F), 0);
  std::vector<double> value(static_cast<size_t>(N), kNone), copy;
  std::vector<char> measured(static_cast<size_t>(N), 0);

  double V = 0.0;
  each_element([&](int32_t e, int32_t fam) {
    if (element_pid(e, fam) == part) V += element_volume(e, fam);
  });
  int32_t uid = part_i2u(part);
  mark_faces_in_entity(marks.data(), 6, uid, 0);

  // Boundary faces of the part, normals pointing out of it.
  std::vector<int32_t> boundary;
  double lo[3] = {kNone, kNone, kNone}, hi[3] = {-kNone, -kNone, -kNone}, A = 0.0, h = 0.0;
  for (int32_t f = 1; f <= F; ++f) {
    int32_t e1, f1, e2, f2;
    m.first(f, e1, f1);
    m.last(f, e2, f2);
    if (m.single(f)) {
      if (m.ext[f - 1] == 0 || !in_part(e1, f1, part)) continue;
    } else {
      // Solid elements of one part on both sides make this an interior face, not a surface.
      if (solid(f1) && solid(f2) && element_pid(e1, f1) == element_pid(e2, f2)) continue;
      if (in_part(e1, f1, part))
        for (int c = 0; c < 3; ++c) own[3 * static_cast<size_t>(f - 1) + c] = -own[3 * static_cast<size_t>(f - 1) + c];
    }
    if (m.crack != nullptr && m.crack[f - 1] >= 1) {
      int32_t ec, fc;
      m.first(m.crack[f - 1], ec, fc);
      // Both sides of the crack belong to this part, so the face is left out. Otherwise a crack
      // would count as an outer surface and shorten the measured thickness.
      if (in_part(ec, fc, part)) continue;
    }
    if (marks[f - 1] != 1) continue;
    boundary.push_back(f);
    const double* c = &centre[3 * static_cast<size_t>(f - 1)];
    for (int d = 0; d < 3; ++d) {
      lo[d] = std::min(lo[d], c[d]);
      hi[d] = std::max(hi[d], c[d]);
    }
    A += m.area[f - 1];
    h = std::max(h, m.size[f - 1]);
  }
  if (boundary.empty()) return;

  Grid grid;
  grid.build(boundary, centre, lo, hi, h);

  for (int32_t F0 : boundary) {
    int32_t e, fam;
    m.first(F0, e, fam);
    // Sets the shortest accepted distance below. With 0, for a first element that is not solid,
    // there is no such limit.
    const double he = solid(fam) ? element_size_init(e, fam) : 0.0;
    double xi[3] = {0.0, 0.0, 0.0};
    if (m.triangle(F0)) xi[0] = xi[1] = xi[2] = 1.0 / 3.0;
    double cF[3];
    face_coord_at_parametric_location(F0, xi, cF);
    const double* nF = &own[3 * static_cast<size_t>(F0 - 1)];
    int32_t own_nodes[16];
    get_face_nodes(F0, own_nodes);
    double best = kNone;
    const int ci = grid.cell_of(cF, 0), cj = grid.cell_of(cF, 1), ck = grid.cell_of(cF, 2);
    for (int j = 0; j <= kRings; ++j) {
      for (int k = std::max(ck - j, 1); k <= std::min(ck + j, grid.n[2]); ++k)
        for (int jj = std::max(cj - j, 1); jj <= std::min(cj + j, grid.n[1]); ++jj) {
          const int i0 = std::max(ci - j, 1), i1 = std::min(ci + j, grid.n[0]);
          // One range covers cells i0 to i1 of this row, thanks to the cell numbering in
          // Grid::index.
          const int32_t from = grid.start[static_cast<size_t>(grid.index(i0, jj, k))];
          const int32_t to = grid.start[static_cast<size_t>(grid.index(i1, jj, k)) + 1];
          for (int32_t q = from; q < to; ++q) {
            const int32_t G = grid.faces[static_cast<size_t>(q)];
            // Each ring scans the whole enlarged block again, including the cells of the smaller
            // rings. The stamp stops a face from being tested again for the same F0.
            if (G == F0 || visit[G - 1] == F0) continue;
            visit[G - 1] = F0;
            const double* nG = &own[3 * static_cast<size_t>(G - 1)];
            // The two outward normals must be more than about 114 degrees apart, so side walls and
            // faces looking the same way are not taken as the opposite surface.
            if (dot(nF, nG) > -0.4) continue;
            int32_t g[16];
            get_face_nodes(G, g);
            for (int c = 0; c < 4; ++c) g[c] = m.node(g[c]);
            if (g[0] < 1 || g[1] < 1 || g[2] < 1) continue;
            int32_t hit = 0;
            double lam[3] = {0.0, 0.0, 0.0}, at[3] = {0.0, 0.0, 0.0};
            thickness_parloc_tri(m.x(g[0]), m.x(g[1]), m.x(g[2]), cF, nF, hit, lam);
            const bool tri = m.triangle(G);
            if (hit == 1) {
              // Converts triangle weights to quad coordinates: the weight on corner 1 gives
              // (-1,-1), on corner 2 (1,-1) and on corner 3 (1,1).
              if (tri) std::copy_n(lam, 3, at);
              else at[0] = -lam[0] + lam[1] + lam[2], at[1] = -lam[0] - lam[1] + lam[2];
            } else if (!tri && g[3] >= 1) {
              // Other half of the quad, corners 3, 4 and 1, tried when the first half was missed.
              thickness_parloc_tri(m.x(g[2]), m.x(g[3]), m.x(g[0]), cF, nF, hit, lam);
              if (hit == 1) at[0] = lam[0] - lam[1] - lam[2], at[1] = lam[0] + lam[1] - lam[2];
            }
            if (hit != 1) continue;
            double p[3];
            face_coord_at_parametric_location(G, at, p);
            const double dvec[3] = {cF[0] - p[0], cF[1] - p[1], cF[2] - p[2]};
            const double d = std::sqrt(dot(dvec, dvec));
            // The hit must lie behind F0, against its outward normal, and not closer than 0.9
            // element sizes. Of several hits the nearest is kept.
            if (dot(dvec, nF) > 0.0 && d > 0.9 * he && d < best) {
              best = d;
              m.thick[F0 - 1] = static_cast<float>(d);
            }
          }
          // Corner values after each row.
          const int corners = m.triangle(F0) ? 3 : 4;
          for (int c = 0; c < corners; ++c) {
            const int32_t n = m.node(own_nodes[c]);
            // A node shared by several faces keeps the smallest distance. While best is still
            // kNone the test fails, so the node does not count as measured.
            if (n < 1 || n > N || !(best < value[static_cast<size_t>(n - 1)])) continue;
            value[static_cast<size_t>(n - 1)] = best;
            measured[static_cast<size_t>(n - 1)] = 1;
          }
        }
      // Stops after the first ring with a hit, so best is the smallest distance among the faces
      // scanned up to then.
      if (best < kNone) break;
    }
  }
  copy = value;

  // Outliers: a node far above its element's smallest value is pulled down.
  const double cap = A > 0.0 ? 2.0 * V / A : 0.0;
  int32_t nd[64];
  for (int sweep = 0; sweep < kSweeps; ++sweep)
    each_element([&](int32_t e, int32_t fam) {
      element_nodes(e, fam, nd);
      double lowest = kNone;
      for (int c = 0; c < kCorners[fam]; ++c)
        if (nd[c] >= 1 && nd[c] <= N && value[static_cast<size_t>(nd[c] - 1)] > 0.0)
          lowest = std::min(lowest, value[static_cast<size_t>(nd[c] - 1)]);
      for (int c = 0; c < kCorners[fam]; ++c) {
        if (nd[c] < 1 || nd[c] > N) continue;
        double& v = value[static_cast<size_t>(nd[c] - 1)];
        // Corner values 2, 2, 2, 9 with a cap of 1.92 have the limit 4, so 9 becomes 2. The change
        // is made in place, so later elements and sweeps already see it.
        if (v != kNone && v > 0.0 && v > std::max(2.0 * lowest, cap)) {
          v = lowest;
          copy[static_cast<size_t>(nd[c] - 1)] = kNone;
        }
      }
    });

  // Element minima from the faces.
  for (int32_t f : boundary) {
    int32_t fn[16];
    get_face_nodes(f, fn);
    const int corners = m.triangle(f) ? 3 : 4;
    double t = kNone;
    for (int c = 0; c < corners; ++c)
      if (fn[c] >= 1 && fn[c] <= N) t = std::min(t, value[static_cast<size_t>(fn[c] - 1)]);
    if (t == kNone) continue;
    int32_t e, fam;
    m.first(f, e, fam);
    // A face between two parts lists an element of each. The thickness is credited to the one
    // inside this part.
    if (!in_part(e, fam, part)) {
      m.last(f, e, fam);
      if (!in_part(e, fam, part)) continue;
    }
    double& mn = minima.at(e, fam);
    mn = std::min(mn, t);
  }

  // Also leaves the element's nodes in nd, which the loop below reads right after the call. Keep
  // that order when changing either.
  auto smallest = [&](int32_t e, int32_t fam) {
    element_nodes(e, fam, nd);
    double s = kNone;
    for (int c = 0; c < kCorners[fam]; ++c) {
      const int32_t n = m.node(nd[c]);
      if (n >= 1 && n <= N) s = std::min(s, value[static_cast<size_t>(n - 1)]);
    }
    return s;
  };
  // Reads value and writes copy, so a small value cannot creep from element to element within this
  // loop. A shared node ends with the result of the last element visited.
  each_element([&](int32_t e, int32_t fam) {
    if (element_pid(e, fam) != part) return;
    const double s = smallest(e, fam);
    for (int c = 0; c < kCorners[fam]; ++c) {
      const int32_t n = m.node(nd[c]);
      if (n >= 1 && n <= N) copy[static_cast<size_t>(n - 1)] = s;
    }
    double& mn = minima.at(e, fam);
    // A face minimum of 9 against s = 2 and a cap of 1.92 is dropped, so the final store falls
    // back on the corner values.
    if (mn > std::max(2.0 * s, cap)) mn = kNone;
  });
  value = copy;

  // Spread into the nodes without a value, over all faces of the part.
  std::fill(marks.begin(), marks.end(), 0);
  uid = part_i2u(part);
  mark_faces_in_entity(marks.data(), 6, uid, 0);
  std::vector<int32_t> fill;
  for (int32_t f = 1; f <= F; ++f) {
    if (marks[f - 1] != 1) continue;
    int32_t fn[16];
    get_face_nodes(f, fn);
    for (int c = 0; c < (m.triangle(f) ? 3 : 4); ++c) {
      const int32_t n = m.node(fn[c]);
      if (n >= 1 && n <= N && value[static_cast<size_t>(n - 1)] == kNone) {
        fill.push_back(f);
        break;
      }
    }
  }
  std::vector<double> sum(static_cast<size_t>(N));
  std::vector<int32_t> count(static_cast<size_t>(N));
  // Each pass carries values one layer of faces further. Nodes are updated after all faces are
  // summed, so the result does not depend on the face order apart from rounding.
  for (int pass = 0; pass < kSweeps && !fill.empty(); ++pass) {
    std::fill(sum.begin(), sum.end(), 0.0);
    std::fill(count.begin(), count.end(), 0);
    bool unfilled = false;
    for (int32_t f : fill) {
      int32_t fn[16];
      get_face_nodes(f, fn);
      const int corners = m.triangle(f) ? 3 : 4;
      double s = 0.0;
      int k = 0;
      for (int c = 0; c < corners; ++c) {
        const int32_t n = m.node(fn[c]);
        if (n >= 1 && n <= N && value[static_cast<size_t>(n - 1)] != kNone) s += value[static_cast<size_t>(n - 1)], ++k;
      }
      if (k == 0) {
        unfilled = true;
        continue;
      }
      for (int c = 0; c < corners; ++c) {
        const int32_t n = m.node(fn[c]);
        // Nodes hit directly by the search keep their value. A face with values 2 and 4 and two
        // empty corners offers 3 to its unmeasured corners.
        if (n < 1 || n > N || measured[static_cast<size_t>(n - 1)] != 0) continue;
        sum[static_cast<size_t>(n - 1)] += s / k;
        ++count[static_cast<size_t>(n - 1)];
      }
    }
    for (int32_t n = 0; n < N; ++n)
      if (count[static_cast<size_t>(n)] > 0) value[static_cast<size_t>(n)] = sum[static_cast<size_t>(n)] / count[static_cast<size_t>(n)];
    // Once every listed face had at least one value to average, another pass has no empty node
    // left to fill.
    if (!unfilled) break;
  }

  each_element([&](int32_t e, int32_t fam) {
    if (element_pid(e, fam) != part) return;
    const double s = smallest(e, fam);
    const double mn = minima.at(e, fam);
    // The face minimum is used while it stays below three times the smallest corner value: with s
    // = 2, 5 is stored as it is, but 7 is replaced by 2. A missing minimum also gives s.
    set_element_part_thickness(e, fam, mn < 3.0 * s ? mn : s);
  });
}

// Makes thickness_1 measure every part whatever its material type. It is raised only around the
// call in measure_all_face_thickness.
bool g_all_parts = false;

void thickness_1() {
  Mesh m;
  m.faces = iglobal(w::face_count);
  m.nodes = iglobal(w::node_count);
  const int32_t parts = iglobal(w::part_count);
  if (m.faces <= 0 || m.nodes <= 0 || parts <= 0) return;
  m.rec = seg::optional(ip_face_1, 6 * int64_t{m.faces});
  m.ptr = seg::optional(ip_face_2, int64_t{m.faces} + 1);
  m.ext = seg::optional(ip_face_ext, m.faces);
  m.area = seg::optional(ip_face_area, m.faces);
  m.size = seg::optional(ip_face_size, m.faces);
  m.thick = seg::optional(ip_face_thickness, m.faces);
  m.coord = seg::optional(ip_node_coord, 3 * int64_t{m.nodes});
  if (!m.rec || !m.ptr || !m.ext || !m.area || !m.size || !m.thick || !m.coord) return;
  // The length of the pair list comes from the last entry of ptr, so ptr must be checked first.
  m.list = seg::optional(ip_face_3, 2 * int64_t{m.ptr[m.faces] - 1});
  if (!m.list) return;
  if (iglobal(w::split_group_count) > 0) {
    m.n2m = seg::optional(ip_split_n2m, m.nodes);
    m.crack = seg::optional(ip_split_face_neigh, m.faces);
  }
  const int32_t* matid = seg::optional(ip_part_matid, parts);
  const double* parm = seg::optional(ip_mat_parm, 200 * int64_t{std::max(iglobal(w::material_count), 1)});
  const bool forming = iglobal(w::thickness_output) != 0 || g_all_parts;

  // Face centres and unit normals, once per call.
  std::vector<double> centre(3 * static_cast<size_t>(m.faces)), normal(3 * static_cast<size_t>(m.faces));
  for (int32_t f = 1; f <= m.faces; ++f) {
    const int32_t* r = m.rec + 6 * int64_t{f - 1};
    const bool tri = r[4] % 2 == 1;
    const int corners = tri ? 3 : 4;
    double* c = &centre[3 * static_cast<size_t>(f - 1)];
    double* n = &normal[3 * static_cast<size_t>(f - 1)];
    bool ok = true;
    for (int k = 0; k < corners; ++k) ok = ok && r[k] >= 1 && r[k] <= m.nodes;
    // A face with an invalid corner keeps a zero normal. It then fails the opposing-normal test
    // both as start and as target.
    if (!ok) continue;
    for (int k = 0; k < corners; ++k)
      for (int d = 0; d < 3; ++d) c[d] += m.x(r[k])[d] / corners;
    double a[3], b[3];
    const double* x1 = m.x(r[0]);
    const double* x2 = m.x(r[1]);
    const double* x3 = m.x(r[2]);
    if (tri) {
      for (int d = 0; d < 3; ++d) a[d] = x2[d] - x1[d], b[d] = x3[d] - x1[d];
    } else {
      const double* x4 = m.x(r[3]);
      // The cross product of the diagonals gives a normal for warped quads too. For the unit
      // square they are (1,1,0) and (-1,1,0), which point the normal along +z.
      for (int d = 0; d < 3; ++d) a[d] = x3[d] - x1[d], b[d] = x4[d] - x2[d];
    }
    cross(a, b, n);
    unit(n);
  }

  Minima minima;
  // Kept across all parts, because the loop at the end compares the face values with it.
  minima.v.assign(static_cast<size_t>(std::max(iglobal(w::largest_element_id), 0)), kNone);
  std::vector<int32_t> visit(static_cast<size_t>(m.faces), 0);
  std::vector<double> own;
  for (int32_t p = 1; p <= parts; ++p) {
    int type = 0;
    if (matid != nullptr && parm != nullptr && matid[p - 1] >= 1 && matid[p - 1] <= iglobal(w::material_count))
      type = static_cast<int>(std::lround(parm[200 * int64_t{matid[p - 1] - 1} + 79]));
    if (!regularised(type) && !forming) continue;
    measure_part(m, p, centre, normal, own, visit, minima);
  }

  // A face far thicker than an adjacent measured element reads 0.
  for (int32_t f = 1; f <= m.faces; ++f) {
    int32_t e, fam;
    m.first(f, e, fam);
    // With an element minimum of 2, a face value of 5 becomes 0 and 3.9 stays. An element without
    // a minimum holds kNone and leaves the face alone.
    if (solid(fam) && m.thick[f - 1] > 2.0 * minima.at(e, fam)) m.thick[f - 1] = 0.0f;
    m.last(f, e, fam);
    if (solid(fam) && m.thick[f - 1] > 2.0 * minima.at(e, fam)) m.thick[f - 1] = 0.0f;
  }
}

}  // namespace

// Projects the triangle along n, which must have unit length, onto the plane through p and finds
// the weights of p there. For a = (0,0,5), b = (3,0,5), c = (0,3,5), p = (1,1,0) and n = (0,0,1)
// each weight is 1/3. The sign of the distance is not checked, so the caller does that.
void thickness_parloc_tri(const double* a, const double* b, const double* c, const double* p, const double* n,
                          int32_t& hit, double* lambda) {
  double ap[3], bp[3], cp[3];
  const double da = (a[0] - p[0]) * n[0] + (a[1] - p[1]) * n[1] + (a[2] - p[2]) * n[2];
  const double db = (b[0] - p[0]) * n[0] + (b[1] - p[1]) * n[1] + (b[2] - p[2]) * n[2];
  const double dc = (c[0] - p[0]) * n[0] + (c[1] - p[1]) * n[1] + (c[2] - p[2]) * n[2];
  for (int d = 0; d < 3; ++d) {
    ap[d] = a[d] - da * n[d];
    bp[d] = b[d] - db * n[d];
    cp[d] = c[d] - dc * n[d];
  }
  const double cb[3] = {cp[0] - bp[0], cp[1] - bp[1], cp[2] - bp[2]};
  const double ac[3] = {ap[0] - cp[0], ap[1] - cp[1], ap[2] - cp[2]};
  double N[3];
  cross(cb, ac, N);
  const double len = std::sqrt(dot(N, N));
  // A triangle seen edge-on has no projected area. hit is set to 1 on success but not cleared
  // anywhere here, so callers must pass it in as 0.
  if (len == 0.0) return;
  const double S = 0.5 * len;
  for (double& v : N) v /= len;
  double ua[3], ub[3];
  cross(N, cb, ua);
  cross(N, ac, ub);
  if (!unit(ua) || !unit(ub)) return;
  const double ha = 2.0 * S / std::sqrt(dot(cb, cb)), hb = 2.0 * S / std::sqrt(dot(ac, ac));
  const double pa[3] = {p[0] - ap[0], p[1] - ap[1], p[2] - ap[2]};
  const double pb[3] = {p[0] - bp[0], p[1] - bp[1], p[2] - bp[2]};
  lambda[0] = dot(ua, pa) / ha + 1.0;
  lambda[1] = dot(ub, pb) / hb + 1.0;
  lambda[2] = 1.0 - lambda[0] - lambda[1];
  // The one percent tolerance keeps a line that meets the edge between two triangles from missing
  // both: weights 0.5, 0.505 and -0.005 still count.
  if (std::min({lambda[0], lambda[1], lambda[2]}) > -0.01 && std::max({lambda[0], lambda[1], lambda[2]}) < 1.01) hit = 1;
}

namespace {

// Family factors of the size matrix, families 1 to 9.
constexpr double kSizeFactor[10] = {0.0, 1.0, 3.0, 1.0, 1.5, 1.0, 1.0, 1.0, 1.0, 1.0};

}  // namespace

void element_size_matrix_1(int32_t element, int32_t family, double* s, const double* /*coord*/,
                           const double* face_centre) {
  for (int k = 0; k < 9; ++k) s[k] = 0.0;
  if (family < 1 || family > 9) return;
  const double f = kSizeFactor[family];
  const double V = element_volume(element, family);
  if (family == 1 || family == 3 || family == 5) {
    // Edge length of the regular tetrahedron with volume V. The matrix is this length times the
    // family factor on the diagonal, without a preferred direction.
    const double K = std::cbrt(12.0 * V / std::sqrt(2.0));
    s[0] = s[4] = s[8] = f * K;
    return;
  }
  int32_t faces[6], count = 0;
  element_face_list(element, family, faces, count);
  const auto centre = [&](int k) { return face_centre + 3 * (int64_t{faces[k - 1]} - 1); };
  if (family == 2 || family == 4 || family == 6) {
    if (count < 6) return;
    double e[3][3], l[3];
    for (int k = 0; k < 3; ++k) {
      const double* a = centre(2 * k + 1);
      const double* b = centre(2 * k + 2);
      for (int d = 0; d < 3; ++d) e[k][d] = b[d] - a[d];
      l[k] = std::sqrt(e[k][0] * e[k][0] + e[k][1] * e[k][1] + e[k][2] * e[k][2]);
      if (l[k] > 0.0)
        for (int d = 0; d < 3; ++d) e[k][d] /= l[k];
    }
    const double lmax = std::max({l[0], l[1], l[2]});
    int imax = 0;
    while (l[imax] != lmax) ++imax;
    double lmin = 1e300;
    for (int k = 0; k < 3; ++k)
      if (k != imax) lmin = std::min(lmin, l[k]);
    // Skipping imax keeps the indices distinct when lengths are equal: three equal lengths give
    // imax 0, imin 1 and imid 2. The indices sum to 3, which yields imid.
    int imin = 0;
    while (imin == imax || l[imin] != lmin) ++imin;
    const int imid = 3 - imax - imin;
    // Makes the axes orthogonal: the longest keeps its direction and the other two are rebuilt
    // around it. The lengths stay as measured between the face centres.
    cross(e[imax], e[imid], e[imin]);
    unit(e[imin]);
    cross(e[imin], e[imax], e[imid]);
    unit(e[imid]);
    const int order[3] = {imax, imid, imin};
    for (int c = 0; c < 3; ++c)
      for (int d = 0; d < 3; ++d) s[3 * c + d] = f * l[order[c]] * e[order[c]][d];
    return;
  }
  // Prisms: the two triangular faces are faces 4 and 5.
  if (count < 5) return;
  double e[3];
  for (int d = 0; d < 3; ++d) e[d] = centre(5)[d] - centre(4)[d];
  const double t = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
  if (!(t > 0.0)) return;
  for (double& v : e) v /= t;
  // V / t is the mean cross-section. V = 6 and t = 2 give a section of 3 and a size of about 1.86
  // for both in-plane axes.
  const double size = std::sqrt(2.0 * (V / t) / std::sqrt(3.0));
  const double ax = std::fabs(e[0]), ay = std::fabs(e[1]), az = std::fabs(e[2]);
  double q[3];
  // Builds q perpendicular to e by zeroing a smallest component, swapping the other two and
  // negating one. Since e has unit length, q cannot vanish: e = (0,0,1) gives q = (0,1,0).
  if (ax <= ay) {
    if (ay <= az) q[0] = 0.0, q[1] = e[2], q[2] = -e[1];
    else if (az > ax) q[0] = 0.0, q[1] = -e[2], q[2] = e[1];
    else q[0] = e[1], q[1] = -e[0], q[2] = 0.0;
  } else if (ax > az) {
    if (ay > az) q[0] = -e[1], q[1] = e[0], q[2] = 0.0;
    else q[0] = -e[2], q[1] = 0.0, q[2] = e[0];
  } else {
    q[0] = e[2], q[1] = 0.0, q[2] = -e[0];
  }
  unit(q);
  double eq[3];
  cross(e, q, eq);
  for (int d = 0; d < 3; ++d) {
    s[d] = f * t * e[d];
    s[3 + d] = f * size * eq[d];
    s[6 + d] = f * size * q[d];
  }
}

void element_size_matrix(int32_t element, int32_t family, double* s) {
  // Centres of the element's faces from their corners at the current
  // coordinates (a triangle's fourth corner is 0), by face index.
  const int64_t nf = iglobal(w::face_count), nn = iglobal(w::node_count);
  const int32_t* face1 = seg::optional(ip_face_1, 6 * nf);
  const double* x = seg::optional(ip_node_coord, 3 * nn);
  for (int k = 0; k < 9; ++k) s[k] = 0.0;
  if (face1 == nullptr || x == nullptr) return;
  static thread_local std::vector<double> centres;
  // Indexed by global face number, so the whole buffer is cleared on each call although just this
  // element's faces are filled. The cost grows with the model's face count.
  centres.assign(static_cast<size_t>(3 * nf), 0.0);
  int32_t faces[6], count = 0;
  if (family >= 1 && family <= 9) element_face_list(element, family, faces, count);
  for (int k = 0; k < count; ++k) {
    const int64_t i = int64_t{faces[k]} - 1;
    if (i < 0 || i >= nf) return;
    const int32_t* c = face1 + 6 * i;
    const int corners = c[3] == 0 ? 3 : 4;
    for (int d = 0; d < 3; ++d) {
      double sum = 0.0;
      for (int j = 0; j < corners; ++j) sum += x[3 * (int64_t{c[j]} - 1) + d];
      centres[static_cast<size_t>(3 * i + d)] = corners == 3 ? sum * 0.3333333333333333 : sum * 0.25;
    }
  }
  element_size_matrix_1(element, family, s, x, centres.data());
}

// Bypasses the switches tested in thickness.
void measure_all_face_thickness() {
  g_all_parts = true;
  thickness_1();
  g_all_parts = false;
}

void thickness(int32_t mode) {
  // Without thickness output or regularised damage neither mode does anything.
  if (iglobal(w::thickness_output) != 1 && iglobal(w::damage_regularised) != 1) return;
  if (mode == 1) thickness_1();
  else thickness_2();
}

void thickness_2() {
  for (int32_t fam = 1; fam <= 9; ++fam)
    for (int32_t e = 1; e <= iglobal(fam); ++e) {
      const int32_t type = element_mat_type(e, fam);
      // History slot that receives the thickness: 28 for material type 3 and 18 for type 45. Other
      // types are skipped.
      const int32_t variable = type == 3 ? 28 : type == 45 ? 18 : 0;
      if (variable == 0) continue;
      const double t = element_part_thickness(e, fam);
      for (int32_t q = 1; q <= kPoints[fam]; ++q) store_history_variable(e, fam, q, variable, t);
    }
}

}  // namespace korvane
