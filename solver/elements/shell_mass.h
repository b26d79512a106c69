// Mass-scaling mass of the shells.
#pragma once
#include <cstdint>

// Spreads the extra mass (M - 1) m_e of every live shell whose mass-scale
// factor M exceeds 1 evenly over its nodes, on top of node_addmass.
void add_mass_shell_1(int32_t count, int32_t nodes, const double* mass, const int32_t* node, const int32_t* fail,
                      const double* mscale, double* node_addmass);
// Both shell kinds on the store's segments; runs after the solid added mass.
void add_mass_shell();
