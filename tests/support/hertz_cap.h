#pragma once
// The node and element lines of the cap of a sphere of radius R for Hertz
// contact tests: a quarter of its W x W top (x, y >= 0) to a depth D in
// n x n x nz linear hexahedra of part 1, its lowest point at z = gap, and a
// lid of n x n hexahedra of part 3 0.5 mm above it (the layer that carries
// the rest of the ball's mass).

#include <cmath>
#include <ostream>

namespace hertz_cap {

// Writes the *NODE data lines (the command line is the caller's) and the
// *ELEMENT_SOLID command with its lines.
inline void write(std::ostream& o, double R, double W, double D, int n, int nz, double gap) {
  auto id = [&](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        const double x = W * i / n, y = W * j / n, s = R - std::sqrt(R * R - x * x - y * y);
        o << id(i, j, k) << ", " << x << ", " << y << ", " << gap + s + (D - s) * k / nz << "\n";
      }
  const int lid = id(n, n, nz) + 1;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      o << lid + i + (n + 1) * j << ", " << W * i / n << ", " << W * j / n << ", " << gap + D + 0.0005 << "\n";
  o << "*ELEMENT_SOLID\n";
  int e = 1;
  auto hexa = [&](int part, int a, int b, int c, int d, int a2, int b2, int c2, int d2) {
    o << e++ << ", " << part << ", " << a << ", " << b << ", " << c << ", " << d << ", " << a2 << ", " << b2 << ", "
      << c2 << ", " << d2 << "\n";
  };
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        hexa(1, id(i, j, k), id(i + 1, j, k), id(i + 1, j + 1, k), id(i, j + 1, k), id(i, j, k + 1),
             id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1));
  auto top = [&](int i, int j) { return lid + i + (n + 1) * j; };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      hexa(3, id(i, j, nz), id(i + 1, j, nz), id(i + 1, j + 1, nz), id(i, j + 1, nz), top(i, j), top(i + 1, j),
           top(i + 1, j + 1), top(i, j + 1));
}

}  // namespace hertz_cap
