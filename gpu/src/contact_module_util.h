#pragma once

// Tracked device arrays of the contact modules: allocation and release by
// the allocating source file, asynchronous copies and fills on a stream
// (tracked_copies.h).

#include <cstdint>

#include "gpu/gpu_error.h"
#include "gpu/gpu_memory.h"
#include "gpu/runtime.h"
#include "tracked_copies.h"

namespace contact_module {

template <class T>
T* dalloc(std::uint64_t count, const char* file, int line) {
  return static_cast<T*>(__allocDevice(count == 0 ? 1 : count, sizeof(T), file, line));
}

template <class T>
void dfree(T*& p, const char* file) {
  if (p) __freeDevice(p, file, __LINE__);
  p = nullptr;
}

using tracked::download;
using tracked::upload;
using tracked::zero;

// The six streams and events of a module.
inline void createStreams(gpu::rt::Stream (&streams)[6], gpu::rt::Event (&events)[6]) {
  for (auto& s : streams) GPU_CHECK(gpu::rt::streamCreate(&s));
  for (auto& e : events) GPU_CHECK(gpu::rt::eventCreate(&e));
}
inline void destroyStreams(gpu::rt::Stream (&streams)[6], gpu::rt::Event (&events)[6]) {
  for (auto& s : streams) {
    if (s) GPU_CHECK(gpu::rt::streamDestroy(s));
    s = nullptr;
  }
  for (auto& e : events) {
    if (e) GPU_CHECK(gpu::rt::eventDestroy(e));
    e = nullptr;
  }
}

inline void wait(gpu::rt::Stream s) { __gpuErrorCheck(gpu::rt::streamSynchronize(s), __FILE__, __LINE__); }
inline void waitDevice() { __gpuErrorCheck(gpu::rt::deviceSynchronize(), __FILE__, __LINE__); }

}  // namespace contact_module
