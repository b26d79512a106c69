#include "gpu/element_checks.h"

#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/point_energy.h"
#include "solver/util/stress_energy.h"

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

KORVANE_HD inline bool isNan(double v) { return v != v; }
KORVANE_HD inline bool finite(double v) { return v == v && v - v == 0.0; }

}  // namespace

namespace element::energy {

struct kernel_compute_energy {
  const std::int32_t* erosion;
  const std::int32_t* rigid;
  const double* stress;
  const double* increment;
  const double* volume;
  float* energy;
  std::uint32_t q;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    // Linear hexahedra without a divide.
    const std::uint64_t e = q == 8 ? i >> 3 : i / q;
    if (rigid[e] != 0 || erosion[e] != 0) return;
    const double* s = stress + 6 * i;
    const double* d = increment + 6 * i;
    for (int k = 0; k < 6; ++k)
      if (isNan(s[k]) || isNan(d[k])) return;
    energy[i] = addStressWork(energy[i], s, d, volume[i]);
  }
};

void kernelComputeEnergy(const std::int32_t* elementErosion, const std::int32_t* rigidFlag, const double* stress,
                         const double* increment, const double* volume, float* pointEnergy,
                         std::uint32_t ipPerElement, std::int64_t, std::uint64_t pointCount,
                         gpu::rt::Stream stream) {
  if (ipPerElement == 0) return;
  run(kernel_compute_energy{elementErosion, rigidFlag, stress, increment, volume, pointEnergy, ipPerElement,
                            pointCount},
      pointCount, 192, stream, "kernel_compute_energy", __LINE__);
}

struct kernel_sum_energy {
  const float* energy;
  float* element;
  std::uint32_t q;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t e = idx.globalX();
    if (e >= n) return;
    float sum = 0.0f;
    for (std::uint32_t p = 0; p < q; ++p) sum += energy[e * q + p];
    element[e] = sum;
  }
};

void kernelSumEnergy(const std::int32_t*, const std::int32_t*, const float* pointEnergy, float* elementEnergy,
                     std::uint32_t ipPerElement, std::uint64_t elementCount, int elementType, gpu::rt::Stream stream) {
  if (elementType < 1 || elementType > 9 || ipPerElement == 0) return;
  run(kernel_sum_energy{pointEnergy, elementEnergy, ipPerElement, elementCount}, elementCount, 192, stream,
      "kernel_sum_energy", __LINE__);
  GPU_CHECK(gpu::rt::deviceSynchronize());
}

// One thread per element: the sum over its points in order of V times the
// stress's energy density (stress_energy, the host's operations).
struct kernel_stress_energy {
  const double* stress;
  const double* volume;
  double* element;
  double g, k;
  std::uint32_t q;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t e = idx.globalX();
    if (e >= n) return;
    double sum = 0.0;
    for (std::uint32_t p = 0; p < q; ++p) {
      const std::uint64_t i = e * q + p;
      const double* s = stress + 6 * i;
      sum += volume[i] * (stress_energy::deviatoric(s, g) + stress_energy::volumetric(s, k));
    }
    element[e] = sum;
  }
};

void kernelStressEnergy(const double* stress, const double* volume, double* elementEnergy, double shearModulus,
                        double bulkModulus, std::uint32_t ipPerElement, std::uint64_t elementCount,
                        gpu::rt::Stream stream) {
  if (ipPerElement == 0) return;
  run(kernel_stress_energy{stress, volume, elementEnergy, shearModulus, bulkModulus, ipPerElement, elementCount},
      elementCount, 192, stream, "kernel_stress_energy", __LINE__);
}

}  // namespace element::energy

namespace element::soft {

struct kernel_soft_stress {
  const double* factor;
  double* stress;
  float* energy;
  float* saved;
  int mode;
  std::uint32_t q;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    const double xi = factor[i / q];
    if (xi == 1.0) return;
    double* s = stress + 6 * i;
    if (mode == 0) {
      const double r = 1.0 / xi;
      for (int k = 0; k < 6; ++k) s[k] *= r;
      saved[i] = energy[i];
    } else {
      for (int k = 0; k < 6; ++k) s[k] *= xi;
      energy[i] = static_cast<float>(static_cast<double>(energy[i]) +
                                     (xi - 1.0) * (static_cast<double>(energy[i]) - static_cast<double>(saved[i])));
    }
  }
};

