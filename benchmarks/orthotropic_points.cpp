// Orthotropic material updates of one block of integration points (1000
// elements of 8 points) in rotated material axes under a growing strain, with
// the filtered viscous stress on. items_per_second counts points: ns per point
// per step = 1e9 / rate.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace {

constexpr int kPoints = 8000;

void orthotropic(benchmark::State& state) {
    db_release_all();
    reset_global_blocks();
    db_startup();
    rglobal(w::dt) = 1e-7;
    std::array<double, 200> p{};
    p[0] = 1.6e-9, p[1] = 140000, p[2] = 10000, p[3] = 5000, p[4] = 0.3, p[5] = 0.4, p[6] = 0.01, p[7] = 1e-6;
    p[8] = 2000, p[9] = 1500, p[10] = 50, p[11] = 200, p[13] = 80, p[15] = 0.1;
    std::vector<double> strain(6 * kPoints), deps(6 * kPoints), stress(6 * kPoints), hist(20 * kPoints);
    const double c = std::cos(0.5), s = std::sin(0.5);
    double bulk = 0.0, viscous = 0.0;
    for (int k = 0; k < kPoints; ++k) {
        double* q = &hist[20 * k + 10];
        q[0] = c, q[1] = s, q[3] = -s, q[4] = c, q[8] = 1.0;
        init_mat_orthotropic(p.data(), &hist[20 * k], bulk, viscous);
        deps[6 * k] = 1e-7 * (1.0 + 1e-4 * k);
        deps[6 * k + 1] = -3e-8;
        deps[6 * k + 3] = 2e-7;
    }
    for (auto _ : state) {
        int failed = 0;
        double decay = 0.0;
        for (int k = 0; k < kPoints; ++k) {
            for (int i = 0; i < 6; ++i) strain[6 * k + i] += deps[6 * k + i];
            mat_orthotropic(&strain[6 * k], &deps[6 * k], &stress[6 * k], failed, &hist[20 * k], p.data(), decay);
        }
        benchmark::DoNotOptimize(stress[3]);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    db_release_all();
}
BENCHMARK(orthotropic);

}  // namespace

BENCHMARK_MAIN();
