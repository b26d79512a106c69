#pragma once

#include <cstdint>

#include "gpu/cfd_kernels.h"
#include "gpu/runtime.h"

// Launchers of the coupling between the gas grid and the smoothed particles
// of the particle module. Particle p runs from 0 over the smoothed particles;
// their arrays start at the first smoothed particle.

namespace cfd {

struct CfdSphArrays {
  const std::uint32_t* status;    // 0: the particle takes part
  const std::uint32_t* coupling;  // interaction type; 1 couples
  const float* position;          // x, y, z, size
  const float* velocity;          // v, mass
  const float* surface;           // outward unit normal, surface measure
  float* force;                   // the coupling force (and the pressure)
  float* scalar;                  // the sampled pressure
  float* work;                    // the work of the last step on the gas, per cell volume
  float* weight;                  // smoothing weight sums
  float* correction;              // smoothing corrections (4 per particle)
  std::uint32_t* keys;            // sort keys: the sampled cell
  std::uint32_t* values;          // sort values: the particle
  // The coupling of the last step: its force (after smoothing), the
  // velocity the particle started that step with, and the cell whose
  // pressure gave the force (none: no force).
  const float* lastForce;
  const float* lastVelocity;
  std::uint32_t* lastCell;
  std::uint32_t gasCells;  // cells of the gas grid (a last cell from here on is none)
};

void kernelCFDSPHMarkBlockedCellsPart1(const CfdGridParams& g, std::int32_t* block, const std::uint32_t* status,
                                       const std::uint32_t* coupling, const float* position, std::uint32_t count,
                                       gpu::rt::Stream stream);
void kernelCFDSPHMarkBlockedCellsPart2(const CfdGridParams& g, std::int32_t* block, gpu::rt::Stream stream);
// lastStep: the solver step the particles took with the last coupling force.
void kernelCFDSPHCoupling(const CfdGridParams& g, const CfdSphArrays& a, const std::int32_t* block,
                          const float* pressure, float volume, float lastStep, std::uint32_t count,
                          gpu::rt::Stream stream);
void kernelCFDSPHSumKeyValue(const std::int32_t* start, const std::int32_t* end, const std::uint32_t* sortedValues,
                             const float* work, float* energyBuffer, std::uint32_t cells, gpu::rt::Stream stream);
// pass 0: weight sums into `weight`; pass 1: corrections into `correction`.
void kernelCFDSPHSmoothForce(int pass, const CfdGridParams& g, const CfdSphArrays& a, const std::int32_t* start,
                             const std::int32_t* end, const std::uint32_t* sortedValues, float reach,
                             float threshold, float dt, std::uint32_t count, gpu::rt::Stream stream);

}  // namespace cfd
