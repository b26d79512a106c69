#pragma once

// Parent faces of the contact triangles: node positions, Lagrange shape
// functions with their derivatives, uniform-pressure weights. Types: 0
// triangle (3 nodes), 1 quadrilateral (4), 2 triangle (6), 3 quadrilateral
// (9), 4 triangle (10), 5 quadrilateral (16); triangles in area coordinates
// xi, eta, 1 - xi - eta with node 0 at (1, 0), 1 at (0, 1), 2 at (0, 0);
// quadrilaterals on [-1, 1]^2. Switch functions, so that device code needs
// no tables.

#include "gpu/kernel.h"

namespace particles_contact {

KORVANE_HD inline int faceNodeCount(int type) {
  switch (type) {
    case 0: return 3;
    case 1: return 4;
    case 2: return 6;
    case 3: return 9;
    case 4: return 10;
    case 5: return 16;
    default: return 0;
  }
}

KORVANE_HD inline bool triangleFace(int type) { return type == 0 || type == 2 || type == 4; }

// Order of the face: 1 linear, 2 quadratic, 3 cubic.
KORVANE_HD inline int faceOrder(int type) { return type < 0 || type > 5 ? 0 : type / 2 + 1; }

// Contact triangles cut from a face: k^2 from a triangle of order k, 2 k^2
// from a quadrilateral.
KORVANE_HD inline int faceTriangleCount(int type) {
  const int k = faceOrder(type);
  return triangleFace(type) ? k * k : 2 * k * k;
}

// Parametric position of node a.
KORVANE_HD inline void nodePosition(int type, int a, float& xi, float& eta) {
  const float t = 1.0f / 3.0f;
  xi = eta = 0.0f;
  if (triangleFace(type)) {
    switch (a) {
      case 0: xi = 1.0f; return;
      case 1: eta = 1.0f; return;
      case 2: return;
      default: break;
    }
    if (type == 2) {
      if (a == 3) xi = 0.5f, eta = 0.5f;
      else if (a == 4) eta = 0.5f;
      else if (a == 5) xi = 0.5f;
      return;
    }
    switch (a) {
      case 3: xi = 2.0f * t, eta = t; return;
      case 4: xi = t, eta = 2.0f * t; return;
      case 5: eta = 2.0f * t; return;
      case 6: eta = t; return;
      case 7: xi = t; return;
      case 8: xi = 2.0f * t; return;
      case 9: xi = t, eta = t; return;
      default: return;
    }
  }
  switch (a) {
    case 0: xi = -1.0f, eta = -1.0f; return;
    case 1: xi = 1.0f, eta = -1.0f; return;
    case 2: xi = 1.0f, eta = 1.0f; return;
    case 3: xi = -1.0f, eta = 1.0f; return;
    default: break;
  }
  if (type == 3) {
    switch (a) {
      case 4: eta = -1.0f; return;
      case 5: xi = 1.0f; return;
      case 6: eta = 1.0f; return;
      case 7: xi = -1.0f; return;
      default: return;
    }
  }
  switch (a) {
    case 4: xi = -t, eta = -1.0f; return;
    case 5: xi = t, eta = -1.0f; return;
    case 6: xi = 1.0f, eta = -t; return;
    case 7: xi = 1.0f, eta = t; return;
    case 8: xi = t, eta = 1.0f; return;
    case 9: xi = -t, eta = 1.0f; return;
    case 10: xi = -1.0f, eta = t; return;
    case 11: xi = -1.0f, eta = -t; return;
    case 12: xi = -t, eta = -t; return;
    case 13: xi = t, eta = -t; return;
    case 14: xi = t, eta = t; return;
    case 15: xi = -t, eta = t; return;
    default: return;
  }
}

// A value with its xi and eta derivatives.
struct Dual {
  float v, x, e;
};
KORVANE_HD inline Dual operator*(Dual a, Dual b) { return Dual{a.v * b.v, a.x * b.v + a.v * b.x, a.e * b.v + a.v * b.e}; }
KORVANE_HD inline Dual scale(Dual a, float s) { return Dual{a.v * s, a.x * s, a.e * s}; }
KORVANE_HD inline Dual shift(Dual a, float s) { return Dual{a.v + s, a.x, a.e}; }

// 1-D Lagrange polynomial of point i among the m points -1 ... 1.
KORVANE_HD inline Dual lagrange(Dual s, int i, int m) {
  const float step = 2.0f / static_cast<float>(m - 1);
  const float pi = -1.0f + step * static_cast<float>(i);
  Dual r{1.0f, 0.0f, 0.0f};
  for (int j = 0; j < m; ++j) {
    if (j == i) continue;
    const float pj = -1.0f + step * static_cast<float>(j);
    r = r * scale(shift(s, -pj), 1.0f / (pi - pj));
  }
  return r;
}

// Shape functions at (xi, eta) and their derivatives; the node count.
KORVANE_HD inline int shape(int type, float xi, float eta, float* N, float* Nx, float* Ne) {
  const int count = faceNodeCount(type), k = faceOrder(type);
  const Dual X{xi, 1.0f, 0.0f}, E{eta, 0.0f, 1.0f};
  for (int a = 0; a < count; ++a) {
    float px = 0.0f, pe = 0.0f;
    nodePosition(type, a, px, pe);
    Dual r{1.0f, 0.0f, 0.0f};
    if (triangleFace(type)) {
      // Product of (k L - s) / (s + 1) over s < k L_a for each area coordinate.
      const Dual L[3] = {X, E, Dual{1.0f - xi - eta, -1.0f, -1.0f}};
      const float La[3] = {px, pe, 1.0f - px - pe};
      for (int c = 0; c < 3; ++c) {
        const int I = static_cast<int>(La[c] * static_cast<float>(k) + 0.5f);
        for (int s = 0; s < I; ++s) r = r * scale(shift(scale(L[c], static_cast<float>(k)), -static_cast<float>(s)), 1.0f / static_cast<float>(s + 1));
      }
    } else {
      const int m = k + 1;
      const float step = 2.0f / static_cast<float>(k);
      const int i = static_cast<int>((px + 1.0f) / step + 0.5f), j = static_cast<int>((pe + 1.0f) / step + 0.5f);
      r = lagrange(X, i, m) * lagrange(E, j, m);
    }
    N[a] = r.v, Nx[a] = r.x, Ne[a] = r.e;
  }
  return count;
}

// Uniform-pressure weight of face node a.
KORVANE_HD inline float faceWeight(int type, int a) {
  switch (type) {
    case 0: return 1.0f / 3.0f;
    case 1: return 0.25f;
    case 2: return a < 3 ? 0.0f : 1.0f / 3.0f;
    case 3: return a < 4 ? 1.0f / 36.0f : a < 8 ? 4.0f / 36.0f : 16.0f / 36.0f;
    case 4: return a < 3 ? 1.0f / 30.0f : a < 9 ? 0.075f : 0.45f;
    case 5: return a < 4 ? 1.0f / 64.0f : a < 12 ? 3.0f / 64.0f : 9.0f / 64.0f;
    default: return 0.0f;
  }
}

}  // namespace particles_contact
