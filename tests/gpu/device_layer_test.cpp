#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "gpu/constant.h"
#include "gpu/emulation.h"
#include "gpu/gpu_error.h"
#include "gpu/gpu_memory.h"
#include "gpu/kernel.h"
#include "gpu/runtime.h"
#include "gpu/store_stream.h"

namespace {

using namespace gpu;

constexpr unsigned kBlock = 128;

// Per block: load into shared memory, tree-sum with a barrier per level,
// then every thread writes its value minus the block mean read from a slot
// another thread wrote (reads across barriers).
struct BlockCentre {
  const float* in;
  float* out;
  float* blockSums;
  unsigned n;
  static constexpr int phases = 9;  // load, 7 tree levels, write
  struct Shared {
    float v[kBlock];
    float orig[kBlock];
  };
  void phase(int p, const Index& i, Shared& s) const {
    const unsigned t = i.threadIdx.x, g = i.globalX();
    if (p == 0) {
      s.orig[t] = g < n ? in[g] : 0.0f;
      s.v[t] = s.orig[t];
    } else if (p < phases - 1) {
      const unsigned stride = kBlock >> p;
      if (t < stride) s.v[t] += s.v[t + stride];
    } else {
      if (t == 0) blockSums[i.blockIdx.x] = s.v[0];
      if (g < n) out[g] = s.orig[kBlock - 1 - t] - s.v[0] / kBlock;
    }
  }
};

struct Fill {
  double* out;
  unsigned n;
  void operator()(const Index& i) const {
    const unsigned g = i.globalX();
    if (g < n) out[g] = 0.5 * g;
  }
};

KORVANE_CONSTANT(double, test_scale, 4);

struct ScaleBySymbol {
  double* out;
  unsigned n;
  void operator()(const Index& i) const {
    const unsigned g = i.globalX();
    if (g < n) out[g] = test_scale[g % 4];
  }
};

template <class T>
T* deviceArray(std::size_t n) {
  void* p = nullptr;
  EXPECT_EQ(rt::malloc(&p, n * sizeof(T)), rt::success);
  return static_cast<T*>(p);
}

std::vector<float> inputs(unsigned n) {
  std::vector<float> v(n);
  for (unsigned k = 0; k < n; ++k) v[k] = 1.0f / (1.0f + static_cast<float>(k % 97)) + 1e-3f * static_cast<float>(k);
  return v;
}

// Runs BlockCentre on the host values; returns out followed by block sums.
std::vector<float> runCentre(const std::vector<float>& host, int threads) {
  emu::setWorkerThreads(threads);
  const unsigned n = static_cast<unsigned>(host.size());
  const unsigned blocks = (n + kBlock - 1) / kBlock;
  float* in = deviceArray<float>(n);
  float* out = deviceArray<float>(n);
  float* sums = deviceArray<float>(blocks);
  EXPECT_EQ(rt::memcpy(in, host.data(), n * sizeof(float), rt::HostToDevice), rt::success);
  EXPECT_EQ(launch(BlockCentre{in, out, sums, n}, Dim{blocks, 1}, Dim{kBlock, 1}), rt::success);
  std::vector<float> result(n + blocks);
  EXPECT_EQ(rt::memcpy(result.data(), out, n * sizeof(float), rt::DeviceToHost), rt::success);
  EXPECT_EQ(rt::memcpy(result.data() + n, sums, blocks * sizeof(float), rt::DeviceToHost), rt::success);
  rt::free(in);
  rt::free(out);
  rt::free(sums);
  return result;
}

TEST(DeviceLayer, BlockPhaseKernelMatchesPlainLoop) {
  emu::configure("devices=1");
  const unsigned n = 1000;  // last block partly filled
  const auto host = inputs(n);
  const auto got = runCentre(host, 4);
  const unsigned blocks = (n + kBlock - 1) / kBlock;
  for (unsigned b = 0; b < blocks; ++b) {
    // Plain loop with the same tree order.
    float v[kBlock], orig[kBlock];
    for (unsigned t = 0; t < kBlock; ++t) orig[t] = v[t] = b * kBlock + t < n ? host[b * kBlock + t] : 0.0f;
    for (unsigned stride = kBlock / 2; stride > 0; stride /= 2)
      for (unsigned t = 0; t < stride; ++t) v[t] += v[t + stride];
    ASSERT_EQ(got[n + b], v[0]) << "block sum of block " << b;
    for (unsigned t = 0; t < kBlock && b * kBlock + t < n; ++t)
      ASSERT_EQ(got[b * kBlock + t], orig[kBlock - 1 - t] - v[0] / kBlock) << "element " << b * kBlock + t;
  }
}

TEST(DeviceLayer, OneAndEightWorkerThreadsGiveBitIdenticalResults) {
  emu::configure("devices=1");
  const auto host = inputs(200000);
  const auto one = runCentre(host, 1);
  const auto eight = runCentre(host, 8);
  ASSERT_EQ(one.size(), eight.size());
  EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(float)), 0)
      << "results differ between 1 and 8 worker threads";
  EXPECT_EQ(emu::workerThreads(), 8);
}

