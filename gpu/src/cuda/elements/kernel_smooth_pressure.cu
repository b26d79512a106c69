#include "gpu/smooth_pressure.h"

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"

namespace element::psmooth {

namespace {

KORVANE_HD unsigned corners(int type) { return type == 1 || type == 3 || type == 5 ? 4u : type >= 7 ? 6u : 8u; }

// Node (0-based) that takes the contributions of connectivity entry n.
KORVANE_HD std::uint32_t nodeKey(std::int32_t n, const std::int32_t* nodeMap) {
  if (n < 1) return 0;
  const std::int32_t m = nodeMap != nullptr ? nodeMap[n - 1] : 0;
  return static_cast<std::uint32_t>(m == 0 ? n - 1 : m - 1);
}

template <class K>
void run(const K& k, std::uint64_t threads, unsigned block, gpu::rt::Stream stream, const char* name, int line) {
  if (threads != 0)
    gpu::launch(k, gpu::Dim{static_cast<unsigned>((threads + block - 1) / block), 1}, gpu::Dim{block, 1}, stream);
  __checkMsg(name, __FILE__, line);
}

struct kernel_set_index {
  std::uint32_t* keys;
  std::uint32_t* slots;
  const std::int32_t* connectivity;
  const std::int32_t* nodeMap;
  std::uint32_t nodesPerElement, k;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t t = idx.globalX();
    if (t >= n) return;
    keys[t] = nodeKey(connectivity[(t / k) * nodesPerElement + t % k], nodeMap);
    slots[t] = static_cast<std::uint32_t>(t);
  }
};

struct kernel_collect_pressure {
  const std::uint32_t* sortedIndex;
  const double* stress;
  float* cornerPressure;
  std::uint32_t ip, k;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t t = idx.globalX();
    if (t >= n) return;
    const double* s = stress + 6 * ((t / k) * ip + t % k);
    cornerPressure[sortedIndex[t]] = static_cast<float>((s[0] + s[1] + s[2]) / 3.0);
  }
};

struct kernel_sum_node_pressure {
  const std::uint32_t* start;
  const std::uint32_t* end;
  const float* cornerPressure;
  double* sum;
  std::int32_t* count;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t t = idx.globalX();
    if (t >= n || end[t] <= start[t]) return;
    double s = 0.0;
    for (std::uint32_t j = start[t]; j < end[t]; ++j) s += static_cast<double>(cornerPressure[j]);
    sum[t] -= s;
    count[t] += static_cast<std::int32_t>(end[t] - start[t]);
  }
};

// One thread per point; whole elements per block. Phase 0: the first K
// threads of each element put the nodal means of its corners in the block's
// storage; phase 1: every thread interpolates them to its point.
template <unsigned Block, unsigned K>
struct kernel_smoothed_pressure {
  static constexpr int phases = 2;
  struct Shared {
    float corner[Block];  // K per element, at most Block / ip * K <= Block
  };
  const std::int32_t* connectivity;
  const std::int32_t* nodeMap;
  const double* sum;
  const std::int32_t* count;
  float* smoothed;
  std::uint32_t ip, nodesPerElement;
  std::uint64_t n;
  double xi[64 * 3];
  KORVANE_HD void phase(int ph, const gpu::Index& idx, Shared& sh) const {
    const std::uint64_t p = idx.globalX();
    if (p >= n) return;
    const unsigned t = idx.threadIdx.x;
    const std::uint64_t e = p / ip;
    const unsigned local = static_cast<unsigned>(p % ip), first = t - local;  // element's first thread
    const unsigned slot = first / ip * K;
    if (ph == 0) {
      if (local < K) {
        const std::uint32_t key = nodeKey(connectivity[e * nodesPerElement + local], nodeMap);
        const std::int32_t c = count[key];
        sh.corner[slot + local] = c > 0 ? static_cast<float>(sum[key]) / static_cast<float>(c) : 0.0f;
      }
      return;
    }
    const float* pc = sh.corner + slot;
    float v = 0.0f;
    if constexpr (K == 8) {
      if (ip == 8) {
        for (unsigned c = 0; c < 8; ++c) v += 0.125f * pc[c];
      } else {
        const float x = static_cast<float>(xi[3 * local]), y = static_cast<float>(xi[3 * local + 1]),
                    z = static_cast<float>(xi[3 * local + 2]);
        const float xm = 1.0f - x, xp = 1.0f + x, ym = 1.0f - y, yp = 1.0f + y, zm = 1.0f - z, zp = 1.0f + z;
        const float w[8] = {xm * ym * zm, xp * ym * zm, xp * yp * zm, xm * yp * zm,
                            xm * ym * zp, xp * ym * zp, xp * yp * zp, xm * yp * zp};
        for (unsigned c = 0; c < 8; ++c) v += 0.125f * w[c] * pc[c];
      }
    } else {
      const float l1 = static_cast<float>(xi[4 * local]), l2 = static_cast<float>(xi[4 * local + 1]),
                  l3 = static_cast<float>(xi[4 * local + 2]), z = static_cast<float>(xi[4 * local + 3]);
      const float zm = 0.5f * (1.0f - z), zp = 0.5f * (1.0f + z);
      const float w[6] = {zm * l3, zm * l2, zp * l2, zp * l3, zm * l1, zp * l1};
      for (unsigned c = 0; c < 6; ++c) v += w[c] * pc[c];
    }
    smoothed[p] = v;
  }
};

