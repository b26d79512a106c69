// *ADD_MASS: mass added to the nodes of an entity without elements, present
// around the acceleration of every step.
#pragma once

#include <cstdint>

inline constexpr int32_t add_mass_keyword = 113;
// Text time-history unit of add_mass.out.
inline constexpr int add_mass_unit = 128;

// Set-up, two passes: checks and echoes the commands and fills
// ip_addmass_idata and ip_addmass_rdata (10 words per command, made by the
// caller). `count` is the number of listed nodes on return; pass 2 fills
// ip_addmass_list, made by the caller with that many entries.
void init_added_mass(int32_t& count, int32_t pass);

// Mode 1 adds the mass of every command to the nodes (with the gravity load
// on it, the totals of the energy balance and the rows of add_mass.out); any
// other mode takes the same mass away again.
void added_mass(int32_t mode);

// The totals of the added mass (mass, momentum, first moment, kinetic energy)
// from the nodes' present state, for the energy balance.
void added_mass_totals();

// The kinetic energy of the added mass of the velocities v (which give the
// mass where a command's mass is a function of them) paired with the
// velocities u, 1/2 dm v.u summed over the nodes: with the velocities of two
// successive half steps, the kinetic energy of the whole step between them.
double added_mass_kinetic_energy(const double* v, const double* u);
