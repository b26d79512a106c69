#pragma once
// Fragments of the solver core: the connected pieces of the solid mesh at
// result output times (mass, centre, velocity, spin, equivalent box) in the
// ip_frag_ tables, and the *FRAGMENT_CLEANUP commands that erode small or
// slow pieces of a part.
#include <cstdint>

namespace korvane {

// Pre-processing: sizes the fragment tables when fragment lists are asked
// for, a *PETRIFY or a *FRAGMENT_CLEANUP command exists, and sets up the
// clean-up commands.
void init_fragment_tables();
void init_fragment_cleanup();

// The next report of command c of *FRAGMENT_CLEANUP (line of the command)
// names the command as written, with its file and line.
void name_fragment_cleanup(std::int32_t c, std::int32_t line);

// Equivalent box of a fragment: three edge vectors along the principal axes
// of the inertia tensor (nine reals by columns) whose lengths multiply to the
// volume. Mode 0 computes the shape only.
void write_fragment_model(std::int32_t fragment, std::int32_t group, std::int32_t mode, const float* centre,
                          const float* velocity, const float* spin, float mass, double volume, const double* inertia,
                          float* shape);

// Main loop entry, right after the time advance: groups and measures the
// fragments at result output steps, the last step and on an output request,
// and applies the clean-up commands.
void node_splitting_fragment_distribution();

// Worker. Mode 0: report (the mark array is the free-node flags). Mode 1:
// grouping for the caller, nodes marked 1 left out; result gets every node's
// fragment number. Returns the fragment count.
std::int32_t node_splitting_fragment_distribution_zel(std::int32_t mode, const std::int32_t* mark,
                                                      std::int32_t* result);

}  // namespace korvane
