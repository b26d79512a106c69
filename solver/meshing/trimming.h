// *TRIM: once during the run, at its trim time, a command cuts the cubic
// hexahedra and cubic prisms of its parts along its trim line swept along
// its cut direction. Elements the trim surface crosses are kept with their
// far corners pulled onto it, or removed; with a seed node everything not
// connected to the seed's side goes as well. Moved elements take their new
// shape as stress-free.
#pragma once

#include <cstdint>

// Set-up, twice: pass 1 checks, echoes ("[ TRIM LINES ]") and counts the
// parts and points of every command (and sets iglobal 126, the command
// count); pass 2 stores them in the trim segments.
void init_trim(int32_t pass);

// Per step, after the material update: carries out every command whose trim
// time has passed.
void trimming();
