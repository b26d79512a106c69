// Material test specimen: a linear hardening table on a strain grid of step
// 0.01 (500 points), read by the expression built-in `specimen`.
#pragma once

inline constexpr int specimen_points = 500;

// Command: ints (id, part id, test curve, second curve, third curve) and
// twelve reals (stress level, default slope, abscissa scale, divisor, slope
// window, value r). Fills the record (1000 ints), reals (1000) and the table.
void init_specimen_1(const int* command_ints, const double* command_reals, int* idata, double* rdata,
                     double* table);
// Elements of the specimen's part: pass 1 counts, pass 2 fills (index, family) pairs.
void init_specimen_2(int* idata, int* elements, int& count, int pass);

// Strain grid.
void specimen_point(double x, int& lower, int& upper, double& fraction);
double specimen_eps(int k);
double specimen_deps();
// Worker on a given record and table; strains outside the table are clamped
// to its ends.
void specimen_function_1(int* idata, const double* table, double x, double& value);
// Value of the specimen table in the data store; 0 without a specimen.
void specimen_function(double x, double& value);
// Closes the two specimen text files.
void close_specimen_files();
