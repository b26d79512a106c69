#pragma once

// Asynchronous copies and fills of tracked device arrays on a stream, for the
// host classes of the engine: nothing for an empty count or a missing array.

#include <cstdint>

#include "gpu/gpu_memory.h"
#include "gpu/runtime.h"

namespace tracked {

template <class T>
void upload(T* dst, const T* src, std::uint64_t count, gpu::rt::Stream s) {
  if (count == 0 || dst == nullptr || src == nullptr) return;
  __copyArrayHtoDAsync(count, sizeof(T), src, dst, s, __FILE__, __LINE__);
}

template <class T>
void download(T* dst, const T* src, std::uint64_t count, gpu::rt::Stream s) {
  if (count == 0 || dst == nullptr || src == nullptr) return;
  __copyArrayDtoHAsync(count, sizeof(T), src, dst, s, __FILE__, __LINE__);
}

template <class T>
void zero(T* p, std::uint64_t count, gpu::rt::Stream s) {
  if (count == 0 || p == nullptr) return;
  __setArrayValueAsync(0, count, sizeof(T), p, s, __FILE__, __LINE__);
}

}  // namespace tracked
