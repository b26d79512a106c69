// *PARTICLE_DOMAIN_CLEANUP: echo at set-up and removal during the run.
#pragma once

namespace pdomain {

void init_particle_domain_cleanup();
// Once per particle step.
void particle_cleanup();

}  // namespace pdomain