void kernelSoftStress(const double* factor, double* stress, float* pointEnergy, float* saved, int mode,
                      std::uint32_t ipPerElement, std::uint64_t pointCount, gpu::rt::Stream stream) {
  if (ipPerElement == 0 || factor == nullptr) return;
  run(kernel_soft_stress{factor, stress, pointEnergy, saved, mode, ipPerElement, pointCount}, pointCount, 192, stream,
      "kernel_soft_stress", __LINE__);
}

}  // namespace element::soft

namespace {

// The five criteria of the erosion checks.
enum class Check { Strain, Volumetric, Plastic, Temperature, Damage, Increment };

template <Check C, class T>
struct kernel_erosion {
  std::int32_t* erosion;
  const T* value;
  double limit;
  std::int32_t code;
  std::uint32_t q;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    if (C == Check::Damage && limit == 0.0) return;
    const std::uint64_t e = i / q;
    if (erosion[e] > 0) return;
    bool hit = false;
    std::int32_t mark = code;
    if constexpr (C == Check::Increment) {
      const double* d = reinterpret_cast<const double*>(value) + 6 * i;
      for (int k = 0; k < 6; ++k) hit = hit || !(std::fabs(d[k]) <= limit);
    } else if constexpr (C == Check::Strain || C == Check::Volumetric) {
      const double* s = reinterpret_cast<const double*>(value) + 6 * i;
      const double tr = s[0] + s[1] + s[2];
      if constexpr (C == Check::Strain) {
        const double m = tr / 3.0;
        const double a = s[0] - m, b = s[1] - m, c = s[2] - m, x = 0.5 * s[3], y = 0.5 * s[4], z = 0.5 * s[5];
        const double eq = std::sqrt(2.0 / 3.0 * (a * a + b * b + c * c + 2.0 * (x * x + y * y + z * z)));
        if (!finite(eq)) {
          hit = true;
          mark = 5;
        } else {
          hit = eq >= limit;
        }
      } else {
        hit = (limit > 0.0 && tr >= limit) || (limit < 0.0 && tr < limit);
      }
    } else if constexpr (C == Check::Temperature) {
      const double t = static_cast<double>(static_cast<float>(value[i]));
      hit = limit > 0.0 && t >= limit;
    } else if constexpr (C == Check::Plastic) {
      const double v = static_cast<double>(value[i]);
      hit = limit > 0.0 && v >= limit;
    } else {
      const double v = static_cast<double>(value[i]);
      hit = limit != 0.0 && v >= limit;
    }
    if (hit) erosion[e] = mark;
  }
};

template <Check C, class T>
void erosionCheck(std::int32_t* erosion, const T* value, double limit, std::int32_t code, std::uint32_t q,
                  std::uint64_t n, gpu::rt::Stream stream, const char* name, int line) {
  if (q == 0) return;
  run(kernel_erosion<C, T>{erosion, value, limit, code, q, n}, n, 320, stream, name, line);
}

}  // namespace

void kernelStrainErosion(std::int32_t* elementErosion, const double* strain, double limit, std::int32_t code,
                         std::uint32_t ipPerElement, std::uint64_t pointCount, gpu::rt::Stream stream) {
  erosionCheck<Check::Strain>(elementErosion, strain, limit, code, ipPerElement, pointCount, stream,
                              "kernel_strain_erosion", __LINE__);
}

void kernelVolumetricStrainErosion(std::int32_t* elementErosion, const double* strain, double limit,
                                   std::int32_t code, std::uint32_t ipPerElement, std::uint64_t pointCount,
                                   gpu::rt::Stream stream) {
  erosionCheck<Check::Volumetric>(elementErosion, strain, limit, code, ipPerElement, pointCount, stream,
                                  "kernel_volumetric_strain_erosion", __LINE__);
}

void kernelEffectiveStrainErosion(std::int32_t* elementErosion, const float* plasticStrain, double limit,
                                  std::int32_t code, std::uint32_t ipPerElement, std::uint64_t pointCount,
                                  gpu::rt::Stream stream) {
  erosionCheck<Check::Plastic>(elementErosion, plasticStrain, limit, code, ipPerElement, pointCount, stream,
                               "kernel_effective_strain_erosion", __LINE__);
}

