/*
 * Computes a signed size measure for a solid element from its node coordinates, so that an
 * inverted or badly distorted element shows up as a negative or small number.
 * computeElementVolumeCheck picks a routine by element family; that routine builds a table of
 * shape function derivatives per integration point on its first call and keeps it in a
 * function-local static. evaluate then combines the table with the coordinates, turns each point
 * into a weighted Jacobian determinant and keeps the smallest. The linear tetrahedron skips all
 * this, because its determinant is constant and gives the volume directly. Node order matters
 * throughout: row a of a derivative table belongs to coordinate a.
 */
#include "input_parser/element_volume_check.h"

#include <algorithm>
#include <cstddef>

namespace input_parser {

namespace {

using Coords = std::vector<std::array<double, 3>>;
// Four derivative columns per node.
using Derivs = std::vector<std::array<double, 4>>;

// Grid indices of the 27- and 64-node hexahedra.
constexpr int kNloc27[27][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 2}, {2, 0, 2}, {2, 2, 2},
                                {0, 2, 2}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}, {1, 0, 2}, {2, 1, 2},
                                {1, 2, 2}, {0, 1, 2}, {0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}, {0, 1, 1},
                                {2, 1, 1}, {1, 0, 1}, {1, 2, 1}, {1, 1, 0}, {1, 1, 2}, {1, 1, 1}};
// Eight corners come first, then 24 edge nodes, 24 face nodes and 8 interior nodes. Each triple
// indexes both kCubicNodes, for the node position, and kCoords4 and kWeights4, for the integration
// point of the same number, so reordering rows also renumbers the reported points.
constexpr int kNloc64[64][3] = {
    {0, 0, 0}, {3, 0, 0}, {3, 3, 0}, {0, 3, 0}, {0, 0, 3}, {3, 0, 3}, {3, 3, 3}, {0, 3, 3}, {1, 0, 0}, {2, 0, 0},
    {3, 1, 0}, {3, 2, 0}, {2, 3, 0}, {1, 3, 0}, {0, 2, 0}, {0, 1, 0}, {1, 0, 3}, {2, 0, 3}, {3, 1, 3}, {3, 2, 3},
    {2, 3, 3}, {1, 3, 3}, {0, 2, 3}, {0, 1, 3}, {0, 0, 1}, {0, 0, 2}, {3, 0, 1}, {3, 0, 2}, {3, 3, 1}, {3, 3, 2},
    {0, 3, 1}, {0, 3, 2}, {0, 1, 1}, {0, 1, 2}, {0, 2, 2}, {0, 2, 1}, {3, 1, 1}, {3, 2, 1}, {3, 2, 2}, {3, 1, 2},
    {1, 0, 1}, {2, 0, 1}, {2, 0, 2}, {1, 0, 2}, {1, 3, 1}, {1, 3, 2}, {2, 3, 2}, {2, 3, 1}, {1, 1, 0}, {1, 2, 0},
    {2, 2, 0}, {2, 1, 0}, {1, 1, 3}, {2, 1, 3}, {2, 2, 3}, {1, 2, 3}, {1, 1, 1}, {2, 1, 1}, {2, 2, 1}, {1, 2, 1},
    {1, 1, 2}, {2, 1, 2}, {2, 2, 2}, {1, 2, 2}};

// 1/sqrt(3) to five digits. The abscissae here are rounded, so results agree with the exact Gauss
// rule only to about that many digits.
constexpr double kG2 = 0.57735;
constexpr double kCoords3[3] = {-0.7746, 0.0, 0.7746};
// The weights of a line add up to 2, the length of [-1, 1], so the 27 products of three weights
// add up to 8, the volume of the reference cube.
constexpr double kWeights3[3] = {0.55555555555556, 0.88888888888889, 0.55555555555556};
constexpr double kCoords4[4] = {-0.8611, -0.34, 0.34, 0.8611};
constexpr double kWeights4[4] = {0.347855, 0.652145, 0.652145, 0.347855};

