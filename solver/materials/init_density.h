#pragma once
// *INITIAL_DENSITY: a density given as a function of the element centre,
// kept relative to the material's reference density in the state of the
// material types that hold one (type 71, state variable 16), once before the
// first step.
void init_density();
