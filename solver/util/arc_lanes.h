// Arcsine and the power 3/2 in plain arithmetic, for loops over lanes of
// points that the compiler vectorises: no branches, no library calls, no
// fused multiply-adds, so a lane loop and a one-point call give the same bits
// on any instruction set. Both are within 2 units in the last place of the
// library functions over their whole domain (the arcsine within 1), with
// their special values.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace mathk {

namespace arc_detail {

// pi/4 as a double, and what pi/2 has beyond twice that double.
constexpr double pio2_lo = 6.123233995736766e-17, pio4_hi = 0.7853981633974483;

// (asin(t) - t) / t^3 as a polynomial in z = t^2 on [0, 1/4] (Chebyshev fit,
// degree 12; its error times z below 6e-18).
inline double asin_tail(double z) {
  double r = 0.028757851367421566;
  r = r * z - 0.014851887071247204;
  r = r * z + 0.01740087944269402;
  r = r * z + 0.005457506718640358;
  r = r * z + 0.01032281435018578;
  r = r * z + 0.011479177415184906;
  r = r * z + 0.013971212973552933;
  r = r * z + 0.017352392720869973;
  r = r * z + 0.02237217294214989;
  r = r * z + 0.030381944138531247;
  r = r * z + 0.04464285714635543;
  r = r * z + 0.07499999999998433;
  r = r * z + 0.16666666666666669;
  return z * r;
}

// x with the low 32 bits of its significand cleared (its square is exact).
inline double high_part(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  u &= 0xffffffff00000000ull;
  std::memcpy(&x, &u, sizeof u);
  return x;
}

}  // namespace arc_detail

// asin(x): NaN outside [-1, 1] and for NaN, the sign of a zero kept.
// Up to 1/2 as t + t z R(z) with z = t^2; above as pi/2 - 2 asin(s) with
// s = sqrt((1 - |x|) / 2), s carried as a high part f and a correction c so
// that the subtraction from pi/2 keeps its low bits. Within 1 ulp.
[[gnu::always_inline]] inline double asin_lane(double x) {
  using namespace arc_detail;
  const double a = std::fabs(x);
  const bool upper = a > 0.5;
  const double z = upper ? 0.5 - 0.5 * a : a * a;
  const double p = asin_tail(z);
  const double lower = a + a * p;
  const double s = std::sqrt(z), f = high_part(s);
  const double c = z > 0.0 ? (z - f * f) / (s + f) : 0.0;
  const double r = upper ? pio4_hi - ((2.0 * s * p - (pio2_lo - 2.0 * c)) - (pio4_hi - 2.0 * f)) : lower;
  return std::copysign(r, x);
}

// x^1.5 (pow(x, 1.5)): NaN below -0, +0 at -0 (-0 times -0), +inf at -inf.
[[gnu::always_inline]] inline double pow_three_halves_lane(double x) {
  const double r = x * std::sqrt(x);
  return x == -INFINITY ? INFINITY : r;
}

}  // namespace mathk