// Lagrange functions on the given abscissae and their derivatives at x.
template <int M>
void lagrange(const double (&at)[M], double x, double (&f)[M], double (&d)[M]) {
  for (int a = 0; a < M; ++a) {
    double value = 1.0, deriv = 0.0;
    for (int b = 0; b < M; ++b) {
      if (b == a) continue;
      const double s = 1.0 / (at[a] - at[b]);
      // Product rule, one factor at a time: deriv must be updated before value, since it needs the
      // product without the current factor. For nodes -1, 0, 1 with a = 2 and x = 1, deriv goes 0,
      // 0.5, 1.5 while value stays 1.
      deriv = deriv * (x - at[b]) * s + value * s;
      value *= (x - at[b]) * s;
    }
    f[a] = value;
    d[a] = deriv;
  }
}

constexpr double kQuadNodes[3] = {-1.0, 0.0, 1.0};
constexpr double kCubicNodes[4] = {-1.0, -1.0 / 3.0, 1.0 / 3.0, 1.0};

// Triple product a . (b x c); swapping two arguments flips the sign, which the prism routines
// depend on.
double det3(const std::array<double, 3>& a, const std::array<double, 3>& b, const std::array<double, 3>& c) {
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}

// Sums over the nodes of x times the first K derivative columns, in node
// order; kept in registers apart from the result, which may share memory
// with x and d.
template <int K = 4>
std::array<std::array<double, 3>, 4> sums(const Coords& x, const Derivs& d) {
  double t[K][3] = {};
  // The shorter list sets the count, so neither array is read past its end.
  const std::size_t n = std::min(x.size(), d.size());
  for (std::size_t a = 0; a < n; ++a) {
    const double* xa = x[a].data();
    const double* da = d[a].data();
#pragma GCC unroll 4
    for (int k = 0; k < K; ++k)
#pragma GCC unroll 3
      for (int c = 0; c < 3; ++c) t[k][c] += xa[c] * da[k];
  }
  // With K = 3 the fourth row stays zero; jacobianHex reads only the first three.
  std::array<std::array<double, 3>, 4> s{};
  for (int k = 0; k < K; ++k)
    for (int c = 0; c < 3; ++c) s[static_cast<std::size_t>(k)][static_cast<std::size_t>(c)] = t[k][c];
  return s;
}

