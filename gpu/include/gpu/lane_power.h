#pragma once

// Logarithm, exponential and power of kernels in plain arithmetic: the same
// operations, in the same order, as the CPU path's lane functions
// (solver/util/exp_log_lanes.h), so a kernel's power has the bits of the CPU
// path's power. The exponential and logarithm are within about one unit in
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

namespace gpu::lanes {

KORVANE_HD inline std::uint64_t bitsOf(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}
KORVANE_HD inline double fromBits(std::uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

inline constexpr double kLn2Hi = 6.93147180369123816490e-01, kLn2Lo = 1.90821492927058770002e-10;
inline constexpr double kTwo52 = 4503599627370496.0;
inline constexpr double kMinNormal = 2.2250738585072014e-308, kMaxFinite = 1.7976931348623157e308;
inline constexpr double kNan = __builtin_nan("");

// log(x) for a positive, normal, finite x.
KORVANE_HD inline double logLane(double x) {
  // x = 2^k m with m in [sqrt(2)/2, sqrt(2)).
  const std::uint64_t u = bitsOf(x) + (0x3ff0000000000000ull - 0x3fe6a09e00000000ull);
  const double k = fromBits((u >> 52) | 0x4330000000000000ull) - kTwo52 - 1023.0;
  const double f = fromBits((u & 0x000fffffffffffffull) + 0x3fe6a09e00000000ull) - 1.0;
  const double s = f / (2.0 + f), z = s * s, w = z * z;
  const double t1 = w * (3.999999999940941908e-01 + w * (2.222219843214978396e-01 + w * 1.531383769920937332e-01));
  const double t2 = z * (6.666666666666735130e-01 +
                         w * (2.857142874366239149e-01 + w * (1.818357216161805012e-01 + w * 1.479819860511658591e-01)));
  const double hfsq = 0.5 * f * f;
  return k * kLn2Hi - ((hfsq - (s * (hfsq + (t2 + t1)) + k * kLn2Lo)) - f);
}

// exp(y) for |y| <= 700.
KORVANE_HD inline double expLane(double y) {
  const double shifter = 6755399441055744.0;  // 1.5 * 2^52: rounds to an integer
  const double kr = y * 1.44269504088896338700e+00 + shifter;
  const double k = kr - shifter;
  const double hi = y - k * kLn2Hi, lo = k * kLn2Lo, r = hi - lo, t = r * r;
  const double c =
      r - t * (1.66666666666666019037e-01 +
               t * (-2.77777777770155933842e-03 +
                    t * (6.61375632143793436117e-05 + t * (-1.65339022054652515390e-06 + t * 4.13813679705723846039e-08))));
  const double e = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
  // 2^k from the integer in the low bits of kr.
  const std::uint64_t ki = (bitsOf(kr) + 1023) & 0x7ff;
  return e * fromBits(ki << 52);
}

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
