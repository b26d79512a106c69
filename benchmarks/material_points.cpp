// Material updates of one block of integration points (1000 elements of 8
// points) under a plastic shear increment, per model; the elastic and
// Johnson-Cook models element by element through their point batches with
// the stress work, as the group pass calls them.
// items_per_second counts points: ns per point per step = 1e9 / rate.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "solver/materials/mat_models.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace {

constexpr int kPoints = 8000;

// Input and state of all points, stored point after point: six components each for strain,
// increment and stress, and n history values. The n given here must equal the history stride
// written out in each benchmark's calls.
struct Block {
    std::vector<double> strain, deps, stress, hist;
    std::array<double, 200> parm{};
    int nsv;
    explicit Block(int n) : strain(6 * kPoints), deps(6 * kPoints), stress(6 * kPoints), hist(n * kPoints), nsv(n) {
        // The shear increment in component 3 grows slightly with the point number, from 2e-4 at
        // the first point to about 3.6e-4 at the last, so the points do not all follow the same
        // path.
        for (int k = 0; k < kPoints; ++k) deps[6 * k + 3] = 2e-4 * (1.0 + 1e-4 * k);
    }
    // Runs before the model calls, so that the total strain already includes the increment passed
    // with it. Strain is never reset between passes: after m passes it is m times deps. The loop
    // is timed, so its 48,000 additions are part of every figure.
    void advance() {
        for (int k = 0; k < 6 * kPoints; ++k) strain[k] += deps[k];
    }
};

// Releases the database before starting it, so a benchmark does not depend on what ran earlier.
// The time step is written after the reset, and benchmarks that need another step or a time set it
// after this call.
void set_up() {
    db_release_all();
    reset_global_blocks();
    db_startup();
    rglobal(w::dt) = 1e-7;
}

