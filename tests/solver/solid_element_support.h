#pragma once
// One solid element of any family built from its shape functions: node
// positions on the parametric grid, mapped by an affine distortion.
#include <array>
#include <cmath>
#include <vector>

#include "solver/elements/element_shape.h"

namespace solid_element {

inline bool tet(int f) { return f == 1 || f == 3 || f == 5; }
inline bool prism(int f) { return f >= 7; }
// Families keeping twelve derivatives per point.
inline bool twelve(int f) { return tet(f) || f == 8 || f == 9; }
inline int nodes_of(int f) { return element_sfun_nodes(f); }

// Parametric position of every node: the grid point where its function is 1.
inline std::vector<std::array<double, 4>> node_params(int f) {
  std::vector<std::array<double, 4>> out(nodes_of(f));
  const int steps = (f == 1 || f == 2 || f == 7) ? 1 : (f == 3 || f == 4 || f == 8) ? 2 : 3;
  double n[64];
  if (tet(f)) {
    for (int i = 0; i <= steps; ++i)
      for (int j = 0; i + j <= steps; ++j)
        for (int k = 0; i + j + k <= steps; ++k) {
          const std::array<double, 4> l = {double(steps - i - j - k) / steps, double(i) / steps, double(j) / steps,
                                           double(k) / steps};
          element_sfun(l.data(), f, n);
          for (int a = 0; a < nodes_of(f); ++a)
            if (std::abs(n[a] - 1.0) < 1e-9) out[a] = l;
        }
  } else if (prism(f)) {
    for (int i = 0; i <= steps; ++i)
      for (int j = 0; i + j <= steps; ++j)
        for (int k = 0; k <= steps; ++k) {
          const std::array<double, 4> l = {double(steps - i - j) / steps, double(i) / steps, double(j) / steps,
                                           -1.0 + 2.0 * k / steps};
          element_sfun(l.data(), f, n);
          for (int a = 0; a < nodes_of(f); ++a)
            if (std::abs(n[a] - 1.0) < 1e-9) out[a] = l;
        }
  } else {
    for (int i = 0; i <= steps; ++i)
      for (int j = 0; j <= steps; ++j)
        for (int k = 0; k <= steps; ++k) {
          const std::array<double, 4> x = {-1.0 + 2.0 * i / steps, -1.0 + 2.0 * j / steps, -1.0 + 2.0 * k / steps, 0};
          element_sfun(x.data(), f, n);
          for (int a = 0; a < nodes_of(f); ++a)
            if (std::abs(n[a] - 1.0) < 1e-9) out[a] = x;
        }
  }
  return out;
}

// Reference position of a parametric point: tetrahedra through their volume
// coordinates on the unit corners, prisms on a right triangle times [-1, 1],
// hexahedra as the cube itself; then an
// affine distortion (straight sides, unless `distort` is off) and a size factor.
inline void place(int f, const std::array<double, 4>& p, double size, double* x, bool distort = true) {
  double y[3];
  if (tet(f)) {
    y[0] = p[1];
    y[1] = p[2];
    y[2] = p[3];
  } else if (prism(f)) {
    // Corners (L1, L2, L3) at (0, 0), (1, 0), (0, -1) (pril: L1 and L3
    // exchanged, its own node order); the axis along z.
    y[0] = p[1];
    y[1] = f == 7 ? -p[0] : -p[2];
    y[2] = p[3];
  } else {
    y[0] = p[0];
    y[1] = p[1];
    y[2] = p[2];
  }
  const double a[3][3] = {{1.0, 0.2, 0.1}, {0.05, 0.9, 0.15}, {-0.1, 0.1, 1.1}};
  if (!distort) {
    for (int r = 0; r < 3; ++r) x[r] = size * y[r];
    return;
  }
  for (int r = 0; r < 3; ++r) x[r] = size * (a[r][0] * y[0] + a[r][1] * y[1] + a[r][2] * y[2]) + 0.3 * r;
}
inline constexpr double distortion_det = 1.0 * (0.9 * 1.1 - 0.15 * 0.1) - 0.2 * (0.05 * 1.1 + 0.15 * 0.1) +
                                  0.1 * (0.05 * 0.1 + 0.9 * 0.1);


}  // namespace solid_element
