/*
 * Evaluates face shape functions on triangles and quadrilaterals, in a Lagrange form for
 * interpolation and a non-negative form for spreading loads. The two general entry points choose
 * the shape from the parity of kind and pass the point on; the non-negative quadrilateral values
 * are products of one-dimensional functions placed by the grid tables. No state is kept between
 * calls.
 */
#include "solver/elements/shapefun.h"

#include "solver/util/math_face.h"

namespace {

// Grid positions (0-based) of the nodes of the 9- and 16-node quadrilaterals.
constexpr int quad9[9][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 0}, {2, 1}, {1, 2}, {0, 1}, {1, 1}};
constexpr int quad16[16][2] = {{0, 0}, {3, 0}, {3, 3}, {0, 3}, {1, 0}, {2, 0}, {3, 1}, {3, 2},
                               {2, 3}, {1, 3}, {0, 2}, {0, 1}, {1, 1}, {2, 1}, {2, 2}, {1, 2}};
// Edge nodes of the 10-node triangle: (a, b) for the node on edge a-b near a.
constexpr int tri_edge[6][2] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 0}, {0, 2}};

// In C++ the remainder of a negative odd number is -1, so -3 counts as not odd and goes to the
// quadrilaterals.
bool odd(int kind) { return kind % 2 == 1; }

}  // namespace

void shapefun_tri2(double* n, const double* l, int kind) {
  const double l1 = l[0], l2 = l[1], l3 = l[2];
  if (kind == 1) {
    n[0] = l1;
    n[1] = l2;
    n[2] = l3;
  } else if (kind == 3) {
    n[0] = l1 - 2 * l1 * l2 - 2 * l1 * l3;
    n[1] = l2 - 2 * l2 * l1 - 2 * l2 * l3;
    n[2] = l3 - 2 * l3 * l1 - 2 * l3 * l2;
    n[3] = 4 * l1 * l2;
    n[4] = 4 * l2 * l3;
    n[5] = 4 * l3 * l1;
  } else {
    // This is l(3l - 1)(3l - 2) / 2: it is 1 at the node's own corner and 0 where l is 0, 1/3 or
    // 2/3.
    for (int a = 0; a < 3; ++a) n[a] = 4.5 * (l[a] * l[a] * l[a] - l[a] * l[a]) + l[a];
    for (int k = 0; k < 6; ++k) {
      const double la = l[tri_edge[k][0]], lb = l[tri_edge[k][1]];
      n[3 + k] = 13.5 * la * la * lb - 4.5 * la * lb;
    }
    n[9] = 27 * l1 * l2 * l3;
  }
}

void shapefun_tri_b(double* n, const double* l, int kind) {
  const double l1 = l[0], l2 = l[1], l3 = l[2];
  if (kind == 1) {
    n[0] = l1;
    n[1] = l2;
    n[2] = l3;
  } else if (kind == 3) {
    // With L summing to 1 this is l1(1 + l1) / 2, which cannot go negative inside the face. At the
    // middle of edge 1-2 the values are 0.375, 0.375 and 0.25, still summing to 1.
    n[0] = l1 - 0.5 * (l1 * l2 + l1 * l3);
    n[1] = l2 - 0.5 * (l2 * l1 + l2 * l3);
    n[2] = l3 - 0.5 * (l3 * l1 + l3 * l2);
    n[3] = l1 * l2;
    n[4] = l2 * l3;
    n[5] = l3 * l1;
  } else {
    // The squares, the edge terms and the interior term add up to (l1 + l2 + l3)^2, hence to 1.
    for (int a = 0; a < 3; ++a) n[a] = l[a] * l[a];
    for (int k = 0; k < 6; ++k) {
      const double la = l[tri_edge[k][0]], lb = l[tri_edge[k][1]];
      n[3 + k] = 2 * la * la * lb;
    }
    n[9] = 6 * l1 * l2 * l3;
  }
}

void shapefun_quad_b(double* n, const double* xi, int kind) {
  const double x = xi[0], y = xi[1];
  if (kind == 2) {
    const double sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
    for (int k = 0; k < 4; ++k) n[k] = 0.25 * (1 + sx[k] * x) * (1 + sy[k] * y);
    return;
  }
  if (kind == 4) {
    auto g = [](double t, double* f) {
      // The three values sum to 1 for any t and are non-negative on -1..1; at t = 0 they are 3/8,
      // 1/4 and 3/8.
      f[0] = (1 - t) * (3 - t) / 8;
      f[1] = (1 - t * t) / 4;
      f[2] = (1 + t) * (3 + t) / 8;
    };
    double fx[3], fy[3];
    g(x, fx);
    g(y, fy);
    for (int k = 0; k < 9; ++k) n[k] = fx[quad9[k][0]] * fy[quad9[k][1]];
    return;
  }
  auto c = [](double t, double* f) {
    // These four also sum to 1; at t = 0 each is 1/4.
    f[0] = (1 - t) * (1 - t) / 4;
    f[1] = (1 - t) * (1 - t) * (1 + t) / 4;
    f[2] = (1 + t) * (1 + t) * (1 - t) / 4;
    f[3] = (1 + t) * (1 + t) / 4;
  };
  double fx[4], fy[4];
  c(x, fx);
  c(y, fy);
  for (int k = 0; k < 16; ++k) n[k] = fx[quad16[k][0]] * fy[quad16[k][1]];
}

void shapefun(const double* point, int kind, double* n) {
  if (odd(kind)) {
    shapefun_tri2(n, point, kind);
    return;
  }
  // The scratch array has room for the largest face, so n needs only as many entries as its own
  // face has nodes.
  double v[16];
  shapefun_quad2(v, point, kind);
  const int count = kind == 2 ? 4 : kind == 4 ? 9 : 16;
  for (int k = 0; k < count; ++k) n[k] = v[k];
}

void shapefun_b(const double* point, int kind, double* n) {
  if (odd(kind)) shapefun_tri_b(n, point, kind);
  else shapefun_quad_b(n, point, kind);
}
