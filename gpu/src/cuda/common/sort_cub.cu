#define KORVANE_SR_PART 1
#include "sort_reduce_impl.h"
