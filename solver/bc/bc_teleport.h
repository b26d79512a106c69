// *BC_TELEPORT: parts moved rigidly in one jump while the run goes on.
#pragma once

#include <cstdint>

inline constexpr int32_t bc_teleport_keyword = 179;

// Set-up: checks, echoes and stores every command in ip_teleport_idata and
// ip_teleport_rdata (100 words each per command, made by the caller for the
// iglobal(w::teleport_commands) commands).
void init_teleport();

// Per step, after the accelerations and before the velocity and position
// update: fires the commands whose trigger switched on, moves their nodes,
// marks the contact triangles they touch in ip_csup_teleport and refreshes
// the contact and face data.
void bc_teleport();
