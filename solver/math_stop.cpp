#include "solver/math_stop.h"

#include <cstdio>
#include <cstdlib>

void numerics_stop(int code) {
    std::fflush(stdout);
    std::exit(code);
}
