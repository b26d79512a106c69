#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_global.h"
#include "gpu/split_damage.h"
#include "stiffness_fold.h"

namespace {

unsigned blocksFor(std::uint64_t threads, unsigned block) {
  return static_cast<unsigned>((threads + block - 1) / block);
}

template <class K>
void run(const K& k, std::uint64_t threads, unsigned block, gpu::rt::Stream stream, const char* name, int line) {
  if (threads == 0) return;
  gpu::launch(k, gpu::Dim{blocksFor(threads, block), 1}, gpu::Dim{block, 1}, stream);
  __checkMsg(name, __FILE__, line);
}

using material::fold::treeSteps;
using material::fold::treeWidth;

}  // namespace

namespace material::global {

template <int RATE, int VOL, int BULK>
struct kernel_mat_elastic_update {
  const std::int32_t* erosion;
  const double* de;
  double* stress;
  double* out;
  double G, K, dt;
  std::uint64_t q, n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    material::device::elasticTrial<RATE, VOL, BULK>(de + 6 * i, stress + 6 * i, RATE || VOL ? out + i : nullptr, G, K,
                                                   dt);
  }
};

struct kernel_mat_elastic_update_jc_field {
  const std::int32_t* erosion;
  const double* de;
  double* stress;
  double* out;
  const double* sv;
  double dt;
  std::uint64_t q, n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    kernel_mat_elastic_update<1, 0, 1>{erosion, de, stress, out, sv[22 * i + 1], sv[22 * i + 2], dt, q, n}(idx);
  }
};

template <unsigned Block, unsigned Q, bool Max>
struct kernel_mat_stiff {
  static_assert(Block % Q == 0, "a block holds whole elements");
  static constexpr int steps = treeSteps(Q);
  static constexpr int phases = 1 + steps;
  struct Shared {
    double v[Block];
  };
  const double* values;
  double* stiffness;
  std::int32_t slot;
  std::uint64_t n;
  KORVANE_HD void phase(int p, const gpu::Index& idx, Shared& s) const {
    const unsigned t = idx.threadIdx.x, r = t % Q;
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    if (p == 0) s.v[t] = values[i];
    const int k = p == 0 ? -1 : p - 1;  // tree step of this phase
    if (k >= 0) {
      const unsigned w = treeWidth(Q, k), h = (w + 1) / 2;
      if (r + h < w) {
        s.v[t] = material::fold::keep<Max>(s.v[t], s.v[t + h]);
      }
    }
    if (p == phases - 1 && r == 0) stiffness[6 * (i / Q) + slot] = s.v[t];
  }
};

template <unsigned Block, unsigned Q>
struct kernel_mat_check_failure {
  static_assert(Block % Q == 0, "a block holds whole elements");
  static constexpr int steps = treeSteps(Q);
  static constexpr int phases = 1 + steps;
  static constexpr int threshold = Q / 4 > 1 ? Q / 4 : 1;
  struct Shared {
    int v[Block];
  };
  const std::int32_t* failed;
  std::int32_t* erosion;
  std::uint64_t n;
  KORVANE_HD void phase(int p, const gpu::Index& idx, Shared& s) const {
    const unsigned t = idx.threadIdx.x, r = t % Q;
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    if (p == 0) s.v[t] = failed[i] > 0 ? 1 : 0;
    const int k = p - 1;
    if (k >= 0) {
      const unsigned w = treeWidth(Q, k), h = (w + 1) / 2;
      if (r + h < w) s.v[t] += s.v[t + h];
    }
    if (p == phases - 1 && r == 0) {
      const std::uint64_t e = i / Q;
      if (erosion[e] <= 0) erosion[e] = s.v[t] >= threshold ? 4 : 0;
    }
  }
};

struct kernel_mat_mark_damage_failure {
  std::int32_t* failed;
  const std::int32_t* erosion;
  const double* sv;
  std::int32_t stride, loc;
  std::uint64_t q, n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    if (sv[static_cast<std::uint64_t>(stride) * i + static_cast<std::uint64_t>(loc)] >= 1.0) failed[i] = 1;
  }
};

template <class Out, class In>
struct kernel_mat_extract_from_hist {
  Out* out;
  const In* sv;
  std::int32_t stride, loc;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i < n) out[i] = static_cast<Out>(sv[i * stride + loc]);
  }
};

template <class In, class Out>
struct kernel_mat_modify_hist {
  const In* in;
  Out* sv;
  std::int32_t stride, loc;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i < n) sv[i * stride + loc] = static_cast<Out>(in[i]);
  }
};