void kernelTemperatureErosion(std::int32_t* elementErosion, const double* temperature, double limit,
                              std::int32_t code, std::uint32_t ipPerElement, std::uint64_t pointCount,
                              gpu::rt::Stream stream) {
  erosionCheck<Check::Temperature>(elementErosion, temperature, limit, code, ipPerElement, pointCount, stream,
                                   "kernel_temperature_erosion", __LINE__);
}

void kernelStrainIncrementErosion(std::int32_t* elementErosion, const double* increment, double limit,
                                  std::int32_t code, std::uint32_t ipPerElement, std::uint64_t pointCount,
                                  gpu::rt::Stream stream) {
  erosionCheck<Check::Increment>(elementErosion, increment, limit, code, ipPerElement, pointCount, stream,
                                 "kernel_strain_increment_erosion", __LINE__);
}

void kernelDamageErosion(std::int32_t* elementErosion, const float* damage, double limit, std::int32_t code,
                         std::uint32_t ipPerElement, std::uint64_t pointCount, gpu::rt::Stream stream) {
  erosionCheck<Check::Damage>(elementErosion, damage, limit, code, ipPerElement, pointCount, stream,
                              "kernel_damage_erosion", __LINE__);
}

namespace element::damping {

struct kernel_stiffness_damping_add {
  const std::int32_t* erosion;
  const float* data;
  const double* increment;
  const double* volume;
  float* work;
  float* damp;
  double* stress;
  double dt;
  std::uint32_t q;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    const std::uint64_t e = i / q;
    const float beta = data[2 * e], tau = data[2 * e + 1];
    if (erosion[e] > 0 || beta == 0.0f) return;
    const float d = tau == 0.0f ? 0.0f : static_cast<float>(std::exp(-dt / static_cast<double>(tau)));
    const float c = static_cast<float>(((1.0 - static_cast<double>(d)) * static_cast<double>(beta)) / dt);
    const double* de = increment + 6 * i;
    float* sd = damp + 6 * i;
    double w = 0.0;
    for (int k = 0; k < 6; ++k) {
      const double drive = (k < 3 ? 1.0 : 0.5) * static_cast<double>(c) * de[k];
      sd[k] = static_cast<float>(static_cast<double>(d * sd[k]) + drive);
    }
    for (int k = 0; k < 6; ++k) w += de[k] * static_cast<double>(sd[k]);
    work[i] = static_cast<float>(volume[i] * w);
    for (int k = 0; k < 6; ++k) stress[6 * i + k] += static_cast<double>(sd[k]);
  }
};

void kernelStiffnessDampingAdd(const std::int32_t* elementErosion, const float* dampData, const double* increment,
                               const double* volume, float* dampEnergy, float* dampStress, double* stress, double dt,
                               std::uint32_t ipPerElement, std::uint64_t pointCount) {
  if (ipPerElement == 0) return;
  run(kernel_stiffness_damping_add{elementErosion, dampData, increment, volume, dampEnergy, dampStress, stress, dt,
                                   ipPerElement, pointCount},
      pointCount, 192, nullptr, "kernel_stiffness_damping_add", __LINE__);
  GPU_CHECK(gpu::rt::deviceSynchronize());
}

struct kernel_stiffness_damping_remove {
  const std::int32_t* erosion;
  const float* damp;
  double* stress;
  std::uint32_t q;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    for (int k = 0; k < 6; ++k) stress[6 * i + k] -= static_cast<double>(damp[6 * i + k]);
  }
};

void kernelStiffnessDampingRemove(const std::int32_t* elementErosion, const float* dampStress, double* stress,
                                  std::uint32_t ipPerElement, std::uint64_t pointCount) {
  if (ipPerElement == 0) return;
  run(kernel_stiffness_damping_remove{elementErosion, dampStress, stress, ipPerElement, pointCount}, pointCount, 192,
      nullptr, "kernel_stiffness_damping_remove", __LINE__);
  GPU_CHECK(gpu::rt::deviceSynchronize());
}

}  // namespace element::damping
