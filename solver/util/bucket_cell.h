// Integer cells and counts of bucket grids from floating-point quotients.
// A coordinate far outside a grid, or one that is not a number, gives a
// quotient no integer can hold: it is clamped in floating point before the
// conversion, so it lands in an edge cell and never overflows the cast.
#pragma once

#include <cmath>
#include <cstdint>

namespace korvane {

// Cell t (an integral value such as floor or trunc of a quotient) within
// [lo, hi]; lo when t is not a number.
inline int32_t bucket_cell(double t, int32_t lo, int32_t hi) {
  if (!(t > lo)) return lo;
  if (!(t < hi)) return hi;
  return static_cast<int32_t>(t);
}

// Number of cells along an axis from a real count v (rounded to nearest),
// within [1, most]; 1 when v is not a number.
inline int32_t bucket_count(double v, int32_t most) {
  if (!(v >= 1.0)) return 1;
  if (!(v < most)) return most;
  return static_cast<int32_t>(std::lround(v));
}

}  // namespace korvane
