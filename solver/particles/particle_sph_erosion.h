// Solid elements eroded by the smoothed particles of their part's
// sub-domain (*EROSION_CRITERION_SPH_DRIVEN).
#pragma once

namespace pdomain {

// Reads, checks and echoes the commands and lists their elements; run once
// the particles are placed.
void init_erosion_criterion_sph_driven();
// Called by the material update after the solid families, every step.
void erosion_criterion_sph_driven();

}  // namespace pdomain