// A block of 16 x 3 threads (unequal sides, so loops that swap them run
// other threads). Phase 0 leaves each thread's number in the launch in its
// slot; phase 1 writes the number its mirror in the block left, and the block
// size the thread saw. The flat form writes its own number.
struct StatesItsBlock {
  static constexpr Dim hostBlock{16, 3};
};
struct StatesNothing {};
template <class Base>
struct MirrorInBlock : Base {
  static constexpr unsigned X = 16, Y = 3;
  unsigned* out;
  unsigned n;
  static constexpr int phases = 2;
  struct Shared {
    unsigned v[X * Y];
  };
  void phase(int p, const Index& i, Shared& s) const {
    const unsigned t = i.threadIdx.y * i.blockDim.x + i.threadIdx.x, g = i.blockIdx.x * X * Y + t;
    if (p == 0) {
      s.v[t] = g;
    } else if (g < n) {
      out[2 * g] = s.v[X * Y - 1 - t];
      out[2 * g + 1] = 1000 * i.blockDim.x + i.blockDim.y;
    }
  }
};
template <class Base>
struct NumberThreads : Base {
  unsigned* out;
  unsigned n;
  void operator()(const Index& i) const {
    const unsigned g = (i.blockIdx.x * i.blockDim.y + i.threadIdx.y) * i.blockDim.x + i.threadIdx.x;
    if (g < n) out[g] = g;
  }
};

TEST(DeviceLayer, KernelsThatStateTheirHostBlockRunEveryThreadOnce) {
  emu::configure("devices=1");
  constexpr unsigned X = 16, Y = 3, blocks = 9, n = blocks * X * Y - 7;  // last block part full
  unsigned* d = deviceArray<unsigned>(2 * n);
  auto run = [&](auto kernel, bool phases, int threads) {
    emu::setWorkerThreads(threads);
    EXPECT_EQ(rt::memset(d, 0xff, 2 * n * sizeof(unsigned)), rt::success);
    kernel.out = d;
    kernel.n = n;
    EXPECT_EQ(launch(kernel, Dim{blocks, 1}, Dim{X, Y}), rt::success);
    std::vector<unsigned> got(phases ? 2 * n : n);
    EXPECT_EQ(rt::memcpy(got.data(), d, got.size() * sizeof(unsigned), rt::DeviceToHost), rt::success);
    return got;
  };
  for (const int threads : {1, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " workers");
    const auto stated = run(MirrorInBlock<StatesItsBlock>{}, true, threads);
    EXPECT_EQ(stated, run(MirrorInBlock<StatesNothing>{}, true, threads));
    for (unsigned g = 0; g < n; ++g) {
      const unsigned b = g / (X * Y), t = g % (X * Y);
      ASSERT_EQ(stated[2 * g], b * X * Y + (X * Y - 1 - t)) << "thread " << g << " read another slot";
      ASSERT_EQ(stated[2 * g + 1], 1000 * X + Y) << "thread " << g << " saw another block size";
    }
    const auto flat = run(NumberThreads<StatesItsBlock>{}, false, threads);
    EXPECT_EQ(flat, run(NumberThreads<StatesNothing>{}, false, threads));
    for (unsigned g = 0; g < n; ++g) ASSERT_EQ(flat[g], g) << "thread " << g;
  }
  // The stated block is the only one such a kernel takes.
  EXPECT_EQ(launch(MirrorInBlock<StatesItsBlock>{{}, d, n}, Dim{blocks, 1}, Dim{Y, X}), rt::errorInvalidConfiguration);
  EXPECT_EQ(rt::getLastError(), rt::errorInvalidConfiguration);
  EXPECT_EQ(launch(NumberThreads<StatesItsBlock>{{}, d, n}, Dim{blocks, 1}, Dim{X * Y, 1}),
            rt::errorInvalidConfiguration);
  EXPECT_EQ(rt::getLastError(), rt::errorInvalidConfiguration);
  rt::free(d);
}

