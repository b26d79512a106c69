#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_damage.h"
#include "gpu/material_instances.h"

namespace material::damage {

struct Params {
  std::int32_t loc[7];
  std::int32_t type, failure;
  double d[12];
  double dt;
};

template <int N>
struct kernel {
  Params c;
  std::int32_t* ipFailed;
  const std::int32_t* erosion;
  double* stress;
  const double* strain;
  double* sv;
  std::int32_t nsv;
  std::uint64_t q, n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    if constexpr (N == 0) {
      (void)idx;
    } else {
      const std::uint64_t i = idx.globalX();
      if (i >= n || erosion[i / q] > 0) return;
      double* h = sv + static_cast<std::uint64_t>(nsv) * i;
      auto at = [&](int k) { return c.loc[k] >= 0 ? h[c.loc[k]] : 0.0; };
      double* s = stress + 6 * i;
      const double* e = strain + 6 * i;
      const double p = -(s[0] + s[1] + s[2]) / 3.0;
      Input in{c.d, {s[0] + p, s[1] + p, s[2] + p, s[3], s[4], s[5]}, p, at(0), at(1), at(2), at(3),
               c.loc[4] >= 0 ? h[c.loc[4]] : e[0] + e[1] + e[2], e, nullptr, c.dt};
      // Direction vectors kept at state indices 15..23 by the user material.
      const bool dirs9 = N == 9 || N == 14 || N == 16 || N == 19, dirs6 = N == 10 || N == 17;
      if ((dirs9 && nsv > 23) || (dirs6 && nsv > 20)) in.dirs = h + 15;
      double D = at(5), D2 = at(6);
      rule<N>(in, D, D2);
      if (c.failure == 0 || c.failure == 1) D = D < 1.0 ? D : 1.0;
      if ((D > D2 ? D : D2) >= 1.0 && (c.failure == 0 || c.failure == 1 || c.failure == 6)) {
        s[0] = s[1] = s[2] = -p;
        s[3] = s[4] = s[5] = 0.0;
        if (c.failure == 1) ipFailed[i] = 1;
      }
      if (c.loc[5] >= 0) h[c.loc[5]] = D;
      if (c.loc[6] >= 0) h[c.loc[6]] = D2;
    }
  }
};

void kernelPropDamage(std::int32_t l0, std::int32_t l1, std::int32_t l2, std::int32_t l3, std::int32_t l4,
                      std::int32_t l5, std::int32_t l6, const MatArray& a, const MatParam& p, gpu::rt::Stream stream) {
  Params c{};
  const std::int32_t loc[7] = {l0, l1, l2, l3, l4, l5, l6};
  for (int k = 0; k < 7; ++k) {
    const std::int32_t v = loc[k] < -1 ? -1 : loc[k];
    c.loc[k] = v > p.numStateVariables - 1 ? p.numStateVariables - 1 : v;
  }
  const double* row = a.matParams;
  c.type = static_cast<std::int32_t>(std::floor(row[79] + 0.5));
  c.failure = static_cast<std::int32_t>(std::floor(row[80] + 0.5));
  for (int k = 0; k < 12; ++k) c.d[k] = row[81 + k];
  c.dt = p.dt;
  if (p.pointCount == 0 || p.ipPerElement == 0 || c.type == 0) return;
  const unsigned blocks = static_cast<unsigned>((p.pointCount + 255) / 256);
  withInstance<21>(c.type, [&]<int N>() {
    gpu::launch(kernel<N>{c, a.ipFailed, a.elementErosion, a.stress, a.strain, a.stateVariables, p.numStateVariables,
                          p.ipPerElement, p.pointCount},
                gpu::Dim{blocks, 1}, gpu::Dim{256, 1}, stream);
    __checkMsg("kernel", __FILE__, __LINE__);
  });
}

}  // namespace material::damage
