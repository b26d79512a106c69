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

// Key of the cell holding (px, py, pz); `outside` when the point lies beyond
// [origin, end] on any axis (a NaN coordinate is outside).
KORVANE_HD inline std::uint32_t cellKey(float px, float py, float pz, float ox, float oy, float oz, float ex, float ey,
                                        float ez, float cx, float cy, float cz, std::uint32_t nx, std::uint32_t ny,
                                        std::uint32_t nz) {
  const std::uint32_t outside = nx * ny * nz + 1u;
  if (!(px >= ox && px <= ex && py >= oy && py <= ey && pz >= oz && pz <= ez)) return outside;
  const auto gx = static_cast<std::uint32_t>(static_cast<std::int32_t>(floorf((px - ox) / cx)));
  const auto gy = static_cast<std::uint32_t>(static_cast<std::int32_t>(floorf((py - oy) / cy)));
  const auto gz = static_cast<std::uint32_t>(static_cast<std::int32_t>(floorf((pz - oz) / cz)));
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