KORVANE_HD inline double get_damage(double a, double b, std::int32_t criterion) {
  if (criterion == 2 || criterion == 6 || criterion == 12) return a > b ? a : b;
  if (criterion == 8) return b;
  return a;
}

struct kernel_mat_extract_prop_damage {
  float* out;
  const double* sv;
  std::int32_t criterion, stride, a, b;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i < n) out[i] = static_cast<float>(get_damage(sv[i * stride + a], sv[i * stride + b], criterion));
  }
};

struct kernel_mat_extract_split_damage {
  float* out;
  const double* sv;
  std::int32_t criterion, stride, split, a, b;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i < n) out[i] = static_cast<float>(split_damage::ofPoint(sv + i * stride, criterion, split, a, b));
  }
};

}  // namespace material::global

using namespace material::global;

std::uint32_t pointsOfElementType(std::uint64_t type) {
  static constexpr std::uint32_t q[10] = {0, 1, 8, 4, 27, 10, 64, 6, 9, 28};
  return type >= 1 && type <= 9 ? q[type] : 0;
}

namespace {

// Runs f.template operator()<Block, Q>() for the element type's instance.
template <class F>
void perType(std::uint64_t type, F&& f) {
  switch (type) {
    case 1: f.template operator()<192, 1>(); break;
    case 2: f.template operator()<192, 8>(); break;
    case 3: f.template operator()<160, 4>(); break;
    case 4: f.template operator()<189, 27>(); break;
    case 5: f.template operator()<320, 10>(); break;
    case 6: f.template operator()<192, 64>(); break;
    case 7: f.template operator()<348, 6>(); break;
    case 8: f.template operator()<288, 9>(); break;
    case 9: f.template operator()<224, 28>(); break;
    default: break;
  }
}

template <bool Max>
void stiffFold(const double* values, double* stiffness, std::int32_t slot, std::uint64_t ipPerElement,
               std::uint64_t pointCount, std::uint64_t type, gpu::rt::Stream stream) {
  if (ipPerElement != pointsOfElementType(type)) return;
  perType(type, [&]<unsigned B, unsigned Q>() {
    run(kernel_mat_stiff<B, Q, Max>{values, stiffness, slot, pointCount}, pointCount, B, stream,
        Max ? "kernel_mat_stiff_max" : "kernel_mat_stiff_min", __LINE__);
  });
}

}  // namespace

void kernelMatElasticUpdate(const std::int32_t* erosion, const double* de, double* stress, double* rate, double G,
                            double K, double dt, bool withRate, std::uint64_t q, std::uint64_t n,
                            gpu::rt::Stream stream) {
  if (q == 0) return;
  if (withRate)
    run(kernel_mat_elastic_update<1, 0, 1>{erosion, de, stress, rate, G, K, dt, q, n}, n, 256, stream,
        "kernel_mat_elastic_update", __LINE__);
  else
    run(kernel_mat_elastic_update<0, 0, 1>{erosion, de, stress, rate, G, K, dt, q, n}, n, 256, stream,
        "kernel_mat_elastic_update", __LINE__);
}

void kernelMatElasticUpdateGranular(const std::int32_t* erosion, const double* de, double* stress, double* vol,
                                    double G, std::uint64_t q, std::uint64_t n, gpu::rt::Stream stream) {
  if (q == 0) return;
  run(kernel_mat_elastic_update<0, 1, 0>{erosion, de, stress, vol, G, 0.0, 0.0, q, n}, n, 192, stream,
      "kernel_mat_elastic_update", __LINE__);
}

void kernelMatElasticUpdateHJCConcrete(const std::int32_t* erosion, const double* de, double* stress, double* rate,
                                       double G, double dt, std::uint64_t q, std::uint64_t n,
                                       gpu::rt::Stream stream) {
  if (q == 0) return;
  run(kernel_mat_elastic_update<1, 0, 0>{erosion, de, stress, rate, G, 0.0, dt, q, n}, n, 256, stream,
      "kernel_mat_elastic_update", __LINE__);
}

void kernelMatElasticUpdateJCField(const std::int32_t* erosion, const double* de, double* stress, double* rate,
                                   const double* sv, double dt, std::uint64_t q, std::uint64_t n,
                                   gpu::rt::Stream stream) {
  if (q == 0) return;
  run(kernel_mat_elastic_update_jc_field{erosion, de, stress, rate, sv, dt, q, n}, n, 192, stream,
      "kernel_mat_elastic_update_jc_field", __LINE__);
}

