// Parameter fitting by a genetic algorithm (OPTIMIZATION_GA): up to ten
// design variables between limits are tuned during the set-up so that a
// response matches up to eight target tables. The fit leaves the model as
// it is; it writes the error per generation (solution_errors.out), the last
// population (design_variables.out) and a section of the run report.
#pragma once

#include <cstdint>

namespace preprocess {

// Runs the fit of the stored command (keyword 178) when the deck holds one;
// a second command stops the run (message 20).
void optimization_ga();

}  // namespace preprocess
