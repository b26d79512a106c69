// Crack list of the crack-capable elements (see crack_list.cpp).
#pragma once

#include <cstdint>

// Pass 1 counts the nodes with corners (groups) and the corners (entries);
// pass 2 fills ip_crack_ptr and ip_crack_list, which the driver sized from
// pass 1, and both passes set word 1 of ip_crack_idata to the group count.
void init_crack_list(int32_t& groups, int32_t& entries, int32_t pass);
