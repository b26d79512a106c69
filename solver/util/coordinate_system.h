// Local coordinate systems: records `ip_csys_idat` (20 integers per system)
// and `ip_csys_rdat` (100 reals: origin 1-3, unit axes 4-12, length 13,
// number of given directions 14, origin velocity 15-17, copy of 1-12 at the
// start of the step 41-52, placement basis 73-81).
//
// Kinds: 0 fixed (vectors), 1 node based, 2 cylindrical, 3 points,
// 4 function of time, 5 embedded in an element (Lagrangian).
#pragma once

inline constexpr int csys_keyword = 38;

// Number of systems (command instances of the coordinate system keyword).
int csys_count();

// Set-up pass 1..4 from the command data of the keyword store: five integers
// (id, part, curve-output switch, kind, include transform), nine reals and
// nine function references per instance.
void init_csys(int pass);
// Same on caller-given command data for n systems.
void init_csys_1(const int* ints, const double* reals, const int* frefs, int n, int pass);
// Per-step update (phase 1 at the start of a pass, 2 after the position update).
void update_csys(int phase);

// Frame of a system: by user id (by_user 1, first match) or internal index.
// An unknown user id with a non-zero context is fatal (message 13).
void get_csys_data(int id, int by_user, int context, int& kind, double* origin, double* x, double* y, double* z,
                   double* velocity);
// Global to local (direction not 0) or local to global (0); index 0 copies.
void csys_transform_coordinate(const double* in, double* out, int index, int direction);

// Appends the point (time, value) to the six *CURVE files of a system
// (origin velocity, angular velocity about the local axes); append 0 starts
// the files with their *CURVE header and curve id ordinal * 100 + k.
void csys_output_curve(int user_id, const double* velocity, const double* angular, int ordinal, int append);

// Closes `coordinate_system.out` (opened by set-up pass 1 while the run
// report is written).
void close_coordinate_system_file();
// A continued run goes on writing the text series it restored.
void reopen_coordinate_system_file();

// Orthonormal basis of two directions (a zero a gives the global axes).
void component_coordinate_system_basis(double* a, double* b, double* c);
