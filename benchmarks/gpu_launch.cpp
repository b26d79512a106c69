// Host back end of the device layer: cost of a kernel launch and throughput of
// a vector addition, on 1 and 8 worker threads.
//   ./bench_gpu_launch --benchmark_filter=...
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/emulation.h"
#include "gpu/kernel.h"
#include "gpu/runtime.h"
#include "gpu/vector_ops.h"

namespace {

// Does nothing per index, so the measured time is that of the launch itself.
struct Empty {
  void operator()(const gpu::Index&) const {}
};

void EmptyKernelLaunch(benchmark::State& state) {
  gpu::emu::configure("devices=1");
  gpu::emu::setWorkerThreads(static_cast<int>(state.range(0)));
  const unsigned blocks = static_cast<unsigned>(state.range(1));
  // Each block has 256 indices: 1024 blocks make 262,144 empty calls per launch, against 256 for
  // one block.
  for (auto _ : state) gpu::launch(Empty{}, gpu::Dim{blocks, 1}, gpu::Dim{256, 1});
  state.SetLabel(std::to_string(state.range(0)) + " threads, " + std::to_string(blocks) + " blocks");
}
BENCHMARK(EmptyKernelLaunch)->Args({1, 1})->Args({8, 1})->Args({1, 1024})->Args({8, 1024})->UseRealTime();

void VectorAdd1e7(benchmark::State& state) {
  gpu::emu::configure("devices=1");
  gpu::emu::setWorkerThreads(static_cast<int>(state.range(0)));
  const std::size_t n = 10000000;
  void *a = nullptr, *b = nullptr;
  gpu::rt::malloc(&a, n * sizeof(double));
  gpu::rt::malloc(&b, n * sizeof(double));
  // Ten million doubles, 80 MB per array.
  std::vector<double> h(n, 1.0);
  gpu::rt::memcpy(a, h.data(), n * sizeof(double), gpu::rt::HostToDevice);
  gpu::rt::memcpy(b, h.data(), n * sizeof(double), gpu::rt::HostToDevice);
  for (auto _ : state) kernelVectorAddDouble(static_cast<double*>(a), static_cast<double*>(b), 2147483647, n, nullptr);
  // Counts 24 bytes per element, two reads and one write, which is 240 MB per pass.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(3 * n * sizeof(double)));
  state.SetLabel(std::to_string(state.range(0)) + " threads");
  // Both arrays are freed once the loop is over, so the next thread count allocates its own.
  gpu::rt::free(a);
  gpu::rt::free(b);
}
// Wall time, since the additions run on worker threads that the main thread's CPU time leaves out.
BENCHMARK(VectorAdd1e7)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
