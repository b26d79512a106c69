// Spatial hash of polygon boxes, cell tables and the broad collision test of
// the GPU contact search.
#include <cmath>

#include "gpu/constant.h"
#include "gpu/contact_kernels.h"
#include "hash_tables.h"

namespace contact {

KORVANE_CONSTANT(ContactParams, cparams, 1);

namespace {

using hash_tables::run;

struct P3 {
  float x, y, z;
};
KORVANE_HD inline P3 sub(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
KORVANE_HD inline P3 cross(P3 a, P3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
KORVANE_HD inline float dot(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
KORVANE_HD inline float len(P3 a) { return sqrtf(dot(a, a)); }
KORVANE_HD inline P3 xyz(const gpu::Float4& v) { return {v.x, v.y, v.z}; }

struct kernel_calculate_hash {
  std::uint32_t *key, *index;
  const gpu::Float4* boxes;
  const std::int32_t* activity;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n) return;
    const ContactParams& g = cparams[0];
    const gpu::Float4 b = boxes[i];
    key[i] = (activity[i] & 3) != 1 ? g.nx * g.ny * g.nz + 1u
                                    : hash_tables::cellKey(b.x, b.y, b.z, g.originX, g.originY, g.originZ, g.endX,
                                                           g.endY, g.endZ, g.cellX, g.cellY, g.cellZ, g.nx, g.ny, g.nz);
    index[i] = i;
  }
};

struct kernel_collision {
  CollisionArgs a;

  // Gap measure of point p against polygon o: distance outside the triangle
  // and normal gap beyond the bulge allowance, less the thicknesses.
  KORVANE_HD float distanceSquared(std::uint32_t t, std::int32_t q, std::int32_t o, P3 p) const {
    const std::int32_t* l = a.list + 4 * o;
    const P3 pa = xyz(a.nodes[l[0]]), pb = xyz(a.nodes[l[1]]), pc = xyz(a.nodes[l[2]]);
    const P3 nrm = xyz(a.normal[o]);
    const float twoA = 2.0f * a.normal[o].w;
    if (!(twoA > 0.0f)) return 3.4e38f;
    const float h[3] = {twoA / len(sub(pb, pc)), twoA / len(sub(pc, pa)), twoA / len(sub(pa, pb))};
    float lam[3];
    lam[0] = dot(nrm, cross(sub(pb, p), sub(pc, p))) / twoA;
    lam[1] = dot(nrm, cross(sub(pc, p), sub(pa, p))) / twoA;
    lam[2] = 1.0f - lam[0] - lam[1];
    const float s = dot(nrm, sub(p, pc));
    const float beta = 4.0f * (lam[0] * lam[1] + lam[1] * lam[2] + lam[0] * lam[2]);
    const P3 corner[3] = {pa, pb, pc};
    float e = 0.0f;
    for (int k = 0; k < 3; ++k) {
      if (lam[k] > 1.0f) e = fmaxf(e, len(sub(p, corner[k])));
      if (lam[k] < 0.0f) e = fmaxf(e, -h[k] * lam[k]);
    }
    const float g = fmaxf(fmaxf(s - a.curvature[2 * o] * beta, -s - (a.curvature[2 * o + 1] * beta + 3.0f * a.penetration[q])),
                          0.0f);
    float d2 = e * e + g * g;
    const float thick = a.pointThickness[t] + a.polygonThickness[o];
    if (thick > 0.0f) {
      const float d = fmaxf(sqrtf(d2) - thick, 0.0f);
      d2 = d * d;
    }
    return d2;
  }

  KORVANE_HD bool pairs(std::int32_t q, std::int32_t o, P3 p) const {
    if (o == q) return false;
    if (a.exclusion[q] != 0 && a.exclusion[o] == a.exclusion[q]) return false;
    const gpu::Float4 b = a.box[o];
    if (len(sub(p, xyz(b))) >= 1.01f * b.w + a.radius) return false;
    if (a.element[2 * q] == a.element[2 * o] && a.element[2 * q + 1] == a.element[2 * o + 1]) return false;
    float d = dot(xyz(a.normal[q]), xyz(a.normal[o]));
    if (a.element[2 * q + 1] == 100 || a.element[2 * o + 1] == 100) d = -fabsf(d);
    return !(d > -0.05f);
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t t = idx.globalX();
    if (t >= a.points_count) return;
    const std::int32_t q = a.pointPolygon[t];
    std::int32_t count = a.counts[t];
    if ((a.activity[q] & 5) == 0 || count >= a.slots) return;
    const ContactParams& g = cparams[0];
    const P3 p = xyz(a.points[t]);
    const auto cx = static_cast<std::int32_t>(floorf((p.x - g.originX) / g.cellX));
    const auto cy = static_cast<std::int32_t>(floorf((p.y - g.originY) / g.cellY));
    const auto cz = static_cast<std::int32_t>(floorf((p.z - g.originZ) / g.cellZ));
    const auto nx = static_cast<std::int32_t>(g.nx), ny = static_cast<std::int32_t>(g.ny),
               nz = static_cast<std::int32_t>(g.nz);
    for (std::int32_t z = cz - g.rz; z <= cz + g.rz && count < a.slots; ++z) {
      if (z < 0 || z >= nz) continue;
      for (std::int32_t y = cy - g.ry; y <= cy + g.ry && count < a.slots; ++y) {
        if (y < 0 || y >= ny) continue;
        for (std::int32_t x = cx - g.rx; x <= cx + g.rx && count < a.slots; ++x) {
          if (x < 0 || x >= nx) continue;
          const std::int32_t cell = (z * ny + y) * nx + x;
          const std::int32_t last = a.cellEnd[cell];
          for (std::int32_t j = a.cellStart[cell]; j < last && count < a.slots; ++j) {
            const auto o = static_cast<std::int32_t>(a.cellPolygon[j]);
            if (!pairs(q, o, p)) continue;
            if (distanceSquared(t, q, o, p) <= a.diameterSquared) {
              a.candidates[static_cast<std::uint64_t>(count) * a.points_count + t] = o;
              ++count;
            }
          }
        }
      }
    }
    a.counts[t] = count;
  }
};

}  // namespace

void kernelContactCalculateHash(std::uint32_t* key, std::uint32_t* index, const gpu::Float4* boxes,
                                const std::int32_t* activity, const ContactParams* params, std::uint32_t n,
                                gpu::rt::Stream stream) {
  __gpuErrorCheck(gpu::copyToSymbol(cparams, params, 1, stream), __FILE__, __LINE__);
  run(kernel_calculate_hash{key, index, boxes, activity, n}, n, 256, stream, "kernel_calculate_hash", __FILE__,
      __LINE__);
}

void kernelContactReorderDataAndFindCellStart(std::int32_t* start, std::int32_t* end, const std::uint32_t* sortedKeys,
                                              const std::uint32_t* sortedIndex, gpu::Float4* boxOut,
                                              std::int32_t* activityOut, const gpu::Float4* boxIn,
                                              const std::int32_t* activityIn, std::uint32_t n, std::uint32_t cells) {
  __gpuErrorCheck(gpu::rt::memset(start, 0, sizeof(std::int32_t) * cells), __FILE__, __LINE__);
  __gpuErrorCheck(gpu::rt::memset(end, 0, sizeof(std::int32_t) * cells), __FILE__, __LINE__);
  run(hash_tables::CellStartKernel{sortedKeys, start, end, n, sortedIndex, boxOut, activityOut, boxIn, activityIn}, n,
      hash_tables::kTableBlock, nullptr, "kernel_reorder_data", __FILE__, __LINE__);
  __gpuErrorCheck(gpu::rt::deviceSynchronize(), __FILE__, __LINE__);
}

void kernelContactFindCellStart(std::int32_t* start, std::int32_t* end, const std::uint32_t* sortedKeys,
                                std::uint32_t n, std::uint32_t cells, gpu::rt::Stream stream) {
  __gpuErrorCheck(gpu::rt::memsetAsync(start, 0, sizeof(std::int32_t) * cells, stream), __FILE__, __LINE__);
  __gpuErrorCheck(gpu::rt::memsetAsync(end, 0, sizeof(std::int32_t) * cells, stream), __FILE__, __LINE__);
  run(hash_tables::CellStartKernel{sortedKeys, start, end, n}, n, hash_tables::kTableBlock, stream,
      "kernel_find_cell_start", __FILE__, __LINE__);
}

void kernelContactCollision(const CollisionArgs& args, gpu::rt::Stream stream) {
  const kernel_collision k{args};
#if defined(__CUDACC__)
  cudaFuncSetCacheConfig(gpu::detail::deviceKernel<kernel_collision>, cudaFuncCachePreferL1);
#endif
  run(k, args.points_count, 256, stream, "kernel_collision", __FILE__, __LINE__);
}

}  // namespace contact
