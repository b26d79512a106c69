#pragma once

// Constant symbols: small read-only tables that every thread of a kernel
// reads. Declare one in a kernel source with
//   KORVANE_CONSTANT(float, element_xi, 64);
// read it in a kernel as element_xi[i], and fill it for the current device
// with gpu::copyToSymbol(element_xi, values, count, stream). Each device has
// its own copy; the copy is ordered on the stream like any other copy.

#include <cstddef>

#include "gpu/kernel.h"

namespace gpu {

#if defined(__CUDACC__)

#define KORVANE_CONSTANT(T, name, N) __constant__ T name[N]

template <class T, std::size_t N>
rt::Status copyToSymbol(T (&symbol)[N], const T* src, std::size_t count, rt::Stream stream = nullptr) {
  if (count > N) return rt::errorInvalidValue;
  return static_cast<rt::Status>(cudaMemcpyToSymbolAsync(symbol, src, count * sizeof(T), 0, cudaMemcpyHostToDevice,
                                                         reinterpret_cast<cudaStream_t>(stream)));
}

#elif !defined(KORVANE_CUDA)

inline constexpr int kMaxDevices = 16;

namespace detail {
// The calling thread's current device: the device whose work runs on it. Read
// inline, as every thread of a kernel reads its constants.
extern thread_local constinit int tl_device;
inline int executingDevice() { return tl_device; }
rt::Status hostSymbolCopy(void* dst, const void* src, std::size_t bytes, rt::Stream stream);
}  // namespace detail

template <class T, std::size_t N>
class ConstantSymbol {
 public:
  const T& operator[](std::size_t i) const { return values_[detail::executingDevice()][i]; }
  T* deviceCopy(int device) { return values_[device]; }
  static constexpr std::size_t size() { return N; }

 private:
  T values_[kMaxDevices][N]{};
};

#define KORVANE_CONSTANT(T, name, N) ::gpu::ConstantSymbol<T, N> name

template <class T, std::size_t N>
rt::Status copyToSymbol(ConstantSymbol<T, N>& symbol, const T* src, std::size_t count, rt::Stream stream = nullptr) {
  if (count > N) return rt::errorInvalidValue;
  return detail::hostSymbolCopy(symbol.deviceCopy(detail::executingDevice()), src, count * sizeof(T), stream);
}

#endif

}  // namespace gpu
