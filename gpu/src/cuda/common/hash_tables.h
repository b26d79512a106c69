#pragma once

// Shared pieces of the hash kernels: the cell key of a point and the cell
// start and end tables built from sorted keys in one pass.

#include <cmath>
#include <cstdint>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/sort_reduce.h"

namespace hash_tables {

constexpr unsigned kTableBlock = 256;

// One thread per item in blocks of `block`; nothing is launched for no items.
template <class K>
void run(const K& k, std::uint64_t items, unsigned block, gpu::rt::Stream stream, const char* label, const char* file,
         int line) {
  if (items == 0) return;
  gpu::launch(k, gpu::Dim{static_cast<unsigned>((items + block - 1) / block), 1}, gpu::Dim{block, 1}, stream);
  __checkMsg(label, file, line);
}

// Single-precision vectors of the polygon geometry.
struct V3 {
  float x, y, z;
};
KORVANE_HD inline V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
KORVANE_HD inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
KORVANE_HD inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
KORVANE_HD inline float len(V3 a) { return sqrtf(dot(a, a)); }
KORVANE_HD inline V3 xyz(const gpu::Float4& v) { return {v.x, v.y, v.z}; }

// Nodes of a face of type 0 to 5 (3, 4, 6, 9, 10, 16); 0 for any other.
KORVANE_HD inline int faceNodeCount(std::int32_t type) {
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

// Values and (u, v) derivatives of the shape functions of a face of type 0 to
// 5 at (u, v): triangles in area coordinates (L1, L2) = (u, v); quadrilaterals
// on [-1, 1]^2. Node order as in the face records.
KORVANE_HD inline int faceShape(std::int32_t type, float u, float v, float* n, float* du, float* dv) {
  const int count = faceNodeCount(type);
  if (type == 0 || type == 2 || type == 4) {
    const float l[3] = {u, v, 1.0f - u - v};
    float d[10][3];  // derivatives by L1, L2, L3
    for (int k = 0; k < 10; ++k) d[k][0] = d[k][1] = d[k][2] = 0.0f;
    if (type == 0) {
      for (int k = 0; k < 3; ++k) {
        n[k] = l[k];
        d[k][k] = 1.0f;
      }
    } else if (type == 2) {
      for (int k = 0; k < 3; ++k) {
        n[k] = l[k] * (2.0f * l[k] - 1.0f);
        d[k][k] = 4.0f * l[k] - 1.0f;
      }
      for (int e = 0; e < 3; ++e) {
        const int a = e, b = (e + 1) % 3;
        n[3 + e] = 4.0f * l[a] * l[b];
        d[3 + e][a] = 4.0f * l[b];
        d[3 + e][b] = 4.0f * l[a];
      }
    } else {
      for (int k = 0; k < 3; ++k) {
        const float a = l[k];
        n[k] = 0.5f * a * (3.0f * a - 1.0f) * (3.0f * a - 2.0f);
        d[k][k] = 0.5f * (27.0f * a * a - 18.0f * a + 2.0f);
      }
      for (int e = 0; e < 3; ++e) {
        const int a = e, b = (e + 1) % 3, k1 = 3 + 2 * e, k2 = 4 + 2 * e;
        const float la = l[a], lb = l[b];
        n[k1] = 4.5f * la * lb * (3.0f * la - 1.0f);
        n[k2] = 4.5f * la * lb * (3.0f * lb - 1.0f);
        d[k1][a] = 4.5f * lb * (6.0f * la - 1.0f);
        d[k1][b] = 4.5f * la * (3.0f * la - 1.0f);
        d[k2][a] = 4.5f * lb * (3.0f * lb - 1.0f);
        d[k2][b] = 4.5f * la * (6.0f * lb - 1.0f);
      }
      n[9] = 27.0f * l[0] * l[1] * l[2];
      d[9][0] = 27.0f * l[1] * l[2];
      d[9][1] = 27.0f * l[0] * l[2];
      d[9][2] = 27.0f * l[0] * l[1];
    }
    for (int k = 0; k < count; ++k) {
      du[k] = d[k][0] - d[k][2];
      dv[k] = d[k][1] - d[k][2];
    }
    return count;
  }
  if (type == 1) {
    const float sx[4] = {-1.0f, 1.0f, 1.0f, -1.0f}, sy[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
    for (int k = 0; k < 4; ++k) {
      n[k] = 0.25f * (1.0f + sx[k] * u) * (1.0f + sy[k] * v);
      du[k] = 0.25f * sx[k] * (1.0f + sy[k] * v);
      dv[k] = 0.25f * sy[k] * (1.0f + sx[k] * u);
    }
    return count;
  }
  if (type != 3 && type != 5) return 0;
  const bool bi = type == 3;
  const int m = bi ? 3 : 4;
  const float t[4] = {-1.0f, bi ? 0.0f : -1.0f / 3.0f, bi ? 1.0f : 1.0f / 3.0f, 1.0f};
  float lx[4], dlx[4], ly[4], dly[4];
  for (int i = 0; i < m; ++i) {
    float vx = 1.0f, dx = 0.0f, vy = 1.0f, dy = 0.0f;
    for (int j = 0; j < m; ++j) {
      if (j == i) continue;
      const float den = t[i] - t[j];
      dx = dx * (u - t[j]) / den + vx / den;
      vx *= (u - t[j]) / den;
      dy = dy * (v - t[j]) / den + vy / den;
      vy *= (v - t[j]) / den;
    }
    lx[i] = vx;
    dlx[i] = dx;
    ly[i] = vy;
    dly[i] = dy;
  }
  // Grid positions of the nodes: corners, edge nodes, interior nodes.
  const int q9[9][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 0}, {2, 1}, {1, 2}, {0, 1}, {1, 1}};
  const int q16[16][2] = {{0, 0}, {3, 0}, {3, 3}, {0, 3}, {1, 0}, {2, 0}, {3, 1}, {3, 2},
                          {2, 3}, {1, 3}, {0, 2}, {0, 1}, {1, 1}, {2, 1}, {2, 2}, {1, 2}};
  for (int k = 0; k < count; ++k) {
    const int i = bi ? q9[k][0] : q16[k][0], j = bi ? q9[k][1] : q16[k][1];
    n[k] = lx[i] * ly[j];
    du[k] = dlx[i] * ly[j];
    dv[k] = lx[i] * dly[j];
  }
  return count;
}

// Cell t (a floored quotient) within [lo, hi], clamped before the integer
// conversion: a point far outside the grid, or one that is not a number
// (lo then), gives a quotient no integer holds.
KORVANE_HD inline std::int32_t clampedCell(float t, std::int32_t lo, std::int32_t hi) {
  if (!(t > static_cast<float>(lo))) return lo;
  if (!(t < static_cast<float>(hi))) return hi;
  const auto c = static_cast<std::int32_t>(t);
  return c < hi ? c : hi;
}

// Key of the cell holding (px, py, pz); `outside` when the point lies beyond
// [origin, end] on any axis (a NaN coordinate is outside).
KORVANE_HD inline std::uint32_t cellKey(float px, float py, float pz, float ox, float oy, float oz, float ex, float ey,
                                        float ez, float cx, float cy, float cz, std::uint32_t nx, std::uint32_t ny,
                                        std::uint32_t nz) {
  const std::uint32_t outside = nx * ny * nz + 1u;
  if (!(px >= ox && px <= ex && py >= oy && py <= ey && pz >= oz && pz <= ez)) return outside;
  // A point on the end face gives cell n, which the modulo wraps to 0.
  const auto last = [](std::uint32_t n) { return static_cast<std::int32_t>(n > 0x7fffffffu ? 0x7fffffffu : n); };
  const auto gx = static_cast<std::uint32_t>(clampedCell(floorf((px - ox) / cx), 0, last(nx)));
  const auto gy = static_cast<std::uint32_t>(clampedCell(floorf((py - oy) / cy), 0, last(ny)));
  const auto gz = static_cast<std::uint32_t>(clampedCell(floorf((pz - oz) / cz), 0, last(nz)));
  return ((gz % nz) * ny + (gy % ny)) * nx + (gx % nx);
}

// Start and end of every key present in a sorted key array; with `boxIn`
// set it also gathers boxes and activity words into the sorted order.
struct CellStartKernel {
  const std::uint32_t* keys;
  std::int32_t* start;
  std::int32_t* end;
  std::uint32_t n;
  const std::uint32_t* sortedIndex = nullptr;
  gpu::Float4* boxOut = nullptr;
  std::int32_t* activityOut = nullptr;
  const gpu::Float4* boxIn = nullptr;
  const std::int32_t* activityIn = nullptr;

  static constexpr int phases = 2;
  struct Shared {
    std::uint32_t key[kTableBlock + 1];
  };
  KORVANE_HD void phase(int p, const gpu::Index& idx, Shared& s) const {
    const std::uint32_t i = idx.globalX(), t = idx.threadIdx.x;
    if (p == 0) {
      if (i >= n) return;
      s.key[t + 1] = keys[i];
      if (t == 0 && i > 0) s.key[0] = keys[i - 1];
      return;
    }
    if (i >= n) return;
    const std::uint32_t k = s.key[t + 1];
    if (i == 0 || k != s.key[t]) {
      start[k] = static_cast<std::int32_t>(i);
      if (i > 0) end[s.key[t]] = static_cast<std::int32_t>(i);
    }
    if (i == n - 1) end[k] = static_cast<std::int32_t>(i + 1);
    if (boxIn != nullptr) {
      const std::uint32_t j = sortedIndex[i];
      boxOut[i] = boxIn[j];
      activityOut[i] = activityIn[j];
    }
  }
};

}  // namespace hash_tables
