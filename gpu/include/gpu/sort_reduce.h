/*
 * Declares the sorts and reductions that run on a caller's stream; only the small value structs
 * are defined here. There are two families, told apart by their scratch argument: one borrows a
 * CubStorage, the other a CachedAllocator. Sorts of the first family take double buffers and
 * 32-bit counts, sorts of the second plain arrays and 64-bit counts. Reductions either return a
 * value, which needs the stream's work finished, or leave the result in memory that may be read
 * only once the stream has got that far.
 */
#pragma once

#include <cstdint>
#include <utility>

#include "gpu/gpu_memory.h"
#include "gpu/runtime.h"

// Device-wide sorts and reductions on a module's stream: CUB and Thrust on
// the CUDA back end, stable std algorithms on the host back end. Equal keys
// keep their input order in every sort.
namespace gpu {

// Two arrays of the same size between which a sort moves its data. It owns neither: there is no
// destructor, and a copy shares the arrays but has its own selector.
template <class T>
struct DoubleBuffer {
  T* d_buffers[2] = {nullptr, nullptr};
  // Must stay 0 or 1, as it indexes d_buffers directly. With 0, Current is d_buffers[0] and
  // Alternate d_buffers[0 ^ 1 = 1]; with 1 the two swap roles.
  int selector = 0;
  DoubleBuffer() = default;
  // The selector keeps its default 0, so the first argument is the one that holds the input.
  DoubleBuffer(T* current, T* alternate) : d_buffers{current, alternate} {}
  T* Current() const { return d_buffers[selector]; }
  T* Alternate() const { return d_buffers[selector ^ 1]; }
};

// 16 bytes, but aligned only as a float, unlike CUDA's own float4 with its 16-byte alignment.
struct Float4 {
  float x, y, z, w;
};
struct Double4 {
  double x, y, z, w;
};

}  // namespace gpu

namespace cub_sort {
// The buffers come by reference because the result may land in either array. After the call take
// keys.Current() and values.Current(), not the pointers the buffers were built from.
void kernelSortPairInt(gpu::DoubleBuffer<std::int32_t>& keys, gpu::DoubleBuffer<std::int32_t>& values,
                       CubStorage& storage, std::int32_t count, gpu::rt::Stream stream);
// Unsigned order differs from the signed sort for the same bits: 0xFFFFFFFF is the largest key
// here, but -1 there.
void kernelSortPairUint(gpu::DoubleBuffer<std::uint32_t>& keys, gpu::DoubleBuffer<std::uint32_t>& values,
                        CubStorage& storage, std::int32_t count, gpu::rt::Stream stream);
// The values are floats too, so an index carried along as a float value is exact only up to
// 16777216 (2^24).
void kernelSortPairFloat(gpu::DoubleBuffer<float>& keys, gpu::DoubleBuffer<float>& values, CubStorage& storage,
                         std::int32_t count, gpu::rt::Stream stream);
// Sorts keys alone despite its name; the permutation is not handed back.
void kernelSortPairKeyFloat(gpu::DoubleBuffer<float>& keys, CubStorage& storage, std::int32_t count,
                            gpu::rt::Stream stream);
}  // namespace cub_sort

namespace thrust_sort {
// Pointers are passed by value and there is no selector, so the sorted data is found in the same
// arrays that held the input.
void kernelSortKeyInt(std::int32_t* keys, std::int32_t* values, std::uint64_t count, CachedAllocator& alloc,
                      gpu::rt::Stream stream);
void kernelSortKeyUint(std::uint32_t* keys, std::uint32_t* values, std::uint64_t count, CachedAllocator& alloc,
                       gpu::rt::Stream stream);
void kernelSortKeyFloat(float* keys, float* values, std::uint64_t count, CachedAllocator& alloc,
                        gpu::rt::Stream stream);
void kernelSortFloat(float* keys, std::uint64_t count, CachedAllocator& alloc, gpu::rt::Stream stream);
}  // namespace thrust_sort