TEST(DeviceLayer, AsyncCopiesKeepStreamOrderAndWaitForSynchronisation) {
  emu::configure("devices=1;defer=1");
  const unsigned n = 4096;
  rt::Stream s = nullptr;
  ASSERT_EQ(rt::streamCreate(&s), rt::success);
  double* d = deviceArray<double>(n);
  std::vector<double> back(n, -1.0), src(n, 3.0);
  ASSERT_EQ(rt::memcpyAsync(d, src.data(), n * sizeof(double), rt::HostToDevice, s), rt::success);
  ASSERT_EQ(launch(Fill{d, n}, Dim{n / 256, 1}, Dim{256, 1}, s), rt::success);
  ASSERT_EQ(rt::memcpyAsync(back.data(), d, n * sizeof(double), rt::DeviceToHost, s), rt::success);
  // Deferred: nothing has run before the stream is synchronised.
  EXPECT_EQ(back[7], -1.0) << "an async copy completed before its stream was synchronised";
  ASSERT_EQ(rt::streamSynchronize(s), rt::success);
  for (unsigned k = 0; k < n; ++k) ASSERT_EQ(back[k], 0.5 * k) << "element " << k << " out of stream order";

  // The legacy default stream fences the device: a blocking copy runs the
  // queued work of every stream first.
  std::vector<double> ones(n, 1.0), check(n, 0.0);
  ASSERT_EQ(rt::memcpyAsync(d, ones.data(), n * sizeof(double), rt::HostToDevice, s), rt::success);
  ASSERT_EQ(rt::memcpy(check.data(), d, n * sizeof(double), rt::DeviceToHost), rt::success);
  EXPECT_EQ(check[n - 1], 1.0) << "the blocking copy did not wait for the stream";

  // Events order work across streams.
  rt::Stream s2 = nullptr;
  rt::Event e = nullptr;
  ASSERT_EQ(rt::streamCreate(&s2), rt::success);
  ASSERT_EQ(rt::eventCreate(&e), rt::success);
  ASSERT_EQ(launch(Fill{d, n}, Dim{n / 256, 1}, Dim{256, 1}, s), rt::success);
  ASSERT_EQ(rt::eventRecord(e, s), rt::success);
  ASSERT_EQ(rt::streamWaitEvent(s2, e), rt::success);
  ASSERT_EQ(rt::memcpyAsync(back.data(), d, n * sizeof(double), rt::DeviceToHost, s2), rt::success);
  ASSERT_EQ(rt::streamSynchronize(s2), rt::success);
  EXPECT_EQ(back[n - 1], 0.5 * (n - 1));
  rt::eventDestroy(e);
  rt::streamDestroy(s2);
  rt::streamDestroy(s);
  rt::free(d);
}

// Copies of a megabyte or more write past the caches, in pieces spread over
// the workers from 256 kB: whatever the sizes and the misalignment of either
// end, every byte arrives and none beside the destination is touched, on one
// worker and on eight, both ways and on a stream.
TEST(DeviceLayer, LargeCopiesDeliverEveryByteAtAnyAlignment) {
  emu::configure("devices=1");
  struct Case {
    std::size_t bytes, srcOffset, dstOffset;
  };
  const Case cases[] = {{(1u << 20) - 1, 3, 5},      {1u << 20, 0, 0},        {(1u << 20) + 63, 17, 1},
                        {(3u << 20) + 4099, 8, 40}, {(5u << 20) + 65535, 63, 0}, {300000, 1, 2}};
  constexpr std::size_t kGuard = 128;
  for (int threads : {1, 8}) {
    emu::setWorkerThreads(threads);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(threads) + " workers, " + std::to_string(c.bytes) + " bytes, offsets " +
                   std::to_string(c.srcOffset) + "/" + std::to_string(c.dstOffset));
      const std::size_t span = c.bytes + 2 * kGuard + 64;
      std::vector<unsigned char> host(span), back(span, 0xA5);
      for (std::size_t k = 0; k < span; ++k) host[k] = static_cast<unsigned char>((k * 2654435761u) >> 13);
      unsigned char* d = deviceArray<unsigned char>(span);
      ASSERT_EQ(rt::memset(d, 0x5A, span), rt::success);
      ASSERT_EQ(rt::memcpy(d + kGuard + c.dstOffset, host.data() + c.srcOffset, c.bytes, rt::HostToDevice),
                rt::success);
      rt::Stream s = nullptr;
      ASSERT_EQ(rt::streamCreate(&s), rt::success);
      ASSERT_EQ(rt::memcpyAsync(back.data() + kGuard + c.srcOffset, d + kGuard + c.dstOffset, c.bytes,
                                rt::DeviceToHost, s),
                rt::success);
      ASSERT_EQ(rt::streamSynchronize(s), rt::success);
      std::vector<unsigned char> device(span);
      ASSERT_EQ(rt::memcpy(device.data(), d, span, rt::DeviceToHost), rt::success);
      std::size_t wrongIn = 0, touchedOut = 0, wrongBack = 0, touchedBack = 0;
      for (std::size_t k = 0; k < span; ++k) {
        const bool inDevice = k >= kGuard + c.dstOffset && k < kGuard + c.dstOffset + c.bytes;
        if (inDevice) wrongIn += device[k] != host[k - kGuard - c.dstOffset + c.srcOffset];
        else touchedOut += device[k] != 0x5A;
        const bool inBack = k >= kGuard + c.srcOffset && k < kGuard + c.srcOffset + c.bytes;
        if (inBack) wrongBack += back[k] != host[k - kGuard];
        else touchedBack += back[k] != 0xA5;
      }
      EXPECT_EQ(wrongIn, 0u) << "bytes copied wrong to the device";
      EXPECT_EQ(touchedOut, 0u) << "device bytes beside the copy touched";
      EXPECT_EQ(wrongBack, 0u) << "bytes copied wrong back to the host";
      EXPECT_EQ(touchedBack, 0u) << "host bytes beside the copy touched";
      rt::streamDestroy(s);
      rt::free(d);
    }
  }
  emu::setWorkerThreads(1);
}

