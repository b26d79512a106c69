#pragma once

// Arrays on the current emulated device for kernel tests.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/runtime.h"

namespace gpu::test {

template <class T>
T* device(const std::vector<T>& v) {
  void* p = nullptr;
  EXPECT_EQ(rt::malloc(&p, v.size() * sizeof(T) + 16), rt::success);
  if (!v.empty()) rt::memcpy(p, v.data(), v.size() * sizeof(T), rt::HostToDevice);
  return static_cast<T*>(p);
}
template <class T>
std::vector<T> host(const T* d, std::size_t n) {
  std::vector<T> v(n);
  rt::memcpy(v.data(), d, n * sizeof(T), rt::DeviceToHost);
  return v;
}

}  // namespace gpu::test
