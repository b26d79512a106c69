#pragma once

// Larger and smaller of two floats for kernels. On the device these are the
// CUDA fmaxf and fminf. On the host they are the x86-64 C library's fmaxf and
// fminf written out inline (a call each costs more than the comparison): for
// ordered values the SSE maximum or minimum (the second value on a tie), a
// NaN gives the other value, two NaNs their sum.
// Also the rounding of a real-valued switch to a whole number.

#include <cmath>

#include "gpu/kernel.h"

namespace gpu {

#if defined(__CUDACC__)
KORVANE_HD inline float maxf(float x, float y) { return fmaxf(x, y); }
KORVANE_HD inline float minf(float x, float y) { return fminf(x, y); }
#else
inline float maxf(float x, float y) {
  if (x == x && y == y) return x > y ? x : y;
  if (x != x && y != y) return x + y;
  return x != x ? y : x;
}
inline float minf(float x, float y) {
  if (x == x && y == y) return x < y ? x : y;
  if (x != x && y != y) return x + y;
  return x != x ? y : x;
}
#endif

// Nearest whole number, halves rounded up: how the kernels read a switch or
// a curve number stored as a real in a material row.
KORVANE_HD inline int nint(double x) { return static_cast<int>(std::floor(x + 0.5)); }

}  // namespace gpu
