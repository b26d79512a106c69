// Sort and reduction wrappers, compiled in three parts so that the CUB sort,
// CUB reduction and Thrust instantiations build in parallel:
// KORVANE_SR_PART 1 CUB sorts, 2 CUB reductions, 3 Thrust sorts and reductions.
#include "gpu/sort_reduce.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <numeric>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"

#if defined(__CUDACC__) && KORVANE_SR_PART == 1
#include <cub/device/device_radix_sort.cuh>
#elif defined(__CUDACC__) && KORVANE_SR_PART == 2
#include <cub/device/device_reduce.cuh>
#elif defined(__CUDACC__) && KORVANE_SR_PART == 3
#include <thrust/execution_policy.h>
#include <thrust/extrema.h>
#include <thrust/reduce.h>
#include <thrust/sort.h>
#include <thrust/system_error.h>
#endif

namespace {

// Component sum of two vectors with x, y, z and w, used for Float4 and Double4 alike. One functor
// serves CUB and Thrust on the device and std::accumulate on the host, so both back ends reduce
// vectors by the same rule, w included.
struct AddType4 {
  template <class V>
  KORVANE_HD V operator()(const V& a, const V& b) const {
    return V{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
  }
};

// Prints the message with the exception's own text and ends the process with exit(-1); it does not
// return, so a failed sort never hands half-sorted data back. T needs only a what() method.
template <class T>
void sortFailed(const char* what, const T& e) {
  std::fprintf(stderr, "%s%s\n", what, e.what());
  std::exit(-1);
}

#if defined(__CUDACC__)

// Both handle types name the same stream, so the cast changes the type only; CUB, Thrust and the
// CUDA runtime calls below need the native type.
inline cudaStream_t cs(gpu::rt::Stream s) { return reinterpret_cast<cudaStream_t>(s); }

#if KORVANE_SR_PART == 1
// Device sort of pairs, or of keys alone when values is null. CUB picks which of the two buffers
// ends up with the result, so the selectors are copied into its own DoubleBuffer before the sort
// and copied back after it. Callers must read through the updated selector, not through a fixed
// buffer.
template <class K, class V>
void cubSortPairs(gpu::DoubleBuffer<K>& keys, gpu::DoubleBuffer<V>* values, CubStorage& storage, std::int32_t n,
                  gpu::rt::Stream stream) {
  cub::DoubleBuffer<K> k(keys.d_buffers[0], keys.d_buffers[1]);
  k.selector = keys.selector;
  std::size_t bytes = 0;
  if (values) {
    cub::DoubleBuffer<V> v(values->d_buffers[0], values->d_buffers[1]);
    v.selector = values->selector;
    // With null temporary storage CUB sorts nothing and only writes the scratch size it needs to
    // bytes. The bit range 0 to 8 * sizeof(K) covers the whole key, 32 bits for a 4-byte type.
    GPU_CHECK(static_cast<int>(cub::DeviceRadixSort::SortPairs(nullptr, bytes, k, v, n, 0, 8 * sizeof(K), cs(stream))));
    storage.grow(static_cast<std::int64_t>(bytes));
    // CUB is told the size the storage really has, which may exceed the size asked for. Both the
    // pointer and the size are read after grow.
    bytes = static_cast<std::size_t>(storage.temp_bytes);
    GPU_CHECK(static_cast<int>(
        cub::DeviceRadixSort::SortPairs(storage.temp_storage, bytes, k, v, n, 0, 8 * sizeof(K), cs(stream))));
    // Keys and values are in separate buffer pairs, so each selector is carried back on its own;
    // forgetting one would pair sorted keys with stale values.
    values->selector = v.selector;
  } else {
    GPU_CHECK(static_cast<int>(cub::DeviceRadixSort::SortKeys(nullptr, bytes, k, n, 0, 8 * sizeof(K), cs(stream))));
    storage.grow(static_cast<std::int64_t>(bytes));
    bytes = static_cast<std::size_t>(storage.temp_bytes);
    GPU_CHECK(static_cast<int>(
        cub::DeviceRadixSort::SortKeys(storage.temp_storage, bytes, k, n, 0, 8 * sizeof(K), cs(stream))));
  }
  keys.selector = k.selector;
}

#endif
#if KORVANE_SR_PART == 3
// Device sort in place, with Thrust taking its temporary memory from alloc. Null values means keys
// alone. Thrust does not promise to keep the order of equal keys here, while the host version
// does.
template <class K, class V>
void thrustSort(K* keys, V* values, std::uint64_t n, CachedAllocator& alloc, gpu::rt::Stream stream) {
  try {
    auto policy = thrust::cuda::par(alloc).on(cs(stream));
    if (values)
      thrust::sort_by_key(policy, keys, keys + n, values);
    else
      thrust::sort(policy, keys, keys + n);
    // The wait makes the sorted data complete on return, so callers need no synchronisation of
    // their own after this sort.
    cudaStreamSynchronize(cs(stream));
  } catch (const std::bad_alloc& e) {
    sortFailed("Ran out of memory while sorting: ", e);
  } catch (const thrust::system_error& e) {
    sortFailed("Some other error happened during sort: ", e);
  }
}

#endif
#if KORVANE_SR_PART == 2
// Used as a template argument, so the operation is chosen at compile time and each instantiation
// holds a single reduction.
enum class Op { Sum, Min, Max };

// Queues a reduction and returns the address of the cell that will receive it. The value is there
// only once the stream has run that far; readBack waits for it. CUB takes the count as an int
// here, so n must not exceed 2147483647.
template <class T, Op op>
T* cubReduceAsync(const T* in, CubStorage& storage, std::uint64_t n, gpu::rt::Stream stream, const char* file,
                  int line) {
  T* cell = static_cast<T*>(storage.resultCell(in, sizeof(T)));
  std::size_t bytes = 0;
  // The same call is made twice: with null it only stores the scratch size in bytes, captured by
  // reference, and with real storage it starts the reduction. One lambda keeps the arguments of
  // both calls the same.
  auto run = [&](void* temp) {
    if constexpr (op == Op::Sum)
      return cub::DeviceReduce::Sum(temp, bytes, in, cell, static_cast<int>(n), cs(stream));
    else if constexpr (op == Op::Min)
      return cub::DeviceReduce::Min(temp, bytes, in, cell, static_cast<int>(n), cs(stream));
    else
      return cub::DeviceReduce::Max(temp, bytes, in, cell, static_cast<int>(n), cs(stream));
  };
  // An error in a Max reduction is reported at the caller's file and line, one in Sum or Min at
  // this place.
  const char* f = op == Op::Max ? file : __FILE__;
  const int l = op == Op::Max ? line : __LINE__;
  __gpuErrorCheck(static_cast<int>(run(nullptr)), f, l);
  storage.grow(static_cast<std::int64_t>(bytes));
  bytes = static_cast<std::size_t>(storage.temp_bytes);
  __gpuErrorCheck(static_cast<int>(run(storage.temp_storage)), f, l);
  return cell;
}

// Vector sum over an array passed as another element type. n counts vectors, not scalars: with S =
// float and a four-float V, n = 10 reads 40 floats. The sum starts from zero in all four
// components.
template <class V, class S>
V* cubReduce4Async(const S* in, CubStorage& storage, std::uint64_t n, gpu::rt::Stream stream) {
  V* cell = static_cast<V*>(storage.resultCell(in, sizeof(V)));
  const V* v = reinterpret_cast<const V*>(in);
  std::size_t bytes = 0;
  const V zero{0, 0, 0, 0};
  GPU_CHECK(static_cast<int>(cub::DeviceReduce::Reduce(nullptr, bytes, v, cell, static_cast<int>(n), AddType4{}, zero,
                                                       cs(stream))));
  storage.grow(static_cast<std::int64_t>(bytes));
  bytes = static_cast<std::size_t>(storage.temp_bytes);
  GPU_CHECK(static_cast<int>(cub::DeviceReduce::Reduce(storage.temp_storage, bytes, v, cell, static_cast<int>(n),
                                                       AddType4{}, zero, cs(stream))));
  return cell;
}

// Turns an asynchronous result into a value. The copy goes to a local variable, so the stream must
// be drained before the function returns, or the copy could land in a dead stack frame.
template <class T>
T readBack(const T* cell, gpu::rt::Stream stream) {
  T value{};
  GPU_CHECK(gpu::rt::memcpyAsync(&value, cell, sizeof(T), gpu::rt::DeviceToHost, stream));
  GPU_CHECK(gpu::rt::streamSynchronize(stream));
  return value;
}

#endif
#if KORVANE_SR_PART == 3
// Blocking copy of one element. The Thrust searches below return a pointer into device memory,
// which the host must not dereference directly.
template <class T>
T valueAt(const T* p) {
  T v{};
  gpu::rt::memcpy(&v, p, sizeof(T), gpu::rt::DeviceToHost);
  return v;
}

// For an empty range max_element returns the end pointer, and reading that would go past the
// array; an empty input therefore gives T{}, that is 0. The same holds for the minimum and the
// pair below.
template <class T>
T thrustMax(const T* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st) {
  if (n == 0) return T{};
  return valueAt(thrust::max_element(thrust::cuda::par(a).on(cs(st)), in, in + n));
}
template <class T>
T thrustMin(const T* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st) {
  if (n == 0) return T{};
  return valueAt(thrust::min_element(thrust::cuda::par(a).on(cs(st)), in, in + n));
}
// One search finds both positions, then two blocking copies fetch the smallest and the largest
// value, in that order.
template <class T>
std::pair<T, T> thrustMinMax(const T* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st) {
  if (n == 0) return {T{}, T{}};
  auto r = thrust::minmax_element(thrust::cuda::par(a).on(cs(st)), in, in + n);
  return {valueAt(r.first), valueAt(r.second)};
}
// The start value T{} fixes the type of the sum as T and is also the result for an empty input.
template <class T>
T thrustSum(const T* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st) {
  return thrust::reduce(thrust::cuda::par(a).on(cs(st)), in, in + n, T{});
}
template <class V>
V thrustSum4(const V* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st) {
  return thrust::reduce(thrust::cuda::par(a).on(cs(st)), in, in + n, V{0, 0, 0, 0}, AddType4{});
}
// The search itself blocks until the positions are known; only the two copies are queued. out[0]
// (minimum) and out[1] (maximum) must stay valid and unread until the stream is synchronised. An
// empty input leaves out untouched.
inline void thrustMinMaxAsync(const float* in, float* out, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st) {
  if (n == 0) return;
  auto r = thrust::minmax_element(thrust::cuda::par(a).on(cs(st)), in, in + n);
  gpu::rt::memcpyAsync(out, r.first, sizeof(float), gpu::rt::DeviceToHost, st);
  gpu::rt::memcpyAsync(out + 1, r.second, sizeof(float), gpu::rt::DeviceToHost, st);
}

#endif
#else  // host back end: the device memory is host memory; wait for the stream, then work on it

// Host code below reads and writes the arrays directly, outside the stream's order, so work queued
// earlier must be finished first.
inline void fence(gpu::rt::Stream stream) { GPU_CHECK(gpu::rt::streamSynchronize(stream)); }

// Stable ascending order of n keys as an index permutation.
template <class K>
void stableOrder(const K* keys, std::uint32_t* order, std::uint64_t n) {
  // The indices are 32-bit, and order must have room for n of them. The keys stay where they are:
  // 5, 3, 5, 1 gives the order 3, 1, 0, 2, with the two fives in their first sequence.
  std::iota(order, order + n, 0u);
  std::stable_sort(order, order + n, [keys](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
}

// Stable radix sort of 32-bit keys on the workers: the keys are cut into
// chunks, each chunk counts its 8-bit digits (one block per chunk), the
// counts are scanned digit by digit over the chunks in chunk order, and each
// chunk moves its keys and values to their places in its own order. The
// result is the stable order, whatever the number of workers.
// Chunks of 2048 keys give 8 workers some 50 chunks for 10^5 keys; lists of
// fewer than kRadixShortest keys are sorted on the calling thread.
constexpr std::uint64_t kRadixChunk = 2048;
constexpr std::uint64_t kRadixShortest = 32768;
// Tied to the 8-bit digit: it must be a power of two for the mask kRadixBuckets - 1, and the
// shifts of 8 per pass in radixSortPairs must change with it.
constexpr std::uint32_t kRadixBuckets = 256;

// Largest key of each chunk, from which radixSortPairs works out how many digit passes are needed.
// The keys are unsigned, so starting from 0 is neutral. The last chunk may be short: of 100000
// keys, chunk 48 holds 98304 to 99999.
struct RadixChunkMax {
  static constexpr unsigned long long hostThreadWeight = kRadixChunk;
  const std::uint32_t* keys;
  std::uint64_t n;
  std::uint32_t* out;
  void operator()(const gpu::Index& idx) const {
    const std::uint64_t c = idx.blockIdx.x, first = c * kRadixChunk, last = std::min(n, first + kRadixChunk);
    std::uint32_t m = 0;
    for (std::uint64_t i = first; i < last; ++i) m = keys[i] > m ? keys[i] : m;
    out[c] = m;
  }
};

// Histogram of one digit for one chunk. Each chunk clears and fills its own 256 counters, so
// chunks share no writes. The key 70000 (0x11170) with shift 8 counts under digit 0x11, which is
// 17.
struct RadixCount {
  static constexpr unsigned long long hostThreadWeight = kRadixChunk;
  const std::uint32_t* keys;
  std::uint64_t n;
  unsigned shift;
  std::uint32_t* counts;  // kRadixBuckets per chunk
  void operator()(const gpu::Index& idx) const {
    const std::uint64_t c = idx.blockIdx.x, first = c * kRadixChunk, last = std::min(n, first + kRadixChunk);
    std::uint32_t* h = counts + c * kRadixBuckets;
    for (std::uint32_t d = 0; d < kRadixBuckets; ++d) h[d] = 0;
    for (std::uint64_t i = first; i < last; ++i) ++h[(keys[i] >> shift) & (kRadixBuckets - 1)];
  }
};

// Moves one chunk to its places for the current digit. offsets must already hold the scanned
// counts, not the raw ones; the scan gives each chunk and digit a separate range, so chunks write
// without locks. Source and destination must be different buffers.
template <class V>
struct RadixScatter {
  static constexpr unsigned long long hostThreadWeight = kRadixChunk;
  const std::uint32_t* keys;
  const V* values;
  std::uint32_t* keysOut;
  V* valuesOut;
  std::uint64_t n;
  unsigned shift;
  std::uint32_t* offsets;  // kRadixBuckets per chunk: the first place of each digit
  // The chunk is first put in digit order here, then each digit's run goes
  // to its place in one copy: neighbouring chunks write the same cache
  // lines at the ends of their runs only, not key by key.
  void operator()(const gpu::Index& idx) const {
    const std::uint64_t c = idx.blockIdx.x, first = c * kRadixChunk, last = std::min(n, first + kRadixChunk);
    const std::uint32_t* o = offsets + c * kRadixBuckets;
    // Counts go one slot up, so that after the running sum at[d] is the start and at[d + 1] the
    // end of digit d within the chunk. Digits 2, 0, 2 give starts 0, 1, 1 for digits 0, 1, 2 and
    // an end of 3.
    std::uint32_t at[kRadixBuckets + 1] = {};
    for (std::uint64_t i = first; i < last; ++i) ++at[((keys[i] >> shift) & (kRadixBuckets - 1)) + 1];
    for (std::uint32_t d = 0; d < kRadixBuckets; ++d) at[d + 1] += at[d];
    // These arrays are on the stack of the running thread, about 16 KB for 4-byte values, and grow
    // with kRadixChunk.
    std::uint32_t runKeys[kRadixChunk];
    V runValues[kRadixChunk];
    // put advances with every key placed, while at must keep the run bounds for the copies below.
    std::uint32_t put[kRadixBuckets];
    for (std::uint32_t d = 0; d < kRadixBuckets; ++d) put[d] = at[d];
    // Going through the chunk in its original order keeps equal digits in sequence. Each later
    // pass relies on this to preserve the order made by the lower digits.
    for (std::uint64_t i = first; i < last; ++i) {
      const std::uint32_t p = put[(keys[i] >> shift) & (kRadixBuckets - 1)]++;
      runKeys[p] = keys[i];
      if (values) runValues[p] = values[i];
    }
    for (std::uint32_t d = 0; d < kRadixBuckets; ++d) {
      const std::uint32_t count = at[d + 1] - at[d];
      if (count == 0) continue;
      std::memcpy(keysOut + o[d], runKeys + at[d], count * sizeof(std::uint32_t));
      if (values) std::memcpy(valuesOut + o[d], runValues + at[d], count * sizeof(V));
    }
  }
};

// The sorted pairs go to the alternate buffers (the current ones are left
// as they were), as with the one-thread order below.
template <class V>
bool radixSortPairs(gpu::DoubleBuffer<std::uint32_t>& keys, gpu::DoubleBuffer<V>* values, CubStorage& storage,
                    std::uint64_t n, gpu::rt::Stream stream) {
  const std::uint64_t chunks = (n + kRadixChunk - 1) / kRadixChunk;
  // Scratch in 32-bit words: n keys, n values (reserved even without values), 256 counters per
  // chunk and one maximum per chunk. For n = 100000 there are 49 chunks and 200000 + 12544 + 49 =
  // 212593 words.
  const std::uint64_t words = 2 * n + chunks * kRadixBuckets + chunks;
  storage.grow(static_cast<std::int64_t>(words * sizeof(std::uint32_t)));
  auto* base = static_cast<std::uint32_t*>(storage.temp_storage);
  // False means nothing has been moved and no selector changed, so the caller can still take the
  // one-thread path, which needs only n words.
  if (!base) return false;
  std::uint32_t* scratchKeys = base;
  // Values take the same n words as keys, which holds only for a 4-byte V; the caller checks this
  // before the call.
  V* scratchValues = reinterpret_cast<V*>(base + n);
  std::uint32_t* counts = base + 2 * n;
  std::uint32_t* chunkMax = counts + chunks * kRadixBuckets;
  const gpu::Dim grid{static_cast<unsigned>(chunks), 1}, one{1, 1};
  GPU_CHECK(gpu::launch(RadixChunkMax{keys.Current(), n, chunkMax}, grid, one, stream));
  // The maxima are read on this thread next, so the launch must have finished.
  fence(stream);
  std::uint32_t largest = 0;
  for (std::uint64_t c = 0; c < chunks; ++c) largest = std::max(largest, chunkMax[c]);
  // High digits that are zero in every key need no pass. A largest key of 70000 gives 3 passes,
  // since 70000 >> 16 is 1 and 70000 >> 24 is 0. Stopping at 4 also keeps the shift below the 32
  // bits of the key. All-zero keys still get one pass, which fills the alternate buffers.
  int passes = 1;
  while (passes < 4 && (largest >> (8 * passes)) != 0) ++passes;
  const std::uint32_t* srcKeys = keys.Current();
  const V* srcValues = values ? values->Current() : nullptr;
  for (int p = 0; p < passes; ++p) {
    // The last pass writes the alternate buffers.
    const bool toAlternate = (passes - 1 - p) % 2 == 0;
    // Destinations alternate backwards from the last pass: three passes write alternate, scratch,
    // alternate; two write scratch, alternate. No pass writes the buffer it reads, and the current
    // buffers are only read.
    std::uint32_t* dstKeys = toAlternate ? keys.Alternate() : scratchKeys;
    V* dstValues = values ? (toAlternate ? values->Alternate() : scratchValues) : nullptr;
    const unsigned shift = 8u * static_cast<unsigned>(p);
    GPU_CHECK(gpu::launch(RadixCount{srcKeys, n, shift, counts}, grid, one, stream));
    fence(stream);
    // Exclusive scan in place, turning counts into first positions. Digits are the outer loop and
    // chunks the inner one, so equal digits of earlier chunks come first. Two chunks with counts 3
    // and 2 for digit 0 and 1 and 4 for digit 1 get the offsets 0 and 3, then 5 and 6.
    std::uint32_t at = 0;
    for (std::uint32_t d = 0; d < kRadixBuckets; ++d)
      for (std::uint64_t c = 0; c < chunks; ++c) {
        const std::uint32_t k = counts[c * kRadixBuckets + d];
        counts[c * kRadixBuckets + d] = at;
        at += k;
      }
    GPU_CHECK(gpu::launch(RadixScatter<V>{srcKeys, srcValues, dstKeys, dstValues, n, shift, counts}, grid, one,
                          stream));
    // The pass must be complete before its output becomes the next source, and after the last pass
    // before the caller sees the flipped selectors.
    fence(stream);
    srcKeys = dstKeys;
    srcValues = dstValues;
  }
  // The last pass wrote the alternate buffers whatever the number of passes, so one flip makes
  // them current.
  keys.selector ^= 1;
  if (values) values->selector ^= 1;
  return true;
}

// Host counterpart of the device sort, with the same use of selectors but a fixed outcome: a
// completed sort has its result in the buffers that were alternate. For n of zero or less nothing
// is touched and the selectors stay.
template <class K, class V>
void cubSortPairs(gpu::DoubleBuffer<K>& keys, gpu::DoubleBuffer<V>* values, CubStorage& storage, std::int32_t n,
                  gpu::rt::Stream stream) {
  if (n <= 0) return;
  fence(stream);
  // The radix path compares raw bits, which is the right order for unsigned keys only: as bits,
  // the integer -1 is 0xffffffff and would sort last. Signed and float keys therefore go through
  // the comparison sort below. The size check guards the scratch layout for values.
  if constexpr (std::is_same_v<K, std::uint32_t> && sizeof(V) == sizeof(std::uint32_t)) {
    // Short lists stay on this thread.
    if (static_cast<std::uint64_t>(n) >= kRadixShortest &&
        radixSortPairs(keys, values, storage, static_cast<std::uint64_t>(n), stream))
      return;
  }
  storage.grow(static_cast<std::int64_t>(n) * static_cast<std::int64_t>(sizeof(std::uint32_t)));
  auto* order = static_cast<std::uint32_t*>(storage.temp_storage);
  if (!order) return;
  const auto count = static_cast<std::uint64_t>(n);
  stableOrder(keys.Current(), order, count);
  // Gathers through the permutation into the other buffer, so no key is overwritten before it is
  // read. The selector is flipped only after the loop, because Current and Alternate depend on it.
  for (std::uint64_t k = 0; k < count; ++k) keys.Alternate()[k] = keys.Current()[order[k]];
  keys.selector ^= 1;
  if (values) {
    for (std::uint64_t k = 0; k < count; ++k) values->Alternate()[k] = values->Current()[order[k]];
    values->selector ^= 1;
  }
}

// Sorts in place and, unlike the device version, keeps the order of equal keys. The allocator is
// not used; the permutation and the copies are in vectors, and running out of memory ends the
// process through sortFailed.
template <class K, class V>
void thrustSort(K* keys, V* values, std::uint64_t n, CachedAllocator&, gpu::rt::Stream stream) {
  fence(stream);
  try {
    std::vector<std::uint32_t> order(n);
    stableOrder(keys, order.data(), n);
    std::vector<K> k(n);
    // The permutation refers to original positions, so the sorted keys are built in full before
    // they replace the input.
    for (std::uint64_t i = 0; i < n; ++i) k[i] = keys[order[i]];
    std::copy(k.begin(), k.end(), keys);
    if (values) {
      std::vector<V> v(n);
      for (std::uint64_t i = 0; i < n; ++i) v[i] = values[order[i]];
      std::copy(v.begin(), v.end(), values);
    }
  } catch (const std::bad_alloc& e) {
    sortFailed("Ran out of memory while sorting: ", e);
  }
}

enum class Op { Sum, Min, Max };

// Here the value is already in the cell on return, though callers should still go through
// readBack, which suits both back ends. The file and line arguments are unused.
template <class T, Op op>
T* cubReduceAsync(const T* in, CubStorage& storage, std::uint64_t n, gpu::rt::Stream stream, const char*, int) {
  T* cell = static_cast<T*>(storage.resultCell(in, sizeof(T)));
  // A null cell is passed on as it is; readBack turns it into T{}.
  if (!cell) return cell;
  fence(stream);
  T r;
  // Empty input gives the neutral value of the operation: 0 for Sum, the largest T for Min, the
  // lowest T for Max. This differs from the Thrust wrappers, which give 0 for an empty minimum or
  // maximum. Float sums run from left to right and may differ from the device in the last digits.
  if constexpr (op == Op::Sum)
    r = std::accumulate(in, in + n, T{0});
  else if constexpr (op == Op::Min)
    r = n ? *std::min_element(in, in + n) : std::numeric_limits<T>::max();
  else
    r = n ? *std::max_element(in, in + n) : std::numeric_limits<T>::lowest();
  *cell = r;
  return cell;
}

// As on the device, n counts whole vectors of type V, whatever the element type of in.
template <class V, class S>
V* cubReduce4Async(const S* in, CubStorage& storage, std::uint64_t n, gpu::rt::Stream stream) {
  V* cell = static_cast<V*>(storage.resultCell(in, sizeof(V)));
  if (!cell) return cell;
  fence(stream);
  const V* v = reinterpret_cast<const V*>(in);
  *cell = std::accumulate(v, v + n, V{0, 0, 0, 0}, AddType4{});
  return cell;
}

template <class T>
T readBack(const T* cell, gpu::rt::Stream stream) {
  fence(stream);
  return cell ? *cell : T{};
}

// The wait comes before the test for an empty input, so the stream is drained in either case.
template <class T>
T thrustMax(const T* in, std::uint64_t n, CachedAllocator&, gpu::rt::Stream st) {
  fence(st);
  return n ? *std::max_element(in, in + n) : T{};
}
template <class T>
T thrustMin(const T* in, std::uint64_t n, CachedAllocator&, gpu::rt::Stream st) {
  fence(st);
  return n ? *std::min_element(in, in + n) : T{};
}
template <class T>
std::pair<T, T> thrustMinMax(const T* in, std::uint64_t n, CachedAllocator&, gpu::rt::Stream st) {
  fence(st);
  if (n == 0) return {T{}, T{}};
  auto r = std::minmax_element(in, in + n);
  return {*r.first, *r.second};
}
template <class T>
T thrustSum(const T* in, std::uint64_t n, CachedAllocator&, gpu::rt::Stream st) {
  fence(st);
  return std::accumulate(in, in + n, T{});
}
template <class V>
V thrustSum4(const V* in, std::uint64_t n, CachedAllocator&, gpu::rt::Stream st) {
  fence(st);
  return std::accumulate(in, in + n, V{0, 0, 0, 0}, AddType4{});
}
// Both values are written before the return, but a caller shared with the device back end must
// still synchronise before reading out.
inline void thrustMinMaxAsync(const float* in, float* out, std::uint64_t n, CachedAllocator&, gpu::rt::Stream st) {
  fence(st);
  if (n == 0) return;
  auto r = std::minmax_element(in, in + n);
  out[0] = *r.first;
  out[1] = *r.second;
}

#endif

}  // namespace

#if KORVANE_SR_PART == 1
namespace cub_sort {
// Sorts by signed key. As with the other sorts of this namespace, the result is in the Current
// buffers after the call, which may be either of the two.
void kernelSortPairInt(gpu::DoubleBuffer<std::int32_t>& keys, gpu::DoubleBuffer<std::int32_t>& values,
                       CubStorage& storage, std::int32_t count, gpu::rt::Stream stream) {
  cubSortPairs(keys, &values, storage, count, stream);
}
// The one wrapper whose host build can take the parallel radix path, from 32768 pairs on; below
// that it uses the one-thread sort.
void kernelSortPairUint(gpu::DoubleBuffer<std::uint32_t>& keys, gpu::DoubleBuffer<std::uint32_t>& values,
                        CubStorage& storage, std::int32_t count, gpu::rt::Stream stream) {
  cubSortPairs(keys, &values, storage, count, stream);
}
void kernelSortPairFloat(gpu::DoubleBuffer<float>& keys, gpu::DoubleBuffer<float>& values, CubStorage& storage,
                         std::int32_t count, gpu::rt::Stream stream) {
  cubSortPairs(keys, &values, storage, count, stream);
}
// The template arguments are written out because V cannot be deduced from nullptr; the value type
// is never used for data.
void kernelSortPairKeyFloat(gpu::DoubleBuffer<float>& keys, CubStorage& storage, std::int32_t count,
                            gpu::rt::Stream stream) {
  cubSortPairs<float, float>(keys, nullptr, storage, count, stream);
}
}  // namespace cub_sort

#endif
#if KORVANE_SR_PART == 3
namespace thrust_sort {
// The sorts of this namespace work in place and are complete on return; v is reordered along with
// k.
void kernelSortKeyInt(std::int32_t* k, std::int32_t* v, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream s) {
  thrustSort(k, v, n, a, s);
}
void kernelSortKeyUint(std::uint32_t* k, std::uint32_t* v, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream s) {
  thrustSort(k, v, n, a, s);
}
void kernelSortKeyFloat(float* k, float* v, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream s) {
  thrustSort(k, v, n, a, s);
}
void kernelSortFloat(float* k, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream s) {
  thrustSort<float, float>(k, nullptr, n, a, s);
}
}  // namespace thrust_sort

// The names outside the namespace only forward, so both sets of sorts behave the same.
void kernelRadixSortKeyInt(std::int32_t* k, std::int32_t* v, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream s) {
  thrust_sort::kernelSortKeyInt(k, v, n, a, s);
}
void kernelRadixSortKeyUint(std::uint32_t* k, std::uint32_t* v, std::uint64_t n, CachedAllocator& a,
                            gpu::rt::Stream s) {
  thrust_sort::kernelSortKeyUint(k, v, n, a, s);
}
void kernelRadixSortKeyFloat(float* k, float* v, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream s) {
  thrust_sort::kernelSortKeyFloat(k, v, n, a, s);
}
void kernelRadixSortFloat(float* k, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream s) {
  thrust_sort::kernelSortFloat(k, n, a, s);
}

#endif
#if KORVANE_SR_PART == 2
// Defines six functions for a type: Add, Min and Max, each as an Async form returning the result
// cell and a blocking form that runs the Async one and reads the cell back through the same
// stream.
#define KORVANE_CUB_REDUCTIONS(T, Name)                                                                       \
  T* __kernelReductionCub##Name##AddAsync(const T* in, CubStorage& s, std::uint64_t n, gpu::rt::Stream st,    \
                                          const char* file, int line) {                                       \
    return cubReduceAsync<T, Op::Sum>(in, s, n, st, file, line);                                              \
  }                                                                                                           \
  T __kernelReductionCub##Name##Add(const T* in, CubStorage& s, std::uint64_t n, gpu::rt::Stream st,          \
                                    const char* file, int line) {                                             \
    return readBack(__kernelReductionCub##Name##AddAsync(in, s, n, st, file, line), st);                      \
  }                                                                                                           \
  T* __kernelReductionCub##Name##MinAsync(const T* in, CubStorage& s, std::uint64_t n, gpu::rt::Stream st,    \
                                          const char* file, int line) {                                       \
    return cubReduceAsync<T, Op::Min>(in, s, n, st, file, line);                                              \
  }                                                                                                           \
  T __kernelReductionCub##Name##Min(const T* in, CubStorage& s, std::uint64_t n, gpu::rt::Stream st,          \
                                    const char* file, int line) {                                             \
    return readBack(__kernelReductionCub##Name##MinAsync(in, s, n, st, file, line), st);                      \
  }                                                                                                           \
  T* __kernelReductionCub##Name##MaxAsync(const T* in, CubStorage& s, std::uint64_t n, gpu::rt::Stream st,    \
                                          const char* file, int line) {                                       \
    return cubReduceAsync<T, Op::Max>(in, s, n, st, file, line);                                              \
  }                                                                                                           \
  T __kernelReductionCub##Name##Max(const T* in, CubStorage& s, std::uint64_t n, gpu::rt::Stream st,          \
                                    const char* file, int line) {                                             \
    return readBack(__kernelReductionCub##Name##MaxAsync(in, s, n, st, file, line), st);                      \
  }
// The second argument becomes part of the name: Int gives __kernelReductionCubIntAdd and
// __kernelReductionCubIntAddAsync, for example.
KORVANE_CUB_REDUCTIONS(std::int32_t, Int)
KORVANE_CUB_REDUCTIONS(std::uint32_t, Uint)
KORVANE_CUB_REDUCTIONS(float, Float)
#undef KORVANE_CUB_REDUCTIONS

gpu::Float4* __kernelReductionCubFloat4AddAsync(const float* in, CubStorage& s, std::uint64_t n, gpu::rt::Stream st,
                                                const char*, int) {
  return cubReduce4Async<gpu::Float4>(in, s, n, st);
}
// in is a flat float array read as x, y, z, w groups, so it must hold 4 * n floats.
gpu::Float4 __kernelReductionCubFloat4Add(const float* in, CubStorage& s, std::uint64_t n, gpu::rt::Stream st,
                                          const char* file, int line) {
  return readBack(__kernelReductionCubFloat4AddAsync(in, s, n, st, file, line), st);
}

#endif
#if KORVANE_SR_PART == 3
// An empty input gives 0 in these Thrust minimum and maximum wrappers, which cannot be told from a
// real 0; callers that care must test n first.
float kernelReductionFloatMax(const float* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st) {
  return thrustMax(in, n, a, st);
}
float kernelReductionFloatMin(const float* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st) {
  return thrustMin(in, n, a, st);
}
std::pair<float, float> kernelReductionFloatMinMax(const float* in, std::uint64_t n, CachedAllocator& a,
                                                   gpu::rt::Stream st) {
  return thrustMinMax(in, n, a, st);
}
// out needs room for two floats, minimum first, and must outlive the queued copies.
void kernelReductionFloatMinMaxAsync(const float* in, float* out, std::uint64_t n, CachedAllocator& a,
                                     gpu::rt::Stream st) {
  thrustMinMaxAsync(in, out, n, a, st);
}
float kernelReductionFloatAdd(const float* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st) {
  return thrustSum(in, n, a, st);
}
// Unlike the CUB variant this takes typed vectors, but n again counts vectors.
gpu::Float4 kernelReductionFloat4Add(const gpu::Float4* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st) {
  return thrustSum4(in, n, a, st);
}
std::int32_t kernelReductionIntMax(const std::int32_t* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st) {
  return thrustMax(in, n, a, st);
}
std::uint32_t kernelReductionUintMax(const std::uint32_t* in, std::uint64_t n, CachedAllocator& a,
                                     gpu::rt::Stream st) {
  return thrustMax(in, n, a, st);
}
std::uint32_t kernelReductionUintMin(const std::uint32_t* in, std::uint64_t n, CachedAllocator& a,
                                     gpu::rt::Stream st) {
  return thrustMin(in, n, a, st);
}
std::pair<std::uint32_t, std::uint32_t> kernelReductionUintMinMax(const std::uint32_t* in, std::uint64_t n,
                                                                  CachedAllocator& a, gpu::rt::Stream st) {
  return thrustMinMax(in, n, a, st);
}
// The sum is kept in 32 bits and wraps: 4294967295 and 2 add up to 1.
std::uint32_t kernelReductionUintAdd(const std::uint32_t* in, std::uint64_t n, CachedAllocator& a,
                                     gpu::rt::Stream st) {
  return thrustSum(in, n, a, st);
}
double kernelReductionDoubleMax(const double* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st) {
  return thrustMax(in, n, a, st);
}
double kernelReductionDoubleMin(const double* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st) {
  return thrustMin(in, n, a, st);
}
std::pair<double, double> kernelReductionDoubleMinMax(const double* in, std::uint64_t n, CachedAllocator& a,
                                                      gpu::rt::Stream st) {
  return thrustMinMax(in, n, a, st);
}
double kernelReductionDoubleAdd(const double* in, std::uint64_t n, CachedAllocator& a, gpu::rt::Stream st) {
  return thrustSum(in, n, a, st);
}
// The accumulation is in double precision for all four components, and an empty input gives four
// zeros.
gpu::Double4 kernelReductionDouble4Add(const gpu::Double4* in, std::uint64_t n, CachedAllocator& a,
                                       gpu::rt::Stream st) {
  return thrustSum4(in, n, a, st);
}
#endif
