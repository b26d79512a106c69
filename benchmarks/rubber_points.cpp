// Rubber material updates of one block of integration points (1000 elements
// of 8 points) under a growing stretch with two viscous terms, per model.
// items_per_second counts points: ns per point per step = 1e9 / rate.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace {

constexpr int kPoints = 8000;

// All arrays are flat with the point as the outer index: 6 values per point for strain, deps and
// stress, 9 for f and n for hist. The n given here must equal the history stride used in the
// calls, 69 for mooney_rivlin and 66 for yeoh, or the points would overlap or run past the end.
struct Block {
    std::vector<double> strain, deps, stress, hist, f;
    std::array<double, 200> parm{};
    explicit Block(int n) : strain(6 * kPoints), deps(6 * kPoints), stress(6 * kPoints), hist(n * kPoints), f(9 * kPoints) {
        for (int k = 0; k < kPoints; ++k) {
            // The increment differs from point to point, from 1e-5 at point 0 to about 1.8e-5 at
            // point 7999, so the points do not all repeat one calculation.
            deps[6 * k] = 1e-5 * (1.0 + 1e-4 * k);
            deps[6 * k + 3] = 2e-5;
            f[9 * k] = f[9 * k + 4] = f[9 * k + 8] = 1.0;
        }
    }
    // Strain and f grow by the same increments and are not set back between iterations. After 100
    // steps point 0 has f[0] = 1.001 and f[3] = 0.002.
    void advance() {
        for (int k = 0; k < kPoints; ++k) {
            for (int c = 0; c < 6; ++c) strain[6 * k + c] += deps[6 * k + c];
            f[9 * k] += deps[6 * k];
            f[9 * k + 3] += deps[6 * k + 3];
        }
    }
};

void set_up() {
    db_release_all();
    reset_global_blocks();
    db_startup();
    rglobal(w::dt) = 1e-7;
}

void mooney_rivlin(benchmark::State& state) {
    set_up();
    Block b(69);
    auto& p = b.parm;
    p[0] = 1.1e-9, p[1] = 3.6, p[6] = 0.5, p[7] = 0.1, p[8] = 0.2, p[9] = 1e-5, p[10] = 0.1, p[11] = 1e-4;
    p[197] = 2000;
    double damping = 0.0;
    // The history is initialised once, outside the timed loop, since the update calls carry it
    // from step to step.
    for (int k = 0; k < kPoints; ++k) init_mat_mooney_rivlin(p.data(), &b.hist[69 * k], 1.0, damping);
    for (auto _ : state) {
        b.advance();
        double decay = 1.0;
        for (int k = 0; k < kPoints; ++k)
            mat_mooney_rivlin(&b.strain[6 * k], &b.deps[6 * k], &b.stress[6 * k], &b.f[9 * k], &b.hist[69 * k],
                              p.data(), decay);
        benchmark::DoNotOptimize(b.stress[3]);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    db_release_all();
}
BENCHMARK(mooney_rivlin);

void yeoh(benchmark::State& state) {
    set_up();
    Block b(66);
    auto& p = b.parm;
    p[0] = 1.1e-9, p[6] = 0.6, p[7] = -0.01, p[8] = 0.001, p[9] = 2, p[10] = 0.1, p[11] = 0.2;
    p[14] = 0.2, p[15] = 1e-5, p[16] = 0.1, p[17] = 1e-4, p[197] = 2000;
    for (auto _ : state) {
        b.advance();
        double shear = 0.0, decay = 1.0;
        int failed = 0;
        for (int k = 0; k < kPoints; ++k)
            mat_yeoh(&b.strain[6 * k], &b.deps[6 * k], &b.stress[6 * k], &b.f[9 * k], &b.hist[66 * k], p.data(), shear,
                     decay, failed);
        benchmark::DoNotOptimize(b.stress[3]);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    db_release_all();
}
BENCHMARK(yeoh);

}  // namespace

BENCHMARK_MAIN();
