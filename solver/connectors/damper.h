// *CONNECTOR_DAMPER: dampers between a slave and a master part at the origin
// of a coordinate system, with curves for the normal force, the shear force,
// the moment and the rate factor, an unloading ratio and a stiffness bound.
#pragma once

#include <cstdint>

inline constexpr int32_t connector_damper_keyword = 169;

// Set-up pass 1 (count the footprint entries of all dampers into slave and
// master) or 2 (fill the footprints, weights and records, echo, add the
// damper masses). The caller has sized the records and pointer segments,
// and before pass 2 the entry segments.
void init_damper(int32_t pass, int32_t& slave_entries, int32_t& master_entries);

// Per step: forces of every damper into the joint forces, energies and the
// damper.out rows.
void damper();

// Half-step work of the damper forces (called before the velocity update and
// after the position update).
void damper_energy_update();
