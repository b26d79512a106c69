#pragma once

#include <cstdint>
#include <utility>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/runtime.h"

// Runs f.template operator()<N>() for the instance N = n of 0 .. Count - 1;
// nothing (and false) for any other n.
template <int Count, class F>
bool withInstance(int n, F&& f) {
  return [&]<int... N>(std::integer_sequence<int, N...>) {
    return ((n == N ? (f.template operator()<N>(), true) : false) || ...);
  }(std::make_integer_sequence<int, Count>{});
}

// One thread per point, in blocks of Block, of the kernel instance for the
// rule of the material's card (one of 21): make.template operator()<N>() gives
// the kernel's members. file and line name the launching source in a report.
template <unsigned Block = 256, class Make>
void launchPointsPerRule(int rule, std::uint64_t points, gpu::rt::Stream stream, const char* file, int line,
                         Make&& make) {
  const unsigned blocks = static_cast<unsigned>((points + Block - 1) / Block);
  withInstance<21>(rule, [&]<int N>() {
    gpu::launch(make.template operator()<N>(), gpu::Dim{blocks, 1}, gpu::Dim{Block, 1}, stream);
    __checkMsg("kernel", file, line);
  });
}
