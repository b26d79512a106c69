// Eroded solid elements refilled with smoothed particles of their part's
// reserve: lattice placement inside the element (hexagonal close packing or
// a random packing cell), optional relaxation against the particles around,
// interpolation of the element's corner state, the element's mass on its particles,
// the duplicate removal and the hand-over to the GPU particle engine.
#include "solver/particles/particle_e2s.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/elements/element_shape.h"
#include "solver/materials/mat_history_info.h"
#include "solver/output/output_sensor.h"
#include "solver/particles/particle_fill.h"
#include "solver/particles/particle_internal.h"
#include "solver/step/compute.h"
#include "solver/report/screen.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_solid.h"
#include "solver/util/math.h"
#include "solver/util/math_face.h"

namespace pdomain {

namespace {

constexpr int32_t kCorners[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};
// Part record words (1-based) of the conversion.
constexpr int32_t kWordSub = 132, kWordSpacing = 133, kWordCount = 134, kWordCounter = 135, kWordWarned = 136,
                  kWordMode = 137, kWordOrigin = 138;
// Smoothed-particle history components (1-based) a new particle receives.
constexpr int32_t kHistPlastic = 1, kHistMises = 2, kHistDamage = 3, kHistTemperature = 4, kHistVolStrain = 8,
                  kHistCap = 17;

// The hexagonal close packing cell in units of the neighbour distance.
constexpr float kHcp[8][3] = {{0.0f, 0.0f, 0.0f},        {1.0f, 0.0f, 0.0f},         {0.5f, 0.86603f, 0.0f},
                              {1.5f, 0.86603f, 0.0f},    {0.5f, 0.28868f, 0.8165f},  {1.5f, 0.28868f, 0.8165f},
                              {0.0f, 1.1547f, 0.8165f},  {1.0f, 1.1547f, 0.8165f}};

// Hand-over state of the step: 2 changed on the host, 1 handed over; per
// family 2 when its element arrays were fetched in this step.
int32_t g_handover = 1;
int32_t g_fetched[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// Bucket grid over the smoothed particles for the relaxation (work storage,
// rebuilt on demand).
struct Bucket {
  bool valid = false;
  int32_t k[3] = {0, 0, 0};
  double origin[3] = {0, 0, 0}, size[3] = {0, 0, 0};
  std::vector<int32_t> ptr, list;
};
Bucket& bucket() {
  static Bucket b;
  return b;
}

// 1000 points of a random packing of the unit cube (closest pair about
// 0.084 apart across the periodic cell, four decimals): random sequential
// addition from a fixed stream, built once.
const std::vector<std::array<double, 3>>& unit_cell() {
  static const std::vector<std::array<double, 3>> cell = [] {
    std::vector<std::array<double, 3>> pts;
    pts.reserve(1000);
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    auto next = [&]() {
      state += 0x9E3779B97F4A7C15ULL;
      uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      z ^= z >> 31;
      return static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0);
    };
    constexpr double dmin = 0.0842;
    constexpr int G = 11;  // cells of edge 1/11 > dmin
    std::vector<std::vector<int>> grid(G * G * G);
    auto cell_of = [&](double v) { return std::min(G - 1, static_cast<int>(v * G)); };
    while (pts.size() < 1000) {
      std::array<double, 3> p = {std::round(next() * 1e4) / 1e4, std::round(next() * 1e4) / 1e4,
                                 std::round(next() * 1e4) / 1e4};
      for (double& v : p)
        if (v >= 1.0) v = 0.0;
      const int c[3] = {cell_of(p[0]), cell_of(p[1]), cell_of(p[2])};
      bool free = true;
      for (int dz = -1; dz <= 1 && free; ++dz)
        for (int dy = -1; dy <= 1 && free; ++dy)
          for (int dx = -1; dx <= 1 && free; ++dx) {
            const int g = (c[0] + dx + G) % G + G * ((c[1] + dy + G) % G) + G * G * ((c[2] + dz + G) % G);
            for (int q : grid[static_cast<size_t>(g)]) {
              double r2 = 0.0;
              for (int a = 0; a < 3; ++a) {
                double d = std::fabs(p[a] - pts[static_cast<size_t>(q)][a]);
                d = std::min(d, 1.0 - d);
                r2 += d * d;
              }
              if (r2 < dmin * dmin) {
                free = false;
                break;
              }
            }
          }
      if (!free) continue;
      grid[static_cast<size_t>(c[0] + G * c[1] + G * G * c[2])].push_back(static_cast<int>(pts.size()));
      pts.push_back(p);
    }
    return pts;
  }();
  return cell;
}

double part_word(int32_t part, int32_t k) {
  const auto p = db_segment(ip_part_rdata);
  const int64_t at = 1000LL * (part - 1) + k;
  return part >= 1 && at <= p.count ? p(at) : 0.0;
}
void set_part_word(int32_t part, int32_t k, double v) {
  auto p = db_segment(ip_part_rdata);
  const int64_t at = 1000LL * (part - 1) + k;
  if (part >= 1 && at <= p.count) p(at) = v;
}

int32_t nb_count() {
  const auto id = db_segment(ip_pdomain_idata);
  return id(1) + id(2) + id(3);
}
int32_t nsph() { return db_segment(ip_pdomain_idata)(4); }

bool symmetry(int a) { return iglobal(165 + a) != 0; }

// Linear corner shape functions of the element's corner shape at xi.
void corner_shape(int32_t family, const double* xi, double* n) {
  const int32_t linear = family == 1 || family == 3 || family == 5 ? 1 : family == 2 || family == 4 || family == 6 ? 2 : 7;
  element_sfun(xi, linear, n);
}

bool inside(int32_t family, const double* xi) {
  if (family == 2 || family == 4 || family == 6)
    return std::fabs(xi[0]) <= 1.0001 && std::fabs(xi[1]) <= 1.0001 && std::fabs(xi[2]) <= 1.0001;
  if (family == 1 || family == 3 || family == 5) return std::min({xi[0], xi[1], xi[2], xi[3]}) >= -0.0001;
  return std::min({xi[0], xi[1], xi[2]}) >= -0.0001 && std::fabs(xi[3]) <= 1.0001;
}

void element_box(int32_t e, int32_t family, double* lo, double* hi) {
  int32_t nodes[64] = {};
  element_nodes(e, family, nodes);
  const auto x = db_segment(ip_node_coord);
  for (int a = 0; a < 3; ++a) lo[a] = 1e30, hi[a] = -1e30;
  for (int k = 0; k < kCorners[family]; ++k) {
    if (nodes[k] < 1) continue;
    for (int a = 0; a < 3; ++a) {
      const double v = x(3LL * (nodes[k] - 1) + 1 + a);
      lo[a] = std::min(lo[a], v), hi[a] = std::max(hi[a], v);
    }
  }
}

// Distance of x from the plane of a face (its corners' mean and normal).
double face_distance(int32_t face, const double* x) {
  int32_t nodes[16] = {};
  get_face_nodes(face, nodes);
  const int nc = face_type(face) % 2 != 0 ? 3 : 4;
  const auto c = db_segment(ip_node_coord);
  double p[4][3] = {}, m[3] = {0, 0, 0};
  for (int k = 0; k < nc; ++k)
    for (int a = 0; a < 3; ++a) p[k][a] = c(3LL * (nodes[k] - 1) + 1 + a), m[a] += p[k][a] / nc;
  double u[3], v[3];
  for (int a = 0; a < 3; ++a) {
    u[a] = nc == 4 ? p[2][a] - p[0][a] : p[1][a] - p[0][a];
    v[a] = nc == 4 ? p[3][a] - p[1][a] : p[2][a] - p[0][a];
  }
  const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (l <= 0.0) return 1e30;
  return std::fabs((x[0] - m[0]) * n[0] + (x[1] - m[1]) * n[1] + (x[2] - m[2]) * n[2]) / l;
}

// Faces of the element that hold the particles near them still: exterior
// faces and faces with a live element across; with node splitting, the
// face recorded beside each face.
std::vector<int32_t> holding_faces(int32_t e, int32_t family) {
  int32_t faces[6] = {}, count = 0;
  element_face_list(e, family, faces, count);
  std::vector<int32_t> out;
  const auto f2 = db_segment(ip_face_2);
  const bool split = iglobal(w::split_group_count) > 0;
  for (int k = 0; k < count && k < 6; ++k) {
    const int32_t f = faces[k];
    if (f < 1) continue;
    if (split) {
      const auto neigh = db_segment(ip_split_face_neigh);
      const int32_t g = f <= neigh.count ? neigh(f) : 0;
      if (g != 0) out.push_back(std::abs(g));
      continue;
    }
    if (f + 1 > f2.count) continue;
    const int32_t a = f2(f), b = f2(f + 1);
    if (b - a <= 1) {
      out.push_back(f);
      continue;
    }
    for (int32_t q = a; q < b; ++q) {
      const int32_t* o = db_span(ip_face_3, 2 * (int64_t{q} - 1) + 1, 2);
      if ((o[0] != e || o[1] != family) && element_fail(o[0], o[1]) != 1) {
        out.push_back(f);
        break;
      }
    }
  }
  return out;
}

void build_bucket(int32_t a, int32_t b) {
  Bucket& B = bucket();
  B.valid = false;
  const auto coord = db_segment(ip_pdomain_coord);
  const auto leak = db_segment(ip_pdomain_leak);
  const auto active = db_segment(ip_pdomain_active);
  double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
  int64_t N = 0;
  for (int32_t s = a; s <= b; ++s) {
    if (active(s) == 0 || leak(s) == 1) continue;
    ++N;
    for (int q = 0; q < 3; ++q) {
      const double v = coord(4LL * (s - 1) + 1 + q);
      lo[q] = std::min(lo[q], v), hi[q] = std::max(hi[q], v);
    }
  }
  if (N == 0) return;
  const double h = std::max(static_cast<double>(coord(4LL * (a - 1) + 4)), 1.0e-12);
  double L[3];
  for (int q = 0; q < 3; ++q) L[q] = hi[q] - lo[q] + 2.0 * h, B.origin[q] = lo[q] - h;
  const double edge = std::max(h, std::cbrt(L[0] * L[1] * L[2] / static_cast<double>(N)));
  int64_t k[3];
  for (int q = 0; q < 3; ++q) {
    const double n = L[q] / edge;
    k[q] = n < 2.0e9 ? static_cast<int64_t>(n) + 1 : 1;
  }
  while (N < k[0] * k[1] * k[2]) {
    if (k[0] >= k[1] && k[0] >= k[2] && k[0] > 1) --k[0];
    else if (k[1] >= k[0] && k[1] >= k[2] && k[1] > 1) --k[1];
    else if (k[2] >= 2) --k[2];
    else break;
  }
  for (int q = 0; q < 3; ++q) B.k[q] = static_cast<int32_t>(k[q]), B.size[q] = L[q] / static_cast<double>(k[q]);
  const int64_t cells = k[0] * k[1] * k[2];
  B.ptr.assign(static_cast<size_t>(cells) + 1, 0);
  B.list.assign(static_cast<size_t>(N), 0);
  std::vector<int64_t> cell_of(static_cast<size_t>(b - a + 1), -1);
  for (int32_t s = a; s <= b; ++s) {
    if (active(s) == 0 || leak(s) == 1) continue;
    int64_t ix[3];
    for (int q = 0; q < 3; ++q) {
      ix[q] = std::min<int64_t>(k[q], static_cast<int64_t>((coord(4LL * (s - 1) + 1 + q) - B.origin[q]) / B.size[q]) + 1);
      ix[q] = std::max<int64_t>(ix[q], 1);
    }
    const int64_t c = ix[0] + (ix[1] - 1) * k[0] + (ix[2] - 1) * k[0] * k[1];
    cell_of[static_cast<size_t>(s - a)] = c;
    ++B.ptr[static_cast<size_t>(c)];
  }
  for (int64_t c = 1; c <= cells; ++c) B.ptr[static_cast<size_t>(c)] += B.ptr[static_cast<size_t>(c - 1)];
  std::vector<int32_t> end(B.ptr.begin(), B.ptr.end());
  for (int32_t s = a; s <= b; ++s) {
    const int64_t c = cell_of[static_cast<size_t>(s - a)];
    if (c < 0) continue;
    B.list[static_cast<size_t>(--end[static_cast<size_t>(c)])] = s;
  }
  B.valid = true;
}

// Twenty passes pushing the new particles a..b of element e apart from one
// another and from the live particles around, never off its held faces.
void relax_positions(int32_t e, int32_t family, int32_t a, int32_t b, double d) {
  const int32_t n = b - a + 1;
  if (n < 1) return;
  const auto id = db_segment(ip_pdomain_idata);
  const auto rd = db_segment(ip_pdomain_rdata);
  auto coord = db_segment(ip_pdomain_coord);
  const auto leak = db_segment(ip_pdomain_leak);
  const auto active = db_segment(ip_pdomain_active);
  const double smax = (rd(90) > 0.0f ? rd(90) : 0.15) * d, R = (rd(91) > 0.0f ? rd(91) : 2.5) * d;
  const int32_t kernel = id(38);
  double lo[3], hi[3];
  element_box(e, family, lo, hi);
  for (int q = 0; q < 3; ++q) lo[q] -= R, hi[q] += R;
  std::vector<int32_t> fixed;
  const Bucket& B = bucket();
  if (B.valid && B.k[0] > 0 && B.k[1] > 0 && B.k[2] > 0 && std::min({B.size[0], B.size[1], B.size[2]}) > 0.0) {
    int64_t c0[3], c1[3];
    for (int q = 0; q < 3; ++q) {
      c0[q] = std::clamp<int64_t>(static_cast<int64_t>(std::floor((lo[q] - B.origin[q]) / B.size[q])) + 1, 1, B.k[q]);
      c1[q] = std::clamp<int64_t>(static_cast<int64_t>(std::floor((hi[q] - B.origin[q]) / B.size[q])) + 1, 1, B.k[q]);
    }
    for (int64_t iz = c0[2]; iz <= c1[2]; ++iz)
      for (int64_t iy = c0[1]; iy <= c1[1]; ++iy)
        for (int64_t ix = c0[0]; ix <= c1[0]; ++ix) {
          const int64_t c = ix + (iy - 1) * B.k[0] + (iz - 1) * int64_t{B.k[0]} * B.k[1];
          for (int32_t m = B.ptr[static_cast<size_t>(c - 1)]; m < B.ptr[static_cast<size_t>(c)]; ++m) {
            const int32_t s = B.list[static_cast<size_t>(m)];
            if ((s >= a && s <= b) || active(s) == 0 || leak(s) == 1) continue;
            bool in = true;
            for (int q = 0; q < 3; ++q) {
              const double v = coord(4LL * (s - 1) + 1 + q);
              in = in && v >= lo[q] && v <= hi[q];
            }
            if (in) fixed.push_back(s);
          }
        }
  }
  const std::vector<int32_t> faces = holding_faces(e, family);
  auto weight = [&](double r) {
    if (!(r > 1.0e-12 && r < R)) return 0.0;
    const double q = r / R;
    if (kernel == 1) return (1 - q) * (1 - q) * (1 - q) * q;
    if (kernel == 2) return std::pow(1 - q, 5) * q * (5 * q + 1);
    return (1 - q) * (1 - q);
  };
  std::vector<double> x(3 * static_cast<size_t>(n)), F(3 * static_cast<size_t>(n));
  for (int pass = 0; pass < 20; ++pass) {
    for (int32_t i = 0; i < n; ++i)
      for (int q = 0; q < 3; ++q) x[3 * static_cast<size_t>(i) + q] = coord(4LL * (a + i - 1) + 1 + q);
    for (int32_t i = 0; i < n; ++i) {
      double f[3] = {0, 0, 0};
      const double* xi = &x[3 * static_cast<size_t>(i)];
      auto add = [&](const double* xj) {
        const double r = std::sqrt((xi[0] - xj[0]) * (xi[0] - xj[0]) + (xi[1] - xj[1]) * (xi[1] - xj[1]) +
                                   (xi[2] - xj[2]) * (xi[2] - xj[2]));
        const double w = weight(r);
        if (w != 0.0)
          for (int q = 0; q < 3; ++q) f[q] += w * (xi[q] - xj[q]) / r;
      };
      for (int32_t j = 0; j < n; ++j)
        if (j != i) add(&x[3 * static_cast<size_t>(j)]);
      for (int32_t s : fixed) {
        const double xj[3] = {coord(4LL * (s - 1) + 1), coord(4LL * (s - 1) + 2), coord(4LL * (s - 1) + 3)};
        add(xj);
      }
      for (int32_t face : faces)
        if (face_distance(face, xi) < 0.1 * d) {
          f[0] = f[1] = f[2] = 0.0;
          break;
        }
      for (int q = 0; q < 3; ++q) F[3 * static_cast<size_t>(i) + q] = f[q];
    }
    for (int32_t i = 0; i < n; ++i) {
      const double* f = &F[3 * static_cast<size_t>(i)];
      const double l = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
      if (!(l > 1.0e-12)) continue;
      const double step = std::min(0.2 * d * l, smax);
      for (int q = 0; q < 3; ++q) {
        double v = x[3 * static_cast<size_t>(i) + q] + step * f[q] / l;
        if (symmetry(q)) v = std::max(v, static_cast<double>(0.2f) * d);
        coord(4LL * (a + i - 1) + 1 + q) = static_cast<float>(v);
      }
    }
  }
}

// Corner state of the element (per corner point k).
struct Corner {
  double p = 0, dev[6] = {}, volstrain = 0, plastic = 0, damage = 0, temperature = 0, extra[10] = {};
};

// Element state variables (1-based) and smoothed-particle history
// components (1-based) of the material-specific transfer.
struct Transfer {
  int n = 0;
  int from[10] = {}, to[10] = {};
};
Transfer transfer_of(int32_t type) {
  switch (type) {
  case 2: return {1, {6}, {16}};
  case 3: return {3, {3, 4, 5}, {6, 7, 5}};
  case 21: return {3, {3, 6, 7}, {16, 18, 19}};
  case 27: return {1, {3}, {16}};
  case 50: return {4, {3, 4, 7, 24}, {6, 7, 9, 18}};
  case 53: case 55: return {2, {2, 6}, {8, 3}};
  case 61: return {10, {1, 2, 3, 4, 5, 7, 11, 12, 13, 14}, {18, 19, 6, 7, 9, 10, 20, 21, 5, 16}};
  case 73: return {1, {2}, {8}};
  default: return {};
  }
}

void gather(int32_t e, int32_t family, int32_t type, const Transfer& T, Corner* c) {
  const int nc = kCorners[family];
  const int32_t lp = type >= 1 && type <= 100 ? location_of_plastic_strain_level(type) : 0;
  const int32_t ld = type >= 1 && type <= 100 ? location_of_damage_level(type) : 0;
  const int32_t lt = type >= 1 && type <= 100 ? location_of_temperature(type) : 0;
  for (int k = 0; k < nc; ++k) {
    const int32_t point = family == 1 ? 1 : k + 1;
    Corner& q = c[k];
    double s[6] = {}, eps[6] = {};
    get_stress_tensor_global(e, family, point, s);
    q.p = -(s[0] + s[1] + s[2]) / 3.0;
    for (int a = 0; a < 3; ++a) q.dev[a] = s[a] + q.p, q.dev[3 + a] = s[3 + a];
    get_strain_tensor(e, family, point, eps);
    q.volstrain = eps[0] + eps[1] + eps[2];
    if (lp != 0) get_history_variable(e, family, point, lp, q.plastic);
    if (ld != 0) get_history_variable(e, family, point, ld, q.damage);
    if (lt != 0) get_history_variable(e, family, point, lt, q.temperature);
    for (int m = 0; m < T.n; ++m) get_history_variable(e, family, point, T.from[m], q.extra[m]);
  }
}

// Ties a particle placed at x to the first face of element e, in the order
// of its face list, that holds it (a face with a live element across, or
// with node splitting the face recorded beside it): the particle's
// projection falls on the face within reach (0.9 of the spacing for close
// packing, 0.8 for random packing). The tie joins the particle-to-face ties
// of the extra merge record: parametric point, offset along the face's
// normal on the side its exterior mark will give it, the particle
// mass as tie mass and a reference distance measured at the next step.
void tie_to_face(int32_t e, int32_t family, int32_t s, const double* x, double d, bool hcp) {
  if (iglobal(w::e2s_flag) == 0) return;
  int32_t faces[6] = {}, count = 0;
  element_face_list(e, family, faces, count);
  const auto f2 = db_segment(ip_face_2);
  const auto ext = db_segment(ip_face_ext);
  const bool split = iglobal(w::split_group_count) > 0;
  const double reach = (hcp ? static_cast<double>(0.9f) : static_cast<double>(0.8f)) * d;
  for (int k = 0; k < count && k < 6; ++k) {
    const int32_t f = faces[k];
    if (f < 1) continue;
    int32_t face = 0, target = 0, target_family = 0;
    double sign = 1.0;
    if (split) {
      const auto neigh = db_segment(ip_split_face_neigh);
      const int32_t g = f <= neigh.count ? neigh(f) : 0;
      if (g != 0) face = std::abs(g);
    }
    if (face == 0) {
      if (f + 1 > f2.count) continue;
      const int32_t a = f2(f), b = f2(f + 1);
      for (int32_t q = a; q < b && face == 0; ++q) {
        const int32_t* o = db_span(ip_face_3, 2 * (int64_t{q} - 1) + 1, 2);
        if ((o[0] != e || o[1] != family) && element_fail(o[0], o[1]) != 1) {
          face = f, target = o[0], target_family = o[1];
          // The side the face's exterior mark will give it once e has
          // gone: -1 when its first owner survives, 1 when the second does.
          sign = q == a ? -1.0 : 1.0;
        }
      }
      if (face == 0) continue;
    } else if (face <= ext.count && ext(face) == -1) {
      sign = -1.0;
    }
    double xi[3] = {0, 0, 0}, dn = 0.0, off = 0.0;
    face_parloc_point(x, face, xi, dn, off, 0);
    if (face <= ext.count && ext(face) == -1) dn = -dn;  // back to the node order's side
    if (!(off <= 1.0e-4) || !(std::fabs(dn) < reach)) continue;
    const int32_t n = iglobal(w::particle_face_ties);
    const int64_t need = 10LL * (int64_t{n} + 1);
    if (db_segment(ip_pdomain_imerge).count < need) db_resize(ip_pdomain_imerge, 0, need - db_segment(ip_pdomain_imerge).count);
    if (db_segment(ip_pdomain_rmerge).count < need) db_resize(ip_pdomain_rmerge, 0, need - db_segment(ip_pdomain_rmerge).count);
    int32_t* I = db_segment(ip_pdomain_imerge).ptr + 10LL * n;
    float* R = db_segment(ip_pdomain_rmerge).ptr + 10LL * n;
    std::fill(I, I + 10, 0);
    std::fill(R, R + 10, 0.0f);
    I[0] = s;
    I[1] = iglobal(w::merge_interface_records) + 1;
    I[2] = face;
    I[3] = face_type(face);
    for (int a = 0; a < 3; ++a) R[a] = static_cast<float>(xi[a]);
    R[3] = static_cast<float>(sign * dn);
    R[4] = db_word(ip_pdomain_mass, s);
    R[5] = -1.0e20f;
    iglobal(w::particle_face_ties) = n + 1;
    auto element = db_segment(ip_pdomain_element);
    element(2LL * (s - 1) + 1) = target;
    element(2LL * (s - 1) + 2) = target_family;
    const auto id = db_segment(ip_pdomain_idata);
    const int32_t c12 = id(1) + id(2);
    auto cparm = db_segment(ip_pdomain_cparm);
    if (s > c12 && s - c12 <= cparm.count) cparm(s - c12) = 1;
    // A tied particle keeps its place: no coordinate smoothing (slide
    // value 2), as for the ties of the set-up.
    auto hist = db_segment(ip_pdomain_hist);
    const int64_t at = 13LL * nsph() + (s - nb_count());
    if (s > nb_count() && at <= hist.count) hist(at) = 2.0f;
    return;
  }
}

// Fills smoothed particle s (global slot) at parametric location xi.
void fill_particle(int32_t e, int32_t family, int32_t type, const Transfer& T, int32_t s, const double* xi,
                   const Corner* c, double d, bool hcp) {
  const int32_t ns = nsph(), j = s - nb_count();
  double x[3] = {}, v[3] = {};
  coordinate_at_parametric_location(e, family, xi, x);
  velocity_at_parametric_location(e, family, xi, v);
  auto coord = db_segment(ip_pdomain_coord);
  auto velo = db_segment(ip_pdomain_velo);
  for (int a = 0; a < 3; ++a) {
    coord(4LL * (s - 1) + 1 + a) = static_cast<float>(x[a]);
    velo(4LL * (s - 1) + 1 + a) = static_cast<float>(v[a]);
  }
  db_word(ip_pdomain_active, s) = 1;
  db_word(ip_pdomain_leak, s) = 0;
  // A free particle again: its removal, later, is booked (the empty slot's
  // was, at the first step).
  db_word(ip_pdomain_eint, s) = 0.0f;
  tie_to_face(e, family, s, x, d, hcp);
  const int nc = kCorners[family];
  double N[8] = {}, Q[8] = {}, sum2 = 0.0;
  corner_shape(family, xi, N);
  for (int k = 0; k < nc; ++k) sum2 += N[k] * N[k];
  for (int k = 0; k < nc; ++k) Q[k] = sum2 > 0.0 ? N[k] * N[k] / sum2 : 0.0;
  double p = 0, dev[6] = {}, plastic = 0, temperature = 0, volstrain = 0, damage = 0, extra[10] = {};
  for (int k = 0; k < nc; ++k) {
    p += N[k] * c[k].p;
    for (int a = 0; a < 6; ++a) dev[a] += N[k] * c[k].dev[a];
    plastic += N[k] * c[k].plastic;
    temperature += N[k] * c[k].temperature;
    volstrain += N[k] * c[k].volstrain;
    damage += Q[k] * c[k].damage;
    for (int m = 0; m < T.n; ++m) extra[m] += ((type == 3 || type == 50) && m < 2 ? Q[k] : N[k]) * c[k].extra[m];
  }
  db_word(ip_pdomain_pres, s) = static_cast<float>(p);
  auto stress = db_segment(ip_pdomain_stress);
  for (int a = 0; a < 6; ++a)
    if (int64_t{a} * ns + j <= stress.count) stress(int64_t{a} * ns + j) = static_cast<float>(dev[a]);
  auto hist = db_segment(ip_pdomain_hist);
  auto put = [&](int32_t comp, double value) {
    const int64_t at = int64_t{comp - 1} * ns + j;
    if (at >= 1 && at <= hist.count) hist(at) = static_cast<float>(value);
  };
  const double mises = std::sqrt(1.5 * (dev[0] * dev[0] + dev[1] * dev[1] + dev[2] * dev[2]) +
                                 3.0 * (dev[3] * dev[3] + dev[4] * dev[4] + dev[5] * dev[5]));
  put(kHistPlastic, plastic);
  put(kHistMises, mises);
  put(kHistDamage, damage);
  put(kHistTemperature, temperature);
  put(kHistVolStrain, volstrain);
  put(kHistCap, 1.0e10);
  for (int m = 0; m < T.n; ++m) put(T.to[m], extra[m]);
}

// The element's particles a..b carry its mass and its momentum: their masses
// are shared so that their centre is the centre of the element's node masses
// (the mass and the momentum of any motion of the element that is linear in
// space, a translation with a spin, are then those of its nodes; each
// particle keeps the velocity of the element at its place), and what they
// leave of the momentum (a motion beyond a linear one, a share held at a
// fifth of the mean, round-off) is shared out evenly over the velocities.
void share_element_motion(int32_t e, int32_t family, int32_t a, int32_t b) {
  const int32_t n = b - a + 1;
  const double M = element_mass(e, family);
  if (n < 1 || !(M > 0.0)) return;
  int32_t nodes[64] = {};
  double share[64] = {}, added[64] = {};
  element_nodes(e, family, nodes);
  element_node_mass(e, family, share, added);
  const auto x = db_segment(ip_node_coord);
  const auto v = db_segment(ip_node_velo);
  double W = 0.0, target[3] = {0, 0, 0}, P[3] = {0, 0, 0};
  for (int k = 0; k < db_family_nodes[family]; ++k) {
    const int64_t node = nodes[k];
    if (node < 1 || 3 * node > x.count || 3 * node > v.count) continue;
    W += share[k];
    for (int d = 0; d < 3; ++d) {
      target[d] += share[k] * x(3 * (node - 1) + 1 + d);
      P[d] += share[k] * v(3 * (node - 1) + 1 + d);
    }
  }
  if (!(W > 0.0)) return;
  for (int d = 0; d < 3; ++d) target[d] /= W, P[d] *= M / W;
  auto coord = db_segment(ip_pdomain_coord);
  auto velo = db_segment(ip_pdomain_velo);
  auto at = [&](int32_t p, int d) { return static_cast<double>(coord(4LL * (p - 1) + 1 + d)); };
  double c[3] = {0, 0, 0};
  for (int32_t p = a; p <= b; ++p)
    for (int d = 0; d < 3; ++d) c[d] += at(p, d) / n;
  // Weights 1 + g.(x - c) with the spread C of the particles: C g = target - c.
  double C[9] = {}, g[3] = {0, 0, 0};
  for (int32_t p = a; p <= b; ++p)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) C[3 * i + j] += (at(p, i) - c[i]) * (at(p, j) - c[j]) / n;
  double inv[9], det = 0.0;
  inv_3x3(C, inv, det);
  const double trace = C[0] + C[4] + C[8];
  if (n >= 4 && det > 1e-9 * trace * trace * trace) {
    const double r[3] = {target[0] - c[0], target[1] - c[1], target[2] - c[2]};
    for (int i = 0; i < 3; ++i) g[i] = inv[3 * i] * r[0] + inv[3 * i + 1] * r[1] + inv[3 * i + 2] * r[2];
    // No particle below a fifth of the mean mass.
    double low = 0.0;
    for (int32_t p = a; p <= b; ++p) low = std::min(low, g[0] * (at(p, 0) - c[0]) + g[1] * (at(p, 1) - c[1]) + g[2] * (at(p, 2) - c[2]));
    if (low < -0.8)
      for (double& q : g) q *= -0.8 / low;
  }
  double Pp[3] = {0, 0, 0};
  for (int32_t p = a; p <= b; ++p) {
    const double m = M / n * (1.0 + g[0] * (at(p, 0) - c[0]) + g[1] * (at(p, 1) - c[1]) + g[2] * (at(p, 2) - c[2]));
    db_word(ip_pdomain_mass, p) = static_cast<float>(m);
    velo(4LL * (p - 1) + 4) = static_cast<float>(m);
    for (int d = 0; d < 3; ++d) Pp[d] += m * velo(4LL * (p - 1) + 1 + d);
  }
  for (int32_t p = a; p <= b; ++p)
    for (int d = 0; d < 3; ++d)
      velo(4LL * (p - 1) + 1 + d) = static_cast<float>(velo(4LL * (p - 1) + 1 + d) + (P[d] - Pp[d]) / M);
}

}  // namespace