void steinberg_guinan(benchmark::State& state) {
    set_up();
    Block b(8);
    auto& p = b.parm;
    p[0] = 7850, p[4] = 1, p[5] = 1, p[6] = 0.34e9, p[7] = 2.5e9, p[8] = 43, p[9] = 0.35, p[11] = 1.74;
    p[12] = -2.26e7, p[13] = 7.684e-3, p[14] = 300, p[15] = 2310, p[16] = 1.5, p[71] = 477, p[73] = 0.9;
    p[196] = 77e9, p[197] = 166e9, p[199] = 2.17;
    // History is initialised once, outside the timed loop; from then on stress and history carry
    // over from pass to pass.
    for (int k = 0; k < kPoints; ++k) init_mat_steinberg_guinan(p.data(), &b.hist[8 * k]);
    for (auto _ : state) {
        b.advance();
        double acc = 0.0;
        int failed = 0;
        for (int k = 0; k < kPoints; ++k)
            mat_steinberg_guinan(&b.strain[6 * k], &b.deps[6 * k], &b.stress[6 * k], &b.hist[8 * k], p.data(), 1.0,
                                 1.0, acc, failed);
        benchmark::DoNotOptimize(b.stress[3]);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    db_release_all();
}
BENCHMARK(steinberg_guinan);

void elastic_points(benchmark::State& state) {
    set_up();
    Block b(9);
    auto& p = b.parm;
    // Shear and bulk moduli from E = 210e9 and nu = 0.3: the divisors are 2 * 1.3 = 2.6 and 3 *
    // 0.4 = 1.2, giving 80.8e9 and 175e9.
    p[0] = 7800, p[1] = 210e9, p[2] = 0.3, p[196] = 210e9 / 2.6, p[197] = 210e9 / 1.2;
    for (auto _ : state) {
        b.advance();
        int failed = 0;
        double g = 0.0, k = 0.0, l = 0.0;
        // Eight points per call make 1000 calls a pass. The 9 is the history stride and has to
        // match Block b(9).
        for (int i = 0; i < kPoints; i += 8)
            mat_elastic_points(&b.strain[6 * i], &b.deps[6 * i], &b.stress[6 * i], failed, &b.hist[9 * i], 9, 8,
                               p.data(), g, k, l);
        benchmark::DoNotOptimize(b.stress[3]);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    db_release_all();
}
BENCHMARK(elastic_points);

// OFHC copper; `batch` points per call: the eight of an element as the group
// pass called them element by element, or the whole block as one run of
// elements with consecutive state blocks (points sixteen side by side).
void johnson_cook(benchmark::State& state, int batch) {
    set_up();
    Block b(8);
    auto& p = b.parm;
    p[0] = 8960, p[1] = 117e9, p[2] = 0.355, p[6] = 65e6, p[7] = 356e6, p[8] = 0.37, p[9] = 0.013, p[10] = 1.05;
    p[11] = 293, p[12] = 1377, p[13] = 1, p[71] = 383, p[73] = 0.9, p[74] = 293;
    // The same relations with nu = 0.355: 2 * 1.355 = 2.71 and 3 * 0.29 = 0.87.
    p[196] = 117e9 / 2.71, p[197] = 117e9 / 0.87;
    for (int i = 0; i < kPoints; ++i) init_mat_jc(p.data(), &b.stress[6 * i], &b.hist[8 * i]);
    std::vector<double> volume(kPoints, 1e-6);
    // One entry per point, created outside the loop, so it persists over the passes, while the
    // work sums start from zero in each.
    std::vector<float> eint(kPoints, 0.0f);
    for (auto _ : state) {
        b.advance();
        int failed = 0;
        double work[2] = {0.0, 0.0};
        // batch must divide kPoints, or the last call would reach past the arrays. 8 gives 1000
        // calls, kPoints gives one; both process the same points, so their rates compare directly.
        for (int i = 0; i < kPoints; i += batch)
            mat_jc_points(&b.strain[6 * i], &b.deps[6 * i], &b.stress[6 * i], failed, &b.hist[8 * i], 8, batch,
                          p.data(), &volume[i], &eint[i], work);
        benchmark::DoNotOptimize(work[1]);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    db_release_all();
}
BENCHMARK_CAPTURE(johnson_cook, points, 8);
BENCHMARK_CAPTURE(johnson_cook, runs, kPoints);

void zerilli_armstrong(benchmark::State& state) {
    set_up();
    Block b(6);
    auto& p = b.parm;
    p[0] = 8960, p[1] = 1.24e11, p[2] = 0.34, p[6] = 46.5e6, p[7] = 5e6, p[8] = 1e-2, p[12] = 890e6, p[14] = 0.0028;
    p[15] = 0.000115, p[18] = 1.0, p[71] = 477, p[73] = 0.9, p[74] = 300;
    double g = 0.0, k = 0.0;
    // The 6 is the history stride of this model, the same as in Block b(6) and in the timed calls.
    for (int i = 0; i < kPoints; ++i) init_mat_za(p.data(), &b.hist[6 * i], g, k);
    for (auto _ : state) {
        b.advance();
        int failed = 0;
        for (int i = 0; i < kPoints; ++i)
            mat_za(&b.strain[6 * i], &b.deps[6 * i], &b.stress[6 * i], &b.hist[6 * i], p.data(), failed);
        benchmark::DoNotOptimize(b.stress[3]);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    db_release_all();
}
BENCHMARK(zerilli_armstrong);

void visco_plastic(benchmark::State& state) {
    set_up();
    Block b(20);
    auto& p = b.parm;
    p[0] = 1200, p[1] = 3e9, p[2] = 0.35, p[6] = 5e7, p[7] = 2e7, p[8] = 30, p[13] = 5.0;
    // With nu = 0.35 the divisors are 2 * 1.35 = 2.7 and 3 * 0.3 = 0.9, so the moduli are 1.11e9
    // and 3.33e9.
    p[196] = 3e9 / 2.7, p[197] = 3e9 / 0.9;
    double scratch = 0.0;
    for (int i = 0; i < kPoints; ++i) init_mat_visco_plastic(p.data(), &b.stress[6 * i], &b.hist[20 * i], scratch);
    for (auto _ : state) {
        b.advance();
        double d = 0.0, g = 0.0, v = 0.0;
        int failed = 0;
        for (int i = 0; i < kPoints; ++i)
            mat_visco_plastic(&b.strain[6 * i], &b.deps[6 * i], &b.stress[6 * i], failed, &b.hist[20 * i], p.data(), d,
                              g, v);
        benchmark::DoNotOptimize(b.stress[3]);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    db_release_all();
}
BENCHMARK(visco_plastic);

void creep(benchmark::State& state) {
    set_up();
    // Replaces the 1e-7 from set_up with a step 10,000 times longer, so it has to follow that
    // call.
    rglobal(w::dt) = 1e-3;
    Block b(16);
    auto& p = b.parm;
    p[0] = 11340, p[1] = 1.6e10, p[2] = 0.44, p[6] = 5e6, p[7] = 2e7, p[8] = 0.5, p[9] = 3.0, p[10] = 2e7, p[74] = 300;
    for (int i = 0; i < kPoints; ++i) init_mat_creep(p.data(), &b.stress[6 * i], &b.hist[16 * i]);
    for (auto _ : state) {
        b.advance();
        double g = 0.0, k = 0.0;
        for (int i = 0; i < kPoints; ++i)
            mat_creep(&b.strain[6 * i], &b.deps[6 * i], &b.stress[6 * i], &b.hist[16 * i], p.data(), g, k);
        benchmark::DoNotOptimize(b.stress[3]);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    db_release_all();
}
BENCHMARK(creep);

void concrete(benchmark::State& state) {
    set_up();
    rglobal(w::time) = 1e-3;
    Block b(21);
    // Adds equal compression in the three normal components and keeps the constructor's shear. The
    // volumetric strain falls by 6e-5 a pass, reaching -6e-3 after 100 passes.
    for (int k = 0; k < kPoints; ++k) b.deps[6 * k] = b.deps[6 * k + 1] = b.deps[6 * k + 2] = -2e-5;
    auto& p = b.parm;
    p[0] = 2300, p[6] = 16.7e9, p[7] = 25e9, p[8] = 40e6, p[9] = 1e9, p[10] = 0.1, p[12] = 4e6, p[13] = 40e6;
    p[15] = 0.6, p[18] = 2e5, p[19] = 0.5, p[20] = 1e5, p[21] = 1e5, p[22] = 0.5, p[23] = 0.5, p[24] = 0.001;
    p[25] = 0.002, p[26] = 100, p[27] = 1e4, p[28] = 0.01, p[33] = 1.0, p[196] = 12.5e9;
    p[1] = 30e9, p[2] = 0.2;
    // Works on the parameter row alone, so it comes after the slots above are filled and before
    // the first update.
    concrete_2021_parameters(p.data());
    // This benchmark calls no init function for the history; slot 11 is seeded by hand and the
    // other slots start at zero.
    for (int i = 0; i < kPoints; ++i) b.hist[21 * i + 11] = 0.05;
    for (auto _ : state) {
        b.advance();
        double k = 0.0, d = 0.0;
        for (int i = 0; i < kPoints; ++i)
            mat_concrete_2021(&b.strain[6 * i], &b.deps[6 * i], &b.stress[6 * i], &b.hist[21 * i], p.data(), k, d);
        benchmark::DoNotOptimize(b.stress[3]);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    db_release_all();
}
BENCHMARK(concrete);

void jh_ceramic(benchmark::State& state) {
    set_up();
    Block b(6);
    auto& p = b.parm;
    p[0] = 3215, p[6] = 0.96, p[7] = 0.35, p[8] = 0.005, p[9] = 1.0, p[10] = 0.65, p[11] = 1.0, p[12] = 0.37e9;
    p[14] = 14.567e9, p[16] = 1.0, p[17] = 0.48, p[18] = 0.48, p[19] = 204.785e9, p[196] = 193e9;
    // Uses slots 14, 19 and 196, so they must be assigned first; the next line in turn needs this
    // result. A pressure of 5.567e9, for example, would make slot 27 equal to 1.5 * 9e9 = 13.5e9.
    p[15] = jhc_hel_pressure(p[14], 0.0, p[196], p[19], 0.0, 0.0);
    p[27] = 1.5 * (p[14] - p[15]);
    for (int i = 0; i < kPoints; ++i) init_mat_jhc(p.data(), &b.hist[6 * i]);
    // Overwrites the constructor's shear with increments ten times as large, from 2e-3 to about
    // 3.6e-3.
    for (int k = 0; k < kPoints; ++k) b.deps[6 * k + 3] = 2e-3 * (1.0 + 1e-4 * k);
    for (auto _ : state) {
        b.advance();
        double k = 0.0;
        int failed = 0;
        for (int i = 0; i < kPoints; ++i)
            mat_jhc(&b.deps[6 * i], &b.stress[6 * i], failed, &b.hist[6 * i], p.data(), 0.99, 1.0, k);
        benchmark::DoNotOptimize(b.stress[3]);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
    db_release_all();
}
BENCHMARK(jh_ceramic);

}  // namespace

BENCHMARK_MAIN();
