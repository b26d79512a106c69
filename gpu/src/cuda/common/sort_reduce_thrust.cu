#define KORVANE_SR_PART 3
#include "sort_reduce_impl.h"
