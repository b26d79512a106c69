// *BOLT_FAILURE: the bolts of a part (its separate bodies, one per table row
// near the row's point) watched every step: the force each cross-section
// carries, estimated from the contact forces on the bolt's exterior nodes,
// and the energy its elements absorb make a damage index; at 1 the bolt
// fails and its elements are eroded (code 10).
#pragma once

#include <cstdint>

inline constexpr int32_t bolt_failure_keyword = 209;
inline constexpr int bolt_force_unit = 160;

// Set-up, two passes: pass 1 counts the bolts (iglobal word 3020), their
// nodes and elements; pass 2 (after the caller has sized ip_bforce_idata,
// ip_bforce_rdata, ip_bforce_nlist and ip_bforce_elist from the counts)
// fills them, echoes the commands and writes the bolt list of
// bolt_force.out.
void init_bolt_failure(int32_t& node_total, int32_t& element_total, int32_t pass);

// The force and failure check of every bolt; every step, after the contact
// step has been joined. Rows of bolt_force.out only at text output times.
void bolt_failure();
