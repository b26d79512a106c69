#pragma once

#include <cstdint>

#include "gpu/runtime.h"

// Point energies, erosion checks and stiffness damping of the element
// modules: one thread per integration point (element e = i / ipPerElement).

namespace element::energy {

// pointEnergy += V * 0.5 * (sigma : deps) in double, stored as float; points
// of rigid elements, of elements with a non-zero code and points with a
// not-a-number stress or increment component keep their energy.
void kernelComputeEnergy(const std::int32_t* elementErosion, const std::int32_t* rigidFlag, const double* stress,
                         const double* increment, const double* volume, float* pointEnergy,
                         std::uint32_t ipPerElement, std::int64_t maxGridSize, std::uint64_t pointCount,
                         gpu::rt::Stream stream);

// elementEnergy[e] = single-precision sum of the element's point energies in
// point order.
void kernelSumEnergy(const std::int32_t* elementErosion, const std::int32_t* rigidFlag, const float* pointEnergy,
                     float* elementEnergy, std::uint32_t ipPerElement, std::uint64_t elementCount, int elementType,
                     gpu::rt::Stream stream);

// elementEnergy[e] = elastic energy of element e's stress: the sum over its
// points in order of V (s:s / (4 G) + p^2 / (2 K) (1 - 0.34 p / K)), p the
// mean stress and s its deviator (a zero modulus gives its term zero), with
// the same operations as the host's energy of such points. Every element of
// the range, whatever its code.
void kernelStressEnergy(const double* stress, const double* volume, double* elementEnergy, double shearModulus,
                        double bulkModulus, std::uint32_t ipPerElement, std::uint64_t elementCount,
                        gpu::rt::Stream stream);

}  // namespace element::energy

// Erosion checks: a point whose value passes the limit stores the code into
// its element's entry; elements with a code above 0 are skipped.
// Effective deviatoric strain >= limit (code 5 when not finite).
void kernelStrainErosion(std::int32_t* elementErosion, const double* strain, double limit, std::int32_t code,
                         std::uint32_t ipPerElement, std::uint64_t pointCount, gpu::rt::Stream stream);
// Trace >= limit for a positive limit, < limit for a negative one.
void kernelVolumetricStrainErosion(std::int32_t* elementErosion, const double* strain, double limit,
                                   std::int32_t code, std::uint32_t ipPerElement, std::uint64_t pointCount,
                                   gpu::rt::Stream stream);
// A strain-increment component above limit in magnitude, or not a number.
void kernelStrainIncrementErosion(std::int32_t* elementErosion, const double* increment, double limit,
                                  std::int32_t code, std::uint32_t ipPerElement, std::uint64_t pointCount,
                                  gpu::rt::Stream stream);
// Value >= limit for a positive limit.
void kernelEffectiveStrainErosion(std::int32_t* elementErosion, const float* plasticStrain, double limit,
                                  std::int32_t code, std::uint32_t ipPerElement, std::uint64_t pointCount,
                                  gpu::rt::Stream stream);
// Temperature rounded to single precision, >= limit for a positive limit.
void kernelTemperatureErosion(std::int32_t* elementErosion, const double* temperature, double limit,
                              std::int32_t code, std::uint32_t ipPerElement, std::uint64_t pointCount,
                              gpu::rt::Stream stream);
// Damage >= limit for a non-zero limit; a zero limit does nothing.
void kernelDamageErosion(std::int32_t* elementErosion, const float* damage, double limit, std::int32_t code,
                         std::uint32_t ipPerElement, std::uint64_t pointCount, gpu::rt::Stream stream);

namespace element::soft {

// Soft inactive elements, whose stored stress is xi times their material's
// (xi = factor[e]; 1 for every other element). Mode 0, before the material
// update: stress *= 1 / xi and saved = pointEnergy; mode 1, after it: stress
// *= xi and pointEnergy += (xi - 1) (pointEnergy - saved), so that such an
// element takes xi times the work its material does (the host's operations).
void kernelSoftStress(const double* factor, double* stress, float* pointEnergy, float* saved, int mode,
                      std::uint32_t ipPerElement, std::uint64_t pointCount, gpu::rt::Stream stream);

}  // namespace element::soft

namespace element::damping {

// dampData holds (beta, tau) per element. Updates the damping stress from the
// increment, writes the step's damping work per point and adds the damping
// stress to the material stress; elements with beta 0 or a code above 0 are
// skipped.
void kernelStiffnessDampingAdd(const std::int32_t* elementErosion, const float* dampData, const double* increment,
                               const double* volume, float* dampEnergy, float* dampStress, double* stress, double dt,
                               std::uint32_t ipPerElement, std::uint64_t pointCount);
// stress -= damping stress (elements with a code above 0 skipped).
void kernelStiffnessDampingRemove(const std::int32_t* elementErosion, const float* dampStress, double* stress,
                                  std::uint32_t ipPerElement, std::uint64_t pointCount);

}  // namespace element::damping
