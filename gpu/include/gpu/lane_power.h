#pragma once

// Logarithm, exponential and power of kernels in plain arithmetic. The
// logarithm and exponential (gpu/lane_exp_log.h) are those of the CPU path's
// lane functions (solver/util/exp_log_lanes.h), so a kernel's power has the
// bits of the CPU path's power. The exponential and logarithm are within about one unit in
// the last place of the library functions, the power within a few. No fused
// multiply-adds and no library calls: a loop over a block's threads whose body
// is one of these vectorises on the host back end.
//
// A phase of lanes stores powLaneOrNan (or logLaneOrNan); the phase that reads
// it finishes it with powFinish (logFinish), which hands the few arguments the
// plain form does not cover to the library. The pair gives powPoint's bits.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "gpu/kernel.h"
#include "gpu/lane_exp_log.h"

namespace gpu::lanes {

inline constexpr double kMinNormal = 2.2250738585072014e-308, kMaxFinite = 1.7976931348623157e308;
inline constexpr double kNan = __builtin_nan("");

// All bits set where c holds, none elsewhere.
KORVANE_HD inline std::uint64_t maskOf(bool c) { return std::uint64_t{0} - static_cast<std::uint64_t>(c); }
// a where the mask is set, b where it is clear, by bits: a blend of whole
// vectors in a loop over lanes (no branch, no masked store).
KORVANE_HD inline double pick(std::uint64_t mask, double a, double b) {
  return fromBits((bitsOf(a) & mask) | (bitsOf(b) & ~mask));
}

// Whether x is positive, normal and finite (the comparisons joined without
// a branch).
KORVANE_HD inline bool normalFinite(double x) { return (x >= kMinNormal) & (x <= kMaxFinite); }

// Whether the exponent n takes the plain form at all (not 1, finite).
KORVANE_HD inline bool plainExponent(double n) { return (n != 1.0) & (std::fabs(n) <= 1e300); }

// x^n as exp(n log x) where that form holds (x positive, normal and finite,
// n a plain exponent, |n log x| <= 700), +0 for +0 with a positive exponent,
// otherwise not a number (powFinish then calls the library).
KORVANE_HD inline double powLaneOrNan(double x, double n) {
  const double y = n * logLane(x), e = expLane(y);
  const bool plain = normalFinite(x) & plainExponent(n) & (std::fabs(y) <= 700.0);
  const bool zero = (bitsOf(x) == 0) & (n > 0.0);
  return pick(maskOf(plain), e, pick(maskOf(zero), 0.0, kNan));
}

// The power x^n from v = powLaneOrNan(x, n).
KORVANE_HD inline double powFinish(double v, double x, double n) {
  if (v == v) return v;
  return n == 1.0 ? x : std::pow(x, n);
}

// log(x) where x is positive, normal and finite, otherwise not a number.
KORVANE_HD inline double logLaneOrNan(double x) {
  return pick(maskOf(normalFinite(x)), logLane(x), kNan);
}

// The logarithm of x from v = logLaneOrNan(x).
KORVANE_HD inline double logFinish(double v, double x) { return v == v ? v : std::log(x); }

// x^n and log(x) of one point.
KORVANE_HD inline double powPoint(double x, double n) { return powFinish(powLaneOrNan(x, n), x, n); }
KORVANE_HD inline double logPoint(double x) { return logFinish(logLaneOrNan(x), x); }

}  // namespace gpu::lanes
