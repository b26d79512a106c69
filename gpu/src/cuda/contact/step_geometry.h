#pragma once

// The per-step geometry kernels of the GPU contact search, shared by the
// separate launches and the one-launch step geometry: polygon normals, areas
// and heights, single-precision node positions and the contact points.

#include <cstdint>

#include "gpu/device_math.h"
#include "gpu/kernel.h"
#include "gpu/src/cuda/common/hash_tables.h"

namespace contact::geometry {

KORVANE_HD inline hash_tables::V3 atd(const double* c, std::int32_t k) {
  return {static_cast<float>(c[3 * k]), static_cast<float>(c[3 * k + 1]), static_cast<float>(c[3 * k + 2])};
}

struct kernel_polygon_normal_area {
  // A few dozen operations a polygon: worth the workers from about 4000.
  static constexpr unsigned long long hostThreadWeight = 4;
  const std::int32_t* activity;
  const std::int32_t* list;
  const double* coords;
  gpu::Float4* normal;
  float* height;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n || (activity[i] & 5) == 0) return;
    const hash_tables::V3 a = atd(coords, list[4 * i]), b = atd(coords, list[4 * i + 1]), c = atd(coords, list[4 * i + 2]);
    const hash_tables::V3 cr = hash_tables::cross(hash_tables::sub(a, b), hash_tables::sub(a, c));
    const float l = hash_tables::len(cr);
    if (!(l > 0.0f)) {  // degenerate: no direction, no area
      normal[i] = gpu::Float4{0.0f, 0.0f, 0.0f, 0.0f};
      height[i] = 0.0f;
      return;
    }
    normal[i] = gpu::Float4{cr.x / l, cr.y / l, cr.z / l, 0.5f * l};
    const float h1 = l / hash_tables::len(hash_tables::sub(b, c)), h2 = l / hash_tables::len(hash_tables::sub(a, c)),
                h3 = l / hash_tables::len(hash_tables::sub(a, b));
    height[i] = gpu::maxf(h1, gpu::maxf(h2, h3));
  }
};

struct kernel_convert_coord_to_float {
  const double* coords;
  gpu::Float4* out;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n) return;
    out[i] = gpu::Float4{static_cast<float>(coords[3ull * i]), static_cast<float>(coords[3ull * i + 1]),
                         static_cast<float>(coords[3ull * i + 2]), 0.0f};
  }
};

// Type is the face type 0 to 5: a constant, so that only its own shape
// functions are formed (the tangents are not needed here).
template <int Type>
struct kernel_point {
  static constexpr int type = Type;
  // A face of up to sixteen nodes a point: worth the workers from about 4000.
  static constexpr unsigned long long hostThreadWeight = 4;
  const std::int32_t* order;
  const std::uint32_t* faceStart;
  const float* parloc;  // (r, s) per point
  const std::int32_t* faceNodes;
  const double* coords;
  gpu::Float4* pos;
  double* posDouble;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n) return;
    const std::int32_t q = order[i];
    const std::int32_t* nodes = faceNodes + faceStart[i];
    float w[16], du[16], dv[16];
    const int count = hash_tables::faceShape(Type, parloc[2 * q], parloc[2 * q + 1], w, du, dv);
    double x = 0.0, y = 0.0, z = 0.0;
    for (int k = 0; k < count; ++k) {
      const double* c = coords + 3 * static_cast<std::int64_t>(nodes[k]);
      x += static_cast<double>(w[k]) * c[0];
      y += static_cast<double>(w[k]) * c[1];
      z += static_cast<double>(w[k]) * c[2];
    }
    posDouble[3 * q] = x;
    posDouble[3 * q + 1] = y;
    posDouble[3 * q + 2] = z;
    pos[q] = gpu::Float4{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 0.0f};
  }
};

}  // namespace contact::geometry
