// Logarithm, exponential and power in plain arithmetic, for loops over lanes
// of points that the compiler vectorises. Each is within about one unit in
// the last place of the library function on its range (the power within a
// few), and gives the same bits in a lane loop and in a one-point call, on
// any instruction set (no fused multiply-adds, no library calls).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "gpu/include/gpu/lane_exp_log.h"

namespace mathk {

namespace lanes_detail {

inline uint64_t bits_of(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}
inline double from_bits(uint64_t u) {
  double x;
  std::memcpy(&x, &u, sizeof x);
  return x;
}

}  // namespace lanes_detail

// a where the lane mask m is all ones, b where it is 0, by bits: always a
// whole-vector blend in a lane loop (a select on a condition may become
// masked stores, slow on some processors).
inline double pick_lane(int64_t m, double a, double b) {
  using namespace lanes_detail;
  return from_bits((bits_of(a) & static_cast<uint64_t>(m)) | (bits_of(b) & ~static_cast<uint64_t>(m)));
}

// log(x) for a positive, normal, finite x, and exp(y) for |y| <= 700: the
// engine's kernels take the same two, so both paths' powers have the same
// bits.
inline double log_lane(double x) { return gpu::lanes::logLane(x); }
inline double exp_lane(double y) { return gpu::lanes::expLane(y); }

// True where x^n is taken as exp(n log x), with y = n log x: x positive,
// normal and finite, n finite and not 1, |y| <= 700. Elsewhere the library
// power gives the special values and the exact x^1.
inline bool pow_by_exp_log(double x, double n, double y) {
  return x >= std::numeric_limits<double>::min() && x <= std::numeric_limits<double>::max() && n != 1.0 &&
         std::abs(n) <= 1e300 && std::abs(y) <= 700.0;
}

// True for +0 with a positive exponent: x^n is +0 (as the library gives).
inline bool pow_of_plus_zero(double x, double n) { return lanes_detail::bits_of(x) == 0 && n > 0.0; }

// x^n, the same bits as pow_lanes gives.
inline double pow_point(double x, double n) {
  const double y = n * log_lane(x);
  if (pow_by_exp_log(x, n, y)) return exp_lane(y);
  return pow_of_plus_zero(x, n) ? 0.0 : std::pow(x, n);
}
// log(x) through log_lane for a positive normal finite x, else the library.
inline double log_point(double x) {
  return x >= std::numeric_limits<double>::min() && x <= std::numeric_limits<double>::max() ? log_lane(x)
                                                                                             : std::log(x);
}

// out[l] = pow_point(x[l], n) for L lanes: the lanes side by side, then the
// few that need the library one by one.
template <int L>
inline void pow_lanes(const double* x, double n, double* out) {
  if (n == 1.0 || !(std::abs(n) <= 1e300)) {
    for (int l = 0; l < L; ++l) out[l] = std::pow(x[l], n);
    return;
  }
  double y[L];
  int64_t library = 0;
  // +0 lanes of a positive exponent give +0 (all bits 0) without the library.
  const int64_t zeros = n > 0.0 ? -1 : 0;
  for (int l = 0; l < L; ++l) {
    y[l] = n * log_lane(x[l]);
    const int64_t zero = zeros & -static_cast<int64_t>(lanes_detail::bits_of(x[l]) == 0);
    const int64_t value = static_cast<int64_t>(lanes_detail::bits_of(exp_lane(y[l]))) & ~zero;
    out[l] = lanes_detail::from_bits(static_cast<uint64_t>(value));
    const int64_t plain = -static_cast<int64_t>(x[l] >= std::numeric_limits<double>::min() &&
                                                x[l] <= std::numeric_limits<double>::max() && std::abs(y[l]) <= 700.0);
    library -= ~(plain | zero);
  }
  if (library > 0)
    for (int l = 0; l < L; ++l)
      if (!pow_by_exp_log(x[l], n, y[l]) && !pow_of_plus_zero(x[l], n)) out[l] = std::pow(x[l], n);
}

// out[l] = log_point(x[l]) for L lanes.
template <int L>
inline void log_lanes(const double* x, double* out) {
  int64_t library = 0;
  for (int l = 0; l < L; ++l) {
    out[l] = log_lane(x[l]);
    library += !(x[l] >= std::numeric_limits<double>::min() && x[l] <= std::numeric_limits<double>::max());
  }
  if (library > 0)
    for (int l = 0; l < L; ++l)
      if (!(x[l] >= std::numeric_limits<double>::min() && x[l] <= std::numeric_limits<double>::max()))
        out[l] = std::log(x[l]);
}

}  // namespace mathk
