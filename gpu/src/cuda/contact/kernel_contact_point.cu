// Contact points placed on the deformed element faces with the face shape
// functions: single-precision weights, double-precision positions.
#include "gpu/contact_kernels.h"
#include "gpu/src/cuda/common/hash_tables.h"

namespace contact {

namespace {

// Type is the face type 0 to 5: a constant, so that only its own shape
// functions are formed (the tangents are not needed here).
template <int Type>
struct kernel_point {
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

}  // namespace

void kernelContactPoint(const std::int32_t* order, const std::uint32_t* faceStart, const float* parloc,
                        const std::int32_t* faceNodes, const double* coords, gpu::Float4* pos, double* posDouble,
                        std::uint32_t n, std::int32_t faceType, gpu::rt::Stream stream) {
  const auto launch = [&](auto k) { hash_tables::run(k, n, 256, stream, "kernel_point", __FILE__, __LINE__); };
  switch (faceType) {
    case 1: launch(kernel_point<0>{order, faceStart, parloc, faceNodes, coords, pos, posDouble, n}); break;
    case 2: launch(kernel_point<1>{order, faceStart, parloc, faceNodes, coords, pos, posDouble, n}); break;
    case 3: launch(kernel_point<2>{order, faceStart, parloc, faceNodes, coords, pos, posDouble, n}); break;
    case 4: launch(kernel_point<3>{order, faceStart, parloc, faceNodes, coords, pos, posDouble, n}); break;
    case 5: launch(kernel_point<4>{order, faceStart, parloc, faceNodes, coords, pos, posDouble, n}); break;
    case 6: launch(kernel_point<5>{order, faceStart, parloc, faceNodes, coords, pos, posDouble, n}); break;
    default: break;
  }
}

}  // namespace contact
