// Tables of deck functions over a grid of up to four expression variables
// (*FUNCTION_DISCRETIZE) and the value of a material function through them.
#pragma once

#include <cstdint>
#include <string>

// One command: integers (id, function id, n1, s1, ..., n4, s4), reals
// (min1, max1, ..., min4, max4) and four names of 10 characters.
struct FunctionDiscretizeCommand {
    int32_t ints[10] = {};
    double reals[8] = {};
    std::string names[4];
};

// Variable number of an axis name; 0 for a name that selects none.
int32_t function_discretize_variable(const std::string& name);

// Pass 1 fills ip_function_disc_i2l and returns the number of values; pass
// 2 fills the records and the values and writes one text file per command.
// A command that names no function, an axis with a negative count or bounds
// that give no interval, or a grid past the value limit stops the run.
void init_function_discretize(const FunctionDiscretizeCommand* commands, int32_t count, int32_t pass,
                              int64_t& total);

// Value of function `index` for the current expression variables: the
// table while the material update runs on the GPU engine, the function
// itself otherwise.
double function_discretize(int32_t index);

// Value of function `index` evaluated directly with an evaluation context.
double function_value(int32_t index, int32_t context);

// Multilinear look-up in the table of function `index`.
void function_discretize_1(int32_t index, double& value, const int32_t* idisc, const double* rdisc,
                           const double* vdisc, const int32_t* i2l, int64_t i2l_count);
