// Elastic energy density of a stress of the stress form: s:s / (4 G) of its
// deviator s plus p^2 / (2 K) (1 - 0.34 p / K) of its mean stress p, a term of
// a zero modulus zero. The host's energy sums and the engine's element sums
// of held stresses use these same operations, so both give the same bits.
#pragma once

#if defined(__CUDACC__)
#define KORVANE_ENERGY_HD __host__ __device__
#else
#define KORVANE_ENERGY_HD
#endif

namespace stress_energy {

// s:s / (4 G), stress in xx, yy, zz, xy, yz, zx order with tensor shears.
KORVANE_ENERGY_HD inline double deviatoric(const double* s, double g) {
  const double m = (s[0] + s[1] + s[2]) / 3.0;
  const double a = s[0] - m, b = s[1] - m, c = s[2] - m;
  const double ss = a * a + b * b + c * c + 2.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]);
  return g != 0.0 ? ss / (4.0 * g) : 0.0;
}

// p^2 / (2 K) (1 - 0.34 p / K), 0.34 the single-precision value.
KORVANE_ENERGY_HD inline double volumetric(const double* s, double k) {
  const double m = (s[0] + s[1] + s[2]) / 3.0;
  return k != 0.0 ? m * m / (2.0 * k) * (1.0 - 0.3400000035762787 * m / k) : 0.0;
}

}  // namespace stress_energy

#undef KORVANE_ENERGY_HD
