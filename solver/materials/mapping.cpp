// *REMAP: the state of one part carried onto another part laid over it
// before the first step. Each target integration point takes the stress,
// the deformation state and the history of the nearest integration point of
// the source element it lies in (or is least outside of); plastic strain and
// temperature are interpolated from averages at the source element's corner
// nodes instead. Target nodes may take the velocity of the source at their
// position.
#include "solver/elements/element_reference.h"
#include "solver/materials/mapping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "solver/elements/element_shape.h"
#include "solver/materials/init_state_marks.h"
#include "solver/materials/mat_history_info.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/globals.h"

namespace {

using preprocess::record_int;
using preprocess::record_text;
using preprocess::records;

constexpr int32_t kRemap = 151;
constexpr int32_t kNodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};

struct Element {
  int32_t e, f;
};

bool hexahedron(int32_t f) { return f == 2 || f == 4 || f == 6; }
bool tetrahedron(int32_t f) { return f == 1 || f == 3 || f == 5; }

// How far a parametric point lies outside its element (0 inside).
double outside(int32_t f, const double* xi) {
  if (hexahedron(f)) return std::max({0.0, std::fabs(xi[0]) - 1.0, std::fabs(xi[1]) - 1.0, std::fabs(xi[2]) - 1.0});
  if (tetrahedron(f))
    return std::max({0.0, -std::min({xi[0], xi[1], xi[2], xi[3]}), std::max({xi[0], xi[1], xi[2], xi[3]}) - 1.0});
  return std::max({0.0, -std::min({xi[0], xi[1], xi[2]}), std::max({xi[0], xi[1], xi[2]}) - 1.0, std::fabs(xi[3]) - 1.0});
}

// The parametric point pulled into its element.
void clamp(int32_t f, double* xi) {
  auto unit = [](double v) { return std::min(std::max(v, 0.0), 1.0); };
  if (hexahedron(f)) {
    for (int k = 0; k < 3; ++k) xi[k] = std::min(std::max(xi[k], -1.0), 1.0);
  } else if (tetrahedron(f)) {
    for (int k = 0; k < 3; ++k) xi[k] = unit(xi[k]);
    xi[3] = 1.0 - xi[0] - xi[1] - xi[2];
  } else {
    xi[0] = unit(xi[0]), xi[1] = unit(xi[1]);
    xi[2] = 1.0 - xi[0] - xi[1];
    xi[3] = std::min(std::max(xi[3], -1.0), 1.0);
  }
}

int32_t linear_family(int32_t f) { return hexahedron(f) ? 2 : tetrahedron(f) ? 1 : 7; }

// Parametric point (as the shape functions take it) of three free
// parameters: hexahedra xi1..xi3; tetrahedra the last three volume
// coordinates; prisms the first two area coordinates and the axis.
void parametric(int32_t f, const double* p, double* xi) {
  if (hexahedron(f)) {
    xi[0] = p[0], xi[1] = p[1], xi[2] = p[2], xi[3] = 0.0;
  } else if (tetrahedron(f)) {
    xi[0] = 1.0 - p[0] - p[1] - p[2], xi[1] = p[0], xi[2] = p[1], xi[3] = p[2];
  } else {
    xi[0] = p[0], xi[1] = p[1], xi[2] = 1.0 - p[0] - p[1], xi[3] = p[2];
  }
}

