// Sheet forming support: the springback stage after the end time, the
// forming directions of solid sheets and the sheet thickness at the nodes.
#pragma once

#include <cstdint>

// *SPRINGBACK set-up (fresh run): one command sets the stage flag
// (iglobal(w::springback_running)) and its record ip_sback_data; a second
// command stops the run. A continued run (dump true) keeps the state of a
// stage the dump holds already running.
void init_springback(bool dump);

// Per step, after the accelerations and before the velocity update: past the
// end time, zeroes the velocities on its first pass, samples the largest
// displacement and the internal energy every sampling interval, damps the
// velocities at the samples where the kinetic energy fell and clears the
// stage flag once the largest displacement has settled.
void springback();

// Amplitudes |X_k| / n, k = 1 .. min(kmax, n), of the series x(1..n) about its
// mean at the frequencies pi f k / (n - 1); nothing for n < 1.
void fourier(const double* x, double& mean, double* amplitude, int32_t n, int32_t kmax, double f);

// *FORMING / *OUTPUT_FORMING set-up: the switch (iglobal(w::thickness_output)),
// the forming directions of the hexahedra and prisms, the initial thickness of
// *INITIAL_THICKNESS and the sheet thickness at set-up.
void init_forming();

// The forming direction of every hexahedron and prism: the pair of opposite
// faces on the surfaces of its sheet (0 none).
void init_forming_2();
// Column 2 of ip_forming_thick from the *INITIAL_THICKNESS records.
void initial_sheet_thickness();
// Columns 1 and 3 of ip_forming_thick (and, with initialise 1, the missing
// initial thicknesses) from the through-thickness lines of the elements.
void compute_sheet_thickness(int32_t initialise);
// Through-thickness lines (bottom, inner, inner, top; 0 for no node) of an
// element of family with forming direction from its node list; 16 lines of
// four words, cleared first. Returns the number of lines.
int32_t element_thickness_node(int32_t family, int32_t direction, const int32_t* nodes, int32_t* lines);
