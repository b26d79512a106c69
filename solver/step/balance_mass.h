// Mass balancing (*BALANCE_MASS, *BALANCE_SURFACE_MASS): the surface (and
// optionally interior) nodes of parts of 10-node tetrahedra take masses in
// proportion to their surface (volume) shares through the static added mass.
#pragma once

// Called once by the pre-processing driver right after the nodal masses are
// set; returns at once when the command is absent.
void balance_mass_stage();
// Kinetic energy of the mass the balancing moved (its static added mass,
// which may be negative at a node), for the energy balance: of the
// velocities v (nullptr: the nodes'), paired with the velocities u (nullptr:
// v itself), 1/2 m v.u.
double balance_mass_kinetic_energy(const double* v = nullptr, const double* u = nullptr);
