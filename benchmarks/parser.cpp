// Compiled evaluation of a function of time against the same formula
// written in C++.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/expr/parser.h"

namespace {

constexpr const char* kFormula = "2.5e5*sin(360*t/0.004)*exp(-t/0.002)+1.0e4*t^2";

void set_up() {
  db_release_all();
  reset_global_blocks();
  db_startup();
  parser_reset();
  std::string text = kFormula;
  // The length is taken before the padding below, so n counts the formula's own characters while
  // the buffer itself grows to 160 blank-filled ones.
  const int n = static_cast<int>(text.size());
  text.resize(160, ' ');
  int cls = 0;
  int32_t flags[10] = {};
  init_function_stack(1, text.data(), 1, n, cls, flags, 0, 0, 0, 160);
}

void compiled(benchmark::State& state) {
  set_up();
  double t = 0.0;
  double v = 0.0;
  for (auto _ : state) {
    t += 1e-7;
    parser_set_variable(165, t);
    function_evaluate(1, &v, nullptr, 1, 0, 0, 1, 1, 1);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(compiled);

void hand_written(benchmark::State& state) {
  // This is 180/pi rounded to single precision, so the division gives radians: at t = 0.001 the
  // angle 360*t/0.004 is 90, and 90/degree is about 1.5708.
  const double degree = 57.295780181884766;
  auto f = [degree](double t) {
    return 2.5e5 * std::sin(360 * t / 0.004 / degree) * std::exp(-t / 0.002) + 1.0e4 * std::pow(t, 2.0);
  };
  double t = 0.0;
  for (auto _ : state) {
    t += 1e-7;
    // Passing t through here hides its value from the compiler, which could otherwise work out
    // part of f ahead of the loop.
    benchmark::DoNotOptimize(t);
    double v = f(t);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(hand_written);

}  // namespace

BENCHMARK_MAIN();
