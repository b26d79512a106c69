/*
 * Evaluates shape functions, and for solid families other than 2 their derivatives, and serves
 * integration points, weights and precomputed point values from one shared table. sfun is the
 * evaluator behind element_sfun, element_sfun_geo and build_tables; its geo switch exchanges the
 * interpolating factors for non-negative ones. tables() builds the point data on first use and the
 * accessors then read it. Accessors number points and nodes from 1, the arrays from 0. The node
 * order of sfun, sfun_deriv and the grid tables has to agree, since values and derivatives are
 * combined by index.
 */
#include "solver/elements/element_shape.h"

#include <array>
#include <cstddef>
#include <vector>

namespace {

// Indexed by family code; slot 0 is a filler so that codes 1 to 9 need no offset.
constexpr int32_t nip_table[10] = {0, 1, 8, 4, 27, 10, 64, 6, 9, 28};
// The largest entry, 64, sets the size of the scratch array v in build_tables; a bigger family
// would need that array enlarged too.
constexpr int32_t node_table[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};

// Grid positions (1..3) of the 27-node hexahedron.
constexpr int8_t nloc27[27][3] = {
    {1, 1, 1}, {3, 1, 1}, {3, 3, 1}, {1, 3, 1}, {1, 1, 3}, {3, 1, 3}, {3, 3, 3}, {1, 3, 3}, {2, 1, 1},
    {3, 2, 1}, {2, 3, 1}, {1, 2, 1}, {2, 1, 3}, {3, 2, 3}, {2, 3, 3}, {1, 2, 3}, {1, 1, 2}, {3, 1, 2},
    {3, 3, 2}, {1, 3, 2}, {1, 2, 2}, {3, 2, 2}, {2, 1, 2}, {2, 3, 2}, {2, 2, 1}, {2, 2, 3}, {2, 2, 2}};
// Grid positions (1..4) of the 64-node hexahedron.
constexpr int8_t nloc64[64][3] = {
    {1, 1, 1}, {4, 1, 1}, {4, 4, 1}, {1, 4, 1}, {1, 1, 4}, {4, 1, 4}, {4, 4, 4}, {1, 4, 4},
    {2, 1, 1}, {3, 1, 1}, {4, 2, 1}, {4, 3, 1}, {3, 4, 1}, {2, 4, 1}, {1, 3, 1}, {1, 2, 1},
    {2, 1, 4}, {3, 1, 4}, {4, 2, 4}, {4, 3, 4}, {3, 4, 4}, {2, 4, 4}, {1, 3, 4}, {1, 2, 4},
    {1, 1, 2}, {1, 1, 3}, {4, 1, 2}, {4, 1, 3}, {4, 4, 2}, {4, 4, 3}, {1, 4, 2}, {1, 4, 3},
    {1, 2, 2}, {1, 2, 3}, {1, 3, 3}, {1, 3, 2}, {4, 2, 2}, {4, 3, 2}, {4, 3, 3}, {4, 2, 3},
    {2, 1, 2}, {3, 1, 2}, {3, 1, 3}, {2, 1, 3}, {2, 4, 2}, {2, 4, 3}, {3, 4, 3}, {3, 4, 2},
    {2, 2, 1}, {2, 3, 1}, {3, 3, 1}, {3, 2, 1}, {2, 2, 4}, {3, 2, 4}, {3, 3, 4}, {2, 3, 4},
    {2, 2, 2}, {3, 2, 2}, {3, 3, 2}, {2, 3, 2}, {2, 2, 3}, {3, 2, 3}, {3, 3, 3}, {2, 3, 3}};
// Corner signs in node order. The same rows place the eight integration points of family 2, so
// reordering them renumbers nodes and points together.
constexpr int8_t hex8[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                               {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};

// Quadratic Lagrange factors for nodes at t = -1, 0 and 1. At t = 0.5 they are -0.125, 0.75 and
// 0.375, which sum to 1; the outer factors can be negative between nodes.
void lagrange2(double t, double* l) {
  l[0] = 0.5 * t * (t - 1.0);
  l[1] = 1.0 - t * t;
  l[2] = 0.5 * t * (t + 1.0);
}
// Cubic Lagrange factors for nodes at t = -1, -1/3, 1/3 and 1. The last one is the remainder to 1,
// so the four sum to 1 within rounding, and sfun_deriv forms its derivative in the same way.
void lagrange3(double t, double* l) {
  l[0] = (-9.0 * t * t * t + 9.0 * t * t + t - 1.0) / 16.0;
  l[1] = 9.0 * (3.0 * t * t * t - t * t - 3.0 * t + 1.0) / 16.0;
  l[2] = -9.0 * (3.0 * t * t * t + t * t - 3.0 * t - 1.0) / 16.0;
  l[3] = 1.0 - l[0] - l[1] - l[2];
}

// Non-negative one-dimensional factors on the quadratic and cubic node rows.
void nonneg2(double t, double* l) {
  // These sum to 1 for any t, but the middle node is not interpolated: t = 0 gives 0.375, 0.25 and
  // 0.375. At t = -1 only the first is non-zero.
  l[0] = (1.0 - t) * (3.0 - t) / 8.0;
  l[1] = (1.0 - t * t) / 4.0;
  l[2] = (1.0 + t) * (3.0 + t) / 8.0;
}
void nonneg3(double t, double* l) {
  // The four sum to 1 as well; t = 0 gives 0.25 for each. Inside [-1, 1] none of them is negative.
  l[0] = (1.0 - t) * (1.0 - t) / 4.0;
  l[1] = (1.0 - t) * (1.0 - t) * (1.0 + t) / 4.0;
  l[2] = (1.0 + t) * (1.0 + t) * (1.0 - t) / 4.0;
  l[3] = (1.0 + t) * (1.0 + t) / 4.0;
}

// Cubic triangle factors: corner a, edge node of a-b near a, centre
// (Lagrange, or the non-negative forms for the geometry).
double tc(double la, bool geo = false) { return geo ? la * la : 4.5 * (la * la * la - la * la) + la; }
// The argument order matters: la belongs to the corner the node is near. With la = 2/3 and lb =
// 1/3 the Lagrange form gives 1, and with the two exchanged it gives 0.
double te(double la, double lb, bool geo = false) {
  return geo ? 2.0 * la * la * lb : 4.5 * la * lb * (3.0 * la - 1.0);
}
// The Lagrange form is 1 at the face centre, where the three coordinates are 1/3 each (27 / 27).
double tf(double l1, double l2, double l3, bool geo = false) { return (geo ? 6.0 : 27.0) * l1 * l2 * l3; }

// Lagrange values, or with geo the non-negative values of the geometry.
void sfun(const double* xi, int32_t family, double* n, bool geo = false) {
  switch (family) {
  // The volume coordinates are themselves the linear shape functions, so they are copied.
  case 1:
    for (int a = 0; a < 4; ++a) n[a] = xi[a];
    break;
  case 2:
    for (int a = 0; a < 8; ++a)
      n[a] = 0.125 * (1.0 + hex8[a][0] * xi[0]) * (1.0 + hex8[a][1] * xi[1]) * (1.0 + hex8[a][2] * xi[2]);
    break;
  case 3: {
    const double* L = xi;
    // With geo the corner loses half of its products with the other coordinates and each edge node
    // gains one full product, which keeps the sum at 1. Halfway along an edge (0.5, 0.5, 0, 0)
    // both corners get 0.375 and the edge node 0.25, where the Lagrange form gives 0, 0 and 1.
    const double m = geo ? 1.0 : 4.0;
    for (int a = 0; a < 4; ++a) {
      const double others = L[a] * (L[0] + L[1] + L[2] + L[3] - L[a]);
      n[a] = geo ? L[a] - 0.5 * others : L[a] * (2.0 * L[a] - 1.0);
    }
    n[4] = m * L[0] * L[1];
    n[5] = m * L[1] * L[2];
    n[6] = m * L[2] * L[0];
    n[7] = m * L[1] * L[3];
    n[8] = m * L[2] * L[3];
    n[9] = m * L[0] * L[3];
    break;
  }
  case 4: {
    double l[3][3];
    // One row of three factors per direction; the node loop picks from them through the grid
    // positions, which start at 1.
    for (int d = 0; d < 3; ++d) geo ? nonneg2(xi[d], l[d]) : lagrange2(xi[d], l[d]);
    for (int a = 0; a < 27; ++a)
      n[a] = l[0][nloc27[a][0] - 1] * l[1][nloc27[a][1] - 1] * l[2][nloc27[a][2] - 1];
    break;
  }
  case 5: {
    const double* L = xi;
    for (int a = 0; a < 4; ++a) n[a] = tc(L[a], geo);
    // Ordered pairs: the first corner is the one the node lies near, so {0, 1} and {1, 0} are the
    // two nodes of the same edge.
    constexpr int8_t e[12][2] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 0}, {0, 2},
                                 {1, 3}, {3, 1}, {2, 3}, {3, 2}, {0, 3}, {3, 0}};
    for (int k = 0; k < 12; ++k) n[4 + k] = te(L[e[k][0]], L[e[k][1]], geo);
    n[16] = tf(L[0], L[1], L[2], geo);
    n[17] = tf(L[0], L[1], L[3], geo);
    n[18] = tf(L[1], L[2], L[3], geo);
    n[19] = tf(L[0], L[2], L[3], geo);
    break;
  }
  case 6: {
    double l[3][4];
    for (int d = 0; d < 3; ++d) geo ? nonneg3(xi[d], l[d]) : lagrange3(xi[d], l[d]);
    for (int a = 0; a < 64; ++a)
      n[a] = l[0][nloc64[a][0] - 1] * l[1][nloc64[a][1] - 1] * l[2][nloc64[a][2] - 1];
    break;
  }
  case 7: {
    // The third area coordinate is formed from the first two and xi[2] is not read; sfun_deriv
    // does the same, so its derivatives are by two independent coordinates.
    const double l1 = xi[0], l2 = xi[1], l3 = 1.0 - xi[0] - xi[1], z = xi[3];
    const double b = 0.5 * (1.0 - z), t = 0.5 * (1.0 + z);
    n[0] = l3 * b;
    n[1] = l2 * b;
    n[2] = l2 * t;
    n[3] = l3 * t;
    n[4] = l1 * b;
    n[5] = l1 * t;
    break;
  }
  case 8: {
    const double l1 = xi[0], l2 = xi[1], l3 = xi[2], z = xi[3];
    // With c = 2 and area coordinates that sum to 1, 1 - 2 l2 - 2 l3 equals 2 l1 - 1, the usual
    // quadratic corner term. This longer form is the one sfun_deriv differentiates with the three
    // coordinates independent.
    const double c = geo ? 0.5 : 2.0, m = geo ? 1.0 : 4.0;
    const double q1 = l1 * (1.0 - c * l2 - c * l3), q2 = l2 * (1.0 - c * l1 - c * l3),
                 q3 = l3 * (1.0 - c * l1 - c * l2);
    const double m12 = m * l1 * l2, m13 = m * l1 * l3, m23 = m * l2 * l3;
    double zl[3];
    geo ? nonneg2(z, zl) : lagrange2(z, zl);
    const double B = zl[0], C = zl[1], T = zl[2];
    // Entry a holds the triangle factor of node a and the same entry of ax its axial factor. Both
    // lists have to match q_tri and q_ax in sfun_deriv.
    const double tri[18] = {q1, q2, q2, q1, q3, q3, m12, q2, m12, q1, q3, m13, m23, m23, m13, m12, m23, m13};
    const double ax[18] = {B, B, T, T, B, T, B, C, T, C, C, B, B, T, T, C, C, C};
    for (int a = 0; a < 18; ++a) n[a] = tri[a] * ax[a];
    break;
  }
  case 9: {
    const double l1 = xi[0], l2 = xi[1], l3 = xi[2], z = xi[3];
    const double c1 = tc(l1, geo), c2 = tc(l2, geo), c3 = tc(l3, geo);
    const double e12 = te(l1, l2, geo), e21 = te(l2, l1, geo), e13 = te(l1, l3, geo), e31 = te(l3, l1, geo),
                 e23 = te(l2, l3, geo), e32 = te(l3, l2, geo), f = tf(l1, l2, l3, geo);
    double zl[4];
    geo ? nonneg3(z, zl) : lagrange3(z, zl);
    const double z1 = zl[0], z2 = zl[1], z3 = zl[2], z4 = zl[3];
    // The forty entries pair up with ax below by node and have to match c_tri and c_ax in
    // sfun_deriv. Node index 8, for instance, is c2 * z2: above the second corner, at the second
    // of four heights.
    const double tri[40] = {c1,  c2,  c2,  c1,  c3,  c3,  e12, e21, c2,  c2,  e21, e12, c1,  c1,
                            c3,  c3,  e13, e31, e23, e32, e23, e32, e13, e31, e12, e12, e21, e21,
                            e23, e23, e32, e32, e31, e31, e13, e13, f,   f,   f,   f};
    const double ax[40] = {z1, z1, z4, z4, z1, z4, z1, z1, z2, z3, z4, z4, z3, z2, z2, z3, z1, z1, z1, z1,
                           z4, z4, z4, z4, z2, z3, z3, z2, z2, z3, z3, z2, z2, z3, z3, z2, z1, z4, z2, z3};
    for (int a = 0; a < 40; ++a) n[a] = tri[a] * ax[a];
    break;
  }
  case 91:
    for (int a = 0; a < 3; ++a) n[a] = xi[a];
    break;
  case 92:
  case 100: {
    constexpr int8_t q[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    // Bilinear quadrilateral in xi[0] and xi[1], each from -1 to 1.
    for (int a = 0; a < 4; ++a) n[a] = 0.25 * (1.0 + q[a][0] * xi[0]) * (1.0 + q[a][1] * xi[1]);
    break;
  }
  case 101:
    // The two-node line runs from 0 to 1, unlike the hexahedra and quadrilaterals, which run from
    // -1 to 1.
    n[0] = 1.0 - xi[0];
    n[1] = xi[0];
    break;
  default:
    break;
  }
}

// Derivatives of the Lagrange shape functions: d[3 * node + c] by xi_c for
// the hexahedra, d[4 * node + a] by L_a for the tetrahedra (the four volume
// coordinates taken as independent).
void sfun_deriv(const double* xi, int32_t family, double* d) {
  // The stride differs by family: 7 writes three derivatives per node, 8 and 9 write four with the
  // axial one last. Family 2 has no case here, so d keeps whatever the caller had in it.
  switch (family) {
  case 1:
    // Entries 0, 5, 10 and 15 form the diagonal of the 4x4 identity, as each function is its own
    // coordinate.
    for (int k = 0; k < 16; ++k) d[k] = (k % 5 == 0) ? 1.0 : 0.0;
    break;
  case 3: {
    const double* L = xi;
    // Cleared first because a corner function depends on one coordinate and an edge function on
    // two; the other entries are not written below.
    for (int k = 0; k < 40; ++k) d[k] = 0.0;
    for (int a = 0; a < 4; ++a) d[4 * a + a] = 4.0 * L[a] - 1.0;
    constexpr int8_t e[6][2] = {{0, 1}, {1, 2}, {2, 0}, {1, 3}, {2, 3}, {0, 3}};
    for (int k = 0; k < 6; ++k) {
      // The edge function is 4 La Lb, so its derivative by either coordinate is four times the
      // other one.
      d[4 * (4 + k) + e[k][0]] = 4.0 * L[e[k][1]];
      d[4 * (4 + k) + e[k][1]] = 4.0 * L[e[k][0]];
    }
    break;
  }
  case 5: {
    const double* L = xi;
    for (int k = 0; k < 80; ++k) d[k] = 0.0;
    // Derivative of the Lagrange form of tc, 4.5 (L^3 - L^2) + L.
    for (int a = 0; a < 4; ++a) d[4 * a + a] = 13.5 * L[a] * L[a] - 9.0 * L[a] + 1.0;
    constexpr int8_t e[12][2] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 0}, {0, 2},
                                 {1, 3}, {3, 1}, {2, 3}, {3, 2}, {0, 3}, {3, 0}};
    for (int k = 0; k < 12; ++k) {
      const int a = e[k][0], b = e[k][1];
      // Derivatives of 4.5 La Lb (3 La - 1). They are unequal because the node lies nearer corner
      // a, so swapping a pair in e would move the result to the other node of the edge.
      d[4 * (4 + k) + a] = 4.5 * L[b] * (6.0 * L[a] - 1.0);
      d[4 * (4 + k) + b] = 4.5 * L[a] * (3.0 * L[a] - 1.0);
    }
    // Same face order as n[16] to n[19] in sfun.
    constexpr int8_t f[4][3] = {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {0, 2, 3}};
    for (int k = 0; k < 4; ++k) {
      const int a = f[k][0], b = f[k][1], c = f[k][2];
      d[4 * (16 + k) + a] = 27.0 * L[b] * L[c];
      d[4 * (16 + k) + b] = 27.0 * L[a] * L[c];
      d[4 * (16 + k) + c] = 27.0 * L[a] * L[b];
    }
    break;
  }
  case 4:
  case 6: {
    // Both lattices share one loop; the quadratic one leaves the fourth factor slot unset, and its
    // grid positions stop at 3.
    const bool cubic = family == 6;
    double l[3][4], dl[3][4];
    for (int c = 0; c < 3; ++c) {
      const double t = xi[c];
      if (cubic) {
        lagrange3(t, l[c]);
        dl[c][0] = (-27.0 * t * t + 18.0 * t + 1.0) / 16.0;
        dl[c][1] = 9.0 * (9.0 * t * t - 2.0 * t - 3.0) / 16.0;
        dl[c][2] = -9.0 * (9.0 * t * t + 2.0 * t - 3.0) / 16.0;
        // The last factor is 1 minus the others, so its derivative is minus their sum and the four
        // derivatives cancel.
        dl[c][3] = -dl[c][0] - dl[c][1] - dl[c][2];
      } else {
        lagrange2(t, l[c]);
        dl[c][0] = t - 0.5;
        dl[c][1] = -2.0 * t;
        dl[c][2] = t + 0.5;
      }
    }
    const int nodes = cubic ? 64 : 27;
    for (int a = 0; a < nodes; ++a) {
      const int i = (cubic ? nloc64[a][0] : nloc27[a][0]) - 1, j = (cubic ? nloc64[a][1] : nloc27[a][1]) - 1,
                k = (cubic ? nloc64[a][2] : nloc27[a][2]) - 1;
      // Product rule on a tensor product: one direction is differentiated, the other two keep
      // their values.
      d[3 * a] = dl[0][i] * l[1][j] * l[2][k];
      d[3 * a + 1] = l[0][i] * dl[1][j] * l[2][k];
      d[3 * a + 2] = l[0][i] * l[1][j] * dl[2][k];
    }
    break;
  }
  case 7: {
    // By (L1, L2, zeta) with L3 = 1 - L1 - L2.
    const double l1 = xi[0], l2 = xi[1], l3 = 1.0 - xi[0] - xi[1], z = xi[3];
    const double b = 0.5 * (1.0 - z), t = 0.5 * (1.0 + z);
    const double tri[6] = {l3, l2, l2, l3, l1, l1}, ax[6] = {b, b, t, t, b, t};
    // The -1 entries come from L3 = 1 - L1 - L2, which falls as L1 or L2 grows.
    const double dt1[6] = {-1, 0, 0, -1, 1, 1}, dt2[6] = {-1, 1, 1, -1, 0, 0}, dz[6] = {-0.5, -0.5, 0.5, 0.5, -0.5, 0.5};
    for (int a = 0; a < 6; ++a) {
      d[3 * a] = dt1[a] * ax[a];
      d[3 * a + 1] = dt2[a] * ax[a];
      d[3 * a + 2] = tri[a] * dz[a];
    }
    break;
  }
  case 8:
  case 9: {
    // By (L1, L2, L3, zeta), the L independent.
    const double* L = xi;
    const double z = xi[3];
    // Triangle factors and their gradients by L1..L3.
    double f[10], g[10][3] = {};
    int nt = 0, ax_count = 0;
    double zl[4], dzl[4];
    if (family == 8) {
      for (int a = 0; a < 3; ++a) {
        const int b = (a + 1) % 3, c = (a + 2) % 3;
        f[a] = L[a] * (1.0 - 2.0 * L[b] - 2.0 * L[c]);
        g[a][a] = 1.0 - 2.0 * L[b] - 2.0 * L[c];
        // Both other coordinates appear with factor -2 in f[a], so these two gradients are equal.
        g[a][b] = g[a][c] = -2.0 * L[a];
      }
      constexpr int8_t m[3][2] = {{0, 1}, {0, 2}, {1, 2}};  // M12, M13, M23
      for (int k = 0; k < 3; ++k) {
        f[3 + k] = 4.0 * L[m[k][0]] * L[m[k][1]];
        g[3 + k][m[k][0]] = 4.0 * L[m[k][1]];
        g[3 + k][m[k][1]] = 4.0 * L[m[k][0]];
      }
      nt = 6;
      lagrange2(z, zl);
      dzl[0] = z - 0.5;
      dzl[1] = -2.0 * z;
      dzl[2] = z + 0.5;
      ax_count = 3;
    } else {
      for (int a = 0; a < 3; ++a) {
        f[a] = tc(L[a]);
        g[a][a] = 13.5 * L[a] * L[a] - 9.0 * L[a] + 1.0;
      }
      // E12, E21, E13, E31, E23, E32
      constexpr int8_t e[6][2] = {{0, 1}, {1, 0}, {0, 2}, {2, 0}, {1, 2}, {2, 1}};
      for (int k = 0; k < 6; ++k) {
        const int a = e[k][0], b = e[k][1];
        f[3 + k] = te(L[a], L[b]);
        // Same two derivatives as for the cubic tetrahedron's edge nodes; the pair order in e
        // fixes which factor index 3 to 8 each one gets.
        g[3 + k][a] = 4.5 * L[b] * (6.0 * L[a] - 1.0);
        g[3 + k][b] = 4.5 * L[a] * (3.0 * L[a] - 1.0);
      }
      f[9] = tf(L[0], L[1], L[2]);
      g[9][0] = 27.0 * L[1] * L[2];
      g[9][1] = 27.0 * L[0] * L[2];
      g[9][2] = 27.0 * L[0] * L[1];
      nt = 10;
      lagrange3(z, zl);
      dzl[0] = (-27.0 * z * z + 18.0 * z + 1.0) / 16.0;
      dzl[1] = 9.0 * (9.0 * z * z - 2.0 * z - 3.0) / 16.0;
      dzl[2] = -9.0 * (9.0 * z * z + 2.0 * z - 3.0) / 16.0;
      dzl[3] = -dzl[0] - dzl[1] - dzl[2];
      ax_count = 4;
    }
    (void)nt;
    (void)ax_count;
    // Node layout: triangle factor and axial layer per node.
    constexpr int8_t q_tri[18] = {0, 1, 1, 0, 2, 2, 3, 1, 3, 0, 2, 4, 5, 5, 4, 3, 5, 4};
    constexpr int8_t q_ax[18] = {0, 0, 2, 2, 0, 2, 0, 1, 2, 1, 1, 0, 0, 2, 2, 1, 1, 1};
    constexpr int8_t c_tri[40] = {0, 1, 1, 0, 2, 2, 3, 4, 1, 1, 4, 3, 0, 0, 2, 2, 5, 6, 7, 8,
                                  7, 8, 5, 6, 3, 3, 4, 4, 7, 7, 8, 8, 6, 6, 5, 5, 9, 9, 9, 9};
    constexpr int8_t c_ax[40] = {0, 0, 3, 3, 0, 3, 0, 0, 1, 2, 3, 3, 2, 1, 1, 2, 0, 0, 0, 0,
                                 3, 3, 3, 3, 1, 2, 2, 1, 1, 2, 2, 1, 1, 2, 2, 1, 0, 3, 1, 2};
    // Each node combines one triangle factor and one axial layer. In family 8, node index 7 has
    // factor 1 and layer 1: it lies above the second corner at mid height.
    const int nodes = family == 8 ? 18 : 40;
    for (int a = 0; a < nodes; ++a) {
      const int t = family == 8 ? q_tri[a] : c_tri[a], x = family == 8 ? q_ax[a] : c_ax[a];
      // The in-plane derivatives take the gradient of the triangle factor times the axial value;
      // the axial one takes the triangle value times the axial slope.
      for (int c = 0; c < 3; ++c) d[4 * a + c] = g[t][c] * zl[x];
      d[4 * a + 3] = f[t] * dzl[x];
    }
    break;
  }
  default:
    break;
  }
}

