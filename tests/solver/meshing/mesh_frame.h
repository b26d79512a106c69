#pragma once
// The mesh a run wrote into its result database (node ids, coordinates of a
// frame, element structure by family), and measures of it computed here
// independently of the solver: element volumes from the corner coordinates.
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/zel_output/zel_reader.h"

namespace mesh_frame {

using Point = std::array<double, 3>;

struct Mesh {
  std::map<int, Point> node;                     // by user id
  std::vector<std::vector<int>> hex, prism, tet;  // corner user ids
  std::vector<int> hex_ids, prism_ids, tet_ids, hex_parts, prism_parts, tet_parts;
  std::string error;
  const Point& x(int id) const { return node.at(id); }
};

inline std::string frame_path(const std::string& folder, int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "korvane_%04d.zel", frame);
  return folder + "/" + name;
}

// Element structure (chunk 1009) of element type (2 hexahedra, 3 prisms, 1
// tetrahedra), ids (1005) and parts (1006); the coordinates of the frame.
inline Mesh read(const std::string& folder, int frame = 0) {
  Mesh m;
  const auto init = zel_reader::read(folder + "/korvane.zel", true);
  if (!init.error.empty()) {
    m.error = init.error;
    return m;
  }
  const auto state = zel_reader::read(frame_path(folder, frame), false);
  if (!state.error.empty()) {
    m.error = state.error;
    return m;
  }
  const zel_reader::Chunk* ids = zel_reader::find(init.chunks, 1004);
  const zel_reader::Chunk* coord = zel_reader::find(state.chunks, 1007, "Coordinate");
  if (ids == nullptr || coord == nullptr) {
    m.error = "no node ids or coordinates";
    return m;
  }
  const auto xyz = zel_reader::node_vector(*coord).xyz;
  for (size_t i = 0; i < ids->words() && 3 * i + 2 < xyz.size(); ++i)
    m.node[ids->i32(i)] = {xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]};
  // Each family's ids, parts and structure follow one another in the init file.
  for (const auto& c : init.chunks) {
    if (c.words() < 1) continue;
    const int type = c.i32(0);
    std::vector<int>* idl = type == 2 ? &m.hex_ids : type == 3 ? &m.prism_ids : type == 1 ? &m.tet_ids : nullptr;
    std::vector<int>* parts = type == 2 ? &m.hex_parts : type == 3 ? &m.prism_parts : type == 1 ? &m.tet_parts : nullptr;
    auto* list = type == 2 ? &m.hex : type == 3 ? &m.prism : type == 1 ? &m.tet : nullptr;
    if (list == nullptr) continue;
    if (c.tag == 1005)
      for (size_t w = 1; w < c.words(); ++w) idl->push_back(c.i32(w));
    if (c.tag == 1006)
      for (size_t w = 1; w < c.words(); ++w) parts->push_back(c.i32(w));
    if (c.tag == 1009) {
      const size_t per = type == 2 ? 8 : type == 3 ? 6 : 4;
      for (size_t w = 11; w + per <= c.words(); w += per) {
        std::vector<int> e;
        for (size_t k = 0; k < per; ++k) e.push_back(c.i32(w + k));
        list->push_back(e);
      }
    }
  }
  return m;
}

inline double tet_volume(const Point& a, const Point& b, const Point& c, const Point& d) {
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
  return (u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0])) /
         6.0;
}

// Volume of a trilinear hexahedron (corners 1-4 below 5-8, counter-clockwise
// seen from above) from its 24 tetrahedra about the face and body centres:
// exact for the trilinear map.
inline double hex_volume(const Mesh& m, const std::vector<int>& e) {
  Point x[8];
  for (int k = 0; k < 8; ++k) x[k] = m.x(e[static_cast<size_t>(k)]);
  static constexpr int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  Point c{0, 0, 0};
  for (const Point& p : x)
    for (int d = 0; d < 3; ++d) c[static_cast<size_t>(d)] += p[static_cast<size_t>(d)] / 8.0;
  double v = 0.0;
  for (const auto& f : faces) {
    Point fc{0, 0, 0};
    for (int k = 0; k < 4; ++k)
      for (int d = 0; d < 3; ++d) fc[static_cast<size_t>(d)] += x[f[k]][static_cast<size_t>(d)] / 4.0;
    for (int k = 0; k < 4; ++k) v += tet_volume(c, x[f[k]], x[f[(k + 1) % 4]], fc);
  }
  return v;
}

// Prism (triangle 1-2-5 below 4-3-6) as the hexahedron whose top face
// collapsed to the edge 5-6.
inline double prism_volume(const Mesh& m, const std::vector<int>& e) {
  return hex_volume(m, {e[0], e[1], e[2], e[3], e[4], e[4], e[5], e[5]});
}

inline double tet_element_volume(const Mesh& m, const std::vector<int>& e) {
  return tet_volume(m.x(e[0]), m.x(e[1]), m.x(e[2]), m.x(e[3]));
}

struct Volumes {
  double total = 0.0, smallest = 1e300;
  size_t count = 0;
};

inline Volumes volumes(const Mesh& m) {
  Volumes v;
  auto add = [&](double x) {
    v.total += x;
    v.smallest = std::min(v.smallest, x);
    ++v.count;
  };
  for (const auto& e : m.hex) add(hex_volume(m, e));
  for (const auto& e : m.prism) add(prism_volume(m, e));
  for (const auto& e : m.tet) add(tet_element_volume(m, e));
  return v;
}

}  // namespace mesh_frame
