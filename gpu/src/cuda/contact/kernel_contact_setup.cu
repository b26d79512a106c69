// Polygon geometry of the GPU contact search and the building blocks of the
// polygon size groups.
#include <cmath>

#include "gpu/constant.h"
#include "gpu/contact_kernels.h"
#include "gpu/device_math.h"
#include "gpu/src/cuda/common/hash_tables.h"
#include "gpu/src/cuda/contact/step_geometry.h"

namespace contact {

KORVANE_CONSTANT(float, const_width, kMaxWidths);

namespace {
// Group width k; the host pass of a CUDA build never runs kernels.
KORVANE_HD inline float groupWidth(std::int32_t k) {
#if defined(__CUDA_ARCH__) || !defined(__CUDACC__)
  return const_width[k];
#else
  return static_cast<float>(k) * 0.0f;
#endif
}
}  // namespace

namespace {

using hash_tables::run;
using hash_tables::V3;
using hash_tables::cross;
using hash_tables::dot;
using hash_tables::len;
using hash_tables::sub;

KORVANE_HD inline V3 at(const gpu::Float4* c, std::int32_t k) { return hash_tables::xyz(c[k]); }
using geometry::kernel_convert_coord_to_float;
using geometry::kernel_polygon_normal_area;

struct kernel_polygon_bounding_box {
  // About a hundred operations a polygon: worth the workers from about 2000.
  static constexpr unsigned long long hostThreadWeight = 8;
  std::int32_t* activity;
  const float *penetration, *thickness;
  const std::int32_t* list;
  const gpu::Float4* coords;
  gpu::Float4* box;
  float maxThickness, defaultWidth, halfBudget;
  float *size, *width;
  const float* curvature;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n) return;
    const V3 c[3] = {at(coords, list[4 * i]), at(coords, list[4 * i + 1]), at(coords, list[4 * i + 2])};
    const V3 cr = cross(sub(c[0], c[1]), sub(c[0], c[2]));
    const float l = len(cr);
    if ((activity[i] & 5) == 0 || l < 1e-20f) {
      size[i] = 0.0f;
      width[i] = defaultWidth;
      return;
    }
    const V3 u{cr.x / l, cr.y / l, cr.z / l};
    const float t = thickness[i] + maxThickness;
    const float front = curvature[2 * i] + halfBudget + penetration[i] + t;
    const float back = curvature[2 * i + 1] + halfBudget + penetration[i] + t;
    float tmin[3] = {c[0].x, c[0].y, c[0].z}, tmax[3] = {c[0].x, c[0].y, c[0].z};
    float bmin[3] = {3.4e38f, 3.4e38f, 3.4e38f}, bmax[3] = {-3.4e38f, -3.4e38f, -3.4e38f};
    for (int k = 0; k < 3; ++k) {
      const float p[3] = {c[k].x, c[k].y, c[k].z}, d[3] = {u.x, u.y, u.z};
      for (int a = 0; a < 3; ++a) {
        tmin[a] = gpu::minf(tmin[a], p[a]);
        tmax[a] = gpu::maxf(tmax[a], p[a]);
        const float f = p[a] + d[a] * front, g = p[a] - d[a] * back;
        bmin[a] = gpu::minf(bmin[a], gpu::minf(f, g));
        bmax[a] = gpu::maxf(bmax[a], gpu::maxf(f, g));
      }
    }
    float e[3], w = 0.0f;
    for (int a = 0; a < 3; ++a) {
      const float floor_ = (tmax[a] - tmin[a]) + 2.0f * halfBudget;
      e[a] = bmax[a] - bmin[a];
      if (e[a] < floor_) e[a] = floor_;
      w = gpu::maxf(w, e[a]);
    }
    const float previous = width[i];
    if (previous > 0.0f && w / previous > 1000.0f) {
      activity[i] ^= 1;
      w = defaultWidth;
    }
    box[i] = gpu::Float4{0.5f * (bmin[0] + bmax[0]), 0.5f * (bmin[1] + bmax[1]), 0.5f * (bmin[2] + bmax[2]),
                         0.5f * sqrtf(e[0] * e[0] + e[1] * e[1] + e[2] * e[2])};
    size[i] = w;
    width[i] = w;
  }
};

struct kernel_set_box_size_order {
  const float* sizes;
  std::uint32_t *index, *key;
  std::int32_t groups;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n) return;
    index[i] = i;
    std::int32_t k = 0;
    while (k < groups - 1 && !(sizes[i] <= groupWidth(k))) ++k;
    key[i] = static_cast<std::uint32_t>(k);
  }
};