// Holds the per-family point data once built. Slot 0 stays empty, since family codes start at 1.
struct PointTables {
  // Parametric positions, 4 per point, families 1..9 concatenated.
  std::vector<double> xi[10];
  // Filled for families 3, 4, 5, 6, 8 and 9; the empty ones make ip_quadrature_weight return 0.
  std::vector<double> w[10];
  // Point index fastest: the value for point q and node j (both from 0) is at q + nip * j.
  std::vector<double> n[10];
};

PointTables build_tables() {
  PointTables t;
  // Appends four reals, so the order of the put calls is the point numbering that stored element
  // data and the weights below rely on.
  auto put = [&](int f, double a, double b, double c, double d) {
    t.xi[f].insert(t.xi[f].end(), {a, b, c, d});
  };
  put(1, 0.25, 0.25, 0.25, 0.25);
  const double a8 = 0.57735;
  for (const auto& c : hex8) put(2, c[0] * a8, c[1] * a8, c[2] * a8, 0.0);
  for (int i = 0; i < 4; ++i) {
    double v[4] = {0.1382, 0.1382, 0.1382, 0.1382};
    v[i] = 0.5854;
    put(3, v[0], v[1], v[2], v[3]);
  }
  // A single-precision value widened to double. Writing it as a plain double literal would change
  // the later digits of the positions and of the shape values computed from them.
  const double g = static_cast<double>(0.7746f);
  // Grid positions 1, 2, 3 become -g, 0, g, so point q lies towards node q.
  for (const auto& c : nloc27) put(4, (c[0] - 2) * g, (c[1] - 2) * g, (c[2] - 2) * g, 0.0);
  for (int i = 0; i < 4; ++i) {
    double v[4] = {0.14033, 0.14033, 0.14033, 0.14033};
    v[i] = 0.579;
    put(5, v[0], v[1], v[2], v[3]);
  }
  const double lo = 0.043, hi = 0.457;
  // The six remaining points have two high and two low coordinates, summing to 1. They take the
  // second weight of family 5.
  put(5, lo, lo, hi, hi);
  put(5, hi, lo, lo, hi);
  put(5, hi, hi, lo, lo);
  put(5, lo, hi, lo, hi);
  put(5, hi, lo, hi, lo);
  put(5, lo, hi, hi, lo);
  const double b6 = static_cast<double>(0.8611f), c6 = static_cast<double>(0.34f);
  // Ascending order, so grid position 1 gives the negative side, as it does for the nodes.
  const double grid[4] = {-b6, -c6, c6, b6};
  for (const auto& c : nloc64) put(6, grid[c[0] - 1], grid[c[1] - 1], grid[c[2] - 1], 0.0);
  for (double z : {-a8, a8}) {
    put(7, 0.2, 0.2, 0.6, z);
    put(7, 0.6, 0.2, 0.2, z);
    put(7, 0.2, 0.6, 0.2, z);
  }
  {
    const double u = 0.6666, v = 0.1667, h = 0.7746;
    put(8, u, v, v, -h);
    put(8, v, u, v, -h);
    put(8, v, u, v, h);
    put(8, u, v, v, h);
    put(8, v, v, u, -h);
    put(8, v, v, u, h);
    put(8, u, v, v, 0);
    put(8, v, u, v, 0);
    put(8, v, v, u, 0);
  }
  {
    const double A = 0.7974269, B = 0.1012865, D = 0.0597159, E = 0.470142, C = 0.3333333;
    const double tri[7][3] = {{A, B, B}, {B, A, B}, {B, B, A}, {D, E, E}, {E, D, E}, {E, E, D}, {C, C, C}};
    // (triple: 0..2 A1..A3, 3..5 B1..B3, 6 C; height) per point.
    const double H = 0.8611, h = 0.34;
    // The weights of family 9 are chosen further down by point number, so reordering this list
    // means changing those ranges with it.
    const struct { int t; double z; } p[28] = {
        {0, -H}, {1, -H}, {1, H},  {0, H},  {2, -H}, {2, H},  {5, -H}, {1, -h}, {1, h},  {5, H},
        {0, h},  {0, -h}, {2, -h}, {2, h},  {4, -H}, {3, -H}, {3, H},  {4, H},  {5, -h}, {5, h},
        {3, -h}, {3, h},  {4, -h}, {4, h},  {6, -H}, {6, H},  {6, -h}, {6, h}};
    for (const auto& q : p) put(9, tri[q.t][0], tri[q.t][1], tri[q.t][2], q.z);
  }
  // Weights.
  t.w[3].assign(4, 0.041667);
  // The ranges follow the node order of the lattice: 8 corners, 12 edges, 6 faces, centre. The
  // weights add up to 7.9999, against a volume of 8 for the reference cube.
  for (int q = 1; q <= 27; ++q) t.w[4].push_back(q <= 8 ? 0.1715 : q <= 20 ? 0.2743 : q <= 26 ? 0.439 : 0.7023);
  // Four weights of 0.032917 and six of 0.0058333 add up to about 1/6, the volume of the unit
  // tetrahedron.
  for (int q = 1; q <= 10; ++q) t.w[5].push_back(q <= 4 ? 0.032917 : 0.0058333);
  for (int q = 1; q <= 64; ++q)
    t.w[6].push_back(static_cast<double>(q <= 8 ? 0.0421f : q <= 32 ? 0.0789f : q <= 56 ? 0.1479f : 0.2774f));
  // The first six points are in the outer layers and the last three at mid height. The sum is
  // about 1: triangle area 1/2 times axial length 2.
  for (int q = 1; q <= 9; ++q) t.w[8].push_back(static_cast<double>(q <= 6 ? 0.091784f : 0.149764f));
  for (int q = 1; q <= 28; ++q) {
    float w = 0.0f;
    if (q <= 6) w = 0.021904277f;
    else if (q == 7 || q == 10 || (q >= 15 && q <= 18)) w = 0.023026973f;
    else if (q == 8 || q == 9 || (q >= 11 && q <= 14)) w = 0.041065313f;
    else if (q <= 24) w = 0.043170102f;
    else if (q <= 26) w = 0.03913367f;
    else w = 0.07336633f;
    t.w[9].push_back(static_cast<double>(w));
  }
  // Shape-function values at the points, point index fastest.
  for (int f = 1; f <= 9; ++f) {
    // This loop has to come after the put calls, as it evaluates the shape functions at the
    // positions stored there.
    const int P = nip_table[f], M = node_table[f];
    t.n[f].assign(static_cast<size_t>(P) * M, 0.0);
    double v[64];
    for (int q = 0; q < P; ++q) {
      sfun(&t.xi[f][4 * q], f, v);
      for (int j = 0; j < M; ++j) t.n[f][q + static_cast<size_t>(P) * j] = v[j];
    }
  }
  return t;
}