int32_t reserve_e2s(Fill& f) {
  const int32_t N = f.N;
  if (f.geo_kind != 6) return N;
  const int32_t part = part_u2i(static_cast<int32_t>(std::lround(f.geo[0])), 0);
  const double d = f.cmd->r[7] != 0.0 ? f.cmd->r[7] : std::cbrt(part_volume(part) / std::max(N, 1));
  set_part_word(part, kWordSub, f.ordinal);
  set_part_word(part, kWordSpacing, d);
  set_part_word(part, kWordCount, N);
  set_part_word(part, kWordMode, f.e2s);
  // The sub-domain's record marks its particles as the material of eroded
  // elements (the engine keeps them on when they fail).
  if (f.isph_record >= 1) db_word(ip_pdomain_isph, 100LL * (f.isph_record - 1) + 7) = f.e2s;
  set_part_word(part, kWordCounter, 0.0);
  set_part_word(part, kWordWarned, 0.0);
  const double m = d * d * d * f.rho_sph, h = 2.5 * d;
  f.mass_min = f.mass_max = m;
  f.h_min = f.h_max = h;
  const int32_t ns = block(4);
  auto coord = db_segment(ip_pdomain_coord);
  auto ini = db_segment(ip_pdomain_ini_coord);
  auto velo = db_segment(ip_pdomain_velo);
  auto cmat = db_segment(ip_pdomain_cmat_sph);
  auto hist = db_segment(ip_pdomain_hist);
  for (int32_t s = f.first; s < f.first + N; ++s) {
    const int32_t j = s - block(1) - block(2) - block(3);
    for (int a = 0; a < 3; ++a) {
      coord(4LL * (s - 1) + 1 + a) = 0.0f;
      ini(3LL * (s - 1) + 1 + a) = 0.0f;
      velo(4LL * (s - 1) + 1 + a) = 0.0f;
    }
    coord(4LL * (s - 1) + 4) = static_cast<float>(d);
    db_word(ip_pdomain_rad, s) = static_cast<float>(d);
    db_word(ip_pdomain_mass, s) = static_cast<float>(m);
    velo(4LL * (s - 1) + 4) = static_cast<float>(m);
    db_word(ip_pdomain_leak, s) = 1;
    db_word(ip_pdomain_active, s) = 0;
    cmat(j) = static_cast<float>(f.c1);
    cmat(ns + j) = static_cast<float>(h);
    cmat(2LL * ns + j) = static_cast<float>(f.rho_sph);
    hist(13LL * ns + j) = static_cast<float>(f.slide);
  }
  db_word(ip_pdomain_idata, 33) = 1;
  return N;
}