TEST(DeviceLayer, ConstantSymbolsArePerDevice) {
  emu::configure("devices=2");
  const unsigned n = 8;
  double* out[2];
  for (int dev = 0; dev < 2; ++dev) {
    ASSERT_EQ(rt::setDevice(dev), rt::success);
    const double v[4] = {1.0 + dev, 2.0 + dev, 3.0 + dev, 4.0 + dev};
    ASSERT_EQ(copyToSymbol(test_scale, v, 4), rt::success);
    out[dev] = deviceArray<double>(n);
  }
  const double tooMany[5] = {};
  EXPECT_EQ(copyToSymbol(test_scale, tooMany, 5), rt::errorInvalidValue);
  emu::setWorkerThreads(4);
  for (int dev = 0; dev < 2; ++dev) {
    ASSERT_EQ(rt::setDevice(dev), rt::success);
    ASSERT_EQ(launch(ScaleBySymbol{out[dev], n}, Dim{2, 1}, Dim{4, 1}), rt::success);
  }
  for (int dev = 0; dev < 2; ++dev) {
    double host[n];
    ASSERT_EQ(rt::memcpy(host, out[dev], sizeof host, rt::DeviceToHost), rt::success);
    for (unsigned k = 0; k < n; ++k) EXPECT_EQ(host[k], 1.0 + k % 4 + dev) << "device " << dev << " element " << k;
  }
}

TEST(DeviceLayer, PeerCopiesAndPeerAccessFollowThePeerMatrix) {
  emu::configure("devices=3;peers=0-1");
  int can = -1;
  ASSERT_EQ(rt::deviceCanAccessPeer(&can, 0, 1), rt::success);
  EXPECT_EQ(can, 1);
  ASSERT_EQ(rt::deviceCanAccessPeer(&can, 1, 2), rt::success);
  EXPECT_EQ(can, 0);
  ASSERT_EQ(rt::setDevice(0), rt::success);
  EXPECT_EQ(rt::deviceEnablePeerAccess(1), rt::success);
  EXPECT_EQ(rt::deviceEnablePeerAccess(1), rt::errorPeerAccessAlreadyEnabled);
  EXPECT_EQ(rt::deviceEnablePeerAccess(2), rt::errorPeerAccessUnsupported);
  int* a = deviceArray<int>(100);
  ASSERT_EQ(rt::setDevice(2), rt::success);
  int* b = deviceArray<int>(100);
  std::vector<int> v(100);
  std::iota(v.begin(), v.end(), 7);
  ASSERT_EQ(rt::memcpy(a, v.data(), 400, rt::HostToDevice), rt::success);
  // A peer copy works between any two devices; the device numbers must match.
  ASSERT_EQ(rt::memcpyPeer(b, 2, a, 0, 400), rt::success);
  EXPECT_EQ(rt::memcpyPeer(b, 1, a, 0, 400), rt::errorInvalidValue);
  std::vector<int> w(100, 0);
  ASSERT_EQ(rt::memcpy(w.data(), b, 400, rt::DeviceToHost), rt::success);
  EXPECT_EQ(w, v);
}

TEST(DeviceLayer, EmulatedLimitsAreEnforced) {
  emu::configure("devices=1;memory=1;grid=65535;cc=5.2");
  void* p = nullptr;
  EXPECT_EQ(rt::malloc(&p, 2u << 20), rt::errorMemoryAllocation);
  EXPECT_EQ(rt::getLastError(), rt::errorMemoryAllocation);
  EXPECT_EQ(rt::getLastError(), rt::success) << "getLastError must clear the error";
  double* d = deviceArray<double>(16);
  EXPECT_EQ(launch(Fill{d, 16}, Dim{65536, 1}, Dim{1, 1}), rt::errorInvalidConfiguration);
  EXPECT_EQ(launch(Fill{d, 16}, Dim{1, 1}, Dim{2048, 1}), rt::errorInvalidConfiguration);
  EXPECT_EQ(launch(Fill{d, 16}, Dim{65535, 1}, Dim{1, 1}), rt::success);
  rt::DeviceProps props{};
  ASSERT_EQ(rt::getDeviceProperties(&props, 0), rt::success);
  EXPECT_EQ(props.major * 10 + props.minor, 52);
  EXPECT_EQ(props.maxGridSizeX, 65535);
  std::size_t f = 0, t = 0;
  ASSERT_EQ(rt::memGetInfo(&f, &t), rt::success);
  EXPECT_EQ(t, 1u << 20);
  EXPECT_EQ(f, t - 16 * sizeof(double));
  EXPECT_THROW(emu::configure("devices=99"), std::invalid_argument);
  EXPECT_THROW(emu::configure("colour=red"), std::invalid_argument);
}

