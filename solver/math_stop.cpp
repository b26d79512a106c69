/*
 * Prints numbered errors to standard output and, when the stop argument is exactly 1, flushes the
 * output and ends the process with exit code 1; with other values control returns to the caller.
 */
#include "solver/math_stop.h"

#include <cstdio>
#include <cstdlib>

void numerics_stop(int code) {
    std::fflush(stdout);
    std::exit(code);
}

void numerics_error(int keyword, int instance, int line, int field, int message, int stop) {
    std::printf(" Error %d in command %d instance %d line %d field %d\n", message, keyword, instance, line, field);
    if (stop == 1) numerics_stop(1);
}

void numerics_error_id(int keyword, int instance, int line, int field, int message, int stop, int id) {
    std::printf(" Error %d in command %d instance %d line %d field %d id %d\n", message, keyword, instance, line,
                field, id);
    if (stop == 1) numerics_stop(1);
}
