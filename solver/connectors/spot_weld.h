// Spot welds between stacked solid sheets: *CONNECTOR_SPOT_WELD (positions
// from a table, properties on the command), *CONNECTOR_SPOT_WELD_NODE (one
// node per position, grouped by property and entity) and *PROP_SPOT_WELD.
// Every pair of exterior faces that face each other across a position
// becomes a weld point held by an elastic force with mixed-mode damage.
#pragma once

#include <cstdint>

inline constexpr int32_t connector_spot_weld_keyword = 146;
inline constexpr int32_t prop_spot_weld_keyword = 181;
inline constexpr int32_t connector_spot_weld_node_keyword = 182;

// Set-up pass 1 (count spot welds and weld points, title table of
// spot_weld.out) or 2 (weld points, masses, echo, attention entries). The
// caller has sized the records for the counts of pass 1 before pass 2.
// Returns the number of spot welds of the pass.
int32_t init_spot_weld(int32_t pass);

// Per step: forces, damage and energies of every weld point, the connector
// step limit, and the spot_weld.out rows.
void spot_weld_forces();
