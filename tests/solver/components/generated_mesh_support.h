#pragma once
// The generated mesh as the keyword store holds it after the component
// generators (nodes of keyword 1, hexahedra of keyword 3, prisms of keyword
// 34), with the measures the generator tests check: element volumes by
// exact quadrature, corner Jacobians, the exterior faces and whether they
// close.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "solver/store/database.h"

namespace generated_mesh {

using Vec = std::array<double, 3>;

struct Mesh {
  std::map<int32_t, Vec> nodes;
  std::vector<std::array<int32_t, 8>> hexa;   // node ids
  std::vector<std::array<int32_t, 6>> prisms; // node ids, triangle then triangle
  std::vector<int32_t> hexa_ids, prism_ids, hexa_parts, prism_parts;
};

inline Mesh read_mesh() {
  Mesh m;
  const int32_t nn = ip_pointer_count(1);
  const auto ni = db_segment(ip_ikey, 1);
  const auto nr = db_segment(ip_rkey, 1);
  for (int32_t r = 1; r <= nn; ++r)
    m.nodes[ni(r)] = {nr(5 * (r - 1) + 1), nr(5 * (r - 1) + 2), nr(5 * (r - 1) + 3)};
  const auto h = db_segment(ip_ikey, 3);
  for (int32_t r = 1; r <= ip_pointer_count(3); ++r) {
    std::array<int32_t, 8> e{};
    for (int a = 0; a < 8; ++a) e[static_cast<size_t>(a)] = h(10 * (r - 1) + 3 + a);
    m.hexa.push_back(e);
    m.hexa_ids.push_back(h(10 * (r - 1) + 1));
    m.hexa_parts.push_back(h(10 * (r - 1) + 2));
  }
  const auto p = db_segment(ip_ikey, 34);
  for (int32_t r = 1; r <= ip_pointer_count(34); ++r) {
    std::array<int32_t, 6> e{};
    for (int a = 0; a < 6; ++a) e[static_cast<size_t>(a)] = p(10 * (r - 1) + 3 + a);
    m.prisms.push_back(e);
    m.prism_ids.push_back(p(10 * (r - 1) + 1));
    m.prism_parts.push_back(p(10 * (r - 1) + 2));
  }
  return m;
}

inline double det3(const Vec& a, const Vec& b, const Vec& c) {
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}
inline Vec minus(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// Volume of a trilinear hexahedron (2 x 2 x 2 Gauss points: exact).
inline double hexa_volume(const Mesh& m, const std::array<int32_t, 8>& e) {
  static const double s[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                 {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  const double g = 1.0 / std::sqrt(3.0);
  double v = 0.0;
  for (int q = 0; q < 8; ++q) {
    const double xi[3] = {s[q][0] * g, s[q][1] * g, s[q][2] * g};
    Vec d[3] = {};
    for (int a = 0; a < 8; ++a) {
      const Vec& x = m.nodes.at(e[static_cast<size_t>(a)]);
      double n[3];
      for (int k = 0; k < 3; ++k) n[k] = 1.0 + s[a][k] * xi[k];
      const double dn[3] = {s[a][0] * n[1] * n[2] / 8, s[a][1] * n[0] * n[2] / 8, s[a][2] * n[0] * n[1] / 8};
      for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) d[k][c] += dn[k] * x[c];
    }
    v += det3(d[0], d[1], d[2]);
  }
  return v;
}

// Volume of a linear prism (three triangle points times two axial points: exact).
inline double prism_volume(const Mesh& m, const std::array<int32_t, 6>& e) {
  Vec x[6];
  for (int a = 0; a < 6; ++a) x[a] = m.nodes.at(e[static_cast<size_t>(a)]);
  const double tri[3][2] = {{1.0 / 6, 1.0 / 6}, {2.0 / 3, 1.0 / 6}, {1.0 / 6, 2.0 / 3}};
  const double g = 1.0 / std::sqrt(3.0);
  double v = 0.0;
  for (const auto& t : tri)
    for (double z : {-g, g}) {
      const double L[3] = {1.0 - t[0] - t[1], t[0], t[1]};
      const double lo = 0.5 * (1.0 - z), hi = 0.5 * (1.0 + z);
      Vec d1{}, d2{}, dz{};
      for (int c = 0; c < 3; ++c) {
        // d/dL1 and d/dL2 with L0 = 1 - L1 - L2.
        d1[c] = (x[1][c] - x[0][c]) * lo + (x[4][c] - x[3][c]) * hi;
        d2[c] = (x[2][c] - x[0][c]) * lo + (x[5][c] - x[3][c]) * hi;
        for (int a = 0; a < 3; ++a) dz[c] += 0.5 * L[a] * (x[a + 3][c] - x[a][c]);
      }
      v += det3(d1, d2, dz) * (1.0 / 6.0);
    }
  return v;
}

// Smallest corner triple product of a hexahedron (edges along its own
// directions); positive for an element that is neither inverted nor collapsed.
inline double hexa_min_corner(const Mesh& m, const std::array<int32_t, 8>& e) {
  static const int nb[8][3] = {{1, 3, 4}, {0, 2, 5}, {3, 1, 6}, {2, 0, 7}, {5, 7, 0}, {4, 6, 1}, {7, 5, 2}, {6, 4, 3}};
  static const double sg[8][3] = {{1, 1, 1},  {-1, 1, 1},  {-1, -1, 1},  {1, -1, 1},
                                  {1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}};
  double worst = 1e300;
  for (int a = 0; a < 8; ++a) {
    Vec d[3];
    const Vec& x = m.nodes.at(e[static_cast<size_t>(a)]);
    for (int k = 0; k < 3; ++k) {
      d[k] = minus(m.nodes.at(e[static_cast<size_t>(nb[a][k])]), x);
      for (double& c : d[k]) c *= sg[a][k];
    }
    worst = std::min(worst, det3(d[0], d[1], d[2]));
  }
  return worst;
}

inline double prism_min_corner(const Mesh& m, const std::array<int32_t, 6>& e) {
  // Per corner: the two triangle edges (in the triangle's order) and the
  // edge to the other triangle, pointing from the first triangle to the second.
  static const int tri[6][3] = {{1, 2, 3}, {2, 0, 4}, {0, 1, 5}, {4, 5, 0}, {5, 3, 1}, {3, 4, 2}};
  double worst = 1e300;
  for (int a = 0; a < 6; ++a) {
    const Vec& x = m.nodes.at(e[static_cast<size_t>(a)]);
    const Vec u = minus(m.nodes.at(e[static_cast<size_t>(tri[a][0])]), x);
    const Vec v = minus(m.nodes.at(e[static_cast<size_t>(tri[a][1])]), x);
    Vec w = minus(m.nodes.at(e[static_cast<size_t>(tri[a][2])]), x);
    if (a >= 3) w = {-w[0], -w[1], -w[2]};
    worst = std::min(worst, det3(u, v, w));
  }
  return worst;
}

struct Surface {
  int64_t faces = 0;        // exterior faces
  int64_t open_edges = 0;   // exterior edges not met by exactly two exterior faces
  int64_t euler = 0;        // V - E + F of the exterior surface
  int64_t repeated = 0;     // faces met by more than two elements
};

// Exterior faces: met by one element only. The surface is closed when every
// edge of an exterior face is met by exactly two exterior faces.
inline Surface exterior(const Mesh& m) {
  std::map<std::vector<int32_t>, std::pair<int, std::vector<int32_t>>> faces;
  auto add = [&](std::vector<int32_t> f) {
    std::vector<int32_t> key = f;
    std::sort(key.begin(), key.end());
    auto& slot = faces[key];
    slot.first += 1;
    slot.second = f;
  };
  static const int hf[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  for (const auto& e : m.hexa)
    for (const auto& f : hf) add({e[static_cast<size_t>(f[0])], e[static_cast<size_t>(f[1])], e[static_cast<size_t>(f[2])], e[static_cast<size_t>(f[3])]});
  for (const auto& e : m.prisms) {
    add({e[0], e[2], e[1]});
    add({e[3], e[4], e[5]});
    add({e[0], e[1], e[4], e[3]});
    add({e[1], e[2], e[5], e[4]});
    add({e[2], e[0], e[3], e[5]});
  }
  Surface s;
  std::map<std::pair<int32_t, int32_t>, int> edges;
  std::set<int32_t> vertices;
  for (const auto& [key, slot] : faces) {
    if (slot.first > 2) ++s.repeated;
    if (slot.first != 1) continue;
    ++s.faces;
    const auto& f = slot.second;
    for (size_t a = 0; a < f.size(); ++a) {
      const int32_t p = f[a], q = f[(a + 1) % f.size()];
      ++edges[{std::min(p, q), std::max(p, q)}];
      vertices.insert(p);
    }
  }
  for (const auto& [edge, count] : edges)
    if (count != 2) ++s.open_edges;
  s.euler = static_cast<int64_t>(vertices.size()) - static_cast<int64_t>(edges.size()) + s.faces;
  return s;
}

struct Measures {
  double volume = 0.0;
  double min_corner = 1e300;  // smallest corner triple product, relative to the element's volume
  int64_t repeated_nodes = 0; // elements naming a node twice
};

inline Measures measure(const Mesh& m) {
  Measures r;
  for (const auto& e : m.hexa) {
    const double v = hexa_volume(m, e);
    r.volume += v;
    r.min_corner = std::min(r.min_corner, hexa_min_corner(m, e) / std::fabs(v));
    std::set<int32_t> ids(e.begin(), e.end());
    if (ids.size() != 8) ++r.repeated_nodes;
  }
  for (const auto& e : m.prisms) {
    const double v = prism_volume(m, e);
    r.volume += v;
    r.min_corner = std::min(r.min_corner, prism_min_corner(m, e) / std::fabs(v));
    std::set<int32_t> ids(e.begin(), e.end());
    if (ids.size() != 6) ++r.repeated_nodes;
  }
  return r;
}

}  // namespace generated_mesh
