#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "solver/util/arc_lanes.h"

namespace {

// |a - b| in units in the last place of b (the smallest subnormal for zero).
double ulps(double a, double b) {
  if (a == b) return 0.0;
  const double step = b == 0.0 ? std::numeric_limits<double>::denorm_min()
                               : std::nextafter(std::abs(b), INFINITY) - std::abs(b);
  return std::abs(a - b) / step;
}

// |a - exact| in units in the last place of exact rounded to a double.
double exact_ulps(double a, long double exact) {
  const double e = static_cast<double>(exact);
  const double step = e == 0.0 ? std::numeric_limits<double>::denorm_min()
                               : std::nextafter(std::abs(e), INFINITY) - std::abs(e);
  return static_cast<double>(std::abs(a - exact) / step);
}

// Largest error over random arguments in each range, against the library:
// the arcsine on both sides of 1/2 where its form changes and near 1, the
// power over the normal range and where its result is subnormal. The arcsine
// is also faithful: under 1 ulp from the exact value (long double).
TEST(ArcLanes, FollowTheLibraryWithinTheirUlps) {
  struct Range {
    const char* name;
    bool power;
    double lo, hi;  // the argument (arcsine, random sign) or its decade (power)
    double max_ulps;
  };
  const Range cases[] = {
      {"arcsine of tiny arguments", false, 0.0, 1e-8, 1.0},
      {"arcsine up to 1/2", false, 0.0, 0.5, 1.0},
      {"arcsine from 1/2 to 0.9", false, 0.5, 0.9, 1.0},
      {"arcsine from 0.9 to 1", false, 0.9, 1.0, 1.0},
      {"arcsine within 1e-9 of 1", false, 1.0 - 1e-9, 1.0, 1.0},
      {"power 3/2 over the normal range", true, -300.0, 200.0, 2.0},
      {"power 3/2 with subnormal results", true, -215.0, -205.0, 2.0},
  };
  std::mt19937_64 gen(11);
  for (const Range& r : cases) {
    double worst = 0.0, where = 0.0, worst_exact = 0.0, where_exact = 0.0;
    for (int i = 0; i < 200000; ++i) {
      const double u = std::uniform_real_distribution<>(r.lo, r.hi)(gen);
      const double x = r.power ? std::pow(10.0, u) : (i % 2 ? -u : u);
      const double got = r.power ? mathk::pow_three_halves_lane(x) : mathk::asin_lane(x);
      const double want = r.power ? std::pow(x, 1.5) : std::asin(x);
      if (ulps(got, want) > worst) worst = ulps(got, want), where = x;
      if (!r.power) {
        const long double exact = std::asin(static_cast<long double>(x));
        const double e = exact_ulps(got, exact);
        if (e > worst_exact) worst_exact = e, where_exact = x;
      }
    }
    EXPECT_LE(worst, r.max_ulps) << r.name << ": " << worst << " ulps at " << where;
    EXPECT_LT(worst_exact, 1.0) << r.name << ": " << worst_exact << " ulps from the exact value at " << where_exact;
  }
}

// The ends, zeros of both signs, arguments just outside the domain, infinite
// and NaN arguments: the library's special values, exact where it is exact.
TEST(ArcLanes, SpecialArgumentsGiveTheLibraryValues) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double tiny = std::numeric_limits<double>::denorm_min(), above_one = std::nextafter(1.0, 2.0);
  struct Case {
    bool power;
    double x;
    bool exact;
  };
  const Case cases[] = {
      {false, 0.0, true},          {false, -0.0, true},        {false, 1.0, true},
      {false, -1.0, true},         {false, 0.5, false},        {false, -0.5, false},
      {false, 0.9, false},         {false, -0.9, false},     {false, std::nextafter(1.0, 0.0), false},
      {false, above_one, true},    {false, -above_one, true},  {false, 2.0, true},
      {false, inf, true},          {false, -inf, true},        {false, nan, true},
      {false, tiny, true},         {false, -tiny, true},       {false, 1e-308, true},
      {true, 0.0, true},           {true, -0.0, true},         {true, 1.0, true},
      {true, 4.0, true},           {true, -1.0, true},         {true, -1e-300, true},
      {true, inf, true},           {true, -inf, true},         {true, nan, true},
      {true, tiny, true},          {true, 1e-308, true},       {true, 1e205, false},
      {true, 1e206, true},         {true, 0.25, true},
  };
  for (const Case& c : cases) {
    const double got = c.power ? mathk::pow_three_halves_lane(c.x) : mathk::asin_lane(c.x);
    const double want = c.power ? std::pow(c.x, 1.5) : std::asin(c.x);
    const char* name = c.power ? "pow(x, 1.5) at x = " : "asin(x) at x = ";
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(got)) << name << c.x;
      continue;
    }
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << name << c.x;
    if (c.exact)
      EXPECT_EQ(got, want) << name << c.x;
    else
      EXPECT_LE(ulps(got, want), 2.0) << name << c.x << ": " << got << " library " << want;
  }
}

}  // namespace