// Reductions with a result cell per input array in the storage (Async: the
// cell's device pointer; otherwise the value, after the stream has run).
#define KORVANE_CUB_REDUCTIONS(T, Name)                                                                        \
  T __kernelReductionCub##Name##Add(const T* in, CubStorage& s, std::uint64_t n, gpu::rt::Stream st,           \
                                    const char* file, int line);                                               \
  T* __kernelReductionCub##Name##AddAsync(const T* in, CubStorage& s, std::uint64_t n, gpu::rt::Stream st,     \
                                          const char* file, int line);                                         \
  T __kernelReductionCub##Name##Min(const T* in, CubStorage& s, std::uint64_t n, gpu::rt::Stream st,           \
                                    const char* file, int line);                                               \
  T* __kernelReductionCub##Name##MinAsync(const T* in, CubStorage& s, std::uint64_t n, gpu::rt::Stream st,     \
                                          const char* file, int line);                                         \
  T __kernelReductionCub##Name##Max(const T* in, CubStorage& s, std::uint64_t n, gpu::rt::Stream st,           \
                                    const char* file, int line);                                               \
  T* __kernelReductionCub##Name##MaxAsync(const T* in, CubStorage& s, std::uint64_t n, gpu::rt::Stream st,     \
                                          const char* file, int line);
// Each use declares six functions, for example __kernelReductionCubIntAdd and its Async twin. The
// sum has the type of the elements although n has 64 bits: a Uint sum can hold no more than
// 4294967295. An Async result lies in the storage, so the caller must not free it.
KORVANE_CUB_REDUCTIONS(std::int32_t, Int)
KORVANE_CUB_REDUCTIONS(std::uint32_t, Uint)
KORVANE_CUB_REDUCTIONS(float, Float)
#undef KORVANE_CUB_REDUCTIONS
gpu::Float4 __kernelReductionCubFloat4Add(const float* in, CubStorage& s, std::uint64_t n, gpu::rt::Stream st,
                                          const char* file, int line);
// The returned address is device memory: host code has to copy the 16 bytes back, ordered after
// this stream's work, before reading them.
gpu::Float4* __kernelReductionCubFloat4AddAsync(const float* in, CubStorage& s, std::uint64_t n,
                                                gpu::rt::Stream st, const char* file, int line);

float kernelReductionFloatMax(const float* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st);
float kernelReductionFloatMin(const float* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st);
std::pair<float, float> kernelReductionFloatMinMax(const float* in, std::uint64_t n, CachedAllocator& a,
                                                   gpu::rt::Stream st);
// Returns before the result can be relied on, so out must stay allocated until the stream has
// passed this work.
void kernelReductionFloatMinMaxAsync(const float* in, float* out, std::uint64_t n, CachedAllocator& a,
                                     gpu::rt::Stream st);
// Float addition depends on its order, so the last bits may differ between back ends. Small terms
// can vanish in a large float sum: 16777216 + 1 stays 16777216.
float kernelReductionFloatAdd(const float* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st);
// n counts quadruples, not floats: n = 10 reads 40 floats.
gpu::Float4 kernelReductionFloat4Add(const gpu::Float4* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st);
std::int32_t kernelReductionIntMax(const std::int32_t* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st);
std::uint32_t kernelReductionUintMax(const std::uint32_t* in, std::uint64_t n, CachedAllocator& a,
                                     gpu::rt::Stream st);
std::uint32_t kernelReductionUintMin(const std::uint32_t* in, std::uint64_t n, CachedAllocator& a,
                                     gpu::rt::Stream st);
std::pair<std::uint32_t, std::uint32_t> kernelReductionUintMinMax(const std::uint32_t* in, std::uint64_t n,
                                                                  CachedAllocator& a, gpu::rt::Stream st);
std::uint32_t kernelReductionUintAdd(const std::uint32_t* in, std::uint64_t n, CachedAllocator& a,
                                     gpu::rt::Stream st);
double kernelReductionDoubleMax(const double* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st);
double kernelReductionDoubleMin(const double* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st);
std::pair<double, double> kernelReductionDoubleMinMax(const double* in, std::uint64_t n, CachedAllocator& a,
                                                      gpu::rt::Stream st);
// Double reductions exist only in this allocator family; the macro above is not instantiated for
// double.
double kernelReductionDoubleAdd(const double* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st);
gpu::Double4 kernelReductionDouble4Add(const gpu::Double4* in, std::uint64_t n, CachedAllocator& a,
                                       gpu::rt::Stream st);

// Forwarders of the Thrust sorts.
void kernelRadixSortKeyInt(std::int32_t* keys, std::int32_t* values, std::uint64_t count, CachedAllocator& alloc,
                           gpu::rt::Stream stream);
void kernelRadixSortKeyUint(std::uint32_t* keys, std::uint32_t* values, std::uint64_t count, CachedAllocator& alloc,
                            gpu::rt::Stream stream);
void kernelRadixSortKeyFloat(float* keys, float* values, std::uint64_t count, CachedAllocator& alloc,
                             gpu::rt::Stream stream);
void kernelRadixSortFloat(float* keys, std::uint64_t count, CachedAllocator& alloc, gpu::rt::Stream stream);
