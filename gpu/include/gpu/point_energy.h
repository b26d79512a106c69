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

// A solid point's volume at the middle of a step, from its volume at the
// step's end v (the one its increment reaches) and the increment's volumetric
// part t: v exp(-t / 2) in the rational form the host takes,
// (1 - y/2 + y^2/12) / (1 + y/2 + y^2/12) with y = t/2, the same arithmetic.
// The stress work of the step is taken on it: on the volume at the end, the
// work of a point squeezed and released came out short by a share that grows
// with the step.
KORVANE_HD inline double midStepVolume(double v, double d0, double d1, double d2) {
  const double y = 0.25 * (d0 + d1 + d2);
  const double q = y * y * (1.0 / 3.0);
  return v * ((1.0 - y + q) / (1.0 + y + q));
}

// energy + V * 0.5 * (sigma : deps), V the point's volume at the middle of
// the step (volume the one at its end), summed in double and stored as float;
// the energy as it was when a component of sigma or deps is not a number.
KORVANE_HD inline float addStressWork(float energy, const double* s, const double* d, double volume) {
  bool nan = false;
  double w = 0.0;
  for (int k = 0; k < 6; ++k) {
    nan = nan | (s[k] != s[k]) | (d[k] != d[k]);
    w = std::fma(s[k], d[k], w);
  }
  const double v = midStepVolume(volume, d[0], d[1], d[2]);
  const float sum = static_cast<float>(static_cast<double>(energy) + v * (0.5 * w));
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
