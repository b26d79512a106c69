#pragma once

// Launchers of the smoothed-particle kernels (queued on the stream, one
// thread per particle).

#include <cstdint>

#include "gpu/particle_models.h"
#include "gpu/particle_sph.h"
#include "gpu/runtime.h"

namespace particles {

// Velocity gradient, kernel sum, volumetric strain increment, extra force
// and smoothing displacement of smoothed particles first .. first + count - 1.
void kernelParticleSPHVelgrad(const SphKinematicsArrays& a, std::uint64_t first, std::uint64_t count,
                              gpu::rt::Stream stream);
// Moves each active particle by minus its smoothing displacement, which is
// then cleared (positions and displacements of the same particles).
void kernelParticleSPHSmoothCoord(const std::uint32_t* status, float* positions, float* displacement,
                                  std::uint64_t count, gpu::rt::Stream stream);
// Free-surface detection of the smoothed particles (a.count of them, hashed
// into the step's grid): the first pass into surfaceOut, the second into
// surfaceWork, then the normalised result into surfaceOut (4 floats per
// particle: unit outward normal and surface value; zero inside). Both
// arrays are cleared by the caller.
void kernelParticleSPHCalcSurface(const SphSurfaceArrays& a, float* surfaceOut, float* surfaceWork,
                                  gpu::rt::Stream stream);
// Force sum of every active smoothed particle: force (x, y, z, weight sum)
// and energies (deviatoric elastic, artificial viscosity work), and history
// slots 14 and 22; then the contact offsets (slot 16) of the particles that
// had none.
void kernelParticleSPHForces(const SphForceArrays& a, float* force, float* energy, gpu::rt::Stream stream);
// The contact offsets of the particles without one, after a force phase.
void kernelParticleSPHContactOffset(const SphForceArrays& a, gpu::rt::Stream stream);

}  // namespace particles