const PointTables& tables() {
  // A function-local static is constructed on the first call, with concurrent first calls waiting
  // for it, and lives to the end of the program, so pointers handed out from it stay valid.
  static const PointTables t = build_tables();
  return t;
}

} // namespace

int32_t element_nip(int32_t family) {
  if (family >= 1 && family <= 9) return nip_table[family];
  // Families 91 and 92 have a point count here but no position or weight in the tables.
  if (family == 91) return 15;
  if (family == 92) return 20;
  return 0;
}

int32_t element_sfun_nodes(int32_t family) {
  if (family >= 1 && family <= 9) return node_table[family];
  switch (family) {
  case 91: return 3;
  case 92:
  case 100: return 4;
  case 101: return 2;
  default: return 0;
  }
}

void element_sfun(const double* xi, int32_t family, double* n) { sfun(xi, family, n); }
void element_sfun_geo(const double* xi, int32_t family, double* n) { sfun(xi, family, n, true); }

void iso_parametric_shapefun_solid(int32_t family, const double* xi, double* n) {
  // The range check also keeps out the surface and line codes, which sfun itself would accept.
  if (family >= 1 && family <= 9) sfun(xi, family, n);
}

const double* ip_parametric_position(int32_t family, int32_t q) {
  if (family < 1 || family > 9 || q < 1 || q > nip_table[family]) return nullptr;
  // Each point takes four reals, so point 3 starts at index 8.
  return &tables().xi[family][4 * (q - 1)];
}

double ip_quadrature_weight(int32_t family, int32_t q) {
  if (family < 1 || family > 9 || q < 1 || q > nip_table[family]) return 0.0;
  const auto& w = tables().w[family];
  // A family without stored weights gives 0 here, the same result as for an invalid point.
  return w.empty() ? 0.0 : w[q - 1];
}

const double* solid_n_block(int32_t family) {
  if (family < 1 || family > 9) return nullptr;
  return tables().n[family].data();
}

double solid_n(int32_t family, int32_t q, int32_t j) {
  const double* b = solid_n_block(family);
  if (!b || q < 1 || q > nip_table[family] || j < 1 || j > node_table[family]) return 0.0;
  // For family 3, point 2 and node 3 this reads index 1 + 4 * 2 = 9.
  return b[(q - 1) + nip_table[family] * (j - 1)];
}

void element_sfun_deriv(const double* xi, int32_t family, double* d) { sfun_deriv(xi, family, d); }

const int8_t (*hexc_grid())[3] { return nloc64; }
