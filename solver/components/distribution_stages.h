// Pre-processing stages of the generators that write files for later runs:
// weld seams (stage "Generate welds", a generation run that ends after it),
// particle distributions (stage "SPH particle distribution"), component
// distributions (stage "Component distribution") and the QUILLON lattice
// fill of a part (late in the set-up).
#pragma once

namespace distribution_stages {

// Each does nothing when its command is not in the deck.
void weld_stage();
void particle_distribution_stage();
void component_distribution_stage();
void quillon_stage();

}  // namespace distribution_stages
