#pragma once

#include <cstdint>

// The explicit time loop: one pass per time step until iglobal(w::last_pass) is set.
void main_loop();

// Time advance of one pass over t = rglobal(w::time), T = rglobal(w::end_time), dt = rglobal(w::dt):
// ends the run at the end time, shortens the last step to land exactly on it
// (also when the step after this one would be below one per cent of a step).
// Returns true when the time moved.
bool advance_time(double& t, double T, double& dt, int32_t springback_running, int32_t& end_flag);

// 1 while the run continues from a store dump.
extern int32_t dump_flag;