struct kernel_set_box_size_order_even {
  const float* sizes;
  std::uint32_t *index, *key;
  float w;
  std::int32_t bins;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n) return;
    index[i] = i;
    const float s = sizes[i];
    const float first = floorf(s / w - 1.0f);
    std::int32_t k = first > 0.0f ? (first < static_cast<float>(bins) ? static_cast<std::int32_t>(first) : bins) : 0;
    while (k < bins && !(s <= static_cast<float>(k + 1) * w)) ++k;
    key[i] = static_cast<std::uint32_t>(k < bins ? k : bins - 1);
  }
};

struct kernel_get_width {
  float* width;
  const std::uint32_t* keys;
  const std::int32_t* boundary;
  float w;
  std::int32_t groups;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t k = idx.globalX();
    if (k >= static_cast<std::uint32_t>(groups)) return;
    width[k] = (1.0f + static_cast<float>(keys[boundary[k]])) * w;
  }
};

struct kernel_calc_num_per_cell {
  std::int32_t* count;
  const std::int32_t *start, *end;
  std::int32_t bins;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t k = idx.globalX();
    if (k >= static_cast<std::uint32_t>(bins)) return;
    count[k] = end[k] - start[k];
  }
};

struct kernel_set_correct_index {
  std::uint32_t* indices;
  const std::uint32_t* lookup;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n) return;
    indices[i] = lookup[indices[i]];
  }
};

struct kernel_face_curvature {
  // Up to sixteen nodes a face: worth the workers from about 4000 faces.
  static constexpr unsigned long long hostThreadWeight = 4;
  const gpu::Float4* coords;
  const std::int32_t *faceNodes, *faceStart, *orientation, *faceType;
  float* curvature;
  std::uint32_t faces;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t f = idx.globalX();
    if (f >= faces) return;
    const std::int32_t type = faceType[f];
    const int count = hash_tables::faceNodeCount(type);
    const std::int32_t* nodes = faceNodes + faceStart[f];
    // A face inside the body (orientation 0) has no normal: both bulges are
    // zero (the sums below give zeros of either sign, which the polygon
    // bulges formed from them do not tell apart).
    if (count == 0 || orientation[f] == 0) {
      curvature[2 * f] = curvature[2 * f + 1] = 0.0f;
      return;
    }
    V3 centre{0.0f, 0.0f, 0.0f};
    for (int k = 0; k < count; ++k) {
      const V3 p = at(coords, nodes[k]);
      centre = {centre.x + p.x, centre.y + p.y, centre.z + p.z};
    }
    const float inv = 1.0f / static_cast<float>(count);
    centre = {centre.x * inv, centre.y * inv, centre.z * inv};
    const bool quad = type == 1 || type == 3 || type == 5;
    const V3 p1 = at(coords, nodes[0]), p2 = at(coords, nodes[1]), p3 = at(coords, nodes[2]);
    V3 nrm = quad ? cross(sub(p3, p1), sub(at(coords, nodes[3]), p2)) : cross(sub(p3, p1), sub(p3, p2));
    const float o = static_cast<float>(orientation[f]);
    nrm = {nrm.x * o, nrm.y * o, nrm.z * o};
    const float l = len(nrm);
    if (l != 0.0f) nrm = {nrm.x / l, nrm.y / l, nrm.z / l};
    float out = 0.0f, in = 0.0f;
    for (int k = 0; k < count; ++k) {
      const float s = dot(nrm, sub(at(coords, nodes[k]), centre));
      out = gpu::maxf(out, s);
      in = gpu::maxf(in, -s);
    }
    curvature[2 * f] = out;
    curvature[2 * f + 1] = in;
  }
};

struct kernel_polygon_curvature {
  const std::int32_t* polygonFace;
  const gpu::Float4* normal;
  const float* faceCurvature;
  float* curvature;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n) return;
    // A polygon of no known face (-1) has no face bulge.
    const std::int32_t f = polygonFace[i];
    const float r = 1e-6f * sqrtf(gpu::maxf(normal[i].w, 0.0f));
    curvature[2 * i] = (f >= 0 ? 1.5f * faceCurvature[2 * f] : 0.0f) + r;
    curvature[2 * i + 1] = (f >= 0 ? 1.5f * faceCurvature[2 * f + 1] : 0.0f) + r;
  }
};

void waitDevice(int line) { __gpuErrorCheck(gpu::rt::deviceSynchronize(), __FILE__, line); }

}  // namespace

void kernelContactPolygonNormalArea(const std::int32_t* activity, const std::int32_t* list, const double* coords,
                                    gpu::Float4* normal, float* height, std::uint32_t n, gpu::rt::Stream stream) {
  run(kernel_polygon_normal_area{activity, list, coords, normal, height, n}, n, 256, stream, "kernel_normal_area",
      __FILE__, __LINE__);
}

