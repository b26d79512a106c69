#pragma once
// One-dimensional blast solver (*CFD_BLAST_1D): the blast wave of a
// spherical charge in free air on a radial grid, run to completion before
// the main loop's first step, with its state, step and air-blast files and
// a mapping deck of the final radial state.

// Checks of every *CFD_BLAST_1D record and its gas and explosive
// definitions; during pre-processing.
void check_cfd_blast_1d();

// Every *CFD_BLAST_1D in deck order; leaves the run's time at the last
// blast's end time.
void cfd_blast_1d_all();
