// Cost of one fragment list of the result database: the finder groups the
// live hexahedra of a block and measures every piece, as the fragment writer
// does once per state file.
//   whole:  an n x n x n block in one piece;
//   broken: the same elements with nodes of their own, n^3 pieces;
//   slabs:  the block cut into n one-element layers (failed elements between
//           layers would do the same; here the layers share no nodes).
// items_per_second counts elements: s per element per report = 1 / rate.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "zel_output/fragment_finder.h"

namespace {

struct Mesh {
    std::vector<std::int32_t> connectivity, failed;
    std::vector<double> volumes, mass, coordinates, velocity;
};

// n^3 hexahedra of 0.01 m edges. layout 0: shared nodes; 1: every element
// its own nodes; 2: every layer along z its own nodes.
Mesh block(int n, int layout) {
    Mesh m;
    const double h = 0.01;
    const int ne = n * n * n;
    auto add_node = [&](double x, double y, double z) {
        m.coordinates.insert(m.coordinates.end(), {x, y, z});
        m.velocity.insert(m.velocity.end(), {10.0 - 100.0 * y, 100.0 * x, 0.0});
        m.mass.push_back(0.0);
        return static_cast<std::int32_t>(m.mass.size());
    };
    std::vector<std::int32_t> grid;
    auto grid_id = [&](int i, int j, int k) { return grid[static_cast<std::size_t>(i + (n + 1) * (j + (n + 1) * k))]; };
    if (layout == 0) {
        for (int k = 0; k <= n; ++k)
            for (int j = 0; j <= n; ++j)
                for (int i = 0; i <= n; ++i) grid.push_back(add_node(i * h, j * h, k * h));
    }
    const int corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    std::vector<std::int32_t> layer;  // layout 2: nodes of the current layer
    for (int k = 0; k < n; ++k) {
        if (layout == 2) {
            layer.clear();
            for (int c = 0; c <= 1; ++c)
                for (int j = 0; j <= n; ++j)
                    for (int i = 0; i <= n; ++i) layer.push_back(add_node(i * h, j * h, (k + c) * h));
        }
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                for (const auto& c : corner) {
                    const int a = i + c[0], b = j + c[1], z = k + c[2];
                    std::int32_t id = 0;
                    if (layout == 0) id = grid_id(a, b, z);
                    else if (layout == 1) id = add_node(a * h, b * h, z * h);
                    else id = layer[static_cast<std::size_t>(a + (n + 1) * (b + (n + 1) * c[2]))];
                    m.connectivity.push_back(id);
                }
    }
    m.failed.assign(static_cast<std::size_t>(ne), 0);
    m.volumes.assign(static_cast<std::size_t>(ne), h * h * h);
    for (std::int32_t id : m.connectivity) m.mass[static_cast<std::size_t>(id - 1)] += 7800.0 * h * h * h / 8.0;
    return m;
}

void fragment_list(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Mesh m = block(n, static_cast<int>(state.range(1)));
    std::vector<fragment::ElementData> elements(9);
    fragment::ElementData& hexl = elements[1];
    hexl.count = n * n * n;
    hexl.nodesPerElement = 8;
    hexl.linkNodes = 8;
    hexl.volumesPerElement = 1;
    hexl.connectivity = m.connectivity.data();
    hexl.failed = m.failed.data();
    hexl.volumes = m.volumes.data();
    fragment::NodeData nodes;
    nodes.mass = m.mass.data();
    nodes.coordinates = m.coordinates.data();
    nodes.velocity = m.velocity.data();
    std::size_t pieces = 0;
    for (auto _ : state) {
        fragment::FragmentFinder finder;
        std::vector<fragment::Fragment> list = finder.findFragments(1, elements, nodes);
        finder.getFragmentProperties(list, elements, nodes);
        pieces = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t{hexl.count});
    state.counters["pieces"] = static_cast<double>(pieces);
}
BENCHMARK(fragment_list)
    ->ArgNames({"n", "layout"})
    ->Args({20, 0})
    ->Args({50, 0})
    ->Args({20, 1})
    ->Args({50, 1})
    ->Args({50, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
