#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "solver/util/exp_log_lanes.h"

namespace {

// |a - b| in units in the last place of b.
double ulps(double a, double b) {
  if (a == b) return 0.0;
  return std::abs(a - b) / (std::nextafter(std::abs(b), INFINITY) - std::abs(b));
}

struct Range {
  const char* name;
  double lo, hi;  // decades of the argument (log, pow base) or the argument itself (exp)
  double n_lo, n_hi;  // exponent range (pow)
  double max_ulps;
};

// Largest error over random arguments, each against the library.
TEST(ExpLogLanes, FollowTheLibraryWithinTheirUlps) {
  const Range cases[] = {
      {"log over the whole normal range", -307.0, 307.0, 0, 0, 1.0},
      {"log near 1", -1e-3, 1e-3, 0, 0, 1.0},
      {"exp", -700.0, 700.0, 0, 0, 1.0},
      {"exp of small arguments", -1e-6, 1e-6, 0, 0, 1.0},
      {"power, strains of 1e-8 to 2", -8.0, 0.3, 0.0, 1.0, 40.0},
      {"power, bases near 1 (thermal and rate terms)", -0.5, 0.0, 0.5, 2.0, 4.0},
  };
  std::mt19937_64 gen(7);
  for (const Range& r : cases) {
    double worst = 0.0, where = 0.0;
    for (int i = 0; i < 200000; ++i) {
      const double u = std::uniform_real_distribution<>(r.lo, r.hi)(gen);
      double got, want, x;
      if (std::string(r.name).rfind("exp", 0) == 0) {
        x = u;
        got = mathk::exp_lane(x);
        want = std::exp(x);
      } else if (std::string(r.name) == "log near 1") {
        x = 1.0 + u;
        got = mathk::log_lane(x);
        want = std::log(x);
      } else if (std::string(r.name).rfind("log", 0) == 0) {
        x = std::pow(10.0, u);
        got = mathk::log_lane(x);
        want = std::log(x);
      } else {
        x = std::pow(10.0, u);
        const double n = std::uniform_real_distribution<>(r.n_lo, r.n_hi)(gen);
        got = mathk::pow_point(x, n);
        want = std::pow(x, n);
      }
      const double e = want == 0.0 ? std::abs(got) : ulps(got, want);
      if (e > worst) worst = e, where = x;
    }
    EXPECT_LE(worst, r.max_ulps) << r.name << ": " << worst << " ulps at " << where;
  }
}

// Lanes give the bits of the one-point calls; arguments outside the safe
// range (zero, negative, subnormal, infinite, NaN, exponent 1, huge results)
// give the library's values.
TEST(ExpLogLanes, LanesEqualOnePointAndSpecialArgumentsFollowTheLibrary) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double xs[8] = {0.0, 1e-310, 0.3, 1.0, 2.0, -1.0, nan, inf};
  const double more[8] = {1e-5, 1e300, 1e-300, 4.0, 0.999999, 1.000001, 7.5, 0.5};
  // Zeros of both signs among plain lanes (a +0 lane takes no library call).
  const double zeros[8] = {0.0, -0.0, 0.25, 0.0, -0.0, 3.0, 0.0, 1e-310};
  for (const double n : {0.37, 0.0, 1.0, 2.0, 3.0, -0.5, -3.0, 50.0, inf}) {
    for (const double* x : {xs, more, zeros}) {
      double out[8];
      mathk::pow_lanes<8>(x, n, out);
      for (int l = 0; l < 8; ++l) {
        const double one = mathk::pow_point(x[l], n), lib = std::pow(x[l], n);
        EXPECT_TRUE(std::memcmp(&out[l], &one, sizeof one) == 0) << "pow(" << x[l] << ", " << n << ") lanes " << out[l] << " one point " << one;
        if (std::isnan(lib)) EXPECT_TRUE(std::isnan(one)) << x[l] << "^" << n;
        else if (std::isinf(lib) || lib == 0.0) EXPECT_TRUE(std::memcmp(&one, &lib, sizeof one) == 0) << x[l] << "^" << n << " = " << one << " library " << lib;
        else EXPECT_LE(std::abs(one - lib), 1e-13 * std::abs(lib)) << x[l] << "^" << n << " = " << one << " library " << lib;
      }
      mathk::log_lanes<8>(x, out);
      for (int l = 0; l < 8; ++l) {
        const double one = mathk::log_point(x[l]), lib = std::log(x[l]);
        EXPECT_TRUE(std::memcmp(&out[l], &one, sizeof one) == 0) << "log(" << x[l] << ")";
        if (std::isnan(lib)) EXPECT_TRUE(std::isnan(one)) << "log(" << x[l] << ")";
        else EXPECT_LE(ulps(one, lib), 1.0) << "log(" << x[l] << ") = " << one << " library " << lib;
      }
    }
  }
  // Exact values the material laws lean on.
  EXPECT_EQ(mathk::pow_point(0.0, 0.37), 0.0);
  EXPECT_EQ(mathk::pow_point(1.0, 0.37), 1.0);
  EXPECT_EQ(mathk::pow_point(0.42, 1.0), 0.42);
  EXPECT_EQ(mathk::pow_point(0.42, 0.0), 1.0);
  EXPECT_EQ(mathk::exp_lane(0.0), 1.0);
  EXPECT_EQ(mathk::log_lane(1.0), 0.0);
}

}  // namespace
