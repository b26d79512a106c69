#pragma once

#include <cmath>
#include <cstdint>

#include "gpu/kernel.h"

// The stress work of an integration point over a step, booked in two halves:
// the stress at the start of the stress update and the stress after it, each
// with the step's strain increment. The element energy kernel books each half
// over all points; a material pass that forms both halves itself books them
// in the same pass, with the same arithmetic, so both give the same bits.
namespace element::energy {

// energy + V * 0.5 * (sigma : deps), summed in double and stored as float;
// the energy as it was when a component of sigma or deps is not a number.
KORVANE_HD inline float addStressWork(float energy, const double* s, const double* d, double volume) {
  bool nan = false;
  double w = 0.0;
  for (int k = 0; k < 6; ++k) {
    nan = nan | (s[k] != s[k]) | (d[k] != d[k]);
    w = std::fma(s[k], d[k], w);
  }
  const float sum = static_cast<float>(static_cast<double>(energy) + volume * (0.5 * w));
  return nan ? energy : sum;
}

// The halves a material pass books: none when energy is null; the first
// (before the update) and the second (after it) as flagged. Points of rigid
// elements and of elements with a non-zero code book nothing.
struct StressWork {
  float* energy = nullptr;               // per point
  const std::int32_t* rigid = nullptr;   // per element
  const double* volume = nullptr;        // per point
  bool first = false;
  bool second = false;
};

}  // namespace element::energy
