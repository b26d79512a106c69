#pragma once

// The smoothed-particle pair phase of the particle velocity step. The
// velocity kernel calls sphPairForce for each same-kind list neighbour of a
// smoothed particle and sphSelfForce once per smoothed particle before its
// list (symmetry images); both add to the force on the particle and to its
// energy sums. The pair forces of the smoothed particles plug in here; until
// they are built, a deck with smoothed particles does not reach the GPU step
// (the set-up stops it at its sub-domain command).

#include <cstdint>

#include "gpu/kernel.h"
#include "gpu/particle_kernels.h"

namespace particles {

// What the pair phase of one smoothed particle reads and accumulates.
struct SphPairState {
  std::uint64_t i;     // particle index
  std::uint64_t sphIndex;  // i minus the first smoothed particle
  float x[3], v[3], r, m;
  float force[3];      // accumulated force on the particle
  double contactEnergy, dampingEnergy, volumetricEnergy;
};

KORVANE_HD inline void sphSelfForce(const ParticleParams&, const SphArrays&, const float* /*velGrad*/,
                                    const float* /*stress*/, SphPairState&) {}

KORVANE_HD inline void sphPairForce(const ParticleParams&, const SphArrays&, const float* /*velGrad*/,
                                    const float* /*stress*/, std::uint64_t /*j*/, const float* /*xj*/,
                                    const float* /*vj*/, SphPairState&) {}

// Stores of a smoothed particle after its velocity (energies of the step).
KORVANE_HD inline void sphStore(const SphPairState& s, const EnergyArrays& e, std::uint64_t continuumIndex) {
  e.contactEnergy[continuumIndex] = static_cast<float>(s.contactEnergy);
  e.dampingEnergy[continuumIndex] = static_cast<float>(s.dampingEnergy);
  e.volumetricEnergy[s.sphIndex] = static_cast<float>(s.volumetricEnergy);
}

}  // namespace particles