bool e2s_on() {
  if (iglobal(w::pdomain_count) == 0 || iglobal(w::pdomain_present) != 1) return false;
  const auto id = db_segment(ip_pdomain_idata);
  return id.count >= 33 && id(33) == 1;
}

void map_element_state_to_sph_get_data(int32_t family) {
  if (family < 1 || family > 9) return;
  if (g_fetched[family] == 2) {
    g_handover = 2;
    return;
  }
  if (db_segment(ip_pdomain_idata)(50) != 0) bucket().valid = false;
  if (iglobal(w::gpu_elements) > 0 && iglobal(w::gpu_materials) == 1 && iglobal(family) > 0) {
    static constexpr db_slot<'r'> history[10] = DB_FAMILY_SLOTS('r', history);
    static constexpr db_slot<'r'> stress[10] = DB_FAMILY_SLOTS('r', stress);
    static constexpr db_slot<'r'> strain[10] = DB_FAMILY_SLOTS('r', strain);
    static constexpr db_slot<'r'> rmat[10] = DB_FAMILY_SLOTS('r', rmat);
    int32_t type = family;
    int32_t kind = 9;
    gpu_get_memory_double_(type, kind, db_segment(history[family]).data());
    kind = 6;
    gpu_get_memory_double_(type, kind, db_segment(stress[family]).data());
    kind = 7;
    gpu_get_memory_double_(type, kind, db_segment(strain[family]).data());
    kind = 1;
    gpu_get_memory_double_(type, kind, db_segment(rmat[family]).data());
  }
  g_fetched[family] = 2;
  g_handover = 2;
}

