// One element step of the 8-node hexahedron with the elastic material:
// Jacobians, strains, material update and internal forces on the CPU.
// items_per_second counts elements: ns per element per step = 1e9 / rate.
#include <benchmark/benchmark.h>

#include "solver/step/compute.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/materials/mat_main.h"
#include "tests/solver/hex_mesh_support.h"

namespace {

// A block of n x n x n elements, slightly stretched so that every pass
// does the full work (non-zero strains and stresses).
void set_up(int n) {
  db_release_all();
  reset_global_blocks();
  db_startup();
  hex_mesh::build(n, n, n, 0.01, 0.01, 0.01, hex_mesh::Elastic{});
  auto x = db_segment(ip_node_coord);
  for (int64_t i = 0; i < iglobal(w::node_count); ++i) x.ptr[3 * i] *= 1.001;
  rglobal(w::time) = 1e-6;
  rglobal(w::dt) = 1e-7;
}

void element_step(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  set_up(n);
  for (auto _ : state) {
    compute_dxi_dx();
    compute_strain();
    mat_main();
    compute_internal_forces();
    benchmark::DoNotOptimize(db_segment(ip_node_force).ptr[0]);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{iglobal(w::hexl_count)});
  // Per element-step figure beside its target (elastic material, one core).
  state.counters["s_per_element_step"] =
      benchmark::Counter(static_cast<double>(iglobal(w::hexl_count)),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["target_s"] = 0.9e-6;
  db_release_all();
}
BENCHMARK(element_step)->Arg(1)->Arg(10)->Arg(20);

// The whole explicit pass per element: element step, face areas, element
// sizes, stable step, acceleration and the nodal update.
void full_step(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  set_up(n);
  rglobal(w::end_time) = 1e30;
  rglobal(w::dt_scale) = 0.5;  // free block: inside the stable range of all its modes
  for (auto _ : state) hex_mesh::step();
  state.SetItemsProcessed(state.iterations() * int64_t{iglobal(w::hexl_count)});
  db_release_all();
}
BENCHMARK(full_step)->Arg(10);

}  // namespace

BENCHMARK_MAIN();
