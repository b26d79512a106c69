// *DEFINE_ELEMENT_SET: at the end of the run, the solid elements of some
// parts whose state satisfies a function, grown by layers of neighbours,
// written as a *SET_ELEMENT deck (element_set_<id>.k in the output folder)
// for a later run.
#pragma once

#include <cstdint>

inline constexpr int32_t define_element_set_keyword = 192;

// Set-up: checks the commands, converts their references and echoes them
// (the caller has made ip_define_iset and ip_define_rset, 1000 words per
// command).
void init_define_element_set();

// After the time loop: builds every command's set and writes its file.
void define_element_set();
