/*
 * Runs the sort and reduction wrappers on an emulated device and compares their results with
 * values worked out by hand or by the standard library. Inputs are copied over with device(), a
 * call is queued on the fixture's stream, and host() brings the result back. The asynchronous
 * results are read after the stream is synchronised, while the reductions that return a value are
 * compared directly. The tests also pin down what callers build on: which buffer of a pair holds
 * the result, that equal keys keep their order, and how the scratch storage is reused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gpu/emulation.h"
#include "gpu/gpu_error.h"
#include "gpu/sort_reduce.h"
#include "tests/gpu/device_arrays.h"

namespace {

using namespace gpu;

using gpu::test::device;
using gpu::test::host;

struct SortReduce : ::testing::Test {
  void SetUp() override {
    // The machine is set up before the stream is created on it. The termination flag is global and
    // outlives the fixture, so it is cleared here for the check in TearDown to speak for this test
    // alone.
    emu::configure("devices=1");
    setPendingTermination(false);
    rt::streamCreate(&stream);
  }
  void TearDown() override {
    rt::streamDestroy(stream);
    EXPECT_FALSE(getPendingTermination());
  }
  rt::Stream stream = nullptr;
};

TEST_F(SortReduce, CubPairSortMovesValuesAndFlipsTheBuffers) {
  CubStorage storage;
  DoubleBuffer<std::uint32_t> keys(device<std::uint32_t>({3, 1, 2}), device<std::uint32_t>({0, 0, 0}));
  DoubleBuffer<std::uint32_t> values(device<std::uint32_t>({30, 10, 20}), device<std::uint32_t>({0, 0, 0}));
  cub_sort::kernelSortPairUint(keys, values, storage, 3, stream);
  rt::streamSynchronize(stream);
  // Current() follows the buffer selector; the arrays first passed in need not hold the sorted
  // data.
  EXPECT_EQ(host(keys.Current(), 3), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(host(values.Current(), 3), (std::vector<std::uint32_t>{10, 20, 30}));
  const auto small = storage.temp_bytes;
  std::vector<float> many(1000);
  // 7919 and 1000 share no factor, so the keys are the 1000 distinct values from -500 to 499 in
  // mixed order, negative ones included.
  for (int k = 0; k < 1000; ++k) many[k] = static_cast<float>((k * 7919) % 1000) - 500.0f;
  DoubleBuffer<float> fk(device(many), device(many));
  cub_sort::kernelSortPairKeyFloat(fk, storage, 1000, stream);
  rt::streamSynchronize(stream);
  const auto sorted = host(fk.Current(), 1000);
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  EXPECT_GT(storage.temp_bytes, small) << "a larger call grows the scratch block";
  const auto large = storage.temp_bytes;
  cub_sort::kernelSortPairUint(keys, values, storage, 3, stream);
  EXPECT_EQ(storage.temp_bytes, large) << "the scratch block never shrinks";
}

// Long lists are sorted by the workers, digit by digit: keys of one, two and
// four bytes with many equal ones (values in their first order) come out in
// the stable order of a one-thread sort, on 1 and 8 workers, in the other
// buffers.
TEST_F(SortReduce, LongPairSortsAreStableOnEveryWorkerCount) {
  const std::uint32_t n = 100000;
  for (const char* machine : {"devices=1;threads=1", "devices=1;threads=8"}) {
    emu::configure(machine);
    rt::Stream s = nullptr;
    rt::streamCreate(&s);
    // The ranges make keys of one, two and four bytes; below 200, each key occurs about 500 times
    // in 100000 entries.
    for (const std::uint32_t range : {200u, 60000u, 0xffffffffu}) {
      SCOPED_TRACE(std::string(machine) + ", keys below " + std::to_string(range));
      std::vector<std::uint32_t> k(n), v(n);
      std::uint64_t x = 12345;
      for (std::uint32_t i = 0; i < n; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        k[i] = static_cast<std::uint32_t>(x >> 32) % range;
        // The value is the entry's first position, so after the sort the value array is the
        // permutation itself and can be compared with order.
        v[i] = i;
      }
      std::vector<std::uint32_t> order(n);
      for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return k[a] < k[b]; });
      std::vector<std::uint32_t> wantKeys(n);
      for (std::uint32_t i = 0; i < n; ++i) wantKeys[i] = k[order[i]];
      CubStorage storage;
      DoubleBuffer<std::uint32_t> keys(device(k), device(std::vector<std::uint32_t>(n, 0)));
      DoubleBuffer<std::uint32_t> values(device(v), device(std::vector<std::uint32_t>(n, 0)));
      cub_sort::kernelSortPairUint(keys, values, storage, static_cast<std::int32_t>(n), s);
      rt::streamSynchronize(s);
      // Selector 1 is the second array of each pair, the one that was passed in filled with zeros.
      EXPECT_EQ(keys.selector, 1);
      EXPECT_EQ(values.selector, 1);
      EXPECT_TRUE(host(keys.Current(), n) == wantKeys);
      EXPECT_TRUE(host(values.Current(), n) == order) << "equal keys keep their order";
    }
    rt::streamDestroy(s);
  }
  emu::configure("devices=1");
}

TEST_F(SortReduce, ThrustSortsAreStable) {
  CachedAllocator alloc;
  std::int32_t* k = device<std::int32_t>({-1, 5, -7, 5, 5});
  std::int32_t* v = device<std::int32_t>({0, 1, 2, 3, 4});
  thrust_sort::kernelSortKeyInt(k, v, 5, alloc, stream);
  EXPECT_EQ(host(k, 5), (std::vector<std::int32_t>{-7, -1, 5, 5, 5}));
  EXPECT_EQ(host(v, 5), (std::vector<std::int32_t>{2, 0, 1, 3, 4})) << "equal keys keep their order";
  float* f = device<float>({-0.5f, 2.0f, -3.0f});
  kernelRadixSortFloat(f, 3, alloc, stream);
  EXPECT_EQ(host(f, 3), (std::vector<float>{-3.0f, -0.5f, 2.0f}));
}

TEST_F(SortReduce, CubReductionsShareOneCellPerInputArray) {
  CubStorage storage;
  const float* a = device<float>({1.5f, -2.0f, 4.0f});
  float* sumCell = __kernelReductionCubFloatAddAsync(a, storage, 3, stream, __FILE__, __LINE__);
  float* maxCell = __kernelReductionCubFloatMaxAsync(a, storage, 3, stream, __FILE__, __LINE__);
  // The second reduction on the same input returns the same cell, so the maximum 4 replaces the
  // sum 3.5; a caller has to read one result before it starts the next.
  EXPECT_EQ(sumCell, maxCell);
  rt::streamSynchronize(stream);
  EXPECT_EQ(host(maxCell, 1)[0], 4.0f);
  EXPECT_EQ(__kernelReductionCubFloatAdd(a, storage, 3, stream, __FILE__, __LINE__), 3.5f);
  EXPECT_EQ(__kernelReductionCubIntMin(device<std::int32_t>({4, -3, 9}), storage, 3, stream, __FILE__, __LINE__), -3);
  const float v4[] = {1, 2, 3, 4, 10, 20, 30, 40};
  // The count 2 is in vectors of four floats, not in floats: x is 1 + 10, w is 4 + 40.
  const Float4 s = __kernelReductionCubFloat4Add(device(std::vector<float>(v4, v4 + 8)), storage, 2, stream,
                                                 __FILE__, __LINE__);
  EXPECT_EQ(s.x, 11.0f);
  EXPECT_EQ(s.y, 22.0f);
  EXPECT_EQ(s.z, 33.0f);
  EXPECT_EQ(s.w, 44.0f);
}

TEST_F(SortReduce, ThrustReductionsReturnValues) {
  CachedAllocator alloc;
  // With a count of 0 the sum is 0, although the array holds a 1.
  EXPECT_EQ(kernelReductionFloatAdd(device<float>({1.0f}), 0, alloc, stream), 0.0f);
  EXPECT_EQ(kernelReductionUintMinMax(device<std::uint32_t>({7, 3, 9}), 3, alloc, stream),
            (std::pair<std::uint32_t, std::uint32_t>{3, 9}));
  EXPECT_EQ(kernelReductionDoubleAdd(device<double>({0.5, 0.25, 4.0}), 3, alloc, stream), 4.75);
  float out[2] = {0, 0};
  kernelReductionFloatMinMaxAsync(device<float>({2.0f, -1.0f, 8.0f}), out, 3, alloc, stream);
  // The results land in host memory, but the call is asynchronous: out may be read after this
  // wait.
  rt::streamSynchronize(stream);
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(out[1], 8.0f);
  const Double4 d = kernelReductionDouble4Add(device<Double4>({{1, 2, 3, 4}, {1, 1, 1, 1}}), 2, alloc, stream);
  EXPECT_EQ(d.w, 5.0);
}

}  // namespace