std::array<double, 3> minus(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

// Serves families whose first three columns are derivatives along three independent coordinates.
// That includes the linear prism, where lambda A has already been eliminated.
double jacobianHex(const Coords& x, const Derivs& d) {
  const auto s = sums<3>(x, d);
  return det3(s[0], s[1], s[2]);
}

// The four columns treat the barycentric coordinates as independent although they add up to 1.
// Subtracting the first sum applies that constraint: moving along L1 at fixed L2 and L3 lowers L0
// by the same amount.
double jacobianTet(const Coords& x, const Derivs& d) {
  const auto s = sums(x, d);
  return det3(minus(s[1], s[0]), minus(s[2], s[0]), minus(s[3], s[0]));
}

// Only the three triangle columns are tied by lambda A + B + C = 1, so the zeta column s[3] is
// used without a subtraction.
double jacobianCurvedPrism(const Coords& x, const Derivs& d) {
  const auto s = sums(x, d);
  return det3(minus(s[1], s[0]), minus(s[2], s[0]), s[3]);
}

// Keeps the first value and every strictly smaller one (NaN never replaces).
struct Minimum {
  VolumeCheckResult r{true, 0.0, 0};
  void take(double v, int point) {
    // Point number 0 marks the empty state, so points must be numbered from 1. On a tie the
    // earlier point stays, and a NaN in first place also stays, because no comparison with it is
    // true.
    if (r.integrationPoint == 0 || v < r.value) {
      r.value = v;
      r.integrationPoint = point;
    }
  }
};

void hexlDerivatives(double xi, double eta, double zeta, Derivs& d) {
  static constexpr double s[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                     {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  d.assign(8, {});
  for (int a = 0; a < 8; ++a) {
    // Each factor is 0 or 2 at a corner, so the product of three divided by 8 is 1 at node a and 0
    // at the other corners. The division is already in the derivatives, which is why hexl adds its
    // points with factor 1.
    const double fx = 1 + xi * s[a][0], fy = 1 + eta * s[a][1], fz = 1 + zeta * s[a][2];
    d[static_cast<std::size_t>(a)] = {s[a][0] * fy * fz / 8, fx * s[a][1] * fz / 8, fx * fy * s[a][2] / 8, 0.0};
  }
}

template <int M, int N>
void tensorDerivatives(const double (&nodes)[M], const int (&nloc)[N][3], double xi, double eta, double zeta,
                       Derivs& d) {
  // One-dimensional values and slopes are computed once per direction and then multiplied per
  // node; each column takes the slope in its own direction and values in the other two.
  double fx[M], dx[M], fy[M], dy[M], fz[M], dz[M];
  lagrange(nodes, xi, fx, dx);
  lagrange(nodes, eta, fy, dy);
  lagrange(nodes, zeta, fz, dz);
  d.assign(N, {});
  for (int a = 0; a < N; ++a) {
    const int i = nloc[a][0], j = nloc[a][1], l = nloc[a][2];
    d[static_cast<std::size_t>(a)] = {dx[i] * fy[j] * fz[l], fx[i] * dy[j] * fz[l], fx[i] * fy[j] * dz[l], 0.0};
  }
}

// Corner k (0-based) of a tetrahedron: derivative of Lk(2Lk - 1) and of
// Lk(3Lk - 1)(3Lk - 2)/2.
void tetqDerivatives(const double (&L)[4], Derivs& d) {
  static constexpr int edges[6][2] = {{0, 1}, {1, 2}, {0, 2}, {1, 3}, {2, 3}, {0, 3}};
  // assign clears every row, which the code below needs: it writes only the nonzero columns, one
  // for a corner and two for an edge node.
  d.assign(10, {});
  for (int k = 0; k < 4; ++k) d[static_cast<std::size_t>(k)][static_cast<std::size_t>(k)] = 4 * L[k] - 1;
  for (int e = 0; e < 6; ++e) {
    // Edge node function 4 Li Lj, so each derivative holds the other coordinate. Rows 4 to 9
    // follow the edges table, which therefore fixes the expected order of the midside nodes.
    const int i = edges[e][0], j = edges[e][1];
    auto& row = d[static_cast<std::size_t>(4 + e)];
    row[static_cast<std::size_t>(i)] = 4 * L[j];
    row[static_cast<std::size_t>(j)] = 4 * L[i];
  }
}

void tetcDerivatives(const double (&L)[4], Derivs& d) {
  // Edge node "i-j near i": (9/2) Li Lj (3Li - 1).
  static constexpr int edges[12][2] = {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 0}, {0, 2},
                                       {1, 3}, {3, 1}, {2, 3}, {3, 2}, {0, 3}, {3, 0}};
  static constexpr int faces[4][3] = {{0, 1, 2}, {0, 1, 3}, {1, 2, 3}, {0, 2, 3}};
  d.assign(20, {});
  for (int k = 0; k < 4; ++k)
    d[static_cast<std::size_t>(k)][static_cast<std::size_t>(k)] = (27 * L[k] * L[k] - 18 * L[k] + 2) / 2;
  for (int e = 0; e < 12; ++e) {
    // The pair is directed: i is the nearer corner, and swapping i and j describes the other node
    // on that edge. Rows 4 to 15 are edge nodes and rows 16 to 19 are face nodes with function 27
    // Li Lj Lk.
    const int i = edges[e][0], j = edges[e][1];
    auto& row = d[static_cast<std::size_t>(4 + e)];
    row[static_cast<std::size_t>(i)] = 4.5 * L[j] * (6 * L[i] - 1);
    row[static_cast<std::size_t>(j)] = 4.5 * L[i] * (3 * L[i] - 1);
  }
  for (int f = 0; f < 4; ++f) {
    const int i = faces[f][0], j = faces[f][1], k = faces[f][2];
    auto& row = d[static_cast<std::size_t>(16 + f)];
    row[static_cast<std::size_t>(i)] = 27 * L[j] * L[k];
    row[static_cast<std::size_t>(j)] = 27 * L[i] * L[k];
    row[static_cast<std::size_t>(k)] = 27 * L[i] * L[j];
  }
}

void prilDerivatives(double lc, double lb, double zeta, Derivs& d) {
  // The factor 1/2 of each linear zeta function is left out of the table. Every column is thus
  // twice its true value, and pril makes up for it with 1/8 in its factor.
  const double la = 1 - lb - lc, m = 1 - zeta, p = 1 + zeta;
  // Columns: d/d(lambda C), d/d(lambda B), d/d(zeta).
  d = {{-m, -m, -la, 0}, {0, m, -lb, 0}, {0, p, lb, 0}, {-p, -p, la, 0}, {m, 0, -lc, 0}, {p, 0, lc, 0}};
}

// Triangle function of a prism node: corner i, edge i-j (quadratic: midpoint;
// cubic: the point near i) or the centroid.
struct TriangleFn {
  int kind;  // 0 corner, 1 edge, 2 centroid
  int i, j;
};

// Value and gradient (with respect to lambda A, B, C, all independent).
void triangleQuadratic(const TriangleFn& t, const double (&l)[3], double& f, double (&g)[3]) {
  g[0] = g[1] = g[2] = 0;
  if (t.kind == 0) {
    const int i = t.i, j = (i + 1) % 3, k = (i + 2) % 3;
    // Equals l[i](2 l[i] - 1) when the three coordinates add up to 1. The single gradient entries
    // differ from those of that form, but their differences, which are all jacobianCurvedPrism
    // uses, are the same: g[i] - g[j] = 4 l[i] - 1.
    f = l[i] - 2 * l[i] * (l[j] + l[k]);
    g[i] = 1 - 2 * (l[j] + l[k]);
    g[j] = -2 * l[i];
    g[k] = -2 * l[i];
  } else {
    // Every kind other than a corner is taken as an edge here, so a quadratic node table must not
    // contain centroid().
    f = 4 * l[t.i] * l[t.j];
    g[t.i] = 4 * l[t.j];
    g[t.j] = 4 * l[t.i];
  }
}

void triangleCubic(const TriangleFn& t, const double (&l)[3], double& f, double (&g)[3]) {
  g[0] = g[1] = g[2] = 0;
  if (t.kind == 0) {
    const double x = l[t.i];
    f = x * (3 * x - 1) * (3 * x - 2) / 2;
    g[t.i] = (27 * x * x - 18 * x + 2) / 2;
  } else if (t.kind == 1) {
    const double a = l[t.i], b = l[t.j];
    f = 4.5 * a * b * (3 * a - 1);
    g[t.i] = 4.5 * b * (6 * a - 1);
    g[t.j] = 4.5 * a * (3 * a - 1);
  } else {
    f = 27 * l[0] * l[1] * l[2];
    g[0] = 27 * l[1] * l[2];
    g[1] = 27 * l[0] * l[2];
    g[2] = 27 * l[0] * l[1];
  }
}

struct PrismNode {
  TriangleFn t;
  int level;  // index into the level abscissae
};

constexpr int A = 0, B = 1, C = 2;
constexpr TriangleFn corner(int i) { return {0, i, 0}; }
constexpr TriangleFn edge(int i, int j) { return {1, i, j}; }
constexpr TriangleFn centroid() { return {2, 0, 0}; }

// Quadratic prism, levels -1, 0, +1 as 0, 1, 2.
constexpr PrismNode kPriq[18] = {
    {corner(A), 0},  {corner(B), 0},  {corner(B), 2},  {corner(A), 2},  {corner(C), 0},  {corner(C), 2},
    {edge(A, B), 0}, {corner(B), 1},  {edge(A, B), 2}, {corner(A), 1},  {corner(C), 1},  {edge(A, C), 0},
    {edge(B, C), 0}, {edge(B, C), 2}, {edge(A, C), 2}, {edge(A, B), 1}, {edge(B, C), 1}, {edge(A, C), 1}};

// Cubic prism, levels -1, -1/3, +1/3, +1 as 0 to 3; edge(i, j) is the point
// one third from i towards j.
constexpr PrismNode kPric[40] = {
    {corner(A), 0},  {corner(B), 0},  {corner(B), 3},  {corner(A), 3},  {corner(C), 0},  {corner(C), 3},
    {edge(A, B), 0}, {edge(B, A), 0}, {corner(B), 1},  {corner(B), 2},  {edge(B, A), 3}, {edge(A, B), 3},
    {corner(A), 2},  {corner(A), 1},  {corner(C), 1},  {corner(C), 2},  {edge(A, C), 0}, {edge(C, A), 0},
    {edge(B, C), 0}, {edge(C, B), 0}, {edge(B, C), 3}, {edge(C, B), 3}, {edge(A, C), 3}, {edge(C, A), 3},
    {edge(A, B), 1}, {edge(A, B), 2}, {edge(B, A), 2}, {edge(B, A), 1}, {edge(B, C), 1}, {edge(B, C), 2},
    {edge(C, B), 2}, {edge(C, B), 1}, {edge(C, A), 1}, {edge(C, A), 2}, {edge(A, C), 2}, {edge(A, C), 1},
    {centroid(), 0}, {centroid(), 3}, {centroid(), 1}, {centroid(), 2}};

template <int N, int M>
void prismDerivatives(const PrismNode (&nodes)[N], const double (&levels)[M], bool cubic, const double (&l)[3],
                      double zeta, Derivs& d) {
  // A prism node function is a triangle function times a Lagrange function of its level. The first
  // three columns differentiate the triangle part and the fourth the level part.
  double fz[M], dz[M];
  lagrange(levels, zeta, fz, dz);
  d.assign(N, {});
  for (int a = 0; a < N; ++a) {
    double f = 0, g[3];
    // The flag must agree with the node table: kPriq goes with the quadratic functions and kPric
    // with the cubic ones.
    if (cubic) triangleCubic(nodes[a].t, l, f, g);
    else triangleQuadratic(nodes[a].t, l, f, g);
    const int k = nodes[a].level;
    d[static_cast<std::size_t>(a)] = {g[0] * fz[k], g[1] * fz[k], g[2] * fz[k], f * dz[k]};
  }
}

void priqDerivatives(const double (&l)[3], double zeta, Derivs& d) {
  prismDerivatives(kPriq, kQuadNodes, false, l, zeta, d);
}

void pricDerivatives(const double (&l)[3], double zeta, Derivs& d) {
  prismDerivatives(kPric, kCubicNodes, true, l, zeta, d);
}

// Derivative table and weight factor of each integration point of a family:
// they do not depend on the element, so each is built once.
struct Rule {
  std::vector<Derivs> d;
  std::vector<double> factor;
  void add(const Derivs& derivs, double f) {
    d.push_back(derivs);
    factor.push_back(f);
  }
};

VolumeCheckResult evaluate(const Coords& x, const Rule& rule, double (*jacobian)(const Coords&, const Derivs&)) {
  // The minimum is taken over determinant times factor, not over the bare determinant. For a
  // 27-node cube of edge 2 the determinant is 1 everywhere, yet a corner point gives about 0.171
  // and the centre 0.702, so the result is one point's share and not the element volume.
  Minimum m;
  for (std::size_t p = 0; p < rule.d.size(); ++p)
    m.take(jacobian(x, rule.d[p]) * rule.factor[p], static_cast<int>(p) + 1);
  return m.r;
}

VolumeCheckResult hexl(const Coords& x) {
  static const Rule rule = [] {
    static constexpr double s[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                       {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    Rule r;
    Derivs d;
    for (int p = 0; p < 8; ++p) {
      // The sign table repeats the corner order of hexlDerivatives, so point p lies on the
      // diagonal towards node p.
      hexlDerivatives(s[p][0] * kG2, s[p][1] * kG2, s[p][2] * kG2, d);
      r.add(d, 1.0);
    }
    return r;
  }();
  return evaluate(x, rule, jacobianHex);
}

template <int M, int N>
VolumeCheckResult hexHigher(const Coords& x, const double (&nodes)[M], const int (&nloc)[N][3],
                            const double (&coords)[M], const double (&weights)[M]) {
  // One static exists per pair M, N and captures the tables of the first call only. Each pair must
  // therefore always be called with the same nodes, nloc, coords and weights; another set with
  // equal sizes would be ignored.
  static const Rule rule = [&] {
    Rule r;
    Derivs d;
    for (int p = 0; p < N; ++p) {
      const int i = nloc[p][0], j = nloc[p][1], l = nloc[p][2];
      tensorDerivatives(nodes, nloc, coords[i], coords[j], coords[l], d);
      r.add(d, weights[i] * weights[j] * weights[l]);
    }
    return r;
  }();
  return evaluate(x, rule, jacobianHex);
}

VolumeCheckResult tetq(const Coords& x) {
  static const Rule rule = [] {
    static constexpr double a = 0.5854, b = 0.1382;
    static constexpr double pts[4][4] = {{a, b, b, b}, {b, a, b, b}, {b, b, a, b}, {b, b, b, a}};
    Rule r;
    Derivs d;
    for (int p = 0; p < 4; ++p) {
      tetqDerivatives(pts[p], d);
      // The reference tetrahedron has volume 1/6, shared equally by four points: 1/6 / 4 = 1/24.
      r.add(d, 1.0 / 24);
    }
    return r;
  }();
  return evaluate(x, rule, jacobianTet);
}

VolumeCheckResult tetc(const Coords& x) {
  static const Rule rule = [] {
    static constexpr double a = 0.579, b = 0.14033, c = 0.043, e = 0.457;
    static constexpr double pts[10][4] = {{a, b, b, b}, {b, a, b, b}, {b, b, a, b}, {b, b, b, a}, {c, c, e, e},
                                          {e, c, c, e}, {e, e, c, c}, {c, e, c, e}, {e, c, e, c}, {c, e, e, c}};
    Rule r;
    Derivs d;
    for (int p = 0; p < 10; ++p) {
      tetcDerivatives(pts[p], d);
      // Four points towards the corners and six near the edge midpoints: 4 * 0.032917 + 6 *
      // 0.0058333 is about 1/6, the reference volume.
      r.add(d, p < 4 ? 0.032917 : 0.0058333);
    }
    return r;
  }();
  return evaluate(x, rule, jacobianTet);
}

VolumeCheckResult pril(const Coords& x) {
  static const Rule rule = [] {
    // Each point is lambda C, lambda B, zeta. The order on a level is near A, near C, near B,
    // which differs from the node order, so point 2 lies near the fifth node.
    static constexpr double pts[6][3] = {{0.2, 0.2, -kG2}, {0.6, 0.2, -kG2}, {0.2, 0.6, -kG2},
                                         {0.2, 0.2, kG2},  {0.6, 0.2, kG2},  {0.2, 0.6, kG2}};
    Rule r;
    Derivs d;
    for (int p = 0; p < 6; ++p) {
      prilDerivatives(pts[p][0], pts[p][1], pts[p][2], d);
      // 1/48 is the point weight 1/6 times the 1/8 left out of the derivatives. A prism with A at
      // the origin, C at (1,0,0), B at (0,1,0) and height 1 has determinant 4 here, and 4/48 is
      // one sixth of its volume 0.5.
      r.add(d, 1.0 / 48);
    }
    return r;
  }();
  return evaluate(x, rule, jacobianHex);
}

VolumeCheckResult priq(const Coords& x) {
  static const Rule rule = [] {
    static constexpr double a = 0.6666, b = 0.1667, z = 0.7746;
    static constexpr double pts[9][4] = {{a, b, b, -z}, {b, a, b, -z}, {b, a, b, z}, {a, b, b, z}, {b, b, a, -z},
                                         {b, b, a, z},  {a, b, b, 0},  {b, a, b, 0}, {b, b, a, 0}};
    Rule r;
    Derivs d;
    for (int p = 0; p < 9; ++p) {
      const double l[3] = {pts[p][0], pts[p][1], pts[p][2]};
      priqDerivatives(l, pts[p][3], d);
      // The minus sign aligns the orientation with pril: here the columns run B, C, zeta, there C,
      // B, zeta, and that swap negates the determinant. The nine weights add up to about 1, the
      // volume of the reference prism.
      r.add(d, -(p < 6 ? 0.091784 : 0.149764));
    }
    return r;
  }();
  return evaluate(x, rule, jacobianCurvedPrism);
}

VolumeCheckResult pric(const Coords& x) {
  static const Rule rule = [] {
    static constexpr double a = 0.7974269, b = 0.1012865, c = 0.470142, d0 = 0.0597159, e = 0.3333333;
    static constexpr double z1 = 0.8611, z2 = 0.34;
    // Each weight is a triangle weight times a line weight from kWeights4. Points at z1 carry w1,
    // w2 or w5 and those at z2 carry w3, w4 or w6, so w3/w1 equals 0.652145/0.347855.
    static constexpr double w1 = 0.021904276977819, w2 = 0.023026973272677, w3 = 0.041065313022181,
                            w4 = 0.043170101727322, w5 = 0.039133670077963, w6 = 0.073366329922036;
    static constexpr double pts[28][5] = {
        {a, b, b, -z1, w1},  {b, a, b, -z1, w1},  {b, a, b, z1, w1},   {a, b, b, z1, w1},   {b, b, a, -z1, w1},
        {b, b, a, z1, w1},   {c, c, d0, -z1, w2}, {b, a, b, -z2, w3},  {b, a, b, z2, w3},   {c, c, d0, z1, w2},
        {a, b, b, z2, w3},   {a, b, b, -z2, w3},  {b, b, a, -z2, w3},  {b, b, a, z2, w3},   {c, d0, c, -z1, w2},
        {d0, c, c, -z1, w2}, {d0, c, c, z1, w2},  {c, d0, c, z1, w2},  {c, c, d0, -z2, w4}, {c, c, d0, z2, w4},
        {d0, c, c, -z2, w4}, {d0, c, c, z2, w4},  {c, d0, c, -z2, w4}, {c, d0, c, z2, w4},  {e, e, e, -z1, w5},
        {e, e, e, z1, w5},   {e, e, e, -z2, w6},  {e, e, e, z2, w6}};
    Rule r;
    Derivs d;
    for (int p = 0; p < 28; ++p) {
      const double l[3] = {pts[p][0], pts[p][1], pts[p][2]};
      pricDerivatives(l, pts[p][3], d);
      // Negated for the same column order as in priq.
      r.add(d, -pts[p][4]);
    }
    return r;
  }();
  return evaluate(x, rule, jacobianCurvedPrism);
}

}  // namespace

int nodesOf(ElementType type) {
  switch (type) {
    case ElementType::LTET: return 4;
    case ElementType::LHEX: return 8;
    case ElementType::QTET: return 10;
    case ElementType::QHEX: return 27;
    case ElementType::CTET: return 20;
    case ElementType::CHEX: return 64;
    case ElementType::LPRISM: return 6;
    case ElementType::QPRISM: return 18;
    case ElementType::CPRISM: return 40;
    case ElementType::SHELL: return 4;
  }
  // Reached only by a value cast from outside the enumerators; computeElementVolumeCheck relies on
  // this 0 to turn such a type away.
  return 0;
}

VolumeCheckResult computeElementVolumeCheck(ElementType type, const Coords& x) {
  // Shells have no volume to check; this is the only case reported as not applicable.
  if (type == ElementType::SHELL) return {false, 0.0, 0};
  const int n = nodesOf(type);
  if (type == ElementType::LTET) {
    // Point number 0 tells the caller that nothing was evaluated; the value 0.0 alone cannot, as a
    // flat element gives it too. Unlike the other families, extra coordinates are accepted here
    // and ignored.
    if (x.size() < 4) return {true, 0.0, 0};
    const auto a = minus(x[1], x[0]), b = minus(x[2], x[0]), c = minus(x[3], x[0]);
    // The true signed volume: nodes at the origin and at 1 on x, y and z give 1/6, and swapping
    // two of them gives -1/6.
    return {true, det3(a, b, c) / 6, 1};
  }
  // Only a full node list is evaluated.
  if (n == 0 || x.size() != static_cast<std::size_t>(n)) return {true, 0.0, 0};
  switch (type) {
    case ElementType::LHEX: return hexl(x);
    case ElementType::QTET: return tetq(x);
    case ElementType::QHEX: return hexHigher(x, kQuadNodes, kNloc27, kCoords3, kWeights3);
    case ElementType::CTET: return tetc(x);
    case ElementType::CHEX: return hexHigher(x, kCubicNodes, kNloc64, kCoords4, kWeights4);
    case ElementType::LPRISM: return pril(x);
    case ElementType::QPRISM: return priq(x);
    case ElementType::CPRISM: return pric(x);
    default: return {true, 0.0, 0};
  }
}

std::string elementTypeToString(ElementType type) {
  switch (type) {
    case ElementType::LTET: return "linear tetrahedron";
    case ElementType::LHEX: return "linear hexahedron";
    case ElementType::QTET: return "quadratic tetrahedron";
    case ElementType::QHEX: return "quadratic hexahedron";
    case ElementType::CTET: return "cubic tetrahedron";
    case ElementType::CHEX: return "cubic hexahedron";
    case ElementType::LPRISM: return "linear pentahedron";
    case ElementType::QPRISM: return "quadratic pentahedron";
    case ElementType::CPRISM: return "cubic pentahedron";
    case ElementType::SHELL: return "shell";
  }
  return "unknown";
}

}  // namespace input_parser
