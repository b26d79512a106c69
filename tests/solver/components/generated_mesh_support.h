#pragma once
// A solid mesh as the generator tests check it: read from the keyword store
// after the component generators (nodes of keyword 1, hexahedra of keyword
// 3, prisms of keyword 34), or from the result database a run wrote (the
// elements as the element families hold them, higher orders by their
// corners). Measures: element volumes by exact quadrature, corner
// Jacobians, the exterior faces and whether they close into an oriented
// surface.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include <filesystem>
#include <string>

#include "solver/store/database.h"
#include "tests/zel_output/zel_reader.h"

namespace generated_mesh {

using Vec = std::array<double, 3>;

struct Mesh {
  std::map<int32_t, Vec> nodes;
  std::vector<std::array<int32_t, 8>> hexa;   // node ids
  // Node ids in the prism element's order: 1-2-3-4 a side quadrilateral,
  // 5 above the edge 1-2 and 6 above the edge 4-3, so that 1-2-5 is one
  // end triangle and 4-3-6 the other.
  std::vector<std::array<int32_t, 6>> prisms;
  std::vector<int32_t> hexa_ids, prism_ids, hexa_parts, prism_parts;
  std::map<int32_t, int64_t> element_types;  // result database element type -> count (run meshes)
};

// The elements of one part (all parts for part 0) with the nodes they use.
inline Mesh part_of(const Mesh& m, int32_t part) {
  Mesh p;
  auto take = [&](int32_t id) { p.nodes[id] = m.nodes.at(id); };
  for (size_t e = 0; e < m.hexa.size(); ++e)
    if (part == 0 || m.hexa_parts[e] == part) {
      p.hexa.push_back(m.hexa[e]);
      p.hexa_ids.push_back(m.hexa_ids[e]);
      p.hexa_parts.push_back(m.hexa_parts[e]);
      for (int32_t id : m.hexa[e]) take(id);
    }
  for (size_t e = 0; e < m.prisms.size(); ++e)
    if (part == 0 || m.prism_parts[e] == part) {
      p.prisms.push_back(m.prisms[e]);
      p.prism_ids.push_back(m.prism_ids[e]);
      p.prism_parts.push_back(m.prism_parts[e]);
      for (int32_t id : m.prisms[e]) take(id);
    }
  return p;
}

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

// The mesh of a run from its result database in the output folder: node
// ids of the init file, the coordinates of the first state file, and per
// element family its element ids, part ids and structure. Hexahedra of every
// order give their first eight nodes (the corners, in the linear order),
// prisms their first six. Other element types are only counted.
inline Mesh read_run(const std::filesystem::path& out, std::string& error) {
  Mesh m;
  const auto init = zel_reader::read((out / "korvane.zel").string(), true);
  const auto state = zel_reader::read((out / "korvane_0000.zel").string(), false);
  error = init.error.empty() ? state.error : init.error;
  if (!error.empty()) return m;
  const zel_reader::Chunk* ids = zel_reader::find(init.chunks, 1004);
  const zel_reader::Chunk* xyz = zel_reader::find(state.chunks, 1007, "Coordinate");
  if (ids == nullptr || xyz == nullptr) {
    error = "no node ids or coordinates";
    return m;
  }
  const std::vector<double> x = zel_reader::node_vector(*xyz).xyz;
  if (x.size() != 3 * ids->words()) {
    error = "coordinates of " + std::to_string(x.size() / 3) + " nodes for " + std::to_string(ids->words()) + " ids";
    return m;
  }
  for (size_t n = 0; n < ids->words(); ++n) m.nodes[ids->i32(n)] = {x[3 * n], x[3 * n + 1], x[3 * n + 2]};
  // Chunks 1005 (ids), 1006 (parts) and 1009 (structure) of one element type
  // follow each other; the type is the first word after the frame.
  std::map<int32_t, std::vector<int32_t>> element_ids, parts;
  for (const auto& c : init.chunks) {
    if (c.tag != 1005 && c.tag != 1006 && c.tag != 1009) continue;
    const int32_t type = c.i32(0);
    if (c.tag == 1005 || c.tag == 1006) {
      auto& to = c.tag == 1005 ? element_ids[type] : parts[type];
      for (size_t w = 1; w < c.words(); ++w) to.push_back(c.i32(w));
      continue;
    }
    const size_t count = element_ids[type].size();
    m.element_types[type] += static_cast<int64_t>(count);
    const bool hexa = type == 2 || type == 5 || type == 7, prism = type == 3 || type == 8 || type == 9;
    if (count == 0 || (!hexa && !prism)) continue;
    const size_t per = (c.words() - 11) / count;  // after the type word and the 40-byte name
    if (per * count != c.words() - 11 || parts[type].size() != count) {
      error = "structure of element type " + std::to_string(type) + " does not match its ids";
      return m;
    }
    for (size_t e = 0; e < count; ++e) {
      const size_t at = 11 + e * per;
      if (hexa) {
        std::array<int32_t, 8> n{};
        for (size_t a = 0; a < 8; ++a) n[a] = c.i32(at + a);
        m.hexa.push_back(n);
        m.hexa_ids.push_back(element_ids[type][e]);
        m.hexa_parts.push_back(parts[type][e]);
      } else {
        std::array<int32_t, 6> n{};
        for (size_t a = 0; a < 6; ++a) n[a] = c.i32(at + a);
        m.prisms.push_back(n);
        m.prism_ids.push_back(element_ids[type][e]);
        m.prism_parts.push_back(parts[type][e]);
      }
    }
  }
  for (const auto& e : m.hexa)
    for (int32_t id : e)
      if (!m.nodes.count(id)) error = "an element names node " + std::to_string(id) + ", which has no coordinates";
  for (const auto& e : m.prisms)
    for (int32_t id : e)
      if (!m.nodes.count(id)) error = "an element names node " + std::to_string(id) + ", which has no coordinates";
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

// The prism's corners in the order of two end triangles, (x1 - x0) x (x2 - x0)
// pointing from the first triangle to the second, node 3 + a above node a.
inline std::array<int32_t, 6> prism_ends(const std::array<int32_t, 6>& e) { return {e[0], e[4], e[1], e[3], e[5], e[2]}; }

// Volume of a linear prism (three triangle points times two axial points: exact).
inline double prism_volume(const Mesh& m, const std::array<int32_t, 6>& element) {
  const std::array<int32_t, 6> e = prism_ends(element);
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
inline double hexa_min_corner(const Mesh& m, const std::array<int32_t, 8>& e, int* bad = nullptr) {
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
    const double j = det3(d[0], d[1], d[2]);
    worst = std::min(worst, j);
    if (bad != nullptr && !(j > 0.0)) ++*bad;
  }
  return worst;
}

inline double prism_min_corner(const Mesh& m, const std::array<int32_t, 6>& element, int* bad = nullptr) {
  // Per corner: the two triangle edges (in the triangle's order) and the
  // edge to the other triangle, pointing from the first triangle to the second.
  static const int tri[6][3] = {{1, 2, 3}, {2, 0, 4}, {0, 1, 5}, {4, 5, 0}, {5, 3, 1}, {3, 4, 2}};
  const std::array<int32_t, 6> e = prism_ends(element);
  double worst = 1e300;
  for (int a = 0; a < 6; ++a) {
    const Vec& x = m.nodes.at(e[static_cast<size_t>(a)]);
    const Vec u = minus(m.nodes.at(e[static_cast<size_t>(tri[a][0])]), x);
    const Vec v = minus(m.nodes.at(e[static_cast<size_t>(tri[a][1])]), x);
    Vec w = minus(m.nodes.at(e[static_cast<size_t>(tri[a][2])]), x);
    if (a >= 3) w = {-w[0], -w[1], -w[2]};
    const double j = det3(u, v, w);
    worst = std::min(worst, j);
    if (bad != nullptr && !(j > 0.0)) ++*bad;
  }
  return worst;
}

struct Surface {
  int64_t faces = 0;        // exterior faces
  int64_t open_edges = 0;   // exterior edges not met by exactly two exterior faces running opposite ways
  int64_t euler = 0;        // V - E + F of the exterior surface
  int64_t repeated = 0;     // faces met by more than two elements
  int64_t turned = 0;       // inner faces whose two elements see them the same way round
};

// Exterior faces: met by one element only, each face as its element sees it
// (outward normal by the right hand). The surface is closed and oriented
// when every edge of an exterior face is met by exactly two exterior faces
// that run along it in opposite directions.
inline Surface exterior(const Mesh& m) {
  // A face: its ids in its element's order (a triangle ends in -1).
  using Face = std::array<int32_t, 4>;
  struct Slot {
    int count = 0;
    Face face{};           // as the last element sees it
    bool turned = false;   // seen the same way round twice
  };
  auto size_of = [](const Face& f) { return f[3] < 0 ? size_t{3} : size_t{4}; };
  std::map<Face, Slot> faces;
  auto add = [&](Face f) {
    Face key = f;
    std::sort(key.begin(), key.begin() + static_cast<long>(size_of(f)));
    auto& slot = faces[key];
    if (slot.count == 1) {
      const size_t n = size_of(f);
      const size_t a = static_cast<size_t>(std::find(slot.face.begin(), slot.face.begin() + static_cast<long>(n), f[0]) - slot.face.begin());
      // Opposite ways round: the neighbour that follows f[0] in f precedes it in the other.
      slot.turned = slot.face[(a + 1) % n] == f[1];
    }
    slot.count += 1;
    slot.face = f;
  };
  static const int hf[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  for (const auto& e : m.hexa)
    for (const auto& f : hf) add({e[static_cast<size_t>(f[0])], e[static_cast<size_t>(f[1])], e[static_cast<size_t>(f[2])], e[static_cast<size_t>(f[3])]});
  for (const auto& e : m.prisms) {
    add({e[0], e[3], e[2], e[1]});
    add({e[1], e[2], e[5], e[4]});
    add({e[4], e[5], e[3], e[0]});
    add({e[0], e[1], e[4], -1});
    add({e[2], e[3], e[5], -1});
  }
  Surface s;
  std::map<std::pair<int32_t, int32_t>, std::pair<int, int>> edges;  // uses from the lower id, from the higher
  std::set<int32_t> vertices;
  for (const auto& [key, slot] : faces) {
    if (slot.count > 2) ++s.repeated;
    if (slot.count == 2 && slot.turned) ++s.turned;
    if (slot.count != 1) continue;
    ++s.faces;
    const Face& f = slot.face;
    const size_t n = size_of(f);
    for (size_t a = 0; a < n; ++a) {
      const int32_t p = f[a], q = f[(a + 1) % n];
      auto& use = edges[{std::min(p, q), std::max(p, q)}];
      (p < q ? use.first : use.second) += 1;
      vertices.insert(p);
    }
  }
  for (const auto& [edge, use] : edges)
    if (use.first != 1 || use.second != 1) ++s.open_edges;
  s.euler = static_cast<int64_t>(vertices.size()) - static_cast<int64_t>(edges.size()) + s.faces;
  return s;
}

struct Measures {
  double volume = 0.0;
  double min_corner = 1e300;  // smallest corner triple product, relative to the element's volume
  int64_t bad_corners = 0;    // corners whose triple product is not positive
  int64_t repeated_nodes = 0; // elements naming a node twice
};

inline Measures measure(const Mesh& m) {
  Measures r;
  for (const auto& e : m.hexa) {
    const double v = hexa_volume(m, e);
    int bad = 0;
    r.volume += v;
    r.min_corner = std::min(r.min_corner, hexa_min_corner(m, e, &bad) / std::fabs(v));
    r.bad_corners += bad;
    std::set<int32_t> ids(e.begin(), e.end());
    if (ids.size() != 8) ++r.repeated_nodes;
  }
  for (const auto& e : m.prisms) {
    const double v = prism_volume(m, e);
    int bad = 0;
    r.volume += v;
    r.min_corner = std::min(r.min_corner, prism_min_corner(m, e, &bad) / std::fabs(v));
    r.bad_corners += bad;
    std::set<int32_t> ids(e.begin(), e.end());
    if (ids.size() != 6) ++r.repeated_nodes;
  }
  return r;
}

}  // namespace generated_mesh
