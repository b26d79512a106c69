#pragma once

// Host loops of the GPU path spread over the engine's launch workers: the
// step's set-up between the engine's launches runs on the main thread while
// the workers wait for the next launch.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gpu/include/gpu/runtime.h"

namespace host_pieces {

// Items of a piece; loops shorter than four pieces run on the calling thread
// (handing them out would cost more than the loop).
inline constexpr int64_t kPiece = 512;

// Whether the pieces go to several threads: a loop that takes another form
// to run in pieces (a gather after its scatter) keeps its plain form else.
inline bool spread() { return gpu::rt::hostPieceThreads() > 1; }

// f(first, last) over [0, n) in pieces, each item once. Items must not
// depend on one another: the pieces run on several threads in no set order.
// A call may cover several consecutive pieces; its first item is a multiple
// of kPiece.
template <class F>
void run(int64_t n, F&& f) {
  if (n <= 0) return;
  if (n < 4 * kPiece) {
    f(int64_t{0}, n);
    return;
  }
  using Fn = std::remove_reference_t<F>;
  gpu::rt::hostPieces(
      static_cast<std::size_t>(n), static_cast<std::size_t>(kPiece),
      [](void* ctx, std::size_t first, std::size_t last) {
        (*static_cast<Fn*>(ctx))(static_cast<int64_t>(first), static_cast<int64_t>(last));
      },
      const_cast<void*>(static_cast<const void*>(&f)));
}

}  // namespace host_pieces