void kernelMatElasticUpdateFoam(const std::int32_t* erosion, const double* de, double* stress, double G, double K,
                                std::uint64_t q, std::uint64_t n, gpu::rt::Stream stream) {
  if (q == 0) return;
  run(kernel_mat_elastic_update<0, 0, 1>{erosion, de, stress, nullptr, G, K, 0.0, q, n}, n, 192, stream,
      "kernel_mat_elastic_update_foam", __LINE__);
}

void kernelMatStiffMax(const double* values, double* stiffness, std::int32_t slot, std::uint64_t q,
                       std::uint64_t n, std::uint64_t type, gpu::rt::Stream stream) {
  stiffFold<true>(values, stiffness, slot, q, n, type, stream);
}

void kernelMatStiffMin(const double* values, double* stiffness, std::int32_t slot, std::uint64_t q,
                       std::uint64_t n, std::uint64_t type, gpu::rt::Stream stream) {
  stiffFold<false>(values, stiffness, slot, q, n, type, stream);
}

void kernelMatCheckFailure(const std::int32_t* failed, std::int32_t* erosion, std::uint64_t q, std::uint64_t n,
                           std::uint64_t type, gpu::rt::Stream) {
  if (q != pointsOfElementType(type)) return;
  perType(type, [&]<unsigned B, unsigned Q>() {
    run(kernel_mat_check_failure<B, Q>{failed, erosion, n}, n, B, nullptr, "kernel_mat_check_failure", __LINE__);
  });
}

void kernelMatMarkDamageFailure(std::int32_t* failed, const std::int32_t* erosion, const double* sv,
                                std::int32_t stride, std::int32_t loc, std::uint64_t q, std::uint64_t n,
                                gpu::rt::Stream stream) {
  if (loc < 0 || loc >= stride || q == 0) return;
  run(kernel_mat_mark_damage_failure{failed, erosion, sv, stride, loc, q, n}, n, 256, stream,
      "kernel_mat_mark_damage_failure", __LINE__);
}

void kernelMatExtractEqPlStrain(float* out, const double* sv, std::int32_t stride, std::int32_t loc,
                                std::uint64_t n, gpu::rt::Stream stream) {
  if (loc < 0 || loc >= stride) return;
  run(kernel_mat_extract_from_hist<float, double>{out, sv, stride, loc, n}, n, 256, stream,
      "kernel_mat_extract_from_hist", __LINE__);
}

void kernelMatExtractThermal(double* temperature, const double* sv, std::int32_t stride, std::int32_t loc,
                             std::uint64_t n, gpu::rt::Stream stream) {
  if (loc < 0 || loc >= stride) return;
  run(kernel_mat_extract_from_hist<double, double>{temperature, sv, stride, loc, n}, n, 256, stream,
      "kernel_mat_extract_from_hist", __LINE__);
}

void kernelMatModifyThermal(const double* temperature, double* sv, std::int32_t stride, std::int32_t loc,
                            std::uint64_t n, gpu::rt::Stream stream) {
  if (loc < 0 || loc >= stride) return;
  run(kernel_mat_modify_hist<double, double>{temperature, sv, stride, loc, n}, n, 256, stream,
      "kernel_mat_modify_hist", __LINE__);
}

void kernelMatExtractDamageSplit(float* out, const double* sv, std::int32_t stride, std::int32_t loc,
                                 std::uint64_t n, gpu::rt::Stream stream) {
  if (loc < 0 || loc >= stride) return;
  run(kernel_mat_extract_from_hist<float, double>{out, sv, stride, loc, n}, n, 256, stream,
      "kernel_mat_extract_from_hist", __LINE__);
}

void kernelMatExtractSplitDamage(float* out, const double* sv, std::int32_t criterion, std::int32_t stride,
                                 std::int32_t split, std::int32_t a, std::int32_t b, std::uint64_t n,
                                 gpu::rt::Stream stream) {
  if (split >= stride || a >= stride || b >= stride || (split < 0 && a < 0)) return;
  run(kernel_mat_extract_split_damage{out, sv, criterion, stride, split, a, b, n}, n, 256, stream,
      "kernel_mat_extract_split_damage", __LINE__);
}

void kernelMatExtractPropDamage(float* out, const double* sv, std::int32_t criterion, std::int32_t stride,
                                std::int32_t a, std::int32_t b, std::uint64_t n, gpu::rt::Stream stream) {
  if (a < 0 || b < 0 || a >= stride || b >= stride) return;
  run(kernel_mat_extract_prop_damage{out, sv, criterion, stride, a, b, n}, n, 256, stream,
      "kernel_mat_extract_prop_damage", __LINE__);
}
