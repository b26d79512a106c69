// Host back end of the GPU contact search: hash of the polygon boxes, cell
// tables, broad collision and fine search of two facing plates, per contact
// point and step, on 1 and 8 worker threads.
//   ./bench_gpu_contact_search --benchmark_filter=...
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "gpu/contact_kernels.h"
#include "gpu/emulation.h"
#include "gpu/gpu_memory.h"
#include "gpu/runtime.h"
#include "gpu/sort_reduce.h"

namespace {

// Copies v byte by byte into a new device block, so T must be trivially copyable. The 16 extra
// bytes keep the request above zero even for an empty vector.
template <class T>
T* device(const std::vector<T>& v) {
  void* p = nullptr;
  gpu::rt::malloc(&p, v.size() * sizeof(T) + 16);
  gpu::rt::memcpy(p, v.data(), v.size() * sizeof(T), gpu::rt::HostToDevice);
  return static_cast<T*>(p);
}

// Two plates of m x m squares (two triangles each), 0.02 apart, facing each
// other; the contact points are the centroids of the upper plate.
void ContactSearchPerPoint(benchmark::State& state) {
  // Device count and worker threads are set before the first device allocation of the run.
  gpu::emu::configure("devices=1");
  gpu::emu::setWorkerThreads(static_cast<int>(state.range(0)));
  const int m = 100;
  std::vector<double> coords;
  std::vector<std::int32_t> list, faceNodes, faceStart, faceType;
  std::vector<float> parloc;
  for (int plate = 0; plate < 2; ++plate) {
    // Index of the plate's first node: 0 for the lower plate, 101 * 101 = 10201 for the upper one.
    const int base = static_cast<int>(coords.size() / 3);
    for (int j = 0; j <= m; ++j)
      for (int i = 0; i <= m; ++i) {
        // The upper plate is shifted by 0.3 and 0.2 of a square in x and y, so its nodes and
        // centroids do not sit exactly above those of the lower plate.
        coords.push_back(static_cast<double>(i) / m + 0.3 * plate / m);
        coords.push_back(static_cast<double>(j) / m + 0.2 * plate / m);
        coords.push_back(0.02 * plate);
      }
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i) {
        // Corners run counter-clockwise seen from above; c is diagonal to a. With m = 100, the
        // first square has a = 0, b = 1, c = 102, d = 101.
        const int a = base + j * (m + 1) + i, b = a + 1, c = a + m + 2, d = a + m + 1;
        const int tri[2][3] = {{a, b, c}, {a, c, d}};
        for (const auto& t : tri) {
          faceStart.push_back(static_cast<std::int32_t>(faceNodes.size()));
          // The upper plate takes its corners in reverse order, which turns its normals down
          // towards the lower plate, whose normals point up.
          for (int k = 0; k < 3; ++k) faceNodes.push_back(plate == 0 ? t[k] : t[2 - k]);
          for (int k = 0; k < 3; ++k) list.push_back(plate == 0 ? t[k] : t[2 - k]);
          // Padding to four entries per triangle; the polygon count and the index 4 * p + k below
          // rely on this stride.
          list.push_back(0);
          faceType.push_back(0);
          for (float v : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) parloc.push_back(v);
        }
      }
  }
  // Two plates of 100 x 100 squares give n = 40000 triangles and 20402 nodes; np = 20000 is one
  // plate's share.
  const auto n = static_cast<std::uint32_t>(list.size() / 4), nodes = static_cast<std::uint32_t>(coords.size() / 3);
  const std::uint32_t np = n / 2;
  std::vector<gpu::Float4> points;
  std::vector<std::int32_t> pointPolygon, element;
  // The upper plate was appended second, so its triangles are np to n - 1, one contact point each.
  for (std::uint32_t p = np; p < n; ++p) {
    double c[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 3; ++a) c[a] += coords[3 * list[4 * p + k] + a] / 3;
    // Lowering the centroid from z = 0.02 by 0.025 puts each point at -0.005, just through the
    // lower plate at z = 0, so the search has contacts to find.
    points.push_back({static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]) - 0.025f, 0});
    pointPolygon.push_back(static_cast<std::int32_t>(p));
  }
  for (std::uint32_t p = 0; p < n; ++p) {
    // A number of its own for each polygon, counted from 1, followed by a constant 1.
    element.push_back(static_cast<std::int32_t>(p + 1));
    element.push_back(1);
  }
  const float radius = 0.004f;
  auto* dList = device(list);
  auto* dCoords = device(coords);
  auto* act = device(std::vector<std::int32_t>(n, 1));
  auto* normal = device(std::vector<gpu::Float4>(n));
  auto* height = device(std::vector<float>(n, 0.0f));
  auto* fnodes = device(std::vector<gpu::Float4>(nodes));
  auto* box = device(std::vector<gpu::Float4>(n));
  auto* size = device(std::vector<float>(n, 0.0f));
  auto* width = device(std::vector<float>(n, 0.0f));
  auto* curv = device(std::vector<float>(2 * n, 0.0f));
  auto* zeroN = device(std::vector<float>(n, 0.0f));
  auto* zeroP = device(std::vector<float>(np, 0.0f));
  auto* key = device(std::vector<std::uint32_t>(n));
  auto* index = device(std::vector<std::uint32_t>(n));
  auto* sbox = device(std::vector<gpu::Float4>(n));
  auto* sact = device(std::vector<std::int32_t>(n));
  const int slots = 16;
  // Room for 16 candidates per point, 320000 in all; the same slot count goes to both search
  // kernels.
  auto* cand = device(std::vector<std::int32_t>(static_cast<std::size_t>(slots) * np));
  auto* counts = device(std::vector<std::int32_t>(np));
  auto* resPoly = device(std::vector<std::int32_t>(4 * np));
  auto* resGauss = device(std::vector<gpu::Float4>(4 * np));
  auto* resCount = device(std::vector<std::int32_t>(np));
  auto* dPoints = device(points);
  auto* dPointPolygon = device(pointPolygon);
  auto* dElement = device(element);
  auto* dExclusion = device(std::vector<std::int32_t>(n, 0));
  auto* dFaceNodes = device(faceNodes);
  auto* dFaceStart = device(faceStart);
  auto* dFaceType = device(faceType);
  auto* dParloc = device(parloc);
  CachedAllocator alloc;
  // Runs once outside the timing, since the plates do not move. The float nodes must exist before
  // the box kernel, which reads them instead of the double coordinates.
  contact::kernelContactConvertCoordToFloat(dCoords, fnodes, nodes, nullptr);
  contact::kernelContactPolygonNormalArea(act, dList, dCoords, normal, height, n, nullptr);
  contact::kernelContactPolygonBoundingBox(act, zeroN, zeroN, dList, fnodes, box, 0.0f, 0.0f, radius, size, width,
                                           curv, n, nullptr);
  // The box widths are read on the host next, so the kernels that write them must have finished.
  gpu::rt::deviceSynchronize();
  std::vector<float> w(n);
  gpu::rt::memcpy(w.data(), width, n * sizeof(float), gpu::rt::DeviceToHost);
  // The widest box sets the cell edge, so no box is wider than a cell.
  const float cell = *std::max_element(w.begin(), w.end());
  contact::ContactParams g{};
  g.originX = g.originY = g.originZ = -0.1f;
  g.endX = g.endY = 1.1f;
  g.endZ = 0.1f;
  g.cellX = g.cellY = g.cellZ = cell;
  // Rounding up makes the cells cover the whole extent: an edge of 0.07 gives 18 cells over 1.2
  // and 3 over 0.2.
  g.nx = g.ny = static_cast<std::uint32_t>(std::ceil(1.2f / cell));
  g.nz = static_cast<std::uint32_t>(std::ceil(0.2f / cell));
  g.rx = g.ry = g.rz = 1;
  g.time = 1.0f;
  const std::uint32_t cells = g.nx * g.ny * g.nz + 2;
  auto* start = device(std::vector<std::int32_t>(cells));
  auto* end = device(std::vector<std::int32_t>(cells));
  // The broad walk skips cells beyond the largest box reach, as a run's does.
  auto* reach = device(std::vector<float>(1));
  std::int64_t found = 0;
  for (auto _ : state) {
    // Keys and indices are written anew in each pass because the sort reorders them in place. The
    // cell table is built from the sorted keys, so these three calls must keep their order.
    contact::kernelContactCalculateHash(key, index, box, act, &g, n, nullptr);
    thrust_sort::kernelSortKeyUint(key, index, n, alloc, nullptr);
    contact::kernelContactReorderDataAndFindCellStart(start, end, key, index, sbox, sact, box, act, n, cells);
    // Without this, candidate counts of the previous pass would still be there when the broad
    // search starts.
    gpu::rt::memset(counts, 0, np * sizeof(std::int32_t));
    contact::CollisionArgs a{cand,  counts, dPointPolygon, act,    dExclusion, dElement, dList, zeroN,
                             zeroP, zeroN,  curv,          normal, box,        fnodes,   dPoints, index,
                             start, end,    np,            slots,  radius,     4.0f * radius * radius, reach};
    // Fills reach before the collision kernel uses it; the argument struct above was given the
    // pointer, not the value.
    contact::kernelContactGroupReach(box, act, n, radius, reach, nullptr);
    contact::kernelContactCollision(a, nullptr);
    // Takes the candidates and counts the broad search has just written. Nodes and points are each
    // passed twice, as one set serves both places in a scene at rest.
    contact::FineSearchArgs f{cand,    counts, dPointPolygon, radius,  dFaceNodes, dFaceStart, dList,
                              dElement, dFaceType, height, zeroN,  zeroP,   zeroN,      dParloc,
                              normal,  fnodes, fnodes,        dPoints, dPoints,    resPoly,    resGauss,
                              resCount, np};
    contact::kernelContactFineSearch(f, slots, nullptr);
    // Waiting inside the loop charges the kernels' full run time to the pass.
    gpu::rt::deviceSynchronize();
  }
  // Counts are read after the timing and describe the last pass; each pass has the same input.
  std::vector<std::int32_t> rc(np);
  gpu::rt::memcpy(rc.data(), resCount, np * sizeof(std::int32_t), gpu::rt::DeviceToHost);
  for (std::int32_t c : rc) found += c;
  std::vector<std::int32_t> cc(np);
  gpu::rt::memcpy(cc.data(), counts, np * sizeof(std::int32_t), gpu::rt::DeviceToHost);
  std::int64_t broad = 0;
  for (std::int32_t c : cc) broad += c;
  state.counters["broad"] = static_cast<double>(broad);
  // Seconds per contact point and step.
  state.counters["per_point"] = benchmark::Counter(static_cast<double>(state.iterations()) * np,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(std::to_string(state.range(0)) + " threads, " + std::to_string(np) + " points, " +
                 std::to_string(found) + " results");
}
// The argument is the thread count. Wall time is used because the default CPU time covers the main
// thread and would miss the workers.
BENCHMARK(ContactSearchPerPoint)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