TEST(DeviceLayerDeathTest, InjectedAllocationFailureReachesTheDeferredStop) {
  // The device layer runs worker threads: re-execute rather than fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        emu::configure("devices=1");
        emu::injectFailure("malloc", rt::errorMemoryAllocation);
        void* p = __allocDevice(1000, 8, "module.cu", 42);
        if (p != nullptr || !getPendingTermination()) std::exit(5);
        // A second failure writes nothing more.
        __gpuErrorCheck(rt::errorLaunchFailure, "other.cu", 7);
        checkCUDAError();
        std::exit(6);
      },
      ::testing::ExitedWithCode(1), "Error: Unable to allocate GPU memory");
}

TEST(DeviceLayerDeathTest, InjectedStatusesGiveTheirReports) {
  // The device layer runs worker threads: re-execute rather than fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        emu::configure("devices=1;driver=11020;runtime=12040");
        __gpuErrorCheck(rt::errorInsufficientDriver, "a.cu", 1);
        checkCUDAError();
      },
      ::testing::ExitedWithCode(1),
      "requires a newer version of the graphics driver.\n        Current driver supports CUDA 11.2, required is 12.4.");
  EXPECT_EXIT(
      {
        emu::configure("devices=1");
        emu::injectFailure("launch", rt::errorNoKernelImageForDevice);
        void* p = nullptr;
        rt::malloc(&p, 64);
        launch(Fill{static_cast<double*>(p), 8}, Dim{1, 1}, Dim{8, 1});
        __checkMsg("kernel_fill", "fill.cu", 3);
        checkCUDAError();
      },
      ::testing::ExitedWithCode(1), "CUDA error \\[device 0\\]: kernel_fill in file <fill.cu>, line 3");
}

}  // namespace

