// *CONNECTOR_SPR: self-piercing rivets between a slave and a master part at
// the origin of a coordinate system, with a mixed-mode force-displacement law
// (rising branch, linear softening, irreversible damage).
#pragma once

#include <cstdint>

inline constexpr int32_t connector_spr_keyword = 55;

// Set-up pass 1 (count the footprint entries) or 2 (fill footprints, weights
// and records, echo). The caller has sized the records and pointer segments,
// and before pass 2 the entry segments.
void init_spr(int32_t pass, int32_t& slave_entries, int32_t& master_entries);

// Per step: rivet forces on the nodes, damage and the spr.out rows.
void spr();

// Half-step work of the rivet forces, also summed into the rivet energy.
void spr_energy_update();
