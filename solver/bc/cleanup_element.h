// *CLEANUP_ELEMENT: solid elements of an entity removed during the run when a
// trigger function of time is positive and a clean-up function of the
// element's centre and mean damage is positive for the element.
#pragma once

#include <cstdint>

inline constexpr int32_t cleanup_element_keyword = 172;

// Set-up, two passes: pass 1 checks, echoes and counts the listed elements
// into `listed`; pass 2 (after the caller has made ip_cleanup_list with two
// words per listed element) checks again and fills the list.
void init_cleanup_element(int32_t& listed, int32_t pass);

// The clean-up passes of the present time; once per pass after the element
// activation step.
void cleanup_element();
