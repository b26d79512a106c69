// Curve and function input during pre-processing.
#pragma once

#include <string>
#include <vector>

inline constexpr int curve_keyword = 23, function_keyword = 76, output_user_keyword = 141;

// Largest user id (iglobal 150) and the pair capacity of the curve store.
void init_load_curve_1(int& pair_capacity);
// Records, id map, pair checks, echo, output files, function compilation and sampling.
void init_load_curve_2();
// The whole set-up: sizes the curve segments, runs both steps and adds the integral curves.
void init_load_curve();

// Appends (time, value) to the file of every once-per-step function.
void load_curve_ascii_out();

// Sampling table: mode 0 not sampled, 1 sampled, 2 sampled in time.
void check_discretize(int type, int arg_type, int abscissa, int& mode, int& points, double& a, double& b,
                      int& growing);
// Samples function record id on [a, b] and reduces the points.
void sample_function(int id, int mode, int arg_type, int points, double a, double b, int growing,
                     std::vector<double>& xs, std::vector<double>& ys);
// Lower-case name of a quantity code (1 mass ... 13 angle).
std::string quantity_name(int q);
