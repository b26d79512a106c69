#pragma once
// Deck lines of the linear solids that fill one cell of a structured grid of
// nodes: a hexahedron, six tetrahedra along the cell diagonal (each turned to
// a positive volume) or two prisms along z, for the end-to-end tests that
// build bodies of each solid kind.

#include <algorithm>
#include <array>
#include <ostream>
#include <utility>
#include <vector>

namespace solid_cells {

using Point = std::array<double, 3>;

enum class Kind { hex, tet, prism };

// Six times the signed volume of the tetrahedron a, b, c, d.
inline double volume6(const Point& a, const Point& b, const Point& c, const Point& d) {
  const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const double w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
  return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
}

// The command that holds the cells' elements.
inline const char* command(Kind kind) {
  return kind == Kind::hex ? "*ELEMENT_SOLID\n" : kind == Kind::tet ? "*ELEMENT_LTET\n" : "*ELEMENT_LPRISM\n";
}

// Writes the elements of one cell of part 1, numbered from e on (e is
// advanced). corner(a, b, d) is the node id of the cell's corner offset by
// a, b, d (0 or 1) in x, y, z; x holds the node coordinates by id - 1.
template <class Corner>
void write(std::ostream& k, Kind kind, int& e, Corner&& corner, const std::vector<Point>& x) {
  const auto c = [&](int a, int b, int d) { return corner(a, b, d); };
  if (kind == Kind::hex) {
    k << e++ << ", 1, " << c(0, 0, 0) << ", " << c(1, 0, 0) << ", " << c(1, 1, 0) << ", " << c(0, 1, 0) << ", "
      << c(0, 0, 1) << ", " << c(1, 0, 1) << ", " << c(1, 1, 1) << ", " << c(0, 1, 1) << "\n";
  } else if (kind == Kind::tet) {
    std::array<int, 3> p = {0, 1, 2};
    do {
      std::array<int, 3> s = {0, 0, 0};
      std::array<int, 4> t;
      t[0] = c(0, 0, 0);
      for (int q = 0; q < 3; ++q) {
        s[static_cast<size_t>(p[static_cast<size_t>(q)])] = 1;
        t[static_cast<size_t>(q) + 1] = c(s[0], s[1], s[2]);
      }
      auto X = [&](int v) { return x[static_cast<size_t>(v - 1)]; };
      if (volume6(X(t[0]), X(t[1]), X(t[2]), X(t[3])) < 0) std::swap(t[1], t[2]);
      k << e++ << ", 1, " << t[0] << ", " << t[1] << ", " << t[2] << ", " << t[3] << "\n";
    } while (std::next_permutation(p.begin(), p.end()));
  } else {
    // In the element's node order: the bottom corners 1, 2 and 5, node 4
    // above 1, 3 above 2 and 6 above 5.
    k << e++ << ", 1, " << c(0, 0, 0) << ", " << c(1, 1, 0) << ", " << c(1, 1, 1) << "\n"
      << c(0, 0, 1) << ", " << c(1, 0, 0) << ", " << c(1, 0, 1) << "\n";
    k << e++ << ", 1, " << c(0, 0, 0) << ", " << c(0, 1, 0) << ", " << c(0, 1, 1) << "\n"
      << c(0, 0, 1) << ", " << c(1, 1, 0) << ", " << c(1, 1, 1) << "\n";
  }
}

}  // namespace solid_cells
