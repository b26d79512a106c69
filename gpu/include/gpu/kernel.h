#pragma once

// Kernels have one source for both back ends. A flat kernel is a copyable
// object with `void operator()(const gpu::Index&) const`, run once per
// thread. A kernel that needs block-shared data and barriers declares
//
//   static constexpr int phases = N;
//   struct Shared { ... };   // trivially constructible block storage
//   void phase(int p, const gpu::Index& i, Shared& s) const;
//
// and runs phase 0 for every thread of the block, then (after a barrier)
// phase 1, and so on. Values a thread keeps across a barrier live in its own
// slot of Shared. The CUDA back end runs a launch as a CUDA kernel; the host
// back end runs the blocks of a launch in parallel on its worker threads, each
// block's phases in order as loops over its threads, so a kernel whose blocks
// write disjoint data gives the same result whatever the number of workers.

#include <concepts>
#include <type_traits>
#include <utility>

#include "gpu/runtime.h"

#if defined(__CUDACC__)
#define KORVANE_HD __host__ __device__
#include <cuda_runtime.h>
#else
#define KORVANE_HD
#endif

namespace gpu {

struct Dim {
  unsigned x = 1;
  unsigned y = 1;
};

struct Index {
  Dim blockIdx;
  Dim blockDim;
  Dim threadIdx;
  Dim gridDim;
  // Global thread number along x, in 32-bit arithmetic as on the device.
  KORVANE_HD unsigned globalX() const { return blockIdx.x * blockDim.x + threadIdx.x; }
};

// Whether kernels are built for the host back end. A block-phase kernel's
// block storage lives there in the core's first-level cache only when the
// block is small (a few dozen kB at most): such kernels take a smaller block
// on the host than on a device, whole elements a block on both.
#if defined(KORVANE_CUDA)
inline constexpr bool kHostBackEnd = false;
#else
inline constexpr bool kHostBackEnd = true;
#endif

template <class K>
concept BlockPhaseKernel = requires { K::phases; typename K::Shared; };

// A kernel launched on the host back end with one block shape always may
// state it:
//
//   static constexpr gpu::Dim hostBlock{X, Y};
//
// The host back end's loops over the block's threads then have trip counts
// the compiler knows (they unroll and run side by side in lanes), and the
// block size the kernel reads from its index is that constant. Launching such
// a kernel with another block on the host is an invalid configuration.
// Kernels that state nothing take the block of each launch.
template <class K>
concept HostBlockKernel = requires {
  { K::hostBlock.x } -> std::convertible_to<unsigned>;
  { K::hostBlock.y } -> std::convertible_to<unsigned>;
} && (K::hostBlock.x > 0 && K::hostBlock.y > 0);

// The host back end runs a launch of few threads on the calling thread. A
// kernel whose threads each run a long loop (a chunk of a sum, a run of a
// fill, a chunk of a sort) declares
//
//   static constexpr unsigned long long hostThreadWeight = W;  // loop length
//
// and each of its threads then counts W times in that choice, so such a
// launch goes to the workers. The result does not depend on the choice.
template <class K>
constexpr unsigned long long hostThreadWeight() {
  if constexpr (requires { K::hostThreadWeight; }) return K::hostThreadWeight;
  else return 1;
}

namespace detail {

// Host back end: runs blocks [first, last) of a launch on the calling thread.
using BlockRange = void (*)(const void* kernel, unsigned first, unsigned last, Dim grid, Dim block);

// Validates the launch, then runs every block (in parallel on the worker
// threads), or queues the launch on the stream when async work is deferred.
// `copy` makes an owned copy of the kernel object for a deferred launch and
// `drop` releases it; `weight` is the kernel's hostThreadWeight.
rt::Status hostLaunch(BlockRange run, const void* kernel, Dim grid, Dim block, rt::Stream stream,
                      void* (*copy)(const void*), void (*drop)(void*), unsigned long long weight);

void* sharedScratch(std::size_t bytes);

// One phase of a block over its threads. The phase number is a constant here,
// so the phase body that the kernel selects by it is the only code left in
// the loop over the threads (the other phases' branches fold away).
template <class K, int P>
[[gnu::flatten]] inline void runPhase(const K& k, const Index& block0, typename K::Shared& sh) {
  Index idx = block0;  // a local the compiler keeps in registers
  if constexpr (HostBlockKernel<K>) {
    constexpr unsigned bx = K::hostBlock.x, by = K::hostBlock.y;
    idx.blockDim = Dim{bx, by};
    for (unsigned ty = 0; ty < by; ++ty)
      for (unsigned tx = 0; tx < bx; ++tx) {
        idx.threadIdx = Dim{tx, ty};
        k.phase(P, idx, sh);
      }
  } else {
    for (unsigned ty = 0; ty < idx.blockDim.y; ++ty)
      for (unsigned tx = 0; tx < idx.blockDim.x; ++tx) {
        idx.threadIdx = Dim{tx, ty};
        k.phase(P, idx, sh);
      }
  }
}

// The block the host back end's loops run: the kernel's stated one, or the
// launch's.
template <class K>
constexpr Dim hostLoopBlock(Dim block) {
  if constexpr (HostBlockKernel<K>) return Dim{K::hostBlock.x, K::hostBlock.y};
  else return block;
}

template <class K, int... P>
inline void runPhases(const K& k, const Index& idx, typename K::Shared& sh, std::integer_sequence<int, P...>) {
  (runPhase<K, P>(k, idx, sh), ...);
}

// Kernels of up to this many phases get one loop per phase with the phase
// number fixed; longer ones run their phases through one loop.
inline constexpr int kUnrolledPhases = 64;

// The kernel object is copied onto the worker's stack: its fields (array
// pointers, counts, material constants) are then known not to change through
// the kernel's own stores, so the compiler keeps them in registers over the
// loops instead of reloading them for every thread. Like the CPU path's
// point loops, the blocks run in a second form on cores with 256-bit lanes
// and fused multiply-add (chosen at start-up). The kernel sources never fuse
// a product into a sum (-ffp-contract=off), so both forms give the same
// bits; a kernel's own std::fma is one instruction there instead of a
// library call.
#if defined(__CUDACC__)
#define KORVANE_HOST_LANES
#else
#define KORVANE_HOST_LANES __attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
template <class K>
[[gnu::flatten]] KORVANE_HOST_LANES void runBlockRange(const void* kp, unsigned first, unsigned last, Dim grid,
                                                       Dim block) {
  const K k = *static_cast<const K*>(kp);
  block = hostLoopBlock<K>(block);
  Index idx;
  idx.blockDim = block;
  idx.gridDim = grid;
  if constexpr (BlockPhaseKernel<K>) {
    using Shared = typename K::Shared;
    static_assert(std::is_trivially_default_constructible_v<Shared> && std::is_trivially_destructible_v<Shared>,
                  "block storage must be trivial");
    Shared& sh = *static_cast<Shared*>(sharedScratch(sizeof(Shared)));
    for (unsigned b = first; b < last; ++b) {
      idx.blockIdx = Dim{b % grid.x, b / grid.x};
      if constexpr (K::phases <= kUnrolledPhases) {
        runPhases(k, idx, sh, std::make_integer_sequence<int, K::phases>{});
      } else {
        for (int p = 0; p < K::phases; ++p)
          for (unsigned ty = 0; ty < block.y; ++ty)
            for (unsigned tx = 0; tx < block.x; ++tx) {
              idx.threadIdx = Dim{tx, ty};
              k.phase(p, idx, sh);
            }
      }
    }
  } else {
    for (unsigned b = first; b < last; ++b) {
      idx.blockIdx = Dim{b % grid.x, b / grid.x};
      for (unsigned ty = 0; ty < block.y; ++ty)
        for (unsigned tx = 0; tx < block.x; ++tx) {
          idx.threadIdx = Dim{tx, ty};
          k(idx);
        }
    }
  }
}

#if defined(__CUDACC__)
template <class K>
__global__ void deviceKernel(K k) {
  Index idx;
  idx.blockIdx = Dim{blockIdx.x, blockIdx.y};
  idx.blockDim = Dim{blockDim.x, blockDim.y};
  idx.threadIdx = Dim{threadIdx.x, threadIdx.y};
  idx.gridDim = Dim{gridDim.x, gridDim.y};
  if constexpr (BlockPhaseKernel<K>) {
    __shared__ typename K::Shared sh;
    for (int p = 0; p < K::phases; ++p) {
      if (p > 0) __syncthreads();
      k.phase(p, idx, sh);
    }
  } else {
    k(idx);
  }
}
#endif

}  // namespace detail

// Launches kernel k over grid x block threads on the stream. A bad launch
// configuration is returned and kept as the thread's last error, as the
// runtime does; the kernel check (__checkMsg) reads it.
#if defined(__CUDACC__)
template <class K>
rt::Status launch(const K& k, Dim grid, Dim block, rt::Stream stream = nullptr) {
  static_assert(hostThreadWeight<K>() > 0, "a thread counts at least once");
  detail::deviceKernel<K><<<dim3(grid.x, grid.y), dim3(block.x, block.y), 0, reinterpret_cast<cudaStream_t>(stream)>>>(k);
  return static_cast<rt::Status>(cudaPeekAtLastError());
}
#elif !defined(KORVANE_CUDA)
template <class K>
rt::Status launch(const K& k, Dim grid, Dim block, rt::Stream stream = nullptr) {
  static_assert(std::is_copy_constructible_v<K>, "kernels are passed by value");
  static_assert(hostThreadWeight<K>() > 0, "a thread counts at least once");
  if constexpr (HostBlockKernel<K>) {
    // A block without threads: the launch is refused as an invalid
    // configuration, and the refusal kept as the thread's last error.
    if (block.x != K::hostBlock.x || block.y != K::hostBlock.y) block = Dim{0, 0};
  }
  return detail::hostLaunch(
      &detail::runBlockRange<K>, &k, grid, block, stream,
      [](const void* p) -> void* { return new K(*static_cast<const K*>(p)); },
      [](void* p) { delete static_cast<K*>(p); }, hostThreadWeight<K>());
}
#endif

}  // namespace gpu