namespace {

// Each thread of a launch counts itself in its own slot: a launch that is
// lost, run twice or cut short leaves slots off their count.
struct CountThreads {
  int* slots;
  void operator()(const gpu::Index& i) const { ++slots[i.globalX()]; }
};

TEST(DeviceLayer, ManyLaunchesFromSeveralThreadsComplete) {
  gpu::emu::configure("devices=2");
  gpu::emu::setWorkerThreads(8);
  constexpr unsigned kBlocks = 1024, kThreads = 64;
  std::vector<int> slots[2] = {std::vector<int>(kBlocks * kThreads, 0), std::vector<int>(kBlocks * kThreads, 0)};
  auto launches = [&slots](int device) {
    gpu::rt::setDevice(device);
    for (int k = 0; k < 5000; ++k)
      gpu::launch(CountThreads{slots[device].data()}, gpu::Dim{kBlocks, 1}, gpu::Dim{kThreads, 1});
    gpu::rt::deviceSynchronize();
  };
  std::thread other(launches, 1);
  launches(0);
  other.join();
  for (int threads : {3, 8, 1, 8}) {
    gpu::emu::setWorkerThreads(threads);
    for (int k = 0; k < 500; ++k) gpu::launch(CountThreads{slots[0].data()}, gpu::Dim{kBlocks, 1}, gpu::Dim{kThreads, 1});
  }
  gpu::rt::deviceSynchronize();
  for (int device : {0, 1}) {
    const int expected = device == 0 ? 5000 + 4 * 500 : 5000;
    int off = 0;
    for (int v : slots[device]) off += v != expected;
    EXPECT_EQ(off, 0) << "threads of device " << device << " not run exactly " << expected << " times; first slot "
                      << slots[device][0];
  }
}

// A launch of few threads runs on the calling thread unless its kernel
// declares that each thread runs a long loop: then its blocks go to the
// workers too. Block 0 of the long-loop launch waits until another thread
// has taken a block, so the launching thread cannot run them all itself.
template <bool Long>
struct WhoRunsBlocks {
  static constexpr unsigned long long hostThreadWeight = Long ? 4096 : 1;
  std::thread::id* ranBy;
  std::atomic<int>* others;
  void operator()(const gpu::Index& i) const {
    const unsigned b = i.blockIdx.x;
    ranBy[b] = std::this_thread::get_id();
    if (b != 0) {
      if (Long) others->fetch_add(1);
      return;
    }
    if (!Long) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (others->load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }
};

TEST(DeviceLayer, LaunchesOfFewLongThreadsAreSpreadOverTheWorkers) {
  gpu::emu::configure("devices=1");
  gpu::emu::setWorkerThreads(8);
  constexpr unsigned kBlocks = 16;
  auto ranOn = [&](auto kernel) {
    std::vector<std::thread::id> ranBy(kBlocks);
    std::atomic<int> others{0};
    kernel.ranBy = ranBy.data();
    kernel.others = &others;
    EXPECT_EQ(gpu::launch(kernel, gpu::Dim{kBlocks, 1}, gpu::Dim{1, 1}), gpu::rt::success);
    EXPECT_EQ(gpu::rt::deviceSynchronize(), gpu::rt::success);
    return ranBy;
  };
  const std::vector<std::thread::id> shortRun = ranOn(WhoRunsBlocks<false>{});
  for (unsigned b = 0; b < kBlocks; ++b) EXPECT_EQ(shortRun[b], std::this_thread::get_id()) << "block " << b;
  const std::vector<std::thread::id> longRun = ranOn(WhoRunsBlocks<true>{});
  unsigned elsewhere = 0;
  for (unsigned b = 1; b < kBlocks; ++b) elsewhere += longRun[b] != longRun[0];
  EXPECT_GT(elsewhere, 0u) << "every block of the long-loop launch ran on one thread";
}

// A launch of few threads whose blocks each take long (here 20 us of
// waiting) runs on the calling thread until two of its launches have been
// seen to take long; the next goes to the workers too. Block 0 of that launch
// waits until another thread has taken a block.
struct SlowFewBlocks {
  std::thread::id* ranBy;
  std::atomic<int>* others;
  bool waitForOthers;
  void operator()(const gpu::Index& i) const {
    const unsigned b = i.blockIdx.x;
    ranBy[b] = std::this_thread::get_id();
    const auto now = std::chrono::steady_clock::now();
    const auto busy = now + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < busy) {
    }
    if (b != 0) {
      others->fetch_add(1);
      return;
    }
    if (!waitForOthers) return;
    const auto until = now + std::chrono::seconds(5);
    while (others->load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }
};

TEST(DeviceLayer, LaunchesOfFewSlowThreadsGoToTheWorkersOnceSeenSlow) {
  gpu::emu::configure("devices=1");
  gpu::emu::setWorkerThreads(8);
  constexpr unsigned kBlocks = 16;
  for (int launch = 0; launch < 3; ++launch) {
    std::vector<std::thread::id> ranBy(kBlocks);
    std::atomic<int> others{0};
    const bool shared = launch == 2;
    EXPECT_EQ(gpu::launch(SlowFewBlocks{ranBy.data(), &others, shared}, gpu::Dim{kBlocks, 1}, gpu::Dim{1, 1}),
              gpu::rt::success);
    EXPECT_EQ(gpu::rt::deviceSynchronize(), gpu::rt::success);
    unsigned elsewhere = 0;
    for (unsigned b = 0; b < kBlocks; ++b) elsewhere += ranBy[b] != std::this_thread::get_id();
    if (shared)
      EXPECT_GT(elsewhere, 0u) << "the third launch of a slow kernel ran on the calling thread alone";
    else
      EXPECT_EQ(elsewhere, 0u) << "launch " << launch << " of a kernel not yet seen slow left the calling thread";
  }
}

// Every block of a launch runs once, whatever the launch's size against the
// workers. Each thread has a home range of the blocks and takes those left in
// the others' once its own is empty (from the other end); the pieces shrink
// towards the end of a range, within their least and most. Blocks that take
// long (here those of the first ranges, `slowBelow`) are left to be taken by
// the threads that are done with their own.
struct CountBlocks {
  static constexpr unsigned long long hostThreadWeight = 4096;
  std::atomic<int>* runs;
  std::size_t slowBelow;
  void operator()(const gpu::Index& i) const {
    const std::size_t b = std::size_t{i.blockIdx.y} * i.gridDim.x + i.blockIdx.x;
    runs[b].fetch_add(1);
    if (b >= slowBelow) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(3);
    while (std::chrono::steady_clock::now() < until) {
    }
  }
};

TEST(DeviceLayer, EveryBlockRunsOnceWhateverTheLaunchSize) {
  gpu::emu::configure("devices=1");
  // grid x, grid y, blocks (from the first) that take long
  const unsigned grids[][3] = {{2, 1, 0},     {15, 1, 0},    {16, 1, 0}, {17, 1, 0},  {129, 1, 0},  {1000, 1, 0},
                               {4099, 1, 0},  {70001, 1, 0}, {513, 7, 0}, {17, 1, 9}, {129, 1, 64}, {4099, 1, 2000},
                               {513, 7, 1200}};
  for (int threads : {3, 8}) {
    gpu::emu::setWorkerThreads(threads);
    for (const auto& g : grids) {
      const std::size_t n = std::size_t{g[0]} * g[1];
      std::vector<std::atomic<int>> runs(n);
      for (auto& r : runs) r.store(0);
      EXPECT_EQ(gpu::launch(CountBlocks{runs.data(), g[2]}, gpu::Dim{g[0], g[1]}, gpu::Dim{1, 1}), gpu::rt::success);
      EXPECT_EQ(gpu::rt::deviceSynchronize(), gpu::rt::success);
      std::size_t off = 0, first = n;
      for (std::size_t b = 0; b < n; ++b)
        if (runs[b].load() != 1) {
          ++off;
          first = std::min(first, b);
        }
      EXPECT_EQ(off, 0u) << off << " of " << n << " blocks (" << g[0] << " x " << g[1] << ", " << g[2]
                         << " slow) not run once on " << threads << " workers; first block " << first;
    }
  }
}

// Workers that sleep between launches wake for the next one however long
// the host's pause before it: a pause seen before (the workers then sleep
// until a little before the launch is due), a shorter or a longer one. Block
// 0 of each launch waits until another thread has taken a block, so a launch
// the workers slept through would keep its launcher waiting (20 s) and leave
// every block on one thread.
TEST(DeviceLayer, WorkersWakeForLaunchesAfterPausesOfAnyLength) {
  gpu::emu::configure("devices=1");
  gpu::emu::setWorkerThreads(4);
  constexpr unsigned kBlocks = 16;
  const int pausesUs[] = {0, 3000, 3000, 3000, 200, 3000, 3000, 20000, 3000, 3000, 0, 60, 60, 60, 3000};
  int launch = 0;
  for (int pause : pausesUs) {
    std::this_thread::sleep_for(std::chrono::microseconds(pause));
    std::vector<std::thread::id> ranBy(kBlocks);
    std::atomic<int> others{0};
    EXPECT_EQ(gpu::launch(WhoRunsBlocks<true>{ranBy.data(), &others}, gpu::Dim{kBlocks, 1}, gpu::Dim{1, 1}),
              gpu::rt::success);
    EXPECT_EQ(gpu::rt::deviceSynchronize(), gpu::rt::success);
    unsigned elsewhere = 0;
    for (unsigned b = 1; b < kBlocks; ++b) elsewhere += ranBy[b] != ranBy[0];
    EXPECT_GT(elsewhere, 0u) << "launch " << launch << " after a pause of " << pause << " us ran on one thread";
    ++launch;
  }
}

// Host work in pieces: every item once, each piece within the asked size and
// the pieces spread over several threads once there are workers (a piece
// waits until another has started, so pieces left on one thread would keep
// it waiting), and none where there is no work; the same after the wake-up
// hint with the workers asleep.
TEST(DeviceLayer, HostPiecesCoverEveryItemOnce) {
  gpu::emu::configure("devices=1");
  struct Seen {
    std::vector<std::atomic<int>>* hits;
    std::size_t piece;
    std::atomic<int> pieces{0}, oversize{0};
  };
  const auto visit = [](void* ctx, std::size_t first, std::size_t last) {
    Seen& s = *static_cast<Seen*>(ctx);
    s.pieces.fetch_add(1);
    if (last <= first || last - first > s.piece) s.oversize.fetch_add(1);
    for (std::size_t i = first; i < last; ++i) (*s.hits)[i].fetch_add(1);
  };
  // count, piece
  const std::size_t cases[][2] = {{0, 512}, {1, 512}, {511, 512}, {512, 512}, {513, 512},
                                  {5000, 512}, {70001, 64}, {9, 0}, {4096, 1}};
  for (int threads : {1, 8}) {
    gpu::emu::setWorkerThreads(threads);
    for (int hinted = 0; hinted < 2; ++hinted)
      for (const auto& c : cases) {
        const std::size_t n = c[0], piece = c[1] == 0 ? n : c[1];
        std::vector<std::atomic<int>> hits(n);
        for (auto& h : hits) h.store(0);
        Seen seen;
        seen.hits = &hits;
        seen.piece = piece;
        if (hinted) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the workers asleep
          gpu::rt::expectLaunches();
        }
        gpu::rt::hostPieces(n, c[1], visit, &seen);
        std::size_t off = 0;
        for (auto& h : hits) off += h.load() != 1;
        EXPECT_EQ(off, 0u) << off << " of " << n << " items not run once (pieces of " << c[1] << ", " << threads
                           << " workers)";
        EXPECT_EQ(seen.oversize.load(), 0) << n << " items";
        EXPECT_EQ(static_cast<std::size_t>(seen.pieces.load()), n == 0 ? 0 : (n + piece - 1) / piece) << n;
      }
  }
  // Pieces that wait for one another finish only if they run side by side.
  gpu::emu::setWorkerThreads(8);
  std::atomic<int> started{0};
  std::atomic<bool> apart{false};
  struct Wait {
    std::atomic<int>* started;
    std::atomic<bool>* apart;
  } w{&started, &apart};
  gpu::rt::hostPieces(
      4, 1,
      [](void* ctx, std::size_t, std::size_t) {
        Wait& w = *static_cast<Wait*>(ctx);
        w.started->fetch_add(1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (w.started->load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        if (w.started->load() >= 2) w.apart->store(true);
      },
      &w);
  EXPECT_TRUE(apart.load()) << "the pieces ran on one thread";
}

// Rows written by streaming stores: each thread copies a row that starts at
// an odd or even place and has an odd or even length (plain stores at the
// ends), and sets one value apart; blocks run on several workers, whose
// stores the launcher reads after the launch.
struct StreamRows {
  static constexpr unsigned long long hostThreadWeight = 4096;
  const double* src;
  double* dst;
  double* single;
  unsigned rows, width;
  void operator()(const gpu::Index& i) const {
    const unsigned r = i.globalX();
    if (r >= rows) return;
    const unsigned start = r % 3, length = width > r % 5 ? width - r % 5 : 0;
    gpu::streamRow(dst + std::size_t{r} * (width + 3) + start, src + std::size_t{r} * width, length);
    gpu::streamValue(single + r, src[std::size_t{r} * width] * 0.5);
  }
};

TEST(DeviceLayer, StreamedRowsHoldThePlainStoresValues) {
  gpu::emu::configure("devices=1");
  for (int threads : {1, 8}) {
    gpu::emu::setWorkerThreads(threads);
    for (unsigned width : {1u, 2u, 7u, 8u, 33u, 4096u}) {
      const unsigned rows = 64;
      std::vector<double> src(std::size_t{rows} * width);
      for (std::size_t k = 0; k < src.size(); ++k) src[k] = 1.0 + 0.25 * static_cast<double>(k);
      std::vector<double> dst(std::size_t{rows} * (width + 3), -1.0), single(rows, -1.0);
      StreamRows k{src.data(), dst.data(), single.data(), rows, width};
      EXPECT_EQ(gpu::launch(k, gpu::Dim{rows, 1}, gpu::Dim{1, 1}), gpu::rt::success);
      EXPECT_EQ(gpu::rt::deviceSynchronize(), gpu::rt::success);
      for (unsigned r = 0; r < rows; ++r) {
        const unsigned start = r % 3, length = width > r % 5 ? width - r % 5 : 0;
        for (unsigned c = 0; c < width + 3; ++c) {
          const bool in = c >= start && c < start + length;
          const double want = in ? src[std::size_t{r} * width + (c - start)] : -1.0;
          ASSERT_EQ(dst[std::size_t{r} * (width + 3) + c], want)
              << threads << " workers, width " << width << ", row " << r << ", column " << c;
        }
        ASSERT_EQ(single[r], src[std::size_t{r} * width] * 0.5) << "row " << r;
      }
    }
  }
  // A thread's mark is cleared once it is read.
  double a[4] = {}, b[4] = {1, 2, 3, 4};
  gpu::streamRow(a, b, 4);
  EXPECT_EQ(a[3], 4.0);
  EXPECT_EQ(gpu::streamed(), KORVANE_STREAM_STORES != 0);
  EXPECT_FALSE(gpu::streamed());
}

// The device chosen through the memory layer is the calling thread's: a
// thread that has not switched yet must switch, whatever device another
// thread made current.
TEST(DeviceLayer, DeviceSwitchesArePerThread) {
  gpu::emu::configure("devices=2");
  gpu_api::resetForTests();
  gpu_api::setDevice(1);
  int here = -1;
  ASSERT_EQ(gpu::rt::getDevice(&here), gpu::rt::success);
  EXPECT_EQ(here, 1);
  int there = -1, afterSwitch = -1, back = -1;
  std::thread other([&] {
    gpu::rt::getDevice(&there);  // a new thread starts on device 0
    gpu_api::setDevice(1);
    gpu::rt::getDevice(&afterSwitch);
    gpu_api::setDevice(0);
    gpu::rt::getDevice(&back);
  });
  other.join();
  EXPECT_EQ(there, 0);
  EXPECT_EQ(afterSwitch, 1) << "the worker kept device 0 after choosing device 1";
  EXPECT_EQ(back, 0);
  EXPECT_EQ(gpu_api::getCurrentDevice(), 1) << "another thread's switch changed this thread's device";
  ASSERT_EQ(gpu::rt::getDevice(&here), gpu::rt::success);
  EXPECT_EQ(here, 1);
  gpu_api::setDevice(0);
  gpu_api::resetForTests();
}

}  // namespace
