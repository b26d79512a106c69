#pragma once

// Records and launchers of the particle kernels: the hash grid and its cell
// ranges, the local gas flow, the neighbour lists and impulse partners, the
// velocity step with the pair laws, the coordinate update with the domain
// walls, momenta and the ordered double sums of the read-back.

#include <cstdint>

#include "gpu/particle_sph.h"
#include "gpu/runtime.h"

namespace particles {

// The smoothed-particle material record as the constant block holds it: the
// fields of SphMatProperties without default values (a constant block
// takes no dynamic initialisation).
struct SphMatRecord {
  std::uint32_t firstParticle;
  std::int32_t materialIndex, materialType, smoothingMode, kernelType;
  float density, viscosity, shearModulus, matParam198, sphConstant1, smoothingLength, sphConstant3, supportLength;
};
static_assert(sizeof(SphMatRecord) == sizeof(SphMatProperties), "one layout for both records");

// Grain contact stiffness, friction, damping and shear cap.
struct SoilMatProperties {
  float stiffness;
  float friction;
  float damping;
  float shearCap;
};

inline constexpr int kMaxSubParts = 30;

// The grid and kind data every particle kernel reads (constant block).
struct ParticleParams {
  float gridMin[3];
  float gridMax[3];
  float domainBox[6];
  float cellSize[3];
  float gridExtent[3];
  std::uint32_t cellCount[3];
  std::int32_t wallFlags[6];
  std::int32_t symmetryPlanes[3];
  std::int32_t symmetryMask;
  std::uint64_t startIndex[4];
  std::uint64_t kindCount[4];
  std::uint64_t sphMaterialCount;
  std::uint64_t subDomainCount;
  float cellVolume;
  SoilMatProperties soil;
  std::int32_t soilUniform;
  SphMatRecord sphMaterial[kMaxSubParts];
  std::uint32_t subDomainEnd[kMaxSubParts];
  std::uint32_t subDomainStride[kMaxSubParts];
};

struct VelArrays {
  std::uint32_t* impulseFlag;
  const std::uint32_t* status;
  std::uint32_t* collidedFlag;
  const std::int32_t* neighbourList;
  const std::int32_t* impulsePartner;
  const float* mass;
  float* stepPosition;  // float4
  float* stepVelocity;  // float4
  const float* force;   // float4
  const float* flowVelocity;  // float4, gas particles
};

struct GasArrays {
  float* reactant;
  float* oxygen;
  const float* releaseRate;
  const float* threshold;
};

struct SoilArrays {
  const float* grainStiffness;
  const float* shearCap;
  const float* grainFriction;
  const float* grainDamping;
};

struct SphArrays {
  const float* smoothingLength;
  const float* gradCorrection;  // M - I and M^-1 - I of the velocity gradient pass, twelve per particle
  const float* unused2;
  const float* pressure;
  const float* history;
  float* impulseWeight;  // float4
  const float* extraForce;  // float4
};

struct EnergyArrays {
  float* contactEnergy;
  float* dampingEnergy;
  float* frictionEnergy;
  float* volumetricEnergy;
  float* plasticWork;
  const float* internalEnergy;
  float* internalEnergyOut;
  float* gasKineticEnergy;
  float* continuumKineticEnergy;
  const float* energyRatio;
};

// Sets count 32-bit words to word, spread over the device's threads (the
// grid's cell arrays are cleared every step).
void kernelParticleFillWords(void* words, std::uint32_t word, std::uint64_t count, gpu::rt::Stream stream);
void kernelParticleHash(std::uint32_t* particleKey, std::uint32_t* particleIndex, const float* positions,
                        const std::uint32_t* status, const ParticleParams& params, std::uint64_t n,
                        gpu::rt::Stream stream);
void kernelParticleReorderDataAndFindCellStart(std::uint32_t* cellStart, std::uint32_t* cellEnd, float* stepPosition,
                                               float* stepVelocity, const std::uint32_t* sortedKey,
                                               const std::uint32_t* sortedIndex, const float* positions,
                                               const float* velocities, std::uint64_t n, std::uint64_t keyCount,
                                               gpu::rt::Stream stream);
void kernelParticleFlow(const std::uint32_t* status, const std::uint32_t* cellStart, const std::uint32_t* cellEnd,
                        const float* stepPosition, const float* stepVelocity, const std::uint32_t* sortedIndex,
                        float* flowVelocity, float* flowVariance, float* flowKineticEnergy, std::uint64_t n,
                        gpu::rt::Stream stream);
// Sweep: one of the eight sign patterns of the cell visiting order.
void kernelParticleCollision(const std::uint32_t* status, const std::uint32_t* impulseFlag,
                             std::uint32_t* neighbourCount, std::int32_t* neighbourList, std::int32_t* impulsePartner,
                             const std::uint32_t* cellStart, const std::uint32_t* cellEnd, const float* stepPosition,
                             const float* stepVelocity, const float* smoothingLength,
                             const std::uint32_t* sortedIndex, std::uint64_t n, std::uint64_t maxNeighbours,
                             const int* sweep, const ParticleParams& params, float dtMid, int countMode,
                             gpu::rt::Stream stream);
void kernelParticleApplyVelocity(const VelArrays& vel, const GasArrays& gas, const SoilArrays& soil,
                                 const SphArrays& sph, const EnergyArrays& energy, const float* positions,
                                 const float* velocities, const float* velGrad, const float* stress,
                                 const ParticleParams& params, float dt, float dtPrevious, double impulseSmoothing,
                                 std::uint64_t maxNeighbours, std::uint64_t n, gpu::rt::Stream stream);
// dampingEnergy (continuum index, may be null): the kinetic energy a soil or
// smoothed particle loses to the speed cap and the walls is added to it;
// startVelocity (may be null) holds the velocity records the step started
// from and dt the step of the velocity change (for the stops of smoothed
// particles at closed walls).
void kernelParticleUpdateCoordinates(std::uint32_t* status, float* stepPosition, float* stepVelocity, float* speed,
                                     float* dampingEnergy, const float* startVelocity, float dt, float dtMid,
                                     std::uint64_t n, float speedCapContinuum, float speedCapGas,
                                     gpu::rt::Stream stream);
void kernelParticleEnergyMomentum(const std::uint32_t* status, const float* stepVelocity, float* momentum,
                                  std::uint64_t n, gpu::rt::Stream stream);

// Ordered sum in double precision of `n` values (component `comp` of records
// of `stride` floats) into *out; `partials` holds sumPartialCount(n) doubles.
// The result does not depend on how the blocks are spread over workers.
std::uint64_t sumPartialCount(std::uint64_t n);
void kernelParticleSum(const float* in, std::uint64_t n, int stride, int comp, double* partials, double* out,
                       gpu::rt::Stream stream);
// Ordered sum of unsigned flags.
void kernelParticleCount(const std::uint32_t* in, std::uint64_t n, double* partials, double* out,
                         gpu::rt::Stream stream);
// Largest value of n floats (0 for none) into *out.
void kernelParticleMax(const float* in, std::uint64_t n, double* partials, double* out, gpu::rt::Stream stream);

// Many of the ordered sums and maxima above in one pass: every task's chunks
// are summed side by side, then every task's chunks in order into
// out[slot], the same bits as one kernelParticleSum/Count/Max per task.
inline constexpr int kMaxSumTasks = 64;
struct SumTask {
  const void* in;
  std::uint64_t n;
  std::uint64_t first;  // its first chunk among all the tasks' chunks
  std::int32_t stride, comp, slot;
  std::int32_t mode;  // 0 sum of floats, 1 largest float, 2 sum of unsigned words
};
struct SumTasks {
  SumTask task[kMaxSumTasks];
  std::int32_t count;
  std::uint64_t chunks;  // chunks of all the tasks
};
// Chunks one task of n values takes in a fused pass.
std::uint64_t sumTaskChunks(std::uint64_t n);
// The box of the particles of status 0: each run of particles leaves its
// least and largest x, y, z (six floats a run, boxRuns(n) runs); the host
// takes the runs in order.
std::uint64_t boxRuns(std::uint64_t n);
void kernelParticleBox(const std::uint32_t* status, const float* positions, std::uint64_t n, float* runs,
                       gpu::rt::Stream stream);
void kernelParticleSums(const SumTasks& tasks, double* partials, double* out, gpu::rt::Stream stream);

}  // namespace particles
