#define KORVANE_SR_PART 2
#include "sort_reduce_impl.h"