void map_element_state_to_sph(int32_t e, int32_t family) {
  if (family < 1 || family > 9 || !e2s_on()) return;
  const int32_t part = element_pid(e, family);
  const int32_t sub = static_cast<int32_t>(std::lround(part_word(part, kWordSub)));
  if (sub == 0) return;
  const double d = part_word(part, kWordSpacing);
  const bool hcp = std::lround(part_word(part, kWordMode)) != 1;
  const auto& cell = unit_cell();
  double origin[3] = {0, 0, 0}, fa = 2.0, fb = 1.7320508075688772, fc = 1.633, packing = 0.8899999856948853;
  int npts = 8;
  if (!hcp) {
    for (int a = 0; a < 3; ++a) origin[a] = part_word(part, kWordOrigin + a);
    fa = fb = fc = 1.0, packing = 0.1, npts = 1000;
  }
  const auto isub = db_segment(ip_pdomain_isub);
  const int64_t ib = 100LL * (sub - 1);
  const int32_t F = isub(ib + 5), L = isub(ib + 6), sub_mat = isub(ib + 8);
  const bool relax = db_segment(ip_pdomain_idata)(50) != 0;
  if (relax && !bucket().valid) build_bucket(nb_count() + 1, nb_count() + nsph());
  const int32_t etype = element_mat_type(e, family);
  const int32_t type = sub_mat >= 1 && mat_type(sub_mat) == etype ? etype : 0;
  const Transfer T = transfer_of(type);
  const int32_t start = std::max(static_cast<int32_t>(std::lround(part_word(part, kWordCounter))), F - 1);
  if (start >= L) {
    if (part_word(part, kWordWarned) == 0.0) {
      set_part_word(part, kWordWarned, 1.0);
      std::string line = " Warning: Too few SPH nodes allocated for E2S conversion of part ";
      std::string id = std::to_string(part_i2u(part));
      id.resize(std::max<size_t>(id.size(), 8), ' ');
      line += id;
      ::screen_and_report("");
      ::screen_and_report(line);
      ::screen_and_report("");
    }
    book_handover(element_nodal_kinetic_energy(e, family) + elastic_energy(e, family));
    return;
  }
  Corner corner[8];
  gather(e, family, etype, T, corner);
  const double V = element_volume(e, family), V0 = element_inivol(e, family);
  const double J = V0 > 0.0 ? V / V0 : 1.0;
  const double s = J <= 1.1 ? 1.0 : std::max(1.0, std::cbrt(J - 0.1));
  const double l = s * d / packing;
  double lo[3], hi[3];
  element_box(e, family, lo, hi);
  const double pad = static_cast<double>(0.1f) * d, sym = static_cast<double>(0.2f) * d;
  for (int a = 0; a < 3; ++a) lo[a] -= pad, hi[a] += pad;
  const double step[3] = {l * fa, l * fb, l * fc};
  int64_t i0[3], i1[3];
  for (int a = 0; a < 3; ++a) {
    i0[a] = static_cast<int64_t>(std::floor((lo[a] - origin[a]) / step[a]));
    i1[a] = static_cast<int64_t>(std::floor((hi[a] - origin[a]) / step[a]));
  }
  int32_t counter = start;
  const int32_t ties = iglobal(w::particle_face_ties);
  double xi[4] = {0, 0, 0, 0};
  const double nodir[3] = {0, 0, 0};
  std::vector<std::array<double, 4>> placed_xi;
  auto coord = db_segment(ip_pdomain_coord);
  for (int64_t i = i0[0]; i <= i1[0]; ++i)
    for (int64_t jj = i0[1]; jj <= i1[1]; ++jj)
      for (int64_t k = i0[2]; k <= i1[2]; ++k) {
        bool skip_cell = false;
        for (int q = 0; q < npts && !skip_cell; ++q) {
          const double u[3] = {hcp ? kHcp[q][0] : cell[static_cast<size_t>(q)][0],
                               hcp ? kHcp[q][1] : cell[static_cast<size_t>(q)][1],
                               hcp ? kHcp[q][2] : cell[static_cast<size_t>(q)][2]};
          const double x[3] = {origin[0] + (static_cast<double>(i) * fa + u[0]) * l,
                               origin[1] + (static_cast<double>(jj) * fb + u[1]) * l,
                               origin[2] + (static_cast<double>(k) * fc + u[2]) * l};
          bool ok = true;
          for (int a = 0; a < 3; ++a) ok = ok && x[a] >= lo[a] && x[a] <= hi[a];
          if (!ok) continue;
          for (int a = 0; a < 3; ++a)
            if (symmetry(a) && std::fabs(x[a]) < sym) ok = false;
          if (!ok) continue;
          element_inside_parloc(e, family, x, xi, 0.0, nodir, 1);
          if (!inside(family, xi)) continue;
          ++counter;
          if (counter > L) {
            skip_cell = true;
            continue;
          }
          if (relax) {
            for (int a = 0; a < 3; ++a) coord(4LL * (counter - 1) + 1 + a) = static_cast<float>(x[a]);
          } else {
            fill_particle(e, family, type, T, counter, xi, corner, d, hcp);
          }
        }
        (void)skip_cell;
      }
  const int32_t last = std::min(counter, L);
  if (relax && last > start) {
    relax_positions(e, family, start + 1, last, d);
    for (int32_t p = start + 1; p <= last; ++p) {
      const double x[3] = {coord(4LL * (p - 1) + 1), coord(4LL * (p - 1) + 2), coord(4LL * (p - 1) + 3)};
      element_inside_parloc(e, family, x, xi, 0.0, nodir, 1);
      fill_particle(e, family, type, T, p, xi, corner, d, hcp);
    }
  }
  const int32_t made = last - start;
  // The element's particles carry its mass, whichever the packing: the
  // lattice holds about, not exactly, the element's volume over d^3 points
  // (fewer in a squeezed element), and the particles of an eroding part
  // would otherwise take less (or more) mass than the part loses.
  if (made >= 1) {
    share_element_motion(e, family, start + 1, last);
    // The ties made for these particles hold their masses.
    float* R = db_segment(ip_pdomain_rmerge).ptr;
    const int32_t* I = db_segment(ip_pdomain_imerge).ptr;
    for (int32_t k = ties; k < iglobal(w::particle_face_ties) && R && I; ++k)
      if (I[10LL * k] >= start + 1 && I[10LL * k] <= last) R[10LL * k + 4] = db_word(ip_pdomain_mass, I[10LL * k]);
  }
  if (made >= 1) {
    g_handover = 2;
    iglobal(w::particles_added_on_host) = 1;
    // The particle energies of this step were summed before the erosion and
    // the element's energy leaves the books now: the new particles join the
    // sums with their motion and the elastic energy the element hands them
    // (the next particle step sums afresh), so that an energy row between
    // the two does not lose the element.
    const auto velo = db_segment(ip_pdomain_velo);
    double k = 0.0;
    for (int32_t p = start + 1; p <= last; ++p) {
      const int64_t b = 4LL * (p - 1);
      k += 0.5 * velo(b + 4) *
           (static_cast<double>(velo(b + 1)) * velo(b + 1) + static_cast<double>(velo(b + 2)) * velo(b + 2) +
            static_cast<double>(velo(b + 3)) * velo(b + 3));
    }
    rglobal(w::particle_kinetic_energy) += k;
    rglobal(w::particle_internal_energy) += elastic_energy(e, family);
    book_handover(element_nodal_kinetic_energy(e, family) - k);
  } else {
    book_handover(element_nodal_kinetic_energy(e, family) + elastic_energy(e, family));
  }
  // Sensors in the element follow the new particle nearest to them (the
  // lower slot on ties). With no particle made they stay where they were.
  if (made >= 1 && iglobal(w::sensor_count) > 0) {
    std::vector<int32_t> sensors, chosen;
    std::vector<double> at;
    korvane::list_of_sensors_inside_element(e, family, sensors, at);
    for (size_t i = 0; i < sensors.size(); ++i) {
      double best = 1.0e20;
      int32_t pick = 0;
      for (int32_t p = start + 1; p <= last; ++p) {
        double d2 = 0.0;
        for (int a = 0; a < 3; ++a) {
          const double d = at[3 * i + a] - coord(4LL * (p - 1) + 1 + a);
          d2 += d * d;
        }
        if (d2 < best) best = d2, pick = p;
      }
      chosen.push_back(pick);
    }
    korvane::set_sensor_sph_id(sensors, chosen);
  }
  set_part_word(part, kWordCounter, counter);
}

