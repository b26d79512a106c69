// Reading a KBM mesh of a block of linear hexahedra: the reader alone, the
// solver core's bridge into its buffers, and the signed-volume check.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "input_parser/element_volume_check.h"
#include "io/kbm.h"
#include "solver/mesh/mesh_binary.h"

namespace {

namespace kbm = Korvane::KBM;

constexpr int kCells = 60;  // 216,000 hexahedra, 226,981 nodes

// Builds the mesh on the first call for a compression and returns the existing path afterwards.
// The benchmark library may call a benchmark function several times while it settles the iteration
// count, so the mesh is not rebuilt each time.
std::string mesh_file(kbm::Compression c) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("kbm_bench_" + std::to_string(::getpid()) + (c == kbm::Compression::LZ4 ? "_lz4" : "") +
                             ".kbm"))
                               .string();
  if (std::filesystem::exists(path)) return path;
  const int n = kCells + 1;
  // Ids start at 1 and run fastest in i, then j, then k: with n = 61, id(1, 2, 3) = 2 + 61 * (2 +
  // 183) = 11287. The node loops below use the same order, so ids are consecutive in the vector.
  auto id = [n](int i, int j, int k) { return 1 + i + n * (j + n * k); };
  std::vector<kbm::Node> nodes;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        nodes.push_back({id(i, j, k), static_cast<float>(i), static_cast<float>(j), static_cast<float>(k)});
  std::vector<kbm::LinearHex> hexes;
  for (int k = 0; k < kCells; ++k)
    for (int j = 0; j < kCells; ++j)
      for (int i = 0; i < kCells; ++i)
        hexes.push_back({static_cast<int32_t>(hexes.size() + 1), 1,
                         {id(i, j, k), id(i + 1, j, k), id(i + 1, j + 1, k), id(i, j + 1, k), id(i, j, k + 1),
                          id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)}});
  kbm::BinaryMeshWriter w;
  w.open(path);
  w.setCompression(c);
  // The node count is set before writeHeader and must equal the number of nodes written after it.
  w.setNumNodes(nodes.size());
  w.writeHeader();
  w.writeNodes(nodes);
  w.writeElements(hexes);
  w.close();
  return path;
}

void reader(benchmark::State& state) {
  const std::string path = mesh_file(static_cast<kbm::Compression>(state.range(0)));
  for (auto _ : state) {
    kbm::BinaryMeshReader r;
    r.open(path);
    std::uint64_t nodes = 0, hexes = 0;
    // The callbacks add up counts instead of storing them, so the totals hold even if the data
    // arrives in several blocks. For this mesh they come to 226,981 and 216,000.
    r.setNodeCallback([&nodes](const kbm::Node*, std::uint64_t n) { nodes += n; });
    r.setElementCallback<kbm::LinearHex>([&hexes](const kbm::LinearHex*, std::uint64_t n) { hexes += n; });
    const auto ok = r.read();
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(nodes + hexes);
  }
  // This is the size on disk, so a compressed file is rated by its stored bytes, not its decoded
  // ones. Compare the two runs by time.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(reader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void bridge(benchmark::State& state) {
  const std::string path = mesh_file(static_cast<kbm::Compression>(state.range(0)));
  for (auto _ : state) {
    int32_t nodes = 0, counts[11], error = 0;
    bin_mesh_read_(path.c_str(), nodes, counts, error);
    benchmark::DoNotOptimize(counts[1]);
    // Clearing is part of the timed pass, so the figure covers filling and releasing the bridge's
    // buffers.
    bin_mesh_clear_();
  }
}
BENCHMARK(bridge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void volume_check(benchmark::State& state) {
  const std::vector<std::array<double, 3>> cube = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                                   {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const auto type = static_cast<input_parser::ElementType>(state.range(0));
  std::vector<std::array<double, 3>> nodes = cube;
  // Types with more than eight nodes get the rest at the cube's centre, and types with fewer keep
  // just the leading corners. Twenty nodes, for instance, would mean twelve at the centre.
  nodes.resize(static_cast<std::size_t>(input_parser::nodesOf(type)), {0.5, 0.5, 0.5});
  for (auto _ : state) benchmark::DoNotOptimize(input_parser::computeElementVolumeCheck(type, nodes));
}
BENCHMARK(volume_check)->Arg(2)->Arg(4)->Arg(6)->Arg(9);

}  // namespace

BENCHMARK_MAIN();
