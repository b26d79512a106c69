// Eroded solid elements refilled with smoothed particles: the parts of a
// smoothed-particle sub-domain whose element-to-particle option is on get a
// reserve of parked particles at set-up; when one of their elements erodes,
// particles of that reserve are placed on a lattice inside it (optionally
// relaxed against the particles around), carrying its position, velocity,
// pressure, deviatoric stress and history. Once per step the new particle
// state goes over to the GPU particle engine after duplicates are retired.
#pragma once

#include <cstdint>

namespace pdomain {

struct Fill;

// Reserve of a smoothed-particle sub-domain with the conversion on: marks
// the part of its part geometry and parks the slots; returns the slots.
int32_t reserve_e2s(Fill& f);

// The conversion is on in the model (first particle domain).
bool e2s_on();
// Brings the element arrays the conversion reads back from the GPU engine,
// once per family and step.
void map_element_state_to_sph_get_data(int32_t family);
// Refills eroded element (index, family 1 to 9) with particles.
void map_element_state_to_sph(int32_t element, int32_t family);
// Hands the particles made since the last hand-over to the GPU engine.
void map_element_state_to_sph_set_data();

// Companions of the conversion over the store's particle arrays (1-based
// global slots a to b).
// Retires smoothed particles that sit on top of another one.
void map_element_state_to_sph_cleanup(int32_t a, int32_t b);

}  // namespace pdomain