void map_element_state_to_sph_cleanup(int32_t a, int32_t b) {
  const int64_t M = int64_t{b} - a + 1;
  if (M < 1) return;
  auto coord = db_segment(ip_pdomain_coord);
  auto leak = db_segment(ip_pdomain_leak);
  auto velo = db_segment(ip_pdomain_velo);
  auto mass = db_segment(ip_pdomain_mass);
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  float c = 0.0f;
  bool any = false;
  for (int32_t s = a; s <= b; ++s) {
    if (leak(s) == 1) continue;
    any = true;
    for (int q = 0; q < 3; ++q) lo[q] = std::min(lo[q], coord(4LL * (s - 1) + 1 + q)), hi[q] = std::max(hi[q], coord(4LL * (s - 1) + 1 + q));
    c = std::max(c, coord(4LL * (s - 1) + 4));
  }
  if (!any) return;
  int64_t n[3];
  for (int q = 0; q < 3; ++q) n[q] = c > 0.0f ? std::max<int64_t>(1, static_cast<int64_t>((hi[q] - lo[q]) / c)) : 1;
  while (n[0] * n[1] * n[2] > M) {
    const float g = std::cbrt(static_cast<float>(M) / static_cast<float>(n[0] * n[1] * n[2])) * 0.999f;
    for (int q = 0; q < 3; ++q) n[q] = std::max<int64_t>(1, static_cast<int64_t>(std::floor(static_cast<float>(n[q]) * g)));
  }
  float size[3];
  for (int q = 0; q < 3; ++q) size[q] = std::max((hi[q] - lo[q]) / static_cast<float>(n[q]), 1.0e-30f);
  auto axis = [&](int q, float v) {
    return std::clamp<int64_t>(static_cast<int64_t>(std::floor((v - lo[q]) / size[q])), 0, n[q] - 1);
  };
  const int64_t cells = n[0] * n[1] * n[2];
  std::vector<int32_t> ptr(static_cast<size_t>(cells) + 1, 0), list;
  std::vector<int64_t> cell(static_cast<size_t>(M), -1);
  for (int32_t s = a; s <= b; ++s) {
    if (leak(s) == 1) continue;
    const int64_t k = axis(0, coord(4LL * (s - 1) + 1)) + n[0] * (axis(1, coord(4LL * (s - 1) + 2)) + n[1] * axis(2, coord(4LL * (s - 1) + 3)));
    cell[static_cast<size_t>(s - a)] = k;
    ++ptr[static_cast<size_t>(k) + 1];
  }
  for (int64_t k = 0; k < cells; ++k) ptr[static_cast<size_t>(k) + 1] += ptr[static_cast<size_t>(k)];
  list.assign(static_cast<size_t>(ptr.back()), 0);
  std::vector<int32_t> fill(ptr.begin(), ptr.end() - 1);
  for (int32_t s = a; s <= b; ++s)
    if (cell[static_cast<size_t>(s - a)] >= 0) list[static_cast<size_t>(fill[static_cast<size_t>(cell[static_cast<size_t>(s - a)])]++)] = s;
  const float tol = 0.1f * c;
  for (int32_t s = a; s <= b; ++s) {
    if (leak(s) == 1) continue;
    const float x[3] = {coord(4LL * (s - 1) + 1), coord(4LL * (s - 1) + 2), coord(4LL * (s - 1) + 3)};
    int64_t k0[3], k1[3];
    for (int q = 0; q < 3; ++q) k0[q] = axis(q, x[q] - c), k1[q] = axis(q, x[q] + c);
    bool dup = false;
    int32_t keep = 0;
    for (int64_t iz = k0[2]; iz <= k1[2] && !dup; ++iz)
      for (int64_t iy = k0[1]; iy <= k1[1] && !dup; ++iy)
        for (int64_t ix = k0[0]; ix <= k1[0] && !dup; ++ix) {
          const int64_t k = ix + n[0] * (iy + n[1] * iz);
          for (int32_t m = ptr[static_cast<size_t>(k)]; m < ptr[static_cast<size_t>(k) + 1]; ++m) {
            const int32_t t = list[static_cast<size_t>(m)];
            if (t == s || leak(t) == 1) continue;
            const float dist = std::fabs(x[0] - coord(4LL * (t - 1) + 1)) + std::fabs(x[1] - coord(4LL * (t - 1) + 2)) +
                               std::fabs(x[2] - coord(4LL * (t - 1) + 3));
            if (dist < tol) {
              dup = true;
              keep = t;
              break;
            }
          }
        }
    if (dup) {
      // The retired particle's mass and momentum go to the one it sits on;
      // the motion the two no longer have apart is handed over. Its slot
      // keeps no mass, so that nothing of it is booked as removed.
      leak(s) = 1;
      float* vs = velo.data() + 4 * (int64_t{s} - 1);
      float* vk = velo.data() + 4 * (int64_t{keep} - 1);
      const double ms = mass(s), mk = mass(keep), m = ms + mk;
      if (m > 0.0) {
        double k0 = 0.0, k1 = 0.0;
        for (int q = 0; q < 3; ++q) {
          k0 += 0.5 * (ms * vs[q] * vs[q] + mk * vk[q] * vk[q]);
          vk[q] = static_cast<float>((mk * vk[q] + ms * vs[q]) / m);
          k1 += 0.5 * m * vk[q] * vk[q];
        }
        mass(keep) = static_cast<float>(m);
        vk[3] = static_cast<float>(m);
        mass(s) = 0.0f;
        vs[3] = 0.0f;
        book_handover(k0 - k1);
      }
    }
  }
}

