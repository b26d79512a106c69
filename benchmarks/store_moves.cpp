// Moves of the data store: a low segment of the real heap grows and is
// released again under 256 MiB of element data, which moves up and back down
// each time. Arguments: the distance moved (bytes) and whether long moves
// store around the cache (1, as shipped) or copy through it (0).
// bytes_per_second counts the bytes moved (both ways).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace {

constexpr int64_t kData = int64_t{256} << 20;  // bytes above the resized segment

void store_moves(benchmark::State& state) {
  const int64_t distance = state.range(0) / 8;
  const size_t shipped = db_memory_check::stream_distance;
  db_release_all();
  reset_global_blocks();
  db_startup();
  for (const char* h : {"l", "i", "r", "s", "c"}) db_memory_check::db_alloc(100, h);
  db_memory_check::stream_distance = state.range(1) != 0 ? shipped : SIZE_MAX;
  db_expand("ip_tetl_volume", 0, 8, "r");
  db_rexpand("ip_hexl_volume", 0, kData / 8);
  for (double& v : db_segment(ip_hexl_volume)) v = 1.0;
  for (auto _ : state) {
    db_rexpand("ip_tetl_volume", 0, distance);
    db_rexpand("ip_tetl_volume", 0, -distance);
  }
  benchmark::DoNotOptimize(db_segment(ip_hexl_volume)(1));
  state.SetBytesProcessed(state.iterations() * 2 * kData);
  db_memory_check::stream_distance = shipped;
  db_release_all();
}

BENCHMARK(store_moves)
    ->ArgsProduct({{64 << 10, 1 << 20, 4425640, 16 << 20, 92069384}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