// Parametric point of x in the element's corner geometry, by Newton steps
// on the corner shape functions (exact for tetrahedra; a few steps for
// hexahedra and prisms, also outside the element).
void parametric_point(int32_t e, int32_t f, const double* x, double* xi) {
  int32_t nodes[64] = {};
  element_nodes(e, f, nodes);
  const auto coord = db_segment(ip_node_coord);
  const int32_t corners = db_family_corners[f], lf = linear_family(f);
  double c[8][3] = {}, size = 0.0;
  for (int32_t k = 0; k < corners; ++k)
    for (int a = 0; a < 3; ++a) c[k][a] = nodes[k] >= 1 ? coord(3 * (nodes[k] - 1) + a + 1) : 0.0;
  for (int a = 0; a < 3; ++a) size = std::max(size, std::fabs(c[corners - 1][a] - c[0][a]));
  auto place = [&](const double* p, double* y) {
    double q[4], n[8] = {};
    parametric(f, p, q);
    element_sfun(q, lf, n);
    for (int a = 0; a < 3; ++a) {
      y[a] = 0.0;
      for (int32_t k = 0; k < corners; ++k) y[a] += n[k] * c[k][a];
    }
  };
  double p[3] = {0.0, 0.0, 0.0};
  if (tetrahedron(f)) p[0] = p[1] = p[2] = 0.25;
  else if (!hexahedron(f)) p[0] = p[1] = 1.0 / 3.0;
  for (int it = 0; it < 30; ++it) {
    double y[3], r[3];
    place(p, y);
    for (int a = 0; a < 3; ++a) r[a] = x[a] - y[a];
    if (std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]) <= 1e-13 * std::max(size, 1e-300)) break;
    // Jacobian by central differences (the maps are at most trilinear).
    double j[3][3];
    for (int b = 0; b < 3; ++b) {
      double pp[3] = {p[0], p[1], p[2]}, pm[3] = {p[0], p[1], p[2]}, yp[3], ym[3];
      pp[b] += 1e-4, pm[b] -= 1e-4;
      place(pp, yp), place(pm, ym);
      for (int a = 0; a < 3; ++a) j[a][b] = (yp[a] - ym[a]) / 2e-4;
    }
    const double det = j[0][0] * (j[1][1] * j[2][2] - j[1][2] * j[2][1]) - j[0][1] * (j[1][0] * j[2][2] - j[1][2] * j[2][0]) +
                       j[0][2] * (j[1][0] * j[2][1] - j[1][1] * j[2][0]);
    if (!(std::fabs(det) > 0.0)) break;
    double d[3];
    for (int b = 0; b < 3; ++b) {
      double m[3][3];
      for (int a = 0; a < 3; ++a)
        for (int k = 0; k < 3; ++k) m[a][k] = k == b ? r[a] : j[a][k];
      d[b] = (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
              m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0])) / det;
    }
    for (int b = 0; b < 3; ++b) p[b] += d[b];
  }
  parametric(f, p, xi);
}

// Regular cells over the model's box, each listing the source elements whose
// node box overlaps it (the later element of the list first).
struct Grid {
  double low[3] = {}, length[3] = {1.0, 1.0, 1.0};
  int32_t n[3] = {1, 1, 1};
  std::vector<int64_t> start;
  std::vector<Element> entries;
  int32_t axis(int a, double x) const {
    const double t = std::floor((x - low[a]) / length[a] * n[a]);
    return static_cast<int32_t>(std::min(std::max(t, 0.0), static_cast<double>(n[a] - 1)));
  }
  // Cell of a position; -1 when it lies outside the box.
  int64_t cell(const double* x) const {
    for (int a = 0; a < 3; ++a)
      if (!(x[a] >= low[a] && x[a] <= low[a] + length[a])) return -1;
    return axis(0, x[0]) + int64_t{n[0]} * (axis(1, x[1]) + int64_t{n[1]} * axis(2, x[2]));
  }
};

