// Integer cells and counts of bucket grids from floating-point quotients.
// A coordinate far outside a grid, or one that is not a number, gives a
// quotient no integer can hold: it is clamped in floating point before the
// conversion, so it lands in an edge cell and never overflows the cast.
#pragma once

#include <algorithm>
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

// Cuts the counts of a grid to at most `most` cells in all, as lowering the
// largest counts by one until the product fits would (each pass lowers every
// count equal to the largest), without the passes: the counts become
// min(count, m) for the largest m whose product fits, or 1. A long, thin box
// asks for billions of cells along its long side; the cut keeps them to the
// room the grid has.
template <class Count>
inline void limit_cell_counts(Count* counts, double most) {
  auto cells = [counts](int64_t m) {
    double p = 1.0;
    for (int a = 0; a < 3; ++a) p *= static_cast<double>(std::min<int64_t>(counts[a], m));
    return p;
  };
  const int64_t top = std::max({counts[0], counts[1], counts[2]});
  if (top <= 1 || !(cells(top) > most)) return;
  int64_t lo = 1, hi = top;  // cells(lo) fits or lo is 1; cells(hi) does not fit
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (cells(mid) > most) hi = mid;
    else lo = mid;
  }
  for (int a = 0; a < 3; ++a) counts[a] = static_cast<Count>(std::min<int64_t>(counts[a], lo));
}

// Cuts the counts of a grid to at most `most` cells in all, as lowering every
// count above 1 by one until the product fits would, without the passes:
// every count loses the same k cells (down to 1), k the smallest that fits.
// A particle far from the others asked for some 1e15 cells along one axis,
// and as many passes.
inline void lower_cell_counts(int64_t* counts, double most) {
  auto cells = [counts](int64_t k) {
    double p = 1.0;
    for (int a = 0; a < 3; ++a) p *= static_cast<double>(std::max<int64_t>(counts[a] - k, 1));
    return p;
  };
  const int64_t top = std::max({counts[0], counts[1], counts[2]});
  if (top <= 1 || !(cells(0) > most)) return;
  int64_t lo = 0, hi = top - 1;  // cells(lo) does not fit; cells(hi) is 1 (all counts 1)
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (cells(mid) > most) lo = mid;
    else hi = mid;
  }
  for (int a = 0; a < 3; ++a) counts[a] = std::max<int64_t>(counts[a] - hi, 1);
}

// Whole cells in a real quotient (truncated), within [0, 1e15]; 0 when it is
// not a number. The bound keeps the count and the product of three such
// counts (in double) finite; the cuts above bring them to the grid's room.
inline int64_t whole_cells(double q) {
  if (!(q > 0.0)) return 0;
  return static_cast<int64_t>(std::min(q, 1e15));
}

}  // namespace korvane