void map_element_state_to_sph_set_data() {
  if (g_handover != 2) return;
  const int32_t nb = nb_count(), ns = nsph();
  map_element_state_to_sph_cleanup(nb + 1, nb + ns);
  bucket().valid = false;
  if (iglobal(w::gpu_particles) >= 1 && ns > 0) {
    auto hist = db_segment(ip_pdomain_hist);
    // Block 13 (the slide value) too: particles tied to faces in this step
    // are kept out of the coordinate smoothing.
    static constexpr int32_t blocks[] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 13, 15, 16, 17, 18, 19, 20};
    for (int32_t b : blocks) {
      if (int64_t{b + 1} * ns > hist.count) continue;
      int32_t kind = 9, blk = b;
      gpu_set_particles_memory_(kind, blk, hist.data() + int64_t{b} * ns);
    }
    int32_t kind = 18, blk = 0;
    gpu_set_particles_memory_(kind, blk, db_segment(ip_pdomain_pres).data() + nb);
    if (db_segment(ip_pdomain_idata)(30) == 1) {
      kind = 6;
      gpu_set_particles_memory_(kind, blk, db_segment(ip_pdomain_stress).data());
    }
  }
  g_handover = 1;
  for (int32_t& f : g_fetched) f = 1;
}

}  // namespace pdomain
