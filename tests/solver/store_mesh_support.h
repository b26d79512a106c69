#pragma once
// Small one-family meshes for the store accessor tests: two elements of a
// family, nodes placed by an affine map of their parametric positions.
#include <array>
#include <cmath>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/elements/element_shape.h"
#include "solver/store/globals.h"
#include "tests/solver/database_test_support.h"

namespace store_mesh {

using P4 = std::array<double, 4>;

inline bool is_hex(int f) { return f == 2 || f == 4 || f == 6; }
inline bool is_tet(int f) { return f == 1 || f == 3 || f == 5; }

// Parametric position of node j (from 1) of solid family f, written from the
// node orders of the element families.
inline P4 node_position(int f, int j) {
  if (f == 2 || f == 4 || f == 6) {
    // Hexahedra: nodes share the grid of the points (points at the node
    // positions with +-1 and +-1/3 replaced by the point abscissae).
    const double* x = ip_parametric_position(f, j);
    P4 p{0, 0, 0, 0};
    for (int d = 0; d < 3; ++d) {
      const double a = std::fabs(x[d]);
      const double s = x[d] < 0 ? -1.0 : 1.0;
      if (f == 4) p[d] = a < 1e-9 ? 0.0 : s;
      else if (f == 2) p[d] = s;
      else p[d] = a > 0.5 ? s : s / 3.0;
    }
    return p;
  }
  if (f == 1 || f == 3 || f == 5) {
    P4 L{0, 0, 0, 0};
    if (j <= 4) {
      L[j - 1] = 1.0;
      return L;
    }
    if (f == 3) {
      static const int e[6][2] = {{1, 2}, {2, 3}, {3, 1}, {2, 4}, {3, 4}, {1, 4}};
      L[e[j - 5][0] - 1] = L[e[j - 5][1] - 1] = 0.5;
      return L;
    }
    if (j <= 16) {
      static const int e[6][2] = {{1, 2}, {2, 3}, {3, 1}, {2, 4}, {3, 4}, {1, 4}};
      const int k = (j - 5) / 2, second = (j - 5) % 2;
      L[e[k][0] - 1] = second ? 1.0 / 3.0 : 2.0 / 3.0;
      L[e[k][1] - 1] = second ? 2.0 / 3.0 : 1.0 / 3.0;
      return L;
    }
    static const int fc[4][3] = {{1, 2, 3}, {1, 2, 4}, {2, 3, 4}, {1, 3, 4}};
    for (int a : fc[j - 17]) L[a - 1] = 1.0 / 3.0;
    return L;
  }
  if (f == 7) {
    static const P4 n[6] = {{0, 0, 1, -1}, {0, 1, 0, -1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 0, 0, -1}, {1, 0, 0, 1}};
    return n[j - 1];
  }
  // Triangle positions: C1..C3 corners, E_ab two thirds from a, M_ab midpoints, F centroid.
  auto tri = [](const char* c) -> std::array<double, 3> {
    const double t = 1.0 / 3.0;
    std::string s(c);
    if (s == "C1") return {1, 0, 0};
    if (s == "C2") return {0, 1, 0};
    if (s == "C3") return {0, 0, 1};
    if (s == "M12") return {0.5, 0.5, 0};
    if (s == "M13") return {0.5, 0, 0.5};
    if (s == "M23") return {0, 0.5, 0.5};
    if (s == "E12") return {2 * t, t, 0};
    if (s == "E21") return {t, 2 * t, 0};
    if (s == "E13") return {2 * t, 0, t};
    if (s == "E31") return {t, 0, 2 * t};
    if (s == "E23") return {0, 2 * t, t};
    if (s == "E32") return {0, t, 2 * t};
    return {t, t, t};
  };
  if (f == 8) {
    static const char* t[18] = {"C1", "C2", "C2", "C1", "C3", "C3", "M12", "C2", "M12",
                                "C1", "C3", "M13", "M23", "M23", "M13", "M12", "M23", "M13"};
    static const double z[18] = {-1, -1, 1, 1, -1, 1, -1, 0, 1, 0, 0, -1, -1, 1, 1, 0, 0, 0};
    const auto l = tri(t[j - 1]);
    return {l[0], l[1], l[2], z[j - 1]};
  }
  static const char* t[40] = {"C1",  "C2",  "C2",  "C1",  "C3",  "C3",  "E12", "E21", "C2",  "C2",
                              "E21", "E12", "C1",  "C1",  "C3",  "C3",  "E13", "E31", "E23", "E32",
                              "E23", "E32", "E13", "E31", "E12", "E12", "E21", "E21", "E23", "E23",
                              "E32", "E32", "E31", "E31", "E13", "E13", "F",   "F",   "F",   "F"};
  static const int z[40] = {1, 1, 4, 4, 1, 4, 1, 1, 2, 3, 4, 4, 3, 2, 2, 3, 1, 1, 1, 1,
                            4, 4, 4, 4, 2, 3, 3, 2, 2, 3, 3, 2, 2, 3, 3, 2, 1, 4, 2, 3};
  static const double zl[5] = {0, -1, -1.0 / 3.0, 1.0 / 3.0, 1};
  const auto l = tri(t[j - 1]);
  return {l[0], l[1], l[2], zl[z[j - 1]]};
}

// Affine element map: hexahedra from (xi, eta, zeta), tetrahedra from
// (L2, L3, L4), prisms from (L1, L2, zeta); element 2 is shifted by 10 in x.
inline std::array<double, 3> element_map(int f, const double* p, int element) {
  static const double A[3][3] = {{2.0, 0.5, 0.0}, {0.0, 1.5, 0.3}, {0.2, 0.0, 1.0}};
  double u[3];
  if (is_hex(f)) u[0] = p[0], u[1] = p[1], u[2] = p[2];
  else if (is_tet(f)) u[0] = p[1], u[1] = p[2], u[2] = p[3];
  else u[0] = p[0], u[1] = p[1], u[2] = p[3];
  std::array<double, 3> x{};
  for (int i = 0; i < 3; ++i) x[i] = A[i][0] * u[0] + A[i][1] * u[1] + A[i][2] * u[2];
  if (element == 2) x[0] += 10.0;
  return x;
}

template <char H>
inline db_view<typename db_heap_type<H>::type> make(db_slot<H> s, int64_t n) {
  db_resize(s, 0, n - db_segment(s).size());
  return db_segment(s);
}

// Two elements of solid family f; nodes 1..2M; initial coordinates are half
// the current ones.
inline void build_solid(int f) {
  static const db_slot<'i'> node_seg[10] = {ip_iend, ip_tetl_node, ip_hexl_node, ip_tetq_node, ip_hexq_node,
                                            ip_tetc_node, ip_hexc_node, ip_pril_node, ip_priq_node, ip_pric_node};
  const int M = db_family_nodes[f];
  make(node_seg[f], 2 * M);
  make(ip_node_coord, 6 * M);
  make(ip_node_ini_coord, 6 * M);
  auto nodes = db_segment(node_seg[f]);
  auto x = db_segment(ip_node_coord);
  auto x0 = db_segment(ip_node_ini_coord);
  for (int e = 1; e <= 2; ++e)
    for (int j = 1; j <= M; ++j) {
      const int n = (e - 1) * M + j;
      nodes(n) = n;
      const P4 p = node_position(f, j);
      const auto y = element_map(f, p.data(), e);
      for (int d = 0; d < 3; ++d) {
        x(3 * (n - 1) + d + 1) = y[d];
        x0(3 * (n - 1) + d + 1) = 0.5 * y[d];
      }
    }
  iglobal(f) = 2;
  iglobal(w::node_count) = 2 * M;
}

} // namespace store_mesh
