#pragma once
// *INITIAL_STATE_HAZ: yield strength and damage of the points around a weld
// from curves of their distance to the weld surface or path, once before the
// first step.
void init_haz();
