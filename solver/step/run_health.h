#pragma once
// Run health: a run whose energy grows beyond what entered it, or whose
// elements have all eroded, stops with a numbered message.
#include <cstdint>

// Total energy (all kinds, internal and kinetic) may exceed the energy that
// entered the model (initial total, external work including prescribed
// motion and loads) by this fraction of that energy: a total of twice the
// energy that entered is a sign of an unstable solution, which grows without
// bound, while a healthy run swings by some per cent.
// A run stops when that holds on this many energy passes in a row.
inline constexpr double kEnergyGrowthTolerance = 1.0;
inline constexpr int kEnergyGrowthPasses = 3;

// Called by the energy pass after the part sums and the balance are formed.
// `balance` is the energy balance (stored and dissipated energy less the
// work that entered), `work` the external work, `artificial` the kinetic
// energy of mass that mass scaling or contact added (it enters with that
// mass, not through the solution). Stops the run when unhealthy.
void check_run_health(double balance, double work, double artificial);
// Forgets the reference of the previous run (tests, a new run).
void reset_run_health();
