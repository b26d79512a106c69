// Mass balancing (*BALANCE_MASS, *BALANCE_SURFACE_MASS): the surface (and
// optionally interior) nodes of parts of 10-node tetrahedra take masses in
// proportion to their surface (volume) shares through the static added mass.
#pragma once

// Called once by the pre-processing driver right after the nodal masses are
// set; returns at once when the command is absent.
void balance_mass_stage();
// Kinetic energy of the mass the balancing moved (its static added mass,
// which may be negative at a node), for the energy balance.
double balance_mass_kinetic_energy();
