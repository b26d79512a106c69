#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_models.h"

namespace regularization {

// Sixteen threads per element: lanes 0..7 load points 0..7, lanes 8..15
// points 56..63. Every thread passes every phase; only loads and stores are
// skipped for threads past the end or of eroded elements.
template <unsigned Block>
struct kernel_regularization {
  static constexpr int phases = 5;
  struct Shared {
    double v[Block][6];
  };
  const std::int32_t* erosion;
  const double* strain;
  float* factor;
  double scale, cap;
  std::uint64_t q, threads;
  KORVANE_HD void phase(int ph, const gpu::Index& idx, Shared& s) const {
    const unsigned t = idx.threadIdx.x, lane = t % 16;
    const std::uint64_t g = static_cast<std::uint64_t>(idx.blockIdx.x) * Block + t, e = g / 16;
    const bool active = g < threads && erosion[e] <= 0;
    if (ph == 0) {
      const std::uint64_t point = e * q + (lane < 8 ? lane : lane + 48);
      for (int c = 0; c < 6; ++c) s.v[t][c] = active ? strain[6 * point + c] : 0.0;
      return;
    }
    if (ph <= 3) {
      const unsigned dist = 4u >> (ph - 1);  // 4, 2, 1 within each group of eight
      if (lane % 8 < dist)
        for (int c = 0; c < 6; ++c) s.v[t][c] += s.v[t + dist][c];
      return;
    }
    if (!active || lane != 0) return;
    double D[6], S[6];
    for (int c = 0; c < 6; ++c) D[c] = s.v[t][c] - s.v[t + 8][c], S[c] = s.v[t][c] + s.v[t + 8][c];
    auto norm = [](const double* x) {
      return std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2] + 0.5 * (x[3] * x[3] + x[4] * x[4] + x[5] * x[5]));
    };
    const double ns = norm(S);
    const float value = static_cast<float>((0.125 * scale) * norm(D) / (ns > 0.01 ? ns : 0.01));
    const double v = static_cast<double>(value);
    factor[e] = static_cast<float>(cap < v ? cap : v);
  }
};

}  // namespace regularization

void kernelComputeRegularization(const std::int32_t* erosion, const double* strain, float* factor, double scale,
                                 double cap, std::uint64_t q, std::uint64_t elements, std::uint64_t type,
                                 std::uint64_t maxGrid, gpu::rt::Stream stream) {
  if (type != 6 || elements == 0 || q != 64) return;
  const std::uint64_t T = 16 * elements;
  auto go = [&](auto k, unsigned block) {
    gpu::launch(k, gpu::Dim{static_cast<unsigned>((T + block - 1) / block), 1}, gpu::Dim{block, 1}, stream);
    __checkMsg("kernel_regularization", __FILE__, __LINE__);
  };
  if (T < maxGrid * 128)
    go(regularization::kernel_regularization<128>{erosion, strain, factor, scale, cap, q, T}, 128);
  else if (T < maxGrid * 256)
    go(regularization::kernel_regularization<256>{erosion, strain, factor, scale, cap, q, T}, 256);
  else
    go(regularization::kernel_regularization<512>{erosion, strain, factor, scale, cap, q, T}, 512);
}
