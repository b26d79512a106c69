// *SPH_WATER_TUNNEL: a smoothed-particle sub-domain flowing along x with a
// held inflow layer that is renewed from free slots after each spacing of
// travel (GPU particle path).
#pragma once

namespace pdomain {

// Set-up after the initial particle energies (stops on faulty values).
void init_water_tunnel();
// One step, after the engine's particle step. Returns the change of the
// sub-domain's kinetic energy the tunnel made (booked as entering flux), for
// the step's kinetic sum taken before it.
double water_tunnel_run();
// Forgets the tunnel (its store segments are emptied).
void water_tunnel_clear();

}  // namespace pdomain
