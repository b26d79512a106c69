// Contacts of the particles with the structure faces of the domain: soil
// and smoothed particles by penalty, gas particles by reflection, and the
// loading of the structure by the face impulses. Internal to
// solver/particles.
#pragma once

#include <cstdint>

#include "solver/particles/particle_arrays.h"

namespace pdomain {

// Soil (and smoothed) particles against the structure faces, before the
// particle-particle step; builds the face bucket grid of the step.
void particle_domain_ss(Arrays& A);
// Gas particles against the structure faces, then the face impulses of the
// step turned into node forces.
void particle_domain_gs(Arrays& A);

}  // namespace pdomain
