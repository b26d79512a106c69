#pragma once

// Stores past the caches for the host back end's kernels. A launch over a
// large model writes rows (rotations, increments, slot forces) that no later
// phase of the launch reads: with plain stores every line of them is first
// read into the caches (to be owned) and then thrown out again, a third more
// memory traffic than the values themselves. A streaming store writes the
// line without that read. The values are those of plain stores; only their
// way to memory differs, so a kernel that streams gives the same bits.
//
// Streaming stores are weakly ordered: the host executor fences a thread's
// stores once it has run its blocks of a launch, if they streamed
// (`streamed()`), before they count as done, so the launch's readers see them. On a device, and
// where the host has no such stores, these are plain stores.
//
// Stream only what is large (kStreamBytes): a model that stays in the caches
// reads its rows back from them in the next launch.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if !defined(__CUDACC__) && defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define KORVANE_STREAM_STORES 1
#else
#define KORVANE_STREAM_STORES 0
#endif

namespace gpu {

// From this many bytes of a launch's streamed rows (all of them together)
// they go past the caches: well above the last-level cache of a core's share.
inline constexpr std::uint64_t kStreamBytes = std::uint64_t{16} << 20;

namespace detail {
// Set by a worker's streaming stores; the executor fences and clears it.
inline thread_local bool tl_streamed = false;
}  // namespace detail

// Whether this thread streamed since the last fence, and clears the mark.
inline bool streamed() {
  const bool s = detail::tl_streamed;
  detail::tl_streamed = false;
  return s;
}

// Makes this thread's streaming stores visible to other threads.
inline void streamFence() {
#if KORVANE_STREAM_STORES
  _mm_sfence();
#endif
}

// dst[0, n) = src[0, n): 16-byte pieces of dst with streaming stores, an odd
// first or last value with a plain one. dst and src must not overlap.
inline void streamRow(double* dst, const double* src, std::size_t n) {
#if KORVANE_STREAM_STORES
  std::size_t i = 0;
  if ((reinterpret_cast<std::uintptr_t>(dst) & 15) != 0 && n > 0) {
    dst[0] = src[0];
    i = 1;
  }
  for (; i + 2 <= n; i += 2) _mm_stream_pd(dst + i, _mm_loadu_pd(src + i));
  if (i < n) dst[i] = src[i];
  detail::tl_streamed = true;
#else
  std::memcpy(dst, src, n * sizeof(double));
#endif
}

// *dst = v with a streaming store.
inline void streamValue(double* dst, double v) {
#if KORVANE_STREAM_STORES
  long long bits;
  std::memcpy(&bits, &v, sizeof bits);
  _mm_stream_si64(reinterpret_cast<long long*>(dst), bits);
  detail::tl_streamed = true;
#else
  *dst = v;
#endif
}

}  // namespace gpu
