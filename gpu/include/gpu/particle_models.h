#pragma once

// Which materials the smoothed particles of the GPU particle module can
// carry (for the solver core's checks; no device headers needed).

namespace particles {

// Whether a material type has a stress update on the smoothed particles
// (the particle models of this build).
bool sphMaterialBuilt(int materialType);

}  // namespace particles
