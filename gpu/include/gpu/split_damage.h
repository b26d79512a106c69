#pragma once

// The damage of a point that node splitting accumulates, from the two damage
// variables of a damage card's criterion: the variable the criterion fails by.
// The brittle criterion keeps its damage in the second variable; the criteria
// with a stress-based second damage fail by whichever of the two is larger;
// every other criterion by the first (the second is a part of it, a band
// damage or an offset). Not capped: with node splitting the damage may pass 1
// and each split takes another increment. The host's split decision and the
// engine's damage arrays of a run with node splitting both read it.

#include <cstdint>

#if defined(__CUDACC__)
#define KORVANE_SPLIT_HD __host__ __device__
#else
#define KORVANE_SPLIT_HD
#endif

namespace split_damage {

KORVANE_SPLIT_HD inline double criterion(std::int32_t kind, double d, double d2) {
  if (kind == 8) return d2;
  if (kind == 2 || kind == 6 || kind == 12 || kind == 18) return d > d2 ? d : d2;
  return d;
}

// The split damage of a point of a material type from its state variables:
// the criterion's variable where the type keeps the card's two (first, second:
// 0-based positions, second -1 when the type keeps one) and the material has
// a damage card (kind 1 to 20), the type's node-splitting damage (split, -1
// for none) otherwise.
KORVANE_SPLIT_HD inline double ofPoint(const double* sv, std::int32_t kind, std::int32_t split, std::int32_t first,
                                       std::int32_t second) {
  if (first >= 0 && kind >= 1 && kind <= 20) return criterion(kind, sv[first], second >= 0 ? sv[second] : 0.0);
  return split >= 0 ? sv[split] : 0.0;
}

}  // namespace split_damage
