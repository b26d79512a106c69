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
// mass, not through the solution), `stored` the kinetic energy of the
// model, which no sound run lifts beyond the energy that entered it: its
// growth shows an unstable solution even when a model's dissipated work
// turns negative and hides the growth from the balance. Stops the run when
// unhealthy.
void check_run_health(double balance, double work, double artificial, double stored);
// The energy balance of the rows of energy.out (the kinetic energy of the
// whole step), less the kinetic energy of the mass that mass scaling and
// contact added, against its first row: grown beyond this share of the
// energy that entered (as above) on this many rows in a row, the run says
// so once (message 391) and goes on; the growth check above stops it beyond
// the whole of it (message 382). Runs of the suite and the manual's example
// decks grow by up to 0.93 of it (features whose energy the balance does
// not hold: a bolt's pretension, the mass that selective mass scaling
// adds); a run beyond half no longer tells what its model does.
inline constexpr double kBalanceWarnShare = 0.5;
inline constexpr int kBalanceRows = 3;
inline constexpr int32_t kBalanceDrifting = 391;
// Called with each row of energy.out (the kinetic energy of the whole step):
// `balance` is the row's energy balance, `artificial` the kinetic energy of
// the mass that mass scaling or contact added.
void check_energy_balance(double balance, double artificial);
// Forgets the reference of the previous run (tests, a new run).
void reset_run_health();

// Stops the run (message 860) at the first node whose velocity or
// coordinates are not finite numbers, naming the node, a part it belongs to
// and the time. One pass over the nodes; called after every position update.
void check_nodal_state();
// Stops the run (message 861) before the first step when the start state is
// not finite: a node's coordinates, velocity or kinetic energy, or the
// internal energy of the model.
void check_start_state();
// Part ID of an element that holds node `node` (store index); 0 when none.
int32_t node_part_id(int32_t node);
// Most steps a run may need at its first step (end time over first step);
// beyond it the run stops before the first step. Set from the command line.
inline constexpr double kDefaultStepCountBound = 1.0e9;
double& step_count_bound();
