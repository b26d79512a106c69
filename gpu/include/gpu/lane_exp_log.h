#pragma once

// The logarithm and exponential in plain arithmetic that the lane powers of
// both paths are built on: the engine's kernels (gpu/lane_power.h) and the
// CPU path's point loops (solver/util/exp_log_lanes.h) take these, so their
// powers have the same bits. Each is within about one unit in the last place
// of the library function on its range; no fused multiply-adds and no
// library calls, so a loop over lanes whose body is one of them vectorises.
// This header includes nothing of the engine's: the solver's sources take it
// by its path from the source root.

#include <cstdint>
#include <cstring>

#if defined(__CUDACC__)
#define KORVANE_LANE_HD __host__ __device__
#else
#define KORVANE_LANE_HD
#endif

namespace gpu::lanes {

KORVANE_LANE_HD inline std::uint64_t bitsOf(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}
KORVANE_LANE_HD inline double fromBits(std::uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

inline constexpr double kLn2Hi = 6.93147180369123816490e-01, kLn2Lo = 1.90821492927058770002e-10;
inline constexpr double kTwo52 = 4503599627370496.0;

// log(x) for a positive, normal, finite x.
KORVANE_LANE_HD inline double logLane(double x) {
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
KORVANE_LANE_HD inline double expLane(double y) {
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

}  // namespace gpu::lanes