void kernelContactConvertCoordToFloat(const double* coords, gpu::Float4* out, std::uint32_t n,
                                      gpu::rt::Stream stream) {
  run(kernel_convert_coord_to_float{coords, out, n}, n, 256, stream, "kernel_convert_coord_to_float", __FILE__,
      __LINE__);
}

void kernelContactPolygonBoundingBox(std::int32_t* activity, const float* penetration, const float* thickness,
                                     const std::int32_t* list, const gpu::Float4* coords, gpu::Float4* box,
                                     float maxThickness, float defaultWidth, float halfBudget, float* size,
                                     float* width, const float* curvature, std::uint32_t n, gpu::rt::Stream stream) {
  run(kernel_polygon_bounding_box{activity, penetration, thickness, list, coords, box, maxThickness, defaultWidth,
                                  halfBudget, size, width, curvature, n},
      n, 256, stream, "kernel_polygon_bounding_box", __FILE__, __LINE__);
}

void kernelSetBoxSizeOrder(const float* sizes, std::uint32_t* index, std::uint32_t* key, const float* widths,
                           std::int32_t groups, std::uint32_t n) {
  if (groups < 1 || groups > kMaxWidths) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  __gpuErrorCheck(gpu::copyToSymbol(const_width, widths, static_cast<std::size_t>(groups)), __FILE__, __LINE__);
  run(kernel_set_box_size_order{sizes, index, key, groups, n}, n, 256, nullptr, "kernel_set_box_size_order", __FILE__,
      __LINE__);
  waitDevice(__LINE__);
}

void kernelSetBoxSizeOrderEven(const float* sizes, std::uint32_t* index, std::uint32_t* key, float binWidth,
                               std::int32_t bins, std::uint32_t n) {
  run(kernel_set_box_size_order_even{sizes, index, key, binWidth, bins, n}, n, 256, nullptr,
      "kernel_set_box_size_order_even", __FILE__, __LINE__);
  waitDevice(__LINE__);
}

void kernelGetWidth(float* width, const std::uint32_t* sortedKeys, const std::int32_t* boundary, float binWidth,
                    std::int32_t groups) {
  if (groups < 1) return;
  run(kernel_get_width{width, sortedKeys, boundary, binWidth, groups}, static_cast<std::uint32_t>(groups), 32,
      nullptr, "kernel_get_width", __FILE__, __LINE__);
  waitDevice(__LINE__);
}

void kernelFindStartEnd(std::int32_t* start, std::int32_t* end, const std::uint32_t* sortedKeys, std::uint32_t n,
                        std::int32_t bins) {
  const std::size_t bytes = sizeof(std::int32_t) * static_cast<std::size_t>(bins > 0 ? bins : 0);
  __gpuErrorCheck(gpu::rt::memset(start, 0, bytes), __FILE__, __LINE__);
  __gpuErrorCheck(gpu::rt::memset(end, 0, bytes), __FILE__, __LINE__);
  run(hash_tables::CellStartKernel{sortedKeys, start, end, n}, n, hash_tables::kTableBlock, nullptr,
      "kernel_find_start_end", __FILE__, __LINE__);
  waitDevice(__LINE__);
}

void kernelCalcNumPerCell(std::int32_t* count, const std::int32_t* start, const std::int32_t* end,
                          std::int32_t bins, gpu::rt::Stream stream) {
  if (bins < 1) return;
  run(kernel_calc_num_per_cell{count, start, end, bins}, static_cast<std::uint32_t>(bins), 32, stream,
      "kernel_set_polygon_list_per_boxes", __FILE__, __LINE__);
}

void kernelSetCorrectIndex(std::uint32_t* indices, const std::uint32_t* lookup, std::uint32_t n,
                           gpu::rt::Stream stream) {
  run(kernel_set_correct_index{indices, lookup, n}, n, 256, stream, "kernel_set_correct_index", __FILE__, __LINE__);
}

void kernelContactFaceCurvature(const gpu::Float4* coords, const std::int32_t* faceNodes,
                                const std::int32_t* faceStart, const std::int32_t* orientation,
                                const std::int32_t* faceType, float* curvature, std::uint32_t faces,
                                gpu::rt::Stream stream) {
  run(kernel_face_curvature{coords, faceNodes, faceStart, orientation, faceType, curvature, faces}, faces, 128, stream,
      "kernel_face_curvature", __FILE__, __LINE__);
}

void kernelContactPolygonCurvature(const std::int32_t* polygonFace, const gpu::Float4* normal,
                                   const std::int32_t* /*faceType*/, const float* faceCurvature, float* curvature,
                                   std::uint32_t n, gpu::rt::Stream stream) {
  run(kernel_polygon_curvature{polygonFace, normal, faceCurvature, curvature, n}, n, 128, stream,
      "kernel_polygon_curvature", __FILE__, __LINE__);
}

}  // namespace contact
