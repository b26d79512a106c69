// Prescribed motion of the particles inside the geometry of a *BC_MOTION.
#pragma once

namespace pdomain {

// Selects the particles of every *BC_MOTION on a geometry (set-up).
void init_bc_motion_particle();
// Once per particle step, after the soil-structure contact.
void bc_motion_particle();

}  // namespace pdomain