template <unsigned Block, unsigned K>
void smoothedLaunch(const kernel_smoothed_pressure<Block, K>& k, std::uint64_t points, gpu::rt::Stream stream) {
  run(k, points, Block, stream, "kernel_smoothed_pressure", __LINE__);
}

}  // namespace

std::uint64_t cornerSlotCount(int elementType, std::uint64_t elements) {
  return elements * (elementType >= 7 && elementType <= 9 ? 6u : 8u);
}

bool smoothedType(int elementType) {
  return elementType == 2 || elementType == 4 || elementType == 6 || (elementType >= 7 && elementType <= 9);
}

void kernelSetIndex(std::uint32_t* keys, std::uint32_t* slots, const std::int32_t* connectivity,
                    const std::int32_t* nodeMap, std::uint32_t nodesPerElement, int elementType,
                    std::uint64_t cornerSlots, gpu::rt::Stream stream) {
  run(kernel_set_index{keys, slots, connectivity, nodeMap, nodesPerElement, corners(elementType), cornerSlots},
      cornerSlots, 192, stream, "kernel_set_index", __LINE__);
}

void kernelCollectPressure(const std::uint32_t* sortedIndex, const double* stress, float* cornerPressure,
                           std::uint32_t ipPerElement, int elementType, std::uint64_t cornerSlots,
                           gpu::rt::Stream stream) {
  run(kernel_collect_pressure{sortedIndex, stress, cornerPressure, ipPerElement, corners(elementType), cornerSlots},
      cornerSlots, 128, stream, "kernel_collect_pressure", __LINE__);
}

void kernelSumNodePressure(const std::uint32_t* nodeStart, const std::uint32_t* nodeEnd,
                           const float* cornerPressure, double* nodePressureSum, std::int32_t* nodeCornerCount,
                           std::uint64_t numNodes, gpu::rt::Stream stream) {
  run(kernel_sum_node_pressure{nodeStart, nodeEnd, cornerPressure, nodePressureSum, nodeCornerCount, numNodes},
      numNodes, 128, stream, "kernel_sum_node_pressure", __LINE__);
}

void kernelSmoothedPressure(const std::int32_t* connectivity, const std::int32_t* nodeMap,
                            const double* nodePressureSum, const std::int32_t* nodeCornerCount,
                            float* smoothedPressure, const double* pointCoordinates, std::uint32_t ipPerElement,
                            std::uint32_t nodesPerElement, int elementType, std::uint64_t pointCount,
                            gpu::rt::Stream stream) {
  auto fill = [&](auto k) {
    k.connectivity = connectivity;
    k.nodeMap = nodeMap;
    k.sum = nodePressureSum;
    k.count = nodeCornerCount;
    k.smoothed = smoothedPressure;
    k.ip = ipPerElement;
    k.nodesPerElement = nodesPerElement;
    k.n = pointCount;
    const unsigned row = elementType >= 7 ? 4 : 3;
    for (unsigned j = 0; j < 64 * 3; ++j)
      k.xi[j] = pointCoordinates != nullptr && j < row * ipPerElement ? pointCoordinates[j] : 0.0;
    return k;
  };
  // Blocks hold whole elements: the cubic prism's 28 points take blocks of
  // 168 threads.
  switch (elementType) {
    case 2: smoothedLaunch(fill(kernel_smoothed_pressure<192, 8>{}), pointCount, stream); break;
    case 4: smoothedLaunch(fill(kernel_smoothed_pressure<189, 8>{}), pointCount, stream); break;
    case 6: smoothedLaunch(fill(kernel_smoothed_pressure<192, 8>{}), pointCount, stream); break;
    case 7: smoothedLaunch(fill(kernel_smoothed_pressure<192, 6>{}), pointCount, stream); break;
    case 8: smoothedLaunch(fill(kernel_smoothed_pressure<288, 6>{}), pointCount, stream); break;
    case 9: smoothedLaunch(fill(kernel_smoothed_pressure<168, 6>{}), pointCount, stream); break;
    default: __checkMsg("kernel_smoothed_pressure", __FILE__, __LINE__); break;
  }
}

}  // namespace element::psmooth
