// *PARTICLE_PRESCRIBE_STATE: shock states imposed on the gas particles of a
// region at intervals.
#pragma once

namespace pdomain {

// Set-up of every instance (echo, records).
void init_particle_domain_prescribe();
// Once per particle step, after the gas contact.
void particle_domain_prescribe();

}  // namespace pdomain
