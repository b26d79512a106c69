// Eroded solid elements replaced by particles of their part's reserve.
#pragma once

#include <cstdint>

namespace pdomain {

// *PERODE: marks parts whose eroded solid elements turn into particles
// (their particle count, radius, life span and gas switch); run after the
// part set-up, before the part echo.
void init_perode();
// Called by the erosion of a solid element (family 1 to 9).
void solid_2_particles(int32_t element, int32_t family);
// Element energies between the GPU engine and the store when the materials
// run there: mode 1 fetches, any other mode hands them back.
void solid_2_particles_get_set_energy(int32_t mode);
// Holds still the nodes a replacement left without elements.
void perode_free_nodes();

}  // namespace pdomain
