#pragma once

#include <cstdint>

#include "gpu/runtime.h"

// Launchers of the gas grid scheme. Every cell kernel runs one thread per
// cell in blocks of 4 x 4 x 4 threads and writes only its own cell (the block
// flux also its own six share slots); neighbours beyond the grid edge stand
// for the cell itself. Cell c = i + nx (j + ny k), from 0.

namespace cfd {

// The grid record (constant record dp_params): box, cell widths, counts,
// boundary codes of the faces low x, low y, low z, high x, high y, high z
// (0 non-reflecting, 1 wall, 2 fixed ambient pressure), thick structure
// treatment, cell count and advection scheme.
struct CfdGridParams {
  float min[3];
  float max[3];
  float width[3];
  std::uint32_t cells[3];
  std::int32_t bc[6];
  std::int32_t thick;
  std::uint32_t n;
  std::int32_t scheme;
};

// The gas record (constant record dp_gas_params): explosive constants 1..8
// (rho0, A, B, R1, R2, omega, e0, D), ambient pressure, density and sound
// speed, the gas velocity cap, the two set-up copies of the solver's words,
// two work words and the extra viscosity coefficient.
struct CfdGasParams {
  float explosive[8];
  float ambientPressure, ambientDensity, ambientSound, velocityCap;
  float word22, word23, word51, word52, viscosity;
};

// Device arrays of one step, as the kernels see them.
struct CfdArrays {
  float* energy;        // current pair: E at [0, n), rho at [n, 2n)
  float* density;
  float* otherEnergy;   // other pair (cell masses, then the diffusion target)
  float* otherDensity;
  std::uint16_t* faceFactor;  // 18 n half-precision factors
  std::int32_t* block;
  float *pressure, *ohm, *energyOffset, *detonationTime, *eta, *impermeability;
  float* velocity;  // 4 n
  float* prop;      // 13 n
  float *divergence, *energyContent, *kineticContent, *ohmContent, *offsetContent;
  float* momentum;     // 4 n
  float* propContent;  // 13 n
  float *released, *divergenceAbs;  // reduction inputs A and B
  float *boundary, *soundSpeed2, *speed2, *internalEnergy, *kineticEnergy, *stepFactor;
  float *massBuffer, *energyBuffer, *massShare, *energyShare;
  std::uint32_t* faceKey;
};

// Loads the two records into the constant records of the current device.
void loadRecords(const CfdGridParams& grid, const CfdGasParams& gas, gpu::rt::Stream stream);

void kernelCFDKeyIndex(const CfdGridParams& grid, std::uint32_t* keys, std::uint32_t* values, gpu::rt::Stream stream);
void kernelCFDFluxSF(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, int scheme,
                     gpu::rt::Stream stream);
void kernelCFDVelocityUpdate(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, float dt,
                             float ambientPressure, int scheme, gpu::rt::Stream stream);
void kernelCFDBlockFlux(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, float energyFactor,
                        gpu::rt::Stream stream);
void kernelCFDBlockFluxSumBuffer(const CfdArrays& a, std::uint32_t n, gpu::rt::Stream stream);
void kernelCFDBlockFluxEmptyBuffer(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz,
                                   gpu::rt::Stream stream);
void kernelCFDDensityEnergyUpdate(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, float dt,
                                  float time, gpu::rt::Stream stream);
void kernelCFDMassWeight(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz,
                         gpu::rt::Stream stream);
void kernelCFDAdvectionPart1(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, float dt,
                             gpu::rt::Stream stream);
void kernelCFDAdvectionPart2(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, float dt,
                             gpu::rt::Stream stream);
void kernelCFDAdvectionPart3(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz,
                             gpu::rt::Stream stream);
// D is the diffusion coefficient of the step (doubled by the caller with the
// particle coupling on).
void kernelCFDDiffusion(const CfdArrays& a, std::uint32_t nx, std::uint32_t ny, std::uint32_t nz, float D, float time,
                        gpu::rt::Stream stream);

// Sum of n floats in double precision, in a fixed order whatever the number
// of workers: partial sums of consecutive chunks of kSumChunk values (one
// thread each) into `partials`, then their sum in chunk order into *out.
inline constexpr std::uint32_t kSumChunk = 512;
std::uint64_t sumPartialCount(std::uint64_t n);
void kernelCFDSum(const float* in, std::uint64_t n, double* partials, double* out, gpu::rt::Stream stream);
// Component sums of the first three of four floats per cell, likewise.
void kernelCFDSum4(const float* in, std::uint64_t n, double* partials, double* out, gpu::rt::Stream stream);

// Half-precision storage of the face factors.
std::uint16_t floatToHalf(float v);
float halfToFloat(std::uint16_t h);

}  // namespace cfd