Grid make_grid(const std::vector<Element>& source) {
  Grid g;
  const int32_t nodes = iglobal(w::node_count);
  const auto coord = db_segment(ip_node_coord);
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (int32_t k = 1; k <= nodes; ++k)
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], coord(3 * (k - 1) + a + 1));
      hi[a] = std::max(hi[a], coord(3 * (k - 1) + a + 1));
    }
  const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], 1e-30});
  for (int a = 0; a < 3; ++a) {
    g.low[a] = lo[a] - 0.001 * extent;
    g.length[a] = std::max(hi[a] - lo[a] + 0.002 * extent, 1e-30);
  }
  const double count = static_cast<float>(source.size());
  const double d = std::cbrt(count / (g.length[0] * g.length[1] * g.length[2]));
  for (int a = 0; a < 3; ++a)
    g.n[a] = static_cast<int32_t>(std::min(std::max(std::lround(d * g.length[a]), 1L), 100000L));
  while (int64_t{g.n[0]} * g.n[1] * g.n[2] > static_cast<int64_t>(source.size())) {
    const int32_t m = std::max({g.n[0], g.n[1], g.n[2]});
    if (m <= 1) break;
    for (int32_t& c : g.n)
      if (c == m) --c;
  }
  // Cell ranges of every source element, counted, then filled from the back.
  const int64_t cells = int64_t{g.n[0]} * g.n[1] * g.n[2];
  std::vector<int32_t> box(6 * source.size());
  std::vector<int64_t> count_of(static_cast<size_t>(cells) + 1, 0);
  for (size_t s = 0; s < source.size(); ++s) {
    int32_t list[64] = {};
    element_nodes(source[s].e, source[s].f, list);
    double l[3] = {1e300, 1e300, 1e300}, h[3] = {-1e300, -1e300, -1e300};
    for (int32_t k = 0; k < kNodes[source[s].f] && list[k] >= 1; ++k)
      for (int a = 0; a < 3; ++a) {
        const double x = coord(3 * (list[k] - 1) + a + 1);
        l[a] = std::min(l[a], x), h[a] = std::max(h[a], x);
      }
    for (int a = 0; a < 3; ++a) box[6 * s + a] = g.axis(a, l[a]), box[6 * s + 3 + a] = g.axis(a, h[a]);
    for (int32_t k = box[6 * s + 2]; k <= box[6 * s + 5]; ++k)
      for (int32_t j = box[6 * s + 1]; j <= box[6 * s + 4]; ++j)
        for (int32_t i = box[6 * s]; i <= box[6 * s + 3]; ++i) ++count_of[static_cast<size_t>(i + int64_t{g.n[0]} * (j + int64_t{g.n[1]} * k))];
  }
  g.start.assign(static_cast<size_t>(cells) + 1, 0);
  for (int64_t c = 0; c < cells; ++c) g.start[static_cast<size_t>(c + 1)] = g.start[static_cast<size_t>(c)] + count_of[static_cast<size_t>(c)];
  g.entries.resize(static_cast<size_t>(g.start[static_cast<size_t>(cells)]));
  std::vector<int64_t> fill(g.start.begin() + 1, g.start.end());
  for (size_t s = 0; s < source.size(); ++s)
    for (int32_t k = box[6 * s + 2]; k <= box[6 * s + 5]; ++k)
      for (int32_t j = box[6 * s + 1]; j <= box[6 * s + 4]; ++j)
        for (int32_t i = box[6 * s]; i <= box[6 * s + 3]; ++i)
          g.entries[static_cast<size_t>(--fill[static_cast<size_t>(i + int64_t{g.n[0]} * (j + int64_t{g.n[1]} * k))])] = source[s];
  return g;
}

// The source element of the cell that a position lies in or is least
// outside of (below `limit`), with its parametric point; false when none.
bool locate(const Grid& g, const double* x, double limit, Element& best, double* xi) {
  const int64_t c = g.cell(x);
  if (c < 0) return false;
  double measure = limit;
  bool found = false;
  for (int64_t k = g.start[static_cast<size_t>(c)]; k < g.start[static_cast<size_t>(c) + 1]; ++k) {
    const Element& s = g.entries[static_cast<size_t>(k)];
    double p[4] = {};
    parametric_point(s.e, s.f, x, p);
    const double m = outside(s.f, p);
    if (m < measure) {
      measure = m, best = s, found = true;
      std::copy(p, p + 4, xi);
      if (m == 0.0) break;
    }
  }
  return found;
}

}  // namespace

void init_mapping() {
  const int32_t count = records(kRemap);
  // A part's state carried over brings its deformation gradients.
  if (count > 0) hold_initial_deformation();
  const int32_t nodes = iglobal(w::node_count);
  for (int32_t r = 1; r <= count; ++r) {
    const int32_t line = record_text(kRemap, 1, 160, r).find_first_not_of(' ') != std::string::npos ? 3 : 2;
    const int32_t source_id = record_int(kRemap, 2, r), target_id = record_int(kRemap, 3, r);
    const bool velocities = record_int(kRemap, 4, r) == 1, stresses = record_int(kRemap, 5, r) == 1;
    const bool history = record_int(kRemap, 6, r) == 1, deformation = record_int(kRemap, 7, r) == 1;
    const int32_t direction = record_int(kRemap, 9, r);
    // Field 7 of line 2 has no meaning: a value there has no effect.
    if (record_int(kRemap, 8, r) != 0) korvane::warning_at_field(kRemap, r, line, 7, 912);
    const int32_t source = part_u2i(source_id, 0), target = part_u2i(target_id, 0);
    if (source < 1) korvane::error1(kRemap, r, line, 1, 1, 1, source_id, 0, 0);
    if (target < 1) korvane::error1(kRemap, r, line, 2, 1, 1, target_id, 0, 0);
    std::vector<Element> list;
    for (int32_t f = 1; f <= 9; ++f)
      for (int32_t e = 1; e <= iglobal(f); ++e)
        if (element_pid(e, f) == source) list.push_back({e, f});
    // A source without solid elements has nothing to hand on.
    if (list.empty()) continue;
    const int32_t type = part_mtype(source);
    const int32_t held = type >= 1 && type <= 100 ? std::max(number_of_state_variables(type), 1) : 1;
    std::vector<char> interpolated(201, 0);
    if (type >= 1 && type <= 100) {
      if (location_of_plastic_strain_level(type) > 0) interpolated[static_cast<size_t>(location_of_plastic_strain_level(type))] = 1;
      if (location_of_temperature(type) > 0) interpolated[static_cast<size_t>(location_of_temperature(type))] = 1;
      if (type == 24) interpolated[2] = 1;
    }
    // Averages of the corner points' history at the corner nodes.
    std::vector<double> average(static_cast<size_t>(nodes) * static_cast<size_t>(held), 0.0);
    std::vector<int32_t> counter(static_cast<size_t>(nodes), 0);
    for (const Element& s : list) {
      int32_t list_of[64] = {};
      element_nodes(s.e, s.f, list_of);
      for (int32_t c = 1; c <= db_family_corners[s.f]; ++c) {
        const int32_t n = list_of[c - 1];
        if (n < 1) continue;
        ++counter[static_cast<size_t>(n - 1)];
        for (int32_t k = 1; k <= held; ++k) {
          double v = 0.0;
          get_history_variable(s.e, s.f, s.f == 1 ? 1 : c, k, v);
          average[static_cast<size_t>(n - 1) * static_cast<size_t>(held) + static_cast<size_t>(k - 1)] += v;
        }
      }
    }
    for (int32_t n = 0; n < nodes; ++n)
      for (int32_t k = 0; k < held; ++k)
        average[static_cast<size_t>(n) * static_cast<size_t>(held) + static_cast<size_t>(k)] /= std::max(counter[static_cast<size_t>(n)], 1);
    const Grid grid = make_grid(list);
    double weight[3] = {1.0, 1.0, 1.0};
    if (direction >= 1 && direction <= 3) weight[direction - 1] = 4.0;
    const auto velo = db_segment(ip_node_velo);
    const auto coord = db_segment(ip_node_coord);
    for (int32_t f = 1; f <= 9; ++f)
      for (int32_t e = 1; e <= iglobal(f); ++e) {
        if (element_pid(e, f) != target) continue;
        for (int32_t p = 1; p <= iglobal(259 + f); ++p) {
          double x[3];
          ip_coord(e, f, p, x);
          Element s{};
          double xi[4] = {};
          if (!locate(grid, x, 10.0, s, xi)) continue;
          // Nearest source point by weighted distance.
          int32_t q = 1;
          double nearest = 1e300;
          for (int32_t k = 1; k <= iglobal(259 + s.f); ++k) {
            double y[3];
            ip_coord(s.e, s.f, k, y);
            const double d = weight[0] * (y[0] - x[0]) * (y[0] - x[0]) + weight[1] * (y[1] - x[1]) * (y[1] - x[1]) +
                             weight[2] * (y[2] - x[2]) * (y[2] - x[2]);
            if (d < nearest) nearest = d, q = k;
          }
          if (stresses) {
            double t[6];
            get_stress_tensor(s.e, s.f, q, t);
            set_stress_tensor(e, f, p, t);
          }
          if (history) {
            const int32_t mine = element_mat_type(e, f);
            const int32_t want = mine >= 1 && mine <= 100 ? number_of_state_variables(mine) : 0;
            // Positions the source keeps; the rest stay as they are.
            const int32_t span = std::min(want, held);
            double n[8] = {};
            int32_t corner[64] = {};
            if (s.f != 1) {
              double c[4] = {xi[0], xi[1], xi[2], xi[3]};
              clamp(s.f, c);
              iso_parametric_shapefun_solid(linear_family(s.f), c, n);
              element_nodes(s.e, s.f, corner);
            }
            for (int32_t k = 1; k <= span; ++k) {
              double v = 0.0;
              if (interpolated[static_cast<size_t>(k)] && s.f != 1) {
                for (int32_t c = 0; c < db_family_corners[s.f]; ++c)
                  if (corner[c] >= 1)
                    v += n[c] * average[static_cast<size_t>(corner[c] - 1) * static_cast<size_t>(held) + static_cast<size_t>(k - 1)];
              } else {
                get_history_variable(s.e, s.f, q, k, v);
              }
              store_history_variable(e, f, p, k, v);
            }
          }
          if (deformation) {
            double m[9], t[6], before[6];
            get_strain_tensor(s.e, s.f, q, t);
            get_strain_tensor(e, f, p, before);
            set_strain_tensor(e, f, p, t);
            init_state::keep_elastic_energy(e, f, p, before, t);
            set_ip_initial_volume(e, f, p, std::exp(-(t[0] + t[1] + t[2])) * ip_volume(e, f, p));
            // Before the first step a source point holds no deformation
            // gradient yet (all zero); the target keeps its own then.
            get_deformation_gradient(s.e, s.f, q, m);
            const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                               m[2] * (m[3] * m[7] - m[4] * m[6]);
            if (det > 0.0) {
              set_init_deformation_gradient(e, f, p, m);
              set_deformation_gradient(e, f, p, m);
              get_umat_tensor(s.e, s.f, q, t);
              set_umat_tensor(e, f, p, t);
              get_rmat_tensor(s.e, s.f, q, m);
              set_rmat_tensor(e, f, p, m);
            }
          }
        }
        if (!velocities) continue;
        int32_t own[64] = {};
        element_nodes(e, f, own);
        for (int32_t k = 0; k < kNodes[f] && own[k] >= 1; ++k) {
          const int32_t node = own[k];
          const double x[3] = {coord(3 * (node - 1) + 1), coord(3 * (node - 1) + 2), coord(3 * (node - 1) + 3)};
          Element s{};
          double xi[4] = {};
          if (!locate(grid, x, 10.0, s, xi)) continue;
          clamp(s.f, xi);
          double n[64] = {};
          element_sfun(xi, s.f, n);
          int32_t from[64] = {};
          element_nodes(s.e, s.f, from);
          double v[3] = {};
          for (int32_t j = 0; j < kNodes[s.f] && from[j] >= 1; ++j)
            for (int a = 0; a < 3; ++a) v[a] += n[j] * velo(3 * (from[j] - 1) + a + 1);
          for (int a = 0; a < 3; ++a) velo(3 * (node - 1) + a + 1) = v[a];
        }
      }
  }
}
